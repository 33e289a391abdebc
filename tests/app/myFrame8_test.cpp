// The options frame: the bars and radios, the AutoEnd / EndFlags encoding of "确定", and the
// auto-start entry in an autostart folder under a temporary XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/myFrame8.h"
#include "core/Qk_Shell.h"
#include "core/TaskStore.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Every text handed to the frame's error-box hook is appended here; SetUp clears it, so each test
// sees only its own messages.
std::vector<std::string> Boxes;

// SetUp installs this as TFrame8::ShowErrorBox, so a test can count and search the messages
// without any window opening.
void RecordBox(QWidget*, const std::string& Text) {
    Boxes.push_back(Text);
}

// Reads in binary mode so the entry's "\n" line ends stay exactly as written, which the find calls
// below rely on.
std::string ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

class Frame8Test : public ::testing::Test {
  protected:
    // Points HOME and XDG_CONFIG_HOME at a fresh temporary folder, so the autostart entry lands
    // under Home/config/autostart and never touches the real profile. The shared AutoEnd and
    // EndFlags are zeroed so no test inherits another's values.
    void SetUp() override {
        browser_test::App();
        // The application name becomes part of the entry's file name; EntryPath spells out that
        // name.
        QCoreApplication::setApplicationName("Quelvo");
        Home = MakeTestTempDir("frame8_");
        setenv("HOME", Home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Home + "/config").c_str(), 1);
        unsetenv("APPIMAGE");
        Boxes.clear();
        TFrame8::ShowErrorBox = &RecordBox;
        // MonitorParam is shared state guarded by TaskStateLock; every read and write in these
        // tests takes the lock.
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.AutoEnd = 0;
        MonitorParam.EndFlags = 0;
    }
    // Unhooks RecordBox so no frame created after this fixture writes into Boxes.
    void TearDown() override { TFrame8::ShowErrorBox = nullptr; }

    static uint8_t AutoEnd() {
        std::lock_guard<std::mutex> L(TaskStateLock);
        return MonitorParam.AutoEnd;
    }
    static uint8_t EndFlags() {
        std::lock_guard<std::mutex> L(TaskStateLock);
        return MonitorParam.EndFlags;
    }
    // Must equal TFrame8::AutoStartShortcutPath(); the first autostart test checks that, and the
    // later tests then rely on this path.
    std::string EntryPath() const { return Home + "/config/autostart/Quelvo开机启动.desktop"; }

    std::string Home;
};

TEST_F(Frame8Test, ComponentsStartAsCreated) {
    TFrame8 F;
    EXPECT_EQ(F.size(), QSize(337, 298));
    EXPECT_TRUE(F.RadioButton4->isChecked());
    EXPECT_TRUE(F.RadioButton1->isChecked());
    EXPECT_EQ(F.TrackBar1->minimum(), 1);
    EXPECT_EQ(F.TrackBar1->maximum(), 200);
    EXPECT_EQ(F.TrackBar1->value(), 200);
    EXPECT_EQ(F.TrackBar2->minimum(), 1);
    EXPECT_EQ(F.TrackBar2->maximum(), 24);
    EXPECT_EQ(F.TrackBar2->value(), 24);
    EXPECT_EQ(F.Label1->text().toStdString(), "200小时后");
    EXPECT_EQ(F.Label2->text().toStdString(), "24 点整");
    EXPECT_EQ(F.GroupBox2->title().toStdString(), "[ 登录设置 ]");
    EXPECT_EQ(F.GroupBox1->title().toStdString(), "[ 自动结束时间 ]");
    EXPECT_EQ(F.RadioButton5->text().toStdString(), "已登录");
    EXPECT_EQ(F.RadioButton6->text().toStdString(), "重新登录");
    EXPECT_EQ(F.RadioButton2->text().toStdString(), "    ");
    EXPECT_EQ(F.CheckBox1->text().toStdString(), "开机自动执行");
    EXPECT_EQ(F.CheckBox2->text().toStdString(), "结束后关闭计算机");
    EXPECT_EQ(F.CheckBox3->text().toStdString(), "远程结束后关闭计算机");
    EXPECT_EQ(F.Button1->text().toStdString(), "确定");
    for (const char* Name : {"RadioButton1", "RadioButton2", "RadioButton3", "RadioButton4", "RadioButton5",
                             "RadioButton6", "TrackBar1", "TrackBar2", "CheckBox1", "CheckBox2", "CheckBox3",
                             "Label1", "Label2", "Bevel1", "Button1", "GroupBox1", "GroupBox2"})
        EXPECT_NE(F.findChild<QWidget*>(Name), nullptr) << Name;
}

// Moving a bar rewrites its label and checks its radio. RadioButton1 only disables CheckBox2 and
// leaves its check mark alone.
TEST_F(Frame8Test, BarsShowTheirValueAndSelectTheirRadio) {
    TFrame8 F;
    F.CheckBox2->setChecked(true);
    F.TrackBar1->setValue(5);
    EXPECT_EQ(F.Label1->text().toStdString(), "5小时后");
    EXPECT_TRUE(F.RadioButton2->isChecked());
    EXPECT_TRUE(F.CheckBox2->isEnabled());
    F.TrackBar2->setValue(8);
    EXPECT_EQ(F.Label2->text().toStdString(), "8 点整");
    EXPECT_TRUE(F.RadioButton3->isChecked());
    // "不启用" disables the power-off box but keeps its mark.
    F.RadioButton1->setChecked(true);
    EXPECT_FALSE(F.CheckBox2->isEnabled());
    EXPECT_TRUE(F.CheckBox2->isChecked());
}

// AutoEnd holds 0 for RadioButton1, bar + 25 for RadioButton2 (1..200 gives 26..225) and bar + 1
// for RadioButton3 (1..24 gives 2..25). For example, hours bar 5 gives 30 and o'clock bar 8 gives
// 9. EndFlags is CheckBox2 as bit 0 plus CheckBox3 as bit 1, recorded even when RadioButton1 is
// checked.
TEST_F(Frame8Test, ConfirmEncodesAutoEndAndEndFlags) {
    struct Case {
        int Radio; // 1 none, 2 hours, 3 o'clock
        int Bar;
        bool Off, Remote;
        uint8_t AutoEnd, EndFlags;
    };
    const std::vector<Case> Cases = {
        {1, 0, false, false, 0, 0},  {1, 0, true, false, 0, 1},   {2, 1, false, true, 26, 2},
        {2, 200, true, true, 225, 3}, {3, 1, false, false, 2, 0}, {3, 24, true, false, 25, 1},
        {2, 5, false, false, 30, 0}, {3, 8, false, false, 9, 0},
    };
    // A fresh frame per case, so every case starts from RadioButton1 and both bars at their
    // maximum.
    for (const Case& C : Cases) {
        TFrame8 F;
        int OkCount = 0;
        TFrame8* Sender = nullptr;
        F.OnOK = [&](TFrame8* S) {
            ++OkCount;
            Sender = S;
        };
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            // Neither range nor 0 contains 77, so a confirm that skipped writing AutoEnd would
            // fail the case.
            MonitorParam.AutoEnd = 77;
        }
        // The bars start at their maximum, so setting that value directly would change nothing and
        // select no radio. Another value is set first: bar 200 goes 199 then 200, while bar 1 goes
        // 200 (no change) then 1.
        if (C.Radio == 2) {
            F.TrackBar1->setValue(C.Bar == 200 ? 199 : 200);
            F.TrackBar1->setValue(C.Bar);
        } else if (C.Radio == 3) {
            F.TrackBar2->setValue(C.Bar == 24 ? 23 : 24);
            F.TrackBar2->setValue(C.Bar);
        }
        F.CheckBox2->setChecked(C.Off);
        F.CheckBox3->setChecked(C.Remote);
        F.Button1Click();
        EXPECT_EQ(AutoEnd(), C.AutoEnd) << C.Radio << "/" << C.Bar;
        EXPECT_EQ(EndFlags(), C.EndFlags) << C.Radio << "/" << C.Bar;
        // OnOK fires once per confirm and receives the frame itself.
        EXPECT_EQ(OkCount, 1);
        EXPECT_EQ(Sender, &F);
    }
}

// Qt ignores unchecking the checked button of an auto-exclusive group, so exclusivity is turned
// off first. That leaves all three end radios unchecked, and confirm then leaves AutoEnd at 42.
TEST_F(Frame8Test, ConfirmWithNoEndRadioKeepsAutoEnd) {
    TFrame8 F;
    F.RadioButton1->setAutoExclusive(false);
    F.RadioButton1->setChecked(false);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.AutoEnd = 42;
    }
    F.Button1Click(); // no handler assigned: nothing is called
    EXPECT_EQ(AutoEnd(), 42);
}

// The autostart folder does not exist beforehand, so this also covers CreateAutoStartShortcut
// making it.
TEST_F(Frame8Test, AutoStartEntryIsCreatedReadBackAndDeleted) {
    EXPECT_FALSE(fs::exists(Home + "/config/autostart"));
    EXPECT_EQ(TFrame8::AutoStartShortcutPath(), EntryPath());
    EXPECT_FALSE(TFrame8::AutoStartShortcutExists());
    TFrame8::CreateAutoStartShortcut(); // the missing folder is made
    ASSERT_TRUE(fs::is_regular_file(EntryPath()));
    EXPECT_TRUE(TFrame8::AutoStartShortcutExists());
    const std::string Text = ReadFile(EntryPath());
    const std::string Program = QCoreApplication::applicationFilePath().toStdString();
    EXPECT_NE(Text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(Text.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(Text.find("Exec=" + QuoteExecArgument(Program) + " autorun\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("Path=" + fs::path(Program).parent_path().string() + "\n"), std::string::npos) << Text;
    EXPECT_EQ(Text.find("Icon="), std::string::npos);
    EXPECT_EQ(Text.find("Comment="), std::string::npos);
    // Masking with perms::all drops any special bits; the mode expected is 0644.
    const auto Perms = fs::status(EntryPath()).permissions();
    EXPECT_EQ(Perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    // Runs the validator only where it is installed; otherwise this step is skipped.
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
        const std::string Cmd = "desktop-file-validate '" + EntryPath() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(Cmd.c_str()), 0);
    }
    TFrame8::DeleteAutoStartShortcut();
    EXPECT_FALSE(fs::exists(EntryPath()));
    // Deleting an entry that is already gone must not raise.
    TFrame8::DeleteAutoStartShortcut(); // nothing to delete: no error
}

TEST_F(Frame8Test, HiddenEntryDoesNotCountAsPresent) {
    fs::create_directories(Home + "/config/autostart");
    // Each temporary ofstream truncates the file, so the second write replaces the first rather
    // than adding to it.
    std::ofstream(EntryPath()) << "[Desktop Entry]\nType=Application\nName=Quelvo\nExec=x autorun\nHidden=true\n";
    EXPECT_FALSE(TFrame8::AutoStartShortcutExists());
    std::ofstream(EntryPath()) << "[Desktop Entry]\nType=Application\nName=Quelvo\nExec=x autorun\nHidden=false\n";
    EXPECT_TRUE(TFrame8::AutoStartShortcutExists());
}

// Confirm creates the entry only when CheckBox1 is set and no entry exists, and deletes it only
// when the box is clear.
TEST_F(Frame8Test, ConfirmTouchesTheEntryOnlyOnADifference) {
    TFrame8 F;
    int OkCount = 0;
    F.OnOK = [&](TFrame8*) { ++OkCount; };
    F.CheckBox1->setChecked(true);
    F.Button1Click();
    ASSERT_TRUE(TFrame8::AutoStartShortcutExists());
    // An existing entry is not rewritten.
    std::ofstream(EntryPath(), std::ios::app) << "X-Mine=1\n";
    F.Button1Click();
    EXPECT_NE(ReadFile(EntryPath()).find("X-Mine=1"), std::string::npos);
    F.CheckBox1->setChecked(false);
    F.Button1Click();
    EXPECT_FALSE(fs::exists(EntryPath()));
    EXPECT_EQ(OkCount, 3);
    EXPECT_TRUE(Boxes.empty());
}

// Creating the autostart folder fails because a plain file holds its name. The frame reports one
// error box, clears CheckBox1 to match the disk and skips OnOK.
TEST_F(Frame8Test, AFailedWriteShowsABoxAndTheRealState) {
    // The autostart folder cannot be made: a file stands in its place.
    fs::create_directories(Home + "/config");
    std::ofstream(Home + "/config/autostart") << "not a folder";
    // The store goes into a data folder of the test's.
    const std::string Data = Home + "/data";
    setenv("TUVREL_HOME", Data.c_str(), 1);
    // Its destructor unsets TUVREL_HOME when the scope ends, including after a failed ASSERT
    // returns early.
    struct TUnset {
        ~TUnset() { unsetenv("TUVREL_HOME"); }
    } Unset;
    TFrame8 F;
    int OkCount = 0;
    F.OnOK = [&](TFrame8*) { ++OkCount; };
    F.TrackBar1->setValue(2);
    F.CheckBox1->setChecked(true);
    F.Button1Click();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].find("开机启动"), std::string::npos) << Boxes[0];
    EXPECT_FALSE(F.CheckBox1->isChecked());
    EXPECT_EQ(OkCount, 0);
    // TrackBar1 moved from 200 to 2 selects the hours radio, giving 2 + 25 = 27.
    EXPECT_EQ(AutoEnd(), 27); // already changed in memory
    // and on disk: a crash while the window stays open does not bring the old settings back
    TMonitorParam Stored;
    // The settings were saved to the data folder before the autostart step failed.
    ASSERT_TRUE(LoadTaskStore(Data + "/tuvrel.net", Stored));
    EXPECT_EQ(Stored.AutoEnd, 27);
}

TEST_F(Frame8Test, AFailedDeleteRaises) {
    // A folder in the entry's place cannot be removed as a file.
    fs::create_directories(EntryPath() + "/inside");
    // std::filesystem reports failures as filesystem_error, which derives from std::system_error,
    // so either type satisfies this check.
    EXPECT_THROW(TFrame8::DeleteAutoStartShortcut(), std::system_error);
}

} // namespace
