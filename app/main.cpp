// Program block of tuvrel.
#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quelvo");
    QMessageBox::information(nullptr, "Quelvo", "Quelvo: the main window is not built yet.");
    return 0;
}
