// The tool strip on its own: the controls in order, their arrangement and the events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "core/control/Qk_Control.h"
#include "editor/myFrame7.h"
#include "tests/support/BrowserTestEnv.h"

// Tool(I) walks the controls by index, so the order of Names is the order ArrangeTools and
// ShownTools refer to; index 7 is CheckBox1.
TEST(ToolStripTest, ControlsAndTheirTexts) {
    browser_test::App();
    TFrame7 Strip;
    const char* Names[] = {"Edit1", "UpDown1", "SpeedButton7", "SpeedButton2", "SpeedButton3", "SpeedButton8",
                           "SpeedButton4", "CheckBox1"};
    for (int I = 0; I < TFrame7::ToolCount; ++I) EXPECT_EQ(Strip.Tool(I)->objectName(), Names[I]);
    EXPECT_EQ(Strip.Edit1->HintText(), QString::fromUtf8(" 查找..."));
    EXPECT_TRUE(Strip.Edit1->Text().isEmpty());
    EXPECT_FALSE(Strip.UpDown1->isEnabled());
    EXPECT_FALSE(Strip.SpeedButton7->isEnabled());
    EXPECT_EQ(Strip.SpeedButton2->text(), QString::fromUtf8("标记"));
    EXPECT_EQ(Strip.SpeedButton3->text(), QString::fromUtf8("清除"));
    EXPECT_EQ(Strip.SpeedButton4->text(), QString::fromUtf8("提取公式"));
    EXPECT_EQ(Strip.CheckBox1->text(), QString::fromUtf8("保存测试结果"));
    // SpeedButton7 starts both disabled and hidden, and the up-down starts disabled, on a strip
    // that was never arranged.
    EXPECT_TRUE(Strip.SpeedButton7->isHidden());
}

TEST(ToolStripTest, ArrangeToolsShowsTheListInOrderAndSizesTheStrip) {
    browser_test::App();
    TFrame7 Strip;
    Strip.show();
    // ArrangeTools takes a list of tool indexes; {7} shows only CheckBox1 and hides indexes 0 to
    // 6.
    Strip.ArrangeTools({7});
    EXPECT_EQ(Strip.ShownTools(), std::vector<int>{7});
    for (int I = 0; I < 7; ++I) EXPECT_TRUE(Strip.Tool(I)->isHidden()) << I;
    EXPECT_FALSE(Strip.CheckBox1->isHidden());
    // The width with one tool is kept so the later arrangement of seven tools can be checked to
    // widen the strip.
    const int Narrow = Strip.width();
    Strip.ArrangeTools({0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(Strip.ShownTools(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(Strip.CheckBox1->isHidden());
    for (int I = 0; I < 7; ++I) EXPECT_FALSE(Strip.Tool(I)->isHidden()) << I;
    EXPECT_GT(Strip.width(), Narrow);
    browser_test::PumpFor(50);
    // Left to right in list order.
    for (int I = 1; I < 7; ++I) EXPECT_LT(Strip.Tool(I - 1)->x(), Strip.Tool(I)->x()) << I;
}

// Each handler is a callable the owner assigns; events are recorded in Got so their order is
// checked at the end.
TEST(ToolStripTest, EventsReachTheOwner) {
    browser_test::App();
    TFrame7 Strip;
    Strip.show();
    std::vector<std::string> Got;
    Strip.OnSpeedButton2Click = [&] { Got.push_back("mark"); };
    Strip.OnSpeedButton3Click = [&] { Got.push_back("clear"); };
    Strip.OnSpeedButton4Click = [&] { Got.push_back("extract"); };
    Strip.OnUpDown1Click = [&](bool Next) { Got.push_back(Next ? "next" : "prev"); };
    int Changes = 0;
    Strip.OnEdit1Change = [&] { ++Changes; };
    Strip.OnEdit1KeyPress = [&](QChar Key) {
        if (Key.unicode() == 13) Got.push_back("enter");
    };
    Strip.SpeedButton2->click();
    Strip.SpeedButton3->click();
    Strip.SpeedButton4->click();
    // UpDown1 is still disabled here, so this click must add nothing: the expected list has no
    // entry before "next".
    Strip.UpDown1->Click(true); // disabled: nothing
    Strip.UpDown1->setEnabled(true);
    Strip.UpDown1->NextButton->click();
    Strip.UpDown1->PrevButton->click();
    Strip.Edit1->setFocus();
    Strip.Edit1->SetText(std::string("abc"));
    // The key event carries the text "\r", so OnEdit1KeyPress sees a character with code 13 and
    // records "enter".
    QKeyEvent Press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(Strip.Edit1, &Press);
    EXPECT_EQ(Got, (std::vector<std::string>{"mark", "clear", "extract", "next", "prev", "enter"}));
    // SetText must fire OnEdit1Change at least once; the test does not fix how many times.
    EXPECT_GE(Changes, 1);
}
