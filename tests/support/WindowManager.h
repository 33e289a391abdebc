// An X display of its own with a real window manager, for GUI tests whose subject is how a window
// manager treats a window (its title-bar close, its smallest size): a virtual X server (Xvfb, told
// to pick a free display) and openbox on it, both ended when the object goes. The test's Qt
// application must be created after Start() and use the xcb platform (Start() sets DISPLAY and
// QT_QPA_PLATFORM for it, unless told not to: tests that run other programs on the display name it
// to them themselves); keep the object alive until the application is gone (a function-local
// static does that). Requests are sent as a pager would send them, so the window manager acts on
// them as on the user's clicks. Header only; link xcb.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace test_support {

class TWindowManagerDisplay {
  public:
    TWindowManagerDisplay() = default;
    TWindowManagerDisplay(const TWindowManagerDisplay&) = delete;
    TWindowManagerDisplay& operator=(const TWindowManagerDisplay&) = delete;
    ~TWindowManagerDisplay() { Stop(); }

    // Starts the server and the window manager; false (Error says why) when either cannot run.
    bool Start(bool SetQtEnv = true) {
        if (Ready_) return true;
        if (!Error_.empty()) return false;
        Home_ = MakeTestTempDir("wm-");
        int Pipe[2];
        if (pipe(Pipe) != 0) return Fail("no pipe");
        const std::string Fd = std::to_string(Pipe[1]);
        Server_ = Spawn({"Xvfb", "-displayfd", Fd, "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"},
                        {}, Pipe[1]);
        close(Pipe[1]);
        if (Server_ <= 0) {
            close(Pipe[0]);
            return Fail("Xvfb cannot be started (package xvfb)");
        }
        std::string Number;
        pollfd P{Pipe[0], POLLIN, 0};
        const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        char C = 0;
        while (std::chrono::steady_clock::now() < Until && poll(&P, 1, 200) >= 0) {
            if (!(P.revents & (POLLIN | POLLHUP))) continue;
            if (read(Pipe[0], &C, 1) != 1 || C == '\n') break;
            Number += C;
        }
        close(Pipe[0]);
        if (Number.empty()) return Fail("Xvfb named no display");
        Display_ = ":" + Number;
        Manager_ = Spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + Display_, "HOME=" + Home_,
                                                       "XDG_CONFIG_HOME=" + Home_ + "/config",
                                                       "XDG_CACHE_HOME=" + Home_ + "/cache"},
                         -1);
        if (Manager_ <= 0) return Fail("openbox cannot be started (package openbox)");
        Connection_ = xcb_connect(Display_.c_str(), nullptr);
        if (!Connection_ || xcb_connection_has_error(Connection_)) return Fail("no connection to " + Display_);
        Root_ = xcb_setup_roots_iterator(xcb_get_setup(Connection_)).data->root;
        // The manager is ready once it has announced itself on the root window.
        const xcb_atom_t Check = Atom("_NET_SUPPORTING_WM_CHECK");
        bool Ready = false;
        for (int I = 0; I < 150 && !Ready; ++I) {
            xcb_get_property_reply_t* R = xcb_get_property_reply(
                Connection_, xcb_get_property(Connection_, 0, Root_, Check, XCB_ATOM_WINDOW, 0, 1), nullptr);
            Ready = R && xcb_get_property_value_length(R) > 0;
            free(R);
            if (!Ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!Ready) return Fail("openbox did not come up on " + Display_);
        if (SetQtEnv) {
            setenv("DISPLAY", Display_.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
        Ready_ = true;
        return true;
    }

    bool Ok() const { return Ready_; }
    // The display's name (":N").
    const std::string& Display() const { return Display_; }

    void Stop() {
        Ready_ = false;
        if (Connection_) xcb_disconnect(Connection_);
        Connection_ = nullptr;
        End(Manager_);
        End(Server_);
    }

    const std::string& Error() const { return Error_; }

    // Asks the window manager to close top-level window Window as its title-bar button does: the
    // manager sends the window its close request.
    void RequestClose(uint32_t Window) {
        const uint32_t Data[5] = {XCB_CURRENT_TIME, 2, 0, 0, 0};
        SendToRoot(Window, Atom("_NET_CLOSE_WINDOW"), Data);
    }

    // Asks the window manager to give Window this size, as the user's drag of its border does; the
    // manager holds it to the window's own limits.
    void RequestSize(uint32_t Window, uint32_t Width, uint32_t Height) {
        // Gravity of the window, width and height given, from a pager.
        const uint32_t Data[5] = {(1u << 10) | (1u << 11) | (2u << 12), 0, 0, Width, Height};
        SendToRoot(Window, Atom("_NET_MOVERESIZE_WINDOW"), Data);
    }

  private:
    bool Fail(const std::string& Why) {
        Error_ = Why;
        return false;
    }

    static pid_t Spawn(const std::vector<std::string>& Args, const std::vector<std::string>& Env, int KeepFd) {
        const pid_t Pid = fork();
        if (Pid != 0) return Pid;
        // The server and the manager end with the test, also when it dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        for (const std::string& E : Env) putenv(strdup(E.c_str()));
        const int Null = open("/dev/null", O_RDWR);
        if (Null >= 0) {
            dup2(Null, 0);
            dup2(Null, 1);
            dup2(Null, 2);
        }
        for (int Fd = 3; Fd < 1024; ++Fd)
            if (Fd != KeepFd) close(Fd);
        std::vector<char*> Argv;
        for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
        Argv.push_back(nullptr);
        execvp(Argv[0], Argv.data());
        _exit(127);
    }

    static void End(pid_t& Pid) {
        if (Pid <= 0) return;
        kill(Pid, SIGTERM);
        int Status = 0;
        for (int I = 0; I < 50; ++I) {
            if (waitpid(Pid, &Status, WNOHANG) == Pid) {
                Pid = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(Pid, SIGKILL);
        waitpid(Pid, &Status, 0);
        Pid = 0;
    }

    xcb_atom_t Atom(const char* Name) {
        xcb_intern_atom_reply_t* R = xcb_intern_atom_reply(
            Connection_, xcb_intern_atom(Connection_, 0, static_cast<uint16_t>(strlen(Name)), Name), nullptr);
        const xcb_atom_t A = R ? R->atom : XCB_ATOM_NONE;
        free(R);
        return A;
    }

    void SendToRoot(uint32_t Window, xcb_atom_t Type, const uint32_t (&Data)[5]) {
        if (!Connection_) return;
        xcb_client_message_event_t E;
        memset(&E, 0, sizeof E);
        E.response_type = XCB_CLIENT_MESSAGE;
        E.format = 32;
        E.window = Window;
        E.type = Type;
        for (int I = 0; I < 5; ++I) E.data.data32[I] = Data[I];
        xcb_send_event(Connection_, 0, Root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&E));
        xcb_flush(Connection_);
    }

    std::string Home_, Display_, Error_;
    pid_t Server_ = 0, Manager_ = 0;
    xcb_connection_t* Connection_ = nullptr;
    xcb_window_t Root_ = 0;
    bool Ready_ = false;
};

} // namespace test_support
