// One QApplication per browser test binary, made headless and ready for the web engine, and a few
// waits that keep the event loop running.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <functional>

#include "platform/qt/EmbeddedWB.h"
#include "tests/support/PumpEvents.h"

namespace browser_test {

inline void SetEnvDefault(const char* Name, const char* Value) {
    const char* Old = std::getenv(Name);
    if (!Old || !*Old) setenv(Name, Value, 1);
}

// The application, created at the first call. The browser profile stays in memory, so nothing is
// written outside the test's temporary folders.
inline QApplication& App() {
    static QApplication* Instance = [] {
        SetEnvDefault("QT_QPA_PLATFORM", "offscreen");
        SetEnvDefault("QTWEBENGINE_DISABLE_SANDBOX", "1");
        SetEnvDefault("QTWEBENGINE_CHROMIUM_FLAGS",
                      "--no-sandbox --disable-gpu --disable-background-networking --disable-component-update "
                      "--disable-sync --no-first-run --disable-quic");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int Argc = 1;
        static char Arg0[] = "browser_test";
        static char* Argv[] = {Arg0, nullptr};
        auto* A = new QApplication(Argc, Argv);
        TEmbeddedWB::SetStoragePath("");
        return A;
    }();
    return *Instance;
}

// Processes events until Done answers true or TimeoutMs pass; returns Done's last answer.
inline bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 15000) {
    QElapsedTimer T;
    T.start();
    while (!Done()) {
        if (T.elapsed() > TimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

using test_support::PumpFor;

// Navigates and waits until the control has finished loading.
inline bool LoadAndWait(TEmbeddedWB& W, const std::string& Url, int TimeoutMs = 15000) {
    W.Navigate(Url);
    return PumpUntil([&] { return !W.Busy() && W.ReadyState() == 4; }, TimeoutMs);
}

} // namespace browser_test
