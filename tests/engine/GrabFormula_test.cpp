/*
 * Tests the grab-formula normaliser, the link and extra extractors, GetFieldNames and
 * GrabFormulaMessage. The Literal namespace restates the normaliser's steps one at a time, and it
 * serves as the reference for the one-pass functions under test. A table of typed formulas fixes
 * the repaired main part and the numbered messages, in order. The same table also serves as a
 * silent run and as a set of fixed points. Random formulas built from marker pieces are then
 * compared against the literal steps. Very large hostile formulas check results and message order
 * at sizes the literal steps could not handle quickly.
 */
#include "engine/GrabFormula.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/Patterns.h"
#include "core/Qk_VarConst.h"
#include "core/TextClean.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The normaliser and the two splitters as their steps read, taken literally (each marker search
// retries a rejected candidate one byte later, each cut starts over at the first byte, pieces are
// erased and inserted in place), kept as the reference of the one-pass forms.

namespace Literal {

// End is never stored in a piece; step 7 uses it only to mean that nothing stands to the right.
enum class TPieceKind { Text, Index, Wild, Field, End };

struct TPiece {
    TPieceKind Kind;
    std::string Text;
};

// Repeatedly cuts the first accepted marker out of Rest, starting over at the first byte each
// time, so a marker that forms where two stretches meet after a cut is found as well. Each cut
// marker is handed to Collect.
template <class TCollect>
void CutMarkers(std::string_view Formula, std::string_view Pattern, TPatternFilter Filter, std::string& Rest,
                TCollect Collect) {
    // Rest starts as a full copy of the formula. FindPatternFiltered positions are 1-based, and a
    // result of 0 or less means no accepted marker remains.
    Rest.assign(Formula);
    for (;;) {
        int Length = 0;
        int Pos = FindPatternFiltered(Rest, Pattern, 1, false, Filter, Length);
        if (Pos <= 0) break;
        // Pos - 1 turns the 1-based position into an index. The view into Rest is handed to
        // Collect before the erase invalidates it.
        Collect(std::string_view(Rest).substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(Length)));
        // After each erase the search starts again at byte 1, so each pass costs a full scan; this
        // is the slow form the one-pass extractors must match.
        Rest.erase(static_cast<size_t>(Pos - 1), static_cast<size_t>(Length));
    }
}

// Cut link markers are joined with nothing between them, in the order they were cut.
void LiteralExtractLinks(std::string_view Formula, std::string& LinkPart, std::string& Rest) {
    std::string Links;
    CutMarkers(Formula, LinkMarkerPattern, IsLinkMarker, Rest,
               [&](std::string_view Marker) { Links.append(Marker); });
    LinkPart = std::move(Links);
}

void LiteralExtractExtras(std::string_view Formula, std::string& ExtraPart, std::string& Rest) {
    const std::string_view Opening = WrapperOpening(ExtraMarker);
    const std::string_view Closing = WrapperClosing(ExtraMarker);
    std::string Notes;
    CutMarkers(Formula, ExtraMarkerPattern, IsExtraMarker, Rest, [&](std::string_view Marker) {
        // Only the note inside the wrapper is kept, and each note is followed by ';'. For example,
        // "|>one<||>two<|" collects "one;two;".
        Notes.append(Marker.substr(Opening.size(), Marker.size() - Opening.size() - Closing.size()));
        Notes.push_back(';');
    });
    // When no extra marker was cut, ExtraPart is cleared rather than left holding an earlier
    // value.
    if (Notes.empty()) {
        ExtraPart.clear();
        return;
    }
    // Drops the trailing ';' before the notes are wrapped again in one extra marker.
    Notes.pop_back();
    ExtraPart = WrapText(ExtraMarker, Notes);
}

// Outputs are written in steps 1, 2 and 10; every repair reports its message number through
// Report.
void LiteralNormalise(std::string_view Formula, bool ShowMessages, std::string& MainPart, std::string& LinkPart,
                      std::string& ExtraPart, const TMessageSink& ShowMessage) {
    // A message is shown only when the flag is set and a sink was given; the number selects the
    // text from GrabFormulaMessage.
    auto Report = [&](int Number) {
        if (ShowMessages && ShowMessage) ShowMessage(std::string(GrabFormulaMessage(Number)));
    };

    // 1. Compact; nothing left means nothing to say.
    const std::string Compacted = CompactHtml(Formula);
    // An empty compacted formula clears all three outputs and returns without any message.
    if (Compacted.empty()) {
        MainPart.clear();
        LinkPart.clear();
        ExtraPart.clear();
        return;
    }

    // 2. Link part, then extra part.
    std::string Links, Extra, WithoutLinks, Text;
    // Links are cut first, and extras are cut from what the links leave, so an extra marker never
    // hides inside a link.
    LiteralExtractLinks(Compacted, Links, WithoutLinks);
    LiteralExtractExtras(WithoutLinks, Extra, Text);
    LinkPart = std::move(Links);
    ExtraPart = std::move(Extra);

    // 3. Index markers cut the text into pieces.
    std::vector<TPiece> Pieces;
    bool HasIndex = false;
    {
        // Start is the 1-based position just after the last index marker found. The text between
        // two markers becomes a piece only when it is non-empty.
        int Start = 1;
        for (;;) {
            int Length = 0;
            int Pos = FindPatternFiltered(Text, IndexMarkerPattern, Start, false, IsIndexMarker, Length);
            if (Pos <= 0) break;
            HasIndex = true;
            if (Pos > Start)
                Pieces.push_back({TPieceKind::Text, Text.substr(static_cast<size_t>(Start - 1),
                                                                static_cast<size_t>(Pos - Start))});
            Pieces.push_back(
                {TPieceKind::Index, Text.substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(Length))});
            Start = Pos + Length;
        }
        // Whatever follows the last index marker, or the whole text when there is no marker,
        // becomes the final text piece.
        if (Start <= static_cast<int>(Text.size()))
            Pieces.push_back({TPieceKind::Text, Text.substr(static_cast<size_t>(Start - 1))});
    }

    // 4. Fields, from the last piece to the first.
    bool FoundField = false;
    for (int I = static_cast<int>(Pieces.size()) - 1; I >= 0; --I) {
        if (Pieces[static_cast<size_t>(I)].Kind != TPieceKind::Text) continue;
        // A text piece at index 0 while an index marker exists is text before the first index. It
        // is dropped with message 1, as in "pre[>1.2<]a{>x<}b".
        if (I == 0 && HasIndex) {
            Pieces.erase(Pieces.begin());
            Report(1);
            continue;
        }
        // The piece is copied because Pieces is changed below.
        const std::string Piece = Pieces[static_cast<size_t>(I)].Text;
        std::vector<TPiece> Parts;
        int Start = 1;
        for (;;) {
            int Length = 0;
            int Pos = FindPatternFiltered(Piece, FieldMarkerPattern, Start, false, IsFieldMarker, Length);
            if (Pos <= 0) break;
            if (Pos > Start)
                Parts.push_back({TPieceKind::Text, Piece.substr(static_cast<size_t>(Start - 1),
                                                                static_cast<size_t>(Pos - Start))});
            Parts.push_back(
                {TPieceKind::Field, Piece.substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(Length))});
            Start = Pos + Length;
        }
        // A text piece with no field is dropped: message 2 after an index, otherwise message 3.
        // For example, "abc" gives 3 here and then 4 in step 5.
        Pieces.erase(Pieces.begin() + I);
        if (Parts.empty()) {
            Report(HasIndex ? 2 : 3);
            continue;
        }
        FoundField = true;
        if (Start <= static_cast<int>(Piece.size()))
            Parts.push_back({TPieceKind::Text, Piece.substr(static_cast<size_t>(Start - 1))});
        // The text and field parts replace the original piece at the same place.
        Pieces.insert(Pieces.begin() + I, Parts.begin(), Parts.end());
    }

    // 5. No field at all: nothing is usable.
    if (!FoundField) {
        Pieces.clear();
        Report(4);
    }

    // 6. Wildcards become pieces of their own.
    for (int I = static_cast<int>(Pieces.size()) - 1; I >= 0; --I) {
        if (Pieces[static_cast<size_t>(I)].Kind != TPieceKind::Text) continue;
        const std::string Piece = Pieces[static_cast<size_t>(I)].Text;
        if (Piece.find(Wildcard) == std::string::npos) continue;
        std::vector<TPiece> Parts;
        size_t Start = 0;
        for (;;) {
            size_t Pos = Piece.find(Wildcard, Start);
            if (Pos == std::string::npos) break;
            if (Pos > Start) Parts.push_back({TPieceKind::Text, Piece.substr(Start, Pos - Start)});
            Parts.push_back({TPieceKind::Wild, std::string(Wildcard)});
            Start = Pos + Wildcard.size();
        }
        if (Start < Piece.size()) Parts.push_back({TPieceKind::Text, Piece.substr(Start)});
        Pieces.erase(Pieces.begin() + I);
        Pieces.insert(Pieces.begin() + I, Parts.begin(), Parts.end());
    }

    // 7. Neighbours, from the end towards the start. Deleted pieces leave the vector at once, so
    // the nearest surviving right neighbour is always the next element.
    TPieceKind Right = TPieceKind::End;
    for (int I = static_cast<int>(Pieces.size()) - 1; I >= 0; --I) {
        const TPieceKind Current = Pieces[static_cast<size_t>(I)].Kind;
        // Deleting the current piece leaves Right unchanged, because the same piece is still the
        // right neighbour of the next one visited.
        auto DeleteCurrent = [&](int Number) {
            Pieces.erase(Pieces.begin() + I);
            Report(Number);
        };
        // Removes the wildcard at I + 1; the current piece then becomes the right neighbour for
        // the next step.
        auto DeleteRightWildcard = [&](int Number) {
            Pieces.erase(Pieces.begin() + I + 1);
            Report(Number);
            Right = Current;
        };
        switch (Current) {
        case TPieceKind::Text:
            Right = Current;
            break;
        case TPieceKind::Index:
            // An index marker is dropped at the end (5) or before another index (8, so
            // "[>1.2<][>3<]{>x<}" keeps "[>3<]"). A wildcard after it goes with 9, and an index
            // before text or a field is kept.
            if (Right == TPieceKind::End)
                DeleteCurrent(5);
            else if (Right == TPieceKind::Index)
                DeleteCurrent(8);
            else if (Right == TPieceKind::Wild)
                DeleteRightWildcard(9);
            else
                Right = Current;
            break;
        case TPieceKind::Wild:
            // A wildcard survives only before text. At the end it gives 6, before an index 9,
            // before a wildcard 10 and before a field 11.
            if (Right == TPieceKind::End)
                DeleteCurrent(6);
            else if (Right == TPieceKind::Index)
                DeleteCurrent(9);
            else if (Right == TPieceKind::Wild)
                DeleteCurrent(10);
            else if (Right == TPieceKind::Field)
                DeleteCurrent(11);
            else
                Right = Current;
            break;
        case TPieceKind::Field:
            // A field at the end is kept only when an index exists, otherwise it is dropped with
            // 7. A wildcard after a field is removed with 11, and of two adjacent fields the left
            // one goes with 12.
            if (Right == TPieceKind::End) {
                if (HasIndex)
                    Right = Current;
                else
                    DeleteCurrent(7);
            } else if (Right == TPieceKind::Wild) {
                DeleteRightWildcard(11);
            } else if (Right == TPieceKind::Field) {
                DeleteCurrent(12);
            } else {
                Right = Current;
            }
            break;
        // Never reached, because no stored piece has the End kind.
        case TPieceKind::End:
            break;
        }
    }

    // 8. The main part never begins with a wildcard or a field.
    if (!Pieces.empty() &&
        (Pieces.front().Kind == TPieceKind::Wild || Pieces.front().Kind == TPieceKind::Field)) {
        Pieces.erase(Pieces.begin());
        Report(13);
    }

    // 9. Fields were there but the repairs took them all.
    if (FoundField) {
        // Runs only when step 5 did not already empty the list, so message 4 is never given twice.
        bool FieldLeft = false;
        for (const TPiece& Piece : Pieces)
            if (Piece.Kind == TPieceKind::Field) FieldLeft = true;
        if (!FieldLeft) {
            Pieces.clear();
            Report(4);
        }
    }

    // 10. Join.
    std::string Result;
    for (const TPiece& Piece : Pieces) Result += Piece.Text;
    MainPart = std::move(Result);
}

} // namespace Literal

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

// Holds the three outputs and the messages the sink received, in order.
struct TNormalised {
    std::string Main, Link, Extra;
    std::vector<std::string> Shown;
};

TNormalised Normalise(const std::string& Formula, bool ShowMessages) {
    TNormalised R;
    // Outputs are preset to "stale", so a part the function fails to assign shows up in the
    // comparisons.
    R.Main = R.Link = R.Extra = "stale";
    NormaliseGrabFormula(Formula, ShowMessages, R.Main, R.Link, R.Extra,
                         [&](const std::string& Text) { R.Shown.push_back(Text); });
    return R;
}

// Turns message numbers into the texts the user sees, for comparison with what the sink received.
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

// Each row holds the typed formula, the expected main part and the message numbers in order. For
// example, "[>1<]a{>x<}b[>2<][>3<]" splits into index, text a, field x, text b, index, index.
// Walking from the end, each trailing index is dropped with 5, which gives {5, 5}.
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

// No formula in the table has link or extra markers, so both parts must come back empty.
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

// With the flag off the repairs are the same, but the sink must receive nothing.
TEST(NormaliseGrabFormula, SilentRunRepairsTheSameWithoutMessages) {
    for (const TCase& C : kCases) {
        SCOPED_TRACE(C.Typed);
        TNormalised R = Normalise(C.Typed, false);
        EXPECT_EQ(R.Main, C.Main);
        EXPECT_TRUE(R.Shown.empty());
    }
}

// The call omits the sink argument, so a set flag must not fail and the repair still happens.
TEST(NormaliseGrabFormula, FlagSetWithoutSinkShowsNothingAndStillRepairs) {
    std::string Main, Link, Extra;
    NormaliseGrabFormula("a{>x<}[*]b", true, Main, Link, Extra);
    EXPECT_EQ(Main, "a{>x<}b");
}

// Normalising an already normalised main part must return it unchanged, with no message.
TEST(NormaliseGrabFormula, NormalisedMainPartsAreFixedPoints) {
    for (const TCase& C : kCases) {
        if (std::string(C.Main).empty()) continue;
        SCOPED_TRACE(C.Main);
        TNormalised R = Normalise(C.Main, true);
        EXPECT_EQ(R.Main, C.Main);
        EXPECT_TRUE(R.Shown.empty());
    }
}

// The compacted blank shows in "|><|": blanks go before the extra marker is sought, so the empty
// wrapper stays in the main part.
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

// No field leaves the main part empty (3, then 4), yet the link and extra parts cut in step 2 are
// still returned.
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

// Formulas that compact to nothing take the early return: empty parts and no messages.
TEST(NormaliseGrabFormula, NothingLeftAfterCompactingSaysNothing) {
    for (const char* Typed : {"", "\r\n", "\t\x01\x7f"}) {
        TNormalised R = Normalise(Typed, true);
        EXPECT_EQ(R.Main, "");
        EXPECT_EQ(R.Link, "");
        EXPECT_EQ(R.Extra, "");
        EXPECT_TRUE(R.Shown.empty());
    }
}

// Only numbers 1 to 13 have texts; 0 and 14 give an empty string.
TEST(GrabFormulaMessage, NumbersOutsideTheTableGiveNothing) {
    EXPECT_EQ(GrabFormulaMessage(0), "");
    EXPECT_EQ(GrabFormulaMessage(14), "");
    for (int N = 1; N <= 13; ++N) EXPECT_EQ(GrabFormulaMessage(N), kText[N]);
}

// "(>@V<)", with nothing before "@", is rejected and stays in Rest; "(>b@c@U<)", with two "@", is
// accepted.
TEST(ExtractLinkMarkers, CollectsInOrderAndLeavesTheRest) {
    std::string Link = "stale", Rest = "stale";
    ExtractLinkMarkers("x(>a@T<)y(>b@c@U<)z(>@V<)", Link, Rest);
    EXPECT_EQ(Link, "(>a@T<)(>b@c@U<)");
    EXPECT_EQ(Rest, "xyz(>@V<)");

    ExtractLinkMarkers("plain", Link, Rest);
    EXPECT_EQ(Link, "");
    EXPECT_EQ(Rest, "plain");
}

// Notes are kept as typed, blanks and duplicates included. A marker of blanks only is rejected, so
// Extra stays empty and the marker remains in Rest.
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
    // The list is emptied first ("old" is gone). Names are taken as written, the blank in "my
    // name" included.
    GetFieldNames("{>my name<}a{>b<}c", &Names);
    ASSERT_EQ(Names.Count(), 2);
    EXPECT_EQ(Names[0], "my name");
    EXPECT_EQ(Names[1], "b");

    // Index markers are not listed, and the unclosed "{>z" yields no name.
    GetFieldNames("[>1<]{>x<}[>2<]a{>y<}b{>z", &Names);
    ASSERT_EQ(Names.Count(), 2);
    EXPECT_EQ(Names[0], "x");
    EXPECT_EQ(Names[1], "y");

    GetFieldNames("no fields", &Names);
    EXPECT_EQ(Names.Count(), 0);

    GetFieldNames("{>x<}", nullptr); // does nothing
}

// ---------------------------------------------------------------------------------------------
// The one-pass forms against the literal steps.

std::string Repeat(std::string_view S, size_t N) {
    std::string R;
    R.reserve(S.size() * N);
    for (size_t I = 0; I < N; ++I) R += S;
    return R;
}

// Random formulas made of marker pieces, half-markers and the bytes the filters look at.
std::string RandomFormula(std::mt19937& Rng, size_t Pieces) {
    // Mixes whole markers, half markers, single bytes that the filters test and one three-byte
    // UTF-8 character.
    static const char* const Parts[] = {
        "{>", "<}", "[>", "<]", "(>", "<)", "|>", "<|", "[*]", "{>x<}", "{>y1<}", "[>1<]", "[>2.-1<]",
        "[>1.<]", "(>a@T<)", "(>@T<)", "|>n<|", "|> <|", "a", "b", "@", ".", "1", " ", "-", "{", "<", ">",
        "}", "(", ")", "|", "[", "]", "*", "\xE4\xB8\xAD"};
    std::string F;
    // N runs from 0 to Pieces, so empty formulas occur as well.
    const size_t N = Rng() % (Pieces + 1);
    for (size_t I = 0; I < N; ++I) F += Parts[Rng() % (sizeof Parts / sizeof Parts[0])];
    return F;
}

TEST(NormaliseGrabFormula, SameAsTheLiteralStepsOnRandomFormulas) {
    std::mt19937 Rng(2101);
    // 20000 rounds of up to 14 pieces; a difference stops the test and prints the formula.
    for (int Round = 0; Round < 20000; ++Round) {
        const std::string F = RandomFormula(Rng, 14);
        TNormalised Got = Normalise(F, true);
        TNormalised Want;
        Literal::LiteralNormalise(F, true, Want.Main, Want.Link, Want.Extra,
                                  [&](const std::string& Text) { Want.Shown.push_back(Text); });
        ASSERT_EQ(Got.Main, Want.Main) << F;
        ASSERT_EQ(Got.Link, Want.Link) << F;
        ASSERT_EQ(Got.Extra, Want.Extra) << F;
        ASSERT_EQ(Got.Shown, Want.Shown) << F;
    }
}

// Both extractors are checked against the literal cut-and-restart loop on longer formulas of up to
// 20 pieces.
TEST(ExtractLinkMarkers, SameAsTheLiteralLoopOnRandomFormulas) {
    std::mt19937 Rng(2102);
    for (int Round = 0; Round < 20000; ++Round) {
        const std::string F = RandomFormula(Rng, 20);
        std::string Link, Rest, WantLink, WantRest;
        ExtractLinkMarkers(F, Link, Rest);
        Literal::LiteralExtractLinks(F, WantLink, WantRest);
        ASSERT_EQ(Link, WantLink) << F;
        ASSERT_EQ(Rest, WantRest) << F;
        std::string Extra, ExtraRest, WantExtra, WantExtraRest;
        ExtractExtraMarkers(F, Extra, ExtraRest);
        Literal::LiteralExtractExtras(F, WantExtra, WantExtraRest);
        ASSERT_EQ(Extra, WantExtra) << F;
        ASSERT_EQ(ExtraRest, WantExtraRest) << F;
    }
}

TEST(NormaliseGrabFormula, HostileFormulasFoundByFuzzing) {
    // Many unclosed link openings, one rejected link, then 300 links (6,905 bytes).
    {
        // Every opening stays in Rest and only the 300 accepted links are cut. With no field, the
        // main part is empty and the messages are 3 and 4.
        const std::string F = Repeat("(>", 2400) + "(>x<)" + Repeat("(>a@b<)", 300);
        std::string Link, Rest;
        ExtractLinkMarkers(F, Link, Rest);
        EXPECT_EQ(Link, Repeat("(>a@b<)", 300));
        EXPECT_EQ(Rest, Repeat("(>", 2400) + "(>x<)");
        TNormalised R = Normalise(F, true);
        EXPECT_EQ(R.Main, "");
        EXPECT_EQ(R.Link, Link);
        EXPECT_EQ(R.Shown, Texts({3, 4}));
        // The same shape, small enough for the literal steps.
        const std::string Small = Repeat("(>", 30) + "(>x<)" + Repeat("(>a@b<)", 6) + "a{>x<}b";
        // At this size the literal steps run quickly, so the one-pass result is compared with them
        // directly.
        TNormalised Want;
        Literal::LiteralNormalise(Small, true, Want.Main, Want.Link, Want.Extra,
                                  [&](const std::string& Text) { Want.Shown.push_back(Text); });
        TNormalised Got = Normalise(Small, true);
        EXPECT_EQ(Got.Main, Want.Main);
        EXPECT_EQ(Got.Link, Want.Link);
        EXPECT_EQ(Got.Shown, Want.Shown);
    }
    // The 11 KB form, with the look-alike of "<" that leaves the last links unclosed.
    {
        // None of the 300 link markers closes, so nothing is cut and Rest is the whole input.
        const std::string F = Repeat("(>", 4000) + "(>x<)" + Repeat("(>a@b\xE2\x80\xB9)", 300);
        std::string Link, Rest;
        ExtractLinkMarkers(F, Link, Rest);
        EXPECT_EQ(Link, "");
        EXPECT_EQ(Rest, F);
    }
    // Runs of field and index openings (64 KB) before one closing.
    {
        // Only the last opening, the one before "x<}", forms a field; the 31999 others stay
        // literal text and no repair is needed.
        TNormalised R = Normalise("a" + Repeat("{>", 32000) + "x<}b", true);
        EXPECT_EQ(R.Main, "a" + Repeat("{>", 31999) + "{>x<}b");
        EXPECT_TRUE(R.Shown.empty());
        // The index marker is the last "[>1<]"; everything before it is the first piece, which is
        // dropped with message 1.
        R = Normalise(Repeat("[>", 32000) + "1<]a{>x<}", true);
        EXPECT_EQ(R.Main, "[>1<]a{>x<}");
        EXPECT_EQ(R.Shown, Texts({1}));
    }
    // Thousands of pieces, each one repaired: every message is still given, in order.
    {
        // There are 10000 wildcards in a row. Walking back from "b", the last one stays, and each
        // of the other 9999 is dropped with 10. The field x then removes the surviving wildcard
        // with 11.
        TNormalised R = Normalise("a{>x<}" + Repeat("[*][*]", 5000) + "b{>y<}c", true);
        EXPECT_EQ(R.Main, "a{>x<}b{>y<}c");
        std::vector<int> Numbers(9999, 10);
        Numbers.push_back(11);
        EXPECT_EQ(R.Shown, Texts(Numbers));
        // Each of the 8000 trailing index markers stands at the end when it is visited, so each is
        // dropped with 5.
        R = Normalise("[>1<]a{>x<}" + Repeat("[>2<]", 8000), true);
        EXPECT_EQ(R.Main, "[>1<]a{>x<}");
        EXPECT_EQ(R.Shown, Texts(std::vector<int>(8000, 5)));
    }
}

} // namespace
