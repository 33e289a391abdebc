// Program block of tuvrel.
#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quelvo");
    // The main window is not part of the program yet: say so and end.
    std::fprintf(stderr, "Quelvo: built; the main window is not part of this build yet.\n");
    return 0;
}
