/*
 * Builds the login panel's widgets and layouts, and carries out its commands. The login button
 * checks the nickname and the password. It writes the nickname and the password's SHA-1 hex digest
 * into MonitorParam under TaskStateLock, then asks ServiceLogin. It saves the settings whatever
 * the answer and tells the user the outcome. On success it fills the status panels and goes on
 * exactly as the trial button does, through OnDone. The Enter key leads from the nickname to the
 * password to the login button.
 */
#include "app/myFrame1.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <mutex>

#include "app/MainLink.h"
#include "core/QStrings.h"
#include "core/TaskStore.h"
#include "core/Transport.h"
#include "engine/ServiceClient.h"

namespace {

constexpr const char* NewVersionNotice = "新版本已发布请及时下载更新";

// Converts using the view's explicit length, so the text needs no terminating NUL and a view into
// a larger string ends where the view ends.
QString Q(std::string_view S) {
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

// Caption labels are plain text, so markup in a caption is shown as typed. They are right-aligned
// so they sit against their edit in the grid.
QLabel* MakePanel(const QString& Caption, QWidget* Parent, const char* Name) {
    auto* L = new QLabel(Caption, Parent);
    L->setObjectName(Name);
    L->setTextFormat(Qt::PlainText);
    L->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return L;
}

} // namespace

TFrame1::TFrame1(QWidget* Owner) : QWidget(Owner) {
    setObjectName("Frame1");
    setFixedSize(FrameWidth, FrameHeight);

    QFont BoxFont(QStringLiteral("微软雅黑"));
    BoxFont.setPixelSize(12);

    GroupBox1 = new QGroupBox(QStringLiteral("[ 登录与注册 ]"), this);
    GroupBox1->setObjectName("GroupBox1");

    Label1 = MakePanel(QStringLiteral("昵称 "), GroupBox1, "Label1");
    Edit1 = new THintEdit(GroupBox1);
    Edit1->setObjectName("Edit1");
    Edit1->setFont(BoxFont);
    Edit1->setToolTip(QStringLiteral("请输入Quelvo公众号的昵称"));
    Edit1->SetHintText(QStringLiteral("请输入昵称"));
    Edit1->OnKeyPress = [this](QObject* Sender, QChar& Key) { Edit1KeyPress(Sender, Key); };

    Label2 = MakePanel(QStringLiteral("密码   "), GroupBox1, "Label2");
    Edit2 = new THintEdit(GroupBox1);
    Edit2->setObjectName("Edit2");
    Edit2->setFont(BoxFont);
    Edit2->setToolTip(QStringLiteral("仅限数字和大小写字母"));
    // As the layout loads: the query handler is in place when the hint is set.
    Edit2->OnQueryFormat = [this](QObject* Sender, QString Text) { return Edit2QueryFormat(Sender, Text); };
    Edit2->SetHintText(QStringLiteral("仅限数字和大小写字母"));
    Edit2->SetPasswordChar(QLatin1Char('x'));
    Edit2->OnKeyPress = [this](QObject* Sender, QChar& Key) { Edit2KeyPress(Sender, Key); };

    Bevel1 = new QFrame(GroupBox1);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Raised);

    Button1 = new QPushButton(QStringLiteral("注册"), GroupBox1);
    Button1->setObjectName("Button1");
    Button2 = new QPushButton(QStringLiteral("登录"), GroupBox1);
    Button2->setObjectName("Button2");
    Button3 = new QPushButton(QStringLiteral("试用"), this);
    Button3->setObjectName("Button3");
    Button3->setMinimumHeight(40);
    for (QPushButton* B : {Button1, Button2, Button3}) B->setAutoDefault(false);

    Label3 = new QLabel(QStringLiteral("v 1.9.1"), this);
    Label3->setObjectName("Label3");
    Label3->setTextFormat(Qt::PlainText);
    Label3->setEnabled(false);

    Label10 = new TLinkLabel(this);
    Label10->setObjectName("Label10");
    // The link shows the service address built with an empty page name; a click opens the help
    // page instead.
    Label10->setText(Q(ServiceUrl("")));
    Label10->OnClick = [this](QObject*) { Label10Click(); };

    auto* Grid = new QGridLayout(GroupBox1);
    Grid->addWidget(Label1, 0, 0);
    Grid->addWidget(Edit1, 0, 1);
    Grid->addWidget(Label2, 1, 0);
    Grid->addWidget(Edit2, 1, 1);
    Grid->addWidget(Bevel1, 2, 0, 1, 2);
    auto* Buttons = new QHBoxLayout;
    Buttons->addWidget(Button1);
    Buttons->addWidget(Button2);
    Grid->addLayout(Buttons, 3, 0, 1, 2);

    auto* Outer = new QVBoxLayout(this);
    Outer->addWidget(GroupBox1);
    Outer->addWidget(Button3);
    Outer->addStretch(1);
    auto* Bottom = new QHBoxLayout;
    Bottom->addWidget(Label3);
    Bottom->addStretch(1);
    Bottom->addWidget(Label10);
    Outer->addLayout(Bottom);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
}

TFrame1::~TFrame1() = default;

// Checks byte by byte against ASCII ranges, so any non-ASCII UTF-8 character fails, since each of
// its bytes is 0x80 or above. For example "ab12" is true, while "a b", "é" and "" are false.
bool TFrame1::IsAlphaNumeric(std::string_view Text) {
    if (Text.empty()) return false;
    for (char C : Text) {
        bool Ok = (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
        if (!Ok) return false;
    }
    return true;
}

// The edit's text is converted to UTF-8 and given the same test that the login button applies.
bool TFrame1::Edit2QueryFormat(QObject* /*Sender*/, const QString& Text) {
    return IsAlphaNumeric(Text.toStdString());
}

void TFrame1::Button1Click() {
    MainLink::ShowSignUp(this);
}

void TFrame1::Button3Click() {
    if (OnDone) OnDone(this);
}

// Key 13 is carriage return: Enter in the nickname moves on to the password.
void TFrame1::Edit1KeyPress(QObject* /*Sender*/, QChar& Key) {
    if (Key == QChar(13)) Edit2->setFocus(Qt::OtherFocusReason);
}

// Enter in the password runs the login as if the button had been clicked.
void TFrame1::Edit2KeyPress(QObject* /*Sender*/, QChar& Key) {
    if (Key == QChar(13)) Button2->click();
}

void TFrame1::Label10Click() {
    const std::string Url = ServiceUrl("Help.php");
    // An empty address means no service page is known, and nothing is opened.
    if (Url.empty()) return;
    QDesktopServices::openUrl(QUrl(Q(Url)));
}

void TFrame1::Button2Click() {
    const std::string Nick = Edit1->TextUtf8();
    // The check trims, so a nickname of only spaces counts as empty; the untrimmed text is what
    // gets stored.
    if (Q_Trim(Nick).empty()) {
        TUserDialogs::ShowMessage(this, QStringLiteral("用户名不能为空！"));
        return;
    }
    {
        std::lock_guard<std::mutex> Guard(TaskStateLock);
        MonitorParam.Nickname = Nick;
    }
    const std::string Password = Edit2->TextUtf8();
    if (Q_Trim(Password).empty()) {
        TUserDialogs::ShowMessage(this, QStringLiteral("密码不能为空！"));
        return;
    }
    if (!IsAlphaNumeric(Password)) {
        TUserDialogs::ShowMessage(this, QStringLiteral("密码仅限数字和大小写字母！"));
        return;
    }
    {
        std::lock_guard<std::mutex> Guard(TaskStateLock);
        // Only the SHA-1 hex digest of the password is stored in MonitorParam.
        MonitorParam.PasswordDigest = Sha1Hex(Password);
    }

    // Version goes in as this program's version; a larger value after the call is read below as a
    // newer release on offer.
    int32_t Version = ProgramVersion;
    uint8_t Result = 0;
    try {
        Result = ServiceLogin(false, Version);
    } catch (const std::exception& E) {
        MainLink::SaveSettings(this);
        TUserDialogs::ShowError(this, QString::fromUtf8(E.what()));
        return;
    }
    // Not registered: the credentials just written are wiped, so the save below writes none.
    if (Result == LoginNotRegistered) {
        std::lock_guard<std::mutex> Guard(TaskStateLock);
        MonitorParam.Nickname.clear();
        MonitorParam.PasswordDigest.clear();
    }
    // The nickname and digest that the next automatic login sends (none after "not registered")
    // reach the disk at once, whatever the answer was.
    MainLink::SaveSettings(this);

    switch (Result) {
    case LoginNoReply:
        TUserDialogs::ShowMessage(this, QStringLiteral("远程错误，无法登录！"));
        break;
    case LoginNotRegistered:
        TUserDialogs::ShowMessage(this, QStringLiteral("未注册用户，无法登录！"));
        break;
    case LoginWrongPassword:
        TUserDialogs::ShowMessage(this, QStringLiteral("密码错误，无法登录！"));
        break;
    case LoginUnreadable:
        TUserDialogs::ShowMessage(this, QStringLiteral("服务器错误，无法登录！"));
        break;
    case LoginOk: {
        if (Version > ProgramVersion) {
            const std::string Caption = MainLink::Caption(this);
            // The notice is appended only once: a caption "A" becomes "A  -  notice", and a second
            // successful login finds the notice and leaves it.
            if (Caption.find(NewVersionNotice) == std::string::npos)
                MainLink::SetCaption(this, Caption + "  -  " + NewVersionNotice);
            MainLink::SetStatusPanel(this, 5, NewVersionNotice);
        }
        // The nickname is read back under the lock, as every access to MonitorParam in this panel
        // is.
        std::string Nickname;
        {
            std::lock_guard<std::mutex> Guard(TaskStateLock);
            Nickname = MonitorParam.Nickname;
        }
        MainLink::SetStatusPanel(this, 0, Nickname);
        // A successful login goes on the same way as the trial button, through OnDone.
        Button3Click();
        break;
    }
    // Any other result value leaves the panel as it is, with no message.
    default:
        break;
    }
}
