// Checks of a face (a window or box as the user sees it), headless, for the faces tests: the face
// is rendered to a PNG under the test folder (tmp/faces/<name>.png, for a look by eye) and every
// caption on it (window title, labels, buttons, check boxes, group boxes, tabs, menu items, the
// text of text boxes and lists) is checked character by character against the font the widget
// draws it with, so that no caption shows missing-glyph boxes. Header only; needs Qt Widgets.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextDocument>
#include <QThread>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/PumpEvents.h"

namespace face_check {

namespace fs = std::filesystem;

// The CJK font of the package list (fonts-wqy-microhei).
inline const QString CjkFamily = QStringLiteral("WenQuanYi Micro Hei");

inline void Pump(int Ms) { test_support::PumpFor(Ms); }

// The folder the pictures go to: under the test folder of the build (CTest runs the tests there).
inline std::string FacesDir() {
    std::string Root = (fs::current_path() / "tmp").string();
    if (const char* T = std::getenv("TUVREL_TEST_TMP"); T && *T) Root = T;
    const std::string Dir = (fs::path(Root) / "faces").string();
    fs::create_directories(Dir);
    return Dir;
}

// A caption as the user reads it: mnemonics and rich text taken away.
inline QString PlainCaption(QString Text) {
    if (Qt::mightBeRichText(Text)) {
        QTextDocument Doc;
        Doc.setHtml(Text);
        Text = Doc.toPlainText();
    }
    Text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    Text.remove(QLatin1Char('&'));
    Text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return Text;
}

struct TCaption {
    QString Where; // object name and kind, for the failure message
    QString Text;
    QFont Font;
};

inline void AddMenu(const QMenu* Menu, const QString& Where, std::vector<TCaption>& Out) {
    for (QAction* A : Menu->actions()) {
        if (A->isSeparator()) continue;
        Out.push_back({Where + QStringLiteral(" menu item"), PlainCaption(A->text()), Menu->font()});
        if (A->menu()) AddMenu(A->menu(), Where, Out);
    }
}

// Every caption of Top and its children, with the font each is drawn in.
inline std::vector<TCaption> Captions(QWidget* Top) {
    std::vector<TCaption> Out;
    Out.push_back({Top->objectName() + QStringLiteral(" title"), Top->windowTitle(), Top->font()});
    auto Name = [](const QObject* O) { return O->objectName().isEmpty() ? QString(O->metaObject()->className()) : O->objectName(); };
    for (QLabel* L : Top->findChildren<QLabel*>())
        Out.push_back({Name(L) + QStringLiteral(" label"), PlainCaption(L->text()), L->font()});
    for (QAbstractButton* B : Top->findChildren<QAbstractButton*>())
        Out.push_back({Name(B) + QStringLiteral(" button"), PlainCaption(B->text()), B->font()});
    for (QGroupBox* G : Top->findChildren<QGroupBox*>())
        Out.push_back({Name(G) + QStringLiteral(" group box"), PlainCaption(G->title()), G->font()});
    for (QTabBar* T : Top->findChildren<QTabBar*>())
        for (int I = 0; I < T->count(); ++I)
            Out.push_back({Name(T) + QStringLiteral(" tab"), PlainCaption(T->tabText(I)), T->font()});
    for (QMenu* M : Top->findChildren<QMenu*>()) AddMenu(M, Name(M), Out);
    for (QPlainTextEdit* E : Top->findChildren<QPlainTextEdit*>())
        Out.push_back({Name(E) + QStringLiteral(" text"), E->toPlainText(), E->font()});
    for (QLineEdit* E : Top->findChildren<QLineEdit*>())
        Out.push_back({Name(E) + QStringLiteral(" line"), E->text(), E->font()});
    for (QComboBox* C : Top->findChildren<QComboBox*>())
        for (int I = 0; I < C->count(); ++I)
            Out.push_back({Name(C) + QStringLiteral(" item"), C->itemText(I), C->font()});
    for (QWidget* W : Top->findChildren<QWidget*>())
        for (QAction* A : W->actions())
            if (!A->isSeparator() && !A->text().isEmpty())
                Out.push_back({Name(W) + QStringLiteral(" action"), PlainCaption(A->text()), W->font()});
    return Out;
}

// The characters of the captions on Top that its fonts cannot draw, as "where: 'c' U+XXXX".
inline std::vector<std::string> MissingGlyphs(QWidget* Top, int& CjkSeen) {
    std::vector<std::string> Missing;
    for (const TCaption& C : Captions(Top)) {
        const QFontMetrics M(C.Font);
        for (const uint U : C.Text.toUcs4()) {
            if (QChar::isSpace(U) || QChar::category(U) == QChar::Other_Control) continue;
            if (QChar::script(U) == QChar::Script_Han) ++CjkSeen;
            if (!M.inFontUcs4(U))
                Missing.push_back(C.Where.toStdString() + ": '" + QString::fromUcs4(reinterpret_cast<const char32_t*>(&U), 1).toStdString() +
                                  "' U+" + QString::number(U, 16).toUpper().toStdString() + " in \"" +
                                  C.Text.toStdString() + "\" (" + QFontInfo(C.Font).family().toStdString() + ")");
        }
    }
    return Missing;
}

// Renders W to <faces>/<Name>.png; the picture must not be empty.
inline void Render(QWidget* W, const std::string& Name) {
    Pump(50);
    const QPixmap P = W->grab();
    ASSERT_FALSE(P.isNull()) << Name;
    ASSERT_GT(P.width(), 10) << Name;
    ASSERT_GT(P.height(), 10) << Name;
    const std::string Path = FacesDir() + "/" + Name + ".png";
    EXPECT_TRUE(P.save(QString::fromStdString(Path), "PNG")) << Path;
}

// The controls on Top (buttons, check boxes, labels, text boxes, lists, group boxes, text views)
// that the user cannot see whole, as "name (class): why". A control is clipped when it got less
// room than it needs to show its caption (less than its minimum size hint), or when it reaches
// out of one of its parents. Inside a scroll area it only has to lie within the area's width, as
// the area scrolls it up and down.
inline std::vector<std::string> ClippedControls(QWidget* Top) {
    std::vector<std::string> Out;
    auto IsControl = [](const QWidget* W) {
        return qobject_cast<const QAbstractButton*>(W) || qobject_cast<const QLabel*>(W) ||
               qobject_cast<const QLineEdit*>(W) || qobject_cast<const QComboBox*>(W) ||
               qobject_cast<const QGroupBox*>(W) || qobject_cast<const QPlainTextEdit*>(W);
    };
    for (QWidget* W : Top->findChildren<QWidget*>()) {
        if (!W->isVisible() || !IsControl(W)) continue;
        // Parts of compound widgets (a list's inner box, a spin box's edit) are theirs to place.
        if (W->parentWidget() && qobject_cast<QComboBox*>(W->parentWidget())) continue;
        const std::string Name =
            (W->objectName().isEmpty() ? QString("?") : W->objectName()).toStdString() + " (" + W->metaObject()->className() + ")";
        const QSize Need = W->minimumSizeHint().expandedTo(W->minimumSize());
        if (W->width() < Need.width() || W->height() < Need.height())
            Out.push_back(Name + ": " + std::to_string(W->width()) + "x" + std::to_string(W->height()) + " of " +
                          std::to_string(Need.width()) + "x" + std::to_string(Need.height()) + " needed");
        // Once past a scroll area's viewport only the width counts.
        bool Scrolled = false;
        for (QWidget* P = W->parentWidget(); P; P = P->parentWidget()) {
            const QRect R(W->mapTo(P, QPoint(0, 0)), W->size());
            const auto* Area = qobject_cast<const QAbstractScrollArea*>(P->parentWidget());
            if (Area && Area->viewport() == P) Scrolled = true;
            const bool Inside = Scrolled ? R.left() >= 0 && R.right() < P->width() : P->rect().contains(R);
            if (!Inside) {
                Out.push_back(Name + ": reaches out of " + P->objectName().toStdString() + " (" + P->metaObject()->className() + ")");
                break;
            }
            if (P == Top) break;
        }
    }
    return Out;
}

// A face rendered and every caption checked; CJK characters must appear on it when WantCjk.
inline void CheckFace(QWidget* W, const std::string& Name, bool WantCjk = true) {
    SCOPED_TRACE(Name);
    Render(W, Name);
    int Cjk = 0;
    const std::vector<std::string> Missing = MissingGlyphs(W, Cjk);
    for (const std::string& M : Missing) ADD_FAILURE() << Name << ": no glyph for " << M;
    if (WantCjk) {
        EXPECT_GT(Cjk, 0) << Name << " shows no Chinese caption at all";
    }
}

} // namespace face_check
