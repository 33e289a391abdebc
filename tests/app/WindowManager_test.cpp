// The main window under a real window manager (openbox on Xvfb): where each face is placed and how
// big the running layout gets are the window manager's answers to what the program asks for, so
// they are read back from the X server, not from the window's own state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "app/Unit1.h"
#include "app/myFrame1.h"
#include "app/myFrame2.h"
#include "core/TaskStore.h"
#include "engine/MonitorThread.h"
#include "platform/qt/Sound.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MainWindowState.h"
#include "tests/support/TempDir.h"
#include "tests/support/Process.h"
#include "tests/support/WindowManager.h"
#include "tests/support/WindowPlace.h"

using browser_test::PumpFor;
using browser_test::PumpUntil;

namespace {

// The X server and window manager of this test program, started before the application.
test_support::TWindowManagerDisplay* Session() {
    static test_support::TWindowManagerDisplay* S = [] {
        auto* X = new test_support::TWindowManagerDisplay;
        X->Start(); // DISPLAY and the xcb platform for this test program's application
        // The server and the window manager go when the test program ends.
        std::atexit([] { delete Session(); });
        return X;
    }();
    return S;
}

using test_support::TWindowPlace;

class WindowManagerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!Session()->Ok()) return;
        browser_test::App();
        SetSoundMuted(true);
        Server = new FixtureServer;
        Server->Http.Get("/list", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_content("<html><body><ul><li>a1</li></ul></body></html>", "text/html");
        });
        Server->Start();
    }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }
    void SetUp() override {
        if (!Session()->Ok()) GTEST_SKIP() << Session()->Error();
        Home = MakeTestTempDir("wm-");
        setenv("TUVREL_HOME", Home.c_str(), 1);
        test_support::ResetMainWindowState();
        AutoLoginEnabled = false;
        IniLoaded = true;
        TForm1::CommandIntervalMs = 100;
        TForm1::StaggerIntervalMs = 2;
        TForm1::StaggerCount = 10;
        TForm1::Timer2ClosesWindows = false;
        TForm1::MessageBoxHook = [](int, const std::string&) {};
    }
    void TearDown() override {
        if (Form) {
            Form->close();
            Form->FormDestroy();
            delete Form;
            Form = nullptr;
        }
        EXPECT_TRUE(WaitForWorkers(5000));
        TForm1::MessageBoxHook = nullptr;
        unsetenv("TUVREL_HOME");
    }
    // Waits until the window manager has framed the window at the size Want (or any size) and the
    // place has stopped moving.
    TWindowPlace Settled(QWidget* W, QSize Want = QSize()) { return test_support::SettledPlace(*Session(), W, Want); }
    static QRect Screen() { return QGuiApplication::primaryScreen()->geometry(); }
    static QRect Available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    std::string Home;
    TForm1* Form = nullptr;
    static FixtureServer* Server;
};

FixtureServer* WindowManagerTest::Server = nullptr;

} // namespace

TEST_F(WindowManagerTest, EveryFaceIsCentredForItsOwnSize) {
    StoreLoaded = true;
    Form = new TForm1;
    Form->show();
    struct Face {
        const char* Name;
        std::function<void()> Show;
        QSize Size;
    } Faces[] = {
        {"login panel at start", [] {}, QSize(TFrame1::FrameWidth, TFrame1::FrameHeight)},
        {"task list after 试用", [this] { Form->LoginFrame->Button3->click(); },
         QSize(TFrame2::FrameWidth, TFrame2::FrameHeight)},
        {"login panel again", [this] { Form->ShowLoginPanel(); }, QSize(TFrame1::FrameWidth, TFrame1::FrameHeight)},
    };
    for (const Face& F : Faces) {
        SCOPED_TRACE(F.Name);
        F.Show();
        const TWindowPlace P = Settled(Form, F.Size);
        ASSERT_EQ(P.Client.size(), F.Size);
        // The frame's centre is the screen's, give or take a pixel of rounding.
        EXPECT_LE(std::abs(P.Frame.center().x() - Screen().center().x()), 2) << P.Frame.x() << "," << P.Frame.y();
        EXPECT_LE(std::abs(P.Frame.center().y() - Screen().center().y()), 2) << P.Frame.x() << "," << P.Frame.y();
    }
}

TEST_F(WindowManagerTest, RunningLayoutAfterExecuteIsMaximised) {
    TTaskParam T;
    T.Name = "A";
    T.PageUrl = Server->Url("/list");
    T.GrabFormula = "<li>{>item<}</li>";
    T.Timeout = 5000;
    T.RefreshInterval = 60000;
    T.Checked = 1;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.Tasks = {T};
    }
    StoreLoaded = true;
    Form = new TForm1;
    Form->show();
    Form->LoginFrame->Button3->click();
    Settled(Form, QSize(TFrame2::FrameWidth, TFrame2::FrameHeight));
    Form->TaskListFrame->Button4->click(); // "执行"
    ASSERT_TRUE(Form->RunningLayout);
    const TWindowPlace P = Settled(Form);
    // Maximised: the frame fills the work area the window manager gives.
    EXPECT_EQ(P.Frame, Available()) << "client " << P.Client.width() << "x" << P.Client.height();
    EXPECT_GT(P.Client.width(), 960);
    EXPECT_GT(P.Client.height(), 750);
}
