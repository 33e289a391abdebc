// The editor's views on large texts: putting the pseudo-code of a 1.6 MB page (3.7 MB of
// pseudo-code, 91,000 lines) into the pseudo-code view, colouring it and painting it, and
// recolouring a 5,000-character grab formula after each keystroke; and a text of one 4 MB line
// (inline JSON) in the pseudo-code view: shown, its caret's line repainted (what a blinking
// caret costs), a click, a key.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "editor/EditorText.h"
#include "editor/PseudoCode.h"
#include "editor/myFrame5.h"

namespace {

QApplication& App() {
    static QApplication* A = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int Argc = 1;
        static char Arg0[] = "editor_colouring_bench";
        static char* Argv[] = {Arg0, nullptr};
        return new QApplication(Argc, Argv);
    }();
    return *A;
}

std::string ReadFile(const char* Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

// The pseudo-code of genindex-all.html with one field marker in every 500 lines.
const std::string& PseudoCode() {
    static const std::string Text = [] {
        const std::string Page = ReadFile("/usr/share/doc/python3.11/html/genindex-all.html");
        if (Page.empty()) return std::string();
        std::string Code = CleanSource(Page);
        std::string Out;
        size_t Line = 0, From = 0;
        for (size_t At = Code.find('\n'); At != std::string::npos; At = Code.find('\n', From)) {
            Out.append(Code, From, At + 1 - From);
            if (++Line % 500 == 0) Out += "  {>" + FollowingFieldName(std::string(1, 'a') + "a") + "<}\r\n";
            From = At + 1;
        }
        return Out;
    }();
    return Text;
}

// The pseudo-code as a view holds it; false (the bench skipped) when the page is missing.
bool ViewPseudoCode(benchmark::State& State, std::string& Text) {
    App();
    Text = ToViewText(PseudoCode());
    if (Text.empty()) State.SkipWithError("genindex-all.html not present");
    return !Text.empty();
}

// An editor body of window size, shown, with the pseudo-code tab in front.
std::unique_ptr<TFrame5> ShownBody() {
    App();
    auto F = std::make_unique<TFrame5>();
    F->resize(1100, 700);
    F->show();
    F->PageControl1->setTabVisible(F->PageControl1->indexOf(F->TabSheet2), true);
    F->SelectPage(F->TabSheet2);
    QApplication::processEvents();
    return F;
}

// What the editor does with a new pseudo-code after "标记": into the view, coloured, the caret
// behind the last marker and centred, painted. Arg 1: the view chosen by the text's size (the
// line view here); arg 0: the plain-text edit, whatever the size.
void BM_ShowColouredPseudoCode(benchmark::State& State) {
    std::string ViewForm;
    if (!ViewPseudoCode(State, ViewForm)) return;
    const std::string& Code = PseudoCode();
    const int Was = TPseudoCodeView::LineViewFrom;
    if (State.range(0) == 0) TPseudoCodeView::LineViewFrom = INT_MAX;
    auto F = ShownBody();
    for (auto _ : State) {
        F->SetPseudoCodeView(Code);
        F->ColorizeFormula(F->RichEdit2);
        F->ScrollToLastMarker();
        F->RichEdit2->viewport()->repaint();
        QApplication::processEvents();
    }
    State.counters["line_view"] = F->RichEdit2->UsesLineView() ? 1 : 0;
    State.counters["bytes"] = static_cast<double>(Code.size());
    TPseudoCodeView::LineViewFrom = Was;
}
BENCHMARK(BM_ShowColouredPseudoCode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(7);

// The colouring alone, on a view that already holds the text.
void BM_ColourPseudoCode(benchmark::State& State) {
    std::string Text;
    if (!ViewPseudoCode(State, Text)) return;
    const int Was = TPseudoCodeView::LineViewFrom;
    if (State.range(0) == 0) TPseudoCodeView::LineViewFrom = INT_MAX;
    auto F = ShownBody();
    SetViewText(F->RichEdit2, Text);
    for (auto _ : State) F->ColorizeFormula(F->RichEdit2);
    TPseudoCodeView::LineViewFrom = Was;
}
BENCHMARK(BM_ColourPseudoCode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(7);

// Baseline: the same text put into a bare view, without the editor or any colouring.
void BM_BareViewBaseline(benchmark::State& State) {
    std::string Text;
    if (!ViewPseudoCode(State, Text)) return;
    for (auto _ : State) {
        QPlainTextEdit E;
        E.setLineWrapMode(QPlainTextEdit::NoWrap);
        E.setUndoRedoEnabled(false);
        E.resize(800, 600);
        E.show();
        SetViewText(&E, Text);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_BareViewBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TypeIntoLongFormula(benchmark::State& State) {
    std::string Formula;
    int Field = 0;
    std::string Name = "aa";
    while (Formula.size() < 5000) {
        Formula += "<td>[*]</td><td class=\"x\">{>" + Name + "<}</td>[>1.2." + std::to_string(++Field) + "<]\n";
        Name = FollowingFieldName(Name);
    }
    Formula += "(>aa@other<)|>note<|";
    auto F = ShownBody();
    SetViewText(F->RichEdit1, Formula);
    QTextCursor C(F->RichEdit1->document());
    C.setPosition(2500);
    F->RichEdit1->setTextCursor(C);
    for (auto _ : State) {
        // One keystroke: the text changes and the change handler recolours the whole formula.
        F->RichEdit1->insertPlainText(QStringLiteral("x"));
        QApplication::processEvents();
    }
}
BENCHMARK(BM_TypeIntoLongFormula)->Unit(benchmark::kMillisecond);


// --- One line of 4 MB ------------------------------------------------------------------------

// Inline JSON of 4 Mi characters and no line break.
const std::string& LongLineText() {
    static const std::string Text = [] {
        std::string T;
        T.reserve(4u << 20);
        for (int I = 0; T.size() < (4u << 20); ++I)
            T += "{\"id\":" + std::to_string(I) + ",\"name\":\"item " + std::to_string(I) +
                 "\",\"tags\":[\"a\",\"b\"],\"price\":" + std::to_string(I % 997) + ".5},";
        T.resize(4u << 20);
        return T;
    }();
    return Text;
}

// An editor body showing the long line in its pseudo-code view, focused, the caret at the line's
// start or (arg 1) its end.
std::unique_ptr<TFrame5> LongLineBody(benchmark::State& State) {
    auto F = ShownBody();
    F->activateWindow();
    SetViewText(F->RichEdit2, LongLineText());
    F->RichEdit2->setFocus();
    QApplication::processEvents();
    QWidget* Keys = F->RichEdit2->ActiveView();
    if (State.range(0) == 1) {
        QKeyEvent End(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        QApplication::sendEvent(Keys, &End);
    }
    F->RichEdit2->viewport()->repaint();
    QApplication::processEvents();
    return F;
}

// What the editor does with the long line: into the view, painted.
void BM_ShowLongLine(benchmark::State& State) {
    auto F = ShownBody();
    for (auto _ : State) {
        SetViewText(F->RichEdit2, LongLineText());
        F->RichEdit2->viewport()->repaint();
        QApplication::processEvents();
    }
    State.counters["line_view"] = F->RichEdit2->UsesLineView() ? 1 : 0;
    State.counters["bytes"] = static_cast<double>(LongLineText().size());
}
BENCHMARK(BM_ShowLongLine)->Unit(benchmark::kMillisecond);

// The caret's line repainted with no key pressed, as a caret blink repaints it.
void BM_LongLineCaretRepaint(benchmark::State& State) {
    auto F = LongLineBody(State);
    QWidget* Port = F->RichEdit2->viewport();
    QScrollBar* Bar = F->RichEdit2->verticalScrollBar();
    const int H = F->RichEdit2->LineSpacing();
    const QRect Line(0, F->RichEdit2->TextMargin() + (F->RichEdit2->CaretLine() - Bar->value()) * H, Port->width(), H);
    for (auto _ : State) Port->repaint(Line);
}
BENCHMARK(BM_LongLineCaretRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A click on the line, a third of the way across the view, and the repaint it brings.
void BM_LongLineClick(benchmark::State& State) {
    auto F = LongLineBody(State);
    QWidget* Port = F->RichEdit2->viewport();
    const QPointF At(Port->width() / 3.0, F->RichEdit2->TextMargin() + F->RichEdit2->LineSpacing() / 2.0);
    for (auto _ : State) {
        QMouseEvent Press(QEvent::MouseButtonPress, At, Port->mapToGlobal(At), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent Release(QEvent::MouseButtonRelease, At, Port->mapToGlobal(At), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(Port, &Press);
        QApplication::sendEvent(Port, &Release);
        Port->repaint();
    }
}
BENCHMARK(BM_LongLineClick)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Shift+Right (Shift+Left at the end: one character more selected) and the repaint.
void BM_LongLineShiftRight(benchmark::State& State) {
    auto F = LongLineBody(State);
    QWidget* Keys = F->RichEdit2->ActiveView();
    QWidget* Port = F->RichEdit2->viewport();
    for (auto _ : State) {
        QKeyEvent Key(QEvent::KeyPress, State.range(0) == 1 ? Qt::Key_Left : Qt::Key_Right, Qt::ShiftModifier);
        QApplication::sendEvent(Keys, &Key);
        Port->repaint();
    }
}
BENCHMARK(BM_LongLineShiftRight)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
