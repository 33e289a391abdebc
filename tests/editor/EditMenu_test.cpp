// Marker colouring of the two rich edits, the shared edit menu and the pseudo-code view's
// routines, in a shown editor window (headless).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <climits>

#include <random>
#include <string>
#include <vector>

#include "core/TaskStore.h"
#include "editor/Unit2.h"
#include "editor/myFrame5.h"
#include "tests/support/BrowserTestEnv.h"

using browser_test::PumpFor;
using browser_test::PumpUntil;

namespace {

// Every case runs with the pseudo-code in the plain-text edit and again in the line view that
// large texts go into.
class EditorViews : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        browser_test::App();
        // When the parameter is true a threshold of 0 sends every text into the line view;
        // otherwise the default threshold is kept, so the small texts of these cases stay in the
        // plain-text edit.
        TPseudoCodeView::LineViewFrom = GetParam() ? 0 : DefaultLineViewFrom;
        // Messages that would be shown in a box are collected instead, so a headless run never
        // waits on a modal dialog.
        TEditorDialogs::Inform = [this](QWidget*, const std::string& T) { Messages.push_back(T); };
        // Every question is answered No, again without showing anything.
        TEditorDialogs::Ask = [](QWidget*, const std::string&, bool) { return TDialogAnswer::No; };
        MonitorParam.Tasks.clear();
        // Restarts the field-name sequence so each case sees the same names; the first marker
        // inserted later is "aa" and the next one "ab".
        ResetFieldNames();
        Window = new TForm2();
        F = Window->Editor;
        Window->show();
        Window->activateWindow();
        // Waits up to 5000 ms for the frame to be shown before any geometry or focus is used.
        PumpUntil([&] { return F->isVisible(); }, 5000);
        // The pseudo-code tab is made visible and selected so its views get a real size and can
        // take focus.
        F->PageControl1->setTabVisible(1, true);
        F->SelectPage(F->TabSheet2);
        // Gives layout and paint events a short time to settle.
        PumpFor(20);
    }
    void TearDown() override {
        // LineViewFrom is a static, so it is reset here or the next case and other suites would
        // inherit this run's threshold.
        TPseudoCodeView::LineViewFrom = DefaultLineViewFrom;
        delete Window;
        // The hooks are cleared only after the window is gone, and they must be cleared because
        // the Inform lambda captures this fixture, which does not outlive the case.
        TEditorDialogs::Inform = nullptr;
        TEditorDialogs::Ask = nullptr;
    }

    // The foreground colour painted at view position P (invalid: the window-text colour).
    static QColor ColourAt(QPlainTextEdit* E, int P) { return TBlockColours::ColourAt(E->document(), P); }
    // The pseudo-code view answers for itself, because its text may not live in a QTextDocument.
    static QColor ColourAt(TPseudoCodeView* E, int P) { return E->ColourAt(P); }
    // View position of the first occurrence of Needle.
    static int PosOf(QPlainTextEdit* E, const QString& Needle, int From = 0) {
        // Raw text keeps U+2029 at block ends, so an index here is the same as a document
        // position, counted in UTF-16 units.
        return static_cast<int>(E->document()->toRawText().indexOf(Needle, From));
    }
    static int PosOf(TPseudoCodeView* E, const QString& Needle, int From = 0) {
        // Goes through ViewText because in the line view the text is not held in one document.
        return static_cast<int>(QString::fromStdString(ViewText(E)).indexOf(Needle, From));
    }
    void FocusOn(QWidget* W) {
        W->setFocus();
        PumpFor(5);
        // A widget with a focus proxy hands its focus on, so the check accepts the proxy in that
        // case.
        ASSERT_EQ(Window->focusWidget(), W->focusProxy() ? W->focusProxy() : W);
    }
    // The pseudo-code view holds its text the way this run is about.
    void ExpectPath() const { EXPECT_EQ(F->RichEdit2->UsesLineView(), GetParam()); }

    // Read once at static initialisation, before any SetUp has changed it, so TearDown can always
    // put back the original value.
    static inline const int DefaultLineViewFrom = TPseudoCodeView::LineViewFrom;

    std::vector<std::string> Messages;
    TForm2* Window = nullptr;
    TFrame5* F = nullptr;
};

// Expected marker colours as RGB; a painted position compares equal to one of these, and an
// unpainted one gives an invalid QColor.
const QColor Red(255, 0, 0), Blue(0, 0, 255), Maroon(128, 0, 0), Purple(128, 0, 128), Green(0, 128, 0);

TEST_P(EditorViews, GrabFormulaColoursEveryMarkerKindAtItsViewPosition) {
    SetViewText(F->RichEdit1, "价格<td>{>aa<}</td>[>1.2<]\n(>aa@任务<)[*]|>备注{>ab<}<|{>a b<}");
    QPlainTextEdit* E = F->RichEdit1;
    // Worked example: from Field, "{" and ">" are red, the two "a" are blue and "<" is red again.
    const int Field = PosOf(E, "{>aa");
    EXPECT_EQ(ColourAt(E, Field), Red);
    EXPECT_EQ(ColourAt(E, Field + 1), Red);
    EXPECT_EQ(ColourAt(E, Field + 2), Blue);
    EXPECT_EQ(ColourAt(E, Field + 3), Blue);
    EXPECT_EQ(ColourAt(E, Field + 4), Red);
    // Position 0 is the first Chinese character, which is plain text and therefore also unpainted.
    EXPECT_FALSE(ColourAt(E, Field - 1).isValid()); // ">" of <td> keeps the text colour
    EXPECT_FALSE(ColourAt(E, 0).isValid());
    // The contents of an index marker are maroon, while its opening bracket is red like the other
    // marker signs.
    EXPECT_EQ(ColourAt(E, PosOf(E, "1.2")), Maroon);
    EXPECT_EQ(ColourAt(E, PosOf(E, "[>1")), Red);
    // Second line: link name purple, wildcard red, the extra marker green throughout.
    EXPECT_EQ(ColourAt(E, PosOf(E, "aa@")), Purple);
    // The name after "@" is still part of the link name and takes the same purple.
    EXPECT_EQ(ColourAt(E, PosOf(E, "任务")), Purple);
    // The +1 skips "[" and lands on the "*".
    EXPECT_EQ(ColourAt(E, PosOf(E, "[*]") + 1), Red);
    EXPECT_EQ(ColourAt(E, PosOf(E, "|>")), Green);
    // A field marker inside the extra marker takes the outer green rather than its own blue.
    EXPECT_EQ(ColourAt(E, PosOf(E, "{>ab")), Green);
    EXPECT_EQ(ColourAt(E, PosOf(E, "ab<}")), Green);
    // A name with a blank is no field marker.
    EXPECT_FALSE(ColourAt(E, PosOf(E, "a b")).isValid());
}

TEST_P(EditorViews, PseudoCodeColoursFieldMarkersOnly) {
    SetViewText(F->RichEdit2, "<td>\n  [*]{>aa<}\n</td>");
    // ColorizeFormula is called directly here because the pseudo-code view is coloured on demand,
    // not as it is typed into.
    F->ColorizeFormula(F->RichEdit2);
    ExpectPath();
    TPseudoCodeView* E = F->RichEdit2;
    EXPECT_EQ(ColourAt(E, PosOf(E, "aa")), Blue);
    // The wildcard keeps the default colour in the pseudo-code view, even though the grab formula
    // paints it red.
    EXPECT_FALSE(ColourAt(E, PosOf(E, "[*]")).isValid());
}

TEST_P(EditorViews, RecolouringKeepsTextAndSelectionAndLeavesNoUndo) {
    SetViewText(F->RichEdit1, "<td>{>aa<}</td>");
    QTextCursor C = F->RichEdit1->textCursor();
    C.setPosition(2);
    // Selects positions 2 to 7 so the test can check that colouring leaves the selection
    // untouched.
    C.setPosition(7, QTextCursor::KeepAnchor);
    F->RichEdit1->setTextCursor(C);
    F->ColorizeFormula(F->RichEdit1);
    EXPECT_EQ(F->RichEdit1->textCursor().selectionStart(), 2);
    EXPECT_EQ(F->RichEdit1->textCursor().selectionEnd(), 7);
    EXPECT_EQ(ViewText(F->RichEdit1), "<td>{>aa<}</td>");
    // Colouring must not add an undo step; if it did, undo would step through format changes
    // instead of the user's edits.
    EXPECT_FALSE(F->RichEdit1->document()->isUndoAvailable());
    // Empty: nothing painted.
    SetViewText(F->RichEdit1, "");
    // With no text, no spans are recorded at all.
    EXPECT_TRUE(F->AppliedSpans(F->RichEdit1).empty());
}

TEST_P(EditorViews, TypingRecoloursTheGrabFormula) {
    SetViewText(F->RichEdit1, "<td></td>\n<td></td>");
    QTextCursor C(F->RichEdit1->document());
    C.setPosition(4);
    F->RichEdit1->setTextCursor(C);
    // The pieces are typed one at a time, so each keystroke recolours a half-written marker until
    // "{>ab<}" is complete at positions 4 to 9.
    for (const char* Piece : {"{", ">", "a", "b", "<", "}"}) F->RichEdit1->insertPlainText(Piece);
    // Position 6 is the first "a" of the field name.
    EXPECT_EQ(ColourAt(F->RichEdit1, 6), Blue);
    // A line inserted above moves the colours with their text.
    C.setPosition(0);
    F->RichEdit1->setTextCursor(C);
    // Inserts three UTF-16 units ahead of the marker, so every coloured position moves three to
    // the right.
    F->RichEdit1->insertPlainText("新行\n");
    EXPECT_EQ(ColourAt(F->RichEdit1, PosOf(F->RichEdit1, "ab")), Blue);
    // Position 6 now holds the ">" of "<td>": 0 and 1 are the new characters, 2 is the block end,
    // and 3 to 6 are "<td>".
    EXPECT_FALSE(ColourAt(F->RichEdit1, 6).isValid());
}

// Colours live on the blocks that hold markers; after any edit, the edit's own recolouring leaves
// every position painted as the spans of the new text say, and no colour behind on text that lost
// its marker.
TEST_P(EditorViews, EditsNeverLeaveStaleColoursInTheGrabFormula) {
    // A fixed seed makes every round reproducible when an assertion fails.
    std::mt19937 R(7);
    // The pieces open and close markers on their own and insert line breaks, so markers get split,
    // joined and carried across blocks.
    const char* Pieces[] = {"{>", "<}", "aa", "\n", "x", "[*]", "|>", "<|", "\n{>ab<}\n"};
    SetViewText(F->RichEdit1, "<td>{>aa<}</td>\n<b>{>ab<}</b>[*]\n|>note<|\n");
    for (int Round = 0; Round < 250; ++Round) {
        QPlainTextEdit* E = F->RichEdit1;
        // characterCount counts the document's final block separator, so N is the text length and
        // 0..N are the valid caret positions.
        const int N = E->document()->characterCount() - 1;
        QTextCursor C(E->document());
        C.setPosition(static_cast<int>(R() % (N + 1)));
        // In about one round of three the cursor gets a selection of up to 5 characters, clamped
        // to the end of the text.
        if (R() % 3 == 0) C.setPosition(std::min(N, C.position() + static_cast<int>(R() % 6)), QTextCursor::KeepAnchor);
        E->setTextCursor(C);
        // Half of the selections are deleted; otherwise the inserted piece replaces any selection,
        // as insertPlainText does.
        if (C.hasSelection() && R() % 2 == 0) E->textCursor().removeSelectedText();
        else E->insertPlainText(QString::fromUtf8(Pieces[R() % std::size(Pieces)]));
        const int Length = E->document()->characterCount() - 1;
        // Default-constructed colours are invalid, which stands for an unpainted position wherever
        // no span covers it.
        std::vector<QColor> Want(static_cast<size_t>(Length));
        // The expected colours come from the spans the frame says it applied; spans are clipped to
        // the current length, and every kind not listed maps to red.
        for (const TFrame5::TViewSpan& S : F->AppliedSpans(E))
            for (int P = S.Start; P < S.Start + S.Length && P < Length; ++P)
                Want[static_cast<size_t>(P)] = S.Colour == TMarkColour::FieldName   ? Blue
                                               : S.Colour == TMarkColour::IndexPath ? Maroon
                                               : S.Colour == TMarkColour::LinkName  ? Purple
                                               : S.Colour == TMarkColour::Extra     ? Green
                                                                                    : Red;
        const QString Text = E->document()->toRawText();
        for (int P = 0; P < Length; ++P) {
            if (Text[P] == QChar(0x2029)) continue; // a block's end carries no colour
            // ASSERT stops at the first mismatch, and the message names the round, the position
            // and the text.
            ASSERT_EQ(ColourAt(E, P), Want[static_cast<size_t>(P)])
                << "round " << Round << " at " << P << " in " << ViewText(E);
        }
    }
}

TEST_P(EditorViews, MenuShowsItsItemsByTheFocusedView) {
    struct Want {
        QWidget* View;
        std::vector<QAction*> Hidden;
    };
    SetViewText(F->RichEdit1, "abc");
    SetViewText(F->RichEdit2, "abc");
    SetViewText(F->Memo1, "abc");
    // Each case lists only the items hidden for that view; every other item in All must be
    // visible.
    const std::vector<Want> Cases = {{F->RichEdit1, {F->N4}},
                                     {F->RichEdit2, {F->N11, F->N2, F->N9, F->N8}},
                                     {F->Memo1, {F->N3, F->N6, F->N4, F->N5, F->N7, F->N8}}};
    const std::vector<QAction*> All = {F->N11, F->N1, F->N2, F->N9, F->N10, F->N3,
                                       F->N4,  F->N5, F->N6, F->N7, F->N8};
    for (const Want& W : Cases) {
        // Memo1 is on the first tab, so that page is selected before focusing it; it is the last
        // case, so the switch does not affect the others.
        if (W.View == F->Memo1) F->SelectPage(F->TabSheet1);
        FocusOn(W.View);
        // Runs the menu's popup handler directly, which sets the items' visibility and enabled
        // state without opening the menu.
        F->PopupMenu1Popup();
        for (QAction* A : All) {
            const bool Hidden = std::find(W.Hidden.begin(), W.Hidden.end(), A) != W.Hidden.end();
            EXPECT_EQ(A->isVisible(), !Hidden) << A->objectName().toStdString() << " on "
                                               << W.View->objectName().toStdString();
        }
        // N10 stays enabled whichever view has the focus.
        EXPECT_TRUE(F->N10->isEnabled());
    }
}

// A right click on the pseudo-code (whichever view holds it) focuses it and opens the menu with
// the pseudo-code's items.
TEST_P(EditorViews, RightClickOnThePseudoCodeOpensItsMenu) {
    SetViewText(F->RichEdit2, "<td>abc</td>");
    ExpectPath();
    // Focus is put elsewhere first, so the test shows that the right click itself moves the focus
    // into the pseudo-code.
    FocusOn(F->Edit1);
    QWidget* Port = F->RichEdit2->viewport();
    // A mouse context-menu event at (20, 10) inside the viewport, with the matching global point.
    QContextMenuEvent Click(QContextMenuEvent::Mouse, QPoint(20, 10), Port->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(Port, &Click);
    PumpUntil([&] { return F->PopupMenu1->isVisible(); }, 2000);
    EXPECT_TRUE(F->PopupMenu1->isVisible());
    // isAncestorOf is used because the focused widget may be an inner view of RichEdit2 rather
    // than RichEdit2 itself.
    EXPECT_TRUE(F->RichEdit2->isAncestorOf(QApplication::focusWidget()));
    EXPECT_TRUE(F->N4->isVisible());
    EXPECT_FALSE(F->N11->isVisible());
    // The menu is closed so it does not stay open into TearDown.
    F->PopupMenu1->close();
}

TEST_P(EditorViews, MenuEnablesByTheSelectionCaretAndClipboard) {
    SetViewText(F->RichEdit1, "abc");
    FocusOn(F->RichEdit1);
    QTextCursor C = F->RichEdit1->textCursor();
    C.movePosition(QTextCursor::End);
    F->RichEdit1->setTextCursor(C);
    // Starts with an empty clipboard.
    QApplication::clipboard()->clear();
    F->PopupMenu1Popup();
    EXPECT_FALSE(F->N1->isEnabled());
    EXPECT_FALSE(F->N11->isEnabled());
    // Nothing follows the caret, so N9 is off together with N1 and N11.
    EXPECT_FALSE(F->N9->isEnabled()); // caret at the end, nothing selected
    C.setPosition(1);
    F->RichEdit1->setTextCursor(C);
    // Caret at 1 with text on the clipboard: N9 and N2 turn on.
    QApplication::clipboard()->setText("x");
    F->PopupMenu1Popup();
    EXPECT_TRUE(F->N9->isEnabled());
    EXPECT_TRUE(F->N2->isEnabled());
    // Only with a real selection from 1 to 2 do N1 and N11 become enabled.
    C.setPosition(2, QTextCursor::KeepAnchor);
    F->RichEdit1->setTextCursor(C);
    F->PopupMenu1Popup();
    EXPECT_TRUE(F->N1->isEnabled());
    EXPECT_TRUE(F->N11->isEnabled());
    // The pseudo-code: "传送" follows the selection.
    SetViewText(F->RichEdit2, "abc");
    FocusOn(F->RichEdit2);
    F->PopupMenu1Popup();
    EXPECT_FALSE(F->N4->isEnabled());
    // N4 in the pseudo-code view follows whether anything there is selected.
    F->RichEdit2->SelectAll();
    F->PopupMenu1Popup();
    EXPECT_TRUE(F->N4->isEnabled());
}

TEST_P(EditorViews, MenuActionsWorkOnTheFocusedView) {
    SetViewText(F->RichEdit1, "abcd");
    FocusOn(F->RichEdit1);
    QTextCursor C = F->RichEdit1->textCursor();
    C.setPosition(1);
    F->RichEdit1->setTextCursor(C);
    // With the caret at 1, N9 removes the "b" that follows it.
    F->N9Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "acd");
    F->N10Click();
    // After N10, N1 copies the whole remaining text to the clipboard.
    F->N1Click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "acd");
    F->N11Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "");
    // N2 puts back the text that N11 took away.
    F->N2Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "acd");
    // "删除" does nothing in the pseudo-code view.
    SetViewText(F->RichEdit2, "xyz");
    FocusOn(F->RichEdit2);
    // The pseudo-code text must stay unchanged.
    F->N9Click();
    EXPECT_EQ(ViewText(F->RichEdit2), "xyz");
}

TEST_P(EditorViews, SendJoinsTheSelectionIntoANewFormulaLine) {
    SetViewText(F->RichEdit1, "<td>{>aa<}</td>");
    SetViewText(F->RichEdit2, "<tr>\n  <td>   x    y</td>\n</tr>");
    F->RichEdit2->SelectAll();
    // Worked example: the three selected lines become one line, line breaks and indentation are
    // dropped, and "   x    y" becomes " xy"; the result is appended after the existing formula on
    // a new line.
    F->N4Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "<td>{>aa<}</td>\n<tr><td> xy</td></tr>");
    // Into an empty formula: the first line.
    SetViewText(F->RichEdit1, "");
    // RichEdit2 still holds its select-all selection, so the same line is sent again; with an
    // empty formula it becomes the first line, with no leading line break.
    F->N4Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "<tr><td> xy</td></tr>");
}

TEST_P(EditorViews, FieldMarkerItemReplacesTheSelectionOfTheFocusedRichEdit) {
    SetViewText(F->RichEdit2, "<td>12</td>");
    FocusOn(F->RichEdit2);
    // Selects "12", the two characters from position 4.
    SetViewSelection(F->RichEdit2, 4, 2);
    F->N7Click();
    // N7 replaces the selection with the next field marker, "aa".
    EXPECT_EQ(ViewText(F->RichEdit2), "<td>{>aa<}</td>");
    // Position 6 is the first "a" of the inserted name.
    EXPECT_EQ(ColourAt(F->RichEdit2, 6), Blue);
    // The name is taken even when neither rich edit has the focus.
    FocusOn(F->Edit1);
    F->N7Click();
    // Even with no rich edit focused, N7 still uses up a name from the sequence, so the current
    // name moves on to "ab".
    EXPECT_EQ(CurrentFieldName(), "ab");
    // "通配符" always goes into the grab formula.
    SetViewText(F->RichEdit1, "ab");
    SetViewSelection(F->RichEdit1, 1, 0);
    // N8 puts "[*]" at RichEdit1's caret (position 1) although the focus is on Edit1.
    F->N8Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "a[*]b");
}

TEST_P(EditorViews, CenterCaretLineScrollsOnlyOutsideTheMiddle) {
    std::string Text;
    for (int I = 0; I < 300; ++I) Text += "line " + std::to_string(I) + "\n";
    SetViewText(F->RichEdit2, Text);
    // FrameResize works out VisibleLines from the pseudo-code view's current size.
    F->FrameResize();
    ASSERT_GT(F->VisibleLines, 8);
    const int V = F->VisibleLines;
    QScrollBar* Bar = F->RichEdit2->verticalScrollBar();
    // The value is read back because the scroll bar may clamp the requested value.
    Bar->setValue(100);
    const int First = Bar->value();
    // Equal start and end put the caret at the start of that line with nothing selected.
    F->RichEdit2->SetSelection(F->RichEdit2->LineStartPosition(First + 3), F->RichEdit2->LineStartPosition(First + 3));
    Bar->setValue(First);
    F->CenterCaretLine(F->RichEdit2);
    // A caret 3 lines below the top is inside the middle band, so nothing scrolls.
    EXPECT_EQ(Bar->value(), First);
    // Far below: the caret line ends up V div 2 - 2 lines below the top.
    F->RichEdit2->SetSelection(F->RichEdit2->LineStartPosition(250), F->RichEdit2->LineStartPosition(250));
    Bar->setValue(First);
    F->CenterCaretLine(F->RichEdit2);
    // Worked example: with V = 20 the view scrolls to 250 - 8 = 242.
    EXPECT_EQ(Bar->value(), 250 - (V / 2 - 2));
}

// The lines in sight are counted when centring: counted while the pseudo-code tab was hidden they
// are none, and the hit would end up above the view.
TEST_P(EditorViews, FindFarDownCentresTheHitInSight) {
    std::string Text;
    // 3000 rows give a text large enough to scroll far.
    for (int I = 0; I < 3000; ++I) Text += "  <td>row " + std::to_string(I) + "</td>\n";
    SetViewText(F->RichEdit2, Text);
    PumpFor(10);
    // Forces the count a hidden tab would give, so the centring has to count the lines in sight
    // again.
    F->VisibleLines = 0; // as counted while the tab was hidden
    ExpectPath();
    // The trailing "<" makes the needle end right after the number.
    ASSERT_TRUE(F->FindInRichEdit(F->RichEdit2, "row 2500<", true));
    F->CenterCaretLine(F->RichEdit2);
    // The expected scroll value is based on the view's own line count, not on the stale
    // VisibleLines.
    const int V = F->RichEdit2->VisibleLineCount();
    ASSERT_GT(V, 8);
    EXPECT_EQ(F->RichEdit2->CaretLine(), 2500);
    EXPECT_EQ(F->RichEdit2->verticalScrollBar()->value(), 2500 - (V / 2 - 2));
}

TEST_P(EditorViews, ScrollToLastMarkerPutsTheCaretBehindIt) {
    std::string Text;
    for (int I = 0; I < 200; ++I) Text += I == 150 ? "  <td>苹果{>ab<}</td>\n" : "  <td>x</td>\n";
    SetViewText(F->RichEdit2, Text);
    F->FrameResize();
    NextFieldName();
    NextFieldName(); // "ab"
    F->ScrollToLastMarker();
    EXPECT_EQ(F->RichEdit2->CaretLine(), 150);
    // The caret sits right after the marker: "  <td>" is 6 units, the two Chinese characters 2 and
    // "{>ab<}" 6, so the offset is 14.
    EXPECT_EQ(F->RichEdit2->CaretPosition() - F->RichEdit2->LineStartPosition(150),
              QString::fromUtf8("  <td>苹果{>ab<}").size());
    const int First = F->RichEdit2->verticalScrollBar()->value();
    EXPECT_LE(First, 150);
    EXPECT_GE(First + F->VisibleLines, 150);
}

TEST_P(EditorViews, ColouringALargePseudoCodeStaysWithinItsLines) {
    std::string Text;
    // Every line where I % 1000 == 7 holds a marker, which gives 20 marker lines out of 20000.
    for (int I = 0; I < 20000; ++I) Text += I % 1000 == 7 ? "  <td>{>aa<}</td>\n" : "  <td>text 内容</td>\n";
    SetViewText(F->RichEdit2, Text);
    F->ColorizeFormula(F->RichEdit2);
    ExpectPath();
    // 20 markers times 3 spans ("{>" red, "aa" blue, "<}" red) gives 60.
    EXPECT_EQ(F->AppliedSpans(F->RichEdit2).size(), 60u);
    // Looks for the second marker, so the check is not limited to the start of the text.
    const int P = PosOf(F->RichEdit2, "{>aa<}", PosOf(F->RichEdit2, "{>aa<}") + 1);
    EXPECT_EQ(ColourAt(F->RichEdit2, P + 2), Blue);
    // The ">" of "<td>" just before the marker must stay unpainted; colour must not spill past a
    // span.
    EXPECT_FALSE(ColourAt(F->RichEdit2, P - 1).isValid());
}

INSTANTIATE_TEST_SUITE_P(PlainAndLineView, EditorViews, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& I) { return I.param ? "LineView" : "PlainView"; });

// --- The line view against the plain-text view --------------------------------------------------
//
// The pseudo-code view of the editor holds its text in the line view (LineViewFrom = 0), and a
// plain-text view of the same size and font beside it holds the same text; each row takes both
// through the same keys and mouse gestures (the same pixels), and after every step the line
// view's caret, anchor and scroll positions, and at the end its selected and copied text, are
// the plain view's. The plain view is the reference, so these rows run on the line view only.

struct TStep {
    // The mouse kinds take text positions (At, To), except the two AtPixel kinds and HoldPast,
    // which are placed by pixels or by an edge.
    enum TKind { KeyPress, Click, DoubleClick, TripleClick, DoubleClickDrag, Drag, NudgeInside, ClickAtPixel, DoubleClickAtPixel, HoldPast };
    TKind Kind = KeyPress;
    int Key = 0;
    Qt::KeyboardModifiers Mods;
    // Times is how often a KeyPress is repeated; mouse steps ignore it.
    int Times = 1;
    int At = 0, To = 0;       // text positions of mouse steps
    int Line = 0;             // pixel steps: the line, and the pointer XFrac across the viewport
    double XFrac = 0;
    int Past = 0, Until = 0;  // HoldPast: pixels below (> 0) or above (< 0) the viewport; the
                              // scroll value to wait for
    std::string Name() const {
        // The order must match TKind, because Kind indexes this array.
        static const char* Kinds[] = {"KeyPress", "Click", "DoubleClick", "TripleClick", "DoubleClickDrag", "Drag", "NudgeInside", "ClickAtPixel", "DoubleClickAtPixel", "HoldPast"};
        std::string N = Kinds[Kind];
        // Key and modifiers are joined into one key sequence only to give the failure message a
        // readable name.
        if (Kind == KeyPress) N += " " + QKeySequence(Key | Mods.toInt()).toString().toStdString() + " x" + std::to_string(Times);
        else N += " at " + std::to_string(At) + " to " + std::to_string(To) + " line " + std::to_string(Line);
        return N;
    }
};

TStep Press(int Key, Qt::KeyboardModifiers Mods = {}, int Times = 1) {
    TStep S;
    S.Key = Key;
    S.Mods = Mods;
    S.Times = Times;
    return S;
}
// Mods is only passed on by the Click kind in Apply; the other gestures press without modifiers.
TStep Mouse(TStep::TKind Kind, int At, int To = 0, Qt::KeyboardModifiers Mods = {}) {
    TStep S;
    S.Kind = Kind;
    S.At = At;
    S.To = To;
    S.Mods = Mods;
    return S;
}
// A negative Line counts from the first line in sight (see PixelOf).
TStep AtPixel(TStep::TKind Kind, int Line, double XFrac) {
    TStep S;
    S.Kind = Kind;
    S.Line = Line;
    S.XFrac = XFrac;
    return S;
}
// The drag starts at text position At, is held Past pixels beyond the viewport, and is released
// once the scroll value reaches Until.
TStep HoldPast(int At, int Past, int Until) {
    TStep S;
    S.Kind = TStep::HoldPast;
    S.At = At;
    S.Past = Past;
    S.Until = Until;
    return S;
}

struct TGestureRow {
    const char* Name;
    QString Text;
    int Caret;
    std::vector<TStep> Steps;
    // The defaults read the current statics when a row is built; a row can override them, and
    // SetUp installs its values before the window is made.
    int LongLineFrom = TLineView::LongLineFrom, StretchLength = TLineView::StretchLength;
};

int Pos(const QString& Text, const char* Needle, int Offset = 0, int From = 0) {
    // Worked example: Pos(T, "line", 1, 6) on "first line here" finds "line" at 6 and returns 7.
    const int At = static_cast<int>(Text.indexOf(QString::fromUtf8(Needle), From));
    // A missing needle is reported, but the step still runs with a position of At + Offset.
    EXPECT_GE(At, 0) << Needle;
    return At + Offset;
}

QString LongLineText() {
    // Words, blanks, Chinese, a combining mark and an emoji, over many stretches.
    QString L;
    // Words are added until the line reaches 4000 UTF-16 units, with Chinese, a combining mark, an
    // emoji and punctuation mixed in at different periods.
    for (int I = 0; L.size() < 4000; ++I) {
        L += QStringLiteral("word%1 ").arg(I);
        if (I % 11 == 5) L += QString::fromUtf8("中文字符 ");
        if (I % 13 == 8) L += QString::fromUtf8("cafe\u0301 😀 ");
        if (I % 17 == 2) L += QStringLiteral("a.b(c, d) ");
    }
    // The long line sits between short lines, so Up and Down have neighbours on both sides.
    return QStringLiteral("head line\n") + L + QStringLiteral("\ntail line\nlast");
}

QString ManyLines(int N) {
    QString T;
    for (int I = 0; I < N; ++I) T += QStringLiteral("line %1 text\n").arg(I);
    return T;
}

// The rows are rebuilt on each call, by SetUp, the instantiation and its name generator, so the
// content must be the same every time for an index to select the same row.
std::vector<TGestureRow> GestureRows() {
    using S = TStep;
    const Qt::KeyboardModifiers Ctrl = Qt::ControlModifier, Shift = Qt::ShiftModifier, CtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    std::vector<TGestureRow> R;
    {
        // Chinese text with full-width punctuation, where word moves and double clicks depend on
        // how the text is split into words.
        const QString T = QString::fromUtf8("中文字符，测试文本。第二句话 abc 词语\n简体中文的一行\n末行");
        R.push_back({"CjkText", T, 0,
                     {Mouse(S::DoubleClick, Pos(T, "字")), Mouse(S::Click, Pos(T, "abc", 1)), Press(Qt::Key_Left, Ctrl, 3),
                      Press(Qt::Key_Right, Ctrl, 4), Press(Qt::Key_Left, CtrlShift, 2), Press(Qt::Key_Down), Press(Qt::Key_End, Shift),
                      Press(Qt::Key_Up), Press(Qt::Key_Left, {}, 3), Mouse(S::DoubleClick, Pos(T, "简")),
                      Mouse(S::DoubleClick, Pos(T, "词"))}});
    }
    {
        // Base letters carrying one or more combining marks; caret moves must never stop between a
        // letter and its marks.
        const QString T = QString::fromUtf8("cafe\u0301 na\u0303o Z\u0351\u0352\u0353algo x\u0301\u0327y\nsecond line e\u0301\u0301");
        R.push_back({"CombiningMarks", T, 0,
                     {Press(Qt::Key_Right, {}, 6), Press(Qt::Key_Right, Shift, 3), Press(Qt::Key_Left, Shift),
                      Mouse(S::DoubleClick, Pos(T, "Z")), Press(Qt::Key_Right, Ctrl, 4), Press(Qt::Key_End),
                      Press(Qt::Key_Left, Shift, 2), Press(Qt::Key_Down), Press(Qt::Key_End, Shift), Press(Qt::Key_Left, Shift, 3),
                      Mouse(S::Click, Pos(T, "x"), 0, Shift)}});
    }
    {
        // Surrogate pairs, a skin-tone modifier, a joined family sequence and flag pairs, where
        // one visible symbol spans several UTF-16 units.
        const QString T = QString::fromUtf8("ok 😀 👍🏽 👨‍👩‍👧 🇨🇳🇯🇵 x😀y\nnext 🎉line");
        R.push_back({"Emoji", T, 0,
                     {Press(Qt::Key_Right, {}, 12), Press(Qt::Key_Left, Shift, 3), Mouse(S::DoubleClick, Pos(T, "x")),
                      Mouse(S::DoubleClick, Pos(T, "👍")), Press(Qt::Key_Right, Ctrl, 5), Mouse(S::Click, Pos(T, "👨")),
                      Press(Qt::Key_Right, Shift, 2), Press(Qt::Key_Down, Shift), Mouse(S::DoubleClick, Pos(T, "🎉"))}});
    }
    {
        // Tabs, runs of tabs and a no-break space, which change both pixel positions and word
        // boundaries.
        const QString T = QString::fromUtf8("a\tbc\t\tdef\u00a0ghi jk\n\tx\ty\tz\nend");
        R.push_back({"Tabs", T, 0,
                     {Press(Qt::Key_Right, Ctrl, 6), Press(Qt::Key_Left, Ctrl, 2), Mouse(S::Click, Pos(T, "\t\t", 1)),
                      Mouse(S::DoubleClick, Pos(T, "\t\t", 1)), Mouse(S::Click, Pos(T, "bc", 1)), Press(Qt::Key_Down, {}, 2),
                      Press(Qt::Key_Up), Press(Qt::Key_Home, Shift), Mouse(S::Click, Pos(T, "def")),
                      Mouse(S::Click, Pos(T, " jk"), 0, Shift)}});
    }
    {
        const QString T = QString::fromUtf8("foo.bar(baz, qux) == 'end';  x\n  indented_word more\n");
        R.push_back({"WordsAndPunctuation", T, 0,
                     {Press(Qt::Key_Right, Ctrl, 9), Press(Qt::Key_Left, CtrlShift, 3), Press(Qt::Key_End), Press(Qt::Key_Right, Ctrl, 2),
                      Press(Qt::Key_Left, Ctrl, 3), Mouse(S::DoubleClick, Pos(T, ".")), Mouse(S::DoubleClick, Pos(T, "==", 1)),
                      Mouse(S::DoubleClick, Pos(T, "indented", 3)), Mouse(S::DoubleClick, Pos(T, "  x", 1)),
                      Mouse(S::DoubleClick, static_cast<int>(T.size()))}});
    }
    {
        // The positions mix clicks, shift-clicks, triple clicks, a drag started from a double
        // click and plain drags, in both directions.
        const QString T = QStringLiteral("first line here\nsecond line text\nthird line\n\nlast words");
        R.push_back({"ClicksAndDrags", T, 0,
                     {Mouse(S::TripleClick, Pos(T, "line", 1, 6)), Mouse(S::Click, Pos(T, "here"), 0, Shift),
                      Mouse(S::DoubleClickDrag, Pos(T, "second", 2), Pos(T, "third", 3)), Mouse(S::Click, Pos(T, "first"), 0, Shift),
                      Mouse(S::NudgeInside, Pos(T, "line", 2, 6)), Mouse(S::TripleClick, Pos(T, "words")),
                      Mouse(S::Drag, Pos(T, "third", 2), Pos(T, "last", 1)), Mouse(S::TripleClick, Pos(T, "third", 2)),
                      Mouse(S::Drag, Pos(T, "third", 3), Pos(T, "first", 1))}});
    }
    {
        const QString T = ManyLines(120);
        // Starts with the caret at 3; the AtPixel steps click on the first line in sight (-1) and
        // on the top pixel row (-2).
        R.push_back({"PagesHomeEnd", T, 3,
                     {Press(Qt::Key_PageDown, {}, 3), Press(Qt::Key_PageDown, Shift), Press(Qt::Key_PageUp),
                      Press(Qt::Key_PageUp, Shift, 2), AtPixel(S::ClickAtPixel, -1, 0.1), Press(Qt::Key_PageDown, {}, 12),
                      Press(Qt::Key_PageUp, {}, 12), Press(Qt::Key_Space, {}, 2), Press(Qt::Key_Space, Shift),
                      Press(Qt::Key_End, Ctrl), Press(Qt::Key_Home, CtrlShift), Press(Qt::Key_Up), Press(Qt::Key_Home, Ctrl),
                      Press(Qt::Key_Up, Shift), Press(Qt::Key_Down, {}, 20), Press(Qt::Key_Down, Shift), Press(Qt::Key_End),
                      Press(Qt::Key_Home, Shift), Press(Qt::Key_End, CtrlShift), Press(Qt::Key_End, Ctrl), Press(Qt::Key_Down),
                      Press(Qt::Key_Up, {}, 2), Press(Qt::Key_Down, Shift, 3), AtPixel(S::ClickAtPixel, -2, 0.3)}});
    }
    {
        const QString T = ManyLines(120);
        R.push_back({"DragHeldPastTheEdge", T, 0,
                     {HoldPast(Pos(T, "line 2", 2), 10, 5), HoldPast(Pos(T, "line 12", 3), -10, 2)}});
    }
    {
        const QString T = LongLineText();
        // The long line starts right after "head line\n", at position 10.
        const int Long = T.indexOf(QLatin1Char('\n')) + 1;
        TGestureRow Row{"LongLine", T, Long,
                        {Press(Qt::Key_End), Press(Qt::Key_Home), Press(Qt::Key_Right, {}, 80), Press(Qt::Key_Right, Ctrl, 30),
                         Press(Qt::Key_Right, CtrlShift, 5), Press(Qt::Key_Down), Press(Qt::Key_Up), AtPixel(S::ClickAtPixel, 1, 0.37),
                         AtPixel(S::DoubleClickAtPixel, 1, 0.6), Press(Qt::Key_End), AtPixel(S::ClickAtPixel, 1, 0.25),
                         Press(Qt::Key_Left, Ctrl, 12), Press(Qt::Key_Home, Shift), Press(Qt::Key_Up, Shift)}};
        // These thresholds only apply to this row; TearDown puts back the defaults.
        Row.LongLineFrom = 300;
        Row.StretchLength = 64;
        R.push_back(Row);
    }
    return R;
}

class PseudoCodeGestures : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override {
        browser_test::App();
        TEditorDialogs::Inform = [](QWidget*, const std::string&) {};
        TEditorDialogs::Ask = [](QWidget*, const std::string&, bool) { return TDialogAnswer::No; };
        MonitorParam.Tasks.clear();
        ResetFieldNames();
        // The row's TLineView settings are set before TForm2 is created, so the editor's views are
        // made with them.
        Row = GestureRows()[GetParam()];
        TLineView::LongLineFrom = Row.LongLineFrom;
        TLineView::StretchLength = Row.StretchLength;
        Window = new TForm2();
        F = Window->Editor;
        Window->show();
        PumpUntil([&] { return F->isVisible(); }, 5000);
        F->PageControl1->setTabVisible(1, true);
        F->SelectPage(F->TabSheet2);
        View = F->RichEdit2;
        // Plain is a separate top-level view with the editor view's font and size, so the same
        // text lands on the same pixels in both.
        Plain = new TPseudoCodeView();
        Plain->setFont(View->font());
        Plain->resize(View->size());
        Plain->show();
        PumpUntil([&] { return Plain->isVisible() && View->isVisible(); }, 5000);
        PumpFor(20);
    }
    void TearDown() override {
        TPseudoCodeView::LineViewFrom = DefaultLineViewFrom;
        TLineView::LongLineFrom = DefaultLongLineFrom;
        TLineView::StretchLength = DefaultStretchLength;
        // Plain has no parent, so it is deleted here, before the window.
        delete Plain;
        delete Window;
        TEditorDialogs::Inform = nullptr;
        TEditorDialogs::Ask = nullptr;
    }

    // All pixels are computed from the plain view, so both views receive exactly the same points.
    QPlainTextEdit* Reference() const { return Plain->PlainView(); }
    // Where the pointer goes for text position P: Into of the way across its character.
    QPoint PointOf(int P, double Into = 0.3) const {
        QPlainTextEdit* E = Reference();
        QTextCursor C(E->document());
        C.setPosition(P);
        const QRect R = E->cursorRect(C);
        int Width = 6;
        QTextCursor N(C);
        // The character's width is the distance to the next caret position in the same block; at a
        // line end it falls back to 6 px.
        if (N.movePosition(QTextCursor::NextCharacter) && N.block() == C.block()) Width = E->cursorRect(N).x() - R.x();
        // Worked example: for a 10 px wide character and Into = 0.3 the x is 3 px past its left
        // edge, vertically centred on its line.
        return QPoint(R.x() + static_cast<int>(Width * Into), R.center().y());
    }
    // The pixel XFrac across the viewport on text line Line (counted from the first line in
    // sight when negative: -1 the first, -2 its upper edge).
    QPoint PixelOf(int Line, double XFrac) const {
        QPlainTextEdit* E = Reference();
        const int X = static_cast<int>(E->viewport()->width() * XFrac);
        // -2 means the top pixel row of the viewport.
        if (Line == -2) return QPoint(X, 1);
        // -1 uses the scroll value as the block number of the first line in sight.
        const int Block = Line == -1 ? E->verticalScrollBar()->value() : Line;
        QTextCursor C(E->document()->findBlockByNumber(Block));
        return QPoint(X, E->cursorRect(C).center().y());
    }

    // Mouse events go to the viewport, and keys go to whichever inner view of V is active at the
    // time.
    void Apply(TPseudoCodeView* V, const TStep& S, QPoint A, QPoint B) {
        QWidget* Port = V->viewport();
        QWidget* Keys = V->ActiveView();
        switch (S.Kind) {
        case TStep::KeyPress:
            for (int I = 0; I < S.Times; ++I) QTest::keyClick(Keys, static_cast<Qt::Key>(S.Key), S.Mods);
            break;
        case TStep::Click:
        case TStep::ClickAtPixel:
            QTest::mouseClick(Port, Qt::LeftButton, S.Mods, A);
            break;
        case TStep::DoubleClick:
        case TStep::DoubleClickAtPixel:
            // A click, then the double click, then a release: the sequence a real double click
            // delivers.
            QTest::mouseClick(Port, Qt::LeftButton, {}, A);
            QTest::mouseDClick(Port, Qt::LeftButton, {}, A);
            QTest::mouseRelease(Port, Qt::LeftButton, {}, A);
            break;
        case TStep::TripleClick:
            QTest::mouseClick(Port, Qt::LeftButton, {}, A);
            QTest::mouseDClick(Port, Qt::LeftButton, {}, A);
            QTest::mouseRelease(Port, Qt::LeftButton, {}, A);
            // A third click at the same point right after the double click makes it a triple
            // click.
            QTest::mouseClick(Port, Qt::LeftButton, {}, A);
            break;
        case TStep::DoubleClickDrag:
            QTest::mouseClick(Port, Qt::LeftButton, {}, A);
            QTest::mouseDClick(Port, Qt::LeftButton, {}, A);
            QTest::mouseMove(Port, B);
            QTest::mouseRelease(Port, Qt::LeftButton, {}, B);
            break;
        case TStep::Drag:
            QTest::mousePress(Port, Qt::LeftButton, {}, A);
            // Passing through the midpoint makes the drag cover the distance in two moves instead
            // of jumping.
            QTest::mouseMove(Port, (A + B) / 2);
            QTest::mouseMove(Port, B);
            QTest::mouseRelease(Port, Qt::LeftButton, {}, B);
            break;
        case TStep::NudgeInside:
            // A press inside the selection that moves less than a drag's distance.
            QTest::mousePress(Port, Qt::LeftButton, {}, A);
            QTest::mouseMove(Port, A + QPoint(4, 0));
            QTest::mouseRelease(Port, Qt::LeftButton, {}, A + QPoint(4, 0));
            break;
        case TStep::HoldPast: {
            // Worked example: with Past = 10 the pointer is 10 px below the bottom edge; with Past
            // = -10 it is at y = -10, above the top.
            const QPoint Out(Port->width() / 3, S.Past > 0 ? Port->height() + S.Past : S.Past);
            QTest::mousePress(Port, Qt::LeftButton, {}, A);
            // Both the global cursor and the synthetic move put the pointer outside the viewport.
            QCursor::setPos(Port->mapToGlobal(Out));
            QTest::mouseMove(Port, Out);
            QScrollBar* Bar = V->verticalScrollBar();
            // The button stays down until the scroll bar reaches Until, waiting up to 5000 ms.
            EXPECT_TRUE(PumpUntil([&] { return S.Past > 0 ? Bar->value() >= S.Until : Bar->value() <= S.Until; }, 5000))
                << "the view did not scroll while the drag was held past its edge";
            QTest::mouseRelease(Port, Qt::LeftButton, {}, Out);
            break;
        }
        }
    }

    static int AnchorOf(const TPseudoCodeView* V) {
        // With no selection both ends equal the caret, so the anchor equals the caret.
        return V->CaretPosition() == V->SelectionStart() ? V->SelectionEnd() : V->SelectionStart();
    }
    void ExpectSame(const std::string& Where) const {
        EXPECT_EQ(View->CaretPosition(), Plain->CaretPosition()) << Where;
        EXPECT_EQ(AnchorOf(View), AnchorOf(Plain)) << Where;
        EXPECT_EQ(View->verticalScrollBar()->value(), Plain->verticalScrollBar()->value()) << Where;
        // Horizontal scrolling is compared on the active inner views, since that is where a long
        // line scrolls sideways.
        EXPECT_EQ(View->ActiveView()->horizontalScrollBar()->value(), Plain->ActiveView()->horizontalScrollBar()->value()) << Where;
    }

    static inline const int DefaultLineViewFrom = TPseudoCodeView::LineViewFrom;
    static inline const int DefaultLongLineFrom = TLineView::LongLineFrom;
    static inline const int DefaultStretchLength = TLineView::StretchLength;

    TGestureRow Row;
    TForm2* Window = nullptr;
    TFrame5* F = nullptr;
    TPseudoCodeView* View = nullptr;
    TPseudoCodeView* Plain = nullptr;
};

TEST_P(PseudoCodeGestures, LineViewDoesWhatThePlainViewDoes) {
    const std::string Utf8 = Row.Text.toStdString();
    // An INT_MAX threshold keeps Plain in the plain-text view, and 0 then sends the editor's copy
    // into the line view.
    TPseudoCodeView::LineViewFrom = INT_MAX;
    Plain->SetText(Utf8);
    TPseudoCodeView::LineViewFrom = 0;
    SetViewText(View, Utf8);
    // The editor's panes settle once it holds a text.
    PumpFor(20);
    // Plain is resized again once the editor's panes have settled, and the test waits until both
    // viewports have the same size; equal pixels only match equal positions if they do.
    Plain->resize(View->size());
    PumpUntil([&] { return Plain->viewport()->size() == View->viewport()->size(); }, 5000);
    ASSERT_FALSE(Plain->UsesLineView());
    ASSERT_TRUE(View->UsesLineView());
    ASSERT_EQ(View->viewport()->size(), Plain->viewport()->size());
    // Both views start with the row's caret and no selection.
    Plain->SetSelection(Row.Caret, Row.Caret);
    View->SetSelection(Row.Caret, Row.Caret);
    PumpFor(20);
    ExpectSame("at the start");
    for (size_t I = 0; I < Row.Steps.size(); ++I) {
        const TStep& S = Row.Steps[I];
        const bool Pixel = S.Kind == TStep::ClickAtPixel || S.Kind == TStep::DoubleClickAtPixel;
        // A and B are computed once, before either view acts, so both get the same points even if
        // Plain scrolls during its step.
        const QPoint A = Pixel ? PixelOf(S.Line, S.XFrac) : PointOf(S.At);
        const QPoint B = PointOf(S.To);
        Apply(Plain, S, A, B);
        Apply(View, S, A, B);
        // Lets queued events be handled before the views are compared.
        PumpFor(5);
        ExpectSame("step " + std::to_string(I) + ": " + S.Name());
    }
    EXPECT_EQ(View->SelectedText(), Plain->SelectedText());
    // The clipboard is cleared before each copy, so an earlier copy can never make the two results
    // match.
    QApplication::clipboard()->clear();
    Plain->Copy();
    const QString FromPlain = QApplication::clipboard()->text();
    QApplication::clipboard()->clear();
    View->Copy();
    const QString FromLines = QApplication::clipboard()->text();
    EXPECT_EQ(FromLines, FromPlain);
    for (qsizetype I = 0; I < FromLines.size(); ++I) {
        const QChar C = FromLines[I];
        // A high surrogate without a low one after it, or a low one without a high one before it,
        // means the copy split a character such as 😀, which takes two UTF-16 units.
        const bool Lone = (C.isHighSurrogate() && (I + 1 == FromLines.size() || !FromLines[I + 1].isLowSurrogate())) ||
                          (C.isLowSurrogate() && (I == 0 || !FromLines[I - 1].isHighSurrogate()));
        EXPECT_FALSE(Lone) << "a lone surrogate at " << I << " of the copied text";
    }
}

// One instance per row; the row names contain only letters, which gtest accepts as test names.
INSTANTIATE_TEST_SUITE_P(Rows, PseudoCodeGestures, ::testing::Range<size_t>(0, GestureRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& I) { return std::string(GestureRows()[I.param].Name); });

} // namespace
