// What the trade panel and the menus draw: the lists beside the order form and the transfers without a band above
// their headers, the after-hours cancel's title, the shipped function tree's fold marks and indents, and the
// category and ranking menus' marks following the grid.

#include "TradeFrameFixture.h"
#include "support/NamedControl.h"

#include "ui/shell/KivMainMenu.h"
#include "ui/trade/ETradeFuncListView.h"
#include "ui/trade/ETradeMainView.h"
#include "ui/trade/ETradeUserInfoView.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QScrollArea>

#include <algorithm>

namespace {

class TradeScreensDrawn : public TradeFrameFixture {};

} // namespace

// The list beside the order form (new shares, positions) and the transfers' history have no query bar: the bar's
// band is the grid's, not a black strip above its headers. A list with its bar keeps the band for it.
TEST_F(TradeScreensDrawn, AListWithoutItsBarTakesTheBarsBand)
{
    ETradeUserInfoView view(&hub, QRect(0, 0, 840, 300), 2);
    view.show();
    QWidget* scroll = namedControl<QWidget>(view, "scrollView");
    const struct {
        qint32 query;
        bool bar;
        int top;
    } cases[] = {{123, false, 0}, {116, false, 0}, {6, false, 0}, {12, true, 25}, {116, true, 25}};
    for (const auto& c : cases) {
        view.tag = c.query;
        view.toolbarShowFlag = c.bar;
        view.setFrame(QRect(0, 0, 840, 300 + c.query % 7)); // a new size each time, as the body's re-layouts
        EXPECT_EQ(scroll->geometry().top(), c.top) << c.query << (c.bar ? " with" : " without") << " its bar";
        EXPECT_EQ(scroll->geometry().bottom(), view.height() - 1) << c.query;
    }
}

TEST_F(TradeScreensDrawn, TheAfterHoursCancelNamesItsScreen)
{
    ETradeMainView frame(QRect(0, 0, 1240, 285), &hub);
    frame.dealTitleAndButton(6104, 138);
    EXPECT_EQ(namedControl<QLabel>(frame, "titleText")->text(), QStringLiteral("盘后委托撤单"));
    frame.dealTitleAndButton(6104, 7);
    EXPECT_EQ(namedControl<QLabel>(frame, "titleText")->text(), QStringLiteral("撤单"));
}

// The shipped tree: every group shows whether it is open (服务 had no mark and read as a function), and every
// child's text starts where its siblings' do (the 盘后 rows, 我的投资顾问 and 软件操作向导 stood left of them).
TEST_F(TradeScreensDrawn, EveryGroupShowsItsMarkAndEveryChildStartsWithItsSiblings)
{
    platform::Bundle::setResourceRoot(QStringLiteral(QH_RESOURCES));
    ETradeFuncListView tree(QRect(0, 0, 200, 400), &hub);
    tree.segmentClick(); // every group open
    const Node& root = tree.rootNode();
    QStringList groups;
    for (const auto& top : root.children)
        if (top->isGroup)
            groups << top->name;
    ASSERT_TRUE(groups.contains(QStringLiteral("服务")));
    int children = 0;
    for (const QString& row : tree.shownRows()) {
        const QString text = row.trimmed();
        const bool group = std::any_of(groups.begin(), groups.end(), [&](const QString& g) {
            return text == QStringLiteral("－ %1").arg(g).trimmed();
        });
        if (group)
            continue;
        const bool topLevel = std::any_of(root.children.begin(), root.children.end(),
                                          [&](const auto& top) { return !top->isGroup && top->name == text; });
        if (topLevel) {
            EXPECT_TRUE(row.startsWith(QStringLiteral("    ")) && row[4] != QLatin1Char(' ')) << row.toStdString();
            continue;
        }
        ++children;
        EXPECT_EQ(row.indexOf(text), 7) << "a child row reads \"" << row.toStdString() << "\"";
    }
    EXPECT_GT(children, 20);
    for (const QString& group : groups) {
        const QStringList rows = tree.shownRows();
        EXPECT_TRUE(rows.contains(QStringLiteral("－ %1").arg(group))) << group.toStdString();
    }
}

// The category and ranking menus mark the grid's list and order, and no item when the grid shows one they have no
// item for: 中小企业 stayed marked while the self-selected list or 科创CDR showed.
TEST_F(TradeScreensDrawn, TheCategoryAndRankingMarksFollowTheGrid)
{
    QMainWindow window;
    KivMainMenu menu(window.menuBar(), {}, {});
    menu.initFuncMenu(0, {}, false);
    const auto marked = [](const QMenu* m) {
        QStringList on;
        for (const QAction* action : m->actions())
            if (action->isChecked())
                on << action->text();
        return on;
    };
    menu.dealSortSelect(12, 14);
    EXPECT_EQ(marked(menu.coltMenu()), QStringList{QStringLiteral("中小企业\t9")});
    EXPECT_EQ(marked(menu.sortMenu()), QStringList{QStringLiteral("涨幅排名")});
    menu.dealSortSelect(100, 0); // the self-selected list, in its own order
    EXPECT_TRUE(marked(menu.coltMenu()).isEmpty());
    EXPECT_EQ(marked(menu.sortMenu()), QStringList{QStringLiteral("分类行情显示")});
    menu.dealSortSelect(12, 14);
    menu.dealSortSelect(11038, 2); // 科创CDR sorted by a header the ranking menu has no item for (昨收)
    EXPECT_TRUE(marked(menu.coltMenu()).isEmpty());
    EXPECT_TRUE(marked(menu.sortMenu()).isEmpty());
}
