/*
 * Exercises a hand-over of a number and a text between windows through Unix-domain sockets. A
 * TCopyDataListener binds a socket named after a window title inside CopyDataFolder() and answers
 * a message with one byte that reflects its handler's result. SendCopyDataTo,
 * CopyDataWindowListening and ListCopyDataWindows find windows by title in that folder. The
 * fixture gives each test a fresh folder with a long name through XDG_RUNTIME_DIR, so full socket
 * paths overflow sockaddr_un, and the raw helpers below reach sockets by changing into the folder
 * first. Tests that change CopyDataTempRoot, CopyDataNotice or the environment set them back at
 * their end.
 */
#include "platform/CopyData.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include "tests/support/TempDir.h"

namespace {

class CopyDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A long folder name, so that full socket paths do not fit a socket address.
        Dir = MakeTestTempDir("copydata-" + std::string(60, 'd') + "-");
        // The overwrite flag replaces any value from the outer environment; with it, listeners are
        // expected under Dir + "/tuvrel-windows", which Folder records for the tests.
        setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
        Folder = Dir + "/tuvrel-windows";
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(Dir, ec);
    }

    std::string Dir, Folder;
};

// Connects straight to a socket file (the folder path may be long: go through the folder).
int RawConnect(const std::string& Folder, const std::string& Name) {
    // chdir changes the working folder of the whole process, so the old one is saved here and
    // restored after the connect.
    std::string cwd = std::filesystem::current_path();
    if (chdir(Folder.c_str()) != 0) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The struct is zeroed and at most its size less one byte is copied, so the name always ends
    // in a zero byte; a relative name keeps the address short whatever the folder's length.
    std::strncpy(a.sun_path, Name.c_str(), sizeof a.sun_path - 1);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Failing to change back also counts as a failure, so the socket is closed and -1 returned.
    if (chdir(cwd.c_str()) != 0) rc = -1;
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Binds a socket in Folder and closes it: the file stays behind with nobody listening.
void LeaveStaleSocket(const std::string& Folder, const std::string& Name) {
    std::string cwd = std::filesystem::current_path();
    // An ASSERT in a void helper only returns from the helper; the calling test carries on and
    // fails later.
    ASSERT_EQ(chdir(Folder.c_str()), 0);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, Name.c_str(), sizeof a.sun_path - 1);
    // bind creates the socket file, and closing without unlink leaves it in place, so a later
    // connect to it is refused.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

// Encodes v as four little-endian bytes, byte i holding bits 8i to 8i+7: Le32(7) is 07 00 00 00,
// and Le32(0xFFFFFFFB) is FB FF FF FF, which reads back as the int32 -5.
std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Sends raw bytes and returns the one-byte answer, or -1 when the connection ends without one.
int RawExchange(int Fd, const std::string& Bytes) {
    // An empty Bytes skips sending and only waits for an answer; MSG_NOSIGNAL turns a write to a
    // closed peer into a -1 return instead of a SIGPIPE.
    if (!Bytes.empty() &&
        send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Bytes.size()))
        return -1;
    unsigned char answer;
    // recv gives 0 when the peer closes and -1 on error, both mapped to -1; a real answer is 0 to
    // 255.
    ssize_t n = recv(Fd, &answer, 1, 0);
    return n == 1 ? answer : -1;
}

} // namespace

// With XDG_RUNTIME_DIR set, the folder is the value plus "/tuvrel-windows"; otherwise it is
// CopyDataTempRoot + "/tuvrel-<euid>", and the root's default is "/tmp".
TEST_F(CopyDataTest, FolderComesFromTheEnvironment) {
    EXPECT_EQ(CopyDataFolder(), Folder);
    EXPECT_EQ(CopyDataTempRoot, "/tmp");
    const std::string SavedRoot = CopyDataTempRoot;
    CopyDataTempRoot = Dir;
    // An empty XDG_RUNTIME_DIR is expected to act like an unset one.
    setenv("XDG_RUNTIME_DIR", "", 1);
    EXPECT_EQ(CopyDataFolder(), Dir + "/tuvrel-" + std::to_string(geteuid()));
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(CopyDataFolder(), Dir + "/tuvrel-" + std::to_string(geteuid()));
    CopyDataTempRoot = SavedRoot;
    setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
}

// Without XDG_RUNTIME_DIR another user may make "/tmp/tuvrel-<uid>" first (or make it open to
// all): the plug-in hand-over then goes through a private folder of the user's, the same one for
// the plug-in and the program, and the log says so once.
TEST_F(CopyDataTest, AFolderTakenByAnotherUserIsPassedOver) {
    const std::string SavedRoot = CopyDataTempRoot;
    const auto SavedNotice = CopyDataNotice;
    std::vector<std::string> Notices;
    // The hook collects notices in place of the log so that they can be counted.
    CopyDataNotice = [&](const std::string& T) { Notices.push_back(T); };
    CopyDataTempRoot = Dir + "/tmp";
    ASSERT_EQ(mkdir(CopyDataTempRoot.c_str(), 01777), 0);
    unsetenv("XDG_RUNTIME_DIR");
    const std::string Plain = CopyDataTempRoot + "/tuvrel-" + std::to_string(geteuid());
    struct TCase {
        const char* What;
        uid_t Owner;
        mode_t Mode;
    } Cases[] = {{"another user's", 65534, 0777}, {"own but open", geteuid(), 0777}, {"another user's, closed", 65534, 0700}};
    for (const TCase& C : Cases) {
        ASSERT_EQ(mkdir(Plain.c_str(), 0700), 0);
        ASSERT_EQ(chmod(Plain.c_str(), C.Mode), 0);
        // When a foreign owner cannot be set, Plain is removed before skipping, so the next case's
        // mkdir finds no folder in the way.
        if (C.Owner != geteuid() && chown(Plain.c_str(), C.Owner, C.Owner) != 0) {
            // Only root may give a folder away; as anyone else, the owner check is the same.
            rmdir(Plain.c_str());
            continue;
        }
        Notices.clear();
        const std::string Used = CopyDataFolder();
        EXPECT_NE(Used, Plain) << C.What;
        // rfind from position 0 is a prefix test: the replacement's name begins with Plain
        // followed by '-'.
        EXPECT_EQ(Used.rfind(Plain + "-", 0), 0u) << Used;
        struct stat St;
        ASSERT_EQ(lstat(Used.c_str(), &St), 0);
        EXPECT_EQ(St.st_uid, geteuid());
        // lstat does not follow links, so the replacement itself must be a folder owned by the
        // user with mode 0700.
        EXPECT_EQ(St.st_mode & 0777, 0700u);
        {
            TCopyDataListener W("Plugin", [](int32_t, const std::string& Text) { return Text == "data"; });
            EXPECT_EQ(W.Path(), Used + "/Plugin");
            EXPECT_TRUE(SendCopyDataTo("Plugin", 1, "data", 2000)) << C.What;
            EXPECT_EQ(CopyDataFolder(), Used); // the same folder every time
        }
        // Counted after the listener, the send and the repeated lookup, so all of those calls
        // together produced one notice.
        ASSERT_EQ(Notices.size(), 1u) << C.What;
        EXPECT_NE(Notices[0].find(Used), std::string::npos);
        EXPECT_EQ(CopyDataFolder(), Used);
        EXPECT_EQ(Notices.size(), 1u); // said once
        // Both folders go, so the next case starts without Plain, which its asserted mkdir needs.
        rmdir(Used.c_str());
        rmdir(Plain.c_str());
    }
    CopyDataTempRoot = SavedRoot;
    CopyDataNotice = SavedNotice;
    setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
}

// Before any listener the list is empty; the listener creates Folder as a 0700 directory holding a
// socket file at Path(), and its destructor removes that file.
TEST_F(CopyDataTest, ListenerMakesThePrivateFolderAndCleansUp) {
    EXPECT_TRUE(ListCopyDataWindows().empty());
    {
        TCopyDataListener w("Plugin window", [](int32_t, const std::string&) { return true; });
        struct stat st;
        ASSERT_EQ(lstat(Folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(lstat(w.Path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(ListCopyDataWindows(), std::vector<std::string>{"Plugin window"});
    }
    // Checked by path as well as through the listing, so the socket file itself must be gone.
    EXPECT_FALSE(std::filesystem::exists(Folder + "/Plugin window"));
    EXPECT_TRUE(ListCopyDataWindows().empty());
}

// A message is a little-endian int32 number, a four-byte little-endian length and that many bytes
// of text; the answer is 1 when the handler returns true and 0 otherwise.
TEST_F(CopyDataTest, WireFormat) {
    std::mutex lock;
    int32_t number = 0;
    std::string text;
    // The handler runs on the listener's side, so it and the checks below go through the same
    // mutex.
    TCopyDataListener w("wire", [&](int32_t n, const std::string& t) {
        std::lock_guard<std::mutex> g(lock);
        number = n;
        text = t;
        return t != "refuse";
    });
    struct Case {
        std::string Bytes;
        int Answer;
        int32_t Number;
        std::string Text;
    } cases[] = {
        {Le32(7) + Le32(4) + std::string("abc\0", 4), 1, 7, "abc"},
        {Le32(0xFFFFFFFBu) + Le32(1) + std::string("\0", 1), 1, -5, ""},
        {Le32(2) + Le32(7) + std::string("refuse\0", 7), 0, 2, "refuse"},
        {Le32(3) + Le32(4) + std::string("a\0b\0", 4), 1, 3, std::string("a\0b", 3)},
        {Le32(4) + Le32(2) + "xy", 1, 4, "xy"}, // no terminating zero: all bytes are the text
        {Le32(5) + Le32(0), 1, 5, ""},
        {Le32(6) + Le32(TCopyDataListener::MaxLength + 1), 0, 5, ""}, // refused unread
    };
    // One trailing zero byte is dropped: "abc\0" with length 4 gives "abc", and "a\0b\0" gives
    // "a\0b" with its inner zero kept. The oversized case is answered 0 without the handler
    // running, so number and text still hold 5 and "" from the case before it, which makes the
    // order matter.
    for (const auto& c : cases) {
        int fd = RawConnect(Folder, "wire");
        ASSERT_GE(fd, 0);
        EXPECT_EQ(RawExchange(fd, c.Bytes), c.Answer) << c.Number;
        close(fd);
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(number, c.Number);
        EXPECT_EQ(text, c.Text);
    }
}

// SendCopyDataTo is true only when the handler returns true; a refusal, a mismatch and a thrown
// exception all give false.
TEST_F(CopyDataTest, SendCopyDataToTable) {
    std::atomic<int> calls{0};
    TCopyDataListener yes("yes", [&](int32_t n, const std::string& t) {
        ++calls;
        return n == 42 && t == "hello";
    });
    TCopyDataListener no("no", [&](int32_t, const std::string&) {
        ++calls;
        return false;
    });
    TCopyDataListener thrower("thrower", [&](int32_t, const std::string&) -> bool {
        ++calls;
        throw std::runtime_error("plug-in trouble");
    });
    EXPECT_TRUE(SendCopyDataTo("yes", 42, "hello", 2000));
    EXPECT_FALSE(SendCopyDataTo("yes", 41, "hello", 2000));
    EXPECT_FALSE(SendCopyDataTo("no", 42, "hello", 2000));
    EXPECT_FALSE(SendCopyDataTo("thrower", 42, "hello", 2000));
    EXPECT_TRUE(SendCopyDataTo("yes", 42, "hello", 2000)) << "a throwing plug-in leaves the others working";
    // Each of the five sends above reached a handler once.
    EXPECT_EQ(calls.load(), 5);
    // Unknown, empty and path-like titles fail before any handler runs, so the count stays at 5.
    for (const char* bad : {"missing", "", "../yes", "a/b"})
        EXPECT_FALSE(SendCopyDataTo(bad, 1, "x", 2000)) << bad;
    EXPECT_EQ(calls.load(), 5);
}

// Only sockets owned by the user are listed, sorted by byte value, so "C window" comes before
// lowercase titles; the file, the link, the subfolder and the leftover named with
// CopyDataBindPrefix are left out.
TEST_F(CopyDataTest, WalkSeesOnlyOwnSockets) {
    TCopyDataListener b("b window", [](int32_t, const std::string&) { return true; });
    TCopyDataListener a("a window", [](int32_t, const std::string&) { return true; });
    TCopyDataListener c("C window", [](int32_t, const std::string&) { return true; });
    std::ofstream(Folder + "/a file") << "x";
    std::filesystem::create_symlink(a.Path(), Folder + "/a link");
    std::filesystem::create_directory(Folder + "/a folder");
    LeaveStaleSocket(Folder, std::string(CopyDataBindPrefix) + "1-1");
    EXPECT_EQ(ListCopyDataWindows(), (std::vector<std::string>{"C window", "a window", "b window"}));
    // The link points at a live socket, yet sending through it fails.
    EXPECT_FALSE(SendCopyDataTo("a link", 1, "x", 2000)) << "a link is not followed";
    EXPECT_FALSE(SendCopyDataTo("a file", 1, "x", 2000));
    // Changing owners needs root; lchown changes the socket or folder itself without following
    // links.
    if (geteuid() == 0) {
        ASSERT_EQ(lchown(b.Path().c_str(), 4242, 4242), 0);
        EXPECT_EQ(ListCopyDataWindows(), (std::vector<std::string>{"C window", "a window"}));
        EXPECT_FALSE(SendCopyDataTo("b window", 1, "x", 2000));
        // A folder of somebody else's holds no windows at all.
        ASSERT_EQ(lchown(Folder.c_str(), 4242, 4242), 0);
        EXPECT_TRUE(ListCopyDataWindows().empty());
        EXPECT_FALSE(SendCopyDataTo("a window", 1, "x", 2000));
        // In a folder owned by another uid the constructor throws std::system_error instead of
        // binding.
        EXPECT_THROW(TCopyDataListener("d window", [](int32_t, const std::string&) { return true; }),
                     std::system_error);
        // Ownership goes back to root, the effective user in this branch, before the listeners are
        // destroyed at the end of the test.
        ASSERT_EQ(lchown(Folder.c_str(), 0, 0), 0);
    }
}

// Titles that are not one plain file name (empty, "." or "..", with '/', with a zero byte, or
// starting with CopyDataBindPrefix) throw std::invalid_argument.
TEST_F(CopyDataTest, TitlesAreFileNames) {
    auto ok = [](int32_t, const std::string&) { return true; };
    for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                            std::string("a\0b", 3), std::string(CopyDataBindPrefix) + "x"})
        EXPECT_THROW(TCopyDataListener(bad, ok), std::invalid_argument) << bad;

    // The 259 characters are cut to the first 255, the usual file-name limit, and the cut title is
    // the one Title(), the listing and senders use.
    std::string longTitle = std::string(255, 'L') + "tail";
    TCopyDataListener w(longTitle, ok);
    EXPECT_EQ(w.Title(), std::string(255, 'L'));
    EXPECT_EQ(ListCopyDataWindows(), std::vector<std::string>{std::string(255, 'L')});
    // Folder plus a 255-byte name is far longer than sockaddr_un's path, yet the send goes
    // through.
    EXPECT_TRUE(SendCopyDataTo(std::string(255, 'L'), 1, "through a long path", 2000));
}

TEST_F(CopyDataTest, LiveTitleIsKeptStaleOneReplaced) {
    auto ok = [](int32_t, const std::string&) { return true; };
    {
        TCopyDataListener first("taken", ok);
        // A second listener on a live title throws std::runtime_error and leaves the first one
        // serving.
        EXPECT_THROW(TCopyDataListener("taken", ok), std::runtime_error);
        EXPECT_TRUE(SendCopyDataTo("taken", 1, "x", 2000)) << "the first listener still serves";
    }
    // Makes sure the folder exists for LeaveStaleSocket, whose chdir is asserted.
    std::filesystem::create_directories(Folder);
    LeaveStaleSocket(Folder, "stale");
    EXPECT_FALSE(SendCopyDataTo("stale", 1, "x", 2000));
    // A socket file with nobody listening is replaced, not refused.
    TCopyDataListener again("stale", ok);
    EXPECT_TRUE(SendCopyDataTo("stale", 1, "x", 2000));
    // Nothing of the set-up is left behind.
    EXPECT_EQ(ListCopyDataWindows(), std::vector<std::string>{"stale"});
    size_t files = 0;
    // Only sockets are counted, so a leftover socket from binding would push the count above 1.
    for (const auto& e : std::filesystem::directory_iterator(Folder)) files += e.is_socket() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

// CopyDataWindowListening is true only for a socket with a live listener; a leftover socket, a
// plain file, a link to the live socket, a missing or empty title and a path out of the folder
// give false.
TEST_F(CopyDataTest, ListeningTellsLiveWindowsFromLeftovers) {
    std::atomic<int> calls{0};
    TCopyDataListener live("live", [&](int32_t, const std::string&) {
        ++calls;
        return true;
    });
    LeaveStaleSocket(Folder, "ended");
    std::ofstream(Folder + "/a file") << "x";
    std::filesystem::create_symlink(live.Path(), Folder + "/a link");
    struct Case {
        std::string Title;
        bool Listening;
    } cases[] = {{"live", true},     {"ended", false}, {"a file", false}, {"a link", false},
                 {"missing", false}, {"", false},      {"../live", false}};
    for (const auto& c : cases) EXPECT_EQ(CopyDataWindowListening(c.Title, 2000), c.Listening) << c.Title;
    // The probe is no hand-over, and the window goes on serving.
    EXPECT_TRUE(SendCopyDataTo("live", 1, "x", 2000));
    // The probes never reached the handler; only the send did.
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(CopyDataTest, DestructionLeavesASuccessorsSocket) {
    auto ok = [](int32_t, const std::string&) { return true; };
    auto first = std::make_unique<TCopyDataListener>("shared", ok);
    ASSERT_EQ(unlink(first->Path().c_str()), 0); // the file vanished under the first listener
    // With the path free, the second listener binds a new socket file there without conflict.
    TCopyDataListener second("shared", ok);
    // Destroying the first must not remove the file the second now listens on.
    first.reset();
    EXPECT_TRUE(SendCopyDataTo("shared", 1, "x", 2000));
}

TEST_F(CopyDataTest, SilentPeersDoNotHoldAnything) {
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    auto listener = std::make_unique<TCopyDataListener>("slow", [&](int32_t, const std::string&) {
        ++calls;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
    // A plug-in that does not answer in time counts as refusing.
    EXPECT_FALSE(SendCopyDataTo("slow", 1, "x", 150));
    // Releasing lets the blocked call finish, so the next send is answered within its 2000 ms.
    release = true;
    EXPECT_TRUE(SendCopyDataTo("slow", 1, "x", 2000));

    // A sender that connects and says nothing: the listener is destroyed promptly all the same.
    int fd = RawConnect(Folder, "slow");
    ASSERT_GE(fd, 0);
    // Two bytes are fewer than the eight of the header, so the listener is left waiting for the
    // rest.
    ASSERT_EQ(send(fd, "\x01\x00", 2, MSG_NOSIGNAL), 2);
    // The pause gives the listener time to start reading before it is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    listener.reset();
    // Destruction must finish in under ReadTimeoutMs, so it does not wait out the stalled read.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(TCopyDataListener::ReadTimeoutMs));
    close(fd);
    // Two full messages reached the handler; the partial header never did.
    EXPECT_EQ(calls.load(), 2);
}
