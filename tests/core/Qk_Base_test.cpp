/*
 * Checks how TStringList2 splits and joins text, how the KeepRaw switch works, and the comma-text
 * fallback used when no separator is set. Each test builds a fresh list and sets Separator through
 * SetSeparator, which may also move Delimiter. It then compares the items, read out through Items,
 * with an expected vector.
 */
#include "core/Qk_Base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Copies the items out by index through Count and operator[], so that whole lists compare with
// EXPECT_EQ and print when they differ.
std::vector<std::string> Items(const TStringList& L) {
    std::vector<std::string> R;
    for (int I = 0; I < L.Count(); ++I) R.push_back(L[I]);
    return R;
}
using V = std::vector<std::string>;
} // namespace

TEST(TStringList2, Split) {
    struct Case {
        const char* Separator;
        bool KeepRaw;
        std::string Text;
        V Expected;
    };
    // Matching runs left to right, so in "a###b" the first two hashes form the separator and the
    // third stays in "#b". Without KeepRaw, empty items are dropped and blanks and control bytes
    // around items are trimmed.
    const Case Cases[] = {
        {"##", true, "a##b####", {"a", "b", "", ""}},
        {"##", false, "a##b####", {"a", "b"}},
        {"##", true, "", {""}},
        {"##", false, "", {}},
        {"##", false, " a ##\tb\x01##  ", {"a", "b"}},
        {"##", true, " a ## b", {" a ", " b"}},
        {"##", true, "a###b", {"a", "#b"}},
        {"\r\n\r\n", false, "k=1\r\nx=2\r\n\r\n\r\n\r\nk=3", {"k=1\r\nx=2", "k=3"}},
        {"\x07",
         true,
         "a\x07\x07"
         "b",
         {"a", "", "b"}},
        {";", false, "1,2;;3,1;", {"1,2", "3,1"}},
    };
    for (const auto& C : Cases) {
        TStringList2 L;
        L.SetSeparator(C.Separator);
        L.KeepRaw = C.KeepRaw;
        // An item left over from before must be gone after Split, so Split replaces the contents
        // rather than appending to them.
        L.Add("stale");
        L.Split(C.Text);
        EXPECT_EQ(Items(L), C.Expected) << C.Text;
    }
}

TEST(TStringList2, Join) {
    TStringList2 L;
    L.Add("a");
    L.Add("");
    L.Add("b");
    L.SetSeparator(";");
    EXPECT_EQ(L.Join(), "a;b");
    // Without KeepRaw the empty middle item is skipped when joining; with it, that item gives two
    // separators in a row.
    L.KeepRaw = true;
    EXPECT_EQ(L.Join(), "a;;b");
    L.SetSeparator("<>");
    EXPECT_EQ(L.Join(), "a<><>b");

    TStringList2 Empty;
    Empty.SetSeparator(";");
    EXPECT_EQ(Empty.Join(), "");
    Empty.Add("");
    EXPECT_EQ(Empty.Join(), "");
    Empty.KeepRaw = true;
    Empty.Add("");
    EXPECT_EQ(Empty.Join(), ";");
}

TEST(TStringList2, SeparatorAndDelimiter) {
    TStringList2 L;
    EXPECT_EQ(L.Separator, "");
    EXPECT_FALSE(L.KeepRaw);
    EXPECT_EQ(L.Delimiter, ',');
    // Join with no separator set falls back to the delimiter.
    L.Add("a");
    L.Add("b");
    EXPECT_EQ(L.Join(), "a,b");
    // The fallback is kept: Separator itself becomes ",".
    EXPECT_EQ(L.Separator, ",");

    TStringList2 M;
    M.SetSeparator(";");
    EXPECT_EQ(M.Delimiter, ';');
    M.SetSeparator("::");
    // Only a one-character separator updates Delimiter, so "::" leaves ';' in place, and an empty
    // separator falls back to it.
    EXPECT_EQ(M.Delimiter, ';');
    M.SetSeparator("");
    EXPECT_EQ(M.Separator, ";");

    TStringList2 N;
    N.Delimiter = '|';
    N.SetSeparator("x");
    N.SetSeparator("");
    EXPECT_EQ(N.Separator, "x"); // the delimiter became "x" with the one-character separator
}

TEST(TStringList2, CommaTextFallback) {
    // With no separator set the text is read as comma text.
    TStringList2 L;
    L.Split("a, \"b c\",,d ");
    EXPECT_EQ(Items(L), (V{"a", "b c", "", "d"}));
    // Even with Delimiter set to ';', the expected result splits only at the comma and keeps "x;y"
    // whole.
    L.Delimiter = ';';
    L.Split("x;y,z");
    EXPECT_EQ(Items(L), (V{"x;y", "z"}));
}
