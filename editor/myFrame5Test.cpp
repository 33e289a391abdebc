// The editor's test runs: "测试1>>" fetches the page through the browser window and shows its
// pseudo-code, "测试2>>" also cuts records with the grab formula, "测试3>>" also validates them.
#include <QScrollBar>

#include "core/TextClean.h"
#include "editor/EditorText.h"
#include "editor/PseudoCode.h"
#include "editor/TestReport.h"
#include "editor/Unit3.h"
#include "editor/myFrame5.h"
#include "engine/browser/BrowserDoc.h"

void TFrame5::AddTestLine(const std::string& Text) {
    Memo1->appendPlainText(QString::fromStdString(ToViewText(Text)));
}

void TFrame5::AddTestLines(const std::vector<std::string>& Texts) {
    // Each text is a paragraph of its own, except that a memo without text takes its first text
    // without a paragraph before it (and stays without text after an empty one).
    std::string Joined;
    bool Any = false;
    bool Empty = Memo1->document()->isEmpty();
    for (const std::string& Text : Texts) {
        if (Empty && Text.empty()) continue;
        Empty = false;
        if (Any) Joined += '\n';
        Joined += ToViewText(Text);
        Any = true;
    }
    if (Any) Memo1->appendPlainText(QString::fromStdString(Joined));
}

bool TFrame5::LoadPageThroughBrowserWindow(int32_t TimeoutMs, bool HideTabs) {
    if (HideTabs) {
        PageControl1->setTabVisible(PageControl1->indexOf(TabSheet2), false);
        PageControl1->setTabVisible(PageControl1->indexOf(TabSheet3), false);
    }
    PageSource.clear();
    TForm3* W = BrowserWindow != nullptr ? BrowserWindow : Form3;
    if (W == nullptr) return false;
    FetchedGuideUrl = StripBlanks(LineEditText(Edit2));
    FetchedPageUrl = StripBlanks(LineEditText(Edit3));
    FetchedElementId = StripBlanks(LineEditText(Edit4));
    W->SetBrowserMode();
    W->PrepareFormulaLoad(FetchedGuideUrl, FetchedPageUrl, FetchedElementId, TimeoutMs);
    W->exec();
    return !PageSource.empty();
}

void TFrame5::RunTest(int Kind) {
    Memo1->clear();
    TTestFields Fields{LineEditText(Edit1), LineEditText(Edit2), LineEditText(Edit3), LineEditText(Edit4),
                       LineEditText(Edit5)};
    TReportLines Report;
    int32_t TimeoutMs = 0;
    const bool GoesOn = TestReportHead(Kind, Fields, Report, TimeoutMs);
    AddTestLines(Report);

    // The report's texts after the page's loading go into the memo at once, at the end.
    Report.clear();
    if (GoesOn) {
        // The page: a source test always loads it; a grab test re-reads the lent browser's page
        // unless there is none or the URLs or the element were changed since it was loaded.
        const bool SameTarget = StripBlanks(LineEditText(Edit2)) == FetchedGuideUrl &&
                                StripBlanks(LineEditText(Edit3)) == FetchedPageUrl &&
                                StripBlanks(LineEditText(Edit4)) == FetchedElementId;
        if (Kind == TestSourceKind || (!PageSource.empty() && !SameTarget)) {
            LoadPageThroughBrowserWindow(TimeoutMs, true);
        } else if (!PageSource.empty()) {
            TEmbeddedWB* B = Browser();
            PageSource = B != nullptr ? CleanSource(GetPageHtml(B)) : std::string();
        } else {
            LoadPageThroughBrowserWindow(TimeoutMs, false);
        }

        if (PageSource.empty()) {
            Report.emplace_back(TestPageMissingText);
        } else {
            const int Code = PageControl1->indexOf(TabSheet2);
            if (!PageControl1->isTabVisible(Code)) {
                PageControl1->setTabVisible(Code, true);
                SelectPage(TabSheet2);
                SetPseudoCodeView(PageSource);
            }
            AddTestLine(PageSource);
            if (Kind == TestSourceKind) {
                if (PageControl1->currentWidget() != TabSheet3) SelectPage(TabSheet3);
            } else {
                TestReportGrab(Kind, PageSource, ViewText(RichEdit1), CheckBox1->isChecked(),
                               Kind == TestValidateKind ? BuildValidationFormula() : std::string(),
                               EditorMessageSink(this), Report);
            }
        }
    }

    Report.emplace_back(TestEndText);
    AddTestLines(Report);
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
    if (Kind != TestSourceKind) SelectPage(TabSheet1);
}
