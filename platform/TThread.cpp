/*
 * Runs the derived Execute on a std::thread that Resume starts. Whatever Execute or DoTerminate
 * throws is caught into Fatal, and Finished is set last. JoinLock keeps Resume, WaitFor and the
 * destructor from touching the thread object at the same time.
 */
#include "platform/TThread.h"

TThread::~TThread() {
    std::lock_guard<std::mutex> guard(JoinLock);
    if (Thread.joinable()) {
        TerminatedFlag.store(true);
        Thread.join();
    }
}

void TThread::Resume() {
    std::lock_guard<std::mutex> guard(JoinLock);
    if (StartedFlag.load()) return;
    Thread = std::thread([this] { Run(); });
    StartedFlag.store(true);
}

void TThread::WaitFor() {
    std::lock_guard<std::mutex> guard(JoinLock);
    if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id()) Thread.join();
}

std::exception_ptr TThread::FatalException() const {
    // Fatal is written before FinishedFlag is stored, so it is read only once that flag shows it
    // is final.
    return FinishedFlag.load() ? Fatal : nullptr;
}

void TThread::Run() {
    try {
        Execute();
    } catch (...) {
        Fatal = std::current_exception();
    }
    try {
        DoTerminate();
    } catch (...) {
        if (!Fatal) Fatal = std::current_exception();
    }
    FinishedFlag.store(true);
}
