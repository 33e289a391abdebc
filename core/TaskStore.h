// Task records, the program's settings record and the binary task store (tuvrel.net and the
// "*.net" task-set files).
//
// Store format (little-endian, no padding, no record count, no checksum):
//   magic 6412 (16 bit), version 125 (16 bit), AutoEnd (8), EndFlags (8), reserved word (16),
//   Nickname (string field), PasswordDigest (string field), then task records up to the end.
//   A string field is a 32-bit byte count n followed by n bytes. Text fields are GB18030 on
//   disk (so GBK files load unchanged) and UTF-8 in memory; the password digest field is
//   opaque bytes and is never converted.
//   A task record: Name, GuideUrl, PageUrl, ElementId, CheckFormula, GrabFormula, TestResult
//   (string fields), FormulaSent, ClearHtml, PushToPlugin, MainField (8 bit each), Timeout,
//   RefreshInterval, NotifyInterval (32 bit each), Checked, Selected, CompareMode (8 bit each).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Values of TTaskParam::RunState. Value 4 is not used.
constexpr uint8_t RunStateIdle = 0;     // idle
constexpr uint8_t RunStateQueued = 1;   // queued for a runner tab
constexpr uint8_t RunStateEnded = 2;    // its worker has ended
constexpr uint8_t RunStateRequeued = 3; // queued again while not idle
constexpr uint8_t RunStateCreated = 5;  // runner tab created, worker not yet running
constexpr uint8_t RunStateRunning = 6;  // running, between browser steps
constexpr uint8_t RunStateBusy = 7;     // busy (browser step, page processing, link resolution)

// One monitoring task. A default-constructed record is zero-filled: empty strings, all numbers 0
// (so SourceTask is 0 until a run sets it to -1).
struct TTaskParam {
    // Stored fields.
    std::string Name;
    std::string GuideUrl;
    std::string PageUrl;
    std::string ElementId;
    std::string CheckFormula;
    std::string GrabFormula;
    std::string TestResult;
    uint8_t FormulaSent = 0;
    uint8_t ClearHtml = 0;
    uint8_t PushToPlugin = 0;
    uint8_t MainField = 0;
    uint32_t Timeout = 0;
    uint32_t RefreshInterval = 0;
    uint32_t NotifyInterval = 0;
    uint8_t Checked = 0;
    uint8_t Selected = 0;
    uint8_t CompareMode = 0;
    // Run-time fields, never stored.
    uint8_t Waiting = 0;
    uint8_t RunState = 0;
    int32_t SourceTask = 0;
    std::string PendingData;
};

// The program's settings and login state with the task array. A default-constructed record has
// empty strings, zero numbers and no tasks.
struct TMonitorParam {
    std::string Nickname;       // stored
    std::string PasswordDigest; // stored; in memory always 40 lowercase hex digits or empty
    uint8_t AutoEnd = 0;        // stored
    uint8_t EndFlags = 0;       // stored
    uint16_t Reserved = 0;      // stored and loaded unchanged; no other use
    uint32_t UserNumber = 0;
    uint8_t LoggedIn = 0;
    uint8_t StopAll = 0;
    std::vector<TTaskParam> Tasks; // stored
};

// The template the editor loads for a new task; never changed.
extern const TTaskParam NewTaskTemplate;

// The program's one settings record.
extern TMonitorParam MonitorParam;

// The one lock over the state shared by the UI thread and the workers. Held for single reads and
// writes only.
extern std::mutex TaskStateLock;

// Magic and version of the store format.
constexpr uint16_t TaskStoreMagic = 6412;
constexpr uint16_t TaskStoreVersion = 125;

// Copies the 17 stored fields of Source into Dest; the run-time fields of Dest stay as they were.
void CopyTaskSettings(const TTaskParam& Source, TTaskParam& Dest);

// Writes Param to FileName in the store format, replacing the whole file. With ProtectDigest a
// non-empty PasswordDigest is stored protected for the current user (platform/DataProtect.h);
// should the protection itself be impossible, the digest field is written empty. Otherwise the
// digest is written as it is.
// The image goes to a temporary file in the same folder (FileName + ".tmp-" + 12 hexadecimal
// digits), is flushed to disk and then renamed over FileName, so a failure or a crash during the
// write leaves the previous file as it was; temporaries that earlier saves cut short leave first
// (RemoveStaleTemporaries). The file is for its owner only (mode 0600, also when it replaces one
// that others could read), and a link in its place is replaced, not followed. Errors of creating,
// writing or renaming the file are thrown as std::system_error.
// When Param is the global MonitorParam, the record is copied under TaskStateLock before the image
// is built; the caller must not hold that lock.
void SaveTaskStore(const TMonitorParam& Param, std::string_view FileName, bool ProtectDigest);

// Reads a store file. On success overwrites AutoEnd, EndFlags, Reserved, Nickname and
// PasswordDigest of Param with the file's values, appends the file's tasks to Param.Tasks (their
// run-time fields 0) and returns true. Returns false, leaving Param unchanged, for a missing file
// (or a folder), a file shorter than 4 bytes, a wrong magic or version, a header cut short, or
// memory exhausted while parsing. A last task record that the file cuts short is dropped and the
// load succeeds with the records before it. A file that exists but cannot be opened or read
// throws std::system_error.
// A stored digest of exactly 40 characters 0-9/a-f is taken as it is; an empty one means none;
// any other value is unprotected for the current user and becomes empty when that fails.
// When Param is the global MonitorParam, the results are written into it under TaskStateLock;
// the caller must not hold that lock.
// FollowLinks false: a link in FileName's place is not followed (it cannot be read: throws).
bool LoadTaskStore(std::string_view FileName, TMonitorParam& Param, bool FollowLinks = true);

// Removes the temporaries of the store FileName that saves cut short by a crash left behind: those
// older than this process, owned by the user and held by no save in progress. Returns how many
// went. The program calls it at start-up; every save calls it first.
int RemoveStaleTemporaries(std::string_view FileName);
