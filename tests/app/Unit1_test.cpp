// The main window and its start-up, headless: the loader against stores and ini files in a temp
// data folder and the fake push service, the command slot, the automatic end with injected ticks
// and clock, the end of a run with a fake power-off command, and whole runs of the real window on
// fixture pages on 127.0.0.1.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/MemManager.h"
#include "app/myFrame1.h"
#include "app/myFrame2.h"
#include "app/myFrame4.h"
#include "core/TaskStore.h"
#include "core/Transport.h"
#include "engine/MonitorThread.h"
#include "engine/ServiceClient.h"
#include "platform/qt/EmbeddedWB.h"
#include "platform/qt/Sound.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FakePushService.h"
#include "tests/support/MainWindowState.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TempDir.h"

using browser_test::PumpFor;
using browser_test::PumpUntil;
namespace fs = std::filesystem;

namespace {

using test_support::ReadFile;
using test_support::WriteFile;

// Each entry becomes one <li>, the shape that MakeTask's grab formula reads. The whole-run test
// waits for "item=b2" in a tab's log after serving such a page.
std::string ListPage(const std::vector<std::string>& Items) {
    std::string Html = "<html><head><title>List</title></head><body><ul>";
    for (const std::string& I : Items) Html += "<li>" + I + "</li>";
    return Html + "</ul></body></html>";
}

// An empty Guide or Page stands for a missing URL. A guide with no page makes a task that waits
// for "开始"; no URL at all makes a task the start refuses.
TTaskParam MakeTask(const std::string& Name, const std::string& Guide, const std::string& Page, bool Checked) {
    TTaskParam T;
    T.Name = Name;
    T.GuideUrl = Guide;
    T.PageUrl = Page;
    T.GrabFormula = "<li>{>item<}</li>";
    T.Timeout = 2000;
    T.RefreshInterval = 1000;
    T.Checked = Checked ? 1 : 0;
    return T;
}

// Collects every text passed to MessageBoxHook. It is held by shared_ptr so that the hook's
// captured copy keeps it alive for as long as the hook is installed.
struct TMessageRecorder {
    std::vector<std::string> Texts;
    // How many recorded boxes equal T exactly. Substrings do not count.
    int Count(const std::string& T) const {
        int N = 0;
        for (const std::string& S : Texts) N += S == T;
        return N;
    }
};

// Runs the main window headless with temporary data folders, injectable ticks and clock, and one
// fixture HTTP server shared by every test in the suite.
class MainWindowTest : public ::testing::Test {
  protected:
    // Built once for the suite: sound is muted, and the server answers /p1 to /p3 from Pages,
    // /slow when released, and /guide with a fixed page.
    static void SetUpTestSuite() {
        browser_test::App();
        SetSoundMuted(true);
        Server = new FixtureServer;
        for (int I = 1; I <= 3; ++I) {
            Server->Http.Get("/p" + std::to_string(I), [I](const httplib::Request&, httplib::Response& Res) {
                std::vector<std::string> Items;
                {
                    std::lock_guard<std::mutex> L(PageLock);
                    Items = Pages[I];
                }
                Res.set_content(ListPage(Items), "text/html");
            });
        }
        // A page that answers only when the test lets it (or after 60 s).
        Server->Http.Get("/slow", [](const httplib::Request&, httplib::Response& Res) {
            // wait_for gives up PageLock while it waits, so the other pages still answer while a
            // /slow request hangs. The request returns once SlowReleased is set or 60 s pass.
            std::unique_lock<std::mutex> L(PageLock);
            SlowRelease.wait_for(L, std::chrono::seconds(60), [] { return SlowReleased; });
            Res.set_content(ListPage({"s1"}), "text/html");
        });
        Server->Http.Get("/guide", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_content("<html><head><title>Guide</title></head><body>welcome</body></html>", "text/html");
        });
        Server->Start();
    }
    // Releases the slow page first, so that a request still hanging in /slow returns before the
    // server is deleted.
    static void TearDownTestSuite() {
        ReleaseSlowPage();
        delete Server;
        Server = nullptr;
    }

    void SetUp() override {
        Home = MakeTestTempDir("main-");
        setenv("TUVREL_HOME", Home.c_str(), 1);
        // Where a data folder passed over gives way to: inside the test's folder too.
        setenv("XDG_DATA_HOME", (Home + "/xdg").c_str(), 1);
        // Cleared so that only tests calling FakePowerOff have a power-off command at all.
        unsetenv("TUVREL_SHUTDOWN_COMMAND");
        test_support::ResetMainWindowState();
        // Short intervals, and no shutdown delay, so whole runs finish within the tests' waits of
        // a few seconds.
        TForm1::CommandIntervalMs = 100;
        TForm1::StaggerIntervalMs = 2;
        TForm1::StaggerCount = 10;
        TForm1::ShutdownDelayMs = 0;
        TForm1::ExitWaitMs = 5000;
        // Lets Timer2 close stray message boxes; MessageBoxesCloseWithinASecondWhileTasksRun
        // depends on it.
        TForm1::Timer2ClosesWindows = true;
        TForm1::TickSource = nullptr;
        TForm1::ClockSource = nullptr;
        // A new recorder for each test. The hook captures the pointer B rather than this, so it
        // holds its own reference.
        Boxes = std::make_shared<TMessageRecorder>();
        auto B = Boxes;
        TForm1::MessageBoxHook = [B](int, const std::string& Text) { B->Texts.push_back(Text); };
        {
            std::lock_guard<std::mutex> L(PageLock);
            // Reset each test: /p1 serves a1 and a2, /p2 serves b1 and b2, /p3 serves c1. The
            // whole-run test adds b3 to /p2 to make a new record.
            Pages = {{1, {"a1", "a2"}}, {2, {"b1", "b2"}}, {3, {"c1"}}};
        }
    }

    // Deletes the window, waits up to 5 s for workers, then pumps 30 ms so events queued by the
    // window's end run before the hooks and sources are cleared and MonitorParam is reset.
    void TearDown() override {
        delete Form;
        Form = nullptr;
        EXPECT_TRUE(WaitForWorkers(5000));
        PumpFor(30);
        TForm1::MessageBoxHook = nullptr;
        TForm1::TickSource = nullptr;
        TForm1::ClockSource = nullptr;
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam{};
    }

    std::string Store() const { return Home + "/tuvrel.net"; }
    // Prepends the [options] header, so Body holds only key=value lines.
    void WriteIni(const std::string& Body) const { WriteFile(Home + "/tuvrel.ini", "[options]\n" + Body); }
    // AutoEnd and EndFlags default to 0: no automatic end, and no power-off for any reason.
    void WriteStore(const std::vector<TTaskParam>& Tasks, uint8_t AutoEnd = 0, uint8_t EndFlags = 0) const {
        TMonitorParam P;
        P.Tasks = Tasks;
        P.AutoEnd = AutoEnd;
        P.EndFlags = EndFlags;
        SaveTaskStore(P, Store(), false);
    }
    // A power-off command that appends its arguments to poweroff.txt and exits with Code.
    std::string FakePowerOff(int Code) const {
        // The script appends "called" and its arguments to poweroff.txt. With " now" added in
        // TUVREL_SHUTDOWN_COMMAND, one call leaves exactly the line "called now".
        const std::string Script = Home + "/fake-poweroff.sh";
        WriteFile(Script, "#!/bin/sh\necho \"called $*\" >> '" + Home + "/poweroff.txt'\nexit " +
                              std::to_string(Code) + "\n");
        ::chmod(Script.c_str(), 0755);
        // The variable holds the whole command line, script and argument. Returns the path of the
        // file that records the calls.
        setenv("TUVREL_SHUTDOWN_COMMAND", (Script + " now").c_str(), 1);
        return Home + "/poweroff.txt";
    }
    static std::string Url(const std::string& Path) { return Server->Url(Path); }

    // Closes the window as the user would and runs the exit that follows the event loop.
    void CloseAndExit() {
        // close() alone does not run the exit save; FormDestroy runs it as it would after the
        // event loop ends.
        Form->close();
        Form->FormDestroy();
    }

    // Read under TaskStateLock because workers write RunState. at() throws for an index past the
    // task list.
    static uint8_t RunState(int Index) {
        std::lock_guard<std::mutex> L(TaskStateLock);
        return MonitorParam.Tasks.at(static_cast<size_t>(Index)).RunState;
    }

    std::string Home;
    TForm1* Form = nullptr;
    std::shared_ptr<TMessageRecorder> Boxes;

    // The flag is set under the lock and the waiters are woken after the lock is released. It is
    // never set back, so every later /slow request in the suite answers at once.
    static void ReleaseSlowPage() {
        {
            std::lock_guard<std::mutex> L(PageLock);
            SlowReleased = true;
        }
        SlowRelease.notify_all();
    }

    static FixtureServer* Server;
    static std::mutex PageLock;
    static std::condition_variable SlowRelease;
    static bool SlowReleased;
    static std::map<int, std::vector<std::string>> Pages;
};

FixtureServer* MainWindowTest::Server = nullptr;
std::mutex MainWindowTest::PageLock;
std::condition_variable MainWindowTest::SlowRelease;
bool MainWindowTest::SlowReleased = false;
std::map<int, std::vector<std::string>> MainWindowTest::Pages;

// True when any line of the tab's log contains Text as a substring.
bool MemoHas(const TFrame4* Tab, const std::string& Text) {
    for (const std::string& L : Tab->MemoLines())
        if (L.find(Text) != std::string::npos) return true;
    return false;
}

// ---- The loader ------------------------------------------------------------------------------

// A data folder that another user controls, or that others may write, or whose ini, store or log
// is not the user's alone, is not used: the per-user folder (mode 0700) serves instead, and the
// program says which folder and why.
TEST_F(MainWindowTest, SharedDataFoldersGiveWayToThePerUserFolder) {
    // Set again here because the per-user folder the checks expect lies under this XDG_DATA_HOME.
    setenv("XDG_DATA_HOME", (Home + "/xdg").c_str(), 1);
    // The per-user folder that every refused folder gives way to.
    const std::string PerUser = Home + "/xdg/Quelvo";
    struct TCase {
        const char* What;
        // Returns false when the case cannot be built, such as a chown that needs root. The loop
        // then skips that case.
        std::function<bool(const std::string&)> Make; // false: cannot be made as this user
        const char* Why;
    } Cases[] = {
        {"open to all", [](const std::string& D) { return ::chmod(D.c_str(), 0777) == 0; }, "其他用户可写"},
        {"another user's", [](const std::string& D) { return ::geteuid() == 0 && ::chown(D.c_str(), 65534, 65534) == 0; },
         "属于其他用户"},
        {"ini writable by the group",
         [](const std::string& D) {
             // A valid ini is written first so that only its mode, 0664, can be the reason for
             // refusing the folder.
             WriteFile(D + "/tuvrel.ini", "[options]\nhost=127.0.0.1:1\n");
             return ::chmod((D + "/tuvrel.ini").c_str(), 0664) == 0;
         },
         "tuvrel.ini其他用户可写"},
        {"store a link",
         [](const std::string& D) { return ::symlink("/etc/passwd", (D + "/tuvrel.net").c_str()) == 0; },
         "tuvrel.net是符号链接"},
        {"log of another user",
         [](const std::string& D) {
             WriteFile(D + "/tuvrel.log", "x");
             // Giving the log to another owner needs root. Any other user skips this case.
             return ::geteuid() == 0 && ::chown((D + "/tuvrel.log").c_str(), 65534, 65534) == 0;
         },
         "tuvrel.log属于其他用户"},
    };
    // Numbers the folders shared1, shared2 and so on, so every case starts in a fresh folder that
    // no earlier case touched.
    int N = 0;
    for (const TCase& C : Cases) {
        // Each folder is made 0700 first, so only the change the case makes can be the reason it
        // is refused.
        const std::string Dir = Home + "/shared" + std::to_string(++N);
        fs::create_directories(Dir);
        ::chmod(Dir.c_str(), 0700);
        // Skipped cases never point TUVREL_HOME at their folder.
        if (!C.Make(Dir)) continue;
        setenv("TUVREL_HOME", Dir.c_str(), 1);
        // The notice goes to stderr; it must name the refused folder and the reason.
        testing::internal::CaptureStderr();
        EXPECT_EQ(DataDir(), PerUser) << C.What;
        EXPECT_EQ(TaskStorePath(), PerUser + "/tuvrel.net") << C.What;
        const std::string Said = testing::internal::GetCapturedStderr();
        EXPECT_NE(Said.find(Dir), std::string::npos) << C.What << ": " << Said;
        EXPECT_NE(Said.find(C.Why), std::string::npos) << C.What << ": " << Said;
        struct stat St{};
        ASSERT_EQ(::stat(PerUser.c_str(), &St), 0);
        // The per-user folder is created closed to others, with mode 0700.
        EXPECT_EQ(St.st_mode & 0777, 0700u);
        // Said once.
        testing::internal::CaptureStderr();
        // A second call with the same variables prints nothing: the notice is given once.
        DataDir();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << C.What;
    }
    // The user's own folder, closed to others, serves; the store and log written there are the
    // user's alone and no link is followed.
    setenv("TUVREL_HOME", Home.c_str(), 1);
    // With TUVREL_HOME back on the test's own folder, that folder itself serves.
    EXPECT_EQ(DataDir(), Home);
    // A save with the last argument true goes through TaskStorePath. Its file, like the log below,
    // must come out with mode 0600.
    SaveTaskStore(TMonitorParam{}, TaskStorePath(), true);
    DebugLogEnabled = true;
    // ResetLog comes between turning the log on and writing, so the write opens the log in the
    // current folder.
    ResetLog();
    WriteLog("line");
    DebugLogEnabled = false;
    for (const char* Name : {"tuvrel.net", "tuvrel.log"}) {
        struct stat St{};
        ASSERT_EQ(::stat((Home + "/" + Name).c_str(), &St), 0) << Name;
        EXPECT_EQ(St.st_mode & 0777, 0600u) << Name;
    }
    fs::remove(Home + "/tuvrel.log");
    WriteFile(Home + "/victim", "");
    // The log's place is taken by a link to victim. A write must not follow it.
    fs::create_symlink(Home + "/victim", Home + "/tuvrel.log");
    DebugLogEnabled = true;
    ResetLog();
    testing::internal::CaptureStderr();
    WriteLog("through the link");
    // Whatever notice the refused write prints is discarded; only victim's content is checked.
    testing::internal::GetCapturedStderr();
    DebugLogEnabled = false;
    ResetLog();
    // victim is still empty, so nothing was written through the link.
    EXPECT_EQ(ReadFile(Home + "/victim"), "");
}

// The folder is settled once for the variables that name it: what is planted in it later (here a
// link in place of the store) does not move the store to another folder in the middle of a run,
// and a call costs no look at the disk. A change of the variables settles it again.
TEST_F(MainWindowTest, TheDataFolderIsSettledOnceForTheVariablesThatNameIt) {
    // Needed for the refused case at the end, which falls back under this folder.
    setenv("XDG_DATA_HOME", (Home + "/xdg").c_str(), 1);
    const std::string Dir = Home + "/data";
    fs::create_directories(Dir);
    ::chmod(Dir.c_str(), 0700);
    setenv("TUVREL_HOME", Dir.c_str(), 1);
    // The first call settles Dir for these variables.
    ASSERT_EQ(DataDir(), Dir);
    WriteFile(Home + "/victim", "");
    // A link in place of the store, planted after the folder was settled.
    fs::create_symlink(Home + "/victim", Dir + "/tuvrel.net");
    testing::internal::CaptureStderr();
    // The settled folder is returned without another look, so the link neither moves the store nor
    // prints anything.
    EXPECT_EQ(DataDir(), Dir);
    EXPECT_EQ(TaskStorePath(), Dir + "/tuvrel.net");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Another folder named: settled again, and this one is refused for its link.
    const std::string Other = Home + "/other";
    fs::create_directories(Other);
    ::chmod(Other.c_str(), 0700);
    // Another value of the variable settles the folder again.
    setenv("TUVREL_HOME", Other.c_str(), 1);
    EXPECT_EQ(DataDir(), Other);
    // Coming back to Dir settles it anew, and this time the planted link makes it refused in
    // favour of the per-user folder.
    setenv("TUVREL_HOME", Dir.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DataDir(), Home + "/xdg/Quelvo");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("tuvrel.net"), std::string::npos);
}

TEST_F(MainWindowTest, MainFieldsApplyOnlyWellFormedPairs) {
    struct Case {
        const char* Value;
        int Field1; // task 1's MainField afterwards
    };
    // Pairs are task,field with tasks counted from 1, separated by ';', and empty pairs are
    // skipped. "1,2;1,7" leaves 7, since the later pair wins. Task 2 does not exist, three parts
    // or one part are refused, 0 and x are refused as task numbers, -1 gives 255, and 256 or a
    // number past int range leave 0.
    const Case Cases[] = {
        {"1,2", 2},   {"2,3", 0}, {"1,3,4", 0}, {"1", 0},        {" 1 , 2 ", 2}, {"1,,2", 2},
        {"0,1", 0},   {"x,1", 0}, {"1,-1", 255}, {"1,2;1,7", 7}, {";;1,9;", 9},  {"1,256", 0},
        {"1,99999999999", 0},
    };
    for (const Case& C : Cases) {
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            // One default task before each case, so no value carries over from the case before.
            MonitorParam.Tasks.assign(1, TTaskParam{});
        }
        ApplyMainFields(C.Value);
        std::lock_guard<std::mutex> L(TaskStateLock);
        EXPECT_EQ(MonitorParam.Tasks[0].MainField, C.Field1) << C.Value;
    }
}

TEST_F(MainWindowTest, AutorunOnlyAsTheExactFirstArgument) {
    const std::vector<std::pair<std::vector<std::string>, bool>> Cases = {
        {{"autorun"}, true}, {{"AUTORUN"}, false}, {{"x", "autorun"}, false}, {{}, false}, {{"autorun", "x"}, true}};
    // Together with autologin=0, no login is attempted while the arguments are read.
    AutoLoginEnabled = false;
    for (const auto& [Args, Expected] : Cases) {
        // Cleared before each call, as every test here does before rewriting the ini, so the call
        // reads the ini and the arguments again.
        IniLoaded = false;
        ProgramArguments = Args;
        WriteIni("autologin=0\n");
        LoadSettings(false);
        // Only an exact, case-sensitive "autorun" in first place turns it on; arguments after it
        // do not matter.
        EXPECT_EQ(AutoRunMode, Expected) << (Args.empty() ? "" : Args[0]);
    }
}

TEST_F(MainWindowTest, IniKeysAndTheirDefaults) {
    // With no ini at all, automatic login is on and the debug log is off.
    LoadSettings(false);
    EXPECT_TRUE(AutoLoginEnabled);
    EXPECT_FALSE(DebugLogEnabled);
    IniLoaded = false;
    // Any nonzero debugging value such as 5 turns the log on. host and plugin are taken as
    // written.
    WriteIni("autologin=0\ndebugging=5\nhost=127.0.0.1:1\nplugin=MyPlugin\n");
    LoadSettings(false);
    EXPECT_FALSE(AutoLoginEnabled);
    EXPECT_TRUE(DebugLogEnabled);
    EXPECT_EQ(ServiceHost, "127.0.0.1:1");
    EXPECT_EQ(PluginTitlePart, "MyPlugin");
    IniLoaded = false;
    // "yes" counts as on for autologin, while an empty debugging value counts as off.
    WriteIni("autologin=yes\ndebugging=\n");
    LoadSettings(false);
    EXPECT_TRUE(AutoLoginEnabled);
    EXPECT_FALSE(DebugLogEnabled);
}

TEST_F(MainWindowTest, MissingStoreMeansNoTasksAndNoMessage) {
    // The silent call and the call with messages both accept a missing store: it is loaded as
    // empty, and no box is shown.
    LoadSettings(false);
    LoadSettings(true);
    EXPECT_TRUE(StoreLoaded);
    EXPECT_TRUE(Boxes->Texts.empty());
    std::lock_guard<std::mutex> L(TaskStateLock);
    EXPECT_TRUE(MonitorParam.Tasks.empty());
}

TEST_F(MainWindowTest, DamagedStoreIsReportedAtTheSecondCallAndKeptAside) {
    // The content is kept, so the later check can find it unchanged in the copy that was put
    // aside.
    WriteFile(Store(), "this is no task store at all");
    // The silent first call fails without a box.
    LoadSettings(false);
    EXPECT_FALSE(StoreLoaded);
    EXPECT_TRUE(Boxes->Texts.empty());
    // Creating the window runs the loader again, this time with messages, which shows the one box.
    Form = new TForm1; // its creation runs the loader with messages
    EXPECT_EQ(Boxes->Count("错误:文件内部错误，无法读取..."), 1);
    bool Kept = false;
    for (const auto& E : fs::directory_iterator(Home)) {
        const std::string Name = E.path().filename().string();
        // rfind at position 0 is a prefix test: any name starting with the store's name plus
        // ".bad-" counts.
        if (Name.rfind("tuvrel.net.bad-", 0) == 0) {
            Kept = true;
            EXPECT_EQ(ReadFile(E.path().string()), "this is no task store at all");
        }
    }
    EXPECT_TRUE(Kept);
    // Status panel 5 names the file that was put aside.
    EXPECT_NE(Form->StatusBar1->PanelText(5).find("tuvrel.net.bad-"), std::string::npos);
    // The next save no longer destroys the damaged file.
    CloseAndExit();
    TMonitorParam P;
    EXPECT_TRUE(LoadTaskStore(Store(), P));
}

TEST_F(MainWindowTest, StoreLoadsAtTheSecondCallWithEveryMainFieldZero) {
    WriteIni("mainfields=1,3\nautologin=0\n");
    WriteFile(Store(), "garbage");
    // The ini's mainfields 1,3 names task 1, which the garbage store does not provide.
    LoadSettings(false); // fails: mainfields meets no tasks
    std::vector<TTaskParam> Tasks = {MakeTask("A", "", Url("/p1"), true)};
    // Saved as 4. After the second call it reads 0, so neither the stored value nor the ini's 1,3
    // remains.
    Tasks[0].MainField = 4;
    WriteStore(Tasks);
    LoadSettings(true);
    ASSERT_TRUE(StoreLoaded);
    std::lock_guard<std::mutex> L(TaskStateLock);
    ASSERT_EQ(MonitorParam.Tasks.size(), 1u);
    EXPECT_EQ(MonitorParam.Tasks[0].MainField, 0);
}

TEST_F(MainWindowTest, UnreadableStoreThrowsAtTheFirstCall) {
    // Root can read a file of mode 0, so the throw could not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    WriteStore({MakeTask("A", "", Url("/p1"), true)});
    ::chmod(Store().c_str(), 0);
    // A store that exists but cannot be read throws system_error even in the silent first call.
    // The mode is restored afterwards so the folder can be cleaned up.
    EXPECT_THROW(LoadSettings(false), std::system_error);
    ::chmod(Store().c_str(), 0644);
}

TEST_F(MainWindowTest, AutomaticLoginResultsAndTheirMessages) {
    FakePushService Service;
    // Status is the HTTP status of the fake reply: an empty body with 500 is a remote error, and
    // an unknown reply such as abc006 is a server error.
    struct Case {
        std::string Reply;
        int Status;
        const char* Message; // nullptr: none
        bool LoggedIn;
        bool CredentialsKept;
    };
    const Case Cases[] = {
        {FakePushService::LoginAnswer(77, 6), 200, nullptr, true, true},
        {"noregister006", 200, "未注册用户，无法自动登录！", false, false},
        {"error006", 200, "密码错误，无法自动登录！", false, true},
        {"", 500, "远程错误，无法自动登录！", false, true},
        {"abc006", 200, "服务器错误，无法自动登录！", false, true},
    };
    // Every reply is tried both with and without the autorun argument.
    for (const bool AutoRun : {false, true}) {
        for (const Case& C : Cases) {
            SCOPED_TRACE(C.Reply + (AutoRun ? " autorun" : ""));
            Boxes->Texts.clear();
            {
                std::lock_guard<std::mutex> L(TaskStateLock);
                MonitorParam = TMonitorParam{};
                MonitorParam.Nickname = "nick";
                MonitorParam.PasswordDigest = std::string(40, 'a');
            }
            // Cleared so that each case reads its own ini, with the host of the local fake
            // service.
            IniLoaded = false;
            ProgramArguments = AutoRun ? std::vector<std::string>{"autorun"} : std::vector<std::string>{};
            WriteIni("host=" + Service.Host() + "\n");
            Service.SetLoginReply(C.Reply, C.Status);
            // Forgets the logins of the case before, so Logins() counts only this case's.
            Service.Clear();
            // The first call always sends one login and never shows a box, whatever the reply.
            LoadSettings(false);
            EXPECT_TRUE(Boxes->Texts.empty());
            const size_t First = Service.Logins().size();
            EXPECT_EQ(First, 1u);
            // The second call sends a second login only when the first failed and the credentials
            // were kept.
            LoadSettings(true);
            // Logged in: no second login; otherwise the second call tries again with its message.
            EXPECT_EQ(Service.Logins().size(), C.LoggedIn ? 1u : (C.CredentialsKept ? 2u : 1u));
            // A message box appears only without autorun and with the credentials kept. Under
            // autorun the failure is silent.
            if (C.Message && !AutoRun && C.CredentialsKept)
                EXPECT_EQ(Boxes->Texts, std::vector<std::string>{C.Message});
            else if (!C.CredentialsKept)
                // After "noregister" the credentials are gone; the second call sends nothing.
                EXPECT_TRUE(Boxes->Texts.empty());
            else
                EXPECT_TRUE(Boxes->Texts.empty());
            std::lock_guard<std::mutex> L(TaskStateLock);
            EXPECT_EQ(MonitorParam.LoggedIn != 0, C.LoggedIn);
            // The nickname is cleared only after "noregister"; every other failure keeps it for
            // the next attempt.
            EXPECT_EQ(MonitorParam.Nickname.empty(), !C.CredentialsKept);
        }
    }
}

TEST_F(MainWindowTest, LogIsWrittenWithCrLfOnlyWhileDebuggingAndNeverThrows) {
    // With the log off, nothing is written and no file is created.
    WriteLog("not written");
    EXPECT_FALSE(fs::exists(Home + "/tuvrel.log"));
    DebugLogEnabled = true;
    WriteLog("one");
    ShowStatus(StatusLine("two"));
    const std::string Log = ReadFile(Home + "/tuvrel.log");
    // "one\r\n" is 5 bytes, so offset 5 is where the status line starts, which begins with two
    // spaces.
    EXPECT_EQ(Log.substr(0, 5), "one\r\n");
    EXPECT_NE(Log.find(" - two\r\n"), std::string::npos);
    EXPECT_EQ(Log.substr(5, 2), "  ");
    // A log that cannot be written: no exception, logging stops.
    const std::string Broken = MakeTestTempDir("broken-");
    // A folder in the log's place makes the log impossible to open.
    fs::create_directories(Broken + "/tuvrel.log");
    setenv("TUVREL_HOME", Broken.c_str(), 1);
    EXPECT_NO_THROW(WriteLog("lost"));
    EXPECT_NO_THROW(ShowStatus("lost too"));
    setenv("TUVREL_HOME", Home.c_str(), 1);
    WriteLog("after the failure");
    // After one failure the log stays off, even back in a folder where it could be written.
    EXPECT_EQ(ReadFile(Home + "/tuvrel.log").find("after the failure"), std::string::npos);
}

// ---- Pieces of the run control -------------------------------------------------------------------

TEST_F(MainWindowTest, SentRecordsRefuseAnotherTasksKeyAndStayBounded) {
    // Holds the last 3 entries. Each entry is a task and a key.
    TSentRecords R(3);
    EXPECT_TRUE(R.Check(0, "k1"));
    EXPECT_FALSE(R.Check(1, "k1"));
    EXPECT_TRUE(R.Check(0, "k1")); // the same task again: appended again
    EXPECT_EQ(R.Count(), 2u);
    // After k1 from task 0 twice and x from task 2, all 3 places are used.
    EXPECT_TRUE(R.Check(2, "x"));
    EXPECT_EQ(R.Count(), 3u);
    // Both k1 entries age out one after the other; only then may task 1 report k1.
    EXPECT_TRUE(R.Check(2, "y"));
    EXPECT_EQ(R.Count(), 3u);
    EXPECT_FALSE(R.Check(1, "k1"));
    // z pushes out the last k1 entry, so now task 1 may report k1.
    EXPECT_TRUE(R.Check(2, "z"));
    EXPECT_TRUE(R.Check(1, "k1"));
    // Keys compare exactly.
    TSentRecords Exact;
    // The default capacity, enough for these three entries.
    EXPECT_TRUE(Exact.Check(0, "Key"));
    EXPECT_TRUE(Exact.Check(1, "key"));
    EXPECT_TRUE(Exact.Check(1, "Key "));
}

TEST_F(MainWindowTest, SentRecordsAgainstAPlainListOnRandomReports) {
    // The plain rule: a key is refused when an entry of another task holds it among the last
    // Capacity entries.
    const size_t Capacity = 50;
    // Checked against Plain, a deque kept by the plain rule over 5000 random reports.
    TSentRecords R(Capacity);
    std::deque<std::pair<std::string, int>> Plain;
    uint32_t Seed = 12345;
    // A linear congruential generator with a fixed seed, so a failure is reproducible at its
    // index. The upper bits are used through the shift by 16.
    auto Next = [&] { return Seed = Seed * 1103515245u + 12345u; };
    for (int I = 0; I < 5000; ++I) {
        const int Task = static_cast<int>((Next() >> 16) % 4);
        const std::string Key = "k" + std::to_string((Next() >> 16) % 40);
        bool Expected = true;
        // Refused when any entry kept, of another task, holds the key. An accepted report is
        // appended and the oldest entry is dropped past Capacity; a refused one is not recorded.
        for (const auto& [K, T] : Plain)
            if (K == Key && T != Task) Expected = false;
        if (Expected) {
            Plain.emplace_back(Key, Task);
            if (Plain.size() > Capacity) Plain.pop_front();
        }
        ASSERT_EQ(R.Check(Task, Key), Expected) << I;
    }
}

TEST_F(MainWindowTest, CheckSentRecordRefusesEverythingOnceStopAllIsSet) {
    Form = new TForm1;
    // The window follows the same rule: task 0 may repeat its own key, and task 1 may not take it.
    EXPECT_TRUE(Form->CheckSentRecord(0, "key"));
    EXPECT_FALSE(Form->CheckSentRecord(1, "key"));
    EXPECT_TRUE(Form->CheckSentRecord(0, "key"));
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.StopAll = 1;
    }
    // With StopAll set, every key is refused, whether repeated by its own task or new.
    EXPECT_FALSE(Form->CheckSentRecord(0, "key"));
    EXPECT_FALSE(Form->CheckSentRecord(2, "new"));
}

TEST_F(MainWindowTest, CommandSlotPostingRules) {
    Form = new TForm1;
    struct Case {
        int Pending;
        int Posted;
        int After;
    };
    // The slot ranks the commands 5 over 2 over 3 over 20 and keeps whichever of the pending and
    // the posted command ranks higher, with 0 meaning empty. For example, pending 3 with 20 posted
    // stays 3, and pending 2 with 5 posted becomes 5.
    const Case Cases[] = {
        {0, 2, 2},  {3, 2, 2},  {20, 2, 2}, {5, 2, 5},   {0, 3, 3},   {2, 3, 2},  {20, 3, 3},
        {0, 20, 20}, {2, 20, 2}, {3, 20, 3}, {5, 20, 5}, {0, 5, 5}, {20, 5, 5}, {2, 5, 5},
    };
    for (const Case& C : Cases) {
        // Stopped first, so the isActive check shows that every post starts the timer.
        Form->Timer1->stop();
        Form->Timer1->Tag = C.Pending;
        Form->PostCommand(C.Posted);
        EXPECT_EQ(Form->Timer1->Tag, C.After) << C.Pending << " + " << C.Posted;
        EXPECT_TRUE(Form->Timer1->isActive());
    }
    // Posting never restarts a running timer.
    Form->Timer1->Tag = 0;
    // A timer already running with 1000 ms; after 300 ms, posting must not lengthen what is left.
    Form->Timer1->start(1000);
    PumpFor(300);
    const int Left = Form->Timer1->remainingTime();
    Form->PostCommand(20);
    EXPECT_LE(Form->Timer1->remainingTime(), Left);
    Form->Timer1->stop();
    Form->Timer1->Tag = 0;
}

TEST_F(MainWindowTest, ACommandPostedWhileAnotherRunsRunsAfterIt) {
    Form = new TForm1;
    // Stands for a command still running. The timer then leaves the pending command in the slot.
    Form->CommandRunning = true; // as inside command 5's pauses
    Form->PostCommand(20);
    // Longer than the 100 ms command interval, so the timer has fired at least once.
    PumpFor(250); // the timer fires, finds a command running, leaves the slot alone
    EXPECT_EQ(Form->Timer1->Tag, 20);
    EXPECT_FALSE(Form->StartTaken);
    Form->CommandRunning = false;
    // The running command ends: the pending one runs next.
    Form->RunCommand(3);
    // StartTaken and an empty slot show that the waiting command 20 ran once command 3 had ended.
    ASSERT_TRUE(PumpUntil([&] { return Form->StartTaken; }, 2000));
    EXPECT_EQ(Form->Timer1->Tag, 0);
}

TEST_F(MainWindowTest, AutomaticEndDeadlinesWithInjectedClockAndTicks) {
    Form = new TForm1;
    const QDate Day(2026, 3, 10);
    struct Case {
        int AutoEnd;
        QTime Start;
        int64_t ExpectedMs; // -1: no automatic end
    };
    // Values 2 to 25 end at hour AutoEnd minus 1, the next time that hour comes. Value 2 at 0:30
    // ends 30 minutes later, and at 1:00 exactly it ends 24 hours later. Values 26 to 225 end
    // AutoEnd minus 25 hours after the start, so 225 gives 200 hours. Values 0, 1, 226 and 255 set
    // no end.
    const Case Cases[] = {
        {2, QTime(0, 30), 30 * 60000LL},          {2, QTime(1, 0), 24 * 3600000LL},
        {2, QTime(1, 0, 1), 24 * 3600000LL - 1000}, {25, QTime(23, 59, 59), 1000},
        {25, QTime(0, 0), 24 * 3600000LL},        {13, QTime(11, 59, 59), 1000},
        {26, QTime(5, 0), 3600000LL},             {225, QTime(5, 0), 200 * 3600000LL},
        {0, QTime(5, 0), -1},                     {1, QTime(5, 0), -1},
        {226, QTime(5, 0), -1},                   {255, QTime(5, 0), -1},
    };
    // 0xFFFFF000 is 4096 ms before the 32-bit tick wraps, so most deadlines fall past the wrap.
    for (const uint32_t StartTick : {1000u, 0xFFFFF000u}) {
        for (const Case& C : Cases) {
            SCOPED_TRACE(std::to_string(C.AutoEnd) + " at " + C.Start.toString().toStdString());
            const QDateTime At(Day, C.Start);
            // A fixed wall clock. Only the start time of each case matters.
            TForm1::ClockSource = [At] { return At; };
            {
                std::lock_guard<std::mutex> L(TaskStateLock);
                MonitorParam.AutoEnd = static_cast<uint8_t>(C.AutoEnd);
            }
            Form->StartTick = StartTick;
            Form->NowTick = StartTick;
            Form->ComputeAutoEndDeadline();
            if (C.ExpectedMs < 0) {
                EXPECT_FALSE(Form->HasDeadline);
                // With no deadline, the remaining time reads ∞:∞:∞.
                EXPECT_EQ(Form->RunTimeText("[ 00:00:05 ]"), "[ 00:00:05 | ∞:∞:∞ ]");
                continue;
            }
            ASSERT_TRUE(Form->HasDeadline);
            // The unsigned difference gives the right milliseconds even when the deadline has
            // wrapped past zero.
            EXPECT_EQ(static_cast<uint32_t>(Form->DeadlineTick - StartTick), static_cast<uint32_t>(C.ExpectedMs));
        }
    }
    // The text of panel 4 counts down, and shows 0 once the deadline has passed.
    {
        // 26 ends one hour after the start.
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.AutoEnd = 26;
    }
    // 1024 ms before the wrap, so the deadline one hour later lies past zero.
    Form->StartTick = 0xFFFFFC00u; // wraps one second in
    Form->ComputeAutoEndDeadline();
    Form->NowTick = Form->StartTick + 1000;
    // 1 s into a one-hour run, 59:59 remain.
    EXPECT_EQ(Form->RunTimeText("[ 00:00:01 ]"), "[ 00:00:01 | 00:59:59 ]");
    Form->NowTick = Form->StartTick + 3600000u + 5000u;
    // 5 s past the deadline, the remaining time shows zero rather than going negative.
    EXPECT_EQ(Form->RunTimeText("[ 01:00:05 ]"), "[ 01:00:05 | 00:00:00 ]");
}

TEST_F(MainWindowTest, EndSessionByReasonAndFlagsWithAFakePowerOff) {
    struct Case {
        const char* Reason;
        int Flags;
        bool PowersOff;
    };
    // EndFlags works as bits: 1 lets a timeout end power off and 2 lets a remote end power off, so
    // 3 powers off for both.
    const Case Cases[] = {{"timeout", 1, true},  {"timeout", 2, false}, {"timeout", 0, false},
                          {"remote", 2, true},   {"remote", 1, false},  {"remote", 3, true}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Reason) + " " + std::to_string(C.Flags));
        const std::string Calls = FakePowerOff(0);
        fs::remove(Calls);
        // A case before may have left the program marked as ending, which would stop this end.
        ApplicationTerminated = false;
        SetApplicationTerminating(false);
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam = TMonitorParam{};
            MonitorParam.EndFlags = static_cast<uint8_t>(C.Flags);
            MonitorParam.Tasks = {MakeTask("A", "", Url("/p1"), true)};
        }
        // StoreLoaded is true and the store is removed, so a store found afterwards was written by
        // the end.
        StoreLoaded = true;
        fs::remove(Store());
        Form = new TForm1;
        Form->show();
        Form->EndSession(C.Reason);
        // The second call adds no second power-off: the file still holds one "called now" line.
        Form->EndSession(C.Reason); // latched: once per run
        if (C.PowersOff) {
            ASSERT_TRUE(PumpUntil([&] { return fs::exists(Calls); }, 5000));
            PumpFor(200);
            EXPECT_EQ(ReadFile(Calls), "called now\n");
            EXPECT_TRUE(fs::exists(Store())) << "saved before the power-off";
            // A power-off that succeeds leaves the window open; every other end closes it.
            EXPECT_FALSE(Form->Closing());
        } else {
            ASSERT_TRUE(PumpUntil([&] { return Form->Closing(); }, 3000));
            EXPECT_FALSE(fs::exists(Calls));
        }
        delete Form;
        Form = nullptr;
    }
}

TEST_F(MainWindowTest, RefusedPowerOffClosesTheWindow) {
    // The command exits with 1, a refused power-off.
    const std::string Calls = FakePowerOff(1);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.EndFlags = 3;
    }
    // Turned on so the failure reaches the log that the last check reads.
    DebugLogEnabled = true;
    IniLoaded = true;
    Form = new TForm1;
    Form->show();
    Form->EndSession("timeout");
    // A refused power-off falls back to closing the window, and the log records the failure.
    ASSERT_TRUE(PumpUntil([&] { return Form->Closing(); }, 5000));
    EXPECT_EQ(ReadFile(Calls), "called now\n");
    EXPECT_NE(ReadFile(Home + "/tuvrel.log").find("关机失败"), std::string::npos);
}

TEST_F(MainWindowTest, RunnerMessagesGoToTheStatusLineAndLogoutRepliesLogOut) {
    Form = new TForm1;
    Form->HandleRunnerMessage("[ 任务2 ] 数据验证通过");
    // Runner messages go to status panel 5 after " - ", and the panel text starts with two spaces.
    EXPECT_NE(Form->StatusBar1->PanelText(5).find(" - [ 任务2 ] 数据验证通过"), std::string::npos);
    EXPECT_EQ(Form->StatusBar1->PanelText(5).substr(0, 2), "  ");
    // Logged in, then a "loginerror" reply: the tab has cleared LoggedIn; about one interval
    // later caption and panel 0 show the logged-out state.
    Form->SetCaption("Quelvo  -  已登录");
    // Sets the logged-in face by hand, so the logout can be seen changing it.
    Form->StatusBar1->SetPanelText(0, "nick");
    Form->HandleRunnerMessage("[ loginerror ]");
    EXPECT_NE(Form->StatusBar1->PanelText(5).find("账户异地登录，退出登录！"), std::string::npos);
    // The caption does not change at once; the logout shows about one interval later.
    EXPECT_EQ(Form->Caption(), "Quelvo  -  已登录");
    ASSERT_TRUE(PumpUntil([&] { return Form->Caption() == "Quelvo  -  未登录"; }, 2000));
    EXPECT_EQ(Form->StatusBar1->PanelText(0), "未登录");
    // Timer3 is stopped once logged out.
    EXPECT_FALSE(Form->Timer3->isActive());
    // A nickname error logs out the same way, with its own status text.
    Form->HandleRunnerMessage("[ usernameerror ]");
    EXPECT_NE(Form->StatusBar1->PanelText(5).find("昵称错误，退出登录！"), std::string::npos);
}

TEST_F(MainWindowTest, WindowAsCreatedNotLoggedIn) {
    Form = new TForm1;
    EXPECT_EQ(Form->Caption(), "Quelvo  -  未登录");
    ASSERT_EQ(Form->StatusBar1->PanelCount(), 6);
    // Six panels: the login state, the task total, running, waiting, the run time with its
    // remaining part, and an empty message panel.
    const char* Texts[] = {"未登录", "任务总数： [ 0 ]", "运行中： [ 0 ]", "等待中： [ 0 ]",
                           "运行时间： [ 00:00:00 | ∞:∞:∞ ]", ""};
    // Only the first five panels have a width to check.
    const int Widths[] = {150, 100, 100, 100, 220};
    for (int I = 0; I < 6; ++I) EXPECT_EQ(Form->StatusBar1->PanelText(I), Texts[I]);
    for (int I = 0; I < 5; ++I) EXPECT_EQ(Form->StatusBar1->Panel(I)->width(), Widths[I]);
    // The status bar stays hidden until a run starts; the whole-run test finds it shown.
    EXPECT_TRUE(Form->StatusBar1->isHidden());
    for (const char* Name : {"StatusBar1", "Timer1", "Timer2", "Timer3"})
        EXPECT_NE(Form->findChild<QObject*>(Name), nullptr) << Name;
    EXPECT_FALSE(Form->Timer1->isActive());
    // Timer1 takes CommandIntervalMs, which SetUp set to 100.
    EXPECT_EQ(Form->Timer1->interval(), TForm1::CommandIntervalMs);
    // Markup in a nickname is shown as text.
    EXPECT_EQ(Form->StatusBar1->Panel(0)->textFormat(), Qt::PlainText);
}

TEST_F(MainWindowTest, NewVersionNoticeFromTheAutomaticLogin) {
    FakePushService Service;
    for (const int Version : {7, 6}) {
        SCOPED_TRACE(Version);
        StoreLoaded = true;
        IniLoaded = false;
        WriteIni("host=" + Service.Host() + "\n");
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam = TMonitorParam{};
            MonitorParam.Nickname = "nick";
            MonitorParam.PasswordDigest = std::string(40, 'b');
        }
        // Both replies refuse the login. The number at their end is compared with 6: error007
        // brings the new-version notice and error006 does not.
        Service.SetLoginReply("error00" + std::to_string(Version));
        LoadSettings(false);
        Form = new TForm1;
        // The notice is checked in the caption and in status panel 5.
        const bool Notice = Form->Caption().find("  -  新版本已发布请及时下载更新") != std::string::npos;
        EXPECT_EQ(Notice, Version > 6);
        EXPECT_EQ(Form->StatusBar1->PanelText(5).find(" - 新版本已发布请及时下载更新") != std::string::npos,
                  Version > 6);
        delete Form;
        Form = nullptr;
    }
}

TEST_F(MainWindowTest, FacesLoginPanelTaskListAndLoggedOutState) {
    FakePushService Service;
    Service.SetLoginReply(FakePushService::LoginAnswer(42, 6));
    WriteIni("host=" + Service.Host() + "\n");
    StoreLoaded = true;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.Tasks = {MakeTask("A", "", Url("/p1"), true)};
        // Markup in the nickname must come out as plain text in panel 0 and Label40.
        MonitorParam.Nickname = "nick<b>";
        MonitorParam.PasswordDigest = std::string(40, 'c');
    }
    // The automatic login with the fake answer happens here, before the window exists, so the
    // window opens logged in.
    LoadSettings(false);
    Form = new TForm1;
    Form->show();
    EXPECT_EQ(Form->Caption(), "Quelvo  -  已登录");
    EXPECT_EQ(Form->StatusBar1->PanelText(0), "nick<b>");
    ASSERT_TRUE(Form->TaskListFrame);
    ASSERT_TRUE(Form->LoginFrame);
    EXPECT_TRUE(Form->TaskListFrame->isVisible());
    EXPECT_FALSE(Form->LoginFrame->isVisible());
    EXPECT_EQ(Form->TaskListFrame->Label40->text().toStdString(), "v 1.9.1      nick<b>");
    // The window takes the size of whichever frame it shows: the list's here and the login panel's
    // below.
    EXPECT_EQ(Form->size(), QSize(TFrame2::FrameWidth, TFrame2::FrameHeight));
    // Logged in, ShowLoggedOut changes nothing.
    Form->ShowLoggedOut();
    // Logged in, ShowLoggedOut changes nothing.
    EXPECT_EQ(Form->Caption(), "Quelvo  -  已登录");
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.LoggedIn = 0;
    }
    // Called twice, with the same result both times.
    for (int Twice = 0; Twice < 2; ++Twice) {
        Form->ShowLoggedOut();
        EXPECT_EQ(Form->Caption(), "Quelvo  -  未登录");
        EXPECT_EQ(Form->StatusBar1->PanelText(0), "未登录");
        EXPECT_EQ(Form->TaskListFrame->Label40->text().toStdString(), "v 1.9.1");
    }
    // The list's "重新登录" brings the login panel back; going on shows the same list again.
    TFrame2* List = Form->TaskListFrame;
    // The list's "重新登录" shows the login panel in place of the list.
    ASSERT_TRUE(List->OnRelogin);
    List->OnRelogin(List);
    EXPECT_TRUE(Form->LoginFrame->isVisible());
    EXPECT_FALSE(List->isVisible());
    EXPECT_EQ(Form->size(), QSize(TFrame1::FrameWidth, TFrame1::FrameHeight));
    ASSERT_TRUE(Form->LoginFrame->OnDone);
    Form->LoginFrame->OnDone(Form->LoginFrame);
    // Going on from the panel shows the same list object again rather than a new one.
    EXPECT_EQ(Form->TaskListFrame, List);
    EXPECT_TRUE(List->isVisible());
    // "执行" with the ticked task: the running layout, once.
    ASSERT_TRUE(List->OnExecute);
    // One ticked task gives one runner tab, the list is hidden, and the window is maximized.
    List->OnExecute(List);
    EXPECT_TRUE(Form->RunningLayout);
    EXPECT_FALSE(List->isVisible());
    EXPECT_TRUE(Form->windowState() & Qt::WindowMaximized);
    ASSERT_EQ(Form->RunnerTabs().size(), 1u);
}

TEST_F(MainWindowTest, NotLoggedInTheLoginPanelShowsTheStoredNickname) {
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.Nickname = "stored";
    }
    StoreLoaded = true;
    Form = new TForm1;
    Form->show();
    ASSERT_TRUE(Form->LoginFrame);
    EXPECT_TRUE(Form->LoginFrame->isVisible());
    // Not logged in, the panel starts with the stored nickname already filled in.
    EXPECT_EQ(Form->LoginFrame->Edit1->Text().toStdString(), "stored");
    // No task list frame exists yet; it is created only when the panel is left.
    EXPECT_EQ(Form->TaskListFrame, nullptr);
    EXPECT_EQ(Form->size(), QSize(TFrame1::FrameWidth, TFrame1::FrameHeight));
}

TEST_F(MainWindowTest, StatusRefreshDrivesTheMemoryCleanerWithTheRunTicks) {
    // 65536 ms before the 32-bit tick wraps. The window takes StartTick from this source when it
    // is created.
    uint32_t FakeTick = 0xFFFF0000u;
    TForm1::TickSource = [&FakeTick] { return FakeTick; };
    DebugLogEnabled = true;
    IniLoaded = true;
    Form = new TForm1;
    ASSERT_TRUE(Form->MemManager);
    // The first refresh records the current tick as the cache check time. With the tick unchanged,
    // NowTick equals StartTick.
    Form->StatusRefresh();
    EXPECT_EQ(Form->MemManager->LastCacheCheck, 0xFFFF0000u);
    EXPECT_EQ(Form->NowTick, Form->StartTick);
    // 3600001 ms later, across the wrap, the cleaner runs and writes its line to panel 5.
    FakeTick += 3600001u; // past one hour, across the wrap
    Form->StatusRefresh();
    EXPECT_NE(Form->StatusBar1->PanelText(5).find(" - 获取最小内存:"), std::string::npos)
        << Form->StatusBar1->PanelText(5);
    // One hour and 1 ms shows as 01:00:00; with AutoEnd 0 the remaining part stays ∞.
    EXPECT_EQ(Form->StatusBar1->PanelText(4), "运行时间： [ 01:00:00 | ∞:∞:∞ ]");
    EXPECT_GT(Form->MemManager->Baseline, 0u);
}

TEST_F(MainWindowTest, ExitSignalsCloseTheWindowThroughTheEventLoop) {
    Form = new TForm1;
    Form->show();
    InstallExitSignals();
    ::raise(SIGINT); // as Ctrl+C; SIGTERM and SIGHUP take the same way
    // The handler does nothing visible at once; the close happens later, through the event loop.
    EXPECT_FALSE(Form->Closing()); // nothing happens inside the signal handler
    ASSERT_TRUE(PumpUntil([&] { return Form->Closing(); }, 3000));
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(ApplicationTerminated.load());
    EXPECT_TRUE(ApplicationTerminating());
    std::lock_guard<std::mutex> L(TaskStateLock);
    // Closing this way also sets StopAll, so CheckSentRecord then refuses every report.
    EXPECT_EQ(MonitorParam.StopAll, 1);
}

// ---- Whole runs ------------------------------------------------------------------------------

TEST_F(MainWindowTest, AutorunStartsTheTickedTasksFindsANewRecordAndSavesAtExit) {
    // debugging=1 turns on the log whose last lines the exit checks.
    WriteIni("debugging=1\n");
    // The third task is unticked and is never started. Its "&" also tests how names are saved.
    WriteStore({MakeTask("任务1", "", Url("/p1"), true), MakeTask("任务2", "", Url("/p2"), true),
                MakeTask("任务3 & co", "", Url("/p3"), false)});
    // Under autorun, creating the window goes straight to the running layout and starts the ticked
    // tasks.
    ProgramArguments = {"autorun"};
    LoadSettings(false);
    Form = new TForm1;
    EXPECT_TRUE(Form->RunningLayout);
    EXPECT_TRUE(Form->windowState() & Qt::WindowMaximized);
    Form->show();
    // Waits up to 20 s for both tabs, the second one running.
    ASSERT_TRUE(PumpUntil([&] { return Form->RunnerTabs().size() == 2 && Form->RunnerTabs()[1]->Running; }, 20000));
    ASSERT_TRUE(Form->RunnerPages);
    EXPECT_EQ(Form->RunnerPages->tabText(0).toStdString(), "任务1");
    EXPECT_EQ(Form->RunnerPages->tabText(1).toStdString(), "任务2");
    EXPECT_FALSE(Form->StatusBar1->isHidden());
    ASSERT_TRUE(Form->Banner);
    EXPECT_EQ(Form->Banner->height(), 60);
    // Task index 2, the unticked one, stays idle.
    EXPECT_EQ(RunState(2), RunStateIdle);
    ASSERT_TRUE(PumpUntil([&] { return Form->StatusBar1->PanelText(2) == "运行中： [ 2 ]"; }, 10000))
        << Form->StatusBar1->PanelText(2);
    EXPECT_EQ(Form->StatusBar1->PanelText(1), "任务总数： [ 2 ]");
    TFrame4* Tab2 = Form->RunnerTabs()[1];
    ASSERT_TRUE(PumpUntil([&] { return MemoHas(Tab2, "\titem=b2"); }, 15000));
    {
        std::lock_guard<std::mutex> L(PageLock);
        // A new item on page 2 makes a new record, reported in tab 2's log and then in panel 5.
        Pages[2].push_back("b3");
    }
    ASSERT_TRUE(PumpUntil([&] { return MemoHas(Tab2, "数据验证通过："); }, 20000));
    ASSERT_TRUE(PumpUntil(
        [&] { return Form->StatusBar1->PanelText(5).find("[ 任务2 ] 数据验证通过") != std::string::npos; }, 3000));
    // Page 1 did not change, so tab 1 reports nothing.
    EXPECT_FALSE(MemoHas(Form->RunnerTabs()[0], "数据验证通过："));
    // The run time moves.
    ASSERT_TRUE(PumpUntil(
        [&] { return Form->StatusBar1->PanelText(4).rfind("运行时间： [ 00:00:0", 0) == 0 &&
                     Form->StatusBar1->PanelText(4) != "运行时间： [ 00:00:00 | ∞:∞:∞ ]"; },
        5000))
        << Form->StatusBar1->PanelText(4);
    // AutoEnd 0, so the remaining time stays ∞.
    EXPECT_NE(Form->StatusBar1->PanelText(4).find("| ∞:∞:∞ ]"), std::string::npos);

    // The exit: the store holds the three tasks, the log ends with the exit entry and an empty line,
    // and every worker ends within the bound.
    CloseAndExit();
    // Every worker ends within 5 s of the exit.
    EXPECT_TRUE(WaitForWorkers(5000));
    TMonitorParam Saved;
    ASSERT_TRUE(LoadTaskStore(Store(), Saved));
    ASSERT_EQ(Saved.Tasks.size(), 3u);
    EXPECT_EQ(Saved.Tasks[0].Name, "任务1");
    EXPECT_EQ(Saved.Tasks[2].Checked, 0);
    const std::string Log = ReadFile(Home + "/tuvrel.log");
    // "程序结束" is 12 bytes in UTF-8, and the two CR LF pairs add 4, so the last 16 bytes are the
    // exit entry and the empty line.
    ASSERT_GE(Log.size(), 16u);
    EXPECT_EQ(Log.substr(Log.size() - 16), "程序结束\r\n\r\n");
    // No file in the folder keeps ".tmp" in its name after the exit.
    for (const auto& E : fs::directory_iterator(Home))
        EXPECT_EQ(E.path().filename().string().find(".tmp"), std::string::npos) << E.path();
}

TEST_F(MainWindowTest, ARefusedTaskLeavesTheRunAndAGuideTaskWaitsForStart) {
    // The first task has no URL at all; the second has a guide page but no page URL.
    WriteStore({MakeTask("NoUrl", "", "", true), MakeTask("Guide & Co", Url("/guide"), "", true)});
    ProgramArguments = {"autorun"};
    LoadSettings(false);
    Form = new TForm1;
    Form->show();
    // Waits for both tabs, an empty command slot, no command running, and the guide task created
    // and waiting.
    ASSERT_TRUE(PumpUntil([&] { return Form->RunnerTabs().size() == 2 && !Form->CommandRunning &&
                                       Form->Timer1->Tag == 0 && RunState(1) == RunStateCreated; },
                          20000));
    PumpFor(300);
    const std::vector<TFrame4*> Tabs = Form->RunnerTabs();
    // The refused task's tab is cut from the run: it has task index -1 and an error in its log,
    // and the task is left idle and waiting.
    EXPECT_EQ(Tabs[0]->TaskIndex, -1);
    EXPECT_TRUE(MemoHas(Tabs[0], "错误：Url未设置..."));
    EXPECT_EQ(RunState(0), RunStateIdle);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        EXPECT_EQ(MonitorParam.Tasks[0].Waiting, 1);
    }
    // The guide task's tab shows its start button and is not running.
    EXPECT_FALSE(Tabs[1]->Button1->isHidden());
    EXPECT_FALSE(Tabs[1]->Running);
    // "&" is no mnemonic in a caption.
    EXPECT_EQ(Form->RunnerPages->tabText(1).toStdString(), "Guide && Co");
    // The refusal is warned about in panel 5 under the task's name.
    EXPECT_NE(Form->StatusBar1->PanelText(5).find("[ NoUrl ] 警告"), std::string::npos);
    // Only the guide task counts, as waiting; the run clock keeps the counters going.
    ASSERT_TRUE(PumpUntil([&] { return Form->StatusBar1->PanelText(1) == "任务总数： [ 1 ]"; }, 3000));
    // The guide task counts once and as waiting; the refused one is not counted at all.
    EXPECT_EQ(Form->StatusBar1->PanelText(3), "等待中： [ 1 ]");
    EXPECT_TRUE(Form->StartTaken);
}

TEST_F(MainWindowTest, AutomaticEndWhileTheOnlyTaskWaitsForStartPowersOffOnce) {
    const std::string Calls = FakePowerOff(0);
    std::atomic<uint32_t> FakeTick{0xFFFFF000u};
    TForm1::TickSource = [&FakeTick] { return FakeTick.load(); };
    // AutoEnd 26 ends one hour after the start, and EndFlags 1 powers off on that timeout.
    WriteStore({MakeTask("Guide", Url("/guide"), "", true)}, 26, 1);
    ProgramArguments = {"autorun"};
    LoadSettings(false);
    Form = new TForm1;
    Form->show();
    ASSERT_TRUE(PumpUntil([&] { return Form->StartTaken; }, 20000));
    // One second in, the panel shows 59:59 remaining.
    FakeTick += 1000;
    ASSERT_TRUE(PumpUntil([&] { return Form->StatusBar1->PanelText(4).find("| 00:59:59 ]") != std::string::npos; },
                          3000))
        << Form->StatusBar1->PanelText(4);
    EXPECT_FALSE(Form->SessionEnded);
    // Adds 3599000 ms, landing exactly on the deadline and across the wrap.
    FakeTick += 3600000u - 1000u; // across the wrap, exactly the deadline
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(Calls); }, 5000));
    PumpFor(500);
    EXPECT_EQ(ReadFile(Calls), "called now\n");
    // Exactly one power-off call, and the store was saved for the single task.
    EXPECT_EQ(Form->PowerOffCount, 1);
    TMonitorParam Saved;
    ASSERT_TRUE(LoadTaskStore(Store(), Saved));
    EXPECT_EQ(Saved.Tasks.size(), 1u);
}

TEST_F(MainWindowTest, AnOClockEndInsideASlowStartEndsTheRunOnTime) {
    // 10:59:40 at the start, end at 11 o'clock; the second task's page does not answer and has no
    // time-out, so its first navigation waits for ever.
    std::atomic<uint32_t> FakeTick{5000};
    // The ticks drive the clock too, so both move only when the test adds to FakeTick.
    TForm1::TickSource = [&FakeTick] { return FakeTick.load(); };
    const QDateTime Start(QDate(2026, 3, 2), QTime(10, 59, 40));
    // The clock is the start time plus the ticks passed since 5000.
    TForm1::ClockSource = [&FakeTick, Start] { return Start.addMSecs(FakeTick.load() - 5000); };
    TTaskParam Slow = MakeTask("Slow", "", Url("/slow"), true);
    // Timeout 0 means no time-out, so the /slow navigation waits until released.
    Slow.Timeout = 0;
    // AutoEnd 12 ends at 11 o'clock, 20 s after the start; EndFlags 0 means no power-off, so the
    // end closes the window.
    WriteStore({MakeTask("A", "", Url("/p1"), true), Slow}, 12, 0);
    ProgramArguments = {"autorun"};
    LoadSettings(false);
    Form = new TForm1;
    // The start runs inside a wait of its own: the checks run from a timer, which fires there too.
    int Stage = 0;
    // Panel texts saved at stage 1, checked after the loop.
    std::string Panel4, Running, Waiting;
    bool EndedEarly = false, AnsweredBeforeTheEnd = true;
    QTimer Watch;
    // The stages run from a 20 ms timer because the start runs inside its own wait, where these
    // timer events still fire.
    QObject::connect(&Watch, &QTimer::timeout, [&] {
        // Stage 0: once the start command runs with both tabs, one second passes.
        if (Stage == 0 && Form->RunnerTabs().size() == 2 && Form->CommandRunning) {
            FakeTick += 1000;
            Stage = 1;
        } else if (Stage == 1 && Form->StatusBar1->PanelText(4).find("| 00:00:19 ]") != std::string::npos &&
                   Form->StatusBar1->PanelText(2) == "运行中： [ 1 ]") {
            // The counters and the run time go on meanwhile: task 1 runs, task 2 waits.
            Panel4 = Form->StatusBar1->PanelText(4);
            Running = Form->StatusBar1->PanelText(2);
            Waiting = Form->StatusBar1->PanelText(3);
            EndedEarly = Form->SessionEnded;
            // 11:00:00 with the slow page still out.
            FakeTick += 19000;
            Stage = 2;
        } else if (Stage == 2 && Form->Closing()) {
            {
                std::lock_guard<std::mutex> L(PageLock);
                AnsweredBeforeTheEnd = SlowReleased;
            }
            // Stage 2 ends when the window closes. AnsweredBeforeTheEnd records whether the slow
            // page had been released by then.
            Stage = 3;
        }
    });
    // Checked every 20 ms from the event loop, including inside the start's own wait.
    Watch.start(20);
    Form->show();
    // The run ends now, not at 11 o'clock tomorrow.
    EXPECT_TRUE(PumpUntil([&] { return Stage == 3; }, 30000)) << "stage " << Stage << ": "
                                                               << Form->StatusBar1->PanelText(4);
    // Stopped before the checks, so the watch no longer reads Form.
    Watch.stop();
    // One second in with 19 s left, and panel 2 shows task A running.
    EXPECT_EQ(Panel4, "运行时间： [ 00:00:01 | 00:00:19 ]");
    EXPECT_EQ(Running, "运行中： [ 1 ]");
    EXPECT_EQ(Waiting, "等待中： [ 1 ]");
    EXPECT_FALSE(EndedEarly);
    // The slow page was still out when the window closed, so the end did not wait for it.
    EXPECT_FALSE(AnsweredBeforeTheEnd);
    EXPECT_TRUE(Form->SessionEnded);
    ReleaseSlowPage();
}

TEST_F(MainWindowTest, ShutoffReplyClosesTheWindowWithoutTheRemoteFlag) {
    const std::string Calls = FakePowerOff(0);
    WriteStore({MakeTask("A", "", Url("/p1"), true)}, 0, 1);
    ProgramArguments = {"autorun"};
    LoadSettings(false);
    Form = new TForm1;
    Form->show();
    ASSERT_TRUE(PumpUntil([&] { return Form->RunnerTabs().size() == 1; }, 20000));
    // Not logged in, "[ shutoff ]" is only data and ends nothing.
    Form->RunnerTabs()[0]->ShowResult("[ shutoff ]"); // not logged in: shown as data
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.LoggedIn = 1;
    }
    // Logged in, the same reply closes the window even though EndFlags 1 has no remote bit, and no
    // power-off runs.
    Form->RunnerTabs()[0]->ShowResult("[ shutoff ]");
    ASSERT_TRUE(PumpUntil([&] { return Form->Closing(); }, 3000));
    EXPECT_FALSE(fs::exists(Calls));
}

TEST_F(MainWindowTest, TheStartPauseSleepsWhileMessagesStillComeThrough) {
    // 150 ticks of 10 ms after the first navigation; the UI thread's processor time over the
    // pause shows whether it sleeps or spins.
    TForm1::StaggerIntervalMs = 10;
    // 150 ticks of 10 ms make a pause of about 1.5 s after the first navigation.
    TForm1::StaggerCount = 150;
    WriteStore({MakeTask("A", "", Url("/p1"), true)});
    ProgramArguments = {"autorun"};
    LoadSettings(false);
    Form = new TForm1;
    // Processor time of the calling thread, user plus system, in milliseconds. RUSAGE_THREAD is
    // Linux-only.
    auto CpuMs = [] {
        rusage U{};
        getrusage(RUSAGE_THREAD, &U);
        return (U.ru_utime.tv_sec + U.ru_stime.tv_sec) * 1000.0 + (U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1000.0;
    };
    double CpuAtStart = -1, CpuAtEnd = -1;
    QElapsedTimer Wall;
    qint64 WallMs = 0;
    int Pumped = 0;
    QTimer Watch;
    QObject::connect(&Watch, &QTimer::timeout, [&] {
        const std::vector<TFrame4*> Tabs = Form->RunnerTabs();
        if (Tabs.size() != 1) return;
        // In the pause, the tab's panel 1 starts with "■" and the tab is not yet running.
        const bool InPause = Tabs[0]->StatusBar1->PanelText(1).rfind("■", 0) == 0 && !Tabs[0]->Running;
        // Measuring starts at the first watch tick inside the pause and ends when the tab runs.
        // Pumped counts the ticks in between.
        if (CpuAtStart < 0 && InPause) {
            CpuAtStart = CpuMs();
            Wall.start();
        } else if (CpuAtStart >= 0 && CpuAtEnd < 0) {
            ++Pumped;
            if (Tabs[0]->Running) {
                CpuAtEnd = CpuMs();
                WallMs = Wall.elapsed();
            }
        }
    });
    // The 50 ms watch is also the probe for whether messages come through during the pause.
    Watch.start(50);
    Form->show();
    ASSERT_TRUE(PumpUntil([&] { return CpuAtEnd >= 0; }, 20000));
    Watch.stop();
    // The measured span must cover at least 1 s of the 1.5 s pause.
    EXPECT_GE(WallMs, 1000);
    // Messages came through during the pause (the watch timer itself ran).
    EXPECT_GE(Pumped, static_cast<int>(WallMs / 50) / 2);
    // A spinning wait uses the processor the whole time (still near half of it on a busy
    // machine); a sleeping one a few hundredths.
    EXPECT_LT(CpuAtEnd - CpuAtStart, 0.25 * static_cast<double>(WallMs))
        << CpuAtEnd - CpuAtStart << " ms of processor time in " << WallMs << " ms";
}

TEST_F(MainWindowTest, ShowingATabScrollsItsLogToTheStartOfTheLastLine) {
    WriteStore({MakeTask("A", "", Url("/p1"), true), MakeTask("B", "", Url("/p2"), true)});
    ProgramArguments = {"autorun"};
    LoadSettings(false);
    Form = new TForm1;
    Form->show();
    ASSERT_TRUE(PumpUntil([&] { return Form->RunnerTabs().size() == 2 && !Form->CommandRunning; }, 20000));
    TFrame4* First = Form->RunnerTabs()[0];
    // A long unwrapped line last: its time stamp must stay in view.
    First->AddLogLine("12:00:00\t" + std::string(2000, 'x'));
    // Lets the long line be laid out before the tab switch.
    PumpFor(50);
    // Switching to another tab and back shows tab 0 again, which is when its log is scrolled.
    Form->RunnerPages->setCurrentIndex(1);
    Form->RunnerPages->setCurrentIndex(0);
    PumpFor(50);
    // The 2000-character line needs a horizontal range. The scroll must still sit at the left,
    // where the time stamp is.
    QScrollBar* Across = First->Memo1->horizontalScrollBar();
    ASSERT_GT(Across->maximum(), 0);
    EXPECT_EQ(Across->value(), Across->minimum());
    QScrollBar* Down = First->Memo1->verticalScrollBar();
    // Vertically the log is scrolled to its end.
    EXPECT_EQ(Down->value(), Down->maximum());
}

TEST_F(MainWindowTest, MessageBoxesCloseWithinASecondWhileTasksRun) {
    WriteStore({MakeTask("A", "", Url("/p1"), true)});
    ProgramArguments = {"autorun"};
    LoadSettings(false);
    Form = new TForm1;
    Form->show();
    // Timer2 runs during a run, at the command interval.
    ASSERT_TRUE(PumpUntil([&] { return Form->Timer2->isActive(); }, 20000));
    EXPECT_EQ(Form->Timer2->interval(), TForm1::CommandIntervalMs);
    // QPointer turns null once WA_DeleteOnClose deletes the box, so the wait ends whether the box
    // was hidden or deleted.
    QPointer<QMessageBox> Box = new QMessageBox(QMessageBox::Information, "Quelvo", "box");
    Box->setAttribute(Qt::WA_DeleteOnClose);
    Box->show();
    ASSERT_TRUE(PumpUntil([&] { return !Box || !Box->isVisible(); }, 2000));
    EXPECT_TRUE(Form->isVisible());
}

TEST_F(MainWindowTest, NoTickedTaskKeepsTheListAndSaysSo) {
    WriteStore({MakeTask("A", "", Url("/p1"), false)});
    LoadSettings(false);
    Form = new TForm1;
    const QSize Before = Form->size();
    // Nothing is ticked, so the list stays as it is: no running layout, no size change, no runner
    // pages, and one box.
    Form->ExecuteTasks();
    EXPECT_FALSE(Form->RunningLayout);
    EXPECT_EQ(Form->size(), Before);
    EXPECT_EQ(Boxes->Texts, std::vector<std::string>{"没有选中的任务！"});
    EXPECT_EQ(Form->RunnerPages, nullptr);
    EXPECT_FALSE(Form->CommandRunning);
    delete Form;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.Tasks.clear();
    }
    Boxes->Texts.clear();
    Form = new TForm1;
    // With no tasks at all, the box says so instead.
    Form->ExecuteTasks();
    EXPECT_EQ(Boxes->Texts, std::vector<std::string>{"没有创建任务！"});
}

TEST_F(MainWindowTest, FailedSaveAtTheStartWarnsOnceAndRunsAnyway) {
    // The store's path is a folder: the save cannot replace it.
    fs::create_directories(Store());
    // Tasks are set straight in memory, so only the save at the start of the run meets the folder
    // in the store's place.
    StoreLoaded = true;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.Tasks = {MakeTask("A", "", Url("/p1"), true)};
    }
    Form = new TForm1;
    Form->ExecuteTasks();
    // One box for the failed save, and the tasks still start.
    EXPECT_EQ(Boxes->Texts.size(), 1u);
    // In Chinese, with the file and the system's reason.
    EXPECT_EQ(Boxes->Texts[0], "无法保存任务文件 " + Store() + "：" + std::strerror(EISDIR));
    ASSERT_EQ(Form->RunnerTabs().size(), 1u);
    EXPECT_TRUE(Form->RunnerTabs()[0]->Running);
}

TEST_F(MainWindowTest, LinkedTargetWithoutAWorkerHandsBackEmptyAtOnce) {
    WriteStore({MakeTask("Guide", Url("/guide"), "", true)});
    ProgramArguments = {"autorun"};
    LoadSettings(false);
    Form = new TForm1;
    Form->show();
    // Waits until the guide task is created and waiting for "开始" and no command runs.
    ASSERT_TRUE(PumpUntil([&] { return RunState(0) == RunStateCreated && !Form->CommandRunning; }, 20000));
    // A requester asked for the task while its tab waits for "开始".
    {
        // Forces the state a requester would leave, with stale data handed over.
        std::lock_guard<std::mutex> L(TaskStateLock);
        TTaskParam& T = MonitorParam.Tasks[0];
        T.RunState = RunStateRequeued;
        T.Waiting = 0;
        T.PendingData = "stale";
    }
    // No worker runs for the task, so the request is handed back at once: the task waits again,
    // its data is emptied, and it goes back to created with a warning in panel 5.
    Form->StartQueuedTasks();
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        const TTaskParam& T = MonitorParam.Tasks[0];
        EXPECT_EQ(T.Waiting, 1);
        EXPECT_EQ(T.PendingData, "");
        EXPECT_EQ(T.RunState, RunStateCreated);
    }
    EXPECT_NE(Form->StatusBar1->PanelText(5).find("[ Guide ] 警告"), std::string::npos);
}

TEST_F(MainWindowTest, ARequeuedTargetInASteadyStepLoadsTheHandedUrl) {
    WriteStore({MakeTask("Target", "", Url("/p3"), true)});
    ProgramArguments = {"autorun"};
    LoadSettings(false);
    Form = new TForm1;
    Form->show();
    ASSERT_TRUE(PumpUntil([&] { return Form->RunnerTabs().size() == 1 && Form->RunnerTabs()[0]->Running &&
                                       !Form->CommandRunning; },
                          20000));
    TFrame4* Tab = Form->RunnerTabs()[0];
    // Tag 2 with the tab's timer stopped is the steady step in which a requeue is taken.
    ASSERT_TRUE(PumpUntil([&] { return Tab->Timer1->Tag == 2 && !Tab->Timer1->isActive(); }, 10000));
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        TTaskParam& T = MonitorParam.Tasks[0];
        T.PageUrl = Url("/p2");
        T.RunState = RunStateRequeued;
        T.Waiting = 1;
    }
    // The running tab loads the handed URL itself; no second tab opens and the task stops waiting.
    Form->StartQueuedTasks();
    EXPECT_EQ(Tab->CurrentUrl, Url("/p2"));
    EXPECT_EQ(Form->RunnerTabs().size(), 1u);
    std::lock_guard<std::mutex> L(TaskStateLock);
    EXPECT_EQ(MonitorParam.Tasks[0].Waiting, 0);
}

TEST_F(MainWindowTest, HandedUrlIsNotSavedAsTheTargetsOwnUrl) {
    WriteStore({MakeTask("A", "", Url("/p1"), true), MakeTask("Target", "", Url("/p3"), false)});
    ProgramArguments = {"autorun"};
    LoadSettings(false);
    Form = new TForm1;
    Form->show();
    ASSERT_TRUE(PumpUntil([&] { return Form->RunnerTabs().size() == 1 && !Form->CommandRunning; }, 20000));
    // A linking worker hands a value to the target (as RequestLinked does) and asks for its start.
    {
        // Target is unticked, so only task A started. The test hands it a URL from task 0 and
        // queues it.
        std::lock_guard<std::mutex> L(TaskStateLock);
        TTaskParam& T = MonitorParam.Tasks[1];
        T.PageUrl = Url("/p2");
        T.SourceTask = 0;
        T.RunState = RunStateQueued;
    }
    // Command 2 starts the queued task in a new tab that loads the handed URL.
    Form->PostCommand(2);
    ASSERT_TRUE(PumpUntil([&] { return Form->RunnerTabs().size() == 2 && !Form->CommandRunning; }, 20000));
    EXPECT_EQ(Form->RunnerTabs()[1]->CurrentUrl, Url("/p2"));
    CloseAndExit();
    TMonitorParam Saved;
    ASSERT_TRUE(LoadTaskStore(Store(), Saved));
    ASSERT_EQ(Saved.Tasks.size(), 2u);
    // The exit saves Target's own /p3, not the handed /p2.
    EXPECT_EQ(Saved.Tasks[1].PageUrl, Url("/p3"));
}

} // namespace
