// The settings of the options window and the login of the login panel, inside the real main
// window: each reaches tuvrel.net at once (a crash afterwards loses nothing), and a store that
// cannot be written is told once, with the file and the reason.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/MainLink.h"
#include "app/Unit1.h"
#include "app/myFrame1.h"
#include "app/myFrame2.h"
#include "app/myFrame8.h"
#include "core/TaskStore.h"
#include "core/Transport.h"
#include "editor/Unit3.h"
#include "engine/ServiceClient.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FakePushService.h"
#include "tests/support/MainWindowState.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Boxes; // every box of the window and its frames, in order

void RecordBox(QWidget*, const QString& Text) {
    Boxes.push_back(Text.toStdString());
}

class SettingsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        browser_test::App();
        Home = MakeTestTempDir("settings-store-");
        setenv("TUVREL_HOME", Home.c_str(), 1);
        // The auto-start entry that the options frame looks at stays inside the test folder.
        setenv("XDG_CONFIG_HOME", (Home + "/config").c_str(), 1);
        test_support::ResetMainWindowState();
        Boxes.clear();
        TForm1::MessageBoxHook = [](int, const std::string& Text) { Boxes.push_back(Text); };
        TUserDialogs::ShowMessage = &RecordBox;
        TUserDialogs::ShowError = &RecordBox;
        test_support::WriteFile(Home + "/tuvrel.ini", "[options]\nautologin=0\nhost=" + Service.Host() + "\n");
        if (!Options) {
            Options = std::make_unique<TForm3>();
            MainLink::HostSettingsFrame(Options.get());
        }
    }
    void TearDown() override {
        delete Form;
        Form = nullptr;
        TForm1::MessageBoxHook = nullptr;
        TUserDialogs::Reset();
        unsetenv("TUVREL_HOME");
        unsetenv("XDG_CONFIG_HOME");
        ServiceHost.clear();
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam{};
    }
    static void TearDownTestSuite() { Options.reset(); }

    std::string Store() const { return Home + "/tuvrel.net"; }
    void WriteStore(uint8_t AutoEnd, uint8_t EndFlags, const std::string& Nick, const std::string& Digest) const {
        TMonitorParam P;
        P.AutoEnd = AutoEnd;
        P.EndFlags = EndFlags;
        P.Nickname = Nick;
        P.PasswordDigest = Digest;
        TTaskParam T;
        T.Name = "A";
        T.PageUrl = "http://127.0.0.1:9/a";
        P.Tasks = {T};
        SaveTaskStore(P, Store(), false);
    }
    void Open() {
        Form = new TForm1;
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form));
    }
    // The options window from the task list, answered by Choose, then "确定".
    void ConfirmOptions(const std::function<void(TFrame8*)>& Choose) {
        if (Form->LoginFrame && Form->LoginFrame->isVisible()) Form->LoginFrame->Button3->click();
        ASSERT_TRUE(Form->TaskListFrame && Form->TaskListFrame->isVisible());
        TFrame8* F = MainLink::SettingsFrame(Options.get());
        bool Answered = false;
        QTimer::singleShot(0, [&] {
            Choose(F);
            Answered = true;
            F->Button1->click();
        });
        // Should the window stay open, the test does not hang on it.
        QTimer::singleShot(10000, Options.get(), [&] { Options->close(); });
        Form->TaskListFrame->Button8->click();
        EXPECT_TRUE(Answered);
    }
    // The login panel's "登录" with this nickname and password.
    void LogIn(const std::string& Nick, const std::string& Password) {
        ASSERT_TRUE(Form->LoginFrame && Form->LoginFrame->isVisible());
        Form->LoginFrame->Edit1->SetText(Nick);
        Form->LoginFrame->Edit2->SetText(Password);
        Form->LoginFrame->Button2->click();
    }
    TMonitorParam OnDisk() const {
        TMonitorParam P;
        EXPECT_TRUE(LoadTaskStore(Store(), P));
        return P;
    }

    std::string Home;
    FakePushService Service;
    TForm1* Form = nullptr;
    static std::unique_ptr<TForm3> Options;
};

std::unique_ptr<TForm3> SettingsStore::Options;

} // namespace

// What 确定 and a login leave in memory is in the file right afterwards, before any exit or start.
TEST_F(SettingsStore, OptionsAndLoginsAreOnDiskAtOnce) {
    const std::string Old = std::string(40, 'e');
    struct TCase {
        const char* What;
        std::string LoginReply; // empty: the options window, not a login
        std::function<void(TFrame8*)> Choose;
        uint8_t AutoEnd, EndFlags;
        std::string Nick, Digest;
    } Cases[] = {
        // The o'clock end with the power-off switched off.
        {"不启用, no power-off", "",
         [](TFrame8* F) {
             F->CheckBox2->setChecked(false);
             F->RadioButton1->click();
         },
         0, 0, "bob", Old},
        {"after 3 hours, both power-offs", "",
         [](TFrame8* F) {
             F->TrackBar1->setValue(3);
             F->CheckBox2->setChecked(true);
             F->CheckBox3->setChecked(true);
         },
         28, 3, "bob", Old},
        // "试用" in the options logs out: the next start sends no automatic login.
        {"试用 logs out", "",
         [](TFrame8* F) { F->RadioButton4->setChecked(true); }, 12, 1, "", ""},
        {"login", FakePushService::LoginAnswer(5, 6), nullptr, 12, 1, "nick", Sha1Hex("abc123")},
        // The typed login stays for the next automatic login.
        {"login, wrong password", "error006", nullptr, 12, 1, "nick", Sha1Hex("abc123")},
        {"login, no answer", "", nullptr, 12, 1, "nick", Sha1Hex("abc123")},
        {"login, not registered", "noregister006", nullptr, 12, 1, "", ""},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        const bool Options = static_cast<bool>(C.Choose);
        delete Form;
        Form = nullptr;
        test_support::ResetMainWindowState();
        Boxes.clear();
        WriteStore(12, 1, "bob", Old);
        if (Options) {
            // Logged in, so the task list shows at once and "试用" means a logout.
            Service.SetLoginReply(FakePushService::LoginAnswer(5, 6));
            test_support::WriteFile(Home + "/tuvrel.ini", "[options]\nhost=" + Service.Host() + "\n");
        } else {
            test_support::WriteFile(Home + "/tuvrel.ini", "[options]\nautologin=0\nhost=" + Service.Host() + "\n");
            if (!C.LoginReply.empty()) Service.SetLoginReply(C.LoginReply);
        }
        Open();
        if (!Options && C.LoginReply.empty()) ServiceHost = "127.0.0.1:9"; // nothing listens there
        if (Options)
            ConfirmOptions(C.Choose);
        else
            LogIn("nick", "abc123");
        const TMonitorParam P = OnDisk();
        EXPECT_EQ(P.AutoEnd, C.AutoEnd);
        EXPECT_EQ(P.EndFlags, C.EndFlags);
        EXPECT_EQ(P.Nickname, C.Nick);
        EXPECT_EQ(P.PasswordDigest, C.Digest);
        ASSERT_EQ(P.Tasks.size(), 1u);
        EXPECT_EQ(P.Tasks[0].Name, "A");
        for (const std::string& B : Boxes) EXPECT_EQ(B.find("无法保存"), std::string::npos) << B;
    }
}

// A store whose place is taken by a folder: 确定 and a login each tell it in one box, naming the
// file and the reason; the settings stay as chosen in memory.
TEST_F(SettingsStore, AFailedWriteIsToldOnceWithTheFileAndTheReason) {
    const std::string Want = "无法保存任务文件 " + Store() + "：" + std::strerror(EISDIR);
    for (const bool Options : {true, false}) {
        SCOPED_TRACE(Options ? "确定" : "登录");
        delete Form;
        Form = nullptr;
        test_support::ResetMainWindowState();
        fs::remove_all(Store());
        WriteStore(12, 1, "bob", std::string(40, 'e'));
        Service.SetLoginReply(FakePushService::LoginAnswer(5, 6));
        Open();
        // Read at the start; then its place is taken.
        fs::remove(Store());
        fs::create_directories(Store());
        Boxes.clear();
        if (Options)
            ConfirmOptions([](TFrame8* F) { F->RadioButton1->click(); });
        else
            LogIn("nick", "abc123");
        ASSERT_EQ(Boxes.size(), 1u) << (Boxes.empty() ? "" : Boxes[0]);
        EXPECT_EQ(Boxes[0], Want);
        std::lock_guard<std::mutex> L(TaskStateLock);
        if (Options)
            EXPECT_EQ(MonitorParam.AutoEnd, 0);
        else
            EXPECT_EQ(MonitorParam.Nickname, "nick");
    }
}
