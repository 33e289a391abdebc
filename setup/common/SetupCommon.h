// What the installer and the uninstaller share: the fixed names, the folders they work in, the
// install list that marks an install folder, the guard that keeps them away from folders that are
// not theirs, the removal of an item (trash or delete), and the two seams they talk through: the
// dialogs and the program starter.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

// --- Fixed names ---------------------------------------------------------------------------------
inline constexpr const char* ProductName = "Quelvo";          // install, menu folder, desktop entry
inline constexpr const char* MainProgramName = "tuvrel";
inline constexpr const char* InstallerName = "install";
inline constexpr const char* UninstallerName = "uninstall";
inline constexpr const char* DesktopEntryName = "Quelvo.desktop";
inline constexpr const char* AutoStartEntryName = "Quelvo开机启动.desktop";
inline constexpr const char* MenuMainEntryName = "tuvrel.desktop";
inline constexpr const char* MenuHelpEntryName = "帮助.desktop";
inline constexpr const char* MenuUninstallEntryName = "卸载Quelvo.desktop";
// The release folder's list of what the installer copies (relative paths, one a line).
inline constexpr const char* ManifestName = "quelvo.manifest";
// The install folder's list of what was installed; it marks an install folder.
inline constexpr const char* InstallListName = ".quelvo-install";
// What the main program writes into its data folder, which in a per-user install is the install
// folder (removed with it): names, and name prefixes ending in "*" (the store's temporaries and
// the stores it set aside). "QtWebEngine" is what earlier versions let the web engine write there.
const std::vector<std::string>& ProgramDataNames();
// Whether Name (one file name) is one of ProgramDataNames.
bool IsProgramDataName(const std::string& Name);
// The lock the running main program holds in its data folder.
inline constexpr const char* ProgramLockName = "tuvrel.lock";

// --- Folders ---------------------------------------------------------------------------------------
// The default install folder: the program-files folder + "/Quelvo".
std::string DefaultInstallFolder();
// The menu folder "<applications>/Quelvo" and the desktop folder entries go to (empty: none).
std::string MenuFolder();
std::string DesktopFolder();
// The autostart folder of the user the setup works for: the caller of sudo when run as the
// superuser (empty without one), else the running user.
std::string UserAutoStartFolder();
// The user the setup works for when run as the superuser (SUDO_USER); empty otherwise.
std::string InvokingUser();
// That user's ids: SUDO_UID and SUDO_GID, else the password entry of SUDO_USER. False when not
// run as the superuser or no such user is known.
bool InvokingIds(unsigned& Uid, unsigned& Gid);

// --- Entries -----------------------------------------------------------------------------------
// The text of the menu entry Name (MenuMainEntryName, MenuHelpEntryName, MenuUninstallEntryName)
// in Menu for an install in Folder; HelpUrl is the help page's address.
std::string MenuEntryText(const std::string& Folder, const std::string& Menu, const std::string& Name,
                          const std::string& HelpUrl);
// The help page's address for the service host that the ini file IniFile names; empty without one.
std::string HelpUrlFrom(const std::string& IniFile);

// --- Lists -----------------------------------------------------------------------------------------
// Reads a list of relative paths (lines; blank lines and lines starting with "#" skipped);
// false when the file cannot be read. Entries that are absolute or climb with ".." are dropped.
bool ReadPathList(const std::string& File, std::vector<std::string>& Paths);
// Writes a list atomically; raises std::system_error.
void WritePathList(const std::string& File, const std::vector<std::string>& Paths);

// The install list: the installed files (relative paths) and every entry the installer made
// outside the install folder, each recorded before it was written as a line "<absolute path>\t
// <SHA-1 of its content>\t<uid>:<gid>" (a folder: the path ends in "/" and has no digest). Every
// path is percent-encoded (EncodeTrashPath), so that no name can break a line; a list of an
// earlier version (its first line "# Quelvo") holds the relative paths as they are. The
// uninstaller removes an entry only while it still is what was written.
inline constexpr const char* InstallListHeader = "# Quelvo install list 2";
struct TOuterEntry {
    std::string Path;
    bool Folder = false;
    std::string Digest;
    unsigned Uid = 0, Gid = 0;
    bool operator==(const TOuterEntry&) const = default;
};
struct TInstallList {
    std::vector<std::string> Files;
    std::vector<TOuterEntry> Entries;
    // The lines that were dropped because their path holds a NUL byte (or, outside the install
    // folder, any control byte), shown with such bytes as "?".
    std::vector<std::string> Dropped;
    void AddFile(const std::string& Rel);
    void AddEntry(const TOuterEntry& E);
};
// Reads the list in the folder DirFd (never through a link); false when it cannot be read.
// Entries that are not absolute, climb with "..", or hold a NUL byte (a file) or a control byte
// (an outer entry) are left out; the last two go to Dropped.
bool ReadInstallList(int DirFd, TInstallList& List);
// Writes it atomically into DirFd (O_EXCL temporary, renamed); raises std::system_error.
void WriteInstallList(int DirFd, const TInstallList& List, const std::string& Shown);
// Whether the outer entry E lies where the installer writes, the only places the uninstaller
// removes anything outside the install folder: a menu entry of the installer's names in the menu
// folder, the desktop entry in the desktop folder, or a folder that is the menu folder or lies on
// the way to it or to InstallFolder.
bool IsInstallersPlace(const TOuterEntry& E, const std::string& InstallFolder);

// --- Who may change what is installed ------------------------------------------------------------
// As the superuser, a folder is trusted only when no one but root can change it or any folder on
// its way from "/": each must be root's and writable by no one else (WritableByOthers; links on
// the way are resolved and their targets walked the same way; the folders above the shell
// environment's TrustedTop are not looked at). Opens the deepest existing folder of Path by such
// a walk: the descriptor, with the part of Path that does not exist yet in Rest; -1 with errno set
// otherwise, and Bad naming the folder that failed the check (empty for any other failure).
int OpenSystemFolder(const std::string& Path, std::string& Rest, std::string& Bad);
// Why Path (its existing part) is not a trusted place for the superuser: names the folder on its
// way that someone else may change. Empty when there is none.
std::string SystemWayReason(const std::string& Path);
// Why the folder DirFd (at Folder) is not one that only Owner changes: the folder or a folder in
// it is not Owner's or others may write it, or the install list in it is not a regular file of
// Owner's that only Owner may write. Empty when none of these holds.
std::string ForeignTreeReason(int DirFd, const std::string& Folder, unsigned Owner);

// --- Programs the superuser starts ----------------------------------------------------------------
// The folders of PATH (the system's usual folders when it is unset) that only root can change, by
// the walk of OpenSystemFolder, joined by ":". The superuser looks programs up there only: the PATH
// it was given is the caller's where sudo sets no secure_path, and under "sudo -E".
std::string TrustedSearchPath();
// The program Name in those folders, its links resolved: a regular file of root's that no one else
// may write, in a folder that only root can change. Empty when there is none.
std::string TrustedProgram(const std::string& Name);

// --- The auto-start entry ------------------------------------------------------------------------
// Whether the desktop entry Text starts one of Programs with the one argument "autorun", as the
// main program writes its auto-start entry: an Exec (read by the Desktop Entry quoting rules) of
// "<program> autorun", or "env NAME=VALUE ... <program> autorun".
bool StartsProgramAutorun(const std::string& Text, const std::vector<std::string>& Programs);

// --- The guard -------------------------------------------------------------------------------------
// Why Folder must not be removed or installed into as a whole: "/" , the user's home, an XDG user
// folder or base folder, a mount point. Empty when none of these holds.
std::string ProtectedFolderReason(const std::string& Folder);
// Why Folder is not an install folder of this program: it must be a folder (not a link) that
// holds the install list as a regular file, the main program and the uninstaller (when there:
// an install that stopped early has the list but not all files) as regular files, and must not
// be protected. Empty when it is one.
std::string NotInstallFolderReason(const std::string& Folder);
// Canonical paths: whether Inner is Outer or lies below it.
bool IsSameOrInside(const std::string& Inner, const std::string& Outer);

// --- Removal ---------------------------------------------------------------------------------------
// Removes Path (a folder with all its content): into the trash for a user (MoveToTrash), for real
// for the superuser, walking below Path's folder without following a link. When the trash cannot
// take it, it is deleted only when it lies inside AllowDeleteIn (non-empty). True when Path is
// gone afterwards.
bool ShellDelete(const std::string& Path, const std::string& AllowDeleteIn = {});
// The same for the entry Name of the folder DirFd, which lies at Path: by the descriptor and the
// name only, never by the path again. With MayDelete, a user's item that the trash cannot take is
// deleted.
bool ShellDeleteAt(int DirFd, const std::string& Name, const std::string& Path, bool MayDelete);

// --- Seams -----------------------------------------------------------------------------------------
class TSetupDialogs {
  public:
    virtual ~TSetupDialogs() = default;
    virtual void Information(const std::string& Text) = 0;
    virtual void Error(const std::string& Text) = 0;
    // A warning with Yes and No, Yes the default; Esc and the close button answer Yes.
    virtual bool WarningYesNo(const std::string& Text) = 0;
    // A question with Yes and No; Esc and the close button answer No.
    virtual bool QuestionYesNo(const std::string& Text) = 0;
    // A folder chooser; empty when cancelled.
    virtual std::string ChooseFolder(const std::string& Title) = 0;
};

class TLauncher {
  public:
    virtual ~TLauncher() = default;
    // Starts Program with Args in WorkDir, detached; true when it started.
    virtual bool Start(const std::string& Program, const std::vector<std::string>& Args,
                       const std::string& WorkDir) = 0;
};
// The real starter (QProcess::startDetached).
TLauncher& SystemLauncher();
