// The task editor window: a modal dialog that holds the editor body for the whole run of the
// program. Closing it with unsaved changes asks first (also when closed with Esc).
#pragma once

#include <QDialog>

#include "editor/myFrame5.h"

class TForm2 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm2(QWidget* Parent = nullptr);
    ~TForm2() override;

    // The editor body, created with the window.
    TFrame5* Editor = nullptr;
    TFrame5*& Frame5 = Editor;

    void FormCreate();
    void FormResize();
    // Whether the window may close now; asks when the body shows unsaved changes. The only place
    // that asks: Esc (reject) and the title bar's close (closeEvent) each come here once.
    bool FormCloseQuery();
    void FormShow();
    // Closes the window without the question, as when the program is told to end: unsaved edits
    // are dropped. True when there were any.
    bool CloseDroppingEdits();

    void reject() override;

  protected:
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
};

// The program's editor window (the first one created); null when there is none.
extern TForm2* Form2;
