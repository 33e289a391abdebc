/*
 * Installs the release folder the installer runs from. The window's Install first checks the typed
 * target with CheckTarget and opens it as a descriptor. It then writes the install list naming
 * every file before copying the manifest's files through that descriptor. Last it writes the menu
 * entries and the desktop entry, each recorded in the list before it is written. Installing,
 * CancelRequested and the byte counters are shared with the button handlers and the progress
 * callback: the copy moves the bar from 0 to 70 and the entries take it to 100. SetBar runs
 * pending events, so a click can arrive while an install runs.
 */
#include "setup/install/Unit1.h"

#include <cerrno>
#include <algorithm>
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
#include "core/Transport.h"
#include "setup/common/SetupDialogs.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t MiB = 1048576;

[[noreturn]] void Raise(int Err, const std::string& What) {
    throw std::system_error(Err, std::generic_category(), What);
}

// Walks Dir recursively without following links and descends into every folder, so a manifest that
// names only "a/b" still reaches it; folders themselves are never listed. Every other entry is
// listed by full path and its lstat size is added to Total, but only when Only is null or holds
// its path relative to Root. An entry that cannot be read is skipped without an error.
void CollectInto(const fs::path& Root, const fs::path& Dir, std::vector<std::string>& List, int64_t& Total,
                 const std::set<std::string>* Only) {
    std::error_code Ec;
    fs::directory_iterator It(Dir, Ec), End;
    for (; !Ec && It != End; It.increment(Ec)) {
        std::error_code E2;
        fs::file_status St = It->symlink_status(E2);
        if (E2) continue;
        const std::string Rel = It->path().lexically_relative(Root).string();
        // symlink_status is used, so a link to a folder is not a folder here: it is listed as a
        // file and never descended.
        if (fs::is_directory(St)) {
            CollectInto(Root, It->path(), List, Total, Only);
            continue;
        }
        if (Only && !Only->count(Rel)) continue;
        struct stat S {};
        // For a link, st_size is the length of its target text; CopyFileWithProgressAt reports
        // that same size, so the two totals agree.
        if (::lstat(It->path().c_str(), &S) != 0) continue;
        Total += static_cast<int64_t>(S.st_size);
        List.push_back(It->path().string());
    }
}

// Draws the 97 by 297 side picture that Image1 is sized for: a vertical gradient, faint diagonal
// lines, and the product name rotated to run upward.
QPixmap SidePicture() {
    QPixmap P(97, 297);
    QPainter G(&P);
    QLinearGradient Grad(0, 0, 0, 297);
    Grad.setColorAt(0, QColor(18, 72, 140));
    Grad.setColorAt(1, QColor(123, 236, 179));
    G.fillRect(P.rect(), Grad);
    G.setPen(QColor(255, 255, 255, 60));
    // Every 24 pixels from Y=20, a line from (0,Y) to (97,Y-30).
    for (int Y = 20; Y < 297; Y += 24) G.drawLine(0, Y, 97, Y - 30);
    G.setPen(Qt::white);
    QFont F = G.font();
    F.setPointSize(15);
    F.setBold(true);
    G.setFont(F);
    // Text origin at x=60, y=250, and rotated -90 degrees, so the name reads bottom to top.
    G.translate(60, 250);
    G.rotate(-90);
    G.drawText(0, 0, QString::fromUtf8(ProductName));
    return P;
}

} // namespace

void CollectFiles(const std::string& Folder, std::vector<std::string>& List, int64_t& Total,
                  const std::set<std::string>* Only) {
    // Root and Dir start as the same path with trailing slashes stripped, so relative paths come
    // out as "lib/x", never with a leading slash.
    CollectInto(fs::path(StripTrailingSlashes(Folder)), fs::path(StripTrailingSlashes(Folder)), List, Total, Only);
}

// One percent of the total, kept between 1 MiB and 20 MiB. For example, 50 MiB gives 0.5 MiB,
// raised to 1 MiB; 500 MiB gives 5 MiB; 5 GiB gives 51.2 MiB, cut to 20 MiB.
int64_t ChunkSizeFor(int64_t Total) {
    int64_t Chunk = Total / 100;
    if (Chunk < MiB) Chunk = MiB;
    if (Chunk > 20 * MiB) Chunk = 20 * MiB;
    return Chunk;
}

// Path-based form: it makes the destination's parent folders with create_directories, opens the
// parent, and copies by the file name alone through CopyFileWithProgressAt. A missing source or a
// folder that cannot be made ends it quietly; an exception from the copy propagates after the
// descriptor is closed.
void CopyFileWithProgress(const std::string& Source, const std::string& Destination, int64_t ChunkSize,
                          const std::function<void(int64_t)>& Progress) {
    struct stat S {};
    if (::lstat(Source.c_str(), &S) != 0) return; // vanished after listing
    std::error_code Ec;
    fs::path Dest(Destination);
    fs::create_directories(Dest.parent_path(), Ec);
    if (Ec || !fs::is_directory(Dest.parent_path(), Ec)) return; // the folder cannot be made: skip
    int Fd = ::open(Dest.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0) return;
    try {
        CopyFileWithProgressAt(Source, Fd, Dest.filename().string(), ChunkSize, Progress);
    } catch (...) {
        ::close(Fd);
        throw;
    }
    ::close(Fd);
}

// Copies Source to Rel below the folder DestFd, making the folders of Rel on the way. A link is
// recreated as a link with the same target, and a regular file is copied in chunks. Both are
// written under a temporary name and renamed onto Name, so an existing file is replaced in one
// step. Other kinds of entry are skipped.
void CopyFileWithProgressAt(const std::string& Source, int DestFd, const std::string& Rel, int64_t ChunkSize,
                            const std::function<void(int64_t)>& Progress) {
    struct stat S {};
    if (::lstat(Source.c_str(), &S) != 0) return; // vanished after listing
    const fs::path RelPath(Rel);
    const std::string Name = RelPath.filename().string();
    const std::string Folder = RelPath.parent_path().string();
    int Dir = OpenFolderAt(DestFd, Folder, true);
    if (Dir < 0) {
        // Something that is no folder (a link, a file) stands on the way: never written through.
        if (errno == ELOOP || errno == ENOTDIR || errno == EPERM)
            Raise(errno, "cannot write " + Rel + ": \"" + Folder + "\" 不是安装文件夹中的文件夹（是链接或文件）");
        return; // the folder cannot be made: skip
    }
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } CloseDir{Dir};
    struct stat D {};
    // Same device and inode means the destination already is the source, and nothing is written.
    if (::fstatat(Dir, Name.c_str(), &D, AT_SYMLINK_NOFOLLOW) == 0 && D.st_dev == S.st_dev && D.st_ino == S.st_ino)
        return; // the file onto itself
    std::string Temp;

    if (S_ISLNK(S.st_mode)) {
        // The link's st_size is its target's length; one spare byte is allowed.
        std::string Target(static_cast<size_t>(S.st_size) + 1, '\0');
        ssize_t N = ::readlink(Source.c_str(), Target.data(), Target.size());
        if (N < 0) Raise(errno, "cannot read " + Source);
        Target.resize(static_cast<size_t>(N));
        int Made = -1;
        // CreateTempAt reserves a fresh name, which is freed and reused for the link. When
        // something else takes that name in between, symlinkat fails with EEXIST and another name
        // is tried, up to 100 times. Any other error raises at once.
        for (int Try = 0; Try < 100 && Made != 0; ++Try) {
            int Fd = CreateTempAt(Dir, Name, Temp, 0600); // a fresh name, then a link in its place
            if (Fd < 0) Raise(errno, "cannot write " + Rel);
            ::close(Fd);
            ::unlinkat(Dir, Temp.c_str(), 0);
            Made = ::symlinkat(Target.c_str(), Dir, Temp.c_str());
            if (Made != 0 && errno != EEXIST) Raise(errno, "cannot write " + Rel);
        }
        if (Made != 0) Raise(EEXIST, "cannot write " + Rel);
        // renameat replaces whatever stands at Name; when it fails, the temporary link is removed
        // before raising.
        if (::renameat(Dir, Temp.c_str(), Dir, Name.c_str()) != 0) {
            int Err = errno;
            ::unlinkat(Dir, Temp.c_str(), 0);
            Raise(Err, "cannot write " + Rel);
        }
        if (Progress) Progress(static_cast<int64_t>(S.st_size));
        return;
    }
    // Only links and regular files are copied.
    if (!S_ISREG(S.st_mode)) return;

    int In = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
    if (In < 0) Raise(errno, "cannot open " + Source);
    // Mode 0600 while the file is incomplete; the source's mode is applied only after the content
    // is written.
    int Out = CreateTempAt(Dir, Name, Temp, 0600);
    if (Out < 0) {
        int Err = errno;
        ::close(In);
        Raise(Err, "cannot create " + Rel);
    }
    // Every failure after the temporary exists goes through here: both descriptors are closed and
    // the temporary is removed before raising.
    auto Fail = [&](int Err, const std::string& What) {
        ::close(In);
        ::close(Out);
        ::unlinkat(Dir, Temp.c_str(), 0);
        Raise(Err, What);
    };
    if (::ftruncate(Out, S.st_size) != 0) Fail(errno, "cannot write " + Rel);
    // The buffer never exceeds the file: a 300-byte file gets 300 bytes, and an empty file gets 1,
    // not a whole chunk.
    std::vector<char> Buffer(static_cast<size_t>(std::min<int64_t>(ChunkSize, std::max<int64_t>(S.st_size, 1))));
    int64_t Left = S.st_size;
    while (Left > 0) {
        const int64_t Chunk = std::min<int64_t>(Left, ChunkSize);
        int64_t Got = 0;
        // Fills the whole chunk and retries after EINTR. End of file before the chunk is full
        // means the source shrank since lstat, which is raised as EIO.
        while (Got < Chunk) {
            ssize_t N = ::read(In, Buffer.data() + Got, static_cast<size_t>(Chunk - Got));
            if (N < 0 && errno == EINTR) continue;
            if (N < 0) Fail(errno, "cannot read " + Source);
            if (N == 0) Fail(EIO, "cannot read " + Source + " (it became shorter)");
            Got += N;
        }
        int64_t Put = 0;
        // write may accept only part of the chunk, so it loops until all of it is written.
        while (Put < Chunk) {
            ssize_t N = ::write(Out, Buffer.data() + Put, static_cast<size_t>(Chunk - Put));
            if (N < 0 && errno == EINTR) continue;
            if (N < 0) Fail(errno, "cannot write " + Rel);
            Put += N;
        }
        Left -= Chunk;
        // Reported once per chunk: a 2.5 MiB file with 1 MiB chunks reports 1, 1 and 0.5 MiB.
        if (Progress) Progress(Chunk);
    }
    // The permission bits, including set-id and sticky (07777), are taken from the source.
    if (::fchmod(Out, S.st_mode & 07777) != 0) Fail(errno, "cannot write " + Rel);
    ::close(In);
    // On the disk before it has its name: a crash never leaves an empty program file behind.
    if (const int Err = CommitTempAt(Dir, Out, Temp, Name)) Raise(Err, "cannot write " + Rel);
}

void WriteUrlShortcut(const std::string& File, const std::string& Url) {
    // The entry's name is the file's stem: "/x/Help.desktop" gives "Help".
    std::string Base = fs::path(File).stem().string();
    WriteDesktopEntry(File, {{"Type", "Link"}, {"Name", Base}, {"URL", Url}});
}

std::string WelcomeText() {
    // 55 lines, the last without a line end.
    return "╔══════════════════════════════════════╗\n"
           "║      欢迎安装 Quelvo 网页数据监控软件      ║\n"
           "╚══════════════════════════════════════╝\n"
           "\n"
           "简介\n"
           "\n"
           "Quelvo 替您盯住网页：它定时刷新您关心的页面，\n"
           "把页面上新出现的数据一条条找出来，\n"
           "按您的条件筛选后立即提醒您，或者推送到您的手机上。\n"
           "\n"
           "功能介绍\n"
           "\n"
           "★ 多任务同时监控\n"
           "  每个任务在自己的标签页里运行，\n"
           "  各自刷新、各自记录，互不干扰。\n"
           "\n"
           "★ 标记即可生成抓取公式\n"
           "  在浏览器里选中想要的数据点“标记”，\n"
           "  程序自动写出抓取公式。\n"
           "\n"
           "★ 只报告新数据\n"
           "  已经见过的记录不会再报，\n"
           "  多个任务抓到同一条数据也只报告一次。\n"
           "\n"
           "★ 验证条件\n"
           "  包含、不包含、大于、小于等条件组合，\n"
           "  只让符合要求的数据通过。\n"
           "\n"
           "★ 引导页与点击\n"
           "  先打开引导页，再点击页面上的按钮或链接，\n"
           "  到达真正要监控的页面。\n"
           "\n"
           "★ 关联任务\n"
           "  把一条记录里的链接交给另一个任务，\n"
           "  抓回详情后附在记录后面一起报告。\n"
           "\n"
           "★ 声音提醒与推送\n"
           "  新数据到达时播放提示音，\n"
           "  登录后还可推送到推送服务。\n"
           "\n"
           "★ 任务集导入导出\n"
           "  任务可以打包成任务集文件，\n"
           "  方便备份和分享给别人。\n"
           "\n"
           "★ 长时间无人值守\n"
           "  定时清理内存和浏览器缓存，可定时结束或关机，\n"
           "  也可随桌面开机自动执行。\n"
           "\n"
           "──────────────────────────────────────\n"
           "安装说明\n"
           "\n"
           "点击“安装”把程序复制到目标文件夹，并创建菜单项和桌面快捷方式。\n"
           "卸载时请运行安装文件夹中的 uninstall，或菜单项“卸载Quelvo”。\n"
           "\n"
           "祝您使用愉快！";
}

// --- The window ------------------------------------------------------------------------------------

TForm1::TForm1(QWidget* Parent, TSetupDialogs* Dialogs_, TLauncher* Launcher_)
    : QWidget(Parent), Dialogs(Dialogs_), Launcher(Launcher_ ? Launcher_ : &SystemLauncher()) {
    // Without supplied dialogs, the window owns Qt dialogs parented to itself. Supplied dialogs
    // and a supplied launcher are only borrowed.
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
    // No completer and NoInsert: typed text stays only the current text. Install reads
    // currentText, so a typed path is used without being added to the list.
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

    // The folder of the running installer is the release folder; it is empty when there is no
    // QCoreApplication.
    SourceFolder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath().toStdString() : std::string();
    FormCreate();
    if (QScreen* Screen = QGuiApplication::primaryScreen()) move(Screen->availableGeometry().center() - rect().center());
}

TForm1::~TForm1() = default;

// Resets the choices to the default install folder alone.
void TForm1::FormCreate() {
    ComboBox1->clear();
    ComboBox1->addItem(QString::fromStdString(DefaultInstallFolder()));
    ComboBox1->setCurrentIndex(0);
}

void TForm1::Button2Click() {
    // During an install this only raises the flag: Install checks it before each file and returns
    // false, and Button1Click then closes the window.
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
    // The product name is appended to the chosen folder: choosing "/data" offers "/data/Quelvo".
    ComboBox1->addItem(QString::fromStdString(JoinPath(Chosen, ProductName)));
    ComboBox1->setCurrentIndex(ComboBox1->count() - 1);
}

void TForm1::Button1Click() {
    // SetBar runs pending events during an install, so this stops a second install from starting
    // inside the first.
    if (Installing) return;
    // A complete install closes the window, and so does "取消" during the copy once it stopped.
    if (Install() || CancelRequested) close();
}

void TForm1::SetStatus(const char* Text) {
    Label2->setText(QString::fromUtf8(Text));
}

void TForm1::SetBar(int Position) {
    // Each position is recorded once per run of repeats: the calls 0, 0, 1 record 0, 1.
    if (BarHistory.empty() || BarHistory.back() != Position) BarHistory.push_back(Position);
    ProgressBar1->setValue(Position);
    // Lets the window repaint and lets "取消" or the close button set CancelRequested while the copy
    // runs.
    QCoreApplication::processEvents();
}

void TForm1::CopyProgress(int64_t ChunkSize) {
    CopiedSize += ChunkSize;
    // For example, 30 MiB copied of 60 MiB gives 0.5, which puts the bar at 35. With a total of 0
    // the share is 1.0, so the bar goes to 70.
    const double Share = TotalSize > 0 ? static_cast<double>(CopiedSize) / static_cast<double>(TotalSize) : 1.0;
    SetBar(static_cast<int>(std::lround(Share * 70.0)));
}

// Checks the typed target and settles Folder; false (with a message shown) when it must not be
// used.
bool TForm1::CheckTarget(std::string& Folder) {
    const TShellEnvironment& Env = ShellEnvironment();
    // IsRoot is callable and may be empty; the run counts as the superuser only when it is present
    // and returns true.
    const bool Root = Env.IsRoot && Env.IsRoot();
    // At most two rounds: the typed folder, then, if the user agrees, that folder plus the product
    // name. A second folder that is neither empty nor an earlier install ends with an error.
    for (int Round = 0; Round < 2; ++Round) {
        // Only a leading "~/" is expanded: "~/apps" becomes the home folder plus "apps".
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
        // The superuser installs only where no one else can change what it installed: the menu
        // entry every user sees runs the program from there, and its uninstaller runs as root.
        if (std::string Why = Root ? SystemWayReason(Folder) : std::string(); !Why.empty()) {
            Dialogs->Error("不能以管理员身份安装到 \"" + Folder + "\"：" + Why);
            return false;
        }
        struct stat S {};
        const bool Exists = ::lstat(Folder.c_str(), &S) == 0;
        if (Exists && !S_ISDIR(S.st_mode)) {
            Dialogs->Information("error dir");
            return false;
        }
        std::error_code Ec;
        // A folder that does not exist counts as empty. When is_empty fails, it returns false, so
        // the folder counts as not empty.
        const bool Empty = !Exists || fs::is_empty(Folder, Ec);
        struct stat L {};
        // An earlier install is recognised only by an install list that is a regular file, not a
        // link.
        const bool EarlierInstall = ::lstat(JoinPath(Folder, InstallListName).c_str(), &L) == 0 && S_ISREG(L.st_mode);
        if (Empty || EarlierInstall) {
            // An existing folder, and an earlier install list in it, are used only when no one but
            // their owner (root for root) can change them: else another user could name any file
            // of the owner's in the list for the uninstaller to remove.
            if (Exists) {
                const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                const std::string Why =
                    Fd < 0 ? std::string("无法打开文件夹") : ForeignTreeReason(Fd, Folder, Root ? 0 : ::geteuid());
                if (Fd >= 0) ::close(Fd);
                if (!Why.empty()) {
                    Dialogs->Error(std::string(Root ? "不能以管理员身份安装到 \"" : "不能安装到 \"") + Folder + "\"：" + Why);
                    return false;
                }
            }
            return true;
        }
        if (Round == 1) break;
        std::string Sub = JoinPath(Folder, ProductName);
        if (!Dialogs->QuestionYesNo("文件夹 \"" + Folder + "\" 不是空的，也不是 Quelvo 的安装文件夹。\n要安装到 \"" +
                                    Sub + "\" 吗?"))
            return false;
        Folder = Sub;
        // The box shows the folder the install will actually use.
        ComboBox1->setCurrentText(QString::fromStdString(Folder));
    }
    Dialogs->Error("目标文件夹不是空的，也不是 Quelvo 的安装文件夹：\n" + Folder);
    return false;
}

void TForm1::StartProgram(const std::string& Folder) {
    const std::string Program = JoinPath(Folder, MainProgramName);
    const TShellEnvironment& E = ShellEnvironment();
    // The launcher's result is not checked; a program that failed to start gives no message.
    if (E.IsRoot && E.IsRoot()) {
        // Never as the superuser: as the user who called sudo, or not at all; through a helper
        // found where only root can change it, never through the PATH the caller passed on.
        const std::string User = InvokingUser();
        const std::string RunUser = User.empty() ? std::string() : TrustedProgram("runuser");
        // Runs "runuser -u <user> -- <program>" in the install folder. Without a sudo caller or a
        // trusted runuser, nothing is started.
        if (!RunUser.empty()) Launcher->Start(RunUser, {"-u", User, "--", Program}, Folder);
        return;
    }
    Launcher->Start(Program, {}, Folder);
}

namespace {

// Opens the folder Path, making the missing folders of it (mode 0755, whatever the umask adds)
// one name at a time without following a link; as the superuser by the checked walk from "/"
// (OpenSystemFolder). Without FollowLast, an existing Path that is a link is not opened. -1 with
// errno set, and Bad naming a folder someone else may change.
int MakeFolder(const std::string& Path, bool Root, std::string& Bad, bool FollowLast = true) {
    std::string Rest;
    int Fd = -1;
    if (Root) {
        Fd = OpenSystemFolder(Path, Rest, Bad);
    } else {
        fs::path Existing(StripTrailingSlashes(Path));
        // Walks up while lstat reports ENOENT and collects the missing names in Rest: for "/a/b/c"
        // with only "/a" there, Existing becomes "/a" and Rest "b/c". Any other lstat error stops
        // the walk there.
        for (struct stat S {}; !Existing.empty() && ::lstat(Existing.c_str(), &S) != 0 && errno == ENOENT;) {
            Rest = Rest.empty() ? Existing.filename().string() : Existing.filename().string() + "/" + Rest;
            if (Existing == Existing.root_path()) break;
            Existing = Existing.parent_path();
        }
        // O_NOFOLLOW applies only when all of Path exists and FollowLast is false. An existing
        // parent of missing folders is opened even through a link.
        Fd = ::open(Existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (Rest.empty() && !FollowLast ? O_NOFOLLOW : 0));
    }
    if (Fd < 0 || Rest.empty()) return Fd;
    const int Made = OpenFolderAt(Fd, Rest, true, 0755);
    const int Err = errno;
    ::close(Fd);
    // errno is restored after close, so the caller's message and MenuErr read OpenFolderAt's
    // error.
    errno = Err;
    return Made;
}

// The folders Path and its parents that do not exist yet, outermost first.
std::vector<std::string> MissingFolders(const std::string& Path) {
    std::vector<std::string> Missing;
    // Stops at the first existing path and never lists the root: for "/a/b/c" with only "/a"
    // there, the result is "/a/b", "/a/b/c".
    for (fs::path P(StripTrailingSlashes(Path)); !P.empty() && P != P.root_path(); P = P.parent_path()) {
        struct stat S {};
        if (::lstat(P.c_str(), &S) == 0) break;
        Missing.insert(Missing.begin(), P.string());
    }
    return Missing;
}

} // namespace

// Returns true only when every step finished. On false a message was shown, except after a cancel,
// which returns false quietly.
bool TForm1::Install() {
    // 1-2: the target.
    std::string Folder = ComboBox1->currentText().toStdString();
    if (Folder.empty()) {
        Dialogs->Information("empty dir");
        return false;
    }
    if (!CheckTarget(Folder)) return false;
    const TShellEnvironment& Env = ShellEnvironment();
    const bool Root = Env.IsRoot && Env.IsRoot();
    // Who the entries belong to: the superuser for a system install, else the running user.
    const unsigned OwnUid = Root ? 0 : ::geteuid(), OwnGid = Root ? 0 : ::getegid();
    TInstallList List;
    // The folders made for the install folder are recorded with it, so the uninstaller can take
    // them away again.
    const std::vector<std::string> MadeFolders = MissingFolders(fs::path(Folder).parent_path().string());
    std::string Bad;
    // FollowLast is false, so an install folder that is itself a link is not opened.
    int RootFd = MakeFolder(Folder, Root, Bad, false);
    if (RootFd < 0) {
        if (!Bad.empty()) Dialogs->Error("不能以管理员身份安装到 \"" + Folder + "\"：文件夹 \"" + Bad + "\" 不属于 root，或者其他用户也可以改写它");
        else Dialogs->Information("error dir");
        return false;
    }
    struct CloseRoot {
        int Fd;
        ~CloseRoot() { ::close(Fd); }
    } RootCloser{RootFd};
    struct stat RootStat {};
    // Even a folder just made is checked: it must belong to OwnUid and no one else may write it,
    // which turns away another user's existing folder.
    if (::fstat(RootFd, &RootStat) != 0 || RootStat.st_uid != OwnUid || WritableByOthers(RootFd, RootStat)) {
        Dialogs->Error(std::string(Root ? "不能以管理员身份安装到 \"" : "不能安装到 \"") + Folder +
                       "\"：文件夹不是自己的，或者其他用户也可以改写它");
        return false;
    }

    // Set only after every check passes. Guard clears it and enables Button1 again on every way
    // out, thrown exceptions included.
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
    const std::string ListShown = JoinPath(Folder, InstallListName);

    try {
        // 3: what the release folder ships.
        SetStatus("安装进度 [ 正在复制文件... ]");
        std::vector<std::string> Manifest;
        if (!ReadPathList(JoinPath(SourceFolder, ManifestName), Manifest)) {
            Dialogs->Error(std::string("安装文件不完整，缺少 ") + ManifestName + "：\n" + SourceFolder);
            return false;
        }
        // Duplicate manifest lines collapse here, and CollectInto lists each path at most once, so
        // Files can exceed Only only by nothing and a shorter Files means names are missing.
        std::set<std::string> Only(Manifest.begin(), Manifest.end());
        std::vector<std::string> Files;
        CollectFiles(SourceFolder, Files, TotalSize, &Only);
        const auto RelOf = [&](const std::string& File) {
            return fs::path(File).lexically_relative(StripTrailingSlashes(SourceFolder)).string();
        };
        // The uninstaller first: an install stopped at any point (a full disk, a crash, "取消")
        // can be removed from its own folder.
        std::stable_partition(Files.begin(), Files.end(),
                              [&](const std::string& F) { return RelOf(F) == UninstallerName; });
        if (Files.size() != Only.size()) {
            std::set<std::string> Missing = Only;
            for (const std::string& F : Files) Missing.erase(RelOf(F));
            std::string Names;
            for (const std::string& M : Missing) Names += "\n" + M;
            Dialogs->Error("安装文件不完整，缺少：" + Names);
            return false;
        }

        // The install list comes first, so that the folder is an install at every moment: one
        // that stopped can be completed or removed (earlier lists are kept).
        ReadInstallList(RootFd, List);
        for (const std::string& M : MadeFolders) List.AddEntry({M, true, "", OwnUid, OwnGid});
        // Every file to be copied is listed before the first one: a listed file not copied yet
        // is simply not there to remove.
        for (const std::string& File : Files) List.AddFile(RelOf(File));
        // Written before any file is copied.
        WriteInstallList(RootFd, List, ListShown);

        // 4-5: the copy moves the bar from 0 to 70.
        ProgressBar1->setRange(0, 100);
        SetBar(0);
        const int64_t Chunk = ChunkSizeFor(TotalSize);
        for (const std::string& File : Files) {
            // Checked only between files. A cancelled install leaves the list and the copied files
            // in place.
            if (CancelRequested) return false;
            CopyFileWithProgressAt(File, RootFd, RelOf(File), Chunk, [this](int64_t C) { CopyProgress(C); });
        }
        if (CancelRequested) return false;
    } catch (const std::exception& E) {
        Dialogs->Error(E.what());
        return false;
    }

    // An entry outside the install folder is recorded in the list before it is written.
    auto Record = [&](const TOuterEntry& E) {
        List.AddEntry(E);
        WriteInstallList(RootFd, List, ListShown);
    };

    // 6: the menu entries.
    SetStatus("安装进度 [ 正在创建开始菜单项... ]");
    const std::string Menu = MenuFolder();
    try {
        // The missing menu folders are recorded before MakeFolder makes them.
        for (const std::string& M : MissingFolders(Menu)) Record({M, true, "", OwnUid, OwnGid});
    } catch (const std::exception& E) {
        Dialogs->Error(E.what());
        return false;
    }
    std::string MenuBad;
    const int MenuFd = Menu.empty() ? -1 : MakeFolder(Menu, Root, MenuBad);
    // errno is read right after MakeFolder, before any other call can change it; with no menu
    // folder, ENOENT is used.
    const int MenuErr = Menu.empty() ? ENOENT : errno;
    struct CloseMenu {
        int Fd;
        ~CloseMenu() {
            if (Fd >= 0) ::close(Fd);
        }
    } MenuCloser{MenuFd};
    // Records the entry, then raises when the menu folder could not be opened, naming the failing
    // folder if one was found. On success it moves the bar to Bar; on failure it shows the error
    // and returns false.
    auto Entry = [&](const char* Name, const std::string& Text, int Bar) {
        const std::string File = JoinPath(Menu, Name);
        try {
            Record({File, false, Sha1Hex(Text), OwnUid, OwnGid});
            if (MenuFd < 0)
                Raise(MenuErr, "cannot write " + File +
                                   (MenuBad.empty() ? std::string() : "：文件夹 \"" + MenuBad + "\" 不属于 root，或者其他用户也可以改写它"));
            WriteFileAtomicAt(MenuFd, Name, Text, 0644, File);
        } catch (const std::exception& E) {
            Dialogs->Error(std::string("无法创建开始菜单项 \"") + Name + "\"：\n" + E.what());
            return false;
        }
        SetBar(Bar);
        return true;
    };
    if (!Entry(MenuMainEntryName, MenuEntryText(Folder, Menu, MenuMainEntryName, ""), 74)) return false;
    SetBar(78); // the two browser-mode entries have no counterpart here
    SetBar(82);
    // The help entry is written only when the ini file in the release folder names a service host;
    // otherwise the bar still steps to 86.
    const std::string HelpUrl = HelpUrlFrom(JoinPath(SourceFolder, "tuvrel.ini"));
    if (!HelpUrl.empty()) {
        if (!Entry(MenuHelpEntryName, MenuEntryText(Folder, Menu, MenuHelpEntryName, HelpUrl), 86)) return false;
    } else {
        SetBar(86);
    }
    if (!Entry(MenuUninstallEntryName, MenuEntryText(Folder, Menu, MenuUninstallEntryName, ""), 90)) return false;

    // 7: the desktop entry, written as the user whose desktop it is.
    SetStatus("安装进度 [ 正在创建桌面快捷方式... ]");
    const std::string Desktop = DesktopFolder();
    unsigned DeskUid = OwnUid, DeskGid = OwnGid;
    // Only a superuser run started through sudo by a non-root user writes the desktop entry, as
    // that user with that user's ids. A plain root run writes none.
    const bool AsCaller = Root && InvokingIds(DeskUid, DeskGid) && DeskUid != 0;
    struct stat DS {};
    // stat follows links, so a desktop folder reached through a link is accepted.
    if (Desktop.empty() || (Root && !AsCaller) || ::stat(Desktop.c_str(), &DS) != 0 || !S_ISDIR(DS.st_mode)) {
        Dialogs->Information(std::string("没有创建桌面快捷方式 \"") + DesktopEntryName + "\"：找不到桌面文件夹" +
                             (Desktop.empty() ? std::string() : "\n" + Desktop));
    } else {
        const std::string File = JoinPath(Desktop, DesktopEntryName);
        const std::string Text = ShortcutText(JoinPath(Folder, MainProgramName), "", File, "", "");
        try {
            Record({File, false, Sha1Hex(Text), DeskUid, DeskGid});
            if (AsCaller) {
                // Returns 0 on success, else the error number that is raised.
                const int Err = WriteFileAsUser(DeskUid, DeskGid, Desktop, DesktopEntryName, Text, 0755);
                if (Err != 0) Raise(Err, "cannot write " + File);
            } else {
                WriteFileAtomic(File, Text, 0755);
            }
        } catch (const std::exception& E) {
            Dialogs->Error(std::string("无法创建桌面快捷方式 \"") + DesktopEntryName + "\"：\n" + E.what());
            return false;
        }
    }
    SetBar(95);

    // 8-9.
    SetStatus("安装进度 [ 正在写注册表项目... ]");
    SetBar(100);
    // Starts the main program only when "安装后打开" is checked. As the superuser, this goes through
    // StartProgram's runuser path.
    if (CheckBox1->isChecked()) StartProgram(Folder);
    return true;
}
