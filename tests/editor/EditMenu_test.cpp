// Marker colouring of the two rich edits, the shared edit menu and the pseudo-code view's
// routines, in a shown editor window (headless).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTextDocument>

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
        TPseudoCodeView::LineViewFrom = GetParam() ? 0 : DefaultLineViewFrom;
        TEditorDialogs::Inform = [this](QWidget*, const std::string& T) { Messages.push_back(T); };
        TEditorDialogs::Ask = [](QWidget*, const std::string&, bool) { return TDialogAnswer::No; };
        MonitorParam.Tasks.clear();
        ResetFieldNames();
        Window = new TForm2();
        F = Window->Editor;
        Window->show();
        Window->activateWindow();
        PumpUntil([&] { return F->isVisible(); }, 5000);
        F->PageControl1->setTabVisible(1, true);
        F->SelectPage(F->TabSheet2);
        PumpFor(20);
    }
    void TearDown() override {
        TPseudoCodeView::LineViewFrom = DefaultLineViewFrom;
        delete Window;
        TEditorDialogs::Inform = nullptr;
        TEditorDialogs::Ask = nullptr;
    }

    // The foreground colour painted at view position P (invalid: the window-text colour).
    static QColor ColourAt(QPlainTextEdit* E, int P) { return TBlockColours::ColourAt(E->document(), P); }
    static QColor ColourAt(TPseudoCodeView* E, int P) { return E->ColourAt(P); }
    // View position of the first occurrence of Needle.
    static int PosOf(QPlainTextEdit* E, const QString& Needle, int From = 0) {
        return static_cast<int>(E->document()->toRawText().indexOf(Needle, From));
    }
    static int PosOf(TPseudoCodeView* E, const QString& Needle, int From = 0) {
        return static_cast<int>(QString::fromStdString(ViewText(E)).indexOf(Needle, From));
    }
    void FocusOn(QWidget* W) {
        W->setFocus();
        PumpFor(5);
        ASSERT_EQ(Window->focusWidget(), W->focusProxy() ? W->focusProxy() : W);
    }
    // The pseudo-code view holds its text the way this run is about.
    void ExpectPath() const { EXPECT_EQ(F->RichEdit2->UsesLineView(), GetParam()); }

    static inline const int DefaultLineViewFrom = TPseudoCodeView::LineViewFrom;

    std::vector<std::string> Messages;
    TForm2* Window = nullptr;
    TFrame5* F = nullptr;
};

const QColor Red(255, 0, 0), Blue(0, 0, 255), Maroon(128, 0, 0), Purple(128, 0, 128), Green(0, 128, 0);

TEST_P(EditorViews, GrabFormulaColoursEveryMarkerKindAtItsViewPosition) {
    SetViewText(F->RichEdit1, "价格<td>{>aa<}</td>[>1.2<]\n(>aa@任务<)[*]|>备注{>ab<}<|{>a b<}");
    QPlainTextEdit* E = F->RichEdit1;
    const int Field = PosOf(E, "{>aa");
    EXPECT_EQ(ColourAt(E, Field), Red);
    EXPECT_EQ(ColourAt(E, Field + 1), Red);
    EXPECT_EQ(ColourAt(E, Field + 2), Blue);
    EXPECT_EQ(ColourAt(E, Field + 3), Blue);
    EXPECT_EQ(ColourAt(E, Field + 4), Red);
    EXPECT_FALSE(ColourAt(E, Field - 1).isValid()); // ">" of <td> keeps the text colour
    EXPECT_FALSE(ColourAt(E, 0).isValid());
    EXPECT_EQ(ColourAt(E, PosOf(E, "1.2")), Maroon);
    EXPECT_EQ(ColourAt(E, PosOf(E, "[>1")), Red);
    // Second line: link name purple, wildcard red, the extra marker green throughout.
    EXPECT_EQ(ColourAt(E, PosOf(E, "aa@")), Purple);
    EXPECT_EQ(ColourAt(E, PosOf(E, "任务")), Purple);
    EXPECT_EQ(ColourAt(E, PosOf(E, "[*]") + 1), Red);
    EXPECT_EQ(ColourAt(E, PosOf(E, "|>")), Green);
    EXPECT_EQ(ColourAt(E, PosOf(E, "{>ab")), Green);
    EXPECT_EQ(ColourAt(E, PosOf(E, "ab<}")), Green);
    // A name with a blank is no field marker.
    EXPECT_FALSE(ColourAt(E, PosOf(E, "a b")).isValid());
}

TEST_P(EditorViews, PseudoCodeColoursFieldMarkersOnly) {
    SetViewText(F->RichEdit2, "<td>\n  [*]{>aa<}\n</td>");
    F->ColorizeFormula(F->RichEdit2);
    ExpectPath();
    TPseudoCodeView* E = F->RichEdit2;
    EXPECT_EQ(ColourAt(E, PosOf(E, "aa")), Blue);
    EXPECT_FALSE(ColourAt(E, PosOf(E, "[*]")).isValid());
}

TEST_P(EditorViews, RecolouringKeepsTextAndSelectionAndLeavesNoUndo) {
    SetViewText(F->RichEdit1, "<td>{>aa<}</td>");
    QTextCursor C = F->RichEdit1->textCursor();
    C.setPosition(2);
    C.setPosition(7, QTextCursor::KeepAnchor);
    F->RichEdit1->setTextCursor(C);
    F->ColorizeFormula(F->RichEdit1);
    EXPECT_EQ(F->RichEdit1->textCursor().selectionStart(), 2);
    EXPECT_EQ(F->RichEdit1->textCursor().selectionEnd(), 7);
    EXPECT_EQ(ViewText(F->RichEdit1), "<td>{>aa<}</td>");
    EXPECT_FALSE(F->RichEdit1->document()->isUndoAvailable());
    // Empty: nothing painted.
    SetViewText(F->RichEdit1, "");
    EXPECT_TRUE(F->AppliedSpans(F->RichEdit1).empty());
}

TEST_P(EditorViews, TypingRecoloursTheGrabFormula) {
    SetViewText(F->RichEdit1, "<td></td>\n<td></td>");
    QTextCursor C(F->RichEdit1->document());
    C.setPosition(4);
    F->RichEdit1->setTextCursor(C);
    for (const char* Piece : {"{", ">", "a", "b", "<", "}"}) F->RichEdit1->insertPlainText(Piece);
    EXPECT_EQ(ColourAt(F->RichEdit1, 6), Blue);
    // A line inserted above moves the colours with their text.
    C.setPosition(0);
    F->RichEdit1->setTextCursor(C);
    F->RichEdit1->insertPlainText("新行\n");
    EXPECT_EQ(ColourAt(F->RichEdit1, PosOf(F->RichEdit1, "ab")), Blue);
    EXPECT_FALSE(ColourAt(F->RichEdit1, 6).isValid());
}

// Colours live on the blocks that hold markers; after any edit, the edit's own recolouring leaves
// every position painted as the spans of the new text say, and no colour behind on text that lost
// its marker.
TEST_P(EditorViews, EditsNeverLeaveStaleColoursInTheGrabFormula) {
    std::mt19937 R(7);
    const char* Pieces[] = {"{>", "<}", "aa", "\n", "x", "[*]", "|>", "<|", "\n{>ab<}\n"};
    SetViewText(F->RichEdit1, "<td>{>aa<}</td>\n<b>{>ab<}</b>[*]\n|>note<|\n");
    for (int Round = 0; Round < 250; ++Round) {
        QPlainTextEdit* E = F->RichEdit1;
        const int N = E->document()->characterCount() - 1;
        QTextCursor C(E->document());
        C.setPosition(static_cast<int>(R() % (N + 1)));
        if (R() % 3 == 0) C.setPosition(std::min(N, C.position() + static_cast<int>(R() % 6)), QTextCursor::KeepAnchor);
        E->setTextCursor(C);
        if (C.hasSelection() && R() % 2 == 0) E->textCursor().removeSelectedText();
        else E->insertPlainText(QString::fromUtf8(Pieces[R() % std::size(Pieces)]));
        const int Length = E->document()->characterCount() - 1;
        std::vector<QColor> Want(static_cast<size_t>(Length));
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
    const std::vector<Want> Cases = {{F->RichEdit1, {F->N4}},
                                     {F->RichEdit2, {F->N11, F->N2, F->N9, F->N8}},
                                     {F->Memo1, {F->N3, F->N6, F->N4, F->N5, F->N7, F->N8}}};
    const std::vector<QAction*> All = {F->N11, F->N1, F->N2, F->N9, F->N10, F->N3,
                                       F->N4,  F->N5, F->N6, F->N7, F->N8};
    for (const Want& W : Cases) {
        if (W.View == F->Memo1) F->SelectPage(F->TabSheet1);
        FocusOn(W.View);
        F->PopupMenu1Popup();
        for (QAction* A : All) {
            const bool Hidden = std::find(W.Hidden.begin(), W.Hidden.end(), A) != W.Hidden.end();
            EXPECT_EQ(A->isVisible(), !Hidden) << A->objectName().toStdString() << " on "
                                               << W.View->objectName().toStdString();
        }
        EXPECT_TRUE(F->N10->isEnabled());
    }
}

// A right click on the pseudo-code (whichever view holds it) focuses it and opens the menu with
// the pseudo-code's items.
TEST_P(EditorViews, RightClickOnThePseudoCodeOpensItsMenu) {
    SetViewText(F->RichEdit2, "<td>abc</td>");
    ExpectPath();
    FocusOn(F->Edit1);
    QWidget* Port = F->RichEdit2->viewport();
    QContextMenuEvent Click(QContextMenuEvent::Mouse, QPoint(20, 10), Port->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(Port, &Click);
    PumpUntil([&] { return F->PopupMenu1->isVisible(); }, 2000);
    EXPECT_TRUE(F->PopupMenu1->isVisible());
    EXPECT_TRUE(F->RichEdit2->isAncestorOf(QApplication::focusWidget()));
    EXPECT_TRUE(F->N4->isVisible());
    EXPECT_FALSE(F->N11->isVisible());
    F->PopupMenu1->close();
}

TEST_P(EditorViews, MenuEnablesByTheSelectionCaretAndClipboard) {
    SetViewText(F->RichEdit1, "abc");
    FocusOn(F->RichEdit1);
    QTextCursor C = F->RichEdit1->textCursor();
    C.movePosition(QTextCursor::End);
    F->RichEdit1->setTextCursor(C);
    QApplication::clipboard()->clear();
    F->PopupMenu1Popup();
    EXPECT_FALSE(F->N1->isEnabled());
    EXPECT_FALSE(F->N11->isEnabled());
    EXPECT_FALSE(F->N9->isEnabled()); // caret at the end, nothing selected
    C.setPosition(1);
    F->RichEdit1->setTextCursor(C);
    QApplication::clipboard()->setText("x");
    F->PopupMenu1Popup();
    EXPECT_TRUE(F->N9->isEnabled());
    EXPECT_TRUE(F->N2->isEnabled());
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
    F->N9Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "acd");
    F->N10Click();
    F->N1Click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "acd");
    F->N11Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "");
    F->N2Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "acd");
    // "删除" does nothing in the pseudo-code view.
    SetViewText(F->RichEdit2, "xyz");
    FocusOn(F->RichEdit2);
    F->N9Click();
    EXPECT_EQ(ViewText(F->RichEdit2), "xyz");
}

TEST_P(EditorViews, SendJoinsTheSelectionIntoANewFormulaLine) {
    SetViewText(F->RichEdit1, "<td>{>aa<}</td>");
    SetViewText(F->RichEdit2, "<tr>\n  <td>   x    y</td>\n</tr>");
    F->RichEdit2->SelectAll();
    F->N4Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "<td>{>aa<}</td>\n<tr><td> xy</td></tr>");
    // Into an empty formula: the first line.
    SetViewText(F->RichEdit1, "");
    F->N4Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "<tr><td> xy</td></tr>");
}

TEST_P(EditorViews, FieldMarkerItemReplacesTheSelectionOfTheFocusedRichEdit) {
    SetViewText(F->RichEdit2, "<td>12</td>");
    FocusOn(F->RichEdit2);
    SetViewSelection(F->RichEdit2, 4, 2);
    F->N7Click();
    EXPECT_EQ(ViewText(F->RichEdit2), "<td>{>aa<}</td>");
    EXPECT_EQ(ColourAt(F->RichEdit2, 6), Blue);
    // The name is taken even when neither rich edit has the focus.
    FocusOn(F->Edit1);
    F->N7Click();
    EXPECT_EQ(CurrentFieldName(), "ab");
    // "通配符" always goes into the grab formula.
    SetViewText(F->RichEdit1, "ab");
    SetViewSelection(F->RichEdit1, 1, 0);
    F->N8Click();
    EXPECT_EQ(ViewText(F->RichEdit1), "a[*]b");
}

TEST_P(EditorViews, CenterCaretLineScrollsOnlyOutsideTheMiddle) {
    std::string Text;
    for (int I = 0; I < 300; ++I) Text += "line " + std::to_string(I) + "\n";
    SetViewText(F->RichEdit2, Text);
    F->FrameResize();
    ASSERT_GT(F->VisibleLines, 8);
    const int V = F->VisibleLines;
    QScrollBar* Bar = F->RichEdit2->verticalScrollBar();
    Bar->setValue(100);
    const int First = Bar->value();
    F->RichEdit2->SetSelection(F->RichEdit2->LineStartPosition(First + 3), F->RichEdit2->LineStartPosition(First + 3));
    Bar->setValue(First);
    F->CenterCaretLine(F->RichEdit2);
    EXPECT_EQ(Bar->value(), First);
    // Far below: the caret line ends up V div 2 - 2 lines below the top.
    F->RichEdit2->SetSelection(F->RichEdit2->LineStartPosition(250), F->RichEdit2->LineStartPosition(250));
    Bar->setValue(First);
    F->CenterCaretLine(F->RichEdit2);
    EXPECT_EQ(Bar->value(), 250 - (V / 2 - 2));
}

// The lines in sight are counted when centring: counted while the pseudo-code tab was hidden they
// are none, and the hit would end up above the view.
TEST_P(EditorViews, FindFarDownCentresTheHitInSight) {
    std::string Text;
    for (int I = 0; I < 3000; ++I) Text += "  <td>row " + std::to_string(I) + "</td>\n";
    SetViewText(F->RichEdit2, Text);
    PumpFor(10);
    F->VisibleLines = 0; // as counted while the tab was hidden
    ExpectPath();
    ASSERT_TRUE(F->FindInRichEdit(F->RichEdit2, "row 2500<", true));
    F->CenterCaretLine(F->RichEdit2);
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
    EXPECT_EQ(F->RichEdit2->CaretPosition() - F->RichEdit2->LineStartPosition(150),
              QString::fromUtf8("  <td>苹果{>ab<}").size());
    const int First = F->RichEdit2->verticalScrollBar()->value();
    EXPECT_LE(First, 150);
    EXPECT_GE(First + F->VisibleLines, 150);
}

TEST_P(EditorViews, ColouringALargePseudoCodeStaysWithinItsLines) {
    std::string Text;
    for (int I = 0; I < 20000; ++I) Text += I % 1000 == 7 ? "  <td>{>aa<}</td>\n" : "  <td>text 内容</td>\n";
    SetViewText(F->RichEdit2, Text);
    F->ColorizeFormula(F->RichEdit2);
    ExpectPath();
    EXPECT_EQ(F->AppliedSpans(F->RichEdit2).size(), 60u);
    const int P = PosOf(F->RichEdit2, "{>aa<}", PosOf(F->RichEdit2, "{>aa<}") + 1);
    EXPECT_EQ(ColourAt(F->RichEdit2, P + 2), Blue);
    EXPECT_FALSE(ColourAt(F->RichEdit2, P - 1).isValid());
}

INSTANTIATE_TEST_SUITE_P(PlainAndLineView, EditorViews, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& I) { return I.param ? "LineView" : "PlainView"; });

} // namespace
