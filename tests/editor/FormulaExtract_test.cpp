#include "editor/FormulaExtract.h"

#include <gtest/gtest.h>

#include "core/Qk_VarConst.h"
#include "core/TextClean.h"
#include "editor/PseudoCode.h"
#include "engine/StringCutOuter.h"

namespace {

struct TNames {
    int Next = 0;
    TNameSource Source() {
        return [this] {
            std::string N = {static_cast<char>('a' + Next / 26), static_cast<char>('a' + Next % 26)};
            ++Next;
            return N;
        };
    }
};

std::string Mark(std::string_view Text) {
    return WrapText(HighlightTemplate, Text);
}

std::string Page(std::string_view Body) {
    return "<html><head><title>T</title></head><body>" + std::string(Body) + "</body></html>";
}

// The rows that the cutter gives for Formula on the cleaned page, values joined by "|".
std::vector<std::string> CutRows(std::string_view Formula, std::string_view Html) {
    TStringCutOuter Cutter;
    Cutter.SetFormula(Formula);
    Cutter.Cut(CompactHtml(CleanSource(Html)));
    std::vector<std::string> Rows;
    if (Cutter.GetFieldCount() == 0) return Rows;
    for (int R = 1; R < Cutter.GetField(0)->Count(); ++R) {
        std::string Row;
        for (int K = 0; K < Cutter.GetFieldCount(); ++K) {
            if (K > 0) Row += "|";
            Row += Cutter.GetField(K)->Strings(R);
        }
        Rows.push_back(Row);
    }
    return Rows;
}

} // namespace

TEST(FormulaExtractTest, ParsePath) {
    struct Case {
        const char* Text;
        Integers Expected;
    } Cases[] = {
        {"1.2.3", {1, 2, 3}}, {"1.2.", {1, 2}}, {"1..2", {}}, {"a", {}}, {"", {}}, {"0", {0}},
        {"-2.1", {-2, 1}},    {"1.99999999999", {}},
    };
    for (const Case& C : Cases) {
        Integers Path;
        ParsePath(C.Text, Path);
        EXPECT_EQ(Path, C.Expected) << C.Text;
    }
}

TEST(FormulaExtractTest, PathComparisonsAndMarkers) {
    bool ALonger = true;
    EXPECT_TRUE(SamePath({}, {}));
    EXPECT_FALSE(SamePath({1}, {1, 2}));
    EXPECT_TRUE(IsPathPrefix({1, 3}, {1, 3, 2}, ALonger));
    EXPECT_FALSE(ALonger);
    EXPECT_TRUE(IsPathPrefix({1, 3, 2}, {1, 3}, ALonger));
    EXPECT_TRUE(ALonger);
    EXPECT_FALSE(IsPathPrefix({1, 3}, {1, 3}, ALonger));
    EXPECT_FALSE(IsPathPrefix({1, 4}, {1, 3, 2}, ALonger));
    EXPECT_EQ(PathToMarker({1, -2, 1}), "[>1.-2.1<]");
    EXPECT_EQ(PathToMarker({}), "[><]");
}

TEST(FormulaExtractTest, MergeSegmentPaths) {
    struct Case {
        const char* Name;
        IntPlane Paths;
        std::vector<std::string> Texts;
        IntPlane ExpectedPaths;
        std::vector<std::string> ExpectedTexts;
    } Cases[] = {
        {"two cells stay apart", {{1, 2, 1, 1}, {1, 2, 2, 1}}, {"a", "b"}, {{1, 2, 1, 1}, {1, 2, 2, 1}}, {"a", "b"}},
        {"same piece", {{1, 3}, {1, 3}}, {"a", "b"}, {{1, 3}}, {"a\x07" "b"}},
        {"later one longer", {{1, 3}, {1, 3, 2}}, {"a", "b"}, {{1, 3}}, {"a\x07" "b"}},
        {"earlier one longer", {{1, 3, 2}, {1, 3}}, {"a", "b"}, {{1, 3}}, {"a\x07" "b"}},
        {"empty path joins", {{2}, {}}, {"a", "b"}, {{2}}, {"a\x07" "b"}},
        {"only the left neighbour", {{1}, {2}, {1}}, {"a", "b", "c"}, {{1}, {2}, {1}}, {"a", "b", "c"}},
        {"chain from the end", {{1, 1}, {1, 1, 1}, {1, 1, 1, 1}}, {"a", "b", "c"}, {{1, 1}}, {"a\x07" "b\x07" "c"}},
        {"single segment", {{4}}, {"a"}, {{4}}, {"a"}},
    };
    for (Case& C : Cases) {
        MergeSegmentPaths(C.Paths, C.Texts);
        EXPECT_EQ(C.Paths, C.ExpectedPaths) << C.Name;
        EXPECT_EQ(C.Texts, C.ExpectedTexts) << C.Name;
    }
}

TEST(FormulaExtractTest, TwoCellsOfATableRowBecomeEveryRow) {
    const std::string Html = Page("<table><tr><td>" + Mark("Apple") + "</td><td>" + Mark("12") +
                                  "</td></tr><tr><td>Pear</td><td>8</td></tr><tr><td>Plum</td><td>15</td></tr></table>");
    TNames Names;
    const std::string Code = BuildPseudoCode(Html, Names.Source());
    std::string Formula;
    ASSERT_EQ(ExtractFormulaText(Code, Formula), TExtractResult::Formula);
    EXPECT_EQ(Formula, "[>1.-1.1.1<]{>aa<}[>1.-1.2.1<]{>ab<}");
    EXPECT_EQ(CutRows(Formula, Html), (std::vector<std::string>{"apple|12", "pear|8", "plum|15"}));
}

TEST(FormulaExtractTest, TwoMarksInOneTextPieceAreOneSegment) {
    const std::string Html = Page("<div><p>x</p><p>" + Mark("Apple") + " costs " + Mark("12") + "</p></div>");
    TNames Names;
    std::string Formula;
    ASSERT_EQ(ExtractFormulaText(BuildPseudoCode(Html, Names.Source()), Formula), TExtractResult::Formula);
    EXPECT_EQ(Formula.find("[>", 1), std::string::npos) << Formula; // one index marker
    EXPECT_NE(Formula.find("{>aa<}costs{>ab<}"), std::string::npos) << Formula;
    EXPECT_EQ(CutRows(Formula, Html), (std::vector<std::string>{"apple|12"}));
}

TEST(FormulaExtractTest, SingleMarkWithOnePartIsNotWidened) {
    const std::string Html = Page(Mark("Alone"));
    TNames Names;
    std::string Formula;
    ASSERT_EQ(ExtractFormulaText(BuildPseudoCode(Html, Names.Source()), Formula), TExtractResult::Formula);
    EXPECT_EQ(Formula, "[>1<]{>aa<}");
}

TEST(FormulaExtractTest, TypedMarkersCountAndFailuresAreTold) {
    std::string Formula;
    // A field marker typed into the view.
    const std::string Code = "<head>\n</head>\n<body>\n  <ul>\n    <li>\n      {>aa<}\n    </li>\n    <li>\n      b\n"
                             "    </li>\n  </ul>\n</body>\n";
    ASSERT_EQ(ExtractFormulaText(Code, Formula), TExtractResult::Formula);
    EXPECT_EQ(Formula, "[>1.-1.1<]{>aa<}");
    EXPECT_EQ(ExtractFormulaText("<p>{>aa<}</p>", Formula), TExtractResult::NoBody);
    EXPECT_EQ(ExtractFormulaText("<body></body>", Formula), TExtractResult::Failed);
    EXPECT_TRUE(Formula.empty());
}
