#include "app/Unit1.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QWindow>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "app/myFrame1.h"
#include "app/myFrame2.h"
#include "app/MemManager.h"
#include "editor/Unit2.h"
#include "core/QStrings.h"
#include "core/Qk_Base.h"
#include "core/TextClean.h"
#include "core/Transport.h"
#include "engine/MonitorThread.h"
#include "engine/ServiceClient.h"
#include "platform/CopyData.h"
#include "platform/DataProtect.h"
#include "platform/TIniFile.h"
#include "platform/qt/EmbeddedWB.h"
#include "platform/qt/ScreenCentring.h"

bool StoreLoaded = false;
bool IniLoaded = false;
bool AutoRunMode = false;
bool AutoLoginEnabled = true;
bool DebugLogEnabled = false;
int32_t LatestVersion = ProgramVersion;
std::vector<std::string> ProgramArguments;

TForm1* Form1 = nullptr;

namespace {

namespace fs = std::filesystem;

constexpr const char* OptionsSection = "options";

QString Q(std::string_view Text) {
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

std::string U(const QString& Text) {
    return Text.toUtf8().toStdString();
}

// "&" doubled, so a tab caption shows the name as it is.
QString CaptionText(std::string_view Name) {
    QString Text = Q(Name);
    Text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return Text;
}

std::string ExecutableDir() {
    std::error_code Ec;
    const fs::path Exe = fs::read_symlink("/proc/self/exe", Ec);
    if (Ec || Exe.empty()) return ".";
    return Exe.parent_path().string();
}

bool UserMayWrite(const std::string& Dir) {
    struct stat St{};
    if (::stat(Dir.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) return false;
    return St.st_uid == ::getuid() && ::access(Dir.c_str(), W_OK) == 0;
}

std::string Env(const char* Name) {
    const char* V = std::getenv(Name);
    return V ? std::string(V) : std::string();
}

std::mutex LogLock;
bool LogBroken = false;

// Index valid in Tasks (caller holds TaskStateLock).
bool ValidIndex(int32_t Index) {
    return Index >= 0 && static_cast<size_t>(Index) < MonitorParam.Tasks.size();
}

std::string TaskName(int32_t Index) {
    std::lock_guard<std::mutex> L(TaskStateLock);
    return ValidIndex(Index) ? MonitorParam.Tasks[static_cast<size_t>(Index)].Name : std::string();
}

// Replaces the first From in Text by To.
QString ReplaceFirst(QString Text, const QString& From, const QString& To) {
    const qsizetype At = Text.indexOf(From);
    if (At >= 0) Text.replace(At, From.size(), To);
    return Text;
}

void ReportException(const char* Where) {
    std::string What = "unknown error";
    try {
        throw;
    } catch (const std::exception& E) {
        What = E.what();
    } catch (...) {
    }
    std::fprintf(stderr, "Quelvo: %s: %s\n", Where, What.c_str());
    WriteLog(StatusLine(std::string(Where) + ": " + What));
}

uint32_t BootTick() {
    timespec Ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &Ts) != 0) clock_gettime(CLOCK_MONOTONIC, &Ts);
    const uint64_t Ms = static_cast<uint64_t>(Ts.tv_sec) * 1000u + static_cast<uint64_t>(Ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(Ms);
}

// A slot body that never lets an exception reach Qt.
template <class TFn> auto Guarded(const char* Where, TFn Fn) {
    return [Where, Fn]() {
        try {
            Fn();
        } catch (...) {
            ReportException(Where);
        }
    };
}

} // namespace

// ---- Files ---------------------------------------------------------------------------------------

namespace {

// The files that the data folder gives the program: what they hold decides what it runs and
// where it sends the login.
constexpr const char* DataFileNames[] = {"tuvrel.ini", "tuvrel.net", "tuvrel.log"};

// Why Path may hold what another user put there, "" when only its owner can have: a folder (or,
// with File, a file; a missing file is fine) must be owned by the user, or by root when
// RootWillDo, and writable by nobody else.
std::string WhyNotPrivate(const std::string& Path, bool File, bool RootWillDo) {
    struct stat St{};
    if ((File ? ::lstat(Path.c_str(), &St) : ::stat(Path.c_str(), &St)) != 0)
        return File && errno == ENOENT ? std::string() : "无法读取（" + std::string(std::strerror(errno)) + "）";
    if (File && S_ISLNK(St.st_mode)) return "是符号链接";
    if (!File && !S_ISDIR(St.st_mode)) return "不是文件夹";
    if (St.st_uid != ::getuid() && !(RootWillDo && St.st_uid == 0)) return "属于其他用户";
    if (St.st_mode & (S_IWGRP | S_IWOTH)) return "其他用户可写";
    return {};
}

std::mutex NoticeLock;
std::vector<std::string> FolderNotices; // said, in order
std::vector<std::string> NoticesShown;  // of them, those on the status line already

// Says once, on stderr and (once the status line exists) there and in the log, which folder was
// passed over and why.
void FolderNotice(const std::string& Text) {
    std::lock_guard<std::mutex> L(NoticeLock);
    if (std::find(FolderNotices.begin(), FolderNotices.end(), Text) != FolderNotices.end()) return;
    FolderNotices.push_back(Text);
    std::fprintf(stderr, "Quelvo: %s\n", Text.c_str());
}

// A path that names a folder from the root: relative ones would depend on where the program was
// started.
bool IsAbsolute(const std::string& Path) {
    return !Path.empty() && Path.front() == '/';
}

// The entry of the user in the password database; false when there is none.
bool UserEntry(passwd& Entry, std::vector<char>& Buffer) {
    const long Size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    Buffer.assign(Size > 0 ? static_cast<size_t>(Size) : 16384, '\0');
    passwd* Found = nullptr;
    while (::getpwuid_r(::getuid(), &Entry, Buffer.data(), Buffer.size(), &Found) == ERANGE &&
           Buffer.size() < (1u << 20))
        Buffer.resize(Buffer.size() * 2);
    return Found != nullptr;
}

// Whether another user than the current one has Gid as their own group (a member that the group
// entry does not list); true also when the password database cannot be read to the end.
bool AnotherUsersOwnGroup(gid_t Gid) {
    std::vector<char> Buffer(16384);
    passwd Entry{};
    passwd* Found = nullptr;
    bool Other = false;
    ::setpwent();
    for (;;) {
        const int Error = ::getpwent_r(&Entry, Buffer.data(), Buffer.size(), &Found);
        if (Error == ERANGE && Buffer.size() < (1u << 20)) {
            Buffer.resize(Buffer.size() * 2);
            continue;
        }
        if (Error != 0 || !Found) {
            Other = Error != 0 && Error != ENOENT;
            break;
        }
        if (Entry.pw_gid == Gid && Entry.pw_uid != ::getuid()) {
            Other = true;
            break;
        }
    }
    ::endpwent();
    return Other;
}

// Whether the group Gid is the user's alone: the user's own primary group, named after the user,
// with no other member listed and no other user's own group (the private group that many systems
// give every user).
bool GroupIsTheUsersAlone(gid_t Gid) {
    passwd User{};
    std::vector<char> UserBuffer;
    if (!UserEntry(User, UserBuffer) || User.pw_gid != Gid) return false;
    const long Size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> Buffer(Size > 0 ? static_cast<size_t>(Size) : 16384);
    group Group{};
    group* Found = nullptr;
    while (::getgrgid_r(Gid, &Group, Buffer.data(), Buffer.size(), &Found) == ERANGE && Buffer.size() < (1u << 20))
        Buffer.resize(Buffer.size() * 2);
    if (!Found || std::strcmp(Group.gr_name, User.pw_name) != 0) return false;
    for (char** Member = Group.gr_mem; Member && *Member; ++Member)
        if (std::strcmp(*Member, User.pw_name) != 0) return false;
    return !AnotherUsersOwnGroup(Gid);
}

// Path with every link and "." or ".." resolved; Path itself when it cannot be resolved.
std::string Canonical(const std::string& Path) {
    char* Real = ::realpath(Path.c_str(), nullptr);
    if (!Real) return Path;
    std::string Out(Real);
    std::free(Real);
    return Out;
}

// Why another user could put something else in the place of Path (canonical, from the root), ""
// when only the user and root can: every folder above it must be the user's or root's and
// writable by nobody else, unless it is sticky like /tmp (there only an entry's owner may move
// it, and every entry on the way is the user's or root's). With Self, Path is held to the same
// rule (a folder that files are made in, such as $TMPDIR); otherwise the caller checks it.
std::string WhyNotSafeFromOthers(const std::string& Path, bool Self) {
    fs::path At(Path);
    if (!Self) At = At.parent_path();
    for (;;) {
        const std::string Folder = At.string();
        struct stat St{};
        if (::lstat(Folder.c_str(), &St) != 0)
            return "上级文件夹 " + Folder + " 无法读取（" + std::string(std::strerror(errno)) + "）";
        if (!S_ISDIR(St.st_mode)) return "上级文件夹 " + Folder + " 不是文件夹";
        if (St.st_uid != ::getuid() && St.st_uid != 0) return "上级文件夹 " + Folder + " 属于其他用户";
        const bool OthersWrite =
            (St.st_mode & S_IWOTH) || ((St.st_mode & S_IWGRP) && !GroupIsTheUsersAlone(St.st_gid));
        if (OthersWrite && !(St.st_mode & S_ISVTX)) return "上级文件夹 " + Folder + " 其他用户可写";
        if (At == At.root_path() || !At.has_parent_path()) return {};
        At = At.parent_path();
    }
}

// Why Dir (canonical) cannot serve as the data folder, "" when it can: it and its ini, store and
// log must be the user's alone, and nobody else may move it or a folder above it.
std::string WhyNotDataFolder(const std::string& Dir) {
    std::string Why = WhyNotPrivate(Dir, false, false);
    if (!Why.empty()) return "文件夹" + Why;
    for (const char* Name : DataFileNames) {
        Why = WhyNotPrivate(Dir + "/" + Name, true, false);
        if (!Why.empty()) return std::string(Name) + Why;
    }
    return WhyNotSafeFromOthers(Dir, false);
}

// Where a private data folder is made: $TMPDIR when nobody else may move things in it (or above
// it), else /tmp.
std::string PrivateFolderBase() {
    const std::string Tmp = Env("TMPDIR");
    if (IsAbsolute(Tmp)) {
        const std::string Real = Canonical(Tmp);
        if (WhyNotSafeFromOthers(Real, true).empty()) return Real;
    }
    return "/tmp";
}

// A name under which no folder can ever exist, for anyone: every open in it fails, so a program
// left with no folder it may use says so and ends instead of reading or writing anywhere.
constexpr const char* NoDataFolder = "/dev/null/Quelvo";

// A data folder that only the user can reach: Quelvo-<uid> in the private folder base when it is
// (or can be made) the user's alone, else a fresh one beside it; "" when neither can be had (Why
// then says why the fresh one could not be made).
std::string PrivateDataDir(std::string& Why) {
    const std::string Base = PrivateFolderBase();
    const std::string Stable = Base + "/Quelvo-" + std::to_string(::getuid());
    if (::mkdir(Stable.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat St{};
        if (::lstat(Stable.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && WhyNotDataFolder(Stable).empty())
            return Stable;
    }
    std::string Fresh = Stable + "-XXXXXX";
    if (::mkdtemp(Fresh.data())) return Fresh;
    // Never the folder just refused: it may be another user's, left there for this.
    Why = "无法新建私有文件夹（" + Base + "：" + std::strerror(errno) + "）";
    return {};
}

// The per-user folder: Quelvo in $XDG_DATA_HOME (a full path), else in the home's .local/share,
// checked as any other data folder. When it cannot serve, the program says so and takes a
// private folder instead.
std::string UserDataDir() {
    std::string Base = Env("XDG_DATA_HOME");
    if (!IsAbsolute(Base)) {
        const std::string UserHome = HomeFolder();
        Base = UserHome.empty() ? std::string() : UserHome + "/.local/share";
    }
    std::string Dir, Why;
    if (Base.empty()) {
        Why = "找不到用户的主文件夹";
    } else {
        Dir = Base + "/Quelvo";
        std::error_code Ec;
        if (!fs::exists(fs::symlink_status(Dir, Ec))) {
            fs::create_directories(Base, Ec);
            ::mkdir(Dir.c_str(), 0700);
        }
        Dir = Canonical(Dir);
        // The user's own folder is closed to everyone else.
        struct stat St{};
        if (::lstat(Dir.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == ::getuid() &&
            (St.st_mode & 077) != 0)
            ::chmod(Dir.c_str(), 0700);
        Why = WhyNotDataFolder(Dir);
        if (Why.empty()) return Dir;
    }
    std::string NoPrivate;
    const std::string Instead = PrivateDataDir(NoPrivate);
    const std::string Then = Instead.empty() ? NoPrivate : "改用 " + Instead;
    if (Dir.empty())
        FolderNotice("数据文件夹未定：" + Why + "；" + Then);
    else
        FolderNotice("数据文件夹 " + Dir + " 未使用：" + Why + "；" + Then);
    return Instead.empty() ? NoDataFolder : Instead;
}

std::string SettleDataDir() {
    std::error_code Ec;
    std::string Dir;
    const std::string Home = Env("TUVREL_HOME");
    if (!Home.empty()) {
        if (!fs::exists(Home, Ec)) {
            fs::create_directories(Home, Ec);
            ::chmod(Home.c_str(), 0700);
        }
        // Settled on the folder itself: no link on the way is looked at again.
        Dir = Canonical(Home);
    } else if (const std::string ExeDir = ExecutableDir(); UserMayWrite(ExeDir)) {
        Dir = ExeDir;
    }
    if (!Dir.empty()) {
        const std::string Why = WhyNotDataFolder(Dir);
        if (Why.empty()) return Dir;
        const std::string Instead = UserDataDir();
        FolderNotice("数据文件夹 " + Dir + " 未使用：" + Why + "；改用 " + Instead);
        return Instead;
    }
    return UserDataDir();
}

} // namespace

std::string DataDir() {
    // Settled once for the variables that name it: every later call of the run (each log line,
    // each save) gets the same folder without looking again, and a file planted in the folder
    // later does not move the store elsewhere in the middle of a run (the writes themselves
    // refuse links and files of others).
    static std::mutex Lock;
    static std::string Settled, SettledFor;
    const std::string For = Env("TUVREL_HOME") + '\n' + Env("XDG_DATA_HOME") + '\n' + Env("HOME");
    std::lock_guard<std::mutex> L(Lock);
    if (Settled.empty() || For != SettledFor) {
        Settled = SettleDataDir();
        SettledFor = For;
    }
    return Settled;
}

std::string DataFile(std::string_view Name) {
    return DataDir() + "/" + std::string(Name);
}

std::string IniFilePath() {
    std::error_code Ec;
    const std::string InData = DataFile("tuvrel.ini");
    if (fs::is_regular_file(InData, Ec)) return InData;
    // Beside the program: a system-wide install keeps it in a folder of root's.
    const std::string ExeDir = ExecutableDir();
    const std::string Beside = ExeDir + "/tuvrel.ini";
    if (!fs::exists(fs::symlink_status(Beside, Ec))) return InData;
    std::string Why = WhyNotPrivate(ExeDir, false, true);
    if (!Why.empty())
        Why = "文件夹" + Why;
    else
        Why = WhyNotPrivate(Beside, true, true);
    if (Why.empty()) return Beside;
    FolderNotice("设置文件 " + Beside + " 未读取：" + Why);
    return InData;
}

void ShowFolderNotices() {
    std::vector<std::string> Texts;
    {
        std::lock_guard<std::mutex> L(NoticeLock);
        for (const std::string& T : FolderNotices)
            if (std::find(NoticesShown.begin(), NoticesShown.end(), T) == NoticesShown.end()) {
                NoticesShown.push_back(T);
                Texts.push_back(T);
            }
    }
    for (const std::string& T : Texts) ShowStatus(StatusLine(T));
}

std::string TaskStorePath() {
    return DataFile("tuvrel.net");
}

// ---- Log and status line -------------------------------------------------------------------------

void WriteLog(std::string_view Text) {
    if (!DebugLogEnabled) return;
    std::lock_guard<std::mutex> L(LogLock);
    if (LogBroken) return;
    try {
        const std::string Path = DataFile("tuvrel.log");
        // For the user's eyes only, and never through a link.
        const int Fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool Ok = Fd >= 0;
        int Error = errno;
        if (Ok) {
            std::string Line(Text);
            Line += "\r\n";
            Ok = ::write(Fd, Line.data(), Line.size()) == static_cast<ssize_t>(Line.size());
            if (!Ok) Error = errno;
            if (::close(Fd) != 0 && Ok) {
                Ok = false;
                Error = errno;
            }
        }
        if (!Ok) {
            LogBroken = true;
            std::fprintf(stderr, "Quelvo: cannot write %s: %s; logging stops.\n", Path.c_str(), std::strerror(Error));
        }
    } catch (...) {
        LogBroken = true;
        std::fprintf(stderr, "Quelvo: cannot write the log; logging stops.\n");
    }
}

void ResetLog() {
    std::lock_guard<std::mutex> L(LogLock);
    LogBroken = false;
}

std::string StatusLine(std::string_view Text) {
    const QString Stamp = QLocale::system().toString(TForm1::Now(), QLocale::ShortFormat);
    return "  " + U(Stamp) + " - " + std::string(Text);
}

void ShowStatus(std::string_view Text) {
    if (Form1)
        Form1->ShowStatus(Text);
    else
        WriteLog(Text);
}

// ---- Settings loader -----------------------------------------------------------------------------

void ApplyMainFields(std::string_view Value) {
    TStringList2 Items;
    Items.SetSeparator(";");
    Items.Split(Value);
    std::lock_guard<std::mutex> L(TaskStateLock);
    for (int I = 0; I < Items.Count(); ++I) {
        TStringList2 Parts;
        Parts.SetSeparator(",");
        Parts.Split(Items[I]);
        if (Parts.Count() != 2) continue;
        int32_t Task = 0, Field = 0;
        if (!Q_TryStrToInt(Parts[0], Task) || !Q_TryStrToInt(Parts[1], Field)) continue;
        if (Task < 1 || static_cast<size_t>(Task) > MonitorParam.Tasks.size()) continue;
        MonitorParam.Tasks[static_cast<size_t>(Task - 1)].MainField = static_cast<uint8_t>(Field);
    }
}

namespace {

// Moves a store file that exists but is no store aside, so the next save does not destroy it.
void KeepBadStore(const std::string& Path) {
    const std::string Kept =
        Path + ".bad-" + U(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")));
    std::error_code Ec;
    fs::rename(Path, Kept, Ec);
    if (Ec)
        ShowStatus(StatusLine("任务文件无法读取，也无法另存：" + Ec.message()));
    else
        ShowStatus(StatusLine("任务文件无法读取，已另存为 " + fs::path(Kept).filename().string()));
}

} // namespace

void LoadSettings(bool ShowErrors) {
    // 1. The task store.
    if (!StoreLoaded) {
        const std::string Path = TaskStorePath();
        // What saves cut short by a crash left behind.
        RemoveStaleTemporaries(Path);
        std::error_code Ec;
        const bool Exists = fs::exists(fs::symlink_status(Path, Ec)) && !Ec;
        if (Exists && fs::is_symlink(Path, Ec)) {
            // Never followed: put aside, so that the next save writes a file of its own.
            FolderNotice("任务文件 " + Path + " 是符号链接，未读取");
            KeepBadStore(Path);
            StoreLoaded = true;
        } else if (!Exists) {
            // No store yet: no tasks, and nothing to complain about.
            StoreLoaded = true;
        } else if (LoadTaskStore(Path, MonitorParam, false)) {
            StoreLoaded = true;
            std::lock_guard<std::mutex> L(TaskStateLock);
            for (TTaskParam& T : MonitorParam.Tasks) T.MainField = 0;
        } else if (ShowErrors) {
            TForm1::MessageBox(2, "错误:文件内部错误，无法读取...");
            KeepBadStore(Path);
        }
    }
    if (ShowErrors) ShowFolderNotices();
    // 2. Command line and ini file.
    if (!IniLoaded) {
        AutoRunMode = !ProgramArguments.empty() && ProgramArguments[0] == "autorun";
        const TIniFile Ini(IniFilePath());
        AutoLoginEnabled = Ini.ReadBool(OptionsSection, "autologin", true);
        DebugLogEnabled = Ini.ReadBool(OptionsSection, "debugging", false);
        ApplyMainFields(Ini.ReadString(OptionsSection, "mainfields", ""));
        ReadServiceSettings(Ini);
        if (Ini.ValueExists(OptionsSection, "plugin"))
            PluginTitlePart = Ini.ReadString(OptionsSection, "plugin", PluginTitlePart);
        // A plug-in folder passed over is said on stderr and in the log.
        CopyDataNotice = [](const std::string& Text) {
            std::fprintf(stderr, "Quelvo: %s\n", Text.c_str());
            WriteLog(StatusLine(Text));
        };
        IniLoaded = true;
    }
    // 3. Automatic login.
    bool LoggedIn = false;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        LoggedIn = MonitorParam.LoggedIn != 0;
    }
    if (AutoLoginEnabled && !LoggedIn) {
        LatestVersion = ProgramVersion;
        uint8_t Result = LoginNoReply;
        try {
            Result = ServiceLogin(true, LatestVersion);
        } catch (...) {
            ReportException("automatic login");
            Result = LoginNoReply;
        }
        const bool Say = ShowErrors && !AutoRunMode;
        switch (Result) {
        case LoginNoReply:
            if (Say) TForm1::MessageBox(2, "远程错误，无法自动登录！");
            break;
        case LoginNotRegistered: {
            {
                std::lock_guard<std::mutex> L(TaskStateLock);
                MonitorParam.Nickname.clear();
                MonitorParam.PasswordDigest.clear();
            }
            if (Say) TForm1::MessageBox(2, "未注册用户，无法自动登录！");
            break;
        }
        case LoginWrongPassword:
            if (Say) TForm1::MessageBox(2, "密码错误，无法自动登录！");
            break;
        case LoginUnreadable:
            if (Say) TForm1::MessageBox(2, "服务器错误，无法自动登录！");
            break;
        default:
            break;
        }
    }
}

// ---- Sent records --------------------------------------------------------------------------------

bool TSentRecords::Check(int32_t TaskIndex, const std::string& Key) {
    auto It = Index_.find(Key);
    if (It != Index_.end()) {
        for (const TOwner& O : It->second)
            if (O.TaskIndex != TaskIndex && O.Count > 0) return false;
    }
    if (Capacity_ == 0) return true;
    while (Order_.size() >= Capacity_) {
        auto& Oldest = Order_.front();
        auto Old = Index_.find(Oldest.first);
        if (Old != Index_.end()) {
            auto& Owners = Old->second;
            for (size_t I = 0; I < Owners.size(); ++I) {
                if (Owners[I].TaskIndex != Oldest.second) continue;
                if (--Owners[I].Count == 0) Owners.erase(Owners.begin() + static_cast<std::ptrdiff_t>(I));
                break;
            }
            if (Owners.empty()) Index_.erase(Old);
        }
        Order_.pop_front();
    }
    auto& Owners = Index_[Key];
    bool Found = false;
    for (TOwner& O : Owners)
        if (O.TaskIndex == TaskIndex) {
            ++O.Count;
            Found = true;
        }
    if (!Found) Owners.push_back({TaskIndex, 1});
    Order_.emplace_back(Key, TaskIndex);
    return true;
}

void TSentRecords::Clear() {
    Order_.clear();
    Index_.clear();
}

// ---- The main window -----------------------------------------------------------------------------

uint32_t TForm1::Tick() {
    return TickSource ? TickSource() : BootTick();
}

QDateTime TForm1::Now() {
    if (ClockSource) return ClockSource();
    // $TUVREL_CLOCK ("yyyy-MM-ddTHH:mm:ss", local time) is what the local clock shows at the
    // program's first reading; it runs on from there. It lets the o'clock end be tried out.
    static const qint64 OffsetMs = [] {
        const QString Set = QString::fromStdString(Env("TUVREL_CLOCK"));
        if (Set.isEmpty()) return qint64(0);
        const QDateTime At = QDateTime::fromString(Set, Qt::ISODate);
        return At.isValid() ? QDateTime::currentDateTime().msecsTo(At) : qint64(0);
    }();
    return QDateTime::currentDateTime().addMSecs(OffsetMs);
}

void TForm1::MessageBox(int Kind, const std::string& Text) {
    if (MessageBoxHook) {
        MessageBoxHook(Kind, Text);
        return;
    }
    QWidget* Parent = Form1 && Form1->isVisible() ? Form1 : nullptr;
    const QString Title = QStringLiteral("Quelvo");
    switch (Kind) {
    case 0:
        QMessageBox::information(Parent, Title, Q(Text));
        break;
    case 1:
        QMessageBox::warning(Parent, Title, Q(Text));
        break;
    default:
        QMessageBox::critical(Parent, Title, Q(Text));
        break;
    }
}

TForm1::TForm1(QWidget* Parent) : QWidget(Parent) {
    Form1 = this;
    setObjectName("Form1");
    setWindowTitle(QStringLiteral("Quelvo"));
    // Single border with the system menu and the minimize button only.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QFont Font(QStringLiteral("微软雅黑"));
    Font.setPixelSize(11);
    setFont(Font);

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    ClientArea = new QWidget(this);
    ClientArea->setObjectName("ClientArea");
    ClientLayout_ = new QVBoxLayout(ClientArea);
    ClientLayout_->setContentsMargins(0, 0, 0, 0);
    ClientLayout_->setSpacing(0);
    Layout->addWidget(ClientArea, 1);

    StatusBar1 = new TPanelStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->AddPanel(150, Qt::AlignHCenter);
    StatusBar1->AddPanel(100, Qt::AlignHCenter);
    StatusBar1->AddPanel(100, Qt::AlignHCenter);
    StatusBar1->AddPanel(100, Qt::AlignHCenter);
    StatusBar1->AddPanel(220, Qt::AlignHCenter);
    StatusBar1->AddPanel(0, Qt::AlignLeft);
    for (int I = 0; I < StatusBar1->PanelCount(); ++I) StatusBar1->Panel(I)->setTextFormat(Qt::PlainText);
    StatusBar1->SetPanelText(0, "未登录");
    StatusBar1->SetPanelText(1, "任务总数： [ 0 ]");
    StatusBar1->SetPanelText(2, "运行中： [ 0 ]");
    StatusBar1->SetPanelText(3, "等待中： [ 0 ]");
    StatusBar1->SetPanelText(4, "运行时间： [ 00:00:00 | ∞:∞:∞ ]");
    StatusBar1->SetPanelText(5, "");
    Layout->addWidget(StatusBar1);
    StatusBar1->hide();

    auto MakeTimer = [this](const char* Name) {
        auto* T = new TStepTimer(this);
        T->setObjectName(Name);
        T->setInterval(CommandIntervalMs);
        T->stop();
        return T;
    };
    Timer1 = MakeTimer("Timer1");
    Timer2 = MakeTimer("Timer2");
    Timer3 = MakeTimer("Timer3");
    connect(Timer1, &QTimer::timeout, this, Guarded("command timer", [this] { Timer1Timer(); }));
    connect(Timer2, &QTimer::timeout, this, Guarded("window closer", [this] { Timer2Timer(); }));
    connect(Timer3, &QTimer::timeout, this, Guarded("logout display", [this] { Timer3Timer(); }));
    RunClock = new QTimer(this);
    RunClock->setObjectName("RunClock");
    RunClock->setInterval(CommandIntervalMs);
    connect(RunClock, &QTimer::timeout, this, Guarded("run clock", [this] {
                if (!RefreshWhileStarting()) PostCommand(20);
            }));

    // Every face is centred for its own size; a pending centring no longer applies once the
    // window has gone to its running layout.
    Centring_ = new TScreenCentring(this, [this] { return !RunningLayout; });
    resize(1072, 525);
    setFixedSize(1072, 525);
    CentreOnScreen();

    try {
        FormCreate();
    } catch (...) {
        ReportException("main window");
    }
}

TForm1::~TForm1() {
    try {
        FormDestroy();
    } catch (...) {
        ReportException("exit");
    }
    if (Form1 == this) Form1 = nullptr;
}

std::string TForm1::Caption() const {
    return U(windowTitle());
}

void TForm1::SetCaption(std::string_view Text) {
    setWindowTitle(Q(Text));
}

void TForm1::ShowStatus(std::string_view Text) {
    StatusBar1->SetPanelText(5, Text);
    WriteLog(Text);
}

std::vector<TFrame4*> TForm1::RunnerTabs() const {
    std::vector<TFrame4*> Result;
    for (const QPointer<TFrame4>& T : Tabs_)
        if (T) Result.push_back(T.data());
    return Result;
}

void TForm1::CentreOnScreen() {
    Centring_->Centre();
}

void TForm1::MaximiseWhenMapped() {
    // Asked while the window manager maps the window anew (after the change of its border), the
    // maximised state can be lost: asked again once the window is on the screen.
    auto* Poll = new QTimer(this);
    auto Tries = std::make_shared<int>(0);
    connect(Poll, &QTimer::timeout, this, [this, Poll, Tries] {
        const bool Mapped = windowHandle() && windowHandle()->isExposed();
        // Given up after five seconds without the window on the screen.
        if (!Mapped && !Closing_ && ++*Tries < 250) return;
        Poll->stop();
        Poll->deleteLater();
        if (!Mapped || Closing_) return;
        setWindowState(windowState() & ~Qt::WindowMaximized);
        showMaximized();
    });
    Poll->start(20);
}

void TForm1::ShowFace(QWidget* Face) {
    if (!Face) return;
    if (Face->parentWidget() != ClientArea) Face->setParent(ClientArea);
    if (ClientLayout_->indexOf(Face) < 0) ClientLayout_->addWidget(Face);
    QSize Size = Face->size();
    if (Size.width() <= 0 || Size.height() <= 0 || !Face->testAttribute(Qt::WA_Resized)) Size = Face->sizeHint();
    Face->show();
    if (RunningLayout) return;
    if (Size.isValid() && Size.width() > 0 && Size.height() > 0) setFixedSize(Size);
    // Every face is centred for its own size.
    CentreOnScreen();
}

// ---- Faces ---------------------------------------------------------------------------------------

void TForm1::FormCreate() {
    SentRecords.Clear();
    CreateMemManager();
    try {
        LoadSettings(true);
    } catch (...) {
        ReportException("settings");
        MessageBox(2, "错误:文件内部错误，无法读取...");
    }
    bool LoggedIn = false;
    std::string Nickname;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        LoggedIn = MonitorParam.LoggedIn != 0;
        Nickname = MonitorParam.Nickname;
    }
    if (LoggedIn) {
        SetCaption(Caption() + "  -  已登录");
        StatusBar1->SetPanelText(0, Nickname);
        CreateLoginFrame(false);
        ShowTaskList();
    } else {
        SetCaption(Caption() + "  -  未登录");
        StatusBar1->SetPanelText(0, "未登录");
        CreateLoginFrame(true);
    }
    if (LatestVersion > ProgramVersion) {
        SetCaption(Caption() + "  -  新版本已发布请及时下载更新");
        ShowStatus("  " + U(QLocale::system().toString(Now().time(), QLocale::ShortFormat)) +
                   " - 新版本已发布请及时下载更新");
    }
    if (AutoRunMode) {
        if (!LoggedIn) ShowTaskList();
        SetRunningLayout();
    }
}

void TForm1::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    try {
        FormShow();
    } catch (...) {
        ReportException("main window");
    }
}

void TForm1::FormShow() {
    if (AutoRunMode && !Command5Posted_) {
        Command5Posted_ = true;
        PostCommand(5);
    }
}

void TForm1::ShowTaskList() {
    bool LoggedIn = false;
    std::string Nickname;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        LoggedIn = MonitorParam.LoggedIn != 0;
        Nickname = MonitorParam.Nickname;
    }
    if (LoggedIn)
        setWindowTitle(ReplaceFirst(windowTitle(), QStringLiteral("未登录"), QStringLiteral("已登录")));
    else
        setWindowTitle(ReplaceFirst(windowTitle(), QStringLiteral("已登录"), QStringLiteral("未登录")));
    if (QWidget* Login = LoginFace()) Login->hide();
    CreateTaskListFrame();
    ShowFace(TaskListFace());
    CentreOnScreen();
    if (LoggedIn) {
        // A nickname appended before (an earlier login) goes first, so it shows once.
        std::string Label = TaskListLabel();
        const size_t Pair = Label.find("  ");
        if (Pair != std::string::npos) Label.erase(Pair);
        SetTaskListLabel(Label + "      " + Nickname);
    }
}

void TForm1::ShowLoginPanel() {
    if (QWidget* List = TaskListFace()) List->hide();
    CreateLoginFrame(true);
    ShowFace(LoginFace());
    CentreOnScreen();
}

void TForm1::ShowLoggedOut() {
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        if (MonitorParam.LoggedIn != 0) return;
    }
    setWindowTitle(ReplaceFirst(windowTitle(), QStringLiteral("已登录"), QStringLiteral("未登录")));
    StatusBar1->SetPanelText(0, "未登录");
    std::string Label = TaskListLabel();
    const size_t Pair = Label.find("  ");
    if (Pair != std::string::npos) SetTaskListLabel(Label.substr(0, Pair));
}

void TForm1::SetRunningLayout() {
    if (RunningLayout) return;
    const std::vector<int32_t> Chosen = SelectTasksToRun();
    if (Chosen.empty()) return;
    if (QWidget* List = TaskListFace()) List->hide();
    if (QWidget* Login = LoginFace()) Login->hide();
    RunningLayout = true;
    const QSize Old = size();
    const bool WasVisible = isVisible();
    const QPoint OldPos = pos();
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(960, 750);
    move(OldPos.x() - (960 - Old.width()) / 2, OldPos.y() - (750 - Old.height()) / 2);
    StatusBar1->show();
    setWindowState(windowState() | Qt::WindowMaximized);
    if (WasVisible) {
        showMaximized();
        MaximiseWhenMapped();
    }
}

void TForm1::ExecuteTasks() {
    SetRunningLayout();
    if (CommandRunning) {
        // A command is being carried out (inside one of its waits): start the run after it.
        PostCommand(5);
        return;
    }
    RunCommand(5);
}

// ---- Run control ---------------------------------------------------------------------------------

std::vector<int32_t> TForm1::SelectTasksToRun() {
    std::vector<int32_t> Chosen;
    std::lock_guard<std::mutex> L(TaskStateLock);
    for (size_t I = 0; I < MonitorParam.Tasks.size(); ++I) {
        TTaskParam& T = MonitorParam.Tasks[I];
        if (T.Checked == 0) continue;
        T.RunState = RunStateQueued;
        Chosen.push_back(static_cast<int32_t>(I));
    }
    return Chosen;
}

void TForm1::RestoreStoredUrls(TMonitorParam& Param) const {
    for (size_t I = 0; I < StoredPageUrls.size() && I < Param.Tasks.size(); ++I)
        Param.Tasks[I].PageUrl = StoredPageUrls[I];
}

void TForm1::SaveStore(bool Warn) {
    TMonitorParam Copy;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        Copy = MonitorParam;
    }
    RestoreStoredUrls(Copy);
    const std::string Path = TaskStorePath();
    try {
        SaveTaskStore(Copy, Path, true);
    } catch (const std::exception& E) {
        const std::string Text = FileErrorText("无法保存任务文件", Path, E);
        std::fprintf(stderr, "Quelvo: %s\n", Text.c_str());
        ShowStatus(StatusLine(Text));
        if (Warn) MessageBox(1, Text);
    }
}

void TForm1::SaveSettings() {
    if (TaskListFrame)
        TaskListFrame->SaveListedStore();
    else
        SaveStore(true);
}

void TForm1::StartTasks() {
    if (RunStarted_ || Closing_) return;
    // 1. The store as it stands before the run (a failure is told once; the run starts anyway).
    SaveStore(!AutoRunMode);
    // 2. Every task idle and running for itself.
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        for (TTaskParam& T : MonitorParam.Tasks) {
            T.RunState = RunStateIdle;
            T.Waiting = 1;
            T.SourceTask = -1;
        }
    }
    // 3. The chosen tasks.
    const std::vector<int32_t> Chosen = SelectTasksToRun();
    if (Chosen.empty()) {
        bool None = false;
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            None = MonitorParam.Tasks.empty();
        }
        MessageBox(0, None ? "没有创建任务！" : "没有选中的任务！");
        return;
    }
    RunStarted_ = true;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        StoredPageUrls.clear();
        for (const TTaskParam& T : MonitorParam.Tasks) StoredPageUrls.push_back(T.PageUrl);
    }
    // The run's clock from its first second: the automatic end does not wait for the tabs' starts.
    TakeRunStart();
    // 4. The closer, and the run clock that keeps the counters and the automatic end going.
    Timer2->start(CommandIntervalMs);
    RunClock->start(CommandIntervalMs);
    // 5. Counters.
    const std::string N = std::to_string(Chosen.size());
    StatusBar1->SetPanelText(1, "任务总数： [ " + N + " ]");
    StatusBar1->SetPanelText(3, "等待中： [ " + N + " ]");
    // 6. The banner.
    Banner = new TEmbeddedWB(ClientArea);
    Banner->setObjectName("Banner");
    Banner->setFixedHeight(60);
    Banner->SetScrollBars(false);
    ClientLayout_->insertWidget(0, Banner);
    const std::string Advert = ServiceUrl("advert.php");
    if (!Advert.empty()) Banner->Navigate(Advert);
    // 7. The page control below it.
    RunnerPages = new QTabWidget(ClientArea);
    RunnerPages->setObjectName("RunnerPages");
    ClientLayout_->addWidget(RunnerPages, 1);
    connect(RunnerPages, &QTabWidget::currentChanged, this,
            [this](int Index) { Guarded("runner tab", [this, Index] { RunnerTabShow(Index); })(); });
    // 8. The tabs.
    CreateRunnerTabs(RunnerPages, Chosen);
}

void TForm1::StaggerTick() {
    if (StaggerTimer_) ++StaggerTimer_->Tag;
}

void TForm1::CreateRunnerTabs(QTabWidget* Pages, const std::vector<int32_t>& Indexes) {
    if (!Pages) return;
    for (const int32_t Index : Indexes) {
        if (Closing_ || ApplicationTerminated.load()) return;
        std::string Name;
        bool HasGuide = false;
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            // A task started meanwhile (its state has moved on) gets no second tab.
            if (!ValidIndex(Index) || MonitorParam.Tasks[static_cast<size_t>(Index)].RunState != RunStateQueued)
                continue;
            const TTaskParam& T = MonitorParam.Tasks[static_cast<size_t>(Index)];
            Name = T.Name;
            HasGuide = !T.GuideUrl.empty();
        }
        // 1-3. Sheet, tab, events, active.
        auto* Sheet = new QWidget;
        Sheet->setObjectName("TabSheet");
        auto* SheetLayout = new QVBoxLayout(Sheet);
        SheetLayout->setContentsMargins(0, 0, 0, 0);
        auto* Tab = new TFrame4(Sheet);
        SheetLayout->addWidget(Tab);
        Pages->addTab(Sheet, CaptionText(Name));
        Tabs_.emplace_back(Tab);
        Tab->OnProgress = [this](TFrame4* Sender) { RequestStatusRefresh(Sender); };
        Tab->OnMessage = [this](const std::string& Text) { HandleRunnerMessage(Text); };
        Tab->OnLinkedStart = [this](TMonitorThread* Sender) { RequestQueuedStart(Sender); };
        Tab->OnCheckSent = [this](int32_t TaskIndex, const std::string& Key) {
            return CheckSentRecord(TaskIndex, Key);
        };
        Tab->OnLinkedDone = [this](TMonitorThread* Sender) { LinkedRunDone(Sender); };
        Pages->setCurrentWidget(Sheet);
        // 4-5. Bind; only a bound task is in the run.
        bool Bound = false;
        try {
            Tab->BindTask(Index);
            Bound = Tab->TaskIndex == Index;
        } catch (const std::out_of_range&) {
            Bound = false;
        }
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            if (ValidIndex(Index)) {
                TTaskParam& T = MonitorParam.Tasks[static_cast<size_t>(Index)];
                if (Bound) {
                    T.RunState = RunStateCreated;
                } else {
                    // Refused (no URL): out of the run, still a link target that can be handed a URL.
                    T.RunState = RunStateIdle;
                    T.Waiting = 1;
                }
            }
        }
        if (!Bound) {
            QCoreApplication::processEvents();
            continue;
        }
        // 7. First navigation (waits for each page, processing messages).
        QPointer<TFrame4> Self(Tab);
        Tab->InitialNavigate();
        if (!Self || Closing_) return;
        // 8.
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            if (ValidIndex(Index)) MonitorParam.Tasks[static_cast<size_t>(Index)].Waiting = 0;
        }
        // 9. The start pause.
        StaggerTimer_ = new TStepTimer(this);
        StaggerTimer_->setObjectName("StaggerTimer");
        StaggerTimer_->Tag = 0;
        connect(StaggerTimer_, &QTimer::timeout, this, [this] { StaggerTick(); });
        StaggerTimer_->start(StaggerIntervalMs);
        const int Count = std::max(1, StaggerCount);
        while (StaggerTimer_->Tag < Count) {
            if (Closing_ || ApplicationTerminated.load() || !Self) {
                delete StaggerTimer_;
                StaggerTimer_ = nullptr;
                return;
            }
            // Sleeps until the next message or the pause timer's next tick: messages keep coming
            // through every 10 ms without a core spinning.
            QEventLoop Wait;
            connect(StaggerTimer_, &QTimer::timeout, &Wait, &QEventLoop::quit);
            connect(this, &TForm1::ExitBegun, &Wait, &QEventLoop::quit);
            Wait.exec();
            if (Self) Tab->StatusBar1->SetPanelText(1, "■" + ProgressCells(StaggerTimer_->Tag * 100 / Count));
        }
        delete StaggerTimer_;
        StaggerTimer_ = nullptr;
        if (!Self || Closing_) return;
        // 10. Start button or worker.
        if (HasGuide) {
            Tab->Button1->show();
        } else {
            Tab->Button1->hide();
            Tab->SetRunning();
        }
        // 11.
        QCoreApplication::processEvents();
    }
}

void TForm1::PostCommand(int32_t Command) {
    int32_t& Slot = Timer1->Tag;
    switch (Command) {
    case 2:
        if (Slot != 5) Slot = 2;
        break;
    case 3:
        if (Slot == 0 || Slot == 20) Slot = 3;
        break;
    case 5:
        Slot = 5;
        break;
    case 20:
        if (Slot == 0) Slot = 20;
        break;
    default:
        if (Slot == 0) Slot = Command;
        break;
    }
    // A running timer keeps its time: restarting it at every post would hold the command back for
    // ever while tabs report progress.
    if (!Closing_ && !Timer1->isActive()) Timer1->start(CommandIntervalMs);
}

void TForm1::Timer1Timer() {
    Timer1->stop();
    if (CommandRunning) {
        // The pending command stays in the slot; a status refresh runs inside a start's waits.
        if (Timer1->Tag == 20 && RefreshWhileStarting()) Timer1->Tag = 0;
        return;
    }
    const int32_t Command = Timer1->Tag;
    Timer1->Tag = 0;
    RunCommand(Command);
}

bool TForm1::RefreshWhileStarting() {
    // Commands 2 and 5 exclude each other, but the counters, the run time and the automatic end
    // go on while either waits for a page or in its start pause.
    if (!CommandRunning || (RunningCommand_ != 2 && RunningCommand_ != 5) || Refreshing_) return false;
    Refreshing_ = true;
    try {
        StatusRefresh();
    } catch (...) {
        ReportException("command 20");
    }
    Refreshing_ = false;
    return true;
}

void TForm1::RunCommand(int32_t Command) {
    CommandRunning = true;
    RunningCommand_ = Command;
    struct TGuard {
        TForm1* Form;
        ~TGuard() {
            Form->CommandRunning = false;
            Form->RunningCommand_ = 0;
            if (Form->Timer1->Tag != 0 && !Form->Closing_ && !Form->Timer1->isActive())
                Form->Timer1->start(CommandIntervalMs);
        }
    } Guard{this};
    try {
        switch (Command) {
        case 2:
            StartQueuedTasks();
            break;
        case 5:
            StartTasks();
            break;
        case 20:
            StatusRefresh();
            break;
        default:
            break;
        }
    } catch (...) {
        ReportException(("command " + std::to_string(Command)).c_str());
    }
}

void TForm1::RequestStatusRefresh(TFrame4*) {
    PostCommand(20);
}

void TForm1::RequestQueuedStart(TMonitorThread*) {
    PostCommand(2);
}

void TForm1::LinkedRunDone(TMonitorThread*) {
    PostCommand(3);
}

// The run starts now: its clock, the automatic end's deadline and the memory cleaner's clock.
void TForm1::TakeRunStart() {
    StartTaken = true;
    StartTick = Tick();
    NowTick = StartTick;
    ComputeAutoEndDeadline();
    MemManagerStarted(StartTick);
}

void TForm1::StatusRefresh() {
    UpdateTaskCounters();
    if (!StartTaken) {
        TakeRunStart();
    } else {
        NowTick = Tick();
        if (NoTaskBusy()) CheckMemory();
    }
    StatusBar1->SetPanelText(4, "运行时间： " + RunTimeText(FormatSeconds((NowTick - StartTick) / 1000u, 3)));
    if (HasDeadline && (NowTick - StartTick) >= (DeadlineTick - StartTick)) EndSession("timeout");
}

void TForm1::UpdateTaskCounters() {
    int Total = 0, Running = 0, Waiting = 0;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        for (const TTaskParam& T : MonitorParam.Tasks) {
            switch (T.RunState) {
            case RunStateQueued:
                ++Total;
                break;
            case RunStateCreated:
                ++Total;
                ++Waiting;
                break;
            case RunStateRunning:
            case RunStateBusy:
                ++Total;
                if (T.Waiting != 0)
                    ++Waiting;
                else
                    ++Running;
                break;
            default:
                break;
            }
        }
    }
    StatusBar1->SetPanelText(1, "任务总数： [ " + std::to_string(Total) + " ]");
    StatusBar1->SetPanelText(2, "运行中： [ " + std::to_string(Running) + " ]");
    StatusBar1->SetPanelText(3, "等待中： [ " + std::to_string(Waiting) + " ]");
}

std::string TForm1::RunTimeText(const std::string& RunTime) const {
    std::string Left;
    if (!HasDeadline) {
        Left = " ∞:∞:∞ ]";
    } else {
        const uint32_t Elapsed = NowTick - StartTick;
        const uint32_t Total = DeadlineTick - StartTick;
        const uint32_t Seconds = Elapsed >= Total ? 0 : (Total - Elapsed) / 1000u;
        Left = FormatSeconds(Seconds, 3).substr(1);
    }
    std::string Result = RunTime;
    const size_t At = Result.find(']');
    if (At != std::string::npos) Result.replace(At, 1, "|" + Left);
    return Result;
}

void TForm1::ComputeAutoEndDeadline() {
    uint8_t AutoEnd = 0;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        AutoEnd = MonitorParam.AutoEnd;
    }
    HasDeadline = false;
    DeadlineTick = 0;
    if (AutoEnd >= 26 && AutoEnd <= 225) {
        DeadlineTick = StartTick + static_cast<uint32_t>(AutoEnd - 25) * 3600000u;
        HasDeadline = true;
    } else if (AutoEnd >= 2 && AutoEnd <= 25) {
        const int Hour = AutoEnd - 1;
        const QDateTime Current = Now();
        QDateTime Target;
        if (Hour == 24) {
            Target = QDateTime(Current.date().addDays(1), QTime(0, 0), Current.timeZone());
        } else {
            Target = QDateTime(Current.date(), QTime(Hour, 0), Current.timeZone());
            if (Target <= Current) Target = QDateTime(Current.date().addDays(1), QTime(Hour, 0), Current.timeZone());
        }
        const qint64 Ms = std::max<qint64>(0, Current.msecsTo(Target));
        DeadlineTick = StartTick + static_cast<uint32_t>(Ms);
        HasDeadline = true;
    }
}

void TForm1::EndSession(const std::string& Reason) {
    if (SessionEnded) return;
    SessionEnded = true;
    uint8_t Flags = 0;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        Flags = MonitorParam.EndFlags;
    }
    const bool Off = (Reason == "remote" && (Flags & 2) != 0) || (Reason == "timeout" && (Flags & 1) != 0);
    WriteLog(StatusLine("运行结束（" + Reason + "）"));
    if (!Off) {
        CloseQueued();
        return;
    }
    // The store goes to disk before the machine goes down.
    try {
        SyncTaskList();
    } catch (...) {
        ReportException("task list");
    }
    SaveStore(false);
    PowerOff();
}

std::vector<std::string> TForm1::ShutdownCommand() {
    std::string Command = Env("TUVREL_SHUTDOWN_COMMAND");
    if (Command.empty()) {
        const TIniFile Ini(IniFilePath());
        Command = Ini.ReadString(OptionsSection, "shutdown", "");
    }
    if (Q_Trim(Command).empty()) Command = "systemctl poweroff";
    std::vector<std::string> Args;
    for (const QString& Part : Q(Command).split(QLatin1Char(' '), Qt::SkipEmptyParts)) Args.push_back(U(Part));
    return Args;
}

void TForm1::PowerOff() {
    ++PowerOffCount;
    QTimer::singleShot(std::max(0, ShutdownDelayMs), this, Guarded("power-off", [this] {
        const std::vector<std::string> Args = ShutdownCommand();
        auto* Process = new QProcess(this);
        Process->setObjectName("PowerOff");
        QStringList Rest;
        for (size_t I = 1; I < Args.size(); ++I) Rest << Q(Args[I]);
        Process->setProgram(Q(Args.front()));
        Process->setArguments(Rest);
        Process->setProcessChannelMode(QProcess::ForwardedChannels);
        connect(Process, &QProcess::errorOccurred, this, [this, Process](QProcess::ProcessError Error) {
            if (Error != QProcess::FailedToStart) return;
            PowerOffFailed("cannot start " + U(Process->program()));
            Process->deleteLater();
        });
        connect(Process, &QProcess::finished, this, [this, Process](int Code, QProcess::ExitStatus Status) {
            if (Status != QProcess::NormalExit || Code != 0)
                PowerOffFailed(U(Process->program()) + " ended with " + std::to_string(Code));
            else
                WriteLog(StatusLine("关机命令已执行"));
            Process->deleteLater();
        });
        WriteLog(StatusLine("关机：" + U(Process->program()) + " " + U(Rest.join(QLatin1Char(' ')))));
        Process->start();
    }));
}

void TForm1::PowerOffFailed(const std::string& Why) {
    // The machine stays up: end the run as without the flag.
    const std::string Text = "关机失败：" + Why;
    std::fprintf(stderr, "Quelvo: %s\n", Text.c_str());
    WriteLog(StatusLine(Text));
    CloseQueued();
}

void TForm1::CloseQueued() {
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TForm1::HandleRunnerMessage(const std::string& Text) {
    if (Text == "[ shutoff ]") {
        EndSession("remote");
    } else if (Text == "[ usernameerror ]") {
        Timer3->Tag = 1;
        Timer3->start(CommandIntervalMs);
        ShowStatus(StatusLine("昵称错误，退出登录！"));
    } else if (Text == "[ loginerror ]") {
        Timer3->Tag = 1;
        Timer3->start(CommandIntervalMs);
        ShowStatus(StatusLine("账户异地登录，退出登录！"));
    } else {
        ShowStatus(StatusLine(Text));
    }
}

bool TForm1::CheckSentRecord(int32_t TaskIndex, const std::string& Key) {
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        if (MonitorParam.StopAll != 0) return false;
    }
    if (Closing_) return false;
    return SentRecords.Check(TaskIndex, Key);
}

void TForm1::StartQueuedTasks() {
    std::vector<int32_t> New;
    std::vector<int32_t> Requeued;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        for (size_t I = 0; I < MonitorParam.Tasks.size(); ++I) {
            const uint8_t State = MonitorParam.Tasks[I].RunState;
            if (State == RunStateQueued) New.push_back(static_cast<int32_t>(I));
            if (State == RunStateRequeued) Requeued.push_back(static_cast<int32_t>(I));
        }
    }
    for (const int32_t Index : Requeued) {
        TFrame4* Tab = nullptr;
        for (auto It = Tabs_.rbegin(); It != Tabs_.rend(); ++It)
            if (*It && (*It)->TaskIndex == Index) {
                Tab = It->data();
                break;
            }
        if (!Tab || !Tab->Thread || !Tab->Running) {
            // Nobody would answer the requester: hand back empty at once.
            {
                std::lock_guard<std::mutex> L(TaskStateLock);
                if (ValidIndex(Index)) {
                    TTaskParam& T = MonitorParam.Tasks[static_cast<size_t>(Index)];
                    T.PendingData.clear();
                    T.Waiting = 1;
                    T.RunState = (Tab && Tab->Thread) ? RunStateCreated : RunStateEnded;
                }
            }
            HandleRunnerMessage("[ " + TaskName(Index) + " ] 警告");
            continue;
        }
        // A tab in a steady step loads the handed URL again (as its first navigation would).
        std::string ElementId;
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            if (ValidIndex(Index)) ElementId = MonitorParam.Tasks[static_cast<size_t>(Index)].ElementId;
        }
        Tab->PrepareLinkedNavigation();
        QPointer<TFrame4> Self(Tab);
        Tab->InitialNavigate();
        if (Closing_) return;
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            if (ValidIndex(Index)) MonitorParam.Tasks[static_cast<size_t>(Index)].Waiting = 0;
        }
    }
    if (!New.empty() && RunnerPages) CreateRunnerTabs(RunnerPages, New);
}

void TForm1::RunnerTabShow(int Index) {
    if (!RunnerPages || Index < 0) return;
    QWidget* Sheet = RunnerPages->widget(Index);
    if (!Sheet) return;
    auto* Tab = Sheet->findChild<TFrame4*>();
    if (!Tab) return;
    // The start of the last line: an unwrapped long line keeps its time stamp in view.
    Tab->Memo1->moveCursor(QTextCursor::End);
    Tab->Memo1->moveCursor(QTextCursor::StartOfLine);
    if (QScrollBar* Bar = Tab->Memo1->horizontalScrollBar()) Bar->setValue(Bar->minimum());
}

void TForm1::Timer2Timer() {
    if (!Timer2ClosesWindows) return;
    std::vector<QWidget*> Close;
    if (QWidget* Modal = QApplication::activeModalWidget(); Modal && Modal != this) Close.push_back(Modal);
    for (QWidget* W : QApplication::topLevelWidgets()) {
        if (W == this || !W->isVisible() || !W->isWindow()) continue;
        const Qt::WindowType Type = W->windowType();
        if (Type == Qt::Popup || Type == Qt::ToolTip || Type == Qt::SplashScreen || Type == Qt::Desktop) continue;
        if (std::find(Close.begin(), Close.end(), W) == Close.end()) Close.push_back(W);
    }
    for (QWidget* W : Close) {
        QPointer<QWidget> P(W);
        QMetaObject::invokeMethod(
            this, [P] { if (P) P->close(); }, Qt::QueuedConnection);
    }
}

void TForm1::Timer3Timer() {
    if (Timer3->Tag == 1) {
        Timer3->Tag = 0;
        ShowLoggedOut();
    }
    Timer3->stop();
}

// ---- Exit ----------------------------------------------------------------------------------------

void TForm1::closeEvent(QCloseEvent* Event) {
    try {
        BeginExit();
    } catch (...) {
        ReportException("exit");
    }
    Event->accept();
    QCoreApplication::quit();
}

void TForm1::BeginExit() {
    if (Closing_) return;
    Closing_ = true;
    Timer1->stop();
    Timer2->stop();
    Timer3->stop();
    RunClock->stop();
    if (StaggerTimer_) StaggerTimer_->stop();
    const std::vector<TFrame4*> Tabs = RunnerTabs();
    for (auto It = Tabs.rbegin(); It != Tabs.rend(); ++It) {
        (*It)->DetachHostEvents();
    }
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.StopAll = 1;
    }
    ApplicationTerminated = true;
    SetApplicationTerminating(true);
    hide();
    emit ExitBegun();
}

void TForm1::FormDestroy() {
    if (Destroyed_) return;
    Destroyed_ = true;
    BeginExit();
    // 1.
    WriteLog("程序结束\r\n");
    // 4. Every worker asked to end (one never started ends when its tab deletes it).
    for (TFrame4* Tab : RunnerTabs())
        if (Tab->Thread && Tab->Thread->Started()) Tab->Thread->Terminate();
    // 5-6.
    hide();
    FreeMemManager();
    // 7. The list's order, ticks and selection; the tasks' own URLs.
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        RestoreStoredUrls(MonitorParam);
    }
    StoredPageUrls.clear();
    try {
        SyncTaskList();
    } catch (...) {
        ReportException("task list");
    }
    // 8.
    if (SaveAtExit) SaveStore(false);
    // 9. The tabs, one bound for all of them.
    const int Saved = TFrame4::DestroyWaitMs;
    const uint32_t Begin = BootTick();
    for (QPointer<TFrame4>& Tab : Tabs_) {
        if (!Tab) continue;
        const uint32_t Spent = BootTick() - Begin;
        TFrame4::DestroyWaitMs = Spent >= static_cast<uint32_t>(ExitWaitMs) ? 0 : ExitWaitMs - static_cast<int>(Spent);
        QWidget* Sheet = Tab->parentWidget();
        delete Tab.data();
        delete Sheet;
    }
    TFrame4::DestroyWaitMs = Saved;
    Tabs_.clear();
    delete RunnerPages;
    RunnerPages = nullptr;
    delete Banner;
    Banner = nullptr;
    SentRecords.Clear();
}

// ---- Signals and workers -------------------------------------------------------------------------

namespace {

int SignalPipe[2] = {-1, -1};
volatile sig_atomic_t ExitSignalled = 0;

void OnExitSignal(int) {
    ExitSignalled = 1;
    const char Byte = 1;
    if (SignalPipe[1] >= 0) {
        const int Saved = errno;
        const ssize_t Ignored = ::write(SignalPipe[1], &Byte, 1);
        (void)Ignored;
        errno = Saved;
    }
}

} // namespace

void CatchExitSignals() {
    if (SignalPipe[0] < 0 && ::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) SignalPipe[0] = SignalPipe[1] = -1;
    struct sigaction Action{};
    Action.sa_handler = &OnExitSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &Action, nullptr);
    sigaction(SIGHUP, &Action, nullptr);
    sigaction(SIGINT, &Action, nullptr);
}

void InstallExitSignals() {
    static bool Watching = false;
    if (Watching) return;
    CatchExitSignals();
    if (SignalPipe[0] < 0 || !QCoreApplication::instance()) return;
    Watching = true;
    auto* Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(Notifier, &QSocketNotifier::activated, Notifier, [] {
        char Buffer[16];
        while (::read(SignalPipe[0], Buffer, sizeof Buffer) > 0) {
        }
        Guarded("exit signal", [] { EndOnExitRequest(); })();
    });
}

bool ExitRequested() {
    return ExitSignalled != 0;
}

void ResetExitRequest() {
    ExitSignalled = 0;
}

void EndOnExitRequest() {
    ExitSignalled = 1;
    // Not a user's close: the editor asks nothing, its unsaved edits go as in a crash.
    if (Form2 && Form2->isVisible() && Form2->CloseDroppingEdits())
        WriteLog(StatusLine("程序被要求结束，任务编辑器中未保存的修改已放弃"));
    // Every other box of the program (the start-up's, a question) ends unanswered.
    for (QWidget* W : QApplication::topLevelWidgets()) {
        auto* Box = qobject_cast<QDialog*>(W);
        if (Box && Box != Form2 && Box->isVisible()) Box->done(QDialog::Rejected);
    }
    // Before the event loop start-up sees the request itself; a window not yet shown is not closed.
    if (Form1 && Form1->isVisible())
        QMetaObject::invokeMethod(Form1, &QWidget::close, Qt::QueuedConnection);
    else if (!Form1)
        QCoreApplication::quit();
}

// ---- File error texts ----------------------------------------------------------------------------

std::string DataFolderErrorText(const std::string& Folder, int Error) {
    return "数据文件夹 " + Folder + " 无法使用：" + std::strerror(Error);
}

std::string FileErrorText(const std::string& What, const std::string& Path, const std::exception& E) {
    std::string Reason = E.what();
    if (const auto* S = dynamic_cast<const std::system_error*>(&E)) Reason = S->code().message();
    return What + " " + Path + "：" + Reason;
}

bool WaitForWorkers(int Ms) {
    return TFrame4::WaitForReapers(Ms);
}

// ---- Faces of other units ------------------------------------------------------------------------
// The login panel, the task list and the memory cleaner are wired here.

void TForm1::CreateLoginFrame(bool Shown) {
    if (!LoginFrame) {
        LoginFrame = new TFrame1(ClientArea);
        LoginFrame->resize(TFrame1::FrameWidth, TFrame1::FrameHeight);
        LoginFrame->hide();
        ClientLayout_->addWidget(LoginFrame);
        std::string Nickname;
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            Nickname = MonitorParam.Nickname;
        }
        LoginFrame->Edit1->SetText(Nickname);
    }
    LoginFrame->OnDone = [this](QObject*) { Guarded("task list", [this] { ShowTaskList(); })(); };
    if (Shown) ShowFace(LoginFrame);
}

void TForm1::CreateTaskListFrame() {
    if (!TaskListFrame) {
        TaskListFrame = new TFrame2(ClientArea);
        TaskListFrame->resize(TFrame2::FrameWidth, TFrame2::FrameHeight);
        TaskListFrame->hide();
        ClientLayout_->addWidget(TaskListFrame);
    }
    TaskListFrame->OnRelogin = [this](QObject*) { Guarded("login panel", [this] { ShowLoginPanel(); })(); };
    TaskListFrame->OnExecute = [this](QObject*) { Guarded("run", [this] { ExecuteTasks(); })(); };
    TaskListFrame->OnLogout = [this](QObject*) { Guarded("logout", [this] { ShowLoggedOut(); })(); };
}

QWidget* TForm1::LoginFace() const {
    return LoginFrame;
}

QWidget* TForm1::TaskListFace() const {
    return TaskListFrame;
}

void TForm1::SyncTaskList() {
    if (TaskListFrame) TaskListFrame->SyncTaskArray();
}

void TForm1::SetTaskListLabel(const std::string& Text) {
    if (TaskListFrame && TaskListFrame->Label40) TaskListFrame->Label40->setText(Q(Text));
}

std::string TForm1::TaskListLabel() const {
    return TaskListFrame && TaskListFrame->Label40 ? U(TaskListFrame->Label40->text()) : std::string();
}

void TForm1::CreateMemManager() {
    if (MemManager) return;
    MemManager = new TMemManager();
    MemManager->DebugLogEnabled = [] { return ::DebugLogEnabled; };
    // Its texts begin with " - ": a status line of their own.
    MemManager->OnStatus = [](const std::string& Text) {
        ::ShowStatus("  " + U(QLocale::system().toString(TForm1::Now(), QLocale::ShortFormat)) + Text);
    };
}

void TForm1::FreeMemManager() {
    delete MemManager;
    MemManager = nullptr;
}

void TForm1::MemManagerStarted(uint32_t Tick) {
    if (MemManager) MemManager->LastCacheCheck = Tick;
}

void TForm1::CheckMemory() {
    if (MemManager) MemManager->CheckMemory(StartTick, NowTick, RunnerTabs());
}
