#pragma once
// The K-line chart's cursor detail panel (140 × 220): the date or time, prices, volume, amount, change, range,
// turnover and circulating shares of the bar under the crosshair, prices coloured against a reference close.
// It draws what it was last given. Main thread only.

#include "client/records/ChartRecords.h"
#include "ui/charts/ChartPaint.h"
#include "client/records/SinHqInfo.h"

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <optional>

class DataFxtDetailComponent : public QWidget {
    Q_OBJECT
public:
    explicit DataFxtDetailComponent(const QRect& frame, QWidget* parent = nullptr);

    std::optional<Analyse_Unit> analyseInfo;
    std::optional<Analyse_Unit> analyseInfoEx; // its closep is the reference close
    std::optional<SinHqInfo> currInfo;
    qint32 showType = 0; // the chart's period; below 4 the time row shows date and time
    QStringList titleArray;

    void setCurrInfo(const SinHqInfo& info) { currInfo = info.deepCopy(); }
    void setShowType(qint32 type) { showType = type; }
    void showDetail(const Analyse_Unit& bar, const Analyse_Unit& reference);

    // Minutes since midnight as "hh:mm".
    static QString getTimeFromMinute(qint32 minute);
    // yyyymmdd as "y/m/d" (type above 0) or "m/d", without leading zeros; "-" for 999998 or less.
    static QString getDateFromMinute(qint32 date, qint32 type);
    // The share counts and amounts of the panel.
    static QString volumeText(double lots);
    static QString amountText(double amount);
    static QString sharesText(double tenThousands);

    using Row = chart::TextRow;
    // The eleven value rows (empty without a bar); an index leaves the last two empty.
    QList<Row> valueRows() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
