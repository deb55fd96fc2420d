#pragma once
// The price and volume averages of the K-line bars and the 21 indicators of the chart's indicator pane, computed
// from the bars on every call (nothing is cached). The chart hands its fields in through ZbChart.
//
// Indicators by index: 0 MACD, 1 KDJ, 2 RSI, 3 BIAS, 4 DMA, 5 OBV, 6 ROC, 7 MTM, 8 CR, 9 DMI, 10 BRAR, 11 VR,
// 12 TRIX, 13 EMV, 14 WR, 15 CCI, 16 PSY, 17 DPO, 18 BOLL, 19 ASI, 20 SAR.
//
// A value that has none (a zero denominator, the lead-in of CR's averages) is stored as kZbMissing; such values
// and non-finite ones never widen the pane's range.

#include "client/records/ChartRecords.h"
#include "ui/charts/indicators/CalcZb.h"

#include <QList>
#include <QStringList>

#include <initializer_list>

// The chart's fields that the formulas read and write.
struct ZbChart {
    const QList<Analyse_Unit>& m_AnalyseData;
    QList<zb_Unit>& m_ZbData;
    CalcZb& myCalcZb;
    qint32 m_ReadNum;
    qint32 m_LeftNum;
    qint32 m_DrawNum;
    float m_MaxPrice; // the price pane's range, read by BOLL and SAR
    float m_MinPrice;
    float& m_MaxZb;
    float& m_MinZb;
    QStringList& positionArray; // SAR's direction per bar, "0" rising, "1" falling
};

inline constexpr int kZbCount = 21;

// maFive, maTen, maTwn of the first min(readNum, bars) bars; 0.00001 before a full window.
void calMA(QList<Analyse_Unit>& bars, qint32 readNum);
// vol_Five and vol_Ten; the first bars take their own volume.
void calVol(ZbChart& chart);
// The lines of indicator zbIndex and the pane's range; an index outside 0..20 changes nothing but the record list.
void calZB(ZbChart& chart, qint32 zbIndex);

// The MACD pane's half height for a largest absolute line value M.
float macdRangeLimit(float M);
// Whether a line value may widen the pane's range.
bool zbUsable(float value);
