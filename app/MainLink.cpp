/*
 * Routes the frames' calls to the main window, the task editor and the browser window through the
 * globals Form1, Form2 and Form3. When one of these does not exist, the call falls back to the
 * frame's own top-level window, or does nothing and returns an empty or neutral value. Caption and
 * status calls prefer Form1 and otherwise use the window title or a status bar found under the
 * window. Editor calls reach the frame held by Form2. Settings calls reach the options frame that
 * Form3 hosts, which HostSettingsFrame creates and hands over.
 */
#include "app/MainLink.h"

#include <QPointer>

#include <exception>

#include "app/Unit1.h"
#include "app/myFrame4.h"
#include "app/myFrame2.h"
#include "app/myFrame8.h"
#include "core/TaskStore.h"
#include "editor/Unit2.h"
#include "editor/Unit3.h"

namespace MainLink {

namespace {
// Null when no frame is given, otherwise the top-level window that holds the frame.
QWidget* MainWindow(QWidget* Frame) {
    return Frame ? Frame->window() : nullptr;
}
// Form1 wins when it exists; otherwise only a direct child of the window named StatusBar1 is
// found, so a bar nested deeper gives null.
TPanelStatusBar* MainStatusBar(QWidget* Frame) {
    if (Form1) return Form1->StatusBar1;
    QWidget* W = MainWindow(Frame);
    if (!W) return nullptr;
    return W->findChild<TPanelStatusBar*>("StatusBar1", Qt::FindDirectChildrenOnly);
}
} // namespace

// Gives an empty string when neither Form1 nor a window for the frame exists.
std::string Caption(QWidget* Frame) {
    if (Form1) return Form1->Caption();
    QWidget* W = MainWindow(Frame);
    return W ? W->windowTitle().toStdString() : std::string();
}

void SetCaption(QWidget* Frame, const std::string& Text) {
    if (Form1) return Form1->SetCaption(Text);
    if (QWidget* W = MainWindow(Frame)) W->setWindowTitle(QString::fromStdString(Text));
}

// A missing bar or an index outside 0 to PanelCount-1 is ignored without a sign; for example,
// Index 6 on a six-panel bar writes nothing.
void SetStatusPanel(QWidget* Frame, int Index, const std::string& Text) {
    TPanelStatusBar* Bar = MainStatusBar(Frame);
    if (Bar && Index >= 0 && Index < Bar->PanelCount()) Bar->SetPanelText(Index, Text);
}

void SaveSettings(QWidget* Frame) {
    if (Form1) {
        Form1->SaveSettings();
        return;
    }
    // A panel outside the main window: the store as the settings stand.
    const std::string Path = TaskStorePath();
    // A save failure is caught here and shown in a box with the path and the reason, so it never
    // reaches the caller.
    try {
        SaveTaskStore(MonitorParam, Path, true);
    } catch (const std::exception& E) {
        TUserDialogs::ShowError(Frame, QString::fromStdString(FileErrorText("无法保存任务文件", Path, E)));
    }
}

void ShowSignUp(QWidget*) {
    if (!Form3) return;
    // exec runs its own event loop, during which the window may be destroyed; the QPointer becomes
    // null then, and SetBrowserMode is skipped.
    QPointer<TForm3> Window(Form3);
    Window->SetSignUpMode();
    Window->exec();
    if (Window) Window->SetBrowserMode();
}

namespace {
// Every editor call below becomes a no-op, false or -1 when Form2 or its editor is missing.
TFrame5* Editor() {
    return Form2 ? Form2->Editor : nullptr;
}
} // namespace

void EditTask(int32_t Index) {
    if (TFrame5* E = Editor()) E->EditTask(Index);
}

void SetEditorOnSaved(std::function<void(TFrame5*)> Handler) {
    if (TFrame5* E = Editor()) E->OnSaved = std::move(Handler);
}

bool EditorIsNew() {
    TFrame5* E = Editor();
    return E && E->IsNew;
}

int32_t EditorTaskIndex() {
    TFrame5* E = Editor();
    return E ? E->TaskIndex : -1;
}

void SetEditorTaskName(const std::string& Name) {
    if (TFrame5* E = Editor()) SetLineEditText(E->Edit1, Name);
}

void SetEditorShareEnabled(bool Enabled) {
    if (TFrame5* E = Editor()) {
        E->Button1->setEnabled(Enabled);
        E->CheckBox2->setEnabled(Enabled);
    }
}

void ShowEditorModal() {
    if (Form2) Form2->exec();
}

void CloseEditor() {
    if (Form2) Form2->close();
}

// A null window gives null and creates no frame; otherwise the frame is created without a parent,
// and the callback captures it by pointer to reload its settings.
TFrame8* HostSettingsFrame(TForm3* Window) {
    if (!Window) return nullptr;
    auto* Frame = new TFrame8;
    Window->HostSettingsFrame(Frame, [Frame] { Frame->LoadSettings(); });
    return Frame;
}

// qobject_cast gives null when the hosted frame is not a TFrame8.
TFrame8* SettingsFrame(const TForm3* Window) {
    return Window ? qobject_cast<TFrame8*>(Window->SettingsFrame) : nullptr;
}

void ShowSettings(std::function<void(QObject*)> OnOK) {
    TFrame8* Frame = SettingsFrame(Form3);
    if (!Frame) return;
    Form3->SetSettingsMode();
    // Replaces any earlier OK handler; an empty OnOK makes OK do nothing beyond the frame's own
    // work.
    Frame->OnOK = [OnOK](TFrame8* Sender) {
        if (OnOK) OnOK(Sender);
    };
    Form3->exec();
}

void CloseSettings() {
    if (!Form3) return;
    if (Form3->SettingsFrame) Form3->SettingsFrame->hide();
    Form3->close();
}

TLoginChoice SettingsLoginChoice() {
    TFrame8* Frame = SettingsFrame(Form3);
    if (!Frame) return TLoginChoice::LoggedIn;
    // RadioButton4 is tested first, so if both were checked, Trial wins; no frame, or neither
    // checked, gives LoggedIn.
    if (Frame->RadioButton4->isChecked()) return TLoginChoice::Trial;
    if (Frame->RadioButton6->isChecked()) return TLoginChoice::Relogin;
    return TLoginChoice::LoggedIn;
}

} // namespace MainLink
