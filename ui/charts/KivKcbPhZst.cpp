/*
 * Polls the quote server for one stock's after-hours ticks and paints them as volume bars per
 * minute. viewWilAppear clears the old figures and starts the timer, whose ticks send a request
 * for m_setcode and m_zqdm, so both have to be set by then. OnReceiveData drops a reply that does
 * not match them and passes the parsed ticks to ShowPhzst, which replaces the per-minute sums,
 * scale top, last price and tick count as a whole. paintEvent works from those stored figures and
 * does not read the tick list.
 */
#include "ui/charts/KivKcbPhZst.h"

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/wire/QuoteBody.h"
#include "platform/KivTextMeasure.h"
#include "platform/TextCodec.h"
#include "ui/charts/ChartPaint.h"
#include "ui/kit/KivDrawnText.h"
#include "ui/kit/KivNSImageView.h"

#include <QHideEvent>
#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The code field of the request: 22 bytes, of which at most 21 carry the code so that it always ends in a zero.
constexpr qsizetype kCodeField = 22;

} // namespace

KivKcbPhZst::KivKcbPhZst(const QRect& frame, EGetData* theData, QWidget* parent) : QWidget(parent), eGetData(theData)
{
    // Sets m_rect first, because the section width below is computed from it. That width is
    // provisional: paintEvent recomputes it from the current number of sections.
    setFrame(frame);
    if (theData && theData->g_pEComm)
        windindex = theData->g_pEComm->areceiver()->SetWinobjs(this);
    perSecWidth = (float(m_rect.width()) - m_fleftblank - m_frightblank) / 6;
}

KivKcbPhZst::~KivKcbPhZst()
{
    QMutexLocker lock(&dataCondition);
    m_phzstarr.clear();
}

// Reaching 0 does not stop the requests at once: the next OnTime sees it and deletes the timer.
// Raising the value again does not restart polling; that takes ProcessTimerInfo.
void KivKcbPhZst::setAlphaValue(float value)
{
    m_alpha = value;
    kivSetWidgetAlpha(this, value);
}

void KivKcbPhZst::setFrame(const QRect& frame)
{
    setGeometry(frame);
    m_rect = frame;
}

// Painting measures by m_rect, so its size has to follow when something other than setFrame, such
// as a layout, resizes the widget. The position in m_rect stays as setFrame left it.
void KivKcbPhZst::resizeEvent(QResizeEvent*)
{
    m_rect.setSize(size());
}

void KivKcbPhZst::clearCounts()
{
    m_nlastminute = 0;
    m_ntickcount = 0;
    m_flastprice = 0;
    m_nmaxvol = 0;
    std::fill(m_nphvol.begin(), m_nphvol.begin() + 30, 0);
}

void KivKcbPhZst::viewWilAppear()
{
    clearCounts();
    update();
    ProcessTimerInfo();
}

// Deleting the timer also empties the QPointer, so a second call deletes null and does nothing.
void KivKcbPhZst::viewWilDisAppear()
{
    delete m_timer.data();
}

void KivKcbPhZst::hideEvent(QHideEvent* event)
{
    // The window closing hides the chart: no more requests for a chart nobody sees.
    QWidget::hideEvent(event);
    viewWilDisAppear();
}

// The first request goes out after 21 ms instead of a full interval later. A timer still running
// is deleted first, so repeated calls do not leave two polling side by side.
void KivKcbPhZst::ProcessTimerInfo()
{
    QTimer::singleShot(21, this, [this] { OnTime(); });
    delete m_timer.data();
    m_timer = new QTimer(this);
    m_timer->setInterval(pollInterval);
    connect(m_timer, &QTimer::timeout, this, &KivKcbPhZst::OnTime);
    m_timer->start();
}

void KivKcbPhZst::OnTime()
{
    if (m_alpha != 0)
        FetchPhzstInfo();
    else
        viewWilDisAppear();
}

// The fields add up to the 40 bytes of kBodySize: 2 for the function, 2 for the market, 22 for the
// code, 2 for the value 1000 and 12 zero bytes.
QByteArray KivKcbPhZst::requestBody(qint16 setcode, const QString& code)
{
    QByteArray body;
    quotebody::appendU16(body, kFunc);
    quotebody::append<qint16>(body, setcode);
    quotebody::appendFixed(body, code.toUtf8().left(kCodeField - 1), kCodeField);
    quotebody::appendU16(body, 1000);
    body.append(QByteArray(12, '\0'));
    return body;
}

void KivKcbPhZst::FetchPhzstInfo()
{
    if (!eGetData || !eGetData->g_pEComm)
        return;
    const QByteArray body = requestBody(m_setcode, m_zqdm);
    // windindex is the index handed out when the constructor registered this receiver.
    eGetData->g_pEComm->AsyncSendData(body, qint32(body.size()), windindex, 0);
}

QList<TickInfo2> KivKcbPhZst::parseTicks(const QByteArray& reply)
{
    QList<TickInfo2> ticks;
    const qint32 count = quotebody::field<qint16>(reply, 52);
    // Only the records whose bytes are all there: the count never reads past the reply.
    const qint32 present = reply.size() < kReplyHead ? 0 : qint32((reply.size() - kReplyHead) / kTickSize);
    // The smaller number wins. A reply of 100 bytes has room for (100 - 54) / 18 = 2 whole
    // records, so a count of 5 still yields 2; a zero or negative count yields an empty list.
    const qint32 n = std::min(count, present);
    for (qint32 i = 0; i < n; ++i) {
        const qsizetype at = kReplyHead + qsizetype(i) * kTickSize;
        TickInfo2 t;
        t.second = quotebody::field<qint32>(reply, at);
        t.nowPrice = quotebody::field<float>(reply, at + 4);
        t.nowVol = quotebody::field<quint32>(reply, at + 8);
        t.volinstock_dif = quotebody::field<qint32>(reply, at + 12);
        t.inOutFlag = quotebody::field<qint16>(reply, at + 16);
        ticks.append(t);
    }
    return ticks;
}

void KivKcbPhZst::OnReceiveData(qint32 funcId, qint32, const HqResultData& result)
{
    const QByteArray& reply = result.resultData;
    // The length check has to come before the reads below: market and code lie at offsets 16 to
    // 39, within the 54 bytes required here.
    if (funcId != kFunc || result.resultStat <= 0 || reply.size() < kReplyHead)
        return;
    // A reply to a request sent before the chart changed to another stock can still arrive;
    // comparing market and code keeps its ticks out of this chart.
    if (quotebody::field<qint16>(reply, 16) != m_setcode)
        return;
    const std::optional<QString> code = decodeGb18030UpToZero(QByteArrayView(reply).sliced(18, kCodeField));
    if (!code || *code != m_zqdm)
        return;
    ShowPhzst(parseTicks(reply));
}

// Rounds up to a multiple of 5, so that the four labels below the top are whole numbers at equal
// steps. 3 gives 5, 7 gives 10, 13 gives 20, while 0, 10 and 20 stay as they are.
qint64 KivKcbPhZst::scaleTop(qint64 maxVol)
{
    if (maxVol % 10 == 0)
        return maxVol;
    if (maxVol < 6)
        return 5;
    if (maxVol < 10)
        return 10;
    return (maxVol + 10) / 10 * 10;
}

KivKcbPhZst::TickCounts KivKcbPhZst::countTicks(const QList<TickInfo2>& ticks)
{
    TickCounts c;
    qint32 maxB = 0;
    // Adding 3600 before the second remainder brings a negative second into 0 to 3599 too.
    const auto withinHour = [](qint64 second) { return ((second % 3600) + 3600) % 3600; };
    for (qsizetype i = 0; i < ticks.size(); ++i) {
        const qint64 g = withinHour(ticks.at(i).second);
        // Ending the loop here relies on the ticks being in time order, since whatever follows the
        // first late tick is left uncounted.
        if (g > 1859)
            break; // past 30:59 within the hour
        qint64 b = g / 60;
        // The opening tick of minute 5 belongs to minute 4 when the next one is in minute 5 as well.
        if (i == 0 && g >= 300 && g <= 359) {
            // With first ticks at 305 and 310 seconds the first is counted in minute 4 and the
            // second in minute 5. If the second is at 370, or there is none, the first stays in
            // minute 5.
            b = 5;
            if (ticks.size() >= 2) {
                const qint64 g2 = withinHour(ticks.at(1).second);
                if (g2 >= 300 && g2 <= 359)
                    b = 4;
            }
        }
        if (b < 0 || b >= qint64(c.perMinute.size()))
            continue;
        c.perMinute[size_t(b)] += ticks.at(i).nowVol;
        ++c.count;
        maxB = std::max(maxB, qint32(b));
        // Volumes are unsigned, so a minute's sum only grows and the running maximum ends as the
        // largest total.
        c.maxVol = std::max(c.maxVol, c.perMinute[size_t(b)]);
        c.lastPrice = ticks.at(i).nowPrice;
    }
    // Without any counted tick this is 1, which sections() turns into a single section.
    c.lastMinute = std::min(maxB + 1, 31);
    return c;
}

void KivKcbPhZst::ShowPhzst(const QList<TickInfo2>& ticks)
{
    {
        // The lock covers only the exchange of the list; the counting below works on the
        // parameter.
        QMutexLocker lock(&dataCondition);
        m_phzstarr = ticks;
    }
    const TickCounts c = countTicks(ticks);
    m_nlastminute = c.lastMinute;
    m_flastprice = c.lastPrice;
    m_ntickcount = c.count;
    m_nmaxvol = scaleTop(c.maxVol);
    std::copy(c.perMinute.begin(), c.perMinute.begin() + 30, m_nphvol.begin());
    update();
}

qint32 KivKcbPhZst::sections() const
{
    // While no tick lies after minute 3 the axis keeps one section.
    const double q = double(m_nlastminute - 4) / 3;
    // For example, ticks up to minute 10 give m_nlastminute 11, and (11 - 4) / 3 = 2.33 rounds up
    // to 3 sections. The upper limit of 31 gives 9.
    return std::max(1, qint32(std::ceil(q)));
}

// Label i names the minute at the left edge of section i, so three sections give 15:04, 15:07 and
// 15:10.
QStringList KivKcbPhZst::timeLabels() const
{
    QStringList labels{QStringLiteral("15:04")};
    for (qint32 i = 1; i < sections(); ++i)
        labels.append(QStringLiteral("15:%1").arg(7 + 3 * (i - 1), 2, 10, QLatin1Char('0')));
    return labels;
}

void KivKcbPhZst::paintEvent(QPaintEvent*)
{
    const qreal W = m_rect.width();
    const qreal H = m_rect.height();
    const qreal L = m_fleftblank;
    const qreal R = m_frightblank;
    const qreal T = m_titleheight;
    const qreal PW = W - L - R;
    const qreal PH = H - T - m_ftimeheight;
    const qreal B = T + PH;
    const float ios = eGetData ? eGetData->m_fiosversion : 0;
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(chart::kDarkRed);
    pen.setWidthF(0.5);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawRect(QRectF(L, T, PW, PH));
    const qint32 K = sections();
    perSecWidth = float(PW / K);
    // One minute is a third of a section: a plot 900 wide with 3 sections has sections of 300 and
    // minutes of 100. The axis marks and the bars share this width, which keeps them aligned.
    const qreal mw = PW / (3 * K);
    for (int i = 1; i <= 4; ++i)
        painter.drawLine(QLineF(L, T + i * PH / 5, W - R, T + i * PH / 5));
    painter.drawLine(QLineF(L + mw, B, L + mw, B + 4));
    painter.drawLine(QLineF(L + 2 * mw, B, L + 2 * mw, B + 4));
    for (int i = 1; i < K; ++i) {
        const qreal x = L + i * perSecWidth;
        painter.drawLine(QLineF(x, B, x, B + 6));
        painter.drawLine(QLineF(x + mw, B, x + mw, B + 4));
        painter.drawLine(QLineF(x + 2 * mw, B, x + 2 * mw, B + 4));
    }
    painter.drawLine(QLineF(L, H - 1, W - R, H - 1));

    const auto text = [&](const QString& t, const QRectF& r, const QColor& colour, qint32 align) {
        // These rectangles are already in top-left coordinates: an area 0 high leaves them as they are.
        const TextAttributes a = EGetData::getAttributes(13, colour, align);
        painter.save();
        painter.setFont(a.font);
        painter.setPen(a.color);
        QRectF drawn;
        painter.drawText(r, int(a.alignment | Qt::AlignTop) | Qt::TextSingleLine, t, &drawn);
        painter.restore();
        kivNoteDrawnText(painter, t, t, r, drawn);
    };
    const QFont font = EGetData::getAttributes(13, chart::kRed, 0).font;
    const QSizeF first = sizeWithMyFont(QStringLiteral("15:04"), font, ios);
    const qreal y0 = B + (H - B - first.height()) / 2 + 2;
    const QStringList labels = timeLabels();
    text(labels.at(0), QRectF(L, y0, perSecWidth, first.height()), chart::kRed, 0);
    for (int i = 1; i < labels.size(); ++i)
        text(labels.at(i), QRectF(L + i * perSecWidth - first.width() / 2, y0, perSecWidth, first.height()),
             chart::kRed, 0);

    const QString top = QString::number(m_nmaxvol);
    const qreal h1 = sizeWithMyFont(top, font, ios).height();
    text(top, QRectF(2, T, L - 4, h1), chart::kYellow, 1);
    if (m_nmaxvol >= 5) {
        // A top of 20 gives a step of 4 and the labels 16, 12, 8 and 4, each centred on its grid
        // line.
        const qint64 q = m_nmaxvol / 5;
        for (int i = 1; i <= 4; ++i) {
            const QString t = QString::number(m_nmaxvol - i * q);
            const qreal h = sizeWithMyFont(t, font, ios).height();
            text(t, QRectF(2, T + i * PH / 5 - h / 2, L - 4, h1), chart::kYellow, 1);
        }
    }
    // With no volume the grid, the time labels and a lone 0 remain; going on would divide by zero
    // in the bar height.
    if (m_nmaxvol <= 0)
        return;
    pen.setColor(chart::kYellow);
    painter.setPen(pen);
    qint32 lastBar = -1;
    for (int b = 4; b < 30; ++b) {
        const qint64 v = m_nphvol.at(size_t(b));
        if (v <= 0)
            continue;
        // Minute 4 would fall on the left border, so bars are kept at least 5 inside the frame on
        // both sides.
        const qreal x = std::clamp(L + (b - 4) * mw, L + 5, W - R - 5);
        // A bar as high as the scale top ends 2 below the upper frame line.
        painter.drawLine(QLineF(x, B - 1, x, B - double(v) * (PH - 2) / double(m_nmaxvol)));
        lastBar = b;
    }
    // Volume lying only before minute 4 sets the scale but draws no bar, so there is no minute to
    // put beside the price.
    if (lastBar < 0)
        return;
    const QString price = QStringLiteral("15:%1 成交价: %2")
                              .arg(lastBar, 2, 10, QLatin1Char('0'))
                              .arg(chart::fixed(m_flastprice, 2));
    const QSizeF s2 = sizeWithMyFont(price, font, ios);
    text(price, QRectF(R, (T - s2.height()) / 2, s2.width() + 10, s2.height()), chart::kWhite, 0);
    const QString count = QStringLiteral("分笔数: %1").arg(m_ntickcount);
    const qreal w3 = sizeWithMyFont(count, font, ios).width();
    text(count, QRectF(W - R - (w3 + 10), (T - s2.height()) / 2, w3 + 10, s2.height()), chart::kWhite, 1);
}
