// The chart's indicators over 10,000 day bars, one case per indicator, and the price and volume averages: each
// redraw of the chart runs one indicator and the volume averages over every bar, through text series.

#include "ui/charts/indicators/IndicatorFormulas.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Times the chart formulas on a fixed, computed price series, so runs can be compared with each
// other. Chart owns the bars, the records and the range values, and view() bundles them into the
// argument that calZB() and calVol() take; the chart therefore has to outlive its view. Both
// benchmarks build the chart once, outside the timed loop, and recalculate over it.
constexpr int kBars = 10000;

QList<Analyse_Unit> makeBars()
{
    QList<Analyse_Unit> bars;
    bars.reserve(kBars);
    float close = 10;
    for (int i = 0; i < kBars; ++i) {
        Analyse_Unit b;
        const float previous = close;
        // The close moves by at most 3% a bar and never falls below 1. Bar 0 has sin(0) = 0, so it
        // stays at 10, with a high of 10.1 and a low of 9.9.
        close = std::max(1.0f, previous * (1 + 0.03f * std::sin(float(i) * 0.37f) * std::cos(float(i) * 0.011f)));
        b.openp = previous;
        b.closep = close;
        b.highp = std::max(previous, close) * 1.01f;
        b.lowp = std::min(previous, close) * 0.99f;
        b.volumn = 100000 + (i * 7919) % 900000;
        bars.append(b);
    }
    return bars;
}

struct Chart {
    QList<Analyse_Unit> bars = makeBars();
    QList<zb_Unit> records;
    CalcZb calc;
    float maxZb = 0, minZb = 0;
    QStringList positions;
    ZbChart view()
    {
        return ZbChart{bars, records, calc, kBars, kBars - 50, 50, 30.0f, 5.0f, maxZb, minZb, positions};
    }
};

void BM_Indicator(benchmark::State& state)
{
    Chart chart;
    ZbChart view = chart.view();
    const int index = int(state.range(0));
    for (auto _ : state) {
        calZB(view, index);
        benchmark::DoNotOptimize(chart.maxZb);
    }
    state.SetItemsProcessed(state.iterations() * kBars);
}
// DenseRange includes both ends, hence the minus one.
BENCHMARK(BM_Indicator)->DenseRange(0, kZbCount - 1)->Unit(benchmark::kMillisecond);

void BM_PriceAndVolumeAverages(benchmark::State& state)
{
    Chart chart;
    ZbChart view = chart.view();
    for (auto _ : state) {
        calMA(chart.bars, kBars);
        calVol(view);
        benchmark::DoNotOptimize(chart.records.data());
    }
    state.SetItemsProcessed(state.iterations() * kBars);
}
BENCHMARK(BM_PriceAndVolumeAverages)->Unit(benchmark::kMillisecond);

} // namespace
