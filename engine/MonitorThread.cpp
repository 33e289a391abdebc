#include "engine/MonitorThread.h"
#include "engine/TaskAccess.h"

#include <chrono>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "core/Patterns.h"
#include "core/TaskStore.h"
#include "engine/GrabFormula.h"

std::atomic<bool> ApplicationTerminated{false};

namespace {

// The task at Index, or null; the caller holds TaskStateLock.

void SleepMs(uint32_t Ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// The longest single sleep while the exit test is watched.
constexpr uint32_t SliceMs = 50;

// A processing works on a few copies of the page. Blocks of that size would each be mapped afresh
// and handed back at once, every copy paying for its page faults again within the one processing;
// they come from the heap instead, and its free top is given back only beyond a larger size. Between
// two processings the worker gives its buffers and their pages back (ReleaseCycleMemory): seconds
// pass there, and many heavy pages would otherwise keep several copies each.
void KeepCycleMemory() {
#if defined(__GLIBC__)
    static std::once_flag Once;
    std::call_once(Once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    });
#endif
}

} // namespace

uint32_t CurrentTick() {
    const auto Now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Now).count());
}

TMonitorThread::TMonitorThread(std::shared_ptr<TBrowserState> Browser, int32_t TaskIndex)
    : Browser(std::move(Browser)), Cutter(std::make_unique<TStringCutOuter>()),
      Checker(std::make_unique<TFormulaChecker>()) {
    KeepCycleMemory();
    this->TaskIndex = -1;
    AssignTask(TaskIndex);
}

TMonitorThread::~TMonitorThread() {
    Terminate();
    WaitFor();
    Browser.reset();
    // A worker that never ran still releases its parts and reports its end.
    if (!EndedRaised.load()) Finish();
}

void TMonitorThread::AssignTask(int32_t Index) {
    if (Index == TaskIndex) return;
    std::string Grab, Check;
    int32_t Source = -1;
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        const TTaskParam* Task = TaskAt(Index);
        if (!Task) return;
        Grab = Task->GrabFormula;
        Check = Task->CheckFormula;
        Source = Task->SourceTask;
    }
    TaskIndex = Index;
    std::string LinkPart, Formula;
    ExtractLinkMarkers(Grab, LinkPart, Formula);
    Cutter->SetFormula(Formula);
    Checker->SetFormula(Check);
    // A task bound again must not keep the link of its previous task.
    LinkTask.clear();
    LinkField.clear();
    SplitLinkMarker(LinkPart, LinkTask, LinkField);
    ValidateLink();
    if (Source >= 0) AddHistoryKey(std::string(LinkedRunHistoryKey));
}

void TMonitorThread::SetPageSource(std::string Text, TPageBase Base) {
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    PageSource = std::move(Text);
    PageSourceBase = std::move(Base);
}

void TMonitorThread::AwaitSource() {
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    SourceWanted = true;
}

bool TMonitorThread::HandOverSource(std::string Text, TPageBase Base) {
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    if (!SourceWanted) return false;
    SourceWanted = false;
    PageSource = std::move(Text);
    PageSourceBase = std::move(Base);
    return true;
}

bool TMonitorThread::EngineRewriteWanted() const {
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    return EngineRewrite;
}

void TMonitorThread::CloseSourceRequest() {
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    SourceWanted = false;
    if (PageSource != PageSourceWait) {
        PageSource.clear();
        PageSourceBase = TPageBase();
    }
}

std::string TMonitorThread::GetPageSource() const {
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    return PageSource;
}

bool TMonitorThread::ExitTest() const {
    if (ApplicationTerminated.load() || Terminated()) return true;
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    return MonitorParam.StopAll != 0;
}

bool TMonitorThread::SleepWatching(uint32_t Ms) const {
    const uint32_t Start = CurrentTick();
    for (;;) {
        if (ExitTest()) return false;
        const uint32_t Spent = CurrentTick() - Start;
        if (Spent >= Ms) return true;
        SleepMs(Ms - Spent < SliceMs ? Ms - Spent : SliceMs);
    }
}

void TMonitorThread::ReadBrowser(bool& Busy, int32_t& ReadyState) const {
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    if (MonitorParam.StopAll != 0 || !Browser) {
        Busy = false;
        ReadyState = ReadyStateComplete;
        return;
    }
    Busy = Browser->Busy;
    ReadyState = Browser->ReadyState;
}

namespace {

size_t HashKey(std::string_view Key) {
    // Keys are SHA-1 digits as a rule: their first and last 8 bytes spread well.
    if (Key.size() >= 16) {
        uint64_t A, B;
        std::memcpy(&A, Key.data(), 8);
        std::memcpy(&B, Key.data() + Key.size() - 8, 8);
        uint64_t H = (A ^ (B * 0xC2B2AE3D27D4EB4Full) ^ Key.size()) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(H ^ (H >> 32)); // the slot takes the low bits
    }
    return std::hash<std::string_view>{}(Key);
}

} // namespace

// A slot of the history index: 0 when empty, else the key's hash tag (high half) and its item
// position + 1 (low half).
size_t TMonitorThread::HistorySlotOf(std::string_view Key) const {
    const size_t Hash = HashKey(Key);
    const uint64_t Tag = static_cast<uint64_t>(Hash >> 32) << 32;
    const size_t Mask = HistorySlots.size() - 1;
    size_t Slot = Hash & Mask;
    for (;; Slot = (Slot + 1) & Mask) {
        const uint64_t Entry = HistorySlots[Slot];
        if (Entry == 0) break;
        if ((Entry & 0xFFFFFFFF00000000ull) == Tag &&
            History.Strings(static_cast<int>((Entry & 0xFFFFFFFFull) - 1)) == Key)
            break;
    }
    return Slot;
}

void TMonitorThread::PrefetchHistory(std::string_view Key) const {
    if (HistorySlots.empty()) return;
    __builtin_prefetch(&HistorySlots[HashKey(Key) & (HistorySlots.size() - 1)]);
}

void TMonitorThread::IndexHistoryItem(int Position) {
    if ((HistoryIndexed + 1) * 2 > HistorySlots.size()) {
        RebuildHistoryIndex();
        return;
    }
    const std::string& Key = History.Strings(Position);
    const size_t Slot = HistorySlotOf(Key);
    if (HistorySlots[Slot] != 0) return; // an equal key is indexed already
    HistorySlots[Slot] = (static_cast<uint64_t>(HashKey(Key) >> 32) << 32) | static_cast<uint64_t>(Position + 1);
    ++HistoryIndexed;
}

void TMonitorThread::RebuildHistoryIndex() {
    size_t Size = 16;
    while (Size < 2 * static_cast<size_t>(History.Count()) + 2) Size *= 2;
    HistorySlots.assign(Size, 0);
    HistoryIndexed = 0;
    HistoryHint = 0;
    // A long history's index is far larger than the caches: each key's slot is fetched a few keys
    // ahead.
    const int Count = History.Count();
    constexpr int Ahead = 8;
    auto Fetch = [&](int Position) { __builtin_prefetch(&HistorySlots[HashKey(History.Strings(Position)) & (Size - 1)], 1); };
    for (int Position = 0; Position < std::min(Ahead, Count); ++Position) Fetch(Position);
    for (int Position = 0; Position < Count; ++Position) {
        if (Position + Ahead < Count) Fetch(Position + Ahead);
        const std::string& Key = History.Strings(Position);
        const size_t Slot = HistorySlotOf(Key);
        if (HistorySlots[Slot] != 0) continue;
        HistorySlots[Slot] = (static_cast<uint64_t>(HashKey(Key) >> 32) << 32) | static_cast<uint64_t>(Position + 1);
        ++HistoryIndexed;
    }
}

void TMonitorThread::AddHistoryKey(const std::string& Key) {
    History.Add(Key);
    IndexHistoryItem(History.Count() - 1);
}

void TMonitorThread::SwapIntoHistory(TStringList& Keys) {
    // The usual cycle brings the keys of the cycle before, in the same order: the index holds.
    bool Same = Keys.Count() == History.Count() && !HistorySlots.empty();
    for (int K = 0; Same && K < Keys.Count(); ++K) Same = Keys.Strings(K) == History.Strings(K);
    std::swap(History, Keys);
    if (Same)
        HistoryHint = 0;
    else
        RebuildHistoryIndex();
}

bool TMonitorThread::InHistory(std::string_view Key) const {
    // The index holds every distinct item of History, so this answers as a linear search would.
    if (HistorySlots.empty()) return false;
    // Rows come in the order of the cycle before as a rule: the item after the last one found is
    // tried first.
    if (HistoryHint < History.Count() && History.Strings(HistoryHint) == Key) {
        ++HistoryHint;
        return true;
    }
    const uint64_t Entry = HistorySlots[HistorySlotOf(Key)];
    if (Entry == 0) return false;
    HistoryHint = static_cast<int>(Entry & 0xFFFFFFFFull);
    return true;
}

void TMonitorThread::ReleaseCycleMemory() {
    // Seconds pass between two processings, and a worker would keep five copies of its page and
    // the cut values of every row meanwhile: with many heavy pages that costs far more memory than
    // refilling the buffers costs time once a cycle.
    if (Buffers) {
        TCycleBuffers& B = *Buffers;
        for (std::string* S : {&B.Source, &B.Compact, &B.Scratch, &B.Page, &B.Lowered, &B.Collected, &B.Logged,
                               &B.Record})
            std::string().swap(*S);
        std::vector<std::string_view>().swap(B.Values);
        std::vector<std::string_view>().swap(B.Patterns);
        std::vector<size_t>().swap(B.Positions);
        std::vector<std::string>().swap(B.ReportedCleaned);
    }
    if (Cutter) Cutter->ReleaseSpareValues();
#if defined(__GLIBC__)
    // The freed blocks lie inside the heap, which keeps them (see KeepCycleMemory): hand their
    // pages back.
    malloc_trim(0);
#endif
}

void TMonitorThread::Finish() {
    if (EndedRaised.exchange(true)) return;
    Cutter.reset();
    Checker.reset();
    History.Clear();
    HistorySlots.clear();
    HistoryIndexed = 0;
    HistoryHint = 0;
    CycleKeys.Clear();
    Buffers.reset();
    if (OnEnded) OnEnded(this);
}

void TMonitorThread::Execute() {
    std::exception_ptr Error;
    try {
        RunCycles();
    } catch (...) {
        Error = std::current_exception();
    }
    // OnEnded is the very last thing the thread does, also after an exception; the exception then
    // stays available through FatalException.
    Finish();
    if (Error) std::rethrow_exception(Error);
}

void TMonitorThread::RunCycles() {
    uint32_t Retry = 0;
    uint8_t R = 0;
    bool FirstCycle = true;
    for (;;) {
        // Top of a cycle: end at once, without waiting for linked tasks.
        if (ExitTest()) return;

        uint32_t Interval = 0;
        {
            std::lock_guard<std::mutex> Lock(TaskStateLock);
            if (const TTaskParam* Task = TaskAt(TaskIndex)) Interval = Task->RefreshInterval;
        }
        uint32_t Start = CurrentTick();
        uint32_t Lead = (3u * Interval) / 4u; // 32-bit unsigned, as the cycle length is
        if (Lead < 1000) Lead = 0;
        if (FirstCycle) Start -= Lead;
        bool Handled = false, Requested = false;

        uint32_t Elapsed = 0;
        do {
            if (ExitTest()) {
                WaitLinkedIdle();
                return;
            }
            Elapsed = CurrentTick() - Start;
            if (OnProgress) OnProgress(static_cast<int32_t>(Interval - Elapsed));
            SleepMs(100);
            if (Elapsed > Lead && !Handled) {
                enum { Nothing, Wait, Request, Process } Action = Nothing;
                {
                    std::lock_guard<std::mutex> Lock(TaskStateLock);
                    if (PageSource == PageSourceWait) {
                        PageSource.clear();
                        Action = Wait;
                    } else if (PageSource.empty()) {
                        if (!Requested) Action = Request;
                    } else {
                        Action = Process;
                    }
                }
                if (Action == Wait) {
                    Handled = true;
                } else if (Action == Request) {
                    Requested = true;
                    AwaitSource();
                    if (OnSourceRequest) OnSourceRequest(this);
                } else if (Action == Process) {
                    const uint8_t Result = ProcessSource();
                    SetPageSource(std::string());
                    ReleaseCycleMemory();
                    if (ReadAgain) {
                        // The page is asked for once more, in the engine's form, within this cycle.
                        ReadAgain = false;
                        Requested = false;
                    } else {
                        Handled = true;
                        R = Result;
                    }
                }
            }
        } while (Interval >= Elapsed);

        // End of the cycle.
        CloseSourceRequest();
        bool Refresh = true;
        if (!Handled) {
            if (OnLog) OnLog(std::string(NoSourceWarning));
            if (OnNoSource) OnNoSource(this);
        } else if (ParentRunning()) {
            bool HasData = false;
            {
                std::lock_guard<std::mutex> Lock(TaskStateLock);
                if (const TTaskParam* Task = TaskAt(TaskIndex)) HasData = !Task->PendingData.empty();
            }
            bool Hand = false, EmptyFirst = false;
            if (R >= 2 || HasData) {
                Hand = true;
            } else if (++Retry > 3) {
                Hand = true;
                EmptyFirst = true;
            }
            if (Hand) {
                if (!HandBack(EmptyFirst)) {
                    WaitLinkedIdle();
                    return;
                }
                // A new request: a fresh first cycle at once, without a refresh.
                Retry = 0;
                FirstCycle = true;
                Refresh = false;
            }
        }
        if (!Refresh) continue;

        if (OnRefresh) OnRefresh(this);
        if (!WaitForRefresh()) {
            WaitLinkedIdle();
            return;
        }
        FirstCycle = false;
    }
}

bool TMonitorThread::HandBack(bool EmptyFirst) {
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        if (TTaskParam* Task = TaskAt(TaskIndex)) {
            if (EmptyFirst) Task->PendingData.clear();
            Task->Waiting = 1;
        }
    }
    if (OnLinkedDone) OnLinkedDone(this);
    // Idle until a new request sets Waiting to 0; Waiting is looked at every 5000 ms.
    for (;;) {
        {
            std::lock_guard<std::mutex> Lock(TaskStateLock);
            const TTaskParam* Task = TaskAt(TaskIndex);
            if (!Task || Task->Waiting == 0) return true;
        }
        if (!SleepWatching(5000)) return false;
    }
}

bool TMonitorThread::WaitForRefresh() {
    uint32_t Timeout = 0;
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        if (const TTaskParam* Task = TaskAt(TaskIndex)) Timeout = Task->Timeout;
    }
    const uint32_t T0 = CurrentTick();
    bool Seen = false;
    for (;;) {
        uint32_t Quiet = 0;
        bool Busy = false;
        int32_t ReadyState = ReadyStateComplete;
        while (Quiet < 2000) {
            ReadBrowser(Busy, ReadyState);
            if (Busy) {
                Seen = true;
                Quiet = 0;
            }
            SleepMs(10);
            if (Seen) Quiet += 10;
            if (Timeout != 0 && CurrentTick() - T0 > Timeout) break;
            if (ExitTest()) return false;
        }
        SleepMs(100);
        if (Timeout != 0 && CurrentTick() - T0 > Timeout) {
            ++RefreshWaitsTimedOut;
            break;
        }
        if (ExitTest()) return false;
        ReadBrowser(Busy, ReadyState);
        if (!Busy && ReadyState == ReadyStateComplete) break;
    }
    return !ExitTest();
}

bool NoTaskBusy() {
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    for (const TTaskParam& Task : MonitorParam.Tasks)
        if (Task.RunState == RunStateBusy) return false;
    return true;
}
