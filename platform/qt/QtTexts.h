// Qt's own texts (the buttons of message boxes, the folder browser, the edit menus of text boxes)
// in Simplified Chinese, the language of every other text the programs show.
#pragma once

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// Loads Qt's Chinese translation into App; false (English texts stay) when it is not installed.
// Call it once, right after the application object is made.
inline bool LoadQtTexts(QCoreApplication& App) {
    auto* Texts = new QTranslator(&App);
    if (Texts->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(Texts))
        return true;
    delete Texts;
    return false;
}
