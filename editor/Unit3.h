// The browser window: one window of the program that serves four purposes over its life.
//
//   - the start-up picture while the program loads (SetSplashMode);
//   - the sign-up picture, a code the user scans to register with the push service (SetSignUpMode);
//   - the host of the main program's options frame (SetSettingsMode; the main program hands the
//     frame over with HostSettingsFrame, so this window knows nothing of what the frame holds);
//   - the browser of the editor's first test run (SetBrowserMode + PrepareFormulaLoad): it loads
//     the task's guide page and page, clicks the task's page element, lets the user step through
//     these stages with "下一步", and hands the page's HTML to the editor.
//
// After a test run the window's browser control is lent to the editor: hiding the window while the
// editor holds a page source moves EmbeddedWB1 into the editor's "浏览器" tab and switches it
// offline; the next showing outside the settings mode takes it back online. The control belongs to
// this window for the program's whole life.
//
// Exactly one instance exists (Form3); the program block creates it and hands it the options
// frame. Everything runs on the UI thread. The mode operations do not show the window: the caller
// does (show() or exec()).
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/qt/EmbeddedWB.h"
#include "platform/qt/StepTimer.h"

class TScreenCentring;

class TForm3 : public QDialog {
    Q_OBJECT
  public:
    // Creates the window (FormCreate). The first instance becomes Form3.
    explicit TForm3(QWidget* Owner = nullptr);
    ~TForm3() override;

    // The step tag while the window shows a picture or the options: no step.
    static constexpr int32_t NoStep = 1000;
    // How many 1 ms rounds (each processing messages) follow a successful element click before the
    // busy wait (tests shorten it).
    static inline int ClickSettleMs = 1000;

    // --- Components ------------------------------------------------------------------------
    QLabel* Image1 = nullptr;      // start-up picture, 563 x 202
    QLabel* Image3 = nullptr;      // sign-up picture, 258 x 258
    QLabel* Image2 = nullptr;      // hidden, unused picture
    QWidget* Panel1 = nullptr;     // step bar of the test run
    QLabel* Label1 = nullptr;      // status text of the current step
    QFrame* Bevel1 = nullptr;      // separator at the bar's bottom
    QToolButton* Button1 = nullptr; // "下一步"
    // The test-run browser, lent to the editor afterwards. Owned by this window for its whole life
    // (null only once the window is gone).
    TEmbeddedWB* EmbeddedWB1 = nullptr;
    TStepTimer* Timer1 = nullptr; // single shot, 1 ms; Tag = the current step

    // --- Fields ----------------------------------------------------------------------------
    // The last navigated URL equal to the guide or page URL, as the browser reported it.
    std::string CurrentUrl;
    std::string GuideUrl;
    std::string PageUrl;
    // The page element to click (id, name^n or class^n).
    std::string ElementId;
    // Page-load and busy-wait limit in milliseconds; 0: none.
    int32_t Timeout = 0;
    // The options frame handed over by HostSettingsFrame (null until then), parented to the window,
    // hidden outside settings mode.
    QWidget* SettingsFrame = nullptr;

    // --- Modes -----------------------------------------------------------------------------
    void SetSplashMode();
    void SetSignUpMode();
    void SetBrowserMode();
    void SetSettingsMode();
    // Stores the four values (CurrentUrl is emptied), sets the first step, centres the window and
    // sets the caption "Loading". The caller sets browser mode first and then shows the window
    // modally; the window closes itself once the page source is handed over.
    void PrepareFormulaLoad(const std::string& GuideUrl, const std::string& PageUrl, const std::string& ElementId,
                            int32_t Timeout);
    // Takes Frame as the options frame (the window parents it and keeps it hidden outside settings
    // mode; the settings mode takes the frame's size) and Load as what fills it each time the window
    // is shown in settings mode. A frame hosted before is deleted.
    void HostSettingsFrame(QWidget* Frame, std::function<void()> Load);
    // Fills the options frame (the Load handed over with it; nothing without one).
    void LoadSettingsFrame();

    // --- Steps -----------------------------------------------------------------------------
    // Clicks ElementId and lets the page settle; whether the click succeeded.
    bool ClickTaskElement();
    // Hands the page's HTML to the editor body (TFrame5::SetPageSource).
    void DeliverSource();

    // --- Published handlers ----------------------------------------------------------------
    void FormCreate();
    void FormShow();
    void FormHide();
    void FormResize();
    void Button1Click();
    void Timer1Timer();
    void EmbeddedWB1TitleChange(TEmbeddedWB* Sender, const std::string& Text);
    void EmbeddedWB1BeforeNavigate2(TEmbeddedWB* Sender, const std::string& Url, bool& Cancel);
    void EmbeddedWB1FileDownload(TEmbeddedWB* Sender, const std::string& Url, int32_t& Result);
    int32_t EmbeddedWB1ShowMessage(TEmbeddedWB* Sender, const std::string& Text, const std::string& Caption,
                                   uint32_t Type, int32_t& Result);
    int32_t EmbeddedWB1ShowContextMenu(TEmbeddedWB* Sender, int X, int Y);

    // --- State for callers and tests -------------------------------------------------------
    int32_t StepTag() const;
    std::string Label1Text() const;
    // A step is running (inside its waits).
    bool StepRunning() const { return StepRunning_; }
    // The control sits in the editor's browser tab (offline).
    bool BrowserLent() const { return Lent_; }
    // The window was hidden or is going away: every wait of a running step ends.
    bool StepStopped() const { return StepStopped_; }

  signals:
    // A step of the step machine has ended (also when it was stopped); Tag is the next step.
    void StepDone(int Tag);

  protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

  private:
    void SetLabel(const char* Text);
    // Navigates and waits for the page; false when the step was stopped meanwhile (the window is
    // hidden, gone or the program ends), in which case the step touches nothing more.
    bool NavigateAndWait(const std::string& Url);
    void RunStep(int32_t Tag);
    void SetBorder(Qt::WindowFlags Flags);
    void SetClientSize(int Width, int Height);
    void CenterOnScreen();
    // Shows the pictures, step bar, browser and options frame as the mode wants them.
    void ShowParts(bool Splash, bool SignUp, bool Browser, bool Settings);
    // Takes the control back from wherever it is lent.
    void TakeBrowserBack();
    void LendBrowserToEditor();

    // Centres the window for its size, again once the window manager has framed it.
    TScreenCentring* Centring_ = nullptr;
    // Forgets the control when it goes before the window (with the editor it is lent to).
    QMetaObject::Connection ControlGone_;
    std::function<void()> LoadSettings_;
    bool BrowserShown_ = false;
    bool SettingsShown_ = false;
    bool StepRunning_ = false;
    bool StepStopped_ = true;
    bool Lent_ = false;
};

// The program's one browser window (set by the first TForm3 created, cleared when it goes).
extern TForm3* Form3;
