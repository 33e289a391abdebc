// The hint edit box: its four states, the masking character, the events, and the focus moves that
// must not take the hint for the real text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "core/control/Qk_Control.h"

namespace {

// Creates one QApplication on the first call and keeps it for the whole test run. The offscreen
// platform is chosen only when no platform is set, so the tests run without a display. The
// argument count and array are static because QApplication keeps referring to them for as long as
// it lives.
QApplication& App() {
    static QApplication* A = [] {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int Argc = 1;
        static char Arg0[] = "control_test";
        static char* Argv[] = {Arg0, nullptr};
        return new QApplication(Argc, Argv);
    }();
    return *A;
}

// A window with the box and a button to move the focus to.
struct HintFixture : ::testing::Test {
    // The window owns the box and the button through Qt parenting, so resetting it at fixture
    // teardown deletes both. Edit and Other are plain pointers that own nothing.
    std::unique_ptr<QWidget> Window;
    THintEdit* Edit = nullptr;
    QPushButton* Other = nullptr;
    // These record each OnChange call, so a test can check how many times the change handler ran
    // and what the real text held at the last call.
    int Changes = 0;
    QString TextAtLastChange;

    void SetUp() override {
        App();
        Window = std::make_unique<QWidget>();
        auto* L = new QVBoxLayout(Window.get());
        Edit = new THintEdit(Window.get());
        Other = new QPushButton("other", Window.get());
        Other->setFocusPolicy(Qt::StrongFocus);
        L->addWidget(Edit);
        L->addWidget(Other);
        // The handler reads Text(), the real text, not text(), the displayed one. While the hint
        // shows, these two differ.
        Edit->OnChange = [this](QObject*) {
            ++Changes;
            TextAtLastChange = Edit->Text();
        };
        Window->show();
        Window->activateWindow();
        // Focus can only move inside an active window, so setup stops here if activation fails.
        // Focus is then put on the button, so every test starts with the box left and showing its
        // hint.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
        Other->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
    }
    // Tab focus plus an event pump makes the box's focus-in handling finish before the next check.
    // Leave does the same for focus-out.
    void Enter() {
        Edit->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
    }
    void Leave() {
        Other->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
    }
    // Both helpers compare against the class's two colours. The first test checks that these
    // colours differ; otherwise Grey and Black could both hold at once.
    bool Grey() const { return Edit->FontColor() == THintEdit::HintColor(); }
    bool Black() const { return Edit->FontColor() == THintEdit::TextColor(); }
};

} // namespace

TEST_F(HintFixture, UntouchedBoxShowsItsHintGreyAndReadsEmpty) {
    Edit->SetHintText("请输入昵称");
    EXPECT_EQ(Edit->text(), "请输入昵称");
    EXPECT_TRUE(Grey());
    EXPECT_TRUE(Edit->Text().isEmpty());
    EXPECT_NE(THintEdit::HintColor(), THintEdit::TextColor());
}

TEST_F(HintFixture, TypingLeavingAndClearingFollowTheStateTable) {
    Edit->SetHintText("hint");
    // A null character switches masking off, so the displayed text can be compared directly with
    // the typed text.
    Edit->SetPasswordChar(QChar());
    Enter();
    EXPECT_TRUE(Edit->Entered());
    EXPECT_EQ(Edit->text(), "");
    EXPECT_TRUE(Black());

    QTest::keyClicks(Edit, "ab");
    EXPECT_EQ(Edit->Text(), "ab");
    Leave();
    EXPECT_EQ(Edit->text(), "ab");
    EXPECT_TRUE(Black());
    EXPECT_EQ(Edit->Text(), "ab");

    Enter();
    Edit->clear();
    // The counter is reset after clear, so only the changes caused by leaving the emptied box are
    // counted.
    Changes = 0;
    Leave();
    EXPECT_EQ(Edit->text(), "hint");
    EXPECT_TRUE(Grey());
    EXPECT_TRUE(Edit->AppliedPasswordChar().isNull());
    EXPECT_TRUE(Edit->Text().isEmpty());
    // Putting the hint up is a change of the displayed text, with the real text still empty.
    EXPECT_GE(Changes, 1);
    EXPECT_TRUE(TextAtLastChange.isEmpty());
}

TEST_F(HintFixture, MaskingCharacterNeverMasksTheHint) {
    Edit->SetHintText("仅限数字和大小写字母");
    Edit->SetPasswordChar('x');
    // While the hint shows, the echo mode stays Normal so the hint stays readable. Entering
    // switches to Password mode with the box's own character.
    EXPECT_EQ(Edit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Edit->displayText(), "仅限数字和大小写字母");

    Enter();
    EXPECT_EQ(Edit->echoMode(), QLineEdit::Password);
    QTest::keyClicks(Edit, "abc");
    // The box's own character, whatever it is.
    EXPECT_EQ(Edit->displayText(), "xxx");
    Leave();
    EXPECT_EQ(Edit->displayText(), "xxx");
    EXPECT_EQ(Edit->Text(), "abc");

    // Changing the character while real text is present re-masks it at once. Three typed
    // characters show as three U+25CF.
    Edit->SetPasswordChar(QChar(0x25cf));
    EXPECT_EQ(Edit->displayText(), QString(3, QChar(0x25cf)));
}

TEST_F(HintFixture, PasswordCharSetWhileTheHintShowsWaitsForTextOrFocus) {
    Edit->SetHintText("hint");
    Edit->SetPasswordChar('*');
    // A character set while the hint shows is stored but not applied. It takes effect once real
    // text arrives: "secret" has six characters and shows as six asterisks.
    EXPECT_TRUE(Edit->AppliedPasswordChar().isNull());
    EXPECT_EQ(Edit->displayText(), "hint");
    Edit->SetText("secret");
    EXPECT_EQ(Edit->AppliedPasswordChar(), QChar('*'));
    EXPECT_EQ(Edit->displayText(), "******");

    // A second box with no window or focus shows the same rule: the stored character does not mask
    // its hint.
    THintEdit Second;
    Second.SetHintText("h");
    Second.SetPasswordChar('#');
    EXPECT_EQ(Second.displayText(), "h");
}

TEST_F(HintFixture, InvalidTextStaysGreyUntilEntered) {
    int Queries = 0;
    QString LastQueried = "unset";
    // The query decides whether text is valid. Here, text containing a space is invalid.
    Edit->OnQueryFormat = [&](QObject* Sender, QString Text) {
        EXPECT_EQ(Sender, Edit);
        ++Queries;
        LastQueried = Text;
        return !Text.contains(' ');
    };
    Edit->SetHintText("hint");
    // Setting the hint evaluates the state once, asking about the empty text.
    EXPECT_EQ(Queries, 1);
    EXPECT_EQ(LastQueried, "");
    EXPECT_EQ(Edit->text(), "hint");

    Enter();
    QTest::keyClicks(Edit, "a b");
    Leave();
    EXPECT_EQ(Edit->text(), "a b");
    // Invalid text stays on display after leaving but turns grey. Entering turns it black for
    // editing without clearing it, and the valid "ab" stays black after leaving.
    EXPECT_TRUE(Grey());
    EXPECT_EQ(LastQueried, "a b");
    Enter();
    EXPECT_TRUE(Black());
    EXPECT_EQ(Edit->text(), "a b");
    Edit->clear();
    QTest::keyClicks(Edit, "ab");
    Leave();
    EXPECT_TRUE(Black());
}

TEST_F(HintFixture, InvalidTextKeepsItsMasking) {
    Edit->SetHintText("hint");
    Edit->SetPasswordChar('x');
    Edit->OnQueryFormat = [](QObject*, QString Text) { return !Text.contains('_'); };
    Enter();
    QTest::keyClicks(Edit, "a_b");
    Leave();
    EXPECT_TRUE(Grey());
    // Greying invalid text does not lift the mask: "a_b" still shows as "xxx".
    EXPECT_EQ(Edit->displayText(), "xxx");
}

TEST_F(HintFixture, SetTextWithTheSameTextDoesNothingAndAnotherTextIsReEvaluated) {
    Edit->SetHintText("hint");
    Edit->SetText("ab");
    EXPECT_TRUE(Black());
    Changes = 0;
    // Setting the same text again runs no change handler. A different text is queried again, and
    // an empty text brings the hint back.
    Edit->SetText("ab");
    EXPECT_EQ(Changes, 0);

    bool Valid = false;
    Edit->OnQueryFormat = [&](QObject*, QString) { return Valid; };
    Edit->SetText("cd");
    EXPECT_EQ(Edit->text(), "cd");
    EXPECT_TRUE(Grey());
    Valid = true;
    Edit->SetText("ef");
    EXPECT_TRUE(Black());
    Edit->SetText("");
    EXPECT_EQ(Edit->text(), "hint");
    EXPECT_TRUE(Grey());
}

// Real text equal to the hint must still count as text. It stays black after leaving, and entering
// the box again does not clear it.
TEST_F(HintFixture, UserTextEqualToTheHintIsKeptAsText) {
    Edit->SetHintText("hint");
    Enter();
    QTest::keyClicks(Edit, "hint");
    Leave();
    EXPECT_EQ(Edit->Text(), "hint");
    EXPECT_TRUE(Black());
    Enter();
    EXPECT_EQ(Edit->text(), "hint");
    EXPECT_EQ(Edit->Text(), "hint");
}

TEST_F(HintFixture, ChangingTheHintWhileItShowsDisplaysTheNewHint) {
    Edit->SetHintText("old");
    Edit->SetPasswordChar('x');
    Edit->SetHintText("new");
    // The new hint replaces the old one on display at once, and it stays unmasked even though a
    // character is set.
    EXPECT_EQ(Edit->displayText(), "new");
    EXPECT_TRUE(Grey());
    EXPECT_TRUE(Edit->Text().isEmpty());
}

TEST_F(HintFixture, OnImportFollowsEveryTypedCharacterAndKeyPressCanSwallowIt) {
    Edit->SetHintText("hint");
    int Imports = 0;
    QString SeenAtImport;
    Edit->OnImport = [&](QObject*) {
        ++Imports;
        SeenAtImport = Edit->Text();
    };
    int Enters = 0;
    // A handler can swallow a key by setting it to a null character. With "abz", the 'z' is
    // dropped, so OnImport runs twice. Return arrives as character 13 and also counts, which makes
    // three.
    Edit->OnKeyPress = [&](QObject*, QChar& Key) {
        if (Key == QChar(13)) ++Enters;
        if (Key == 'z') Key = QChar();
    };
    Enter();
    QTest::keyClicks(Edit, "abz");
    EXPECT_EQ(Imports, 2);
    EXPECT_EQ(SeenAtImport, "ab");
    EXPECT_EQ(Edit->Text(), "ab");
    QTest::keyClick(Edit, Qt::Key_Return);
    EXPECT_EQ(Enters, 1);
    EXPECT_EQ(Imports, 3);
    // Keys without a character are no character messages.
    QTest::keyClick(Edit, Qt::Key_Left);
    EXPECT_EQ(Imports, 3);
}

TEST_F(HintFixture, PopupAndWindowFocusChangesDoNotLeaveTheBox) {
    Edit->SetHintText("请输入昵称");
    Enter();
    // A context menu takes the keyboard for a moment: the box stays entered and empty, so a paste
    // from it lands in the real text alone.
    QFocusEvent Out(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(Edit, &Out);
    EXPECT_TRUE(Edit->Entered());
    EXPECT_EQ(Edit->text(), "");
    QApplication::clipboard()->setText("abc");
    Edit->paste();
    QFocusEvent In(QEvent::FocusIn, Qt::PopupFocusReason);
    QApplication::sendEvent(Edit, &In);
    EXPECT_EQ(Edit->Text(), "abc");
    Leave();
    EXPECT_EQ(Edit->Text(), "abc");
    EXPECT_EQ(Edit->text(), "abc");

    // Losing focus because the window is deactivated also leaves the box entered, so its text is
    // not swapped for the hint.
    Enter();
    QFocusEvent Away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(Edit, &Away);
    EXPECT_TRUE(Edit->Entered());
}

TEST_F(HintFixture, DropsOnABoxShowingItsHintAreRefused) {
    Edit->SetHintText("hint");
    QMimeData Data;
    Data.setText("dropped");
    QDragEnterEvent DragIn(QPoint(5, 5), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Edit, &DragIn);
    // The drag is refused and the drop leaves the box unchanged, so dropped text cannot mix with
    // the displayed hint.
    EXPECT_FALSE(DragIn.isAccepted());
    QDropEvent Drop(QPointF(5, 5), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Edit, &Drop);
    EXPECT_EQ(Edit->text(), "hint");
    EXPECT_TRUE(Edit->Text().isEmpty());
}

TEST_F(HintFixture, EnterAndExitEventsRunBeforeTheSwap) {
    Edit->SetHintText("hint");
    QString DisplayedAtEnter, DisplayedAtExit;
    Edit->OnEnter = [&](QObject*) { DisplayedAtEnter = Edit->text(); };
    Edit->OnExit = [&](QObject*) { DisplayedAtExit = Edit->text(); };
    Enter();
    // OnEnter still sees the hint on display, and OnExit sees the typed text. Both handlers run
    // before the displayed text is swapped.
    EXPECT_EQ(DisplayedAtEnter, "hint");
    QTest::keyClicks(Edit, "q");
    Leave();
    EXPECT_EQ(DisplayedAtExit, "q");
}

// Plain text such as a URL passes through unchanged. Angle brackets come back escaped, so the
// tooltip cannot be read as rich text that loads an image.
TEST(PlainToolTipTest, RichLookingTextIsEscaped) {
    EXPECT_EQ(PlainToolTip("http://a/b?c=1"), "http://a/b?c=1");
    const QString T = PlainToolTip("<img src=http://127.0.0.1/x.png>");
    EXPECT_FALSE(T.contains("<img"));
    EXPECT_TRUE(T.contains("&lt;img"));
}
