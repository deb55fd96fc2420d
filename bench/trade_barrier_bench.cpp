// An answer of the trade link that may be a server's copy (it says what the answer before it said) is held while the
// client asks the link with a barrier (the heartbeat) and is told once the barrier's answer comes: one more round trip
// on loopback. Set beside an answer that cannot be a copy (it says something new each time), told as it comes.

#include "bench/RatioReport.h"
#include "client/protocol/ETradeComm.h"
#include "client/wire/BodyCipherKey.h"
#include "client/wire/ProtoCipher.h"
#include "peers/TradeServer.h"
#include "tests/client/protocol/TradeFakes.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

namespace {

// The answers' cells are measured in the system font: a GUI application, drawn nowhere.
QGuiApplication& application()
{
    static int argc = 1;
    static char name[] = "trade_barrier_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qh.*.info=false"));
    return app;
}

// A logged-in trade link to the loopback server whose answers to function 7 say the same each time, or (fresh)
// something new each time.
class BarrierSite {
public:
    explicit BarrierSite(bool fresh)
    {
        protoCipherSetKey(bodyCipherDefaultKeyText().toUtf8().constData());
        server.answerInOrder(true);
        server.setHandler(7, [this, fresh](const peers::TradeRequest&) {
            return QStringLiteral("0\r\nF201|可买|0|\r\n%1|\r\n").arg(fresh ? ++answers : 12500);
        });
        if (!server.listen(QHostAddress::LocalHost, 0))
            return;
        TradeSite site;
        site.ip = QStringLiteral("127.0.0.1");
        site.nport = server.serverPort();
        hub.site = site;
        hub.heartbeatBody = tradeBody(0, 0, "FuncID=0&F110=0&");
        comm.setMygetDataDelegate(&hub);
        comm.setMyreconDelegate(&reconnector);
        comm.areceiver()->SetWinobjs(&receiver);
        if (comm.connect(false, false, 0) != 1)
            return;
        wait([this] { return comm.m_bconokflag; });
        comm.tradeLoginFlag = true;
        up = comm.m_bconokflag;
    }

    // One request and its answer told.
    bool ask()
    {
        const qsizetype told = receiver.deliveries.size();
        const QByteArray body = tradeBody(1, 5, "FuncID=7&");
        comm.AsyncSendData(body, qint32(body.size()), 1, 5);
        const bool answered = wait([&] { return receiver.deliveries.size() > told && !comm.brecvingflag(); });
        receiver.deliveries.clear();
        return answered;
    }

    bool up = false;

private:
    template <typename Condition>
    static bool wait(Condition condition)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > 10'000)
                return false;
            QGuiApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    // Before the objects below: their timers need the application.
    QGuiApplication& app = application();
    peers::TradeServer server;
    FakeTradeHub hub;
    FakeReconnector reconnector;
    ETradeComm comm;
    RecordingTradeReceiver receiver;
    int answers = 0;
};

void run(benchmark::State& state, bool fresh)
{
    BarrierSite site(fresh);
    if (!site.up || !site.ask()) {
        state.SkipWithError("the loopback trade link did not come up");
        return;
    }
    for (auto _ : state)
        if (!site.ask()) {
            state.SkipWithError("an answer was not told");
            return;
        }
}

void MayBeACopy_ours(benchmark::State& state)
{
    run(state, false);
}

void MayBeACopy_cannotBeACopy(benchmark::State& state)
{
    run(state, true);
}

} // namespace

BENCHMARK(MayBeACopy_ours)->Name("MayBeACopy/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(MayBeACopy_cannotBeACopy)->Name("MayBeACopy/cannotBeACopy")->UseRealTime()->Unit(benchmark::kMicrosecond);
