// The task list: filling, the summary, every list command (also through its shortcuts and by
// dragging with the mouse), the popup's enabling, synchronising the task array, and task-set
// export and import. Dialogs are answered by recorders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QRadioButton>
#include <QTimer>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/MainLink.h"
#include "app/myFrame2.h"
#include "app/myFrame8.h"
#include "editor/Unit2.h"
#include "editor/Unit3.h"
#include "core/TaskStore.h"
#include "engine/GrabFormula.h"
#include "engine/ServiceClient.h"
#include "platform/TStringList.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/TempDir.h"

namespace {

// --- Dialog recorders -----------------------------------------------------------------------------
std::vector<std::string> Messages;
// Unlike the login tests, errors are kept apart from messages here, so a test can tell a failed
// file operation from a refusal.
std::vector<std::string> Errors;
std::vector<std::string> Questions;
std::vector<std::string> DialogTitles;
// Every yes/no question is answered with this value; SetUp resets it to true.
bool Answer = true;
// Stands for the file picked in the open or save dialog. An empty value acts as a cancelled
// dialog: the commands then write and read nothing.
QString ChosenFile;

void RecordMessage(QWidget*, const QString& Text) {
    Messages.push_back(Text.toStdString());
}
void RecordError(QWidget*, const QString& Text) {
    Errors.push_back(Text.toStdString());
}
bool RecordQuestion(QWidget*, const QString& Text) {
    Questions.push_back(Text.toStdString());
    return Answer;
}
// One function serves both the save and the open dialog. Each call records the title and checks
// that the task-set filter and suffix were passed.
QString ChooseFile(QWidget*, const QString& Title, const QString& Filter, const QString& Suffix) {
    DialogTitles.push_back(Title.toStdString());
    EXPECT_EQ(Filter, "*.net");
    EXPECT_EQ(Suffix, "net");
    return ChosenFile;
}

class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    std::vector<QUrl> Opened;
  public slots:
    void Open(const QUrl& Url) { Opened.push_back(Url); }
};

// The page URL is derived from the name. This lets the worker test detect a torn task by checking
// that the two still match.
TTaskParam MakeTask(const std::string& Name, uint8_t Checked = 0, uint8_t Selected = 0) {
    TTaskParam T;
    T.Name = Name;
    T.PageUrl = "http://127.0.0.1/" + Name;
    T.GrabFormula = "<td>{>aa<}</td>";
    T.Timeout = 30000;
    T.RefreshInterval = 10000;
    T.Checked = Checked;
    T.Selected = Selected;
    return T;
}

// Reads the task array, not the list. The two differ until something synchronises them, which
// several tests check.
std::vector<std::string> TaskNames() {
    std::lock_guard<std::mutex> L(TaskStateLock);
    std::vector<std::string> Out;
    for (const TTaskParam& T : MonitorParam.Tasks) Out.push_back(T.Name);
    return Out;
}

// Each test gets its own data folder, fresh dialog recorders and an empty MonitorParam. The frame
// itself is built later by Create.
struct ListFixture : ::testing::Test {
    std::unique_ptr<QWidget> Host;
    TFrame2* Frame = nullptr;
    std::string Dir;

    void SetUp() override {
        browser_test::App();
        Messages.clear();
        Errors.clear();
        Questions.clear();
        DialogTitles.clear();
        Answer = true;
        ChosenFile.clear();
        TUserDialogs::ShowMessage = &RecordMessage;
        TUserDialogs::ShowError = &RecordError;
        TUserDialogs::AskYesNo = &RecordQuestion;
        TUserDialogs::SaveFileName = &ChooseFile;
        TUserDialogs::OpenFileName = &ChooseFile;
        // The folder is unique per test, so store files and exports never collide between tests.
        Dir = MakeTestTempDir("tasklist");
        // The data folder: the list writes the task store there.
        setenv("TUVREL_HOME", Dir.c_str(), 1);
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam();
    }
    void TearDown() override {
        Host.reset();
        TUserDialogs::Reset();
        unsetenv("TUVREL_HOME");
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam();
    }
    // The tasks go into the array before the frame is built, because the frame fills its list from
    // the array when constructed. The window is then activated and the list focused, so Ctrl
    // shortcuts reach the list.
    void Create(std::vector<TTaskParam> Tasks) {
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam.Tasks = std::move(Tasks);
        }
        Host = std::make_unique<QWidget>();
        auto* Layout = new QVBoxLayout(Host.get());
        Frame = new TFrame2(Host.get());
        Layout->addWidget(Frame);
        Host->show();
        Host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Host.get()));
        Frame->CheckListBox1->setFocus();
        QApplication::processEvents();
    }
    // Names the tasks T1 to TCount, with default flags. Count 0 gives an empty list.
    void CreateNamed(int Count) {
        std::vector<TTaskParam> Tasks;
        for (int I = 1; I <= Count; ++I) Tasks.push_back(MakeTask("T" + std::to_string(I)));
        Create(std::move(Tasks));
    }
    TCheckListBox* List() const { return Frame->CheckListBox1; }
    // Item texts have the form "N - Name", with N counted from 1 in list order.
    std::vector<std::string> Items() const {
        std::vector<std::string> Out;
        for (int I = 0; I < List()->count(); ++I) Out.push_back(List()->item(I)->text().toStdString());
        return Out;
    }
    std::vector<bool> Checks() const {
        std::vector<bool> Out;
        for (int I = 0; I < List()->count(); ++I) Out.push_back(List()->Checked(I));
        return Out;
    }
    // ValuePanels holds the eleven summary values, in the order of the labels Label11 to Label21.
    std::string Panel(int I) const { return Frame->ValuePanels[static_cast<size_t>(I)]->text().toStdString(); }
    void Select(int Row) { List()->setCurrentRow(Row); }
    // Presses Ctrl with the given key on the list. If a modal dialog or another window took
    // activation, the host is activated again first.
    void Key(int K) {
        // The shortcuts belong to the list: it has the focus in the active window.
        if (QApplication::activeWindow() != Host.get()) {
            Host->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(Host.get()));
        }
        List()->setFocus();
        QTest::keyClick(List(), static_cast<Qt::Key>(K), Qt::ControlModifier);
        QApplication::processEvents();
    }
    QPoint RowCentre(int Row) const { return List()->visualItemRect(List()->item(Row)).center(); }
    // Presses on the source row, moves a few pixels in steps as a hand would, then moves to the
    // target and releases there. Pending events are processed, so the drop has been handled when
    // this returns.
    void Drag(int From, QPoint To) {
        QWidget* V = List()->viewport();
        const QPoint Start = RowCentre(From);
        QTest::mousePress(V, Qt::LeftButton, Qt::NoModifier, Start);
        QTest::mouseMove(V, Start + QPoint(0, 3));
        QTest::mouseMove(V, Start + QPoint(0, 8));
        QTest::mouseMove(V, To);
        QTest::mouseRelease(V, Qt::LeftButton, Qt::NoModifier, To);
        QApplication::processEvents();
    }
    std::string File(const std::string& Name) const { return Dir + "/" + Name; }
};

// The steps of the readable validation formula taken literally: walk, replace in place, go on
// after the operator; then the two replacements.
std::string LiteralRender(std::string S, std::string_view Grab) {
    // Serves as a step-by-step reference for RenderValidationFormula. It scans from the second
    // byte. When a byte is an operator and the byte before it is a field number from 1 to Count,
    // the number is replaced by that field's name and the scan jumps past the operator. Example:
    // "\x01>100" with the single name 价格 replaces position 0 with the 6-byte name and resumes at
    // index 7, just after '>'.
    TStringList Names;
    GetFieldNames(Grab, &Names);
    // The length 11 keeps the leading NUL in the operator set. Built from the literal alone, the
    // string would stop at that NUL and be empty.
    const std::string Ops("\0!#*+-/<=>^", 11);
    size_t I = 1;
    while (I < S.size()) {
        const int N = static_cast<unsigned char>(S[I - 1]);
        // The byte before is read as unsigned, so high bytes count as large numbers and never
        // match a field.
        if (Ops.find(S[I]) != std::string::npos && N >= 1 && N <= Names.Count()) {
            const std::string Name = Names[N - 1];
            S.replace(I - 1, 1, Name);
            // The name now fills [I-1, I-1+size), so the operator sits at I-1+size. Resuming one
            // past it means bytes inside the inserted name are never read as field numbers.
            I = I - 1 + Name.size() + 1;
        } else {
            ++I;
        }
    }
    auto ReplaceAll = [](std::string& T, const std::string& From, const std::string& To) {
        // The search resumes after the inserted text, so a replacement is never scanned again.
        for (size_t P = T.find(From); P != std::string::npos; P = T.find(From, P + To.size())) T.replace(P, From.size(), To);
    };
    ReplaceAll(S, "&", "_并且_");
    ReplaceAll(S, "|", "_或者_");
    return S;
}

} // namespace

// --- Layout ---------------------------------------------------------------------------------------

TEST_F(ListFixture, ComponentsCaptionsAndMenuItems) {
    CreateNamed(0);
    EXPECT_EQ(Frame->size(), QSize(343, 527));
    EXPECT_EQ(Frame->GroupBox2->title(), "[ 任务管理 ]");
    EXPECT_EQ(Frame->GroupBox1->title(), "[ 任务概要 ]");
    EXPECT_EQ(Frame->Button1->text(), "新建");
    EXPECT_EQ(Frame->Button2->text(), "修改");
    EXPECT_EQ(Frame->Button3->text(), "删除");
    EXPECT_EQ(Frame->Button4->text(), "执行");
    EXPECT_EQ(Frame->Button8->text(), "···");
    EXPECT_EQ(Frame->Button8->toolTip(), "设置");
    EXPECT_EQ(Frame->Label40->text(), "v 1.9.1");
    EXPECT_FALSE(Frame->Label40->isEnabled());
    // Each caption LabelK pairs with a value StaticTextK for K from 11 to 21, and each StaticText
    // is the ValuePanels entry at the same position. The values start as seven blanks, in plain
    // text.
    const char* Rows[] = {"任务名称：", "导引URL：", "网页URL：", "页面元素：", "连接超时：", "刷新频率：",
                          "抓取公式：", "更新检查：", "清除标记：", "验证公式：", "推送外挂："};
    for (int I = 0; I < 11; ++I) {
        auto* L = Frame->findChild<QLabel*>(QString("Label%1").arg(11 + I));
        ASSERT_NE(L, nullptr);
        EXPECT_EQ(L->text().toStdString(), Rows[I]);
        auto* V = Frame->findChild<QLabel*>(QString("StaticText%1").arg(11 + I));
        ASSERT_NE(V, nullptr);
        EXPECT_EQ(V, Frame->ValuePanels[static_cast<size_t>(I)]);
        EXPECT_EQ(V->text(), "       ");
        EXPECT_EQ(V->textFormat(), Qt::PlainText);
    }
    // The popup order, with the separators given as entries with an empty caption.
    struct Item {
        QAction* Action;
        const char* Name;
        const char* Caption;
        const char* Key;
    } Menu[] = {{Frame->N1, "N1", "上移(点选)", "Ctrl+U"},   {Frame->N2, "N2", "下移(点选)", "Ctrl+D"},
                {Frame->N11, "N11", "", ""},                 {Frame->N12, "N12", "全选(勾选)", "Ctrl+A"},
                {Frame->N13, "N13", "反选(勾选)", "Ctrl+R"}, {Frame->N7, "N7", "", ""},
                {Frame->N9, "N9", "克隆(点选)", "Ctrl+C"},   {Frame->N3, "N3", "", ""},
                {Frame->N8, "N8", "导入", "Ctrl+I"},         {Frame->N4, "N4", "另存(勾选)为...", "Ctrl+S"}};
    const QList<QAction*> Actions = Frame->PopupMenu1->actions();
    ASSERT_EQ(Actions.size(), 10);
    for (int I = 0; I < 10; ++I) {
        EXPECT_EQ(Actions[I], Menu[I].Action);
        EXPECT_EQ(Actions[I]->objectName().toStdString(), Menu[I].Name);
        // An entry counts as a separator exactly when its expected caption is empty; only real
        // items have their text and shortcut checked.
        EXPECT_EQ(Actions[I]->isSeparator(), *Menu[I].Caption == 0);
        if (*Menu[I].Caption) {
            EXPECT_EQ(Actions[I]->text().toStdString(), Menu[I].Caption);
            EXPECT_EQ(Actions[I]->shortcut().toString().toStdString(), Menu[I].Key);
        }
    }
}

// --- Filling and the summary ----------------------------------------------------------------------

TEST_F(ListFixture, FillsFromTheArrayWithChecksAndTheLastSelectedTask) {
    // Both A and C are marked Selected. The list selects the last such task, C at row 2, and the
    // summary shows it. ItemTask maps each row to its index in the array.
    Create({MakeTask("A", 1, 1), MakeTask("B", 0, 0), MakeTask("C", 1, 1), MakeTask("D")});
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - A", "2 - B", "3 - C", "4 - D"}));
    EXPECT_EQ(Checks(), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(List()->ItemIndex(), 2);
    EXPECT_EQ(Panel(0), "C");
    for (int P = 0; P < 4; ++P) EXPECT_EQ(Frame->ItemTask(P), P);
}

// With no tasks, the panels keep their initial seven blanks. ShowTaskSummary(-1) instead sets them
// to "", as a later test shows. Ctrl+S still answers with the need-to-check message before the
// popup ever computed its enabling.
TEST_F(ListFixture, EmptyStoreKeepsBlankPanelsAndRefusesWhatNeedsASelection) {
    CreateNamed(0);
    EXPECT_EQ(List()->count(), 0);
    EXPECT_EQ(List()->ItemIndex(), -1);
    EXPECT_EQ(Panel(0), "       ");
    Frame->Button2->click();
    EXPECT_EQ(Messages, (std::vector<std::string>{"先选择要修改的任务！"}));
    // Export through its shortcut before the menu was ever opened.
    Messages.clear();
    Key(Qt::Key_S);
    EXPECT_EQ(Messages, (std::vector<std::string>{"请先勾选需要另存的任务！"}));
    Frame->PopupMenu1Popup();
    EXPECT_FALSE(Frame->N1->isEnabled());
    EXPECT_FALSE(Frame->N2->isEnabled());
    EXPECT_FALSE(Frame->N4->isEnabled());
    EXPECT_FALSE(Frame->N9->isEnabled());
    EXPECT_TRUE(Frame->N8->isEnabled());
    EXPECT_TRUE(Frame->N12->isEnabled());
    EXPECT_TRUE(Frame->N13->isEnabled());
}

// The first task exercises every summary rule. An empty guide URL shows "未设置" and has no tooltip.
// A timeout of 1999 ms shows "1 秒", because the seconds are truncated. A CompareMode of 1 and 0
// give the two compare texts. The check formula is rendered through the grab formula's field
// names.
TEST_F(ListFixture, SummaryShowsEveryFieldOfTheSelectedTask) {
    TTaskParam T = MakeTask("价格");
    T.GuideUrl = "";
    T.PageUrl = "http://127.0.0.1:1/p";
    T.ElementId = "btn";
    T.Timeout = 1999;
    T.RefreshInterval = 61000;
    T.GrabFormula = "<b>{>价格<}</b>";
    T.CheckFormula = std::string("\x01>100", 5);
    T.CompareMode = 1;
    T.ClearHtml = 1;
    T.PushToPlugin = 0;
    TTaskParam U = MakeTask("");
    U.CompareMode = 0;
    U.ClearHtml = 0;
    U.PushToPlugin = 1;
    U.PageUrl = "";
    U.GrabFormula = "";
    Create({T, U});
    Select(0);
    const char* Expected[] = {"价格", "未设置", "http://127.0.0.1:1/p", "btn", "1 秒", "61 秒", "<b>{>价格<}</b>",
                              "比较上一屏记录", "是", "价格>100", "否"};
    for (int I = 0; I < 11; ++I) EXPECT_EQ(Panel(I), Expected[I]) << I;
    EXPECT_EQ(Frame->ValuePanels[1]->toolTip(), "");
    EXPECT_EQ(Frame->ValuePanels[2]->toolTip(), "http://127.0.0.1:1/p");
    EXPECT_EQ(Frame->ValuePanels[9]->toolTip(), "价格>100");

    Select(1);
    // An empty task name stays empty, while empty URLs, element and formulas show "未设置".
    const char* Second[] = {"", "未设置", "未设置", "未设置", "30 秒", "10 秒", "未设置",
                            "比较所有记录", "否", "未设置", "是"};
    for (int I = 0; I < 11; ++I) EXPECT_EQ(Panel(I), Second[I]) << I;
    // Tooltips are set only where a value is present; unset panels carry none.
    for (int I : {1, 2, 3, 6, 9}) EXPECT_EQ(Frame->ValuePanels[static_cast<size_t>(I)]->toolTip(), "") << I;

    // A negative index blanks every panel to the empty string.
    Frame->ShowTaskSummary(-1);
    for (int I = 0; I < 11; ++I) EXPECT_EQ(Panel(I), "") << I;
}

// Task data is never rendered as markup. Panels use plain text, and the URL tooltip holds the
// escaped form, because a tooltip would otherwise be taken as rich text.
TEST_F(ListFixture, TaskDataShowsAsPlainText) {
    TTaskParam T = MakeTask("<img src=http://127.0.0.1:9/x.png>");
    T.PageUrl = "<b>bold</b>";
    Create({T});
    Select(0);
    EXPECT_EQ(Panel(0), "<img src=http://127.0.0.1:9/x.png>");
    for (QLabel* P : Frame->ValuePanels) EXPECT_EQ(P->textFormat(), Qt::PlainText);
    EXPECT_FALSE(Frame->ValuePanels[2]->toolTip().contains("<b>"));
    EXPECT_TRUE(Frame->ValuePanels[2]->toolTip().contains("&lt;b&gt;"));
}

// The cases cover field bytes becoming names and the joiners & and | becoming words. A joiner is
// replaced anywhere, even between plain text, as "\x02=a&b" shows. A field byte above the field
// count is kept. An operator at position 0 has no field before it. A NUL counts as an operator.
TEST(RenderValidationFormulaTest, FieldBytesBecomeNamesAndJoinersBecomeWords) {
    const std::string Grab = "<td>{>价格<}</td><td>{>名称<}</td>";
    struct Case {
        std::string Check, Expected;
    } Cases[] = {
        {std::string("\x01>100", 5), "价格>100"},
        {std::string("\x01>100&\x02=abc", 11), "价格>100_并且_名称=abc"},
        {std::string("\x01<5|\x02^x", 7), "价格<5_或者_名称^x"},
        {std::string("\x02=a&b", 5), "名称=a_并且_b"},
        // A field byte above the number of fields stays.
        {std::string("\x03>1", 3), std::string("\x03>1", 3)},
        // The first character is never an operator with a field before it.
        {std::string(">\x01", 2), std::string(">\x01", 2)},
        {std::string("\x01\0", 2), "价格" + std::string("\0", 1)},
        {"", ""},
    };
    for (const Case& C : Cases) EXPECT_EQ(TFrame2::RenderValidationFormula(C.Check, Grab), C.Expected);
}

// Compares the rendering with LiteralRender on 3000 random strings of length 0 to 11. The fixed
// seed makes any failing round reproducible from its number.
TEST(RenderValidationFormulaTest, SameResultAsTheStepByStepReplacement) {
    std::mt19937 Rng(13);
    const std::string Alphabet("\x01\x02\x03\x21\0!#*+-/<=>^&|a9", 19);
    // Names that themselves hold operators, joiners and field bytes.
    const std::vector<std::string> Grabs = {"", "{>a<}", "{>x&y<}{>!<}{>\x01<}", "{>价<}{>b|<}{>c<}"};
    for (int Round = 0; Round < 3000; ++Round) {
        std::string S;
        const int Len = static_cast<int>(Rng() % 12);
        for (int I = 0; I < Len; ++I) S += Alphabet[Rng() % Alphabet.size()];
        const std::string& G = Grabs[Rng() % Grabs.size()];
        ASSERT_EQ(TFrame2::RenderValidationFormula(S, G), LiteralRender(S, G)) << Round;
    }
}

// --- Commands -------------------------------------------------------------------------------------

TEST_F(ListFixture, DeleteSelectsTheNeighbourAndRenumbers) {
    // Deleting the last row selects the new last row. Deleting row 0 keeps row 0 selected.
    // Deleting the only task blanks the panels to "". A further delete with nothing selected does
    // nothing and shows no message.
    CreateNamed(3);
    Select(2);
    Frame->Button3->click();
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T1", "2 - T2"}));
    EXPECT_EQ(List()->ItemIndex(), 1);
    EXPECT_EQ(Panel(0), "T2");

    Select(0);
    Frame->Button3->click();
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T2"}));
    EXPECT_EQ(List()->ItemIndex(), 0);

    Frame->Button3->click();
    EXPECT_TRUE(Items().empty());
    for (int I = 0; I < 11; ++I) EXPECT_EQ(Panel(I), "");
    // Nothing selected: nothing happens.
    Frame->Button3->click();
    EXPECT_TRUE(Messages.empty());
}

// A delete removes the item only; the array keeps all three tasks. "执行" synchronises before
// calling OnExecute, so the handler already sees T1 and T3.
TEST_F(ListFixture, DeletedTaskLeavesTheArrayAtTheNextSync) {
    CreateNamed(3);
    Select(1);
    Frame->Button3->click();
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T1", "2 - T3"}));
    EXPECT_EQ(TaskNames().size(), 3u);
    int Executed = 0;
    Frame->OnExecute = [&](QObject* Sender) {
        EXPECT_EQ(Sender, Frame);
        ++Executed;
        EXPECT_EQ(TaskNames(), (std::vector<std::string>{"T1", "T3"}));
    };
    Frame->Button4->click();
    EXPECT_EQ(Executed, 1);
}

// The check mark and the selection travel with the moved task. Moving up at the first row, or down
// at the last, changes nothing. After the moves ItemTask is the identity again.
TEST_F(ListFixture, MoveUpAndDownCarryTheTaskAndItsCheckMark) {
    CreateNamed(3);
    List()->SetChecked(2, true);
    Select(2);
    Key(Qt::Key_U);
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T1", "2 - T3", "3 - T2"}));
    EXPECT_EQ(Checks(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(List()->ItemIndex(), 1);
    Frame->N1Click();
    Frame->N1Click(); // already first
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T3", "2 - T1", "3 - T2"}));
    EXPECT_EQ(List()->ItemIndex(), 0);
    Key(Qt::Key_D);
    Key(Qt::Key_D);
    Key(Qt::Key_D); // already last
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T1", "2 - T2", "3 - T3"}));
    EXPECT_EQ(Checks(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(List()->ItemIndex(), 2);
    EXPECT_EQ(Frame->ItemTask(2), 2);
}

// With no current row, the move, clone and delete commands change neither the list nor the array,
// and show no message.
TEST_F(ListFixture, ShortcutsWithNothingSelectedDoNothing) {
    CreateNamed(3);
    List()->clearSelection();
    for (int K : {Qt::Key_U, Qt::Key_D, Qt::Key_C}) Key(K);
    Frame->Button3->click();
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T1", "2 - T2", "3 - T3"}));
    EXPECT_EQ(TaskNames().size(), 3u);
    EXPECT_TRUE(Messages.empty());
}

// Dropping row 0 on row 2 removes T1 and inserts it at row 2, so T2 and T3 shift up. Its check
// mark follows, it becomes the current row, and the list leaves the drag state on release.
TEST_F(ListFixture, DraggingItemOneOntoItemThreeByMouse) {
    CreateNamed(4);
    List()->SetChecked(0, true);
    Drag(0, RowCentre(2));
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T2", "2 - T3", "3 - T1", "4 - T4"}));
    EXPECT_EQ(Checks(), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(List()->ItemIndex(), 2);
    EXPECT_FALSE(List()->Dragging());
    // Upwards: item 4 onto item 1.
    Drag(3, RowCentre(0));
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T4", "2 - T2", "3 - T3", "4 - T1"}));
    EXPECT_EQ(List()->ItemIndex(), 0);
}

// A drop back on the source row, or below the last item, changes nothing. CheckListBox1DragOver
// accepts a drag only when its source is the list itself.
TEST_F(ListFixture, DropsOnTheSameItemOrBesideTheItemsChangeNothing) {
    CreateNamed(3);
    const auto Before = Items();
    Drag(1, RowCentre(1) + QPoint(0, 1));
    EXPECT_EQ(Items(), Before);
    // Below the last item there is no target.
    const QPoint Below(RowCentre(2).x(), List()->visualItemRect(List()->item(2)).bottom() + 30);
    ASSERT_EQ(List()->itemAt(Below), nullptr);
    Drag(0, Below);
    EXPECT_EQ(Items(), Before);
    // The drop is refused for a source other than the list itself.
    Frame->DragStart = RowCentre(0);
    EXPECT_FALSE(Frame->CheckListBox1DragOver(List(), Frame, RowCentre(2)));
    EXPECT_TRUE(Frame->CheckListBox1DragOver(List(), List(), RowCentre(2)));
}

// The clone is inserted right after its source, unchecked, while the source stays selected. Ctrl+C
// here leaves the clipboard alone. The array gets the copy at its end (row 1 maps to index 3)
// until SyncTaskArray puts it in list order.
TEST_F(ListFixture, CloneInsertsAnUncheckedCopyAfterTheSource) {
    Create({MakeTask("A", 1), MakeTask("B", 1), MakeTask("C")});
    Select(0);
    QApplication::clipboard()->setText("before");
    Key(Qt::Key_C);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - A", "2 - A", "3 - B", "4 - C"}));
    EXPECT_EQ(Checks(), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(List()->ItemIndex(), 0);
    EXPECT_EQ(Frame->ItemTask(1), 3);
    EXPECT_EQ(TaskNames(), (std::vector<std::string>{"A", "B", "C", "A"}));
    Frame->SyncTaskArray();
    EXPECT_EQ(TaskNames(), (std::vector<std::string>{"A", "A", "B", "C"}));
}

// Ctrl+A checks every item but leaves the view's selection at one row. Ctrl+R inverts every check
// mark.
TEST_F(ListFixture, CheckAllAndInvertThroughTheirShortcuts) {
    CreateNamed(3);
    List()->SetChecked(1, true);
    Select(1);
    Key(Qt::Key_A);
    EXPECT_EQ(Checks(), (std::vector<bool>{true, true, true}));
    // Ctrl+A is the list's command, not the view's select-all.
    EXPECT_EQ(List()->selectedItems().size(), 1);
    List()->SetChecked(0, false);
    Key(Qt::Key_R);
    EXPECT_EQ(Checks(), (std::vector<bool>{true, false, false}));
}

// With one task at row 0, both moves stay enabled. With three, row 0 disables up and row 2
// disables down. With no selection, both moves stay on but clone turns off. Export follows whether
// any item is checked. Import, check all and invert are always enabled.
TEST_F(ListFixture, PopupEnablingFollowsTheSelectionAndTheChecks) {
    struct Case {
        int Count, Selected;
        bool AnyChecked;
        bool Up, Down, Export, Clone;
    } Cases[] = {
        {0, -1, false, false, false, false, false}, {1, 0, false, true, true, false, true},
        {1, -1, true, true, true, true, false},     {3, 0, false, false, true, false, true},
        {3, 2, true, true, false, true, true},      {3, 1, false, true, true, false, true},
        {3, -1, false, true, true, false, false},
    };
    for (const Case& C : Cases) {
        // The trace value count*10+row identifies the case; a selection of -1 subtracts one.
        SCOPED_TRACE(C.Count * 10 + C.Selected);
        Host.reset();
        CreateNamed(C.Count);
        if (C.Selected >= 0) Select(C.Selected);
        else List()->clearSelection();
        // When a case has a check, it is put on the last item.
        if (C.AnyChecked) List()->SetChecked(C.Count - 1, true);
        Frame->PopupMenu1Popup();
        EXPECT_EQ(Frame->N1->isEnabled(), C.Up);
        EXPECT_EQ(Frame->N2->isEnabled(), C.Down);
        EXPECT_EQ(Frame->N4->isEnabled(), C.Export);
        EXPECT_EQ(Frame->N9->isEnabled(), C.Clone);
        EXPECT_TRUE(Frame->N8->isEnabled() && Frame->N12->isEnabled() && Frame->N13->isEnabled());
    }
}

// The popup showed export disabled while nothing was checked. Once an item is checked, Ctrl+S
// still exports, so the menu's last enabling does not block the shortcut.
TEST_F(ListFixture, ShortcutsStillWorkAfterTheMenuShowedThemDisabled) {
    CreateNamed(2);
    Frame->PopupMenu1->popup(QPoint(0, 0));
    QApplication::processEvents();
    EXPECT_FALSE(Frame->N4->isEnabled());
    Frame->PopupMenu1->hide();
    QApplication::processEvents();
    List()->SetChecked(0, true);
    ChosenFile = QString::fromStdString(File("after.net"));
    List()->setFocus();
    Key(Qt::Key_S);
    EXPECT_TRUE(std::filesystem::exists(File("after.net")));
}

// --- Synchronising --------------------------------------------------------------------------------

TEST_F(ListFixture, SyncRebuildsTheArrayInListOrderWithChecksAndSelection) {
    // Synchronising rebuilds the array in list order. Check and selection flags are taken from the
    // list, and each task's data moves with it, as T1's page URL at index 3 shows. ItemTask
    // becomes the identity again.
    CreateNamed(4);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.Tasks[0].RunState = 6;
        MonitorParam.Tasks[0].PendingData = "x";
    }
    Drag(0, RowCentre(3));
    List()->SetChecked(1, true);
    Select(2);
    Frame->SyncTaskArray();
    EXPECT_EQ(TaskNames(), (std::vector<std::string>{"T2", "T3", "T4", "T1"}));
    std::lock_guard<std::mutex> L(TaskStateLock);
    const auto& T = MonitorParam.Tasks;
    EXPECT_EQ(T[1].Checked, 1);
    EXPECT_EQ(T[0].Checked + T[2].Checked + T[3].Checked, 0);
    EXPECT_EQ(T[2].Selected, 1);
    EXPECT_EQ(T[0].Selected + T[1].Selected + T[3].Selected, 0);
    EXPECT_EQ(T[3].PageUrl, "http://127.0.0.1/T1");
    for (int P = 0; P < 4; ++P) EXPECT_EQ(Frame->ItemTask(P), P);
}

// Three threads read tasks under TaskStateLock while the main thread moves tasks and synchronises
// 200 times. A task whose name and URL no longer match would reveal a half-rebuilt array. Reads
// above 0 proves the threads ran during the rebuilds.
TEST_F(ListFixture, SyncWhileWorkersStillReadTheArray) {
    CreateNamed(20);
    std::atomic<bool> Stop{false};
    std::atomic<int> Reads{0};
    std::atomic<bool> Torn{false};
    // Workers read their task by index under the lock, as they do while they end.
    std::vector<std::thread> Workers;
    for (int W = 0; W < 3; ++W)
        Workers.emplace_back([&, W] {
            while (!Stop) {
                std::lock_guard<std::mutex> L(TaskStateLock);
                const auto& T = MonitorParam.Tasks;
                if (!T.empty()) {
                    const TTaskParam& X = T[static_cast<size_t>(W) % T.size()];
                    if (X.PageUrl != "http://127.0.0.1/" + X.Name) Torn = true;
                }
                ++Reads;
            }
        });
    for (int Round = 0; Round < 200; ++Round) {
        // Odd rounds move the selected task down, so successive synchronisations really reorder
        // the array.
        if (Round % 2) Frame->N2Click();
        Select(Round % 20);
        Frame->SyncTaskArray();
    }
    Stop = true;
    for (auto& W : Workers) W.join();
    EXPECT_FALSE(Torn);
    EXPECT_GT(Reads.load(), 0);
    EXPECT_EQ(TaskNames().size(), 20u);
}

// --- Export and import ----------------------------------------------------------------------------

TEST_F(ListFixture, ExportWritesTheCheckedTasksInListOrder) {
    // After the drag the list reads B, C, A; checking rows 0 and 2 selects B and A. The dialog
    // title carries the count 2. The file holds B then A, with empty login data and zero AutoEnd
    // and EndFlags. The in-memory array keeps its old order.
    Create({MakeTask("A"), MakeTask("B"), MakeTask("C")});
    Drag(0, RowCentre(2)); // B C A
    List()->SetChecked(0, true);
    List()->SetChecked(2, true);
    ChosenFile = QString::fromStdString(File("set.net"));
    Key(Qt::Key_S);
    EXPECT_EQ(DialogTitles, (std::vector<std::string>{"2个监控任务另存为"}));
    EXPECT_TRUE(Questions.empty()); // no login data to ask about
    TMonitorParam Back;
    ASSERT_TRUE(LoadTaskStore(File("set.net"), Back));
    ASSERT_EQ(Back.Tasks.size(), 2u);
    EXPECT_EQ(Back.Tasks[0].Name, "B");
    EXPECT_EQ(Back.Tasks[1].Name, "A");
    EXPECT_EQ(Back.Nickname, "");
    EXPECT_EQ(Back.PasswordDigest, "");
    EXPECT_EQ(Back.AutoEnd, 0);
    EXPECT_EQ(Back.EndFlags, 0);
    // The array was not synchronised by the export.
    EXPECT_EQ(TaskNames(), (std::vector<std::string>{"A", "B", "C"}));
}

// The question is asked only when both a nickname and a digest are stored, and the answer decides
// whether they are written. AutoEnd and EndFlags are set in memory but always written as 0. Only
// the checked task T2 is exported.
TEST_F(ListFixture, ExportAsksAboutLoginDataOnlyWhenBothAreThere) {
    const std::string Digest(40, 'a');
    struct Case {
        const char* Name;
        std::string Nick, Digest;
        bool Answer;
        bool Asked, WithLogin;
    } Cases[] = {
        {"yes", "bob", Digest, true, true, true},
        {"no", "bob", Digest, false, true, false},
        {"no nickname", "", Digest, true, false, false},
        {"no digest", "bob", "", true, false, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Host.reset();
        CreateNamed(2);
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam.Nickname = C.Nick;
            MonitorParam.PasswordDigest = C.Digest;
            MonitorParam.AutoEnd = 27;
            MonitorParam.EndFlags = 3;
        }
        List()->SetChecked(1, true);
        Questions.clear();
        Answer = C.Answer;
        const std::string Path = File(std::string(C.Name) + ".net");
        ChosenFile = QString::fromStdString(Path);
        Frame->N4Click();
        EXPECT_EQ(Questions.size(), C.Asked ? 1u : 0u);
        if (C.Asked) {
            EXPECT_EQ(Questions[0], "另存配置文件，是否保存用户名、密码？");
        }
        TMonitorParam Back;
        ASSERT_TRUE(LoadTaskStore(Path, Back));
        EXPECT_EQ(Back.Nickname, C.WithLogin ? "bob" : "");
        EXPECT_EQ(Back.PasswordDigest, C.WithLogin ? Digest : "");
        EXPECT_EQ(Back.AutoEnd, 0);
        EXPECT_EQ(Back.EndFlags, 0);
        ASSERT_EQ(Back.Tasks.size(), 1u);
        EXPECT_EQ(Back.Tasks[0].Name, "T2");
        if (C.WithLogin) {
            // The digest is written plain, in a file only its owner can read.
            std::ifstream In(Path, std::ios::binary);
            std::string Bytes((std::istreambuf_iterator<char>(In)), {});
            EXPECT_NE(Bytes.find(Digest), std::string::npos);
            struct stat St {};
            ASSERT_EQ(stat(Path.c_str(), &St), 0);
            EXPECT_EQ(St.st_mode & 0777, 0600u);
        }
    }
}

// Saving with login data over an existing 0644 file leaves it with mode 0600.
TEST_F(ListFixture, ExportWithLoginDataOverAnOpenFileMakesItOwnerOnly) {
    CreateNamed(1);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.Nickname = "bob";
        MonitorParam.PasswordDigest = std::string(40, 'b');
    }
    const std::string Path = File("old.net");
    { std::ofstream(Path) << "old"; }
    chmod(Path.c_str(), 0644);
    List()->SetChecked(0, true);
    ChosenFile = QString::fromStdString(Path);
    Frame->N4Click();
    struct stat St {};
    ASSERT_EQ(stat(Path.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
}

// A cancelled dialog still records its title but leaves the folder empty, so no store is written
// either. A save into a missing folder reports one error with the path and the system's ENOENT
// text, and leaves the list as it was.
TEST_F(ListFixture, ExportCancelledOrFailingWritesNothing) {
    CreateNamed(1);
    List()->SetChecked(0, true);
    ChosenFile.clear();
    Frame->N4Click();
    EXPECT_EQ(DialogTitles.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(Dir));
    ChosenFile = QString::fromStdString(Dir + "/missing/sub/x.net");
    Frame->N4Click();
    ASSERT_EQ(Errors.size(), 1u);
    // In Chinese, with the file and the system's reason.
    EXPECT_EQ(Errors[0], "无法保存文件 " + Dir + "/missing/sub/x.net：" + std::strerror(ENOENT));
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T1"}));
}

// Imported tasks are appended to the list unchecked, whatever their stored flags. The file's
// nickname, digest and AutoEnd are ignored. Unlike a delete, an import puts the new tasks into the
// array at once.
TEST_F(ListFixture, ImportAppendsUncheckedItemsAndIgnoresTheHeader) {
    TMonitorParam Set;
    Set.Nickname = "other";
    Set.PasswordDigest = std::string(40, 'c');
    Set.AutoEnd = 5;
    Set.Tasks = {MakeTask("X", 1, 1), MakeTask("Y", 1)};
    SaveTaskStore(Set, File("two.net"), false);
    CreateNamed(5);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.Nickname = "me";
    }
    ChosenFile = QString::fromStdString(File("two.net"));
    Key(Qt::Key_I);
    EXPECT_EQ(Items().size(), 7u);
    EXPECT_EQ(Items()[5], "6 - X");
    EXPECT_EQ(Items()[6], "7 - Y");
    EXPECT_FALSE(List()->Checked(5));
    EXPECT_FALSE(List()->Checked(6));
    EXPECT_EQ(Frame->ItemTask(6), 6);
    std::lock_guard<std::mutex> L(TaskStateLock);
    EXPECT_EQ(MonitorParam.Nickname, "me");
    EXPECT_EQ(MonitorParam.AutoEnd, 0);
    ASSERT_EQ(MonitorParam.Tasks.size(), 7u);
    EXPECT_EQ(MonitorParam.Tasks[5].PageUrl, "http://127.0.0.1/X");
}

// Builds a store file by hand and imports it. GBK text comes out as UTF-8, and a timeout of 15000
// ms shows as "15 秒". A digest field holding other text raises no message.
TEST_F(ListFixture, ImportOfAFileFromAnotherMachineWithGbkText) {
    // Written by hand in the store format: GBK names, a digest protected on another machine.
    auto U16 = [](std::string& S, uint16_t V) {
        S += static_cast<char>(V & 0xff);
        S += static_cast<char>(V >> 8);
    };
    // Writes 32-bit values low byte first.
    auto U32 = [](std::string& S, uint32_t V) {
        for (int I = 0; I < 4; ++I) S += static_cast<char>((V >> (8 * I)) & 0xff);
    };
    // Each string is a 32-bit length followed by its raw bytes, with no terminator.
    auto Str = [&](std::string& S, const std::string& V) {
        U32(S, static_cast<uint32_t>(V.size()));
        S += V;
    };
    std::string Image;
    U16(Image, 6412);
    U16(Image, 125);
    Image += '\x01';
    Image += '\x02';
    U16(Image, 0);
    Str(Image, "\xbc\xdb\xb8\xf1"); // 价格
    Str(Image, "protected-elsewhere-not-a-digest");
    const std::string Name = "\xbc\xdb\xb8\xf1\xbc\xe0\xbf\xd8"; // 价格监控
    // The seven task strings. The first is the name shown in the list, and the sixth is the grab
    // formula shown in panel 6.
    for (const std::string& S : {Name, std::string(), std::string("http://127.0.0.1/p"), std::string(),
                                 std::string(), std::string("<b>{>\xbc\xdb\xb8\xf1<}</b>"), std::string()})
        Str(Image, S);
    Image += std::string("\x00\x01\x00\x01", 4);
    U32(Image, 15000);
    U32(Image, 5000);
    U32(Image, 0);
    Image += std::string("\x01\x01\x00", 3);
    { std::ofstream(File("gbk.net"), std::ios::binary) << Image; }

    CreateNamed(1);
    ChosenFile = QString::fromStdString(File("gbk.net"));
    Frame->N8Click();
    EXPECT_TRUE(Messages.empty());
    ASSERT_EQ(Items().size(), 2u);
    EXPECT_EQ(Items()[1], "2 - 价格监控");
    Select(1);
    EXPECT_EQ(Panel(6), "<b>{>价格<}</b>");
    EXPECT_EQ(Panel(4), "15 秒");
}

// A file that is not a store gives one message and leaves both the list and the array unchanged. A
// cancelled dialog gives nothing. A file with mode 0 gives an error with the EACCES text; that
// part is skipped when running as root, since root can read it anyway.
TEST_F(ListFixture, DamagedOrUnreadableFilesLeaveTheListAsItWas) {
    CreateNamed(2);
    { std::ofstream(File("bad.net"), std::ios::binary) << "garbage that is no store"; }
    ChosenFile = QString::fromStdString(File("bad.net"));
    Frame->N8Click();
    EXPECT_EQ(Messages, (std::vector<std::string>{"错误:文件内部错误，无法读取..."}));
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T1", "2 - T2"}));
    EXPECT_EQ(TaskNames().size(), 2u);

    // Cancelled: nothing at all.
    Messages.clear();
    ChosenFile.clear();
    Frame->N8Click();
    EXPECT_TRUE(Messages.empty());

    if (geteuid() != 0) {
        TMonitorParam Set;
        Set.Tasks = {MakeTask("Z")};
        SaveTaskStore(Set, File("locked.net"), false);
        chmod(File("locked.net").c_str(), 0);
        ChosenFile = QString::fromStdString(File("locked.net"));
        Frame->N8Click();
        ASSERT_EQ(Errors.size(), 1u);
        EXPECT_EQ(Errors[0], "无法读取文件 " + File("locked.net") + "：" + std::strerror(EACCES));
        EXPECT_EQ(Items().size(), 2u);
        EXPECT_EQ(TaskNames().size(), 2u);
    }
}

// --- Logout and help ------------------------------------------------------------------------------

TEST_F(ListFixture, LogoutEmptiesTheCredentialsAndReportsOnlyARealLogout) {
    // OnLogout fires only when LoggedIn was set. After a logout, the nickname and digest are empty
    // and LoggedIn is 0.
    CreateNamed(0);
    int Logouts = 0;
    Frame->OnLogout = [&](QObject* Sender) {
        EXPECT_EQ(Sender, Frame);
        ++Logouts;
    };
    auto Set = [](uint8_t LoggedIn) {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.Nickname = "bob";
        MonitorParam.PasswordDigest = std::string(40, 'd');
        MonitorParam.LoggedIn = LoggedIn;
    };
    Set(0);
    Frame->Button5Click();
    EXPECT_EQ(Logouts, 0);
    Set(1);
    Frame->Button5Click();
    EXPECT_EQ(Logouts, 1);
    std::lock_guard<std::mutex> L(TaskStateLock);
    EXPECT_EQ(MonitorParam.Nickname, "");
    EXPECT_EQ(MonitorParam.PasswordDigest, "");
    EXPECT_EQ(MonitorParam.LoggedIn, 0);
}

TEST_F(ListFixture, HelpLinkOpensTheHelpPage) {
    ServiceHost = "127.0.0.1:9";
    CreateNamed(0);
    EXPECT_EQ(Frame->Label41->text(), "http://127.0.0.1:9/");
    UrlRecorder Recorder;
    QDesktopServices::setUrlHandler("http", &Recorder, "Open");
    QTest::mouseClick(Frame->Label41, Qt::LeftButton);
    ServiceHost.clear();
    Frame->Label41Click();
    QDesktopServices::unsetUrlHandler("http");
    ASSERT_EQ(Recorder.Opened.size(), 1u);
    EXPECT_EQ(Recorder.Opened[0].toString(), "http://127.0.0.1:9/Help.php");
}

// --- With the editor ------------------------------------------------------------------------------

namespace {
// Adds a real task editor. Constructing TForm2 sets the global Form2. Editor notices are recorded,
// and every question from the editor is answered No.
struct EditorFixture : ListFixture {
    std::unique_ptr<TForm2> Editor;
    std::vector<std::string> EditorMessages;
    void SetUp() override {
        ListFixture::SetUp();
        Editor = std::make_unique<TForm2>();
        ASSERT_EQ(Form2, Editor.get());
        TEditorDialogs::Inform = [this](QWidget*, const std::string& Text) { EditorMessages.push_back(Text); };
        TEditorDialogs::Ask = [](QWidget*, const std::string&, bool) { return TDialogAnswer::No; };
    }
    // The list host goes first, then the editor, then the editor hooks; the base TearDown then
    // restores the shared state.
    void TearDown() override {
        Host.reset();
        Editor.reset();
        TEditorDialogs::Inform = nullptr;
        TEditorDialogs::Ask = nullptr;
        ListFixture::TearDown();
    }
    TFrame5* Body() const { return Editor->Editor; }
    // Runs Inside while the editor is shown modally by Command; closes it should it stay open.
    bool WhileEditorShown(const std::function<void()>& Command, const std::function<void()>& Inside) {
        bool Ran = false;
        QTimer::singleShot(0, [&] {
            Ran = Editor->isVisible();
            Inside();
        });
        // A guard that ends the dialog if Inside left it open. It is parented to the editor, so it
        // is dropped when the editor is destroyed.
        QTimer::singleShot(10000, Editor.get(), [&] { Editor->done(0); });
        Command();
        QApplication::processEvents();
        return Ran;
    }
    // Creates a task through "新建" with Name and a page URL, saved from the editor.
    void NewTask(const std::string& Name) {
        EXPECT_TRUE(WhileEditorShown([&] { Frame->Button1->click(); },
                                     [&] {
                                         SetLineEditText(Body()->Edit1, Name);
                                         SetLineEditText(Body()->Edit3, "http://127.0.0.1/" + Name);
                                         Body()->SubmitClick();
                                     }));
        EXPECT_FALSE(Editor->isVisible());
    }
};
} // namespace

// The proposed name is "监控任务-" followed by digits only. On submit, the task is added as the last
// item, unchecked and current, shown in the summary, and appended to the array at once.
TEST_F(EditorFixture, NewTaskIsAddedAtTheEndUncheckedSelectedAndShown) {
    CreateNamed(3);
    std::string Proposed;
    EXPECT_TRUE(WhileEditorShown([&] { Frame->Button1->click(); },
                                 [&] {
                                     Proposed = LineEditText(Body()->Edit1);
                                     SetLineEditText(Body()->Edit1, "Fresh");
                                     Body()->SubmitClick();
                                 }));
    EXPECT_EQ(Proposed.rfind("监控任务-", 0), 0u) << Proposed;
    const std::string Tick = Proposed.substr(std::string("监控任务-").size());
    EXPECT_FALSE(Tick.empty());
    EXPECT_EQ(Tick.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_FALSE(Editor->isVisible());
    EXPECT_EQ(Items().back(), "4 - Fresh");
    EXPECT_FALSE(List()->Checked(3));
    EXPECT_EQ(List()->ItemIndex(), 3);
    EXPECT_EQ(Panel(0), "Fresh");
    EXPECT_EQ(Frame->ItemTask(3), 3);
    EXPECT_EQ(TaskNames().back(), "Fresh");
}

// The editor loads the current task. While logged out, its Button1 and CheckBox2 are disabled;
// once logged in, both are enabled. A double click on a row opens the editor too. Saving updates
// the item, the summary and the array in place.
TEST_F(EditorFixture, ChangeLoadsTheSelectedTaskAndRenumbersItsItem) {
    CreateNamed(3);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.LoggedIn = 0;
    }
    Select(1);
    std::string Loaded;
    bool ShareEnabled = true;
    EXPECT_TRUE(WhileEditorShown([&] { Frame->Button2->click(); },
                                 [&] {
                                     Loaded = LineEditText(Body()->Edit1);
                                     ShareEnabled = Body()->Button1->isEnabled() || Body()->CheckBox2->isEnabled();
                                     SetLineEditText(Body()->Edit1, "Renamed");
                                     Body()->SubmitClick();
                                 }));
    EXPECT_EQ(Loaded, "T2");
    EXPECT_FALSE(ShareEnabled);
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T1", "2 - Renamed", "3 - T3"}));
    EXPECT_EQ(Panel(0), "Renamed");
    EXPECT_EQ(TaskNames(), (std::vector<std::string>{"T1", "Renamed", "T3"}));

    // Logged in: the share button and the plug-in box are offered; a double click opens it too.
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.LoggedIn = 1;
    }
    bool Enabled = false;
    EXPECT_TRUE(WhileEditorShown([&] { QTest::mouseDClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(2)); },
                                 [&] {
                                     Loaded = LineEditText(Body()->Edit1);
                                     Enabled = Body()->Button1->isEnabled() && Body()->CheckBox2->isEnabled();
                                     Editor->close();
                                 }));
    EXPECT_EQ(Loaded, "T3");
    EXPECT_TRUE(Enabled);
}

// Body()->TaskIndex is the array index the editor holds. Closing without saving keeps it. A move,
// a delete or a drop resets it to -1, so a later save cannot write into a task that now sits at
// another index.
TEST_F(EditorFixture, ListChangesNeverLeaveTheEditorOnAStaleTask) {
    CreateNamed(3);
    // Open task 1 and close the editor without saving.
    Select(0);
    EXPECT_TRUE(WhileEditorShown([&] { Frame->Button2->click(); }, [&] { Editor->close(); }));
    EXPECT_EQ(Body()->TaskIndex, 0);
    // Moving it down and starting renumbers the array: index 0 is task 2 now.
    Key(Qt::Key_D);
    EXPECT_EQ(Body()->TaskIndex, -1);
    Frame->Button4->click();
    ASSERT_EQ(TaskNames(), (std::vector<std::string>{"T2", "T1", "T3"}));
    Select(0);
    std::string Loaded;
    EXPECT_TRUE(WhileEditorShown([&] { Frame->Button2->click(); },
                                 [&] {
                                     Loaded = LineEditText(Body()->Edit1);
                                     SetLineEditText(Body()->Edit1, "T2x");
                                     Body()->SubmitClick();
                                 }));
    EXPECT_EQ(Loaded, "T2");
    EXPECT_EQ(TaskNames(), (std::vector<std::string>{"T2x", "T1", "T3"}));

    // Delete and drop release the editor's task as well.
    for (auto Change : {+[](ListFixture* F) { F->Frame->Button3->click(); },
                        +[](ListFixture* F) { F->Drag(0, F->RowCentre(1)); }}) {
        Select(0);
        EXPECT_TRUE(WhileEditorShown([&] { Frame->Button2->click(); }, [&] { Editor->close(); }));
        EXPECT_GE(Body()->TaskIndex, 0);
        Select(0);
        Change(this);
        EXPECT_EQ(Body()->TaskIndex, -1);
    }
}

// Exports a task, imports the file into an empty session and exports again; both files must be
// byte for byte equal. The fields are also compared with a copy taken before the first session
// ended. "执行" is pressed before each export so the array holds the check mark and the selection.
TEST_F(EditorFixture, RoundTripOfATaskThroughATaskSetFile) {
    CreateNamed(0);
    NewTask("First");
    NewTask("Second");
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - First", "2 - Second"}));
    Key(Qt::Key_U); // Second is selected after its save
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - Second", "2 - First"}));
    List()->SetChecked(0, true);
    Frame->Button4->click(); // synchronise: the array holds the check mark and the selection
    const std::string Exported = File("one.net");
    ChosenFile = QString::fromStdString(Exported);
    Frame->N4Click();
    TTaskParam Original;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        CopyTaskSettings(MonitorParam.Tasks[0], Original);
    }

    // Another session with an empty store imports the file.
    Host.reset();
    CreateNamed(0);
    ChosenFile = QString::fromStdString(Exported);
    Frame->N8Click();
    ASSERT_EQ(Items(), (std::vector<std::string>{"1 - Second"}));
    List()->SetChecked(0, true);
    Select(0);
    Frame->Button4->click();
    const std::string Again = File("again.net");
    ChosenFile = QString::fromStdString(Again);
    Frame->N4Click();
    auto Read = [](const std::string& Path) {
        std::ifstream In(Path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(In)), {});
    };
    EXPECT_EQ(Read(Exported), Read(Again));
    std::lock_guard<std::mutex> L(TaskStateLock);
    ASSERT_EQ(MonitorParam.Tasks.size(), 1u);
    const TTaskParam& Back = MonitorParam.Tasks[0];
    EXPECT_EQ(Back.Name, Original.Name);
    EXPECT_EQ(Back.PageUrl, Original.PageUrl);
    EXPECT_EQ(Back.GrabFormula, Original.GrabFormula);
    EXPECT_EQ(Back.CheckFormula, Original.CheckFormula);
    EXPECT_EQ(Back.Timeout, Original.Timeout);
    EXPECT_EQ(Back.RefreshInterval, Original.RefreshInterval);
    EXPECT_EQ(Back.NotifyInterval, Original.NotifyInterval);
    EXPECT_EQ(Back.CompareMode, Original.CompareMode);
}

// --- Options ----------------------------------------------------------------------------------

TEST_F(ListFixture, OptionsWindowAndTheLoginChoiceAfterOk) {
    // The auto-start entry that the options frame looks at stays inside the test folder.
    setenv("XDG_CONFIG_HOME", (Dir + "/config").c_str(), 1);
    // Constructing TForm3 sets the global Form3; HostSettingsFrame returns the options frame
    // inside it.
    auto Window = std::make_unique<TForm3>();
    ASSERT_EQ(Form3, Window.get());
    TFrame8* F = MainLink::HostSettingsFrame(Window.get());
    struct Case {
        const char* Name;
        bool LoggedIn;
        int Choice; // 4 试用, 5 已登录, 6 重新登录
        bool Logout, Relogin, Cleared;
    } Cases[] = {
        {"trial while logged in", true, 4, true, false, true},
        {"trial while logged out", false, 4, false, false, false},
        {"relogin while logged in", true, 6, true, true, true},
        {"relogin while logged out", false, 6, false, true, false},
        {"stay logged in", true, 5, false, false, false},
    };
    // Trial while logged in logs out and clears the credentials. Relogin always fires OnRelogin,
    // and logs out and clears only when logged in. Staying logged in changes nothing.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Host.reset();
        CreateNamed(1);
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam.Nickname = "bob";
            MonitorParam.PasswordDigest = std::string(40, 'e');
            MonitorParam.LoggedIn = C.LoggedIn ? 1 : 0;
        }
        int Logouts = 0, Relogins = 0;
        Frame->OnLogout = [&](QObject*) { ++Logouts; };
        Frame->OnRelogin = [&](QObject*) { ++Relogins; };
        bool SawSettings = false, Answered = false;
        // Button8 shows the options window modally. This timer runs inside it, picks the radio
        // button for the case and presses OK, which must close both the window and its settings
        // frame.
        QTimer::singleShot(0, [&] {
            SawSettings = Window->isVisible() && Window->SettingsFrame->isVisible();
            QRadioButton* R = C.Choice == 4 ? F->RadioButton4 : C.Choice == 5 ? F->RadioButton5 : F->RadioButton6;
            R->setChecked(true);
            Answered = true;
            F->Button1->click();
        });
        // Should the window stay open, the test does not hang on it.
        QTimer::singleShot(10000, Window.get(), [&] { Window->close(); });
        Frame->Button8->click();
        EXPECT_TRUE(Answered);
        EXPECT_TRUE(SawSettings);
        EXPECT_FALSE(Window->isVisible());
        EXPECT_FALSE(Window->SettingsFrame->isVisible());
        EXPECT_EQ(Logouts, C.Logout ? 1 : 0);
        EXPECT_EQ(Relogins, C.Relogin ? 1 : 0);
        std::lock_guard<std::mutex> L(TaskStateLock);
        EXPECT_EQ(MonitorParam.Nickname.empty(), C.Cleared);
        // LoggedIn survives only when it was set and no logout happened.
        EXPECT_EQ(MonitorParam.LoggedIn != 0, C.LoggedIn && !C.Logout);
    }
    Host.reset();
    Window.reset();
    unsetenv("XDG_CONFIG_HOME");
}

#include "myFrame2_test.moc"

// --- The store after every change ---------------------------------------------------------------

// Every command that changes the tasks writes tuvrel.net at once, as the list shows them, so a
// crash right after it loses nothing.
TEST_F(EditorFixture, EveryChangeWritesTheStoreAsTheListShowsIt) {
    // Every command that changes the tasks must write the store at once, in list order, keeping
    // AutoEnd from memory. Each case deletes the store first, so the file read back comes from
    // that command alone.
    TMonitorParam Import;
    Import.Tasks = {MakeTask("X")};
    SaveTaskStore(Import, File("one.net"), false);
    struct Case {
        const char* What;
        std::function<void(EditorFixture&)> Do;
        std::vector<std::string> Want;
    } Cases[] = {
        {"保存并关闭 (new)", [](EditorFixture& F) { F.NewTask("New"); }, {"T1", "T2", "T3", "New"}},
        {"保存并关闭 (changed)",
         [](EditorFixture& F) {
             F.Select(1);
             EXPECT_TRUE(F.WhileEditorShown([&] { F.Frame->Button2->click(); },
                                            [&] {
                                                SetLineEditText(F.Body()->Edit1, "Renamed");
                                                F.Body()->SubmitClick();
                                            }));
         },
         {"T1", "Renamed", "T3"}},
        {"删除", [](EditorFixture& F) { F.Select(0); F.Frame->Button3->click(); }, {"T2", "T3"}},
        {"克隆", [](EditorFixture& F) { F.Select(0); F.Key(Qt::Key_C); }, {"T1", "T1", "T2", "T3"}},
        {"上移", [](EditorFixture& F) { F.Select(2); F.Key(Qt::Key_U); }, {"T1", "T3", "T2"}},
        {"下移", [](EditorFixture& F) { F.Select(0); F.Key(Qt::Key_D); }, {"T2", "T1", "T3"}},
        {"drop", [](EditorFixture& F) { F.Select(0); F.Drag(0, F.RowCentre(2)); }, {"T2", "T3", "T1"}},
        {"导入",
         [](EditorFixture& F) {
             ChosenFile = QString::fromStdString(F.File("one.net"));
             F.Key(Qt::Key_I);
         },
         {"T1", "T2", "T3", "X"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        std::filesystem::remove(File("tuvrel.net"));
        Host.reset();
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam = TMonitorParam();
            MonitorParam.AutoEnd = 7;
        }
        // Releases the editor's task from the previous case before the list is rebuilt.
        Body()->EditTask(-1);
        CreateNamed(3);
        C.Do(*this);
        TMonitorParam Saved;
        ASSERT_TRUE(LoadTaskStore(File("tuvrel.net"), Saved));
        std::vector<std::string> Names;
        for (const TTaskParam& T : Saved.Tasks) Names.push_back(T.Name);
        EXPECT_EQ(Names, C.Want);
        EXPECT_EQ(Saved.AutoEnd, 7);
        EXPECT_TRUE(Errors.empty());
    }
}

// With a folder in the store's place, the delete still shows in the list. Exactly one error names
// the store file with the system's EISDIR text.
TEST_F(ListFixture, AFailedStoreWriteIsToldOnceWithTheFileAndTheReason) {
    CreateNamed(2);
    // The store's place is taken by a folder: it cannot be replaced.
    std::filesystem::create_directories(File("tuvrel.net"));
    Select(0);
    Frame->Button3->click();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "无法保存任务文件 " + File("tuvrel.net") + "：" + std::strerror(EISDIR));
    EXPECT_EQ(Items(), std::vector<std::string>{"1 - T2"});
}
