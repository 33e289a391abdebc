/*
 * Builds the options frame's widgets and keeps the power-off box enabled only while an automatic
 * end is chosen. LoadSettings fills the frame from MonitorParam, read under TaskStateLock, and
 * from the auto-start entry on disk. Button1Click writes AutoEnd and EndFlags back, makes the
 * entry match its check box, and then raises OnOK. AutoEnd holds the end choice in one byte: 0 or
 * 1 means none, 2 to 25 an hour of the clock plus 1, and 26 to 225 a number of hours plus 25. The
 * entry helpers report failure with std::system_error, which Button1Click catches and shows
 * through ShowError.
 */
#include "app/myFrame8.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/MainLink.h"
#include "app/Unit1.h"
#include "core/Qk_Shell.h"
#include "core/TaskStore.h"

namespace fs = std::filesystem;

namespace {

void DefaultErrorBox(QWidget* Parent, const std::string& Text) {
    QMessageBox::critical(Parent, QCoreApplication::applicationName(), QString::fromStdString(Text));
}

// The ShowErrorBox hook, when set, replaces the modal box entirely, so nothing blocks.
void ShowError(QWidget* Parent, const std::string& Text) {
    if (TFrame8::ShowErrorBox)
        TFrame8::ShowErrorBox(Parent, Text);
    else
        DefaultErrorBox(Parent, Text);
}

// An empty application name falls back to a fixed title, and that title becomes part of the
// entry's file name.
std::string ApplicationTitle() {
    const QString Name = QCoreApplication::applicationName();
    return Name.isEmpty() ? std::string("Quelvo") : Name.toStdString();
}

} // namespace

TFrame8::TFrame8(QWidget* Owner) : QFrame(Owner) {
    setObjectName("Frame8");
    setFixedSize(337, 298);

    auto* Main = new QVBoxLayout(this);
    Main->setContentsMargins(8, 8, 8, 8);
    Main->setSpacing(6);

    GroupBox2 = new QGroupBox("[ 登录设置 ]", this);
    GroupBox2->setObjectName("GroupBox2");
    auto* LoginRow = new QHBoxLayout(GroupBox2);
    RadioButton4 = new QRadioButton("试用", GroupBox2);
    RadioButton4->setObjectName("RadioButton4");
    RadioButton5 = new QRadioButton("已登录", GroupBox2);
    RadioButton5->setObjectName("RadioButton5");
    RadioButton6 = new QRadioButton("重新登录", GroupBox2);
    RadioButton6->setObjectName("RadioButton6");
    LoginRow->addWidget(RadioButton4);
    LoginRow->addWidget(RadioButton5);
    LoginRow->addWidget(RadioButton6);
    RadioButton4->setChecked(true);
    Main->addWidget(GroupBox2);

    GroupBox1 = new QGroupBox("[ 自动结束时间 ]", this);
    GroupBox1->setObjectName("GroupBox1");
    auto* EndRows = new QVBoxLayout(GroupBox1);
    RadioButton1 = new QRadioButton("不启用", GroupBox1);
    RadioButton1->setObjectName("RadioButton1");
    EndRows->addWidget(RadioButton1);

    auto* HoursRow = new QHBoxLayout;
    RadioButton2 = new QRadioButton("    ", GroupBox1);
    RadioButton2->setObjectName("RadioButton2");
    TrackBar1 = new QSlider(Qt::Horizontal, GroupBox1);
    TrackBar1->setObjectName("TrackBar1");
    TrackBar1->setRange(1, 200);
    TrackBar1->setValue(200);
    TrackBar1->setTickPosition(QSlider::NoTicks);
    Label1 = new QLabel("200小时后", GroupBox1);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label1->setMinimumWidth(70);
    HoursRow->addWidget(RadioButton2);
    HoursRow->addWidget(TrackBar1, 1);
    HoursRow->addWidget(Label1);
    EndRows->addLayout(HoursRow);

    auto* ClockRow = new QHBoxLayout;
    // This button has no text; its row is made recognisable by TrackBar2 and Label2 beside it.
    RadioButton3 = new QRadioButton(GroupBox1);
    RadioButton3->setObjectName("RadioButton3");
    TrackBar2 = new QSlider(Qt::Horizontal, GroupBox1);
    TrackBar2->setObjectName("TrackBar2");
    TrackBar2->setRange(1, 24);
    TrackBar2->setValue(24);
    TrackBar2->setTickPosition(QSlider::NoTicks);
    Label2 = new QLabel("24 点整", GroupBox1);
    Label2->setObjectName("Label2");
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label2->setMinimumWidth(70);
    ClockRow->addWidget(RadioButton3);
    ClockRow->addWidget(TrackBar2, 1);
    ClockRow->addWidget(Label2);
    EndRows->addLayout(ClockRow);
    // The toggled connections are made further down, so this check runs no click handler; the
    // power-off box is disabled by hand below.
    RadioButton1->setChecked(true);
    Main->addWidget(GroupBox1);

    CheckBox2 = new QCheckBox("结束后关闭计算机", this);
    CheckBox2->setObjectName("CheckBox2");
    CheckBox1 = new QCheckBox("开机自动执行", this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox3 = new QCheckBox("远程结束后关闭计算机", this);
    CheckBox3->setObjectName("CheckBox3");
    Main->addWidget(CheckBox2);
    Main->addWidget(CheckBox1);
    Main->addWidget(CheckBox3);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setFixedHeight(2);
    Main->addWidget(Bevel1);

    auto* ButtonRow = new QHBoxLayout;
    Button1 = new QPushButton("确定", this);
    Button1->setObjectName("Button1");
    ButtonRow->addStretch(1);
    ButtonRow->addWidget(Button1);
    Main->addLayout(ButtonRow);
    Main->addStretch(1);

    // Under "不启用" at creation the power-off box is disabled, as the click would leave it.
    CheckBox2->setEnabled(false);

    // QSlider signals a value only when it changes, so setting the same position selects nothing.
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
    connect(TrackBar2, &QSlider::valueChanged, this, [this] { TrackBar2Change(); });
    // A radio button's click handler runs whenever it becomes checked, by the user or by code.
    connect(RadioButton1, &QRadioButton::toggled, this, [this](bool On) { if (On) RadioButton1Click(); });
    connect(RadioButton2, &QRadioButton::toggled, this, [this](bool On) { if (On) RadioButton2Click(); });
    connect(RadioButton3, &QRadioButton::toggled, this, [this](bool On) { if (On) RadioButton3Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

// Checking RadioButton2 fires its toggled signal, which runs RadioButton2Click, so moving the
// slider selects its mode and enables power-off. For example, a value of 48 shows "48小时后".
void TFrame8::TrackBar1Change() {
    Label1->setText(QString::number(TrackBar1->value()) + "小时后");
    RadioButton2->setChecked(true);
}

void TFrame8::TrackBar2Change() {
    Label2->setText(QString::number(TrackBar2->value()) + " 点整");
    RadioButton3->setChecked(true);
}

// Power-off after the end only makes sense when some automatic end is chosen.
void TFrame8::RadioButton1Click() {
    CheckBox2->setEnabled(false);
}

void TFrame8::RadioButton2Click() {
    CheckBox2->setEnabled(true);
}

void TFrame8::RadioButton3Click() {
    CheckBox2->setEnabled(true);
}

void TFrame8::LoadSettings() {
    bool LoggedIn;
    uint8_t AutoEnd, EndFlags;
    {
        // Only copies are taken under the lock; the widgets are changed after it is released.
        std::lock_guard<std::mutex> L(TaskStateLock);
        LoggedIn = MonitorParam.LoggedIn != 0;
        AutoEnd = MonitorParam.AutoEnd;
        EndFlags = MonitorParam.EndFlags;
    }
    // A radio button is checked by giving it the focus.
    auto Select = [](QRadioButton* R) {
        R->setChecked(true);
        R->setFocus();
    };
    // Without a login, "已登录" cannot be chosen and the trial option is selected.
    if (LoggedIn) {
        RadioButton5->setEnabled(true);
        Select(RadioButton5);
    } else {
        RadioButton5->setEnabled(false);
        Select(RadioButton4);
    }
    CheckBox1->setChecked(AutoStartShortcutExists());
    CheckBox2->setChecked((EndFlags & 1) != 0);
    CheckBox3->setChecked((EndFlags & 2) != 0);
    // Decoding AutoEnd: a value of 9 selects the clock row with hour 8, and 73 selects the hours
    // row with 48. With none chosen, the sliders keep their last positions.
    if (AutoEnd <= 1) {
        Select(RadioButton1);
    } else if (AutoEnd <= 25) {
        Select(RadioButton3);
        TrackBar2->setValue(AutoEnd - 1);
    } else {
        Select(RadioButton2);
        TrackBar1->setValue(AutoEnd - 25);
    }
    // Set explicitly because Select emits no toggled signal when the button was already checked,
    // so no click handler would have run.
    CheckBox2->setEnabled(!RadioButton1->isChecked());
}

void TFrame8::Button1Click() {
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        // The three buttons share GroupBox1 as parent, so they are exclusive. The encoding is the
        // inverse of LoadSettings: 48 hours gives 73, and hour 8 gives 9.
        if (RadioButton1->isChecked())
            MonitorParam.AutoEnd = 0;
        else if (RadioButton2->isChecked())
            MonitorParam.AutoEnd = static_cast<uint8_t>(TrackBar1->value() + 25);
        else if (RadioButton3->isChecked())
            MonitorParam.AutoEnd = static_cast<uint8_t>(TrackBar2->value() + 1);
        // Bit 0 means power off after an automatic end; bit 1 means power off after a remote end.
        MonitorParam.EndFlags = static_cast<uint8_t>((CheckBox2->isChecked() ? 1 : 0) | (CheckBox3->isChecked() ? 2 : 0));
    }
    const bool Wanted = CheckBox1->isChecked();
    // The entry is touched only when the box disagrees with the disk, so an unchanged box causes
    // no file operation.
    if (Wanted != AutoStartShortcutExists()) {
        try {
            if (Wanted)
                CreateAutoStartShortcut();
            else
                DeleteAutoStartShortcut();
        } catch (const std::exception& E) {
            // The settings are changed in memory already, and so on disk at once as well; the
            // window stays open, and the box shows the entry as it really is.
            MainLink::SaveSettings(this);
            ShowError(this, E.what());
            // The box is reset from the disk, so a failed create or delete leaves it showing the
            // real state.
            CheckBox1->setChecked(AutoStartShortcutExists());
            return;
        }
    }
    // This is reached only when the entry needed no change or the change succeeded.
    if (OnOK) OnOK(this);
}

// --- The auto-start entry ---------------------------------------------------------------------

std::string TFrame8::AutoStartShortcutPath() {
    const std::string Folder = GetSpecialFolderPath(CSIDL_STARTUP);
    // An empty path means no startup folder. Exists then answers false, Delete does nothing, and
    // Create throws.
    if (Folder.empty()) return {};
    return JoinPath(Folder, ApplicationTitle() + "开机启动.desktop");
}

bool TFrame8::AutoStartShortcutExists() {
    const std::string Path = AutoStartShortcutPath();
    if (Path.empty()) return false;
    std::error_code Ec;
    // A missing file, a directory or a status error all count as no entry.
    if (!fs::is_regular_file(Path, Ec)) return false;
    std::ifstream In(Path, std::ios::binary);
    std::string Line;
    bool InEntry = false;
    while (std::getline(In, Line)) {
        // A trailing CR is stripped so files with CRLF line ends parse the same way.
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (!Line.empty() && Line.front() == '[') {
            // Each group header switches state; only keys inside the [Desktop Entry] group are
            // considered.
            InEntry = Line == "[Desktop Entry]";
            continue;
        }
        if (InEntry && Line.rfind("Hidden", 0) == 0) {
            std::string Rest = Line.substr(6);
            const auto Eq = Rest.find('=');
            // Only spaces may separate "Hidden" from '=', so "Hidden = true" matches but
            // "HiddenX=true" is skipped. The first Hidden=true found decides the result.
            if (Eq == std::string::npos || Rest.find_first_not_of(' ') != Eq) continue;
            std::string Value = Rest.substr(Eq + 1);
            while (!Value.empty() && Value.front() == ' ') Value.erase(0, 1);
            while (!Value.empty() && Value.back() == ' ') Value.pop_back();
            if (Value == "true") return false;
        }
    }
    return true;
}

std::string TFrame8::AutoStartTarget() {
    // An empty APPIMAGE value is ignored, just like an unset one.
    if (const char* A = std::getenv("APPIMAGE"); A && *A) return A;
    return QCoreApplication::applicationFilePath().toStdString();
}

void TFrame8::CreateAutoStartShortcut() {
    const std::string Path = AutoStartShortcutPath();
    // With no startup folder nothing can be written, so this reports ENOENT.
    if (Path.empty())
        throw std::system_error(ENOENT, std::generic_category(), "找不到开机启动文件夹");
    const fs::path Folder = fs::path(Path).parent_path();
    std::error_code Ec;
    if (!fs::is_directory(Folder, Ec)) {
        // Missing parent folders are created as well; a failure is raised with the folder's path.
        fs::create_directories(Folder, Ec);
        if (Ec) throw std::system_error(Ec, "无法创建开机启动文件夹 " + Folder.string());
    }
    // A data folder named by $TUVREL_HOME is named in the entry too: at the next login the
    // program starts on the folder that holds its tasks, not on another one.
    std::vector<std::string> Environment;
    // The value written is DataDir(), not the raw variable, so the entry names the folder the
    // program actually uses.
    if (const char* Home = std::getenv("TUVREL_HOME"); Home && *Home) Environment.push_back("TUVREL_HOME=" + DataDir());
    CreateShortcut(AutoStartTarget(), "autorun", Path, "", "", Environment);
}

void TFrame8::DeleteAutoStartShortcut() {
    const std::string Path = AutoStartShortcutPath();
    if (Path.empty()) return;
    std::error_code Ec;
    // symlink_status makes a dangling link count as existing, so it is removed rather than
    // skipped. A missing entry is not an error.
    if (!fs::exists(fs::symlink_status(Path, Ec))) return;
    fs::remove(Path, Ec);
    // A removal that fails, for example for lack of permission, is raised with the entry's path.
    if (Ec) throw std::system_error(Ec, "无法删除开机启动项 " + Path);
}
