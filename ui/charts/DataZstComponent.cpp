/*
 * Draws one day's minute prices, averages and volumes around the previous close, with a crosshair,
 * a detail panel and an after-hours button. showMinute replaces the minutes and refreshMinute
 * extends or updates the last one; both then have calIt repair the data and set the price and
 * volume scales. Painting and the crosshair turn values into positions through getYFromValue, so
 * calIt must have run on the current minutes first. The y values are counted from the bottom edge
 * and flipped when drawn. Keys and mouse share one cursor, an index into the minutes.
 */
#include "ui/charts/DataZstComponent.h"

#include "client/protocol/EGetData.h"
#include "platform/SaturatedCast.h"
#include "ui/charts/ChartCoords.h"
#include "ui/charts/ChartPaint.h"
#include "ui/charts/CrossView.h"
#include "ui/charts/DataDetailComponent.h"
#include "ui/charts/KivKcbPhZst.h"
#include "ui/charts/KivWindowController.h"
#include "ui/kit/KivBundleImage.h"
#include "ui/kit/KivNSImageView.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <limits>

DataZstComponent::DataZstComponent(const QRect& frame, EGetData* theData, float titleHeight_, float titleFont_,
                                   float btnFont_, QWidget* parent)
    : EUBase(frame, theData, parent),
      timeTitleArray{QStringLiteral("9:30"), QStringLiteral("10:30"), QStringLiteral("13:00"), QStringLiteral("14:00")},
      titleHeight(titleHeight_), titleFont(titleFont_), btnFont(btnFont_)
{
    // The host's black shows through: the chart paints no background of its own.
    drawFlag = false;
    setMouseTracking(true);
    viewWidth = frame.width();
    viewHeight = frame.height();
    // The title and the 17 pixels of time labels are taken off and the rest split into fifteen
    // rows, ten for prices and five for volumes: a height of 497 with a title of 30 gives 30 per
    // row.
    perSecHeight = (float(viewHeight) - titleHeight - 17) / 15;
    // 60 pixels on either side are kept for the axis labels; the plot between them has eight
    // columns.
    perSecWidth = float((viewWidth - 120) / 8);

    m_zstCross = new CrossView(QRectF(0, 0, frame.width(), frame.height()), perSecHeight, this);
    m_zstCross->setTypeFlag(1);
    m_zstCross->setTitleHeight(titleHeight);

    m_detailComponent = new DataDetailComponent(chart::flip(QRectF(0, viewHeight - 280, 60, 280), viewHeight).toRect(), this);
    m_detailComponent->hide();

    const QImage image = kivBundleImage(QStringLiteral("kcbphimg"));
    m_kcbphview = new KivNSImageView(this);
    m_kcbphview->setPixmap(QPixmap::fromImage(image));
    m_kcbphviewrect = QRectF(0, 0, image.width(), image.height());
    m_kcbphview->setGeometry(m_kcbphviewrect.toRect());
    m_kcbphview->setTag(1912);
    // Hidden until ResetKcbPhView finds that the button applies.
    m_kcbphview->setAlpha(0);
    m_kcbphview->userInteractionEnabled = true;
    m_kcbphview->initWithTarget(this, [this](QObject*) { OnKcbPhView(); });

    // Made without a parent, so no widget deletes it; the destructor does.
    m_kcbphzstview = new KivKcbPhZst(QRect(0, 0, 200, 200), theData);
    m_kcbphzstview->setAlphaValue(0);
    // Comes last because layOut places the crosshair, the detail panel and the button, which must
    // all exist by then.
    layOut();
}

DataZstComponent::~DataZstComponent()
{
    delete m_kcbphzstview.data();
}

void DataZstComponent::setFrame(const QRect& frame)
{
    setGeometry(frame);
    layOut();
}

void DataZstComponent::resizeEvent(QResizeEvent*)
{
    layOut();
}

// Works everything out again from the widget's present size, so it may run any number of times.
// The grid, the labels and the crosshair share these row and column sizes.
void DataZstComponent::layOut()
{
    viewWidth = width();
    viewHeight = height();
    perSecHeight = (float(viewHeight) - titleHeight - 17) / 15;
    perSecWidth = float((viewWidth - 120) / 8);
    m_detailComponent->setGeometry(chart::flip(QRectF(0, viewHeight - 280, 60, 280), viewHeight).toRect());
    m_zstCross->setPerRowHeight(perSecHeight);
    m_zstCross->setTitleHeight(titleHeight);
    m_zstCross->setFrame(QRectF(0, 0, width(), height()));
    const qreal b = m_kcbphviewrect.width();
    const qreal c = m_kcbphviewrect.height();
    // The button sits just inside the right axis: in a width of 800, an image 40 wide starts at
    // 698 and ends 2 pixels before the axis at 740.
    m_kcbphviewrect = QRectF(viewWidth - 60 - b - 2, 5 * perSecHeight + 5 + c, b, c);
    m_kcbphview->setGeometry(chart::flip(m_kcbphviewrect, viewHeight).toRect());
    update();
}

qint32 DataZstComponent::priceDecimals() const
{
    // Two decimals without a quote, and never fewer than 0 or more than 6 with one.
    return currInfo ? std::clamp(currInfo->dataPre, 0, 6) : 2;
}

// Reads currInfo, so it has to follow each change of the quote and come before ResetKcbPhView,
// which uses the flag.
void DataZstComponent::setKcbFlag()
{
    m_kcbflag = currInfo && EGetData::GetBreedTypeStr2(qint16(currInfo->setcode), currInfo->gpcode) == QLatin1String("KCB");
}

void DataZstComponent::showMinute(const QList<Minute_Unit>& minutes, const SinHqInfo& info)
{
    dataFlag = true;
    // The crosshair is taken down first, as its cursor need not exist in the new list.
    m_zstCross->setShowFlag(false);
    m_zstCross->refreshShow();
    currInfo = info.deepCopy();
    setKcbFlag();
    ResetKcbPhView();
    m_MinuteData = minutes;
    // A stock with no trade yet has no minutes: its axes still stand around its previous close.
    if (!m_MinuteData.isEmpty() || hasClose()) {
        calIt();
        update();
    }
}

bool DataZstComponent::hasClose() const
{
    return currInfo && currInfo->closeP > 0.00001f;
}

// Brings the newest minute up to date from a quote. False means that the held minutes cannot
// simply be continued, because there are none or because one or more in between would be missing;
// the list is then left as it was.
bool DataZstComponent::refreshMinute(const SinHqInfo& q, qint32 nowHour, qint32 nowMinute)
{
    currInfo = q.deepCopy();
    setKcbFlag();
    ResetKcbPhView();
    if (!eGetData)
        return false;
    const qint32 l = eGetData->getKivMinute(nowHour, nowMinute);
    const qint32 F = eGetData->getMinuteFromFZ(l - 1, 1);
    const float P = currInfo->nowP;
    const qint32 n = qint32(m_MinuteData.size());
    // With 48 minutes held, a current count of 50 fails, 49 appends a minute and 48 updates the
    // last one.
    if (n == 0 || l - n >= 2)
        return false;
    // More minutes are held than the clock asks for: nothing to add, and no failure.
    if (l < n)
        return true;
    // The number of finished minutes, without the current one: with 48 held, a count of 49 sums
    // all 48 and a count of 48 sums 47. What the day's total has beyond that sum belongs to the
    // current minute.
    const qint32 k = std::clamp(l - 1, 0, n);
    qint64 V = 0;
    for (qint32 i = 0; i < k; ++i)
        V += m_MinuteData.at(i).nowvol;
    qint32 vol = 0;
    float average = 0;
    if (q.zsflag) {
        // An index's minute volume is derived from the amount, in hundreds: an amount of 1000000
        // with 9000 already held leaves (1000000 - 900000) / 100 = 1000.
        vol = saturatedCast<qint32>((double(q.amount) - 100.0 * double(V)) / 100);
        average = q.J_zgb;
        if (q.sellP.size() >= 3 && q.sellP.at(2).toFloat() > 0.01f)
            average *= q.sellP.at(2).toFloat();
        // With no usable average in the quote, the line carries on from the minute before.
        if (average < 0.01f && k >= 1 && k - 1 < n)
            average = m_MinuteData.at(k - 1).average;
    } else {
        vol = saturatedCast<qint32>(double(q.volume - float(V)));
        // Amount per share, the volume being in lots of 100: 1050000 over 1000 lots is 10.50.
        // Without volume it is 0, which calIt then replaces.
        average = q.volume > 0 ? q.amount / (q.volume * 100) : 0;
    }
    // The checks above leave only two cases, one new minute or the last one held.
    if (l == n + 1) {
        Minute_Unit m;
        m.minute = qint16(F - 1);
        m.now = P;
        m.average = average;
        m.nowvol = vol;
        m_MinuteData.append(m);
    } else {
        Minute_Unit& m = m_MinuteData.last();
        m.now = P;
        m.average = average;
        m.nowvol = vol;
    }
    calIt();
    update();
    return true;
}

// Fills gaps in the held minutes and derives the scales from them. The repairs are written into
// m_MinuteData itself, so the lines, the crosshair and the next refreshMinute all see the repaired
// values. The price scale comes out with the previous close in its middle.
void DataZstComponent::calIt()
{
    if (!currInfo)
        return;
    const SinHqInfo& q = *currInfo;
    const float C = q.closeP;
    float hi = q.maxP > 0.001f ? q.maxP : C;
    float lo = q.minP > 0.001f ? q.minP : C;
    qint32 G = 0;
    for (const Minute_Unit& m : std::as_const(m_MinuteData)) {
        hi = std::max(hi, m.now);
        lo = std::min(lo, m.now);
        G = std::max(G, m.nowvol);
    }
    // The day's largest distance from the previous close, but at least 1% of it for an index and
    // 0.2% for others, so that a quiet day does not make the test of the averages too narrow.
    float R = std::max(std::fabs(hi - C), std::fabs(lo - C));
    const double f = q.zsflag ? 0.01 : 0.002;
    if (double(R) <= double(C) * f)
        R = float(double(C) * f);
    if (!m_MinuteData.isEmpty()) {
        // How far an average may lie from the previous close: with a close of 10 and R of 0.5 it
        // is 2.0, so averages below 8 or above 12 are replaced.
        const float far = 0.15f * C + R;
        const auto bad = [&](float average) { return average < 0.001f || std::fabs(average - C) > far; };
        Minute_Unit& first = m_MinuteData.first();
        // The first minute has none before it to copy from, so it falls back on the previous
        // close.
        if (first.now < 0.001f) {
            first.now = C;
            first.average = C;
        }
        if (bad(first.average))
            first.average = C;
        // Goes forward so that each bad average takes one that is already repaired; a run of bad
        // ones all end up with the last good value. The prices below are filled in the same way.
        for (qsizetype i = 1; i < m_MinuteData.size(); ++i)
            if (bad(m_MinuteData[i].average))
                m_MinuteData[i].average = m_MinuteData[i - 1].average;
        // The range starts afresh from the repaired values; the earlier one served only to find R.
        hi = std::max(first.now, first.average);
        lo = std::min(first.now, first.average);
        for (qsizetype i = 1; i < m_MinuteData.size(); ++i) {
            Minute_Unit& m = m_MinuteData[i];
            if (m.now < 0.0001f)
                m.now = m_MinuteData[i - 1].now;
            hi = std::max({hi, m.now, m.average});
            lo = std::min({lo, m.now, m.average});
        }
    }
    // The previous close has to lie within the range before the range is centred on it.
    hi = std::max(hi, C);
    if (lo <= 0 || lo > C)
        lo = C;
    // A day without minutes takes only the high and low it has: a stock with no trade yet has neither, and its axes
    // stand about its previous close rather than reach down to zero.
    const bool untraded = m_MinuteData.isEmpty();
    if (!untraded || q.maxP > 0.001f)
        hi = std::max(hi, q.maxP);
    if (!untraded || q.minP > 0.001f)
        lo = std::min(lo, q.minP);
    // The nearer side is pushed out to match the farther one: with a close of 10, a range of 9.8
    // to 10.6 has its middle at 10.2 and becomes 9.4 to 10.6.
    const float mid = (hi + lo) / 2;
    if (mid - C > 0.001f)
        lo = 2 * C - hi;
    else if (mid - C < -0.001f)
        hi = 2 * C - lo;
    m_dPriceStep = (hi - lo) / 4;
    const float minimum = q.zsflag ? 1.0f : q.dataPre == 3 ? 0.001f : 0.01f;
    // A range that is too flat is opened to two smallest steps on either side: a close of 10 with
    // a step of 0.01 gives 9.98 to 10.02. This also keeps the range from being zero.
    if (m_dPriceStep < minimum) {
        m_dPriceStep = minimum;
        hi = C + 2 * m_dPriceStep;
        lo = C - 2 * m_dPriceStep;
    }
    m_dMaxPrice = hi;
    m_dMinPrice = lo;
    // A tenth of headroom above the largest volume. The division by 100 for an index matches the
    // one in getYFromValue; the two must change together.
    qint32 M = saturatedCast<qint32>(double(G) * 1.1);
    if (q.zsflag)
        M /= 100;
    m_dMaxVol = M;
    // One label step is three fifteenths of the maximum, in whole numbers: 1100 / 15 = 73, times 3
    // is 219.
    m_lVolStep = (M / 15) * 3;
}

// Gives the height above the bottom edge, for a price when pOrv is 1 and for a volume otherwise.
// With a height of 497, a title of 30 and rows of 30, prices fill 167 to 467 and volumes 17 to
// 167. On a scale from 9.4 to 10.6 a price of 10 lands in the middle, at 317.
float DataZstComponent::getYFromValue(qint32 pOrv, float value) const
{
    if (pOrv == 1) {
        const float top = float(viewHeight) - titleHeight;
        if (m_dMaxPrice == m_dMinPrice)
            return top - 10 * perSecHeight;
        return top - 10 * perSecHeight * (m_dMaxPrice - value) / (m_dMaxPrice - m_dMinPrice);
    }
    if (currInfo && currInfo->zsflag)
        value /= 100;
    // Without any volume each bar gets no height, and the division by zero is avoided.
    if (m_dMaxVol == 0)
        return 17;
    return 17 + 5 * perSecHeight * value / float(m_dMaxVol);
}

// ---- drawing

void DataZstComponent::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawGrid(painter);
    if (m_MinuteData.isEmpty()) {
        // A day without a trade so far: its time, price and percentage labels about the previous close, and no
        // lines or volumes.
        if (dataFlag && hasClose())
            drawLabels(painter);
        return;
    }
    // Switched on only after the grid, which is drawn without smoothing.
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (dataFlag)
        drawLines(painter);
    drawLabels(painter);
}

void DataZstComponent::drawGrid(QPainter& painter) const
{
    const qreal W = viewWidth;
    const qreal H = viewHeight;
    const qreal psh = perSecHeight;
    const auto line = [&](qreal x1, qreal y1, qreal x2, qreal y2) {
        painter.drawLine(chart::flipPixel(QLineF(x1, y1, x2, y2), H));
    };
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(chart::kDarkRed);
    pen.setWidthF(2);
    painter.setPen(pen);
    // The thicker line parts the ten price rows from the five volume rows.
    line(60, 17 + 5 * psh, W - 60, 17 + 5 * psh);
    pen.setWidthF(0.6);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(chart::flipPixel(QRectF(60, 17, W - 120, H - 17 - titleHeight), H));
    painter.drawRect(chart::flipPixel(QRectF(0, 0, W - 1, H - 1), H));
    line(0, 17, W - 1, 17);
    for (int i = 1; i <= 7; ++i)
        line(60 + i * perSecWidth, 17, 60 + i * perSecWidth, H - titleHeight);
    for (int i = 1; i <= 14; ++i)
        line(60, 17 + i * psh, W - 60, 17 + i * psh);
}

void DataZstComponent::drawLines(QPainter& painter) const
{
    const qreal H = viewHeight;
    const float s = slotWidth();
    const auto stroke = [&](const QColor& colour, const QList<QPointF>& points) {
        QPen pen(colour);
        pen.setWidthF(1);
        painter.setPen(pen);
        QPolygonF line;
        for (const QPointF& p : points) {
            if (std::isnan(p.y())) // a point without a position ends the line
                break;
            line.append(chart::flip(p, H));
        }
        painter.drawPolyline(line);
    };
    // The price line starts on the axis with the opening price, so the first minute is set half a
    // slot in: with slots of 3 pixels the points stand at 60, 61.5, 63 and 66.
    const auto x = [&](qsizetype i) { return i == 0 ? 60 + s / 2 : 60 + float(i) * s; };
    // Before an opening price is known the line starts from the previous close.
    const float open = currInfo->openP > 0.00001f ? currInfo->openP : currInfo->closeP;
    QList<QPointF> price{{60, getYFromValue(1, open)}};
    QList<QPointF> average;
    for (qsizetype i = 0; i < m_MinuteData.size(); ++i) {
        price.append({x(i), getYFromValue(1, m_MinuteData.at(i).now)});
        average.append({x(i), getYFromValue(1, m_MinuteData.at(i).average)});
    }
    stroke(chart::kWhite, price);
    // A single average would give a line of one point, so it waits for the second minute.
    if (m_MinuteData.size() >= 2)
        stroke(chart::kYellow, average);
    QPen pen(chart::kYellow);
    pen.setWidthF(1);
    painter.setPen(pen);
    for (qsizetype i = 0; i < m_MinuteData.size(); ++i) {
        const float y = getYFromValue(0, float(m_MinuteData.at(i).nowvol));
        if (std::isnan(y))
            break;
        const qreal bx = i == 0 ? 60 : 60 + float(i) * s;
        painter.drawLine(chart::flip(QLineF(bx, 17, bx, y), H));
    }
}

QStringList DataZstComponent::priceAxisTexts() const
{
    const float C = currInfo ? currInfo->closeP : 0;
    const bool noClose = !(C > 0.00001f);
    // A fifth of the way from the close to the top, one row of the grid: with a close of 10 and a
    // top of 10.6 it is 0.12, and the label at step 5 reads 10.60.
    const float d = (m_dMaxPrice - C) / 15 * 3;
    QList<double> values;
    // Entry 0 is the lowest label, four steps below the close; drawLabels relies on this with its
    // i + 4.
    for (int i = -4; i <= 5; ++i)
        values.append(noClose ? 0.0 : double(C + float(i) * d));
    const QFontMetricsF metrics(EGetData::getAttributes(12, chart::kWhite, 1).font);
    return chart::axisTexts(values, priceDecimals(), metrics, 58);
}

QStringList DataZstComponent::percentAxisTexts() const
{
    const float C = currInfo ? currInfo->closeP : 0;
    const bool noClose = !(C > 0.00001f);
    const float d = (m_dMaxPrice - C) / 15 * 3;
    // Signed: a label below the previous close is a fall, and says so as the quote panel's 涨幅 does.
    QList<double> values;
    // The same steps as the price labels, as a share of the close: 5 * 0.12 over 10 is 6%. Without
    // a close the labels are all 0, which avoids dividing by it.
    for (int i = -4; i <= 5; ++i)
        values.append(noClose ? 0.0 : double(i) * double(d) * 100 / double(C));
    const QFontMetricsF metrics(EGetData::getAttributes(12, chart::kWhite, 0).font);
    return chart::axisTexts(values, 2, metrics, 60, QStringLiteral("%"));
}

// Needs a quote, since the name is read from currInfo unchecked; paintEvent gets here only with
// minutes or a previous close.
void DataZstComponent::drawLabels(QPainter& painter) const
{
    const qreal W = viewWidth;
    const qreal H = viewHeight;
    const qreal psh = perSecHeight;
    const auto text = [&](const QString& t, const QRectF& r, const QColor& colour, qreal size, qint32 align) {
        chart::drawText(painter, t, r, H, EGetData::getAttributes(size, colour, align));
    };
    // A label for each second column, that is each hour: the eight columns share 240 minutes, 30
    // apiece.
    for (int i = 0; i < timeTitleArray.size(); ++i)
        text(timeTitleArray.at(i), QRectF(60 + 2 * i * perSecWidth - 20, 0, 50, 17), chart::kRed, 12, 0);
    for (int i = 1; i <= 5 && !m_MinuteData.isEmpty(); ++i) {
        const qint32 v = i * m_lVolStep;
        // Above 100000 the value is cut to whole 万: 123456 shows as 12万.
        const QString t = v > 100000 ? QStringLiteral("%1万").arg(v / 10000) : QString::number(v);
        text(t, QRectF(0, 2 + i * psh, 58, 25), chart::kYellow, 12, 1);
        text(t, QRectF(W - 55, 2 + i * psh, 60, 25), chart::kYellow, 12, 0);
    }
    const QStringList prices = priceAxisTexts();
    const QStringList percents = percentAxisTexts();
    // Labels -4 to 5 steps from the previous close, the close itself white.
    for (int i = -4; i <= 5; ++i) {
        const QColor colour = i < 0 ? chart::kGreen : (i > 0 ? chart::kRed : chart::kWhite);
        text(prices.at(i + 4), QRectF(0, 2 + (10 + i) * psh, 58, 25), colour, 12, 1);
        text(percents.at(i + 4), QRectF(W - 55, 2 + (10 + i) * psh, 60, 25), colour, 12, 0);
    }
    text(currInfo->gpname, QRectF(60, H - titleHeight, 80, titleHeight), chart::kWhite, 14, 0);
    const qint32 hy = currInfo->J_hy;
    // The number counts from 1 while the list counts from 0, so 2 shows entry 1. Numbers below 2
    // or beyond the list show nothing.
    if (!currInfo->zsflag && hy >= 2 && hy <= hyTitleArray.size() - 1)
        text(hyTitleArray.at(hy - 1), QRectF(140, H - titleHeight, 80, titleHeight), chart::kWhite, 14, 0);
}

// ---- cursor

bool DataZstComponent::crossShown() const
{
    return m_zstCross->showFlag;
}

// Finds the minute under a pixel, with 240 slots across the plot: at a width of 840 a slot is 3
// pixels, and x 210 gives minute 50. Positions past the last held minute give that minute.
qint32 DataZstComponent::cursorFromX(float x) const
{
    const qint32 last = qint32(m_MinuteData.size()) - 1;
    if (viewWidth <= 120 || last < 0)
        return 0;
    const float slot = (x - 60) * 240 / float(viewWidth - 120);
    // The inner clamp keeps the float within what an integer can hold before it is converted.
    return std::clamp(qint32(std::clamp(slot, -1.0f, 1e6f)), 0, last);
}

// Reads a minute without checking that there is one; both callers turn back on an empty list.
void DataZstComponent::moveCrossTo(float x)
{
    m_zstCross->setXPos(x);
    cursor = cursorFromX(x);
    m_zstCross->setYPos(getYFromValue(1, m_MinuteData.at(cursor).now));
    m_zstCross->refreshShow();
}

void DataZstComponent::dealKeyBoardEvent(QKeyEvent* event)
{
    const bool right = event->key() == Qt::Key_Right;
    if ((!right && event->key() != Qt::Key_Left) || m_MinuteData.isEmpty())
        return; // no cursor without minutes
    const qint32 n = qint32(m_MinuteData.size());
    if (crossShown()) {
        cursor = std::clamp(cursor, 0, n - 1);
        // The cursor runs in a ring: Right from the last minute goes to the first, and Left from
        // the first to the last.
        cursor = right ? (cursor + 1 >= n ? 0 : cursor + 1) : (cursor - 1 < 0 ? n - 1 : cursor - 1);
    } else {
        m_zstCross->setShowFlag(true);
        // The press that brings the crosshair up also chooses its place, the first minute for
        // Right and the last for Left.
        cursor = right ? 0 : n - 1;
    }
    m_zstCross->setXPos(60 + slotWidth() * float(cursor));
    m_zstCross->setYPos(getYFromValue(1, m_MinuteData.at(cursor).now));
    m_zstCross->refreshShow();
    showCrossInfoWithCursor(cursor);
}

void DataZstComponent::showCrossInfo(float x)
{
    cursor = cursorFromX(x);
    showzstDetail(cursor);
}

void DataZstComponent::showCrossInfoWithCursor(qint32 index)
{
    showzstDetail(index);
}

void DataZstComponent::showzstDetail(qint32 index)
{
    if (m_MinuteData.isEmpty() || !currInfo)
        return;
    // Shown and raised only on the first call, so moving the crosshair just changes the contents
    // until dismissDetailComponent resets the flag.
    if (!detailShowFlag) {
        detailShowFlag = true;
        m_detailComponent->show();
        m_detailComponent->raise();
    }
    if (index >= 0 && index < m_MinuteData.size())
        m_detailComponent->showDetail(m_MinuteData.at(index), currInfo->zsflag, currInfo->dataPre, currInfo->closeP);
}

void DataZstComponent::dismissDetailComponent()
{
    detailShowFlag = false;
    m_detailComponent->hide();
}

void DataZstComponent::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        event->ignore(); // the host's context menu
        return;
    }
    moveFlag = false;
    // Focus goes to the parent, not to the chart itself.
    if (parentWidget())
        parentWidget()->setFocus();
}

void DataZstComponent::mouseMoveEvent(QMouseEvent* event)
{
    if (!crossShown() || m_MinuteData.isEmpty())
        return;
    // Held between the two axes, so the crosshair does not run into the labels.
    const float x = std::clamp(float(event->position().x()), 60.0f, float(viewWidth) - 60);
    moveCrossTo(x);
    showCrossInfo(x);
}

void DataZstComponent::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const float x = float(event->position().x());
    // The strip of labels on the right has its own action and leaves the crosshair as it is.
    if (x > float(viewWidth) - 60 && x < float(viewWidth)) {
        if (operProcessDelegate())
            operProcessDelegate()->getHQProcess(QString(), -1, 6010, -1, -1);
        return;
    }
    if (crossShown()) {
        if (!moveFlag)
            m_zstCross->setShowFlag(false);
        m_zstCross->refreshShow();
        dismissDetailComponent();
        return;
    }
    if (moveFlag || m_MinuteData.isEmpty())
        return;
    const float cx = std::clamp(x, 50.0f, float(viewWidth) - 60);
    // Placed before it is made visible, so it does not appear at its old position.
    moveCrossTo(cx);
    m_zstCross->setShowFlag(true);
    m_zstCross->refreshShow();
    showCrossInfo(cx);
}

// ---- after-hours button

void DataZstComponent::ResetKcbPhView()
{
    const qint32 phase = currInfo ? currInfo->ksszt : 0;
    const bool afterClose = phase == 5 || phase == 6 || phase == 7 || phase == 11;
    if (m_kcbflag && afterClose) {
        // Testing the present alpha means the button is raised or lowered only when its state
        // changes, not with each quote.
        if (m_kcbphview->alpha == 0) {
            m_kcbphview->setAlpha(1);
            m_kcbphview->raise();
        }
    } else if (m_kcbphview->alpha == 1) {
        m_kcbphview->setAlpha(0);
        m_kcbphview->lower();
    }
    // An invisible button takes no clicks.
    m_kcbphview->setAttribute(Qt::WA_TransparentForMouseEvents, m_kcbphview->alpha == 0);
}

void DataZstComponent::OnKcbPhView()
{
    if (!m_kcbflag || !currInfo || !m_kcbphzstview)
        return;
    // The constructor left this view at alpha 0, so it is made visible before the window takes it.
    m_kcbphzstview->setAlphaValue(1);
    m_kcbphzstview->m_zqdm = currInfo->gpcode;
    m_kcbphzstview->m_setcode = qint16(currInfo->setcode);
    // Called after the code and the set code are in place, so that the view has the current
    // stock's values by then.
    m_kcbphzstview->viewWilAppear();
    chart::KivWindowController& window = chart::KivWindowController::sharedInstance();
    window.SetWindowTitle(QStringLiteral("%1  %2    盘后交易图").arg(currInfo->gpname, currInfo->gpcode));
    window.SetWindowFrame(QRect(0, 0, 550, 330));
    window.RunFeModal(m_kcbphzstview);
}
