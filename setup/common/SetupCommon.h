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
// Files the main program writes beside itself in a per-user install (removed with it).
const std::vector<std::string>& ProgramDataNames();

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

// --- Lists -----------------------------------------------------------------------------------------
// Reads a list of relative paths (lines; blank lines and lines starting with "#" skipped);
// false when the file cannot be read. Entries that are absolute or climb with ".." are dropped.
bool ReadPathList(const std::string& File, std::vector<std::string>& Paths);
// Writes a list atomically; raises std::system_error.
void WritePathList(const std::string& File, const std::vector<std::string>& Paths);

// --- The guard -------------------------------------------------------------------------------------
// Why Folder must not be removed or installed into as a whole: "/" , the user's home, an XDG user
// folder or base folder, a mount point. Empty when none of these holds.
std::string ProtectedFolderReason(const std::string& Folder);
// Why Folder is not an install folder of this program: it must be a folder (not a link) that
// holds the main program and the uninstaller as regular files and the install list, and must not
// be protected. Empty when it is one.
std::string NotInstallFolderReason(const std::string& Folder);
// Canonical paths: whether Inner is Outer or lies below it.
bool IsSameOrInside(const std::string& Inner, const std::string& Outer);

// --- Removal ---------------------------------------------------------------------------------------
// Removes Path (a folder with all its content): into the trash for a user, for real for the
// superuser. When the trash cannot take it, it is deleted only when it lies inside AllowDeleteIn
// (non-empty). True when Path is gone afterwards.
bool RemoveItem(const std::string& Path, const std::string& AllowDeleteIn = {});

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
