// A small thread class in the manner of the desktop framework's: created suspended, started once
// by Resume, asked to stop by Terminate (the body polls Terminated), joined by WaitFor.
//
// The destructor sets Terminated and joins a running thread; it never detaches. A derived class
// whose Execute uses the derived object's own members should call Terminate and WaitFor in its own
// destructor, since those members are gone by the time this base destructor joins. Nothing frees
// itself, and an object must not be destroyed from its own thread.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

class TThread {
  public:
    TThread() = default; // created suspended
    virtual ~TThread();

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread; later calls do nothing.
    void Resume();
    // Asks the body to stop: sets Terminated. The body decides when to return.
    void Terminate() { TerminatedFlag.store(true); }
    // Whether Terminate has been called.
    bool Terminated() const { return TerminatedFlag.load(); }
    // Waits until the thread has ended (returns at once when it was never started or is joined).
    // Must not be called from the thread itself.
    void WaitFor();
    // Whether Execute (and DoTerminate) has returned.
    bool Finished() const { return FinishedFlag.load(); }
    // Whether Resume has started the thread.
    bool Started() const { return StartedFlag.load(); }
    // The exception that ended Execute, if any (read it after Finished).
    std::exception_ptr FatalException() const;

  protected:
    // The thread's body.
    virtual void Execute() = 0;
    // Runs on the thread right after Execute has returned (or thrown); does nothing here.
    virtual void DoTerminate() {}

  private:
    void Run();

    std::thread Thread;
    std::mutex JoinLock; // guards Thread for Resume/WaitFor/destructor
    std::atomic<bool> TerminatedFlag{false};
    std::atomic<bool> FinishedFlag{false};
    std::atomic<bool> StartedFlag{false};
    std::exception_ptr Fatal;
};
