#pragma once
// What the views ask of the application delegate: the window flow after logins, the login, fast-order, status
// and settings windows, the main window's title and menus, and the way out of trading and of the application.
// Main thread only.

#include <QString>

class showBodyDelegate {
public:
    virtual ~showBodyDelegate() = default;
    virtual void afterInit() = 0;  // the quote login has finished: open the main window (once)
    virtual void afterLogin() = 0; // a trade login from the running main window has succeeded
    virtual void closeLogin() = 0;
    virtual void showLogin() = 0;
    virtual void closeSession() = 0; // the login window has closed
    virtual void closeApp() = 0;
    virtual void showFastWT(const QString& gpcode, qint32 bsFlag, const QString& gpPrice) = 0;
    virtual void closeFastWT() = 0;
    virtual void closeFastWTSession() = 0; // the fast-order window has closed
    virtual void dealTradeMenu() = 0;
    virtual void dealSortSelect(qint32 domain, qint32 sortType) = 0;
    virtual void dealTitleName(const QString& name) = 0;
    virtual void closeSysStat() = 0;
    virtual void closeSysConfig() = 0;
    virtual void logoutTrade() = 0;
    virtual void onTeleSet() = 0;
};
