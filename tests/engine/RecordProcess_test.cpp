// Record processing of one cycle, called directly on a worker that is never started.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/Qk_VarConst.h"
#include "core/TaskStore.h"
#include "core/TextClean.h"
#include "core/Transport.h"
#include "engine/MonitorThread.h"
#include "engine/ServiceClient.h"
#include "tests/support/FakePushService.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScriptedTab.h"

namespace {

// Row template shared by every task made through Task(): its two placeholders become the fields
// name and price. They come back in log lines such as "name=a\t| price=1" and in records built by
// Rec.
const std::string Formula = "<tr><td>{>name<}</td><td>{>price<}</td></tr>";
using Rows = std::vector<std::pair<std::string, std::string>>;

// Builds a page whose table rows have exactly the shape of Formula, one row per pair, with a
// script in the head before the table. With no pairs it still has a body and an empty table;
// ResultCodesOfPagesWithoutRows expects that to give code 1 and the no-data warning.
std::string Page(const Rows& R) {
    std::string S = "<html><head><script>var x = 1;</script></head><body><table>";
    for (const auto& [A, B] : R) S += "<tr><td>" + A + "</td><td>" + B + "</td></tr>";
    return S + "</table></body></html>";
}

// Wraps text with HighlightTemplate. As MarkedRowIsReportedInFirstCycleWithoutValidation shows, a
// row holding such a mark is reported even in the first cycle and even when validation rejects it.
// The record shows the page text without the mark.
std::string Marked(const std::string& Text) {
    return WrapText(HighlightTemplate, Text);
}

// Expected form of one reported record: field=value lines in the page's own letter case, joined by
// CRLF. Several records of one cycle arrive as a single Result event, separated by a blank line
// ("\r\n\r\n").
std::string Rec(const std::string& A, const std::string& B) {
    return "name=" + A + "\r\nprice=" + B;
}

// Each cycle is one direct ProcessSource call on the worker of a ScriptedTab. The tab keeps an
// event log with prefixes such as "Log:" and "Result:", which the tests filter and count.
class RecordProcess : public WorkerStateTest {
  protected:
    // A task with the two-column formula; returns its index.
    int32_t Task(uint8_t CompareMode = 1, const std::string& Check = "") {
        const int32_t I = AddTestTask("t", Formula);
        WithTask(I, [&](TTaskParam& T) {
            T.CompareMode = CompareMode;
            T.CheckFormula = Check;
            // RunState starts at running. Several tests check that it is back at this value after
            // ProcessSource, while callbacks made during processing see RunStateBusy.
            T.RunState = RunStateRunning;
        });
        return I;
    }
    // Returns the cycle's result code. Codes seen in these tests: 0 empty source, 1 no rows, 2
    // rows only learnt, 3 new rows all failing validation, 4 not collected (StopAll or linked
    // run), 5 records reported, 6 push without confirming reply.
    static uint8_t Cycle(ScriptedTab& Tab, const std::string& Html) {
        Tab.Worker->SetPageSource(Html);
        return Tab.Worker->ProcessSource();
    }
};

TEST_F(RecordProcess, FirstCycleOnlyLearns) {
    const int32_t I = Task();
    ScriptedTab Tab(I);
    Rows R;
    for (int K = 1; K <= 10; ++K) R.push_back({"N" + std::to_string(K), "P" + std::to_string(K)});
    // Code 2: ten rows found and learnt, none reported, because a first cycle only fills the
    // history.
    EXPECT_EQ(Cycle(Tab, Page(R)), 2);
    const auto Logs = Tab.WithPrefix("Log:");
    ASSERT_EQ(Logs.size(), 10u);
    EXPECT_EQ(Logs[0], "name=n1\t| price=p1"); // the log line is lowercase
    EXPECT_EQ(Tab.Count("CheckSent"), 0);
    EXPECT_TRUE(Tab.WithPrefix("Result:").empty());
    EXPECT_EQ(Tab.Worker->History.Count(), 10);
    // With the default MainField the key is Sha1Hex of the whole lowercased log line, so
    // "name=n1\t| price=p1" rather than the page's "N1"/"P1".
    EXPECT_TRUE(Tab.Worker->InHistory(Sha1Hex("name=n1\t| price=p1")));
    EXPECT_TRUE(WithTask(I, [](TTaskParam& T) { return T.PendingData.empty(); }));
    EXPECT_EQ(WithTask(I, [](TTaskParam& T) { return T.RunState; }), RunStateRunning);
}

TEST_F(RecordProcess, MarkedRowIsReportedInFirstCycleWithoutValidation) {
    // The validation rejects every row (field 1 must contain "zzz").
    const int32_t I = Task(1, std::string("\x01^zzz"));
    ScriptedTab Tab(I);
    const Rows R = {{"Plain", "1"}, {Marked("Hot Deal"), "2"}, {"Other", "3"}};
    // Code 5 in a first cycle, although the validation formula fails for every row: the marked row
    // skips both rules.
    EXPECT_EQ(Cycle(Tab, Page(R)), 5);
    EXPECT_EQ(Tab.Count("CheckSent"), 1);
    const auto Results = Tab.WithPrefix("Result:");
    ASSERT_EQ(Results.size(), 1u);
    // Page case restored, sentinel gone.
    EXPECT_EQ(Results[0], Rec("Hot Deal", "2"));
    const auto Logs = Tab.WithPrefix("Log:");
    ASSERT_EQ(Logs.size(), 3u);
    // The log line is lowercased and already free of the mark, while the Result keeps "Hot Deal"
    // as written.
    EXPECT_EQ(Logs[1], "name=hot deal\t| price=2");
    // The key asked about is the final record's.
    EXPECT_EQ(Tab.CheckedKeys.at(0), Sha1Hex(Rec("Hot Deal", "2")));
}

TEST_F(RecordProcess, CompareModesAcrossCycles) {
    struct Step {
        Rows Page;
        std::vector<std::string> Reported; // names reported in this cycle
    };
    struct Case {
        uint8_t Mode;
        std::vector<Step> Steps;
    };
    // Mode 0 adds each cycle's new keys to the history, so a key stays known for the whole run.
    // Mode 1 replaces the history with the keys of the latest cycle that had rows.
    const std::vector<Case> Cases = {
        // Never seen in this run: a row that disappears and comes back is not reported again.
        {0,
         {{{{"Ann", "1"}, {"Bob", "2"}}, {}},
          {{{"Ann", "1"}, {"Cid", "3"}}, {"Cid"}},
          {{}, {}},
          {{{"Ann", "1"}, {"Bob", "2"}}, {}},
          {{{"Dan", "4"}, {"Ann", "1"}}, {"Dan"}}}},
        // Not on the previous screen: a row missing for one cycle comes back as new; a cycle
        // without rows keeps the previous screen.
        {1,
         {{{{"Ann", "1"}, {"Bob", "2"}}, {}},
          {{{"Ann", "1"}}, {}},
          {{{"Ann", "1"}, {"Bob", "2"}}, {"Bob"}},
          {{}, {}},
          {{{"Ann", "1"}, {"Bob", "2"}}, {}},
          {{{"Cid", "3"}}, {"Cid"}}}},
    };
    for (const Case& C : Cases) {
        ResetMonitorParam();
        const int32_t I = Task(C.Mode);
        ScriptedTab Tab(I);
        size_t Seen = 0;
        for (size_t S = 0; S < C.Steps.size(); ++S) {
            SCOPED_TRACE("mode " + std::to_string(C.Mode) + " cycle " + std::to_string(S + 1));
            Cycle(Tab, Page(C.Steps[S].Page));
            const auto Results = Tab.WithPrefix("Result:");
            // Results pile up across cycles in the tab's event log; Seen cuts off those of earlier
            // cycles so only this cycle's Result is compared.
            std::vector<std::string> Now(Results.begin() + static_cast<long>(Seen), Results.end());
            Seen = Results.size();
            // The expected text follows the order of Reported and takes each value from the
            // current page, joined the way one Result event joins records.
            std::string Expected;
            for (const auto& N : C.Steps[S].Reported) {
                if (!Expected.empty()) Expected += "\r\n\r\n";
                for (const auto& [A, B] : C.Steps[S].Page)
                    if (A == N) Expected += Rec(A, B);
            }
            if (Expected.empty())
                EXPECT_TRUE(Now.empty());
            else
                EXPECT_EQ(Now, std::vector<std::string>{Expected});
        }
    }
}

TEST_F(RecordProcess, EqualRowsInOneCycleAreBothNewAndCheckSentDecides) {
    const int32_t I = Task(0);
    ScriptedTab Tab(I);
    Cycle(Tab, Page({{"Ann", "1"}}));
    std::set<std::string> Sent;
    // The hook answers true only the first time a key is asked about. Both Bob rows count as new
    // and are asked about, but only the first is reported.
    Tab.CheckSent = [&](const std::string& Key) { return Sent.insert(Key).second; };
    EXPECT_EQ(Cycle(Tab, Page({{"Bob", "2"}, {"Bob", "2"}})), 5);
    EXPECT_EQ(Tab.Count("CheckSent"), 2);
    EXPECT_EQ(Tab.WithPrefix("Result:"), std::vector<std::string>{Rec("Bob", "2")});
    // With CompareMode 0 both keys are kept, duplicates included.
    EXPECT_EQ(Tab.Worker->History.Count(), 3);
}

TEST_F(RecordProcess, MainFieldChoosesTheKey) {
    struct Case {
        uint8_t MainField;
        bool PriceChangeIsNew; // the same name with a new price in the second cycle
        uint8_t MainFieldAfter;
    };
    // MainField 0 keys on the whole line, 1 on the name, 2 on the price. With 1 the price change
    // keeps the key and is not new. The value 3 is reset to 0 and then behaves like 0.
    const std::vector<Case> Cases = {{0, true, 0}, {1, false, 1}, {2, true, 2}, {3, true, 0}};
    for (const Case& C : Cases) {
        SCOPED_TRACE("MainField " + std::to_string(C.MainField));
        ResetMonitorParam();
        const int32_t I = Task(1);
        WithTask(I, [&](TTaskParam& T) { T.MainField = C.MainField; });
        ScriptedTab Tab(I);
        Cycle(Tab, Page({{"A", "1"}}));
        Cycle(Tab, Page({{"A", "2"}}));
        EXPECT_EQ(Tab.WithPrefix("Result:").size(), C.PriceChangeIsNew ? 1u : 0u);
        EXPECT_EQ(WithTask(I, [](TTaskParam& T) { return T.MainField; }), C.MainFieldAfter);
    }
}

TEST_F(RecordProcess, MainFieldKeyIsTheValueAsCut) {
    const int32_t I = Task(1);
    WithTask(I, [](TTaskParam& T) { T.MainField = 2; });
    ScriptedTab Tab(I);
    Cycle(Tab, Page({{"A", "<B>X</B>"}}));
    // With MainField 2 the key is the lowercased price cell as cut, tags included, with no
    // cleaning applied.
    EXPECT_TRUE(Tab.Worker->InHistory(Sha1Hex("<b>x</b>")));
}

TEST_F(RecordProcess, ClearHtmlCleansLogAndRecord) {
    struct Case {
        uint8_t ClearHtml;
        std::string Log, Record;
    };
    const std::vector<Case> Cases = {
        {0, "name=<b>big one</b>\t| price=9", Rec("<b>Big One</b>", "9")},
        {1, "name=big one\t| price=9", Rec("Big One", "9")},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE("ClearHtml " + std::to_string(C.ClearHtml));
        ResetMonitorParam();
        const int32_t I = Task(1);
        WithTask(I, [&](TTaskParam& T) { T.ClearHtml = C.ClearHtml; });
        ScriptedTab Tab(I);
        // The first cycle only learns, so the second cycle's row is new and reaches the Result.
        Cycle(Tab, Page({{"x", "0"}}));
        Cycle(Tab, Page({{"<b class=\"Hot\">Big One</b>", "9"}}));
        EXPECT_EQ(Tab.WithPrefix("Log:").back(), C.Log);
        EXPECT_EQ(Tab.WithPrefix("Result:"), std::vector<std::string>{C.Record});
    }
}

TEST_F(RecordProcess, ValidationDecidesAndSetsTheResult) {
    // Field 2 must contain "5": cleaned lowercase values reach the checker.
    const int32_t I = Task(0, std::string("\x02^5"));
    ScriptedTab Tab(I);
    Cycle(Tab, Page({{"Z", "0"}}));
    // The last row fails validation: r 3; the first passes.
    EXPECT_EQ(Cycle(Tab, Page({{"Ann", "15"}, {"Bob", "7"}})), 5);
    // Only Ann passes. The result code is 5 because one record was reported, although Bob failed.
    EXPECT_EQ(Tab.WithPrefix("Result:"), std::vector<std::string>{Rec("Ann", "15")});
    ResetMonitorParam();
    const int32_t J = Task(0, std::string("\x02^5"));
    ScriptedTab Tab2(J);
    Cycle(Tab2, Page({{"Z", "0"}}));
    // Code 3: the only new row failed validation, so nothing is reported.
    EXPECT_EQ(Cycle(Tab2, Page({{"Bob", "7"}})), 3);
    // A row that failed validation is still learnt, so it is not new any more.
    EXPECT_EQ(Cycle(Tab2, Page({{"Bob", "7"}})), 2);
}

TEST_F(RecordProcess, ResultCodesOfPagesWithoutRows) {
    struct Case {
        std::string Name, Html;
        uint8_t R;
    };
    const std::vector<Case> Cases = {
        {"no body", "<html><p>nothing</p></html>", 1},
        {"no rows", Page({}), 1},
        {"empty source", "", 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ResetMonitorParam();
        const int32_t I = Task(1);
        ScriptedTab Tab(I);
        EXPECT_EQ(Cycle(Tab, C.Html), C.R);
        if (!C.Html.empty())
            EXPECT_EQ(Tab.WithPrefix("Log:"), std::vector<std::string>{std::string(NoDataWarning)});
        else
            EXPECT_TRUE(Tab.Events().empty());
        EXPECT_EQ(Tab.Worker->History.Count(), 0);
        EXPECT_EQ(WithTask(I, [](TTaskParam& T) { return T.RunState; }), RunStateRunning);
    }
}

TEST_F(RecordProcess, RecordFormatInPendingDataOfALinkedRun) {
    const int32_t I = AddTestTask("t", "<li>{>a<}:{>b<}</li>");
    WithTask(I, [](TTaskParam& T) {
        T.SourceTask = 0; // a linked run: the data stays in PendingData
        T.PendingData = "old";
    });
    ScriptedTab Tab(I);
    EXPECT_EQ(Tab.Worker->History.Count(), 1); // the key " "
    // Nothing new: PendingData stays as it was.
    Tab.Worker->SetPageSource("<body><ul></ul></body>");
    EXPECT_EQ(Tab.Worker->ProcessSource(), 1);
    EXPECT_EQ(WithTask(I, [](TTaskParam& T) { return T.PendingData; }), "old");
    Tab.Worker->SetPageSource("<body><ul><li>1:2</li><li>3:4</li></ul></body>");
    // The history already holds a key, so this call is not treated as a first cycle and both rows
    // count as new. Code 4 means the records go into PendingData, joined like a Result, and no
    // Result event is written.
    EXPECT_EQ(Tab.Worker->ProcessSource(), 4);
    EXPECT_EQ(WithTask(I, [](TTaskParam& T) { return T.PendingData; }), "a=1\r\nb=2\r\n\r\na=3\r\nb=4");
    EXPECT_TRUE(Tab.WithPrefix("Result:").empty());
}

TEST_F(RecordProcess, StopAllCountsAsNotToCollect) {
    const int32_t I = Task(1);
    ScriptedTab Tab(I);
    Cycle(Tab, Page({{"A", "1"}}));
    {
        // MonitorParam is written under TaskStateLock, as the stopper thread of the push test also
        // does.
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        MonitorParam.StopAll = 1;
    }
    // With StopAll set, a new row gives code 4: no CheckSent question and no Result.
    EXPECT_EQ(Cycle(Tab, Page({{"B", "2"}})), 4);
    EXPECT_EQ(Tab.Count("CheckSent"), 0);
    EXPECT_TRUE(Tab.WithPrefix("Result:").empty());
}

TEST_F(RecordProcess, RunStateAndCutterRestoredWhenAnExceptionPasses) {
    const int32_t I = Task(1);
    ScriptedTab Tab(I);
    // The tab's log callback throws. The exception passes out of ProcessSource, yet RunState is
    // back at running, and the cutter still has both fields holding the one row that was cut.
    Tab.ThrowOnLog = true;
    Tab.Worker->SetPageSource(Page({{"A", "1"}}));
    EXPECT_THROW(Tab.Worker->ProcessSource(), std::runtime_error);
    EXPECT_EQ(WithTask(I, [](TTaskParam& T) { return T.RunState; }), RunStateRunning);
    ASSERT_EQ(Tab.Worker->Cutter->GetFieldCount(), 2);
    EXPECT_EQ(Tab.Worker->Cutter->GetField(0)->Count(), 1);
    EXPECT_EQ(Tab.Worker->Cutter->GetField(1)->Count(), 1);
}

TEST_F(RecordProcess, RunStateIsBusyWhileProcessing) {
    const int32_t I = Task(1);
    ScriptedTab Tab(I);
    std::vector<uint8_t> States;
    // Replaces the tab's log callback to record RunState at the moment of the one log line of this
    // one-row page.
    Tab.Worker->OnLog = [&](const std::string&) {
        States.push_back(WithTask(I, [](TTaskParam& T) { return T.RunState; }));
    };
    Cycle(Tab, Page({{"A", "1"}}));
    EXPECT_EQ(States, std::vector<uint8_t>{RunStateBusy});
    EXPECT_EQ(WithTask(I, [](TTaskParam& T) { return T.RunState; }), RunStateRunning);
}

TEST_F(RecordProcess, PushWhenLoggedIn) {
    FakePushService Service;
    // Directs the worker's pushes to the fake service for every case below.
    ServiceHost = Service.Host();
    struct Case {
        std::string Reply;
        uint8_t R;
        std::vector<std::string> Results;
    };
    const std::vector<Case> Cases = {
        {"11112000", 5, {std::string(1, '\0') + Rec("Bob", "2")}}, // received, not delivered
        {"11112300", 5, {Rec("Bob", "2")}},                        // delivered
        {"", 6, {}},                                               // no answer
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE("reply " + C.Reply);
        ResetMonitorParam();
        Service.Clear();
        Service.SetPushReply(C.Reply);
        {
            std::lock_guard<std::mutex> Lock(TaskStateLock);
            MonitorParam.LoggedIn = 1;
            MonitorParam.Nickname = "nick";
            MonitorParam.UserNumber = 42;
        }
        const int32_t I = Task(1);
        ScriptedTab Tab(I);
        Cycle(Tab, Page({{"Ann", "1"}}));
        // Ann is known from the first cycle, so Bob is the only record pushed.
        EXPECT_EQ(Cycle(Tab, Page({{"Ann", "1"}, {"Bob", "2"}})), C.R);
        const auto Pushes = Service.Pushes();
        ASSERT_EQ(Pushes.size(), 1u);
        ASSERT_GE(Pushes[0].Lines.size(), 7u);
        EXPECT_EQ(Pushes[0].Lines[0], "nick");
        EXPECT_EQ(Pushes[0].Lines[5], "name=Bob");
        EXPECT_EQ(Pushes[0].Lines[6], "price=2");
        EXPECT_EQ(Tab.WithPrefix("Result:"), C.Results);
        EXPECT_TRUE(WithTask(I, [](TTaskParam& T) { return T.PendingData.empty(); }));
    }
}

// A push service that drips its reply (a byte every 40 ms, so the push's own bound never runs
// out) does not hold a worker that is to end: the push is given up once StopAll is set.
TEST_F(RecordProcess, APushInFlightIsGivenUpOnceStopAllIsSet) {
    // Set once the cycle has returned, so the server's content provider ends its body at once and
    // the fixture can shut down.
    std::atomic<bool> Released{false};
    FixtureServer Drip;
    Drip.Http.Post(".*", [&](const httplib::Request&, httplib::Response& Res) {
        Res.set_chunked_content_provider("text/plain", [&](size_t Offset, httplib::DataSink& Sink) {
            // After 250 bytes the body ends, so the full drip takes 250 × 40 ms = 10 s, far beyond
            // the 1.5 s bound checked below.
            if (Offset >= 250 || Released.load()) {
                Sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            Sink.write("1", 1);
            return true;
        });
    });
    Drip.Start();
    ServiceHost = "127.0.0.1:" + std::to_string(Drip.Port());
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        MonitorParam.LoggedIn = 1;
        MonitorParam.Nickname = "nick";
    }
    const int32_t I = Task(1);
    ScriptedTab Tab(I);
    Cycle(Tab, Page({{"Ann", "1"}}));
    // Sets StopAll 300 ms into the cycle while the push is still receiving bytes.
    std::thread Stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        MonitorParam.StopAll = 1;
    });
    const auto Start = std::chrono::steady_clock::now();
    const uint8_t R = Cycle(Tab, Page({{"Ann", "1"}, {"Bob", "2"}}));
    const auto Spent = std::chrono::steady_clock::now() - Start;
    // Joined before Released is set, so StopAll is in place before the drip is cut short.
    Stopper.join();
    Released = true;
    // Code 6: the push gave up before any confirming reply.
    EXPECT_EQ(R, 6); // no confirming reply
    EXPECT_LT(Spent, std::chrono::milliseconds(1500)) << "the whole drip takes 10 s";
    EXPECT_TRUE(WithTask(I, [](TTaskParam& T) { return T.PendingData.empty(); }));
}

// Reported records against a literal model: each value as the page has it at the first occurrence
// of its lowered form (cleaned), values with and without tags or entities, names written in another
// case before the table, validation on the cleaned values.
TEST_F(RecordProcess, RecordsOfMixedPagesMatchALiteralModel) {
    std::mt19937 Rng(777);
    // Words that differ only in letter case collide once lowercased. This lets the model test
    // which page occurrence supplies the reported case.
    const std::vector<std::string> Words = {"Ann", "ANN", "ann", "Bob", "bOB", "Cy", "Dee5", "dEE5", "15", "7"};
    auto Pick = [&] { return Words[Rng() % Words.size()]; };
    auto Value = [&] {
        switch (Rng() % 5) {
        case 0: return "<b>" + Pick() + "</b>";
        case 1: return Pick() + " &amp; " + Pick();
        case 2: return "<i class=\"Hot\">" + Pick() + "</i>";
        default: return Pick() + (Rng() % 2 ? " " + Pick() : "");
        }
    };
    auto Lower = [](std::string S) {
        for (char& C : S)
            if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
        return S;
    };
    for (int Round = 0; Round < 40; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        ResetMonitorParam();
        const uint8_t ClearHtml = static_cast<uint8_t>(Round % 2);
        const bool Validate = Round % 3 != 0;
        // Field 2 contains "5", or field 1 equals "ann", checked on cleaned lowercase values.
        // Every third round runs without validation.
        const int32_t I = Task(1, Validate ? std::string("\x02^5|\x01=ann") : std::string());
        WithTask(I, [&](TTaskParam& T) { T.ClearHtml = ClearHtml; });
        ScriptedTab Tab(I);
        // A throwaway first cycle, so the rows of the next cycle can be reported.
        Cycle(Tab, Page({{"zz", "0"}}));
        Rows R;
        const int N = 1 + static_cast<int>(Rng() % 8);
        for (int K = 0; K < N; ++K) R.push_back({Value(), Value()});
        std::string Before = "<p>";
        for (int K = static_cast<int>(Rng() % 4); K > 0; --K) Before += Pick() + " ";
        std::string Html = Page(R);
        // The words before the table can hold a value's lowered form earlier than its cell, e.g.
        // "ANN " ahead of a cell "ann"; the record then shows "ANN".
        Html.insert(Html.find("<table>"), Before + "</p>");
        // The model.
        const std::string Lowered = Lower(Html);
        auto Clean = [&](const std::string& V) { return ClearHtml == 1 ? StripTags(V) : StripClassAttributes(V); };
        // Finds the first occurrence of the lowered value in the lowered page and takes the page's
        // own bytes at that place, then cleans them the way ClearHtml asks.
        auto AsReported = [&](const std::string& V) {
            const std::string L = Lower(V);
            const size_t At = Lowered.find(L);
            const std::string Own = Html.substr(At, L.size());
            return Own == L ? Clean(L) : Clean(Own);
        };
        std::string Joined;
        std::set<std::string> Keys;
        for (const auto& [A, B] : R) {
            const std::string Line = "name=" + Lower(A) + "\t| price=" + Lower(B);
            if (!Keys.insert(Line).second) continue; // an equal row is no longer new after the first
            // Mirrors the validation formula: field 2 must hold "5", or field 1 must be exactly
            // "ann", after cleaning the lowercased values.
            if (Validate && Clean(Lower(B)).find('5') == std::string::npos && Clean(Lower(A)) != "ann") continue;
            Joined += (Joined.empty() ? "" : "\r\n\r\n") + ("name=" + AsReported(A) + "\r\nprice=" + AsReported(B));
        }
        Cycle(Tab, Html);
        EXPECT_EQ(Tab.WithPrefix("Result:"), Joined.empty() ? std::vector<std::string>{} : std::vector<std::string>{Joined})
            << Html;
    }
}

// The de-duplication against a literal transcription: linear search over a plain list of keys.
TEST_F(RecordProcess, RandomCyclesMatchALiteralModel) {
    std::mt19937 Rng(12345);
    for (int Round = 0; Round < 30; ++Round) {
        ResetMonitorParam();
        const uint8_t Mode = static_cast<uint8_t>(Round % 2);
        const uint8_t MainField = static_cast<uint8_t>(Rng() % 3);
        const int32_t I = Task(Mode);
        WithTask(I, [&](TTaskParam& T) { T.MainField = MainField; });
        ScriptedTab Tab(I);
        std::vector<std::string> Model;
        auto Linear = [&](const std::string& K) {
            return std::find(Model.begin(), Model.end(), K) != Model.end();
        };
        size_t Seen = 0;
        Rows Last;
        for (int C = 0; C < 12; ++C) {
            // Mostly short pages of few distinct rows; now and then a long one of many (the index
            // grows), the page of the cycle before again (the usual cycle) or with one row changed
            // or the rows turned round by one (the order the worker tries first breaks).
            Rows R;
            // Kind 0 repeats the last page, 1 renames one row, and 2 rotates the rows by one.
            // Otherwise a fresh page is built, long when Kind is 3, with up to 59 rows over 40
            // names.
            const unsigned Kind = Rng() % 6;
            if (Kind == 0 && !Last.empty()) {
                R = Last;
            } else if (Kind == 1 && !Last.empty()) {
                R = Last;
                R[Rng() % R.size()].first = "m" + std::to_string(Rng() % 4);
            } else if (Kind == 2 && Last.size() > 1) {
                R = Last;
                std::rotate(R.begin(), R.begin() + 1, R.end());
            } else {
                const bool Long = Kind == 3;
                const int N = static_cast<int>(Long ? Rng() % 60 : Rng() % 6);
                for (int K = 0; K < N; ++K)
                    R.push_back({"n" + std::to_string(Rng() % (Long ? 40 : 5)), "p" + std::to_string(Rng() % 3)});
            }
            Last = R;
            // The model.
            const bool First = Model.empty();
            std::vector<std::string> CycleKeys, Expected;
            for (const auto& [A, B] : R) {
                const std::string Line = "name=" + A + "\t| price=" + B;
                // MainField 0 keys on the whole log line, 1 on the name, 2 on the price, all
                // hashed with Sha1Hex.
                const std::string Key = Sha1Hex(MainField == 0 ? Line : MainField == 1 ? A : B);
                bool New;
                // Mode 0 keeps only keys unknown before this cycle, duplicates within the cycle
                // included. Mode 1 keeps every key of the cycle, known or not.
                if (Mode == 0) {
                    New = !Linear(Key);
                    if (New) CycleKeys.push_back(Key);
                } else {
                    CycleKeys.push_back(Key);
                    New = !Linear(Key);
                }
                // Nothing is reported while the history is still empty, which makes the first
                // cycle learning only.
                if (New && !First) Expected.push_back(Rec(A, B));
            }
            // The first cycle and every mode 1 cycle replace the history, except that a cycle
            // without rows leaves it as it was. Mode 0 appends.
            if (First || Mode == 1) {
                if (!CycleKeys.empty()) Model = CycleKeys;
            } else {
                Model.insert(Model.end(), CycleKeys.begin(), CycleKeys.end());
            }
            std::string Joined;
            for (const auto& E : Expected) Joined += (Joined.empty() ? "" : "\r\n\r\n") + E;
            // The worker.
            Cycle(Tab, Page(R));
            const auto Results = Tab.WithPrefix("Result:");
            std::vector<std::string> Now(Results.begin() + static_cast<long>(Seen), Results.end());
            Seen = Results.size();
            SCOPED_TRACE("round " + std::to_string(Round) + " cycle " + std::to_string(C));
            EXPECT_EQ(Now, Joined.empty() ? std::vector<std::string>{} : std::vector<std::string>{Joined});
            // The history must match the model in count and order, not only in membership.
            ASSERT_EQ(Tab.Worker->History.Count(), static_cast<int>(Model.size()));
            for (int K = 0; K < Tab.Worker->History.Count(); ++K) EXPECT_EQ(Tab.Worker->History[K], Model[K]);
            // InHistory must agree with linear search for every name/price combination a short
            // page can produce, whether or not it has been added.
            for (int K = 0; K < 5; ++K)
                for (int P = 0; P < 3; ++P) {
                    const std::string A = "n" + std::to_string(K), B = "p" + std::to_string(P);
                    for (const std::string& Key :
                         {Sha1Hex("name=" + A + "\t| price=" + B), Sha1Hex(A), Sha1Hex(B)})
                        EXPECT_EQ(Tab.Worker->InHistory(Key), Linear(Key));
                }
            // Keys of the current rows, plus keys with an "x" prefix that are never stored, so
            // lookups are checked for misses as well as hits.
            for (const auto& [A, B] : R)
                for (const std::string& Key : {Sha1Hex("name=" + A + "\t| price=" + B), Sha1Hex(A), Sha1Hex("x" + A)})
                    EXPECT_EQ(Tab.Worker->InHistory(Key), Linear(Key));
        }
    }
}

} // namespace

namespace {

// Records OnLogLines as one event "Lines:<count>" followed by its lines, in the tab's event log.
void CollectBatches(ScriptedTab& Tab, std::vector<std::vector<std::string>>& Batches) {
    // Tab and Batches are captured by reference, so both must outlive the worker's use of the
    // callback. Once set, lines arrive as batches instead of one "Log:" event per line.
    Tab.Worker->OnLogLines = [&Tab, &Batches](TLogBatch& Lines) {
        std::vector<std::string> Got;
        for (size_t K = 0; K < Lines.Count(); ++K) Got.emplace_back(Lines.Line(K));
        // The event marks where the batch fell in the tab's event order, so it can be placed
        // against CheckSent questions and the Result.
        Tab.Note("Lines:" + std::to_string(Got.size()));
        Batches.push_back(std::move(Got));
    };
}

} // namespace

TEST_F(RecordProcess, TheCyclesLogLinesComeAsOneBatchBeforeItsRecordQuestions) {
    const int32_t I = Task();
    ScriptedTab Tab(I);
    std::vector<std::vector<std::string>> Batches;
    CollectBatches(Tab, Batches);
    Cycle(Tab, Page({{"A", "1"}, {"B", "2"}}));
    ASSERT_EQ(Batches.size(), 1u);
    EXPECT_EQ(Batches[0], (std::vector<std::string>{"name=a\t| price=1", "name=b\t| price=2"}));
    EXPECT_TRUE(Tab.WithPrefix("Log:").empty()); // no line one by one

    // A later cycle with new rows: the batch first, then one question per new record, then the
    // result.
    Batches.clear();
    const size_t Before = Tab.Events().size();
    // B is known and C and D are new. The whole batch of three lines comes first, then two
    // CheckSent questions, then a single Result.
    EXPECT_EQ(Cycle(Tab, Page({{"C", "3"}, {"B", "2"}, {"D", "4"}})), 5);
    std::vector<std::string> Order = Tab.EventTexts();
    Order.erase(Order.begin(), Order.begin() + static_cast<ptrdiff_t>(Before));
    ASSERT_EQ(Order.size(), 4u);
    EXPECT_EQ(Order[0], "Lines:3");
    EXPECT_EQ(Order[1], "CheckSent");
    EXPECT_EQ(Order[2], "CheckSent");
    EXPECT_EQ(Order[3].rfind("Result:", 0), 0u);
    ASSERT_EQ(Batches.size(), 1u);
    EXPECT_EQ(Batches[0][0], "name=c\t| price=3");
    EXPECT_EQ(Batches[0][2], "name=d\t| price=4");

    // A page without rows: the warning alone, as a batch of one.
    Batches.clear();
    // No rows: NoDataWarning arrives through the same callback as a batch of one line.
    Cycle(Tab, "<html><body>nothing</body></html>");
    ASSERT_EQ(Batches.size(), 1u);
    EXPECT_EQ(Batches[0], std::vector<std::string>{std::string(NoDataWarning)});
}
