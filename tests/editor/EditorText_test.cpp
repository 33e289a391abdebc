// The editor's text logic: byte/view positions, marker colour spans, field-marker names,
// condition rows to formula and back, number entries.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/TextClean.h"
#include "editor/EditorText.h"
#include "editor/PseudoCode.h"
#include "engine/Qk_Monitor.h"

namespace {

// Formulas name the Nth field by the single byte whose value is N, so a field number can fall on a
// formula sign such as "&" or ">"; the row checks below rely on that.
std::string Ch(int N) {
    return std::string(1, static_cast<char>(N));
}

// --- Positions ------------------------------------------------------------------------------

TEST(TextPositions, MapsBytesOfMixedTextToUtf16AndBack) {
    // "a" 1 byte, "苹" 3 bytes, "😀" 4 bytes (two UTF-16 units), "\n" 1 byte.
    const std::string T = "a苹😀\nb";
    // Worked: the bytes are 1+3+4+1+1 = 10 and the UTF-16 units 1+1+2+1+1 = 6, so the character
    // starts at bytes 0, 1, 4, 8, 9, 10 pair with view positions 0, 1, 2, 4, 5, 6.
    const TTextPositions M(T);
    EXPECT_EQ(M.ByteLength(), 10);
    EXPECT_EQ(M.ViewLength(), 6);
    const int Bytes[] = {0, 1, 4, 8, 9, 10};
    const int Views[] = {0, 1, 2, 4, 5, 6};
    for (int I = 0; I < 6; ++I) {
        EXPECT_EQ(M.ToView(Bytes[I]), Views[I]) << I;
        EXPECT_EQ(M.ToByte(Views[I]), Bytes[I]) << I;
    }
    // Inside a character: its start.
    EXPECT_EQ(M.ToView(2), 1);
    // View 3 falls between the emoji's two units and maps to byte 4, the emoji's first byte,
    // rather than past it.
    EXPECT_EQ(M.ToByte(3), 4); // the second unit of the surrogate pair
    // Beyond the ends.
    EXPECT_EQ(M.ToView(99), 6);
    EXPECT_EQ(M.ToByte(99), 10);
    // Negative offsets clamp to the start, as offsets past the end clamp to the lengths.
    EXPECT_EQ(M.ToView(-1), 0);
}

TEST(TextPositions, OneWalkGivesTheSameAsTheTable) {
    // The invalid byte and the field marker are there so the one-walk functions meet every kind of
    // input the table handles.
    const std::string T = std::string("a苹😀\nb\xff") + "{>aa<}果";
    const TTextPositions M(T);
    std::vector<int> Offsets;
    // Offsets run downward and reach past both ends, so ViewPositionsOf must accept unsorted and
    // out-of-range offsets and still answer in input order.
    for (int B = static_cast<int>(T.size()) + 2; B >= -1; --B) Offsets.push_back(B);
    const std::vector<int> P = ViewPositionsOf(T, Offsets);
    for (size_t I = 0; I < Offsets.size(); ++I) EXPECT_EQ(P[I], M.ToView(Offsets[I])) << Offsets[I];
    for (int V = -1; V <= M.ViewLength() + 1; ++V) EXPECT_EQ(ByteOffsetOfView(T, V), M.ToByte(V)) << V;
}

TEST(TextPositions, InvalidBytesCountOneUnitEach) {
    // Each of the two invalid bytes counts as one view unit, so "y" at byte 3 stays at view 3 and
    // the length is 4.
    const std::string T = std::string("x\xff\xfe") + "y";
    const TTextPositions M(T);
    EXPECT_EQ(M.ViewLength(), 4);
    EXPECT_EQ(M.ToView(3), 3);
}

// --- Colour spans ---------------------------------------------------------------------------

TEST(MarkerColours, FieldMarkerWrappersRedNameBlue) {
    // Spans are byte start, byte length and colour: "<td>" is 4 bytes, so "{>" sits at 4, the name
    // "aa" at 6 and "<}" at 8.
    const auto S = MarkerColourSpans("<td>{>aa<}</td>", true);
    ASSERT_EQ(S.size(), 3u);
    EXPECT_EQ(S[0], (TColourSpan{4, 2, TMarkColour::Wrapper}));
    EXPECT_EQ(S[1], (TColourSpan{6, 2, TMarkColour::FieldName}));
    EXPECT_EQ(S[2], (TColourSpan{8, 2, TMarkColour::Wrapper}));
}

TEST(MarkerColours, FieldNameWithBlankIsNotColoured) {
    // A name holding a blank does not make a field marker, so no span is produced at all, not even
    // for the wrappers.
    EXPECT_TRUE(MarkerColourSpans("x{>a b<}y", true).empty());
}

TEST(MarkerColours, EachKindInPaintOrderWithExtrasLast) {
    // The text holds, in order, an index marker, a field marker, a wildcard, a link and an extra
    // note holding a second field marker.
    const std::string T = "[>1.2<]{>aa<}[*](>aa@t<)|>n{>ab<}<|";
    const auto S = MarkerColourSpans(T, true);
    std::vector<TMarkColour> Kinds;
    for (const auto& X : S) Kinds.push_back(X.Colour);
    using C = TMarkColour;
    // Field markers first (aa, then ab inside the extra note), index, link, wildcard, extra.
    const std::vector<TMarkColour> Want = {C::Wrapper, C::FieldName, C::Wrapper, C::Wrapper, C::FieldName, C::Wrapper,
                                           C::Wrapper, C::IndexPath, C::Wrapper, C::Wrapper, C::LinkName, C::Wrapper,
                                           C::Wildcard, C::Extra};
    // Spans come grouped by kind rather than by position: 6 field spans for the two markers, then
    // 3 index, 3 link, 1 wildcard and 1 extra, 14 in all.
    EXPECT_EQ(Kinds, Want);
    // The index path "1.2" follows the two-byte "[>" wrapper, hence start 2, length 3.
    EXPECT_EQ(S[7], (TColourSpan{2, 3, C::IndexPath}));
    // The extra span covers everything from "|>" to the end of the text, the field marker inside
    // it included.
    EXPECT_EQ(S.back(), (TColourSpan{static_cast<int>(T.find("|>")), static_cast<int>(T.size() - T.find("|>")), C::Extra}));
}

TEST(MarkerColours, PseudoCodeColoursFieldMarkersOnly) {
    // With false, as for pseudo-code, the wildcard and the extra note get no span; only the field
    // marker's three spans remain.
    const auto S = MarkerColourSpans("<td>\n  [*]{>aa<}|>x<|\n</td>", false);
    ASSERT_EQ(S.size(), 3u);
    for (const auto& X : S) EXPECT_TRUE(X.Colour == TMarkColour::Wrapper || X.Colour == TMarkColour::FieldName);
}

TEST(MarkerColours, HasFieldMarkersLooksInTheBodyOnly) {
    // Markers count only inside a body element: text with no body, markers only in the head, or a
    // name with a blank all give false.
    EXPECT_TRUE(HasFieldMarkers("<html><body><td>{>aa<}</td></body></html>"));
    EXPECT_FALSE(HasFieldMarkers("<html><head>{>aa<}</head><body><td>x</td></body></html>"));
    EXPECT_FALSE(HasFieldMarkers("<td>{>aa<}</td>"));
    EXPECT_FALSE(HasFieldMarkers("<body>{>a b<}</body>"));
}

// --- Field names ----------------------------------------------------------------------------

TEST(FieldNames, SequenceStepsFromTheLastLetterAndWraps) {
    // The name sequence is shared state, so each test resets it first; right after a reset there
    // is no current name.
    ResetFieldNames();
    EXPECT_EQ(CurrentFieldName(), "");
    EXPECT_EQ(NextFieldName(), "aa");
    EXPECT_EQ(NextFieldName(), "ab");
    EXPECT_EQ(CurrentFieldName(), "ab");
    // The last letter steps first and carries into the first, and "zz" wraps to "aa".
    EXPECT_EQ(FollowingFieldName("az"), "ba");
    EXPECT_EQ(FollowingFieldName("zy"), "zz");
    EXPECT_EQ(FollowingFieldName("zz"), "aa");
    ResetFieldNames();
    EXPECT_EQ(NextFieldName(), "aa");
    // 676 names, then "aa" again.
    for (int I = 1; I < 676; ++I) NextFieldName();
    EXPECT_EQ(CurrentFieldName(), "zz");
    EXPECT_EQ(NextFieldName(), "aa");
}

TEST(FieldNames, NamesAlreadyInTheTextArePassedOver) {
    ResetFieldNames();
    // FieldNameIn treats names in field markers as taken but not the link name "ac", so "ac" comes
    // first; the next call skips the taken "ad" and gives "ae".
    const std::string Text = "{>aa<}x{>ab<}(>ac@t<){>ad<}";
    EXPECT_EQ(NextFieldName(FieldNameIn(Text)), "ac");
    EXPECT_EQ(NextFieldName(FieldNameIn(Text)), "ae");
}

TEST(FieldNames, EveryNameTakenGivesEmptyAndKeepsTheLast) {
    ResetFieldNames();
    NextFieldName();
    // When the predicate rejects every name, the empty string comes back and the current name is
    // left where it was.
    EXPECT_EQ(NextFieldName([](std::string_view) { return true; }), "");
    EXPECT_EQ(CurrentFieldName(), "aa");
}

// --- Condition rows -------------------------------------------------------------------------

TEST(ConditionRows, BuildConditionCases) {
    // Connector -1/0/1 gives none/"&"/"|"; Op 0–4 gives none, "+", "-", "*", "/"; Cmp 0–5 gives
    // "=", "<", ">", "!", "^", "#"; A and B are field numbers with 0 meaning none.
    struct Case {
        int Conn, A, Op, B, Cmp;
        std::string Value, Want;
    };
    const Case Cases[] = {
        {0, 1, 0, 0, 0, "5", "&" + Ch(1) + "=5"},
        {-1, 2, 1, 3, 2, "10", Ch(2) + "+" + Ch(3) + ">10"},
        {1, 0, 2, 3, 1, "7", "|" + Ch(3) + "<7"},     // 减 with the second field only
        {0, 0, 0, 4, 3, "x", "&" + Ch(4) + "!x"},     // no operator, second field only
        {1, 0, 0, 0, 0, "5", ""},                     // no field: nothing, connector included
        {0, 0, 3, 0, 0, "5", ""},                     // operator without fields
        {0, 5, 0, 0, 4, "", "&" + Ch(5) + "^"},       // empty value ends with the comparison
        {0, 1, 3, 2, 5, "a", "&" + Ch(1) + "*" + Ch(2) + "#a"},
        {0, 1, 4, 2, 0, "1", "&" + Ch(1) + "/" + Ch(2) + "=1"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(BuildCondition(C.Conn, C.A, C.Op, C.B, C.Cmp, C.Value), C.Want) << C.Want;
}

TEST(ConditionRows, WholeFormulaDropsALeadingConnector) {
    // Fields are Connector, FieldA, Op, FieldB, Compare, Value; the empty first row adds no term,
    // so the second row's "|" would lead and is dropped.
    std::vector<TConditionChoice> Rows(2);
    Rows[0] = {0, 0, 0, 0, 0, ""};  // empty fixed row
    Rows[1] = {1, 2, 0, 0, 2, "3"}; // 或者
    EXPECT_EQ(BuildValidationFormula(Rows), Ch(2) + ">3");
    // Values are compacted.
    Rows[0] = {0, 1, 0, 0, 0, "  a   b "};
    // Values pass through CompactHtml before they are stored in the formula.
    EXPECT_EQ(BuildValidationFormula(Rows), Ch(1) + "=" + CompactHtml("  a   b ") + "|" + Ch(2) + ">3");
}

// Every operator and comparison, both connectors, one-field terms, values with symbols that read
// back: formula -> rows -> formula is exact.
TEST(ConditionRows, FormulaRowsFormulaRoundTripIsExact) {
    const std::vector<std::string> Formulas = {
        Ch(1) + "=5",
        Ch(2) + "+" + Ch(3) + ">10",
        Ch(1) + "-" + Ch(2) + "<0&" + Ch(3) + "!x|" + Ch(4) + "^abc#" + "",
        Ch(1) + "*" + Ch(2) + "=4|" + Ch(2) + "/" + Ch(1) + "=1&" + Ch(3) + "#no",
        Ch(5) + "^",
        Ch(1) + "=a=b",          // a later "=" in the value
        Ch(1) + "^?id=",         // "=" after "^" reads back ("=" ranks before "^"? no: first "=" is in value)
        Ch(1) + "=" + "苹果",
    };
    for (const std::string& F : Formulas) {
        std::vector<TConditionChoice> Rows;
        TFormulaTerms Terms;
        // Formulas ParseValidationFormula rejects are skipped, so the round trip is only checked
        // on what the reader accepts.
        if (!ParseValidationFormula(F, Terms)) continue; // only formulas the reader accepts
        ASSERT_TRUE(ConditionRowsFromFormula(F, Rows)) << F;
        EXPECT_EQ(BuildValidationFormula(Rows), F) << F;
        EXPECT_EQ(FirstUnreadableRow(Rows), -1) << F;
    }
}

TEST(ConditionRows, ConnectorsComeBackFromAndJoined) {
    // A row's connector is read from the sign before its term; the first row, having none, gets 0.
    const std::string F = Ch(1) + "=1|" + Ch(2) + "=2&" + Ch(3) + "=3";
    std::vector<TConditionChoice> Rows;
    ASSERT_TRUE(ConditionRowsFromFormula(F, Rows));
    ASSERT_EQ(Rows.size(), 3u);
    EXPECT_EQ(Rows[0].Connector, 0);
    EXPECT_EQ(Rows[1].Connector, 1);
    EXPECT_EQ(Rows[2].Connector, 0);
    EXPECT_EQ(Rows[2].FieldA, 3);
    EXPECT_EQ(Rows[2].Value, "3");
}

TEST(ConditionRows, OneFieldTermComesBackInTheFirstList) {
    // Chosen in the second list with no operator: stored as the field alone.
    std::vector<TConditionChoice> Rows{{0, 0, 0, 4, 0, "1"}};
    std::vector<TConditionChoice> Back;
    ASSERT_TRUE(ConditionRowsFromFormula(BuildValidationFormula(Rows), Back));
    ASSERT_EQ(Back.size(), 1u);
    EXPECT_EQ(Back[0].FieldA, 4);
    EXPECT_EQ(Back[0].FieldB, 0);
    EXPECT_EQ(Back[0].Op, 0);
}

TEST(ConditionRows, UnreadableFormulaGivesNoRows) {
    std::vector<TConditionChoice> Rows;
    // A failed read returns false and leaves Rows empty.
    EXPECT_FALSE(ConditionRowsFromFormula("", Rows));
    EXPECT_FALSE(ConditionRowsFromFormula("garbage", Rows));
    EXPECT_TRUE(Rows.empty());
}

TEST(ConditionRows, RowsThatWouldNotReadBackAreNamed) {
    struct Case {
        std::vector<TConditionChoice> Rows;
        int Want;
    };
    // The answer is the index of the first row whose term would not parse back to the same
    // choices, or -1: a value holding an earlier-ranked sign or a connector, or a field whose byte
    // is a sign.
    const Case Cases[] = {
        {{{0, 1, 0, 0, 4, "?id="}}, 0},                         // 包含 "?id=": "=" is found before "^"
        {{{0, 1, 0, 0, 4, "<b>"}}, 0},                          // 包含 "<b>"
        {{{0, 1, 0, 0, 0, "a&b"}}, 0},                          // "&" splits the term
        {{{0, 1, 0, 0, 0, "5"}, {1, 2, 0, 0, 0, "x|y"}}, 1},    // the second row is named
        {{{0, 0, 0, 0, 0, ""}, {0, 2, 0, 0, 0, "1>2"}}, 1},     // ">" ranks before "="
        {{{0, 38, 0, 0, 0, "5"}}, 0},                           // field 38 is the byte "&"
        {{{0, 62, 0, 0, 0, "5"}}, 0},                           // field 62 is ">"
        {{{0, 1, 0, 0, 0, "5"}, {1, 0, 0, 0, 0, "&&"}}, -1},     // a row with no field adds nothing
        {{{0, 1, 0, 0, 0, "5"}, {0, 2, 1, 3, 2, "10"}}, -1},
        {{{0, 1, 0, 0, 4, "abc"}}, -1},
    };
    for (const Case& C : Cases) EXPECT_EQ(FirstUnreadableRow(C.Rows), C.Want) << C.Rows.back().Value;
}

// Random rows: whenever the rows read back, the formula read back builds the same formula.
TEST(ConditionRows, RandomRowsThatPassTheCheckRoundTrip) {
    // The fixed seed keeps the 3000 rounds the same on every run; the alphabet holds every formula
    // sign, so many rows fail the check on purpose.
    std::mt19937 R(7);
    const std::string Alphabet = "ab1=<>!^#&| ?";
    for (int Round = 0; Round < 3000; ++Round) {
        std::vector<TConditionChoice> Rows(1 + R() % 4);
        for (size_t I = 0; I < Rows.size(); ++I) {
            TConditionChoice& C = Rows[I];
            C.Connector = I == 0 ? 0 : static_cast<int>(R() % 2);
            C.FieldA = static_cast<int>(R() % 4);
            C.Op = static_cast<int>(R() % 5);
            C.FieldB = static_cast<int>(R() % 4);
            C.Compare = static_cast<int>(R() % 6);
            const int Len = static_cast<int>(R() % 4);
            for (int K = 0; K < Len; ++K) C.Value += Alphabet[R() % Alphabet.size()];
        }
        const std::string F = BuildValidationFormula(Rows);
        std::vector<TConditionChoice> Back;
        // Rows read back may differ from those built (a lone second field returns in the first
        // list), so only the rebuilt formula is compared.
        if (FirstUnreadableRow(Rows) == -1 && !F.empty()) {
            ASSERT_TRUE(ConditionRowsFromFormula(F, Back)) << F;
            EXPECT_EQ(BuildValidationFormula(Back), F);
        }
    }
}

// --- Number entries -------------------------------------------------------------------------

TEST(NumberEntries, SecondsRoundFirstHalfToEven) {
    struct Case {
        std::string Entry;
        TEntryResult Result;
        uint32_t Ms;
    };
    // With true the entry is rounded to a whole number, half to even, then scaled: 1.5 and 2.5
    // both give 2 s; a minus sign is dropped; 4294967 s is 4294967000 ms, within 32 bits, while
    // 4294968 s is not.
    const Case Cases[] = {
        {"1.5", TEntryResult::Ok, 2000},   {"2.5", TEntryResult::Ok, 2000},   {"3.5", TEntryResult::Ok, 4000},
        {"-30", TEntryResult::Ok, 30000},  {"1e2", TEntryResult::Ok, 100000}, {"0", TEntryResult::Ok, 0},
        {"4294967", TEntryResult::Ok, 4294967000u},
        {"4294968", TEntryResult::TooLarge, 0}, {"1e30", TEntryResult::TooLarge, 0},
        {"abc", TEntryResult::NotANumber, 0}, {"", TEntryResult::NotANumber, 0}, {"1,5", TEntryResult::NotANumber, 0},
    };
    for (const Case& C : Cases) {
        uint32_t Ms = 0;
        EXPECT_EQ(EntryToMs(C.Entry, 1000.0L, true, Ms), C.Result) << C.Entry;
        if (C.Result == TEntryResult::Ok) {
            EXPECT_EQ(Ms, C.Ms) << C.Entry;
        }
    }
}

// With false the entry is scaled first: 0.5 h is 1800000 ms; 1193 h is 4294800000 ms and fits,
// 1194 h is 4298400000 ms and is too large.
TEST(NumberEntries, HoursScaleThenRound) {
    uint32_t Ms = 0;
    ASSERT_EQ(EntryToMs("0.5", 3600000.0L, false, Ms), TEntryResult::Ok);
    EXPECT_EQ(Ms, 1800000u);
    // HoursText writes whole hours without a fraction.
    EXPECT_EQ(HoursText(Ms), "0.5");
    EXPECT_EQ(HoursText(0), "0");
    EXPECT_EQ(HoursText(3600000), "1");
    ASSERT_EQ(EntryToMs("1193", 3600000.0L, false, Ms), TEntryResult::Ok);
    EXPECT_EQ(EntryToMs("1194", 3600000.0L, false, Ms), TEntryResult::TooLarge);
}

TEST(LineBreaks, StoredCrLfAndViewLf) {
    // Both CRLF and a lone CR become LF for the view, and storing turns each LF into CRLF without
    // doubling an existing CRLF.
    EXPECT_EQ(ToViewText("a\r\nb\rc\nd"), "a\nb\nc\nd");
    EXPECT_EQ(ToStoredBreaks("a\nb\r\nc"), "a\r\nb\r\nc");
}

} // namespace
