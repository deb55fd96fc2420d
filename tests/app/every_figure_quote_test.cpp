// The figures the quote screens show, each against its source, in the main window over the loopback market at a
// fixed time of the trading day: the order book's prices and decimals against the market's quote for a code of
// every board and kind of security the code tables list; the colours of the book, the grid and the tick list
// against the previous close, a price level with it neither a rise nor a fall; the K-line's Ctrl+[ and Ctrl+]
// moving to the previous and next stock with the period kept and the caption whole; the grid's sort marks after a
// ranking from the menu and after a switch of category; the index panel's rule and counts on F3 and F4, its
// counts of rising and falling stocks against the quote lists and its turnover parts against their whole; the
// K-line's volume, turnover and amount against the quote panel for a stock and an index; a stock before its first
// trade shown so on every screen.

#include "MainWindowFixture.h"

#include "client/records/NumberText.h"
#include "ui/charts/ChartPaint.h"
#include "ui/charts/CrossView.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataFxtDetailComponent.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/kit/KivBundleImage.h"
#include "ui/kit/KivDrawnText.h"
#include "ui/kit/iTableColumnHeaderCell.h"
#include "ui/quotes/DataHqComponent.h"
#include "ui/quotes/DataTickComponent.h"
#include "ui/quotes/EUZst.h"
#include "ui/trade/ETradeBodyView.h"
#include "support/Patience.h"

#include <QAction>
#include <QFontMetricsF>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTableView>

#include <map>

namespace {

class EveryQuoteFigure : public MainWindowFixture {
protected:
    EveryQuoteFigure() { pictureFolder = "figures"; }
    void SetUp() override
    {
        // Mid-morning: every stock has traded, the prices stand still between the answers.
        marketNow = support::tradingMorning(QTime(10, 30));
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        launch();
        delegate->loginView()->initHQPara();
        ASSERT_TRUE(QTest::qWaitFor([&] { return mainView() && !grid()->gridArray.isEmpty(); }, support::kPatienceMs))
            << delegate->loginView()->tipText().toStdString();
        window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window(), support::kPatienceMs));
    }

    QWidget* window() const { return delegate->kivwindow.get(); }
    EUZst* stockScreen() const { return mainView()->euZst(); }
    EUGrid* grid() const { return mainView()->euGrid(); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window(), key, modifiers);
    }
    // The item of the main menu with that title, chosen.
    void chooseMenuItem(const QString& title)
    {
        for (QAction* top : window()->findChild<QMenuBar*>()->actions())
            for (QAction* item : top->menu() ? top->menu()->actions() : QList<QAction*>())
                for (QAction* a : item->menu() ? item->menu()->actions() : QList<QAction*>{item})
                    if (a->text().section(QLatin1Char('\t'), 0, 0).trimmed() == title) {
                        a->trigger();
                        return;
                    }
        ADD_FAILURE() << "no menu item " << title.toStdString();
    }

    // The single-stock screen showing that security with its book (or an index's table) filled.
    [[nodiscard]] ::testing::AssertionResult opens(const peers::MarketQuote& q)
    {
        mainView()->getHQProcess(QString::fromLatin1(q.code), q.setcode, 6001, 1, -1);
        const DataHqComponent* book = stockScreen()->hq();
        const bool shown = QTest::qWaitFor([&] {
            return mainView()->currFunc == 6001 && book->currInfo && book->currInfo->gpcode == QLatin1String(q.code) &&
                   book->currInfo->setcode == q.setcode && book->showFlag;
        }, support::kPatienceMs);
        if (shown)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the stock screen does not show " << q.code.toStdString();
    }
    // The market's quote now: the answers the client had were made from it at the same fixed time.
    const peers::MarketQuote& quoteOf(qint16 setcode, const QByteArray& code)
    {
        quotes.step();
        return *quotes.find(setcode, code);
    }
    // The price of the book's row r: asks from the fifth down to the first, then bids from the first.
    static float levelPrice(const peers::MarketQuote& q, int row)
    {
        return row <= 4 ? q.askP[size_t(4 - row)] : q.bidP[size_t(row - 5)];
    }
    static QColor sideColor(float price, float close)
    {
        return price > close ? chart::kRed : (price < close ? chart::kGreen : chart::kWhite);
    }
    // The K-line of the stock the screen shows, from F5, its bars of that stock read.
    [[nodiscard]] ::testing::AssertionResult klineOf(const peers::MarketQuote& q)
    {
        mainView()->setFocus();
        press(Qt::Key_F5);
        const DataFxtComponent* kline = stockScreen()->fxt();
        if (QTest::qWaitFor([&] {
                return stockScreen()->showFlag == 2 && kline->dataFlag && kline->m_ReadNum > 0 && kline->currInfo &&
                       kline->currInfo->gpcode == QLatin1String(q.code);
            }, support::kPatienceMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no K-line of " << q.code.toStdString();
    }
    // The detail box's rows for the newest bar, as the left arrow shows them with the crosshair.
    QStringList newestBarDetail()
    {
        DataFxtComponent* kline = stockScreen()->fxt();
        if (!kline->fxtCross()->showFlag)
            press(Qt::Key_Left);
        kline->grab(); // drawn, its captions and detail box filled
        QStringList texts;
        for (const DataFxtDetailComponent::Row& row : kline->detailView()->valueRows())
            texts << row.text;
        return texts;
    }
    // The quote panel's value of a stock's field.
    QString panelValue(const char* label) const
    {
        for (const DataHqComponent::Field& f : stockScreen()->hq()->stockFields())
            if (f.label == QString::fromUtf8(label))
                return f.value.text;
        return QStringLiteral("?");
    }
    // A number as the index table writes it ("527.1234亿"), back in units.
    static double bigNumber(const QString& text)
    {
        if (text.endsWith(QStringLiteral("亿")))
            return text.chopped(1).toDouble() * 1e8;
        if (text.endsWith(QStringLiteral("万")))
            return text.chopped(1).toDouble() * 1e4;
        return text.toDouble();
    }
};

// The detail box's rows.
enum DetailRow { kTime, kOpen, kHigh, kLow, kClose, kVolume, kAmount, kChange, kRange, kTurnover, kShares };

// A security of every board and kind the code tables list (the indices aside, which show their own table): its
// book shows the market's ten price levels with the decimals the market prices it in.
TEST_F(EveryQuoteFigure, TheBookShowsEveryMarketsPricesWithTheirDecimals)
{
    std::map<std::pair<qint16, QByteArray>, const peers::MarketStock*> boards; // one code per market and prefix
    for (const qint16 setcode : {qint16(0), qint16(1)})
        for (const peers::MarketStock& s : market.codeList(setcode))
            if (!s.index && !quotes.find(setcode, s.code)->auction) // the auction's book is the quote lists' own
                boards.emplace(std::pair{setcode, s.code.left(3)}, &s);
    ASSERT_TRUE(boards.count({qint16(1), QByteArray("689")})) << "the depositary receipts";
    for (const auto& [board, stock] : boards) {
        const std::string code = stock->code.toStdString();
        SCOPED_TRACE(code);
        // The market table the client loaded knows the code, and with the market's decimals.
        const std::optional<ScStrucInfo> entry = hub().clientinfos->GetScStructInfo(QString::fromLatin1(stock->code),
                                                                                     stock->setcode);
        ASSERT_TRUE(entry) << "no row of the market table for " << code;
        EXPECT_EQ(entry->nxsflag, stock->decimals);

        const peers::MarketQuote& q = quoteOf(stock->setcode, stock->code);
        ASSERT_TRUE(opens(q));
        const DataHqComponent* book = stockScreen()->hq();
        const int decimals = q.decimals == 2 ? 2 : 3;
        for (int row = 0; row < 10; ++row) {
            const float price = levelPrice(q, row);
            EXPECT_EQ(book->bookCell(row, QStringLiteral("price")).text,
                      price > 0.01f ? fixedText(price, decimals) : QString())
                << "row " << row;
        }
        EXPECT_EQ(book->priceText(q.now), fixedText(q.now, decimals));
        EXPECT_EQ(book->currInfo->dataPre, q.decimals);
    }
    // 689002's book for a person to look at.
    const peers::MarketQuote& cdr = quoteOf(1, "689002");
    ASSERT_TRUE(opens(cdr));
    stockScreen()->hq()->grab().save(pictures + QStringLiteral("/689002_book.png"));
}

// A price level with the previous close is drawn white, in the book, in the grid's bid and ask columns and in the
// tick list; above it red, below it green.
TEST_F(EveryQuoteFigure, TheColoursTellEveryPriceAgainstThePreviousClose)
{
    // The first traded securities of each market with a level of the book at the previous close.
    QList<std::pair<qint16, QByteArray>> codes;
    quotes.step();
    for (const qint16 setcode : {qint16(0), qint16(1)}) {
        for (const peers::MarketQuote& q : quotes.quotes()) {
            if (q.index || q.auction || q.setcode != setcode)
                continue;
            if (std::find(q.bidP.cbegin(), q.bidP.cend(), q.close) != q.bidP.cend() ||
                std::find(q.askP.cbegin(), q.askP.cend(), q.close) != q.askP.cend()) {
                codes.append({setcode, q.code});
                break;
            }
        }
    }
    ASSERT_FALSE(codes.isEmpty()) << "no book with a level at the previous close";
    for (const auto& [setcode, code] : codes) {
        SCOPED_TRACE(code.toStdString());
        const peers::MarketQuote& q = quoteOf(setcode, code);
        ASSERT_TRUE(opens(q));
        const DataHqComponent* book = stockScreen()->hq();
        int level = 0;
        for (int row = 0; row < 10; ++row) {
            const float price = levelPrice(q, row);
            if (price <= 0.01f)
                continue;
            level += price == q.close;
            EXPECT_EQ(book->bookCell(row, QStringLiteral("price")).color, sideColor(price, q.close)) << "row " << row;
        }
        EXPECT_GE(level, 1) << "no level at the previous close";
    }

    // The tick list of a traded stock: each tick by its price against the previous close.
    const peers::MarketQuote& traded = quoteOf(codes.last().first, codes.last().second);
    const DataTickComponent* ticks = stockScreen()->tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks->showFlag && !ticks->m_tickData.isEmpty(); }, support::kPatienceMs));
    for (qsizetype row = 0; row < ticks->m_tickData.size(); ++row) {
        const float price = ticks->m_tickData.at(row).nowPrice;
        EXPECT_EQ(ticks->cell(qint32(row), QStringLiteral("price")).color, sideColor(price, traded.close))
            << "tick " << row << " at " << price;
    }

    // The grid's ChiNext page in code order: 300001 first, not traded yet, its bid and ask the auction's price at
    // the previous close.
    mainView()->getHQProcess(QString(), 1, 6004, 14, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return mainView()->currFunc == 6004 && !grid()->gridArray.isEmpty() && grid()->gridArray.first().gpcode == "300001";
    }, support::kPatienceMs));
    for (const int column : {6, 7})
        EXPECT_EQ(grid()->cellColor(0, column).value_or(QColor()), QColor(Qt::white)) << "column " << column;
}

// On the K-line, Ctrl+] and Ctrl+[ move to the next and the previous stock, as the screen's menu names them, and
// the period chosen stays; the caption shows the name with the whole period.
TEST_F(EveryQuoteFigure, TheKLinesControlBracketsMoveTheStockAndKeepThePeriod)
{
    const peers::MarketQuote& first = quoteOf(0, "000001");
    ASSERT_TRUE(opens(first));
    mainView()->setFocus();
    press(Qt::Key_F5);
    DataFxtComponent* kline = stockScreen()->fxt();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stockScreen()->showFlag == 2 && kline->dataFlag; }, support::kPatienceMs));
    // [ steps the period back: 日线, 60, 30, then 15 minutes.
    for (int step = 0; step < 3; ++step)
        press(Qt::Key_BracketLeft);
    ASSERT_EQ(kline->periodIndex, 1);
    const std::optional<StockInfo> next = mainView()->getNextStockInfo(QStringLiteral("000001"), 0);
    ASSERT_TRUE(next);

    const auto shows = [&](const QString& code) {
        return QTest::qWaitFor([&] {
            return kline->currInfo && kline->currInfo->gpcode == code && kline->dataFlag && kline->m_ReadNum > 0 &&
                   stockScreen()->showFlag == 2;
        }, support::kPatienceMs);
    };
    const QFontMetricsF metrics(EGetData::getAttributes(15, Qt::white, 0).font);
    const auto captionWhole = [&](const QString& name) {
        kline->grab(); // drawn, its captions placed
        EXPECT_EQ(kline->nameField.text, name + QStringLiteral("(15分钟)"));
        EXPECT_GE(kline->nameField.frame.width(), metrics.horizontalAdvance(kline->nameField.text));
        EXPECT_GE(kline->pMA5.frame.x(), kline->nameField.frame.x() + kline->nameField.frame.width());
    };
    press(Qt::Key_BracketRight, Qt::ControlModifier);
    EXPECT_TRUE(shows(next->gpcode)) << "Ctrl+] goes to " << next->gpcode.toStdString();
    EXPECT_EQ(kline->periodIndex, 1);
    captionWhole(next->gpname);
    press(Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_TRUE(shows(QStringLiteral("000001"))) << "Ctrl+[ goes back";
    EXPECT_EQ(kline->periodIndex, 1);
    captionWhole(first.name);
}

// The header's mark tells the order the rows come in: a ranking from the menu marks its column; the self-selected
// list (never sorted) and a category then shown in code order keep no mark of the order before.
TEST_F(EveryQuoteFigure, TheSortMarkFollowsTheOrderOfTheRows)
{
    const EuTableView* table = namedControl<EuTableView>(*grid(), "tableView");
    const EuTableView* fixed = namedControl<EuTableView>(*grid(), "fixTableView");
    const auto marks = [&] {
        QStringList marked;
        for (const EuTableView* t : {fixed, table})
            for (int section = 0; section < t->model()->columnCount(); ++section)
                if (!t->header()->indicatorImage(section).isNull())
                    marked << t->model()->headerData(section, Qt::Horizontal).toString();
        return marked;
    };
    const auto pageIn = [&](qint32 domain, qint32 coltype) {
        return QTest::qWaitFor([&] {
            return grid()->isVisible() && grid()->gridInfo.grid_domain == domain && grid()->gridInfo.coltype == coltype &&
                   !grid()->gridArray.isEmpty();
        }, support::kPatienceMs);
    };

    const auto strip = [&](qint32 domain) {
        for (QAbstractButton* button : grid()->findChildren<QAbstractButton*>(QStringLiteral("categoryButtons")))
            if (button->property("tag").toInt() == domain)
                QTest::mouseClick(button, Qt::LeftButton);
    };
    const auto selfSelectedShown = [&] {
        return QTest::qWaitFor([&] { return grid()->gridInfo.grid_domain == EUGrid::kSelfSelected; },
                               support::kPatienceMs);
    };
    const QStringList amount{QStringLiteral("总金额")};

    chooseMenuItem(QStringLiteral("成交金额排名"));
    ASSERT_TRUE(pageIn(6, 10));
    EXPECT_EQ(marks(), amount);
    EXPECT_EQ(table->header()->indicatorImage(15 - 3), kivBundleImage(QStringLiteral("sortUp")));
    // The self-selected list from the menu keeps the ranking for the categories; its own rows are not sorted.
    chooseMenuItem(QStringLiteral("自选股"));
    ASSERT_TRUE(selfSelectedShown());
    EXPECT_TRUE(marks().isEmpty()) << marks().join(' ').toStdString();
    strip(6);
    ASSERT_TRUE(pageIn(6, 10));
    EXPECT_EQ(marks(), amount);

    // The strip's 自选 shows the list in its order, and 沪深A股 after it comes in the server's own order (sort type
    // 0, by code): no mark is left.
    strip(EUGrid::kSelfSelected);
    ASSERT_TRUE(selfSelectedShown());
    EXPECT_TRUE(marks().isEmpty()) << marks().join(' ').toStdString();
    strip(6);
    ASSERT_TRUE(pageIn(6, 0));
    EXPECT_EQ(grid()->gridInfo.sorttype, 0);
    EXPECT_TRUE(marks().isEmpty()) << marks().join(' ').toStdString();
}

// F3 and F4: the index panel shows its bottom rule whole, and the counts of rising and falling stocks above it, not
// hidden by the index table.
TEST_F(EveryQuoteFigure, TheIndexPanelShowsItsRuleAndCounts)
{
    for (const auto& index : {std::pair{Qt::Key_F3, "999999"}, std::pair{Qt::Key_F4, "399001"}}) {
        const QString code = QString::fromLatin1(index.second);
        SCOPED_TRACE(index.second);
        mainView()->setFocus();
        press(index.first);
        DataHqComponent* panel = stockScreen()->hq();
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->currInfo && panel->currInfo->gpcode == code && panel->showFlag; },
                                    support::kPatienceMs));
        const QImage picture = panel->grab().toImage();
        const int bottom = picture.height() - 1;
        int red = 0;
        for (int x = 2; x <= picture.width() - 3; ++x)
            red += picture.pixelColor(x, bottom) == chart::kRed;
        EXPECT_EQ(red, picture.width() - 4) << "red pixels of the bottom rule";
        const QRect table = namedControl<QTableView>(*panel, "myTableViewforZS")->geometry();
        EXPECT_LE(table.bottom(), panel->height() - 21) << "the counts' row stays free";
    }
}

// The K-line's volume is the panel's: 000001's day bar holds the panel's 总量 in lots (its shares over 100), its
// 换手 and its 总额, and its newest 15-minute bar the lots of the intraday minutes it spans; an index's detail box
// reads what its volume pane reads, the panel's 总成交量.
TEST_F(EveryQuoteFigure, TheKLinesVolumeAndTurnoverReadAsThePanels)
{
    const peers::MarketQuote& stock = quoteOf(0, "000001");
    ASSERT_TRUE(opens(stock));
    const QString total = panelValue("总量");
    const QString turnover = panelValue("换手");
    ASSERT_FALSE(total.isEmpty());
    ASSERT_TRUE(klineOf(stock));
    DataFxtComponent* kline = stockScreen()->fxt();
    ASSERT_EQ(kline->periodIndex, 4) << "日线";
    // The bars of a period once they came (those of a period stepped past may still come in before): bars that
    // many minutes apart within a day, or (0) bars of days.
    const auto barsEvery = [&](qint32 minutes) {
        return QTest::qWaitFor([&] {
            const QList<Analyse_Unit>& bars = kline->m_AnalyseData;
            if (!kline->dataFlag || kline->m_ReadNum < 2 || bars.size() < 2)
                return false;
            const Analyse_Unit& before = bars.at(bars.size() - 2);
            const Analyse_Unit& last = bars.last();
            return minutes ? before.date == last.date && last.time - before.time == minutes : before.date != last.date;
        }, support::kPatienceMs);
    };
    ASSERT_TRUE(barsEvery(0));
    QStringList day = newestBarDetail();
    ASSERT_EQ(day.size(), 11);
    EXPECT_EQ(day.at(kVolume), total) << "成交量 against 总量";
    EXPECT_EQ(day.at(kTurnover), turnover) << "换手率 against 换手";
    EXPECT_EQ(day.at(kAmount), DataFxtDetailComponent::amountText(stockScreen()->hq()->currInfo->amount));
    EXPECT_EQ(double(kline->m_AnalyseData.last().volumn), double(stock.volume)) << "shares";
    // The detail box beside the panel, for a person to look at.
    stockScreen()->grab().save(pictures + QStringLiteral("/000001_day_bar.png"));

    // The newest 15-minute bar: the minutes of the day from its start.
    // Period by period, each read before the next is asked for.
    for (const qint32 minutes : {60, 30, 15}) {
        press(Qt::Key_BracketLeft);
        ASSERT_TRUE(barsEvery(minutes)) << minutes << " minutes";
    }
    ASSERT_EQ(kline->periodIndex, 1);
    const QList<peers::MarketCharts::Minute> minutes =
        peers::MarketCharts::dayMinutes(*stock.stock, market.clock().date(), market.clock());
    ASSERT_FALSE(minutes.isEmpty());
    qint64 lots = 0;
    for (qsizetype k = (minutes.size() - 1) / 15 * 15; k < minutes.size(); ++k)
        lots += minutes.at(k).volume;
    EXPECT_EQ(qint64(kline->m_AnalyseData.last().volumn), lots * 100);
    EXPECT_EQ(newestBarDetail().at(kVolume), DataFxtDetailComponent::volumeText(double(lots)));

    // 上证指数 (F3): the detail box, the volume pane's caption and the index table's 总成交量 read one volume.
    const peers::MarketQuote& index = quoteOf(1, "999999");
    ASSERT_TRUE(opens(index));
    const double indexTotal = bigNumber(stockScreen()->hq()->indexCell(10, QStringLiteral("zsprice")).text);
    ASSERT_TRUE(klineOf(index));
    ASSERT_EQ(kline->periodIndex, 1) << "the period stays";
    ASSERT_TRUE(barsEvery(15));
    for (const qint32 minutes : {30, 60, 0}) {
        press(Qt::Key_BracketRight);
        ASSERT_TRUE(barsEvery(minutes)) << minutes << " minutes";
    }
    ASSERT_EQ(kline->periodIndex, 4);
    day = newestBarDetail();
    const double volume = double(kline->m_AnalyseData.last().volumn);
    EXPECT_EQ(volume, double(index.volume / 100)) << "the index's lots";
    EXPECT_EQ(day.at(kVolume), DataFxtDetailComponent::volumeText(volume));
    EXPECT_EQ(kline->vol1.text, QStringLiteral("VOL:") + fixedText(volume, 2)) << "the volume pane";
    EXPECT_NEAR(indexTotal, volume, 1) << "总成交量";
    EXPECT_EQ(day.at(kTurnover), QString()) << "an index has no turnover rate";
    stockScreen()->grab().save(pictures + QStringLiteral("/999999_day_bar.png"));
}

// 300001 waits for its first trade: the list, the panel and its book, the ticks, the intraday chart, the K-line
// and the order form's book all show it untraded, the auction's price at the previous close on both sides.
TEST_F(EveryQuoteFigure, AStockBeforeItsFirstTradeShowsSoOnEveryScreen)
{
    const peers::MarketQuote& q = quoteOf(0, "300001");
    ASSERT_TRUE(q.auction);
    const QString close = fixedText(q.close, 2);
    // The list: the ChiNext page in code order.
    mainView()->getHQProcess(QString(), 1, 6004, 14, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return mainView()->currFunc == 6004 && !grid()->gridArray.isEmpty() && grid()->gridArray.first().gpcode == "300001";
    }, support::kPatienceMs));
    EXPECT_EQ(grid()->gridArray.first().nowP, 0.f);
    EXPECT_EQ(grid()->gridArray.first().volume, 0.f);
    // No volume, nothing to compare with the past days' volume: no 量比.
    EXPECT_EQ(EUGrid::recordText(grid()->gridArray.first(), 10, false).toStdString(), "－") << "量比";

    // The panel and its book, the ticks and the intraday chart.
    ASSERT_TRUE(opens(q));
    for (const char* empty : {"现价", "今开", "最高", "最低", "总量", "总额"})
        EXPECT_EQ(panelValue(empty), QString()) << empty;
    const DataHqComponent* book = stockScreen()->hq();
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(book->bookCell(row, QStringLiteral("price")).text, row == 4 || row == 5 ? close : QString())
            << "row " << row;
    const DataZstComponent* intraday = stockScreen()->zst();
    ASSERT_TRUE(QTest::qWaitFor([&] { return intraday->currInfo && intraday->currInfo->gpcode == "300001"; },
                                support::kPatienceMs));
    EXPECT_TRUE(intraday->m_MinuteData.isEmpty()) << intraday->m_MinuteData.size() << " minutes";
    // Its axes stand around the previous close: the close among the price labels, its 0.00% beside it, the times
    // along the top, each whole; no volume labels.
    {
        std::vector<KivDrawnText> drawn;
        setKivDrawnTextRecorder([&](const KivDrawnText& t) {
            if (t.widget == intraday)
                drawn.push_back(t);
        });
        stockScreen()->zst()->grab().save(pictures + QStringLiteral("/300001_intraday.png"));
        setKivDrawnTextRecorder({});
        const qreal W = intraday->width();
        QStringList prices, percents, times;
        for (const KivDrawnText& t : drawn) {
            EXPECT_EQ(t.shown, t.text) << "cut short";
            if (t.box.left() == 0 && t.box.width() == 58)
                prices << t.text;
            else if (qFuzzyCompare(t.box.left(), W - 55))
                percents << t.text;
            else if (t.text.contains(QLatin1Char(':')))
                times << t.text;
        }
        EXPECT_EQ(prices.size(), 10) << prices.join(' ').toStdString();
        EXPECT_TRUE(prices.contains(close) || prices.contains(close + QLatin1Char('0'))) << prices.join(' ').toStdString();
        for (const QString& price : prices) // about the close, as a day that stood at it all along
            EXPECT_NEAR(price.toDouble(), double(q.close), double(q.close) * 0.01) << prices.join(' ').toStdString();
        EXPECT_EQ(percents.size(), 10) << percents.join(' ').toStdString();
        EXPECT_TRUE(percents.contains(QStringLiteral("0.00%"))) << percents.join(' ').toStdString();
        EXPECT_TRUE(times.contains(QStringLiteral("9:30"))) << times.join(' ').toStdString();
    }
    EXPECT_TRUE(stockScreen()->tick()->m_tickData.isEmpty()) << stockScreen()->tick()->m_tickData.size() << " ticks";

    // The K-line: no bar of the day.
    ASSERT_TRUE(klineOf(q));
    const QDate today = market.clock().date();
    EXPECT_LT(stockScreen()->fxt()->m_AnalyseData.last().date, today.year() * 10000 + today.month() * 100 + today.day());

    // The order form's book.
    ASSERT_NO_FATAL_FAILURE(tradeLogIn());
    QTest::mouseClick(panel()->button(ETradeMainView::kBuy), Qt::LeftButton);
    ETradeWTView* form = panel()->bodyView()->wtView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->bodyView()->currFunc == 6101 && form->isVisible(); },
                                support::kPatienceMs));
    QLineEdit* field = form->gpcodeText();
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, QStringLiteral("300001"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->tableObjectValue(QStringLiteral("price"), 5).isEmpty(); },
                                support::kPatienceMs));
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(form->tableObjectValue(QStringLiteral("price"), row), row == 4 || row == 5 ? close : QString())
            << "the form's row " << row;
}

// F3 and F4: 涨家数 and 跌家数 count the market's rising and falling shares of the quote lists (沪A, 科创板 and 沪B;
// 深A and 深B), and A股成交 and B股成交 add up to the index's 总成交额.
TEST_F(EveryQuoteFigure, TheIndexPanelCountsTheListsAndItsPartsAddUp)
{
    const struct {
        Qt::Key key;
        const char* code;
        QList<qint32> lists;
    } indices[] = {{Qt::Key_F3, "999999", {0, 8, 1}}, {Qt::Key_F4, "399001", {2, 3}}};
    for (const auto& index : indices) {
        SCOPED_TRACE(index.code);
        mainView()->setFocus();
        press(index.key);
        DataHqComponent* panel = stockScreen()->hq();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return panel->currInfo && panel->currInfo->gpcode == QLatin1String(index.code) && panel->showFlag &&
                   !panel->indexCell(1, QStringLiteral("zsprice")).text.isEmpty();
        }, support::kPatienceMs));
        quotes.step();
        int rising = 0, falling = 0;
        for (const qint32 list : index.lists)
            for (const peers::MarketQuote* q : quotes.category(list, 0, 0)) {
                rising += q->now > 0 && q->now > q->close;
                falling += q->now > 0 && q->now < q->close;
            }
        ASSERT_GT(rising, 0);
        ASSERT_GT(falling, 0);
        EXPECT_EQ(panel->indexCountTexts(), (std::pair{QString::number(rising), QString::number(falling)}));
        const double a = bigNumber(panel->indexCell(0, QStringLiteral("zsprice")).text);
        const double b = bigNumber(panel->indexCell(1, QStringLiteral("zsprice")).text);
        const double whole = bigNumber(panel->indexCell(11, QStringLiteral("zsprice")).text);
        EXPECT_GT(a, 0);
        EXPECT_GT(b, 0);
        // Each written to a ten-thousandth of 亿.
        EXPECT_NEAR(a + b, whole, 3e4) << "A股成交 + B股成交 against 总成交额";
        panel->grab().save(pictures + QStringLiteral("/%1_index_panel.png").arg(QLatin1String(index.code)));
    }
}

// 上证指数's ticks read in the unit of its 总成交量: each minute's two ticks add up to the minute's lots (to its whole
// hundreds), so that no tick outweighs the day.
TEST_F(EveryQuoteFigure, AnIndexsTicksReadInTheUnitOfItsTotal)
{
    const peers::MarketQuote& index = quoteOf(1, "999999");
    mainView()->setFocus();
    press(Qt::Key_F3);
    const DataHqComponent* panel = stockScreen()->hq();
    const DataTickComponent* ticks = stockScreen()->tick();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return panel->currInfo && panel->currInfo->gpcode == "999999" && panel->showFlag && ticks->showFlag &&
               ticks->m_tickData.size() >= 4;
    }, support::kPatienceMs));
    stockScreen()->grab().save(pictures + QStringLiteral("/999999_ticks.png"));
    const double total = bigNumber(panel->indexCell(10, QStringLiteral("zsprice")).text);
    ASSERT_GT(total, 0);
    const QList<peers::MarketCharts::Minute> minutes =
        peers::MarketCharts::dayMinutes(*index.stock, market.clock().date(), market.clock());
    std::map<QString, double> shownOfMinute;
    double shown = 0;
    for (int row = 0; row < ticks->m_tickData.size(); ++row) {
        const double v = bigNumber(ticks->cell(row, QStringLiteral("vol")).text);
        EXPECT_LT(v, total / 10) << "row " << row << " of " << total;
        shownOfMinute[ticks->cell(row, QStringLiteral("time")).text] += v;
        shown += v;
    }
    EXPECT_LE(shown, total);
    int whole = 0;
    for (int row = 0; row + 1 < ticks->m_tickData.size(); ++row) {
        const TickInfo& first = ticks->m_tickData.at(row);
        if (first.minute != ticks->m_tickData.at(row + 1).minute || first.minute < 570 || first.minute >= 690)
            continue;
        const qint32 slot = first.minute - 570;
        ASSERT_LT(slot, minutes.size());
        const double lots = minutes.at(slot).volume;
        const double read = shownOfMinute[ticks->cell(row, QStringLiteral("time")).text];
        EXPECT_LE(read, lots) << first.minute;
        EXPECT_GT(read, lots - 100) << first.minute;
        ++whole;
    }
    EXPECT_GT(whole, 0) << "no minute with both its ticks shown";
}

// 000001's month bar falls by more than a tenth: the K-line's detail box shows every row whole, the fall's change
// and percentage too, at the month and at every other period.
TEST_F(EveryQuoteFigure, TheDetailBoxShowsAMonthsLargeFallWhole)
{
    const peers::MarketQuote& stock = quoteOf(0, "000001");
    ASSERT_TRUE(opens(stock));
    ASSERT_TRUE(klineOf(stock));
    DataFxtComponent* kline = stockScreen()->fxt();
    const auto drawnWhole = [&](const char* period) {
        const QStringList rows = newestBarDetail();
        std::vector<KivDrawnText> drawn;
        setKivDrawnTextRecorder([&](const KivDrawnText& t) {
            if (t.widget == kline->detailView())
                drawn.push_back(t);
        });
        kline->detailView()->grab();
        setKivDrawnTextRecorder({});
        EXPECT_FALSE(drawn.empty()) << period;
        for (const KivDrawnText& t : drawn)
            EXPECT_EQ(t.shown.toStdString(), t.text.toStdString()) << period << ": cut short";
        return rows;
    };
    ASSERT_EQ(kline->periodIndex, 4) << "日线";
    drawnWhole("day");
    QStringList month;
    for (const auto& step : {std::pair{5, "week"}, std::pair{6, "month"}}) {
        const qint32 period = step.first;
        const char* name = step.second;
        const qint32 lastDate = kline->m_AnalyseData.isEmpty() ? 0 : kline->m_AnalyseData.first().date;
        press(Qt::Key_BracketRight);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return kline->periodIndex == period && kline->dataFlag && kline->m_ReadNum > 1 &&
                   kline->m_AnalyseData.first().date != lastDate;
        }, support::kPatienceMs)) << name;
        month = drawnWhole(name);
    }
    ASSERT_EQ(month.size(), 11);
    static const QRegularExpression largeFall(QStringLiteral("^-[0-9.]+\\(-[0-9]{2}\\.[0-9]+%\\)$"));
    EXPECT_TRUE(largeFall.match(month.at(kChange)).hasMatch()) << month.at(kChange).toStdString();
    stockScreen()->grab().save(pictures + QStringLiteral("/000001_month_bar.png"));
}

} // namespace
