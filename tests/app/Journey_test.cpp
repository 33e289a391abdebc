// The program as a user meets it, end to end and headless: the real windows driven with keyboard
// and mouse events against a small site on 127.0.0.1 and the fake push service. A fresh data
// folder; the start-up picture and the login panel; "试用" and the task list; "新建" and the
// editor, its test runs through the browser window, marking, extraction and a validation row;
// "执行" and the running layout; a new item on the site reported once; the exit saves the store;
// "autorun" runs the task again without reporting old records; a logged-in run pushes the new
// record to the service once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QInputMethodEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/MainLink.h"
#include "app/Unit1.h"
#include "app/myFrame1.h"
#include "app/myFrame2.h"
#include "app/myFrame4.h"
#include "core/TaskStore.h"
#include "core/control/Qk_Control.h"
#include "editor/Unit2.h"
#include "editor/Unit3.h"
#include "editor/myFrame5.h"
#include "editor/myFrame6.h"
#include "editor/myFrame7.h"
#include "engine/MonitorThread.h"
#include "engine/ServiceClient.h"
#include "engine/browser/BrowserDoc.h"
#include "platform/qt/EmbeddedWB.h"
#include "platform/qt/Sound.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FakePushService.h"
#include "tests/support/JourneySite.h"
#include "tests/support/TempDir.h"

using browser_test::PumpFor;
using browser_test::PumpUntil;

namespace {

const std::string TaskName = "新闻列表";
const std::string Nickname = "旅人";

// The program keeps pages in lower case; the checks compare so.
std::string Lower(std::string S) {
    for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return S;
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> R;
    size_t From = 0;
    for (;;) {
        const size_t At = Text.find('\n', From);
        R.push_back(Text.substr(From, At == std::string::npos ? std::string::npos : At - From));
        if (At == std::string::npos) return R;
        From = At + 1;
    }
}

// The program's windows as its program block makes them, and their orderly end.
struct TProgram {
    TForm3* Browser = nullptr;
    TForm1* Main = nullptr;
    TForm2* Editor = nullptr;

    // Starts the program with Arguments: the start-up picture while the settings load, then the
    // main window and the editor window.
    void Start(const std::vector<std::string>& Arguments) {
        StoreLoaded = IniLoaded = AutoRunMode = false;
        ProgramArguments = Arguments;
        {
            std::lock_guard<std::mutex> L(TaskStateLock);
            MonitorParam = TMonitorParam{};
        }
        ApplicationTerminated = false;
        SetApplicationTerminating(false);
        Browser = new TForm3(nullptr);
        MainLink::HostSettingsFrame(Browser);
        Browser->SetSplashMode();
        Browser->show();
        EXPECT_TRUE(Browser->Image1 && Browser->Image1->isVisible()) << "no start-up picture";
        LoadSettings(false);
        Main = new TForm1;
        Browser->hide();
        Editor = new TForm2(nullptr);
        if (Main->RunningLayout)
            Main->showMaximized();
        else
            Main->show();
        PumpFor(50);
    }

    // Closes the main window as the user would and runs the program block's end.
    void Stop() {
        if (!Main) return;
        Main->close();
        Main->FormDestroy();
        delete Browser;
        delete Editor;
        delete Main;
        Browser = nullptr;
        Editor = nullptr;
        Main = nullptr;
        EXPECT_TRUE(WaitForWorkers(5000));
    }
    ~TProgram() { Stop(); }

    TFrame2* List() const { return Main ? Main->TaskListFrame : nullptr; }
    TFrame4* Tab() const { return Main && Main->RunnerTabs().size() == 1 ? Main->RunnerTabs()[0] : nullptr; }
};

void Click(QWidget* W) {
    ASSERT_TRUE(W);
    ASSERT_TRUE(W->isVisible() && W->isEnabled()) << W->objectName().toStdString();
    QTest::mouseClick(W, Qt::LeftButton);
}

// Replaces the text of an edit box by typing Text into it: ASCII as key presses, other characters
// as an input method commits them.
void TypeInto(QWidget* W, const std::string& Text) {
    ASSERT_TRUE(W && W->isVisible()) << (W ? W->objectName().toStdString() : "");
    // A click into the box gives it the keyboard, as for the user (its window active first).
    if (!W->window()->isActiveWindow()) {
        W->window()->activateWindow();
        PumpUntil([&] { return W->window()->isActiveWindow(); }, 5000);
    }
    QTest::mouseClick(W, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return W->hasFocus(); }, 5000)) << W->objectName().toStdString() << " takes no focus";
    QTest::keyClick(W, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(W, Qt::Key_Delete);
    for (const QChar C : QString::fromStdString(Text)) {
        if (C.unicode() < 0x80) {
            QTest::keyClick(W, C.toLatin1());
        } else {
            QInputMethodEvent Commit;
            Commit.setCommitString(QString(C));
            QApplication::sendEvent(W, &Commit);
        }
    }
}

// Picks the item Text of a drop-down list with the arrow keys.
void Choose(QComboBox* C, const std::string& Text) {
    ASSERT_TRUE(C && C->isVisible());
    const int Want = C->findText(QString::fromStdString(Text));
    ASSERT_GE(Want, 0) << C->objectName().toStdString() << " has no item " << Text;
    C->setFocus();
    for (int I = 0; I <= C->count() && C->currentIndex() != Want; ++I)
        QTest::keyClick(C, C->currentIndex() < Want ? Qt::Key_Down : Qt::Key_Up);
    EXPECT_EQ(C->currentIndex(), Want) << C->objectName().toStdString();
}

// Opens a modal window with Open (a click whose handler returns only when the window closes) and
// runs Act on the window named Name as soon as it is the active modal window, from that window's
// event loop. A window Act leaves open is closed, so a failing step ends instead of waiting for
// ever. False when the window never came up.
bool DriveModal(const char* Name, const std::function<void()>& Open, const std::function<void(QWidget*)>& Act) {
    struct TState {
        bool Ran = false, Up = false, Cancelled = false;
    };
    auto State = std::make_shared<TState>();
    QTimer::singleShot(0, [Name, Act, State] {
        if (State->Cancelled) return;
        State->Ran = true;
        QWidget* W = nullptr;
        State->Up = PumpUntil(
            [&] {
                W = QApplication::activeModalWidget();
                return W && W->objectName() == Name && W->isVisible();
            },
            30000);
        if (!State->Up) return;
        QPointer<QWidget> Guard(W);
        Act(W);
        if (Guard && Guard->isVisible()) {
            ADD_FAILURE() << "the window " << Name << " is still open";
            if (auto* D = qobject_cast<QDialog*>(Guard.data())) D->done(0);
        }
    });
    Open();
    // The click opened no window: the driver never ran inside one.
    if (!State->Ran) State->Cancelled = true;
    EXPECT_TRUE(State->Up) << "the window " << Name << " did not come up";
    return State->Up;
}

// The log's lines of a new record (a time stamp, a tab, then the text) begin "hh:mm:ss\t".
bool IsLogLine(const std::string& L) {
    return L.size() > 9 && L[2] == ':' && L[5] == ':' && L[8] == '\t';
}

// The records the tab's log reports under Heading ("数据验证通过：", "数据已发送："), each its lines
// joined by "\n", in lower case, in the order reported.
std::vector<std::string> ReportedRecords(const TFrame4* Tab, const std::string& Heading) {
    std::vector<std::string> Records;
    const std::vector<std::string>& All = Tab->MemoLines();
    for (size_t I = 0; I < All.size(); ++I) {
        if (All[I] != Heading) continue;
        std::string Record;
        for (size_t J = I + 1; J < All.size() && !IsLogLine(All[J]) && All[J].find("：") == std::string::npos; ++J) {
            if (All[J].empty()) {
                if (!Record.empty()) Records.push_back(Record);
                Record.clear();
            } else {
                Record += (Record.empty() ? "" : "\n") + Lower(All[J]);
            }
        }
        if (!Record.empty()) Records.push_back(Record);
    }
    return Records;
}

std::string MemoText(const TFrame4* Tab) {
    std::string T;
    for (const std::string& L : Tab->MemoLines()) T += L + "\n";
    return T;
}

bool MemoHas(const TFrame4* Tab, const std::string& Text) {
    for (const std::string& L : Tab->MemoLines())
        if (Lower(L).find(Lower(Text)) != std::string::npos) return true;
    return false;
}

// The record lines of the editor's report ("1\t: aa=...\t| ab=...").
std::vector<std::string> ReportLines(const TFrame5* E) {
    std::vector<std::string> R;
    for (const std::string& L : Lines(ViewText(E->Memo1)))
        if (L.find("\t: ") != std::string::npos) R.push_back(L);
    return R;
}

// What the windows' message boxes said (the boxes themselves never show).
std::vector<std::string> UserBoxes;
void RecordUserMessage(QWidget*, const QString& Text) {
    UserBoxes.push_back(Text.toStdString());
}
bool AnswerYes(QWidget*, const QString& Text) {
    UserBoxes.push_back("question: " + Text.toStdString());
    return true;
}

class Journey : public ::testing::Test {
  protected:
    void SetUp() override {
        browser_test::App();
        SetSoundMuted(true);
        Home = MakeTestTempDir("journey-");
        setenv("TUVREL_HOME", Home.c_str(), 1);
        unsetenv("TUVREL_SHUTDOWN_COMMAND");
        // Only the fake push service is ever asked.
        std::ofstream(Home + "/tuvrel.ini") << "[options]\nhost=" << Service.Host() << "\n";
        Service.SetLoginReply(FakePushService::LoginAnswer(42, 6));
        // Received and shown to the user.
        Service.SetPushReply("11112300");
        AutoLoginEnabled = true;
        DebugLogEnabled = false;
        ResetLog();
        TForm1::CommandIntervalMs = 100;
        TForm1::StaggerIntervalMs = 2;
        TForm1::StaggerCount = 10;
        TForm1::Timer2ClosesWindows = false;
        TForm1::MessageBoxHook = [this](int, const std::string& Text) { Boxes.push_back(Text); };
        TEditorDialogs::Inform = [this](QWidget*, const std::string& T) { Boxes.push_back("editor: " + T); };
        TEditorDialogs::Ask = [this](QWidget*, const std::string& T, bool) {
            Boxes.push_back("editor question: " + T);
            return TDialogAnswer::Yes;
        };
        UserBoxes.clear();
        TUserDialogs::ShowMessage = &RecordUserMessage;
        TUserDialogs::ShowError = &RecordUserMessage;
        TUserDialogs::AskYesNo = &AnswerYes;
    }
    void TearDown() override {
        Program.Stop();
        TForm1::MessageBoxHook = nullptr;
        TEditorDialogs::Inform = nullptr;
        TEditorDialogs::Ask = nullptr;
        TUserDialogs::Reset();
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam{};
    }

    // "新建" on the task list: the editor comes up modal; the user builds the task in it.
    void CreateTaskInTheEditor() {
        DriveModal(
            "Form2", [this] { Click(Program.List()->Button1); },
            [this](QWidget*) { BuildTheTask(Program.Editor->Editor); });
    }

    void BuildTheTask(TFrame5* E) {
        TypeInto(E->Edit1, TaskName);
        TypeInto(E->Edit3, Site.Url("/list"));
        TypeInto(E->Edit5, "10");
        TypeInto(E->Edit6, "1");

        // "测试1>>": the browser window loads the page and, at "下一步", hands it over; the editor
        // shows it in its browser tab.
        ASSERT_TRUE(DriveModal(
            "Form3", [E] { Click(E->Button3); },
            [](QWidget* W) { StepThroughTheBrowserWindow(static_cast<TForm3*>(W)); }));
        ASSERT_FALSE(E->PageSource.empty()) << "测试1>> handed no page to the editor";
        EXPECT_NE(E->PageSource.find("plum"), std::string::npos);
        EXPECT_EQ(Lines(ViewText(E->Memo1)).back(), "<----------------测试终止---------------->");
        ASSERT_EQ(E->PageControl1->currentWidget(), E->TabSheet3);
        ASSERT_TRUE(Program.Browser->BrowserLent());

        // The first record's title and price, found with the tool strip's search and marked.
        MarkInThePage(E, "Apple");
        MarkInThePage(E, "12");
        const std::string Code = ViewText(E->RichEdit2);
        ASSERT_NE(Code.find("{>aa<}"), std::string::npos) << Code;
        ASSERT_NE(Code.find("{>ab<}"), std::string::npos) << Code;
        ASSERT_LT(Code.find("{>aa<}"), Code.find("{>ab<}"));

        // "提取公式", then "测试2>>": every record of the page.
        Click(E->Frame71->SpeedButton4);
        Formula = ViewText(E->RichEdit1);
        ASSERT_FALSE(Formula.empty());
        Click(E->Button7);
        EXPECT_EQ(ReportLines(E), (std::vector<std::string>{"1\t: aa=apple\t| ab=12", "2\t: aa=pear\t| ab=150",
                                                            "3\t: aa=plum\t| ab=99"}));

        // The validation: the price above 10 and, in an added row, the title without "pear".
        Click(E->Button6);
        Choose(E->ComboBox21, "ab");
        Choose(E->ComboBox24, "大于");
        TypeInto(E->Edit21, "10");
        Click(E->Button21);
        ASSERT_EQ(E->ConditionRows.size(), 1u);
        TFrame6* Row = E->ConditionRows[0];
        PumpUntil([&] { return Row->isVisible(); }, 5000);
        Choose(Row->ComboBox0, "并且");
        Choose(Row->ComboBox1, "aa");
        Choose(Row->ComboBox4, "不包含");
        TypeInto(Row->Edit1, "pear");
        // "测试3>>": the records, then the ones that pass.
        Click(E->Button22);
        const std::vector<std::string> Report = ReportLines(E);
        ASSERT_EQ(Report.size(), 5u) << ViewText(E->Memo1);
        EXPECT_EQ(Report[3], "1\t: aa=apple\t| ab=12");
        EXPECT_EQ(Report[4], "2\t: aa=plum\t| ab=99");
        Check = E->BuildValidationFormula();

        Click(E->submit);
        PumpUntil([&] { return !Program.Editor->isVisible(); }, 10000);
    }

    // "下一步" once the page has loaded ("网页URL已载入！"): the page is handed over and the window
    // closes.
    static void StepThroughTheBrowserWindow(TForm3* W) {
        auto WaitFor = [W](int Tag, const char* Label, const char* What) {
            const bool Ok = PumpUntil(
                [&] { return !W->isVisible() || (!W->StepRunning() && W->StepTag() == Tag && W->Label1Text() == Label); },
                60000);
            EXPECT_TRUE(Ok && W->isVisible()) << What << "; the window shows \"" << W->Label1Text() << "\", step "
                                              << W->StepTag();
            return Ok && W->isVisible();
        };
        if (!WaitFor(9, "网页URL已载入！请点击下一步..", "the page did not load")) return;
        EXPECT_TRUE(SameNavigationUrl(W->EmbeddedWB1->LocationUrl(), W->PageUrl)) << W->EmbeddedWB1->LocationUrl();
        Click(W->Button1);
        EXPECT_TRUE(PumpUntil([&] { return !W->isVisible(); }, 30000)) << "the window did not close: " << W->Label1Text();
    }

    // Finds Text in the lent browser with the tool strip's search box (Enter) and marks it.
    static void MarkInThePage(TFrame5* E, const std::string& Text) {
        const std::string Before = ViewText(E->RichEdit2);
        TypeInto(E->Frame71->Edit1, Text);
        QTest::keyClick(E->Frame71->Edit1, Qt::Key_Return);
        std::string Bookmark;
        ASSERT_GT(GetSelectionBookmark(E->Browser(), Bookmark), 0) << Text << " not found in the page";
        ASSERT_EQ(E->Frame71->SpeedButton2->text().toStdString(), "标记");
        Click(E->Frame71->SpeedButton2);
        EXPECT_NE(ViewText(E->RichEdit2), Before) << Text << " was not marked";
    }

    // Ticks the only task and presses "执行": the running layout with the task's tab.
    void TickAndExecute() {
        TFrame2* L = Program.List();
        ASSERT_TRUE(L && L->isVisible());
        ASSERT_EQ(L->CheckListBox1->count(), 1);
        if (!L->CheckListBox1->Checked(0)) L->CheckListBox1->SetChecked(0, true);
        Click(L->Button4);
        ASSERT_TRUE(PumpUntil([&] { return Program.Main->RunningLayout && Program.Tab(); }, 30000));
        ASSERT_TRUE(Program.Main->RunnerPages);
        EXPECT_EQ(Program.Main->RunnerPages->tabText(0).toStdString(), TaskName);
    }

    // Waits for the first cycle (the records on the page now), adds Items to the site and waits
    // for the report under Heading: exactly the record Expected, once, and nothing else, also
    // after two more cycles.
    void ExpectOnlyTheNewRecordReported(const std::vector<JourneySite::Item>& Items, const std::string& Expected,
                                        const std::string& Heading) {
        TFrame4* Tab = Program.Tab();
        ASSERT_TRUE(Tab);
        ASSERT_TRUE(PumpUntil([&] { return MemoHas(Tab, "aa=plum"); }, 60000)) << "the first cycle never came:\n"
                                                                              << MemoText(Tab);
        ASSERT_TRUE(PumpUntil([&] { return Program.Main->StatusBar1->PanelText(2) == "运行中： [ 1 ]"; }, 30000))
            << Program.Main->StatusBar1->PanelText(2);
        EXPECT_EQ(Program.Main->StatusBar1->PanelText(1), "任务总数： [ 1 ]");
        EXPECT_TRUE(ReportedRecords(Tab, Heading).empty()) << "an old record was reported:\n" << MemoText(Tab);
        for (const JourneySite::Item& I : Items) Site.AddItem(I);
        ASSERT_TRUE(PumpUntil([&] { return !ReportedRecords(Tab, Heading).empty(); }, 60000))
            << "no report:\n" << MemoText(Tab);
        const int Hits = Site.ListHits();
        EXPECT_TRUE(PumpUntil([&] { return Site.ListHits() >= Hits + 2; }, 30000)) << "the cycles stopped";
        EXPECT_EQ(ReportedRecords(Tab, Heading), std::vector<std::string>{Expected}) << MemoText(Tab);
    }

    void ExpectNoBoxes() {
        for (const std::string& B : Boxes) ADD_FAILURE() << "message box: " << B;
        for (const std::string& B : UserBoxes) ADD_FAILURE() << "message box: " << B;
        Boxes.clear();
        UserBoxes.clear();
    }

    std::string Home;
    JourneySite Site;
    FakePushService Service;
    TProgram Program;
    std::vector<std::string> Boxes;
    std::string Formula, Check;
};

TEST_F(Journey, FromAnEmptyFolderToANewRecordThenAutorunThenLoggedIn) {
    // 1. An empty data folder: the start-up picture, the login panel; "试用" leads to the task list.
    Program.Start({});
    ASSERT_TRUE(Program.Main->LoginFrame);
    ASSERT_TRUE(PumpUntil([&] { return Program.Main->LoginFrame->isVisible(); }, 10000));
    EXPECT_EQ(Program.Main->Caption(), "Quelvo  -  未登录");
    Click(Program.Main->LoginFrame->Button3);
    ASSERT_TRUE(PumpUntil([&] { return Program.List() && Program.List()->isVisible(); }, 10000));
    EXPECT_EQ(Program.List()->CheckListBox1->count(), 0);

    // 2-3. "新建": name, URLs, refresh; "测试1>>" through the browser window; two fields marked in
    // the page, "提取公式", "测试2>>", a condition row, "测试3>>"; "保存并关闭".
    CreateTaskInTheEditor();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Program.List()->CheckListBox1->count(), 1);
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        ASSERT_EQ(MonitorParam.Tasks.size(), 1u);
        const TTaskParam& T = MonitorParam.Tasks[0];
        EXPECT_EQ(T.Name, TaskName);
        EXPECT_EQ(T.GuideUrl, "");
        EXPECT_EQ(T.PageUrl, Site.Url("/list"));
        EXPECT_EQ(T.RefreshInterval, 1000u);
        EXPECT_EQ(T.Timeout, 10000u);
        EXPECT_EQ(T.GrabFormula, Formula);
        EXPECT_EQ(T.CheckFormula, Check);
        EXPECT_FALSE(T.CheckFormula.empty());
    }
    ExpectNoBoxes();

    // 4. Tick, "执行": the running layout; of two new items the one that passes the check is
    // reported, once.
    TickAndExecute();
    ExpectOnlyTheNewRecordReported({{"Kiwi", "30"}, {"Fig", "5"}}, "aa=kiwi\nab=30", "数据验证通过：");
    EXPECT_TRUE(Service.Pushes().empty());

    // 5. The exit saves the store; "autorun" runs the task again without asking, and no old
    // record comes again.
    Program.Stop();
    TMonitorParam Saved;
    ASSERT_TRUE(LoadTaskStore(Home + "/tuvrel.net", Saved));
    ASSERT_EQ(Saved.Tasks.size(), 1u);
    EXPECT_EQ(Saved.Tasks[0].Name, TaskName);
    EXPECT_EQ(Saved.Tasks[0].Checked, 1);
    EXPECT_EQ(Saved.Tasks[0].GrabFormula, Formula);
    EXPECT_EQ(Saved.Tasks[0].CheckFormula, Check);
    Program.Start({"autorun"});
    EXPECT_TRUE(Program.Main->RunningLayout);
    ASSERT_TRUE(PumpUntil([&] { return Program.Tab() && Program.Tab()->Running; }, 30000));
    ExpectOnlyTheNewRecordReported({{"Mango", "40"}}, "aa=mango\nab=40", "数据验证通过：");
    EXPECT_TRUE(Service.Pushes().empty());
    ExpectNoBoxes();

    // 6. Logged in: the login panel with a nickname and password, "登录", "执行"; the new record
    // goes to the push service, once, and the log says it was sent.
    Program.Stop();
    Program.Start({});
    ASSERT_TRUE(PumpUntil([&] { return Program.Main->LoginFrame && Program.Main->LoginFrame->isVisible(); }, 10000));
    TypeInto(Program.Main->LoginFrame->Edit1, Nickname);
    TypeInto(Program.Main->LoginFrame->Edit2, "abc123");
    Click(Program.Main->LoginFrame->Button2);
    ASSERT_TRUE(PumpUntil([&] { return Program.List() && Program.List()->isVisible(); }, 10000));
    ASSERT_FALSE(Service.Logins().empty());
    EXPECT_EQ(Service.Logins().back().Nickname, Nickname);
    EXPECT_NE(Program.Main->Caption().find("已登录"), std::string::npos) << Program.Main->Caption();
    TickAndExecute();
    ExpectOnlyTheNewRecordReported({{"Lime", "25"}, {"Pear", "3"}}, "aa=lime\nab=25", "数据已发送：");
    const std::vector<FakePushService::Push> Pushes = Service.Pushes();
    ASSERT_EQ(Pushes.size(), 1u);
    const std::string Pushed = Lower(Pushes[0].Text);
    // The user, the account the login gave, the task, its page and, first after the save, its
    // grab formula.
    ASSERT_GE(Pushes[0].Lines.size(), 6u) << Pushes[0].Text;
    EXPECT_EQ(Pushes[0].Lines[0], Nickname);
    EXPECT_EQ(Pushes[0].Lines[1], "42");
    EXPECT_EQ(Pushes[0].Lines[2], TaskName);
    EXPECT_EQ(Pushes[0].Lines[3], Site.Url("/list"));
    EXPECT_EQ(Pushes[0].Lines[4], Formula);
    EXPECT_NE(Pushed.find("aa=lime\r\nab=25"), std::string::npos) << Pushes[0].Text;
    for (const char* Old : {"apple", "plum", "kiwi", "mango", "fig"})
        EXPECT_EQ(Pushed.find(std::string("aa=") + Old), std::string::npos) << Old << " pushed again";
    ExpectNoBoxes();
}

} // namespace
