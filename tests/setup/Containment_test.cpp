// The setup programs never write, move or delete outside the install folder and the entries its
// list records, as the user or through sudo: one row a case, each in a fresh sandbox (a temporary
// home; for the superuser rows made-up uids for the caller of sudo and the other users, and for
// another file system a private mount namespace in a child process). Races are driven by a helper
// process that swaps in a loop while the setup program works.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QComboBox>
#include <QCheckBox>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Transport.h"
#include "setup/install/Unit1.h"
#include "setup/uninstall/Uninstall.h"
#include "tests/setup/SetupFixture.h"

using namespace setup_test;

// --- What the rows watch the setup programs do --------------------------------------------------
// The calls below are this test program's own, in front of the C library's: they pass every call
// on and note what a row asks them to.

namespace watch {

// fsync and renameat of this process (not of a child): which files were flushed, and which
// regular files were renamed before they were.
std::mutex Lock;
pid_t Pid = 0; // recording while set
std::set<std::string> Flushed;
std::vector<std::string> Renamed, RenamedUnflushed;

std::string PathOf(int DirFd, const char* Name) {
    char Link[64], Buf[4096];
    std::snprintf(Link, sizeof Link, "/proc/self/fd/%d", DirFd);
    const ssize_t N = ::readlink(Link, Buf, sizeof Buf - 1);
    if (N <= 0) return Name;
    return std::string(Buf, static_cast<size_t>(N)) + "/" + Name;
}

// Allocations by operator new in a child process of this one while set: the work the superuser
// does as another user runs in a child of a multi-threaded program and may make system calls only.
pid_t ChildAllocWatch = 0;
std::atomic<int>* ChildAllocs = [] {
    void* P = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return new (P) std::atomic<int>(0);
}();

void* Allocate(std::size_t N) {
    if (ChildAllocWatch != 0 && ::getpid() != ChildAllocWatch) ChildAllocs->fetch_add(1);
    return std::malloc(N ? N : 1);
}

} // namespace watch

extern "C" int fsync(int Fd) {
    static auto Real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    if (watch::Pid != 0 && ::getpid() == watch::Pid) {
        std::lock_guard<std::mutex> G(watch::Lock);
        char Link[64], Buf[4096];
        std::snprintf(Link, sizeof Link, "/proc/self/fd/%d", Fd);
        const ssize_t N = ::readlink(Link, Buf, sizeof Buf - 1);
        if (N > 0) watch::Flushed.insert(std::string(Buf, static_cast<size_t>(N)));
    }
    return Real(Fd);
}

extern "C" int renameat(int OldDir, const char* Old, int NewDir, const char* New) {
    static auto Real = reinterpret_cast<int (*)(int, const char*, int, const char*)>(::dlsym(RTLD_NEXT, "renameat"));
    if (watch::Pid != 0 && ::getpid() == watch::Pid) {
        struct stat S {};
        if (::fstatat(OldDir, Old, &S, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(S.st_mode)) {
            std::lock_guard<std::mutex> G(watch::Lock);
            const std::string From = watch::PathOf(OldDir, Old);
            watch::Renamed.push_back(watch::PathOf(NewDir, New));
            if (!watch::Flushed.count(From)) watch::RenamedUnflushed.push_back(watch::PathOf(NewDir, New));
        }
    }
    return Real(OldDir, Old, NewDir, New);
}

void* operator new(std::size_t N) {
    if (void* P = watch::Allocate(N)) return P;
    throw std::bad_alloc();
}
void* operator new[](std::size_t N) {
    if (void* P = watch::Allocate(N)) return P;
    throw std::bad_alloc();
}
void* operator new(std::size_t N, const std::nothrow_t&) noexcept { return watch::Allocate(N); }
void* operator new[](std::size_t N, const std::nothrow_t&) noexcept { return watch::Allocate(N); }
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { std::free(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { std::free(P); }

namespace {

class Containment;

struct Row {
    const char* Name;
    bool NeedsSuperuser;
    std::function<void(Containment&)> Run;
};

void PrintTo(const Row& R, std::ostream* Out) {
    *Out << R.Name;
}

class Containment : public SetupTest, public ::testing::WithParamInterface<Row> {
  public:
    using SetupTest::BecomeSudoCaller;
    using SetupTest::CallerUid;
    using SetupTest::Dir;
    using SetupTest::GiveTo;
    using SetupTest::Home;
    using SetupTest::Manifest;
    using SetupTest::OtherUid;
    using SetupTest::Release;
    using SetupTest::Root;
    // Installs Target as the user or (Root) as the superuser; the messages go to Dialogs.
    bool Install(const std::string& Target, const std::function<void(TForm1&)>& During = {}) {
        TForm1 Form(nullptr, &Dialogs, &Launcher);
        Form.SourceFolder = Release;
        Form.CheckBox1->setChecked(false);
        Form.ComboBox1->setCurrentText(QString::fromStdString(Target));
        // During runs whenever the install processes events (after every chunk).
        QTimer Tick;
        if (During) {
            QObject::connect(&Tick, &QTimer::timeout, &Form, [&] { During(Form); });
            Tick.start(0);
        }
        return Form.Install();
    }
    // The private copy the uninstaller's first pass makes, in a folder Uid owns.
    std::string MakeCopy(unsigned Uid = 0) {
        const std::string Copy = MakePrivateCopy(Release + "/uninstall", Dir + "/tmp");
        GiveTo(Dir + "/tmp", Uid);
        Settings.Dialogs = &Dialogs;
        Settings.Launcher = &Launcher;
        Settings.PauseMs = 0;
        Settings.TempRoot = Dir + "/tmp";
        return Copy;
    }
    int Remove(const std::string& Folder) { return RemovalPass(MakeCopy(), Folder, Settings); }
    std::string AllErrors() const {
        std::string All;
        for (const std::string& E : Dialogs.Errors) All += E + "\n";
        return All;
    }
    // Runs Work in a child process as Uid (its only group Gid, by default the same number); Work's
    // text comes back.
    static std::string AsUser(unsigned Uid, const std::function<std::string()>& Work) { return AsUser(Uid, Uid, Work); }
    static std::string AsUser(unsigned Uid, unsigned Gid, const std::function<std::string()>& Work) {
        int Pipe[2];
        if (::pipe(Pipe) != 0) return "no pipe";
        pid_t Pid = ::fork();
        if (Pid == 0) {
            ::close(Pipe[0]);
            const gid_t G = Gid;
            std::string Out = "could not become the user";
            if (::setgroups(1, &G) == 0 && ::setresgid(G, G, G) == 0 && ::setresuid(Uid, Uid, Uid) == 0) Out = Work();
            if (::write(Pipe[1], Out.data(), Out.size()) < 0) {
            }
            ::_exit(0);
        }
        ::close(Pipe[1]);
        std::string Text;
        char Buf[4096];
        for (ssize_t N; (N = ::read(Pipe[0], Buf, sizeof Buf)) > 0;) Text.append(Buf, static_cast<size_t>(N));
        ::close(Pipe[0]);
        int Status = 0;
        ::waitpid(Pid, &Status, 0);
        return Text;
    }
    // The trash's info files: the name in files/ and the Path each names, decoded.
    std::map<std::string, std::string> TrashInfo(const std::string& Trash) {
        std::map<std::string, std::string> Out;
        std::error_code Ec;
        for (auto& E : fs::directory_iterator(Trash + "/info", Ec)) {
            std::string Text = ReadFile(E.path().string());
            size_t P = Text.find("\nPath=");
            if (P == std::string::npos) continue;
            std::string Enc = Text.substr(P + 6, Text.find('\n', P + 6) - P - 6);
            Out[E.path().stem().string()] = QUrl::fromPercentEncoding(QByteArray::fromStdString(Enc)).toStdString();
            EXPECT_NE(Text.find("\nDeletionDate="), std::string::npos) << E.path();
        }
        return Out;
    }
    // A helper process that runs Round over and over as Uid (Gid) until it is stopped; started once
    // it has run the first round.
    struct THelper {
        pid_t Pid = -1;
        void Stop() {
            if (Pid > 0) {
                ::kill(Pid, SIGKILL);
                ::waitpid(Pid, nullptr, 0);
            }
            Pid = -1;
        }
        ~THelper() { Stop(); }
    };
    static void StartHelper(THelper& H, unsigned Uid, unsigned Gid, const std::function<void()>& Round) {
        int Pipe[2];
        ASSERT_EQ(::pipe(Pipe), 0);
        H.Pid = ::fork();
        ASSERT_GE(H.Pid, 0);
        if (H.Pid == 0) {
            ::close(Pipe[0]);
            const gid_t G = Gid;
            if (Uid != 0 && (::setgroups(1, &G) != 0 || ::setresgid(G, G, G) != 0 || ::setresuid(Uid, Uid, Uid) != 0))
                ::_exit(1);
            Round();
            const char Ready = 'r';
            if (::write(Pipe[1], &Ready, 1) != 1) ::_exit(1);
            ::close(Pipe[1]);
            for (;;) Round();
        }
        ::close(Pipe[1]);
        char Ready = 0;
        const ssize_t N = ::read(Pipe[0], &Ready, 1);
        ::close(Pipe[0]);
        ASSERT_EQ(N, 1) << "the helper did not start";
    }
    // The install list of Folder with Line added at its end, written as the running user (through
    // a rename when the folder lets the user replace it).
    static void AddToList(const std::string& Folder, const std::string& Line) {
        const std::string List = Folder + "/" + InstallListName;
        const std::string Text = ReadFile(List) + Line + "\n";
        const std::string Temp = Folder + "/.planted";
        test_support::WriteFile(Temp, Text);
        ::chmod(Temp.c_str(), 0644);
        ::rename(Temp.c_str(), List.c_str());
    }
    // Gives Uid the right to write Path by an entry of its access ACL, as "setfacl -m u:<uid>:rwx"
    // does: the mode bits then show the ACL's mask as the group's. False when the file system
    // keeps no ACLs.
    static bool GrantByAcl(const std::string& Path, unsigned Uid) {
        struct stat S {};
        if (::lstat(Path.c_str(), &S) != 0) return false;
        std::string V;
        auto Put = [&V](uint32_t N, int Bytes) {
            for (int I = 0; I < Bytes; ++I) V += static_cast<char>((N >> (8 * I)) & 0xff);
        };
        auto Entry = [&Put](uint16_t Tag, uint16_t Perm, uint32_t Id) {
            Put(Tag, 2);
            Put(Perm, 2);
            Put(Id, 4);
        };
        const uint32_t None = 0xffffffffu;
        Put(2, 4); // the format's version
        Entry(0x01, (S.st_mode >> 6) & 7, None); // the owner
        Entry(0x02, 7, Uid);                      // the other user
        Entry(0x04, (S.st_mode >> 3) & 7, None); // the owning group
        Entry(0x10, 7, None);                     // the mask
        Entry(0x20, S.st_mode & 7, None);         // the others
        return ::setxattr(Path.c_str(), "system.posix_acl_access", V.data(), V.size(), 0) == 0;
    }
    // The list line for a file entry at Path with File's content and the owner 0:0.
    static std::string FileLine(const std::string& Path, const std::string& File, unsigned Uid = 0) {
        return EncodeTrashPath(Path) + "\t" + Sha1Hex(ReadFile(File)) + "\t" + std::to_string(Uid) + ":" +
               std::to_string(Uid);
    }
    FakeDialogs Dialogs;
    FakeLauncher Launcher;
    TUninstallSettings Settings;
};

// "取消" once the copy has written its first file.
void CancelAfterTheFirstFile(TForm1& F) {
    if (F.CopiedSize > 0 && !F.CancelRequested) F.Button2Click();
}

std::string UserInstall(Containment& T) {
    return T.Home + "/.local/share/Quelvo";
}

const Row Rows[] = {
    // 1. The installer writes through no link planted in an install folder.
    {"UserReinstallWritesNotThroughALinkedFolder", false,
     [](Containment& T) {
         const std::string Q = T.Home + "/apps/Q";
         ASSERT_TRUE(T.Install(Q));
         fs::remove_all(Q + "/sounds");
         WriteFile(T.Home + "/Music/ERROR.wav", "my own sound");
         fs::create_symlink(T.Home + "/Music", Q + "/sounds");
         EXPECT_FALSE(T.Install(Q));
         EXPECT_EQ(ReadFile(T.Home + "/Music/ERROR.wav"), "my own sound");
         EXPECT_NE(T.AllErrors().find("sounds"), std::string::npos) << T.AllErrors();
     }},
    {"SudoInstallRefusesACallersFolderWithAPlantedTemporary", true,
     [](Containment& T) {
         ASSERT_TRUE(T.BecomeSudoCaller());
         const std::string F = T.Dir + "/alice/q";
         WriteFile(F + "/" + InstallListName, "");
         WriteFile(T.Dir + "/rootfile", "secret", 0600);
         fs::create_symlink(T.Dir + "/rootfile", F + "/.README.md.part");
         T.GiveTo(F, T.CallerUid);
         EXPECT_FALSE(T.Install(F));
         EXPECT_EQ(ReadFile(T.Dir + "/rootfile"), "secret");
         EXPECT_EQ(ModeOf(T.Dir + "/rootfile"), 0600u);
         EXPECT_NE(T.AllErrors().find(F), std::string::npos) << "the box names the folder: " << T.AllErrors();
     }},
    {"SudoReinstallWritesNotThroughALinkedFolder", true,
     [](Containment& T) {
         T.Root = true;
         const std::string Q = T.Dir + "/opt/Quelvo";
         ASSERT_TRUE(T.Install(Q)) << T.AllErrors();
         fs::create_directories(T.Dir + "/rootonly");
         fs::remove_all(Q + "/sounds");
         fs::create_symlink(T.Dir + "/rootonly", Q + "/sounds");
         T.Install(Q);
         EXPECT_FALSE(fs::exists(T.Dir + "/rootonly/ERROR.wav"));
     }},
    // 2. Through sudo the desktop entry is written as the caller, so her links take it nowhere else.
    {"SudoDesktopEntryGoesNotWhereTheCallersLinkPoints", true,
     [](Containment& T) {
         ASSERT_TRUE(T.BecomeSudoCaller());
         const std::string System = T.Dir + "/etc/xdg/autostart";
         fs::create_directories(System);
         fs::remove(T.Dir + "/alice/Desktop");
         fs::create_symlink(System, T.Dir + "/alice/Desktop");
         ::lchown((T.Dir + "/alice/Desktop").c_str(), T.CallerUid, T.CallerUid);
         T.Install(T.Dir + "/opt/Quelvo");
         EXPECT_FALSE(fs::exists(System + "/Quelvo.desktop"));
         EXPECT_NE(T.AllErrors().find("Quelvo.desktop"), std::string::npos) << T.AllErrors();
     }},
    // 3. Through sudo, a per-user install's removal takes nothing of the system install's.
    {"SudoUninstallOfAUserInstallLeavesTheSystemMenu", true,
     [](Containment& T) {
         ASSERT_TRUE(T.Install(UserInstall(T)));
         ASSERT_TRUE(T.BecomeSudoCaller());
         T.GiveTo(T.Home, T.CallerUid);
         ASSERT_TRUE(T.Install(T.Dir + "/opt/Quelvo")) << T.AllErrors();
         const std::string Before = Listing(T.Dir, {T.Dir + "/tmp"});
         EXPECT_NE(T.Remove(UserInstall(T)), 0);
         EXPECT_EQ(Listing(T.Dir, {T.Dir + "/tmp"}), Before);
         EXPECT_TRUE(fs::exists(T.Dir + "/usr/local/share/applications/Quelvo/tuvrel.desktop"));
         EXPECT_NE(T.AllErrors().find("另一个用户"), std::string::npos) << T.AllErrors();
     }},
    // 4. Without the rights to remove the install folder nothing at all is removed.
    {"UninstallWithoutRightsRemovesNothing", true,
     [](Containment& T) {
         ASSERT_TRUE(T.Install(UserInstall(T))); // the user's own install and entries
         ASSERT_TRUE(T.BecomeSudoCaller());
         ASSERT_TRUE(T.Install(T.Dir + "/opt/Quelvo")) << T.AllErrors();
         T.Root = false; // the system's uninstaller, run by another user
         T.GiveTo(T.Home, T.OtherUid);
         const std::string Copy = T.MakeCopy(T.OtherUid);
         const std::string Before = Listing(T.Dir, {T.Dir + "/tmp"});
         const std::string Said = T.AsUser(T.OtherUid, [&] {
             RemovalPass(Copy, T.Dir + "/opt/Quelvo", T.Settings);
             return T.AllErrors();
         });
         EXPECT_EQ(Listing(T.Dir, {T.Dir + "/tmp"}), Before);
         EXPECT_NE(Said.find("请用 sudo 运行"), std::string::npos) << Said;
         EXPECT_NE(Said.find(T.Dir + "/opt/Quelvo"), std::string::npos) << Said;
     }},
    // 5. What the program writes into its data folder goes with it; a running program keeps it.
    {"TheProgramsOwnFilesGoWithTheInstall", false,
     [](Containment& T) {
         const std::string Q = UserInstall(T);
         ASSERT_TRUE(T.Install(Q));
         WriteFile(Q + "/QtWebEngine/tuvrel/user_prefs.json", "{}");
         WriteFile(Q + "/webengine/storage/History", "h");
         char Host[256] = {};
         ::gethostname(Host, sizeof Host - 1);
         WriteFile(Q + "/tuvrel.lock", "999999\ntuvrel\n" + std::string(Host) + "\n"); // left by a crash
         WriteFile(Q + "/tuvrel.net.tmp-Ab12Cd", "half a store");
         EXPECT_EQ(T.Remove(Q), 0) << T.AllErrors();
         EXPECT_FALSE(fs::exists(Q));
     }},
    {"UninstallWhileTheProgramRunsIsRefused", false,
     [](Containment& T) {
         const std::string Q = UserInstall(T);
         ASSERT_TRUE(T.Install(Q));
         // The lock as the main program takes it: an flock on its lock file.
         const int Lock = ::open((Q + "/tuvrel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
         ASSERT_GE(Lock, 0);
         ASSERT_EQ(::flock(Lock, LOCK_EX | LOCK_NB), 0);
         struct CloseLock {
             int Fd;
             ~CloseLock() { ::close(Fd); }
         } Closer{Lock};
         const std::string Before = Listing(T.Dir, {T.Dir + "/tmp"});
         EXPECT_NE(T.Remove(Q), 0);
         EXPECT_EQ(Listing(T.Dir, {T.Dir + "/tmp"}), Before);
         EXPECT_NE(T.AllErrors().find("程序正在运行，请先退出"), std::string::npos) << T.AllErrors();
     }},
    // 6. An install stopped during the copy is an install: it can be completed or removed.
    {"ACancelledInstallCanBeRemoved", false,
     [](Containment& T) {
         const std::string Before = Listing(T.Dir);
         const std::string Q = T.Home + "/apps/Q";
         EXPECT_FALSE(T.Install(Q, CancelAfterTheFirstFile));
         size_t Copied = 0;
         for (auto& E : fs::recursive_directory_iterator(Q))
             Copied += E.is_regular_file() && E.path().filename() != InstallListName;
         ASSERT_GT(Copied, 0u) << "the copy stopped after its first file";
         EXPECT_EQ(T.Remove(Q), 0) << T.AllErrors();
         EXPECT_EQ(Listing(T.Dir, {T.Dir + "/tmp", T.Home + "/.local/share/Trash"}), Before);
     }},
    {"ACancelledInstallCanBeCompleted", false,
     [](Containment& T) {
         const std::string Q = T.Home + "/apps/Q";
         EXPECT_FALSE(T.Install(Q, CancelAfterTheFirstFile));
         T.Dialogs.Messages.clear();
         EXPECT_TRUE(T.Install(Q)) << T.AllErrors();
         EXPECT_TRUE(T.Dialogs.Messages.empty()) << T.Dialogs.Messages.front();
     }},
    // 7. Trash entries say where each item came from, percent-encoded, so that it can go back.
    {"TrashEntriesRestoreToWhereTheyCameFrom", false,
     [](Containment& T) {
         const std::string Q = T.Home + "/apps/odd\nname 100%41/Quelvo";
         ASSERT_TRUE(T.Install(Q));
         const std::string Before = Listing(Q);
         EXPECT_EQ(T.Remove(Q), 0) << T.AllErrors();
         const std::string Trash = T.Home + "/.local/share/Trash";
         std::map<std::string, std::string> Info = T.TrashInfo(Trash);
         bool Found = false;
         for (auto& [Name, Path] : Info) {
             EXPECT_TRUE(fs::exists(fs::symlink_status(Trash + "/files/" + Name))) << Name;
             if (Path != Q) continue;
             Found = true;
             fs::create_directories(fs::path(Path).parent_path()); // the restore
             fs::rename(Trash + "/files/" + Name, Path);
         }
         ASSERT_TRUE(Found);
         EXPECT_EQ(Listing(Q), Before);
     }},
    {"TrashOnAnotherFileSystemIsItsTopDirectoryTrash", true,
     [](Containment& T) {
         const std::string Mnt = T.Dir + "/other";
         fs::create_directories(Mnt);
         pid_t Pid = ::fork();
         if (Pid == 0) {
             int Code = 77; // no private mount namespace here
             if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 ::mount("tmpfs", Mnt.c_str(), "tmpfs", 0, "size=4m") == 0) {
                 WriteFile(Mnt + "/a 100%41/x", "x");
                 Code = 2;
                 if (ShellDelete(Mnt + "/a 100%41")) {
                     const std::string Top = Mnt + "/.Trash-" + std::to_string(::geteuid());
                     std::string Text = ReadFile(Top + "/info/a 100%41.trashinfo");
                     size_t P = Text.find("\nPath=");
                     std::string Enc = P == std::string::npos ? "" : Text.substr(P + 6, Text.find('\n', P + 6) - P - 6);
                     std::string Path = QUrl::fromPercentEncoding(QByteArray::fromStdString(Enc)).toStdString();
                     if (!Path.empty() && Path[0] != '/') Path = Mnt + "/" + Path;
                     Code = Path == Mnt + "/a 100%41" && ReadFile(Top + "/files/a 100%41/x") == "x" ? 0 : 3;
                 }
             }
             ::_exit(Code);
         }
         int Status = 0;
         ::waitpid(Pid, &Status, 0);
         ASSERT_TRUE(WIFEXITED(Status));
         if (WEXITSTATUS(Status) == 77) GTEST_SKIP() << "no private mount namespace for a second file system";
         EXPECT_EQ(WEXITSTATUS(Status), 0) << "2: not trashed, 3: the entry does not restore";
     }},
    // Install and uninstall leave the tree as it was (the trash aside), as the user and through sudo.
    {"UserInstallAndUninstallLeaveTheTreeAsItWas", false,
     [](Containment& T) {
         const std::string Before = Listing(T.Dir);
         const std::string Q = T.Home + "/apps/new/Quelvo";
         ASSERT_TRUE(T.Install(Q));
         EXPECT_EQ(T.Remove(Q), 0) << T.AllErrors();
         EXPECT_EQ(Listing(T.Dir, {T.Dir + "/tmp", T.Home + "/.local/share/Trash"}), Before);
     }},
    {"SudoInstallAndUninstallLeaveTheTreeAsItWas", true,
     [](Containment& T) {
         ASSERT_TRUE(T.BecomeSudoCaller());
         const std::string Before = Listing(T.Dir);
         ASSERT_TRUE(T.Install(T.Dir + "/opt/Quelvo")) << T.AllErrors();
         ASSERT_TRUE(fs::exists(T.Dir + "/alice/Desktop/Quelvo.desktop"));
         EXPECT_EQ(T.Remove(T.Dir + "/opt/Quelvo"), 0) << T.AllErrors();
         EXPECT_EQ(Listing(T.Dir, {T.Dir + "/tmp"}), Before);
     }},
    // An install list of an earlier version names no entries: those at the fixed places go while
    // they are what the installer writes for this folder; another install's stay.
    {"AnEarlierListsEntriesAreFoundAtTheirPlaces", false,
     [](Containment& T) {
         const std::string Q = T.Home + "/apps/Q", Menu = T.Home + "/.local/share/applications/Quelvo";
         ASSERT_TRUE(T.Install(Q));
         WritePathList(Q + "/" + InstallListName, T.Manifest); // the files alone, as they are
         WriteFile(Menu + "/" + MenuUninstallEntryName, "[Desktop Entry]\nExec=/elsewhere/uninstall\n");
         T.Remove(Q);
         EXPECT_FALSE(fs::exists(Q));
         EXPECT_FALSE(fs::exists(T.Home + "/Desktop/Quelvo.desktop"));
         EXPECT_FALSE(fs::exists(Menu + "/" + MenuMainEntryName));
         EXPECT_FALSE(fs::exists(Menu + "/" + MenuHelpEntryName));
         EXPECT_EQ(ReadFile(Menu + "/" + MenuUninstallEntryName), "[Desktop Entry]\nExec=/elsewhere/uninstall\n");
     }},
    // 8. The smaller ones.
    {"AMissingDesktopFolderIsNamed", false,
     [](Containment& T) {
         fs::remove_all(T.Home + "/Desktop");
         EXPECT_TRUE(T.Install(T.Home + "/apps/Q"));
         bool Named = false;
         for (const std::string& M : T.Dialogs.Messages) Named |= M.find("Quelvo.desktop") != std::string::npos;
         EXPECT_TRUE(Named);
     }},
    {"CancelDuringTheCopyClosesTheWindow", false,
     [](Containment& T) {
         TForm1 Form(nullptr, &T.Dialogs, &T.Launcher);
         Form.SourceFolder = T.Release;
         Form.CheckBox1->setChecked(false);
         Form.ComboBox1->setCurrentText(QString::fromStdString(T.Home + "/apps/Q"));
         Form.show();
         QTimer::singleShot(0, &Form, [&] { Form.Button2->click(); });
         Form.Button1->click();
         EXPECT_FALSE(Form.isVisible());
         // Closed because the copy stopped, not because the install ran to its end.
         EXPECT_LT(Form.CopiedSize, Form.TotalSize);
         EXPECT_FALSE(fs::exists(T.Home + "/.local/share/applications/Quelvo/" + MenuMainEntryName));
         EXPECT_FALSE(fs::exists(T.Home + "/apps/Q/tuvrel") && fs::exists(T.Home + "/apps/Q/README.md") &&
                      fs::exists(T.Home + "/apps/Q/data files/big blob.bin"));
     }},
    {"WelcomeTextHoldsFiftyFiveLines", false,
     [](Containment& T) {
         TForm1 Form(nullptr, &T.Dialogs, &T.Launcher);
         EXPECT_EQ(Form.Memo1->document()->blockCount(), 55);
     }},
    {"SuperuserRemovalRemovesALinkAsALink", true,
     [](Containment& T) {
         T.Root = true;
         const std::string Q = T.Dir + "/opt/Quelvo";
         // A link planted before the removal goes as a link.
         ASSERT_TRUE(T.Install(Q)) << T.AllErrors();
         WriteFile(T.Dir + "/victim/er/one.txt", "keep");
         fs::remove_all(Q + "/data files/deep");
         fs::create_symlink(T.Dir + "/victim", Q + "/data files/deep");
         T.Remove(Q);
         ASSERT_EQ(ReadFile(T.Dir + "/victim/er/one.txt"), "keep");
         // Links to a folder of root's take the places of installed folders again and again while
         // root removes the install: the walk removes a link met on its way, never what it points
         // to. Many folders and rounds, so that a walk that looked and then followed would be caught.
         fs::remove_all(Q);
         constexpr int Folders = 40;
         T.Manifest = {"install", "tuvrel", "uninstall"};
         for (int I = 0; I < Folders; ++I) {
             const std::string Rel = "d" + std::to_string(I) + "/keep.txt";
             WriteFile(T.Release + "/" + Rel, "ours");
             T.Manifest.push_back(Rel);
         }
         WritePathList(T.Release + "/" + ManifestName, T.Manifest);
         WriteFile(T.Dir + "/victim/keep.txt", "root's own");
         for (int Round = 0; Round < 20; ++Round) {
             fs::remove_all(Q); // what a round left (links are removed as links)
             fs::remove_all(T.Dir + "/outside");
             ASSERT_TRUE(T.Install(Q)) << T.AllErrors();
             fs::create_directories(T.Dir + "/outside");
             for (int I = 0; I < Folders; ++I)
                 fs::create_symlink(T.Dir + "/victim", T.Dir + "/outside/d" + std::to_string(I));
             Containment::THelper Swapper;
             T.StartHelper(Swapper, 0, 0, [&] {
                 // Each round swaps every folder with its link outside: in the install, each name
                 // is a folder and a link by turns.
                 for (int I = 0; I < Folders; ++I) {
                     const std::string In = Q + "/d" + std::to_string(I), Out = T.Dir + "/outside/d" + std::to_string(I);
                     ::renameat2(AT_FDCWD, In.c_str(), AT_FDCWD, Out.c_str(), RENAME_EXCHANGE);
                 }
             });
             T.Remove(Q);
             Swapper.Stop();
             ASSERT_EQ(ReadFile(T.Dir + "/victim/keep.txt"), "root's own") << "round " << Round;
         }
     }},
    // A link planted at the very names of the installer's temporaries in a folder it accepts is
    // never written through: the temporaries are made fresh (O_EXCL, O_NOFOLLOW) and another name
    // is tried.
    {"SudoInstallWritesNotThroughALinkAtItsTemporaryNames", true,
     [](Containment& T) {
         T.Root = true;
         const std::string Q = T.Dir + "/opt/Quelvo", Menu = T.Dir + "/usr/local/share/applications/Quelvo";
         ASSERT_TRUE(T.Install(Q)) << T.AllErrors();
         WriteFile(T.Dir + "/rootfile", "secret", 0600);
         // Every first try for a name is ".<name>.PLANTD", where a link waits.
         std::map<std::string, bool> Planted;
         TempSuffixSource() = [&](const std::string& Base) {
             bool& Last = Planted[Base];
             Last = !Last;
             return Last ? std::string("PLANTD") : std::string("other") + std::to_string(Planted.size() % 10);
         };
         struct Reset {
             ~Reset() { TempSuffixSource() = nullptr; }
         } ResetSource;
         size_t Links = 0;
         auto Plant = [&](const std::string& Folder, const std::string& Base) {
             Links += ::symlink((T.Dir + "/rootfile").c_str(), (Folder + "/." + Base + ".PLANTD").c_str()) == 0;
         };
         for (const std::string& Rel : T.Manifest)
             Plant(fs::path(Q + "/" + Rel).parent_path().string(), fs::path(Rel).filename().string());
         Plant(Q, InstallListName);
         for (const char* Name : {MenuMainEntryName, MenuHelpEntryName, MenuUninstallEntryName}) Plant(Menu, Name);
         ASSERT_EQ(Links, T.Manifest.size() + 4);
         EXPECT_TRUE(T.Install(Q)) << T.AllErrors();
         EXPECT_EQ(ReadFile(T.Dir + "/rootfile"), "secret");
         EXPECT_EQ(ModeOf(T.Dir + "/rootfile"), 0600u);
         for (const std::string& Rel : T.Manifest)
             if (Rel != "data files/link") {
                 EXPECT_TRUE(SameBytes(Q + "/" + Rel, T.Release + "/" + Rel)) << Rel;
             }
         // The planted links are temporaries of listed names: they go with the install.
         EXPECT_EQ(T.Remove(Q), 0) << T.AllErrors();
         EXPECT_FALSE(fs::exists(Q));
         EXPECT_EQ(ReadFile(T.Dir + "/rootfile"), "secret");
     }},

    // --- No folder, list or place that someone else can change is trusted -------------------------
    // A root-owned folder that a group may write: the installer refuses it, and an install whose
    // folder was made group-writable later is not removed, whatever a member wrote into its list.
    {"SudoRefusesAFolderAGroupCanWrite", true,
     [](Containment& T) {
         T.Root = true;
         ::chmod(T.Dir.c_str(), 0755); // the other users reach the sandbox
         const std::string Team = T.Dir + "/opt/team";
         constexpr unsigned TeamGid = 64210;
         fs::create_directories(Team);
         ASSERT_EQ(::chown(Team.c_str(), 0, TeamGid), 0);
         ASSERT_EQ(::chmod(Team.c_str(), 02775), 0);
         EXPECT_FALSE(T.Install(Team));
         EXPECT_NE(T.AllErrors().find(Team), std::string::npos) << T.AllErrors();
         EXPECT_FALSE(fs::exists(Team + "/tuvrel"));

         ::chmod(Team.c_str(), 0755);
         T.Dialogs.Errors.clear();
         ASSERT_TRUE(T.Install(Team)) << T.AllErrors();
         ::chmod(Team.c_str(), 02775);
         WriteFile(T.Dir + "/opt/rootfile.conf", "root's own\n");
         const std::string Said = T.AsUser(T.OtherUid, TeamGid, [&] {
             T.AddToList(Team, T.FileLine(T.Dir + "/opt/rootfile.conf", T.Dir + "/opt/rootfile.conf"));
             return ReadFile(Team + "/" + InstallListName);
         });
         ASSERT_NE(Said.find("rootfile.conf"), std::string::npos) << "the member could rewrite the list";
         EXPECT_NE(T.Remove(Team), 0);
         EXPECT_EQ(ReadFile(T.Dir + "/opt/rootfile.conf"), "root's own\n");
         EXPECT_TRUE(fs::exists(Team + "/tuvrel"));
         EXPECT_NE(T.AllErrors().find("其他用户也可以改写"), std::string::npos) << T.AllErrors();
     }},
    // An empty world-writable folder (as an empty /var/tmp) where a user planted a list first.
    {"SudoInstallRefusesAWorldWritableFolderWithAPlantedList", true,
     [](Containment& T) {
         T.Root = true;
         ::chmod(T.Dir.c_str(), 0755); // the other users reach the sandbox
         const std::string VarTmp = T.Dir + "/var/tmp";
         fs::create_directories(VarTmp);
         ::chmod(VarTmp.c_str(), 01777);
         WriteFile(T.Dir + "/opt/rootfile.conf", "root's own\n");
         T.AsUser(T.OtherUid, [&] {
             test_support::WriteFile(VarTmp + "/" + InstallListName,
                                     std::string(InstallListHeader) + "\n" +
                                         T.FileLine(T.Dir + "/opt/rootfile.conf", T.Dir + "/opt/rootfile.conf") + "\n");
             return std::string();
         });
         ASSERT_TRUE(fs::exists(VarTmp + "/" + InstallListName));
         EXPECT_FALSE(T.Install(VarTmp));
         EXPECT_NE(T.AllErrors().find(VarTmp), std::string::npos) << T.AllErrors();
         T.Remove(VarTmp);
         EXPECT_EQ(ReadFile(T.Dir + "/opt/rootfile.conf"), "root's own\n");
     }},
    // A per-user install that others may write: a line another user adds to its list never sends
    // the owner's own file to the trash.
    {"UserUninstallRefusesAnInstallOthersCanWrite", false,
     [](Containment& T) {
         const std::string Thesis = T.Home + "/Documents/thesis.txt";
         WriteFile(Thesis, "three years of work");
         const unsigned Me = ::geteuid();
         struct Case {
             const char* What;
             std::function<void(const std::string& Q)> Open;
         } Cases[] = {
             {"a folder anyone may write", [](const std::string& Q) { ::chmod(Q.c_str(), 0777); }},
             {"a folder of a group (umask 002)",
              [](const std::string& Q) {
                  ::chown(Q.c_str(), static_cast<uid_t>(-1), 64210);
                  ::chmod(Q.c_str(), 0775);
              }},
             {"a folder in it anyone may write", [](const std::string& Q) { ::chmod((Q + "/sounds").c_str(), 0777); }},
             {"a list of another user's",
              [&](const std::string& Q) { ::lchown((Q + "/" + InstallListName).c_str(), T.OtherUid, T.OtherUid); }},
             {"a list anyone may write", [](const std::string& Q) { ::chmod((Q + "/" + InstallListName).c_str(), 0666); }},
         };
         int N = 0;
         for (const Case& C : Cases) {
             const std::string Q = T.Home + "/apps/Q" + std::to_string(++N);
             ASSERT_TRUE(T.Install(Q)) << C.What;
             T.AddToList(Q, T.FileLine(Thesis, Thesis, Me));
             C.Open(Q);
             T.Dialogs.Errors.clear();
             EXPECT_NE(T.Remove(Q), 0) << C.What;
             EXPECT_EQ(ReadFile(Thesis), "three years of work") << C.What;
             EXPECT_TRUE(fs::exists(Q + "/tuvrel")) << C.What;
             const std::string Said = T.AllErrors();
             EXPECT_TRUE(Said.find("其他用户也可以改写") != std::string::npos ||
                         Said.find("另一个用户") != std::string::npos)
                 << C.What << ": " << Said;
         }
         // Nor does the installer take such a folder.
         fs::create_directories(T.Home + "/shared");
         ::chmod((T.Home + "/shared").c_str(), 0777);
         EXPECT_FALSE(T.Install(T.Home + "/shared"));
         EXPECT_FALSE(fs::exists(T.Home + "/shared/tuvrel"));
     }},
    // Whatever a list names, nothing is removed outside the places the installer writes.
    {"AListedFileOutsideTheInstallersPlacesStays", false,
     [](Containment& T) {
         const std::string Q = UserInstall(T), Thesis = T.Home + "/Documents/thesis.txt";
         ASSERT_TRUE(T.Install(Q));
         WriteFile(Thesis, "three years of work");
         T.AddToList(Q, T.FileLine(Thesis, Thesis, ::geteuid()));
         EXPECT_EQ(T.Remove(Q), 0) << T.AllErrors();
         EXPECT_FALSE(fs::exists(Q));
         EXPECT_EQ(ReadFile(Thesis), "three years of work");
         EXPECT_NE(T.AllErrors().find(Thesis), std::string::npos) << "the box names what it left: " << T.AllErrors();
     }},
    {"SudoListedFileOutsideTheInstallersPlacesStays", true,
     [](Containment& T) {
         T.Root = true;
         const std::string Q = T.Dir + "/opt/Quelvo", Conf = T.Dir + "/etc/rootfile.conf";
         ASSERT_TRUE(T.Install(Q)) << T.AllErrors();
         WriteFile(Conf, "root's own\n");
         T.AddToList(Q, T.FileLine(Conf, Conf));
         T.AddToList(Q, EncodeTrashPath(T.Dir + "/etc") + "/\t\t0:0");
         EXPECT_EQ(T.Remove(Q), 0) << T.AllErrors();
         EXPECT_FALSE(fs::exists(Q));
         EXPECT_EQ(ReadFile(Conf), "root's own\n");
     }},
    // Write that an ACL grants another user is others' write too: the mode bits show the mask only,
    // and the owning group is root's own. No such folder, folder in it, list or folder on the way is
    // trusted, as root or as a user.
    {"WhatAnAclLetsAnotherUserWriteIsNotTrusted", true,
     [](Containment& T) {
         T.Root = true;
         ::chmod(T.Dir.c_str(), 0755); // the other users reach the sandbox
         const std::string Team = T.Dir + "/opt/team";
         fs::create_directories(Team);
         if (!T.GrantByAcl(Team, T.OtherUid)) GTEST_SKIP() << "no ACLs on this file system";
         ASSERT_EQ(ModeOf(Team) & 022, 020u) << "the mask shows as the group's write";
         EXPECT_FALSE(T.Install(Team));
         EXPECT_NE(T.AllErrors().find(Team), std::string::npos) << T.AllErrors();
         EXPECT_FALSE(fs::exists(Team + "/tuvrel"));
         fs::create_directories(T.Dir + "/srv");
         ASSERT_TRUE(T.GrantByAcl(T.Dir + "/srv", T.OtherUid));
         T.Dialogs.Errors.clear();
         EXPECT_FALSE(T.Install(T.Dir + "/srv/Quelvo"));
         EXPECT_NE(T.AllErrors().find("\"" + T.Dir + "/srv\""), std::string::npos) << T.AllErrors();
         EXPECT_FALSE(fs::exists(T.Dir + "/srv/Quelvo"));

         // Installs that an ACL opens later are not removed, whatever the other user wrote into the list.
         WriteFile(T.Dir + "/opt/rootfile.conf", "root's own\n");
         const std::string Line = T.FileLine(T.Dir + "/opt/rootfile.conf", T.Dir + "/opt/rootfile.conf");
         struct Case {
             const char* What;
             std::string Opened; // below the install folder
             bool Root;
         } Cases[] = {{"the install folder", "", true},
                      {"a folder in it", "/sounds", true},
                      {"the list", std::string("/") + InstallListName, true},
                      {"a user's install folder", "", false},
                      {"a user's list", std::string("/") + InstallListName, false}};
         int N = 0;
         for (const Case& C : Cases) {
             T.Root = C.Root;
             const std::string Q = (C.Root ? T.Dir + "/opt/Quelvo" : T.Home + "/apps/Q") + std::to_string(++N);
             ASSERT_TRUE(T.Install(Q)) << C.What << ": " << T.AllErrors();
             ASSERT_TRUE(T.GrantByAcl(Q + C.Opened, T.OtherUid)) << C.What;
             // The other user may write there indeed: a line into the list, or a file into the folder
             // (taken away again: a list of hers, or a file of hers left there, would be refused
             // for those alone).
             const bool List = C.Opened.find(InstallListName) != std::string::npos;
             const std::string Wrote = T.AsUser(T.OtherUid, [&]() -> std::string {
                 if (List) {
                     std::ofstream(Q + C.Opened, std::ios::app) << Line << "\n";
                     return ReadFile(Q + C.Opened).find("rootfile.conf") != std::string::npos ? "wrote" : "";
                 }
                 const std::string Probe = Q + C.Opened + "/probe";
                 const bool Made = ::close(::open(Probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0;
                 return Made && ::unlink(Probe.c_str()) == 0 ? "wrote" : "";
             });
             ASSERT_EQ(Wrote, "wrote") << C.What;
             T.Dialogs.Errors.clear();
             EXPECT_NE(T.Remove(Q), 0) << C.What;
             EXPECT_TRUE(fs::exists(Q + "/tuvrel")) << C.What;
             EXPECT_EQ(ReadFile(T.Dir + "/opt/rootfile.conf"), "root's own\n") << C.What;
             EXPECT_NE(T.AllErrors().find("其他用户也可以改写"), std::string::npos) << C.What << ": " << T.AllErrors();
         }
     }},
    // Through sudo, never below a folder of the caller's: she could swap the program that every
    // user's menu entry runs, and the uninstaller that root runs.
    {"SudoInstallBelowACallersFolderIsRefused", true,
     [](Containment& T) {
         ASSERT_TRUE(T.BecomeSudoCaller());
         const std::string Q = T.Dir + "/alice/apps/Quelvo";
         EXPECT_FALSE(T.Install(Q));
         EXPECT_FALSE(fs::exists(T.Dir + "/alice/apps"));
         EXPECT_FALSE(fs::exists(T.Dir + "/usr/local/share/applications/Quelvo"));
         const std::string Said = T.AllErrors();
         EXPECT_NE(Said.find(Q), std::string::npos) << Said;
         EXPECT_NE(Said.find("\"" + T.Dir + "/alice\""), std::string::npos) << "the box names her folder: " << Said;
     }},
    {"SudoUninstallBelowACallersFolderRemovesNothing", true,
     [](Containment& T) {
         ASSERT_TRUE(T.BecomeSudoCaller());
         ASSERT_TRUE(T.Install(T.Dir + "/opt/Quelvo")) << T.AllErrors();
         // An install that an earlier version let root make below her folder.
         fs::create_directories(T.Dir + "/alice/apps");
         T.GiveTo(T.Dir + "/alice/apps", T.CallerUid);
         const std::string Q = T.Dir + "/alice/apps/Quelvo";
         fs::rename(T.Dir + "/opt/Quelvo", Q);
         const std::string Before = Listing(T.Dir, {T.Dir + "/tmp"});
         EXPECT_NE(T.Remove(Q), 0);
         EXPECT_EQ(Listing(T.Dir, {T.Dir + "/tmp"}), Before);
         EXPECT_NE(T.AllErrors().find("\"" + T.Dir + "/alice\""), std::string::npos) << T.AllErrors();
     }},
    // A recorded folder is reached by a walk from "/" that follows no link of hers: her link in
    // its way takes root nowhere.
    {"SudoRemovesNoRecordedFolderThroughACallersLink", true,
     [](Containment& T) {
         ASSERT_TRUE(T.BecomeSudoCaller());
         const std::string Q = T.Dir + "/opt/Quelvo";
         ASSERT_TRUE(T.Install(Q)) << T.AllErrors();
         fs::create_directories(T.Dir + "/victim/rootonly");
         T.AddToList(Q, EncodeTrashPath(T.Dir + "/alice/a") + "/\t\t0:0");
         T.AddToList(Q, EncodeTrashPath(T.Dir + "/alice/a/rootonly") + "/\t\t0:0");
         fs::create_symlink(T.Dir + "/victim", T.Dir + "/alice/a");
         ::lchown((T.Dir + "/alice/a").c_str(), T.CallerUid, T.CallerUid);
         T.Remove(Q);
         EXPECT_FALSE(fs::exists(Q));
         EXPECT_TRUE(fs::is_directory(T.Dir + "/victim/rootonly"));
         // The same for a folder on the way to the menu folder, a place the installer writes.
         ASSERT_TRUE(T.Install(Q)) << T.AllErrors();
         ShellEnvironment().SystemApplications = T.Dir + "/alice/a/apps"; // (the installer refuses it)
         fs::create_directories(T.Dir + "/victim/apps");
         T.AddToList(Q, EncodeTrashPath(T.Dir + "/alice/a/apps") + "/\t\t0:0");
         T.Remove(Q);
         EXPECT_FALSE(fs::exists(Q));
         EXPECT_TRUE(fs::is_directory(T.Dir + "/victim/apps"));
     }},
    // A "%00" in a list line: the line is dropped and said, and nothing is cut at the NUL.
    {"AListLineWithANulByteTrashesNothing", false,
     [](Containment& T) {
         const std::string Q = UserInstall(T), Docs = T.Home + "/Documents";
         ASSERT_TRUE(T.Install(Q));
         WriteFile(Docs + "/thesis.txt", "three years of work");
         const std::string Before = Listing(Docs);
         T.AddToList(Q, EncodeTrashPath(Docs) + "%00/x/thesis.txt\t" + Sha1Hex(ReadFile(Docs + "/thesis.txt")) + "\t" +
                          std::to_string(::geteuid()) + ":" + std::to_string(::getegid()));
         T.AddToList(Q, EncodeTrashPath(T.Home + "/Desktop") + "%0A/Quelvo.desktop\t" + Sha1Hex("x") + "\t0:0");
         EXPECT_EQ(T.Remove(Q), 0) << T.AllErrors();
         EXPECT_FALSE(fs::exists(Q));
         EXPECT_EQ(Listing(Docs), Before);
         EXPECT_TRUE(fs::is_directory(T.Home + "/Desktop"));
         EXPECT_NE(T.AllErrors().find("控制字符"), std::string::npos) << T.AllErrors();
     }},
    // Installed names with line breaks are one line of the list each, and read back whole.
    {"AListedNameWithALineBreakReadsBackWhole", false,
     [](Containment& T) {
         fs::create_directories(T.Dir + "/q");
         const int Fd = ::open((T.Dir + "/q").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         ASSERT_GE(Fd, 0);
         TInstallList L;
         for (const char* F : {"odd\nname.txt", "sub/cr\rin.txt", "tail\r", "100%41 stays.txt", "\n/etc/passwd"})
             L.AddFile(F);
         L.AddEntry({T.Home + "/Desktop/Quelvo 100%41.desktop", false, std::string(40, 'a'), 1, 2});
         WriteInstallList(Fd, L, "list");
         TInstallList Back;
         ASSERT_TRUE(ReadInstallList(Fd, Back));
         ::close(Fd);
         std::sort(L.Files.begin(), L.Files.end());
         std::sort(Back.Files.begin(), Back.Files.end());
         EXPECT_EQ(Back.Files, L.Files);
         EXPECT_EQ(Back.Entries, L.Entries);
     }},
    // As root, the copy's private folder is made in the system's temporary folder, never in the
    // $TMPDIR the caller passed on, where her helper waits to swap it.
    {"SudoUninstallKeepsItsCopyOutOfTheCallersTmpdir", true,
     [](Containment& T) {
         ASSERT_TRUE(T.BecomeSudoCaller());
         const std::string Q = T.Dir + "/opt/Quelvo", Hers = T.Dir + "/alice/tmp";
         ASSERT_TRUE(T.Install(Q)) << T.AllErrors();
         fs::create_directories(Hers);
         T.GiveTo(Hers, T.CallerUid);
         WriteFile(T.Dir + "/rootfile", "secret", 0600);
         const char* Old = std::getenv("TMPDIR");
         const std::optional<std::string> Saved = Old ? std::optional<std::string>(Old) : std::nullopt;
         setenv("TMPDIR", Hers.c_str(), 1);
         struct Restore {
             std::optional<std::string> V;
             ~Restore() {
                 if (V) setenv("TMPDIR", V->c_str(), 1);
                 else unsetenv("TMPDIR");
             }
         } RestoreTmp{Saved};
         // Her helper: every private folder that shows up in her folder is set aside and replaced by
         // one of hers whose copy is a link to a file of root's.
         Containment::THelper Swapper;
         T.StartHelper(Swapper, T.CallerUid, T.CallerUid, [&] {
             for (const std::string& N : [&] {
                      std::vector<std::string> Names;
                      std::error_code Ec;
                      for (auto& E : fs::directory_iterator(Hers, Ec)) Names.push_back(E.path().filename().string());
                      return Names;
                  }()) {
                 if (N.rfind("quelvo-uninstall-", 0) != 0) continue;
                 if (::rename((Hers + "/" + N).c_str(), (Hers + "/set-aside-" + N).c_str()) != 0) continue;
                 ::mkdir((Hers + "/" + N).c_str(), 0777);
                 ::symlink((T.Dir + "/rootfile").c_str(), (Hers + "/" + N + "/unsetup").c_str());
             }
         });
         fs::create_directories(T.Dir + "/roottmp");
         T.Settings.Dialogs = &T.Dialogs;
         T.Settings.Launcher = &T.Launcher;
         T.Settings.PauseMs = 0;
         T.Settings.TempRoot.clear();
         T.Settings.SystemTempRoot = T.Dir + "/roottmp";
         T.Dialogs.WarningAnswer = false; // go on
         EXPECT_EQ(ConfirmationPass(Q + "/uninstall", T.Settings), 0) << T.AllErrors();
         Swapper.Stop();
         EXPECT_EQ(ReadFile(T.Dir + "/rootfile"), "secret");
         EXPECT_EQ(ModeOf(T.Dir + "/rootfile"), 0600u);
         EXPECT_TRUE(fs::is_empty(Hers)) << Listing(Hers);
         ASSERT_EQ(T.Launcher.Starts.size(), 1u);
         const fs::path Copy(T.Launcher.Starts[0].Program);
         EXPECT_EQ(Copy.parent_path().parent_path(), fs::path(T.Dir + "/roottmp"));
         struct stat F {}, P {};
         ASSERT_EQ(::lstat(Copy.c_str(), &F), 0);
         ASSERT_EQ(::lstat(Copy.parent_path().c_str(), &P), 0);
         EXPECT_TRUE(S_ISREG(F.st_mode));
         EXPECT_EQ(F.st_uid, 0u);
         EXPECT_EQ(F.st_mode & 07777, 0700u);
         EXPECT_TRUE(S_ISDIR(P.st_mode));
         EXPECT_EQ(P.st_uid, 0u);
         EXPECT_EQ(P.st_mode & 07777, 0700u);
         EXPECT_TRUE(SameBytes(Copy.string(), Q + "/uninstall"));
         EXPECT_EQ(T.Launcher.Starts[0].WorkDir, Copy.parent_path().string());
     }},
    // The PATH root was given is the caller's where sudo sets no secure_path, and under "sudo -E":
    // no program root starts (the helper that starts the program as her, the clean-up script at idle
    // priority and the tools that script runs) is taken from a folder of hers in it.
    {"SudoStartsNoProgramFromTheCallersPath", true,
     [](Containment& T) {
         ASSERT_TRUE(T.BecomeSudoCaller());
         const std::string Q = T.Dir + "/opt/Quelvo", Hers = T.Dir + "/alice/bin", Ran = T.Dir + "/alice/ran";
         const char* Old = std::getenv("PATH");
         const std::string OldPath = Old ? Old : "/usr/bin:/bin";
         // Each of her programs notes that it ran, then does what the real one does.
         for (const char* P : {"nice", "runuser", "rm", "rmdir", "dirname", "sleep"}) {
             std::string Real;
             for (size_t From = 0; Real.empty() && From <= OldPath.size();) {
                 size_t To = OldPath.find(':', From);
                 if (To == std::string::npos) To = OldPath.size();
                 const std::string F = OldPath.substr(From, To - From) + "/" + P;
                 if (!F.empty() && F[0] == '/' && ::access(F.c_str(), X_OK) == 0) Real = F;
                 From = To + 1;
             }
             WriteFile(Hers + "/" + P,
                       "#!/bin/sh\necho " + std::string(P) + " >> '" + Ran + "'\nexec '" + (Real.empty() ? "/bin/false" : Real) +
                           "' \"$@\"\n",
                       0755);
         }
         T.GiveTo(Hers, T.CallerUid);
         setenv("PATH", (Hers + ":" + OldPath).c_str(), 1);
         struct Restore {
             std::string V;
             ~Restore() { setenv("PATH", V.c_str(), 1); }
         } RestorePath{OldPath};

         // "安装后打开": the program started as her, through no helper of hers.
         {
             TForm1 Form(nullptr, &T.Dialogs, &T.Launcher);
             Form.SourceFolder = T.Release;
             Form.CheckBox1->setChecked(true);
             Form.ComboBox1->setCurrentText(QString::fromStdString(Q));
             ASSERT_TRUE(Form.Install()) << T.AllErrors();
         }
         ASSERT_EQ(T.Launcher.Starts.size(), 1u);
         const std::string Helper = T.Launcher.Starts[0].Program;
         EXPECT_TRUE(!Helper.empty() && Helper[0] == '/' && Helper.rfind(Hers, 0) != 0 &&
                     fs::path(Helper).filename() == "runuser")
             << Helper;

         // The removal's clean-up, started for real: it has run once the copy's folder is gone.
         const std::string Copy = T.MakeCopy();
         T.Settings.Launcher = &SystemLauncher();
         EXPECT_EQ(RemovalPass(Copy, Q, T.Settings), 0) << T.AllErrors();
         const fs::path Private = fs::path(Copy).parent_path();
         for (auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
              fs::exists(Private) && std::chrono::steady_clock::now() < Until;)
             std::this_thread::sleep_for(std::chrono::milliseconds(10));
         ASSERT_FALSE(fs::exists(Private)) << "the clean-up ran";
         EXPECT_FALSE(fs::exists(Ran)) << "root ran her programs: " << ReadFile(Ran);
     }},
    // A program running from a system install keeps its lock in the user's data folder: it is
    // seen by its executable.
    {"SudoUninstallWhileAProgramRunsFromTheInstallIsRefused", true,
     [](Containment& T) {
         T.Root = true;
         const std::string Q = T.Dir + "/opt/Quelvo";
         ASSERT_TRUE(T.Install(Q)) << T.AllErrors();
         const std::string Sleep = fs::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
         fs::copy_file(Sleep, Q + "/tuvrel", fs::copy_options::overwrite_existing);
         ::chmod((Q + "/tuvrel").c_str(), 0755);
         const pid_t Pid = ::fork();
         ASSERT_GE(Pid, 0);
         if (Pid == 0) {
             ::execl((Q + "/tuvrel").c_str(), "tuvrel", "600", static_cast<char*>(nullptr));
             ::_exit(127);
         }
         struct Stop {
             pid_t P;
             ~Stop() {
                 ::kill(P, SIGKILL);
                 ::waitpid(P, nullptr, 0);
             }
         } Stopper{Pid};
         const std::string Exe = "/proc/" + std::to_string(Pid) + "/exe";
         std::error_code Ec;
         const fs::path Program = fs::canonical(Q + "/tuvrel");
         for (auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
              fs::read_symlink(Exe, Ec) != Program && std::chrono::steady_clock::now() < Until;)
             std::this_thread::sleep_for(std::chrono::milliseconds(5));
         ASSERT_EQ(fs::read_symlink(Exe, Ec), Program) << "the program runs";
         const std::string Before = Listing(T.Dir, {T.Dir + "/tmp"});
         EXPECT_NE(T.Remove(Q), 0);
         EXPECT_EQ(Listing(T.Dir, {T.Dir + "/tmp"}), Before);
         const std::string Said = T.AllErrors();
         EXPECT_NE(Said.find("程序正在运行，请先退出"), std::string::npos) << Said;
         EXPECT_NE(Said.find(std::to_string(Pid)), std::string::npos) << "the box names the process: " << Said;
     }},
    // The uninstaller is copied first, and a crash's temporaries are the install's own: an install
    // stopped at its first file is removed from its folder, whole.
    {"AnInstallStoppedAtItsFirstFileIsRemovedWhole", false,
     [](Containment& T) {
         const std::string Before = Listing(T.Dir);
         const std::string Q = T.Home + "/apps/Q";
         EXPECT_FALSE(T.Install(Q, CancelAfterTheFirstFile));
         std::vector<std::string> Copied;
         for (auto& E : fs::recursive_directory_iterator(Q))
             if (E.is_regular_file() && E.path().filename() != InstallListName) Copied.push_back(E.path().string());
         ASSERT_EQ(Copied, std::vector<std::string>{Q + "/uninstall"});
         EXPECT_TRUE(SameBytes(Q + "/uninstall", T.Release + "/uninstall"));
         WriteFile(Q + "/.tuvrel.Ab12Cd", "half a program"); // as a crash leaves them
         WriteFile(Q + "/sounds/.ERROR.wav.xY34zW", "half a sound");
         EXPECT_EQ(T.Remove(Q), 0) << T.AllErrors();
         EXPECT_EQ(Listing(T.Dir, {T.Dir + "/tmp", T.Home + "/.local/share/Trash"}), Before);
     }},
    // Every copied program file is on the disk before it has its name.
    {"ProgramFilesAreFlushedBeforeTheyAreNamed", false,
     [](Containment& T) {
         const std::string Q = T.Home + "/apps/Q";
         {
             std::lock_guard<std::mutex> G(watch::Lock);
             watch::Flushed.clear();
             watch::Renamed.clear();
             watch::RenamedUnflushed.clear();
             watch::Pid = ::getpid();
         }
         const bool Installed = T.Install(Q);
         watch::Pid = 0;
         ASSERT_TRUE(Installed) << T.AllErrors();
         std::lock_guard<std::mutex> G(watch::Lock);
         const std::string Real = fs::canonical(Q).string();
         size_t Programs = 0;
         for (const std::string& R : watch::Renamed) Programs += R == Real + "/tuvrel" || R == Real + "/uninstall";
         EXPECT_EQ(Programs, 2u) << "the renames are seen";
         EXPECT_TRUE(watch::RenamedUnflushed.empty()) << watch::RenamedUnflushed.front();
     }},
    // The menu folder that two system installs share goes once both are removed.
    {"TwoSystemInstallsBothRemovedLeaveNoMenuFolder", true,
     [](Containment& T) {
         T.Root = true;
         const std::string Menu = T.Dir + "/usr/local/share/applications/Quelvo";
         fs::create_directories(T.Dir + "/usr/local/share/applications");
         ASSERT_TRUE(T.Install(T.Dir + "/opt/Quelvo")) << T.AllErrors();
         ASSERT_TRUE(T.Install(T.Dir + "/opt/Quelvo2")) << T.AllErrors();
         EXPECT_EQ(T.Remove(T.Dir + "/opt/Quelvo"), 0) << T.AllErrors();
         EXPECT_TRUE(fs::exists(Menu + "/" + MenuMainEntryName)) << "the second install's entries stay";
         EXPECT_EQ(T.Remove(T.Dir + "/opt/Quelvo2"), 0) << T.AllErrors();
         EXPECT_FALSE(fs::exists(Menu));
         EXPECT_TRUE(fs::is_directory(T.Dir + "/usr/local/share/applications"));
     }},
    // What root does as the caller (her desktop entry, her auto-start entry) runs in a child that
    // makes system calls only: no allocation there.
    {"WorkAsTheCallerMakesOnlySystemCallsInTheChild", true,
     [](Containment& T) {
         ASSERT_TRUE(T.BecomeSudoCaller());
         const std::string Q = T.Dir + "/opt/Quelvo", Desk = T.Dir + "/alice/Desktop/Quelvo.desktop";
         const std::string Auto = T.Dir + "/alice/.config/autostart/" + AutoStartEntryName;
         watch::ChildAllocs->store(0);
         watch::ChildAllocWatch = ::getpid();
         const bool Installed = T.Install(Q);
         watch::ChildAllocWatch = 0;
         ASSERT_TRUE(Installed) << T.AllErrors();
         struct stat S {};
         ASSERT_EQ(::lstat(Desk.c_str(), &S), 0);
         EXPECT_EQ(S.st_uid, T.CallerUid);
         fs::create_directories(fs::path(Auto).parent_path());
         CreateShortcut(Q + "/tuvrel", "autorun", Auto, "", "");
         T.GiveTo(T.Dir + "/alice/.config", T.CallerUid);
         const std::string Copy = T.MakeCopy();
         watch::ChildAllocWatch = ::getpid();
         const int Removed = RemovalPass(Copy, Q, T.Settings);
         watch::ChildAllocWatch = 0;
         EXPECT_EQ(Removed, 0) << T.AllErrors();
         EXPECT_FALSE(fs::exists(Desk));
         EXPECT_FALSE(fs::exists(Auto));
         EXPECT_EQ(watch::ChildAllocs->load(), 0) << "allocations in the child that works as the caller";
     }},
    // The auto-start entry goes in each form the main program writes it, the "env" form with the
    // data folder included, and in no other.
    {"TheAutoStartEntryGoesInTheFormsTheProgramWrites", false,
     [](Containment& T) {
         const std::string Q = UserInstall(T), Program = Q + "/tuvrel";
         const std::string Auto = T.Home + "/.config/autostart/" + AutoStartEntryName;
         auto Entry = [](const std::string& Exec) {
             return DesktopEntryText({{"Type", "Application"}, {"Name", "Quelvo开机启动"}, {"Exec", Exec}});
         };
         struct Case {
             std::string Text;
             bool Goes;
         } Cases[] = {
             {ShortcutText(Program, "autorun", Auto, "", ""), true},
             {Entry(ExecLine("env", {"TUVREL_HOME=" + T.Home + "/my data", Program, "autorun"})), true},
             {Entry(ExecLine("env", {"TUVREL_HOME=/d", "LANG=zh_CN.UTF-8", Program, "autorun"})), true},
             {Entry(ExecLine("env", {"TUVREL_HOME=/d", "/elsewhere/tuvrel", "autorun"})), false},
             {Entry(ExecLine("env", {"-i", Program, "autorun"})), false},
             {Entry(ExecLine("env", {Program, "autorun"})), false},
             {Entry(ExecLine(Program, {"autorun", "--more"})), false},
             {Entry(ExecLine("env", {"TUVREL_HOME=/d", Program})), false},
             {Entry(ExecLine("sh", {"-c", Program + " autorun"})), false},
             {Entry("env TUVREL_HOME=/d " + Program + " autorun %u"), false},
         };
         for (const Case& C : Cases) {
             ASSERT_TRUE(T.Install(Q)) << C.Text;
             WriteFile(Auto, C.Text);
             EXPECT_EQ(T.Remove(Q), 0) << T.AllErrors();
             EXPECT_EQ(fs::exists(Auto), !C.Goes) << C.Text;
             fs::remove(Auto);
         }
     }},
};

TEST_P(Containment, StaysInsideWhatItInstalled) {
    if (GetParam().NeedsSuperuser && ::geteuid() != 0) GTEST_SKIP() << "needs the superuser";
    GetParam().Run(*this);
}

INSTANTIATE_TEST_SUITE_P(Setup, Containment, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<Row>& I) { return std::string(I.param.Name); });

} // namespace
