// A small stand-in for the main window's side of running tasks, until the main window exists:
// it creates runner tabs in a page control, assigns their events, binds, navigates and starts
// them as the main window does, and records what the tabs hand up.
#pragma once

#include <QTabWidget>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TFrame4;
class TMonitorThread;

class TTestHost : public QWidget {
    Q_OBJECT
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
