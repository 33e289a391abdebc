// The runner tab: the page of the running layout that belongs to one running task. It holds the
// task's browser, a URL bar, a status bar, the task's log and the start button "开始", and owns the
// task's worker (TMonitorThread).
//
// The worker never touches the browser. It asks the tab, through its events, to refresh the page
// and to hand over the page source; the tab carries out every browser operation as one step of a
// small step machine driven by Timer1 (Timer1->Tag holds the step), shows what the worker
// reports, plays the program's sounds and passes messages on to the main window.
//
// Every member runs on the UI thread. Worker events are carried to the UI thread in the order
// raised; OnCheckSent is answered synchronously, and never waits once StopAll is set or the tab
// is going away.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/BrowserState.h"
#include "engine/MonitorThread.h"
#include "engine/browser/BrowserDoc.h"
#include "core/Transport.h"
#include "platform/qt/EmbeddedWB.h"
#include "platform/qt/StepTimer.h"

class TFrame4;
struct TFrame4Gate;

// A status bar made of panels of fixed width (width 0: the panel takes the rest of the bar).
class TPanelStatusBar : public QStatusBar {
    Q_OBJECT
  public:
    explicit TPanelStatusBar(QWidget* Parent = nullptr);
    QLabel* AddPanel(int Width, Qt::Alignment Alignment);
    QLabel* Panel(int Index) const { return Panels_.at(static_cast<size_t>(Index)); }
    int PanelCount() const { return static_cast<int>(Panels_.size()); }
    void SetPanelText(int Index, std::string_view Text);
    std::string PanelText(int Index) const;

  private:
    std::vector<QLabel*> Panels_;
};

// Events of the tab (assigned by the main window after it creates the tab; each is raised only
// when assigned).
using TFrameWorkerEvent = std::function<void(TMonitorThread* Sender)>;
using TFrameNotifyEvent = std::function<void(TFrame4* Sender)>;
using TFrameMessageEvent = std::function<void(const std::string& Text)>;
using TFrameCheckSentEvent = std::function<bool(int32_t TaskIndex, const std::string& Key)>;

class TFrame4 : public QWidget {
    Q_OBJECT
  public:
    // The steps of the step machine (Timer1->Tag). Binding gives 1 + 2 * page + 4 * element with 1
    // for a guide page; the first navigation turns that into a steady step (0, 2, 4) or the start
    // step 6; a source request adds 8, a page error turns 0 into 18 and 4 into 22, and a memory
    // trim adds 30 to 4, 8, 12, 18 and 22. Other values do nothing.
    enum TStep : int32_t {
        StepUnbound = -1,
        StepRefreshGuide = 0,      // steady: the guide page is the page; refresh it
        StepOpenGuide = 1,         // open the guide page, then StepRefreshGuide
        StepRefreshPage = 2,       // steady: refresh the page (open it when not navigated)
        StepGuideThenPage = 3,     // open the guide page, then StepRefreshPage
        StepClick = 4,             // steady: click the task's element
        StepGuideThenClick = 5,    // open the guide page, then StepClick
        StepOpenPageThenClick = 6, // start: open the page, wait, click and start the worker
        StepGuideThenStart = 7,    // open the guide page, then StepOpenPageThenClick
        StepReadGuide = 8,         // the page source at step 0, 2 and 4
        StepReadPage = 10,
        StepReadClicked = 12,
        StepReloadGuide = 18,      // after a page error at step 0
        StepReloadThenClick = 22,  // after a page error at step 4: reload, skip a cycle, click
        StepTrimRefresh = 30,      // after a trim: refresh, then StepRefreshGuide
        StepTrimRefreshThenClick = 34, // refresh, skip a cycle, then StepClick
        StepTrimAnswer = 38,           // answer the request at step 0 with "wait", then StepTrimRefresh
        StepTrimAnswerThenClick = 42,  // the same at step 4, then StepTrimRefreshThenClick
        StepTrimReloadGuide = 48,      // a trim after a page error at step 0: refresh
        StepTrimReloadThenClick = 52,  // a trim after a page error at step 4: refresh, skip a cycle
    };
    // The step a memory trim moves Step to: Step + 30 for 4, 8, 12, 18 and 22 while the worker has
    // been started, otherwise Step itself.
    static int32_t TrimRecoveryStep(int32_t Step, bool WorkerStarted);

    // Create: builds the frame, opens "about:blank", leaves the tab unbound and creates its worker
    // suspended.
    explicit TFrame4(QWidget* Owner = nullptr);
    // Destroy.
    ~TFrame4() override;

    // How long Destroy waits for a started worker to end, in milliseconds (tests shorten it). A
    // worker still running after that is joined and deleted by a thread of its own.
    static inline int DestroyWaitMs = 5000;
    // Waits up to Ms for the workers handed to threads of their own; false when some still run.
    static bool WaitForReapers(int Ms);

    // --- Components ------------------------------------------------------------------------
    QWidget* Panel1 = nullptr;
    TPanelStatusBar* StatusBar2 = nullptr; // the URL bar
    TPanelStatusBar* StatusBar1 = nullptr; // state, time left, refresh count
    QPushButton* Button1 = nullptr;        // "开始"
    QPlainTextEdit* Memo1 = nullptr;       // the task's log
    TEmbeddedWB* EmbeddedWB1 = nullptr;
    TStepTimer* Timer1 = nullptr; // Tag: the current step
    QMenu* PopupMenu1 = nullptr;
    QAction* Go1 = nullptr; // "转至"
    QAction* N1 = nullptr;  // "刷新"
    QAction* N2 = nullptr;  // "标记"

    // --- Fields ----------------------------------------------------------------------------
    // The tab's worker; null once it has ended.
    std::unique_ptr<TMonitorThread> Thread;
    int32_t RefreshCount = 1;
    int32_t TaskIndex = -1;
    int32_t WarningCount = 0;
    bool Running = false;
    bool Navigated = false;
    std::string CurrentUrl;

    // --- Events ----------------------------------------------------------------------------
    TFrameWorkerEvent OnLinkedStart;
    TFrameWorkerEvent OnLinkedDone;
    TFrameWorkerEvent OnThreadEnded;
    TFrameNotifyEvent OnProgress;
    TFrameMessageEvent OnMessage;
    TFrameCheckSentEvent OnCheckSent;

    // --- Lifecycle and binding -------------------------------------------------------------
    void CreateMonitorThread();
    // Throws std::out_of_range for an index outside Tasks (the step is then -1). Whether the tab
    // is bound to Index afterwards (false: the task has no URL and was refused).
    bool BindTask(int32_t Index);
    void InitialNavigate();
    void SetRunning();
    void WaitForPage();
    void DetachThreadEvents();
    // The memory cleaner's trim: moves a tab whose worker runs into the trim's recovery step. A
    // source request still out is answered by the recovery step at once ("wait"), as it would have
    // been had the page been read while the request waited. Whether the step moved.
    bool EnterTrimRecovery();
    // A linked run is queued for this tab's task: its first navigation runs again (a steady step
    // 0 or 2 opens the page, 4 opens it and clicks).
    void PrepareLinkedNavigation();
    // Clears the events the host set on this tab (progress, messages, linked starts and ends, thread
    // end) and detaches the worker's events: nothing reaches the host any more.
    void DetachHostEvents();
    // Waits for the worker within DestroyWaitMs, sets the task's RunState to 0 and disconnects
    // the tab from everything that could still reach it. Called by the destructor; later calls
    // do nothing.
    void Destroy();

    // --- Handlers of the worker's events ---------------------------------------------------
    void ThreadProgress(int32_t Remaining);
    void ThreadRefresh();
    void ThreadSourceRequest();
    void AddLogLine(const std::string& Text);
    // The lines of Lines one after another, with the result of AddLogLine on each in turn: the
    // same lines, trimming and warnings; the memo is changed once, and only with the lines that
    // stay in it.
    void AddLogLines(const TLogBatch& Lines);
    void ShowResult(const std::string& Text);
    void ThreadEnded();
    void HandlePageError();
    void ThreadLinkedStart();
    void ThreadLinkedDone();
    bool ThreadCheckSent(int32_t TaskIndex, const std::string& Key);

    // --- Published handlers ----------------------------------------------------------------
    void Timer1Timer();
    void Button1Click();
    void EmbeddedWB1BeforeNavigate2(TEmbeddedWB* Sender, const std::string& Url, bool& Cancel);
    void EmbeddedWB1FileDownload(TEmbeddedWB* Sender, const std::string& Url, int32_t& Result);
    int32_t EmbeddedWB1ShowMessage(TEmbeddedWB* Sender, const std::string& Text, const std::string& Caption,
                                   uint32_t Type, int32_t& Result);
    void Go1Click();
    void N1Click();
    void N2Click();

    // --- Helpers ---------------------------------------------------------------------------
    // The log as the memo holds it, one entry per line.
    const std::vector<std::string>& MemoLines() const { return MemoLines_; }
    // The browser state that the tab publishes for its worker.
    const std::shared_ptr<TBrowserState>& BrowserState() const { return BrowserState_; }
    // Publishes the browser's Busy and ReadyState for the worker.
    void PublishBrowserState();
    // Seconds shown for Remaining milliseconds: Remaining / 1000 rounded half to even, 0 for
    // Remaining <= 0.
    static uint32_t RemainingSeconds(int32_t Remaining);
    // The time of day that log lines start with; the local time ("hh:mm:ss") unless set (tests).
    static inline std::string (*LogTimeText)() = nullptr;
    // How long a page-source step waits for the page's HTML before it hands over none (tests
    // shorten it).
    static inline int PageHtmlWaitMs = 20000;
    // How long a download (a page the browser takes for a file) may take when the task has no
    // Timeout (tests shorten it).
    static inline int DownloadBoundMs = 60000;

    // What the tab's page reads and loads met, for the benches.
    struct TReadCounts {
        int32_t Reads = 0;          // page reads started
        int32_t ReadsOfLoading = 0; // reads of a page that was still loading
        int32_t LateAnswers = 0;    // reads answered after the worker's cycle had ended (dropped)
        int32_t LoadsStopped = 0;   // loads stopped by the hand-over of the page source
        int32_t EngineRewrites = 0; // reads in the engine's own form
    };
    const TReadCounts& ReadCounts() const { return ReadCounts_; }
    // A download is under way.
    bool Downloading() const { return Download_ != nullptr; }

  private:
    struct TTaskView {
        bool Valid = false;
        std::string Name, GuideUrl, PageUrl, ElementId;
        uint32_t Timeout = 0;
    };
    TTaskView TaskFields() const;
    bool ValidTaskIndex() const;
    void SetRunState(uint8_t Value);
    void SetPageSource(std::string Value);
    // Adds Text to the memo as Lines.Add does: its line breaks make several lines.
    void AddMemoText(const std::string& Text);
    void RebuildMemo();
    // The warning count and the page-error handling of one log text (AddLogLine's last steps);
    // false when the tab went away meanwhile.
    bool CountWarning(std::string_view Text);
    void PageErrorReport(const std::string& Name);
    void ElementWarning(const std::string& Name);
    void Message(const std::string& Text);
    void NavigateTo(const std::string& Url);
    void RefreshBrowser();
    void NavigatePage(const TTaskView& Task);
    void RunStep();
    // The end of a page-source step (8, 10, 12) once the page's HTML has come.
    void HandOverPageHtml(int32_t Step, TPageRead Read);
    // A page read still out is given up: its answer will be dropped, and the step goes back to
    // the steady step it came from.
    void AbandonPageRead();
    // The download under way is given up (its answer is dropped, its transfer ends).
    void AbandonDownload();
    void DownloadDone(uint64_t Request, THttpResult Got, std::string Reply);
    void ReapThread();
    void ConnectThreadEvents();

    std::vector<std::string> MemoLines_;
    std::shared_ptr<TBrowserState> BrowserState_;
    std::shared_ptr<TFrame4Gate> Gate_;
    bool Destroyed_ = false;
    // A page-source step waits for the page's HTML (the step ends when it comes).
    bool PageHtmlPending_ = false;
    uint64_t PageHtmlRequest_ = 0; // the page read under way
    TReadCounts ReadCounts_;
    // The download under way: its transfer runs on a thread of its own and ends when Abort is set.
    struct TDownload;
    std::shared_ptr<TDownload> Download_;
    uint64_t DownloadRequest_ = 0;
    // A page-source step came while a download was under way: it runs when the download is done.
    bool ReadAfterDownload_ = false;
};
