/*
 * Implements a read-only text view that imitates a plain-text edit's painting, caret moves,
 * selection, copying and dragging. The text is one string indexed by line starts. Each line is
 * drawn with its own QTextLayout, and at most 64 layouts are cached, least recently used going
 * first. A line longer than LongLineFrom characters is split into stretches at chosen cuts, and
 * each stretch is laid out and measured alone. Stretch x offsets are measured lazily and in 4 ms
 * slices from a zero-interval timer, and until then the horizontal scroll range uses an estimate.
 * Any change of text or font must clear Long_ and the cached layouts before widths are recomputed.
 */
#include "editor/LineView.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTextFormat>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

// Lines longer than this many characters are split into stretches; StretchLength is the target
// stretch length, though LongLine never uses less than 16. Both are static, so they apply to every
// view.
int TLineView::LongLineFrom = 4096;
int TLineView::StretchLength = 1024;

namespace {

constexpr double TabStop = 80; // a plain-text edit's default tab stop distance
constexpr int CaretWidth = 1;
// The most layouts LayoutOf keeps; when it is full, the least recently used slot is reused.
constexpr size_t CachedLayouts = 64;
// How many of the longest lines, counted in characters, RecomputeWidths lays out to find the
// widest.
constexpr int WidestLines = 8;

// Rounds towards minus infinity for a positive B, so a point above the first row maps to a
// negative row: FloorDiv(-1, 20) is -1 where -1 / 20 is 0, and FloorDiv(-21, 20) is -2.
int FloorDiv(int A, int B) {
    return A >= 0 ? A / B : -((-A + B - 1) / B);
}

// Characters that never join a neighbour: Latin up to the combining marks, CJK ideographs and
// punctuation (but the kana voicing marks), compatibility ideographs, full-width forms.
bool Standalone(QChar C) {
    const char16_t U = C.unicode();
    return (U < 0x0300 && U != u'\r') || (U >= 0x2E80 && U <= 0x9FFF && !C.isMark()) || (U >= 0xF900 && U <= 0xFAFF) ||
           (U >= 0xFF01 && U <= 0xFF60);
}

// Whether a character has a script of its own (what follows a cut cannot take its script, and so
// its font, from what stands before it).
bool OwnScript(QChar C) {
    const char16_t U = C.unicode();
    // ASCII has a script of its own only for letters; OR-ing 0x20 folds upper case into lower ('A'
    // 0x41 becomes 'a' 0x61). Digits and punctuation take their script from their neighbours.
    if (U < 0x80) return (U | 0x20) >= u'a' && (U | 0x20) <= u'z';
    const QChar::Script S = C.script();
    return S != QChar::Script_Common && S != QChar::Script_Inherited && S != QChar::Script_Unknown;
}

// How good a cut between A and B is: 3 after a blank, 2 after other ASCII punctuation or between
// ideographs (no ligature or kerning pair crosses it), 1 between two standalone characters, all
// three only before a character of a script of its own; 0 where no grapheme is split (a surrogate
// pair, a mark from its base, a joiner from what it joins); -1 never. Least: the quality asked
// for, so that the dearer tests are skipped where they cannot help.
int CutQuality(QChar A, QChar B, int Least = 0) {
    const char16_t U = A.unicode();
    const bool Blank = U == u' ' || U == u'\t';
    // Level 3 needs a blank before the cut, so any other character is refused without running the
    // dearer tests.
    if (Least >= 3 && !Blank) return -1;
    if (Standalone(A) && Standalone(B)) {
        // A comma before 'x' gives 2, 'a' before 'b' gives 1, and two ideographs give 2.
        const int Q = Blank ? 3 : (U < 0x80 && !A.isLetterOrNumber()) || (U >= 0x2E80 && B.unicode() >= 0x2E80) ? 2 : 1;
        if (Q < Least) return -1;
        // A standalone pair before a digit or punctuation gives 0, so it is acceptable only when
        // any unsplit grapheme will do.
        return OwnScript(B) ? Q : 0;
    }
    // Pairs that are not both standalone never rate above 0, so a caller asking for 1 or more
    // stops here.
    if (Least >= 1) return -1;
    // Refuses a cut inside a surrogate pair, and also a cut between two consecutive surrogate
    // pairs.
    if (B.isLowSurrogate() || A.isHighSurrogate() || (B.isSurrogate() && A.isLowSurrogate())) return -1;
    // Joiners, variation selectors, Hangul vowels and finals, the half-width voicing marks after
    // their base; the prepended Arabic and Syriac signs before theirs.
    const char16_t V = B.unicode();
    if (B.isMark() || U == 0x200D || V == 0x200C || V == 0x200D || (V >= 0xFE00 && V <= 0xFE0F) ||
        (V >= 0x1160 && V <= 0x11FF) || (V >= 0xD7B0 && V <= 0xD7FF) || V == 0xFF9E || V == 0xFF9F ||
        (U >= 0x0600 && U <= 0x0605) || U == 0x06DD || U == 0x070F || U == 0x0890 || U == 0x0891 || U == 0x08E2 ||
        U == 0x0D4E)
        return -1;
    return 0;
}

// Whether C ends a word as a plain-text edit's word moves see it: a blank or one of the ASCII
// punctuation characters its text engine treats as word separators (asked of the engine itself).
bool EndsWord(QChar C) {
    if (C.isSpace()) return true;
    // When a word skip from the start of "a", C, "a" stops at offset 1, the engine ends a word at
    // C.
    const QString Probe = QStringLiteral("a") + C + QStringLiteral("a");
    QTextLayout L(Probe);
    return L.nextCursorPosition(0, QTextLayout::SkipWords) == 1;
}

double OffsetOfTop(int Top) {
    // A plain-text edit's vertical offset: the document margin above the first line only.
    return Top == 0 ? -double(TLineView::Margin) : 0.0;
}

} // namespace

TLineView::TLineView(QWidget* Parent) : QAbstractScrollArea(Parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_KeyCompression);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // The vertical value counts lines, so one step is one line; the horizontal value counts
    // pixels.
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(20);
    // A click beside the slider pages as the page keys scroll, without moving the caret.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int Action) {
        if (Action == QAbstractSlider::SliderPageStepAdd) PageUpDown(true, false, false);
        else if (Action == QAbstractSlider::SliderPageStepSub) PageUpDown(false, false, false);
    });
    // Sets the ranges for the empty text and the initial size.
    UpdateScrollBars();
}

TLineView::~TLineView() = default;

// --- Text and lines ---------------------------------------------------------------------------

void TLineView::RebuildIndex() {
    // Starts_ holds the offset of each line's first character. "ab\ncd" gives {0, 3}, a text
    // ending in "\n" gets an empty last line, and an empty text has one empty line.
    Starts_.assign(1, 0);
    const QChar* D = Text_.constData();
    const qsizetype N = Text_.size();
    for (qsizetype I = 0; I < N; ++I)
        if (D[I] == QLatin1Char('\n')) Starts_.push_back(static_cast<int>(I + 1));
}

// Resets every result that indexes the old text (stretches, layouts, widths, click ranges and
// timers) before RecomputeWidths measures the new one. Width_ is zeroed so WidenTo cannot keep a
// width from the old text.
void TLineView::SetText(QString Text) {
    Text_ = std::move(Text);
    RebuildIndex();
    Spans_.clear();
    ByStart_.clear();
    LongestSpan_ = 0;
    Anchor_ = Position_ = 0;
    CaretX_ = -1;
    PageYValid_ = false;
    Pressed_ = MightDrag_ = false;
    WordOnDoubleClick_ = LineOnTripleClick_ = TRange{};
    TripleClick_.stop();
    AutoScroll_.stop();
    Long_.clear();
    DropLayouts();
    PaintedWidth_ = 0;
    Width_ = 0;
    RecomputeWidths();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
    emit TextChanged();
    emit SelectionChanged();
}

// Clamps: a line before the first starts at 0, and a line past the last starts at the text's end.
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

int TLineView::LineOf(int P) const {
    const auto It = std::upper_bound(Starts_.begin(), Starts_.end(), P);
    return std::max(0, static_cast<int>(It - Starts_.begin()) - 1);
}

bool TLineView::RightToLeft(int L) const {
    // The direction comes from the line's first strongly directional character.
    return QStringView(Text_).mid(LineStart(L), LineLength(L)).isRightToLeft();
}

// --- Selection and editing ----------------------------------------------------------------------

void TLineView::Changed(bool Selection) {
    viewport()->update();
    if (Selection) emit SelectionChanged();
}

// Both ends are clamped to the text. The page-move position is forgotten only when the caret
// itself moved.
void TLineView::SetSelection(int Anchor, int Position) {
    const int N = static_cast<int>(Text_.size());
    const int Was = Position_;
    Anchor_ = std::clamp(Anchor, 0, N);
    Position_ = std::clamp(Position, 0, N);
    CaretX_ = -1;
    if (Position_ != Was) PageYValid_ = false;
    Changed(true);
}

// Extend keeps the anchor, so the selection runs from it to P. KeepColumn keeps the remembered x,
// so a run of Up or Down moves returns to the same column after passing a short line.
void TLineView::SetCaret(int P, bool Extend, bool KeepColumn) {
    const int N = static_cast<int>(Text_.size());
    P = std::clamp(P, 0, N);
    if (P != Position_) PageYValid_ = false;
    if (!Extend) Anchor_ = P;
    Position_ = P;
    if (!KeepColumn) CaretX_ = -1;
    Changed(true);
}

QString TLineView::SelectedText() const {
    return Text_.mid(SelectionStart(), SelectionEnd() - SelectionStart());
}

QString TLineView::CopyText() const {
    // As a plain-text edit's copy gives it: line and paragraph breaks as "\n", no-break spaces
    // as blanks.
    QString S = SelectedText();
    for (QChar& C : S) {
        switch (C.unicode()) {
        case 0x2028:
        case 0x2029:
        case 0xFDD0:
        case 0xFDD1:
            C = QLatin1Char('\n');
            break;
        case 0x00A0:
            C = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    return S;
}

void TLineView::SelectAll() {
    SetSelection(0, static_cast<int>(Text_.size()));
}

void TLineView::Copy() const {
    if (HasSelection()) QApplication::clipboard()->setText(CopyText());
}

void TLineView::ToSelectionClipboard() const {
    QClipboard* C = QApplication::clipboard();
    if (HasSelection() && C->supportsSelection()) C->setText(CopyText(), QClipboard::Selection);
}

// Replaces the selection and puts the caret after the new text. A span lying wholly before or
// wholly after the replaced range is kept, shifted by Delta when it lies after; a span overlapping
// the range is dropped. For example, replacing [5, 8) with "ab" gives Delta -1, so a span at 10
// moves to 9 and a span at [4, 6) goes.
void TLineView::ReplaceSelection(const QString& Text) {
    const int From = SelectionStart(), To = SelectionEnd();
    const int Delta = static_cast<int>(Text.size()) - (To - From);
    // A break added or removed changes the number of lines, so the index must be rebuilt;
    // otherwise only the later line starts shift.
    const bool Breaks = Text.contains(QLatin1Char('\n')) || Text_.mid(From, To - From).contains(QLatin1Char('\n'));
    Text_.replace(From, To - From, Text);
    if (Breaks) {
        RebuildIndex();
    } else {
        // LineOf still reads the old starts here, which are right for From because lines up to
        // From's are unchanged.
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
    CaretX_ = -1;
    PageYValid_ = false;
    WordOnDoubleClick_ = LineOnTripleClick_ = TRange{};
    // The stretches depend on the text, so they go before SetSpans drops the layouts and before
    // the widths are recomputed.
    Long_.clear();
    SetSpans(std::move(Kept)); // drops the layouts
    RecomputeWidths();
    UpdateScrollBars();
    emit TextChanged();
    emit SelectionChanged();
}

// Keeps the spans in the order given. ByStart_ holds their indices stably sorted by start, so
// equal starts keep the given order. LongestSpan_ bounds how far before a stretch a span reaching
// into it can start.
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
    DropLayouts();
    viewport()->update();
}

// The last span containing P wins. The colour is invalid when no span contains P.
QColor TLineView::ColourAt(int P) const {
    QColor C;
    for (const TSpan& S : Spans_)
        if (P >= S.Start && P < S.Start + S.Length) C = S.Colour;
    return C;
}

// --- Stretches and layouts ----------------------------------------------------------------------

TLineView::TStretches& TLineView::LongLine(int L) {
    const auto Found = Long_.find(L);
    if (Found != Long_.end()) return Found->second;
    TStretches& S = Long_[L];
    const QChar* D = Text_.constData() + LineStart(L);
    const int N = LineLength(L);
    const int Len = std::max(16, StretchLength);
    const auto Find = [D](int From, int To, int Least) {
        for (int I = From; I < To; ++I)
            if (CutQuality(D[I - 1], D[I], Least) >= Least) return I;
        return -1;
    };
    S.Cuts.push_back(0);
    for (int C = 0; N - C > Len + Len / 2;) {
        const int Target = C + Len;
        // Near the target after a blank or punctuation; else before a character of a script of
        // its own, the stretch growing up to 64 times its length; only a stretch that would grow
        // further is cut anywhere that splits no grapheme.
        const int Far = static_cast<int>(std::min<qint64>(N, Target + 64LL * Len));
        int Cut = Find(Target, std::min(N, Target + Len / 2), 3);
        if (Cut < 0) Cut = Find(Target, std::min(N, Target + Len / 2), 2);
        if (Cut < 0) Cut = Find(Target, Far, 1);
        if (Cut < 0 && Far < N) Cut = Find(Target, Far, 0);
        if (Cut < 0 && Far < N) Cut = Find(Far, N, 1);
        if (Cut < 0 && Far < N) Cut = Find(Far, N, 0);
        // With no acceptable cut anywhere in the rest of the line, the rest stays one stretch.
        if (Cut < 0) break;
        S.Cuts.push_back(Cut);
        C = Cut;
    }
    S.Cuts.push_back(N);
    StretchX(L, 1); // the first stretch gives the estimate of the line's width
    return S;
}

int TLineView::StretchCount(int L) {
    // A line of up to LongLineFrom characters is one stretch and never gets an entry in Long_.
    if (LineLength(L) <= LongLineFrom) return 1;
    return static_cast<int>(LongLine(L).Cuts.size()) - 1;
}

int TLineView::StretchBegin(int L, int K) {
    if (LineLength(L) <= LongLineFrom) return 0;
    return LongLine(L).Cuts[static_cast<size_t>(K)];
}

int TLineView::StretchEnd(int L, int K) {
    if (LineLength(L) <= LongLineFrom) return LineLength(L);
    return LongLine(L).Cuts[static_cast<size_t>(K) + 1];
}

int TLineView::StretchOf(int L, int In) {
    if (LineLength(L) <= LongLineFrom) return 0;
    const std::vector<int>& Cuts = LongLine(L).Cuts;
    // Clamped so that the line's end, which equals the last cut, falls in the last stretch: with
    // cuts {0, 1024, 2000}, In 2000 gives index 2, clamped to 1.
    const int K = static_cast<int>(std::upper_bound(Cuts.begin(), Cuts.end(), In) - Cuts.begin()) - 1;
    return std::clamp(K, 0, static_cast<int>(Cuts.size()) - 2);
}

// X[K] is the x where stretch K begins. Stretches are measured in order, each push adding the
// start of the next one. A cached layout is reused when present; otherwise an unformatted layout
// is made and dropped. K is clamped to the stretch count, so asking for the count gives the line's
// whole width.
double TLineView::StretchX(int L, int K) {
    if (K <= 0 || LineLength(L) <= LongLineFrom) return 0;
    TStretches& S = LongLine(L);
    K = std::min(K, static_cast<int>(S.Cuts.size()) - 1);
    // Reaching the last stretch measures it too: the line's width is then known.
    const int Upto = K + 2 >= static_cast<int>(S.Cuts.size()) ? static_cast<int>(S.Cuts.size()) - 1 : K;
    bool Grew = false;
    while (static_cast<int>(S.X.size()) <= Upto) {
        const int Next = static_cast<int>(S.X.size()) - 1;
        double W = 0;
        const auto Cached = std::find_if(Layouts_.begin(), Layouts_.end(),
                                         [&](const TCachedLayout& C) { return C.Line == L && C.Stretch == Next; });
        if (Cached != Layouts_.end()) {
            W = Cached->Layout->lineCount() > 0 ? Cached->Layout->lineAt(0).naturalTextWidth() : 0;
        } else {
            const std::unique_ptr<QTextLayout> Lay = NewLayout(L, Next, false);
            W = Lay->lineCount() > 0 ? Lay->lineAt(0).naturalTextWidth() : 0;
        }
        S.X.push_back(S.X.back() + W);
        Grew = true;
    }
    if (Grew) {
        // Once X has as many entries as Cuts, the whole line is measured, and its true width joins
        // the painted width.
        if (S.X.size() == S.Cuts.size()) PaintedWidth_ = std::max(PaintedWidth_, S.X.back());
        WidenTo(0); // the estimate changed
    }
    return S.X[static_cast<size_t>(K)];
}

// Lays out stretch K of line L as one unwrapped line at the origin. Formats adds the span colours;
// painting uses them and measuring does not.
std::unique_ptr<QTextLayout> TLineView::NewLayout(int L, int K, bool Formats) {
    const int LS = LineStart(L);
    const bool Long = LineLength(L) > LongLineFrom;
    const int B = StretchBegin(L, K), E = StretchEnd(L, K);
    auto Lay = std::make_unique<QTextLayout>(Text_.mid(LS + B, E - B), font(), viewport());
    QTextOption O;
    O.setWrapMode(QTextOption::NoWrap);
    if (Long) {
        // A stretch is a line of its own to the text engine: left to right, and its tab stops
        // shifted so that they fall where the whole line's would.
        O.setTextDirection(Qt::LeftToRight);
        const TStretches& S = LongLine(L);
        // Where the stretch starts on the tab grid: a stretch starting at x 200 has phase 40, so
        // its stops are 40, 120, 200 and so on. When called from StretchX, X already holds K's
        // start, so no measuring recursion happens.
        const double Phase = std::fmod(S.X.size() > static_cast<size_t>(K) ? S.X[static_cast<size_t>(K)] : StretchX(L, K), TabStop);
        if (Phase > 0 && QStringView(Text_).mid(LS + B, E - B).contains(QLatin1Char('\t'))) {
            const double Widest = QFontMetricsF(font()).maxWidth() + 1;
            // Enough stops for the stretch even if every character had the font's widest width,
            // plus 2. For example, 100 characters with a widest width of 12 give 100 * 13 / 80 + 2
            // = 18 stops. The count doubles until the trial line ends before the last stop, so
            // every tab in the stretch lands on a shifted stop.
            for (int Stops = static_cast<int>((E - B) * Widest / TabStop) + 2;; Stops *= 2) {
                QList<QTextOption::Tab> Tabs;
                for (int J = 1; J <= Stops; ++J) Tabs.append(QTextOption::Tab(J * TabStop - Phase, QTextOption::LeftTab));
                O.setTabs(Tabs);
                QTextLayout Trial(Lay->text(), font(), viewport());
                Trial.setTextOption(O);
                Trial.beginLayout();
                QTextLine Line = Trial.createLine();
                Trial.endLayout();
                if (!Line.isValid() || Line.naturalTextWidth() < Tabs.back().position) break;
            }
        }
    }
    Lay->setTextOption(O);
    if (Formats && !Spans_.empty()) {
        QList<QTextLayout::FormatRange> Ranges;
        const int From = LS + B, To = LS + E;
        // The spans that reach into this stretch, in the order they were given.
        const auto First = std::lower_bound(ByStart_.begin(), ByStart_.end(), From - LongestSpan_, [this](int I, int P) {
            return Spans_[static_cast<size_t>(I)].Start < P;
        });
        std::vector<int> Here;
        for (auto It = First; It != ByStart_.end() && Spans_[static_cast<size_t>(*It)].Start < To; ++It) {
            const TSpan& S = Spans_[static_cast<size_t>(*It)];
            if (S.Start + S.Length > From) Here.push_back(*It);
        }
        // Sorting the indices back restores the order the spans were given in before they become
        // format ranges.
        std::sort(Here.begin(), Here.end());
        for (int I : Here) {
            const TSpan& S = Spans_[static_cast<size_t>(I)];
            const int A = std::max(S.Start, From), Z = std::min(S.Start + S.Length, To);
            QTextLayout::FormatRange R;
            R.start = A - From;
            R.length = Z - A;
            R.format.setForeground(S.Colour);
            Ranges.push_back(R);
        }
        Lay->setFormats(Ranges);
    }
    Lay->beginLayout();
    QTextLine Line = Lay->createLine();
    if (Line.isValid()) {
        // Including the leading makes the line as tall as the font's line spacing, which
        // LineHeight uses.
        Line.setLeadingIncluded(true);
        // The width a plain-text edit gives its lines (it places right-to-left text).
        if (!Long) Line.setLineWidth(viewport()->width() > 0 ? viewport()->width() - 2 * Margin : double(INT_MAX) - 2 * Margin);
        Line.setPosition(QPointF(0, 0));
    }
    Lay->endLayout();
    return Lay;
}

// Returns the cached layout of stretch K of line L, stamping it with a rising clock. On a miss it
// builds a formatted layout into a new slot, or over the slot with the smallest stamp once 64 are
// held. The reference may be overwritten by a later miss and goes with DropLayouts.
QTextLayout& TLineView::LayoutOf(int L, int K) {
    ++LayoutClock_;
    for (TCachedLayout& C : Layouts_)
        if (C.Line == L && C.Stretch == K) {
            C.Used = LayoutClock_;
            return *C.Layout;
        }
    std::unique_ptr<QTextLayout> Lay = NewLayout(L, K, true);
    TCachedLayout* Slot = nullptr;
    if (Layouts_.size() < CachedLayouts) {
        Layouts_.emplace_back();
        Slot = &Layouts_.back();
    } else {
        Slot = &*std::min_element(Layouts_.begin(), Layouts_.end(),
                                  [](const TCachedLayout& A, const TCachedLayout& B) { return A.Used < B.Used; });
    }
    Slot->Line = L;
    Slot->Stretch = K;
    Slot->Used = LayoutClock_;
    Slot->Layout = std::move(Lay);
    return *Slot->Layout;
}

void TLineView::DropLayouts() {
    Layouts_.clear();
}

double TLineView::XIn(int L, int In) {
    In = std::clamp(In, 0, LineLength(L));
    const int K = StretchOf(L, In);
    const double X0 = StretchX(L, K);
    QTextLayout& Lay = LayoutOf(L, K);
    // The stretch's start plus the caret's x inside the stretch.
    return Lay.lineCount() > 0 ? X0 + Lay.lineAt(0).cursorToX(In - StretchBegin(L, K)) : X0;
}

// Takes the last stretch that starts at or left of X, or stretch 0 for an X left of the line.
int TLineView::InAtX(int L, double X) {
    const int Count = StretchCount(L);
    int K = 0;
    while (K + 1 < Count && StretchX(L, K + 1) <= X) ++K;
    QTextLayout& Lay = LayoutOf(L, K);
    const int B = StretchBegin(L, K);
    if (Lay.lineCount() == 0) return B;
    const QTextLine Line = Lay.lineAt(0);
    const double Local = X - StretchX(L, K);
    int In = Line.xToCursor(Local);
    if (Count > 1) {
        // In a stretch the grapheme boundary nearest the point: the text engine's answer near
        // some clusters (an emoji with a modifier, a letter with several marks) lies on the far
        // side of the cluster, or far off.
        const int Len = static_cast<int>(Lay.text().size());
        const int Before = In > 0 ? Lay.previousCursorPosition(In) : In;
        const int After = In < Len ? Lay.nextCursorPosition(In) : In;
        const double XBefore = Line.cursorToX(Before), XAfter = Line.cursorToX(After);
        // If the point lies more than half a pixel outside the span between the neighbouring
        // cursor positions, every cursor position of the stretch is tried and the nearest one
        // taken. Otherwise the nearest of the answer and its two neighbours is taken.
        if (Local < std::min(XBefore, XAfter) - 0.5 || Local > std::max(XBefore, XAfter) + 0.5) {
            double Best = -1;
            for (int P = 0;; P = Lay.nextCursorPosition(P)) {
                const double D = std::abs(Line.cursorToX(P) - Local);
                if (Best < 0 || D < Best) {
                    Best = D;
                    In = P;
                }
                if (P >= Len) break;
            }
        } else {
            double Best = std::abs(Line.cursorToX(In) - Local);
            for (const int P : {Before, After}) {
                const double D = std::abs(Line.cursorToX(P) - Local);
                if (D < Best) {
                    Best = D;
                    In = P;
                }
            }
        }
    }
    return std::clamp(B + In, 0, LineLength(L));
}

void TLineView::RecomputeWidths() {
    // The widest line is looked for among the longest ones (measuring every line would lay out
    // the whole text); a wider line met while painting widens the range. A long line's width is
    // estimated from its first stretch until idle time has measured it.
    std::vector<std::pair<int, int>> Longest; // length, line
    for (int L = 0; L < LineCount(); ++L) {
        const int Len = LineLength(L);
        // Longest is a min-heap ordered by length, so its front is the shortest kept line, and a
        // longer line replaces it once 8 are held.
        if (static_cast<int>(Longest.size()) < WidestLines || Len > Longest.front().first) {
            Longest.emplace_back(Len, L);
            std::push_heap(Longest.begin(), Longest.end(), std::greater<>());
            if (static_cast<int>(Longest.size()) > WidestLines) {
                std::pop_heap(Longest.begin(), Longest.end(), std::greater<>());
                Longest.pop_back();
            }
        }
    }
    for (const auto& [Len, L] : Longest) {
        if (Len > LongLineFrom) {
            // Building the stretches measures the first one, and WidenTo then estimates the line's
            // width from it.
            LongLine(L);
        } else {
            QTextLayout& Lay = LayoutOf(L, 0);
            if (Lay.lineCount() > 0) PaintedWidth_ = std::max(PaintedWidth_, Lay.lineAt(0).naturalTextWidth());
        }
    }
    WidenTo(0);
}

// Width_ is the largest of the painted width, the exact widths of fully measured long lines, and
// estimates for the others. An estimate scales the measured part by its width per character: 8000
// px over 1000 characters on a 5000-character line gives 8000 + 4000 * 8 = 40000. Any remaining
// estimate starts the idle measuring timer.
void TLineView::WidenTo(double Width) {
    PaintedWidth_ = std::max(PaintedWidth_, Width);
    double W = PaintedWidth_;
    bool Estimated = false;
    for (const auto& [L, S] : Long_) {
        if (S.X.size() == S.Cuts.size()) {
            W = std::max(W, S.X.back());
        } else if (S.X.size() > 1) {
            const size_t M = S.X.size() - 1;
            const double PerChar = S.X[M] / std::max(1, S.Cuts[M]);
            W = std::max(W, S.X[M] + (S.Cuts.back() - S.Cuts[M]) * PerChar);
            Estimated = true;
        }
    }
    if (Estimated && !Measure_.isActive()) Measure_.start(0, this);
    // An unchanged width leaves the scroll range alone.
    if (W == Width_) return;
    Width_ = W;
    // Inside the paint event the range change waits: it repaints.
    if (Painting_) QMetaObject::invokeMethod(this, [this] { UpdateScrollBars(); }, Qt::QueuedConnection);
    else UpdateScrollBars();
}

// Measures stretches of long lines until Budget milliseconds have passed. It returns true only
// when every long line is fully measured, which is when the timer stops.
bool TLineView::MeasureSome(double Budget) {
    QElapsedTimer T;
    T.start();
    for (auto& [L, S] : Long_) {
        while (S.X.size() < S.Cuts.size()) {
            if (T.nsecsElapsed() > Budget * 1e6) return false;
            StretchX(L, static_cast<int>(S.X.size()));
        }
    }
    return true;
}

// --- Cursor steps -----------------------------------------------------------------------------

std::pair<int, int> TLineView::WindowAround(int L, int P, int Reach) const {
    const int LS = LineStart(L), LE = LS + LineLength(L);
    if (LE - LS <= LongLineFrom) return {LS, LE};
    const QChar* D = Text_.constData();
    int A = P - Reach;
    if (A <= LS) {
        A = LS;
    } else {
        int I = A;
        while (I > LS && CutQuality(D[I - 1], D[I]) < 1 && A - I < 4 * Reach) --I;
        while (I > LS && CutQuality(D[I - 1], D[I]) < 0) --I;
        A = I;
    }
    int B = P + Reach;
    if (B >= LE) {
        B = LE;
    } else {
        int I = B;
        while (I < LE && CutQuality(D[I - 1], D[I]) < 1 && I - B < 4 * Reach) ++I;
        while (I < LE && CutQuality(D[I - 1], D[I]) < 0) ++I;
        B = I;
    }
    return {A, B};
}

int TLineView::NextInLine(int P, QTextLayout::CursorMode Mode) {
    const int L = LineOf(P);
    const int LE = LineStart(L) + LineLength(L);
    // An answer that reaches the window's end might go further in the whole line, so the window
    // grows fourfold (256, 1024, 4096 and on) until the answer stops inside it or the window
    // reaches the line's end.
    for (int Reach = 256;; Reach *= 4) {
        const auto [A, B] = WindowAround(L, P, Reach);
        const QTextLayout Lay(Text_.mid(A, B - A));
        const int Q = A + Lay.nextCursorPosition(P - A, Mode);
        if (Q < B || B == LE) return Q;
    }
}

int TLineView::PreviousInLine(int P, QTextLayout::CursorMode Mode) {
    const int L = LineOf(P);
    const int LS = LineStart(L);
    for (int Reach = 256;; Reach *= 4) {
        const auto [A, B] = WindowAround(L, P, Reach);
        const QTextLayout Lay(Text_.mid(A, B - A));
        const int Q = A + Lay.previousCursorPosition(P - A, Mode);
        if (Q > A || A == LS) return Q;
    }
}

int TLineView::NextCursor(int P, QTextLayout::CursorMode Mode) {
    if (P >= Text_.size()) return static_cast<int>(Text_.size());
    const int L = LineOf(P);
    // At a line's end the step goes over the break to the next line's start; PreviousCursor does
    // the reverse at a line's start.
    if (P == LineEnd(L)) return P + 1;
    return NextInLine(P, Mode);
}

int TLineView::PreviousCursor(int P, QTextLayout::CursorMode Mode) {
    if (P <= 0) return 0;
    const int L = LineOf(P);
    if (P == LineStart(L)) return P - 1;
    return PreviousInLine(P, Mode);
}

// False at a line's start, or at its end just after a separator, where there is no word to take.
// Otherwise the step back starts one character ahead, so a caret already at a word's start stays
// there.
bool TLineView::StartOfWord(int& P) {
    const int L = LineOf(P);
    const int Rel = P - LineStart(L), Len = LineLength(L);
    if (Rel == 0) return false;
    if (Rel == Len && EndsWord(Text_[P - 1])) return false;
    P = PreviousCursor(Rel < Len ? P + 1 : P, QTextLayout::SkipWords);
    return true;
}

bool TLineView::EndOfWord(int& P) {
    const int L = LineOf(P);
    if (P - LineStart(L) >= LineLength(L)) return false;
    // A word skip also passes the blanks after a word, so they are given back: in "ab  cd" the
    // skip from 0 reaches 4 and the result is 2.
    int Q = NextInLine(P, QTextLayout::SkipWords);
    while (Q > P && Text_[Q - 1].isSpace()) --Q;
    P = Q;
    return true;
}

// --- Geometry ---------------------------------------------------------------------------------

int TLineView::LineHeight() const {
    // Never 0, since rows are found by dividing by it.
    return std::max(1, fontMetrics().lineSpacing());
}

int TLineView::VisibleLineCount() const {
    return std::max(0, viewport()->height() - 2 * Margin) / LineHeight();
}

int TLineView::LineTop(int L) const {
    const int First = verticalScrollBar()->value();
    // Lines above the top row get negative tops.
    return (L - First) * LineHeight() + (First == 0 ? Margin : 0);
}

QRect TLineView::CaretRect() const {
    // XIn fills the stretch and layout caches, hence the cast.
    auto* Self = const_cast<TLineView*>(this);
    const int L = LineOf(Position_);
    const double X = Margin + Self->XIn(L, Position_ - LineStart(L));
    const int Left = qRound(X);
    return QRect(Left - horizontalScrollBar()->value(), LineTop(L), qRound(X + CaretWidth) - Left, LineHeight());
}

// When visible, the range lets the last line stand in sight, keeping the bottom margin and one
// pixel clear. For example, a height of 400 with margin 4 and line height 20 gives Room 391 and
// Fit 19, so 100 lines give a maximum of 81 and a page step of 19. When hidden, any line may be
// the top, so a line can be set before the view has its size.
void TLineView::UpdateScrollBars() {
    const int H = LineHeight(), N = LineCount(), VH = viewport()->height();
    QScrollBar* V = verticalScrollBar();
    if (isVisible()) {
        // As many lines as fit above the bottom margin when the last line is in sight.
        const int Room = VH - 2 * Margin - 1;
        const int Fit = Room < 0 ? 0 : std::min(N, Room / H);
        V->setRange(0, std::max(0, N - Fit));
        V->setPageStep(Fit);
    } else {
        V->setRange(0, std::max(0, N - 1));
        V->setPageStep(VH / H);
    }
    QScrollBar* Hz = horizontalScrollBar();
    const int W = viewport()->width();
    // The document width is capped at INT_MAX / 2 so that the range stays within int.
    const double Doc = std::min(double(INT_MAX) / 2, std::max(double(W), Width_ + 2 * Margin));
    Hz->setRange(0, static_cast<int>(Doc) - W);
    Hz->setPageStep(std::max(1, W));
}

void TLineView::ScrollToTop(int Line) {
    verticalScrollBar()->setValue(Line);
}

void TLineView::EnsureCaretVisible() {
    const QRect CR = CaretRect();
    const int VH = viewport()->height(), VW = viewport()->width();
    if (CR.top() < 0 || CR.bottom() > VH - 1) {
        const int L = LineOf(Position_), H = LineHeight();
        const int Top = LineTop(L);
        if (Top + H >= VH) {
            // The caret's line at the bottom: the lines above it that fit.
            double Filled = H;
            int B = L, Below = L;
            while (Filled < VH && B > 0) {
                Below = B;
                --B;
                Filled += H;
            }
            if (!(Filled - OffsetOfTop(B) <= VH)) B = Below;
            ScrollToTop(B);
        } else if (Top < 0) {
            ScrollToTop(L);
        }
    }
    // Puts the caret's x at the viewport's middle.
    if (CR.left() < 0 || CR.right() > VW - 1) horizontalScrollBar()->setValue(CR.center().x() + horizontalScrollBar()->value() - VW / 2);
}

int TLineView::PositionAt(const QPointF& Point) {
    const int First = verticalScrollBar()->value();
    // Adding the top offset measures y from the top row's own top, and FloorDiv keeps points above
    // it negative.
    const int L = First + FloorDiv(static_cast<int>(std::floor(Point.y() + OffsetOfTop(First))), LineHeight());
    // Above the first line a plain-text edit takes the text's start, below the last its end.
    if (L < 0) return 0;
    if (L >= LineCount()) return static_cast<int>(Text_.size());
    return LineStart(L) + InAtX(L, Point.x() + horizontalScrollBar()->value() - Margin);
}

// --- Painting ---------------------------------------------------------------------------------

void TLineView::paintEvent(QPaintEvent* Event) {
    QPainter P(viewport());
    Painting_ = true;
    const int H = LineHeight();
    const int First = verticalScrollBar()->value();
    const int Scrolled = horizontalScrollBar()->value();
    const int Top0 = First == 0 ? Margin : 0;
    QRect Dirty = Event->rect();
    // The right margin stays clean of selections, as in a plain-text edit.
    const int MaxX = -Scrolled + static_cast<int>(std::max<double>(viewport()->width(), Width_ + 2 * Margin)) - Margin + CaretWidth;
    Dirty.setRight(std::min(Dirty.right(), MaxX));
    P.setClipRect(Dirty);
    const int From = std::max(First, First + FloorDiv(Dirty.top() - Top0, H));
    const int To = std::min(LineCount() - 1, First + FloorDiv(Dirty.bottom() - Top0, H));
    const bool Caret = hasFocus() && isEnabled();
    const int CaretLine = LineOf(Position_);
    P.setPen(palette().color(QPalette::Text));
    QTextCharFormat Selected;
    const QPalette::ColorGroup G = hasFocus() ? QPalette::Active : QPalette::Inactive;
    Selected.setBackground(palette().brush(G, QPalette::Highlight));
    Selected.setForeground(palette().brush(G, QPalette::HighlightedText));
    QStyleOption Opt;
    Opt.initFrom(this);
    if (style()->styleHint(QStyle::SH_RichText_FullWidthSelection, &Opt, this)) Selected.setProperty(QTextFormat::FullWidthSelection, true);
    // The dirty area's left and right edges in the line's own x coordinates.
    const double Left = Dirty.left() - (Margin - Scrolled), Right = Dirty.right() + 1 - (Margin - Scrolled);
    for (int L = From; L <= To; ++L) {
        const int LS = LineStart(L);
        const double Y = Top0 + (L - First) * H;
        const int Count = StretchCount(L);
        int K = 0;
        while (K + 1 < Count && StretchX(L, K + 1) <= Left) ++K;
        for (; K < Count; ++K) {
            const double X0 = StretchX(L, K);
            if (K > 0 && X0 > Right) break;
            QTextLayout& Lay = LayoutOf(L, K);
            const int B = StretchBegin(L, K), E = StretchEnd(L, K);
            const QPointF At(Margin - Scrolled + X0, Y);
            QList<QTextLayout::FormatRange> Sel;
            if (HasSelection()) {
                // The selection as a plain-text edit hands it to a block's layout: it may start
                // before the line and reach past its break.
                int S = SelectionStart() - LS - B, Z = SelectionEnd() - LS - B;
                // Only the first stretch may receive a start before its text, and only the last
                // may reach past its end, which is where the selection covers the break.
                if (K > 0) S = std::max(S, 0);
                if (K + 1 < Count) Z = std::min(Z, E - B);
                if (S < E - B + (K + 1 == Count ? 1 : 0) && Z > 0 && Z > S) {
                    QTextLayout::FormatRange R;
                    R.start = S;
                    R.length = Z - S;
                    R.format = Selected;
                    Sel.append(R);
                }
            }
            Lay.draw(&P, At, Sel, Dirty);
            // At a cut the caret belongs to the later stretch, as StretchOf places it.
            if (Caret && L == CaretLine && K == StretchOf(L, Position_ - LS))
                Lay.drawCursor(&P, At, Position_ - LS - B, CaretWidth);
            // Only single-stretch lines widen the width while painting; long lines are widened by
            // measuring.
            if (Count == 1 && Lay.lineCount() > 0) WidenTo(Lay.lineAt(0).naturalTextWidth());
        }
    }
    Painting_ = false;
}

void TLineView::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    DropLayouts(); // the lines' width places right-to-left text
    UpdateScrollBars();
}

void TLineView::showEvent(QShowEvent* Event) {
    QAbstractScrollArea::showEvent(Event);
    UpdateScrollBars();
}

// Scrolling repaints the whole viewport instead of moving its pixels.
void TLineView::scrollContentsBy(int, int) {
    viewport()->update();
}

// --- Mouse ------------------------------------------------------------------------------------

void TLineView::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) {
        Event->ignore();
        return;
    }
    const QPointF Point = Event->position();
    // The press point in document coordinates, compared with later points to detect drags and
    // triple clicks.
    const QPointF Doc = Point + QPointF(horizontalScrollBar()->value(), OffsetOfTop(verticalScrollBar()->value()));
    PressPoint_ = Doc.toPoint();
    MightDrag_ = false;
    Pressed_ = true;
    // The double click started TripleClick_ for the double-click interval; a third press within
    // the drag distance of that click counts.
    if (TripleClick_.isActive() && (Doc - TriplePoint_).toPoint().manhattanLength() < QApplication::startDragDistance()) {
        // A third click selects the caret's line with its break.
        const int L = LineOf(Position_);
        // The last line has no break, so its range ends at the text's end.
        const int From = LineStart(L), To = std::min(LineEnd(L) + 1, static_cast<int>(Text_.size()));
        Anchor_ = From;
        SetCaret(To, true);
        LineOnTripleClick_ = {From, To};
        TripleClick_.stop();
        return;
    }
    const int P = PositionAt(Point);
    // Shift extends in the unit of the last double or triple click, or by characters otherwise.
    if (Event->modifiers() == Qt::ShiftModifier) {
        if (LineOnTripleClick_.Has()) ExtendByLines(P);
        else if (WordOnDoubleClick_.Has()) ExtendByWords(P, Doc.x());
        else SetCaret(P, true);
        return;
    }
    // A press inside the selection may start dragging it.
    if (HasSelection() && P >= SelectionStart() && P <= SelectionEnd()) {
        MightDrag_ = true;
        return;
    }
    SetCaret(P, false);
    WordOnDoubleClick_ = LineOnTripleClick_ = TRange{};
}

void TLineView::mouseMoveEvent(QMouseEvent* Event) {
    const QPointF Point = Event->position();
    if (!(Event->buttons() & Qt::LeftButton)) return;
    if (Pressed_ || MightDrag_ || WordOnDoubleClick_.Has() || LineOnTripleClick_.Has()) {
        const QPointF Doc = Point + QPointF(horizontalScrollBar()->value(), OffsetOfTop(verticalScrollBar()->value()));
        if (MightDrag_) {
            // The drag starts only after the pointer has moved more than the drag distance from
            // the press.
            if ((Doc.toPoint() - PressPoint_).manhattanLength() > QApplication::startDragDistance()) StartDrag();
        } else {
            const int P = PositionAt(Point);
            if (LineOnTripleClick_.Has()) ExtendByLines(P);
            else if (WordOnDoubleClick_.Has()) ExtendByWords(P, Doc.x());
            else if (Pressed_) SetCaret(P, true);
        }
    }
    // Held outside the viewport, the drag scrolls on its own.
    if (Event->source() == Qt::MouseEventNotSynthesized) {
        if (viewport()->rect().contains(Point.toPoint())) AutoScroll_.stop();
        else if (!AutoScroll_.isActive()) AutoScroll_.start(100, this);
    }
}

void TLineView::mouseReleaseEvent(QMouseEvent* Event) {
    // A press inside the selection that never became a drag puts the caret at the release point.
    if (MightDrag_ && Event->button() == Qt::LeftButton) {
        Pressed_ = false;
        SetCaret(PositionAt(Event->position()), false);
    }
    if (Pressed_) {
        Pressed_ = false;
        // A selection made by pressing and moving goes to the selection clipboard when the button
        // is released.
        ToSelectionClipboard();
    }
    if (Event->source() == Qt::MouseEventNotSynthesized && AutoScroll_.isActive()) {
        AutoScroll_.stop();
        EnsureCaretVisible();
    }
}

void TLineView::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) {
        Event->ignore();
        return;
    }
    MightDrag_ = false;
    const QPointF Point = Event->position();
    int P = PositionAt(Point);
    Anchor_ = Position_ = P;
    CaretX_ = -1;
    PageYValid_ = false;
    // On an empty line only the caret is set.
    if (LineLength(LineOf(P)) > 0) {
        // The word under the pointer, as a plain-text edit's cursor selects it.
        StartOfWord(P);
        Anchor_ = Position_ = P;
        if (EndOfWord(P)) Position_ = P;
    }
    // Remembered so that a later drag or Shift click extends by whole words from this one.
    WordOnDoubleClick_ = {Anchor_, Position_};
    TriplePoint_ = Point + QPointF(horizontalScrollBar()->value(), OffsetOfTop(verticalScrollBar()->value()));
    TripleClick_.start(QApplication::doubleClickInterval(), this);
    Changed(true);
    ToSelectionClipboard();
}

// Inside the double-clicked word the word is restored. Elsewhere the anchor goes to the original
// word's far side and the caret to the nearer edge of the pointed word by x. A pointer outside
// that word's span, such as among blanks after it, changes nothing.
void TLineView::ExtendByWords(int P, double X) {
    const TRange W = WordOnDoubleClick_;
    if (P >= W.Start() && P <= W.End()) {
        Anchor_ = W.Anchor;
        SetCaret(W.Position, true);
        EnsureCaretVisible();
        return;
    }
    // The word under the pointer, as a plain-text edit's cursor finds it: a cursor that does not
    // move to a word's start or end leaves the selection as it is.
    int From = P;
    if (!StartOfWord(From)) return;
    const int L = LineOf(From);
    const double FromX = Margin + XIn(L, From - LineStart(L));
    int To = From;
    if (!EndOfWord(To) || To == From) return;
    const double ToX = Margin + XIn(L, To - LineStart(L));
    if (X < FromX || X > ToX) return;
    // The anchor goes to the original word's end for a point before it, or to its start for a
    // point after it.
    Anchor_ = P < W.Position ? W.End() : W.Start();
    SetCaret(X - FromX < ToX - X ? From : To, true);
    ToSelectionClipboard();
}

// Outside the triple-clicked line, a point above it selects from line starts and a point below it
// selects through line breaks, the anchor staying at the original line's far side.
void TLineView::ExtendByLines(int P) {
    const TRange B = LineOnTripleClick_;
    if (P >= B.Start() && P <= B.End()) {
        Anchor_ = B.Anchor;
        SetCaret(B.Position, true);
        EnsureCaretVisible();
        return;
    }
    const int L = LineOf(P);
    if (P < B.Position) {
        Anchor_ = B.End();
        SetCaret(LineStart(L), true);
    } else {
        Anchor_ = B.Start();
        SetCaret(std::min(LineEnd(L) + 1, static_cast<int>(Text_.size())), true);
    }
    ToSelectionClipboard();
}

void TLineView::StartDrag() {
    // Cleared so that the release does not copy to the selection clipboard again.
    Pressed_ = false;
    auto* Data = new QMimeData;
    Data->setText(CopyText());
    auto* Drag = new QDrag(this);
    Drag->setMimeData(Data);
    Drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void TLineView::wheelEvent(QWheelEvent* Event) {
    // Ctrl and the wheel zoom, as in a read-only plain-text edit.
    if (Event->modifiers() & Qt::ControlModifier) {
        // Wheel notches of 120 units each change the size by one point, and sizes at or below 0
        // are refused. The new font reaches changeEvent, which drops all measurements.
        const float Delta = Event->angleDelta().y() / 120.f;
        if (Delta == 0.f) return;
        QFont F = font();
        const float Size = static_cast<float>(F.pointSizeF()) + Delta;
        if (Size <= 0) return;
        F.setPointSizeF(Size);
        setFont(F);
        return;
    }
    QAbstractScrollArea::wheelEvent(Event);
}

// --- Keys -------------------------------------------------------------------------------------

bool TLineView::MoveLine(int Delta, bool Extend) {
    const int L = LineOf(Position_), Target = L + Delta;
    if (Target < 0 || Target >= LineCount()) return false;
    if (CaretX_ < 0) CaretX_ = XIn(L, Position_ - LineStart(L));
    SetCaret(LineStart(Target) + InAtX(Target, CaretX_), Extend, true);
    return true;
}

bool TLineView::MoveByKey(QKeyEvent* E) {
    enum TOp { Back, Forth, WordBack, WordForth, LineHome, LineEndOp, TextStart, TextEnd, Up, Down };
    TOp Op;
    bool Extend = false;
    const int CaretLine = LineOf(Position_);
    // In the order a plain-text edit tries the key sequences.
    if (E == QKeySequence::MoveToNextChar) Op = Forth;
    else if (E == QKeySequence::MoveToPreviousChar) Op = Back;
    else if (E == QKeySequence::SelectNextChar) Op = Forth, Extend = true;
    else if (E == QKeySequence::SelectPreviousChar) Op = Back, Extend = true;
    else if (E == QKeySequence::SelectNextWord) Op = WordForth, Extend = true;
    else if (E == QKeySequence::SelectPreviousWord) Op = WordBack, Extend = true;
    else if (E == QKeySequence::SelectStartOfLine) Op = LineHome, Extend = true;
    else if (E == QKeySequence::SelectEndOfLine) Op = LineEndOp, Extend = true;
    else if (E == QKeySequence::SelectStartOfBlock) Op = LineHome, Extend = true;
    else if (E == QKeySequence::SelectEndOfBlock) Op = LineEndOp, Extend = true;
    else if (E == QKeySequence::SelectStartOfDocument) Op = TextStart, Extend = true;
    else if (E == QKeySequence::SelectEndOfDocument) Op = TextEnd, Extend = true;
    else if (E == QKeySequence::SelectPreviousLine) Op = CaretLine == 0 ? TextStart : Up, Extend = true;
    else if (E == QKeySequence::SelectNextLine) Op = CaretLine == LineCount() - 1 ? TextEnd : Down, Extend = true;
    else if (E == QKeySequence::MoveToNextWord) Op = WordForth;
    else if (E == QKeySequence::MoveToPreviousWord) Op = WordBack;
    else if (E == QKeySequence::MoveToEndOfBlock) Op = LineEndOp;
    else if (E == QKeySequence::MoveToStartOfBlock) Op = LineHome;
    else if (E == QKeySequence::MoveToNextLine) Op = Down;
    else if (E == QKeySequence::MoveToPreviousLine) Op = Up;
    else if (E == QKeySequence::MoveToStartOfLine) Op = LineHome;
    else if (E == QKeySequence::MoveToEndOfLine) Op = LineEndOp;
    else if (E == QKeySequence::MoveToStartOfDocument) Op = TextStart;
    else if (E == QKeySequence::MoveToEndOfDocument) Op = TextEnd;
    else return false;

    // On a right-to-left line the arrows go the other way through the text.
    const bool Rtl = (Op == Back || Op == Forth || Op == WordBack || Op == WordForth) && RightToLeft(CaretLine);
    const int P = Position_;
    switch (Op) {
    case Back:
    case Forth: {
        const bool Ahead = (Op == Forth) != Rtl;
        // Without Shift a selection gives way to the caret at its side.
        if (!Extend && HasSelection()) SetCaret(Ahead ? SelectionEnd() : SelectionStart(), false);
        else SetCaret(Ahead ? NextCursor(P, QTextLayout::SkipCharacters) : PreviousCursor(P, QTextLayout::SkipCharacters), Extend);
        break;
    }
    case WordBack:
    case WordForth: {
        const bool Ahead = (Op == WordForth) != Rtl;
        SetCaret(Ahead ? NextCursor(P, QTextLayout::SkipWords) : PreviousCursor(P, QTextLayout::SkipWords), Extend);
        break;
    }
    case LineHome:
        SetCaret(LineStart(CaretLine), Extend);
        break;
    case LineEndOp:
        SetCaret(LineEnd(CaretLine), Extend);
        break;
    case TextStart:
        SetCaret(0, Extend);
        break;
    case TextEnd:
        SetCaret(static_cast<int>(Text_.size()), Extend);
        break;
    case Up:
        MoveLine(-1, Extend);
        break;
    case Down:
        MoveLine(1, Extend);
        break;
    }
    return true;
}

// A page down walks lines from the top, the last line counting the bottom margin, and makes the
// first line that no longer fits the new top. With height 100 and line height 20, top T becomes T
// + 5. Reaching the end scrolls nothing and sends the caret to the bottom. The caret then moves
// line by line while it stands above PageY_.
void TLineView::PageUpDown(bool Down, bool Extend, bool MoveCaret) {
    // A plain-text edit's page move: the view turns a page of whole lines, and the caret goes
    // line by line until it stands as high in the view as it stood before the first of a run of
    // page moves.
    const int H = LineHeight(), N = LineCount(), VH = viewport()->height();
    const auto Height = [&](int B) { return double(H) + (B == N - 1 ? Margin : 0); };
    if (MoveCaret) {
        EnsureCaretVisible();
        // PageY_ is taken only at the first move of a run, so repeated pages keep the caret at one
        // height.
        if (!PageYValid_) PageY_ = LineTop(LineOf(Position_));
    }
    double LastY = PageY_;
    const int Top = verticalScrollBar()->value();
    if (Down) {
        const double Bottom = OffsetOfTop(Top) + VH;
        int B = Top;
        double Filled = 0;
        bool AtEnd = false;
        while (Filled + Height(B) <= Bottom) {
            if (B + 1 >= N) {
                AtEnd = true;
                LastY = Bottom;
                break;
            }
            Filled += Height(B);
            ++B;
        }
        if (!AtEnd) ScrollToTop(B);
        if (MoveCaret) {
            const int NewTop = verticalScrollBar()->value();
            LastY += OffsetOfTop(NewTop);
            while (MoveLine(1, Extend) && double(LineOf(Position_) - NewTop) * H < LastY) {
            }
        }
    } else {
        // A page up walks lines upward until they fill a viewport height.
        const double PageTop = OffsetOfTop(Top) - VH;
        int B = Top;
        double Filled = 0;
        while (Filled >= PageTop) {
            if (B == 0) {
                if (Top == 0) LastY = 0;
                break;
            }
            --B;
            Filled -= Height(B);
        }
        // An overshoot gives one line back, unless that would leave the top where it was.
        if (!(0 >= PageTop - Filled) && B + 1 < N && B + 1 != Top) ++B;
        ScrollToTop(B);
        if (MoveCaret) {
            const int NewTop = verticalScrollBar()->value();
            LastY += OffsetOfTop(NewTop);
            while (MoveLine(-1, Extend) && double(LineOf(Position_) - NewTop) * H > LastY) {
            }
        }
    }
    if (MoveCaret) {
        if (Extend) ToSelectionClipboard();
        EnsureCaretVisible();
        PageYValid_ = true;
    }
}

void TLineView::keyPressEvent(QKeyEvent* Event) {
    // Read-only: only moves, selection and copying; typed keys go on to the parent.
    if (Event == QKeySequence::SelectPreviousPage || Event == QKeySequence::SelectNextPage ||
        Event == QKeySequence::MoveToPreviousPage || Event == QKeySequence::MoveToNextPage) {
        Event->accept();
        PageUpDown(Event == QKeySequence::SelectNextPage || Event == QKeySequence::MoveToNextPage,
                   Event == QKeySequence::SelectPreviousPage || Event == QKeySequence::SelectNextPage, true);
        return;
    }
    // Space pages the view alone, through the scroll bar action and so without the caret.
    if (Event->key() == Qt::Key_Space) {
        Event->accept();
        verticalScrollBar()->triggerAction(Event->modifiers() & Qt::ShiftModifier ? QAbstractSlider::SliderPageStepSub
                                                                                 : QAbstractSlider::SliderPageStepAdd);
        return;
    }
    if (Event == QKeySequence::SelectAll) {
        Event->accept();
        SelectAll();
        ToSelectionClipboard();
        return;
    }
    if (Event == QKeySequence::Copy) {
        Event->accept();
        Copy();
        return;
    }
    if (MoveByKey(Event)) {
        Event->accept();
        EnsureCaretVisible();
        ToSelectionClipboard();
        return;
    }
    // Keys that are not handled go on to the parent.
    Event->ignore();
}

// --- Timers, focus, changes ---------------------------------------------------------------------

void TLineView::timerEvent(QTimerEvent* Event) {
    if (Event->timerId() == AutoScroll_.timerId()) {
        // Replays a move at the pointer to extend the selection, then steps the scroll bars
        // towards the side the pointer left by. The interval is 4900 divided by the square of the
        // distance, with a floor of 7: 7 px gives 100 ms, 20 px gives 12 ms, and over 70 px gives
        // 0.
        const QRect Visible = viewport()->rect();
        const QPoint Global = QCursor::pos();
        const QPoint Pos = viewport()->mapFromGlobal(Global);
        QMouseEvent Move(QEvent::MouseMove, Pos, viewport()->mapTo(viewport()->window(), Pos), Global, Qt::LeftButton,
                         Qt::LeftButton, QGuiApplication::keyboardModifiers());
        mouseMoveEvent(&Move);
        const int DY = std::max(Pos.y() - Visible.top(), Visible.bottom() - Pos.y()) - Visible.height();
        const int DX = std::max(Pos.x() - Visible.left(), Visible.right() - Pos.x()) - Visible.width();
        int Delta = std::max(DX, DY);
        if (Delta >= 0) {
            Delta = std::max(Delta, 7);
            AutoScroll_.start(4900 / (Delta * Delta), this);
            if (DY > 0)
                verticalScrollBar()->triggerAction(Pos.y() < Visible.center().y() ? QAbstractSlider::SliderSingleStepSub
                                                                                 : QAbstractSlider::SliderSingleStepAdd);
            if (DX > 0)
                horizontalScrollBar()->triggerAction(Pos.x() < Visible.center().x() ? QAbstractSlider::SliderSingleStepSub
                                                                                   : QAbstractSlider::SliderSingleStepAdd);
        }
        return;
    }
    if (Event->timerId() == TripleClick_.timerId()) {
        TripleClick_.stop();
        return;
    }
    if (Event->timerId() == Measure_.timerId()) {
        // Measures in 4 ms slices between events until nothing is left.
        if (MeasureSome(4)) Measure_.stop();
        return;
    }
    QAbstractScrollArea::timerEvent(Event);
}

void TLineView::focusInEvent(QFocusEvent* Event) {
    QAbstractScrollArea::focusInEvent(Event);
    viewport()->update();
}

void TLineView::focusOutEvent(QFocusEvent* Event) {
    QAbstractScrollArea::focusOutEvent(Event);
    viewport()->update();
}

void TLineView::changeEvent(QEvent* Event) {
    QAbstractScrollArea::changeEvent(Event);
    switch (Event->type()) {
    case QEvent::FontChange:
        // Every width and layout depends on the font, so all of them are rebuilt.
        Long_.clear();
        DropLayouts();
        PaintedWidth_ = 0;
        RecomputeWidths();
        UpdateScrollBars();
        viewport()->update();
        break;
    case QEvent::ActivationChange:
        // Auto-scrolling stops when the window loses activation, since no release may arrive.
        if (!isActiveWindow()) AutoScroll_.stop();
        break;
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
        viewport()->update();
        break;
    default:
        break;
    }
}
