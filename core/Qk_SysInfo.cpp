/*
 * Turns capability names into Linux capability numbers and switches them in the calling thread's
 * effective set with capget and capset. It reads free memory from meminfo under a replaceable proc
 * root, and runs memory-list commands that either sync or write to the drop-caches file. One
 * process-wide environment, built on first use, holds the paths and the capability and sync hooks
 * that the routines read; ResetSysInfoEnvironment restores its defaults. MemoryListCommand checks
 * the command number first, then calls the environment's capability hook, and only then syncs or
 * writes.
 */
#include "core/Qk_SysInfo.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int CapabilityNumber(const std::string& Name) {
    if (Name == "CAP_SYS_ADMIN" || Name == "SeProfileSingleProcessPrivilege") return CAP_SYS_ADMIN;
    if (Name == "CAP_SYS_NICE") return CAP_SYS_NICE;
    return -1;
}

TSysInfoEnvironment DefaultEnvironment() {
    TSysInfoEnvironment E;
    // The default hook does not merely test: it raises CAP_SYS_ADMIN into the effective set when
    // the permitted set holds it, so every MemoryListCommand that passes the number check may
    // change the thread's capabilities.
    E.HasCapability = [] { return SetPrivilege("CAP_SYS_ADMIN", true); };
    E.Sync = [] { ::sync(); };
    return E;
}

} // namespace

TSysInfoEnvironment& SysInfoEnvironment() {
    // A function-local static, initialised once on the first call; tests change its fields through
    // the returned reference and undo them with ResetSysInfoEnvironment.
    static TSysInfoEnvironment Env = DefaultEnvironment();
    return Env;
}

void ResetSysInfoEnvironment() {
    SysInfoEnvironment() = DefaultEnvironment();
}

bool SetPrivilege(const std::string& PrivilegeName, bool Enable) {
    int Cap = CapabilityNumber(PrivilegeName);
    if (Cap < 0) return false;
    // Version 3 of the interface fills two data structs: capabilities 0 to 31 go in Data[0] and 32
    // to 63 in Data[1]. A pid of 0 names the calling thread.
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Data[2]{};
    if (syscall(SYS_capget, &Header, Data) != 0) return false;
    // For example, CAP_SYS_ADMIN (21) gives word 0 and bit 1 << 21.
    const unsigned Word = static_cast<unsigned>(Cap) / 32;
    const uint32_t Bit = 1u << (static_cast<unsigned>(Cap) % 32);
    const bool Effective = (Data[Word].effective & Bit) != 0;
    // When the bit is already in the requested state, this returns true without calling capset.
    if (Effective == Enable) return true;
    if (Enable) {
        // A capability can be raised into the effective set only when the permitted set holds it;
        // otherwise this returns false before any capset call.
        if (!(Data[Word].permitted & Bit)) return false;
        Data[Word].effective |= Bit;
    } else {
        Data[Word].effective &= ~Bit;
    }
    return syscall(SYS_capset, &Header, Data) == 0;
}

namespace {

// The value of one "Name: N kB" line of meminfo in bytes; nullopt when the line is not there,
// 0 when it cannot be read.
std::optional<uint64_t> MeminfoBytes(const std::string& Text, const std::string& Name) {
    std::istringstream In(Text);
    std::string Line;
    while (std::getline(In, Line)) {
        // The rfind at position 0 is a prefix test. The names passed in end in ':' so that they
        // match the whole field name.
        if (Line.rfind(Name, 0) != 0) continue;
        std::istringstream S(Line.substr(Name.size()));
        uint64_t Kb = 0;
        std::string Unit;
        if (!(S >> Kb)) return 0;
        S >> Unit;
        // For example, "MemAvailable:   8000 kB" gives 8000 * 1024 = 8192000 bytes. A number
        // without a unit is also taken as kB, and any other unit gives 0.
        return Unit == "kB" || Unit.empty() ? Kb * 1024u : 0;
    }
    return std::nullopt;
}

} // namespace

uint64_t GetFreeMemoryNt() {
    std::ifstream In(SysInfoEnvironment().ProcRoot + "/meminfo");
    if (!In) return 0;
    std::stringstream Text;
    Text << In.rdbuf();
    // MemFree leaves out the page cache, which the kernel gives back on demand and which keeps
    // MemFree low on any busy machine; MemAvailable counts it. Kernels before 3.14 lack it.
    const std::string Info = Text.str();
    // Only an absent MemAvailable line falls back to MemFree. A present line that cannot be read
    // yields 0 here.
    if (const auto Available = MeminfoBytes(Info, "MemAvailable:")) return *Available;
    return MeminfoBytes(Info, "MemFree:").value_or(0);
}

int32_t MemoryListCommand(uint8_t Command) {
    TSysInfoEnvironment& E = SysInfoEnvironment();
    if (Command != 3 && Command != 4 && Command != 5) return -1;
    if (!E.HasCapability || !E.HasCapability()) return -1;
    if (Command == 3) {
        if (E.Sync) E.Sync();
        return 0;
    }
    // Commands 4 and 5 take the same path: one "1" written to the drop-caches file.
    int Fd = ::open(E.DropCachesFile.c_str(), O_WRONLY | O_CLOEXEC);
    if (Fd < 0) return -errno;
    int32_t Result = 0;
    // A failed write reports errno, or -EIO when errno is 0.
    if (::write(Fd, "1", 1) != 1) Result = errno ? -errno : -EIO;
    // A close error is reported only when the write succeeded, so the first failure is the one
    // returned.
    if (::close(Fd) != 0 && Result == 0) Result = -errno;
    return Result;
}
