#include "engine/GrabFormula.h"

#include <vector>

#include "core/Patterns.h"
#include "core/Qk_VarConst.h"
#include "core/TextClean.h"

namespace {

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
    Rest.assign(Formula);
    for (;;) {
        int Length = 0;
        int Pos = FindPatternFiltered(Rest, Pattern, 1, false, Filter, Length);
        if (Pos <= 0) break;
        Collect(std::string_view(Rest).substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(Length)));
        Rest.erase(static_cast<size_t>(Pos - 1), static_cast<size_t>(Length));
    }
}

} // namespace

std::string_view GrabFormulaMessage(int Number) {
    if (Number < 1 || Number > 13) return {};
    return kMessages[Number - 1];
}

void ExtractLinkMarkers(std::string_view Formula, std::string& LinkPart, std::string& Rest) {
    std::string Links;
    CutMarkers(Formula, LinkMarkerPattern, IsLinkMarker, Rest,
               [&](std::string_view Marker) { Links.append(Marker); });
    LinkPart = std::move(Links);
}

void ExtractExtraMarkers(std::string_view Formula, std::string& ExtraPart, std::string& Rest) {
    const std::string_view Opening = WrapperOpening(ExtraMarker);
    const std::string_view Closing = WrapperClosing(ExtraMarker);
    std::string Notes;
    CutMarkers(Formula, ExtraMarkerPattern, IsExtraMarker, Rest, [&](std::string_view Marker) {
        Notes.append(Marker.substr(Opening.size(), Marker.size() - Opening.size() - Closing.size()));
        Notes.push_back(';');
    });
    if (Notes.empty()) {
        ExtraPart.clear();
        return;
    }
    Notes.pop_back();
    ExtraPart = WrapText(ExtraMarker, Notes);
}

void GetFieldNames(std::string_view Formula, TStringList* Names) {
    if (Names == nullptr) return;
    Names->Clear();
    const std::string_view Opening = WrapperOpening(FieldMarker);
    const std::string_view Closing = WrapperClosing(FieldMarker);
    int Start = 1;
    for (;;) {
        int Length = 0;
        int Pos = FindPattern(Formula, FieldMarkerPattern, Start, Length);
        if (Pos <= 0) break;
        std::string_view Stretch = Formula.substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(Length));
        Names->Add(
            std::string(Stretch.substr(Opening.size(), Stretch.size() - Opening.size() - Closing.size())));
        Start = Pos + Length;
    }
}

void NormaliseGrabFormula(std::string_view Formula, bool ShowMessages, std::string& MainPart,
                          std::string& LinkPart, std::string& ExtraPart, const TMessageSink& ShowMessage) {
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
        if (Start <= static_cast<int>(Text.size()))
            Pieces.push_back({TPieceKind::Text, Text.substr(static_cast<size_t>(Start - 1))});
    }

    // 4. Fields, from the last piece to the first.
    bool FoundField = false;
    for (int I = static_cast<int>(Pieces.size()) - 1; I >= 0; --I) {
        if (Pieces[static_cast<size_t>(I)].Kind != TPieceKind::Text) continue;
        if (I == 0 && HasIndex) {
            Pieces.erase(Pieces.begin());
            Report(1);
            continue;
        }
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
        Pieces.erase(Pieces.begin() + I);
        if (Parts.empty()) {
            Report(HasIndex ? 2 : 3);
            continue;
        }
        FoundField = true;
        if (Start <= static_cast<int>(Piece.size()))
            Parts.push_back({TPieceKind::Text, Piece.substr(static_cast<size_t>(Start - 1))});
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
        auto DeleteCurrent = [&](int Number) {
            Pieces.erase(Pieces.begin() + I);
            Report(Number);
        };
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
