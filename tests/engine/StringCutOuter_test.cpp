#include "engine/StringCutOuter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/HtmlTextList.h"
#include "core/Patterns.h"
#include "core/QStrings.h"
#include "engine/GrabFormula.h"
#include "tests/support/ReferencePatterns.h"

namespace {

using TLists = std::vector<std::vector<std::string>>;

const std::string kTablePage =
    "<html><body><table><tr><td>a1</td><td>b1</td></tr><tr><td>a2</td><td>b2</td></tr>"
    "<tr><td>a3</td><td>b3</td></tr></table></body></html>";

const std::string kSentinel = "gdzmhxw41nroap0y";

TLists ListsOf(const TStringCutOuter& Cutter) {
    TLists Result;
    for (int I = 0; I < Cutter.GetFieldCount(); ++I) {
        std::vector<std::string> Items;
        const TStringList* Field = Cutter.GetField(I);
        for (int J = 0; J < Field->Count(); ++J) Items.push_back((*Field)[J]);
        Result.push_back(Items);
    }
    return Result;
}

// Runs Body on a thread of its own and ends the whole test program when it has not returned by
// the deadline: a cut that never ends keeps appending rows, so waiting on would only eat memory.
void RunWithDeadline(std::function<void()> Body, std::chrono::seconds Limit) {
    auto Done = std::make_shared<std::promise<void>>();
    std::future<void> Finished = Done->get_future();
    std::thread([Body = std::move(Body), Done] {
        Body();
        Done->set_value();
    }).detach();
    if (Finished.wait_for(Limit) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: a cut did not return within %lld s\n",
                     static_cast<long long>(Limit.count()));
        std::fflush(stderr);
        std::_Exit(3);
    }
}

TLists CutWithDeadline(const std::string& Formula, const std::string& Page) {
    auto Result = std::make_shared<TLists>();
    RunWithDeadline(
        [Formula, Page, Result] {
            TStringCutOuter Cutter;
            Cutter.SetFormula(Formula);
            Cutter.Cut(Page);
            *Result = ListsOf(Cutter);
        },
        std::chrono::seconds(30));
    return *Result;
}

std::vector<std::string> Rows(const std::string& Item, const std::string& Pattern) {
    TStringCutOuter Cutter;
    std::vector<std::string> Result;
    Cutter.CutRecords(Item, Pattern, Result);
    return Result;
}

struct TCutCase {
    const char* Formula;
    TLists Expected;
};

TEST(StringCutOuter, TableOfFormulasOverTheThreeRowPage) {
    const TCutCase Cases[] = {
        {"<td>{>name<}</td><td>{>price<}</td>", {{"name", "a1", "a2", "a3"}, {"price", "b1", "b2", "b3"}}},
        {"[>1.-1.1<]<td>{>name<}</td>[>1.-1.2<]<td>{>price<}</td>",
         {{"name", "a1", "a2", "a3"}, {"price", "b1", "b2", "b3"}}},
        {"[>1.-1.1<]{>name<}[>1.-2.2<]{>price<}",
         {{"name", "<td>a1</td>", "<td>a2</td>"}, {"price", "<td>b2</td>", "<td>b3</td>"}}},
        {"[>1.2<]<td>{>name<}</td>[>1.3<]<td>{>other<}</td>", {{"name", "a2", "b2"}, {"other", "a3", "b3"}}},
        {"[>2.1<]{>name<}", {{"name"}}},
        {"[>1.-1<]<td>{>name<}</td>", {{"name"}}},
        {"abc", {{"unName", "a1", "b1", "a2", "b2", "a3", "b3"}}},
        {"<tr><td>{>name<}</td>[*]</tr>", {{"name", "a1", "a2", "a3"}}},
        // A segment that begins with a field and goes on with literal text: one value per cell, in
        // order, each starting where the previous one ended.
        {"[>1<]{>x<}</td>",
         {{"x", "<table><tr><td>a1", "<td>b1", "</tr><tr><td>a2", "<td>b2", "</tr><tr><td>a3", "<td>b3"}}},
        {"[>1.-1.1<]{>x<}</td>", {{"x", "<td>a1", "<td>a2", "<td>a3"}}},
        {"[>1.-1.2<]{>p<}</td>[>1.-1.1<]<td>{>n<}",
         {{"p", "<td>b1", "<td>b2", "<td>b3"}, {"n", "a1</td>", "a2</td>", "a3</td>"}}},
        // One segment finds nothing: no record at all.
        {"[>1.-1.1<]<td>{>name<}</td>[>1.-1.2<]<i>{>price<}</i>", {{"name"}, {"price"}}},
        // Link and extra parts play no part in cutting.
        {"<td>{>name<}</td>(>name@Other<)|>note<|", {{"name", "a1", "b1", "a2", "b2", "a3", "b3"}}},
    };
    for (const TCutCase& C : Cases) {
        SCOPED_TRACE(C.Formula);
        EXPECT_EQ(CutWithDeadline(C.Formula, kTablePage), C.Expected);
    }
}

TEST(StringCutOuter, PageWithoutBodyGivesNoValues) {
    const std::string Page = "<html><table><tr><td>a1</td><td>b1</td></tr></table></html>";
    for (const char* Formula : {"<td>{>name<}</td>", "abc", "[>1.-1.1<]{>name<}"}) {
        SCOPED_TRACE(Formula);
        TLists Lists = CutWithDeadline(Formula, Page);
        ASSERT_EQ(Lists.size(), 1u);
        EXPECT_EQ(Lists[0].size(), 1u);
    }
}

TEST(StringCutOuter, SentinelAndEmptyRecordsAreDropped) {
    const std::string Page = "<html><body><table><tr><td>a1</td><td>b1</td></tr><tr><td>" + kSentinel +
                             "</td><td></td></tr><tr><td>a3</td><td>b3</td></tr></table></body></html>";
    EXPECT_EQ(CutWithDeadline("<td>{>name<}</td><td>{>price<}</td>", Page),
              (TLists{{"name", "a1", "a3"}, {"price", "b1", "b3"}}));

    // A sentinel beside a real value keeps the record; text around the sentinel is a value.
    const std::string Kept = "<html><body><table><tr><td>" + kSentinel + "</td><td>b1</td></tr><tr><td>x" +
                             kSentinel + "</td><td></td></tr></table></body></html>";
    EXPECT_EQ(CutWithDeadline("<td>{>name<}</td><td>{>price<}</td>", Kept),
              (TLists{{"name", kSentinel, "x" + kSentinel}, {"price", "b1", ""}}));
}

TEST(StringCutOuter, CutRecordsOnSingleItems) {
    struct TItemCase {
        const char* Item;
        const char* Pattern;
        std::vector<std::string> Rows;
    };
    const TItemCase Cases[] = {
        // Several fields with a wildcard between them.
        {"<li><b>t1</b><i>x</i><span>9</span></li><li><b>t2</b><i>y</i><span>8</span></li>",
         "<b>\x07</b>[*]<span>\x07</span>",
         {"t1\x07"
          "9",
          "t2\x07"
          "8"}},
        // Narrowing: the match starts at the second <b>; the value before ";" is trimmed.
        {"<b><b>t1</b> 9;",
         "<b>\x07</b>\x07;",
         {"t1\x07"
          "9"}},
        // A single field takes the item whole, trimmed.
        {"  whole item \t", "\x07", {"whole item"}},
        {"", "\x07", {}},
        // Ending with a field: one row, at the latest place of the literal parts.
        {"<p>n=1</p><p>n=2</p><p>n=3</p>", "<p>n=\x07", {"3</p>"}},
        {"<p>n=1</p><p>n=2</p><p>n=3</p>", "<p>n=\x07</p>", {"1", "2", "3"}},
        // Ending with a field after a first field: the last value runs up to the next record.
        {"<p>1:a<p>2:b<p>3:c",
         "<p>\x07:\x07",
         {"3\x07"
          "c"}},
        // Beginning with a field: every record starts where the previous one ended.
        {"a1;b2;c3", "\x07;", {"a1", "b2"}},
        {"x=1,y=2,",
         "\x07=\x07,",
         {"x\x07"
          "1",
          "y\x07"
          "2"}},
        // Two fields side by side leave an empty literal part between them, which is never found.
        {"a1b",
         "a\x07\x07"
         "b",
         {}},
        // No field in the pattern: no rows.
        {"abc", "b", {}},
        // Nothing matches.
        {"<td>a</td>", "<th>\x07</th>", {}},
        // Literal parts with wildcards.
        {"<a href=1>x</a><a href=2>y</a>", "<a[*]>\x07</a>", {"x", "y"}},
        // Catch-all: every tag cuts, blank runs drop, a stray "<" without a closing ">" stays text.
        {"<p> x </p>y<br>", "", {"x", "y"}},
        {"1 < 2 <i>z</i>", "", {"1 < 2", "z"}},
        {"<b>t</b>< z", "", {"t", "< z"}},
        {"   ", "", {}},
    };
    for (const TItemCase& C : Cases) {
        SCOPED_TRACE(C.Item);
        SCOPED_TRACE(C.Pattern);
        EXPECT_EQ(Rows(C.Item, C.Pattern), C.Rows);
    }
}

TEST(StringCutOuter, CutItemsCutsAtTheItemSeparatorKeepingEmptyItems) {
    TStringCutOuter Cutter;
    std::vector<std::string> Out;
    Cutter.CutItems("a\x08\x08  b \x08", "\x07", Out);
    EXPECT_EQ(Out, (std::vector<std::string>{"a", "b"}));
    Out.clear();
    Cutter.CutItems("<i>1</i><i>2</i>\x08<i>3</i>", "<i>\x07</i>", Out);
    EXPECT_EQ(Out, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(StringCutOuter, SetFormulaBuildsSegmentsAndFields) {
    TStringCutOuter Cutter;
    Cutter.SetFormula("[>1.2.<]a{>x<}b[>-3<]{>y<}");
    ASSERT_EQ(Cutter.Tags.size(), 2u);
    EXPECT_EQ(Cutter.Tags[0]->Path, (Integers{1, 2}));
    EXPECT_EQ(Cutter.Tags[0]->Pattern, "a\x07"
                                       "b");
    EXPECT_EQ(Cutter.Tags[0]->FirstField, 0);
    EXPECT_EQ(Cutter.Tags[0]->FieldCount, 1);
    EXPECT_EQ(Cutter.Tags[1]->Path, (Integers{-3}));
    EXPECT_EQ(Cutter.Tags[1]->Pattern, "\x07");
    EXPECT_EQ(Cutter.Tags[1]->FirstField, 1);
    EXPECT_EQ(Cutter.Tags[1]->FieldCount, 1);
    EXPECT_EQ(ListsOf(Cutter), (TLists{{"x"}, {"y"}}));
    EXPECT_EQ(Cutter.Paths(), (IntPlane{{1, 2}, {-3}}));

    // A blank before a part survives compacting and is tolerated.
    Cutter.SetFormula("[>1. +2<]{>x<}a[*]b{>y<}");
    ASSERT_EQ(Cutter.Tags.size(), 1u);
    EXPECT_EQ(Cutter.Tags[0]->Path, (Integers{1, 2}));
    EXPECT_EQ(Cutter.Tags[0]->Pattern, "\x07"
                                       "a[*]b\x07");
    EXPECT_EQ(Cutter.Tags[0]->FieldCount, 2);

    // Calling it again leaves only the second formula.
    Cutter.SetFormula("p{>z<}q{>w<}r(>z@T<)");
    ASSERT_EQ(Cutter.Tags.size(), 1u);
    EXPECT_TRUE(Cutter.Tags[0]->Path.empty());
    EXPECT_EQ(Cutter.Tags[0]->Pattern, "p\x07q\x07r");
    EXPECT_EQ(ListsOf(Cutter), (TLists{{"z"}, {"w"}}));
    EXPECT_TRUE(Cutter.Paths().empty());

    // An unusable formula leaves the catch-all segment.
    Cutter.SetFormula("abc{>x<}");
    ASSERT_EQ(Cutter.Tags.size(), 1u);
    EXPECT_TRUE(Cutter.Tags[0]->Path.empty());
    EXPECT_EQ(Cutter.Tags[0]->Pattern, "");
    EXPECT_EQ(Cutter.Tags[0]->FieldCount, 1);
    EXPECT_EQ(ListsOf(Cutter), (TLists{{"unName"}}));
}

TEST(StringCutOuter, CutsAccumulateUntilReset) {
    TStringCutOuter Cutter;
    Cutter.SetFormula("<td>{>name<}</td><td>{>price<}</td>");
    Cutter.Cut(kTablePage);
    Cutter.Cut(kTablePage);
    EXPECT_EQ(ListsOf(Cutter), (TLists{{"name", "a1", "a2", "a3", "a1", "a2", "a3"},
                                       {"price", "b1", "b2", "b3", "b1", "b2", "b3"}}));
    Cutter.ResetFields();
    EXPECT_EQ(ListsOf(Cutter), (TLists{{"name"}, {"price"}}));
    Cutter.Cut(kTablePage);
    EXPECT_EQ(ListsOf(Cutter)[0].size(), 4u);

    Cutter.ClearFields();
    EXPECT_EQ(Cutter.GetFieldCount(), 0);
    Cutter.Cut(kTablePage); // segments without fields: nothing to fill
    EXPECT_EQ(Cutter.GetFieldCount(), 0);
}

TEST(StringCutOuter, GetFieldOutsideTheRangeIsNull) {
    TStringCutOuter Cutter;
    EXPECT_EQ(Cutter.GetFieldCount(), 0);
    EXPECT_EQ(Cutter.GetField(0), nullptr);
    Cutter.Cut(kTablePage); // no formula: nothing happens
    Cutter.SetFormula("a{>x<}b{>y<}c");
    EXPECT_NE(Cutter.GetField(1), nullptr);
    EXPECT_EQ(Cutter.GetField(2), nullptr);
    EXPECT_EQ(Cutter.GetField(-1), nullptr);
}

TEST(StringCutOuter, DistributeFillsMissingPartsWithEmptyValues) {
    TStringCutOuter Cutter;
    Cutter.SetFormula("a{>x<}b{>y<}c{>z<}d");
    Cutter.Distribute({"1\x07"
                       "2\x07"
                       "3",
                       "4", ""},
                      0, 3);
    EXPECT_EQ(ListsOf(Cutter), (TLists{{"x", "1", "4", ""}, {"y", "2", "", ""}, {"z", "3", "", ""}}));
    Cutter.EqualiseRows();
    EXPECT_EQ(ListsOf(Cutter), (TLists{{"x", "1", "4"}, {"y", "2", ""}, {"z", "3", ""}}));
}

// ---- The fault of the record loop, read literally -------------------------------------------

// The record loop exactly as written, without any guard of where a narrowed match may start; it
// gives up (false) after Bound records.
bool LiteralCutRecords(std::string_view Item, std::string_view Pattern, std::vector<std::string>& Out,
                       int Bound) {
    std::vector<std::string> L;
    {
        size_t Start = 0;
        for (;;) {
            size_t Pos = Pattern.find('\x07', Start);
            L.emplace_back(
                Pattern.substr(Start, Pos == std::string_view::npos ? std::string_view::npos : Pos - Start));
            if (Pos == std::string_view::npos) break;
            Start = Pos + 1;
        }
    }
    const int N = static_cast<int>(L.size()) - 1;
    if (N == 0) return true;
    std::string P;
    for (int K = 0; K <= N; ++K) P += (K ? "[*]" : "") + L[K];
    int Length = 0, BackLength = 0;
    int Match = FindPattern(Item, P, 1, Length);
    if (Match == 0) return true;
    int Start = FindPatternBack(Item, P, Match + Length, BackLength);
    for (int Records = 0;; ++Records) {
        if (Records > Bound) return false;
        int Pos = Start;
        if (!L[0].empty()) {
            int F = FindPattern(Item, L[0], Pos, Length);
            if (F == 0) return true;
            Pos = F + Length;
        }
        int ValueStart = Pos;
        std::string Row;
        bool NoMore = false;
        for (int K = 1; K <= N; ++K) {
            std::string Value;
            if (K == N && L[N].empty()) {
                int F = L[0].empty() ? 0 : FindPattern(Item, L[0], Pos, Length);
                if (F == 0) {
                    Value = Item.substr(ValueStart - 1);
                    NoMore = true;
                } else {
                    Value = Item.substr(ValueStart - 1, F - ValueStart);
                    Pos = F;
                }
            } else {
                int F = FindPattern(Item, L[K], Pos, Length);
                if (F == 0) return true;
                Value = Item.substr(ValueStart - 1, F - ValueStart);
                Pos = F + Length;
                ValueStart = Pos;
            }
            Row += (K > 1 ? "\x07" : "") + Q_Trim(Value);
        }
        Out.push_back(Row);
        if (NoMore) return true;
        Match = FindPattern(Item, P, Pos, Length);
        if (Match == 0) return true;
        Start = FindPatternBack(Item, P, Match + Length, BackLength);
    }
}

TEST(StringCutOuter, LiteralRecordLoopRereadsTheFirstRecordForALeadingField) {
    // The fault the cutter is built to avoid: the narrowed match of "[*]</td>" always starts at
    // the first byte, so the literal loop never ends.
    const std::string Item = "<table><tr><td>a1</td><td>b1</td></tr></table>";
    std::vector<std::string> Out;
    EXPECT_FALSE(LiteralCutRecords(Item, "\x07</td>", Out, 1000));
    ASSERT_GT(Out.size(), 2u);
    EXPECT_EQ(Out[1], Out[2]); // the first record again and again

    EXPECT_EQ(Rows(Item, "\x07</td>"), (std::vector<std::string>{"<table><tr><td>a1", "<td>b1"}));
}

std::string RandomText(std::mt19937& Rng, const std::vector<std::string>& Tokens, int MaxTokens) {
    std::string Text;
    const int Count = std::uniform_int_distribution<int>(0, MaxTokens)(Rng);
    for (int I = 0; I < Count; ++I)
        Text += Tokens[std::uniform_int_distribution<size_t>(0, Tokens.size() - 1)(Rng)];
    return Text;
}

TEST(StringCutOuter, RecordLoopAgreesWithTheLiteralOneWhereThatEnds) {
    // Patterns that begin with literal text: narrowing never moves before the forward match, so
    // the guard changes nothing and both loops must give the same rows.
    std::mt19937 Rng(20240611);
    const std::vector<std::string> ItemTokens = {"<td>", "</td>", "a", "b", ";", " ", "<b>", "</b>", "x"};
    const std::vector<std::string> LiteralTokens = {"<td>", "</td>", "a", "b", ";", "<b>", "</b>", "[*]"};
    int Compared = 0, WithRows = 0, MultiRow = 0;
    for (int Round = 0; Round < 20000; ++Round) {
        std::string Pattern;
        do Pattern = RandomText(Rng, LiteralTokens, 2);
        while (Pattern.empty() || Pattern.rfind("[*]", 0) == 0);
        const int Fields = std::uniform_int_distribution<int>(1, 3)(Rng);
        for (int F = 0; F < Fields; ++F) Pattern += "\x07" + RandomText(Rng, LiteralTokens, 1);
        // Items made of noise and of whole copies of the pattern, so that records repeat.
        std::string Record = Pattern;
        for (char& C : Record)
            if (C == '\x07') C = 'v';
        for (size_t At; (At = Record.find("[*]")) != std::string::npos;) Record.replace(At, 3, "w");
        std::vector<std::string> Tokens = ItemTokens;
        Tokens.push_back(Record);
        Tokens.push_back(Record);
        std::string Item = RandomText(Rng, Tokens, 16);
        std::vector<std::string> Expected;
        const bool Ended = LiteralCutRecords(Item, Pattern, Expected, 10000);
        ASSERT_TRUE(Ended) << Item << " | " << Pattern;
        ASSERT_EQ(Rows(Item, Pattern), Expected) << Item << " | " << Pattern;
        ++Compared;
        if (!Expected.empty()) ++WithRows;
        if (Expected.size() > 1) ++MultiRow;
    }
    EXPECT_GT(WithRows, Compared / 5);
    EXPECT_GT(MultiRow, Compared / 20);
}

TEST(StringCutOuter, RecordsAlwaysAdvance) {
    // Any item and any pattern: the loop ends, and no row repeats a record that started earlier
    // (each record starts at or after the end of the previous one, so there are never more rows
    // than bytes).
    std::mt19937 Rng(7);
    const std::vector<std::string> ItemTokens = {"<td>", "</td>", "a", "b", ";", " ", "<", ">", "x"};
    const std::vector<std::string> LiteralTokens = {"<td>", "</td>", "a", ";", "[*]", "<", ">"};
    RunWithDeadline(
        [&] {
            for (int Round = 0; Round < 20000; ++Round) {
                std::string Item = RandomText(Rng, ItemTokens, 16);
                std::string Pattern = RandomText(Rng, LiteralTokens, 2);
                const int Fields = std::uniform_int_distribution<int>(0, 3)(Rng);
                for (int F = 0; F < Fields; ++F) Pattern += "\x07" + RandomText(Rng, LiteralTokens, 2);
                std::vector<std::string> Out = Rows(Item, Pattern);
                ASSERT_LE(Out.size(), Item.size() + 1) << Item << " | " << Pattern;
            }
        },
        std::chrono::seconds(60));
}

TEST(StringCutOuter, CutReturnsOnArbitraryPagesAndFormulas) {
    std::mt19937 Rng(99);
    const std::vector<std::string> PageTokens = {"<td>", "</td>", "<tr>", "</tr>", "<table>", "</table>",
                                                 "<p>",  "</p>",  "a1",   "b",     "<br>",    "<",
                                                 " ",    ";",     "x",    "<i>",   "</i>"};
    const std::vector<std::string> FormulaTokens = {"<td>", "</td>", "<tr>",  "</tr>", "a1",   "b", ";",
                                                    "[*]",  "{>x<}", "{>y<}", "<p>",   "</p>", "x", " "};
    const std::vector<std::string> PathTokens = {"[>1<]",  "[>1.-1<]", "[>1.-1.1<]",  "[>1.-1.2<]",
                                                 "[>-1<]", "[>-1.1<]", "[>1.2<]",     "[>2<]",
                                                 "[>0<]",  "[>1.0<]",  "[>-2.-1.1<]", "[>3.1<]"};
    RunWithDeadline(
        [&] {
            for (int Round = 0; Round < 4000; ++Round) {
                std::string Page = RandomText(Rng, PageTokens, 4) + "<body>" +
                                   RandomText(Rng, PageTokens, 30) + "</body>" +
                                   RandomText(Rng, PageTokens, 3);
                std::string Formula;
                const int Segments = std::uniform_int_distribution<int>(0, 3)(Rng);
                if (Segments == 0) Formula = RandomText(Rng, FormulaTokens, 8);
                for (int S = 0; S < Segments; ++S)
                    Formula += RandomText(Rng, PathTokens, 1) + RandomText(Rng, FormulaTokens, 2) +
                               (std::uniform_int_distribution<int>(0, 1)(Rng) ? "{>f<}" : "") +
                               RandomText(Rng, FormulaTokens, 4);
                TStringCutOuter Cutter;
                Cutter.SetFormula(Formula);
                Cutter.Cut(Page);
                Cutter.Cut(Page);
                const int Count = Cutter.GetFieldCount();
                for (int F = 1; F < Count; ++F)
                    ASSERT_EQ(Cutter.GetField(F)->Count(), Cutter.GetField(0)->Count())
                        << Formula << " | " << Page;
                if (Count > 0) {
                    ASSERT_LE(Cutter.GetField(0)->Count(), static_cast<int>(2 * Page.size() + 1));
                }
            }
        },
        std::chrono::seconds(120));
}

// ---- Linear forms against literal transcriptions --------------------------------------------

// The catch-all cut exactly as written: each tag replaced in place, the next search one byte after.
std::vector<std::string> LiteralCatchAll(std::string Item) {
    int Pos = 1;
    for (;;) {
        int Length = 0;
        int Tag = FindBalanced(Item, "<", ">", Pos, true, Length);
        if (Tag <= 0) break;
        Item.replace(static_cast<size_t>(Tag - 1), static_cast<size_t>(Length), "\x07");
        Pos = Tag + 1;
    }
    std::vector<std::string> Out;
    size_t Start = 0;
    for (;;) {
        size_t Sep = Item.find('\x07', Start);
        std::string Value =
            Q_Trim(Item.substr(Start, Sep == std::string::npos ? std::string::npos : Sep - Start));
        if (!Value.empty()) Out.push_back(Value);
        if (Sep == std::string::npos) break;
        Start = Sep + 1;
    }
    return Out;
}

TEST(StringCutOuter, CatchAllAgreesWithInPlaceReplacement) {
    std::mt19937 Rng(31337);
    const std::vector<std::string> Tokens = {"<",       ">", "a",  " ",  "<b>", "</b>",
                                             "<a x=1>", "z", "<<", ">>", "\t"};
    for (int Round = 0; Round < 20000; ++Round) {
        std::string Item = RandomText(Rng, Tokens, 20);
        ASSERT_EQ(Rows(Item, ""), LiteralCatchAll(Item)) << Item;
    }
}

// Equalising exactly as written: cut to the shortest list, then delete record after record from
// the last to the first.
TLists LiteralEqualise(TLists Lists) {
    if (Lists.empty()) return Lists;
    size_t Shortest = Lists[0].size();
    for (const auto& L : Lists) Shortest = std::min(Shortest, L.size());
    for (auto& L : Lists) L.resize(Shortest);
    for (size_t R = Shortest; R-- > 1;) {
        bool Blank = true;
        for (const auto& L : Lists)
            if (!L[R].empty() && L[R] != kSentinel) Blank = false;
        if (Blank)
            for (auto& L : Lists) L.erase(L.begin() + static_cast<long>(R));
    }
    return Lists;
}

TEST(StringCutOuter, EqualiseRowsAgreesWithDeletingOneByOne) {
    std::mt19937 Rng(5);
    const std::vector<std::string> Values = {"", "", kSentinel, "v", "w", " "};
    for (int Round = 0; Round < 5000; ++Round) {
        TLists Lists;
        const int Count = std::uniform_int_distribution<int>(1, 4)(Rng);
        for (int F = 0; F < Count; ++F) {
            std::vector<std::string> L = {"f" + std::to_string(F)};
            const int Items = std::uniform_int_distribution<int>(0, 12)(Rng);
            for (int I = 0; I < Items; ++I)
                L.push_back(Values[std::uniform_int_distribution<size_t>(0, Values.size() - 1)(Rng)]);
            Lists.push_back(L);
        }
        TStringCutOuter Cutter;
        for (const auto& L : Lists) {
            auto Field = std::make_unique<TStringList>();
            for (const auto& S : L) Field->Add(S);
            Cutter.Fields.push_back(std::move(Field));
        }
        Cutter.EqualiseRows();
        ASSERT_EQ(ListsOf(Cutter), LiteralEqualise(Lists));
    }
    TStringCutOuter Empty;
    Empty.EqualiseRows();
    EXPECT_EQ(Empty.GetFieldCount(), 0);
}

// ---- The record loop and the hand-out of rows, step by step ----------------------------------

std::vector<std::string_view> SplitAt(std::string_view Text, char Sep) {
    std::vector<std::string_view> Parts;
    for (;;) {
        const size_t At = Text.find(Sep);
        Parts.push_back(Text.substr(0, At));
        if (At == std::string_view::npos) return Parts;
        Text.remove_prefix(At + 1);
    }
}

// The rows of one item as the record loop reads step by step: every search a whole pattern
// search, piece after piece and byte after byte; each row its values joined by the byte 7; the
// narrowed start of a record never before its forward match.
std::vector<std::string> StepwiseRows(std::string_view Item, std::string_view Pattern) {
    if (Pattern.empty()) return LiteralCatchAll(std::string(Item));
    std::vector<std::string> Rows;
    const std::vector<std::string_view> L = SplitAt(Pattern, '\x07');
    const int N = static_cast<int>(L.size()) - 1;
    if (N == 0) return Rows;
    std::string P;
    for (int K = 0; K <= N; ++K) P += std::string(K ? "[*]" : "") + std::string(L[K]);
    const int ItemEnd = static_cast<int>(Item.size()) + 1;
    int Length = 0, BackLength = 0;
    int Match = RefFindPieces(Item, P, 1, Length);
    if (Match == 0) return Rows;
    int Start = std::max(RefFindPiecesBack(Item, P, Match + Length, BackLength), Match);
    for (;;) {
        int Pos = Start;
        if (!L[0].empty()) {
            const int F = RefFindPieces(Item, L[0], Pos, Length);
            if (F == 0) return Rows;
            Pos = F + Length;
        }
        int ValueStart = Pos;
        std::string Row;
        bool NoMore = false;
        for (int K = 1; K <= N; ++K) {
            std::string Value;
            if (K == N && L[N].empty()) {
                const int F = L[0].empty() ? 0 : RefFindPieces(Item, L[0], Pos, Length);
                if (F == 0) {
                    Value = Item.substr(ValueStart - 1, ItemEnd - ValueStart);
                    Pos = ItemEnd;
                    NoMore = true;
                } else {
                    Value = Item.substr(ValueStart - 1, F - ValueStart);
                    Pos = F;
                }
            } else {
                const int F = RefFindPieces(Item, L[K], Pos, Length);
                if (F == 0) return Rows;
                Value = Item.substr(ValueStart - 1, F - ValueStart);
                Pos = F + Length;
                ValueStart = Pos;
            }
            Row += (K > 1 ? "\x07" : "") + Q_Trim(Value);
        }
        Rows.push_back(Row);
        if (NoMore) return Rows;
        Match = RefFindPieces(Item, P, Pos, Length);
        if (Match == 0) return Rows;
        Start = std::max(RefFindPiecesBack(Item, P, Match + Length, BackLength), Match);
    }
}

// A whole cut step by step: the body, the texts of the paths, the items, the rows, each row cut
// again at the byte 7 and handed to the segment's fields (an empty value where a row has too few
// parts), then the lists equalised by deleting record after record.
TLists StepwiseCut(const std::string& Formula, const std::string& Page, int Times) {
    TStringCutOuter Formulas;
    Formulas.SetFormula(Formula);
    TLists Lists = ListsOf(Formulas);
    int BodyLength = 0;
    const int Body = RefFindPieces(Page, "<body[*]</body>", 1, BodyLength);
    if (Body == 0) return Lists;
    const std::vector<std::string> Texts =
        Formulas.PathTexts(std::string_view(Page).substr(Body - 1, BodyLength), Formulas.Paths());
    if (Texts.size() != Formulas.Tags.size()) return Lists;
    for (int Time = 0; Time < Times; ++Time) {
        for (size_t I = 0; I < Texts.size(); ++I) {
            const TCutTag& Tag = *Formulas.Tags[I];
            for (std::string_view Item : SplitAt(Texts[I], '\x08'))
                for (const std::string& Row : StepwiseRows(Item, Tag.Pattern)) {
                    const std::vector<std::string_view> Parts = SplitAt(Row, '\x07');
                    for (int J = 0; J < Tag.FieldCount; ++J)
                        Lists[Tag.FirstField + J].emplace_back(J < static_cast<int>(Parts.size()) ? Parts[J]
                                                                                                  : std::string_view());
                }
        }
        Lists = LiteralEqualise(Lists);
    }
    return Lists;
}

const std::vector<std::string> kPatternTokens = {
    "<a href=\"", "\">", "</a>", "<td>", "</td>", "a", ";", " ", "[*]", "[", "*]", "\x07", "\x07", "\x07"};
const std::vector<std::string> kItemTokens = {"<a href=\"", "\">", "</a>", "<td>", "</td>", "a", "b", ";", " ",
                                              "[", "*]", "<", ">", "\x07", "\t"};

TEST(StringCutOuter, RecordLoopAgreesWithTheStepwiseOne) {
    // Patterns of literal parts with and without wildcards, empty parts at either end and between
    // fields, over items made of the same pieces and of whole records, some long enough for the
    // block-wise searches.
    std::mt19937 Rng(1617);
    int WithRows = 0, MultiRow = 0;
    for (int Round = 0; Round < 30000; ++Round) {
        const std::string Pattern = RandomText(Rng, kPatternTokens, 6);
        std::string Record;
        for (char C : Pattern) Record += C == '\x07' ? std::string("v ") : std::string(1, C);
        std::vector<std::string> Tokens = kItemTokens;
        Tokens.insert(Tokens.end(), 4, Record);
        const std::string Item = RandomText(Rng, Tokens, Round % 4 == 0 ? 60 : 14);
        const std::vector<std::string> Expected = StepwiseRows(Item, Pattern);
        ASSERT_EQ(Rows(Item, Pattern), Expected) << Item << " | " << Pattern;
        WithRows += !Expected.empty();
        MultiRow += Expected.size() > 1;
    }
    EXPECT_GT(WithRows, 5000);
    EXPECT_GT(MultiRow, 1500);
}

TEST(StringCutOuter, CutAgreesWithTheStepwiseOne) {
    // Whole pages, the byte 7 inside values (a row then has more parts than fields) and the byte 8
    // between items; cut once, twice without a reset, and again after a reset, which must give
    // what a fresh cutter gives.
    std::mt19937 Rng(2718);
    const std::vector<std::string> FormulaTokens = {"<a href=\"", "\">", "</a>", "<td>", "</td>", ";", " ",
                                                    "[*]", "{>x<}", "{>y<}", "{>z<}", "a"};
    const std::vector<std::string> PathTokens = {"[>1<]", "[>1.-1<]", "[>-1<]", "[>1.2<]", "[>-2.1<]"};
    std::vector<std::string> PageTokens = kItemTokens;
    PageTokens.insert(PageTokens.end(), {"<a href=\"l\">t</a>", "<td>c</td>", "<td>\x07</td>", "\x08", "<p>", "</p>",
                                         "gdzmhxw41nroap0y"});
    int WithValues = 0;
    for (int Round = 0; Round < 6000; ++Round) {
        std::string Formula;
        if (Round % 5 == 0)
            Formula = RandomText(Rng, PathTokens, 1) + RandomText(Rng, FormulaTokens, 4) +
                      RandomText(Rng, PathTokens, 1) + RandomText(Rng, FormulaTokens, 4);
        else
            Formula = RandomText(Rng, FormulaTokens, 8);
        const std::string Page = RandomText(Rng, PageTokens, 2) + "<body>" + RandomText(Rng, PageTokens, 50) +
                                 "</body>" + RandomText(Rng, PageTokens, 2);
        TStringCutOuter Cutter;
        Cutter.SetFormula(Formula);
        Cutter.Cut(Page);
        const TLists Once = StepwiseCut(Formula, Page, 1);
        ASSERT_EQ(ListsOf(Cutter), Once) << Formula << " | " << Page;
        Cutter.Cut(Page);
        ASSERT_EQ(ListsOf(Cutter), StepwiseCut(Formula, Page, 2)) << Formula << " | " << Page;
        Cutter.ResetFields();
        Cutter.Cut(Page);
        ASSERT_EQ(ListsOf(Cutter), Once) << Formula << " | " << Page;
        WithValues += !Once.empty() && Once[0].size() > 1;
    }
    EXPECT_GT(WithValues, 1500);
}

// ---------------------------------------------------------------------------------------------
// Segments and fields against the marker searches taken step by step.

struct TSegment {
    Integers Path;
    std::string Pattern;
    std::vector<std::string> Names;
    bool operator==(const TSegment&) const = default;
};

// The segments and field names of a normalised main part as the searches read step by step: each
// search retries a rejected candidate one byte later.
std::vector<TSegment> LiteralSegments(const std::string& Main) {
    std::vector<TSegment> Segments;
    std::vector<std::pair<std::string, std::string>> Texts; // enclosed path text, segment text
    int Length = 0;
    int Pos = FindPatternFiltered(Main, "[>[*]<]", 1, false, IsIndexMarker, Length);
    if (Pos <= 0) Segments.push_back({{}, Main, {}});
    while (Pos > 0) {
        const int TextStart = Pos + Length;
        int NextLength = 0;
        int Next = FindPatternFiltered(Main, "[>[*]<]", TextStart, false, IsIndexMarker, NextLength);
        const int TextEnd = Next > 0 ? Next : static_cast<int>(Main.size()) + 1;
        TSegment S;
        std::string Inner = Main.substr(static_cast<size_t>(Pos + 1), static_cast<size_t>(Length - 4));
        if (Inner.size() > 1 && Inner.back() == '.') Inner.pop_back();
        size_t From = 0;
        for (;;) {
            size_t Dot = Inner.find('.', From);
            int32_t V = 0;
            Q_TryStrToInt(Inner.substr(From, Dot == std::string::npos ? std::string::npos : Dot - From), V);
            S.Path.push_back(V);
            if (Dot == std::string::npos) break;
            From = Dot + 1;
        }
        S.Pattern = Main.substr(static_cast<size_t>(TextStart - 1), static_cast<size_t>(TextEnd - TextStart));
        Segments.push_back(S);
        Pos = Next;
        Length = NextLength;
    }
    for (TSegment& S : Segments) {
        const std::string Source = S.Pattern;
        std::string Pattern;
        int Start = 1;
        bool Found = false;
        for (;;) {
            int L = 0;
            int P = FindPatternFiltered(Source, "{>[*]<}", Start, false, IsFieldMarker, L);
            if (P <= 0) break;
            Found = true;
            S.Names.push_back(Source.substr(static_cast<size_t>(P + 1), static_cast<size_t>(L - 4)));
            Pattern.append(Source, static_cast<size_t>(Start - 1), static_cast<size_t>(P - Start));
            Pattern.push_back('\x07');
            Start = P + L;
        }
        if (Start <= static_cast<int>(Source.size())) Pattern.append(Source, static_cast<size_t>(Start - 1));
        if (!Found && Source.empty()) S.Names.push_back("unName");
        S.Pattern = Pattern;
    }
    return Segments;
}

std::vector<TSegment> SegmentsOf(const TStringCutOuter& Cutter) {
    std::vector<TSegment> Segments;
    for (const auto& Tag : Cutter.Tags) {
        TSegment S{Tag->Path, Tag->Pattern, {}};
        for (int F = Tag->FirstField; F < Tag->FirstField + Tag->FieldCount; ++F)
            S.Names.push_back(Cutter.GetField(F)->Strings(0));
        Segments.push_back(S);
    }
    return Segments;
}

std::string RandomMainish(std::mt19937& Rng) {
    static const char* const Parts[] = {"[>", "<]", "{>", "<}", "[>1<]", "[>-2.3.<]", "[>1.x<]", "{>a<}",
                                        "{>b c<}", "{>\xE4\xB8\xAD<}", "[*]", "x", "y", ".", "1", "-", " ",
                                        "<", ">", "[", "]", "{", "}"};
    std::string F;
    const size_t N = Rng() % 16;
    for (size_t I = 0; I < N; ++I) F += Parts[Rng() % (sizeof Parts / sizeof Parts[0])];
    return F;
}

TEST(StringCutOuter, SetFormulaSameAsTheLiteralSearchesOnRandomFormulas) {
    std::mt19937 Rng(2102);
    TStringCutOuter Cutter;
    for (int Round = 0; Round < 20000; ++Round) {
        const std::string F = RandomMainish(Rng);
        std::string Main, Link, Extra;
        NormaliseGrabFormula(F, false, Main, Link, Extra);
        Cutter.SetFormula(F);
        ASSERT_EQ(SegmentsOf(Cutter), LiteralSegments(Main)) << F;
    }
}

TEST(StringCutOuter, SetFormulaOnHostileFormulasFoundByFuzzing) {
    auto Repeat = [](std::string_view S, size_t N) {
        std::string R;
        for (size_t I = 0; I < N; ++I) R += S;
        return R;
    };
    TStringCutOuter Cutter;
    // 64 KB of field openings before one closing: one field, the openings literal text.
    Cutter.SetFormula("a" + Repeat("{>", 32000) + "x<}b");
    ASSERT_EQ(Cutter.Tags.size(), 1u);
    EXPECT_EQ(Cutter.Tags[0]->Pattern, "a" + Repeat("{>", 31999) + "\x07"
                                                                  "b");
    EXPECT_EQ(ListsOf(Cutter), (TLists{{"x"}}));
    // 64 KB of index openings: one segment.
    Cutter.SetFormula(Repeat("[>", 32000) + "1<]a{>x<}");
    ASSERT_EQ(Cutter.Tags.size(), 1u);
    EXPECT_EQ(Cutter.Tags[0]->Path, (Integers{1}));
    // Thousands of segments, each with its field.
    Cutter.SetFormula(Repeat("[>1<]a{>x<}", 5000));
    EXPECT_EQ(Cutter.Tags.size(), 5000u);
    EXPECT_EQ(Cutter.GetFieldCount(), 5000);
}

} // namespace
