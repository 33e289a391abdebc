// The main window of tuvrel and its start-up: the settings loader (task store, tuvrel.ini,
// command line, automatic login), the window in its three faces (login panel, task list, running
// layout), its status bar, the status line and the log file, the run control (choosing and
// starting tasks, the one-slot command timer, the counters and run time, the automatic end, the
// service replies the runner tabs hand up, the cross-task duplicate filter, linked starts) and the
// exit.
//
// Everything here runs on the UI thread. Workers reach the window only through their runner tabs'
// events, which the tabs deliver on the UI thread.
#pragma once

#include <QCloseEvent>
#include <QDateTime>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/myFrame4.h"
#include "core/TaskStore.h"

class TFrame1;
class TScreenCentring;
class TFrame2;
class TMemManager;
class TEmbeddedWB;
class QVBoxLayout;

// ---- Start-up state (written by LoadSettings) ----------------------------------------------------

extern bool StoreLoaded;      // the task store has been read (or there is none); not read again
extern bool IniLoaded;        // command line and ini file have been read
extern bool AutoRunMode;      // the first argument is exactly "autorun"
extern bool AutoLoginEnabled; // ini "autologin", default true
extern bool DebugLogEnabled;  // ini "debugging", default false: tuvrel.log is written
extern int32_t LatestVersion; // the latest version the automatic login named

// The program's arguments after its name (set by the program block; tests set it themselves).
extern std::vector<std::string> ProgramArguments;

// ---- Files beside the program --------------------------------------------------------------------

// The program's data folder: $TUVREL_HOME when set; else the folder of the running executable when
// the user may write there; else the per-user folder Quelvo in $XDG_DATA_HOME, or in the home's
// .local/share (created, mode 0700). A folder serves only when it and the ini, store and log in it
// are owned by the user and writable by nobody else, and when no other user may move it or a
// folder above it (every folder above is the user's or root's, and writable by nobody else unless
// sticky like /tmp); otherwise the program says so once (on stderr, then on the status line) and
// takes the next one, after the per-user folder a private one (Quelvo-<uid> in $TMPDIR or /tmp,
// else a fresh one beside it). When not even a fresh one can be made, a name under which no folder
// can exist, so that every open in it fails. Named with every link resolved. Settled at the first call, and again only when $TUVREL_HOME,
// $XDG_DATA_HOME or $HOME has changed since. Never empty.
std::string DataDir();
// DataDir() + "/" + Name.
std::string DataFile(std::string_view Name);
// tuvrel.ini in the data folder when it exists there, else beside the executable when that folder
// and file are owned by the user or root and writable by nobody else (said once when they are
// not; the keys then take their defaults).
std::string IniFilePath();
// Puts the notices about passed-over folders on the status line (each once).
void ShowFolderNotices();
// The task store tuvrel.net in the data folder.
std::string TaskStorePath();

// ---- Settings loader, log and status line ---------------------------------------------------------

// The start-up loader (task store, command line and ini file, automatic login); shows its messages
// only when ShowErrors is true. A store file that exists but cannot be read throws
// std::system_error to the caller.
void LoadSettings(bool ShowErrors);
// Applies an ini "mainfields" value to MonitorParam.Tasks (pairs "task,field" separated by ";").
void ApplyMainFields(std::string_view Value);

// Appends Text and CR LF to tuvrel.log while DebugLogEnabled is set. Never throws: the first
// failure is reported once on stderr and logging stops.
void WriteLog(std::string_view Text);
// Lets logging start again after a failure (a new data folder).
void ResetLog();
// Puts Text into the main window's status panel 5 (when the window exists), then WriteLog.
void ShowStatus(std::string_view Text);
// Two blanks, the local date and time, " - " and Text: the form of a status line.
std::string StatusLine(std::string_view Text);

// ---- Sent-record filter ------------------------------------------------------------------------

// The record keys reported during a run, each with the index of the task that reported it. A key
// another task has reported is refused. Bounded: a first-in-first-out list of at most Capacity
// entries (oldest out first) beside a hash index, so lookups stay O(1).
class TSentRecords {
  public:
    explicit TSentRecords(size_t Capacity = 100000) : Capacity_(Capacity) {}
    // False when another task holds Key; otherwise appends (Key, TaskIndex) and answers true.
    bool Check(int32_t TaskIndex, const std::string& Key);
    size_t Count() const { return Order_.size(); }
    void Clear();

  private:
    struct TOwner {
        int32_t TaskIndex;
        uint32_t Count;
    };
    size_t Capacity_;
    std::deque<std::pair<std::string, int32_t>> Order_;
    std::unordered_map<std::string, std::vector<TOwner>> Index_;
};

// ---- The main window -----------------------------------------------------------------------------

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    // ---- Time constants (tests shorten them) ----
    static inline int CommandIntervalMs = 1000; // Timer1, Timer2, Timer3 and the run clock
    static inline int StaggerIntervalMs = 10;   // the start pause: StaggerCount ticks of this
    static inline int StaggerCount = 100;
    static inline int ShutdownDelayMs = 5000; // the power-off runs this long after the end
    static inline int ExitWaitMs = 5000;      // one bound for every worker at exit
    // Timer2 closes the program's other windows and boxes while tasks run (tests switch it off
    // where it would close their own windows).
    static inline bool Timer2ClosesWindows = true;
    // The tick source of StartTick/NowTick/DeadlineTick (ms, 32-bit, counts time asleep) and the
    // local clock of the o'clock end; tests inject their own.
    static inline std::function<uint32_t()> TickSource;
    static inline std::function<QDateTime()> ClockSource;
    // Message boxes of the window and the loader go here when set (tests record them) instead of
    // on the screen. Kind: 0 information, 1 warning, 2 error.
    static inline std::function<void(int Kind, const std::string& Text)> MessageBoxHook;
    static uint32_t Tick();
    static QDateTime Now();
    // Shows a message box (or hands it to MessageBoxHook).
    static void MessageBox(int Kind, const std::string& Text);

    // ---- Components ----
    TPanelStatusBar* StatusBar1 = nullptr; // six panels
    TStepTimer* Timer1 = nullptr;          // the command slot: Tag holds the pending command
    TStepTimer* Timer2 = nullptr;          // closer of other windows while tasks run
    TStepTimer* Timer3 = nullptr;          // delayed logged-out display
    QTimer* RunClock = nullptr;            // posts the status refresh every second during a run
    TEmbeddedWB* Banner = nullptr;         // the banner browser of the running layout
    QWidget* ClientArea = nullptr;         // holds the face shown

    // ---- Fields ----
    uint32_t StartTick = 0;
    uint32_t DeadlineTick = 0;
    uint32_t NowTick = 0;
    TFrame1* LoginFrame = nullptr;
    TFrame2* TaskListFrame = nullptr;
    QTabWidget* RunnerPages = nullptr;
    TMemManager* MemManager = nullptr;
    TSentRecords SentRecords;
    bool CommandRunning = false;
    // Whether the first status refresh of the run has taken StartTick.
    bool StartTaken = false;
    // The run has been ended (EndSession ran once).
    bool SessionEnded = false;
    // The running layout is shown.
    bool RunningLayout = false;
    // The exit saves the task store (start-up ended before the event loop without a store read
    // has nothing to save).
    bool SaveAtExit = true;
    // How many times EndSession started the power-off command.
    int PowerOffCount = 0;

    // ---- Faces (Part of start-up) ----
    void FormCreate();
    void FormShow();
    // The exit after the event loop has returned: terminates the workers, syncs and saves the task
    // store, destroys the tabs within one bound. Runs once.
    void FormDestroy();
    void ShowTaskList();
    void ShowLoginPanel();
    void ShowLoggedOut();
    void SetRunningLayout();
    void ExecuteTasks();
    // Panel 5 := Text, then WriteLog.
    void ShowStatus(std::string_view Text);
    // Writes the task store now, through the task list when it exists (its order, ticks and
    // selection), else as MonitorParam holds it; a failed write is told once, in a box.
    void SaveSettings();
    // The runner tabs in start order.
    std::vector<TFrame4*> RunnerTabs() const;
    // The caption as UTF-8.
    std::string Caption() const;
    void SetCaption(std::string_view Text);

    // ---- Run control ----
    // Indexes of every ticked task, in array order; their RunState := 1.
    static std::vector<int32_t> SelectTasksToRun();
    void StartTasks();
    void CreateRunnerTabs(QTabWidget* Pages, const std::vector<int32_t>& Indexes);
    // OnTimer of the start pause's timer: one more tick.
    void StaggerTick();
    void PostCommand(int32_t Command);
    void Timer1Timer();
    // Carries out Command as Timer1Timer does (one at a time, under CommandRunning).
    void RunCommand(int32_t Command);
    void RequestStatusRefresh(TFrame4* Sender);
    void RequestQueuedStart(TMonitorThread* Sender);
    void LinkedRunDone(TMonitorThread* Sender);
    void StatusRefresh();
    void TakeRunStart();
    void UpdateTaskCounters();
    std::string RunTimeText(const std::string& RunTime) const;
    void ComputeAutoEndDeadline();
    // Reason "timeout" or "remote".
    void EndSession(const std::string& Reason);
    void HandleRunnerMessage(const std::string& Text);
    bool CheckSentRecord(int32_t TaskIndex, const std::string& Key);
    void StartQueuedTasks();
    void RunnerTabShow(int Index);
    void Timer2Timer();
    void Timer3Timer();
    // The stored PageUrl of every task as it was when the run started (a linking worker writes
    // handed values into its target's PageUrl; the store keeps the task's own URL).
    std::vector<std::string> StoredPageUrls;
    // Whether DeadlineTick holds a deadline (it may be 0 after a wrap).
    bool HasDeadline = false;

    // The power-off command: $TUVREL_SHUTDOWN_COMMAND, else ini "shutdown" of "options", else
    // "systemctl poweroff"; split at blanks, run without a shell.
    static std::vector<std::string> ShutdownCommand();

    // The exit has begun (closeEvent ran).
    bool Closing() const { return Closing_; }

  signals:
    // The exit has begun: waits end.
    void ExitBegun();

  protected:
    void closeEvent(QCloseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

  private:
    // Shows Face alone in the client area and sizes the window's client to it.
    void ShowFace(QWidget* Face);
    void CentreOnScreen();
    void MaximiseWhenMapped();
    void SaveStore(bool Warn);
    void PowerOff();
    void PowerOffFailed(const std::string& Why);
    void CloseQueued();
    void ReportCommandError(const char* Where);
    void BeginExit();
    void RestoreStoredUrls(TMonitorParam& Param) const;
    // The faces of other units, created and wired here.
    void CreateLoginFrame(bool Shown);
    void CreateTaskListFrame();
    QWidget* LoginFace() const;
    QWidget* TaskListFace() const;
    void SyncTaskList();
    void CreateMemManager();
    void FreeMemManager();
    void MemManagerStarted(uint32_t Tick);
    void CheckMemory();
    void SetTaskListLabel(const std::string& Text);
    std::string TaskListLabel() const;

    QVBoxLayout* ClientLayout_ = nullptr;
    TScreenCentring* Centring_ = nullptr;
    TStepTimer* StaggerTimer_ = nullptr;
    // A status refresh inside the waits of a running command 2 or 5; false when none ran.
    bool RefreshWhileStarting();
    int32_t RunningCommand_ = 0;
    bool Refreshing_ = false;
    bool Command5Posted_ = false;
    bool Closing_ = false;
    bool Destroyed_ = false;
    bool RunStarted_ = false;
    std::vector<QPointer<TFrame4>> Tabs_;
};

// The program's main window; null before it is created and after it is gone.
extern TForm1* Form1;

// ---- Program block helpers ---------------------------------------------------------------------

// SIGTERM, SIGHUP and SIGINT end the program. CatchExitSignals (first thing in main) keeps the
// request from the very start; InstallExitSignals (once the application exists) brings it to the
// event loop, where it runs EndOnExitRequest. Start-up looks at ExitRequested after every step.
void CatchExitSignals();
void InstallExitSignals();
bool ExitRequested();
// What a signal does once the application exists: the editor closes without its question (its
// unsaved edits are dropped, one log line says so), any other box of the program closes, and the
// main window, when shown, closes as the user would; before that, start-up leaves at its next step.
void EndOnExitRequest();
// Forgets a request (tests).
void ResetExitRequest();

// The texts of file errors, in Chinese with the path; the system's reason stays as the detail.
// "数据文件夹 <Folder> 无法使用：<reason>".
std::string DataFolderErrorText(const std::string& Folder, int Error);
// What + " " + Path + "：" + the reason (the system's text of a std::system_error, else what()).
std::string FileErrorText(const std::string& What, const std::string& Path, const std::exception& E);
// Waits for the workers that outlived their tab within Ms; false when some still run.
bool WaitForWorkers(int Ms);
