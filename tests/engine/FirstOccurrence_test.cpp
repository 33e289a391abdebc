// The first occurrences of many texts against the literal search, std::string_view::find.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/FirstOccurrence.h"

namespace {

std::vector<size_t> Literal(std::string_view Text, const std::vector<std::string_view>& Patterns) {
    std::vector<size_t> Out;
    for (std::string_view P : Patterns) Out.push_back(Text.find(P));
    return Out;
}

// Finds Patterns in Text at each work factor of the quick pass and compares the positions with the
// literal search; at 1e9 (no work bound) the quick pass alone must have settled them all. False at
// the first difference.
bool MatchesLiteralAtEachFactor(TFirstOccurrenceFinder& Finder, std::string_view Text, const std::vector<std::string_view>& Patterns,
                                std::initializer_list<double> Factors, const std::string& Label) {
    std::vector<size_t> Positions;
    for (double Factor : Factors) {
        Finder.QuickWorkFactor = Factor;
        Finder.Find(Text, Patterns, Positions);
        EXPECT_EQ(Positions, Literal(Text, Patterns)) << Label << ", factor " << Factor;
        if (Factor == 1e9) {
            EXPECT_FALSE(Finder.UsedAutomaton) << Label;
        }
        if (::testing::Test::HasFailure()) return false;
    }
    return true;
}

std::string RandomText(std::mt19937& Rng, size_t Size, std::string_view Alphabet) {
    std::string S;
    for (size_t I = 0; I < Size; ++I) S += Alphabet[Rng() % Alphabet.size()];
    return S;
}

// Pieces of the text (so most occur, many of them more than once) and random texts (most absent),
// short and long, with repeats; on small alphabets the quick pass runs out of work and the
// automaton takes over, so both ways and their hand-over are compared with the literal search.
TEST(FirstOccurrence, MatchesTheLiteralSearchOnRandomTexts) {
    std::mt19937 Rng(20261215);
    TFirstOccurrenceFinder Finder;
    const char* const Alphabets[] = {"ab", "abc", "abcdefgh", "aaaaaaab"};
    const double Factors[] = {0.0, 0.05, 4.0, 1e9};
    int AutomatonRounds = 0, QuickRounds = 0;
    for (int Round = 0; Round < 400; ++Round) {
        const std::string_view Alphabet = Alphabets[Round % 4];
        Finder.QuickWorkFactor = Factors[(Round / 4) % 4];
        const std::string Text = RandomText(Rng, Rng() % 3 == 0 ? Rng() % 40 : Rng() % 3000, Alphabet);
        std::vector<std::string> Store;
        const int Count = static_cast<int>(Rng() % 60);
        for (int K = 0; K < Count; ++K) {
            const size_t Size = Rng() % 4 == 0 ? Rng() % 40 : Rng() % 12;
            if (Rng() % 3 != 0 && Text.size() >= Size) {
                const size_t From = Rng() % (Text.size() - Size + 1);
                Store.push_back(Text.substr(From, Size));
            } else {
                Store.push_back(RandomText(Rng, Size, Alphabet));
            }
            if (Rng() % 5 == 0) Store.push_back(Store.back());
        }
        const std::vector<std::string_view> Patterns(Store.begin(), Store.end());
        std::vector<size_t> Positions{1, 2, 3};
        Finder.Find(Text, Patterns, Positions);
        ASSERT_EQ(Positions, Literal(Text, Patterns)) << "round " << Round << " text " << Text;
        (Finder.UsedAutomaton ? AutomatonRounds : QuickRounds)++;
    }
    EXPECT_GT(AutomatonRounds, 50);
    EXPECT_GT(QuickRounds, 50);
}

// A page of many similar rows (numbered names, shared prefixes and suffixes, names that are the
// start of longer ones) with thousands of texts: the quick pass's tables are past their small
// sizes, many texts wait on the same piece and pieces come back after their texts were found.
TEST(FirstOccurrence, ManyTextsOnAPageOfSimilarRows) {
    std::mt19937 Rng(4242);
    std::string Text = "<html><body><dl>";
    std::vector<std::string> Store;
    char Row[160];
    for (unsigned I = 0; I < 2500; ++I) {
        const unsigned Mod = I % 37;
        std::snprintf(Row, sizeof Row, "<dt><a href=\"library/mod%u.html#mod%u.name%u\">name%u() (in module mod%u)</a></dt>\n",
                      Mod, Mod, I, I, Mod);
        Text += Row;
        std::snprintf(Row, sizeof Row, "library/mod%u.html#mod%u.name%u", Mod, Mod, I);
        Store.push_back(Row);
        std::snprintf(Row, sizeof Row, "name%u() (in module mod%u)", I, Mod);
        Store.push_back(Row);
        // Absent ones: a row that does not exist, a changed letter, a piece across two rows.
        if (Rng() % 4 == 0) {
            std::snprintf(Row, sizeof Row, "name%u() (in module mod%u)", I + 100000, Mod);
            Store.push_back(Row);
            std::string Changed = Store[Store.size() - 3];
            Changed[Rng() % Changed.size()] = 'Z';
            Store.push_back(Changed);
        }
        if (I > 0 && Rng() % 5 == 0) {
            const size_t From = Text.size() - std::strlen(Row) - 30 - Rng() % 20;
            Store.push_back(Text.substr(From, 12 + Rng() % 40));
        }
        if (Rng() % 7 == 0) Store.push_back(Store[Rng() % Store.size()]);
        if (Rng() % 9 == 0) Store.push_back(std::to_string(Rng() % 1000));
    }
    Text += "</dl></body></html>";
    const std::vector<std::string_view> Patterns(Store.begin(), Store.end());
    TFirstOccurrenceFinder Finder;
    EXPECT_TRUE(MatchesLiteralAtEachFactor(Finder, Text, Patterns, {4.0, 0.5}, "similar rows"));
}

// Every piece of short texts (lengths 0 to 40) sought at once: texts at the very start and end,
// texts longer than the long text, every length from 1 to 40 mixed, bytes equal in their low bits
// ('a', 'A', '!', 0x01) and zero bytes (past the end, the quick pass reads zeros). With no work
// bound the quick pass alone must settle them all.
TEST(FirstOccurrence, EveryPieceOfShortTexts) {
    std::mt19937 Rng(7);
    const std::string Alphabets[] = {"ab", std::string("aA!\x01", 4), std::string("a\0b", 3), "abcdefghijklmnopqrstuvwxyz"};
    TFirstOccurrenceFinder Finder;
    for (int Round = 0; Round < 160; ++Round) {
        const std::string& Alphabet = Alphabets[Round % 4];
        const std::string Text = RandomText(Rng, static_cast<size_t>(Round % 41), Alphabet);
        std::vector<std::string> Store;
        for (size_t From = 0; From < Text.size(); ++From)
            for (size_t Size = 1; From + Size <= Text.size(); ++Size) Store.push_back(Text.substr(From, Size));
        for (int K = 0; K < 20; ++K) Store.push_back(RandomText(Rng, 1 + Rng() % 20, Alphabet));
        Store.push_back(Text + "a");
        std::shuffle(Store.begin(), Store.end(), Rng);
        const std::vector<std::string_view> Patterns(Store.begin(), Store.end());
        ASSERT_TRUE(MatchesLiteralAtEachFactor(Finder, Text, Patterns, {1e9, 4.0, 0.0}, "round " + std::to_string(Round)));
    }
}

// Texts shaped to the quick pass's choices, each in a page of its own (so that its first
// occurrence is not given away by the others):
//   - the only rare bytes of a text come late, or only in its last bytes;
//   - many texts share their rare bytes and the pieces around them (a chain walked);
//   - a text's pieces occur often before the text does;
//   - occurrences overlapping within a few bytes;
//   - the sought text at the very start and at the very end of the page, and texts that occur
//     only as the start of a longer text.
TEST(FirstOccurrence, TextsShapedToTheQuickPass) {
    const std::string Run(300, 'a');
    const std::string Rows = [] {
        std::string S;
        for (int I = 0; I < 200; ++I) S += "<dt><a href=\"library/turtle.html#turtle." + std::to_string(I * 7 % 200) + "\">turtle " + std::to_string(I) + "</a></dt>\n";
        return S;
    }();
    struct TCase {
        const char* Name;
        std::string Text;
        std::vector<std::string> Sought;
    };
    const TCase Cases[] = {
        {"rare bytes late", Run + "zq" + Run + "aaaaaaaaaaaaaaaaaaazq!" + Run,
         {Run.substr(0, 20) + "zq" + Run.substr(0, 1), "aaaaaaaaaaaaaaaaaaazq!", "aaaaaaazq!", "azq!", Run.substr(0, 40) + "zq"}},
        {"rare bytes only at the end", Run + "x" + Run + "y", {Run.substr(0, 30) + "y", Run.substr(0, 9) + "y", Run.substr(0, 17) + "x", "ay", "y"}},
        {"shared pieces", Rows,
         {"library/turtle.html#turtle.17", "library/turtle.html#turtle.170", "library/turtle.html#turtle.1", "turtle 19",
          "turtle 199", "library/turtle.html#turtle.19\"", "library/turtle.html#turtle.", "html#turtle.5", "turtle.html#turtle.57\">",
          "library/turtle.html#turtle.201"}},
        {"gate seen often first", std::string(5000, 'q') + "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqx",
         {"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqx", "qqqqqqqqqqqqqqqqqx", "qqqqqqqqx", "qqx", "qx"}},
        {"overlapping", "abcabcabcabcabcabcabcabcabcabdabcabcabcabcabcabcabc",
         {"abcabcabcabcabcabcabd", "cabcabcabcabcabd", "bcabcabd", "abcabcabcabcabcabcabcabc", "cabcabcabcabcabcabcabcabcabcabdab"}},
        {"start and end", "0123456789abcdefghijklmnopqrstuvwxyz",
         {"0123456789abcdefghijklmnopqrstuvwxyz", "0123456789abcdef", "0123456", "0", "01", "uvwxyz", "z", "yz", "jklmnopqrstuvwxyz",
          "0123456789abcdefghijklmnopqrstuvwxyz0", "rstuvwxyz"}},
    };
    TFirstOccurrenceFinder Finder;
    std::vector<size_t> Positions;
    for (const TCase& C : Cases) {
        const std::vector<std::string_view> Patterns(C.Sought.begin(), C.Sought.end());
        MatchesLiteralAtEachFactor(Finder, C.Text, Patterns, {1e9, 4.0}, C.Name);
        // Each text alone, so that none is found on the way to another.
        for (std::string_view P : Patterns) {
            Finder.QuickWorkFactor = 1e9;
            Finder.Find(C.Text, {P}, Positions);
            EXPECT_EQ(Positions[0], C.Text.find(P)) << C.Name << ": " << P;
        }
    }
}

// Rows of a page built from a few words, so that texts share their pieces and their rare bytes
// and occur many times; the texts are values cut from the rows (as the worker cuts them) plus
// pieces across rows and changed copies that do not occur.
TEST(FirstOccurrence, ValuesOfRowsBuiltFromFewWords) {
    std::mt19937 Rng(99);
    const char* const Words[] = {"library", "turtle", "html", "#", "index-", "module", "(", ")", "[1]", ".", "/", "z", "qx", "_", " ", "a"};
    TFirstOccurrenceFinder Finder;
    for (int Round = 0; Round < 40; ++Round) {
        std::string Text;
        std::vector<std::pair<size_t, size_t>> Cuts;
        const int Rows = 50 + static_cast<int>(Rng() % 400);
        for (int R = 0; R < Rows; ++R) {
            Text += "<a href=\"";
            for (int Part = 0; Part < 2; ++Part) {
                const size_t From = Text.size();
                const int Count = 1 + static_cast<int>(Rng() % 9);
                for (int W = 0; W < Count; ++W) Text += Words[Rng() % std::size(Words)];
                if (Rng() % 3 == 0) Text += std::to_string(Rng() % 50);
                Cuts.push_back({From, Text.size() - From});
                Text += Part == 0 ? "\">" : "</a>\n";
            }
        }
        std::vector<std::string> Store;
        for (auto [From, Size] : Cuts) Store.push_back(Text.substr(From, Size));
        for (int K = 0; K < Rows / 4; ++K) {
            const size_t From = Rng() % Text.size();
            Store.push_back(Text.substr(From, 1 + Rng() % 40));
            std::string Changed = Store[Rng() % Store.size()];
            Changed[Rng() % Changed.size()] ^= 1;
            Store.push_back(Changed);
        }
        const std::vector<std::string_view> Patterns(Store.begin(), Store.end());
        ASSERT_TRUE(MatchesLiteralAtEachFactor(Finder, Text, Patterns, {1e9, 4.0, 0.3}, "round " + std::to_string(Round)));
    }
}

TEST(FirstOccurrence, EdgeCases) {
    TFirstOccurrenceFinder Finder;
    std::vector<size_t> Positions;
    Finder.Find("", {}, Positions);
    EXPECT_TRUE(Positions.empty());
    const std::vector<std::string_view> Patterns = {"", "a", "abcdefghij", "ghij", "x", "abcdefghijk"};
    for (double Factor : {0.0, 4.0}) {
        Finder.QuickWorkFactor = Factor;
        Finder.Find("", Patterns, Positions);
        EXPECT_EQ(Positions, Literal("", Patterns));
        Finder.Find("zzabcdefghij", Patterns, Positions);
        EXPECT_EQ(Positions, Literal("zzabcdefghij", Patterns));
    }
}

} // namespace
