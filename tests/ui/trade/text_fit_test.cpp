// Every screen a customer reads, in the main window at its own size against the loopback quote and trade servers
// (and the status window and settings sheet at theirs): each text shown is whole in its box, nothing elided, cut
// at an edge or run into a neighbour. A picture of each screen is saved under the build folder's "screens".

#include "TextFitCheck.h"
#include "TradePanelRoad.h"
#include "support/MarketStockTables.h"
#include "support/NamedControl.h"
#include "support/Patience.h"

#include "peers/TradeBankPeer.h"
#include "peers/TradeCancelPeer.h"
#include "peers/TradeQueryPeer.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/quotes/DataHqComponent.h"
#include "ui/quotes/DataTickComponent.h"
#include "ui/quotes/EUF10.h"
#include "ui/quotes/EUGrid.h"
#include "ui/quotes/EUKey.h"
#include "ui/quotes/EUZst.h"
#include "ui/shell/EUSysConfig.h"
#include "ui/shell/EUSysStat.h"
#include "ui/shell/SysWindowControllers.h"
#include "ui/trade/ETradeBankView.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradeFuncListView.h"
#include "ui/trade/ETradePasswordView.h"
#include "ui/trade/LockScreen.h"
#include "ui/trade/myTableView2.h"
#include "ui/trade/ETradeUserInfoView.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "ui/trade/ETradeWTView.h"

#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

class TextFit;

struct Screen {
    const char* name;
    bool trade;                             // shown with the trade panel open
    std::function<void(TextFit&)> open;     // asks for the screen
    std::function<bool(TextFit&)> ready;    // its data has arrived
    std::function<QWidget*(TextFit&)> window; // the window to check; the main window when empty
    std::function<QWidget*(TextFit&)> overlay = {}; // a view shown over the others, hiding what lies under it
};

void PrintTo(const Screen& screen, std::ostream* out)
{
    *out << screen.name;
}

class TextFit : public TradePanelRoad, public ::testing::WithParamInterface<Screen> {
protected:
    void SetUp() override
    {
        // What the client prints below a warning while its screens are opened and shown: a console line for the
        // developer (debug or information) of our own code is not for the user's console.
        s_console = &console;
        s_previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& where,
                                                      const QString& text) {
            const QLatin1String category(where.category ? where.category : "");
            if ((type == QtDebugMsg || type == QtInfoMsg) && !category.startsWith(QLatin1String("qt.")))
                *s_console << category + QLatin1String(": ") + text;
            if (s_previousHandler)
                s_previousHandler(type, where, text);
        });
        panelAtStart = false;
        cancels.orders = peers::TradeCancelPeer::madeUpOrders(3);
        TradePanelRoad::SetUp();
        // The stock codes the main view looks names up in, as the login loads them.
        loadMarketStockTables(hub, market);
        hub.szStockNum = qint16(hub.szStockArray.size());
        hub.shStockNum = qint16(hub.shStockArray.size());
        // The stock with the longest name: the one whose name needs most room.
        for (const peers::MarketStock& s : market.stocks(1))
            if (s.name.size() > longestName.size()) {
                longestName = s.name;
                code = QString::fromLatin1(s.code);
            }
    }
    void TearDown() override
    {
        qInstallMessageHandler(s_previousHandler);
        s_console = nullptr;
        statController.reset();
        statWindow.reset();
        configController.reset();
        configWindow.reset();
        TradePanelRoad::TearDown();
    }
    ETradeBodyView* body() const { return panel ? panel->bodyView() : nullptr; }
    // The rows a grid's table shows.
    static int rowsOf(const QWidget& grid)
    {
        const QTableView* table = namedControl<QTableView>(grid, "myTableView");
        return table ? table->model()->rowCount() : 0;
    }
    void typeCode(QWidget* field, const QString& text)
    {
        field->setFocus();
        for (const QChar c : text) {
            QKeyEvent down(QEvent::KeyPress, Qt::Key(c.unicode()), Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(field, &down);
            QKeyEvent up(QEvent::KeyRelease, Qt::Key(c.unicode()), Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(field, &up);
        }
    }

public:
    QStringList console;
    static inline QStringList* s_console = nullptr;
    static inline QtMessageHandler s_previousHandler = nullptr;
    peers::TradeQueryPeer queries{tradeServer, sessions};
    peers::TradeCancelPeer cancels{tradeServer, sessions};
    peers::TradeBankPeer banks{tradeServer, sessions};
    QString code;
    QString longestName;
    std::unique_ptr<KivWindow> statWindow, configWindow;
    std::unique_ptr<SysStatWindowController> statController;
    std::unique_ptr<SysConfigWindowController> configController;

    friend const std::vector<Screen>& screens();
};

const std::vector<Screen>& screens()
{
    static const std::vector<Screen> all = {
        {"quote_grid", false, [](TextFit& t) { t.view->getHQProcess(QString(), 1, 6004, -1, -1); },
         [](TextFit& t) { return !t.view->euGrid()->gridArray.isEmpty(); }, nullptr},
        // The single-stock screen: quote panel, order book, ticks and title beside the intraday chart.
        {"single_stock", false, [](TextFit& t) { t.view->getHQProcess(t.code, 1, 6001, 1, -1); },
         [](TextFit& t) {
             const EUZst* zst = t.view->euZst();
             return zst->hq()->currInfo && zst->hq()->currInfo->gpcode == t.code &&
                    !zst->tick()->m_tickData.isEmpty() && zst->zst()->dataFlag;
         },
         nullptr},
        {"kline_chart", false, [](TextFit& t) { t.view->getHQProcess(t.code, 1, 6001, 2, -1); },
         [](TextFit& t) {
             const DataFxtComponent* fxt = t.view->euZst()->fxt();
             return t.view->euZst()->showFlag == 2 && fxt->dataFlag && fxt->m_DrawNum > 0 &&
                    t.view->euZst()->hq()->currInfo;
         },
         nullptr},
        {"company_information", false,
         [](TextFit& t) {
             t.view->getHQProcess(t.code, 1, 6001, 1, -1);
             t.view->getHQProcess(t.code, 1, 6006, -1, -1);
         },
         [](TextFit& t) {
             return t.view->currFunc == 6006 && !t.view->euF10()->textValue.trimmed().isEmpty();
         },
         nullptr},
        // The stock-picking wizard over the quote grid, as digits typed into the main window open it.
        {"keyboard_wizard", false,
         [](TextFit& t) {
             t.view->getHQProcess(QString(), 1, 6004, -1, -1);
             for (const QChar c : QStringLiteral("600")) {
                 QKeyEvent key(QEvent::KeyPress, Qt::Key(c.unicode()), Qt::NoModifier, QString(c));
                 t.view->getKeyBoardEvent(&key);
             }
         },
         [](TextFit& t) {
             return !t.view->euGrid()->gridArray.isEmpty() && t.view->keyShowFlag && t.view->euKey()->isVisible() &&
                    !t.view->euKey()->m_keyData.isEmpty();
         },
         nullptr, [](TextFit& t) -> QWidget* { return t.view->euKey(); }},
        // The order form with its quote table, beside the positions it sells from.
        {"order_form", true,
         [](TextFit& t) {
             t.panel->button(ETradeMainView::kBuy)->click();
             t.typeCode(t.body()->wtView()->gpcodeText(), QStringLiteral("600000"));
         },
         [](TextFit& t) {
             const ETradeWTView* form = t.body()->wtView();
             const auto* holder = form->findChild<QComboBox*>(QStringLiteral("gddmCombobox"));
             return !form->tableObjectValue(QStringLiteral("price"), 4).isEmpty() && holder &&
                    !holder->currentText().isEmpty() && TextFit::rowsOf(*t.body()->userInfo()) > 0;
         },
         nullptr},
        {"positions", true, [](TextFit& t) { t.view->getTradeProcess(QString(), -1, 6102, 6, -1, QString()); },
         [](TextFit& t) {
             return t.body()->currFunc == 6102 && TextFit::rowsOf(*t.body()->userInfo()) > 0;
         },
         nullptr},
        {"cancel_list", true, [](TextFit& t) { t.view->getTradeProcess(QString(), -1, 6104, 7, 1, QString()); },
         [](TextFit& t) {
             return t.body()->currFunc == 6104 && t.body()->wtCancel()->isVisible() &&
                    TextFit::rowsOf(*t.body()->wtCancel()) > 0;
         },
         nullptr},
        // The funds line beside positions the server refused: its figures and the reason that names the query.
        {"positions_refused", true,
         [](TextFit& t) {
             peers::TradeReplyPlan refusal;
             refusal.text = QStringLiteral("F|-10|系统忙,请稍后再试");
             t.tradeServer.setFunctionPlan(peers::TradeQueryPeer::kPositions, refusal);
             t.view->getTradeProcess(QString(), -1, 6102, 6, -1, QString());
         },
         [](TextFit& t) {
             const ETradeUserInfoView* grid = t.body()->userInfo();
             const auto* line = namedControl<QLabel>(*grid, "rmbInfoLabel");
             const auto* reason = namedControl<QLabel>(*grid, "pageInfoLabel");
             return t.body()->currFunc == 6102 && !grid->m_bbusy && line && line->isVisible() &&
                    line->text().contains(QStringLiteral("股票市值:--")) && reason && reason->isVisible() &&
                    reason->text() == QStringLiteral("持仓查询失败:系统忙,请稍后再试");
         },
         nullptr},
        // The cancel list answered empty says so on its bar, also once the window is resized after the answer.
        {"cancel_list_empty", true,
         [](TextFit& t) {
             t.cancels.orders.clear();
             t.view->getTradeProcess(QString(), -1, 6104, 7, 1, QString());
             const ETradeWTCancelView* list = t.body()->wtCancel();
             EXPECT_TRUE(QTest::qWaitFor([&] { return t.body()->currFunc == 6104 && !list->m_bbusy; },
                                         support::kPatienceMs));
             const QSize size = t.window->size();
             for (const QSize& step : {size + QSize(40, 0), size}) {
                 t.window->resize(step);
                 QTest::qWait(50);
             }
         },
         [](TextFit& t) {
             const ETradeWTCancelView* list = t.body()->wtCancel();
             const auto* count = namedControl<QLabel>(*list, "pageInfoLabel");
             return t.body()->currFunc == 6104 && list->isVisible() && !list->m_bbusy && count &&
                    count->isVisible() && count->text() == QStringLiteral("共0条");
         },
         nullptr},
        {"day_orders", true, [](TextFit& t) { t.view->getTradeProcess(QString(), -1, 6104, 12, 1, QString()); },
         [](TextFit& t) {
             return t.body()->currFunc == 6104 && t.body()->wtCancel()->isVisible() &&
                    TextFit::rowsOf(*t.body()->wtCancel()) > 0;
         },
         nullptr},
        {"bank_transfer", true, [](TextFit& t) { t.view->getTradeProcess(QString(), -1, 6103, 14, -1, QString()); },
         [](TextFit& t) { return t.body()->currFunc == 6103 && t.body()->bankView()->isVisible(); }, nullptr},
        // From the function tree, as the user opens it.
        {"password", true,
         [](TextFit& t) {
             t.panel->funcList()->openRow(qint32(
                 t.panel->funcList()->shownRows().indexOf(QRegularExpression(QStringLiteral("^\\s*修改密码$")))));
         },
         [](TextFit& t) { return t.body()->currFunc == 6107 && t.body()->passwordView()->isVisible(); }, nullptr},
        {"lock_screen", true,
         [](TextFit& t) {
             t.hub.clientinfos->m_blocking = true;
             t.panel->showlockscreen();
         },
         [](TextFit& t) { return t.panel->lockscreen()->isVisible(); }, nullptr},
        {"status_window", false,
         [](TextFit& t) {
             t.statWindow = std::make_unique<KivWindow>(QRect(0, 0, 300, 150), false);
             t.statController = std::make_unique<SysStatWindowController>(t.statWindow.get(), &t.hub);
             t.statController->mainView()->setShowDelegate(&t.shell);
             t.statWindow->beginSheetOver(t.window.get());
             t.statController->mainView()->reloadData();
         },
         [](TextFit& t) { return t.statWindow->isVisible() && t.statController->mainView()->numberOfRowsInTableView() > 0; },
         [](TextFit& t) -> QWidget* { return t.statWindow.get(); }},
        {"settings_sheet", false,
         [](TextFit& t) {
             t.configWindow = std::make_unique<KivWindow>(QRect(0, 0, 500, 320), false);
             t.configController = std::make_unique<SysConfigWindowController>(t.configWindow.get(), &t.hub);
             t.configController->mainView()->setShowDelegate(&t.shell);
             t.configWindow->beginSheetOver(t.window.get());
             t.configController->mainView()->showInfo();
         },
         [](TextFit& t) { return t.configWindow->isVisible(); },
         [](TextFit& t) -> QWidget* { return t.configWindow.get(); }},
    };
    return all;
}

TEST_P(TextFit, EveryTextIsWholeInItsBox)
{
    const Screen& screen = GetParam();
    ASSERT_FALSE(code.isEmpty());
    if (screen.trade)
        openPanel();
    screen.open(*this);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.ready(*this); },
                                support::kPatienceMs)) << screen.name << " did not show";
    // The tables lay out the rows that arrived, then the window is pictured and walked.
    QWidget* shown = screen.window ? screen.window(*this) : window.get();
    ASSERT_TRUE(QTest::qWaitFor([&] { return TextFitCheck::settled(shown); }, support::kPatienceMs)) << screen.name;
    QList<const QWidget*> overlays;
    if (screen.overlay)
        overlays << screen.overlay(*this);
    const TextFitCheck check(shown, overlays);
    const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR "/screens");
    QDir().mkpath(folder);
    check.picture.save(folder + QStringLiteral("/fit_%1.png").arg(QLatin1String(screen.name)));
    EXPECT_TRUE(check.faults.isEmpty()) << screen.name << ":\n" << check.faults.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(console.isEmpty()) << screen.name << " printed:\n" << console.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, TextFit, ::testing::ValuesIn(screens()),
                         [](const ::testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });

} // namespace
