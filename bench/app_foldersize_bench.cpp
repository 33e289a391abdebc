// GetFolderSize over a browser-cache-like folder of 100,000 small files in 100 subfolders.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "app/MemManager.h"

namespace fs = std::filesystem;

namespace {

// Builds the cache-like tree in a fresh temp folder: 100 folders of 1000 files each, where file fF
// holds F % 512 zero bytes, and removes it again on destruction.
struct CacheTree {
    std::string Root;
    CacheTree() {
        std::string Base = fs::temp_directory_path().string() + "/foldersize_benchXXXXXX";
        // mkdtemp rewrites the XXXXXX in the buffer in place, so Base then holds the real name;
        // without the folder the bench cannot run.
        if (!mkdtemp(Base.data())) std::abort();
        Root = Base;
        char Data[512] = {};
        for (int D = 0; D < 100; ++D) {
            std::string Dir = Root + "/" + std::to_string(D);
            fs::create_directory(Dir);
            for (int F = 0; F < 1000; ++F) {
                std::string Path = Dir + "/f" + std::to_string(F);
                int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                // For example, f700 gets 700 % 512 = 188 bytes.
                if (Fd < 0 || ::write(Fd, Data, static_cast<size_t>(F % 512)) < 0) std::abort();
                ::close(Fd);
            }
        }
    }
    ~CacheTree() { fs::remove_all(Root); }
};

void BM_GetFolderSize100k(benchmark::State& State) {
    // Static, so the 100,000 files are written once, before the timed loop, and are removed at
    // program exit.
    static CacheTree Tree;
    uint64_t Size = 0;
    for (auto _ : State) {
        Size = GetFolderSize(Tree.Root);
        benchmark::DoNotOptimize(Size);
    }
    State.counters["files"] = 100000;
    State.counters["bytes"] = static_cast<double>(Size);
}
BENCHMARK(BM_GetFolderSize100k)->Unit(benchmark::kMillisecond);

} // namespace
