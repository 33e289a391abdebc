/*
 * Hosts runner tabs in its own tab widget and takes each one through the start sequence in
 * StartTask. That sequence binds the tab, marks the task created, runs the first navigation,
 * clears Waiting, and then either shows the start button or starts the worker. Every tab event is
 * wired to a counter or list on the host. StopAllTabs removes that wiring before it sets StopAll,
 * ends the workers and deletes the tabs and pages; the destructor calls it, so destroying the host
 * also destroys its tabs.
 */
#include "app/TestHost.h"

#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "app/myFrame4.h"
#include "core/TaskStore.h"

TTestHost::TTestHost(QWidget* Parent) : QWidget(Parent) {
    setObjectName("TestHost");
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    RunnerPages = new QTabWidget(this);
    RunnerPages->setObjectName("RunnerPages");
    Layout->addWidget(RunnerPages);
}

TTestHost::~TTestHost() {
    StopAllTabs();
}

void TTestHost::BeginRun() {
    // TaskStateLock guards MonitorParam.Tasks here and in each later block that reads or writes
    // task state.
    std::lock_guard<std::mutex> L(TaskStateLock);
    for (TTaskParam& T : MonitorParam.Tasks) {
        T.RunState = RunStateIdle;
        T.Waiting = 1;
        T.SourceTask = -1;
    }
}

TFrame4* TTestHost::StartTask(int32_t Index) {
    std::string Name;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        // An invalid index leaves the caption empty; the tab is still created and returned.
        if (Index >= 0 && static_cast<size_t>(Index) < MonitorParam.Tasks.size())
            Name = MonitorParam.Tasks[static_cast<size_t>(Index)].Name;
    }
    auto* Sheet = new QWidget;
    auto* SheetLayout = new QVBoxLayout(Sheet);
    SheetLayout->setContentsMargins(0, 0, 0, 0);
    RunnerPages->addTab(Sheet, QString::fromStdString(Name));
    auto* Tab = new TFrame4(Sheet);
    SheetLayout->addWidget(Tab);
    Tabs.push_back(Tab);

    Tab->OnProgress = [this](TFrame4*) { ++ProgressCount; };
    Tab->OnMessage = [this](const std::string& Text) { Messages.push_back(Text); };
    Tab->OnLinkedStart = [this](TMonitorThread*) { ++LinkedStarts; };
    Tab->OnLinkedDone = [this](TMonitorThread*) { ++LinkedDones; };
    Tab->OnThreadEnded = [this](TMonitorThread*) { ++ThreadEnds; };
    // Each key is recorded before the answer is taken; with no CheckSent set, every key is
    // accepted.
    Tab->OnCheckSent = [this](int32_t TaskIndex, const std::string& Key) {
        CheckedKeys.push_back(Key);
        return CheckSent ? CheckSent(TaskIndex, Key) : true;
    };
    RunnerPages->setCurrentWidget(Sheet);

    Tab->BindTask(Index);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        // Uses the tab's TaskIndex after binding, so a tab whose TaskIndex is out of range changes
        // no task state.
        if (Tab->TaskIndex >= 0 && static_cast<size_t>(Tab->TaskIndex) < MonitorParam.Tasks.size())
            MonitorParam.Tasks[static_cast<size_t>(Tab->TaskIndex)].RunState = RunStateCreated;
    }
    // Read before InitialNavigate. Only a positive odd Timer1 Tag counts as a guide: Tag 3 shows
    // the button, while Tag 2 or -1 starts the worker at once.
    const bool HasGuide = (Tab->Timer1->Tag & 1) != 0 && Tab->Timer1->Tag > 0;
    Tab->InitialNavigate();
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        if (Tab->TaskIndex >= 0 && static_cast<size_t>(Tab->TaskIndex) < MonitorParam.Tasks.size())
            MonitorParam.Tasks[static_cast<size_t>(Tab->TaskIndex)].Waiting = 0;
    }
    if (HasGuide) {
        Tab->Button1->show();
    } else {
        Tab->Button1->hide();
        Tab->SetRunning();
    }
    return Tab;
}

void TTestHost::StopAllTabs() {
    // Handlers are cleared and thread events detached, newest tab first, before StopAll is set and
    // the workers are resumed and terminated.
    for (auto It = Tabs.rbegin(); It != Tabs.rend(); ++It) {
        TFrame4* Tab = *It;
        Tab->OnProgress = nullptr;
        Tab->OnMessage = nullptr;
        Tab->OnLinkedStart = nullptr;
        Tab->OnLinkedDone = nullptr;
        Tab->OnThreadEnded = nullptr;
        Tab->DetachThreadEvents();
    }
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.StopAll = 1;
    }
    for (TFrame4* Tab : Tabs) {
        if (Tab->Thread) {
            Tab->Thread->Resume();
            Tab->Thread->Terminate();
        }
    }
    std::vector<TFrame4*> Gone;
    // Tabs is emptied before the deletes. The page loop then takes page 0 until none is left,
    // removing each tab before deleting its sheet.
    Gone.swap(Tabs);
    for (TFrame4* Tab : Gone) delete Tab;
    while (RunnerPages->count() > 0) {
        QWidget* Sheet = RunnerPages->widget(0);
        RunnerPages->removeTab(0);
        delete Sheet;
    }
}

int TTestHost::MessageCount(const std::string& Text) const {
    // Counts exact, whole-string matches only.
    return static_cast<int>(std::count(Messages.begin(), Messages.end(), Text));
}
