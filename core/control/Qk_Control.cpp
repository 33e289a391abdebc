/*
 * Implements THintEdit, a line edit that shows its hint as ordinary grey text while it is empty
 * and not entered, and keeps the real text in FText apart from what QLineEdit displays. Focus-in,
 * focus-out and the application's focusChanged move the box in and out of the entered state
 * through DoEnter and DoExit. While the box is not entered, UpdateHintState picks the colour, the
 * hint and the masking. Masking goes through TMaskStyle, which reports the character recorded in
 * FApplied. The file also holds the default dialogs behind TUserDialogs, PlainToolTip and
 * TLinkLabel.
 */
#include "core/control/Qk_Control.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QTextDocument>

namespace {

// Answers the box's masking character, whatever character it is, and shows it at once.
class TMaskStyle : public QProxyStyle {
  public:
    explicit TMaskStyle(const THintEdit* Edit) : Edit_(Edit) {}
    int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                  QStyleHintReturn* Return) const override {
        // Hints asked for any other widget go to the base style unchanged.
        if (Widget == Edit_) {
            // A null applied character falls through to the base style's own masking character. A
            // delay of 0 masks each typed character at once instead of showing it briefly.
            if (Hint == SH_LineEdit_PasswordCharacter && !Edit_->AppliedPasswordChar().isNull())
                return Edit_->AppliedPasswordChar().unicode();
            if (Hint == SH_LineEdit_PasswordMaskDelay) return 0;
        }
        return QProxyStyle::styleHint(Hint, Option, Widget, Return);
    }

  private:
    const THintEdit* Edit_;
};

} // namespace

// --- THintEdit ----------------------------------------------------------------------------------

THintEdit::THintEdit(QWidget* Parent) : QLineEdit(Parent) {
    // The style is parented to the box so that it is deleted with it, because setStyle does not
    // take ownership.
    auto* Style = new TMaskStyle(this);
    Style->setParent(this);
    FStyle = Style;
    setStyle(FStyle);
    // The layouts start the boxes in the hint colour.
    SetGrey(true);
    // This also fires when UpdateHintState puts the hint up or takes it down.
    connect(this, &QLineEdit::textChanged, this, [this] { Change(); });
    connect(qApp, &QApplication::focusChanged, this, &THintEdit::FocusChanged);
}

THintEdit::~THintEdit() {
    // Disconnects before the QLineEdit and QObject bases are torn down, so that a focusChanged
    // emitted during their destruction cannot reach FocusChanged on the already destroyed derived
    // part.
    disconnect(qApp, nullptr, this, nullptr);
}

// Read from the application palette and not from the box's own, which SetGrey overwrites;
// FontColor reads the box's palette instead.
QColor THintEdit::TextColor() {
    return QApplication::palette().color(QPalette::Active, QPalette::Text);
}

QColor THintEdit::HintColor() {
    return QApplication::palette().color(QPalette::Active, QPalette::PlaceholderText);
}

QColor THintEdit::FontColor() const {
    return palette().color(QPalette::Active, QPalette::Text);
}

void THintEdit::SetGrey(bool Grey) {
    // Only the Text role of a copy of the palette changes; other roles stay as they are.
    FGrey = Grey;
    QPalette P = palette();
    P.setColor(QPalette::Text, Grey ? HintColor() : TextColor());
    setPalette(P);
}

void THintEdit::ApplyPasswordChar(QChar C) {
    // FApplied is set first because TMaskStyle reads it while it handles the style-change event
    // below.
    FApplied = C;
    if (C.isNull()) {
        setEchoMode(QLineEdit::Normal);
    } else {
        // The line edit reads the masking character from its style when the style changes.
        QEvent StyleChanged(QEvent::StyleChange);
        QApplication::sendEvent(this, &StyleChanged);
        setEchoMode(QLineEdit::Password);
    }
}

void THintEdit::SetHintText(const QString& S) {
    // An unchanged value skips UpdateHintState, and with it a call to OnQueryFormat.
    if (S == FHintText) return;
    FHintText = S;
    UpdateHintState();
}

void THintEdit::SetText(const QString& S) {
    if (S == FText) return;
    // FText is set before the display, so the textChanged handler (Change) copies the same value
    // back while the box is entered.
    FText = S;
    QLineEdit::setText(S);
    UpdateHintState();
}

void THintEdit::SetPasswordChar(QChar C) {
    if (C == FPasswordChar) return;
    FPasswordChar = C;
    // A displayed hint is never masked; while the box is entered no hint is displayed.
    if (FEntered || !FText.isEmpty() || C.isNull()) ApplyPasswordChar(C);
}

void THintEdit::UpdateHintState() {
    // While the box is entered, the displayed text is the user's own and is left alone.
    if (FEntered) return;
    bool Valid = true;
    if (OnQueryFormat) {
        // OnQueryFormat may delete the box; the QPointer detects this, and the same guard is used
        // around every handler below.
        QPointer<THintEdit> Self(this);
        Valid = OnQueryFormat(this, FText);
        if (!Self) return;
    }
    // An empty text shows the hint even when OnQueryFormat answered false.
    if (FText.isEmpty()) {
        // Empty: the hint, grey and unmasked.
        SetGrey(true);
        ApplyPasswordChar(QChar());
        QLineEdit::setText(FHintText);
    } else if (Valid) {
        SetGrey(false);
        ApplyPasswordChar(FPasswordChar);
    } else {
        // A non-empty invalid text stays displayed, grey, with its masking unchanged.
        SetGrey(true);
    }
}

void THintEdit::DoEnter() {
    // FEntered is set before OnEnter so that the handler sees the box entered. If the handler made
    // it leave again, the rest of the steps are skipped.
    FEntered = true;
    QPointer<THintEdit> Self(this);
    if (OnEnter) OnEnter(this);
    if (!Self || !FEntered) return;
    // Only the hint is swapped for the real text. For example, hint "Name" with FText "" displays
    // "Name" and becomes "", and Change copies "" into FText. A grey invalid text stays as it is.
    if (QLineEdit::text() == FHintText) QLineEdit::setText(FText);
    SetGrey(false);
    ApplyPasswordChar(FPasswordChar);
}

void THintEdit::DoExit() {
    FEntered = false;
    QPointer<THintEdit> Self(this);
    if (OnExit) OnExit(this);
    if (!Self || FEntered) return;
    // What the user left in the box becomes the real text before the hint logic looks at it.
    FText = QLineEdit::text();
    UpdateHintState();
}

void THintEdit::Change() {
    // When the box is not entered, the displayed text may be the hint, so FText is kept.
    if (FEntered) FText = QLineEdit::text();
    QPointer<THintEdit> Self(this);
    if (OnChange) OnChange(this);
    if (Self) emit Changed();
}

void THintEdit::focusInEvent(QFocusEvent* Event) {
    QLineEdit::focusInEvent(Event);
    // After a popup or a window switch no DoExit ran, so the returning focus neither re-enters the
    // box nor changes its selection.
    if (!FEntered) {
        // Only keyboard focus selects everything; a mouse click keeps the caret where it landed.
        DoEnter();
        if (Event->reason() == Qt::TabFocusReason || Event->reason() == Qt::BacktabFocusReason ||
            Event->reason() == Qt::ShortcutFocusReason)
            selectAll();
    }
}

void THintEdit::focusOutEvent(QFocusEvent* Event) {
    QLineEdit::focusOutEvent(Event);
    // A context menu or another window taking the keyboard does not leave the box: the focus
    // comes back to it (a paste from the menu lands in the real text).
    if (Event->reason() == Qt::PopupFocusReason || Event->reason() == Qt::ActiveWindowFocusReason) return;
    if (FEntered) DoExit();
}

void THintEdit::FocusChanged(QWidget* /*Old*/, QWidget* Now) {
    // The focus moved elsewhere while this window was inactive: no focus-out reaches the box.
    if (!FEntered || Now == nullptr || Now == this) return;
    // Menus and other popup windows taking the focus do not count as leaving.
    if (Now->window() && (Now->window()->windowType() == Qt::Popup)) return;
    DoExit();
}

void THintEdit::keyPressEvent(QKeyEvent* Event) {
    const QString Typed = Event->text();
    QPointer<THintEdit> Self(this);
    // Keys that carry no text, such as arrows or modifiers, bypass OnKeyPress and OnImport.
    if (!Typed.isEmpty() && OnKeyPress) {
        QChar Key = Typed.at(0);
        OnKeyPress(this, Key);
        if (!Self) return;
        if (Key.isNull()) {
            Event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(Event);
    // OnImport runs after the line edit has handled the key, so it sees the new text.
    if (Self && !Typed.isEmpty() && OnImport) OnImport(this);
}

void THintEdit::inputMethodEvent(QInputMethodEvent* Event) {
    // Read before the base handles the event; pre-edit text alone does not count as typed.
    const bool Committed = !Event->commitString().isEmpty();
    QPointer<THintEdit> Self(this);
    QLineEdit::inputMethodEvent(Event);
    if (Self && Committed && OnImport) OnImport(this);
}

// Text dropped on a box that is not entered would land in its hint or bypass the real text.
void THintEdit::dragEnterEvent(QDragEnterEvent* Event) {
    if (!FEntered) {
        Event->ignore();
        return;
    }
    QLineEdit::dragEnterEvent(Event);
}

void THintEdit::dragMoveEvent(QDragMoveEvent* Event) {
    if (!FEntered) {
        Event->ignore();
        return;
    }
    QLineEdit::dragMoveEvent(Event);
}

void THintEdit::dropEvent(QDropEvent* Event) {
    if (!FEntered) {
        Event->ignore();
        return;
    }
    QLineEdit::dropEvent(Event);
}

// --- TUserDialogs -------------------------------------------------------------------------------

namespace {
QString BoxTitle() {
    QString T = QGuiApplication::applicationDisplayName();
    // A fixed title is used when the application has no display name.
    return T.isEmpty() ? QStringLiteral("Quelvo") : T;
}
} // namespace

void TUserDialogs::DefaultShowMessage(QWidget* Parent, const QString& Text) {
    QMessageBox Box(QMessageBox::NoIcon, BoxTitle(), Text, QMessageBox::Ok, Parent);
    // Text that looks like markup is shown literally.
    Box.setTextFormat(Qt::PlainText);
    Box.exec();
}

void TUserDialogs::DefaultShowError(QWidget* Parent, const QString& Text) {
    QMessageBox Box(QMessageBox::Critical, BoxTitle(), Text, QMessageBox::Ok, Parent);
    Box.setTextFormat(Qt::PlainText);
    Box.exec();
}

bool TUserDialogs::DefaultAskYesNo(QWidget* Parent, const QString& Text) {
    QMessageBox Box(QMessageBox::Question, BoxTitle(), Text, QMessageBox::Yes | QMessageBox::No, Parent);
    Box.setTextFormat(Qt::PlainText);
    Box.setDefaultButton(QMessageBox::Yes);
    Box.setEscapeButton(QMessageBox::No);
    return Box.exec() == QMessageBox::Yes;
}

namespace {
QString RunFileDialog(QWidget* Parent, const QString& Title, const QString& Filter, const QString& DefaultSuffix,
                      QFileDialog::AcceptMode Mode) {
    QFileDialog Dialog(Parent, Title);
    Dialog.setAcceptMode(Mode);
    // Saving accepts a file name that does not exist yet; opening requires an existing file.
    Dialog.setFileMode(Mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    Dialog.setNameFilter(Filter);
    Dialog.setDefaultSuffix(DefaultSuffix);
    // A cancelled dialog or an empty selection gives an empty string, which callers take as a
    // cancel.
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return QString();
    return Dialog.selectedFiles().first();
}
} // namespace

QString TUserDialogs::DefaultSaveFileName(QWidget* Parent, const QString& Title, const QString& Filter,
                                          const QString& DefaultSuffix) {
    return RunFileDialog(Parent, Title, Filter, DefaultSuffix, QFileDialog::AcceptSave);
}

QString TUserDialogs::DefaultOpenFileName(QWidget* Parent, const QString& Title, const QString& Filter,
                                          const QString& DefaultSuffix) {
    return RunFileDialog(Parent, Title, Filter, DefaultSuffix, QFileDialog::AcceptOpen);
}

void TUserDialogs::Reset() {
    ShowMessage = &DefaultShowMessage;
    ShowError = &DefaultShowError;
    AskYesNo = &DefaultAskYesNo;
    SaveFileName = &DefaultSaveFileName;
    OpenFileName = &DefaultOpenFileName;
}

QString PlainToolTip(const QString& Text) {
    if (!Qt::mightBeRichText(Text)) return Text;
    // For example, "<b>x</b>" becomes its escaped form inside a pre-wrap paragraph, so the tags
    // show as written and spaces and line breaks are kept.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + Text.toHtmlEscaped() + QStringLiteral("</p>");
}

// --- TLinkLabel ---------------------------------------------------------------------------------

TLinkLabel::TLinkLabel(QWidget* Parent) : QLabel(Parent) {
    // Plain text, so the label never parses its caption as markup.
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QFont F = font();
    F.setUnderline(true);
    setFont(F);
    QPalette P = palette();
    P.setColor(QPalette::WindowText, Qt::blue);
    setPalette(P);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* Event) {
    QLabel::mouseReleaseEvent(Event);
    // A click counts only when the left button is released inside the label, so dragging off
    // before releasing cancels it.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) && OnClick) OnClick(this);
}
