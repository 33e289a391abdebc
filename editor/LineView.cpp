#include "editor/LineView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>

TLineView::TLineView(QWidget* Parent) : QAbstractScrollArea(Parent) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    UpdateScrollBars();
}

void TLineView::RebuildIndex() {
    Starts_.assign(1, 0);
    const QChar* D = Text_.constData();
    const qsizetype N = Text_.size();
    for (qsizetype I = 0; I < N; ++I)
        if (D[I] == QLatin1Char('\n')) Starts_.push_back(static_cast<int>(I + 1));
}

void TLineView::SetText(QString Text) {
    Text_ = std::move(Text);
    RebuildIndex();
    Spans_.clear();
    ByStart_.clear();
    LongestSpan_ = 0;
    Anchor_ = Position_ = 0;
    WantedX_ = -1;
    // The widest line is looked for among the longest ones (measuring every line would lay out
    // the whole text); a wider line met while painting widens the range.
    std::vector<std::pair<int, int>> Longest; // length, line
    for (int L = 0; L < LineCount(); ++L) {
        const int Len = LineLength(L);
        if (Longest.size() < 8 || Len > Longest.front().first) {
            Longest.emplace_back(Len, L);
            std::push_heap(Longest.begin(), Longest.end(), std::greater<>());
            if (Longest.size() > 8) {
                std::pop_heap(Longest.begin(), Longest.end(), std::greater<>());
                Longest.pop_back();
            }
        }
    }
    Width_ = 0;
    const QFontMetrics M(font());
    for (const auto& [Len, L] : Longest) Width_ = std::max(Width_, M.horizontalAdvance(LineText(L)));
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
    emit TextChanged();
    emit SelectionChanged();
}

int TLineView::LineStart(int L) const {
    if (L < 0) return 0;
    if (L >= LineCount()) return static_cast<int>(Text_.size());
    return Starts_[static_cast<size_t>(L)];
}

int TLineView::LineLength(int L) const {
    if (L < 0 || L >= LineCount()) return 0;
    const int End = L + 1 < LineCount() ? Starts_[static_cast<size_t>(L) + 1] - 1 : static_cast<int>(Text_.size());
    return End - Starts_[static_cast<size_t>(L)];
}

QString TLineView::LineText(int L) const {
    return Text_.mid(LineStart(L), LineLength(L));
}

int TLineView::LineOf(int P) const {
    const auto It = std::upper_bound(Starts_.begin(), Starts_.end(), P);
    return std::max(0, static_cast<int>(It - Starts_.begin()) - 1);
}

void TLineView::SetSelection(int Anchor, int Position) {
    const int N = static_cast<int>(Text_.size());
    Anchor_ = std::clamp(Anchor, 0, N);
    Position_ = std::clamp(Position, 0, N);
    WantedX_ = -1;
    RestartBlink();
    viewport()->update();
    emit SelectionChanged();
}

QString TLineView::SelectedText() const {
    return Text_.mid(SelectionStart(), SelectionEnd() - SelectionStart());
}

void TLineView::SelectAll() {
    SetSelection(0, static_cast<int>(Text_.size()));
}

void TLineView::Copy() const {
    if (HasSelection()) QApplication::clipboard()->setText(SelectedText());
}

void TLineView::ReplaceSelection(const QString& Text) {
    const int From = SelectionStart(), To = SelectionEnd();
    const int Delta = static_cast<int>(Text.size()) - (To - From);
    const bool Breaks = Text.contains(QLatin1Char('\n')) || Text_.mid(From, To - From).contains(QLatin1Char('\n'));
    Text_.replace(From, To - From, Text);
    if (Breaks) {
        RebuildIndex();
    } else {
        for (size_t L = static_cast<size_t>(LineOf(From)) + 1; L < Starts_.size(); ++L) Starts_[L] += Delta;
    }
    std::vector<TSpan> Kept;
    Kept.reserve(Spans_.size());
    for (TSpan S : Spans_) {
        if (S.Start + S.Length <= From) {
            Kept.push_back(S);
        } else if (S.Start >= To) {
            S.Start += Delta;
            Kept.push_back(S);
        }
    }
    Anchor_ = Position_ = From + static_cast<int>(Text.size());
    WantedX_ = -1;
    SetSpans(std::move(Kept));
    UpdateScrollBars();
    emit TextChanged();
    emit SelectionChanged();
}

void TLineView::SetSpans(std::vector<TSpan> Spans) {
    Spans_ = std::move(Spans);
    ByStart_.resize(Spans_.size());
    LongestSpan_ = 0;
    for (size_t I = 0; I < Spans_.size(); ++I) {
        ByStart_[I] = static_cast<int>(I);
        LongestSpan_ = std::max(LongestSpan_, Spans_[I].Length);
    }
    std::stable_sort(ByStart_.begin(), ByStart_.end(),
                     [this](int A, int B) { return Spans_[static_cast<size_t>(A)].Start < Spans_[static_cast<size_t>(B)].Start; });
    viewport()->update();
}

QColor TLineView::ColourAt(int P) const {
    QColor C;
    for (const TSpan& S : Spans_)
        if (P >= S.Start && P < S.Start + S.Length) C = S.Colour;
    return C;
}

int TLineView::LineHeight() const {
    return std::max(1, fontMetrics().lineSpacing());
}

int TLineView::VisibleLineCount() const {
    return std::max(0, viewport()->height() - 2 * Margin) / LineHeight();
}

void TLineView::UpdateScrollBars() {
    const int Visible = std::max(1, VisibleLineCount());
    QScrollBar* V = verticalScrollBar();
    V->setRange(0, std::max(0, LineCount() - Visible));
    V->setPageStep(Visible);
    QScrollBar* H = horizontalScrollBar();
    H->setRange(0, std::max(0, Width_ + 2 * Margin - viewport()->width()));
    H->setPageStep(std::max(1, viewport()->width()));
    H->setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
}

void TLineView::WidenTo(int Width) {
    if (Width <= Width_) return;
    Width_ = Width;
    // Outside the paint event: the range change repaints.
    QMetaObject::invokeMethod(this, [this] { UpdateScrollBars(); }, Qt::QueuedConnection);
}

void TLineView::LayOut(QTextLayout& Layout, int L, bool Formats) const {
    const int Start = LineStart(L);
    const int Len = LineLength(L);
    Layout.setText(Text_.mid(Start, Len));
    Layout.setFont(font());
    QTextOption O;
    O.setWrapMode(QTextOption::NoWrap);
    Layout.setTextOption(O);
    if (Formats) {
        QList<QTextLayout::FormatRange> Ranges;
        // The spans that reach into this line, in the order they were given.
        const auto First = std::lower_bound(ByStart_.begin(), ByStart_.end(), Start - LongestSpan_, [this](int I, int P) {
            return Spans_[static_cast<size_t>(I)].Start < P;
        });
        std::vector<int> Here;
        for (auto It = First; It != ByStart_.end() && Spans_[static_cast<size_t>(*It)].Start < Start + Len; ++It) {
            const TSpan& S = Spans_[static_cast<size_t>(*It)];
            if (S.Start + S.Length > Start) Here.push_back(*It);
        }
        std::sort(Here.begin(), Here.end());
        for (int I : Here) {
            const TSpan& S = Spans_[static_cast<size_t>(I)];
            const int From = std::max(S.Start, Start), To = std::min(S.Start + S.Length, Start + Len);
            QTextLayout::FormatRange R;
            R.start = From - Start;
            R.length = To - From;
            R.format.setForeground(S.Colour);
            Ranges.push_back(R);
        }
        const int SelFrom = std::max(SelectionStart(), Start), SelTo = std::min(SelectionEnd(), Start + Len);
        if (HasSelection() && SelFrom < SelTo) {
            const QPalette::ColorGroup G = hasFocus() ? QPalette::Active : QPalette::Inactive;
            QTextLayout::FormatRange R;
            R.start = SelFrom - Start;
            R.length = SelTo - SelFrom;
            R.format.setBackground(palette().brush(G, QPalette::Highlight));
            R.format.setForeground(palette().brush(G, QPalette::HighlightedText));
            Ranges.push_back(R);
        }
        Layout.setFormats(Ranges);
    }
    Layout.beginLayout();
    QTextLine Line = Layout.createLine();
    if (Line.isValid()) {
        Line.setLeadingIncluded(true);
        Line.setPosition(QPointF(0, 0));
    }
    Layout.endLayout();
}

void TLineView::paintEvent(QPaintEvent* Event) {
    QPainter P(viewport());
    const int H = LineHeight();
    const int First = verticalScrollBar()->value();
    const int X = Margin - horizontalScrollBar()->value();
    const QRect Dirty = Event->rect();
    const int From = First + std::max(0, (Dirty.top() - Margin) / H);
    const int To = std::min(LineCount() - 1, First + (Dirty.bottom() - Margin) / H + 1);
    const bool Caret = hasFocus() && isEnabled() && CaretShown_;
    const int CaretLine = LineOf(Position_);
    P.setPen(palette().color(QPalette::Text));
    for (int L = From; L <= To; ++L) {
        QTextLayout Layout;
        LayOut(Layout, L, true);
        const QPointF At(X, Margin + (L - First) * H);
        Layout.draw(&P, At);
        // A selection that goes on past the line's end marks its break, as a plain-text edit does.
        const int End = LineStart(L) + LineLength(L);
        if (HasSelection() && SelectionStart() <= End && SelectionEnd() > End && L + 1 < LineCount()) {
            const qreal W = Layout.lineCount() > 0 ? Layout.lineAt(0).naturalTextWidth() : 0;
            P.fillRect(QRectF(At.x() + W, At.y(), fontMetrics().averageCharWidth(), H),
                       palette().brush(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
        }
        if (Layout.lineCount() > 0) WidenTo(static_cast<int>(Layout.lineAt(0).naturalTextWidth()) + 1);
        if (Caret && L == CaretLine) Layout.drawCursor(&P, At, Position_ - LineStart(L));
    }
}

void TLineView::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    UpdateScrollBars();
}

void TLineView::scrollContentsBy(int, int) {
    viewport()->update();
}

int TLineView::PositionAt(const QPoint& Point) const {
    const int H = LineHeight();
    const int Y = Point.y() - Margin;
    const int L = std::clamp(verticalScrollBar()->value() + (Y < 0 ? -1 : Y / H), 0, LineCount() - 1);
    QTextLayout Layout;
    LayOut(Layout, L, false);
    const qreal X = Point.x() - Margin + horizontalScrollBar()->value();
    const int In = Layout.lineCount() > 0 ? Layout.lineAt(0).xToCursor(X) : 0;
    return LineStart(L) + std::clamp(In, 0, LineLength(L));
}

void TLineView::MoveCaret(int P, bool Extend) {
    const int Keep = WantedX_;
    SetSelection(Extend ? Anchor_ : P, P);
    WantedX_ = Keep;
    EnsureCaretVisible();
}

void TLineView::EnsureCaretVisible() {
    QScrollBar* V = verticalScrollBar();
    const int L = LineOf(Position_);
    const int Visible = std::max(1, VisibleLineCount());
    if (L < V->value()) V->setValue(L);
    else if (L >= V->value() + Visible) V->setValue(L - Visible + 1);
    QTextLayout Layout;
    LayOut(Layout, L, false);
    if (Layout.lineCount() == 0) return;
    const int X = static_cast<int>(Layout.lineAt(0).cursorToX(Position_ - LineStart(L)));
    WidenTo(X + 1);
    QScrollBar* Hz = horizontalScrollBar();
    const int Room = std::max(1, viewport()->width() - 2 * Margin);
    if (X < Hz->value()) Hz->setValue(X);
    else if (X >= Hz->value() + Room) Hz->setValue(X - Room + 1);
}

void TLineView::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(Event);
        return;
    }
    WantedX_ = -1;
    MoveCaret(PositionAt(Event->position().toPoint()), Event->modifiers() & Qt::ShiftModifier);
    Dragging_ = true;
}

void TLineView::mouseMoveEvent(QMouseEvent* Event) {
    if (!Dragging_ || !(Event->buttons() & Qt::LeftButton)) return;
    WantedX_ = -1;
    MoveCaret(PositionAt(Event->position().toPoint()), true);
}

void TLineView::mouseReleaseEvent(QMouseEvent* Event) {
    Dragging_ = false;
    QAbstractScrollArea::mouseReleaseEvent(Event);
}

void TLineView::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) return;
    // The word under the pointer: letters, digits and "_" (any other character alone).
    const int P = PositionAt(Event->position().toPoint());
    const int L = LineOf(P);
    const int Start = LineStart(L), End = Start + LineLength(L);
    auto Word = [](QChar C) { return C.isLetterOrNumber() || C == QLatin1Char('_'); };
    int From = P, To = P;
    if (P < End && Word(Text_[P])) {
        while (From > Start && Word(Text_[From - 1])) --From;
        while (To < End && Word(Text_[To])) ++To;
    } else if (P < End) {
        To = P + 1;
    }
    SetSelection(From, To);
    Dragging_ = false;
}

void TLineView::keyPressEvent(QKeyEvent* Event) {
    if (Event == QKeySequence::Copy) {
        Copy();
        return;
    }
    if (Event == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    const bool Extend = Event->modifiers() & Qt::ShiftModifier;
    const bool Ctrl = Event->modifiers() & Qt::ControlModifier;
    const int L = LineOf(Position_);
    auto ToLine = [&](int Target) {
        Target = std::clamp(Target, 0, LineCount() - 1);
        QTextLayout Here;
        LayOut(Here, L, false);
        if (WantedX_ < 0 && Here.lineCount() > 0)
            WantedX_ = static_cast<int>(Here.lineAt(0).cursorToX(Position_ - LineStart(L)));
        QTextLayout There;
        LayOut(There, Target, false);
        const int In = There.lineCount() > 0 ? There.lineAt(0).xToCursor(std::max(0, WantedX_)) : 0;
        MoveCaret(LineStart(Target) + std::clamp(In, 0, LineLength(Target)), Extend);
    };
    switch (Event->key()) {
    case Qt::Key_Left:
        WantedX_ = -1;
        if (!Extend && HasSelection()) MoveCaret(SelectionStart(), false);
        else MoveCaret(Position_ - (Position_ > 1 && Text_[Position_ - 1].isLowSurrogate() ? 2 : 1), Extend);
        break;
    case Qt::Key_Right:
        WantedX_ = -1;
        if (!Extend && HasSelection()) MoveCaret(SelectionEnd(), false);
        else MoveCaret(Position_ + (Position_ < Text_.size() && Text_[Position_].isHighSurrogate() ? 2 : 1), Extend);
        break;
    case Qt::Key_Up:
        ToLine(L - 1);
        break;
    case Qt::Key_Down:
        ToLine(L + 1);
        break;
    case Qt::Key_PageUp:
        verticalScrollBar()->setValue(verticalScrollBar()->value() - std::max(1, VisibleLineCount()));
        ToLine(L - std::max(1, VisibleLineCount()));
        break;
    case Qt::Key_PageDown:
        verticalScrollBar()->setValue(verticalScrollBar()->value() + std::max(1, VisibleLineCount()));
        ToLine(L + std::max(1, VisibleLineCount()));
        break;
    case Qt::Key_Home:
        WantedX_ = -1;
        MoveCaret(Ctrl ? 0 : LineStart(L), Extend);
        break;
    case Qt::Key_End:
        WantedX_ = -1;
        MoveCaret(Ctrl ? static_cast<int>(Text_.size()) : LineStart(L) + LineLength(L), Extend);
        break;
    default:
        // Read-only: typing changes nothing.
        Event->ignore();
        return;
    }
    Event->accept();
}

void TLineView::RestartBlink() {
    CaretShown_ = true;
    const int Flash = QApplication::cursorFlashTime();
    if (hasFocus() && Flash > 0) Blink_.start(Flash / 2, this);
    else Blink_.stop();
}

void TLineView::timerEvent(QTimerEvent* Event) {
    if (Event->timerId() != Blink_.timerId()) {
        QAbstractScrollArea::timerEvent(Event);
        return;
    }
    CaretShown_ = !CaretShown_;
    const int L = LineOf(Position_) - verticalScrollBar()->value();
    viewport()->update(QRect(0, Margin + L * LineHeight(), viewport()->width(), LineHeight()));
}

void TLineView::focusInEvent(QFocusEvent* Event) {
    QAbstractScrollArea::focusInEvent(Event);
    RestartBlink();
    viewport()->update();
}

void TLineView::focusOutEvent(QFocusEvent* Event) {
    QAbstractScrollArea::focusOutEvent(Event);
    RestartBlink();
    viewport()->update();
}

void TLineView::changeEvent(QEvent* Event) {
    QAbstractScrollArea::changeEvent(Event);
    if (Event->type() == QEvent::FontChange) {
        UpdateScrollBars();
        viewport()->update();
    }
}
