#include "core/Patterns.h"

#include <cstring>
#include <string.h>
#include <vector>

#include "core/QStrings.h"
#include "core/Qk_VarConst.h"

namespace {

constexpr std::string_view Wild = "[*]";
constexpr size_t WildLen = 3;

// Index of the first wildcard at or after From, npos for none.
size_t NextWild(std::string_view Pattern, size_t From) {
    return Pattern.find(Wild, From);
}

// Skips a run of wildcards that starts at At; two wildcards in a row act as one.
size_t SkipWilds(std::string_view Pattern, size_t At) {
    while (Pattern.compare(At, WildLen, Wild) == 0) At += WildLen;
    return At;
}

int FindPatternImpl(std::string_view Text, std::string_view Pattern, int StartPos, int& Length) {
    Length = 0;
    if (Pattern.empty()) return 0;
    const int TextLen = static_cast<int>(Text.size());
    size_t W = NextWild(Pattern, 0);
    if (W == std::string_view::npos) {
        int Pos = Q_PosStr(Pattern, Text, StartPos);
        if (Pos > 0) Length = static_cast<int>(Pattern.size());
        return Pos;
    }
    if (StartPos < 1) StartPos = 1;
    std::string_view Head = Pattern.substr(0, W);
    size_t Rest = SkipWilds(Pattern, W);
    if (Head.empty() && Rest == Pattern.size()) {
        // Wildcards only: everything from StartPos on.
        if (StartPos > TextLen) return 0;
        Length = TextLen - StartPos + 1;
        return StartPos;
    }
    int Start;
    if (Head.empty())
        Start = StartPos;
    else {
        Start = Q_PosStr(Head, Text, StartPos);
        if (Start == 0) return 0;
    }
    // Each further literal piece at its first occurrence after the previous one.
    long long Cur = static_cast<long long>(Start) + static_cast<long long>(Head.size());
    while (Rest < Pattern.size()) {
        size_t Next = NextWild(Pattern, Rest);
        std::string_view Piece =
            Pattern.substr(Rest, Next == std::string_view::npos ? std::string_view::npos : Next - Rest);
        if (Cur > TextLen + 1LL) return 0;
        int Pos = Q_PosStr(Piece, Text, static_cast<int>(Cur));
        if (Pos == 0) return 0;
        Cur = static_cast<long long>(Pos) + static_cast<long long>(Piece.size());
        if (Next == std::string_view::npos) {
            Length = static_cast<int>(Cur - Start);
            return Start;
        }
        Rest = SkipWilds(Pattern, Next);
    }
    // The pattern ends with a wildcard: the match runs to the end of the text.
    Length = TextLen + 1 - Start;
    return Start;
}

// The text and pattern that matches are searched in: lower-cased copies when case is ignored
// (positions stay the same), else the originals.
struct TCaseFolded {
    std::string LowText, LowPattern;
    std::string_view Text, Pattern;
    TCaseFolded(std::string_view T, std::string_view P, bool IgnoreCase) : Text(T), Pattern(P) {
        if (!IgnoreCase) return;
        LowText = Q_LowerCase(T);
        LowPattern = Q_LowerCase(P);
        Text = LowText;
        Pattern = LowPattern;
    }
    TCaseFolded(const TCaseFolded&) = delete;
    TCaseFolded& operator=(const TCaseFolded&) = delete;
};

// Ascending search for the first accepted match; Search is the text matches are found in and
// Source the one whose spans the Filter sees.
int FindAccepted(std::string_view Source, std::string_view Search, std::string_view Pattern, int StartPos,
                 TPatternFilter Filter, int& Length) {
    int Pos = FindPatternImpl(Search, Pattern, StartPos, Length);
    while (Pos > 0 && Filter != nullptr &&
           !Filter(Source.substr(static_cast<size_t>(Pos) - 1, static_cast<size_t>(Length))))
        Pos = FindPatternImpl(Search, Pattern, Pos + 1, Length);
    if (Pos == 0) Length = 0;
    return Pos;
}

bool IsAsciiAlnumOrHigh(unsigned char C) {
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C >= 0x80;
}

// The enclosed text of a candidate for the marker Template, or false when the candidate is
// shorter than the template or does not start with its opening and end with its closing.
bool Enclosed(std::string_view Candidate, std::string_view Template, std::string_view& Inner) {
    std::string_view Open = WrapperOpening(Template);
    std::string_view Close = WrapperClosing(Template);
    if (Candidate.size() < Template.size()) return false;
    if (Candidate.substr(0, Open.size()) != Open) return false;
    if (Candidate.substr(Candidate.size() - Close.size()) != Close) return false;
    Inner = Candidate.substr(Open.size(), Candidate.size() - Open.size() - Close.size());
    return true;
}

} // namespace

int FindPattern(std::string_view Text, std::string_view Pattern, int StartPos, int& Length) {
    return FindPatternImpl(Text, Pattern, StartPos, Length);
}

int FindPatternBack(std::string_view Text, std::string_view Pattern, int EndPos, int& Length) {
    Length = 0;
    if (Pattern.empty()) return 0;
    const int TextLen = static_cast<int>(Text.size());
    size_t W = Pattern.rfind(Wild);
    if (W == std::string_view::npos) {
        int Pos = Q_PosLastStr(Pattern, Text, EndPos);
        if (Pos > 0) Length = static_cast<int>(Pattern.size());
        return Pos;
    }
    // The run of wildcards that ends at the last one.
    size_t RunBegin = W;
    while (RunBegin >= WildLen && Pattern.compare(RunBegin - WildLen, WildLen, Wild) == 0)
        RunBegin -= WildLen;
    std::string_view Tail = Pattern.substr(W + WildLen);
    std::string_view Head = Pattern.substr(0, RunBegin);
    if (Head.empty() && Tail.empty()) {
        // Wildcards only: from 1 up to just before EndPos.
        if (EndPos < 2) return 0;
        Length = EndPos - 1 < TextLen ? EndPos - 1 : TextLen;
        return 1;
    }
    int E;
    if (!Tail.empty()) {
        E = Q_PosLastStr(Tail, Text, EndPos);
        if (E == 0) return 0;
    } else
        E = EndPos >= TextLen ? TextLen + 1 : EndPos;
    const long long MatchEnd = static_cast<long long>(E) + static_cast<long long>(Tail.size());
    // Each earlier literal piece at its last occurrence that ends before the next one starts.
    int Cur = E;
    while (!Head.empty()) {
        size_t LastW = Head.rfind(Wild);
        if (LastW == std::string_view::npos) {
            int Pos = Q_PosLastStr(Head, Text, Cur);
            if (Pos == 0) return 0;
            Length = static_cast<int>(MatchEnd - Pos);
            return Pos;
        }
        std::string_view Piece = Head.substr(LastW + WildLen);
        size_t Begin = LastW;
        while (Begin >= WildLen && Head.compare(Begin - WildLen, WildLen, Wild) == 0) Begin -= WildLen;
        int Pos = Q_PosLastStr(Piece, Text, Cur);
        if (Pos == 0) return 0;
        Cur = Pos;
        Head = Head.substr(0, Begin);
    }
    // The pattern begins with a wildcard: the match starts at 1.
    Length = static_cast<int>(MatchEnd - 1);
    return 1;
}

int FindPatternFiltered(std::string_view Text, std::string_view Pattern, int StartPos, bool IgnoreCase,
                        TPatternFilter Filter, int& Length) {
    if (!IgnoreCase) return FindAccepted(Text, Text, Pattern, StartPos, Filter, Length);
    std::string LowText = Q_LowerCase(Text);
    std::string LowPattern = Q_LowerCase(Pattern);
    return FindAccepted(Text, LowText, LowPattern, StartPos, Filter, Length);
}

bool IsFieldMarker(std::string_view Candidate) {
    std::string_view Inner;
    if (!Enclosed(Candidate, FieldMarker, Inner)) return false;
    for (char C : Inner)
        if (!IsAsciiAlnumOrHigh(static_cast<unsigned char>(C))) return false;
    return true;
}

bool IsIndexMarker(std::string_view Candidate) {
    std::string_view Inner;
    if (!Enclosed(Candidate, IndexMarker, Inner)) return false;
    // One "." at the very end is allowed.
    if (Inner.size() > 1 && Inner.back() == '.') Inner.remove_suffix(1);
    size_t From = 0;
    for (;;) {
        size_t Dot = Inner.find('.', From);
        std::string_view Part =
            Inner.substr(From, Dot == std::string_view::npos ? std::string_view::npos : Dot - From);
        if (Part.empty() || !Q_IsInteger(Part)) return false;
        if (Dot == std::string_view::npos) return true;
        From = Dot + 1;
    }
}

bool IsLinkMarker(std::string_view Candidate) {
    std::string_view Inner;
    if (!Enclosed(Candidate, LinkMarker, Inner)) return false;
    std::string TaskName, FieldName;
    return SplitLinkMarker(Candidate, TaskName, FieldName);
}

bool IsExtraMarker(std::string_view Candidate) {
    std::string_view Inner;
    if (!Enclosed(Candidate, ExtraMarker, Inner)) return false;
    for (char C : Inner) {
        unsigned char U = static_cast<unsigned char>(C);
        if (U > 32 && U != 127) return true;
    }
    return false;
}

bool SplitLinkMarker(std::string_view Marker, std::string& TaskName, std::string& FieldName) {
    if (Marker.size() <= LinkMarker.size()) return false;
    std::string_view Inner = Marker.substr(2, Marker.size() - 4);
    size_t At = Inner.rfind('@');
    if (At == std::string_view::npos || At == 0 || At == Inner.size() - 1) return false;
    TaskName = std::string(Inner.substr(At + 1));
    FieldName = std::string(Inner.substr(0, At));
    return true;
}

std::string ReplacePattern(std::string_view Text, std::string_view Pattern, std::string_view NewText,
                           int Flags, TPatternFilter Filter) {
    const TCaseFolded Folded(Text, Pattern, (Flags & rfIgnoreCase) != 0);
    const std::string_view Search = Folded.Text, Pat = Folded.Pattern;
    // Collect the matches first, so that the result is allocated once at its final size.
    struct TMatch {
        int Pos, Length;
    };
    std::vector<TMatch> Matches;
    int Length;
    int Pos = FindAccepted(Text, Search, Pat, 1, Filter, Length);
    if (Pos == 0) return std::string(Text);
    size_t Removed = 0;
    while (Pos > 0) {
        Matches.push_back({Pos, Length});
        Removed += static_cast<size_t>(Length);
        if (!(Flags & rfReplaceAll)) break;
        Pos = FindAccepted(Text, Search, Pat, Pos + Length, Filter, Length);
    }
    std::string R;
    R.reserve(Text.size() - Removed + Matches.size() * NewText.size());
    size_t Done = 0;
    for (const TMatch& M : Matches) {
        R.append(Text.substr(Done, static_cast<size_t>(M.Pos) - 1 - Done));
        R.append(NewText);
        Done = static_cast<size_t>(M.Pos) - 1 + static_cast<size_t>(M.Length);
    }
    R.append(Text.substr(Done));
    return R;
}

std::string ReplacePatternBy(std::string_view Text, std::string_view Pattern, TReplaceCallback Callback,
                             int Flags) {
    const TCaseFolded Folded(Text, Pattern, (Flags & rfIgnoreCase) != 0);
    const std::string_view Search = Folded.Text, Pat = Folded.Pattern;
    std::string R;
    std::string NewText;
    bool Any = false;
    size_t Done = 0;
    int Length;
    int Pos = FindPatternImpl(Search, Pat, 1, Length);
    while (Pos > 0) {
        std::string_view Matched = Text.substr(static_cast<size_t>(Pos) - 1, static_cast<size_t>(Length));
        NewText.clear();
        if (Callback != nullptr) Callback(Matched, NewText);
        if (NewText.empty()) {
            // Not accepted: overlapping candidates from the next position are tried.
            Pos = FindPatternImpl(Search, Pat, Pos + 1, Length);
            continue;
        }
        if (!Any) {
            R.reserve(Text.size() + NewText.size());
            Any = true;
        }
        R.append(Text.substr(Done, static_cast<size_t>(Pos) - 1 - Done));
        R.append(NewText);
        Done = static_cast<size_t>(Pos) - 1 + static_cast<size_t>(Length);
        if (!(Flags & rfReplaceAll)) break;
        Pos = FindPatternImpl(Search, Pat, Pos + Length, Length);
    }
    if (!Any) return std::string(Text);
    R.append(Text.substr(Done));
    return R;
}

namespace {

// ReplaceWrapped as its steps read: each round finds the first wrapper of the whole current
// text and replaces it. Used for templates the single-pass form below does not cover.
std::string ReplaceWrappedByRounds(std::string_view Text, std::string_view Template, std::string_view Prefix,
                                   bool IgnoreCase, size_t MaxRounds) {
    const std::string Pattern = WrapperPattern(Template);
    const size_t Caret = Template.find('^'); // 0-based
    std::string Cur(Text);
    std::string Low = IgnoreCase ? Q_LowerCase(Text) : std::string();
    for (size_t Round = 0; Round < MaxRounds; ++Round) {
        int Length;
        int Pos =
            FindPatternImpl(IgnoreCase ? std::string_view(Low) : std::string_view(Cur), Pattern, 1, Length);
        if (Pos == 0) break;
        const size_t P = static_cast<size_t>(Pos) - 1;
        const size_t L = static_cast<size_t>(Length);
        // A wildcard inside the opening or closing lets a match be shorter than the template's
        // fixed bytes; the wrapped text is then kept inside the match.
        const size_t Fixed = Template.size() - 1;
        const size_t WrappedAt = P + (Caret < L ? Caret : L);
        size_t WrappedLen = L > Fixed ? L - Fixed : 0;
        if (WrappedLen > P + L - WrappedAt) WrappedLen = P + L - WrappedAt;
        auto Splice = [&](std::string& S) {
            std::string N;
            N.reserve(S.size() - L + Prefix.size() + WrappedLen);
            N.append(S, 0, P);
            N.append(Prefix);
            N.append(S, WrappedAt, WrappedLen);
            N.append(S, P + L, std::string::npos);
            S.swap(N);
        };
        Splice(Cur);
        if (IgnoreCase) Splice(Low);
    }
    return Cur;
}

// The current text of the single-pass ReplaceWrapped, held in three pieces: Left (final up to a
// few bytes at its end), Mid (between the last opening replaced and the place of its closing,
// which has been cut out) and Tail (the untouched rest of the input).
struct TWrapText {
    std::string Left;
    std::string Mid;
    size_t MidStart = 0;
    std::string_view Tail;

    size_t MidSize() const { return Mid.size() - MidStart; }
    size_t Size() const { return Left.size() + MidSize() + Tail.size(); }
    std::string_view MidView() const { return std::string_view(Mid).substr(MidStart); }

    // Bytes [From, To) of the whole text.
    void CopyRange(size_t From, size_t To, std::string& Out) const {
        Out.clear();
        const size_t L = Left.size(), M = MidSize();
        if (To > Size()) To = Size();
        for (size_t I = From; I < To;) {
            if (I < L) {
                size_t E = To < L ? To : L;
                Out.append(Left, I, E - I);
                I = E;
            } else if (I < L + M) {
                size_t E = To < L + M ? To : L + M;
                Out.append(Mid, MidStart + I - L, E - I);
                I = E;
            } else {
                Out.append(Tail.substr(I - L - M, To - I));
                I = To;
            }
        }
    }

    // Drops N bytes from the front of Mid, then of Tail.
    void DropFront(size_t N) {
        size_t FromMid = N < MidSize() ? N : MidSize();
        MidStart += FromMid;
        N -= FromMid;
        Tail.remove_prefix(N);
        if (MidStart == Mid.size()) Mid.clear(), MidStart = 0;
    }

    // Moves the bytes up to position To from Mid and Tail into Left.
    void MoveGapTo(size_t To) {
        size_t N = To - Left.size();
        size_t FromMid = N < MidSize() ? N : MidSize();
        Left.append(Mid, MidStart, FromMid);
        MidStart += FromMid;
        N -= FromMid;
        Left.append(Tail.substr(0, N));
        Tail.remove_prefix(N);
        if (MidStart == Mid.size()) Mid.clear(), MidStart = 0;
    }

    void ReplaceAt(size_t P, size_t OldLen, std::string_view New) {
        if (P > Left.size()) MoveGapTo(P);
        size_t InLeft = Left.size() - P < OldLen ? Left.size() - P : OldLen;
        Left.replace(P, InLeft, New);
        DropFront(OldLen - InLeft);
    }

    void EraseAt(size_t Q, size_t Len) {
        const size_t L = Left.size(), M = MidSize();
        if (Q < L) {
            size_t InLeft = L - Q < Len ? L - Q : Len;
            Left.erase(Q, InLeft);
            DropFront(Len - InLeft);
        } else if (Q < L + M) {
            size_t J = Q - L;
            if (J + Len >= M) {
                size_t InMid = M - J;
                Mid.resize(MidStart + J);
                Tail.remove_prefix(Len - InMid);
            } else
                Mid.erase(MidStart + J, Len);
            if (MidStart == Mid.size()) Mid.clear(), MidStart = 0;
        } else {
            size_t D = Q - L - M;
            if (MidStart > 0 && MidStart >= Mid.size() / 2) Mid.erase(0, MidStart), MidStart = 0;
            Mid.append(Tail.substr(0, D));
            Tail.remove_prefix(D + Len);
        }
    }

    // First occurrence of Needle at or after From; with MidFree the caller knows that no
    // occurrence lies wholly inside Mid.
    size_t Find(std::string_view Needle, size_t From, bool MidFree, std::string& Window) const {
        const size_t L = Left.size(), M = MidSize(), K = Needle.size();
        if (From < L) {
            CopyRange(From, L + K - 1, Window);
            size_t At = Window.find(Needle);
            if (At != std::string::npos) return From + At;
            From = L;
        }
        if (From < L + M) {
            if (!MidFree) {
                std::string_view MidV = MidView();
                const void* Hit = memmem(MidV.data() + (From - L), M - (From - L), Needle.data(), K);
                if (Hit != nullptr)
                    return L + static_cast<size_t>(static_cast<const char*>(Hit) - MidV.data());
            }
            size_t Straddle = L + M >= K - 1 ? L + M - (K - 1) : 0;
            if (Straddle < From) Straddle = From;
            CopyRange(Straddle, L + M + K - 1, Window);
            size_t At = Window.find(Needle);
            if (At != std::string::npos) return Straddle + At;
            From = L + M;
        }
        size_t Off = From - L - M;
        if (Off > Tail.size() || Tail.size() - Off < K) return std::string::npos;
        const void* Hit = memmem(Tail.data() + Off, Tail.size() - Off, Needle.data(), K);
        if (Hit == nullptr) return std::string::npos;
        return L + M + static_cast<size_t>(static_cast<const char*>(Hit) - Tail.data());
    }
};

} // namespace

std::string ReplaceWrapped(std::string_view Text, std::string_view Template, std::string_view Prefix,
                           bool IgnoreCase) {
    const size_t Caret = Template.find('^');
    // Without "^" there is no wrapped text.
    if (Caret == std::string_view::npos) return std::string(Text);
    const std::string_view Open = Template.substr(0, Caret);
    const std::string_view Close = Template.substr(Caret + 1);
    // When a replacement does not shorten the text, a prefix could rebuild a wrapper for ever;
    // the rounds are then bounded. A wildcard in the opening or closing makes the length of a
    // wrapper open, so a replacement need not shorten the text either.
    const bool WildInWrapper =
        Open.find(Wild) != std::string_view::npos || Close.find(Wild) != std::string_view::npos;
    const size_t MaxRounds =
        !WildInWrapper && Prefix.size() < Open.size() + Close.size() ? SIZE_MAX : Text.size() + 1;
    if (Open.empty() || WildInWrapper)
        return ReplaceWrappedByRounds(Text, Template, Prefix, IgnoreCase, MaxRounds);

    // One pass. After an opening at P is replaced, the text before P is unchanged and held no
    // opening, so the next opening starts at P - |Open| + 1 or later; the text between an opening
    // and its closing held no closing, so later closing searches skip it (Mid) but for its end.
    std::string LowInput;
    TWrapText Out, Low;
    Out.Tail = Text;
    Out.Left.reserve(Text.size());
    if (IgnoreCase) {
        LowInput = Q_LowerCase(Text);
        Low.Tail = LowInput;
        Low.Left.reserve(Text.size());
    }
    TWrapText& Search = IgnoreCase ? Low : Out;
    std::string Window;
    size_t From = 0;
    for (size_t Round = 0; Round < MaxRounds; ++Round) {
        size_t P = Search.Find(Open, From, false, Window);
        if (P == std::string::npos) break;
        size_t Q;
        if (Close.empty())
            Q = Search.Size();
        else {
            Q = Search.Find(Close, P + Open.size(), true, Window);
            if (Q == std::string::npos) break;
        }
        Out.EraseAt(Q, Close.size());
        Out.ReplaceAt(P, Open.size(), Prefix);
        if (IgnoreCase) {
            Low.EraseAt(Q, Close.size());
            Low.ReplaceAt(P, Open.size(), Prefix);
        }
        From = P + 1 >= Open.size() ? P + 1 - Open.size() : 0;
    }
    std::string R;
    R.reserve(Out.Size());
    R.append(Out.Left);
    R.append(Out.MidView());
    R.append(Out.Tail);
    return R;
}
