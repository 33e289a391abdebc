// What the main window's run benches share: the application (headless, the program's process
// model), a run of N tasks through the real main window, the cost of the process tree from
// /proc, and watchers of the runner tabs (their cycles and the records their logs show).
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/MemManager.h"
#include "app/Unit1.h"
#include "app/myFrame4.h"
#include "core/TaskStore.h"
#include "engine/MonitorThread.h"
#include "platform/qt/EmbeddedWB.h"
#include "platform/qt/Sound.h"

namespace app_bench {

// The application, made once: offscreen unless QT_QPA_PLATFORM says otherwise, and the engine's
// process model as the program sets it (QTWEBENGINE_CHROMIUM_FLAGS may name another limit, or
// e.g. --process-per-site, to compare).
inline QApplication& App(const char* Name) {
    static QApplication* Instance = [Name] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu --disable-background-networking", 0);
        LimitRendererProcesses();
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int Argc = 1;
        static std::string Arg0 = Name;
        static char* Argv[] = {Arg0.data(), nullptr};
        auto* A = new QApplication(Argc, Argv);
        TEmbeddedWB::SetStoragePath("");
        SetSoundMuted(true);
        return A;
    }();
    return *Instance;
}

inline std::string FlagsInUse() {
    const char* F = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    return F ? F : "";
}

// A number from the environment, or Default.
inline double EnvNumber(const char* Name, double Default) {
    const char* V = std::getenv(Name);
    if (!V || !*V) return Default;
    char* End = nullptr;
    const double D = std::strtod(V, &End);
    return End && *End == '\0' ? D : Default;
}

// Runs the event loop for Ms, calling Poll after every round.
template <class TPoll>
void PumpFor(int64_t Ms, TPoll&& Poll) {
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < Ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        Poll();
        QThread::msleep(2);
    }
}
inline void PumpFor(int64_t Ms) {
    PumpFor(Ms, [] {});
}

// ---- Cost of the process tree (this process and the engine's processes) -------------------------

inline std::string ReadProcFile(int Pid, const char* Name) {
    std::ifstream In("/proc/" + std::to_string(Pid) + "/" + Name);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// User plus system time of one process, in clock ticks.
inline uint64_t CpuTicks(int Pid) {
    const std::string Text = ReadProcFile(Pid, "stat");
    const size_t Close = Text.rfind(')');
    if (Close == std::string::npos || Close + 2 > Text.size()) return 0;
    std::istringstream Fields(Text.substr(Close + 2));
    std::string F;
    uint64_t Sum = 0;
    // Fields from the state (field 3) on; utime is field 14, stime 15.
    for (int I = 3; I <= 15 && Fields >> F; ++I)
        if (I == 14 || I == 15) Sum += std::stoull(F);
    return Sum;
}

// The proportional set size of one process in bytes (shared pages split among their users).
inline uint64_t ProportionalSize(int Pid) {
    std::istringstream In(ReadProcFile(Pid, "smaps_rollup"));
    std::string Line;
    while (std::getline(In, Line))
        if (Line.rfind("Pss:", 0) == 0) return std::stoull(Line.substr(4)) * 1024u;
    return 0;
}

struct TTreeCost {
    int Processes = 0;
    uint64_t Resident = 0;     // VmRSS summed (shared pages once per process)
    uint64_t Proportional = 0; // Pss summed (shared pages once in all)
    uint64_t Ticks = 0;        // user + system time of the processes alive now
    // Per process: its ticks now (the CPU used over a window is the sum of the differences, so
    // that a process that ended in between does not make it negative).
    std::map<int, uint64_t> TicksOf;
};

inline TTreeCost TreeCost() {
    TTreeCost C;
    const int Self = static_cast<int>(::getpid());
    C.Resident = ProcessTreeResidentSize("/proc", Self);
    for (const int P : ProcessTreePids("/proc", Self)) {
        ++C.Processes;
        C.Proportional += ProportionalSize(P);
        const uint64_t T = CpuTicks(P);
        C.TicksOf[P] = T;
        C.Ticks += T;
    }
    return C;
}

// Seconds of CPU the tree used from A to B: processes alive at B count from their ticks at A (or
// from 0 when they started in between).
inline double CpuSecondsBetween(const TTreeCost& A, const TTreeCost& B) {
    uint64_t Used = 0;
    for (const auto& [Pid, T] : B.TicksOf) {
        const auto It = A.TicksOf.find(Pid);
        const uint64_t From = It == A.TicksOf.end() ? 0 : It->second;
        if (T > From) Used += T - From;
    }
    return static_cast<double>(Used) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline double MB(uint64_t Bytes) {
    return static_cast<double>(Bytes) / 1048576.0;
}

// ---- A run through the main window ---------------------------------------------------------------

struct TBenchTask {
    std::string Name, PageUrl, GrabFormula;
    uint32_t RefreshMs = 5000;
    std::string CheckFormula = {};
    uint32_t TimeoutMs = 3000;
};

// The program's state as a fresh start of the main window finds it, with Tasks ticked; then the
// main window, shown, running them. The caller deletes it with EndRun.
inline TForm1* StartRun(const std::vector<TBenchTask>& Tasks) {
    StoreLoaded = true;
    IniLoaded = true;
    AutoLoginEnabled = false;
    ApplicationTerminated = false;
    SetApplicationTerminating(false);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam{};
        for (const TBenchTask& B : Tasks) {
            TTaskParam T;
            T.Name = B.Name;
            T.PageUrl = B.PageUrl;
            T.GrabFormula = B.GrabFormula;
            T.CheckFormula = B.CheckFormula;
            T.Timeout = B.TimeoutMs;
            T.RefreshInterval = B.RefreshMs;
            T.Checked = 1;
            MonitorParam.Tasks.push_back(T);
        }
    }
    TForm1::StaggerCount = 20;
    TForm1::MessageBoxHook = [](int, const std::string&) {};
    TForm1::Timer2ClosesWindows = false;
    auto* Form = new TForm1;
    Form->show();
    Form->ExecuteTasks();
    return Form;
}

// Whether every tab of the run is running and has finished its first cycle.
inline bool AllRunning(TForm1* Form, size_t N) {
    const auto Tabs = Form->RunnerTabs();
    if (Tabs.size() < N) return false;
    for (TFrame4* T : Tabs)
        if (!T->Running || T->RefreshCount < 2) return false;
    return true;
}

inline void EndRun(TForm1* Form) {
    Form->close();
    Form->FormDestroy();
    delete Form;
    WaitForWorkers(5000);
    PumpFor(200);
}

// A private data folder for the run (TUVREL_HOME).
inline bool UseTempHome() {
    static char Home[] = "/tmp/tuvrel-bench-XXXXXX";
    static const bool Made = mkdtemp(Home) != nullptr;
    if (Made) setenv("TUVREL_HOME", Home, 1);
    return Made;
}

// ---- Watchers of the runner tabs -----------------------------------------------------------------

// After its refresh a worker waits until the page has been quiet for 2 s, then 100 ms more, before
// the next cycle's interval starts: a cycle takes its refresh interval plus this plus the page's
// load.
inline constexpr uint32_t WorkerSettleMs = 2100;

// The cycles of each tab over a window, from the moments its refresh count moves. A cycle's
// nominal period is the refresh interval plus WorkerSettleMs; a tab misses a cycle when a whole
// period passes beyond the one it takes anyway: a gap of G between two cycles (or from the last
// cycle to the window's end) misses floor(G / period) - 1.
class TCycleWatch {
  public:
    TCycleWatch(const std::vector<TFrame4*>& Tabs, uint32_t IntervalMs)
        : Tabs_(Tabs), PeriodMs_(IntervalMs + WorkerSettleMs) {
        Clock_.start();
        for (TFrame4* T : Tabs_) State_.push_back({T->RefreshCount, 0, 0, 0});
    }
    void Poll() {
        const int64_t Now = Clock_.elapsed();
        for (size_t I = 0; I < Tabs_.size(); ++I) {
            TState& S = State_[I];
            const int32_t C = Tabs_[I]->RefreshCount;
            if (C == S.Count) continue;
            S.Cycles += C - S.Count;
            S.Missed += MissedIn(Now - S.Last);
            S.Count = C;
            S.Last = Now;
        }
    }
    // Ends the window: counts the tail of every tab.
    void Finish() {
        Poll();
        const int64_t Now = Clock_.elapsed();
        for (TState& S : State_) S.Missed += MissedIn(Now - S.Last);
        Seconds_ = static_cast<double>(Now) / 1000.0;
    }
    int Cycles() const {
        int N = 0;
        for (const TState& S : State_) N += S.Cycles;
        return N;
    }
    int Missed() const {
        int N = 0;
        for (const TState& S : State_) N += S.Missed;
        return N;
    }
    int FewestCycles() const {
        int N = State_.empty() ? 0 : State_[0].Cycles;
        for (const TState& S : State_) N = std::min(N, S.Cycles);
        return N;
    }
    // The cycles a tab would complete in the window at exactly one per nominal period.
    double ExpectedPerTab() const { return Seconds_ * 1000.0 / PeriodMs_; }
    // The mean time a tab took per cycle, in seconds.
    double MeanPeriod() const {
        const int C = Cycles();
        return C > 0 ? Seconds_ * static_cast<double>(State_.size()) / C : 0;
    }
    double Seconds() const { return Seconds_; }

  private:
    struct TState {
        int32_t Count;
        int64_t Last;
        int Cycles;
        int Missed;
    };
    int MissedIn(int64_t GapMs) const {
        const int64_t Slots = GapMs / PeriodMs_;
        return Slots > 1 ? static_cast<int>(Slots - 1) : 0;
    }
    std::vector<TFrame4*> Tabs_;
    uint32_t PeriodMs_;
    std::vector<TState> State_;
    QElapsedTimer Clock_;
    double Seconds_ = 0;
};

// Reads each tab's log as it grows and hands every new line to OnLine(tab index, line). The tab
// drops its oldest 200 lines when its log passes 400; the watcher follows that, and counts a
// Lost when the log changed in a way it cannot follow (lines may then have been skipped).
class TMemoWatch {
  public:
    explicit TMemoWatch(const std::vector<TFrame4*>& Tabs) : Tabs_(Tabs), Seen_(Tabs.size(), 0), LastLine_(Tabs.size()) {}

    template <class TOnLine>
    void Poll(TOnLine&& OnLine) {
        for (size_t I = 0; I < Tabs_.size(); ++I) {
            const std::vector<std::string>& Lines = Tabs_[I]->MemoLines();
            size_t& Seen = Seen_[I];
            if (Lines.size() < Seen || (Seen > 0 && Lines[Seen - 1] != LastLine_[I])) {
                // The oldest lines went: find the last line read, 200 lines earlier.
                const size_t Back = Seen >= 200 ? Seen - 200 : 0;
                if (Back > 0 && Back <= Lines.size() && Lines[Back - 1] == LastLine_[I]) {
                    Seen = Back;
                } else {
                    ++Lost_;
                    Seen = Lines.size();
                }
            }
            for (; Seen < Lines.size(); ++Seen) OnLine(I, Lines[Seen]);
            if (Seen > 0) LastLine_[I] = Lines[Seen - 1];
        }
    }
    int Lost() const { return Lost_; }

  private:
    std::vector<TFrame4*> Tabs_;
    std::vector<size_t> Seen_;
    std::vector<std::string> LastLine_;
    int Lost_ = 0;
};

} // namespace app_bench
