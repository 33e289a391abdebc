// The editor body's pseudo-code view, marking and tool strip: the page control's change handler,
// the pseudo-code built from the page in the lent browser, "标记", "字段符", "清除", "提取公式", the
// find in both views and the selection sync from the browser to the pseudo-code.
#include <QApplication>
#include <QScrollBar>
#include <QTabBar>

#include "core/QStrings.h"
#include "core/Qk_VarConst.h"
#include "core/control/Qk_Control.h"
#include "editor/EditorText.h"
#include "editor/PseudoCode.h"
#include "editor/Unit3.h"
#include "editor/myFrame5.h"
#include "editor/myFrame7.h"
#include "engine/browser/BrowserDoc.h"

namespace {

// Names restarted at "aa" for a rebuild from the page, passing over names the page text itself
// already holds.
TNameSource RestartedNames(const std::string& Html) {
    // The shared name sequence restarts at "aa". The names that FieldNameIn finds in Html are
    // captured once, when the source is made, and each call then yields the next name not among
    // them.
    ResetFieldNames();
    return [Taken = FieldNameIn(Html)] { return NextFieldName(Taken); };
}

} // namespace

// --- The tool strip ---------------------------------------------------------------------------

void TFrame5::CreateToolStrip() {
    // A second call keeps the existing strip and its bound handlers.
    if (Frame71 != nullptr) return;
    Frame71 = new TFrame7(ToolStripPlace);
    // When ToolStripPlace has no layout, the strip is only parented to it and is not laid out.
    if (ToolStripPlace->layout() != nullptr) ToolStripPlace->layout()->addWidget(Frame71);
    Frame71->OnSpeedButton2Click = [this] { Frame71SpeedButton2Click(); };
    Frame71->OnSpeedButton3Click = [this] { Frame71SpeedButton3Click(); };
    Frame71->OnSpeedButton4Click = [this] { Frame71SpeedButton4Click(); };
    Frame71->OnUpDown1Click = [this](bool Next) { Frame71UpDown1Click(Next); };
    Frame71->OnEdit1Change = [this] { Frame71Edit1Change(); };
    Frame71->OnEdit1KeyPress = [this](QChar Key) { Frame71Edit1KeyPress(Key); };
}

bool TFrame5::KeepTestResult() const {
    // When there is no tool strip, the answer is false.
    return Frame71 != nullptr && Frame71->CheckBox1->isChecked();
}

void TFrame5::SetKeepTestResult(bool Value) {
    if (Frame71 != nullptr) Frame71->CheckBox1->setChecked(Value);
}

TEmbeddedWB* TFrame5::Browser() const {
    // With no browser window set, the program's Form3 is used; if that is null too, the result is
    // null.
    TForm3* W = BrowserWindow != nullptr ? BrowserWindow : Form3;
    return W != nullptr ? W->EmbeddedWB1 : nullptr;
}

void TFrame5::PageControl1Change() {
    QWidget* Active = PageControl1->currentWidget();
    if (Frame71 != nullptr) {
        // The results tab shows only tool 7. Every other tab shows tools 0 to 6, and the first
        // button's label follows the tab.
        if (Active == TabSheet1) {
            Frame71->ArrangeTools({7});
        } else {
            if (Active == TabSheet3) ClearBrowserSelection();
            Frame71->ArrangeTools({0, 1, 2, 3, 4, 5, 6});
            if (Active == TabSheet2) {
                Frame71->SpeedButton2->setText(QStringLiteral("字段符"));
                // The sync runs only when moving from the browser tab to the pseudo-code tab.
                // PrevPage still holds the earlier tab at this point.
                if (PrevPage == TabSheet3) ShowSelectionInSource();
            } else {
                Frame71->SpeedButton2->setText(QStringLiteral("标记"));
            }
        }
    }
    PlaceToolStrip();
    // This must stay last so that the checks above still see the tab that was left.
    PrevPage = Active;
}

void TFrame5::ClearBrowserSelection() {
    if (TEmbeddedWB* B = Browser()) {
        try {
            // A browser error here is ignored, and the selection may stay as it was.
            ClearSelection(B);
        } catch (const EBrowserError&) {
        }
    }
}

// --- The pseudo-code --------------------------------------------------------------------------

std::string TFrame5::CleanSource(const std::string& Html) const {
    return ::CleanSource(Html);
}

std::string TFrame5::BuildPseudoCode(const std::string& Html) {
    // Every build restarts the names, so the same page HTML gives the same marker names.
    return ::BuildPseudoCode(Html, RestartedNames(Html));
}

void TFrame5::SetPageSource(const std::string& Html) {
    PageSource = BuildPseudoCode(Html);
}

void TFrame5::SetPseudoCodeView(const std::string& Text) {
    // The text is kept in view form so that ShowSelectionInSource can tell, by comparing the view
    // with it, whether the user has edited the view.
    PseudoCodeViewText = ToViewText(Text);
    SetViewText(RichEdit2, PseudoCodeViewText);
}

// --- Tool-strip handlers ----------------------------------------------------------------------

void TFrame5::Frame71SpeedButton2Click() {
    if (PageControl1->currentWidget() == TabSheet2) {
        // "字段符": a field marker at the selection of the pseudo-code view.
        RichEdit2->setFocus();
        const std::string Name = NewFieldNameFor(RichEdit2);
        // An empty name means every name is taken; NewFieldNameFor has already told the user.
        if (Name.empty()) return;
        ReplaceViewSelection(RichEdit2, WrapText(FieldMarker, Name));
        ColorizeFormula(RichEdit2);
        return;
    }
    // "标记": the browser's selection painted in the highlight colour.
    TEmbeddedWB* B = Browser();
    if (B == nullptr) return;
    try {
        std::string Bookmark;
        // A result of zero or less means nothing is selected. A browser error below gives the same
        // message.
        if (GetSelectionBookmark(B, Bookmark) <= 0) {
            ShowEditorMessage(this, "请先选择所需的数据！");
            return;
        }
        PaintHighlight(B, HighlightColour);
        ClearSelection(B);
    } catch (const EBrowserError&) {
        ShowEditorMessage(this, "请先选择所需的数据！");
        return;
    }
    // The HTML is read again after painting, so the new highlight appears as a field marker. The
    // rebuilt text replaces the whole view, including any markers the user typed there.
    SetPageSource(GetPageHtml(B));
    SetPseudoCodeView(PageSource);
    ColorizeFormula(RichEdit2);
    ScrollToLastMarker();
}

void TFrame5::Frame71SpeedButton3Click() {
    TEmbeddedWB* B = Browser();
    if (B == nullptr) return;
    try {
        // An error while removing the highlight is ignored. The page is still read again so that
        // the view shows what the page now holds.
        RemoveHighlight(B, HighlightColour);
    } catch (const EBrowserError&) {
    }
    SetPageSource(GetPageHtml(B));
    SetPseudoCodeView(PageSource);
}

void TFrame5::Frame71SpeedButton4Click() {
    // Extraction depends only on markers in the view, whichever tab is shown. Without markers, a
    // hint fits the tab, and the results tab gets none.
    if (HasFieldMarkers(ViewText(RichEdit2))) {
        ExtractFormula();
        return;
    }
    if (PageControl1->currentWidget() == TabSheet2)
        ShowEditorMessage(this, "请先添加字段符！");
    else if (PageControl1->currentWidget() == TabSheet3)
        ShowEditorMessage(this, "请先在页面上标记出需要抓取的数据！");
}

void TFrame5::Frame71Edit1Change() {
    if (!Frame71->Edit1->Text().isEmpty()) {
        Frame71->UpDown1->setEnabled(true);
        // Any new search text resets the up-down position to 0.
        Frame71->UpDown1->Position = 0;
    } else {
        Frame71->UpDown1->setEnabled(false);
    }
}

void TFrame5::Frame71UpDown1Click(bool Next) {
    const std::string Text = Frame71->Edit1->TextUtf8();
    if (PageControl1->currentWidget() == TabSheet2) {
        RichEdit2->setFocus();
        // The caret line is centred only when there is a hit.
        if (FindInRichEdit(RichEdit2, Text, Next)) CenterCaretLine(RichEdit2);
        return;
    }
    TEmbeddedWB* B = Browser();
    if (B == nullptr) return;
    B->setFocus();
    try {
        FindInPage(B, Text, Next);
    } catch (const EBrowserError&) {
    }
}

void TFrame5::Frame71Edit1KeyPress(QChar Key) {
    // Enter (code 13) searches forward, but only when there is search text.
    if (Key.unicode() == 13 && !Frame71->Edit1->Text().isEmpty()) Frame71UpDown1Click(true);
}

bool TFrame5::FindInRichEdit(TPseudoCodeView* Edit, const std::string& Text, bool Forward) {
    if (Text.empty()) return false;
    const std::string& View = ViewText(Edit);
    int Start = 0, Length = 0;
    ViewSelection(Edit, Start, Length);
    // FindInText answers a 1-based position, or 0 or less for no hit; hence the P - 1 below. For
    // example, a hit at byte 0 gives P = 1 and a selection from 0.
    const int P = FindInText(View, Text, Start, Length, Forward);
    if (P <= 0) return false;
    SetViewSelection(Edit, P - 1, static_cast<int>(Text.size()));
    // The view first jumps to the bottom, and EnsureCaretVisible then scrolls back to the hit.
    Edit->verticalScrollBar()->setValue(Edit->verticalScrollBar()->maximum());
    Edit->EnsureCaretVisible();
    return true;
}

bool TFrame5::ShowSelectionInSource() {
    TEmbeddedWB* B = Browser();
    if (B == nullptr) return false;
    std::string Bookmark, Html;
    int N = 0;
    try {
        // A positive N means there is a selection. N is later mapped by MapPlainOffset into a
        // length in the pseudo-code.
        N = GetSelectionBookmark(B, Bookmark);
    } catch (const EBrowserError&) {
        return false;
    }
    if (N <= 0) return false;
    try {
        // A temporary colour marks the selected stretch so that its place can be found in the page
        // HTML.
        PaintHighlight(B, SelectionSyncColour);
        Html = GetPageHtml(B);
    } catch (const EBrowserError&) {
        Html.clear();
    }
    // The temporary colour leaves the page on every path.
    try {
        RemoveHighlight(B, SelectionSyncColour);
        // The bookmark selects the same stretch again in the browser after the colour is removed.
        SelectBookmark(B, Bookmark);
    } catch (const EBrowserError&) {
    }
    if (Html.empty()) return false;

    std::string Code;
    int P = 0;
    // SelectionSyncText gives the pseudo-code and the 1-based position P of the marked stretch, or
    // false when it can't locate it.
    if (!SelectionSyncText(Html, RestartedNames(Html), Code, P)) return false;
    const int Length = MapPlainOffset(Code, P, N);
    const std::string View = ToViewText(Code);
    // Start and End are converted from byte offsets in Code to byte offsets in its view text,
    // because the line breaks differ.
    int Start = ViewByteOffset(Code, P - 1);
    int End = ViewByteOffset(Code, P - 1 + Length);
    // An unedited view is simply replaced by the fresh pseudo-code.
    if (ViewText(RichEdit2) == PseudoCodeViewText) {
        SetPseudoCodeView(Code);
    } else {
        // The user has put field markers into the view: it stays; the selected stretch is looked
        // for in it, the hit nearest to its place in the page's pseudo-code taken.
        const std::string Current = ViewText(RichEdit2);
        const std::string Wanted = View.substr(static_cast<size_t>(Start), static_cast<size_t>(End - Start));
        int Best = -1;
        for (size_t At = Current.find(Wanted); At != std::string::npos && !Wanted.empty();
             At = Current.find(Wanted, At + 1)) {
            const int Pos = static_cast<int>(At);
            // The hit nearest to Start wins, and a tie keeps the earlier hit. For example, with
            // Start 100 and hits at 40 and 130, 130 wins (distance 30 against 60).
            if (Best < 0 || std::abs(Pos - Start) < std::abs(Best - Start)) Best = Pos;
        }
        if (Best < 0) return false;
        // The stretch moves to the hit and keeps its length.
        End = Best + (End - Start);
        Start = Best;
    }
    SetViewSelection(RichEdit2, Start, End - Start);
    if (HasFieldMarkers(ViewText(RichEdit2))) ColorizeFormula(RichEdit2);
    CenterCaretLine(RichEdit2);
    return true;
}
