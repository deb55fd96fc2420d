#pragma once
// The strip above the query and cancel grids: refresh or query and cancel buttons, page buttons and page text,
// the date range of history queries, and for the funds-and-holdings layout (6) one funds line per currency. The
// host gives it a layout number (its query number) with setShowType, then its paging figures and resetbarView;
// the bar sends nothing itself. Chosen dates and the fund-flow currency go to the hub's saveDate, where the paged
// query builder reads them. Places are given with the origin at the bottom left. Main thread only.

#include "client/records/BankFundRecords.h"
#include "client/records/TradeConfigRecords.h"
#include "ui/kit/EUBase.h"

#include <QStringList>

#include <optional>

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;

// The bar's host: the query view or the cancel view.
class barViewDelegate {
public:
    virtual ~barViewDelegate() = default;
    // 5 refresh or query, 6 cancel.
    virtual void getButtonClick(qint32 tag) = 0;
    // The host runs a history query that takes a date range.
    virtual bool IsLscxFlag() = 0;
    // The page buttons: 1 "首页", 2 "下页", 3 "上页", 4 "尾页".
    virtual void buttonClick(qint32 tag) = 0;
};

class ETradeFuncBarView : public EUBase {
    Q_OBJECT
public:
    // initWithData:theData:parentView: — the hub outlives the bar; the parent is the host's widget.
    ETradeFuncBarView(EGetData* theData, const QRect& frame, QWidget* parentView);
    ~ETradeFuncBarView() override;

    void setShowType(qint32 type);
    void resetbarView();
    void clearAllView();
    void setFrame(const QRect& frame);
    void buttonClick(QPushButton* button);
    void clickSXButton();
    void sDateChange();
    void eDateChange();

    // Combo box data source and delegate.
    qint32 numberOfItemsInComboBox(const QComboBox* combo) const;
    QString comboBoxObjectValueForItemAtIndex(const QComboBox* combo, qint32 index) const;
    void comboBoxSelectionDidChange(QComboBox* combo, qint32 index);

    barViewDelegate* m_barViewDelegate = nullptr; // not owned
    qint32 showType = 0;
    qint32 nmaxpage = 0;
    qint32 pageIndex = 0;
    qint32 ntotalline = 0;
    // Why the list is empty when its query never reached the server (the refusal's words), read in the place of
    // the page text; empty otherwise. The host sets it with each answer.
    QString emptyReason;
    qint32 m_bzdm = 3;
    QRect viewRect;
    std::optional<Yhxxmx> m_pyhmx;
    QStringList m_zjlsbz;
    QStringList m_zjlsbzdm;

    // The page text for the figures: "" for -1 pages, "共0条" for 0, else "%i/%i页,共%i条".
    static QString pageText(qint32 maxPage, qint32 page, qint32 total);
    // Whether the funds layout shows the line of that currency (0 人民币, 1 美元, 2 港币).
    static bool fundLineShown(const st_zjgfinfo& funds, int currency);
    // Places a child given with the origin at the bottom left of a parent of that height.
    static void placeFromBottom(QWidget* child, const QRect& fromBottom, int parentHeight);
    // A child's place read back with the origin at the bottom left; the empty rectangle for a hidden child.
    QRect frameFromBottom(const QWidget* child) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Each control carries its member's name as its object name.
    QPushButton* nextPageButton = nullptr;
    QPushButton* prePageButton = nullptr;
    QPushButton* firstPageButton = nullptr;
    QPushButton* lastPageButton = nullptr;
    QPushButton* refreshButton = nullptr;
    QPushButton* chedanButton = nullptr;
    QLabel* pageInfoLabel = nullptr;
    QLabel* rmbInfoLabel = nullptr;
    QLabel* gbInfoLabel = nullptr;
    QLabel* myInfoLabel = nullptr;
    QDateEdit* sDate = nullptr;
    QDateEdit* eDate = nullptr;
    QLabel* sDateLabel = nullptr;
    QLabel* eDateLabel = nullptr;
    QLabel* zjlsBzLabel = nullptr;
    QComboBox* bankComboBox = nullptr;
    QComboBox* bzComboBox = nullptr;

    QPushButton* makeButton(const QString& title, qint32 tag);
    QLabel* makeLabel(const QString& text);
    QDateEdit* makeDate();
    void nameControls();
    void place(QWidget* child, const QRect& fromBottom) { placeFromBottom(child, fromBottom, viewRect.height()); }
    void settleBank();
    void setDefaultDates(qint64 startBack, qint64 endBack);
    void placePaging(int& cursor, int y, int h);
    int placePageText(int cursor, int y, int h);
    // The page text (or the empty reason) ending at right, on the row at y of height h (from the bottom); its
    // width.
    int placePageLabel(int right, int y, int h);
    void placeFundLines(int cursor);
};
