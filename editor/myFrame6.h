// One added condition row of the validation formula: connector to the row above, first field,
// operator, second field, comparison, value and "删除".
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editor/EditorText.h"

class TFrame6;

// Drop-down lists of the condition rows: a list without automatic completion filled with Items
// (the first selected); selecting an index the list lacks leaves it without a selection; the
// field number a field list stands for (no selection counts as 0).
QComboBox* NewDropDownList(QWidget* Parent, const char* Name, int Width, const std::vector<std::string>& Items);
void SetDropDownItems(QComboBox* List, const std::vector<std::string>& Items);
void SelectListIndex(QComboBox* List, int Index);
int ListFieldIndex(const QComboBox* List);

// A field list of a condition row: as wide as designed whatever names it holds (the open list is
// as wide as its longest name), so that the columns of all rows line up and a long field name
// cannot widen the field panel.
QComboBox* NewFieldList(QWidget* Parent, const char* Name);
// The gap between neighbouring controls of a condition row, the fixed row's and every added row's
// alike, so that their columns line up.
inline constexpr int ConditionRowGap = 7;

// Raised by "删除" with the row.
using TRowEvent = std::function<void(TFrame6* Row)>;

class TFrame6 : public QFrame {
    Q_OBJECT
  public:
    explicit TFrame6(QWidget* Owner = nullptr);

    QPushButton* Button1 = nullptr; // "删除"
    QLineEdit* Edit1 = nullptr;     // the value
    QComboBox* ComboBox4 = nullptr; // comparison
    QComboBox* ComboBox3 = nullptr; // second field
    QComboBox* ComboBox2 = nullptr; // operator
    QComboBox* ComboBox1 = nullptr; // first field
    QComboBox* ComboBox0 = nullptr; // connector to the condition above

    TRowEvent OnDelete;
    // The row's index in its editor's list of added rows.
    int32_t Tag = 0;

    void SetOnDelete(TRowEvent Handler) { OnDelete = std::move(Handler); }
    void Button1Click();

    // The row's choices (value as typed) and setting them (an index a list lacks leaves it
    // without a selection).
    TConditionChoice Choice() const;
    void SetChoice(const TConditionChoice& C);
};
