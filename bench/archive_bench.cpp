// Archiving and reading back a full market's code table, as the local cache does after the code-list pages.

#include "client/records/StockRecords.h"

#include <benchmark/benchmark.h>

namespace {

QList<StockInfo> codeTable(int count)
{
    QList<StockInfo> table;
    for (int i = 0; i < count; ++i)
        table.append(StockInfo{i % 2, QString::number(600000 + i), QStringLiteral("股票%1").arg(i),
                               QStringLiteral("GP")});
    return table;
}

void BM_ArchiveCodeTable(benchmark::State& state)
{
    const QList<StockInfo> table = codeTable(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::archivedData(table));
}
BENCHMARK(BM_ArchiveCodeTable)->Arg(5000);

void BM_UnarchiveCodeTable(benchmark::State& state)
{
    const QByteArray bytes = platform::archivedData(codeTable(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::unarchiveList<StockInfo>(bytes));
}
BENCHMARK(BM_UnarchiveCodeTable)->Arg(5000);

} // namespace
