// The runner tab against pages of a fixture server on 127.0.0.1, headless, with real workers at
// short intervals.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestHost.h"
#include "app/MemManager.h"
#include "app/myFrame4.h"
#include "core/TaskStore.h"
#include "engine/ServiceClient.h"
#include "engine/browser/BrowserDoc.h"
#include "platform/qt/Sound.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FakePushService.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/HostileReplies.h"

using browser_test::PumpFor;
using browser_test::PumpUntil;

namespace {

// Guards SoundsPlayed. RecordSound appends under it, and Sounds returns a copy taken under it, so
// no caller iterates the vector while another call appends.
std::mutex SoundLock;
// Names of the sounds played, in the order they were played. SetUp clears it before each test, and
// table rows that call SetUp again clear it too.
std::vector<std::string> SoundsPlayed;

// Installed with SetSoundObserver in SetUpTestSuite, so it receives every name that is played
// while playback is muted.
void RecordSound(std::string_view Name) {
    std::lock_guard<std::mutex> L(SoundLock);
    SoundsPlayed.emplace_back(Name);
}

// Returns the copy so that callers can compare or loop over it without holding SoundLock.
std::vector<std::string> Sounds() {
    std::lock_guard<std::mutex> L(SoundLock);
    return SoundsPlayed;
}

// Counts only whole-name matches. For example, with {"error", "success", "error"} and Name "error"
// the count is 2, and a name such as "errors" would not count.
int SoundCount(const std::string& Name) {
    int N = 0;
    for (const std::string& S : Sounds()) N += S == Name;
    return N;
}

// Builds the page with the first Items names, capped at five because Names has five entries. For
// example, Items 3 gives alpha, beta and gamma as <li> rows, and Items 0 or less gives an empty
// list. The tasks' GrabFormula turns each row into a line such as "item=alpha".
std::string ListPage(int Items) {
    static const char* Names[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
    std::string Html = "<html><head><title>List</title></head><body><ul id=u>";
    for (int I = 0; I < Items && I < 5; ++I) Html += std::string("<li>") + Names[I] + "</li>";
    return Html + "</ul></body></html>";
}

// Joins the memo lines with newlines so that a failed assertion can print the whole log.
std::string MemoDump(const TFrame4& Tab) {
    std::string Text;
    for (const std::string& L : Tab.MemoLines()) Text += L + "\n";
    return Text;
}

// Matches a substring of any line. A timestamped log line such as "12:00:00\titem=beta" therefore
// matches "\titem=beta", and the tab prefix keeps "item=beta" from matching inside another word.
bool MemoHas(const TFrame4& Tab, const std::string& Text) {
    for (const std::string& L : Tab.MemoLines())
        if (L.find(Text) != std::string::npos) return true;
    return false;
}

// Index of the first memo line equal to Text; -1 for none.
int MemoIndexOf(const TFrame4& Tab, const std::string& Text) {
    // Compares whole lines, which suits the headings ShowResult writes without a time, such as
    // "数据验证通过：". A timestamped log line never equals such text.
    const auto& Lines = Tab.MemoLines();
    for (size_t I = 0; I < Lines.size(); ++I)
        if (Lines[I] == Text) return static_cast<int>(I);
    return -1;
}

// Reads the task's RunState under TaskStateLock, the lock that guards MonitorParam for the tab and
// its worker. at() throws std::out_of_range for an index that is not a task.
uint8_t RunStateOf(int Index) {
    std::lock_guard<std::mutex> L(TaskStateLock);
    return MonitorParam.Tasks.at(static_cast<size_t>(Index)).RunState;
}

// The fixture serves every page from one FixtureServer for the whole suite. The handlers run on
// the server's threads and share state with the tests only through the static atomics below.
class RunnerTabTest : public ::testing::Test {
  protected:
    // The application object is created before anything else. Sound is muted, so no audio device
    // is needed, and every played name is recorded for the tests to check. Routes are registered
    // before Start.
    static void SetUpTestSuite() {
        browser_test::App();
        SetSoundMuted(true);
        SetSoundObserver(&RecordSound);
        Server = new FixtureServer;
        auto& H = Server->Http;
        // Each hit is counted and gets ListItems rows. A test adds a record between two worker
        // cycles by raising ListItems, for example from 2 to 3, which makes gamma appear.
        H.Get("/list", [](const httplib::Request&, httplib::Response& Res) {
            ++ListHits;
            Res.set_content(ListPage(ListItems.load()), "text/html");
        });
        // The guide page has no <li> rows, so grabbing it with the task formula yields nothing,
        // and the guide-only test expects the no-data warning.
        H.Get("/guide", [](const httplib::Request&, httplib::Response& Res) {
            ++GuideHits;
            Res.set_content("<html><head><title>Guide</title></head><body><p>welcome</p></body></html>",
                            "text/html");
        });
        // Pressing "go" runs the inline script. It sets the title to "clicked" and appends a
        // second row, which the tests use to confirm that the click happened.
        H.Get("/click", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_content("<html><head><title>Click</title></head><body><ul id=u><li>first</li></ul>"
                            "<button id=go onclick=\"document.title='clicked';"
                            "var l=document.createElement('li');l.textContent='second';"
                            "document.getElementById('u').appendChild(l);\">go</button></body></html>",
                            "text/html");
        });
        // The attachment header makes the browser treat the reply as a file. Each reply carries
        // its hit number, so a text fetched later differs from an earlier one.
        H.Get("/download", [](const httplib::Request&, httplib::Response& Res) {
            const int N = ++DownloadHits;
            Res.set_header("Content-Disposition", "attachment; filename=\"data.txt\"");
            Res.set_content("fetched-text-" + std::to_string(N), "application/octet-stream");
        });
        // The text "Hello marked world" puts "marked" at characters 6 to 12, the range the marking
        // test selects.
        H.Get("/mark", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_content("<html><body><p id=p>Hello marked world</p></body></html>", "text/html");
        });
        H.Get("/busy", [](const httplib::Request&, httplib::Response& Res) {
            // Counted so that a test can tell whether a refresh reached /busy while a read was
            // still out.
            ++BusyHits;
            // Once loaded, the page's script holds the renderer until the test releases it: it
            // says so through /busy-held, then asks /busy-release, blocking, until told to stop.
            Res.set_content("<html><body><ul><li>busy</li></ul><script>setTimeout(function(){"
                            "function ask(p){var x=new XMLHttpRequest();x.open('GET',p,false);"
                            "x.send();return x.responseText;}"
                            "ask('/busy-held');var t=Date.now();"
                            "while(ask('/busy-release')!=='1'&&Date.now()-t<20000){}},0);</script>"
                            "</body></html>",
                            "text/html");
        });
        H.Get("/hold", [](const httplib::Request&, httplib::Response& Res) {
            // A page with the element "go" that holds its renderer once the test says so through
            // /hold-now (as /busy holds it at once).
            Res.set_content("<html><body><ul><li>held</li></ul><button id=go>go</button><script>"
                            "function ask(p){var x=new XMLHttpRequest();x.open('GET',p,false);"
                            "x.send();return x.responseText;}"
                            "var poll=setInterval(function(){if(ask('/hold-now')!=='1')return;"
                            "clearInterval(poll);ask('/busy-held');var t=Date.now();"
                            "while(ask('/busy-release')!=='1'&&Date.now()-t<20000){}},50);</script>"
                            "</body></html>",
                            "text/html");
        });
        // Polled every 50 ms by the /hold page's script, which starts holding its renderer once
        // this answers "1".
        H.Get("/hold-now", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_content(HoldNow.load() ? "1" : "0", "text/plain");
        });
        // Set when a page's script enters its hold loop. Tests wait for it before starting a read
        // that must go unanswered.
        H.Get("/busy-held", [](const httplib::Request&, httplib::Response& Res) {
            BusyHeld = true;
            Res.set_content("ok", "text/plain");
        });
        H.Get("/busy-release", [](const httplib::Request&, httplib::Response& Res) {
            // Each ask waits a little, so the page does not flood the server.
            for (int I = 0; I < 5 && !BusyRelease.load(); ++I)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Answers "1" once released, which ends the script's loop in the page. The script also
            // ends the loop on its own after 20 s.
            Res.set_content(BusyRelease.load() ? "1" : "0", "text/plain");
        });
        H.Get("/hang", [](const httplib::Request&, httplib::Response& Res) {
            // The first load answers at once; later ones hang until released.
            if (HangHits++ > 0) {
                // The wait is capped at about 10 s (1000 sleeps of 10 ms), so a hung request ends
                // even if no test releases it.
                for (int I = 0; I < 1000 && !HangRelease.load(); ++I)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Every reply, fast or late, is the two-row list.
            Res.set_content(ListPage(2), "text/html");
        });
        // Started only after every route is registered.
        Server->Start();
    }
    // Both releases are set before the server is deleted, so any handler still looping in /hang or
    // /busy-release ends its wait.
    static void TearDownTestSuite() {
        HangRelease = true;
        BusyRelease = true;
        delete Server;
        Server = nullptr;
    }

    // Each test starts with no tasks, no recorded sounds, two list rows and every switch off.
    // Tests that loop over a table call SetUp again for each row, so AddTask returns index 0 every
    // time. The hit counters other than HangHits are not reset, so tests compare them with a
    // snapshot taken before the action.
    void SetUp() override {
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam = TMonitorParam{};
        }
        {
            std::lock_guard<std::mutex> L(SoundLock);
            SoundsPlayed.clear();
        }
        ListItems = 2;
        HangRelease = false;
        HangHits = 0;
        BusyHeld = false;
        BusyRelease = false;
        HoldNow = false;
    }
    void TearDown() override {
        // Any page still held by its script is released, so its renderer is freed before the next
        // test.
        BusyRelease = true;
        // Let queued events of destroyed tabs drain (they must be dropped).
        PumpFor(50);
        // The task state is cleared again after the pump, so late events from the test's tabs find
        // no tasks.
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam{};
    }

    // Appends a task under TaskStateLock and returns its index, which is the new size minus one.
    // The defaults are a 5000 ms time-out and a 1300 ms refresh interval. The grab formula turns
    // each <li> row into an "item=<text>" line.
    static int AddTask(const std::string& Name, const std::string& Guide, const std::string& Page,
                       const std::string& Element, uint32_t Timeout = 5000, uint32_t Refresh = 1300) {
        TTaskParam T;
        T.Name = Name;
        T.GuideUrl = Guide;
        T.PageUrl = Page;
        T.ElementId = Element;
        T.GrabFormula = "<li>{>item<}</li>";
        T.Timeout = Timeout;
        T.RefreshInterval = Refresh;
        // As at the start of a run: every task idle, waiting, run for itself.
        T.Waiting = 1;
        T.SourceTask = -1;
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.Tasks.push_back(T);
        return static_cast<int>(MonitorParam.Tasks.size()) - 1;
    }

    static std::string Url(const std::string& Path) { return Server->Url(Path); }

    static FixtureServer* Server;
    // These counters are shared by all tests and read from the server's threads, hence atomic.
    // ListItems sets the number of rows on /list, and HangHits decides whether /hang answers at
    // once.
    static std::atomic<int> ListItems, ListHits, GuideHits, DownloadHits, HangHits, BusyHits;
    // These switches are set by tests and read by the page handlers. SetUp turns them all off
    // again.
    static std::atomic<bool> HangRelease, BusyHeld, BusyRelease, HoldNow;
};

FixtureServer* RunnerTabTest::Server = nullptr;
std::atomic<int> RunnerTabTest::ListItems{2};
std::atomic<int> RunnerTabTest::ListHits{0};
std::atomic<int> RunnerTabTest::GuideHits{0};
std::atomic<int> RunnerTabTest::DownloadHits{0};
std::atomic<int> RunnerTabTest::HangHits{0};
std::atomic<int> RunnerTabTest::BusyHits{0};
std::atomic<bool> RunnerTabTest::HangRelease{false};
std::atomic<bool> RunnerTabTest::BusyHeld{false};
std::atomic<bool> RunnerTabTest::BusyRelease{false};
std::atomic<bool> RunnerTabTest::HoldNow{false};

// --- The frame as created ------------------------------------------------------------------------

TEST_F(RunnerTabTest, CreatedFrameIsUnboundWithItsComponentsAndSuspendedWorker) {
    // A default-constructed tab is unbound. It has no task index, its step tag is -1, its refresh
    // count starts at 1, and its worker exists but is not started.
    TFrame4 Tab;
    EXPECT_EQ(Tab.TaskIndex, -1);
    EXPECT_EQ(Tab.Timer1->Tag, -1);
    EXPECT_EQ(Tab.RefreshCount, 1);
    EXPECT_EQ(Tab.WarningCount, 0);
    EXPECT_FALSE(Tab.Running);
    ASSERT_TRUE(Tab.Thread);
    EXPECT_FALSE(Tab.Thread->Started());
    EXPECT_EQ(Tab.Panel1->width(), 353);
    EXPECT_EQ(Tab.StatusBar2->PanelText(0), "about:blank");
    ASSERT_EQ(Tab.StatusBar1->PanelCount(), 3);
    EXPECT_EQ(Tab.StatusBar1->PanelText(0), "任务载入中");
    EXPECT_EQ(Tab.StatusBar1->PanelText(1), "■□□□□□□□□");
    EXPECT_EQ(Tab.StatusBar1->PanelText(2), "");
    EXPECT_EQ(Tab.StatusBar1->Panel(0)->width(), 80);
    EXPECT_EQ(Tab.StatusBar1->Panel(1)->width(), 150);
    EXPECT_EQ(Tab.StatusBar1->Panel(2)->width(), 50);
    EXPECT_EQ(Tab.Button1->text().toStdString(), "开始");
    EXPECT_TRUE(Tab.Button1->isHidden());
    EXPECT_TRUE(Tab.Memo1->isReadOnly());
    EXPECT_EQ(Tab.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_FALSE(Tab.Timer1->isActive());
    EXPECT_EQ(Tab.Timer1->interval(), 1);
    ASSERT_EQ(Tab.PopupMenu1->actions().size(), 3);
    EXPECT_EQ(Tab.Go1->text().toStdString(), "转至");
    EXPECT_EQ(Tab.N1->text().toStdString(), "刷新");
    EXPECT_EQ(Tab.N2->text().toStdString(), "标记");
    // Each component is looked up by its object name, so renaming one breaks this check.
    for (const char* Name : {"Panel1", "StatusBar2", "StatusBar1", "Button1", "Memo1", "EmbeddedWB1",
                             "Timer1", "PopupMenu1", "Go1", "N1", "N2"})
        EXPECT_NE(Tab.findChild<QObject*>(Name), nullptr) << Name;
    // An unbound tab performs no step and never starts its worker.
    Tab.Timer1Timer();
    // SetRunning on an unbound tab leaves Running false.
    Tab.SetRunning();
    EXPECT_FALSE(Tab.Running);
    EXPECT_EQ(Tab.Timer1->Tag, -1);
}

// --- Binding -------------------------------------------------------------------------------------

TEST_F(RunnerTabTest, BindTaskComputesTheStepOrRefusesATaskWithoutUrl) {
    struct Case {
        const char* Guide;
        const char* Page;
        const char* Element;
        int Step; // -1: refused
    };
    // Each expected step is the sum of 1 for a guide URL, 2 for a page URL and 4 for an element.
    // For example, guide, page and element together give 7, and an element alone gives 5. With
    // neither URL the bind is refused whatever the element, and the step stays -1.
    const Case Cases[] = {
        {"http://127.0.0.1:1/g", "", "", 1},
        {"", "http://127.0.0.1:1/p", "", 2},
        {"http://127.0.0.1:1/g", "http://127.0.0.1:1/p", "", 3},
        {"http://127.0.0.1:1/g", "", "go", 5},
        {"", "http://127.0.0.1:1/p", "go", 6},
        {"http://127.0.0.1:1/g", "http://127.0.0.1:1/p", "go", 7},
        {"", "", "", -1},
        {"", "", "go", -1},
    };
    // Each row resets the state first, so the task is index 0 and the sound list is empty.
    for (const Case& C : Cases) {
        SetUp();
        const int Index = AddTask("T", C.Guide, C.Page, C.Element);
        TFrame4 Tab;
        std::vector<std::string> Messages;
        // Collects each message the tab raises, for comparison with the expected list.
        Tab.OnMessage = [&](const std::string& M) { Messages.push_back(M); };
        Tab.BindTask(Index);
        SCOPED_TRACE(std::string(C.Guide) + "|" + C.Page + "|" + C.Element);
        EXPECT_EQ(Tab.Timer1->Tag, C.Step);
        // A refused bind leaves the tab unbound. It writes one error line to the memo, raises one
        // "[ T ] 警告" message and plays the error sound once.
        if (C.Step < 0) {
            EXPECT_EQ(Tab.TaskIndex, -1);
            ASSERT_EQ(Tab.MemoLines().size(), 1u);
            EXPECT_NE(Tab.MemoLines()[0].find("\t错误：Url未设置..."), std::string::npos);
            EXPECT_EQ(Messages, std::vector<std::string>{"[ T ] 警告"});
            EXPECT_EQ(Sounds(), std::vector<std::string>{"error"});
            // The worker never starts.
            Tab.SetRunning();
            EXPECT_FALSE(Tab.Running);
        } else {
            // The worker takes the same task index as the tab.
            EXPECT_EQ(Tab.TaskIndex, Index);
            EXPECT_EQ(Tab.Thread->TaskIndex, Index);
            EXPECT_TRUE(Messages.empty());
            // Binding the same index again changes nothing.
            Tab.Timer1->Tag = 99;
            // Rebinding an index that is already bound keeps the tag that was set by hand.
            Tab.BindTask(Index);
            EXPECT_EQ(Tab.Timer1->Tag, 99);
        }
    }
}

// An index outside the tasks throws std::out_of_range.
TEST_F(RunnerTabTest, BindTaskOutsideTheTasksThrowsAndLeavesStepMinusOne) {
    AddTask("T", "", Url("/list"), "");
    TFrame4 Tab;
    EXPECT_THROW(Tab.BindTask(5), std::out_of_range);
    EXPECT_EQ(Tab.Timer1->Tag, -1);
    EXPECT_EQ(Tab.TaskIndex, -1);
    Tab.BindTask(0);
    // A valid bind of the page-only task gives step 2, as in the binding table.
    EXPECT_EQ(Tab.Timer1->Tag, 2);
    EXPECT_THROW(Tab.BindTask(-2), std::out_of_range);
    // After the failed bind the tag is back at -1, even though the earlier bind had set it to 2.
    EXPECT_EQ(Tab.Timer1->Tag, -1);
}

// --- End to end ----------------------------------------------------------------------------------

TEST_F(RunnerTabTest, ListTaskLearnsFirstThenShowsTheNewRecord) {
    // A page-only list task. StartTask on the host binds it, navigates, and starts the worker, as
    // the checks on Running, Navigated and the status panels show.
    const int Index = AddTask("List", "", Url("/list"), "");
    TTestHost Host;
    TFrame4* Tab = Host.StartTask(Index);
    EXPECT_TRUE(Tab->Running);
    EXPECT_EQ(Tab->Timer1->Tag, 2);
    EXPECT_TRUE(Tab->Navigated);
    EXPECT_EQ(Tab->StatusBar1->PanelText(0), "刷新状态");
    EXPECT_EQ(Tab->CurrentUrl, Url("/list"));
    EXPECT_EQ(Tab->StatusBar2->PanelText(0), Url("/list"));

    // First cycle: both rows are logged and learnt, nothing is reported.
    ASSERT_TRUE(PumpUntil([&] { return MemoHas(*Tab, "\titem=beta"); }, 15000));
    EXPECT_TRUE(MemoHas(*Tab, "\titem=alpha"));
    EXPECT_EQ(MemoIndexOf(*Tab, "数据验证通过："), -1);
    ListItems = 3; // the server adds a record before the next cycle

    // On a time-out the message dumps the memo and the state of the tab, the browser, the worker
    // and the server for diagnosis.
    ASSERT_TRUE(PumpUntil([&] { return MemoIndexOf(*Tab, "数据验证通过：") >= 0; }, 20000))
        << MemoDump(*Tab) << " refresh " << Tab->RefreshCount << " step " << Tab->Timer1->Tag << " busy "
        << Tab->EmbeddedWB1->Busy() << " ready " << Tab->EmbeddedWB1->ReadyState() << " finished "
        << (Tab->Thread ? Tab->Thread->Finished() : true) << " source " << Tab->Thread->GetPageSource().size()
        << " hits " << ListHits.load() << " progress " << Host.ProgressCount << " panel "
        << Tab->StatusBar1->PanelText(1) << " rs " << int(RunStateOf(Index));
    // The heading needs at least one line before it, because ShowResult writes a blank line, the
    // heading, the record and another blank line.
    const int Heading = MemoIndexOf(*Tab, "数据验证通过：");
    ASSERT_GE(Heading, 1);
    const auto& Lines = Tab->MemoLines();
    ASSERT_GT(Lines.size(), static_cast<size_t>(Heading + 2));
    EXPECT_EQ(Lines[static_cast<size_t>(Heading) - 1], "");
    EXPECT_EQ(Lines[static_cast<size_t>(Heading) + 1], "item=gamma");
    EXPECT_EQ(Lines[static_cast<size_t>(Heading) + 2], "");
    // One message, at least one success sound and no error sound are expected. The host was asked
    // about exactly one key, that of the new record.
    EXPECT_EQ(Host.MessageCount("[ List ] 数据验证通过"), 1);
    EXPECT_GE(SoundCount("success"), 1);
    EXPECT_EQ(SoundCount("error"), 0);
    EXPECT_EQ(Host.CheckedKeys.size(), 1u);
    // The heading appears only after a second cycle, so at least one refresh has been counted by
    // then.
    EXPECT_GE(Tab->RefreshCount, 2);
    EXPECT_GT(Host.ProgressCount, 0);
    EXPECT_EQ(Tab->Timer1->Tag, 2);
    // The sample can land while the worker is waiting or while it works, so either state is
    // accepted.
    const uint8_t State = RunStateOf(Index);
    EXPECT_TRUE(State == RunStateRunning || State == RunStateBusy) << int(State);
    // The refresh count and the time left are shown.
    ASSERT_TRUE(PumpUntil(
        [&] { return Tab->StatusBar1->PanelText(2) == "[ " + std::to_string(Tab->RefreshCount) + " ]"; },
        3000));
    // The remaining time is shown as two-digit minutes and seconds between brackets.
    EXPECT_TRUE(QRegularExpression("^\\[ \\d\\d:\\d\\d \\]$")
                    .match(QString::fromStdString(Tab->StatusBar1->PanelText(1)))
                    .hasMatch());
}

TEST_F(RunnerTabTest, GuideOnlyTaskStartsOnTheButtonAndReloadsTheGuide) {
    // A guide-only task binds to step 1. Starting it loads the guide and leaves step 0 with the
    // "开始" button showing, and the worker waits for the button.
    const int Index = AddTask("Guide", Url("/guide"), "", "", 5000, 1300);
    TTestHost Host;
    TFrame4* Tab = Host.StartTask(Index);
    EXPECT_EQ(Tab->Timer1->Tag, 0);
    EXPECT_FALSE(Tab->Button1->isHidden());
    EXPECT_FALSE(Tab->Running);
    EXPECT_FALSE(Tab->Thread->Started());
    EXPECT_EQ(Tab->CurrentUrl, Url("/guide"));

    Tab->Button1Click();
    // Both panels change at once on the click, before any event is pumped.
    EXPECT_EQ(Tab->StatusBar1->PanelText(0), "刷新状态");
    EXPECT_EQ(Tab->StatusBar1->PanelText(1), "[ 00:00 ]");
    // The worker's start is seen only after pumping.
    ASSERT_TRUE(PumpUntil([&] { return Tab->Running; }, 5000));
    EXPECT_TRUE(Tab->Button1->isHidden());
    EXPECT_EQ(Tab->Timer1->Tag, 0);
    EXPECT_FALSE(Tab->Timer1->isActive());

    // The guide page has no list: the worker warns; every refresh step reloads the guide page.
    const int Before = GuideHits.load();
    // The counters are not reset between tests, so the check uses the hit count taken just before.
    // A second refresh that also hit /guide shows that the refresh reloads the guide.
    ASSERT_TRUE(PumpUntil([&] { return Tab->RefreshCount >= 2 && GuideHits.load() > Before; }, 15000));
    EXPECT_TRUE(MemoHas(*Tab, "\t警告：没有抓取到任何数据..."));
    EXPECT_GE(Host.MessageCount("[ Guide ] 警告"), 1);
}

TEST_F(RunnerTabTest, GuidePageElementTaskOpensThePageClicksAndStarts) {
    // This task binds to 7, and starting it leaves step 6, as the first check expects.
    const int Index = AddTask("Click", Url("/guide"), Url("/click"), "go", 3000, 1300);
    TTestHost Host;
    TFrame4* Tab = Host.StartTask(Index);
    EXPECT_EQ(Tab->Timer1->Tag, 6);
    EXPECT_FALSE(Tab->Button1->isHidden());
    // The title arrives from the render process after the load has ended; on a busy machine a
    // little later.
    EXPECT_TRUE(PumpUntil([&] { return Tab->EmbeddedWB1->LocationName() == "Guide"; }, 5000))
        << Tab->EmbeddedWB1->LocationName();

    // The click hides the button and starts the worker. The step is 4 or 12, depending on whether
    // the worker's first source request has already arrived, since a request at step 4 moves it to
    // 12 in the step table.
    Tab->Button1Click();
    EXPECT_TRUE(PumpUntil([&] { return Tab->Button1->isHidden(); }, 3000));
    ASSERT_TRUE(PumpUntil([&] { return Tab->Running; }, 20000));
    EXPECT_EQ(Tab->Timer1->Tag == 4 || Tab->Timer1->Tag == 12, true) << Tab->Timer1->Tag;
    // The title set by the button's script shows that the page was clicked.
    EXPECT_EQ(Tab->EmbeddedWB1->LocationName(), "clicked");
    EXPECT_EQ(Tab->CurrentUrl, Url("/click"));
    EXPECT_FALSE(MemoHas(*Tab, "警告：未获得指定的页面元素..."));
    // The first cycle reads the clicked page.
    ASSERT_TRUE(PumpUntil([&] { return MemoHas(*Tab, "\titem=second"); }, 15000));
}

TEST_F(RunnerTabTest, FailedClickAtStartKeepsTheButtonAndTriesAgain) {
    // With a guide and a missing element the bind gives 5, and the start leaves step 4.
    const int Index = AddTask("Miss", Url("/guide"), "", "missing", 3000);
    TTestHost Host;
    TFrame4* Tab = Host.StartTask(Index);
    EXPECT_EQ(Tab->Timer1->Tag, 4);
    ASSERT_FALSE(Tab->Button1->isHidden());
    // Each press looks for the element, fails, and warns once more. The expected count matches the
    // press number, so a second warning from one press would fail the check.
    for (int Press = 1; Press <= 2; ++Press) {
        Tab->Button1Click();
        ASSERT_TRUE(PumpUntil([&] { return Host.MessageCount("[ Miss ] 警告") == Press; }, 10000));
        // The short pump lets any late event change the tab before the checks.
        PumpFor(30);
        EXPECT_FALSE(Tab->Button1->isHidden());
        EXPECT_FALSE(Tab->Running);
        EXPECT_FALSE(Tab->Thread->Started());
        EXPECT_EQ(Tab->Timer1->Tag, 4);
        EXPECT_EQ(SoundCount("error"), Press);
        // A failed start leaves the run state at running, not idle.
        EXPECT_EQ(RunStateOf(Index), RunStateRunning);
    }
    int Warnings = 0;
    // Two presses give exactly two missing-element warnings.
    for (const std::string& L : Tab->MemoLines())
        Warnings += L.find("\t警告：未获得指定的页面元素...") != std::string::npos;
    EXPECT_EQ(Warnings, 2);
}

TEST_F(RunnerTabTest, DownloadedPageShowsTheTextFetchedFromTheCurrentUrl) {
    // The tab is bound and navigated without a host, so no worker is started and only the browser
    // and the download handling act.
    const int Index = AddTask("Dl", "", Url("/download"), "", 3000);
    TFrame4 Tab;
    Tab.BindTask(Index);
    Tab.InitialNavigate();
    ASSERT_TRUE(PumpUntil(
        [&] { return GetPageHtml(Tab.EmbeddedWB1).find("fetched-text-") != std::string::npos; }, 10000));
    EXPECT_EQ(Tab.CurrentUrl, Url("/download"));
    // The refused download leaves the browser idle, so a worker's wait after a refresh ends.
    EXPECT_TRUE(PumpUntil([&] { return !Tab.EmbeddedWB1->Busy(); }, 5000));
    // The URL bar's "转至" loads the page again; the reply is fetched again and written, and the
    // next refresh step will navigate instead of refreshing.
    const int Hits = DownloadHits.load();
    // Navigated is set beforehand, so its return to false shows that the reload's fetched text was
    // written.
    Tab.Navigated = true;
    Tab.Go1Click();
    ASSERT_TRUE(PumpUntil([&] { return !Tab.Navigated; }, 10000));
    EXPECT_GE(DownloadHits.load(), Hits + 2); // the browser's request and the fetch
    const std::string Html = GetPageHtml(Tab.EmbeddedWB1);
    EXPECT_NE(Html.find("<body>fetched-text-"), std::string::npos) << Html;

    // The result is preset to another code, so the check shows that the handler set wbS_OK itself.
    int32_t Result = wbE_NOTIMPL;
    // The fetch uses CurrentUrl rather than the URL passed in, and the fixture has no route for
    // this path.
    Tab.CurrentUrl = Url("/nothing-here");
    Tab.Navigated = true;
    Tab.EmbeddedWB1FileDownload(Tab.EmbeddedWB1, Url("/download"), Result);
    EXPECT_EQ(Result, wbS_OK);
    ASSERT_TRUE(PumpUntil([&] { return !Tab.Downloading(); }, 10000));
    EXPECT_TRUE(Tab.Navigated); // an empty reply writes nothing
}

// --- Worker end, detaching and destruction ------------------------------------------------------

TEST_F(RunnerTabTest, EndedWorkerLeavesTheTabIdleWithRunStateTwo) {
    // SourceTask is set to 3, so the check after the worker's end shows that it is put back to -1.
    const int Index = AddTask("End", "", Url("/list"), "");
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.Tasks[0].SourceTask = 3;
    }
    TTestHost Host;
    TFrame4* Tab = Host.StartTask(Index);
    ASSERT_TRUE(PumpUntil([&] { return MemoHas(*Tab, "\titem=alpha"); }, 15000));
    // Terminating the worker ends it, and its end clears the tab's Thread pointer, which the wait
    // below watches.
    Tab->Thread->Terminate();
    ASSERT_TRUE(PumpUntil([&] { return !Tab->Thread; }, 5000));
    EXPECT_FALSE(Tab->Running);
    EXPECT_FALSE(Tab->Navigated);
    // The host is told of the end exactly once.
    EXPECT_EQ(Host.ThreadEnds, 1);
    EXPECT_EQ(RunStateOf(Index), RunStateEnded);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        EXPECT_EQ(MonitorParam.Tasks[0].SourceTask, -1);
    }
    // An ended tab cannot be started again.
    Tab->SetRunning();
    EXPECT_FALSE(Tab->Running);
}

TEST_F(RunnerTabTest, DetachedTabIgnoresWorkerEventsButNotItsEnd) {
    // After DetachThreadEvents the worker keeps running, but its log lines, refreshes and progress
    // no longer reach the tab or the host. Its end still does: Thread is cleared and the run state
    // is set to ended.
    const int Index = AddTask("Detach", "", Url("/list"), "");
    TTestHost Host;
    TFrame4* Tab = Host.StartTask(Index);
    ASSERT_TRUE(PumpUntil([&] { return MemoHas(*Tab, "\titem=beta"); }, 15000));
    Tab->DetachThreadEvents();
    const size_t Lines = Tab->MemoLines().size();
    const int Refreshes = Tab->RefreshCount;
    const int Progress = Host.ProgressCount;
    // The pause of 3 s spans more than two of the 1300 ms refresh intervals, so a stray event
    // would very likely show.
    PumpFor(3000);
    EXPECT_EQ(Tab->MemoLines().size(), Lines);
    EXPECT_EQ(Tab->RefreshCount, Refreshes);
    EXPECT_EQ(Host.ProgressCount, Progress);
    Tab->Thread->Terminate();
    ASSERT_TRUE(PumpUntil([&] { return !Tab->Thread; }, 5000));
    EXPECT_EQ(RunStateOf(Index), RunStateEnded);
}

TEST_F(RunnerTabTest, DestroyReturnsWithinItsBoundWhileTheWorkerWaitsForAPageLoad) {
    // Timeout 0, and only the first /hang load answers at once. The worker's first refresh
    // therefore hangs on the server.
    const int Index = AddTask("Hang", "", Url("/hang"), "", 0);
    auto* Tab = new TFrame4;
    Tab->BindTask(Index);
    Tab->InitialNavigate();
    Tab->SetRunning();
    // After its first cycle the worker asks for a refresh, which hangs: the worker sits in its
    // wait for the page.
    ASSERT_TRUE(PumpUntil([&] { return Tab->RefreshCount >= 2 && Tab->EmbeddedWB1->Busy(); }, 15000));
    // The pause lets the browser's busy state reach the shared state that the worker reads.
    PumpFor(300);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        // The shared browser state is read under TaskStateLock, the lock the worker uses.
        ASSERT_TRUE(Tab->BrowserState()->Busy);
    }
    QElapsedTimer T;
    T.start();
    // The delete must return within DestroyWaitMs even though the worker is still inside its page
    // wait.
    delete Tab;
    EXPECT_LT(T.elapsed(), TFrame4::DestroyWaitMs);
    // A destroyed tab leaves its task idle, not ended.
    EXPECT_EQ(RunStateOf(Index), RunStateIdle);
    // The hung request is released, so the server's thread can finish.
    HangRelease = true;
    PumpFor(200); // whatever the worker still raised is dropped
}

TEST_F(RunnerTabTest, WorkerOutlivingTheBoundNeverReachesTheDestroyedTab) {
    // The service holds each push back for 1500 ms, so the worker is inside its push when the tab
    // is deleted.
    FakePushService Service;
    ServiceHost = Service.Host();
    Service.SetPushReply("11112300");
    Service.SetDelay(1500);
    const int Index = AddTask("Late", "", Url("/list"), "");
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.LoggedIn = 1;
        MonitorParam.Nickname = "nick";
        MonitorParam.UserNumber = 10001;
    }
    auto* Tab = new TFrame4;
    Tab->BindTask(Index);
    Tab->InitialNavigate();
    Tab->SetRunning();
    ASSERT_TRUE(PumpUntil([&] { return MemoHas(*Tab, "\titem=beta"); }, 15000));
    ListItems = 3;
    // The worker logs the new record and then sits in its push, which the service holds back.
    ASSERT_TRUE(PumpUntil([&] { return MemoHas(*Tab, "\titem=gamma"); }, 20000));
    PumpFor(200);
    const int Saved = TFrame4::DestroyWaitMs;
    // The bound is lowered to 50 ms for this delete only and restored right after, so the delete
    // gives up waiting long before the push ends.
    TFrame4::DestroyWaitMs = 50;
    QElapsedTimer T;
    T.start();
    delete Tab;
    TFrame4::DestroyWaitMs = Saved;
    // 1000 ms is below the 1500 ms push delay, so passing shows that the delete did not wait for
    // the push.
    EXPECT_LT(T.elapsed(), 1000);
    EXPECT_EQ(RunStateOf(Index), RunStateIdle);
    // The push ends later; its result and the worker's end are dropped, and the worker is freed
    // on its own thread.
    ASSERT_TRUE(Service.WaitForPushes(1, std::chrono::seconds(5)));
    // The pump runs past the push delay, so the push's result and the worker's end arrive while no
    // tab exists to receive them.
    PumpFor(2500);
    // Cleared so that later tests push to no service.
    ServiceHost.clear();
}

TEST_F(RunnerTabTest, ExitPathDestroysEveryTabWhileWorkersAreAnsweredFalse) {
    // Tab A gets a running worker. Tab B has a guide only, so it waits for its button.
    const int A = AddTask("A", "", Url("/list"), "");
    const int B = AddTask("B", Url("/guide"), "", "");
    auto Host = std::make_unique<TTestHost>();
    TFrame4* TabA = Host->StartTask(A);
    Host->StartTask(B); // waits for "开始", its worker is never started
    ASSERT_TRUE(PumpUntil([&] { return MemoHas(*TabA, "\titem=alpha"); }, 15000));
    QElapsedTimer T;
    T.start();
    // Resetting the host destroys both tabs. The check allows twice DestroyWaitMs in all, and both
    // tasks must end up idle.
    Host.reset();
    EXPECT_LT(T.elapsed(), 2 * TFrame4::DestroyWaitMs);
    EXPECT_EQ(RunStateOf(A), RunStateIdle);
    EXPECT_EQ(RunStateOf(B), RunStateIdle);
}

// --- Record questions ----------------------------------------------------------------------------

TEST_F(RunnerTabTest, ThreadCheckSentAsksTheMainWindowUntilStopAll) {
    TFrame4 Tab;
    // With no OnCheckSent handler set, the question is answered true.
    EXPECT_TRUE(Tab.ThreadCheckSent(0, "k"));
    std::vector<std::pair<int, std::string>> Asked;
    bool Answer = false;
    // The handler gets the worker's index and key, and its return value becomes the answer.
    Tab.OnCheckSent = [&](int32_t I, const std::string& K) {
        Asked.emplace_back(I, K);
        return Answer;
    };
    EXPECT_FALSE(Tab.ThreadCheckSent(3, "key1"));
    Answer = true;
    EXPECT_TRUE(Tab.ThreadCheckSent(4, "key2"));
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.StopAll = 1;
    }
    // Once StopAll is set, the answer is false and the handler is not called, so Asked keeps only
    // the first two questions.
    EXPECT_FALSE(Tab.ThreadCheckSent(5, "key3"));
    EXPECT_EQ(Asked, (std::vector<std::pair<int, std::string>>{{3, "key1"}, {4, "key2"}}));
}

TEST_F(RunnerTabTest, RecordQuestionsNeverWaitOnceStopAllIsSetOrTheTabIsGone) {
    auto* Tab = new TFrame4;
    int Asked = 0;
    Tab->OnCheckSent = [&](int32_t, const std::string&) {
        ++Asked;
        return true;
    };
    // The worker's side of the question, as the worker thread raises it (a copy outlives the tab).
    const TCheckSentEvent Ask = Tab->Thread->OnCheckSent;
    ASSERT_TRUE(Ask);
    struct Question {
        std::atomic<bool> Done{false}, Answer{false};
        std::thread Thread;
        void Start(const TCheckSentEvent& Fn, const std::string& Key) {
            // The thread calls the callback and stores the answer before setting Done, so a reader
            // that sees Done also sees the answer.
            Thread = std::thread([this, Fn, Key] {
                Answer = Fn(0, Key);
                Done = true;
            });
        }
        // Waits without pumping the UI thread.
        bool WaitDone(int Ms) {
            // The loop polls every 5 ms for about Ms in all. For example, 200 gives 40 tries. It
            // does not pump, so a question answered on the UI thread cannot finish while it runs.
            for (int I = 0; I < Ms / 5 && !Done; ++I)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return Done;
        }
    };
    // Answered on the UI thread while it pumps.
    Question Q1;
    Q1.Start(Ask, "k1");
    // PumpUntil runs the UI thread's events, so the tab answers through the handler.
    ASSERT_TRUE(PumpUntil([&] { return Q1.Done.load(); }, 5000));
    Q1.Thread.join();
    EXPECT_TRUE(Q1.Answer);
    EXPECT_EQ(Asked, 1);

    // The UI thread does not pump: the worker waits, until StopAll is set.
    Question Q2;
    Q2.Start(Ask, "k2");
    // Nothing pumps, so the question is still pending after 200 ms.
    EXPECT_FALSE(Q2.WaitDone(200));
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.StopAll = 1;
    }
    // Setting StopAll alone ends the pending question with false, without any pump.
    EXPECT_TRUE(Q2.WaitDone(500));
    Q2.Thread.join();
    EXPECT_FALSE(Q2.Answer);
    PumpFor(50); // the stale question reaches the tab but asks nobody
    EXPECT_EQ(Asked, 1);
    {
        // Asked once StopAll is set: no wait at all.
        Question Q3;
        Q3.Start(Ask, "k3");
        EXPECT_TRUE(Q3.WaitDone(100));
        Q3.Thread.join();
        EXPECT_FALSE(Q3.Answer);
    }
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        // StopAll is cleared, so the last part tests destruction alone.
        MonitorParam.StopAll = 0;
    }

    // A question pending while the tab is destroyed gets false, and so does every later one.
    Question Q4;
    Q4.Start(Ask, "k4");
    EXPECT_FALSE(Q4.WaitDone(200));
    // The delete answers the pending question with false. A question asked after the delete is
    // answered false at once, and the handler is never called again, so Asked stays 1.
    delete Tab;
    EXPECT_TRUE(Q4.WaitDone(500));
    Q4.Thread.join();
    EXPECT_FALSE(Q4.Answer);
    EXPECT_FALSE(Ask(0, "k5"));
    PumpFor(50);
    EXPECT_EQ(Asked, 1);
}

TEST_F(RunnerTabTest, WorkerRecordQuestionsAreAnsweredOnTheUiThread) {
    const int Index = AddTask("Ask", "", Url("/list"), "");
    TTestHost Host;
    std::vector<std::string> Keys;
    const std::thread::id Ui = std::this_thread::get_id();
    bool OnUi = true;
    // The handler records whether each call ran on the test's own thread, which is the UI thread,
    // along with each key it is asked about.
    Host.CheckSent = [&](int32_t, const std::string& Key) {
        OnUi = OnUi && std::this_thread::get_id() == Ui;
        Keys.push_back(Key);
        return false; // another task sent it already
    };
    TFrame4* Tab = Host.StartTask(Index);
    ASSERT_TRUE(PumpUntil([&] { return MemoHas(*Tab, "\titem=beta"); }, 15000));
    ListItems = 3;
    // Three rows after two cycles make exactly one new record, and the worker asks about its key.
    ASSERT_TRUE(PumpUntil([&] { return !Keys.empty(); }, 20000));
    // The extra pump would catch a second question for the same record.
    PumpFor(300);
    EXPECT_TRUE(OnUi);
    EXPECT_EQ(Keys.size(), 1u);
    // The key the worker sends is 40 characters long.
    EXPECT_EQ(Keys[0].size(), 40u);
    // Refused: nothing is shown.
    EXPECT_EQ(MemoIndexOf(*Tab, "数据验证通过："), -1);
    EXPECT_EQ(Host.MessageCount("[ Ask ] 数据验证通过"), 0);
}

// --- Step machine --------------------------------------------------------------------------------

TEST_F(RunnerTabTest, SourceRequestsAndStepsFollowTheStepTable) {
    // Page plus element binds to step 6. The page is loaded directly, so no start step has run and
    // the worker is not started.
    const int Index = AddTask("Steps", "", Url("/list"), "go");
    TFrame4 Tab;
    Tab.BindTask(Index);
    ASSERT_TRUE(browser_test::LoadAndWait(*Tab.EmbeddedWB1, Url("/list")));

    struct RequestCase {
        int Step, Next;
        bool Timer;
    };
    // In the request table, a request at step 0, 2, 4, 30 or 34 adds 8 and starts the timer. For
    // example, 30 becomes 38. At any other step, including the already-raised 8 and 38, the step
    // is kept and the timer stays off.
    const RequestCase Requests[] = {{0, 8, true},    {2, 10, true},   {4, 12, true},   {30, 38, true},
                                    {34, 42, true},  {18, 18, false}, {22, 22, false}, {8, 8, false},
                                    {-1, -1, false}, {6, 6, false},   {38, 38, false}, {1, 1, false}};
    for (const RequestCase& C : Requests) {
        // The timer is stopped before each row, so isActive reflects only this request.
        Tab.Timer1->stop();
        Tab.Timer1->Tag = C.Step;
        // Runs one source request at the row's step.
        Tab.ThreadSourceRequest();
        EXPECT_EQ(Tab.Timer1->Tag, C.Next) << "request at " << C.Step;
        EXPECT_EQ(Tab.Timer1->isActive(), C.Timer) << "request at " << C.Step;
        Tab.Timer1->stop();
    }

    enum Source { Unchanged, Wait, Html };
    struct StepCase {
        int Step, Next;
        Source Page;
        bool Loads; // the step refreshes or navigates
    };
    // Read steps return to their base step: 8 gives 0, 10 gives 2 and 12 gives 4, after handing
    // over the page's HTML. Steps 18, 30 and 48 load the page and go to 0 without answering. Steps
    // 22, 34 and 52 answer "wait", load the page and go to 4. Steps 38 and 42 answer "wait"
    // without loading and drop back by 8. Steps the table does not know, such as 9 or 100, stay as
    // they are.
    const StepCase Steps[] = {
        {8, 0, Html, false},        {10, 2, Html, false},       {12, 4, Html, false},
        {18, 0, Unchanged, true},   {22, 4, Wait, true},        {30, 0, Unchanged, true},
        {34, 4, Wait, true},        {38, 30, Wait, false},      {42, 34, Wait, false},
        {48, 0, Unchanged, true},   {52, 4, Wait, true},        {-1, -1, Unchanged, false},
        {9, 9, Unchanged, false},   {13, 13, Unchanged, false}, {29, 29, Unchanged, false},
        {31, 31, Unchanged, false}, {53, 53, Unchanged, false}, {100, 100, Unchanged, false},
    };
    for (const StepCase& C : Steps) {
        SCOPED_TRACE("step " + std::to_string(C.Step));
        // The source is emptied and a request is marked as pending, so any answer the step gives
        // is visible afterwards.
        Tab.Thread->SetPageSource("");
        Tab.Thread->AwaitSource(); // as the worker's request
        const int Hits = ListHits.load();
        Tab.Timer1->Tag = C.Step;
        // The timer is started, so the check afterwards shows that the step stopped it.
        Tab.Timer1->start();
        Tab.Timer1Timer();
        // The page-source steps end when the page has answered.
        if (C.Page == Html) EXPECT_TRUE(PumpUntil([&] { return Tab.Timer1->Tag == C.Next; }, 5000));
        EXPECT_EQ(Tab.Timer1->Tag, C.Next);
        EXPECT_FALSE(Tab.Timer1->isActive());
        EXPECT_EQ(RunStateOf(Index), RunStateRunning);
        const std::string Page = Tab.Thread->GetPageSource();
        switch (C.Page) {
        case Unchanged:
            EXPECT_EQ(Page, "");
            break;
        case Wait:
            EXPECT_EQ(Page, "wait");
            break;
        case Html:
            EXPECT_NE(Page.find("<li>alpha</li>"), std::string::npos) << Page;
            break;
        }
        if (C.Loads) {
            EXPECT_TRUE(PumpUntil([&] { return ListHits.load() > Hits; }, 5000));
        }
        // Any load is let finish, so its hit does not count for the next row.
        PumpUntil([&] { return !Tab.EmbeddedWB1->Busy(); }, 5000);
        PumpFor(20);
        // A row that does not load must leave the /list hit count unchanged.
        if (!C.Loads) {
            EXPECT_EQ(ListHits.load(), Hits);
        }
    }
    EXPECT_FALSE(Tab.Running); // none of these steps starts the worker
}

// A page that does not answer the read (its script holds the renderer) gives the worker no source
// after the wait, and the step goes on; the late answer changes nothing.
TEST_F(RunnerTabTest, APageSourceStepThatGetsNoAnswerEndsAfterItsWait) {
    const int Index = AddTask("Busy", "", Url("/busy"), "");
    TFrame4 Tab;
    Tab.BindTask(Index);
    ASSERT_TRUE(browser_test::LoadAndWait(*Tab.EmbeddedWB1, Url("/busy")));
    // The page's script must be holding the renderer before the read starts, or the read would be
    // answered.
    ASSERT_TRUE(PumpUntil([] { return BusyHeld.load(); }, 10000)); // the script holds the renderer
    // The wait is cut to 500 ms and restored right after the step starts. The test expects the
    // step to end within 5 s.
    const int SavedWait = TFrame4::PageHtmlWaitMs;
    TFrame4::PageHtmlWaitMs = 500;
    // A nonempty source is set first, so the empty value afterwards shows that the step handed the
    // worker an empty source.
    Tab.Thread->SetPageSource("x");
    Tab.Thread->AwaitSource();
    // Step 10 is a read step that returns to 2, as in the step table.
    Tab.Timer1->Tag = 10;
    Tab.Timer1Timer();
    TFrame4::PageHtmlWaitMs = SavedWait;
    EXPECT_TRUE(PumpUntil([&] { return Tab.Timer1->Tag == 2; }, 5000));
    EXPECT_EQ(Tab.Thread->GetPageSource(), "");
    // The renderer answers once released; the step has moved on and keeps its state. A read
    // asked after the release is answered after the late one, so once it is in, so is that.
    BusyRelease = true;
    EXPECT_NE(GetPageHtml(Tab.EmbeddedWB1).find("<li>busy</li>"), std::string::npos);
    // The pump gives the late answer time to arrive before the checks.
    PumpFor(100);
    EXPECT_EQ(Tab.Timer1->Tag, 2);
    EXPECT_EQ(Tab.Thread->GetPageSource(), "");
}

TEST_F(RunnerTabTest, APageSourceStepRunsNoEventLoopOfItsOwn) {
    // Each tab's page-source step once waited inside itself for the page's answer, running every
    // other event meanwhile: with many tabs these waits nested, each returning only after the
    // ones started inside it, and a tab's steps ran again inside its own wait.
    const int Index = AddTask("Html", "", Url("/list"), "");
    TFrame4 Tab;
    Tab.BindTask(Index);
    ASSERT_TRUE(browser_test::LoadAndWait(*Tab.EmbeddedWB1, Url("/list")));
    const std::string Expected = GetPageHtml(Tab.EmbeddedWB1);
    ASSERT_NE(Expected.find("<li>alpha</li>"), std::string::npos);

    bool RanInside = false;
    // A zero-delay timer fires only when the event loop runs. Because it has not fired when
    // Timer1Timer returns, the step ran no event loop of its own.
    QTimer::singleShot(0, [&] { RanInside = true; });
    Tab.Thread->AwaitSource();
    Tab.Timer1->Tag = 10;
    Tab.Timer1Timer();
    EXPECT_FALSE(RanInside);
    // The step is still 10 until the answer arrives through the event loop.
    EXPECT_EQ(Tab.Timer1->Tag, 10);
    ASSERT_TRUE(PumpUntil([&] { return Tab.Timer1->Tag == 2; }, 5000));
    EXPECT_TRUE(RanInside);
    // The page has no URL to make absolute: the markup as the engine serialises it is the page.
    EXPECT_EQ(Tab.Thread->GetPageSource(), Expected);
    EXPECT_EQ(RunStateOf(Index), RunStateRunning);
    // The step issued exactly one read.
    EXPECT_EQ(Tab.ReadCounts().Reads, 1);
}

// A read still out when the worker's cycle ends holds nothing back: the refresh goes ahead on
// time, and the answer that comes for the page already reloaded is dropped, not taken as the next
// cycle's page.
TEST_F(RunnerTabTest, AReadStillOutHoldsNoRefreshAndItsLateAnswerIsDropped) {
    const int Index = AddTask("Late", "", Url("/busy"), "");
    TFrame4 Tab;
    Tab.BindTask(Index);
    ASSERT_TRUE(browser_test::LoadAndWait(*Tab.EmbeddedWB1, Url("/busy")));
    ASSERT_TRUE(PumpUntil([] { return BusyHeld.load(); }, 10000)); // the script holds the renderer
    // Navigated is set, so at step 2 the refresh reloads the current page, as in the navigation
    // table.
    Tab.Navigated = true;
    Tab.Running = true; // as a started tab (the worker itself stays suspended)
    Tab.Thread->AwaitSource();
    Tab.Timer1->Tag = 10;
    Tab.Timer1Timer(); // the read goes out and gets no answer while the renderer is held
    const int Hits = BusyHits.load();
    // The cycle ends without its source: the no-source report, then the refresh.
    Tab.HandlePageError();
    Tab.ThreadRefresh();
    // The server sees the reload while the read is still unanswered, so the outstanding read did
    // not hold the refresh back.
    EXPECT_TRUE(PumpUntil([&] { return BusyHits.load() > Hits; }, 5000)) << "the refresh waited for the read";
    EXPECT_EQ(Tab.Timer1->Tag, 2);
    BusyRelease = true;
    // Released, the script lets the renderer answer the old read.
    PumpUntil([&] { return !Tab.EmbeddedWB1->Busy(); }, 10000);
    PumpFor(300);
    // The late answer leaves the worker's source empty, the step stays at 2, and the tab counts
    // one late answer.
    EXPECT_EQ(Tab.Thread->GetPageSource(), "") << "a late answer reached the worker";
    EXPECT_EQ(Tab.Timer1->Tag, 2);
    EXPECT_EQ(Tab.ReadCounts().LateAnswers, 1);
    Tab.Running = false;
}

// The memory cleaner's trim while a tab's page read is out (its renderer busy): the trim's step
// answers the worker's request in the same cycle ("wait"), so the cycle is skipped without the
// no-source warning and the tab goes on cycling.
TEST_F(RunnerTabTest, ATrimWhileThePageIsReadAnswersTheRequestWithoutAWarning) {
    struct TQuietSystem : TMemSystem {
        uint64_t OwnWorkingSet() override { return 1; }
        uint64_t FreeMemory() override { return 1; }
        bool TrimOwnMemory() override { return true; }
        int32_t MemoryCommand(uint8_t) override { return 0; }
        std::string CacheFolder() override { return {}; }
        void ClearCache() override {}
        void ClearHistory() override {}
    };
    TMemManager Cleaner(std::make_unique<TQuietSystem>());
    // The /hold page has the "go" element and no guide. Its script holds the renderer only once
    // HoldNow is set.
    const int Index = AddTask("Trim", "", Url("/hold"), "go", 5000, 1300);
    TFrame4 Tab;
    Tab.BindTask(Index);
    Tab.InitialNavigate(); // opens the page; the start step clicks and starts the worker
    Tab.Button1Click();
    // At least three refreshes show that the tab is cycling normally before the hold.
    ASSERT_TRUE(PumpUntil([&] { return Tab.Running && Tab.RefreshCount >= 3; }, 30000));
    // From now on the page's script blocks its renderer, so the next read goes unanswered.
    HoldNow = true;
    ASSERT_TRUE(PumpUntil([] { return BusyHeld.load(); }, 10000));
    // The next cycle's request: its read goes out and gets no answer while the renderer is held.
    ASSERT_TRUE(PumpUntil([&] { return Tab.Timer1->Tag == TFrame4::StepReadClicked; }, 30000)) << MemoDump(Tab);
    PumpFor(100);
    // The trim covers this tab alone, and exactly one tab is moved.
    const auto Moved = Cleaner.TrimWorkingSet({&Tab});
    EXPECT_EQ(Moved.TabsMoved, 1);
    BusyRelease = true;
    const int32_t Cycles = Tab.RefreshCount;
    // Three more cycles after the release must pass without the no-source warning or any error
    // sound. The step is then one of the two steps of the click-and-read cycle.
    ASSERT_TRUE(PumpUntil([&] { return Tab.RefreshCount >= Cycles + 3; }, 30000));
    EXPECT_FALSE(MemoHas(Tab, std::string(NoSourceWarning))) << MemoDump(Tab);
    EXPECT_EQ(SoundCount("error"), 0);
    EXPECT_TRUE(Tab.Timer1->Tag == TFrame4::StepClick || Tab.Timer1->Tag == TFrame4::StepReadClicked) << Tab.Timer1->Tag;
}

// A download (a page the browser takes for a file) is fetched beside the UI thread: the thread
// goes on meanwhile; with no Timeout of the task it ends after the download's own bound with the
// tab's warning, and it ends at once with the tab or at StopAll.
TEST_F(RunnerTabTest, ADownloadRunsBesideTheUiThreadWithABoundOfItsOwn) {
    std::atomic<bool> Released{false};
    std::atomic<int> Drips{0};
    FixtureServer Dripping;
    // Each hit is counted. The reply sends one byte every 100 ms until it is released or 30 s have
    // passed, so the download never finishes within the test's waits.
    Dripping.Http.Get("/drip", [&](const httplib::Request&, httplib::Response& R) {
        ++Drips;
        const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        R.set_chunked_content_provider("text/plain", [&Released, Until](size_t, httplib::DataSink& Sink) {
            if (Released.load() || std::chrono::steady_clock::now() > Until) {
                Sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return Sink.write("x", 1);
        });
    });
    Dripping.Start();
    const int SavedBound = TFrame4::DownloadBoundMs;
    // The download's own bound is cut to 1500 ms. The task's Timeout is 0, so only that bound can
    // end the download.
    TFrame4::DownloadBoundMs = 1500;
    const int Index = AddTask("Dl0", "", Url("/list"), "", 0);
    auto Destroyed = std::chrono::steady_clock::now();
    {
        TFrame4 Tab;
        Tab.BindTask(Index);
        // The download fetches CurrentUrl, so pointing it at the dripping route makes the fetch
        // stall.
        Tab.CurrentUrl = Dripping.Url("/drip");
        int Ticks = 0;
        QTimer Clock;
        // The clock ticks only while the UI thread runs its events. Ten ticks of 50 ms are half a
        // second of a wait that lasts at least 1.5 s.
        QObject::connect(&Clock, &QTimer::timeout, [&] { ++Ticks; });
        Clock.start(50);
        int32_t Result = -1;
        // The result is preset to -1, so the check shows that the call set wbS_OK.
        Tab.EmbeddedWB1FileDownload(Tab.EmbeddedWB1, Tab.CurrentUrl, Result);
        EXPECT_EQ(Result, wbS_OK);
        EXPECT_TRUE(Tab.Downloading());
        EXPECT_TRUE(Tab.BrowserState()->Busy) << "the worker's refresh wait covers the download";
        ASSERT_TRUE(PumpUntil([&] { return !Tab.Downloading(); }, 20000)) << "no bound with Timeout 0";
        EXPECT_GE(Ticks, 10) << "the UI thread waited for the download";
        // The bound ends the download with the tab's time-out warning.
        EXPECT_TRUE(MemoHas(Tab, "警告：下载超时，页面未获得...")) << MemoDump(Tab);
        EXPECT_FALSE(Tab.BrowserState()->Busy);

        // A download under way ends with the tab.
        Tab.EmbeddedWB1FileDownload(Tab.EmbeddedWB1, Tab.CurrentUrl, Result);
        // The second hit shows that the new download is under way before the tab goes out of
        // scope.
        ASSERT_TRUE(PumpUntil([&] { return Drips.load() >= 2; }, 10000));
        Destroyed = std::chrono::steady_clock::now();
    }
    // The destroy must take far less than the 30 s the drip would last.
    EXPECT_LT(std::chrono::steady_clock::now() - Destroyed, std::chrono::seconds(10)) << "the tab waited for its download";
    {
        TFrame4 Tab;
        Tab.BindTask(Index);
        Tab.CurrentUrl = Dripping.Url("/drip");
        int32_t Result = -1;
        // The bound is raised to 60 s, so within the 10 s wait only StopAll can end this download.
        TFrame4::DownloadBoundMs = 60000;
        Tab.EmbeddedWB1FileDownload(Tab.EmbeddedWB1, Tab.CurrentUrl, Result);
        ASSERT_TRUE(PumpUntil([&] { return Drips.load() >= 3; }, 10000));
        // StopAll ends it as well, without a warning.
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam.StopAll = 1;
        }
        EXPECT_TRUE(PumpUntil([&] { return !Tab.Downloading(); }, 10000)) << "StopAll did not end the download";
        // No memo line contains "下载", so StopAll left no download warning.
        EXPECT_FALSE(MemoHas(Tab, "下载")) << MemoDump(Tab);
    }
    // The bound is restored and the drip released, so the server's handler ends.
    TFrame4::DownloadBoundMs = SavedBound;
    Released = true;
}

TEST_F(RunnerTabTest, NavigationStepsLoadTheRightPageAndSetTheNextStep) {
    // Guide /guide, page /list, element: every row starts on the guide page, so a refresh hits
    // the guide and a navigation to the page hits the list.
    const int Index = AddTask("Nav", Url("/guide"), Url("/list"), "go");
    TFrame4 Tab;
    Tab.BindTask(Index);
    enum Load { None, Guide, Page };
    struct Case {
        int Step;
        bool Running, Navigated;
        int Next;
        Load Loads;
        bool NavigatedAfter;
        bool ButtonHidden;
    };
    // Each row gives the step, Running and Navigated before, then the expected step, load,
    // Navigated and button state after. For example, step 2, running, not navigated navigates to
    // the page, sets Navigated and hides the button. Step 2 with Navigated set only refreshes the
    // guide. The not-running start steps 1, 3, 5 and 7 load the guide and drop the step by 1. Step
    // 6 while running does nothing.
    const Case Cases[] = {
        {0, true, false, 0, Guide, false, true},                                          // refresh
        {1, true, false, 0, Guide, false, false},  {2, true, true, 2, Guide, true, true}, // refresh
        {2, true, false, 2, Page, true, true}, // navigate to the page
        {3, false, false, 2, Guide, false, false}, {5, false, false, 4, Guide, false, false},
        {6, true, false, 4, None, false, false}, // running: nothing
        {7, false, false, 6, Guide, false, false}, {18, true, true, 0, Page, true, false},
        {48, true, true, 0, Guide, true, false}, // refresh
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE("step " + std::to_string(C.Step) + (C.Navigated ? " navigated" : ""));
        // Each row starts with the guide loaded, so a refresh hits /guide and only a navigation
        // hits /list.
        ASSERT_TRUE(browser_test::LoadAndWait(*Tab.EmbeddedWB1, Url("/guide")));
        PumpFor(20);
        const int Guides = GuideHits.load(), Pages = ListHits.load();
        Tab.Running = C.Running;
        Tab.Navigated = C.Navigated;
        // The button is shown before each row, so the row's expected visibility is the step's
        // doing.
        Tab.Button1->show();
        Tab.Timer1->Tag = C.Step;
        Tab.Timer1->start();
        Tab.Timer1Timer();
        EXPECT_EQ(Tab.Timer1->Tag, C.Next);
        EXPECT_FALSE(Tab.Timer1->isActive());
        EXPECT_EQ(Tab.Navigated, C.NavigatedAfter);
        EXPECT_EQ(Tab.Button1->isHidden(), C.ButtonHidden);
        EXPECT_EQ(RunStateOf(Index), RunStateRunning);
        if (C.Loads == Guide) {
            EXPECT_TRUE(PumpUntil([&] { return GuideHits.load() > Guides; }, 5000));
        }
        if (C.Loads == Page) {
            EXPECT_TRUE(PumpUntil([&] { return ListHits.load() > Pages; }, 5000));
        }
        PumpUntil([&] { return !Tab.EmbeddedWB1->Busy(); }, 5000);
        PumpFor(20);
        // Exactly one kind of load happens, or none: a hit on the other route fails the row.
        EXPECT_EQ(ListHits.load() > Pages, C.Loads == Page);
        EXPECT_EQ(GuideHits.load() > Guides, C.Loads == Guide);
    }
    EXPECT_FALSE(Tab.Thread->Started()); // none of these steps starts the worker
    Tab.Running = false;
}

TEST_F(RunnerTabTest, BrowserStateIsPublishedForTheWorker) {
    const int Index = AddTask("State", "", Url("/list"), "");
    TFrame4 Tab;
    Tab.BindTask(Index);
    // Navigating directly makes the tab publish the browser's state to the task's shared state.
    Tab.EmbeddedWB1->Navigate(Url("/list"));
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::lock_guard<std::mutex> L(TaskStateLock);
            return Tab.BrowserState()->Busy;
        },
        5000));
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::lock_guard<std::mutex> L(TaskStateLock);
            // A finished load is published as not busy with ready state 4.
            return !Tab.BrowserState()->Busy && Tab.BrowserState()->ReadyState == 4;
        },
        10000));
    // A refresh is published at once, as busy with ready state 1, before any event is pumped.
    Tab.N1Click(); // "刷新"
    std::lock_guard<std::mutex> L(TaskStateLock);
    EXPECT_TRUE(Tab.BrowserState()->Busy);
    EXPECT_EQ(Tab.BrowserState()->ReadyState, 1);
}

// --- Page errors and log lines -------------------------------------------------------------------

TEST_F(RunnerTabTest, SixNoDataWarningsInARowGiveOnePageError) {
    struct Case {
        int Step, After;
        bool NavigatedAfter;
    };
    // After the sixth warning in a row, step 0 turns into 18 and step 4 into 22, both with
    // Navigated set. Step 2 stays 2 with Navigated cleared. Step 6 stays 6 with Navigated kept.
    const Case Cases[] = {{0, 18, true}, {2, 2, false}, {4, 22, true}, {6, 6, true}};
    for (const Case& C : Cases) {
        SetUp();
        SCOPED_TRACE("step " + std::to_string(C.Step));
        const int Index = AddTask("W", "", Url("/list"), "");
        TFrame4 Tab;
        std::vector<std::string> Messages;
        Tab.OnMessage = [&](const std::string& M) { Messages.push_back(M); };
        Tab.BindTask(Index);
        Tab.Timer1->Tag = C.Step;
        Tab.Navigated = true;
        // The first five warnings each count up, message and sound, and leave the step alone.
        for (int I = 1; I <= 5; ++I) {
            Tab.AddLogLine(std::string(NoDataWarning));
            EXPECT_EQ(Tab.WarningCount, I);
        }
        EXPECT_EQ(Messages.size(), 5u);
        EXPECT_EQ(SoundCount("error"), 5);
        EXPECT_EQ(Tab.Timer1->Tag, C.Step);
        // The sixth resets the count to 0 and also raises a message and a sound, for six of each
        // in all.
        Tab.AddLogLine(std::string(NoDataWarning));
        EXPECT_EQ(Tab.WarningCount, 0);
        EXPECT_EQ(Messages, std::vector<std::string>(6, "[ W ] 警告"));
        EXPECT_EQ(SoundCount("error"), 6);
        EXPECT_EQ(Tab.Timer1->Tag, C.After);
        EXPECT_EQ(Tab.Navigated, C.NavigatedAfter);
        EXPECT_FALSE(Tab.Timer1->isActive()); // the recovery waits for the next refresh
    }
}

// Three warnings, then a grabbed line that resets the count, then six more. Only the sixth warning
// after the reset sets the recovery step, 18. The messages are 3 + 5 = 8 before it.
TEST_F(RunnerTabTest, AGrabbedLineResetsTheWarningCountAndTheRecoveryReloadsOnce) {
    const int Index = AddTask("R", "", Url("/list"), "");
    TFrame4 Tab;
    std::vector<std::string> Messages;
    Tab.OnMessage = [&](const std::string& M) { Messages.push_back(M); };
    Tab.BindTask(Index);
    Tab.Timer1->Tag = 0;
    for (int I = 0; I < 3; ++I) Tab.AddLogLine(std::string(NoDataWarning));
    Tab.AddLogLine("item=alpha");
    EXPECT_EQ(Tab.WarningCount, 0);
    for (int I = 0; I < 5; ++I) Tab.AddLogLine(std::string(NoDataWarning));
    EXPECT_EQ(Tab.Timer1->Tag, 0);
    EXPECT_EQ(Messages.size(), 8u);
    Tab.AddLogLine(std::string(NoDataWarning));
    ASSERT_EQ(Tab.Timer1->Tag, 18);
    // The next refresh runs the recovery: the page is loaded again, once.
    const int Hits = ListHits.load();
    // The recovery runs on the next refresh. It takes the step from 18 to 0, loads the page once,
    // and raises the refresh count from 1 to 2.
    Tab.ThreadRefresh();
    ASSERT_TRUE(PumpUntil([&] { return Tab.Timer1->Tag == 0; }, 3000));
    ASSERT_TRUE(PumpUntil([&] { return ListHits.load() > Hits; }, 5000));
    PumpUntil([&] { return !Tab.EmbeddedWB1->Busy(); }, 5000);
    EXPECT_EQ(ListHits.load(), Hits + 1);
    EXPECT_EQ(Tab.RefreshCount, 2);
}

// A push that the service does not answer in time or answers without end, and a download that
// stalls past the task's time-out, leave a warning in the tab: the line, "[ name ] 警告" and the
// error sound.
TEST_F(RunnerTabTest, AFailedPushOrDownloadWarnsInTheTab) {
    std::atomic<bool> Released{false};
    FixtureServer Stalling;
    Stalling.Http.Get("/attachment", [&](const httplib::Request&, httplib::Response& R) {
        // The stalled route keeps the attachment open until it is released.
        hostile::Drip(R, Released, 50);
    });
    Stalling.Start();
    // A time-out of 300 ms, so the stalled download outlasts it.
    const int Index = AddTask("W", "", Url("/list"), "", 300);
    TFrame4 Tab;
    std::vector<std::string> Messages;
    Tab.OnMessage = [&](const std::string& M) { Messages.push_back(M); };
    Tab.BindTask(Index);
    Tab.AddLogLine(std::string(PushTimeoutWarning));
    Tab.AddLogLine(std::string(PushTooLargeWarning));
    Tab.CurrentUrl = Stalling.Url("/attachment");
    int32_t Result = -1;
    Tab.EmbeddedWB1FileDownload(Tab.EmbeddedWB1, Tab.CurrentUrl, Result);
    ASSERT_TRUE(PumpUntil([&] { return !Tab.Downloading(); }, 10000));
    Released = true;
    // Each of the three cases, the two push warnings and the download, gives one message and one
    // error sound, and the memo holds exactly these three lines in order.
    EXPECT_EQ(Messages, (std::vector<std::string>(3, "[ W ] 警告")));
    EXPECT_EQ(SoundCount("error"), 3);
    const auto& Lines = Tab.MemoLines();
    ASSERT_EQ(Lines.size(), 3u);
    EXPECT_NE(Lines[0].find(PushTimeoutWarning), std::string::npos);
    EXPECT_NE(Lines[1].find(PushTooLargeWarning), std::string::npos);
    EXPECT_NE(Lines[2].find("下载超时"), std::string::npos);
}

TEST_F(RunnerTabTest, NoSourceReportAndOtherStepsOfHandlePageError) {
    const int Index = AddTask("P", "", Url("/list"), "");
    TFrame4 Tab;
    std::vector<std::string> Messages;
    Tab.OnMessage = [&](const std::string& M) { Messages.push_back(M); };
    Tab.BindTask(Index);
    // At each of these steps HandlePageError keeps the step and reports once. Seven steps
    // therefore give seven messages and seven error sounds.
    for (int Step : {-1, 8, 12, 18, 22, 30, 34}) {
        Tab.Timer1->Tag = Step;
        Tab.HandlePageError();
        EXPECT_EQ(Tab.Timer1->Tag, Step);
    }
    EXPECT_EQ(Messages.size(), 7u);
    EXPECT_EQ(SoundCount("error"), 7);
}

TEST_F(RunnerTabTest, LogLinesCarryTheTimeAndTheMemoIsTrimmedAbove400Lines) {
    TFrame4 Tab;
    Tab.AddLogLine("hello");
    ASSERT_EQ(Tab.MemoLines().size(), 1u);
    // Each log line starts with the time as hh:mm:ss and a tab.
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\thello$")
                    .match(QString::fromStdString(Tab.MemoLines()[0]))
                    .hasMatch())
        << Tab.MemoLines()[0];
    for (int I = 1; I < 401; ++I) Tab.AddLogLine("line " + std::to_string(I));
    ASSERT_EQ(Tab.MemoLines().size(), 401u);
    EXPECT_EQ(Tab.Memo1->blockCount(), 401);
    Tab.AddLogLine("line 401");
    ASSERT_EQ(Tab.MemoLines().size(), 202u);
    EXPECT_EQ(Tab.Memo1->blockCount(), 202);
    EXPECT_NE(Tab.MemoLines()[0].find("\tline 200"), std::string::npos);
    EXPECT_NE(Tab.MemoLines()[201].find("\tline 401"), std::string::npos);
    // The first and last blocks of the widget show the same text as the stored lines.
    EXPECT_EQ(Tab.Memo1->document()->findBlockByNumber(0).text().toStdString(), Tab.MemoLines()[0]);
    EXPECT_EQ(Tab.Memo1->document()->lastBlock().text().toStdString(), Tab.MemoLines()[201]);
}

TEST_F(RunnerTabTest, ProgressShowsSecondsRoundedHalfToEven) {
    struct Case {
        int32_t Remaining;
        const char* Shown;
    };
    // The remaining milliseconds become whole seconds, rounded half to even. For example, 1500
    // gives 2, 2500 gives 2 and 3500 gives 4, while 501 gives 1. Negative values show as zero.
    // 150000 ms is 150 s, shown as 02:30, and 59500 rounds to 60 s, shown as 01:00.
    const Case Cases[] = {{1500, "[ 00:02 ]"},  {2500, "[ 00:02 ]"}, {3500, "[ 00:04 ]"},
                          {500, "[ 00:00 ]"},   {501, "[ 00:01 ]"},  {1499, "[ 00:01 ]"},
                          {0, "[ 00:00 ]"},     {-100, "[ 00:00 ]"}, {150000, "[ 02:30 ]"},
                          {61499, "[ 01:01 ]"}, {59500, "[ 01:00 ]"}};
    TFrame4 Tab;
    int Progress = 0;
    Tab.OnProgress = [&](TFrame4* Sender) {
        EXPECT_EQ(Sender, &Tab);
        ++Progress;
    };
    // The refresh count is shown in the third panel with every progress update.
    Tab.RefreshCount = 7;
    for (const Case& C : Cases) {
        Tab.ThreadProgress(C.Remaining);
        EXPECT_EQ(Tab.StatusBar1->PanelText(1), C.Shown) << C.Remaining;
        EXPECT_EQ(Tab.StatusBar1->PanelText(2), "[ 7 ]");
    }
    EXPECT_EQ(Progress, static_cast<int>(std::size(Cases)));
}

// --- Results -------------------------------------------------------------------------------------

TEST_F(RunnerTabTest, ShowResultFollowsItsTable) {
    struct Case {
        bool LoggedIn, StopAll;
        std::string Text;
        std::vector<std::string> Memo;
        bool LoggedInAfter;
        std::vector<std::string> Messages;
        std::vector<std::string> Sound;
    };
    // A one-character string holding a NUL, used as the prefix of the "not sent" rows.
    const std::string Nul(1, '\0');
    // In these rows, a NUL prefix gives "数据未发送", and lines split at CRLF with trailing spaces
    // removed, so "b=2 " becomes "b=2". StopAll suppresses the message but not the memo or the
    // sound. "[ shutoff ]" while logged in writes no memo and no sound, but its message is raised
    // even under StopAll. The two login errors log the user out. Empty text does nothing.
    const std::vector<Case> Cases = {
        {false,
         false,
         "item=a",
         {"", "数据验证通过：", "item=a", ""},
         false,
         {"[ T ] 数据验证通过"},
         {"success"}},
        {false, true, "item=a", {"", "数据验证通过：", "item=a", ""}, false, {}, {"success"}},
        {false,
         false,
         "[ shutoff ]",
         {"", "数据验证通过：", "[ shutoff ]", ""},
         false,
         {"[ T ] 数据验证通过"},
         {"success"}},
        {true, false, "[ shutoff ]", {}, true, {"[ shutoff ]"}, {}},
        {true, true, "[ shutoff ]", {}, true, {"[ shutoff ]"}, {}},
        {true,
         false,
         "[ usernameerror ]",
         {"", "昵称错误，退出登录！", ""},
         false,
         {"[ usernameerror ]"},
         {"error"}},
        {true,
         false,
         "[ loginerror ]",
         {"", "账户异地登录，退出登录！", ""},
         false,
         {"[ loginerror ]"},
         {"error"}},
        {true,
         false,
         Nul + "a=1\r\nb=2 ",
         {"", "数据未发送：", "a=1", "b=2", ""},
         true,
         {"[ T ] 数据未发送"},
         {"error"}},
        {true, true, Nul + "a=1", {"", "数据未发送：", "a=1", ""}, true, {}, {"error"}},
        {true,
         false,
         "a=1\r\nb=2\r\n\r\na=3",
         {"", "数据已发送：", "a=1", "b=2", "", "a=3", ""},
         true,
         {"[ T ] 数据已发送"},
         {"success"}},
        {true, true, "a=1", {"", "数据已发送：", "a=1", ""}, true, {}, {"success"}},
        {true, false, "", {}, true, {}, {}},
        {false, false, "", {}, false, {}, {}},
    };
    // Each row starts from a reset state, with its own login and StopAll values.
    for (const Case& C : Cases) {
        SetUp();
        SCOPED_TRACE(C.Text);
        const int Index = AddTask("T", "", Url("/list"), "");
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam.LoggedIn = C.LoggedIn;
            MonitorParam.StopAll = C.StopAll;
        }
        TFrame4 Tab;
        Tab.BindTask(Index);
        std::vector<std::string> Messages;
        // The checks inside the handler fix the order: the memo and the login flag are already
        // final when the message is raised, and the sound comes only after it.
        Tab.OnMessage = [&](const std::string& M) {
            Messages.push_back(M);
            // Within a row: memo, LoggedIn, message, sound.
            EXPECT_EQ(Tab.MemoLines(), C.Memo);
            EXPECT_TRUE(Sounds().empty());
            std::lock_guard<std::mutex> L(TaskStateLock);
            EXPECT_EQ(MonitorParam.LoggedIn != 0, C.LoggedInAfter);
        };
        Tab.ShowResult(C.Text);
        EXPECT_EQ(Tab.MemoLines(), C.Memo);
        EXPECT_EQ(Messages, C.Messages);
        EXPECT_EQ(Sounds(), C.Sound);
        std::lock_guard<std::mutex> L(TaskStateLock);
        EXPECT_EQ(MonitorParam.LoggedIn != 0, C.LoggedInAfter);
    }
}

TEST_F(RunnerTabTest, ServiceReplyCodesReachTheTabThroughAPush) {
    FakePushService Service;
    ServiceHost = Service.Host();
    struct Case {
        const char* Reply;
        std::vector<std::string> Memo;
        std::vector<std::string> Messages;
        bool LoggedInAfter;
    };
    // Each reply code is expected to give the memo, message and login flag on its row. The last
    // code is one the tab does not act on, so it shows nothing.
    const std::vector<Case> Cases = {
        {"11112300", {"", "数据已发送：", "item=gamma", ""}, {"[ P ] 数据已发送"}, true},
        {"11112050", {"", "数据已发送：", "item=gamma", ""}, {"[ P ] 数据已发送"}, true},
        {"11112000", {"", "数据未发送：", "item=gamma", ""}, {"[ P ] 数据未发送"}, true},
        {"11111000", {}, {"[ shutoff ]"}, true},
        {"11120000", {"", "账户异地登录，退出登录！", ""}, {"[ loginerror ]"}, false},
        {"11200000", {"", "昵称错误，退出登录！", ""}, {"[ usernameerror ]"}, false},
        {"99999999", {}, {}, true},
    };
    for (const Case& C : Cases) {
        SetUp();
        SCOPED_TRACE(C.Reply);
        Service.SetPushReply(C.Reply);
        const int Index = AddTask("P", "", Url("/list"), "");
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam.LoggedIn = 1;
            MonitorParam.Nickname = "nick";
            MonitorParam.UserNumber = 10001;
            // The pending record is set directly, so PushRecords pushes "item=gamma" without a
            // worker cycle.
            MonitorParam.Tasks[0].PendingData = "item=gamma";
        }
        TFrame4 Tab;
        Tab.BindTask(Index);
        std::vector<std::string> Messages;
        Tab.OnMessage = [&](const std::string& M) { Messages.push_back(M); };
        // The service's reply reaches the tab through ShowResult, the same call the worker uses.
        PushRecords(Index, [&](const std::string& Text) { Tab.ShowResult(Text); });
        EXPECT_EQ(Tab.MemoLines(), C.Memo);
        EXPECT_EQ(Messages, C.Messages);
        std::lock_guard<std::mutex> L(TaskStateLock);
        EXPECT_EQ(MonitorParam.LoggedIn != 0, C.LoggedInAfter);
    }
    // Each row pushes exactly once.
    EXPECT_EQ(Service.Pushes().size(), Cases.size());
    ServiceHost.clear();
}

TEST_F(RunnerTabTest, LoggedInRunPushesTheNewRecordAndShowsItAsSent) {
    FakePushService Service;
    ServiceHost = Service.Host();
    // The service confirms the push as sent.
    Service.SetPushReply("11112300");
    const int Index = AddTask("Push", "", Url("/list"), "");
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.LoggedIn = 1;
        MonitorParam.Nickname = "nick";
        MonitorParam.UserNumber = 10001;
    }
    TTestHost Host;
    TFrame4* Tab = Host.StartTask(Index);
    ASSERT_TRUE(PumpUntil([&] { return MemoHas(*Tab, "\titem=beta"); }, 15000));
    ListItems = 3;
    // The new record appears under the "数据已发送：" heading.
    ASSERT_TRUE(PumpUntil([&] { return MemoIndexOf(*Tab, "数据已发送：") >= 0; }, 20000));
    const int Heading = MemoIndexOf(*Tab, "数据已发送：");
    EXPECT_EQ(Tab->MemoLines().at(static_cast<size_t>(Heading) + 1), "item=gamma");
    EXPECT_EQ(Host.MessageCount("[ Push ] 数据已发送"), 1);
    ASSERT_EQ(Service.Pushes().size(), 1u);
    // The pushed lines include the new record.
    const std::vector<std::string> Lines = Service.Pushes()[0].Lines;
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), "item=gamma"), Lines.end());
    // The tabs are stopped before ServiceHost is cleared, so no push is still pending when it is.
    Host.StopAllTabs();
    ServiceHost.clear();
}

// --- Browser events and the URL-bar menu ---------------------------------------------------------

TEST_F(RunnerTabTest, BeforeNavigateTracksOnlyTheTasksUrlsIgnoringLetterCase) {
    TFrame4 Tab;
    bool Cancel = false;
    // An unbound tab leaves CurrentUrl empty whatever the URL.
    Tab.EmbeddedWB1BeforeNavigate2(Tab.EmbeddedWB1, "http://127.0.0.1:1/Guide", Cancel);
    EXPECT_EQ(Tab.CurrentUrl, ""); // unbound
    const int Index = AddTask("N", "http://127.0.0.1:1/Guide", "http://127.0.0.1:1/page?A=1", "");
    Tab.BindTask(Index);
    struct Case {
        const char* Url;
        const char* Current;
    };
    // A URL equal to the guide or page URL when letter case is ignored becomes CurrentUrl exactly
    // as given. For example, "PAGE?a=1" matches "page?A=1". "page?A=2" differs in more than case,
    // so it is not the task's URL and CurrentUrl keeps its value.
    const Case Cases[] = {
        {"HTTP://127.0.0.1:1/guide", "HTTP://127.0.0.1:1/guide"},
        {"http://127.0.0.1:1/other", "HTTP://127.0.0.1:1/guide"},
        {"http://127.0.0.1:1/PAGE?a=1", "http://127.0.0.1:1/PAGE?a=1"},
        {"http://127.0.0.1:1/page?A=2", "http://127.0.0.1:1/PAGE?a=1"},
    };
    for (const Case& C : Cases) {
        Tab.EmbeddedWB1BeforeNavigate2(Tab.EmbeddedWB1, C.Url, Cancel);
        EXPECT_EQ(Tab.CurrentUrl, C.Current) << C.Url;
        EXPECT_EQ(Tab.StatusBar2->PanelText(0), C.Current) << C.Url;
    }
    // Cancel is never set, so no navigation is blocked.
    EXPECT_FALSE(Cancel);
}

// The browser reports URLs in normalised form: a task URL without a path, without a scheme or with
// non-ASCII text is still the task's.
TEST_F(RunnerTabTest, BeforeNavigateRecognisesTheTasksUrlsInNormalisedForm) {
    TFrame4 Tab;
    bool Cancel = false;
    // The guide URL has no path, and the page URL has no scheme and has non-ASCII bytes in its
    // path and query.
    const int Index = AddTask("N", "http://127.0.0.1:1", "127.0.0.1:1/\xe5\x88\x97\xe8\xa1\xa8?q=\xc3\xa9", "");
    Tab.BindTask(Index);
    struct Case {
        const char* Url;
        const char* Current;
    };
    // The guide matches with a trailing slash added. The page matches both percent-encoded and
    // raw. Another path, or https instead of http, leaves CurrentUrl unchanged.
    const Case Cases[] = {
        {"http://127.0.0.1:1/", "http://127.0.0.1:1/"},
        {"http://127.0.0.1:1/%E5%88%97%E8%A1%A8?q=%C3%A9", "http://127.0.0.1:1/%E5%88%97%E8%A1%A8?q=%C3%A9"},
        {"http://127.0.0.1:1/other", "http://127.0.0.1:1/%E5%88%97%E8%A1%A8?q=%C3%A9"},
        {"http://127.0.0.1:1/\xe5\x88\x97\xe8\xa1\xa8?q=\xc3\xa9", "http://127.0.0.1:1/\xe5\x88\x97\xe8\xa1\xa8?q=\xc3\xa9"},
        {"https://127.0.0.1:1/", "http://127.0.0.1:1/\xe5\x88\x97\xe8\xa1\xa8?q=\xc3\xa9"},
    };
    for (const Case& C : Cases) {
        Tab.EmbeddedWB1BeforeNavigate2(Tab.EmbeddedWB1, C.Url, Cancel);
        EXPECT_EQ(Tab.CurrentUrl, C.Current) << C.Url;
    }
}

TEST_F(RunnerTabTest, ScriptMessagesAreAnsweredOkWithoutADialog) {
    TFrame4 Tab;
    // The result is preset to Cancel, so the check shows that the handler answered OK even though
    // the message offered OK and Cancel.
    int32_t Result = wbIDCANCEL;
    EXPECT_EQ(Tab.EmbeddedWB1ShowMessage(Tab.EmbeddedWB1, "hi", "", wbMB_OKCANCEL, Result), wbS_OK);
    EXPECT_EQ(Result, wbIDOK);
}

TEST_F(RunnerTabTest, MarkPaintsTheSelectionAndClearsIt) {
    TFrame4 Tab;
    // The tab is sized and shown before the page is loaded.
    Tab.resize(900, 600);
    Tab.show();
    ASSERT_TRUE(browser_test::LoadAndWait(*Tab.EmbeddedWB1, Url("/mark")));
    // Marking with nothing selected adds no <font> element.
    Tab.N2Click(); // nothing selected: nothing painted
    EXPECT_EQ(GetPageHtml(Tab.EmbeddedWB1).find("<font"), std::string::npos);
    // Characters 6 to 12 of "Hello marked world" select "marked".
    ASSERT_TRUE(SelectRange(Tab.EmbeddedWB1, TTextRange{6, 12}));
    Tab.N2Click();
    const std::string Html = GetPageHtml(Tab.EmbeddedWB1);
    EXPECT_NE(Html.find("<font"), std::string::npos) << Html;
    // The colour is accepted in either spelling of the serialised rgb value.
    EXPECT_TRUE(Html.find("rgb(123, 236, 179)") != std::string::npos ||
                Html.find("rgb(123,236,179)") != std::string::npos)
        << Html;
    EXPECT_NE(Html.find(">marked</font>"), std::string::npos) << Html;
    std::string Bookmark;
    // After marking, the test expects the selection bookmark call to return 0.
    EXPECT_EQ(GetSelectionBookmark(Tab.EmbeddedWB1, Bookmark), 0);
}

TEST_F(RunnerTabTest, GoAndRefreshOfTheUrlBar) {
    const int Index = AddTask("G", "", Url("/list"), "");
    TFrame4 Tab;
    Tab.BindTask(Index);
    Tab.InitialNavigate();
    ASSERT_EQ(Tab.CurrentUrl, Url("/list"));
    // The browser is moved away from the task page, so "转至" has somewhere to go back from.
    ASSERT_TRUE(browser_test::LoadAndWait(*Tab.EmbeddedWB1, Url("/guide")));
    // Go1Click loads the list page again, which is CurrentUrl, as the "List" title shows.
    Tab.Go1Click();
    ASSERT_TRUE(PumpUntil(
        [&] { return !Tab.EmbeddedWB1->Busy() && Tab.EmbeddedWB1->LocationName() == "List"; }, 10000));
    const int Hits = ListHits.load();
    // "刷新" reloads the current page, seen as another hit on /list.
    Tab.N1Click();
    ASSERT_TRUE(PumpUntil([&] { return ListHits.load() > Hits; }, 10000));
    EXPECT_EQ(Tab.Timer1->Tag, 2); // the step machine does not notice them
}

// --- Sounds --------------------------------------------------------------------------------------

TEST(RunnerSound, NamesAreLookedUpIgnoringCaseAndPlayWithoutADevice) {
    browser_test::App();
    // Names are matched without regard to case and map to upper-case resource paths. An unknown
    // name gives an empty path.
    EXPECT_EQ(WaveResourcePath("ERROR"), ":/sounds/ERROR.wav");
    EXPECT_EQ(WaveResourcePath("error"), ":/sounds/ERROR.wav");
    EXPECT_EQ(WaveResourcePath("Success"), ":/sounds/SUCCESS.wav");
    EXPECT_EQ(WaveResourcePath("other"), "");
    const bool Muted = SoundMuted();
    // Playback is unmuted only for these calls, so they play for real, and the previous state is
    // restored afterwards.
    SetSoundMuted(false);
    EXPECT_TRUE(PlayWaveResource("Error"));
    EXPECT_TRUE(PlayWaveResource("SUCCESS"));
    // An unknown name has no resource, so it does not play.
    EXPECT_FALSE(PlayWaveResource("beep"));
    SetSoundMuted(Muted);
    // The resources are linked into the program.
    EXPECT_TRUE(QFile::exists(":/sounds/ERROR.wav"));
    EXPECT_TRUE(QFile::exists(":/sounds/SUCCESS.wav"));
    // The pump lets any queued playback events run before the test ends.
    PumpFor(100);
}

} // namespace
