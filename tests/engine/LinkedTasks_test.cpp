// The linked-task handshake: the requester's operations, and a linked run end to end with two
// real workers.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/TaskStore.h"
#include "engine/MonitorThread.h"
#include "tests/support/ScriptedTab.h"

namespace {

using namespace std::chrono_literals;

// The requester's formula captures a name and a url per table row, and its (>url@target<) part
// links field url to the task named "target". ValidateLinkAtBinding shows LinkTask "target" and
// LinkField "url" being bound from it.
const std::string Formula = "<tr><td>{>name<}</td><td>{>url<}</td></tr>(>url@target<)";
const std::string TargetFormula = "<li>{>item<}</li>";

// Builds a page whose rows match Formula's row pattern, one row per pair, so each pair becomes one
// name/url record.
std::string Page(const std::vector<std::pair<std::string, std::string>>& R) {
    std::string S = "<html><body><table>";
    for (const auto& [A, B] : R) S += "<tr><td>" + A + "</td><td>" + B + "</td></tr>";
    return S + "</table></body></html>";
}

// Builds a list page that TargetFormula cuts into one item per entry. An empty vector gives a page
// with no items, which the target reports as no data.
std::string ListPage(const std::vector<std::string>& Items) {
    std::string S = "<html><body><ul>";
    for (const auto& I : Items) S += "<li>" + I + "</li>";
    return S + "</ul></body></html>";
}

// Each test starts and ends with a freshly reset task store. Fake target threads live in Fakes so
// the fixture can join them.
class LinkedTasks : public ::testing::Test {
  protected:
    void SetUp() override { ResetMonitorParam(); }
    void TearDown() override {
        // Join before resetting: a fake may still be sleeping and would otherwise write into the
        // task at Target after the store has been reset.
        for (auto& T : Fakes) T.join();
        ResetMonitorParam();
    }
    // Plays the target for Worker: on each OnLinkedStart, after DelayMs, the target's result is
    // Results[its PageUrl] and its Waiting goes to 1.
    void FakeTarget(TMonitorThread& Worker, int32_t Target, std::map<std::string, std::string> Results,
                    int DelayMs = 100) {
        // Results is captured by value because the handler runs long after FakeTarget returns.
        // Each OnLinkedStart starts one more thread, so a requester that starts the target twice
        // leaves two threads in Fakes.
        Worker.OnLinkedStart = [this, Target, Results, DelayMs](TMonitorThread*) {
            Fakes.emplace_back([Target, Results, DelayMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
                WithTask(Target, [&](TTaskParam& T) {
                    auto It = Results.find(T.PageUrl);
                    // A PageUrl with no entry hands back an empty result. ResolveLinks then drops
                    // that record, as u1 and u3 show.
                    T.PendingData = It == Results.end() ? "" : It->second;
                    // Waiting going to 1 is the hand-back that RequestLinked polls for;
                    // PendingData must be written before it, in the same locked step.
                    T.Waiting = 1;
                });
            });
        };
    }
    std::vector<std::thread> Fakes;
};

// A link is kept only when the named task exists, is idle or has a created tab, the linked field
// is captured by the formula, and the link does not point back at the requester.
TEST_F(LinkedTasks, ValidateLinkAtBinding) {
    struct Case {
        const char* Name;
        std::string Grab;
        std::string TargetName;
        uint8_t TargetState;
        bool Kept;
    };
    const std::vector<Case> Cases = {
        {"idle target", Formula, "target", RunStateIdle, true},
        {"tab created", Formula, "target", RunStateCreated, true},
        {"target running", Formula, "target", RunStateRunning, false},
        {"target queued", Formula, "target", RunStateQueued, false},
        {"no such task", Formula, "other", RunStateIdle, false},
        {"field not in formula", "<tr><td>{>name<}</td></tr>(>url@target<)", "target", RunStateIdle, false},
        {"no link", "<tr><td>{>name<}</td><td>{>url<}</td></tr>", "target", RunStateIdle, false},
        {"link to itself", "<tr><td>{>name<}</td><td>{>url<}</td></tr>(>url@self<)", "other", RunStateIdle,
         false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Reset per case so both tasks are added afresh and the previous case's states do not leak
        // in.
        ResetMonitorParam();
        const int32_t I = AddTestTask("self", C.Grab);
        WithTask(I, [](TTaskParam& T) { T.RunState = RunStateCreated; });
        const int32_t T = AddTestTask(C.TargetName, TargetFormula);
        WithTask(T, [&](TTaskParam& P) { P.RunState = C.TargetState; });
        // The link is checked when the worker is built, so the states set just above are the ones
        // it sees.
        TMonitorThread W(nullptr, I);
        EXPECT_EQ(W.HasLink(), C.Kept);
        EXPECT_EQ(W.LinkTask, C.Kept ? "target" : "");
        EXPECT_EQ(W.LinkField, C.Kept ? "url" : "");
    }
}

// Records are split on blank lines. A record with a url line is sent to the target, and the
// target's result is appended after it; a record without a url line is kept, with surrounding
// blanks trimmed. Trace: "url=u2\r\nname=c" gets "item=x\r\n\r\nitem=y", while u1 and u3 get empty
// results and vanish.
TEST_F(LinkedTasks, ResolveLinksAppendsResultsAndDropsEmptyOnes) {
    const int32_t I = AddTestTask("req", Formula);
    const int32_t T = AddTestTask("target", TargetFormula);
    TMonitorThread W(nullptr, I);
    ASSERT_TRUE(W.HasLink());
    FakeTarget(W, T, {{"u2", "item=x\r\n\r\nitem=y"}});
    WithTask(I, [](TTaskParam& P) {
        P.PendingData =
            "name=a\r\nurl=u1\r\n\r\n  name=b \r\n\r\nurl=u2\r\nname=c\r\n\r\nname=d\r\nurl=u3\r\n\r\n"
            " name=e\r\n\r\n";
    });
    // The requester calls RequestLinked once per url-bearing record in order, so the target ends
    // holding the last url asked for, u3.
    W.ResolveLinks();
    // u1 and u3 give nothing and are dropped; the record without a link line stays, trimmed.
    EXPECT_EQ(WithTask(I, [](TTaskParam& P) { return P.PendingData; }),
              "name=b\r\n\r\nurl=u2\r\nname=c\r\nitem=x\r\n\r\nitem=y\r\n\r\nname=e");
    WithTask(T, [&](TTaskParam& P) {
        EXPECT_EQ(P.PageUrl, "u3");
        EXPECT_EQ(P.SourceTask, I);
        EXPECT_EQ(P.RunState, RunStateRequeued); // 1 at the first request, 3 afterwards
    });
    EXPECT_EQ(WithTask(I, [](TTaskParam& P) { return P.RunState; }), 0);
}

// Four hand-over cases: an idle target is queued, a running one is requeued, and in both it
// receives the url and the requester's index. Without anyone starting it, the target is still
// queued but the result stays empty. A renamed target is not found and yields an empty result.
TEST_F(LinkedTasks, RequestLinkedHandsOver) {
    struct Case {
        const char* Name;
        uint8_t TargetState;
        bool Starter;
        bool TargetExists;
        uint8_t StateAfter;
        std::string Result;
    };
    const std::vector<Case> Cases = {
        {"idle target is queued", RunStateIdle, true, true, RunStateQueued, "item=1"},
        {"running target is queued again", RunStateRunning, true, true, RunStateRequeued, "item=1"},
        {"nobody starts the target", RunStateIdle, false, true, RunStateQueued, ""},
        {"no target", RunStateIdle, true, false, 0, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ResetMonitorParam();
        const int32_t I = AddTestTask("req", Formula);
        const int32_t T = AddTestTask("target", TargetFormula);
        TMonitorThread W(nullptr, I);
        ASSERT_TRUE(W.HasLink());
        WithTask(T, [&](TTaskParam& P) {
            P.RunState = C.TargetState;
            // The stale PendingData shows the result comes from the hand-back. With no starter the
            // answer is "", not "stale", so old data is never returned as a result.
            P.PendingData = "stale";
            // Renaming the target makes the lookup by link name fail, as if the task were gone.
            if (!C.TargetExists) P.Name = "gone";
        });
        if (C.Starter) FakeTarget(W, T, {{"http://x/1", "item=1"}});
        EXPECT_EQ(W.RequestLinked("http://x/1"), C.Result);
        if (C.TargetExists)
            WithTask(T, [&](TTaskParam& P) {
                EXPECT_EQ(P.RunState, C.StateAfter);
                EXPECT_EQ(P.PageUrl, "http://x/1");
                EXPECT_EQ(P.SourceTask, I);
            });
        // Joined inside the loop because the next case resets the store while a fake could still
        // be about to write to it.
        for (auto& F : Fakes) F.join();
        Fakes.clear();
    }
}

TEST_F(LinkedTasks, BusyTargetIsWaitedForInSecondSteps) {
    const int32_t I = AddTestTask("req", Formula);
    const int32_t T = AddTestTask("target", TargetFormula);
    TMonitorThread W(nullptr, I);
    // Waiting 0 marks the target as busy, so the first look at request time cannot hand over.
    // Release frees it 300 ms later.
    WithTask(T, [](TTaskParam& P) { P.Waiting = 0; });
    FakeTarget(W, T, {{"v", "item=2"}});
    std::thread Release([&] {
        std::this_thread::sleep_for(300ms);
        WithTask(T, [](TTaskParam& P) { P.Waiting = 1; });
    });
    const auto T0 = std::chrono::steady_clock::now();
    EXPECT_EQ(W.RequestLinked("v"), "item=2");
    Release.join();
    // Seen idle at the second look, a second after the first.
    EXPECT_GE(std::chrono::steady_clock::now() - T0, 1000ms);
}

// A's result lands at about 200 ms but A reads it only at about 1000 ms, and C's request starts at
// 400 ms. Each requester must still get its own item, so C's hand-over must neither take nor
// overwrite the result waiting for A.
TEST_F(LinkedTasks, TwoRequestersEachGetTheirOwnResult) {
    const int32_t A = AddTestTask("a", Formula);
    const int32_t T = AddTestTask("target", TargetFormula);
    const int32_t C = AddTestTask("c", Formula);
    TMonitorThread WA(nullptr, A), WC(nullptr, C);
    ASSERT_TRUE(WA.HasLink());
    ASSERT_TRUE(WC.HasLink());
    // The target hands back 200 ms after each start; A looks again only after a second, and C
    // comes in between, while A's result is still unread.
    FakeTarget(WA, T, {{"ua", "item=for a"}}, 200);
    FakeTarget(WC, T, {{"uc", "item=for c"}}, 200);
    std::string RA, RC;
    std::thread TA([&] { RA = WA.RequestLinked("ua"); });
    std::this_thread::sleep_for(400ms);
    std::thread TC([&] { RC = WC.RequestLinked("uc"); });
    TA.join();
    TC.join();
    EXPECT_EQ(RA, "item=for a");
    EXPECT_EQ(RC, "item=for c");
}

// ParentRunning is true only when SourceTask names an existing task that is running or busy. The
// case table assumes the parent gets index 1 after the reset; -1 and 5 name no task.
TEST_F(LinkedTasks, ParentRunning) {
    struct Case {
        int32_t SourceTask;
        uint8_t ParentState;
        bool Running;
    };
    const std::vector<Case> Cases = {{-1, RunStateRunning, false}, {1, RunStateRunning, true},
                                     {1, RunStateBusy, true},      {1, RunStateEnded, false},
                                     {1, RunStateCreated, false},  {5, RunStateRunning, false}};
    for (const Case& C : Cases) {
        ResetMonitorParam();
        const int32_t I = AddTestTask("t", TargetFormula);
        const int32_t P = AddTestTask("p", Formula);
        WithTask(P, [&](TTaskParam& X) { X.RunState = C.ParentState; });
        TMonitorThread W(nullptr, I);
        // SourceTask is changed after the worker is built, so ParentRunning must read the current
        // value rather than one saved at construction.
        WithTask(I, [&](TTaskParam& X) { X.SourceTask = C.SourceTask; });
        EXPECT_EQ(W.ParentRunning(), C.Running) << C.SourceTask << " " << int(C.ParentState);
    }
}

// The target never hands back, and StopAll arrives after 500 ms. All three requests together must
// finish within one idle bound plus slack. The records are dropped, and the target's PageUrl of
// "1" shows that only the first record was ever handed over.
TEST_F(LinkedTasks, ExitDuringARequestIsBounded) {
    const int32_t I = AddTestTask("req", Formula);
    const int32_t T = AddTestTask("target", TargetFormula);
    TMonitorThread W(nullptr, I);
    W.OnLinkedStart = [](TMonitorThread*) {}; // the target never answers
    std::thread Stop([] {
        std::this_thread::sleep_for(500ms);
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        MonitorParam.StopAll = 1;
    });
    const auto T0 = std::chrono::steady_clock::now();
    WithTask(I, [](TTaskParam& P) { P.PendingData = "url=1\r\n\r\nurl=2\r\n\r\nurl=3"; });
    W.ResolveLinks();
    Stop.join();
    // The target stays queued: every later wait shares one bound.
    EXPECT_LT(std::chrono::steady_clock::now() - T0,
              500ms + std::chrono::milliseconds(LinkedIdleBoundMs) + 400ms);
    EXPECT_EQ(WithTask(I, [](TTaskParam& P) { return P.PendingData; }), "");
    EXPECT_EQ(WithTask(T, [](TTaskParam& P) { return P.PageUrl; }), "1");
    const auto T1 = std::chrono::steady_clock::now();
    // After the bound has been spent, a further wait returns almost at once, under 150 ms.
    W.WaitLinkedIdle();
    EXPECT_LT(std::chrono::steady_clock::now() - T1, 150ms);
}

TEST_F(LinkedTasks, LinkedRunEndToEnd) {
    // Both tasks use a 1300 ms interval and a 200 ms refresh timeout. The first page is the
    // baseline; Bob appears in the second cycle and Cid in the third, each new row triggering one
    // linked request.
    const int32_t A = AddTestTask("req", Formula, 1300, 200);
    const int32_t T = AddTestTask("target", TargetFormula, 1300, 200);
    ScriptedTab Requester(A);
    ASSERT_TRUE(Requester.Worker->HasLink());
    Requester.Answers = {
        ScriptedTab::PageAnswer(Page({{"Ann", "u-ann"}})),
        ScriptedTab::PageAnswer(Page({{"Ann", "u-ann"}, {"Bob", "u-bob"}})),
        ScriptedTab::PageAnswer(Page({{"Ann", "u-ann"}, {"Bob", "u-bob"}, {"Cid", "u-cid"}}))};
    std::unique_ptr<ScriptedTab> Target;
    // The main window's part: the first request creates the target's tab, later ones find it.
    Requester.LinkedStart = [&](TMonitorThread*) {
        if (!Target) {
            Target = std::make_unique<ScriptedTab>(T);
            // The target's page is chosen by its current PageUrl, so each linked run sees the page
            // for the url it was handed: u-bob has two items and any other url has none.
            Target->Answerer = [T](int) {
                const std::string Url = WithTask(T, [](TTaskParam& P) { return P.PageUrl; });
                if (Url == "u-bob") return ScriptedTab::PageAnswer(ListPage({"Bob One", "Bob Two"}));
                return ScriptedTab::PageAnswer(ListPage({}));
            };
            Target->Start();
        } else {
            WithTask(T, [](TTaskParam& P) { P.RunState = RunStateRunning; });
        }
    };
    Requester.Start();
    // The second cycle reports Bob with the target's two records.
    ASSERT_TRUE(
        Requester.WaitFor("Result:name=Bob\r\nurl=u-bob\r\nitem=Bob One\r\n\r\nitem=Bob Two", 1, 20s));
    ASSERT_TRUE(Target);
    EXPECT_EQ(Target->Count("LinkedDone"), 1);
    EXPECT_TRUE(Target->WithPrefix("Result:").empty()); // a linked run shows nothing itself
    // The third cycle reports Cid, whose target page is empty: after four empty cycles the target
    // hands back nothing and the record is dropped.
    ASSERT_TRUE(Target->WaitFor("LinkedDone", 2, 40s));
    ASSERT_TRUE(Requester.WaitFor("Refresh", 3, 10s));
    Requester.StopWorker();
    Target->StopWorker();
    EXPECT_EQ(Requester.WithPrefix("Result:").size(), 1u);
    // All four no-data warnings come from the u-cid run, since the u-bob page had items on its
    // first look.
    EXPECT_EQ(Target->Count("Log:" + std::string(NoDataWarning)), 4);
    EXPECT_EQ(Requester.Count("LinkedStart"), 2);
    const auto P = WithTask(T, [](TTaskParam& X) { return X; });
    EXPECT_EQ(P.PageUrl, "u-cid");
    EXPECT_EQ(P.PendingData, "");
    // Waiting is back at 1 after the empty hand-back, so the target is ready for another request.
    EXPECT_EQ(P.Waiting, 1);
}

} // namespace
