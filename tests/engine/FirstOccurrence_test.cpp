// The first occurrences of many texts against the literal search, std::string_view::find.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FirstOccurrence.h"

namespace {

std::vector<size_t> Literal(std::string_view Text, const std::vector<std::string_view>& Patterns) {
    std::vector<size_t> Out;
    for (std::string_view P : Patterns) Out.push_back(Text.find(P));
    return Out;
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
    std::vector<size_t> Positions;
    for (double Factor : {4.0, 0.5}) {
        Finder.QuickWorkFactor = Factor;
        Finder.Find(Text, Patterns, Positions);
        ASSERT_EQ(Positions, Literal(Text, Patterns)) << "factor " << Factor;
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
