// What the quote screens draw, as a user acts on them: the grid's far columns reached by keys, by the bar of its
// bottom strip and by a ranking, only whole columns shown; the strip's buttons following a switch; the headers' sort
// marks and the band past their last column; the menus' key hints in one column.

#include "support/NamedControl.h"
#include "support/Patience.h"

#include "ui/kit/KivBundleImage.h"
#include "ui/kit/KivMenu.h"
#include "ui/kit/iTableColumnHeaderCell.h"
#include "ui/quotes/EUGrid.h"

#include "MainViewRecorder.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class GridColumns : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.resize(1440, 700);
        grid = new EUGrid(QRect(0, 0, 1440, 600), nullptr, &host);
        grid->setFrame(QRect(0, 0, 1440, 600));
        host.show();
    }
    void press(int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        grid->dealKeyBoardEvent(&event);
    }
    EuTableView* table() const { return namedControl<EuTableView>(*grid, "tableView"); }
    QScrollBar* bar() const { return namedControl<QScrollBar>(*grid, "columnBar"); }
    // The columns the table shows whole, by title, and whether any is cut at its edge.
    QStringList shownTitles() const
    {
        QStringList titles;
        for (int c : grid->shownColumns())
            titles << QString::fromUtf8(EUGrid::columns()[c].title);
        return titles;
    }
    bool cutAtEdge() const
    {
        for (int section = 0; section < table()->model()->columnCount(); ++section) {
            if (table()->isColumnHidden(section))
                continue;
            const int right = table()->columnViewportPosition(section) + table()->columnWidth(section);
            if (right > table()->viewport()->width())
                return true;
        }
        return false;
    }

    QWidget host;
    EUGrid* grid = nullptr;
};

} // namespace

TEST_F(GridColumns, FarColumnsAreReachedWholeByKeysAndBar)
{
    // At 1440 points the columns past 总股本 do not fit: none is shown cut, and the bar says more lie right.
    EXPECT_FALSE(cutAtEdge());
    EXPECT_TRUE(shownTitles().contains(QStringLiteral("涨幅")));
    EXPECT_FALSE(shownTitles().contains(QStringLiteral("外盘")));
    ASSERT_TRUE(bar()->isVisibleTo(grid));
    EXPECT_EQ(bar()->value(), 0);

    // Right moves one column at a time until the last is in sight, and no further.
    QStringList before = shownTitles();
    for (int i = 0; i < 30; ++i)
        press(Qt::Key_Right);
    EXPECT_TRUE(shownTitles().contains(QStringLiteral("外盘")));
    EXPECT_TRUE(shownTitles().contains(QStringLiteral("总市值")));
    EXPECT_TRUE(shownTitles().contains(QStringLiteral("市盈(动)")));
    EXPECT_FALSE(shownTitles().contains(QStringLiteral("涨幅")));
    EXPECT_FALSE(cutAtEdge());
    EXPECT_EQ(bar()->value(), bar()->maximum());
    const QStringList atEnd = shownTitles();
    press(Qt::Key_Right);
    EXPECT_EQ(shownTitles(), atEnd);

    // Left comes back to the first; the bar follows and moves them too.
    for (int i = 0; i < 30; ++i)
        press(Qt::Key_Left);
    EXPECT_EQ(shownTitles(), before);
    bar()->setValue(2);
    EXPECT_EQ(grid->firstShownColumn(), EUGrid::kFixedColumns + 2);
    EXPECT_FALSE(cutAtEdge());

    // A grid wide enough for every column has nothing to reach.
    grid->setFrame(QRect(0, 0, 2000, 600));
    EXPECT_EQ(shownTitles().size(), EUGrid::kColumns - EUGrid::kFixedColumns);
    EXPECT_FALSE(bar()->isVisibleTo(grid));
}

TEST_F(GridColumns, ARankingFromTheMenuBringsItsColumnIntoSight)
{
    const struct {
        qint32 coltype;
        const char* title;
    } rankings[] = {{39, "总市值"}, {17, "市盈(动)"}, {37, "流通股本"}, {14, "涨幅"}, {19, "外盘"}, {6, "现价"}};
    for (const auto& ranking : rankings) {
        grid->getTheData(-1, ranking.coltype);
        EXPECT_TRUE(shownTitles().contains(QString::fromUtf8(ranking.title)))
            << ranking.title << ": " << shownTitles().join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(cutAtEdge()) << ranking.title;
    }
}

TEST_F(GridColumns, TheStripsButtonFollowsEverySwitch)
{
    const auto lit = [this] {
        QStringList on;
        for (QPushButton* button : grid->findChildren<QPushButton*>(QStringLiteral("categoryButtons")))
            if (button->isChecked())
                on << button->text();
        return on;
    };
    // No server answers here, as none does at once: the button follows the switch itself.
    grid->getTheData(11038, -1);
    EXPECT_EQ(lit(), QStringList{QStringLiteral("科创CDR")});
    grid->getTheData(EUGrid::kSelfSelected, 0);
    EXPECT_EQ(lit(), QStringList{QStringLiteral("自选")});
    grid->getTheData(0, -1); // 上证A股 has no button
    EXPECT_TRUE(lit().isEmpty());
}

// The strip's buttons and category box are clicked, and the keys after the click still drive the grid: a clicked
// button kept the focus and took Left and Right (and Up, Down and Return) for moving the focus or pressing itself.
TEST_F(GridColumns, KeysAfterAClickOnTheStripStillDriveTheGrid)
{
    struct MainView : MainViewRecorder {
        EUGrid* grid = nullptr;
        void getKeyBoardEvent(QKeyEvent* event) override { grid->dealKeyBoardEvent(event); }
    } mainView;
    mainView.grid = grid;
    grid->setOperProcessDelegate(&mainView);
    QApplication::setActiveWindow(&host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host, support::kPatienceMs));
    grid->setFocus(Qt::MouseFocusReason); // as after a click on a row

    QList<QWidget*> controls;
    for (QPushButton* button : grid->findChildren<QPushButton*>(QStringLiteral("categoryButtons")))
        controls << button;
    controls << namedControl<QComboBox>(*grid, "sortButton");
    for (QWidget* control : controls) {
        const std::string name = control->objectName().toStdString() + " " +
                                 (qobject_cast<QPushButton*>(control) ? qobject_cast<QPushButton*>(control)->text()
                                                                      : QStringLiteral("box"))
                                     .toStdString();
        QTest::mouseClick(control, Qt::LeftButton);
        if (QWidget* popup = QApplication::activePopupWidget()) // the box's list: let go without a choice
            QTest::keyClick(popup, Qt::Key_Escape);
        grid->showColumnsFrom(EUGrid::kFixedColumns);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << name;
        QTest::keyClick(focus, Qt::Key_Right);
        EXPECT_EQ(grid->firstShownColumn(), EUGrid::kFixedColumns + 1) << name;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        EXPECT_EQ(grid->firstShownColumn(), EUGrid::kFixedColumns) << name;
    }
    grid->setOperProcessDelegate(nullptr);
}

// The sorted column's mark stands alone in the tip's strip, and an unsorted header shows no arrow: after a sort the
// header read "▾|▾", a mark beside every header's tip.
TEST(HeaderMarks, OnlyTheSortedColumnShowsAnArrowAndTheHeaderGoesOnDarkPastItsColumns)
{
    QWidget host;
    host.resize(400, 100);
    auto* header = new KivTableHeaderView(Qt::Horizontal, &host);
    QTableView table(&host);
    table.setHorizontalHeader(header);
    struct Model : QAbstractTableModel {
        int rowCount(const QModelIndex&) const override { return 0; }
        int columnCount(const QModelIndex&) const override { return 2; }
        QVariant data(const QModelIndex&, int) const override { return {}; }
        QVariant headerData(int s, Qt::Orientation, int role) const override
        {
            return role == Qt::DisplayRole ? QVariant(s == 0 ? QStringLiteral("涨幅") : QStringLiteral("现价")) : QVariant();
        }
    } columns;
    table.setModel(&columns);
    table.setGeometry(0, 0, 400, 100);
    header->setFixedHeight(18);
    header->resizeSection(0, 80);
    header->resizeSection(1, 80);
    host.show();
    const auto arrowIn = [&](const QImage& picture, int section) {
        // The strip right of the tip's divider, below the header's own top line: light pixels there are an arrow.
        int light = 0;
        const int right = header->sectionViewportPosition(section) + 80;
        for (int y = 1; y < picture.height(); ++y)
            for (int x = right - 9; x < right; ++x)
                light += picture.pixelColor(x, y).lightness() > 150;
        return light > 3;
    };
    const QImage before = header->grab().toImage();
    EXPECT_FALSE(arrowIn(before, 0));
    EXPECT_FALSE(arrowIn(before, 1));
    header->setIndicatorImage(0, kivBundleImage(QStringLiteral("sortUp")));
    const QImage sorted = header->grab().toImage();
    EXPECT_TRUE(arrowIn(sorted, 0));
    EXPECT_FALSE(arrowIn(sorted, 1));
    // The two marks picture opposite orders: type 1 (larger values up) points down, type 2 up.
    const auto arrowRows = [&](const QImage& picture) {
        QList<int> widths;
        for (int y = 1; y < picture.height(); ++y) {
            int n = 0;
            for (int x = 71; x < 80; ++x)
                n += picture.pixelColor(x, y).lightness() > 150;
            if (n)
                widths << n;
        }
        return widths;
    };
    const QList<int> down = arrowRows(sorted);
    ASSERT_GE(down.size(), 2);
    EXPECT_GT(down.first(), down.last());
    header->setIndicatorImage(0, kivBundleImage(QStringLiteral("sortDown")));
    const QList<int> up = arrowRows(header->grab().toImage());
    ASSERT_GE(up.size(), 2);
    EXPECT_LT(up.first(), up.last());
    // Past the last column: the cells' background, dark like them, not the style's light fill.
    const QColor past = before.pixelColor(300, 9);
    EXPECT_LT(past.lightness(), 100) << past.name().toStdString();
}

// The key hints of a menu start at one place, whatever tabs or blanks the titles put before them.
TEST(MenuHints, TitlesSplitIntoNameAndHintAndTheHintsStartInOneColumn)
{
    const struct {
        const char* title;
        const char* name;
        const char* hint;
    } cases[] = {
        {"上证A股\t\t1", "上证A股", "1"},          {"上证债券\t5", "上证债券", "5"},
        {"科创板        13", "科创板", "13"},       {"基本资料       F10", "基本资料", "F10"},
        {"上一支股票   ctrl+[", "上一支股票", "ctrl+["}, {"返回\t\tESC", "返回", "ESC"},
        {"自选股\t\t F6", "自选股", "F6"},          {"所有股票", "所有股票", ""},
        {"显示/隐藏\tF2", "显示/隐藏", "F2"},
    };
    for (const auto& c : cases) {
        const auto [name, hint] = kivSplitMenuHint(QString::fromUtf8(c.title));
        EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.title;
        EXPECT_EQ(hint, QString::fromUtf8(c.hint)) << c.title;
    }

    // Drawn: each hint's first dark column lies at one x.
    KivMenu menu;
    for (const char* title : {"上证A股\t\t1", "科创板        13", "基本资料       F10", "返回\t\tESC", "所有股票"})
        menu.addAction(QString::fromUtf8(title));
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, support::kPatienceMs));
    const QImage picture = menu.grab().toImage();
    QList<int> starts;
    for (QAction* action : menu.actions()) {
        if (kivSplitMenuHint(action->text()).second.isEmpty())
            continue;
        const QRect item = menu.actionGeometry(action);
        // The hint is the rightmost run of ink: its left edge after the last gap wider than a character's.
        int lastInk = -1, start = -1;
        for (int x = item.left(); x <= item.right(); ++x) {
            bool ink = false;
            for (int y = item.top(); y <= item.bottom(); ++y)
                ink |= picture.pixelColor(x, y).lightness() < 110;
            if (!ink)
                continue;
            if (lastInk < 0 || x - lastInk > 12)
                start = x;
            lastInk = x;
        }
        starts << start;
    }
    menu.close();
    ASSERT_EQ(starts.size(), 4);
    // One column: the first ink of "1", "F10" and "ESC" differs by its glyph's bearing only.
    for (int start : starts)
        EXPECT_NEAR(start, starts.first(), 2) << "hints start at " << QDebug::toString(starts).toStdString();
}
