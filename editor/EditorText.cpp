/*
 * Converts between UTF-8 byte offsets and the UTF-16 positions a view counts, works out colour
 * spans over formula markers, hands out two-letter field-marker names, and turns validation
 * condition rows into the compact formula and back. Utf8CharLength drives every position routine:
 * a well-formed 4-byte character counts as two UTF-16 units, and any other character or stray byte
 * counts as one. TTextPositions builds both tables in one pass for repeated lookups, while
 * ViewPositionsOf and ByteOffsetOfView walk the text without tables. NextFieldName,
 * CurrentFieldName and ResetFieldNames share the single LastFieldName state. FirstUnreadableRow
 * and UnreadableCause rebuild row prefixes with BuildValidationFormula and parse them again to
 * find where reading back fails.
 */
#include "editor/EditorText.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "core/Patterns.h"
#include "core/QStrings.h"
#include "core/Qk_VarConst.h"
#include "core/TextClean.h"
#include "engine/Qk_Monitor.h"

// --- Positions ------------------------------------------------------------------------------

namespace {

// Length of the UTF-8 character starting at Text[I] when it is well formed, else 0.
int Utf8CharLength(std::string_view Text, size_t I) {
    const auto B = static_cast<unsigned char>(Text[I]);
    int N = 0;
    // ASCII is one byte; lead bytes C0, C1 and F5 and above, and bare continuation bytes, fall to
    // the final else and give 0.
    if (B < 0x80) return 1;
    if (B >= 0xC2 && B <= 0xDF) N = 2;
    else if (B >= 0xE0 && B <= 0xEF) N = 3;
    else if (B >= 0xF0 && B <= 0xF4) N = 4;
    else return 0;
    // A sequence cut off by the end of the text is invalid, so its lead byte is later counted as a
    // lone byte.
    if (I + static_cast<size_t>(N) > Text.size()) return 0;
    for (int K = 1; K < N; ++K)
        if ((static_cast<unsigned char>(Text[I + K]) & 0xC0) != 0x80) return 0;
    const auto B1 = static_cast<unsigned char>(Text[I + 1]);
    // E0 followed by a byte below A0 is an overlong form, and ED followed by A0 or above encodes a
    // surrogate; both are rejected.
    if (N == 3 && ((B == 0xE0 && B1 < 0xA0) || (B == 0xED && B1 >= 0xA0))) return 0;
    // F0 followed by a byte below 90 is overlong, and F4 followed by 90 or above lies past
    // U+10FFFF.
    if (N == 4 && ((B == 0xF0 && B1 < 0x90) || (B == 0xF4 && B1 >= 0x90))) return 0;
    return N;
}

} // namespace

TTextPositions::TTextPositions(std::string_view Text) {
    // One entry per byte plus one for the end, so ToView(ByteLength()) gives the total unit count.
    View_.assign(Text.size() + 1, 0);
    Starts_.clear();
    // Each character adds no more units than bytes, so the byte count plus one always covers
    // Starts_.
    Starts_.reserve(Text.size() + 1);
    int32_t Units = 0;
    size_t I = 0;
    while (I < Text.size()) {
        int N = Utf8CharLength(Text, I);
        int U = 1;
        // An invalid byte is consumed alone as one byte and one unit; a 4-byte character becomes a
        // surrogate pair of two units.
        if (N == 0) N = 1;
        else if (N == 4) U = 2;
        for (int K = 0; K < N; ++K) View_[I + K] = Units;
        // For "a😀", Starts_ becomes {0,1,1,5} and View_ becomes {0,1,1,1,1,3}, so both halves of
        // the pair lead back to byte 1.
        for (int K = 0; K < U; ++K) Starts_.push_back(static_cast<int32_t>(I));
        Units += U;
        I += static_cast<size_t>(N);
    }
    View_[Text.size()] = Units;
    Starts_.push_back(static_cast<int32_t>(Text.size()));
}

int TTextPositions::ToView(int B) const {
    if (B <= 0) return 0;
    if (B >= static_cast<int>(View_.size())) return View_.back();
    return View_[static_cast<size_t>(B)];
}

int TTextPositions::ToByte(int V) const {
    if (V <= 0) return 0;
    if (V >= static_cast<int>(Starts_.size())) return Starts_.back();
    return Starts_[static_cast<size_t>(V)];
}

std::vector<int> ViewPositionsOf(std::string_view Text, const std::vector<int>& ByteOffsets) {
    std::vector<int> Order(ByteOffsets.size());
    for (size_t I = 0; I < Order.size(); ++I) Order[I] = static_cast<int>(I);
    // Offsets are visited in ascending order through an index array, so Byte and Units only move
    // forward, while Result keeps the caller's order.
    std::sort(Order.begin(), Order.end(), [&](int A, int B) { return ByteOffsets[A] < ByteOffsets[B]; });
    std::vector<int> Result(ByteOffsets.size(), 0);
    size_t Byte = 0;
    int Units = 0;
    for (int Index : Order) {
        const int Want = ByteOffsets[static_cast<size_t>(Index)];
        // Whole characters that start before the wanted byte and end at or before it; a byte
        // inside a character maps to that character's start.
        while (Byte < Text.size()) {
            int N = Utf8CharLength(Text, Byte);
            const int U = N == 4 ? 2 : 1;
            if (N == 0) N = 1;
            // A character that would run past Want is not consumed. For "a😀" with Want 3, the 'a'
            // is taken, the emoji (bytes 1 to 4) is not, and the result is 1.
            if (static_cast<int>(Byte) + N > Want) break;
            Byte += static_cast<size_t>(N);
            Units += U;
        }
        // Zero and negative offsets give 0 without moving the walk.
        Result[static_cast<size_t>(Index)] = Want <= 0 ? 0 : Units;
    }
    return Result;
}

int ByteOffsetOfView(std::string_view Text, int ViewPos) {
    size_t Byte = 0;
    int Units = 0;
    while (Byte < Text.size()) {
        int N = Utf8CharLength(Text, Byte);
        const int U = N == 4 ? 2 : 1;
        if (N == 0) N = 1;
        // Stops before a character whose units would pass ViewPos, so position 2 in "a😀" gives
        // byte 1. A position past the end gives Text.size().
        if (Units + U > ViewPos) break;
        Byte += static_cast<size_t>(N);
        Units += U;
    }
    return static_cast<int>(Byte);
}

// --- Marker colours -------------------------------------------------------------------------

namespace {

// Colours every accepted wrapper of Template: opening and closing as Wrapper, the enclosed text
// as Inner.
void AddWrapperSpans(std::string_view Text, std::string_view Template, std::string_view Pattern,
                     TPatternFilter Filter, TMarkColour Inner, std::vector<TColourSpan>& Spans) {
    const int Open = static_cast<int>(WrapperOpening(Template).size());
    const int Close = static_cast<int>(WrapperClosing(Template).size());
    // FindPatternFiltered works with 1-based positions, which is why Start is P - 1.
    int Pos = 1;
    int Len = 0;
    while (Pos <= static_cast<int>(Text.size())) {
        const int P = FindPatternFiltered(Text, Pattern, Pos, false, Filter, Len);
        if (P <= 0 || Len <= 0) break;
        const int Start = P - 1;
        // The match length less Template's size plus one. A 9-byte match of a 5-byte Template
        // colours 5 bytes as Inner.
        const int Enclosed = Len - static_cast<int>(Template.size()) + 1;
        Spans.push_back({Start, Open, TMarkColour::Wrapper});
        // An empty enclosure adds only the two wrapper spans.
        if (Enclosed > 0) Spans.push_back({Start + Open, Enclosed, Inner});
        Spans.push_back({Start + Len - Close, Close, TMarkColour::Wrapper});
        // The search resumes right after the match, so matches never overlap.
        Pos = P + Len;
    }
}

} // namespace

std::vector<TColourSpan> MarkerColourSpans(std::string_view Text, bool GrabFormula) {
    std::vector<TColourSpan> Spans;
    if (Text.empty()) return Spans;
    AddWrapperSpans(Text, FieldMarker, FieldMarkerPattern, IsFieldMarker, TMarkColour::FieldName, Spans);
    if (!GrabFormula) return Spans;
    AddWrapperSpans(Text, IndexMarker, IndexMarkerPattern, IsIndexMarker, TMarkColour::IndexPath, Spans);
    AddWrapperSpans(Text, LinkMarker, LinkMarkerPattern, IsLinkMarker, TMarkColour::LinkName, Spans);
    // Wildcards are found by plain search, stepping past each one, so overlapping occurrences are
    // counted once.
    for (size_t P = Text.find(Wildcard); P != std::string_view::npos; P = Text.find(Wildcard, P + Wildcard.size()))
        Spans.push_back({static_cast<int>(P), static_cast<int>(Wildcard.size()), TMarkColour::Wildcard});
    // Extra markers come last so their spans paint over any wrapper, name or wildcard spans inside
    // them.
    int Pos = 1;
    int Len = 0;
    while (Pos <= static_cast<int>(Text.size())) {
        const int P = FindPatternFiltered(Text, ExtraMarkerPattern, Pos, false, IsExtraMarker, Len);
        if (P <= 0 || Len <= 0) break;
        Spans.push_back({P - 1, Len, TMarkColour::Extra});
        Pos = P + Len;
    }
    return Spans;
}

bool HasFieldMarkers(std::string_view Text) {
    // Only the compacted body is searched; a text without a body gives false.
    const std::string T = CompactHtml(Text);
    int Len = 0;
    const int P = FindPattern(T, "<body[*]</body>", 1, Len);
    if (P <= 0) return false;
    const std::string_view Body = std::string_view(T).substr(static_cast<size_t>(P - 1), static_cast<size_t>(Len));
    int FLen = 0;
    return FindPatternFiltered(Body, FieldMarkerPattern, 1, false, IsFieldMarker, FLen) > 0;
}

// --- Field-marker names ---------------------------------------------------------------------

namespace {
// Empty until the first NextFieldName and after ResetFieldNames; shared by every caller.
std::string LastFieldName;
}

std::string FollowingFieldName(std::string_view Name) {
    // Any name not exactly two bytes long restarts the sequence at "aa".
    if (Name.size() != 2) return "aa";
    std::string N(Name);
    // Increments the last letter and carries into the first: "az" gives "ba", and "zz" wraps both
    // letters and gives "aa".
    for (int I = 1; I >= 0; --I) {
        if (N[static_cast<size_t>(I)] != 'z') {
            ++N[static_cast<size_t>(I)];
            return N;
        }
        N[static_cast<size_t>(I)] = 'a';
    }
    return N;
}

std::string NextFieldName(const TNameTaken& Taken) {
    std::string Candidate = FollowingFieldName(LastFieldName);
    // At most 676 candidates are tried, starting after the last name, so each name is tried once
    // before giving up.
    for (int K = 0; K < 26 * 26; ++K) {
        // A null Taken accepts the first candidate.
        if (!Taken || !Taken(Candidate)) {
            LastFieldName = Candidate;
            return Candidate;
        }
        Candidate = FollowingFieldName(Candidate);
    }
    return std::string();
}

std::string CurrentFieldName() {
    return LastFieldName;
}

void ResetFieldNames() {
    LastFieldName.clear();
}

TNameTaken FieldNameIn(std::string_view Text) {
    // Only the view is captured, so the text's storage must outlive the returned function.
    return [Text](std::string_view Name) {
        const std::string Marker = WrapText(FieldMarker, Name);
        return Text.find(Marker) != std::string_view::npos;
    };
}

// --- Validation condition rows --------------------------------------------------------------

const std::vector<std::string> OperatorItems = {"", "加", "减", "乘", "除"};
const std::vector<std::string> CompareItems = {"等于", "小于", "大于", "不等于", "包含", "不包含"};
const std::vector<std::string> ConnectorItems = {"并且", "或者"};

namespace {

constexpr std::string_view OperatorChars = "+-*/";  // indexes 1..4
constexpr std::string_view CompareChars = "=<>!^#"; // indexes 0..5

int FieldOf(int Index) {
    // Any other number counts as no field, so a field always fits in one byte of the formula.
    return Index >= 1 && Index <= 255 ? Index : 0;
}

// The left side of a condition as (first field, operator character, second field) the way the
// formula writes it; false when the condition names no field.
bool LeftSide(int FieldA, int Op, int FieldB, int& A, char& OpChar, int& B) {
    const int FA = FieldOf(FieldA);
    const int FB = FieldOf(FieldB);
    const bool HasOp = Op >= 1 && Op <= 4;
    A = 0;
    B = 0;
    OpChar = 0;
    if (FA == 0 && FB == 0) return false;
    // With one field, or no valid operator, only the present field is written and the operator is
    // dropped. FieldA 0, Op 1, FieldB 3 gives A = 3 and no operator.
    if (!HasOp || FA == 0 || FB == 0) {
        A = FA != 0 ? FA : FB;
        return true;
    }
    A = FA;
    OpChar = OperatorChars[static_cast<size_t>(Op - 1)];
    B = FB;
    return true;
}

} // namespace

std::string BuildCondition(int Connector, int FieldA, int Op, int FieldB, int Compare, std::string_view Value) {
    int A = 0, B = 0;
    char OpChar = 0;
    if (!LeftSide(FieldA, Op, FieldB, A, OpChar, B)) return std::string();
    std::string R;
    // A connector other than 0 or 1 writes no joining character.
    if (Connector == 0) R += '&';
    else if (Connector == 1) R += '|';
    // The field number goes in as a raw byte. Connector 0, FieldA 2, Op 1, FieldB 3, Compare 0,
    // Value "5" gives '&', byte 2, '+', byte 3, '=', "5".
    R += static_cast<char>(A);
    if (OpChar != 0) {
        R += OpChar;
        R += static_cast<char>(B);
    }
    // An out-of-range Compare writes no comparison character.
    if (Compare >= 0 && Compare < static_cast<int>(CompareChars.size())) R += CompareChars[static_cast<size_t>(Compare)];
    R += Value;
    return R;
}

std::string BuildValidationFormula(const std::vector<TConditionChoice>& Rows) {
    std::string F;
    for (size_t I = 0; I < Rows.size(); ++I) {
        const TConditionChoice& C = Rows[I];
        // Rows naming no field add nothing. The first row is always built with connector 0.
        F += BuildCondition(I == 0 ? 0 : C.Connector, C.FieldA, C.Op, C.FieldB, C.Compare, CompactHtml(C.Value));
    }
    // If row 0 names no field, the next written row's connector leads instead and is removed here.
    if (!F.empty() && (F[0] == '&' || F[0] == '|')) F.erase(0, 1);
    return F;
}

bool ConditionRowsFromFormula(std::string_view Formula, std::vector<TConditionChoice>& Rows) {
    Rows.clear();
    TFormulaTerms Terms;
    // On failure Rows stays cleared.
    if (!ParseValidationFormula(Formula, Terms) || Terms.empty()) return false;
    for (size_t K = 0; K < Terms.size(); ++K) {
        const TCalcuFormula& T = Terms[K];
        TConditionChoice C;
        C.Connector = K == 0 || T.AndJoined ? 0 : 1;
        C.FieldA = T.FieldA;
        // An operator character outside OperatorChars reads as no operator, and an unknown
        // comparison as 0.
        const size_t OpPos = T.Op == 0 ? std::string_view::npos : OperatorChars.find(T.Op);
        C.Op = OpPos == std::string_view::npos ? 0 : static_cast<int>(OpPos) + 1;
        C.FieldB = T.FieldB;
        const size_t CmpPos = CompareChars.find(T.Compare);
        C.Compare = CmpPos == std::string_view::npos ? 0 : static_cast<int>(CmpPos);
        C.Value = T.Value;
        Rows.push_back(std::move(C));
    }
    return true;
}

int FirstUnreadableRow(const std::vector<TConditionChoice>& Rows) {
    // The rows are read back one more at a time, so the first row that breaks the reading (or
    // reads back otherwise than chosen) is the one named.
    TFormulaTerms Expected;
    for (size_t K = 0; K < Rows.size(); ++K) {
        const TConditionChoice& C = Rows[K];
        int A = 0, B = 0;
        char OpChar = 0;
        // Rows naming no field add nothing to the formula and are not checked.
        if (!LeftSide(C.FieldA, C.Op, C.FieldB, A, OpChar, B)) continue;
        // An out-of-range comparison or connector would be dropped silently by BuildCondition, so
        // the row is reported at once.
        if (C.Compare < 0 || C.Compare >= static_cast<int>(CompareChars.size())) return static_cast<int>(K);
        if (K != 0 && C.Connector != 0 && C.Connector != 1) return static_cast<int>(K);
        TCalcuFormula T;
        // The first term actually written is and-joined, matching the leading connector that
        // BuildValidationFormula erases.
        T.AndJoined = Expected.empty() || C.Connector == 0 ? 1 : 0;
        T.FieldA = static_cast<uint8_t>(A);
        T.Op = OpChar;
        T.FieldB = static_cast<uint8_t>(B);
        T.Compare = CompareChars[static_cast<size_t>(C.Compare)];
        T.Value = CompactHtml(C.Value);
        Expected.push_back(std::move(T));

        // Each row rebuilds and parses its whole prefix, so the work grows with the square of the
        // row count.
        const std::vector<TConditionChoice> Prefix(Rows.begin(), Rows.begin() + static_cast<long>(K) + 1);
        TFormulaTerms Read;
        // A term count that differs means this row's bytes split or merged terms.
        if (!ParseValidationFormula(BuildValidationFormula(Prefix), Read) || Read.size() != Expected.size())
            return static_cast<int>(K);
        for (size_t I = 0; I < Read.size(); ++I) {
            const TCalcuFormula& R = Read[I];
            const TCalcuFormula& E = Expected[I];
            if (R.AndJoined != E.AndJoined || R.FieldA != E.FieldA || R.Op != E.Op || R.FieldB != E.FieldB ||
                R.Compare != E.Compare || R.Value != E.Value)
                return static_cast<int>(K);
        }
    }
    return -1;
}

TUnreadableCause UnreadableCause(const std::vector<TConditionChoice>& Rows, int Row) {
    // An out-of-range Row gives the default cause: not a field byte, field 0.
    if (Row < 0 || static_cast<size_t>(Row) >= Rows.size()) return {};
    // The rows up to Row, the row without its value: when that reads back, the value is to blame.
    std::vector<TConditionChoice> Trial(Rows.begin(), Rows.begin() + Row + 1);
    TConditionChoice& Last = Trial.back();
    const TConditionChoice Chosen = Last;
    Last.Value.clear();
    if (FirstUnreadableRow(Trial) != Row) return {};
    // Otherwise a field's byte: each field on its own, without operator, tells which one.
    for (const int Field : {Chosen.FieldA, Chosen.FieldB}) {
        if (Field <= 0) continue;
        // The row is reduced to one field, with no operator, no second field and an empty value;
        // the first field that still fails alone is named.
        Last = TConditionChoice{Chosen.Connector, Field, 0, 0, Chosen.Compare, ""};
        if (FirstUnreadableRow(Trial) == Row) return {true, Field};
    }
    // When neither field fails alone, FieldA is named if set, else FieldB.
    return {true, Chosen.FieldA > 0 ? Chosen.FieldA : Chosen.FieldB};
}

// --- Number entries -------------------------------------------------------------------------

TEntryResult EntryToMs(std::string_view Entry, long double Scale, bool RoundFirst, uint32_t& Ms) {
    if (!Q_IsFloat(Entry)) return TEntryResult::NotANumber;
    long double V = 0;
    // A text that passes the number check but cannot be converted is reported as TooLarge.
    if (!Q_TryStrToFloat(Entry, V)) return TEntryResult::TooLarge;
    V = std::fabs(V);
    // Rounding to nearest, a half to the even neighbour (the default rounding mode).
    const long double R = RoundFirst ? std::nearbyint(V) * Scale : std::nearbyint(V * Scale);
    // The range is checked before the cast, because converting an out-of-range value to uint32_t
    // is undefined.
    if (!std::isfinite(R) || R > 4294967295.0L) return TEntryResult::TooLarge;
    Ms = static_cast<uint32_t>(R);
    return TEntryResult::Ok;
}

std::string HoursText(uint32_t Ms) {
    // 1800000 ms gives 0.5.
    return FloatToText(static_cast<long double>(Ms) / 3600000.0L);
}

std::string ToStoredBreaks(std::string_view Text) {
    std::string R;
    R.reserve(Text.size() + Text.size() / 16);
    for (size_t I = 0; I < Text.size(); ++I) {
        // A "\n" already preceded by "\r" is left alone, so running this twice adds no extra CRs.
        // A lone "\r" stays as it is.
        if (Text[I] == '\n' && (I == 0 || Text[I - 1] != '\r')) R += '\r';
        R += Text[I];
    }
    return R;
}
