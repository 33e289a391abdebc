#include "core/Patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/QStrings.h"
#include "core/Qk_VarConst.h"
#include "tests/support/ReferencePatterns.h"

namespace {

// ---- Literal transcriptions of the matching and wrapper steps, kept here to check the
// ---- single-pass forms against.

std::string RefReplaceWrapped(std::string_view Text, std::string_view Template, std::string_view Prefix,
                              bool IgnoreCase) {
    std::string Pattern(Template);
    size_t C = Pattern.find('^');
    Pattern.replace(C, 1, "[*]");
    std::string Cur(Text), Low = Q_LowerCase(Text);
    for (int Guard = 0; Guard < 100000; ++Guard) {
        int L;
        int P = RefFind(IgnoreCase ? Low : Cur, Pattern, 1, L);
        if (P == 0) break;
        size_t WrappedAt = P + C, WrappedLen = L - (Template.size() - 1);
        auto Step = [&](std::string& S) {
            S = S.substr(0, P - 1) + std::string(Prefix) + S.substr(WrappedAt - 1, WrappedLen) +
                S.substr(P - 1 + L);
        };
        Step(Cur);
        Step(Low);
    }
    return Cur;
}

struct FindCase {
    const char* Text;
    const char* Pattern;
    int Start;
    int Pos;
    int Length;
};

} // namespace

TEST(FindPattern, Cases) {
    const FindCase Cases[] = {
        {"abcabc", "b[*]c", 1, 2, 2},
        {"abcabc", "b[*]c", 3, 5, 2},
        {"abcabc", "[*]c", 2, 2, 2},
        {"abcabc", "b[*]", 1, 2, 5},
        {"", "[*]", 1, 0, 0},
        {"abc", "[*]", 4, 0, 0},
        {"abc", "[*]", 3, 3, 1},
        {"abc", "[*]", 0, 1, 3},
        {"axbyc", "a[*][*]c", 1, 1, 5},
        {"yyxzz", "x[*]y", 1, 0, 0},
        {"abcabc", "", 1, 0, 0},
        {"abcabc", "bc", 3, 5, 2},
        {"abcabc", "bc", 6, 0, 0},
        {"a1b2a3b", "a[*]b", 2, 5, 3},
        // Shortest continuation: the first "c" after "a", not the last.
        {"a-c-c", "a[*]c", 1, 1, 3},
        // No later head is tried once the tail is missing.
        {"ab-a", "a[*]x", 1, 0, 0},
        {"<a><b>", "<[*]>", 2, 4, 3},
        {"x[*]y", "x[*]y", 1, 1, 5},
        // A trailing run of wildcards acts as one wildcard.
        {"xa", "a[*][*]", 1, 2, 1},
        {"abc", "[*][*]", 2, 2, 2},
        {"abc", "[*][*]b", 1, 1, 2},
    };
    for (const auto& C : Cases) {
        int Len = -1;
        EXPECT_EQ(FindPattern(C.Text, C.Pattern, C.Start, Len), C.Pos) << C.Text << " / " << C.Pattern;
        EXPECT_EQ(Len, C.Length) << C.Text << " / " << C.Pattern;
    }
}

TEST(FindPatternBack, Cases) {
    const FindCase Cases[] = {
        {"abcabc", "a[*]c", 7, 4, 3},
        {"abcabc", "a[*]c", 6, 1, 3},
        {"abc", "[*]", 1, 0, 0},
        {"abc", "[*]", 10, 1, 3},
        {"abc", "[*]", 3, 1, 2},
        {"abcabc", "bc", 7, 5, 2},
        {"abcabc", "bc", 6, 2, 2},
        {"abcabc", "bc", 1, 0, 0},
        {"abcabc", "", 7, 0, 0},
        // Ends as late as possible, then starts as late as possible.
        {"a-a-b-b", "a[*]b", 8, 3, 5},
        {"xaxb", "[*]b", 5, 1, 4},
        // Pattern ending with a wildcard reaches to the end once EndPos is at the end.
        {"abcd", "b[*]", 4, 2, 3},
        {"abcd", "b[*]", 3, 2, 1},
        {"abcd", "x[*]", 5, 0, 0},
        {"<b><b>t1</b> 9;", "<b>[*]</b>[*];", 16, 4, 12},
        {"aXbXc", "a[*][*]c", 6, 1, 5},
    };
    for (const auto& C : Cases) {
        int Len = -1;
        EXPECT_EQ(FindPatternBack(C.Text, C.Pattern, C.Start, Len), C.Pos) << C.Text << " / " << C.Pattern;
        EXPECT_EQ(Len, C.Length) << C.Text << " / " << C.Pattern;
    }
}

// Random texts and patterns over a small alphabet, against the step-by-step transcription.
TEST(FindPattern, AgreesWithStepwiseMatching) {
    std::mt19937 Rng(12345);
    const char Alphabet[] = "abc";
    auto RandText = [&](int MaxLen) {
        std::string S(Rng() % (MaxLen + 1), 'a');
        for (char& Ch : S) Ch = Alphabet[Rng() % 3];
        return S;
    };
    for (int Iter = 0; Iter < 40000; ++Iter) {
        std::string Text = RandText(14);
        // Pieces joined by single wildcards (runs of wildcards are covered by the table).
        int Pieces = 1 + static_cast<int>(Rng() % 4);
        std::string Pattern;
        for (int I = 0; I < Pieces; ++I) {
            if (I) Pattern += "[*]";
            Pattern += RandText(I == 0 || I == Pieces - 1 ? 2 : 2);
            if (I > 0 && I < Pieces - 1 && Pattern.size() >= 3 &&
                Pattern.compare(Pattern.size() - 3, 3, "[*]") == 0)
                Pattern += 'a';
        }
        int Start = 1 + static_cast<int>(Rng() % (Text.size() + 2));
        int L1, L2;
        int P1 = FindPattern(Text, Pattern, Start, L1);
        int P2 = RefFind(Text, Pattern, Start, L2);
        ASSERT_EQ(P1, P2) << Text << " / " << Pattern << " from " << Start;
        ASSERT_EQ(L1, L2) << Text << " / " << Pattern << " from " << Start;
        int End = static_cast<int>(Rng() % (Text.size() + 3));
        P1 = FindPatternBack(Text, Pattern, End, L1);
        P2 = RefFindBack(Text, Pattern, End, L2);
        ASSERT_EQ(P1, P2) << Text << " / " << Pattern << " before " << End;
        ASSERT_EQ(L1, L2) << Text << " / " << Pattern << " before " << End;
    }
}

// Longer texts, so that the pieces are found by the block-wise scans; patterns with runs of
// wildcards, wildcards at either end or alone, and pieces that occur many times.
TEST(FindPattern, AgreesWithPieceByPieceMatchingOnLongTexts) {
    std::mt19937 Rng(6789);
    const std::vector<std::string> Tokens = {"a", "b", "ab", "<a>", "</a>", "\">", "\x07", "\x08", "[*]", "[*][*]"};
    const std::vector<std::string> TextTokens = {"a", "b", "ab", "<a>", "</a>", "\">", "<", ">", "\x07", "\x08", "/"};
    auto Text = [&](size_t Size) {
        std::string S;
        while (S.size() < Size) S += TextTokens[Rng() % TextTokens.size()];
        return S;
    };
    int Found = 0, FoundBack = 0;
    for (int Iter = 0; Iter < 20000; ++Iter) {
        const std::string T = Text(Rng() % 160);
        std::string Pattern;
        for (int I = 0, Count = 1 + static_cast<int>(Rng() % 4); I < Count; ++I)
            Pattern += Tokens[Rng() % Tokens.size()];
        const int Len = static_cast<int>(T.size());
        for (int Pos : {static_cast<int>(Rng() % (T.size() + 3)), 1, Len, Len + 1, Len + 2}) {
            int L1, L2;
            const int P1 = FindPattern(T, Pattern, Pos, L1);
            ASSERT_EQ(P1, RefFindPieces(T, Pattern, Pos, L2)) << T << " / " << Pattern << " from " << Pos;
            ASSERT_EQ(L1, L2) << T << " / " << Pattern << " from " << Pos;
            const int B1 = FindPatternBack(T, Pattern, Pos, L1);
            ASSERT_EQ(B1, RefFindPiecesBack(T, Pattern, Pos, L2)) << T << " / " << Pattern << " before " << Pos;
            ASSERT_EQ(L1, L2) << T << " / " << Pattern << " before " << Pos;
            Found += P1 > 0;
            FoundBack += B1 > 0;
        }
    }
    // Matches are common enough for the comparison to mean something.
    EXPECT_GT(Found, 15000);
    EXPECT_GT(FoundBack, 15000);
}

TEST(FindPatternFiltered, FiltersAndCase) {
    int Len = 0;
    // The first candidate has a blank in its name.
    EXPECT_EQ(FindPatternFiltered("{>a b<}{>ab<}", FieldMarkerPattern, 1, false, IsFieldMarker, Len), 8);
    EXPECT_EQ(Len, 6);
    // Without a filter the first match counts.
    EXPECT_EQ(FindPatternFiltered("{>a b<}{>ab<}", FieldMarkerPattern, 1, false, nullptr, Len), 1);
    EXPECT_EQ(Len, 7);
    // Rejected candidates are retried one position on, so an overlapping candidate is found:
    // the "{>" inside the first candidate starts an acceptable marker.
    EXPECT_EQ(FindPatternFiltered("{>x {>yy<}", FieldMarkerPattern, 1, false, IsFieldMarker, Len), 5);
    EXPECT_EQ(Len, 6);
    EXPECT_EQ(FindPatternFiltered("{>a b<}", FieldMarkerPattern, 1, false, IsFieldMarker, Len), 0);
    EXPECT_EQ(Len, 0);
    // Ignoring case: the filter sees the text in its own case.
    static std::string Seen;
    auto Record = [](std::string_view S) {
        Seen = std::string(S);
        return true;
    };
    EXPECT_EQ(FindPatternFiltered("xx<FONT>Ab</Font>", "<font>[*]</font>", 1, true, Record, Len), 3);
    EXPECT_EQ(Len, 15);
    EXPECT_EQ(Seen, "<FONT>Ab</Font>");
    EXPECT_EQ(FindPatternFiltered("xx<FONT>Ab</Font>", "<font>[*]</font>", 1, false, nullptr, Len), 0);
}

TEST(MarkerFilters, Cases) {
    struct Case {
        bool (*Filter)(std::string_view);
        std::string Text;
        bool Expected;
    };
    const Case Cases[] = {
        {IsFieldMarker, "{>ab12<}", true},
        {IsFieldMarker, "{>价格<}", true},
        {IsFieldMarker, "{>a b<}", false},
        {IsFieldMarker, "{>a_b<}", false},
        {IsFieldMarker, "{><}", false},
        {IsFieldMarker, "{>a<", false},
        {IsFieldMarker, "[>a<]", false},
        {IsIndexMarker, "[>1.-2<]", true},
        {IsIndexMarker, "[>3.<]", true},
        {IsIndexMarker, "[>1.2.<]", true},
        {IsIndexMarker, "[>-5<]", true},
        {IsIndexMarker, "[>1..2<]", false},
        {IsIndexMarker, "[>.1<]", false},
        {IsIndexMarker, "[>.<]", false},
        {IsIndexMarker, "[>1.2..<]", false},
        {IsIndexMarker, "[>a<]", false},
        {IsIndexMarker, "[>12345678901<]", false},
        {IsIndexMarker, "[>2147483648<]", false},
        {IsIndexMarker, "[>2147483647<]", true},
        {IsIndexMarker, "{>1<}", false},
        {IsLinkMarker, "(>price@Shop<)", true},
        {IsLinkMarker, "(>a@b@c<)", true},
        {IsLinkMarker, "(>@b<)", false},
        {IsLinkMarker, "(>ab@<)", false},
        {IsLinkMarker, "(>a<)", false},
        {IsLinkMarker, "{>a@b<}", false},
        {IsExtraMarker, "|>x<|", true},
        {IsExtraMarker, "|>  <|", false},
        {IsExtraMarker, std::string("|>\t\x7f<|"), false},
        {IsExtraMarker, "|> note <|", true},
        {IsExtraMarker, "|>x<", false},
    };
    for (const auto& C : Cases) EXPECT_EQ(C.Filter(C.Text), C.Expected) << C.Text;
}

TEST(SplitLinkMarker, Cases) {
    struct Case {
        const char* Marker;
        bool Ok;
        const char* Task;
        const char* Field;
    };
    const Case Cases[] = {
        {"(>price@Shop<)", true, "Shop", "price"},
        {"(>a@b@c<)", true, "c", "a@b"},
        {"(>@b<)", false, "", ""},
        {"(>ab@<)", false, "", ""},
        {"(>a<)", false, "", ""},
        {"(>ab<)", false, "", ""},
        // The wrapper is not examined, only the positions.
        {"xxf@tyy", true, "t", "f"},
    };
    for (const auto& C : Cases) {
        std::string Task = "-", Field = "-";
        EXPECT_EQ(SplitLinkMarker(C.Marker, Task, Field), C.Ok) << C.Marker;
        if (C.Ok) {
            EXPECT_EQ(Task, C.Task);
            EXPECT_EQ(Field, C.Field);
        } else {
            EXPECT_EQ(Task, "-");
            EXPECT_EQ(Field, "-");
        }
    }
}

TEST(ReplacePattern, Cases) {
    struct Case {
        const char* Text;
        const char* Pattern;
        const char* NewText;
        int Flags;
        const char* Expected;
    };
    const Case Cases[] = {
        {"<a>x<b>", "<[*]>", "", 1, "x"},
        {"<a>x<b>", "<[*]>", "", 0, "x<b>"},
        {"<A>x<B>", "<a>", "[]", 1, "<A>x<B>"},
        {"<A>x<B>", "<a>", "[]", 3, "[]x<B>"},
        {"<A>x<a>", "<a>", "[]", 2, "[]x<a>"},
        {"aaa", "aa", "b", 1, "ba"},
        {"abc", "", "z", 1, "abc"},
        {"abc", "x", "z", 1, "abc"},
        {"abc", "[*]", "z", 1, "z"},
        {"a.b.c", ".", "--", 1, "a--b--c"},
        {"", "a", "b", 1, ""},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(ReplacePattern(C.Text, C.Pattern, C.NewText, C.Flags), C.Expected) << C.Text;

    // Filtered: only field markers with a proper name are replaced; a rejected candidate is
    // retried from its position plus one.
    EXPECT_EQ(ReplacePattern("{>a b<}{>ab<}{>c<}", FieldMarkerPattern, "#", 1, IsFieldMarker), "{>a b<}##");
    EXPECT_EQ(ReplacePattern("{>a b<}{>ab<}{>c<}", FieldMarkerPattern, "#", 0, IsFieldMarker),
              "{>a b<}#{>c<}");
    EXPECT_EQ(ReplacePattern("{>x {>yy<}", FieldMarkerPattern, "#", 1, IsFieldMarker), "{>x #");
}

namespace {
void Bracket(std::string_view Matched, std::string& NewText) {
    // Rejects spans holding a digit.
    if (Matched.find_first_of("0123456789") != std::string_view::npos) return;
    NewText = "[" + std::string(Matched) + "]";
}
void Nothing(std::string_view, std::string&) {}
} // namespace

TEST(ReplacePatternBy, Cases) {
    EXPECT_EQ(ReplacePatternBy("<a>x<b>y", "<[*]>", Bracket, 1), "[<a>]x[<b>]y");
    EXPECT_EQ(ReplacePatternBy("<a>x<b>y", "<[*]>", Bracket, 0), "[<a>]x<b>y");
    // A rejected candidate stays and the next position is tried.
    EXPECT_EQ(ReplacePatternBy("<1>x<b>", "<[*]>", Bracket, 0), "<1>x[<b>]");
    EXPECT_EQ(ReplacePatternBy("<1<b>", "<[*]>", Bracket, 1), "<1[<b>]");
    // Ignoring case: the callback sees and the result keeps the text's own case.
    EXPECT_EQ(ReplacePatternBy("<B>x<b>", "<b>", Bracket, 3), "[<B>]x[<b>]");
    EXPECT_EQ(ReplacePatternBy("<B>x<b>", "<b>", Bracket, 1), "<B>x[<b>]");
    EXPECT_EQ(ReplacePatternBy("<a>", "<[*]>", Nothing, 1), "<a>");
    EXPECT_EQ(ReplacePatternBy("<a>", "<[*]>", nullptr, 1), "<a>");
}

TEST(ReplaceWrapped, HighlightSpans) {
    const std::string Hl = WrapText(HighlightTemplate, "Red");
    std::string Upper = Q_UpperCase(WrapText(HighlightTemplate, "Blue"));
    std::string Text = "<p>A " + Hl + " and " + WrapText(HighlightTemplate, "Green") + " Z</p>";
    EXPECT_EQ(ReplaceWrapped(Text, HighlightTemplate, Sentinel, true),
              "<p>A " + std::string(Sentinel) + "Red and " + std::string(Sentinel) + "Green Z</p>");
    // A wrapper written in upper case is found as well; the wrapped text keeps its case.
    std::string Mixed = "x" + Upper + "y";
    EXPECT_EQ(ReplaceWrapped(Mixed, HighlightTemplate, Sentinel, true),
              "x" + std::string(Sentinel) + "BLUEy");
    EXPECT_EQ(ReplaceWrapped(Mixed, HighlightTemplate, Sentinel, false), Mixed);
    // Nested wrappers: each opening pairs with the first closing after it.
    std::string Nested = WrapText(HighlightTemplate, "a" + WrapText(HighlightTemplate, "b") + "c");
    EXPECT_EQ(ReplaceWrapped(Nested, HighlightTemplate, "#", false), "#a#bc");
    // No closing: nothing is replaced.
    std::string Open = "<font style=\"background-color:rgb(123,236,179)\">x";
    EXPECT_EQ(ReplaceWrapped(Open, HighlightTemplate, "#", false), Open);
    EXPECT_EQ(ReplaceWrapped("", HighlightTemplate, "#", false), "");
    EXPECT_EQ(ReplaceWrapped("abc", "nocaret", "#", false), "abc");
}

TEST(ReplaceWrapped, AgreesWithRestartingRounds) {
    struct Setup {
        const char* Template;
        const char* Prefix;
        const char* Tokens[8];
    };
    // Token sets hold the openings and closings, fragments of them and letters, so that
    // wrappers overlap, nest and form anew where a closing is cut out.
    const Setup Setups[] = {
        {"<f>^</f>", "#", {"<f>", "</f>", "<", "f", ">", "x", "</", "F"}},
        {"<f>^</f>", "", {"<f>", "</f>", "<f", ">", "/", "x", "<", "f>"}},
        {"ab^ba", "a", {"ab", "ba", "a", "b", "x", "aba", "bab", "A"}},
        {"aa^a", "b", {"aa", "a", "b", "aaa", "ab", "ba", "x", "A"}},
        {"a^a", "", {"a", "b", "aa", "ab", "ba", "x", "A", "aba"}},
        {"x^", "y", {"x", "y", "xy", "z", "X", "yx", "xx", "zz"}},
        {"^q", "p", {"q", "p", "pq", "qq", "Q", "z", "qp", "zq"}},
        {"<a>^</a>", "<a", {"<a>", "</a>", "<a", "</", "a>", ">", "x", "<A>"}},
        {"<i>^</i>", "p<i", {"<i>", "</i>", "i>", ">", "<", "/i", "x", "<I>"}},
    };
    std::mt19937 Rng(777);
    for (const auto& S : Setups) {
        for (int Iter = 0; Iter < 4000; ++Iter) {
            std::string Text;
            int N = static_cast<int>(Rng() % 16);
            for (int I = 0; I < N; ++I) Text += S.Tokens[Rng() % 8];
            for (bool Ignore : {false, true}) {
                std::string Fast = ReplaceWrapped(Text, S.Template, S.Prefix, Ignore);
                std::string Ref = RefReplaceWrapped(Text, S.Template, S.Prefix, Ignore);
                ASSERT_EQ(Fast, Ref) << S.Template << " / " << S.Prefix << " on '" << Text << "' ignore "
                                     << Ignore;
            }
        }
    }
}

TEST(ReplaceWrapped, NonShrinkingPrefixEnds) {
    // A prefix that rebuilds the wrapper would repeat for ever; the rounds are bounded.
    std::string R = ReplaceWrapped("<a>x</a>", "<a>^</a>", "<a></a>", false);
    EXPECT_FALSE(R.empty());
    EXPECT_EQ(ReplaceWrapped("<a>x</a>", "<a>^</a>", "LONGERPREFIX", false), "LONGERPREFIXx");
}

TEST(ReplaceWrapped, TemplateWithWildcardEnds) {
    // A wildcard in the closing lets the match shrink below the template's fixed bytes: the
    // rounds used to cycle for ever here, and a too short match asked for a negative length.
    EXPECT_NO_THROW(ReplaceWrapped("*<xAx", "^[*]", "bA", false));
    EXPECT_NO_THROW(ReplaceWrapped("*<xAx", "^[*]", "bA", true));
    EXPECT_NO_THROW(ReplaceWrapped("xa", "x[*]^", "", false));
    EXPECT_NO_THROW(ReplaceWrapped("<<a>b>", "<[*]>^</>", "#", false));
}
