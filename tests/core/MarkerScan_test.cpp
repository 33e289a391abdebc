#include "core/MarkerScan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/Patterns.h"
#include "core/Qk_VarConst.h"

namespace {

struct TKind {
    TMarkerKind Kind;
    std::string_view Pattern;
    TPatternFilter Filter;
    const char* Name;
    // Bytes random texts are made of: the wrapper's bytes and what its filter looks at.
    std::string_view Bytes;
};

const TKind Kinds[] = {
    {TMarkerKind::Field, FieldMarkerPattern, IsFieldMarker, "field", "{><}ab1 \xE4-"},
    {TMarkerKind::Index, IndexMarkerPattern, IsIndexMarker, "index", "[><]12.- +x"},
    {TMarkerKind::Link, LinkMarkerPattern, IsLinkMarker, "link", "(><)@@ab"},
    {TMarkerKind::Extra, ExtraMarkerPattern, IsExtraMarker, "extra", "|><|| \x01n"},
};

// The searches as the formula routines took them step by step, kept as the reference.

std::vector<std::pair<int, int>> LiteralFind(std::string_view Text, const TKind& K) {
    std::vector<std::pair<int, int>> Found;
    int Start = 1;
    for (;;) {
        int Length = 0;
        int Pos = FindPatternFiltered(Text, K.Pattern, Start, false, K.Filter, Length);
        if (Pos <= 0) break;
        Found.emplace_back(Pos - 1, Length);
        Start = Pos + Length;
    }
    return Found;
}

void LiteralCut(std::string_view Formula, const TKind& K, std::string& Rest, std::vector<std::string>& Cut) {
    Rest.assign(Formula);
    for (;;) {
        int Length = 0;
        int Pos = FindPatternFiltered(Rest, K.Pattern, 1, false, K.Filter, Length);
        if (Pos <= 0) break;
        Cut.emplace_back(std::string_view(Rest).substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(Length)));
        Rest.erase(static_cast<size_t>(Pos - 1), static_cast<size_t>(Length));
    }
}

std::vector<std::pair<int, int>> Find(std::string_view Text, TMarkerKind Kind) {
    std::vector<std::pair<int, int>> Found;
    for (const TMarkerSpan& S : FindMarkers(Text, Kind))
        Found.emplace_back(static_cast<int>(S.Pos), static_cast<int>(S.Length));
    return Found;
}

void Cut(std::string_view Text, TMarkerKind Kind, std::string& Rest, std::vector<std::string>& Markers) {
    CutMarkers(Text, Kind, Rest, [&](std::string_view M) { Markers.emplace_back(M); });
}

std::string RandomText(std::mt19937& Rng, std::string_view Bytes, const TKind& K, size_t MaxLen) {
    std::string T;
    const size_t Len = Rng() % (MaxLen + 1);
    const std::string_view Open = K.Pattern.substr(0, 2), Close = K.Pattern.substr(K.Pattern.size() - 2);
    while (T.size() < Len) {
        switch (Rng() % 6) {
        case 0:
            T += Open;
            break;
        case 1:
            T += Close;
            break;
        default:
            T.push_back(Bytes[Rng() % Bytes.size()]);
        }
    }
    return T;
}

TEST(FindMarkers, SameAsTheStepByStepSearchOnRandomTexts) {
    std::mt19937 Rng(1701);
    for (const TKind& K : Kinds)
        for (int Round = 0; Round < 6000; ++Round) {
            const std::string T = RandomText(Rng, K.Bytes, K, 40);
            ASSERT_EQ(Find(T, K.Kind), LiteralFind(T, K)) << K.Name << ": " << T;
        }
}

TEST(CutMarkers, SameAsTheStepByStepCutsOnRandomTexts) {
    std::mt19937 Rng(1702);
    for (const TKind& K : Kinds)
        for (int Round = 0; Round < 6000; ++Round) {
            const std::string T = RandomText(Rng, K.Bytes, K, 48);
            std::string Rest, LiteralRest;
            std::vector<std::string> Markers, LiteralMarkers;
            Cut(T, K.Kind, Rest, Markers);
            LiteralCut(T, K, LiteralRest, LiteralMarkers);
            ASSERT_EQ(Markers, LiteralMarkers) << K.Name << ": " << T;
            ASSERT_EQ(Rest, LiteralRest) << K.Name << ": " << T;
        }
}

TEST(CutMarkers, MarkersThatFormWhereACutJoinsTwoStretches) {
    struct TCase {
        TMarkerKind Kind;
        std::string Text, Rest;
        std::vector<std::string> Markers;
    } Cases[] = {
        // Cutting (>x@y<) joins "(" and ">a@b<)" into a marker of its own.
        {TMarkerKind::Link, "((>x@y<)>a@b<)c", "c", {"(>x@y<)", "(>a@b<)"}},
        // The first opening takes the first closing when its enclosed text has a usable "@".
        {TMarkerKind::Link, "(>a@b(>c<)", "", {"(>a@b(>c<)"}},
        // A rejected opening (its "@" is the last enclosed byte) stays text; a later one counts.
        {TMarkerKind::Link, "(>a@<)(>a@b<)", "(>a@<)", {"(>a@b<)"}},
        {TMarkerKind::Extra, "||>n<|>m<|", "", {"|>n<|", "|>m<|"}},
        {TMarkerKind::Extra, "|>x<|>y<|", ">y<|", {"|>x<|"}},
        {TMarkerKind::Extra, "|> <|>y<|", "|> <", {"|>y<|"}},
    };
    for (const auto& C : Cases) {
        std::string Rest;
        std::vector<std::string> Markers;
        Cut(C.Text, C.Kind, Rest, Markers);
        EXPECT_EQ(Markers, C.Markers) << C.Text;
        EXPECT_EQ(Rest, C.Rest) << C.Text;
    }
}

std::string Repeat(std::string_view S, size_t N) {
    std::string R;
    R.reserve(S.size() * N);
    for (size_t I = 0; I < N; ++I) R += S;
    return R;
}

TEST(CutMarkers, LongRunsOfUnclosedOpeningsFoundByFuzzing) {
    // 2,400 openings that all reach one closing without a usable "@", then 300 markers: each
    // marker cut used to start the search over at the first opening.
    {
        const std::string T = Repeat("(>", 2400) + "(>x<)" + Repeat("(>a@b<)", 300);
        std::string Rest, LiteralRest;
        std::vector<std::string> Markers, LiteralMarkers;
        Cut(T, TMarkerKind::Link, Rest, Markers);
        EXPECT_EQ(Rest, Repeat("(>", 2400) + "(>x<)");
        EXPECT_EQ(Markers, std::vector<std::string>(300, "(>a@b<)"));
        // The small form of the same shape gives what the step-by-step cuts give.
        const std::string Small = Repeat("(>", 40) + "(>x<)" + Repeat("(>a@b<)", 10);
        Markers.clear();
        Cut(Small, TMarkerKind::Link, Rest, Markers);
        LiteralCut(Small, Kinds[2], LiteralRest, LiteralMarkers);
        EXPECT_EQ(Rest, LiteralRest);
        EXPECT_EQ(Markers, LiteralMarkers);
    }
    // The variant as it was reported, with a look-alike of "<" before ")": nothing is closed.
    {
        const std::string T = Repeat("(>", 2400) + "(>x<)" + Repeat("(>a@b\xE2\x80\xB9)", 300);
        std::string Rest;
        std::vector<std::string> Markers;
        Cut(T, TMarkerKind::Link, Rest, Markers);
        EXPECT_EQ(Rest, T);
        EXPECT_TRUE(Markers.empty());
    }
    // A 64 KB run of extra openings before one note.
    {
        const std::string T = Repeat("|>", 32000) + "x<|";
        std::string Rest;
        std::vector<std::string> Markers;
        Cut(T, TMarkerKind::Extra, Rest, Markers);
        EXPECT_EQ(Rest, "");
        ASSERT_EQ(Markers.size(), 1u);
        EXPECT_EQ(Markers[0], T);
    }
}

TEST(FindMarkers, LongRunsOfRejectedOpeningsFoundByFuzzing) {
    // "{>" and "[>" runs before one closing: every opening but the last encloses another opening.
    EXPECT_EQ(Find(Repeat("{>", 32000) + "x<}", TMarkerKind::Field),
              (std::vector<std::pair<int, int>>{{63998, 5}}));
    EXPECT_EQ(Find(Repeat("[>", 32000) + "1<]", TMarkerKind::Index),
              (std::vector<std::pair<int, int>>{{63998, 5}}));
    // Index paths of digits and dots only, one long path before each closing.
    const std::string Path = "[>" + Repeat("1.", 20000) + "<]";
    EXPECT_EQ(Find(Path + Path, TMarkerKind::Index),
              (std::vector<std::pair<int, int>>{{0, static_cast<int>(Path.size())},
                                                {static_cast<int>(Path.size()), static_cast<int>(Path.size())}}));
    // No closing at all.
    EXPECT_TRUE(Find(Repeat("{>a", 20000), TMarkerKind::Field).empty());
}

} // namespace
