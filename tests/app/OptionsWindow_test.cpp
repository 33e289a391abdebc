// The options frame as the main program hosts it in the browser window: the settings mode fills it
// from the settings and the auto-start entry each time it is shown, and "确定" writes them back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRadioButton>

#include <filesystem>
#include <mutex>
#include <string>

#include "app/MainLink.h"
#include "app/myFrame8.h"
#include "core/TaskStore.h"
#include "editor/Unit3.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/BrowserWindowTest.h"

namespace fs = std::filesystem;

namespace {

// The fixture hosts the settings frame through MainLink and keeps the returned pointer in Options,
// so every test works on the frame that the window itself holds.
class OptionsWindowTest : public BrowserWindowTest {
  protected:
    void HostOptions() override { Options = MainLink::HostSettingsFrame(Form); }

    TFrame8* Options = nullptr;
};

TEST_F(OptionsWindowTest, TheHostedFrameIsTheWindowsOptionsFrame) {
    ASSERT_NE(Options, nullptr);
    EXPECT_EQ(Form->SettingsFrame, Options);
    EXPECT_EQ(MainLink::SettingsFrame(Form), Options);
    EXPECT_EQ(Options->parentWidget(), Form);
    EXPECT_TRUE(Options->isHidden());
    Form->SetSettingsMode();
    // Entering the settings mode resizes the window to 337 by 298.
    EXPECT_EQ(Form->size(), QSize(337, 298));
    EXPECT_EQ(MainLink::SettingsFrame(nullptr), nullptr);
}

// Shows the settings mode as the task list does, and returns once the frame is filled.
void ShowSettings(TForm3* Form) {
    Form->SetSettingsMode();
    Form->show();
    browser_test::PumpFor(20);
}

TEST_F(OptionsWindowTest, SettingsModeFillsTheOptions) {
    // Each row gives the AutoEnd and EndFlags handed to SetParam and the widget state expected
    // after the frame is filled.
    struct Case {
        uint8_t AutoEnd, EndFlags;
        bool LoggedIn;
        QRadioButton* TFrame8::*Radio;
        int Bar1, Bar2;
        bool OffEnabled;
    };
    // By these rows, AutoEnd above 24 checks RadioButton2 with TrackBar1 at AutoEnd minus 25 (30
    // gives 5, 225 gives 200). From 2 to 24 it checks RadioButton3 with TrackBar2 at AutoEnd minus
    // 1 (9 gives 8). 0 and 1 check RadioButton1 and disable CheckBox2. A bar the mode does not use
    // keeps its earlier value, as row 2 keeps 200 from row 225.
    const Case Cases[] = {
        {30, 1, false, &TFrame8::RadioButton2, 5, 24, true},
        {9, 2, true, &TFrame8::RadioButton3, 5, 8, true},
        {1, 3, false, &TFrame8::RadioButton1, 5, 8, false},
        {0, 0, true, &TFrame8::RadioButton1, 5, 8, false},
        {225, 0, false, &TFrame8::RadioButton2, 200, 8, true},
        {2, 0, false, &TFrame8::RadioButton3, 200, 1, true},
    };
    TFrame8* F = Options;
    for (const Case& C : Cases) {
        SetParam(C.AutoEnd, C.EndFlags, C.LoggedIn);
        ShowSettings(Form);
        EXPECT_TRUE((F->*C.Radio)->isChecked()) << int(C.AutoEnd);
        EXPECT_EQ(F->TrackBar1->value(), C.Bar1) << int(C.AutoEnd);
        EXPECT_EQ(F->TrackBar2->value(), C.Bar2) << int(C.AutoEnd);
        EXPECT_EQ(F->Label1->text().toStdString(), std::to_string(C.Bar1) + "小时后");
        EXPECT_EQ(F->Label2->text().toStdString(), std::to_string(C.Bar2) + " 点整");
        EXPECT_EQ(F->CheckBox2->isChecked(), (C.EndFlags & 1) != 0);
        EXPECT_EQ(F->CheckBox3->isChecked(), (C.EndFlags & 2) != 0);
        EXPECT_EQ(F->CheckBox2->isEnabled(), C.OffEnabled) << int(C.AutoEnd);
        EXPECT_EQ(F->RadioButton5->isEnabled(), C.LoggedIn);
        EXPECT_EQ(F->RadioButton5->isChecked(), C.LoggedIn);
        EXPECT_EQ(F->RadioButton4->isChecked(), !C.LoggedIn);
        EXPECT_FALSE(F->CheckBox1->isChecked());
        // The settings mode runs no step.
        EXPECT_FALSE(Form->Timer1->isActive());
        // Hiding lets the next ShowSettings show the frame again, which fills it from the next
        // row's settings.
        Form->hide();
    }
}

TEST_F(OptionsWindowTest, CancelledOptionsChangeNothing) {
    // Open with AutoEnd 30, move the o'clock bar, close without "确定", reopen: hours again.
    SetParam(30, 0, false);
    ShowSettings(Form);
    // Moving the o'clock bar switches the choice to RadioButton3 at once, but nothing is written
    // until Button1Click.
    Options->TrackBar2->setValue(3);
    EXPECT_TRUE(Options->RadioButton3->isChecked());
    Form->hide();
    ShowSettings(Form);
    // The reopened frame is refilled from the unchanged settings, so this confirm writes AutoEnd
    // 30 back as it was.
    EXPECT_TRUE(Options->RadioButton2->isChecked());
    Options->Button1Click();
    // MonitorParam is read under TaskStateLock, the lock the tests hold around the shared
    // settings.
    std::lock_guard<std::mutex> L(TaskStateLock);
    EXPECT_EQ(MonitorParam.AutoEnd, 30);
}

TEST_F(OptionsWindowTest, OptionsShowTheAutoStartEntry) {
    TFrame8::CreateAutoStartShortcut();
    ShowSettings(Form);
    EXPECT_TRUE(Options->CheckBox1->isChecked());
    Form->hide();
    TFrame8::DeleteAutoStartShortcut();
    ShowSettings(Form);
    EXPECT_FALSE(Options->CheckBox1->isChecked());
    Form->hide();
}

TEST_F(OptionsWindowTest, OptionsRoundTripThroughConfirm) {
    int OkCount = 0;
    // Button1Click must call OnOK once, with the frame itself as the sender.
    Options->OnOK = [&](TFrame8* Sender) {
        EXPECT_EQ(Sender, Options);
        ++OkCount;
    };
    ShowSettings(Form);
    TFrame8* F = Options;
    F->TrackBar1->setValue(2);
    F->CheckBox1->setChecked(true);
    F->CheckBox3->setChecked(true);
    F->Button1Click();
    EXPECT_EQ(OkCount, 1);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        // Two hours gives 2 + 25 = 27, and CheckBox3 alone sets bit 2 of EndFlags, matching the
        // table's mapping.
        EXPECT_EQ(MonitorParam.AutoEnd, 27);
        EXPECT_EQ(MonitorParam.EndFlags, 2);
    }
    // Confirming with CheckBox1 checked writes this auto-start entry under Home; confirming with
    // it cleared removes it again.
    const std::string Entry = Home + "/config/autostart/Quelvo开机启动.desktop";
    EXPECT_TRUE(fs::is_regular_file(Entry));
    Form->hide();
    // Reopened, the options show what was confirmed.
    F->RadioButton1->setChecked(true);
    F->CheckBox1->setChecked(false);
    ShowSettings(Form);
    EXPECT_TRUE(F->RadioButton2->isChecked());
    EXPECT_EQ(F->Label1->text().toStdString(), "2小时后");
    EXPECT_TRUE(F->CheckBox1->isChecked());
    EXPECT_TRUE(F->CheckBox3->isChecked());
    F->CheckBox1->setChecked(false);
    F->Button1Click();
    EXPECT_FALSE(fs::exists(Entry));
    Form->hide();
}

} // namespace
