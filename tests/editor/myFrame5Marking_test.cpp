// The editor's pseudo-code view, marking, extraction, test runs and sharing, driven as a user would
// against fixture pages on 127.0.0.1, in the real browser (headless).
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <mutex>
#include <string>
#include <vector>

#include "core/Patterns.h"
#include "core/Qk_VarConst.h"
#include "core/TaskStore.h"
#include "core/TextClean.h"
#include "core/Transport.h"
#include "core/control/Qk_Control.h"
#include "editor/EditorText.h"
#include "editor/Unit2.h"
#include "editor/Unit3.h"
#include "editor/myFrame5.h"
#include "editor/myFrame7.h"
#include "engine/ServiceClient.h"
#include "engine/StringCutOuter.h"
#include "engine/browser/BrowserDoc.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FakePushService.h"
#include "tests/support/FixtureServer.h"

using browser_test::PumpFor;
using browser_test::PumpUntil;

namespace {

// Three rows of two cells each; the tests expect records in this order, and the third-run filter
// keeps only the rows whose second cell is above 10 (12 and 15, not 8).
const char* ListPage =
    "<html><head><title>List</title></head><body><h1>Fruit</h1><table id=\"t\">"
    "<tr><td>苹果</td><td>12</td></tr><tr><td>香蕉</td><td>8</td></tr><tr><td>橙子</td><td>15</td></tr>"
    "</table><p>end</p></body></html>";

// Each item holds a link followed by a span, and the first link text carries an &amp; entity, so
// the tests can mark across two elements and check entity decoding.
const char* LinkPage =
    "<html><head><title>Links</title></head><body><ul>"
    "<li><a href=\"/item?id=1\">First &amp; best</a> <span>2026-01-01</span></li>"
    "<li><a href=\"/item?id=2\">Second</a> <span>2026-01-02</span></li>"
    "<li><a href=\"/item?id=3\">Third</a> <span>2026-01-03</span></li></ul></body></html>";

// The rows with A1 and A2 sit in a table nested inside a cell of the outer table; the expected
// records contain only those inner rows, never the "side" cell.
const char* NestedPage =
    "<html><head><title>Nested</title></head><body><table><tr><td><table>"
    "<tr><td>A1</td><td>x</td></tr><tr><td>A2</td><td>y</td></tr></table></td><td>side</td></tr></table>"
    "</body></html>";

// The paragraphs hold &nbsp;, &lt;, &gt; and &amp; entities, which records keep as written unless
// CheckBox1 is checked.
const char* CjkPage =
    "<html><head><meta charset=\"utf-8\"><title>CJK</title></head><body><div class=\"news\">"
    "<p>新闻&nbsp;一 &lt;重要&gt;</p><p>新闻&nbsp;二 &amp; 更多</p></div></body></html>";

// A page whose pseudo-code is far longer than the view: 300 table rows.
const std::string& LongPage() {
    // Built once, on the first call, by an immediately invoked lambda; the static lives until
    // exit, so the c_str() pointer handed to the /long handler stays valid for the whole suite.
    static const std::string Html = [] {
        std::string H = "<html><head><title>Long</title></head><body><table>";
        // Two cells per row; 300 rows yield pseudo-code many times taller than the view, which the
        // far-down test requires (more than three screens of lines).
        for (int I = 0; I < 300; ++I)
            H += "<tr><td>row" + std::to_string(I) + "</td><td>v" + std::to_string(I) + "</td></tr>";
        return H + "</table></body></html>";
    }();
    return Html;
}

// Whether the caret line of View lies wholly inside its viewport.
bool CaretInView(const TPseudoCodeView* View) {
    const int First = View->verticalScrollBar()->value();
    const int Line = View->CaretLine();
    return Line >= First && Line < First + View->VisibleLineCount();
}

class EditorMarkingTest : public ::testing::Test {
  protected:
    // Runs once for the suite; the application object must exist before any widget or browser is
    // made, and one fixture server then serves every test.
    static void SetUpTestSuite() {
        browser_test::App();
        Server = new FixtureServer;
        // Each handler captures only the HTML pointer and ignores the request, so /item answers
        // the same page for every id.
        auto Page = [](const char* Html) {
            return [Html](const httplib::Request&, httplib::Response& Res) {
                Res.set_content(Html, "text/html; charset=utf-8");
            };
        };
        Server->Http.Get("/list", Page(ListPage));
        Server->Http.Get("/links", Page(LinkPage));
        Server->Http.Get("/nested", Page(NestedPage));
        Server->Http.Get("/cjk", Page(CjkPage));
        Server->Http.Get("/item", Page("<html><body>item</body></html>"));
        Server->Http.Get("/long", Page(LongPage().c_str()));
        Server->Start();
        // A short settle time keeps the TForm3 steps quick under test.
        TForm3::ClickSettleMs = 10;
    }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }

    // The dialog hooks record every text shown or asked; Ask returns Answer as it stands at the
    // moment of the call, so a test can change Answer between clicks.
    void SetUp() override {
        TEditorDialogs::Inform = [this](QWidget*, const std::string& T) { Messages.push_back(T); };
        TEditorDialogs::Ask = [this](QWidget*, const std::string& T, bool) {
            Questions.push_back(T);
            return Answer;
        };
        // Body is given this window as its browser, so every source test and test run in the case
        // goes through Window.
        Window = new TForm3;
        Form = new TForm2;
        Body = Form->Editor;
        Body->BrowserWindow = Window;
        Form->resize(1170, 740);
        Form->show();
        // "下一步" whenever a step has left the window waiting for it.
        QObject::connect(Window, &TForm3::StepDone, Window, [this](int Tag) {
            // The handler does nothing when AutoNext is false; one test turns it off to close the
            // window itself.
            if (!AutoNext) return;
            // The press is queued rather than made inside the StepDone emission, so the window
            // finishes its own handling of the step first.
            QTimer::singleShot(0, Window, [this, Tag] {
                // A queued press is dropped if the window has closed or has moved to another step
                // since the signal, so a stale timer never presses for the wrong step.
                if (!Window->isVisible() || Window->StepTag() != Tag) return;
                // A window that does not close after a few presses is closed, so the test fails
                // instead of waiting for ever.
                if (++Presses > 8) Window->close();
                else Window->Button1Click();
            });
        });
    }
    // Form is deleted before Window, because Body still holds Window as its BrowserWindow.
    void TearDown() override {
        TEditorDialogs::Inform = nullptr;
        TEditorDialogs::Ask = nullptr;
        delete Form;
        delete Window;
        // The login state is shared and guarded by TaskStateLock; resetting it keeps a login set
        // by the sharing test from reaching later cases.
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.LoggedIn = 0;
        MonitorParam.Nickname.clear();
    }

    TEmbeddedWB* Browser() const { return Window->EmbeddedWB1; }

    // A source test of Url; true when the page came and the browser tab shows it.
    bool LoadPage(const std::string& Url) {
        // Presses is reset so the eight-press cap counts per load; Edit1 gets the task name, Edit3
        // the URL and Edit5 the time-out (the failure test shows that a non-number in Edit5 is
        // reported as a bad time-out).
        Presses = 0;
        Body->EditTask(-1);
        SetLineEditText(Body->Edit1, "t");
        SetLineEditText(Body->Edit3, Url);
        SetLineEditText(Body->Edit5, "10");
        Body->Button3Click();
        // Success needs both a non-empty page source and the switch to the browser tab; a failed
        // load leaves the editor on another tab.
        return !Body->PageSource.empty() && Body->PageControl1->currentWidget() == Body->TabSheet3;
    }

    // Selects the first occurrence of Text in the page after the current selection.
    bool SelectInPage(const std::string& Text) { return FindInPage(Browser(), Text, true); }

    // Splits the memo on '\n' only; a trailing newline yields a final empty string, and an empty
    // memo yields one empty string.
    std::vector<std::string> MemoLines() const {
        std::vector<std::string> R;
        const std::string T = ViewText(Body->Memo1);
        size_t From = 0;
        for (;;) {
            const size_t At = T.find('\n', From);
            R.push_back(T.substr(From, At == std::string::npos ? std::string::npos : At - From));
            if (At == std::string::npos) break;
            From = At + 1;
        }
        return R;
    }
    // Keeps only lines containing a tab followed by ": ", which is the shape of a numbered record
    // such as "1\t: aa=苹果\t| ab=12".
    std::vector<std::string> RecordLines() const {
        std::vector<std::string> R;
        for (const std::string& L : MemoLines())
            if (L.find("\t: ") != std::string::npos) R.push_back(L);
        return R;
    }

    static inline FixtureServer* Server = nullptr;
    TForm3* Window = nullptr;
    TForm2* Form = nullptr;
    TFrame5* Body = nullptr;
    // Set to false, the StepDone handler stops pressing "下一步" for the rest of the case.
    bool AutoNext = true;
    // Counts the automatic presses since the last reset; past eight, the window is closed.
    int Presses = 0;
    TDialogAnswer Answer = TDialogAnswer::Yes;
    std::vector<std::string> Messages, Questions;
};

// The cases on the pseudo-code view run with the pseudo-code in the plain-text edit and again in
// the line view that large texts go into.
class EditorMarkingViews : public EditorMarkingTest, public ::testing::WithParamInterface<bool> {
  protected:
    // LineViewFrom is set before the base SetUp builds the forms, so the views there see it; 0
    // sends even the short fixture pages to the line view.
    void SetUp() override {
        TPseudoCodeView::LineViewFrom = GetParam() ? 0 : DefaultLineViewFrom;
        EditorMarkingTest::SetUp();
    }
    void TearDown() override {
        EditorMarkingTest::TearDown();
        TPseudoCodeView::LineViewFrom = DefaultLineViewFrom;
    }
    // Captured during static initialisation, before any case changes LineViewFrom, so TearDown can
    // restore the real default.
    static inline const int DefaultLineViewFrom = TPseudoCodeView::LineViewFrom;
};

// Bool() runs each case first with false (plain edit) and then with true (line view).
INSTANTIATE_TEST_SUITE_P(PlainAndLineView, EditorMarkingViews, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& I) { return I.param ? "LineView" : "PlainView"; });

} // namespace

TEST_P(EditorMarkingViews, MarkExtractAndTestOnTheListPage) {
    ASSERT_TRUE(LoadPage(Server->Url("/list")));
    // A source test always ends its report with this terminator line, and no newline follows it.
    EXPECT_EQ(MemoLines().back(), "<----------------测试终止---------------->");
    EXPECT_TRUE(Window->BrowserLent());
    // The strip on the browser tab.
    EXPECT_EQ(Body->Frame71->ShownTools(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Body->Frame71->SpeedButton2->text().toStdString(), "标记");

    // "标记" without a selection.
    Body->Frame71->SpeedButton2->click();
    // Each click without a selection or marks only informs and changes nothing, so Messages holds
    // exactly one line.
    ASSERT_EQ(Messages, std::vector<std::string>{"请先选择所需的数据！"});
    Messages.clear();
    // "提取公式" without marks.
    Body->Frame71->SpeedButton4->click();
    EXPECT_EQ(Messages, std::vector<std::string>{"请先在页面上标记出需要抓取的数据！"});
    Messages.clear();

    // Mark the second field first: names follow the page order all the same.
    ASSERT_TRUE(SelectInPage("12"));
    Body->Frame71->SpeedButton2->click();
    ClearSelection(Browser());
    // 苹果 is marked second but comes first in the page, so it still gets aa and 12 gets ab.
    ASSERT_TRUE(SelectInPage("苹果"));
    Body->Frame71->SpeedButton2->click();
    const std::string Code = ViewText(Body->RichEdit2);
    const size_t Aa = Code.find("{>aa<}"), Ab = Code.find("{>ab<}");
    ASSERT_NE(Aa, std::string::npos) << Code;
    ASSERT_NE(Ab, std::string::npos) << Code;
    EXPECT_LT(Aa, Ab);
    // The marked text is replaced by its marker in the pseudo-code, so the word itself no longer
    // appears there.
    EXPECT_EQ(Code.find("苹果"), std::string::npos);
    EXPECT_FALSE(Body->AppliedSpans(Body->RichEdit2).empty());

    // The selection sync: a word selected in the page is selected in the pseudo-code.
    ClearSelection(Browser());
    ASSERT_TRUE(SelectInPage("香蕉"));
    // Switching to the pseudo-code page carries the page selection across, and the mark button
    // turns into "字段符" there.
    Body->SelectPage(Body->TabSheet2);
    EXPECT_EQ(Body->RichEdit2->SelectedText().toStdString(), "香蕉");
    EXPECT_EQ(Body->Frame71->SpeedButton2->text().toStdString(), "字段符");
    // The temporary colour is gone from the page.
    EXPECT_EQ(GetPageHtml(Browser()).find("31, 34, 57"), std::string::npos);

    // "提取公式".
    Body->Frame71->SpeedButton4->click();
    // The formula is extracted from the marked pseudo-code; RichEdit1 was empty, so no replacement
    // question is asked.
    const std::string Formula = ViewText(Body->RichEdit1);
    EXPECT_NE(Formula.find(".-"), std::string::npos) << Formula;
    EXPECT_TRUE(Questions.empty());

    // "测试2>>": every record with both fields.
    Body->Button7Click();
    // Three records in page order, each with both fields.
    EXPECT_EQ(RecordLines(), (std::vector<std::string>{"1\t: aa=苹果\t| ab=12", "2\t: aa=香蕉\t| ab=8",
                                                       "3\t: aa=橙子\t| ab=15"}));
    EXPECT_EQ(Body->PageControl1->currentWidget(), Body->TabSheet1);
    EXPECT_EQ(Body->Frame71->ShownTools(), std::vector<int>{7});

    // "测试3>>" with ab 大于 10.
    Body->Button6Click();
    // Index 2 in both boxes and 10 in Edit21 make the filter "ab 大于 10" named above; 12 and 15
    // pass and 8 does not.
    Body->ComboBox21->setCurrentIndex(2);
    Body->ComboBox24->setCurrentIndex(2);
    SetLineEditText(Body->Edit21, "10");
    Body->Button22Click();
    const std::vector<std::string> Lines = RecordLines();
    // The memo still holds the three records of the previous run, so the two filtered records come
    // at indexes 3 and 4, numbered again from 1.
    ASSERT_EQ(Lines.size(), 5u);
    EXPECT_EQ(Lines[3], "1\t: aa=苹果\t| ab=12");
    EXPECT_EQ(Lines[4], "2\t: aa=橙子\t| ab=15");

    // The worker cuts the same rows out of the page as it loads it.
    TStringCutOuter Cutter;
    Cutter.SetFormula(Formula);
    // The page goes through the same clean-up chain the worker uses: compaction, removal of
    // non-content, canonical tags, then the highlight wrappers replaced by the sentinel.
    const std::string Page = ReplaceWrapped(CanonicalTags(RemoveNonContent(CompactHtml(GetPageHtml(Browser())))),
                                            HighlightTemplate, Sentinel, true);
    std::string Lowered = Page;
    // Only ASCII A to Z are lowered; the bytes of UTF-8 CJK text are all above 0x7F and pass
    // through unchanged.
    for (char& C : Lowered) C = (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
    Cutter.Cut(Lowered);
    ASSERT_EQ(Cutter.GetFieldCount(), 2);
    ASSERT_EQ(Cutter.GetField(0)->Count(), 4);
    EXPECT_EQ(Cutter.GetField(1)->Strings(3), "15");

    // "清除": no marker is left and the next mark is aa again.
    Body->SelectPage(Body->TabSheet3);
    // "清除" removes every marker and restarts the naming, so the next mark is aa again and no ab
    // appears.
    Body->Frame71->SpeedButton3->click();
    EXPECT_EQ(ViewText(Body->RichEdit2).find("{>"), std::string::npos);
    ASSERT_TRUE(SelectInPage("橙子"));
    Body->Frame71->SpeedButton2->click();
    EXPECT_NE(ViewText(Body->RichEdit2).find("{>aa<}"), std::string::npos);
    EXPECT_EQ(ViewText(Body->RichEdit2).find("{>ab<}"), std::string::npos);
}

TEST_P(EditorMarkingViews, SelectionSyncAtTheStartAndEndOfTheText) {
    ASSERT_TRUE(LoadPage(Server->Url("/list")));
    // Words at the top, at the end and in the middle of the text test the edges of the search that
    // maps a page selection into the pseudo-code.
    for (const char* Word : {"Fruit", "end", "橙子"}) {
        Body->SelectPage(Body->TabSheet3);
        ClearSelection(Browser());
        ASSERT_TRUE(SelectInPage(Word)) << Word;
        Body->SelectPage(Body->TabSheet2);
        // The pseudo-code is lower-cased.
        EXPECT_EQ(Body->RichEdit2->SelectedText().toStdString(), QString::fromUtf8(Word).toLower().toStdString())
            << Word;
    }
    // Nothing selected: the view stays as it was.
    Body->SelectPage(Body->TabSheet3);
    ClearSelection(Browser());
    // With no page selection, the switch must leave the pseudo-code text as it was.
    const std::string Before = ViewText(Body->RichEdit2);
    Body->SelectPage(Body->TabSheet2);
    EXPECT_EQ(ViewText(Body->RichEdit2), Before);
}

// On a long page every centring of the pseudo-code view shows the line it is about: the new
// marker after "标记" (done on the browser tab, with the pseudo-code page hidden), the selection
// synced from the page, and a find.
TEST_P(EditorMarkingViews, FarDownLinesAreInsideThePseudoCodeView) {
    ASSERT_TRUE(LoadPage(Server->Url("/long")));
    TPseudoCodeView* View = Body->RichEdit2;
    // Skips CaretLine newlines to reach the caret line; on the last line find returns npos, and
    // substr clamps the length to the end of the text.
    const auto LineText = [&] {
        const std::string T = ViewText(View);
        size_t From = 0;
        for (int L = View->CaretLine(); L > 0 && From != std::string::npos; --L) {
            From = T.find('\n', From);
            if (From != std::string::npos) ++From;
        }
        if (From == std::string::npos) return std::string();
        return T.substr(From, T.find('\n', From) - From);
    };

    ASSERT_TRUE(SelectInPage("v250"));
    // The mark is made while the browser tab is shown and the pseudo-code page is hidden, so
    // centring must still work once that page is shown.
    Body->Frame71->SpeedButton2->click(); // "标记"
    Body->SelectPage(Body->TabSheet2);
    // Gives queued events time to run, so any deferred scrolling has happened before the checks.
    PumpFor(20);
    // Guards the premise: the text must be over three screens tall, or the scroll checks prove
    // nothing.
    ASSERT_GT(static_cast<int>(std::count(ViewText(View).begin(), ViewText(View).end(), '\n')), 3 * Body->VisibleLineCount());
    EXPECT_NE(LineText().find("{>aa<}"), std::string::npos) << LineText();
    EXPECT_GT(View->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(CaretInView(View)) << "after 标记";

    Body->SelectPage(Body->TabSheet3);
    ClearSelection(Browser());
    ASSERT_TRUE(SelectInPage("row280"));
    Body->SelectPage(Body->TabSheet2);
    PumpFor(20);
    EXPECT_EQ(View->SelectedText().toStdString(), "row280");
    EXPECT_TRUE(CaretInView(View)) << "after the selection sync";

    // Scrolling back to the top forces the find to bring row290 into view by itself.
    View->verticalScrollBar()->setValue(0);
    Body->Frame71->Edit1->SetText(std::string("row290"));
    Body->Frame71->UpDown1->NextButton->click();
    EXPECT_NE(LineText().find("row290"), std::string::npos) << LineText();
    EXPECT_TRUE(CaretInView(View)) << "after the find";
}

TEST_P(EditorMarkingViews, TypedFieldMarkersSurviveTheSwitchFromTheBrowser) {
    ASSERT_TRUE(LoadPage(Server->Url("/list")));
    Body->SelectPage(Body->TabSheet2);
    // On the pseudo-code page the same button inserts a marker typed into the view instead of
    // painting the browser page.
    ASSERT_TRUE(Body->FindInRichEdit(Body->RichEdit2, "12", true));
    Body->Frame71->SpeedButton2->click(); // "字段符"
    const std::string Typed = ViewText(Body->RichEdit2);
    ASSERT_NE(Typed.find("{>aa<}"), std::string::npos);
    // The typed marker changes only the view; the stored page source keeps no trace of it.
    EXPECT_TRUE(Body->PageSource.find("{>aa<}") == std::string::npos); // PageSource unchanged
    Body->SelectPage(Body->TabSheet3);
    ASSERT_TRUE(SelectInPage("香蕉"));
    Body->SelectPage(Body->TabSheet2);
    // The switch syncs only the selection and does not rebuild the view from PageSource, which
    // would lose the typed marker.
    EXPECT_EQ(ViewText(Body->RichEdit2), Typed);
    EXPECT_EQ(Body->RichEdit2->SelectedText().toStdString(), "香蕉");
    // The typed marker extracts as well.
    Body->Frame71->SpeedButton4->click();
    EXPECT_NE(ViewText(Body->RichEdit1).find("{>aa<}"), std::string::npos);
}

TEST_P(EditorMarkingViews, FindInBothViews) {
    ASSERT_TRUE(LoadPage(Server->Url("/list")));
    TFrame7* S = Body->Frame71;
    // The arrows are off while the search box is empty and come on as soon as it has text.
    EXPECT_FALSE(S->UpDown1->isEnabled());
    S->Edit1->SetText(std::string("td"));
    EXPECT_TRUE(S->UpDown1->isEnabled());
    Body->SelectPage(Body->TabSheet2);
    const std::string View = ViewText(Body->RichEdit2);
    int Start = 0, Length = 0;
    S->UpDown1->NextButton->click();
    ViewSelection(Body->RichEdit2, Start, Length);
    // The first Next starts at the top of the text and finds the first "td", two characters long.
    EXPECT_EQ(Start, static_cast<int>(View.find("td")));
    EXPECT_EQ(Length, 2);
    // Previous from the first hit wraps to the last one.
    S->UpDown1->PrevButton->click();
    ViewSelection(Body->RichEdit2, Start, Length);
    EXPECT_EQ(Start, static_cast<int>(View.rfind("td")));
    // Enter means "next": from the last hit it wraps to the first.
    QKeyEvent Enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(S->Edit1, &Enter);
    ViewSelection(Body->RichEdit2, Start, Length);
    EXPECT_EQ(Start, static_cast<int>(View.find("td")));
    // A text that occurs nowhere leaves the selection.
    S->Edit1->SetText(std::string("plum"));
    S->UpDown1->NextButton->click();
    int Start2 = 0, Length2 = 0;
    ViewSelection(Body->RichEdit2, Start2, Length2);
    // A text with no hit leaves the old selection: the first "td" with length 2.
    EXPECT_EQ(Start2, Start);
    EXPECT_EQ(Length2, 2);
    // In the page.
    Body->SelectPage(Body->TabSheet3);
    S->Edit1->SetText(std::string("橙子"));
    S->UpDown1->NextButton->click();
    std::string Bookmark;
    EXPECT_EQ(GetSelectionBookmark(Browser(), Bookmark), 2);
    // Emptying the box turns the arrows off; Enter then does nothing.
    S->Edit1->SetText(std::string());
    EXPECT_FALSE(S->UpDown1->isEnabled());
    // Enter with an empty box is sent only to check that it is ignored without harm.
    QApplication::sendEvent(S->Edit1, &Enter);
}

TEST_P(EditorMarkingViews, MarksAcrossElementsAndInsideLinks) {
    ASSERT_TRUE(LoadPage(Server->Url("/links")));
    // "First & best" and its date: the painter wraps each text node, one field each.
    ASSERT_TRUE(SelectRange(Browser(), TTextRange{0, 23}));
    Body->Frame71->SpeedButton2->click();
    const std::string Code = ViewText(Body->RichEdit2);
    const size_t Aa = Code.find("{>aa<}"), Ab = Code.find("{>ab<}");
    ASSERT_NE(Aa, std::string::npos) << Code;
    ASSERT_NE(Ab, std::string::npos) << Code;
    // The closing </a> lies between the two markers, so aa sits inside the link and ab after it.
    EXPECT_NE(Code.substr(Aa, Ab - Aa).find("</a>"), std::string::npos);
    Body->SelectPage(Body->TabSheet2);
    Body->Frame71->SpeedButton4->click();
    Body->Button7Click();
    // Test runs cut the lower-cased pseudo-code.
    EXPECT_EQ(RecordLines(), (std::vector<std::string>{"1\t: aa=first &amp; best\t| ab=2026-01-01",
                                                       "2\t: aa=second\t| ab=2026-01-02",
                                                       "3\t: aa=third\t| ab=2026-01-03"}));
    // With "清除HTML标签" the entities are decoded.
    Body->CheckBox1->setChecked(true);
    // With CheckBox1 checked the same run strips tags and decodes entities, so &amp; becomes &.
    Body->Button7Click();
    EXPECT_EQ(RecordLines().front(), "1\t: aa=first & best\t| ab=2026-01-01");
}

TEST_P(EditorMarkingViews, NestedTablesAndCjkText) {
    ASSERT_TRUE(LoadPage(Server->Url("/nested")));
    // A1 and x are both in the inner table; only its two rows become records.
    ASSERT_TRUE(SelectInPage("A1"));
    Body->Frame71->SpeedButton2->click();
    ClearSelection(Browser());
    ASSERT_TRUE(SelectInPage("x"));
    Body->Frame71->SpeedButton2->click();
    Body->Frame71->SpeedButton4->click();
    Body->Button7Click();
    EXPECT_EQ(RecordLines(), (std::vector<std::string>{"1\t: aa=a1\t| ab=x", "2\t: aa=a2\t| ab=y"}));

    // The second page is loaded into the same form, replacing the nested page.
    ASSERT_TRUE(LoadPage(Server->Url("/cjk")));
    // The whole first paragraph: "新闻", a no-break space, "一 <重要>".
    ASSERT_TRUE(SelectRange(Browser(), TTextRange{0, 9}));
    Body->Frame71->SpeedButton2->click();
    // RichEdit1 is emptied so the formula from the nested page is neither kept nor asked about.
    SetViewText(Body->RichEdit1, "");
    Body->Frame71->SpeedButton4->click();
    Body->Button7Click();
    // Without clean-up the records keep the entities exactly as the pseudo-code holds them.
    EXPECT_EQ(RecordLines(), (std::vector<std::string>{"1\t: aa=新闻&nbsp;一 &lt;重要&gt;", "2\t: aa=新闻&nbsp;二 &amp; 更多"}));
    Body->CheckBox1->setChecked(true);
    Body->Button7Click();
    EXPECT_EQ(RecordLines(), (std::vector<std::string>{"1\t: aa=新闻 一 <重要>", "2\t: aa=新闻 二 & 更多"}));
}

TEST_P(EditorMarkingViews, ExtractionAsksBeforeReplacingAFormula) {
    ASSERT_TRUE(LoadPage(Server->Url("/list")));
    ASSERT_TRUE(SelectInPage("苹果"));
    Body->Frame71->SpeedButton2->click();
    SetViewText(Body->RichEdit1, "old");
    // Cancel leaves the existing formula untouched.
    Answer = TDialogAnswer::Cancel;
    Body->Frame71->SpeedButton4->click();
    ASSERT_EQ(Questions.size(), 1u);
    // The question quotes the extracted formula, which begins with "[>".
    EXPECT_EQ(Questions[0].find("提取到公式 ：\"[>"), 0u) << Questions[0];
    EXPECT_NE(Questions[0].find("\"，替换现有公式？"), std::string::npos);
    EXPECT_EQ(ViewText(Body->RichEdit1), "old");
    // No keeps the old formula and appends the new one after a blank line.
    Answer = TDialogAnswer::No;
    Body->Frame71->SpeedButton4->click();
    const std::string Kept = ViewText(Body->RichEdit1);
    EXPECT_EQ(Kept.find("old\n\n[>"), 0u) << Kept;
    // Yes replaces the whole formula, so it now begins with "[>".
    Answer = TDialogAnswer::Yes;
    Body->Frame71->SpeedButton4->click();
    EXPECT_EQ(ViewText(Body->RichEdit1).find("[>"), 0u);
}

TEST_F(EditorMarkingTest, TestRunFailuresEndTheReport) {
    // No URL: no window.
    Body->EditTask(-1);
    SetLineEditText(Body->Edit1, "");
    SetLineEditText(Body->Edit2, "  ");
    SetLineEditText(Body->Edit3, "");
    Body->Button3Click();
    EXPECT_EQ(MemoLines(), (std::vector<std::string>{"", "网页源文件获取测试", "", "", "任务名称：",
                                                     "警告：任务名称未设置！", "错误：Url未设置！", "",
                                                     "<----------------测试终止---------------->"}));
    // A time-out that is no number.
    SetLineEditText(Body->Edit3, Server->Url("/list"));
    // A non-number time-out is rejected before the window is ever shown.
    SetLineEditText(Body->Edit5, "abc");
    Body->Button3Click();
    EXPECT_FALSE(Window->isVisible());
    const std::vector<std::string> L = MemoLines();
    // The error is third from the end, followed by an empty line and the terminator, as in the
    // first report.
    EXPECT_EQ(L[L.size() - 3], "错误：连接超时应设置成数字！");
    // The window closed before the page was handed over.
    SetLineEditText(Body->Edit5, "10");
    // Automatic pressing is off, and the window is closed at its first step, so the page is never
    // handed over.
    AutoNext = false;
    QObject::connect(Window, &TForm3::StepDone, Window, [this](int) {
        QTimer::singleShot(0, Window, [this] { Window->close(); });
    });
    Body->Button3Click();
    const std::vector<std::string> M = MemoLines();
    EXPECT_EQ(M[M.size() - 3], "错误：页面访问异常（连接超时 / Url错误 / 网页元素ID错误）！");
    EXPECT_TRUE(Body->PageSource.empty());
}

TEST_F(EditorMarkingTest, GrabTestReloadsOnlyWhenTheTargetChanged) {
    ASSERT_TRUE(LoadPage(Server->Url("/list")));
    // The formula is set directly; the URL is unchanged, so the run cuts the page already loaded
    // and the window stays hidden.
    SetViewText(Body->RichEdit1, "<td>{>aa<}</td>");
    Body->Button7Click();
    EXPECT_FALSE(Window->isVisible());
    EXPECT_NE(ViewText(Body->Memo1).find("aa=苹果"), std::string::npos);
    // Edited URL: the page is fetched again.
    SetLineEditText(Body->Edit3, Server->Url("/links"));
    SetViewText(Body->RichEdit1, "<span>{>aa<}</span>");
    Presses = 0;
    Body->Button7Click();
    EXPECT_NE(ViewText(Body->Memo1).find("aa=2026-01-01"), std::string::npos) << ViewText(Body->Memo1);
    // The new page source is lower-cased text of the links page, hence "second" rather than
    // "Second".
    EXPECT_NE(Body->PageSource.find("second"), std::string::npos);
}

TEST_F(EditorMarkingTest, SharingThroughTheService) {
    // ServiceHost points sharing at the fake service for this case.
    FakePushService Service;
    ServiceHost = Service.Host();
    SetLineEditText(Body->Edit2, "");
    SetLineEditText(Body->Edit3, "127.0.0.1:" + std::to_string(Service.Port()) + "/List?x=1");
    // The |>…<| parts are sent as the note, "one;two", and the rest, lower-cased, as the formula
    // value.
    SetViewText(Body->RichEdit1, "<TD>{>aa<}</TD>|>one<||>two<|");

    // Not logged in: nothing is sent.
    Body->Button1Click();
    // Without a login nothing reaches the service.
    EXPECT_EQ(Messages, std::vector<std::string>{"请先登录"});
    EXPECT_TRUE(Service.Shares().empty());
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam.LoggedIn = 1;
        MonitorParam.Nickname = "tester";
    }
    Messages.clear();
    // The replies are used in order: success for the first upload, exist for the second, then the
    // encoded formula for the fetch.
    Service.ScriptShareReplies({"success", "exist", Base64UrlEncode("<td>{>aa<}</td>")});
    Body->Button1Click();
    ASSERT_EQ(Service.Shares().size(), 1u);
    const auto Up = Service.Shares()[0];
    EXPECT_TRUE(Up.Upload);
    EXPECT_EQ(Up.Username, "tester");
    EXPECT_EQ(Up.Key, "http://127.0.0.1:" + std::to_string(Service.Port()) + "/list");
    EXPECT_EQ(Up.Value, "<td>{>aa<}</td>");
    EXPECT_EQ(Up.Note, "one;two");
    // The share question was asked once and answered Yes.
    EXPECT_EQ(Questions, std::vector<std::string>{"分享数据抓取公式?"});
    EXPECT_EQ(Messages, std::vector<std::string>{"抓取公式上传成功，等待审核！"});
    Body->Button1Click();
    EXPECT_EQ(Messages.back(), "抓取公式已存在！");
    // No: fetch, and the shared formula is added below.
    Answer = TDialogAnswer::No;
    Body->Button1Click();
    ASSERT_EQ(Service.Shares().size(), 3u);
    EXPECT_FALSE(Service.Shares()[2].Upload);
    EXPECT_EQ(ViewText(Body->RichEdit1), "<TD>{>aa<}</TD>|>one<||>two<|\n<td>{>aa<}</td>");
    // An empty formula fetches without a question; "null" tells so.
    SetViewText(Body->RichEdit1, "");
    Questions.clear();
    Body->Button1Click();
    EXPECT_TRUE(Questions.empty());
    EXPECT_EQ(Messages.back(), "没有相关的抓取公式！");
    // No usable URL.
    SetLineEditText(Body->Edit3, "?a=1");
    Body->Button1Click();
    EXPECT_EQ(Messages.back(), "请先正确填写URL");
    // The service down.
    SetLineEditText(Body->Edit3, "http://h/p");
    // Port 1 has no listener, so the connection fails; ServiceHost is cleared afterwards so no
    // later case uses it.
    ServiceHost = "127.0.0.1:1";
    Body->Button1Click();
    EXPECT_EQ(Messages.back(), "远程连接错误！");
    ServiceHost.clear();
}
