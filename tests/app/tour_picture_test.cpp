// The tour's checks that a picture shows what the step found: a web page's picture shows the page (a view left
// blank, or the toolbar over a blank view, fails; the page's background with its heading passes), and a table's
// rows count only once the table has taken them in, has grown to hold them and draws them.

#include "app/tour/TourRunner.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QTableView>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QColor kPaper(0xfd, 0xf6, 0xe3);

// A window picture of 400 x 300: a grey toolbar of 20 rows with dark buttons, and the web view below it.
QImage windowWith(const std::function<void(QPainter&, const QRect& view)>& paintView)
{
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(QRect(0, 0, 400, 20), QColor(230, 230, 230));
    for (int x = 4; x < 200; x += 40)
        painter.fillRect(QRect(x, 6, 24, 8), Qt::black);
    paintView(painter, QRect(0, 20, 400, 280));
    return picture;
}

} // namespace

TEST(TourPicture, AWebPageCountsOnlyOncePainted)
{
    const QRect view(0, 20, 400, 280);
    const struct {
        const char* name;
        std::function<void(QPainter&, const QRect&)> paint;
        bool painted;
    } cases[] = {
        {"the toolbar over a blank view", [](QPainter&, const QRect&) {}, false},
        {"the view in the page's colour without its text",
         [](QPainter& p, const QRect& r) { p.fillRect(r, kPaper); }, false},
        {"the view in another colour with text",
         [](QPainter& p, const QRect& r) {
             p.fillRect(r, QColor(40, 40, 40));
             p.fillRect(QRect(r.left() + 10, r.top() + 10, 200, 30), Qt::black);
         },
         false},
        {"the page with its heading",
         [](QPainter& p, const QRect& r) {
             p.fillRect(r, kPaper);
             p.fillRect(QRect(r.left() + 10, r.top() + 10, 200, 30), Qt::black);
         },
         true},
    };
    for (const auto& c : cases) {
        QImage picture = windowWith(c.paint);
        QString detail;
        EXPECT_EQ(tour::pagePainted(picture, view, kPaper, detail), c.painted) << c.name << ": " << detail.toStdString();
        EXPECT_FALSE(detail.isEmpty()) << c.name;
    }
    // An area outside the picture holds nothing to see.
    QString detail;
    EXPECT_FALSE(tour::pagePainted(windowWith([](QPainter&, const QRect&) {}), QRect(500, 500, 10, 10), kPaper, detail));
}

namespace {

// A model that answers from rows it is handed, as the trade grids' do: the table hears of new rows only on reset.
class HandedRows : public QAbstractTableModel {
public:
    QList<QStringList> rows;
    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(rows.value(index.row()).value(index.column())) : QVariant();
    }
};

// A window with a grid below a bar, as the trade panel's: the table is the scroll area's document and is sized by
// its owner, not by the scroll area.
struct GridWindow {
    GridWindow()
    {
        window.resize(600, 400);
        area = new QScrollArea(&window);
        area->setGeometry(0, 100, 600, 300);
        area->setWidgetResizable(false);
        table = new QTableView;
        table->setModel(&model);
        table->verticalHeader()->hide();
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->verticalHeader()->setDefaultSectionSize(20);
        table->resize(560, table->horizontalHeader()->sizeHint().height());
        area->setWidget(table);
        window.show();
    }
    void hand(int count)
    {
        for (int i = 0; i < count; ++i)
            model.rows.append({QStringLiteral("60000%1").arg(i), QStringLiteral("浦发银行"), QStringLiteral("2000")});
    }
    void grow() { table->resize(560, table->horizontalHeader()->height() + 20 * model.rowCount() + 4); }
    QWidget window;
    QScrollArea* area = nullptr;
    QTableView* table = nullptr;
    HandedRows model;
};

} // namespace

TEST(TourPicture, ATablesRowsCountOnceTakenInGrownToAndDrawn)
{
    const struct {
        const char* name;
        bool told;  // the model was reset after its rows were handed
        bool grown; // the table was sized to its rows
        bool shown;
    } cases[] = {
        {"rows handed to the model, the table not told", false, true, false},
        {"the table told, still as short as its header", true, false, false},
        {"the table told and grown to its rows", true, true, true},
    };
    for (const auto& c : cases) {
        GridWindow grid;
        grid.hand(5);
        if (c.told)
            grid.model.reset();
        if (c.grown)
            grid.grow();
        QCoreApplication::processEvents();
        // The model alone answers five rows in every case.
        EXPECT_EQ(grid.model.rowCount(), 5) << c.name;
        QString detail;
        const QList<QRect> rows = tour::rowsOnScreen(grid.table, &grid.window, detail);
        EXPECT_EQ(rows.size(), c.shown ? 5 : 0) << c.name << ": " << detail.toStdString();
        EXPECT_FALSE(detail.isEmpty()) << c.name;
        if (!c.shown)
            continue;
        // In the window, below the header, inside the scroll area, one under the other.
        const QRect areaInWindow = grid.area->geometry();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            EXPECT_TRUE(areaInWindow.contains(rows[i])) << c.name << " row " << i;
            EXPECT_GT(rows[i].top(), areaInWindow.top() + 10) << c.name << " row " << i;
            if (i > 0) {
                EXPECT_EQ(rows[i].top(), rows[i - 1].bottom() + 1) << c.name << " row " << i;
            }
        }
        const QImage picture = grid.window.grab().toImage();
        EXPECT_TRUE(tour::rowsInked(picture, rows, detail)) << c.name << ": " << detail.toStdString();
    }
}

TEST(TourPicture, APictureTakenBeforeTheTableGrewShowsItsRowsBlank)
{
    GridWindow grid;
    grid.hand(5);
    grid.model.reset();
    // Where the rows go once the table has grown; the picture taken before that shows only the header there.
    const QImage before = grid.window.grab().toImage();
    grid.grow();
    QCoreApplication::processEvents();
    QString detail;
    const QList<QRect> rows = tour::rowsOnScreen(grid.table, &grid.window, detail);
    ASSERT_EQ(rows.size(), 5) << detail.toStdString();
    EXPECT_FALSE(tour::rowsInked(before, rows, detail));
    EXPECT_NE(detail.indexOf(QStringLiteral("row 1 ")), -1) << detail.toStdString();
    EXPECT_TRUE(tour::rowsInked(grid.window.grab().toImage(), rows, detail)) << detail.toStdString();
}

TEST(TourPicture, RowsTheScrollAreaCutsOffAreNotShown)
{
    GridWindow grid;
    grid.hand(30); // 600 points of rows in a scroll area 300 high
    grid.model.reset();
    grid.grow();
    QCoreApplication::processEvents();
    QString detail;
    const QList<QRect> rows = tour::rowsOnScreen(grid.table, &grid.window, detail);
    EXPECT_GT(rows.size(), 5) << detail.toStdString();
    EXPECT_LT(rows.size(), 15) << detail.toStdString();
    for (const QRect& row : rows)
        EXPECT_TRUE(grid.area->geometry().contains(row));
    // A hidden table shows nothing.
    grid.area->hide();
    EXPECT_TRUE(tour::rowsOnScreen(grid.table, &grid.window, detail).isEmpty());
    EXPECT_TRUE(tour::partOnScreen(grid.table, &grid.window).isEmpty());
}

TEST(TourPicture, InkIsTextOnItsBackgroundNotAGridLine)
{
    const struct {
        const char* name;
        QColor paper;
        std::function<void(QPainter&)> paint;
        bool inked;
    } cases[] = {
        {"blank white", Qt::white, [](QPainter&) {}, false},
        {"white crossed by light grid lines", Qt::white,
         [](QPainter& p) {
             p.setPen(QColor(211, 211, 211));
             p.drawLine(0, 19, 199, 19);
             for (int x = 40; x < 200; x += 40)
                 p.drawLine(x, 0, x, 19);
         },
         false},
        {"black text on white", Qt::white, [](QPainter& p) { p.fillRect(QRect(10, 6, 30, 8), Qt::black); }, true},
        {"red text on white", Qt::white, [](QPainter& p) { p.fillRect(QRect(10, 6, 30, 8), Qt::red); }, true},
        {"black text on a grey selection", QColor(187, 187, 187),
         [](QPainter& p) { p.fillRect(QRect(10, 6, 30, 8), Qt::black); }, true},
        {"light text on a dark bar", QColor(40, 40, 40),
         [](QPainter& p) { p.fillRect(QRect(10, 6, 30, 8), QColor(230, 230, 230)); }, true},
    };
    for (const auto& c : cases) {
        QImage picture(200, 20, QImage::Format_RGB32);
        picture.fill(c.paper);
        {
            QPainter painter(&picture);
            c.paint(painter);
        }
        EXPECT_EQ(tour::inked(picture, picture.rect()), c.inked) << c.name;
    }
    QImage blank(200, 20, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_FALSE(tour::inked(blank, QRect(300, 0, 10, 10))) << "an area outside the picture";
}
