/*
 * Serialises the settings record and its tasks into the little-endian store image, then writes it
 * to a temporary file that is flushed and renamed over the store. Loading reads the file through a
 * bounds-checked Reader into a fresh record and commits that into the caller's record. Text fields
 * pass through PutText and GetText, which convert only when a byte of 0x80 or above is present.
 * The global MonitorParam is copied on save and written on load under TaskStateLock, while image
 * building, file I/O and parsing run outside the lock. Every save first removes stale temporaries
 * of the same store.
 */
#include "core/TaskStore.h"

#include "core/Encoding.h"
#include "platform/DataProtect.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

// Built once by an immediately invoked lambda. Fields it does not set stay at their zero defaults.
const TTaskParam NewTaskTemplate = [] {
    TTaskParam t;
    t.Timeout = 10000;
    t.RefreshInterval = 150000;
    t.NotifyInterval = 0;
    t.Checked = 1;
    t.CompareMode = 1;
    return t;
}();

TMonitorParam MonitorParam;

std::mutex TaskStateLock;

void CopyTaskSettings(const TTaskParam& Source, TTaskParam& Dest) {
    // Copying a record onto itself does nothing.
    if (&Source == &Dest) return;
    // Only the stored fields are copied; Waiting, RunState, SourceTask and PendingData of Dest
    // keep their values.
    Dest.Name = Source.Name;
    Dest.GuideUrl = Source.GuideUrl;
    Dest.PageUrl = Source.PageUrl;
    Dest.ElementId = Source.ElementId;
    Dest.CheckFormula = Source.CheckFormula;
    Dest.GrabFormula = Source.GrabFormula;
    Dest.TestResult = Source.TestResult;
    Dest.FormulaSent = Source.FormulaSent;
    Dest.ClearHtml = Source.ClearHtml;
    Dest.PushToPlugin = Source.PushToPlugin;
    Dest.MainField = Source.MainField;
    Dest.Timeout = Source.Timeout;
    Dest.RefreshInterval = Source.RefreshInterval;
    Dest.NotifyInterval = Source.NotifyInterval;
    Dest.Checked = Source.Checked;
    Dest.Selected = Source.Selected;
    Dest.CompareMode = Source.CompareMode;
}

namespace {

// ---- image writing ----

void Put8(std::string& Out, uint8_t v) {
    Out.push_back(static_cast<char>(v));
}

void Put16(std::string& Out, uint16_t v) {
    // The low byte goes first; for example, the magic 6412 (0x190C) is written as 0x0C then 0x19.
    Out.push_back(static_cast<char>(v & 0xFF));
    Out.push_back(static_cast<char>(v >> 8));
}

void Put32(std::string& Out, uint32_t v) {
    for (int i = 0; i < 4; ++i) Out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A string field of raw bytes.
void PutBytes(std::string& Out, std::string_view Bytes) {
    // A string field's count is 32 bits, so a longer text throws instead of writing a count that
    // would wrap around.
    if (Bytes.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("task store: a text is longer than a string field can hold");
    Put32(Out, static_cast<uint32_t>(Bytes.size()));
    Out.append(Bytes);
}

// A string field of text: UTF-8 in memory, GB18030 on disk.
void PutText(std::string& Out, std::string_view Utf8) {
    // An empty text is a bare zero count, with no conversion.
    if (Utf8.empty()) {
        Put32(Out, 0);
        return;
    }
    bool ascii = true;
    for (unsigned char c : Utf8)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    // Pure ASCII is written unchanged because its bytes are the same in GB18030, and the
    // conversion call is skipped.
    if (ascii)
        PutBytes(Out, Utf8);
    else
        PutBytes(Out, Utf8ToGb18030(Utf8));
}

// The field order must match ReadTask exactly; records carry no tags or lengths.
void PutTask(std::string& Out, const TTaskParam& t) {
    PutText(Out, t.Name);
    PutText(Out, t.GuideUrl);
    PutText(Out, t.PageUrl);
    PutText(Out, t.ElementId);
    PutText(Out, t.CheckFormula);
    PutText(Out, t.GrabFormula);
    PutText(Out, t.TestResult);
    Put8(Out, t.FormulaSent);
    Put8(Out, t.ClearHtml);
    Put8(Out, t.PushToPlugin);
    Put8(Out, t.MainField);
    Put32(Out, t.Timeout);
    Put32(Out, t.RefreshInterval);
    Put32(Out, t.NotifyInterval);
    Put8(Out, t.Checked);
    Put8(Out, t.Selected);
    Put8(Out, t.CompareMode);
}

std::string BuildImage(const TMonitorParam& Param, bool ProtectDigest) {
    std::string out;
    // This is only a reservation. Per task, the fixed part is 47 bytes: seven 4-byte counts (28),
    // seven single bytes and three 32-bit numbers (12). The header's fixed part is 16 bytes: 8 of
    // header fields plus two counts.
    size_t estimate = 16 + Param.Nickname.size() + Param.PasswordDigest.size() + 80;
    for (const TTaskParam& t : Param.Tasks)
        estimate += 47 + t.Name.size() + t.GuideUrl.size() + t.PageUrl.size() + t.ElementId.size() +
                    t.CheckFormula.size() + t.GrabFormula.size() + t.TestResult.size();
    out.reserve(estimate);
    Put16(out, TaskStoreMagic);
    Put16(out, TaskStoreVersion);
    Put8(out, Param.AutoEnd);
    Put8(out, Param.EndFlags);
    Put16(out, Param.Reserved);
    PutText(out, Param.Nickname);
    if (ProtectDigest && !Param.PasswordDigest.empty()) {
        // Without a usable per-user key the digest is left out rather than written in clear;
        // the user then logs in again.
        std::optional<std::string> sealed = ProtectForUser(Param.PasswordDigest);
        // A failed protection writes a zero-length field, which a later load reads as "no digest".
        PutBytes(out, sealed ? std::string_view(*sealed) : std::string_view());
    } else {
        // Without ProtectDigest, or with an empty digest, the bytes are written as they are. A
        // load takes a 40-digit lowercase hex value unchanged.
        PutBytes(out, Param.PasswordDigest);
    }
    for (const TTaskParam& t : Param.Tasks) PutTask(out, t);
    return out;
}

// ---- file writing ----

[[noreturn]] void ThrowErrno(int Err, const std::string& What) {
    throw std::system_error(Err, std::generic_category(), What);
}

std::string RandomSuffix() {
    unsigned char rnd[6];
    // Six random bytes give the 12 hex digits that IsTemporaryOf expects.
    if (RAND_bytes(rnd, sizeof rnd) != 1) {
        // Fall back on something unique enough within this process.
        static std::atomic<unsigned> counter{0};
        // The counter makes each fallback value differ within this process; the pid separates
        // processes.
        unsigned v = counter.fetch_add(1) ^ static_cast<unsigned>(getpid() << 8);
        std::memcpy(rnd, &v, sizeof v);
        rnd[4] = rnd[5] = 0;
    }
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : rnd) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

// Whether Name is a temporary of the store Base: Base + ".tmp-" + 12 hexadecimal digits.
bool IsTemporaryOf(std::string_view Name, std::string_view Base) {
    // For example, with Base "tasks.net" (9 bytes) a temporary name is exactly 9 + 5 + 12 = 26
    // bytes long.
    if (Name.size() != Base.size() + 5 + 12 || Name.substr(0, Base.size()) != Base ||
        Name.substr(Base.size(), 5) != ".tmp-")
        return false;
    for (char c : Name.substr(Base.size() + 5))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// When this process started, by the wall clock (files are dated by it).
const std::filesystem::file_time_type ProcessStart = std::filesystem::file_time_type::clock::now();

void WriteFileReplacing(const std::string& FileName, std::string_view Image) {
    namespace fs = std::filesystem;
    // A link in the store's place is replaced, never followed: what it points at stays as it is.
    const std::string& target = FileName;
    fs::path parent = fs::path(target).parent_path();
    std::string folder = parent.empty() ? std::string(".") : parent.string();

    // Runs before the new temporary exists, so the save never removes its own file.
    RemoveStaleTemporaries(target);

    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = target + ".tmp-" + RandomSuffix();
        // O_EXCL with O_NOFOLLOW never opens an existing name or a link. EEXIST retries with a
        // fresh suffix, up to 16 times; any other error throws at once.
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) ThrowErrno(errno, "cannot create " + tmp);
    }
    if (fd < 0) ThrowErrno(EEXIST, "cannot create a temporary file beside " + target);
    // Held while the temporary is written: a save cut short by a crash leaves it unheld.
    flock(fd, LOCK_EX | LOCK_NB);

    // Used only while fd is open: it closes the file, removes the temporary and throws.
    auto fail = [&](int Err, const std::string& What) {
        close(fd);
        unlink(tmp.c_str());
        ThrowErrno(Err, What);
    };

    // Only the owner may read what the file holds (the nickname, the tasks' addresses), also when
    // an older one was open to others.
    fchmod(fd, 0600);
    const char* p = Image.data();
    size_t left = Image.size();
    // Loops over partial writes and retries after EINTR.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot write " + tmp);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so the name never points at a file whose contents
    // have not reached the disk.
    if (fsync(fd) != 0) fail(errno, "cannot flush " + tmp);
    // Once close has been called, fd is not closed again; only the temporary is removed.
    if (close(fd) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        ThrowErrno(err, "cannot close " + tmp);
    }
    // rename replaces the target's directory entry in one step, so a link standing there is itself
    // replaced.
    if (rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        ThrowErrno(err, "cannot replace " + target);
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

} // namespace

// The store's folder is "." when FileName has no parent. A folder that cannot be opened gives 0.
int RemoveStaleTemporaries(std::string_view FileName) {
    namespace fs = std::filesystem;
    const fs::path Store{std::string(FileName)};
    const std::string Base = Store.filename().string();
    const std::string Folder = Store.has_parent_path() ? Store.parent_path().string() : std::string(".");
    DIR* D = opendir(Folder.c_str());
    if (D == nullptr) return 0;
    int Removed = 0;
    while (dirent* E = readdir(D)) {
        if (!IsTemporaryOf(E->d_name, Base)) continue;
        const std::string Path = Folder + "/" + E->d_name;
        // O_NOFOLLOW and O_NONBLOCK keep a link or FIFO that matches the name pattern from being
        // followed or blocking the open.
        const int Fd = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (Fd < 0) continue;
        struct stat St {};
        struct stat Now {};
        std::error_code Ec;
        // Old holds only when the time could be read and precedes this process's start, so
        // temporaries of this process's own saves are kept. The lstat inode and device check
        // confirms that the name still refers to the file that was opened and locked before it is
        // unlinked.
        const bool Old = fs::last_write_time(Path, Ec) < ProcessStart && !Ec;
        // A save in progress holds its temporary; one cut short by a crash holds nothing.
        if (Old && fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && St.st_uid == geteuid() &&
            flock(Fd, LOCK_EX | LOCK_NB) == 0 && lstat(Path.c_str(), &Now) == 0 && Now.st_ino == St.st_ino &&
            Now.st_dev == St.st_dev && unlink(Path.c_str()) == 0)
            ++Removed;
        close(Fd);
    }
    closedir(D);
    return Removed;
}

namespace {

// ---- reading ----

std::string ReadWholeFile(const std::string& FileName, bool FollowLinks) {
    // With FollowLinks false, a link makes open fail (ELOOP), which is thrown.
    int fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC | (FollowLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) ThrowErrno(errno, "cannot open " + FileName);
    std::string data;
    struct stat st {};
    // The size serves only as a reservation; reading continues until read returns 0.
    if (fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            close(fd);
            ThrowErrno(err, "cannot read " + FileName);
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return data;
}

bool IsPlainDigest(std::string_view s) {
    // Only lowercase hex digits count, exactly as SaveTaskStore's callers store a plain digest.
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A forward cursor over the image. Every getter returns false rather than read past the end, and
// callers stop at the first false.
class Reader {
  public:
    explicit Reader(std::string_view Data) : Data_(Data) {}
    size_t Left() const { return Data_.size() - Pos_; }
    bool Get8(uint8_t& v) {
        if (Left() < 1) return false;
        v = static_cast<uint8_t>(Data_[Pos_++]);
        return true;
    }
    bool Get16(uint16_t& v) {
        if (Left() < 2) return false;
        v = static_cast<uint16_t>(U(0) | (U(1) << 8));
        Pos_ += 2;
        return true;
    }
    bool Get32(uint32_t& v) {
        if (Left() < 4) return false;
        // Bytes are put together low byte first, mirroring Put32.
        v = U(0) | (U(1) << 8) | (U(2) << 16) | (U(3) << 24);
        Pos_ += 4;
        return true;
    }
    bool GetBytes(std::string& v) {
        uint32_t n = 0;
        // A count larger than the bytes remaining makes the field fail, so a truncated or damaged
        // count never reads out of range.
        if (!Get32(n) || Left() < n) return false;
        v.assign(Data_.substr(Pos_, n));
        Pos_ += n;
        return true;
    }
    bool GetText(std::string& v) {
        if (!GetBytes(v)) return false;
        // Only texts holding a byte of 0x80 or above are converted, mirroring PutText.
        for (unsigned char c : v)
            if (c >= 0x80) {
                v = Gb18030ToUtf8(v);
                break;
            }
        return true;
    }

  private:
    uint32_t U(size_t i) const { return static_cast<uint8_t>(Data_[Pos_ + i]); }
    std::string_view Data_;
    size_t Pos_ = 0;
};

// The && chain stops at the first field that fails. The partly filled record is then discarded by
// ParseStore.
bool ReadTask(Reader& r, TTaskParam& t) {
    return r.GetText(t.Name) && r.GetText(t.GuideUrl) && r.GetText(t.PageUrl) && r.GetText(t.ElementId) &&
           r.GetText(t.CheckFormula) && r.GetText(t.GrabFormula) && r.GetText(t.TestResult) &&
           r.Get8(t.FormulaSent) && r.Get8(t.ClearHtml) && r.Get8(t.PushToPlugin) && r.Get8(t.MainField) &&
           r.Get32(t.Timeout) && r.Get32(t.RefreshInterval) && r.Get32(t.NotifyInterval) &&
           r.Get8(t.Checked) && r.Get8(t.Selected) && r.Get8(t.CompareMode);
}

// Parses Data into Fresh; false when the header is unusable.
bool ParseStore(std::string_view Data, TMonitorParam& Fresh) {
    Reader r(Data);
    uint16_t magic = 0, version = 0;
    // The four bytes needed here were checked by LoadTaskStore's minimum length, so only a wrong
    // magic or version makes this fail.
    if (!r.Get16(magic) || !r.Get16(version)) return false;
    if (magic != TaskStoreMagic || version != TaskStoreVersion) return false;
    std::string storedDigest;
    if (!r.Get8(Fresh.AutoEnd) || !r.Get8(Fresh.EndFlags) || !r.Get16(Fresh.Reserved) ||
        !r.GetText(Fresh.Nickname) || !r.GetBytes(storedDigest))
        return false;
    // An empty or 40-digit hex value is taken as is; any other value is treated as protected data
    // for the current user.
    if (storedDigest.empty() || IsPlainDigest(storedDigest)) {
        Fresh.PasswordDigest = std::move(storedDigest);
    } else {
        std::optional<std::string> plain = UnprotectForUser(storedDigest);
        Fresh.PasswordDigest = plain ? std::move(*plain) : std::string();
    }
    // The format has no record count, so records are read until the data ends.
    while (r.Left() > 0) {
        TTaskParam t;
        if (!ReadTask(r, t)) break; // a record the file cuts short is dropped
        Fresh.Tasks.push_back(std::move(t));
    }
    return true;
}

// Writes the loaded header into Param and appends the loaded tasks. Reserves first, so that a
// failing allocation leaves Param as it was; the rest only moves and cannot fail.
void Commit(TMonitorParam& Fresh, TMonitorParam& Param) {
    Param.Tasks.reserve(Param.Tasks.size() + Fresh.Tasks.size());
    Param.AutoEnd = Fresh.AutoEnd;
    Param.EndFlags = Fresh.EndFlags;
    Param.Reserved = Fresh.Reserved;
    Param.Nickname.swap(Fresh.Nickname);
    Param.PasswordDigest.swap(Fresh.PasswordDigest);
    for (TTaskParam& t : Fresh.Tasks) Param.Tasks.push_back(std::move(t));
}

} // namespace

void SaveTaskStore(const TMonitorParam& Param, std::string_view FileName, bool ProtectDigest) {
    std::string image;
    // The address comparison decides whether locking is needed; other records belong to the caller
    // alone.
    if (&Param == &MonitorParam) {
        TMonitorParam copy;
        {
            std::lock_guard<std::mutex> guard(TaskStateLock);
            // Only the copy is made under the lock; building the image and writing the file happen
            // after it is released.
            copy = Param;
        }
        image = BuildImage(copy, ProtectDigest);
    } else {
        image = BuildImage(Param, ProtectDigest);
    }
    WriteFileReplacing(std::string(FileName), image);
}

bool LoadTaskStore(std::string_view FileName, TMonitorParam& Param, bool FollowLinks) {
    std::string name(FileName);
    struct stat st {};
    // A missing path, or a path through a non-folder, is "no store" and returns false. Other stat
    // errors throw.
    if ((FollowLinks ? stat(name.c_str(), &st) : lstat(name.c_str(), &st)) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        ThrowErrno(errno, "cannot open " + name);
    }
    // With FollowLinks false, a link is not a folder, so it reaches ReadWholeFile, which throws.
    if (S_ISDIR(st.st_mode)) return false;
    std::string data = ReadWholeFile(name, FollowLinks);
    // Fewer than 4 bytes cannot hold the magic and the version.
    if (data.size() < 4) return false;
    try {
        // Parsing fills a separate record, so a failure at any point leaves Param as it was.
        TMonitorParam fresh;
        if (!ParseStore(data, fresh)) return false;
        if (&Param == &MonitorParam) {
            std::lock_guard<std::mutex> guard(TaskStateLock);
            Commit(fresh, Param);
        } else {
            Commit(fresh, Param);
        }
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}
