/*
 * Shows a pseudo-code text in one of two views and hides the difference from callers. SetText
 * picks by length: shorter texts go to a plain-text edit, longer ones to a line view. UsesLines_
 * then routes every later selection, caret, scroll, find and colour call to that view. Text()
 * returns a UTF-8 copy that is cached, dropped on any edit in either view and rebuilt on demand.
 * TBlockColours paints foreground ranges straight onto the block layouts of the plain edit's
 * document and remembers which blocks it painted, so the next Apply clears only those.
 */
#include "editor/PseudoCodeView.h"

#include "editor/LineCentring.h"

#include <QScrollBar>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

// --- Block colours ----------------------------------------------------------------------------

TBlockColours::TBlockColours(QTextDocument* Doc) : Doc_(Doc) {
    // The starts of the coloured blocks follow the edits, so that a recolouring finds them.
    Tracking_ = QObject::connect(Doc, &QTextDocument::contentsChange, Doc, [this](int From, int Removed, int Added) {
        // Keeps each remembered block start on its block across edits. A start behind the changed
        // stretch moves by Added - Removed, and one inside the removed part falls back to From.
        // With From=10, Removed=5, Added=2: 20 becomes 17, 12 becomes 10, and 10 stays.
        for (int& P : Coloured_) {
            if (P >= From + Removed) P += Added - Removed;
            else if (P > From) P = From;
        }
    });
}

// The connection's context is the document, not this object, and the lambda captures this, so it
// must be cut here before the object goes.
TBlockColours::~TBlockColours() {
    QObject::disconnect(Tracking_);
}

void TBlockColours::Apply(const std::vector<TColourStretch>& Stretches) {
    // Block start -> its ranges, in the stretches' order (a later range paints over an earlier).
    std::map<int, QList<QTextLayout::FormatRange>> Now;
    for (const TColourStretch& S : Stretches) {
        const int End = S.Start + S.Length;
        // Visits every block the stretch touches, giving each block its own range in block-local
        // positions.
        for (QTextBlock B = Doc_->findBlock(S.Start); B.isValid() && B.position() < End; B = B.next()) {
            const int BPos = B.position();
            const int From = std::max(S.Start, BPos);
            // B.length() counts the block's separator, so the range stops before it. With blocks
            // at 0 (length 12) and 12 (length 10), stretch 8..18 gives start 8, length 3 in the
            // first block and start 0, length 6 in the second.
            const int To = std::min(End, BPos + B.length() - 1);
            // A stretch that covers only a separator, or has no length, adds nothing.
            if (To <= From) continue;
            QTextLayout::FormatRange R;
            R.start = From - BPos;
            R.length = To - From;
            R.format.setForeground(S.Colour);
            Now[BPos].push_back(R);
        }
    }
    auto Set = [this](int Position, const QList<QTextLayout::FormatRange>& F) {
        QTextBlock B = Doc_->findBlock(Position);
        if (!B.isValid() || !B.layout()) return;
        // Clearing a block that has no formats would only cause a needless relayout.
        if (F.isEmpty() && B.layout()->formats().isEmpty()) return;
        B.layout()->setFormats(F);
        // setFormats on the layout alone does not relayout or repaint; marking the block dirty
        // does.
        Doc_->markContentsDirty(B.position(), B.length());
    };
    // Blocks coloured last time that get no ranges now are cleared. findBlock finds them even when
    // a tracked start has collapsed inside its block.
    for (int P : Coloured_) {
        const QTextBlock B = Doc_->findBlock(P);
        if (B.isValid() && !Now.count(B.position())) Set(B.position(), {});
    }
    Coloured_.clear();
    // The new starts come from the map keys, so Coloured_ ends up in ascending order.
    for (const auto& [P, F] : Now) {
        Set(P, F);
        Coloured_.push_back(P);
    }
}

QColor TBlockColours::ColourAt(const QTextDocument* Doc, int P) {
    const QTextBlock B = Doc->findBlock(P);
    if (!B.isValid() || !B.layout()) return {};
    const int Local = P - B.position();
    QColor C;
    for (const QTextLayout::FormatRange& R : B.layout()->formats())
        if (Local >= R.start && Local < R.start + R.length && R.format.hasProperty(QTextFormat::ForegroundBrush))
            C = R.format.foreground().color();
    return C;
}

// --- The view ---------------------------------------------------------------------------------

int TPseudoCodeView::LineViewFrom = 512 * 1024;

namespace {

QString QStr(std::string_view S) {
    // The size is passed explicitly because a string_view need not end in NUL.
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

} // namespace

TPseudoCodeView::TPseudoCodeView(QWidget* Parent)
    : QWidget(Parent), Plain_(new QPlainTextEdit(this)), Lines_(new TLineView(this)), PlainColours_(Plain_->document()) {
    auto* L = new QVBoxLayout(this);
    L->setContentsMargins(0, 0, 0, 0);
    L->addWidget(Plain_);
    L->addWidget(Lines_);
    Plain_->setReadOnly(true);
    Plain_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Plain_->setLineWrapMode(QPlainTextEdit::NoWrap);
    Plain_->setUndoRedoEnabled(false);
    Plain_->setTabChangesFocus(true);
    // With scroll bars always shown, each viewport keeps the same size whatever the text holds.
    for (QAbstractScrollArea* A : {static_cast<QAbstractScrollArea*>(Plain_), static_cast<QAbstractScrollArea*>(Lines_)}) {
        A->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        A->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    connect(Plain_, &QPlainTextEdit::textChanged, this, [this] {
        // Any edit makes the cached UTF-8 copy stale.
        Utf8Valid_ = false;
        emit TextChanged();
    });
    connect(Lines_, &TLineView::TextChanged, this, [this] {
        Utf8Valid_ = false;
        emit TextChanged();
    });
    Show(false);
}

void TPseudoCodeView::Show(bool Lines) {
    // Focus is read before UsesLines_ changes so that it can move to the view being shown; the
    // focus proxy makes focusing this widget focus the active view.
    const bool HadFocus = ActiveView()->hasFocus();
    UsesLines_ = Lines;
    Plain_->setVisible(!Lines);
    Lines_->setVisible(Lines);
    setFocusProxy(ActiveView());
    if (HadFocus) ActiveView()->setFocus();
}

void TPseudoCodeView::SetText(std::string_view Utf8) {
    QString T = QStr(Utf8);
    // Compares UTF-16 units, not UTF-8 bytes.
    const bool Lines = T.size() >= LineViewFrom;
    if (Lines) {
        // The view not in use is emptied so it does not keep a second copy of the text.
        if (!Plain_->document()->isEmpty()) Plain_->clear();
        // What a plain-text edit breaks its lines at is a line break here too.
        const QChar* D = T.constData();
        for (qsizetype I = 0, N = T.size(); I < N; ++I) {
            const char16_t C = D[I].unicode();
            // Turns the characters a plain-text edit breaks lines at (U+2028, U+2029, U+FDD0,
            // U+FDD1, a CR not followed by LF) into "\n", so the line view splits lines the same
            // way.
            if (C == 0x2028 || C == 0x2029 || C == 0xFDD0 || C == 0xFDD1 || (C == u'\r' && (I + 1 == N || D[I + 1] != u'\n'))) {
                T[I] = QLatin1Char('\n');
                // Writing through T[I] may detach and reallocate the string, so D is fetched
                // again.
                D = T.constData();
            }
        }
        Lines_->SetText(std::move(T));
    } else {
        if (!Lines_->Text().isEmpty()) Lines_->SetText({});
        Plain_->setPlainText(T);
    }
    // Clears any colours left in the plain edit's document.
    PlainColours_.Apply({});
    Show(Lines);
    // The cache holds the given text unchanged, so Text() returns exactly it until the next edit.
    Utf8_.assign(Utf8.data(), Utf8.size());
    Utf8Valid_ = true;
}

const std::string& TPseudoCodeView::Text() const {
    if (!Utf8Valid_) {
        QString S = UsesLines_ ? Lines_->Text() : Plain_->document()->toRawText();
        if (!UsesLines_) {
            // The raw text keeps block breaks as U+2029; they become "\n" to match SetText's form.
            S.replace(QChar(0x2029), QChar('\n'));
            S.replace(QChar(0x2028), QChar('\n'));
        }
        Utf8_ = S.toStdString();
        Utf8Valid_ = true;
    }
    return Utf8_;
}

int TPseudoCodeView::SelectionStart() const {
    return UsesLines_ ? Lines_->SelectionStart() : Plain_->textCursor().selectionStart();
}

int TPseudoCodeView::SelectionEnd() const {
    return UsesLines_ ? Lines_->SelectionEnd() : Plain_->textCursor().selectionEnd();
}

int TPseudoCodeView::CaretPosition() const {
    return UsesLines_ ? Lines_->Position() : Plain_->textCursor().position();
}

void TPseudoCodeView::SetSelection(int Anchor, int Position) {
    if (UsesLines_) {
        Lines_->SetSelection(Anchor, Position);
        return;
    }
    // characterCount includes the final block separator, so N is the last cursor position: "ab"
    // gives 3 - 1 = 2. Clamping keeps out-of-range requests on a valid position.
    const int N = Plain_->document()->characterCount() - 1;
    QTextCursor C(Plain_->document());
    C.setPosition(std::clamp(Anchor, 0, N));
    C.setPosition(std::clamp(Position, 0, N), QTextCursor::KeepAnchor);
    Plain_->setTextCursor(C);
}

QString TPseudoCodeView::SelectedText() const {
    if (UsesLines_) return Lines_->SelectedText();
    // selectedText marks block breaks with U+2029.
    QString S = Plain_->textCursor().selectedText();
    S.replace(QChar(0x2029), QChar('\n'));
    S.replace(QChar(0x2028), QChar('\n'));
    return S;
}

void TPseudoCodeView::SelectAll() {
    if (UsesLines_) Lines_->SelectAll();
    else Plain_->selectAll();
}

void TPseudoCodeView::Copy() const {
    if (UsesLines_) Lines_->Copy();
    else Plain_->copy();
}

void TPseudoCodeView::ReplaceSelection(std::string_view Utf8) {
    if (UsesLines_) {
        Lines_->ReplaceSelection(QStr(Utf8));
        return;
    }
    QTextCursor C = Plain_->textCursor();
    C.insertText(QStr(Utf8));
    Plain_->setTextCursor(C);
}

int TPseudoCodeView::LineStartPosition(int L) const {
    if (UsesLines_) return Lines_->LineStart(L);
    const QTextBlock B = Plain_->document()->findBlockByNumber(L);
    // A line number past the last block gives the end of the text.
    return B.isValid() ? B.position() : Plain_->document()->characterCount() - 1;
}

int TPseudoCodeView::CaretLine() const {
    if (UsesLines_) return Lines_->LineOf(Lines_->Position());
    const QTextCursor C = Plain_->textCursor();
    const QTextBlock B = C.block();
    // Adds the caret's line inside its block's layout to the block's first line number, counting
    // laid-out lines as the scroll bar does.
    int Line = B.firstLineNumber();
    if (const QTextLayout* L = B.layout(); L && L->lineCount() > 0) {
        const QTextLine TL = L->lineForTextPosition(C.positionInBlock());
        if (TL.isValid()) Line += TL.lineNumber();
    }
    return Line;
}

QAbstractScrollArea* TPseudoCodeView::ActiveView() const {
    return UsesLines_ ? static_cast<QAbstractScrollArea*>(Lines_) : static_cast<QAbstractScrollArea*>(Plain_);
}

QScrollBar* TPseudoCodeView::verticalScrollBar() const {
    return ActiveView()->verticalScrollBar();
}

QWidget* TPseudoCodeView::viewport() const {
    return ActiveView()->viewport();
}

void TPseudoCodeView::EnsureCaretVisible() {
    if (UsesLines_) Lines_->EnsureCaretVisible();
    else Plain_->ensureCursorVisible();
}

int TPseudoCodeView::VisibleLineCount() const {
    return VisibleLinesOf(ActiveView(), LineSpacing(), TextMargin());
}

int TPseudoCodeView::LineSpacing() const {
    return UsesLines_ ? Lines_->LineHeight() : Plain_->fontMetrics().lineSpacing();
}

int TPseudoCodeView::TextMargin() const {
    return UsesLines_ ? TLineView::Margin : static_cast<int>(Plain_->document()->documentMargin());
}

void TPseudoCodeView::SetColours(const std::vector<TColourStretch>& Stretches) {
    if (UsesLines_) {
        Lines_->SetSpans(Stretches);
    } else {
        PlainColours_.Apply(Stretches);
    }
    // Repaints the active view in either case.
    viewport()->update();
}

QColor TPseudoCodeView::ColourAt(int P) const {
    return UsesLines_ ? Lines_->ColourAt(P) : TBlockColours::ColourAt(Plain_->document(), P);
}
