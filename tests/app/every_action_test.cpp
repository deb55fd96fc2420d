// Every action a user takes on the main window's screens, against the loopback market and trade site, in a main
// window of a desktop's size, logged in to quotes and trade: the clicks, double clicks and right clicks on the
// rows of the quote grid and of every trade grid, the items of the context menus (the quote grid's rows, the
// single-stock screen, its order book, the positions), the function keys, Return, Escape, the arrows and a code
// typed on every quote screen, and the trade menu's logout. Mouse actions go through the window system as the
// mouse's do (a right click brings the context menu there), keys to the widget with the focus, and a menu item is
// chosen by a click on it where the menu shows it. After each the test looks at what the user sees: the screen
// that opened names what it shows, the stock shown is the one acted on, with its chart and title; the order form
// the positions' menu opens holds the row's code and its holder; the book keeps its decimals; an index's volume
// axis is labelled. Under the sanitizers, a reference into rows a screen switch replaces ends the run.

#include "MainWindowFixture.h"

#include "client/protocol/EComm.h"
#include "ui/charts/DataDetailComponent.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataFxtDetailComponent.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/quotes/DataHqComponent.h"
#include "ui/quotes/EUF10.h"
#include "ui/quotes/EUKey.h"
#include "ui/quotes/EUZst.h"
#include "ui/shell/EUWebView.h"
#include "ui/shell/KivMainMenu.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradeFuncListView.h"
#include "ui/trade/ETradeUserInfoView.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "support/Patience.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>

#include <utility>

namespace {

class EveryAction : public MainWindowFixture {
protected:
    EveryAction() { pictureFolder = "actions"; }
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Every alert's text, the question's with its details.
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            alerts << alert.message + QLatin1Char(' ') + alert.informativeText;
            return alertAnswer;
        });
        ASSERT_NO_FATAL_FAILURE(logIn());
        window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window(), support::kPatienceMs));
    }

    QWidget* window() const { return delegate->kivwindow.get(); }

    // ---- the user's hands

    // A key to the widget with the focus, as the keyboard sends it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window(), key, modifiers);
    }
    void type(const QString& text)
    {
        for (const QChar c : text) {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClicks(focus ? focus : window(), QString(c));
        }
    }
    // A click through the window system, as the mouse's: a right click brings the context menu of what lies under
    // it, two clicks in a row are a double click.
    void click(const QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(window()->windowHandle(), button, {}, widget->mapTo(window(), at));
    }
    void doubleClick(const QWidget* widget, QPoint at)
    {
        QTest::mouseDClick(window()->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window(), at));
    }
    static QPoint rowPoint(const QTableView* table, int row, int column = 0)
    {
        return table->visualRect(table->model()->index(row, column)).center();
    }
    void clickRow(const QTableView* table, int row, Qt::MouseButton button = Qt::LeftButton)
    {
        click(table->viewport(), rowPoint(table, row), button);
    }

    // The context menu a right click brought, on show and holding its items; null when none came.
    static QMenu* shownMenu()
    {
        QMenu* menu = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        }, support::kPatienceMs);
        return shown ? menu : nullptr;
    }
    // A few turns of the event loop, as pass between a user's clicks. A click on a menu item is delivered at once,
    // and a screen it opens may already be there; the window system's news of the menu (its activation, queued when
    // it showed) and the menu letting go of its window are still to come. Left to the next click's turn, a menu that
    // click brings arrives with that news: the news names a window gone by then, the application counts as
    // inactive, and the new menu is closed as it opens.
    static void settle()
    {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }
    // Chooses the item of the menu on show whose title starts so, with a click where the menu shows it.
    [[nodiscard]] ::testing::AssertionResult choose(const QString& title)
    {
        QMenu* menu = shownMenu();
        if (!menu)
            return ::testing::AssertionFailure() << "no menu shows for " << title.toStdString();
        for (QAction* item : menu->actions()) {
            if (!item->text().startsWith(title))
                continue;
            const QRect where = menu->actionGeometry(item);
            if (where.isEmpty() || !menu->rect().contains(where))
                return ::testing::AssertionFailure() << title.toStdString() << " lies outside its menu";
            QTest::mouseClick(menu, Qt::LeftButton, {}, where.center());
            if (QApplication::activePopupWidget() == menu)
                menu->close();
            settle();
            return ::testing::AssertionSuccess();
        }
        menu->close();
        return ::testing::AssertionFailure() << "the menu holds no " << title.toStdString();
    }
    // The item of the main menu with that title.
    QAction* menuItem(const QString& title) const
    {
        for (QAction* top : window()->findChild<QMenuBar*>()->actions())
            for (QAction* item : top->menu() ? top->menu()->actions() : QList<QAction*>())
                for (QAction* a : item->menu() ? item->menu()->actions() : QList<QAction*>{item})
                    if (a->text().section(QLatin1Char('\t'), 0, 0).trimmed() == title)
                        return a;
        return nullptr;
    }

    // ---- what the user sees

    EUZst* stockScreen() const { return mainView()->euZst(); }
    EUGrid* grid() const { return mainView()->euGrid(); }
    // The grid's scrolling and fixed tables.
    const QTableView* gridTable(const char* name = "tableView") const { return namedControl<QTableView>(*grid(), name); }
    QString nameOf(const QString& code, qint32 setcode) const
    {
        const peers::MarketQuote* q = quotes.find(qint16(setcode), code.toLatin1());
        return q ? q->name : QString();
    }
    // The single-stock screen shows that stock (in whichever market when none is named): its quote, its chart
    // with data, and its name in the window's title.
    [[nodiscard]] ::testing::AssertionResult showsStock(const QString& code, qint32 setcode = -1,
                                                        bool titled = true) const
    {
        const auto shown = [&] {
            const EUZst* zst = stockScreen();
            const std::optional<SinHqInfo>& info = zst->hq()->currInfo;
            if (mainView()->currFunc != 6001 || !info || info->gpcode != code || (setcode >= 0 && info->setcode != setcode))
                return false;
            const bool chart = zst->showFlag == 2 ? zst->fxt()->dataFlag && zst->fxt()->m_DrawNum > 0
                                                  : zst->zst()->dataFlag && !zst->zst()->m_MinuteData.isEmpty();
            return chart && (!titled || windowTitle().contains(nameOf(code, info->setcode)));
        };
        if (QTest::qWaitFor(shown, support::kPatienceMs))
            return ::testing::AssertionSuccess();
        const std::optional<SinHqInfo>& info = stockScreen()->hq()->currInfo;
        return ::testing::AssertionFailure()
               << "screen " << mainView()->currFunc << " shows " << (info ? info->gpcode.toStdString() : "no stock")
               << " under the title " << windowTitle().toStdString() << ", not " << code.toStdString();
    }
    [[nodiscard]] ::testing::AssertionResult showsCompany(const QString& code) const
    {
        const EUF10* f10 = mainView()->euF10();
        if (QTest::qWaitFor([&] {
                return mainView()->currFunc == 6006 && f10->gpcode == code && !f10->titleValue.isEmpty() &&
                       windowTitle().contains(hub().searchStockName(code, f10->setcode));
            }, support::kPatienceMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "screen " << mainView()->currFunc << " shows the company of "
                                             << f10->gpcode.toStdString() << ", not " << code.toStdString();
    }
    [[nodiscard]] ::testing::AssertionResult showsGrid() const
    {
        if (QTest::qWaitFor([&] { return mainView()->currFunc == 6004 && grid()->isVisible(); }, support::kPatienceMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "screen " << mainView()->currFunc << " instead of the quote grid";
    }
    // Escape back to the quote grid, its page shown again.
    [[nodiscard]] ::testing::AssertionResult escapeToTheGrid()
    {
        press(Qt::Key_Escape);
        const ::testing::AssertionResult grid = showsGrid();
        if (!grid || gridRows(8))
            return grid;
        return ::testing::AssertionFailure() << "the grid shows " << this->grid()->gridArray.size() << " rows";
    }
    // The grid's page with at least that many rows.
    [[nodiscard]] bool gridRows(int rows) const
    {
        return QTest::qWaitFor(
            [&] { return grid()->gridArray.size() >= rows && gridTable()->model()->rowCount() >= rows; },
            support::kPatienceMs);
    }

    // ---- the trade panel

    ETradeBodyView* body() const { return panel()->bodyView(); }
    void openEntry(const QString& name) const { openTradeEntry(name); }
    // The query or cancel grid on show, once its rows are in and laid out where the user sees them; null when it
    // shows none.
    QTableView* tradeGrid(int rows = 1) const
    {
        QTableView* table = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            table = nullptr;
            for (QWidget* view : {static_cast<QWidget*>(body()->userInfo()), static_cast<QWidget*>(body()->wtCancel())})
                if (view->isVisible())
                    table = namedControl<QTableView>(*view, "myTableView");
            if (!table || table->model()->rowCount() < rows || table->model()->columnCount() == 0)
                return false;
            const QRegion visible = table->viewport()->visibleRegion();
            for (int row = 0; row < rows; ++row)
                if (!visible.contains(rowPoint(table, row)))
                    return false;
            return true;
        }, support::kPatienceMs);
        return shown ? table : nullptr;
    }
    // The query or cancel grid the entry just opened shows once its query is answered; null when it shows none or
    // an empty one. Ends as soon as that is known, so that entries without rows cost no wait.
    QTableView* answeredTradeGrid() const
    {
        bool hasRows = false;
        const bool known = QTest::qWaitFor([&] {
            const auto answered = [&](auto* view) {
                if (!view->IsCanQueryOther())
                    return false;
                const QTableView* table = namedControl<QTableView>(*view, "myTableView");
                hasRows = table && table->model()->rowCount() > 0;
                return true;
            };
            hasRows = false;
            if (body()->userInfo()->isVisible())
                return answered(body()->userInfo());
            if (body()->wtCancel()->isVisible())
                return answered(body()->wtCancel());
            return true;
        }, support::kPatienceMs);
        return known && hasRows ? tradeGrid() : nullptr;
    }
    // The text under that header in a row of a trade grid; empty without that column.
    static QString cellUnder(const QTableView* table, int row, const QString& header)
    {
        const QAbstractItemModel* model = table->model();
        for (int c = 0; c < model->columnCount(); ++c)
            if (model->headerData(c, Qt::Horizontal).toString().trimmed() == header)
                return model->index(row, c).data().toString().trimmed();
        return {};
    }
};

// The holder account of the sample account that trades a code, by its market as the order form chooses it.
QString holderOf(const QString& code)
{
    if (code.startsWith(QLatin1Char('6')))
        return QStringLiteral("A123456789");
    return code.startsWith(QLatin1Char('2')) ? QStringLiteral("2012345678") : QStringLiteral("0012345678");
}

using EveryQuoteAction = EveryAction;
using EveryTradeAction = EveryAction;
using EveryTradeGridAction = EveryAction;

// The quote grid: a click, a double click and a right click on a row; every item of the row's menu acts on the
// row right-clicked, though another was selected before; Return, F5 and F10 on the selected row; Escape back.
TEST_F(EveryQuoteAction, TheQuoteGridsRowsAndRowMenuActOnTheRowActedOn)
{
    ASSERT_TRUE(showsGrid());
    ASSERT_TRUE(gridRows(8));
    const QTableView* table = gridTable();
    const auto codeAt = [&](int row) { return grid()->gridArray.at(row).gpcode; };

    // 基本资料 of the fifth row, with the first selected.
    clickRow(table, 0);
    const QString fifth = codeAt(4);
    clickRow(table, 4, Qt::RightButton);
    ASSERT_TRUE(choose(QStringLiteral("基本资料")));
    EXPECT_TRUE(showsCompany(fifth));
    ASSERT_TRUE(escapeToTheGrid());

    // 打开 of another row.
    clickRow(table, 1);
    const QString third = codeAt(2);
    clickRow(table, 2, Qt::RightButton);
    ASSERT_TRUE(choose(QStringLiteral("打开")));
    EXPECT_TRUE(showsStock(third));
    ASSERT_TRUE(escapeToTheGrid());

    // 加入自选 of another: the alert names the row right-clicked.
    clickRow(table, 0);
    const QString sixth = codeAt(5);
    alerts.clear();
    clickRow(table, 5, Qt::RightButton);
    ASSERT_TRUE(choose(QStringLiteral("加入自选")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    EXPECT_TRUE(alerts.last().contains(sixth)) << alerts.last().toStdString();

    // 下一页 and 上一页 turn the page.
    const QString first = codeAt(0);
    clickRow(table, 3, Qt::RightButton);
    ASSERT_TRUE(choose(QStringLiteral("下一页")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !grid()->gridArray.isEmpty() && codeAt(0) != first; },
                                support::kPatienceMs));
    clickRow(table, 3, Qt::RightButton);
    ASSERT_TRUE(choose(QStringLiteral("上一页")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !grid()->gridArray.isEmpty() && codeAt(0) == first; },
                                support::kPatienceMs));

    // A double click on a row, in the fixed columns too.
    ASSERT_TRUE(gridRows(8));
    const QString seventh = codeAt(6);
    doubleClick(table->viewport(), rowPoint(table, 6));
    EXPECT_TRUE(showsStock(seventh));
    ASSERT_TRUE(escapeToTheGrid());
    const QString second = codeAt(1);
    doubleClick(gridTable("fixTableView")->viewport(), rowPoint(gridTable("fixTableView"), 1));
    EXPECT_TRUE(showsStock(second));
    ASSERT_TRUE(escapeToTheGrid());

    // The keys on the selected row: Down twice from the first, then Return; F10 on the row above.
    clickRow(table, 0);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_TRUE(showsStock(third));
    ASSERT_TRUE(escapeToTheGrid());
    clickRow(table, 2);
    press(Qt::Key_Up);
    press(Qt::Key_F10);
    EXPECT_TRUE(showsCompany(second));
    press(Qt::Key_Escape);
    EXPECT_TRUE(showsGrid());
}

// The keyboard wizard finds every code the quote lists show, the securities beyond the stocks (a small-board
// code, a depositary receipt, an index) among them, and opens the one typed with Return.
TEST_F(EveryQuoteAction, TheWizardFindsEveryCodeTheListsShow)
{
    // Every row of the first page of every category the menus and the category buttons open.
    QStringList listed;
    // The page is in once the market has heard a question since the category was chosen and every question has
    // its answer.
    const auto searchPage = [&](const std::string& category, qint32 domain, qsizetype asked) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return grid()->gridInfo.grid_domain == domain && !grid()->gridArray.isEmpty() &&
                       quoteServer.requests().size() > asked && hub().g_pEComm->queuedRequests() == 0;
            },
            support::kPatienceMs))
            << category;
        for (const SinHqInfo& row : std::as_const(grid()->gridArray)) {
            QList<ProcessInfo> found;
            hub().getSearchResult(row.gpcode, found);
            const bool there = std::any_of(found.cbegin(), found.cend(), [&](const ProcessInfo& f) {
                return f.gpcode == row.gpcode && f.setcode == row.setcode;
            });
            EXPECT_TRUE(there) << category << ": " << row.gpcode.toStdString();
            listed << row.gpcode;
        }
    };
    for (QAction* top : window()->findChild<QMenuBar*>()->actions())
        for (QAction* item : top->menu() ? top->menu()->actions() : QList<QAction*>())
            for (QAction* entry : item->menu() ? item->menu()->actions() : QList<QAction*>{item}) {
                const std::optional<KivMainMenu::ScreenRequest> request =
                    KivMainMenu::screenRequestForTag(entry->data().toInt());
                if (!request || request->typeID != 6004 || request->pareOne < 0 || request->pareOne == 100)
                    continue;
                const qsizetype asked = quoteServer.requests().size();
                entry->trigger();
                searchPage(entry->text().toStdString(), request->pareOne, asked);
            }
    for (QAbstractButton* button : grid()->findChildren<QAbstractButton*>()) {
        const qint32 domain = button->property("tag").toInt();
        if (!button->isVisible() || domain == 100 || button->text().isEmpty())
            continue;
        const qsizetype asked = quoteServer.requests().size();
        click(button, button->rect().center());
        searchPage(button->text().toStdString(), domain, asked);
    }
    for (const char* code : {"002001", "689002"})
        EXPECT_TRUE(listed.contains(QLatin1String(code))) << code << " is not among " << listed.join(QLatin1Char(' ')).toStdString();

    // Typed on the grid, Return opens the first result.
    for (const auto& [code, setcode] : {std::pair{"002001", 0}, std::pair{"689002", 1}, std::pair{"600000", 1},
                                        std::pair{"399001", 0}, std::pair{"000300", 1}}) {
        mainView()->setFocus();
        type(QString::fromLatin1(code));
        EXPECT_TRUE(QTest::qWaitFor([&] { return mainView()->keyShowFlag && !mainView()->euKey()->m_keyData.isEmpty(); },
                                    support::kPatienceMs))
            << code << " finds nothing";
        press(Qt::Key_Return);
        EXPECT_TRUE(showsStock(QString::fromLatin1(code), setcode)) << code;
        if (mainView()->keyShowFlag)
            press(Qt::Key_Escape);
    }
}

// Every quote screen takes the function keys, Return, Escape, the arrows and a typed code: the screen each opens
// names what it shows, F3 and F4 the two indices, a typed code its stock.
TEST_F(EveryQuoteAction, EveryQuoteScreenTakesEveryKey)
{
    const struct {
        const char* screen;
        std::function<void()> open;
    } screens[] = {
        {"quote grid", [&] { menuItem(QStringLiteral("上证A股"))->trigger(); }},
        {"intraday chart", [&] { type(QStringLiteral("600004")), press(Qt::Key_Return); }},
        {"K-line chart", [&] { type(QStringLiteral("000002")), press(Qt::Key_Return), press(Qt::Key_F5); }},
        {"company", [&] { type(QStringLiteral("600000")), press(Qt::Key_Return), press(Qt::Key_F10); }},
        {"self-selected list", [&] { press(Qt::Key_F6); }},
        {"index", [&] { press(Qt::Key_F3); }},
    };
    const Qt::Key keys[] = {Qt::Key_F2,  Qt::Key_F2,    Qt::Key_F5,     Qt::Key_F5,    Qt::Key_F6,   Qt::Key_F7,
                            Qt::Key_F7,  Qt::Key_F8,    Qt::Key_F9,     Qt::Key_F10,   Qt::Key_Escape, Qt::Key_Return,
                            Qt::Key_Up,  Qt::Key_Down,  Qt::Key_Left,   Qt::Key_Right, Qt::Key_PageDown, Qt::Key_PageUp,
                            Qt::Key_F3,  Qt::Key_F4};
    int number = 0;
    for (const auto& s : screens) {
        for (const Qt::Key key : keys) {
            mainView()->setFocus();
            s.open();
            QTest::qWait(50);
            const QString where = QStringLiteral("%1, key %2").arg(QLatin1String(s.screen)).arg(QKeySequence(key).toString());
            press(key);
            QTest::qWait(50);
            if (key == Qt::Key_F3) {
                EXPECT_TRUE(showsStock(QStringLiteral("999999"), 1)) << where.toStdString();
            } else if (key == Qt::Key_F4) {
                EXPECT_TRUE(showsStock(QStringLiteral("399001"), 0)) << where.toStdString();
            } else if (mainView()->currFunc == 6001) {
                EXPECT_TRUE(showsStock(stockScreen()->gpcode, -1, false)) << where.toStdString();
            }
            EXPECT_FALSE(windowTitle().trimmed().isEmpty()) << where.toStdString();
            if (key == Qt::Key_F7 || key == Qt::Key_F2)
                continue; // pressed twice: back as it was
            if (++number % 10 == 0) {
                // The chart's detail boxes and the wizard are shown over the chart.
                QList<const QWidget*> popUps;
                for (const QWidget* w : window()->findChildren<QWidget*>())
                    if (w->isVisible() && (qobject_cast<const DataDetailComponent*>(w) ||
                                           qobject_cast<const DataFxtDetailComponent*>(w) || qobject_cast<const EUKey*>(w)))
                        popUps << w;
                ASSERT_NO_FATAL_FAILURE(expectWhole(window(), where, number, popUps));
            }
        }
        // A code typed on the screen opens that stock.
        mainView()->setFocus();
        s.open();
        QTest::qWait(50);
        type(QStringLiteral("600176"));
        press(Qt::Key_Return);
        EXPECT_TRUE(showsStock(QStringLiteral("600176"), 1)) << s.screen;
    }
}

// The single-stock screen's menu and its order book's menu act on the stock shown.
TEST_F(EveryQuoteAction, TheStockScreensMenusActOnTheStockShown)
{
    const auto openStock = [&](const QString& code) {
        mainView()->setFocus();
        type(code);
        press(Qt::Key_Return);
        return showsStock(code);
    };
    ASSERT_TRUE(openStock(QStringLiteral("600004")));
    const QWidget* chart = stockScreen()->zst();
    const QPoint middle = chart->rect().center();

    click(chart, middle, Qt::RightButton);
    ASSERT_TRUE(choose(QStringLiteral("基本资料")));
    EXPECT_TRUE(showsCompany(QStringLiteral("600004")));

    ASSERT_TRUE(openStock(QStringLiteral("600004")));
    click(chart, middle, Qt::RightButton);
    ASSERT_TRUE(choose(QStringLiteral("切换")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return stockScreen()->showFlag == 2; }, support::kPatienceMs));
    EXPECT_TRUE(showsStock(QStringLiteral("600004")));
    click(stockScreen()->fxt(), stockScreen()->fxt()->rect().center(), Qt::RightButton);
    ASSERT_TRUE(choose(QStringLiteral("切换")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return stockScreen()->showFlag == 1; }, support::kPatienceMs));

    for (const char* step : {"下一支股票", "上一支股票"}) {
        const QString before = stockScreen()->gpcode;
        click(chart, middle, Qt::RightButton);
        ASSERT_TRUE(choose(QString::fromUtf8(step)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return stockScreen()->gpcode != before; }, support::kPatienceMs)) << step;
        EXPECT_TRUE(showsStock(stockScreen()->gpcode)) << step;
    }

    alerts.clear();
    const QString shown = stockScreen()->gpcode;
    click(chart, middle, Qt::RightButton);
    ASSERT_TRUE(choose(QStringLiteral("加入自选")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    EXPECT_TRUE(alerts.last().contains(shown)) << alerts.last().toStdString();

    click(chart, middle, Qt::RightButton);
    ASSERT_TRUE(choose(QStringLiteral("返回")));
    EXPECT_TRUE(showsGrid());

    // The order book's menu, which a press on a level brings: the ordinary buy and sell open the order form for
    // the stock shown, the quick ones the quick order window.
    ASSERT_TRUE(openStock(QStringLiteral("600000")));
    const QTableView* book = stockScreen()->hq()->findChild<QTableView*>(QStringLiteral("myTableView"));
    ASSERT_TRUE(book);
    for (const char* item : {"普通买入", "普通卖出"}) {
        clickRow(book, 6);
        ASSERT_TRUE(choose(QString::fromUtf8(item)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6101 && body()->wtView()->isVisible(); },
                                    support::kPatienceMs))
            << item;
        EXPECT_EQ(body()->wtView()->gpcodeText()->text(), QStringLiteral("600000")) << item;
    }
    clickRow(book, 2);
    ASSERT_TRUE(choose(QStringLiteral("撤单查询")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6104; }, support::kPatienceMs));
    clickRow(book, 3);
    ASSERT_TRUE(choose(QStringLiteral("闪电买入")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->fastWTWin && delegate->fastWTWin->isVisible(); },
                                support::kPatienceMs));
    EXPECT_EQ(delegate->fastWTWin->findChild<ETradeWTView*>()->gpcodeText()->text(), QStringLiteral("600000"));
    delegate->closeFastWT();

    // A right click on the book brings one menu, the screen's: the book's own comes with a press of the left button.
    clickRow(book, 6, Qt::RightButton);
    QMenu* menu = shownMenu();
    ASSERT_TRUE(menu);
    QTest::qWait(300); // past the book's report of the press
    QList<QMenu*> menus;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible())
            menus << m;
    ASSERT_EQ(menus.size(), 1);
    QStringList items;
    for (const QAction* a : menus.first()->actions())
        items << a->text();
    EXPECT_TRUE(items.join(u' ').contains(QStringLiteral("基本资料"))) << items.join(u' ').toStdString();
    menus.first()->close();
}

// A trade function chosen in the order book's menu with the trade panel hidden (F2) shows the panel with its
// screen, and the keyboard is where the trader sees it; nothing goes out to the trade site but the screen's query.
TEST_F(EveryQuoteAction, TheBooksTradeItemsShowTheHiddenPanel)
{
    mainView()->setFocus();
    type(QStringLiteral("600000"));
    press(Qt::Key_Return);
    ASSERT_TRUE(showsStock(QStringLiteral("600000")));
    const QTableView* book = stockScreen()->hq()->findChild<QTableView*>(QStringLiteral("myTableView"));
    ASSERT_TRUE(book);
    struct Case {
        const char* item;
        qint32 function;
    };
    for (const Case& c : {Case{"普通买入", 6101}, Case{"普通卖出", 6101}, Case{"撤单查询", 6104}}) {
        if (panel()->isVisible()) {
            mainView()->setFocus();
            press(Qt::Key_F2);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); }, support::kPatienceMs)) << c.item << ": F2";
        const qsizetype orders = site->sessions->loggedInAccount()->orders.size();
        clickRow(book, 6);
        ASSERT_TRUE(choose(QString::fromUtf8(c.item)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == c.function && panel()->isVisible(); },
                                    support::kPatienceMs))
            << c.item << ": the screen opened behind the hidden panel";
        window()->activateWindow(); // the window system's, given back as the menu goes
        ASSERT_TRUE(QTest::qWaitForWindowActive(window(), support::kPatienceMs));
        QTest::qWait(300);
        QWidget* keyboard = QApplication::focusWidget();
        EXPECT_TRUE(keyboard && keyboard->isVisible()) << c.item << ": the keyboard is in a hidden control";
        EXPECT_EQ(site->sessions->loggedInAccount()->orders.size(), orders) << c.item << ": an order went out";
    }
}

// Every index the menu charts, and F3 and F4: the volume axis of the intraday chart is labelled, not "0".
TEST_F(EveryQuoteAction, EveryIndexChartLabelsItsVolume)
{
    int indices = 0;
    const auto expectLabelled = [&](const std::string& what) {
        const DataZstComponent* zst = stockScreen()->zst();
        ASSERT_TRUE(QTest::qWaitFor([&] { return mainView()->currFunc == 6001 && zst->dataFlag && !zst->m_MinuteData.isEmpty(); },
                                    support::kPatienceMs))
            << what;
        // The five labels are the step's multiples.
        EXPECT_GT(zst->m_lVolStep, 0) << what << ": every volume label reads 0";
    };
    for (QAction* top : window()->findChild<QMenuBar*>()->actions())
        for (QAction* item : top->menu() ? top->menu()->actions() : QList<QAction*>())
            for (QAction* entry : item->menu() ? item->menu()->actions() : QList<QAction*>{item}) {
                const std::optional<KivMainMenu::ScreenRequest> request =
                    KivMainMenu::screenRequestForTag(entry->data().toInt());
                if (!request || request->typeID != 6001 || !EGetData::testZS(request->gpcode, request->setcode))
                    continue;
                ++indices;
                entry->trigger();
                ASSERT_TRUE(showsStock(request->gpcode, request->setcode)) << entry->text().toStdString();
                expectLabelled(entry->text().toStdString());
            }
    EXPECT_EQ(indices, 11);
    for (const Qt::Key key : {Qt::Key_F3, Qt::Key_F4}) {
        mainView()->setFocus();
        press(key);
        expectLabelled(QKeySequence(key).toString().toStdString());
    }
    // A stock's too.
    type(QStringLiteral("600000"));
    press(Qt::Key_Return);
    ASSERT_TRUE(showsStock(QStringLiteral("600000")));
    expectLabelled("600000");
}

// The positions' menu opens the order form for the row right-clicked: its code, and the holder of its market.
TEST_F(EveryTradeAction, ThePositionsMenuOpensTheFormForItsRow)
{
    for (const char* item : {"买入", "卖出"}) {
        for (int row = 0; row < 3; ++row) {
            ASSERT_NO_FATAL_FAILURE(openEntry(QStringLiteral("资金股份")));
            QTableView* table = tradeGrid(3);
            ASSERT_TRUE(table);
            const QString code = cellUnder(table, row, QStringLiteral("证券代码"));
            ASSERT_FALSE(code.isEmpty());
            clickRow(table, row, Qt::RightButton);
            ASSERT_TRUE(choose(QString::fromUtf8(item)));
            const ETradeWTView* form = body()->wtView();
            EXPECT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6101 && form->isVisible(); },
                                        support::kPatienceMs));
            EXPECT_EQ(tradeTitle(), QString::fromUtf8(item));
            EXPECT_EQ(form->gpcodeText()->text(), code) << item << " on row " << row;
            const QComboBox* holder = namedControl<QComboBox>(*form, "gddmCombobox");
            EXPECT_TRUE(QTest::qWaitFor([&] { return holder->currentText().contains(holderOf(code)); },
                                        support::kPatienceMs))
                << item << " " << code.toStdString() << ": the holder shown is " << holder->currentText().toStdString();
        }
    }
}

// After a click in the function tree the keyboard stays there where the screen opened has no field for it: the arrows
// open the next and the previous function, Return opens the current row again and folds a group; a screen with a
// field (the order form) takes the keyboard into its code.
TEST_F(EveryTradeAction, TheFunctionTreeKeepsTheKeyboardForItsLists)
{
    ASSERT_NO_FATAL_FAILURE(openEntry(QStringLiteral("当日委托")));
    QTreeWidget* outline = panel()->funcList()->funcList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == outline; }, support::kPatienceMs))
        << "the keyboard is in " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                                    : "nothing");
    auto entryAfter = [&](QTreeWidgetItem* item, int step) {
        const QModelIndex at = outline->indexFromItem(item);
        QModelIndex next = step > 0 ? outline->indexBelow(at) : outline->indexAbove(at);
        return outline->itemFromIndex(next);
    };
    QTreeWidgetItem* current = outline->currentItem();
    ASSERT_TRUE(current);
    for (const auto& [key, step] : {std::pair{Qt::Key_Down, 1}, std::pair{Qt::Key_Up, -1}}) {
        QTreeWidgetItem* next = entryAfter(current, step);
        ASSERT_TRUE(next);
        const QString name = next->text(0).trimmed();
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !tradeTitle().isEmpty() && name.contains(tradeTitle()); },
                                    support::kPatienceMs))
            << QKeySequence(key).toString().toStdString() << " to " << name.toStdString() << ": the title reads "
            << tradeTitle().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), outline);
        current = outline->currentItem();
    }
    // Return on a group folds it, and again unfolds it.
    QTreeWidgetItem* group = current->parent();
    ASSERT_TRUE(group);
    outline->setCurrentItem(group);
    QTest::keyClick(outline, Qt::Key_Return);
    EXPECT_FALSE(group->isExpanded());
    QTest::keyClick(outline, Qt::Key_Space);
    EXPECT_TRUE(group->isExpanded());
    // The order form takes the keyboard into its code.
    ASSERT_NO_FATAL_FAILURE(openEntry(QStringLiteral("买入")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == body()->wtView()->gpcodeText(); },
                                support::kPatienceMs));
}

// A code typed while the function tree holds the keyboard (a list opened from it, of the queries or the cancels)
// goes to the keyboard wizard, as one typed on any screen does, every digit of it; Return there opens the stock.
TEST_F(EveryTradeAction, ACodeTypedInTheFunctionTreeGoesToTheWizard)
{
    QTreeWidget* outline = panel()->funcList()->funcList();
    for (const char* entry : {"当日成交", "盘后委托撤单"}) {
        ASSERT_NO_FATAL_FAILURE(openEntry(QString::fromUtf8(entry)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == outline; },
                                    support::kPatienceMs)) << entry;
        type(QStringLiteral("600000"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return mainView()->keyShowFlag && !mainView()->euKey()->m_keyData.isEmpty(); },
                                    support::kPatienceMs))
            << entry << ": the keyboard is in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        EXPECT_EQ(mainView()->euKey()->myTextField()->text(), QStringLiteral("600000")) << entry;
        press(Qt::Key_Return);
        EXPECT_TRUE(showsStock(QStringLiteral("600000"), 1)) << entry;
    }
}

// The rows of the function tree that open a page of the firm's site in the quote area leave the keyboard in the
// tree, as its lists do: the arrows go on from one page to the next.
TEST_F(EveryTradeAction, TheArrowsGoOnThroughThePageRows)
{
    ETradeFuncListView* tree = panel()->funcList();
    QTreeWidget* outline = tree->funcList();
    openEveryTradeGroup();
    QTreeWidgetItem* first = nullptr;
    for (QTreeWidgetItemIterator it(outline); *it && !first; ++it)
        if ((*it)->text(0).trimmed() == QStringLiteral("专家在线"))
            first = *it;
    ASSERT_TRUE(first);
    const auto shows = [&](QTreeWidgetItem* row) {
        const QString page = QUrl(tree->webLinkAddress(row->text(0).trimmed())).fileName();
        return QTest::qWaitFor([&] {
            return mainView()->currFunc == 6007 && mainView()->webView()->address().contains(page);
        }, support::kPatienceMs);
    };
    outline->scrollToItem(first);
    click(outline->viewport(), outline->visualItemRect(first).center());
    ASSERT_TRUE(shows(first));
    for (QTreeWidgetItem* row = first; row;) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == outline; }, support::kPatienceMs))
            << row->text(0).trimmed().toStdString() << ": the keyboard is in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        QTreeWidgetItem* next = outline->itemBelow(row);
        if (!next)
            break;
        press(Qt::Key_Down);
        ASSERT_TRUE(shows(next)) << next->text(0).trimmed().toStdString() << " after a Down";
        row = next;
    }
}

// A quote list asked for while the function tree holds the keyboard (F6, a list from the menu) takes it once its
// page shows: the arrows move through its rows, not through the functions.
TEST_F(EveryTradeAction, AQuoteListAskedForFromTheFunctionTreeTakesTheKeyboard)
{
    QTreeWidget* outline = panel()->funcList()->funcList();
    const struct {
        const char* list;
        std::function<void()> open;
    } lists[] = {
        {"self-selected list", [&] { press(Qt::Key_F6); }},
        {"上证A股 from the menu", [&] { menuItem(QStringLiteral("上证A股"))->trigger(); }},
    };
    for (const auto& l : lists) {
        ASSERT_NO_FATAL_FAILURE(openEntry(QStringLiteral("当日委托")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == outline; },
                                    support::kPatienceMs)) << l.list;
        const QString title = tradeTitle();
        l.open();
        ASSERT_TRUE(showsGrid()) << l.list;
        ASSERT_TRUE(gridRows(2)) << l.list;
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == grid(); }, support::kPatienceMs))
            << l.list << ": the keyboard is in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        const qint32 before = grid()->selectIndex;
        press(Qt::Key_Down);
        EXPECT_NE(grid()->selectIndex, before) << l.list << ": Down left the grid's row as it was";
        EXPECT_EQ(tradeTitle(), title) << l.list << ": Down opened another function";
    }
}

// The market in session at ten in the morning, when the quote screens refresh themselves.
class TradingHoursAction : public EveryAction {
protected:
    void SetUp() override
    {
        marketNow = support::tradingMorning(QTime(10, 0));
        EveryAction::SetUp();
    }
};

// The quote grid's refresh in session leaves the keyboard where the user has it: in the function tree after a list
// opened from it, where the arrows go on opening the functions.
TEST_F(TradingHoursAction, TheQuoteGridsRefreshLeavesTheKeyboardInTheFunctionTree)
{
    ASSERT_TRUE(showsGrid());
    ASSERT_NO_FATAL_FAILURE(openEntry(QStringLiteral("当日委托")));
    QTreeWidget* outline = panel()->funcList()->funcList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == outline; }, support::kPatienceMs));
    int pages = 0;
    QObject::connect(gridTable()->model(), &QAbstractItemModel::modelReset, outline, [&] { ++pages; });
    // At least one answer of the grid's (the refresh in session asks every ten seconds): a request empties the
    // page, its answer fills it, each a reset.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages >= 2 && !grid()->gridArray.isEmpty(); }, support::kPatienceMs))
        << "the grid was not refreshed";
    EXPECT_EQ(QApplication::focusWidget(), outline)
        << "the keyboard is in "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    const QString next = outline->itemBelow(outline->currentItem())->text(0).trimmed();
    press(Qt::Key_Down);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tradeTitle() == next; }, support::kPatienceMs))
        << "Down to " << next.toStdString() << ": the title reads " << tradeTitle().toStdString();
}

// A click on a row of the positions, of the day's orders and deals, of the history and of the cancel list shows
// that row's stock in the quote area: its chart, its name in the title.
TEST_F(EveryTradeAction, ARowClickShowsThatRowsStock)
{
    for (const char* entry : {"资金股份", "当日委托", "当日成交", "撤单"}) {
        ASSERT_NO_FATAL_FAILURE(openEntry(QString::fromUtf8(entry)));
        QTableView* table = tradeGrid();
        ASSERT_TRUE(table) << entry;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QString code = cellUnder(table, row, QStringLiteral("证券代码"));
            ASSERT_FALSE(code.isEmpty()) << entry;
            clickRow(table, row);
            EXPECT_TRUE(showsStock(code)) << entry << " row " << row;
            // The grid keeps its rows.
            ASSERT_TRUE(tradeGrid(row + 1)) << entry;
        }
    }
}

// Every entry of the function tree whose grid has rows takes a click, a double click and a right click on each
// row, and the keys on the grid; the panel's title names a screen after each.
TEST_F(EveryTradeGridAction, EveryTradeGridsRowsTakeEveryClick)
{
    ETradeFuncListView* tree = panel()->funcList();
    QTreeWidget* outline = tree->funcList();
    for (int i = 0; i < outline->topLevelItemCount(); ++i)
        if (outline->topLevelItem(i)->childCount() > 0 && !outline->topLevelItem(i)->isExpanded())
            tree->openRow(qint32(tree->shownRows().indexOf(outline->topLevelItem(i)->text(0))));
    QStringList entries;
    for (qint32 row = 0; row < tree->shownRows().size(); ++row) {
        const Node* node = tree->nodeAtRow(row);
        if (node && !node->isGroup && node->ngnid >= 0 && tree->webLinkAddress(node->name).isEmpty() &&
            !entries.contains(node->name.trimmed()))
            entries << node->name.trimmed();
    }
    QStringList acted;
    int number = 100;
    for (const QString& entry : std::as_const(entries)) {
        ASSERT_NO_FATAL_FAILURE(openEntry(entry));
        QTest::qWait(200);
        QTableView* table = answeredTradeGrid();
        if (!table)
            continue;
        acted << entry;
        const int rows = table->model()->rowCount();
        for (int row = 0; row < rows; ++row) {
            ASSERT_NO_FATAL_FAILURE(openEntry(entry));
            table = tradeGrid(rows);
            if (!table)
                break;
            clickRow(table, row);
            QTest::qWait(50);
            doubleClick(table->viewport(), rowPoint(table, row));
            QTest::qWait(100);
            EXPECT_FALSE(tradeTitle().isEmpty()) << entry.toStdString() << " row " << row;
            ASSERT_NO_FATAL_FAILURE(openEntry(entry));
            table = tradeGrid(rows);
            if (!table)
                break;
            clickRow(table, row, Qt::RightButton);
            if (QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                menu->close();
            for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Return})
                press(key);
            QTest::qWait(50);
            EXPECT_FALSE(tradeTitle().isEmpty()) << entry.toStdString() << " row " << row;
        }
        ASSERT_NO_FATAL_FAILURE(expectWhole(window(), entry, ++number));
    }
    for (const char* e : {"资金股份", "当日委托", "当日成交", "撤单", "成交汇总"})
        EXPECT_TRUE(acted.contains(QString::fromUtf8(e))) << e << " of " << acted.join(QLatin1Char(' ')).toStdString();
}

// After 交易 > 退出交易 the single-stock screen's book shows the market's prices with their decimals, as before.
TEST_F(EveryTradeAction, TheBookKeepsItsDecimalsAfterTheTradeLogout)
{
    const auto bookPrices = [&] {
        QStringList prices;
        for (int row = 0; row < 10; ++row)
            prices << stockScreen()->hq()->bookCell(row, QStringLiteral("price")).text;
        return prices;
    };
    // The market's book at its clock, the asks from the fifth down, then the bids.
    const auto marketPrices = [&](const char* code, qint16 setcode) {
        const peers::MarketCharts::SessionQuote q =
            peers::MarketCharts::sessionQuote(*market.find(setcode, code), market.clock());
        QStringList prices;
        for (int i = 4; i >= 0; --i)
            prices << QString::number(double(q.askP[size_t(i)]), 'f', 2);
        for (int i = 0; i < 5; ++i)
            prices << QString::number(double(q.bidP[size_t(i)]), 'f', 2);
        return prices;
    };
    const auto expectTheMarketsBook = [&](const std::string& when) {
        for (const auto& stock : {std::pair{"000002", qint16(0)}, std::pair{"600000", qint16(1)}}) {
            const char* code = stock.first;
            const qint16 setcode = stock.second;
            mainView()->setFocus();
            type(QString::fromLatin1(code));
            press(Qt::Key_Return);
            ASSERT_TRUE(showsStock(QString::fromLatin1(code)));
            QStringList shown, expected;
            EXPECT_TRUE(QTest::qWaitFor([&] {
                shown = bookPrices();
                expected = marketPrices(code, setcode);
                return shown == expected;
            }, support::kPatienceMs))
                << when << " " << code << ": the book shows " << shown.join(QLatin1Char(' ')).toStdString()
                << ", the market " << expected.join(QLatin1Char(' ')).toStdString();
        }
    };
    expectTheMarketsBook("logged in");
    alertAnswer = 1;
    QAction* logout = menuItem(QStringLiteral("退出交易"));
    ASSERT_TRUE(logout);
    logout->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub().tradeLoginFlag; }, support::kPatienceMs));
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(), support::kPatienceMs));
    expectTheMarketsBook("logged out");
}

// 退出交易, a new trade login, then 切换用户 and another: each login builds the trade half of the model beside the
// quote half the main window kept, with the market-structure table that prices the books.
TEST_F(EveryTradeAction, TradingLeftAndEnteredAgainKeepsOneWholeModel)
{
    const auto expectWholeModel = [&](const std::string& when) {
        ASSERT_TRUE(hub().clientinfos) << when;
        const ClientInfo& model = *hub().clientinfos;
        EXPECT_FALSE(model.m_bonlyinithqinfo) << when;
        EXPECT_TRUE(model.logininfos) << when;
        EXPECT_FALSE(model.scinfos.m_scinfos.isEmpty()) << when;
        EXPECT_TRUE(hub().tradeLoginFlag) << when;
    };
    expectWholeModel("first login");
    const qsizetype hqSites = hub().clientinfos->localhqsites.tradesites.size();
    alertAnswer = 1;
    for (const int tag : {7101, 7102}) {
        delegate->menuClickTag(tag);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !hub().tradeLoginFlag; }, support::kPatienceMs)) << tag;
        ASSERT_TRUE(hub().clientinfos) << tag;
        EXPECT_FALSE(hub().clientinfos->scinfos.m_scinfos.isEmpty()) << tag;
        ASSERT_NO_FATAL_FAILURE(tradeLogIn()) << tag;
        expectWholeModel("after " + std::to_string(tag));
        EXPECT_EQ(hub().clientinfos->localhqsites.tradesites.size(), hqSites) << tag;
    }
}

} // namespace
