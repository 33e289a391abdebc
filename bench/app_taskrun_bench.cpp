// Memory and CPU of a run: the real main window starts N tasks at once on local pages (a fixture
// server on 127.0.0.1) and runs them for a while. Reports the program's memory in all (its own
// process plus the browser engine's processes, from /proc) per task, and the CPU time per task and
// second of running. Run by hand: build/bench/app_taskrun_bench (headless by default). The engine's
// process model follows QTWEBENGINE_CHROMIUM_FLAGS, so the same run can be repeated with, for
// example, --renderer-process-limit=2 or --disk-cache-size=1. (The program itself starts with
// --renderer-process-limit=4 unless the flags name a limit.)
//
// Measured on an 8-core machine under load, 5 s refresh, 30-row pages: one renderer process per
// tab (the engine's default) costs about 120 MB per task at 10 tasks and 105 MB at 20 (24
// processes, 2.1 GB); with --renderer-process-limit=4, 36 MB per task at 20 (7 processes, 0.7 GB),
// every tab still running. CPU about 30-45 ms per task and second either way.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>

#include "app/MemManager.h"
#include "app/Unit1.h"
#include "app/myFrame4.h"
#include "core/TaskStore.h"
#include "engine/MonitorThread.h"
#include "platform/qt/EmbeddedWB.h"
#include "platform/qt/Sound.h"

namespace {

QApplication& App() {
    static QApplication* Instance = [] {
        setenv("QT_QPA_PLATFORM", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen", 1);
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu --disable-background-networking", 0);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int Argc = 1;
        static char Arg0[] = "app_taskrun_bench";
        static char* Argv[] = {Arg0, nullptr};
        auto* A = new QApplication(Argc, Argv);
        TEmbeddedWB::SetStoragePath("");
        SetSoundMuted(true);
        return A;
    }();
    return *Instance;
}

void PumpFor(int Ms) {
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < Ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// Clock ticks of user and system time of Pid and all its descendants.
void TreePids(int Pid, std::vector<int>& Out) {
    Out.push_back(Pid);
    std::ifstream Tasks("/proc/" + std::to_string(Pid) + "/task/" + std::to_string(Pid) + "/children");
    int Child = 0;
    while (Tasks >> Child) TreePids(Child, Out);
}

uint64_t TreeCpuTicks(int Pid) {
    std::vector<int> Pids;
    TreePids(Pid, Pids);
    uint64_t Sum = 0;
    for (const int P : Pids) {
        std::ifstream Stat("/proc/" + std::to_string(P) + "/stat");
        std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
        const size_t Close = Text.rfind(')');
        if (Close == std::string::npos) continue;
        std::istringstream Fields(Text.substr(Close + 2));
        std::string F;
        // Fields from the state on: state(3) ... utime is field 14, stime 15.
        for (int I = 3; I <= 15 && Fields >> F; ++I) {
            if (I == 14 || I == 15) Sum += std::stoull(F);
        }
    }
    return Sum;
}

int ProcessCount(int Pid) {
    std::vector<int> Pids;
    TreePids(Pid, Pids);
    return static_cast<int>(Pids.size());
}

void BM_TasksRunning(benchmark::State& State) {
    App();
    const int N = static_cast<int>(State.range(0));
    httplib::Server Server;
    Server.Get(R"(/p(\d+))", [](const httplib::Request& Req, httplib::Response& Res) {
        std::string Html = "<html><head><title>List</title></head><body><ul>";
        for (int I = 0; I < 30; ++I) Html += "<li>row " + Req.matches[1].str() + "-" + std::to_string(I) + "</li>";
        Res.set_content(Html + "</ul></body></html>", "text/html");
    });
    const int Port = Server.bind_to_any_port("127.0.0.1");
    std::thread Serving([&] { Server.listen_after_bind(); });

    char Home[] = "/tmp/tuvrel-bench-XXXXXX";
    if (!mkdtemp(Home)) {
        State.SkipWithError("no temp folder");
        return;
    }
    setenv("TUVREL_HOME", Home, 1);
    for (auto _ : State) {
        StoreLoaded = true;
        IniLoaded = true;
        AutoLoginEnabled = false;
        ApplicationTerminated = false;
        SetApplicationTerminating(false);
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam = TMonitorParam{};
            for (int I = 0; I < N; ++I) {
                TTaskParam T;
                T.Name = "task " + std::to_string(I + 1);
                T.PageUrl = "http://127.0.0.1:" + std::to_string(Port) + "/p" + std::to_string(I);
                T.GrabFormula = "<li>{>item<}</li>";
                T.Timeout = 3000;
                T.RefreshInterval = 5000;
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
        QElapsedTimer Wait;
        Wait.start();
        auto AllRunning = [&] {
            const auto Tabs = Form->RunnerTabs();
            if (static_cast<int>(Tabs.size()) < N) return false;
            for (TFrame4* T : Tabs)
                if (!T->Running || T->RefreshCount < 2) return false;
            return true;
        };
        while (!AllRunning() && Wait.elapsed() < 120000) PumpFor(100);
        PumpFor(3000);
        const int Pid = static_cast<int>(::getpid());
        const uint64_t Cpu0 = TreeCpuTicks(Pid);
        QElapsedTimer Window;
        Window.start();
        PumpFor(20000);
        const double Seconds = Window.elapsed() / 1000.0;
        const uint64_t Cpu1 = TreeCpuTicks(Pid);
        const double Rss = static_cast<double>(ProcessTreeResidentSize("/proc", Pid));
        const double TicksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
        State.counters["tasks"] = N;
        State.counters["processes"] = ProcessCount(Pid);
        State.counters["MB_total"] = Rss / 1048576.0;
        State.counters["MB_per_task"] = Rss / 1048576.0 / N;
        State.counters["cpu_ms_per_task_per_s"] =
            static_cast<double>(Cpu1 - Cpu0) / TicksPerSecond * 1000.0 / N / Seconds;
        State.counters["all_running"] = AllRunning() ? 1 : 0;
        Form->close();
        Form->FormDestroy();
        delete Form;
        WaitForWorkers(5000);
        PumpFor(200);
    }
    Server.stop();
    Serving.join();
}

BENCHMARK(BM_TasksRunning)->Arg(10)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
