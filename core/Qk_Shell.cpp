/*
 * Resolves the user's special folders from XDG variables, the user-dirs.dirs file and the password
 * database. It builds and parses desktop-entry and Exec text, writes files through a temp file
 * plus rename, and moves items into the freedesktop trash. A process-wide TShellEnvironment from
 * ShellEnvironment supplies environment lookups, the superuser test and system paths.
 * TempSuffixSource can replace the random suffixes of temp names. The *At functions work relative
 * to open folder descriptors and do not follow links in the names they open. WriteFileAsUser and
 * RemoveAsUserIf fork a child that takes on another uid and gid; for a removal, the child asks the
 * parent over a socket pair before it unlinks.
 */
#include "core/Qk_Shell.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ctime>
#include <random>

namespace {

std::string ProcessGetEnv(const std::string& Name) {
    // An unset variable and an empty one both give the empty string, so callers cannot tell the
    // two apart.
    const char* V = std::getenv(Name.c_str());
    return V ? std::string(V) : std::string();
}

std::string ProcessUserHome(const std::string& User) {
    if (User.empty()) return {};
    struct passwd Pw {};
    struct passwd* Found = nullptr;
    std::string Buf(16384, '\0');
    // Reentrant lookup with a 16 KiB buffer. An unknown user, a lookup error or a missing home
    // field all give the empty string.
    if (getpwnam_r(User.c_str(), &Pw, Buf.data(), Buf.size(), &Found) != 0 || !Found || !Pw.pw_dir) return {};
    return Pw.pw_dir;
}

TShellEnvironment DefaultEnvironment() {
    TShellEnvironment E;
    // Binds the real process: getenv, the effective uid compared with 0, and the password
    // database. The System* paths keep the values a default TShellEnvironment holds.
    E.GetEnv = ProcessGetEnv;
    E.IsRoot = [] { return geteuid() == 0; };
    E.UserHome = ProcessUserHome;
    return E;
}

std::string OwnHome(const TShellEnvironment& E) {
    // HOME wins even when it names some other folder. Only an empty or unset HOME falls back to
    // the password entry of the effective uid.
    std::string Home = E.GetEnv("HOME");
    if (!Home.empty()) return Home;
    struct passwd Pw {};
    struct passwd* Found = nullptr;
    std::string Buf(16384, '\0');
    if (getpwuid_r(geteuid(), &Pw, Buf.data(), Buf.size(), &Found) == 0 && Found && Pw.pw_dir) return Pw.pw_dir;
    return {};
}

// An XDG base folder: the variable when it holds an absolute path, else Home + Fallback.
std::string XdgHome(const TShellEnvironment& E, const char* Var, const char* Fallback) {
    std::string V = E.GetEnv(Var);
    // A relative value is ignored. For example, XDG_CONFIG_HOME="cfg" with HOME=/home/a gives
    // /home/a/.config.
    if (!V.empty() && V[0] == '/') return V;
    std::string Home = OwnHome(E);
    if (Home.empty()) return {};
    return JoinPath(Home, Fallback);
}

std::string LowerAscii(std::string S) {
    for (char& C : S)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return S;
}

[[noreturn]] void RaiseErrno(int Err, const std::string& What) {
    // Uses generic_category, so what() carries the text for the errno value after the What prefix.
    throw std::system_error(Err, std::generic_category(), What);
}

} // namespace

TShellEnvironment& ShellEnvironment() {
    // A function-local static, built on the first call. Callers may change its members in place;
    // ResetShellEnvironment puts the process defaults back.
    static TShellEnvironment Env = DefaultEnvironment();
    return Env;
}

void ResetShellEnvironment() {
    ShellEnvironment() = DefaultEnvironment();
}

std::string StripTrailingSlashes(std::string Path) {
    while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
    return Path;
}

std::string JoinPath(const std::string& Folder, const std::string& Name) {
    std::string F = StripTrailingSlashes(Folder);
    size_t Skip = 0;
    while (Skip < Name.size() && Name[Skip] == '/') ++Skip;
    // Leading slashes of Name are always dropped. ("", "/b") gives "b", ("a/", "/b") gives "a/b"
    // and ("/", "x") gives "/x".
    if (F.empty()) return Name.substr(Skip);
    if (F.back() == '/') return F + Name.substr(Skip); // the root
    return F + "/" + Name.substr(Skip);
}

std::string ReadUserDir(const std::string& Home, const std::string& ConfigHome, const std::string& Key) {
    if (Home.empty()) return {};
    // Lines look like XDG_DESKTOP_DIR="$HOME/Desktop". Every matching line overwrites Found, so
    // the last one in the file wins.
    const std::string Prefix = "XDG_" + Key + "_DIR=";
    std::ifstream In(JoinPath(ConfigHome, "user-dirs.dirs"));
    std::string Line, Found;
    // A missing or unreadable file simply yields no lines, and the result is the empty string.
    while (In && std::getline(In, Line)) {
        size_t P = Line.find_first_not_of(" \t");
        if (P == std::string::npos || Line[P] == '#') continue;
        if (Line.compare(P, Prefix.size(), Prefix) != 0) continue;
        std::string V = Line.substr(P + Prefix.size());
        while (!V.empty() && (V.back() == '\r' || V.back() == ' ' || V.back() == '\t')) V.pop_back();
        // Only double-quoted values count. An unquoted or half-quoted line is skipped rather than
        // read.
        if (V.size() < 2 || V.front() != '"' || V.back() != '"') continue;
        V = V.substr(1, V.size() - 2);
        std::string Out;
        for (size_t I = 0; I < V.size(); ++I) { // the file's shell quoting: \" \\ \$ \`
            // A backslash is dropped and the next byte kept as it is. A trailing lone backslash
            // stays.
            if (V[I] == '\\' && I + 1 < V.size()) ++I;
            Out += V[I];
        }
        // $HOME is replaced only when it stands alone or is followed by "/". For example,
        // "$HOME/Desk top/" with Home "/home/a/" gives "/home/a/Desk top" after the final strip.
        // "$HOMEX" and relative values are ignored.
        if (Out.rfind("$HOME", 0) == 0 && (Out.size() == 5 || Out[5] == '/'))
            Found = StripTrailingSlashes(Home) + Out.substr(5);
        else if (!Out.empty() && Out[0] == '/')
            Found = Out;
    }
    return Found.empty() ? Found : StripTrailingSlashes(Found);
}

std::string UserDesktopFolder(const std::string& Home, const std::string& ConfigHome) {
    if (Home.empty()) return {};
    std::string Found = ReadUserDir(Home, ConfigHome, "DESKTOP");
    // Without a usable entry, the desktop is Home/Desktop, whether or not that folder exists.
    return Found.empty() ? JoinPath(Home, "Desktop") : Found;
}

void GetSpecialFolderPath(int Csidl, std::string& Path) {
    const TShellEnvironment& E = ShellEnvironment();
    // An unset IsRoot function counts as not being the superuser.
    const bool Root = E.IsRoot && E.IsRoot();
    auto OwnDesktop = [&] {
        std::string Home = OwnHome(E);
        return UserDesktopFolder(Home, XdgHome(E, "XDG_CONFIG_HOME", ".config"));
    };
    std::string P;
    switch (Csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: P = OwnDesktop(); break;
    // As superuser, the common desktop is that of the user named by SUDO_USER. That user's
    // settings are read from their own home's .config, ignoring XDG_CONFIG_HOME. An empty
    // SUDO_USER or an unknown user leaves the result empty.
    case CSIDL_COMMON_DESKTOPDIRECTORY:
        if (Root) {
            std::string Home = E.UserHome ? E.UserHome(E.GetEnv("SUDO_USER")) : std::string();
            if (!Home.empty()) P = UserDesktopFolder(Home, JoinPath(Home, ".config"));
        } else {
            P = OwnDesktop();
        }
        break;
    case CSIDL_PROGRAMS: {
        std::string D = XdgHome(E, "XDG_DATA_HOME", ".local/share");
        if (!D.empty()) P = JoinPath(D, "applications");
        break;
    }
    // The superuser gets the system-wide folders from the environment. Everyone else gets their
    // own per-user folder, the same one CSIDL_PROGRAMS gives.
    case CSIDL_COMMON_PROGRAMS:
        if (Root) {
            P = E.SystemApplications;
        } else {
            std::string D = XdgHome(E, "XDG_DATA_HOME", ".local/share");
            if (!D.empty()) P = JoinPath(D, "applications");
        }
        break;
    case CSIDL_STARTUP: {
        std::string C = XdgHome(E, "XDG_CONFIG_HOME", ".config");
        if (!C.empty()) P = JoinPath(C, "autostart");
        break;
    }
    case CSIDL_COMMON_STARTUP:
        if (Root) {
            P = E.SystemAutostart;
        } else {
            std::string C = XdgHome(E, "XDG_CONFIG_HOME", ".config");
            if (!C.empty()) P = JoinPath(C, "autostart");
        }
        break;
    // For a normal user, program files are the data home itself, not a subfolder of it.
    case CSIDL_PROGRAM_FILES: P = Root ? E.SystemProgramFiles : XdgHome(E, "XDG_DATA_HOME", ".local/share"); break;
    case CSIDL_PERSONAL: P = OwnHome(E); break;
    case CSIDL_APPDATA: P = XdgHome(E, "XDG_CONFIG_HOME", ".config"); break;
    default: break;
    }
    // Path is always assigned. It is empty for an unknown Csidl or when no home can be found.
    Path = StripTrailingSlashes(P);
}

std::string XdgBaseFolder(const std::string& Var, const std::string& Fallback) {
    // The same XDG rule as the special folders use: an absolute variable value, else the home
    // folder joined with Fallback.
    return XdgHome(ShellEnvironment(), Var.c_str(), Fallback.c_str());
}

std::string GetSpecialFolderPath(int Csidl) {
    std::string P;
    GetSpecialFolderPath(Csidl, P);
    return P;
}

std::string EscapeDesktopValue(const std::string& Value) {
    std::string Out;
    Out.reserve(Value.size() + 8);
    for (size_t I = 0; I < Value.size(); ++I) {
        char C = Value[I];
        switch (C) {
        case '\\': Out += "\\\\"; break;
        case '\n': Out += "\\n"; break;
        case '\t': Out += "\\t"; break;
        case '\r': Out += "\\r"; break;
        case ' ':
            // Only a leading blank needs \s; inner blanks are kept. For example, " a b" becomes
            // "\sa b". UnescapeDesktopValue turns each of these escapes back.
            if (I == 0) Out += "\\s";
            else Out += ' ';
            break;
        default: Out += C;
        }
    }
    return Out;
}

std::string QuoteExecArgument(const std::string& Arg) {
    static const char* Reserved = " \t\n\"'\\><~|&;$*?#()`";
    bool NeedQuotes = Arg.empty() || Arg.find_first_of(Reserved) != std::string::npos;
    std::string Out;
    if (NeedQuotes) Out += '"';
    for (char C : Arg) {
        if (C == '%') {
            Out += "%%";
            continue;
        }
        if (NeedQuotes && (C == '"' || C == '`' || C == '$' || C == '\\')) Out += '\\';
        Out += C;
    }
    if (NeedQuotes) Out += '"';
    return Out;
}

std::string ExecLine(const std::string& Program, const std::vector<std::string>& Args) {
    std::string Line = QuoteExecArgument(Program);
    // Each part is quoted on its own and joined by single blanks. SplitExecLine reads this form
    // back into the same list.
    for (const std::string& A : Args) Line += " " + QuoteExecArgument(A);
    return Line;
}

bool SplitExecLine(const std::string& Exec, std::vector<std::string>& Args) {
    static const std::string Reserved = " \t\n\"'\\><~|&;$*?#()`";
    // Args is cleared first. After a false result it may still hold the arguments parsed before
    // the error.
    Args.clear();
    size_t I = 0;
    const size_t N = Exec.size();
    while (I < N) {
        // Only a blank separates arguments. A tab or newline outside quotes is a reserved
        // character, so it makes the line fail.
        if (Exec[I] == ' ') {
            ++I;
            continue;
        }
        std::string Arg;
        if (Exec[I] == '"') {
            for (++I;; ++I) {
                if (I >= N) return false; // the quote is never closed
                const char C = Exec[I];
                if (C == '"') break;
                if (C == '\\') {
                    if (I + 1 >= N) return false;
                    const char E = Exec[I + 1];
                    if (E != '"' && E != '`' && E != '$' && E != '\\') return false;
                    Arg += E;
                    ++I;
                    continue;
                }
                if (C == '`' || C == '$') return false; // must be escaped inside quotes
                if (C == '%') {
                    // A single % starts a field code such as %f, which this parser rejects. Only
                    // %% is taken, as a literal %.
                    if (I + 1 >= N || Exec[I + 1] != '%') return false; // a field code
                    Arg += '%';
                    ++I;
                    continue;
                }
                Arg += C;
            }
            ++I; // the closing quote ends the argument
            // Text glued to a closing quote, as in "a"b, is refused.
            if (I < N && Exec[I] != ' ') return false;
        } else {
            for (; I < N && Exec[I] != ' '; ++I) {
                const char C = Exec[I];
                if (Reserved.find(C) != std::string::npos) return false;
                if (C == '%') {
                    if (I + 1 >= N || Exec[I + 1] != '%') return false;
                    // Skips the second % of the pair. The C added below is the first, so "c%%d"
                    // yields c%d.
                    ++I;
                }
                Arg += C;
            }
        }
        Args.push_back(Arg);
    }
    return true;
}

std::string UnescapeDesktopValue(const std::string& Value) {
    std::string Out;
    Out.reserve(Value.size());
    for (size_t I = 0; I < Value.size(); ++I) {
        // A backslash as the very last byte has nothing to escape and is kept literally.
        if (Value[I] != '\\' || I + 1 >= Value.size()) {
            Out += Value[I];
            continue;
        }
        switch (Value[I + 1]) {
        case 's': Out += ' '; break;
        case 'n': Out += '\n'; break;
        case 't': Out += '\t'; break;
        case 'r': Out += '\r'; break;
        case '\\': Out += '\\'; break;
        // Unknown escapes keep both bytes, so "\q" stays "\q".
        default: Out += Value.substr(I, 2); break;
        }
        ++I;
    }
    return Out;
}

// Returns the first value of Key in the first group, and only when that group is [Desktop Entry];
// lines before any group are ignored. The key must match exactly, so Name[de] never matches Name.
// Blanks before "=" and after it are skipped, and the value is unescaped.
bool DesktopEntryValue(const std::string& Text, const std::string& Key, std::string& Value) {
    bool InEntry = false, SeenGroup = false;
    size_t From = 0;
    while (From < Text.size()) {
        size_t To = Text.find('\n', From);
        if (To == std::string::npos) To = Text.size();
        std::string Line = Text.substr(From, To - From);
        From = To + 1;
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (Line.empty() || Line[0] == '#') continue;
        if (Line[0] == '[') {
            // The first group of a desktop entry is "[Desktop Entry]"; a later one ends it.
            InEntry = !SeenGroup && Line == "[Desktop Entry]";
            SeenGroup = true;
            continue;
        }
        if (!InEntry) continue;
        const size_t Eq = Line.find('=');
        if (Eq == std::string::npos) continue;
        size_t KeyEnd = Eq;
        while (KeyEnd > 0 && Line[KeyEnd - 1] == ' ') --KeyEnd;
        // Both checks are needed: compare alone would accept a line key that is only a prefix of
        // Key.
        if (Line.compare(0, KeyEnd, Key) != 0 || KeyEnd != Key.size()) continue;
        size_t ValueFrom = Eq + 1;
        while (ValueFrom < Line.size() && Line[ValueFrom] == ' ') ++ValueFrom;
        Value = UnescapeDesktopValue(Line.substr(ValueFrom));
        return true;
    }
    return false;
}

void WriteFileAtomic(const std::string& File, const std::string& Content, unsigned Mode) {
    std::filesystem::path P(File);
    std::string Base = P.filename().string();
    // A path whose last part is empty, such as "dir/", names no file, so it fails with EISDIR.
    if (Base.empty()) RaiseErrno(EISDIR, "cannot write " + File);
    // A bare name is written in the current folder.
    std::string Folder = P.has_parent_path() ? P.parent_path().string() : std::string(".");
    int Dir = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Dir < 0) RaiseErrno(errno, "cannot write " + File);
    // The folder descriptor is closed on both the throwing and the normal path; the error itself
    // propagates unchanged.
    try {
        WriteFileAtomicAt(Dir, Base, Content, Mode, File);
    } catch (...) {
        ::close(Dir);
        throw;
    }
    ::close(Dir);
}

std::string DesktopEntryText(const TDesktopEntryKeys& Keys) {
    std::string Text = "[Desktop Entry]\n";
    // Keys are written in the given order. Only values are escaped; keys must already be valid.
    for (const auto& [Key, Value] : Keys) Text += Key + "=" + EscapeDesktopValue(Value) + "\n";
    return Text;
}

void WriteDesktopEntry(const std::string& File, const TDesktopEntryKeys& Keys, unsigned Mode) {
    WriteFileAtomic(File, DesktopEntryText(Keys), Mode);
}

void CreateShortcut(const std::string& Target, const std::string& Arguments, const std::string& LnkFile,
                    const std::string& Description, const std::string& IconPath,
                    const std::vector<std::string>& Environment) {
    // The shortcut file is always given mode 0644, whatever the caller's umask.
    WriteFileAtomic(LnkFile, ShortcutText(Target, Arguments, LnkFile, Description, IconPath, Environment), 0644);
}

std::string ShortcutText(const std::string& Target, const std::string& Arguments, const std::string& LnkFile,
                         const std::string& Description, const std::string& IconPath,
                         const std::vector<std::string>& Environment) {
    const std::string Ext = ".desktop";
    size_t Slash = LnkFile.find_last_of('/');
    std::string Base = Slash == std::string::npos ? LnkFile : LnkFile.substr(Slash + 1);
    // The base name must end in ".desktop" in any letter case and have something before it.
    // "App.DESKTOP" passes, while ".desktop" alone throws.
    if (Base.size() <= Ext.size() || LowerAscii(Base.substr(Base.size() - Ext.size())) != Ext)
        throw std::invalid_argument(ShortcutExtensionMessage);
    std::string Name = Base.substr(0, Base.size() - Ext.size());
    size_t TSlash = Target.find_last_of('/');
    // The Path key is the target's folder. "/usr/bin/app" gives "/usr/bin", "/app" gives "/" and a
    // bare name gives no Path key.
    std::string Folder = TSlash == std::string::npos ? std::string() : Target.substr(0, TSlash == 0 ? 1 : TSlash);

    std::vector<std::string> Args;
    // Arguments stays one argument. "-v x" contains a blank, so it is quoted whole as "-v x"
    // rather than split.
    if (!Arguments.empty()) Args.push_back(Arguments);
    std::string Exec = ExecLine(Target, Args);
    if (!Environment.empty()) {
        std::vector<std::string> Rest = Environment;
        Rest.push_back(Target);
        Rest.insert(Rest.end(), Args.begin(), Args.end());
        // With an environment, the line runs env with the NAME=value items first, then the target,
        // then its argument. For example: env A=1 /usr/bin/app.
        Exec = ExecLine("env", Rest);
    }
    TDesktopEntryKeys Keys = {{"Type", "Application"}, {"Name", Name}, {"Exec", Exec}};
    if (!Folder.empty()) Keys.emplace_back("Path", Folder);
    if (!Description.empty()) Keys.emplace_back("Comment", Description);
    if (!IconPath.empty()) Keys.emplace_back("Icon", IconPath);
    return DesktopEntryText(Keys);
}

// --- Walks that never follow a link ----------------------------------------------------------------

namespace {

std::vector<std::string> SplitRel(const std::string& Rel) {
    std::vector<std::string> Parts;
    size_t From = 0;
    // The <= bound lets the last part be read even when it is empty. Empty parts and "." are
    // dropped, so "a//./b/" gives a and b; ".." is kept for the caller to refuse.
    while (From <= Rel.size()) {
        size_t To = Rel.find('/', From);
        if (To == std::string::npos) To = Rel.size();
        std::string Part = Rel.substr(From, To - From);
        if (!Part.empty() && Part != ".") Parts.push_back(Part);
        From = To + 1;
    }
    return Parts;
}

std::string RandomSuffix(const std::string& Base) {
    // An installed source wins and its result is used as the suffix verbatim.
    if (const std::function<std::string(const std::string&)>& Source = TempSuffixSource()) return Source(Base);
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Each thread has its own generator, seeded from random_device mixed with the process id.
    static thread_local std::mt19937_64 Gen{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
    std::string S(6, 'x');
    // Six characters from the 62 letters and digits; sizeof minus one skips the terminating zero.
    for (char& C : S) C = Letters[Gen() % (sizeof(Letters) - 1)];
    return S;
}

} // namespace

// Empty by default. A suffix it supplies is used as is, and IsTempNameFor recognises only
// 6-character alphanumeric ones.
std::function<std::string(const std::string&)>& TempSuffixSource() {
    static std::function<std::string(const std::string&)> Source;
    return Source;
}

bool IsTempNameFor(const std::string& Name, const std::string& Base) {
    // The expected form is "." + Base + "." + 6 letters or digits, hence Base.size() + 8. For
    // example, Base "a.txt" matches ".a.txt.Ab3xY9".
    if (Base.empty() || Name.size() != Base.size() + 8 || Name[0] != '.' || Name[Base.size() + 1] != '.') return false;
    if (Name.compare(1, Base.size(), Base) != 0) return false;
    for (size_t I = Base.size() + 2; I < Name.size(); ++I) {
        const char C = Name[I];
        if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9'))) return false;
    }
    return true;
}

int OpenFolderAt(int DirFd, const std::string& Rel, bool Create, unsigned Mode) {
    // Reopening "." gives the caller a descriptor of its own. An empty Rel returns just that
    // descriptor, and the caller must close whatever is returned.
    int Fd = ::openat(DirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0) return -1;
    for (const std::string& Part : SplitRel(Rel)) {
        if (Part == "..") {
            ::close(Fd);
            // ".." could climb out of DirFd, so it is refused outright with EPERM.
            errno = EPERM;
            return -1;
        }
        // O_NOFOLLOW on every step makes a link anywhere in Rel fail instead of being followed.
        int Next = ::openat(Fd, Part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (Next < 0 && errno == ENOENT && Create) {
            // EEXIST is tolerated, since another process may create the folder between the failed
            // open and mkdirat; the open below then takes it.
            if (::mkdirat(Fd, Part.c_str(), static_cast<mode_t>(Mode)) != 0 && errno != EEXIST) {
                int Err = errno;
                ::close(Fd);
                errno = Err;
                return -1;
            }
            Next = ::openat(Fd, Part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // errno is saved before close, which may change it, so the caller sees the error of the
        // failed open.
        int Err = errno;
        ::close(Fd);
        if (Next < 0) {
            errno = Err;
            return -1;
        }
        Fd = Next;
    }
    return Fd;
}

int CreateTempAt(int DirFd, const std::string& Base, std::string& Name, unsigned Mode) {
    // O_EXCL never reuses an existing name. Only a name clash retries, up to 100 times; any other
    // error returns at once with errno set.
    for (int Try = 0; Try < 100; ++Try) {
        Name = "." + Base + "." + RandomSuffix(Base);
        int Fd = ::openat(DirFd, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(Mode));
        if (Fd >= 0 || errno != EEXIST) return Fd;
    }
    errno = EEXIST;
    return -1;
}

int CommitTempAt(int DirFd, int Fd, const std::string& Temp, const std::string& Name) {
    int Err = 0;
    // fsync runs before the rename, so the new name never points at content not yet on disk.
    if (::fsync(Fd) != 0) {
        Err = errno;
        ::close(Fd);
    } else if (::close(Fd) != 0)
        Err = errno;
    else if (::renameat(DirFd, Temp.c_str(), DirFd, Name.c_str()) != 0)
        Err = errno;
    // Fd is closed on every path. On any failure the temp file is removed, and its errno value is
    // returned, 0 on success.
    if (Err != 0) ::unlinkat(DirFd, Temp.c_str(), 0);
    return Err;
}

void WriteFileAtomicAt(int DirFd, const std::string& Name, const std::string& Content, unsigned Mode,
                       const std::string& Shown) {
    std::string Temp;
    // The temp file starts at 0600, so nobody else can open it while it is partly written.
    int Fd = CreateTempAt(DirFd, Name, Temp, 0600);
    if (Fd < 0) RaiseErrno(errno, "cannot write " + Shown);
    auto Fail = [&](int Err) {
        ::close(Fd);
        ::unlinkat(DirFd, Temp.c_str(), 0);
        RaiseErrno(Err, "cannot write " + Shown);
    };
    size_t Done = 0;
    while (Done < Content.size()) {
        ssize_t N = ::write(Fd, Content.data() + Done, Content.size() - Done);
        if (N < 0) {
            // An interrupted write is retried. Short writes continue from Done until all of
            // Content is written.
            if (errno == EINTR) continue;
            Fail(errno);
        }
        Done += static_cast<size_t>(N);
    }
    // The final mode is set with fchmod, which the umask does not touch, just before the rename
    // makes the file visible under Name.
    if (::fchmod(Fd, static_cast<mode_t>(Mode)) != 0) Fail(errno);
    if (const int Err = CommitTempAt(DirFd, Fd, Temp, Name)) RaiseErrno(Err, "cannot write " + Shown);
}

std::vector<std::string> NamesInFolder(int DirFd) {
    std::vector<std::string> Names;
    // Opens "." again because fdopendir takes over the descriptor and closedir closes it; DirFd
    // stays open for the caller.
    int Fd = ::openat(DirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure gives an empty list, which looks the same as an empty folder.
    if (Fd < 0) return Names;
    DIR* D = ::fdopendir(Fd);
    if (!D) {
        ::close(Fd);
        return Names;
    }
    while (dirent* E = ::readdir(D)) {
        std::string N = E->d_name;
        if (N != "." && N != "..") Names.push_back(N);
    }
    ::closedir(D);
    return Names;
}

bool RemoveTreeAt(int DirFd, const std::string& Name) {
    // A missing entry counts as removed. EISDIR and EPERM are the errors unlink gives for a
    // folder, and only these lead on to the folder walk.
    if (::unlinkat(DirFd, Name.c_str(), 0) == 0) return true;
    if (errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    // O_NOFOLLOW means a link that replaced the folder is never walked into.
    int Fd = ::openat(DirFd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) return false;
    bool Ok = true;
    int FirstErr = 0;
    for (const std::string& N : NamesInFolder(Fd))
        if (!RemoveTreeAt(Fd, N) && Ok) {
            Ok = false;
            FirstErr = errno;
        }
    ::close(Fd);
    if (!Ok) {
        errno = FirstErr;
        return false;
    }
    // Someone else removing the emptied folder first still counts as success.
    return ::unlinkat(DirFd, Name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

namespace {

// Whether the access ACL of Fd has an entry for a user other than Owner, or for a named group, that
// may write (the mask permitting). An ACL holding only the owner, the owning group and the others
// is the mode bits themselves.
bool AclLetsOthersWrite(int Fd, uid_t Owner) {
    std::vector<unsigned char> Acl(4 + 8 * 32);
    // Room for the 4-byte header and 32 entries of 8 bytes. ERANGE means more are present, so the
    // true size is asked for and read again.
    ssize_t N = ::fgetxattr(Fd, "system.posix_acl_access", Acl.data(), Acl.size());
    if (N < 0 && errno == ERANGE) {
        const ssize_t Size = ::fgetxattr(Fd, "system.posix_acl_access", nullptr, 0);
        if (Size < 0) return errno != ENODATA && errno != ENOTSUP;
        Acl.resize(static_cast<size_t>(Size));
        N = ::fgetxattr(Fd, "system.posix_acl_access", Acl.data(), Acl.size());
    }
    // Any read error other than "no ACL" or "not supported" answers true, so doubt counts as
    // writable.
    if (N < 0) return errno != ENODATA && errno != ENOTSUP; // none: the mode bits tell it all
    // Reads a little-endian number of 1 to 4 bytes at At.
    auto Le = [&](size_t At, int Bytes) {
        uint32_t V = 0;
        for (int I = Bytes - 1; I >= 0; --I) V = (V << 8) | Acl[At + static_cast<size_t>(I)];
        return V;
    };
    const size_t Size = static_cast<size_t>(N);
    // Expects a version 2 header, then entries of a 2-byte tag, 2-byte permissions and 4-byte id;
    // any other size or version answers true.
    if (Size < 4 || (Size - 4) % 8 != 0 || Le(0, 4) != 2) return true; // a form not known here
    constexpr uint32_t NamedUser = 0x02, NamedGroup = 0x08, Mask = 0x10, Write = 0x02;
    bool NamedWriter = false, MaskWrites = true;
    for (size_t At = 4; At < Size; At += 8) {
        const uint32_t Tag = Le(At, 2), Perm = Le(At + 2, 2), Id = Le(At + 4, 4);
        if ((Tag == NamedUser && Id != Owner && (Perm & Write)) || (Tag == NamedGroup && (Perm & Write)))
            NamedWriter = true;
        // With no mask entry, MaskWrites stays true and a named writer counts.
        if (Tag == Mask) MaskWrites = (Perm & Write) != 0;
    }
    return NamedWriter && MaskWrites;
}

} // namespace

bool WritableByOthers(int Fd, const struct stat& S) {
    // Others may write through the mode bits or through an ACL entry.
    if (S.st_mode & S_IWOTH) return true;
    if (AclLetsOthersWrite(Fd, S.st_uid)) return true;
    if (!(S.st_mode & S_IWGRP)) return false;
    // The group may write: harmless only when the owner is its one member.
    struct passwd Pw {};
    struct passwd* User = nullptr;
    std::string PwBuf(16384, '\0');
    // Any failed user or group lookup answers true.
    if (getpwuid_r(S.st_uid, &Pw, PwBuf.data(), PwBuf.size(), &User) != 0 || !User || !Pw.pw_name) return true;
    // Group write is taken as harmless only when the file's group is the owner's primary group.
    // That group must bear the owner's name, and its member list may hold nobody else.
    if (Pw.pw_gid != S.st_gid) return true;
    struct group Gr {};
    struct group* Group = nullptr;
    std::string GrBuf(65536, '\0');
    if (getgrgid_r(S.st_gid, &Gr, GrBuf.data(), GrBuf.size(), &Group) != 0 || !Group || !Gr.gr_name) return true;
    if (std::strcmp(Gr.gr_name, Pw.pw_name) != 0) return true;
    for (char** M = Gr.gr_mem; M && *M; ++M)
        if (std::strcmp(*M, Pw.pw_name) != 0) return true;
    return false;
}

namespace {

// --- What a child of the superuser does as another user. Only system calls from here on: these
// run after fork() in a copy of a multi-threaded process.

// Gives up the superuser's rights for Uid and Gid (the only group); 0 or an errno value. Raw system
// calls change the calling thread alone, which is all the child has.
int DropRights(uid_t Uid, gid_t Gid) {
    // setgroups must come first, then the group ids, then the user ids. Once the uid is no longer
    // the superuser's, the groups can no longer be changed.
    const gid_t Groups[1] = {Gid};
#if defined(SYS_setgroups32)
    if (::syscall(SYS_setgroups32, 1, Groups) != 0) return errno;
    if (::syscall(SYS_setresgid32, Gid, Gid, Gid) != 0) return errno;
    if (::syscall(SYS_setresuid32, Uid, Uid, Uid) != 0) return errno;
#else
    if (::syscall(SYS_setgroups, 1, Groups) != 0) return errno;
    if (::syscall(SYS_setresgid, Gid, Gid, Gid) != 0) return errno;
    if (::syscall(SYS_setresuid, Uid, Uid, Uid) != 0) return errno;
#endif
    // The effective ids are checked again, and any mismatch is reported as EPERM.
    if (::geteuid() != Uid || ::getegid() != Gid) return EPERM;
    return 0;
}

bool SendAll(int Fd, const void* Data, size_t Size) {
    const char* P = static_cast<const char*>(Data);
    while (Size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE that would
        // end the process.
        const ssize_t N = ::send(Fd, P, Size, MSG_NOSIGNAL);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return false;
        P += N;
        Size -= static_cast<size_t>(N);
    }
    return true;
}

bool WriteAll(int Fd, const char* Data, size_t Size) {
    while (Size > 0) {
        const ssize_t N = ::write(Fd, Data, Size);
        if (N < 0 && errno == EINTR) continue;
        // A zero-byte write also counts as failure, so the loop cannot spin forever.
        if (N <= 0) return false;
        Data += N;
        Size -= static_cast<size_t>(N);
    }
    return true;
}

// The result of a child: its exit status, an errno value.
int WaitChild(pid_t Pid) {
    int Status = 0;
    while (::waitpid(Pid, &Status, 0) < 0)
        if (errno != EINTR) return errno;
    // The exit status doubles as an errno value, with 0 for success. A child ended by a signal
    // gives EIO.
    if (!WIFEXITED(Status)) return EIO;
    return WEXITSTATUS(Status);
}

// The number of temp names prepared for WriteFileAsUser; the child cannot make more after the
// fork.
constexpr int TempTries = 16;

} // namespace

// Writes Folder/Name atomically as user Uid and group Gid in a forked child. Folder is opened with
// that user's rights, so the file is created only where that user may create it. It returns 0 on
// success, else an errno value from the fork, the child's work or the wait.
int WriteFileAsUser(unsigned Uid, unsigned Gid, const std::string& Folder, const std::string& Name,
                    const std::string& Content, unsigned Mode) {
    // Everything the child needs, made before the fork.
    std::string Names[TempTries];
    const char* Temps[TempTries];
    // Names and C pointers are built before the fork, so the child only makes system calls. Names
    // keeps the storage alive until the wait ends.
    for (int I = 0; I < TempTries; ++I) {
        Names[I] = "." + Name + "." + RandomSuffix(Name);
        Temps[I] = Names[I].c_str();
    }
    const char* FolderC = Folder.c_str();
    const char* NameC = Name.c_str();
    const char* Data = Content.data();
    const size_t Size = Content.size();
    const mode_t FileMode = static_cast<mode_t>(Mode);

    const pid_t Pid = ::fork();
    if (Pid < 0) return errno;
    if (Pid == 0) {
        if (const int Err = DropRights(static_cast<uid_t>(Uid), static_cast<gid_t>(Gid))) ::_exit(Err);
        const int Dir = ::open(FolderC, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Dir < 0) ::_exit(errno);
        int Fd = -1, Used = 0;
        for (; Used < TempTries; ++Used) {
            Fd = ::openat(Dir, Temps[Used], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (Fd >= 0 || errno != EEXIST) break;
        }
        // Fails with EEXIST only when all 16 prepared names were taken.
        if (Fd < 0) ::_exit(Used == TempTries ? EEXIST : errno);
        int Err = 0;
        // A write that returns 0 may leave errno at 0, so EIO stands in there.
        if (!WriteAll(Fd, Data, Size)) Err = errno ? errno : EIO;
        else if (::fchmod(Fd, FileMode) != 0) Err = errno;
        else if (::fsync(Fd) != 0) Err = errno;
        if (::close(Fd) != 0 && Err == 0) Err = errno;
        // The rename happens only when writing, fchmod, fsync and close all succeeded; otherwise
        // the temp is unlinked below.
        if (Err == 0 && ::renameat(Dir, Temps[Used], Dir, NameC) != 0) Err = errno;
        if (Err != 0) ::unlinkat(Dir, Temps[Used], 0);
        ::_exit(Err & 0xff);
    }
    return WaitChild(Pid);
}

// Lets Decide judge an entry seen through another user's rights before that user removes it. The
// child sends a THeader, then up to about 1 MiB of a regular file's content, and waits for one
// answer byte. Returns 0 when the entry was removed or already missing, ESTALE when it was
// declined or replaced meanwhile, else an errno value.
int RemoveAsUserIf(unsigned Uid, unsigned Gid, const std::string& Folder, const std::string& Name,
                   const std::function<bool(const struct stat&, const std::string&)>& Decide) {
    // What the child reports first: why it could not look (Err), else the entry's status; then the
    // content of a regular file follows, and the child waits for the answer ('y': remove).
    struct THeader {
        int Err;
        int Readable;
        struct stat St;
    };
    // Regular files above 1 MiB are not opened. Readable stays 0, so Decide is never called for
    // them and nothing is removed.
    constexpr off_t Limit = 1 << 20;
    const char* FolderC = Folder.c_str();
    const char* NameC = Name.c_str();
    int Pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return errno;

    const pid_t Pid = ::fork();
    if (Pid < 0) {
        const int Err = errno;
        ::close(Pair[0]);
        ::close(Pair[1]);
        return Err;
    }
    if (Pid == 0) {
        ::close(Pair[0]);
        const int Talk = Pair[1];
        THeader H;
        std::memset(&H, 0, sizeof H);
        auto Report = [&](int Err) {
            H.Err = Err;
            SendAll(Talk, &H, sizeof H);
            ::_exit(Err == ENOENT ? 0 : Err & 0xff);
        };
        if (const int Err = DropRights(static_cast<uid_t>(Uid), static_cast<gid_t>(Gid))) Report(Err);
        const int Dir = ::open(FolderC, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Dir < 0) Report(errno);
        if (::fstatat(Dir, NameC, &H.St, AT_SYMLINK_NOFOLLOW) != 0) Report(errno);
        int Fd = -1;
        if (S_ISREG(H.St.st_mode) && H.St.st_size <= Limit) {
            // O_NONBLOCK keeps the open from waiting if the entry has become a FIFO since fstatat.
            // The fstat check below drops a file that was swapped in between.
            Fd = ::openat(Dir, NameC, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat F;
            if (Fd >= 0 && (::fstat(Fd, &F) != 0 || F.st_ino != H.St.st_ino || F.st_dev != H.St.st_dev)) {
                ::close(Fd);
                Fd = -1;
            }
            H.Readable = Fd >= 0;
        }
        if (!SendAll(Talk, &H, sizeof H)) ::_exit(EIO);
        if (Fd >= 0) {
            char Buf[8192];
            off_t Sent = 0;
            // Reading stops at end of file or once more than Limit bytes went, so a file that grew
            // after fstatat is cut off.
            for (ssize_t N; Sent <= Limit && (N = ::read(Fd, Buf, sizeof Buf)) != 0;) {
                if (N < 0 && errno == EINTR) continue;
                if (N < 0 || !SendAll(Talk, Buf, static_cast<size_t>(N))) break;
                Sent += N;
            }
            ::close(Fd);
        }
        ::shutdown(Talk, SHUT_WR);
        // If the parent closes without answering, recv returns 0 with Answer still 0, and the
        // child declines.
        char Answer = 0;
        while (::recv(Talk, &Answer, 1, 0) < 0 && errno == EINTR) {
        }
        if (Answer != 'y') ::_exit(ESTALE);
        struct stat Now;
        // An entry already gone counts as removed.
        if (::fstatat(Dir, NameC, &Now, AT_SYMLINK_NOFOLLOW) != 0) ::_exit(errno == ENOENT ? 0 : errno & 0xff);
        // A different inode or device means the entry was replaced after Decide saw it, so it is
        // left alone.
        if (Now.st_ino != H.St.st_ino || Now.st_dev != H.St.st_dev) ::_exit(ESTALE);
        if (::unlinkat(Dir, NameC, S_ISDIR(Now.st_mode) ? AT_REMOVEDIR : 0) != 0)
            ::_exit(errno == EEXIST ? ENOTEMPTY : errno & 0xff);
        ::_exit(0);
    }

    ::close(Pair[1]);
    const int Talk = Pair[0];
    THeader H {};
    size_t Got = 0;
    // A child that dies before sending a whole header leaves Got short. Decide is then skipped and
    // the wait status decides the result.
    while (Got < sizeof H) {
        const ssize_t N = ::recv(Talk, reinterpret_cast<char*>(&H) + Got, sizeof H - Got, 0);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) break;
        Got += static_cast<size_t>(N);
    }
    std::string Content;
    char Buf[8192];
    // Reads until the child's shutdown gives end of file. Only then is Decide called on the
    // complete content.
    for (ssize_t N; (N = ::recv(Talk, Buf, sizeof Buf, 0)) != 0;) {
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) break;
        Content.append(Buf, static_cast<size_t>(N));
    }
    bool Remove = false;
    // Decide runs only for an entry the child could stat. A regular file also has to have been
    // readable; for other kinds Decide gets an empty content.
    if (Got == sizeof H && H.Err == 0 && (!S_ISREG(H.St.st_mode) || H.Readable)) {
        try {
            Remove = Decide(H.St, S_ISREG(H.St.st_mode) ? Content : std::string());
        } catch (...) {
            Remove = false;
        }
    }
    const char Answer = Remove ? 'y' : 'n';
    SendAll(Talk, &Answer, 1);
    ::close(Talk);
    const int Result = WaitChild(Pid);
    // The header's error outranks the exit status because it holds the full errno value.
    if (Got == sizeof H && H.Err != 0) return H.Err == ENOENT ? 0 : H.Err;
    return Result;
}

// --- The trash -------------------------------------------------------------------------------------

std::string EncodeTrashPath(const std::string& Path) {
    // Percent-encodes every byte except ASCII letters, digits, - _ . ~ and /, with upper-case hex.
    // For example, "a b" becomes "a%20b".
    static const char* Hex = "0123456789ABCDEF";
    std::string Out;
    for (unsigned char C : Path) {
        const bool Plain = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' ||
                           C == '_' || C == '.' || C == '~' || C == '/';
        if (Plain) {
            Out += static_cast<char>(C);
        } else {
            Out += '%';
            Out += Hex[C >> 4];
            Out += Hex[C & 15];
        }
    }
    return Out;
}

std::string DecodeTrashPath(const std::string& Encoded) {
    auto Digit = [](char C) {
        if (C >= '0' && C <= '9') return C - '0';
        if (C >= 'A' && C <= 'F') return C - 'A' + 10;
        if (C >= 'a' && C <= 'f') return C - 'a' + 10;
        return -1;
    };
    std::string Out;
    for (size_t I = 0; I < Encoded.size(); ++I) {
        // Hex digits of either case are accepted. A % without two hex digits after it is kept
        // literally.
        if (Encoded[I] == '%' && I + 2 < Encoded.size() && Digit(Encoded[I + 1]) >= 0 && Digit(Encoded[I + 2]) >= 0) {
            Out += static_cast<char>(Digit(Encoded[I + 1]) * 16 + Digit(Encoded[I + 2]));
            I += 2;
        } else {
            Out += Encoded[I];
        }
    }
    return Out;
}

namespace {

// A folder of the running user's own (made 0700 when missing), never a link.
int OwnFolderAt(int DirFd, const std::string& Name) {
    // An existing folder is reused whatever its mode, but the owner check below rejects it with
    // EPERM if it belongs to someone else.
    if (::mkdirat(DirFd, Name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    int Fd = ::openat(DirFd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) return -1;
    struct stat S {};
    if (::fstat(Fd, &S) != 0 || S.st_uid != ::geteuid()) {
        ::close(Fd);
        errno = EPERM;
        return -1;
    }
    return Fd;
}

std::string ParentOf(const std::string& Path) {
    size_t Slash = Path.find_last_of('/');
    // "/a/b" gives "/a", "/a" gives "/" and a name without a slash gives ".".
    if (Slash == std::string::npos) return ".";
    return Slash == 0 ? std::string("/") : Path.substr(0, Slash);
}

// The top folder of the file system Path's folder lies on.
std::string MountTop(const std::string& Folder, dev_t Dev) {
    std::string Top = Folder;
    // Climbs while the parent lies on device Dev. For example, /mnt/usb/x with a device mounted at
    // /mnt/usb stops at /mnt/usb. A failed stat also stops the climb.
    while (Top != "/") {
        std::string Up = ParentOf(Top);
        struct stat S {};
        if (::stat(Up.c_str(), &S) != 0 || S.st_dev != Dev) break;
        Top = Up;
    }
    return Top;
}

// The trash folder for an item on the device Dev below Folder, opened; TopRelative tells whether
// its info files name paths relative to the file system's top folder (Top).
int OpenTrashFor(const std::string& Folder, dev_t Dev, std::string& Top, bool& TopRelative, std::string& TrashPath) {
    TopRelative = false;
    const std::string Data = XdgBaseFolder("XDG_DATA_HOME", ".local/share");
    struct stat DS {};
    // An item on the same device as the data home goes to the home trash. Top is then left as
    // given and TopRelative stays false.
    if (!Data.empty() && ::stat(Data.c_str(), &DS) == 0 && DS.st_dev == Dev) {
        int DataFd = ::open(Data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DataFd < 0) return -1;
        int Fd = OwnFolderAt(DataFd, "Trash");
        ::close(DataFd);
        TrashPath = JoinPath(Data, "Trash");
        return Fd;
    }
    Top = MountTop(Folder, Dev);
    int TopFd = ::open(Top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (TopFd < 0) return -1;
    TopRelative = true;
    const std::string Uid = std::to_string(::geteuid());
    struct stat TS {};
    // The shared .Trash is used only when it is a real folder with the sticky bit. Within it each
    // user gets a subfolder named by uid; otherwise .Trash-uid at the top is used.
    if (::fstatat(TopFd, ".Trash", &TS, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(TS.st_mode) && (TS.st_mode & S_ISVTX)) {
        int Shared = ::openat(TopFd, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (Shared >= 0) {
            int Fd = OwnFolderAt(Shared, Uid);
            ::close(Shared);
            if (Fd >= 0) {
                ::close(TopFd);
                TrashPath = JoinPath(Top, ".Trash/" + Uid);
                return Fd;
            }
        }
    }
    int Fd = OwnFolderAt(TopFd, ".Trash-" + Uid);
    ::close(TopFd);
    TrashPath = JoinPath(Top, ".Trash-" + Uid);
    return Fd;
}

// Local time in the form YYYY-MM-DDThh:mm:ss, without a zone.
std::string DeletionDate() {
    std::time_t Now = std::time(nullptr);
    std::tm Local {};
    ::localtime_r(&Now, &Local);
    char Buf[32];
    std::strftime(Buf, sizeof Buf, "%Y-%m-%dT%H:%M:%S", &Local);
    return Buf;
}

} // namespace

bool MoveToTrash(const std::string& Given, std::string* InfoFile) {
    const std::string Path = StripTrailingSlashes(Given);
    // Only absolute paths other than the root are accepted; trailing slashes are stripped first.
    if (Path.empty() || Path[0] != '/' || Path == "/") {
        errno = EINVAL;
        return false;
    }
    const int Dir = ::open(ParentOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Dir < 0) return false;
    const bool Moved = MoveToTrashAt(Dir, Path.substr(Path.find_last_of('/') + 1), Path, InfoFile);
    // errno is carried across the close so the caller sees the error of MoveToTrashAt.
    const int Err = errno;
    ::close(Dir);
    errno = Err;
    return Moved;
}

// Moves the entry Base of DirFd into the trash. Given is its absolute path, used for the info file
// and to find the parent folder. The entry itself is stat'ed without following a link, and that
// gives the device that picks the trash.
bool MoveToTrashAt(int DirFd, const std::string& Base, const std::string& Given, std::string* InfoFile) {
    const std::string Path = StripTrailingSlashes(Given);
    if (Path.empty() || Path[0] != '/' || Base.empty() || Base.find('/') != std::string::npos || Base == "." ||
        Base == "..") {
        errno = EINVAL;
        return false;
    }
    const std::string Folder = ParentOf(Path);
    struct stat S {};
    if (::fstatat(DirFd, Base.c_str(), &S, AT_SYMLINK_NOFOLLOW) != 0) return false;
    std::string Top;
    bool TopRelative = false;
    std::string TrashPath;
    int Trash = OpenTrashFor(Folder, S.st_dev, Top, TopRelative, TrashPath);
    if (Trash < 0) return false;
    // Both subfolders must be the user's own. Info is opened only when Files was.
    int Files = OwnFolderAt(Trash, "files");
    int Info = Files < 0 ? -1 : OwnFolderAt(Trash, "info");
    auto CloseAll = [&] {
        if (Info >= 0) ::close(Info);
        if (Files >= 0) ::close(Files);
        ::close(Trash);
    };
    if (Info < 0) {
        int Err = errno;
        CloseAll();
        errno = Err;
        return false;
    }
    std::string Shown = Path;
    // For a top-level trash, the path is stored relative to the top folder. For example, Top
    // "/mnt/usb" and Path "/mnt/usb/a/b" give "a/b".
    if (TopRelative && Top != "/" && Path.compare(0, Top.size() + 1, Top + "/") == 0) Shown = Path.substr(Top.size() + 1);
    else if (TopRelative && Top == "/") Shown = Path.substr(1);
    const std::string Text = "[Trash Info]\nPath=" + EncodeTrashPath(Shown) + "\nDeletionDate=" + DeletionDate() + "\n";
    // Tries Base, then Base.2, Base.3 and so on up to Base.9999. It skips names already taken in
    // files or in info.
    for (int N = 1; N < 10000; ++N) {
        const std::string Name = N == 1 ? Base : Base + "." + std::to_string(N);
        const std::string InfoName = Name + ".trashinfo";
        struct stat Taken {};
        if (::fstatat(Files, Name.c_str(), &Taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
        // Creating the info file with O_EXCL reserves the name before the entry is moved.
        int Fd = ::openat(Info, InfoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (Fd < 0) {
            if (errno == EEXIST) continue;
            int Err = errno;
            CloseAll();
            errno = Err;
            return false;
        }
        // A single write must take the whole text; a short write fails the move.
        const bool Written = ::write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
        const bool Closed = ::close(Fd) == 0;
        // The rename fails across devices, as when the trash is not on the item's device. The info
        // file is then removed again.
        if (!Written || !Closed || ::renameat(DirFd, Base.c_str(), Files, Name.c_str()) != 0) {
            int Err = errno;
            ::unlinkat(Info, InfoName.c_str(), 0);
            CloseAll();
            // A short write can leave errno at 0, so EIO stands in.
            errno = Err ? Err : EIO;
            return false;
        }
        // For example, /home/a/.local/share/Trash/info/x.2.trashinfo.
        if (InfoFile) *InfoFile = JoinPath(TrashPath, "info/" + InfoName);
        CloseAll();
        return true;
    }
    CloseAll();
    errno = EEXIST;
    return false;
}
