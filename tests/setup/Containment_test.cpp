// The setup programs never write, move or delete outside the install folder and the entries its
// list records, as the user or through sudo: one row a case, each in a fresh sandbox (a temporary
// home; for the superuser rows a made-up caller uid, and for another file system a private mount
// namespace in a child process).
#include <QLockFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QComboBox>
#include <QCheckBox>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <set>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "setup/install/Unit1.h"
#include "setup/uninstall/Uninstall.h"
#include "tests/setup/SetupFixture.h"

using namespace setup_test;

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
    // Runs Work in a child process as Uid (its only group the same number); Work's text comes back.
    static std::string AsUser(unsigned Uid, const std::function<std::string()>& Work) {
        int Pipe[2];
        if (::pipe(Pipe) != 0) return "no pipe";
        pid_t Pid = ::fork();
        if (Pid == 0) {
            ::close(Pipe[0]);
            const gid_t G = Uid;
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
         QLockFile Lock(QString::fromStdString(Q + "/tuvrel.lock"));
         ASSERT_TRUE(Lock.tryLock(0));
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
         ASSERT_TRUE(T.Install(Q)) << T.AllErrors();
         WriteFile(T.Dir + "/victim/er/one.txt", "keep");
         fs::remove_all(Q + "/data files/deep");
         fs::create_symlink(T.Dir + "/victim", Q + "/data files/deep");
         T.Remove(Q);
         EXPECT_EQ(ReadFile(T.Dir + "/victim/er/one.txt"), "keep");
     }},
};

TEST_P(Containment, StaysInsideWhatItInstalled) {
    if (GetParam().NeedsSuperuser && ::geteuid() != 0) GTEST_SKIP() << "needs the superuser";
    GetParam().Run(*this);
}

INSTANTIATE_TEST_SUITE_P(Setup, Containment, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<Row>& I) { return std::string(I.param.Name); });

} // namespace
