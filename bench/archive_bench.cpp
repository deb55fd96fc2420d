// Archiving and reading back a full market's code table, as the local cache does after the code-list pages, and
// the save itself against the download it follows.

#include "client/protocol/AsyncReceiver.h"
#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/records/StockRecords.h"
#include "client/records/localCache.h"
#include "peers/QuoteServer.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/TextCodec.h"
#include "platform/UserFolders.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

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

// The start-up save of the code table against downloading it: the client fetching the 5,300 codes from the
// loopback quote server page by page over TCP, as the quote login does (500 codes a page, Shenzhen first, each
// page parsed into the data hub's lists). The server's made-up market holds some 700 codes, so here it serves
// this code table instead, each page made once and then only sent, and the connection is up before the timing
// starts: the reference is the client's side of a download on the fastest network there is. A save whose file
// already holds the table writes nothing; a changed table is written and synced.
constexpr int kCodes = 5300;
constexpr qint32 kPage = 500;

// A 4210 reply body: the count, then per code its market, code, name and pinyin initials in fixed fields.
QByteArray codePage(const QList<StockInfo>& market, int first, int wanted)
{
    const int count = std::max(0, std::min(wanted, int(market.size()) - first));
    QByteArray body;
    const auto put16 = [&body](qint16 value) { body.append(reinterpret_cast<const char*>(&value), 2); };
    put16(qint16(count));
    for (int i = first; i < first + count; ++i) {
        const StockInfo& stock = market.at(i);
        put16(qint16(stock.setcode));
        body.append(stock.gpcode.toLatin1().leftJustified(6, '\0', true));
        body.append(2, '\0');
        body.append(encodeGb18030(stock.gpname).leftJustified(8, '\0', true));
        body.append(8, '\0');
        body.append(stock.gpspell.toLatin1().leftJustified(4, '\0', true));
    }
    return body;
}

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "archive_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qh.*.info=false")); // the client's log of each exchange
    return app;
}

class CodeDownload : public AsyncReceiver {
public:
    CodeDownload()
    {
        for (const StockInfo& stock : codeTable(kCodes))
            m_market[stock.setcode == 0 ? 0 : 1].append(stock);
        m_server.setHandler(4210, [this](const peers::QuoteRequest& request) {
            if (request.body.size() < 8)
                return QByteArray();
            const auto u16 = [&request](qsizetype at) {
                return qFromLittleEndian<quint16>(request.body.constData() + at);
            };
            const int setcode = u16(2) == 0 ? 0 : 1;
            QByteArray& page = m_pages[{setcode, u16(4)}];
            if (page.isEmpty())
                page = codePage(m_market[setcode], u16(4), u16(6));
            return page;
        });
        m_ready = m_server.listen(QHostAddress::LocalHost, 0);
        platform::UserFolders::setRoot(m_folder.filePath(QStringLiteral("home")));
        platform::Bundle::setResourceRoot(m_folder.filePath(QStringLiteral("bundle")));
        const QByteArray xml = "<eTrade><Classification><ITEM QsId=\"77\" QsJc=\"TEST\"><HQSite>"
                               "<ITEM Name=\"loopback\" Address=\"127.0.0.1\" Port=\"" +
                               QByteArray::number(m_server.serverPort()) +
                               "\"/></HQSite></ITEM></Classification></eTrade>";
        m_ready = m_ready &&
                  platform::writeFileAtomically(m_folder.filePath(QStringLiteral("bundle/eTrade.xml")), xml);
        m_quote.setAlertHandler([](const QString&) { return 1; });
        m_hub.netStat = 1;
        m_hub.InitHqInfo();
        m_hub.InitClientInfo();
        m_window = m_quote.areceiver()->SetWinobjs(this);
    }
    ~CodeDownload() override
    {
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }

    // Downloads every code; false when the download failed or did not bring them all.
    bool run()
    {
        m_hub.szStockArray.clear();
        m_hub.shStockArray.clear();
        m_announced[0] = m_announced[1] = 0;
        m_failed = false;
        QEventLoop loop;
        m_loop = &loop;
        QTimer::singleShot(std::chrono::seconds(30), &loop, [this, &loop] {
            m_failed = true;
            loop.quit();
        });
        if (!m_ready || !requestNextPage())
            return false;
        loop.exec();
        m_loop = nullptr;
        return !m_failed && m_hub.szStockArray.size() + m_hub.shStockArray.size() == kCodes;
    }

    void OnReceiveData(qint32, qint32, const HqResultData& result) override
    {
        const int market = m_announced[0] < m_market[0].size() ? 0 : 1;
        const qint32 count = result.resultStat > 0 ? m_hub.getAllStockChainAsn(result) : 0;
        m_announced[market] += count;
        if (count <= 0)
            m_failed = true;
        if (m_failed || !requestNextPage())
            m_loop->quit();
    }

private:
    // False once both markets are complete.
    bool requestNextPage()
    {
        for (int market = 0; market < 2; ++market) {
            if (m_announced[market] < m_market[market].size()) {
                const QByteArray body = EGetData::getAllStockChainReq(market, m_announced[market], kPage);
                return m_quote.AsyncSendData(body, qint32(body.size()), m_window, 1);
            }
        }
        return false;
    }

    QTemporaryDir m_folder;
    QList<StockInfo> m_market[2];
    std::map<std::pair<int, int>, QByteArray> m_pages;
    peers::QuoteServer m_server;
    EComm m_quote;
    ETradeComm m_trade;
    EGetData m_hub{&m_quote, &m_trade};
    qint32 m_window = 0;
    qint32 m_announced[2] = {};
    bool m_ready = false;
    bool m_failed = false;
    QEventLoop* m_loop = nullptr;
};

void CodeTable_download(benchmark::State& state)
{
    application();
    CodeDownload download;
    if (!download.run()) { // connects, and makes the pages
        state.SkipWithError("the download failed");
        return;
    }
    for (auto _ : state) {
        if (!download.run()) {
            state.SkipWithError("the download failed");
            return;
        }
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
