#pragma once
// The quote-list screen (function 6004): one page of a market category, sorted by the quote server on the column
// the user chose, or one page of the self-selected stocks, in a fixed table (row number, code, name) beside a
// scrolling table with the other 21 columns. The page size follows the view's height (27 points a row); paging
// wraps at both ends; the row the user chose is drawn by the grid itself behind both tables. The self-selected
// list is reached only through the main view (OperVOVDelegate). Main thread only.

#include "client/records/QuoteScreenRecords.h"
#include "client/records/SinHqInfo.h"
#include "ui/kit/EUBase.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QTableView>

#include <optional>
#include <utility>

class QAbstractButton;
class QComboBox;
class QMenu;
class QScrollBar;
class EUGrid;
class KivTableHeaderView;

// Receives the wheel of a grid table: NO asks for the next page, YES for the previous one.
class MouseDelegate {
public:
    virtual ~MouseDelegate() = default;
    virtual void OnMouseWheel(bool up) = 0;
};

// Both tables of the grid: the wheel pages instead of scrolling; clicks, double clicks and the row menu go to the
// grid with the table's tag (1 fixed, 2 scrolling).
class EuTableView : public QTableView {
    Q_OBJECT
public:
    EuTableView(EUGrid* grid, int tag, QWidget* parent);

    bool m_bbusy = false;
    MouseDelegate* m_delegate = nullptr;
    int tag() const { return m_tag; }
    // The row the last click or right click hit; -1 outside the rows.
    int clickedRow() const { return m_clickedRow; }
    void setClickedRow(int row) { m_clickedRow = row; }
    KivTableHeaderView* header() const { return m_header; }
    // The wheel as a platform delta: one notch is 1.0, positive away from the user.
    void scrollWheel(double deltaY);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    EUGrid* m_grid;
    KivTableHeaderView* m_header;
    int m_tag;
    int m_clickedRow = -1;
};

class EUGrid : public EUBase, public MouseDelegate {
    Q_OBJECT
public:
    static constexpr int kColumns = 24;
    static constexpr int kFixedColumns = 3;
    static constexpr int kRowPitch = 27; // 25-point rows and 2 points between them
    static constexpr int kHeaderHeight = 18;
    static constexpr int kStripHeight = 20;
    static constexpr int kFixedWidth = 237;
    static constexpr qint32 kSelfSelected = 100;
    static constexpr qint32 kRequestIndex = 1;

    struct Category {
        qint32 domain;
        const char* title;
        const char* button; // nullptr: no button
        int x, width;
    };
    struct Column {
        const char* title;
        int width;
        const char* key;
        qint32 sortType; // -1: the column keeps the column type
    };
    static const QList<Category>& categories();
    static const QList<Column>& columns();

    EUGrid(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);

    GridInfo gridInfo;
    QList<SinHqInfo> gridArray;
    qint32 selectIndex = 0;
    qint32 totalNum = 0;
    std::optional<int> lastColumn; // the column whose header shows the sort image
    std::optional<int> sortColumn; // the column the rows are sorted by, chosen by a header click or a ranking
    QRect viewRect;

    void getTheData(qint32 domain, qint32 coltype);
    void refreshTheData();
    void refreshTheData2();
    void showNextPage();
    void showPrePage();
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override;
    void setFrame(const QRect& frame);
    void tableViewDidClickTableColumn(int column);
    bool isInGridArray(const QString& code, qint32 setcode) const;
    std::optional<SinHqInfo> nextInGridArray(const QString& code, qint32 setcode) const;
    std::optional<SinHqInfo> preInGridArray(const QString& code, qint32 setcode) const;

    // Display and interaction.
    int rowCount() const;
    QString cellText(int row, int column) const;
    std::optional<QColor> cellColor(int row, int column) const;
    void OnMouseWheel(bool up) override;
    void dealKeyBoardEvent(QKeyEvent* event) override;
    void singleClick(int tag, int row);
    void doubleClick(int tag, int row);
    void dealRightMenu();
    void rightMenu(int tag);
    void domainMenu(qint32 tag);
    void clearAllButton();
    // All buttons off but the category's, if it has one.
    void markCategoryButton(qint32 domain);
    void addZixuan();
    void delZixuan();
    void handleResult(qint32 result);
    // Where the selection bar is drawn; empty when no row of the page is selected.
    QRect selectionBar() const;

    // The scrolling table shows whole columns from its first shown one on, as many as fit; Left and Right, the bar
    // in the bottom strip and a sort on a column out of sight move them (the fixed three stay).
    int firstShownColumn() const { return m_firstColumn; }
    // The columns shown whole, first to last, by column index.
    QList<int> shownColumns() const;
    void showColumnsFrom(int column);

    // The texts and colours of one record, by column index; star: the security is of the STAR board.
    static QString recordText(const SinHqInfo& hq, int column, bool star);
    static QColor recordColor(const SinHqInfo& hq, int column, bool selfSelected);
    static QString nameWithMarks(const SinHqInfo& hq, bool star);
    static bool usable(const SinHqInfo& hq);
    static QColor greenColor() { return QColor::fromRgbF(0, 192 / 255.0f, 0); }
    static QColor greyColor() { return QColor::fromRgbF(0.5f, 0.5f, 0.5f); }
    static QColor volumeColor() { return QColor::fromRgbF(192 / 255.0f, 192 / 255.0f, 0); }
    static QColor selfSelectedColor() { return QColor::fromRgbF(2 / 255.0f, 226 / 255.0f, 244 / 255.0f); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    class Model;
    // The grid's own tables clear each other's right click and pop up its row menu.
    friend class EuTableView;

    // Each control carries its member's name as its object name.
    EuTableView* tableView = nullptr;    // columns 3 to 23
    EuTableView* fixTableView = nullptr; // columns 0 to 2
    QComboBox* sortButton = nullptr;
    QMenu* rowMenu = nullptr; // made at the first right click
    QList<QAbstractButton*> categoryButtons; // the seven buttons of the bottom strip, in table order
    QScrollBar* columnBar = nullptr;         // in the strip right of the buttons, while some columns are out of sight
    // The stock of the row right-clicked, for the row menu it pops up: a refresh while the menu is up may move it.
    std::optional<std::pair<QString, qint32>> m_menuStock;

    // The page a request asks for: the rows held are of such a page, and a reload of the same page keeps them.
    struct PageKey {
        qint32 domain, coltype, sorttype, startxh, wantnum;
        QString entries; // of the self-selected page: the list's entries it shows
        bool operator==(const PageKey&) const = default;
    };
    PageKey pageKey() const;
    // Empties the page: no rows, none of a page awaited in their place.
    void dropRows();
    // Answers whether a request went out (an empty self-selected list asks nothing).
    bool requestPage();
    void send(const QByteArray& body);
    void reloadTables();
    void selectRow(int row);
    void noteMenuRow(int row);
    void openSelected(qint32 typeID);
    void becomeFirstResponder();
    void dealTheColSort(int column);
    // Puts the sort image on sortColumn, in the direction of sorttype; none on a page in the server's own order or
    // on the self-selected page.
    void showSortMark();
    // The first column whose header click sorts by that column type.
    static std::optional<int> columnOfSortType(qint32 coltype);
    void placeTables(bool constructed);
    void placeColumns();
    // The last column that can come first with every column after it in sight.
    int lastFirstColumn() const;
    // Brings the columns of a sort column type into sight.
    void showSortColumn(qint32 coltype);
    bool rowInPage(int row) const { return !gridArray.isEmpty() && row >= 0 && row < rowCount(); }
    EuTableView* tableOf(int tag) const { return tag == 1 ? fixTableView : tableView; }
    // The code of the self-selected entry shown at a row of the page, without its market digit.
    QString vovEntry(int row) const;

    Model* m_fixModel = nullptr;
    Model* m_model = nullptr;
    // The page the rows held are of; none for rows set from outside the answers.
    std::optional<PageKey> m_rowsOf;
    // A reload of the page on show is awaited: its rows stay on screen (and answer clicks) until it comes.
    bool m_reloading = false;
    int m_firstColumn = kFixedColumns;
};
