// Program block of tuvrel: the start-up picture, the loader, the main window, the editor window,
// the message loop and the orderly end.
#include <QApplication>
#include <QLockFile>
#include <QMessageBox>
#include <QThread>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/MainLink.h"
#include "app/MemManager.h"
#include "app/Unit1.h"
#include "editor/Unit2.h"
#include "editor/Unit3.h"
#include "platform/qt/EmbeddedWB.h"
#include "platform/qt/QtTexts.h"

namespace {

// How long the start-up picture stays up at least, and how long main waits for workers that
// outlived their tabs.
constexpr uint32_t SplashMs = 2000;
constexpr int ReaperWaitMs = 3000;

} // namespace

int main(int argc, char** argv) {
    LimitRendererProcesses();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication App(argc, argv);
    LoadQtTexts(App);
    QApplication::setApplicationName("Quelvo");
    QApplication::setQuitOnLastWindowClosed(false);
    for (int I = 1; I < argc; ++I) ProgramArguments.emplace_back(argv[I]);
    const bool AutoRun = !ProgramArguments.empty() && ProgramArguments[0] == "autorun";

    // One program per data folder: two would overwrite each other's store and push twice.
    const std::string LockPath = DataFile("tuvrel.lock");
    QLockFile Lock(QString::fromStdString(LockPath));
    Lock.setStaleLockTime(0);
    if (!Lock.tryLock(200)) {
        if (!AutoRun) QMessageBox::information(nullptr, QStringLiteral("Quelvo"), QStringLiteral("程序已在运行中！"));
        return 0;
    }
    ::chmod(LockPath.c_str(), 0600); // like every file of the data folder: the user's alone

    TEmbeddedWB::SetStoragePath(DataDir() + "/webengine");
    ConfigureBrowserCache();
    InstallExitSignals();

    // The browser window, not the main form; first its start-up picture.
    auto* Browser = new TForm3(nullptr);
    MainLink::HostSettingsFrame(Browser);
    Browser->SetSplashMode();
    Browser->show();
    Browser->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    int Result = 0;
    try {
        // The start-up picture, held SplashMs in all while the settings load.
        const uint32_t Begin = TForm1::Tick();
        LoadSettings(false);
        while (TForm1::Tick() - Begin < SplashMs) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
            QThread::msleep(10);
        }
    } catch (const std::exception& E) {
        Browser->hide();
        QMessageBox::critical(nullptr, QStringLiteral("Quelvo"), QString::fromUtf8(E.what()));
        delete Browser;
        return 1;
    }

    auto* Main = new TForm1;
    Browser->hide();
    auto* Editor = new TForm2(nullptr);
    if (Main->RunningLayout)
        Main->showMaximized();
    else
        Main->show();
    Result = QApplication::exec();

    // The exit: workers, store, tabs; then the windows before the application.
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
    return Result;
}
