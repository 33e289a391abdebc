// The uninstaller's two passes. The first, run from the install folder without arguments, asks
// and then starts a copy of itself from a private temporary folder with the internal removal
// form; the copy removes the entries the install list records (desktop entry, menu entries, the
// folders the installer made) while they still are what was written and lie where the installer
// writes, the user's auto-start entry of this install's program and the install folder, then
// leaves a small script behind that deletes the copy and itself. Nothing is removed unless the
// running user may remove the install folder (it and its folder are writable; it, every folder in
// it and the install list are the user's, or root's for the superuser, and no one else may write
// them; as the superuser also every folder on its way from "/") and the program runs neither with
// its data in it nor from it.
#pragma once

#include <string>
#include <vector>

#include "setup/common/SetupCommon.h"

inline constexpr const char* RemovalPassOption = "--remove-install";
inline constexpr const char* UninstallCopyName = "unsetup";
inline constexpr const char* CleanupScriptName = "DeleteMe.sh";

struct TUninstallSettings {
    TSetupDialogs* Dialogs = nullptr;
    TLauncher* Launcher = nullptr;
    // The pause after each entry removal.
    int PauseMs = 500;
    // Where a user's private folder of the copy is made; empty: $TMPDIR, else /tmp.
    std::string TempRoot;
    // Where the superuser's is made: never in $TMPDIR, which the caller of sudo may have passed on.
    std::string SystemTempRoot = "/tmp";
};

// The question of the first pass.
std::string ConfirmationText(const std::string& InstallFolder);
// The clean-up script: deletes the file "$1" (retrying for at most 10 s), then itself and its
// folder when that is empty; with "$2", its tools are looked up in that search path only.
std::string CleanupScriptText();

// First pass: ProgramPath is the running uninstaller inside the install folder. 0 when it ended
// as asked (stopped, or the copy started).
int ConfirmationPass(const std::string& ProgramPath, const TUninstallSettings& S);
// Second pass, run by the copy at ProgramPath with the install folder. 0 when everything was
// removed.
int RemovalPass(const std::string& ProgramPath, const std::string& InstallFolder, const TUninstallSettings& S);
// The program: no arguments the first pass, exactly the internal form the second; anything else
// removes nothing and says why.
int RunUninstaller(const std::string& ProgramPath, const std::vector<std::string>& Args, const TUninstallSettings& S);
