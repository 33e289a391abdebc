/*
 * Tests free-memory reading, memory-list commands and privilege switching against a fake /proc
 * folder and drop-caches file. The fixture points ProcRoot and DropCachesFile into a temporary
 * folder. It also replaces the capability check and sync with hooks over Capable and Syncs. Only
 * the privilege test touches the real kernel state.
 */
#include "core/Qk_SysInfo.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

// A fake /proc and drop_caches file, and a capability switch; nothing reaches the real kernel.
class SysInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Dir = MakeTestTempDir("sysinfo");
        TSysInfoEnvironment& E = SysInfoEnvironment();
        E.ProcRoot = Dir;
        E.DropCachesFile = Dir + "/drop_caches";
        // The file starts empty, so a test can tell whether a command wrote to it.
        std::ofstream(E.DropCachesFile) << "";
        E.HasCapability = [this] { return Capable; };
        E.Sync = [this] { ++Syncs; };
    }
    void TearDown() override {
        ResetSysInfoEnvironment();
        fs::remove_all(Dir);
    }
    void Meminfo(const std::string& Text) { std::ofstream(Dir + "/meminfo") << Text; }
    std::string Dir;
    bool Capable = true;
    int Syncs = 0;
};

} // namespace

TEST_F(SysInfoTest, FreeMemoryIsMemAvailableInBytesWithoutOverflow) {
    struct Case {
        std::string Text;
        uint64_t Want;
    } Cases[] = {
        // The page cache a busy machine fills is free for the asking: MemAvailable, not MemFree.
        {"MemTotal:       16000000 kB\nMemFree:         6291456 kB\nMemAvailable: 9000000 kB\n", 9000000ull << 10},
        {"MemFree: 100 kB\nMemAvailable: 4294967296 kB\n", 4294967296ull << 10},
        {"MemAvailable: lots kB\nMemFree: 100 kB\n", 0},
        // A kernel without MemAvailable.
        {"MemFree: 1 kB\n", 1024},
        {"MemTotal: 5 kB\n", 0},
        {"MemFree: lots kB\n", 0},
        {"", 0},
    };
    // MemAvailable in kB is shifted left by 10 into bytes in 64 bits, so 4294967296 kB does not
    // overflow. A MemAvailable line that does not parse gives 0 instead of falling back to
    // MemFree, which is read only when MemAvailable is absent.
    for (const Case& C : Cases) {
        Meminfo(C.Text);
        EXPECT_EQ(GetFreeMemoryNt(), C.Want) << C.Text;
    }
    fs::remove(Dir + "/meminfo");
    EXPECT_EQ(GetFreeMemoryNt(), 0u);
}

TEST_F(SysInfoTest, CommandsWithTheCapability) {
    // Command 3 only syncs and writes nothing, and command 4 writes "1" to the drop-caches file.
    // Commands 2, 0 and 200 have no counterpart and return -1 without doing anything.
    EXPECT_EQ(MemoryListCommand(3), 0);
    EXPECT_EQ(Syncs, 1);
    EXPECT_EQ(ReadAll(Dir + "/drop_caches"), "");
    EXPECT_EQ(MemoryListCommand(4), 0);
    EXPECT_EQ(ReadAll(Dir + "/drop_caches"), "1");
    EXPECT_EQ(MemoryListCommand(5), 0);
    EXPECT_EQ(MemoryListCommand(2), -1) << "no counterpart";
    EXPECT_EQ(MemoryListCommand(0), -1);
    EXPECT_EQ(MemoryListCommand(200), -1);
    fs::remove(Dir + "/drop_caches");
    // With the file gone the write fails. The result is negative but not -1, which keeps "not
    // issued" apart from "issued but failed".
    EXPECT_LT(MemoryListCommand(4), 0) << "a failed write is a failure";
    EXPECT_NE(MemoryListCommand(4), -1) << "but it was issued";
}

TEST_F(SysInfoTest, WithoutTheCapabilityNothingIsIssued) {
    Capable = false;
    // Without the capability every command is refused before any sync or write.
    for (int C : {2, 3, 4, 5}) EXPECT_EQ(MemoryListCommand(static_cast<uint8_t>(C)), -1) << C;
    EXPECT_EQ(Syncs, 0);
    EXPECT_EQ(ReadAll(Dir + "/drop_caches"), "");
}

TEST(SysInfoPrivilege, UnknownNamesFailAndTheStateMatchesTheKernel) {
    EXPECT_FALSE(SetPrivilege("SeNoSuchPrivilege", true));
    // The effective set of this thread as the kernel reports it.
    auto EffectiveHasSysAdmin = [] {
        // The status is read per thread because capabilities belong to threads. The lambda tests
        // one bit of the hex CapEff mask.
        std::ifstream In("/proc/thread-self/status");
        std::string Line;
        while (std::getline(In, Line))
            if (Line.rfind("CapEff:", 0) == 0) return ((std::stoull(Line.substr(7), nullptr, 16) >> 21) & 1) != 0;
        return false;
    };
    bool Had = EffectiveHasSysAdmin();
    bool Enabled = SetPrivilege("CAP_SYS_ADMIN", true);
    EXPECT_EQ(Enabled, EffectiveHasSysAdmin());
    if (Enabled) {
        // The test expects that switching the Se-style name off drops the same effective bit, and
        // that switching CAP_SYS_ADMIN on again then succeeds.
        EXPECT_TRUE(SetPrivilege("SeProfileSingleProcessPrivilege", false));
        EXPECT_FALSE(EffectiveHasSysAdmin());
        EXPECT_TRUE(SetPrivilege("CAP_SYS_ADMIN", true)) << "raised again from the permitted set";
        EXPECT_TRUE(EffectiveHasSysAdmin());
    }
    // Leaves the thread as it found it when the test itself raised the capability.
    if (!Had && Enabled) SetPrivilege("CAP_SYS_ADMIN", false);
}
