#include "app/myFrame4.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPalette>
#include <QPointer>
#include <QThread>
#include <QTime>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <atomic>

#include "core/QStrings.h"
#include "core/TaskStore.h"
#include "core/TextClean.h"
#include "core/Transport.h"
#include "engine/browser/BrowserDoc.h"
#include "platform/qt/Sound.h"

// The link between a tab and the worker it created. The worker's events hold it; the tab closes it
// when it goes away, and from then on nothing the worker raises reaches the tab.
struct TFrame4Gate {
    std::mutex Lock;
    std::condition_variable Changed;
    // Guarded by Lock: the worker may post events to the UI thread.
    bool Open = true;
    // UI thread only: the tab, null once it is gone; set when the tab detached the worker's events.
    TFrame4* Frame = nullptr;
    bool Detached = false;
};

// A download's transfer, on a thread of its own. Abort ends it within a few milliseconds.
struct TFrame4::TDownload {
    std::shared_ptr<std::atomic<bool>> Abort = std::make_shared<std::atomic<bool>>(false);
    std::thread Thread;
    ~TDownload() {
        Abort->store(true);
        if (Thread.joinable()) Thread.join();
    }
};

namespace {

constexpr const char* NoUrlError = "错误：Url未设置...";
constexpr const char* ElementWarningText = "警告：未获得指定的页面元素...";
constexpr std::string_view DownloadTimeoutWarning = "警告：下载超时，页面未获得...";
constexpr std::string_view DownloadTooLargeWarning = "警告：下载的页面过大，页面未获得...";

bool StopAllSet() {
    std::lock_guard<std::mutex> L(TaskStateLock);
    return MonitorParam.StopAll != 0;
}

QString Q(std::string_view Text) {
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

void ReportError(const char* Where, const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& E) {
        qWarning("%s: %s", Where, E.what());
    } catch (...) {
        qWarning("%s: unknown error", Where);
    }
}

// Carries one event of the worker to the UI thread, behind the events raised before it. The tab
// runs Fn unless it is gone, or (for every event but OnEnded and OnCheckSent) has detached them.
template <class TFn> void PostToTab(const std::shared_ptr<TFrame4Gate>& Gate, bool EvenDetached, TFn Fn) {
    std::lock_guard<std::mutex> L(Gate->Lock);
    QCoreApplication* App = QCoreApplication::instance();
    if (!Gate->Open || !App) return;
    QMetaObject::invokeMethod(
        App,
        [Gate, EvenDetached, Fn = std::move(Fn)]() {
            TFrame4* Frame = Gate->Frame;
            if (!Frame || (Gate->Detached && !EvenDetached)) return;
            try {
                Fn(Frame);
            } catch (...) {
                ReportError("runner tab", std::current_exception());
            }
        },
        Qt::QueuedConnection);
}

// The worker's side of OnCheckSent: asks the tab on the UI thread and waits for its answer, but
// never once StopAll is set or the tab is gone (the answer is then false).
bool AskTab(const std::shared_ptr<TFrame4Gate>& Gate, int32_t TaskIndex, const std::string& Key) {
    if (StopAllSet()) return false;
    QCoreApplication* UiApp = QCoreApplication::instance();
    if (UiApp && QThread::currentThread() == UiApp->thread()) {
        // Asked on the UI thread itself (a cycle run by hand): answer directly.
        TFrame4* Frame = Gate->Frame;
        return Frame ? Frame->ThreadCheckSent(TaskIndex, Key) : false;
    }
    struct TAnswer {
        bool Done = false;
        bool Value = false;
    };
    auto Answer = std::make_shared<TAnswer>();
    {
        std::lock_guard<std::mutex> L(Gate->Lock);
        QCoreApplication* App = QCoreApplication::instance();
        if (!Gate->Open || !App) return false;
        QMetaObject::invokeMethod(
            App,
            [Gate, Answer, TaskIndex, Key]() {
                bool Value = false;
                if (TFrame4* Frame = Gate->Frame) {
                    try {
                        Value = Frame->ThreadCheckSent(TaskIndex, Key);
                    } catch (...) {
                        ReportError("runner tab", std::current_exception());
                        Value = false;
                    }
                }
                std::lock_guard<std::mutex> L(Gate->Lock);
                Answer->Done = true;
                Answer->Value = Value;
                Gate->Changed.notify_all();
            },
            Qt::QueuedConnection);
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> L(Gate->Lock);
            if (Gate->Changed.wait_for(L, std::chrono::milliseconds(20),
                                       [&] { return Answer->Done || !Gate->Open; })) {
                return Answer->Done && Answer->Value;
            }
        }
        // TaskStateLock is taken only with the gate's lock released.
        if (StopAllSet()) return false;
    }
}

// Deletes a worker once its thread has ended. Waits at most BoundMs on the calling thread; a
// worker still running after that is handed to a thread of its own that joins and deletes it.
std::mutex ReaperLock;
std::condition_variable ReaperDone;
int ReaperCount = 0;

void ReleaseWorker(std::unique_ptr<TMonitorThread> Worker, int BoundMs) {
    if (!Worker) return;
    if (Worker->Started() && !Worker->Finished()) {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BoundMs);
        while (!Worker->Finished() && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Worker->Started() || Worker->Finished()) {
        Worker.reset(); // joins a thread that has ended already
        return;
    }
    {
        std::lock_guard<std::mutex> L(ReaperLock);
        ++ReaperCount;
    }
    std::thread([W = Worker.release()] {
        W->WaitFor();
        delete W;
        std::lock_guard<std::mutex> L(ReaperLock);
        --ReaperCount;
        ReaperDone.notify_all();
    }).detach();
}

} // namespace

bool TFrame4::WaitForReapers(int Ms) {
    std::unique_lock<std::mutex> L(ReaperLock);
    return ReaperDone.wait_for(L, std::chrono::milliseconds(Ms < 0 ? 0 : Ms), [] { return ReaperCount == 0; });
}

// --- TPanelStatusBar -----------------------------------------------------------------------------

TPanelStatusBar::TPanelStatusBar(QWidget* Parent) : QStatusBar(Parent) {
    setSizeGripEnabled(false);
}

QLabel* TPanelStatusBar::AddPanel(int Width, Qt::Alignment Alignment) {
    auto* Label = new QLabel(this);
    // Task names, URLs and nicknames go here: shown as they are, never as markup.
    Label->setTextFormat(Qt::PlainText);
    Label->setAlignment(Alignment | Qt::AlignVCenter);
    if (Width > 0) {
        Label->setFixedWidth(Width);
        addWidget(Label, 0);
    } else {
        addWidget(Label, 1);
    }
    Panels_.push_back(Label);
    return Label;
}

void TPanelStatusBar::SetPanelText(int Index, std::string_view Text) {
    Panel(Index)->setText(Q(Text));
}

std::string TPanelStatusBar::PanelText(int Index) const {
    return Panel(Index)->text().toStdString();
}

// --- Create and Destroy --------------------------------------------------------------------------

TFrame4::TFrame4(QWidget* Owner) : QWidget(Owner) {
    setObjectName("Frame4");
    setAutoFillBackground(true);
    QPalette Colours = palette();
    Colours.setColor(QPalette::Window, Colours.color(QPalette::Base));
    setPalette(Colours);

    auto* Layout = new QHBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedWidth(353);
    auto* PanelLayout = new QVBoxLayout(Panel1);
    PanelLayout->setContentsMargins(0, 0, 0, 0);
    PanelLayout->setSpacing(0);

    StatusBar2 = new TPanelStatusBar(Panel1);
    StatusBar2->setObjectName("StatusBar2");
    StatusBar2->AddPanel(0, Qt::AlignLeft);
    StatusBar2->SetPanelText(0, "about:blank");
    PanelLayout->addWidget(StatusBar2);

    StatusBar1 = new TPanelStatusBar(Panel1);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->AddPanel(80, Qt::AlignHCenter);
    StatusBar1->AddPanel(150, Qt::AlignHCenter);
    StatusBar1->AddPanel(50, Qt::AlignHCenter);
    StatusBar1->SetPanelText(0, "任务载入中");
    StatusBar1->SetPanelText(1, "■□□□□□□□□");
    StatusBar1->SetPanelText(2, "");
    PanelLayout->addWidget(StatusBar1);

    Button1 = new QPushButton(QStringLiteral("开始"), StatusBar1);
    Button1->setObjectName("Button1");
    Button1->hide();
    StatusBar1->addPermanentWidget(Button1);
    Button1->hide();

    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setWordWrapMode(QTextOption::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PanelLayout->addWidget(Memo1, 1);

    Layout->addWidget(Panel1);

    EmbeddedWB1 = new TEmbeddedWB(this);
    EmbeddedWB1->setObjectName("EmbeddedWB1");
    EmbeddedWB1->SetDisableCtrlShortcuts("N");
    EmbeddedWB1->OnBeforeNavigate2 = [this](TEmbeddedWB* Sender, const std::string& Url, bool& Cancel) {
        EmbeddedWB1BeforeNavigate2(Sender, Url, Cancel);
    };
    EmbeddedWB1->OnFileDownload = [this](TEmbeddedWB* Sender, const std::string& Url, int32_t& Result) {
        EmbeddedWB1FileDownload(Sender, Url, Result);
    };
    EmbeddedWB1->OnShowMessage = [this](TEmbeddedWB* Sender, const std::string& Text,
                                        const std::string& Caption, uint32_t Type, int32_t& Result) {
        return EmbeddedWB1ShowMessage(Sender, Text, Caption, Type, Result);
    };
    Layout->addWidget(EmbeddedWB1, 1);

    BrowserState_ = std::make_shared<TBrowserState>();
    connect(EmbeddedWB1->WebPage(), &QWebEnginePage::loadStarted, this, [this] { PublishBrowserState(); });
    connect(EmbeddedWB1->WebPage(), &QWebEnginePage::loadFinished, this,
            [this](bool) { PublishBrowserState(); });

    Timer1 = new TStepTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1);
    Timer1->stop();
    connect(Timer1, &QTimer::timeout, this, [this] {
        try {
            Timer1Timer();
        } catch (...) {
            ReportError("runner tab step", std::current_exception());
        }
    });

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    Go1 = PopupMenu1->addAction(QStringLiteral("转至"));
    Go1->setObjectName("Go1");
    N1 = PopupMenu1->addAction(QStringLiteral("刷新"));
    N1->setObjectName("N1");
    N2 = PopupMenu1->addAction(QStringLiteral("标记"));
    N2->setObjectName("N2");
    auto Guarded = [this](void (TFrame4::*Handler)()) {
        return [this, Handler] {
            try {
                (this->*Handler)();
            } catch (...) {
                ReportError("runner tab menu", std::current_exception());
            }
        };
    };
    connect(Go1, &QAction::triggered, this, Guarded(&TFrame4::Go1Click));
    connect(N1, &QAction::triggered, this, Guarded(&TFrame4::N1Click));
    connect(N2, &QAction::triggered, this, Guarded(&TFrame4::N2Click));
    StatusBar2->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StatusBar2, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& Pos) { PopupMenu1->popup(StatusBar2->mapToGlobal(Pos)); });

    connect(Button1, &QPushButton::clicked, this, [this] {
        try {
            Button1Click();
        } catch (...) {
            ReportError("runner tab start", std::current_exception());
        }
    });

    EmbeddedWB1->Navigate("about:blank");
    PublishBrowserState();
    TaskIndex = -1;
    RefreshCount = 1;
    Timer1->Tag = -1;
    WarningCount = 0;
    CreateMonitorThread();
}

TFrame4::~TFrame4() {
    Destroy();
}

void TFrame4::Destroy() {
    if (Destroyed_) return;
    Destroyed_ = true;
    Timer1->stop();
    // Nothing of the browser, the timer or the controls reaches the tab from here on.
    disconnect(EmbeddedWB1->WebPage(), nullptr, this, nullptr);
    disconnect(Timer1, nullptr, this, nullptr);
    disconnect(Button1, nullptr, this, nullptr);
    EmbeddedWB1->OnBeforeNavigate2 = nullptr;
    EmbeddedWB1->OnFileDownload = nullptr;
    EmbeddedWB1->OnShowMessage = [](TEmbeddedWB*, const std::string&, const std::string&, uint32_t,
                                    int32_t& Result) {
        Result = wbIDOK;
        return wbS_OK;
    };
    // Close the gate: events still queued are dropped, a worker waiting for an OnCheckSent answer
    // gets false at once, and no new event is posted.
    if (Gate_) {
        std::lock_guard<std::mutex> L(Gate_->Lock);
        Gate_->Open = false;
        Gate_->Frame = nullptr;
        Gate_->Changed.notify_all();
    }
    // A download under way ends with the tab.
    Download_.reset();
    if (Thread) {
        // The tab goes away: its worker must end (the main window has asked it to already at exit).
        if (Thread->Started()) Thread->Terminate();
        ReleaseWorker(std::move(Thread), DestroyWaitMs);
    }
    if (ValidTaskIndex()) SetRunState(RunStateIdle);
}

void TFrame4::CreateMonitorThread() {
    if (Thread) return;
    Thread = std::make_unique<TMonitorThread>(BrowserState_, TaskIndex);
    Gate_ = std::make_shared<TFrame4Gate>();
    Gate_->Frame = this;
    ConnectThreadEvents();
}

void TFrame4::ConnectThreadEvents() {
    const std::shared_ptr<TFrame4Gate> G = Gate_;
    TMonitorThread& W = *Thread;
    W.OnEnded = [G](TMonitorThread*) {
        PostToTab(G, true, [G](TFrame4* F) {
            if (F->Gate_ == G) F->ThreadEnded();
        });
    };
    W.OnRefresh = [G](TMonitorThread*) { PostToTab(G, false, [](TFrame4* F) { F->ThreadRefresh(); }); };
    W.OnSourceRequest = [G](TMonitorThread*) {
        PostToTab(G, false, [](TFrame4* F) { F->ThreadSourceRequest(); });
    };
    W.OnLinkedStart = [G](TMonitorThread*) {
        PostToTab(G, false, [](TFrame4* F) { F->ThreadLinkedStart(); });
    };
    W.OnLinkedDone = [G](TMonitorThread*) { PostToTab(G, false, [](TFrame4* F) { F->ThreadLinkedDone(); }); };
    W.OnNoSource = [G](TMonitorThread*) { PostToTab(G, false, [](TFrame4* F) { F->HandlePageError(); }); };
    W.OnProgress = [G](int32_t Remaining) {
        PostToTab(G, false, [Remaining](TFrame4* F) { F->ThreadProgress(Remaining); });
    };
    W.OnLog = [G](const std::string& Text) {
        PostToTab(G, false, [Text](TFrame4* F) { F->AddLogLine(Text); });
    };
    W.OnLogLines = [G](TLogBatch& Lines) {
        TLogBatch Taken;
        std::swap(Taken, Lines);
        PostToTab(G, false, [Taken = std::move(Taken)](TFrame4* F) { F->AddLogLines(Taken); });
    };
    W.OnResult = [G](const std::string& Text) {
        PostToTab(G, false, [Text](TFrame4* F) { F->ShowResult(Text); });
    };
    W.OnCheckSent = [G](int32_t Index, const std::string& Key) { return AskTab(G, Index, Key); };
}

void TFrame4::DetachHostEvents() {
    OnProgress = nullptr;
    OnMessage = nullptr;
    OnLinkedStart = nullptr;
    OnLinkedDone = nullptr;
    OnThreadEnded = nullptr;
    DetachThreadEvents();
}

void TFrame4::DetachThreadEvents() {
    if (Gate_) Gate_->Detached = true;
}

// --- Task access ---------------------------------------------------------------------------------

bool TFrame4::ValidTaskIndex() const {
    std::lock_guard<std::mutex> L(TaskStateLock);
    return TaskIndex >= 0 && static_cast<size_t>(TaskIndex) < MonitorParam.Tasks.size();
}

TFrame4::TTaskView TFrame4::TaskFields() const {
    TTaskView View;
    std::lock_guard<std::mutex> L(TaskStateLock);
    if (TaskIndex < 0 || static_cast<size_t>(TaskIndex) >= MonitorParam.Tasks.size()) return View;
    const TTaskParam& T = MonitorParam.Tasks[static_cast<size_t>(TaskIndex)];
    View.Valid = true;
    View.Name = T.Name;
    View.GuideUrl = T.GuideUrl;
    View.PageUrl = T.PageUrl;
    View.ElementId = T.ElementId;
    View.Timeout = T.Timeout;
    return View;
}

void TFrame4::SetRunState(uint8_t Value) {
    std::lock_guard<std::mutex> L(TaskStateLock);
    if (TaskIndex >= 0 && static_cast<size_t>(TaskIndex) < MonitorParam.Tasks.size())
        MonitorParam.Tasks[static_cast<size_t>(TaskIndex)].RunState = Value;
}

void TFrame4::SetPageSource(std::string Value) {
    if (Thread) Thread->SetPageSource(std::move(Value));
}

void TFrame4::PublishBrowserState() {
    if (Destroyed_ || !BrowserState_ || !EmbeddedWB1) return;
    // A download under way counts as a page still loading: the worker's refresh wait covers it.
    const bool Busy = EmbeddedWB1->Busy() || Download_ != nullptr;
    const int32_t State = Download_ ? 1 : EmbeddedWB1->ReadyState();
    std::lock_guard<std::mutex> L(TaskStateLock);
    BrowserState_->Busy = Busy;
    BrowserState_->ReadyState = State;
}

void TFrame4::Message(const std::string& Text) {
    if (OnMessage) OnMessage(Text);
}

void TFrame4::PageErrorReport(const std::string& Name) {
    Message("[ " + Name + " ] 警告");
    PlayErrorSound();
}

void TFrame4::ElementWarning(const std::string& Name) {
    AddLogLine(ElementWarningText);
    Message("[ " + Name + " ] 警告");
    PlayErrorSound();
}

// --- Browser operations --------------------------------------------------------------------------

void TFrame4::NavigateTo(const std::string& Url) {
    // A new load replaces what a download under way would write.
    AbandonDownload();
    EmbeddedWB1->Navigate(Url);
    PublishBrowserState();
}

void TFrame4::RefreshBrowser() {
    AbandonDownload();
    EmbeddedWB1->Refresh();
    PublishBrowserState();
}

void TFrame4::NavigatePage(const TTaskView& Task) {
    NavigateTo(Task.PageUrl.empty() ? Task.GuideUrl : Task.PageUrl);
}

static bool StopRequested() {
    return StopAllSet();
}

void TFrame4::WaitForPage() {
    const TTaskView Task = TaskFields();
    WaitPageLoaded(EmbeddedWB1, &StopRequested, Task.Timeout);
    // The frame may be gone when the wait returns (callers check); the browser is a child.
}

// --- Binding and the first navigation ------------------------------------------------------------

bool TFrame4::BindTask(int32_t Index) {
    if (Index == TaskIndex) return TaskIndex >= 0;
    TTaskParam Task;
    bool Inside = false;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        if (Index >= 0 && static_cast<size_t>(Index) < MonitorParam.Tasks.size()) {
            Inside = true;
            Task = MonitorParam.Tasks[static_cast<size_t>(Index)];
        }
    }
    if (!Inside) {
        Timer1->Tag = -1;
        throw std::out_of_range("BindTask: no task with index " + std::to_string(Index));
    }
    const int32_t Step =
        (Task.GuideUrl.empty() ? 0 : 1) + (Task.PageUrl.empty() ? 0 : 2) + (Task.ElementId.empty() ? 0 : 4);
    if (Step == 0 || Step == 4) {
        AddLogLine(NoUrlError);
        PageErrorReport(Task.Name);
        return false;
    }
    TaskIndex = Index;
    if (Thread) Thread->AssignTask(Index);
    Timer1->Tag = Step;
    return true;
}

void TFrame4::InitialNavigate() {
    QPointer<TFrame4> Self(this);
    const TTaskView Task = TaskFields();
    auto NavigateAndWait = [&](const std::string& Url) {
        if (!EmbeddedWB1->HandleAllocated()) return false;
        NavigateTo(Url);
        WaitForPage();
        return true;
    };
    switch (Timer1->Tag) {
    case 1:
        NavigateAndWait(Task.GuideUrl);
        if (Self) Timer1->Tag = 0;
        break;
    case 2: {
        const bool Done = NavigateAndWait(Task.PageUrl);
        if (!Self) return;
        if (Done) Navigated = true;
        Timer1->Tag = 2;
        break;
    }
    case 3:
        NavigateAndWait(Task.GuideUrl);
        if (Self) Timer1->Tag = 2;
        break;
    case 5:
        NavigateAndWait(Task.GuideUrl);
        if (Self) Timer1->Tag = 4;
        break;
    case 6:
        NavigateAndWait(Task.PageUrl);
        if (Self) Timer1->Tag = 4;
        break;
    case 7:
        NavigateAndWait(Task.GuideUrl);
        if (Self) Timer1->Tag = 6;
        break;
    default:
        break;
    }
}

void TFrame4::SetRunning() {
    if (!Thread || Running || !ValidTaskIndex()) return;
    StatusBar1->SetPanelText(0, "刷新状态");
    StatusBar1->SetPanelText(1, "[ 00:00 ]");
    SetRunState(RunStateBusy);
    Thread->Resume();
    Running = true;
}

// --- The step machine ----------------------------------------------------------------------------

void TFrame4::Timer1Timer() {
    if (Destroyed_) return;
    QPointer<TFrame4> Self(this);
    SetRunState(RunStateBusy);
    struct TFinish {
        TFrame4* Frame;
        QPointer<TFrame4>& Self;
        ~TFinish() {
            if (!Self || Frame->Destroyed_) return;
            Frame->SetRunState(RunStateRunning);
            Frame->Timer1->stop();
        }
    } Finish{this, Self};
    if (!EmbeddedWB1->HandleAllocated()) return;
    Timer1->stop();
    RunStep();
}

void TFrame4::RunStep() {
    QPointer<TFrame4> Self(this);
    const int32_t Step = Timer1->Tag;
    const TTaskView Task = TaskFields();
    switch (Step) {
    case StepRefreshGuide:
        Button1->hide();
        if (Running)
            RefreshBrowser();
        else
            SetRunning();
        Timer1->Tag = StepRefreshGuide;
        break;
    case StepOpenGuide:
        NavigateTo(Task.GuideUrl);
        Timer1->Tag = StepRefreshGuide;
        break;
    case StepRefreshPage:
        Button1->hide();
        if (Running && Navigated) {
            RefreshBrowser();
        } else if (Running) {
            NavigateTo(Task.PageUrl);
            Navigated = true;
        } else {
            NavigateTo(Task.PageUrl);
            Navigated = true;
            WaitForPage();
            if (!Self) return;
            SetRunning();
        }
        Timer1->Tag = StepRefreshPage;
        break;
    case StepGuideThenPage:
        NavigateTo(Task.GuideUrl);
        Timer1->Tag = StepRefreshPage;
        break;
    case StepClick:
        if (Running) {
            const bool Clicked = ClickElement(EmbeddedWB1, Task.ElementId);
            if (!Self) return;
            if (!Clicked) ElementWarning(Task.Name);
        } else {
            const bool Clicked = ClickElement(EmbeddedWB1, Task.ElementId);
            if (!Self) return;
            if (Clicked) {
                Button1->hide();
                PublishBrowserState();
                WaitForPage();
                if (!Self) return;
                SetRunning();
            } else {
                ElementWarning(Task.Name);
            }
        }
        Timer1->Tag = StepClick;
        break;
    case StepGuideThenClick:
        NavigateTo(Task.GuideUrl);
        Timer1->Tag = StepClick;
        break;
    case StepOpenPageThenClick:
        if (!Running) {
            Button1->hide();
            NavigateTo(Task.PageUrl);
            Timer1->Tag = StepClick;
            WaitForPage();
            if (!Self) return;
            Timer1Timer();
            if (!Self) return;
        }
        Timer1->Tag = StepClick;
        break;
    case StepGuideThenStart:
        NavigateTo(Task.GuideUrl);
        Timer1->Tag = StepOpenPageThenClick;
        break;
    case StepReadGuide:
    case StepReadPage:
    case StepReadClicked: {
        // The page's markup comes in one script call that is not waited for: other tabs' steps and
        // the workers' events go on meanwhile, and the step ends when the answer arrives. The
        // renderer only serialises the document; the worker makes its URLs absolute.
        if (PageHtmlPending_ || ReadAfterDownload_) break; // this request's read is out already
        if (Download_) {
            // The page is being fetched as a file: it is read once that has been written.
            ReadAfterDownload_ = true;
            break;
        }
        PageHtmlPending_ = true;
        ++ReadCounts_.Reads;
        if (EmbeddedWB1->Busy()) ++ReadCounts_.ReadsOfLoading;
        const bool EngineRewrite = Thread && Thread->EngineRewriteWanted();
        if (EngineRewrite) ++ReadCounts_.EngineRewrites;
        // A page that never answers (a renderer stuck in a script) gives no source after the
        // wait, as a read that failed; a late answer is then dropped.
        const uint64_t Request = ++PageHtmlRequest_;
        const auto Answer = [Self, Step, Request](TPageRead Read) {
            if (Self && Self->PageHtmlPending_ && Self->PageHtmlRequest_ == Request)
                Self->HandOverPageHtml(Step, std::move(Read));
        };
        QTimer::singleShot(PageHtmlWaitMs, this, [Answer] { Answer(TPageRead()); });
        GetPageHtmlAsync(EmbeddedWB1, Answer, EngineRewrite);
        break;
    }
    case StepReloadGuide:
        NavigatePage(Task);
        Timer1->Tag = StepRefreshGuide;
        break;
    case StepReloadThenClick:
        NavigatePage(Task);
        SetPageSource(std::string(PageSourceWait));
        Timer1->Tag = StepClick;
        break;
    case StepTrimRefresh:
        RefreshBrowser();
        Timer1->Tag = StepRefreshGuide;
        break;
    case StepTrimRefreshThenClick:
        RefreshBrowser();
        SetPageSource(std::string(PageSourceWait));
        Timer1->Tag = StepClick;
        break;
    case StepTrimAnswer:
        // The answer to the source request the trim found waiting.
        if (Thread) Thread->HandOverSource(std::string(PageSourceWait));
        Timer1->Tag = StepTrimRefresh;
        break;
    case StepTrimAnswerThenClick:
        if (Thread) Thread->HandOverSource(std::string(PageSourceWait));
        Timer1->Tag = StepTrimRefreshThenClick;
        break;
    case StepTrimReloadGuide:
        RefreshBrowser();
        Timer1->Tag = StepRefreshGuide;
        break;
    case StepTrimReloadThenClick:
        RefreshBrowser();
        SetPageSource(std::string(PageSourceWait));
        Timer1->Tag = StepClick;
        break;
    default:
        break;
    }
}

void TFrame4::HandOverPageHtml(int32_t Step, TPageRead Read) {
    PageHtmlPending_ = false;
    if (Destroyed_ || Timer1->Tag != Step) return;
    SetRunState(RunStateBusy);
    // The worker takes it only while the cycle that asked goes on.
    if (!Thread || !Thread->HandOverSource(std::move(Read.Text), std::move(Read.Page))) ++ReadCounts_.LateAnswers;
    Timer1->Tag = Step - 8;
    if (EmbeddedWB1->Busy()) ++ReadCounts_.LoadsStopped;
    EmbeddedWB1->Stop();
    PublishBrowserState();
    SetRunState(RunStateRunning);
}

void TFrame4::AbandonPageRead() {
    if (!PageHtmlPending_ && !ReadAfterDownload_) return;
    if (PageHtmlPending_) ++ReadCounts_.LateAnswers;
    PageHtmlPending_ = false;
    ReadAfterDownload_ = false;
    ++PageHtmlRequest_;
    const int32_t Step = Timer1->Tag;
    if (Step == StepReadGuide || Step == StepReadPage || Step == StepReadClicked) Timer1->Tag = Step - 8;
}

int32_t TFrame4::TrimRecoveryStep(int32_t Step, bool WorkerStarted) {
    if (!WorkerStarted) return Step;
    switch (Step) {
    case StepClick:
    case StepReadGuide:
    case StepReadClicked:
    case StepReloadGuide:
    case StepReloadThenClick: return Step + 30;
    default: return Step;
    }
}

bool TFrame4::EnterTrimRecovery() {
    const int32_t Step = Timer1->Tag;
    const int32_t Next = TrimRecoveryStep(Step, Thread && Thread->Started());
    if (Next == Step) return false;
    // A read still out for the request is given up: the trim's step answers the request now.
    const bool ReadOut = PageHtmlPending_ || ReadAfterDownload_;
    if (ReadOut) {
        PageHtmlPending_ = false;
        ReadAfterDownload_ = false;
        ++PageHtmlRequest_;
    }
    Timer1->Tag = Next;
    if (ReadOut) Timer1->start();
    return true;
}

void TFrame4::PrepareLinkedNavigation() {
    AbandonPageRead();
    const int32_t Step = Timer1->Tag;
    if (Step == StepRefreshGuide || Step == StepRefreshPage)
        Timer1->Tag = StepRefreshPage;
    else if (Step == StepClick)
        Timer1->Tag = StepOpenPageThenClick;
}

// --- Handlers of the worker's events -------------------------------------------------------------

void TFrame4::ThreadSourceRequest() {
    const int32_t Step = Timer1->Tag;
    if (Step == StepRefreshGuide || Step == StepRefreshPage || Step == StepClick || Step == StepTrimRefresh ||
        Step == StepTrimRefreshThenClick) {
        Timer1->Tag = Step + 8;
        Timer1->start();
    }
}

void TFrame4::ThreadRefresh() {
    ++RefreshCount;
    // The refresh goes ahead on time: a read still out is given up (its cycle is over).
    AbandonPageRead();
    Timer1->start();
}

uint32_t TFrame4::RemainingSeconds(int32_t Remaining) {
    if (Remaining <= 0) return 0;
    uint32_t Seconds = static_cast<uint32_t>(Remaining) / 1000;
    const uint32_t Rest = static_cast<uint32_t>(Remaining) % 1000;
    if (Rest > 500 || (Rest == 500 && (Seconds & 1) != 0)) ++Seconds;
    return Seconds;
}

void TFrame4::ThreadProgress(int32_t Remaining) {
    StatusBar1->SetPanelText(1, FormatSeconds(RemainingSeconds(Remaining), 2));
    StatusBar1->SetPanelText(2, "[ " + std::to_string(RefreshCount) + " ]");
    if (OnProgress) OnProgress(this);
}

void TFrame4::HandlePageError() {
    // A cycle that ended without its source: the read still out for it is given up.
    AbandonPageRead();
    const TTaskView Task = TaskFields();
    PageErrorReport(Task.Name);
    switch (Timer1->Tag) {
    case StepRefreshGuide:
        Timer1->Tag = StepReloadGuide;
        break;
    case StepRefreshPage:
        Navigated = false;
        break;
    case StepClick:
        Timer1->Tag = StepReloadThenClick;
        break;
    default:
        break;
    }
}

namespace {

// The lines of a memo text as Lines.Add makes them: every CR LF, CR or LF ends a line, and a text
// ending in a break ends with an empty line. Calls Piece(line) for each, in order.
template <class TPiece> void ForEachMemoLine(std::string_view Text, TPiece&& Piece) {
    size_t From = 0;
    for (size_t I = 0; I < Text.size(); ++I) {
        const char C = Text[I];
        if (C != '\r' && C != '\n') continue;
        Piece(Text.substr(From, I - From));
        if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
        From = I + 1;
    }
    Piece(Text.substr(From));
}

size_t MemoLineCount(std::string_view Text) {
    size_t Count = 1;
    for (size_t I = 0; I < Text.size(); ++I) {
        const char C = Text[I];
        if (C == '\n' || (C == '\r' && (I + 1 >= Text.size() || Text[I + 1] != '\n'))) ++Count;
    }
    return Count;
}

// Lines[From, To) joined by line feeds, as one text for the memo.
QString JoinedLines(const std::vector<std::string>& Lines, size_t From, size_t To) {
    std::string Text;
    size_t Size = 0;
    for (size_t I = From; I < To; ++I) Size += Lines[I].size() + 1;
    Text.reserve(Size);
    for (size_t I = From; I < To; ++I) {
        if (I > From) Text += '\n';
        Text += Lines[I];
    }
    return Q(Text);
}

} // namespace

void TFrame4::AddMemoText(const std::string& Text) {
    const size_t Before = MemoLines_.size();
    ForEachMemoLine(Text, [&](std::string_view Line) { MemoLines_.emplace_back(Line); });
    const QString Added = JoinedLines(MemoLines_, Before, MemoLines_.size());
    if (Before == 0)
        Memo1->setPlainText(Added);
    else
        Memo1->appendPlainText(Added);
}

void TFrame4::RebuildMemo() {
    Memo1->setPlainText(JoinedLines(MemoLines_, 0, MemoLines_.size()));
    Memo1->moveCursor(QTextCursor::End);
}

static std::string LogTime() {
    if (TFrame4::LogTimeText) return TFrame4::LogTimeText();
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss")).toStdString();
}

bool TFrame4::CountWarning(std::string_view Text) {
    QPointer<TFrame4> Self(this);
    if (Text != NoDataWarning) {
        WarningCount = 0;
        if (Text == PushTimeoutWarning || Text == PushTooLargeWarning || Text == DownloadTimeoutWarning ||
            Text == DownloadTooLargeWarning)
            PageErrorReport(TaskFields().Name);
        return Self && !Destroyed_;
    }
    ++WarningCount;
    if (WarningCount <= 5) {
        PageErrorReport(TaskFields().Name);
    } else {
        WarningCount = 0;
        HandlePageError();
    }
    return Self && !Destroyed_;
}

void TFrame4::AddLogLine(const std::string& Text) {
    if (MemoLines_.size() > 400 && DeleteLineRange(MemoLines_, 199, 0)) RebuildMemo();
    AddMemoText(LogTime() + "\t" + Text);
    CountWarning(Text);
}

void TFrame4::AddLogLines(const TLogBatch& Lines) {
    const size_t Count = Lines.Count();
    if (Count == 0 || Destroyed_) return;
    // The memo's lines and the batch's are numbered in one row. Each trim that AddLogLine would do
    // drops the 200 oldest, so what stays is the row from Dropped on; the last trim rebuilt the memo
    // from the lines Dropped to LastTrim, and the rest was appended after it.
    const size_t Before = MemoLines_.size();
    size_t Total = Before, Dropped = 0, LastTrim = 0;
    bool Trimmed = false;
    std::vector<size_t> FirstLine(Count);
    for (size_t I = 0; I < Count; ++I) {
        if (Total - Dropped > 400) {
            Dropped += 200;
            LastTrim = Total;
            Trimmed = true;
        }
        FirstLine[I] = Total;
        Total += MemoLineCount(Lines.Line(I));
    }
    // Only the lines that stay are made.
    MemoLines_.erase(MemoLines_.begin(), MemoLines_.begin() + static_cast<ptrdiff_t>(std::min(Dropped, Before)));
    MemoLines_.reserve(Total - Dropped);
    const std::string Stamp = LogTime() + "\t";
    for (size_t I = 0; I < Count; ++I) {
        const size_t Next = I + 1 < Count ? FirstLine[I + 1] : Total;
        if (Next <= Dropped) continue;
        size_t At = FirstLine[I];
        ForEachMemoLine(Lines.Line(I), [&](std::string_view Line) {
            if (At >= Dropped) {
                if (At == FirstLine[I])
                    MemoLines_.push_back(Stamp + std::string(Line));
                else
                    MemoLines_.emplace_back(Line);
            }
            ++At;
        });
    }
    if (!Trimmed) {
        // An empty memo takes the first text as its whole text, the rest is appended (which keeps
        // the view at the end when it was there).
        size_t From = Before;
        if (Before == 0) {
            From = MemoLineCount(Lines.Line(0));
            Memo1->setPlainText(JoinedLines(MemoLines_, 0, From));
        }
        if (MemoLines_.size() > From) Memo1->appendPlainText(JoinedLines(MemoLines_, From, MemoLines_.size()));
    } else {
        // As the last trim left it, then what came after it.
        const size_t Rebuilt = LastTrim - Dropped;
        Memo1->setPlainText(JoinedLines(MemoLines_, 0, Rebuilt));
        Memo1->moveCursor(QTextCursor::End);
        if (MemoLines_.size() > Rebuilt) Memo1->appendPlainText(JoinedLines(MemoLines_, Rebuilt, MemoLines_.size()));
    }
    for (size_t I = 0; I < Count; ++I)
        if (!CountWarning(Lines.Line(I))) return;
}

void TFrame4::ShowResult(const std::string& Text) {
    if (Text.empty()) return;
    const TTaskView Task = TaskFields();
    bool LoggedIn = false;
    bool Stopping = false;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        LoggedIn = MonitorParam.LoggedIn != 0;
        Stopping = MonitorParam.StopAll != 0;
    }
    auto RunningMessage = [&](const std::string& What) {
        if (!Stopping) Message("[ " + Task.Name + " ] " + What);
    };
    if (!LoggedIn) {
        AddMemoText("\r\n数据验证通过：\r\n" + Text + "\r\n");
        RunningMessage("数据验证通过");
        PlaySuccessSound();
    } else if (Text == "[ shutoff ]") {
        Message(Text);
    } else if (Text == "[ usernameerror ]" || Text == "[ loginerror ]") {
        AddMemoText(Text == "[ usernameerror ]" ? "\r\n昵称错误，退出登录！\r\n"
                                                : "\r\n账户异地登录，退出登录！\r\n");
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam.LoggedIn = 0;
        }
        Message(Text);
        PlayErrorSound();
    } else if (Text[0] == '\0') {
        AddMemoText("\r\n数据未发送：\r\n" + Q_Trim(Text) + "\r\n");
        RunningMessage("数据未发送");
        PlayErrorSound();
    } else {
        AddMemoText("\r\n数据已发送：\r\n" + Text + "\r\n");
        RunningMessage("数据已发送");
        PlaySuccessSound();
    }
}

void TFrame4::ThreadEnded() {
    Navigated = false;
    DetachThreadEvents();
    TMonitorThread* Worker = Thread.get();
    if (OnThreadEnded) OnThreadEnded(Worker);
    Running = false;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        if (TaskIndex >= 0 && static_cast<size_t>(TaskIndex) < MonitorParam.Tasks.size()) {
            TTaskParam& T = MonitorParam.Tasks[static_cast<size_t>(TaskIndex)];
            T.RunState = RunStateEnded;
            T.SourceTask = -1;
        }
    }
    ReapThread();
}

void TFrame4::ReapThread() {
    // OnEnded is the worker thread's last act, so the join is immediate.
    ReleaseWorker(std::move(Thread), DestroyWaitMs);
    Thread.reset();
}

void TFrame4::ThreadLinkedStart() {
    if (OnLinkedStart) OnLinkedStart(Thread.get());
}

void TFrame4::ThreadLinkedDone() {
    if (OnLinkedDone) OnLinkedDone(Thread.get());
}

bool TFrame4::ThreadCheckSent(int32_t Index, const std::string& Key) {
    if (StopAllSet()) return false;
    if (!OnCheckSent) return true;
    return OnCheckSent(Index, Key);
}

// --- Start button, browser events, URL-bar menu --------------------------------------------------

void TFrame4::Button1Click() {
    StatusBar1->SetPanelText(0, "刷新状态");
    StatusBar1->SetPanelText(1, "[ 00:00 ]");
    Timer1->start();
}

void TFrame4::EmbeddedWB1BeforeNavigate2(TEmbeddedWB*, const std::string& Url, bool&) {
    const TTaskView Task = TaskFields();
    if (!Task.Valid) return;
    if (SameNavigationUrl(Url, Task.GuideUrl) || SameNavigationUrl(Url, Task.PageUrl)) {
        CurrentUrl = Url;
        StatusBar2->SetPanelText(0, CurrentUrl);
    }
}

void TFrame4::EmbeddedWB1FileDownload(TEmbeddedWB*, const std::string&, int32_t& Result) {
    Result = wbS_OK;
    // The text at CurrentUrl is fetched on a thread of its own, within the task's Timeout or, with
    // none, DownloadBoundMs: the UI thread and every other tab go on meanwhile. The tab counts as
    // loading until the answer is written; it ends with the tab, a new load, or StopAll.
    AbandonDownload();
    const TTaskView Task = TaskFields();
    const int32_t Bound = Task.Timeout != 0 ? static_cast<int32_t>(Task.Timeout) : DownloadBoundMs;
    auto D = std::make_shared<TDownload>();
    const uint64_t Request = ++DownloadRequest_;
    const std::shared_ptr<std::atomic<bool>> Abort = D->Abort;
    QPointer<TFrame4> Self(this);
    D->Thread = std::thread([Self, Abort, Url = CurrentUrl, Bound, Request] {
        std::string Reply;
        THttpResult Got = THttpResult::Failed;
        {
            TTransferAbortScope Scope([Abort] { return Abort->load() || StopAllSet(); });
            try {
                Got = HttpGetEx(Url, Bound, Reply);
            } catch (...) {
                ReportError("runner tab download", std::current_exception());
                Reply.clear();
            }
        }
        if (Abort->load()) return;
        QCoreApplication* App = QCoreApplication::instance();
        if (!App) return;
        QMetaObject::invokeMethod(
            App,
            [Self, Request, Got, Reply = std::move(Reply)]() mutable {
                if (Self) Self->DownloadDone(Request, Got, std::move(Reply));
            },
            Qt::QueuedConnection);
    });
    Download_ = std::move(D);
    PublishBrowserState();
}

void TFrame4::AbandonDownload() {
    if (!Download_) return;
    Download_.reset(); // sets its Abort and joins its thread
    ++DownloadRequest_;
    PublishBrowserState();
}

void TFrame4::DownloadDone(uint64_t Request, THttpResult Got, std::string Reply) {
    if (Destroyed_ || !Download_ || Request != DownloadRequest_) return;
    QPointer<TFrame4> Self(this);
    Download_.reset();
    if (Got == THttpResult::TimedOut) AddLogLine(std::string(DownloadTimeoutWarning));
    if (!Self || Destroyed_) return;
    if (Got == THttpResult::TooLarge) AddLogLine(std::string(DownloadTooLargeWarning));
    if (!Self || Destroyed_) return;
    if (!Reply.empty()) {
        EmbeddedWB1->WriteDocument("<html><head></head><body>" + Reply + "</body></html>");
        Navigated = false;
    }
    PublishBrowserState();
    // A page-source step that came meanwhile reads the written page now.
    if (ReadAfterDownload_) {
        ReadAfterDownload_ = false;
        Timer1->start();
    }
}

int32_t TFrame4::EmbeddedWB1ShowMessage(TEmbeddedWB*, const std::string&, const std::string&, uint32_t,
                                        int32_t& Result) {
    Result = wbIDOK;
    return wbS_OK;
}

void TFrame4::Go1Click() {
    NavigateTo(CurrentUrl);
}

void TFrame4::N1Click() {
    RefreshBrowser();
}

void TFrame4::N2Click() {
    std::string Bookmark;
    if (GetSelectionBookmark(EmbeddedWB1, Bookmark) > 0) {
        PaintHighlight(EmbeddedWB1, HighlightColour);
        ClearSelection(EmbeddedWB1);
    }
}
