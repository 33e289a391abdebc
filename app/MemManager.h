// TMemManager: keeps a long-running main program small.
//
// Once per status refresh of a run, while no task is busy, the main window calls CheckMemory. One
// hour into the run it learns the program's own working set (Baseline); from then on it checks
// every 15 minutes, alternately, its own working set (trimmed when it has grown past twice the
// baseline) and the system's free memory (a purge step when less than the baseline is free), and
// every 3 hours empties the browser's HTTP cache and history when the cache folder holds more than
// 50 MB. A trim also moves the runner tabs whose workers run into their recovery steps.
//
// What it asks of the system goes through TMemSystem, so tests run it with fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TFrame4;

// The system calls of the cleaner.
class TMemSystem {
  public:
    virtual ~TMemSystem() = default;
    // The resident size in bytes of the program and of every process it started (the browser
    // engine's), 0 when it cannot be learned.
    virtual uint64_t OwnWorkingSet() = 0;
    // Free physical memory in bytes, 0 when it cannot be learned.
    virtual uint64_t FreeMemory() = 0;
    // Gives unused heap memory back to the system; true when some was released.
    virtual bool TrimOwnMemory() = 0;
    // A memory-list command (see Qk_SysInfo's MemoryListCommand); 0 or more is success.
    virtual int32_t MemoryCommand(uint8_t Command) = 0;
    // The browser's HTTP cache folder; empty when the browser keeps its cache in memory.
    virtual std::string CacheFolder() = 0;
    // Deletes the cached entries (cookies stay).
    virtual void ClearCache() = 0;
    // Clears the browsing history.
    virtual void ClearHistory() = 0;
};

// The system of this process: /proc, malloc_trim and the program's browser profile.
class TProcMemSystem : public TMemSystem {
  public:
    // ProcRoot: the proc file system; Pid: the process whose tree is measured (0: this one).
    explicit TProcMemSystem(std::string ProcRoot = "/proc", int Pid = 0);
    uint64_t OwnWorkingSet() override;
    uint64_t FreeMemory() override;
    bool TrimOwnMemory() override;
    int32_t MemoryCommand(uint8_t Command) override;
    std::string CacheFolder() override;
    void ClearCache() override;
    void ClearHistory() override;

  private:
    std::string ProcRoot;
    int Pid;
};

// The resident size in bytes of process Pid and all its descendants (children of each of its
// threads, recursively), read from "<ProcRoot>/<pid>/status" (VmRSS) and
// "<ProcRoot>/<pid>/task/<tid>/children"; processes that vanish meanwhile count 0.
uint64_t ProcessTreeResidentSize(const std::string& ProcRoot, int Pid);
// Pid and all its descendants (children of each of its threads, recursively), Pid first, each
// once; read from "<ProcRoot>/<pid>/task/<tid>/children".
std::vector<int> ProcessTreePids(const std::string& ProcRoot, int Pid);

// The renderer processes the browser engine may start in all: by default it gives every page a
// process of its own (about 100 MB each); the program's tabs share a few instead.
inline constexpr int RendererProcessLimit = 4;
// Adds --renderer-process-limit=RendererProcessLimit to $QTWEBENGINE_CHROMIUM_FLAGS unless the
// flags name a limit already (the user's own choice). Call it before the application object is
// made.
void LimitRendererProcesses();

// The HTTP cache size the cleaner keeps the browser profile at (50 MB), and the call that sets
// it on the program's profile; call it once the profile's storage path is set.
inline constexpr int64_t BrowserCacheMaximumSize = 50 * 1024 * 1024;
void ConfigureBrowserCache();

// The total size in bytes of every regular file below Folder. Symbolic links are never
// followed; entries that cannot be read, or vanish during the walk, count 0. An empty path or a
// missing folder gives 0. Nothing is raised.
uint64_t GetFolderSize(const std::string& Folder);
// GetFolderSize div 1024 div 1024.
uint64_t GetFolderSizeMB(const std::string& Folder);

class TMemManager {
  public:
    // Uses System (null: a TProcMemSystem of this process).
    explicit TMemManager(std::unique_ptr<TMemSystem> System = nullptr);

    // How PurgeMemoryStep purges: OwnTrim trims the program's own memory (the default, since
    // emptying the whole system's page cache is no business of a desktop program);
    // MemoryLists steps through the system's memory-list commands by Stage.
    enum class TPurgeMode { OwnTrim, MemoryLists };
    TPurgeMode PurgeMode = TPurgeMode::OwnTrim;

    // --- Fields ----------------------------------------------------------------------------
    uint64_t Baseline = 0;       // own working set one hour into the run; 0 = not yet taken
    uint32_t LastCacheCheck = 0; // tick of the last cache check (StartTick at the first refresh)
    uint32_t LastCheck = 0;      // tick of the last memory check
    uint8_t Stage = 0;           // stage of the memory-list purge, 0 to 4
    uint8_t CheckOwnNext = 0;    // the next memory check looks at the own working set

    // Status lines: OnStatus is raised with the text (" - 检查缓存", ...) only while
    // DebugLogEnabled answers true; the main window shows it as a status line.
    std::function<bool()> DebugLogEnabled;
    std::function<void(const std::string& Text)> OnStatus;

    // One tick of the cleaner at the status refresh at NowTick of a run started at StartTick
    // (tick differences taken as unsigned 32-bit values); Tabs are the runner tabs of the run.
    void CheckMemory(uint32_t StartTick, uint32_t NowTick, const std::vector<TFrame4*>& Tabs);

    // What a purge step or a trim did, for the status line.
    struct TTrimResult {
        bool Released = false;
        uint64_t Before = 0, After = 0; // own working set around the trim
        int TabsMoved = 0;
    };
    // One purge step by Stage; returns the status text for what was done (empty: no line).
    // AfterFreeCheck: the step follows a free-memory check (the first row of the lines).
    std::string PurgeMemoryStep(const std::vector<TFrame4*>& Tabs, bool AfterFreeCheck = true);
    // Trims the own memory and moves the started tabs in steps 4, 8, 12, 18 or 22 on by 30.
    TTrimResult TrimWorkingSet(const std::vector<TFrame4*>& Tabs);
    uint64_t GetFreeMemory();
    uint64_t GetOwnWorkingSet();

    // The recovery step of a tab step: Tag + 30 for 4, 8, 12, 18 and 22 when the worker has
    // been started; otherwise Tag itself.
    static int32_t RecoveryStep(int32_t Tag, bool WorkerStarted);
    // The status text of a trim.
    static std::string TrimText(const TTrimResult& R);

    TMemSystem& System() { return *System_; }

  private:
    void Status(const std::string& Text);
    std::unique_ptr<TMemSystem> System_;
};
