// The uninstaller.
#include <QApplication>

#include <string>
#include <vector>

#include "setup/common/SetupDialogs.h"
#include "setup/uninstall/Uninstall.h"
#include "platform/qt/QtTexts.h"

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    LoadQtTexts(App);
    TQtSetupDialogs Dialogs;
    TUninstallSettings S;
    S.Dialogs = &Dialogs;
    S.Launcher = &SystemLauncher();
    // Drops the program name, so no arguments starts the confirmation pass, and the removal-pass
    // option plus a folder starts the removal pass.
    std::vector<std::string> Args(argv + 1, argv + argc);
    // The running executable's own path; its parent folder is taken as the install folder to
    // remove.
    return RunUninstaller(QCoreApplication::applicationFilePath().toStdString(), Args, S);
}
