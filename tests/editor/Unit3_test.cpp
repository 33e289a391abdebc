// The browser window: its four modes, the options it fills, and the step machine of a test run
// against fixture pages on 127.0.0.1.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <filesystem>
#include <mutex>
#include <string>

#include "app/myFrame8.h"
#include "core/TaskStore.h"
#include "editor/Unit3.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class Form3Test : public ::testing::Test {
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
        fs::remove_all(Home + "/config");
        SetParam(0, 0, false);
        Form = new TForm3;
    }
    void TearDown() override {
        delete Form;
        EXPECT_EQ(Form3, nullptr);
        // Let the engine finish with the destroyed page before the next test or the exit.
        browser_test::PumpFor(100);
    }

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

TEST_F(Form3Test, OneInstanceIsForm3) {
    EXPECT_EQ(Form3, Form);
    EXPECT_EQ(Form->windowTitle().toStdString(), "未命名");
    ASSERT_NE(Form->SettingsFrame, nullptr);
    EXPECT_TRUE(Form->SettingsFrame->isHidden());
    EXPECT_EQ(Form->SettingsFrame->parentWidget(), Form);
    EXPECT_EQ(Form->Button1->text().toStdString(), "下一步");
    EXPECT_FALSE(Form->Timer1->isActive());
    EXPECT_EQ(Form->Timer1->interval(), 1);
    EXPECT_FALSE(Form->Image1->pixmap().isNull());
    EXPECT_FALSE(Form->Image3->pixmap().isNull());
    EXPECT_TRUE(Form->Image2->isHidden());
    for (const char* Name : {"Image1", "Image2", "Image3", "Panel1", "Label1", "Bevel1", "Button1", "EmbeddedWB1",
                             "Timer1"})
        EXPECT_NE(Form->findChild<QObject*>(Name), nullptr) << Name;
}

TEST_F(Form3Test, ModesSetPartsBorderSizeAndCaption) {
    Form->SetSplashMode();
    EXPECT_FALSE(Form->Image1->isHidden());
    EXPECT_TRUE(Form->Image3->isHidden());
    EXPECT_TRUE(Form->Panel1->isHidden());
    EXPECT_TRUE(Form->EmbeddedWB1->isHidden());
    EXPECT_TRUE(Form->SettingsFrame->isHidden());
    EXPECT_TRUE(Form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Form->size(), QSize(563, 202));
    EXPECT_EQ(Form->StepTag(), TForm3::NoStep);

    Form->SetSignUpMode();
    EXPECT_TRUE(Form->Image1->isHidden());
    EXPECT_FALSE(Form->Image3->isHidden());
    EXPECT_TRUE(Form->EmbeddedWB1->isHidden());
    EXPECT_EQ((Form->windowFlags() & Qt::WindowType_Mask), Qt::Tool);
    EXPECT_EQ(Form->size(), QSize(258, 258));
    EXPECT_EQ(Form->windowTitle().toStdString(), "微信扫码完成注册");
    EXPECT_EQ(Form->StepTag(), TForm3::NoStep);

    Form->Timer1->Tag = 9;
    Form->SetBrowserMode();
    EXPECT_TRUE(Form->Image1->isHidden());
    EXPECT_TRUE(Form->Image3->isHidden());
    EXPECT_FALSE(Form->Panel1->isHidden());
    EXPECT_FALSE(Form->EmbeddedWB1->isHidden());
    EXPECT_TRUE(Form->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QRect G = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(Form->size(), QSize(G.width() - 361, G.height() - 120));
    EXPECT_EQ(Form->StepTag(), 9); // unchanged

    Form->SetSettingsMode();
    EXPECT_FALSE(Form->SettingsFrame->isHidden());
    EXPECT_TRUE(Form->Panel1->isHidden());
    EXPECT_TRUE(Form->EmbeddedWB1->isHidden());
    EXPECT_EQ(Form->size(), QSize(337, 298));
    EXPECT_EQ(Form->windowTitle().toStdString(), "Quelvo  -  设置");
    EXPECT_EQ(Form->StepTag(), TForm3::NoStep);
    EXPECT_EQ(Form->pos(), QPoint(G.left() + (G.width() - 337) / 2, G.top() + (G.height() - 298) / 2));
}

TEST_F(Form3Test, PrepareFormulaLoadSetsTheFirstStep) {
    struct Case {
        const char *Guide, *Page, *Element;
        int Tag;
    };
    for (const Case& C : {Case{"g", "", "", 1}, Case{"", "p", "", 2}, Case{"g", "p", "", 3},
                          Case{"g", "", "e", 5}, Case{"", "p", "e", 6}, Case{"g", "p", "e", 7}}) {
        Form->CurrentUrl = "http://old/";
        Form->PrepareFormulaLoad(C.Guide, C.Page, C.Element, 1234);
        EXPECT_EQ(Form->StepTag(), C.Tag);
        EXPECT_EQ(Form->GuideUrl, C.Guide);
        EXPECT_EQ(Form->PageUrl, C.Page);
        EXPECT_EQ(Form->ElementId, C.Element);
        EXPECT_EQ(Form->Timeout, 1234);
        EXPECT_TRUE(Form->CurrentUrl.empty());
        EXPECT_EQ(Form->windowTitle().toStdString(), "Loading");
    }
}

TEST_F(Form3Test, ResizeKeepsTheButtonAtTheRight) {
    Form->SetBrowserMode();
    EXPECT_EQ(Form->Button1->x(), Form->width() - 168);
    Form->Timer1->Tag = TForm3::NoStep;
    Form->show();
    Form->resize(700, 500);
    ASSERT_TRUE(browser_test::PumpUntil([&] { return Form->width() == 700; }, 5000));
    EXPECT_EQ(Form->Button1->x(), 700 - 168);
    Form->hide();
}

// Shows the settings mode as the task list does, and returns once the frame is filled.
void ShowSettings(TForm3* Form) {
    Form->SetSettingsMode();
    Form->show();
    browser_test::PumpFor(20);
}

TEST_F(Form3Test, SettingsModeFillsTheOptions) {
    struct Case {
        uint8_t AutoEnd, EndFlags;
        bool LoggedIn;
        QRadioButton* TFrame8::*Radio;
        int Bar1, Bar2;
        bool OffEnabled;
    };
    const Case Cases[] = {
        {30, 1, false, &TFrame8::RadioButton2, 5, 24, true},
        {9, 2, true, &TFrame8::RadioButton3, 5, 8, true},
        {1, 3, false, &TFrame8::RadioButton1, 5, 8, false},
        {0, 0, true, &TFrame8::RadioButton1, 5, 8, false},
        {225, 0, false, &TFrame8::RadioButton2, 200, 8, true},
        {2, 0, false, &TFrame8::RadioButton3, 200, 1, true},
    };
    TFrame8* F = Form->SettingsFrame;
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
        Form->hide();
    }
}

TEST_F(Form3Test, CancelledOptionsChangeNothing) {
    // Open with AutoEnd 30, move the o'clock bar, close without "确定", reopen: hours again.
    SetParam(30, 0, false);
    ShowSettings(Form);
    Form->SettingsFrame->TrackBar2->setValue(3);
    EXPECT_TRUE(Form->SettingsFrame->RadioButton3->isChecked());
    Form->hide();
    ShowSettings(Form);
    EXPECT_TRUE(Form->SettingsFrame->RadioButton2->isChecked());
    Form->SettingsFrame->Button1Click();
    std::lock_guard<std::mutex> L(TaskStateLock);
    EXPECT_EQ(MonitorParam.AutoEnd, 30);
}

TEST_F(Form3Test, OptionsShowTheAutoStartEntry) {
    TFrame8::CreateAutoStartShortcut();
    ShowSettings(Form);
    EXPECT_TRUE(Form->SettingsFrame->CheckBox1->isChecked());
    Form->hide();
    TFrame8::DeleteAutoStartShortcut();
    ShowSettings(Form);
    EXPECT_FALSE(Form->SettingsFrame->CheckBox1->isChecked());
    Form->hide();
}

TEST_F(Form3Test, HidingTheSplashWithoutAnEditorTouchesNothing) {
    Form->SetSplashMode();
    Form->show();
    browser_test::PumpFor(20);
    EXPECT_TRUE(Form->EmbeddedWB1->isHidden());
    EXPECT_EQ(Form->EmbeddedWB1->parentWidget(), Form);
    Form->hide();
    EXPECT_FALSE(Form->BrowserLent());
    EXPECT_EQ(Form->EmbeddedWB1->parentWidget(), Form);
    EXPECT_FALSE(Form->Timer1->isActive());
}

} // namespace
