// Programs run by the tests: started with extra environment entries, or run to their end for
// their output. Header only.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
    for (char** E = environ; *E; ++E) {
        const std::string Entry(*E);
        bool Replaced = false;
        for (const std::string& X : Extra)
            if (const size_t Eq = X.find('='); Eq != std::string::npos && Entry.compare(0, Eq + 1, X, 0, Eq + 1) == 0)
                Replaced = true;
        if (!Replaced) EnvText.push_back(Entry);
    }
    for (const std::string& X : Extra) EnvText.push_back(X);
    std::vector<char*> Env;
    for (std::string& E : EnvText) Env.push_back(E.data());
    Env.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    if (OutFd >= 0 && ChildFd >= 0) posix_spawn_file_actions_adddup2(&Actions, OutFd, ChildFd);
    pid_t Pid = -1;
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
    return !CommandOutput("command -v " + Name + " 2>/dev/null").empty();
}

// Runs Work in a child process that has given up the superuser's rights for Uid and Gid (its only
// group); the result is Work's return value (0 for success, else an errno value), or an errno
// value when the child could not be made, could not change user or did not end well.
inline int RunAsUser(unsigned Uid, unsigned Gid, const std::function<int()>& Work) {
    const pid_t Pid = ::fork();
    if (Pid < 0) return errno;
    if (Pid == 0) {
        const gid_t G = static_cast<gid_t>(Gid);
        if (::setgroups(1, &G) != 0 || ::setresgid(G, G, G) != 0 || ::setresuid(Uid, Uid, Uid) != 0 ||
            ::geteuid() != static_cast<uid_t>(Uid))
            ::_exit(EPERM);
        int Result = EIO;
        try {
            Result = Work();
        } catch (...) {
        }
        ::_exit(Result & 0xff);
    }
    int Status = 0;
    while (::waitpid(Pid, &Status, 0) < 0)
        if (errno != EINTR) return errno;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : EIO;
}

} // namespace test_support
