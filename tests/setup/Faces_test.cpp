// The setup programs' faces as the user sees them, headless: the installer's window before and
// during the copy, and the boxes the installer and the uninstaller ask and answer with, each
// rendered to a PNG and every caption checked for glyphs the font lacks (tests/support/FaceCheck.h).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>

#include "setup/common/SetupDialogs.h"
#include "setup/install/Unit1.h"
#include "setup/uninstall/Uninstall.h"
#include "platform/qt/QtTexts.h"
#include "tests/setup/SetupFixture.h"
#include "tests/support/FaceCheck.h"

using namespace setup_test;
using face_check::CheckFace;

namespace {

class SetupFaces : public SetupTest {};

TEST_F(SetupFaces, InstallerWindowBeforeAndDuringTheCopy) {
    FakeDialogs Dialogs;
    FakeLauncher Launcher;
    TForm1 Form(nullptr, &Dialogs, &Launcher);
    Form.SourceFolder = Release;
    Form.show();
    face_check::Pump(50);
    CheckFace(&Form, "installer");

    // The copy processes events after each chunk: the face is taken in the middle of it.
    bool Taken = false;
    QTimer::singleShot(0, &Form, [&] {
        EXPECT_TRUE(Form.Installing);
        CheckFace(&Form, "installer-copying");
        Taken = true;
    });
    Form.CheckBox1->setChecked(false);
    Form.ComboBox1->setCurrentText(QString::fromStdString(Home + "/apps/Quelvo"));
    EXPECT_TRUE(Form.Install());
    EXPECT_TRUE(Taken);
}

// Runs Show, which must put up a message box: the box is checked as face Name and answered with
// Answer.
void CheckBoxFace(const std::string& Name, const std::function<void()>& Show, QMessageBox::StandardButton Answer) {
    bool Seen = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* W : QApplication::topLevelWidgets())
            if (auto* Box = qobject_cast<QMessageBox*>(W); Box && Box->isVisible()) {
                CheckFace(Box, Name);
                // The buttons speak the language of the text above them, not Qt's English.
                for (QAbstractButton* B : Box->buttons()) {
                    const QString T = B->text();
                    EXPECT_TRUE(std::any_of(T.begin(), T.end(), [](QChar C) { return C.unicode() > 0x2E80; }))
                        << Name << ": button \"" << T.toStdString() << "\"";
                }
                Seen = true;
                Box->button(Answer)->click();
                return;
            }
        ADD_FAILURE() << Name << ": no box shown";
    });
    Show();
    EXPECT_TRUE(Seen) << Name;
}

// The real boxes of both programs, raised the way the user meets them.
TEST_F(SetupFaces, TheBoxesOfTheInstallerAndTheUninstaller) {
    ASSERT_TRUE(LoadQtTexts(*QCoreApplication::instance())) << "Qt's Chinese texts are not installed";
    TForm1 Form; // the real dialogs
    Form.SourceFolder = Release;
    Form.CheckBox1->setChecked(false);
    Form.show();
    auto InstallInto = [&](const std::string& Folder) {
        Form.ComboBox1->setCurrentText(QString::fromStdString(Folder));
        return Form.Install();
    };
    CheckBoxFace("installer-own-folder", [&] { EXPECT_FALSE(InstallInto(Release + "/sub")); }, QMessageBox::Ok);
    WriteFile(Home + "/stuff/mine.txt", "mine");
    CheckBoxFace("installer-foreign-folder", [&] { EXPECT_FALSE(InstallInto(Home + "/stuff")); }, QMessageBox::No);

    // The uninstaller: refused outside an install, and its question in one.
    TQtSetupDialogs Real;
    TUninstallSettings S;
    S.Dialogs = &Real;
    S.PauseMs = 0;
    WriteFile(Home + "/plain/uninstall", "#!/bin/sh\n", 0755);
    CheckBoxFace("uninstaller-refused", [&] { EXPECT_EQ(ConfirmationPass(Home + "/plain/uninstall", S), 1); },
                 QMessageBox::Ok);
    FakeDialogs Quiet;
    FakeLauncher Launcher;
    TForm1 Installer(nullptr, &Quiet, &Launcher);
    Installer.SourceFolder = Release;
    Installer.CheckBox1->setChecked(false);
    const std::string Target = Home + "/.local/share/Quelvo";
    Installer.ComboBox1->setCurrentText(QString::fromStdString(Target));
    ASSERT_TRUE(Installer.Install());
    // "是" stops the uninstaller: nothing is removed.
    CheckBoxFace("uninstaller-question", [&] { EXPECT_EQ(ConfirmationPass(Target + "/uninstall", S), 0); },
                 QMessageBox::Yes);
    EXPECT_TRUE(fs::exists(Target + "/" + InstallListName));
}

} // namespace
