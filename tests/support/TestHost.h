// A small host for runner-tab tests: it creates runner tabs in a page control, assigns their
// events, binds, navigates and starts them as the main window does, and records what the tabs
// hand up. Header only; link the test with the app library.
#pragma once

#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <mutex>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/myFrame4.h"
#include "core/TaskStore.h"

class TTestHost : public QWidget {
  public:
    explicit TTestHost(QWidget* Parent = nullptr);
    ~TTestHost() override;

    // As the main window does when a run starts: every task's RunState 0, Waiting 1 and
    // SourceTask -1 (the task runs for itself).
    static void BeginRun();

    // Creates a tab for task Index in a new page, assigns its events, binds it, sets the task's
    // RunState to 5, runs the first navigation (which waits for the page), sets Waiting to 0, and
    // then either shows "开始" (a task with a guide URL) or starts the worker at once. Returns the
    // tab (also when BindTask refused the task). Throws what BindTask throws.
    TFrame4* StartTask(int32_t Index);

    // Detaches every tab's events, sets StopAll, terminates every worker and destroys the tabs,
    // as the main window does at exit.
    void StopAllTabs();

    QTabWidget* RunnerPages = nullptr;
    std::vector<TFrame4*> Tabs;

    // What the tabs handed up, in order.
    std::vector<std::string> Messages;
    int ProgressCount = 0;
    int LinkedStarts = 0;
    int LinkedDones = 0;
    int ThreadEnds = 0;
    std::vector<std::string> CheckedKeys;

    // Answers the tabs' record questions; none answers true.
    std::function<bool(int32_t TaskIndex, const std::string& Key)> CheckSent;

    // Number of recorded messages equal to Text.
    int MessageCount(const std::string& Text) const;
};

inline TTestHost::TTestHost(QWidget* Parent) : QWidget(Parent) {
    setObjectName("TestHost");
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    RunnerPages = new QTabWidget(this);
    RunnerPages->setObjectName("RunnerPages");
    Layout->addWidget(RunnerPages);
}

inline TTestHost::~TTestHost() {
    StopAllTabs();
}

inline void TTestHost::BeginRun() {
    std::lock_guard<std::mutex> L(TaskStateLock);
    for (TTaskParam& T : MonitorParam.Tasks) {
        T.RunState = RunStateIdle;
        T.Waiting = 1;
        T.SourceTask = -1;
    }
}

inline TFrame4* TTestHost::StartTask(int32_t Index) {
    std::string Name;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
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
    Tab->OnCheckSent = [this](int32_t TaskIndex, const std::string& Key) {
        CheckedKeys.push_back(Key);
        return CheckSent ? CheckSent(TaskIndex, Key) : true;
    };
    RunnerPages->setCurrentWidget(Sheet);

    Tab->BindTask(Index);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        if (Tab->TaskIndex >= 0 && static_cast<size_t>(Tab->TaskIndex) < MonitorParam.Tasks.size())
            MonitorParam.Tasks[static_cast<size_t>(Tab->TaskIndex)].RunState = RunStateCreated;
    }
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

inline void TTestHost::StopAllTabs() {
    for (auto It = Tabs.rbegin(); It != Tabs.rend(); ++It) {
        (*It)->DetachHostEvents();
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
    Gone.swap(Tabs);
    for (TFrame4* Tab : Gone) delete Tab;
    while (RunnerPages->count() > 0) {
        QWidget* Sheet = RunnerPages->widget(0);
        RunnerPages->removeTab(0);
        delete Sheet;
    }
}

inline int TTestHost::MessageCount(const std::string& Text) const {
    return static_cast<int>(std::count(Messages.begin(), Messages.end(), Text));
}
