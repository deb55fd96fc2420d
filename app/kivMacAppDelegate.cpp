/*
 * Launches the client, moves it from the login window to the main window, and answers the views'
 * requests for windows, sheets, titles and the way out. The launch makes the two clients, the hub
 * over them and then the login window; afterInit later builds the main window and starts its first
 * requests. Controllers hold raw pointers to their window and to the hub, so a window is made
 * before its controller and released after it. Each modal session is remembered in a guarded
 * pointer, which is cleared when the session ends so that it is ended only once.
 */
#include "app/kivMacAppDelegate.h"

#include "platform/AlertService.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "ui/kit/FirstFrame.h"
#include "ui/kit/KivProgramFont.h"
#include "ui/login/EULogin.h"
#include "ui/trade/ETradeMainView.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QMenuBar>

const QString kivMacAppDelegate::kBrandTitle = QStringLiteral("青禾远达Mac版");
const QUrl kivMacAppDelegate::kOtcPage(QStringLiteral("https://127.0.0.1:8978/public/otc/index.html"));

// terminate gets a default because closeSession and closeApp call it without a check; clock and
// reachabilityProbe may stay empty and are tested before use.
kivMacAppDelegate::kivMacAppDelegate(QObject* parent)
    : QObject(parent),
      terminate([] { QCoreApplication::quit(); }),
      openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
}

kivMacAppDelegate::~kivMacAppDelegate()
{
    // Controllers first: they point at their windows.
    mainMenu.reset();
    myWindowsController.reset();
    fastWTWindowsController.reset();
    dropSysSheets();
    // The login, main and quick-order windows go with the members afterwards, in reverse order of
    // declaration: before the hub, which in turn goes before the clients.
    loginWindowsController.reset();
}

void kivMacAppDelegate::applicationWillFinishLaunching()
{
    // Windows close and reopen through the window flow; the application ends only when it is told to.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    kivUseProgramFont();
    qInfo("fonts: %lld families installed", static_cast<long long>(QFontDatabase::families().size()));
}

void kivMacAppDelegate::applicationDidFinishLaunching()
{
    modalSession.clear();
    modalFastWTSession.clear();
    myWindowsController.reset();
    // The sheets read the hub made below; they are made again when next opened.
    dropSysSheets();

    g_pEComm = std::make_unique<EComm>();
    g_TradeComm = std::make_unique<ETradeComm>();
    mainGetdata = std::make_unique<EGetData>(g_pEComm.get(), g_TradeComm.get());
    if (clock)
        mainGetdata->now = clock;

    ETradeMainView::installFactory();
    mainGetdata->InitHqInfo();
    mainGetdata->InitClientInfo();
    applyQuoteParameters();

    const QRect screen = kivMainScreenFrame();
    // Half of the 500 by 320 size is taken off the middle of the screen: on 1440 by 900 the window
    // starts at (470, 290). The two halves have to follow any change of size.
    loginWin = std::make_unique<KivWindow>(QRect(screen.width() / 2 - 250, screen.height() / 2 - 160, 500, 320),
                                           false);
    loginWindowsController = std::make_unique<LoginWindowController>(loginWin.get(), mainGetdata.get());
    loginWindowsController->setShowDelegate(this);
    loginView()->setShowDelegate(this);

    loginWin->setWindowTitle(kBrandTitle);
    loginWin->makeKeyAndOrderFront();
    // The session core starts once this first frame is out (OnUnZip).
    watchFirstFrame(loginWin.get());
    loginView()->bshowFlag = true;
    loginView()->onViewWillAppear();

    hostReach = std::make_unique<platform::Reachability>(platform::Reachability::defaultProbeAddress());
    if (reachabilityProbe)
        hostReach->setProbe(reachabilityProbe);
    // Connected before the notifier starts, or the first status could pass unheard and leave
    // nowStatus and the hub's netStat at their old values.
    connect(hostReach.get(), &platform::Reachability::reachabilityChanged, this,
            &kivMacAppDelegate::reachabilityChanged);
    // The first status from the route at once, then again on every change the kernel reports.
    hostReach->startNotifier();

    controllerProtocalCenter.clear();
}

void kivMacAppDelegate::readServiceInfo()
{
    // Set before anything can fail, so a missing or unreadable file still counts as read; the list
    // is then simply empty.
    serviceInfoRead = true;
    serviceInfoArray.clear();
    const QString file = QStringLiteral("tradeFuncInfo.plist");
    const QString path = platform::Bundle::pathForResource(QStringLiteral("tradeFuncInfo"), QStringLiteral("plist"));
    if (path.isEmpty()) {
        qWarning("%s: not among the application's resources; no service menu", qUtf8Printable(file));
        return;
    }
    QString error;
    const std::optional<QVariant> tree = platform::PropertyList::readFile(path, &error);
    if (!tree) {
        qWarning("%s: %s; no service menu", qUtf8Printable(path), qUtf8Printable(error));
        return;
    }
    const QVariant service = tree->toMap().value(QStringLiteral("service"));
    // Besides a value of the wrong kind, this catches a missing key, which gives an invalid
    // QVariant, and a root that is no dictionary, for which toMap gives an empty map.
    if (service.typeId() != QMetaType::QVariantList) {
        qWarning("%s: no \"service\" array; no service menu", qUtf8Printable(path));
        return;
    }
    serviceInfoArray = service.toList();
}

void kivMacAppDelegate::applyQuoteParameters()
{
    const std::shared_ptr<ClientInfo>& info = mainGetdata->clientinfos;
    if (info && info->hqParams) {
        const HqParamInfo& params = *info->hqParams;
        info->localhqsites.bfindbest = params.bautocheckfast;
        info->localjysites.bfindbest = params.bautocheckfast;
        mainGetdata->refreshTime = float(params.nhqrefreshspan);
        mainGetdata->njylockspan = float(params.njylockspan);
        mainGetdata->sortRefreshTime = float(params.nsortrefreshspan);
    }
    // Outside the check above, so the lower bound also holds when no parameters are cached. A span
    // of 0 becomes 1, while 5 stays 5.
    if (mainGetdata->njylockspan < 1.0f)
        mainGetdata->njylockspan = 1.0f;
}

void kivMacAppDelegate::reachabilityChanged()
{
    if (!hostReach)
        return;
    nowStatus = hostReach->currentReachabilityStatus();
    if (mainGetdata)
        mainGetdata->netStat = nowStatus;
}

void kivMacAppDelegate::afterInit()
{
    // The main window is built once. A repeated call stops here, before it could replace the
    // window under its controller or send the first requests again.
    if (myWindowsController)
        return;
    kivwindow = std::make_unique<KivWindow>(kivMainScreenFrame(), true);
    myWindowsController = std::make_unique<MyWindowController>(kivwindow.get(), mainGetdata.get());
    mainView()->setShowDelegate(this);
    myWindowsController->setShowDelegate(this);

    // Set before the close: closeSession ends the application while loginType is false, so a close
    // that led there too early would quit the client.
    loginView()->loginType = true;
    loginWin->close();
    // Until a trade login the login window stays closed behind the main window.
    loginWin->releaseSurface();

    initFuncMenu();

    kivwindow->setWindowTitle(kBrandTitle);
    kivwindow->makeKeyAndOrderFront();

    if (tradeLoggedIn())
        mainView()->tradeShowFlag = true;
    mainView()->dealTradeViewShow();
    mainView()->getHQProcess(QString(), 1, 6004, -1, -1);
    if (tradeLoggedIn())
        openTradeQuery();
}

// Does not check mainView(), so callers make sure of it first. Both of them call this only when
// logged in to trading, and after dealTradeViewShow.
void kivMacAppDelegate::openTradeQuery()
{
    mainView()->getTradeProcess(QString(), -1, 6102, 6, -1, QString());
}

void kivMacAppDelegate::afterLogin()
{
    loginWin->close();
    dealTradeMenu();
    // A trade login can come before the main window exists. The rest is then left to afterInit,
    // which looks at the login flag itself.
    if (!mainView())
        return;
    if (tradeLoggedIn())
        mainView()->tradeShowFlag = true;
    mainView()->dealTradeViewShow();
    if (tradeLoggedIn())
        openTradeQuery();
}

void kivMacAppDelegate::closeLogin()
{
    if (EULogin* view = loginView())
        view->bshowFlag = false;
    if (loginWin)
        loginWin->close();
}

void kivMacAppDelegate::showLogin()
{
    mainGetdata->InitHqInfo();
    mainGetdata->InitClientInfo();
    EULogin* view = loginView();
    // With loginType true, giving up this login leaves the client running, as closeSession then
    // only ends the modal session.
    view->loginType = true;
    view->bshowFlag = true;
    view->enableAllButton();
    view->InitLoginset();
    view->onViewWillAppear();
    loginWin->beginModalSession();
    modalSession = loginWin.get();
}

void kivMacAppDelegate::closeSession()
{
    if (modalSession) {
        modalSession->endModalSession();
        modalSession.clear();
    }
    // At launch the login window is shown without a modal session, so the block above is skipped
    // and loginType alone decides. Still false, it means the login was left before the client got
    // any further, and the application ends.
    if (EULogin* view = loginView(); view && !view->loginType)
        terminate();
}

void kivMacAppDelegate::closeApp()
{
    terminate();
}

void kivMacAppDelegate::quitApplication()
{
    // A main window that exists but is not visible counts as none: the application ends directly,
    // without going through the window's close.
    if (kivwindow && kivwindow->isVisible())
        kivwindow->close();
    else
        closeApp();
}

void kivMacAppDelegate::quitAskedBySystem()
{
    // For the rest of the process: the quit's own saves come after this, on the way out.
    platform::setAlertHandler({});
    platform::setAlertChoiceHandler({});
    quitApplication();
}

void kivMacAppDelegate::showFastWT(const QString& gpcode, qint32 bsFlag, const QString& gpPrice)
{
    // Window and view are built on the first call and reused, so everything below the block is set
    // again each time. For example, code "600000", bsFlag 0 and price "10.50" give the title 闪电买入,
    // a call to DisableGpCode and a preset price; an empty code, bsFlag 1 and no price give 闪电卖出,
    // EnableGpCode and a cleared price flag.
    if (!fastWTWindowsController) {
        fastWTWin = std::make_unique<KivWindow>(QRect(300, 300, 236, 220), false);
        fastWTWindowsController = std::make_unique<FastTradeWTWindowController>(fastWTWin.get(), mainGetdata.get());
        fastWTWindowsController->setShowDelegate(this);
        fastWTWindowsController->fastWTView()->setShowDelegate(this);
        // Handed over only here, so the main view has to exist by the first call; later calls do
        // not set it again.
        fastWTWindowsController->fastWTView()->setOperProcessDelegate(mainView());
    }
    ETradeWTView* view = fastWTWindowsController->fastWTView();
    // Has to come before the fields are filled, since the view may still hold the previous order.
    view->cleanscreen();
    view->setTag(bsFlag);
    fastWTWin->setWindowTitle(bsFlag == 0 ? QStringLiteral("闪电买入") : QStringLiteral("闪电卖出"));
    view->gpcodeText()->setText(gpcode);
    if (gpcode.isEmpty())
        view->EnableGpCode();
    else
        view->DisableGpCode();
    if (!gpPrice.isEmpty()) {
        view->setM_bprePriceflag(true);
        view->gppriceText()->setText(gpPrice);
    } else {
        view->setM_bprePriceflag(false);
    }
    // A call while the window is already open refills it within the running session. Beginning a
    // second one would leave it unmatched, as closeFastWTSession ends a single session.
    if (!modalFastWTSession) {
        fastWTWin->beginModalSession();
        modalFastWTSession = fastWTWin.get();
    }
    view->onviewWillAppear();
}

// Closes the window but leaves the modal session to closeFastWTSession. Until that has run,
// modalFastWTSession stays set and showFastWT begins no new session.
void kivMacAppDelegate::closeFastWT()
{
    if (fastWTWin)
        fastWTWin->close();
    if (EUMainView* view = mainView())
        view->fastWTShowFlag = false;
}

void kivMacAppDelegate::closeFastWTSession()
{
    if (modalFastWTSession) {
        modalFastWTSession->endModalSession();
        modalFastWTSession.clear();
    }
}

void kivMacAppDelegate::dealTradeMenu()
{
    // afterLogin may get here before the main window and its menu exist; the call then does
    // nothing.
    if (mainMenu)
        mainMenu->dealTradeMenu(tradeLoggedIn());
}

void kivMacAppDelegate::dealSortSelect(qint32 domain, qint32 sortType)
{
    if (mainMenu)
        mainMenu->dealSortSelect(domain, sortType);
}

void kivMacAppDelegate::dealTitleName(const QString& name)
{
    // Replaces the whole title, so names do not pile up behind the brand. Both parts are filled in
    // by one arg call, which leaves a "%1" inside the name as it is.
    if (kivwindow)
        kivwindow->setWindowTitle(QStringLiteral("%1 %2").arg(kBrandTitle, name));
}

void kivMacAppDelegate::closeSysStat()
{
    // Tests the member instead of calling sysStatWindow(), which would build the sheet just to
    // close it. The window is kept after use, so isSheet tells whether it is open now.
    if (sysStatWin && sysStatWin->isSheet())
        saveSheetDidEnd(sysStatWin.get(), 1);
}

void kivMacAppDelegate::closeSysConfig()
{
    if (sysConfigWin && sysConfigWin->isSheet())
        saveSheetDidEnd(sysConfigWin.get(), 1);
}

// The return code makes no difference. Only the sheet ends; its window and controller stay for the
// next opening.
void kivMacAppDelegate::saveSheetDidEnd(KivWindow* sheet, qint32)
{
    if (sheet)
        sheet->endSheet();
}

void kivMacAppDelegate::logoutTrade()
{
    if (EUMainView* view = mainView())
        view->closeButtonClick();
}

KivWindow* kivMacAppDelegate::sheetParent() const
{
    return kivwindow ? kivwindow.get() : loginWin.get();
}

SysStatWindowController* kivMacAppDelegate::sysStatController()
{
    // The controller stands for the pair, since it and its window are made and dropped together.
    // Both take the hub's present address, so they must be dropped before the hub is replaced.
    if (!sysStatWindowsController) {
        sysStatWin = std::make_unique<KivWindow>(QRect(0, 0, 300, 150), false);
        sysStatWindowsController = std::make_unique<SysStatWindowController>(sysStatWin.get(), mainGetdata.get());
        sysStatWindowsController->setShowDelegate(this);
        sysStatWindowsController->mainView()->setShowDelegate(this);
    }
    return sysStatWindowsController.get();
}

KivWindow* kivMacAppDelegate::sysStatWindow()
{
    // Called for its effect: it builds the pair if need be, so the pointer returned below is not
    // null.
    sysStatController();
    return sysStatWin.get();
}

SysConfigWindowController* kivMacAppDelegate::sysConfigController()
{
    if (!sysConfigWindowsController) {
        sysConfigWin = std::make_unique<KivWindow>(QRect(0, 0, 500, 320), false);
        sysConfigWindowsController =
            std::make_unique<SysConfigWindowController>(sysConfigWin.get(), mainGetdata.get());
        sysConfigWindowsController->setShowDelegate(this);
        sysConfigWindowsController->mainView()->setShowDelegate(this);
    }
    return sysConfigWindowsController.get();
}

KivWindow* kivMacAppDelegate::sysConfigWindow()
{
    sysConfigController();
    return sysConfigWin.get();
}

void kivMacAppDelegate::dropSysSheets()
{
    sysConfigWindowsController.reset();
    sysStatWindowsController.reset();
    sysConfigWin.reset();
    sysStatWin.reset();
}

// Opens over the login window even when there is a main window, unlike sysConfig.
void kivMacAppDelegate::onTeleSet()
{
    sysConfigWindow()->beginSheetOver(loginWin.get());
    sysConfigController()->mainView()->showInfo();
}

void kivMacAppDelegate::sysConfig()
{
    sysConfigWindow()->beginSheetOver(sheetParent());
    // The sheet is reused, so showInfo runs at each opening rather than once when it is built.
    sysConfigController()->mainView()->showInfo();
}

void kivMacAppDelegate::sysPara()
{
    sysStatWindow()->beginSheetOver(sheetParent());
    sysStatController()->mainView()->reloadData();
}

QVariant kivMacAppDelegate::CenterobjectForKey(const QString& key) const
{
    // Only a null key is refused; an empty but non-null string is a key like any other. An unknown
    // key also gives an invalid value, so callers cannot tell the two cases apart.
    if (key.isNull())
        return {};
    return controllerProtocalCenter.value(key);
}

void kivMacAppDelegate::CenterSetObject(const QVariant& value, const QString& key)
{
    // An invalid value does not erase an entry: the old one stays until CenterRemoveObjectForKey
    // takes it out. A valid value replaces what the key held.
    if (key.isNull() || !value.isValid())
        return;
    controllerProtocalCenter.insert(key, value);
}

void kivMacAppDelegate::CenterRemoveObjectForKey(const QString& key)
{
    if (!key.isNull())
        controllerProtocalCenter.remove(key);
}
