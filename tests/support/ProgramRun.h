// The real tuvrel, run by the tests as a user, a session or a crash would meet it: TRun starts it
// (with entries added to the environment, or with an environment of its own in a child prepared
// first, such as a private mount namespace) with its stderr in a file, and kills a run still going
// at the end. ProgramDisplay() is the X server with a window manager that its windows go to, with
// the xdotool and xwininfo reads and clicks the tests drive them by. Header only, link xcb.
#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowManager.h"

namespace test_support {

// Waits up to Ms for Done, looking every 50 ms; whether it came.
inline bool WaitUntil(const std::function<bool()>& Done, int Ms) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > End) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class TRun {
  public:
    // Argv (Argv[0] looked up in PATH) with Extra added to the test's environment.
    TRun(const std::vector<std::string>& Argv, const std::vector<std::string>& Extra, const std::string& Stderr)
        : Stderr_(Stderr) {
        const int Fd = ::open(Stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        Pid_ = Spawn(Argv, Extra, Fd, 2);
        ::close(Fd);
    }
    // Argv[0] (a full path) with exactly Environment, after InChild has run in the child (system
    // calls only: the test's other threads may hold any lock); false from it ends the child with 126.
    TRun(const std::vector<std::string>& Argv, const std::vector<std::string>& Environment,
         const std::string& Stderr, const std::function<bool()>& InChild)
        : Stderr_(Stderr) {
        std::vector<std::string> A = Argv, E = Environment;
        std::vector<char*> Args, Env;
        for (std::string& S : A) Args.push_back(S.data());
        Args.push_back(nullptr);
        for (std::string& S : E) Env.push_back(S.data());
        Env.push_back(nullptr);
        const int Fd = ::open(Stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        Pid_ = ::fork();
        if (Pid_ == 0) {
            ::dup2(Fd, 2);
            if (InChild && !InChild()) ::_exit(126);
            ::execve(Args[0], Args.data(), Env.data());
            ::_exit(127);
        }
        ::close(Fd);
    }
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;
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
        return WaitUntil([this] { return !Running(); }, Ms);
    }
    void Signal(int Sig) const { ::kill(Pid_, Sig); }
    // Kill -9, as a crash or a power cut ends it; true when it is gone.
    bool Kill() {
        Signal(SIGKILL);
        return WaitEnd(10000);
    }
    int ExitCode() const { return Ended_ && WIFEXITED(Status_) ? WEXITSTATUS(Status_) : -1; }
    std::string Stderr() const { return ReadFile(Stderr_); }

  private:
    pid_t Pid_ = -1;
    bool Ended_ = false;
    int Status_ = 0;
    std::string Stderr_;
};

// The X server and window manager of this test program, started at the first call; the test
// program itself stays off it.
inline TWindowManagerDisplay& ProgramDisplay() {
    static TWindowManagerDisplay* S = [] {
        auto* X = new TWindowManagerDisplay;
        X->Start(false);
        std::atexit([] { delete &ProgramDisplay(); });
        return X;
    }();
    return *S;
}

// A command run against that display, its output.
inline std::string OnDisplay(const std::string& Command) {
    return CommandOutput("DISPLAY=" + ProgramDisplay().Display() + " " + Command + " 2>/dev/null");
}

// The visible windows whose title matches Pattern (a regular expression), as X window ids.
inline std::vector<std::string> VisibleWindows(const std::string& Pattern) {
    std::istringstream In(OnDisplay("xdotool search --onlyvisible --name '" + Pattern + "'"));
    std::vector<std::string> Ids;
    for (std::string Id; In >> Id;) Ids.push_back(Id);
    return Ids;
}

// Where the client area of window Id begins on the screen, and its size.
inline QPoint ClientOrigin(const std::string& Id) {
    const std::string Info = OnDisplay("xwininfo -id " + Id);
    auto Value = [&](const std::string& Key) {
        const size_t At = Info.find(Key);
        return At == std::string::npos ? -1 : std::atoi(Info.c_str() + At + Key.size());
    };
    return {Value("Absolute upper-left X:"), Value("Absolute upper-left Y:")};
}
inline QSize ClientSize(const std::string& Id) {
    const std::string Info = OnDisplay("xwininfo -id " + Id);
    auto Value = [&](const std::string& Key) {
        const size_t At = Info.find(Key);
        return At == std::string::npos ? -1 : std::atoi(Info.c_str() + At + Key.size());
    };
    return {Value("Width:"), Value("Height:")};
}

inline void ClickAt(QPoint P) {
    OnDisplay("xdotool mousemove --sync " + std::to_string(P.x()) + " " + std::to_string(P.y()) + " click 1");
}

// Text typed as the keyboard would, into the window with the focus.
inline void TypeText(const std::string& Text) {
    OnDisplay("xdotool type --delay 20 '" + Text + "'");
}

// The centre of W within its top-level window, as the program lays it out (the same layouts and
// fonts, built in the test program offscreen).
inline QPoint CentreIn(QWidget* W) {
    return W->mapTo(W->window(), W->rect().center());
}

} // namespace test_support
