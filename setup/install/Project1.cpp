// The installer: one window that installs the release folder it lies in.
#include <QApplication>

#include "setup/install/Unit1.h"
#include "platform/qt/QtTexts.h"

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    LoadQtTexts(App);
    TForm1 Form1;
    Form1.show();
    return App.exec();
}
