#pragma once
// The client's modal alert: title "提示", one button "确定".

#include "platform/AlertService.h"

#include <QString>

#include <memory>

class QMessageBox;
class QWidget;

// Shows the text and waits until the user confirms; returns 1 when the button was pressed, 0 when the alert was
// closed another way.
int showKivAlert(const QString& text, QWidget* parent = nullptr);

// The three-button alert: the message as its title line, the informative text below, the buttons that have a
// title; answers 1 (default), 0 (alternate) or -1 (other), and 0 when it was closed another way. Escape is the
// alternate's, or the default's where there is no alternate.
int showKivAlertChoice(const platform::AlertChoice& alert, QWidget* parent = nullptr);

// A box that says what the client is waiting for while it waits on by itself, without holding it: up from its
// making until it goes, or until the user gives the wait up (its one button "不再等待", or closing it).
class KivWaitBox {
public:
    explicit KivWaitBox(const QString& text);
    ~KivWaitBox();
    KivWaitBox(const KivWaitBox&) = delete;
    KivWaitBox& operator=(const KivWaitBox&) = delete;
    // Draws it and takes the user's clicks and keys: to be called at each turn of the wait.
    void serve();
    // The user has given the wait up.
    bool givenUp() const;

private:
    std::unique_ptr<QMessageBox> m_box;
};
