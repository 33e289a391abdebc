/*
 * Checks a thread wrapper's lifecycle. Resume starts the body once, WaitFor joins it, and
 * Terminate sets a flag that the body polls. DoTerminate runs once after the body ends, and an
 * exception thrown by the body is kept for FatalException. Worker counts its runs in a counter
 * owned by the test and records what it saw. Spinner keeps its flags in globals, so the base
 * destructor alone must stop and join it.
 */
#include "platform/TThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts its runs; loops until terminated when asked to.
class Worker : public TThread {
  public:
    // The counter belongs to the test, so the run count can still be read after the Worker is
    // destroyed.
    std::atomic<int>* Runs;
    bool Loop;
    std::atomic<bool> SawTerminated{false};
    std::atomic<bool> Inside{false};
    std::atomic<int> DoTerminateCalls{0};
    bool Throw = false;

    Worker(std::atomic<int>* Runs, bool Loop) : Runs(Runs), Loop(Loop) {}
    // Stops and joins here, before Worker's own members are destroyed, because Execute still reads
    // and writes them.
    ~Worker() override {
        Terminate();
        WaitFor();
    }

  protected:
    void Execute() override {
        ++*Runs;
        Inside = true;
        while (Loop && !Terminated()) std::this_thread::sleep_for(1ms);
        // This is read after the loop, so with Loop false it is true only if Terminate came before
        // the body ran.
        SawTerminated = Terminated();
        if (Throw) throw std::runtime_error("boom");
    }
    // Counts the calls; the tests expect exactly one per finished run, also after a throw.
    void DoTerminate() override { ++DoTerminateCalls; }
};

// Keeps no state of its own (its flags are globals), so the base destructor may end it.
std::atomic<bool> SpinnerInside{false};
std::atomic<bool> SpinnerEnded{false};

class Spinner : public TThread {
  protected:
    void Execute() override {
        SpinnerInside = true;
        while (!Terminated()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms); // ends well after the destructor began
        SpinnerEnded = true;
    }
};

TEST(TThread, NeverResumedIsDestroyedWithoutRunning) {
    std::atomic<int> runs{0};
    {
        Worker w(&runs, false);
        EXPECT_FALSE(w.Started());
        EXPECT_FALSE(w.Finished());
        w.WaitFor(); // returns at once
        w.Terminate();
        EXPECT_TRUE(w.Terminated());
    }
    EXPECT_EQ(runs.load(), 0);
}

TEST(TThread, ResumeStartsOnceAndWaitForJoins) {
    std::atomic<int> runs{0};
    Worker w(&runs, false);
    // The second Resume (while running) and the third (after the join) start nothing, so runs
    // stays 1.
    w.Resume();
    w.Resume();
    w.WaitFor();
    w.Resume();
    w.WaitFor();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(w.Finished());
    EXPECT_EQ(w.DoTerminateCalls.load(), 1);
    EXPECT_FALSE(w.SawTerminated.load());
    EXPECT_EQ(w.FatalException(), nullptr);
}

TEST(TThread, TerminateIsSeenByTheBody) {
    std::atomic<int> runs{0};
    Worker w(&runs, true);
    w.Resume();
    while (!w.Inside) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(w.Finished());
    w.Terminate();
    w.WaitFor();
    EXPECT_TRUE(w.Finished());
    EXPECT_TRUE(w.SawTerminated.load());
}

TEST(TThread, ExceptionEndsTheThreadAndIsKept) {
    std::atomic<int> runs{0};
    Worker w(&runs, false);
    w.Throw = true;
    w.Resume();
    w.WaitFor();
    EXPECT_TRUE(w.Finished());
    EXPECT_EQ(w.DoTerminateCalls.load(), 1);
    ASSERT_NE(w.FatalException(), nullptr);
    // The kept exception_ptr rethrows with the original runtime_error type.
    EXPECT_THROW(std::rethrow_exception(w.FatalException()), std::runtime_error);
}

TEST(TThread, DestructorTerminatesAndJoinsARunningThread) {
    {
        // Allocated on the heap and freed at the end of the scope, so the TThread destructor runs
        // while the body is still looping.
        auto s = std::make_unique<Spinner>();
        s->Resume();
        while (!SpinnerInside) std::this_thread::sleep_for(1ms);
    }
    // Had the destructor detached, the body would still be running now.
    EXPECT_TRUE(SpinnerEnded.load());
}

} // namespace
