#include "core/QStrings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

TEST(QStrings, Searches) {
    struct Case {
        const char* Find;
        const char* Src;
        int Pos;
        int Forward, ForwardText, Backward, BackwardText;
    };
    const Case Cases[] = {
        // Forward from Pos; backward: wholly before Pos.
        {"ab", "xabyab", 1, 2, 2, 0, 0}, {"ab", "xabyab", 3, 5, 5, 0, 0}, {"ab", "xabyab", 4, 5, 5, 2, 2},
        {"ab", "xabyab", 7, 0, 0, 5, 5}, {"ab", "xabyab", 6, 0, 0, 2, 2}, {"ab", "xabyab", 100, 0, 0, 5, 5},
        {"AB", "xabyab", 1, 0, 2, 0, 0}, {"AB", "xabyAB", 7, 0, 0, 5, 5}, {"AB", "xabyAB", 5, 5, 5, 0, 2},
        {"", "abc", 1, 0, 0, 0, 0},      {"a", "", 1, 0, 0, 0, 0},        {"a", "aaa", 0, 1, 1, 0, 0},
        {"a", "aaa", 1, 1, 1, 0, 0},     {"aa", "aaa", 4, 0, 0, 2, 2},    {"aaaa", "aaa", 1, 0, 0, 0, 0},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Q_PosStr(C.Find, C.Src, C.Pos), C.Forward) << C.Find << " in " << C.Src << " @" << C.Pos;
        EXPECT_EQ(Q_PosText(C.Find, C.Src, C.Pos), C.ForwardText)
            << C.Find << " in " << C.Src << " @" << C.Pos;
        EXPECT_EQ(Q_PosLastStr(C.Find, C.Src, C.Pos), C.Backward)
            << C.Find << " in " << C.Src << " @" << C.Pos;
        EXPECT_EQ(Q_PosLastText(C.Find, C.Src, C.Pos), C.BackwardText)
            << C.Find << " in " << C.Src << " @" << C.Pos;
    }
    // Case folding touches ASCII letters only: the bytes of other characters compare exactly.
    EXPECT_EQ(Q_PosText("É", "xé É"), 5);
}

TEST(QStrings, SearchesAgreeWithNaiveScan) {
    std::mt19937 Rng(99);
    for (int Iter = 0; Iter < 20000; ++Iter) {
        std::string Src(Rng() % 12, 'a'), Find(1 + Rng() % 3, 'a');
        for (char& C : Src) C = "abAB"[Rng() % 4];
        for (char& C : Find) C = "abAB"[Rng() % 4];
        int Pos = static_cast<int>(Rng() % 15) - 1;
        int F = 0, B = 0, FT = 0, BT = 0;
        std::string LS = Q_LowerCase(Src), LF = Q_LowerCase(Find);
        for (int I = std::max(Pos, 1); I + static_cast<int>(Find.size()) - 1 <= static_cast<int>(Src.size());
             ++I) {
            if (!F && Src.compare(I - 1, Find.size(), Find) == 0) F = I;
            if (!FT && LS.compare(I - 1, Find.size(), LF) == 0) FT = I;
        }
        for (int I = 1; I + static_cast<int>(Find.size()) - 1 <= std::min<int>(Pos - 1, Src.size()); ++I) {
            if (Src.compare(I - 1, Find.size(), Find) == 0) B = I;
            if (LS.compare(I - 1, Find.size(), LF) == 0) BT = I;
        }
        ASSERT_EQ(Q_PosStr(Find, Src, Pos), F) << Find << " " << Src << " " << Pos;
        ASSERT_EQ(Q_PosText(Find, Src, Pos), FT) << Find << " " << Src << " " << Pos;
        ASSERT_EQ(Q_PosLastStr(Find, Src, Pos), B) << Find << " " << Src << " " << Pos;
        ASSERT_EQ(Q_PosLastText(Find, Src, Pos), BT) << Find << " " << Src << " " << Pos;
    }
}

// Texts long enough for the block-wise scans (blocks of 16 candidates, a last block taken back
// to the text's end), needles of every length class (one byte, two or three bytes that the block
// test decides alone, up to 8 and up to 16 bytes checked in words, longer ones compared whole,
// beyond 64 bytes handed to memmem), over a small alphabet with the bytes 7 and 8 so that near
// matches abound, against the byte-after-byte scans.
TEST(QStrings, SearchesAgreeWithNaiveScanOnLongTexts) {
    std::mt19937 Rng(4242);
    const char Alphabet[] = {'a', 'b', '<', '\x07', '\x08'};
    auto Pick = [&](size_t Size) {
        std::string S(Size, 'a');
        for (char& C : S) C = Alphabet[Rng() % sizeof Alphabet];
        return S;
    };
    const size_t NeedleSizes[] = {1, 2, 3, 4, 5, 8, 9, 12, 16, 17, 31, 64, 65, 80};
    int Hits = 0, BackHits = 0;
    for (int Iter = 0; Iter < 30000; ++Iter) {
        std::string Src = Pick(Rng() % 200);
        const size_t Size = NeedleSizes[Rng() % std::size(NeedleSizes)];
        std::string Find;
        switch (Rng() % 4) {
        case 0: // anything
            Find = Pick(Size);
            break;
        case 1: // a piece of the text, often near its ends
            if (Src.size() >= Size) {
                const size_t Room = Src.size() - Size;
                const size_t At = Rng() % 3 == 0 ? (Rng() % 2 ? 0 : Room) : Rng() % (Room + 1);
                Find = Src.substr(At, Size);
            } else
                Find = Pick(Size);
            break;
        case 2: // the needle at the start and at the end of the text
            Find = Pick(Size);
            Src = Find + Src + Find;
            break;
        default: // repetitive text and needle: every place a candidate
            Src = std::string(Src.size(), 'a');
            Find = std::string(Size, 'a');
            if (Rng() % 2) Find.back() = 'b';
            if (Rng() % 2 && !Src.empty()) Src[Rng() % Src.size()] = 'b';
        }
        const int Len = static_cast<int>(Src.size());
        for (int Pos : {static_cast<int>(Rng() % (Src.size() + 4)) - 1, 1, Len, Len + 1, Len + 2, 0}) {
            int F = 0, B = 0;
            for (int I = std::max(Pos, 1); I + static_cast<int>(Find.size()) - 1 <= Len; ++I)
                if (Src.compare(I - 1, Find.size(), Find) == 0) {
                    F = I;
                    break;
                }
            for (int I = 1; I + static_cast<int>(Find.size()) - 1 <= std::min(Pos - 1, Len); ++I)
                if (Src.compare(I - 1, Find.size(), Find) == 0) B = I;
            ASSERT_EQ(Q_PosStr(Find, Src, Pos), F) << Find.size() << " in " << Src.size() << " @" << Pos;
            ASSERT_EQ(Q_PosLastStr(Find, Src, Pos), B) << Find.size() << " in " << Src.size() << " @" << Pos;
            Hits += F > 0;
            BackHits += B > 0;
        }
        // Without a position: from the start, and before the end.
        ASSERT_EQ(Q_PosStr(Find, Src), Q_PosStr(Find, Src, 1));
        ASSERT_EQ(Q_PosLastStr(Find, Src), Q_PosLastStr(Find, Src, Len + 1));
    }
    EXPECT_GT(Hits, 30000);
    EXPECT_GT(BackHits, 30000);
}

TEST(QStrings, IntegerCheck) {
    struct Case {
        const char* Text;
        bool Ok;
        int Value;
    };
    const Case Cases[] = {
        {"0", true, 0},
        {"  42", true, 42},
        {"+7", true, 7},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"0000000012", true, 12},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"00000000012", false, 0},
        {"", false, 0},
        {"  ", false, 0},
        {"-", false, 0},
        {"- 1", false, 0},
        {"1 ", false, 0},
        {"\t1", false, 0},
        {"1.0", false, 0},
        {"1e3", false, 0},
        {"0x10", false, 0},
        {"+-1", false, 0},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Q_IsInteger(C.Text), C.Ok) << C.Text;
        int32_t V = -99;
        EXPECT_EQ(Q_TryStrToInt(C.Text, V), C.Ok) << C.Text;
        EXPECT_EQ(V, C.Ok ? C.Value : -99) << C.Text;
    }
}

TEST(QStrings, NumberCheck) {
    struct Case {
        const char* Text;
        bool Ok;
        long double Value;
    };
    const Case Cases[] = {
        {"1", true, 1},
        {"  -2.5", true, -2.5},
        {"+3e2", true, 300},
        {"1.5E-1", true, 0.15L},
        {"12345678901234", true, 12345678901234.0L},
        {"1.", false, 0},
        {".5", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"", false, 0},
        {"1,5", false, 0},
        {"1 ", false, 0},
        {"- 1", false, 0},
        {"1.2.3", false, 0},
        {"e5", false, 0},
        {"1e99999", true, 0},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Q_IsFloat(C.Text), C.Ok) << C.Text;
        long double V = -99;
        bool Converted = Q_TryStrToFloat(C.Text, V);
        if (std::string(C.Text) == "1e99999") {
            // Passes the syntax check but lies beyond the range of extended precision.
            EXPECT_FALSE(Converted);
            continue;
        }
        EXPECT_EQ(Converted, C.Ok) << C.Text;
        if (C.Ok) {
            EXPECT_NEAR(static_cast<double>(V), static_cast<double>(C.Value), 1e-12) << C.Text;
        }
    }
}

TEST(QStrings, TrimCaseCompare) {
    EXPECT_EQ(Q_Trim(std::string("\x01 a b\t\r\n ")), "a b");
    EXPECT_EQ(Q_TrimLeft("  a "), "a ");
    EXPECT_EQ(Q_TrimRight("  a "), "  a");
    EXPECT_EQ(Q_Trim("   "), "");
    EXPECT_EQ(Q_TrimRightChar("a\\b\\\\", '\\'), "a\\b");
    // Only A-Z change; UTF-8 bytes stay, so every position is kept.
    EXPECT_EQ(Q_LowerCase("AbZ[@]ÄÉ"), "abz[@]ÄÉ");
    EXPECT_EQ(Q_UpperCase("abz{`}é"), "ABZ{`}é");
    EXPECT_LT(Q_CompareText("abc", "ABD"), 0);
    EXPECT_EQ(Q_CompareText("aBc", "AbC"), 0);
    EXPECT_GT(Q_CompareText("abcd", "ABC"), 0);
    // Letters compare as their lower-case forms, all else in byte order: "_" (0x5F) lies
    // before "a" and, folded, before "Z" too, though after "Z" in plain byte order.
    EXPECT_LT(Q_CompareText("_", "a"), 0);
    EXPECT_LT(Q_CompareText("_", "Z"), 0);
    EXPECT_GT(Q_CompareStr("_", "Z"), 0);
    EXPECT_TRUE(Q_SameText("Quelvo", "qUELVO"));
    EXPECT_LT(Q_CompareStr("B", "a"), 0);
}

// The lowering works on blocks of 16 and 8 bytes with a byte-wise tail: every byte value at every
// place of texts of every length up to a few blocks, against the byte-by-byte mapping, in place
// and into a kept buffer that held a longer or a shorter text before.
TEST(QStrings, LowerCaseBlocksMapEveryByteAsOneByOne) {
    auto Literal = [](std::string_view S) {
        std::string R;
        for (char C : S) R += (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
        return R;
    };
    std::string All;
    for (int C = 0; C < 256; ++C) All += static_cast<char>(C);
    std::string Into = "previous contents, longer than some of the texts below";
    for (size_t Shift = 0; Shift < 256; Shift += 7) {
        std::string Rotated = All.substr(Shift) + All.substr(0, Shift);
        EXPECT_EQ(Q_LowerCase(Rotated), Literal(Rotated)) << Shift;
    }
    std::mt19937 Rng(5);
    const std::string Near = "@AZ[`az{\x80\xc1\xda\xff 09";
    for (int Round = 0; Round < 4000; ++Round) {
        const size_t Len = Rng() % 50, Offset = Rng() % 8;
        std::string Buffer(Offset + Len, '\0');
        for (char& C : Buffer)
            C = Rng() % 2 ? Near[Rng() % Near.size()] : static_cast<char>(Rng() % 256);
        // A text that starts at any offset from the allocation.
        const std::string_view Text = std::string_view(Buffer).substr(Offset);
        const std::string Want = Literal(Text);
        std::string InPlace(Text);
        Q_LowerCaseInPlace(InPlace);
        ASSERT_EQ(InPlace, Want) << Round;
        Q_LowerCaseInto(Text, Into);
        ASSERT_EQ(Into, Want) << Round;
    }
}
