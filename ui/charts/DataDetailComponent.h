#pragma once
// The small box the intraday chart lays over its top-left corner while the cursor is shown: time, price, average,
// change and change in per cent of the minute under the cursor against the previous close, and its volume and
// amount (an index shows the amount alone). It draws what it was last given. Main thread only.

#include "client/records/ChartRecords.h"
#include "ui/charts/ChartPaint.h"

#include <QStringList>
#include <QWidget>

#include <optional>

class DataDetailComponent : public QWidget {
    Q_OBJECT
public:
    // The frame is in the parent's (top-left) coordinates.
    explicit DataDetailComponent(const QRect& frame, QWidget* parent = nullptr);

    std::optional<Minute_Unit> minuteInfo;
    QStringList titleArray;
    bool zsflag = false;
    qint32 dataPre = 0;
    float closep = 0;

    void showDetail(const Minute_Unit& minute, bool zsFlag, qint32 dataPre, float closeP);
    // The minute of the day as "hh:mm".
    static QString getTimeFromMinute(qint32 minute);

    // What each value row shows (rows 0 to 6; an index has no row 6), for the drawing and its readers.
    using Row = chart::TextRow;
    QList<Row> valueRows() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Right clicks on the box are swallowed.
    void mousePressEvent(QMouseEvent* event) override;
};
