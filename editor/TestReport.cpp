/*
 * Builds the texts of the editor's test report. TestReportHead lists the fields and checks the
 * URLs and the time-out. TestReportGrab cuts the compacted page source with the normalised grab
 * formula and lists one line per record. For kind 2 it also runs each record's cleaned values
 * through the validation formula. The cutter's fields are the columns: string 0 of each field is
 * its name, and strings 1 and on are the records, counted by field 0.
 */
#include "editor/TestReport.h"

#include <cfenv>
#include <cmath>
#include <limits>

#include "core/QStrings.h"
#include "core/TextClean.h"
#include "engine/Qk_Monitor.h"
#include "engine/StringCutOuter.h"

namespace {

std::string OrUnset(std::string_view Label, const std::string& Value) {
    // An empty value shows the not-set text after the label.
    return std::string(Label) + (Value.empty() ? std::string("未设置") : Value);
}

std::string Clean(std::string_view Text, bool ClearHtml) {
    return ClearHtml ? StripTags(Text) : StripClassAttributes(Text);
}

} // namespace

bool TestTimeoutMs(std::string_view TimeoutText, int32_t& Ms) {
    const std::string S = StripBlanks(TimeoutText);
    if (!Q_IsFloat(S)) return false;
    long double Value = 0;
    // Q_IsFloat accepted the text, so a failed conversion is taken as a number too large for long
    // double.
    if (!Q_TryStrToFloat(S, Value)) {
        // Beyond long double: as large as it gets.
        Ms = std::numeric_limits<int32_t>::max();
        return true;
    }
    // The sign is dropped, so "-2" gives 2000.
    const long double Scaled = std::fabs(Value) * 1000.0L;
    // Written as a negated comparison so that a NaN also ends at the maximum.
    if (!(Scaled < static_cast<long double>(std::numeric_limits<int32_t>::max()))) {
        Ms = std::numeric_limits<int32_t>::max();
        return true;
    }
    // Rounds to nearest, with halves to the even neighbour (2500.5 gives 2500), then restores the
    // caller's rounding mode.
    const int Saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    Ms = static_cast<int32_t>(std::nearbyintl(Scaled));
    std::fesetround(Saved);
    return true;
}

bool TestReportHead(int Kind, const TTestFields& Fields, TReportLines& Report, int32_t& TimeoutMs) {
    Report.clear();
    switch (Kind) {
    case TestSourceKind: Report.emplace_back("\r\n网页源文件获取测试\r\n"); break;
    case TestGrabKind: Report.emplace_back("\r\n网页数据抓取测试\r\n"); break;
    default: Report.emplace_back("\r\n网页数据抓取与验证测试\r\n"); break;
    }
    Report.push_back("\r\n任务名称：" + Fields.Name);
    if (Fields.Name.empty()) Report.emplace_back("警告：任务名称未设置！");
    // The run stops only when both URLs are blank; a missing name is just a warning.
    if (StripBlanks(Fields.GuideUrl).empty() && StripBlanks(Fields.PageUrl).empty()) {
        Report.emplace_back("错误：Url未设置！");
        return false;
    }
    Report.push_back(OrUnset("导引Url：", Fields.GuideUrl));
    Report.push_back(OrUnset("网页Url：", Fields.PageUrl));
    Report.push_back(OrUnset("页面元素ID：", Fields.ElementId));
    // The time-out is checked after the URL lines, so they are already in the report when it
    // fails.
    if (!TestTimeoutMs(Fields.TimeoutText, TimeoutMs)) {
        Report.emplace_back("错误：连接超时应设置成数字！");
        return false;
    }
    // Shows the time-out as typed, not the parsed milliseconds.
    Report.push_back("连接超时：" + Fields.TimeoutText + "秒\r\n");
    Report.emplace_back("<----------------以下是网页源文件内容---------------->\r\n");
    return true;
}

std::string TestRecordLine(const std::vector<std::string>& Names, const std::vector<std::string>& Values) {
    std::string Line;
    for (size_t K = 0; K < Names.size(); ++K) {
        if (K > 0) Line += "\t| ";
        Line += Names[K];
        Line += '=';
        // A missing value leaves "name=" empty: Names {a, b} with Values {1} gives "a=1\t| b=".
        // Values beyond Names are ignored.
        if (K < Values.size()) Line += Values[K];
    }
    return Line;
}

void TestReportGrab(int Kind, std::string_view PageSource, std::string_view GrabFormula, bool ClearHtml,
                    std::string_view ValidationFormula, const TMessageSink& Messages, TReportLines& Report) {
    Report.emplace_back("\r\n<----------------以下是抓取到的内容---------------->\r\n");
    std::string Main, Links, Extra;
    // The formula is compacted the same way as the page source below, so both are cut in the same
    // form.
    NormaliseGrabFormula(CompactHtml(GrabFormula), true, Main, Links, Extra, Messages);
    TStringCutOuter Cutter;
    Cutter.SetFormula(Main);
    Cutter.Cut(CompactHtml(PageSource));

    const int FieldCount = Cutter.GetFieldCount();
    int Records = 0;
    std::vector<std::string> Names;
    // Field 0 needs its name plus at least one record; its count minus the name gives the number
    // of records.
    if (FieldCount > 0 && Cutter.GetField(0)->Count() >= 2) {
        Records = Cutter.GetField(0)->Count() - 1;
        for (int K = 0; K < FieldCount; ++K) Names.push_back(Cutter.GetField(K)->Strings(0));
    }
    auto ValuesOf = [&](int R) {
        std::vector<std::string> Values;
        for (int K = 0; K < FieldCount; ++K) {
            const TStringList* Field = Cutter.GetField(K);
            // A field shorter than field 0 gives an empty value for the missing records.
            Values.push_back(R < Field->Count() ? Field->Strings(R) : std::string());
        }
        return Values;
    };
    if (Records == 0) {
        Report.emplace_back("错误：无效的数据抓取公式！");
    } else {
        for (int R = 1; R <= Records; ++R)
            Report.push_back(std::to_string(R) + "\t: " + Clean(TestRecordLine(Names, ValuesOf(R)), ClearHtml));
    }
    if (Kind != TestValidateKind) return;

    Report.emplace_back("\r\n<----------------以下是通过验证的内容---------------->\r\n");
    if (ValidationFormula.empty()) {
        Report.emplace_back("警告：数据验证公式未设置！");
        return;
    }
    TFormulaChecker Checker;
    Checker.SetFormula(ValidationFormula);
    int Accepted = 0;
    for (int R = 1; R <= Records; ++R) {
        std::vector<std::string> Values = ValuesOf(R);
        for (std::string& V : Values) V = Clean(V, ClearHtml);
        if (!Checker.Check(Values)) continue;
        ++Accepted;
        // Accepted records are numbered by their order of acceptance, not by their record number.
        Report.push_back(std::to_string(Accepted) + "\t: " + TestRecordLine(Names, Values));
    }
    if (Accepted == 0) Report.emplace_back("警告：没有数据通过验证！");
}
