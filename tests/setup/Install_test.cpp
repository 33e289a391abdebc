/*
 * Tests of the installer window and its copy, run against the temporary home and release folder
 * that the setup fixture builds. InstallTest gives each test a TForm1 wired to fake dialogs and a
 * fake program starter. InstallInto types a target the way a user would and presses Install, and
 * ExpectInstalled checks the result against the manifest, the install list and any leftover
 * temporaries. The tests cover captions, desktop entries, the progress bar's history, cancelling,
 * browsing, refused targets and superuser installs. Two tests without the fixture call
 * ChunkSizeFor and CopyFileWithProgress directly.
 */
#include "setup/install/Unit1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include "tests/setup/SetupFixture.h"

using namespace setup_test;

namespace {

class InstallTest : public SetupTest {
  protected:
    // The form is built only after the base SetUp has pointed HOME and XDG_* into the sandbox and
    // made the release folder, so the default target checked later lies inside the temporary home.
    void SetUp() override {
        SetupTest::SetUp();
        Form = std::make_unique<TForm1>(nullptr, &Dialogs, &Launcher);
        Form->SourceFolder = Release;
    }
    // The window is destroyed before the base TearDown restores the environment and deletes the
    // temporary folder.
    void TearDown() override {
        Form.reset();
        SetupTest::TearDown();
    }
    // Returns Install's own result, so a refusal shows up as false and its text lands in
    // Dialogs.Messages.
    bool InstallInto(const std::string& Target) {
        Form->ComboBox1->setCurrentText(QString::fromStdString(Target));
        return Form->Install();
    }
    // symlink_status is used so that a link is checked as itself and not followed; a link must
    // match by its target text, and any other entry must match by bytes and permission bits.
    void ExpectInstalled(const std::string& Target) {
        for (const std::string& Rel : Manifest) {
            std::string S = Release + "/" + Rel, D = Target + "/" + Rel;
            ASSERT_TRUE(fs::exists(fs::symlink_status(D))) << D;
            EXPECT_EQ(fs::is_symlink(fs::symlink_status(D)), fs::is_symlink(fs::symlink_status(S))) << Rel;
            if (fs::is_symlink(fs::symlink_status(S))) {
                EXPECT_EQ(fs::read_symlink(D), fs::read_symlink(S));
                continue;
            }
            EXPECT_TRUE(SameBytes(D, S)) << Rel;
            EXPECT_EQ(ModeOf(D), ModeOf(S)) << Rel;
        }
        // stray.txt lies in the release folder but not in the manifest, so it must not be copied.
        EXPECT_FALSE(fs::exists(Target + "/stray.txt"));
        TInstallList Listed;
        const int Fd = ::open(Target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // If open fails, the && stops before ReadInstallList can be called with -1.
        ASSERT_TRUE(Fd >= 0 && ReadInstallList(Fd, Listed));
        ::close(Fd);
        // The list is sorted before comparing because Manifest is kept in sorted order.
        std::sort(Listed.Files.begin(), Listed.Files.end());
        EXPECT_EQ(Listed.Files, Manifest);
        // No temporary is left behind: each was renamed to its name.
        for (auto& E : fs::recursive_directory_iterator(Target)) {
            const std::string Name = E.path().filename().string();
            const fs::path Folder = E.path().parent_path();
            for (const std::string& Rel : Manifest) {
                // A name is tested only against manifest files that share its folder, while the
                // install list's temporary is looked for at every level.
                if (fs::path(Target + "/" + Rel).parent_path() == Folder) {
                    EXPECT_FALSE(IsTempNameFor(Name, fs::path(Rel).filename().string())) << E.path();
                }
            }
            EXPECT_FALSE(IsTempNameFor(Name, InstallListName)) << E.path();
        }
    }
    FakeDialogs Dialogs;
    FakeLauncher Launcher;
    std::unique_ptr<TForm1> Form;
};

} // namespace

TEST_F(InstallTest, WindowHasItsComponentsAndCaptions) {
    EXPECT_EQ(Form->windowTitle().toStdString(), "Quelvo - 网页数据监控软件安装程序");
    EXPECT_EQ(Form->size(), QSize(520, 359));
    for (const char* Name : {"Image1", "Memo1", "Label1", "ComboBox1", "Button3", "Label2", "ProgressBar1", "Bevel1",
                             "CheckBox1", "Button1", "Button2"})
        EXPECT_NE(Form->findChild<QWidget*>(Name), nullptr) << Name;
    EXPECT_EQ(Form->Label1->text().toStdString(), "目标文件夹");
    EXPECT_EQ(Form->Button3->text().toStdString(), "浏览...");
    EXPECT_EQ(Form->Label2->text().toStdString(), "安装进度");
    EXPECT_EQ(Form->CheckBox1->text().toStdString(), "安装后打开");
    EXPECT_TRUE(Form->CheckBox1->isChecked());
    EXPECT_EQ(Form->Button1->text().toStdString(), "安装");
    EXPECT_EQ(Form->Button2->text().toStdString(), "取消");
    EXPECT_TRUE(Form->ComboBox1->isEditable());
    EXPECT_EQ(Form->ComboBox1->completer(), nullptr);
    EXPECT_EQ(Form->Image1->size(), QSize(97, 297));
    const std::string Memo = Form->Memo1->toPlainText().toStdString();
    EXPECT_NE(Memo.find("简介"), std::string::npos);
    EXPECT_NE(Memo.find("功能介绍"), std::string::npos);
    size_t Stars = 0;
    // Each search restarts one byte past the last hit, so every star is counted once.
    for (size_t P = Memo.find("★"); P != std::string::npos; P = Memo.find("★", P + 1)) ++Stars;
    EXPECT_EQ(Stars, 9u);
    // FormCreate: the program-files folder + "/Quelvo".
    EXPECT_EQ(Form->ComboBox1->count(), 1);
    EXPECT_EQ(Form->ComboBox1->currentText().toStdString(), Home + "/.local/share/Quelvo");
}

TEST_F(InstallTest, InstallCopiesTheManifestMakesTheEntriesAndStartsTheProgram) {
    const std::string Target = Home + "/apps/Quelvo Test";
    // On failure, the last message shown is printed to say why.
    ASSERT_TRUE(InstallInto(Target)) << (Dialogs.Messages.empty() ? "" : Dialogs.Messages.back());
    EXPECT_TRUE(Dialogs.Messages.empty());
    ExpectInstalled(Target);

    const std::string Menu = Home + "/.local/share/applications/Quelvo";
    // The Exec path is quoted here because this target contains a blank.
    EXPECT_EQ(ReadFile(Menu + "/tuvrel.desktop"), "[Desktop Entry]\nType=Application\nName=tuvrel\nExec=\"" + Target +
                                                     "/tuvrel\"\nPath=" + Target + "\n");
    EXPECT_NE(ReadFile(Menu + "/卸载Quelvo.desktop").find("Exec=\"" + Target + "/uninstall\"\n"), std::string::npos);
    EXPECT_EQ(ReadFile(Menu + "/帮助.desktop"),
              "[Desktop Entry]\nType=Link\nName=帮助\nURL=http://127.0.0.1:9/Help.php\n");
    const std::string Desk = Home + "/Desktop/Quelvo.desktop";
    EXPECT_NE(ReadFile(Desk).find("Exec=\"" + Target + "/tuvrel\"\n"), std::string::npos);
    EXPECT_EQ(ModeOf(Desk), 0755u);
    // Validation runs only when desktop-file-validate is found by the shell.
    if (HaveValidator())
        for (const std::string& F : {Menu + "/tuvrel.desktop", Menu + "/卸载Quelvo.desktop", Menu + "/帮助.desktop", Desk})
            EXPECT_TRUE(Validates(F)) << F;

    // The bar: the copy from 0 to 70, then the entries' positions.
    const std::vector<int>& B = Form->BarHistory;
    // Eight values at least: the starting 0, the copy's final 70, and the seven entry stages.
    ASSERT_GE(B.size(), 8u);
    EXPECT_EQ(B.front(), 0);
    std::vector<int> Tail(B.end() - 7, B.end());
    EXPECT_EQ(Tail, (std::vector<int>{74, 78, 82, 86, 90, 95, 100}));
    EXPECT_EQ(B[B.size() - 8], 70);
    // A strictly rising history means no position is ever repeated or moved backwards.
    for (size_t I = 1; I < B.size(); ++I) EXPECT_LT(B[I - 1], B[I]);
    // After success the label keeps the text of the last stage.
    EXPECT_EQ(Form->Label2->text().toStdString(), "安装进度 [ 正在写注册表项目... ]");
    EXPECT_EQ(Form->TotalSize, Form->CopiedSize);

    ASSERT_EQ(Launcher.Starts.size(), 1u);
    EXPECT_EQ(Launcher.Starts[0].Program, Target + "/tuvrel");
    EXPECT_TRUE(Launcher.Starts[0].Args.empty());
    EXPECT_EQ(Launcher.Starts[0].WorkDir, Target);
    EXPECT_TRUE(Form->Button1->isEnabled());
}

// The target has a blank, so this checks that the Exec quoting survives the shell's splitting.
TEST_F(InstallTest, TheEntriesExecLineStartsTheInstalledProgram) {
    const std::string Target = Home + "/apps/with blank";
    ASSERT_TRUE(InstallInto(Target));
    // Run the desktop entry's Exec line through the shell, as a launcher would split it.
    std::string Text = ReadFile(Home + "/Desktop/Quelvo.desktop");
    size_t P = Text.find("Exec=");
    // The command starts 5 characters past "Exec=" and runs to the end of that line.
    std::string Exec = Text.substr(P + 5, Text.find('\n', P) - P - 5);
    std::string Cmd = Exec + " hello > '" + Dir + "/out.txt'";
    ASSERT_EQ(std::system(Cmd.c_str()), 0);
    // The fixture's tuvrel script echoes "tuvrel" and its arguments, so "hello" comes back as
    // "tuvrel hello".
    EXPECT_EQ(ReadFile(Dir + "/out.txt"), "tuvrel hello\n");
}

TEST_F(InstallTest, UncheckedStartsNothingAndTypedTargetsKeepTheirName) {
    Form->CheckBox1->setChecked(false);
    // The trailing slashes are dropped, and unlike a browsed folder a typed target gets no
    // "/Quelvo" appended.
    ASSERT_TRUE(InstallInto(Home + "/typed//"));
    EXPECT_TRUE(Launcher.Starts.empty());
    ExpectInstalled(Home + "/typed");
    EXPECT_FALSE(fs::exists(Home + "/typed/Quelvo"));
    // This expected Exec line has no quotes, unlike the one for the blank-containing target above.
    EXPECT_NE(ReadFile(Home + "/.local/share/applications/Quelvo/卸载Quelvo.desktop").find("Exec=" + Home + "/typed/uninstall\n"),
              std::string::npos);
}

TEST_F(InstallTest, InstallIsDisabledWhileTheCopyRunsAndCancelStopsIt) {
    // The copy processes messages after each chunk: a timer fires inside it.
    bool SeenDisabled = false;
    // A zero timer fires only when events are processed, which happens here between the copy's
    // chunks; the press on "取消" therefore lands during the copy.
    QTimer::singleShot(0, Form.get(), [&] {
        SeenDisabled = !Form->Button1->isEnabled() && Form->Installing;
        Form->Button2Click(); // "取消" while copying
    });
    // A cancelled install reports failure.
    EXPECT_FALSE(InstallInto(Home + "/apps/Q"));
    EXPECT_TRUE(SeenDisabled);
    EXPECT_TRUE(Form->Button1->isEnabled());
    EXPECT_FALSE(Form->Installing);
    // The install list already exists when the copy is stopped, so what was copied can still be
    // found later.
    EXPECT_TRUE(fs::is_regular_file(Home + "/apps/Q/" + InstallListName)) << "a stopped install stays an install";
    EXPECT_TRUE(Launcher.Starts.empty());
    // A second press starts again from zero.
    ASSERT_TRUE(InstallInto(Home + "/apps/Q"));
    EXPECT_EQ(Form->CopiedSize, Form->TotalSize);
    // CopiedSize is reset for the second run; otherwise it could not equal TotalSize with the bar
    // at 100.
    EXPECT_EQ(Form->ProgressBar1->value(), 100);
}

TEST_F(InstallTest, BrowsingAppendsTheProductFolder) {
    // Folder is what the fake folder dialog returns; its title is recorded in Messages.
    Dialogs.Folder = "/";
    Form->Button3Click();
    EXPECT_EQ(Dialogs.Messages.back(), "选择目标文件夹");
    // "/" plus the product folder gives "/Quelvo", with no doubled slash; a trailing slash is
    // handled the same way below.
    EXPECT_EQ(Form->ComboBox1->currentText().toStdString(), "/Quelvo");
    Dialogs.Folder = Home + "/x/";
    Form->Button3Click();
    EXPECT_EQ(Form->ComboBox1->currentText().toStdString(), Home + "/x/Quelvo");
    // The FormCreate default plus two browsed folders make three items.
    EXPECT_EQ(Form->ComboBox1->count(), 3);
    // An empty answer stands for a cancelled dialog: both the text and the list stay as they were.
    Dialogs.Folder = "";
    Form->Button3Click();
    EXPECT_EQ(Form->ComboBox1->currentText().toStdString(), Home + "/x/Quelvo");
    EXPECT_EQ(Form->ComboBox1->count(), 3);
}

TEST_F(InstallTest, BadTargetsAreRefusedWithAMessageAndNothingIsWritten) {
    WriteFile(Home + "/afile", "x");
    WriteFile(Home + "/work/mine.txt", "my data");
    struct Case {
        std::string Target;
        std::string Message; // the start of the message
    } Cases[] = {
        {"", "empty dir"},
        {Home + "/afile/sub", "error dir"},
        {Home + "/afile", "error dir"},
        {"relative/folder", "error dir"},
        {Release, "目标文件夹不能是安装程序所在的文件夹"},
        {Release + "/inner", "目标文件夹不能是安装程序所在的文件夹"},
        {"/", "不能使用根目录"},
        {Home, "不能使用用户主目录"},
        {Home + "/Desktop", "不能使用系统或用户的标准文件夹"},
        {Home + "/work", "文件夹 \"" + Home + "/work\" 不是空的"},
    };
    for (const Case& C : Cases) {
        // Messages are cleared so that front() is this case's first message; rfind(prefix, 0) == 0
        // tests that the message starts with the prefix.
        Dialogs.Messages.clear();
        EXPECT_FALSE(InstallInto(C.Target)) << C.Target;
        ASSERT_FALSE(Dialogs.Messages.empty()) << C.Target;
        EXPECT_EQ(Dialogs.Messages.front().rfind(C.Message, 0), 0u) << C.Target << ": " << Dialogs.Messages.front();
    }
    // Across all the refusals, no folder, menu entry or copied file may have been made.
    EXPECT_FALSE(fs::exists(Release + "/inner"));
    EXPECT_FALSE(fs::exists(Home + "/.local/share/applications"));
    EXPECT_FALSE(fs::exists(Home + "/work/tuvrel"));
    EXPECT_TRUE(Launcher.Starts.empty());
    EXPECT_TRUE(Form->Button1->isEnabled());
}

TEST_F(InstallTest, AForeignFolderCanTakeTheProductFolderAndAnEarlierInstallIsRenewed) {
    WriteFile(Home + "/work/mine.txt", "my data");
    // Yes to the question about the non-empty folder: the product folder is then made inside it,
    // and mine.txt is left untouched.
    Dialogs.QuestionAnswer = true;
    ASSERT_TRUE(InstallInto(Home + "/work"));
    ExpectInstalled(Home + "/work/Quelvo");
    EXPECT_EQ(ReadFile(Home + "/work/mine.txt"), "my data");
    // Installing again over the earlier install asks nothing.
    Dialogs.Messages.clear();
    // Changing the release makes it visible that the second install really overwrites the files.
    WriteFile(Release + "/tuvrel", "#!/bin/sh\necho new\n", 0755);
    ASSERT_TRUE(InstallInto(Home + "/work/Quelvo"));
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_EQ(ReadFile(Home + "/work/Quelvo/tuvrel"), "#!/bin/sh\necho new\n");
}

TEST_F(InstallTest, AMissingManifestOrShippedFileStopsBeforeCopying) {
    // The check happens before copying: the single error names the missing file, and the target
    // gets nothing.
    fs::remove(Release + "/sounds/ERROR.wav");
    EXPECT_FALSE(InstallInto(Home + "/a"));
    ASSERT_EQ(Dialogs.Errors.size(), 1u);
    EXPECT_NE(Dialogs.Errors[0].find("sounds/ERROR.wav"), std::string::npos);
    EXPECT_FALSE(fs::exists(Home + "/a/tuvrel"));
    fs::remove(Release + "/" + ManifestName);
    EXPECT_FALSE(InstallInto(Home + "/b"));
    EXPECT_NE(Dialogs.Errors.back().find(ManifestName), std::string::npos);
}

TEST_F(InstallTest, AnEntryThatCannotBeWrittenIsNamedAndTheWindowStays) {
    // A regular file sits where the menu folder must go, so the first menu entry cannot be
    // written.
    WriteFile(Home + "/.local/share/applications/Quelvo", "a file in the way");
    EXPECT_FALSE(InstallInto(Home + "/apps/Q"));
    ASSERT_EQ(Dialogs.Errors.size(), 1u);
    EXPECT_EQ(Dialogs.Errors[0].rfind("无法创建开始菜单项 \"tuvrel.desktop\"", 0), 0u) << Dialogs.Errors[0];
    ExpectInstalled(Home + "/apps/Q"); // what was copied stays
    EXPECT_EQ(Form->Label2->text().toStdString(), "安装进度 [ 正在创建开始菜单项... ]");
    EXPECT_TRUE(Launcher.Starts.empty());
}

TEST_F(InstallTest, WithoutAServiceHostThereIsNoHelpEntry) {
    fs::remove(Release + "/tuvrel.ini");
    // The manifest is rewritten without tuvrel.ini so the release stays consistent with it.
    Manifest.erase(std::find(Manifest.begin(), Manifest.end(), "tuvrel.ini"));
    WritePathList(Release + "/" + ManifestName, Manifest);
    ASSERT_TRUE(InstallInto(Home + "/apps/Q"));
    EXPECT_FALSE(fs::exists(Home + "/.local/share/applications/Quelvo/帮助.desktop"));
    EXPECT_TRUE(fs::exists(Home + "/.local/share/applications/Quelvo/tuvrel.desktop"));
}

TEST_F(InstallTest, AsSuperuserSystemFoldersAndNeverStartingAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser";
    // Root is the switch that the fixture's IsRoot hook returns, and FormCreate runs again so that
    // it picks the system program folder.
    Root = true;
    Form->FormCreate();
    EXPECT_EQ(Form->ComboBox1->currentText().toStdString(), Dir + "/opt/Quelvo");
    // Without SUDO_USER: no desktop entry and nothing started.
    ASSERT_TRUE(Form->Install());
    ExpectInstalled(Dir + "/opt/Quelvo");
    EXPECT_TRUE(fs::exists(Dir + "/usr/local/share/applications/Quelvo/tuvrel.desktop"));
    EXPECT_FALSE(fs::exists(Home + "/Desktop/Quelvo.desktop"));
    EXPECT_TRUE(Launcher.Starts.empty());
    // Without SUDO_USER (which the fixture unsets), the only message is the notice that no desktop
    // shortcut was made.
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].rfind("没有创建桌面快捷方式 \"Quelvo.desktop\"", 0), 0u) << Dialogs.Messages[0];
    // With it: that user's desktop, written as that user, and the program started as that user.
    ASSERT_TRUE(BecomeSudoCaller());
    ASSERT_TRUE(Form->Install());
    const std::string Desk = Dir + "/alice/Desktop/Quelvo.desktop";
    struct stat St {};
    ASSERT_EQ(::lstat(Desk.c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, CallerUid);
    // Masking with 07777 compares permission bits only, without the file-type bits.
    EXPECT_EQ(St.st_mode & 07777, 0755u);
    ASSERT_EQ(Launcher.Starts.size(), 1u);
    EXPECT_EQ(Launcher.Starts[0].Program, TrustedProgram("runuser")); // never through the PATH
    EXPECT_EQ(fs::path(Launcher.Starts[0].Program).filename(), "runuser");
    // The program is started through runuser as the sudo caller.
    EXPECT_EQ(Launcher.Starts[0].Args, (std::vector<std::string>{"-u", "alice", "--", Dir + "/opt/Quelvo/tuvrel"}));
}

TEST(InstallCopy, ChunkSizesFollowTheHundredthRule) {
    constexpr int64_t MiB = 1048576;
    // For the cases shown, the chunk is one hundredth of the size, with a floor of 1 MiB and a cap
    // of 20 MiB: 200 KiB/100 rises to 1 MiB, 300 MiB/100 is 3 MiB, and 5 GiB/100 (51.2 MiB) is
    // capped to 20 MiB.
    EXPECT_EQ(ChunkSizeFor(0), MiB);
    EXPECT_EQ(ChunkSizeFor(200 * 1024), MiB);
    EXPECT_EQ(ChunkSizeFor(100 * MiB), MiB);
    EXPECT_EQ(ChunkSizeFor(300 * MiB), 3 * MiB);
    EXPECT_EQ(ChunkSizeFor(2000 * MiB), 20 * MiB);
    EXPECT_EQ(ChunkSizeFor(5 * 1024 * MiB), 20 * MiB);
}

TEST(InstallCopy, CopiesChunkByChunkWithTheRemainderLast) {
    // This test has no fixture, so it creates the QApplication and its own temporary folder
    // itself.
    App();
    std::string Dir = MakeTestTempDir("copy");
    constexpr int64_t MiB = 1048576;
    auto Chunks = [&](const std::string& Name, int64_t Size, int64_t Chunk) {
        std::string S = Dir + "/" + Name;
        { std::ofstream(S, std::ios::binary) << std::string(1000, 'a'); }
        // Only the first 1000 bytes are written, which keeps the 100 MiB file cheap on disk.
        fs::resize_file(S, static_cast<uintmax_t>(Size)); // sparse beyond the first bytes
        std::vector<int64_t> Got;
        // The callback records each chunk's byte count; the destination's "out/sub" folders do not
        // exist beforehand and must be made by the copy.
        CopyFileWithProgress(S, Dir + "/out/sub/" + Name, Chunk, [&](int64_t C) { Got.push_back(C); });
        EXPECT_EQ(fs::file_size(Dir + "/out/sub/" + Name), static_cast<uintmax_t>(Size));
        EXPECT_TRUE(SameBytes(Dir + "/out/sub/" + Name, S)) << Name;
        return Got;
    };
    EXPECT_EQ(Chunks("small", 200 * 1024, ChunkSizeFor(200 * 1024)), std::vector<int64_t>{200 * 1024});
    std::vector<int64_t> Hundred = Chunks("hundred", 100 * MiB, ChunkSizeFor(100 * MiB));
    EXPECT_EQ(Hundred, std::vector<int64_t>(100, MiB));
    // 25 MiB + 5 in 20 MiB chunks gives one full chunk and a last chunk of 5 MiB + 5.
    EXPECT_EQ(Chunks("capped", 25 * MiB + 5, 20 * MiB), (std::vector<int64_t>{20 * MiB, 5 * MiB + 5}));
    // An empty file is copied without a single callback.
    EXPECT_TRUE(Chunks("empty", 0, MiB).empty());
    // A source that vanished does nothing; a destination folder that cannot be made skips.
    CopyFileWithProgress(Dir + "/none", Dir + "/out/none", MiB, nullptr);
    EXPECT_FALSE(fs::exists(Dir + "/out/none"));
    // A regular file named blocker stands where the destination folder would have to be created.
    std::ofstream(Dir + "/blocker") << "x";
    CopyFileWithProgress(Dir + "/small", Dir + "/blocker/small", MiB, nullptr);
    EXPECT_FALSE(fs::exists(Dir + "/blocker/small"));
    // Copying a file onto itself leaves it whole.
    std::string Before = ReadFile(Dir + "/small");
    // The same path as source and destination must not truncate the file.
    CopyFileWithProgress(Dir + "/small", Dir + "/small", MiB, nullptr);
    EXPECT_EQ(ReadFile(Dir + "/small"), Before);
    fs::remove_all(Dir);
}
