// The editor body and window headless: loading, the unsaved-changes test, saving with every
// check and message, the field-marker buttons, the condition rows and the window's close query.
#include <gtest/gtest.h>

#include <QApplication>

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

std::string Ch(int N) {
    return std::string(1, static_cast<char>(N));
}

// Answers every box without showing it and records what it said.
struct TBoxes {
    std::vector<std::string> Messages;
    std::vector<std::string> Questions;
    TDialogAnswer Answer = TDialogAnswer::No;
    TBoxes() {
        TEditorDialogs::Inform = [this](QWidget*, const std::string& T) { Messages.push_back(T); };
        TEditorDialogs::Ask = [this](QWidget*, const std::string& T, bool) {
            Questions.push_back(T);
            return Answer;
        };
    }
    ~TBoxes() {
        TEditorDialogs::Inform = nullptr;
        TEditorDialogs::Ask = nullptr;
    }
};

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
    T.CheckFormula = Ch(2) + ">10|" + Ch(1) + "^果";
    T.TestResult = "line1\r\nline2";
    return T;
}

class EditorBody : public ::testing::Test {
  protected:
    void SetUp() override {
        browser_test::App();
        MonitorParam.Tasks.clear();
        MonitorParam.Tasks.push_back(SampleTask());
        TTaskParam Second = SampleTask();
        Second.Name = "second";
        MonitorParam.Tasks.push_back(Second);
        ResetFieldNames();
        Window = new TForm2();
        F = Window->Editor;
    }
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
    EXPECT_EQ(F->PageControl1->count(), 3);
    EXPECT_EQ(F->PageControl1->tabText(0).toStdString(), "测试结果");
    EXPECT_EQ(F->PageControl1->tabText(1).toStdString(), "伪代码");
    EXPECT_EQ(F->PageControl1->tabText(2).toStdString(), "浏览器");
    EXPECT_FALSE(F->PageControl1->isTabVisible(1));
    EXPECT_FALSE(F->PageControl1->isTabVisible(2));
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
    EXPECT_EQ(F->ComboBox21->currentIndex(), 2);
    EXPECT_EQ(F->ComboBox24->currentIndex(), 2);
    ASSERT_EQ(F->ConditionRows.size(), 1u);
    EXPECT_EQ(F->ConditionRows[0]->ComboBox0->currentIndex(), 1); // 或者
    EXPECT_EQ(F->ConditionRows[0]->ComboBox1->currentIndex(), 1);
    EXPECT_EQ(F->ConditionRows[0]->ComboBox4->currentIndex(), 4);
    EXPECT_EQ(F->ConditionRows[0]->Edit1->text().toStdString(), "果");
    EXPECT_EQ(F->BuildValidationFormula(), MonitorParam.Tasks[0].CheckFormula);
    EXPECT_FALSE(F->IsModified());
    // The grab formula is coloured.
    EXPECT_EQ(F->AppliedSpans(F->RichEdit1).size(), 6u);
}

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
    F->EditTask(-1);
    EXPECT_EQ(F->TaskIndex, -1);
    EXPECT_EQ(F->Edit3->text().toStdString(), "");
    EXPECT_EQ(F->Edit5->text().toStdString(), "10");
    EXPECT_EQ(F->ComboBox1->currentIndex(), 1);
    // A save now appends; neither stored task is written over.
    F->Edit1->setText("new one");
    F->SubmitClick();
    ASSERT_EQ(MonitorParam.Tasks.size(), 3u);
    EXPECT_EQ(MonitorParam.Tasks[1].Name, "second");
    EXPECT_EQ(MonitorParam.Tasks[2].Name, "newone");
    EXPECT_TRUE(F->IsNew);
    EXPECT_EQ(F->TaskIndex, 2);
}

TEST_F(EditorBody, IndexOutsideTheArrayLoadsTheTemplate) {
    F->EditTask(7);
    EXPECT_EQ(F->TaskIndex, -1);
    EXPECT_EQ(F->Edit6->text().toStdString(), "150");
}

} // namespace
