// The real program and the folder it keeps its data in, where another local user has been first.
// Started without HOME (cron, a service: env -i) it takes the home of its password entry and never
// /tmp; a per-user folder that another user made is refused with the notice for a private one; a
// data folder inside a team folder (its group holds another user) is refused, so that swapping it
// for a link during the run sends nothing into that user's folder; where no private folder can be
// made, the program ends rather than take one it refused; a parent's group counts as the user's
// alone only when no other user has it as their own group. The other user is uid 65534
// with its own group; the runs without HOME go in a private mount namespace whose /tmp and home
// are folders of the test. Root only.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Qk_Shell.h"
#include "core/TaskStore.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TRun;
using test_support::WaitUntil;
using test_support::WriteFile;

namespace {

constexpr unsigned OtherUser = 65534; // with its own primary group 65534

const std::vector<std::string> EngineEnv = {
    "QT_QPA_PLATFORM=offscreen", "QTWEBENGINE_DISABLE_SANDBOX=1",
    "QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox --disable-gpu --disable-background-networking "
    "--disable-component-update --disable-sync --no-first-run --disable-quic"};

// Whether a live program holds the lock of the data folder Dir.
bool LockHeld(const std::string& Dir) {
    const int Fd = ::open((Dir + "/tuvrel.lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0) return false;
    const bool Held = ::flock(Fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(Fd);
    return Held;
}

// The names in Dir, "" for none.
std::string Listing(const std::string& Dir) {
    std::string Out;
    std::error_code Ec;
    for (const auto& E : fs::directory_iterator(Dir, Ec)) Out += E.path().filename().string() + " ";
    return Out;
}

class DataFolderProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: folders of another user, a private mount namespace";
        Home = MakeTestTempDir("datafolder-program-");
        ::chmod(Home.c_str(), 0755);
        // The program where it is not itself the data folder (its folder is another user's, as a
        // system install's is root's for a user).
        const std::string Bin = Home + "/bin";
        fs::create_directories(Bin);
        Exe = Bin + "/tuvrel";
        std::error_code Ec;
        fs::create_hard_link(TUVREL_EXE, Exe, Ec);
        if (Ec) fs::copy_file(TUVREL_EXE, Exe);
        ASSERT_EQ(::chown(Bin.c_str(), OtherUser, OtherUser), 0);
    }
    // Makes Path as the other user, mode 0777 (the folders on the way too).
    static void MakeAsOther(const std::string& Path) {
        ASSERT_EQ(test_support::RunAsUser(OtherUser, OtherUser,
                            [&] {
                                std::error_code Ec;
                                fs::create_directories(Path, Ec);
                                if (Ec) return Ec.value();
                                for (fs::path P = Path; P.string().size() > 1; P = P.parent_path()) {
                                    struct stat St{};
                                    if (::stat(P.c_str(), &St) != 0 || St.st_uid != OtherUser) break;
                                    ::chmod(P.c_str(), 0777);
                                }
                                return 0;
                            }),
                  0)
            << Path;
    }
    // What the other user leaves in its folder: an ini that logs and names its own power-off
    // command, and a store that runs a task and asks for an automatic end with the power-off.
    void Plant(const std::string& Dir) const {
        WriteFile(Dir + "/tuvrel.ini", "[options]\nautologin=0\ndebugging=1\nshutdown=/bin/false\n");
        TMonitorParam P;
        P.AutoEnd = 26;
        P.EndFlags = 1;
        TTaskParam T;
        T.Name = "theirs";
        T.PageUrl = "http://127.0.0.1:9/";
        T.GrabFormula = "<li>{>item<}</li>";
        T.RefreshInterval = 60000;
        T.Checked = 1;
        P.Tasks = {T};
        SaveTaskStore(P, Dir + "/tuvrel.net", false);
        for (const char* Name : {"tuvrel.ini", "tuvrel.net"})
            ASSERT_EQ(::chown((Dir + "/" + Name).c_str(), OtherUser, OtherUser), 0);
    }

    std::string Home, Exe;
};

} // namespace

// "env -i tuvrel autorun" with another user's folder waiting where a home of /tmp would lead, and
// with HOME naming a shared folder in which another user made the per-user folder first: the
// program never runs on the other user's folder, whose files stay as they were.
TEST_F(DataFolderProgram, StartedWithoutHomeItNeverRunsOnAnotherUsersFolder) {
    const passwd* Entry = ::getpwuid(::getuid());
    ASSERT_TRUE(Entry && Entry->pw_dir);
    const std::string EntryHome = Entry->pw_dir;
    struct TCase {
        const char* What;
        std::string Theirs;       // the other user's folder (the test's view)
        std::string HomeVariable; // HOME given to the program, "" for none
        std::string Expected;     // where the program must run (the test's view)
        std::string Notice;       // said on stderr, "" for nothing
    } Cases[] = {
        {"no HOME", Home + "/tmp/.local/share/Quelvo", "", Home + "/home/.local/share/Quelvo", ""},
        {"HOME a shared folder", Home + "/shared/.local/share/Quelvo", Home + "/shared",
         Home + "/tmp/Quelvo-" + std::to_string(::getuid()),
         "数据文件夹 " + Home + "/shared/.local/share/Quelvo 未使用：文件夹属于其他用户；改用 /tmp/Quelvo-" +
             std::to_string(::getuid())},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        // Inside the namespace these are /tmp and the home of the password entry.
        for (const char* F : {"/tmp", "/home", "/shared"}) fs::remove_all(Home + F);
        fs::create_directories(Home + "/tmp");
        ::chmod((Home + "/tmp").c_str(), 01777);
        fs::create_directories(Home + "/home");
        ::chmod((Home + "/home").c_str(), 0700);
        fs::create_directories(Home + "/shared");
        ::chmod((Home + "/shared").c_str(), 01777);
        MakeAsOther(C.Theirs);
        Plant(C.Theirs);
        const std::string Before = Listing(C.Theirs), Store = ReadFile(C.Theirs + "/tuvrel.net");

        const std::string TmpBind = Home + "/tmp", HomeBind = Home + "/home";
        std::vector<std::string> Argv = {"/usr/bin/env", "-i"};
        Argv.insert(Argv.end(), EngineEnv.begin(), EngineEnv.end());
        if (!C.HomeVariable.empty()) Argv.push_back("HOME=" + C.HomeVariable);
        Argv.push_back(Exe);
        Argv.push_back("autorun");
        const char* TmpSource = TmpBind.c_str();
        const char* HomeSource = HomeBind.c_str();
        const char* HomeTarget = EntryHome.c_str();
        TRun Run(Argv, {}, Home + "/stderr.txt", [=] {
            return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount(HomeSource, HomeTarget, nullptr, MS_BIND, nullptr) == 0 &&
                   ::mount(TmpSource, "/tmp", nullptr, MS_BIND, nullptr) == 0;
        });
        // The run's start saves the store: the program has settled on its folder and read its
        // settings by then.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return (LockHeld(C.Expected) && fs::exists(C.Expected + "/tuvrel.net")) || LockHeld(C.Theirs) ||
                       !Run.Running();
            },
            60000))
            << Run.Stderr();
        if (!Run.Running() && Run.ExitCode() == 126) GTEST_SKIP() << "no private mount namespace here";
        EXPECT_TRUE(LockHeld(C.Expected)) << Run.Stderr();
        EXPECT_FALSE(LockHeld(C.Theirs)) << "the program runs on the other user's folder";
        if (!C.Notice.empty()) EXPECT_NE(Run.Stderr().find(C.Notice), std::string::npos) << Run.Stderr();
        Run.Signal(SIGTERM);
        ASSERT_TRUE(Run.WaitEnd(20000));
        EXPECT_EQ(Run.ExitCode(), 0);
        // The other user's folder is as that user left it.
        EXPECT_EQ(Listing(C.Theirs), Before);
        EXPECT_EQ(ReadFile(C.Theirs + "/tuvrel.net"), Store);
    }
}

// A data folder of the user's own inside a team folder (mode 0775, its group holds another user):
// that user swaps it for a link to a folder of their own while the program runs. The program
// refused it at the start, said so, and neither its log nor its exit save goes into the link.
TEST_F(DataFolderProgram, ADataFolderInATeamFolderSwappedForALinkSendsNothingThrough) {
    const std::string Team = Home + "/team";
    fs::create_directories(Team);
    ASSERT_EQ(::chown(Team.c_str(), 0, OtherUser), 0);
    ASSERT_EQ(::chmod(Team.c_str(), 0775), 0);
    const std::string Data = Team + "/me";
    fs::create_directories(Data);
    ::chmod(Data.c_str(), 0700);
    WriteFile(Data + "/tuvrel.ini", "[options]\nautologin=0\ndebugging=1\n");
    const std::string Theirs = Home + "/theirs";
    fs::create_directories(Theirs);
    ASSERT_EQ(::chown(Theirs.c_str(), OtherUser, OtherUser), 0);
    ASSERT_EQ(::chmod(Theirs.c_str(), 0777), 0);
    // Both folders log (the program runs on one of them).
    const std::string PerUser = Home + "/xdg/Quelvo";
    fs::create_directories(PerUser);
    ::chmod(PerUser.c_str(), 0700);
    WriteFile(PerUser + "/tuvrel.ini", "[options]\nautologin=0\ndebugging=1\n");
    std::vector<std::string> Env = EngineEnv;
    for (const std::string& E : std::vector<std::string>{"TUVREL_HOME=" + Data, "XDG_DATA_HOME=" + Home + "/xdg", "HOME=" + Home,
                                 "XDG_CONFIG_HOME=" + Home + "/config", "TUVREL_SHUTDOWN_COMMAND=/bin/true"})
        Env.push_back(E);
    TRun Run({TUVREL_EXE, "autorun"}, Env, Home + "/stderr.txt");
    // Running: it has settled on its folder and saved the store at the run's start.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return (LockHeld(Data) && fs::exists(Data + "/tuvrel.net")) ||
                   (LockHeld(PerUser) && fs::exists(PerUser + "/tuvrel.net")) || !Run.Running();
        },
        60000))
        << Run.Stderr();
    ASSERT_TRUE(Run.Running()) << Run.Stderr();
    EXPECT_NE(Run.Stderr().find("数据文件夹 " + Data + " 未使用：上级文件夹 " + Team + " 其他用户可写；改用 " + PerUser),
              std::string::npos)
        << Run.Stderr();

    // The other user moves the folder away and puts a link to their own in its place.
    ASSERT_EQ(test_support::RunAsUser(OtherUser, OtherUser,
                        [&] {
                            if (::rename(Data.c_str(), (Team + "/moved").c_str()) != 0) return errno;
                            if (::symlink(Theirs.c_str(), Data.c_str()) != 0) return errno;
                            return 0;
                        }),
              0);
    // The end writes the log and saves the store.
    Run.Signal(SIGTERM);
    ASSERT_TRUE(Run.WaitEnd(20000));
    EXPECT_EQ(Listing(Theirs), "") << "written into the other user's folder";
    EXPECT_NE(ReadFile(PerUser + "/tuvrel.log").find("程序结束"), std::string::npos) << Listing(PerUser);
}

// The per-user folder refused, and the private folder's name taken by another user (a folder open
// to all, with their settings and store) where no fresh folder can be made beside it (the folder
// is full; here it is read-only, but for the other user's folder): the program does not fall back
// on the folder it has just refused. It says why and ends, and the other user's folder is as that
// user left it.
TEST_F(DataFolderProgram, WhenNoPrivateFolderCanBeMadeItDoesNotTakeTheOneItRefused) {
    fs::create_directories(Home + "/tmp");
    ::chmod((Home + "/tmp").c_str(), 01777);
    fs::create_directories(Home + "/shared");
    ::chmod((Home + "/shared").c_str(), 01777);
    const std::string PerUser = Home + "/shared/.local/share/Quelvo";
    MakeAsOther(PerUser);
    const std::string Private = "/tmp/Quelvo-" + std::to_string(::getuid()); // in the namespace
    const std::string Theirs = Home + Private;                                // the same, here
    MakeAsOther(Theirs);
    Plant(Theirs);
    const std::string Before = Listing(Theirs), Store = ReadFile(Theirs + "/tuvrel.net");

    std::vector<std::string> Argv = {"/usr/bin/env", "-i"};
    Argv.insert(Argv.end(), EngineEnv.begin(), EngineEnv.end());
    Argv.push_back("HOME=" + Home + "/shared");
    Argv.push_back(Exe);
    Argv.push_back("autorun");
    const std::string TmpBind = Home + "/tmp";
    const char* TmpSource = TmpBind.c_str();
    const char* TheirsAt = Private.c_str();
    TRun Run(Argv, {}, Home + "/stderr.txt", [=] {
        // /tmp is the test's folder, read-only but for the other user's folder in it.
        return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(TmpSource, "/tmp", nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(TheirsAt, TheirsAt, nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    });
    ASSERT_TRUE(WaitUntil([&] { return LockHeld(Theirs) || !Run.Running(); }, 60000)) << Run.Stderr();
    if (!Run.Running() && Run.ExitCode() == 126) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_FALSE(LockHeld(Theirs)) << "the program runs on the other user's folder";
    Run.Signal(SIGTERM);
    ASSERT_TRUE(Run.WaitEnd(20000));
    EXPECT_EQ(Run.ExitCode(), 1) << Run.Stderr();
    EXPECT_NE(Run.Stderr().find("数据文件夹 " + PerUser + " 未使用：文件夹属于其他用户；无法新建私有文件夹"),
              std::string::npos)
        << Run.Stderr();
    EXPECT_EQ(Listing(Theirs), Before);
    EXPECT_EQ(ReadFile(Theirs + "/tuvrel.net"), Store);
}

// A parent that its group may write (mode 0775, root's), the group named after the user and
// listing no other member: it is the user's alone only when no other user has it as their own
// group either. The password and group files of the run are the test's (a private mount
// namespace), with the other user in a group of their own, or in the user's.
TEST_F(DataFolderProgram, AGroupThatIsAnotherUsersOwnIsNotTheUsersAlone) {
    if (::getuid() != 0) GTEST_SKIP() << "the user's group is root's here";
    struct TCase {
        const char* What;
        unsigned OtherGroup; // the other user's own group
        bool Refused;
    } Cases[] = {
        {"the other user in a group of their own", OtherUser, false},
        {"the other user's own group is the user's", 0, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        for (const char* F : {"/team", "/xdg", "/etc"}) fs::remove_all(Home + F);
        const std::string Team = Home + "/team", Data = Team + "/me", PerUser = Home + "/xdg/Quelvo";
        fs::create_directories(Data);
        ASSERT_EQ(::chown(Team.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(Team.c_str(), 0775), 0);
        ::chmod(Data.c_str(), 0700);
        fs::create_directories(Home + "/etc");
        const std::string Passwd = Home + "/etc/passwd", Group = Home + "/etc/group";
        WriteFile(Passwd, "root:x:0:0:root:" + Home + ":/bin/sh\nother:x:" + std::to_string(OtherUser) + ":" +
                              std::to_string(C.OtherGroup) + ":other:/nonexistent:/usr/sbin/nologin\n");
        WriteFile(Group, "root:x:0:\nother:x:" + std::to_string(OtherUser) + ":\n");
        std::vector<std::string> Env = EngineEnv;
        for (const std::string& E :
             std::vector<std::string>{"TUVREL_HOME=" + Data, "XDG_DATA_HOME=" + Home + "/xdg", "HOME=" + Home,
                                      "XDG_CONFIG_HOME=" + Home + "/config", "TUVREL_SHUTDOWN_COMMAND=/bin/true"})
            Env.push_back(E);
        const char* PasswdSource = Passwd.c_str();
        const char* GroupSource = Group.c_str();
        TRun Run({TUVREL_EXE, "autorun"}, Env, Home + "/stderr.txt", [=] {
            return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount(PasswdSource, "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
                   ::mount(GroupSource, "/etc/group", nullptr, MS_BIND, nullptr) == 0;
        });
        ASSERT_TRUE(WaitUntil([&] { return LockHeld(Data) || LockHeld(PerUser) || !Run.Running(); }, 60000))
            << Run.Stderr();
        if (!Run.Running() && Run.ExitCode() == 126) GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(LockHeld(PerUser), C.Refused) << Run.Stderr();
        EXPECT_EQ(LockHeld(Data), !C.Refused) << Run.Stderr();
        if (C.Refused)
            EXPECT_NE(Run.Stderr().find("数据文件夹 " + Data + " 未使用：上级文件夹 " + Team + " 其他用户可写"),
                      std::string::npos)
                << Run.Stderr();
        Run.Signal(SIGTERM);
        ASSERT_TRUE(Run.WaitEnd(20000));
    }
}
