// The HTML piece tree: balanced searches, the top-level splitter and the lazily parsed piece lists.
//
// The balanced search, taken step by step, counts the openings before every candidate closing
// afresh and, with retry, starts over at every later opening. Here one walk keeps a running count
// (the chain of openings and the chain of closings only ever move forward), and a search whose
// closings run out switches to an occurrence index of the two texts, from which every further
// attempt is answered by binary search. The splitter keeps such indexes for the text it cuts, so
// unclosed tags and stray "<" cost one scan of the text per tag name instead of one per tag.
#include "core/HtmlTextList.h"
#include "core/QStrings.h"

#include <algorithm>
#include <utility>

#include "core/Qk_Base.h"

namespace {

// The first occurrence of S that starts at a position in [From, Limit); 0 for none.
int FindBefore(std::string_view T, std::string_view S, int From, int Limit) {
    if (S.empty()) return 0;
    if (From < 1) From = 1;
    if (From >= Limit || static_cast<size_t>(From) > T.size()) return 0;
    size_t Begin = static_cast<size_t>(From - 1);
    size_t Span = static_cast<size_t>(Limit - From) + S.size() - 1;
    std::string_view Window = T.substr(Begin, Span);
    size_t P = Window.find(S);
    return P == std::string_view::npos ? 0 : From + static_cast<int>(P);
}

// Whether no two occurrences of S can overlap (S has no proper border). Then every chain of
// occurrences searched onward from the end of the previous one is simply every occurrence.
bool NoSelfOverlap(std::string_view S) {
    if (S.size() < 2 || S.find(S[0], 1) == std::string_view::npos) return true;
    std::vector<int> Pi(S.size(), 0);
    for (size_t I = 1; I < S.size(); ++I) {
        int K = Pi[I - 1];
        while (K > 0 && S[I] != S[static_cast<size_t>(K)]) K = Pi[static_cast<size_t>(K) - 1];
        if (S[I] == S[static_cast<size_t>(K)]) ++K;
        Pi[I] = K;
    }
    return Pi.back() == 0;
}

// One attempt of the balanced search for the opening O standing at P: the result is P with
// Length through the balancing closing, 0 when no closing follows the opening, -1 when the
// closings run out; Openings is then the number of openings counted before the last closing.
int WalkOnce(std::string_view T, std::string_view O, std::string_view C, int P, int& Length, int& Openings) {
    const int N = static_cast<int>(O.size());
    const int CLen = static_cast<int>(C.size());
    Openings = 1;
    int Close = Q_PosStr(C, T, P + N);
    if (Close == 0) return 0;
    int K = 1;
    int Count = 1;
    int OFrom = P + N + 1; // the chain of openings goes on from here
    for (;;) {
        for (;;) {
            int O1 = FindBefore(T, O, OFrom, Close);
            if (O1 == 0) {
                OFrom = std::max(OFrom, Close);
                break;
            }
            ++Count;
            OFrom = O1 + N;
        }
        if (K >= Count) {
            Length = Close + CLen - P;
            return P;
        }
        int Next = Q_PosStr(C, T, Close + CLen);
        if (Next == 0) {
            Openings = Count;
            return -1;
        }
        ++K;
        Close = Next;
    }
}

// Every occurrence of an opening text O and a closing text C from a position on, with what the
// balanced search needs to answer any opening at or after that position by binary search. Valid
// only when neither text can overlap itself.
//
// For the closing number i (0-based), L[i] is the number of openings before it and
// G[i] = i - L[i]. An opening at P balances at the first closing i >= a (a: the first closing at
// or after P + N) with G[i] >= a - b (b: the first opening at or after P + N + 1). G rises by at
// most one from one closing to the next, so that closing is a itself or the first i > a with
// G[i] == a - b exactly.
class TBalanceIndex {
  public:
    int From = 1;

    void Build(std::string_view T, std::string_view O, std::string_view C, int Start) {
        From = Start < 1 ? 1 : Start;
        N = static_cast<int>(O.size());
        CLen = static_cast<int>(C.size());
        Collect(T, O, Os);
        Collect(T, C, Cs);
        L.resize(Cs.size());
        ByG.resize(Cs.size());
        size_t J = 0;
        for (size_t I = 0; I < Cs.size(); ++I) {
            while (J < Os.size() && Os[J] < Cs[I]) ++J;
            L[I] = static_cast<int>(J);
            ByG[I] = {static_cast<int>(I) - L[I], static_cast<int>(I)};
        }
        std::sort(ByG.begin(), ByG.end());
    }

    // The first opening at or after Pos, 0 for none.
    int NextOpening(int Pos) const {
        auto It = std::lower_bound(Os.begin(), Os.end(), Pos);
        return It == Os.end() ? 0 : *It;
    }

    // The balanced search for the opening at P (P >= From).
    int Match(int P, bool Retry, int& Length) const {
        const int NC = static_cast<int>(Cs.size());
        int A = LowerC(P + N);
        if (A == NC) return 0;
        for (;;) {
            int B = LowerO(P + N + 1);
            int Target = A - B;
            int Found = -1;
            if (A - L[static_cast<size_t>(A)] >= Target) {
                Found = A;
            } else {
                auto It = std::lower_bound(ByG.begin(), ByG.end(), std::pair<int, int>{Target, A});
                if (It != ByG.end() && It->first == Target) Found = It->second;
            }
            if (Found >= 0) {
                Length = Cs[static_cast<size_t>(Found)] + CLen - P;
                return P;
            }
            int Counted = 1 + std::max(0, L[static_cast<size_t>(NC - 1)] - B);
            if (!Retry || Counted <= 1) return -1;
            P = NextOpening(P + N);
            if (P == 0) return -1;
            A = LowerC(P + N);
            if (A == NC) return -1;
        }
    }

  private:
    int N = 1;
    int CLen = 1;
    std::vector<int> Os, Cs, L;
    std::vector<std::pair<int, int>> ByG;

    void Collect(std::string_view T, std::string_view S, std::vector<int>& Out) const {
        Out.clear();
        if (S.empty()) return;
        for (int P = Q_PosStr(S, T, From); P != 0; P = Q_PosStr(S, T, P + static_cast<int>(S.size())))
            Out.push_back(P);
    }
    int LowerO(int Pos) const {
        return static_cast<int>(std::lower_bound(Os.begin(), Os.end(), Pos) - Os.begin());
    }
    int LowerC(int Pos) const {
        return static_cast<int>(std::lower_bound(Cs.begin(), Cs.end(), Pos) - Cs.begin());
    }
};

// The retries of a search whose first attempt at P ran out of closings after counting more than
// one opening: every next opening is tried in turn.
int RetryWalk(std::string_view T, std::string_view O, std::string_view C, int P, int& Length) {
    const int N = static_cast<int>(O.size());
    for (;;) {
        P = Q_PosStr(O, T, P + N);
        if (P == 0) return -1;
        int Openings = 1;
        int R = WalkOnce(T, O, C, P, Length, Openings);
        if (R == 0) return -1;
        if (R > 0) return R;
        if (Openings <= 1) return -1;
    }
}

// The balanced searches of one text being split. A pair of opening and closing texts is searched
// by walking until a search for it fails once; from then on it is answered from an index.
class TSplitSearch {
  public:
    explicit TSplitSearch(std::string_view Text) : T(Text) {}

    int Match(std::string_view O, std::string_view C, int P, bool Retry, int& Length) {
        const int N = static_cast<int>(O.size());
        TEntry* E = Lookup(O, C);
        if (E != nullptr && E->Indexed && P >= E->Index.From) return E->Index.Match(P, Retry, Length);
        // No closing text stands at or after NoCloseFrom: an opening after it has none either.
        if (E != nullptr && E->NoCloseFrom > 0 && P + N >= E->NoCloseFrom) {
            Length = 0;
            return 0;
        }
        int Openings = 1;
        int R = WalkOnce(T, O, C, P, Length, Openings);
        if (R == 0 && E != nullptr && (E->NoCloseFrom == 0 || P + N < E->NoCloseFrom)) E->NoCloseFrom = P + N;
        if (R > 0) return R;
        if (E == nullptr) {
            Entries.push_back(std::make_unique<TEntry>());
            E = Entries.back().get();
            E->O = O;
            E->C = C;
            if (R == 0) E->NoCloseFrom = P + N;
            if (NoSelfOverlap(O) && NoSelfOverlap(C)) {
                E->Index.Build(T, O, C, P);
                E->Indexed = true;
            }
        }
        if (R == 0) return 0;
        if (!Retry || Openings <= 1) return -1;
        if (E->Indexed && P >= E->Index.From) {
            int Next = E->Index.NextOpening(P + N);
            if (Next == 0) return -1;
            R = E->Index.Match(Next, true, Length);
            return R == 0 ? -1 : R;
        }
        return RetryWalk(T, O, C, P, Length);
    }

    // FindBalanced over the text being split.
    int Find(std::string_view O, std::string_view C, int Start, bool Retry, int& Length) {
        Length = 0;
        TEntry* E = Lookup(O, C);
        int P = (E != nullptr && E->Indexed && Start >= E->Index.From) ? E->Index.NextOpening(Start)
                                                                       : Q_PosStr(O, T, Start);
        if (P == 0) return 0;
        int R = Match(O, C, P, Retry, Length);
        if (R == 0) return -1;
        if (R < 0) return -2;
        return R;
    }

  private:
    struct TEntry {
        std::string O, C;
        bool Indexed = false;
        int NoCloseFrom = 0; // 0: not known
        TBalanceIndex Index;
    };
    std::string_view T;
    std::vector<std::unique_ptr<TEntry>> Entries;

    TEntry* Lookup(std::string_view O, std::string_view C) {
        for (auto& E : Entries)
            if (E->O == O && E->C == C) return E.get();
        return nullptr;
    }
};

void AddPiece(TStringList& List, std::string_view Text, int From, int Count, int& Added) {
    if (Count <= 0) return;
    List.Add(std::string(Text.substr(static_cast<size_t>(From - 1), static_cast<size_t>(Count))));
    ++Added;
}

// Whether Text lies inside a piece of List's tree (which a fresh parse is about to release).
bool InsideOwnPieces(const TStringList& List, std::string_view Text) {
    if (Text.empty()) return false;
    const char* D = Text.data();
    for (const auto& Item : List) {
        const char* B = Item.S.data();
        if (D >= B && D < B + Item.S.size()) return true;
        if (auto* Child = dynamic_cast<const TStringList*>(Item.Object))
            if (InsideOwnPieces(*Child, Text)) return true;
    }
    return false;
}

// Negation with the wrap of 32-bit arithmetic (the lowest value stays itself).
int32_t Negate(int32_t V) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(V));
}

} // namespace

int MatchBalanced(std::string_view Text, std::string_view CloseText, int Pos, int& Length, bool Retry) {
    const int N = Length;
    Length = 0;
    if (CloseText.empty() || N < 1 || Pos < 1 ||
        static_cast<size_t>(Pos - 1) + static_cast<size_t>(N) > Text.size())
        return 0;
    std::string_view O = Text.substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(N));
    int Openings = 1;
    int R = WalkOnce(Text, O, CloseText, Pos, Length, Openings);
    if (R != -1) return R;
    if (!Retry || Openings <= 1) return -1;
    if (NoSelfOverlap(O) && NoSelfOverlap(CloseText)) {
        TBalanceIndex Index;
        Index.Build(Text, O, CloseText, Pos);
        int Next = Index.NextOpening(Pos + N);
        if (Next == 0) return -1;
        R = Index.Match(Next, true, Length);
        return R == 0 ? -1 : R;
    }
    return RetryWalk(Text, O, CloseText, Pos, Length);
}

int FindBalanced(std::string_view Text, std::string_view OpenText, std::string_view CloseText, int StartPos,
                 bool Retry, int& Length) {
    Length = 0;
    int P = Q_PosStr(OpenText, Text, StartPos);
    if (P == 0) return 0;
    int Len = static_cast<int>(OpenText.size());
    int R = MatchBalanced(Text, CloseText, P, Len, Retry);
    if (R == 0) return -1;
    if (R < 0) return -2;
    Length = Len;
    return R;
}

namespace HtmlTreeDetail {
int MatchBalancedIndexed(std::string_view Text, std::string_view CloseText, int Pos, int& Length,
                         bool Retry) {
    const int N = Length;
    if (CloseText.empty() || N < 1 || Pos < 1 ||
        static_cast<size_t>(Pos - 1) + static_cast<size_t>(N) > Text.size()) {
        Length = 0;
        return 0;
    }
    std::string_view O = Text.substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(N));
    if (!NoSelfOverlap(O) || !NoSelfOverlap(CloseText))
        return MatchBalanced(Text, CloseText, Pos, Length, Retry);
    Length = 0;
    TBalanceIndex Index;
    Index.Build(Text, O, CloseText, Pos);
    return Index.Match(Pos, Retry, Length);
}
} // namespace HtmlTreeDetail

bool SplitTopLevel(std::string_view Text, TStringList& List, int Limit) {
    static constexpr std::string_view TagOpen = "<";
    static constexpr std::string_view TagClose = ">";
    const int Len = static_cast<int>(Text.size());
    TSplitSearch Search(Text);
    int Added = 0;
    int Pos = 1;
    std::string Close;
    while (Pos <= Len) {
        int TagLen = 0;
        int TagPos = Search.Find(TagOpen, TagClose, Pos, true, TagLen);
        if (TagPos < 1) {
            AddPiece(List, Text, Pos, Len - Pos + 1, Added);
            break;
        }
        if (TagPos > Pos) {
            AddPiece(List, Text, Pos, TagPos - Pos, Added);
            Pos = TagPos;
        }
        std::string_view Tag = Text.substr(static_cast<size_t>(TagPos - 1), static_cast<size_t>(TagLen));
        size_t Blank = Tag.find(' ');
        std::string_view Name =
            Blank != std::string_view::npos ? Tag.substr(0, Blank) : Tag.substr(0, Tag.size() - 1);
        Close.assign("</");
        Close.append(Name.substr(1));
        Close.push_back('>');
        int ElemLen = 0;
        int Elem = Search.Match(Name, Close, TagPos, false, ElemLen);
        if (Elem >= 1) {
            int End = Elem + ElemLen; // just after the element
            if (TagPos == 1 && End - 1 == Len) {
                int ContentFrom = TagPos + TagLen;
                int ContentEnd = End - static_cast<int>(Close.size());
                AddPiece(List, Text, ContentFrom, ContentEnd - ContentFrom, Added);
                Pos = End;
                break;
            }
            AddPiece(List, Text, TagPos, ElemLen, Added);
            Pos = End;
            if (Limit == 0) {
                AddPiece(List, Text, Pos, Len - Pos + 1, Added);
                break;
            }
        } else {
            AddPiece(List, Text, TagPos, TagLen, Added);
            Pos = TagPos + TagLen;
        }
        if (Added == Limit) {
            AddPiece(List, Text, Pos, Len - Pos + 1, Added);
            break;
        }
    }
    if (Added == 0 || (Added == 1 && List.Strings(List.Count() - 1) == Text)) {
        List.Clear();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// THtmlTextList

THtmlTextList::~THtmlTextList() {
    ClearTree();
}

void THtmlTextList::SetChild(int Index, std::unique_ptr<THtmlTextList> Child) {
    TObject*& Slot = Objects(Index);
    auto* Old = dynamic_cast<THtmlTextList*>(Slot);
    Slot = nullptr;
    if (Old != nullptr && Old->FOwnedIndex < FOwned.size() && FOwned[Old->FOwnedIndex].get() == Old) {
        size_t At = Old->FOwnedIndex;
        if (At + 1 != FOwned.size()) {
            std::swap(FOwned[At], FOwned.back());
            FOwned[At]->FOwnedIndex = At;
        }
        FOwned.pop_back(); // releases Old and its tree
    }
    if (Child) {
        Child->FOwnedIndex = FOwned.size();
        Slot = Child.get();
        FOwned.push_back(std::move(Child));
    }
}

void THtmlTextList::ClearTree() {
    for (int I = 0; I < Count(); ++I) Objects(I) = nullptr;
    FOwned.clear();
    Clear();
}

bool THtmlTextList::Parse(std::string_view Text, int Limit) {
    if (InsideOwnPieces(*this, Text)) {
        std::string Copy(Text);
        return Parse(Copy, Limit);
    }
    ClearTree();
    if (!SplitTopLevel(Text, *this, Limit)) return false;
    if (Count() == 1) {
        TStringList Inner;
        SplitTopLevel(Strings(0), Inner, Limit);
        if (Inner.Count() > 1) {
            Clear();
            Reserve(Inner.Count());
            for (int I = 0; I < Inner.Count(); ++I) Add(std::move(Inner.Strings(I)));
        }
    }
    return true;
}

bool ParseChild(THtmlTextList* List, int Index, int Limit) {
    if (List == nullptr || Index < 0 || Index >= List->Count()) return false;
    if (ChildAt(List, Index) != nullptr) return false;
    if (List->Strings(Index).empty()) return false;
    auto Child = std::make_unique<THtmlTextList>();
    if (!Child->Parse(List->Strings(Index), Limit)) return false;
    List->SetChild(Index, std::move(Child));
    return true;
}

void THtmlTextList::ParseChildren() {
    // Depth first to the leaves; the order of the lists worked on does not change what each gets.
    std::vector<THtmlTextList*> Pending{this};
    while (!Pending.empty()) {
        THtmlTextList* L = Pending.back();
        Pending.pop_back();
        for (int I = 0; I < L->Count(); ++I)
            if (ParseChild(L, I, -1)) Pending.push_back(ChildAt(L, I));
    }
}

void THtmlTextList::ParseAll(std::string_view Text) {
    if (InsideOwnPieces(*this, Text)) {
        std::string Copy(Text);
        ParseAll(Copy);
        return;
    }
    ClearTree();
    Parse(Text, -1);
    ParseChildren();
}

void THtmlTextList::ParsePaths(std::string_view Text, const IntPlane& Paths) {
    if (InsideOwnPieces(*this, Text)) {
        std::string Copy(Text);
        ParsePaths(Copy, Paths);
        return;
    }
    ClearTree();
    int Limit = 0;
    for (const Integers& P : Paths) {
        if (P.empty()) continue;
        if (P[0] < 0) {
            Limit = -1;
            break;
        }
        Limit = std::max(Limit, static_cast<int>(P[0]));
    }
    if (!Parse(Text, Limit) || Limit == 0) return;

    struct TGroup {
        int32_t First;
        IntPlane Rest;
    };
    std::vector<TGroup> Groups;
    for (const Integers& P : Paths) {
        if (P.empty()) continue;
        TGroup* G = nullptr;
        for (auto& Each : Groups)
            if (Each.First == P[0]) {
                G = &Each;
                break;
            }
        if (G == nullptr) {
            Groups.push_back(TGroup{P[0], {}});
            G = &Groups.back();
        }
        if (P.size() > 1) G->Rest.emplace_back(P.begin() + 1, P.end());
    }

    auto ParseInto = [this](int Index, const IntPlane& Rest) {
        SetChild(Index, nullptr);
        auto Child = std::make_unique<THtmlTextList>();
        Child->ParsePaths(Strings(Index), Rest);
        if (Child->Count() > 0) SetChild(Index, std::move(Child));
    };
    for (const TGroup& G : Groups) {
        if (G.Rest.empty()) continue;
        if (G.First < 0) {
            for (int I = 0; I < Count(); ++I) ParseInto(I, G.Rest);
        } else if (G.First > 0 && Count() >= G.First) {
            ParseInto(G.First - 1, G.Rest);
        }
    }
}

std::string PathText(const THtmlTextList* List, const Integers& Path, int Depth) {
    if (List == nullptr || Depth < 0 || static_cast<size_t>(Depth) >= Path.size()) return {};
    const int32_t N = Path[static_cast<size_t>(Depth)];
    if (N > 0) {
        if (N > List->Count()) return {};
        if (THtmlTextList* Child = ChildAt(List, N - 1)) {
            std::string Deeper = PathText(Child, Path, Depth + 1);
            if (!Deeper.empty()) return Deeper;
        }
        return List->Strings(N - 1);
    }
    if (N == 0) return List->WholeText();
    const int64_t From = -static_cast<int64_t>(N);
    if (From > List->Count()) return {};
    std::string Result;
    for (int I = static_cast<int>(From) - 1; I < List->Count(); ++I) {
        if (I >= From) Result.push_back(PieceSeparator);
        if (THtmlTextList* Child = ChildAt(List, I)) {
            std::string Item = PathText(Child, Path, Depth + 1);
            if (Item.empty()) Item = Child->WholeText();
            Result += Item;
        }
    }
    return Result;
}

std::string THtmlTextList::PathsText(std::string_view Text, const IntPlane& Paths) {
    ParsePaths(Text, Paths);
    std::string Result;
    for (size_t I = 0; I < Paths.size(); ++I) {
        if (I > 0) Result.push_back(PathSeparator);
        Result += PathText(this, Paths[I], 0);
    }
    return Result;
}

int THtmlTextList::GeneralisePaths(const IntPlane& Paths) const {
    if (Paths.empty()) return -1;
    size_t M = Paths[0].size();
    for (const Integers& P : Paths) M = std::min(M, P.size());
    if (M == 0) return -1;
    for (size_t Level = 0; Level < M; ++Level) {
        bool Same = true;
        for (const Integers& P : Paths)
            if (P[Level] != Paths[0][Level]) {
                Same = false;
                break;
            }
        if (!Same) {
            M = Level + 1;
            break;
        }
    }
    if (M == 1) return -1;
    int Best = -1;
    int BestScore = 0;
    for (size_t Level = 0; Level + 1 < M; ++Level) {
        Integers Widened = Paths[0];
        Widened[Level] = Negate(Widened[Level]);
        TStringList2 Items;
        Items.SetSeparator(std::string_view(&PieceSeparator, 1));
        Items.KeepRaw = false;
        Items.Split(PathText(this, Widened, 0));
        int Score = Items.Count() + static_cast<int>(Level);
        if (Best < 0 || Score >= BestScore) {
            Best = static_cast<int>(Level);
            BestScore = Score;
        }
    }
    return Best;
}

std::string THtmlTextList::WholeText() const {
    size_t Size = 0;
    for (const auto& Item : *this) Size += Item.S.size();
    std::string Result;
    Result.reserve(Size);
    for (const auto& Item : *this) Result += Item.S;
    return Result;
}

std::string PathOfMarker(const THtmlTextList* List, std::string_view Marker) {
    if (List == nullptr || Marker.empty()) return "0";
    for (int I = 0; I < List->Count(); ++I) {
        if (List->Strings(I).find(Marker) == std::string::npos) continue;
        std::string Number = std::to_string(I + 1);
        if (THtmlTextList* Child = ChildAt(List, I)) {
            std::string Deeper = PathOfMarker(Child, Marker);
            if (Deeper != "0") return Number + "." + Deeper;
        }
        return Number;
    }
    return "0";
}

void HtmlOutline(const THtmlTextList* List, TStringList* Lines, std::string_view Indent,
                 std::string_view Step) {
    if (Lines == nullptr || List == nullptr) return;
    auto Line = [&](std::string_view A, std::string_view B) {
        std::string S;
        S.reserve(A.size() + B.size());
        S.append(A);
        S.append(B);
        Lines->Add(std::move(S));
    };
    for (int I = 0; I < List->Count(); ++I) {
        const std::string& Piece = List->Strings(I);
        THtmlTextList* Child = ChildAt(List, I);
        if (Child == nullptr) {
            Line(Indent, Piece);
            continue;
        }
        std::string W = Child->WholeText();
        if (W == Piece) {
            HtmlOutline(Child, Lines, Indent, Step);
            continue;
        }
        std::string Deeper(Indent);
        Deeper.append(Step);
        size_t At = std::string::npos;
        std::string Framed;
        Framed.reserve(W.size() + 2);
        Framed.push_back('>');
        Framed += W;
        Framed.push_back('<');
        size_t F = Piece.find(Framed);
        if (F != std::string::npos)
            At = F + 1;
        else
            At = Piece.find(W);
        if (At != std::string::npos) {
            Line(Indent, std::string_view(Piece).substr(0, At));
            HtmlOutline(Child, Lines, Deeper, Step);
            Line(Indent, std::string_view(Piece).substr(At + W.size()));
        } else {
            Line(Indent, Piece);
            HtmlOutline(Child, Lines, Deeper, Step);
        }
    }
}

THtmlTextList* ChildAt(const THtmlTextList* List, int Index) {
    if (List == nullptr || Index < 0 || Index >= List->Count()) return nullptr;
    return dynamic_cast<THtmlTextList*>(List->Objects(Index));
}
