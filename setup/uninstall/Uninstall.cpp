#include "setup/uninstall/Uninstall.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "core/Qk_Shell.h"
#include "core/Transport.h"

namespace fs = std::filesystem;

namespace {

std::string ParentFolder(const std::string& Path) {
    fs::path P(StripTrailingSlashes(Path));
    std::string Parent = P.parent_path().string();
    return Parent.empty() ? std::string("/") : Parent;
}

void Pause(const TUninstallSettings& S) {
    if (S.PauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(S.PauseMs));
}

// What the install folder holds of ours: the installed list, the list itself and the files the
// program writes beside itself.
struct TOwned {
    std::set<std::string> Paths;    // relative paths named by the list
    std::set<std::string> Prefixes; // folders on the way to them
    bool Owns(const std::string& Rel) const {
        if (Paths.count(Rel) != 0 || (Rel.find('/') == std::string::npos && IsProgramDataName(Rel))) return true;
        // A temporary of a listed file, left by an install that crashed: ".<name>.XXXXXX".
        const size_t Slash = Rel.find_last_of('/');
        const std::string Folder = Slash == std::string::npos ? std::string() : Rel.substr(0, Slash + 1);
        const std::string Name = Slash == std::string::npos ? Rel : Rel.substr(Slash + 1);
        if (Name.size() < 9 || Name[0] != '.') return false;
        const std::string Base = Name.substr(1, Name.size() - 8);
        return IsTempNameFor(Name, Base) && Paths.count(Folder + Base) != 0;
    }
};

TOwned ReadOwned(const TInstallList& List) {
    TOwned O;
    for (const std::string& P : List.Files) O.Paths.insert(fs::path(P).lexically_normal().string());
    O.Paths.insert(InstallListName);
    for (const std::string& P : O.Paths)
        for (fs::path Up = fs::path(P).parent_path(); !Up.empty(); Up = Up.parent_path()) O.Prefixes.insert(Up.string());
    return O;
}

std::string Child(const std::string& Rel, const std::string& Name) {
    return Rel.empty() ? Name : Rel + "/" + Name;
}

// Whether everything at Name in DirFd (Rel below the install folder) is ours; links are never
// followed.
bool AllOurs(int DirFd, const std::string& Name, const std::string& Rel, const TOwned& O) {
    if (!Rel.empty() && O.Owns(Rel)) return true;
    struct stat S {};
    if (::fstatat(DirFd, Name.c_str(), &S, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(S.st_mode)) return false;
    if (!Rel.empty() && !O.Prefixes.count(Rel)) return false;
    int Fd = ::openat(DirFd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) return false;
    bool All = true;
    for (const std::string& N : NamesInFolder(Fd))
        if (!AllOurs(Fd, N, Child(Rel, N), O)) {
            All = false;
            break;
        }
    ::close(Fd);
    return All;
}

// Removes Name in DirFd (Path): deleted for real by the superuser, walking without following
// links; into the trash for a user, by the descriptor and the name.
bool RemoveAt(int DirFd, const std::string& Name, const std::string& Path, bool Root) {
    return Root ? RemoveTreeAt(DirFd, Name) : ShellDeleteAt(DirFd, Name, Path, true);
}

// Removes what is ours below the folder DirFd (Rel, at Path) and collects what stays.
void RemoveOurs(int DirFd, const std::string& Rel, const std::string& Path, const std::string& InstallFolder,
                const TOwned& O, bool Root, std::vector<std::string>& Left) {
    for (const std::string& N : NamesInFolder(DirFd)) {
        const std::string ChildRel = Child(Rel, N), ChildPath = JoinPath(Path, N);
        struct stat S {};
        const bool IsDir = ::fstatat(DirFd, N.c_str(), &S, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(S.st_mode);
        if (AllOurs(DirFd, N, ChildRel, O)) {
            if (!RemoveAt(DirFd, N, ChildPath, Root)) Left.push_back(ChildPath);
        } else if (IsDir && O.Prefixes.count(ChildRel)) {
            int Fd = ::openat(DirFd, N.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (Fd < 0) {
                Left.push_back(ChildPath);
                continue;
            }
            RemoveOurs(Fd, ChildRel, ChildPath, InstallFolder, O, Root, Left);
            ::close(Fd);
        } else {
            Left.push_back(ChildPath);
        }
    }
}

// Whether an entry looked at is still the one written: E's owner, a folder for a folder, else a
// regular file (never a link) with E's content.
bool Unchanged(const TOuterEntry& E, const struct stat& S, const std::string& Content) {
    if (S.st_uid != E.Uid) return false;
    if (E.Folder) return S_ISDIR(S.st_mode);
    return S_ISREG(S.st_mode) && Sha1Hex(Content) == E.Digest;
}

using TDecide = std::function<bool(const struct stat&, const std::string&)>;

// Removes Name in the folder DirFd (at Path) when Decide says so after a look at it that follows
// no link: a file into the trash (Trash) or for real, a folder only when it is empty. 0 when it is
// gone (or was not there), ESTALE when it is kept, else an errno value.
int RemoveAtIf(int DirFd, const std::string& Name, const std::string& Path, bool Trash, const TDecide& Decide) {
    struct stat S {};
    if (::fstatat(DirFd, Name.c_str(), &S, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    std::string Text;
    if (S_ISREG(S.st_mode)) {
        int Fd = ::openat(DirFd, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (Fd < 0) return errno == ELOOP ? ESTALE : errno;
        struct stat F {};
        if (::fstat(Fd, &F) != 0 || !S_ISREG(F.st_mode) || F.st_ino != S.st_ino || F.st_dev != S.st_dev ||
            F.st_size >= (1 << 20)) {
            ::close(Fd);
            return ESTALE;
        }
        char Buf[8192];
        for (ssize_t N; (N = ::read(Fd, Buf, sizeof Buf)) > 0;) Text.append(Buf, static_cast<size_t>(N));
        ::close(Fd);
    }
    if (!Decide(S, Text)) return ESTALE;
    if (S_ISDIR(S.st_mode)) {
        if (::unlinkat(DirFd, Name.c_str(), AT_REMOVEDIR) == 0) return 0;
        return errno == ENOTEMPTY || errno == EEXIST ? ESTALE : errno;
    }
    if (Trash) return MoveToTrashAt(DirFd, Name, Path) ? 0 : errno;
    return ::unlinkat(DirFd, Name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

// Removes Name in the folder Folder when Decide says so, as the user Uid (Gid) the entry belongs
// to: by a user in-process into the trash (only the user's own); by the superuser for root's own
// entries through the checked walk from "/", for a user's in a child that has given up the
// superuser's rights. Results as RemoveAtIf's.
int RemoveAsOwnerIf(const std::string& Folder, const std::string& Name, unsigned Uid, unsigned Gid, bool Root,
                    const TDecide& Decide) {
    const std::string Path = JoinPath(Folder, Name);
    if (!Root) {
        if (Uid != ::geteuid()) return ESTALE;
        const int Dir = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Dir < 0) return errno == ENOENT ? 0 : errno;
        const int Result = RemoveAtIf(Dir, Name, Path, true, Decide);
        ::close(Dir);
        return Result;
    }
    if (Uid != 0) {
        const int Result = RemoveAsUserIf(Uid, Gid, Folder, Name, Decide);
        return Result == ENOTEMPTY ? ESTALE : Result;
    }
    std::string Rest, Bad;
    const int Dir = OpenSystemFolder(Folder, Rest, Bad);
    if (Dir < 0) return Bad.empty() ? errno : EPERM;
    int Result = 0; // a folder that does not exist holds nothing to remove
    if (Rest.empty()) Result = RemoveAtIf(Dir, Name, Path, false, Decide);
    ::close(Dir);
    return Result;
}

// Removes the entry E when it lies where the installer writes and still is what it wrote.
int RemoveEntry(const TOuterEntry& E, bool Root, const std::string& InstallFolder) {
    if (!IsInstallersPlace(E, InstallFolder)) return ESTALE;
    const fs::path P(E.Path);
    return RemoveAsOwnerIf(P.parent_path().string(), P.filename().string(), E.Uid, E.Gid, Root,
                           [&](const struct stat& S, const std::string& Text) { return Unchanged(E, S, Text); });
}

// A list written before the installer recorded its entries names none: the entries are those
// the installer makes at their fixed places, still removed only while they are what it writes.
void AddEarlierEntries(const std::string& Folder, bool Root, TInstallList& List) {
    const unsigned Uid = Root ? 0 : ::geteuid(), Gid = Root ? 0 : ::getegid();
    const std::string Menu = MenuFolder();
    const std::string HelpUrl = HelpUrlFrom(JoinPath(Folder, "tuvrel.ini"));
    if (!Menu.empty()) {
        for (const char* Name : {MenuMainEntryName, MenuHelpEntryName, MenuUninstallEntryName})
            List.AddEntry({JoinPath(Menu, Name), false, Sha1Hex(MenuEntryText(Folder, Menu, Name, HelpUrl)), Uid, Gid});
        List.AddEntry({Menu, true, "", Uid, Gid});
    }
    unsigned DeskUid = Uid, DeskGid = Gid;
    const std::string Desktop = DesktopFolder();
    if (!Desktop.empty() && (!Root || InvokingIds(DeskUid, DeskGid))) {
        const std::string File = JoinPath(Desktop, DesktopEntryName);
        List.AddEntry({File, false, Sha1Hex(ShortcutText(JoinPath(Folder, MainProgramName), "", File, "", "")),
                       DeskUid, DeskGid});
    }
}

// Whether the main program runs with its data in Folder: its lock file there is locked (the
// program holds an flock on it); the file is only looked at, never made or removed.
bool ProgramRunning(const std::string& Folder) {
    int Fd = ::open(JoinPath(Folder, ProgramLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) return false;
    // A lock taken here goes with the descriptor.
    const bool Held = ::flock(Fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(Fd);
    return Held;
}

// A process (not this one) whose program lies in Folder, as "<pid> <program>"; empty when there is
// none that this process may see. A system install's program keeps its lock in the user's data
// folder, so only its executable tells that it runs from here. The install's own uninstaller is
// not counted: its first pass may still be ending when the copy it started looks.
std::string ProcessRunningFrom(const std::string& Folder) {
    char* Real = ::realpath(Folder.c_str(), nullptr);
    if (!Real) return {};
    const std::string Inside = StripTrailingSlashes(Real) + "/";
    std::free(Real);
    const std::string Uninstaller = Inside + UninstallerName;
    const std::string Self = std::to_string(::getpid());
    std::error_code Ec;
    for (fs::directory_iterator It("/proc", Ec), End; !Ec && It != End; It.increment(Ec)) {
        const std::string Pid = It->path().filename().string();
        if (Pid.empty() || Pid.find_first_not_of("0123456789") != std::string::npos || Pid == Self) continue;
        std::string Exe(4096, '\0');
        const ssize_t N = ::readlink(("/proc/" + Pid + "/exe").c_str(), Exe.data(), Exe.size());
        if (N <= 0) continue; // ended, a kernel thread, or another user's
        Exe.resize(static_cast<size_t>(N));
        const std::string Deleted = " (deleted)";
        if (Exe.size() > Deleted.size() && Exe.compare(Exe.size() - Deleted.size(), Deleted.size(), Deleted) == 0)
            Exe.resize(Exe.size() - Deleted.size());
        if (Exe.compare(0, Inside.size(), Inside) == 0 && Exe != Uninstaller) return Pid + " " + Exe;
    }
    return {};
}

// Why Folder, an install folder, cannot be removed by this process now; empty when it can.
std::string CannotRemoveReason(const std::string& Folder) {
    const TShellEnvironment& Env = ShellEnvironment();
    const bool Root = Env.IsRoot && Env.IsRoot();
    struct stat S {};
    if (::lstat(Folder.c_str(), &S) != 0) return "不是一个文件夹";
    const std::string Parent = ParentFolder(Folder);
    if (!Root && (::faccessat(AT_FDCWD, Folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
                  ::faccessat(AT_FDCWD, Parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0))
        return "没有权限修改这个文件夹或它所在的文件夹 \"" + Parent + "\"，删除它需要管理员权限，请用 sudo 运行";
    const unsigned Own = Root ? 0 : ::geteuid();
    if (S.st_uid != Own)
        return "安装文件夹属于另一个用户（uid " + std::to_string(S.st_uid) + "），请以该用户的身份运行卸载程序";
    // Only an install that no one else can change is removed: else its list could name anything
    // of the owner's (or root's) for removal.
    if (Root)
        if (std::string Why = SystemWayReason(Folder); !Why.empty()) return Why;
    const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) return "不是一个文件夹";
    const std::string Foreign = ForeignTreeReason(Fd, Folder, Own);
    ::close(Fd);
    if (!Foreign.empty()) return Foreign;
    if (ProgramRunning(Folder)) return "程序正在运行，请先退出";
    if (std::string Process = ProcessRunningFrom(Folder); !Process.empty())
        return "程序正在运行，请先退出（进程 " + Process + "）";
    return {};
}

// Whether ProgramPath is the first pass's copy in its private folder (only that one is cleaned up).
bool IsPrivateCopy(const std::string& ProgramPath) {
    fs::path P(ProgramPath);
    return P.filename() == UninstallCopyName && P.parent_path().filename().string().rfind("quelvo-uninstall-", 0) == 0;
}

// The private folder Folder of a copy, opened: a folder (not a link) of the running user's that
// no one else may enter; -1 otherwise.
int OpenPrivateFolder(const std::string& Folder) {
    const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) return -1;
    struct stat S {};
    if (::fstat(Fd, &S) != 0 || S.st_uid != ::geteuid() || (S.st_mode & 077) != 0) {
        ::close(Fd);
        errno = EPERM;
        return -1;
    }
    return Fd;
}

// Writes the clean-up script beside the copy and starts it; false (with a message) on failure.
bool StartCleanup(const std::string& ProgramPath, const TUninstallSettings& S) {
    if (!IsPrivateCopy(ProgramPath)) return true;
    const std::string Folder = ParentFolder(ProgramPath);
    const std::string Script = JoinPath(Folder, CleanupScriptName);
    const int Fd = OpenPrivateFolder(Folder);
    try {
        if (Fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + Script);
        WriteFileAtomicAt(Fd, CleanupScriptName, CleanupScriptText(), 0700, Script);
    } catch (const std::exception& E) {
        if (Fd >= 0) ::close(Fd);
        S.Dialogs->Error(E.what());
        return false;
    }
    ::close(Fd);
    const TShellEnvironment& Env = ShellEnvironment();
    if (!Env.IsRoot || !Env.IsRoot()) return S.Launcher->Start("nice", {"-n", "19", "/bin/sh", Script, ProgramPath}, Folder);
    // The superuser takes no program from the PATH it was given, which may be the caller's: nice
    // from a folder only root can change, and the script told the search path of such folders.
    const std::string SearchPath = TrustedSearchPath();
    if (SearchPath.empty()) return false;
    const std::string Nice = TrustedProgram("nice");
    if (Nice.empty()) return S.Launcher->Start("/bin/sh", {Script, ProgramPath, SearchPath}, Folder);
    return S.Launcher->Start(Nice, {"-n", "19", "/bin/sh", Script, ProgramPath, SearchPath}, Folder);
}

// Copies the file From into the folder DirFd as Name: a fresh file (O_CREAT|O_EXCL|O_NOFOLLOW),
// Mode set on it, flushed. 0 or an errno value.
int CopyInto(const std::string& From, int DirFd, const char* Name, unsigned Mode) {
    const int In = ::open(From.c_str(), O_RDONLY | O_CLOEXEC);
    if (In < 0) return errno;
    const int Out = ::openat(DirFd, Name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Out < 0) {
        const int Err = errno;
        ::close(In);
        return Err;
    }
    int Err = 0;
    char Buf[65536];
    for (ssize_t N; Err == 0 && (N = ::read(In, Buf, sizeof Buf)) != 0;) {
        if (N < 0) {
            if (errno != EINTR) Err = errno;
            continue;
        }
        for (ssize_t Put = 0; Put < N;) {
            const ssize_t W = ::write(Out, Buf + Put, static_cast<size_t>(N - Put));
            if (W < 0 && errno == EINTR) continue;
            if (W <= 0) {
                Err = W < 0 ? errno : EIO;
                break;
            }
            Put += W;
        }
    }
    if (Err == 0 && ::fchmod(Out, static_cast<mode_t>(Mode)) != 0) Err = errno;
    if (Err == 0 && ::fsync(Out) != 0) Err = errno;
    if (::close(Out) != 0 && Err == 0) Err = errno;
    ::close(In);
    return Err;
}

} // namespace

std::string ConfirmationText(const std::string& InstallFolder) {
    return "Quelvo提示：卸载将删除 \"" + InstallFolder + "\" 文件夹下所有文件，要终止卸载吗?";
}

std::string CleanupScriptText() {
    return "#!/bin/sh\n"
           "# Deletes the uninstaller's temporary copy \"$1\" (retrying for at most 10 s), then this\n"
           "# script and its folder. A second argument is the search path to use, given to the\n"
           "# superuser's run in place of the one it inherited.\n"
           "if [ $# -ge 2 ]; then PATH=$2; export PATH; fi\n"
           "i=0\n"
           "while [ -e \"$1\" ] || [ -L \"$1\" ]; do\n"
           "  rm -f -- \"$1\"\n"
           "  if [ -e \"$1\" ] || [ -L \"$1\" ]; then\n"
           "    i=$((i + 1))\n"
           "    [ \"$i\" -ge 10 ] && break\n"
           "    sleep 1\n"
           "  fi\n"
           "done\n"
           "rm -f -- \"$0\"\n"
           "rmdir -- \"$(dirname -- \"$0\")\" 2>/dev/null\n"
           "exit 0\n";
}

int ConfirmationPass(const std::string& ProgramPath, const TUninstallSettings& S) {
    const std::string Folder = ParentFolder(ProgramPath);
    std::string Why = NotInstallFolderReason(Folder);
    if (Why.empty()) Why = CannotRemoveReason(Folder);
    if (!Why.empty()) {
        S.Dialogs->Error("不能卸载 \"" + Folder + "\"：" + Why + "。\n没有删除任何文件。");
        return 1;
    }
    if (S.Dialogs->WarningYesNo(ConfirmationText(Folder))) return 0; // stop

    // The copy's private folder: the superuser's in the system's temporary folder, never in a
    // $TMPDIR that the caller of sudo may have passed on and can change under it.
    const TShellEnvironment& Env = ShellEnvironment();
    std::string Root = Env.IsRoot && Env.IsRoot() ? S.SystemTempRoot : S.TempRoot;
    if (Root.empty()) {
        const char* T = std::getenv("TMPDIR");
        Root = T && *T == '/' ? T : "/tmp";
    }
    std::string Private = JoinPath(Root, "quelvo-uninstall-XXXXXX");
    if (!::mkdtemp(Private.data())) {
        S.Dialogs->Error("无法创建临时文件夹：" + Root);
        return 1;
    }
    const std::string Copy = JoinPath(Private, UninstallCopyName);
    // Written and started only inside the folder just made, once it is known to be ours alone.
    const int Fd = OpenPrivateFolder(Private);
    const int Err = Fd < 0 ? errno : CopyInto(ProgramPath, Fd, UninstallCopyName, 0700);
    if (Err != 0 || !S.Launcher->Start(Copy, {RemovalPassOption, Folder}, Private)) {
        S.Dialogs->Error("无法启动卸载程序：" + Copy + (Err != 0 ? "\n" + std::string(std::strerror(Err)) : std::string()));
        if (Fd >= 0) {
            ::unlinkat(Fd, UninstallCopyName, 0);
            ::rmdir(Private.c_str());
        }
        if (Fd >= 0) ::close(Fd);
        return 1;
    }
    ::close(Fd);
    return 0;
}

int RemovalPass(const std::string& ProgramPath, const std::string& GivenFolder, const TUninstallSettings& S) {
    const std::string Own = ParentFolder(ProgramPath);
    if (::chdir(Own.c_str()) != 0) { /* the removal needs no current folder */
    }
    const std::string InstallFolder = StripTrailingSlashes(GivenFolder);
    // Everything is checked before anything is removed.
    std::string Why = NotInstallFolderReason(InstallFolder);
    if (Why.empty()) Why = CannotRemoveReason(InstallFolder);
    int RootFd = Why.empty() ? ::open(InstallFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    TInstallList List;
    if (Why.empty() && (RootFd < 0 || !ReadInstallList(RootFd, List))) Why = "无法读取安装清单";
    if (!Why.empty()) {
        if (RootFd >= 0) ::close(RootFd);
        S.Dialogs->Error("不能卸载 \"" + InstallFolder + "\"：" + Why + "。\n没有删除任何文件。");
        StartCleanup(ProgramPath, S);
        return 1;
    }
    const TShellEnvironment& Env = ShellEnvironment();
    const bool Root = Env.IsRoot && Env.IsRoot();
    if (List.Entries.empty()) AddEarlierEntries(InstallFolder, Root, List);
    std::vector<std::string> Left, Elsewhere;
    for (const TOuterEntry& E : List.Entries)
        if (!IsInstallersPlace(E, InstallFolder)) Elsewhere.push_back(E.Path);
    auto Remove = [&](const TOuterEntry& E) {
        const int Err = RemoveEntry(E, Root, InstallFolder);
        if (Err != 0 && Err != ESTALE) Left.push_back(E.Path);
    };

    // The entries the installer made and recorded, files first.
    for (const TOuterEntry& E : List.Entries)
        if (!E.Folder) {
            Remove(E);
            Pause(S);
        }
    // The user's auto-start entry, when it starts the main program of this install.
    if (const std::string AutoStart = UserAutoStartFolder(); !AutoStart.empty()) {
        unsigned Uid = ::geteuid(), Gid = ::getegid();
        if (!Root || InvokingIds(Uid, Gid)) {
            std::vector<std::string> Programs = {JoinPath(InstallFolder, MainProgramName)};
            std::error_code Ec;
            const std::string Real = fs::canonical(InstallFolder, Ec).string();
            if (!Ec && Real != InstallFolder) Programs.push_back(JoinPath(Real, MainProgramName));
            RemoveAsOwnerIf(AutoStart, AutoStartEntryName, Uid, Gid, Root,
                            [&](const struct stat& St, const std::string& Text) {
                                return S_ISREG(St.st_mode) && St.st_uid == Uid && StartsProgramAutorun(Text, Programs);
                            });
        }
        Pause(S);
    }

    // The install folder: whole when everything in it is ours, else what is ours.
    const TOwned Owned = ReadOwned(List);
    if (AllOurs(RootFd, ".", "", Owned)) {
        const fs::path P(InstallFolder);
        std::string Rest, Bad;
        int Parent = Root ? OpenSystemFolder(ParentFolder(InstallFolder), Rest, Bad)
                          : ::open(ParentFolder(InstallFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat A {}, B {};
        const bool Same = Parent >= 0 && Rest.empty() && ::fstat(RootFd, &A) == 0 &&
                          ::fstatat(Parent, P.filename().c_str(), &B, AT_SYMLINK_NOFOLLOW) == 0 &&
                          A.st_dev == B.st_dev && A.st_ino == B.st_ino;
        if (!Same || !RemoveAt(Parent, P.filename().string(), InstallFolder, Root)) Left.push_back(InstallFolder);
        if (Parent >= 0) ::close(Parent);
    } else {
        RemoveOurs(RootFd, "", InstallFolder, InstallFolder, Owned, Root, Left);
    }
    ::close(RootFd);

    // The folders the installer made, innermost first, when they are empty now; and the menu
    // folder, made by whichever install came first, once the last install's entries are gone.
    TInstallList Folders;
    for (const TOuterEntry& E : List.Entries)
        if (E.Folder) Folders.AddEntry(E);
    if (const std::string Menu = MenuFolder(); !Menu.empty())
        Folders.AddEntry({Menu, true, "", Root ? 0u : static_cast<unsigned>(::geteuid()),
                          Root ? 0u : static_cast<unsigned>(::getegid())});
    std::sort(Folders.Entries.begin(), Folders.Entries.end(),
              [](const TOuterEntry& A, const TOuterEntry& B) { return A.Path.size() > B.Path.size(); });
    for (const TOuterEntry& E : Folders.Entries) Remove(E);

    std::string Text;
    if (!Left.empty()) {
        Text = "卸载没有全部完成，以下项目仍然存在：";
        for (const std::string& L : Left) Text += "\n" + L;
    }
    if (!List.Dropped.empty()) {
        Text += std::string(Text.empty() ? "" : "\n\n") + "安装清单中以下各行的路径含有控制字符，已忽略：";
        for (const std::string& L : List.Dropped) Text += "\n" + L;
    }
    if (!Elsewhere.empty()) {
        Text += std::string(Text.empty() ? "" : "\n\n") + "安装清单中的以下项目不在安装程序写入的位置，没有删除：";
        for (const std::string& L : Elsewhere) Text += "\n" + L;
    }
    if (!Text.empty()) S.Dialogs->Error(Text);
    if (!StartCleanup(ProgramPath, S)) return 1;
    return Left.empty() ? 0 : 1;
}

int RunUninstaller(const std::string& ProgramPath, const std::vector<std::string>& Args, const TUninstallSettings& S) {
    if (Args.empty()) return ConfirmationPass(ProgramPath, S);
    if (Args.size() == 2 && Args[0] == RemovalPassOption) return RemovalPass(ProgramPath, Args[1], S);
    std::string Given;
    for (const std::string& A : Args) Given += " \"" + A + "\"";
    S.Dialogs->Error("卸载程序不接受参数" + Given + "。\n请直接运行安装文件夹中的 uninstall；没有删除任何文件。");
    return 2;
}
