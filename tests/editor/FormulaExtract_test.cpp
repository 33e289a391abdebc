/*
 * Tests the step that turns pseudo-code with field markers into a grab formula. It covers parsing,
 * comparing and printing paths as index markers, merging neighbouring segments, and whole pages
 * carried from highlighted text through BuildPseudoCode and ExtractFormulaText to the rows the
 * cutter then finds. LiteralExtract and LiteralMerge do the same work the plain way, one marker
 * and one join at a time. Seeded random inputs and very large inputs must give the same result and
 * the same formula from both ways.
 */
#include "editor/FormulaExtract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/Patterns.h"
#include "core/QStrings.h"

#include "core/Qk_VarConst.h"
#include "core/TextClean.h"
#include "editor/PseudoCode.h"
#include "engine/StringCutOuter.h"

namespace {

// Hands out two-letter field names in order: 0 gives "aa", 1 gives "ab" and 26 gives "ba". The
// returned source captures this, so the TNames must outlive every call of it.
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

// Marks Text as highlighted; BuildPseudoCode turns each mark into a field marker named from the
// source, the first being {>aa<}, as the formulas below show.
std::string Mark(std::string_view Text) {
    return WrapText(HighlightTemplate, Text);
}

// A whole page around Body, so the extraction has a <body> element to find.
std::string Page(std::string_view Body) {
    return "<html><head><title>T</title></head><body>" + std::string(Body) + "</body></html>";
}

// The rows that the cutter gives for Formula on the cleaned page, values joined by "|".
std::vector<std::string> CutRows(std::string_view Formula, std::string_view Html) {
    TStringCutOuter Cutter;
    Cutter.SetFormula(Formula);
    Cutter.Cut(CompactHtml(CleanSource(Html)));
    std::vector<std::string> Rows;
    // No fields means no rows. Otherwise field 0's count bounds the rows, which are read from
    // index 1, and each row takes every field at the same index.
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

// Dots separate whole numbers, negatives included, and a trailing dot is dropped. An empty part, a
// non-number or a number too large for an int leaves the path empty.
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
    // Starts true, so the first prefix check shows that the flag is cleared and not just left
    // alone.
    bool ALonger = true;
    // IsPathPrefix holds only when one path is a strict prefix of the other, so equal paths are
    // not prefixes; ALonger then tells whether the first path is the longer.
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

// Neighbours are joined when the later path is empty, equals the earlier one, or one is a prefix
// of the other. The joined text is both texts with a 0x07 byte between, and the shorter path
// stays.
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

// The second level of each path is negated, and with that the cutter finds all three rows of the
// table, not only the marked one.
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

// With only one mark no level is negated, so the formula points at that one place.
TEST(FormulaExtractTest, SingleMarkWithOnePartIsNotWidened) {
    const std::string Html = Page(Mark("Alone"));
    TNames Names;
    std::string Formula;
    ASSERT_EQ(ExtractFormulaText(BuildPseudoCode(Html, Names.Source()), Formula), TExtractResult::Formula);
    EXPECT_EQ(Formula, "[>1<]{>aa<}");
}

// Markers may be typed into pseudo-code laid out over indented lines. Without a <body> the result
// is NoBody, and a body with no marker is Failed.
TEST(FormulaExtractTest, TypedMarkersCountAndFailuresAreTold) {
    std::string Formula;
    // A field marker typed into the view.
    const std::string Code = "<head>\n</head>\n<body>\n  <ul>\n    <li>\n      {>aa<}\n    </li>\n    <li>\n      b\n"
                             "    </li>\n  </ul>\n</body>\n";
    ASSERT_EQ(ExtractFormulaText(Code, Formula), TExtractResult::Formula);
    EXPECT_EQ(Formula, "[>1.-1.1<]{>aa<}");
    EXPECT_EQ(ExtractFormulaText("<p>{>aa<}</p>", Formula), TExtractResult::NoBody);
    EXPECT_EQ(ExtractFormulaText("<body></body>", Formula), TExtractResult::Failed);
    // Formula is cleared even on failure, so the previous call's formula does not remain.
    EXPECT_TRUE(Formula.empty());
}

namespace {

// The extraction as first written: each marker found from behind the last placeholder and put in
// place at once, a marker search of the whole tree for each placeholder, and the joins of
// MergeSegmentPaths made one at a time from the end.
void LiteralMerge(IntPlane& Paths, std::vector<std::string>& Texts) {
    // Fewer than two segments, or texts and paths of unequal length, leave both lists unchanged.
    if (Paths.size() < 2 || Texts.size() != Paths.size()) return;
    // Appends segment I's text to segment I-1's with a 0x07 byte between and drops I's path, so
    // the earlier path stands for both.
    auto Join = [&](size_t I) {
        Paths.erase(Paths.begin() + static_cast<std::ptrdiff_t>(I));
        Texts[I - 1] += '\x07';
        Texts[I - 1] += Texts[I];
        Texts.erase(Texts.begin() + static_cast<std::ptrdiff_t>(I));
    };
    for (size_t I = Paths.size() - 1; I >= 1; --I) {
        if (Paths[I].empty() || SamePath(Paths[I], Paths[I - 1])) {
            Join(I);
            continue;
        }
        bool ILonger = false;
        if (IsPathPrefix(Paths[I], Paths[I - 1], ILonger)) {
            // ILonger false means the earlier path is the longer, so it is cut to the later one's
            // length; the shorter path always wins.
            if (!ILonger) Paths[I - 1].resize(Paths[I].size());
            Join(I);
        }
    }
}

TExtractResult LiteralExtract(std::string_view PseudoCode, std::string& Formula) {
    // Cleared first, so every return, failures included, leaves no earlier formula.
    Formula.clear();
    const std::string Compacted = CompactHtml(PseudoCode);
    int BodyLength = 0;
    // FindPattern counts positions from 1, and 0 or less means no match; hence the - 1 for substr.
    const int BodyPos = FindPattern(Compacted, "<body[*]</body>", 1, BodyLength);
    if (BodyPos <= 0) return TExtractResult::NoBody;
    std::string T = Compacted.substr(static_cast<size_t>(BodyPos) - 1, static_cast<size_t>(BodyLength));
    std::vector<std::string> Texts;
    int Start = 1;
    for (;;) {
        int Length = 0;
        const int Pos = FindPatternFiltered(T, FieldMarkerPattern, Start, false, IsFieldMarker, Length);
        if (Pos <= 0) break;
        // The marker becomes its name between 0x08 and 0x07. For {>aa<} of length 6, the name
        // starts two characters in (Pos + 1 counted from zero) and runs Length - 4 = 2 characters,
        // giving a 4-character holder.
        std::string Holder = "\x08" + T.substr(static_cast<size_t>(Pos) + 1, static_cast<size_t>(Length) - 4) + "\x07";
        T.replace(static_cast<size_t>(Pos) - 1, static_cast<size_t>(Length), Holder);
        // The search resumes just past the holder, because the text has shrunk by 2 from where the
        // marker ended.
        Start = Pos + static_cast<int>(Holder.size());
        Texts.push_back(std::move(Holder));
    }
    THtmlTextList Tree;
    Tree.ParseAll(T);
    IntPlane Paths;
    for (const std::string& Text : Texts) {
        Integers Path;
        // A path that does not parse stays empty, and the merge then joins that segment with the
        // one before it.
        ParsePath(PathOfMarker(&Tree, Text), Path);
        Paths.push_back(std::move(Path));
    }
    LiteralMerge(Paths, Texts);
    // Each merged segment's text is taken again from the tree at its path, with placeholders
    // turned back into markers.
    for (size_t I = 0; I < Paths.size(); ++I) Texts[I] = PlaceholdersToMarkers(PathText(&Tree, Paths[I], 0));
    // A level of 0 or more is negated in every path long enough to have it; a negative level
    // leaves the paths as they are.
    const int Level = Tree.GeneralisePaths(Paths);
    if (Level >= 0)
        for (Integers& Path : Paths)
            if (static_cast<size_t>(Level) < Path.size()) Path[static_cast<size_t>(Level)] = -Path[static_cast<size_t>(Level)];
    for (size_t I = 0; I < Paths.size(); ++I) {
        // Segments whose text came back empty add nothing, and if no segment is left the result is
        // Failed.
        if (Texts[I].empty()) continue;
        Formula += PathToMarker(Paths[I]);
        Formula += Q_Trim(Texts[I]);
    }
    return Formula.empty() ? TExtractResult::Failed : TExtractResult::Formula;
}

} // namespace

// Each round builds a random body inside a table and asserts the same result and formula as
// LiteralExtract; the fixed seed repeats the rounds exactly. Every tenth round allows up to 200
// pieces instead of 30.
TEST(FormulaExtractTest, SameAsMarkerByMarkerExtractionOnRandomPseudoCodes) {
    // Markers in cells, side by side, in one text run, nested in each other, unclosed, with names
    // a filter rejects; tables, lists and stray tags around them.
    std::mt19937 Rng(1357);
    const std::vector<std::string> Bits = {"<td>", "</td>", "<tr>", "</tr>", "<li>", "</li>", "<p>", "</p>",
                                           "x", " ", "{>", "<}", "{>a-b<}", "<br>", "\r\n  ", "<b>", "</b>"};
    int Extracted = 0;
    for (int Round = 0; Round < 1500; ++Round) {
        std::string Body;
        int Marker = 0;
        for (int I = std::uniform_int_distribution<int>(0, Round % 10 == 0 ? 200 : 30)(Rng); I > 0; --I) {
            // About one piece in four is a numbered marker. Names wrap after 676 (N = 676 gives
            // "aa" again), so long bodies may repeat a name.
            if (std::uniform_int_distribution<int>(0, 3)(Rng) == 0) {
                const int N = Marker++;
                Body += "{>" + std::string{static_cast<char>('a' + N / 26 % 26), static_cast<char>('a' + N % 26)} + "<}";
            } else {
                Body += Bits[std::uniform_int_distribution<size_t>(0, Bits.size() - 1)(Rng)];
            }
        }
        const std::string Code = "<html>\r\n<body>\r\n<table>" + Body + "</table>\r\n</body>\r\n</html>";
        std::string Want, Got;
        const TExtractResult R = LiteralExtract(Code, Want);
        ASSERT_EQ(ExtractFormulaText(Code, Got), R) << Code;
        ASSERT_EQ(Got, Want) << Code;
        Extracted += R == TExtractResult::Formula;
    }
    // More than 500 formulas ensures the two ways do not agree only by both failing.
    EXPECT_GT(Extracted, 500);
}

// Paths of up to three parts taken from {1, 2} make equal paths and prefixes common. Each text is
// its own index, so the joined texts show which segments were joined and in what order.
TEST(FormulaExtractTest, MergeSegmentPathsSameAsJoinsOneAtATime) {
    std::mt19937 Rng(2468);
    for (int Round = 0; Round < 5000; ++Round) {
        IntPlane Paths;
        std::vector<std::string> Texts;
        for (int I = std::uniform_int_distribution<int>(0, 12)(Rng); I > 0; --I) {
            Integers P;
            for (int K = std::uniform_int_distribution<int>(0, 3)(Rng); K > 0; --K)
                P.push_back(std::uniform_int_distribution<int>(1, 2)(Rng));
            Paths.push_back(P);
            Texts.push_back(std::to_string(Texts.size()));
        }
        if (Round % 7 == 0 && !Texts.empty()) Texts.pop_back(); // lengths that differ: nothing is joined
        IntPlane WantPaths = Paths;
        std::vector<std::string> WantTexts = Texts;
        LiteralMerge(WantPaths, WantTexts);
        MergeSegmentPaths(Paths, Texts);
        ASSERT_EQ(Paths, WantPaths) << Round;
        ASSERT_EQ(Texts, WantTexts) << Round;
    }
}

TEST(FormulaExtractTest, HostileMarkerRuns) {
    // Runs that made the extraction grow with the square of the page: marker openings without
    // closings before one marker, thousands of markers side by side in one cell, and markers in
    // two elements in turn, at 16 and 64 KB, each compared with the marker-by-marker extraction.
    auto Unclosed = [](int N) {
        std::string Code = "<html><body><p>";
        for (int I = 0; I < N; ++I) Code += "{>";
        return Code + "aa<}</p></body></html>";
    };
    auto Name = [](int I) {
        return std::string{static_cast<char>('a' + I / 676), static_cast<char>('a' + I / 26 % 26),
                           static_cast<char>('a' + I % 26)};
    };
    auto OneCell = [&](int N) {
        std::string Code = "<html><body><table><tr><td>";
        for (int I = 0; I < N; ++I) Code += "{>" + Name(I) + "<}x";
        return Code + "</td></tr></table></body></html>";
    };
    auto InTurn = [&](int N) {
        std::string A = "<p>", B = "<i>";
        // Even-numbered names go into the <p> and odd ones into the <i>, so consecutive markers
        // lie in different elements.
        for (int I = 0; I < N; I += 2) {
            A += "{>" + Name(I) + "<}";
            B += "{>" + Name(I + 1) + "<}";
        }
        return "<html><body>" + A + "</p>" + B + "</i></body></html>";
    };
    for (const std::string& Code :
         {Unclosed(8000), OneCell(1600), InTurn(2600), Unclosed(32000), OneCell(6500), InTurn(10000)}) {
        std::string Want, Got;
        const TExtractResult R = LiteralExtract(Code, Want);
        EXPECT_EQ(ExtractFormulaText(Code, Got), R);
        // Compared with == rather than EXPECT_EQ, so a mismatch prints only the first 60
        // characters of the code and not two formulas many kilobytes long.
        EXPECT_TRUE(Got == Want) << Code.substr(0, 60);
    }
}
