// Install, a run of the installed program with a page loaded in a runner tab, and uninstall leave
// the sandbox as it was (an uninstall while the program runs removes nothing): the real programs of the build, a home in the test's temporary folder, a
// page from a fixture server on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include <QCheckBox>
#include <QComboBox>

#include <sys/wait.h>
#include <unistd.h>

#include "core/TaskStore.h"
#include "setup/install/Unit1.h"
#include "setup/uninstall/Uninstall.h"
#include "tests/setup/SetupFixture.h"
#include "tests/support/FixtureServer.h"

using namespace setup_test;

namespace {

class RoundTrip : public SetupTest {};

TEST_F(RoundTrip, InstallRunUninstallLeavesTheTreeAsItWas) {
    // The release folder from the build's programs.
    const std::string Bin = TUVREL_BIN_DIR;
    const std::string Rel = Dir + "/real-release";
    std::vector<std::string> Names = {"README.md", "install", "tuvrel", "uninstall"};
    for (const char* P : {"tuvrel", "install", "uninstall"}) {
        fs::create_directories(Rel);
        fs::copy_file(Bin + "/" + P, Rel + "/" + P);
    }
    WriteFile(Rel + "/README.md", "# Quelvo\n");
    WritePathList(Rel + "/" + ManifestName, Names);

    std::atomic<int> Hits{0};
    FixtureServer Site;
    Site.Http.Get("/page", [&](const httplib::Request&, httplib::Response& R) {
        ++Hits;
        R.set_content("<html><body><ul><li><a href=\"/a1\">one</a></li></ul></body></html>", "text/html");
    });
    Site.Start();

    const std::set<std::string> Skip = {Rel, Home + "/.local/share/Trash", Dir + "/tmp"};
    const std::string Before = Listing(Dir, Skip);

    // Not the default folder: what the web engine would write under $XDG_DATA_HOME/Quelvo shows.
    const std::string Target = Home + "/apps/Quelvo";
    {
        FakeDialogs D;
        FakeLauncher L;
        TForm1 Form(nullptr, &D, &L);
        Form.SourceFolder = Rel;
        Form.CheckBox1->setChecked(false);
        Form.ComboBox1->setCurrentText(QString::fromStdString(Target));
        ASSERT_TRUE(Form.Install()) << (D.Messages.empty() ? "" : D.Messages.back());
    }
    // One ticked task whose page the runner tab loads.
    TMonitorParam P;
    TTaskParam T;
    T.Name = "round trip";
    T.PageUrl = Site.Url("/page");
    T.GrabFormula = "<a href=\"{>link<}\">{>text<}</a>";
    T.Timeout = 20000;
    T.RefreshInterval = 60000;
    T.Checked = 1;
    P.Tasks.push_back(T);
    SaveTaskStore(P, Target + "/tuvrel.net", false);

    pid_t Pid = ::fork();
    if (Pid == 0) {
        ::chdir(Target.c_str());
        ::execl((Target + "/tuvrel").c_str(), "tuvrel", "autorun", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(Pid, 0);
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (Hits == 0 && std::chrono::steady_clock::now() < Until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the page is processed and stored
    FakeDialogs D;
    FakeLauncher L;
    TUninstallSettings S;
    S.Dialogs = &D;
    S.Launcher = &L;
    S.PauseMs = 0;
    S.TempRoot = Dir + "/tmp";
    // While the program runs its install is not removed.
    EXPECT_NE(RemovalPass(MakePrivateCopy(Target + "/uninstall", S.TempRoot), Target, S), 0);
    ASSERT_EQ(D.Errors.size(), 1u);
    EXPECT_NE(D.Errors[0].find("程序正在运行，请先退出"), std::string::npos) << D.Errors[0];
    EXPECT_TRUE(fs::exists(Target + "/tuvrel"));
    D.Errors.clear();
    ::kill(Pid, SIGTERM);
    int Status = 0;
    bool Ended = false;
    for (int I = 0; I < 300 && !Ended; ++I) {
        Ended = ::waitpid(Pid, &Status, WNOHANG) == Pid;
        if (!Ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!Ended) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, &Status, 0);
    }
    EXPECT_TRUE(Ended) << "the program ends on SIGTERM";
    EXPECT_GT(Hits.load(), 0) << "the runner tab loaded the page";
    EXPECT_TRUE(fs::exists(Target + "/webengine")) << "the web engine wrote into the data folder";

    EXPECT_EQ(RemovalPass(MakePrivateCopy(Target + "/uninstall", S.TempRoot), Target, S), 0)
        << (D.Errors.empty() ? "" : D.Errors[0]);
    EXPECT_EQ(Listing(Dir, Skip), Before);
}

} // namespace
