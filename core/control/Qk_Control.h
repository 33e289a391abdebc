// Small controls shared by the program's windows:
//   THintEdit   a one-line edit box that shows a grey hint while it is empty and not focused,
//               keeps the real text apart from the hint, and can show an invalid text grey;
//   TUserDialogs the one place through which the windows show message boxes, questions and
//               file dialogs (tests replace its function pointers so that nothing blocks).
//
// THintEdit displays its hint as ordinary text of the line edit (not as Qt's placeholder), so
// OnChange fires whenever the hint goes up or down. Read and write the real text with Text() and
// SetText(); QLineEdit::text() is only what is displayed.
#pragma once

#include <QChar>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>

class QProxyStyle;
class QWidget;

// An event that carries its sender (a notify event).
using TQNotifyEvent = std::function<void(QObject* Sender)>;
// Asked whether Text is valid; true when it is.
using TQueryEvent = std::function<bool(QObject* Sender, QString Text)>;
// A typed character before the box handles it; setting Key to 0 swallows it.
using TKeyPressEvent = std::function<void(QObject* Sender, QChar& Key)>;

class THintEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit THintEdit(QWidget* Parent = nullptr);
    ~THintEdit() override;

    // --- Properties -----------------------------------------------------------------------
    // The real text: what the user typed or a caller set; never the hint.
    QString Text() const { return FText; }
    std::string TextUtf8() const { return FText.toStdString(); }
    void SetText(const QString& S);
    void SetText(const std::string& S) { SetText(QString::fromStdString(S)); }
    void SetText(const char* S) { SetText(QString::fromUtf8(S)); }

    QString HintText() const { return FHintText; }
    void SetHintText(const QString& S);

    // The wanted masking character; QChar() (#0) for none.
    QChar PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(QChar C);

    // --- Events (plain fields, raised only when assigned) -----------------------------------
    TQueryEvent OnQueryFormat;
    TQNotifyEvent OnImport; // after every typed character (also IME commits)
    TQNotifyEvent OnChange; // after every change of the displayed text
    TQNotifyEvent OnEnter;
    TQNotifyEvent OnExit;
    TKeyPressEvent OnKeyPress;

    // --- State, for callers and tests --------------------------------------------------------
    // Whether the box holds the focus in the sense of its hint logic (entered and not left).
    bool Entered() const { return FEntered; }
    // The masking character currently applied to the control (QChar() for none).
    QChar AppliedPasswordChar() const { return FApplied; }
    // The colour the text is drawn in now.
    QColor FontColor() const;
    // The two colours: real text, and hint or invalid text.
    static QColor TextColor();
    static QColor HintColor();
    // True when the text is drawn in the hint colour.
    bool IsGrey() const { return FGrey; }

    // Re-evaluates colour, hint and masking (does nothing while the box is entered).
    void UpdateHintState();

  signals:
    // Emitted together with OnChange.
    void Changed();

  protected:
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void inputMethodEvent(QInputMethodEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

  private:
    void DoEnter();
    void DoExit();
    void Change();
    void SetGrey(bool Grey);
    void ApplyPasswordChar(QChar C);
    void FocusChanged(QWidget* Old, QWidget* Now);

    QString FHintText;
    QString FText;
    QChar FPasswordChar;
    QChar FApplied;
    bool FEntered = false;
    bool FGrey = true;
    QProxyStyle* FStyle = nullptr;
};

// The message boxes, questions and file dialogs of the program's windows. Every window shows
// them through these pointers; tests point them at recorders that answer at once.
struct TUserDialogs {
    // A plain message with an OK button (VCL's ShowMessage).
    static void DefaultShowMessage(QWidget* Parent, const QString& Text);
    // An error box (an exception that ended a command).
    static void DefaultShowError(QWidget* Parent, const QString& Text);
    // A confirmation with Yes and No; Yes is the default button, Esc answers No. True for Yes.
    static bool DefaultAskYesNo(QWidget* Parent, const QString& Text);
    // Save and open dialogs; Filter e.g. "*.net", DefaultSuffix e.g. "net". Empty when cancelled.
    static QString DefaultSaveFileName(QWidget* Parent, const QString& Title, const QString& Filter,
                                       const QString& DefaultSuffix);
    static QString DefaultOpenFileName(QWidget* Parent, const QString& Title, const QString& Filter,
                                       const QString& DefaultSuffix);

    static inline void (*ShowMessage)(QWidget* Parent, const QString& Text) = &DefaultShowMessage;
    static inline void (*ShowError)(QWidget* Parent, const QString& Text) = &DefaultShowError;
    static inline bool (*AskYesNo)(QWidget* Parent, const QString& Text) = &DefaultAskYesNo;
    static inline QString (*SaveFileName)(QWidget* Parent, const QString& Title, const QString& Filter,
                                          const QString& DefaultSuffix) = &DefaultSaveFileName;
    static inline QString (*OpenFileName)(QWidget* Parent, const QString& Title, const QString& Filter,
                                          const QString& DefaultSuffix) = &DefaultOpenFileName;

    // Puts every pointer back to its default.
    static void Reset();
};

// A tooltip text that Qt shows as written: a text that Qt would take for rich text is escaped.
QString PlainToolTip(const QString& Text);

// A static text that answers a click (a help link): blue, underlined, a hand cursor over it.
class TLinkLabel : public QLabel {
    Q_OBJECT
  public:
    explicit TLinkLabel(QWidget* Parent = nullptr);
    TQNotifyEvent OnClick;

  protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;
};
