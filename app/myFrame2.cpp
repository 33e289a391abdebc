/*
 * Shows the task list panel: a check list of tasks, the summary of the selected task, and the
 * buttons and popup commands that edit, reorder, clone, import and export tasks. Each list item
 * keeps in Qt::UserRole the index of its task in MonitorParam.Tasks. Moving or deleting items
 * changes only the list; SyncTaskArray rewrites the array into list order just before the tasks
 * are executed. Most commands end in SaveListedStore, which writes the store file in list order
 * from a separate copy, so the file follows the list while MonitorParam keeps its old order. Every
 * access to MonitorParam here is made under TaskStateLock.
 */
#include "app/myFrame2.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <vector>

#include "app/MainLink.h"
#include "app/Unit1.h"
#include "core/TaskStore.h"
#include "engine/GrabFormula.h"
#include "engine/ServiceClient.h"
#include "platform/TStringList.h"

namespace {

// Converts using the view's explicit length, so no terminating NUL is needed.
QString Q(std::string_view S) {
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

// Milliseconds since boot (the system tick count).
uint32_t TickCount() {
    // CLOCK_BOOTTIME also counts time spent asleep. The milliseconds are cut to 32 bits, so the
    // value wraps to 0 after about 49.7 days (2^32 ms); at 90061 s since boot it gives 90061000.
    timespec Ts{};
    clock_gettime(CLOCK_BOOTTIME, &Ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(Ts.tv_sec) * 1000u + static_cast<uint64_t>(Ts.tv_nsec) / 1000000u);
}

// Makes FileName a file of mode 0600 before it is written with login data (the store write keeps
// the mode of the file it replaces). Returns true when it created the file.
bool PrepareOwnerOnlyFile(const std::string& FileName) {
    // O_EXCL makes the open fail on an existing file, so true means this call made the file, empty
    // and with mode 0600, and the caller may remove it if the write fails.
    int Fd = open(FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fd >= 0) {
        close(Fd);
        return true;
    }
    // An existing file only has its mode narrowed to 0600; its contents stay until the store write
    // replaces them.
    chmod(FileName.c_str(), 0600);
    return false;
}

constexpr const char* RowCaptions[11] = {"任务名称：", "导引URL：", "网页URL：", "页面元素：",
                                         "连接超时：", "刷新频率：", "抓取公式：", "更新检查：",
                                         "清除标记：", "验证公式：", "推送外挂："};

} // namespace

// --- TCheckListBox ------------------------------------------------------------------------------

TCheckListBox::TCheckListBox(QWidget* Parent) : QListWidget(Parent) {
    // With single selection, ItemIndex can treat the first selected row as the only one. Qt's own
    // dragging is off because the mouse handlers below do their own.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(false);
    setUniformItemSizes(true);
}

// A row past the end counts as unchecked rather than failing.
bool TCheckListBox::Checked(int Row) const {
    QListWidgetItem* It = item(Row);
    return It && It->checkState() == Qt::Checked;
}

void TCheckListBox::SetChecked(int Row, bool Value) {
    if (QListWidgetItem* It = item(Row)) It->setCheckState(Value ? Qt::Checked : Qt::Unchecked);
}

// Scans for the selected row and returns -1 when none is selected, which every caller reads as no
// task chosen.
int TCheckListBox::ItemIndex() const {
    for (int R = 0; R < count(); ++R)
        if (item(R)->isSelected()) return R;
    return -1;
}

// A left press arms a possible drag at its point. The base class then selects the row, and
// OnMouseDown runs after that with the same point.
void TCheckListBox::mousePressEvent(QMouseEvent* Event) {
    const QPoint Pos = Event->position().toPoint();
    if (Event->button() == Qt::LeftButton) {
        Pressed_ = true;
        Dragging_ = false;
        PressPos_ = Pos;
    }
    QListWidget::mousePressEvent(Event);
    if (OnMouseDown) OnMouseDown(this, Event->button(), Pos);
}

void TCheckListBox::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint Pos = Event->position().toPoint();
    if (Pressed_ && (Event->buttons() & Qt::LeftButton)) {
        // The drag starts once the pointer has moved the platform's drag distance, measured as a
        // Manhattan length. With a distance of 10, a move 6 right and 4 down starts it.
        if (!Dragging_ && (Pos - PressPos_).manhattanLength() >= QApplication::startDragDistance()) Dragging_ = true;
        if (Dragging_) {
            // The cursor shows whether OnDragOver would accept a drop at the current point.
            const bool Accept = OnDragOver && OnDragOver(this, this, Pos);
            viewport()->setCursor(Accept ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
        }
        // A held button drags the item; it never moves the selection.
        return;
    }
    QListWidget::mouseMoveEvent(Event);
}

void TCheckListBox::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) Pressed_ = false;
    // The release that ends a drag does not reach the base class, so the view's state and
    // auto-scroll are reset here.
    if (Dragging_ && Event->button() == Qt::LeftButton) {
        Dragging_ = false;
        viewport()->unsetCursor();
        setState(QAbstractItemView::NoState);
        stopAutoScroll();
        const QPoint Pos = Event->position().toPoint();
        // The drop happens only when OnDragOver still accepts at the release point; otherwise the
        // drag ends with nothing moved.
        if (OnDragOver && OnDragOver(this, this, Pos) && OnDragDrop) OnDragDrop(this, this, Pos);
        return;
    }
    QListWidget::mouseReleaseEvent(Event);
}

void TCheckListBox::mouseDoubleClickEvent(QMouseEvent* Event) {
    // The base class handles the double click first; the frame wires OnDblClick to editing the
    // selected task.
    QListWidget::mouseDoubleClickEvent(Event);
    if (OnDblClick) OnDblClick(this);
}

// --- TFrame2: creation --------------------------------------------------------------------------

TFrame2::TFrame2(QWidget* Owner) : QWidget(Owner) {
    setObjectName("Frame2");
    // The frame has a fixed size; the list group takes the spare height, while the summary keeps
    // its natural height.
    setFixedSize(FrameWidth, FrameHeight);

    GroupBox2 = new QGroupBox(QStringLiteral("[ 任务管理 ]"), this);
    GroupBox2->setObjectName("GroupBox2");
    CheckListBox1 = new TCheckListBox(GroupBox2);
    CheckListBox1->setObjectName("CheckListBox1");
    Button1 = new QPushButton(QStringLiteral("新建"), GroupBox2);
    Button1->setObjectName("Button1");
    Button2 = new QPushButton(QStringLiteral("修改"), GroupBox2);
    Button2->setObjectName("Button2");
    Button3 = new QPushButton(QStringLiteral("删除"), GroupBox2);
    Button3->setObjectName("Button3");
    Button4 = new QPushButton(QStringLiteral("执行"), this);
    Button4->setObjectName("Button4");
    Button8 = new QPushButton(QStringLiteral("···"), this);
    Button8->setObjectName("Button8");
    Button8->setToolTip(QStringLiteral("设置"));
    Button8->setFixedWidth(32);

    GroupBox1 = new QGroupBox(QStringLiteral("[ 任务概要 ]"), this);
    GroupBox1->setObjectName("GroupBox1");
    auto* Summary = new QGridLayout(GroupBox1);
    Summary->setColumnStretch(1, 1);
    // Builds the eleven caption and value rows of the summary from RowCaptions; the values show
    // blanks until a task is shown.
    for (int I = 0; I < 11; ++I) {
        auto* Row = new QLabel(QString::fromUtf8(RowCaptions[I]), GroupBox1);
        Row->setObjectName(QStringLiteral("Label%1").arg(11 + I));
        Row->setTextFormat(Qt::PlainText);
        Row->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        RowLabels[static_cast<size_t>(I)] = Row;
        auto* Value = new QLabel(QStringLiteral("       "), GroupBox1);
        Value->setObjectName(QStringLiteral("StaticText%1").arg(11 + I));
        Value->setTextFormat(Qt::PlainText);
        Value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // An ignored horizontal size hint keeps a long URL or formula from widening the fixed-size
        // frame; the text is cut at the box's edge instead.
        Value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        ValueLabels[static_cast<size_t>(I)] = Value;
        Summary->addWidget(Row, I, 0);
        Summary->addWidget(Value, I, 1);
    }

    Label40 = new QLabel(QStringLiteral("v 1.9.1"), this);
    Label40->setObjectName("Label40");
    Label40->setTextFormat(Qt::PlainText);
    Label40->setEnabled(false);
    Label41 = new TLinkLabel(this);
    Label41->setObjectName("Label41");
    Label41->setText(Q(ServiceUrl("")));
    Label41->OnClick = [this](QObject*) { Label41Click(); };

    // Layout.
    auto* ListButtons = new QHBoxLayout;
    ListButtons->addWidget(Button1);
    ListButtons->addWidget(Button2);
    ListButtons->addWidget(Button3);
    auto* ListBox = new QVBoxLayout(GroupBox2);
    ListBox->addWidget(CheckListBox1, 1);
    ListBox->addLayout(ListButtons);
    auto* RunRow = new QHBoxLayout;
    RunRow->addWidget(Button4, 1);
    RunRow->addWidget(Button8);
    auto* Bottom = new QHBoxLayout;
    Bottom->addWidget(Label40);
    Bottom->addStretch(1);
    Bottom->addWidget(Label41);
    auto* Outer = new QVBoxLayout(this);
    Outer->addWidget(GroupBox2, 1);
    Outer->addLayout(RunRow);
    Outer->addWidget(GroupBox1);
    Outer->addLayout(Bottom);

    // The popup menu; its shortcuts work on the list (and its children) whether or not the menu
    // was ever opened.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    // Each action is added to the menu and to the list with a widget-with-children context, so its
    // shortcut fires while the list has focus, whether the menu is open or not.
    auto Item = [this](const char* Name, const char* Caption, QKeySequence Key, void (TFrame2::*Handler)()) {
        auto* A = new QAction(QString::fromUtf8(Caption), this);
        A->setObjectName(Name);
        A->setShortcut(Key);
        A->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(A, &QAction::triggered, this, [this, Handler] { (this->*Handler)(); });
        PopupMenu1->addAction(A);
        CheckListBox1->addAction(A);
        return A;
    };
    auto Separator = [this](const char* Name) {
        QAction* A = PopupMenu1->addSeparator();
        A->setObjectName(Name);
        return A;
    };
    N1 = Item("N1", "上移(点选)", QKeySequence(Qt::CTRL | Qt::Key_U), &TFrame2::N1Click);
    N2 = Item("N2", "下移(点选)", QKeySequence(Qt::CTRL | Qt::Key_D), &TFrame2::N2Click);
    N11 = Separator("N11");
    N12 = Item("N12", "全选(勾选)", QKeySequence(Qt::CTRL | Qt::Key_A), &TFrame2::N12Click);
    N13 = Item("N13", "反选(勾选)", QKeySequence(Qt::CTRL | Qt::Key_R), &TFrame2::N13Click);
    N7 = Separator("N7");
    N9 = Item("N9", "克隆(点选)", QKeySequence(Qt::CTRL | Qt::Key_C), &TFrame2::N9Click);
    N3 = Separator("N3");
    N8 = Item("N8", "导入", QKeySequence(Qt::CTRL | Qt::Key_I), &TFrame2::N8Click);
    N4 = Item("N4", "另存(勾选)为...", QKeySequence(Qt::CTRL | Qt::Key_S), &TFrame2::N4Click);
    // Opening the menu enables only the items that make sense for the current list and selection.
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
    // The enabling is for the opened menu; the shortcuts reach the commands at all times (each
    // command checks what it needs).
    connect(PopupMenu1, &QMenu::aboutToHide, this, [this] { EnableAllMenuItems(); });
    // A right click asks for the menu at a point in viewport coordinates, which ShowPopup maps to
    // the screen.
    CheckListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(CheckListBox1, &QWidget::customContextMenuRequested, this, [this](const QPoint& P) { ShowPopup(P); });

    // The list's events.
    connect(CheckListBox1, &QListWidget::itemClicked, this, [this] { CheckListBox1Click(); });
    // A click on the already selected item changes no selection, so both signals refresh the
    // summary.
    connect(CheckListBox1, &QListWidget::itemSelectionChanged, this, [this] { CheckListBox1Click(); });
    CheckListBox1->OnDblClick = [this](QObject*) { Button2Click(); };
    CheckListBox1->OnMouseDown = [this](QObject* S, Qt::MouseButton B, QPoint P) { CheckListBox1MouseDown(S, B, P); };
    CheckListBox1->OnDragOver = [this](QObject* S, QObject* Src, QPoint P) { return CheckListBox1DragOver(S, Src, P); };
    CheckListBox1->OnDragDrop = [this](QObject* S, QObject* Src, QPoint P) { CheckListBox1DragDrop(S, Src, P); };

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button8, &QPushButton::clicked, this, [this] { Button8Click(); });

    // ShowTaskSummary writes through ValuePanels, so they are filled before the first summary, and
    // the list is filled before its selection can be shown.
    CollectValuePanels();
    FillTaskList();
    ShowSelectedSummary();
}

TFrame2::~TFrame2() = default;

void TFrame2::CollectValuePanels() {
    // ValuePanels is the row-ordered view of the value labels that the summary writes.
    for (size_t I = 0; I < ValuePanels.size(); ++I) ValuePanels[I] = ValueLabels[I];
}

// --- List items ---------------------------------------------------------------------------------

int32_t TFrame2::ItemTask(int Position) const {
    // UserRole holds the index into MonitorParam.Tasks, not the row; a missing row gives -1.
    QListWidgetItem* It = CheckListBox1->item(Position);
    if (!It) return -1;
    return It->data(Qt::UserRole).toInt();
}

std::string TFrame2::TaskName(int32_t TaskIndex) const {
    std::lock_guard<std::mutex> Guard(TaskStateLock);
    // A negative or stale index gives an empty name instead of reading past the array.
    if (TaskIndex < 0 || static_cast<size_t>(TaskIndex) >= MonitorParam.Tasks.size()) return std::string();
    return MonitorParam.Tasks[static_cast<size_t>(TaskIndex)].Name;
}

void TFrame2::AddTaskItem(int32_t TaskIndex, const std::string& Name, bool Checked) {
    // The number is count + 1, so it is right only for appending: with two items, the new one
    // reads "3 - name".
    auto* It = new QListWidgetItem(Q(std::to_string(CheckListBox1->count() + 1) + " - " + Name));
    It->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    It->setData(Qt::UserRole, TaskIndex);
    It->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
    CheckListBox1->addItem(It);
}

void TFrame2::RenumberItem(int Position) {
    QListWidgetItem* It = CheckListBox1->item(Position);
    if (!It) return;
    // Rebuilds the text from the row's position and the task's current name; for example, a task
    // moved to row 0 reads "1 - name".
    It->setText(Q(std::to_string(Position + 1) + " - " + TaskName(ItemTask(Position))));
}

void TFrame2::FillTaskList() {
    struct TRow {
        std::string Name;
        bool Checked, Selected;
    };
    std::vector<TRow> Rows;
    {
        // Names and flags are copied under the lock, and the widgets are built after it is
        // released.
        std::lock_guard<std::mutex> Guard(TaskStateLock);
        Rows.reserve(MonitorParam.Tasks.size());
        for (const TTaskParam& T : MonitorParam.Tasks) Rows.push_back({T.Name, T.Checked != 0, T.Selected != 0});
    }
    int Selected = -1;
    for (size_t I = 0; I < Rows.size(); ++I) {
        AddTaskItem(static_cast<int32_t>(I), Rows[I].Name, Rows[I].Checked);
        // When several tasks are flagged as selected, the last one wins.
        if (Rows[I].Selected) Selected = static_cast<int>(I);
    }
    if (Selected >= 0) CheckListBox1->setCurrentRow(Selected);
}

void TFrame2::MoveItem(int From, int To) {
    // The item keeps its task index through the move and becomes the current row; the caller
    // refreshes the numbers.
    QListWidgetItem* It = CheckListBox1->takeItem(From);
    CheckListBox1->insertItem(To, It);
    CheckListBox1->setCurrentRow(To);
}

// --- Summary ------------------------------------------------------------------------------------

void TFrame2::ShowSelectedSummary() {
    // An empty list or no selection leaves the panels as they were.
    if (CheckListBox1->count() == 0) return;
    const int Pos = CheckListBox1->ItemIndex();
    if (Pos >= 0) ShowTaskSummary(Pos);
}

void TFrame2::CheckListBox1Click() {
    const int Pos = CheckListBox1->ItemIndex();
    if (Pos >= 0) ShowTaskSummary(Pos);
}

void TFrame2::ShowTaskSummary(int Position) {
    const int32_t Index = ItemTask(Position);
    // The task is copied under the lock, so the labels are filled without holding it.
    TTaskParam Task;
    bool Found = false;
    if (Index >= 0) {
        std::lock_guard<std::mutex> Guard(TaskStateLock);
        if (static_cast<size_t>(Index) < MonitorParam.Tasks.size()) {
            CopyTaskSettings(MonitorParam.Tasks[static_cast<size_t>(Index)], Task);
            Found = true;
        }
    }
    // A missing row or a stale index, ShowTaskSummary(-1) included, blanks every value and its
    // tooltip.
    if (!Found) {
        for (QLabel* P : ValuePanels) {
            P->setText(QString());
            P->setToolTip(QString());
        }
        return;
    }
    auto Plain = [](QLabel* P, const std::string& Text) {
        P->setText(Q(Text));
        P->setToolTip(QString());
    };
    // Empty text shows a not-set placeholder. Set text also goes into a plain-text tooltip,
    // because the label may cut it.
    auto Hinted = [](QLabel* P, const std::string& Text) {
        if (Text.empty()) {
            P->setText(QStringLiteral("未设置"));
            P->setToolTip(QString());
        } else {
            P->setText(Q(Text));
            P->setToolTip(PlainToolTip(Q(Text)));
        }
    };
    Plain(ValuePanels[0], Task.Name);
    Hinted(ValuePanels[1], Task.GuideUrl);
    Hinted(ValuePanels[2], Task.PageUrl);
    Hinted(ValuePanels[3], Task.ElementId);
    // Times are kept in milliseconds and shown as whole seconds: 15500 shows as 15.
    Plain(ValuePanels[4], std::to_string(Task.Timeout / 1000u) + " 秒");
    Plain(ValuePanels[5], std::to_string(Task.RefreshInterval / 1000u) + " 秒");
    Hinted(ValuePanels[6], Task.GrabFormula);
    Plain(ValuePanels[7], Task.CompareMode != 0 ? "比较上一屏记录" : "比较所有记录");
    Plain(ValuePanels[8], Task.ClearHtml != 0 ? "是" : "否");
    // The check formula is shown with the grab formula's field names in place of its field bytes.
    Hinted(ValuePanels[9], RenderValidationFormula(Task.CheckFormula, Task.GrabFormula));
    Plain(ValuePanels[10], Task.PushToPlugin != 0 ? "是" : "否");
}

// Field names come from the grab formula in order, and byte N stands for Names[N - 1]. For
// example, with names price and stock, the bytes 0x01 '>' '9' '&' 0x02 '>' '0' first give
// "price>9&stock>0". The second pass then turns this into "price>9_并且_stock>0".
std::string TFrame2::RenderValidationFormula(std::string_view CheckFormula, std::string_view GrabFormula) {
    TStringList Names;
    GetFieldNames(GrabFormula, &Names);
    const int Count = Names.Count();
    auto IsOperator = [](char C) {
        switch (C) {
        case '\0': case '!': case '#': case '*': case '+': case '-': case '/': case '<': case '=': case '>':
        case '^':
            return true;
        default:
            return false;
        }
    };
    // A field byte is the byte just before an operator character; it is replaced by its name.
    std::string Fields;
    Fields.reserve(CheckFormula.size());
    for (size_t I = 0; I < CheckFormula.size(); ++I) {
        const int N = static_cast<unsigned char>(CheckFormula[I]);
        // The last byte is never replaced, since no byte follows it, and a byte above the name
        // count stays as it is.
        if (I + 1 < CheckFormula.size() && IsOperator(CheckFormula[I + 1]) && N >= 1 && N <= Count)
            Fields += Names[N - 1];
        else
            Fields += CheckFormula[I];
    }
    std::string Out;
    Out.reserve(Fields.size() + 16);
    // This pass runs over the text with the names already in, so '&' and '|' are replaced wherever
    // they occur.
    for (char C : Fields) {
        if (C == '&')
            Out += "_并且_";
        else if (C == '|')
            Out += "_或者_";
        else
            Out += C;
    }
    return Out;
}

// --- Commands -----------------------------------------------------------------------------------

void TFrame2::Button1Click() {
    // The editor gets no task index, then a default name from the boot tick, e.g. "监控任务-90061000";
    // EditorSaved finishes the job.
    MainLink::EditTask(-1);
    MainLink::SetEditorOnSaved([this](TFrame5* Sender) { EditorSaved(Sender); });
    MainLink::SetEditorTaskName("监控任务-" + std::to_string(TickCount()));
    MainLink::ShowEditorModal();
}

void TFrame2::Button2Click() {
    const int Pos = CheckListBox1->ItemIndex();
    // With no selection, nothing opens.
    if (Pos < 0) {
        TUserDialogs::ShowMessage(this, QStringLiteral("先选择要修改的任务！"));
        return;
    }
    bool LoggedIn;
    {
        std::lock_guard<std::mutex> Guard(TaskStateLock);
        LoggedIn = MonitorParam.LoggedIn != 0;
    }
    // Sharing from the editor is allowed only while logged in.
    MainLink::SetEditorShareEnabled(LoggedIn);
    MainLink::SetEditorOnSaved([this](TFrame5* Sender) { EditorSaved(Sender); });
    MainLink::EditTask(ItemTask(Pos));
    MainLink::ShowEditorModal();
}

void TFrame2::EditorSaved(TFrame5* /*Sender*/) {
    // The editor closes first; the saved task's index, and whether it was new, are read from it
    // afterwards.
    MainLink::CloseEditor();
    const int32_t Index = MainLink::EditorTaskIndex();
    // A new task gets an unchecked item at the end, numbered by count as it is appended.
    if (MainLink::EditorIsNew()) AddTaskItem(Index, TaskName(Index), false);
    for (int P = 0; P < CheckListBox1->count(); ++P) {
        if (ItemTask(P) == Index) {
            CheckListBox1->setCurrentRow(P);
            // The name may have changed, so the found item's text and the summary are rebuilt; the
            // store is then saved in list order.
            RenumberItem(P);
            ShowTaskSummary(P);
            break;
        }
    }
    SaveListedStore();
}

void TFrame2::Button3Click() {
    const int Pos = CheckListBox1->ItemIndex();
    if (Pos < 0) return;
    // The editor's task index is reset before the list changes.
    MainLink::EditTask(-1);
    // Only the item goes. Its task stays in MonitorParam.Tasks until SyncTaskArray, but
    // SaveListedStore already leaves it out of the file.
    delete CheckListBox1->takeItem(Pos);
    const int Count = CheckListBox1->count();
    if (Count > 0) {
        // The selection stays at the same position, or moves to the new last item: deleting row 4
        // of 5 selects row 3.
        const int Next = Pos < Count ? Pos : Count - 1;
        CheckListBox1->setCurrentRow(Next);
        ShowTaskSummary(Next);
    } else {
        ShowTaskSummary(-1);
    }
    // The rows from the deleted position down have shifted up one and are renumbered.
    for (int P = Pos; P < Count; ++P) RenumberItem(P);
    SaveListedStore();
}

void TFrame2::N1Click() {
    const int Pos = CheckListBox1->ItemIndex();
    if (Pos < 0) return;
    // The editor index is reset even when the item is already at the top and nothing moves.
    MainLink::EditTask(-1);
    if (Pos == 0) return;
    MoveItem(Pos, Pos - 1);
    RenumberItem(Pos - 1);
    RenumberItem(Pos);
    SaveListedStore();
}

void TFrame2::N2Click() {
    const int Pos = CheckListBox1->ItemIndex();
    if (Pos < 0) return;
    MainLink::EditTask(-1);
    if (Pos == CheckListBox1->count() - 1) return;
    MoveItem(Pos, Pos + 1);
    RenumberItem(Pos);
    RenumberItem(Pos + 1);
    SaveListedStore();
}

void TFrame2::CheckListBox1MouseDown(QObject* /*Sender*/, Qt::MouseButton /*Button*/, QPoint Pos) {
    // The press point is kept so the drag handlers can find the dragged item.
    DragStart = Pos;
}

bool TFrame2::CheckListBox1DragOver(QObject* /*Sender*/, QObject* Source, QPoint Pos) {
    // Drops are accepted only from this list, and only onto an item other than the one under the
    // press point.
    if (Source != CheckListBox1) return false;
    QListWidgetItem* From = CheckListBox1->itemAt(DragStart);
    QListWidgetItem* To = CheckListBox1->itemAt(Pos);
    return From && To && From != To;
}

void TFrame2::CheckListBox1DragDrop(QObject* /*Sender*/, QObject* /*Source*/, QPoint Pos) {
    QListWidgetItem* Target = CheckListBox1->itemAt(Pos);
    if (!Target) return;
    const int To = CheckListBox1->row(Target);
    // The moved item is the selected one, which the press that began the drag selected.
    const int From = CheckListBox1->ItemIndex();
    if (From < 0) return;
    MainLink::EditTask(-1);
    MoveItem(From, To);
    // Every row from the lower of the two positions down is renumbered, which covers all rows that
    // shifted.
    for (int P = std::min(From, To); P < CheckListBox1->count(); ++P) RenumberItem(P);
    SaveListedStore();
}

void TFrame2::N9Click() {
    const int Pos = CheckListBox1->ItemIndex();
    if (Pos < 0) return;
    const int32_t Source = ItemTask(Pos);
    int32_t NewIndex;
    std::string Name;
    {
        std::lock_guard<std::mutex> Guard(TaskStateLock);
        // A stale index leaves the clone undone.
        if (Source < 0 || static_cast<size_t>(Source) >= MonitorParam.Tasks.size()) return;
        TTaskParam Copy;
        CopyTaskSettings(MonitorParam.Tasks[static_cast<size_t>(Source)], Copy);
        Name = Copy.Name;
        // The copy goes to the end of MonitorParam.Tasks, but its item sits just under the source,
        // unchecked.
        MonitorParam.Tasks.push_back(std::move(Copy));
        NewIndex = static_cast<int32_t>(MonitorParam.Tasks.size() - 1);
    }
    auto* It = new QListWidgetItem;
    It->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    It->setData(Qt::UserRole, NewIndex);
    It->setCheckState(Qt::Unchecked);
    CheckListBox1->insertItem(Pos + 1, It);
    // The new item starts without text; this renumbering gives it its number and the copied name,
    // and shifts the rows below.
    for (int P = Pos + 1; P < CheckListBox1->count(); ++P) RenumberItem(P);
    SaveListedStore();
}

void TFrame2::N12Click() {
    // Sets every box without saving. The checks reach MonitorParam at the next SyncTaskArray, and
    // the file at the next SaveListedStore.
    for (int P = 0; P < CheckListBox1->count(); ++P)
        if (!CheckListBox1->Checked(P)) CheckListBox1->SetChecked(P, true);
}

void TFrame2::N13Click() {
    for (int P = 0; P < CheckListBox1->count(); ++P) CheckListBox1->SetChecked(P, !CheckListBox1->Checked(P));
}

void TFrame2::PopupMenu1Popup() {
    const int Count = CheckListBox1->count();
    const int Pos = CheckListBox1->ItemIndex();
    // Move up is disabled only on an empty list, or when the first of two or more items is
    // selected. With one item or no selection it stays enabled, and N1Click does nothing.
    N1->setEnabled(Count > 0 && !(Count >= 2 && Pos == 0));
    N2->setEnabled(Count > 0 && !(Count >= 2 && Pos == Count - 1));
    bool AnyChecked = false;
    for (int P = 0; P < Count && !AnyChecked; ++P) AnyChecked = CheckListBox1->Checked(P);
    // Save-as needs at least one checked item; clone needs a selection.
    N4->setEnabled(AnyChecked);
    N9->setEnabled(Pos >= 0);
    N8->setEnabled(true);
    N12->setEnabled(true);
    N13->setEnabled(true);
}

void TFrame2::EnableAllMenuItems() {
    // After the menu closes, all commands are enabled again so their shortcuts keep working.
    for (QAction* A : {N1, N2, N4, N8, N9, N12, N13}) A->setEnabled(true);
}

void TFrame2::ShowPopup(const QPoint& Pos) {
    PopupMenu1->exec(CheckListBox1->viewport()->mapToGlobal(Pos));
}

// Snapshots each row's task index, selection and check state from the widgets.
std::vector<TFrame2::TListedItem> TFrame2::ListedItems() const {
    std::vector<TListedItem> Items;
    Items.reserve(static_cast<size_t>(CheckListBox1->count()));
    for (int P = 0; P < CheckListBox1->count(); ++P)
        Items.push_back({ItemTask(P), CheckListBox1->item(P)->isSelected(), CheckListBox1->Checked(P)});
    return Items;
}

// Both callers hold TaskStateLock. A stale index leaves a default task in that slot, and the
// list's selected and checked state overrides the copied flags.
std::vector<TTaskParam> TFrame2::ListedTasks(const std::vector<TListedItem>& Items) {
    std::vector<TTaskParam> Listed(Items.size());
    for (size_t P = 0; P < Items.size(); ++P) {
        const int32_t T = Items[P].Task;
        if (T >= 0 && static_cast<size_t>(T) < MonitorParam.Tasks.size())
            CopyTaskSettings(MonitorParam.Tasks[static_cast<size_t>(T)], Listed[P]);
        Listed[P].Selected = Items[P].Selected ? 1 : 0;
        Listed[P].Checked = Items[P].Checked ? 1 : 0;
    }
    return Listed;
}

void TFrame2::SyncTaskArray() {
    const std::vector<TListedItem> Items = ListedItems();
    {
        std::lock_guard<std::mutex> Guard(TaskStateLock);
        // Fresh is built in full before MonitorParam.Tasks is overwritten, since it reads from the
        // array being replaced.
        const std::vector<TTaskParam> Fresh = ListedTasks(Items);
        // The array is cut or grown to the list's size, which drops the tasks whose items were
        // deleted.
        MonitorParam.Tasks.resize(Fresh.size());
        for (size_t P = 0; P < Fresh.size(); ++P) CopyTaskSettings(Fresh[P], MonitorParam.Tasks[P]);
    }
    // After the rewrite the array follows list order, so each item's index becomes its row: items
    // pointing at tasks 2 and 0 end up pointing at 0 and 1.
    for (int P = 0; P < CheckListBox1->count(); ++P) CheckListBox1->item(P)->setData(Qt::UserRole, P);
}

void TFrame2::SaveListedStore() {
    const std::vector<TListedItem> Items = ListedItems();
    // A separate copy holds the list-ordered tasks and the header fields, so saving does not
    // reorder MonitorParam itself.
    TMonitorParam Listed;
    {
        std::lock_guard<std::mutex> Guard(TaskStateLock);
        Listed.Tasks = ListedTasks(Items);
        Listed.AutoEnd = MonitorParam.AutoEnd;
        Listed.EndFlags = MonitorParam.EndFlags;
        Listed.Reserved = MonitorParam.Reserved;
        Listed.Nickname = MonitorParam.Nickname;
        Listed.PasswordDigest = MonitorParam.PasswordDigest;
    }
    const std::string Path = TaskStorePath();
    try {
        SaveTaskStore(Listed, Path, true);
    } catch (const std::exception& E) {
        // A failed save is reported and not rethrown; the list stays as it is.
        TUserDialogs::ShowError(this, QString::fromStdString(FileErrorText("无法保存任务文件", Path, E)));
    }
}

void TFrame2::Button4Click() {
    // Syncing first hands OnExecute the tasks in list order, with the checks the user set.
    SyncTaskArray();
    if (OnExecute) OnExecute(this);
}

void TFrame2::N4Click() {
    TMonitorParam Set; // header all zero or empty
    std::string Nickname, Digest;
    {
        std::lock_guard<std::mutex> Guard(TaskStateLock);
        for (int P = 0; P < CheckListBox1->count(); ++P) {
            // Only checked items with a valid task index are exported, in list order.
            if (!CheckListBox1->Checked(P)) continue;
            const int32_t T = ItemTask(P);
            if (T < 0 || static_cast<size_t>(T) >= MonitorParam.Tasks.size()) continue;
            TTaskParam Copy;
            CopyTaskSettings(MonitorParam.Tasks[static_cast<size_t>(T)], Copy);
            Set.Tasks.push_back(std::move(Copy));
        }
        Nickname = MonitorParam.Nickname;
        Digest = MonitorParam.PasswordDigest;
    }
    if (Set.Tasks.empty()) {
        TUserDialogs::ShowMessage(this, QStringLiteral("请先勾选需要另存的任务！"));
        return;
    }
    const QString Title = QString::number(Set.Tasks.size()) + QStringLiteral("个监控任务另存为");
    const QString File = TUserDialogs::SaveFileName(this, Title, QStringLiteral("*.net"), QStringLiteral("net"));
    if (File.isEmpty()) return;
    bool WithLogin = false;
    // Login data is offered only when both the nickname and the digest are set, and goes in only
    // on a yes.
    if (!Nickname.empty() && !Digest.empty() &&
        TUserDialogs::AskYesNo(this, QStringLiteral("另存配置文件，是否保存用户名、密码？"))) {
        Set.Nickname = Nickname;
        Set.PasswordDigest = Digest;
        WithLogin = true;
    }
    const std::string FileName = File.toStdString();
    bool Created = false;
    try {
        // A file with login data is readable by its owner only.
        if (WithLogin) Created = PrepareOwnerOnlyFile(FileName);
        SaveTaskStore(Set, FileName, false);
    } catch (const std::exception& E) {
        // A file that this call created is removed on failure; a file that already existed is
        // left.
        if (Created) unlink(FileName.c_str());
        TUserDialogs::ShowError(this, QString::fromStdString(FileErrorText("无法保存文件", FileName, E)));
    }
}

void TFrame2::N8Click() {
    const QString File = TUserDialogs::OpenFileName(this, QString(), QStringLiteral("*.net"), QStringLiteral("net"));
    if (File.isEmpty()) return;
    TMonitorParam Set;
    bool Loaded = false;
    try {
        // An exception means the file could not be read; false means it was read but its contents
        // were rejected.
        Loaded = LoadTaskStore(File.toStdString(), Set);
    } catch (const std::exception& E) {
        TUserDialogs::ShowError(this, QString::fromStdString(FileErrorText("无法读取文件", File.toStdString(), E)));
        return;
    }
    if (!Loaded) {
        TUserDialogs::ShowMessage(this, QStringLiteral("错误:文件内部错误，无法读取..."));
        return;
    }
    int32_t First;
    {
        std::lock_guard<std::mutex> Guard(TaskStateLock);
        // Imported tasks are appended after the existing ones, and First is the index of the first
        // new one. The file's login fields are not taken over.
        First = static_cast<int32_t>(MonitorParam.Tasks.size());
        for (const TTaskParam& T : Set.Tasks) {
            TTaskParam Copy;
            CopyTaskSettings(T, Copy);
            MonitorParam.Tasks.push_back(std::move(Copy));
        }
    }
    for (size_t I = 0; I < Set.Tasks.size(); ++I)
        AddTaskItem(First + static_cast<int32_t>(I), Set.Tasks[I].Name, false);
    SaveListedStore();
}

void TFrame2::Button8Click() {
    MainLink::ShowSettings([this](QObject* Sender) { SettingsConfirmed(Sender); });
}

void TFrame2::SettingsConfirmed(QObject* /*Sender*/) {
    MainLink::CloseSettings();
    bool LoggedIn;
    {
        std::lock_guard<std::mutex> Guard(TaskStateLock);
        LoggedIn = MonitorParam.LoggedIn != 0;
    }
    // Trial logs out if logged in. Relogin logs out if logged in and then fires OnRelogin. Staying
    // logged in changes nothing.
    switch (MainLink::SettingsLoginChoice()) {
    case MainLink::TLoginChoice::Trial:
        if (LoggedIn) Button5Click();
        break;
    case MainLink::TLoginChoice::Relogin:
        if (LoggedIn) Button5Click();
        if (OnRelogin) OnRelogin(this);
        break;
    case MainLink::TLoginChoice::LoggedIn:
        break;
    }
    // The automatic end, the shutdown flags and the login as they now stand reach the disk at
    // once: a crash or a power cut afterwards does not bring the old ones back.
    SaveListedStore();
}

void TFrame2::Button5Click() {
    bool WasLoggedIn;
    {
        std::lock_guard<std::mutex> Guard(TaskStateLock);
        MonitorParam.Nickname.clear();
        MonitorParam.PasswordDigest.clear();
        // LoggedIn is read and cleared under the same lock, so only a change from logged in to
        // logged out fires OnLogout.
        WasLoggedIn = MonitorParam.LoggedIn != 0;
        MonitorParam.LoggedIn = 0;
    }
    if (WasLoggedIn && OnLogout) OnLogout(this);
}

void TFrame2::Label41Click() {
    const std::string Url = ServiceUrl("Help.php");
    // An empty address opens nothing.
    if (Url.empty()) return;
    QDesktopServices::openUrl(QUrl(Q(Url)));
}
