// Archiving and reading back a full market's code table, as the local cache does after the code-list pages, and
// the save itself against the download it follows.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/records/StockRecords.h"
#include "client/records/localCache.h"
#include "platform/TextCodec.h"
#include "platform/UserFolders.h"

#include <QTemporaryDir>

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

// The start-up save of the code table against the client's share of downloading it: reading the 5,300 codes out
// of the eleven code-list pages that bring them. A save whose file already holds the table writes nothing; a
// changed table is written and synced.
constexpr int kCodes = 5300;
constexpr int kPage = 500;

QByteArray codePage(int first, int count)
{
    QByteArray reply(16, '\0');
    const auto put16 = [&reply](qint16 value) { reply.append(reinterpret_cast<const char*>(&value), 2); };
    put16(qint16(count));
    for (int i = first; i < first + count; ++i) {
        put16(qint16(i % 2));
        reply.append(QByteArray::number(600000 + i), 6);
        reply.append(2, '\0');
        const QByteArray name = encodeGb18030(QStringLiteral("股票%1").arg(i % 100)).leftJustified(8, '\0', true);
        reply.append(name);
        reply.append(8, '\0');
        reply.append("GPDM", 4);
    }
    return reply;
}

void CodeTable_download(benchmark::State& state)
{
    QList<QByteArray> pages;
    for (int first = 0; first < kCodes; first += kPage)
        pages.append(codePage(first, std::min(kPage, kCodes - first)));
    EComm quote;
    ETradeComm trade;
    for (auto _ : state) {
        EGetData hub{&quote, &trade};
        for (const QByteArray& page : pages)
            hub.getAllStockChainAsn(HqResultData{qint32(page.size()), 1, page});
        benchmark::DoNotOptimize(hub.szStockArray.size());
    }
}

struct CacheHome {
    QTemporaryDir folder;
    CacheHome() { platform::UserFolders::setRoot(folder.path()); }
    ~CacheHome() { platform::UserFolders::setRoot(QString()); }
};

GpdmlInfo gpdml()
{
    GpdmlInfo info;
    for (const StockInfo& stock : codeTable(kCodes))
        (stock.setcode == 0 ? info.szGPArray : info.shGPArray).append(stock);
    return info;
}

void CodeTableUnchanged_ours(benchmark::State& state)
{
    CacheHome home;
    localCache cache(QStringLiteral("KIV"));
    GpdmlInfo info = gpdml();
    cache.SaveGpdml(&info);
    for (auto _ : state)
        cache.SaveGpdml(&info);
}

void CodeTableChanged_ours(benchmark::State& state)
{
    CacheHome home;
    localCache cache(QStringLiteral("KIV"));
    GpdmlInfo info = gpdml();
    int round = 0;
    for (auto _ : state) {
        info.szGPArray.first().gpname = QString::number(++round);
        cache.SaveGpdml(&info);
    }
}

BENCHMARK(CodeTable_download)->Name("CodeTableUnchanged/download")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CodeTableUnchanged_ours)->Name("CodeTableUnchanged/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CodeTable_download)->Name("CodeTableChanged/download")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CodeTableChanged_ours)->Name("CodeTableChanged/ours")->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
