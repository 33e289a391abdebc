// The main window's program-wide state as a fresh start has it, for tests that build the main
// window again and again in one process.
#pragma once

#include <mutex>

#include "app/Unit1.h"
#include "engine/MonitorThread.h"
#include "engine/ServiceClient.h"
#include "platform/qt/EmbeddedWB.h"

namespace test_support {

inline void ResetMainWindowState() {
    StoreLoaded = IniLoaded = AutoRunMode = DebugLogEnabled = false;
    AutoLoginEnabled = true;
    LatestVersion = ProgramVersion;
    ProgramArguments.clear();
    ServiceHost.clear();
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam{};
    }
    ApplicationTerminated = false;
    SetApplicationTerminating(false);
    ResetLog();
    ResetExitRequest();
}

} // namespace test_support
