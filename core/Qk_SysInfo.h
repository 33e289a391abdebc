// Qk_SysInfo: the process's system capability, the system's free memory and its memory-list
// commands, read from and given to the kernel through /proc.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Where the routines look; tests point them into a temporary tree and fake the capability, so that
// no test ever flushes or drops the real page cache.
struct TSysInfoEnvironment {
    // The proc file system ("<ProcRoot>/meminfo").
    std::string ProcRoot = "/proc";
    // The file that drops the page cache when "1" is written into it.
    std::string DropCachesFile = "/proc/sys/vm/drop_caches";
    // Whether the memory commands may be issued; the default enables the capability they need
    // (SetPrivilege("CAP_SYS_ADMIN", true)).
    std::function<bool()> HasCapability;
    // Flushes dirty pages to disk; the default is sync(2).
    std::function<void()> Sync;
};
TSysInfoEnvironment& SysInfoEnvironment();
void ResetSysInfoEnvironment();

// Enables (or disables) a capability in the effective set of the calling thread; true when the
// capability is in the state asked for afterwards. Names: "CAP_SYS_ADMIN" (also under its old
// name "SeProfileSingleProcessPrivilege") and "CAP_SYS_NICE"; an unknown name gives false.
bool SetPrivilege(const std::string& PrivilegeName, bool Enable);

// Free physical memory in bytes: MemAvailable of meminfo (MemFree where the kernel has no
// MemAvailable), 0 when it cannot be learned.
uint64_t GetFreeMemoryNt();

// Memory-list commands: 3 flushes dirty pages, 4 and 5 drop the page cache; 2 (empty every
// process's working set) has no counterpart. The result is 0 on success, a negative error
// number when the command failed, and -1 when it was not issued (unknown command, or the
// process lacks the capability).
int32_t MemoryListCommand(uint8_t Command);
