// The real program, started as a user would start it, against a folder of another user beside it
// and a push service that answers a byte now and then for ever: it neither takes the other user's
// settings nor stays in its start-up login, and SIGTERM ends it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/TaskStore.h"
#include "tests/support/FakePushService.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/HostileReplies.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

void WriteFile(const std::string& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
}

// A store with a nickname and a plain digest, so that the program logs in at start-up.
void WriteLoginStore(const std::string& Path) {
    TMonitorParam P;
    P.Nickname = "nick";
    P.PasswordDigest = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
    SaveTaskStore(P, Path, false);
}

class ProgramRun {
  public:
    // Starts a copy of the program placed in Folder, with HOME and XDG_DATA_HOME in Home.
    ProgramRun(const std::string& Folder, const std::string& Home, std::vector<std::string> Args = {}) {
        const std::string Exe = Folder + "/tuvrel";
        fs::copy_file(TUVREL_PROGRAM, Exe, fs::copy_options::overwrite_existing);
        ::chmod(Exe.c_str(), 0755);
        Pid_ = ::fork();
        if (Pid_ == 0) {
            ::setenv("HOME", Home.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (Home + "/data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (Home + "/config").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", Home.c_str(), 1);
            ::unsetenv("TUVREL_HOME");
            std::vector<char*> Argv{const_cast<char*>(Exe.c_str())};
            for (std::string& A : Args) Argv.push_back(A.data());
            Argv.push_back(nullptr);
            ::execv(Exe.c_str(), Argv.data());
            ::_exit(127);
        }
    }
    ~ProgramRun() {
        if (Pid_ > 0 && !Ended_) {
            ::kill(Pid_, SIGKILL);
            ::waitpid(Pid_, nullptr, 0);
        }
    }
    // Sends SIGTERM (again every 2 s: one that comes while the program still builds its windows
    // is not what is tested here) and waits up to Ms for the end; true when it ended.
    bool Terminate(int Ms) {
        const auto Until = Clock::now() + std::chrono::milliseconds(Ms);
        auto Next = Clock::now();
        while (Clock::now() < Until) {
            if (Clock::now() >= Next) {
                ::kill(Pid_, SIGTERM);
                Next += std::chrono::seconds(2);
            }
            int Status = 0;
            if (::waitpid(Pid_, &Status, WNOHANG) == Pid_) {
                Ended_ = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

  private:
    pid_t Pid_ = -1;
    bool Ended_ = false;
};

template <class TFn> bool WaitFor(int Ms, TFn Done) {
    const auto Until = Clock::now() + std::chrono::milliseconds(Ms);
    while (Clock::now() < Until) {
        if (Done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Done();
}

} // namespace

// Another user's folder beside the program, with that user's tuvrel.ini naming that user's push
// service: the login does not go there. The same folder of the user's own is used.
TEST(HostileStart, TheIniOfAnotherUsersFolderIsNotRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const std::string Home = MakeTestTempDir("hostile-start-");
    fs::create_directories(Home + "/data/Quelvo");
    ::chmod((Home + "/data/Quelvo").c_str(), 0700);
    WriteLoginStore(Home + "/data/Quelvo/tuvrel.net");
    FakePushService Theirs;
    const std::string Ini = "[options]\nhost=" + Theirs.Host() + "\n";

    const std::string Foreign = Home + "/foreign";
    fs::create_directories(Foreign);
    WriteFile(Foreign + "/tuvrel.ini", Ini);
    ASSERT_EQ(::chown(Foreign.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((Foreign + "/tuvrel.ini").c_str(), 65534, 65534), 0);
    {
        ProgramRun Run(Foreign, Home, {"autorun"});
        std::this_thread::sleep_for(std::chrono::seconds(5));
        EXPECT_TRUE(Theirs.Logins().empty()) << "the other user's service got the login";
        EXPECT_TRUE(Run.Terminate(15000));
    }

    // The user's own folder (the store beside the program): its ini counts.
    const std::string Own = Home + "/own";
    fs::create_directories(Own);
    ::chmod(Own.c_str(), 0755);
    WriteFile(Own + "/tuvrel.ini", Ini);
    WriteLoginStore(Own + "/tuvrel.net");
    ProgramRun Run(Own, Home, {"autorun"});
    EXPECT_TRUE(WaitFor(15000, [&] { return !Theirs.Logins().empty(); }));
    EXPECT_TRUE(Run.Terminate(15000));
}

// A push service that sends one byte every 200 ms and never ends its answer: each start-up login
// ends at its time-out, the program comes to its window and SIGTERM ends it.
TEST(HostileStart, ADrippingServiceDoesNotHoldTheStartUp) {
    const std::string Home = MakeTestTempDir("hostile-drip-");
    const std::string Folder = Home + "/program";
    fs::create_directories(Folder);
    ::chmod(Folder.c_str(), 0755);
    std::atomic<bool> Released{false};
    std::atomic<int> Logins{0};
    FixtureServer Drip;
    Drip.Http.Post("/client/LogIn.php", [&](const httplib::Request&, httplib::Response& R) {
        ++Logins;
        hostile::Drip(R, Released, 200, '1');
    });
    Drip.Start();
    WriteFile(Folder + "/tuvrel.ini", "[options]\nhost=127.0.0.1:" + std::to_string(Drip.Port()) + "\n");
    WriteLoginStore(Folder + "/tuvrel.net");
    {
        ProgramRun Run(Folder, Home, {"autorun"});
        // The loader logs in before the window and once more from the window: two bounded logins.
        EXPECT_TRUE(WaitFor(40000, [&] { return Logins.load() >= 2; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(3000 + 1500));
        EXPECT_TRUE(Run.Terminate(10000)) << "SIGTERM did not end the program";
    }
    Released = true;
}

// A task whose page the browser takes for a file: the program fetches the page's URL itself, and
// this server drips that answer a byte every 200 ms for a minute. The fetch runs beside the UI
// thread, so the run goes on and SIGTERM ends the program at once.
TEST(HostileStart, ADrippingDownloadHoldsNeitherTheRunNorSigterm) {
    const std::string Home = MakeTestTempDir("hostile-download-");
    const std::string Folder = Home + "/program";
    fs::create_directories(Folder);
    ::chmod(Folder.c_str(), 0755);
    std::atomic<bool> Released{false};
    std::atomic<int> Drips{0};
    FixtureServer Site;
    Site.Http.Get("/file", [&](const httplib::Request& Req, httplib::Response& R) {
        if (Req.get_header_value("Accept").find("text/html") != std::string::npos) {
            // The browser: a file, which it hands to the program.
            R.set_header("Content-Disposition", "attachment; filename=\"data.txt\"");
            R.set_content("file", "application/octet-stream");
            return;
        }
        ++Drips;
        const auto Until = Clock::now() + std::chrono::seconds(60);
        R.set_chunked_content_provider("text/plain", [&Released, Until](size_t, httplib::DataSink& Sink) {
            if (Released.load() || Clock::now() > Until) {
                Sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return Sink.write("x", 1);
        });
    });
    Site.Start();
    {
        TMonitorParam P;
        TTaskParam T;
        T.Name = "file";
        T.PageUrl = Site.Url("/file");
        T.GrabFormula = "<p>{>x<}</p>";
        T.RefreshInterval = 5000;
        T.Timeout = 0; // no time-out of its own: the download's own bound applies
        T.Checked = 1;
        P.Tasks.push_back(T);
        SaveTaskStore(P, Folder + "/tuvrel.net", false);
    }
    {
        ProgramRun Run(Folder, Home, {"autorun"});
        ASSERT_TRUE(WaitFor(60000, [&] { return Drips.load() >= 1; })) << "the page was never fetched";
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_TRUE(Run.Terminate(10000)) << "SIGTERM did not end the program during the download";
    }
    Released = true;
}
