// The browser window: its four modes, the options frame it hosts, and the step machine of a test run
// against fixture pages on 127.0.0.1.
#include <gtest/gtest.h>

#include <QPointer>

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QImage>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <mutex>
#include <string>

#include "core/TaskStore.h"
#include "editor/Unit2.h"
#include "editor/Unit3.h"
#include "editor/myFrame5.h"
#include "engine/browser/BrowserDoc.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/BrowserWindowTest.h"
#include "tests/support/FixtureServer.h"

namespace {

// The fixture's HostOptions hosts a fixed-size frame and counts how often the window asks for it
// to be filled.
class Form3Test : public BrowserWindowTest {
  protected:
    // The main program hands the window its options frame; a stand-in of the same size here.
    void HostOptions() override {
        auto* Options = new QFrame;
        Options->setFixedSize(337, 298);
        // The callback is how the window fills the hosted frame; Loads counts the calls.
        Form->HostSettingsFrame(Options, [this] { ++Loads; });
    }

    int Loads = 0; // fillings of the hosted frame
};

// The window is the global Form3. It starts with its default caption, its hosted frame hidden and
// parented to it, Timer1 stopped with a 1 ms interval, its pictures loaded, and each named part
// findable by object name.
TEST_F(Form3Test, OneInstanceIsForm3) {
    EXPECT_EQ(Form3, Form);
    EXPECT_EQ(Form->windowTitle().toStdString(), "未命名");
    ASSERT_NE(Form->SettingsFrame, nullptr);
    EXPECT_TRUE(Form->SettingsFrame->isHidden());
    EXPECT_EQ(Form->SettingsFrame->parentWidget(), Form);
    EXPECT_EQ(Form->Button1->text().toStdString(), "下一步");
    EXPECT_FALSE(Form->Timer1->isActive());
    EXPECT_EQ(Form->Timer1->interval(), 1);
    EXPECT_FALSE(Form->Image1->pixmap().isNull());
    EXPECT_FALSE(Form->Image3->pixmap().isNull());
    EXPECT_TRUE(Form->Image2->isHidden());
    for (const char* Name : {"Image1", "Image2", "Image3", "Panel1", "Label1", "Bevel1", "Button1", "EmbeddedWB1",
                             "Timer1"})
        EXPECT_NE(Form->findChild<QObject*>(Name), nullptr) << Name;
}

// Each mode sets which parts show, the window flags, the size and the caption. Splash, sign-up and
// settings reset the step to NoStep; browser mode keeps the 9 set before it.
TEST_F(Form3Test, ModesSetPartsBorderSizeAndCaption) {
    Form->SetSplashMode();
    EXPECT_FALSE(Form->Image1->isHidden());
    EXPECT_TRUE(Form->Image3->isHidden());
    EXPECT_TRUE(Form->Panel1->isHidden());
    EXPECT_TRUE(Form->EmbeddedWB1->isHidden());
    EXPECT_TRUE(Form->SettingsFrame->isHidden());
    EXPECT_TRUE(Form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Form->size(), QSize(563, 202));
    EXPECT_EQ(Form->StepTag(), TForm3::NoStep);

    Form->SetSignUpMode();
    EXPECT_TRUE(Form->Image1->isHidden());
    EXPECT_FALSE(Form->Image3->isHidden());
    EXPECT_TRUE(Form->EmbeddedWB1->isHidden());
    EXPECT_EQ((Form->windowFlags() & Qt::WindowType_Mask), Qt::Tool);
    EXPECT_EQ(Form->size(), QSize(258, 258));
    EXPECT_EQ(Form->windowTitle().toStdString(), "微信扫码完成注册");
    EXPECT_EQ(Form->StepTag(), TForm3::NoStep);

    Form->Timer1->Tag = 9;
    Form->SetBrowserMode();
    EXPECT_TRUE(Form->Image1->isHidden());
    EXPECT_TRUE(Form->Image3->isHidden());
    EXPECT_FALSE(Form->Panel1->isHidden());
    EXPECT_FALSE(Form->EmbeddedWB1->isHidden());
    EXPECT_TRUE(Form->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QRect G = QGuiApplication::primaryScreen()->availableGeometry();
    // The browser size is the available screen area less 361 by 120.
    EXPECT_EQ(Form->size(), QSize(G.width() - 361, G.height() - 120));
    EXPECT_EQ(Form->StepTag(), 9); // unchanged

    Form->SetSettingsMode();
    EXPECT_FALSE(Form->SettingsFrame->isHidden());
    EXPECT_TRUE(Form->Panel1->isHidden());
    EXPECT_TRUE(Form->EmbeddedWB1->isHidden());
    EXPECT_EQ(Form->size(), QSize(337, 298));
    EXPECT_EQ(Form->windowTitle().toStdString(), "Quelvo  -  设置");
    EXPECT_EQ(Form->StepTag(), TForm3::NoStep);
    // Settings mode takes the hosted frame's size and centres the window: on a 1920×1040 area at
    // the origin, that gives (791, 371).
    EXPECT_EQ(Form->pos(), QPoint(G.left() + (G.width() - 337) / 2, G.top() + (G.height() - 298) / 2));
}

// The first step is a bit sum: a guide adds 1, a page adds 2 and an element adds 4, so guide and
// element give 5. Each call also stores the four values, clears CurrentUrl and sets the caption
// "Loading".
TEST_F(Form3Test, PrepareFormulaLoadSetsTheFirstStep) {
    struct Case {
        const char *Guide, *Page, *Element;
        int Tag;
    };
    for (const Case& C : {Case{"g", "", "", 1}, Case{"", "p", "", 2}, Case{"g", "p", "", 3},
                          Case{"g", "", "e", 5}, Case{"", "p", "e", 6}, Case{"g", "p", "e", 7}}) {
        Form->CurrentUrl = "http://old/";
        Form->PrepareFormulaLoad(C.Guide, C.Page, C.Element, 1234);
        EXPECT_EQ(Form->StepTag(), C.Tag);
        EXPECT_EQ(Form->GuideUrl, C.Guide);
        EXPECT_EQ(Form->PageUrl, C.Page);
        EXPECT_EQ(Form->ElementId, C.Element);
        EXPECT_EQ(Form->Timeout, 1234);
        EXPECT_TRUE(Form->CurrentUrl.empty());
        EXPECT_EQ(Form->windowTitle().toStdString(), "Loading");
    }
}

TEST_F(Form3Test, ResizeKeepsTheButtonAtTheRight) {
    Form->SetBrowserMode();
    // Button1 stays 168 px in from the right edge.
    EXPECT_EQ(Form->Button1->x(), Form->width() - 168);
    // With no step pending, showing the window only lays it out.
    Form->Timer1->Tag = TForm3::NoStep;
    Form->show();
    Form->resize(700, 500);
    // Resizing a shown window is asynchronous, so events are pumped until the new width arrives.
    ASSERT_TRUE(browser_test::PumpUntil([&] { return Form->width() == 700; }, 5000));
    EXPECT_EQ(Form->Button1->x(), 700 - 168);
    Form->hide();
}

// Whether the four sides of W, as drawn now, carry a line of their own: a pixel near each edge,
// half way along it, that stands clearly apart from the colour of the bar behind W.
bool DrawnWithAnOutline(QWidget* W, const QColor& Behind) {
    // A pixel counts as apart when its summed channel differences exceed 45: (200,200,200) against
    // (240,240,240) gives 120. The first four pixels in from each edge, at its midpoint, are
    // checked.
    const QImage Face = W->grab().toImage();
    const int Wd = Face.width(), Ht = Face.height();
    auto Apart = [&](int X, int Y) {
        const QColor C = Face.pixelColor(X, Y);
        return std::abs(C.red() - Behind.red()) + std::abs(C.green() - Behind.green()) +
                   std::abs(C.blue() - Behind.blue()) > 45;
    };
    bool Left = false, Right = false, Top = false, Bottom = false;
    for (int D = 0; D < 4; ++D) {
        Left = Left || Apart(D, Ht / 2);
        Right = Right || Apart(Wd - 1 - D, Ht / 2);
        Top = Top || Apart(Wd / 2, D);
        Bottom = Bottom || Apart(Wd / 2, Ht - 1 - D);
    }
    return Left && Right && Top && Bottom;
}

TEST_F(Form3Test, NextStepLooksLikeAButtonAtRest) {
    Form->SetBrowserMode();
    Form->show();
    ASSERT_TRUE(browser_test::PumpUntil([&] { return Form->isVisible() && Form->Button1->isVisible(); }, 5000));
    // The pointer rests on the status text, away from the button.
    QTest::mouseMove(Form->Label1);
    browser_test::PumpFor(20);
    ASSERT_FALSE(Form->Button1->underMouse());
    const QColor Bar = Form->Panel1->palette().color(QPalette::Window);
    EXPECT_TRUE(DrawnWithAnOutline(Form->Button1, Bar));
    // The bar's own background has no such line: the check sees the button, not the bar.
    EXPECT_FALSE(DrawnWithAnOutline(Form->Label1, Bar));
    Form->hide();
}

// Hosting a frame deletes the one hosted before, which the QPointer then shows as null, and
// reparents and hides the new one. Loads grows only when the window is shown in settings mode,
// once per showing. Browser mode hides the frame again.
TEST_F(Form3Test, TheHostedFrameShowsAndFillsInSettingsModeOnly) {
    // A frame hosted again replaces the one before.
    QPointer<QWidget> Before = Form->SettingsFrame;
    auto* Frame = new QFrame;
    Frame->setFixedSize(300, 200);
    Form->HostSettingsFrame(Frame, [this] { ++Loads; });
    EXPECT_TRUE(Before.isNull());
    EXPECT_EQ(Form->SettingsFrame, Frame);
    EXPECT_EQ(Frame->parentWidget(), Form);
    EXPECT_TRUE(Frame->isHidden());
    Form->SetSplashMode();
    Form->show();
    browser_test::PumpFor(20);
    EXPECT_EQ(Loads, 0);
    Form->hide();
    for (int Round = 1; Round <= 2; ++Round) {
        Form->SetSettingsMode();
        EXPECT_EQ(Form->size(), QSize(300, 200));
        Form->show();
        browser_test::PumpFor(20);
        EXPECT_EQ(Loads, Round);
        EXPECT_TRUE(Frame->isVisible());
        EXPECT_FALSE(Form->Timer1->isActive()); // the settings mode runs no step
        Form->hide();
    }
    Form->SetBrowserMode();
    EXPECT_TRUE(Frame->isHidden());
    // Without a frame the settings mode shows nothing of one and fills nothing.
    Form->HostSettingsFrame(nullptr, nullptr);
    EXPECT_EQ(Form->SettingsFrame, nullptr);
    Form->SetSettingsMode();
    Form->Timer1->Tag = TForm3::NoStep;
    Form->show();
    browser_test::PumpFor(20);
    EXPECT_EQ(Loads, 2);
    EXPECT_EQ(Form->windowTitle().toStdString(), "Quelvo  -  设置");
    Form->hide();
}

// The control, a child of the window, goes after the window's own destructor; the handler that
// forgets it must not write into the window then (UndefinedBehaviorSanitizer reports such a write
// under scripts/sanitize.sh). The window first, then the control elsewhere: each alone.
TEST_F(Form3Test, GoingAwayItsControlWritesNothingIntoTheGoneWindow) {
    // A window deleted with its control takes the control with it.
    auto* Other = new TForm3;
    QPointer<TEmbeddedWB> Control(Other->EmbeddedWB1);
    delete Other;
    EXPECT_TRUE(Control.isNull());
    // Lent out and going with its holder first: the window forgets it.
    auto* Holder = new QWidget;
    Form->EmbeddedWB1->setParent(Holder);
    delete Holder;
    EXPECT_EQ(Form->EmbeddedWB1, nullptr);
}

// Showing and hiding the splash with no editor leaves the control hidden and owned by the window,
// lends nothing and starts no timer.
TEST_F(Form3Test, HidingTheSplashWithoutAnEditorTouchesNothing) {
    Form->SetSplashMode();
    Form->show();
    browser_test::PumpFor(20);
    EXPECT_TRUE(Form->EmbeddedWB1->isHidden());
    EXPECT_EQ(Form->EmbeddedWB1->parentWidget(), Form);
    Form->hide();
    EXPECT_FALSE(Form->BrowserLent());
    EXPECT_EQ(Form->EmbeddedWB1->parentWidget(), Form);
    EXPECT_FALSE(Form->Timer1->isActive());
}

// --- Test runs against fixture pages --------------------------------------------------------

std::atomic<bool> HangRelease{false};
// DownloadHits and HangRelease are atomic because the handlers run on the server's threads.
std::atomic<int> DownloadHits{0};

// One fixture server per suite. The guide sets a cookie and links to the page; the page has a
// table and a button whose script adds a row; the slow page links to the hanging page; the dialogs
// page calls alert and confirm; the download route answers with an attachment. The hanging route
// sleeps up to 1500 × 10 ms = 15 s, or until HangRelease is set.
class Form3StepTest : public Form3Test {
  protected:
    static void SetUpTestSuite() {
        Form3Test::SetUpTestSuite();
        Server = new FixtureServer;
        auto& H = Server->Http;
        H.Get("/guide", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_header("Set-Cookie", "seen=1; Path=/");
            Res.set_content("<html><head><title>Guide</title></head><body><a href=/page>on</a></body></html>",
                            "text/html");
        });
        H.Get("/page", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_content("<html><head><title>Page</title></head><body><table id=t><tr><td>苹果</td></tr>"
                            "</table><button id=more onclick=\"var r=document.getElementById('t').insertRow();"
                            "r.insertCell().textContent='added'+' row';\">more</button></body></html>",
                            "text/html");
        });
        H.Get("/slow", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_content("<html><body><a id=slow href=/hang>slow</a></body></html>", "text/html");
        });
        H.Get("/other", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_content("<html><head><title>Other</title></head><body>other</body></html>", "text/html");
        });
        H.Get("/dialogs", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_content("<html><head><title>t</title></head><body><script>alert('a');"
                            "document.title='confirm=' + confirm('c');</script></body></html>",
                            "text/html");
        });
        H.Get("/dl", [](const httplib::Request&, httplib::Response& Res) {
            ++DownloadHits;
            Res.set_header("Content-Disposition", "attachment; filename=\"data.txt\"");
            Res.set_content("attached-text", "application/octet-stream");
        });
        H.Get("/hang", [](const httplib::Request&, httplib::Response& Res) {
            for (int I = 0; I < 1500 && !HangRelease.load(); ++I)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Res.set_content("<html><body>late</body></html>", "text/html");
        });
        Server->Start();
    }
    static void TearDownTestSuite() {
        // Releasing the hang first lets any waiting handler return before the server is deleted.
        HangRelease = true;
        delete Server;
        Server = nullptr;
    }
    void SetUp() override {
        Form3Test::SetUp();
        HangRelease = false;
        // A shorter settle time after clicks keeps the element steps fast. Steps counts StepDone
        // signals.
        TForm3::ClickSettleMs = 50;
        QObject::connect(Form, &TForm3::StepDone, [this](int) { ++Steps; });
    }
    void TearDown() override {
        // Releasing the hang before the base teardown lets a request still waiting on the hanging
        // route return.
        HangRelease = true;
        Form3Test::TearDown();
    }

    // Starts a test run as the editor does, but shown without a modal loop.
    void Start(const std::string& Guide, const std::string& Page, const std::string& Element, int Timeout = 8000) {
        // Showing the window in browser mode starts the first step, as the tests' WaitStep right
        // after Start relies on.
        Form->SetBrowserMode();
        Form->PrepareFormulaLoad(Guide, Page, Element, Timeout);
        Form->show();
    }
    // Waits for the next step to end.
    bool WaitStep(int TimeoutMs = 20000) {
        // True once a StepDone arrives after the call, false on timeout.
        const int Before = Steps;
        return browser_test::PumpUntil([&] { return Steps > Before; }, TimeoutMs);
    }
    // Presses "下一步" and waits for the step it runs.
    bool Press(int TimeoutMs = 20000) {
        // Before is read before the click, so a step that ends during the click still counts.
        const int Before = Steps;
        Form->Button1->click();
        return browser_test::PumpUntil([&] { return Steps > Before; }, TimeoutMs);
    }
    // Reads the live document, so rows added by the page's script are seen.
    std::string Html() { return GetPageHtml(Form->EmbeddedWB1); }

    static inline FixtureServer* Server = nullptr;
    int Steps = 0;
};

// The page-only first step loads the page and stops at step 9, which waits for a press to fetch
// the source; the timer is idle between steps.
TEST_F(Form3StepTest, PageOnlyLoadsAtOnceAndWaitsForTheSource) {
    Start("", Server->Url("/page"), "");
    ASSERT_TRUE(WaitStep());
    EXPECT_EQ(Form->Label1Text(), "网页URL已载入！请点击下一步..");
    EXPECT_EQ(Form->StepTag(), 9);
    EXPECT_EQ(Form->CurrentUrl, Server->Url("/page"));
    EXPECT_EQ(Form->windowTitle().toStdString(), "Page"); // the caption follows the title
    EXPECT_FALSE(Form->Timer1->isActive());
}

// With no editor, the source step fails, stays at step 9 and keeps the window open, and each
// further press tries again; hiding then lends nothing.
TEST_F(Form3StepTest, WithoutAnEditorTheSourceStepFailsAndStays) {
    Start("", Server->Url("/page"), "");
    ASSERT_TRUE(WaitStep());
    ASSERT_TRUE(Press());
    EXPECT_EQ(Form->Label1Text(), "获取源码失败！请稍后再次点击..");
    EXPECT_EQ(Form->StepTag(), 9);
    EXPECT_TRUE(Form->isVisible());
    ASSERT_TRUE(Press());
    EXPECT_EQ(Form->Label1Text(), "获取源码失败！请稍后再次点击..");
    Form->hide();
    EXPECT_FALSE(Form->BrowserLent());
    EXPECT_EQ(Form->EmbeddedWB1->parentWidget(), Form);
}

// With a guide, the first step loads only the guide and the label keeps the loading text; step 2
// then waits for a press. The 100 ms pump shows that no second step runs without a press.
TEST_F(Form3StepTest, GuideAndPageKeepLoadingTextUntilThePageIsLoaded) {
    Start(Server->Url("/guide"), Server->Url("/page"), "");
    ASSERT_TRUE(WaitStep());
    EXPECT_EQ(Form->Label1Text(), "载入中..");
    EXPECT_EQ(Form->StepTag(), 2);
    EXPECT_EQ(Form->CurrentUrl, Server->Url("/guide"));
    // Each step waits for its press.
    browser_test::PumpFor(100);
    EXPECT_EQ(Steps, 1);
    ASSERT_TRUE(Press());
    EXPECT_EQ(Form->Label1Text(), "网页URL已载入！请点击下一步..");
    EXPECT_EQ(Form->StepTag(), 9);
    EXPECT_EQ(Form->CurrentUrl, Server->Url("/page"));
}

TEST_F(Form3StepTest, GuideOnlyAndGuideWithElement) {
    Start(Server->Url("/guide"), "", "");
    ASSERT_TRUE(WaitStep());
    EXPECT_EQ(Form->Label1Text(), "引导URL已载入！请点击下一步..");
    EXPECT_EQ(Form->StepTag(), 9);
    Form->hide();
    // The fixture lives through both runs, so the counter is reset by hand.
    Steps = 0;
    Start(Server->Url("/guide"), "", "nosuch");
    ASSERT_TRUE(WaitStep());
    EXPECT_EQ(Form->Label1Text(), "引导URL已载入！请点击下一步..");
    // An element, even one missing from the page, adds the click step 10.
    EXPECT_EQ(Form->StepTag(), 10);
}

// With guide, page and element: the guide step ends at 6, the page step at 10, and the click step
// runs the button's script, so the added row appears only after it, and the run ends at 9.
TEST_F(Form3StepTest, GuidePageAndElementRunFourStages) {
    Start(Server->Url("/guide"), Server->Url("/page"), "more");
    ASSERT_TRUE(WaitStep());
    EXPECT_EQ(Form->Label1Text(), "引导URL已载入！请点击下一步..");
    EXPECT_EQ(Form->StepTag(), 6);
    ASSERT_TRUE(Press());
    EXPECT_EQ(Form->Label1Text(), "网页URL已载入！请点击下一步..");
    EXPECT_EQ(Form->StepTag(), 10);
    EXPECT_EQ(Html().find("added row"), std::string::npos);
    ASSERT_TRUE(Press());
    EXPECT_EQ(Form->Label1Text(), "页面元素已点击！请点击下一步..");
    EXPECT_EQ(Form->StepTag(), 9);
    EXPECT_NE(Html().find("added row"), std::string::npos);
}

// A missing element leaves the run at step 10, and every press tries the click again and fails
// again.
TEST_F(Form3StepTest, AMissingElementIsTriedAgainOnEveryPress) {
    Start("", Server->Url("/page"), "nosuch");
    ASSERT_TRUE(WaitStep());
    EXPECT_EQ(Form->StepTag(), 10);
    for (int I = 0; I < 2; ++I) {
        ASSERT_TRUE(Press());
        EXPECT_EQ(Form->Label1Text(), "获取页面元素失败！请稍后重试..");
        EXPECT_EQ(Form->StepTag(), 10);
    }
}

// CurrentUrl follows a navigation only when its URL matches the page URL, ignoring letter case and
// a missing scheme; other navigations leave it alone, and none is cancelled.
TEST_F(Form3StepTest, OtherNavigationsLeaveCurrentUrlAndCaseIsIgnored) {
    // The typed URL differs in letter case and lacks the scheme.
    std::string Typed = Server->Url("/PAGE");
    Typed = Typed.substr(std::string("http://").size());
    Server->Http.Get("/PAGE", [](const httplib::Request&, httplib::Response& Res) {
        Res.set_content("<html><body>upper</body></html>", "text/html");
    });
    Start("", Typed, "");
    ASSERT_TRUE(WaitStep());
    EXPECT_EQ(Form->CurrentUrl, Server->Url("/PAGE"));
    bool Cancel = false;
    Form->EmbeddedWB1BeforeNavigate2(Form->EmbeddedWB1, Server->Url("/other"), Cancel);
    EXPECT_FALSE(Cancel);
    EXPECT_EQ(Form->CurrentUrl, Server->Url("/PAGE"));
    Form->EmbeddedWB1BeforeNavigate2(Form->EmbeddedWB1, Server->Url("/page"), Cancel);
    EXPECT_FALSE(Cancel);
    EXPECT_EQ(Form->CurrentUrl, Server->Url("/page"));
}

// The page's confirm is answered with true without showing a box, as the title shows. The message
// handler answers OK with wbS_OK, and the context-menu handler also returns wbS_OK.
TEST_F(Form3StepTest, PageDialogsAreAnsweredWithoutABox) {
    Start("", Server->Url("/dialogs"), "");
    ASSERT_TRUE(WaitStep());
    EXPECT_EQ(Form->windowTitle().toStdString(), "confirm=true");
    int32_t Result = 0;
    EXPECT_EQ(Form->EmbeddedWB1ShowMessage(Form->EmbeddedWB1, "x", "y", wbMB_OKCANCEL, Result), wbS_OK);
    EXPECT_EQ(Result, wbIDOK);
    EXPECT_EQ(Form->EmbeddedWB1ShowContextMenu(Form->EmbeddedWB1, 1, 1), wbS_OK);
}

// An attachment served as the page is shown as page text.
TEST_F(Form3StepTest, AnAttachmentAsThePageShowsItsText) {
    DownloadHits = 0;
    Start("", Server->Url("/dl"), "");
    ASSERT_TRUE(WaitStep());
    ASSERT_TRUE(browser_test::PumpUntil([&] { return Html().find("attached-text") != std::string::npos; }, 10000))
        << Html();
    EXPECT_EQ(Form->Label1Text(), "网页URL已载入！请点击下一步..");
    // A file link elsewhere is not fetched in place of the page.
    const int Hits = DownloadHits;
    int32_t Result = wbE_NOTIMPL;
    // The download handler reports wbS_OK, yet DownloadHits shows that no request was made, and
    // the shown text stays.
    Form->EmbeddedWB1FileDownload(Form->EmbeddedWB1, Server->Url("/other.zip"), Result);
    EXPECT_EQ(Result, wbS_OK);
    EXPECT_EQ(DownloadHits, Hits);
    EXPECT_NE(Html().find("attached-text"), std::string::npos);
}

// The step's waits run inside the test's pumping, so what happens during a step is done from a
// timer that fires inside them.
TEST_F(Form3StepTest, ClosingEndsAnEndlessWait) {
    // Time-out 0: only the closing of the window ends the load wait.
    bool RunningAtClose = false;
    std::chrono::steady_clock::time_point Closed;
    // After 1.5 s, while the endless load wait runs, the timer records that a step is running and
    // closes the window. The step must then end, and signal, within a second, leaving the label
    // and step as they were.
    QTimer::singleShot(1500, Form, [&] {
        RunningAtClose = Form->StepRunning();
        Closed = std::chrono::steady_clock::now();
        Form->close();
    });
    Start("", Server->Url("/hang"), "", 0);
    ASSERT_TRUE(WaitStep(20000));
    EXPECT_TRUE(RunningAtClose);
    EXPECT_LT(std::chrono::steady_clock::now() - Closed, std::chrono::seconds(1));
    // The stopped step touched nothing more.
    EXPECT_EQ(Form->Label1Text(), "载入中..");
    EXPECT_EQ(Form->StepTag(), 9);
    EXPECT_FALSE(Form->Timer1->isActive());
    EXPECT_TRUE(Form->isHidden());
}

TEST_F(Form3StepTest, ClosingEndsAnEndlessBusyWaitAfterAClick) {
    // The element's click follows the link to the hanging route, so with time-out 0 the step waits
    // on a busy browser until the window is closed.
    Start("", Server->Url("/slow"), "slow", 0);
    ASSERT_TRUE(WaitStep());
    ASSERT_EQ(Form->StepTag(), 10);
    bool RunningAtClose = false;
    std::chrono::steady_clock::time_point Closed;
    QTimer::singleShot(1000, Form, [&] {
        RunningAtClose = Form->StepRunning() && Form->EmbeddedWB1->Busy();
        Closed = std::chrono::steady_clock::now();
        Form->close();
    });
    ASSERT_TRUE(Press());
    EXPECT_TRUE(RunningAtClose);
    EXPECT_LT(std::chrono::steady_clock::now() - Closed, std::chrono::seconds(1));
    // The stopped click step leaves step 10 and the label of the page step.
    EXPECT_EQ(Form->StepTag(), 10); // the stopped step set nothing
    EXPECT_EQ(Form->Label1Text(), "网页URL已载入！请点击下一步..");
}

TEST_F(Form3StepTest, APressDuringAStepStartsNoSecondStep) {
    bool RunningAtPress = false;
    // At 800 ms the guide is still loading from the hanging route; the press is ignored, and 100
    // ms later the hang is released so the step can end. Only one step runs, and it ends at 2.
    QTimer::singleShot(800, Form, [&] {
        RunningAtPress = Form->StepRunning();
        Form->Button1->click();
        QTimer::singleShot(100, [] { HangRelease = true; });
    });
    Start(Server->Url("/hang"), Server->Url("/page"), "", 8000);
    ASSERT_TRUE(WaitStep());
    browser_test::PumpFor(100);
    EXPECT_TRUE(RunningAtPress);
    EXPECT_EQ(Steps, 1);
    EXPECT_EQ(Form->StepTag(), 2);
    EXPECT_EQ(Form->Label1Text(), "载入中..");
}

// --- With the editor: the modal run, the hand-over and the lent control -------------------------

std::atomic<int> PageHits{0};

// Adds a counted route to the hanging-route suite and creates an editor for each test; the editor
// is deleted before the base teardown.
class Form3EditorTest : public Form3StepTest {
  protected:
    static void SetUpTestSuite() {
        Form3StepTest::SetUpTestSuite();
        Server->Http.Get("/lend", [](const httplib::Request&, httplib::Response& Res) {
            ++PageHits;
            Res.set_content("<html><head><title>Lend</title></head><body><p id=p>keep me</p>"
                            "<a id=away href=/other>away</a></body></html>",
                            "text/html");
        });
    }
    void SetUp() override {
        Form3StepTest::SetUp();
        Editor = new TForm2;
        PageHits = 0;
    }
    void TearDown() override {
        delete Editor;
        Form3StepTest::TearDown();
    }
    TFrame5* Body() const { return Editor->Frame5; }

    // The editor's test run: browser mode, the four values, the modal loop. Each step that ends
    // with the window still open is followed by a press, as the user would do.
    void RunModal(const std::string& Guide, const std::string& Page, const std::string& Element) {
        Form->SetBrowserMode();
        Form->PrepareFormulaLoad(Guide, Page, Element, 8000);
        // Each StepDone records the label and caption, then queues a press for after the handler
        // returns, made only if the window is still shown.
        QMetaObject::Connection C = QObject::connect(Form, &TForm3::StepDone, Form, [this](int) {
            Labels.push_back(Form->Label1Text());
            Captions.push_back(Form->windowTitle().toStdString());
            QTimer::singleShot(0, Form, [this] {
                if (Form->isVisible()) Form->Button1->click();
            });
        });
        // A 60 s guard closes the window if the run hangs; exec returns once the run hides the
        // window, and disconnecting stops later tests' steps from being recorded.
        QTimer::singleShot(60000, Form, [this] { Form->close(); }); // a hung run ends the test
        Form->exec();
        QObject::disconnect(C);
    }

    TForm2* Editor = nullptr;
    std::vector<std::string> Labels;
    std::vector<std::string> Captions; // the window's caption at the end of each step
};

// A page-only modal run takes two steps; the second hands the source to the editor's frame, hides
// the window and lends the control, offline, to the editor's browser tab, which becomes visible
// and current.
TEST_F(Form3EditorTest, PageOnlyRunHandsOverTheSourceAndLendsTheControl) {
    RunModal("", Server->Url("/lend"), "");
    ASSERT_EQ(Labels.size(), 2u);
    EXPECT_EQ(Labels[0], "网页URL已载入！请点击下一步..");
    EXPECT_EQ(Labels[1], "获取源码成功！请关闭窗口或标记所需数据..");
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(Body()->PageSource.empty());
    // Hidden, the window lent its control to the editor's browser tab, offline.
    EXPECT_TRUE(Form->BrowserLent());
    EXPECT_EQ(Form->EmbeddedWB1->parentWidget(), Body()->Panel1);
    EXPECT_TRUE(Form->EmbeddedWB1->Offline());
    EXPECT_TRUE(Body()->PageControl1->isTabVisible(Body()->PageControl1->indexOf(Body()->TabSheet3)));
    EXPECT_EQ(Body()->PageControl1->currentWidget(), Body()->TabSheet3);
    EXPECT_FALSE(Form->Timer1->isActive());
    EXPECT_NE(Html().find("keep me"), std::string::npos);

    // A link in the lent page keeps the page (and sends nothing).
    const int Hits = PageHits;
    Form->EmbeddedWB1->EvaluateScript("document.getElementById('away').click(); 1");
    browser_test::PumpFor(500);
    EXPECT_NE(Html().find("keep me"), std::string::npos);
    EXPECT_EQ(Form->EmbeddedWB1->LocationUrl(), Server->Url("/lend"));
    EXPECT_EQ(PageHits, Hits);

    // The next showing outside the settings mode takes the control back, online.
    Form->SetBrowserMode();
    Form->PrepareFormulaLoad("", Server->Url("/lend"), "", 8000);
    Form->show();
    EXPECT_FALSE(Form->BrowserLent());
    EXPECT_EQ(Form->EmbeddedWB1->parentWidget(), Form);
    EXPECT_FALSE(Form->EmbeddedWB1->Offline());
    EXPECT_FALSE(Form->EmbeddedWB1->isHidden());
    ASSERT_TRUE(WaitStep());
    EXPECT_GT(PageHits, Hits);
    Form->hide();
}

// At the end of each step the caption is the loaded page's title, and repeating the same run
// changes nothing.
TEST_F(Form3EditorTest, TheCaptionIsThePagesTitleAfterEveryRun) {
    struct {
        const char* What;
        std::string Guide, Page;
        std::vector<std::string> Captions; // at the end of each step of one run
    } Runs[] = {
        {"a page", "", Server->Url("/lend"), {"Lend", "Lend"}},
        {"the same page again", "", Server->Url("/lend"), {"Lend", "Lend"}},
        {"a guide and a page", Server->Url("/guide"), Server->Url("/page"), {"Guide", "Page", "Page"}},
        {"the same guide and page again", Server->Url("/guide"), Server->Url("/page"), {"Guide", "Page", "Page"}},
    };
    for (const auto& R : Runs) {
        SCOPED_TRACE(R.What);
        Captions.clear();
        RunModal(R.Guide, R.Page, "");
        EXPECT_EQ(Captions, R.Captions);
        EXPECT_FALSE(Form->isVisible());
    }
}

// Settings mode, shown or hidden, leaves the lent control with the editor.
TEST_F(Form3EditorTest, SettingsModeLeavesTheLentControlWithTheEditor) {
    RunModal("", Server->Url("/lend"), "");
    ASSERT_TRUE(Form->BrowserLent());
    Form->SetSettingsMode();
    Form->show();
    browser_test::PumpFor(20);
    EXPECT_TRUE(Form->BrowserLent());
    EXPECT_EQ(Form->EmbeddedWB1->parentWidget(), Body()->Panel1);
    Form->hide();
    EXPECT_EQ(Form->EmbeddedWB1->parentWidget(), Body()->Panel1);
}

// The page source handed over is taken after the click, so it contains the row the button added.
TEST_F(Form3EditorTest, GuidePageAndElementHandOverTheClickedPage) {
    RunModal(Server->Url("/guide"), Server->Url("/page"), "more");
    const std::vector<std::string> Want = {"引导URL已载入！请点击下一步..", "网页URL已载入！请点击下一步..",
                                           "页面元素已点击！请点击下一步..",
                                           "获取源码成功！请关闭窗口或标记所需数据.."};
    EXPECT_EQ(Labels, Want);
    EXPECT_NE(Body()->PageSource.find("added row"), std::string::npos);
}

// Sign-up mode takes the control back but keeps it hidden under the picture; hiding the window
// while the editor holds its page lends the control again, now shown.
TEST_F(Form3EditorTest, APictureModeTakesTheControlBackHidden) {
    RunModal("", Server->Url("/lend"), "");
    ASSERT_TRUE(Form->BrowserLent());
    Form->SetSignUpMode();
    Form->show();
    browser_test::PumpFor(20);
    EXPECT_FALSE(Form->BrowserLent());
    EXPECT_EQ(Form->EmbeddedWB1->parentWidget(), Form);
    EXPECT_TRUE(Form->EmbeddedWB1->isHidden()); // the picture stays uncovered
    EXPECT_FALSE(Form->Image3->isHidden());
    // Hidden again while the editor holds its page: lent again.
    Form->hide();
    EXPECT_TRUE(Form->BrowserLent());
    EXPECT_EQ(Form->EmbeddedWB1->parentWidget(), Body()->Panel1);
    EXPECT_FALSE(Form->EmbeddedWB1->isHidden());
}

// When the editor is deleted first, the lent control comes back to the window rather than being
// destroyed.
TEST_F(Form3EditorTest, TheControlComesHomeWhenTheEditorGoesFirst) {
    RunModal("", Server->Url("/lend"), "");
    ASSERT_TRUE(Form->BrowserLent());
    delete Editor;
    Editor = nullptr;
    ASSERT_NE(Form->EmbeddedWB1, nullptr);
    EXPECT_EQ(Form->EmbeddedWB1->parentWidget(), Form);
    EXPECT_FALSE(Form->BrowserLent());
}

} // namespace
