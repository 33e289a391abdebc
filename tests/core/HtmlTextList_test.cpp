// Tests of the HTML piece tree: the balanced searches, the top-level splitter, the lazily parsed
// piece lists and the path texts. The fast searches are checked against a step-by-step
// transcription of the balanced search kept here, on random texts.
#include "core/HtmlTextList.h"
#include "core/Qk_Base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Step-by-step reference: every candidate closing counts the openings afresh, every retry starts
// over. Slow on purpose.

int RefPos(std::string_view Sub, std::string_view S, int Start) {
    if (Sub.empty()) return 0;
    if (Start < 1) Start = 1;
    if (static_cast<size_t>(Start) > S.size()) return 0;
    size_t P = S.find(Sub, static_cast<size_t>(Start - 1));
    return P == std::string_view::npos ? 0 : static_cast<int>(P) + 1;
}

int RefMatchBalanced(std::string_view T, std::string_view C, int P, int& Len, bool Retry) {
    const int N = Len;
    Len = 0;
    if (C.empty() || N < 1 || P < 1 || static_cast<size_t>(P - 1 + N) > T.size()) return 0;
    const std::string O(T.substr(static_cast<size_t>(P - 1), static_cast<size_t>(N)));
    const int CL = static_cast<int>(C.size());
    // 1. the first closing at or after P + N
    int Cand = RefPos(C, T, P + N);
    if (Cand == 0) return 0;
    // 2.
    int K = 1;
    for (;;) {
        // 3. count the openings before the candidate, afresh
        int Count = 1;
        for (int F = RefPos(O, T, P + N + 1); F != 0 && F < Cand; F = RefPos(O, T, F + N)) ++Count;
        // 4.
        if (K >= Count) {
            Len = Cand + CL - P;
            return P;
        }
        // 5.
        int Next = RefPos(C, T, Cand + CL);
        if (Next != 0) {
            ++K;
            Cand = Next;
            continue;
        }
        // 6.
        if (Retry && Count > 1) {
            P = RefPos(O, T, P + N);
            Cand = RefPos(C, T, P + N);
            if (Cand == 0) return -1;
            K = 1;
            continue;
        }
        return -1;
    }
}

int RefFindBalanced(std::string_view T, std::string_view O, std::string_view C, int Start, bool Retry,
                    int& Len) {
    Len = 0;
    int P = RefPos(O, T, Start);
    if (P == 0) return 0;
    int L = static_cast<int>(O.size());
    int R = RefMatchBalanced(T, C, P, L, Retry);
    if (R == 0) return -1;
    if (R == -1) return -2;
    Len = L;
    return R;
}

bool RefSplit(std::string_view T, std::vector<std::string>& List, int Limit) {
    const int Len = static_cast<int>(T.size());
    auto Add = [&](int From, int Count) {
        if (Count > 0) List.emplace_back(T.substr(static_cast<size_t>(From - 1), static_cast<size_t>(Count)));
    };
    int Pos = 1;
    while (Pos <= Len) {
        int TagLen = 0;
        int Tag = RefFindBalanced(T, "<", ">", Pos, true, TagLen);
        if (Tag < 1) {
            Add(Pos, Len - Pos + 1);
            break;
        }
        if (Tag > Pos) {
            Add(Pos, Tag - Pos);
            Pos = Tag;
        }
        std::string TagText(T.substr(static_cast<size_t>(Tag - 1), static_cast<size_t>(TagLen)));
        size_t Blank = TagText.find(' ');
        std::string Name =
            Blank != std::string::npos ? TagText.substr(0, Blank) : TagText.substr(0, TagText.size() - 1);
        std::string Close = "</" + Name.substr(1) + ">";
        int ELen = static_cast<int>(Name.size());
        int E = RefMatchBalanced(T, Close, Tag, ELen, false);
        if (E >= 1) {
            if (Tag == 1 && E + ELen - 1 == Len) {
                int From = Tag + TagLen;
                int To = E + ELen - static_cast<int>(Close.size());
                Add(From, To - From);
                break;
            }
            Add(Tag, ELen);
            Pos = E + ELen;
            if (Limit == 0) {
                Add(Pos, Len - Pos + 1);
                break;
            }
        } else {
            Add(Tag, TagLen);
            Pos = Tag + TagLen;
        }
        if (static_cast<int>(List.size()) == Limit) {
            Add(Pos, Len - Pos + 1);
            break;
        }
    }
    if (List.empty() || (List.size() == 1 && List[0] == T)) {
        List.clear();
        return false;
    }
    return true;
}

// The reference tree: pieces and, per piece, a child or null.
struct TRefNode {
    std::vector<std::string> Pieces;
    std::vector<std::unique_ptr<TRefNode>> Kids;
};

bool RefParse(TRefNode& Node, std::string_view T, int Limit) {
    Node.Pieces.clear();
    Node.Kids.clear();
    if (!RefSplit(T, Node.Pieces, Limit)) return false;
    if (Node.Pieces.size() == 1) {
        std::vector<std::string> Inner;
        RefSplit(Node.Pieces[0], Inner, Limit);
        if (Inner.size() > 1) Node.Pieces = Inner;
    }
    return true;
}

void RefParseChildren(TRefNode& Node) {
    Node.Kids.resize(Node.Pieces.size());
    for (size_t I = 0; I < Node.Pieces.size(); ++I) {
        if (Node.Kids[I] || Node.Pieces[I].empty()) continue;
        auto Kid = std::make_unique<TRefNode>();
        if (!RefParse(*Kid, Node.Pieces[I], -1)) continue;
        Node.Kids[I] = std::move(Kid);
        RefParseChildren(*Node.Kids[I]);
    }
}

std::string DumpRef(const TRefNode& Node) {
    std::string S = "[";
    for (size_t I = 0; I < Node.Pieces.size(); ++I) {
        if (I) S += "|";
        S += Node.Pieces[I];
        if (I < Node.Kids.size() && Node.Kids[I]) S += "{" + DumpRef(*Node.Kids[I]) + "}";
    }
    return S + "]";
}

std::string Dump(const THtmlTextList& L) {
    std::string S = "[";
    for (int I = 0; I < L.Count(); ++I) {
        if (I) S += "|";
        S += L[I];
        if (THtmlTextList* C = ChildAt(&L, I)) S += "{" + Dump(*C) + "}";
    }
    return S + "]";
}

std::vector<std::string> Pieces(const TStringList& L) {
    std::vector<std::string> V;
    for (int I = 0; I < L.Count(); ++I) V.push_back(L[I]);
    return V;
}

std::string RandomText(std::mt19937& Rng, int MaxFragments) {
    static const std::vector<std::string> Fragments = {
        "<",     ">",          "/",    " ",          "a",     "b",      "p",
        "x",     "<p",         "<p>",  "</p>",       "<pre>", "</pre>", "<a",
        "<a>",   "</a>",       "<br>", "<br/>",      "<div>", "</div>", "<div class=x>",
        "<<",    ">>",         "</",   "<!-- c -->", "<td>",  "</td>",  "<tr>",
        "</tr>", "<p class=y>"};
    std::uniform_int_distribution<int> Count(0, MaxFragments);
    std::uniform_int_distribution<size_t> Pick(0, Fragments.size() - 1);
    std::string S;
    for (int I = Count(Rng); I > 0; --I) S += Fragments[Pick(Rng)];
    return S;
}

const std::string Table = "<table><tr><td>a1</td><td>b1</td></tr><tr><td>a2</td><td>b2</td></tr>"
                          "<tr><td>a3</td><td>b3</td></tr></table>";
const std::string Row1 = "<tr><td>a1</td><td>b1</td></tr>";
const std::string Row2 = "<tr><td>a2</td><td>b2</td></tr>";
const std::string Row3 = "<tr><td>a3</td><td>b3</td></tr>";

std::string J8(std::initializer_list<std::string> Items) {
    std::string S;
    bool First = true;
    for (const auto& I : Items) {
        if (!First) S += '\x08';
        S += I;
        First = false;
    }
    return S;
}

// ---------------------------------------------------------------------------------------------
// Balanced searches

TEST(FindBalanced, CasesOfThePiecesAndTags) {
    struct TCase {
        std::string Text, Open, Close;
        int Start;
        bool Retry;
        int Pos, Len;
    } Cases[] = {
        {"a < b <c>", "<", ">", 1, true, 7, 3},   // the stray "<" is skipped
        {"a < b <c>", "<", ">", 1, false, -2, 0}, // closings follow but never balance
        {"abc", "<", ">", 1, true, 0, 0},         // no opening
        {"a<b", "<", ">", 1, true, -1, 0},        // no closing after the opening
        {"<a><b>", "<", ">", 2, true, 4, 3},      // from a start position
        {"<a<b>>", "<", ">", 1, false, 1, 6},     // nested openings balance
        {"<div><div>a</div></div>x", "<div", "</div>", 1, false, 1, 23},
        {"<p>x<pre>y</pre></p>", "<p", "</p>", 1, false, -2, 0}, // <p also counts the pre opening
        {"<<a>", "<", ">", 1, false, 1, 4}, // an opening right after the opening is not counted
        {"", "<", ">", 1, true, 0, 0},
        {"<a>", "", ">", 1, true, 0, 0},  // an empty opening text is found nowhere
        {"<a>", "<", "", 1, true, -1, 0}, // an empty closing text is found nowhere
        {"<a>", "<", ">", 5, true, 0, 0}, // start beyond the text
    };
    for (const auto& C : Cases) {
        int Len = -7;
        EXPECT_EQ(FindBalanced(C.Text, C.Open, C.Close, C.Start, C.Retry, Len), C.Pos) << C.Text;
        EXPECT_EQ(Len, C.Len) << C.Text;
    }
}

TEST(MatchBalanced, ResultsAndRetry) {
    struct TCase {
        std::string Text, Close;
        int Pos, OpenLen;
        bool Retry;
        int Result, Len;
    } Cases[] = {
        {"<b>x</b>", "</b>", 1, 2, false, 1, 8},
        {"<b>x", "</b>", 1, 2, false, 0, 0},         // no closing follows
        {"<b><b>x</b>", "</b>", 1, 2, false, -1, 0}, // closings run out
        {"<b><b>x</b>", "</b>", 1, 2, true, 4, 8},   // retry takes the later opening
        {"<b>x</b><b>", "</b>", 9, 2, true, 0, 0},   // nothing after the last opening
        {"<b><b>x", "</b>", 1, 2, true, 0, 0},
        {"<b><b><b></b>", "</b>", 1, 2, true, 7, 7}, // two retries
        {"<b>x</b>", "</b>", 0, 2, false, 0, 0},     // position outside the text
        {"<b>x</b>", "</b>", 8, 2, false, 0, 0},     // opening runs past the end
        {"<b>x</b>", "</b>", 1, 0, false, 0, 0},     // no opening length
    };
    for (const auto& C : Cases) {
        int Len = C.OpenLen;
        EXPECT_EQ(MatchBalanced(C.Text, C.Close, C.Pos, Len, C.Retry), C.Result) << C.Text;
        EXPECT_EQ(Len, C.Len) << C.Text;
        Len = C.OpenLen;
        EXPECT_EQ(HtmlTreeDetail::MatchBalancedIndexed(C.Text, C.Close, C.Pos, Len, C.Retry), C.Result)
            << C.Text;
        EXPECT_EQ(Len, C.Len) << C.Text;
    }
}

TEST(MatchBalanced, SameAsStepByStepSearchOnRandomTexts) {
    std::mt19937 Rng(20240611);
    const std::vector<std::string> Closings = {">",  "</p>", "</a>", "</div>", "</", "a",  ">>",
                                               "aa", "<>",   "p>",   "</pre>", "/",  "<<", "</td>"};
    int Balanced = 0, Retried = 0;
    for (int Round = 0; Round < 4000; ++Round) {
        std::string T = RandomText(Rng, Round % 10 == 0 ? 300 : 40);
        if (T.empty()) continue;
        for (int Q = 0; Q < 8; ++Q) {
            int P = std::uniform_int_distribution<int>(1, static_cast<int>(T.size()))(Rng);
            int MaxN = std::min<int>(6, static_cast<int>(T.size()) - P + 1);
            int N = std::uniform_int_distribution<int>(1, MaxN)(Rng);
            // Mostly start on a "<", as the splitter does.
            if (Q % 2 == 0) {
                size_t Lt = T.find('<', static_cast<size_t>(P - 1));
                if (Lt != std::string::npos) {
                    P = static_cast<int>(Lt) + 1;
                    N = std::min<int>(N, static_cast<int>(T.size()) - P + 1);
                }
            }
            std::string C;
            if (Q % 3 == 2) {
                int CP = std::uniform_int_distribution<int>(0, static_cast<int>(T.size()) - 1)(Rng);
                C = T.substr(static_cast<size_t>(CP), std::uniform_int_distribution<size_t>(1, 4)(Rng));
            } else {
                C = Closings[std::uniform_int_distribution<size_t>(0, Closings.size() - 1)(Rng)];
            }
            bool Retry = (Q & 1) != 0;
            int RefLen = N, FastLen = N, IdxLen = N;
            int Ref = RefMatchBalanced(T, C, P, RefLen, Retry);
            int Fast = MatchBalanced(T, C, P, FastLen, Retry);
            int Idx = HtmlTreeDetail::MatchBalancedIndexed(T, C, P, IdxLen, Retry);
            ASSERT_EQ(Fast, Ref) << T << " / " << C << " P=" << P << " N=" << N << " retry=" << Retry;
            ASSERT_EQ(FastLen, RefLen) << T << " / " << C << " P=" << P << " N=" << N;
            ASSERT_EQ(Idx, Ref) << T << " / " << C << " P=" << P << " N=" << N << " retry=" << Retry;
            ASSERT_EQ(IdxLen, RefLen) << T << " / " << C << " P=" << P << " N=" << N;
            if (Ref > 0) ++Balanced;
            if (Ref > P) ++Retried;
        }
    }
    // The random texts reach every kind of result.
    EXPECT_GT(Balanced, 1000);
    EXPECT_GT(Retried, 100);
}

TEST(MatchBalanced, SameAsStepByStepSearchOverTwoLetters) {
    // Openings and closings that overlap themselves and each other ("aa", "aba", "a" inside "ab").
    std::mt19937 Rng(31337);
    auto Word = [&](int MaxLen) {
        std::string W;
        for (int I = std::uniform_int_distribution<int>(1, MaxLen)(Rng); I > 0; --I)
            W += std::uniform_int_distribution<int>(0, 2)(Rng) == 0 ? 'b' : 'a';
        return W;
    };
    for (int Round = 0; Round < 20000; ++Round) {
        std::string T = Word(24);
        int P = std::uniform_int_distribution<int>(1, static_cast<int>(T.size()))(Rng);
        int N =
            std::uniform_int_distribution<int>(1, std::min<int>(3, static_cast<int>(T.size()) - P + 1))(Rng);
        std::string C = Word(3);
        bool Retry = (Round & 1) != 0;
        int RefLen = N, FastLen = N, IdxLen = N;
        int Ref = RefMatchBalanced(T, C, P, RefLen, Retry);
        ASSERT_EQ(MatchBalanced(T, C, P, FastLen, Retry), Ref) << T << " / " << C << " P=" << P << " N=" << N;
        ASSERT_EQ(FastLen, RefLen) << T << " / " << C << " P=" << P << " N=" << N;
        ASSERT_EQ(HtmlTreeDetail::MatchBalancedIndexed(T, C, P, IdxLen, Retry), Ref) << T << " / " << C;
        ASSERT_EQ(IdxLen, RefLen) << T << " / " << C;
    }
}

TEST(MatchBalanced, SameAsStepByStepWhereOccurrencesOverlapInLongRuns) {
    // Long texts over "<", ">", "/" and "a": openings such as "<<" or "<a<a" and closings such as
    // "</<>" stand in long runs of overlapping occurrences, so the chains of the search start
    // away from the main chains of the index and join them only later. The index read from the
    // words between the marks must give the same.
    std::mt19937 Rng(60606);
    const std::string Alphabet = "<<<>>/a";
    int Overlapping = 0, FromWords = 0;
    for (int Round = 0; Round < 6000; ++Round) {
        std::string T;
        const int Size = std::uniform_int_distribution<int>(1, Round % 4 == 0 ? 400 : 60)(Rng);
        // runs of one piece repeated, so that overlaps and long chains are common
        while (static_cast<int>(T.size()) < Size) {
            std::string Piece;
            for (int I = std::uniform_int_distribution<int>(1, 4)(Rng); I > 0; --I)
                Piece += Alphabet[std::uniform_int_distribution<size_t>(0, Alphabet.size() - 1)(Rng)];
            for (int I = std::uniform_int_distribution<int>(1, 12)(Rng); I > 0; --I) T += Piece;
        }
        for (int Q = 0; Q < 4; ++Q) {
            int P = std::uniform_int_distribution<int>(1, static_cast<int>(T.size()))(Rng);
            size_t Lt = T.find('<', static_cast<size_t>(P - 1));
            if (Lt != std::string::npos && Q % 2 == 0) P = static_cast<int>(Lt) + 1;
            const int N = std::uniform_int_distribution<int>(1, std::min<int>(5, static_cast<int>(T.size()) - P + 1))(Rng);
            std::string C;
            for (int I = std::uniform_int_distribution<int>(1, 4)(Rng); I > 0; --I)
                C += Alphabet[std::uniform_int_distribution<size_t>(0, Alphabet.size() - 1)(Rng)];
            if (Q == 3) C = "<" + C;
            const bool Retry = std::uniform_int_distribution<int>(0, 1)(Rng) == 1;
            const std::string O = T.substr(static_cast<size_t>(P - 1), static_cast<size_t>(N));
            if (T.find(O, static_cast<size_t>(P)) < static_cast<size_t>(P - 1 + N)) ++Overlapping;
            if (HtmlTreeDetail::WordIndexCovers(O) && HtmlTreeDetail::WordIndexCovers(C)) ++FromWords;
            int RefLen = N, FastLen = N, IdxLen = N, WordLen = N;
            const int Ref = RefMatchBalanced(T, C, P, RefLen, Retry);
            ASSERT_EQ(MatchBalanced(T, C, P, FastLen, Retry), Ref) << T << " / " << C << " P=" << P << " N=" << N;
            ASSERT_EQ(FastLen, RefLen) << T << " / " << C << " P=" << P << " N=" << N;
            ASSERT_EQ(HtmlTreeDetail::MatchBalancedIndexed(T, C, P, IdxLen, Retry), Ref)
                << T << " / " << C << " P=" << P << " N=" << N << " retry=" << Retry;
            ASSERT_EQ(IdxLen, RefLen) << T << " / " << C << " P=" << P << " N=" << N;
            ASSERT_EQ(HtmlTreeDetail::MatchBalancedFromWords(T, C, P, WordLen, Retry), Ref)
                << T << " / " << C << " P=" << P << " N=" << N << " retry=" << Retry;
            ASSERT_EQ(WordLen, RefLen) << T << " / " << C << " P=" << P << " N=" << N;
        }
    }
    EXPECT_GT(Overlapping, 2000);
    EXPECT_GT(FromWords, 3000);
}

TEST(MatchBalanced, FromWordsSameAsStepByStepOnTagTexts) {
    // Tag names and their closings, read from the words between the marks: names that are the
    // start of other names ("<a" in "<ab>"), names with a second "<", attributes, stray marks.
    std::mt19937 Rng(8080);
    const std::vector<std::string> Names = {"a", "ab", "a1", "a10", "<a", "<", "p", "a<b", "/a", ""};
    const std::vector<std::string> Loose = {"x", " ", "<", ">", "<<", "</", " id=1", "<br>", "</a >"};
    for (int Round = 0; Round < 4000; ++Round) {
        std::string T;
        for (int I = std::uniform_int_distribution<int>(1, Round % 5 == 0 ? 120 : 20)(Rng); I > 0; --I) {
            const int What = std::uniform_int_distribution<int>(0, 2)(Rng);
            const std::string& Name = Names[std::uniform_int_distribution<size_t>(0, Names.size() - 1)(Rng)];
            if (What == 0) T += "<" + Name + ">";
            else if (What == 1) T += "</" + Name + ">";
            else T += Loose[std::uniform_int_distribution<size_t>(0, Loose.size() - 1)(Rng)];
        }
        for (int Q = 0; Q < 4; ++Q) {
            const std::string& Name = Names[std::uniform_int_distribution<size_t>(0, Names.size() - 1)(Rng)];
            const std::string O = "<" + Name;
            const std::string C = "</" + Name + ">";
            const size_t At = T.find(O, std::uniform_int_distribution<size_t>(0, T.size() - 1)(Rng));
            if (At == std::string::npos) continue;
            const int P = static_cast<int>(At) + 1;
            const bool Retry = Q % 2 == 1;
            int RefLen = static_cast<int>(O.size()), WordLen = RefLen;
            const int Ref = RefMatchBalanced(T, C, P, RefLen, Retry);
            ASSERT_EQ(HtmlTreeDetail::MatchBalancedFromWords(T, C, P, WordLen, Retry), Ref)
                << T << " / " << O << " P=" << P << " retry=" << Retry;
            ASSERT_EQ(WordLen, RefLen) << T << " / " << O << " P=" << P;
        }
    }
}

TEST(FindBalanced, SameAsStepByStepSearchOnRandomTexts) {
    std::mt19937 Rng(77);
    const std::vector<std::pair<std::string, std::string>> Pairs = {
        {"<", ">"}, {"<p", "</p>"}, {"<div", "</div>"}, {"<<", ">>"}, {"a", "b"}, {"<a", ">"}, {"p", "p"}};
    for (int Round = 0; Round < 3000; ++Round) {
        std::string T = RandomText(Rng, Round % 10 == 0 ? 300 : 40);
        for (int Q = 0; Q < 6; ++Q) {
            const auto& [O, C] = Pairs[std::uniform_int_distribution<size_t>(0, Pairs.size() - 1)(Rng)];
            int Start = std::uniform_int_distribution<int>(0, static_cast<int>(T.size()) + 1)(Rng);
            bool Retry = (Q & 1) != 0;
            int RefLen = 0, FastLen = 0;
            int Ref = RefFindBalanced(T, O, C, Start, Retry, RefLen);
            int Fast = FindBalanced(T, O, C, Start, Retry, FastLen);
            ASSERT_EQ(Fast, Ref) << T << " / " << O << C << " from " << Start;
            ASSERT_EQ(FastLen, RefLen) << T << " / " << O << C << " from " << Start;
        }
    }
}

TEST(FindBalanced, LongRunsOfStrayOpenings) {
    // Many "<" without their ">": each retry starts at the next one.
    for (int M : {1, 2, 7, 50, 400}) {
        std::string T =
            std::string(static_cast<size_t>(M), '<') + "x>" + std::string(static_cast<size_t>(M / 2), '>');
        for (bool Retry : {false, true}) {
            int RefLen = 0, FastLen = 0;
            int Ref = RefFindBalanced(T, "<", ">", 1, Retry, RefLen);
            EXPECT_EQ(FindBalanced(T, "<", ">", 1, Retry, FastLen), Ref) << M;
            EXPECT_EQ(FastLen, RefLen) << M;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Splitting

TEST(SplitTopLevel, PiecesOfTheEdgeTexts) {
    struct TCase {
        std::string Text;
        int Limit;
        bool Result;
        std::vector<std::string> Pieces;
    } Cases[] = {
        {"x<br>y", -1, true, {"x", "<br>", "y"}},
        {"<p>abc</p>", -1, true, {"abc"}},
        {"abc", -1, false, {}},
        {"<br>", -1, false, {}},
        {"<p></p>", -1, false, {}},
        {"", -1, false, {}},
        {"<div><p>a</p><p>b</p></div>", -1, true, {"<p>a</p><p>b</p>"}},
        {"<div><div>a</div><div>b</div></div><p>c</p>",
         -1,
         true,
         {"<div><div>a</div><div>b</div></div>", "<p>c</p>"}},
        {"<p>x<pre>y</pre></p>", -1, true, {"<p>", "x", "<pre>y</pre>", "</p>"}},
        {"a < b <c>", -1, true, {"a < b ", "<c>"}},
        {"x<br><a", -1, true, {"x", "<br>", "<a"}}, // "<" without ">": the rest is one piece
        {"x<a", -1, false, {}},
        {"<div class=x>a</div>", -1, true, {"a"}},
        {"<br/>x", -1, true, {"<br/>", "x"}},
        {"<!-- c -->x", -1, true, {"<!-- c -->", "x"}},
        {"</p>x", -1, true, {"</p>", "x"}},
        // limits
        {"<i>1</i><i>2</i><i>3</i>", 0, true, {"<i>1</i>", "<i>2</i><i>3</i>"}},
        {"<i>1</i><i>2</i><i>3</i>", 1, true, {"<i>1</i>", "<i>2</i><i>3</i>"}},
        {"<i>1</i><i>2</i><i>3</i>", 2, true, {"<i>1</i>", "<i>2</i>", "<i>3</i>"}},
        {"<i>1</i><i>2</i><i>3</i>", 3, true, {"<i>1</i>", "<i>2</i>", "<i>3</i>"}},
        {"<i>1</i><i>2</i><i>3</i>", -5, true, {"<i>1</i>", "<i>2</i>", "<i>3</i>"}},
        // a text run and the tag after it step over the limit: the split runs on to the end
        {"<i>1</i>t<i>2</i><i>3</i>", 2, true, {"<i>1</i>", "t", "<i>2</i>", "<i>3</i>"}},
        // with the limit 0 lone tags do not count; the first element ends the split
        {"<br>x<i>1</i><i>2</i>", 0, true, {"<br>", "x", "<i>1</i>", "<i>2</i>"}},
        {"<br>x<br>", 0, true, {"<br>", "x", "<br>"}},
        // a text that is one element, limited
        {"<b><i>1</i><i>2</i></b>", 1, true, {"<i>1</i><i>2</i>"}},
    };
    for (const auto& C : Cases) {
        TStringList L;
        EXPECT_EQ(SplitTopLevel(C.Text, L, C.Limit), C.Result) << C.Text << " limit " << C.Limit;
        EXPECT_EQ(Pieces(L), C.Pieces) << C.Text << " limit " << C.Limit;
    }
}

TEST(SplitTopLevel, SameAsStepByStepSplitOnRandomTexts) {
    std::mt19937 Rng(4242);
    for (int Round = 0; Round < 3000; ++Round) {
        std::string T = RandomText(Rng, Round % 8 == 0 ? 400 : 30);
        if (Round % 5 == 0) T = "<div>" + T + "</div>";
        for (int Limit : {-1, 0, 1, 2, 3, 6}) {
            std::vector<std::string> Ref;
            bool RefOk = RefSplit(T, Ref, Limit);
            TStringList L;
            bool Ok = SplitTopLevel(T, L, Limit);
            ASSERT_EQ(Ok, RefOk) << T << " limit " << Limit;
            ASSERT_EQ(Pieces(L), Ref) << T << " limit " << Limit;
            // more than one piece: they lie end to end and give back the text
            if (L.Count() > 1) {
                std::string Joined;
                for (int I = 0; I < L.Count(); ++I) Joined += L[I];
                ASSERT_EQ(Joined, T);
            }
        }
    }
}

TEST(SplitTopLevel, ManyUnclosedTagsSameAsStepByStep) {
    // Unclosed and unbalanced elements make the searches run to the end of the text; the splitter
    // switches to its index for them.
    std::string T;
    for (int I = 0; I < 300; ++I) {
        T += "<p>x" + std::to_string(I) + "<br>";
        if (I % 7 == 0) T += "</p>";
        if (I % 11 == 0) T += " a < b ";
        if (I % 13 == 0) T += "<pre>q</pre>";
    }
    for (int Limit : {-1, 0, 5, 100}) {
        std::vector<std::string> Ref;
        bool RefOk = RefSplit(T, Ref, Limit);
        TStringList L;
        EXPECT_EQ(SplitTopLevel(T, L, Limit), RefOk);
        EXPECT_EQ(Pieces(L), Ref) << Limit;
    }
}

TEST(SplitTopLevel, StrayOpeningsFoundByFuzzing) {
    // "<<>" repeated: every tag name is "<<", whose closing text "</<>" stands nowhere; each
    // element search used to look for it to the end of the text again.
    auto Repeat = [](std::string_view S, int N) {
        std::string R;
        for (int I = 0; I < N; ++I) R += S;
        return R;
    };
    for (const std::string& T : {Repeat("<<>", 40), Repeat("<<>", 40) + "</<>", Repeat("<<>x", 30) + "<</<>>",
                                 Repeat("<<a>", 30) + "</<a>" + Repeat("<<>", 10)})
        for (int Limit : {-1, 0, 7}) {
            std::vector<std::string> Ref;
            bool RefOk = RefSplit(T, Ref, Limit);
            TStringList L;
            EXPECT_EQ(SplitTopLevel(T, L, Limit), RefOk) << T;
            EXPECT_EQ(Pieces(L), Ref) << T << " limit " << Limit;
        }
    // The 64 KB form: each "<<>" is a lone tag (the second "<" is not counted as an opening).
    const std::string Big = Repeat("<<>", 21845);
    TStringList L;
    EXPECT_TRUE(SplitTopLevel(Big, L, -1));
    ASSERT_EQ(L.Count(), 21845);
    EXPECT_EQ(L[0], "<<>");
    EXPECT_EQ(L[21844], "<<>");
    THtmlTextList Tree;
    Tree.ParseAll(Big);
    EXPECT_EQ(Tree.Count(), 21845);
    EXPECT_EQ(Tree.WholeText(), Big);
}

// ---------------------------------------------------------------------------------------------
// Parsing

TEST(Parse, ResultsAndPieces) {
    struct TCase {
        std::string Text;
        bool Result;
        std::string Tree; // after Parse: pieces only
    } Cases[] = {
        {"x<br>y", true, "[x|<br>|y]"},
        {"<div><p>a</p><p>b</p></div>", true, "[<p>a</p>|<p>b</p>]"},
        {"<p>abc</p>", true, "[abc]"},
        {"abc", false, "[]"},
        {"<br>", false, "[]"},
        {"<p></p>", false, "[]"},
        {"<div><span>x</span></div>", true, "[<span>x</span>]"},
        {"<div><div><i>a</i><i>b</i></div></div>", true, "[<div><i>a</i><i>b</i></div>]"},
    };
    for (const auto& C : Cases) {
        THtmlTextList L;
        EXPECT_EQ(L.Parse(C.Text, -1), C.Result) << C.Text;
        EXPECT_EQ(Dump(L), C.Tree) << C.Text;
    }
}

TEST(ParseAll, TreesOfTheEdgeTexts) {
    struct TCase {
        std::string Text, Tree;
    } Cases[] = {
        {"x<br>y", "[x|<br>|y]"},
        {"<div><p>a</p><p>b</p></div>", "[<p>a</p>{[a]}|<p>b</p>{[b]}]"},
        {"<div><span>x</span></div>", "[<span>x</span>{[x]}]"},
        {"<div><div>a</div><div>b</div></div><p>c</p>",
         "[<div><div>a</div><div>b</div></div>{[<div>a</div>{[a]}|<div>b</div>{[b]}]}|<p>c</p>{[c]}]"},
        {"<p>x<pre>y</pre></p>", "[<p>|x|<pre>y</pre>{[y]}|</p>]"},
        {Table, "[" + Row1 + "{[<td>a1</td>{[a1]}|<td>b1</td>{[b1]}]}|" + Row2 +
                    "{[<td>a2</td>{[a2]}|<td>b2</td>{[b2]}]}|" + Row3 +
                    "{[<td>a3</td>{[a3]}|<td>b3</td>{[b3]}]}]"},
        {"abc", "[]"},
    };
    for (const auto& C : Cases) {
        THtmlTextList L;
        L.ParseAll(C.Text);
        EXPECT_EQ(Dump(L), C.Tree) << C.Text;
    }
}

TEST(ParseAll, SameTreeAsStepByStepParseOnRandomTexts) {
    std::mt19937 Rng(99);
    for (int Round = 0; Round < 1500; ++Round) {
        std::string T = RandomText(Rng, Round % 10 == 0 ? 200 : 30);
        if (Round % 3 == 0) T = "<div>" + T + "</div><p>" + RandomText(Rng, 10) + "</p>";
        TRefNode Ref;
        RefParse(Ref, T, -1);
        RefParseChildren(Ref);
        THtmlTextList L;
        L.ParseAll(T);
        ASSERT_EQ(Dump(L), DumpRef(Ref)) << T;
    }
}

TEST(ParseChild, RefusalsAndSuccess) {
    THtmlTextList L;
    ASSERT_TRUE(L.Parse("x<br><p>a<i>b</i></p>", -1));
    ASSERT_EQ(L.Count(), 3);
    EXPECT_FALSE(ParseChild(nullptr, 0, -1));
    EXPECT_FALSE(ParseChild(&L, -1, -1));
    EXPECT_FALSE(ParseChild(&L, 3, -1));
    EXPECT_FALSE(ParseChild(&L, 0, -1)); // plain text cannot be split
    EXPECT_EQ(ChildAt(&L, 0), nullptr);
    EXPECT_FALSE(ParseChild(&L, 1, -1)); // lone tag
    EXPECT_TRUE(ParseChild(&L, 2, -1));
    THtmlTextList* C = ChildAt(&L, 2);
    ASSERT_NE(C, nullptr);
    EXPECT_EQ(Dump(*C), "[a|<i>b</i>]");
    EXPECT_FALSE(ParseChild(&L, 2, -1)); // already has a child list
    EXPECT_EQ(ChildAt(&L, 2), C);
    EXPECT_EQ(ChildAt(&L, 3), nullptr);
    EXPECT_EQ(ChildAt(&L, -1), nullptr);
    EXPECT_EQ(ChildAt(nullptr, 0), nullptr);

    THtmlTextList E;
    ASSERT_TRUE(E.Parse("<b>x</b>y", -1));
    E[0].clear();
    EXPECT_FALSE(ParseChild(&E, 0, -1)); // empty piece
}

TEST(ParseChild, LimitedChild) {
    THtmlTextList L;
    ASSERT_TRUE(L.Parse("<b><i>1</i><i>2</i><i>3</i></b>x", -1));
    ASSERT_TRUE(ParseChild(&L, 0, 1));
    EXPECT_EQ(Dump(*ChildAt(&L, 0)), "[<i>1</i>|<i>2</i><i>3</i>]");
}

TEST(THtmlTextList, ReparseAndClearReleaseTheTree) {
    THtmlTextList L;
    L.ParseAll(Table);
    EXPECT_EQ(L.Count(), 3);
    L.ParseAll("<div><p>a</p><p>b</p></div>");
    EXPECT_EQ(Dump(L), "[<p>a</p>{[a]}|<p>b</p>{[b]}]");
    L.ClearTree();
    EXPECT_EQ(L.Count(), 0);
    EXPECT_EQ(L.WholeText(), "");
    // Parse releases the old tree; its own pieces may be given as the new text.
    L.ParseAll(Table);
    L.ParseAll(ChildAt(&L, 1)->Strings(0));
    EXPECT_EQ(Dump(L), "[a2]");
    L.ParseAll(Table);
    EXPECT_FALSE(L.Parse(L.Strings(0).substr(0, 4), -1));
    EXPECT_EQ(L.Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Path texts

TEST(PathText, TableTreeParsedWhole) {
    THtmlTextList L;
    L.ParseAll(Table);
    struct TCase {
        Integers Path;
        int Depth;
        std::string Text;
    } Cases[] = {
        {{1}, 0, Row1},
        {{2, 1}, 0, "<td>a2</td>"},
        {{2, 2}, 0, "<td>b2</td>"},
        {{0}, 0, Row1 + Row2 + Row3},
        {{-2}, 0, J8({"<td>a2</td><td>b2</td>", "<td>a3</td><td>b3</td>"})},
        {{-1, 2}, 0, J8({"<td>b1</td>", "<td>b2</td>", "<td>b3</td>"})},
        {{-1, 2, 1}, 0, J8({"b1", "b2", "b3"})},
        {{-1, -1}, 0, J8({"a1", "b1", "a2", "b2", "a3", "b3"})},
        {{5}, 0, ""},
        {{-4}, 0, ""},
        {{2, 5}, 0, Row2},       // reaches nothing below: the piece itself
        {{2, 1, 1, 1}, 0, "a2"}, // deeper than the leaves
        {{2, 0}, 0, "<td>a2</td><td>b2</td>"},
        {{7, 1}, 1, Row1}, // from depth 1
        {{1}, 1, ""},
        {{1}, -1, ""},
        {{}, 0, ""},
        {{INT32_MIN}, 0, ""},
    };
    for (const auto& C : Cases) {
        std::string Label;
        for (int32_t P : C.Path) Label += std::to_string(P) + ".";
        EXPECT_EQ(PathText(&L, C.Path, C.Depth), C.Text) << Label;
    }
    EXPECT_EQ(PathText(nullptr, {1}, 0), "");
}

TEST(PathsText, PathsReadAfterPartialParse) {
    THtmlTextList L;
    EXPECT_EQ(L.PathsText(Table, {{-1, 1}, {-1, 2}}), J8({"<td>a1</td>", "<td>a2</td>", "<td>a3</td>"}) +
                                                          "\x07" +
                                                          J8({"<td>b1</td>", "<td>b2</td>", "<td>b3</td>"}));
    // a negative last part gets no child lists from the partial parse: every item is empty
    EXPECT_EQ(L.PathsText(Table, {{-2}}), J8({"", ""}));
    EXPECT_EQ(L.PathsText(Table, {{2, 2, 1}, {9}, {1}}), std::string("b2\x07\x07") + Row1);
    EXPECT_EQ(L.PathsText(Table, {}), "");
    EXPECT_EQ(L.PathsText(Table, {{}, {3, 1}}), "\x07<td>a3</td>");
    EXPECT_EQ(L.PathsText(Table, {{0}}), Row1 + Row2 + Row3);
}

TEST(ParsePaths, ParsesOnlyWhatThePathsReach) {
    std::string Text = "<ul><li><i>1</i><i>2</i></li><li><i>3</i><i>4</i></li><li>5</li><li>6</li></ul>";
    THtmlTextList L;
    // the split stops after piece 2, the rest stays one piece; only piece 2 gets a child list
    L.ParsePaths(Text, {{2, 1}});
    EXPECT_EQ(
        Dump(L),
        "[<li><i>1</i><i>2</i></li>|<li><i>3</i><i>4</i></li>{[<i>3</i>|<i>4</i>]}|<li>5</li><li>6</li>]");
    // the limit 0: the first element and the rest, nothing below
    L.ParsePaths(Text, {{0, 1}});
    EXPECT_EQ(Dump(L), "[<li><i>1</i><i>2</i></li>|<li><i>3</i><i>4</i></li><li>5</li><li>6</li>]");
    // a negative first part parses the whole level and gives every piece a child list
    L.ParsePaths(Text, {{-3, 1}});
    EXPECT_EQ(Dump(L), "[<li><i>1</i><i>2</i></li>{[<i>1</i>|<i>2</i>]}|"
                       "<li><i>3</i><i>4</i></li>{[<i>3</i>|<i>4</i>]}|<li>5</li>{[5]}|<li>6</li>{[6]}]");
    // paths without remainders make no child lists; a piece number beyond the list does nothing
    L.ParsePaths(Text, {{2}, {9, 1}});
    EXPECT_EQ(Dump(L), "[<li><i>1</i><i>2</i></li>|<li><i>3</i><i>4</i></li>|<li>5</li>|<li>6</li>]");
    // a child list that ends up empty is not kept
    L.ParsePaths("x<br><i>a</i>", {{2, 1}, {1, 1}});
    EXPECT_EQ(Dump(L), "[x|<br>|<i>a</i>]");
    // a text that cannot be split leaves the list empty
    L.ParsePaths("plain", {{1}});
    EXPECT_EQ(L.Count(), 0);
    // no paths: the limit 0
    L.ParsePaths(Text, {});
    EXPECT_EQ(L.Count(), 2);
}

TEST(ParsePaths, LaterGroupReplacesChildList) {
    std::string Text = "<ul><li><i><b>1</b><b>2</b></i><i>3</i></li><li><i>4</i><i>5</i></li></ul>";
    THtmlTextList L;
    // group 1 first parses piece 1 for 1.1, then group -1 gives every piece a new child list for
    // its remainder 2, which stands: 1.1.1 now reads piece 1 of that list whole
    EXPECT_EQ(L.PathsText(Text, {{1, 1, 1}, {-1, 2}}),
              std::string("<i><b>1</b><b>2</b></i>\x07") + J8({"<i>3</i>", "<i>5</i>"}));
    // in the other order the later group 1 stands for piece 1
    EXPECT_EQ(L.PathsText(Text, {{-1, 2}, {1, 1, 1}}),
              std::string(J8({"<i>3</i>", "<i>5</i>"})) + "\x07<b>1</b>");
}

TEST(ParsePaths, SinglePathReadsAsAfterParseAll) {
    // With a last part that is not negative, one path reads the same text after the partial parse
    // as after the full one: the pieces up to the limit are the same either way.
    std::mt19937 Rng(5150);
    for (int Round = 0; Round < 1500; ++Round) {
        std::string T = "<div>" + RandomText(Rng, 25) + "</div>" + RandomText(Rng, 10) + "<p>" +
                        RandomText(Rng, 8) + "</p>";
        THtmlTextList Full;
        Full.ParseAll(T);
        for (int Q = 0; Q < 4; ++Q) {
            Integers Path;
            int Parts = std::uniform_int_distribution<int>(1, 4)(Rng);
            for (int I = 0; I < Parts; ++I)
                Path.push_back(std::uniform_int_distribution<int>(I + 1 == Parts ? 0 : -3, 4)(Rng));
            THtmlTextList Part;
            ASSERT_EQ(Part.PathsText(T, {Path}), PathText(&Full, Path, 0)) << T;
        }
    }
}

// The partial parse step by step on the reference tree: the limit from the first parts, groups
// of remainders in order of first appearance, a later group's child list standing, empty child
// lists dropped.
void RefParsePaths(TRefNode& Node, std::string_view T, const IntPlane& Paths) {
    Node.Pieces.clear();
    Node.Kids.clear();
    int Limit = 0;
    for (const Integers& P : Paths) {
        if (P.empty()) continue;
        if (P[0] < 0) {
            Limit = -1;
            break;
        }
        Limit = std::max(Limit, static_cast<int>(P[0]));
    }
    if (!RefParse(Node, T, Limit) || Limit == 0) return;
    Node.Kids.resize(Node.Pieces.size());
    std::vector<std::pair<int32_t, IntPlane>> Groups;
    for (const Integers& P : Paths) {
        if (P.empty()) continue;
        size_t G = 0;
        while (G < Groups.size() && Groups[G].first != P[0]) ++G;
        if (G == Groups.size()) Groups.push_back({P[0], {}});
        if (P.size() > 1) Groups[G].second.emplace_back(P.begin() + 1, P.end());
    }
    auto Into = [&](size_t I, const IntPlane& Rest) {
        Node.Kids[I].reset();
        auto Kid = std::make_unique<TRefNode>();
        RefParsePaths(*Kid, Node.Pieces[I], Rest);
        if (!Kid->Pieces.empty()) Node.Kids[I] = std::move(Kid);
    };
    for (const auto& [First, Rest] : Groups) {
        if (Rest.empty()) continue;
        if (First < 0)
            for (size_t I = 0; I < Node.Pieces.size(); ++I) Into(I, Rest);
        else if (First > 0 && static_cast<int>(Node.Pieces.size()) >= First)
            Into(static_cast<size_t>(First) - 1, Rest);
    }
}

std::string RefWholeText(const TRefNode& Node) {
    std::string S;
    for (const auto& P : Node.Pieces) S += P;
    return S;
}

std::string RefPathText(const TRefNode* Node, const Integers& Path, size_t Depth) {
    if (Node == nullptr || Depth >= Path.size()) return {};
    const int64_t N = Path[Depth];
    const int64_t Count = static_cast<int64_t>(Node->Pieces.size());
    auto Kid = [&](int64_t I) {
        return I < static_cast<int64_t>(Node->Kids.size()) ? Node->Kids[I].get() : nullptr;
    };
    if (N > 0) {
        if (N > Count) return {};
        std::string Deeper = RefPathText(Kid(N - 1), Path, Depth + 1);
        return Deeper.empty() ? Node->Pieces[static_cast<size_t>(N - 1)] : Deeper;
    }
    if (N == 0) return RefWholeText(*Node);
    if (-N > Count) return {};
    std::string Result;
    for (int64_t I = -N - 1; I < Count; ++I) {
        if (I > -N - 1) Result += '\x08';
        if (const TRefNode* K = Kid(I)) {
            std::string Item = RefPathText(K, Path, Depth + 1);
            Result += Item.empty() ? RefWholeText(*K) : Item;
        }
    }
    return Result;
}

// Random paths (Count of them, each of Length parts drawn from Parts, every range inclusive): the
// partial parse gives the texts and the pieces the reference parse of those paths gives.
void ExpectPathsTextAsReference(std::mt19937& Rng, const std::string& T, std::pair<int, int> Count,
                                std::pair<int, int> Length, std::pair<int, int> Parts) {
    auto Draw = [&](std::pair<int, int> R) { return std::uniform_int_distribution<int>(R.first, R.second)(Rng); };
    IntPlane Paths;
    for (int K = Draw(Count); K > 0; --K) {
        Integers P;
        for (int I = Draw(Length); I > 0; --I) P.push_back(Draw(Parts));
        Paths.push_back(P);
    }
    TRefNode Ref;
    RefParsePaths(Ref, T, Paths);
    std::string Want;
    for (size_t I = 0; I < Paths.size(); ++I) {
        if (I > 0) Want += '\x07';
        Want += RefPathText(&Ref, Paths[I], 0);
    }
    THtmlTextList L;
    ASSERT_EQ(L.PathsText(T, Paths), Want) << T;
    ASSERT_EQ(Dump(L), DumpRef(Ref)) << T;
}

// Nested elements of a few names, some unclosed, some with stray closings, text and stray "<"
// between them; long chains of one name now and then.
std::string RandomNested(std::mt19937& Rng, int Depth) {
    static const std::vector<std::string> Names = {"a", "b", "p", "pre", "div", "<", "a href=x"};
    static const std::vector<std::string> Loose = {"x", " ", "<", ">", "</a>", "</p>", "<br>", "<<>", "</<>", "</"};
    auto Pick = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(Rng); };
    std::string S;
    for (int Items = Pick(4); Items > 0; --Items) {
        int What = Pick(10);
        if (What < 3 || Depth <= 0) {
            S += Loose[static_cast<size_t>(Pick(static_cast<int>(Loose.size())))];
            continue;
        }
        const std::string& Name = Names[static_cast<size_t>(Pick(static_cast<int>(Names.size())))];
        const std::string Close = "</" + Name.substr(0, Name.find(' ')) + ">";
        if (What == 3) {
            // a chain of one name
            int Chain = 1 + Pick(12);
            for (int I = 0; I < Chain; ++I) S += "<" + Name + ">";
            S += RandomNested(Rng, Depth - 1);
            for (int I = Pick(2) == 0 ? Chain : Pick(Chain + 2); I > 0; --I) S += Close;
            continue;
        }
        S += "<" + Name + ">" + RandomNested(Rng, Depth - 1);
        if (What != 4) S += Close;
    }
    return S;
}

TEST(ParseAll, SameTreeAsStepByStepParseOnDeepAndMixedTexts) {
    // Pieces are stretches of one kept text and the searches of every level share one set of
    // indexes: the tree must still be the one the step-by-step parse gives at every level.
    std::mt19937 Rng(17017);
    for (int Round = 0; Round < 800; ++Round) {
        std::string T = RandomNested(Rng, 3 + Round % 6);
        if (Round % 4 == 0) T = "<div>" + T + "</div>";
        if (Round % 7 == 0) T = std::string(static_cast<size_t>(Round % 5), '<') + T + "</<>";
        TRefNode Ref;
        RefParse(Ref, T, -1);
        RefParseChildren(Ref);
        THtmlTextList L;
        L.ParseAll(T);
        ASSERT_EQ(Dump(L), DumpRef(Ref)) << T;
        // and the partial parse for a few deep paths
        ASSERT_NO_FATAL_FAILURE(ExpectPathsTextAsReference(Rng, T, {1, 3}, {1, 8}, {-2, 3}));
    }
}

std::string Repeated(std::string_view S, size_t N) {
    std::string R;
    for (size_t I = 0; I < N; ++I) R += S;
    return R;
}

// A name of its own at every level ("<a0><a1>...</a1></a0>"); with Stray each name starts with a
// second "<" ("<<a0>").
std::string NamedNesting(size_t Size, bool Stray) {
    std::string Open, Close;
    for (size_t I = 0; Open.size() + Close.size() < Size; ++I) {
        const std::string Name = (Stray ? "<a" : "a") + std::to_string(I);
        Open += "<" + Name + ">";
        Close = "</" + Name + ">" + Close;
    }
    return Open + Close;
}

TEST(ParseAll, HostileShapesSameAsStepByStep) {
    // The shapes that made the parse grow with the square of the page, small enough for the
    // step-by-step parse: "<<>" repeated with its closing text at the end (its name "<<" has
    // overlapping occurrences in "<<<>"), and a name of its own at every level.
    const std::vector<std::string> Texts = {
        Repeated("<<>", 300) + "</<>",          Repeated("<<<>", 300) + "</<>",
        Repeated("<<<>", 150) + Repeated("</<>", 3), NamedNesting(3000, false),
        NamedNesting(3000, true),                 NamedNesting(1500, false) + NamedNesting(1500, true),
    };
    for (const std::string& T : Texts) {
        TRefNode Ref;
        RefParse(Ref, T, -1);
        RefParseChildren(Ref);
        THtmlTextList L;
        L.ParseAll(T);
        ASSERT_EQ(Dump(L), DumpRef(Ref)) << T.substr(0, 40);
    }
}

TEST(ParseAll, HostileShapesAt64KB) {
    // "<<>" repeated: each one a lone tag (the openings after it outnumber the one closing at the
    // end) but the last, which balances with the closing.
    const size_t K = 65536 / 3 - 2;
    THtmlTextList L;
    L.ParseAll(Repeated("<<>", K) + "</<>");
    ASSERT_EQ(L.Count(), static_cast<int>(K));
    EXPECT_EQ(L[0], "<<>");
    EXPECT_EQ(L[static_cast<int>(K) - 2], "<<>");
    EXPECT_EQ(L[static_cast<int>(K) - 1], "<<></<>");
    EXPECT_EQ(ChildAt(&L, static_cast<int>(K) - 1), nullptr);
    // "<<<>" repeated: a stray "<", then the tag "<<>", whose name overlaps itself in "<<<>"
    const size_t R = 65536 / 4 - 1;
    L.ParseAll(Repeated("<<<>", R) + "</<>");
    ASSERT_EQ(L.Count(), static_cast<int>(2 * R));
    for (int I : {0, 2, static_cast<int>(2 * R) - 2}) {
        EXPECT_EQ(L[I], "<") << I;
        EXPECT_EQ(L[I + 1], I + 2 == static_cast<int>(2 * R) ? "<<></<>" : "<<>") << I;
    }
    // a name of its own at every level: the pieces of every level lie end to end in the level
    // above, down to the innermost element
    for (bool Stray : {false, true}) {
        const std::string T = NamedNesting(65536, Stray);
        L.ParseAll(T);
        ASSERT_GT(L.Count(), 0);
        std::vector<const THtmlTextList*> Pending{&L};
        int Lists = 0;
        while (!Pending.empty()) {
            const THtmlTextList* At = Pending.back();
            Pending.pop_back();
            ++Lists;
            for (int I = 0; I < At->Count(); ++I)
                if (const THtmlTextList* Child = ChildAt(At, I)) {
                    ASSERT_NE(At->PieceView(I).find(Child->WholeText()), std::string_view::npos);
                    Pending.push_back(Child);
                }
        }
        EXPECT_GT(Lists, 1000) << Stray;
        EXPECT_NE(T.find(L.WholeText()), std::string::npos);
    }
}

TEST(ParseAll, NestingFoundByFuzzing) {
    // "<a>" nested to 64 KB: each level is the content of the one above, one piece each, down to
    // "<a></a>", which cannot be split. Parsing used to copy and search every level's text anew.
    const int Depth = 65536 / 7;
    std::string T;
    for (int I = 0; I < Depth; ++I) T += "<a>";
    for (int I = 0; I < Depth; ++I) T += "</a>";
    THtmlTextList L;
    L.ParseAll(T);
    int Levels = 0;
    const THtmlTextList* At = &L;
    const THtmlTextList* Last = nullptr;
    while (At != nullptr) {
        ASSERT_EQ(At->Count(), 1) << Levels;
        ++Levels;
        Last = At;
        At = ChildAt(At, 0);
    }
    EXPECT_EQ(Levels, Depth - 1);
    EXPECT_EQ((*Last)[0], "<a></a>");
    EXPECT_EQ(L.PieceView(0).size(), T.size() - 7);
    std::string Ones = "1";
    for (int I = 2; I < Depth; ++I) Ones += ".1";
    EXPECT_EQ(PathOfMarker(&L, "<a></a>"), Ones);
    EXPECT_EQ(PathText(&L, Integers(static_cast<size_t>(Depth - 1), 1), 0), "<a></a>");
    EXPECT_EQ(PathText(&L, Integers(static_cast<size_t>(Depth - 2), 1), 0), "<a><a></a></a>");
    L.ClearTree();
    EXPECT_EQ(L.Count(), 0);
}

// Nesting with a name of its own at most levels, taken from a pool where names start other names
// ("a1", "a12"), start with a second "<" or carry attributes; some levels unclosed, some closed
// twice, text and stray marks between.
std::string RandomNamedNesting(std::mt19937& Rng, int Depth) {
    auto Pick = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(Rng); };
    std::string Name;
    switch (Pick(5)) {
    case 0: Name = "<a" + std::to_string(Pick(12)); break;
    case 1: Name = "b" + std::to_string(Pick(30)) + " id=" + std::to_string(Pick(3)); break;
    default: Name = "a" + std::to_string(Pick(40)); break;
    }
    const std::string Close = "</" + Name.substr(0, Name.find(' ')) + ">";
    static const std::vector<std::string> Loose = {"x", "<", ">", "</a1>", "<br>", "<<>", " "};
    std::string S = "<" + Name + ">";
    for (int I = Pick(3); I > 0; --I) S += Loose[static_cast<size_t>(Pick(static_cast<int>(Loose.size())))];
    if (Depth > 0) {
        S += RandomNamedNesting(Rng, Depth - 1);
        if (Pick(4) == 0) S += RandomNamedNesting(Rng, Depth / 2);
    }
    const int Closings = Pick(8) == 0 ? 0 : Pick(8) == 0 ? 2 : 1;
    for (int I = 0; I < Closings; ++I) S += Close;
    return S;
}

TEST(ParseAll, SameTreeAsStepByStepWithANameAtEveryLevel) {
    // Deep enough that the walks of the tag pairs cover the page, so most pairs are answered from
    // the index of the page's words, in pieces cut from the page at every level.
    std::mt19937 Rng(2468);
    for (int Round = 0; Round < 300; ++Round) {
        std::string T = RandomNamedNesting(Rng, 4 + Round % 40);
        if (Round % 3 == 0) T += RandomNamedNesting(Rng, 10);
        TRefNode Ref;
        RefParse(Ref, T, -1);
        RefParseChildren(Ref);
        THtmlTextList L;
        L.ParseAll(T);
        ASSERT_EQ(Dump(L), DumpRef(Ref)) << T;
    }
}

TEST(ParsePaths, SameTreeAndTextsAsStepByStepOnRandomPathSets) {
    std::mt19937 Rng(1104);
    const std::vector<std::string> Fragments = {
        "x",     "b",      " ",    "<",     ">",    "<br>",  "<b",         "</b>", "<b>", "<p>",  "</p>",
        "<pre>", "</pre>", "<li>", "</li>", "<ul>", "</ul>", "<a href=x>", "</a>", "<i>", "</i>", "</>"};
    for (int Round = 0; Round < 3000; ++Round) {
        std::string T;
        for (int I = std::uniform_int_distribution<int>(0, Round % 10 == 0 ? 120 : 25)(Rng); I > 0; --I)
            T += Fragments[std::uniform_int_distribution<size_t>(0, Fragments.size() - 1)(Rng)];
        if (Round % 2 == 0) T = "<ul>" + T + "</ul>";
        ASSERT_NO_FATAL_FAILURE(ExpectPathsTextAsReference(Rng, T, {0, 3}, {0, 4}, {-3, 4}));
    }
}

// ---------------------------------------------------------------------------------------------
// Widening, markers, outline

TEST(GeneralisePaths, LevelsToWiden) {
    THtmlTextList L;
    L.ParseAll(Table);
    struct TCase {
        IntPlane Paths;
        int Level;
    } Cases[] = {
        {{{2, 1}, {2, 2}}, 0}, // differ at level 1: only level 0 is a candidate
        {{{2, 1}}, 0},
        {{{2, 1}, {3, 1}}, -1}, // differ at level 0
        {{{2}}, -1},            // one part
        {{}, -1},
        {{{2, 1}, {}}, -1},
        // one sample reaching a cell's text; the score is the widened path's items plus the level
        {{{2, 1, 1}}, 1}, // level 0: rows 2 and 3 (2 + 0); level 1: the row's two cells (2 + 1)
        {{{1, 2, 1}}, 0}, // level 0: three rows (3 + 0); level 1: from cell 2 on (1 + 1)
        {{{1, 1, 1}}, 1}, // 3 + 0 against 2 + 1: on equal scores the deeper level wins
    };
    for (const auto& C : Cases) EXPECT_EQ(L.GeneralisePaths(C.Paths), C.Level) << C.Paths.size();

    // blank items do not count
    THtmlTextList B;
    B.ParseAll("<ul><li><i> </i><i>a</i></li><li><i> </i><i>b</i></li><li><i> </i><i>c</i></li></ul>");
    EXPECT_EQ(B.GeneralisePaths({{1, 1, 1}}), 1); // level 0: no item that is not blank; level 1: 1 + 1
    EXPECT_EQ(B.GeneralisePaths({{1, 2, 1}}), 0); // level 0: 3; level 1: 1 + 1
}

// The marker search and the outline as first written, level by level with the pieces' texts.
std::string LiteralPathOfMarker(const THtmlTextList* List, std::string_view Marker) {
    if (List == nullptr || Marker.empty()) return "0";
    for (int I = 0; I < List->Count(); ++I) {
        if (List->PieceView(I).find(Marker) == std::string_view::npos) continue;
        std::string Number = std::to_string(I + 1);
        if (THtmlTextList* Child = ChildAt(List, I)) {
            std::string Deeper = LiteralPathOfMarker(Child, Marker);
            if (Deeper != "0") return Number + "." + Deeper;
        }
        return Number;
    }
    return "0";
}

void LiteralOutline(const THtmlTextList* List, std::vector<std::string>& Lines, const std::string& Indent,
                    const std::string& Step) {
    for (int I = 0; I < List->Count(); ++I) {
        const std::string Piece(List->PieceView(I));
        THtmlTextList* Child = ChildAt(List, I);
        if (Child == nullptr) {
            Lines.push_back(Indent + Piece);
            continue;
        }
        const std::string W = Child->WholeText();
        if (W == Piece) {
            LiteralOutline(Child, Lines, Indent, Step);
            continue;
        }
        size_t F = Piece.find(">" + W + "<");
        size_t At = F != std::string::npos ? F + 1 : Piece.find(W);
        if (At != std::string::npos) {
            Lines.push_back(Indent + Piece.substr(0, At));
            LiteralOutline(Child, Lines, Indent + Step, Step);
            Lines.push_back(Indent + Piece.substr(At + W.size()));
        } else {
            Lines.push_back(Indent + Piece);
            LiteralOutline(Child, Lines, Indent + Step, Step);
        }
    }
}

TEST(PathOfMarker, SameAsLevelByLevelSearchOnRandomTrees) {
    // Whole trees, partly parsed trees and trees with pieces written by hand and parsed again;
    // markers taken from the text (also across piece borders and tags) and a few from nowhere.
    std::mt19937 Rng(97531);
    int Deep = 0;
    for (int Round = 0; Round < 1500; ++Round) {
        std::string T = Round % 2 ? RandomNested(Rng, 2 + Round % 7) : RandomNamedNesting(Rng, 2 + Round % 12);
        if (Round % 5 == 0) T = "<div>" + T + "</div>" + T;
        THtmlTextList L;
        if (Round % 4 == 3) {
            Integers P;
            for (int I = std::uniform_int_distribution<int>(1, 5)(Rng); I > 0; --I)
                P.push_back(std::uniform_int_distribution<int>(-2, 3)(Rng));
            L.ParsePaths(T, {P});
        } else {
            L.ParseAll(T);
        }
        if (Round % 6 == 1 && L.Count() > 0) {
            // a piece written by hand, parsed into a list of its own
            const int I = std::uniform_int_distribution<int>(0, L.Count() - 1)(Rng);
            L.Strings(I) = "<b>" + L.Strings(I) + "x</b>";
            ParseChild(&L, I, -1);
        }
        std::vector<std::string> Markers;
        for (int Q = 0; Q < 8 && !T.empty(); ++Q) {
            std::string M;
            if (Q == 5) {
                M = "nowhere";
            } else if (Q == 6) {
                M = Markers.front(); // the same marker twice
            } else if (Q == 7) {
                M = "";
            } else {
                const size_t From = std::uniform_int_distribution<size_t>(0, T.size() - 1)(Rng);
                M = T.substr(From, std::uniform_int_distribution<size_t>(1, 6)(Rng));
            }
            const std::string Want = LiteralPathOfMarker(&L, M);
            ASSERT_EQ(PathOfMarker(&L, M), Want) << T << " / " << M;
            Deep += std::count(Want.begin(), Want.end(), '.') >= 3;
            Markers.push_back(M);
        }
        // all of them at once
        const std::vector<std::string_view> Views(Markers.begin(), Markers.end());
        const std::vector<std::string> Paths = PathsOfMarkers(&L, Views);
        ASSERT_EQ(Paths.size(), Markers.size());
        for (size_t K = 0; K < Markers.size(); ++K)
            ASSERT_EQ(Paths[K], LiteralPathOfMarker(&L, Markers[K])) << T << " / " << Markers[K];
        std::vector<std::string> Want;
        LiteralOutline(&L, Want, "-", "..");
        TStringList Lines;
        HtmlOutline(&L, &Lines, "-", "..");
        ASSERT_EQ(Pieces(Lines), Want) << T;
    }
    EXPECT_GT(Deep, 200);
}

TEST(HtmlOutline, ContentFoundEarlierInTheOpeningTag) {
    // The content also stands, framed by ">" and "<", inside the element's own opening tag: the
    // first framed occurrence is taken, as the outline always did.
    // (An opening tag holds a ">" only after a "<" inside it that balances.)
    for (const std::string& T : {std::string("<a <b>x</a<b>><b>>></a>x"), std::string("<a <a>a</a<b>></a>>a</a>< a<b>"),
                                std::string("xb</a<b>> <a <b>=</a<b>>>=</a>x"), std::string("<p x=<y>>q</p>")}) {
        THtmlTextList L;
        L.ParseAll(T);
        std::vector<std::string> Want;
        LiteralOutline(&L, Want, "", " ");
        TStringList Lines;
        HtmlOutline(&L, &Lines, "", " ");
        EXPECT_EQ(Pieces(Lines), Want) << T;
    }
}

// GeneralisePaths as first written: the widened path's text read from the top for every level.
int LiteralGeneralise(const THtmlTextList& L, const IntPlane& Paths) {
    if (Paths.empty()) return -1;
    size_t M = Paths[0].size();
    for (const Integers& P : Paths) M = std::min(M, P.size());
    if (M == 0) return -1;
    for (size_t Level = 0; Level < M; ++Level) {
        bool Same = true;
        for (const Integers& P : Paths) Same = Same && P[Level] == Paths[0][Level];
        if (!Same) {
            M = Level + 1;
            break;
        }
    }
    if (M == 1) return -1;
    int Best = -1, BestScore = 0;
    for (size_t Level = 0; Level + 1 < M; ++Level) {
        Integers Widened = Paths[0];
        Widened[Level] = -Widened[Level];
        TStringList2 Items;
        Items.SetSeparator("\x08");
        Items.KeepRaw = false;
        Items.Split(PathText(&L, Widened, 0));
        const int Score = Items.Count() + static_cast<int>(Level);
        if (Best < 0 || Score >= BestScore) {
            Best = static_cast<int>(Level);
            BestScore = Score;
        }
    }
    return Best;
}

TEST(GeneralisePaths, SameAsReadingEveryWidenedPathOnRandomTrees) {
    // Sample paths that run to the leaves, stop in a piece without a child list, or name a piece
    // beyond the list; blank pieces; several samples; pieces written by hand.
    std::mt19937 Rng(11223);
    int Widened = 0;
    for (int Round = 0; Round < 3000; ++Round) {
        std::string T = Round % 2 ? RandomNested(Rng, 2 + Round % 6) : RandomNamedNesting(Rng, 2 + Round % 10);
        if (Round % 3 == 0) T = "<ul><li> </li>" + T + "<li>" + T + "</li><li> x </li></ul>";
        THtmlTextList L;
        L.ParseAll(T);
        if (Round % 9 == 4 && L.Count() > 0) L.Strings(0) = Round % 2 ? "" : " ";
        IntPlane Paths;
        for (int K = std::uniform_int_distribution<int>(1, 3)(Rng); K > 0; --K) {
            Integers P;
            // mostly a path that exists: follow the tree, now and then step off it
            const THtmlTextList* At = &L;
            for (int D = std::uniform_int_distribution<int>(1, 12)(Rng); D > 0; --D) {
                int Max = At != nullptr && At->Count() > 0 ? At->Count() : 2;
                int N = std::uniform_int_distribution<int>(1, Max + (Round % 5 == 0 ? 1 : 0))(Rng);
                P.push_back(N);
                At = At != nullptr ? ChildAt(At, N - 1) : nullptr;
            }
            if (!Paths.empty() && std::uniform_int_distribution<int>(0, 1)(Rng) == 0) P = Paths[0];
            if (!Paths.empty() && P.size() > 2 && std::uniform_int_distribution<int>(0, 1)(Rng) == 0) P.back() += 1;
            Paths.push_back(P);
        }
        const int Want = LiteralGeneralise(L, Paths);
        ASSERT_EQ(L.GeneralisePaths(Paths), Want) << T;
        Widened += Want > 0;
    }
    EXPECT_GT(Widened, 500);
}

TEST(GeneralisePaths, WidenedLevelOfPiecesWithoutChildLists) {
    // Level 1 widened reaches only pieces without child lists: its text is the separators alone,
    // no item (score 1); level 0 gives the two "<br>" (score 2) and wins.
    THtmlTextList L;
    L.ParseAll("<u><i>x</i><br>y</u><u><i>z</i><br>w</u>");
    EXPECT_EQ(L.GeneralisePaths({{1, 2, 1}}), 0);
    EXPECT_EQ(LiteralGeneralise(L, {{1, 2, 1}}), 0);
}

TEST(GeneralisePaths, DeepSampleAt64KB) {
    // A sample down to the bottom of "<div>" nested to 64 KB, with two rows beside the top: the
    // widened text used to be read from the top again for every level.
    const int Depth = 65536 / 11;
    std::string T = "<ul><li>r1</li><li>";
    for (int I = 0; I < Depth; ++I) T += "<div>";
    T += "x";
    for (int I = 0; I < Depth; ++I) T += "</div>";
    T += "</li><li>r3</li></ul>";
    THtmlTextList L;
    L.ParseAll(T);
    Integers P = {2};
    for (const THtmlTextList* At = ChildAt(&L, 1); At != nullptr; At = ChildAt(At, 0)) P.push_back(1);
    ASSERT_GT(P.size(), 5000u);
    EXPECT_EQ(PathText(&L, P, 0), "x");
    const int Level = L.GeneralisePaths({P});
    IntPlane Short = {Integers(P.begin(), P.begin() + 400)};
    EXPECT_EQ(L.GeneralisePaths(Short), LiteralGeneralise(L, Short));
    EXPECT_EQ(Level, static_cast<int>(P.size()) - 2); // every level scores one item plus its depth
}

TEST(PathOfMarker, DeepestPieceHoldingTheMarker) {
    THtmlTextList L;
    L.ParseAll(Table);
    struct TCase {
        std::string Marker, Path;
    } Cases[] = {
        {"b2", "2.2.1"},        {"nowhere", "0"},  {"<tr>", "1"},
        {"a1</td><td>b1", "1"}, {"<td>a3", "3.1"}, {"", "0"},
    };
    for (const auto& C : Cases) EXPECT_EQ(PathOfMarker(&L, C.Marker), C.Path) << C.Marker;
    EXPECT_EQ(PathOfMarker(nullptr, "a"), "0");
    // the first piece holding the marker is followed even when a deeper match is elsewhere
    THtmlTextList M;
    M.ParseAll("<em>x<br>y</em><i><u>x</u></i>");
    EXPECT_EQ(PathOfMarker(&M, "x"), "1.1");
    // "<b" also counts the opening of the br tag: the b tag stays a lone tag, x is piece 2
    M.ParseAll("<b>x<br>y</b><i><u>x</u></i>");
    EXPECT_EQ(PathOfMarker(&M, "x"), "2");
}

TEST(HtmlOutline, LinesOfTheTableTree) {
    THtmlTextList L;
    L.ParseAll(Table);
    TStringList Lines;
    HtmlOutline(&L, &Lines, "", "  ");
    std::vector<std::string> Expected;
    for (const char* R : {"1", "2", "3"}) {
        Expected.push_back("<tr>");
        for (const char* Col : {"a", "b"}) {
            Expected.push_back("  <td>");
            Expected.push_back(std::string("    ") + Col + R);
            Expected.push_back("  </td>");
        }
        Expected.push_back("</tr>");
    }
    EXPECT_EQ(Pieces(Lines), Expected);
    HtmlOutline(&L, nullptr, "", "  "); // no target: nothing happens
    HtmlOutline(nullptr, &Lines, "", "  ");
    EXPECT_EQ(Lines.Count(), static_cast<int>(Expected.size()));
}

TEST(HtmlOutline, UnwrappedPiecesAndStartIndent) {
    struct TCase {
        std::string Text;
        std::vector<std::string> Lines;
    } Cases[] = {
        // lone tags and text runs stay on the list's own indent
        {"x<br><p>a</p>", {"-x", "-<br>", "-<p>", "-..a", "-</p>"}},
        // elements inside elements
        {"<p><b>1</b>t<b>2</b></p><i>z</i>",
         {"-<p>", "-..<b>", "-....1", "-..</b>", "-..t", "-..<b>", "-....2", "-..</b>", "-</p>", "-<i>",
          "-..z", "-</i>"}},
        // the content is found right after a ">" before any earlier occurrence of it
        {"<a title=b>b</a><i>k</i>", {"-<a title=b>", "-..b", "-</a>", "-<i>", "-..k", "-</i>"}},
        // nested same-name elements
        {"<div><div>a</div><div>b</div></div><p>c</p>",
         {"-<div>", "-..<div>", "-....a", "-..</div>", "-..<div>", "-....b", "-..</div>", "-</div>", "-<p>",
          "-..c", "-</p>"}},
    };
    for (const auto& C : Cases) {
        THtmlTextList L;
        L.ParseAll(C.Text);
        TStringList Lines;
        HtmlOutline(&L, &Lines, "-", "..");
        EXPECT_EQ(Pieces(Lines), C.Lines) << C.Text;
    }
}

TEST(HtmlOutline, PieceCutWithoutUnwrapping) {
    // The rest of a limited split, parsed later, holds exactly its child's pieces: the child's
    // lines stand at the list's own indent.
    THtmlTextList L;
    L.ParsePaths("<ul><li>1</li><li>2</li><li>3</li></ul>", {{1}});
    ASSERT_EQ(L.Count(), 2);
    ASSERT_TRUE(ParseChild(&L, 1, -1));
    TStringList Lines;
    HtmlOutline(&L, &Lines, "-", "..");
    EXPECT_EQ(Pieces(Lines), (std::vector<std::string>{"-<li>1</li>", "-<li>2</li>", "-<li>3</li>"}));
}

TEST(HtmlOutline, ContentNotFoundInThePiece) {
    // A child list whose text is not in the piece (set up by hand): the whole piece, then the
    // child's lines one step deeper.
    THtmlTextList L;
    ASSERT_TRUE(L.Parse("<i>ab</i><u>c</u>", -1));
    ASSERT_TRUE(ParseChild(&L, 0, -1));
    L.Strings(0) = "<i>zz</i>";
    TStringList Lines;
    HtmlOutline(&L, &Lines, "", "  ");
    EXPECT_EQ(Pieces(Lines), (std::vector<std::string>{"<i>zz</i>", "  ab", "<u>c</u>"}));
}

// The plain list's readers would see the pieces not read yet as empty: a tree does not convert to
// a plain list at all.
static_assert(!std::is_convertible_v<THtmlTextList*, const TStringList*>);
static_assert(!std::is_convertible_v<THtmlTextList&, const TStringList&>);

// A reader written against the plain list.
std::vector<std::string> ReadPlainList(const TStringList& List) {
    std::vector<std::string> Out;
    for (int I = 0; I < List.Count(); ++I) Out.push_back(List.Strings(I));
    return Out;
}

TEST(THtmlTextList, EveryReadSeesEveryPieceOnAFreshTree) {
    const std::string Page = "x<br>y<i>z</i><ul><li>1</li><li>2</li></ul>tail";
    const std::vector<std::string> Want = {"x", "<br>", "y", "<i>z</i>", "<ul><li>1</li><li>2</li></ul>", "tail"};
    using TRead = std::vector<std::string> (*)(const THtmlTextList&);
    const struct {
        const char* Name;
        TRead Read;
    } Reads[] = {
        {"Strings", [](const THtmlTextList& L) {
             std::vector<std::string> Out;
             for (int I = 0; I < L.Count(); ++I) Out.push_back(L.Strings(I));
             return Out;
         }},
        {"[]", [](const THtmlTextList& L) {
             std::vector<std::string> Out;
             for (int I = 0; I < L.Count(); ++I) Out.push_back(L[I]);
             return Out;
         }},
        {"begin", [](const THtmlTextList& L) {
             std::vector<std::string> Out;
             for (const auto& Item : L) Out.push_back(Item.S);
             return Out;
         }},
        {"PieceView", [](const THtmlTextList& L) {
             std::vector<std::string> Out;
             for (int I = 0; I < L.Count(); ++I) Out.emplace_back(L.PieceView(I));
             return Out;
         }},
        {"a plain list's reader", [](const THtmlTextList& L) { return ReadPlainList(L.ToStringList()); }},
    };
    for (const auto& R : Reads) {
        SCOPED_TRACE(R.Name);
        THtmlTextList L;
        ASSERT_TRUE(L.Parse(Page, -1));
        EXPECT_EQ(R.Read(L), Want);
        // A child list reads the same.
        ASSERT_TRUE(ParseChild(&L, 4, -1));
        EXPECT_EQ(R.Read(*ChildAt(&L, 4)), (std::vector<std::string>{"<li>1</li>", "<li>2</li>"}));
    }
    // A piece written through the tree is what every read sees from then on.
    THtmlTextList L;
    ASSERT_TRUE(L.Parse(Page, -1));
    L[5] = "end";
    EXPECT_EQ(ReadPlainList(L.ToStringList()).back(), "end");
    EXPECT_EQ(L.PieceView(5), "end");
    EXPECT_EQ(L.WholeText(), "x<br>y<i>z</i><ul><li>1</li><li>2</li></ul>end");
}

TEST(THtmlTextList, WholeTextJoinsThePieces) {
    THtmlTextList L;
    L.ParseAll("x<br>y<i>z</i>");
    EXPECT_EQ(L.WholeText(), "x<br>y<i>z</i>");
    L.ParseAll("<div><p>a</p><p>b</p></div>");
    EXPECT_EQ(L.WholeText(), "<p>a</p><p>b</p>");
}

} // namespace
