#include "app/MemManager.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/myFrame4.h"
#include "core/TaskStore.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t MB = 1048576;
constexpr uint32_t Hour = 3600000;
constexpr uint32_t Min = 60000;

// The cleaner's system, played by the test: sizes to answer, commands and clears recorded.
struct FakeMemSystem : TMemSystem {
    uint64_t WorkingSet = 0;
    uint64_t Free = 0;
    bool Releases = true;
    uint64_t WorkingSetAfterTrim = 0; // 0: unchanged
    std::map<uint8_t, int32_t> CommandResults;
    std::vector<uint8_t> Commands;
    std::string Cache;
    int Trims = 0, CacheClears = 0, HistoryClears = 0;

    uint64_t OwnWorkingSet() override { return WorkingSet; }
    uint64_t FreeMemory() override { return Free; }
    bool TrimOwnMemory() override {
        ++Trims;
        if (WorkingSetAfterTrim) WorkingSet = WorkingSetAfterTrim;
        return Releases;
    }
    int32_t MemoryCommand(uint8_t C) override {
        Commands.push_back(C);
        auto It = CommandResults.find(C);
        return It == CommandResults.end() ? 0 : It->second;
    }
    std::string CacheFolder() override { return Cache; }
    void ClearCache() override { ++CacheClears; }
    void ClearHistory() override { ++HistoryClears; }
};

// A sparse file of Size bytes: the folder's size without writing the data.
void SparseFile(const std::string& Path, uint64_t Size) {
    fs::create_directories(fs::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary).close();
    fs::resize_file(Path, Size);
}

class MemManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto F = std::make_unique<FakeMemSystem>();
        Sys = F.get();
        M = std::make_unique<TMemManager>(std::move(F));
        M->DebugLogEnabled = [this] { return Debug; };
        M->OnStatus = [this](const std::string& T) { Lines.push_back(T); };
        Dir = MakeTestTempDir("memmgr");
        Sys->Cache = Dir + "/cache";
        fs::create_directories(Sys->Cache);
    }
    void TearDown() override { fs::remove_all(Dir); }

    // The first status refresh of a run, as the main window makes it, then the baseline at +1 h.
    void StartWithBaseline(uint64_t Ws) {
        M->LastCacheCheck = Start;
        Sys->WorkingSet = Ws;
        Check(Hour + 1);
        ASSERT_EQ(M->Baseline, Ws);
        Lines.clear();
    }
    void Check(uint32_t SinceStart) { M->CheckMemory(Start, Start + SinceStart, {}); }

    FakeMemSystem* Sys = nullptr;
    std::unique_ptr<TMemManager> M;
    std::vector<std::string> Lines;
    bool Debug = true;
    uint32_t Start = 0xFFFF0000u; // the tick count wraps during the run
    std::string Dir;
};

} // namespace

TEST_F(MemManagerTest, NothingInTheFirstHourThenTheBaselineInWholeMiB) {
    M->LastCacheCheck = Start;
    Sys->WorkingSet = 300 * MB + 5;
    for (uint32_t T : {0u, 1000u, 30 * Min, Hour}) Check(T);
    EXPECT_EQ(M->Baseline, 0u);
    EXPECT_TRUE(Lines.empty());
    Check(Hour + 1);
    EXPECT_EQ(M->Baseline, 300 * MB + 5);
    EXPECT_EQ(M->LastCheck, Start + Hour + 1);
    EXPECT_EQ(Lines, std::vector<std::string>{" - 获取最小内存:300M"});
}

TEST_F(MemManagerTest, AnUnknownWorkingSetLeavesTheBaselineForTheNextRefresh) {
    M->LastCacheCheck = Start;
    Sys->WorkingSet = 0;
    Check(Hour + 1);
    EXPECT_EQ(M->Baseline, 0u);
    EXPECT_TRUE(Lines.empty());
    Sys->WorkingSet = 5ull << 32; // above 4 GiB: kept whole
    Check(Hour + 2);
    EXPECT_EQ(M->Baseline, 5ull << 32);
    EXPECT_EQ(Lines, std::vector<std::string>{" - 获取最小内存:20480M"});
}

TEST_F(MemManagerTest, ChecksAlternateEvery15MinutesStartingWithFreeMemory) {
    StartWithBaseline(200 * MB);
    Sys->Free = 1000 * MB;
    Check(Hour + 1 + 15 * Min); // exactly 15 minutes later: not yet
    EXPECT_TRUE(Lines.empty());
    Check(Hour + 2 + 15 * Min);
    EXPECT_EQ(Lines, std::vector<std::string>{" - 检查剩余内存"});
    EXPECT_EQ(M->CheckOwnNext, 1);
    Check(Hour + 3 + 30 * Min);
    EXPECT_EQ(Lines.back(), " - 检查自身占用内存");
    EXPECT_EQ(M->CheckOwnNext, 0);
    Check(Hour + 4 + 45 * Min);
    EXPECT_EQ(Lines.back(), " - 检查剩余内存");
    EXPECT_EQ(Sys->Trims, 0);
}

TEST_F(MemManagerTest, TwiceTheBaselineIsKeptOneByteMoreIsTrimmed) {
    StartWithBaseline(200 * MB);
    M->CheckOwnNext = 1;
    Sys->WorkingSet = 400 * MB;
    Check(Hour + 2 + 15 * Min);
    EXPECT_EQ(Sys->Trims, 0);
    EXPECT_EQ(Lines, std::vector<std::string>{" - 检查自身占用内存"});
    M->CheckOwnNext = 1;
    Sys->WorkingSet = 400 * MB + 1;
    Sys->WorkingSetAfterTrim = 250 * MB;
    Check(Hour + 3 + 30 * Min);
    EXPECT_EQ(Sys->Trims, 1);
    EXPECT_EQ(Lines.back(), " - 清理自身占用内存 400M -> 250M");
}

TEST_F(MemManagerTest, ATrimThatReleasesNothingSaysSo) {
    StartWithBaseline(200 * MB);
    M->CheckOwnNext = 1;
    Sys->WorkingSet = 900 * MB;
    Sys->Releases = false;
    Check(Hour + 2 + 15 * Min);
    EXPECT_EQ(Lines.back(), " - 清理自身占用内存: 没有可释放的内存 (900M)");
}

TEST_F(MemManagerTest, LowFreeMemoryTrimsTheOwnMemoryAndKeepsStageZero) {
    StartWithBaseline(200 * MB);
    Sys->Free = 200 * MB; // equal to the baseline: enough
    M->Stage = 2;
    Check(Hour + 2 + 15 * Min);
    EXPECT_EQ(M->Stage, 0);
    EXPECT_EQ(Sys->Trims, 0);
    M->CheckOwnNext = 0;
    Sys->Free = 200 * MB - 1;
    Sys->WorkingSet = 300 * MB;
    Check(Hour + 3 + 30 * Min);
    EXPECT_EQ(Sys->Trims, 1);
    EXPECT_EQ(M->Stage, 0);
    EXPECT_TRUE(Sys->Commands.empty()) << "the system's memory lists are never touched by default";
    ASSERT_EQ(Lines.size(), 3u);
    EXPECT_EQ(Lines[1], " - 检查剩余内存");
    EXPECT_EQ(Lines[2].rfind(" - 清理自身占用内存", 0), 0u);
    M->CheckOwnNext = 0;
    Sys->Free = 0; // not learned: nothing to do
    Check(Hour + 4 + 45 * Min);
    EXPECT_EQ(Sys->Trims, 1);
}

TEST_F(MemManagerTest, MemoryListStagesFollowTheTable) {
    StartWithBaseline(200 * MB);
    M->PurgeMode = TMemManager::TPurgeMode::MemoryLists;
    Sys->Free = 10 * MB;
    uint32_t T = Hour + 1;
    auto Free = [&] { // a free-memory check 15 minutes on (the own checks in between are skipped)
        M->CheckOwnNext = 0;
        T += 15 * Min + 1;
        M->LastCacheCheck = Start + T; // no cache check due
        Check(T);
    };
    Free(); // stage 0: command 4
    EXPECT_EQ(M->Stage, 2);
    EXPECT_EQ(Lines.back(), " - 清理备用内存");
    Free(); // stage 2: command 2
    EXPECT_EQ(M->Stage, 4);
    EXPECT_EQ(Lines.back(), " - 清理所有工作集");
    Lines.clear();
    Free(); // stage 4: command 3 without looking at the free memory
    EXPECT_EQ(M->Stage, 3);
    EXPECT_EQ(Lines, std::vector<std::string>{" - 清理所有修改页"});
    Free(); // stage 3: commands 4 and 5
    EXPECT_EQ(M->Stage, 1);
    EXPECT_EQ(Lines.back(), " - 清理所有备用内存");
    Free(); // stage 1: a free-memory check again, command 4
    EXPECT_EQ(M->Stage, 2);
    EXPECT_EQ(Lines.back(), " - 清理备用内存");
    EXPECT_EQ(Sys->Commands, (std::vector<uint8_t>{4, 2, 3, 4, 5, 4}));

    // A failed command keeps the stage and says so; the next purge tries the same step.
    Sys->CommandResults[2] = -5;
    Free();
    EXPECT_EQ(M->Stage, 2);
    EXPECT_EQ(Lines.back(), " - 内存清理命令失败: 2");
    Sys->CommandResults[2] = 0;
    Free();
    EXPECT_EQ(M->Stage, 4);
    // A failed command 4 at stage 3 skips command 5.
    M->Stage = 3;
    Sys->CommandResults[4] = -1;
    Sys->Commands.clear();
    Free();
    EXPECT_EQ(Sys->Commands, std::vector<uint8_t>{4});
    EXPECT_EQ(M->Stage, 3);
    M->Stage = 7;
    EXPECT_EQ(M->PurgeMemoryStep({}), "");
    EXPECT_EQ(M->Stage, 7);
}

TEST_F(MemManagerTest, CacheOf50MBIsKept51MBIsEmptiedAndTheMemoryCheckFollows) {
    StartWithBaseline(200 * MB);
    Sys->Free = 1000 * MB;
    SparseFile(Sys->Cache + "/a/x", 30 * MB);
    SparseFile(Sys->Cache + "/b", 20 * MB + MB - 1); // 50 MB after the division
    uint32_t T = 3 * Hour + 1;                       // more than 3 hours after the first refresh
    Check(T);
    EXPECT_EQ(Lines, std::vector<std::string>{" - 检查缓存"});
    EXPECT_EQ(Sys->CacheClears, 0);
    EXPECT_EQ(M->LastCacheCheck, Start + T);
    Check(T + 1000); // the very next refresh: the memory check
    EXPECT_EQ(Lines.back(), " - 检查剩余内存");

    SparseFile(Sys->Cache + "/c", MB);
    T += 3 * Hour + 1;
    Check(T);
    EXPECT_EQ(Lines.back(), " - 清理缓存");
    EXPECT_EQ(Sys->CacheClears, 1);
    EXPECT_EQ(Sys->HistoryClears, 1);

    Sys->Cache = ""; // an in-memory cache: size 0, nothing to empty
    T += 3 * Hour + 1;
    Check(T);
    EXPECT_EQ(Lines.back(), " - 检查缓存");
    EXPECT_EQ(Sys->CacheClears, 1);
}

TEST_F(MemManagerTest, WithoutDebuggingNoLinesButTheSameWork) {
    Debug = false;
    M->LastCacheCheck = Start;
    Sys->WorkingSet = 100 * MB;
    Check(Hour + 1);
    M->CheckOwnNext = 1;
    Sys->WorkingSet = 500 * MB;
    Check(2 * Hour);
    EXPECT_EQ(Sys->Trims, 1);
    EXPECT_TRUE(Lines.empty());
}

TEST_F(MemManagerTest, ADayOfRefreshesKeepsMemoryAndCacheInBounds) {
    // A program that grows 1 MB and fills 1 MB of cache every minute; refreshes every 10 s.
    M->LastCacheCheck = Start;
    Sys->WorkingSet = 100 * MB;
    Sys->Free = 4000 * MB;
    Sys->WorkingSetAfterTrim = 100 * MB;
    uint64_t CacheBytes = 0;
    uint64_t MaxWs = 0, MaxCache = 0;
    for (uint32_t T = 0; T <= 24 * Hour; T += 10000) {
        if (T % Min == 0 && T) {
            Sys->WorkingSet += MB;
            CacheBytes += MB;
            fs::resize_file(Sys->Cache + "/blob", CacheBytes);
        } else if (T == 0) {
            SparseFile(Sys->Cache + "/blob", 0);
        }
        int Before = Sys->CacheClears;
        Check(T);
        if (Sys->CacheClears != Before) {
            CacheBytes = 0;
            fs::resize_file(Sys->Cache + "/blob", 0);
        }
        MaxWs = std::max(MaxWs, Sys->WorkingSet);
        MaxCache = std::max(MaxCache, CacheBytes);
    }
    ASSERT_NE(M->Baseline, 0u);
    // Growth between two own checks (30 min) on top of twice the baseline at most.
    EXPECT_LE(MaxWs, 2 * M->Baseline + 31 * MB);
    EXPECT_GE(Sys->Trims, 4);
    // A cache check waits for a due memory check: at most 3 h 15 min of growth between two, and
    // each empties a cache above 50 MB.
    EXPECT_LE(MaxCache, 196 * MB);
    EXPECT_GE(Sys->CacheClears, 6);
}

TEST(MemManagerSteps, RecoveryStepsOnlyForStartedWorkers) {
    for (int32_t Tag = -1; Tag <= 60; ++Tag) {
        bool Moves = Tag == 4 || Tag == 8 || Tag == 12 || Tag == 18 || Tag == 22;
        EXPECT_EQ(TMemManager::RecoveryStep(Tag, true), Moves ? Tag + 30 : Tag) << Tag;
        EXPECT_EQ(TMemManager::RecoveryStep(Tag, false), Tag) << Tag;
    }
}

TEST(MemManagerTabs, ATrimMovesStartedTabsIntoTheirRecoverySteps) {
    browser_test::App();
    auto F = std::make_unique<FakeMemSystem>();
    FakeMemSystem* Sys = F.get();
    Sys->WorkingSet = 10 * MB;
    TMemManager M(std::move(F));
    TFrame4 A, B, C, D, E;
    for (TFrame4* T : {&A, &B, &C, &E}) { // started workers (told to end at once)
        T->Thread->Terminate();
        T->Thread->Resume();
        T->Thread->WaitFor();
    }
    A.Timer1->Tag = 4;
    B.Timer1->Tag = 22;
    C.Timer1->Tag = 5;
    D.Timer1->Tag = 4; // its worker was never started
    E.Timer1->Tag = 8;
    E.Thread.reset(); // no worker at all
    auto R = M.TrimWorkingSet({&A, &B, &C, &D, &E, nullptr});
    EXPECT_EQ(A.Timer1->Tag, 34);
    EXPECT_EQ(B.Timer1->Tag, 52);
    EXPECT_EQ(C.Timer1->Tag, 5);
    EXPECT_EQ(D.Timer1->Tag, 4);
    EXPECT_EQ(E.Timer1->Tag, 8);
    EXPECT_EQ(R.TabsMoved, 2);
    EXPECT_EQ(Sys->Trims, 1);
    EXPECT_FALSE(A.Timer1->isActive()) << "the step is set, not run";
}

// --- The system side ------------------------------------------------------------------------------

TEST(MemManagerFolders, FolderSizeCountsRegularFilesAndNeverFollowsLinks) {
    std::string Dir = MakeTestTempDir("foldersize");
    SparseFile(Dir + "/c/a", 1000);
    SparseFile(Dir + "/c/x/b", 24);
    SparseFile(Dir + "/c/x/y/z/deep", 7);
    SparseFile(Dir + "/outside", 1 << 20);
    fs::create_symlink(Dir + "/c", Dir + "/c/x/loop");        // a loop
    fs::create_symlink(Dir + "/outside", Dir + "/c/link");   // a link to a file
    fs::create_symlink(Dir + "/nowhere", Dir + "/c/dangling");
    EXPECT_EQ(GetFolderSize(Dir + "/c"), 1031u);
    EXPECT_EQ(GetFolderSize(Dir + "/c/"), 1031u);
    EXPECT_EQ(GetFolderSize(Dir + "/c/x"), 31u);
    EXPECT_EQ(GetFolderSize(Dir + "/c/x/y/z"), 7u) << "a one-character folder name";
    EXPECT_EQ(GetFolderSize(""), 0u);
    EXPECT_EQ(GetFolderSize(Dir + "/missing"), 0u);
    EXPECT_EQ(GetFolderSize(Dir + "/outside"), 0u) << "a file is not a folder";
    SparseFile(Dir + "/m/big", 51 * MB + 3);
    EXPECT_EQ(GetFolderSizeMB(Dir + "/m"), 51u);
    fs::remove_all(Dir);
}

TEST(MemManagerFolders, ProcessTreeSumsDescendantsOfEveryThread) {
    std::string P = MakeTestTempDir("proc");
    auto Proc = [&](int Pid, uint64_t Kb, std::map<int, std::string> Children) {
        fs::create_directories(P + "/" + std::to_string(Pid));
        std::ofstream(P + "/" + std::to_string(Pid) + "/status")
            << "Name:\tx\nVmPeak:\t999 kB\nVmRSS:\t" << Kb << " kB\nThreads:\t2\n";
        for (auto& [Tid, List] : Children) {
            fs::create_directories(P + "/" + std::to_string(Pid) + "/task/" + std::to_string(Tid));
            std::ofstream(P + "/" + std::to_string(Pid) + "/task/" + std::to_string(Tid) + "/children") << List;
        }
    };
    Proc(10, 250 * 1024, {{10, ""}, {11, "20 21 "}}); // the browser engine started from a thread
    Proc(20, 3 * 1024 * 1024, {{20, "30"}});           // 3 GiB renderer with a child
    Proc(21, 2 * 1024 * 1024, {{21, "10"}});           // a loop back to the root counts once
    Proc(30, 1024, {});
    // 22 is listed nowhere; 40 vanished: listed but gone
    std::ofstream(P + "/10/task/10/children") << "40";
    EXPECT_EQ(ProcessTreeResidentSize(P, 10), (250ull + 3 * 1024 + 2 * 1024 + 1) * MB);
    EXPECT_EQ(ProcessTreeResidentSize(P, 20), (3ull * 1024 + 1) * MB);
    EXPECT_EQ(ProcessTreeResidentSize(P, 99), 0u);
    TProcMemSystem Fake(P, 10);
    EXPECT_EQ(Fake.OwnWorkingSet(), (250ull + 3 * 1024 + 2 * 1024 + 1) * MB);
    fs::remove_all(P);
    // The real process: at least its own resident size.
    TProcMemSystem Real;
    EXPECT_GT(Real.OwnWorkingSet(), 0u);
}
