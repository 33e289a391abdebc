// The login panel and the task list inside the real main window: a login from the panel, and the
// way through "试用" to importing, ordering, ticking and exporting tasks, then the exit's save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/myFrame1.h"
#include "app/myFrame2.h"
#include "core/TaskStore.h"
#include "engine/MonitorThread.h"
#include "engine/ServiceClient.h"
#include "platform/qt/EmbeddedWB.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FakePushService.h"
#include "tests/support/MainWindowState.h"
#include "tests/support/TempDir.h"

namespace {

// Texts of the yes/no questions the window asks, in order. RecordQuestion fills it and answers
// each with Answer, and SetUp empties it and sets Answer back to No, so each test starts with no
// questions asked.
std::vector<std::string> Questions;
bool Answer = false;
// The path returned by every save and open file dialog. A test sets it just before the key that
// opens the dialog: set.net for the import, out.net for the export.
QString ChosenFile;

// Takes the place of the yes/no dialog. It records the text and returns Answer without showing
// anything, so the export's question gets a fixed reply that the test can count.
bool RecordQuestion(QWidget*, const QString& Text) {
    Questions.push_back(Text.toStdString());
    return Answer;
}
QString ChooseFile(QWidget*, const QString&, const QString&, const QString&) {
    return ChosenFile;
}
// Installed for ShowMessage and ShowError, so any plain message or error box fails the test. Boxes
// from the main window itself go through MessageBoxHook into Boxes instead.
void NoBox(QWidget*, const QString& Text) {
    ADD_FAILURE() << "unexpected box: " << Text.toStdString();
}

// The page URL is built from the name, so every task has its own URL. Checked is the tick the list
// shows and the exit saves.
TTaskParam Task(const std::string& Name, uint8_t Checked) {
    TTaskParam T;
    T.Name = Name;
    T.PageUrl = "http://127.0.0.1:9/" + Name;
    T.GrabFormula = "<li>{>item<}</li>";
    T.Timeout = 2000;
    T.RefreshInterval = 1000;
    T.Checked = Checked;
    return T;
}

// Each test gets a fresh temporary data folder through TUVREL_HOME, an ini that points the service
// host at the fake push service, and hooks in place of every dialog. TearDown undoes all of this.
class TaskListInMainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        browser_test::App();
        Home = MakeTestTempDir("mainlist-");
        setenv("TUVREL_HOME", Home.c_str(), 1);
        test_support::ResetMainWindowState();
        // Captures this fixture's Boxes. TearDown clears the hook before the fixture goes away, so
        // the capture does not outlive the vector.
        TForm1::MessageBoxHook = [this](int, const std::string& Text) { Boxes.push_back(Text); };
        Questions.clear();
        Answer = false;
        TUserDialogs::ShowMessage = &NoBox;
        TUserDialogs::ShowError = &NoBox;
        TUserDialogs::AskYesNo = &RecordQuestion;
        TUserDialogs::SaveFileName = &ChooseFile;
        TUserDialogs::OpenFileName = &ChooseFile;
        WriteFile(Home + "/tuvrel.ini", "[options]\nhost=" + Service.Host() + "\n");
    }
    // Deletes the window first, then waits up to 5 s for the worker threads. This way no worker
    // still touches MonitorParam when it is reset under TaskStateLock at the end.
    void TearDown() override {
        delete Form;
        Form = nullptr;
        EXPECT_TRUE(WaitForWorkers(5000));
        TForm1::MessageBoxHook = nullptr;
        TUserDialogs::Reset();
        unsetenv("TUVREL_HOME");
        ServiceHost.clear();
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam{};
    }
    // Writes Text as the whole file. The ASSERT inside this void helper returns only from the
    // helper, so after a failed fopen the test itself goes on.
    static void WriteFile(const std::string& Path, const std::string& Text) {
        FILE* F = fopen(Path.c_str(), "wb");
        ASSERT_NE(F, nullptr);
        fwrite(Text.data(), 1, Text.size(), F);
        fclose(F);
    }
    // Saves the tasks and the login as the store that the window reads when it is created. An
    // empty nickname means no automatic login is attempted.
    void WriteStore(const std::vector<TTaskParam>& Tasks, const std::string& Nick, const std::string& Digest) {
        TMonitorParam P;
        P.Tasks = Tasks;
        P.Nickname = Nick;
        P.PasswordDigest = Digest;
        SaveTaskStore(P, Home + "/tuvrel.net", false);
    }
    // Waits until the window is active, not only exposed, because the trial test sends keyboard
    // shortcuts to the list, and those need focus.
    void Open() {
        Form = new TForm1;
        Form->show();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form));
    }
    // The row texts in list order, such as "1 - A". The number is the row position, not part of
    // the task, so after a drag the rows are numbered again: T2 moved up reads "1 - T2".
    std::vector<std::string> Items() const {
        std::vector<std::string> Out;
        TCheckListBox* L = Form->TaskListFrame->CheckListBox1;
        for (int I = 0; I < L->count(); ++I) Out.push_back(L->item(I)->text().toStdString());
        return Out;
    }

    std::string Home;
    FakePushService Service;
    TForm1* Form = nullptr;
    std::vector<std::string> Boxes;
};

} // namespace

// With no stored nickname nothing logs in at start, so the login panel is the first face and the
// panel's login is the only one the service sees.
TEST_F(TaskListInMainWindow, LoginFromThePanelShowsTheTaskListLoggedIn) {
    WriteStore({Task("A", 1)}, "", "");
    Service.SetLoginReply(FakePushService::LoginAnswer(77, 7));
    Open();
    ASSERT_TRUE(Form->LoginFrame);
    ASSERT_TRUE(Form->LoginFrame->isVisible());
    // Before any login, the caption shows the logged-out state.
    EXPECT_EQ(Form->Caption(), "Quelvo  -  未登录");
    TFrame1* Login = Form->LoginFrame;
    Login->Edit1->SetText("bob");
    Login->Edit2->SetText("abc1");
    Login->Button2->click();
    ASSERT_TRUE(Form->TaskListFrame);
    EXPECT_TRUE(Form->TaskListFrame->isVisible());
    EXPECT_FALSE(Login->isVisible());
    // The fake answer's notice of a new version shows in both the caption and status panel 5.
    EXPECT_EQ(Form->Caption(), "Quelvo  -  已登录  -  新版本已发布请及时下载更新");
    EXPECT_EQ(Form->StatusBar1->PanelText(0), "bob");
    EXPECT_EQ(Form->StatusBar1->PanelText(5), "新版本已发布请及时下载更新");
    // Label40 joins the version and the nickname; when logged out it shows the version alone.
    EXPECT_EQ(Form->TaskListFrame->Label40->text().toStdString(), "v 1.9.1      bob");
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - A"}));
    // Exactly one login reaches the service, the panel's own, carrying the typed nickname.
    ASSERT_EQ(Service.Logins().size(), 1u);
    EXPECT_EQ(Service.Logins()[0].Nickname, "bob");
}

TEST_F(TaskListInMainWindow, TrialImportOrderTickExportAndTheSaveAtExit) {
    // A stored login the service refuses: the panel shows, and the user goes on without it.
    Service.SetLoginReply("error006");
    // A stored nickname and a 40-character digest make the start try an automatic login. The
    // service refuses it with error006, so the login panel shows.
    WriteStore({Task("T1", 0), Task("T2", 0), Task("T3", 0)}, "nick", std::string(40, 'a'));
    TMonitorParam Set;
    Set.Tasks = {Task("S1", 1), Task("S2", 1)};
    // set.net is the file the import reads. Its two tasks are saved ticked, which shows that the
    // import drops ticks.
    SaveTaskStore(Set, Home + "/set.net", false);
    Open();
    ASSERT_TRUE(Form->LoginFrame && Form->LoginFrame->isVisible());
    // Button3 goes on without logging in, to the task list, and the caption stays logged out.
    Form->LoginFrame->Button3->click();
    TFrame2* List = Form->TaskListFrame;
    ASSERT_TRUE(List && List->isVisible());
    EXPECT_EQ(Form->Caption(), "Quelvo  -  未登录");

    ChosenFile = QString::fromStdString(Home + "/set.net");
    List->CheckListBox1->setFocus();
    QTest::keyClick(List->CheckListBox1, Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T1", "2 - T2", "3 - T3", "4 - S1", "5 - S2"}));
    EXPECT_FALSE(List->CheckListBox1->Checked(3));
    EXPECT_FALSE(List->CheckListBox1->Checked(4));

    // Drag item 1 onto item 3 with the mouse.
    QWidget* V = List->CheckListBox1->viewport();
    // The centre of a row in viewport coordinates, the frame in which the mouse events below are
    // given.
    auto Centre = [&](int Row) { return List->CheckListBox1->visualItemRect(List->CheckListBox1->item(Row)).center(); };
    // Press on row 0, move a few pixels, then move to row 2 and release there. T1 lands third and
    // T2 and T3 move up one, as the next check shows.
    QTest::mousePress(V, Qt::LeftButton, Qt::NoModifier, Centre(0));
    QTest::mouseMove(V, Centre(0) + QPoint(0, 4));
    QTest::mouseMove(V, Centre(2));
    QTest::mouseRelease(V, Qt::LeftButton, Qt::NoModifier, Centre(2));
    EXPECT_EQ(Items(), (std::vector<std::string>{"1 - T2", "2 - T3", "3 - T1", "4 - S1", "5 - S2"}));

    // Ctrl+A ticks all five rows, including the imported ones.
    QTest::keyClick(List->CheckListBox1, Qt::Key_A, Qt::ControlModifier);
    for (int I = 0; I < 5; ++I) EXPECT_TRUE(List->CheckListBox1->Checked(I)) << I;

    // Export answering No: five tasks, no login data.
    ChosenFile = QString::fromStdString(Home + "/out.net");
    // Answer No to the export's single question: the exported file then holds the five tasks but
    // no nickname or password digest.
    Answer = false;
    // Ctrl+S opens the export. Its save dialog returns ChosenFile and its one question is
    // recorded.
    QTest::keyClick(List->CheckListBox1, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(Questions.size(), 1u);
    TMonitorParam Out;
    ASSERT_TRUE(LoadTaskStore(Home + "/out.net", Out));
    EXPECT_EQ(Out.Tasks.size(), 5u);
    EXPECT_EQ(Out.Nickname, "");
    EXPECT_EQ(Out.PasswordDigest, "");

    // The exit writes the list's order and ticks into the store.
    Form->close();
    // Runs the exit that would follow the event loop. It writes the list's order and ticks into
    // the store.
    Form->FormDestroy();
    TMonitorParam Saved;
    ASSERT_TRUE(LoadTaskStore(Home + "/tuvrel.net", Saved));
    std::vector<std::string> Names;
    for (const TTaskParam& T : Saved.Tasks) {
        Names.push_back(T.Name);
        EXPECT_EQ(T.Checked, 1) << T.Name;
    }
    // The dragged order is saved with every task ticked. The stored nickname stays even though its
    // login was refused.
    EXPECT_EQ(Names, (std::vector<std::string>{"T2", "T3", "T1", "S1", "S2"}));
    EXPECT_EQ(Saved.Nickname, "nick");
}
