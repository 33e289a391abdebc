// A fixture of the browser window (TForm3): a home folder of the suite's own (the auto-start entry
// lies under it), the options in MonitorParam reset, a fresh window for every test with the
// options frame the derived fixture hosts in it (HostOptions).
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/TaskStore.h"
#include "editor/Unit3.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/TempDir.h"

class BrowserWindowTest : public ::testing::Test {
  protected:
    // The environment is set once, before the application and the browser engine's threads
    // exist (setenv while other threads read the environment is not safe).
    static void SetUpTestSuite() {
        if (Home.empty()) {
            Home = MakeTestTempDir("form3_");
            setenv("HOME", Home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (Home + "/config").c_str(), 1);
        }
        browser_test::App();
        QCoreApplication::setApplicationName("Quelvo");
    }
    void SetUp() override {
        std::filesystem::remove_all(Home + "/config");
        SetParam(0, 0, false);
        Form = new TForm3;
        HostOptions();
    }
    void TearDown() override {
        delete Form;
        EXPECT_EQ(Form3, nullptr);
        // Let the engine finish with the destroyed page before the next test or the exit.
        browser_test::PumpFor(100);
    }
    // Hands Form its options frame, as the main program does.
    virtual void HostOptions() = 0;

    static void SetParam(uint8_t AutoEnd, uint8_t EndFlags, bool LoggedIn) {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.AutoEnd = AutoEnd;
        MonitorParam.EndFlags = EndFlags;
        MonitorParam.LoggedIn = LoggedIn ? 1 : 0;
        MonitorParam.StopAll = 0;
    }

    static inline std::string Home;
    TForm3* Form = nullptr;
};
