#include "editor/Unit2.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* Parent) : QDialog(Parent) {
    setObjectName("Form2");
    if (!Form2) Form2 = this;
    FormCreate();
}

TForm2::~TForm2() {
    if (Form2 == this) Form2 = nullptr;
}

void TForm2::FormCreate() {
    setWindowTitle(QStringLiteral("Quelvo  -  任务编辑器"));
    QFont F;
    F.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                   QStringLiteral("WenQuanYi Micro Hei")});
    F.setPixelSize(11);
    setFont(F);
    setModal(true);
    resize(1170, 740);
    if (const QScreen* S = QGuiApplication::primaryScreen()) {
        const QRect A = S->availableGeometry();
        move(A.x() + (A.width() - width()) / 2, A.y() + (A.height() - height()) / 2);
    }
    auto* L = new QVBoxLayout(this);
    L->setContentsMargins(0, 0, 0, 0);
    Editor = new TFrame5(this);
    L->addWidget(Editor);
}

void TForm2::FormResize() {
    if (!Editor || !Editor->isVisible()) return;
    Editor->FrameResize();
    Editor->RichEdit1->viewport()->update();
    Editor->RichEdit2->viewport()->update();
}

bool TForm2::FormCloseQuery() {
    // The one place that asks before the window closes; every way of closing comes here once.
    if (!Editor || !Editor->isVisible() || !Editor->IsModified()) return true;
    if (AskEditorQuestion(this, "有未保存的内容，确定关闭吗?") != TDialogAnswer::Yes) return false;
    Editor->EditTask(-1);
    return true;
}

void TForm2::FormShow() {
    if (Editor) Editor->ResetBrowserWindow();
}

bool TForm2::CloseDroppingEdits() {
    if (!isVisible()) return false;
    const bool Dropped = Editor && Editor->isVisible() && Editor->IsModified();
    // An existing task is read from its record again the next time it is opened.
    if (Dropped) Editor->EditTask(-1);
    QDialog::done(QDialog::Rejected);
    return Dropped;
}

void TForm2::reject() {
    // Esc and reject() from code: asked here.
    if (FormCloseQuery()) QDialog::reject();
}

void TForm2::closeEvent(QCloseEvent* Event) {
    // The title bar's close and close(): asked here, then the dialog is rejected directly. The
    // dialog's own close handling would go through reject() and ask a second time.
    if (!isVisible()) {
        Event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        Event->ignore();
        return;
    }
    QDialog::reject();
    Event->accept();
}

void TForm2::resizeEvent(QResizeEvent* Event) {
    QDialog::resizeEvent(Event);
    FormResize();
}

void TForm2::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (!Event->spontaneous()) FormShow();
}
