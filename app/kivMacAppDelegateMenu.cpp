// The main menu of the application delegate: building it and answering its items.

#include "app/kivMacAppDelegate.h"

#include "platform/AlertService.h"
#include "ui/kit/KivMenu.h"

#include <QAction>
#include <QMenuBar>

void kivMacAppDelegate::initFuncMenu()
{
    if (mainMenu || !kivwindow)
        return;
    QMenuBar* bar = kivwindow->menuBar();
    // The application's own menu comes first.
    QMenu* application = new KivMenu(kBrandTitle, bar);
    bar->addMenu(application);
    connect(application->addAction(QStringLiteral("系统状态")), &QAction::triggered, this,
            &kivMacAppDelegate::sysPara);
    connect(application->addAction(QStringLiteral("系统设置")), &QAction::triggered, this,
            &kivMacAppDelegate::sysConfig);
    application->addSeparator();
    // Leaving closes the main window, which logs out of trading first.
    connect(application->addAction(QStringLiteral("退出")), &QAction::triggered, this,
            &kivMacAppDelegate::quitApplication);

    mainMenu = std::make_unique<KivMainMenu>(
        bar, [this](QAction* item) { menuClick(item); }, [this](QAction* item) { serviceClick(item); });
    const qint16 firmId = mainGetdata->clientinfos ? mainGetdata->clientinfos->m_nQsbs : 0;
    // The service entries are read here, their first use: the login window has no menu and does not wait for them.
    if (!serviceInfoRead)
        readServiceInfo();
    mainMenu->initFuncMenu(firmId, serviceInfoArray, tradeLoggedIn());
}

void kivMacAppDelegate::menuClick(QAction* item)
{
    if (item)
        menuClickTag(item->data().toInt());
}

void kivMacAppDelegate::menuClickTag(qint32 tag)
{
    EUMainView* view = mainView();
    if (!view || tag < 7000 || tag > 7109)
        return;
    if (const std::optional<KivMainMenu::ScreenRequest> request = KivMainMenu::screenRequestForTag(tag)) {
        view->getHQProcess(request->gpcode, request->setcode, request->typeID, request->pareOne,
                           request->paraTwo);
        return;
    }
    switch (tag) {
    case 7005:
        if (tradeLoggedIn()) {
            view->tradeShowFlag = !view->tradeShowFlag;
            view->dealTradeViewShow();
        } else {
            showLogin();
        }
        break;
    case 7007:
        OnZxjr();
        break;
    case 7100:
        showLogin();
        break;
    case 7101:
        handleResult(platform::showAlertChoice({QStringLiteral("提示"), QStringLiteral("确定"), QStringLiteral("取消"),
                                                QString(), QStringLiteral("你确定要退出交易系统吗？")}));
        break;
    case 7102:
        view->closeButtonClick();
        showLogin();
        break;
    case 7103:
        view->lockButtonClick();
        break;
    case 7104:
        if (view->eGetData && view->eGetData->tradeLoginFlag) {
            view->tradeShowFlag = !view->tradeShowFlag;
            view->dealTradeViewShow();
        }
        break;
    case 7105:
        myWindowsController->dealFullScreen();
        break;
    default:
        break;
    }
}

void kivMacAppDelegate::handleResult(qint32 result)
{
    if (result == 1) {
        if (EUMainView* view = mainView())
            view->closeButtonClick();
    }
}

void kivMacAppDelegate::serviceClick(QAction* item)
{
    EUMainView* view = mainView();
    if (!item || !view)
        return;
    const qint32 tag = item->data().toInt();
    if (tag < 0 || tag >= serviceInfoArray.size())
        return;
    const QString address = serviceInfoArray[tag].toMap().value(QStringLiteral("Image")).toString();
    view->getHQProcess(address, -1, 6007, -1, -1);
}

void kivMacAppDelegate::OnZxjr()
{
    if (openUrl)
        openUrl(kOtcPage);
}
