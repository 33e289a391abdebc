// The editor's read-only pseudo-code view, and the colours of marker stretches in plain-text
// views.
//
// A pseudo-code text up to LineViewFrom characters goes into a plain-text edit; a longer one into
// the line view (editor/LineView.h), which holds it as one text with a line index and lays out
// only the lines in sight: building a text document of one block per line is what makes a large
// page slow to show. Both ways show, select, find, centre and take field markers alike; the
// program reaches the view only through this class.
#pragma once

#include <QColor>
#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>
#include <QWidget>

#include <string>
#include <string_view>
#include <vector>

#include "editor/LineView.h"

class QScrollBar;
class QAbstractScrollArea;

// A stretch of a view's text in a colour, in view (UTF-16) positions.
using TColourStretch = TLineView::TSpan;

// Colours stretches of a plain-text edit's document by setting formats on the blocks that hold
// them, and clears the blocks it coloured before; no other block is touched, so colouring costs
// what the coloured lines cost, whatever the text's size.
class TBlockColours {
  public:
    explicit TBlockColours(QTextDocument* Doc);
    ~TBlockColours();
    TBlockColours(const TBlockColours&) = delete;
    TBlockColours& operator=(const TBlockColours&) = delete;
    void Apply(const std::vector<TColourStretch>& Stretches);
    // The colour of position P as painted; invalid for the window-text colour.
    static QColor ColourAt(const QTextDocument* Doc, int P);

  private:
    QTextDocument* Doc_;
    QMetaObject::Connection Tracking_;
    std::vector<int> Coloured_; // starts of the blocks that carry colours
};

class TPseudoCodeView : public QWidget {
    Q_OBJECT
  public:
    // Texts of at least this many UTF-16 characters go into the line view. Tests lower it to
    // run every behaviour through the line view.
    static int LineViewFrom;

    explicit TPseudoCodeView(QWidget* Parent = nullptr);

    // The text, "\n" line breaks, UTF-8.
    void SetText(std::string_view Utf8);
    const std::string& Text() const;
    bool UsesLineView() const { return UsesLines_; }
    bool isReadOnly() const { return true; }

    // Selection in view positions; the caret is its moving end.
    int SelectionStart() const;
    int SelectionEnd() const;
    int CaretPosition() const;
    bool HasSelection() const { return SelectionStart() != SelectionEnd(); }
    void SetSelection(int Anchor, int Position);
    QString SelectedText() const;
    void SelectAll();
    void Copy() const;
    // Replaces the selection (or inserts at the caret) with Utf8 text; the caret ends behind it.
    void ReplaceSelection(std::string_view Utf8);
    // Where line L starts (view position).
    int LineStartPosition(int L) const;

    // The line of the caret, counted as the vertical scroll bar counts (its value is the first
    // line in sight).
    int CaretLine() const;
    QScrollBar* verticalScrollBar() const;
    QWidget* viewport() const;
    // The view that holds the text now (the plain-text edit or the line view).
    QAbstractScrollArea* ActiveView() const;
    QPlainTextEdit* PlainView() const { return Plain_; }
    TLineView* LineView() const { return Lines_; }
    void EnsureCaretVisible();
    // Whole text lines that fit the viewport now.
    int VisibleLineCount() const;
    // The height of a text line and the margin above the first and below the last, in pixels.
    int LineSpacing() const;
    int TextMargin() const;

    void SetColours(const std::vector<TColourStretch>& Stretches);
    QColor ColourAt(int P) const;

  signals:
    void TextChanged();

  private:
    void Show(bool Lines);

    QPlainTextEdit* Plain_;
    TLineView* Lines_;
    TBlockColours PlainColours_;
    bool UsesLines_ = false;
    mutable std::string Utf8_;
    mutable bool Utf8Valid_ = true;
};
