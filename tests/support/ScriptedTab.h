// A stand-in for a runner tab that drives a real worker (TMonitorThread): it answers the worker's
// source requests from a script (a page, "wait", or no answer at all), plays the browser's busy
// flag after each refresh, and records every event in the order raised.
// Header only, so that only tests that link the engine pull it in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/TaskStore.h"
#include "engine/BrowserState.h"
#include "engine/MonitorThread.h"
#include "engine/ServiceClient.h"

#include <gtest/gtest.h>

// Empties MonitorParam under TaskStateLock and clears the termination flag.
inline void ResetMonitorParam() {
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    MonitorParam = TMonitorParam{};
    ApplicationTerminated.store(false);
}

// A test that starts from an empty MonitorParam and leaves the service host as it found it.
class WorkerStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetMonitorParam();
        SavedHost = ServiceHost;
    }
    void TearDown() override {
        ResetMonitorParam();
        ServiceHost = SavedHost;
    }
    std::string SavedHost;
};

// Appends a task as a run would start it (Waiting 1, SourceTask -1); returns its index.
inline int32_t AddTestTask(const std::string& Name, const std::string& GrabFormula,
                           uint32_t RefreshInterval = 1300, uint32_t Timeout = 300) {
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    TTaskParam Task;
    Task.Name = Name;
    Task.GrabFormula = GrabFormula;
    Task.RefreshInterval = RefreshInterval;
    Task.Timeout = Timeout;
    Task.CompareMode = 1;
    Task.Waiting = 1;
    Task.SourceTask = -1;
    MonitorParam.Tasks.push_back(Task);
    return static_cast<int32_t>(MonitorParam.Tasks.size()) - 1;
}

// Runs F on the task at Index under TaskStateLock.
template <typename F> auto WithTask(int32_t Index, F&& Fn) {
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    return Fn(MonitorParam.Tasks.at(static_cast<size_t>(Index)));
}

class ScriptedTab {
  public:
    struct Answer {
        enum TKind { Page, Wait, None } Kind = None;
        std::string Html;
    };
    static Answer PageAnswer(std::string Html) { return {Answer::Page, std::move(Html)}; }
    static Answer WaitAnswer() { return {Answer::Wait, {}}; }
    static Answer NoAnswer() { return {Answer::None, {}}; }

    struct Event {
        uint32_t Tick;
        std::string Text; // "SourceRequest", "Refresh", "NoSource", "LinkedStart", "LinkedDone",
                          // "Ended", "CheckSent", "Log:<line>", "Result:<text>"
    };

    using Clock = std::chrono::steady_clock;

    // A worker created suspended for no task, bound to TaskIndex with its events assigned, as the
    // runner tab does it.
    explicit ScriptedTab(int32_t TaskIndex) : Browser(std::make_shared<TBrowserState>()) {
        Helper = std::thread([this] { HelperLoop(); });
        Worker = std::make_unique<TMonitorThread>(Browser, -1);
        Worker->OnEnded = [this](TMonitorThread* Sender) {
            EndedOnWorkerThread = std::this_thread::get_id() != MainThread;
            CutterGoneAtEnd = Sender->Cutter == nullptr && Sender->Checker == nullptr;
            Record("Ended");
        };
        Worker->OnRefresh = [this](TMonitorThread*) {
            Record("Refresh");
            // The page reloads: busy for BusyAfterRefreshMs (forever when negative).
            {
                std::lock_guard<std::mutex> Lock(TaskStateLock);
                Browser->Busy = true;
                Browser->ReadyState = 1;
            }
            if (BusyAfterRefreshMs >= 0)
                Schedule(BusyAfterRefreshMs, [this] {
                    std::lock_guard<std::mutex> Lock(TaskStateLock);
                    Browser->Busy = false;
                    Browser->ReadyState = ReadyStateComplete;
                });
        };
        Worker->OnSourceRequest = [this](TMonitorThread*) {
            int Number;
            {
                std::lock_guard<std::mutex> Lock(Mutex);
                Number = Requests++;
            }
            Record("SourceRequest");
            const Answer A = Answerer ? Answerer(Number) : ScriptAnswer(Number);
            if (A.Kind == Answer::None) return;
            std::string Text = A.Kind == Answer::Wait ? std::string(PageSourceWait) : A.Html;
            // As the runner tab answers: the worker takes it only while the asking cycle goes on.
            if (AnswerDelayMs <= 0) {
                Worker->HandOverSource(std::move(Text));
            } else {
                Schedule(AnswerDelayMs, [this, Text] { Worker->HandOverSource(Text); });
            }
        };
        Worker->OnLinkedStart = [this](TMonitorThread* Sender) {
            Record("LinkedStart");
            if (LinkedStart) LinkedStart(Sender);
        };
        Worker->OnLinkedDone = [this](TMonitorThread*) { Record("LinkedDone"); };
        Worker->OnNoSource = [this](TMonitorThread*) { Record("NoSource"); };
        Worker->OnProgress = [this](int32_t Remaining) {
            std::lock_guard<std::mutex> Lock(Mutex);
            Progress.push_back(Remaining);
        };
        Worker->OnLog = [this](const std::string& Text) {
            if (ThrowOnLog) throw std::runtime_error("log failed");
            Record("Log:" + Text);
        };
        Worker->OnResult = [this](const std::string& Text) { Record("Result:" + Text); };
        Worker->OnCheckSent = [this](int32_t, const std::string& Key) {
            Record("CheckSent");
            std::lock_guard<std::mutex> Lock(Mutex);
            CheckedKeys.push_back(Key);
            return CheckSent ? CheckSent(Key) : true;
        };
        Worker->AssignTask(TaskIndex);
    }

    ~ScriptedTab() {
        StopWorker();
        // The helper's pending jobs may still reach the worker: stop it before the worker goes.
        {
            std::lock_guard<std::mutex> Lock(Mutex);
            Quit = true;
        }
        Changed.notify_all();
        Helper.join();
        Worker.reset();
    }
    ScriptedTab(const ScriptedTab&) = delete;
    ScriptedTab& operator=(const ScriptedTab&) = delete;

    // Marks the task running (as the tab does) and resumes the worker.
    void Start() {
        WithTask(Worker->TaskIndex, [](TTaskParam& T) { T.RunState = RunStateRunning; });
        Worker->Resume();
    }
    // Asks the worker to end and joins it; returns how long that took.
    std::chrono::milliseconds StopWorker() {
        const auto T0 = Clock::now();
        Worker->Terminate();
        Worker->WaitFor();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - T0);
    }

    // ---- script ----
    // The n-th source request (from 0) gets Answers[n], the last one once the list is used up.
    std::vector<Answer> Answers;
    // Replaces Answers when set.
    std::function<Answer(int Number)> Answerer;
    int AnswerDelayMs = 0;
    int BusyAfterRefreshMs = 30;
    bool ThrowOnLog = false;
    std::function<bool(const std::string& Key)> CheckSent;
    std::function<void(TMonitorThread*)> LinkedStart;

    // ---- what happened ----
    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> Lock(Mutex);
        return EventLog;
    }
    std::vector<std::string> EventTexts() const {
        std::vector<std::string> Out;
        for (const Event& E : Events()) Out.push_back(E.Text);
        return Out;
    }
    std::vector<int32_t> ProgressValues() const {
        std::lock_guard<std::mutex> Lock(Mutex);
        return Progress;
    }
    int Count(const std::string& Text) const {
        int N = 0;
        for (const Event& E : Events())
            if (E.Text == Text) ++N;
        return N;
    }
    std::vector<std::string> WithPrefix(const std::string& Prefix) const {
        std::vector<std::string> Out;
        for (const Event& E : Events())
            if (E.Text.compare(0, Prefix.size(), Prefix) == 0) Out.push_back(E.Text.substr(Prefix.size()));
        return Out;
    }
    // Waits until Count(Text) >= N.
    bool WaitFor(const std::string& Text, int N, std::chrono::milliseconds Timeout) {
        std::unique_lock<std::mutex> Lock(Mutex);
        return Changed.wait_for(Lock, Timeout, [&] {
            int K = 0;
            for (const Event& E : EventLog)
                if (E.Text == Text) ++K;
            return K >= N;
        });
    }

    std::shared_ptr<TBrowserState> Browser;
    std::unique_ptr<TMonitorThread> Worker;
    std::atomic<bool> EndedOnWorkerThread{false};
    std::atomic<bool> CutterGoneAtEnd{false};
    std::vector<std::string> CheckedKeys; // guarded by Mutex; read after the worker ended

    // Adds Text to the event log, as the worker's events do (for handlers a test assigns).
    void Note(std::string Text) { Record(std::move(Text)); }

  private:
    Answer ScriptAnswer(int Number) const {
        if (Answers.empty()) return NoAnswer();
        return Answers[static_cast<size_t>(Number) < Answers.size() ? static_cast<size_t>(Number)
                                                                    : Answers.size() - 1];
    }
    void Record(std::string Text) {
        {
            std::lock_guard<std::mutex> Lock(Mutex);
            EventLog.push_back({CurrentTick(), std::move(Text)});
        }
        Changed.notify_all();
    }
    void Schedule(int Ms, std::function<void()> Action) {
        {
            std::lock_guard<std::mutex> Lock(Mutex);
            Jobs.push_back({Clock::now() + std::chrono::milliseconds(Ms), std::move(Action)});
        }
        Changed.notify_all();
    }
    void HelperLoop() {
        std::unique_lock<std::mutex> Lock(Mutex);
        while (!Quit) {
            auto Next = Clock::now() + std::chrono::milliseconds(20);
            for (size_t I = 0; I < Jobs.size();) {
                if (Jobs[I].Due <= Clock::now()) {
                    auto Action = std::move(Jobs[I].Action);
                    Jobs.erase(Jobs.begin() + static_cast<long>(I));
                    Lock.unlock();
                    Action();
                    Lock.lock();
                    I = 0;
                    continue;
                }
                if (Jobs[I].Due < Next) Next = Jobs[I].Due;
                ++I;
            }
            Changed.wait_until(Lock, Next);
        }
    }

    struct Job {
        Clock::time_point Due;
        std::function<void()> Action;
    };
    const std::thread::id MainThread = std::this_thread::get_id();
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<Event> EventLog;
    std::vector<int32_t> Progress;
    std::deque<Job> Jobs;
    int Requests = 0;
    bool Quit = false;
    std::thread Helper;
};
