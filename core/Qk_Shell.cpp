#include "core/Qk_Shell.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ProcessGetEnv(const std::string& Name) {
    const char* V = std::getenv(Name.c_str());
    return V ? std::string(V) : std::string();
}

std::string ProcessUserHome(const std::string& User) {
    if (User.empty()) return {};
    struct passwd Pw {};
    struct passwd* Found = nullptr;
    std::string Buf(16384, '\0');
    if (getpwnam_r(User.c_str(), &Pw, Buf.data(), Buf.size(), &Found) != 0 || !Found || !Pw.pw_dir) return {};
    return Pw.pw_dir;
}

TShellEnvironment DefaultEnvironment() {
    TShellEnvironment E;
    E.GetEnv = ProcessGetEnv;
    E.IsRoot = [] { return geteuid() == 0; };
    E.UserHome = ProcessUserHome;
    return E;
}

std::string OwnHome(const TShellEnvironment& E) {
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
    throw std::system_error(Err, std::generic_category(), What);
}

} // namespace

TShellEnvironment& ShellEnvironment() {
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
    if (F.empty()) return Name.substr(Skip);
    if (F.back() == '/') return F + Name.substr(Skip); // the root
    return F + "/" + Name.substr(Skip);
}

std::string ReadUserDir(const std::string& Home, const std::string& ConfigHome, const std::string& Key) {
    if (Home.empty()) return {};
    const std::string Prefix = "XDG_" + Key + "_DIR=";
    std::ifstream In(JoinPath(ConfigHome, "user-dirs.dirs"));
    std::string Line, Found;
    while (In && std::getline(In, Line)) {
        size_t P = Line.find_first_not_of(" \t");
        if (P == std::string::npos || Line[P] == '#') continue;
        if (Line.compare(P, Prefix.size(), Prefix) != 0) continue;
        std::string V = Line.substr(P + Prefix.size());
        while (!V.empty() && (V.back() == '\r' || V.back() == ' ' || V.back() == '\t')) V.pop_back();
        if (V.size() < 2 || V.front() != '"' || V.back() != '"') continue;
        V = V.substr(1, V.size() - 2);
        std::string Out;
        for (size_t I = 0; I < V.size(); ++I) { // the file's shell quoting: \" \\ \$ \`
            if (V[I] == '\\' && I + 1 < V.size()) ++I;
            Out += V[I];
        }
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
    return Found.empty() ? JoinPath(Home, "Desktop") : Found;
}

void GetSpecialFolderPath(int Csidl, std::string& Path) {
    const TShellEnvironment& E = ShellEnvironment();
    const bool Root = E.IsRoot && E.IsRoot();
    auto OwnDesktop = [&] {
        std::string Home = OwnHome(E);
        return UserDesktopFolder(Home, XdgHome(E, "XDG_CONFIG_HOME", ".config"));
    };
    std::string P;
    switch (Csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: P = OwnDesktop(); break;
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
    case CSIDL_PROGRAM_FILES: P = Root ? E.SystemProgramFiles : XdgHome(E, "XDG_DATA_HOME", ".local/share"); break;
    case CSIDL_PERSONAL: P = OwnHome(E); break;
    case CSIDL_APPDATA: P = XdgHome(E, "XDG_CONFIG_HOME", ".config"); break;
    default: break;
    }
    Path = StripTrailingSlashes(P);
}

std::string XdgBaseFolder(const std::string& Var, const std::string& Fallback) {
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
    for (const std::string& A : Args) Line += " " + QuoteExecArgument(A);
    return Line;
}

void WriteFileAtomic(const std::string& File, const std::string& Content, unsigned Mode) {
    std::filesystem::path P(File);
    std::string Base = P.filename().string();
    if (Base.empty()) RaiseErrno(EISDIR, "cannot write " + File);
    std::string Folder = P.has_parent_path() ? P.parent_path().string() : std::string(".");
    std::string Temp = JoinPath(Folder, "." + Base + ".XXXXXX");
    int Fd = mkstemp(Temp.data());
    if (Fd < 0) RaiseErrno(errno, "cannot write " + File);
    auto Fail = [&](int Err) {
        ::close(Fd);
        ::unlink(Temp.c_str());
        RaiseErrno(Err, "cannot write " + File);
    };
    size_t Done = 0;
    while (Done < Content.size()) {
        ssize_t N = ::write(Fd, Content.data() + Done, Content.size() - Done);
        if (N < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        Done += static_cast<size_t>(N);
    }
    if (::fchmod(Fd, static_cast<mode_t>(Mode)) != 0) Fail(errno);
    if (::fsync(Fd) != 0) Fail(errno);
    if (::close(Fd) != 0) {
        int Err = errno;
        ::unlink(Temp.c_str());
        RaiseErrno(Err, "cannot write " + File);
    }
    if (::rename(Temp.c_str(), File.c_str()) != 0) {
        int Err = errno;
        ::unlink(Temp.c_str());
        RaiseErrno(Err, "cannot write " + File);
    }
}

void WriteDesktopEntry(const std::string& File, const TDesktopEntryKeys& Keys, unsigned Mode) {
    std::string Text = "[Desktop Entry]\n";
    for (const auto& [Key, Value] : Keys) Text += Key + "=" + EscapeDesktopValue(Value) + "\n";
    WriteFileAtomic(File, Text, Mode);
}

void CreateShortcut(const std::string& Target, const std::string& Arguments, const std::string& LnkFile,
                    const std::string& Description, const std::string& IconPath) {
    const std::string Ext = ".desktop";
    size_t Slash = LnkFile.find_last_of('/');
    std::string Base = Slash == std::string::npos ? LnkFile : LnkFile.substr(Slash + 1);
    if (Base.size() <= Ext.size() || LowerAscii(Base.substr(Base.size() - Ext.size())) != Ext)
        throw std::invalid_argument(ShortcutExtensionMessage);
    std::string Name = Base.substr(0, Base.size() - Ext.size());
    size_t TSlash = Target.find_last_of('/');
    std::string Folder = TSlash == std::string::npos ? std::string() : Target.substr(0, TSlash == 0 ? 1 : TSlash);

    std::vector<std::string> Args;
    if (!Arguments.empty()) Args.push_back(Arguments);
    TDesktopEntryKeys Keys = {{"Type", "Application"}, {"Name", Name}, {"Exec", ExecLine(Target, Args)}};
    if (!Folder.empty()) Keys.emplace_back("Path", Folder);
    if (!Description.empty()) Keys.emplace_back("Comment", Description);
    if (!IconPath.empty()) Keys.emplace_back("Icon", IconPath);
    WriteDesktopEntry(LnkFile, Keys);
}
