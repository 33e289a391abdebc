// The options frame: the automatic end of a run (none, after a number of hours, or at an hour of
// the clock), the power-off after an automatic or a remote end, the auto-start entry of the desktop
// session and the login choice. The main program hands it to the browser window (TForm3::
// HostSettingsFrame, through MainLink::HostSettingsFrame), which shows it in its settings mode; the
// task list handles OnOK.
//
// "确定" writes the choices into MonitorParam (AutoEnd, EndFlags) and creates or deletes the
// auto-start entry "<application name>开机启动.desktop" in the session's autostart folder. The
// login choice is read by the task list after OnOK.
//
// UI thread only.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <string>

class TFrame8;

// A notify event of the frame: called with the frame as sender.
using TFrame8NotifyEvent = std::function<void(TFrame8* Sender)>;

class TFrame8 : public QFrame {
    Q_OBJECT
  public:
    explicit TFrame8(QWidget* Owner = nullptr);

    // --- Components ------------------------------------------------------------------------
    QGroupBox* GroupBox2 = nullptr;       // "[ 登录设置 ]"
    QRadioButton* RadioButton4 = nullptr; // "试用"
    QRadioButton* RadioButton5 = nullptr; // "已登录"
    QRadioButton* RadioButton6 = nullptr; // "重新登录"
    QGroupBox* GroupBox1 = nullptr;       // "[ 自动结束时间 ]"
    QRadioButton* RadioButton1 = nullptr; // "不启用"
    QRadioButton* RadioButton2 = nullptr; // end after a number of hours
    QSlider* TrackBar1 = nullptr;         // hours, 1 to 200
    QLabel* Label1 = nullptr;             // "<n>小时后"
    QRadioButton* RadioButton3 = nullptr; // end at an hour of the clock
    QSlider* TrackBar2 = nullptr;         // hour of the clock, 1 to 24
    QLabel* Label2 = nullptr;             // "<n> 点整"
    QCheckBox* CheckBox2 = nullptr;       // "结束后关闭计算机"
    QCheckBox* CheckBox1 = nullptr;       // "开机自动执行"
    QCheckBox* CheckBox3 = nullptr;       // "远程结束后关闭计算机"
    QFrame* Bevel1 = nullptr;             // separator line
    QPushButton* Button1 = nullptr;       // "确定"

    // Raised by "确定" once the settings and the auto-start entry are written; only when assigned.
    TFrame8NotifyEvent OnOK;

    // --- Handlers --------------------------------------------------------------------------
    void TrackBar1Change();
    void TrackBar2Change();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void Button1Click();

    // Fills the frame from MonitorParam (login state, AutoEnd, EndFlags) and the auto-start entry;
    // the browser window calls it each time it shows the frame.
    void LoadSettings();

    // --- The auto-start entry --------------------------------------------------------------
    // The entry's full path: the autostart folder, then the application name followed by
    // "开机启动.desktop".
    static std::string AutoStartShortcutPath();
    // Whether the entry exists: a regular file that is not marked Hidden=true.
    static bool AutoStartShortcutExists();
    // Creates the autostart folder (and any missing parents) when needed, then writes the entry:
    // the running program with the argument "autorun", started through env with
    // TUVREL_HOME=<the data folder> when $TUVREL_HOME is set. Raises std::system_error when the
    // folder or the entry cannot be written.
    static void CreateAutoStartShortcut();
    // Deletes the entry when it exists; raises std::system_error when that fails.
    static void DeleteAutoStartShortcut();

    // The program the entry starts: $APPIMAGE when set, otherwise the running executable.
    static std::string AutoStartTarget();

    // Shows an error box (tests replace it, so that no modal box blocks them).
    static inline void (*ShowErrorBox)(QWidget* Parent, const std::string& Text) = nullptr;
};
