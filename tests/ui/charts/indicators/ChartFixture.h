/*
 * Holds the data an indicator formula works on, so that a test can fill in bars, call run() with
 * an indicator's index and go on to the next check. run() gets its ZbChart from view(), which
 * passes the fields in the order ZbChart declares them.
 */
#pragma once
// A chart's indicator fields for the formula tests, and bar builders.

#include "ui/charts/indicators/IndicatorFormulas.h"

#include <QList>
#include <QStringList>

struct ChartFields {
    QList<Analyse_Unit> bars;
    QList<zb_Unit> records;
    CalcZb calc;
    qint32 readNum = -1; // -1: the number of bars
    qint32 leftNum = 0;
    qint32 drawNum = 50;
    float maxPrice = 0;
    float minPrice = 0;
    float maxZb = -99;
    float minZb = 99;
    QStringList positions;

    void run(qint32 zbIndex)
    {
        ZbChart chart = view();
        calZB(chart, zbIndex);
    }
    ZbChart view()
    {
        // The bar count is stored on the first call and kept: with 3 bars then and 2 added later,
        // readNum stays 3 until a test sets it again.
        if (readNum < 0)
            readNum = qint32(bars.size());
        return ZbChart{bars, records, calc, readNum, leftNum, drawNum, maxPrice, minPrice, maxZb, minZb, positions};
    }
};

inline Analyse_Unit bar(float open, float high, float low, float close, qint32 volume = 1000)
{
    Analyse_Unit b;
    b.openp = open;
    b.highp = high;
    b.lowp = low;
    b.closep = close;
    b.volumn = volume;
    return b;
}

// One-price bars at the given closes.
inline QList<Analyse_Unit> flatBars(std::initializer_list<float> closes, qint32 volume = 1000)
{
    QList<Analyse_Unit> bars;
    for (float c : closes)
        bars.append(bar(c, c, c, c, volume));
    return bars;
}

inline QList<Analyse_Unit> repeatedBars(int count, const Analyse_Unit& one)
{
    return QList<Analyse_Unit>(count, one);
}
