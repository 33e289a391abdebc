#include "app/MainLink.h"

#include "app/Unit1.h"
#include "app/myFrame4.h"

namespace MainLink {

namespace {
QWidget* MainWindow(QWidget* Frame) {
    return Frame ? Frame->window() : nullptr;
}
TPanelStatusBar* MainStatusBar(QWidget* Frame) {
    if (Form1) return Form1->StatusBar1;
    QWidget* W = MainWindow(Frame);
    if (!W) return nullptr;
    return W->findChild<TPanelStatusBar*>("StatusBar1", Qt::FindDirectChildrenOnly);
}
} // namespace

std::string Caption(QWidget* Frame) {
    if (Form1) return Form1->Caption();
    QWidget* W = MainWindow(Frame);
    return W ? W->windowTitle().toStdString() : std::string();
}

void SetCaption(QWidget* Frame, const std::string& Text) {
    if (Form1) return Form1->SetCaption(Text);
    if (QWidget* W = MainWindow(Frame)) W->setWindowTitle(QString::fromStdString(Text));
}

void SetStatusPanel(QWidget* Frame, int Index, const std::string& Text) {
    TPanelStatusBar* Bar = MainStatusBar(Frame);
    if (Bar && Index >= 0 && Index < Bar->PanelCount()) Bar->SetPanelText(Index, Text);
}

void ShowSignUp(QWidget*) {}

void EditTask(int32_t) {}
void SetEditorOnSaved(std::function<void(TFrame5*)>) {}
bool EditorIsNew() {
    return false;
}
int32_t EditorTaskIndex() {
    return -1;
}
void SetEditorTaskName(const std::string&) {}
void SetEditorShareEnabled(bool) {}
void ShowEditorModal() {}
void CloseEditor() {}

void ShowSettings(std::function<void(QObject*)>) {}
void CloseSettings() {}
TLoginChoice SettingsLoginChoice() {
    return TLoginChoice::LoggedIn;
}

} // namespace MainLink
