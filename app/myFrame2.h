// The task list: every task of MonitorParam.Tasks in a check list, a read-only summary of the
// selected task, and the commands that create, change, delete, reorder, clone, check, import and
// export tasks. While the frame is shown the list is the authority on order, check marks and
// selection; SyncTaskArray rebuilds the task array from it (before every start and at exit).
//
// List items: the item at position p reads "<p + 1> - <task name>"; its task index in Tasks is
// kept in Qt::UserRole.
#pragma once

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPoint>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/TaskStore.h"
#include "core/control/Qk_Control.h"

class TFrame5;
class TFrame8;

// A check list with the VCL's automatic internal drag: pressing the left button on an item and
// moving the mouse beyond the drag distance drags inside the list; releasing drops where the
// mouse is. The owner decides through OnDragOver whether a drop is accepted.
class TCheckListBox : public QListWidget {
    Q_OBJECT
  public:
    explicit TCheckListBox(QWidget* Parent = nullptr);

    bool Checked(int Row) const;
    void SetChecked(int Row, bool Value);
    // The first selected row, -1 for none.
    int ItemIndex() const;
    bool Dragging() const { return Dragging_; }

    std::function<void(QObject* Sender, Qt::MouseButton Button, QPoint Pos)> OnMouseDown;
    std::function<bool(QObject* Sender, QObject* Source, QPoint Pos)> OnDragOver;
    std::function<void(QObject* Sender, QObject* Source, QPoint Pos)> OnDragDrop;
    TQNotifyEvent OnDblClick;

  protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;

  private:
    QPoint PressPos_;
    bool Pressed_ = false;
    bool Dragging_ = false;
};

class TFrame2 : public QWidget {
    Q_OBJECT
  public:
    static constexpr int FrameWidth = 343;
    static constexpr int FrameHeight = 527;

    // Builds the frame, collects the value panels, fills the list from Tasks and shows the
    // summary of the selected task.
    explicit TFrame2(QWidget* Owner = nullptr);
    ~TFrame2() override;

    // --- Components ------------------------------------------------------------------------
    QGroupBox* GroupBox2 = nullptr; // "[ 任务管理 ]"
    TCheckListBox* CheckListBox1 = nullptr;
    QPushButton* Button1 = nullptr; // "新建"
    QPushButton* Button2 = nullptr; // "修改"
    QPushButton* Button3 = nullptr; // "删除"
    QPushButton* Button4 = nullptr; // "执行"
    QPushButton* Button8 = nullptr; // "···" (options)
    QGroupBox* GroupBox1 = nullptr; // "[ 任务概要 ]"
    std::array<QLabel*, 11> RowLabels{};   // Label11..Label21
    std::array<QLabel*, 11> ValueLabels{}; // StaticText11..StaticText21
    QLabel* Label40 = nullptr;             // "v 1.9.1"
    TLinkLabel* Label41 = nullptr;         // help link
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;  // "上移(点选)"  Ctrl+U
    QAction* N2 = nullptr;  // "下移(点选)"  Ctrl+D
    QAction* N11 = nullptr; // separator
    QAction* N12 = nullptr; // "全选(勾选)"  Ctrl+A
    QAction* N13 = nullptr; // "反选(勾选)"  Ctrl+R
    QAction* N7 = nullptr;  // separator
    QAction* N9 = nullptr;  // "克隆(点选)"  Ctrl+C
    QAction* N3 = nullptr;  // separator
    QAction* N8 = nullptr;  // "导入"        Ctrl+I
    QAction* N4 = nullptr;  // "另存(勾选)为..." Ctrl+S

    // --- Fields ----------------------------------------------------------------------------
    // The eleven summary value panels, in row order.
    std::array<QLabel*, 11> ValuePanels{};
    // Where the mouse button last went down in the list (list coordinates).
    QPoint DragStart;

    // --- Events (set by the main window; raised only when assigned, with the frame) ---------
    TQNotifyEvent OnExecute; // "执行": the checked tasks are to run
    TQNotifyEvent OnRelogin; // the user asked to log in again
    TQNotifyEvent OnLogout;  // the user was logged out

    // --- Methods ---------------------------------------------------------------------------
    void CollectValuePanels();
    void FillTaskList();
    void ShowSelectedSummary();
    void ShowTaskSummary(int Position);
    static std::string RenderValidationFormula(std::string_view CheckFormula, std::string_view GrabFormula);
    void RenumberItem(int Position);
    // Rebuilds Tasks in list order (under TaskStateLock).
    void SyncTaskArray();
    // Writes the task store as the list shows it (order, ticks, selection) without touching the
    // array, so that a crash loses no saved change; a failed write is told in one error box
    // naming the file and the reason. Run after every command that changes the tasks.
    void SaveListedStore();
    // Handler of the editor's OnSaved.
    void EditorSaved(TFrame5* Sender);
    // Handler of the options frame's OnOK.
    void SettingsConfirmed(QObject* Sender);
    // The logout routine.
    void Button5Click();

    // The task index of the item at Position (-1 outside the list).
    int32_t ItemTask(int Position) const;

    // --- Handlers --------------------------------------------------------------------------
    void CheckListBox1Click();
    void CheckListBox1MouseDown(QObject* Sender, Qt::MouseButton Button, QPoint Pos);
    bool CheckListBox1DragOver(QObject* Sender, QObject* Source, QPoint Pos);
    void CheckListBox1DragDrop(QObject* Sender, QObject* Source, QPoint Pos);
    void Button1Click(); // "新建"
    void Button2Click(); // "修改" (and a double click on the list)
    void Button3Click(); // "删除"
    void Button4Click(); // "执行"
    void Button8Click(); // "···"
    void N1Click();
    void N2Click();
    void N4Click();
    void N8Click();
    void N9Click();
    void N12Click();
    void N13Click();
    void PopupMenu1Popup();
    void Label41Click();

  private:
    // The list's items in order: each one's task index, selection and tick.
    struct TListedItem {
        int32_t Task;
        bool Selected, Checked;
    };
    std::vector<TListedItem> ListedItems() const;
    // The tasks of Items with their settings and each item's selection and tick; call it with
    // TaskStateLock held.
    static std::vector<TTaskParam> ListedTasks(const std::vector<TListedItem>& Items);
    void AddTaskItem(int32_t TaskIndex, const std::string& Name, bool Checked);
    void MoveItem(int From, int To);
    std::string TaskName(int32_t TaskIndex) const;
    void EnableAllMenuItems();
    void ShowPopup(const QPoint& Pos);
};
