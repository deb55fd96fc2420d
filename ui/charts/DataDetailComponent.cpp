/*
 * Shows the values of one minute as a column of titles, each with its value underneath. showDetail
 * stores the minute with the close it is compared to and schedules a repaint; paintEvent then
 * draws the titles and takes the texts and colours from valueRows. The index flag has to select
 * the same rows in both places, because titles and values are paired by position alone.
 */
#include "ui/charts/DataDetailComponent.h"

#include "client/protocol/EGetData.h"
#include "ui/charts/ChartCoords.h"
#include "ui/charts/ChartPaint.h"

#include <QMouseEvent>
#include <QPainter>

DataDetailComponent::DataDetailComponent(const QRect& frame, QWidget* parent)
    : QWidget(parent),
      titleArray{QStringLiteral("时间"), QStringLiteral("价位"), QStringLiteral("均价"), QStringLiteral("涨跌"),
                 QStringLiteral("涨幅")}
{
    setGeometry(frame);
}

void DataDetailComponent::showDetail(const Minute_Unit& minute, bool zsFlag, qint32 dataPre_, float closeP)
{
    minuteInfo = minute;
    zsflag = zsFlag;
    dataPre = dataPre_;
    closep = closeP;
    update();
}

QString DataDetailComponent::getTimeFromMinute(qint32 minute)
{
    // Both parts are padded to two digits: minute 570 gives "09:30".
    return QStringLiteral("%1:%2").arg(minute / 60, 2, 10, QLatin1Char('0')).arg(minute % 60, 2, 10, QLatin1Char('0'));
}

QList<DataDetailComponent::Row> DataDetailComponent::valueRows() const
{
    // Until showDetail has run there is no minute, and the box shows its border and titles without
    // values.
    if (!minuteInfo)
        return {};
    const Minute_Unit& m = *minuteInfo;
    const qint32 decimals = chart::shownDecimals(dataPre);
    // Colours compare with the close strictly, so a price equal to it is white.
    const auto against = [this](float v) {
        return v > closep ? chart::kRed : v < closep ? chart::kGreen : chart::kWhite;
    };
    const QColor nowColor = against(m.now);
    QList<Row> rows;
    rows.append({getTimeFromMinute(m.minute), chart::kWhite});
    rows.append({chart::fixed(m.now, decimals), nowColor});
    rows.append({chart::fixed(m.average, decimals), against(m.average)});
    rows.append({chart::fixed(double(m.now) - double(closep), decimals), nowColor});
    // Without a previous close there is no change in per cent to show.
    rows.append({closep == 0 ? QStringLiteral("-")
                             : chart::fixed((m.now - closep) * 100 / closep, decimals) + QLatin1Char('%'),
                 nowColor});
    if (zsflag) {
        rows.append({QStringLiteral("%1万").arg(m.nowvol / 100), chart::kYellow});
        return rows;
    }
    rows.append({QString::number(m.nowvol), chart::kYellow});
    // The volume counts lots of 100 shares, hence the factor: 250 lots at 12.00 make 300000, shown
    // as "30.0万". An amount of exactly 10000 still shows as the plain number.
    const float amount = float(m.nowvol) * m.now * 100;
    rows.append({amount > 10000 ? chart::fixed(amount / 10000, 1) + QStringLiteral("万") : chart::fixed(amount, 1),
                 chart::kYellow});
    return rows;
}

void DataDetailComponent::paintEvent(QPaintEvent*)
{
    const qreal w = width();
    const qreal h = height();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(chart::kRed);
    pen.setWidthF(1);
    painter.setPen(pen);
    // An index has six rows: the border leaves out the seventh.
    const QRectF border = zsflag ? QRectF(0, 40, w - 1, h - 41) : QRectF(0, 0, w - 1, h - 1);
    painter.drawRect(chart::flipPixel(border, h));
    painter.setRenderHint(QPainter::Antialiasing, true);

    const TextAttributes titleAttrs = EGetData::getAttributes(12, chart::kWhite, 0);
    QStringList titles = titleArray;
    titles.append(zsflag ? QStringLiteral("成交额") : QStringLiteral("成交量"));
    if (!zsflag)
        titles.append(QStringLiteral("成交额"));
    // Titles and values alternate in rows 20 high: title r starts 40 * r below the top, and its
    // value lies 20 further down.
    for (int r = 0; r < titles.size(); ++r)
        chart::drawText(painter, titles.at(r), QRectF(1, h - 20 - 40 * r, w, 20), h, titleAttrs);

    const QList<Row> rows = valueRows();
    for (int r = 0; r < rows.size(); ++r)
        chart::drawText(painter, rows.at(r).text, QRectF(1, h - 40 - 40 * r, w - 3, 20), h,
                        EGetData::getAttributes(12, rows.at(r).color, 1));
}

void DataDetailComponent::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        event->accept();
    else
        event->ignore(); // other clicks reach the chart underneath
}
