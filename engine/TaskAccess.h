// Worker-side access to the shared task array. Callers hold TaskStateLock around TaskAt and keep
// no pointer it returns across an unlock.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/TaskStore.h"

// The task at Index, or nullptr when Index lies outside Tasks. Call only under TaskStateLock.
inline TTaskParam* TaskAt(int32_t Index) {
    if (Index < 0 || Index >= static_cast<int32_t>(MonitorParam.Tasks.size())) return nullptr;
    return &MonitorParam.Tasks[static_cast<size_t>(Index)];
}

// Sets the task's RunState to busy and puts the previous value back when it goes out of scope,
// also when an exception passes. Takes TaskStateLock itself for each of the two writes.
class TBusyGuard {
  public:
    explicit TBusyGuard(int32_t Index) : Index(Index) {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        if (TTaskParam* Task = TaskAt(Index)) {
            Saved = Task->RunState;
            Task->RunState = RunStateBusy;
            Active = true;
        }
    }
    ~TBusyGuard() {
        if (!Active) return;
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        if (TTaskParam* Task = TaskAt(Index)) Task->RunState = Saved;
    }
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

  private:
    int32_t Index;
    uint8_t Saved = 0;
    bool Active = false;
};
