// Plug-in windows on this system: a plug-in program that wants the task data handed over to it
// listens on a Unix stream socket in the folder CopyDataFolder(); the socket's file name is the
// plug-in's window title. The folder belongs to the current user and is created with mode 0700 by
// the first listener; sockets and folders owned by anybody else are ignored.
//
// One hand-over is one connection. The sender writes
//   uint32 number (little-endian), uint32 length (little-endian), `length` bytes of text,
// where the text ends in a zero byte that `length` counts, and then reads one byte: non-zero means
// the plug-in accepted the data. The sender then closes the connection. A connection that closes
// before its header is complete carries no hand-over (senders use one to see that a window lives).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The folder of the plug-in sockets: "$XDG_RUNTIME_DIR/tuvrel-windows", or "/tmp/tuvrel-<uid>" when
// XDG_RUNTIME_DIR is unset or empty. Read anew on every call. When "/tmp/tuvrel-<uid>" exists but is
// not the user's own folder with mode 0700 (another user made it first), the first of the user's
// private "/tmp/tuvrel-<uid>-XXXXXX" folders serves, made with mkdtemp when there is none, and
// CopyDataNotice is told once.
std::string CopyDataFolder();
// The folder in place of "/tmp" above (tests point it elsewhere) and the receiver of the notice
// (stderr by default; the program writes it to its log).
extern std::string CopyDataTempRoot;
extern std::function<void(const std::string&)> CopyDataNotice;

// File names that a listener uses for a moment while it sets its socket up; never a window title.
inline constexpr std::string_view CopyDataBindPrefix = ".tuvrel-bind-";

// The window titles in the folder, sorted byte-wise: sockets owned by the current user, but for
// the set-up names above. Empty when the folder is missing or not the current user's own.
std::vector<std::string> ListCopyDataWindows();

// Hands Text over to the window Title: true when the plug-in answered with a non-zero byte. A
// window that is gone, not the current user's, does not answer within TimeoutMs (per step:
// connecting, writing, waiting for the answer; <= 0: no bound) or closes early counts as refusing.
bool SendCopyDataTo(std::string_view Title, uint32_t Number, std::string_view Text, int TimeoutMs);

// Whether a program listens on the window Title: false for a socket left behind by a program that
// ended, for a window that is gone or not the current user's. A listener that does not take the
// connection within TimeoutMs (busy) counts as listening. The probe sends nothing.
bool CopyDataWindowListening(std::string_view Title, int TimeoutMs);

// A plug-in window: creates the socket Title in CopyDataFolder() (creating the folder when needed),
// answers every hand-over on a thread of its own with OnCopyData's result, and removes the socket
// at destruction. OnCopyData gets the number and the text without its terminating zero; it runs on
// the listener's thread, one hand-over at a time; an exception from it counts as refusing.
//
// Titles are file names: not empty, no "/" and no zero byte, not "." or "..", not starting with
// CopyDataBindPrefix (std::invalid_argument); a title of more than 255 bytes keeps its first 255.
// A title already served by a live listener raises std::runtime_error; a stale socket left by a
// program that ended is replaced. Folder and socket errors raise std::system_error.
class TCopyDataListener {
  public:
    using TCallback = std::function<bool(int32_t Number, const std::string& Text)>;

    TCopyDataListener(std::string_view Title, TCallback OnCopyData);
    ~TCopyDataListener();
    TCopyDataListener(const TCopyDataListener&) = delete;
    TCopyDataListener& operator=(const TCopyDataListener&) = delete;

    // The title as used (at most 255 bytes) and the socket's full path.
    const std::string& Title() const { return Title_; }
    std::string Path() const;

    // Largest text a listener takes; a longer announced length is refused unread.
    static constexpr uint32_t MaxLength = 256u * 1024u * 1024u;
    // How long a connected sender may stay silent in the middle of a hand-over.
    static constexpr int ReadTimeoutMs = 2000;

  private:
    void Run();
    void Serve(int Fd);

    std::string Title_;
    std::string Folder_;
    TCallback OnCopyData_;
    int DirFd_ = -1;
    int ListenFd_ = -1;
    int WakeRead_ = -1;
    int WakeWrite_ = -1;
    uint64_t Dev_ = 0;
    uint64_t Ino_ = 0;
    std::thread Thread_;
};
