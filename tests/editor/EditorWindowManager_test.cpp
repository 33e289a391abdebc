// The editor window under a real window manager (openbox on a virtual X server of the test's own):
// the title bar's close as the manager delivers it asks once, and the smallest size the manager
// lets the user drag the window to still shows the field panel whole with seven condition rows.
// The browser window's pictures and options box stand centred for their own size, as the X server
// has them once the manager has framed them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/TaskStore.h"
#include "editor/Unit2.h"
#include "editor/Unit3.h"
#include "editor/myFrame5.h"
#include "editor/myFrame6.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/EditorWindowTest.h"
#include "tests/support/FaceCheck.h"
#include "tests/support/WindowManager.h"
#include "tests/support/WindowPlace.h"

using browser_test::PumpFor;
using browser_test::PumpUntil;

namespace {

// One display for the whole program: it must outlive the application.
test_support::TWindowManagerDisplay& Display() {
    static test_support::TWindowManagerDisplay D;
    return D;
}

class EditorUnderWindowManager : public TEditorWindowTest {
  protected:
    static void SetUpTestSuite() {
        Started = Display().Start();
        if (Started) browser_test::App();
    }
    void SetUp() override {
        ASSERT_TRUE(Started) << Display().Error();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        TTaskParam T;
        T.Name = "价格";
        T.PageUrl = "http://127.0.0.1/list";
        T.GrabFormula = "<td>{>aa<}</td><td>{>ab<}</td>";
        T.CheckFormula = std::string(1, '\x02') + ">10";
        OpenEditor({T});
    }
    void Show() {
        Window->show();
        ASSERT_TRUE(PumpUntil([&] { return Window->isVisible() && Window->windowHandle() && Window->windowHandle()->isExposed(); }, 10000));
        PumpFor(100);
    }
    // The window's size once the manager has stopped changing it.
    QSize SettledSize() {
        QSize Last = Window->size();
        for (int Quiet = 0, I = 0; Quiet < 5 && I < 100; ++I) {
            PumpFor(40);
            Quiet = Window->size() == Last ? Quiet + 1 : 0;
            Last = Window->size();
        }
        return Last;
    }

    static inline bool Started = false;
};

TEST_F(EditorUnderWindowManager, TitleBarCloseAsksOnce) {
    // A new task with a change.
    F->EditTask(-1);
    Show();
    F->Edit2->setText("http://127.0.0.1/guide");
    const uint32_t Id = static_cast<uint32_t>(Window->winId());
    Boxes.Answers = {TDialogAnswer::No, TDialogAnswer::No};
    Display().RequestClose(Id);
    ASSERT_TRUE(PumpUntil([&] { return !Boxes.Questions.empty(); }, 10000));
    PumpFor(300);
    EXPECT_EQ(Boxes.Questions, std::vector<std::string>{"有未保存的内容，确定关闭吗?"});
    EXPECT_TRUE(Window->isVisible());
    Boxes.Questions.clear();
    Boxes.Answers = {TDialogAnswer::Yes, TDialogAnswer::No};
    Display().RequestClose(Id);
    EXPECT_TRUE(PumpUntil([&] { return !Window->isVisible(); }, 10000));
    PumpFor(300);
    EXPECT_EQ(Boxes.Questions.size(), 1u);
    EXPECT_FALSE(Window->isVisible());
}

TEST_F(EditorUnderWindowManager, SevenRowsAtTheSmallestSizeTheManagerAllows) {
    F->EditTask(0);
    for (int I = 0; I < 7; ++I) F->Button21Click();
    Show();
    Display().RequestSize(static_cast<uint32_t>(Window->winId()), 1, 1);
    const QSize Size = SettledSize();
    EXPECT_TRUE(FieldPanelLaidOut(F));
    EXPECT_LT(Size.width(), 1170);
    EXPECT_EQ(Size, Window->minimumSize());
    EXPECT_FALSE(F->ScrollBox1->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(F->ScrollBox1->verticalScrollBar()->isVisible());
    QScrollBar* Bar = F->ScrollBox1->verticalScrollBar();
    for (const int Value : {Bar->minimum(), Bar->maximum()}) {
        Bar->setValue(Value);
        PumpFor(20);
        for (const std::string& C : face_check::ClippedControls(Window)) ADD_FAILURE() << C;
    }
    EXPECT_EQ(F->submit->size(), QSize(105, 49));
}

// --- The browser window ----------------------------------------------------------------------

class BrowserWindowUnderWindowManager : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Started = Display().Start();
        if (Started) browser_test::App();
    }
    void SetUp() override {
        ASSERT_TRUE(Started) << Display().Error();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    }

    static inline bool Started = false;
};

TEST_F(BrowserWindowUnderWindowManager, PicturesAndOptionsAreCentredForTheirOwnSize) {
    TForm3 Form;
    // The options frame the main program hands over; a stand-in of its size here.
    auto* Options = new QFrame;
    Options->setFixedSize(337, 298);
    Form.HostSettingsFrame(Options, [] {});
    struct {
        const char* Name;
        void (TForm3::*Set)();
        QSize Size;
    } Modes[] = {
        // As the program starts: the window made at its design size, then the picture.
        {"start-up picture", &TForm3::SetSplashMode, QSize(563, 202)},
        {"sign-up picture", &TForm3::SetSignUpMode, QSize(258, 258)},
        {"options", &TForm3::SetSettingsMode, QSize(337, 298)},
        {"start-up picture after the options", &TForm3::SetSplashMode, QSize(563, 202)},
    };
    const QRect Screen = QGuiApplication::primaryScreen()->geometry();
    for (const auto& M : Modes) {
        SCOPED_TRACE(M.Name);
        (Form.*M.Set)();
        Form.show();
        const test_support::TWindowPlace P = test_support::SettledPlace(Display(), &Form, M.Size);
        ASSERT_EQ(P.Client.size(), M.Size);
        // The frame's centre is the screen's, give or take a pixel of rounding.
        EXPECT_LE(std::abs(P.Frame.center().x() - Screen.center().x()), 1) << P.Frame.x() << "," << P.Frame.y();
        EXPECT_LE(std::abs(P.Frame.center().y() - Screen.center().y()), 1) << P.Frame.x() << "," << P.Frame.y();
        Form.hide();
        PumpFor(20);
    }
}

} // namespace
