// The login panel against the fake push service: the checks before a request, every result of
// the login, the success steps on the window's caption and status panels, the Enter chain and the
// help link. Message boxes are recorded, not shown.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/myFrame1.h"
#include "editor/Unit3.h"
#include "app/myFrame4.h"
#include "core/TaskStore.h"
#include "core/Transport.h"
#include "engine/ServiceClient.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FakePushService.h"
#include "tests/support/TempDir.h"

namespace {

// Both ShowMessage and ShowError are routed here in SetUp, so each test sees one ordered list of
// everything the frame reported. The list is cleared at the start of each test and before each
// case.
std::vector<std::string> Messages;
void RecordMessage(QWidget*, const QString& Text) {
    Messages.push_back(Text.toStdString());
}

// Receives URLs through QDesktopServices::setUrlHandler, which calls the slot by its name "Open".
// It therefore needs Q_OBJECT and the generated moc file included at the end of this file.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    std::vector<QUrl> Opened;
  public slots:
    void Open(const QUrl& Url) { Opened.push_back(Url); }
};

// In these tests this notice appears only after a reply built with level 7, against the level 6
// that the login sends. A reply of level 6 leaves both the caption and panel 5 as they were.
const std::string NoticeText = "新版本已发布请及时下载更新";

// Each test gets a fresh fake push service, a host window and a login frame. Done counts how many
// times the frame reported OnDone.
struct LoginFixture : ::testing::Test {
    FakePushService Service;
    std::unique_ptr<QWidget> Host;
    TPanelStatusBar* Bar = nullptr;
    TFrame1* Frame = nullptr;
    int Done = 0;

    // The order matters. The application must exist before any widget is built. Dialogs are
    // redirected before any click. ServiceHost must be set before TFrame1 is constructed, because
    // the help label's text is built from it at construction.
    void SetUp() override {
        browser_test::App();
        Messages.clear();
        TUserDialogs::ShowMessage = &RecordMessage;
        TUserDialogs::ShowError = &RecordMessage;
        ServiceHost = Service.Host();
        // A login writes the task store: into a folder of the test's own.
        setenv("TUVREL_HOME", MakeTestTempDir("login-").c_str(), 1);
        {
            // MonitorParam is shared state guarded by TaskStateLock. It is reset under the lock so
            // that no earlier test's credentials or tasks leak into this one.
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam = TMonitorParam();
        }
        // A window like the main one: a caption and a status bar of six panels.
        Host = std::make_unique<QWidget>();
        // Tests compare against this exact caption to see whether a login appended anything to it.
        Host->setWindowTitle("Quelvo  -  未登录");
        auto* Layout = new QVBoxLayout(Host.get());
        Frame = new TFrame1(Host.get());
        Layout->addWidget(Frame);
        Bar = new TPanelStatusBar(Host.get());
        Bar->setObjectName("StatusBar1");
        // Six panels are added, the last with width 0. The tests read panel 0 for the nickname and
        // panel 5 for the new-version notice.
        for (int I = 0; I < 6; ++I) Bar->AddPanel(I == 5 ? 0 : 60, Qt::AlignLeft);
        Layout->addWidget(Bar);
        // The check on Sender confirms that the frame passes itself as the sender; Done lets each
        // test count completed logins or trials.
        Frame->OnDone = [this](QObject* Sender) {
            EXPECT_EQ(Sender, Frame);
            ++Done;
        };
        Host->show();
    }
    // The host window, and the frame with it, is destroyed first. Then the dialog hooks, the
    // service host, the data folder variable and MonitorParam are put back, so the next test
    // starts from defaults.
    void TearDown() override {
        Host.reset();
        TUserDialogs::Reset();
        ServiceHost.clear();
        unsetenv("TUVREL_HOME");
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam();
    }
    // Sets the credentials a test expects to find stored, under the same lock that the frame uses.
    void SetStored(const std::string& Nick, const std::string& Digest) {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.Nickname = Nick;
        MonitorParam.PasswordDigest = Digest;
    }
    // Returns a copy taken under the lock, so a test can compare it without holding TaskStateLock.
    std::pair<std::string, std::string> Stored() {
        std::lock_guard<std::mutex> L(TaskStateLock);
        return {MonitorParam.Nickname, MonitorParam.PasswordDigest};
    }
    bool LoggedIn() {
        std::lock_guard<std::mutex> L(TaskStateLock);
        return MonitorParam.LoggedIn != 0;
    }
    // Types into both boxes and presses "登录". The tests read the outcome straight after this call,
    // so they rely on the whole login, request included, finishing within the click.
    void Login(const std::string& Nick, const std::string& Password) {
        Frame->Edit1->SetText(Nick);
        Frame->Edit2->SetText(Password);
        Frame->Button2->click();
    }
};

} // namespace

// Covers the edge cases. The empty string is refused, and so are a blank, an underscore, CJK text
// and a high byte such as 0xff. Only the ASCII letters a–z, A–Z and the digits 0–9 pass.
TEST(LoginRuleTest, IsAlphaNumericTakesOnlyAsciiLettersAndDigits) {
    struct Case {
        const char* Text;
        bool Expected;
    } Cases[] = {{"", false},     {"abcXYZ019", true}, {"a b", false}, {"a_b", false},
                 {"密码", false}, {"ab\xff", false},   {" ", false},   {"Z", true}};
    // Streaming C.Text names the failing input in the assertion message.
    for (const Case& C : Cases) EXPECT_EQ(TFrame1::IsAlphaNumeric(C.Text), C.Expected) << C.Text;
}

TEST_F(LoginFixture, ComponentsCarryTheirCaptionsAndHints) {
    EXPECT_EQ(Frame->size(), QSize(256, 253));
    EXPECT_EQ(Frame->GroupBox1->title(), "[ 登录与注册 ]");
    EXPECT_EQ(Frame->Label1->text(), "昵称 ");
    EXPECT_EQ(Frame->Label2->text(), "密码   ");
    EXPECT_EQ(Frame->Button1->text(), "注册");
    EXPECT_EQ(Frame->Button2->text(), "登录");
    EXPECT_EQ(Frame->Button3->text(), "试用");
    EXPECT_EQ(Frame->Label3->text(), "v 1.9.1");
    EXPECT_FALSE(Frame->Label3->isEnabled());
    EXPECT_EQ(Frame->Edit1->HintText(), "请输入昵称");
    EXPECT_EQ(Frame->Edit1->toolTip(), "请输入Quelvo公众号的昵称");
    // An empty nickname box reports its hint as its text. Code that reads Edit1 must therefore not
    // take text() as typed input.
    EXPECT_EQ(Frame->Edit1->text(), "请输入昵称");
    // The empty password box shows its rule as a grey, unmasked hint.
    EXPECT_EQ(Frame->Edit2->displayText(), "仅限数字和大小写字母");
    EXPECT_EQ(Frame->Edit2->toolTip(), "仅限数字和大小写字母");
    EXPECT_EQ(Frame->Edit2->PasswordChar(), QChar('x'));
    EXPECT_EQ(Frame->Edit2->FontColor(), THintEdit::HintColor());
    EXPECT_EQ(Frame->Edit1->font().family(), "微软雅黑");
    // The help label is built from ServiceHost when the frame is constructed, which is why SetUp
    // assigns the host before building the frame.
    EXPECT_EQ(Frame->Label10->text().toStdString(), "http://" + Service.Host() + "/");
    // Each widget must be findable by its object name; other code that looks children up by name
    // depends on this.
    for (const char* Name : {"GroupBox1", "Label1", "Edit1", "Label2", "Edit2", "Bevel1", "Button1", "Button2",
                             "Button3", "Label3", "Label10"})
        EXPECT_NE(Frame->findChild<QWidget*>(Name), nullptr) << Name;
}

// Each case first stores "keep" with an old digest. An empty or all-blank nickname is refused
// before anything changes. A refused password still leaves the new nickname "bob" stored. The
// digest is never touched, no request reaches the service and OnDone never fires.
TEST_F(LoginFixture, RefusalsBeforeTheRequest) {
    const std::string OldDigest = Sha1Hex("old");
    struct Case {
        const char* Nick;
        const char* Password;
        const char* Message;
        const char* NickAfter; // what Nickname holds afterwards
    } Cases[] = {
        {"   ", "abc", "用户名不能为空！", "keep"},
        {"", "abc", "用户名不能为空！", "keep"},
        {"bob", "   ", "密码不能为空！", "bob"},
        {"bob", "", "密码不能为空！", "bob"},
        {"bob", "a b", "密码仅限数字和大小写字母！", "bob"},
        {"bob", "a_b", "密码仅限数字和大小写字母！", "bob"},
        {"bob", "密码1", "密码仅限数字和大小写字母！", "bob"},
        {"bob", " ab", "密码仅限数字和大小写字母！", "bob"},
    };
    for (const Case& C : Cases) {
        SetStored("keep", OldDigest);
        Messages.clear();
        Login(C.Nick, C.Password);
        // Exactly one message is shown per refusal, so the checks stop at the first rule broken.
        ASSERT_EQ(Messages.size(), 1u) << C.Nick << "/" << C.Password;
        EXPECT_EQ(Messages[0], C.Message);
        // The "   " case shows that a nickname made only of blanks counts as empty. The " ab" case
        // shows that a password with a leading blank is judged by the character rule, not trimmed.
        EXPECT_EQ(Stored().first, C.NickAfter);
        EXPECT_EQ(Stored().second, OldDigest);
    }
    EXPECT_TRUE(Service.Logins().empty());
    EXPECT_EQ(Done, 0);
}

// Walks every reply: no reply with status 500, not registered, wrong password, server error, and
// success. Only the not-registered reply wipes the stored credentials. Only success fires OnDone
// and sets LoggedIn.
TEST_F(LoginFixture, EveryResultOfTheLogin) {
    struct Case {
        const char* Name;
        std::string Reply;
        int Status;
        const char* Message; // "" for none
        bool CredentialsKept;
        bool Done;
    } Cases[] = {
        {"no reply", "", 500, "远程错误，无法登录！", true, false},
        {"not registered", "noregister006", 200, "未注册用户，无法登录！", false, false},
        {"wrong password", "error006", 200, "密码错误，无法登录！", true, false},
        {"server error", "what006", 200, "服务器错误，无法登录！", true, false},
        {"logged in", FakePushService::LoginAnswer(4711, 6), 200, "", true, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Every case starts from empty credentials, no messages, an empty request log and a zero
        // Done count, so results from one case cannot carry into the next.
        SetStored("", "");
        Messages.clear();
        Service.Clear();
        Done = 0;
        Service.SetLoginReply(C.Reply, C.Status);
        // The nickname has blanks on both sides. The assertions below show it is sent and stored
        // untrimmed, while the password goes as its SHA-1 hex digest.
        Login(" bob ", "Secret1");
        ASSERT_EQ(Service.Logins().size(), 1u);
        const auto Sent = Service.Logins()[0];
        // Sent as typed, blanks included; a manual login at the program's version.
        EXPECT_EQ(Sent.Nickname, " bob ");
        EXPECT_EQ(Sent.Form.at("password"), Sha1Hex("Secret1"));
        // A manual login sends no "action" parameter and sends level "6".
        EXPECT_EQ(Sent.Query.count("action"), 0u);
        EXPECT_EQ(Sent.Query.at("level"), "6");
        if (*C.Message) {
            ASSERT_EQ(Messages.size(), 1u);
            EXPECT_EQ(Messages[0], C.Message);
        } else {
            EXPECT_TRUE(Messages.empty());
        }
        if (C.CredentialsKept) {
            EXPECT_EQ(Stored().first, " bob ");
            EXPECT_EQ(Stored().second, Sha1Hex("Secret1"));
        } else {
            EXPECT_EQ(Stored().first, "");
            EXPECT_EQ(Stored().second, "");
        }
        EXPECT_EQ(Done, C.Done ? 1 : 0);
        EXPECT_EQ(LoggedIn(), C.Done);
    }
    // These checks run after the loop. Panel 0 holds the nickname from the successful case. Panel
    // 5 and the caption are unchanged, because that reply carried level 6.
    EXPECT_EQ(Bar->PanelText(0), " bob ");
    EXPECT_EQ(Bar->PanelText(5), "");
    EXPECT_EQ(Host->windowTitle(), "Quelvo  -  未登录");
}

// The notice is appended to the caption on the first login only. A second login rewrites panel 5
// but does not append the notice to the caption a second time.
TEST_F(LoginFixture, NewVersionNoticeGoesIntoTheCaptionOnce) {
    Service.SetLoginReply(FakePushService::LoginAnswer(12, 7));
    Login("bob", "abc");
    EXPECT_EQ(Done, 1);
    EXPECT_EQ(Host->windowTitle().toStdString(), "Quelvo  -  未登录  -  " + NoticeText);
    EXPECT_EQ(Bar->PanelText(5), NoticeText);
    EXPECT_EQ(Bar->PanelText(0), "bob");

    // Panel 5 is overwritten so the second login can be seen to write the notice again.
    Bar->SetPanelText(5, "other");
    Login("bob", "abc");
    EXPECT_EQ(Done, 2);
    EXPECT_EQ(Host->windowTitle().toStdString(), "Quelvo  -  未登录  -  " + NoticeText);
    EXPECT_EQ(Bar->PanelText(5), NoticeText);
}

// With no service host configured, the frame shows the same message as when the service does not
// answer.
TEST_F(LoginFixture, NoServiceConfiguredIsNoReply) {
    ServiceHost.clear();
    Login("bob", "abc");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "远程错误，无法登录！");
}

// "试用" fires OnDone without any request or message and leaves LoggedIn at 0.
TEST_F(LoginFixture, TrialGoesOnWithoutALogin) {
    Frame->Button3->click();
    EXPECT_EQ(Done, 1);
    EXPECT_TRUE(Service.Logins().empty());
    EXPECT_TRUE(Messages.empty());
    EXPECT_FALSE(LoggedIn());
}

// Key events only reach the focused widget of the active window, so the test waits for activation
// and lets focus settle. The first Return only moves focus to the password box; the second Return
// logs in.
TEST_F(LoginFixture, EnterMovesFromNicknameToPasswordAndLogsIn) {
    Host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Host.get()));
    Frame->Edit1->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QTest::keyClicks(Frame->Edit1, "bob");
    QTest::keyClick(Frame->Edit1, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(Frame->Edit2->hasFocus());
    EXPECT_TRUE(Service.Logins().empty());
    QTest::keyClicks(Frame->Edit2, "abc1");
    EXPECT_EQ(Frame->Edit2->displayText(), "xxxx");
    QTest::keyClick(Frame->Edit2, Qt::Key_Return);
    ASSERT_EQ(Service.Logins().size(), 1u);
    EXPECT_EQ(Service.Logins()[0].Nickname, "bob");
    EXPECT_EQ(Done, 1);
}

// A password that breaks the rule stays masked but turns to the hint colour when focus leaves.
// Valid text gets the normal text colour, and Text() returns exactly what was typed.
TEST_F(LoginFixture, PasswordOutsideTheRuleTurnsGreyWhenLeft) {
    Host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Host.get()));
    Frame->Edit2->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QTest::keyClicks(Frame->Edit2, "a_b");
    Frame->Edit1->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(Frame->Edit2->displayText(), "xxx");
    EXPECT_EQ(Frame->Edit2->FontColor(), THintEdit::HintColor());

    Frame->Edit2->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // The box is cleared first so that "ab" replaces "a_b" instead of being appended to it.
    Frame->Edit2->clear();
    QTest::keyClicks(Frame->Edit2, "ab");
    Frame->Edit1->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(Frame->Edit2->FontColor(), THintEdit::TextColor());
    EXPECT_EQ(Frame->Edit2->Text(), "ab");
}

// The recorder intercepts every http URL opened through QDesktopServices. The second click, made
// with ServiceHost empty, must open nothing, so exactly one URL is recorded.
TEST_F(LoginFixture, HelpLinkOpensHelpPageOnTheServiceHost) {
    UrlRecorder Recorder;
    QDesktopServices::setUrlHandler("http", &Recorder, "Open");
    Frame->Label10Click();
    ServiceHost.clear();
    Frame->Label10Click();
    // The handler is removed before the assertions, so a failing ASSERT cannot leave the stack
    // recorder registered for later tests.
    QDesktopServices::unsetUrlHandler("http");
    ASSERT_EQ(Recorder.Opened.size(), 1u);
    EXPECT_EQ(Recorder.Opened[0].toString().toStdString(), "http://" + Service.Host() + "/Help.php");
    EXPECT_EQ(Frame->Label10->cursor().shape(), Qt::PointingHandCursor);
}

// Constructing TForm3 sets the global Form3. Button1 shows it modally, so the click blocks in the
// modal loop. The zero-delay timer runs inside that loop, records what is shown and closes the
// window. The 10-second timer, parented to the window, closes it only if it is still open.
TEST_F(LoginFixture, SignUpShowsThePictureModallyAndReturnsToBrowserMode) {
    auto Window = std::make_unique<TForm3>();
    ASSERT_EQ(Form3, Window.get());
    bool PictureShown = false;
    QTimer::singleShot(0, [&] {
        PictureShown = Window->isVisible() && Window->isModal() && Window->Image3->isVisible();
        Window->close();
    });
    QTimer::singleShot(10000, Window.get(), [&] { Window->close(); });
    Frame->Button1->click();
    EXPECT_TRUE(PictureShown);
    EXPECT_FALSE(Window->isVisible());
    EXPECT_EQ(Done, 0);
    // Back in browser mode: showing it again shows no picture.
    Window->show();
    QApplication::processEvents();
    EXPECT_FALSE(Window->Image3->isVisible());
    Window->hide();
}

#include "myFrame1_test.moc"
