// An X server (Xvfb) with a real window manager (openbox) for tests of what a window manager
// decides: where windows go, how big they get, how they close. Header only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Declared so that Spawn can copy the parent's environment.
extern char** environ;

namespace test_support {

// Runs Argv (Argv[0] looked up in PATH) with Extra added to the environment; the child's pid, or
// -1. OutFd, when not negative, becomes the child's fd ChildFd.
inline pid_t Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Extra = {},
                   int OutFd = -1, int ChildFd = -1) {
    std::vector<char*> Args;
    for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
    Args.push_back(nullptr);
    std::vector<std::string> EnvText;
    // Each inherited entry is kept unless an Extra entry sets the same name. The '=' is part of
    // the compared prefix, so Extra "DISPLAY=:5" drops "DISPLAY=:0" but keeps "DISPLAY_X=1".
    for (char** E = environ; *E; ++E) {
        const std::string Entry(*E);
        bool Replaced = false;
        for (const std::string& X : Extra)
            if (const size_t Eq = X.find('='); Eq != std::string::npos && Entry.compare(0, Eq + 1, X, 0, Eq + 1) == 0)
                Replaced = true;
        if (!Replaced) EnvText.push_back(Entry);
    }
    // Extra entries come after the inherited ones, so each name they set appears once.
    for (const std::string& X : Extra) EnvText.push_back(X);
    std::vector<char*> Env;
    // The pointers point into EnvText's strings, which are not changed again before the spawn.
    for (std::string& E : EnvText) Env.push_back(E.data());
    Env.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // A dup2 action is added only when both descriptors are given; otherwise the child inherits
    // the parent's descriptors unchanged.
    if (OutFd >= 0 && ChildFd >= 0) posix_spawn_file_actions_adddup2(&Actions, OutFd, ChildFd);
    pid_t Pid = -1;
    // posix_spawnp reports failure through its return value, and Pid is forced to -1 then.
    if (posix_spawnp(&Pid, Args[0], &Actions, nullptr, Args.data(), Env.data()) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&Actions);
    return Pid;
}

// The output of a command (stdout), run to its end.
inline std::string CommandOutput(const std::string& Command) {
    std::string Out;
    if (FILE* P = ::popen(Command.c_str(), "r")) {
        char Buffer[4096];
        size_t N;
        while ((N = std::fread(Buffer, 1, sizeof Buffer, P)) > 0) Out.append(Buffer, N);
        ::pclose(P);
    }
    return Out;
}

inline bool HaveProgram(const std::string& Name) {
    // "command -v" prints the program's path when it is found and nothing otherwise.
    return !CommandOutput("command -v " + Name + " 2>/dev/null").empty();
}

class TXSession {
  public:
    explicit TXSession(int Width = 1600, int Height = 1000) {
        if (!HaveProgram("Xvfb") || !HaveProgram("openbox") || !HaveProgram("xprop")) {
            Why = "Xvfb, openbox or xprop is not installed";
            return;
        }
        int Pipe[2];
        if (::pipe(Pipe) != 0) return;
        // No descriptor mapping is needed: Xvfb inherits Pipe[1] across the spawn and writes its
        // display number there.
        XPid_ = Spawn({"Xvfb", "-displayfd", std::to_string(Pipe[1]), "-screen", "0",
                       std::to_string(Width) + "x" + std::to_string(Height) + "x24", "-nolisten", "tcp", "-ac"},
                      {}, -1, -1);
        ::close(Pipe[1]);
        std::string Number;
        char C;
        while (::read(Pipe[0], &C, 1) == 1 && C != '\n') Number += C;
        ::close(Pipe[0]);
        if (XPid_ < 0 || Number.empty()) {
            Why = "Xvfb did not start";
            return;
        }
        Display_ = ":" + Number;
        WmPid_ = Spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + Display_});
        // Polls up to 200 times, 50 ms apart (about 10 s), and skips the loop when openbox could
        // not be spawned.
        for (int I = 0; I < 200 && WmPid_ > 0; ++I) {
            if (CommandOutput("DISPLAY=" + Display_ + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                    .find("window id") != std::string::npos) {
                Ok_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Why = "openbox did not start";
    }
    ~TXSession() {
        // Ends openbox before Xvfb, waiting for each to exit; -1 marks a process never started.
        for (pid_t P : {WmPid_, XPid_}) {
            if (P <= 0) continue;
            ::kill(P, SIGTERM);
            int Status = 0;
            ::waitpid(P, &Status, 0);
        }
    }
    TXSession(const TXSession&) = delete;
    TXSession& operator=(const TXSession&) = delete;

    bool Ok() const { return Ok_; }
    const std::string& Display() const { return Display_; }
    std::string Why;

  private:
    pid_t XPid_ = -1;
    pid_t WmPid_ = -1;
    std::string Display_;
    bool Ok_ = false;
};

} // namespace test_support
