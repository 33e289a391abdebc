// Program block of tuvrel: the start-up picture, the loader, the main window, the editor window,
// the message loop and the orderly end.
#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "app/MainLink.h"
#include "app/MemManager.h"
#include "app/Unit1.h"
#include "editor/Unit2.h"
#include "editor/Unit3.h"
#include "platform/DataProtect.h"
#include "platform/qt/EmbeddedWB.h"
#include "platform/qt/QtTexts.h"

namespace {

// How long the start-up picture stays up at least, and how long main waits for workers that
// outlived their tabs.
constexpr uint32_t SplashMs = 2000;
constexpr int ReaperWaitMs = 3000;
// How long a lock held by another program is waited for (it may be ending).
constexpr int LockWaitMs = 200;

enum class TLock { Taken, Held, Failed };

// One program per data folder: two would overwrite each other's store and push twice. The lock is
// an flock on tuvrel.lock, which the system drops with its process, so only a live program holds
// it. Failed: the file cannot be opened or locked (Error holds the reason).
TLock LockDataFolder(const std::string& Path, int& Fd, int& Error) {
    Fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0) {
        Error = errno;
        return TLock::Failed;
    }
    for (int Waited = 0;; Waited += 20) {
        if (::flock(Fd, LOCK_EX | LOCK_NB) == 0) return TLock::Taken;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            Error = errno;
            ::close(Fd);
            Fd = -1;
            return TLock::Failed;
        }
        if (Waited >= LockWaitMs) break;
        QThread::msleep(20);
    }
    ::close(Fd);
    Fd = -1;
    return TLock::Held;
}

// A start-up message: on stderr always (under autorun nothing else tells), in a box unless under
// autorun.
void StartupMessage(bool AutoRun, bool Error, const std::string& Text) {
    std::fprintf(stderr, "Quelvo: %s\n", Text.c_str());
    if (AutoRun) return;
    if (Error)
        QMessageBox::critical(nullptr, QStringLiteral("Quelvo"), QString::fromStdString(Text));
    else
        QMessageBox::information(nullptr, QStringLiteral("Quelvo"), QString::fromStdString(Text));
}

} // namespace

int main(int argc, char** argv) {
    // A signal from the very start is kept; start-up looks at it after every step.
    CatchExitSignals();
    // Started without a home (cron, a service, env -i): the user's own from the password database,
    // so the data folder, Qt and the web engine all keep to it and none of them takes "/" or /tmp.
    if (const char* Home = std::getenv("HOME"); !Home || Home[0] != '/')
        if (const std::string UserHome = HomeFolder(); !UserHome.empty()) ::setenv("HOME", UserHome.c_str(), 1);
    // The local clock as the program reads it, from its first second.
    TForm1::Now();
    LimitRendererProcesses();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication App(argc, argv);
    LoadQtTexts(App);
    QApplication::setApplicationName("Quelvo");
    QApplication::setQuitOnLastWindowClosed(false);
    for (int I = 1; I < argc; ++I) ProgramArguments.emplace_back(argv[I]);
    const bool AutoRun = !ProgramArguments.empty() && ProgramArguments[0] == "autorun";
    InstallExitSignals();
    if (ExitRequested()) return 0;

    const std::string Folder = DataDir();
    int LockFd = -1;
    int LockError = 0;
    switch (LockDataFolder(DataFile("tuvrel.lock"), LockFd, LockError)) {
    case TLock::Taken:
        break;
    case TLock::Held:
        StartupMessage(AutoRun, false, "程序已在运行中！");
        return 0;
    case TLock::Failed:
        StartupMessage(AutoRun, true, DataFolderErrorText(Folder, LockError));
        return 1;
    }
    if (ExitRequested()) return 0;

    TEmbeddedWB::SetStoragePath(DataDir() + "/webengine");
    ConfigureBrowserCache();

    // The browser window, not the main form; first its start-up picture.
    auto* Browser = new TForm3(nullptr);
    MainLink::HostSettingsFrame(Browser);
    Browser->SetSplashMode();
    Browser->show();
    Browser->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    try {
        // The start-up picture, held SplashMs in all while the settings load.
        const uint32_t Begin = TForm1::Tick();
        if (!ExitRequested()) LoadSettings(false);
        while (!ExitRequested() && TForm1::Tick() - Begin < SplashMs) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
            QThread::msleep(10);
        }
    } catch (const std::exception& E) {
        Browser->hide();
        StartupMessage(AutoRun, true, FileErrorText("无法读取任务文件", TaskStorePath(), E));
        delete Browser;
        return 1;
    }
    if (ExitRequested()) {
        // Nothing is changed yet: nothing to save.
        WriteLog("程序结束\r\n");
        delete Browser;
        return 0;
    }

    auto* Main = new TForm1;
    Browser->hide();
    TForm2* Editor = ExitRequested() ? nullptr : new TForm2(nullptr);
    int Result = 0;
    if (!ExitRequested()) {
        if (Main->RunningLayout)
            Main->showMaximized();
        else
            Main->show();
        Result = QApplication::exec();
    }

    // The exit: workers, store, tabs; then the windows before the application. Told to end before
    // the event loop ran, nothing has changed: a store that was read is saved as it was read, one
    // that could not be read is not replaced by an empty one.
    if (Result == 0 && ExitRequested() && !StoreLoaded && !Main->isVisible()) Main->SaveAtExit = false;
    Main->FormDestroy();
    // The browser window first: it takes back the control it may have lent to the editor.
    delete Browser;
    delete Editor;
    delete Main;
    if (!WaitForWorkers(ReaperWaitMs)) {
        // The store is saved; a worker stuck past every bound must not outlive main.
        std::fflush(nullptr);
        std::_Exit(Result);
    }
    ::close(LockFd);
    return Result;
}
