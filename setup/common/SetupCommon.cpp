#include "setup/common/SetupCommon.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "core/Qk_Shell.h"

namespace fs = std::filesystem;

const std::vector<std::string>& ProgramDataNames() {
    static const std::vector<std::string> Names = {"tuvrel.net", "tuvrel.ini", "tuvrel.log", "webengine"};
    return Names;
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

bool ReadPathList(const std::string& File, std::vector<std::string>& Paths) {
    Paths.clear();
    std::ifstream In(File, std::ios::binary);
    if (!In) return false;
    std::string Line;
    while (std::getline(In, Line)) {
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (Line.empty() || Line[0] == '#' || Line[0] == '/') continue;
        fs::path P(Line);
        bool Climbs = false;
        for (const fs::path& Part : P)
            if (Part == "..") Climbs = true;
        if (Climbs) continue;
        Paths.push_back(Line);
    }
    return true;
}

void WritePathList(const std::string& File, const std::vector<std::string>& Paths) {
    std::string Text = "# Quelvo\n";
    for (const std::string& P : Paths) Text += P + "\n";
    WriteFileAtomic(File, Text, 0644);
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
    for (const char* Name : {MainProgramName, UninstallerName, InstallListName}) {
        fs::file_status S = fs::symlink_status(JoinPath(Folder, Name), Ec);
        if (Ec || !fs::is_regular_file(S)) return std::string("文件夹中没有 ") + Name + "，不是本程序的安装文件夹";
    }
    return ProtectedFolderReason(Folder);
}

bool RemoveItem(const std::string& Path, const std::string& AllowDeleteIn) {
    std::error_code Ec;
    if (!fs::exists(fs::symlink_status(Path, Ec))) return true;
    const TShellEnvironment& E = ShellEnvironment();
    const bool Root = E.IsRoot && E.IsRoot();
    if (!Root && QFile::moveToTrash(QString::fromStdString(Path))) return true;
    if (!Root && (AllowDeleteIn.empty() || !IsSameOrInside(Path, AllowDeleteIn))) return false;
    fs::remove_all(Path, Ec);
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
