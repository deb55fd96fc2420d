#pragma once
// The login window's controller: builds the login view over the window (320 high, without the base view's black
// fill), registers it with the trade client, and when the window closes clears the view's shown flag and tells
// the application delegate (closeSession).

#include "ui/kit/KivWindow.h"
#include "ui/login/EULogin.h"

#include <QPointer>

class LoginWindowController : public KivWindowController {
    Q_OBJECT
public:
    // initWithMyWindow:eGetData:
    LoginWindowController(KivWindow* window, EGetData* hub, QObject* parent = nullptr);

    EULogin* mainView() const { return m_mainView; }
    void windowWillClose() override;

private:
    QPointer<EULogin> m_mainView;
};
