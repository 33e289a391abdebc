// One worker cycle's record processing (ProcessSource: cleaning, highlight replace, lower-casing,
// cut, keys, history, validation, letter-case restore, report) on the Python documentation's index
// of every name and on generated pages of 1, 4 and 16 times its size, in three modes:
//   seen  - every row was seen in the cycle before (the usual cycle);
//   first - the history is empty (a worker's first cycle: it only learns);
//   new   - every row is new (the page was replaced by one whose rows all differ).
// The grab formula is <a href="{>link<}">{>text<}</a>, the validation "link contains .html",
// CompareMode 1, ClearHtml 1.
//
// With TUVREL_CYCLE_PAGES set to a folder, the pages are also written there (<name>-a.html and the
// all-different <name>-b.html) for bench/cycle_watcher.py, which runs an lxml watcher on them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/TaskStore.h"
#include "engine/MonitorThread.h"
#include "bench/IndexPages.h"

namespace {

const char* const kFormula = "<a href=\"{>link<}\">{>text<}</a>";
const std::string kCheck = std::string("\x01^.html");

struct TPagePair {
    std::string Name;
    std::string A, B; // B: every row differs from A's
};

std::string ReplaceAll(const std::string& Text, const std::string& What, const std::string& With) {
    std::string Out;
    Out.reserve(Text.size() + Text.size() / 8);
    size_t From = 0;
    for (size_t At; (At = Text.find(What, From)) != std::string::npos; From = At + What.size()) {
        Out.append(Text, From, At - From);
        Out += With;
    }
    Out.append(Text, From, std::string::npos);
    return Out;
}

// The pages by name, made when a benchmark first needs them (and written out then).
const char* const kPageNames[] = {"genindex", "generated1x", "generated4x", "generated16x"};

const TPagePair& Pages(size_t Index) {
    static std::unique_ptr<TPagePair> Made[std::size(kPageNames)];
    if (Made[Index]) return *Made[Index];
    static const std::string Index0 = ReadWholeFile(kGenindexPath);
    const size_t Base = Index0.empty() ? 1684486 : Index0.size();
    auto P = std::make_unique<TPagePair>();
    P->Name = kPageNames[Index];
    if (Index == 0) {
        P->A = Index0;
        P->B = ReplaceAll(Index0, "href=\"", "href=\"b/");
    } else {
        const size_t Times = size_t{1} << (2 * (Index - 1));
        P->A = GeneratedIndexPage(Base * Times, "");
        P->B = GeneratedIndexPage(Base * Times, "b/");
    }
    if (const char* Dir = std::getenv("TUVREL_CYCLE_PAGES")) {
        std::ofstream(std::string(Dir) + "/" + P->Name + "-a.html", std::ios::binary) << P->A;
        std::ofstream(std::string(Dir) + "/" + P->Name + "-b.html", std::ios::binary) << P->B;
    }
    Made[Index] = std::move(P);
    return *Made[Index];
}

enum class TMode { Seen, First, New };

// Page faults so far: a cycle that takes fresh memory from the system pays for every page of it.
long MinorFaults() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_minflt;
}

// Cycles run before the timed ones.
constexpr int kWarmCycles = 3;

struct TWorker {
    std::unique_ptr<TMonitorThread> Thread;
    size_t Logged = 0, Reported = 0;
};

std::unique_ptr<TWorker> NewWorker() {
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        MonitorParam = TMonitorParam{};
        TTaskParam Task;
        Task.Name = "index";
        Task.GrabFormula = kFormula;
        Task.CheckFormula = kCheck;
        Task.CompareMode = 1;
        Task.ClearHtml = 1;
        Task.RunState = 6;
        Task.Waiting = 1;
        Task.SourceTask = -1;
        MonitorParam.Tasks.push_back(Task);
    }
    auto W = std::make_unique<TWorker>();
    W->Thread = std::make_unique<TMonitorThread>(nullptr, 0);
    TWorker* Raw = W.get();
    W->Thread->OnLog = [Raw](const std::string&) { ++Raw->Logged; };
    W->Thread->OnResult = [Raw](const std::string& Data) { Raw->Reported += Data.empty() ? 0 : 1; };
    W->Thread->OnCheckSent = [](int32_t, const std::string&) { return true; };
    return W;
}

void Cycle(TWorker& W, const std::string& Page) {
    W.Thread->SetPageSource(Page);
    W.Thread->ProcessSource();
}

// A worker runs cycle after cycle: the cycles timed are those of a worker (and a heap) that has
// run a few already, so that the first touches of the cycle's memory are not counted. Under seen
// and new the worker's last cycle was one of its mode's.
std::unique_ptr<TWorker> WarmedWorker(const TPagePair& Pair, TMode Mode) {
    std::unique_ptr<TWorker> W = NewWorker();
    for (int Warm = 0; Warm < kWarmCycles; ++Warm) {
        if (Mode == TMode::First) W = NewWorker();
        Cycle(*W, Mode == TMode::New && Warm % 2 == 1 ? Pair.B : Pair.A);
    }
    if (Mode == TMode::Seen) Cycle(*W, Pair.A);
    if (Mode == TMode::New) Cycle(*W, Pair.B);
    return W;
}

// Sets up the next timed cycle of a mode (outside the timing): a fresh worker under first, the
// two pages in turn under new, and a copy of the page handed over as the browser hands it.
void ReadyCycle(std::unique_ptr<TWorker>& W, const TPagePair& Pair, TMode Mode, bool& Flip) {
    if (Mode == TMode::First) W = NewWorker();
    const std::string& Page = Mode == TMode::New && Flip ? Pair.B : Pair.A;
    Flip = !Flip;
    W->Logged = 0;
    W->Thread->SetPageSource(std::string(Page));
}

void BM_Cycle(benchmark::State& State, size_t PageIndex, TMode Mode) {
    const TPagePair& Pair = Pages(PageIndex);
    if (Pair.A.empty()) {
        State.SkipWithError("page not available");
        return;
    }
    std::unique_ptr<TWorker> W = WarmedWorker(Pair, Mode);
    W->Reported = 0;
    bool Flip = false;
    int Rows = 0;
    long Faults = 0;
    for (auto _ : State) {
        State.PauseTiming();
        ReadyCycle(W, Pair, Mode, Flip);
        const long FaultsBefore = MinorFaults();
        State.ResumeTiming();
        W->Thread->ProcessSource();
        State.PauseTiming();
        Faults += MinorFaults() - FaultsBefore;
        State.ResumeTiming();
        Rows = static_cast<int>(W->Logged);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Pair.A.size()));
    State.counters["rows"] = Rows;
    State.counters["reported"] = benchmark::Counter(static_cast<double>(W->Reported));
    State.counters["bytes"] = static_cast<double>(Pair.A.size());
    State.counters["faults"] = benchmark::Counter(static_cast<double>(Faults), benchmark::Counter::kAvgIterations);
}

// How a mode's cycle time grows with the page: workers on generated1x, generated4x and
// generated16x run their cycles in turn, one cycle each round after round, so that all three meet
// the machine at the same times (on a shared machine its speed drifts from minute to minute).
// Counters: each page's median milliseconds and the growth per doubling of the page from 1x to 4x
// and from 4x to 16x (the square root of the time ratio of each step of four times the size).
void BM_Growth(benchmark::State& State, TMode Mode) {
    constexpr size_t Sizes = 3;
    const TPagePair* Pair[Sizes];
    std::unique_ptr<TWorker> W[Sizes];
    bool Flip[Sizes] = {};
    std::vector<double> Ms[Sizes];
    for (size_t P = 0; P < Sizes; ++P) {
        Pair[P] = &Pages(P + 1);
        W[P] = WarmedWorker(*Pair[P], Mode);
    }
    for (auto _ : State) {
        for (size_t P = 0; P < Sizes; ++P) {
            State.PauseTiming();
            ReadyCycle(W[P], *Pair[P], Mode, Flip[P]);
            State.ResumeTiming();
            const auto Start = std::chrono::steady_clock::now();
            W[P]->Thread->ProcessSource();
            Ms[P].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count());
        }
    }
    double Median[Sizes];
    for (size_t P = 0; P < Sizes; ++P) {
        std::sort(Ms[P].begin(), Ms[P].end());
        Median[P] = Ms[P].empty() ? 0 : Ms[P][Ms[P].size() / 2];
    }
    State.counters["ms1x"] = Median[0];
    State.counters["ms4x"] = Median[1];
    State.counters["ms16x"] = Median[2];
    State.counters["growth1x4x"] = Median[0] > 0 ? std::sqrt(Median[1] / Median[0]) : 0;
    State.counters["growth4x16x"] = Median[1] > 0 ? std::sqrt(Median[2] / Median[1]) : 0;
}

const int Registered = [] {
    const char* const Names[] = {"seen", "first", "new"};
    for (size_t P = 0; P < std::size(kPageNames); ++P)
        for (int M = 0; M < 3; ++M)
            benchmark::RegisterBenchmark((std::string("BM_Cycle/") + kPageNames[P] + "/" + Names[M]).c_str(), BM_Cycle, P,
                                         static_cast<TMode>(M))
                ->Unit(benchmark::kMillisecond)
                ->MinTime(P == 3 ? 4.0 : 1.0);
    for (int M = 0; M < 3; ++M)
        benchmark::RegisterBenchmark((std::string("BM_Growth/") + Names[M]).c_str(), BM_Growth, static_cast<TMode>(M))
            ->Unit(benchmark::kMillisecond)
            ->Iterations(15);
    return 0;
}();

} // namespace
