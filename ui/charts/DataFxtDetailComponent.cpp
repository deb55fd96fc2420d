/*
 * Formats and paints the figures of one K-line bar. showDetail keeps copies of the bar and of its
 * reference and asks for a repaint; paintEvent then takes text and colour from valueRows and pairs
 * each row with a title by its index. The quote and the period set beforehand decide the decimals,
 * the index layout and the time row, and their setters ask for no repaint themselves.
 */
#include "ui/charts/DataFxtDetailComponent.h"

#include "client/protocol/EGetData.h"
#include "ui/charts/ChartPaint.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

// The titles stand in the order in which valueRows appends its rows; a change to one needs the
// same change in the other.
DataFxtDetailComponent::DataFxtDetailComponent(const QRect& frame, QWidget* parent)
    : QWidget(parent),
      titleArray{QStringLiteral("时间"),   QStringLiteral("开盘价"), QStringLiteral("最高价"), QStringLiteral("最低价"),
                 QStringLiteral("收盘价"), QStringLiteral("成交量"), QStringLiteral("成交额"), QStringLiteral("涨跌"),
                 QStringLiteral("振幅"),   QStringLiteral("换手率"), QStringLiteral("流通股")}
{
    setGeometry(frame);
}

void DataFxtDetailComponent::showDetail(const Analyse_Unit& bar, const Analyse_Unit& reference)
{
    analyseInfo = bar.analyseDeepCopy();
    analyseInfoEx = reference.analyseDeepCopy();
    update();
}

QString DataFxtDetailComponent::getTimeFromMinute(qint32 minute)
{
    // 575 gives 9 and 35, padded to "09:35".
    return QStringLiteral("%1:%2").arg(minute / 60, 2, 10, QLatin1Char('0')).arg(minute % 60, 2, 10, QLatin1Char('0'));
}

QString DataFxtDetailComponent::getDateFromMinute(qint32 date, qint32 type)
{
    if (date <= 999998)
        return QStringLiteral("-");
    // The digits are cut apart by division: 20240305 gives 2024, then 202403 % 100 = 3, then 5.
    const qint32 year = date / 10000;
    const qint32 month = date / 100 % 100;
    const qint32 day = date % 100;
    return type > 0 ? QStringLiteral("%1/%2/%3").arg(year).arg(month).arg(day)
                    : QStringLiteral("%1/%2").arg(month).arg(day);
}

QString DataFxtDetailComponent::volumeText(double v)
{
    if (v >= 100000000)
        return chart::fixed(v / 100000000, 1) + QStringLiteral("亿");
    // The switch to 万 comes at ten of them, so 99999 is still written out and 100000 becomes
    // 10.0万.
    if (v >= 100000)
        return chart::fixed(v / 10000, 1) + QStringLiteral("万");
    if (v <= 0)
        return QStringLiteral("0");
    return chart::fixed(v, 0);
}

QString DataFxtDetailComponent::amountText(double a)
{
    if (a >= 100000000) {
        const double y = a / 100000000;
        if (y >= 10000)
            return chart::fixed(y / 10000, 2) + QStringLiteral("万亿");
        // Decimals shrink as the number grows, keeping about four digits: 12.34亿, 123.4亿, 1234亿.
        // From 10000亿 on the unit is 万亿.
        return chart::fixed(y, y >= 1000 ? 0 : y >= 100 ? 1 : 2) + QStringLiteral("亿");
    }
    const double y = a / 10000;
    return chart::fixed(y, y >= 1000 ? 0 : y > 100 ? 1 : 2) + QStringLiteral("万");
}

// The count comes in units of 10000 shares, so dividing by 10000 gives 亿: 23456 becomes 2.35亿 and
// 8000 stays 8000万.
QString DataFxtDetailComponent::sharesText(double c)
{
    if (c > 1000000)
        return chart::fixed(c / 10000, 0) + QStringLiteral("亿");
    if (c > 100000 && c < 1000000)
        return chart::fixed(c / 10000, 1) + QStringLiteral("亿");
    if (c > 10000 && c < 100000)
        return chart::fixed(c / 10000, 2) + QStringLiteral("亿");
    return chart::fixed(c, 0) + QStringLiteral("万");
}

QList<DataFxtDetailComponent::Row> DataFxtDetailComponent::valueRows() const
{
    if (!analyseInfo)
        return {};
    const Analyse_Unit& b = *analyseInfo;
    // Without a reference the close counts as 0, and the percentages then show "-".
    const double r = analyseInfoEx ? analyseInfoEx->closep : 0;
    const bool isIndex = currInfo && currInfo->zsflag;
    const qint32 decimals = chart::shownDecimals(currInfo ? currInfo->dataPre : 0);
    const auto price = [decimals](double v) { return chart::fixed(v, decimals); };
    const auto against = [r](double v) { return v > r ? chart::kRed : v < r ? chart::kGreen : chart::kWhite; };
    // A share of nothing is not a number: shown as "-".
    const auto percentOf = [decimals](double v, double of) {
        const double p = v * 100 / of;
        // The division before this test may give infinity or NaN in floating point; such a result
        // is caught here and never printed.
        return of == 0 || !std::isfinite(p) ? QStringLiteral("-") : chart::fixed(p, decimals) + QLatin1Char('%');
    };
    QList<Row> rows;
    rows.append({showType < 4 ? QStringLiteral("%1/%2").arg(getDateFromMinute(b.date, 0), getTimeFromMinute(b.time))
                              : getDateFromMinute(b.date, 1),
                 chart::kWhite});
    for (const float v : {b.openp, b.highp, b.lowp, b.closep})
        rows.append({price(v), against(v)});
    // A stock's volume is held in shares and shown in lots of 100, cut by integer division: 12345
    // shows as 123. An index's volume is shown as it is.
    rows.append({volumeText(isIndex ? double(b.volumn) : double(b.volumn / 100)), chart::kYellow});
    rows.append({amountText(b.amount), chart::kWhite});
    // Measured from the reference close, not from the bar's open: a close of 10.50 against 10.00
    // is 0.50 and 5%.
    const double change = double(b.closep) - r;
    rows.append({QStringLiteral("%1(%2)").arg(price(change), percentOf(change, r)), against(b.closep)});
    const double range = double(b.highp) - double(b.lowp);
    rows.append({QStringLiteral("%1(%2)").arg(price(range), percentOf(range, r)), chart::kWhite});
    // Two empty rows keep the count at eleven, so the rows still line up with the titles.
    if (isIndex) {
        rows.append({QString(), chart::kWhite});
        rows.append({QString(), chart::kWhite});
        return rows;
    }
    const double capital = currInfo ? currInfo->ActiveCapital : 0;
    // Shares traded over circulating shares, the latter in units of 10000: 5000000 traded with a
    // capital of 50000 is 1.00%.
    const double turnover = double(b.volumn) * 100 / (capital * 10000);
    rows.append({capital == 0 || !std::isfinite(turnover) ? QStringLiteral("-") : chart::fixed(turnover, 2) + QLatin1Char('%'),
                 chart::kWhite});
    rows.append({sharesText(capital), chart::kWhite});
    return rows;
}

void DataFxtDetailComponent::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(49, 49, 49));
    if (!analyseInfo)
        return;
    const qreal w = width();
    const qreal h = height();
    const TextAttributes label = EGetData::getAttributes(12, chart::kWhite, 0);
    const QFontMetricsF labelMetrics(label.font);
    // Rows are 20 high, with row 0 at h - 20: in a panel 220 high the eleventh sits at 0, so they
    // fill it exactly.
    for (int i = 0; i < titleArray.size(); ++i)
        chart::drawText(painter, titleArray.at(i), QRectF(1, h - 20 - 20 * i, 50, 20), h, label);
    const QList<Row> rows = valueRows();
    for (int i = 0; i < rows.size(); ++i) {
        // A value is read whole: its box reaches from its title's end to the border, and a value wider than that
        // (a long fall, a large price) is set smaller until it fits, never cut.
        const qreal titled = i < titleArray.size() ? 1 + labelMetrics.horizontalAdvance(titleArray.at(i)) + 3 : 50;
        const qreal left = std::min<qreal>(50, titled);
        const qreal width = w - 1 - left;
        const QString& text = rows.at(i).text;
        TextAttributes value = EGetData::getAttributes(12, rows.at(i).color, 1);
        // Size 12 is measured first, and each pass measures the font set by the one before; 7 is
        // the smallest, used even if the text is still wider.
        for (qreal size = 11; size >= 7 && QFontMetricsF(value.font).horizontalAdvance(text) > width; --size)
            value = EGetData::getAttributes(size, rows.at(i).color, 1);
        chart::drawText(painter, text, QRectF(left, h - 20 - 20 * i, width, 20), h, value);
    }
}
