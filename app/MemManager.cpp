/*
 * Measures and trims the program's memory on Linux and keeps the browser's HTTP cache small.
 * TProcMemSystem answers TMemManager's questions from /proc, malloc_trim and the browser profile,
 * summing VmRSS over the process and every descendant found through the per-thread children files.
 * TMemManager::CheckMemory is called with tick counts on each refresh: it takes a baseline once
 * the first hour has passed, and after that each call that comes past the check interval does one
 * of three things, a cache check, an own working-set check or a free-memory check. CheckOwnNext
 * alternates the last two checks, and Stage carries the memory-list purge sequence from call to
 * call.
 */
#include "app/MemManager.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <malloc.h>
#include <unistd.h>

#include <QWebEngineProfile>

#include "app/myFrame4.h"
#include "core/Qk_SysInfo.h"
#include "platform/qt/EmbeddedWB.h"

namespace fs = std::filesystem;

namespace {

// Intervals in milliseconds: one hour before the baseline, 15 minutes between checks, and three
// hours between cache checks; the cache limit is in MB.
constexpr uint32_t FirstHourMs = 3600000;
constexpr uint32_t CheckEveryMs = 900000;
constexpr uint32_t CacheEveryMs = 10800000;
constexpr uint64_t CacheLimitMB = 50;

// Takes the first VmRSS line, given in kB, and returns bytes; for example, "VmRSS: 2048 kB" gives
// 2097152. A missing file, a missing line or an unparsable number gives 0.
uint64_t ResidentSizeOf(const std::string& ProcRoot, int Pid) {
    std::ifstream In(ProcRoot + "/" + std::to_string(Pid) + "/status");
    std::string Line;
    while (In && std::getline(In, Line)) {
        if (Line.rfind("VmRSS:", 0) != 0) continue;
        std::istringstream S(Line.substr(6));
        uint64_t Kb = 0;
        if (S >> Kb) return Kb * 1024u;
        return 0;
    }
    return 0;
}

// Whole MiB, rounded down; for example, 1572864 bytes gives "1M".
std::string MiB(uint64_t Bytes) {
    return std::to_string(Bytes / 1048576u) + "M";
}

} // namespace

// Depth-first walk with an explicit stack. Seen keeps a pid from being listed twice or from
// looping, and pids of 0 or below are skipped, so Pid 0 gives an empty list. A task folder that
// cannot be opened leaves that process without children in the result instead of failing.
std::vector<int> ProcessTreePids(const std::string& ProcRoot, int Pid) {
    std::vector<int> Out;
    std::set<int> Seen;
    std::vector<int> Pending{Pid};
    while (!Pending.empty()) {
        int P = Pending.back();
        Pending.pop_back();
        if (P <= 0 || !Seen.insert(P).second) continue;
        Out.push_back(P);
        std::error_code Ec;
        fs::directory_iterator Tasks(ProcRoot + "/" + std::to_string(P) + "/task", Ec), End;
        // The error-code overload of increment ends the loop on an error instead of throwing.
        for (; !Ec && Tasks != End; Tasks.increment(Ec)) {
            std::ifstream In(Tasks->path() / "children");
            int Child = 0;
            while (In >> Child) Pending.push_back(Child);
        }
    }
    return Out;
}

uint64_t ProcessTreeResidentSize(const std::string& ProcRoot, int Pid) {
    uint64_t Total = 0;
    for (const int P : ProcessTreePids(ProcRoot, Pid)) Total += ResidentSizeOf(ProcRoot, P);
    return Total;
}

// A limit already in the flags is kept whatever its value. Otherwise the flag is appended after a
// space; for example, "--foo" becomes "--foo --renderer-process-limit=4". setenv then overwrites
// the variable.
void LimitRendererProcesses() {
    const char* Old = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    std::string Flags = Old ? Old : "";
    if (Flags.find("--renderer-process-limit") != std::string::npos) return;
    if (!Flags.empty()) Flags += ' ';
    Flags += "--renderer-process-limit=" + std::to_string(RendererProcessLimit);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", Flags.c_str(), 1);
}

TProcMemSystem::TProcMemSystem(std::string ProcRoot, int Pid)
    : ProcRoot(std::move(ProcRoot)), Pid(Pid > 0 ? Pid : static_cast<int>(::getpid())) {}

uint64_t TProcMemSystem::OwnWorkingSet() {
    return ProcessTreeResidentSize(ProcRoot, Pid);
}

uint64_t TProcMemSystem::FreeMemory() {
    return GetFreeMemoryNt();
}

// malloc_trim returns 1 only when memory was released, so the result is true only in that case.
bool TProcMemSystem::TrimOwnMemory() {
    return ::malloc_trim(0) != 0;
}

int32_t TProcMemSystem::MemoryCommand(uint8_t Command) {
    return MemoryListCommand(Command);
}

std::string TProcMemSystem::CacheFolder() {
    // Applies the size limit to the profile before its cache path is reported.
    ConfigureBrowserCache();
    return TEmbeddedWB::CachePath();
}

void TProcMemSystem::ClearCache() {
    TEmbeddedWB::ClearCache();
}

void TProcMemSystem::ClearHistory() {
    TEmbeddedWB::ClearAllHistory();
}

void ConfigureBrowserCache() {
    QWebEngineProfile* P = TEmbeddedWB::Profile();
    if (P->httpCacheMaximumSize() != BrowserCacheMaximumSize) P->setHttpCacheMaximumSize(BrowserCacheMaximumSize);
}

// Uses a stack of folders instead of recursion. skip_permission_denied and the error-code
// overloads skip folders that cannot be read, without throwing. symlink_status makes a link, even
// one to a folder, neither a folder nor a regular file here, so it is neither entered nor counted.
uint64_t GetFolderSize(const std::string& Folder) {
    if (Folder.empty()) return 0;
    uint64_t Total = 0;
    std::vector<fs::path> Pending{fs::path(Folder)};
    while (!Pending.empty()) {
        fs::path Dir = std::move(Pending.back());
        Pending.pop_back();
        std::error_code Ec;
        fs::directory_iterator It(Dir, fs::directory_options::skip_permission_denied, Ec), End;
        for (; !Ec && It != End; It.increment(Ec)) {
            std::error_code E2;
            fs::file_status St = It->symlink_status(E2); // a link is never followed
            if (E2) continue;
            if (fs::is_directory(St)) {
                Pending.push_back(It->path());
            } else if (fs::is_regular_file(St)) {
                uint64_t Size = It->file_size(E2);
                if (!E2) Total += Size;
            }
        }
    }
    return Total;
}

uint64_t GetFolderSizeMB(const std::string& Folder) {
    // Integer division; for example, 52428799 bytes gives 49.
    return GetFolderSize(Folder) / 1024u / 1024u;
}

TMemManager::TMemManager(std::unique_ptr<TMemSystem> System)
    : System_(System ? std::move(System) : std::make_unique<TProcMemSystem>()) {}

void TMemManager::Status(const std::string& Text) {
    // Silent unless both callbacks are set and DebugLogEnabled answers true; an empty text never
    // produces a line.
    if (Text.empty() || !OnStatus || !DebugLogEnabled || !DebugLogEnabled()) return;
    OnStatus(Text);
}

uint64_t TMemManager::GetFreeMemory() {
    return System_->FreeMemory();
}

uint64_t TMemManager::GetOwnWorkingSet() {
    return System_->OwnWorkingSet();
}

int32_t TMemManager::RecoveryStep(int32_t Tag, bool WorkerStarted) {
    return TFrame4::TrimRecoveryStep(Tag, WorkerStarted);
}

std::string TMemManager::TrimText(const TTrimResult& R) {
    if (!R.Released) return " - 清理自身占用内存: 没有可释放的内存 (" + MiB(R.Before) + ")";
    return " - 清理自身占用内存 " + MiB(R.Before) + " -> " + MiB(R.After);
}

TMemManager::TTrimResult TMemManager::TrimWorkingSet(const std::vector<TFrame4*>& Tabs) {
    TTrimResult R;
    // Before and After bracket the trim. Each non-null tab whose EnterTrimRecovery answers true
    // adds one to TabsMoved.
    R.Before = GetOwnWorkingSet();
    R.Released = System_->TrimOwnMemory();
    R.After = GetOwnWorkingSet();
    for (TFrame4* Tab : Tabs)
        if (Tab && Tab->EnterTrimRecovery()) ++R.TabsMoved;
    return R;
}

std::string TMemManager::PurgeMemoryStep(const std::vector<TFrame4*>& Tabs, bool AfterFreeCheck) {
    // OwnTrim mode never touches Stage. In MemoryLists mode the switch picks the command and the
    // next stage: Stage 0 or 1 sends 4 and moves to 2; Stage 2 sends 2 and moves to 4; Stage 4
    // sends 3 and moves to 3; Stage 3 sends 4 and moves to 1.
    if (PurgeMode == TPurgeMode::OwnTrim) return TrimText(TrimWorkingSet(Tabs));

    auto Ok = [this](uint8_t Command) { return System_->MemoryCommand(Command) >= 0; };
    uint8_t Command = 0;
    uint8_t Next = Stage;
    switch (Stage) {
    case 0:
    case 1: Command = 4, Next = 2; break;
    case 2: Command = 2, Next = 4; break;
    case 3: Command = 4, Next = 1; break;
    case 4: Command = 3, Next = 3; break;
    default: return {};
    }
    // A failed command leaves Stage unchanged, so the same step runs again on the next purge call.
    if (!Ok(Command)) return " - 内存清理命令失败: " + std::to_string(Command);
    if (Stage == 3) Ok(5); // its result is not looked at
    Stage = Next;
    // The text names the stage just entered. After a free-memory check, only landing on 2 or 4
    // gives a line; otherwise only landing on 1 or 3 does. For example, Stage 4 sends 3, moves to
    // 3 and returns the modified-page line.
    if (AfterFreeCheck) {
        switch (Stage) {
        case 2: return " - 清理备用内存";
        case 4: return " - 清理所有工作集";
        default: return {};
        }
    }
    switch (Stage) {
    case 1: return " - 清理所有备用内存";
    case 3: return " - 清理所有修改页";
    default: return {};
    }
}

void TMemManager::CheckMemory(uint32_t StartTick, uint32_t NowTick, const std::vector<TFrame4*>& Tabs) {
    // Nothing else runs until a baseline exists. A working-set reading of 0 leaves Baseline at 0,
    // so the next call past the hour tries again.
    if (Baseline == 0) {
        // Tick differences are cast to uint32_t so they stay correct when the 32-bit tick wraps
        // around.
        if (static_cast<uint32_t>(NowTick - StartTick) > FirstHourMs) {
            LastCheck = NowTick;
            uint64_t Ws = GetOwnWorkingSet();
            if (Ws != 0) {
                Baseline = Ws;
                Status(" - 获取最小内存:" + std::to_string(Baseline / 1048576u) + "M");
            }
        }
        return;
    }
    // A check runs only when strictly more than 15 minutes have passed since LastCheck.
    if (static_cast<uint32_t>(NowTick - LastCheck) <= CheckEveryMs) return;

    if (static_cast<uint32_t>(NowTick - LastCacheCheck) > CacheEveryMs) {
        LastCacheCheck = NowTick;
        Status(" - 检查缓存");
        // GetFolderSizeMB rounds down, so the cache is cleared only at 51 MB or more; an empty
        // cache path measures 0.
        if (GetFolderSizeMB(System_->CacheFolder()) > CacheLimitMB) {
            System_->ClearCache();
            System_->ClearHistory();
            Status(" - 清理缓存");
        }
        return; // LastCheck stays: the memory check follows at the next refresh
    }

    LastCheck = NowTick;
    // A free-memory turn sets CheckOwnNext, and the own working-set turn clears it again, so the
    // two checks alternate.
    if (CheckOwnNext) {
        CheckOwnNext = 0;
        uint64_t Ws = GetOwnWorkingSet();
        Status(" - 检查自身占用内存");
        // Trims only when the working set is more than twice the baseline; for example, 210 MB
        // against a 100 MB baseline.
        if (Ws != 0 && Ws > 2 * Baseline) Status(TrimText(TrimWorkingSet(Tabs)));
        return;
    }
    CheckOwnNext = 1;
    // While the purge sits at Stage 3 or 4, the free-memory turn goes on with the next step
    // without reading free memory, using the second set of texts.
    if (Stage == 3 || Stage == 4) {
        Status(PurgeMemoryStep(Tabs, false));
        return;
    }
    uint64_t Free = GetFreeMemory();
    Status(" - 检查剩余内存");
    // Free memory at or above the baseline, or a reading of 0, resets the purge sequence to Stage
    // 0.
    if (Free != 0 && Free < Baseline)
        Status(PurgeMemoryStep(Tabs, true));
    else
        Stage = 0;
}
