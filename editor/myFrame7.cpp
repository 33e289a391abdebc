/*
 * Builds the editor's tool strip and a small arrow-pair control. TFrame7 creates its eight
 * controls and adds them to one row in index order. ArrangeTools then shows a chosen subset, hides
 * the rest and sizes the frame to the shown controls. Each button, arrow or edit event is
 * forwarded to a std::function member that the editor binds; an unbound one does nothing. TUpDown
 * keeps Position within Min..Max and reports every press, even when the position cannot move.
 */
#include "editor/myFrame7.h"

#include <QFont>

#include "core/control/Qk_Control.h"

namespace {

// Flat buttons use auto-raise, so they show no frame until hovered; the strip uses them for its
// "|" separators.
QToolButton* MakeButton(QWidget* Parent, const char* Name, const QString& Caption, int Width, bool Flat) {
    auto* B = new QToolButton(Parent);
    B->setObjectName(Name);
    B->setText(Caption);
    B->setMinimumWidth(Width);
    B->setAutoRaise(Flat);
    B->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return B;
}

} // namespace

TUpDown::TUpDown(QWidget* Parent) : QWidget(Parent) {
    auto* L = new QHBoxLayout(this);
    L->setContentsMargins(0, 0, 0, 0);
    L->setSpacing(0);
    PrevButton = new QToolButton(this);
    PrevButton->setObjectName("PrevButton");
    PrevButton->setArrowType(Qt::LeftArrow);
    NextButton = new QToolButton(this);
    NextButton->setObjectName("NextButton");
    NextButton->setArrowType(Qt::RightArrow);
    L->addWidget(PrevButton);
    L->addWidget(NextButton);
    connect(PrevButton, &QToolButton::clicked, this, [this] { Click(false); });
    connect(NextButton, &QToolButton::clicked, this, [this] { Click(true); });
    setMinimumSize(30, 18);
}

void TUpDown::Click(bool Next) {
    // A disabled control ignores presses, including those made through Click.
    if (!isEnabled()) return;
    if (Next) {
        // Position stops at Max (or Min below), but OnClick still fires, so the handler sees a
        // press even at the limit.
        if (Position < Max) ++Position;
    } else if (Position > Min) {
        --Position;
    }
    if (OnClick) OnClick(Next);
}

TFrame7::TFrame7(QWidget* Parent) : QFrame(Parent) {
    setObjectName("Frame71");
    Layout_ = new QHBoxLayout(this);
    Layout_->setContentsMargins(0, 1, 0, 0);
    Layout_->setSpacing(0);

    Edit1 = new THintEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setFrame(false);
    // Equal minimum and maximum fix the find box at 121 pixels wide.
    Edit1->setMinimumWidth(121);
    Edit1->setMaximumWidth(121);
    Edit1->setFixedHeight(17);
    Edit1->SetHintText(QString::fromUtf8(" 查找..."));
    QFont F = Edit1->font();
    // Several families are listed so that the Chinese hint text finds a matching font on more
    // systems.
    F.setFamilies({"Microsoft YaHei", "Noto Sans CJK SC", "WenQuanYi Micro Hei"});
    Edit1->setFont(F);

    UpDown1 = new TUpDown(this);
    UpDown1->setObjectName("UpDown1");
    // The arrows start disabled, so Click returns early until something enables them.
    UpDown1->setEnabled(false);

    SpeedButton7 = MakeButton(this, "SpeedButton7", "|", 10, true);
    SpeedButton7->setEnabled(false);
    SpeedButton2 = MakeButton(this, "SpeedButton2", QString::fromUtf8("标记"), 56, false);
    SpeedButton3 = MakeButton(this, "SpeedButton3", QString::fromUtf8("清除"), 56, false);
    SpeedButton8 = MakeButton(this, "SpeedButton8", "|", 10, true);
    SpeedButton8->setEnabled(false);
    SpeedButton4 = MakeButton(this, "SpeedButton4", QString::fromUtf8("提取公式"), 72, false);
    CheckBox1 = new QCheckBox(QString::fromUtf8("保存测试结果"), this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setMinimumWidth(105);

    // The controls are added here so the layout owns them from the start; ArrangeTools removes
    // them and adds them again.
    for (int I = 0; I < ToolCount; ++I) Layout_->addWidget(Tool(I));
    // Designed state: everything but the first separator shown.
    std::vector<int> All;
    // The designed set is indexes 0, 1, 3, 4, 5, 6 and 7, which leaves out only SpeedButton7.
    for (int I = 0; I < ToolCount; ++I)
        if (I != 2) All.push_back(I);
    ArrangeTools(All);

    connect(SpeedButton2, &QToolButton::clicked, this, [this] {
        if (OnSpeedButton2Click) OnSpeedButton2Click();
    });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] {
        if (OnSpeedButton3Click) OnSpeedButton3Click();
    });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] {
        if (OnSpeedButton4Click) OnSpeedButton4Click();
    });
    UpDown1->OnClick = [this](bool Next) {
        if (OnUpDown1Click) OnUpDown1Click(Next);
    };
    Edit1->OnChange = [this](QObject*) {
        if (OnEdit1Change) OnEdit1Change();
    };
    Edit1->OnKeyPress = [this](QObject*, QChar& Key) {
        if (OnEdit1KeyPress) OnEdit1KeyPress(Key);
    };
}

QWidget* TFrame7::Tool(int Index) const {
    switch (Index) {
    case 0: return Edit1;
    case 1: return UpDown1;
    case 2: return SpeedButton7;
    case 3: return SpeedButton2;
    case 4: return SpeedButton3;
    case 5: return SpeedButton8;
    case 6: return SpeedButton4;
    case 7: return CheckBox1;
    default: return nullptr;
    }
}

void TFrame7::ArrangeTools(const std::vector<int>& Indexes) {
    // Shown_ is rebuilt from scratch, so ShownTools reports only the latest arrangement.
    Shown_.clear();
    for (int I = 0; I < ToolCount; ++I) {
        Layout_->removeWidget(Tool(I));
        // Every control is hidden first, so only those re-added below become visible.
        Tool(I)->hide();
    }
    int Width = 0;
    for (int I : Indexes) {
        QWidget* W = Tool(I);
        // An index outside 0..7 is skipped and is not recorded in Shown_.
        if (W == nullptr) continue;
        Layout_->addWidget(W);
        W->show();
        Shown_.push_back(I);
        // Each control counts the larger of its minimum width and its size hint. With zero spacing
        // and zero side margins, the sum is the strip's width; for example, the two 56-wide
        // buttons alone add at least 112.
        Width += std::max(W->minimumWidth(), W->sizeHint().width());
    }
    setFixedWidth(Width);
    // The height never drops below 19, even when the shown controls ask for less.
    setFixedHeight(std::max(19, sizeHint().height()));
}

std::vector<int> TFrame7::ShownTools() const {
    return Shown_;
}
