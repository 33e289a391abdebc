// A read-only view of one plain text of any size. The text is held once, with an index of where
// each line starts ("\n" ends a line; lines are never wrapped), and only the lines in sight are
// laid out and painted, so a text of many megabytes shows at once. A line longer than
// LongLineFrom is laid out in stretches of about StretchLength characters, cut where no character
// joins its neighbour, and only the stretches in sight are laid out: a line of megabytes (inline
// JSON, a minified script) costs what its visible part costs, and no layout ever holds a position
// too far right for the text engine's fixed-point arithmetic.
//
// The user selects with the mouse and the keys and copies exactly as in a read-only plain-text
// edit (QPlainTextEdit, NoWrap) holding the same text: the caret steps by graphemes, words end
// at blanks and at ASCII punctuation as that edit's words do, a double click selects a word, a
// third click the line, a drag past an edge scrolls, the page keys move the caret as there, the
// caret shows steadily while the view has the focus. The program sets the selection, replaces it
// and colours stretches of the text.
//
// Positions are UTF-16 positions in the text, as in a QTextCursor over the same text. The
// vertical scroll bar counts lines (its value is the first line in sight), the horizontal one
// pixels.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QColor>
#include <QPoint>
#include <QString>
#include <QTextLayout>

#include <map>
#include <memory>
#include <vector>

class TLineView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    // A stretch of text drawn in a colour of its own; a later span paints over an earlier one.
    struct TSpan {
        int Start = 0, Length = 0;
        QColor Colour;
    };

    // Lines longer than LongLineFrom characters are laid out in stretches of about StretchLength
    // characters. Tests lower both to run long-line behaviour on small texts.
    static int LongLineFrom;
    static int StretchLength;

    explicit TLineView(QWidget* Parent = nullptr);
    ~TLineView() override;

    // The whole text; the selection becomes a caret at 0, the view scrolls to the top and the
    // colours go.
    void SetText(QString Text);
    const QString& Text() const { return Text_; }
    int LineCount() const { return static_cast<int>(Starts_.size()); }
    // Where line L starts; the text's length for L at or past the end.
    int LineStart(int L) const;
    // The line holding position P (a position at a line's end belongs to that line).
    int LineOf(int P) const;

    // The caret is the selection's moving end; the anchor its fixed end.
    int Position() const { return Position_; }
    int Anchor() const { return Anchor_; }
    int SelectionStart() const { return std::min(Anchor_, Position_); }
    int SelectionEnd() const { return std::max(Anchor_, Position_); }
    bool HasSelection() const { return Anchor_ != Position_; }
    // Positions are kept inside the text.
    void SetSelection(int Anchor, int Position);
    QString SelectedText() const;
    void SelectAll();
    // Copies the selection to the clipboard as a plain-text edit copies it (nothing when it is
    // empty).
    void Copy() const;
    // Replaces the selection (or inserts at the caret) with Text; the caret ends behind it. The
    // colours behind the change move with their text; a colour inside the replaced stretch goes.
    void ReplaceSelection(const QString& Text);

    void SetSpans(std::vector<TSpan> Spans);
    const std::vector<TSpan>& Spans() const { return Spans_; }
    // The colour painted at position P; invalid for the window-text colour.
    QColor ColourAt(int P) const;

    int LineHeight() const;
    // Pixels between the viewport's edges and the text, as a plain-text edit's document margin:
    // at the left always, above the first line while it is the first in sight, below the last.
    static constexpr int Margin = 4;
    // Whole lines that fit the viewport.
    int VisibleLineCount() const;
    // Scrolls as a plain-text edit does to bring its cursor into sight: as little as needed up or
    // down, and, when the caret is out of sight sideways, so that it stands in the middle.
    void EnsureCaretVisible();
    // The caret's rectangle in the viewport (one pixel wide, a line high).
    QRect CaretRect() const;

  signals:
    void TextChanged();
    void SelectionChanged();

  protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;
    void timerEvent(QTimerEvent* Event) override;

  private:
    // The stretches of one long line: where each starts (relative to the line; the line's length
    // closes the list) and, for those measured so far from the left, where each starts in pixels.
    struct TStretches {
        std::vector<int> Cuts;
        std::vector<double> X{0};
    };
    struct TCachedLayout {
        int Line = -1, Stretch = -1;
        unsigned Used = 0;
        std::unique_ptr<QTextLayout> Layout;
    };
    // A selection as a plain-text edit's helper cursors keep it.
    struct TRange {
        int Anchor = 0, Position = 0;
        bool Has() const { return Anchor != Position; }
        int Start() const { return std::min(Anchor, Position); }
        int End() const { return std::max(Anchor, Position); }
    };

    int LineLength(int L) const; // without its "\n"
    int LineEnd(int L) const { return LineStart(L) + LineLength(L); }
    bool RightToLeft(int L) const;

    // Stretches of line L: a short line is one.
    int StretchCount(int L);
    int StretchBegin(int L, int K); // relative to the line
    int StretchEnd(int L, int K);
    // The stretch holding the line-relative position In (the last one for the line's end).
    int StretchOf(int L, int In);
    // Pixels from the line's start to stretch K (measuring the stretches before it).
    double StretchX(int L, int K);
    TStretches& LongLine(int L);
    QTextLayout& LayoutOf(int L, int K);
    std::unique_ptr<QTextLayout> NewLayout(int L, int K, bool Formats);
    void DropLayouts();

    // Pixels from line L's start to the line-relative position In.
    double XIn(int L, int In);
    // The line-relative position nearest X pixels from line L's start.
    int InAtX(int L, double X);
    // Measures, for Budget milliseconds, the long lines met so far (the longest lines and those
    // painted) from where their measuring stopped; true when nothing is left.
    bool MeasureSome(double Budget);

    // Cursor steps within the text as a plain-text edit's cursor takes them.
    int NextCursor(int P, QTextLayout::CursorMode Mode);
    int PreviousCursor(int P, QTextLayout::CursorMode Mode);
    int NextInLine(int P, QTextLayout::CursorMode Mode);
    int PreviousInLine(int P, QTextLayout::CursorMode Mode);
    // A stretch of line L around P, cut where no grapheme or word rule looks across, Reach
    // characters or more either way.
    std::pair<int, int> WindowAround(int L, int P, int Reach) const;
    // The start and the end of the word at P as a double click takes them; false when the
    // cursor does not move there.
    bool StartOfWord(int& P);
    bool EndOfWord(int& P);

    int LineTop(int L) const; // in the viewport
    int PositionAt(const QPointF& ViewportPoint);
    void SetCaret(int P, bool Extend, bool KeepColumn = false);
    bool MoveByKey(QKeyEvent* Event);
    bool MoveLine(int Delta, bool Extend);
    void PageUpDown(bool Down, bool Extend, bool MoveCaret);
    void ScrollToTop(int Line);
    void ExtendByWords(int P, double X);
    void ExtendByLines(int P);
    void StartDrag();
    void ToSelectionClipboard() const;
    QString CopyText() const;
    void UpdateScrollBars();
    void WidenTo(double Width);
    void RebuildIndex();
    void RecomputeWidths();
    void Changed(bool Selection);

    QString Text_;
    std::vector<int> Starts_{0};
    std::vector<TSpan> Spans_;
    std::vector<int> ByStart_; // span indexes by start
    int LongestSpan_ = 0;
    int Anchor_ = 0, Position_ = 0;
    double CaretX_ = -1; // the column kept over up and down moves (layout pixels; -1: none)
    double PageY_ = 0;   // the caret's height in the viewport kept over page moves
    bool PageYValid_ = false;

    std::map<int, TStretches> Long_;
    std::vector<TCachedLayout> Layouts_;
    unsigned LayoutClock_ = 0;
    // The widest line width measured (the longest lines, and those painted); the width the
    // horizontal scroll bar covers (it takes the estimates of long lines not yet measured).
    double PaintedWidth_ = 0;
    double Width_ = 0;
    bool Painting_ = false;
    QBasicTimer Measure_;

    // Mouse state, as a plain-text edit keeps it.
    bool Pressed_ = false;
    bool MightDrag_ = false;
    QPoint PressPoint_;
    TRange WordOnDoubleClick_, LineOnTripleClick_;
    QBasicTimer TripleClick_;
    QPointF TriplePoint_;
    QBasicTimer AutoScroll_;
};
