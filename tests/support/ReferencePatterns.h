// Step-by-step transcriptions of the substring and pattern searches (byte after byte, piece after
// piece), for tests that check the fast forms against them.
#pragma once

#include <algorithm>
#include <string_view>

// Returns the 1-based position of the first Find in Src at or after Start, or 0; an empty Find or
// Src gives 0. For example, RefPos("lo", "hello", 1) tries I = 0 to 3 and matches at I = 3, giving
// 4.
inline int RefPos(std::string_view Find, std::string_view Src, int Start) {
    if (Find.empty() || Src.empty()) return 0;
    if (Start < 1) Start = 1;
    // A Start past the last place Find could fit leaves the loop unentered, so the result is 0.
    for (size_t I = static_cast<size_t>(Start) - 1; I + Find.size() <= Src.size(); ++I)
        if (Src.compare(I, Find.size(), Find) == 0) return static_cast<int>(I) + 1;
    return 0;
}

// Returns the 1-based position of the last Find that ends strictly before position Last, or 0. For
// example, RefPosLast("lo", "hello", 6) finds "lo" at 4 (ends at 5 ≤ 5); with Last = 5 it finds
// none.
inline int RefPosLast(std::string_view Find, std::string_view Src, int Last) {
    if (Last <= 1 || Find.empty() || Src.empty()) return 0;
    for (long long I = static_cast<long long>(Src.size()) - static_cast<long long>(Find.size()); I >= 0; --I)
        if (I + static_cast<long long>(Find.size()) <= Last - 1 &&
            Src.compare(static_cast<size_t>(I), Find.size(), Find) == 0)
            return static_cast<int>(I) + 1;
    return 0;
}

// Splits Pattern at its first "[*]": Head is found first, then the rest (searched recursively, so
// later wildcards work) after Head's end; the match runs from Head's start to the rest's end. For
// example, RefFind("a-b-c", "a[*]c", 1, L): Head "a" at 1, "c" from 2 at 5, L = 5 + 1 - 1 = 5.
inline int RefFind(std::string_view Text, std::string_view Pattern, int StartPos, int& Length) {
    Length = 0;
    const int N = static_cast<int>(Text.size());
    // A lone wildcard matches everything from StartPos to the end of the text.
    if (Pattern == "[*]") {
        if (StartPos > N) return 0;
        if (StartPos < 1) StartPos = 1;
        Length = N - StartPos + 1;
        return StartPos;
    }
    size_t W = Pattern.find("[*]");
    if (W == std::string_view::npos) {
        int P = RefPos(Pattern, Text, StartPos);
        if (P) Length = static_cast<int>(Pattern.size());
        return P;
    }
    std::string_view Head = Pattern.substr(0, W), Tail = Pattern.substr(W + 3);
    int Start;
    if (Head.empty())
        Start = StartPos < 1 ? 1 : StartPos;
    else if ((Start = RefPos(Head, Text, StartPos)) == 0)
        return 0;
    // A trailing wildcard stretches the match to the end of the text.
    if (Tail.empty()) {
        Length = N - Start + 1;
        return Start;
    }
    int TL;
    int TP = RefFind(Text, Tail, Start + static_cast<int>(Head.size()), TL);
    if (TP == 0) return 0;
    Length = TP + TL - Start;
    return Start;
}

// The backward mirror of RefFind: EndPos is exclusive, the split is at the last "[*]", and Tail is
// found first (ending before EndPos), then Head ending before Tail's start. For example,
// RefFindBack("a-b-c", "a[*]c", 6, L): Tail at 5, Head at 1, L = 5 + 1 - 1 = 5.
inline int RefFindBack(std::string_view Text, std::string_view Pattern, int EndPos, int& Length) {
    Length = 0;
    const int N = static_cast<int>(Text.size());
    // A lone wildcard matches from 1 up to EndPos - 1, capped at the text length.
    if (Pattern == "[*]") {
        if (EndPos < 2) return 0;
        Length = std::min(EndPos - 1, N);
        return 1;
    }
    size_t W = Pattern.rfind("[*]");
    if (W == std::string_view::npos) {
        int P = RefPosLast(Pattern, Text, EndPos);
        if (P) Length = static_cast<int>(Pattern.size());
        return P;
    }
    std::string_view Head = Pattern.substr(0, W), Tail = Pattern.substr(W + 3);
    int E;
    if (!Tail.empty()) {
        if ((E = RefPosLast(Tail, Text, EndPos)) == 0) return 0;
    } else
        E = EndPos >= N ? N + 1 : EndPos;
    if (Head.empty()) {
        Length = E + static_cast<int>(Tail.size()) - 1;
        return 1;
    }
    int HL;
    int HP = RefFindBack(Text, Head, E, HL);
    if (HP == 0) return 0;
    Length = E + static_cast<int>(Tail.size()) - HP;
    return HP;
}

// The pattern searches piece by piece over the byte-after-byte substring searches above: runs of
// wildcards act as one, a pattern of wildcards alone matches all the text from the start on.
inline int RefFindPieces(std::string_view Text, std::string_view Pattern, int StartPos, int& Length) {
    constexpr std::string_view Wild = "[*]";
    // Returns the index just past a run of consecutive wildcards starting at At.
    auto SkipWilds = [&](size_t At) {
        while (Pattern.compare(At, Wild.size(), Wild) == 0) At += Wild.size();
        return At;
    };
    Length = 0;
    if (Pattern.empty()) return 0;
    const int TextLen = static_cast<int>(Text.size());
    size_t W = Pattern.find(Wild);
    if (W == std::string_view::npos) {
        int Pos = RefPos(Pattern, Text, StartPos);
        if (Pos > 0) Length = static_cast<int>(Pattern.size());
        return Pos;
    }
    if (StartPos < 1) StartPos = 1;
    std::string_view Head = Pattern.substr(0, W);
    size_t Rest = SkipWilds(W);
    // The pattern is wildcards only.
    if (Head.empty() && Rest == Pattern.size()) {
        if (StartPos > TextLen) return 0;
        Length = TextLen - StartPos + 1;
        return StartPos;
    }
    int Start = StartPos;
    if (!Head.empty() && (Start = RefPos(Head, Text, StartPos)) == 0) return 0;
    // Cur is the position just past the last piece matched; each next piece must start there or
    // later.
    long long Cur = static_cast<long long>(Start) + static_cast<long long>(Head.size());
    while (Rest < Pattern.size()) {
        size_t Next = Pattern.find(Wild, Rest);
        std::string_view Piece =
            Pattern.substr(Rest, Next == std::string_view::npos ? std::string_view::npos : Next - Rest);
        // No room left for the piece.
        if (Cur > TextLen + 1LL) return 0;
        int Pos = RefPos(Piece, Text, static_cast<int>(Cur));
        if (Pos == 0) return 0;
        Cur = static_cast<long long>(Pos) + static_cast<long long>(Piece.size());
        if (Next == std::string_view::npos) {
            Length = static_cast<int>(Cur - Start);
            return Start;
        }
        Rest = SkipWilds(Next);
    }
    // The pattern ends in wildcards, so the match runs to the end of the text. For example,
    // ("xaybzc", "a[*][*]b[*]c") gives Head at 2, "b" at 4, "c" at 6, Length 7 - 2 = 5.
    Length = TextLen + 1 - Start;
    return Start;
}

inline int RefFindPiecesBack(std::string_view Text, std::string_view Pattern, int EndPos, int& Length) {
    constexpr std::string_view Wild = "[*]";
    Length = 0;
    if (Pattern.empty()) return 0;
    const int TextLen = static_cast<int>(Text.size());
    size_t W = Pattern.rfind(Wild);
    if (W == std::string_view::npos) {
        int Pos = RefPosLast(Pattern, Text, EndPos);
        if (Pos > 0) Length = static_cast<int>(Pattern.size());
        return Pos;
    }
    // RunBegin walks back over the whole run of wildcards that ends with the last one, so Head
    // never ends in a wildcard.
    size_t RunBegin = W;
    while (RunBegin >= Wild.size() && Pattern.compare(RunBegin - Wild.size(), Wild.size(), Wild) == 0)
        RunBegin -= Wild.size();
    std::string_view Tail = Pattern.substr(W + Wild.size());
    std::string_view Head = Pattern.substr(0, RunBegin);
    if (Head.empty() && Tail.empty()) {
        if (EndPos < 2) return 0;
        Length = std::min(EndPos - 1, TextLen);
        return 1;
    }
    int E;
    if (!Tail.empty()) {
        if ((E = RefPosLast(Tail, Text, EndPos)) == 0) return 0;
    } else
        E = EndPos >= TextLen ? TextLen + 1 : EndPos;
    // MatchEnd is one past the last byte of the match.
    const long long MatchEnd = static_cast<long long>(E) + static_cast<long long>(Tail.size());
    int Cur = E;
    // Pieces are peeled off Head from the right; each must end before Cur, the start of the piece
    // found after it.
    while (!Head.empty()) {
        size_t LastW = Head.rfind(Wild);
        if (LastW == std::string_view::npos) {
            int Pos = RefPosLast(Head, Text, Cur);
            if (Pos == 0) return 0;
            Length = static_cast<int>(MatchEnd - Pos);
            return Pos;
        }
        std::string_view Piece = Head.substr(LastW + Wild.size());
        size_t Begin = LastW;
        while (Begin >= Wild.size() && Head.compare(Begin - Wild.size(), Wild.size(), Wild) == 0)
            Begin -= Wild.size();
        int Pos = RefPosLast(Piece, Text, Cur);
        if (Pos == 0) return 0;
        Cur = Pos;
        Head = Head.substr(0, Begin);
    }
    // Head began with wildcards, so the match starts at 1.
    Length = static_cast<int>(MatchEnd - 1);
    return 1;
}
