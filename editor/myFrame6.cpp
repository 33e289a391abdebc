/*
 * Builds one condition row of the validation formula. The connector list sits alone, centred, on a
 * top line. The bottom line holds first field, operator, second field, comparison, value box and
 * "删除". The free helpers create and fill the row's drop-down lists. Choice reads the row into a
 * TConditionChoice and SetChoice writes one back, both through list indexes. "删除" hands the row
 * itself to OnDelete, so the owner decides how to remove it.
 */
#include "editor/myFrame6.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

QComboBox* NewDropDownList(QWidget* Parent, const char* Name, int Width, const std::vector<std::string>& Items) {
    auto* C = new QComboBox(Parent);
    C->setObjectName(Name);
    C->setEditable(false);
    C->setMinimumWidth(Width);
    SetDropDownItems(C, Items);
    // A non-empty list starts on its first item rather than with no selection.
    if (!Items.empty()) C->setCurrentIndex(0);
    return C;
}

QComboBox* NewFieldList(QWidget* Parent, const char* Name) {
    // A field list starts with a single empty item and a designed width of 81; the real field
    // names are filled in later through SetDropDownItems.
    QComboBox* C = NewDropDownList(Parent, Name, 81, {""});
    // The names are left out of the list's size: its designed width holds.
    C->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    C->setMinimumContentsLength(0);
    return C;
}

void SetDropDownItems(QComboBox* List, const std::vector<std::string>& Items) {
    List->clear();
    for (const std::string& S : Items) List->addItem(QString::fromStdString(S));
}

void SelectListIndex(QComboBox* List, int Index) {
    // An index outside 0..count-1 becomes -1, meaning no selection; for example, index 5 on a
    // three-item list clears the selection instead of failing.
    List->setCurrentIndex(Index >= 0 && Index < List->count() ? Index : -1);
}

int ListFieldIndex(const QComboBox* List) {
    // No selection counts as field 0, so a field index read back is never negative.
    return List->currentIndex() < 0 ? 0 : List->currentIndex();
}

TFrame6::TFrame6(QWidget* Owner) : QFrame(Owner) {
    auto* Outer = new QVBoxLayout(this);
    Outer->setContentsMargins(0, 4, 0, 4);
    Outer->setSpacing(4);
    auto* Top = new QHBoxLayout();
    auto* Bottom = new QHBoxLayout();
    Bottom->setSpacing(ConditionRowGap);
    Outer->addLayout(Top);
    Outer->addLayout(Bottom);

    Button1 = new QPushButton(QStringLiteral("删除"), this);
    Button1->setObjectName("Button1");
    // Never the window's default button: Enter in a text box must not remove the row.
    Button1->setAutoDefault(false);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setMinimumWidth(97);
    ComboBox4 = NewDropDownList(this, "ComboBox4", 73, CompareItems);
    ComboBox3 = NewFieldList(this, "ComboBox3");
    ComboBox2 = NewDropDownList(this, "ComboBox2", 49, OperatorItems);
    ComboBox1 = NewFieldList(this, "ComboBox1");
    ComboBox0 = NewDropDownList(this, "ComboBox0", 57, ConnectorItems);

    // The stretches on both sides keep the connector centred above the row whatever the row's
    // width.
    Top->addStretch(1);
    Top->addWidget(ComboBox0);
    Top->addStretch(1);
    Bottom->addWidget(ComboBox1);
    Bottom->addWidget(ComboBox2);
    Bottom->addWidget(ComboBox3);
    Bottom->addWidget(ComboBox4);
    // Stretch factor 1 gives the value box all the width the fixed-width lists leave over.
    Bottom->addWidget(Edit1, 1);
    Bottom->addWidget(Button1);

    // Tab moves left to right along the bottom line, starting from the connector above it.
    setTabOrder(ComboBox0, ComboBox1);
    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, ComboBox3);
    setTabOrder(ComboBox3, ComboBox4);
    setTabOrder(ComboBox4, Edit1);
    setTabOrder(Edit1, Button1);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TFrame6::Button1Click() {
    // With no handler bound, the click does nothing.
    if (OnDelete) OnDelete(this);
}

TConditionChoice TFrame6::Choice() const {
    TConditionChoice C;
    // Connector and Compare keep -1 when nothing is selected, while the field lists and Op clamp
    // to 0.
    C.Connector = ComboBox0->currentIndex();
    C.FieldA = ListFieldIndex(ComboBox1);
    C.Op = ComboBox2->currentIndex() < 0 ? 0 : ComboBox2->currentIndex();
    C.FieldB = ListFieldIndex(ComboBox3);
    C.Compare = ComboBox4->currentIndex();
    C.Value = Edit1->text().toStdString();
    return C;
}

void TFrame6::SetChoice(const TConditionChoice& C) {
    SelectListIndex(ComboBox0, C.Connector);
    SelectListIndex(ComboBox1, C.FieldA);
    SelectListIndex(ComboBox2, C.Op);
    SelectListIndex(ComboBox3, C.FieldB);
    SelectListIndex(ComboBox4, C.Compare);
    Edit1->setText(QString::fromStdString(C.Value));
}
