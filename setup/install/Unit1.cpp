#include "setup/install/Unit1.h"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "core/Qk_Shell.h"
#include "engine/ServiceClient.h"
#include "platform/TIniFile.h"
#include "setup/common/SetupDialogs.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t MiB = 1048576;

[[noreturn]] void Raise(int Err, const std::string& What) {
    throw std::system_error(Err, std::generic_category(), What);
}

void CollectInto(const fs::path& Root, const fs::path& Dir, std::vector<std::string>& List, int64_t& Total,
                 const std::set<std::string>* Only) {
    std::error_code Ec;
    fs::directory_iterator It(Dir, Ec), End;
    for (; !Ec && It != End; It.increment(Ec)) {
        std::error_code E2;
        fs::file_status St = It->symlink_status(E2);
        if (E2) continue;
        const std::string Rel = It->path().lexically_relative(Root).string();
        if (fs::is_directory(St)) {
            CollectInto(Root, It->path(), List, Total, Only);
            continue;
        }
        if (Only && !Only->count(Rel)) continue;
        struct stat S {};
        if (::lstat(It->path().c_str(), &S) != 0) continue;
        Total += static_cast<int64_t>(S.st_size);
        List.push_back(It->path().string());
    }
}

// Makes Path owned by the user who called sudo (a root install writing into that user's desktop).
void GiveToInvokingUser(const std::string& Path) {
    std::string User = InvokingUser();
    if (User.empty()) return;
    struct passwd Pw {};
    struct passwd* Found = nullptr;
    std::string Buf(16384, '\0');
    if (getpwnam_r(User.c_str(), &Pw, Buf.data(), Buf.size(), &Found) != 0 || !Found) return;
    if (::lchown(Path.c_str(), Pw.pw_uid, Pw.pw_gid) != 0) { /* the entry still works for root's files */
    }
}

QPixmap SidePicture() {
    QPixmap P(97, 297);
    QPainter G(&P);
    QLinearGradient Grad(0, 0, 0, 297);
    Grad.setColorAt(0, QColor(18, 72, 140));
    Grad.setColorAt(1, QColor(123, 236, 179));
    G.fillRect(P.rect(), Grad);
    G.setPen(QColor(255, 255, 255, 60));
    for (int Y = 20; Y < 297; Y += 24) G.drawLine(0, Y, 97, Y - 30);
    G.setPen(Qt::white);
    QFont F = G.font();
    F.setPointSize(15);
    F.setBold(true);
    G.setFont(F);
    G.translate(60, 250);
    G.rotate(-90);
    G.drawText(0, 0, QString::fromUtf8(ProductName));
    return P;
}

} // namespace

void CollectFiles(const std::string& Folder, std::vector<std::string>& List, int64_t& Total,
                  const std::set<std::string>* Only) {
    CollectInto(fs::path(StripTrailingSlashes(Folder)), fs::path(StripTrailingSlashes(Folder)), List, Total, Only);
}

int64_t ChunkSizeFor(int64_t Total) {
    int64_t Chunk = Total / 100;
    if (Chunk < MiB) Chunk = MiB;
    if (Chunk > 20 * MiB) Chunk = 20 * MiB;
    return Chunk;
}

void CopyFileWithProgress(const std::string& Source, const std::string& Destination, int64_t ChunkSize,
                          const std::function<void(int64_t)>& Progress) {
    struct stat S {};
    if (::lstat(Source.c_str(), &S) != 0) return; // vanished after listing
    std::error_code Ec;
    fs::path Dest(Destination);
    fs::create_directories(Dest.parent_path(), Ec);
    if (Ec || !fs::is_directory(Dest.parent_path(), Ec)) return; // the folder cannot be made: skip
    if (fs::exists(fs::symlink_status(Dest, Ec)) && fs::equivalent(Source, Dest, Ec) && !Ec) return;
    const std::string Temp = JoinPath(Dest.parent_path().string(), "." + Dest.filename().string() + ".part");

    if (S_ISLNK(S.st_mode)) {
        std::string Target(static_cast<size_t>(S.st_size) + 1, '\0');
        ssize_t N = ::readlink(Source.c_str(), Target.data(), Target.size());
        if (N < 0) Raise(errno, "cannot read " + Source);
        Target.resize(static_cast<size_t>(N));
        ::unlink(Temp.c_str());
        if (::symlink(Target.c_str(), Temp.c_str()) != 0) Raise(errno, "cannot write " + Destination);
        if (::rename(Temp.c_str(), Destination.c_str()) != 0) {
            int Err = errno;
            ::unlink(Temp.c_str());
            Raise(Err, "cannot write " + Destination);
        }
        if (Progress) Progress(static_cast<int64_t>(S.st_size));
        return;
    }
    if (!S_ISREG(S.st_mode)) return;

    int In = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
    if (In < 0) Raise(errno, "cannot open " + Source);
    int Out = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Out < 0) {
        int Err = errno;
        ::close(In);
        Raise(Err, "cannot create " + Destination);
    }
    auto Fail = [&](int Err, const std::string& What) {
        ::close(In);
        ::close(Out);
        ::unlink(Temp.c_str());
        Raise(Err, What);
    };
    if (::ftruncate(Out, S.st_size) != 0) Fail(errno, "cannot write " + Destination);
    std::vector<char> Buffer(static_cast<size_t>(std::min<int64_t>(ChunkSize, std::max<int64_t>(S.st_size, 1))));
    int64_t Left = S.st_size;
    while (Left > 0) {
        const int64_t Chunk = std::min<int64_t>(Left, ChunkSize);
        int64_t Got = 0;
        while (Got < Chunk) {
            ssize_t N = ::read(In, Buffer.data() + Got, static_cast<size_t>(Chunk - Got));
            if (N < 0 && errno == EINTR) continue;
            if (N < 0) Fail(errno, "cannot read " + Source);
            if (N == 0) Fail(EIO, "cannot read " + Source + " (it became shorter)");
            Got += N;
        }
        int64_t Put = 0;
        while (Put < Chunk) {
            ssize_t N = ::write(Out, Buffer.data() + Put, static_cast<size_t>(Chunk - Put));
            if (N < 0 && errno == EINTR) continue;
            if (N < 0) Fail(errno, "cannot write " + Destination);
            Put += N;
        }
        Left -= Chunk;
        if (Progress) Progress(Chunk);
    }
    if (::fchmod(Out, S.st_mode & 07777) != 0) Fail(errno, "cannot write " + Destination);
    ::close(In);
    if (::close(Out) != 0) {
        int Err = errno;
        ::unlink(Temp.c_str());
        Raise(Err, "cannot write " + Destination);
    }
    if (::rename(Temp.c_str(), Destination.c_str()) != 0) {
        int Err = errno;
        ::unlink(Temp.c_str());
        Raise(Err, "cannot write " + Destination);
    }
}

void WriteUrlShortcut(const std::string& File, const std::string& Url) {
    std::string Base = fs::path(File).stem().string();
    WriteDesktopEntry(File, {{"Type", "Link"}, {"Name", Base}, {"URL", Url}});
}

std::string WelcomeText() {
    return "╔══════════════════════════════════════╗\n"
           "║      欢迎安装 Quelvo 网页数据监控软件      ║\n"
           "╚══════════════════════════════════════╝\n"
           "\n"
           "简介\n"
           "\n"
           "Quelvo 替您盯住网页：它定时刷新您关心的页面，把页面上新出现的数据一条条找出来，"
           "按您的条件筛选后立即提醒您，或者推送到您的手机上。\n"
           "\n"
           "功能介绍\n"
           "\n"
           "★ 多任务同时监控：每个任务在自己的标签页里运行，各自刷新、各自记录，互不干扰。\n"
           "\n"
           "★ 标记即可生成抓取公式：在浏览器里选中想要的数据点“标记”，程序自动写出抓取公式。\n"
           "\n"
           "★ 只报告新数据：已经见过的记录不会再报，多个任务抓到同一条数据也只报告一次。\n"
           "\n"
           "★ 验证条件：包含、不包含、大于、小于等条件组合，只让符合要求的数据通过。\n"
           "\n"
           "★ 引导页与点击：先打开引导页，再点击页面上的按钮或链接，到达真正要监控的页面。\n"
           "\n"
           "★ 关联任务：把一条记录里的链接交给另一个任务，抓回详情后附在记录后面一起报告。\n"
           "\n"
           "★ 声音提醒与推送：新数据到达时播放提示音，登录后还可推送到推送服务。\n"
           "\n"
           "★ 任务集导入导出：任务可以打包成任务集文件，方便备份和分享给别人。\n"
           "\n"
           "★ 长时间无人值守：定时清理内存和浏览器缓存，可定时结束或关机，也可随桌面开机自动执行。\n";
}

// --- The window ------------------------------------------------------------------------------------

TForm1::TForm1(QWidget* Parent, TSetupDialogs* Dialogs_, TLauncher* Launcher_)
    : QWidget(Parent), Dialogs(Dialogs_), Launcher(Launcher_ ? Launcher_ : &SystemLauncher()) {
    if (!Dialogs) {
        OwnDialogs = std::make_unique<TQtSetupDialogs>(this);
        Dialogs = OwnDialogs.get();
    }
    setObjectName("Form1");
    setWindowTitle(QString::fromUtf8("Quelvo - 网页数据监控软件安装程序"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(520, 359);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setFixedSize(97, 297);
    Image1->setScaledContents(true);
    Image1->setPixmap(SidePicture());

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setPlainText(QString::fromStdString(WelcomeText()));

    Label1 = new QLabel(QString::fromUtf8("目标文件夹"), this);
    Label1->setObjectName("Label1");
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->setCompleter(nullptr);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    Button3 = new QPushButton(QString::fromUtf8("浏览..."), this);
    Button3->setObjectName("Button3");
    Label2 = new QLabel(QString::fromUtf8("安装进度"), this);
    Label2->setObjectName("Label2");
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setValue(0);
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    CheckBox1 = new QCheckBox(QString::fromUtf8("安装后打开"), this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setChecked(true);
    Button1 = new QPushButton(QString::fromUtf8("安装"), this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    Button2 = new QPushButton(QString::fromUtf8("取消"), this);
    Button2->setObjectName("Button2");

    auto* Right = new QVBoxLayout;
    Right->addWidget(Memo1, 1);
    Right->addWidget(Label1);
    auto* Target = new QHBoxLayout;
    Target->addWidget(ComboBox1, 1);
    Target->addWidget(Button3);
    Right->addLayout(Target);
    Right->addWidget(Label2);
    Right->addWidget(ProgressBar1);
    auto* Top = new QHBoxLayout;
    Top->addWidget(Image1, 0, Qt::AlignTop);
    Top->addLayout(Right, 1);
    auto* Bottom = new QHBoxLayout;
    Bottom->addWidget(CheckBox1);
    Bottom->addStretch(1);
    Bottom->addWidget(Button1);
    Bottom->addWidget(Button2);
    auto* Main = new QVBoxLayout(this);
    Main->addLayout(Top, 1);
    Main->addWidget(Bevel1);
    Main->addLayout(Bottom);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });

    SourceFolder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath().toStdString() : std::string();
    FormCreate();
    if (QScreen* Screen = QGuiApplication::primaryScreen()) move(Screen->availableGeometry().center() - rect().center());
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
    ComboBox1->clear();
    ComboBox1->addItem(QString::fromStdString(DefaultInstallFolder()));
    ComboBox1->setCurrentIndex(0);
}

void TForm1::Button2Click() {
    if (Installing) {
        CancelRequested = true;
        return;
    }
    close();
}

void TForm1::closeEvent(QCloseEvent* Event) {
    if (Installing) { // the copy stops after its current chunk; the window closes then
        CancelRequested = true;
        Event->ignore();
        return;
    }
    QWidget::closeEvent(Event);
}

void TForm1::Button3Click() {
    std::string Chosen = Dialogs->ChooseFolder("选择目标文件夹");
    if (Chosen.empty()) return;
    ComboBox1->addItem(QString::fromStdString(JoinPath(Chosen, ProductName)));
    ComboBox1->setCurrentIndex(ComboBox1->count() - 1);
}

void TForm1::Button1Click() {
    if (Installing) return;
    if (Install()) close();
}

void TForm1::SetStatus(const char* Text) {
    Label2->setText(QString::fromUtf8(Text));
}

void TForm1::SetBar(int Position) {
    if (BarHistory.empty() || BarHistory.back() != Position) BarHistory.push_back(Position);
    ProgressBar1->setValue(Position);
    QCoreApplication::processEvents();
}

void TForm1::CopyProgress(int64_t ChunkSize) {
    CopiedSize += ChunkSize;
    const double Share = TotalSize > 0 ? static_cast<double>(CopiedSize) / static_cast<double>(TotalSize) : 1.0;
    SetBar(static_cast<int>(std::lround(Share * 70.0)));
}

// Checks the typed target and settles Folder; false (with a message shown) when it must not be
// used.
bool TForm1::CheckTarget(std::string& Folder) {
    for (int Round = 0; Round < 2; ++Round) {
        if (Folder.rfind("~/", 0) == 0) Folder = JoinPath(GetSpecialFolderPath(CSIDL_PERSONAL), Folder.substr(2));
        if (Folder.empty() || Folder[0] != '/') {
            Dialogs->Information("error dir");
            return false;
        }
        Folder = StripTrailingSlashes(Folder);
        if (!SourceFolder.empty() && IsSameOrInside(Folder, SourceFolder)) {
            Dialogs->Error("目标文件夹不能是安装程序所在的文件夹或其中的文件夹：\n" + Folder);
            return false;
        }
        if (std::string Why = ProtectedFolderReason(Folder); !Why.empty()) {
            Dialogs->Error(Why + "：\n" + Folder);
            return false;
        }
        std::error_code Ec;
        const bool Exists = fs::exists(Folder, Ec);
        if (Exists && !fs::is_directory(Folder, Ec)) {
            Dialogs->Information("error dir");
            return false;
        }
        const bool Empty = !Exists || fs::is_empty(Folder, Ec);
        const bool EarlierInstall = fs::is_regular_file(JoinPath(Folder, InstallListName), Ec);
        if (Empty || EarlierInstall) return true;
        if (Round == 1) break;
        std::string Sub = JoinPath(Folder, ProductName);
        if (!Dialogs->QuestionYesNo("文件夹 \"" + Folder + "\" 不是空的，也不是 Quelvo 的安装文件夹。\n要安装到 \"" +
                                    Sub + "\" 吗?"))
            return false;
        Folder = Sub;
        ComboBox1->setCurrentText(QString::fromStdString(Folder));
    }
    Dialogs->Error("目标文件夹不是空的，也不是 Quelvo 的安装文件夹：\n" + Folder);
    return false;
}

void TForm1::StartProgram(const std::string& Folder) {
    const std::string Program = JoinPath(Folder, MainProgramName);
    const TShellEnvironment& E = ShellEnvironment();
    if (E.IsRoot && E.IsRoot()) {
        // Never as the superuser: as the user who called sudo, or not at all.
        std::string User = InvokingUser();
        if (!User.empty()) Launcher->Start("runuser", {"-u", User, "--", Program}, Folder);
        return;
    }
    Launcher->Start(Program, {}, Folder);
}

bool TForm1::Install() {
    // 1-2: the target.
    std::string Folder = ComboBox1->currentText().toStdString();
    if (Folder.empty()) {
        Dialogs->Information("empty dir");
        return false;
    }
    if (!CheckTarget(Folder)) return false;
    std::error_code Ec;
    fs::create_directories(Folder, Ec);
    if (Ec || !fs::is_directory(Folder, Ec)) {
        Dialogs->Information("error dir");
        return false;
    }

    Installing = true;
    CancelRequested = false;
    Button1->setEnabled(false);
    struct Done {
        TForm1* F;
        ~Done() {
            F->Installing = false;
            F->Button1->setEnabled(true);
        }
    } Guard{this};
    TotalSize = 0;
    CopiedSize = 0;
    BarHistory.clear();

    try {
        // 3: what the release folder ships.
        SetStatus("安装进度 [ 正在复制文件... ]");
        std::vector<std::string> Manifest;
        if (!ReadPathList(JoinPath(SourceFolder, ManifestName), Manifest)) {
            Dialogs->Error(std::string("安装文件不完整，缺少 ") + ManifestName + "：\n" + SourceFolder);
            return false;
        }
        std::set<std::string> Only(Manifest.begin(), Manifest.end());
        std::vector<std::string> Files;
        CollectFiles(SourceFolder, Files, TotalSize, &Only);
        if (Files.size() != Only.size()) {
            std::set<std::string> Missing = Only;
            for (const std::string& F : Files) Missing.erase(fs::path(F).lexically_relative(StripTrailingSlashes(SourceFolder)).string());
            std::string Names;
            for (const std::string& M : Missing) Names += "\n" + M;
            Dialogs->Error("安装文件不完整，缺少：" + Names);
            return false;
        }

        // 4-5: the copy moves the bar from 0 to 70.
        ProgressBar1->setRange(0, 100);
        SetBar(0);
        const int64_t Chunk = ChunkSizeFor(TotalSize);
        for (const std::string& File : Files) {
            if (CancelRequested) return false;
            const std::string Rel = fs::path(File).lexically_relative(StripTrailingSlashes(SourceFolder)).string();
            CopyFileWithProgress(File, JoinPath(Folder, Rel), Chunk, [this](int64_t C) { CopyProgress(C); });
        }
        if (CancelRequested) return false;
        // The installed list marks the folder for the uninstaller (earlier lists are kept).
        std::vector<std::string> Installed;
        ReadPathList(JoinPath(Folder, InstallListName), Installed);
        std::set<std::string> All(Installed.begin(), Installed.end());
        All.insert(Manifest.begin(), Manifest.end());
        WritePathList(JoinPath(Folder, InstallListName), std::vector<std::string>(All.begin(), All.end()));
    } catch (const std::exception& E) {
        Dialogs->Error(E.what());
        return false;
    }

    // 6: the menu entries.
    SetStatus("安装进度 [ 正在创建开始菜单项... ]");
    const std::string Menu = MenuFolder();
    fs::create_directories(Menu, Ec);
    auto Entry = [&](const char* Name, const std::function<void(const std::string&)>& Write, int Bar) {
        try {
            Write(JoinPath(Menu, Name));
        } catch (const std::exception& E) {
            Dialogs->Error(std::string("无法创建开始菜单项 \"") + Name + "\"：\n" + E.what());
            return false;
        }
        SetBar(Bar);
        return true;
    };
    if (!Entry(MenuMainEntryName,
               [&](const std::string& F) { CreateShortcut(JoinPath(Folder, MainProgramName), "", F, "", ""); }, 74))
        return false;
    SetBar(78); // the two browser-mode entries have no counterpart here
    SetBar(82);
    ServiceHost.clear();
    ReadServiceSettings(TIniFile(JoinPath(SourceFolder, "tuvrel.ini")));
    const std::string HelpUrl = ServiceUrl("Help.php");
    if (!HelpUrl.empty()) {
        if (!Entry(MenuHelpEntryName, [&](const std::string& F) { WriteUrlShortcut(F, HelpUrl); }, 86)) return false;
    } else {
        SetBar(86);
    }
    if (!Entry(MenuUninstallEntryName,
               [&](const std::string& F) { CreateShortcut(JoinPath(Folder, UninstallerName), "", F, "", ""); }, 90))
        return false;

    // 7: the desktop entry.
    SetStatus("安装进度 [ 正在创建桌面快捷方式... ]");
    const std::string Desktop = DesktopFolder();
    if (!Desktop.empty() && fs::is_directory(Desktop, Ec)) {
        const std::string File = JoinPath(Desktop, DesktopEntryName);
        try {
            CreateShortcut(JoinPath(Folder, MainProgramName), "", File, "", "");
            if (::chmod(File.c_str(), 0755) != 0) Raise(errno, "cannot write " + File);
            GiveToInvokingUser(File);
        } catch (const std::exception& E) {
            Dialogs->Error(std::string("无法创建桌面快捷方式 \"") + DesktopEntryName + "\"：\n" + E.what());
            return false;
        }
    }
    SetBar(95);

    // 8-9.
    SetStatus("安装进度 [ 正在写注册表项目... ]");
    SetBar(100);
    if (CheckBox1->isChecked()) StartProgram(Folder);
    return true;
}
