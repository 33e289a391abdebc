// The browser-document helpers: pure parts (name^index, range moves, bookmarks, string trees) and
// the document routines against pages of a fixture server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/Qk_VarConst.h"
#include "core/QStrings.h"
#include "core/TextClean.h"
#include "engine/browser/BrowserDoc.h"
#include "platform/qt/EmbeddedWB.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FixtureServer.h"

using browser_test::LoadAndWait;
using browser_test::PumpFor;
using browser_test::PumpUntil;

namespace {

// --- Pure parts --------------------------------------------------------------------------------

TEST(SplitNameIndex, Forms) {
    struct TCase {
        const char* Spec;
        const char* Name;
        int Index;
    };
    const TCase Cases[] = {
        {"abc", "abc", -1},
        {"abc^2", "abc", 2},
        {"abc^0", "abc", 0},
        {"abc^x", "abc^x", -1},
        {"abc^-1", "abc^-1", -1},
        {"abc^", "abc^", -1},
        {"a^b^3", "a^b^3", -1},
        {"^4", "", 4},
        {"abc^ 7", "abc", 7},
        {"abc^+7", "abc", 7},
        {"abc^2147483647", "abc", 2147483647},
        {"abc^2147483648", "abc^2147483648", -1},
        {"abc^1.5", "abc^1.5", -1},
        {"", "", -1},
    };
    for (const TCase& C : Cases) {
        std::string Name = "junk";
        int Index = 99;
        SplitNameIndex(C.Spec, Name, Index);
        EXPECT_EQ(Name, C.Name) << C.Spec;
        EXPECT_EQ(Index, C.Index) << C.Spec;
    }
}

TEST(TextRanges, MovesClampAndCarryTheOtherEnd) {
    struct TCase {
        TTextRange From;
        bool Start;
        int Count;
        TRangeUnit Unit;
        TTextRange To;
    };
    const int L = 10;
    const TCase Cases[] = {
        {{2, 5}, true, 1, TRangeUnit::Character, {3, 5}},
        {{2, 5}, true, -1, TRangeUnit::Textedit, {0, 5}},
        {{2, 5}, false, 1, TRangeUnit::Textedit, {2, 10}},
        {{2, 5}, false, -1, TRangeUnit::Character, {2, 4}},
        {{5, 5}, true, 1, TRangeUnit::Character, {6, 6}},   // the start takes the end along
        {{5, 5}, false, -1, TRangeUnit::Character, {4, 4}}, // and the other way round
        {{10, 10}, true, 1, TRangeUnit::Character, {10, 10}},
        {{0, 0}, false, -1, TRangeUnit::Character, {0, 0}},
        {{3, 4}, true, 1, TRangeUnit::Textedit, {10, 10}},
        {{3, 4}, false, -1, TRangeUnit::Textedit, {0, 0}},
    };
    for (const TCase& C : Cases) {
        TTextRange R = C.From;
        if (C.Start)
            MoveStart(R, C.Count, C.Unit, L);
        else
            MoveEnd(R, C.Count, C.Unit, L);
        EXPECT_EQ(R.Start, C.To.Start) << C.From.Start << "," << C.From.End;
        EXPECT_EQ(R.End, C.To.End) << C.From.Start << "," << C.From.End;
    }
}

TEST(TextRanges, FindTextInRangeStaysInsideTheRangeAndIgnoresCase) {
    const std::u16string T = u"Foo bar FOO baz foo";
    struct TCase {
        TTextRange In;
        bool Forward;
        int Found; // start, -1 none
    };
    const TCase Cases[] = {
        {{0, 19}, true, 0},   {{1, 19}, true, 8},  {{9, 19}, true, 16}, {{17, 19}, true, -1},
        {{0, 19}, false, 16}, {{0, 18}, false, 8}, {{0, 10}, false, 0}, {{1, 10}, false, -1},
        {{8, 11}, true, 8},   {{8, 10}, true, -1}, {{0, 0}, true, -1},
    };
    for (const TCase& C : Cases) {
        TTextRange F{-7, -7};
        const bool Got = FindTextInRange(T, u"foo", C.In, C.Forward, F);
        EXPECT_EQ(Got, C.Found >= 0) << C.In.Start << "," << C.In.End << " " << C.Forward;
        if (Got) {
            EXPECT_EQ(F.Start, C.Found);
            EXPECT_EQ(F.End, C.Found + 3);
        }
    }
    TTextRange F;
    EXPECT_FALSE(FindTextInRange(T, u"", {0, 19}, true, F));
}

TEST(Bookmarks, FormatAndParse) {
    EXPECT_EQ(FormatBookmark({3, 17}), "3,17");
    struct TCase {
        const char* Text;
        bool Ok;
        int Start, End;
    };
    const TCase Cases[] = {{"3,17", true, 3, 17}, {"0,0", true, 0, 0},   {"null", false, 0, 0},
                           {"", false, 0, 0},     {"5,4", false, 0, 0},  {"-1,4", false, 0, 0},
                           {"1,x", false, 0, 0},  {"1, 2", false, 0, 0}, {",2", false, 0, 0}};
    for (const TCase& C : Cases) {
        TTextRange R{-9, -9};
        EXPECT_EQ(ParseBookmark(C.Text, R), C.Ok) << C.Text;
        if (C.Ok) {
            EXPECT_EQ(R.Start, C.Start);
            EXPECT_EQ(R.End, C.End);
        } else {
            EXPECT_EQ(R.Start, -9) << C.Text;
        }
    }
}

// A list whose destruction is counted.
struct TCountedList : TStringList {
    explicit TCountedList(int* C) : Count(C) {}
    ~TCountedList() override { ++*Count; }
    int* Count;
};

TEST(StringTree, JoinTakesTheListsOwnTextsAndFreeReleasesEveryOwnedList) {
    int Freed = 0;
    auto* Root = new TCountedList(&Freed);
    auto* Child = new TCountedList(&Freed);
    auto* Grandchild = new TCountedList(&Freed);
    Grandchild->Add("deep");
    Child->AddObject("child", Grandchild);
    Root->Add("<a>");
    Root->AddObject("b", Child);
    Root->Add("");
    Root->Add("c");
    std::string Text = "pre:";
    JoinStringTree(*Root, Text);
    EXPECT_EQ(Text, "pre:<a>bc");
    FreeStringTree(Root);
    EXPECT_EQ(Freed, 3);
    FreeStringTree(nullptr);
}

TEST(NavigationUrls, NormalisedFormsOfTheSameUrlCompareEqual) {
    struct TCase {
        const char* Browser;
        const char* Task;
        bool Same;
    };
    const TCase Cases[] = {
        {"http://h/", "http://h", true},                         // empty path
        {"http://127.0.0.1:8080/p", "127.0.0.1:8080/p", true},   // typed without a scheme
        {"http://h/%C3%BC?q=%C3%A9", "http://h/ü?q=é", true},    // non-ASCII against encoded
        {"http://h/ü?q=é", "http://h/%c3%bc?q=%c3%a9", true},    // decoded browser text, lower hex
        {"HTTP://H/Page?A=1", "http://h/page?a=1", true},         // ASCII case
        {"http://h/a%20b", "http://h/a b", true},                 // blank
        {"http://h/", "http://h:80/", true},                       // default port
        {"https://h/", "https://h:443", true},
        {"http://xn--bcher-kva.example/", "http://bücher.example", true}, // host in ASCII form
        {"http://h:8080/", "http://h/", false},
        {"http://h/p", "http://h/q", false},
        {"http://h/page?a=1", "http://h/page?a=2", false},
        {"https://h/", "http://h/", false},
        {"http://h/", "", false},
        {"", "", false},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(SameNavigationUrl(C.Browser, C.Task), C.Same) << C.Browser << " | " << C.Task;
        EXPECT_EQ(SameNavigationUrl(C.Task, C.Browser), C.Same) << C.Task << " | " << C.Browser;
    }
    EXPECT_EQ(NormalisedUrl("127.0.0.1:8080/P"), "http://127.0.0.1:8080/p");
    EXPECT_EQ(NormalisedUrl("  "), "");
}

// --- Document routines -------------------------------------------------------------------------

class BrowserDocTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        browser_test::App();
        Server = new FixtureServer;
        auto Page = [](std::string Body) {
            return [Body](const httplib::Request&, httplib::Response& Res) {
                Res.set_content(Body, "text/html; charset=utf-8");
            };
        };
        Server->Http.Get(
            "/dir/links.html",
            Page("<html><head><title>L</title></head><body>"
                 "<a id=r href='rel/page.html'>rel</a><a id=s href='/abs?q=1'>abs</a>"
                 "<img id=i src='img/p.png'><ul id=list></ul>"
                 "<script>for(var i=1;i<=3;i++){var li=document.createElement('li');"
                 "li.textContent='item'+i;document.getElementById('list').appendChild(li);}</script>"
                 "</body></html>"));
        Server->Http.Get("/plain.txt", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_content("<b>not html</b> <font style=\"background-color:rgb(123,236,179)\">x</font>",
                            "text/plain");
        });
        const std::string T = "onclick=\"document.title='";
        // An element with the id "abc^2", three elements named abc, class abc twice.
        Server->Http.Get("/click1", Page("<html><body><div id='abc^2' " + T + "id'\">i</div>" + Named(3) +
                                         Classes(2) + "</body></html>"));
        // No such id: three named abc, class abc twice, and a class "abc^x".
        Server->Http.Get("/click2", Page("<html><body>" + Named(3) + Classes(2) + "<i class='abc^x' " + T +
                                         "classx'\">x</i></body></html>"));
        // Two named abc; class abc six times in five elements (one lists it twice).
        Server->Http.Get("/click3", Page("<html><body>" + Named(2) + "<p class='other'>o</p>" + Classes(3) +
                                         "<b class='abc  abc' " + T + "class4and5'\">d</b>" +
                                         "<b class='xabc abc' " + T + "class6'\">e</b></body></html>"));
        // Specs that hold what a text template would take for its own place markers.
        Server->Http.Get("/click4",
                         Page("<html><body><b id='a%1b' " + T + "pctid'\">p</b><i class='k%1' " + T +
                              "pctclass'\">k</i><u name='n%2' " + T + "pctname'\">n</u></body></html>"));
        Server->Http.Get("/delayed", [](const httplib::Request&, httplib::Response& Res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            Res.set_content("<html><head><title>late</title></head><body>late</body></html>", "text/html");
        });
        Server->Http.Get("/slow", [](const httplib::Request&, httplib::Response& Res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
            Res.set_content("<html><body>slow</body></html>", "text/html");
        });
        Server->Http.Get("/find",
                         Page("<html><body><p id=a>foo one</p><p id=h style='display:none'>foo hidden</p>"
                              "<p id=b>two Foo</p><script>var foo=1;</script><p id=c>标记数据 bar</p>"
                              "</body></html>"));
        Server->Http.Get("/mark", Page("<html><body><p id=t>price 12 元 here</p>"
                                       "<p id=m>ab<b>cd</b>  <i>ef</i></p></body></html>"));
        const std::string Green = "<font style=\"background-color:rgb(123,236,179)\">";
        const std::string Dark = "<font style=\"background-color:rgb(31,34,57)\">";
        Server->Http.Get("/marks", Page("<html><body><p id=n>" + Green + Green + "x</font></font> and " +
                                        Green + "y</font></p><p id=o><font color=red>red</font> " + Dark +
                                        "dark</font></p></body></html>"));
        Server->Start();
    }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }

    static std::string Named(int N) {
        std::string S;
        for (int I = 0; I < N; ++I)
            S += "<span name='abc' onclick=\"document.title='name" + std::to_string(I) + "'\">n</span>";
        return S;
    }
    static std::string Classes(int N) {
        std::string S;
        for (int I = 1; I <= N; ++I)
            S += "<em class='x abc' onclick=\"document.title='class" + std::to_string(I) + "'\">c</em>";
        return S;
    }

    void SetUp() override {
        W = std::make_unique<TEmbeddedWB>();
        W->resize(800, 600);
        W->show();
    }
    void TearDown() override { W.reset(); }

    std::string Js(const char* Script) { return W->EvaluateText(Script); }
    std::string SelectedText() { return Js("window.getSelection().toString()"); }
    std::string SelectedParentId() {
        return Js("(function(){var s=getSelection();return s.rangeCount?s.anchorNode.parentNode.id:'';})()");
    }
    // Flat-text range of the first occurrence of Needle inside the element with id Id.
    TTextRange RangeOf(const char* Id, const char* Needle) {
        const QString Script =
            QStringLiteral(
                "(function(id,needle){var w=document.createTreeWalker(document.body,4);var "
                "acc=0,n;while((n=w.nextNode())){var t=n.parentNode.localName;if(t==='script'||"
                "t==='style')continue;if(n.parentNode.closest('#'+id)){var k=n.data.indexOf(needle);"
                "if(k>=0)return (acc+k)+','+(acc+k+needle.length);}acc+=n.data.length;}return '';})"
                "(%1,%2)")
                .arg(TEmbeddedWB::JsonLiteral(std::string(Id)),
                     TEmbeddedWB::JsonLiteral(std::string(Needle)));
        TTextRange R{-1, -1};
        EXPECT_TRUE(ParseBookmark(W->EvaluateText(Script), R)) << Id << " " << Needle;
        return R;
    }

    static FixtureServer* Server;
    std::unique_ptr<TEmbeddedWB> W;
};

FixtureServer* BrowserDocTest::Server = nullptr;

// The URL the browser reports on navigation matches the task URL it was sent to, in each form a
// task may hold it.
TEST_F(BrowserDocTest, TheBrowsersNavigationUrlMatchesTheTaskUrlInEveryForm) {
    const std::string Base = Server->Url("");
    const std::string HostPort = Base.substr(std::string("http://").size());
    const std::string Forms[] = {
        Base,                               // no path at all
        HostPort + "/dir/links.html",        // no scheme
        Base + "/dir/links.html?q=\xc3\xa9",   // non-ASCII query
        Base + "/DIR/links.html",            // letter case
    };
    for (const std::string& TaskUrl : Forms) {
        std::vector<std::string> Seen;
        W->OnBeforeNavigate2 = [&](TEmbeddedWB*, const std::string& Url, bool&) { Seen.push_back(Url); };
        W->Navigate(TaskUrl);
        ASSERT_TRUE(PumpUntil([&] { return !Seen.empty(); }, 10000)) << TaskUrl;
        EXPECT_TRUE(SameNavigationUrl(Seen.front(), TaskUrl)) << Seen.front() << " | " << TaskUrl;
        W->OnBeforeNavigate2 = nullptr;
        PumpFor(200);
    }
}

TEST_F(BrowserDocTest, GetPageHtmlGivesTheLiveDocumentWithAbsoluteUrls) {
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/dir/links.html")));
    const std::string Html = GetPageHtml(W.get());
    EXPECT_EQ(Html.rfind("<head>", 0), 0u) << Html.substr(0, 80);
    EXPECT_NE(Html.find("href=\"" + Server->Url("/dir/rel/page.html") + "\""), std::string::npos) << Html;
    EXPECT_NE(Html.find("href=\"" + Server->Url("/abs?q=1") + "\""), std::string::npos);
    EXPECT_NE(Html.find("src=\"" + Server->Url("/dir/img/p.png") + "\""), std::string::npos);
    EXPECT_EQ(Html.find("'rel/page.html'"), std::string::npos);
    // The script-built list is part of the live document.
    EXPECT_NE(Html.find("<li>item1</li><li>item2</li><li>item3</li>"), std::string::npos);
    EXPECT_EQ(Html.find("<html"), std::string::npos);
    // The out form clears what was there.
    std::string Out = "old";
    GetPageHtml(W.get(), Out);
    EXPECT_EQ(Out, Html);
}

TEST_F(BrowserDocTest, NonHtmlDocumentGivesNothing) {
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/plain.txt")));
    EXPECT_FALSE(IsHtmlDocument(W.get()));
    std::string Out = "old";
    GetPageHtml(W.get(), Out);
    EXPECT_EQ(Out, "");
    EXPECT_FALSE(RemoveHighlight(W.get(), HighlightColour));
    EXPECT_FALSE(ClickElement(W.get(), "x"));
    EXPECT_EQ(GetPageHtml(nullptr), "");
}

TEST_F(BrowserDocTest, ClickElementTriesIdThenNameThenClass) {
    struct TCase {
        const char* Page;
        const char* Spec;
        bool Clicked;
        const char* Title;
    };
    const TCase Cases[] = {
        {"/click1", "abc^2", true, "id"},    // the whole spec as an id first
        {"/click2", "abc^2", true, "name2"}, // then the third element named abc
        {"/click2", "abc", true, "name0"},
        {"/click2", "abc^0", true, "name0"},
        {"/click2", "abc^x", true, "classx"}, // invalid index: the whole spec is name and class
        {"/click2", "abc^-1", false, ""},
        {"/click2", "abc^3", false, ""}, // no fourth name, and no third class occurrence
        {"/click3", "abc^5", true,
         "class4and5"}, // two names only: the class search; a doubled class counts twice
        {"/click3", "abc^6", true, "class6"},
        {"/click3", "abc^7", false, ""},
        {"/click3", "missing", false, ""},
        {"/click4", "a%1b", true, "pctid"}, // the spec reaches the page as it is typed
        {"/click4", "k%1", true, "pctclass"},
        {"/click4", "k%1^1", true, "pctclass"},
        {"/click4", "n%2^0", true, "pctname"},
    };
    for (const TCase& C : Cases) {
        ASSERT_TRUE(LoadAndWait(*W, Server->Url(C.Page)));
        W->EvaluateScript("document.title='';1", nullptr, 5000, QWebEngineScript::MainWorld);
        EXPECT_EQ(ClickElement(W.get(), C.Spec), C.Clicked) << C.Page << " " << C.Spec;
        EXPECT_EQ(Js("document.title"), C.Title) << C.Page << " " << C.Spec;
    }
}

TEST_F(BrowserDocTest, FindElementByClassCountsOccurrencesFromOne) {
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/click3")));
    auto PositionOf = [&](const char* Title) {
        return W
            ->EvaluateScript(
                QStringLiteral("(function(){var a=document.getElementsByTagName('*');for(var i=0;i<a."
                               "length;i++)if((a[i].getAttribute('onclick')||'').indexOf(\"'%1'\")>=0)"
                               "return i;return -1;})()")
                    .arg(Title))
            .toInt();
    };
    struct TCase {
        const char* Spec;
        const char* Title; // nullptr: none
    };
    const TCase Cases[] = {{"abc", "class1"},   {"abc^0", "class1"},     {"abc^1", "class1"},
                           {"abc^3", "class3"}, {"abc^4", "class4and5"}, {"abc^5", "class4and5"},
                           {"abc^6", "class6"}, {"abc^7", nullptr},      {"ab", nullptr},
                           {"other", nullptr}};
    for (const TCase& C : Cases) {
        int Element = 42;
        FindElementByClass(C.Spec, W.get(), Element);
        if (std::string(C.Spec) == "other") {
            EXPECT_GE(Element, 0);
            continue;
        }
        EXPECT_EQ(Element, C.Title ? PositionOf(C.Title) : -1) << C.Spec;
    }
    // A class name holding "%1" is sought as it is written.
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/click4")));
    int Element = -1;
    FindElementByClass("k%1^1", W.get(), Element);
    EXPECT_EQ(Element, PositionOf("pctclass"));
}

TEST_F(BrowserDocTest, WaitPageLoadedWaitsForADelayedPage) {
    uint8_t Stop = 0;
    W->Navigate(Server->Url("/delayed"));
    QElapsedTimer T;
    T.start();
    EXPECT_TRUE(WaitPageLoaded(W.get(), Stop, 0));
    EXPECT_EQ(Js("document.title"), "late");
    // The load takes 1.5 s and 2000 ms of counted quiet follow it.
    EXPECT_GE(T.elapsed(), 1500 + 2000);
}

TEST_F(BrowserDocTest, WaitPageLoadedTakesAPageCompleteBeforeItLooks) {
    // The page finished loading before the wait began: it counts as loaded after the quiet
    // interval, with a time-out and without one. A stop flag set late bounds the wait, so a wait
    // that never counts quiet fails here instead of hanging.
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/find")));
    for (const uint32_t Timeout : {20000u, 0u}) {
        uint8_t Stop = 0;
        QTimer Bound;
        Bound.setSingleShot(true);
        QObject::connect(&Bound, &QTimer::timeout, [&Stop] { Stop = 1; });
        Bound.start(15000);
        QElapsedTimer T;
        T.start();
        EXPECT_TRUE(WaitPageLoaded(W.get(), Stop, Timeout)) << "time-out " << Timeout;
        EXPECT_GE(T.elapsed(), 2000) << "time-out " << Timeout;
        EXPECT_EQ(Stop, 0) << "time-out " << Timeout;
    }
}

TEST_F(BrowserDocTest, WaitPageLoadedHandlesMessagesAsTheyArrive) {
    // The engine's browser side shares this thread: while one control waits for its page, every
    // other page's work arrives as messages, often one after another. A wait that slept between
    // two rounds of messages let one such step through per 10 ms slice (about 200 in the wait's
    // 2 s of quiet); a chain of 1,000 reposted steps ends within the wait.
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/find")));
    int Steps = 0;
    std::function<void()> Next = [&] {
        if (++Steps < 1000) QTimer::singleShot(0, Next);
    };
    QTimer::singleShot(0, Next);
    uint8_t Stop = 0;
    EXPECT_TRUE(WaitPageLoaded(W.get(), Stop, 20000));
    EXPECT_EQ(Steps, 1000);
    PumpUntil([&] { return Steps >= 1000; }, 10000); // the chain's end, whatever the result
}

TEST_F(BrowserDocTest, WaitPageLoadedGivesUp) {
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/find")));
    // A time-out shorter than the quiet interval ends the wait on a complete page.
    {
        uint8_t Stop = 0;
        QElapsedTimer T;
        T.start();
        EXPECT_FALSE(WaitPageLoaded(W.get(), Stop, 1200));
        EXPECT_GE(T.elapsed(), 1200);
        EXPECT_LT(T.elapsed(), 4000);
    }
    // A page slower than the time-out.
    {
        uint8_t Stop = 0;
        W->Navigate(Server->Url("/slow"));
        QElapsedTimer T;
        T.start();
        EXPECT_FALSE(WaitPageLoaded(W.get(), Stop, 1000));
        EXPECT_GE(T.elapsed(), 1000);
        EXPECT_LT(T.elapsed(), 3500);
        W->Stop();
    }
    // The stop flag, set by a timer while the wait pumps messages, with no time-out.
    {
        uint8_t Stop = 0;
        QTimer::singleShot(400, [&Stop] { Stop = 1; });
        QElapsedTimer T;
        T.start();
        EXPECT_FALSE(WaitPageLoaded(W.get(), Stop, 0));
        EXPECT_LT(T.elapsed(), 2500);
    }
    // A flag read through a function.
    {
        static bool Requested;
        Requested = false;
        QTimer::singleShot(300, [] { Requested = true; });
        EXPECT_FALSE(WaitPageLoaded(
            W.get(), [] { return Requested; }, 0));
    }
    // A flag already set, the application's end, a missing control.
    {
        uint8_t Stop = 1;
        EXPECT_FALSE(WaitPageLoaded(W.get(), Stop, 0));
        Stop = 0;
        SetApplicationTerminating(true);
        EXPECT_FALSE(WaitPageLoaded(W.get(), Stop, 0));
        SetApplicationTerminating(false);
        EXPECT_FALSE(WaitPageLoaded(nullptr, Stop, 0));
    }
    // The control destroyed during the wait.
    {
        uint8_t Stop = 0;
        TEmbeddedWB* Raw = W.release();
        QTimer::singleShot(300, [Raw] { delete Raw; });
        QElapsedTimer T;
        T.start();
        EXPECT_FALSE(WaitPageLoaded(Raw, Stop, 0));
        EXPECT_LT(T.elapsed(), 2500);
    }
}

TEST_F(BrowserDocTest, RoutinesStopTouchingAControlDestroyedDuringTheirWait) {
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/dir/links.html")));
    // The page keeps its script thread busy, so the routine's first document call waits, and the
    // control goes away during that wait; the routine must not call the control again. The page's
    // scheduler may answer a script call before a timer that is already due, so the test lets the
    // timer start the busy loop before the routine's first call.
    W->EvaluateScript("setTimeout(function(){var t=Date.now();while(Date.now()-t<2500){}},0);1", nullptr,
                      5000, QWebEngineScript::MainWorld);
    PumpFor(200);
    TEmbeddedWB* Raw = W.release();
    QTimer::singleShot(300, [Raw] { delete Raw; });
    TStringList List;
    CollectDocumentHtml(Raw, List);
    EXPECT_EQ(List.Count(), 0);
}

TEST_F(BrowserDocTest, FindInPageWrapsOnceAndSkipsHiddenMatches) {
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/find")));
    // An empty text touches nothing.
    ASSERT_TRUE(SelectRange(W.get(), RangeOf("c", "bar")));
    EXPECT_FALSE(FindInPage(W.get(), "", true));
    EXPECT_EQ(SelectedText(), "bar");
    ClearSelection(W.get());
    EXPECT_EQ(SelectedText(), "");

    struct TStep {
        bool Forward;
        const char* ParentId;
    };
    // Without a selection the search starts at the top; the hidden "foo" and the one in the script
    // are never selected; the last match wraps to the first and back.
    const TStep Steps[] = {{true, "a"}, {true, "b"}, {true, "a"}, {false, "b"}, {false, "a"}, {false, "b"}};
    for (const TStep& S : Steps) {
        EXPECT_TRUE(FindInPage(W.get(), "foo", S.Forward));
        EXPECT_EQ(SelectedParentId(), S.ParentId);
        EXPECT_EQ(Q_LowerCase(SelectedText()), "foo");
    }
    // A text found nowhere: false after one wrap, and the selection stays.
    EXPECT_FALSE(FindInPage(W.get(), "nowhere", true));
    EXPECT_FALSE(FindInPage(W.get(), "nowhere", false));
    EXPECT_EQ(SelectedParentId(), "b");
    // A text only in hidden places.
    EXPECT_FALSE(FindInPage(W.get(), "hidden", true));
    // Texts beyond ASCII.
    EXPECT_TRUE(FindInPage(W.get(), "记数", true));
    EXPECT_EQ(SelectedText(), "记数");
}

TEST_F(BrowserDocTest, GetSelectionBookmarkMeasuresTheCompactedSelection) {
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/find")));
    std::string Bookmark = "keep";
    EXPECT_EQ(GetSelectionBookmark(W.get(), Bookmark), 0);
    EXPECT_EQ(Bookmark, "keep");

    const TTextRange R = RangeOf("c", "标记数据");
    ASSERT_TRUE(SelectRange(W.get(), R));
    EXPECT_EQ(GetSelectionBookmark(W.get(), Bookmark), 4); // 16-bit characters, not bytes
    EXPECT_EQ(Bookmark, FormatBookmark(R));
    EXPECT_EQ(SelectedText(), "标记数据"); // selected again
    // The bookmark brings the selection back.
    ClearSelection(W.get());
    EXPECT_TRUE(SelectBookmark(W.get(), Bookmark));
    EXPECT_EQ(SelectedText(), "标记数据");
    EXPECT_FALSE(SelectBookmark(W.get(), "null"));
    EXPECT_FALSE(SelectRange(W.get(), RangeOf("h", "hidden")));
}

// The cleaning chain that the highlight wrapper must survive unchanged.
std::string Cleaned(const std::string& Html) {
    return CanonicalTags(CompactHtml(Q_LowerCase(Html)));
}

std::string ReplacedOnce(std::string Text, const std::string& From, const std::string& To) {
    const size_t P = Text.find(From);
    EXPECT_NE(P, std::string::npos) << From;
    if (P != std::string::npos) Text.replace(P, From.size(), To);
    return Text;
}

TEST_F(BrowserDocTest, PaintedMarkIsTheHighlightTemplateAndRemoveHighlightTakesItOut) {
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/mark")));
    const std::string Before = GetPageHtml(W.get());
    const std::string Mark = std::string(HighlightTemplate);
    ASSERT_TRUE(SelectRange(W.get(), RangeOf("t", "12 元")));
    std::string Bookmark;
    ASSERT_GT(GetSelectionBookmark(W.get(), Bookmark), 0);
    EXPECT_EQ(PaintHighlight(W.get()), 1);
    ClearSelection(W.get());
    const std::string Once = GetPageHtml(W.get());
    EXPECT_EQ(Cleaned(Once), Cleaned(ReplacedOnce(Before, "12 元", WrapText(Mark, "12 元"))));
    EXPECT_NE(Cleaned(Once).find(WrapText(Mark, "12 元")), std::string::npos) << Cleaned(Once);

    // A selection over several elements: one wrapper per text stretch, blank-only stretches left alone.
    ASSERT_TRUE(SelectRange(W.get(), {RangeOf("m", "ab").Start + 1, RangeOf("m", "ef").Start + 1}));
    EXPECT_EQ(PaintHighlight(W.get()), 3);
    // Painting the marked text again adds no wrapper.
    ASSERT_TRUE(SelectRange(W.get(), RangeOf("m", "cd")));
    EXPECT_EQ(PaintHighlight(W.get()), 0);
    ClearSelection(W.get());
    const std::string Twice = GetPageHtml(W.get());
    EXPECT_EQ(Cleaned(Twice), Cleaned(ReplacedOnce(Once, "ab<b>cd</b>  <i>ef</i>",
                                                   "a" + WrapText(Mark, "b") + "<b>" + WrapText(Mark, "cd") +
                                                       "</b>  <i>" + WrapText(Mark, "e") + "f</i>")));

    EXPECT_TRUE(RemoveHighlight(W.get(), HighlightColour));
    EXPECT_FALSE(RemoveHighlight(W.get(), HighlightColour));
    EXPECT_EQ(W->EvaluateScript("document.getElementsByTagName('font').length").toInt(), 0);
    EXPECT_EQ(Js("document.getElementById('t').textContent"), "price 12 元 here");
    EXPECT_EQ(Js("document.getElementById('m').innerHTML"), "ab<b>cd</b>  <i>ef</i>");
    EXPECT_EQ(Cleaned(GetPageHtml(W.get())), Cleaned(Before));
}

TEST_F(BrowserDocTest, RemoveHighlightUnwrapsNestedMarksAndOnlyItsColour) {
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/marks")));
    auto Fonts = [&] { return W->EvaluateScript("document.getElementsByTagName('font').length").toInt(); };
    EXPECT_EQ(Fonts(), 5);
    EXPECT_FALSE(RemoveHighlight(W.get(), "rgb(1,2,3)"));
    EXPECT_TRUE(RemoveHighlight(W.get(), HighlightColour));
    EXPECT_EQ(Js("document.getElementById('n').innerHTML"), "x and y");
    EXPECT_EQ(Fonts(), 2);
    EXPECT_TRUE(RemoveHighlight(W.get(), SelectionSyncColour));
    EXPECT_EQ(Js("document.getElementById('o').innerHTML"), "<font color=\"red\">red</font> dark");
    EXPECT_FALSE(RemoveHighlight(W.get(), SelectionSyncColour));
    EXPECT_FALSE(RemoveHighlight(W.get(), HighlightColour));
}

TEST_F(BrowserDocTest, SelectionSyncRoundTrip) {
    // The editor's sync: paint the selection in the temporary colour, read the page, take the
    // colour out again and restore the selection from its bookmark.
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/mark")));
    ASSERT_TRUE(SelectRange(W.get(), RangeOf("t", "12")));
    std::string Bookmark;
    ASSERT_EQ(GetSelectionBookmark(W.get(), Bookmark), 2);
    EXPECT_EQ(PaintHighlight(W.get(), SelectionSyncColour), 1);
    const std::string Html = GetPageHtml(W.get());
    EXPECT_NE(Html.find("<font style=\"background-color:rgb(31,34,57)\">12</font>"), std::string::npos);
    EXPECT_TRUE(RemoveHighlight(W.get(), SelectionSyncColour));
    ASSERT_TRUE(SelectBookmark(W.get(), Bookmark));
    EXPECT_EQ(SelectedText(), "12");
    EXPECT_EQ(Js("document.getElementById('t').innerHTML"), "price 12 元 here");
}

} // namespace

namespace {

// MakeUrlsAbsolute walks copies of the link and image collections; the literal walk over the live
// collections, kept here, must leave the same document.
const char* const LiteralAbsolutise =
    "(function(){try{var i,links=document.links,images=document.images;"
    "for(i=0;i<links.length;i++){var l=links.item(i);l.href=l.href;}"
    "for(i=0;i<images.length;i++){var m=images.item(i);m.src=m.src;}}catch(x){}return 1;})()";

// A body of up to MaxPieces random pieces, and the script that puts it into the page.
template <size_t N>
std::string RandomBody(std::mt19937& Rng, const char* const (&Pieces)[N], int MaxPieces) {
    std::string Body;
    const int Count = std::uniform_int_distribution<int>(0, MaxPieces)(Rng);
    for (int I = 0; I < Count; ++I) Body += Pieces[std::uniform_int_distribution<size_t>(0, N - 1)(Rng)];
    return Body;
}

QString SetBodyScript(const std::string& Body) {
    return QStringLiteral("document.body.innerHTML=%1;1").arg(TEmbeddedWB::JsonLiteral(Body));
}

TEST_F(BrowserDocTest, MakeUrlsAbsoluteMatchesTheLiteralWalkOnRandomPages) {
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/dir/links.html")));
    std::mt19937 Rng(20240611);
    const char* const Pieces[] = {"<a href='r/x.html'>a</a>",
                                  "<a>no href</a>",
                                  "<a href='/abs'>b</a>",
                                  "<a href='http://127.0.0.1:1/full'>c</a>",
                                  "<img src='i.png'>",
                                  "<img>",
                                  "<map name=m><area href='area.html'></map>",
                                  "<p>text</p>",
                                  "<a href='#frag'>f</a>",
                                  "<a href='?q=1'>q</a>",
                                  "<img src=''>",
                                  "<a href='javascript:void(0)'>j</a>"};
    for (int Round = 0; Round < 30; ++Round) {
        const std::string Body = RandomBody(Rng, Pieces, 40);
        const QString Set = SetBodyScript(Body);
        W->EvaluateScript(Set);
        W->EvaluateScript(LiteralAbsolutise);
        const std::string Literal = Js("document.body.innerHTML");
        W->EvaluateScript(Set);
        MakeUrlsAbsolute(W.get());
        EXPECT_EQ(Js("document.body.innerHTML"), Literal) << Body;
    }
}

// GetPageHtml builds the markup in a copy and leaves the page alone; the literal walk over the live
// page followed by the root's innerHTML must give the same text, also with noscript (its text is
// raw in a page that runs scripts), SVG links and images (not in the collections) and templates.
TEST_F(BrowserDocTest, GetPageHtmlMatchesTheLiteralRewriteWithoutTouchingThePage) {
    ASSERT_TRUE(LoadAndWait(*W, Server->Url("/dir/links.html")));
    std::mt19937 Rng(20261215);
    const char* const Pieces[] = {"<a href='r/x.html'>a</a>",
                                  "<a>no href</a>",
                                  "<a href='/abs'>b &amp; c</a>",
                                  "<img src='i.png' alt='\"q\"'>",
                                  "<img>",
                                  "<img src=''>",
                                  "<map name=m><area href='area.html'></map>",
                                  "<noscript><a href='n.html'>n</a> &amp; <img src='n.png'></noscript>",
                                  "<svg><a href='s.html'><text>s</text></a><image href='s.png'/></svg>",
                                  "<template><a href='t.html'>t</a><img src='t.png'></template>",
                                  "<p title='x &lt; y'>text &lt;b&gt;</p>",
                                  "<a href='#frag'>f</a>",
                                  "<a href='http://127.0.0.1:1/full'>c</a>",
                                  "<textarea><a href='no.html'></textarea>",
                                  "<div><a href='d/e.html'><img src='d/e.png'></a></div>"};
    for (int Round = 0; Round < 30; ++Round) {
        const std::string Body = RandomBody(Rng, Pieces, 30);
        const QString Set = SetBodyScript(Body);
        W->EvaluateScript(Set);
        W->EvaluateScript(LiteralAbsolutise);
        const std::string Literal = Js("document.documentElement.innerHTML");
        W->EvaluateScript(Set);
        const std::string Before = Js("document.documentElement.innerHTML");
        EXPECT_EQ(GetPageHtml(W.get()), Literal) << Body;
        EXPECT_EQ(Js("document.documentElement.innerHTML"), Before) << "the page is left as it is";
    }
}

// Reading the page does not make the engine fetch its images again (missing ones neither).
TEST_F(BrowserDocTest, GetPageHtmlFetchesNoImageAgain) {
    FixtureServer Images;
    std::atomic<int> Hits{0};
    Images.Http.Get("/page.html", [](const httplib::Request&, httplib::Response& Res) {
        std::string S = "<html><body>";
        for (int I = 0; I < 20; ++I) S += "<img src='img/" + std::to_string(I) + ".png'>";
        Res.set_content(S + "</body></html>", "text/html");
    });
    Images.Http.Get(R"(/img/.*)", [&](const httplib::Request&, httplib::Response& Res) {
        ++Hits;
        Res.status = 404;
    });
    Images.Start();
    ASSERT_TRUE(LoadAndWait(*W, Images.Url("/page.html")));
    ASSERT_TRUE(PumpUntil([&] { return Hits.load() >= 20; }, 10000));
    PumpFor(300);
    const int Loaded = Hits.load();
    const std::string Html = GetPageHtml(W.get());
    EXPECT_NE(Html.find("src=\"" + Images.Url("/img/7.png") + "\""), std::string::npos) << Html;
    PumpFor(500);
    EXPECT_EQ(Hits.load(), Loaded);
}

} // namespace
