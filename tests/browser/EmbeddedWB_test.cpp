// The browser control against pages of a fixture server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/EmbeddedWB.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FixtureServer.h"

using browser_test::LoadAndWait;
using browser_test::PumpFor;
using browser_test::PumpUntil;

namespace {

// Fixture for the whole suite: one server is started before the first test and deleted after the
// last, with routes for plain pages, script dialogs, a pop-up, an attachment and an image, and two
// counters that record how often the pop-up's target and the image were requested.
class EmbeddedWBTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        browser_test::App();
        Server = new FixtureServer;
        // Html turns a body into a handler that serves it as UTF-8 HTML; the handler keeps the
        // pointer, which is valid because every body passed is a string literal.
        auto Html = [](const char* Body) {
            return [Body](const httplib::Request&, httplib::Response& Res) {
                Res.set_content(Body, "text/html; charset=utf-8");
            };
        };
        Server->Http.Get(
            "/plain", Html("<html><head><title>Plain</title></head><body><p id=p>Hello</p></body></html>"));
        Server->Http.Get("/second", Html("<html><head><title>Second</title></head><body>two</body></html>"));
        // The page calls alert, confirm and prompt in that order and keeps the last two answers in
        // window.c and window.p; the title becomes 'after' only if the script got past all three.
        Server->Http.Get("/alerts",
                         Html("<html><body><script>alert('a1');window.c=confirm('c1');"
                              "window.p=prompt('p1','dflt');document.title='after';</script></body></html>"));
        // The title is set after window.open, so 'asked' shows the script went on past the pop-up
        // request.
        Server->Http.Get("/popup", Html("<html><body><script>window.open('/target');document.title='asked';"
                                        "</script></body></html>"));
        // A pop-up that really opened would request /target, so any rise in TargetHits shows one
        // was opened.
        Server->Http.Get("/target", [](const httplib::Request&, httplib::Response& Res) {
            ++TargetHits;
            Res.set_content("<html><body>target</body></html>", "text/html");
        });
        // The Content-Disposition attachment header, not the content type alone, is what marks
        // this response as a download.
        Server->Http.Get("/attachment", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_header("Content-Disposition", "attachment; filename=\"data.csv\"");
            Res.set_content("a,b,c\n", "application/octet-stream");
        });
        // ImageHits counts every request for the image, whatever its query, so the offline test
        // can see whether a fetch went out.
        Server->Http.Get("/image.png", [](const httplib::Request&, httplib::Response& Res) {
            ++ImageHits;
            Res.set_content("x", "image/png");
        });
        Server->Http.Get("/withimage", Html("<html><body><img id=i src='/image.png'></body></html>"));
        // The first script calls an undefined function and throws; the second sets the title only
        // if the page went on after that error.
        Server->Http.Get("/errors", Html("<html><body><script>undefinedFunction();</script>"
                                         "<script>document.title='went on';</script></body></html>"));
        // Started only after every route is registered.
        Server->Start();
    }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }

    static FixtureServer* Server;
    // Atomic because the request handlers bump these counters while the test body reads them.
    static std::atomic<int> ImageHits;
    static std::atomic<int> TargetHits;
};

FixtureServer* EmbeddedWBTest::Server = nullptr;
std::atomic<int> EmbeddedWBTest::ImageHits{0};
std::atomic<int> EmbeddedWBTest::TargetHits{0};

TEST_F(EmbeddedWBTest, NavigateReportsBusyThenCompleteAndRaisesEvents) {
    TEmbeddedWB W;
    W.resize(800, 600);
    W.show();
    // Before any navigation the control reports ready state 0.
    EXPECT_EQ(W.ReadyState(), 0);
    std::vector<std::string> Navigations, Titles;
    W.OnBeforeNavigate2 = [&](TEmbeddedWB* Sender, const std::string& Url, bool&) {
        EXPECT_EQ(Sender, &W);
        Navigations.push_back(Url);
    };
    W.OnTitleChange = [&](TEmbeddedWB*, const std::string& T) { Titles.push_back(T); };
    // Navigate returns at once: the control is already Busy at ready state 1, and the load only
    // finishes while the event loop is pumped.
    W.Navigate(Server->Url("/plain"));
    EXPECT_TRUE(W.Busy());
    EXPECT_EQ(W.ReadyState(), 1);
    ASSERT_TRUE(PumpUntil([&] { return !W.Busy(); }));
    EXPECT_EQ(W.ReadyState(), 4);
    EXPECT_TRUE(W.HandleAllocated());
    ASSERT_EQ(Navigations.size(), 1u);
    EXPECT_EQ(Navigations[0], Server->Url("/plain"));
    EXPECT_EQ(W.LocationUrl(), Server->Url("/plain"));
    // The title change may arrive after Busy has cleared, so it is pumped for on its own.
    ASSERT_TRUE(PumpUntil([&] { return !Titles.empty() && Titles.back() == "Plain"; }));

    // Refresh runs a new load of the same page, which ends with its title again.
    const size_t Raised = Titles.size();
    W.Refresh();
    EXPECT_TRUE(W.Busy());
    ASSERT_TRUE(PumpUntil([&] { return !W.Busy(); }));
    EXPECT_EQ(W.ReadyState(), 4);
    ASSERT_GT(Titles.size(), Raised);
    EXPECT_EQ(Titles.back(), "Plain");
}

TEST_F(EmbeddedWBTest, CancelledNavigationKeepsTheOldPage) {
    TEmbeddedWB W;
    ASSERT_TRUE(LoadAndWait(W, Server->Url("/plain")));
    // Only navigations whose URL names /second are cancelled, so the page already loaded stays.
    W.OnBeforeNavigate2 = [](TEmbeddedWB*, const std::string& Url, bool& Cancel) {
        Cancel = Url.find("/second") != std::string::npos;
    };
    W.Navigate(Server->Url("/second"));
    // Time for a cancelled navigation to have started a load if it were going to; none must start.
    PumpFor(800);
    EXPECT_FALSE(W.Busy());
    EXPECT_EQ(W.LocationUrl(), Server->Url("/plain"));
}

TEST_F(EmbeddedWBTest, EvaluateScriptReturnsValuesAndTextsAsUtf8) {
    TEmbeddedWB W;
    ASSERT_TRUE(LoadAndWait(W, Server->Url("/plain")));
    bool Ok = false;
    // EvaluateScript returns the script's result as a QVariant and reports success through Ok.
    EXPECT_EQ(W.EvaluateScript("6*7", &Ok).toInt(), 42);
    EXPECT_TRUE(Ok);
    // A value goes in as a JSON literal and comes back byte for byte, quotes and line ends included.
    const std::string Tricky = "标记 \"q\" 'a' </script>\n\\ \xE2\x80\xA8 end";
    // JsonLiteral makes the text a script string literal; the parentheses make the whole call an
    // expression whose value is the text again.
    EXPECT_EQ(W.EvaluateText("(" + TEmbeddedWB::JsonLiteral(Tricky) + ")"), Tricky);
    EXPECT_EQ(W.EvaluateText("document.getElementById('p').textContent"), "Hello");
    // A script that throws gives an invalid value, not a hang.
    EXPECT_FALSE(W.EvaluateScript("(function(){throw new Error('x');})()").isValid());
}

TEST_F(EmbeddedWBTest, EvaluateScriptSurvivesTheControlBeingDestroyedMeanwhile) {
    // Made on the heap so the timer can delete it in the middle of EvaluateScript; W is not used
    // after that call returns.
    auto* W = new TEmbeddedWB;
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/plain")));
    // The script never answers in time; the control goes away during the wait.
    QTimer::singleShot(200, [W] { delete W; });
    bool Ok = true;
    // The script busy-waits 1500 ms, and the timer deletes W at 200 ms, inside the 5000 ms limit;
    // the wait must end with Ok false and an invalid value.
    const QVariant V =
        W->EvaluateScript("(function(){var t=Date.now();while(Date.now()-t<1500){}return 1;})()", &Ok, 5000);
    EXPECT_FALSE(Ok);
    EXPECT_FALSE(V.isValid());
}

TEST_F(EmbeddedWBTest, EvaluateScriptSurvivesThePageNavigatingAway) {
    // The page is kept busy while the script waits its turn, and a new page is loaded meanwhile:
    // the wait ends (answered or not) without a crash, and the control answers on the new page.
    for (const char* Target : {"/second", "data:text/html,<title>d</title>gone"}) {
        TEmbeddedWB W;
        W.resize(400, 300);
        W.show();
        ASSERT_TRUE(LoadAndWait(W, Server->Url("/plain")));
        // Run in the page's main world so that the timer belongs to the page: after 20 ms it
        // blocks the page's thread for 1500 ms, while the call itself returns 1 at once.
        W.EvaluateScript("setTimeout(function(){var t=Date.now();while(Date.now()-t<1500){}},20);1", nullptr,
                         5000, QWebEngineScript::MainWorld);
        // Lets the page's timer fire, so the busy loop is running before the next script is
        // queued.
        PumpFor(100);
        // A data: URL is navigated to as written; other targets are paths on the fixture server.
        const std::string Url = std::string(Target).rfind("data:", 0) == 0 ? Target : Server->Url(Target);
        // Bound to W as context, so the navigation is dropped if W is gone before 200 ms.
        QTimer::singleShot(200, &W, [&W, Url] { W.Navigate(Url); });
        QElapsedTimer T;
        T.start();
        bool Ok = false;
        // This script waits behind the busy loop, and the navigation begins during that wait.
        const QVariant V = W.EvaluateScript("document.title", &Ok, 8000);
        EXPECT_LT(T.elapsed(), 8000);
        // Answered means a valid value and unanswered means an invalid one; the two must never
        // disagree.
        EXPECT_EQ(Ok, V.isValid());
        ASSERT_TRUE(PumpUntil([&] { return !W.Busy() && W.ReadyState() == 4; }));
        EXPECT_EQ(W.EvaluateScript("6*7", &Ok, 5000).toInt(), 42);
        EXPECT_TRUE(Ok);
    }
}

TEST_F(EmbeddedWBTest, ScriptMessagesNeverOpenADialog) {
    struct TCase {
        int32_t Answer;
        const char* Confirm;
        const char* Prompt;
    };
    // With OK the confirm yields true and the prompt its default 'dflt'; with Cancel they yield
    // false and null.
    for (const TCase& C : {TCase{wbIDOK, "true", "dflt"}, TCase{wbIDCANCEL, "false", "null"}}) {
        TEmbeddedWB W;
        std::vector<std::pair<std::string, uint32_t>> Seen;
        // The handler records each message's text and button type and answers every one with the
        // case's result instead of a dialog.
        W.OnShowMessage = [&](TEmbeddedWB*, const std::string& Text, const std::string&, uint32_t Type,
                              int32_t& Result) {
            Seen.emplace_back(Text, Type);
            Result = C.Answer;
            return wbS_OK;
        };
        ASSERT_TRUE(LoadAndWait(W, Server->Url("/alerts")));
        ASSERT_TRUE(PumpUntil([&] { return W.title() == "after"; }));
        ASSERT_EQ(Seen.size(), 3u);
        EXPECT_EQ(Seen[0], std::make_pair(std::string("a1"), wbMB_OK));
        EXPECT_EQ(Seen[1], std::make_pair(std::string("c1"), wbMB_OKCANCEL));
        // Only the prompt's text is checked, not its type.
        EXPECT_EQ(Seen[2].first, "p1");
        // The page's variables live in the page's own world.
        EXPECT_EQ(W.EvaluateScript("String(window.c)", nullptr, 5000, QWebEngineScript::MainWorld).toString(),
                  C.Confirm);
        EXPECT_EQ(W.EvaluateScript("String(window.p)", nullptr, 5000, QWebEngineScript::MainWorld).toString(),
                  C.Prompt);
    }
    // Without a handler the page runs on as well.
    TEmbeddedWB W;
    ASSERT_TRUE(LoadAndWait(W, Server->Url("/alerts")));
    EXPECT_TRUE(PumpUntil([&] { return W.title() == "after"; }));
}

TEST_F(EmbeddedWBTest, ScriptErrorsDoNotStopThePage) {
    TEmbeddedWB W;
    ASSERT_TRUE(LoadAndWait(W, Server->Url("/errors")));
    EXPECT_TRUE(PumpUntil([&] { return W.title() == "went on"; }));
}

TEST_F(EmbeddedWBTest, PopUpWindowsNeverOpen) {
    TEmbeddedWB W;
    ASSERT_TRUE(LoadAndWait(W, Server->Url("/popup")));
    ASSERT_TRUE(PumpUntil([&] { return W.title() == "asked"; }));
    PumpFor(500);
    // TargetHits still at 0 shows that /target was never requested, so no window was opened.
    EXPECT_EQ(TargetHits, 0);
    EXPECT_EQ(W.LocationUrl(), Server->Url("/popup"));
}

TEST_F(EmbeddedWBTest, AttachmentRaisesFileDownloadAndTheHandlerCanWriteTheDocument) {
    TEmbeddedWB W;
    ASSERT_TRUE(LoadAndWait(W, Server->Url("/plain")));
    std::vector<std::string> Downloads;
    // Result arrives set to wbE_NOTIMPL; the handler sets wbS_OK and writes its own document in
    // place of the download.
    W.OnFileDownload = [&](TEmbeddedWB* Sender, const std::string& Url, int32_t& Result) {
        EXPECT_EQ(Result, wbE_NOTIMPL);
        Downloads.push_back(Url);
        Result = wbS_OK;
        Sender->WriteDocument("<html><head></head><body>fetched 标记</body></html>");
    };
    W.Navigate(Server->Url("/attachment"));
    ASSERT_TRUE(PumpUntil([&] { return !Downloads.empty(); }));
    EXPECT_EQ(Downloads[0], Server->Url("/attachment"));
    // The written document ends the load, so Busy clears and its text can be read back.
    EXPECT_TRUE(PumpUntil([&] { return !W.Busy(); }));
    EXPECT_EQ(W.EvaluateText("document.body.textContent"), "fetched 标记");
    // After a further wait the handler must still have run only once for the single navigation.
    PumpFor(300);
    EXPECT_EQ(Downloads.size(), 1u);
}

TEST_F(EmbeddedWBTest, OfflineRefusesNetworkRequests) {
    TEmbeddedWB W;
    ASSERT_TRUE(LoadAndWait(W, Server->Url("/withimage")));
    // The page itself loads the image, so at least one request has already been counted.
    const int Before = ImageHits;
    EXPECT_GE(Before, 1);
    W.SetOffline(true);
    EXPECT_TRUE(W.Offline());
    // Each appended image has a query of its own, so the two requests differ from each other and
    // from the page's image.
    W.EvaluateScript("(function(){var i=new Image();i.src='/image.png?x=1';document.body.appendChild(i);"
                     "return 1;})()");
    PumpFor(500);
    // No new request reached the server while offline.
    EXPECT_EQ(ImageHits, Before);
    W.SetOffline(false);
    W.EvaluateScript("(function(){var i=new Image();i.src='/image.png?x=2';document.body.appendChild(i);"
                     "return 1;})()");
    // Back online, the second image is requested and the counter rises.
    EXPECT_TRUE(PumpUntil([&] { return ImageHits > Before; }));
}

TEST_F(EmbeddedWBTest, MovingToAnotherParentAndBackKeepsThePage) {
    QWidget Home, Editor;
    // Only the editor has a layout; the test expects MoveTo to put W at index 0 of it and to take
    // W out again when W leaves.
    auto* EditorLayout = new QVBoxLayout(&Editor);
    (void)EditorLayout;
    Home.resize(640, 480);
    Editor.resize(640, 480);
    Home.show();
    Editor.show();
    auto* W = new TEmbeddedWB(&Home);
    W->resize(600, 400);
    W->show();
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/plain")));
    // The text is changed in place, so reading 'changed' after each move shows the same page was
    // kept, not loaded again.
    W->EvaluateScript("document.getElementById('p').textContent='changed';1");

    W->MoveTo(&Editor);
    EXPECT_EQ(W->parentWidget(), &Editor);
    EXPECT_EQ(Editor.layout()->indexOf(W), 0);
    PumpFor(200);
    EXPECT_EQ(W->EvaluateText("document.getElementById('p').textContent"), "changed");
    EXPECT_EQ(W->LocationUrl(), Server->Url("/plain"));

    W->MoveTo(&Home);
    EXPECT_EQ(W->parentWidget(), &Home);
    // Moving back home takes W out of the editor's layout.
    EXPECT_EQ(Editor.layout()->indexOf(W), -1);
    PumpFor(200);
    EXPECT_EQ(W->EvaluateText("document.getElementById('p').textContent"), "changed");
    // The page still loads and answers after the moves.
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/second")));
    EXPECT_EQ(W->EvaluateText("document.body.textContent"), "two");
}

TEST_F(EmbeddedWBTest, HandleAllocatedUntilDestruction) {
    // The handle exists straight after construction, without show or a load.
    auto W = std::make_unique<TEmbeddedWB>();
    EXPECT_TRUE(W->HandleAllocated());
    // QPointer goes null once the object is destroyed, which proves reset destroyed the control.
    QPointer<TEmbeddedWB> P(W.get());
    W.reset();
    EXPECT_TRUE(P.isNull());
}

} // namespace
