/*
 * The task editor body and the helpers it works through. The constructor builds the field panel on
 * the left (task entries, grab formula, validation conditions, save button), the tab pages on the
 * right and one edit menu shared by the text views. EditTask loads a task (or the new-task
 * template) from MonitorParam under TaskStateLock, IsModified compares the entries with that same
 * source, and SubmitClick checks every entry before it writes the task back under the lock.
 * Messages and questions go through the assignable TEditorDialogs hooks. The view helpers convert
 * between UTF-8 byte offsets and view positions, and the grab formula is recoloured after each
 * change.
 */
#include "editor/myFrame5.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QWheelEvent>

#include <mutex>
#include <unordered_map>

#include "core/QStrings.h"
#include "core/Qk_VarConst.h"
#include "core/TaskStore.h"
#include "core/TextClean.h"
#include "editor/LineCentring.h"
#include "editor/PseudoCode.h"
#include "editor/Unit3.h"
#include "editor/myFrame6.h"

// --- Message boxes ----------------------------------------------------------------------------

namespace {

// A modal information box; the plain-text format keeps markup-like characters in Text from being
// read as rich text.
void DefaultInform(QWidget* Parent, const std::string& Text) {
    QMessageBox Box(QMessageBox::Information, QStringLiteral("Quelvo"), QString::fromStdString(Text),
                    QMessageBox::Ok, Parent);
    Box.setTextFormat(Qt::PlainText);
    Box.exec();
}

// Offers Yes and No, and Cancel as well when WithCancel is set; Esc gives Cancel when it is
// offered and No otherwise.
TDialogAnswer DefaultAsk(QWidget* Parent, const std::string& Text, bool WithCancel) {
    QMessageBox Box(QMessageBox::Question, QStringLiteral("Quelvo"), QString::fromStdString(Text),
                    QMessageBox::Yes | QMessageBox::No | (WithCancel ? QMessageBox::Cancel : QMessageBox::NoButton),
                    Parent);
    Box.setTextFormat(Qt::PlainText);
    Box.setEscapeButton(WithCancel ? QMessageBox::Cancel : QMessageBox::No);
    const int R = Box.exec();
    if (R == QMessageBox::Yes) return TDialogAnswer::Yes;
    if (R == QMessageBox::Cancel) return TDialogAnswer::Cancel;
    // Any other result, such as the box being closed another way, counts as Cancel when Cancel was
    // offered and as No otherwise.
    return WithCancel && R != QMessageBox::No ? TDialogAnswer::Cancel : TDialogAnswer::No;
}

} // namespace

// The hooks start as the two message boxes above. Because they are assignable, replacing them
// changes every message and question the editor shows.
TEditorDialogs::TInform TEditorDialogs::Inform = DefaultInform;
TEditorDialogs::TAsk TEditorDialogs::Ask = DefaultAsk;

void ShowEditorMessage(QWidget* Parent, const std::string& Text) {
    // With the hook cleared, the message is dropped without being shown.
    if (TEditorDialogs::Inform) TEditorDialogs::Inform(Parent, Text);
}

TDialogAnswer AskEditorQuestion(QWidget* Parent, const std::string& Text, bool WithCancel) {
    // With no Ask hook, the answer is the declining one: Cancel when it was offered, No otherwise.
    // TForm2::FormCloseQuery then keeps its window open.
    if (!TEditorDialogs::Ask) return WithCancel ? TDialogAnswer::Cancel : TDialogAnswer::No;
    return TEditorDialogs::Ask(Parent, Text, WithCancel);
}

TMessageSink EditorMessageSink(QWidget* Parent) {
    // The guarded pointer means a sink that outlives Parent shows its boxes with a null parent
    // instead of a dangling one.
    QPointer<QWidget> P(Parent);
    return [P](const std::string& Text) { ShowEditorMessage(P.data(), Text); };
}

// --- Plain-text views -------------------------------------------------------------------------

namespace {

// The document's raw text uses U+2029 between paragraphs and U+2028 for soft breaks. Both become
// '\n' so callers see ordinary line breaks. S is taken by value so the replacement works on a
// copy.
std::string Utf8Of(QString S) {
    S.replace(QChar(0x2029), QChar('\n'));
    S.replace(QChar(0x2028), QChar('\n'));
    return S.toStdString();
}

QString QStr(std::string_view S) {
    // The explicit length lets views that are not NUL-terminated, or that hold NUL bytes, convert
    // in full.
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

} // namespace

std::string ViewText(const QPlainTextEdit* Edit) {
    // Raw text is used and its separators are mapped by Utf8Of, so the byte offsets handed out by
    // ViewSelection match this exact string.
    return Utf8Of(Edit->document()->toRawText());
}

void SetViewText(QPlainTextEdit* Edit, std::string_view Text) {
    // Replaces the whole contents. For RichEdit1 this fires textChanged, and RichEdit1Change
    // recolours the formula.
    Edit->setPlainText(QStr(Text));
}

void AppendViewLine(QPlainTextEdit* Edit, std::string_view Text) {
    const QString Old = Edit->document()->toRawText();
    QTextCursor C(Edit->document());
    C.movePosition(QTextCursor::End);
    // A break is added only when the text does not already end in one. "ab" plus "cd" gives
    // "ab\ncd", "ab\n" plus "cd" gives the same, and an empty view gets "cd" with no leading
    // break.
    const bool NeedBreak = !Old.isEmpty() && Old.back() != QChar('\n') && Old.back() != QChar(0x2029);
    C.insertText((NeedBreak ? QStringLiteral("\n") : QString()) + QStr(Text));
}

// Start and Length are byte offsets into the UTF-8 text, not view positions, so one selected CJK
// character counts as three bytes. Both ends are converted from the cursor through
// ByteOffsetOfView.
void ViewSelection(const QPlainTextEdit* Edit, int& Start, int& Length) {
    const std::string Text = ViewText(Edit);
    const QTextCursor C = Edit->textCursor();
    Start = ByteOffsetOfView(Text, C.selectionStart());
    Length = ByteOffsetOfView(Text, C.selectionEnd()) - Start;
}

void SetViewSelection(QPlainTextEdit* Edit, int Start, int Length) {
    // Both byte offsets are converted to view positions in one call. P[0] becomes the anchor and
    // P[1] the caret end.
    const std::vector<int> P = ViewPositionsOf(ViewText(Edit), {Start, Start + Length});
    QTextCursor C(Edit->document());
    C.setPosition(P[0]);
    C.setPosition(P[1], QTextCursor::KeepAnchor);
    Edit->setTextCursor(C);
}

// Replaces the selection, or inserts at the caret when nothing is selected. Setting the moved
// cursor back leaves the caret just after the inserted text.
void ReplaceViewSelection(QPlainTextEdit* Edit, std::string_view Text) {
    QTextCursor C = Edit->textCursor();
    C.insertText(QStr(Text));
    Edit->setTextCursor(C);
}

const std::string& ViewText(const TPseudoCodeView* View) {
    return View->Text();
}

void SetViewText(TPseudoCodeView* View, std::string_view Text) {
    View->SetText(Text);
}

// Gives the same byte-offset result as the plain-text version, here for the pseudo-code view.
void ViewSelection(const TPseudoCodeView* View, int& Start, int& Length) {
    const std::string& Text = View->Text();
    Start = ByteOffsetOfView(Text, View->SelectionStart());
    Length = ByteOffsetOfView(Text, View->SelectionEnd()) - Start;
}

void SetViewSelection(TPseudoCodeView* View, int Start, int Length) {
    // Converts the two byte offsets to view positions and selects between them, as the plain-text
    // version does.
    const std::vector<int> P = ViewPositionsOf(View->Text(), {Start, Start + Length});
    View->SetSelection(P[0], P[1]);
}

void ReplaceViewSelection(TPseudoCodeView* View, std::string_view Text) {
    View->ReplaceSelection(Text);
}

std::string LineEditText(const QLineEdit* Edit) {
    // Line-edit text is returned and set as UTF-8, like the views above.
    return Edit->text().toStdString();
}

void SetLineEditText(QLineEdit* Edit, std::string_view Text) {
    Edit->setText(QStr(Text));
}

// --- Colouring --------------------------------------------------------------------------------

namespace {

QColor ColourOf(TMarkColour C) {
    // Wrappers and wildcards share red. The five other colours follow the mark kinds.
    switch (C) {
    case TMarkColour::Wrapper:
    case TMarkColour::Wildcard:
        return QColor(255, 0, 0);
    case TMarkColour::FieldName:
        return QColor(0, 0, 255);
    case TMarkColour::IndexPath:
        return QColor(128, 0, 0);
    case TMarkColour::LinkName:
        return QColor(128, 0, 128);
    case TMarkColour::Extra:
        return QColor(0, 128, 0);
    }
    // Reached only for a value outside the enum, and gives an invalid colour.
    return QColor();
}

} // namespace

// --- The field panel --------------------------------------------------------------------------

TFieldPanel::TFieldPanel(TFrame5* Owner, QWidget* Parent) : QScrollArea(Parent), Owner_(Owner) {}

// The wheel does not scroll the area in the default way: the owner steps the bar by one step per
// event (FieldPanelWheel).
void TFieldPanel::wheelEvent(QWheelEvent* Event) {
    Owner_->FieldPanelWheel(Event);
}

QSize TFieldPanel::minimumSizeHint() const {
    // The minimum width covers the content's minimum width plus the vertical bar and the frame on
    // both sides. With the horizontal bar always off, this keeps the splitter from cutting the
    // entries off.
    const QSize Base = QScrollArea::minimumSizeHint();
    const QWidget* Content = widget();
    if (!Content) return Base;
    const int Width = Content->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
    return {std::max(Base.width(), Width), Base.height()};
}

void TFieldPanel::mousePressEvent(QMouseEvent* Event) {
    // A click on the panel takes the focus first (ClickFocus policy), then the click gets the
    // default handling.
    Owner_->ScrollBox1Click();
    QScrollArea::mousePressEvent(Event);
}

namespace {

// Used for the red marks of the required rows and for the bracket between the URL rows.
const QString RedStyle = QStringLiteral("color: rgb(255,0,0);");

QLabel* NewLabel(QWidget* Parent, const char* Name, const QString& Caption, bool Red = false) {
    auto* L = new QLabel(Caption, Parent);
    L->setObjectName(Name);
    // Plain text, so captions such as "<" and "*" are never taken for markup.
    L->setTextFormat(Qt::PlainText);
    if (Red) L->setStyleSheet(RedStyle);
    return L;
}

QLineEdit* NewEdit(QWidget* Parent, const char* Name, const QString& Text = QString()) {
    auto* E = new QLineEdit(Text, Parent);
    E->setObjectName(Name);
    return E;
}

QPushButton* NewButton(QWidget* Parent, const char* Name, const QString& Caption) {
    auto* B = new QPushButton(Caption, Parent);
    B->setObjectName(Name);
    // Off so that Enter in a line entry does not press the first push button of the dialog.
    B->setAutoDefault(false);
    return B;
}

QFont EditorFont() {
    // The same 11-pixel font with CJK fallbacks that the editor window uses; the formula and
    // pseudo-code views take it.
    QFont F;
    F.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                   QStringLiteral("WenQuanYi Micro Hei")});
    F.setPixelSize(11);
    return F;
}

std::string Decimal(uint32_t V) {
    return std::to_string(V);
}

// A copy of the task the editor compares with and loads from: task Index, or the template for an
// index outside the array.
TTaskParam ReferenceTask(int32_t Index, bool& Found) {
    // The copy is taken under TaskStateLock, and callers work on it after the lock is released.
    // Index -1, or Index equal to the task count, gives the template with Found false.
    std::lock_guard<std::mutex> L(TaskStateLock);
    Found = Index >= 0 && static_cast<size_t>(Index) < MonitorParam.Tasks.size();
    return Found ? MonitorParam.Tasks[static_cast<size_t>(Index)] : NewTaskTemplate;
}

// The field panel's widest size, and the left part's starting width in the splitter.
constexpr int FieldPanelWidth = 560;

} // namespace

// --- Construction -----------------------------------------------------------------------------

TFrame5::TFrame5(QWidget* Owner) : QFrame(Owner) {
    setObjectName("Frame5");
    // The order is needed: BuildPages adds ScrollBox1 to the splitter and uses RichEdit1, and
    // BuildPopupMenu attaches to RichEdit1, RichEdit2 and Memo1.
    BuildFieldPanel();
    BuildPages();
    BuildPopupMenu();

    auto* L = new QHBoxLayout(this);
    L->setContentsMargins(0, 0, 0, 0);
    L->addWidget(Splitter1);

    // With TaskIndex at -1, an early EditTask(-1) returns at once, and the entries keep their
    // built-in defaults.
    TaskIndex = -1;
    CreateToolStrip();
    // The pseudo-code and browser tabs stay hidden until a test or the browser loan shows them.
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet2), false);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet3), false);
    PageControl1->setCurrentWidget(TabSheet1);
    // PrevPage starts at the results page; the signal below is connected only now, so the setup
    // above sets off no page change.
    PrevPage = TabSheet1;
    // A tab chosen by the user; a page chosen by the program goes through SelectPage.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) { PageControl1Change(); });
}

// The child widgets and the menu are deleted by Qt with the frame. The colour applier goes with
// its unique_ptr.
TFrame5::~TFrame5() = default;

void TFrame5::BuildFieldPanel() {
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(5);
    Splitter1->setChildrenCollapsible(false);

    // The panel is given this frame so that its wheel and click events come back here.
    ScrollBox1 = new TFieldPanel(this, Splitter1);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setWidgetResizable(true);
    // Without a horizontal bar, the width limit below and minimumSizeHint decide how narrow the
    // panel can be.
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setMaximumWidth(FieldPanelWidth);
    ScrollBox1->setFocusPolicy(Qt::ClickFocus);
    // Created without a parent; setWidget reparents it into the scroll area.
    FieldPanel = new QWidget();
    FieldPanel->setObjectName("FieldPanel");
    ScrollBox1->setWidget(FieldPanel);
    // The filter lets a click on the panel's background reach ScrollBox1Click (eventFilter).
    FieldPanel->installEventFilter(this);

    QWidget* P = FieldPanel;
    auto* V = new QVBoxLayout(P);
    V->setContentsMargins(8, 8, 8, 8);
    V->setSpacing(6);

    auto* G = new QGridLayout();
    G->setHorizontalSpacing(4);
    V->addLayout(G);
    // Columns: 0 the red marks of the required rows, 1 the bracket that joins the two URL rows,
    // 2 the captions, 3 to 5 the entries and the button.
    Label12 = NewLabel(P, "Label12", QStringLiteral("*"), true);
    Label1 = NewLabel(P, "Label1", QStringLiteral("任务名称"));
    Edit1 = NewEdit(P, "Edit1");
    G->addWidget(Label12, 0, 0);
    G->addWidget(Label1, 0, 2);
    // Each entry spans columns 3 to 5, the width of the timeout row's entry, unit and button.
    G->addWidget(Edit1, 0, 3, 1, 3);
    Label2 = NewLabel(P, "Label2", QStringLiteral("导引URL"));
    Edit2 = NewEdit(P, "Edit2");
    G->addWidget(Label2, 1, 2);
    G->addWidget(Edit2, 1, 3, 1, 3);
    Label3 = NewLabel(P, "Label3", QStringLiteral("网页URL"));
    Edit3 = NewEdit(P, "Edit3");
    G->addWidget(Label3, 2, 2);
    G->addWidget(Edit3, 2, 3, 1, 3);
    // The page URL's mark stands in its row like every other; the "<" at the left of both URL
    // captions, between the rows, says that either URL will do.
    StaticText1 = NewLabel(P, "StaticText1", QStringLiteral("*"), true);
    StaticText2 = NewLabel(P, "StaticText2", QStringLiteral("<"), true);
    StaticText2->setAlignment(Qt::AlignCenter);
    {
        // Drawn as tall as the two rows it joins.
        QFont F = StaticText2->font();
        // The 30-pixel glyph reaches across both URL rows. The 4-pixel bottom margin lifts it a
        // little within the two rows.
        F.setPixelSize(30);
        F.setWeight(QFont::Light);
        StaticText2->setFont(F);
        StaticText2->setContentsMargins(0, 0, 0, 4);
    }
    G->addWidget(StaticText1, 2, 0);
    // Spans rows 1 and 2 in column 1.
    G->addWidget(StaticText2, 1, 1, 2, 1, Qt::AlignVCenter);
    Label4 = NewLabel(P, "Label4", QStringLiteral("页面元素ID"));
    Edit4 = NewEdit(P, "Edit4");
    G->addWidget(Label4, 3, 2);
    G->addWidget(Edit4, 3, 3, 1, 3);
    Label10 = NewLabel(P, "Label10", QStringLiteral("*"), true);
    Label6 = NewLabel(P, "Label6", QStringLiteral("刷新频率"));
    // The 150-second default matches the 150000 ms that SubmitClick stores when the entry is not a
    // number.
    Edit6 = NewEdit(P, "Edit6", QStringLiteral("150"));
    Label8 = NewLabel(P, "Label8", QStringLiteral("秒"));
    G->addWidget(Label10, 4, 0);
    G->addWidget(Label6, 4, 2);
    G->addWidget(Edit6, 4, 3);
    G->addWidget(Label8, 4, 4);
    Label11 = NewLabel(P, "Label11", QStringLiteral("*"), true);
    Label5 = NewLabel(P, "Label5", QStringLiteral("连接超时"));
    // The 10-second default matches the 10000 ms that SubmitClick stores when the entry is not a
    // number.
    Edit5 = NewEdit(P, "Edit5", QStringLiteral("10"));
    Label9 = NewLabel(P, "Label9", QStringLiteral("秒"));
    Button3 = NewButton(P, "Button3", QStringLiteral("测试1>>"));
    G->addWidget(Label11, 5, 0);
    G->addWidget(Label5, 5, 2);
    G->addWidget(Edit5, 5, 3);
    G->addWidget(Label9, 5, 4);
    G->addWidget(Button3, 5, 5, Qt::AlignRight);
    // The button's column takes the spare width, so the button stays at the right.
    G->setColumnStretch(5, 1);

    GroupBox1 = new QGroupBox(QStringLiteral("[ 数据抓取公式 ]"), P);
    GroupBox1->setObjectName("GroupBox1");
    V->addWidget(GroupBox1);
    auto* G1 = new QVBoxLayout(GroupBox1);
    RichEdit1 = new QPlainTextEdit(GroupBox1);
    RichEdit1->setObjectName("RichEdit1");
    RichEdit1->setFont(EditorFont());
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Undo is kept off; the colouring also clears the undo stacks after each change.
    RichEdit1->setUndoRedoEnabled(false);
    RichEdit1->setMinimumHeight(150);
    // The formula takes no tab characters: Tab goes on to the next control.
    RichEdit1->setTabChangesFocus(true);
    G1->addWidget(RichEdit1);
    auto* B1 = new QHBoxLayout();
    G1->addLayout(B1);
    Button8 = NewButton(GroupBox1, "Button8", QStringLiteral("字段符{><}"));
    Button9 = NewButton(GroupBox1, "Button9", QStringLiteral("通配符[*]"));
    Button1 = NewButton(GroupBox1, "Button1", QStringLiteral("共享"));
    Button7 = NewButton(GroupBox1, "Button7", QStringLiteral("测试2>>"));
    Button6 = NewButton(GroupBox1, "Button6", QStringLiteral("确定 ∨"));
    B1->addWidget(Button8);
    B1->addWidget(Button9);
    B1->addWidget(Button1);
    B1->addStretch(1);
    B1->addWidget(Button7);
    B1->addWidget(Button6);
    auto* B2 = new QHBoxLayout();
    G1->addLayout(B2);
    CheckBox1 = new QCheckBox(QStringLiteral("清除HTML标签"), GroupBox1);
    CheckBox1->setObjectName("CheckBox1");
    Label7 = NewLabel(GroupBox1, "Label7", QStringLiteral("数据更新检查"));
    ComboBox1 = NewDropDownList(GroupBox1, "ComboBox1", 120, {"比较所有记录", "比较上一屏记录"});
    // Index 1 is the default. EditTask maps any non-zero CompareMode to 1 and zero to 0.
    ComboBox1->setCurrentIndex(1);
    B2->addWidget(CheckBox1);
    B2->addStretch(1);
    B2->addWidget(Label7);
    B2->addWidget(ComboBox1);
    // The wheel over this list scrolls the panel unless the list has the focus (eventFilter).
    PassWheelToPanel(ComboBox1);

    GroupBox2 = new QGroupBox(QStringLiteral("[ 数据验证公式 ]"), P);
    GroupBox2->setObjectName("GroupBox2");
    V->addWidget(GroupBox2);
    auto* G2 = new QVBoxLayout(GroupBox2);
    FixedRow = new QWidget(GroupBox2);
    FixedRow->setObjectName("FixedRow");
    auto* FR = new QHBoxLayout(FixedRow);
    FR->setContentsMargins(0, 0, 0, 0);
    // The fixed row uses the same gap between its controls as the added rows.
    FR->setSpacing(ConditionRowGap);
    ComboBox21 = NewFieldList(FixedRow, "ComboBox21");
    ComboBox22 = NewDropDownList(FixedRow, "ComboBox22", 49, OperatorItems);
    ComboBox23 = NewFieldList(FixedRow, "ComboBox23");
    ComboBox24 = NewDropDownList(FixedRow, "ComboBox24", 73, CompareItems);
    Edit21 = NewEdit(FixedRow, "Edit21");
    Edit21->setMinimumWidth(97);
    Button21 = NewButton(FixedRow, "Button21", QStringLiteral("增加"));
    for (QComboBox* List : {ComboBox21, ComboBox22, ComboBox23, ComboBox24}) PassWheelToPanel(List);
    FR->addWidget(ComboBox21);
    FR->addWidget(ComboBox22);
    FR->addWidget(ComboBox23);
    FR->addWidget(ComboBox24);
    FR->addWidget(Edit21, 1);
    FR->addWidget(Button21);
    G2->addWidget(FixedRow);
    // Holds the added TFrame6 rows below the fixed row; AddConditionRow appends to it and
    // DeleteConditionRow takes rows out.
    RowsLayout = new QVBoxLayout();
    RowsLayout->setContentsMargins(0, 0, 0, 0);
    RowsLayout->setSpacing(0);
    G2->addLayout(RowsLayout);
    auto* B3 = new QHBoxLayout();
    G2->addLayout(B3);
    Label21 = NewLabel(GroupBox2, "Label21", QStringLiteral("每次通知至少间隔                         小时"));
    Edit22 = NewEdit(GroupBox2, "Edit22", QStringLiteral("0"));
    // Both stay hidden, yet SubmitClick still reads Edit22 and stores it as NotifyInterval.
    Label21->setVisible(false);
    Edit22->setVisible(false);
    Button22 = NewButton(GroupBox2, "Button22", QStringLiteral("测试3>>"));
    B3->addWidget(Label21);
    B3->addWidget(Edit22);
    B3->addStretch(1);
    B3->addWidget(Button22);

    Bevel1 = new QFrame(P);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setFixedHeight(3);
    V->addWidget(Bevel1);
    auto* B4 = new QHBoxLayout();
    V->addLayout(B4);
    CheckBox2 = new QCheckBox(QStringLiteral("推送给外挂"), P);
    CheckBox2->setObjectName("CheckBox2");
    submit = NewButton(P, "submit", QStringLiteral("保存并关闭"));
    submit->setFixedSize(105, 49);
    B4->addWidget(CheckBox2);
    B4->addStretch(1);
    B4->addWidget(submit);
    Bevel2 = new QFrame(P);
    Bevel2->setObjectName("Bevel2");
    Bevel2->setFrameShape(QFrame::NoFrame);
    Bevel2->setMinimumHeight(8);
    // The stretch takes the spare height, so the panel's parts stay packed at the top.
    V->addWidget(Bevel2, 1);

    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    connect(Button22, &QPushButton::clicked, this, [this] { Button22Click(); });
    connect(Button8, &QPushButton::clicked, this, [this] { Button8Click(); });
    connect(Button9, &QPushButton::clicked, this, [this] { Button9Click(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button21, &QPushButton::clicked, this, [this] { Button21Click(); });
    connect(submit, &QPushButton::clicked, this, [this] { SubmitClick(); });
    // Every change to the formula recolours it (RichEdit1Change).
    connect(RichEdit1, &QPlainTextEdit::textChanged, this, [this] { RichEdit1Change(); });
}

void TFrame5::BuildPages() {
    PageControl1 = new QTabWidget(Splitter1);
    PageControl1->setObjectName("PageControl1");
    // The two calls fix the order: the field panel at the left, the pages at the right.
    Splitter1->addWidget(ScrollBox1);
    Splitter1->addWidget(PageControl1);
    // A wider window gives its extra width to the pages, not to the field panel.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({FieldPanelWidth, 600});
    connect(Splitter1, &QSplitter::splitterMoved, this, [this](int Pos, int) {
        // A drag to FieldPanelWidth or beyond is put back just below it. A drag to 600 ends at
        // 559.
        if (!Splitter1CanResize(Pos)) Splitter1->setSizes({FieldPanelWidth - 1, Splitter1->sizes().value(1)});
    });

    TabSheet1 = new QWidget();
    TabSheet1->setObjectName("TabSheet1");
    auto* L1 = new QVBoxLayout(TabSheet1);
    L1->setContentsMargins(0, 0, 0, 0);
    Memo1 = new QPlainTextEdit(TabSheet1);
    Memo1->setObjectName("Memo1");
    // Test results are shown unwrapped, with both bars always present.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);
    L1->addWidget(Memo1);

    TabSheet2 = new QWidget();
    TabSheet2->setObjectName("TabSheet2");
    auto* L2 = new QVBoxLayout(TabSheet2);
    L2->setContentsMargins(0, 0, 0, 0);
    RichEdit2 = new TPseudoCodeView(TabSheet2);
    RichEdit2->setObjectName("RichEdit2");
    RichEdit2->setFont(EditorFont());
    L2->addWidget(RichEdit2);

    TabSheet3 = new QWidget();
    TabSheet3->setObjectName("TabSheet3");
    auto* L3 = new QVBoxLayout(TabSheet3);
    L3->setContentsMargins(0, 0, 0, 0);
    // The place that receives the browser control TForm3 lends after a test run
    // (LendBrowserToEditor).
    Panel1 = new QWidget(TabSheet3);
    Panel1->setObjectName("Panel1");
    auto* LP = new QVBoxLayout(Panel1);
    LP->setContentsMargins(0, 0, 0, 0);
    L3->addWidget(Panel1);

    // The tabs are added in this order: results, pseudo-code, browser.
    PageControl1->addTab(TabSheet1, QStringLiteral("测试结果"));
    PageControl1->addTab(TabSheet2, QStringLiteral("伪代码"));
    PageControl1->addTab(TabSheet3, QStringLiteral("浏览器"));

    // Set as the corner widget, so the tab row keeps it to the right of the tabs; PlaceToolStrip
    // lays it out again after a resize.
    ToolStripPlace = new QWidget(PageControl1);
    ToolStripPlace->setObjectName("ToolStripPlace");
    auto* LT = new QHBoxLayout(ToolStripPlace);
    LT->setContentsMargins(0, 1, 10, 0);
    LT->setSpacing(0);
    PageControl1->setCornerWidget(ToolStripPlace, Qt::TopRightCorner);

    // The colour applier works on RichEdit1's document; ColorizeFormula hands it the spans.
    Colours1_ = std::make_unique<TBlockColours>(RichEdit1->document());
    connect(RichEdit2, &TPseudoCodeView::TextChanged, this, [this] { RichEdit2Change(); });
}

void TFrame5::BuildPopupMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    // Adds a named action. Any shortcut is only shown next to its item, because a widget shortcut
    // on a menu action acts only while the menu has the focus.
    auto Item = [this](const char* Name, const QString& Caption, const QKeySequence& Keys) {
        QAction* A = PopupMenu1->addAction(Caption);
        A->setObjectName(Name);
        if (!Keys.isEmpty()) {
            // Shown only: the views' own keys act.
            A->setShortcut(Keys);
            A->setShortcutContext(Qt::WidgetShortcut);
            A->setShortcutVisibleInContextMenu(true);
        }
        return A;
    };
    N11 = Item("N11", QStringLiteral("剪切"), QKeySequence(QStringLiteral("Ctrl+X")));
    N1 = Item("N1", QStringLiteral("复制"), QKeySequence(QStringLiteral("Ctrl+C")));
    N2 = Item("N2", QStringLiteral("粘贴"), QKeySequence(QStringLiteral("Ctrl+V")));
    N9 = Item("N9", QStringLiteral("删除"), QKeySequence(QStringLiteral("Del")));
    N10 = Item("N10", QStringLiteral("全选"), QKeySequence(QStringLiteral("Ctrl+A")));
    // The separators are actions of their own, so PopupMenu1Popup can hide them together with
    // their items.
    N3 = PopupMenu1->addSeparator();
    N3->setObjectName("N3");
    N4 = Item("N4", QStringLiteral("传送"), QKeySequence());
    N5 = Item("N5", QStringLiteral("刷新"), QKeySequence());
    N6 = PopupMenu1->addSeparator();
    N6->setObjectName("N6");
    N7 = Item("N7", QStringLiteral("字段符"), QKeySequence());
    N8 = Item("N8", QStringLiteral("通配符"), QKeySequence());

    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
    connect(N11, &QAction::triggered, this, [this] { N11Click(); });
    connect(N1, &QAction::triggered, this, [this] { N1Click(); });
    connect(N2, &QAction::triggered, this, [this] { N2Click(); });
    connect(N9, &QAction::triggered, this, [this] { N9Click(); });
    connect(N10, &QAction::triggered, this, [this] { N10Click(); });
    connect(N4, &QAction::triggered, this, [this] { N4Click(); });
    connect(N5, &QAction::triggered, this, [this] { N5Click(); });
    connect(N7, &QAction::triggered, this, [this] { N7Click(); });
    connect(N8, &QAction::triggered, this, [this] { N8Click(); });

    // One menu serves four views: the formula, the pseudo-code view's two inner views and the test
    // results.
    AttachEditMenu(RichEdit1);
    AttachEditMenu(RichEdit2->PlainView());
    AttachEditMenu(RichEdit2->LineView());
    AttachEditMenu(Memo1);
}

void TFrame5::AttachEditMenu(QAbstractScrollArea* Edit) {
    Edit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Edit, &QWidget::customContextMenuRequested, this, [this, Edit](const QPoint& Pos) {
        // The focus moves to this view before the popup, because the menu's aboutToShow
        // (PopupMenu1Popup) and each item look at the focused view.
        Edit->setFocus(Qt::PopupFocusReason);
        PopupMenu1->popup(Edit->viewport()->mapToGlobal(Pos));
    });
}

// --- Loading ----------------------------------------------------------------------------------

std::vector<std::string> TFrame5::FieldListItems(std::string_view GrabFormula) {
    TStringList Names;
    GetFieldNames(GrabFormula, &Names);
    // The list starts with a blank entry and then takes at most MaxConditionFields names, in the
    // formula's order. A formula with three field names gives four entries.
    std::vector<std::string> Items{""};
    for (int I = 0; I < Names.Count() && I < MaxConditionFields; ++I) Items.push_back(Names[I]);
    return Items;
}

void TFrame5::EditTask(int32_t Index) {
    // The same index loads nothing again, so edits of the task already shown stay in place.
    if (Index == TaskIndex) return;
    // The splitter is reset to the full field panel and the rest of the width, at least 1.
    Splitter1->setSizes({FieldPanelWidth, std::max(1, Splitter1->width() - FieldPanelWidth)});
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet2), false);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet3), false);
    SelectPage(TabSheet1);
    // The loaded test result is neither compared by IsModified nor saved by SubmitClick until the
    // flag is set again.
    SetKeepTestResult(false);

    bool Found = false;
    const TTaskParam Src = ReferenceTask(Index, Found);
    // An index outside the task list falls back to -1 and the template's values, so a later save
    // appends a new task.
    TaskIndex = Found ? Index : -1;

    SetLineEditText(Edit1, Src.Name);
    SetLineEditText(Edit2, Src.GuideUrl);
    SetLineEditText(Edit3, Src.PageUrl);
    SetLineEditText(Edit4, Src.ElementId);
    // Milliseconds are shown as whole seconds, truncated: 10500 gives "10".
    SetLineEditText(Edit5, Decimal(Src.Timeout / 1000));
    SetLineEditText(Edit6, Decimal(Src.RefreshInterval / 1000));
    ComboBox1->setCurrentIndex(Src.CompareMode != 0 ? 1 : 0);
    CheckBox1->setChecked(Src.ClearHtml != 0);
    CheckBox2->setChecked(Src.PushToPlugin != 0);
    SetViewText(RichEdit1, ToViewText(Src.GrabFormula));
    ColorizeFormula(RichEdit1);
    // The condition lists offer the field names of the stored formula.
    std::vector<std::string> Names = FieldListItems(Src.GrabFormula);
    BuildConditionRows(Src.CheckFormula, Names);
    SetLineEditText(Edit22, HoursText(Src.NotifyInterval));
    SetViewText(Memo1, ToViewText(Src.TestResult));
    // Cleared so that hiding TForm3 does not lend it the browser for the task shown before
    // (EditorHoldsPageSource).
    PageSource.clear();

    std::vector<TConditionChoice> Rows;
    // The formula is parsed again only to tell the user. BuildConditionRows has already emptied
    // the rows of an unreadable formula, and an empty stored formula is never reported.
    if (!Src.CheckFormula.empty() && !ConditionRowsFromFormula(Src.CheckFormula, Rows))
        ShowEditorMessage(this, "该任务保存的数据验证公式无法读取，验证条件已清空，请重新设置！");
}

// --- Unsaved changes --------------------------------------------------------------------------

bool TFrame5::IsModified() {
    bool Found = false;
    // The reference is the stored task, or the template while TaskIndex is -1.
    const TTaskParam Ref = ReferenceTask(TaskIndex, Found);
    // The first control that differs takes the focus, so the user can see what would be lost.
    auto Differs = [](QWidget* W) {
        W->setFocus();
        return true;
    };
    // The name is compared only for a stored task, so a new task with just a typed name counts as
    // unchanged.
    if (TaskIndex != -1 && StripBlanks(LineEditText(Edit1)) != Ref.Name) return Differs(Edit1);
    // Blanks at the ends are stripped, as SubmitClick strips them, so they never count as a
    // change.
    if (StripBlanks(LineEditText(Edit2)) != Ref.GuideUrl) return Differs(Edit2);
    if (StripBlanks(LineEditText(Edit3)) != Ref.PageUrl) return Differs(Edit3);
    if (StripBlanks(LineEditText(Edit4)) != Ref.ElementId) return Differs(Edit4);
    // The comparison is textual against the truncated seconds: "010" differs from "10", so it
    // counts as a change.
    if (StripBlanks(LineEditText(Edit5)) != Decimal(Ref.Timeout / 1000)) return Differs(Edit5);
    if (StripBlanks(LineEditText(Edit6)) != Decimal(Ref.RefreshInterval / 1000)) return Differs(Edit6);
    if (CheckBox1->isChecked() != (Ref.ClearHtml != 0)) return Differs(CheckBox1);
    if (CheckBox2->isChecked() != (Ref.PushToPlugin != 0)) return Differs(CheckBox2);
    if ((ComboBox1->currentIndex() != 0) != (Ref.CompareMode != 0)) return Differs(ComboBox1);
    std::string Main, Link, Extra;
    // The formula is normalised as SubmitClick normalises it before storing, so differences that
    // normalisation removes do not count.
    NormaliseGrabFormula(ViewText(RichEdit1), false, Main, Link, Extra);
    if (Main + Link + Extra != Ref.GrabFormula) return Differs(RichEdit1);
    // The condition formula is rebuilt from every row. A difference in any row puts the focus on
    // the fixed row's value entry.
    if (BuildValidationFormula() != Ref.CheckFormula) return Differs(Edit21);
    // The results page is selected first, so Memo1 is visible when it takes the focus.
    if (KeepTestResult() && ViewText(Memo1) != ToViewText(Ref.TestResult)) {
        SelectPage(TabSheet1);
        return Differs(Memo1);
    }
    return false;
}

// --- Saving -----------------------------------------------------------------------------------

void TFrame5::SubmitClick() {
    const std::string Name = StripBlanks(LineEditText(Edit1));
    // An empty name is refused before anything is checked or stored.
    if (Name.empty()) {
        ShowEditorMessage(this, "任务名称不能为空！");
        return;
    }

    // Entries whose milliseconds would not fit the stored 32 bits are refused before anything is
    // stored, and so are condition rows that would not read back as chosen.
    struct TEntry {
        QLineEdit* Edit;
        long double Scale;
        bool RoundFirst;
        const char* TooLarge;
    };
    // Seconds are scaled by 1000 and hours by 3600000. The limits keep the result within 32 bits:
    // 4294967 s gives 4294967000 ms and 1193 h gives 4294800000 ms, while 1194 h would give
    // 4298400000, more than 4294967295.
    const TEntry Entries[] = {{Edit5, 1000.0L, true, "连接超时不能大于4294967秒！"},
                              {Edit6, 1000.0L, true, "刷新频率不能大于4294967秒！"},
                              {Edit22, 3600000.0L, false, "通知间隔不能大于1193小时！"}};
    uint32_t Ms[3] = {0, 0, 0};
    TEntryResult Result[3];
    // All three entries are checked first. The first one that is too large takes the focus, and
    // nothing is stored.
    for (int I = 0; I < 3; ++I) {
        Result[I] = EntryToMs(StripBlanks(LineEditText(Entries[I].Edit)), Entries[I].Scale, Entries[I].RoundFirst, Ms[I]);
        if (Result[I] == TEntryResult::TooLarge) {
            Entries[I].Edit->setFocus();
            ShowEditorMessage(this, Entries[I].TooLarge);
            return;
        }
    }
    // Condition rows that would not read back as chosen stop the save as well (CheckConditionRows
    // shows why).
    if (!CheckConditionRows()) return;

    // Set true below only when the task is appended.
    IsNew = false;
    std::string Notice;
    // Results other than Ok and TooLarge fall back to 10 s, 150 s and 1 h. Each fallback adds a
    // line to the notice shown after the save.
    if (Result[0] != TEntryResult::Ok) {
        Ms[0] = 10000;
        Notice += "连接超时不是数字，已经被修改为10..\r\n";
    }
    if (Result[1] != TEntryResult::Ok) {
        Ms[1] = 150000;
        Notice += "刷新频率不是数字，已经被修改为150..\r\n";
    }
    std::string Main, Link, Extra;
    // Messages from the normalisation are shown at once through the sink, before the notice.
    NormaliseGrabFormula(ViewText(RichEdit1), true, Main, Link, Extra, EditorMessageSink(this));
    const std::string Check = BuildValidationFormula();
    if (Result[2] != TEntryResult::Ok) {
        Ms[2] = 3600000;
        Notice += "通知间隔不是数字，已经被修改为1..\r\n";
    }

    {
        // The lock covers only the store. Message boxes run their own event loops, so all of them
        // are shown outside it.
        std::lock_guard<std::mutex> L(TaskStateLock);
        auto& Tasks = MonitorParam.Tasks;
        // An index that no longer names a task (the list changed without telling the editor) is
        // never written through: the task is saved as a new one.
        if (TaskIndex < 0 || static_cast<size_t>(TaskIndex) >= Tasks.size()) {
            // A default task is appended and then filled in below.
            Tasks.emplace_back();
            TaskIndex = static_cast<int32_t>(Tasks.size() - 1);
            IsNew = true;
        }
        TTaskParam& T = Tasks[static_cast<size_t>(TaskIndex)];
        // Reset to 0 on every save.
        T.FormulaSent = 0;
        // Without the flag, the stored test result is left as it was.
        if (KeepTestResult()) T.TestResult = ToStoredBreaks(ViewText(Memo1));
        T.Name = Name;
        T.GuideUrl = StripBlanks(LineEditText(Edit2));
        T.PageUrl = StripBlanks(LineEditText(Edit3));
        T.ElementId = StripBlanks(LineEditText(Edit4));
        T.Timeout = Ms[0];
        T.RefreshInterval = Ms[1];
        T.ClearHtml = CheckBox1->isChecked() ? 1 : 0;
        T.PushToPlugin = CheckBox2->isChecked() ? 1 : 0;
        T.CompareMode = ComboBox1->currentIndex() != 0 ? 1 : 0;
        T.GrabFormula = Main + Link + Extra;
        T.CheckFormula = Check;
        T.NotifyInterval = Ms[2];
    }
    // The entries are rewritten from what was stored, so a fallback shows as "10", "150" or "1",
    // and IsModified finds no change in them afterwards.
    SetLineEditText(Edit5, Decimal(Ms[0] / 1000));
    SetLineEditText(Edit6, Decimal(Ms[1] / 1000));
    SetLineEditText(Edit22, HoursText(Ms[2]));

    if (!Notice.empty()) {
        // Drops the "\r\n" (two characters) that ends the last notice line.
        Notice.erase(Notice.size() - 2);
        ShowEditorMessage(this, Notice);
    }
    // Called only after a store; the early returns above skip it.
    if (OnSaved) OnSaved(this);
}

// --- Pages and layout -------------------------------------------------------------------------

void TFrame5::SelectPage(QWidget* Page) {
    {
        // The signal is blocked, so PageControl1Change runs exactly once, called directly below,
        // even when Page was already current.
        const QSignalBlocker B(PageControl1);
        PageControl1->setCurrentWidget(Page);
    }
    PageControl1Change();
}

void TFrame5::PlaceToolStrip() {
    // The tool strip is the page control's corner widget: the tab row keeps it at the right,
    // clear of the tabs. A new size of the strip needs the corner laid out again.
    ToolStripPlace->adjustSize();
    PageControl1->setCornerWidget(ToolStripPlace, Qt::TopRightCorner);
    ToolStripPlace->show();
}

void TFrame5::FrameResize() {
    // TForm2 also calls this on its own resize; the visible-line count is taken again each time.
    PlaceToolStrip();
    VisibleLines = VisibleLineCount();
}

void TFrame5::resizeEvent(QResizeEvent* Event) {
    QFrame::resizeEvent(Event);
    FrameResize();
}

bool TFrame5::Splitter1CanResize(int NewSize) const {
    // Strictly below: a size of FieldPanelWidth itself is refused.
    return NewSize < FieldPanelWidth;
}

void TFrame5::ScrollBox1Click() {
    ScrollBox1->setFocus(Qt::MouseFocusReason);
}

void TFrame5::ScrollBox1MouseWheel(int WheelDelta) {
    // One single step per wheel event, whatever the delta: 120 or 360 both move one step. A
    // positive delta (wheel turned away) scrolls up.
    ScrollBox1->verticalScrollBar()->triggerAction(WheelDelta > 0 ? QAbstractSlider::SliderSingleStepSub
                                                                  : QAbstractSlider::SliderSingleStepAdd);
}

void TFrame5::FieldPanelWheel(QWheelEvent* Event) {
    // A vertical wheel step; a purely horizontal one, and the empty events that open and close a
    // touchpad's scroll, move nothing.
    const int Delta = Event->angleDelta().y();
    if (Delta == 0) {
        // Ignored events go on to the parent widgets.
        Event->ignore();
        return;
    }
    ScrollBox1MouseWheel(Delta);
    Event->accept();
}

void TFrame5::PassWheelToPanel(QComboBox* List) {
    // A combo box takes the focus from the wheel by default. With StrongFocus it does not, so the
    // filter below can give the wheel to the panel.
    List->setFocusPolicy(Qt::StrongFocus);
    List->installEventFilter(this);
}

bool TFrame5::eventFilter(QObject* Watched, QEvent* Event) {
    // A press on the panel's background focuses the scroll area; the press itself still goes on.
    if (Watched == FieldPanel && Event->type() == QEvent::MouseButtonPress) ScrollBox1Click();
    // A drop-down list without the focus leaves its value alone: the wheel scrolls the panel.
    if (Event->type() == QEvent::Wheel) {
        // A focused list keeps the wheel and changes its value as usual.
        if (auto* List = qobject_cast<QComboBox*>(Watched); List && !List->hasFocus()) {
            FieldPanelWheel(static_cast<QWheelEvent*>(Event));
            // Consumed, so the unfocused list never sees the wheel.
            return true;
        }
    }
    return QFrame::eventFilter(Watched, Event);
}

void TFrame5::ResetBrowserWindow() {
    // A window set in BrowserWindow takes the place of the program's Form3. TForm2 calls this each
    // time it is shown.
    TForm3* Window = BrowserWindow ? BrowserWindow : Form3;
    if (Window) Window->SetBrowserMode();
}

// --- Grab-formula buttons ---------------------------------------------------------------------

std::string TFrame5::NewFieldNameFor(QWidget*) {
    // The new name must be free both in the formula and in the pseudo-code text; the widget
    // argument is not used.
    const std::string Formula = ViewText(RichEdit1);
    const std::string Source = ViewText(RichEdit2);
    const TNameTaken InFormula = FieldNameIn(Formula);
    const TNameTaken InSource = FieldNameIn(Source);
    std::string Name = NextFieldName([&](std::string_view N) { return InFormula(N) || InSource(N); });
    // Callers stop on an empty name, after this message.
    if (Name.empty()) ShowEditorMessage(this, "字段符名称（aa 至 zz）已全部使用，无法再添加字段符！");
    return Name;
}

void TFrame5::InsertIntoGrabFormula(const std::string& Text) {
    // Inserts at the caret or over the selection; the change recolours the formula.
    ReplaceViewSelection(RichEdit1, Text);
}

void TFrame5::Button8Click() {
    const std::string Name = NewFieldNameFor(RichEdit1);
    if (Name.empty()) return;
    // Adds a field marker with the next free name.
    InsertIntoGrabFormula(WrapText(FieldMarker, Name));
}

void TFrame5::Button9Click() {
    // Inserts the wildcard at the caret or over the selection.
    InsertIntoGrabFormula(std::string(Wildcard));
}

void TFrame5::RefillFieldLists(const std::vector<std::string>& Names) {
    // The fixed row's two field lists and the two of each added row.
    std::vector<QComboBox*> Lists{ComboBox21, ComboBox23};
    for (TFrame6* R : ConditionRows) {
        Lists.push_back(R->ComboBox1);
        Lists.push_back(R->ComboBox3);
    }
    for (QComboBox* C : Lists) {
        const int Old = C->currentIndex();
        SetDropDownItems(C, Names);
        // Each list keeps its index, not its name. If the names come in a new order, the same
        // index now shows a different field.
        SelectListIndex(C, Old);
    }
}

void TFrame5::Button6Click() {
    std::string Main, Link, Extra;
    // The formula is shown again in the form that would be stored.
    NormaliseGrabFormula(ViewText(RichEdit1), true, Main, Link, Extra, EditorMessageSink(this));
    SetViewText(RichEdit1, Main + Link + Extra);
    // An empty main part leaves the field lists with their old names.
    if (!Main.empty()) RefillFieldLists(FieldListItems(Main));
}

void TFrame5::Button3Click() {
    RunTest(0);
}

void TFrame5::Button7Click() {
    RunTest(1);
}

void TFrame5::Button22Click() {
    // The same row check as the save runs before the third test.
    if (!CheckConditionRows()) return;
    RunTest(2);
}

// --- Validation condition rows ----------------------------------------------------------------

std::vector<TConditionChoice> TFrame5::ConditionChoices() const {
    std::vector<TConditionChoice> Rows;
    // The fixed row always comes first and has no connector. The added rows follow in their order.
    TConditionChoice Fixed;
    Fixed.Connector = 0;
    Fixed.FieldA = ListFieldIndex(ComboBox21);
    // With no operator chosen (-1), the first one counts; Compare is passed on as it is, -1
    // included.
    Fixed.Op = ComboBox22->currentIndex() < 0 ? 0 : ComboBox22->currentIndex();
    Fixed.FieldB = ListFieldIndex(ComboBox23);
    Fixed.Compare = ComboBox24->currentIndex();
    Fixed.Value = LineEditText(Edit21);
    Rows.push_back(std::move(Fixed));
    for (const TFrame6* R : ConditionRows) Rows.push_back(R->Choice());
    return Rows;
}

std::string TFrame5::BuildValidationFormula() const {
    // The qualified call goes to the free function of the same name, with the rows of every
    // control.
    return ::BuildValidationFormula(ConditionChoices());
}

bool TFrame5::CheckConditionRows() {
    const std::vector<TConditionChoice> Rows = ConditionChoices();
    const int Row = FirstUnreadableRow(Rows);
    // -1: every row reads back as chosen.
    if (Row < 0) return true;
    const TUnreadableCause Cause = UnreadableCause(Rows, Row);
    // The row's own controls: the fixed row's, or those of added row Row - 1.
    QComboBox* FirstList = ComboBox21;
    QComboBox* SecondList = ComboBox23;
    QLineEdit* Value = Edit21;
    if (Row > 0) {
        const TFrame6* Added = ConditionRows.at(static_cast<size_t>(Row - 1));
        FirstList = Added->ComboBox1;
        SecondList = Added->ComboBox3;
        Value = Added->Edit1;
    }
    // The list that holds the offending field: the first list when FieldA is that field, otherwise
    // the second; the first when both are.
    QComboBox* FieldList = Rows[static_cast<size_t>(Row)].FieldA == Cause.Field ? FirstList : SecondList;
    // The focus goes to the field list when the field's number byte is the cause, and to the value
    // entry otherwise.
    if (Cause.FieldByte) FieldList->setFocus();
    else Value->setFocus();
    const std::string Where = "数据验证公式第" + std::to_string(Row + 1) + "行的条件无法保存：";
    if (!Cause.FieldByte) {
        ShowEditorMessage(this, Where + "其值含有“&”“|”或比较符号（= < > ! ^ #），读回时会成为别的条件。请修改该行后再试。");
        return false;
    }
    // The field's name is looked up in the chosen list; an index past its end gives an empty name.
    const std::string Name = Cause.Field < FieldList->count() ? FieldList->itemText(Cause.Field).toStdString() : "";
    // The message shows the field number as the byte the formula stores it as. For example, field
    // 38 is stored as byte 38, which is '&'.
    ShowEditorMessage(this, Where + "所选字段“" + Name + "”是第" + std::to_string(Cause.Field) +
                                "个字段，公式里以字符“" + std::string(1, static_cast<char>(Cause.Field)) +
                                "”记下它的编号，而这个字符是“&”“|”、运算或比较符号，读回时会成为别的条件。"
                                "请换用其他字段，或在抓取公式中调整字段的顺序后再试。");
    return false;
}

void TFrame5::AddConditionRow() {
    TConditionChoice C;
    // A new row copies the last added row's choice, or the fixed row's when there is none, without
    // a connector.
    if (!ConditionRows.empty()) {
        C = ConditionRows.back()->Choice();
    } else {
        C = ConditionChoices().front();
        C.Connector = 0;
    }
    auto* R = new TFrame6(GroupBox2);
    // The counter only grows, so object names are never reused after a row is deleted.
    R->setObjectName(QStringLiteral("Frame6%1").arg(NextRowNumber_++));
    ConditionRows.push_back(R);
    std::vector<std::string> Items;
    // The new row's lists get the same entries as the fixed row's first list.
    for (int I = 0; I < ComboBox21->count(); ++I) Items.push_back(ComboBox21->itemText(I).toStdString());
    SetDropDownItems(R->ComboBox1, Items);
    SetDropDownItems(R->ComboBox3, Items);
    R->SetChoice(C);
    R->SetOnDelete([this](TFrame6* Row) { DeleteConditionRow(Row); });
    for (QComboBox* List : {R->ComboBox0, R->ComboBox1, R->ComboBox2, R->ComboBox3, R->ComboBox4}) PassWheelToPanel(List);
    // The row's index in ConditionRows, which DeleteConditionRow checks and renumbers.
    R->Tag = static_cast<int32_t>(ConditionRows.size() - 1);
    RowsLayout->addWidget(R);
    // Tab order: the new row comes after the row above it and before "测试3>>".
    QWidget* Before = ConditionRows.size() > 1 ? static_cast<QWidget*>(ConditionRows[ConditionRows.size() - 2]->Button1)
                                               : static_cast<QWidget*>(Button21);
    QWidget::setTabOrder(Before, R->ComboBox0);
    QWidget::setTabOrder(R->ComboBox0, R->ComboBox1);
    QWidget::setTabOrder(R->ComboBox1, R->ComboBox2);
    QWidget::setTabOrder(R->ComboBox2, R->ComboBox3);
    QWidget::setTabOrder(R->ComboBox3, R->ComboBox4);
    QWidget::setTabOrder(R->ComboBox4, R->Edit1);
    QWidget::setTabOrder(R->Edit1, R->Button1);
    QWidget::setTabOrder(R->Button1, Button22);
    // Shown here, because rows added to an already visible panel stay hidden otherwise.
    R->show();
}

void TFrame5::Button21Click() {
    AddConditionRow();
    // The panel is resized and scrolled to the bottom at once, so the new row is in sight.
    FieldPanel->adjustSize();
    ScrollBox1->widget()->updateGeometry();
    QScrollBar* V = ScrollBox1->verticalScrollBar();
    V->setValue(V->maximum());
    // The panel grows once the layout has run; scroll again then.
    QMetaObject::invokeMethod(
        this, [this] { ScrollBox1->verticalScrollBar()->setValue(ScrollBox1->verticalScrollBar()->maximum()); },
        Qt::QueuedConnection);
}

void TFrame5::DeleteConditionRow(TFrame6* Row) {
    // The Tag must still name this very row; a second request for a row already removed is
    // ignored.
    if (!Row || Row->Tag < 0 || static_cast<size_t>(Row->Tag) >= ConditionRows.size() ||
        ConditionRows[static_cast<size_t>(Row->Tag)] != Row)
        return;
    ConditionRows.erase(ConditionRows.begin() + Row->Tag);
    // The rows after the removed one move up one place, and their tags follow.
    for (size_t I = 0; I < ConditionRows.size(); ++I) ConditionRows[I]->Tag = static_cast<int32_t>(I);
    RowsLayout->removeWidget(Row);
    Row->hide();
    // The row's own click is still running: it goes once control returns to the event loop.
    Row->deleteLater();
}

void TFrame5::BuildConditionRows(std::string_view Formula, const std::vector<std::string>& Names) {
    // The fixed row's field lists take the new names; added rows are made with the same names.
    SetDropDownItems(ComboBox21, Names);
    SetDropDownItems(ComboBox23, Names);
    for (TFrame6* R : ConditionRows) {
        RowsLayout->removeWidget(R);
        R->hide();
        // Deleted later, as in DeleteConditionRow, because a row may still be inside its own
        // event.
        R->deleteLater();
    }
    ConditionRows.clear();

    std::vector<TConditionChoice> Rows;
    // An unreadable formula leaves only the fixed row, reset to each list's first entry and an
    // empty value.
    if (!ConditionRowsFromFormula(Formula, Rows)) {
        SelectListIndex(ComboBox21, 0);
        SelectListIndex(ComboBox22, 0);
        SelectListIndex(ComboBox23, 0);
        SelectListIndex(ComboBox24, 0);
        Edit21->clear();
        return;
    }
    const TConditionChoice& F = Rows.front();
    SelectListIndex(ComboBox21, F.FieldA);
    SelectListIndex(ComboBox22, F.Op);
    SelectListIndex(ComboBox23, F.FieldB);
    SelectListIndex(ComboBox24, F.Compare);
    SetLineEditText(Edit21, F.Value);
    // Each added row is then set to its own parsed choice, in place of the choice AddConditionRow
    // copied.
    for (size_t K = 1; K < Rows.size(); ++K) {
        AddConditionRow();
        ConditionRows.back()->SetChoice(Rows[K]);
    }
}

// --- Colouring --------------------------------------------------------------------------------

std::vector<TFrame5::TViewSpan> TFrame5::ColourSpansOf(const std::string& Text, bool Formula) {
    // The spans come in byte offsets. Their two ends go through ViewPositionsOf in one batch, at
    // places 2I and 2I+1.
    const std::vector<TColourSpan> Spans = MarkerColourSpans(Text, Formula);
    std::vector<int> Offsets;
    Offsets.reserve(Spans.size() * 2);
    for (const TColourSpan& S : Spans) {
        Offsets.push_back(S.Start);
        Offsets.push_back(S.Start + S.Length);
    }
    const std::vector<int> Positions = ViewPositionsOf(Text, Offsets);
    std::vector<TViewSpan> View;
    View.reserve(Spans.size());
    for (size_t I = 0; I < Spans.size(); ++I)
        View.push_back({Positions[2 * I], Positions[2 * I + 1] - Positions[2 * I], Spans[I].Colour});
    return View;
}

namespace {

std::vector<TColourStretch> Stretches(const std::vector<TFrame5::TViewSpan>& Spans) {
    // Turns each span's mark kind into its colour.
    std::vector<TColourStretch> R;
    R.reserve(Spans.size());
    for (const TFrame5::TViewSpan& S : Spans) R.push_back({S.Start, S.Length, ColourOf(S.Colour)});
    return R;
}

} // namespace

void TFrame5::ColorizeFormula(QPlainTextEdit* Edit) {
    // Only the grab-formula view is coloured here; any other edit is left alone.
    if (Edit != RichEdit1) return;
    // The blocker and the Colouring_ flag keep the changes Apply makes from coming back into
    // RichEdit1Change. The old flag is restored, so a nested call leaves it as it found it.
    const QSignalBlocker Block(Edit);
    const bool Was = Colouring_;
    Colouring_ = true;
    try {
        Spans1_ = ColourSpansOf(ViewText(Edit), true);
    } catch (...) {
        Spans1_.clear();
    }
    Colours1_->Apply(Stretches(Spans1_));
    Edit->viewport()->update();
    // Colour changes would otherwise stand on the undo stack as edits.
    Edit->document()->clearUndoRedoStacks();
    Colouring_ = Was;
}

void TFrame5::ColorizeFormula(TPseudoCodeView* View) {
    // The pseudo-code version uses only the signal blocker; RichEdit2Change never recolours.
    if (View != RichEdit2) return;
    const QSignalBlocker Block(View);
    try {
        Spans2_ = ColourSpansOf(View->Text(), false);
    } catch (...) {
        Spans2_.clear();
    }
    View->SetColours(Stretches(Spans2_));
    View->PlainView()->document()->clearUndoRedoStacks();
}

std::vector<TFrame5::TViewSpan> TFrame5::AppliedSpans(const QWidget* Edit) const {
    // Returns a copy of the spans last applied; any other widget gives none.
    if (Edit == RichEdit1) return Spans1_;
    if (Edit == RichEdit2) return Spans2_;
    return {};
}

void TFrame5::RichEdit1Change() {
    // Skipped while ColorizeFormula itself is changing the text.
    if (Colouring_) return;
    ColorizeFormula(RichEdit1);
    RichEdit1->document()->clearUndoRedoStacks();
}

void TFrame5::RichEdit2Change() {
    // Only clears the undo stack. The pseudo-code view is recoloured on demand (N5Click, N7Click).
    RichEdit2->PlainView()->document()->clearUndoRedoStacks();
}

// --- The edit menu ----------------------------------------------------------------------------

QWidget* TFrame5::FocusedView() const {
    // Takes the window's focus widget, or the application's when the window has none.
    const QWidget* F = window() ? window()->focusWidget() : nullptr;
    if (!F) F = QApplication::focusWidget();
    if (!F) return nullptr;
    if (F == RichEdit1) return RichEdit1;
    // The inner views of the pseudo-code view count as that view.
    if (F == RichEdit2 || RichEdit2->isAncestorOf(F)) return RichEdit2;
    if (F == Memo1) return Memo1;
    return nullptr;
}

void TFrame5::PopupMenu1Popup() {
    QWidget* W = FocusedView();
    // With the focus outside the four views, the items stay as they were last set.
    if (!W) return;
    N1->setVisible(true);
    N10->setVisible(true);
    N10->setEnabled(true);
    // The pseudo-code view is read-only: copy, select all, send to the formula, refresh and field
    // mark. Sending and copying need a selection.
    if (W == RichEdit2) {
        const bool HasSelection = RichEdit2->HasSelection();
        N1->setEnabled(HasSelection);
        N11->setVisible(false);
        N2->setVisible(false);
        N9->setVisible(false);
        N8->setVisible(false);
        N3->setVisible(true);
        N6->setVisible(true);
        N4->setVisible(true);
        N5->setVisible(true);
        N7->setVisible(true);
        N4->setEnabled(HasSelection);
        return;
    }
    auto* E = static_cast<QPlainTextEdit*>(W);
    const QTextCursor C = E->textCursor();
    const bool HasSelection = C.hasSelection();
    const QMimeData* Clip = QApplication::clipboard()->mimeData();
    const bool ClipText = Clip && Clip->hasText();
    // The character count includes the final paragraph separator, so a caret before the last
    // position can delete a character. For "ab" the count is 3, and a caret at 2 has nothing to
    // delete.
    const bool CanDelete = HasSelection || C.position() < E->document()->characterCount() - 1;
    // Refresh, field mark and wildcard, with their separators, are shown for the formula only.
    const bool Formula = E == RichEdit1;
    N1->setEnabled(HasSelection);
    N11->setVisible(true);
    N2->setVisible(true);
    N9->setVisible(true);
    N11->setEnabled(HasSelection);
    N2->setEnabled(ClipText);
    N9->setEnabled(CanDelete);
    N4->setVisible(false);
    N3->setVisible(Formula);
    N6->setVisible(Formula);
    N5->setVisible(Formula);
    N7->setVisible(Formula);
    N8->setVisible(Formula);
}

namespace {

// The focused view when it is an editable one of the plain-text edits (the grab formula or the
// test results); the pseudo-code view takes no cut, paste or delete.
QPlainTextEdit* EditableView(QWidget* W, const TFrame5* F) {
    return W == F->RichEdit1 || W == F->Memo1 ? static_cast<QPlainTextEdit*>(W) : nullptr;
}

} // namespace

void TFrame5::N11Click() {
    // Cut acts on the formula and the test results only.
    if (QPlainTextEdit* E = EditableView(FocusedView(), this)) E->cut();
}

void TFrame5::N1Click() {
    QWidget* W = FocusedView();
    // Copy also works in the read-only pseudo-code view.
    if (W == RichEdit2) RichEdit2->Copy();
    else if (QPlainTextEdit* E = EditableView(W, this)) E->copy();
}

void TFrame5::N2Click() {
    // Paste acts on the formula and the test results only.
    if (QPlainTextEdit* E = EditableView(FocusedView(), this)) E->paste();
}

void TFrame5::N9Click() {
    QPlainTextEdit* E = EditableView(FocusedView(), this);
    if (!E) return;
    // Deletes the selection, or the character after the caret when nothing is selected.
    QTextCursor C = E->textCursor();
    C.deleteChar();
    E->setTextCursor(C);
}

void TFrame5::N10Click() {
    QWidget* W = FocusedView();
    // Select all also works in the pseudo-code view.
    if (W == RichEdit2) RichEdit2->SelectAll();
    else if (QPlainTextEdit* E = EditableView(W, this)) E->selectAll();
}

void TFrame5::N4Click() {
    const std::string S = RichEdit2->SelectedText().toStdString();
    std::string NoPairs;
    NoPairs.reserve(S.size());
    // Each pair of spaces is dropped whole: "a  b" gives "ab", and "a   b" gives "a b". A lone
    // space is kept.
    for (size_t I = 0; I < S.size(); ++I) {
        if (S[I] == ' ' && I + 1 < S.size() && S[I + 1] == ' ') {
            ++I;
            continue;
        }
        NoPairs += S[I];
    }
    std::string Line;
    Line.reserve(NoPairs.size());
    for (size_t I = 0; I < NoPairs.size(); ++I) {
        // CRLF and LF breaks are removed, so the selection becomes one line; a lone CR stays.
        if (NoPairs[I] == '\r' && I + 1 < NoPairs.size() && NoPairs[I + 1] == '\n') {
            ++I;
            continue;
        }
        if (NoPairs[I] == '\n') continue;
        Line += NoPairs[I];
    }
    // The line goes on a line of its own at the end of the formula, which is then recoloured.
    AppendViewLine(RichEdit1, Line);
    ColorizeFormula(RichEdit1);
}

void TFrame5::N5Click() {
    QWidget* W = FocusedView();
    // Recolours the focused view; with the test results focused, nothing happens.
    if (W == RichEdit1) ColorizeFormula(RichEdit1);
    else if (W == RichEdit2) ColorizeFormula(RichEdit2);
}

void TFrame5::N7Click() {
    QWidget* W = FocusedView();
    // The name is worked out before the view is checked. With the test results focused, a name is
    // found but nothing is inserted.
    const std::string Name = NewFieldNameFor(W);
    if (Name.empty()) return;
    if (W == RichEdit1) {
        // The marker replaces the selection in the focused view, and that view is recoloured.
        ReplaceViewSelection(RichEdit1, WrapText(FieldMarker, Name));
        ColorizeFormula(RichEdit1);
    } else if (W == RichEdit2) {
        ReplaceViewSelection(RichEdit2, WrapText(FieldMarker, Name));
        ColorizeFormula(RichEdit2);
    }
}

void TFrame5::N8Click() {
    // Always inserts into the grab formula, whichever view has the focus.
    Button9Click();
}

// --- View routines ----------------------------------------------------------------------------

void TFrame5::CenterCaretLine(TPseudoCodeView* View) {
    // The lines in sight are counted at the time: the view may have been hidden or resized since
    // the last count.
    QAbstractScrollArea* Area = View->ActiveView();
    // The line height and text margin are the view's own, so the count matches the lines on
    // screen.
    const int LineHeight = View->LineSpacing();
    const int Margin = View->TextMargin();
    VisibleLines = VisibleLinesOf(Area, LineHeight, Margin);
    // Once the line stands where it belongs, the caret comes into view across as well (the view
    // does not wrap its lines).
    if (CenterLineInView(Area, View->CaretLine(), LineHeight, Margin)) View->EnsureCaretVisible();
}

int32_t TFrame5::VisibleLineCount() const {
    // FrameResize stores this count in VisibleLines.
    return RichEdit2->VisibleLineCount();
}

void TFrame5::ScrollToLastMarker() {
    // The marker of the current field name, wrapped as the formula wraps it.
    const std::string Marker = WrapText(FieldMarker, CurrentFieldName());
    const std::string& Text = ViewText(RichEdit2);
    // A position of 0 or less means the marker was not found, and nothing moves.
    const int P = Q_PosStr(Marker, Text, 2);
    if (P <= 0) return;
    // P counts from 1, so P - 1 is the marker's byte offset. The caret goes just after its end: P
    // = 5 with a 6-byte marker gives byte 10.
    const int At = ViewPositionsOf(Text, {P - 1 + static_cast<int>(Marker.size())})[0];
    // An empty selection at that point, so only the caret moves; the next line then centres its
    // line in the view.
    RichEdit2->SetSelection(At, At);
    CenterCaretLine(RichEdit2);
    RichEdit2->viewport()->update();
}
