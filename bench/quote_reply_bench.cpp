// The bridge's quote road:
// - Comb80AllColumns: an 80-stock answer with every column decoded by OnCombHQRecive into its table, the caller
//   copying every record's market and values out of it, against a plain reader copying the same records into
//   structs (no bounds checks, no variants); CombRows80AllColumns: the same with the caller asking for every row
//   as the list of variants (codes and names decoded), which the table makes on demand;
// - Redirect4650: a detail request sent by the bridge over "HQSession" to the loopback Inet server and its answer
//   brought back through the session, the main thread's handler and the reply method to the caller, against the
//   same redirect run on the session's engine client on a synchronous queue.

#include "SessionManager/SessionMgrBridge/MarketLists.h"
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"
#include "peers/transport/InetQuoteMarket.h"
#include "tests/SessionManager/SessionMgrBridge/BridgeRig.h"
#include "tests/SessionManager/support/InetHome.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>

#include <cstring>
#include <vector>

namespace {

constexpr int kStocks = 80;
// The first mask has all 32 bits set; the second has the six of 0x3F and five single ones. A bit
// added to kMask2 has to be counted here too, because the record size and both row structs depend
// on this number.
constexpr int kColumns = 32 + 11; // every column of both masks
constexpr uint32_t kMask2 = 0x3F | (1u << 8) | (1u << 11) | (1u << 24) | (1u << 27) | (1u << 28);
// A fixed part of 68 bytes and four bytes a column: 68 + 4 * 43 = 240. The whole answer is 26 + 80
// * 240 = 19,226 bytes.
constexpr size_t kRecord = 68 + 4 * kColumns;

const QByteArray& Answer()
{
    static const QByteArray answer = [] {
        QByteArray bytes(26 + kStocks * kRecord, '\0');
        const uint32_t nMask1 = 0xFFFFFFFFu;
        memcpy(bytes.data(), &nMask1, 4);
        // The masks stand at 0 and 4 and the record count at 24; the records follow from 26. The
        // bytes between stay zero.
        memcpy(bytes.data() + 4, &kMask2, 4);
        const int16_t nCount = kStocks;
        memcpy(bytes.data() + 24, &nCount, 2);
        for (int i = 0; i < kStocks; ++i) {
            char* lpRecord = bytes.data() + 26 + i * kRecord;
            const int16_t nMarket = int16_t(i % 2);
            memcpy(lpRecord, &nMarket, 2);
            const QByteArray code = QByteArray::number(600000 + i);
            // The code field has 22 bytes from 2 and the name field 44 from 24. The zero fill ends
            // both texts.
            memcpy(lpRecord + 2, code.constData(), size_t(code.size()));
            memcpy(lpRecord + 24, "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0", 8);
            for (int c = 0; c < kColumns; ++c) {
                // Each column has its own value, from 10.00 in the first to 10.42 in the last.
                const float f = 10.0f + float(c) / 100.0f;
                memcpy(lpRecord + 68 + 4 * c, &f, 4);
            }
        }
        return bytes;
    }();
    return answer;
}

// The values are kept as raw 32-bit words, so copying them needs no decision about a column's
// type.
struct TypedRow {
    int16_t nMarket;
    uint32_t values[kColumns];
};

void Comb_ours(benchmark::State& state, bool bRows)
{
    SessionMgr mgr(static_cast<kiv::mobile::IAppCore*>(nullptr));
    SessionMgrBridge bridge(&mgr);
    auto caller = std::make_shared<SessionCallParam>();
    qsizetype nRows = 0;
    std::vector<TypedRow> typed;
    // The callback writes to this function's locals by reference, so it may run only while the
    // function does. typed keeps its capacity between iterations.
    caller->Sel = [&](const QVariantMap& event, const QVariant&) {
        const QVariant data = event.value(QStringLiteral("KEY_DATA"));
        if (bRows) {
            nRows = data.toList().size();
            return;
        }
        const auto table = data.value<quoteroad::CombHQTable>();
        typed.resize(size_t(table.rowCount()));
        // copyBits fills one word per column into an array of kColumns, so another column count
        // must not get that far. Leaving here also keeps nRows at 0, which the check after the
        // loop reports.
        if (table.columnCount() != kColumns)
            return;
        for (qsizetype i = 0; i < table.rowCount(); ++i) {
            typed[size_t(i)].nMarket = table.setcode(i);
            table.copyBits(i, typed[size_t(i)].values);
        }
        nRows = table.rowCount() + 1; // with its header row
    };
    const QVariantMap event{{QStringLiteral("ERR_TYPE"), 0}, {QStringLiteral("KEY_DATA"), Answer()}};
    for (auto _ : state) {
        bridge.OnCombHQRecive(event, caller);
        benchmark::DoNotOptimize(nRows);
    }
    if (nRows != kStocks + 1)
        state.SkipWithError("not every record decoded");
}

// Both text arrays are one byte longer than their fields, 23 for 22 and 45 for 44, so that the
// reader can always add a terminator.
struct PlainRow {
    int16_t nMarket;
    char szCode[23];
    char szName[45];
    uint32_t values[kColumns];
};

void Comb_plain(benchmark::State& state)
{
    const QByteArray& answer = Answer();
    for (auto _ : state) {
        std::vector<PlainRow> rows(kStocks);
        const char* lpRecord = answer.constData() + 26;
        for (PlainRow& row : rows) {
            memcpy(&row.nMarket, lpRecord, 2);
            memcpy(row.szCode, lpRecord + 2, 22);
            row.szCode[22] = '\0';
            memcpy(row.szName, lpRecord + 24, 44);
            row.szName[44] = '\0';
            memcpy(row.values, lpRecord + 68, sizeof row.values);
            lpRecord += kRecord;
        }
        benchmark::DoNotOptimize(rows.data());
    }
}

// The bridge over the real core, its quote session logged in as guest on the loopback server.
struct RoundTrips {
    // Each step needs the one before it, and a failure returns with ready still false; the
    // benchmarks test that flag and do not use the pointers otherwise.
    RoundTrips()
    {
        bridgetest::App();
        root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user"}})");
        std::filesystem::create_directories(root.Home() + "/Certificate");
        loopkit::tagINETSETTINGS settings = qhtest::SessionInetSettings();
        settings.strOEMName = "HQ";
        settings.bKeepRequests = false; // nothing here reads them back
        server = std::make_unique<loopkit::CInetServer>(root.Home() + "/Certificate/", settings);
        market.ServeOn(*server);
        if (!server->Ready() || !server->Start())
            return;
        // The engine's configuration names the server's port, so it is written once the server has
        // started, and before the manager that runs on it is created.
        root.WriteHome("syscfg/rudiv.xml", qhtest::InetEngineXml({server->Port()}, "200"));
        mgr = std::make_unique<SessionMgr>();
        bridge = std::make_unique<SessionMgrBridge>(mgr.get());
        if (!bridge->Init(QStringLiteral("1.00")))
            return;
        bool bConnected = false;
        auto waiting = std::make_shared<SessionCallParam>();
        // An invalid variant means connected. Any other value leaves the flag false, and Await
        // then runs to its time limit and fails the set-up.
        waiting->ConnectSel = [&](const QVariant& value) { bConnected = !value.isValid(); };
        if (!bridge->ConnectSession(0, waiting, QStringLiteral("200")) || !Await([&] { return bConnected; }))
            return;
        kiv::mobile::ISession* pSession = mgr->FindSession(0);
        engine = mgr->AppCore()->GetSessionManager()->GetEngine();
        client = pSession ? pSession->GetClient() : nullptr;
        queue = engine ? engine->CreateJobQueue("bench", nullptr, nullptr, false, true) : nullptr;
        ready = client && queue;
    }
    // Runs this thread's event loop until the condition holds or a minute has passed. The answers
    // come through the main thread's handler, so merely sleeping would never let one arrive. The
    // condition is tested once more at the end, to count an answer that came with the last events.
    template <class Cond>
    static bool Await(Cond cond)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!cond() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return cond();
    }
    // The 42-byte body equivalent to the request map in Redirect_ours: function 4650, market 1,
    // code 600000, and the same 1 and 5 at offsets 26 and 31. Both benchmarks thus ask for the
    // same thing.
    static QByteArray Request()
    {
        QByteArray bytes(42, '\0');
        const uint16_t wFunc = 4650, wMarket = 1;
        memcpy(bytes.data(), &wFunc, 2);
        memcpy(bytes.data() + 2, &wMarket, 2);
        memcpy(bytes.data() + 4, "600000", 6);
        bytes[26] = 1;
        bytes[31] = 5;
        return bytes;
    }

    bridgetest::UserRoot root;
    loopkit::CInetQuoteMarket market;
    std::unique_ptr<loopkit::CInetServer> server;
    std::unique_ptr<SessionMgr> mgr;
    std::unique_ptr<SessionMgrBridge> bridge;
    kiv::rudiv::IEngine* engine = nullptr;
    kiv::rudiv::IClient* client = nullptr;
    kiv::rudiv::IJobQueue* queue = nullptr;
    bool ready = false;
};

RoundTrips& Trips()
{
    static RoundTrips* pTrips = new RoundTrips(); // lives to the process's end: the engine's threads outlast main
    return *pTrips;
}

void Redirect_ours(benchmark::State& state)
{
    RoundTrips& trips = Trips();
    if (!trips.ready) {
        state.SkipWithError("the quote session did not connect");
        return;
    }
    const QVariantMap req{{QStringLiteral("ZQSETCODE"), 1}, {QStringLiteral("ZQCODE"), QStringLiteral("600000")},
                          {QStringLiteral("HasHQinfo"), 1}, {QStringLiteral("Bspnum"), 5}};
    int nAnswers = 0;
    auto caller = std::make_shared<SessionCallParam>();
    caller->Sel = [&](const QVariantMap&, const QVariant&) { ++nAnswers; };
    for (auto _ : state) {
        // The next request goes out only after the counter has passed this value, so one is under
        // way at a time and an iteration measures a full round trip.
        const int nBefore = nAnswers;
        // Any return but 1 counts as not sent and skips the wait; a timeout ends the run in the
        // same way.
        if (trips.bridge->GetHQInfo(req, 0, 0, 0, caller) != 1 || !RoundTrips::Await([&] { return nAnswers > nBefore; })) {
            state.SkipWithError("no answer");
            return;
        }
    }
}

void Redirect_engine(benchmark::State& state)
{
    RoundTrips& trips = Trips();
    if (!trips.ready) {
        state.SkipWithError("the quote session did not connect");
        return;
    }
    const QByteArray body = RoundTrips::Request();
    for (auto _ : state) {
        // The job runs on the queue made in RoundTrips, and the body built before the loop is set
        // again on each new job. Creating and releasing the job belong to the measured time.
        kiv::rudiv::IJob* pJob = trips.engine->CreateJob(trips.client, "CTAJob_Redirect", 0, 0, 0, trips.queue);
        pJob->Set("ReqNo", 4650);
        pJob->Set("Target", 0);
        pJob->Set("UseBridge", 0);
        pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.constData()), static_cast<unsigned>(body.size()));
        pJob->Execute();
        pJob->Release();
    }
}

} // namespace

// Much of a round trip is spent waiting or in other threads, which this thread's CPU time would
// not show, so both redirects are measured by the wall clock.
BENCHMARK(Redirect_ours)->Name("Redirect4650/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Redirect_engine)->Name("Redirect4650/engine")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Comb_ours, typed, false)->Name("Comb80AllColumns/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Comb_plain)->Name("Comb80AllColumns/plain")->Unit(benchmark::kMicrosecond);
// The flag selects the row lists instead of the typed table. The reference registered next to it
// is the same plain reader as above, since the records do not change.
BENCHMARK_CAPTURE(Comb_ours, rows, true)->Name("CombRows80AllColumns/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Comb_plain)->Name("CombRows80AllColumns/plain")->Unit(benchmark::kMicrosecond);
