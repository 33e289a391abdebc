// A read-only view of one plain text of any size. The text is held once, with an index of where
// each line starts ("\n" ends a line; lines are never wrapped), and only the lines in sight are
// laid out and painted, so a text of many megabytes shows at once. The user selects with the
// mouse and the keys (the caret is drawn while the view has the focus) and copies; the program
// sets the selection, replaces it and colours stretches of the text.
//
// Positions are UTF-16 positions in the text, as in a QTextCursor over the same text. The
// vertical scroll bar counts lines (its value is the first line in sight), the horizontal one
// pixels.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QColor>
#include <QString>

#include <vector>

class QTextLayout;

class TLineView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    // A stretch of text drawn in a colour of its own; a later span paints over an earlier one.
    struct TSpan {
        int Start = 0, Length = 0;
        QColor Colour;
    };

    explicit TLineView(QWidget* Parent = nullptr);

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
    // Copies the selection to the clipboard (nothing when it is empty).
    void Copy() const;
    // Replaces the selection (or inserts at the caret) with Text; the caret ends behind it. The
    // colours behind the change move with their text; a colour inside the replaced stretch goes.
    void ReplaceSelection(const QString& Text);

    void SetSpans(std::vector<TSpan> Spans);
    const std::vector<TSpan>& Spans() const { return Spans_; }
    // The colour painted at position P; invalid for the window-text colour.
    QColor ColourAt(int P) const;

    int LineHeight() const;
    // Pixels between the viewport's edges and the text, as a plain-text edit's document margin.
    static constexpr int Margin = 4;
    // Whole lines that fit the viewport.
    int VisibleLineCount() const;
    // Scrolls as little as needed to bring the caret into sight.
    void EnsureCaretVisible();

  signals:
    void TextChanged();
    void SelectionChanged();

  protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;
    void timerEvent(QTimerEvent* Event) override;

  private:

    int LineLength(int L) const; // without its "\n"
    QString LineText(int L) const;
    // Lays out line L (its colours and the selection included when Formats).
    void LayOut(QTextLayout& Layout, int L, bool Formats) const;
    int PositionAt(const QPoint& ViewportPoint) const;
    void MoveCaret(int P, bool Extend);
    void UpdateScrollBars();
    void WidenTo(int Width);
    void RebuildIndex();
    // The caret shows and blinks at the system's rate while the view has the focus.
    void RestartBlink();

    QString Text_;
    std::vector<int> Starts_{0};
    std::vector<TSpan> Spans_;
    std::vector<int> ByStart_; // span indexes by start
    int LongestSpan_ = 0;
    int Anchor_ = 0, Position_ = 0;
    int Width_ = 0; // widest line known, in pixels
    int WantedX_ = -1; // the caret's column kept over up and down moves
    bool Dragging_ = false;
    QBasicTimer Blink_;
    bool CaretShown_ = true;
};
