#pragma once
// The root object of the client: it owns the quote client, the trade client and the data hub for the life of the
// process, creates every top-level window with its controller, watches network reachability, builds and answers
// the main menu, and serves the views as their showBodyDelegate. Main thread only.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/Reachability.h"
#include "ui/login/LoginWindowController.h"
#include "ui/shell/FastTradeWTWindowController.h"
#include "ui/shell/KivMainMenu.h"
#include "ui/kit/KivWindow.h"
#include "ui/shell/MyWindowController.h"
#include "ui/shell/SysWindowControllers.h"
#include "ui/shell/KivSessionBridge.h"
#include "ui/shell/KivWebHost.h"
#include "ui/kit/showBodyDelegate.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QAction;

class kivMacAppDelegate : public QObject, public showBodyDelegate, public KivWebHost {
    Q_OBJECT
public:
    // The brand title of the login and main windows.
    static const QString kBrandTitle;

    explicit kivMacAppDelegate(QObject* parent = nullptr);
    ~kivMacAppDelegate() override;

    // What the platform calls.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void reachabilityChanged();

    // showBodyDelegate
    void afterInit() override;
    void afterLogin() override;
    void closeLogin() override;
    void showLogin() override;
    void closeSession() override;
    void closeApp() override;
    void showFastWT(const QString& gpcode, qint32 bsFlag, const QString& gpPrice) override;
    void closeFastWT() override;
    void closeFastWTSession() override;
    void dealTradeMenu() override;
    void dealSortSelect(qint32 domain, qint32 sortType) override;
    void dealTitleName(const QString& name) override;
    void closeSysStat() override;
    void closeSysConfig() override;
    void logoutTrade() override;
    // The application's quit, as its 退出 item: closing the main window logs out of trading first and ends; before
    // the main window, the application just ends.
    void quitApplication();
    // The quit the system asks for (SIGTERM, SIGINT: a logout, a shutdown): whoever asked ends the process for good
    // if it lingers, and may have left nobody at the screen. It goes the way of quitApplication, but what it would
    // tell or ask on the way (a setting that could not be written) goes to the log, answered as an alert closed
    // without confirming, rather than wait in a box.
    void quitAskedBySystem();
    void onTeleSet() override;

    // The protocol center: values of the web pages by text key, in memory only. A null key or an invalid value
    // changes nothing.
    QVariant CenterobjectForKey(const QString& key) const override;
    void CenterSetObject(const QVariant& value, const QString& key) override;
    void CenterRemoveObjectForKey(const QString& key);

    // Sheets over the main window, or the login window while there is none.
    void sysConfig();
    void sysPara();
    void saveSheetDidEnd(KivWindow* sheet, qint32 returnCode);
    // The status and settings sheets with their controllers: built on first use, which keeps them out of the way
    // to the login window; every use goes through these.
    KivWindow* sysStatWindow();
    SysStatWindowController* sysStatController();
    KivWindow* sysConfigWindow();
    SysConfigWindowController* sysConfigController();

    // The main menu (built once, by the main-window step).
    void initFuncMenu();
    void menuClick(QAction* item);
    void menuClickTag(qint32 tag);
    void serviceClick(QAction* item);
    void OnZxjr();
    void handleResult(qint32 result);

    // Owned for the life of the process; the clients outlive the hub, the hub outlives the windows.
    std::unique_ptr<EComm> g_pEComm;
    std::unique_ptr<ETradeComm> g_TradeComm;
    std::unique_ptr<EGetData> mainGetdata;
    std::unique_ptr<platform::Reachability> hostReach;
    qint32 nowStatus = 0;
    QVariantList serviceInfoArray;
    bool serviceInfoRead = false; // the entries are read once, when the main menu is first built
    QVariantMap controllerProtocalCenter;

    std::unique_ptr<KivWindow> loginWin, fastWTWin, kivwindow;
    std::unique_ptr<LoginWindowController> loginWindowsController;
    std::unique_ptr<FastTradeWTWindowController> fastWTWindowsController;
    std::unique_ptr<MyWindowController> myWindowsController;
    std::unique_ptr<KivMainMenu> mainMenu; // carries the category and ranking menus
    QPointer<KivWindow> modalSession;      // the login window while its modal session runs
    QPointer<KivWindow> modalFastWTSession;

    // What the delegate does to the world outside; tests replace them before the launch.
    std::function<void()> terminate;                // ends the application
    std::function<void(const QUrl&)> openUrl;       // the system's web browser
    platform::Reachability::Probe reachabilityProbe; // none: the route to the probe address
    std::function<QDateTime()> clock;                // the hub's local clock; none: the machine's

    EULogin* loginView() const { return loginWindowsController ? loginWindowsController->mainView() : nullptr; }
    EUMainView* mainView() const { return myWindowsController ? myWindowsController->mainView() : nullptr; }

    // The address of the over-the-counter products page that OnZxjr opens.
    static const QUrl kOtcPage;

    // The service entries of the trade function tree (read when the main menu is first built), and the launch step
    // handing the cached quote parameters to the hub (refresh spans, fastest-site flags, and a lock span of at least
    // one minute).
    void readServiceInfo();
    void applyQuoteParameters();

    // The home archive and the session core's start (kivMacAppDelegateHome.cpp). OnUnZip unpacks the bundle's
    // "home.zip" into Caches on a background thread when the stamp in home/syscfg/version.plist differs from
    // homeVersion, stamping it only after a complete unpack; once that is done and the login window's first frame
    // is out, OnUnZipOK makes the session bridge, starts the core and logs in as guest, retrying failed logins after
    // 1, 11, 21, 31, 1 ... seconds.
    void OnUnZip();
    void OnUnZipOK();
    void LoginTP();
    void OnLogin(const QVariantMap& answer, const QVariant& option);
    void testDownLoad();
    void OnDownload(const QVariantMap& answer, const QVariant& option);
    void testUpload();
    void OnUpload(const QVariantMap& answer, const QVariant& option);
    KivSessionBridge* sessionBridge() const override { return sessionmgrPro.get(); }
    // "<version>_<build>"; the application's own when empty.
    QString homeVersion;
    std::unique_ptr<KivSessionBridge> sessionmgrPro;
    // Makes the session bridge; without one the session core stays idle.
    std::function<std::unique_ptr<KivSessionBridge>()> makeSessionBridge;
    // Runs the call after that many seconds on the main thread; tests replace it.
    std::function<void(double seconds, std::function<void()> call)> scheduleLogin;
    // The guest login's retry delay in seconds, one for the process.
    static double& loginRetryDelay();

signals:
    // OnUnZipOK has run.
    void homeReady();

private:
    bool m_coreStarted = false;
    // Made by sysStatController and sysConfigController; the controllers go before their windows.
    std::unique_ptr<KivWindow> sysStatWin, sysConfigWin;
    std::unique_ptr<SysStatWindowController> sysStatWindowsController;
    std::unique_ptr<SysConfigWindowController> sysConfigWindowsController;
    void dropSysSheets();
    bool tradeLoggedIn() const { return mainGetdata && mainGetdata->tradeLoginFlag; }
    void openTradeQuery();
    KivWindow* sheetParent() const;
};
