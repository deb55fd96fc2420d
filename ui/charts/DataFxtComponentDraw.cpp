// The K-line chart as a view: its layout for a size, the frames and dashed grid, the candles with their averages,
// the volume bars with theirs, and the axis texts. All geometry is in the chart's bottom-left coordinates.

#include "ui/charts/DataFxtComponent.h"

#include "client/protocol/EGetData.h"
#include "ui/charts/ChartCoords.h"
#include "ui/charts/ChartPaint.h"
#include "ui/charts/CrossView.h"
#include "ui/charts/DataFxtDetailComponent.h"
#include "ui/charts/DataFxtDrawView.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

const QColor kCyan{84, 255, 255};
const QColor kPurple{128, 0, 128};

// A value the chart can place: finite and not the indicators' missing value.
bool drawable(double v)
{
    // Both tests are needed: NaN compares unequal to kZbMissing, so the inequality alone would let
    // it through. The cast makes the comparison at float precision, whatever precision the value
    // arrived in.
    return std::isfinite(v) && float(v) != kZbMissing;
}

} // namespace

// The heights and data pointer are stored before layOut() reads them, and the cross view is made
// before that call too, because layOut() returns at once while m_fxtCross is null. The same guard
// covers a resize event that arrives during setGeometry(), before the child views exist.
DataFxtComponent::DataFxtComponent(const QRect& frame, EGetData* theData, float titleHeight_, float dateHeight_,
                                   float btnHeight_, float titleFont_, float btnFont_, QWidget* parent)
    : DataFxtComponent(parent)
{
    setGeometry(frame);
    eGetData = theData;
    drawFlag = true; // the chart stands on black
    setMouseTracking(true);
    titleHeight = titleHeight_;
    dateHeight = dateHeight_;
    btnHeight = btnHeight_;
    titleFont = titleFont_;
    btnFont = btnFont_;
    m_drawView = new DataFxtDrawView(QRect(0, 0, frame.width(), frame.height()), this);
    m_drawView->m_pparent = this;
    m_fxtCross = new CrossView(QRectF(0, 0, frame.width(), frame.height()), 0, this);
    m_fxtCross->setTitleHeight(titleHeight);
    m_fxtCross->setTypeFlag(2);
    m_detailView = new DataFxtDetailComponent(QRect(), this);
    m_detailView->hide();
    layOut();
    layoutLabel();
    zqButton->setCurrentIndex(periodIndex);
    zbButton->setCurrentIndex(zbIndex);
}

// setGeometry() sends no immediate resize event to a hidden widget, so layOut() is called here
// outright. It comes before the recalculation and display steps so that they run with the new pane
// sizes in place.
void DataFxtComponent::setFrame(const QRect& frame)
{
    setGeometry(frame);
    layOut();
    calDataEx();
    calIt();
    DisplayIt();
}

void DataFxtComponent::resizeEvent(QResizeEvent*)
{
    layOut();
}

// Styles 0 and 1 place the three panes against the left or the right edge; another style is stored
// but moves nothing. The rectangles are written from the top down and flipped, and for style 0
// they equal those of layOut(). It reads drawWidth and m_fPerUnitHeight, so layOut() must have run
// first. The cross view gets the rectangles again because it holds its own setting of them.
void DataFxtComponent::setShowStyle(qint16 style)
{
    m_nShowStyle = style;
    const float h = float(height());
    const float B = float(width());
    const float t = titleHeight;
    const float u = m_fPerUnitHeight;
    if (style == 0 || style == 1) {
        const float x = style == 0 ? 0 : B - drawWidth;
        const float w = style == 0 ? drawWidth : drawWidth - 2;
        kLineRect = chart::flip(QRectF(x, 2 * t, w, 6 * u), h);
        volRect = chart::flip(QRectF(x, 2 * t + 6 * u, w, 2 * u + t), h);
        zbRect = chart::flip(QRectF(x, 3 * t + 8 * u, w, 2 * u + t), h);
        InfoRect = style == 0 ? chart::flip(QRectF(0, 1, B - 2 * btnHeight, t), h)
                              : chart::flip(QRectF(B - drawWidth, 1, B - 2 * btnHeight, dateHeight + 5), h);
    }
    if (m_fxtCross) {
        m_fxtCross->setTopRect(kLineRect);
        m_fxtCross->setMidRect(volRect);
        m_fxtCross->setBtmRect(zbRect);
    }
}

// Stacks the panes without gaps: date strip, indicator, volume, prices, then two title heights.
// With a height of 500 and title and date heights of 20, the unit is (500 - 80 - 20) / 10 = 40.
// The indicator pane then spans 20 to 120, the volume pane 120 to 220 and the price pane 220 to
// 460. As y grows upwards here, QRectF::bottom() is a pane's upper edge on screen.
void DataFxtComponent::layOut()
{
    if (!m_fxtCross)
        return; // the model alone has no layout
    const float w = float(width());
    const float h = float(height());
    const float t = titleHeight;
    const float d = dateHeight;
    viewWidth = w;
    viewHeight = h;
    perSecHeight = (h - 200 - 20) * 0.125f;
    perSecWidth = viewWidth / 3;
    // The 50 pixels kept free at the right hold the axis labels, which start 2 pixels in and are
    // up to 47 wide.
    drawWidth = w - 50;
    // Ten units share what the strips leave: six for prices, two for volume and two for the
    // indicator. The four title heights are the two above the prices and one at the head of each
    // lower pane.
    m_fPerUnitHeight = float((double(h) - 4.0 * t - d) / 10);
    const float u = m_fPerUnitHeight;
    kLineRect = QRectF(0, h - 6 * u - 2 * t, drawWidth, 6 * u);
    volRect = QRectF(0, d + 2 * u + t, drawWidth, 2 * u + t);
    zbRect = QRectF(0, d, drawWidth, 2 * u + t);
    leftDetailRect = QRectF(kLineRect.x(), kLineRect.bottom() - 220, 140, 220);
    rightDetailRect = QRectF(kLineRect.right() - 140, kLineRect.bottom() - 220, 140, 220);

    // The list is rebuilt only when its size is wrong, so a new layout moves the frames and keeps
    // the texts already in them.
    if (axisArray.size() != 12)
        axisArray = QList<AxisLabel>(12);
    for (int k = 0; k < 12; ++k) {
        // Labels 0 to 5 belong to the prices, 6 and 7 to the volume, 8 is the volume unit and 9 to
        // 11 belong to the indicator. Apart from label 8, a frame is 20 high and starts 10 below
        // its grid line, which centres it there. With a unit of 40 and the indicator pane at 20 to
        // 120, label 9 starts at 120 - 20 - 0 - 10 = 90, centred on 100.
        QRectF& f = axisArray[k].frame;
        if (k <= 5)
            f = QRectF(drawWidth + 2, kLineRect.bottom() - k * u - 10, 47, 20);
        else if (k <= 7)
            f = QRectF(drawWidth + 2, volRect.bottom() - t - (k - 6) * u - 10, 47, 20);
        else if (k == 8)
            f = QRectF(drawWidth + 2, volRect.y() + 1, 40, 18);
        else
            f = QRectF(drawWidth + 2, zbRect.bottom() - t - (k - 9) * u - 10, 47, 20);
    }

    placeCaptions();
    m_fxtCross->setPerRowHeight(perSecHeight);
    m_fxtCross->setFrame(QRectF(0, 0, w, h));
    m_fxtCross->setTopRect(kLineRect);
    m_fxtCross->setMidRect(volRect);
    m_fxtCross->setBtmRect(zbRect);
    update();
}

// The two modes return different things. For secNum 1 and up the result is a chart position,
// measured down from the price pane's upper edge; m_PricePerUnit is used as pixels per unit of
// price. Otherwise it is a height above the volume pane's base, to which the caller adds
// volRect.y(). With a unit of 40, half the largest volume gives 40 and the largest gives 80.
float DataFxtComponent::getYPos(float value, qint32 secNum) const
{
    if (secNum >= 1)
        return (viewHeight - 2 * titleHeight) - (m_MaxPrice - value) * m_PricePerUnit;
    // Without this a zero maximum would be a divisor; the full two units are returned instead.
    if (m_MaxVol == 0)
        return 2 * m_fPerUnitHeight;
    return value / float(m_MaxVol) * m_fPerUnitHeight * 2;
}

// ---- the hooks of the model

void DataFxtComponent::requestRedraw()
{
    update();
}

void DataFxtComponent::showDetail(const SinHqInfo& snapshot, qint32 period)
{
    if (!m_detailView)
        return;
    m_detailView->setCurrInfo(snapshot);
    m_detailView->setShowType(period);
}

// An instance without a cross view answers false, in keeping with hideCross() and moveCross(),
// which then do nothing.
bool DataFxtComponent::crossShown() const
{
    return m_fxtCross && m_fxtCross->showFlag;
}

void DataFxtComponent::hideCross()
{
    if (!m_fxtCross)
        return;
    m_fxtCross->setShowFlag(false);
    m_fxtCross->refreshShow();
}

void DataFxtComponent::moveCross(QPointF point)
{
    if (!m_fxtCross)
        return;
    m_fxtCross->setXPos(float(point.x()));
    m_fxtCross->setYPos(float(point.y()));
    m_fxtCross->refreshShow();
}

// ---- drawing

void DataFxtComponent::paintEvent(QPaintEvent* event)
{
    // The base class paints before this painter is opened: a widget takes one active painter at a
    // time, and what is drawn below has to land on top.
    EUBase::paintEvent(event);
    if (!m_fxtCross)
        return;
    QPainter painter(this);
    drawFrames(painter);
    // Without data the empty frames and grid still appear, but no captions or labels.
    if (!dataFlag)
        return;
    static const char* const titles[] = {"%1(5分钟)", "%1(15分钟)", "%1(30分钟)", "%1(60分钟)",
                                         "%1(日线)",  "%1(周线)",   "%1(月线)"};
    // The index check keeps the lookup inside the seven titles. An unknown period or a missing
    // currInfo gives an empty title instead of the previous one.
    titleText = periodIndex >= 0 && periodIndex < 7 && currInfo
                    ? QString::fromUtf8(titles[periodIndex]).arg(currInfo->gpname)
                    : QString();
    nameField.text = titleText;
    drawKLine(painter);
    drawVol(painter);
    drawZb(painter);
    calVol();
    calZB();
    // drawAxis() paints nothing: it fills the texts of axisArray, so it has to come before the
    // loop below that draws them, and after the calculations of the volume and indicator ranges it
    // reads.
    drawAxis();
    drawCaption();
    drawCaptions(painter);
    // The pop-ups show the period, indicator and adjustment in use, however they were chosen.
    if (periodIndex >= 0 && periodIndex < zqButton->count())
        zqButton->setCurrentIndex(periodIndex);
    // The range checks matter because QComboBox clears its selection for an index it does not
    // have. Setting the index already selected emits no change signal, so an ordinary repaint does
    // not set off a new choice.
    if (zbIndex >= 0 && zbIndex < zbButton->count())
        zbButton->setCurrentIndex(zbIndex);
    if (fqFlag >= 0 && fqFlag < fqButton->count())
        fqButton->setCurrentIndex(fqFlag);
    const qreal H = height();
    for (int k = 0; k < axisArray.size(); ++k)
        chart::drawText(painter, axisArray.at(k).text, axisArray.at(k).frame, H,
                        EGetData::getAttributes(k == 8 ? 10 : 13, chart::kRed, 1));
    // cursor counts from the first bar of the data, so m_LeftNum is taken off to get the place in
    // the window. With cursor 12, m_LeftNum 10, dPer 8 and a bar width of 6, x is 2 * 8 + 3 = 19.
    // The height follows that bar's closing price.
    if (m_fxtCross->showFlag && cursor >= m_LeftNum) {
        m_fxtCross->setXPos(float(cursor - m_LeftNum) * dPer + m_dWidth * 0.5f);
        if (cursor >= 0 && cursor < m_AnalyseData.size()) {
            m_fxtCross->setYPos(getYPos(m_AnalyseData.at(cursor).closep, 1));
            m_fxtCross->refreshShow();
        }
    }
}

void DataFxtComponent::drawFrames(QPainter& painter) const
{
    const qreal H = height();
    const auto line = [&](qreal x1, qreal y1, qreal x2, qreal y2) {
        painter.drawLine(chart::flipPixel(QLineF(x1, y1, x2, y2), H));
    };
    // Four segments that do not overlap at the corners.
    const auto outline = [&](const QRectF& r) {
        const qreal x = r.x(), y = r.y(), w = r.width(), h = r.height();
        line(x, y, x + w, y);
        line(x + w, y + 1, x + w, y + h);
        line(x + w - 1, y + h, x, y + h);
        line(x, y + h - 1, x, y + 1);
    };
    // Antialiasing is off for the frames and grid, so that one-pixel lines are not smeared over
    // two rows, and goes back on at the end for the candles and curves.
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(chart::kDarkRed);
    pen.setWidthF(1);
    painter.setPen(pen);
    outline(kLineRect);
    outline(volRect);
    outline(zbRect);
    // This box surrounds the volume unit text, whose frame in layOut() starts one pixel further
    // in.
    outline(QRectF(drawWidth + 1, volRect.y(), 45, 20));
    line(0, 1, viewWidth, 1);
    line(viewWidth - 1, 1, viewWidth - 1, viewHeight);
    // Dash lengths count in pen widths, here 1, so this is two pixels on and two off. The painter
    // holds a copy of the pen, hence the second setPen().
    pen.setDashPattern({2, 2});
    painter.setPen(pen);
    const float u = m_fPerUnitHeight;
    for (int i = 1; i <= 5; ++i)
        line(kLineRect.x(), kLineRect.y() + i * u, kLineRect.right() - 1, kLineRect.y() + i * u);
    // The lines lie at 0, 1 and 2 units above each base; the last one marks where the pane's title
    // strip begins.
    for (const QRectF& r : {volRect, zbRect})
        for (int i = 0; i <= 2; ++i)
            line(r.x(), r.y() + i * u, r.right() - 1, r.y() + i * u);
    painter.setRenderHint(QPainter::Antialiasing, true);
}

void DataFxtComponent::drawKLine(QPainter& painter) const
{
    const qreal H = height();
    const auto stroke = [&](const QColor& colour) {
        QPen pen(colour);
        pen.setWidthF(1);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
    };
    const auto line = [&](qreal x1, qreal y1, qreal x2, qreal y2) {
        painter.drawLine(chart::flip(QLineF(x1, y1, x2, y2), H));
    };
    const float half = m_dWidth / 2;
    for (qint32 i = 0; i < m_DrawNum; ++i) {
        const qint32 index = m_LeftNum + i;
        // This leaves the whole method, so the averages below are skipped as well, whereas a bar
        // with an unusable price is merely passed over.
        if (index < 0 || index >= m_AnalyseData.size())
            return; // no averages either: the window runs past the bars
        const Analyse_Unit& bar = m_AnalyseData.at(index);
        if (!drawable(bar.openp) || !drawable(bar.highp) || !drawable(bar.lowp) || !drawable(bar.closep))
            continue;
        const float x = float(kLineRect.x()) + barX(i);
        const float yO = getYPos(bar.openp, 1), yH = getYPos(bar.highp, 1);
        const float yL = getYPos(bar.lowp, 1), yC = getYPos(bar.closep, 1);
        // A rising candle is hollow, with its opening price at the bottom. The wick is drawn in
        // two pieces so that it does not cross the empty body, and max and min reduce a piece to
        // nothing if the high or low lies inside the body.
        if (bar.closep > bar.openp) {
            stroke(chart::kRed);
            painter.drawRect(chart::flip(QRectF(x - half, yO, m_dWidth, std::fabs(yC - yO)), H));
            line(x, std::max(yH, yC), x, yC);
            line(x, yO, x, std::min(yL, yO));
        } else if (bar.openp > bar.closep) {
            stroke(kCyan);
            const QRectF body = chart::flip(QRectF(x - half, std::min(yO, yC), m_dWidth, std::fabs(yC - yO)), H);
            painter.drawRect(body);
            // Here the wick can run straight through, as it has the same colour as the filled
            // body.
            line(x, yL, x, yH);
            painter.fillRect(body, kCyan);
        } else {
            // With equal opening and closing prices the body would have no height, so a level
            // stroke stands in for it.
            stroke(chart::kWhite);
            line(x - half, yC, x + half, yC);
            line(x, yL, x, yH);
        }
    }
    const struct {
        float Analyse_Unit::*value;
        qint32 from;
        QColor colour;
    } averages[] = {{&Analyse_Unit::maFive, 5, chart::kWhite},
                    {&Analyse_Unit::maTen, 10, chart::kYellow},
                    {&Analyse_Unit::maTwn, 20, kPurple}};
    for (const auto& a : averages) {
        stroke(a.colour);
        std::optional<QPointF> last;
        for (qint32 i = 0; i < m_DrawNum; ++i) {
            const qint32 index = m_LeftNum + i;
            // The limit is on the index in the data, not the place in the window. With m_LeftNum
            // 3, the five-bar average skips places 0 and 1 and starts at place 2, which is bar 5.
            // A missing value further on is bridged by a straight line.
            if (index < a.from || index >= m_AnalyseData.size())
                continue;
            const float v = m_AnalyseData.at(index).*a.value;
            if (!drawable(v))
                continue;
            const QPointF p(kLineRect.x() + barX(i), getYPos(v, 1));
            if (last)
                painter.drawLine(chart::flip(QLineF(*last, p), H));
            last = p;
        }
    }
}

// calVol() comes first because the bar heights depend on m_MaxVol. Unlike drawKLine(), nothing is
// drawn unless the data cover the whole window; the sum is made in qsizetype so that it does not
// overflow 32 bits on a 64-bit platform.
void DataFxtComponent::drawVol(QPainter& painter)
{
    calVol();
    if (m_AnalyseData.isEmpty() || m_AnalyseData.size() < qsizetype(m_LeftNum) + m_DrawNum || m_LeftNum < 0)
        return;
    const qreal H = height();
    const float half = m_dWidth / 2;
    for (qint32 i = 0; i < m_DrawNum; ++i) {
        const qint32 index = m_LeftNum + i;
        const Analyse_Unit& bar = m_AnalyseData.at(index);
        if (bar.volumn <= 0)
            continue;
        float height = getYPos(float(bar.volumn), 0);
        // Written as a negation so that NaN is turned away too.
        if (!(height > 0))
            continue;
        // Keeps a tiny volume visible: a height of 0.3 becomes 1.3.
        if (height <= 1)
            height += 1;
        bool rising = bar.closep > bar.openp;
        if (bar.closep == bar.openp) {
            if (index == 0)
                continue; // a level bar with nothing before it
            // A level bar takes its direction from the previous close; if that is equal as well,
            // it counts as falling and is filled.
            rising = bar.closep > m_AnalyseData.at(index - 1).closep;
        }
        const QRectF r = chart::flip(QRectF(volRect.x() + barX(i) - half, volRect.y(), m_dWidth, height), H);
        QPen pen(rising ? chart::kRed : kCyan);
        pen.setWidthF(1);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r);
        if (!rising)
            painter.fillRect(r, kCyan);
    }
    // The first test is not covered by the second: with five entries, m_LeftNum 5 and m_DrawNum 0
    // the second passes, yet reading the entry at m_LeftNum below would be out of range.
    if (m_ZbData.size() <= m_LeftNum || m_ZbData.size() < qsizetype(m_LeftNum) + m_DrawNum)
        return;
    // The averages stay between one title height above the base and one pixel under the upper
    // edge. With the pane at 120 to 220 and a title height of 20, that is 140 to 219, so an
    // average a tenth of the maximum, at 120 + 8, is raised to 140.
    const float low = float(volRect.y()) + titleHeight;
    const float high = float(volRect.bottom()) - 1;
    const auto Y = [&](float v) { return std::clamp(float(volRect.y()) + getYPos(v, 0), low, high); };
    const struct {
        float zb_Unit::*value;
        QColor colour;
    } lines[] = {{&zb_Unit::vol_Five, chart::kWhite}, {&zb_Unit::vol_Ten, chart::kYellow}};
    for (const auto& l : lines) {
        QPen pen(l.colour);
        pen.setWidthF(1);
        painter.setPen(pen);
        const float first = m_ZbData.at(m_LeftNum).*l.value;
        // A missing first value starts the line at the lower limit, so it climbs from there to the
        // next usable point.
        QPointF last(volRect.x() + barX(0), drawable(first) ? Y(first) : low);
        for (qint32 i = 1; i < m_DrawNum && m_LeftNum + i < m_ZbData.size(); ++i) {
            const float v = m_ZbData.at(m_LeftNum + i).*l.value;
            if (!drawable(v) || v < 1.0f)
                continue; // bridged: the line goes on from the last point drawn
            const QPointF p(volRect.x() + barX(i), Y(v));
            painter.drawLine(chart::flip(QLineF(last, p), H));
            last = p;
        }
    }
}

void DataFxtComponent::drawAxis()
{
    if (axisArray.size() != 12)
        return;
    const bool isIndex = currInfo && currInfo->zsflag;
    const qint32 decimals = chart::shownDecimals(currInfo ? currInfo->dataPre : 0);
    // Every label whole in its box and no two alike, with the decimals the pane's range needs.
    const QFontMetricsF metrics(EGetData::getAttributes(13, chart::kRed, 1).font);
    // Writes the texts into consecutive labels from first on; callers pass as many values as their
    // pane has labels.
    const auto place = [&](const QList<double>& values, qint32 least, int first) {
        // The labels' boxes are 47 wide once the chart is laid out.
        const qreal width = axisArray.at(first).frame.width() > 0 ? axisArray.at(first).frame.width() : 47;
        const QStringList texts = chart::axisTexts(values, least, metrics, width);
        for (qsizetype k = 0; k < texts.size(); ++k)
            axisArray[first + int(k)].text = texts.at(k);
    };
    // The steps are sixths of the range because the price pane is six units high, which puts each
    // text on its grid line. A range of 10 to 16 gives 16, 15, 14, 13, 12 and 11; the minimum
    // itself gets no label.
    QList<double> prices;
    for (int k = 0; k <= 5; ++k)
        prices.append(double(m_MaxPrice - float(k) * (m_MaxPrice - m_MinPrice) / 6));
    place(prices, isIndex ? 0 : decimals, 0);
    const double f = chart::shownBarVolume(double(m_MaxVol), isIndex);
    double L = f;
    QString unit = QStringLiteral("X1");
    const struct {
        double from;
        double to;
        float unit;
        const char* text;
    } ranges[] = {{1e8, HUGE_VAL, 10000, "X10000"}, {1e7, 1e8, 1000, "X1000"}, {1e6, 1e7, 100, "X100"},
                  {1e5, 1e6, 10, "X10"}};
    // The ranges include their lower end and exclude the upper, so one at most applies. A maximum
    // of 2,500,000 falls under X100 and is labelled 25000 and 12500. Below 100,000 the number
    // stays as it is, with X1.
    for (const auto& r : ranges) {
        if (f >= r.from && f < r.to) {
            fVolUnit = r.unit;
            L = f / r.unit;
            unit = QString::fromLatin1(r.text);
            break;
        }
    }
    // An index's bars count as they come, its minute bars' turnover past 10^8 within the hour: the top unit takes
    // all from there, and a label still too wide for its box counts in 万.
    place({L, 0.5 * L}, 0, 6);
    axisArray[8].text = unit;
    if (zbIndex < 0 || zbIndex > 20)
        return;
    // MACD's pane is even about zero; the others run from their lowest to their highest value.
    QList<double> values;
    // For MACD the three values are the maximum, zero and minus the maximum; otherwise they are
    // maximum, middle and minimum, so a range of 20 to 80 gives 80, 50 and 20.
    for (int j = 0; j < 3; ++j)
        values.append(zbIndex == 0 ? double(1 - j) * double(m_MaxZb)
                                   : double(m_MaxZb) - j * 0.5 * (double(m_MaxZb) - double(m_MinZb)));
    place(values, zbIndex == 0 ? 1 : decimals, 9);
}
