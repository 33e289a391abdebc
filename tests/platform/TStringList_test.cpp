/*
 * Checks a string list through its public calls: splitting and joining delimited and comma text,
 * line text, editing with attached object pointers, case-folded lookup and sorting, and
 * destruction through a base pointer. Two helpers read a list out to a vector and build one with
 * Add, so each test compares the whole contents in one expectation.
 */
#include "platform/TStringList.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {
using V = std::vector<std::string>;
// Reads items by index from 0 to Count()-1, so the vector keeps the list's order, empty items
// included.
V Items(const TStringList& L) {
    V R;
    for (int I = 0; I < L.Count(); ++I) R.push_back(L[I]);
    return R;
}
// A fresh list keeps insertion order, which the IndexOf checks in the case test rely on.
TStringList Make(const V& Values) {
    TStringList L;
    for (const auto& S : Values) L.Add(S);
    return L;
}
} // namespace

TEST(TStringList, SetCommaText) {
    struct Case {
        std::string Text;
        V Expected;
    };
    // Blanks outside quotes split items like commas, so "a b\tc" gives three. A trailing comma
    // adds an empty item, but a comma followed only by blanks does not. A doubled quote inside
    // quotes stands for one quote. Text right after a closing quote starts a new item. An embedded
    // NUL ends the parse.
    const Case Cases[] = {
        {"", {}},
        {"   ", {}},
        {"a,b,c", {"a", "b", "c"}},
        {"a b\tc", {"a", "b", "c"}},
        {"  a , b ", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"a, ", {"a"}},
        {",a", {"", "a"}},
        {"\"a b\",c", {"a b", "c"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"\"", {""}},
        {"\"a\"b,c", {"a", "b", "c"}},
        {"x\"y", {"x\"y"}},
        // An unclosed quote runs to the end, less the last character.
        {"\"abc", {"ab"}},
        {"\"a", {""}},
        {std::string("a\0b,c", 5), {"a"}},
        {"价格,数量", {"价格", "数量"}},
    };
    for (const auto& C : Cases) {
        TStringList L;
        // A stale item shows that SetCommaText replaces the contents rather than appending to
        // them.
        L.Add("old");
        L.SetCommaText(C.Text);
        EXPECT_EQ(Items(L), C.Expected) << C.Text;
    }
}

TEST(TStringList, GetCommaText) {
    struct Case {
        V Items;
        std::string Expected;
    };
    // Items that are empty or hold blanks, commas, tabs or quotes are quoted, with inner quotes
    // doubled; plain multibyte text stays bare.
    const Case Cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"a", "b"}, "a,b"},
        {{"a", "", "b"}, "a,,b"},
        {{"a b"}, "\"a b\""},
        {{"a,b"}, "\"a,b\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"x\ty"}, "\"x\ty\""},
        {{"价格"}, "价格"},
    };
    for (const auto& C : Cases) {
        TStringList L = Make(C.Items);
        EXPECT_EQ(L.CommaText(), C.Expected);
        // The comma text reads back as the same items.
        TStringList Back;
        Back.SetCommaText(L.CommaText());
        EXPECT_EQ(Items(Back), C.Items);
    }
}

TEST(TStringList, DelimitedTextUsesOwnDelimiter) {
    TStringList L;
    L.Delimiter = ';';
    L.QuoteChar = '\'';
    // With ';' and a single quote set, the comma in "d,e" is plain text; CommaText still uses ','
    // and '"', so it quotes "d,e" and leaves "b;c" bare.
    L.SetDelimitedText("a;'b;c';d,e");
    EXPECT_EQ(Items(L), (V{"a", "b;c", "d,e"}));
    EXPECT_EQ(L.DelimitedText(), "a;'b;c';d,e");
    EXPECT_EQ(L.CommaText(), "a,b;c,\"d,e\"");
}

TEST(TStringList, Text) {
    TStringList L = Make({"a", "", "b"});
    // Every item ends with CR LF, including the last one and the empty one.
    EXPECT_EQ(L.Text(), "a\r\n\r\nb\r\n");
    // Reading accepts CR LF, LF or a lone CR as a break; a final break adds no empty item, and
    // "\n\r" counts as two breaks.
    const std::pair<std::string, V> Cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"\r\n\r\n", {"", ""}},
        {"a\n\rb", {"a", "", "b"}},
    };
    for (const auto& [Text, Expected] : Cases) {
        L.SetText(Text);
        EXPECT_EQ(Items(L), Expected) << Text;
    }
}

TEST(TStringList, EditingAndObjects) {
    TStringList L = Make({"a", "b", "c"});
    TObject Obj;
    // Inserting at 1 shifts "b" and "c" up; IndexOfObject then finds the stored pointer at that
    // position.
    L.InsertObject(1, "x", &Obj);
    EXPECT_EQ(Items(L), (V{"a", "x", "b", "c"}));
    EXPECT_EQ(L.Objects(1), &Obj);
    EXPECT_EQ(L.IndexOfObject(&Obj), 1);
    // Deleting "a" leaves x,b,c; exchanging 0 and 2 gives c,b,x; moving index 2 to 0 then gives
    // x,c,b.
    L.Delete(0);
    L.Exchange(0, 2);
    EXPECT_EQ(Items(L), (V{"c", "b", "x"}));
    L.Move(2, 0);
    EXPECT_EQ(Items(L), (V{"x", "c", "b"}));
    // Strings returns a writable reference, so assigning to it changes the item in place.
    L.Strings(1) = "C";
    EXPECT_EQ(L[1], "C");
    // Count is 3 here, so reading index 3, deleting at -1 and inserting at 4 all throw
    // std::out_of_range.
    EXPECT_THROW(L.Strings(3), std::out_of_range);
    EXPECT_THROW(L.Delete(-1), std::out_of_range);
    EXPECT_THROW(L.Insert(4, "z"), std::out_of_range);
    L.Clear();
    EXPECT_EQ(L.Count(), 0);
}

TEST(TStringList, CaseAndSorting) {
    TStringList L = Make({"b", "B", "_", "a", "Z"});
    // Case-insensitive by default: ASCII letters fold, everything else in byte order.
    EXPECT_EQ(L.IndexOf("A"), 3);
    L.SetCaseSensitive(true);
    EXPECT_EQ(L.IndexOf("A"), -1);
    EXPECT_EQ(L.IndexOf("B"), 1);
    L.SetCaseSensitive(false);
    L.Sort();
    // Folded to lower case, "_" (0x5F) lies before every letter.
    EXPECT_EQ(Items(L), (V{"_", "a", "b", "B", "Z"}));
    L.SetCaseSensitive(true);
    // A case-sensitive sort uses plain byte order: 'B' (0x42) and 'Z' (0x5A), then '_' (0x5F),
    // then the lower-case letters.
    L.Sort();
    EXPECT_EQ(Items(L), (V{"B", "Z", "_", "a", "b"}));

    TStringList S;
    // A sorted list places each Add by comparison and keeps duplicates; Insert at a chosen index
    // is refused with logic_error.
    S.SetSorted(true);
    for (const char* X : {"d", "b", "C", "a", "b"}) S.Add(X);
    EXPECT_EQ(Items(S), (V{"a", "b", "b", "C", "d"}));
    int Index = -1;
    // Find folds case, so "c" matches "C" at 3; on a miss it still sets Index to where the key
    // would go, here 3, after both "b" items.
    EXPECT_TRUE(S.Find("c", Index));
    EXPECT_EQ(Index, 3);
    EXPECT_FALSE(S.Find("bb", Index));
    EXPECT_EQ(Index, 3);
    EXPECT_EQ(S.IndexOf("B"), 1);
    EXPECT_THROW(S.Insert(0, "z"), std::logic_error);
}

TEST(TStringList, DerivedDestructorRuns) {
    static int Destroyed = 0;
    // Deleting through the base pointer runs this destructor only because the base destructor is
    // virtual.
    struct Owned : TStringList {
        ~Owned() override { ++Destroyed; }
    };
    TStringList* L = new Owned;
    delete L;
    EXPECT_EQ(Destroyed, 1);
}
