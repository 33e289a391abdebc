/*
 * Checks the report the editor writes for a test run: the head that checks the task fields for
 * each kind of test and converts the time-out, the numbered record lines built from grabbed
 * values, optional tag cleaning of those lines, validation of the records and messages passed to a
 * sink. Fields builds the five task fields in their declared order. Source is a page already in
 * the cleaned outline form, with CR LF and two-blank indents, holding a two-row table; its formula
 * yields apple/12 and pear/8.
 */
#include "editor/TestReport.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Aggregate initialisation: the arguments must follow TTestFields' member order, which is name,
// guide URL, page URL, element ID and time-out.
TTestFields Fields(std::string Name, std::string Guide, std::string Page, std::string Element, std::string Timeout) {
    return TTestFields{std::move(Name), std::move(Guide), std::move(Page), std::move(Element), std::move(Timeout)};
}

const std::string Source = "<body>\r\n  <table>\r\n    <tr>\r\n      <td>\r\n        apple\r\n      </td>\r\n      "
                           "<td>\r\n        12\r\n      </td>\r\n    </tr>\r\n    <tr>\r\n      <td>\r\n        pear\r\n"
                           "      </td>\r\n      <td>\r\n        8\r\n      </td>\r\n    </tr>\r\n  </table>\r\n</body>\r\n";

} // namespace

// Report starts with "old" and the expected lines do not contain it, so the head replaces what was
// there. GoesOn false stops the run: a missing name is only a warning, but with no URL (a guide of
// blanks counts as unset) the head stops with an error, and a time-out that is not a number also
// stops it. Typed texts are printed as typed, blanks included.
TEST(TestReportTest, HeadOfEachKindAndItsEarlyEnds) {
    struct Case {
        const char* Name;
        int Kind;
        TTestFields F;
        bool GoesOn;
        std::vector<std::string> Expected;
    } Cases[] = {
        {"source test", TestSourceKind, Fields("t", "", "http://h/p", "", "10"), true,
         {"\r\n网页源文件获取测试\r\n", "\r\n任务名称：t", "导引Url：未设置", "网页Url：http://h/p", "页面元素ID：未设置",
          "连接超时：10秒\r\n", "<----------------以下是网页源文件内容---------------->\r\n"}},
        {"no name, no URL", TestGrabKind, Fields("", "  ", "", "", "10"), false,
         {"\r\n网页数据抓取测试\r\n", "\r\n任务名称：", "警告：任务名称未设置！", "错误：Url未设置！"}},
        {"time-out no number", TestValidateKind, Fields("t", "g", "p", "e", "abc"), false,
         {"\r\n网页数据抓取与验证测试\r\n", "\r\n任务名称：t", "导引Url：g", "网页Url：p", "页面元素ID：e",
          "错误：连接超时应设置成数字！"}},
        {"texts as typed", TestSourceKind, Fields(" t ", " g", "", "", " 1 0"), true,
         {"\r\n网页源文件获取测试\r\n", "\r\n任务名称： t ", "导引Url： g", "网页Url：未设置", "页面元素ID：未设置",
          "连接超时： 1 0秒\r\n", "<----------------以下是网页源文件内容---------------->\r\n"}},
    };
    for (const Case& C : Cases) {
        TReportLines Report{"old"};
        int32_t Ms = -1;
        EXPECT_EQ(TestReportHead(C.Kind, C.F, Report, Ms), C.GoesOn) << C.Name;
        EXPECT_EQ(Report, C.Expected) << C.Name;
    }
}

// Blanks are removed ("1 0" gives 10 s) and the sign is dropped ("-5" gives 5000). Seconds are
// multiplied by 1000 and rounded: 0.0025 gives 2 and 0.0035 gives 4. Exponents are accepted.
// Values past the int32 range, including an exponent that overflows, give the int32 maximum. After
// a failure Ms is -1.
TEST(TestReportTest, TimeoutIsStrippedConvertedAndBounded) {
    struct Case {
        const char* Text;
        bool Ok;
        int32_t Ms;
    } Cases[] = {
        {"10", true, 10000},       {"-5", true, 5000},           {"1 0", true, 10000},  {"0.0025", true, 2},
        {"0.0035", true, 4},       {"1e2", true, 100000},        {"abc", false, -1},    {"", false, -1},
        {"3000000", true, std::numeric_limits<int32_t>::max()}, {"1e999999", true, std::numeric_limits<int32_t>::max()},
        {"0", true, 0},
    };
    for (const Case& C : Cases) {
        int32_t Ms = -1;
        EXPECT_EQ(TestTimeoutMs(C.Text, Ms), C.Ok) << C.Text;
        EXPECT_EQ(Ms, C.Ms) << C.Text;
    }
}

TEST(TestReportTest, RecordLines) {
    // Pairs are joined as name=value, with a tab and a bar between them.
    EXPECT_EQ(TestRecordLine({"aa", "ab"}, {"1", "2"}), "aa=1\t| ab=2");
    TReportLines Report;
    // The report gets the grab header, then one line per record, numbered from 1 and followed by a
    // tab and a colon.
    TestReportGrab(TestGrabKind, Source, "[>1.-1.1.1<]{>aa<}[>1.-1.2.1<]{>ab<}", false, "", nullptr, Report);
    EXPECT_EQ(Report, (TReportLines{"\r\n<----------------以下是抓取到的内容---------------->\r\n", "1\t: aa=apple\t| ab=12",
                                    "2\t: aa=pear\t| ab=8"}));
}

// For the validating kind, the grab lines come first, then the validation header, then the records
// that pass, numbered again from 1. A formula with no record part gives an error line; validation
// then has nothing to check and warns that nothing passed. An empty validation formula only warns.
TEST(TestReportTest, InvalidFormulaAndValidation) {
    const std::string Grab = "\r\n<----------------以下是抓取到的内容---------------->\r\n";
    const std::string Check = "\r\n<----------------以下是通过验证的内容---------------->\r\n";
    const std::string Formula = "[>1.-1.1.1<]{>aa<}[>1.-1.2.1<]{>ab<}";
    struct Case {
        const char* Name;
        int Kind;
        std::string Formula, Validation;
        TReportLines Expected;
    } Cases[] = {
        {"no record", TestGrabKind, "<p>{>aa<}</p>", "", {Grab, "错误：无效的数据抓取公式！"}},
        {"no validation formula", TestValidateKind, Formula, "",
         {Grab, "1\t: aa=apple\t| ab=12", "2\t: aa=pear\t| ab=8", Check, "警告：数据验证公式未设置！"}},
        // Field 2 at least 10: only the first record, numbered 1.
        {"some pass", TestValidateKind, Formula, std::string("\x02>10"),
         {Grab, "1\t: aa=apple\t| ab=12", "2\t: aa=pear\t| ab=8", Check, "1\t: aa=apple\t| ab=12"}},
        // Field 2 at most 9: only the second record, numbered 1 on its own.
        {"numbered on their own", TestValidateKind, Formula, std::string("\x02<9"),
         {Grab, "1\t: aa=apple\t| ab=12", "2\t: aa=pear\t| ab=8", Check, "1\t: aa=pear\t| ab=8"}},
        {"none pass", TestValidateKind, Formula, std::string("\x02>100"),
         {Grab, "1\t: aa=apple\t| ab=12", "2\t: aa=pear\t| ab=8", Check, "警告：没有数据通过验证！"}},
        {"no records to validate", TestValidateKind, "<p>{>aa<}</p>", std::string("\x01=x"),
         {Grab, "错误：无效的数据抓取公式！", Check, "警告：没有数据通过验证！"}},
    };
    for (const Case& C : Cases) {
        TReportLines Report;
        TestReportGrab(C.Kind, Source, C.Formula, false, C.Validation, nullptr, Report);
        EXPECT_EQ(Report, C.Expected) << C.Name;
    }
}

// The flag set to true strips tags and decodes entities in each line: "a<i>x</i>" becomes "ax" and
// "&lt;b&gt;" becomes "<b>".
TEST(TestReportTest, CleaningTheWholeLineOrEachValue) {
    const std::string Page = "<body><p>a<i>x</i></p><p>&lt;b&gt;</p></body>";
    const std::string Formula = "<p>{>aa<}</p><p>{>ab<}</p>";
    TReportLines Kept, Stripped;
    TestReportGrab(TestGrabKind, Page, Formula, false, "", nullptr, Kept);
    TestReportGrab(TestGrabKind, Page, Formula, true, "", nullptr, Stripped);
    ASSERT_EQ(Kept.size(), 2u);
    EXPECT_EQ(Kept[1], "1\t: aa=a<i>x</i>\t| ab=&lt;b&gt;");
    ASSERT_EQ(Stripped.size(), 2u);
    EXPECT_EQ(Stripped[1], "1\t: aa=ax\t| ab=<b>");
    // A "<" in one value and a ">" in the next: the whole line is cleaned, so the text between goes.
    TReportLines Line;
    // The line "1\t: aa=1<2\t| ab=3>0" is cleaned as a whole, so everything from "<" to ">" goes
    // and "1\t: aa=10" is left.
    TestReportGrab(TestGrabKind, "<body><p>1<2</p><p>3>0</p></body>", Formula, true, "", nullptr, Line);
    ASSERT_EQ(Line.size(), 2u);
    EXPECT_EQ(Line[1], "1\t: aa=10");
}

TEST(TestReportTest, NormaliserMessagesReachTheSink) {
    std::vector<std::string> Messages;
    TReportLines Report;
    // This formula makes the normaliser report at least one message, and each message reaches the
    // callback passed here.
    TestReportGrab(TestGrabKind, Source, "{>aa<}{>ab<}<td>", false, "",
                   [&](const std::string& M) { Messages.push_back(M); }, Report);
    EXPECT_FALSE(Messages.empty());
}
