/*
 * Support for the setup and removal programs: the names of the program's data files, the folders a
 * setup writes to, the path lists and install list kept in an install folder, and checks of who
 * owns what the superuser is about to touch. OpenSystemFolder walks an absolute path from "/" one
 * part at a time, expanding links by hand and checking each folder's owner and write bits;
 * SystemWayReason, TrustedSearchPath and TrustedProgram are built on it. ReadInstallList and
 * WriteInstallList read and write the same line format. ShellDelete moves to the trash for
 * ordinary users and removes outright for root, or inside an allowed folder.
 */
#include "setup/common/SetupCommon.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "core/Qk_Shell.h"
#include "engine/ServiceClient.h"
#include "platform/TIniFile.h"

namespace fs = std::filesystem;

// An entry ending in '*' is a prefix pattern, matched by IsProgramDataName.
const std::vector<std::string>& ProgramDataNames() {
    static const std::vector<std::string> Names = {"tuvrel.net", "tuvrel.ini",        "tuvrel.log",
                                                   ProgramLockName, "webengine",         "QtWebEngine",
                                                   "tuvrel.net.tmp-*", "tuvrel.net.bad-*"};
    return Names;
}

// A pattern matches when Name starts with the text before '*' and is at least as long as the
// pattern: "tuvrel.net.tmp-*" matches "tuvrel.net.tmp-1" (16 characters) but not "tuvrel.net.tmp-"
// (15), so at least one character must follow the prefix.
bool IsProgramDataName(const std::string& Name) {
    for (const std::string& N : ProgramDataNames()) {
        if (N.back() == '*') {
            if (Name.size() >= N.size() && Name.compare(0, N.size() - 1, N, 0, N.size() - 1) == 0) return true;
        } else if (Name == N) {
            return true;
        }
    }
    return false;
}

// Only as root, and an empty IsRoot counts as not root. SUDO_UID and SUDO_GID are used when both
// are plain digits; otherwise SUDO_USER is looked up in the password database. If SUDO_UID parses
// but SUDO_GID does not, Uid has already been overwritten before the fallback runs.
bool InvokingIds(unsigned& Uid, unsigned& Gid) {
    const TShellEnvironment& E = ShellEnvironment();
    if (!E.IsRoot || !E.IsRoot()) return false;
    auto Number = [](const std::string& S, unsigned& Out) {
        // At most nine digits, so the value always fits in an unsigned.
        if (S.empty() || S.size() > 9 || S.find_first_not_of("0123456789") != std::string::npos) return false;
        Out = static_cast<unsigned>(std::stoul(S));
        return true;
    };
    if (Number(E.GetEnv("SUDO_UID"), Uid) && Number(E.GetEnv("SUDO_GID"), Gid)) return true;
    const std::string User = E.GetEnv("SUDO_USER");
    if (User.empty()) return false;
    struct passwd Pw {};
    struct passwd* Found = nullptr;
    // A password entry larger than 16 KiB makes getpwnam_r fail and the function return false.
    std::string Buf(16384, '\0');
    if (getpwnam_r(User.c_str(), &Pw, Buf.data(), Buf.size(), &Found) != 0 || !Found) return false;
    Uid = Pw.pw_uid;
    Gid = Pw.pw_gid;
    return true;
}

// Empty when not root or when SUDO_USER is unset.
std::string InvokingUser() {
    const TShellEnvironment& E = ShellEnvironment();
    if (!E.IsRoot || !E.IsRoot()) return {};
    return E.GetEnv("SUDO_USER");
}

// Empty when the special folder is unknown, rather than a bare product name.
std::string DefaultInstallFolder() {
    std::string P = GetSpecialFolderPath(CSIDL_PROGRAM_FILES);
    return P.empty() ? std::string() : JoinPath(P, ProductName);
}

std::string MenuFolder() {
    std::string P = GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS);
    return P.empty() ? std::string() : JoinPath(P, ProductName);
}

std::string DesktopFolder() {
    return GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY);
}

// Under sudo this is the invoking user's ~/.config/autostart, not root's; it is empty when
// SUDO_USER or that user's home cannot be found.
std::string UserAutoStartFolder() {
    const TShellEnvironment& E = ShellEnvironment();
    if (E.IsRoot && E.IsRoot()) {
        std::string User = E.GetEnv("SUDO_USER");
        std::string Home = User.empty() || !E.UserHome ? std::string() : E.UserHome(User);
        return Home.empty() ? std::string() : JoinPath(Home, ".config/autostart");
    }
    return GetSpecialFolderPath(CSIDL_STARTUP);
}

// The help entry becomes a Link desktop entry named after its file name without extension and
// pointing at HelpUrl; the uninstall entry is a shortcut to the uninstaller in Folder, and every
// other name a shortcut to the main program.
std::string MenuEntryText(const std::string& Folder, const std::string& Menu, const std::string& Name,
                          const std::string& HelpUrl) {
    if (Name == MenuHelpEntryName) {
        const std::string Base = fs::path(Name).stem().string();
        return DesktopEntryText({{"Type", "Link"}, {"Name", Base}, {"URL", HelpUrl}});
    }
    const char* Program = Name == MenuUninstallEntryName ? UninstallerName : MainProgramName;
    return ShortcutText(JoinPath(Folder, Program), "", JoinPath(Menu, Name), "", "");
}

// ServiceHost is shared state: it is emptied here before IniFile's settings are read, and the
// Help.php address is built from what was read.
std::string HelpUrlFrom(const std::string& IniFile) {
    ServiceHost.clear();
    ReadServiceSettings(TIniFile(IniFile));
    return ServiceUrl("Help.php");
}

namespace {

// Whether Path has a ".." step: such a line of a list could name a file outside the folder.
bool Climbs(const std::string& Path) {
    // Whole components are compared, so "a..b" is kept but "a/../b" is not.
    for (const fs::path& Part : fs::path(Path))
        if (Part == "..") return true;
    return false;
}

} // namespace

// False only when the file cannot be opened; Paths is emptied either way. Blank lines, "#" lines
// and absolute lines are skipped, a line with a ".." step is dropped without notice, and a
// trailing CR is removed so CRLF files read the same.
bool ReadPathList(const std::string& File, std::vector<std::string>& Paths) {
    Paths.clear();
    std::ifstream In(File, std::ios::binary);
    if (!In) return false;
    std::string Line;
    while (std::getline(In, Line)) {
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (Line.empty() || Line[0] == '#' || Line[0] == '/') continue;
        if (!Climbs(Line)) Paths.push_back(Line);
    }
    return true;
}

void WritePathList(const std::string& File, const std::vector<std::string>& Paths) {
    // The header is a "#" line, which ReadPathList skips.
    std::string Text = "# Quelvo\n";
    for (const std::string& P : Paths) Text += P + "\n";
    WriteFileAtomic(File, Text, 0644);
}

// Files keeps the order of first addition and holds no duplicates; the search is linear, so n
// additions cost O(n²).
void TInstallList::AddFile(const std::string& Rel) {
    if (std::find(Files.begin(), Files.end(), Rel) == Files.end()) Files.push_back(Rel);
}

// An entry with the same path and the same folder flag replaces the earlier one in place: the last
// line for a path wins but keeps the first one's position, and a file and a folder of one path are
// kept apart.
void TInstallList::AddEntry(const TOuterEntry& E) {
    for (TOuterEntry& Old : Entries)
        if (Old.Path == E.Path && Old.Folder == E.Folder) {
            Old = E;
            return;
        }
    Entries.push_back(E);
}

namespace {

// With AnyControl false only a NUL byte counts; with it true, also any byte below 0x20 and DEL.
bool HasByte(const std::string& S, bool AnyControl) {
    for (unsigned char C : S)
        if (C == 0 || (AnyControl && (C < 0x20 || C == 0x7f))) return true;
    return false;
}

// A dropped line as it may be shown: control bytes as "?".
std::string ShownLine(std::string Line) {
    for (char& C : Line)
        if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f) C = '?';
    return Line;
}

} // namespace

// List is reset first. The list is opened inside DirFd without following a link and read only when
// it is a regular file; otherwise false. A read error ends reading with what was read so far, and
// the result is still true.
bool ReadInstallList(int DirFd, TInstallList& List) {
    List = {};
    int Fd = ::openat(DirFd, InstallListName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) return false;
    struct stat S {};
    if (::fstat(Fd, &S) != 0 || !S_ISREG(S.st_mode)) {
        ::close(Fd);
        return false;
    }
    std::string Text;
    char Buf[65536];
    // Reads to end of file, retrying a read that a signal interrupted.
    for (ssize_t N; (N = ::read(Fd, Buf, sizeof Buf)) != 0;) {
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) break;
        Text.append(Buf, static_cast<size_t>(N));
    }
    ::close(Fd);
    bool Encoded = false; // the list's own first line tells its version
    bool First = true;
    size_t From = 0;
    while (From < Text.size()) {
        size_t To = Text.find('\n', From);
        if (To == std::string::npos) To = Text.size();
        std::string Line = Text.substr(From, To - From);
        From = To + 1;
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        // Only the very first line can be the header; without it, relative lines are used as
        // written and only absolute lines are decoded.
        if (First) {
            First = false;
            if (Line == InstallListHeader) {
                Encoded = true;
                continue;
            }
        }
        if (Line.empty() || Line[0] == '#') continue;
        // A relative line names a file inside the install folder. A decoded NUL puts the line in
        // Dropped for display; a decoded path that is empty, absolute or has a ".." step is
        // skipped without a note.
        if (Line[0] != '/') {
            const std::string Rel = Encoded ? DecodeTrashPath(Line) : Line;
            if (HasByte(Rel, false)) {
                List.Dropped.push_back(ShownLine(Line));
                continue;
            }
            if (!Rel.empty() && Rel[0] != '/' && !Climbs(Rel)) List.AddFile(Rel);
            continue;
        }
        // "<percent-encoded path>\t<digest>\t<uid>:<gid>".
        size_t T1 = Line.find('\t');
        size_t T2 = T1 == std::string::npos ? std::string::npos : Line.find('\t', T1 + 1);
        if (T2 == std::string::npos) continue;
        TOuterEntry E;
        E.Path = DecodeTrashPath(Line.substr(0, T1));
        // Any control byte in the decoded path, not only NUL, puts the line in Dropped.
        if (HasByte(E.Path, true)) {
            List.Dropped.push_back(ShownLine(Line));
            continue;
        }
        E.Digest = Line.substr(T1 + 1, T2 - T1 - 1);
        const std::string Ids = Line.substr(T2 + 1);
        const size_t Colon = Ids.find(':');
        if (Colon == std::string::npos) continue;
        // A uid or gid that does not parse as a number skips the line.
        try {
            E.Uid = static_cast<unsigned>(std::stoul(Ids.substr(0, Colon)));
            E.Gid = static_cast<unsigned>(std::stoul(Ids.substr(Colon + 1)));
        } catch (...) {
            continue;
        }
        // A trailing '/' marks a folder: "/opt/app/" gives Folder true and Path "/opt/app". A path
        // of "/" alone is not taken as a folder and is rejected below.
        E.Folder = E.Path.size() > 1 && E.Path.back() == '/';
        if (E.Folder) E.Path = StripTrailingSlashes(E.Path);
        if (E.Path.empty() || E.Path[0] != '/' || E.Path == "/") continue;
        // A file's digest must have exactly 40 characters; a folder's digest is not checked and
        // may be empty.
        if (Climbs(E.Path) || (!E.Folder && E.Digest.size() != 40)) continue;
        List.AddEntry(E);
    }
    return true;
}

// Files are written sorted, entries in their stored order. The header comes first so that
// ReadInstallList decodes the lines, and a folder's '/' is added after encoding so it stays a
// plain marker.
void WriteInstallList(int DirFd, const TInstallList& List, const std::string& Shown) {
    std::vector<std::string> Files = List.Files;
    std::sort(Files.begin(), Files.end());
    std::string Text = std::string(InstallListHeader) + "\n";
    for (const std::string& P : Files) Text += EncodeTrashPath(P) + "\n";
    for (const TOuterEntry& E : List.Entries)
        Text += EncodeTrashPath(E.Path) + (E.Folder ? "/" : "") + "\t" + E.Digest + "\t" + std::to_string(E.Uid) + ":" +
                std::to_string(E.Gid) + "\n";
    WriteFileAtomicAt(DirFd, InstallListName, Text, 0644, Shown);
}

namespace {

// Whether Outer is a folder on the way to Inner (lexically, both absolute): Inner lies below it.
bool OnTheWayTo(const std::string& Outer, const std::string& Inner) {
    // OnTheWayTo("/opt", "/opt/app") is true; "/opt" against "/optx" is false because the next
    // character must be '/', and equal paths are false. "/" is on the way to every other absolute
    // path.
    const std::string O = StripTrailingSlashes(Outer), I = StripTrailingSlashes(Inner);
    if (O.empty() || I.empty() || O == I) return false;
    if (O == "/") return I[0] == '/';
    return I.size() > O.size() && I.compare(0, O.size(), O) == 0 && I[O.size()] == '/';
}

} // namespace

// True for the places a setup itself makes: a folder that is the menu folder or lies above it, a
// folder above the install folder, the main, help and uninstall entries in the menu folder, or the
// desktop entry on the desktop. A file directly in "/" never matches.
bool IsInstallersPlace(const TOuterEntry& E, const std::string& InstallFolder) {
    const std::string Path = StripTrailingSlashes(E.Path);
    const std::string Menu = MenuFolder();
    if (E.Folder) {
        if (!Menu.empty() && (Path == Menu || OnTheWayTo(Path, Menu))) return true;
        return !InstallFolder.empty() && OnTheWayTo(Path, StripTrailingSlashes(InstallFolder));
    }
    const size_t Slash = Path.find_last_of('/');
    if (Slash == std::string::npos || Slash == 0) return false;
    const std::string Folder = Path.substr(0, Slash), Name = Path.substr(Slash + 1);
    if (!Menu.empty() && Folder == Menu)
        return Name == MenuMainEntryName || Name == MenuHelpEntryName || Name == MenuUninstallEntryName;
    const std::string Desktop = DesktopFolder();
    return !Desktop.empty() && Folder == StripTrailingSlashes(Desktop) && Name == DesktopEntryName;
}

// --- Who may change what is installed ------------------------------------------------------------

namespace {

// Resolved with realpath so it compares with the real paths OpenSystemFolder builds; a top that
// cannot be resolved is used as given, and an unset one means "/".
std::string RealTrustedTop() {
    const std::string Top = ShellEnvironment().TrustedTop.empty() ? std::string("/") : ShellEnvironment().TrustedTop;
    char* Real = ::realpath(Top.c_str(), nullptr);
    if (!Real) return Top;
    std::string R = Real;
    std::free(Real);
    return R;
}

} // namespace

// Opens the deepest existing folder of the absolute Path, each folder on the way root's and not
// writable by others, or lying above the trusted top. On success the caller owns the returned
// descriptor, and Rest holds the missing tail, empty when all of Path exists. On failure -1 is
// returned with errno set, and Bad names the real folder when an ownership check failed.
int OpenSystemFolder(const std::string& Path, std::string& Rest, std::string& Bad) {
    Rest.clear();
    Bad.clear();
    if (Path.empty() || Path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    const std::string Top = RealTrustedTop();
    std::string Here = "/"; // the real path of Fd
    int Fd = -1;
    // Whether the folder Fd (at Here) is root's and no one else's to write.
    auto Trusted = [&] {
        // With a top of "/srv/apps", "/" and "/srv" pass without checks while "/srv/apps" itself
        // must pass; with a top of "/" every folder is checked.
        if (OnTheWayTo(Here, Top)) return true; // above the trusted top: the system's own
        struct stat S {};
        return ::fstat(Fd, &S) == 0 && S.st_uid == 0 && !WritableByOthers(Fd, S);
    };
    auto FromRoot = [&] {
        if (Fd >= 0) ::close(Fd);
        Here = "/";
        Fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return Fd >= 0;
    };
    // Named sets Bad to the folder reached, only for the ownership failures.
    auto Fail = [&](int Err, bool Named) {
        if (Named) Bad = Here;
        if (Fd >= 0) ::close(Fd);
        errno = Err;
        return -1;
    };
    if (!FromRoot()) return -1;
    if (!Trusted()) return Fail(EPERM, true);
    std::vector<std::string> Parts;
    // relative_path drops the leading "/". Reversed, back() is the next part, and a link's target
    // parts can be pushed in front of the remainder.
    for (const fs::path& P : fs::path(Path).relative_path()) Parts.push_back(P.string());
    std::reverse(Parts.begin(), Parts.end()); // a stack: the next part last
    int Links = 0;
    while (!Parts.empty()) {
        const std::string Part = Parts.back();
        Parts.pop_back();
        if (Part.empty() || Part == ".") continue;
        // Here is always a real path, since links are expanded below, so ".." reaches the real
        // parent, which is checked again; the parent of "/" stays "/".
        if (Part == "..") {
            const int Up = ::openat(Fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (Up < 0) return Fail(errno, false);
            ::close(Fd);
            Fd = Up;
            Here = fs::path(Here).parent_path().string();
            if (Here.empty()) Here = "/";
            if (!Trusted()) return Fail(EPERM, true);
            continue;
        }
        const int Next = ::openat(Fd, Part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // For "/opt/new/app" with only "/opt" existing, the result is the descriptor of "/opt" and
        // Rest "new/app"; the parts after the missing one are not checked.
        if (Next < 0 && errno == ENOENT) {
            // The rest does not exist yet: what is left of Path, in order.
            Rest = Part;
            while (!Parts.empty()) {
                Rest += "/" + Parts.back();
                Parts.pop_back();
            }
            return Fd;
        }
        // A link refused by O_NOFOLLOW gives ELOOP or ENOTDIR; readlinkat fails for a plain file,
        // which is reported as ENOTDIR. The target's parts run before the remaining ones: an
        // absolute target restarts from "/", a relative one goes on from the current folder, and
        // more than 40 links fail with ELOOP.
        if (Next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            std::string Target(4096, '\0');
            const ssize_t N = ::readlinkat(Fd, Part.c_str(), Target.data(), Target.size());
            if (N < 0) return Fail(ENOTDIR, false); // a file on the way
            if (++Links > 40) return Fail(ELOOP, false);
            Target.resize(static_cast<size_t>(N));
            std::vector<std::string> More;
            for (const fs::path& P : fs::path(Target).relative_path()) More.push_back(P.string());
            for (auto It = More.rbegin(); It != More.rend(); ++It) Parts.push_back(*It);
            if (!Target.empty() && Target[0] == '/') {
                if (!FromRoot()) return -1;
                if (!Trusted()) return Fail(EPERM, true);
            }
            continue;
        }
        if (Next < 0) return Fail(errno, false);
        ::close(Fd);
        Fd = Next;
        Here = JoinPath(Here, Part);
        // Every folder is checked as soon as it is reached, so no descriptor is returned for a
        // folder below one that failed.
        if (!Trusted()) return Fail(EPERM, true);
    }
    return Fd;
}

// Empty when the existing part of Path passes, even if its tail is missing; otherwise a user
// message naming the folder whose owner or write bits failed, or the open error.
std::string SystemWayReason(const std::string& Path) {
    std::string Rest, Bad;
    const int Fd = OpenSystemFolder(Path, Rest, Bad);
    if (Fd >= 0) {
        ::close(Fd);
        return {};
    }
    if (!Bad.empty()) return "文件夹 \"" + Bad + "\" 不属于 root，或者其他用户也可以改写它";
    return "无法打开 \"" + Path + "\"：" + std::string(std::strerror(errno));
}

namespace {

// Checks the folder and, recursively, every subfolder: each must belong to Owner and not be
// writable by others, and the first failure gives the message. Links to folders are not entered,
// files are not checked, and depth 65 stops with a too-deep message after that folder's own
// checks.
std::string ForeignFolderReason(int Fd, const std::string& Folder, unsigned Owner, int Depth) {
    struct stat S {};
    if (::fstat(Fd, &S) != 0) return "无法读取文件夹 \"" + Folder + "\"";
    if (S.st_uid != Owner)
        return "文件夹 \"" + Folder + "\" 属于另一个用户（uid " + std::to_string(S.st_uid) + "）";
    if (WritableByOthers(Fd, S)) return "其他用户也可以改写文件夹 \"" + Folder + "\"";
    if (Depth > 64) return "文件夹 \"" + Folder + "\" 层次太深";
    for (const std::string& N : NamesInFolder(Fd)) {
        struct stat E {};
        if (::fstatat(Fd, N.c_str(), &E, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(E.st_mode)) continue;
        const int Sub = ::openat(Fd, N.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (Sub < 0) return "无法读取文件夹 \"" + JoinPath(Folder, N) + "\"";
        std::string Why = ForeignFolderReason(Sub, JoinPath(Folder, N), Owner, Depth + 1);
        ::close(Sub);
        if (!Why.empty()) return Why;
    }
    return {};
}

} // namespace

// The tree must pass first. A missing install list is accepted; otherwise it must be a regular
// file belonging to Owner and not writable by others.
std::string ForeignTreeReason(int DirFd, const std::string& Folder, unsigned Owner) {
    if (std::string Why = ForeignFolderReason(DirFd, Folder, Owner, 0); !Why.empty()) return Why;
    struct stat L {};
    const std::string List = JoinPath(Folder, InstallListName);
    if (::fstatat(DirFd, InstallListName, &L, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (!S_ISREG(L.st_mode)) return "安装清单 \"" + List + "\" 不是普通文件";
    if (L.st_uid != Owner) return "安装清单 \"" + List + "\" 属于另一个用户（uid " + std::to_string(L.st_uid) + "）";
    // O_NONBLOCK keeps the open from waiting if the name has become a FIFO since the fstatat; the
    // device and inode comparison then reports any other file now at that name as unreadable.
    const int Fd = ::openat(DirFd, InstallListName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat F {};
    const bool Same = Fd >= 0 && ::fstat(Fd, &F) == 0 && F.st_dev == L.st_dev && F.st_ino == L.st_ino;
    const bool Others = Same && WritableByOthers(Fd, F);
    if (Fd >= 0) ::close(Fd);
    if (!Same) return "无法读取安装清单 \"" + List + "\"";
    if (Others) return "其他用户也可以改写安装清单 \"" + List + "\"";
    return {};
}

// --- Programs the superuser starts ----------------------------------------------------------------

std::string TrustedSearchPath() {
    // Keeps, in order and as written, only the absolute PATH folders that exist entirely and pass
    // OpenSystemFolder; an unset PATH falls back to the standard folders.
    std::string Given = ShellEnvironment().GetEnv("PATH");
    if (Given.empty()) Given = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    std::string Out;
    size_t From = 0;
    // "<=" lets the part after the last ':' run too; an empty part, as in "a::b" or a trailing
    // ':', is skipped.
    while (From <= Given.size()) {
        size_t To = Given.find(':', From);
        if (To == std::string::npos) To = Given.size();
        const std::string Folder = Given.substr(From, To - From);
        From = To + 1;
        if (Folder.empty() || Folder[0] != '/') continue; // the current folder, or relative to it
        std::string Rest, Bad;
        const int Fd = OpenSystemFolder(Folder, Rest, Bad);
        if (Fd < 0) continue;
        ::close(Fd);
        if (Rest.empty()) Out += (Out.empty() ? "" : ":") + Folder;
    }
    return Out;
}

// Names containing '/' are refused. The first candidate is taken whose real folder passes
// OpenSystemFolder with nothing missing and which is a regular file of root, executable by someone
// and not writable by others; its real path is returned, or empty.
std::string TrustedProgram(const std::string& Name) {
    if (Name.empty() || Name.find('/') != std::string::npos) return {};
    const std::string Folders = TrustedSearchPath();
    size_t From = 0;
    while (From < Folders.size()) {
        size_t To = Folders.find(':', From);
        if (To == std::string::npos) To = Folders.size();
        const std::string Candidate = JoinPath(Folders.substr(From, To - From), Name);
        From = To + 1;
        // The checks apply to the real file and its real folder, not to a link in a PATH folder.
        char* Resolved = ::realpath(Candidate.c_str(), nullptr);
        if (!Resolved) continue;
        const std::string Real = Resolved;
        std::free(Resolved);
        const fs::path P(Real);
        std::string Rest, Bad;
        const int Dir = OpenSystemFolder(P.parent_path().string(), Rest, Bad);
        if (Dir < 0) continue;
        const int Fd = Rest.empty() ? ::openat(Dir, P.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
        ::close(Dir);
        if (Fd < 0) continue;
        struct stat S {};
        const bool Good = ::fstat(Fd, &S) == 0 && S_ISREG(S.st_mode) && S.st_uid == 0 && (S.st_mode & 0111) != 0 &&
                          !WritableByOthers(Fd, S);
        ::close(Fd);
        if (Good) return Real;
    }
    return {};
}

// --- The auto-start entry ------------------------------------------------------------------------

bool StartsProgramAutorun(const std::string& Text, const std::vector<std::string>& Programs) {
    std::string Exec;
    std::vector<std::string> Args;
    // The Exec line must be exactly "<program> autorun", or "env NAME=VALUE ... <program> autorun"
    // with at least one setting, and the program must equal one of Programs as written: "env
    // QT_SCALE=2 /opt/q/quelvo autorun" passes when "/opt/q/quelvo" is listed, "env /opt/q/quelvo
    // autorun" does not.
    if (!DesktopEntryValue(Text, "Exec", Exec) || !SplitExecLine(Exec, Args)) return false;
    size_t First = 0;
    if (!Args.empty() && Args[0] == "env") {
        // "env NAME=VALUE ... <program> autorun": only settings between env and the program.
        for (First = 1; First < Args.size(); ++First) {
            const std::string& A = Args[First];
            const size_t Eq = A.find('=');
            // The first word without '=' is taken as the program.
            if (Eq == std::string::npos) break;
            // A name must be letters, digits and '_' and not start with a digit; any bad name
            // rejects the whole entry.
            if (Eq == 0 || (A[0] >= '0' && A[0] <= '9')) return false;
            for (size_t I = 0; I < Eq; ++I) {
                const char C = A[I];
                if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_'))
                    return false;
            }
        }
        if (First == 1) return false; // env alone names no setting
    }
    if (Args.size() != First + 2 || Args[First + 1] != "autorun") return false;
    return std::find(Programs.begin(), Programs.end(), Args[First]) != Programs.end();
}

namespace {

std::string Canonical(const std::string& P) {
    std::error_code Ec;
    // Existing parts are resolved through links; on error the input is only stripped of trailing
    // slashes.
    fs::path C = fs::weakly_canonical(fs::absolute(P, Ec), Ec);
    if (Ec) return StripTrailingSlashes(P);
    return StripTrailingSlashes(C.string());
}

bool IsMountPoint(const std::string& Folder) {
    struct stat Self {}, Parent {};
    if (::stat(Folder.c_str(), &Self) != 0) return false;
    std::string Up = JoinPath(Folder, "..");
    if (::stat(Up.c_str(), &Parent) != 0) return false;
    // Its parent on another device, or itself as its own parent, as "/" is.
    return Self.st_dev != Parent.st_dev || Self.st_ino == Parent.st_ino;
}

} // namespace

// Compared lexically after Canonical: "/opt/app" is inside "/opt" but not inside "/op", a path is
// inside itself, and everything is inside "/".
bool IsSameOrInside(const std::string& Inner, const std::string& Outer) {
    std::string I = Canonical(Inner), O = Canonical(Outer);
    if (I == O) return true;
    if (O == "/") return true;
    return I.size() > O.size() && I.compare(0, O.size(), O) == 0 && I[O.size()] == '/';
}

// Empty when Folder may be used. Root, the home folder, the listed system folders, the user's XDG
// and usual home folders and mount points are refused, compared after Canonical so a link to one
// is refused too; only exact matches count, so "/usr/local/app" passes.
std::string ProtectedFolderReason(const std::string& Folder) {
    const std::string F = Canonical(Folder);
    if (F == "/" || F.empty()) return "不能使用根目录";
    std::string Home = GetSpecialFolderPath(CSIDL_PERSONAL);
    if (!Home.empty() && F == Canonical(Home)) return "不能使用用户主目录";
    std::vector<std::string> Standard = {
        "/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib64", "/media", "/mnt", "/opt", "/proc", "/root",
        "/run", "/sbin", "/srv", "/sys", "/tmp", "/usr", "/usr/local", "/usr/share", "/usr/local/share", "/var"};
    if (!Home.empty()) {
        std::string Config = XdgBaseFolder("XDG_CONFIG_HOME", ".config");
        for (const char* Key : {"DESKTOP", "DOCUMENTS", "DOWNLOAD", "MUSIC", "PICTURES", "VIDEOS", "TEMPLATES",
                                "PUBLICSHARE"}) {
            std::string D = ReadUserDir(Home, Config, Key);
            if (!D.empty()) Standard.push_back(D);
        }
        for (const char* D : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos", ".local",
                              ".config", ".cache"})
            Standard.push_back(JoinPath(Home, D));
        Standard.push_back(Config);
        Standard.push_back(XdgBaseFolder("XDG_DATA_HOME", ".local/share"));
        Standard.push_back(XdgBaseFolder("XDG_CACHE_HOME", ".cache"));
    }
    for (const std::string& S : Standard)
        if (!S.empty() && F == Canonical(S)) return "不能使用系统或用户的标准文件夹";
    if (IsMountPoint(F)) return "不能使用挂载点";
    return {};
}

// symlink_status does not follow links, so a link to a folder is refused. The install list must be
// a regular file; a missing main program or uninstaller is accepted, but one that is present must
// be a regular file.
std::string NotInstallFolderReason(const std::string& Folder) {
    std::error_code Ec;
    if (Folder.empty()) return "没有指定安装文件夹";
    fs::file_status St = fs::symlink_status(Folder, Ec);
    if (Ec || !fs::is_directory(St)) return "不是一个文件夹";
    for (const char* Name : {InstallListName, MainProgramName, UninstallerName}) {
        fs::file_status S = fs::symlink_status(JoinPath(Folder, Name), Ec);
        const bool Missing = Ec || !fs::exists(S);
        if (Missing && std::string_view(Name) != InstallListName) continue;
        if (Missing || !fs::is_regular_file(S))
            return std::string("文件夹中没有 ") + Name + "，不是本程序的安装文件夹";
    }
    return ProtectedFolderReason(Folder);
}

// Empty, relative and "/" paths are refused. The parent is opened following links, and a missing
// parent counts as already deleted. Removal without the trash is allowed only inside
// AllowDeleteIn.
bool ShellDelete(const std::string& Given, const std::string& AllowDeleteIn) {
    const std::string Path = StripTrailingSlashes(Given);
    if (Path.empty() || Path[0] != '/' || Path == "/") return false;
    const fs::path P(Path);
    const std::string Parent = P.parent_path().empty() ? std::string("/") : P.parent_path().string();
    const int Fd = ::open(Parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0) return errno == ENOENT;
    const bool MayDelete = !AllowDeleteIn.empty() && IsSameOrInside(Path, AllowDeleteIn);
    const bool Gone = ShellDeleteAt(Fd, P.filename().string(), Path, MayDelete);
    ::close(Fd);
    return Gone;
}

// A name already missing counts as deleted. An ordinary user tries the trash first and falls back
// to removal only when MayDelete; root removes without the trash. Success means the name is gone
// afterwards.
bool ShellDeleteAt(int DirFd, const std::string& Name, const std::string& Path, bool MayDelete) {
    struct stat S {};
    if (::fstatat(DirFd, Name.c_str(), &S, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    const TShellEnvironment& E = ShellEnvironment();
    const bool Root = E.IsRoot && E.IsRoot();
    if (!Root && MoveToTrashAt(DirFd, Name, Path)) return true;
    if (!Root && !MayDelete) return false;
    RemoveTreeAt(DirFd, Name);
    return ::fstatat(DirFd, Name.c_str(), &S, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

namespace {

class TQtLauncher : public TLauncher {
  public:
    bool Start(const std::string& Program, const std::vector<std::string>& Args, const std::string& WorkDir) override {
        QStringList A;
        for (const std::string& S : Args) A << QString::fromStdString(S);
        // Started detached: the program is not waited for and can outlive the caller.
        return QProcess::startDetached(QString::fromStdString(Program), A, QString::fromStdString(WorkDir));
    }
};

} // namespace

// One launcher shared for the life of the process.
TLauncher& SystemLauncher() {
    static TQtLauncher L;
    return L;
}
