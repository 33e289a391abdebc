// Qk_Shell: the shell's special folders and shortcut files.
//
// Folders are asked for by their shell folder numbers (the CSIDL values below) and answered with
// the freedesktop folders of this system: the desktop from the user-dirs file, the applications
// menu, the autostart folder and the install root. A shortcut is a freedesktop desktop entry
// (".desktop" file).
#pragma once

#include <functional>

#include <sys/stat.h>
#include <string>
#include <utility>
#include <vector>

// Shell folder numbers.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
inline constexpr int CSIDL_COMMON_STARTUP = 0x0018;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
inline constexpr int CSIDL_APPDATA = 0x001a;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;

// What the folder lookups read of their surroundings. The defaults read the process: its
// environment, its effective user and the password database; tests replace them.
struct TShellEnvironment {
    // The value of an environment variable; empty when it is not set.
    std::function<std::string(const std::string& Name)> GetEnv;
    // Whether the program runs as the superuser (a system-wide install).
    std::function<bool()> IsRoot;
    // The home folder of a named user; empty when there is no such user.
    std::function<std::string(const std::string& User)> UserHome;
    // The system-wide folders used when running as the superuser.
    std::string SystemApplications = "/usr/local/share/applications";
    std::string SystemAutostart = "/etc/xdg/autostart";
    std::string SystemProgramFiles = "/opt";
    // The superuser's checks of the folders on a path's way from "/" start here: the folders
    // above it are taken as the system's own (tests point it at their sandbox).
    std::string TrustedTop = "/";
};
// The environment the lookups use now.
TShellEnvironment& ShellEnvironment();
// Puts the process defaults back.
void ResetShellEnvironment();

// The folder of a shell folder number, without a trailing "/" (but "/" itself stays "/"); empty
// when this system has no such folder or its location cannot be learned.
//  CSIDL_DESKTOP, CSIDL_DESKTOPDIRECTORY: the user's desktop (XDG_DESKTOP_DIR of the user-dirs
//    file, else $HOME/Desktop);
//  CSIDL_COMMON_DESKTOPDIRECTORY: as the superuser the desktop of the user who called sudo
//    (SUDO_USER; none without it), otherwise the user's own desktop;
//  CSIDL_PROGRAMS: $XDG_DATA_HOME/applications; CSIDL_COMMON_PROGRAMS: the same, or the system's
//    applications folder as the superuser;
//  CSIDL_STARTUP: $XDG_CONFIG_HOME/autostart; CSIDL_COMMON_STARTUP: the same, or the system's
//    autostart folder as the superuser;
//  CSIDL_PROGRAM_FILES: $XDG_DATA_HOME, or the system's install root as the superuser;
//  CSIDL_PERSONAL: $HOME; CSIDL_APPDATA: $XDG_CONFIG_HOME.
void GetSpecialFolderPath(int Csidl, std::string& Path);
std::string GetSpecialFolderPath(int Csidl);

// The desktop folder of a user whose home folder and configuration folder are given (reads
// "<ConfigHome>/user-dirs.dirs"); "<Home>/Desktop" when the file does not name one.
std::string UserDesktopFolder(const std::string& Home, const std::string& ConfigHome);
// The folder "<ConfigHome>/user-dirs.dirs" names for XDG_<Key>_DIR (Key: "DESKTOP", "DOCUMENTS",
// "DOWNLOAD", ...); empty when it names none.
std::string ReadUserDir(const std::string& Home, const std::string& ConfigHome, const std::string& Key);
// The folder the XDG base variable Var (e.g. "XDG_DATA_HOME") names when it is absolute, else
// $HOME + "/" + Fallback; empty without a home folder.
std::string XdgBaseFolder(const std::string& Var, const std::string& Fallback);

// Removes trailing "/" down to the root: "/a/b//" gives "/a/b", "///" gives "/"; nothing else
// is trimmed.
std::string StripTrailingSlashes(std::string Path);
// Folder + "/" + Name with exactly one "/" between them.
std::string JoinPath(const std::string& Folder, const std::string& Name);

// The message raised for a shortcut file whose name does not end in ".desktop".
inline constexpr const char* ShortcutExtensionMessage = "快捷方式的扩展名必须是 ′′DESKTOP′′!";

// Writes the shortcut LnkFile: a desktop entry of Type=Application named after the file's base
// name, whose Exec runs Target with Arguments (one argument, left out when empty), whose working
// folder (Path) is Target's folder, with Comment = Description and Icon = IconPath when they are
// not empty. With Environment ("NAME=value" entries), Exec starts Target through env with them:
// "env NAME=value <Target> <Arguments>". Every part of Exec is quoted by the Desktop Entry rules.
// The file is written under a temporary name and renamed into place (mode 0644).
// A name whose extension is not ".desktop" (letter case ignored) raises std::invalid_argument
// with ShortcutExtensionMessage and writes nothing; a failed write raises std::system_error.
void CreateShortcut(const std::string& Target, const std::string& Arguments, const std::string& LnkFile,
                    const std::string& Description, const std::string& IconPath,
                    const std::vector<std::string>& Environment = {});
// The text CreateShortcut writes for these arguments (the extension is checked the same way).
std::string ShortcutText(const std::string& Target, const std::string& Arguments, const std::string& LnkFile,
                         const std::string& Description, const std::string& IconPath,
                         const std::vector<std::string>& Environment = {});

// Writes a desktop entry with the given keys in the group "[Desktop Entry]" (values escaped as
// the key-file format requires), atomically, with the file mode Mode; raises std::system_error.
using TDesktopEntryKeys = std::vector<std::pair<std::string, std::string>>;
void WriteDesktopEntry(const std::string& File, const TDesktopEntryKeys& Keys, unsigned Mode = 0644);
// The text WriteDesktopEntry writes.
std::string DesktopEntryText(const TDesktopEntryKeys& Keys);

// Writes Content to File under a temporary name in the same folder, then renames it into place,
// with the file mode Mode; every step is checked and a failure raises std::system_error (the
// temporary file is removed then).
void WriteFileAtomic(const std::string& File, const std::string& Content, unsigned Mode = 0644);

// Quoting by the Desktop Entry rules: one argument of an Exec line (quoted when it holds a
// reserved character, "%" doubled), and a whole Exec value made of a program and its arguments.
std::string QuoteExecArgument(const std::string& Arg);
std::string ExecLine(const std::string& Program, const std::vector<std::string>& Args);
// The arguments of an Exec value (already unescaped as a key-file string), split by the same
// rules: blanks separate arguments, double quotes group them, and inside quotes a backslash
// takes the next of " ` $ \ literally; "%%" is a "%". False for a value that breaks the rules (an
// open quote, a reserved character outside quotes, a field code such as %f): no program can be
// told from it then.
bool SplitExecLine(const std::string& Exec, std::vector<std::string>& Args);
// A string value escaped for a key file (\\, \n, \t, \r, a leading blank as \s).
std::string EscapeDesktopValue(const std::string& Value);
// The inverse: \s \n \t \r \\ (any other backslash pair stays as it is).
std::string UnescapeDesktopValue(const std::string& Value);
// The value of Key in the group "[Desktop Entry]" of a desktop entry's text, unescaped; false
// when the key is missing or that group is not the text's first (the first of repeated keys
// counts).
bool DesktopEntryValue(const std::string& Text, const std::string& Key, std::string& Value);

// --- Walks that never follow a link ----------------------------------------------------------------
// These work below a folder descriptor, one name at a time, with O_NOFOLLOW: a symbolic link on
// the way is never followed, whoever planted it (a link met where a folder is wanted fails with
// ELOOP or ENOTDIR).

// Opens the folder Rel (relative, "/"-separated; empty or "." is DirFd's folder itself) below
// DirFd; with Create, missing folders on the way are made with Mode. The descriptor, or -1 with
// errno set.
int OpenFolderAt(int DirFd, const std::string& Rel, bool Create, unsigned Mode = 0755);
// Creates a fresh file ".<Base>.XXXXXX" in DirFd with O_CREAT|O_EXCL|O_NOFOLLOW and Mode; its
// name goes to Name. The descriptor, or -1 with errno set.
int CreateTempAt(int DirFd, const std::string& Base, std::string& Name, unsigned Mode = 0600);
// The suffixes CreateTempAt tries for a file Base, one a call; unset: random letters and digits.
// A test seam, to plant something at the names a write will try.
std::function<std::string(const std::string& Base)>& TempSuffixSource();
// Whether Name is a temporary that CreateTempAt makes for Base: "." + Base + "." and six letters
// or digits.
bool IsTempNameFor(const std::string& Name, const std::string& Base);
// Flushes the written temporary Temp in DirFd to the disk (fsync), closes Fd and renames it over
// Name (a link of that name is replaced, never written through), so that a crash never leaves
// Name empty or short. 0, or the errno of the step that failed; the temporary is then removed.
int CommitTempAt(int DirFd, int Fd, const std::string& Temp, const std::string& Name);
// Writes Content as Name in DirFd: a fresh temporary (CreateTempAt), fchmod to Mode, then
// committed (CommitTempAt). Shown names the file in the raised std::system_error.
void WriteFileAtomicAt(int DirFd, const std::string& Name, const std::string& Content, unsigned Mode,
                       const std::string& Shown);
// The names in the folder DirFd ("." and ".." left out); empty when it cannot be read.
std::vector<std::string> NamesInFolder(int DirFd);
// Deletes Name in DirFd, a folder with all its content, without following any link (a link is
// removed as a link). True when it is gone; errno holds the first failure otherwise.
bool RemoveTreeAt(int DirFd, const std::string& Name);
// Whether someone other than the owner may write the file or folder Fd, whose status is S: other
// users' write bit, the group's unless the group is the owner's own (a user-private group: the
// group of the owner's name is the owner's primary group and has no other member), or an entry of
// its access ACL for another user or for a named group that may write as far as the ACL's mask
// lets it (the mode bits show only that mask). An ACL that cannot be read counts as one that lets
// others write. The sticky bit changes nothing: in a sticky folder the others can still add
// entries.
bool WritableByOthers(int Fd, const struct stat& S);

// Work as another user. The superuser gives up its rights in a child process that makes only
// system calls prepared before the fork (the installer is multi-threaded, and nothing but
// async-signal-safe calls may run in the child of such a process): no allocation, no locks, no
// exceptions there. Uid and Gid: the user and its only group.
//
// Writes Content as the file Name in the folder Folder as that user: a fresh temporary (O_CREAT|
// O_EXCL|O_NOFOLLOW), fchmod to Mode, fsync, renamed over Name. 0, or an errno value.
int WriteFileAsUser(unsigned Uid, unsigned Gid, const std::string& Folder, const std::string& Name,
                    const std::string& Content, unsigned Mode);
// Looks at Name in the folder Folder as that user (never through a link at Name) and removes it
// when Decide, called in this process with its status and its content (a regular file of at most
// 1 MiB; empty otherwise), says so; a folder is removed only when it is empty, and nothing when
// Name no longer is the entry looked at. 0 when it is removed or was not there, ESTALE when Decide
// kept it, else an errno value (ENOTEMPTY for a folder that is not empty).
int RemoveAsUserIf(unsigned Uid, unsigned Gid, const std::string& Folder, const std::string& Name,
                   const std::function<bool(const struct stat& S, const std::string& Content)>& Decide);

// --- The trash -------------------------------------------------------------------------------------
// Moves Path (a file, link or folder with its content) into the trash of the running user by the
// freedesktop trash specification: the home trash ($XDG_DATA_HOME/Trash) when Path lies on its
// file system, else the top-directory trash of Path's file system ("$top/.Trash/$uid" when that is
// a sticky folder, not a link, else "$top/.Trash-$uid"). The info file is created first with
// O_EXCL, Path percent-encoded and the deletion date; then Path is renamed into "files/". True on
// success; the info file written goes to InfoFile.
bool MoveToTrash(const std::string& Path, std::string* InfoFile = nullptr);
// The same for the entry Name of the folder DirFd, which lies at Path (Path's folder is DirFd's):
// the entry is renamed out of DirFd by its name, never reached through Path again.
bool MoveToTrashAt(int DirFd, const std::string& Name, const std::string& Path, std::string* InfoFile = nullptr);
// A path percent-encoded for a trash info file's Path key (every byte but the unreserved ones and "/").
std::string EncodeTrashPath(const std::string& Path);
// Undoes the percent-encoding ("%" and two hex digits; anything else stays as it is).
std::string DecodeTrashPath(const std::string& Encoded);
