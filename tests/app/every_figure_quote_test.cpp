// The figures the quote screens show, each against its source, in the main window over the loopback market at a
// fixed time of the trading day: the order book's prices and decimals against the market's quote for a code of
// every board and kind of security the code tables list; the colours of the book, the grid and the tick list
// against the previous close, a price level with it neither a rise nor a fall; the K-line's Ctrl+[ and Ctrl+]
// moving to the previous and next stock with the period kept and the caption whole; the grid's sort marks after a
// ranking from the menu and after a switch of category; the index panel's rule and counts on F3 and F4.

#include "MainWindowFixture.h"

#include "client/records/NumberText.h"
#include "ui/charts/ChartPaint.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/kit/KivBundleImage.h"
#include "ui/kit/iTableColumnHeaderCell.h"
#include "ui/quotes/DataHqComponent.h"
#include "ui/quotes/DataTickComponent.h"
#include "ui/quotes/EUZst.h"

#include <QAction>
#include <QFontMetricsF>
#include <QMenuBar>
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return mainView() && !grid()->gridArray.isEmpty(); }, 60000))
            << delegate->loginView()->tipText().toStdString();
        window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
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
        }, 20000);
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
};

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks->showFlag && !ticks->m_tickData.isEmpty(); }, 20000));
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
    }, 20000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return stockScreen()->showFlag == 2 && kline->dataFlag; }, 20000));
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
        }, 20000);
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
        }, 20000);
    };

    const auto strip = [&](qint32 domain) {
        for (QAbstractButton* button : grid()->findChildren<QAbstractButton*>(QStringLiteral("categoryButtons")))
            if (button->property("tag").toInt() == domain)
                QTest::mouseClick(button, Qt::LeftButton);
    };
    const auto selfSelectedShown = [&] {
        return QTest::qWaitFor([&] { return grid()->gridInfo.grid_domain == EUGrid::kSelfSelected; }, 20000);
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
                                    20000));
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

} // namespace
