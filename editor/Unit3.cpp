#include "editor/Unit3.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHideEvent>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <QVBoxLayout>

#include <mutex>

#include "core/TaskStore.h"
#include "core/Transport.h"
#include "editor/Unit2.h"
#include "editor/myFrame5.h"
#include "engine/browser/BrowserDoc.h"
#include "platform/qt/ScreenCentring.h"

TForm3* Form3 = nullptr;

// Outside any namespace: the macro declares the resource library's initialiser.
static void InitPictureResources() {
    static const bool Done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)Done;
}

namespace {

constexpr const char* InitialDocument = "<html><head></head><body></body></html>";

constexpr const char* TextLoading = "载入中..";
constexpr const char* TextGuideLoaded = "引导URL已载入！请点击下一步..";
constexpr const char* TextPageLoaded = "网页URL已载入！请点击下一步..";
constexpr const char* TextSourceOk = "获取源码成功！请关闭窗口或标记所需数据..";
constexpr const char* TextSourceFailed = "获取源码失败！请稍后再次点击..";
constexpr const char* TextClicked = "页面元素已点击！请点击下一步..";
constexpr const char* TextClickFailed = "获取页面元素失败！请稍后重试..";

bool StopAllSet() {
    std::lock_guard<std::mutex> L(TaskStateLock);
    return MonitorParam.StopAll != 0;
}

// The window whose step is waiting (the waits take a plain function).
QPointer<TForm3> SteppingForm;

bool StepStopRequested() {
    return StopAllSet() || !SteppingForm || SteppingForm->StepStopped();
}

// --- The editor, as far as the lending of the browser needs it --------------------------------

// The editor body, when the editor window exists.
TFrame5* EditorBody() {
    return Form2 ? Form2->Frame5 : nullptr;
}

// Whether the editor window exists and its body holds a non-empty page source.
bool EditorHoldsPageSource() {
    const TFrame5* E = EditorBody();
    return E && !E->PageSource.empty();
}

void SetFont(QWidget* W) {
    QFont F = W->font();
    F.setFamilies({"Microsoft YaHei", "微软雅黑", "Noto Sans CJK SC", "WenQuanYi Micro Hei"});
    F.setPixelSize(11);
    W->setFont(F);
}

} // namespace

TForm3::TForm3(QWidget* Owner) : QDialog(Owner) {
    setObjectName("Form3");
    if (!Form3) Form3 = this;
    InitPictureResources();
    setWindowTitle("未命名");
    SetFont(this);
    Centring_ = new TScreenCentring(this);
    resize(855, 610);

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setFixedSize(563, 202);
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap(":/pictures/splash.png"));
    Layout->addWidget(Image1, 0, Qt::AlignLeft | Qt::AlignTop);

    Image3 = new QLabel(this);
    Image3->setObjectName("Image3");
    Image3->setFixedSize(258, 258);
    Image3->setPixmap(QPixmap(":/pictures/signup.jpg"));
    Layout->addWidget(Image3, 0, Qt::AlignLeft | Qt::AlignTop);

    Image2 = new QLabel(this);
    Image2->setObjectName("Image2");
    Image2->setFixedSize(105, 105);
    Image2->hide();
    Layout->addWidget(Image2, 0, Qt::AlignLeft | Qt::AlignTop);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedHeight(49);
    Label1 = new QLabel(Panel1);
    Label1->setObjectName("Label1");
    Label1->setGeometry(48, 12, 593, 25);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Bevel1 = new QFrame(Panel1);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Raised);
    Button1 = new QToolButton(Panel1);
    Button1->setObjectName("Button1");
    Button1->setText("下一步");
    // A speed button of its own: drawn raised at rest, not flat like a caption.
    Button1->setAutoRaise(false);
    Button1->setGeometry(0, 10, 73, 28);
    Layout->addWidget(Panel1);

    EmbeddedWB1 = new TEmbeddedWB(this);
    EmbeddedWB1->setObjectName("EmbeddedWB1");
    EmbeddedWB1->SetDisableCtrlShortcuts("N");
    EmbeddedWB1->OnTitleChange = [this](TEmbeddedWB* Sender, const std::string& Text) {
        EmbeddedWB1TitleChange(Sender, Text);
    };
    EmbeddedWB1->OnBeforeNavigate2 = [this](TEmbeddedWB* Sender, const std::string& Url, bool& Cancel) {
        EmbeddedWB1BeforeNavigate2(Sender, Url, Cancel);
    };
    EmbeddedWB1->OnFileDownload = [this](TEmbeddedWB* Sender, const std::string& Url, int32_t& Result) {
        EmbeddedWB1FileDownload(Sender, Url, Result);
    };
    EmbeddedWB1->OnShowMessage = [this](TEmbeddedWB* Sender, const std::string& Text, const std::string& Caption,
                                        uint32_t Type, int32_t& Result) {
        return EmbeddedWB1ShowMessage(Sender, Text, Caption, Type, Result);
    };
    EmbeddedWB1->OnShowContextMenu = [this](TEmbeddedWB* Sender, int X, int Y) {
        return EmbeddedWB1ShowContextMenu(Sender, X, Y);
    };
    EmbeddedWB1->setHtml(QString::fromUtf8(InitialDocument));
    // Lent to the editor, the control could go with the editor's window at the program's end.
    ControlGone_ = connect(EmbeddedWB1, &QObject::destroyed, this, [this] { EmbeddedWB1 = nullptr; });
    Layout->addWidget(EmbeddedWB1, 1);

    Timer1 = new TStepTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setSingleShot(true);
    Timer1->setInterval(1);
    Timer1->Tag = NoStep;
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(Button1, &QToolButton::clicked, this, [this] { Button1Click(); });

    FormCreate();
    FormResize();
    CenterOnScreen();
}

TForm3::~TForm3() {
    StepStopped_ = true;
    // The control, still a child, goes with the window's base class, after this destructor: its
    // last signal must not reach a window that is no longer one.
    disconnect(ControlGone_);
    if (EmbeddedWB1) {
        EmbeddedWB1->OnTitleChange = nullptr;
        EmbeddedWB1->OnBeforeNavigate2 = nullptr;
        EmbeddedWB1->OnFileDownload = nullptr;
        EmbeddedWB1->OnShowMessage = nullptr;
        EmbeddedWB1->OnShowContextMenu = nullptr;
        // The control may be lent to the editor: it belongs to this window all the same.
        if (EmbeddedWB1->parentWidget() != this) delete EmbeddedWB1;
        EmbeddedWB1 = nullptr;
    }
    if (Form3 == this) Form3 = nullptr;
}

void TForm3::FormCreate() {
    // The options frame comes from the main program (HostSettingsFrame).
}

void TForm3::HostSettingsFrame(QWidget* Frame, std::function<void()> Load) {
    LoadSettings_ = std::move(Load);
    if (Frame == SettingsFrame) return; // hosted already
    delete SettingsFrame;
    SettingsFrame = Frame;
    if (!Frame) return;
    Frame->setParent(this);
    Frame->setObjectName("SettingsFrame");
    if (auto* L = qobject_cast<QVBoxLayout*>(layout())) L->insertWidget(3, Frame, 0, Qt::AlignLeft | Qt::AlignTop);
    Frame->setVisible(SettingsShown_);
}

// --- Modes ------------------------------------------------------------------------------------

void TForm3::SetBorder(Qt::WindowFlags Flags) {
    if (windowFlags() != Flags) setWindowFlags(Flags);
}

void TForm3::SetClientSize(int Width, int Height) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(Width, Height);
    // A hidden window gets its resize event only when shown: place the bar's parts now.
    FormResize();
}

void TForm3::CenterOnScreen() {
    Centring_->Centre();
}

void TForm3::ShowParts(bool Splash, bool SignUp, bool Browser, bool Settings) {
    SettingsShown_ = Settings;
    if (SettingsFrame) SettingsFrame->setVisible(Settings);
    Image1->setVisible(Splash);
    Image3->setVisible(SignUp);
    Panel1->setVisible(Browser);
    BrowserShown_ = Browser;
    // A control lent to the editor stays where it is.
    if (EmbeddedWB1 && !Lent_) EmbeddedWB1->setVisible(Browser);
}

void TForm3::SetSplashMode() {
    ShowParts(true, false, false, false);
    SetBorder(Qt::Dialog | Qt::FramelessWindowHint);
    SetClientSize(Image1->width(), Image1->height());
    // Centred for the picture's size, not for the size the window had before.
    CenterOnScreen();
    Timer1->Tag = NoStep;
}

void TForm3::SetSignUpMode() {
    ShowParts(false, true, false, false);
    SetBorder(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetClientSize(Image3->width(), Image3->height());
    CenterOnScreen();
    Timer1->Tag = NoStep;
    setWindowTitle("微信扫码完成注册");
}

void TForm3::SetBrowserMode() {
    ShowParts(false, false, true, false);
    SetBorder(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
              Qt::WindowCloseButtonHint);
    int W = 855, H = 610;
    if (const QScreen* S = QGuiApplication::primaryScreen()) {
        W = S->availableGeometry().width() - 361;
        H = S->availableGeometry().height() - 120;
    }
    SetClientSize(std::max(W, 200), std::max(H, 150));
}

void TForm3::SetSettingsMode() {
    ShowParts(false, false, false, true);
    SetBorder(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    if (SettingsFrame) SetClientSize(SettingsFrame->width(), SettingsFrame->height());
    CenterOnScreen();
    Timer1->Tag = NoStep;
    setWindowTitle("Quelvo  -  设置");
}

void TForm3::PrepareFormulaLoad(const std::string& GuideUrl_, const std::string& PageUrl_,
                                const std::string& ElementId_, int32_t Timeout_) {
    GuideUrl = GuideUrl_;
    PageUrl = PageUrl_;
    ElementId = ElementId_;
    Timeout = Timeout_;
    // The last run's URL is no guide to this one's downloads.
    CurrentUrl.clear();
    Timer1->Tag = (GuideUrl.empty() ? 0 : 1) + (PageUrl.empty() ? 0 : 2) + (ElementId.empty() ? 0 : 4);
    CenterOnScreen();
    setWindowTitle("Loading");
}

void TForm3::LoadSettingsFrame() {
    if (LoadSettings_) LoadSettings_();
}

// --- Show, hide and the lent control ---------------------------------------------------------

void TForm3::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // Minimising and restoring send spontaneous events: they start and stop nothing.
    if (!Event->spontaneous()) FormShow();
}

void TForm3::hideEvent(QHideEvent* Event) {
    QDialog::hideEvent(Event);
    if (!Event->spontaneous()) FormHide();
}

void TForm3::resizeEvent(QResizeEvent* Event) {
    QDialog::resizeEvent(Event);
    FormResize();
}

void TForm3::TakeBrowserBack() {
    if (!EmbeddedWB1) return;
    EmbeddedWB1->SetOffline(false);
    Lent_ = false;
    EmbeddedWB1->MoveTo(this);
    // MoveTo shows the control; in the picture modes it stays hidden.
    EmbeddedWB1->setVisible(BrowserShown_);
}

void TForm3::LendBrowserToEditor() {
    TFrame5* E = EditorBody();
    if (!EmbeddedWB1 || !E || !E->Panel1) return;
    E->PageControl1->setTabVisible(E->PageControl1->indexOf(E->TabSheet3), true);
    E->SelectPage(E->TabSheet3);
    EmbeddedWB1->SetOffline(true);
    Lent_ = true;
    QWidget* Place = E->Panel1;
    if (EmbeddedWB1->parentWidget() != Place)
        // Should the editor go first (at the program's end), the control comes home before the
        // editor's children are destroyed.
        connect(Place, &QObject::destroyed, this, [this, Place] {
            if (EmbeddedWB1 && EmbeddedWB1->parentWidget() == Place) {
                EmbeddedWB1->hide();
                EmbeddedWB1->setParent(this);
                if (layout()) layout()->addWidget(EmbeddedWB1);
                Lent_ = false;
            }
        });
    EmbeddedWB1->MoveTo(Place);
}

void TForm3::FormShow() {
    // The settings mode (unless its frame was hidden since, as closing the options does).
    if (SettingsShown_ && (!SettingsFrame || !SettingsFrame->isHidden())) {
        LoadSettingsFrame();
        return;
    }
    StepStopped_ = false;
    Timer1->start();
    TakeBrowserBack();
}

void TForm3::FormHide() {
    // Every wait of a running step ends now.
    StepStopped_ = true;
    if (EditorHoldsPageSource()) LendBrowserToEditor();
    Timer1->stop();
}

void TForm3::FormResize() {
    if (!Button1) return;
    Button1->move(width() - 168, Button1->y());
    Bevel1->setGeometry(0, Panel1->height() - 2, std::max(Panel1->width(), width()), 2);
}

void TForm3::Button1Click() {
    Timer1->start();
}

// --- The step machine ------------------------------------------------------------------------

int32_t TForm3::StepTag() const {
    return Timer1->Tag;
}

std::string TForm3::Label1Text() const {
    return Label1->text().toStdString();
}

void TForm3::SetLabel(const char* Text) {
    Label1->setText(QString::fromUtf8(Text));
}

bool TForm3::NavigateAndWait(const std::string& Url) {
    QPointer<TForm3> Self(this);
    if (!EmbeddedWB1 || StepStopped_) return false;
    EmbeddedWB1->Navigate(Url);
    WaitPageLoaded(EmbeddedWB1, &StepStopRequested, static_cast<uint32_t>(std::max<int32_t>(Timeout, 0)));
    // The outcome of the wait is not examined, only whether the step may go on.
    return Self && !StepStopped_ && !StopAllSet();
}

void TForm3::Timer1Timer() {
    const int32_t Tag = Timer1->Tag;
    if (Tag == NoStep) return;
    Timer1->stop();
    // A press of "下一步" during a step's waits starts no second step inside the first.
    if (StepRunning_ || StepStopped_) return;
    QPointer<TForm3> Self(this);
    QPointer<TForm3> Outer = SteppingForm;
    SteppingForm = this;
    StepRunning_ = true;
    RunStep(Tag);
    SteppingForm = Outer;
    if (!Self) return;
    StepRunning_ = false;
    emit StepDone(Timer1->Tag);
}

void TForm3::RunStep(int32_t Tag) {
    switch (Tag) {
    case 1: // guide URL only
        SetLabel(TextLoading);
        if (!NavigateAndWait(GuideUrl)) return;
        SetLabel(TextGuideLoaded);
        Timer1->Tag = 9;
        break;
    case 2: // page URL only; the second step of 3
        Timer1->Tag = 9;
        SetLabel(TextLoading);
        if (!NavigateAndWait(PageUrl)) return;
        SetLabel(TextPageLoaded);
        break;
    case 3: // guide and page URL
        SetLabel(TextLoading);
        if (!NavigateAndWait(GuideUrl)) return;
        Timer1->Tag = 2;
        break;
    case 5: // guide URL and element
        SetLabel(TextLoading);
        if (!NavigateAndWait(GuideUrl)) return;
        SetLabel(TextGuideLoaded);
        Timer1->Tag = 10;
        break;
    case 6: // page URL and element; the second step of 7
        Timer1->Tag = 10;
        SetLabel(TextLoading);
        if (!NavigateAndWait(PageUrl)) return;
        SetLabel(TextPageLoaded);
        break;
    case 7: // guide URL, page URL and element
        SetLabel(TextLoading);
        if (!NavigateAndWait(GuideUrl)) return;
        SetLabel(TextGuideLoaded);
        Timer1->Tag = 6;
        break;
    case 9: { // hand over the source
        QPointer<TForm3> Self(this);
        DeliverSource();
        if (!Self || StepStopped_) return;
        if (EditorHoldsPageSource()) {
            SetLabel(TextSourceOk);
            close();
        } else {
            SetLabel(TextSourceFailed);
        }
        break;
    }
    case 10: { // click the element
        QPointer<TForm3> Self(this);
        const bool Clicked = ClickTaskElement();
        if (!Self || StepStopped_) return;
        if (Clicked) {
            SetLabel(TextClicked);
            Timer1->Tag = 9;
        } else {
            SetLabel(TextClickFailed);
        }
        break;
    }
    default:
        // Tags without a URL never reach the machine (a test run needs a guide or page URL).
        Q_ASSERT_X(false, "TForm3::Timer1Timer", "step tag outside the step table");
        qWarning("TForm3: step tag %d outside the step table", static_cast<int>(Tag));
        break;
    }
}

bool TForm3::ClickTaskElement() {
    QPointer<TForm3> Self(this);
    bool Clicked = false;
    try {
        Clicked = ClickElement(EmbeddedWB1, ElementId);
    } catch (const std::exception& E) {
        qWarning("browser window click: %s", E.what());
        Clicked = false;
    }
    if (!Clicked) return false;
    // The settle and the busy wait end early when the window is hidden or goes away.
    auto Stopped = [&] { return !Self || StepStopped_ || StopAllSet() || ApplicationTerminating(); };
    for (int I = 0; I < ClickSettleMs; ++I) {
        if (Stopped()) return Clicked;
        QThread::msleep(1);
        QCoreApplication::processEvents();
    }
    // Wait while the browser is busy, within the time-out (none when 0).
    QElapsedTimer T;
    T.start();
    while (!Stopped() && EmbeddedWB1 && EmbeddedWB1->Busy()) {
        if (Timeout > 0 && T.elapsed() >= Timeout) break;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return Clicked;
}

void TForm3::DeliverSource() {
    if (!EmbeddedWB1) return;
    std::string Html;
    GetPageHtml(EmbeddedWB1, Html);
    if (TFrame5* E = EditorBody()) E->SetPageSource(Html);
}

// --- Browser events --------------------------------------------------------------------------

void TForm3::EmbeddedWB1TitleChange(TEmbeddedWB*, const std::string& Text) {
    setWindowTitle(QString::fromStdString(Text));
}

void TForm3::EmbeddedWB1BeforeNavigate2(TEmbeddedWB*, const std::string& Url, bool& Cancel) {
    // While the editor holds the control, its page and marks stay: a link, a refresh or a script
    // navigation would only put an error page in their place.
    if (Lent_) {
        Cancel = true;
        return;
    }
    if (SameNavigationUrl(Url, GuideUrl) || SameNavigationUrl(Url, PageUrl)) CurrentUrl = Url;
}

void TForm3::EmbeddedWB1FileDownload(TEmbeddedWB*, const std::string& Url, int32_t& Result) {
    Result = wbS_OK;
    // Only the page itself is fetched again: a stray file link would replace the page by itself.
    if (CurrentUrl.empty() || !SameNavigationUrl(Url, CurrentUrl)) return;
    QPointer<TForm3> Self(this);
    std::string Reply;
    try {
        HttpGetEx(CurrentUrl, Timeout, Reply);
    } catch (const std::exception& E) {
        qWarning("browser window download: %s", E.what());
        Reply.clear();
    }
    if (!Self || !EmbeddedWB1 || Reply.empty()) return;
    EmbeddedWB1->WriteDocument("<html><head></head><body>" + Reply + "</body></html>");
}

int32_t TForm3::EmbeddedWB1ShowMessage(TEmbeddedWB*, const std::string&, const std::string&, uint32_t,
                                       int32_t& Result) {
    Result = wbIDOK;
    return wbS_OK;
}

int32_t TForm3::EmbeddedWB1ShowContextMenu(TEmbeddedWB*, int, int) {
    return wbS_OK;
}
