// The program's browser control: a QWebEngineView with a page of our own that never opens a
// dialog, a pop-up window or a download, swallows script errors, can be switched offline and gives
// the program synchronous access to its document on the UI thread.
//
// Every member is used on the UI thread only. Texts cross into and out of the control as UTF-8.
#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QWebEngineProfile;
class QWebEngineDownloadRequest;
class TEmbeddedWB;

// Results of the event handlers, with the values the program's handlers are written against.
inline constexpr int32_t wbS_OK = 0;
inline constexpr int32_t wbS_FALSE = 1;
inline constexpr int32_t wbE_NOTIMPL = static_cast<int32_t>(0x80004001u);
// Answers of a message box.
inline constexpr int32_t wbIDOK = 1;
inline constexpr int32_t wbIDCANCEL = 2;
// Kinds of message box a script asks for.
inline constexpr uint32_t wbMB_OK = 0;
inline constexpr uint32_t wbMB_OKCANCEL = 1;

// A navigation is about to begin in the main frame; setting Cancel refuses it.
using TBeforeNavigate2Event = std::function<void(TEmbeddedWB* Sender, const std::string& Url, bool& Cancel)>;
// The page asked for a download instead of a document. Result starts as wbE_NOTIMPL; a handler
// that takes the download over sets wbS_OK. The browser never saves the file itself: the download
// is cancelled before the handler runs, whatever the result.
using TFileDownloadEvent = std::function<void(TEmbeddedWB* Sender, const std::string& Url, int32_t& Result)>;
// A script's alert (Type wbMB_OK), confirm or prompt (wbMB_OKCANCEL). Result is the box's answer
// and starts as wbIDOK; the return value is the handler's HRESULT. No box is ever shown: confirm
// and prompt count as accepted exactly when Result is wbIDOK (a prompt then answers its default
// text).
using TShowMessageEvent = std::function<int32_t(TEmbeddedWB* Sender, const std::string& Text,
                                                const std::string& Caption, uint32_t Type, int32_t& Result)>;
// The page's context menu is about to show at (X, Y) in the control; wbS_OK means handled, and no
// menu is shown. Any other answer (or no handler) shows the browser's own menu.
using TShowContextMenuEvent = std::function<int32_t(TEmbeddedWB* Sender, int X, int Y)>;
// The page's title changed, or a load ended: Text is the title it has then (raised after every
// load, also when the title is the one the page before had).
using TTitleChangeEvent = std::function<void(TEmbeddedWB* Sender, const std::string& Text)>;

// Refuses network requests of one page while it is switched offline.
class TOfflineInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
  public:
    explicit TOfflineInterceptor(QObject* Parent = nullptr) : QWebEngineUrlRequestInterceptor(Parent) {}
    void interceptRequest(QWebEngineUrlRequestInfo& Info) override;
    bool Offline = false;
};

// The page of a TEmbeddedWB: routes the page's navigations, messages and window requests to the
// control's events.
class TWebPage : public QWebEnginePage {
    Q_OBJECT
  public:
    TWebPage(QWebEngineProfile* Profile, TEmbeddedWB* Owner);
    TEmbeddedWB* Owner() const { return Owner_.data(); }

  protected:
    bool acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) override;
    void javaScriptAlert(const QUrl& SecurityOrigin, const QString& Msg) override;
    bool javaScriptConfirm(const QUrl& SecurityOrigin, const QString& Msg) override;
    bool javaScriptPrompt(const QUrl& SecurityOrigin, const QString& Msg, const QString& DefaultValue,
                          QString* Result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel Level, const QString& Message, int LineNumber,
                                  const QString& SourceId) override;
    QWebEnginePage* createWindow(WebWindowType Type) override;

  private:
    int32_t ShowMessage(const QString& Msg, uint32_t Type);
    QPointer<TEmbeddedWB> Owner_;
};

class TEmbeddedWB : public QWebEngineView {
    Q_OBJECT
  public:
    explicit TEmbeddedWB(QWidget* Parent = nullptr);
    ~TEmbeddedWB() override;

    // --- The program's one browser profile -------------------------------------------------
    // Where the profile keeps its cache and storage ("<Path>/cache", "<Path>/storage"); empty
    // (the default) keeps everything in memory. Takes effect only before the first control is
    // created.
    static void SetStoragePath(const std::string& Path);
    static QWebEngineProfile* Profile();
    // The folder of the HTTP cache; empty for an in-memory profile.
    static std::string CachePath();
    // Empties the HTTP cache (cookies stay).
    static void ClearCache();
    // Clears the navigation history of every control and the profile's visited links.
    static void ClearAllHistory();

    // --- Navigation ------------------------------------------------------------------------
    // Opens Url (a text without a scheme is read as a typed address).
    void Navigate(std::string_view Url);
    void Refresh();
    // Stops the load in progress.
    void Stop();
    // A document is being loaded.
    bool Busy() const { return Loading_; }
    // 0 before the first load, 1 while a document loads, 4 once it is complete.
    int ReadyState() const;
    // The control exists and is not being destroyed.
    bool HandleAllocated() const { return !Destroying_; }
    std::string LocationUrl() const;
    std::string LocationName() const;

    // While offline the page's network requests (http, https, ftp, ws, wss) are refused.
    bool Offline() const { return Interceptor_->Offline; }
    void SetOffline(bool Value) { Interceptor_->Offline = Value; }

    // Moves the control, page and all, onto NewParent (added to its layout when it has one) and
    // shows it there.
    void MoveTo(QWidget* NewParent);

    // --- Settings --------------------------------------------------------------------------
    // Letters whose Ctrl shortcuts the control swallows (for example "N").
    void SetDisableCtrlShortcuts(const std::string& Letters) {
        DisabledCtrlKeys_ = QString::fromStdString(Letters);
    }
    void SetScrollBars(bool Show);

    // --- Document access -------------------------------------------------------------------
    // Runs Script in the page and waits for its value, processing messages meanwhile. Ok (when
    // given) tells whether an answer came within TimeoutMs; without one, or when the page goes
    // away or the control is destroyed meanwhile, the result is an invalid QVariant. Values
    // belong into scripts only as JSON literals (JsonLiteral).
    QVariant EvaluateScript(const QString& Script, bool* Ok = nullptr, int TimeoutMs = 20000,
                            quint32 WorldId = QWebEngineScript::ApplicationWorld);
    // Runs Script in the page and returns at once; Done gets its value on the UI thread once the
    // page answers. Done is not called when the control is destroyed first.
    void EvaluateScriptAsync(const QString& Script, std::function<void(const QVariant& Value)> Done,
                             quint32 WorldId = QWebEngineScript::ApplicationWorld);
    // The script's value as UTF-8 text (empty when it is not a string).
    std::string EvaluateText(const QString& Script, bool* Ok = nullptr, int TimeoutMs = 20000);
    // Replaces the current document by Html (document open, write, close).
    void WriteDocument(std::string_view Html);

    // A UTF-8 text as a JavaScript string literal.
    static QString JsonLiteral(std::string_view Text);
    static QString JsonLiteral(const QString& Text);

    // --- Events ----------------------------------------------------------------------------
    TBeforeNavigate2Event OnBeforeNavigate2;
    TFileDownloadEvent OnFileDownload;
    TShowMessageEvent OnShowMessage;
    TShowContextMenuEvent OnShowContextMenu;
    TTitleChangeEvent OnTitleChange;

    TWebPage* WebPage() const { return Page_; }

  protected:
    void contextMenuEvent(QContextMenuEvent* Event) override;
    bool event(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

  private:
    friend class TWebPage;
    static void HandleDownload(QWebEngineDownloadRequest* Download);
    void RaiseFileDownload(const std::string& Url);
    void RaiseBeforeNavigate(const QUrl& Url, bool& Cancel);

    TWebPage* Page_ = nullptr;
    TOfflineInterceptor* Interceptor_ = nullptr;
    QString DisabledCtrlKeys_;
    bool Loading_ = false;
    bool Loaded_ = false;
    bool Destroying_ = false;
};

// Set while the program is ending; waits on the browser give up once it is set. It is also set
// when the application is about to quit.
void SetApplicationTerminating(bool Value);
bool ApplicationTerminating();
