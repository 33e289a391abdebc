// The linked-task handshake, requester's side: a record's link value goes to the linked task
// (the target) through the target's task record, and the target's records come back into it.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/Qk_Base.h"
#include "core/TaskStore.h"
#include "engine/MonitorThread.h"
#include "engine/TaskAccess.h"

namespace {


bool QueuedOrRunning(uint8_t State) {
    return State == RunStateQueued || (State >= RunStateRequeued && State <= RunStateBusy);
}

// Targets whose result has not been read yet, with the worker that is to read it. A target listed
// here is not handed a new value by anyone else: others wait for it as for a busy target. Guarded
// by TaskStateLock; never stored.
std::map<int32_t, const TMonitorThread*> UnreadResults;

bool Reserved(int32_t Target) {
    return UnreadResults.count(Target) != 0;
}

// Idle for a new request: Waiting 1 and no result left unread.
bool IdleTarget(const TTaskParam& Task, int32_t Index) {
    return Task.Waiting != 0 && !Reserved(Index);
}

// Drops the worker's mark on its target when the request ends, on every path.
class TUnreadMark {
  public:
    explicit TUnreadMark(const TMonitorThread* Owner) : Owner(Owner) {}
    void Set(int32_t Index) { Target = Index; } // caller holds TaskStateLock
    void ReleaseLocked() {                      // caller holds TaskStateLock
        if (Target < 0) return;
        auto It = UnreadResults.find(Target);
        if (It != UnreadResults.end() && It->second == Owner) UnreadResults.erase(It);
        Target = -1;
    }
    ~TUnreadMark() {
        if (Target < 0) return;
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        ReleaseLocked();
    }
    TUnreadMark(const TUnreadMark&) = delete;
    TUnreadMark& operator=(const TUnreadMark&) = delete;

  private:
    const TMonitorThread* Owner;
    int32_t Target = -1;
};


} // namespace

void TMonitorThread::ValidateLink() {
    bool TaskOk = false;
    if (!LinkTask.empty()) {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        // A link to the worker's own task would wait for itself until the program ends.
        for (int32_t I = 0; I < static_cast<int32_t>(MonitorParam.Tasks.size()); ++I) {
            const TTaskParam& Task = MonitorParam.Tasks[static_cast<size_t>(I)];
            if (I != TaskIndex && Task.Name == LinkTask &&
                (Task.RunState == RunStateIdle || Task.RunState == RunStateCreated)) {
                TaskOk = true;
                break;
            }
        }
    }
    bool FieldOk = false;
    if (TaskOk && !LinkField.empty()) {
        for (int K = 0; K < Cutter->GetFieldCount(); ++K) {
            const TStringList* Field = Cutter->GetField(K);
            if (Field && Field->Count() > 0 && Field->Strings(0) == LinkField) {
                FieldOk = true;
                break;
            }
        }
    }
    if (!FieldOk) {
        LinkTask.clear();
        LinkField.clear();
    }
}

void TMonitorThread::ResolveLinks() {
    TBusyGuard Busy(TaskIndex);
    std::string Data;
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        if (const TTaskParam* Task = TaskAt(TaskIndex)) Data = Task->PendingData;
    }
    TStringList2 Records;
    Records.SetSeparator("\r\n\r\n");
    Records.Split(Data);
    const std::string Prefix = LinkField + "=";
    int I = 0;
    while (I < Records.Count()) {
        TStringList2 Lines;
        Lines.SetSeparator("\r\n");
        Lines.Split(Records[I]);
        int Found = -1;
        for (int L = 0; L < Lines.Count(); ++L)
            if (Lines[L].compare(0, Prefix.size(), Prefix) == 0) {
                Found = L;
                break;
            }
        if (Found >= 0) {
            const std::string Result = RequestLinked(std::string_view(Lines[Found]).substr(Prefix.size()));
            if (Result.empty()) {
                Records.Delete(I);
                continue;
            }
            Lines.Add(Result);
        }
        Records[I] = Lines.Join();
        ++I;
    }
    const std::string Joined = Records.Join();
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    if (TTaskParam* Task = TaskAt(TaskIndex)) Task->PendingData = Joined;
}

std::string TMonitorThread::RequestLinked(std::string_view Value) {
    // A worker that is ending hands nothing out any more.
    if (ExitTest()) {
        WaitLinkedIdle();
        return {};
    }
    TUnreadMark Mark(this);
    int32_t Target = -1;
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        int32_t Last = -1;
        for (int32_t I = 0; I < static_cast<int32_t>(MonitorParam.Tasks.size()); ++I) {
            const TTaskParam& Task = MonitorParam.Tasks[static_cast<size_t>(I)];
            if (I == TaskIndex || Task.Name != LinkTask) continue;
            Last = I;
            if (IdleTarget(Task, I)) {
                Target = I;
                break;
            }
        }
        if (Target < 0) Target = Last;
    }
    if (Target < 0) return {};

    // Wait until the target is idle, then hand the value over in the same hold of the lock.
    for (;;) {
        {
            std::lock_guard<std::mutex> Lock(TaskStateLock);
            TTaskParam* Task = TaskAt(Target);
            if (!Task) return {};
            if (IdleTarget(*Task, Target)) {
                Task->PageUrl = std::string(Value);
                Task->SourceTask = TaskIndex;
                Task->RunState = Task->RunState == RunStateIdle ? RunStateQueued : RunStateRequeued;
                Task->PendingData.clear();
                UnreadResults[Target] = this;
                Mark.Set(Target);
                break;
            }
        }
        if (ExitTest() || !SleepWatching(1000)) {
            WaitLinkedIdle();
            return {};
        }
    }

    if (OnLinkedStart) {
        OnLinkedStart(this);
        {
            std::lock_guard<std::mutex> Lock(TaskStateLock);
            if (TTaskParam* Task = TaskAt(Target)) Task->Waiting = 0;
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> Lock(TaskStateLock);
                TTaskParam* Task = TaskAt(Target);
                if (!Task) return {};
                if (Task->Waiting != 0) {
                    std::string Result = Task->PendingData;
                    Mark.ReleaseLocked();
                    return Result;
                }
            }
            if (ExitTest() || !SleepWatching(1000)) {
                WaitLinkedIdle();
                return {};
            }
        }
    }
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    std::string Result;
    if (const TTaskParam* Task = TaskAt(Target)) Result = Task->PendingData;
    Mark.ReleaseLocked();
    return Result;
}

bool TMonitorThread::ParentRunning() const {
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    const TTaskParam* Task = TaskAt(TaskIndex);
    if (!Task) return false;
    const TTaskParam* Parent = TaskAt(Task->SourceTask);
    return Task->SourceTask > -1 && Parent &&
           (Parent->RunState == RunStateRunning || Parent->RunState == RunStateBusy);
}

void TMonitorThread::WaitLinkedIdle() {
    if (!HasLink()) return;
    // One bound for every wait of an ending worker, counted from the first.
    if (!LinkedIdleStarted) {
        LinkedIdleStarted = true;
        LinkedIdleStart = CurrentTick();
    }
    size_t Count = 0;
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        Count = MonitorParam.Tasks.size();
    }
    for (size_t I = 0; I < Count; ++I) {
        for (;;) {
            bool Wait = false;
            {
                std::lock_guard<std::mutex> Lock(TaskStateLock);
                if (I < MonitorParam.Tasks.size()) {
                    const TTaskParam& Task = MonitorParam.Tasks[I];
                    Wait = Task.Name == LinkTask && QueuedOrRunning(Task.RunState);
                }
            }
            if (!Wait) break;
            if (CurrentTick() - LinkedIdleStart >= LinkedIdleBoundMs) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}
