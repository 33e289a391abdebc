// The HTML piece tree: balanced searches, the top-level splitter and the lazily parsed piece lists.
//
// The balanced search, taken step by step, counts the openings before every candidate closing
// afresh and, with retry, starts over at every later opening. Here one walk keeps a running count
// (the chain of openings and the chain of closings only ever move forward), and a pair of opening
// and closing texts whose walks grow long switches to an occurrence index of the two texts, from
// which every further search is answered by binary search.
//
// A parsed tree holds one copy of the page; every piece is a stretch of it (its strings are filled
// only when read), and every level's searches go to one set of indexes kept for the whole page. A
// search in a piece is the same search in the page cut off at the piece's end: the searches only
// look forward from the opening, so only the end of the piece bounds them. So an element nested
// thousands deep is walked a few times in all instead of once per level.
#include "core/HtmlTextList.h"
#include "core/QStrings.h"

#include <algorithm>
#include <climits>
#include <unordered_map>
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

    // The first opening at or after Pos that ends by End, 0 for none.
    int NextOpening(int Pos, int End = INT_MAX) const {
        auto It = std::lower_bound(Os.begin(), Os.end(), Pos);
        return It == Os.end() || *It > End - N + 1 ? 0 : *It;
    }

    // The balanced search for the opening at P (P >= From) in the text cut off after byte End:
    // only the closings that end by End take part.
    int Match(int P, bool Retry, int& Length, int End = INT_MAX) const {
        const int NC = End == INT_MAX ? static_cast<int>(Cs.size())
                                      : static_cast<int>(std::upper_bound(Cs.begin(), Cs.end(), End - CLen + 1) -
                                                         Cs.begin());
        int A = LowerC(P + N);
        if (A >= NC) return 0;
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
            if (Found >= 0 && Found < NC) {
                Length = Cs[static_cast<size_t>(Found)] + CLen - P;
                return P;
            }
            int Counted = 1 + std::max(0, L[static_cast<size_t>(NC - 1)] - B);
            if (!Retry || Counted <= 1) return -1;
            P = NextOpening(P + N, End);
            if (P == 0) return -1;
            A = LowerC(P + N);
            if (A >= NC) return -1;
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

} // namespace

namespace HtmlTreeDetail {

// The balanced searches of one text (a page and every piece cut from it). Each is made in the
// text cut off after byte End. A pair of opening and closing texts is searched by walking until
// its walks together have covered more than the text's length, or until a search with retry
// fails once; from then on it is answered from an index of the whole text.
class TPageSearch {
  public:
    explicit TPageSearch(std::string_view Text) : T(Text) {}

    int Match(std::string_view O, std::string_view C, int P, bool Retry, int End, int& Length) {
        const int N = static_cast<int>(O.size());
        Length = 0;
        TEntry& E = Lookup(O, C);
        if (E.Indexed) return E.Index.Match(P, Retry, Length, End);
        // No closing text stands at or after NoCloseFrom: an opening after it has none either.
        if (E.NoCloseFrom > 0 && P + N >= E.NoCloseFrom) return 0;
        const std::string_view V = T.substr(0, static_cast<size_t>(End));
        int Openings = 1;
        int R = WalkOnce(V, O, C, P, Length, Openings);
        E.Walked += R > 0 ? Length : End - P + 1;
        if (R == 0 && static_cast<size_t>(End) == T.size() && (E.NoCloseFrom == 0 || P + N < E.NoCloseFrom))
            E.NoCloseFrom = P + N;
        if (R == -1 && Retry && Openings > 1) {
            if (!E.Indexable) return RetryWalk(V, O, C, P, Length);
            BuildIndex(E);
            int Next = E.Index.NextOpening(P + N, End);
            if (Next == 0) return -1;
            R = E.Index.Match(Next, true, Length, End);
            return R == 0 ? -1 : R;
        }
        if (E.Indexable && E.Walked > static_cast<int64_t>(T.size())) BuildIndex(E);
        return R;
    }

    // FindBalanced in the text cut off after byte End.
    int Find(std::string_view O, std::string_view C, int StartPos, bool Retry, int End, int& Length) {
        Length = 0;
        int P = Q_PosStr(O, T.substr(0, static_cast<size_t>(End)), StartPos);
        if (P == 0) return 0;
        int R = Match(O, C, P, Retry, End, Length);
        if (R == 0) return -1;
        if (R < 0) return -2;
        return R;
    }

  private:
    struct TEntry {
        bool Indexable = false; // neither text overlaps itself
        bool Indexed = false;
        int NoCloseFrom = 0; // 0: not known
        int64_t Walked = 0;  // bytes covered by walks so far
        std::string O, C;
        TBalanceIndex Index;
    };
    std::string_view T;
    std::unordered_map<std::string, TEntry> Entries;
    std::string Key;

    TEntry& Lookup(std::string_view O, std::string_view C) {
        // Page text holds no #7, so the key names the pair.
        Key.assign(O);
        Key.push_back(PathSeparator);
        Key.append(C);
        auto [It, Added] = Entries.try_emplace(Key);
        if (Added) {
            It->second.O.assign(O);
            It->second.C.assign(C);
            It->second.Indexable = NoSelfOverlap(O) && NoSelfOverlap(C);
        }
        return It->second;
    }
    void BuildIndex(TEntry& E) {
        E.Index.Build(T, E.O, E.C, 1);
        E.Indexed = true;
    }
};

// One copy of the text a tree was parsed from, with the searches made in it.
struct THtmlPage {
    explicit THtmlPage(std::string_view Source) : Text(Source), Search(Text) {}
    THtmlPage(const THtmlPage&) = delete;
    THtmlPage& operator=(const THtmlPage&) = delete;
    const std::string Text;
    TPageSearch Search;
};

} // namespace HtmlTreeDetail

namespace {

using HtmlTreeDetail::THtmlPage;
using HtmlTreeDetail::TPageSearch;
using TSpan = THtmlTextList::TSpan;

void AddSpan(std::vector<TSpan>& Out, int From, int Count, int& Added) {
    if (Count <= 0) return;
    Out.push_back(TSpan{From, Count});
    ++Added;
}

// The top-level split of the stretch [From, To] (1-based, inclusive) of the text that Search
// searches, as stretches of that text. False (and nothing in Out) when it cannot be split.
bool SplitSpans(std::string_view Text, TPageSearch& Search, int From, int To, int Limit,
                std::vector<TSpan>& Out) {
    static constexpr std::string_view TagOpen = "<";
    static constexpr std::string_view TagClose = ">";
    Out.clear();
    int Added = 0;
    int Pos = From;
    std::string Close;
    while (Pos <= To) {
        int TagLen = 0;
        int TagPos = Search.Find(TagOpen, TagClose, Pos, true, To, TagLen);
        if (TagPos < 1) {
            AddSpan(Out, Pos, To - Pos + 1, Added);
            break;
        }
        if (TagPos > Pos) {
            AddSpan(Out, Pos, TagPos - Pos, Added);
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
        int Elem = Search.Match(Name, Close, TagPos, false, To, ElemLen);
        if (Elem >= 1) {
            int End = Elem + ElemLen; // just after the element
            if (TagPos == From && End - 1 == To) {
                int ContentFrom = TagPos + TagLen;
                int ContentEnd = End - static_cast<int>(Close.size());
                AddSpan(Out, ContentFrom, ContentEnd - ContentFrom, Added);
                Pos = End;
                break;
            }
            AddSpan(Out, TagPos, ElemLen, Added);
            Pos = End;
            if (Limit == 0) {
                AddSpan(Out, Pos, To - Pos + 1, Added);
                break;
            }
        } else {
            AddSpan(Out, TagPos, TagLen, Added);
            Pos = TagPos + TagLen;
        }
        if (Added == Limit) {
            AddSpan(Out, Pos, To - Pos + 1, Added);
            break;
        }
    }
    // One piece equal to the text is the whole stretch: a piece of the same length as the text.
    if (Added == 0 || (Added == 1 && Out.back().Len == To - From + 1)) {
        Out.clear();
        return false;
    }
    return true;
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
    TPageSearch Search(Text);
    std::vector<TSpan> Spans;
    if (!SplitSpans(Text, Search, 1, static_cast<int>(Text.size()), Limit, Spans)) {
        List.Clear();
        return false;
    }
    for (const TSpan& S : Spans)
        List.Add(std::string(Text.substr(static_cast<size_t>(S.From - 1), static_cast<size_t>(S.Len))));
    return true;
}

// ---------------------------------------------------------------------------------------------
// THtmlTextList

THtmlTextList::~THtmlTextList() {
    ClearTree();
}

bool THtmlTextList::Viewed(int Index) const {
    return FPage && FSpans.size() == static_cast<size_t>(Count()) && Index >= 0 && Index < Count() &&
           !FSpans[static_cast<size_t>(Index)].Own;
}

std::string_view THtmlTextList::PieceView(int Index) const {
    if (!Viewed(Index)) return TStringList::Strings(Index);
    const TSpan& S = FSpans[static_cast<size_t>(Index)];
    return std::string_view(FPage->Text).substr(static_cast<size_t>(S.From - 1), static_cast<size_t>(S.Len));
}

const std::string& THtmlTextList::Strings(int Index) const {
    // Filling the string slot of a piece read for the first time changes no piece.
    auto* Self = const_cast<THtmlTextList*>(this);
    std::string& Slot = Self->TStringList::Strings(Index);
    if (Viewed(Index)) {
        TSpan& S = FSpans[static_cast<size_t>(Index)];
        if (!S.Filled) {
            Slot.assign(PieceView(Index));
            S.Filled = true;
        }
    }
    return Slot;
}

std::string& THtmlTextList::Strings(int Index) {
    std::string& Slot = const_cast<std::string&>(std::as_const(*this).Strings(Index));
    // The string may be changed through the reference: from now on it is the piece.
    if (Viewed(Index)) FSpans[static_cast<size_t>(Index)].Own = true;
    return Slot;
}

void THtmlTextList::FillAll() const {
    for (int I = 0; I < Count(); ++I) Strings(I);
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
        std::unique_ptr<THtmlTextList> Gone = std::move(FOwned.back());
        FOwned.pop_back();
        Gone->ClearTree();
    }
    if (Child) {
        Child->FOwnedIndex = FOwned.size();
        Slot = Child.get();
        FOwned.push_back(std::move(Child));
    }
}

void THtmlTextList::ClearTree() {
    // Released level by level rather than by recursion, so a tree nested thousands deep does not
    // run the stack out.
    std::vector<std::unique_ptr<THtmlTextList>> Gone = std::move(FOwned);
    FOwned.clear();
    for (int I = 0; I < Count(); ++I) Objects(I) = nullptr;
    Clear();
    FSpans.clear();
    FPage.reset();
    while (!Gone.empty()) {
        std::unique_ptr<THtmlTextList> L = std::move(Gone.back());
        Gone.pop_back();
        for (auto& C : L->FOwned) Gone.push_back(std::move(C));
        L->FOwned.clear();
        for (int I = 0; I < L->Count(); ++I) L->Objects(I) = nullptr;
    }
}

bool THtmlTextList::ParseSpan(const std::shared_ptr<HtmlTreeDetail::THtmlPage>& Page, int From, int To,
                              int Limit) {
    ClearTree();
    std::vector<TSpan> Spans;
    if (!SplitSpans(Page->Text, Page->Search, From, To, Limit, Spans)) return false;
    if (Spans.size() == 1) {
        std::vector<TSpan> Inner;
        const TSpan Only = Spans[0];
        if (SplitSpans(Page->Text, Page->Search, Only.From, Only.From + Only.Len - 1, Limit, Inner) &&
            Inner.size() > 1)
            Spans = std::move(Inner);
    }
    FPage = Page;
    Reserve(static_cast<int>(Spans.size()));
    for (size_t I = 0; I < Spans.size(); ++I) Add(std::string());
    FSpans = std::move(Spans);
    return true;
}

bool THtmlTextList::Parse(std::string_view Text, int Limit) {
    // The copy comes first: Text may lie in a piece of the tree about to be released.
    auto Page = std::make_shared<HtmlTreeDetail::THtmlPage>(Text);
    return ParseSpan(Page, 1, static_cast<int>(Page->Text.size()), Limit);
}

bool ParseChild(THtmlTextList* List, int Index, int Limit) {
    if (List == nullptr || Index < 0 || Index >= List->Count()) return false;
    if (ChildAt(List, Index) != nullptr) return false;
    if (List->PieceView(Index).empty()) return false;
    auto Child = std::make_unique<THtmlTextList>();
    bool Made;
    if (List->Viewed(Index)) {
        const THtmlTextList::TSpan& S = List->FSpans[static_cast<size_t>(Index)];
        Made = Child->ParseSpan(List->FPage, S.From, S.From + S.Len - 1, Limit);
    } else {
        Made = Child->Parse(List->TStringList::Strings(Index), Limit);
    }
    if (!Made) return false;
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
    Parse(Text, -1);
    ParseChildren();
}

void THtmlTextList::ParsePaths(std::string_view Text, const IntPlane& Paths) {
    auto Page = std::make_shared<HtmlTreeDetail::THtmlPage>(Text);
    ParsePathsSpan(Page, 1, static_cast<int>(Page->Text.size()), Paths);
}

void THtmlTextList::ParsePathsSpan(const std::shared_ptr<HtmlTreeDetail::THtmlPage>& Page, int From, int To,
                                   const IntPlane& Paths) {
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
    if (!ParseSpan(Page, From, To, Limit) || Limit == 0) return;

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
        const TSpan& S = FSpans[static_cast<size_t>(Index)];
        Child->ParsePathsSpan(FPage, S.From, S.From + S.Len - 1, Rest);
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
        return std::string(List->PieceView(N - 1));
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
    for (int I = 0; I < Count(); ++I) Size += PieceView(I).size();
    std::string Result;
    Result.reserve(Size);
    for (int I = 0; I < Count(); ++I) Result += PieceView(I);
    return Result;
}

std::string PathOfMarker(const THtmlTextList* List, std::string_view Marker) {
    if (List == nullptr || Marker.empty()) return "0";
    for (int I = 0; I < List->Count(); ++I) {
        if (List->PieceView(I).find(Marker) == std::string_view::npos) continue;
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
        const std::string_view Piece = List->PieceView(I);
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
        if (F != std::string_view::npos)
            At = F + 1;
        else
            At = Piece.find(W);
        if (At != std::string_view::npos) {
            Line(Indent, Piece.substr(0, At));
            HtmlOutline(Child, Lines, Deeper, Step);
            Line(Indent, Piece.substr(At + W.size()));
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
