// One QApplication per browser test binary, made headless and ready for the web engine, and a few
// waits that keep the event loop running.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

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
inline QApplication& Application() {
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

// The application of a test run. It is destroyed once every test has run, while the program's
// objects are all still there, as the program destroys its own: that is what shuts the web engine
// down. Without it a renderer whose page was created and dropped just before the exit may be left
// running, holding the test's output open (the test run then waits for it until its time-out).
inline QApplication& App() {
    static const bool Hooked = [] {
        Application();
        struct TEndListener : ::testing::EmptyTestEventListener {
            void OnTestProgramEnd(const ::testing::UnitTest&) override {
                // Pages deleted late in the last test finish going away first.
                test_support::PumpFor(100);
                delete QCoreApplication::instance();
            }
        };
        ::testing::UnitTest::GetInstance()->listeners().Append(new TEndListener);
        return true;
    }();
    (void)Hooked;
    return Application();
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
