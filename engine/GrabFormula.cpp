/*
 * Normalises a grab formula and reports each repair by message number. It compacts the formula and
 * cuts the link markers and the extra markers out into their own parts. What remains is split into
 * text, index, field and wildcard pieces. Pieces that break placement rules are deleted, and the
 * survivors are joined into the main part. GetFieldNames separately lists the inner text of every
 * field marker in a formula.
 */
#include "engine/GrabFormula.h"

#include <algorithm>
#include <vector>

#include "core/MarkerScan.h"
#include "core/Patterns.h"
#include "core/Qk_VarConst.h"
#include "core/TextClean.h"

namespace {

// Message N sits at index N-1; GrabFormulaMessage is the only reader and accepts N from 1 to 13.
constexpr std::string_view kMessages[13] = {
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

// End is never stored in a piece; step 7 uses it to mean there is no surviving right neighbour.
enum class TPieceKind { Text, Index, Wild, Field, End };

struct TPiece {
    TPieceKind Kind;
    std::string Text;
};

} // namespace

// An out-of-range number such as 0 or 14 yields an empty view, so Report would then pass an empty
// string to the sink.
std::string_view GrabFormulaMessage(int Number) {
    if (Number < 1 || Number > 13) return {};
    return kMessages[Number - 1];
}

// The link markers are appended in the order CutMarkers reports them, with no separator; Rest is
// filled by CutMarkers.
void ExtractLinkMarkers(std::string_view Formula, std::string& LinkPart, std::string& Rest) {
    std::string Links;
    CutMarkers(Formula, TMarkerKind::Link, Rest, [&](std::string_view Marker) { Links.append(Marker); });
    LinkPart = std::move(Links);
}

void ExtractExtraMarkers(std::string_view Formula, std::string& ExtraPart, std::string& Rest) {
    const std::string_view Opening = WrapperOpening(ExtraMarker);
    const std::string_view Closing = WrapperClosing(ExtraMarker);
    std::string Notes;
    CutMarkers(Formula, TMarkerKind::Extra, Rest, [&](std::string_view Marker) {
        // Each marker's wrapper is stripped and the bare contents are joined by ';'. For example,
        // two markers holding a and b become one wrapped marker holding "a;b".
        Notes.append(Marker.substr(Opening.size(), Marker.size() - Opening.size() - Closing.size()));
        Notes.push_back(';');
    });
    if (Notes.empty()) {
        ExtraPart.clear();
        return;
    }
    // This drops the trailing ';'; the empty case returned above, so Notes has at least one
    // character here.
    Notes.pop_back();
    ExtraPart = WrapText(ExtraMarker, Notes);
}

// A null list is ignored; otherwise the list is cleared first, so a formula without field markers
// leaves it empty.
void GetFieldNames(std::string_view Formula, TStringList* Names) {
    if (Names == nullptr) return;
    Names->Clear();
    const std::string_view Opening = WrapperOpening(FieldMarker);
    const std::string_view Closing = WrapperClosing(FieldMarker);
    int Start = 1;
    for (;;) {
        int Length = 0;
        // FindPattern positions are 1-based: Start begins at 1, a result of 0 or less ends the
        // loop, and the substring starts at Pos-1.
        int Pos = FindPattern(Formula, FieldMarkerPattern, Start, Length);
        if (Pos <= 0) break;
        std::string_view Stretch = Formula.substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(Length));
        Names->Add(
            std::string(Stretch.substr(Opening.size(), Stretch.size() - Opening.size() - Closing.size())));
        // The search resumes after the whole match, so matches never overlap.
        Start = Pos + Length;
    }
}

void NormaliseGrabFormula(std::string_view Formula, bool ShowMessages, std::string& MainPart,
                          std::string& LinkPart, std::string& ExtraPart, const TMessageSink& ShowMessage) {
    // A message is shown only when ShowMessages is set and a sink was given.
    auto Report = [&](int Number) {
        if (ShowMessages && ShowMessage) ShowMessage(std::string(GrabFormulaMessage(Number)));
    };

    // 1. Compact; nothing left means nothing to say.
    const std::string Compacted = CompactHtml(Formula);
    if (Compacted.empty()) {
        MainPart.clear();
        LinkPart.clear();
        ExtraPart.clear();
        return;
    }

    // 2. Link part, then extra part.
    std::string Links, Extra, WithoutLinks, Text;
    ExtractLinkMarkers(Compacted, Links, WithoutLinks);
    ExtractExtraMarkers(WithoutLinks, Extra, Text);
    LinkPart = std::move(Links);
    ExtraPart = std::move(Extra);

    // 3. Index markers cut the text into pieces.
    std::vector<TPiece> Pieces;
    bool HasIndex = false;
    {
        size_t Start = 0;
        const std::vector<TMarkerSpan> Markers = FindMarkers(Text, TMarkerKind::Index);
        // Each marker adds at most one text piece before it plus itself, and one more text piece
        // may follow the last marker.
        Pieces.reserve(2 * Markers.size() + 1);
        for (const TMarkerSpan& Marker : Markers) {
            HasIndex = true;
            if (Marker.Pos > Start) Pieces.push_back({TPieceKind::Text, Text.substr(Start, Marker.Pos - Start)});
            Pieces.push_back({TPieceKind::Index, Text.substr(Marker.Pos, Marker.Length)});
            Start = Marker.Pos + Marker.Length;
        }
        if (Start < Text.size()) Pieces.push_back({TPieceKind::Text, Text.substr(Start)});
    }

    // Steps 4, 6 and 7 walk the list from its end and replace or delete pieces as they go. Each
    // builds the new list back to front (Out, reversed at the end), so a piece is moved once
    // rather than once per change to its left.
    std::vector<TPiece> Out;
    // After the reverse, Out is in left-to-right order and becomes Pieces; Out is then emptied for
    // the next step.
    auto TakeOut = [&] {
        std::reverse(Out.begin(), Out.end());
        Pieces.swap(Out);
        Out.clear();
        Out.reserve(2 * Pieces.size() + 1);
    };
    Out.reserve(2 * Pieces.size() + 1);

    // 4. Fields, from the last piece to the first.
    bool FoundField = false;
    for (size_t I = Pieces.size(); I-- > 0;) {
        TPiece& Current = Pieces[I];
        if (Current.Kind != TPieceKind::Text) {
            Out.push_back(std::move(Current));
            continue;
        }
        // With index markers, a text piece at position 0 can only be text before the first index.
        // It is dropped with message 1.
        if (I == 0 && HasIndex) {
            Report(1);
            continue;
        }
        const std::string& Piece = Current.Text;
        const std::vector<TMarkerSpan> Fields = FindMarkers(Piece, TMarkerKind::Field);
        // A text piece without a field is dropped, with message 2 or 3 depending on whether index
        // markers exist.
        if (Fields.empty()) {
            Report(HasIndex ? 2 : 3);
            continue;
        }
        FoundField = true;
        size_t End = Piece.size();
        // Fields are taken right to left, and the trailing text is pushed before each field, so
        // Out stays in reverse order. For example, "aXb" with field X pushes "b", then "X", then
        // "a".
        for (size_t F = Fields.size(); F-- > 0;) {
            const size_t After = Fields[F].Pos + Fields[F].Length;
            if (After < End) Out.push_back({TPieceKind::Text, Piece.substr(After, End - After)});
            Out.push_back({TPieceKind::Field, Piece.substr(Fields[F].Pos, Fields[F].Length)});
            End = Fields[F].Pos;
        }
        if (End > 0) Out.push_back({TPieceKind::Text, Piece.substr(0, End)});
    }
    TakeOut();

    // 5. No field at all: nothing is usable.
    if (!FoundField) {
        Pieces.clear();
        Report(4);
    }

    // 6. Wildcards become pieces of their own.
    for (size_t I = Pieces.size(); I-- > 0;) {
        TPiece& Current = Pieces[I];
        if (Current.Kind != TPieceKind::Text || Current.Text.find(Wildcard) == std::string::npos) {
            Out.push_back(std::move(Current));
            continue;
        }
        const std::string& Piece = Current.Text;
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
        // The parts are pushed in reverse to keep Out back to front.
        for (size_t J = Parts.size(); J-- > 0;) Out.push_back(std::move(Parts[J]));
    }
    TakeOut();

    // 7. Neighbours, from the end towards the start. The nearest surviving right neighbour is the
    // piece last kept.
    for (size_t I = Pieces.size(); I-- > 0;) {
        const TPieceKind Current = Pieces[I].Kind;
        // Out is built from the right, so its last element is the nearest piece already kept to
        // the right.
        const TPieceKind Right = Out.empty() ? TPieceKind::End : Out.back().Kind;
        bool Keep = true;
        auto DeleteCurrent = [&](int Number) {
            Keep = false;
            Report(Number);
        };
        // The current piece stays; only the wildcard on its right is removed.
        auto DeleteRightWildcard = [&](int Number) {
            Out.pop_back();
            Report(Number);
        };
        switch (Current) {
        case TPieceKind::Text:
            break;
        case TPieceKind::Index:
            if (Right == TPieceKind::End)
                DeleteCurrent(5);
            else if (Right == TPieceKind::Index)
                DeleteCurrent(8);
            else if (Right == TPieceKind::Wild)
                DeleteRightWildcard(9);
            break;
        case TPieceKind::Wild:
            if (Right == TPieceKind::End)
                DeleteCurrent(6);
            else if (Right == TPieceKind::Index)
                DeleteCurrent(9);
            else if (Right == TPieceKind::Wild)
                DeleteCurrent(10);
            else if (Right == TPieceKind::Field)
                DeleteCurrent(11);
            break;
        case TPieceKind::Field:
            if (Right == TPieceKind::End) {
                // A trailing field is allowed only when the formula has index markers.
                if (!HasIndex) DeleteCurrent(7);
            } else if (Right == TPieceKind::Wild) {
                DeleteRightWildcard(11);
            } else if (Right == TPieceKind::Field) {
                DeleteCurrent(12);
            }
            break;
        case TPieceKind::End:
            break;
        }
        if (Keep) Out.push_back(std::move(Pieces[I]));
    }
    TakeOut();

    // 8. The main part never begins with a wildcard or a field.
    if (!Pieces.empty() &&
        (Pieces.front().Kind == TPieceKind::Wild || Pieces.front().Kind == TPieceKind::Field)) {
        // Only the first piece is checked and removed; a piece that becomes first afterwards is
        // not re-examined.
        Pieces.erase(Pieces.begin());
        Report(13);
    }

    // 9. Fields were there but the repairs took them all.
    if (FoundField) {
        bool FieldLeft = false;
        for (const TPiece& Piece : Pieces)
            if (Piece.Kind == TPieceKind::Field) FieldLeft = true;
        // The deletions in steps 7 and 8 can remove every field. In that case the whole main part
        // is discarded with message 4.
        if (!FieldLeft) {
            Pieces.clear();
            Report(4);
        }
    }

    // 10. Join.
    std::string Result;
    // The piece texts are concatenated with no separators, so markers and text are kept exactly as
    // they were cut.
    for (const TPiece& Piece : Pieces) Result += Piece.Text;
    MainPart = std::move(Result);
}
