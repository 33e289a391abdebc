#include "engine/GrabFormula.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The repair messages as the user sees them, numbered 1 to 13.
const char* const kText[14] = {
    "",
    "删除首段，带索引级的公式首段必须是索引级！",
    "删除匹配段，索引级后的匹配段没有字段符！",
    "删除匹配段，匹配段没有字段符！",
    "没有正确设置字段符！",
    "索引级不能放置在尾部！",
    "通配符不能放置在尾部！",
    "不带索引级的公式字段符不能放置在尾部！",
    "两个索引级不能相连！",
    "删除通配符,索引级和通配符不能相连！",
    "两个通配符不能相连！",
    "删除通配符,字段符和通配符不能相连！",
    "两个字段符不能相连！",
    "通配符或字段符不能放置在首位！",
};

struct TNormalised {
    std::string Main, Link, Extra;
    std::vector<std::string> Shown;
};

TNormalised Normalise(const std::string& Formula, bool ShowMessages) {
    TNormalised R;
    R.Main = R.Link = R.Extra = "stale";
    NormaliseGrabFormula(Formula, ShowMessages, R.Main, R.Link, R.Extra,
                         [&](const std::string& Text) { R.Shown.push_back(Text); });
    return R;
}

std::vector<std::string> Texts(const std::vector<int>& Numbers) {
    std::vector<std::string> Result;
    for (int N : Numbers) Result.push_back(kText[N]);
    return Result;
}

struct TCase {
    const char* Typed;
    const char* Main;
    std::vector<int> Messages;
};

const std::vector<TCase> kCases = {
    {"abc{>x<}def", "abc{>x<}def", {}},
    {"abc{>x<}", "", {7, 4}},
    {"{>x<}abc", "", {13, 4}},
    {"[*]{>x<}abc", "", {11, 13, 4}},
    {"a{>x<}[*]b", "a{>x<}b", {11}},
    {"a{>x<}{>y<}b", "a{>y<}b", {12}},
    {"a[*][*]b{>x<}c", "a[*]b{>x<}c", {10}},
    {"abc", "", {3, 4}},
    {"a[*]", "", {3, 4}},
    {"[>1.2<]{>x<}", "[>1.2<]{>x<}", {}},
    {"[>1.2<]a{>x<}", "[>1.2<]a{>x<}", {}},
    {"pre[>1.2<]a{>x<}b", "[>1.2<]a{>x<}b", {1}},
    {"[>1.2<][>3<]{>x<}", "[>3<]{>x<}", {8}},
    {"[>1.2<]abc[>2.3<]{>y<}", "[>2.3<]{>y<}", {2, 8}},
    {"[>1.2<][*]{>x<}", "[>1.2<]{>x<}", {11}},
    {"[>1.2<]{>x<}[*][>3<]{>y<}", "[>1.2<]{>x<}[>3<]{>y<}", {9}},
    {"[>1<]a{>x<}b[>2<][>3<]", "[>1<]a{>x<}b", {5, 5}},
    {"[>1.x<]a{>b<}c", "[>1.x<]a{>b<}c", {}},
    {"{>my name<}a{>b<}c", "{>my name<}a{>b<}c", {}},
    // Further repairs of the neighbour table.
    {"[>1<][*]a{>x<}", "[>1<]a{>x<}", {9}},
    {"a{>x<}b[*]", "a{>x<}b", {6}},
    {"[>1<]{>x<}[*]", "[>1<]{>x<}", {6}},
    {"a{>x<}[*]{>y<}b", "a{>y<}b", {11, 12}},
    {"a[*]{>x<}b", "a{>x<}b", {11}},
    {"[>1<]{>x<}[>2<]", "[>1<]{>x<}", {5}},
    {"[>1<]{>x<}{>y<}", "[>1<]{>y<}", {12}},
    {"[>1.-2.<]a{>x<}b", "[>1.-2.<]a{>x<}b", {}},
    {"[>1<]", "", {4}},
    {"[*]", "", {3, 4}},
    {"pre{>x<}[>1<]a{>y<}", "[>1<]a{>y<}", {1}},
    {"[>1<]a{>x<}b[>2<]cd", "[>1<]a{>x<}b", {2, 5}},
    // The field at the end goes first, so the wildcard then stands at the end.
    {"{>x<}[*]{>y<}", "", {7, 6, 7, 4}},
};

TEST(NormaliseGrabFormula, TableOfRepairsWithMessagesInOrder) {
    for (const TCase& C : kCases) {
        SCOPED_TRACE(C.Typed);
        TNormalised R = Normalise(C.Typed, true);
        EXPECT_EQ(R.Main, C.Main);
        EXPECT_EQ(R.Link, "");
        EXPECT_EQ(R.Extra, "");
        EXPECT_EQ(R.Shown, Texts(C.Messages));
    }
}

TEST(NormaliseGrabFormula, SilentRunRepairsTheSameWithoutMessages) {
    for (const TCase& C : kCases) {
        SCOPED_TRACE(C.Typed);
        TNormalised R = Normalise(C.Typed, false);
        EXPECT_EQ(R.Main, C.Main);
        EXPECT_TRUE(R.Shown.empty());
    }
}

TEST(NormaliseGrabFormula, FlagSetWithoutSinkShowsNothingAndStillRepairs) {
    std::string Main, Link, Extra;
    NormaliseGrabFormula("a{>x<}[*]b", true, Main, Link, Extra);
    EXPECT_EQ(Main, "a{>x<}b");
}

TEST(NormaliseGrabFormula, NormalisedMainPartsAreFixedPoints) {
    for (const TCase& C : kCases) {
        if (std::string(C.Main).empty()) continue;
        SCOPED_TRACE(C.Main);
        TNormalised R = Normalise(C.Main, true);
        EXPECT_EQ(R.Main, C.Main);
        EXPECT_TRUE(R.Shown.empty());
    }
}

TEST(NormaliseGrabFormula, LinkAndExtraMarkersMoveBehindTheMainPart) {
    struct TSplit {
        const char* Typed;
        const char* Main;
        const char* Link;
        const char* Extra;
    };
    const TSplit Cases[] = {
        {"a{>x<}b(>x@T<)c|>note<|", "a{>x<}bc", "(>x@T<)", "|>note<|"},
        {"a{>b<}c|>one<||>two<|", "a{>b<}c", "", "|>one;two<|"},
        {"(>a@T<)x{>a<}y(>b@U<)", "x{>a<}y", "(>a@T<)(>b@U<)", ""},
        {"|>n1<|a{>b<}|>n2<|c(>b@S<)", "a{>b<}c", "(>b@S<)", "|>n1;n2<|"},
        // A link marker without a usable "@" is literal text of the main part.
        {"a{>b<}(>ab@<)c", "a{>b<}(>ab@<)c", "", ""},
        // Notes of blanks only are no extra marker.
        {"a{>b<}|> <|c", "a{>b<}|><|c", "", ""},
    };
    for (const TSplit& C : Cases) {
        SCOPED_TRACE(C.Typed);
        TNormalised R = Normalise(C.Typed, true);
        EXPECT_EQ(R.Main, C.Main);
        EXPECT_EQ(R.Link, C.Link);
        EXPECT_EQ(R.Extra, C.Extra);
        EXPECT_TRUE(R.Shown.empty());
    }
}

TEST(NormaliseGrabFormula, LinkAndExtraPartsSurviveAnEmptyMainPart) {
    TNormalised R = Normalise("abc(>x@T<)|>n<|", true);
    EXPECT_EQ(R.Main, "");
    EXPECT_EQ(R.Link, "(>x@T<)");
    EXPECT_EQ(R.Extra, "|>n<|");
    EXPECT_EQ(R.Shown, Texts({3, 4}));
}

TEST(NormaliseGrabFormula, CompactingComesFirst) {
    struct TCompact {
        const char* Typed;
        const char* Main;
        std::vector<int> Messages;
    };
    const TCompact Cases[] = {
        {"a{> x <}b", "a{>x<}b", {}},
        // A blank inside a name survives compacting and makes the stretch literal text.
        {"a{>x y<}b", "", {3, 4}},
        // Typed on several lines: the line breaks go and the lines join with nothing between.
        {"<td>\r\n  {>name<}\r\n</td>\n<td>{>price<}</td>", "<td>{>name<}</td><td>{>price<}</td>", {}},
        {"[>1.-1.1<]\n<td>{>a<}</td>\r\n[>1.-1.2<]\n<td>{>b<}</td>",
         "[>1.-1.1<]<td>{>a<}</td>[>1.-1.2<]<td>{>b<}</td>",
         {}},
        {"ab\tc{>x<}d", "abc{>x<}d", {}},
    };
    for (const TCompact& C : Cases) {
        SCOPED_TRACE(C.Typed);
        TNormalised R = Normalise(C.Typed, true);
        EXPECT_EQ(R.Main, C.Main);
        EXPECT_EQ(R.Shown, Texts(C.Messages));
    }
}

TEST(NormaliseGrabFormula, NothingLeftAfterCompactingSaysNothing) {
    for (const char* Typed : {"", "\r\n", "\t\x01\x7f"}) {
        TNormalised R = Normalise(Typed, true);
        EXPECT_EQ(R.Main, "");
        EXPECT_EQ(R.Link, "");
        EXPECT_EQ(R.Extra, "");
        EXPECT_TRUE(R.Shown.empty());
    }
}

TEST(GrabFormulaMessage, NumbersOutsideTheTableGiveNothing) {
    EXPECT_EQ(GrabFormulaMessage(0), "");
    EXPECT_EQ(GrabFormulaMessage(14), "");
    for (int N = 1; N <= 13; ++N) EXPECT_EQ(GrabFormulaMessage(N), kText[N]);
}

TEST(ExtractLinkMarkers, CollectsInOrderAndLeavesTheRest) {
    std::string Link = "stale", Rest = "stale";
    ExtractLinkMarkers("x(>a@T<)y(>b@c@U<)z(>@V<)", Link, Rest);
    EXPECT_EQ(Link, "(>a@T<)(>b@c@U<)");
    EXPECT_EQ(Rest, "xyz(>@V<)");

    ExtractLinkMarkers("plain", Link, Rest);
    EXPECT_EQ(Link, "");
    EXPECT_EQ(Rest, "plain");
}

TEST(ExtractExtraMarkers, JoinsNotesWithoutTrimmingOrDeduplicating) {
    std::string Extra = "stale", Rest = "stale";
    ExtractExtraMarkers("|> a <|x|>b<|y|>b<|", Extra, Rest);
    EXPECT_EQ(Extra, "|> a ;b;b<|");
    EXPECT_EQ(Rest, "xy");

    ExtractExtraMarkers("x|>  <|y", Extra, Rest);
    EXPECT_EQ(Extra, "");
    EXPECT_EQ(Rest, "x|>  <|y");
}

TEST(GetFieldNames, ListsEveryStretchInOrderWithoutFilter) {
    TStringList Names;
    Names.Add("old");
    GetFieldNames("{>my name<}a{>b<}c", &Names);
    ASSERT_EQ(Names.Count(), 2);
    EXPECT_EQ(Names[0], "my name");
    EXPECT_EQ(Names[1], "b");

    GetFieldNames("[>1<]{>x<}[>2<]a{>y<}b{>z", &Names);
    ASSERT_EQ(Names.Count(), 2);
    EXPECT_EQ(Names[0], "x");
    EXPECT_EQ(Names[1], "y");

    GetFieldNames("no fields", &Names);
    EXPECT_EQ(Names.Count(), 0);

    GetFieldNames("{>x<}", nullptr); // does nothing
}

} // namespace
