// The trade panel in the main window, logged in to the loopback trade server with the loopback quote server
// serving the market: the strip's "买入" and the tree open the order form beside the query grid through the main
// view, and the collateral-transfer login sends request 125 with the ordinary account's texts and takes the
// holders it gets back. A picture of the whole main window is saved under the build folder.

#include "TextFitCheck.h"
#include "TradePanelRoad.h"
#include "client/trade/TradeReplies.h"
#include "support/NamedControl.h"
#include "support/Patience.h"

#include <QDir>
#include <functional>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

TEST_F(TradePanelRoad, BuyingOpensTheOrderFormBesideTheQueryGrid)
{
    ETradeBodyView* body = panel->bodyView();
    QTest::mouseClick(panel->button(ETradeMainView::kBuy), Qt::LeftButton);
    EXPECT_EQ(body->currFunc, 6101);
    EXPECT_EQ(body->wtView()->tag(), 0);
    EXPECT_EQ(hub.tradeType, 0);
    EXPECT_FALSE(body->wtView()->isHidden());
    EXPECT_FALSE(body->userInfo()->isHidden());
    EXPECT_EQ(body->wtView()->geometry(), QRect(0, 0, 400, body->height()));
    EXPECT_EQ(body->userInfo()->geometry().x(), 400);
    EXPECT_EQ(body->userInfo()->tag, 6);
    EXPECT_EQ(namedControl<QLabel>(*panel, "titleText")->text(), QStringLiteral("买入"));
    EXPECT_TRUE(panel->button(ETradeMainView::kBuy)->isChecked());
    EXPECT_EQ(panel->titleColor(ETradeMainView::kBuy), QColor(Qt::red));
    const Node* selected = panel->funcList()->nodeAtRow(panel->funcList()->selectedRow());
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->name, QStringLiteral("买入"));
    // The grid beside the form lists the positions the server holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !body->userInfo()->showDataArray.isEmpty(); }, support::kPatienceMs));
    EXPECT_TRUE(body->refreshPending());

    // The tree's "卖出" goes the same way round through the main view.
    QTreeWidget* tree = panel->funcList()->funcList();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(1)).center());
    EXPECT_EQ(body->wtView()->tag(), 1);
    EXPECT_EQ(hub.tradeType, 1);
    EXPECT_EQ(namedControl<QLabel>(*panel, "titleText")->text(), QStringLiteral("卖出"));
    EXPECT_TRUE(panel->button(ETradeMainView::kSell)->isChecked());
    EXPECT_EQ(panel->funcList()->selectedRow(), 1);

    QTest::mouseClick(panel->button(ETradeMainView::kBuy), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !body->userInfo()->showDataArray.isEmpty(); }, support::kPatienceMs));
    QTest::qWait(200);
    const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR "/screens");
    QDir().mkpath(folder);
    ASSERT_TRUE(view->grab().save(folder + QStringLiteral("/trade_panel_main_window.png")));
}

// A function opened from the tree, as the user opens it, is the one row the tree shows highlighted: the order
// form's "买入" highlighted before does not stay lit beside another function's view.
TEST_F(TradePanelRoad, AFunctionOpenedFromTheTreeIsTheOneRowShownHighlighted)
{
    const struct {
        const char* name;
        qint32 function;
    } cases[] = {
        {"修改密码", 6107},
        {"资金股份", 6102},
        {"当日委托", 6104},
        {"银证转账", 6103},
    };
    ETradeBodyView* body = panel->bodyView();
    QTreeWidget* tree = panel->funcList()->funcList();
    const auto rowOf = [&](const QString& name) -> QTreeWidgetItem* {
        const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchContains | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    };
    // Whether the row's middle is painted in the selection's colour.
    const auto lit = [&](QTreeWidgetItem* item) {
        tree->scrollToItem(item);
        const QImage shown = tree->viewport()->grab().toImage();
        const QRect row = tree->visualItemRect(item);
        const QColor highlight = tree->palette().color(QPalette::Active, QPalette::Highlight);
        int hits = 0;
        for (int x = row.left() + 2; x < row.right() - 2; x += 4)
            hits += QColor(shown.pixel(x, row.center().y())) == highlight;
        return hits > 3;
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        QTest::mouseClick(panel->button(ETradeMainView::kBuy), Qt::LeftButton);
        QTreeWidgetItem* buy = rowOf(QStringLiteral("买入"));
        ASSERT_TRUE(buy);
        ASSERT_TRUE(lit(buy)) << c.name;
        QTreeWidgetItem* item = rowOf(name);
        ASSERT_TRUE(item) << c.name;
        // A folded group is unfolded first, as the user does, by a click on it.
        if (item->parent() && !item->parent()->isExpanded()) {
            tree->scrollToItem(item->parent());
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item->parent()).center());
        }
        tree->scrollToItem(item);
        ASSERT_FALSE(tree->visualItemRect(item).isEmpty()) << c.name;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
        EXPECT_EQ(body->currFunc, c.function) << c.name;
        const Node* selected = panel->funcList()->nodeAtRow(panel->funcList()->selectedRow());
        ASSERT_TRUE(selected) << c.name;
        EXPECT_EQ(selected->name, name);
        EXPECT_EQ(tree->selectedItems().size(), 1) << c.name;
        EXPECT_TRUE(lit(item)) << c.name;
        EXPECT_FALSE(lit(buy)) << c.name;
    }
}

// The positions beside the order form, asked for twice before the first answer is in (the form opened twice in a
// row): the second answer replaces the rows instead of adding to them, so each position shows once, and the
// table shows every row it holds.
TEST_F(TradePanelRoad, OverlappingPositionQueriesShowEachPositionOnce)
{
    ETradeBodyView* body = panel->bodyView();
    const auto positionQueries = [&] {
        qsizetype n = 0;
        for (const peers::TradeRequest& r : tradeServer.requests())
            n += r.funcId() == 1114;
        return n;
    };
    const qsizetype before = positionQueries();
    QTest::mouseClick(panel->button(ETradeMainView::kBuy), Qt::LeftButton);
    QTest::mouseClick(panel->button(ETradeMainView::kBuy), Qt::LeftButton);
    // Both queries sent and both answers taken: nothing waits to go out or to come in.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return positionQueries() >= before + 2 && hub.g_TradeComm->queuedRequests() == 0 &&
                   !hub.g_TradeComm->brecvingflag() && !body->userInfo()->m_bbusy;
        },
        support::kPatienceMs));
    QCoreApplication::processEvents();
    ETradeUserInfoView* list = body->userInfo();
    QStringList codes;
    for (const QueryRow& row : list->showDataArray)
        codes << row.cells.value(0);
    ASSERT_FALSE(codes.isEmpty());
    EXPECT_EQ(QSet<QString>(codes.cbegin(), codes.cend()).size(), codes.size()) << qPrintable(codes.join(' '));
    const QTableView* table = namedControl<QTableView>(*list, "myTableView");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->model()->rowCount(), codes.size());
    // Every row lies within the table the scroll view shows.
    const QModelIndex last = table->model()->index(int(codes.size()) - 1, 0);
    EXPECT_TRUE(table->viewport()->rect().contains(table->visualRect(last)))
        << "the table shows " << table->viewport()->height() << " pixels of rows";
}

// The positions page with its funds bar shows every position its grid holds, whether the funds answer comes
// or fails: the table is never left at the height of its header.
TEST_F(TradePanelRoad, ThePositionsPageShowsEveryRowItHolds)
{
    const struct {
        const char* what;
        bool fundsFail;
    } cases[] = {
        {"with the funds", false},
        {"without the funds", true},
    };
    for (const auto& c : cases) {
        alerts.clear();
        if (c.fundsFail)
            tradeServer.setHandler(104, [](const peers::TradeRequest&) { return QStringLiteral("F|-1|资金查询失败"); });
        const int fundsBefore = tradeRequests(104);
        QTest::mouseClick(panel->button(ETradeMainView::kBuy), Qt::LeftButton);
        QTest::mouseClick(panel->button(ETradeMainView::kPosition), Qt::LeftButton);
        ETradeBodyView* body = panel->bodyView();
        ETradeUserInfoView* list = body->userInfo();
        // Until the funds are answered too: a late funds answer of the case before ends the busy state early, and
        // the page's own funds answer lays the table out.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return body->currFunc == 6102 && !list->showDataArray.isEmpty() && !list->m_bbusy &&
                       tradeRequests(104) > fundsBefore && hub.g_TradeComm->queuedRequests() == 0 &&
                       !hub.g_TradeComm->brecvingflag();
            },
            support::kPatienceMs))
            << c.what;
        // The table lays out the rows it was handed on a later turn.
        EXPECT_TRUE(QTest::qWaitFor([&] { return TextFitCheck::settled(list); }, support::kPatienceMs)) << c.what;
        EXPECT_TRUE(list->toolbarShowFlag) << c.what;
        EXPECT_EQ(alerts.isEmpty(), !c.fundsFail) << c.what << qPrintable(alerts.join('|'));
        const QTableView* table = namedControl<QTableView>(*list, "myTableView");
        const QScrollArea* scroll = namedControl<QScrollArea>(*list, "scrollView");
        ASSERT_TRUE(table && scroll) << c.what;
        const int rows = table->model()->rowCount();
        ASSERT_EQ(rows, list->showDataArray.size()) << c.what;
        // Each row lies whole in what the scroll view shows of the table.
        QWidget* shown = scroll->viewport();
        for (int row = 0; row < rows; ++row) {
            const QRect cell = table->visualRect(table->model()->index(row, 0));
            const QRect inView(table->viewport()->mapTo(shown, cell.topLeft()), cell.size());
            EXPECT_TRUE(table->viewport()->rect().contains(cell) && shown->rect().contains(inView))
                << c.what << ": row " << row << " of " << rows;
        }
    }
}

TEST_F(TradePanelRoad, CollateralLoginSendsTheOrdinaryAccountAndTakesItsHolders)
{
    ASSERT_TRUE(hub.clientinfos->m_DBPHZblocking);
    view->getTradeProcess(QString(), -1, 6101, 8, 1, QString());
    DBPHZLockScreen* login125 = panel->dbphzLockscreen();
    ASSERT_FALSE(login125->isHidden());
    EXPECT_TRUE(panel->bodyView()->isHidden());
    EXPECT_EQ(namedControl<QLabel>(*panel, "titleText")->text(), QStringLiteral("担保品划转"));

    hub.gddmDBPHZ = {QVariantMap{{QStringLiteral("gddm"), QStringLiteral("old")}}};
    namedControl<QLineEdit>(*login125, "ptGDDMText")->setText(QStringLiteral("87654321"));
    namedControl<QLineEdit>(*login125, "passwordText")->setText(QStringLiteral("246810"));
    QTest::mouseClick(namedControl<QPushButton>(*login125, "doneButton"), Qt::LeftButton);
    // The password is kept only for building the request.
    EXPECT_TRUE(hub.saveDate.DBPHZ_dfmm().isEmpty());
    EXPECT_TRUE(namedControl<QLineEdit>(*login125, "passwordText")->text().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub.clientinfos->m_DBPHZblocking; }, support::kPatienceMs));
    const peers::TradeRequest* request = lastTrade(1122);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->reqIndex(), DBPHZLockScreen::kHolderQuery);
    EXPECT_EQ(request->fields.value(QStringLiteral("F110")), QStringLiteral("7"));
    EXPECT_EQ(request->fields.value(QStringLiteral("F113")), QStringLiteral("1"));
    EXPECT_EQ(request->fields.value(QStringLiteral("F298")), QStringLiteral("87654321"));
    EXPECT_EQ(request->fields.value(QStringLiteral("F158")), QStringLiteral("246810"));
    EXPECT_EQ(request->fields.value(QStringLiteral("F120")), QStringLiteral("12345678"));

    // The answer's rows replace the list, the panel goes and the order form loads them.
    ASSERT_EQ(hub.gddmDBPHZ.size(), 3);
    const QVariantMap first = hub.gddmDBPHZ[0].toMap();
    EXPECT_EQ(first.value(QStringLiteral("gddm")).toString(), QStringLiteral("0012345678"));
    EXPECT_EQ(first.value(QStringLiteral("zjzh")).toString(), QStringLiteral("12345678"));
    EXPECT_EQ(first.value(QStringLiteral("zhlb")).toString(), QStringLiteral("0"));
    EXPECT_EQ(first.value(QStringLiteral("xw")).toString(), QStringLiteral("077011"));
    EXPECT_TRUE(login125->isHidden());
    EXPECT_FALSE(panel->bodyView()->isHidden());
    EXPECT_EQ(hub.DBPHZGDDMArray.size(), 3);
    EXPECT_TRUE(alerts.isEmpty()) << qPrintable(alerts.join('|'));
    // The keyboard its 确定 held goes with it to the function tree beside it, not to a control it hid.
    QWidget* keys = window->focusWidget();
    EXPECT_EQ(keys, panel->funcList()->funcList()) << "the keyboard is in " << (keys ? keys->objectName().toStdString() : "nothing");
}

TEST_F(TradePanelRoad, ACollateralLoginWithoutRowsEmptiesTheListAndKeepsThePanelSilently)
{
    view->getTradeProcess(QString(), -1, 6101, 8, 1, QString());
    DBPHZLockScreen* login125 = panel->dbphzLockscreen();
    const QVariantList kept = {QVariantMap{{QStringLiteral("gddm"), QStringLiteral("kept")}}};
    struct Case {
        const char* name;
        std::function<QString(const peers::TradeRequest&)> answer;
    };
    const Case cases[] = {
        {"refused", [](const peers::TradeRequest&) { return QStringLiteral("F|-61|对方账户密码错误"); }},
        {"no rows", [](const peers::TradeRequest&) { return peers::tradeTable({{123, QStringLiteral("股东代码")}}, {}); }},
    };
    for (const Case& c : cases) {
        hub.gddmDBPHZ = kept;
        alerts.clear();
        tradeServer.setHandler(1122, c.answer);
        namedControl<QLineEdit>(*login125, "ptGDDMText")->setText(QStringLiteral("87654321"));
        QTest::mouseClick(namedControl<QPushButton>(*login125, "doneButton"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return hub.gddmDBPHZ.isEmpty(); }, support::kPatienceMs)) << c.name;
        EXPECT_TRUE(alerts.isEmpty()) << c.name << ": " << qPrintable(alerts.join('|'));
        EXPECT_TRUE(hub.clientinfos->m_DBPHZblocking) << c.name;
        EXPECT_FALSE(login125->isHidden()) << c.name;
        EXPECT_EQ(namedControl<QLineEdit>(*login125, "ptGDDMText")->text(), QStringLiteral("87654321")) << c.name;
    }
    // A reply under any other index empties the list too, and takes nothing from its rows.
    hub.gddmDBPHZ = kept;
    ParseRecv other = replyOf(peers::tradeTable({{123, QStringLiteral("股东代码")}}, {{QStringLiteral("A1")}}));
    ASSERT_EQ(other.nrownum, 1);
    login125->OnReceiveData(5, &other);
    EXPECT_TRUE(hub.gddmDBPHZ.isEmpty());
    EXPECT_FALSE(login125->isHidden());
    // Any other function takes the panel away while the flag is still set.
    view->getTradeProcess(QString(), -1, 6102, 6, 1, QString());
    EXPECT_TRUE(login125->isHidden());
    EXPECT_FALSE(panel->bodyView()->isHidden());
}

} // namespace
