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
        return Paths.count(Rel) != 0 || (Rel.find('/') == std::string::npos && IsProgramDataName(Rel));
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
// links; into the trash for a user.
bool RemoveAt(int DirFd, const std::string& Name, const std::string& Path, const std::string& InstallFolder,
              bool Root) {
    return Root ? RemoveTreeAt(DirFd, Name) : ShellDelete(Path, InstallFolder);
}

// Removes what is ours below the folder DirFd (Rel, at Path) and collects what stays.
void RemoveOurs(int DirFd, const std::string& Rel, const std::string& Path, const std::string& InstallFolder,
                const TOwned& O, bool Root, std::vector<std::string>& Left) {
    for (const std::string& N : NamesInFolder(DirFd)) {
        const std::string ChildRel = Child(Rel, N), ChildPath = JoinPath(Path, N);
        struct stat S {};
        const bool IsDir = ::fstatat(DirFd, N.c_str(), &S, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(S.st_mode);
        if (AllOurs(DirFd, N, ChildRel, O)) {
            if (!RemoveAt(DirFd, N, ChildPath, InstallFolder, Root)) Left.push_back(ChildPath);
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

// Removes the entry E when it still is what the installer wrote: a file that is no link, owned
// by E's user, with E's content (Trash: into the trash, else for real); a folder of E's user when
// it is empty. 0 when it is gone (or was not there), ESTALE when it is kept, else an errno value.
int RemoveEntryIfUnchanged(const TOuterEntry& E, bool Trash) {
    const fs::path P(E.Path);
    const std::string Name = P.filename().string();
    int Dir = ::open(P.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Dir < 0) return errno == ENOENT ? 0 : errno;
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } CloseDir{Dir};
    struct stat S {};
    if (::fstatat(Dir, Name.c_str(), &S, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (S.st_uid != E.Uid) return ESTALE;
    if (E.Folder) {
        if (!S_ISDIR(S.st_mode)) return ESTALE;
        if (::unlinkat(Dir, Name.c_str(), AT_REMOVEDIR) == 0) return 0;
        return errno == ENOTEMPTY || errno == EEXIST ? ESTALE : errno;
    }
    if (!S_ISREG(S.st_mode)) return ESTALE;
    int Fd = ::openat(Dir, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) return errno == ELOOP ? ESTALE : errno;
    struct stat F {};
    std::string Text;
    if (::fstat(Fd, &F) == 0 && S_ISREG(F.st_mode) && F.st_ino == S.st_ino && F.st_size < (1 << 20)) {
        char Buf[8192];
        for (ssize_t N; (N = ::read(Fd, Buf, sizeof Buf)) > 0;) Text.append(Buf, static_cast<size_t>(N));
    } else {
        ::close(Fd);
        return ESTALE;
    }
    ::close(Fd);
    if (Sha1Hex(Text) != E.Digest) return ESTALE;
    if (Trash) return MoveToTrash(E.Path) ? 0 : errno;
    return ::unlinkat(Dir, Name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

// The same as the user the entry belongs to when that is not the running superuser.
int RemoveEntry(const TOuterEntry& E, bool Root) {
    if (!Root) return E.Uid == ::geteuid() ? RemoveEntryIfUnchanged(E, true) : ESTALE;
    if (E.Uid == 0) return RemoveEntryIfUnchanged(E, false);
    return RunAsUser(E.Uid, E.Gid, [&] { return RemoveEntryIfUnchanged(E, false); });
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
    if (ProgramRunning(Folder)) return "程序正在运行，请先退出";
    return {};
}

// Whether ProgramPath is the first pass's copy in its private folder (only that one is cleaned up).
bool IsPrivateCopy(const std::string& ProgramPath) {
    fs::path P(ProgramPath);
    return P.filename() == UninstallCopyName && P.parent_path().filename().string().rfind("quelvo-uninstall-", 0) == 0;
}

// Writes the clean-up script beside the copy and starts it; false (with a message) on failure.
bool StartCleanup(const std::string& ProgramPath, const TUninstallSettings& S) {
    if (!IsPrivateCopy(ProgramPath)) return true;
    const std::string Folder = ParentFolder(ProgramPath);
    const std::string Script = JoinPath(Folder, CleanupScriptName);
    try {
        WriteFileAtomic(Script, CleanupScriptText(), 0700);
    } catch (const std::exception& E) {
        S.Dialogs->Error(E.what());
        return false;
    }
    return S.Launcher->Start("nice", {"-n", "19", "/bin/sh", Script, ProgramPath}, Folder);
}

} // namespace

std::string ConfirmationText(const std::string& InstallFolder) {
    return "Quelvo提示：卸载将删除 \"" + InstallFolder + "\" 文件夹下所有文件，要终止卸载吗?";
}

std::string CleanupScriptText() {
    return "#!/bin/sh\n"
           "# Deletes the uninstaller's temporary copy \"$1\" (retrying for at most 10 s), then this\n"
           "# script and its folder.\n"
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

    std::string Root = S.TempRoot;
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
    std::error_code Ec;
    fs::copy_file(ProgramPath, Copy, fs::copy_options::overwrite_existing, Ec);
    if (!Ec) fs::permissions(Copy, fs::perms::owner_all, Ec);
    if (Ec || !S.Launcher->Start(Copy, {RemovalPassOption, Folder}, Private)) {
        S.Dialogs->Error("无法启动卸载程序：" + Copy + (Ec ? "\n" + Ec.message() : std::string()));
        fs::remove_all(Private, Ec);
        return 1;
    }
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
    std::vector<std::string> Left;
    auto Remove = [&](const TOuterEntry& E) {
        const int Err = RemoveEntry(E, Root);
        if (Err != 0 && Err != ESTALE) Left.push_back(E.Path);
    };

    // The entries the installer made and recorded, files first.
    for (const TOuterEntry& E : List.Entries)
        if (!E.Folder) {
            Remove(E);
            Pause(S);
        }
    // The user's auto-start entry, when it is the one the main program of this install writes.
    if (const std::string AutoStart = UserAutoStartFolder(); !AutoStart.empty()) {
        TOuterEntry E;
        E.Path = JoinPath(AutoStart, AutoStartEntryName);
        E.Uid = ::geteuid();
        E.Gid = ::getegid();
        const bool Known = !Root || InvokingIds(E.Uid, E.Gid);
        std::vector<std::string> Programs = {JoinPath(InstallFolder, MainProgramName)};
        std::error_code Ec;
        const std::string Real = fs::canonical(InstallFolder, Ec).string();
        if (!Ec && Real != InstallFolder) Programs.push_back(JoinPath(Real, MainProgramName));
        for (const std::string& Program : Programs) {
            E.Digest = Sha1Hex(ShortcutText(Program, "autorun", E.Path, "", ""));
            if (Known && RemoveEntry(E, Root) == 0) break;
        }
        Pause(S);
    }

    // The install folder: whole when everything in it is ours, else what is ours.
    const TOwned Owned = ReadOwned(List);
    if (AllOurs(RootFd, ".", "", Owned)) {
        const fs::path P(InstallFolder);
        int Parent = ::open(ParentFolder(InstallFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat A {}, B {};
        const bool Same = Parent >= 0 && ::fstat(RootFd, &A) == 0 &&
                          ::fstatat(Parent, P.filename().c_str(), &B, AT_SYMLINK_NOFOLLOW) == 0 &&
                          A.st_dev == B.st_dev && A.st_ino == B.st_ino;
        if (!Same || !RemoveAt(Parent, P.filename().string(), InstallFolder, InstallFolder, Root))
            Left.push_back(InstallFolder);
        if (Parent >= 0) ::close(Parent);
    } else {
        RemoveOurs(RootFd, "", InstallFolder, InstallFolder, Owned, Root, Left);
    }
    ::close(RootFd);

    // The folders the installer made, innermost first, when they are empty now.
    std::vector<TOuterEntry> Folders;
    for (const TOuterEntry& E : List.Entries)
        if (E.Folder) Folders.push_back(E);
    std::sort(Folders.begin(), Folders.end(),
              [](const TOuterEntry& A, const TOuterEntry& B) { return A.Path.size() > B.Path.size(); });
    for (const TOuterEntry& E : Folders) Remove(E);

    if (!Left.empty()) {
        std::string Text = "卸载没有全部完成，以下项目仍然存在：";
        for (const std::string& L : Left) Text += "\n" + L;
        S.Dialogs->Error(Text);
    }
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
