// Every screen a user opens from the main window's menus and from the trade function tree, against the loopback
// market and trade site, in a main window of a desktop's size: each is opened as the user opens it (the menu's
// item, a click on the tree's row), and each screen shows what it names. Its title names the entry, every text is
// whole in its box, and the screens that show data show it: an index's line and figures, the company's sections,
// the grid's rows, the day's deal in the deal summary and a header on every query grid. The status window shows
// its five rows whole; the login window and its settings sheet show every text whole too. All of it on a desktop
// whose default text is large. A picture of each screen goes under the build folder's "screens/every".

#include "MainWindowFixture.h"

#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/quotes/DataHqComponent.h"
#include "ui/quotes/EUF10.h"
#include "ui/quotes/EUGrid.h"
#include "ui/quotes/EUKey.h"
#include "ui/quotes/EUZst.h"
#include "ui/shell/EUMainView.h"
#include "ui/shell/EUSysStat.h"
#include "ui/shell/KivMainMenu.h"
#include "ui/shell/SysWindowControllers.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradeFuncListView.h"
#include "ui/trade/ETradeMainView.h"
#include "ui/trade/ETradeUserInfoView.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "ui/trade/ETradeWTView.h"
#include "support/Patience.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

// What a menu item names: its text before the key name (after a tab, or after a run of blanks).
QString entryOf(const QAction* item)
{
    return item->text().section(QLatin1Char('\t'), 0, 0).section(QStringLiteral("  "), 0, 0).trimmed();
}

class EveryScreen : public MainWindowFixture {};

// What a quote screen of a menu item shows once its data is in; the detail says what is missing.
bool quoteScreenShows(const EUMainView& view, const KivMainMenu::ScreenRequest& request, QString& detail)
{
    switch (request.typeID) {
    case 6001: {
        const EUZst* zst = view.euZst();
        const DataHqComponent* hq = zst->hq();
        detail = QStringLiteral("no quote");
        if (view.currFunc != 6001 || !hq->currInfo || (!request.gpcode.isEmpty() && hq->currInfo->gpcode != request.gpcode))
            return false;
        if (zst->showFlag == 2) {
            detail = QStringLiteral("no K-line bars drawn");
            return zst->fxt()->dataFlag && zst->fxt()->m_DrawNum > 0;
        }
        detail = QStringLiteral("no intraday line");
        return zst->zst()->dataFlag && !zst->zst()->m_MinuteData.isEmpty();
    }
    case 6004:
        detail = QStringLiteral("no grid rows");
        // The self-selected list of a new user is empty.
        return view.currFunc == 6004 && (request.pareOne == 100 || !view.euGrid()->gridArray.isEmpty());
    case 6006:
        detail = QStringLiteral("no company sections and text");
        return view.currFunc == 6006 && !view.euF10()->titleValue.isEmpty() &&
               !view.euF10()->textValue.trimmed().isEmpty();
    default:
        detail = QStringLiteral("not a quote screen");
        return false;
    }
}

} // namespace

TEST_F(EveryScreen, EveryMenuItemShowsWhatItNames)
{
    ASSERT_NO_FATAL_FAILURE(logIn());
    QMenuBar* bar = delegate->kivwindow->menuBar();
    int number = 0;
    QStringList seen;
    for (QAction* top : bar->actions()) {
        if (!top->menu())
            continue;
        QList<QAction*> items;
        for (QAction* a : top->menu()->actions()) {
            if (a->menu())
                items << a->menu()->actions();
            else
                items << a;
        }
        for (QAction* item : items) {
            if (item->isSeparator() || item->text().isEmpty())
                continue;
            const std::optional<KivMainMenu::ScreenRequest> request =
                KivMainMenu::screenRequestForTag(item->data().toInt());
            if (!request || request->typeID == 6007 || request->typeID == 6009)
                continue; // pages of the firm's site and the other windows are not quote screens
            const QString entry = entryOf(item);
            seen << entry;
            item->trigger();
            QString detail;
            EXPECT_TRUE(QTest::qWaitFor([&] { return quoteScreenShows(*mainView(), *request, detail); },
                                        support::kPatienceMs))
                << entry.toStdString() << ": " << detail.toStdString();
            // The title names the security shown, or the grid's category.
            QString named;
            if (request->typeID == 6001 || request->typeID == 6006) {
                const std::optional<SinHqInfo>& shown = mainView()->euZst()->hq()->currInfo;
                named = request->gpcode.isEmpty() ? (shown ? shown->gpname : QString())
                                                  : quotes.find(qint16(request->setcode), request->gpcode.toLatin1())->name;
                if (request->typeID == 6006)
                    named = hub().searchStockName(mainView()->euF10()->gpcode, mainView()->euF10()->setcode);
            } else if (request->typeID == 6004 && request->pareOne >= 0) {
                named = entry;
            }
            if (!named.isEmpty() || request->typeID == 6001) {
                EXPECT_TRUE(!named.isEmpty() && windowTitle().contains(named))
                    << entry.toStdString() << ": the title reads " << windowTitle().toStdString() << ", not "
                    << named.toStdString();
            }
            expectWhole(delegate->kivwindow.get(), entry, ++number);
        }
    }
    // The index menu's eleven entries, the categories and the rankings were all there.
    EXPECT_TRUE(seen.contains(QStringLiteral("上证180走势")) && seen.contains(QStringLiteral("沪深300指数")) &&
                seen.contains(QStringLiteral("上证A股")) && seen.contains(QStringLiteral("涨幅排名")))
        << seen.join(QLatin1Char(' ')).toStdString();
}

TEST_F(EveryScreen, TheIndexKeysDrawTheIndex)
{
    ASSERT_NO_FATAL_FAILURE(logIn());
    const struct {
        Qt::Key key;
        const char* code;
    } keys[] = {{Qt::Key_F3, "999999"}, {Qt::Key_F4, "399001"}};
    delegate->kivwindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->kivwindow.get(), support::kPatienceMs));
    for (const auto& k : keys) {
        mainView()->setFocus();
        ASSERT_TRUE(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), k.key);
        const EUZst* zst = mainView()->euZst();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return zst->hq()->currInfo && zst->hq()->currInfo->gpcode == QLatin1String(k.code) &&
                       zst->zst()->dataFlag && !zst->zst()->m_MinuteData.isEmpty();
            },
            support::kPatienceMs))
            << k.code;
        // The line and the figures: the chart's pane holds more than its grid and frame.
        const QImage chart = zst->zst()->grab().toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < chart.height(); y += 2)
            for (int x = 0; x < chart.width(); x += 2)
                colours.insert(chart.pixel(x, y));
        EXPECT_GE(colours.size(), 4) << k.code;
        EXPECT_TRUE(windowTitle().contains(quotes.find(qint16(k.code[0] == '9' ? 1 : 0), k.code)->name))
            << windowTitle().toStdString();
    }
}

TEST_F(EveryScreen, EveryTradeTreeEntryShowsWhatItNames)
{
    ASSERT_NO_FATAL_FAILURE(logIn());
    ETradeFuncListView* tree = panel()->funcList();
    QTreeWidget* outline = tree->funcList();
    openEveryTradeGroup();
    const QStringList rows = tree->shownRows();
    const QLabel* title = namedControl<QLabel>(*panel(), "titleText");
    int number = 100;
    QStringList opened;
    for (qint32 row = 0; row < rows.size(); ++row) {
        const Node* node = tree->nodeAtRow(row);
        if (!node || node->isGroup || node->ngnid < 0 || !tree->webLinkAddress(node->name).isEmpty())
            continue; // groups, and the rows that open the firm's pages
        const QString entry = node->name.trimmed();
        opened << entry;
        // The row clicked as the user clicks it.
        QTreeWidgetItem* item = nullptr;
        for (QTreeWidgetItemIterator it(outline); *it && !item; ++it)
            if ((*it)->text(0) == rows[row] && tree->shownRows().indexOf(rows[row]) == row)
                item = *it;
        ASSERT_TRUE(item) << entry.toStdString();
        outline->scrollToItem(item);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualItemRect(item).center());
        // The title names the entry (the table's title may be the entry's shorter name: "撤单" for "盘后委托撤单").
        EXPECT_TRUE(QTest::qWaitFor([&] { return !title->text().isEmpty() && entry.contains(title->text()); },
                                    support::kPatienceMs))
            << entry.toStdString() << ": the title reads " << title->text().toStdString();
        ETradeBodyView* body = panel()->bodyView();
        if (body->currFunc == 6102) {
            // A query grid shows its columns, and the deal summary the day's deal.
            const QAbstractItemModel* grid = namedControl<QTableView>(*body->userInfo(), "myTableView")->model();
            const bool summary = entry == QStringLiteral("成交汇总");
            EXPECT_TRUE(QTest::qWaitFor([&] { return grid->columnCount() > 0 && (!summary || grid->rowCount() > 0); },
                                        support::kPatienceMs))
                << entry.toStdString() << ": " << grid->columnCount() << " columns, " << grid->rowCount() << " rows";
            if (summary && grid->rowCount() > 0) {
                EXPECT_EQ(grid->index(0, 0).data().toString(), QStringLiteral("000001"));
            }
        }
        QTest::qWait(200); // the answers that follow the first (the funds bar) come in
        expectWhole(delegate->kivwindow.get(), entry, ++number);
    }
    for (const char* e : {"科创板盘后定价买入", "盘后当日委托", "成交汇总", "中签查询", "新股申购额度查询", "转账查询"})
        EXPECT_TRUE(opened.contains(QString::fromUtf8(e))) << e;
}

// The after-hours lists after a history: each shows the columns its answer names, with no rows for an account that
// placed no after-hours order, and the list's button says it refreshes.
TEST_F(EveryScreen, TheAfterHoursListsShowTheirColumnsAfterAHistory)
{
    ASSERT_NO_FATAL_FAILURE(logIn());
    auto headers = [](const QTableView* table) {
        QStringList out;
        for (int c = 0; c < table->model()->columnCount(); ++c)
            if (!table->isColumnHidden(c))
                out << table->model()->headerData(c, Qt::Horizontal).toString().trimmed();
        return out;
    };
    ETradeBodyView* body = panel()->bodyView();
    const QTableView* grid = namedControl<QTableView>(*body->userInfo(), "myTableView");
    const QPushButton* refresh = namedControl<QPushButton>(*body->userInfo(), "refreshButton");

    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("历史成交")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return headers(grid).contains(QStringLiteral("时间")); }, support::kPatienceMs))
        << headers(grid).join(u' ').toStdString();
    EXPECT_EQ(refresh->text(), QStringLiteral("查询"));

    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("盘后当日委托")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return headers(grid).contains(QStringLiteral("状态说明")); }, support::kPatienceMs))
        << headers(grid).join(u' ').toStdString();
    EXPECT_FALSE(headers(grid).contains(QStringLiteral("时间"))) << headers(grid).join(u' ').toStdString();
    EXPECT_EQ(grid->model()->rowCount(), 0);
    EXPECT_FALSE(grid->horizontalHeader()->isHidden());
    EXPECT_EQ(refresh->text(), QStringLiteral("刷新"));

    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("盘后委托撤单")));
    const QTableView* cancels = namedControl<QTableView>(*body->wtCancel(), "myTableView");
    EXPECT_TRUE(QTest::qWaitFor([&] { return headers(cancels).contains(QStringLiteral("证券代码")); },
                                support::kPatienceMs))
        << headers(cancels).join(u' ').toStdString();
    EXPECT_EQ(cancels->model()->rowCount(), 0);
    EXPECT_FALSE(cancels->horizontalHeader()->isHidden());
    expectWhole(delegate->kivwindow.get(), QStringLiteral("盘后委托撤单"), 90);
}

TEST_F(EveryScreen, TheStatusWindowShowsItsFiveRowsWhole)
{
    ASSERT_NO_FATAL_FAILURE(logIn());
    QAction* status = nullptr;
    for (QAction* a : delegate->kivwindow->menuBar()->actions().first()->menu()->actions())
        if (a->text() == QStringLiteral("系统状态"))
            status = a;
    ASSERT_TRUE(status);
    status->trigger();
    KivWindow* window = delegate->sysStatWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, support::kPatienceMs));
    const QTableView* table = namedControl<QTableView>(*delegate->sysStatController()->mainView(), "myTableView");
    ASSERT_EQ(table->model()->rowCount(), 5);
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(table->rowHeight(row), 20) << "rows keep their height whatever the style's least for its font";
    const QRect last = table->visualRect(table->model()->index(4, 1));
    EXPECT_TRUE(table->viewport()->rect().contains(last)) << "the fifth row lies at " << last.y() << " in a table "
                                                          << table->viewport()->height() << " high";
    EXPECT_TRUE(table->model()->index(4, 1).data().toString().contains(QString::number(tradeServer.serverPort())));
    expectWhole(window, QStringLiteral("系统状态"), 200);
}

TEST_F(EveryScreen, TheLoginWindowAndItsSettingsSheetAreWhole)
{
    launch();
    KivWindow* login = delegate->loginWin.get();
    ASSERT_TRUE(QTest::qWaitFor([&] { return login->isVisible(); }, support::kPatienceMs));
    expectWhole(login, QStringLiteral("登录"), 300);
    QPushButton* settings = namedControl<QPushButton>(*delegate->loginView(), "txSetButton");
    QTest::mouseClick(settings, Qt::LeftButton, {}, settings->rect().center());
    KivWindow* sheet = delegate->sysConfigWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, support::kPatienceMs));
    expectWhole(sheet, QStringLiteral("系统设置"), 301);
}

TEST_F(EveryScreen, TheTablesRowsKeepTheirHeight)
{
    ASSERT_NO_FATAL_FAILURE(logIn());
    // The positions' grid, which the trade panel opens with, and the keyboard wizard over the quote grid: rows of
    // 20 points whatever the style's least for its font, the last position inside its table.
    const auto expectRowsOf20 = [](const std::string& name, const QTableView* table, int rows) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return table->verticalHeader()->count() == rows; },
                                    support::kPatienceMs)) << name;
        for (int row = 0; row < rows; ++row)
            EXPECT_EQ(table->rowHeight(row), 20) << name << " row " << row;
    };
    const QTableView* positions = namedControl<QTableView>(*panel()->bodyView()->userInfo(), "myTableView");
    expectRowsOf20("positions", positions, 3);
    const QRect last = positions->visualRect(positions->model()->index(2, 0));
    EXPECT_TRUE(positions->viewport()->rect().contains(last))
        << "the last position lies at " << last.y() << " in a table " << positions->viewport()->height() << " high";
    delegate->kivwindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->kivwindow.get(), support::kPatienceMs));
    mainView()->setFocus();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("600"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mainView()->keyShowFlag && !mainView()->euKey()->m_keyData.isEmpty(); },
                                support::kPatienceMs));
    expectRowsOf20("keyboard wizard", namedControl<QTableView>(*mainView()->euKey(), "myTableView"),
                   int(mainView()->euKey()->m_keyData.size()));
}
