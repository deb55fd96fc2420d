/*
 * Starts a complete client in one process for each test: synthetic market data is served on a
 * local port, the hub is filled from it, and a window, its controller and the main view are built
 * on top. Tests drive the view and then read what came out in three places: the shell recorder,
 * the alert list and the panel log. Server, folders and handlers are set up before the window, and
 * the window parts are taken down before the handlers are cleared. Market time and local time are
 * separate members that a test can move independently.
 */
#pragma once
// The main window's content view inside its window controller, against the loopback quote server's market, with
// the local clock, the alerts and the application delegate scripted, and a trade panel that logs what it is asked.

#include "support/LoopbackQuoteSite.h"
#include "support/MarketStockTables.h"
#include "support/Patience.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/records/ClientInfo.h"
#include "peers/MarketCharts.h"
#include "peers/MarketQuotes.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "platform/AlertService.h"
#include "platform/Bundle.h"
#include "platform/UserFolders.h"
#include "ui/kit/KivWindow.h"
#include "ui/quotes/EUGrid.h"
#include "ui/shell/EUMainView.h"
#include "ui/shell/MyWindowController.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The starting value of both clocks. The hub's sysYMD in SetUp() holds the same day as a number,
// so change the two together.
inline const QDateTime kMainViewNow(QDate(2026, 6, 15), QTime(10, 30, 0));

// What the main view asks of the application delegate.
class ShellRecorder : public showBodyDelegate {
public:
    // Calls in the order they came, with their arguments where logged; the overrides with empty
    // bodies leave no trace here.
    QStringList asked;
    QStringList titles; // the main window's titles, kept apart: screens send them as their data arrives
    void afterInit() override {}
    void afterLogin() override {}
    void closeLogin() override {}
    void showLogin() override { asked << QStringLiteral("showLogin"); }
    void closeSession() override {}
    void closeApp() override {}
    void showFastWT(const QString& code, qint32 bs, const QString& price) override
    {
        asked << QStringLiteral("showFastWT %1 %2 %3").arg(code).arg(bs).arg(price);
    }
    void closeFastWT() override { asked << QStringLiteral("closeFastWT"); }
    void closeFastWTSession() override {}
    void dealTradeMenu() override { asked << QStringLiteral("dealTradeMenu"); }
    void dealSortSelect(qint32, qint32) override {}
    void dealTitleName(const QString& name) override { titles << name; }
    void closeSysStat() override {}
    void closeSysConfig() override {}
    void logoutTrade() override {}
    void onTeleSet() override {}
};

// A trade panel that logs each call, with the trade login state at the time.
class LoggingTradePanel : public TradePanel {
public:
    // The log is held by reference and belongs to the fixture, so it must outlive the panel and is
    // shared by all panels the factory makes.
    LoggingTradePanel(const QRect& frame, EGetData* hub, QWidget* parent, QStringList& log)
        : TradePanel(frame, hub, parent), m_log(log)
    {
    }
    // The answer wtViewTag() gives; nothing in the panel changes it, so a test sets it directly.
    qint32 tag = -1;
    // The answer bodyCurrFunc() gives. dealTradeProcess() overwrites it with its typeID, while
    // selectFunction() only logs.
    qint32 func = 0;

    // Only records whether all three delegates were given; the pointers themselves are not kept.
    void attachMainView(TradeDelegate* trade, OperProcessDelegate* process, SystemMenuDelegate* system) override
    {
        attached = trade && process && system;
    }
    void showlockscreen() override { note(QStringLiteral("showlockscreen")); }
    void unlockscreen() override
    {
        note(QStringLiteral("unlockscreen"));
        // Besides logging, the unlock clears the blocking flag on the client info shared through
        // the hub, so code that checks the flag sees the screen as unlocked.
        eGetData->clientinfos->m_blocking = false;
    }
    void DBPHZshowlockscreen() override { note(QStringLiteral("DBPHZshowlockscreen")); }
    void DBPHZunlockscreen() override { note(QStringLiteral("DBPHZunlockscreen")); }
    void getDBPHZ_GDDM() override { note(QStringLiteral("getDBPHZ_GDDM")); }
    void cleandata() override { note(QStringLiteral("cleandata")); }
    qint32 bodyCurrFunc() const override { return func; }
    qint32 wtViewTag() const override { return tag; }
    void selectFunction(qint32 typeID, qint32 pareOne) override
    {
        note(QStringLiteral("select %1 %2").arg(typeID).arg(pareOne));
    }
    void dealTradeProcess(const QString& code, qint32 market, qint32 typeID, qint32 pareOne, qint32 paraTwo,
                          const QString& pareThree) override
    {
        func = typeID;
        // The last argument is put in quotes so that an empty text still shows in the log, as a
        // trailing "".
        note(QStringLiteral("body %1 %2 %3 %4 %5 \"%6\"")
                 .arg(code)
                 .arg(market)
                 .arg(typeID)
                 .arg(pareOne)
                 .arg(paraTwo)
                 .arg(pareThree));
    }
    bool attached = false;

private:
    void note(const QString& call)
    {
        // The plus binds tighter than the stream operator, so call and suffix go in as one entry.
        // The login flag is read at the moment of the call: the same call logs "cleandata (logged
        // out)" before tradeLogin() and "cleandata" after it.
        m_log << call + (eGetData->tradeLoginFlag ? QString() : QStringLiteral(" (logged out)"));
    }
    QStringList& m_log;
};

class MainViewFixture : public ::testing::Test {
protected:
    // A failed ASSERT here ends the setup early and the test body is skipped, but TearDown() still
    // runs, so it has to cope with a window and controller that were never made.
    void SetUp() override
    {
        // The clocks are read through the fixture at each call, so a test that changes marketNow
        // moves the served market at once.
        market.clock = [this] { return marketNow; };
        charts.clock = [this] { return marketNow; };
        quotes.serveOn(server);
        charts.serveOn(server);
        market.serveOn(server);
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The bundle
        // written below needs the real number, which is why listening comes first.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
        ASSERT_TRUE(writeLoopbackQuoteSiteBundle(dir.filePath(QStringLiteral("bundle")), server.serverPort()));
        QFile::copy(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../../resources/scinfo2.ini"),
                    dir.filePath(QStringLiteral("bundle/scinfo2.ini")));
        // Both alert handlers put their text in the same list and answer 1 straight away, so a
        // test sees plain and choice alerts in one sequence.
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return 1;
        });
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            alerts << alert.message;
            return 1;
        });
        // Installed before the controller is built, so that a panel created during its
        // construction is already a logging one.
        TradePanel::setFactory([this](const QRect& frame, EGetData* hub, QWidget* parent) {
            auto* panel = new LoggingTradePanel(frame, hub, parent, panelLog);
            panels << panel;
            return panel;
        });
        hub.netStat = 1;
        hub.InitHqInfo();
        hub.InitClientInfo();
        hub.clientinfos->scinfos.loadScInfos();
        // Parameters that are already there are kept; only the refresh switch is forced on in
        // either case.
        if (!hub.clientinfos->hqParams)
            hub.clientinfos->hqParams = HqParamInfo{}; // automatic refresh on
        hub.clientinfos->hqParams->bautorefreshhq = true;
        // The hub follows localNow, not marketNow, so a test can let the local clock and the
        // market drift apart.
        hub.now = [this] { return localNow; };
        hub.sysYMD = 20260615;
        hub.refreshTime = 3600; // no refresh pass of its own during a test
        hub.njylockspan = 1;
        loadMarketStockTables(hub, market);
        window = std::make_unique<KivWindow>(QRect(0, 0, 1024, 700), true);
        controller = std::make_unique<MyWindowController>(window.get(), &hub);
        view = controller->mainView();
        view->setShowDelegate(&shell);
        view->OnScreenSizeChange(1000, 600);
    }
    // The controller goes first because it was given a plain pointer to the window. The handlers
    // and the factory are global and capture this fixture, so they must be cleared before it is
    // destroyed.
    void TearDown() override
    {
        controller.reset();
        window.reset();
        TradePanel::setFactory({});
        platform::setAlertHandler({});
        platform::setAlertChoiceHandler({});
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }

    // Puts the hub straight into the logged-in state with no exchange over the trade connection.
    // The last operation time is taken from the local clock, so idle time counts from zero, and
    // the flags are set before the view is told to show the trade side.
    void tradeLogin()
    {
        hub.tradeLoginFlag = true;
        hub.m_nlastopertime = localNow.toSecsSinceEpoch();
        view->tradeShowFlag = true;
        view->dealTradeViewShow();
    }
    // Requests the quote client was handed by what ran since the count was taken.
    qsizetype queued() const { return quote.queuedRequests(); }
    // The market must have at least one stock for this setcode, since first() may not be called on
    // an empty list.
    QString firstCode(qint16 setcode) const { return QString::fromLatin1(market.stocks(setcode).first().code); }
    // Opens the grid and waits for its first page.
    void openGrid()
    {
        view->getHQProcess(QString(), 1, 6004, -1, -1);
        // The wait runs the event loop, which lets the reply arrive. On a timeout the ASSERT
        // leaves only this helper, and the calling test carries on with a recorded failure.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->euGrid()->gridArray.isEmpty(); }, support::kPatienceMs));
    }
    // Waits until the quote client has nothing left to send or receive.
    bool settled()
    {
        // Returns false on a timeout instead of failing, so the caller has to check the result.
        return QTest::qWaitFor([&] { return quote.queuedRequests() == 0; }, support::kPatienceMs);
    }
    QImage shot(const QString& name)
    {
        // Delivers pending layout and paint events first, so the picture shows the current state.
        QCoreApplication::processEvents();
        const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR "/screens");
        QDir().mkpath(folder);
        const QImage image = view->grab().toImage();
        // The format follows from the suffix, so the name needs one such as ".png".
        image.save(folder + QLatin1Char('/') + name);
        return image;
    }

    // Declared first and so destroyed last, after the members that may still use files in it.
    QTemporaryDir dir;
    QDateTime marketNow = kMainViewNow;
    QDateTime localNow = kMainViewNow;
    // Must stay above quotes and charts, which are constructed with a reference to it.
    peers::SyntheticMarket market;
    peers::MarketQuotes quotes{market};
    peers::MarketCharts charts{market};
    peers::QuoteServer server;
    EComm quote;
    ETradeComm trade;
    // Holds the addresses of both connections, so it is declared after them and destroyed before
    // them.
    EGetData hub{&quote, &trade};
    ShellRecorder shell;
    QStringList alerts;
    QStringList panelLog;
    // Guarded pointers, which turn null when a panel is deleted along with its parent widget.
    QList<QPointer<LoggingTradePanel>> panels;
    std::unique_ptr<KivWindow> window;
    std::unique_ptr<MyWindowController> controller;
    // Borrowed from the controller: valid from the end of SetUp() until TearDown() resets the
    // controller.
    EUMainView* view = nullptr;
};
