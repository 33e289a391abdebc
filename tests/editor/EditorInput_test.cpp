// The editor window as the user's keys and wheel reach it, headless: Enter in the text boxes, Tab
// through every control, the wheel over the field panel and its drop-down lists, where the
// pseudo-code view puts the line it centres, the one question per close, the field panel's width
// with many condition rows and the row check's reasons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QTabBar>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/TaskStore.h"
#include "editor/Unit2.h"
#include "editor/myFrame5.h"
#include "editor/myFrame6.h"
#include "editor/myFrame7.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/EditorWindowTest.h"
#include "core/control/Qk_Control.h"

using browser_test::PumpFor;
using browser_test::PumpUntil;

namespace {

std::string Ch(int N) {
    return std::string(1, static_cast<char>(N));
}

// A task with two conditions: the fixed row and one added row.
TTaskParam TwoConditionTask() {
    TTaskParam T;
    T.Name = "价格";
    T.PageUrl = "http://127.0.0.1/list";
    T.Timeout = 20000;
    T.RefreshInterval = 60000;
    T.GrabFormula = "<td>{>aa<}</td><td>{>ab<}</td>";
    T.CheckFormula = Ch(2) + ">10|" + Ch(1) + "^果";
    return T;
}

class EditorInput : public TEditorWindowTest {
  protected:
    void SetUp() override {
        browser_test::App();
        OpenEditor({TwoConditionTask()});
    }
    void Show() {
        Window->show();
        Window->activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return Window->isVisible() && F->isVisible(); }, 5000));
    }
    // Every drop-down list of the field panel.
    std::vector<QComboBox*> PanelLists() const {
        const QList<QComboBox*> L = F->FieldPanel->findChildren<QComboBox*>();
        return {L.begin(), L.end()};
    }
};

// --- Enter ------------------------------------------------------------------------------------

TEST_F(EditorInput, EnterInATextBoxNeitherRemovesARowNorClicksAButton) {
    F->EditTask(0);
    Show();
    F->Button21Click(); // a second added row, made while the window is shown
    PumpFor(20);
    ASSERT_EQ(F->ConditionRows.size(), 2u);
    for (QPushButton* B : Window->findChildren<QPushButton*>()) {
        EXPECT_FALSE(B->autoDefault()) << B->objectName().toStdString();
        EXPECT_FALSE(B->isDefault()) << B->objectName().toStdString();
    }
    int Saved = 0;
    F->OnSaved = [&](TFrame5*) { ++Saved; };
    const std::string Formula = F->BuildValidationFormula();
    std::vector<QLineEdit*> TextBoxes{F->Edit1, F->Edit2, F->Edit3, F->Edit4, F->Edit5, F->Edit6, F->Edit21};
    for (TFrame6* R : F->ConditionRows) TextBoxes.push_back(R->Edit1);
    for (QLineEdit* E : TextBoxes) {
        for (const Qt::Key Key : {Qt::Key_Return, Qt::Key_Enter}) {
            E->setFocus();
            QTest::keyClick(E, Key, Key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            PumpFor(5);
            EXPECT_EQ(F->ConditionRows.size(), 2u) << E->objectName().toStdString();
        }
    }
    EXPECT_EQ(F->BuildValidationFormula(), Formula);
    EXPECT_EQ(Saved, 0);
    EXPECT_TRUE(Boxes.Messages.empty());
    EXPECT_TRUE(Boxes.Questions.empty());
    EXPECT_TRUE(Window->isVisible());
    // A focused button is not clicked by Enter either.
    F->ConditionRows[1]->Button1->setFocus();
    QTest::keyClick(F->ConditionRows[1]->Button1, Qt::Key_Return);
    EXPECT_EQ(F->ConditionRows.size(), 2u);

    // The journey the user took: Enter in 任务名称, then 保存并关闭 stores every condition.
    F->DeleteConditionRow(F->ConditionRows[1]);
    F->Edit1->setFocus();
    QTest::keyClick(F->Edit1, Qt::Key_Return);
    QTest::mouseClick(F->submit, Qt::LeftButton);
    EXPECT_EQ(Saved, 1);
    EXPECT_EQ(MonitorParam.Tasks[0].CheckFormula, TwoConditionTask().CheckFormula);
}

TEST_F(EditorInput, EnterInTheFindBoxFindsTheNextHitAndNothingElse) {
    F->EditTask(0);
    Show();
    F->PageControl1->setTabVisible(1, true);
    F->SelectPage(F->TabSheet2);
    F->SetPseudoCodeView("<td>\r\n  td one\r\n</td>");
    TFrame7* S = F->Frame71;
    S->Edit1->SetText(std::string("td"));
    S->Edit1->setFocus();
    QTest::keyClick(S->Edit1, Qt::Key_Return);
    int Start = 0, Length = 0;
    ViewSelection(F->RichEdit2, Start, Length);
    EXPECT_EQ(Start, 1);
    EXPECT_EQ(Length, 2);
    QTest::keyClick(S->Edit1, Qt::Key_Return);
    ViewSelection(F->RichEdit2, Start, Length);
    EXPECT_EQ(Start, 7);
    EXPECT_EQ(F->ConditionRows.size(), 1u);
    EXPECT_TRUE(Window->isVisible());
    EXPECT_TRUE(Boxes.Messages.empty());
}

// --- Tab --------------------------------------------------------------------------------------

// W as a focus order names it: the row's name before a row's control.
std::string FocusName(const QWidget* W) {
    if (!W) return "(none)";
    std::string Name = W->objectName().toStdString();
    if (Name.empty()) Name = W->metaObject()->className();
    if (const auto* Row = qobject_cast<const TFrame6*>(W->parentWidget())) Name = Row->objectName().toStdString() + "." + Name;
    if (qobject_cast<const TFrame7*>(W->parentWidget())) Name = "Frame71." + Name;
    return Name;
}

std::string FocusNames(const std::vector<QWidget*>& Order) {
    std::string S;
    for (const QWidget* W : Order) S += (S.empty() ? "" : ", ") + FocusName(W);
    return S;
}

// Every text and choice the user could change with a key, to see that Tab changed none.
std::vector<std::string> EditorTexts(const TFrame5* F) {
    std::vector<std::string> T{ViewText(F->RichEdit1), ViewText(F->Memo1), ViewText(F->RichEdit2)};
    for (const QLineEdit* E : F->findChildren<QLineEdit*>()) T.push_back(FocusName(E) + "=" + E->text().toStdString());
    for (const QComboBox* C : F->findChildren<QComboBox*>()) T.push_back(FocusName(C) + "#" + std::to_string(C->currentIndex()));
    for (const QCheckBox* C : F->findChildren<QCheckBox*>()) T.push_back(FocusName(C) + (C->isChecked() ? "+" : "-"));
    return T;
}

// Where the focus goes on each of Count presses of Tab (Shift+Tab when Back), as the user presses
// them on the focused control.
std::vector<QWidget*> TabWalk(int Count, bool Back) {
    std::vector<QWidget*> Order;
    for (int I = 0; I < Count; ++I) {
        QWidget* At = QApplication::focusWidget();
        if (!At) break;
        QTest::keyClick(At, Qt::Key_Tab, Back ? Qt::ShiftModifier : Qt::NoModifier);
        Order.push_back(QApplication::focusWidget());
    }
    return Order;
}

TEST_F(EditorInput, TabWalksEveryControlInOrderAndTypesNothing) {
    const int DefaultLineViewFrom = TPseudoCodeView::LineViewFrom;
    MonitorParam.Tasks[0].TestResult = "第一行\r\n第二行";
    F->EditTask(0);
    ASSERT_EQ(F->ConditionRows.size(), 1u);
    Show();
    F->Button21Click(); // a second added row, made while the window is shown
    ASSERT_TRUE(FieldPanelLaidOut(F));
    TFrame7* S = F->Frame71;
    // The field panel from top to bottom, the added rows before "测试3>>".
    std::vector<QWidget*> Panel{F->Edit1,      F->Edit2,      F->Edit3,      F->Edit4,      F->Edit6,   F->Edit5,
                                F->Button3,    F->RichEdit1,  F->Button8,    F->Button9,    F->Button1, F->Button7,
                                F->Button6,    F->CheckBox1,  F->ComboBox1,  F->ComboBox21, F->ComboBox22,
                                F->ComboBox23, F->ComboBox24, F->Edit21,     F->Button21};
    for (TFrame6* R : F->ConditionRows)
        for (QWidget* W : std::initializer_list<QWidget*>{R->ComboBox0, R->ComboBox1, R->ComboBox2, R->ComboBox3,
                                                          R->ComboBox4, R->Edit1, R->Button1})
            Panel.push_back(W);
    for (QWidget* W : {static_cast<QWidget*>(F->Button22), static_cast<QWidget*>(F->CheckBox2),
                       static_cast<QWidget*>(F->submit), static_cast<QWidget*>(F->PageControl1->tabBar())})
        Panel.push_back(W);
    struct {
        const char* Page;
        bool Lines;
        std::vector<QWidget*> Rest; // after the tab row: the page, then the tool strip
    } Cases[] = {
        {"测试结果", false, {F->Memo1, S->CheckBox1}},
        {"伪代码, plain view", false, {F->RichEdit2->PlainView(), S->Edit1, S->SpeedButton2, S->SpeedButton3, S->SpeedButton4}},
        {"伪代码, line view", true, {F->RichEdit2->LineView(), S->Edit1, S->SpeedButton2, S->SpeedButton3, S->SpeedButton4}},
    };
    const std::string Source = "<td>\r\n  td one\r\n</td>\r\n";
    F->SetPseudoCodeView(Source);
    const std::vector<std::string> Before = EditorTexts(F);
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Page);
        TPseudoCodeView::LineViewFrom = C.Lines ? 0 : DefaultLineViewFrom;
        F->SetPseudoCodeView(Source);
        TPseudoCodeView::LineViewFrom = DefaultLineViewFrom;
        F->PageControl1->setTabVisible(1, true);
        F->SelectPage(C.Rest.front() == F->Memo1 ? F->TabSheet1 : F->TabSheet2);
        PumpFor(20);
        std::vector<QWidget*> Want(Panel.begin() + 1, Panel.end());
        Want.insert(Want.end(), C.Rest.begin(), C.Rest.end());
        Want.push_back(F->Edit1); // round to the first control again

        F->Edit1->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), F->Edit1);
        const std::vector<QWidget*> Forward = TabWalk(static_cast<int>(Want.size()), false);
        EXPECT_EQ(FocusNames(Forward), FocusNames(Want));
        // Shift+Tab goes the same way back.
        std::vector<QWidget*> WantBack(Want.rbegin() + 1, Want.rend());
        WantBack.push_back(F->Edit1);
        const std::vector<QWidget*> Backward = TabWalk(static_cast<int>(WantBack.size()), true);
        EXPECT_EQ(FocusNames(Backward), FocusNames(WantBack));
        EXPECT_EQ(EditorTexts(F), Before);
    }
    TPseudoCodeView::LineViewFrom = DefaultLineViewFrom;
}

// --- The wheel --------------------------------------------------------------------------------

// One wheel step (120 = one notch) over the middle of W, as the window system delivers it: a
// spontaneous event, which goes up to the parents while a widget leaves it.
void Wheel(QWidget* W, int DeltaY, int DeltaX = 0) {
    const QPointF At(W->width() / 2.0, W->height() / 2.0);
    QWheelEvent E(At, W->mapToGlobal(At), QPoint(), QPoint(DeltaX, DeltaY), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&E);
    qApp->notify(W, &E);
}

TEST_F(EditorInput, WheelOverAListWithoutFocusScrollsThePanelOneLine) {
    F->EditTask(0);
    for (int I = 0; I < 6; ++I) F->Button21Click();
    Window->resize(900, 400);
    Show();
    ASSERT_TRUE(FieldPanelLaidOut(F));
    QScrollBar* Bar = F->ScrollBox1->verticalScrollBar();
    ASSERT_GT(Bar->maximum(), 2 * Bar->singleStep());
    const std::vector<QComboBox*> Lists = PanelLists();
    ASSERT_EQ(Lists.size(), 5u + 5u * 7u);
    for (QComboBox* L : Lists) {
        const std::string Name = (L->parentWidget()->objectName() + "." + L->objectName()).toStdString();
        EXPECT_EQ(L->focusPolicy(), Qt::StrongFocus) << Name;
        F->Edit1->setFocus();
        Bar->setValue(Bar->singleStep());
        const int Index = L->currentIndex();
        Wheel(L, -120);
        EXPECT_EQ(L->currentIndex(), Index) << Name;
        EXPECT_EQ(Bar->value(), 2 * Bar->singleStep()) << Name;
        Wheel(L, 120);
        Wheel(L, 120);
        EXPECT_EQ(L->currentIndex(), Index) << Name;
        EXPECT_EQ(Bar->value(), 0) << Name;
        EXPECT_FALSE(L->hasFocus()) << Name;
    }
    // Over a text box and over the panel itself: one line as well.
    Bar->setValue(0);
    Wheel(F->Edit21, -120);
    EXPECT_EQ(Bar->value(), Bar->singleStep());
    Wheel(F->FieldPanel, -120);
    EXPECT_EQ(Bar->value(), 2 * Bar->singleStep());
    // A purely horizontal wheel moves nothing.
    Wheel(F->FieldPanel, 0, -120);
    EXPECT_EQ(Bar->value(), 2 * Bar->singleStep());
    // A list that has the focus takes the wheel for its value, the panel stays.
    QComboBox* Compare = F->ConditionRows[0]->ComboBox4;
    Compare->setFocus();
    ASSERT_TRUE(Compare->hasFocus());
    Compare->setCurrentIndex(2);
    Bar->setValue(Bar->singleStep());
    Wheel(Compare, -120);
    EXPECT_EQ(Compare->currentIndex(), 3);
    EXPECT_EQ(Bar->value(), Bar->singleStep());
}

// --- Centring ---------------------------------------------------------------------------------

// Whether the caret line of View is wholly inside its viewport.
bool CaretInView(const TPseudoCodeView* View) {
    const int First = View->verticalScrollBar()->value();
    const int Line = View->CaretLine();
    return Line >= First && Line < First + View->VisibleLineCount();
}

TEST_F(EditorInput, FindPutsTheFoundLineInsideTheViewWhateverSizeTheViewHadWhileHidden) {
    F->EditTask(0);
    Show();
    std::string Text;
    for (int I = 0; I < 400; ++I) Text += I == 350 ? "  <td>目标 far</td>\r\n" : "  <td>line " + std::to_string(I) + "</td>\r\n";
    // The view is filled while its page is hidden, then shown: the find must centre by the size
    // it has now.
    F->SetPseudoCodeView(Text);
    F->PageControl1->setTabVisible(1, true);
    F->SelectPage(F->TabSheet2);
    PumpFor(20);
    F->Frame71->Edit1->SetText(std::string("目标"));
    F->Frame71->UpDown1->NextButton->click();
    ASSERT_EQ(F->RichEdit2->CaretLine(), 350);
    EXPECT_TRUE(CaretInView(F->RichEdit2));
    const int V = F->VisibleLineCount();
    ASSERT_GT(V, 8);
    EXPECT_EQ(F->RichEdit2->verticalScrollBar()->value(), 350 - (V / 2 - 2));
    // A larger window: the next find centres by the larger view.
    Window->resize(Window->width(), Window->height() + 200);
    ASSERT_TRUE(PumpUntil([&] { return F->VisibleLineCount() > V; }, 5000));
    F->Frame71->Edit1->SetText(std::string("line 100<"));
    F->Frame71->UpDown1->PrevButton->click();
    ASSERT_EQ(F->RichEdit2->CaretLine(), 100);
    EXPECT_TRUE(CaretInView(F->RichEdit2));
    const int V2 = F->VisibleLineCount();
    EXPECT_GT(V2, V);
    EXPECT_EQ(F->RichEdit2->verticalScrollBar()->value(), 100 - (V2 / 2 - 2));
}

TEST_F(EditorInput, CentringAHiddenViewTakesEffectWhenItIsShown) {
    F->EditTask(0);
    Show();
    F->PageControl1->setTabVisible(1, true);
    std::string Text;
    for (int I = 0; I < 400; ++I) Text += "  <td>line " + std::to_string(I) + "</td>\r\n";
    F->SetPseudoCodeView(Text);
    ASSERT_NE(F->PageControl1->currentWidget(), F->TabSheet2);
    const int At = F->RichEdit2->LineStartPosition(300);
    F->RichEdit2->SetSelection(At, At);
    F->CenterCaretLine(F->RichEdit2);
    F->SelectPage(F->TabSheet2);
    PumpFor(20);
    EXPECT_TRUE(CaretInView(F->RichEdit2));
    const int V = F->VisibleLineCount();
    ASSERT_GT(V, 8);
    EXPECT_EQ(F->RichEdit2->verticalScrollBar()->value(), 300 - (V / 2 - 2));
}

// --- Closing ----------------------------------------------------------------------------------

// The title bar's close as the window system delivers it.
void CloseByTitleBar(QWidget* W) {
    ASSERT_TRUE(W->windowHandle());
    W->windowHandle()->close();
    PumpFor(10);
}

TEST_F(EditorInput, EveryWayOfClosingAsksOnce) {
    struct {
        const char* Way;
        std::function<void(TForm2*)> Close;
    } Ways[] = {
        {"title bar", [](TForm2* W) { CloseByTitleBar(W); }},
        {"close()", [](TForm2* W) { W->close(); }},
        {"Esc", [](TForm2* W) { QTest::keyClick(W->Editor->Edit2, Qt::Key_Escape); }},
    };
    for (const auto& W : Ways) {
        SCOPED_TRACE(W.Way);
        // A new task with a change: No keeps the window open after one question.
        F->EditTask(0);
        F->EditTask(-1);
        Show();
        F->Edit2->setText("http://127.0.0.1/changed");
        Boxes.Questions.clear();
        Boxes.Answers = {TDialogAnswer::No, TDialogAnswer::No};
        W.Close(Window);
        EXPECT_EQ(Boxes.Questions, std::vector<std::string>{"有未保存的内容，确定关闭吗?"});
        EXPECT_TRUE(Window->isVisible());
        // Yes closes after one question, whatever a second question would have said.
        Boxes.Questions.clear();
        Boxes.Answers = {TDialogAnswer::Yes, TDialogAnswer::No};
        W.Close(Window);
        EXPECT_EQ(Boxes.Questions.size(), 1u);
        EXPECT_FALSE(Window->isVisible());
        // An existing task likewise.
        F->EditTask(0);
        Show();
        F->Edit6->setText("99");
        Boxes.Questions.clear();
        Boxes.Answers = {TDialogAnswer::Yes, TDialogAnswer::No};
        W.Close(Window);
        EXPECT_EQ(Boxes.Questions.size(), 1u);
        EXPECT_FALSE(Window->isVisible());
        EXPECT_EQ(F->TaskIndex, -1);
    }
}

TEST_F(EditorInput, SaveThatRefusesAsksNothingThenClosingAsksOnceAndASaveClosesUnasked) {
    struct {
        const char* Why;
        std::function<void()> Break;
    } Refusals[] = {
        {"empty name", [&] { F->Edit1->setText(" "); }},
        {"timeout too large", [&] { F->Edit5->setText("99999999"); }},
        {"row that does not read back",
         [&] {
             SetViewText(F->RichEdit1, "<td>{>aa<}</td>");
             F->Button6Click();
             F->ComboBox21->setCurrentIndex(1);
             F->Edit21->setText("a&b");
         }},
    };
    for (const auto& R : Refusals) {
        SCOPED_TRACE(R.Why);
        // A new task with a change.
        F->EditTask(0);
        F->EditTask(-1);
        Show();
        F->OnSaved = [&](TFrame5*) { Window->close(); };
        F->Edit1->setText("新任务");
        F->Edit2->setText("http://127.0.0.1/guide");
        Boxes.Messages.clear();
        Boxes.Questions.clear();
        R.Break();
        QTest::mouseClick(F->submit, Qt::LeftButton);
        EXPECT_EQ(Boxes.Messages.size(), 1u);
        EXPECT_TRUE(Boxes.Questions.empty());
        EXPECT_TRUE(Window->isVisible());
        // Closing now asks once; Yes closes.
        Boxes.Answers = {TDialogAnswer::Yes, TDialogAnswer::No};
        CloseByTitleBar(Window);
        EXPECT_EQ(Boxes.Questions.size(), 1u);
        EXPECT_FALSE(Window->isVisible());
    }
    F->EditTask(0);
    Show();
    F->OnSaved = [&](TFrame5*) { Window->close(); };
    Boxes.Questions.clear();
    F->Edit4->setText("more");
    QTest::mouseClick(F->submit, Qt::LeftButton);
    EXPECT_TRUE(Boxes.Questions.empty());
    EXPECT_FALSE(Window->isVisible());
    EXPECT_EQ(MonitorParam.Tasks[0].ElementId, "more");
}

// --- The field panel's width ------------------------------------------------------------------

TEST_F(EditorInput, ManyRowsFitThePanelAtTheDesignedAndTheSmallestSize) {
    F->EditTask(0);
    for (int I = 0; I < 7; ++I) F->Button21Click();
    Show();
    for (const QSize Size : {QSize(1170, 740), QSize(1, 1)}) { // (1, 1): held at the smallest size
        Window->resize(Size);
        EXPECT_TRUE(FieldPanelLaidOut(F));
        const std::string At = std::to_string(Window->width()) + "x" + std::to_string(Window->height());
        if (Size.width() == 1) EXPECT_EQ(Window->size(), Window->minimumSize());
        else EXPECT_EQ(Window->size(), Size);
        QWidget* Port = F->ScrollBox1->viewport();
        EXPECT_TRUE(F->ScrollBox1->verticalScrollBar()->isVisible()) << At;
        EXPECT_FALSE(F->ScrollBox1->horizontalScrollBar()->isVisible()) << At;
        EXPECT_LE(F->FieldPanel->width(), Port->width()) << At;
        for (QWidget* W : F->FieldPanel->findChildren<QWidget*>()) {
            if (!W->isVisible()) continue;
            const QRect R(W->mapTo(Port, QPoint(0, 0)), W->size());
            const std::string Name = W->objectName().toStdString() + " (" + W->metaObject()->className() + ")";
            EXPECT_GE(R.left(), 0) << Name << " at " << At;
            EXPECT_LE(R.right(), Port->width() - 1) << Name << " at " << At;
        }
        EXPECT_EQ(F->submit->size(), QSize(105, 49)) << At;
    }
}

// --- The row check's reasons ------------------------------------------------------------------

TEST_F(EditorInput, RowCheckNamesTheFieldOrTheValue) {
    // 70 fields: field 62 is written as the byte ">", field 38 as "&".
    std::string Formula;
    for (int I = 0; I < 70; ++I) Formula += "<td>{>f" + std::to_string(I + 1) + "<}</td>";
    MonitorParam.Tasks[0].GrabFormula = Formula;
    MonitorParam.Tasks[0].CheckFormula = Ch(1) + ">10";
    F->EditTask(0);
    Show();
    ASSERT_EQ(F->ComboBox21->count(), 71);
    F->ComboBox21->setCurrentIndex(62);
    F->Edit21->setText("5");
    QTest::mouseClick(F->submit, Qt::LeftButton);
    ASSERT_EQ(Boxes.Messages.size(), 1u);
    EXPECT_NE(Boxes.Messages[0].find("第1行"), std::string::npos) << Boxes.Messages[0];
    EXPECT_NE(Boxes.Messages[0].find("“f62”是第62个字段"), std::string::npos) << Boxes.Messages[0];
    EXPECT_EQ(Boxes.Messages[0].find("其值含有"), std::string::npos) << Boxes.Messages[0];
    EXPECT_EQ(Window->focusWidget(), F->ComboBox21);
    F->ComboBox21->setCurrentIndex(1);
    F->Button21Click();
    TFrame6* R = F->ConditionRows[0];
    R->ComboBox1->setCurrentIndex(2);
    R->ComboBox2->setCurrentIndex(1);
    struct {
        const char* What;
        int SecondField;
        const char* Value;
        const char* Said;
        QWidget* Focus;
    } Cases[] = {
        {"the second field of an added row", 38, "5", "“f38”是第38个字段", R->ComboBox3},
        {"the value's own signs", 3, "1|2", "其值含有", R->Edit1},
    };
    for (const auto& C : Cases) {
        R->ComboBox3->setCurrentIndex(C.SecondField);
        R->Edit1->setText(C.Value);
        Boxes.Messages.clear();
        QTest::mouseClick(F->submit, Qt::LeftButton);
        ASSERT_EQ(Boxes.Messages.size(), 1u) << C.What;
        EXPECT_NE(Boxes.Messages[0].find("第2行"), std::string::npos) << Boxes.Messages[0];
        EXPECT_NE(Boxes.Messages[0].find(C.Said), std::string::npos) << Boxes.Messages[0];
        EXPECT_EQ(Window->focusWidget(), C.Focus) << C.What;
    }
    EXPECT_EQ(MonitorParam.Tasks[0].CheckFormula, Ch(1) + ">10");
}

} // namespace
