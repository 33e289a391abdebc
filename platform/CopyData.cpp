#include "platform/CopyData.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr size_t MaxTitle = 255;

[[noreturn]] void ThrowErrno(const char* What) {
    throw std::system_error(errno, std::generic_category(), What);
}

// Opens the folder without following a symbolic link and checks that it is a folder of ours.
// Returns -1 (errno set) when it is missing or not ours.
int OpenOwnFolder(const std::string& Folder) {
    int fd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool FillAddress(const std::string& Path, sockaddr_un& Address, socklen_t& Length) {
    if (Path.size() >= sizeof Address.sun_path) return false;
    std::memset(&Address, 0, sizeof Address);
    Address.sun_family = AF_UNIX;
    std::memcpy(Address.sun_path, Path.data(), Path.size());
    Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Path.size() + 1);
    return true;
}

std::string ProcFdPath(int Fd) {
    return "/proc/self/fd/" + std::to_string(Fd);
}

void SetTimeouts(int Fd, int TimeoutMs) {
    if (TimeoutMs <= 0) return;
    timeval tv;
    tv.tv_sec = TimeoutMs / 1000;
    tv.tv_usec = (TimeoutMs % 1000) * 1000;
    setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects to the socket Name in the folder DirFd after checking, on the very file that is
// connected to, that it is a socket of ours. The path through /proc keeps the address short
// whatever the length of the folder and the name; without /proc the full path is used when it fits.
// Returns the connected socket or -1 (errno set).
int ConnectIn(int DirFd, const std::string& Folder, const std::string& Name, int TimeoutMs) {
    int target = openat(DirFd, Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (target < 0) return -1;
    struct stat st;
    if (fstat(target, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
        close(target);
        errno = EPERM;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int e = errno;
        close(target);
        errno = e;
        return -1;
    }
    SetTimeouts(fd, TimeoutMs);
    sockaddr_un address;
    socklen_t length = 0;
    int rc = -1;
    if (FillAddress(ProcFdPath(target), address, length))
        rc = connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    if (rc != 0 && (errno == ENOENT || errno == ENOTDIR) && FillAddress(Folder + "/" + Name, address, length))
        rc = connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    int e = errno;
    close(target);
    if (rc != 0) {
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool SendAll(int Fd, const char* Data, size_t Length) {
    while (Length > 0) {
        ssize_t n = send(Fd, Data, Length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        Data += n;
        Length -= static_cast<size_t>(n);
    }
    return true;
}

void PutLe32(char* Out, uint32_t Value) {
    for (int i = 0; i < 4; ++i) Out[i] = static_cast<char>((Value >> (8 * i)) & 0xFF);
}

uint32_t GetLe32(const unsigned char* In) {
    return uint32_t(In[0]) | uint32_t(In[1]) << 8 | uint32_t(In[2]) << 16 | uint32_t(In[3]) << 24;
}

bool IsSetUpName(std::string_view Name) {
    return Name.substr(0, CopyDataBindPrefix.size()) == CopyDataBindPrefix;
}

std::atomic<unsigned> BindCounter{0};

} // namespace

std::string CopyDataTempRoot = "/tmp";
std::function<void(const std::string&)> CopyDataNotice = [](const std::string& Text) {
    std::fprintf(stderr, "Quelvo: %s\n", Text.c_str());
};

namespace {

// A folder (not a link) of the current user that nobody else may enter.
bool PrivateFolder(const std::string& Path) {
    struct stat st;
    return lstat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::mutex FallbackLock;

} // namespace

std::string CopyDataFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/tuvrel-windows";
    const std::string plain = CopyDataTempRoot + "/tuvrel-" + std::to_string(geteuid());
    struct stat st;
    if (lstat(plain.c_str(), &st) != 0 && errno == ENOENT) return plain; // the first listener makes it
    if (PrivateFolder(plain)) return plain;
    // Somebody else made that name first (or opened it to others): the first private folder of
    // the user's "tuvrel-<uid>-XXXXXX" folders serves instead, made here when there is none, so
    // every program of the user finds the same one.
    std::lock_guard<std::mutex> lock(FallbackLock);
    const std::string prefix = "tuvrel-" + std::to_string(geteuid()) + "-";
    std::vector<std::string> found;
    if (DIR* dir = opendir(CopyDataTempRoot.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
                PrivateFolder(CopyDataTempRoot + "/" + name))
                found.push_back(name);
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::string folder;
    if (!found.empty()) {
        folder = CopyDataTempRoot + "/" + found.front();
    } else {
        std::string pattern = CopyDataTempRoot + "/" + prefix + "XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return plain; // nothing better: hand-overs find no window
        folder = pattern;
    }
    static std::string said;
    if (said != folder) {
        said = folder;
        if (CopyDataNotice)
            CopyDataNotice("插件文件夹 " + plain + " 不属于本用户或对其他用户开放，改用 " + folder);
    }
    return folder;
}

std::vector<std::string> ListCopyDataWindows() {
    std::vector<std::string> names;
    int dirFd = OpenOwnFolder(CopyDataFolder());
    if (dirFd < 0) return names;
    int walkFd = dup(dirFd);
    DIR* dir = walkFd < 0 ? nullptr : fdopendir(walkFd);
    if (dir == nullptr) {
        if (walkFd >= 0) close(walkFd);
        close(dirFd);
        return names;
    }
    uid_t me = geteuid();
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || IsSetUpName(name)) continue;
        struct stat st;
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISSOCK(st.st_mode) || st.st_uid != me) continue;
        names.emplace_back(name);
    }
    closedir(dir);
    close(dirFd);
    std::sort(names.begin(), names.end());
    return names;
}

bool SendCopyDataTo(std::string_view Title, uint32_t Number, std::string_view Text, int TimeoutMs) {
    if (Title.empty() || Title.find('/') != std::string_view::npos ||
        Title.find('\0') != std::string_view::npos)
        return false;
    if (Text.size() >= 0xFFFFFFFFu) return false; // the length with its zero must fit 32 bits
    std::string folder = CopyDataFolder();
    int dirFd = OpenOwnFolder(folder);
    if (dirFd < 0) return false;
    int fd = ConnectIn(dirFd, folder, std::string(Title), TimeoutMs);
    close(dirFd);
    if (fd < 0) return false;

    uint32_t length = static_cast<uint32_t>(Text.size() + 1);
    std::string message(8 + static_cast<size_t>(length), '\0');
    PutLe32(message.data(), Number);
    PutLe32(message.data() + 4, length);
    std::memcpy(message.data() + 8, Text.data(), Text.size());

    bool accepted = false;
    if (SendAll(fd, message.data(), message.size())) {
        unsigned char answer = 0;
        ssize_t n;
        do n = recv(fd, &answer, 1, 0);
        while (n < 0 && errno == EINTR);
        accepted = n == 1 && answer != 0;
    }
    close(fd);
    return accepted;
}

bool CopyDataWindowListening(std::string_view Title, int TimeoutMs) {
    if (Title.empty() || Title.find('/') != std::string_view::npos ||
        Title.find('\0') != std::string_view::npos)
        return false;
    std::string folder = CopyDataFolder();
    int dirFd = OpenOwnFolder(folder);
    if (dirFd < 0) return false;
    int fd = ConnectIn(dirFd, folder, std::string(Title), TimeoutMs);
    int e = errno;
    close(dirFd);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    // Nobody listens, the file is gone or not a socket of ours; anything else is a busy listener.
    return e != ECONNREFUSED && e != ENOENT && e != EPERM && e != ENOTSOCK && e != ELOOP;
}

TCopyDataListener::TCopyDataListener(std::string_view Title, TCallback OnCopyData)
    : OnCopyData_(std::move(OnCopyData)) {
    if (Title.size() > MaxTitle) Title = Title.substr(0, MaxTitle);
    if (Title.empty() || Title == "." || Title == ".." || Title.find('/') != std::string_view::npos ||
        Title.find('\0') != std::string_view::npos || IsSetUpName(Title))
        throw std::invalid_argument("plug-in window title is not a valid file name");
    Title_ = std::string(Title);
    Folder_ = CopyDataFolder();

    if (mkdir(Folder_.c_str(), 0700) != 0 && errno != EEXIST) ThrowErrno("plug-in window folder");
    DirFd_ = OpenOwnFolder(Folder_);
    if (DirFd_ < 0) ThrowErrno("plug-in window folder");

    auto fail = [this](int Error, const char* What) {
        if (ListenFd_ >= 0) close(ListenFd_);
        if (WakeRead_ >= 0) close(WakeRead_);
        if (WakeWrite_ >= 0) close(WakeWrite_);
        close(DirFd_);
        throw std::system_error(Error, std::generic_category(), What);
    };

    ListenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ListenFd_ < 0) fail(errno, "plug-in window socket");

    // The socket is bound under a short set-up name and renamed to its title once it listens: the
    // address stays short for any title, and nobody ever finds the title without a listener.
    std::string setUp = std::string(CopyDataBindPrefix) + std::to_string(getpid()) + "-" +
                        std::to_string(BindCounter.fetch_add(1));
    sockaddr_un address;
    socklen_t length = 0;
    int rc = -1;
    if (FillAddress(ProcFdPath(DirFd_) + "/" + setUp, address, length))
        rc = bind(ListenFd_, reinterpret_cast<sockaddr*>(&address), length);
    if (rc != 0 && (errno == ENOENT || errno == ENOTDIR) &&
        FillAddress(Folder_ + "/" + setUp, address, length))
        rc = bind(ListenFd_, reinterpret_cast<sockaddr*>(&address), length);
    if (rc != 0) fail(errno, "plug-in window socket");
    if (listen(ListenFd_, 16) != 0) {
        int e = errno;
        unlinkat(DirFd_, setUp.c_str(), 0);
        fail(e, "plug-in window socket");
    }
    struct stat st;
    if (fstatat(DirFd_, setUp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, "plug-in window socket");
    Dev_ = st.st_dev;
    Ino_ = st.st_ino;

    for (int attempt = 0;; ++attempt) {
        if (renameat2(DirFd_, setUp.c_str(), DirFd_, Title_.c_str(), RENAME_NOREPLACE) == 0) break;
        int e = errno;
        if ((e == EINVAL || e == ENOSYS) && linkat(DirFd_, setUp.c_str(), DirFd_, Title_.c_str(), 0) == 0) {
            unlinkat(DirFd_, setUp.c_str(), 0);
            break;
        }
        if (e == EINVAL || e == ENOSYS) e = errno;
        if (e != EEXIST || attempt >= 3) {
            unlinkat(DirFd_, setUp.c_str(), 0);
            fail(e, "plug-in window socket");
        }
        // The title exists: a live listener keeps it, a socket nobody listens on is left over.
        int probe = ConnectIn(DirFd_, Folder_, Title_, 500);
        int probeError = errno;
        if (probe < 0 && probeError == ENOENT) continue; // gone meanwhile: try again
        if (probe >= 0 || probeError != ECONNREFUSED) {
            if (probe >= 0) close(probe);
            unlinkat(DirFd_, setUp.c_str(), 0);
            if (ListenFd_ >= 0) close(ListenFd_);
            close(DirFd_);
            throw std::runtime_error("plug-in window title in use: " + Title_);
        }
        unlinkat(DirFd_, Title_.c_str(), 0);
    }

    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        int e = errno;
        unlinkat(DirFd_, Title_.c_str(), 0);
        fail(e, "plug-in window socket");
    }
    WakeRead_ = wake[0];
    WakeWrite_ = wake[1];
    Thread_ = std::thread([this] { Run(); });
}

TCopyDataListener::~TCopyDataListener() {
    char x = 1;
    ssize_t ignored = write(WakeWrite_, &x, 1);
    (void)ignored;
    if (Thread_.joinable()) Thread_.join();
    close(ListenFd_);
    // Remove the socket only when it is still ours: a later listener may have taken the title.
    struct stat st;
    if (fstatat(DirFd_, Title_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == Dev_ &&
        st.st_ino == Ino_)
        unlinkat(DirFd_, Title_.c_str(), 0);
    close(DirFd_);
    close(WakeRead_);
    close(WakeWrite_);
}

std::string TCopyDataListener::Path() const {
    return Folder_ + "/" + Title_;
}

void TCopyDataListener::Run() {
    for (;;) {
        pollfd fds[2] = {{ListenFd_, POLLIN, 0}, {WakeRead_, POLLIN, 0}};
        int rc = poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        int fd = accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Serve(fd);
        close(fd);
    }
}

void TCopyDataListener::Serve(int Fd) {
    // Reads exactly Length bytes; gives up on a silent sender, at the end of the data or when the
    // listener is being destroyed.
    auto readFull = [this, Fd](char* Out, size_t Length) {
        while (Length > 0) {
            pollfd fds[2] = {{Fd, POLLIN, 0}, {WakeRead_, POLLIN, 0}};
            int rc = poll(fds, 2, ReadTimeoutMs);
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0 || fds[1].revents != 0) return false;
            ssize_t n = recv(Fd, Out, Length, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            Out += n;
            Length -= static_cast<size_t>(n);
        }
        return true;
    };
    SetTimeouts(Fd, ReadTimeoutMs);
    unsigned char header[8];
    if (!readFull(reinterpret_cast<char*>(header), sizeof header)) return;
    int32_t number = static_cast<int32_t>(GetLe32(header));
    uint32_t length = GetLe32(header + 4);
    char answer = 0;
    if (length <= MaxLength) {
        std::string text(length, '\0');
        if (!readFull(text.data(), text.size())) return;
        if (!text.empty() && text.back() == '\0') text.pop_back();
        try {
            answer = OnCopyData_ && OnCopyData_(number, text) ? 1 : 0;
        } catch (...) {
            answer = 0;
        }
    }
    SendAll(Fd, &answer, 1);
}
