// A timer that carries a number of its owner's choosing: the step of a small step machine that the
// timer drives (the runner tab, the main window's command slot, the browser window's test run).
// UI thread only, like any QTimer.
#pragma once

#include <QTimer>

#include <cstdint>

// A timer whose Tag holds a number of the owner's choosing (the step of a step machine).
// No signals or slots of its own, so it needs no meta-object.
class TStepTimer : public QTimer {
  public:
    explicit TStepTimer(QObject* Parent = nullptr) : QTimer(Parent) {}
    int32_t Tag = 0;
};
