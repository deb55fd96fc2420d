#pragma once
// A K-line chart model whose view hooks record what the model asked of them, with bar and snapshot builders.

#include "ui/charts/DataFxtComponent.h"

#include <QList>
#include <QPointF>

#include <optional>

class RecordingChart : public DataFxtComponent {
public:
    RecordingChart()
    {
        drawWidth = 600;
        m_fPerUnitHeight = 40;
        kLineRect = QRectF(0, 200, 600, 240);
        dateHeight = 17;
    }

    int redraws = 0;
    int hides = 0;
    bool crossOn = false;
    QList<QPointF> moves;
    std::optional<qint32> detailPeriod;

protected:
    void requestRedraw() override { ++redraws; }
    void showDetail(const SinHqInfo&, qint32 period) override { detailPeriod = period; }
    bool crossShown() const override { return crossOn; }
    void hideCross() override
    {
        ++hides;
        crossOn = false;
    }
    void moveCross(QPointF point) override { moves.append(point); }
};

// Day bars from date 20260101 on, each one price with some range around it.
inline QList<Analyse_Unit> dayBars(int count, float base = 10, qint32 volume = 1000)
{
    QList<Analyse_Unit> bars;
    for (int i = 0; i < count; ++i) {
        Analyse_Unit b;
        b.date = 20260101 + i;
        const float c = base + 0.01f * float(i % 50);
        b.openp = c;
        b.highp = c + 0.1f;
        b.lowp = c - 0.1f;
        b.closep = c;
        b.volumn = volume;
        b.amount = float(volume) * c;
        bars.append(b);
    }
    return bars;
}

inline SinHqInfo snapshot(float nowP, float amount = 0, float volume = 0)
{
    SinHqInfo q;
    q.gpname = QStringLiteral("浦发银行");
    q.nowP = nowP;
    q.maxP = nowP;
    q.minP = nowP;
    q.amount = amount;
    q.volume = volume;
    q.dataPre = 2;
    return q;
}
