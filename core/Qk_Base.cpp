/*
 * Implements TStringList2's separator handling. SetSeparator keeps Separator and the one-character
 * Delimiter in step. Split cuts a text into items at each Separator, and Join glues the items back
 * together. Both drop blank pieces unless KeepRaw is set.
 */
#include "core/Qk_Base.h"

#include "core/QStrings.h"

void TStringList2::SetSeparator(std::string_view S) {
    if (S == Separator) return;
    Separator = std::string(S);
    if (S.empty())
        Separator = std::string(1, Delimiter);
    else if (S.size() == 1)
        Delimiter = S[0];
}

void TStringList2::Split(std::string_view Text) {
    if (Separator.empty()) {
        SetCommaText(Text);
        return;
    }
    Clear();
    size_t From = 0;
    for (;;) {
        size_t At = Text.find(Separator, From);
        std::string_view Piece =
            Text.substr(From, At == std::string_view::npos ? std::string_view::npos : At - From);
        if (KeepRaw)
            Add(std::string(Piece));
        else {
            // Example: with Separator ", " the Text "a, ,b" gives the pieces "a", " " and "b".
            // Once trimmed, the middle piece is empty, so it is dropped unless KeepRaw is set.
            std::string_view Trimmed = Q_TrimView(Piece);
            if (!Trimmed.empty()) Add(std::string(Trimmed));
        }
        if (At == std::string_view::npos) break;
        From = At + Separator.size();
    }
}

std::string TStringList2::Join() {
    if (Separator.empty()) Separator = std::string(1, Delimiter);
    std::string R;
    bool Any = false;
    for (const auto& Item : *this) {
        if (Item.S.empty() && !KeepRaw) continue;
        if (Any) R += Separator;
        R += Item.S;
        Any = true;
    }
    return R;
}
