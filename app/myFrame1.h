// The login panel: the main window shows it at start-up while the user is not logged in to the
// push service, and again when the user asks to log in anew from the options window. It takes a
// nickname and a password, logs in, offers the sign-up picture and lets the user go on without
// logging in. Going on (with or without a login) fires OnDone.
#pragma once

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <string>
#include <string_view>

#include "core/control/Qk_Control.h"

class TFrame1 : public QWidget {
    Q_OBJECT
  public:
    // The frame's size in the layout.
    static constexpr int FrameWidth = 256;
    static constexpr int FrameHeight = 253;

    explicit TFrame1(QWidget* Owner = nullptr);
    ~TFrame1() override;

    // --- Components ------------------------------------------------------------------------
    QGroupBox* GroupBox1 = nullptr; // "[ 登录与注册 ]"
    QLabel* Label1 = nullptr;       // "昵称 "
    THintEdit* Edit1 = nullptr;     // nickname
    QLabel* Label2 = nullptr;       // "密码   "
    THintEdit* Edit2 = nullptr;     // password (masked with "x")
    QFrame* Bevel1 = nullptr;
    QPushButton* Button1 = nullptr; // "注册"
    QPushButton* Button2 = nullptr; // "登录"
    QPushButton* Button3 = nullptr; // "试用"
    QLabel* Label3 = nullptr;       // "v 1.9.1"
    TLinkLabel* Label10 = nullptr;  // help link

    // --- Events ----------------------------------------------------------------------------
    // The user goes on to the task list (set by the main window to its ShowTaskList).
    TQNotifyEvent OnDone;

    // --- Handlers --------------------------------------------------------------------------
    // True when Text is not empty and every byte is 0-9, A-Z or a-z.
    static bool IsAlphaNumeric(std::string_view Text);
    bool Edit2QueryFormat(QObject* Sender, const QString& Text);
    void Button1Click(); // "注册"
    void Button2Click(); // "登录"
    void Button3Click(); // "试用"
    void Edit1KeyPress(QObject* Sender, QChar& Key);
    void Edit2KeyPress(QObject* Sender, QChar& Key);
    void Label10Click();
};
