// The real tuvrel under openbox on Xvfb, driven with the mouse and the keyboard: what the options
// window's "确定" and a login from the login panel set is on disk at once, so a kill -9 right after
// loses none of it and the next start keeps to it (also when 确定 fails on the auto-start entry and
// the window stays open); and the auto-start entry written with
// TUVREL_HOME set starts the program on that data folder when a desktop launches it (gio, by the
// Desktop Entry rules).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <dirent.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/MainLink.h"
#include "app/Unit1.h"
#include "app/myFrame1.h"
#include "app/myFrame2.h"
#include "app/myFrame8.h"
#include "core/TaskStore.h"
#include "core/Transport.h"
#include "editor/Unit3.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FakePushService.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace test_support;
using Clock = std::chrono::steady_clock;

namespace {

// Where the program's buttons and boxes sit within their windows, and the windows' client sizes.
struct TLayout {
    QSize LoginFace, ListFace, Options;
    QPoint Trial, Nick, Password, LogIn, OpenOptions;    // main window
    QPoint NoEnd, PowerOffAfterEnd, AutoStart, Confirm; // options window
};

// The point of a radio button or check box that a click toggles: its indicator.
QPoint IndicatorIn(QAbstractButton* B) {
    QStyleOptionButton Opt;
    Opt.initFrom(B);
    Opt.text = B->text();
    const bool Radio = qobject_cast<QRadioButton*>(B) != nullptr;
    const QRect R =
        B->style()->subElementRect(Radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &Opt, B);
    return B->mapTo(B->window(), R.center());
}

const TLayout& Layout() {
    static const TLayout Once = [] {
        browser_test::App();
        TLayout L;
        // The windows as the program makes them (its font, its faces), on a folder of their own.
        const std::string Folder = MakeTestTempDir("layout-");
        setenv("TUVREL_HOME", Folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Folder + "/config").c_str(), 1);
        StoreLoaded = IniLoaded = true;
        AutoLoginEnabled = false;
        {
            TForm1 Main;
            Main.show();
            QApplication::processEvents();
            L.LoginFace = Main.size();
            L.Trial = CentreIn(Main.LoginFrame->Button3);
            L.Nick = CentreIn(Main.LoginFrame->Edit1);
            L.Password = CentreIn(Main.LoginFrame->Edit2);
            L.LogIn = CentreIn(Main.LoginFrame->Button2);
            Main.ShowTaskList();
            QApplication::processEvents();
            L.ListFace = Main.size();
            L.OpenOptions = CentreIn(Main.TaskListFrame->Button8);
            Main.close();
            Main.FormDestroy();
        }
        {
            TForm3 Window;
            TFrame8* F = MainLink::HostSettingsFrame(&Window);
            Window.SetSettingsMode();
            Window.show();
            QApplication::processEvents();
            L.Options = Window.size();
            L.NoEnd = IndicatorIn(F->RadioButton1);
            L.PowerOffAfterEnd = IndicatorIn(F->CheckBox2);
            L.AutoStart = IndicatorIn(F->CheckBox1);
            L.Confirm = CentreIn(F->Button1);
            Window.hide();
        }
        unsetenv("TUVREL_HOME");
        unsetenv("XDG_CONFIG_HOME");
        return L;
    }();
    return Once;
}

// Where window Id's client area sits once the window manager has stopped moving it.
QPoint SettledOrigin(const std::string& Id) {
    QPoint Last = ClientOrigin(Id);
    WaitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const QPoint Now = ClientOrigin(Id);
            const bool Same = Now == Last;
            Last = Now;
            return Same;
        },
        5000);
    return Last;
}

// A page for the runs, which counts when it is read.
struct TSite {
    FixtureServer Server;
    std::mutex Lock;
    std::vector<Clock::time_point> Hits;
    TSite() {
        Server.Http.Get("/list", [this](const httplib::Request&, httplib::Response& Res) {
            {
                std::lock_guard<std::mutex> L(Lock);
                Hits.push_back(Clock::now());
            }
            Res.set_content("<html><body><ul><li>a1</li><li>a2</li></ul></body></html>", "text/html");
        });
        Server.Start();
    }
    bool ReadAfter(Clock::time_point At) {
        std::lock_guard<std::mutex> L(Lock);
        return !Hits.empty() && Hits.back() >= At;
    }
};

class SettingsProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ProgramDisplay().Ok()) GTEST_SKIP() << ProgramDisplay().Error();
        if (!HaveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        Layout();
        Home = MakeTestTempDir("settings-program-");
        ::chmod(Home.c_str(), 0755);
        Data = Home + "/data";
        PowerOffMarker = Home + "/poweroff.txt";
        const std::string Script = Home + "/poweroff.sh";
        WriteFile(Script, "#!/bin/sh\necho \"called $*\" >> '" + PowerOffMarker + "'\n");
        ::chmod(Script.c_str(), 0755);
    }
    void UseData(const std::string& Folder) {
        Data = Folder;
        fs::create_directories(Data);
        ::chmod(Data.c_str(), 0700);
    }
    void WriteIni(const std::string& Body) const { WriteFile(Data + "/tuvrel.ini", "[options]\n" + Body); }
    std::vector<std::string> Env(bool OnX) const {
        std::vector<std::string> E = {"TUVREL_HOME=" + Data,
                                      "HOME=" + Home,
                                      "XDG_CONFIG_HOME=" + Home + "/config",
                                      "XDG_DATA_HOME=" + Home + "/xdg",
                                      "XDG_CACHE_HOME=" + Home + "/cache",
                                      "TUVREL_SHUTDOWN_COMMAND=" + Home + "/poweroff.sh",
                                      "LANG=C.UTF-8",
                                      "QTWEBENGINE_DISABLE_SANDBOX=1",
                                      "QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox --disable-gpu "
                                      "--disable-background-networking --disable-component-update "
                                      "--disable-sync --no-first-run --disable-quic"};
        if (OnX) {
            E.push_back("QT_QPA_PLATFORM=xcb");
            E.push_back("DISPLAY=" + ProgramDisplay().Display());
        } else {
            E.push_back("QT_QPA_PLATFORM=offscreen");
        }
        return E;
    }
    std::unique_ptr<TRun> Start(const std::vector<std::string>& Args, bool OnX, std::vector<std::string> Extra = {}) {
        std::vector<std::string> Argv = {Program};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        std::vector<std::string> E = Env(OnX);
        E.insert(E.end(), Extra.begin(), Extra.end());
        return std::make_unique<TRun>(Argv, E, Home + "/stderr-" + std::to_string(++Runs) + ".txt");
    }
    // The main window showing its login panel, as an X window id ("" when it did not show).
    static std::string LoginPanel(TRun& Run) {
        std::vector<std::string> Main;
        WaitUntil(
            [&] {
                Main = VisibleWindows("^Quelvo  -  未登录");
                return (!Main.empty() && ClientSize(Main[0]) == Layout().LoginFace) || !Run.Running();
            },
            30000);
        return Main.empty() ? std::string() : Main[0];
    }
    // Goes on without logging in ("试用") and opens the options ("···"); the options window's id.
    static std::string OpenOptions(TRun& Run) {
        const std::string Main = LoginPanel(Run);
        if (Main.empty()) return {};
        ClickAt(SettledOrigin(Main) + Layout().Trial);
        if (!WaitUntil([&] { return ClientSize(Main) == Layout().ListFace; }, 15000)) return {};
        ClickAt(SettledOrigin(Main) + Layout().OpenOptions);
        std::vector<std::string> Options;
        WaitUntil(
            [&] {
                Options = VisibleWindows("^Quelvo  -  设置$");
                return !Options.empty() && ClientSize(Options[0]) == Layout().Options;
            },
            15000);
        return Options.empty() ? std::string() : Options[0];
    }
    // The store as the program's next start reads it (its digest opened with the key of the
    // program's config folder).
    TMonitorParam Stored() const {
        TMonitorParam P;
        setenv("XDG_CONFIG_HOME", (Home + "/config").c_str(), 1);
        LoadTaskStore(Data + "/tuvrel.net", P);
        unsetenv("XDG_CONFIG_HOME");
        return P;
    }
    std::string Log() const { return ReadFile(Data + "/tuvrel.log"); }

    std::string Home, Data, PowerOffMarker;
    std::string Program = TUVREL_EXE; // the program that Start runs
    int Runs = 0;
};

// Whether a live program holds the lock of the data folder Dir.
bool LockHeld(const std::string& Dir) {
    const int Fd = ::open((Dir + "/tuvrel.lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0) return false;
    const bool Held = ::flock(Fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(Fd);
    return Held;
}

// The programs Program whose environment holds Entry.
std::vector<pid_t> ProgramsWith(const std::string& Program, const std::string& Entry) {
    std::vector<pid_t> Found;
    const fs::path Exe = fs::canonical(Program);
    const std::string Nul(1, '\0');
    DIR* D = ::opendir("/proc");
    if (!D) return Found;
    while (dirent* E = ::readdir(D)) {
        const pid_t Pid = std::atoi(E->d_name);
        if (Pid <= 0) continue;
        const std::string Proc = "/proc/" + std::string(E->d_name);
        std::error_code Ec;
        if (fs::read_symlink(Proc + "/exe", Ec) != Exe) continue;
        if ((Nul + ReadFile(Proc + "/environ")).find(Nul + Entry + Nul) != std::string::npos) Found.push_back(Pid);
    }
    ::closedir(D);
    return Found;
}

} // namespace

// An o'clock end with the power-off, switched off in the options; kill -9 right after "确定". The
// next start, unattended, runs past that hour without ending and without powering off.
TEST_F(SettingsProgram, OptionsConfirmedSurviveAKillAndTheNextStartKeepsToThem) {
    TSite Site;
    UseData(Home + "/data");
    WriteIni("autologin=0\ndebugging=1\n");
    TMonitorParam P;
    TTaskParam T;
    T.Name = "A";
    T.PageUrl = Site.Server.Url("/list");
    T.GrabFormula = "<li>{>item<}</li>";
    T.Timeout = 10000;
    T.RefreshInterval = 5000;
    T.Checked = 1;
    P.Tasks = {T};
    P.AutoEnd = 12; // at 11 o'clock
    P.EndFlags = 1; // and power off
    SaveTaskStore(P, Data + "/tuvrel.net", false);

    auto Run = Start({}, true);
    const std::string Options = OpenOptions(*Run);
    ASSERT_FALSE(Options.empty()) << Run->Stderr();
    const QPoint At = SettledOrigin(Options);
    ClickAt(At + Layout().PowerOffAfterEnd); // off, while it can be clicked
    ClickAt(At + Layout().NoEnd);            // "不启用"
    ClickAt(At + Layout().Confirm);          // "确定"
    const bool Written = WaitUntil(
        [&] {
            const TMonitorParam S = Stored();
            return S.AutoEnd == 0 && S.EndFlags == 0;
        },
        10000);
    ASSERT_TRUE(Run->Kill());
    EXPECT_TRUE(Written) << "确定 left the store as it was: AutoEnd " << int(Stored().AutoEnd);

    // The next start by its clock is 40 s before 11 (time enough for its run to begin on a busy
    // machine); the page is read every 5 s. Once it has been read 10 s past the hour that the old
    // settings named, the run is still going.
    const auto Begin = Clock::now();
    auto Next = Start({"autorun"}, false, {"TUVREL_CLOCK=2026-03-02T10:59:20"});
    ASSERT_TRUE(WaitUntil([&] { return Site.ReadAfter(Begin + std::chrono::seconds(50)) || !Next->Running(); },
                          120000))
        << Next->Stderr();
    EXPECT_TRUE(Next->Running()) << "the run ended: " << Log();
    EXPECT_FALSE(fs::exists(PowerOffMarker)) << ReadFile(PowerOffMarker);
    EXPECT_EQ(Log().find("运行结束"), std::string::npos) << Log();
    Next->Signal(SIGTERM);
    EXPECT_TRUE(Next->WaitEnd(20000));
}

// "确定" with 开机自动执行 ticked where the entry cannot be written (a file stands where its folder
// goes): the error box shows and the options window stays open, but the end settings, changed in
// memory already, are on disk too, so a kill -9 while the box is up does not bring the old ones back.
TEST_F(SettingsProgram, OptionsConfirmedWhenTheEntryCannotBeWrittenStillReachTheDisk) {
    UseData(Home + "/data");
    WriteIni("autologin=0\n");
    TMonitorParam P;
    P.AutoEnd = 12; // at 11 o'clock
    P.EndFlags = 1; // and power off
    SaveTaskStore(P, Data + "/tuvrel.net", false);
    fs::create_directories(Home + "/config");
    WriteFile(Home + "/config/autostart", "not a folder");

    auto Run = Start({}, true);
    const std::string Options = OpenOptions(*Run);
    ASSERT_FALSE(Options.empty()) << Run->Stderr();
    const QPoint At = SettledOrigin(Options);
    ClickAt(At + Layout().PowerOffAfterEnd);
    ClickAt(At + Layout().NoEnd);
    ClickAt(At + Layout().AutoStart);
    ClickAt(At + Layout().Confirm);
    // The entry's error, in a box of the program's own name.
    EXPECT_TRUE(WaitUntil([&] { return !VisibleWindows("^Quelvo$").empty() || !Run->Running(); }, 15000))
        << Run->Stderr();
    EXPECT_FALSE(VisibleWindows("^Quelvo  -  设置$").empty()) << "the options window closed";
    const bool Written = WaitUntil(
        [&] {
            const TMonitorParam S = Stored();
            return S.AutoEnd == 0 && S.EndFlags == 0;
        },
        10000);
    ASSERT_TRUE(Run->Kill());
    EXPECT_TRUE(Written) << "确定 left the store as it was: AutoEnd " << int(Stored().AutoEnd);
}

// A login typed into the login panel; kill -9 once the service has answered. The next start logs in
// by itself with that nickname and password.
TEST_F(SettingsProgram, ALoginFromThePanelSurvivesAKillAndTheNextStartLogsIn) {
    FakePushService Service;
    UseData(Home + "/data");
    WriteIni("host=" + Service.Host() + "\n");
    auto Run = Start({}, true);
    const std::string Main = LoginPanel(*Run);
    ASSERT_FALSE(Main.empty()) << Run->Stderr();
    const QPoint At = SettledOrigin(Main);
    ClickAt(At + Layout().Nick);
    TypeText("nick");
    ClickAt(At + Layout().Password);
    TypeText("abc123");
    ClickAt(At + Layout().LogIn);
    ASSERT_TRUE(WaitUntil([&] { return !Service.Logins().empty(); }, 20000)) << "no login sent";
    const std::string Digest = Sha1Hex("abc123");
    const bool Written = WaitUntil(
        [&] {
            const TMonitorParam S = Stored();
            return S.Nickname == "nick" && S.PasswordDigest == Digest;
        },
        10000);
    ASSERT_TRUE(Run->Kill());
    EXPECT_TRUE(Written) << "the login left the store as it was";

    Service.Clear();
    auto Next = Start({"autorun"}, false);
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const FakePushService::Login& L : Service.Logins())
                if (L.Nickname == "nick" && L.Form.count("password") && L.Form.at("password") == Digest) return true;
            return !Next->Running();
        },
        30000));
    EXPECT_TRUE(Next->Running()) << Next->Stderr();
    EXPECT_FALSE(Service.Logins().empty()) << "the next start did not log in";
    Next->Signal(SIGTERM);
    EXPECT_TRUE(Next->WaitEnd(20000));
}

// 开机自动执行 with TUVREL_HOME naming a folder whose name holds what the Exec rules quote: the
// entry starts the program through env with that folder, and a desktop's launcher (gio) running
// the entry starts the program on it.
TEST_F(SettingsProgram, TheAutoStartEntryStartsTheProgramOnItsDataFolder) {
    if (!HaveProgram("gio")) GTEST_SKIP() << "gio (a desktop entry launcher) is not installed";
    UseData(Home + "/data \"q\" $HOME 100% a\\b");
    WriteIni("autologin=0\n");
    // The program from a folder that cannot be its data folder (another user's, and closed to
    // writes), so that an entry which forgets the data folder sends the launched program into a
    // folder of the test's, not into the build's.
    const std::string Bin = Home + "/bin";
    fs::create_directories(Bin);
    Program = Bin + "/tuvrel";
    std::error_code Ec;
    fs::create_hard_link(TUVREL_EXE, Program, Ec);
    if (Ec) fs::copy_file(TUVREL_EXE, Program);
    ::chmod(Bin.c_str(), 0555);
    if (::geteuid() == 0) ASSERT_EQ(::chown(Bin.c_str(), 65534, 65534), 0);
    auto Run = Start({}, true);
    const std::string Options = OpenOptions(*Run);
    ASSERT_FALSE(Options.empty()) << Run->Stderr();
    const QPoint At = SettledOrigin(Options);
    ClickAt(At + Layout().AutoStart);
    ClickAt(At + Layout().Confirm);
    const std::string Entry = Home + "/config/autostart/Quelvo开机启动.desktop";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Entry); }, 10000)) << Run->Stderr();
    Run->Signal(SIGTERM);
    ASSERT_TRUE(Run->WaitEnd(20000));

    // Quoted for Exec ("\"", "$" and "\\" escaped, "%" doubled), then escaped for the key file
    // (every "\\" doubled).
    const std::string Text = ReadFile(Entry);
    EXPECT_NE(Text.find("\nExec=env \"TUVREL_HOME=" + Home + "/data \\\\\"q\\\\\" \\\\$HOME 100%% a\\\\\\\\b\" " +
                        Program + " autorun\n"),
              std::string::npos)
        << Text;

    // Launched as a desktop launches it, without TUVREL_HOME of its own; the launched program
    // becomes this test's child once gio has gone, so that it is reaped here.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::string Mark = "TUVREL_TEST_LAUNCH=" + Home;
    std::vector<std::string> Launch = {Mark, "HOME=" + Home, "XDG_CONFIG_HOME=" + Home + "/config",
                                       "XDG_DATA_HOME=" + Home + "/xdg", "QT_QPA_PLATFORM=offscreen"};
    ASSERT_EQ(std::getenv("TUVREL_HOME"), nullptr);
    TRun Gio({"gio", "launch", Entry}, Launch, Home + "/gio.txt");
    const bool Started = WaitUntil([&] { return LockHeld(Data); }, 30000);
    for (const pid_t Pid : ProgramsWith(Program, Mark)) {
        ::kill(Pid, SIGTERM);
        WaitUntil([&] { return ::waitpid(Pid, nullptr, WNOHANG) == Pid || ::kill(Pid, 0) != 0; }, 20000);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(Started) << "the launched program did not start on " << Data << "\n" << ReadFile(Home + "/gio.txt");
}
