// The worker's cycle, run for real on its own thread against a scripted tab.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/TaskStore.h"
#include "engine/MonitorThread.h"
#include "engine/ServiceClient.h"
#include "tests/support/FakePushService.h"
#include "tests/support/ScriptedTab.h"

namespace {

using namespace std::chrono_literals;

// Two captured fields per row; a record reads "name=…\r\nprice=…".
const std::string Formula = "<tr><td>{>name<}</td><td>{>price<}</td></tr>";

// Builds a table page with one row per pair, matching Formula's row pattern.
std::string Page(const std::vector<std::pair<std::string, std::string>>& R) {
    std::string S = "<html><body><table>";
    for (const auto& [A, B] : R) S += "<tr><td>" + A + "</td><td>" + B + "</td></tr>";
    return S + "</table></body></html>";
}

// The events other than log lines, in order.
std::vector<std::string> Steps(const ScriptedTab& Tab) {
    std::vector<std::string> Out;
    for (const auto& E : Tab.EventTexts())
        if (E.rfind("Log:", 0) != 0 || E == "Log:" + std::string(NoSourceWarning)) Out.push_back(E);
    return Out;
}

// Returns the tick of the Nth event, counted from 0, whose text matches exactly, or 0 if there are
// fewer matches. Nth is only decremented on a match because of the short-circuiting &&.
uint32_t TickOf(const ScriptedTab& Tab, const std::string& Text, int Nth) {
    for (const auto& E : Tab.Events())
        if (E.Text == Text && Nth-- == 0) return E.Tick;
    return 0;
}

void SetStopAll(uint8_t V) {
    // Taken under TaskStateLock, the same lock the store's own accessors use around MonitorParam.
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    MonitorParam.StopAll = V;
}

class MonitorThreadTest : public WorkerStateTest {
  protected:
};

// The first cycle's rows form the baseline and report nothing; the second reports only the new Bob
// row, with CheckSent just before the Result. The worker must end on its own thread, exactly once,
// with its Cutter already released.
TEST_F(MonitorThreadTest, CyclesReportOnlyNewRowsAndRefresh) {
    const int32_t I = AddTestTask("t", Formula);
    ScriptedTab Tab(I);
    Tab.Answers = {ScriptedTab::PageAnswer(Page({{"Ann", "1"}})),
                   ScriptedTab::PageAnswer(Page({{"Ann", "1"}, {"Bob", "2"}}))};
    Tab.Start();
    ASSERT_TRUE(Tab.WaitFor("Refresh", 2, 10s));
    Tab.StopWorker();
    const auto S = Steps(Tab);
    const std::vector<std::string> Expected = {
        "SourceRequest", "Refresh", "SourceRequest", "CheckSent", "Result:name=Bob\r\nprice=2", "Refresh"};
    ASSERT_GE(S.size(), Expected.size());
    EXPECT_EQ(std::vector<std::string>(S.begin(), S.begin() + static_cast<long>(Expected.size())), Expected);
    EXPECT_EQ(Tab.EventTexts().back(), "Ended");
    EXPECT_TRUE(Tab.EndedOnWorkerThread.load());
    EXPECT_TRUE(Tab.CutterGoneAtEnd.load());
    EXPECT_EQ(Tab.Count("Ended"), 1);
}

TEST_F(MonitorThreadTest, LeadOfTheFirstCycle) {
    struct Case {
        uint32_t Interval;
        int32_t FirstRemaining; // the first OnProgress
    };
    const std::vector<Case> Cases = {
        {1300, 1300},              // 975 is below 1000: no lead
        {150000, 37500},           // lead 112500
        {2000000000u, 1573741824}, // 3 x 2000000000 wraps in 32 bits: lead 426258176
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Interval);
        ResetMonitorParam();
        const int32_t I = AddTestTask("t", Formula, C.Interval);
        ScriptedTab Tab(I);
        Tab.Start();
        // The source is asked for at once in the first cycle.
        ASSERT_TRUE(Tab.WaitFor("SourceRequest", 1, 1s));
        Tab.StopWorker();
        const auto P = Tab.ProgressValues();
        ASSERT_FALSE(P.empty());
        // Up to 50 ms may pass before the first progress report, so the value is checked within
        // that window.
        EXPECT_LE(P[0], C.FirstRemaining);
        EXPECT_GE(P[0], C.FirstRemaining - 50);
    }
}

// With no source, every cycle repeats the same four steps: request, warning, NoSource, Refresh.
// The first two cycles are compared step for step.
TEST_F(MonitorThreadTest, NoSourceWarnsThenRefreshes) {
    const int32_t I = AddTestTask("t", Formula);
    ScriptedTab Tab(I);
    Tab.Answers = {ScriptedTab::NoAnswer()};
    Tab.Start();
    ASSERT_TRUE(Tab.WaitFor("Refresh", 2, 10s));
    Tab.StopWorker();
    const auto S = Steps(Tab);
    const std::vector<std::string> Cycle = {"SourceRequest", "Log:" + std::string(NoSourceWarning),
                                            "NoSource", "Refresh"};
    ASSERT_GE(S.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(S.begin(), S.begin() + 4), Cycle);
    EXPECT_EQ(std::vector<std::string>(S.begin() + 4, S.begin() + 8), Cycle);
    // The last OnProgress of a cycle may be slightly negative.
    const auto P = Tab.ProgressValues();
    // Progress is remaining time, and it may overshoot the cycle end by up to 150 ms.
    EXPECT_LT(*std::min_element(P.begin(), P.end()), 0);
    EXPECT_GE(*std::min_element(P.begin(), P.end()), -150);
}

// A wait answer sends the cycle straight to Refresh with no warning and no NoSource event.
TEST_F(MonitorThreadTest, WaitSkipsTheCycleWithoutWarnings) {
    const int32_t I = AddTestTask("t", Formula);
    ScriptedTab Tab(I);
    Tab.Answers = {ScriptedTab::WaitAnswer()};
    Tab.Start();
    ASSERT_TRUE(Tab.WaitFor("Refresh", 2, 10s));
    Tab.StopWorker();
    const auto S = Steps(Tab);
    ASSERT_GE(S.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(S.begin(), S.begin() + 4),
              (std::vector<std::string>{"SourceRequest", "Refresh", "SourceRequest", "Refresh"}));
    EXPECT_EQ(Tab.Count("NoSource"), 0);
    EXPECT_TRUE(Tab.WithPrefix("Log:").empty());
    EXPECT_TRUE(Tab.Worker->GetPageSource().empty()); // "wait" was consumed
}

// An answer arriving 700 ms into a 1300 ms cycle is still used by that cycle, so only one request
// is made. The logged row is lowercased, and its fields are joined by a tab and "| ".
TEST_F(MonitorThreadTest, LateSourceIsProcessedInTheSameCycle) {
    const int32_t I = AddTestTask("t", Formula);
    ScriptedTab Tab(I);
    Tab.Answers = {ScriptedTab::PageAnswer(Page({{"Ann", "1"}}))};
    Tab.AnswerDelayMs = 700;
    Tab.Start();
    ASSERT_TRUE(Tab.WaitFor("Refresh", 1, 10s));
    Tab.StopWorker();
    EXPECT_EQ(Tab.Count("SourceRequest"), 1);
    EXPECT_EQ(Tab.Count("NoSource"), 0);
    EXPECT_EQ(Tab.WithPrefix("Log:").at(0), "name=ann\t| price=1");
}

// An answer that comes after its cycle has ended is not the next cycle's page: that cycle asks
// again and processes only its own answer.
TEST_F(MonitorThreadTest, AnAnswerAfterItsCycleIsNotTheNextCyclesPage) {
    // The first answer arrives 1800 ms after its request, after its cycle has ended. The logs are
    // lowercased, so searching for "stale" catches any processing of that page.
    const int32_t I = AddTestTask("t", Formula);
    ScriptedTab Tab(I);
    Tab.Answers = {ScriptedTab::PageAnswer(Page({{"Stale", "1"}})), ScriptedTab::PageAnswer(Page({{"Fresh", "2"}}))};
    Tab.AnswerDelayMs = 1800; // beyond the 1300 ms cycle
    Tab.Start();
    ASSERT_TRUE(Tab.WaitFor("Refresh", 3, 20s));
    Tab.StopWorker();
    const auto Logs = Tab.WithPrefix("Log:");
    for (const auto& L : Logs) EXPECT_EQ(L.find("stale"), std::string::npos) << L;
    EXPECT_GE(Tab.Count("SourceRequest"), 2);
}

// Measures the gap from a refresh to the next source request. The bounds show that a timeout ends
// a browser that stays busy, that with no timeout about two more seconds pass after the busy spell
// ends, and that a timeout shorter than that quiet spell cuts it short.
TEST_F(MonitorThreadTest, RefreshWait) {
    struct Case {
        const char* Name;
        uint32_t Timeout;
        int BusyMs;
        uint32_t MinGap, MaxGap; // from OnRefresh to the next source request
    };
    const std::vector<Case> Cases = {
        {"timeout ends a busy browser", 500, -1, 450, 1200},
        {"quiet period after busy", 0, 200, 2200, 3500},
        {"timeout cuts the quiet period", 800, 100, 750, 1500},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ResetMonitorParam();
        const int32_t I = AddTestTask("t", Formula, 1300, C.Timeout);
        ScriptedTab Tab(I);
        Tab.Answers = {ScriptedTab::WaitAnswer()};
        Tab.BusyAfterRefreshMs = C.BusyMs;
        Tab.Start();
        ASSERT_TRUE(Tab.WaitFor("SourceRequest", 2, 10s));
        Tab.StopWorker();
        const uint32_t Gap = TickOf(Tab, "SourceRequest", 1) - TickOf(Tab, "Refresh", 0);
        EXPECT_GE(Gap, C.MinGap);
        EXPECT_LE(Gap, C.MaxGap);
    }
}

// With a timeout of 0 and a browser that never reports busy, the refresh wait lasts until
// StopWorker. Only one request happens in 4 s, yet the stop is still prompt.
TEST_F(MonitorThreadTest, NeverBusyWithoutTimeoutWaitsUntilTheEnd) {
    const int32_t I = AddTestTask("t", Formula, 1300, 0);
    ScriptedTab Tab(I);
    Tab.Answers = {ScriptedTab::WaitAnswer()};
    Tab.Worker->OnRefresh = nullptr; // nothing reloads: the browser never reports busy
    Tab.Start();
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(Tab.Count("SourceRequest"), 1);
    EXPECT_LT(Tab.StopWorker(), 1s);
}

// With a linked task left running, a worker stopped by StopAll inside a wait waits for that task
// to leave the running state, for roughly two seconds at most. If StopAll is already set at the
// top of its first cycle, it ends without ever requesting a source.
TEST_F(MonitorThreadTest, StopAllInsideAWaitWaitsForLinkedTasksWithinTheBound) {
    struct Case {
        const char* Name;
        bool BeforeStart;      // StopAll already set at the top of the first cycle
        int TargetEndsAfterMs; // the linked task leaves RunState 6 after this (-1 never)
        int MinMs, MaxMs;      // how long the worker took to end
    };
    const std::vector<Case> Cases = {
        {"top of a cycle: no wait", true, -1, 0, 300},
        {"in a wait: until the linked task ends", false, 600, 500, 1200},
        {"in a wait: bounded", false, -1, 1900, 2600},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ResetMonitorParam();
        const int32_t I = AddTestTask("t", Formula + "(>price@other<)");
        const int32_t T = AddTestTask("other", "<li>{>x<}</li>");
        ScriptedTab Tab(I);
        ASSERT_TRUE(Tab.Worker->HasLink());
        WithTask(T, [](TTaskParam& P) { P.RunState = RunStateRunning; });
        Tab.Answers = {ScriptedTab::WaitAnswer()};
        // Without OnRefresh the worker stays in the refresh wait, so StopAll set 1500 ms later
        // lands inside a wait.
        Tab.Worker->OnRefresh = nullptr; // sits in the refresh wait
        if (C.BeforeStart) SetStopAll(1);
        Tab.Start();
        if (!C.BeforeStart) {
            ASSERT_TRUE(Tab.WaitFor("SourceRequest", 1, 2s));
            std::this_thread::sleep_for(1500ms);
            SetStopAll(1);
        }
        const auto T0 = std::chrono::steady_clock::now();
        std::thread Ender;
        if (C.TargetEndsAfterMs >= 0)
            Ender = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(C.TargetEndsAfterMs));
                WithTask(T, [](TTaskParam& P) { P.RunState = RunStateEnded; });
            });
        ASSERT_TRUE(Tab.WaitFor("Ended", 1, 5s));
        const auto Took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - T0);
        if (Ender.joinable()) Ender.join();
        EXPECT_GE(Took.count(), C.MinMs);
        EXPECT_LE(Took.count(), C.MaxMs);
        if (C.BeforeStart) {
            EXPECT_EQ(Tab.Count("SourceRequest"), 0);
        }
    }
}

// Whatever the worker is waiting in (a long pass loop, an always-busy refresh, or polling its
// parent during a linked run), StopWorker must end it within 3 s, and Ended must fire exactly
// once.
TEST_F(MonitorThreadTest, EndsWithinItsBoundWhateverItWaitsFor) {
    struct Case {
        const char* Name;
        uint32_t Interval;
        int32_t SourceTask; // -1 own run; 1 a linked run for task 1 (running)
        ScriptedTab::Answer Answer;
        int BusyMs;
    };
    const std::vector<Case> Cases = {
        {"pass loop of a long cycle", 600000, -1, ScriptedTab::NoAnswer(), 30},
        {"refresh wait, always busy", 1300, -1, ScriptedTab::WaitAnswer(), -1},
        {"hand-back poll", 1300, 1, ScriptedTab::PageAnswer(Page({{"Ann", "1"}})), 30},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ResetMonitorParam();
        const int32_t I = AddTestTask("t", Formula, C.Interval, 0);
        const int32_t P = AddTestTask("parent", Formula);
        // The parent is running so that ParentRunning stays true and the linked run keeps polling
        // instead of ending on its own.
        WithTask(P, [](TTaskParam& T) { T.RunState = RunStateRunning; });
        WithTask(I, [&](TTaskParam& T) { T.SourceTask = C.SourceTask; });
        ScriptedTab Tab(I);
        Tab.Answers = {C.Answer};
        Tab.BusyAfterRefreshMs = C.BusyMs;
        Tab.Start();
        std::this_thread::sleep_for(2500ms);
        // A linked run reports LinkedDone after its one cycle, here with the Ann row.
        if (C.SourceTask >= 0) {
            EXPECT_EQ(Tab.Count("LinkedDone"), 1);
        }
        EXPECT_LT(Tab.StopWorker(), 3s);
        EXPECT_EQ(Tab.Count("Ended"), 1);
    }
}

TEST_F(MonitorThreadTest, ApplicationTerminatedEndsTheWorker) {
    const int32_t I = AddTestTask("t", Formula, 600000);
    ScriptedTab Tab(I);
    Tab.Start();
    ASSERT_TRUE(Tab.WaitFor("SourceRequest", 1, 2s));
    // The global flag alone ends the worker within a second, even in the middle of a 600000 ms
    // cycle.
    ApplicationTerminated.store(true);
    EXPECT_TRUE(Tab.WaitFor("Ended", 1, 1s));
}

// The scripted tab throws from the log callback. The worker stores the exception, still raises
// OnEnded, and leaves the task's RunState at running.
TEST_F(MonitorThreadTest, AnExceptionEndsTheWorkerAndStillRaisesOnEnded) {
    const int32_t I = AddTestTask("t", Formula);
    ScriptedTab Tab(I);
    Tab.Answers = {ScriptedTab::PageAnswer(Page({{"Ann", "1"}}))};
    Tab.ThrowOnLog = true;
    Tab.Start();
    ASSERT_TRUE(Tab.WaitFor("Ended", 1, 5s));
    Tab.Worker->WaitFor();
    EXPECT_TRUE(Tab.Worker->FatalException() != nullptr);
    EXPECT_EQ(WithTask(I, [](TTaskParam& T) { return T.RunState; }), RunStateRunning);
}

// A worker that was never started still raises OnEnded when destroyed, with no Cutter, since no
// task was ever assigned.
TEST_F(MonitorThreadTest, NeverStartedWorkerRaisesOnEndedWhenDestroyed) {
    const int32_t I = AddTestTask("t", Formula);
    int Ended = 0;
    {
        TMonitorThread W(nullptr, I);
        W.OnEnded = [&](TMonitorThread* Sender) {
            ++Ended;
            EXPECT_EQ(Sender->Cutter, nullptr);
        };
    }
    EXPECT_EQ(Ended, 1);
}

// When logged in with a nickname, new rows are pushed through the service instead of being left in
// PendingData. Only the second cycle has new rows, so there is exactly one push, plus a single
// Result event.
TEST_F(MonitorThreadTest, PushesThroughTheServiceWhenLoggedIn) {
    FakePushService Service;
    ServiceHost = Service.Host();
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        MonitorParam.LoggedIn = 1;
        MonitorParam.Nickname = "nick";
    }
    const int32_t I = AddTestTask("t", Formula);
    ScriptedTab Tab(I);
    Tab.Answers = {ScriptedTab::PageAnswer(Page({{"Ann", "1"}})),
                   ScriptedTab::PageAnswer(Page({{"Ann", "1"}, {"Bob", "2"}, {"Cid", "3"}}))};
    Tab.Start();
    ASSERT_TRUE(Service.WaitForPushes(1, 10s));
    ASSERT_TRUE(Tab.WaitFor("Refresh", 2, 10s));
    Tab.StopWorker();
    const auto Pushes = Service.Pushes();
    ASSERT_EQ(Pushes.size(), 1u);
    // The first five lines of the push come before the data and are not checked; records follow,
    // separated by an empty line.
    const std::vector<std::string> Data(Pushes[0].Lines.begin() + 5, Pushes[0].Lines.begin() + 10);
    EXPECT_EQ(Data, (std::vector<std::string>{"name=Bob", "price=2", "", "name=Cid", "price=3"}));
    EXPECT_TRUE(WithTask(I, [](TTaskParam& T) { return T.PendingData.empty(); }));
    EXPECT_EQ(Tab.WithPrefix("Result:").size(), 1u);
}

// NoTaskBusy is false only while some task is busy; every other listed state, running included,
// counts as not busy.
TEST_F(MonitorThreadTest, NoTaskBusy) {
    EXPECT_TRUE(NoTaskBusy());
    const int32_t A = AddTestTask("a", Formula);
    AddTestTask("b", Formula);
    for (uint8_t S :
         {RunStateIdle, RunStateQueued, RunStateEnded, RunStateRequeued, RunStateCreated, RunStateRunning}) {
        WithTask(A, [&](TTaskParam& T) { T.RunState = S; });
        EXPECT_TRUE(NoTaskBusy()) << int(S);
    }
    WithTask(A, [](TTaskParam& T) { T.RunState = RunStateBusy; });
    EXPECT_FALSE(NoTaskBusy());
}

TEST_F(MonitorThreadTest, AssignTask) {
    const int32_t A = AddTestTask("a", Formula);
    const int32_t B = AddTestTask("b", "<li>{>x<}</li>");
    WithTask(B, [](TTaskParam& T) { T.SourceTask = 0; });
    TMonitorThread W(nullptr, -1);
    EXPECT_EQ(W.TaskIndex, -1);
    // An index with no task is ignored, and TaskIndex stays -1.
    W.AssignTask(5); // no such task
    EXPECT_EQ(W.TaskIndex, -1);
    W.AssignTask(A);
    EXPECT_EQ(W.TaskIndex, A);
    EXPECT_EQ(W.Cutter->GetFieldCount(), 2);
    EXPECT_EQ(W.History.Count(), 0);
    // B has a SourceTask, so it is assigned as a linked run: its Cutter has one field and its
    // history is seeded with the single key " ".
    W.AssignTask(B); // a linked run starts with the key " "
    EXPECT_EQ(W.Cutter->GetFieldCount(), 1);
    ASSERT_EQ(W.History.Count(), 1);
    EXPECT_EQ(W.History[0], " ");
    EXPECT_TRUE(W.InHistory(" "));
}

} // namespace
