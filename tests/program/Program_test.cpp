// The real tuvrel executable, started as a user (or a session, or a crash) would meet it: a data
// folder of its own under the test folder ($TUVREL_HOME), signals sent to the process, a data
// folder it may not write, a kill -9 after a save, an o'clock end during a slow start (the clock
// set through $TUVREL_CLOCK), and the editor driven with the mouse under openbox on Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Unit1.h"
#include "app/myFrame1.h"
#include "app/myFrame2.h"
#include "core/TaskStore.h"
#include "editor/Unit2.h"
#include "editor/myFrame5.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/Process.h"
#include "tests/support/WindowManager.h"

namespace fs = std::filesystem;
using test_support::CommandOutput;

namespace {

using test_support::ReadFile;
using test_support::WriteFile;

int Count(const std::string& Text, const std::string& Part) {
    int N = 0;
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size())) ++N;
    return N;
}

bool WaitFor(const std::function<bool()>& Done, int Ms) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > End) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// One run of the program: its stderr goes to a file; a run still going at the end is killed.
class TRun {
  public:
    TRun(const std::vector<std::string>& Prefix, const std::vector<std::string>& Args,
         const std::vector<std::string>& Env, const std::string& Stderr)
        : Stderr_(Stderr) {
        std::vector<std::string> Argv = Prefix;
        Argv.push_back(TUVREL_EXE);
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        const int Fd = ::open(Stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        Pid_ = test_support::Spawn(Argv, Env, Fd, 2);
        ::close(Fd);
    }
    ~TRun() {
        if (Running()) {
            ::kill(Pid_, SIGKILL);
            int S = 0;
            ::waitpid(Pid_, &S, 0);
        }
    }
    pid_t Pid() const { return Pid_; }
    bool Running() {
        if (Pid_ <= 0 || Ended_) return false;
        int S = 0;
        if (::waitpid(Pid_, &S, WNOHANG) == Pid_) {
            Ended_ = true;
            Status_ = S;
            return false;
        }
        return true;
    }
    // Waits up to Ms for the end; true when it ended.
    bool WaitEnd(int Ms) {
        return WaitFor([this] { return !Running(); }, Ms);
    }
    void Signal(int Sig) const { ::kill(Pid_, Sig); }
    bool ExitedWith(int Code) const { return Ended_ && WIFEXITED(Status_) && WEXITSTATUS(Status_) == Code; }
    int ExitCode() const { return Ended_ && WIFEXITED(Status_) ? WEXITSTATUS(Status_) : -1; }
    std::string Stderr() const { return ReadFile(Stderr_); }

  private:
    pid_t Pid_ = -1;
    bool Ended_ = false;
    int Status_ = 0;
    std::string Stderr_;
};

// The X server and window manager the program's windows go to; this test program itself stays
// off the display.
test_support::TWindowManagerDisplay* Session() {
    static test_support::TWindowManagerDisplay* S = [] {
        auto* X = new test_support::TWindowManagerDisplay;
        X->Start(false);
        std::atexit([] { delete Session(); });
        return X;
    }();
    return S;
}

std::string X(const std::string& Command) {
    return CommandOutput("DISPLAY=" + Session()->Display() + " " + Command + " 2>/dev/null");
}

// The visible windows whose title matches Pattern (a regular expression), as X window ids.
std::vector<std::string> Windows(const std::string& Pattern) {
    std::istringstream In(X("xdotool search --onlyvisible --name '" + Pattern + "'"));
    std::vector<std::string> Ids;
    for (std::string Id; In >> Id;) Ids.push_back(Id);
    return Ids;
}

// Where the client area of window Id begins on the screen.
QPoint ClientOrigin(const std::string& Id) {
    const std::string Info = X("xwininfo -id " + Id);
    auto Value = [&](const std::string& Key) {
        const size_t At = Info.find(Key);
        return At == std::string::npos ? -1 : std::atoi(Info.c_str() + At + Key.size());
    };
    return {Value("Absolute upper-left X:"), Value("Absolute upper-left Y:")};
}

void ClickAt(QPoint P) {
    X("xdotool mousemove --sync " + std::to_string(P.x()) + " " + std::to_string(P.y()) + " click 1");
}

// The centre of W within its top-level window, as the program lays it out (the same layouts and
// fonts, built here offscreen).
QPoint CentreIn(QWidget* W) {
    return W->mapTo(W->window(), W->rect().center());
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Home = MakeTestTempDir("program-");
        ::chmod(Home.c_str(), 0755);
        Data = Home + "/data";
        fs::create_directories(Data);
        WriteIni("autologin=0\ndebugging=1\n");
    }
    void TearDown() override {
        ::chmod(Data.c_str(), 0755);
    }
    void WriteIni(const std::string& Body) const { WriteFile(Data + "/tuvrel.ini", "[options]\n" + Body); }
    void WriteStore(const std::vector<TTaskParam>& Tasks, uint8_t AutoEnd = 0) const {
        TMonitorParam P;
        P.Tasks = Tasks;
        P.AutoEnd = AutoEnd;
        SaveTaskStore(P, Data + "/tuvrel.net", false);
    }
    std::string Log() const { return ReadFile(Data + "/tuvrel.log"); }
    std::vector<std::string> Env(bool OnX) const {
        std::vector<std::string> E = {"TUVREL_HOME=" + Data, "TUVREL_SHUTDOWN_COMMAND=/bin/true", "LANG=C.UTF-8",
                                      // The web engine as in every browser test (also as root).
                                      "QTWEBENGINE_DISABLE_SANDBOX=1",
                                      "QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox --disable-gpu "
                                      "--disable-background-networking --disable-component-update "
                                      "--disable-sync --no-first-run --disable-quic"};
        if (OnX) {
            E.push_back("QT_QPA_PLATFORM=xcb");
            E.push_back("DISPLAY=" + Session()->Display());
        } else {
            E.push_back("QT_QPA_PLATFORM=offscreen");
        }
        return E;
    }
    std::unique_ptr<TRun> Start(const std::vector<std::string>& Args, bool OnX,
                                std::vector<std::string> Extra = {}, std::vector<std::string> Prefix = {}) {
        std::vector<std::string> E = Env(OnX);
        E.insert(E.end(), Extra.begin(), Extra.end());
        return std::make_unique<TRun>(Prefix, Args, E, Home + "/stderr-" + std::to_string(++Runs) + ".txt");
    }
    void NeedX() {
        if (!Session()->Ok()) GTEST_SKIP() << Session()->Error();
        if (!test_support::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    }
    // Waits up to 15 s for the run's end; MainShown tells whether the main window showed meanwhile.
    static bool EndsWatchingForTheMainWindow(TRun& Run, bool& MainShown) {
        return WaitFor(
            [&] {
                MainShown = MainShown || !Windows("^Quelvo  -  ").empty();
                return !Run.Running();
            },
            15000);
    }
    static TTaskParam Task(const std::string& Name, const std::string& Url, uint32_t Timeout = 10000) {
        TTaskParam T;
        T.Name = Name;
        T.PageUrl = Url;
        T.GrabFormula = "<li>{>item<}</li>";
        T.Timeout = Timeout;
        T.RefreshInterval = 60000;
        T.Checked = 1;
        return T;
    }

    std::string Home, Data;
    int Runs = 0;
};

// A site for the runs: a list page, and a page that answers only when the test lets it.
struct TSite {
    FixtureServer Server;
    std::mutex Lock;
    std::condition_variable Released;
    bool Release = false;
    int Hits = 0;
    int SlowOut = 0;
    TSite() {
        Server.Http.Get("/list", [this](const httplib::Request&, httplib::Response& Res) {
            {
                std::lock_guard<std::mutex> L(Lock);
                ++Hits;
            }
            Res.set_content("<html><body><ul><li>a1</li><li>a2</li></ul></body></html>", "text/html");
        });
        Server.Http.Get("/slow", [this](const httplib::Request&, httplib::Response& Res) {
            std::unique_lock<std::mutex> L(Lock);
            ++Hits;
            ++SlowOut;
            Released.wait_for(L, std::chrono::seconds(120), [this] { return Release; });
            --SlowOut;
            Res.set_content("<html><body><ul><li>s1</li></ul></body></html>", "text/html");
        });
        Server.Start();
    }
    ~TSite() {
        {
            std::lock_guard<std::mutex> L(Lock);
            Release = true;
        }
        Released.notify_all();
    }
    int HitCount() {
        std::lock_guard<std::mutex> L(Lock);
        return Hits;
    }
    int Waiting() {
        std::lock_guard<std::mutex> L(Lock);
        return SlowOut;
    }
};

} // namespace

// ---- Start-up ----------------------------------------------------------------------------------

TEST_F(ProgramTest, AFolderThatCannotBeWrittenIsNamedWithTheReasonAndTheExitFails) {
    // Root writes anywhere: the program then runs as another user, who may not write here.
    // The folder is the user's own (another user's folder is passed over for the per-user one),
    // but read-only.
    std::vector<std::string> AsOther;
    if (::geteuid() == 0) {
        AsOther = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        ASSERT_EQ(::chown(Data.c_str(), 65534, 65534), 0);
        for (const auto& E : fs::directory_iterator(Data)) ASSERT_EQ(::lchown(E.path().c_str(), 65534, 65534), 0);
    }
    ::chmod(Data.c_str(), 0555);
    const std::string Want = "数据文件夹 " + Data + " 无法使用：" + std::strerror(EACCES);
    for (const bool AutoRun : {false, true}) {
        SCOPED_TRACE(AutoRun ? "autorun" : "plain");
        auto Run = Start(AutoRun ? std::vector<std::string>{"autorun"} : std::vector<std::string>{}, false,
                         {"HOME=" + Home}, AsOther);
        // The message is on stderr at once; without autorun a box shows it too, which stays until
        // it is answered (here: the program is told to end).
        ASSERT_TRUE(WaitFor([&] { return Run->Stderr().find(Want) != std::string::npos || !Run->Running(); }, 20000))
            << Run->Stderr();
        EXPECT_NE(Run->Stderr().find(Want), std::string::npos) << Run->Stderr();
        if (!AutoRun) {
            EXPECT_TRUE(Run->Running()) << "no box";
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Run->Signal(SIGTERM);
        }
        ASSERT_TRUE(Run->WaitEnd(10000));
        EXPECT_TRUE(Run->ExitedWith(1)) << Run->ExitCode();
        EXPECT_EQ(Run->Stderr().find("程序已在运行中"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(Data + "/tuvrel.lock"));
}

TEST_F(ProgramTest, ASecondProgramOnTheSameFolderEndsAtOnceUnderAutorun) {
    auto First = Start({}, false);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Data + "/tuvrel.lock"); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto Second = Start({"autorun"}, false);
    ASSERT_TRUE(Second->WaitEnd(20000));
    EXPECT_TRUE(Second->ExitedWith(0)) << Second->ExitCode();
    EXPECT_NE(Second->Stderr().find("程序已在运行中！"), std::string::npos) << Second->Stderr();
    First->Signal(SIGTERM);
    ASSERT_TRUE(First->WaitEnd(20000));
    EXPECT_TRUE(First->ExitedWith(0));
}

TEST_F(ProgramTest, SigtermDuringTheStartUpPictureEndsWithoutShowingAnything) {
    NeedX();
    TSite Site;
    WriteStore({Task("A", Site.Server.Url("/list"))});
    auto Run = Start({"autorun"}, true);
    const std::string Pid = std::to_string(Run->Pid());
    // The start-up picture is up.
    ASSERT_TRUE(WaitFor([&] { return !X("xdotool search --onlyvisible --pid " + Pid).empty() || !Run->Running(); },
                        20000));
    ASSERT_TRUE(Run->Running());
    Run->Signal(SIGTERM);
    bool MainShown = false;
    ASSERT_TRUE(EndsWatchingForTheMainWindow(*Run, MainShown));
    EXPECT_TRUE(Run->ExitedWith(0)) << Run->ExitCode();
    EXPECT_FALSE(MainShown);
    // The run never started: no page was asked for.
    EXPECT_EQ(Site.HitCount(), 0);
    EXPECT_EQ(Count(Log(), "程序结束\r\n"), 1) << Log();
}

TEST_F(ProgramTest, SigtermWhileTheUnreadableStoreIsReportedEndsWithoutTheWindow) {
    NeedX();
    WriteFile(Data + "/tuvrel.net", "no task store at all");
    auto Run = Start({}, true);
    // The box "错误:文件内部错误，无法读取...": its title is the program's name alone and, unlike
    // the start-up picture, it has a border.
    auto BoxUp = [&] {
        for (const std::string& Id : Windows("^Quelvo$"))
            if (X("xprop -id " + Id + " _NET_FRAME_EXTENTS").find("= 0, 0, 0, 0") == std::string::npos &&
                X("xprop -id " + Id + " _NET_FRAME_EXTENTS").find("=") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor([&] { return BoxUp() || !Run->Running(); }, 30000)) << Run->Stderr();
    ASSERT_TRUE(Run->Running()) << Run->ExitCode() << Log() << Run->Stderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Run->Signal(SIGTERM);
    bool MainShown = false;
    ASSERT_TRUE(EndsWatchingForTheMainWindow(*Run, MainShown))
        << "the box stays";
    EXPECT_TRUE(Run->ExitedWith(0)) << Run->ExitCode();
    EXPECT_FALSE(MainShown);
    EXPECT_EQ(Count(Log(), "程序结束\r\n"), 1) << Log();
    // The unreadable store is kept aside and not replaced by an empty one.
    int Kept = 0;
    for (const auto& E : fs::directory_iterator(Data))
        if (E.path().filename().string().rfind("tuvrel.net.bad-", 0) == 0) {
            ++Kept;
            EXPECT_EQ(ReadFile(E.path().string()), "no task store at all");
        }
    EXPECT_EQ(Kept, 1);
    EXPECT_FALSE(fs::exists(Data + "/tuvrel.net"));
}

// ---- The run -------------------------------------------------------------------------------------

TEST_F(ProgramTest, AnOClockEndDuringASlowStartEndsTheRunOnTime) {
    TSite Site;
    // The clock shows 10:59:20 at the start (time enough for both tabs to be created on a busy
    // machine); the end is at 11 o'clock; the second task's page does not answer (and has no
    // time-out), so its tab's first navigation waits on.
    WriteStore({Task("A", Site.Server.Url("/list")), Task("Slow", Site.Server.Url("/slow"), 0)}, 12);
    const auto Begin = std::chrono::steady_clock::now();
    auto Run = Start({"autorun"}, false, {"TUVREL_CLOCK=2026-03-02T10:59:20"});
    ASSERT_TRUE(WaitFor([&] { return Site.Waiting() == 1 || !Run->Running(); }, 40000)) << Run->Stderr();
    ASSERT_TRUE(Run->WaitEnd(60000)) << "still running at 11 o'clock";
    const auto Took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - Begin);
    EXPECT_TRUE(Run->ExitedWith(0)) << Run->ExitCode();
    EXPECT_EQ(Site.Waiting(), 1) << "the slow page answered before the end";
    EXPECT_LE(Took.count(), 50);
    EXPECT_EQ(Count(Log(), "运行结束（timeout）"), 1) << Log();
}

// ---- The task list and the editor, with the mouse ----------------------------------------------

namespace {

// Where the program's buttons and boxes sit within their windows.
struct TLayout {
    QPoint Trial, New, Submit, GuideUrl;
};

TLayout Layout() {
    static const TLayout Once = [] {
        browser_test::App();
        TLayout L;
        // The main window as the program makes it (its font, its faces), on a data folder of its
        // own and without a login.
        const std::string Folder = MakeTestTempDir("layout-");
        setenv("TUVREL_HOME", Folder.c_str(), 1);
        StoreLoaded = IniLoaded = true;
        AutoLoginEnabled = false;
        {
            TForm1 Main;
            Main.show();
            QApplication::processEvents();
            L.Trial = CentreIn(Main.LoginFrame->Button3);
            Main.ShowTaskList();
            QApplication::processEvents();
            L.New = CentreIn(Main.TaskListFrame->Button1);
            Main.close();
            Main.FormDestroy();
        }
        TForm2 Editor;
        Editor.resize(1170, 740);
        Editor.show();
        QApplication::processEvents();
        L.Submit = CentreIn(Editor.Editor->submit);
        L.GuideUrl = CentreIn(Editor.Editor->Edit2);
        Editor.hide();
        unsetenv("TUVREL_HOME");
        return L;
    }();
    return Once;
}

} // namespace

class EditorProgramTest : public ProgramTest {
  protected:
    // Starts the program, continues without logging in ("试用") and opens the editor ("新建").
    std::unique_ptr<TRun> OpenEditor() {
        const TLayout L = Layout();
        auto Run = Start({}, true);
        std::vector<std::string> Main;
        EXPECT_TRUE(WaitFor([&] { return !(Main = Windows("^Quelvo  -  未登录")).empty() || !Run->Running(); }, 30000));
        if (Main.empty()) return Run;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ClickAt(ClientOrigin(Main[0]) + L.Trial);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ClickAt(ClientOrigin(Main[0]) + L.New);
        EXPECT_TRUE(WaitFor([&] { return !(EditorWindow = Windows("任务编辑器")).empty(); }, 20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return Run;
    }
    std::vector<std::string> EditorWindow;
};

TEST_F(EditorProgramTest, ATaskSavedFromTheEditorSurvivesAKill) {
    NeedX();
    auto Run = OpenEditor();
    ASSERT_FALSE(EditorWindow.empty());
    ClickAt(ClientOrigin(EditorWindow[0]) + Layout().Submit); // "保存并关闭"
    const std::string Store = Data + "/tuvrel.net";
    WaitFor([&] { return fs::exists(Store); }, 10000);
    Run->Signal(SIGKILL);
    ASSERT_TRUE(Run->WaitEnd(5000));
    // The next start reads it (and its orderly end writes it back).
    TMonitorParam Saved;
    ASSERT_TRUE(LoadTaskStore(Store, Saved)) << "no store after the save";
    ASSERT_EQ(Saved.Tasks.size(), 1u);
    EXPECT_EQ(Saved.Tasks[0].Name.rfind("监控任务-", 0), 0u) << Saved.Tasks[0].Name;
    auto Next = Start({}, true);
    ASSERT_TRUE(WaitFor([&] { return !Windows("^Quelvo  -  未登录").empty() || !Next->Running(); }, 30000));
    Next->Signal(SIGTERM);
    ASSERT_TRUE(Next->WaitEnd(15000));
    TMonitorParam Again;
    ASSERT_TRUE(LoadTaskStore(Store, Again));
    ASSERT_EQ(Again.Tasks.size(), 1u);
    EXPECT_EQ(Again.Tasks[0].Name, Saved.Tasks[0].Name);
}

TEST_F(EditorProgramTest, SigtermWithUnsavedEditsInTheEditorEndsTheProgram) {
    NeedX();
    WriteStore({Task("Kept", "http://127.0.0.1:9/none", 10000)});
    auto Run = OpenEditor();
    ASSERT_FALSE(EditorWindow.empty());
    // An unsaved change: text typed into the guide URL box.
    ClickAt(ClientOrigin(EditorWindow[0]) + Layout().GuideUrl);
    X("xdotool type --delay 20 http://example.invalid/");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Run->Signal(SIGTERM);
    ASSERT_TRUE(Run->WaitEnd(15000)) << "still asking about the unsaved edits";
    EXPECT_TRUE(Run->ExitedWith(0)) << Run->ExitCode();
    EXPECT_EQ(Count(Log(), "任务编辑器中未保存的修改已放弃"), 1) << Log();
    EXPECT_EQ(Count(Log(), "程序结束\r\n"), 1) << Log();
    // The store was saved at the exit: the task that was there, nothing of the dropped edits.
    TMonitorParam Saved;
    ASSERT_TRUE(LoadTaskStore(Data + "/tuvrel.net", Saved));
    ASSERT_EQ(Saved.Tasks.size(), 1u);
    EXPECT_EQ(Saved.Tasks[0].Name, "Kept");
}
