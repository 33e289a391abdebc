#include "setup/common/SetupCommon.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "core/Qk_Shell.h"
#include "engine/ServiceClient.h"
#include "platform/TIniFile.h"

namespace fs = std::filesystem;

const std::vector<std::string>& ProgramDataNames() {
    static const std::vector<std::string> Names = {"tuvrel.net", "tuvrel.ini",        "tuvrel.log",
                                                   ProgramLockName, "webengine",         "QtWebEngine",
                                                   "tuvrel.net.tmp-*", "tuvrel.net.bad-*"};
    return Names;
}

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

bool InvokingIds(unsigned& Uid, unsigned& Gid) {
    const TShellEnvironment& E = ShellEnvironment();
    if (!E.IsRoot || !E.IsRoot()) return false;
    auto Number = [](const std::string& S, unsigned& Out) {
        if (S.empty() || S.size() > 9 || S.find_first_not_of("0123456789") != std::string::npos) return false;
        Out = static_cast<unsigned>(std::stoul(S));
        return true;
    };
    if (Number(E.GetEnv("SUDO_UID"), Uid) && Number(E.GetEnv("SUDO_GID"), Gid)) return true;
    const std::string User = E.GetEnv("SUDO_USER");
    if (User.empty()) return false;
    struct passwd Pw {};
    struct passwd* Found = nullptr;
    std::string Buf(16384, '\0');
    if (getpwnam_r(User.c_str(), &Pw, Buf.data(), Buf.size(), &Found) != 0 || !Found) return false;
    Uid = Pw.pw_uid;
    Gid = Pw.pw_gid;
    return true;
}

std::string InvokingUser() {
    const TShellEnvironment& E = ShellEnvironment();
    if (!E.IsRoot || !E.IsRoot()) return {};
    return E.GetEnv("SUDO_USER");
}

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

std::string UserAutoStartFolder() {
    const TShellEnvironment& E = ShellEnvironment();
    if (E.IsRoot && E.IsRoot()) {
        std::string User = E.GetEnv("SUDO_USER");
        std::string Home = User.empty() || !E.UserHome ? std::string() : E.UserHome(User);
        return Home.empty() ? std::string() : JoinPath(Home, ".config/autostart");
    }
    return GetSpecialFolderPath(CSIDL_STARTUP);
}

std::string MenuEntryText(const std::string& Folder, const std::string& Menu, const std::string& Name,
                          const std::string& HelpUrl) {
    if (Name == MenuHelpEntryName) {
        const std::string Base = fs::path(Name).stem().string();
        return DesktopEntryText({{"Type", "Link"}, {"Name", Base}, {"URL", HelpUrl}});
    }
    const char* Program = Name == MenuUninstallEntryName ? UninstallerName : MainProgramName;
    return ShortcutText(JoinPath(Folder, Program), "", JoinPath(Menu, Name), "", "");
}

std::string HelpUrlFrom(const std::string& IniFile) {
    ServiceHost.clear();
    ReadServiceSettings(TIniFile(IniFile));
    return ServiceUrl("Help.php");
}

namespace {

// Whether Path has a ".." step: such a line of a list could name a file outside the folder.
bool Climbs(const std::string& Path) {
    for (const fs::path& Part : fs::path(Path))
        if (Part == "..") return true;
    return false;
}

} // namespace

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
    std::string Text = "# Quelvo\n";
    for (const std::string& P : Paths) Text += P + "\n";
    WriteFileAtomic(File, Text, 0644);
}

void TInstallList::AddFile(const std::string& Rel) {
    if (std::find(Files.begin(), Files.end(), Rel) == Files.end()) Files.push_back(Rel);
}

void TInstallList::AddEntry(const TOuterEntry& E) {
    for (TOuterEntry& Old : Entries)
        if (Old.Path == E.Path && Old.Folder == E.Folder) {
            Old = E;
            return;
        }
    Entries.push_back(E);
}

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
    for (ssize_t N; (N = ::read(Fd, Buf, sizeof Buf)) != 0;) {
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) break;
        Text.append(Buf, static_cast<size_t>(N));
    }
    ::close(Fd);
    size_t From = 0;
    while (From < Text.size()) {
        size_t To = Text.find('\n', From);
        if (To == std::string::npos) To = Text.size();
        std::string Line = Text.substr(From, To - From);
        From = To + 1;
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (Line.empty() || Line[0] == '#') continue;
        if (Line[0] != '/') {
            if (!Climbs(Line)) List.AddFile(Line);
            continue;
        }
        // "<percent-encoded path>\t<digest>\t<uid>:<gid>".
        size_t T1 = Line.find('\t');
        size_t T2 = T1 == std::string::npos ? std::string::npos : Line.find('\t', T1 + 1);
        if (T2 == std::string::npos) continue;
        TOuterEntry E;
        E.Path = DecodeTrashPath(Line.substr(0, T1));
        E.Digest = Line.substr(T1 + 1, T2 - T1 - 1);
        const std::string Ids = Line.substr(T2 + 1);
        const size_t Colon = Ids.find(':');
        if (Colon == std::string::npos) continue;
        try {
            E.Uid = static_cast<unsigned>(std::stoul(Ids.substr(0, Colon)));
            E.Gid = static_cast<unsigned>(std::stoul(Ids.substr(Colon + 1)));
        } catch (...) {
            continue;
        }
        E.Folder = E.Path.size() > 1 && E.Path.back() == '/';
        if (E.Folder) E.Path = StripTrailingSlashes(E.Path);
        if (E.Path.empty() || E.Path[0] != '/') continue;
        if (Climbs(E.Path) || (!E.Folder && E.Digest.size() != 40)) continue;
        List.AddEntry(E);
    }
    return true;
}

void WriteInstallList(int DirFd, const TInstallList& List, const std::string& Shown) {
    std::vector<std::string> Files = List.Files;
    std::sort(Files.begin(), Files.end());
    std::string Text = "# Quelvo\n";
    for (const std::string& P : Files) Text += P + "\n";
    for (const TOuterEntry& E : List.Entries)
        Text += EncodeTrashPath(E.Path) + (E.Folder ? "/" : "") + "\t" + E.Digest + "\t" + std::to_string(E.Uid) + ":" +
                std::to_string(E.Gid) + "\n";
    WriteFileAtomicAt(DirFd, InstallListName, Text, 0644, Shown);
}

namespace {

std::string Canonical(const std::string& P) {
    std::error_code Ec;
    fs::path C = fs::weakly_canonical(fs::absolute(P, Ec), Ec);
    if (Ec) return StripTrailingSlashes(P);
    return StripTrailingSlashes(C.string());
}

bool IsMountPoint(const std::string& Folder) {
    struct stat Self {}, Parent {};
    if (::stat(Folder.c_str(), &Self) != 0) return false;
    std::string Up = JoinPath(Folder, "..");
    if (::stat(Up.c_str(), &Parent) != 0) return false;
    return Self.st_dev != Parent.st_dev || Self.st_ino == Parent.st_ino;
}

} // namespace

bool IsSameOrInside(const std::string& Inner, const std::string& Outer) {
    std::string I = Canonical(Inner), O = Canonical(Outer);
    if (I == O) return true;
    if (O == "/") return true;
    return I.size() > O.size() && I.compare(0, O.size(), O) == 0 && I[O.size()] == '/';
}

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

bool ShellDelete(const std::string& Given, const std::string& AllowDeleteIn) {
    const std::string Path = StripTrailingSlashes(Given);
    std::error_code Ec;
    if (!fs::exists(fs::symlink_status(Path, Ec))) return true;
    const TShellEnvironment& E = ShellEnvironment();
    const bool Root = E.IsRoot && E.IsRoot();
    if (!Root && MoveToTrash(Path)) return true;
    if (!Root && (AllowDeleteIn.empty() || !IsSameOrInside(Path, AllowDeleteIn))) return false;
    const fs::path P(Path);
    const std::string Parent = P.parent_path().empty() ? std::string("/") : P.parent_path().string();
    int Fd = ::open(Parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0) return false;
    RemoveTreeAt(Fd, P.filename().string());
    ::close(Fd);
    return !fs::exists(fs::symlink_status(Path, Ec));
}

namespace {

class TQtLauncher : public TLauncher {
  public:
    bool Start(const std::string& Program, const std::vector<std::string>& Args, const std::string& WorkDir) override {
        QStringList A;
        for (const std::string& S : Args) A << QString::fromStdString(S);
        return QProcess::startDetached(QString::fromStdString(Program), A, QString::fromStdString(WorkDir));
    }
};

} // namespace

TLauncher& SystemLauncher() {
    static TQtLauncher L;
    return L;
}
