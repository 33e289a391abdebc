// Which folder the program settles on for its data when other local users have been near it: a
// folder that another user may move (a folder above it that others may write, unless sticky like
// /tmp, or that another user owns) is refused with a notice, a per-user folder that another user
// made first is refused for a private one, and a private one taken by another user for a fresh
// one. Rows that need another user's folders run as root only.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/Unit1.h"
#include "core/Qk_Shell.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned OtherUser = 65534; // with its own primary group 65534

class DataFolderChecks : public ::testing::Test {
  protected:
    void SetUp() override {
        Home = MakeTestTempDir("datafolder-");
        ::chmod(Home.c_str(), 0755);
        Saved = {Get("TUVREL_HOME"), Get("XDG_DATA_HOME"), Get("TMPDIR")};
        setenv("XDG_DATA_HOME", (Home + "/xdg").c_str(), 1);
        setenv("TMPDIR", (Home + "/tmp").c_str(), 1);
        fs::create_directories(Home + "/tmp");
        ::chmod((Home + "/tmp").c_str(), 01777);
    }
    void TearDown() override {
        Restore("TUVREL_HOME", Saved[0]);
        Restore("XDG_DATA_HOME", Saved[1]);
        Restore("TMPDIR", Saved[2]);
    }
    static std::string Get(const char* Name) {
        const char* V = std::getenv(Name);
        return V ? V : "\x01";
    }
    static void Restore(const char* Name, const std::string& Value) {
        if (Value == "\x01")
            unsetenv(Name);
        else
            setenv(Name, Value.c_str(), 1);
    }
    // A folder with this mode (and owner and group, as root).
    static void MakeFolder(const std::string& Path, unsigned Mode, int Uid = -1, int Gid = -1) {
        fs::create_directories(Path);
        ASSERT_EQ(::chmod(Path.c_str(), Mode), 0) << Path;
        if (Uid >= 0 || Gid >= 0) {
            ASSERT_EQ(::chown(Path.c_str(), Uid, Gid), 0) << Path;
        }
    }
    // DataDir() for TUVREL_HOME=Named and what was said on stderr meanwhile.
    static std::string Settle(const std::string& Named, std::string& Said) {
        if (Named.empty())
            unsetenv("TUVREL_HOME");
        else
            setenv("TUVREL_HOME", Named.c_str(), 1);
        testing::internal::CaptureStderr();
        const std::string Dir = DataDir();
        Said = testing::internal::GetCapturedStderr();
        return Dir;
    }

    std::string Home;
    std::vector<std::string> Saved;
};

} // namespace

// A data folder of the user's own, closed to others, inside folders of several kinds.
TEST_F(DataFolderChecks, AFolderAnotherUserMayMoveIsRefused) {
    const bool Root = ::geteuid() == 0;
    const std::string PerUser = Home + "/xdg/Quelvo";
    struct TCase {
        const char* What;
        bool NeedsRoot;
        std::function<void(const std::string& Parent)> Make; // makes Parent (the data folder's)
        std::string Why;                                     // "" when the data folder serves
        bool WhyNamesGrandparent = false;
    } Cases[] = {
        {"a parent only its owner may write", false, [](const std::string& P) { MakeFolder(P, 0755); }, ""},
        {"a sticky parent open to all, like /tmp", false, [](const std::string& P) { MakeFolder(P, 01777); }, ""},
        {"a parent open to all", false, [](const std::string& P) { MakeFolder(P, 0777); }, "其他用户可写"},
        {"a team folder: its group holds another user", true,
         [](const std::string& P) { MakeFolder(P, 0775, 0, OtherUser); }, "其他用户可写"},
        {"a parent the group of the user alone may write", true,
         [](const std::string& P) { MakeFolder(P, 0775, 0, 0); }, ""},
        {"a parent of another user's", true, [](const std::string& P) { MakeFolder(P, 0755, OtherUser, OtherUser); },
         "属于其他用户"},
        {"a grandparent open to all", false,
         [](const std::string& P) {
             MakeFolder(fs::path(P).parent_path().string(), 0777);
             MakeFolder(P, 0755);
         },
         "其他用户可写", true},
    };
    int N = 0;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        if (C.NeedsRoot && !Root) continue;
        const std::string Parent = Home + "/case" + std::to_string(++N) + "/parent";
        C.Make(Parent);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string Dir = Parent + "/data";
        MakeFolder(Dir, 0700);
        std::string Said;
        const std::string Got = Settle(Dir, Said);
        if (C.Why.empty()) {
            EXPECT_EQ(Got, Dir);
            EXPECT_EQ(Said, "");
            continue;
        }
        EXPECT_EQ(Got, PerUser);
        const std::string Named = C.WhyNamesGrandparent ? fs::path(Parent).parent_path().string() : Parent;
        EXPECT_NE(Said.find("数据文件夹 " + Dir + " 未使用：上级文件夹 " + Named + " " + C.Why + "；改用 " + PerUser),
                  std::string::npos)
            << Said;
    }
}

// TUVREL_HOME through a link: the folder it points to is the data folder, named as it is, so no
// link on the way is followed again at a later write.
TEST_F(DataFolderChecks, TheFolderIsNamedWithItsLinksResolved) {
    MakeFolder(Home + "/real", 0700);
    fs::create_directory_symlink(Home + "/real", Home + "/link");
    std::string Said;
    EXPECT_EQ(Settle(Home + "/link", Said), Home + "/real");
    EXPECT_EQ(Said, "");
}

// The per-user folder is held to the same test as the others: one that another user made first
// (here in a shared sticky folder named as XDG_DATA_HOME) is refused with the notice, and a
// private folder serves; a private folder that another user took gives way to a fresh one.
TEST_F(DataFolderChecks, APerUserFolderAnotherUserMadeFirstIsRefusedForAPrivateOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make folders as another user";
    const std::string Shared = Home + "/shared";
    MakeFolder(Shared, 01777);
    const std::string Theirs = Shared + "/Quelvo";
    ASSERT_EQ(test_support::RunAsUser(OtherUser, OtherUser,
                        [&] {
                            if (::mkdir(Theirs.c_str(), 0777) != 0 || ::chmod(Theirs.c_str(), 0777) != 0) return errno;
                            return 0;
                        }),
              0);
    test_support::WriteFile(Theirs + "/tuvrel.ini", "[options]\nshutdown=/bin/false\n");
    setenv("XDG_DATA_HOME", Shared.c_str(), 1);
    // The per-user folder is where a data folder refused gives way to (here one open to all).
    const std::string Refused = Home + "/open";
    MakeFolder(Refused, 0777);
    const std::string Private = Home + "/tmp/Quelvo-" + std::to_string(::getuid());
    std::string Said;
    EXPECT_EQ(Settle(Refused, Said), Private) << Said;
    EXPECT_NE(Said.find("数据文件夹 " + Theirs + " 未使用：文件夹属于其他用户；改用 " + Private), std::string::npos)
        << Said;
    struct stat St{};
    ASSERT_EQ(::lstat(Private.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0700u);
    EXPECT_EQ(St.st_uid, ::getuid());

    // Another user took the private folder's name too: a fresh folder beside it.
    const std::string Tmp2 = Home + "/tmp2";
    MakeFolder(Tmp2, 01777);
    const std::string Taken = Tmp2 + "/Quelvo-" + std::to_string(::getuid());
    MakeFolder(Taken, 0700, OtherUser, OtherUser);
    setenv("TMPDIR", Tmp2.c_str(), 1);
    setenv("XDG_DATA_HOME", (Shared + "/").c_str(), 1); // settled again
    const std::string Fresh = Settle(Refused, Said);
    EXPECT_EQ(Fresh.rfind(Taken + "-", 0), 0u) << Fresh;
    ASSERT_EQ(::lstat(Fresh.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0700u);
    EXPECT_EQ(St.st_uid, ::getuid());
}
