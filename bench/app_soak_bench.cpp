// A long run of the real main window: 10 tasks at a 2 s refresh against local pages (a fixture
// server on 127.0.0.1) that gain records all the time, newest first, each page keeping its latest
// 40 and a line that changes on every load. Every record the site adds after the tasks' first
// cycle must show in its own task's log once: the bench counts the missed ones, the duplicates and
// any record that was never added since the start (or shows in another task's log). It also
// compares the memory of the program in all (this process plus the browser engine's processes,
// from /proc) at the end with the memory after the first 5 minutes, and counts missed cycles.
//
// Settings (environment): TUVREL_SOAK_SECONDS (default 1800), TUVREL_SOAK_TASKS (10),
// TUVREL_SOAK_REFRESH_MS (2000), TUVREL_SOAK_MARK_SECONDS (the first memory mark: 300, or a sixth
// of a shorter run). A line of figures goes to stderr every minute. Run by hand:
//   TUVREL_SOAK_SECONDS=120 build/bench/app_soak_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/AppRunBench.h"
#include "tests/support/FixtureServer.h"

namespace {

using namespace app_bench;

// The changing site: one list page per task, "/s<task>".
class TSoakSite {
  public:
    static constexpr size_t Kept = 40;
    static constexpr int Initial = 5;

    explicit TSoakSite(int Tasks) : Pages_(static_cast<size_t>(Tasks)) {
        for (int T = 0; T < Tasks; ++T)
            for (int I = 0; I < Initial; ++I) Add(T);
        Server.Http.Get(R"(/s(\d+))", [this](const httplib::Request& Req, httplib::Response& Res) {
            const size_t T = std::stoul(Req.matches[1]);
            std::lock_guard<std::mutex> L(Lock_);
            if (T >= Pages_.size()) {
                Res.status = 404;
                return;
            }
            TPage& P = Pages_[T];
            std::string Html = "<html><head><title>Soak " + std::to_string(T) + "</title></head><body><p class=\"stamp\">load " +
                               std::to_string(++P.Loads) + "</p><ul>";
            for (const std::string& R : P.Rows) Html += "<li>" + R + "</li>";
            Res.set_content(Html + "</ul></body></html>", "text/html; charset=utf-8");
        });
        Server.Start();
    }

    // Adds the task's next record at the top of its page; returns it.
    std::string Add(int Task) {
        std::lock_guard<std::mutex> L(Lock_);
        TPage& P = Pages_[static_cast<size_t>(Task)];
        char Buf[48];
        std::snprintf(Buf, sizeof Buf, "t%d-r%05d", Task, P.Next++);
        P.Rows.push_front(Buf);
        if (P.Rows.size() > Kept) P.Rows.pop_back();
        return Buf;
    }

    std::string Url(int Task) const { return Server.Url("/s" + std::to_string(Task)); }

  private:
    struct TPage {
        std::deque<std::string> Rows;
        int Next = 0;
        uint64_t Loads = 0;
    };
    std::mutex Lock_;
    std::vector<TPage> Pages_;

  public:
    FixtureServer Server; // last: it stops serving before the pages go
};

void BM_Soak(benchmark::State& State) {
    App("app_soak_bench");
    if (!UseTempHome()) {
        State.SkipWithError("no temp folder");
        return;
    }
    const int N = static_cast<int>(EnvNumber("TUVREL_SOAK_TASKS", 10));
    const int64_t DurationMs = static_cast<int64_t>(EnvNumber("TUVREL_SOAK_SECONDS", 1800) * 1000);
    const uint32_t RefreshMs = static_cast<uint32_t>(EnvNumber("TUVREL_SOAK_REFRESH_MS", 2000));
    const int64_t MarkMs =
        static_cast<int64_t>(EnvNumber("TUVREL_SOAK_MARK_SECONDS", std::min<double>(300, DurationMs / 6000.0)) * 1000);
    // The site stops adding this long before the end, so that the last records can arrive.
    const int64_t TailMs = std::max<int64_t>(15000, 6 * RefreshMs);

    for (auto _ : State) {
        TSoakSite Site(N);
        std::vector<TBenchTask> Tasks;
        for (int I = 0; I < N; ++I)
            Tasks.push_back({"soak " + std::to_string(I + 1), Site.Url(I), "<li>{>item<}</li>", RefreshMs});
        TForm1* Form = StartRun(Tasks);
        QElapsedTimer Wait;
        Wait.start();
        while (!AllRunning(Form, static_cast<size_t>(N)) && Wait.elapsed() < 120000) PumpFor(100);
        if (!AllRunning(Form, static_cast<size_t>(N))) {
            EndRun(Form);
            State.SkipWithError("the tasks did not all start");
            return;
        }
        const std::vector<TFrame4*> Tabs = Form->RunnerTabs();
        // The tab of each task, by task index.
        std::vector<int> TabOfTask(static_cast<size_t>(N), -1);
        for (size_t I = 0; I < Tabs.size(); ++I)
            if (Tabs[I]->TaskIndex >= 0 && Tabs[I]->TaskIndex < N) TabOfTask[static_cast<size_t>(Tabs[I]->TaskIndex)] = static_cast<int>(I);

        // What the site added (record -> task), and how often each task's log showed it.
        std::mutex AddedLock;
        std::unordered_map<std::string, int> AddedBy;
        std::unordered_map<std::string, int> Shown;
        int Unexpected = 0, WrongTab = 0, NoSource = 0, NoData = 0;

        std::atomic<bool> Adding{true};
        std::thread Adder([&] {
            std::mt19937 Rng(19);
            // On average one record per task every 3 refreshes; now and then three at once.
            std::uniform_real_distribution<double> Draw(0, 1);
            const double One = 1000.0 / (3.0 * RefreshMs);
            while (Adding.load()) {
                for (int T = 0; T < N; ++T) {
                    const double D = Draw(Rng);
                    const int Count = D < 0.01 ? 3 : (D < 0.01 + One ? 1 : 0);
                    for (int K = 0; K < Count; ++K) {
                        const std::string R = Site.Add(T);
                        std::lock_guard<std::mutex> L(AddedLock);
                        AddedBy[R] = T;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            }
        });

        TMemoWatch Memo(Tabs);
        TCycleWatch Cycles(Tabs, RefreshMs);
        auto OnLine = [&](size_t Tab, const std::string& Line) {
            const bool Warned = Line.find(NoSourceWarning) != std::string::npos;
            NoSource += Warned ? 1 : 0;
            const bool Empty = Line.find(NoDataWarning) != std::string::npos;
            NoData += Empty ? 1 : 0;
            if (Warned || Empty) std::fprintf(stderr, "soak: tab %zu: %s\n", Tab, Line.c_str());
            if (Line.rfind("item=", 0) != 0) return;
            const std::string R = Line.substr(5);
            int Task = -1;
            {
                std::lock_guard<std::mutex> L(AddedLock);
                const auto It = AddedBy.find(R);
                if (It != AddedBy.end()) Task = It->second;
            }
            if (Task < 0) {
                ++Unexpected;
                std::fprintf(stderr, "soak: tab %zu reported \"%s\", which was not added during the run\n", Tab, R.c_str());
                return;
            }
            if (TabOfTask[static_cast<size_t>(Task)] != static_cast<int>(Tab)) {
                ++WrongTab;
                return;
            }
            if (++Shown[R] == 2) std::fprintf(stderr, "soak: \"%s\" reported again\n", R.c_str());
        };
        auto Poll = [&] {
            Memo.Poll(OnLine);
            Cycles.Poll();
        };

        QElapsedTimer Run;
        Run.start();
        const TTreeCost Start = TreeCost();
        TTreeCost Mark;
        bool Marked = false;
        int64_t NextReport = 60000;
        auto Report = [&](const char* What, const TTreeCost& C) {
            size_t Added = 0;
            {
                std::lock_guard<std::mutex> L(AddedLock);
                Added = AddedBy.size();
            }
            std::fprintf(stderr,
                         "soak: %s %.0f s: %d processes, %.1f MB resident, %.1f MB proportional; %zu records "
                         "added, %zu shown; %d cycles, %d missed\n",
                         What, Run.elapsed() / 1000.0, C.Processes, MB(C.Resident), MB(C.Proportional), Added,
                         Shown.size(), Cycles.Cycles(), Cycles.Missed());
        };
        while (Run.elapsed() < DurationMs) {
            PumpFor(500, Poll);
            if (Adding.load() && Run.elapsed() >= DurationMs - TailMs) {
                Adding.store(false);
                Adder.join();
            }
            if (!Marked && Run.elapsed() >= MarkMs) {
                Mark = TreeCost();
                Marked = true;
                Report("mark", Mark);
            }
            if (Run.elapsed() >= NextReport) {
                Report("at", TreeCost());
                NextReport += 60000;
            }
        }
        if (Adding.load()) {
            Adding.store(false);
            Adder.join();
        }
        Cycles.Finish();
        const TTreeCost End = TreeCost();
        Report("end", End);
        if (!Marked) Mark = End;

        int Missed = 0, Duplicates = WrongTab;
        for (const auto& [R, Task] : AddedBy) {
            const auto It = Shown.find(R);
            if (It == Shown.end()) {
                if (++Missed <= 20) std::fprintf(stderr, "soak: \"%s\" (task %d) never reported\n", R.c_str(), Task);
            } else if (It->second > 1) {
                Duplicates += It->second - 1;
            }
        }
        const double Seconds = Run.elapsed() / 1000.0;
        State.counters["tasks"] = N;
        State.counters["minutes"] = Seconds / 60.0;
        State.counters["MB_at_mark"] = MB(Mark.Resident);
        State.counters["MB_at_end"] = MB(End.Resident);
        State.counters["MB_change_pct"] = (MB(End.Resident) - MB(Mark.Resident)) / MB(Mark.Resident) * 100.0;
        State.counters["PSS_MB_at_mark"] = MB(Mark.Proportional);
        State.counters["PSS_MB_at_end"] = MB(End.Proportional);
        State.counters["PSS_change_pct"] = (MB(End.Proportional) - MB(Mark.Proportional)) / MB(Mark.Proportional) * 100.0;
        State.counters["processes"] = End.Processes;
        State.counters["cpu_ms_per_task_per_s"] = CpuSecondsBetween(Start, End) * 1000.0 / N / Seconds;
        State.counters["records_added"] = static_cast<double>(AddedBy.size());
        State.counters["missed"] = Missed;
        State.counters["duplicates"] = Duplicates;
        State.counters["unexpected"] = Unexpected;
        State.counters["cycles"] = Cycles.Cycles();
        State.counters["missed_cycles"] = Cycles.Missed();
        State.counters["cycle_s"] = Cycles.MeanPeriod();
        State.counters["no_source_warnings"] = NoSource;
        State.counters["no_data_warnings"] = NoData;
        State.counters["log_lost"] = Memo.Lost();
        std::fprintf(stderr, "soak: flags \"%s\"\n", FlagsInUse().c_str());
        EndRun(Form);
    }
}

BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
