/*
 * Keeps the visible window over the loaded bars and derives from it everything the drawing needs:
 * slot widths, price and volume scales, and the highest and lowest price labels. A load runs
 * through showAnalyse, which sizes the window, has the averages computed, scales the window and
 * asks for a redraw. Each step reads members that the earlier ones set, so the order matters.
 */
#include "ui/charts/DataFxtComponent.h"

#include "client/protocol/QuoteListRecord.h"
#include "client/records/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

DataFxtComponent::DataFxtComponent(QWidget* parent)
    : EUBase(parent),
      drawNumArray{QStringLiteral("5"), QStringLiteral("15"), QStringLiteral("50"), QStringLiteral("60")},
      periodArray{QStringLiteral("5分钟"), QStringLiteral("15分钟"), QStringLiteral("30分钟"), QStringLiteral("60分钟"),
                  QStringLiteral("日线"),  QStringLiteral("周线"),   QStringLiteral("月线")},
      zbArray{QStringLiteral("MACD(平滑异同平均)"), QStringLiteral("KDJ(经典版KDJ)"),
              QStringLiteral("RSI(相对强弱指标)"),  QStringLiteral("BIAS(乖离率)"),
              QStringLiteral("DMA(趋向指标)"),      QStringLiteral("OBV(累积能量线)"),
              QStringLiteral("ROC(变动率指标)"),    QStringLiteral("MTM(动量线)"),
              QStringLiteral("CR(带状能量线)"),     QStringLiteral("DMI(趋向指标)"),
              QStringLiteral("BRAR(情绪指标)"),     QStringLiteral("VR(成交量变动率)"),
              QStringLiteral("TRIX(三重指数平均线)"), QStringLiteral("EMV(简易波动指标)"),
              QStringLiteral("WR(威廉指标)"),       QStringLiteral("CCI(商品路径指标)"),
              QStringLiteral("PSY(心理线)"),        QStringLiteral("DPO(区间震荡线)"),
              QStringLiteral("BOLL(布林线)"),       QStringLiteral("ASI(振动升降指标)"),
              QStringLiteral("SAR(抛物线指标)")}
{
}

DataFxtComponent::~DataFxtComponent() = default;

void DataFxtComponent::showAnalyse(const QList<Analyse_Unit>& bars, const SinHqInfo& snapshot)
{
    dataFlag = true;
    cursor = 0;
    m_DrawNum = 0;
    currInfo = snapshot.deepCopy();
    showDetail(*currInfo, periodIndex);
    static const char* const titles[] = {"%1(5分钟)", "%1(15分钟)", "%1(30分钟)", "%1(60分钟)",
                                         "%1(日线)",  "%1(周线)",   "%1(月线)"};
    if (periodIndex >= 0 && periodIndex < 7)
        titleText = QString::fromUtf8(titles[periodIndex]).arg(snapshot.gpname);
    oriAmount = snapshot.amount;
    oriVol = snapshot.volume;
    hideCross();
    isAllData = false;
    // A load while bars are held (m_ReadNum not 0) only refreshes the title, snapshot and scales.
    if (m_ReadNum == 0) {
        m_AnalyseData = bars;
        m_nZoomfreshConunt = 0;
        m_ZbData.clear();
        m_ReadNum = qint32(bars.size());
    }
    // The averages have to be in place before calIt, which widens the price scale by them, and
    // DisplayIt places its labels with the finished scale.
    prepareData();
    calMA();
    calIt();
    dataFlag = true;
    DisplayIt();
}

void DataFxtComponent::prepareData()
{
    // With no valid entry chosen the window is left as it is; after showAnalyse's reset that means
    // no bars are drawn.
    if (drawIndex < 0 || drawIndex >= drawNumArray.size())
        return;
    m_DrawNum = drawNumArray.at(drawIndex).toInt();
    calData();
}

void DataFxtComponent::calData()
{
    // The window ends at the newest bar, with the cursor on it: 280 bars held and 50 wanted give
    // m_LeftNum 230 and cursor 279. With no bars the cursor becomes -1, which drawCaption rejects.
    m_DrawNum = std::min(m_DrawNum, m_ReadNum);
    m_LeftNum = std::max(0, m_ReadNum - m_DrawNum);
    cursor = m_LeftNum + m_DrawNum - 1;
    sizeSlots(9);
}

void DataFxtComponent::calDataEx()
{
    // Keeps m_LeftNum and shortens the window where it would run past the newest bar: left 250
    // with 50 wanted of 280 leaves 30. Unlike its two siblings it does not move the cursor.
    if (m_LeftNum + m_DrawNum > m_ReadNum)
        m_DrawNum = m_ReadNum - m_LeftNum;
    m_DrawNum = std::max(0, std::min(m_DrawNum, m_ReadNum));
    sizeSlots(9);
}

void DataFxtComponent::calDataZoom()
{
    // The left edge stays where it is and the cursor goes to the window's last bar. Up to 19 bars,
    // not 9, count as few here.
    m_DrawNum = std::min(m_DrawNum, m_ReadNum);
    cursor = m_LeftNum + m_DrawNum - 1;
    sizeSlots(19);
}

void DataFxtComponent::sizeSlots(qint32 fewBars)
{
    // A few bars are not stretched over the whole width.
    dPer = m_DrawNum <= fewBars ? drawWidth / float(fewBars + 1) : drawWidth / float(m_DrawNum);
    if (dPer > 54) {
        dPer = 54;
        m_dWidth = 29.7f;
        m_dDistance = 54 * 0.45f;
    } else if (dPer * 0.55f < 1) {
        m_dWidth = dPer - 1;
        m_dDistance = 1;
    } else {
        m_dWidth = dPer * 0.55f;
        m_dDistance = dPer * 0.45f;
    }
}

void DataFxtComponent::calIt()
{
    const qsizetype count = m_AnalyseData.size();
    if (m_LeftNum < 0 || m_LeftNum >= count) {
        m_MaxPrice = m_MinPrice = 0;
        m_MaxVol = 0;
        m_PricePerUnit = 0; // nothing to draw
        return;
    }
    const Analyse_Unit& first = m_AnalyseData.at(m_LeftNum);
    // H and L follow the bars alone, since they pick the bars the price labels point at; top and
    // bottom also take in the averages and make the scale. The comparisons for H and L are strict,
    // so of several equal extremes the leftmost bar gets the label.
    float H = first.highp, L = first.lowp, top = first.highp, bottom = first.lowp;
    qint64 V = first.volumn;
    m_MaxIndex = m_MinIndex = m_LeftNum;
    for (qint64 i = m_LeftNum; i < qint64(m_LeftNum) + m_DrawNum && i < count; ++i) {
        const Analyse_Unit& bar = m_AnalyseData.at(i);
        if (bar.highp > H) {
            H = bar.highp;
            m_MaxIndex = qint32(i);
        }
        if (bar.lowp < L) {
            L = bar.lowp;
            m_MinIndex = qint32(i);
        }
        top = std::max(top, bar.highp);
        bottom = std::min(bottom, bar.lowp);
        // The averages of the first bars are placeholders and stay out of the scale.
        const auto widen = [&](float average) {
            top = std::max(top, average);
            bottom = std::min(bottom, average);
        };
        // i counts from the oldest bar held, not from the window's left edge, so a window further
        // right uses the averages from its first bar on.
        if (i >= 5)
            widen(bar.maFive);
        if (i >= 10)
            widen(bar.maTen);
        if (i >= 20)
            widen(bar.maTwn);
        V = std::max<qint64>(V, bar.volumn);
    }
    // A margin of 2 per cent is left on both sides: prices from 9.00 to 10.00 give a scale from
    // 8.82 to 10.20.
    m_MaxPrice = top * 1.02f;
    m_MinPrice = bottom * 0.98f;
    // Clamped while still a double, because converting a value outside qint32's range would be
    // undefined.
    const double maxVol = std::trunc(double(float(V) * 1.01f));
    m_MaxVol = qint32(std::clamp(maxVol, 0.0, double(std::numeric_limits<qint32>::max())));
    if (m_MaxVol >= 1000000)
        fVolUnit = 10000;
    else if (m_MaxVol >= 100000)
        fVolUnit = 1000;
    else if (m_MaxVol >= 10000)
        fVolUnit = 100;
    else if (m_MaxVol >= 1000)
        fVolUnit = 10;
    // The range is the divisor below and must be above zero. For a stock with dataPre 2 and all
    // prices 0 it becomes -0.02 to 0.02.
    if (!(m_MaxPrice - m_MinPrice > 0)) {
        // Every price the same (0 before any trade): a small range around it, as the intraday chart keeps.
        const bool index = currInfo && currInfo->zsflag;
        const float step = index ? 1.0f : (currInfo && currInfo->dataPre == 3 ? 0.001f : 0.01f);
        m_MaxPrice += 2 * step;
        m_MinPrice -= 2 * step;
    }
    // Pixels per unit of price, over the pane's six units: with units 40 high and a range of 1.38
    // that is 240 / 1.38, about 174.
    m_PricePerUnit = m_fPerUnitHeight * 6 / (m_MaxPrice - m_MinPrice);
}

float DataFxtComponent::priceY(float price) const
{
    return float(kLineRect.y()) + m_PricePerUnit * (price - m_MinPrice);
}

void DataFxtComponent::DisplayIt()
{
    drawMaxMinPrice();
    requestRedraw();
}

void DataFxtComponent::changeZb(qint32 index)
{
    if (index < 0 || index > 20 || index == zbIndex)
        return;
    zbIndex = index;
    DisplayIt();
}

void DataFxtComponent::clearMaxMinPrice()
{
    m_maxpriceLabel.text.clear();
    m_minpriceLabel.text.clear();
}

void DataFxtComponent::drawMaxMinPrice()
{
    if (m_AnalyseData.isEmpty()) {
        clearMaxMinPrice();
        return;
    }
    const qint32 decimals = currInfo ? currInfo->dataPre : 2;
    const float left = float(kLineRect.x());
    const float bottom = float(kLineRect.y());
    const auto place = [&](PriceLabel& label, qint32 index, bool highest) {
        // An index outside the bars leaves the label as it was.
        if (index < 0 || index >= m_AnalyseData.size())
            return;
        const Analyse_Unit& bar = m_AnalyseData.at(index);
        const float price = highest ? bar.highp : bar.lowp;
        label.text = formatPrice(double(price), decimals);
        // Starts 15 left of the middle of the bar's body, then keeps the 80 wide box inside the
        // pane. The left limit is applied last, so it wins in a pane too narrow for both.
        float x = left + m_dWidth * 0.5f + float(index - m_LeftNum) * dPer - 15;
        x = std::min(x, left + float(kLineRect.width()) - 80 - 1);
        x = std::max(x, left + 1);
        // The highest price stands 6 above its bar and the lowest 6 below, each held 2 inside the
        // pane's edge, where it may overlap the bar.
        const float y = highest ? std::min(priceY(price) + 6, bottom + float(kLineRect.height()) - dateHeight - 2)
                                : std::max(priceY(price) - 6 - dateHeight, bottom + 2);
        label.frame = QRectF(x, y, 80, dateHeight);
    };
    place(m_maxpriceLabel, m_MaxIndex, true);
    place(m_minpriceLabel, m_MinIndex, false);
}

qint32 DataFxtComponent::getTodayCursor(qint32 date, qint32 nowMinute) const
{
    for (qsizetype i = m_AnalyseData.size() - 1; i >= 0; --i) {
        const Analyse_Unit& bar = m_AnalyseData.at(i);
        if (bar.date == date && bar.time == nowMinute)
            return qint32(i);
    }
    return -1;
}
