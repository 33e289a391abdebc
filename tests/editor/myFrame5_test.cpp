// The editor body and window headless: loading, the unsaved-changes test, saving with every
// check and message, the field-marker buttons, the condition rows and the window's close query.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>

#include <functional>

#include <random>
#include <string>
#include <vector>

#include "core/TaskStore.h"
#include "editor/Unit2.h"
#include "editor/myFrame5.h"
#include "editor/myFrame6.h"
#include "tests/support/BrowserTestEnv.h"

using browser_test::PumpFor;
using browser_test::PumpUntil;

namespace {

// Builds a one-character string from a character code, so the expected check formulas can hold
// their separator characters.
std::string Ch(int N) {
    return std::string(1, static_cast<char>(N));
}

// Answers every box without showing it and records what it said.
struct TBoxes {
    std::vector<std::string> Messages;
    std::vector<std::string> Questions;
    // Decides every question; tests set it before an action that asks, such as closing with
    // changes.
    TDialogAnswer Answer = TDialogAnswer::No;
    TBoxes() {
        TEditorDialogs::Inform = [this](QWidget*, const std::string& T) { Messages.push_back(T); };
        TEditorDialogs::Ask = [this](QWidget*, const std::string& T, bool) {
            Questions.push_back(T);
            return Answer;
        };
    }
    // Clears both static hooks, so no later test calls into a destroyed TBoxes through a dangling
    // this.
    ~TBoxes() {
        TEditorDialogs::Inform = nullptr;
        TEditorDialogs::Ask = nullptr;
    }
};

// A stored task whose values cover each control. Timeout, refresh and notify are held in
// milliseconds, so the editor shows them as 20, 60 and 0.5. The check formula has two conditions
// joined by "|", and the test result uses CR LF line breaks.
TTaskParam SampleTask() {
    TTaskParam T;
    T.Name = "价格";
    T.GuideUrl = "http://127.0.0.1/guide";
    T.PageUrl = "http://127.0.0.1/list";
    T.ElementId = "more";
    T.Timeout = 20000;
    T.RefreshInterval = 60000;
    T.NotifyInterval = 1800000;
    T.ClearHtml = 1;
    T.PushToPlugin = 0;
    T.CompareMode = 0;
    T.GrabFormula = "<td>{>aa<}</td><td>{>ab<}</td>";
    // Two conditions: the fixed row compares field 2 with 10, and the added row tests field 1
    // against 果.
    T.CheckFormula = Ch(2) + ">10|" + Ch(1) + "^果";
    T.TestResult = "line1\r\nline2";
    return T;
}

class EditorBody : public ::testing::Test {
  protected:
    // Each test gets two stored tasks that differ only in name, plus a fresh window whose editor
    // body F is used directly.
    void SetUp() override {
        browser_test::App();
        MonitorParam.Tasks.clear();
        MonitorParam.Tasks.push_back(SampleTask());
        TTaskParam Second = SampleTask();
        Second.Name = "second";
        MonitorParam.Tasks.push_back(Second);
        // Resets the field-name state, so the marker-button test starts from the same point in
        // every test.
        ResetFieldNames();
        Window = new TForm2();
        F = Window->Editor;
    }
    // The window is deleted before Boxes is destroyed, so its teardown still reaches the recording
    // hooks.
    void TearDown() override {
        delete Window;
        MonitorParam.Tasks.clear();
    }
    TBoxes Boxes;
    TForm2* Window = nullptr;
    TFrame5* F = nullptr;
};

TEST_F(EditorBody, ComponentsCarryTheirNamesAndCaptions) {
    EXPECT_EQ(Window->windowTitle().toStdString(), "Quelvo  -  任务编辑器");
    EXPECT_EQ(Window->Frame5, F);
    struct {
        const char* Name;
        const char* Caption;
    } Buttons[] = {{"Button3", "测试1>>"}, {"Button8", "字段符{><}"}, {"Button9", "通配符[*]"}, {"Button1", "共享"},
                   {"Button7", "测试2>>"}, {"Button6", "确定 ∨"},     {"Button21", "增加"},     {"Button22", "测试3>>"},
                   {"submit", "保存并关闭"}};
    for (const auto& B : Buttons) {
        auto* W = F->findChild<QPushButton*>(B.Name);
        ASSERT_NE(W, nullptr) << B.Name;
        EXPECT_EQ(W->text().toStdString(), B.Caption);
    }
    // Only the test-result tab is visible at first; the two other tabs stay hidden until shown.
    EXPECT_EQ(F->PageControl1->count(), 3);
    EXPECT_EQ(F->PageControl1->tabText(0).toStdString(), "测试结果");
    EXPECT_EQ(F->PageControl1->tabText(1).toStdString(), "伪代码");
    EXPECT_EQ(F->PageControl1->tabText(2).toStdString(), "浏览器");
    EXPECT_FALSE(F->PageControl1->isTabVisible(1));
    EXPECT_FALSE(F->PageControl1->isTabVisible(2));
    // With no task loaded, compare mode defaults to index 1 and the entries show the defaults 10
    // and 150.
    EXPECT_EQ(F->ComboBox1->count(), 2);
    EXPECT_EQ(F->ComboBox1->currentIndex(), 1);
    EXPECT_EQ(F->ComboBox24->itemText(5).toStdString(), "不包含");
    EXPECT_EQ(F->Edit5->text().toStdString(), "10");
    EXPECT_EQ(F->Edit6->text().toStdString(), "150");
    EXPECT_TRUE(F->Label21->isHidden());
    EXPECT_TRUE(F->Edit22->isHidden());
    EXPECT_EQ(F->TaskIndex, -1);
    EXPECT_NE(F->findChild<QWidget*>("Panel1"), nullptr);
    EXPECT_TRUE(F->RichEdit2->isReadOnly());
}

TEST_F(EditorBody, EditTaskFillsEveryControl) {
    // Loading task 0 converts the stored milliseconds back to the units the entries show, for
    // example 1800000 ms of notify interval to 0.5.
    F->EditTask(0);
    EXPECT_EQ(F->TaskIndex, 0);
    EXPECT_EQ(F->Edit1->text().toStdString(), "价格");
    EXPECT_EQ(F->Edit2->text().toStdString(), "http://127.0.0.1/guide");
    EXPECT_EQ(F->Edit3->text().toStdString(), "http://127.0.0.1/list");
    EXPECT_EQ(F->Edit4->text().toStdString(), "more");
    EXPECT_EQ(F->Edit5->text().toStdString(), "20");
    EXPECT_EQ(F->Edit6->text().toStdString(), "60");
    EXPECT_EQ(F->Edit22->text().toStdString(), "0.5");
    EXPECT_EQ(F->ComboBox1->currentIndex(), 0);
    EXPECT_TRUE(F->CheckBox1->isChecked());
    EXPECT_FALSE(F->CheckBox2->isChecked());
    EXPECT_EQ(ViewText(F->RichEdit1), "<td>{>aa<}</td><td>{>ab<}</td>");
    EXPECT_EQ(ViewText(F->Memo1), "line1\nline2");
    // Field lists: empty entry, aa, ab; the fixed row and one added row.
    EXPECT_EQ(F->ComboBox21->count(), 3);
    // Index 2 is ab, after the empty entry (0) and aa (1), taken from the fixed row's field number
    // in the check formula.
    EXPECT_EQ(F->ComboBox21->currentIndex(), 2);
    EXPECT_EQ(F->ComboBox24->currentIndex(), 2);
    ASSERT_EQ(F->ConditionRows.size(), 1u);
    EXPECT_EQ(F->ConditionRows[0]->ComboBox0->currentIndex(), 1); // 或者
    EXPECT_EQ(F->ConditionRows[0]->ComboBox1->currentIndex(), 1);
    EXPECT_EQ(F->ConditionRows[0]->ComboBox4->currentIndex(), 4);
    EXPECT_EQ(F->ConditionRows[0]->Edit1->text().toStdString(), "果");
    // Rebuilding the formula from the loaded rows gives back exactly the stored string, so loading
    // and saving agree.
    EXPECT_EQ(F->BuildValidationFormula(), MonitorParam.Tasks[0].CheckFormula);
    EXPECT_FALSE(F->IsModified());
    // The grab formula is coloured.
    EXPECT_EQ(F->AppliedSpans(F->RichEdit1).size(), 6u);
}

// Loading the index already held does not reload, so unsaved edits and the page source survive; a
// different index reloads and clears the page source.
TEST_F(EditorBody, EditTaskKeepsEverythingForTheIndexHeld) {
    F->EditTask(0);
    F->Edit3->setText("changed");
    F->PageSource = "kept";
    F->EditTask(0);
    EXPECT_EQ(F->Edit3->text().toStdString(), "changed");
    EXPECT_EQ(F->PageSource, "kept");
    F->EditTask(1);
    EXPECT_EQ(F->PageSource, "");
    EXPECT_EQ(F->Edit1->text().toStdString(), "second");
}

TEST_F(EditorBody, EditTaskMinusOneLeavesNoTaskLoaded) {
    F->EditTask(1);
    // Index -1 puts the blank template back: empty URL, default timeout, compare mode 1.
    F->EditTask(-1);
    EXPECT_EQ(F->TaskIndex, -1);
    EXPECT_EQ(F->Edit3->text().toStdString(), "");
    EXPECT_EQ(F->Edit5->text().toStdString(), "10");
    EXPECT_EQ(F->ComboBox1->currentIndex(), 1);
    // A save now appends; neither stored task is written over.
    F->Edit1->setText("new one");
    // The name typed as "new one" is stored as "newone", because saving drops blanks inside the
    // name too.
    F->SubmitClick();
    ASSERT_EQ(MonitorParam.Tasks.size(), 3u);
    EXPECT_EQ(MonitorParam.Tasks[1].Name, "second");
    EXPECT_EQ(MonitorParam.Tasks[2].Name, "newone");
    EXPECT_TRUE(F->IsNew);
    EXPECT_EQ(F->TaskIndex, 2);
}

TEST_F(EditorBody, IndexOutsideTheArrayLoadsTheTemplate) {
    // An index past the end is treated like -1, so the template defaults appear.
    F->EditTask(7);
    EXPECT_EQ(F->TaskIndex, -1);
    EXPECT_EQ(F->Edit6->text().toStdString(), "150");
}

// The window shown, so focus moves as it does for the user.
class ShownEditor : public EditorBody {
  protected:
    // Shows and activates the window and waits until both it and the body are visible, so setFocus
    // calls in the tests really move focus.
    void SetUp() override {
        EditorBody::SetUp();
        Window->show();
        Window->activateWindow();
        PumpUntil([&] { return Window->isVisible() && F->isVisible(); }, 5000);
    }
    QWidget* Focused() const { return Window->focusWidget(); }
};

TEST_F(ShownEditor, IsModifiedFocusesTheFirstDifferingControl) {
    F->EditTask(0);
    ASSERT_FALSE(F->IsModified());
    struct Case {
        const char* What;
        std::function<void()> Change;
        std::function<void()> Undo;
        QWidget* Focus;
    };
    // Each undo restores a value that must count as equal again. Blanks in the name and URLs are
    // ignored, and " 20" equals the stored 20, while "20.0" counts as a change. A change in an
    // added condition row moves focus to the fixed row's entry Edit21, not to the row itself.
    const std::vector<Case> Cases = {
        {"name", [&] { F->Edit1->setText("other"); }, [&] { F->Edit1->setText(" 价 格 "); }, F->Edit1},
        {"guide", [&] { F->Edit2->setText("x"); }, [&] { F->Edit2->setText("  http://127.0.0.1/guide "); }, F->Edit2},
        {"page", [&] { F->Edit3->setText("x"); }, [&] { F->Edit3->setText("http://127.0.0.1/list"); }, F->Edit3},
        {"element", [&] { F->Edit4->setText("y"); }, [&] { F->Edit4->setText("more"); }, F->Edit4},
        {"timeout", [&] { F->Edit5->setText("20.0"); }, [&] { F->Edit5->setText(" 20"); }, F->Edit5},
        {"refresh", [&] { F->Edit6->setText("61"); }, [&] { F->Edit6->setText("60"); }, F->Edit6},
        {"clear html", [&] { F->CheckBox1->setChecked(false); }, [&] { F->CheckBox1->setChecked(true); }, F->CheckBox1},
        {"plugin", [&] { F->CheckBox2->setChecked(true); }, [&] { F->CheckBox2->setChecked(false); }, F->CheckBox2},
        {"compare", [&] { F->ComboBox1->setCurrentIndex(1); }, [&] { F->ComboBox1->setCurrentIndex(0); }, F->ComboBox1},
        {"formula", [&] { SetViewText(F->RichEdit1, "<b>{>aa<}</b>"); },
         [&] { SetViewText(F->RichEdit1, "<td>{>aa<}</td><td>{>ab<}</td>"); }, F->RichEdit1},
        {"fixed row", [&] { F->Edit21->setText("11"); }, [&] { F->Edit21->setText("10"); }, F->Edit21},
        {"added row", [&] { F->ConditionRows[0]->ComboBox0->setCurrentIndex(0); },
         [&] { F->ConditionRows[0]->ComboBox0->setCurrentIndex(1); }, F->Edit21},
    };
    for (const Case& C : Cases) {
        // Focus starts on the save button, so the focus check proves that IsModified itself moved
        // focus to the differing control.
        F->submit->setFocus();
        C.Change();
        EXPECT_TRUE(F->IsModified()) << C.What;
        EXPECT_EQ(Focused(), C.Focus) << C.What;
        C.Undo();
        EXPECT_FALSE(F->IsModified()) << C.What;
    }
    // Two differences: the earlier check wins.
    F->Edit4->setText("q");
    F->Edit2->setText("q");
    EXPECT_TRUE(F->IsModified());
    EXPECT_EQ(Focused(), F->Edit2);
}

TEST_F(ShownEditor, TestResultsCountOnlyWhileKept) {
    F->EditTask(0);
    // While test results are not kept, a different memo text is no change.
    SetViewText(F->Memo1, "other results");
    EXPECT_FALSE(F->IsModified());
    // Once results are kept, the difference counts, and IsModified switches from the pseudo-code
    // tab back to the results tab to focus the memo.
    F->SetKeepTestResult(true);
    F->PageControl1->setTabVisible(1, true);
    F->SelectPage(F->TabSheet2);
    EXPECT_TRUE(F->IsModified());
    EXPECT_EQ(F->PageControl1->currentWidget(), F->TabSheet1);
    EXPECT_EQ(Focused(), F->Memo1);
    // Stored with CR LF, shown with line feeds: equal again.
    SetViewText(F->Memo1, "line1\nline2");
    EXPECT_FALSE(F->IsModified());
}

TEST_F(ShownEditor, NameOfANewTaskIsNotCompared) {
    // For a task not yet stored, the name is not part of the comparison, so typing one leaves the
    // editor unmodified.
    F->EditTask(-1);
    F->Edit1->setText("任务3");
    EXPECT_FALSE(F->IsModified());
}

TEST_F(EditorBody, EmptyNameStoresNothing) {
    int Saved = 0;
    F->OnSaved = [&](TFrame5*) { ++Saved; };
    // A name of only blanks and tabs counts as empty: a single message is shown, nothing is
    // stored, OnSaved is not called and no index is taken.
    F->Edit1->setText("  \t ");
    F->SubmitClick();
    EXPECT_EQ(Boxes.Messages, std::vector<std::string>{"任务名称不能为空！"});
    EXPECT_EQ(MonitorParam.Tasks.size(), 2u);
    EXPECT_EQ(Saved, 0);
    EXPECT_EQ(F->TaskIndex, -1);
}

TEST_F(EditorBody, NewTaskIsAppendedZeroFilledWithEveryField) {
    TFrame5* Sender = nullptr;
    int Saved = 0;
    F->OnSaved = [&](TFrame5* S) {
        Sender = S;
        ++Saved;
    };
    // Blanks in the name and around URLs are removed before storing, so " 新 任务 " becomes "新任务".
    F->Edit1->setText(" 新 任务 ");
    F->Edit2->setText(" http://g/ ");
    F->Edit3->setText("http://p/");
    F->Edit4->setText("btn");
    // 1.5 s is stored as 2000 ms, so the value is rounded to whole seconds. -30 becomes 30000 ms,
    // so the sign is dropped.
    F->Edit5->setText("1.5");
    F->Edit6->setText("-30");
    F->Edit22->setText("0.5");
    F->CheckBox1->setChecked(true);
    F->CheckBox2->setChecked(true);
    F->ComboBox1->setCurrentIndex(0);
    SetViewText(F->RichEdit1, "<td>{>aa<}</td>");
    // Confirming the formula fills the field lists, so index 1 of ComboBox21 names aa, the only
    // field.
    F->Button6Click();
    F->ComboBox21->setCurrentIndex(1);
    F->ComboBox24->setCurrentIndex(2);
    F->Edit21->setText("5");
    // The memo is not stored while results are not kept: TestResult stays empty.
    SetViewText(F->Memo1, "not kept");
    F->SubmitClick();
    EXPECT_TRUE(Boxes.Messages.empty());
    ASSERT_EQ(MonitorParam.Tasks.size(), 3u);
    const TTaskParam& T = MonitorParam.Tasks[2];
    EXPECT_EQ(T.Name, "新任务");
    EXPECT_EQ(T.GuideUrl, "http://g/");
    EXPECT_EQ(T.PageUrl, "http://p/");
    EXPECT_EQ(T.ElementId, "btn");
    EXPECT_EQ(T.Timeout, 2000u);
    EXPECT_EQ(T.RefreshInterval, 30000u);
    EXPECT_EQ(T.NotifyInterval, 1800000u);
    EXPECT_EQ(T.ClearHtml, 1);
    EXPECT_EQ(T.PushToPlugin, 1);
    EXPECT_EQ(T.CompareMode, 0);
    EXPECT_EQ(T.GrabFormula, "<td>{>aa<}</td>");
    EXPECT_EQ(T.CheckFormula, Ch(1) + ">5");
    EXPECT_EQ(T.TestResult, "");
    // Fields the editor has no control for are zero-filled on a new task.
    EXPECT_EQ(T.Checked, 0);
    EXPECT_EQ(T.Selected, 0);
    EXPECT_EQ(T.MainField, 0);
    EXPECT_EQ(F->TaskIndex, 2);
    EXPECT_TRUE(F->IsNew);
    EXPECT_EQ(Saved, 1);
    EXPECT_EQ(Sender, F);
    // The stored values are written back, so nothing differs afterwards.
    EXPECT_EQ(F->Edit5->text().toStdString(), "2");
    EXPECT_EQ(F->Edit6->text().toStdString(), "30");
    EXPECT_EQ(F->Edit22->text().toStdString(), "0.5");
    EXPECT_FALSE(F->IsModified());

    // Saving again changes the same record.
    F->Edit4->setText("btn2");
    F->SetKeepTestResult(true);
    SetViewText(F->Memo1, "a\nb");
    // The second save clears FormulaSent on the stored record. It converts the memo's line feeds
    // to CR LF and updates index 2 in place, so IsNew turns false.
    MonitorParam.Tasks[2].FormulaSent = 1;
    F->SubmitClick();
    ASSERT_EQ(MonitorParam.Tasks.size(), 3u);
    EXPECT_EQ(MonitorParam.Tasks[2].ElementId, "btn2");
    EXPECT_EQ(MonitorParam.Tasks[2].TestResult, "a\r\nb");
    EXPECT_EQ(MonitorParam.Tasks[2].FormulaSent, 0);
    EXPECT_FALSE(F->IsNew);
    EXPECT_EQ(Saved, 2);
}

TEST_F(EditorBody, EntriesThatAreNoNumbersFallBackWithOneNotice) {
    F->EditTask(0);
    // Each entry that is not a number falls back to its default: 10 s, 150 s and 1 h, which is
    // 3600000 ms. All three notices are joined with CR LF into a single box.
    F->Edit5->setText("abc");
    F->Edit6->setText("1 0x");
    F->Edit22->setText("soon");
    F->SubmitClick();
    ASSERT_EQ(Boxes.Messages.size(), 1u);
    EXPECT_EQ(Boxes.Messages[0], "连接超时不是数字，已经被修改为10..\r\n刷新频率不是数字，已经被修改为150..\r\n"
                                 "通知间隔不是数字，已经被修改为1..");
    const TTaskParam& T = MonitorParam.Tasks[0];
    EXPECT_EQ(T.Timeout, 10000u);
    EXPECT_EQ(T.RefreshInterval, 150000u);
    EXPECT_EQ(T.NotifyInterval, 3600000u);
    EXPECT_EQ(F->Edit5->text().toStdString(), "10");
    EXPECT_EQ(F->Edit6->text().toStdString(), "150");
    EXPECT_EQ(F->Edit22->text().toStdString(), "1");
}

TEST_F(EditorBody, EntriesWithBlanksAreReadWithoutThem) {
    F->EditTask(0);
    // Blanks inside a number are removed, so " 1 0 " reads as 10 s. A refresh of 0 is accepted as
    // it is.
    F->Edit5->setText(" 1 0 ");
    F->Edit6->setText("0");
    F->SubmitClick();
    EXPECT_TRUE(Boxes.Messages.empty());
    EXPECT_EQ(MonitorParam.Tasks[0].Timeout, 10000u);
    EXPECT_EQ(MonitorParam.Tasks[0].RefreshInterval, 0u);
}

TEST_F(EditorBody, EntriesTooLargeForTheStoreAreRefused) {
    F->EditTask(0);
    struct Case {
        QLineEdit* Edit;
        const char* Entry;
        const char* Message;
    };
    // The limits follow from the 32-bit unsigned store of milliseconds, whose maximum is
    // 4294967295. 4294967 s is 4294967000 ms and fits, while 4294968 s would overflow. 1193 h is
    // 4294800000 ms and fits, while 1194 h is 4298400000 ms and does not.
    const Case Cases[] = {{F->Edit5, "4294968", "连接超时不能大于4294967秒！"},
                          {F->Edit6, "1e12", "刷新频率不能大于4294967秒！"},
                          {F->Edit22, "1194", "通知间隔不能大于1193小时！"}};
    for (const Case& C : Cases) {
        const QString Old = C.Edit->text();
        C.Edit->setText(C.Entry);
        Boxes.Messages.clear();
        // A further change is made, so the unchanged PageUrl afterwards proves the whole save was
        // refused, not just the one field.
        F->Edit3->setText("changed");
        F->SubmitClick();
        EXPECT_EQ(Boxes.Messages, std::vector<std::string>{C.Message});
        EXPECT_EQ(MonitorParam.Tasks[0].PageUrl, "http://127.0.0.1/list") << C.Entry;
        C.Edit->setText(Old);
    }
    // The largest accepted timeout is stored exactly.
    F->Edit5->setText("4294967");
    F->SubmitClick();
    EXPECT_EQ(MonitorParam.Tasks[0].Timeout, 4294967000u);
}

TEST_F(EditorBody, ConditionRowThatWouldNotReadBackIsRefusedAndNamed) {
    F->EditTask(0);
    // Row 2 (the added row): 包含 "?id=".
    F->ConditionRows[0]->Edit1->setText("?id=");
    F->Edit3->setText("changed");
    F->SubmitClick();
    ASSERT_EQ(Boxes.Messages.size(), 1u);
    EXPECT_NE(Boxes.Messages[0].find("第2行"), std::string::npos) << Boxes.Messages[0];
    EXPECT_EQ(MonitorParam.Tasks[0].PageUrl, "http://127.0.0.1/list");
    EXPECT_EQ(MonitorParam.Tasks[0].CheckFormula, SampleTask().CheckFormula);
    // The fixed row with 包含 "<b>": row 1.
    F->ConditionRows[0]->Edit1->setText("果");
    F->ComboBox24->setCurrentIndex(4);
    F->Edit21->setText("<b>");
    Boxes.Messages.clear();
    // The test-3 button runs the same row check as saving, naming row 1 for the fixed row's "<b>".
    F->Button22Click();
    ASSERT_EQ(Boxes.Messages.size(), 1u);
    EXPECT_NE(Boxes.Messages[0].find("第1行"), std::string::npos);
    // "5" is stored and read back.
    F->ComboBox24->setCurrentIndex(2);
    F->Edit21->setText("5");
    Boxes.Messages.clear();
    F->SubmitClick();
    EXPECT_TRUE(Boxes.Messages.empty());
    // After a valid save, the fixed row's new value 5 replaces 10 in the stored formula, and the
    // added row is kept.
    EXPECT_EQ(MonitorParam.Tasks[0].CheckFormula, Ch(2) + ">5|" + Ch(1) + "^果");
}

TEST_F(EditorBody, FaultyGrabFormulaShowsTheNormalisersMessages) {
    F->Edit1->setText("t");
    // A grab formula with no field marker fails normalisation. The normaliser's message is shown,
    // the new task gets an empty grab formula, and the typed text is not overwritten.
    SetViewText(F->RichEdit1, "<td>abc</td>");
    F->SubmitClick();
    ASSERT_FALSE(Boxes.Messages.empty());
    EXPECT_EQ(Boxes.Messages[0], std::string(GrabFormulaMessage(3)));
    EXPECT_EQ(MonitorParam.Tasks.back().GrabFormula, "");
    // The typed text stays in the view.
    EXPECT_EQ(ViewText(F->RichEdit1), "<td>abc</td>");
}

TEST_F(EditorBody, FieldMarkerButtonsInsertAtTheCaretAndSkipNamesInUse) {
    SetViewText(F->RichEdit1, "<td></td>{>ab<}");
    // The caret sits after "<td>" with nothing selected. Button8 inserts the first free name aa,
    // then skips ab because it is in the text and inserts ac.
    SetViewSelection(F->RichEdit1, 4, 0);
    F->Button8Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "<td>{>aa<}</td>{>ab<}");
    F->Button8Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "<td>{>aa<}{>ac<}</td>{>ab<}");
    EXPECT_EQ(CurrentFieldName(), "ac");
    // The wildcard replaces the selection.
    SetViewSelection(F->RichEdit1, 0, 4);
    F->Button9Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "[*]{>aa<}{>ac<}</td>{>ab<}");
    // Every name taken: said so, nothing inserted.
    std::string All;
    // Builds a text holding every name FollowingFieldName yields from aa up to zz, so no name is
    // free.
    for (std::string N = "aa";; N = FollowingFieldName(N)) {
        All += "{>" + N + "<}";
        if (N == "zz") break;
    }
    SetViewText(F->RichEdit1, All);
    // With no free name, the text stays unchanged and exactly one message is shown.
    F->Button8Click();
    EXPECT_EQ(ViewText(F->RichEdit1), All);
    ASSERT_EQ(Boxes.Messages.size(), 1u);
}

TEST_F(EditorBody, ConfirmNormalisesAndRefillsTheFieldListsKeepingIndexes) {
    F->EditTask(0);
    F->Button21Click();
    ASSERT_EQ(F->ConditionRows.size(), 2u);
    // The second row's ComboBox3 picks field 2 (ab) before the formula is reduced to the single
    // field x.
    F->ConditionRows[1]->ComboBox3->setCurrentIndex(2);
    SetViewText(F->RichEdit1, "  <td>{>x<}</td>  ");
    // Confirming trims the surrounding blanks and refills every field list. A selection whose
    // field still exists keeps its index, and one whose field vanished becomes -1.
    F->Button6Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "<td>{>x<}</td>");
    EXPECT_EQ(F->ComboBox21->count(), 2);
    EXPECT_EQ(F->ComboBox21->itemText(1).toStdString(), "x");
    EXPECT_EQ(F->ComboBox21->currentIndex(), -1); // field 2 is gone
    EXPECT_EQ(F->ConditionRows[0]->ComboBox1->currentIndex(), 1);
    EXPECT_EQ(F->ConditionRows[1]->ComboBox3->currentIndex(), -1);
    EXPECT_EQ(F->ConditionRows[1]->ComboBox3->count(), 2);
}

TEST_F(EditorBody, RowsAreAddedCopyingTheRowAboveAndRemovedWithTagsRenumbered) {
    SetViewText(F->RichEdit1, "<td>{>aa<}</td><td>{>ab<}</td>");
    F->Button6Click();
    // Sets up the fixed row. The first added row copies it, with its leading combo at 0.
    F->ComboBox21->setCurrentIndex(2);
    F->ComboBox22->setCurrentIndex(1);
    F->ComboBox23->setCurrentIndex(1);
    F->ComboBox24->setCurrentIndex(3);
    F->Edit21->setText("v");
    F->Button21Click();
    ASSERT_EQ(F->ConditionRows.size(), 1u);
    TFrame6* A = F->ConditionRows[0];
    EXPECT_EQ(A->Choice(), (TConditionChoice{0, 2, 1, 1, 3, "v"}));
    EXPECT_EQ(A->ComboBox1->count(), 3);
    A->ComboBox0->setCurrentIndex(1);
    A->Edit1->setText("w");
    // The second added row copies the row above, including its leading choice and its text "w",
    // and gets Tag 1 and a distinct object name.
    F->Button21Click();
    ASSERT_EQ(F->ConditionRows.size(), 2u);
    TFrame6* B = F->ConditionRows[1];
    EXPECT_EQ(B->Choice(), (TConditionChoice{1, 2, 1, 1, 3, "w"}));
    EXPECT_EQ(B->Tag, 1);
    EXPECT_NE(A->objectName(), B->objectName());
    EXPECT_TRUE(A->objectName().startsWith("Frame6"));
    // The new row comes before "测试3>>" in the tab order.
    QWidget* W = B->Button1->nextInFocusChain();
    while (W && W != F->Button22 && W != B) W = W->nextInFocusChain();
    EXPECT_EQ(W, F->Button22);
    // The formula lists the fixed row, then both added rows in order, joined by "|".
    EXPECT_EQ(F->BuildValidationFormula(), Ch(2) + "+" + Ch(1) + "!v|" + Ch(2) + "+" + Ch(1) + "!w|" + Ch(2) + "+" +
                                               Ch(1) + "!w");
    // Removing the first: the second becomes Tag 0.
    A->Button1->click();
    ASSERT_EQ(F->ConditionRows.size(), 1u);
    EXPECT_EQ(F->ConditionRows[0], B);
    EXPECT_EQ(B->Tag, 0);
    EXPECT_TRUE(A->isHidden());
    // A row already removed is ignored.
    F->DeleteConditionRow(A);
    F->DeleteConditionRow(nullptr);
    EXPECT_EQ(F->ConditionRows.size(), 1u);
    // Lets pending events for the removed row run before the fixture deletes the window.
    PumpFor(20);
}

TEST_F(EditorBody, LoadingAFormulaThatCannotBeReadSaysSoAndShowsEmptyRows) {
    // A check formula that cannot be parsed gives one message on loading. No added rows appear,
    // and the fixed row is reset to the empty field and an empty value.
    MonitorParam.Tasks[1].CheckFormula = "not a formula";
    F->EditTask(1);
    ASSERT_EQ(Boxes.Messages.size(), 1u);
    EXPECT_TRUE(F->ConditionRows.empty());
    EXPECT_EQ(F->ComboBox21->currentIndex(), 0);
    EXPECT_EQ(F->Edit21->text().toStdString(), "");
}

TEST_F(EditorBody, LayoutHelpers) {
    // The splitter can be dragged only while the given size is below 560.
    EXPECT_TRUE(F->Splitter1CanResize(559));
    EXPECT_FALSE(F->Splitter1CanResize(560));
    // Six added rows with a 300-pixel-high window make the scroll box scroll vertically.
    for (int I = 0; I < 6; ++I) F->Button21Click();
    Window->resize(800, 300);
    Window->show();
    PumpFor(50);
    QScrollBar* V = F->ScrollBox1->verticalScrollBar();
    ASSERT_GT(V->maximum(), 0);
    V->setValue(0);
    // A wheel delta of -120 scrolls down by one single step, and +120 scrolls back up to the top.
    F->ScrollBox1MouseWheel(-120);
    EXPECT_EQ(V->value(), V->singleStep());
    F->ScrollBox1MouseWheel(120);
    EXPECT_EQ(V->value(), 0);
}

// The red marks as the user sees them: each "*" in the row of the entry it marks, left of its
// caption; the "<" left of both URL captions, between the two URL rows, and nothing of it right of
// the entries.
TEST_F(ShownEditor, RedMarksStandInTheirRows) {
    // Maps a widget's rectangle into FieldPanel coordinates, so marks, captions and entries in
    // different parents can be compared.
    auto Box = [&](const QWidget* W) { return QRect(W->mapTo(F->FieldPanel, QPoint(0, 0)), W->size()); };
    struct {
        QLabel* Mark;
        QLabel* Caption;
        QLineEdit* Entry;
    } Rows[] = {{F->Label12, F->Label1, F->Edit1},
                {F->StaticText1, F->Label3, F->Edit3},
                {F->Label10, F->Label6, F->Edit6},
                {F->Label11, F->Label5, F->Edit5}};
    for (const auto& R : Rows) {
        const std::string Name = R.Mark->objectName().toStdString();
        ASSERT_TRUE(R.Mark->isVisible()) << Name;
        const QRect M = Box(R.Mark), E = Box(R.Entry);
        EXPECT_GE(M.center().y(), E.top()) << Name;
        EXPECT_LE(M.center().y(), E.bottom()) << Name;
        EXPECT_LE(M.right(), Box(R.Caption).left()) << Name;
    }
    const QRect Bracket = Box(F->StaticText2);
    ASSERT_TRUE(F->StaticText2->isVisible());
    EXPECT_LE(Bracket.right(), Box(F->Label2).left());
    EXPECT_LE(Bracket.right(), Box(F->Label3).left());
    EXPECT_GT(Bracket.center().y(), Box(F->Edit2).center().y());
    EXPECT_LT(Bracket.center().y(), Box(F->Edit3).center().y());
    EXPECT_LT(Bracket.right(), Box(F->Edit3).left());
}

// --- The window -------------------------------------------------------------------------------

TEST_F(ShownEditor, ClosingUnchangedAsksNothing) {
    // After loading the template, the name is not compared, so typing one leaves nothing unsaved
    // and Esc closes without asking.
    F->EditTask(-1);
    F->Edit1->setText("默认名称");
    Window->reject();
    EXPECT_TRUE(Boxes.Questions.empty());
    EXPECT_FALSE(Window->isVisible());
}

TEST_F(ShownEditor, ClosingWithChangesAsksAndNoKeepsTheWindowOpen) {
    F->EditTask(0);
    F->Edit6->setText("99");
    Boxes.Answer = TDialogAnswer::No;
    // Answering No keeps the window open, and the unsaved check has already focused the changed
    // entry Edit6.
    Window->reject(); // Esc
    EXPECT_EQ(Boxes.Questions, std::vector<std::string>{"有未保存的内容，确定关闭吗?"});
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(Focused(), F->Edit6);
    EXPECT_FALSE(Window->close()); // the title bar's close asks as well
    EXPECT_EQ(Boxes.Questions.size(), 2u);
    Boxes.Answer = TDialogAnswer::Yes;
    // Answering Yes closes the window and drops the held index. The next EditTask(0) therefore
    // reloads the stored 60 instead of keeping the edited 99.
    EXPECT_TRUE(Window->close());
    EXPECT_FALSE(Window->isVisible());
    // Yes reloads the task next time: no task held.
    EXPECT_EQ(F->TaskIndex, -1);
    F->EditTask(0);
    EXPECT_EQ(F->Edit6->text().toStdString(), "60");
}

} // namespace

// Checks that AddTestLines on a list of texts leaves the memo with the same text and block count
// as AddTestLine called once per text.
TEST_F(EditorBody, TestReportTextsAddedAtOnceEqualThemAddedOneByOne) {
    // Texts with line breaks of their own, empty texts (also first, while the memo has no text)
    // and many record lines, into an empty memo and into one that holds text.
    std::mt19937 Random(4107);
    auto RandomTexts = [&](size_t Count) {
        std::vector<std::string> Texts;
        for (size_t K = 0; K < Count; ++K) {
            // Kind 0 gives an empty text, 1 a header wrapped in CR LF, and 2 a line ending in CR
            // LF. Kinds 3 to 9 give a record line numbered by its position.
            const int Kind = static_cast<int>(Random() % 10);
            Texts.push_back(Kind == 0   ? std::string()
                            : Kind == 1 ? "\r\n<----------------以下是抓取到的内容---------------->\r\n"
                            : Kind == 2 ? "a\r\n"
                                        : std::to_string(K) + "\t: link=x" + std::to_string(K) + "\t| text=y");
        }
        return Texts;
    };
    // A second window gets the one-by-one additions, so both memos start from the same state.
    TForm2 Other;
    TFrame5* One = Other.Editor;
    for (int Round = 0; Round < 40; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        // Every fourth round starts both memos empty; the other rounds append to text already
        // there.
        if (Round % 4 == 0) {
            F->Memo1->clear();
            One->Memo1->clear();
        }
        // The last round adds 17240 texts at once to cover a large batch; the others add up to
        // five.
        std::vector<std::string> Texts = RandomTexts(Round == 39 ? 17240 : Random() % 6);
        // Every eighth round starts with two empty texts, and those rounds also start with an
        // empty memo.
        if (Round % 8 == 0) Texts.insert(Texts.begin(), {std::string(), std::string()});
        F->AddTestLines(Texts);
        for (const std::string& Text : Texts) One->AddTestLine(Text);
        ASSERT_EQ(F->Memo1->toPlainText().toStdString(), One->Memo1->toPlainText().toStdString());
        ASSERT_EQ(F->Memo1->blockCount(), One->Memo1->blockCount());
    }
}
