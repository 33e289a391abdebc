// The line view of large pseudo-code texts: its line index against edits, the user's selection
// by mouse and keys, copying, painting only with the given colours, scrolling.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <random>
#include <string>

#include "editor/LineView.h"
#include "tests/support/BrowserTestEnv.h"

using browser_test::PumpFor;

namespace {

class LineViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        browser_test::App();
        View = new TLineView();
        View->resize(400, 200);
        View->show();
        View->setFocus();
        PumpFor(10);
    }
    void TearDown() override { delete View; }

    // The point of position P's line in the viewport (inside the line's height), X pixels in.
    QPoint LinePoint(int Line, int X = 6) const {
        return QPoint(X, 4 + (Line - View->verticalScrollBar()->value()) * View->LineHeight() + View->LineHeight() / 2);
    }
    // Pixels of the viewport that are pure enough blue.
    int BluePixels() {
        View->viewport()->repaint();
        const QImage I = View->viewport()->grab().toImage();
        int N = 0;
        for (int Y = 0; Y < I.height(); ++Y)
            for (int X = 0; X < I.width(); ++X) {
                const QColor C = I.pixelColor(X, Y);
                if (C.blue() > 150 && C.red() < 90 && C.green() < 90) ++N;
            }
        return N;
    }

    TLineView* View = nullptr;
};

TEST_F(LineViewTest, LinesAndPositions) {
    View->SetText(QStringLiteral("ab\ncd\n\nlast"));
    EXPECT_EQ(View->LineCount(), 4);
    EXPECT_EQ(View->LineStart(1), 3);
    EXPECT_EQ(View->LineStart(3), 7);
    EXPECT_EQ(View->LineStart(9), 11);
    EXPECT_EQ(View->LineOf(2), 0); // the end of a line belongs to it
    EXPECT_EQ(View->LineOf(3), 1);
    EXPECT_EQ(View->LineOf(6), 2);
    EXPECT_EQ(View->LineOf(11), 3);
    View->SetSelection(-5, 99);
    EXPECT_EQ(View->SelectionStart(), 0);
    EXPECT_EQ(View->SelectionEnd(), 11);
    // A text ending with a break has an empty last line, as a plain-text edit has.
    View->SetText(QStringLiteral("a\n"));
    EXPECT_EQ(View->LineCount(), 2);
}

// Edits of random places and sizes, with and without breaks, leave the index a fresh view of the
// same text would have, and the colours behind the edit on their text.
TEST_F(LineViewTest, ReplacingKeepsTheIndexAndMovesTheColours) {
    std::mt19937 R(29);
    const QString Pieces[] = {QString(), QStringLiteral("x"), QStringLiteral("{>aa<}"), QStringLiteral("\n"),
                              QStringLiteral("a\nb"), QStringLiteral("长\n\n")};
    QString Text;
    for (int I = 0; I < 40; ++I) Text += QStringLiteral("  <td>line %1</td>\n").arg(I);
    View->SetText(Text);
    TLineView Fresh;
    for (int Round = 0; Round < 300; ++Round) {
        const int N = static_cast<int>(View->Text().size());
        const int A = static_cast<int>(R() % (N + 1));
        const int B = std::min(N, A + static_cast<int>(R() % 8));
        // A span behind the edit and, when something is replaced, one inside it.
        const int Behind = std::min(N, B + 2);
        View->SetSelection(A, B);
        std::vector<TLineView::TSpan> Spans{{Behind, 1, Qt::blue}};
        if (B > A) Spans.push_back({A, B - A, Qt::red});
        View->SetSpans(Spans);
        const QString Marked = View->Text().mid(Behind, 1);
        const QString Piece = Pieces[R() % std::size(Pieces)];
        View->ReplaceSelection(Piece);
        EXPECT_EQ(View->Position(), A + Piece.size());
        Fresh.SetText(View->Text());
        ASSERT_EQ(View->LineCount(), Fresh.LineCount()) << "round " << Round;
        for (int L = 0; L < Fresh.LineCount(); ++L) ASSERT_EQ(View->LineStart(L), Fresh.LineStart(L)) << "round " << Round;
        // The replaced stretch loses its colour; the one behind it keeps its character.
        ASSERT_EQ(View->Spans().size(), 1u) << "round " << Round;
        EXPECT_EQ(View->Text().mid(View->Spans().front().Start, 1), Marked) << "round " << Round;
    }
}

TEST_F(LineViewTest, MouseAndKeysSelectAndNothingTypes) {
    View->SetText(QStringLiteral("first line\nsecond word here\nthird"));
    PumpFor(5);
    // A click at the start of the second line puts the caret there; shift-click extends.
    QTest::mouseClick(View->viewport(), Qt::LeftButton, Qt::NoModifier, LinePoint(1, 1));
    EXPECT_EQ(View->Position(), 11);
    EXPECT_FALSE(View->HasSelection());
    QTest::mouseClick(View->viewport(), Qt::LeftButton, Qt::ShiftModifier, LinePoint(2, 200));
    EXPECT_EQ(View->SelectionStart(), 11);
    EXPECT_EQ(View->SelectionEnd(), View->Text().size());
    // Dragging over the first line from its start selects towards the pointer.
    QTest::mousePress(View->viewport(), Qt::LeftButton, Qt::NoModifier, LinePoint(0, 1));
    QMouseEvent Move(QEvent::MouseMove, LinePoint(0, 300), View->viewport()->mapToGlobal(LinePoint(0, 300)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(View->viewport(), &Move);
    QTest::mouseRelease(View->viewport(), Qt::LeftButton, Qt::NoModifier, LinePoint(0, 300));
    EXPECT_EQ(View->SelectedText(), QStringLiteral("first line"));
    // A double click selects the word under the pointer.
    View->SetSelection(18, 18);
    const QPoint Word = LinePoint(1, 6 + View->fontMetrics().horizontalAdvance(QStringLiteral("second wo")));
    QTest::mouseDClick(View->viewport(), Qt::LeftButton, Qt::NoModifier, Word);
    EXPECT_EQ(View->SelectedText(), QStringLiteral("word"));

    // Keys: down keeps the column, end and shift+home select the line, ctrl+end goes to the end.
    View->SetSelection(2, 2);
    QTest::keyClick(View, Qt::Key_Down);
    EXPECT_EQ(View->LineOf(View->Position()), 1);
    QTest::keyClick(View, Qt::Key_End);
    EXPECT_EQ(View->Position(), 27);
    QTest::keyClick(View, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(View->SelectedText(), QStringLiteral("second word here"));
    QTest::keyClick(View, Qt::Key_Right);
    EXPECT_EQ(View->Position(), 27);
    EXPECT_FALSE(View->HasSelection());
    QTest::keyClick(View, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(View->SelectedText(), QStringLiteral("e"));
    QTest::keyClick(View, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(View->Position(), View->Text().size());
    // Copy and select all; typed keys change nothing.
    QTest::keyClick(View, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(View, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), View->Text());
    const QString Before = View->Text();
    QTest::keyClicks(View, "xyz");
    QTest::keyClick(View, Qt::Key_Backspace);
    QTest::keyClick(View, Qt::Key_Delete);
    EXPECT_EQ(View->Text(), Before);
}

TEST_F(LineViewTest, PaintsTheColoursOfTheLinesInSightOnly) {
    QString Text;
    for (int I = 0; I < 1000; ++I) Text += I == 500 ? QStringLiteral("  <td>{>aa<}</td>\n") : QStringLiteral("  <td>x</td>\n");
    View->SetText(Text);
    const int At = static_cast<int>(Text.indexOf(QStringLiteral("aa<}")));
    View->SetSpans({{At, 2, QColor(0, 0, 255)}});
    EXPECT_EQ(View->ColourAt(At), QColor(0, 0, 255));
    EXPECT_FALSE(View->ColourAt(At - 1).isValid());
    // Line 500 is out of sight: nothing blue is painted; in sight, its name is.
    EXPECT_EQ(BluePixels(), 0);
    View->SetSelection(At, At);
    View->EnsureCaretVisible();
    EXPECT_LE(View->verticalScrollBar()->value(), 500);
    EXPECT_GT(View->verticalScrollBar()->value() + View->VisibleLineCount(), 500);
    View->setFocus();
    View->SetSelection(0, 0); // the caret away from the name
    View->verticalScrollBar()->setValue(495);
    EXPECT_GT(BluePixels(), 10);
    View->SetSpans({});
    EXPECT_EQ(BluePixels(), 0);
}

TEST_F(LineViewTest, ScrollsByLinesAndKeepsTheCaretInSight) {
    QString Text;
    for (int I = 0; I < 300; ++I) Text += QStringLiteral("line %1\n").arg(I);
    View->SetText(Text);
    QScrollBar* V = View->verticalScrollBar();
    EXPECT_EQ(V->maximum(), View->LineCount() - View->VisibleLineCount());
    QWheelEvent Wheel(QPointF(20, 20), View->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(View->viewport(), &Wheel);
    EXPECT_EQ(V->value(), QApplication::wheelScrollLines());
    // Page down moves the caret a page and keeps it in sight.
    View->SetSelection(0, 0);
    V->setValue(0);
    QTest::keyClick(View, Qt::Key_PageDown);
    EXPECT_EQ(View->LineOf(View->Position()), View->VisibleLineCount());
    EXPECT_LE(V->value(), View->VisibleLineCount());
    EXPECT_GT(V->value() + View->VisibleLineCount(), View->VisibleLineCount());
}

} // namespace
