/*
 * Implements the browser control on Qt WebEngine. One lazily made profile is shared by the
 * controls, and a page subclass turns navigations, script dialogs and pop-ups into the control's
 * events. A request interceptor blocks network schemes while the control is offline. Downloads are
 * cancelled as the profile reports them and are handed to the owning control later, from the event
 * loop. Script results are awaited in a nested event loop, with Destroying_ and QPointer guards so
 * that a control destroyed during the wait gives no answer.
 */
#include "platform/qt/EmbeddedWB.h"

#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>

#include <atomic>
#include <memory>
#include <set>

namespace {

std::string StoragePath;
QWebEngineProfile* SharedProfile = nullptr;
// Controls register in their constructor and leave in their destructor; ClearAllHistory walks this
// set.
std::set<TEmbeddedWB*> LiveControls;
std::atomic<bool> Terminating{false};

} // namespace

void SetApplicationTerminating(bool Value) {
    Terminating = Value;
}

bool ApplicationTerminating() {
    // Also true while Qt itself is closing down, even when the flag was never set.
    return Terminating || QCoreApplication::closingDown();
}

// ---------------------------------------------------------------------------------------------

void TOfflineInterceptor::interceptRequest(QWebEngineUrlRequestInfo& Info) {
    if (!Offline) return;
    // Only the listed network schemes are blocked; other schemes such as file or data still load
    // while offline.
    const QString Scheme = Info.requestUrl().scheme().toLower();
    if (Scheme == "http" || Scheme == "https" || Scheme == "ftp" || Scheme == "ws" || Scheme == "wss")
        Info.block(true);
}

// ---------------------------------------------------------------------------------------------

TWebPage::TWebPage(QWebEngineProfile* Profile, TEmbeddedWB* Owner)
    : QWebEnginePage(Profile, Owner), Owner_(Owner) {}

bool TWebPage::acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) {
    // Sub-frame navigations bypass OnBeforeNavigate2. A main-frame navigation whose owner is
    // already gone is accepted.
    if (!IsMainFrame) return QWebEnginePage::acceptNavigationRequest(Url, Type, IsMainFrame);
    bool Cancel = false;
    if (TEmbeddedWB* W = Owner_.data()) W->RaiseBeforeNavigate(Url, Cancel);
    return !Cancel;
}

int32_t TWebPage::ShowMessage(const QString& Msg, uint32_t Type) {
    int32_t Result = wbIDOK;
    TEmbeddedWB* W = Owner_.data();
    if (W && W->OnShowMessage) {
        const int32_t Hr = W->OnShowMessage(W, Msg.toStdString(), W->title().toStdString(), Type, Result);
        // A handler that does not return wbS_OK has its answer overridden: setting wbIDCANCEL and
        // returning wbS_FALSE still yields wbIDOK, so a confirm counts as accepted.
        if (Hr != wbS_OK) Result = wbIDOK;
    }
    return Result;
}

void TWebPage::javaScriptAlert(const QUrl&, const QString& Msg) {
    ShowMessage(Msg, wbMB_OK);
}

bool TWebPage::javaScriptConfirm(const QUrl&, const QString& Msg) {
    return ShowMessage(Msg, wbMB_OKCANCEL) == wbIDOK;
}

bool TWebPage::javaScriptPrompt(const QUrl&, const QString& Msg, const QString& DefaultValue,
                                QString* Result) {
    if (ShowMessage(Msg, wbMB_OKCANCEL) != wbIDOK) return false;
    if (Result) *Result = DefaultValue;
    return true;
}

// Script errors and console output are dropped.
void TWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {}

// Pop-up windows never open.
QWebEnginePage* TWebPage::createWindow(WebWindowType) {
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

void TEmbeddedWB::SetStoragePath(const std::string& Path) {
    StoragePath = Path;
}

QWebEngineProfile* TEmbeddedWB::Profile() {
    // Made once and shared; the destroyed connection below resets the pointer, so a later call
    // builds a new profile.
    if (SharedProfile) return SharedProfile;
    QObject* Parent = QCoreApplication::instance();
    if (StoragePath.empty()) {
        // Parented to the application object, so the profile lives until the application is
        // destroyed, not just the control.
        SharedProfile = new QWebEngineProfile(Parent); // off the record
    } else {
        const QString Base = QString::fromStdString(StoragePath);
        QDir().mkpath(Base + "/cache");
        QDir().mkpath(Base + "/storage");
        // A named profile writes its first preferences under the application's data location
        // before its paths can be set: that location is pointed into the storage folder while
        // the profile is made, so that the engine writes nothing outside the data folder.
        const QByteArray OldDataHome = qgetenv("XDG_DATA_HOME");
        const bool HadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(Base + "/appdata"));
        SharedProfile = new QWebEngineProfile(QStringLiteral("tuvrel"), Parent);
        if (HadDataHome)
            qputenv("XDG_DATA_HOME", OldDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
        SharedProfile->setPersistentStoragePath(Base + "/storage");
        SharedProfile->setCachePath(Base + "/cache");
        SharedProfile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    }
    // HandleDownload is static, so the profile itself serves as the connection's context object.
    QObject::connect(SharedProfile, &QWebEngineProfile::downloadRequested, SharedProfile,
                     &TEmbeddedWB::HandleDownload);
    QObject::connect(SharedProfile, &QObject::destroyed, [] { SharedProfile = nullptr; });
    if (QCoreApplication* App = QCoreApplication::instance())
        QObject::connect(App, &QCoreApplication::aboutToQuit, [] { SetApplicationTerminating(true); });
    return SharedProfile;
}

std::string TEmbeddedWB::CachePath() {
    QWebEngineProfile* P = Profile();
    // An in-memory profile has no cache folder to report.
    if (P->isOffTheRecord()) return {};
    return P->cachePath().toStdString();
}

void TEmbeddedWB::ClearCache() {
    Profile()->clearHttpCache();
}

void TEmbeddedWB::ClearAllHistory() {
    for (TEmbeddedWB* W : LiveControls) W->history()->clear();
    Profile()->clearAllVisitedLinks();
}

void TEmbeddedWB::HandleDownload(QWebEngineDownloadRequest* Download) {
    QPointer<TEmbeddedWB> Owner;
    // The owner is found through the page the download came from; a download from another page
    // type reaches no control.
    if (auto* P = qobject_cast<TWebPage*>(Download->page())) Owner = P->Owner();
    const std::string Url = Download->url().toString().toStdString();
    // Cancelled before anything else, so the file is never saved, whether or not a control takes
    // it.
    Download->cancel();
    if (!Owner) return;
    // Raised from the event loop, not from inside the profile's signal, so that the handler may
    // wait on the page itself.
    QTimer::singleShot(0, Owner.data(), [Owner, Url] {
        // The QPointer and HandleAllocated check skip a control that was deleted or began
        // destruction before the queued call ran.
        if (Owner && Owner->HandleAllocated()) Owner->RaiseFileDownload(Url);
    });
}

TEmbeddedWB::TEmbeddedWB(QWidget* Parent) : QWebEngineView(Parent) {
    Interceptor_ = new TOfflineInterceptor(this);
    // Profile() is called here, so the first control created fixes the storage path the profile
    // uses.
    Page_ = new TWebPage(Profile(), this);
    Page_->setUrlRequestInterceptor(Interceptor_);
    setPage(Page_);
    LiveControls.insert(this);
    connect(Page_, &QWebEnginePage::loadStarted, this, [this] { Loading_ = true; });
    connect(Page_, &QWebEnginePage::loadFinished, this, [this](bool) {
        Loading_ = false;
        Loaded_ = true;
        // Every load ends with its title, also one that the page before it had already.
        if (OnTitleChange) OnTitleChange(this, Page_->title().toStdString());
    });
    connect(Page_, &QWebEnginePage::titleChanged, this, [this](const QString& Title) {
        if (OnTitleChange) OnTitleChange(this, Title.toStdString());
    });
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

TEmbeddedWB::~TEmbeddedWB() {
    // Set first so that any nested event loop or pending script callback still running sees the
    // control as gone.
    Destroying_ = true;
    LiveControls.erase(this);
    // Handlers are cleared so that signals raised while the page is torn down reach no program
    // code.
    OnBeforeNavigate2 = nullptr;
    OnFileDownload = nullptr;
    OnShowMessage = nullptr;
    OnShowContextMenu = nullptr;
    OnTitleChange = nullptr;
    // The page goes before the view and its profile.
    setPage(nullptr);
    delete Page_;
    Page_ = nullptr;
}

void TEmbeddedWB::Navigate(std::string_view Url) {
    const QString Text = QString::fromUtf8(Url.data(), static_cast<qsizetype>(Url.size()));
    QUrl Target(Text, QUrl::TolerantMode);
    // A text without a scheme, such as a bare host name, is read by fromUserInput as a typed
    // address.
    if (Target.scheme().isEmpty()) Target = QUrl::fromUserInput(Text);
    // Busy turns true at once, before the page's loadStarted arrives.
    Loading_ = true;
    Page_->load(Target);
}

void TEmbeddedWB::Refresh() {
    Loading_ = true;
    Page_->triggerAction(QWebEnginePage::Reload);
}

void TEmbeddedWB::Stop() {
    Page_->triggerAction(QWebEnginePage::Stop);
    // Busy turns false at once, without waiting for loadFinished.
    Loading_ = false;
}

int TEmbeddedWB::ReadyState() const {
    if (Loading_) return 1;
    // Stopped before any load has finished, the state goes back to 0, not 4.
    return Loaded_ ? 4 : 0;
}

std::string TEmbeddedWB::LocationUrl() const {
    return Page_->url().toString().toStdString();
}

std::string TEmbeddedWB::LocationName() const {
    return Page_->title().toStdString();
}

void TEmbeddedWB::RaiseBeforeNavigate(const QUrl& Url, bool& Cancel) {
    if (OnBeforeNavigate2) OnBeforeNavigate2(this, Url.toString().toStdString(), Cancel);
    // Navigate has already set Loading_; a refused navigation must not leave Busy true.
    if (Cancel) Loading_ = false;
}

void TEmbeddedWB::RaiseFileDownload(const std::string& Url) {
    int32_t Result = wbE_NOTIMPL;
    if (OnFileDownload) OnFileDownload(this, Url, Result);
    // Whatever the result, the file is not saved: the download has been cancelled already.
    (void)Result;
}

void TEmbeddedWB::MoveTo(QWidget* NewParent) {
    // Already in place: only shown again.
    if (parentWidget() == NewParent) {
        show();
        return;
    }
    // Taken out of the old layout first so that layout keeps no item for a widget it no longer
    // parents.
    if (QWidget* Old = parentWidget())
        if (Old->layout()) Old->layout()->removeWidget(this);
    setParent(NewParent);
    if (NewParent && NewParent->layout()) NewParent->layout()->addWidget(this);
    // setParent hides a widget, so it must be shown again.
    show();
}

void TEmbeddedWB::SetScrollBars(bool Show) {
    settings()->setAttribute(QWebEngineSettings::ShowScrollBars, Show);
}

QString TEmbeddedWB::JsonLiteral(const QString& Text) {
    // A one-element array serialises the string with JSON's escapes; its brackets are cut off.
    QByteArray Json = QJsonDocument(QJsonArray{Text}).toJson(QJsonDocument::Compact);
    // For the text a"b the array serialises as ["a\"b"], and cutting the first and last byte
    // leaves the literal "a\"b".
    QString S = QString::fromUtf8(Json.mid(1, Json.size() - 2));
    // U+2028 and U+2029 end a line in older script parsers.
    S.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    S.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return S;
}

QString TEmbeddedWB::JsonLiteral(std::string_view Text) {
    return JsonLiteral(QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())));
}

QVariant TEmbeddedWB::EvaluateScript(const QString& Script, bool* Ok, int TimeoutMs, quint32 WorldId) {
    struct TState {
        bool Done = false;
        QVariant Value;
        QPointer<QEventLoop> Loop;
    };
    // Shared with the callback, which may run after this call has returned on a timeout; the
    // QPointer loop then reads as null and nothing is quit.
    auto State = std::make_shared<TState>();
    QPointer<TEmbeddedWB> Self(this);
    if (Ok) *Ok = false;
    if (Destroying_ || !Page_) return {};
    Page_->runJavaScript(Script, WorldId, [State](const QVariant& V) {
        State->Value = V;
        State->Done = true;
        if (State->Loop) State->Loop->quit();
    });
    // The callback may already have run; then no loop is needed.
    if (!State->Done) {
        QEventLoop Loop;
        State->Loop = &Loop;
        QTimer Timer;
        Timer.setSingleShot(true);
        QObject::connect(&Timer, &QTimer::timeout, &Loop, &QEventLoop::quit);
        QObject::connect(this, &QObject::destroyed, &Loop, &QEventLoop::quit);
        QObject::connect(Page_, &QObject::destroyed, &Loop, &QEventLoop::quit);
        // A zero or negative timeout falls back to 20000 ms.
        Timer.start(TimeoutMs > 0 ? TimeoutMs : 20000);
        // Runs every event, including input and timers, so other code may run (and may destroy
        // this control) before exec returns.
        Loop.exec(QEventLoop::AllEvents);
        State->Loop = nullptr;
    }
    // A control destroyed meanwhile gives no answer, whatever its page handed back on the way out.
    const bool Answered = State->Done && !Self.isNull() && !Self->Destroying_;
    if (Ok) *Ok = Answered;
    return Answered ? State->Value : QVariant();
}

void TEmbeddedWB::EvaluateScriptAsync(const QString& Script, std::function<void(const QVariant& Value)> Done,
                                      quint32 WorldId) {
    if (Destroying_ || !Page_) return;
    QPointer<TEmbeddedWB> Self(this);
    Page_->runJavaScript(Script, WorldId, [Self, Done = std::move(Done)](const QVariant& V) {
        // Done is dropped when the control is gone or being destroyed.
        if (Self.isNull() || Self->Destroying_) return;
        Done(V);
    });
}

std::string TEmbeddedWB::EvaluateText(const QString& Script, bool* Ok, int TimeoutMs) {
    const QVariant V = EvaluateScript(Script, Ok, TimeoutMs);
    // A non-string answer, such as a number, null or the invalid value of a timeout, gives empty
    // text, while Ok still reflects EvaluateScript, so it can be true with empty text.
    if (V.typeId() != QMetaType::QString) return {};
    return V.toString().toStdString();
}

void TEmbeddedWB::WriteDocument(std::string_view Html) {
    if (Destroying_ || !Page_) return;
    // Opening the document drops the answer of the script that opened it, so nothing is awaited;
    // scripts run later are queued behind this one and see the new document.
    const QString Script =
        QStringLiteral("(function(){document.open();document.write(%1);document.close();})()")
            .arg(JsonLiteral(Html));
    // Runs in the page's own world, unlike EvaluateScript's default application world.
    Page_->runJavaScript(Script, QWebEngineScript::MainWorld);
}

void TEmbeddedWB::contextMenuEvent(QContextMenuEvent* Event) {
    int32_t Hr = wbE_NOTIMPL;
    // The position is in the control's coordinates.
    if (OnShowContextMenu) Hr = OnShowContextMenu(this, Event->pos().x(), Event->pos().y());
    if (Hr == wbS_OK) {
        Event->accept();
        return;
    }
    QWebEngineView::contextMenuEvent(Event);
}

bool TEmbeddedWB::event(QEvent* Event) {
    // The view's key input reaches a child widget that the engine creates; watch it for the
    // disabled shortcuts.
    if (Event->type() == QEvent::ChildPolished || Event->type() == QEvent::ChildAdded) {
        auto* C = static_cast<QChildEvent*>(Event);
        if (C->child() && C->child()->isWidgetType()) C->child()->installEventFilter(this);
    }
    return QWebEngineView::event(Event);
}

bool TEmbeddedWB::eventFilter(QObject* Watched, QEvent* Event) {
    if ((Event->type() == QEvent::KeyPress || Event->type() == QEvent::ShortcutOverride) &&
        !DisabledCtrlKeys_.isEmpty()) {
        auto* K = static_cast<QKeyEvent*>(Event);
        // The letter keys are contiguous from Key_A to Key_Z: Ctrl+N gives 'A' + 13 = 'N', which a
        // disabled list of "n" matches, since case is ignored.
        if ((K->modifiers() & Qt::ControlModifier) && K->key() >= Qt::Key_A && K->key() <= Qt::Key_Z) {
            const QChar Letter(static_cast<char16_t>('A' + (K->key() - Qt::Key_A)));
            if (DisabledCtrlKeys_.contains(Letter, Qt::CaseInsensitive)) {
                // Consuming the shortcut override and the key press keeps both application
                // shortcuts and the page from seeing the key.
                Event->accept();
                return true;
            }
        }
    }
    return QWebEngineView::eventFilter(Watched, Event);
}
