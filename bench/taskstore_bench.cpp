// Save and load of a task store of 1,000 tasks (GB18030 text, protected digest).
#include "core/TaskStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

// A temporary folder removed at exit; it also holds the key file of the digest protection.
struct TempFolder {
    std::string Path;
    TempFolder() {
        std::string templ = std::filesystem::temp_directory_path().string() + "/taskstore-bench-XXXXXX";
        // mkdtemp fills in the six X's in place, so the template must be a writable buffer;
        // without the folder no benchmark can run, hence the abort.
        if (!mkdtemp(templ.data())) std::abort();
        Path = templ;
        // The overwrite flag 1 replaces any value already set, so the key file lands under this
        // folder and is removed with it.
        setenv("XDG_CONFIG_HOME", (Path + "/config").c_str(), 1);
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of a destructor run at
        // exit.
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

const std::string& BenchFolder() {
    // A function-local static is built on the first call only, so both benchmarks share one folder
    // and the variable is set before the first save.
    static TempFolder folder;
    return folder.Path;
}

// Only Name and the two URLs vary with i; every other field is the same for each task.
TMonitorParam MakeStore(int Count) {
    TMonitorParam p;
    p.Nickname = "测试用户";
    p.PasswordDigest = "2fe0e59d3fb6b822ecb98c2c4072f0e857b18f82";
    p.AutoEnd = 8;
    for (int i = 0; i < Count; ++i) {
        TTaskParam t;
        t.Name = "监控任务 " + std::to_string(i);
        t.GuideUrl = "http://127.0.0.1/guide/" + std::to_string(i);
        t.PageUrl = "http://127.0.0.1/list?page=" + std::to_string(i) + "&sort=time";
        t.ElementId = "more^1";
        t.CheckFormula = std::string("\x01", 1) + ">100" + "\x07" + "\x02" + "=包含";
        t.GrabFormula = "<table><tr><td>{>^<}</td><td>{>^<}</td><td><a "
                        "href=\"{>^<}\">[*]</a></td></tr>(>^<)|>^<名称;价格;链接|>^<|";
        // 400 filler bytes plus mixed text and CRLF give each task a sizeable field to convert and
        // store.
        t.TestResult = std::string(400, 'x') + "价格 12.5 元\r\n";
        t.Timeout = 10000;
        t.RefreshInterval = 150000;
        t.Checked = 1;
        t.CompareMode = 1;
        p.Tasks.push_back(std::move(t));
    }
    return p;
}

void BM_SaveTaskStore(benchmark::State& state) {
    // The store is built outside the timed loop, so only SaveTaskStore is measured.
    const TMonitorParam p = MakeStore(static_cast<int>(state.range(0)));
    const std::string file = BenchFolder() + "/save.net";
    const bool protect = state.range(1) != 0;
    for (auto _ : state) SaveTaskStore(p, file, protect);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Bytes are the size of the file left by the last save times the iterations; items are
    // iterations times range(0), e.g. 1000 per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(file)));
}
// Two runs differ only in range(1): protection on, then off. Real time counts the file writes.
BENCHMARK(BM_SaveTaskStore)->Args({1000, 1})->Args({1000, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadTaskStore(benchmark::State& state) {
    const std::string file = BenchFolder() + "/load.net";
    // The file is written once, with protection, before timing; the loop measures loading alone.
    SaveTaskStore(MakeStore(static_cast<int>(state.range(0))), file, true);
    for (auto _ : state) {
        // A fresh store each iteration, so every load starts from an empty TMonitorParam.
        TMonitorParam p;
        // After SkipWithError the state loop ends at its next check and the run is reported as
        // failed.
        if (!LoadTaskStore(file, p)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(p.Tasks.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(file)));
}
BENCHMARK(BM_LoadTaskStore)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
