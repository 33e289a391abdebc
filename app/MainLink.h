// The calls that the login panel and the task list make into the windows around them: the main
// window (caption, status panels), the task editor and the browser window (sign-up picture,
// options). Kept in one place so the frames do not depend on how those windows are reached.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class TForm3;
class TFrame5;
class TFrame8;

namespace MainLink {

// The main window's caption and status panels, seen from a frame on it.
std::string Caption(QWidget* Frame);
void SetCaption(QWidget* Frame, const std::string& Text);
void SetStatusPanel(QWidget* Frame, int Index, const std::string& Text);

// Writes the task store at once with the settings and the login as they now stand (the task list's
// order and ticks when the list exists); a failed write is told in one box with the file and the
// reason.
void SaveSettings(QWidget* Frame);

// The browser window's sign-up picture, shown modally; afterwards the window is back in its
// browser mode.
void ShowSignUp(QWidget* Frame);

// The task editor.
void EditTask(int32_t Index);
void SetEditorOnSaved(std::function<void(TFrame5* Sender)> Handler);
bool EditorIsNew();
int32_t EditorTaskIndex();
void SetEditorTaskName(const std::string& Name);
void SetEditorShareEnabled(bool Enabled);
void ShowEditorModal();
void CloseEditor();

// The options frame in the browser window's settings mode.
enum class TLoginChoice { Trial, Relogin, LoggedIn };
// Hands Window a new options frame, filled from the settings each time the window shows it in its
// settings mode. Result: the frame.
TFrame8* HostSettingsFrame(TForm3* Window);
// The options frame that Window hosts, or null.
TFrame8* SettingsFrame(const TForm3* Window);
// Puts the browser window into its settings mode, routes the options frame's OK to OnOK and
// shows the window modally.
void ShowSettings(std::function<void(QObject* Sender)> OnOK);
// Hides the options frame and closes the browser window.
void CloseSettings();
// Which login choice the options frame holds.
TLoginChoice SettingsLoginChoice();

} // namespace MainLink
