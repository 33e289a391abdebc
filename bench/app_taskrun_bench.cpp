// Cost of many tasks at once: the real main window starts 1, 5, 10, 20 and 40 tasks on local pages
// (a fixture server on 127.0.0.1, 30 rows each, a line that changes on every load) at a 5 s
// refresh and runs them for a measuring window. Reports per task the program's memory in all
// (its own process plus the browser engine's processes, from /proc: resident sizes summed, and
// proportional sizes summed, which count shared pages once), the CPU time (user + system of the
// whole process tree over the window) per task and second, and the cycles: how many every tab
// completed, the mean time per cycle and how many cycles were missed (a whole nominal period with
// no cycle; see TCycleWatch), and cycles whose page source never came.
//
// Run by hand: build/bench/app_taskrun_bench (headless by default); one size alone, in a process
// of its own: --benchmark_filter=BM_TasksRunning/20. Settings (environment):
// TUVREL_BENCH_WINDOW_SECONDS (the measuring window, default 60), TUVREL_BENCH_REFRESH_MS (5000).
// The engine's process model is the program's (--renderer-process-limit=4) unless
// QTWEBENGINE_CHROMIUM_FLAGS names another, so the same run can be repeated with, for example,
// --renderer-process-limit=2 or --process-per-site.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/AppRunBench.h"
#include "tests/support/FixtureServer.h"

namespace {

using namespace app_bench;

void BM_TasksRunning(benchmark::State& State) {
    App("app_taskrun_bench");
    if (!UseTempHome()) {
        State.SkipWithError("no temp folder");
        return;
    }
    const int N = static_cast<int>(State.range(0));
    const int64_t WindowMs = static_cast<int64_t>(EnvNumber("TUVREL_BENCH_WINDOW_SECONDS", 60) * 1000);
    const uint32_t RefreshMs = static_cast<uint32_t>(EnvNumber("TUVREL_BENCH_REFRESH_MS", 5000));

    FixtureServer Server;
    std::atomic<uint64_t> Loads{0};
    Server.Http.Get(R"(/p(\d+))", [&Loads](const httplib::Request& Req, httplib::Response& Res) {
        std::string Html = "<html><head><title>List</title></head><body><p>load " + std::to_string(++Loads) + "</p><ul>";
        for (int I = 0; I < 30; ++I) Html += "<li>row " + Req.matches[1].str() + "-" + std::to_string(I) + "</li>";
        Res.set_content(Html + "</ul></body></html>", "text/html");
    });
    Server.Start();

    for (auto _ : State) {
        std::vector<TBenchTask> Tasks;
        for (int I = 0; I < N; ++I)
            Tasks.push_back({"task " + std::to_string(I + 1), Server.Url("/p" + std::to_string(I)), "<li>{>item<}</li>", RefreshMs});
        QElapsedTimer Started;
        Started.start();
        TForm1* Form = StartRun(Tasks);
        while (!AllRunning(Form, static_cast<size_t>(N)) && Started.elapsed() < 180000) PumpFor(100);
        const double StartSeconds = Started.elapsed() / 1000.0;
        const bool Up = AllRunning(Form, static_cast<size_t>(N));
        PumpFor(3000);

        const std::vector<TFrame4*> Tabs = Form->RunnerTabs();
        TMemoWatch Memo(Tabs);
        int NoSource = 0;
        auto OnLine = [&](size_t, const std::string& Line) {
            if (Line.find(NoSourceWarning) != std::string::npos) ++NoSource;
        };
        Memo.Poll([](size_t, const std::string&) {}); // what the log held before the window
        TCycleWatch Cycles(Tabs, RefreshMs);
        const TTreeCost Before = TreeCost();
        QElapsedTimer Window;
        Window.start();
        PumpFor(WindowMs, [&] {
            Cycles.Poll();
            Memo.Poll(OnLine);
        });
        const double Seconds = Window.elapsed() / 1000.0;
        Cycles.Finish();
        const TTreeCost After = TreeCost();

        State.counters["tasks"] = N;
        State.counters["processes"] = After.Processes;
        State.counters["MB_total"] = MB(After.Resident);
        State.counters["MB_per_task"] = MB(After.Resident) / N;
        State.counters["PSS_MB_total"] = MB(After.Proportional);
        State.counters["PSS_MB_per_task"] = MB(After.Proportional) / N;
        State.counters["cpu_ms_per_task_per_s"] = CpuSecondsBetween(Before, After) * 1000.0 / N / Seconds;
        State.counters["cycles_per_tab"] = static_cast<double>(Cycles.Cycles()) / N;
        State.counters["fewest_cycles"] = Cycles.FewestCycles();
        State.counters["expected_cycles"] = Cycles.ExpectedPerTab();
        State.counters["cycle_s"] = Cycles.MeanPeriod();
        State.counters["missed_cycles"] = Cycles.Missed();
        State.counters["no_source"] = NoSource;
        State.counters["start_s"] = StartSeconds;
        State.counters["all_running"] = Up && AllRunning(Form, static_cast<size_t>(N)) ? 1 : 0;
        std::fprintf(stderr, "taskrun: %d tasks, flags \"%s\"\n", N, FlagsInUse().c_str());
        EndRun(Form);
    }
}

BENCHMARK(BM_TasksRunning)->Arg(1)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
