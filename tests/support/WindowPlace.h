// Where the window manager has put a top-level window, read back from the X server of a
// TWindowManagerDisplay: the client's absolute place and size (xwininfo) and the frame around it
// (the manager's _NET_FRAME_EXTENTS), and a wait until that place has settled. For the tests whose
// subject is where a window stands on the screen. Header only; needs Qt Widgets and the programs
// xwininfo and xprop.
#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/Process.h"
#include "tests/support/PumpEvents.h"
#include "tests/support/WindowManager.h"

namespace test_support {

struct TWindowPlace {
    QRect Client;
    QRect Frame;
};

namespace window_place_detail {

inline bool Parse(const std::string& Text, const std::string& Key, int& Value) {
    const size_t At = Text.find(Key);
    if (At == std::string::npos) return false;
    Value = std::atoi(Text.c_str() + At + Key.size());
    return true;
}

} // namespace window_place_detail

// W's place on Display as the X server has it; empty rectangles when it cannot be read.
inline TWindowPlace XPlace(const TWindowManagerDisplay& Display, QWidget* W) {
    using window_place_detail::Parse;
    TWindowPlace P;
    const std::string Id = std::to_string(W->winId());
    const std::string Env = "DISPLAY=" + Display.Display() + " ";
    const std::string Info = CommandOutput(Env + "xwininfo -id " + Id + " 2>/dev/null");
    int X = 0, Y = 0, Wd = 0, Ht = 0;
    if (!Parse(Info, "Absolute upper-left X:", X) || !Parse(Info, "Absolute upper-left Y:", Y) ||
        !Parse(Info, "Width:", Wd) || !Parse(Info, "Height:", Ht))
        return P;
    P.Client = QRect(X, Y, Wd, Ht);
    // _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom
    const std::string Ext = CommandOutput(Env + "xprop -id " + Id + " _NET_FRAME_EXTENTS 2>/dev/null");
    int L = 0, R = 0, T = 0, B = 0;
    const size_t Eq = Ext.find('=');
    if (Eq != std::string::npos) std::sscanf(Ext.c_str() + Eq + 1, " %d, %d, %d, %d", &L, &R, &T, &B);
    P.Frame = QRect(X - L, Y - T, Wd + L + R, Ht + T + B);
    return P;
}

// Waits, the events running, until the window manager has framed W at the client size Want (or
// at any size) and its place has stopped moving; the last place read.
inline TWindowPlace SettledPlace(const TWindowManagerDisplay& Display, QWidget* W, QSize Want = QSize(),
                                 int TimeoutMs = 10000) {
    TWindowPlace Last;
    int Same = 0;
    QElapsedTimer T;
    T.start();
    while (Same < 3 && T.elapsed() < TimeoutMs) {
        PumpFor(10);
        const TWindowPlace Now = XPlace(Display, W);
        const bool Sized = !Want.isValid() || Now.Client.size() == Want;
        Same = (Sized && Now.Frame == Last.Frame && Now.Frame.isValid()) ? Same + 1 : 0;
        Last = Now;
    }
    return Last;
}

} // namespace test_support
