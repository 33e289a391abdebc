// The line view of large pseudo-code texts: its line index against edits, the user's selection
// by mouse and keys, copying, painting only with the given colours, scrolling.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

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
    EXPECT_GE(View->CaretRect().top(), 0);
    EXPECT_LE(View->CaretRect().bottom(), View->viewport()->height() - 1);
    View->setFocus();
    View->SetSelection(0, 0); // the caret away from the name
    View->verticalScrollBar()->setValue(495);
    EXPECT_GT(BluePixels(), 10);
    View->SetSpans({});
    EXPECT_EQ(BluePixels(), 0);
}

// The scroll range, the wheel and the page keys of a read-only plain-text edit of the same size
// and font, for viewports a line height apart and at the heights where a line just fits.
TEST_F(LineViewTest, ScrollsByLinesAsAPlainTextEdit) {
    QString Text;
    for (int I = 0; I < 300; ++I) Text += QStringLiteral("line %1\n").arg(I);
    View->SetText(Text);
    QPlainTextEdit Plain;
    Plain.setReadOnly(true);
    Plain.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Plain.setLineWrapMode(QPlainTextEdit::NoWrap);
    Plain.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    View->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    View->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Plain.setFont(View->font());
    Plain.setPlainText(Text);
    Plain.show();
    QScrollBar* V = View->verticalScrollBar();
    QScrollBar* PV = Plain.verticalScrollBar();
    const int H = View->LineHeight();
    for (const int Height : {200, 200 + H / 2, 2 * TLineView::Margin + 1 + 10 * H, 2 * TLineView::Margin + 10 * H}) {
        SCOPED_TRACE(Height);
        View->resize(400, Height);
        Plain.resize(400, Height);
        PumpFor(5);
        ASSERT_EQ(View->viewport()->size(), Plain.viewport()->size());
        EXPECT_EQ(V->maximum(), PV->maximum());
        EXPECT_EQ(V->pageStep(), PV->pageStep());
        V->setValue(0);
        PV->setValue(0);
        QWheelEvent Wheel(QPointF(20, 20), View->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(View->viewport(), &Wheel);
        EXPECT_EQ(V->value(), QApplication::wheelScrollLines());
        View->SetSelection(0, 0);
        Plain.setTextCursor(QTextCursor(Plain.document()));
        V->setValue(0);
        PV->setValue(0);
        for (int Page = 0; Page < 3; ++Page) {
            QTest::keyClick(View, Qt::Key_PageDown);
            QTest::keyClick(&Plain, Qt::Key_PageDown);
            EXPECT_EQ(View->Position(), Plain.textCursor().position());
            EXPECT_EQ(V->value(), PV->value());
        }
    }
}

// A long line is laid out in stretches; what the user meets on it is what one layout of the
// whole line gives (the literal way, which a plain-text edit takes): the caret's place, the
// characters and words it steps over, the character a click lands on, the line's width. Random
// lines of words, blanks, Chinese, kana with voicing marks, combining marks and emoji, cut into
// stretches of a dozen characters.
TEST_F(LineViewTest, StretchesOfALongLineActAsTheWholeLine) {
    const int WasFrom = TLineView::LongLineFrom, WasLength = TLineView::StretchLength;
    TLineView::LongLineFrom = 40;
    TLineView::StretchLength = 16;
    const QString Pieces[] = {QStringLiteral("ab"), QStringLiteral("word"), QStringLiteral(" "),
                              QString::fromUtf8("中文"), QStringLiteral("e\u0301"), QString::fromUtf8("😀"),
                              QString::fromUtf8("👍🏽"), QStringLiteral("."), QStringLiteral(", "), QStringLiteral("x\u0301\u0327"),
                              QString::fromUtf8("，"), QStringLiteral("\u304b\u3099"), QStringLiteral("\uff76\uff9e")};
    std::mt19937 R(41);
    for (int Round = 0; Round < 40; ++Round) {
        QString Line;
        while (Line.size() < 300) Line += Pieces[R() % std::size(Pieces)];
        View->SetText(QStringLiteral("above\n") + Line + QStringLiteral("\nbelow"));
        const int Start = 6;
        QTextLayout Whole(Line, View->font(), View->viewport());
        QTextOption O;
        O.setWrapMode(QTextOption::NoWrap);
        Whole.setTextOption(O);
        Whole.beginLayout();
        QTextLine WL = Whole.createLine();
        WL.setLeadingIncluded(true);
        Whole.endLayout();
        // The caret's place at every grapheme boundary, and the Right and Ctrl+Right steps.
        View->SetSelection(Start, Start);
        for (int P = 0; P < Line.size();) {
            const int Next = Whole.nextCursorPosition(P);
            QTest::keyClick(View, Qt::Key_Right);
            ASSERT_EQ(View->Position() - Start, Next) << "round " << Round << " from " << P;
            P = Next;
        }
        for (int P = 0; P <= Line.size(); P = Whole.nextCursorPosition(P)) {
            View->SetSelection(Start + P, Start + P);
            const int Expected = qRound(TLineView::Margin + WL.cursorToX(P)) - View->horizontalScrollBar()->value();
            ASSERT_NEAR(View->CaretRect().x(), Expected, 1) << "round " << Round << " at " << P;
            if (P == Line.size()) break;
        }
        View->SetSelection(Start, Start);
        for (int P = 0; P < Line.size();) {
            const int Next = Whole.nextCursorPosition(P, QTextLayout::SkipWords);
            QTest::keyClick(View, Qt::Key_Right, Qt::ControlModifier);
            ASSERT_EQ(View->Position() - Start, Next) << "round " << Round << " word from " << P;
            P = Next;
        }
        for (int P = static_cast<int>(Line.size()); P > 0;) {
            const int Back = Whole.previousCursorPosition(P, QTextLayout::SkipWords);
            QTest::keyClick(View, Qt::Key_Left, Qt::ControlModifier);
            ASSERT_EQ(View->Position() - Start, Back) << "round " << Round << " word back from " << P;
            P = Back;
        }
        // Clicks along the line, the view scrolled to each place first.
        for (int K = 0; K < 20; ++K) {
            const qreal X = WL.naturalTextWidth() * (R() % 1000) / 1000.0;
            View->horizontalScrollBar()->setValue(static_cast<int>(X) - 100);
            const int Scrolled = View->horizontalScrollBar()->value();
            const QPoint At(static_cast<int>(std::floor(X)) + TLineView::Margin - Scrolled, LinePoint(1).y());
            QTest::mouseClick(View->viewport(), Qt::LeftButton, Qt::NoModifier, At);
            // The engine's hit test on the whole line, or the grapheme boundary nearest the point
            // (near some clusters the engine's answer lies on the far side of the cluster, or
            // far off).
            const qreal Local = At.x() + Scrolled - TLineView::Margin;
            int Nearest = 0;
            for (int P = 0; P <= Line.size(); P = Whole.nextCursorPosition(P)) {
                if (std::abs(WL.cursorToX(P) - Local) < std::abs(WL.cursorToX(Nearest) - Local)) Nearest = P;
                if (P == Line.size()) break;
            }
            const int Got = View->Position() - Start;
            if (Got != WL.xToCursor(Local)) {
                EXPECT_NEAR(std::abs(WL.cursorToX(Got) - Local), std::abs(WL.cursorToX(Nearest) - Local), 0.5)
                    << "round " << Round << " click at " << Local << ": " << Got << " for " << Nearest;
            }
        }
        // End scrolls to the line's end as far as its measured width allows.
        QTest::keyClick(View, Qt::Key_End);
        EXPECT_NEAR(View->horizontalScrollBar()->maximum(),
                    static_cast<int>(std::max<qreal>(View->viewport()->width(), WL.naturalTextWidth() + 2 * TLineView::Margin)) -
                        View->viewport()->width(),
                    1)
            << "round " << Round;
    }
    TLineView::LongLineFrom = WasFrom;
    TLineView::StretchLength = WasLength;
}

// A tab in a stretch of a long line stops where it stops in the whole line, the stretch's own
// start anywhere between two stops. (Where the whole line's running width comes within a pixel
// of a stop, the text engine's rounding over the whole line decides which stop a tab takes;
// the comparison ends before the first such tab.)
TEST_F(LineViewTest, TabsInALongLineStopWhereTheWholeLinesDo) {
    const int WasFrom = TLineView::LongLineFrom, WasLength = TLineView::StretchLength;
    TLineView::LongLineFrom = 40;
    TLineView::StretchLength = 16;
    QString Line;
    for (int I = 0; Line.size() < 900; ++I) Line += QStringLiteral("w%1").arg(I * 7 % 1000) + (I % 3 == 0 ? QStringLiteral("\t") : QStringLiteral(" "));
    View->SetText(QStringLiteral("above\n") + Line);
    QTextLayout Whole(Line, View->font(), View->viewport());
    QTextOption O;
    O.setWrapMode(QTextOption::NoWrap);
    Whole.setTextOption(O);
    Whole.beginLayout();
    QTextLine WL = Whole.createLine();
    WL.setLeadingIncluded(true);
    Whole.endLayout();
    int Limit = static_cast<int>(Line.size()), Tabs = 0;
    for (int P = 0; P < Line.size(); ++P) {
        if (Line[P] != QLatin1Char('\t')) continue;
        const qreal ToStop = 80 - std::fmod(WL.cursorToX(P), 80.0);
        if (ToStop < 1.0) {
            Limit = P;
            break;
        }
        ++Tabs;
    }
    ASSERT_GE(Tabs, 40);
    for (int P = 0; P <= Limit; ++P) {
        View->SetSelection(6 + P, 6 + P);
        const int Expected = qRound(TLineView::Margin + WL.cursorToX(P)) - View->horizontalScrollBar()->value();
        ASSERT_NEAR(View->CaretRect().x(), Expected, 1) << "at " << P;
    }
    TLineView::LongLineFrom = WasFrom;
    TLineView::StretchLength = WasLength;
}

} // namespace
