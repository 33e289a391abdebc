// The tool strip of the editor's pages: the find box with its arrows, the mark button ("标记" on
// the browser tab, "字段符" on the pseudo-code tab), "清除", "提取公式" and "保存测试结果". The editor
// body holds it as Frame71 in the page control's tab row; its handlers are the body's methods,
// bound to the events below.
//
// Every member runs on the UI thread.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <vector>

class THintEdit;

// A pair of arrow buttons, left for "previous" and right for "next", with a position in a range
// (a horizontal up-down control).
class TUpDown : public QWidget {
    Q_OBJECT
  public:
    explicit TUpDown(QWidget* Parent = nullptr);

    QToolButton* PrevButton = nullptr; // left
    QToolButton* NextButton = nullptr; // right
    int Min = -1000;
    int Max = 1000;
    int Position = 0;

    // A button was pressed: Next tells which.
    std::function<void(bool Next)> OnClick;

    // Presses a button as the user would (tests).
    void Click(bool Next);
};

class TFrame7 : public QFrame {
    Q_OBJECT
  public:
    explicit TFrame7(QWidget* Parent = nullptr);

    // --- Components, in the order ArrangeTools indexes them ---------------------------------
    THintEdit* Edit1 = nullptr;          // 0: search text, hint " 查找..."
    TUpDown* UpDown1 = nullptr;          // 1: previous / next
    QToolButton* SpeedButton7 = nullptr; // 2: separator
    QToolButton* SpeedButton2 = nullptr; // 3: "标记" / "字段符"
    QToolButton* SpeedButton3 = nullptr; // 4: "清除"
    QToolButton* SpeedButton8 = nullptr; // 5: separator
    QToolButton* SpeedButton4 = nullptr; // 6: "提取公式"
    QCheckBox* CheckBox1 = nullptr;      // 7: "保存测试结果"

    // The controls by index.
    QWidget* Tool(int Index) const;
    static constexpr int ToolCount = 8;

    // Shows the controls of Indexes in that order from the left and hides the others; the strip
    // becomes as wide as the shown controls.
    void ArrangeTools(const std::vector<int>& Indexes);
    // The indexes of the shown controls, left to right.
    std::vector<int> ShownTools() const;

    // --- Events, bound by the editor body ---------------------------------------------------
    std::function<void()> OnSpeedButton2Click;
    std::function<void()> OnSpeedButton3Click;
    std::function<void()> OnSpeedButton4Click;
    std::function<void(bool Next)> OnUpDown1Click;
    std::function<void()> OnEdit1Change;
    // A typed character; Key 13 is Enter.
    std::function<void(QChar Key)> OnEdit1KeyPress;

  private:
    QHBoxLayout* Layout_ = nullptr;
    std::vector<int> Shown_;
};
