#pragma once
// The tick list under the quote panel: the latest trades of the stock shown, one row each (time, price, volume,
// buy/sell mark), as the single-stock screen hands them over with the stock's previous close, price decimals and
// index flag. It reads back how many rows fit (showNum), which the screen asks the server for. Read-only: no
// header, no selection, no scroll bars. Main thread only.

#include "client/records/QuoteScreenRecords.h"
#include "ui/kit/EUBase.h"
#include "ui/quotes/QuoteCellTable.h"

#include <QList>

class QScrollArea;
class QTableView;

// Told to show the whole day's ticks.
class TickDelegate {
public:
    virtual ~TickDelegate() = default;
    virtual void showFullTick() = 0;
};

class DataTickComponent : public EUBase {
    Q_OBJECT
public:
    DataTickComponent(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~DataTickComponent() override;

    QList<TickInfo> m_tickData;
    bool zsFlag = false;
    qint32 dataPre = 0;
    float closep = 0;
    bool showFlag = false; // false: the rows stay and show nothing
    qint32 showNum = 0;    // ticks that fit
    qint32 startNum = 0;                // kept for a host; the list reads it nowhere
    qint32 tapCount = 0;                // taps counted by the touch operations
    TickDelegate* myDelegate = nullptr; // not owned; none unless a host sets one
    // None: the table itself has no scroll bars.
    QScrollArea* scrollView() const { return m_scrollView; }

    // Touch operations: a single tap starts counting again; a double tap asks the delegate for the whole day.
    void singleTap() { tapCount = 0; }
    void doubleTap()
    {
        if (myDelegate)
            myDelegate->showFullTick();
        tapCount = 0;
    }

    void setZsFlag(bool index) { zsFlag = index; }
    void setDataPre(qint32 decimals) { dataPre = decimals; }
    void setClosep(float close) { closep = close; }
    void setShowFlag(bool shown) { showFlag = shown; }
    void setFrame(const QRect& frame);
    void showTable(const QList<TickInfo>& ticks);
    void reloadData();

    QuoteCell cell(qint32 row, const QString& column) const;
    // "09:30" of minute 570.
    static QString timeText(qint32 minute);
    // An index's tick volume (lots of 100): "万" and "亿" forms of the volume in shares.
    static QString indexVolumeText(qint32 nowVol);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTableView* myTableView = nullptr; // named "myTableView"
    QScrollArea* m_scrollView = nullptr;
    QuoteCellModel* m_model = nullptr;
};
