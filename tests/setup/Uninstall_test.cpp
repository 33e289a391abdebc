/*
 * Tests of the uninstaller's two passes. The fixture installs the release into a per-user folder
 * with TForm1, then adds an auto-start entry, program data, a user-made menu entry and a sibling
 * folder, and points the settings at fake dialogs and a fake launcher. The confirmation pass asks
 * the user and then starts a private copy of the uninstaller with the removal option and the
 * folder. The removal pass moves what was installed to the trash and starts a clean-up script at
 * low priority to delete the copy. Further tests cover refused arguments, foreign files, the real
 * Qt message box and a system removal as superuser.
 */
#include "setup/uninstall/Uninstall.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <thread>

#include "setup/common/SetupDialogs.h"
#include "setup/install/Unit1.h"
#include "tests/setup/SetupFixture.h"

using namespace setup_test;

namespace {

// Each test starts from a fresh install, so a test may remove files without affecting the next
// one.
class UninstallTest : public SetupTest {
  protected:
    void SetUp() override {
        // The base fixture has to run first, because Home, Release and Dir used below come from
        // it.
        SetupTest::SetUp();
        Target = Home + "/.local/share/Quelvo";
        FakeDialogs D;
        FakeLauncher L;
        TForm1 Form(nullptr, &D, &L);
        Form.SourceFolder = Release;
        Form.CheckBox1->setChecked(false);
        Form.ComboBox1->setCurrentText(QString::fromStdString(Target));
        // An ASSERT here ends SetUp, so the test body does not run against a half-made install.
        ASSERT_TRUE(Form.Install());
        // The main program's auto-start entry and its data beside it.
        fs::create_directories(Home + "/.config/autostart");
        // The auto-start entry points at the installed program, so the removal pass can recognise
        // it as belonging to this install.
        CreateShortcut(Target + "/tuvrel", "autorun", Home + "/.config/autostart/" + AutoStartEntryName, "", "");
        WriteFile(Target + "/tuvrel.net", "tasks");
        WriteFile(Target + "/webengine/cache/x", "cached");
        // This desktop file is created by the user in the menu folder and not by the installer, so
        // the removal pass must leave it in place.
        WriteFile(Home + "/.local/share/applications/Quelvo/mine.desktop", "[Desktop Entry]\n"); // the user's own
        // This folder sits beside the install folder under the same parent, and it must survive
        // the removal.
        WriteFile(Home + "/.local/share/Sibling/keep.txt", "keep");
        S.Dialogs = &Dialogs;
        S.Launcher = &Launcher;
        S.PauseMs = 0;
        // The temporary root lies inside the test folder, so the AnsweringYes test can see that no
        // private copy was made.
        S.TempRoot = Dir + "/tmp";
        fs::create_directories(S.TempRoot);
    }
    // The private copy the first pass would make.
    std::string MakeCopy() { return MakePrivateCopy(Target + "/uninstall", S.TempRoot); }
    // True only while all three entries exist, so a false result shows that at least one was
    // removed.
    bool EntriesPresent() {
        return fs::exists(Home + "/Desktop/Quelvo.desktop") && fs::exists(Home + "/.local/share/applications/Quelvo") &&
               fs::exists(Home + "/.config/autostart/" + AutoStartEntryName);
    }
    // The files folder of the per-user trash, where the removal pass moves what it removes.
    std::string Trash() { return Home + "/.local/share/Trash/files"; }
    std::string Target;
    FakeDialogs Dialogs;
    FakeLauncher Launcher;
    TUninstallSettings S;
};

} // namespace

// Answering Yes to the question means stopping the uninstall: the only effect is the one message,
// with no launch and no copy.
TEST_F(UninstallTest, AnsweringYesStopsAndChangesNothing) {
    Dialogs.WarningAnswer = true;
    EXPECT_EQ(RunUninstaller(Target + "/uninstall", {}, S), 0);
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0], "Quelvo提示：卸载将删除 \"" + Target + "\" 文件夹下所有文件，要终止卸载吗?");
    EXPECT_TRUE(Launcher.Starts.empty());
    EXPECT_TRUE(fs::is_empty(S.TempRoot));
    EXPECT_TRUE(EntriesPresent());
    EXPECT_TRUE(fs::exists(Target + "/tuvrel"));
}

// Answering No makes the pass start one program, a copy named unsetup inside a quelvo-uninstall-
// folder under TempRoot that has the same bytes as the uninstaller and has owner rwx permissions.
TEST_F(UninstallTest, AnsweringNoStartsThePrivateCopyWithTheFolderAsOneArgument) {
    Dialogs.WarningAnswer = false;
    EXPECT_EQ(RunUninstaller(Target + "/uninstall", {}, S), 0);
    ASSERT_EQ(Launcher.Starts.size(), 1u);
    const auto& St = Launcher.Starts[0];
    fs::path Copy(St.Program);
    EXPECT_EQ(Copy.filename(), "unsetup");
    EXPECT_EQ(Copy.parent_path().parent_path(), fs::path(S.TempRoot));
    EXPECT_EQ(Copy.parent_path().filename().string().rfind("quelvo-uninstall-", 0), 0u);
    // The folder is passed as a single argument after the option and is never split or quoted.
    EXPECT_EQ(St.Args, (std::vector<std::string>{RemovalPassOption, Target}));
    EXPECT_TRUE(SameBytes(St.Program, Target + "/uninstall"));
    EXPECT_EQ(ModeOf(St.Program) & 0700, 0700u);
    EXPECT_TRUE(EntriesPresent()) << "the first pass removes nothing";
}

TEST_F(UninstallTest, TheRemovalPassRemovesEverythingItMadeAndTheScriptCleansUp) {
    const std::string Copy = MakeCopy();
    // If the call fails, the first error text is printed next to the failure.
    EXPECT_EQ(RunUninstaller(Copy, {RemovalPassOption, Target}, S), 0) << (Dialogs.Errors.empty() ? "" : Dialogs.Errors[0]);
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_FALSE(fs::exists(Home + "/Desktop/Quelvo.desktop"));
    EXPECT_FALSE(fs::exists(Home + "/.config/autostart/" + AutoStartEntryName));
    EXPECT_FALSE(fs::exists(Target));
    EXPECT_EQ(ReadFile(Home + "/.local/share/Sibling/keep.txt"), "keep");
    // The user's own menu entry stays in the menu folder; all the rest went to the trash: the
    // install folder whole, with the program's data.
    EXPECT_EQ(ReadFile(Home + "/.local/share/applications/Quelvo/mine.desktop"), "[Desktop Entry]\n");
    // The menu entry that the install created was moved out of the menu folder, while mine.desktop
    // stayed there.
    EXPECT_FALSE(fs::exists(Home + "/.local/share/applications/Quelvo/tuvrel.desktop"));
    // The install folder goes to the trash as a whole, together with the tuvrel.net data that the
    // program wrote into it.
    EXPECT_TRUE(fs::exists(Trash() + "/Quelvo/tuvrel"));
    EXPECT_TRUE(fs::exists(Trash() + "/Quelvo/tuvrel.net"));
    EXPECT_TRUE(fs::exists(Trash() + "/Quelvo.desktop"));
    EXPECT_TRUE(fs::exists(Trash() + "/tuvrel.desktop"));
    EXPECT_TRUE(fs::exists(Trash() + "/" + AutoStartEntryName));

    // The clean-up script, started hidden at idle priority with the copy as its argument.
    ASSERT_EQ(Launcher.Starts.size(), 1u);
    // The clean-up script is written next to the copy, inside the copy's private folder.
    const std::string Script = fs::path(Copy).parent_path().string() + "/DeleteMe.sh";
    EXPECT_EQ(Launcher.Starts[0].Program, "nice");
    // nice -n 19 runs /bin/sh at the lowest priority, and the path of the copy reaches the script
    // only as its first argument.
    EXPECT_EQ(Launcher.Starts[0].Args, (std::vector<std::string>{"-n", "19", "/bin/sh", Script, Copy}));
    EXPECT_EQ(ReadFile(Script).find(Copy), std::string::npos) << "the path is an argument, not script text";
    // This runs the script the way the launcher would. The single quotes keep paths that contain
    // blanks whole.
    ASSERT_EQ(std::system(("/bin/sh '" + Script + "' '" + Copy + "'").c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::path(Copy).parent_path())) << "copy, script and folder are gone";
}

// The script is run by hand under a path that contains a blank, once with a file it cannot delete
// and once with a file it can.
TEST_F(UninstallTest, TheCleanupScriptEndsItsRetryAndHandlesBlanks) {
    const std::string P = Dir + "/with blank";
    fs::create_directories(P + "/locked");
    WriteFile(P + "/locked/un setup", "x");
    // CleanupScriptText is written with mode 0700, in the same way as the real removal pass writes
    // it.
    WriteFile(P + "/DeleteMe.sh", CleanupScriptText(), 0700);
    // A copy that cannot be deleted (a non-empty folder in its place): the retry ends.
    auto T0 = std::chrono::steady_clock::now();
    // The busy folder has content, so every attempt to delete it as a file fails. The script must
    // still stop retrying and delete itself.
    fs::create_directories(P + "/busy/inner");
    ASSERT_EQ(std::system(("/bin/sh '" + P + "/DeleteMe.sh' '" + P + "/busy'").c_str()), 0);
    // A retry loop that never ends would exceed this 15-second limit.
    EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::seconds(15));
    EXPECT_FALSE(fs::exists(P + "/DeleteMe.sh"));
    EXPECT_TRUE(fs::exists(P + "/busy")) << "nothing but the named file is touched";
    WriteFile(P + "/DeleteMe.sh", CleanupScriptText(), 0700);
    // Both the folder name and the file name contain a blank, which checks the quoting inside the
    // script.
    ASSERT_EQ(std::system(("/bin/sh '" + P + "/DeleteMe.sh' '" + P + "/locked/un setup'").c_str()), 0);
    EXPECT_FALSE(fs::exists(P + "/locked/un setup"));
    // P still holds the busy folder, so it must remain.
    EXPECT_TRUE(fs::exists(P)) << "a folder that is not empty stays";
}

// Files the user placed in the install folder are kept, and the single error message lists each of
// them by full path.
TEST_F(UninstallTest, ForeignFilesInTheInstallFolderStayAndAreNamed) {
    WriteFile(Target + "/my notes.txt", "mine");
    WriteFile(Target + "/data files/extra.txt", "mine too");
    const std::string Copy = MakeCopy();
    // The pass returns 1 because foreign files remain, even though every installed file in the
    // same folders has gone.
    EXPECT_EQ(RemovalPass(Copy, Target, S), 1);
    EXPECT_EQ(ReadFile(Target + "/my notes.txt"), "mine");
    EXPECT_EQ(ReadFile(Target + "/data files/extra.txt"), "mine too");
    EXPECT_FALSE(fs::exists(Target + "/tuvrel"));
    EXPECT_FALSE(fs::exists(Target + "/data files/big blob.bin"));
    EXPECT_FALSE(fs::exists(Target + "/data files/deep"));
    EXPECT_FALSE(fs::exists(Target + "/tuvrel.net"));
    // The install list is removed along with the files it names.
    EXPECT_FALSE(fs::exists(Target + "/" + InstallListName));
    ASSERT_EQ(Dialogs.Errors.size(), 1u);
    EXPECT_NE(Dialogs.Errors[0].find(Target + "/my notes.txt"), std::string::npos);
    EXPECT_NE(Dialogs.Errors[0].find(Target + "/data files/extra.txt"), std::string::npos);
}

// Each row gives arguments that must be refused before anything is deleted, together with a
// fragment its error has to contain.
TEST_F(UninstallTest, FoldersThatAreNotInstallFoldersAndOtherArgumentsRemoveNothing) {
    const std::string Copy = MakeCopy();
    fs::create_directories(Home + "/plain");
    WriteFile(Home + "/fake/tuvrel", "x");
    WriteFile(Home + "/fake/uninstall", "x");
    struct Case {
        std::vector<std::string> Args;
        const char* Why;
    } Cases[] = {
        {{RemovalPassOption, Home}, "不是本程序的安装文件夹"},
        {{RemovalPassOption, Home + "/plain"}, "不是本程序的安装文件夹"},
        {{RemovalPassOption, Home + "/fake"}, "不是本程序的安装文件夹"},
        {{RemovalPassOption, Home + "/missing"}, "不是一个文件夹"},
        {{RemovalPassOption, "/"}, "不是本程序的安装文件夹"},
        {{"--help"}, "卸载程序不接受参数 \"--help\""},
        {{Target}, "卸载程序不接受参数"},
        {{RemovalPassOption, Target, "x"}, "卸载程序不接受参数"},
    };
    // Errors is cleared for every case, so each case must produce exactly one error that contains
    // both its reason and the phrase saying no file was deleted, with the entries and program
    // still in place.
    for (const Case& C : Cases) {
        Dialogs.Errors.clear();
        EXPECT_NE(RunUninstaller(Copy, C.Args, S), 0);
        ASSERT_EQ(Dialogs.Errors.size(), 1u);
        EXPECT_NE(Dialogs.Errors[0].find(C.Why), std::string::npos) << Dialogs.Errors[0];
        EXPECT_NE(Dialogs.Errors[0].find("没有删除任何文件"), std::string::npos) << Dialogs.Errors[0];
        EXPECT_TRUE(EntriesPresent());
        EXPECT_TRUE(fs::exists(Target + "/tuvrel"));
    }
    // The install folder itself holding a linked program is no install folder either.
    fs::remove(Target + "/tuvrel");
    // If the program in the folder is a symbolic link, the folder fails the install-folder check,
    // so the pass deletes nothing and returns 1.
    fs::create_symlink("/bin/true", Target + "/tuvrel");
    EXPECT_EQ(RemovalPass(Copy, Target, S), 1);
    EXPECT_TRUE(EntriesPresent());
    // An uninstaller run outside an install folder asks nothing.
    Dialogs.Messages.clear();
    // Run from a plain folder, the confirmation pass shows a single message, returns 1 and starts
    // no private copy.
    EXPECT_EQ(ConfirmationPass(Home + "/plain/uninstall", S), 1);
    EXPECT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_TRUE(Launcher.Starts.empty() || Launcher.Starts.back().Program == "nice");
}

// Drives the real Qt question box. Yes is its default button, Esc and closing the window both
// count as Yes (stop), and only No lets the uninstall go on.
TEST_F(UninstallTest, TheRealBoxStopsOnEscAndOnClose) {
    TQtSetupDialogs Real;
    auto Answer = [&](const std::function<void(QMessageBox*)>& Act) {
        // A zero-delay single shot fires once the modal box has entered its own event loop, so the
        // box is already visible when the lambda searches for it.
        QTimer::singleShot(0, [&] {
            for (QWidget* W : QApplication::topLevelWidgets())
                if (auto* Box = qobject_cast<QMessageBox*>(W); Box && Box->isVisible()) {
                    EXPECT_EQ(Box->standardButton(Box->defaultButton()), QMessageBox::Yes);
                    Act(Box);
                    return;
                }
            // Reached only if no visible QMessageBox was found among the top-level widgets.
            ADD_FAILURE() << "no box shown";
        });
        return Real.WarningYesNo(ConfirmationText(Target));
    };
    EXPECT_TRUE(Answer([](QMessageBox* B) {
        QKeyEvent Esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(B, &Esc);
    }));
    EXPECT_TRUE(Answer([](QMessageBox* B) { B->close(); }));
    EXPECT_FALSE(Answer([](QMessageBox* B) { B->button(QMessageBox::No)->click(); }));
    EXPECT_TRUE(Answer([](QMessageBox* B) { B->button(QMessageBox::Yes)->click(); }));
}

TEST_F(UninstallTest, AsSuperuserTheFilesAreDeletedForRealAndTheCallersAutostartGoes) {
    // A system install, as the installer makes it under sudo for alice.
    if (!BecomeSudoCaller()) GTEST_SKIP() << "needs the superuser";
    FakeDialogs D;
    FakeLauncher L;
    TForm1 Form(nullptr, &D, &L);
    Form.SourceFolder = Release;
    ASSERT_TRUE(Form.Install());
    // With superuser rights the installer uses the system location under Dir/opt and not the
    // per-user Target.
    const std::string Sys = Dir + "/opt/Quelvo";
    // Her auto-start entry, as the installed program writes it.
    fs::create_directories(Dir + "/alice/.config/autostart");
    CreateShortcut(Sys + "/tuvrel", "autorun", Dir + "/alice/.config/autostart/" + AutoStartEntryName, "", "");
    // The caller's config folder is given to the caller's uid, in the same way as the program
    // writes it when it runs as that user.
    GiveTo(Dir + "/alice/.config", CallerUid);
    const std::string Copy = MakeCopy();
    EXPECT_EQ(RemovalPass(Copy, Sys, S), 0) << (Dialogs.Errors.empty() ? "" : Dialogs.Errors[0]);
    EXPECT_FALSE(fs::exists(Sys));
    EXPECT_FALSE(fs::exists(Dir + "/alice/Desktop/Quelvo.desktop"));
    EXPECT_FALSE(fs::exists(Dir + "/usr/local/share/applications/Quelvo"));
    EXPECT_FALSE(fs::exists(Dir + "/alice/.config/autostart/" + AutoStartEntryName));
    // A system removal deletes the files outright, so no trash folder is created.
    EXPECT_FALSE(fs::exists(Home + "/.local/share/Trash")) << "no trash for a system removal";
    // The user's own per-user install and entries are not touched.
    EXPECT_TRUE(fs::exists(Target + "/tuvrel"));
    EXPECT_TRUE(fs::exists(Home + "/.config/autostart/" + AutoStartEntryName));
}
