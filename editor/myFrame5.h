// The task editor's body: the scrollable field panel on the left (task name, URLs, element,
// intervals, the grab formula with its buttons, the validation condition rows, "保存并关闭") and, on
// the right, the page control with the test results, the pseudo-code view of a fetched page and
// the browser lent by the browser window. The tool strip (TFrame7) sits in the page control's
// tab row.
//
// Every member runs on the UI thread.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "editor/EditorText.h"
#include "editor/PseudoCodeView.h"
#include "engine/GrabFormula.h"

class TFrame5;
class TFrame6;
class TFrame7;
class TForm3;
class TEmbeddedWB;
class QWheelEvent;
struct TTaskParam;

// --- Message boxes ----------------------------------------------------------------------------
// Every box of the editor goes through these two seams, so tests answer them without a modal
// loop. The defaults show a QMessageBox; Esc and the title-bar close answer No (Cancel when
// offered).
enum class TDialogAnswer { Ok, Yes, No, Cancel };
struct TEditorDialogs {
    using TInform = std::function<void(QWidget* Parent, const std::string& Text)>;
    using TAsk = std::function<TDialogAnswer(QWidget* Parent, const std::string& Text, bool WithCancel)>;
    static TInform Inform;
    static TAsk Ask;
};
// An information box with an OK button.
void ShowEditorMessage(QWidget* Parent, const std::string& Text);
// A question with Yes and No (and Cancel when WithCancel).
TDialogAnswer AskEditorQuestion(QWidget* Parent, const std::string& Text, bool WithCancel = false);
// A message sink for the normaliser that shows each message in a box.
TMessageSink EditorMessageSink(QWidget* Parent);

// --- Plain-text views -------------------------------------------------------------------------
// The views hold plain text only (a formula such as <td>{>aa<}</td> is never taken for markup).
// Texts are UTF-8 with "\n" line breaks.
std::string ViewText(const QPlainTextEdit* Edit);
void SetViewText(QPlainTextEdit* Edit, std::string_view Text);
// Adds Text as a new last line: directly when the view is empty or ends with a line break, else
// after a line break.
void AppendViewLine(QPlainTextEdit* Edit, std::string_view Text);
// The selection in byte offsets of ViewText (start, length), and setting it likewise.
void ViewSelection(const QPlainTextEdit* Edit, int& Start, int& Length);
void SetViewSelection(QPlainTextEdit* Edit, int Start, int Length);
// Replaces the selection (or inserts at the caret) with Text; also in a read-only view.
void ReplaceViewSelection(QPlainTextEdit* Edit, std::string_view Text);
// The same for the pseudo-code view.
const std::string& ViewText(const TPseudoCodeView* View);
void SetViewText(TPseudoCodeView* View, std::string_view Text);
void ViewSelection(const TPseudoCodeView* View, int& Start, int& Length);
void SetViewSelection(TPseudoCodeView* View, int Start, int Length);
void ReplaceViewSelection(TPseudoCodeView* View, std::string_view Text);
std::string LineEditText(const QLineEdit* Edit);
void SetLineEditText(QLineEdit* Edit, std::string_view Text);

// Called after a save, with the body as sender.
using TEditorNotifyEvent = std::function<void(TFrame5* Sender)>;

// The field panel: one line per wheel event, focus on a click.
class TFieldPanel : public QScrollArea {
    Q_OBJECT
  public:
    explicit TFieldPanel(TFrame5* Owner, QWidget* Parent);

    // Never narrower than its content with the vertical scroll bar beside it: the panel scrolls
    // up and down only.
    QSize minimumSizeHint() const override;

  protected:
    void wheelEvent(QWheelEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;

  private:
    TFrame5* Owner_;
};

class TFrame5 : public QFrame {
    Q_OBJECT
  public:
    explicit TFrame5(QWidget* Owner = nullptr);
    ~TFrame5() override;

    // --- Components: the field panel ------------------------------------------------------
    TFieldPanel* ScrollBox1 = nullptr;
    QWidget* FieldPanel = nullptr; // the scrolled content of ScrollBox1
    QLabel* Label1 = nullptr;      // "任务名称"
    QLineEdit* Edit1 = nullptr;
    QLabel* Label12 = nullptr; // red "*"
    QLabel* Label2 = nullptr;  // "导引URL"
    QLineEdit* Edit2 = nullptr;
    QLabel* Label3 = nullptr; // "网页URL"
    QLineEdit* Edit3 = nullptr;
    QLabel* StaticText1 = nullptr; // red "*"
    QLabel* StaticText2 = nullptr; // red "<"
    QLabel* Label4 = nullptr;      // "页面元素ID"
    QLineEdit* Edit4 = nullptr;
    QLabel* Label6 = nullptr; // "刷新频率"
    QLineEdit* Edit6 = nullptr;
    QLabel* Label8 = nullptr;  // "秒"
    QLabel* Label10 = nullptr; // red "*"
    QLabel* Label5 = nullptr;  // "连接超时"
    QLineEdit* Edit5 = nullptr;
    QLabel* Label9 = nullptr;  // "秒"
    QLabel* Label11 = nullptr; // red "*"
    QPushButton* Button3 = nullptr; // "测试1>>"
    QGroupBox* GroupBox1 = nullptr; // "[ 数据抓取公式 ]"
    QPlainTextEdit* RichEdit1 = nullptr; // the grab formula
    QPushButton* Button8 = nullptr;      // "字段符{><}"
    QPushButton* Button9 = nullptr;      // "通配符[*]"
    QPushButton* Button1 = nullptr;      // "共享"
    QPushButton* Button7 = nullptr;      // "测试2>>"
    QPushButton* Button6 = nullptr;      // "确定 ∨"
    QCheckBox* CheckBox1 = nullptr;      // "清除HTML标签"
    QLabel* Label7 = nullptr;            // "数据更新检查"
    QComboBox* ComboBox1 = nullptr;      // "比较所有记录", "比较上一屏记录"
    QGroupBox* GroupBox2 = nullptr;      // "[ 数据验证公式 ]"
    QWidget* FixedRow = nullptr;         // holds the fixed first condition row
    QComboBox* ComboBox21 = nullptr;     // first field
    QComboBox* ComboBox22 = nullptr;     // operator
    QComboBox* ComboBox23 = nullptr;     // second field
    QComboBox* ComboBox24 = nullptr;     // comparison
    QLineEdit* Edit21 = nullptr;         // value
    QPushButton* Button21 = nullptr;     // "增加"
    QVBoxLayout* RowsLayout = nullptr;   // the added condition rows, top to bottom
    QPushButton* Button22 = nullptr;     // "测试3>>"
    QLabel* Label21 = nullptr;           // hidden
    QLineEdit* Edit22 = nullptr;         // hidden; notification interval in hours
    QFrame* Bevel1 = nullptr;
    QCheckBox* CheckBox2 = nullptr; // "推送给外挂"
    QPushButton* submit = nullptr;  // "保存并关闭"
    QFrame* Bevel2 = nullptr;

    // --- Components: the pages ------------------------------------------------------------
    QSplitter* Splitter1 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;        // "测试结果"
    QPlainTextEdit* Memo1 = nullptr;     // the test results
    QWidget* TabSheet2 = nullptr;        // "伪代码"
    TPseudoCodeView* RichEdit2 = nullptr; // the pseudo-code view, read-only
    QWidget* TabSheet3 = nullptr;        // "浏览器"
    QWidget* Panel1 = nullptr;           // host of the lent browser (its layout takes the control)
    // The place of the tool strip in the tab row (the page control's corner widget); the tool
    // strip Frame71 is created into its layout by CreateToolStrip.
    QWidget* ToolStripPlace = nullptr;
    TFrame7* Frame71 = nullptr;

    // --- The edit menu --------------------------------------------------------------------
    QMenu* PopupMenu1 = nullptr;
    QAction* N11 = nullptr; // "剪切"
    QAction* N1 = nullptr;  // "复制"
    QAction* N2 = nullptr;  // "粘贴"
    QAction* N9 = nullptr;  // "删除"
    QAction* N10 = nullptr; // "全选"
    QAction* N3 = nullptr;  // separator
    QAction* N4 = nullptr;  // "传送"
    QAction* N5 = nullptr;  // "刷新"
    QAction* N6 = nullptr;  // separator
    QAction* N7 = nullptr;  // "字段符"
    QAction* N8 = nullptr;  // "通配符"

    // --- Fields ---------------------------------------------------------------------------
    TEditorNotifyEvent OnSaved;
    QPointer<QWidget> PrevPage; // the tab shown before the current one
    std::string PageSource;     // pseudo-code of the page fetched through the browser window
    int32_t VisibleLines = 0;
    int32_t TaskIndex = -1; // index into Tasks; -1 a new task (or nothing loaded)
    bool IsNew = false;     // the last save appended a new task
    std::vector<TFrame6*> ConditionRows;
    // The browser window whose control the editor borrows; null: the program's one window Form3.
    TForm3* BrowserWindow = nullptr;

    // --- Loading, changes, saving ---------------------------------------------------------
    void EditTask(int32_t Index);
    bool IsModified();
    void SubmitClick();

    // --- Pages and layout -----------------------------------------------------------------
    void SelectPage(QWidget* Page);
    void PlaceToolStrip();
    void FrameResize();
    void ResetBrowserWindow();
    bool Splitter1CanResize(int NewSize) const;
    void ScrollBox1Click();
    void ScrollBox1MouseWheel(int WheelDelta);
    // A wheel event over the field panel or over one of its drop-down lists without the focus.
    void FieldPanelWheel(QWheelEvent* Event);

    // --- Grab-formula buttons -------------------------------------------------------------
    void Button8Click();
    void Button9Click();
    void Button6Click();
    void Button3Click();
    void Button7Click();
    void Button22Click();

    // --- Validation condition rows --------------------------------------------------------
    void AddConditionRow();
    void Button21Click();
    void DeleteConditionRow(TFrame6* Row);
    std::string BuildValidationFormula() const;
    // The rows' choices: the fixed row first, then every added row.
    std::vector<TConditionChoice> ConditionChoices() const;
    void BuildConditionRows(std::string_view Formula, const std::vector<std::string>& Names);
    // The field lists' items for a grab formula: an empty entry, then its field names (at most
    // MaxConditionFields of them).
    static std::vector<std::string> FieldListItems(std::string_view GrabFormula);
    // Refuses rows that would not read back: names the row in a message box and answers false.
    bool CheckConditionRows();

    // --- Colouring, edit menu, view routines ----------------------------------------------
    void ColorizeFormula(QPlainTextEdit* Edit);
    void ColorizeFormula(TPseudoCodeView* View);
    void RichEdit1Change();
    void RichEdit2Change();
    void PopupMenu1Popup();
    void N11Click();
    void N1Click();
    void N2Click();
    void N9Click();
    void N10Click();
    void N4Click();
    void N5Click();
    void N7Click();
    void N8Click();
    void CenterCaretLine(TPseudoCodeView* View);
    int32_t VisibleLineCount() const;
    void ScrollToLastMarker();
    // The field-marker name for an insertion into Edit: the next name not yet present there (nor
    // in the pseudo-code or grab formula). Empty, after saying so, when every name is taken.
    std::string NewFieldNameFor(QWidget* Edit);
    // The colour spans last applied to a view, in view (UTF-16) positions.
    struct TViewSpan {
        int Start = 0, Length = 0;
        TMarkColour Colour = TMarkColour::Wrapper;
    };
    std::vector<TViewSpan> AppliedSpans(const QWidget* Edit) const;

    // ===== Pseudo-code view, marking and the tool strip ====================================
    // (added by the pseudo-code and tool-strip unit)
    // Creates Frame71 into ToolStripPlace and binds its handlers.
    void CreateToolStrip();
    // Whether the tool strip's "保存测试结果" box is ticked; setting it.
    bool KeepTestResult() const;
    void SetKeepTestResult(bool Value);
    // The page control's change handler.
    void PageControl1Change();
    // Turns page HTML into the pseudo-code with field markers and stores it as PageSource.
    void SetPageSource(const std::string& Html);
    // The pseudo-code of page HTML without marks (highlights reduced to their text).
    std::string CleanSource(const std::string& Html) const;
    // The pseudo-code of page HTML with its marks as field markers, named from "aa" in page order.
    std::string BuildPseudoCode(const std::string& Html);
    // The browser control the editor works on: the browser window's, lent to the editor. Null when
    // there is no browser window.
    TEmbeddedWB* Browser() const;
    // Empties the browser's selection.
    void ClearBrowserSelection();
    // Finds the browser's selection in the pseudo-code and selects it there; whether it was found.
    bool ShowSelectionInSource();
    // Finds Text (ASCII case ignored) behind (Forward) or before the view's selection, wrapping
    // once, and selects it; whether it was found.
    bool FindInRichEdit(TPseudoCodeView* Edit, const std::string& Text, bool Forward);
    // Puts a pseudo-code text (CR LF breaks) into RichEdit2 and remembers it as the program's own.
    void SetPseudoCodeView(const std::string& Text);
    // The tool strip's handlers.
    void Frame71SpeedButton2Click();
    void Frame71SpeedButton3Click();
    void Frame71SpeedButton4Click();
    void Frame71UpDown1Click(bool Next);
    void Frame71Edit1Change();
    void Frame71Edit1KeyPress(QChar Key);
    // The text the program last put into RichEdit2 (view breaks). When the view differs from it, the
    // user has added field markers there, and the selection sync leaves the view as it is.
    std::string PseudoCodeViewText;
    // ===== end of the pseudo-code section ==================================================

    // ===== Formula extraction ==============================================================
    // (added by the extraction unit)
    // "提取公式": the field markers of RichEdit2 become a grab formula in RichEdit1.
    void ExtractFormula();
    // ===== end of the extraction section ===================================================

    // ===== Test runs =======================================================================
    // (added by the test-run unit)
    // Kind 0 "测试1>>" (page source), 1 "测试2>>" (grab), 2 "测试3>>" (grab and validation); the
    // report goes into Memo1.
    void RunTest(int Kind);
    // Adds one text of the report (CR LF breaks) to Memo1.
    void AddTestLine(const std::string& Text);
    // Adds the texts one after another with the result of AddTestLine on each, in one change of
    // Memo1.
    void AddTestLines(const std::vector<std::string>& Texts);
    // Loads the page of the edited URLs through the browser window, shown modally; whether a page
    // source came. HideTabs hides the pseudo-code and browser tabs first.
    bool LoadPageThroughBrowserWindow(int32_t TimeoutMs, bool HideTabs);
    // The guide URL, page URL and element (blanks removed) that PageSource was loaded with.
    std::string FetchedGuideUrl, FetchedPageUrl, FetchedElementId;
    // ===== end of the test-run section =====================================================

    // ===== Formula sharing =================================================================
    // (added by the sharing unit)
    void Button1Click();
    // ===== end of the sharing section ======================================================

  protected:
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

  private:
    void BuildFieldPanel();
    // Makes List leave the wheel to the field panel while it has no focus.
    void PassWheelToPanel(QComboBox* List);
    void BuildPages();
    void BuildPopupMenu();
    void AttachEditMenu(QAbstractScrollArea* Edit);
    // RichEdit1, RichEdit2 or Memo1 when it has the focus, else null.
    QWidget* FocusedView() const;
    void RefillFieldLists(const std::vector<std::string>& Names);
    void InsertIntoGrabFormula(const std::string& Text);
    // The colour spans of a view's text (the grab formula's marker kinds when Formula).
    static std::vector<TViewSpan> ColourSpansOf(const std::string& Text, bool Formula);

    std::unique_ptr<TBlockColours> Colours1_;
    std::vector<TViewSpan> Spans1_, Spans2_;
    bool Colouring_ = false;
    int NextRowNumber_ = 1;
};
