// Letting the event loop run in GUI tests, with no browser engine needed.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace test_support {

// Processes events for about Ms milliseconds.
inline void PumpFor(int Ms) {
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < Ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

} // namespace test_support
