// A temporary home with XDG folders and a release folder for the setup programs' tests, and fakes
// of their dialogs and program starter. The process's HOME and XDG_* point into the temporary
// folder (the trash goes there too); the superuser test switch is the shell environment's IsRoot.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>

#include <gtest/gtest.h>

#include "core/Qk_Shell.h"
#include "setup/common/SetupCommon.h"
#include "tests/support/TempDir.h"

namespace setup_test {

namespace fs = std::filesystem;

inline QApplication& App() {
    static QApplication* A = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int Argc = 1;
        static char Arg0[] = "setup_test";
        static char* Argv[] = {Arg0, nullptr};
        return new QApplication(Argc, Argv);
    }();
    return *A;
}

using test_support::ReadFile;

// Compares two files block by block.
inline bool SameBytes(const std::string& A, const std::string& B) {
    std::ifstream X(A, std::ios::binary), Y(B, std::ios::binary);
    if (!X || !Y) return false;
    std::vector<char> P(1 << 20), Q(1 << 20);
    for (;;) {
        X.read(P.data(), static_cast<std::streamsize>(P.size()));
        Y.read(Q.data(), static_cast<std::streamsize>(Q.size()));
        if (X.gcount() != Y.gcount()) return false;
        if (!std::equal(P.begin(), P.begin() + X.gcount(), Q.begin())) return false;
        if (X.gcount() == 0) return true;
    }
}

inline void WriteFile(const std::string& Path, const std::string& Text, unsigned Mode = 0644) {
    fs::create_directories(fs::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary) << Text;
    ::chmod(Path.c_str(), Mode);
}

inline unsigned ModeOf(const std::string& Path) {
    struct stat S {};
    ::lstat(Path.c_str(), &S);
    return S.st_mode & 07777;
}

struct FakeDialogs : TSetupDialogs {
    std::vector<std::string> Messages; // every text shown, in order
    std::vector<std::string> Errors;
    bool WarningAnswer = true;  // Yes
    bool QuestionAnswer = false; // No
    std::string Folder;
    void Information(const std::string& T) override { Messages.push_back(T); }
    void Error(const std::string& T) override {
        Messages.push_back(T);
        Errors.push_back(T);
    }
    bool WarningYesNo(const std::string& T) override {
        Messages.push_back(T);
        return WarningAnswer;
    }
    bool QuestionYesNo(const std::string& T) override {
        Messages.push_back(T);
        return QuestionAnswer;
    }
    std::string ChooseFolder(const std::string& T) override {
        Messages.push_back(T);
        return Folder;
    }
};

struct FakeLauncher : TLauncher {
    struct Start_ {
        std::string Program;
        std::vector<std::string> Args;
        std::string WorkDir;
    };
    std::vector<Start_> Starts;
    bool Ok = true;
    bool Start(const std::string& P, const std::vector<std::string>& A, const std::string& W) override {
        Starts.push_back({P, A, W});
        return Ok;
    }
};

class SetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        Dir = MakeTestTempDir("setup");
        Home = Dir + "/home";
        for (const char* V :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "SUDO_USER", "SUDO_UID", "SUDO_GID"}) {
            const char* Old = std::getenv(V);
            Saved[V] = Old ? std::optional<std::string>(Old) : std::nullopt;
        }
        setenv("HOME", Home.c_str(), 1);
        setenv("XDG_DATA_HOME", (Home + "/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Home + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (Home + "/.cache").c_str(), 1);
        unsetenv("SUDO_USER");
        unsetenv("SUDO_UID");
        unsetenv("SUDO_GID");
        fs::create_directories(Home + "/Desktop");
        fs::create_directories(Home + "/.local/share");
        fs::create_directories(Home + "/.config");
        TShellEnvironment& E = ShellEnvironment();
        E.IsRoot = [this] { return Root; };
        E.UserHome = [this](const std::string& U) {
            auto It = Homes.find(U);
            return It == Homes.end() ? std::string() : It->second;
        };
        E.SystemApplications = Dir + "/usr/local/share/applications";
        E.SystemAutostart = Dir + "/etc/xdg/autostart";
        E.SystemProgramFiles = Dir + "/opt";
        E.TrustedTop = Dir; // the folders above the sandbox are not the tests' to judge
        MakeRelease();
    }
    void TearDown() override {
        ResetShellEnvironment();
        for (auto& [K, V] : Saved) {
            if (V) setenv(K.c_str(), V->c_str(), 1);
            else unsetenv(K.c_str());
        }
        std::error_code Ec;
        fs::remove_all(Dir, Ec);
    }

    // A release folder of several MB with subfolders, blanks in names, a link and a stray file
    // that the manifest does not list.
    void MakeRelease() {
        Release = Dir + "/release";
        WriteFile(Release + "/tuvrel", "#!/bin/sh\necho tuvrel \"$@\"\n", 0755);
        WriteFile(Release + "/install", "#!/bin/sh\necho install\n", 0755);
        WriteFile(Release + "/uninstall", "#!/bin/sh\necho uninstall\n", 0750);
        WriteFile(Release + "/README.md", "# Quelvo\n");
        WriteFile(Release + "/sounds/ERROR.wav", std::string(5000, 'e'));
        std::string Big(3 * 1048576 + 123, '\0');
        for (size_t I = 0; I < Big.size(); ++I) Big[I] = static_cast<char>((I * 2654435761u) >> 13);
        WriteFile(Release + "/data files/big blob.bin", Big, 0600);
        WriteFile(Release + "/data files/deep/er/one.txt", "1");
        fs::create_symlink("../tuvrel", Release + "/data files/link");
        WriteFile(Release + "/tuvrel.ini", "[options]\nhost=127.0.0.1:9\n");
        WriteFile(Release + "/stray.txt", "not shipped");
        Manifest = {"README.md", "data files/big blob.bin", "data files/deep/er/one.txt", "data files/link",
                    "install", "sounds/ERROR.wav", "tuvrel", "tuvrel.ini", "uninstall"};
        WritePathList(Release + "/" + ManifestName, Manifest);
    }

    // Runs as the superuser for a caller of sudo: "alice", a uid made up for the test (no password
    // entry), with her home in the test folder owned by her. False (the test skips) when the
    // process is not really the superuser.
    bool BecomeSudoCaller() {
        if (::geteuid() != 0) return false;
        Root = true;
        ::chmod(Dir.c_str(), 0755); // the caller reaches her home
        setenv("SUDO_USER", "alice", 1);
        setenv("SUDO_UID", std::to_string(CallerUid).c_str(), 1);
        setenv("SUDO_GID", std::to_string(CallerUid).c_str(), 1);
        Homes["alice"] = Dir + "/alice";
        fs::create_directories(Dir + "/alice/Desktop");
        fs::create_directories(Dir + "/alice/.config");
        GiveTo(Dir + "/alice", CallerUid);
        return true;
    }
    // Hands Path and everything below it to Uid.
    static void GiveTo(const std::string& Path, unsigned Uid) {
        ::lchown(Path.c_str(), Uid, Uid);
        std::error_code Ec;
        if (fs::is_directory(fs::symlink_status(Path)))
            for (auto& E : fs::recursive_directory_iterator(Path, Ec)) ::lchown(E.path().c_str(), Uid, Uid);
    }
    static constexpr unsigned CallerUid = 64201, OtherUid = 64202;

    std::string Dir, Home, Release;
    std::vector<std::string> Manifest;
    bool Root = false;
    std::map<std::string, std::string> Homes;
    std::map<std::string, std::optional<std::string>> Saved;
};

// Every path below Root with its kind, mode, owner and size and content, one a line, sorted;
// the paths in Skip (and what lies below them) are left out.
inline std::string Listing(const std::string& Root, const std::set<std::string>& Skip = {}) {
    std::vector<std::string> Lines;
    std::error_code Ec;
    for (auto It = fs::recursive_directory_iterator(Root, Ec); !Ec && It != fs::recursive_directory_iterator();
         It.increment(Ec)) {
        const std::string P = It->path().string();
        if (Skip.count(P)) {
            It.disable_recursion_pending();
            continue;
        }
        struct stat S {};
        ::lstat(P.c_str(), &S);
        std::string L = P + " " + std::to_string(S.st_mode) + " " + std::to_string(S.st_uid);
        if (S_ISLNK(S.st_mode)) L += " -> " + fs::read_symlink(P).string();
        if (S_ISREG(S.st_mode)) L += " " + std::to_string(S.st_size) + " " + std::to_string(std::hash<std::string>{}(ReadFile(P)));
        Lines.push_back(L);
    }
    std::sort(Lines.begin(), Lines.end());
    std::string Out;
    for (const std::string& L : Lines) Out += L + "\n";
    return Out;
}

// The private copy the uninstaller's first pass makes of Uninstaller, below TempRoot.
inline std::string MakePrivateCopy(const std::string& Uninstaller, const std::string& TempRoot) {
    const std::string P = TempRoot + "/quelvo-uninstall-test";
    fs::create_directories(P);
    ::chmod(P.c_str(), 0700); // as mkdtemp makes it
    fs::copy_file(Uninstaller, P + "/unsetup", fs::copy_options::overwrite_existing);
    return P + "/unsetup";
}

inline bool HaveValidator() {
    return std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0;
}

inline bool Validates(const std::string& File) {
    std::string Cmd = "desktop-file-validate '" + File + "' >/dev/null 2>&1";
    return std::system(Cmd.c_str()) == 0;
}

} // namespace setup_test
