// Every face of the program as the user sees it, headless: each is rendered to a PNG under the
// test folder (tmp/faces/<name>.png, for a look by eye) and every caption on it (window title,
// labels, buttons, check boxes, group boxes, tabs, menu items) is checked character by character
// against the font the widget draws it with, so that no caption shows missing-glyph boxes. The
// program asks for "微软雅黑"; on Linux that resolves to the CJK font of the package list.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/MainLink.h"
#include "app/Unit1.h"
#include "app/myFrame1.h"
#include "app/myFrame2.h"
#include "app/myFrame8.h"
#include "core/TaskStore.h"
#include "editor/Unit2.h"
#include "editor/Unit3.h"
#include "editor/myFrame5.h"
#include "editor/myFrame6.h"
#include "engine/MonitorThread.h"
#include "platform/qt/Sound.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/EditorWindowTest.h"
#include "tests/support/FaceCheck.h"
#include "platform/qt/QtTexts.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TempDir.h"

using browser_test::PumpFor;
using browser_test::PumpUntil;
namespace fs = std::filesystem;
using face_check::CheckFace;
using face_check::CjkFamily;

namespace {

class Faces : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        LoadQtTexts(browser_test::App());
        SetSoundMuted(true);
        Server = new FixtureServer;
        Server->Http.Get("/list", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_content("<html><head><title>List</title></head><body><ul><li>a1</li><li>a2</li></ul></body></html>",
                            "text/html; charset=utf-8");
        });
        Server->Start();
    }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }
    void SetUp() override {
        Home = MakeTestTempDir("faces-");
        setenv("TUVREL_HOME", Home.c_str(), 1);
        StoreLoaded = true;
        IniLoaded = true;
        AutoRunMode = false;
        AutoLoginEnabled = false;
        DebugLogEnabled = false;
        ProgramArguments.clear();
        ApplicationTerminated = false;
        SetApplicationTerminating(false);
        TForm1::CommandIntervalMs = 100;
        TForm1::StaggerIntervalMs = 2;
        TForm1::StaggerCount = 10;
        TForm1::Timer2ClosesWindows = false;
        TForm1::MessageBoxHook = [](int, const std::string&) {};
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam{};
        TTaskParam T;
        T.Name = "任务一";
        T.PageUrl = Server->Url("/list");
        T.GrabFormula = "<li>{>项目<}</li>";
        T.Timeout = 2000;
        T.RefreshInterval = 1000;
        T.Checked = 1;
        MonitorParam.Tasks = {T};
    }
    void TearDown() override {
        TForm1::MessageBoxHook = nullptr;
        EXPECT_TRUE(WaitForWorkers(5000));
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam{};
    }
    std::string Home;
    static FixtureServer* Server;
};

FixtureServer* Faces::Server = nullptr;

TEST_F(Faces, TheCjkFontIsInstalledAndStandsInForTheProgramsFont) {
    ASSERT_TRUE(QFontDatabase::families().contains(CjkFamily))
        << "fonts-wqy-microhei (scripts/debian-packages.txt) is not installed";
    // The main window asks for "微软雅黑"; it must resolve to the CJK font, which has the glyphs.
    TForm1 Form;
    EXPECT_EQ(QFontInfo(Form.font()).family(), CjkFamily);
    const QFontMetrics Cjk{QFont(CjkFamily)};
    for (const uint U : QStringLiteral("新建修改删除执行试用登录注册任务编辑器数据验证通过：").toUcs4())
        EXPECT_TRUE(Cjk.inFontUcs4(U)) << U;
    Form.close();
    Form.FormDestroy();
}

TEST_F(Faces, LoginPanelTaskListAndRunningLayout) {
    auto* Form = new TForm1;
    Form->show();
    ASSERT_TRUE(Form->LoginFrame);
    ASSERT_TRUE(PumpUntil([&] { return Form->LoginFrame->isVisible(); }, 5000));
    CheckFace(Form, "login-panel");

    // "试用" leads to the task list.
    Form->LoginFrame->Button3->click();
    ASSERT_TRUE(PumpUntil([&] { return Form->TaskListFrame && Form->TaskListFrame->isVisible(); }, 5000));
    CheckFace(Form, "task-list");

    // "执行": the running layout with one runner tab.
    Form->TaskListFrame->Button4->click();
    ASSERT_TRUE(PumpUntil([&] { return Form->RunningLayout && Form->RunnerTabs().size() == 1; }, 10000));
    Form->resize(1024, 700);
    ASSERT_TRUE(PumpUntil([&] { return Form->RunnerTabs()[0]->Running; }, 10000));
    PumpFor(500);
    CheckFace(Form, "running-layout");

    Form->close();
    Form->FormDestroy();
    delete Form;
}

TEST_F(Faces, EditorWithEachOfItsTabs) {
    TForm2 Window;
    Window.Editor->EditTask(0);
    Window.resize(900, 640);
    Window.show();
    ASSERT_TRUE(PumpUntil([&] { return Window.isVisible(); }, 5000));
    QTabWidget* Pages = Window.Editor->PageControl1;
    ASSERT_TRUE(Pages);
    for (int I = 0; I < Pages->count(); ++I) {
        Pages->setTabVisible(I, true);
        Pages->setCurrentIndex(I);
        CheckFace(&Window, "editor-tab" + std::to_string(I + 1));
    }
    Window.hide();
}

// Seven condition rows at the editor's smallest size: the field panel scrolls up and down only,
// and every control, "保存并关闭" included, is seen whole.
TEST_F(Faces, EditorWithSevenRowsAtItsSmallestSize) {
    TForm2 Window;
    Window.Editor->EditTask(0);
    for (int I = 0; I < 7; ++I) Window.Editor->Button21Click();
    Window.show();
    ASSERT_TRUE(PumpUntil([&] { return Window.isVisible(); }, 5000));
    Window.resize(1, 1);
    EXPECT_TRUE(FieldPanelLaidOut(Window.Editor));
    ASSERT_EQ(Window.size(), Window.minimumSize());
    ASSERT_EQ(Window.Editor->ConditionRows.size(), 7u);
    EXPECT_FALSE(Window.Editor->ScrollBox1->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(Window.Editor->ScrollBox1->verticalScrollBar()->isVisible());
    QScrollBar* Bar = Window.Editor->ScrollBox1->verticalScrollBar();
    for (const int Value : {Bar->minimum(), Bar->maximum()}) {
        Bar->setValue(Value);
        PumpFor(20);
        const std::string Name = Value == Bar->minimum() ? "editor-seven-rows-top" : "editor-seven-rows-bottom";
        CheckFace(&Window, Name);
        for (const std::string& C : face_check::ClippedControls(&Window)) ADD_FAILURE() << Name << ": " << C;
    }
}

// The added condition rows stand in the columns of the fixed row above them: each list, the value
// box and "删除" under "增加", left edge and width alike, for rows made while loading a task and
// for rows added with "增加", at the designed size and at the smallest, whatever the field names.
TEST_F(Faces, AddedConditionRowsLineUpWithTheFixedRow) {
    struct {
        const char* Face;
        const char* Formula;
    } Cases[] = {{"editor-rows-short-names", "<li>{>aa<}</li><li>{>ab<}</li>"},
                 {"editor-rows-long-name", "<li>{>项目<}</li><li>{>价格很长的一个字段名<}</li>"}};
    for (const auto& [Face, Formula] : Cases) {
        SCOPED_TRACE(Formula);
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam.Tasks[0].GrabFormula = Formula;
            MonitorParam.Tasks[0].CheckFormula = std::string(1, '\x01') + "^a|" + std::string(1, '\x02') + ">5";
        }
        TForm2 Window;
        TFrame5* F = Window.Editor;
        F->EditTask(0);
        ASSERT_EQ(F->ConditionRows.size(), 1u);
        Window.show();
        ASSERT_TRUE(PumpUntil([&] { return Window.isVisible(); }, 5000));
        QTest::mouseClick(F->Button21, Qt::LeftButton);
        QTest::mouseClick(F->Button21, Qt::LeftButton);
        ASSERT_EQ(F->ConditionRows.size(), 3u);
        const std::vector<QWidget*> Fixed{F->ComboBox21, F->ComboBox22, F->ComboBox23,
                                          F->ComboBox24, F->Edit21,     F->Button21};
        for (const QSize Size : {QSize(1170, 740), QSize(1, 1)}) {
            Window.resize(Size);
            EXPECT_TRUE(FieldPanelLaidOut(F));
            const std::string At = std::to_string(Window.width()) + "x" + std::to_string(Window.height());
            for (TFrame6* R : F->ConditionRows) {
                const std::vector<QWidget*> Row{R->ComboBox1, R->ComboBox2, R->ComboBox3,
                                                R->ComboBox4, R->Edit1,     R->Button1};
                for (size_t I = 0; I < Row.size(); ++I) {
                    const std::string What = R->objectName().toStdString() + "." + Row[I]->objectName().toStdString() +
                                             " under " + Fixed[I]->objectName().toStdString() + " at " + At;
                    EXPECT_EQ(Row[I]->mapTo(F->GroupBox2, QPoint(0, 0)).x(),
                              Fixed[I]->mapTo(F->GroupBox2, QPoint(0, 0)).x())
                        << What;
                    EXPECT_EQ(Row[I]->width(), Fixed[I]->width()) << What;
                }
            }
            for (const std::string& C : face_check::ClippedControls(&Window)) ADD_FAILURE() << At << ": " << C;
            if (Size.width() > 1) {
                F->ScrollBox1->ensureWidgetVisible(F->ConditionRows.back());
                PumpFor(20);
                CheckFace(&Window, Face);
            }
        }
        // Opened, a field list shows every name whole.
        QComboBox* List = F->ConditionRows[1]->ComboBox3;
        QTest::mouseClick(List, Qt::LeftButton);
        ASSERT_TRUE(PumpUntil([&] { return List->view()->isVisible(); }, 5000));
        const QFontMetrics Metrics(List->view()->font());
        for (int I = 0; I < List->count(); ++I)
            EXPECT_GE(List->view()->viewport()->width(), Metrics.horizontalAdvance(List->itemText(I))) << I;
        List->hidePopup();
        Window.hide();
    }
}

TEST_F(Faces, BrowserWindowInEachModeAndTheOptions) {
    TForm3 Window;
    MainLink::HostSettingsFrame(&Window);
    struct {
        const char* Name;
        void (TForm3::*Set)();
        bool Cjk;
    } Modes[] = {{"browser-splash", &TForm3::SetSplashMode, false},
                 {"browser-signup", &TForm3::SetSignUpMode, false},
                 {"browser-settings", &TForm3::SetSettingsMode, true},
                 {"browser-formula", &TForm3::SetBrowserMode, true}};
    for (const auto& M : Modes) {
        (Window.*M.Set)();
        if (M.Set == &TForm3::SetSettingsMode) Window.LoadSettingsFrame();
        Window.show();
        ASSERT_TRUE(PumpUntil([&] { return Window.isVisible(); }, 5000)) << M.Name;
        CheckFace(&Window, M.Name, M.Cjk);
        Window.hide();
        PumpFor(20);
    }
    // The options frame on its own.
    ASSERT_TRUE(Window.SettingsFrame);
    TFrame8 Options;
    Options.show();
    CheckFace(&Options, "options");
}

} // namespace
