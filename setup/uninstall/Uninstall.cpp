#include "setup/uninstall/Uninstall.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "core/Qk_Shell.h"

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

bool Present(const std::string& Path) {
    std::error_code Ec;
    return fs::exists(fs::symlink_status(Path, Ec));
}

// What the install folder holds of ours: the installed list, the list itself and the files the
// program writes beside itself.
struct TOwned {
    std::set<std::string> Paths;    // relative paths named by the list
    std::set<std::string> Prefixes; // folders on the way to them
    bool Owns(const std::string& Rel) const { return Paths.count(Rel) != 0; }
};

TOwned ReadOwned(const std::string& Folder) {
    TOwned O;
    std::vector<std::string> List;
    ReadPathList(JoinPath(Folder, InstallListName), List);
    for (const std::string& P : List) O.Paths.insert(fs::path(P).lexically_normal().string());
    O.Paths.insert(InstallListName);
    for (const std::string& D : ProgramDataNames()) O.Paths.insert(D);
    for (const std::string& P : O.Paths)
        for (fs::path Up = fs::path(P).parent_path(); !Up.empty(); Up = Up.parent_path()) O.Prefixes.insert(Up.string());
    return O;
}

// Whether everything at Rel (below Root) is ours.
bool AllOurs(const fs::path& Root, const std::string& Rel, const TOwned& O) {
    if (O.Owns(Rel)) return true;
    std::error_code Ec;
    fs::path Full = Rel.empty() ? Root : Root / Rel;
    if (!fs::is_directory(fs::symlink_status(Full, Ec))) return false;
    if (!Rel.empty() && !O.Prefixes.count(Rel)) return false;
    fs::directory_iterator It(Full, Ec), End;
    if (Ec) return false;
    for (; !Ec && It != End; It.increment(Ec)) {
        std::string Child = It->path().lexically_relative(Root).string();
        if (!AllOurs(Root, Child, O)) return false;
    }
    return !Ec;
}

// Removes what is ours below Rel and collects what stays.
void RemoveOurs(const fs::path& Root, const std::string& Rel, const TOwned& O, std::vector<std::string>& Left) {
    std::error_code Ec;
    fs::path Full = Rel.empty() ? Root : Root / Rel;
    std::vector<fs::path> Children;
    for (fs::directory_iterator It(Full, Ec), End; !Ec && It != End; It.increment(Ec)) Children.push_back(It->path());
    for (const fs::path& C : Children) {
        std::string ChildRel = C.lexically_relative(Root).string();
        if (AllOurs(Root, ChildRel, O)) {
            if (!RemoveItem(C.string(), Root.string())) Left.push_back(C.string());
        } else if (fs::is_directory(fs::symlink_status(C, Ec)) && O.Prefixes.count(ChildRel)) {
            RemoveOurs(Root, ChildRel, O, Left);
        } else {
            Left.push_back(C.string());
        }
    }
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
    if (std::string Why = NotInstallFolderReason(Folder); !Why.empty()) {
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

int RemovalPass(const std::string& ProgramPath, const std::string& InstallFolder, const TUninstallSettings& S) {
    const std::string Own = ParentFolder(ProgramPath);
    if (::chdir(Own.c_str()) != 0) { /* the removal needs no current folder */
    }
    // The folder is checked before anything is removed.
    if (std::string Why = NotInstallFolderReason(InstallFolder); !Why.empty()) {
        S.Dialogs->Error("不能卸载 \"" + InstallFolder + "\"：" + Why + "。\n没有删除任何文件。");
        StartCleanup(ProgramPath, S);
        return 1;
    }
    std::vector<std::string> Left;
    auto RemoveEntry = [&](const std::string& Path) {
        if (!Path.empty() && Present(Path) && !RemoveItem(Path)) Left.push_back(Path);
        Pause(S);
    };
    const std::string Desktop = DesktopFolder();
    RemoveEntry(Desktop.empty() ? std::string() : JoinPath(Desktop, DesktopEntryName));
    RemoveEntry(MenuFolder());
    const std::string AutoStart = UserAutoStartFolder();
    RemoveEntry(AutoStart.empty() ? std::string() : JoinPath(AutoStart, AutoStartEntryName));

    const fs::path Root(StripTrailingSlashes(InstallFolder));
    const TOwned Owned = ReadOwned(Root.string());
    if (AllOurs(Root, "", Owned)) {
        if (!RemoveItem(Root.string(), Root.string())) Left.push_back(Root.string());
    } else {
        RemoveOurs(Root, "", Owned, Left);
    }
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
