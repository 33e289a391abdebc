#include "platform/qt/ScreenCentring.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

TScreenCentring::TScreenCentring(QWidget* Window, std::function<bool()> Wanted)
    : QObject(Window), Window_(Window), Wanted_(std::move(Wanted)) {
    Window_->installEventFilter(this);
}

bool TScreenCentring::FrameKnown() const {
    const QWindow* Handle = Window_->windowHandle();
    if (!Handle) return false;
    // A window without a frame has nothing more to learn once it exists.
    if (Window_->windowFlags() & Qt::FramelessWindowHint) return true;
    return !Handle->frameMargins().isNull();
}

void TScreenCentring::Centre() {
    QScreen* S = Window_->screen() ? Window_->screen() : QGuiApplication::primaryScreen();
    if (!S) return;
    const QRect Area = S->geometry();
    // A window without a frame is its client alone (a frame it had before may still be on record).
    const bool Frameless = Window_->windowFlags() & Qt::FramelessWindowHint;
    const QSize Frame = Frameless ? Window_->size() : Window_->frameGeometry().size();
    Pending_ = false;
    Window_->move(Area.left() + (Area.width() - Frame.width()) / 2, Area.top() + (Area.height() - Frame.height()) / 2);
    Pending_ = !FrameKnown();
}

bool TScreenCentring::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == Window_ && Event->type() == QEvent::Move && Pending_ && FrameKnown()) {
        if (!Wanted_ || Wanted_()) Centre();
        else Pending_ = false;
    }
    return QObject::eventFilter(Watched, Event);
}
