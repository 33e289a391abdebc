// Centring a top-level window on its screen for its own size, the window manager's frame
// included: left = (screen width - window width) div 2 and top = (screen height - window height)
// div 2, over the whole screen. Before the window manager has framed the window its frame is not
// known: the window is centred again at its first move once it is (a window without a frame, once
// it has been created).
//
// UI thread only.
#pragma once

#include <QObject>

#include <functional>

class QWidget;

class TScreenCentring : public QObject {
  public:
    // Centring for Window: the helper becomes its child and watches its moves. Wanted, when given,
    // is asked before a pending centring runs: false drops it (the window has taken another place
    // meanwhile, such as maximised).
    explicit TScreenCentring(QWidget* Window, std::function<bool()> Wanted = {});

    // Centres the window now for its present size, and again once its frame is known.
    void Centre();
    // A centring waits for the window's frame.
    bool Pending() const { return Pending_; }

  protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

  private:
    // Whether the frame the window manager puts around the window is known.
    bool FrameKnown() const;

    QWidget* Window_;
    std::function<bool()> Wanted_;
    bool Pending_ = false;
};
