// The HTML piece tree: balanced searches, the top-level splitter and the lazily parsed piece lists.
//
// The balanced search, taken step by step, counts the openings before every candidate closing
// afresh and, with retry, starts over at every later opening. Here one walk keeps a running count
// (the chain of openings and the chain of closings only ever move forward), and a pair of opening
// and closing texts whose walks grow long switches to an occurrence index of the two texts, from
// which every further search is answered by binary search. The pair of a tag name and its closing
// ("<td", "</td>") gets its index at once, read from an index of the words between the "<" and ">"
// of the page: a page whose every level has tag names of its own is searched without a walk per
// level.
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
#include <memory>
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

// Every occurrence of an opening text O and a closing text C, with what the balanced search needs
// to answer any opening by binary search.
//
// The search counts the openings of a chain (each found onward from the end of the one before)
// and walks a chain of closings the same way. A chain is fixed by its first member; the chain that
// starts at the first occurrence (the main chain) takes every occurrence unless occurrences overlap
// in the text, and a chain starting elsewhere joins it at the latest where a run of overlapping
// occurrences ends. A search walks its own chains until both have joined the main chains and
// answers the rest from these:
//
// for the main closing number i (0-based), L[i] is the number of main openings before it and
// G[i] = i - L[i]. Once the closing chain stands at main closing a with K closings taken and Count
// openings counted, and the opening chain goes on at main opening b, the closing i > a balances
// when K + (i - a) >= Count + (L[i] - b). G rises by at most one from one closing to the next, so
// the first such closing is the first one with G[i] == a - b + Count - K exactly.
class TBalanceIndex {
  public:
    // Collects the occurrences of O and C that start at or after From.
    void Build(std::string_view T, std::string_view O, std::string_view C, int From) {
        std::vector<int> Os, Cs;
        Collect(T, O, From, Os);
        Collect(T, C, From, Cs);
        Build(std::move(Os), std::move(Cs), static_cast<int>(O.size()), static_cast<int>(C.size()));
    }

    // From every occurrence (ascending) of an opening text of length OpenLen and a closing text
    // of length CloseLen.
    void Build(std::vector<int> Openings, std::vector<int> Closings, int OpenLen, int CloseLen) {
        N = OpenLen;
        CLen = CloseLen;
        AllO = std::move(Openings);
        AllC = std::move(Closings);
        MainChain(AllO, N, Os);
        MainChain(AllC, CLen, Cs);
        // Without overlaps the main chain is every occurrence: keep one list.
        if (Os.size() == AllO.size()) std::vector<int>().swap(AllO);
        if (Cs.size() == AllC.size()) std::vector<int>().swap(AllC);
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
        return Next(EveryO(), Pos, N, End);
    }

    // The balanced search for the opening at P in the text cut off after byte End: only the
    // occurrences that end by End take part.
    int Match(int P, bool Retry, int& Length, int End = INT_MAX) const {
        Length = 0;
        const int NC = End == INT_MAX ? static_cast<int>(Cs.size())
                                      : static_cast<int>(std::upper_bound(Cs.begin(), Cs.end(), End - CLen + 1) -
                                                         Cs.begin());
        for (bool First = true;; First = false) {
            int Counted = 1;
            int R = MatchOnce(P, End, NC, Length, Counted);
            if (R > 0) return R;
            if (R == 0) return First ? 0 : -1;
            if (!Retry || Counted <= 1) return -1;
            P = NextOpening(P + N, End);
            if (P == 0) return -1;
        }
    }

  private:
    int N = 1;
    int CLen = 1;
    std::vector<int> AllO, AllC; // every occurrence, when occurrences overlap (else empty)
    std::vector<int> Os, Cs;     // the main chains
    std::vector<int> L;
    std::vector<std::pair<int, int>> ByG;

    static void Collect(std::string_view T, std::string_view S, int From, std::vector<int>& Out) {
        Out.clear();
        if (S.empty()) return;
        for (int P = Q_PosStr(S, T, From); P != 0; P = Q_PosStr(S, T, P + 1)) Out.push_back(P);
    }
    static void MainChain(const std::vector<int>& All, int Len, std::vector<int>& Out) {
        Out.clear();
        Out.reserve(All.size());
        for (int P : All)
            if (Out.empty() || P >= Out.back() + Len) Out.push_back(P);
    }
    static int Next(const std::vector<int>& All, int Pos, int Len, int End) {
        auto It = std::lower_bound(All.begin(), All.end(), Pos);
        return It == All.end() || *It > End - Len + 1 ? 0 : *It;
    }
    const std::vector<int>& EveryO() const {
        return AllO.empty() ? Os : AllO;
    }
    const std::vector<int>& EveryC() const {
        return AllC.empty() ? Cs : AllC;
    }
    static bool OnChain(const std::vector<int>& Chain, const std::vector<int>& All, int P) {
        return All.empty() || std::binary_search(Chain.begin(), Chain.end(), P);
    }
    static int Rank(const std::vector<int>& Chain, int Pos) {
        return static_cast<int>(std::lower_bound(Chain.begin(), Chain.end(), Pos) - Chain.begin());
    }

    // One attempt for the opening at P; Counted as WalkOnce's Openings.
    int MatchOnce(int P, int End, int NC, int& Length, int& Counted) const {
        int K = 1;
        int Count = 1;
        int A, Open;
        int B = -1; // the rank of Open among the main openings, -1 while not known
        if (AllO.empty() && AllC.empty()) {
            // No occurrences overlap: every chain is the main one.
            A = Rank(Cs, P + N);
            if (A >= NC) return 0;
            B = Rank(Os, P + N + 1);
            Open = B < static_cast<int>(Os.size()) && Os[static_cast<size_t>(B)] <= End - N + 1
                       ? Os[static_cast<size_t>(B)]
                       : 0;
        } else {
            const std::vector<int>& EO = EveryO();
            const std::vector<int>& EC = EveryC();
            int Close = Next(EC, P + N, CLen, End);
            if (Close == 0) return 0;
            Open = Next(EO, P + N + 1, N, End); // the next opening of the chain, 0 for none
            // Own chains until both have joined the main ones.
            while (!OnChain(Cs, AllC, Close) || (Open != 0 && !OnChain(Os, AllO, Open))) {
                while (Open != 0 && Open < Close) {
                    ++Count;
                    Open = Next(EO, Open + N, N, End);
                }
                if (K >= Count) {
                    Length = Close + CLen - P;
                    return P;
                }
                int Then = Next(EC, Close + CLen, CLen, End);
                if (Then == 0) {
                    Counted = Count;
                    return -1;
                }
                ++K;
                Close = Then;
            }
            A = Rank(Cs, Close);
        }
        auto Balanced = [&](int I) {
            Length = Cs[static_cast<size_t>(I)] + CLen - P;
            return P;
        };
        // Closings up to the next opening count no more openings.
        const int First = A + std::max(0, Count - K);
        if (First < NC && (Open == 0 || Cs[static_cast<size_t>(First)] <= Open)) return Balanced(First);
        const int E = Open == 0 ? NC : std::max(A, Rank(Cs, Open + 1));
        if (E >= NC) {
            Counted = Count;
            return -1;
        }
        if (B < 0) B = Rank(Os, Open);
        const int Target = A - B + Count - K;
        if (E - L[static_cast<size_t>(E)] >= Target) return Balanced(E);
        auto It = std::lower_bound(ByG.begin(), ByG.end(), std::pair<int, int>{Target, E + 1});
        if (It != ByG.end() && It->first == Target && It->second < NC) return Balanced(It->second);
        Counted = Count + std::max(0, L[static_cast<size_t>(NC - 1)] - B);
        return -1;
    }
};

} // namespace

namespace HtmlTreeDetail {

// The words of a text: for every "<" and ">", the bytes after it up to the next "<" or ">". A text
// that starts with "<" or ">" is a chain of such marks and words, so every occurrence of it lies
// where one of its words stands after the same mark (the last word may be cut short). Its
// occurrences are found from the rarest of its words and checked in place, without a scan of the
// whole text.
class TWordIndex {
  public:
    explicit TWordIndex(std::string_view Text) : T(Text) {
        std::vector<int> Marks;
        for (size_t I = 0; I < T.size(); ++I)
            if (T[I] == '<' || T[I] == '>') Marks.push_back(static_cast<int>(I));
        Marks.push_back(static_cast<int>(T.size()));
        Words.reserve(Marks.size() - 1);
        for (size_t I = 0; I + 1 < Marks.size(); ++I)
            Words.push_back({T.substr(static_cast<size_t>(Marks[I]) + 1,
                                      static_cast<size_t>(Marks[I + 1] - Marks[I] - 1)),
                             Marks[I] + 1});
        std::sort(Words.begin(), Words.end());
    }

    // Whether the occurrences of S can be read from here.
    static bool Covers(std::string_view S) {
        return S.size() >= 2 && (S[0] == '<' || S[0] == '>');
    }

    // Every occurrence of S (Covers(S)), ascending.
    std::vector<int> Occurrences(std::string_view S) const {
        using TIt = std::vector<TWord>::const_iterator;
        TIt BestFrom = Words.end(), BestTo = Words.end();
        size_t BestAt = 0;
        bool Any = false;
        for (size_t D = 0; D < S.size();) {
            size_t R = S.find_first_of("<>", D + 1);
            const bool Last = R == std::string_view::npos;
            std::string_view W = S.substr(D + 1, (Last ? S.size() : R) - D - 1);
            if (Last && W.empty() && Any) break; // a final mark: the word before it says more
            auto From = std::lower_bound(Words.begin(), Words.end(), TWord{W, 0});
            auto To = Last ? std::partition_point(From, Words.end(),
                                                  [W](const TWord& X) { return X.first.substr(0, W.size()) == W; })
                           : std::partition_point(From, Words.end(), [W](const TWord& X) { return X.first == W; });
            if (!Any || To - From < BestTo - BestFrom) {
                BestFrom = From;
                BestTo = To;
                BestAt = D;
                Any = true;
            }
            if (Last) break;
            D = R;
        }
        std::vector<int> Out;
        for (auto It = BestFrom; It != BestTo; ++It) {
            const int Q = It->second - static_cast<int>(BestAt);
            if (Q >= 1 && T.substr(static_cast<size_t>(Q - 1), S.size()) == S) Out.push_back(Q);
        }
        std::sort(Out.begin(), Out.end());
        return Out;
    }

  private:
    using TWord = std::pair<std::string_view, int>; // word, position of the mark before it
    std::string_view T;
    std::vector<TWord> Words;
};

// The balanced searches of one text (a page and every piece cut from it). Each is made in the
// text cut off after byte End. A pair is searched by walking until its walks together have
// covered more than the text's length, or until a search with retry fails once; from then on it
// is answered from an index of the whole text. Once the walks of the covered pairs together cover
// the text, a pair that the word index covers (every tag name and its closing) gets its index
// from there before it is walked at all, so many pairs walked once each cost no more.
class TPageSearch {
  public:
    explicit TPageSearch(std::string_view Text) : T(Text) {}

    int Match(std::string_view O, std::string_view C, int P, bool Retry, int End, int& Length) {
        const int N = static_cast<int>(O.size());
        Length = 0;
        TEntry& E = Lookup(O, C);
        // No closing text stands at or after NoCloseFrom: an opening after it has none either.
        if (E.NoCloseFrom > 0 && P + N >= E.NoCloseFrom) return 0;
        // Once the walks of the covered pairs together have covered the text, each covered pair
        // gets its index before its first walk.
        if (!E.Indexed && E.Covered && Walked > static_cast<int64_t>(T.size())) IndexFromWords(E);
        if (E.Indexed && UseIndex(E, End)) return E.Index.Match(P, Retry, Length, End);
        const std::string_view V = T.substr(0, static_cast<size_t>(End));
        int Openings = 1;
        int R = WalkOnce(V, O, C, P, Length, Openings);
        const int Covered = R > 0 ? Length : End - P + 1;
        E.Walked += Covered;
        if (E.Covered) Walked += Covered;
        if (R == 0 && static_cast<size_t>(End) == T.size() && (E.NoCloseFrom == 0 || P + N < E.NoCloseFrom))
            E.NoCloseFrom = P + N;
        if (R == -1 && Retry && Openings > 1) {
            BuildIndex(E);
            if (!UseIndex(E, End)) return RetryWalk(V, O, C, P, Length);
            int Next = E.Index.NextOpening(P + N, End);
            if (Next == 0) return -1;
            R = E.Index.Match(Next, true, Length, End);
            return R == 0 ? -1 : R;
        }
        if (!E.Indexed && E.Walked > static_cast<int64_t>(T.size())) BuildIndex(E);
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
        bool Indexed = false;
        bool Covered = false; // the word index covers both texts
        bool Long = false;    // the opening is longer than the closing by more than one byte
        int NoCloseFrom = 0; // 0: not known
        int64_t Walked = 0;  // bytes covered by walks so far
        std::string O, C;
        TBalanceIndex Index;
    };
    std::string_view T;
    std::unordered_map<std::string, TEntry> Entries;
    std::unique_ptr<TWordIndex> Words;
    int64_t Walked = 0; // bytes covered by the walks of all pairs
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
            It->second.Long = O.size() > C.size() + 1;
            It->second.Covered = TWordIndex::Covers(O) && TWordIndex::Covers(C);
        }
        return It->second;
    }
    // The index counts every opening before a closing; in a text cut short, an opening that
    // starts before a closing can run past the cut only when it is longer than the closing by two
    // bytes or more. Such pairs (tags never make them) are walked in cut texts.
    bool UseIndex(const TEntry& E, int End) const {
        return !E.Long || static_cast<size_t>(End) >= T.size();
    }
    void BuildIndex(TEntry& E) {
        E.Index.Build(T, E.O, E.C, 1);
        E.Indexed = true;
    }
    void IndexFromWords(TEntry& E) {
        if (!Words) Words = std::make_unique<TWordIndex>(T);
        E.Index.Build(Words->Occurrences(E.O), Words->Occurrences(E.C), static_cast<int>(E.O.size()),
                      static_cast<int>(E.C.size()));
        E.Indexed = true;
    }
    // The retries walked, for the pairs the index cannot answer in a cut text.
    static int RetryWalk(std::string_view V, std::string_view O, std::string_view C, int P, int& Length) {
        const int N = static_cast<int>(O.size());
        for (;;) {
            P = Q_PosStr(O, V, P + N);
            if (P == 0) return -1;
            int Openings = 1;
            int R = WalkOnce(V, O, C, P, Length, Openings);
            if (R == 0) return -1;
            if (R > 0) return R;
            if (Openings <= 1) return -1;
        }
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
    TBalanceIndex Index;
    Index.Build(Text, O, CloseText, Pos);
    int Next = Index.NextOpening(Pos + N);
    if (Next == 0) return -1;
    R = Index.Match(Next, true, Length);
    return R == 0 ? -1 : R;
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
namespace {
// The opening text of Length bytes at Pos (1-based) for a balanced match; false (Length 0) when
// there is none to match.
bool OpeningAt(std::string_view Text, std::string_view CloseText, int Pos, int& Length, std::string_view& O) {
    const int N = Length;
    if (CloseText.empty() || N < 1 || Pos < 1 ||
        static_cast<size_t>(Pos - 1) + static_cast<size_t>(N) > Text.size()) {
        Length = 0;
        return false;
    }
    O = Text.substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(N));
    return true;
}
} // namespace

int MatchBalancedIndexed(std::string_view Text, std::string_view CloseText, int Pos, int& Length,
                         bool Retry) {
    std::string_view O;
    if (!OpeningAt(Text, CloseText, Pos, Length, O)) return 0;
    Length = 0;
    TBalanceIndex Index;
    Index.Build(Text, O, CloseText, Pos);
    return Index.Match(Pos, Retry, Length);
}

bool WordIndexCovers(std::string_view S) {
    return TWordIndex::Covers(S);
}

int MatchBalancedFromWords(std::string_view Text, std::string_view CloseText, int Pos, int& Length,
                           bool Retry) {
    std::string_view O;
    if (!OpeningAt(Text, CloseText, Pos, Length, O)) return 0;
    const int N = Length;
    if (!TWordIndex::Covers(O) || !TWordIndex::Covers(CloseText))
        return MatchBalancedIndexed(Text, CloseText, Pos, Length, Retry);
    Length = 0;
    TWordIndex Words(Text);
    TBalanceIndex Index;
    Index.Build(Words.Occurrences(O), Words.Occurrences(CloseText), N, static_cast<int>(CloseText.size()));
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

TStringList THtmlTextList::ToStringList() const {
    TStringList Plain;
    Plain.Reserve(Count());
    for (int I = 0; I < Count(); ++I) Plain.Add(std::string(PieceView(I)));
    return Plain;
}

void THtmlTextList::FillAll() const {
    for (int I = 0; I < Count(); ++I) Strings(I);
}

void THtmlTextList::SetChild(int Index, std::unique_ptr<THtmlTextList> Child) {
    TObject*& Slot = Objects(Index);
    // A slot holds a child list or nothing: only this routine fills it.
    auto* Old = static_cast<THtmlTextList*>(Slot);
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

namespace {

// The items that Split of a TStringList2 with the piece separator (not raw) keeps from Text: the
// parts between separators that are not blank.
int KeptItems(std::string_view Text) {
    int N = 0;
    for (size_t From = 0;;) {
        const size_t At = Text.find(PieceSeparator, From);
        if (!Q_TrimView(Text.substr(From, At == std::string_view::npos ? std::string_view::npos : At - From)).empty())
            ++N;
        if (At == std::string_view::npos) return N;
        From = At + 1;
    }
}

// GeneralisePaths for a sample path whose parts are all positive, with the same scores: the texts
// that the sample path reaches from each level are found once, walking up from the deepest level,
// instead of walking the path down again for every level; and an item's count of kept items is
// counted once for each distinct text. Only the other pieces of a widened level are read anew,
// and those lie in different parts of the page for different levels.
int GeneraliseAlongSample(const THtmlTextList* Root, const Integers& P, size_t M) {
    const size_t D = P.size();
    // Node[d]: the list that part d is read in (null once the path leaves the tree).
    std::vector<const THtmlTextList*> Node(D + 1, nullptr);
    Node[0] = Root;
    for (size_t d = 0; d < D && Node[d] != nullptr; ++d)
        if (P[d] <= Node[d]->Count()) Node[d + 1] = ChildAt(Node[d], P[d] - 1);
    // Reach[d]: PathText(Node[d], P, d), as a view into the tree.
    std::vector<std::string_view> Reach(D + 1);
    for (size_t d = D; d-- > 0;) {
        if (Node[d] == nullptr || P[d] > Node[d]->Count()) continue;
        Reach[d] = Node[d + 1] != nullptr && !Reach[d + 1].empty() ? Reach[d + 1] : Node[d]->PieceView(P[d] - 1);
    }
    std::vector<std::pair<std::pair<const char*, size_t>, int>> Counted; // a few distinct texts
    auto Count = [&Counted](std::string_view T) {
        for (const auto& C : Counted)
            if (C.first.first == T.data() && C.first.second == T.size()) return C.second;
        const int N = KeptItems(T);
        if (Counted.size() < 64) Counted.push_back({{T.data(), T.size()}, N});
        return N;
    };
    // The first level whose part names no piece with a child list: a descent stops there.
    size_t Deepest = 0;
    while (Deepest < D && Node[Deepest + 1] != nullptr) ++Deepest;
    int Best = -1;
    int BestScore = 0;
    for (size_t Level = 0; Level + 1 < M; ++Level) {
        // PathText of the path widened at Level: down the sample's parts to the level where the
        // descent stops, then, while the text there is empty, the piece one level up.
        const size_t Stop = std::min(Level, Deepest);
        int Items = 0;
        bool Empty = true;
        if (Stop < Level) {
            // the sample's piece at Stop has no child list (or the part is beyond the list)
            if (P[Stop] <= Node[Stop]->Count()) {
                const std::string_view Piece = Node[Stop]->PieceView(P[Stop] - 1);
                Empty = Piece.empty();
                if (!Empty) Items = Count(Piece);
            }
        } else if (const THtmlTextList* L = Node[Level]; P[Level] <= L->Count()) {
            // every piece from the sample's on, each with its own reach, joined by #8
            Empty = L->Count() - P[Level] == 0; // separators alone make the text non-empty
            for (int I = P[Level] - 1; I < L->Count(); ++I) {
                const THtmlTextList* Child = ChildAt(L, I);
                if (Child == nullptr) continue;
                if (I == P[Level] - 1 && !Reach[Level + 1].empty()) {
                    Items += Count(Reach[Level + 1]);
                    Empty = false;
                    continue;
                }
                std::string Item = PathText(Child, P, static_cast<int>(Level) + 1);
                if (Item.empty()) Item = Child->WholeText();
                if (!Item.empty()) Empty = false;
                Items += KeptItems(Item);
            }
        }
        for (size_t Up = Stop; Empty && Up-- > 0;) {
            const std::string_view Piece = Node[Up]->PieceView(P[Up] - 1);
            Empty = Piece.empty();
            if (!Empty) Items = Count(Piece);
        }
        const int Score = Items + static_cast<int>(Level);
        if (Best < 0 || Score >= BestScore) {
            Best = static_cast<int>(Level);
            BestScore = Score;
        }
    }
    return Best;
}

} // namespace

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
    const Integers& Sample = Paths[0];
    if (std::all_of(Sample.begin(), Sample.end(), [](int32_t V) { return V > 0; }))
        return GeneraliseAlongSample(this, Sample, M);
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

namespace HtmlTreeDetail {

// What the marker search and the outline read of a tree: where pieces lie in the kept page.
struct TTreeAccess {
    // The stretch of the page that piece Index is, when it is read from there.
    static bool Span(const THtmlTextList* L, int Index, const std::string*& Page, int& From, int& Len) {
        if (!L->Viewed(Index)) return false;
        const THtmlTextList::TSpan& S = L->FSpans[static_cast<size_t>(Index)];
        Page = &L->FPage->Text;
        From = S.From;
        Len = S.Len;
        return true;
    }
    // The pieces' stretches when every piece of L is read from its page.
    static const std::vector<THtmlTextList::TSpan>* Spans(const THtmlTextList* L, const std::string*& Page) {
        if (!L->FPage || L->FSpans.size() != static_cast<size_t>(L->Count())) return nullptr;
        for (const THtmlTextList::TSpan& S : L->FSpans)
            if (S.Own) return nullptr;
        Page = &L->FPage->Text;
        return &L->FSpans;
    }
    // The stretch of the page that the pieces of L joined are: every piece read from one page,
    // each right after the one before.
    static bool WholeSpan(const THtmlTextList* L, const std::string*& Page, int& From, int& Len) {
        if (L->Count() == 0 || !L->FPage || L->FSpans.size() != static_cast<size_t>(L->Count())) return false;
        int End = 0;
        for (int I = 0; I < L->Count(); ++I) {
            const THtmlTextList::TSpan& S = L->FSpans[static_cast<size_t>(I)];
            if (S.Own || (I > 0 && S.From != End)) return false;
            if (I == 0) From = S.From;
            End = S.From + S.Len;
        }
        Page = &L->FPage->Text;
        Len = End - From;
        return true;
    }
};

} // namespace HtmlTreeDetail

namespace {

using HtmlTreeDetail::TTreeAccess;

// Every occurrence of a set of markers in the pages a tree keeps, found for all markers in one
// pass over a page per marker length (a rolling hash of every stretch of that length, checked
// byte by byte where it matches), so that finding the first piece of a list that holds a marker
// is a binary search instead of a search of every piece.
class TMarkerPlaces {
  public:
    explicit TMarkerPlaces(const std::vector<std::string_view>& Markers) : Ms(Markers) {}

    // The first piece (0-based) of L that holds marker Which, -1 for none.
    int FirstHolding(const THtmlTextList* L, size_t Which) {
        const std::string_view M = Ms[Which];
        const std::string* Page = nullptr;
        const std::vector<THtmlTextList::TSpan>* Spans = TTreeAccess::Spans(L, Page);
        if (Spans == nullptr) {
            for (int I = 0; I < L->Count(); ++I)
                if (L->PieceView(I).find(M) != std::string_view::npos) return I;
            return -1;
        }
        if (Spans->empty()) return -1;
        const std::vector<int>& At = Places(Page)[Which];
        const int Len = static_cast<int>(M.size());
        auto It = std::lower_bound(At.begin(), At.end(), Spans->front().From);
        while (It != At.end()) {
            // the piece the occurrence starts in
            auto Sp = std::upper_bound(Spans->begin(), Spans->end(), *It,
                                       [](int P, const THtmlTextList::TSpan& S) { return P < S.From; });
            if (Sp == Spans->begin()) return -1;
            --Sp;
            if (*It < Sp->From + Sp->Len && *It + Len <= Sp->From + Sp->Len)
                return static_cast<int>(Sp - Spans->begin());
            // every later occurrence starting in this piece runs past its end too
            if (Sp + 1 == Spans->end()) return -1;
            It = std::lower_bound(It, At.end(), (Sp + 1)->From);
        }
        return -1;
    }

  private:
    std::vector<std::string_view> Ms;
    std::vector<std::pair<const std::string*, std::vector<std::vector<int>>>> Pages;

    const std::vector<std::vector<int>>& Places(const std::string* Page) {
        for (auto& P : Pages)
            if (P.first == Page) return P.second;
        std::vector<std::vector<int>> At(Ms.size());
        std::vector<size_t> Order(Ms.size());
        for (size_t I = 0; I < Ms.size(); ++I) Order[I] = I;
        std::sort(Order.begin(), Order.end(), [this](size_t A, size_t B) { return Ms[A].size() < Ms[B].size(); });
        const std::string& T = *Page;
        for (size_t G = 0; G < Order.size();) {
            const size_t Len = Ms[Order[G]].size();
            size_t End = G;
            while (End < Order.size() && Ms[Order[End]].size() == Len) ++End;
            if (Len > 0 && Len <= T.size()) {
                std::unordered_map<uint64_t, std::vector<size_t>> ByHash;
                for (size_t K = G; K < End; ++K) ByHash[Roll(Ms[Order[K]])].push_back(Order[K]);
                uint64_t Pw = 1, H = 0;
                for (size_t I = 0; I < Len; ++I) {
                    H = H * Base + static_cast<unsigned char>(T[I]);
                    if (I > 0) Pw *= Base;
                }
                for (size_t Q = 0;; ++Q) {
                    auto Hit = ByHash.find(H);
                    if (Hit != ByHash.end())
                        for (size_t Which : Hit->second)
                            if (T.compare(Q, Len, Ms[Which]) == 0) At[Which].push_back(static_cast<int>(Q) + 1);
                    if (Q + Len >= T.size()) break;
                    H = (H - static_cast<unsigned char>(T[Q]) * Pw) * Base + static_cast<unsigned char>(T[Q + Len]);
                }
            }
            G = End;
        }
        Pages.emplace_back(Page, std::move(At));
        return Pages.back().second;
    }
    // A hash modulo 2^64 (equal stretches always hash alike; matches are checked byte by byte).
    static constexpr uint64_t Base = 1000003;
    static uint64_t Roll(std::string_view S) {
        uint64_t H = 0;
        for (char C : S) H = H * Base + static_cast<unsigned char>(C);
        return H;
    }
};

// Polynomial hashes of every prefix of a page, so that two stretches of it are compared in
// constant time (and only stretches with equal hashes are compared byte by byte).
class TPageHash {
  public:
    explicit TPageHash(const std::string& Page) : H(Page.size() + 1, 0), Pw(Page.size() + 1, 1) {
        for (size_t I = 0; I < Page.size(); ++I) {
            H[I + 1] = Add(Mul(H[I], Base), static_cast<unsigned char>(Page[I]) + 1);
            Pw[I + 1] = Mul(Pw[I], Base);
        }
    }
    // The hash of the 0-based stretch [From, From + Len).
    uint64_t Of(size_t From, size_t Len) const {
        return Sub(H[From + Len], Mul(H[From], Pw[Len]));
    }

  private:
    static constexpr uint64_t Mod = (uint64_t{1} << 61) - 1;
    static constexpr uint64_t Base = 1000003;
    std::vector<uint64_t> H, Pw;
    static uint64_t Mul(uint64_t A, uint64_t B) {
        unsigned __int128 P = static_cast<unsigned __int128>(A) * B;
        uint64_t R = static_cast<uint64_t>(P & Mod) + static_cast<uint64_t>(P >> 61);
        return R >= Mod ? R - Mod : R;
    }
    static uint64_t Add(uint64_t A, uint64_t B) {
        uint64_t R = A + B;
        return R >= Mod ? R - Mod : R;
    }
    static uint64_t Sub(uint64_t A, uint64_t B) {
        return A >= B ? A - B : A + Mod - B;
    }
};

// Where a child list's joined text stands in its piece for the outline: the whole piece, from At
// on, or nowhere.
struct TPlace {
    enum { Whole, At, Nowhere } Kind = Nowhere;
    size_t Pos = 0;
    size_t Len = 0; // the joined text's length
};

// The outline's rule, taken as it stands: the joined text equal to the piece; else its first
// occurrence right after a ">" and before a "<"; else its first occurrence.
TPlace PlaceLiterally(std::string_view Piece, const THtmlTextList* Child) {
    const std::string W = Child->WholeText();
    TPlace R;
    R.Len = W.size();
    if (W == Piece) {
        R.Kind = TPlace::Whole;
        return R;
    }
    std::string Framed;
    Framed.reserve(W.size() + 2);
    Framed.push_back('>');
    Framed += W;
    Framed.push_back('<');
    size_t F = Piece.find(Framed);
    size_t At = F != std::string_view::npos ? F + 1 : Piece.find(W);
    if (At != std::string_view::npos) {
        R.Kind = TPlace::At;
        R.Pos = At;
    }
    return R;
}

class TOutlinePlacer {
  public:
    // The same as PlaceLiterally. A child parsed from its piece is a stretch of the same page
    // inside the piece; an element's content stands right after the ">" of its opening tag and
    // before the "<" of its closing, so only a ">" inside the opening tag can start an earlier
    // framed occurrence, and each such candidate is compared by hash.
    TPlace Place(const THtmlTextList* L, int Index, const THtmlTextList* Child) {
        const std::string_view Piece = L->PieceView(Index);
        const std::string *Page = nullptr, *ChildPage = nullptr;
        int PF = 0, PL = 0, WF = 0, WL = 0;
        if (!TTreeAccess::Span(L, Index, Page, PF, PL) || !TTreeAccess::WholeSpan(Child, ChildPage, WF, WL) ||
            Page != ChildPage || WF < PF || WF + WL > PF + PL)
            return PlaceLiterally(Piece, Child);
        TPlace R;
        R.Len = static_cast<size_t>(WL);
        if (WL == PL) {
            R.Kind = TPlace::Whole;
            return R;
        }
        const size_t K = static_cast<size_t>(WF - PF); // where the joined text stands in the piece
        const size_t W = static_cast<size_t>(WL);
        if (K == 0 || Piece[K - 1] != '>' || K + W >= Piece.size() || Piece[K + W] != '<')
            return PlaceLiterally(Piece, Child);
        R.Kind = TPlace::At;
        R.Pos = K;
        for (size_t S = Piece.find('>'); S != std::string_view::npos && S + 1 < K; S = Piece.find('>', S + 1)) {
            if (S + W + 1 >= Piece.size() || Piece[S + W + 1] != '<') continue;
            const size_t A = static_cast<size_t>(PF - 1) + S + 1; // 0-based in the page
            const size_t B = static_cast<size_t>(WF - 1);
            if (Hash(Page).Of(A, W) == Hash(Page).Of(B, W) && Page->compare(A, W, *Page, B, W) == 0) {
                R.Pos = S + 1;
                break;
            }
        }
        return R;
    }

  private:
    const std::string* HashedPage = nullptr;
    std::unique_ptr<TPageHash> Hashes;

    const TPageHash& Hash(const std::string* Page) {
        if (HashedPage != Page) {
            Hashes = std::make_unique<TPageHash>(*Page);
            HashedPage = Page;
        }
        return *Hashes;
    }
};

} // namespace

std::vector<std::string> PathsOfMarkers(const THtmlTextList* List, const std::vector<std::string_view>& Markers) {
    std::vector<std::string> Paths(Markers.size(), "0");
    if (List == nullptr) return Paths;
    TMarkerPlaces Places(Markers);
    for (size_t K = 0; K < Markers.size(); ++K) {
        if (Markers[K].empty()) continue;
        // Level by level: the first piece holding the marker, then on in its child list.
        std::string Path;
        for (const THtmlTextList* At = List; At != nullptr;) {
            const int Found = Places.FirstHolding(At, K);
            if (Found < 0) break;
            if (!Path.empty()) Path.push_back('.');
            Path += std::to_string(Found + 1);
            At = ChildAt(At, Found);
        }
        if (!Path.empty()) Paths[K] = std::move(Path);
    }
    return Paths;
}

std::string PathOfMarker(const THtmlTextList* List, std::string_view Marker) {
    return PathsOfMarkers(List, {Marker}).front();
}

void HtmlOutlineLines(const THtmlTextList* List, std::string_view Indent, std::string_view Step,
                      const std::function<void(std::string_view Indent, std::string_view Text)>& Line) {
    if (List == nullptr) return;
    // The lists worked on, outermost first (no recursion: trees may be nested thousands deep).
    struct TFrame {
        const THtmlTextList* List;
        int Next;
        size_t Depth;        // indent length of the list's lines
        size_t TailDepth;    // indent length of the line after the list
        std::string_view Tail;
        bool HasTail;
    };
    std::string Indents(Indent);
    auto IndentOf = [&](size_t Len) {
        while (Indents.size() < Len) Indents.append(Step);
        return std::string_view(Indents).substr(0, Len);
    };
    TOutlinePlacer Placer;
    std::vector<TFrame> Stack{{List, 0, Indent.size(), 0, {}, false}};
    while (!Stack.empty()) {
        TFrame& F = Stack.back();
        if (F.Next >= F.List->Count()) {
            const TFrame Done = F;
            Stack.pop_back();
            if (Done.HasTail) Line(IndentOf(Done.TailDepth), Done.Tail);
            continue;
        }
        const THtmlTextList* L = F.List;
        const int I = F.Next++;
        const size_t Depth = F.Depth;
        const std::string_view Piece = L->PieceView(I);
        const THtmlTextList* Child = ChildAt(L, I);
        if (Child == nullptr) {
            Line(IndentOf(Depth), Piece);
            continue;
        }
        const TPlace P = Placer.Place(L, I, Child);
        const size_t Deeper = Depth + Step.size();
        if (P.Kind == TPlace::Whole) {
            Stack.push_back({Child, 0, Depth, 0, {}, false});
        } else if (P.Kind == TPlace::At) {
            Line(IndentOf(Depth), Piece.substr(0, P.Pos));
            Stack.push_back({Child, 0, Deeper, Depth, Piece.substr(P.Pos + P.Len), true});
        } else {
            Line(IndentOf(Depth), Piece);
            Stack.push_back({Child, 0, Deeper, 0, {}, false});
        }
    }
}

void HtmlOutline(const THtmlTextList* List, TStringList* Lines, std::string_view Indent,
                 std::string_view Step) {
    if (Lines == nullptr || List == nullptr) return;
    HtmlOutlineLines(List, Indent, Step, [Lines](std::string_view A, std::string_view B) {
        std::string S;
        S.reserve(A.size() + B.size());
        S.append(A);
        S.append(B);
        Lines->Add(std::move(S));
    });
}

THtmlTextList* ChildAt(const THtmlTextList* List, int Index) {
    if (List == nullptr || Index < 0 || Index >= List->Count()) return nullptr;
    // A slot holds a child list or nothing: only SetChild fills it.
    return static_cast<THtmlTextList*>(List->Objects(Index));
}
