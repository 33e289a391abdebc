// Heavy pages through the real main window, side by side with headless Chromium: 1, 10 and 20
// tasks on the Python documentation's index of every name (genindex-all.html of python3.11-doc,
// 1.68 MB, 17,240 rows) served from 127.0.0.1, at a 5 s refresh, with the cycle bench's task (grab
// formula <a href="{>link<}">{>text<}</a>, validation "link contains .html").
//
// For the program: seconds per cycle, missed and late cycles per tab (a tab misses a cycle when a
// whole period of refresh + settle + its own mean load time passes beyond the one a cycle takes; a
// cycle is late when it comes more than 1.25 periods after the one before), the mean load (the
// engine's loadStarted to loadFinished), what the page reads met (pages still loading, answers
// after the worker's cycle, loads stopped by the hand-over, cycles whose refresh wait ended by the
// task's time-out, reads in the engine's own form), the share of the
// window the UI thread was busy (not waiting for events), and the memory per task (Pss and Rss
// summed from /proc/<pid>/smaps_rollup over the program's process and the engine's processes,
// the median of samples taken every 5 s over the window). Right after it, in the same run and on
// the same pages, bench/chromium_watcher.py (one headless Chromium, one tab per task, DevTools
// protocol, lxml cutting) gives the same figures for itself (counters chromium_*).
//
// Run by hand: build/bench/app_heavy_bench (headless by default); one size alone:
// --benchmark_filter=BM_HeavyTasks/20. Environment: TUVREL_BENCH_WINDOW_SECONDS (default 45),
// TUVREL_BENCH_REFRESH_MS (5000), TUVREL_BENCH_NO_CHROMIUM=1 leaves Chromium out,
// QTWEBENGINE_CHROMIUM_FLAGS as for app_taskrun_bench.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QWebEnginePage>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/AppRunBench.h"
#include "bench/IndexPages.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/Process.h"

namespace {

using namespace app_bench;

// Pss and Rss of one process, from smaps_rollup.
void Rollup(int Pid, uint64_t& Pss, uint64_t& Rss) {
    std::istringstream In(ReadProcFile(Pid, "smaps_rollup"));
    std::string Line;
    while (std::getline(In, Line)) {
        if (Line.rfind("Pss:", 0) == 0) Pss += std::stoull(Line.substr(4)) * 1024u;
        if (Line.rfind("Rss:", 0) == 0) Rss += std::stoull(Line.substr(4)) * 1024u;
    }
}

struct TMemorySample {
    uint64_t Pss = 0, Rss = 0;
    uint64_t OwnPss = 0, OwnRss = 0; // the program's own process (the rest: the engine's processes)
    uint64_t HeapUsed = 0, HeapFree = 0; // the C heap of the program's process: in use, free but kept
    int Processes = 0;
};

TMemorySample SampleTree() {
    TMemorySample S;
    const int Self = static_cast<int>(::getpid());
    for (const int P : ProcessTreePids("/proc", Self)) {
        Rollup(P, S.Pss, S.Rss);
        ++S.Processes;
    }
    Rollup(Self, S.OwnPss, S.OwnRss);
    const struct mallinfo2 M = ::mallinfo2();
    S.HeapUsed = M.uordblks + M.hblkhd;
    S.HeapFree = M.fordblks;
    return S;
}

template <class T> T Median(std::vector<T> V) {
    if (V.empty()) return T{};
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

// Cycles (moments the refresh count moved) and page loads of one tab over the window.
struct TTabRecord {
    int32_t Count = 0;
    std::vector<double> Cycles; // seconds into the window
    std::vector<double> Loads;  // seconds each load took: the engine's loadStarted to loadFinished
    double LoadStarted = -1;
    TFrame4::TReadCounts ReadsBefore;
    uint32_t TimedOutBefore = 0;
};

struct TCycleFigures {
    int Cycles = 0, Missed = 0, MissedMaxPerTab = 0, Late = 0;
    double MeanLoad = 0;
    // The mean time from one cycle of a tab to its next, over every tab.
    double MeanGap = 0;
};

// The same rule as bench/chromium_watcher.py.
TCycleFigures CountCycles(const std::vector<TTabRecord>& Tabs, double WindowSeconds, double RefreshSeconds) {
    TCycleFigures F;
    double GapSum = 0;
    int Gaps = 0;
    for (const TTabRecord& T : Tabs) {
        double Load = 0;
        for (double L : T.Loads) Load += L;
        Load = T.Loads.empty() ? 0 : Load / static_cast<double>(T.Loads.size());
        F.MeanLoad += Load / static_cast<double>(Tabs.size());
        const double Period = RefreshSeconds + WorkerSettleMs / 1000.0 + Load;
        double Last = 0;
        int Missed = 0;
        std::vector<double> Moments = T.Cycles;
        Moments.push_back(WindowSeconds);
        for (size_t I = 0; I < Moments.size(); ++I) {
            const double Gap = Moments[I] - Last;
            const int Slots = static_cast<int>(Gap / Period);
            if (Slots > 1) Missed += Slots - 1;
            if (I + 1 < Moments.size() && Gap > 1.25 * Period) ++F.Late;
            Last = Moments[I];
        }
        for (size_t I = 1; I < T.Cycles.size(); ++I) {
            GapSum += T.Cycles[I] - T.Cycles[I - 1];
            ++Gaps;
        }
        F.Cycles += static_cast<int>(T.Cycles.size());
        F.Missed += Missed;
        F.MissedMaxPerTab = std::max(F.MissedMaxPerTab, Missed);
    }
    // Without two cycles in the window, the window is the least a cycle took.
    F.MeanGap = Gaps > 0 ? GapSum / Gaps : WindowSeconds;
    return F;
}

// The number after "Key": in a flat JSON object; -1 when it is not there.
double JsonNumber(const std::string& Json, const std::string& Key) {
    const size_t At = Json.find("\"" + Key + "\":");
    if (At == std::string::npos) return -1;
    return std::strtod(Json.c_str() + At + Key.size() + 3, nullptr);
}

std::string RunChromium(const std::vector<std::string>& Urls, double Seconds, uint32_t RefreshMs) {
    std::string Command = "/usr/bin/python3 " + std::string(TUVREL_SOURCE_DIR) + "/bench/chromium_watcher.py";
    for (const std::string& U : Urls) Command += " --url '" + U + "'";
    Command += " --seconds " + std::to_string(Seconds) + " --refresh-ms " + std::to_string(RefreshMs);
    return test_support::CommandOutput(Command);
}

void BM_HeavyTasks(benchmark::State& State) {
    App("app_heavy_bench");
    if (!UseTempHome()) {
        State.SkipWithError("no temp folder");
        return;
    }
    // The browser profile as the program makes it: in its data folder, with a disk cache.
    TEmbeddedWB::SetStoragePath(std::string(std::getenv("TUVREL_HOME")) + "/webengine");
    const std::string Page = ReadWholeFile(kGenindexPath);
    if (Page.empty()) {
        State.SkipWithError("python3.11-doc is not installed");
        return;
    }
    const int N = static_cast<int>(State.range(0));
    const double WindowSeconds = EnvNumber("TUVREL_BENCH_WINDOW_SECONDS", 45);
    const uint32_t RefreshMs = static_cast<uint32_t>(EnvNumber("TUVREL_BENCH_REFRESH_MS", 5000));

    FixtureServer Server;
    // The page goes out as it stands, as a web server serving a file does: a reply with a body is
    // compressed by the fixture server for a browser that accepts it (brotli, about 1.5 s of a
    // core for this page), which would measure the server, not the watchers. A reply of known
    // length from a content provider is never compressed.
    Server.Http.Get(R"(/g(\d+)/genindex-all\.html)", [&Page](const httplib::Request&, httplib::Response& Res) {
        Res.set_content_provider(Page.size(), "text/html",
                                 [&Page](size_t Offset, size_t Length, httplib::DataSink& Sink) {
                                     return Sink.write(Page.data() + Offset, Length);
                                 });
    });
    Server.Start();

    for (auto _ : State) {
        std::vector<TBenchTask> Tasks;
        std::vector<std::string> Urls;
        for (int I = 0; I < N; ++I) {
            Urls.push_back(Server.Url("/g" + std::to_string(I) + "/genindex-all.html"));
            Tasks.push_back({"task " + std::to_string(I + 1), Urls.back(), "<a href=\"{>link<}\">{>text<}</a>",
                             RefreshMs, std::string(1, '\1') + "^.html", 30000});
        }
        QElapsedTimer Started;
        Started.start();
        TForm1* Form = StartRun(Tasks);
        while (!AllRunning(Form, static_cast<size_t>(N)) && Started.elapsed() < 300000) PumpFor(100);
        const bool Up = AllRunning(Form, static_cast<size_t>(N));

        const std::vector<TFrame4*> Tabs = Form->RunnerTabs();
        std::vector<TTabRecord> Records(Tabs.size());
        QElapsedTimer Window;
        // Each load is timed by the engine's own signals, from before the window on, so that a load
        // that began before the window and ends inside it counts too.
        bool Counting = false;
        QElapsedTimer LoadClock;
        LoadClock.start();
        std::vector<QMetaObject::Connection> Watches;
        for (size_t I = 0; I < Tabs.size(); ++I) {
            TTabRecord* R = &Records[I];
            Watches.push_back(QObject::connect(Tabs[I]->EmbeddedWB1->WebPage(), &QWebEnginePage::loadStarted,
                                               [R, &LoadClock] { R->LoadStarted = LoadClock.elapsed() / 1000.0; }));
            Watches.push_back(QObject::connect(Tabs[I]->EmbeddedWB1->WebPage(), &QWebEnginePage::loadFinished,
                                               [R, &LoadClock, &Counting](bool) {
                                                   if (R->LoadStarted < 0) return;
                                                   if (Counting) R->Loads.push_back(LoadClock.elapsed() / 1000.0 - R->LoadStarted);
                                                   R->LoadStarted = -1;
                                               }));
        }
        PumpFor(3000);
        Counting = true;
        for (size_t I = 0; I < Tabs.size(); ++I) {
            Records[I].Count = Tabs[I]->RefreshCount;
            Records[I].ReadsBefore = Tabs[I]->ReadCounts();
            if (Tabs[I]->Thread) Records[I].TimedOutBefore = Tabs[I]->Thread->RefreshWaitsTimedOut.load();
        }
        // The UI thread's CPU time over the window, and how late the poll below comes (what a tab's
        // event waits for the UI thread).
        const std::string UiStat = "task/" + std::to_string(::getpid()) + "/stat";
        auto UiTicks = [&] {
            const std::string Text = ReadProcFile(static_cast<int>(::getpid()), UiStat.c_str());
            const size_t Close = Text.rfind(')');
            std::istringstream Fields(Close == std::string::npos ? std::string() : Text.substr(Close + 2));
            std::string Field;
            uint64_t Sum = 0;
            for (int I = 3; I <= 15 && Fields >> Field; ++I)
                if (I == 14 || I == 15) Sum += std::stoull(Field);
            return Sum;
        };
        const uint64_t UiBefore = UiTicks();
        std::vector<double> Lateness;
        double LastPoll = 0;
        std::vector<TMemorySample> Samples;
        const TTreeCost Before = TreeCost();
        Window.start();
        QEventLoop Loop;
        QTimer Poll;
        QObject::connect(&Poll, &QTimer::timeout, [&] {
            const double Now = Window.elapsed() / 1000.0;
            Lateness.push_back(Now - LastPoll - 0.020);
            LastPoll = Now;
            for (size_t I = 0; I < Tabs.size(); ++I) {
                const int32_t C = Tabs[I]->RefreshCount;
                if (C != Records[I].Count) {
                    for (int32_t K = Records[I].Count; K < C; ++K) Records[I].Cycles.push_back(Now);
                    Records[I].Count = C;
                }
            }
            if (Samples.size() * 5.0 <= Now) Samples.push_back(SampleTree());
            if (Now >= WindowSeconds) Loop.quit();
        });
        Poll.start(20);
        Loop.exec();
        Poll.stop();
        for (const QMetaObject::Connection& C : Watches) QObject::disconnect(C);
        // What the reads met over the window, in all tabs.
        int ReadsOfLoading = 0, LateAnswers = 0, LoadsStopped = 0, TimedOut = 0, Reads = 0, EngineRewrites = 0;
        for (size_t I = 0; I < Tabs.size(); ++I) {
            const TFrame4::TReadCounts& A = Records[I].ReadsBefore;
            const TFrame4::TReadCounts& B = Tabs[I]->ReadCounts();
            Reads += B.Reads - A.Reads;
            ReadsOfLoading += B.ReadsOfLoading - A.ReadsOfLoading;
            LateAnswers += B.LateAnswers - A.LateAnswers;
            LoadsStopped += B.LoadsStopped - A.LoadsStopped;
            EngineRewrites += B.EngineRewrites - A.EngineRewrites;
            if (Tabs[I]->Thread) TimedOut += static_cast<int>(Tabs[I]->Thread->RefreshWaitsTimedOut.load() - Records[I].TimedOutBefore);
        }
        const double Seconds = Window.elapsed() / 1000.0;
        const double Busy = static_cast<double>(UiTicks() - UiBefore) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / Seconds;
        std::sort(Lateness.begin(), Lateness.end());
        const double Late99 = Lateness.empty() ? 0 : Lateness[Lateness.size() * 99 / 100];
        const double LateMax = Lateness.empty() ? 0 : Lateness.back();
        const TTreeCost After = TreeCost();
        const TCycleFigures F = CountCycles(Records, Seconds, RefreshMs / 1000.0);

        std::vector<uint64_t> Pss, Rss, OwnPss, OwnRss, HeapUsed, HeapFree;
        for (const TMemorySample& S : Samples) {
            Pss.push_back(S.Pss);
            Rss.push_back(S.Rss);
            OwnPss.push_back(S.OwnPss);
            OwnRss.push_back(S.OwnRss);
            HeapUsed.push_back(S.HeapUsed);
            HeapFree.push_back(S.HeapFree);
        }
        State.counters["tasks"] = N;
        State.counters["processes"] = Samples.empty() ? 0 : Samples.back().Processes;
        State.counters["cycle_s"] = F.MeanGap;
        State.counters["missed"] = F.Missed;
        State.counters["missed_max_per_tab"] = F.MissedMaxPerTab;
        State.counters["late"] = F.Late;
        State.counters["load_s"] = F.MeanLoad;
        State.counters["reads"] = Reads;
        State.counters["reads_of_loading_pages"] = ReadsOfLoading;
        State.counters["reads_answered_late"] = LateAnswers;
        State.counters["loads_stopped_by_read"] = LoadsStopped;
        State.counters["cycles_ended_by_timeout"] = TimedOut;
        State.counters["engine_rewrites"] = EngineRewrites;
        State.counters["ui_busy"] = Busy;
        State.counters["ui_wait_p99_ms"] = Late99 * 1000;
        State.counters["ui_wait_max_ms"] = LateMax * 1000;
        State.counters["cpu_ms_per_task_per_s"] = CpuSecondsBetween(Before, After) * 1000.0 / N / Seconds;
        State.counters["PSS_MB_per_task"] = MB(Median(Pss)) / N;
        State.counters["RSS_MB_per_task"] = MB(Median(Rss)) / N;
        State.counters["own_PSS_MB"] = MB(Median(OwnPss));
        State.counters["own_RSS_MB"] = MB(Median(OwnRss));
        State.counters["engine_PSS_MB"] = MB(Median(Pss) - Median(OwnPss));
        State.counters["heap_used_MB"] = MB(Median(HeapUsed));
        State.counters["heap_free_kept_MB"] = MB(Median(HeapFree));
        State.counters["all_running"] = Up ? 1 : 0;
        std::fprintf(stderr, "heavy: %d tasks, flags \"%s\": %.1f s per cycle, %d missed, %d late, load %.2f s, UI busy %.0f %% (waits p99 %.0f ms, max %.0f ms), %.0f / %.0f MB per task (PSS / RSS); %d reads: %d of loading pages, %d answered late, %d loads stopped, %d cycles ended by the time-out, %d in the engine's form\n",
                     N, FlagsInUse().c_str(), F.MeanGap, F.Missed, F.Late, F.MeanLoad,
                     Busy * 100, Late99 * 1000, LateMax * 1000, MB(Median(Pss)) / N, MB(Median(Rss)) / N, Reads,
                     ReadsOfLoading, LateAnswers, LoadsStopped, TimedOut, EngineRewrites);
        EndRun(Form);

        if (EnvNumber("TUVREL_BENCH_NO_CHROMIUM", 0) == 0) {
            const std::string Json = RunChromium(Urls, WindowSeconds, RefreshMs);
            std::fprintf(stderr, "chromium: %s", Json.c_str());
            State.counters["chromium_cycle_s"] = JsonNumber(Json, "cycle_s");
            State.counters["chromium_missed"] = JsonNumber(Json, "missed");
            State.counters["chromium_missed_max_per_tab"] = JsonNumber(Json, "missed_max_per_tab");
            State.counters["chromium_late"] = JsonNumber(Json, "late");
            State.counters["chromium_load_s"] = JsonNumber(Json, "load_s");
            State.counters["chromium_reads_of_loading_pages"] = JsonNumber(Json, "reads_of_loading_pages");
            State.counters["chromium_loads_timed_out"] = JsonNumber(Json, "loads_timed_out");
            State.counters["chromium_processes"] = JsonNumber(Json, "processes");
            State.counters["chromium_PSS_MB_per_task"] = JsonNumber(Json, "pss_mb_per_task");
            State.counters["chromium_RSS_MB_per_task"] = JsonNumber(Json, "rss_mb_per_task");
            State.counters["chromium_browser_PSS_MB"] = JsonNumber(Json, "browser_pss_mb");
            State.counters["chromium_watcher_PSS_MB"] = JsonNumber(Json, "watcher_pss_mb");
        }
    }
}

BENCHMARK(BM_HeavyTasks)->Arg(1)->Arg(10)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
