/*
 * Shows the setup programs' dialogs as modal Qt message boxes titled with the product name and
 * showing plain text. Information and Error show a box with one Ok button. The two yes/no
 * questions go through AskYesNo, which sets the default answer and the answer Esc gives. The
 * folder chooser opens a folder-only file dialog. Every box is parented to the widget given to the
 * constructor.
 */
#include "setup/common/SetupDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

bool AskYesNo(QWidget* Parent, QMessageBox::Icon Icon, const std::string& Text, QMessageBox::StandardButton Escape,
              QMessageBox::StandardButton Default) {
    QMessageBox Box(Icon, QString::fromUtf8(ProductName), QString::fromStdString(Text),
                    QMessageBox::Yes | QMessageBox::No, Parent);
    Box.setObjectName("SetupQuestion");
    // Plain text, so that a path or an error text holding "<" or "&" is shown exactly as given.
    Box.setTextFormat(Qt::PlainText);
    Box.setDefaultButton(Default);
    // Esc and the title bar's close button both answer Escape.
    Box.setEscapeButton(Escape);
    Box.exec();
    QAbstractButton* Clicked = Box.clickedButton();
    // When the box reports no clicked button, the answer falls back to Escape: true for
    // WarningYesNo and false for QuestionYesNo.
    if (!Clicked) return Escape == QMessageBox::Yes;
    return Box.standardButton(Clicked) == QMessageBox::Yes;
}

void ShowMessage(QWidget* Parent, QMessageBox::Icon Icon, const std::string& Text) {
    QMessageBox Box(Icon, QString::fromUtf8(ProductName), QString::fromStdString(Text), QMessageBox::Ok, Parent);
    Box.setObjectName("SetupMessage");
    Box.setTextFormat(Qt::PlainText);
    Box.exec();
}

} // namespace

void TQtSetupDialogs::Information(const std::string& Text) {
    ShowMessage(Parent, QMessageBox::Information, Text);
}

void TQtSetupDialogs::Error(const std::string& Text) {
    ShowMessage(Parent, QMessageBox::Critical, Text);
}

bool TQtSetupDialogs::WarningYesNo(const std::string& Text) {
    return AskYesNo(Parent, QMessageBox::Warning, Text, QMessageBox::Yes, QMessageBox::Yes);
}

bool TQtSetupDialogs::QuestionYesNo(const std::string& Text) {
    return AskYesNo(Parent, QMessageBox::Question, Text, QMessageBox::No, QMessageBox::Yes);
}

std::string TQtSetupDialogs::ChooseFolder(const std::string& Title) {
    // A cancelled dialog gives an empty QString, so the result is an empty string, which callers
    // read as cancelled.
    QString Dir = QFileDialog::getExistingDirectory(Parent, QString::fromStdString(Title), QString(),
                                                    QFileDialog::ShowDirsOnly);
    return Dir.toStdString();
}
