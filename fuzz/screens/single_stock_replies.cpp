// The single-stock screen's handling of quote replies: any bytes under any function and request index, on either
// chart, with and without a snapshot held, and replies of the loopback market damaged at chosen places, reach the
// panel, the ticks and the charts. The screen keeps its stock and a book of at most five levels.

#include "ui/quotes/EUZst.h"

#include "client/protocol/EGetData.h"
#include "fuzz/client/QtFuzzSupport.h"
#include "peers/MarketCharts.h"
#include "peers/MarketQuotes.h"
#include "peers/SyntheticMarket.h"

#include <QApplication>
#include <QByteArray>

#include <cstdlib>

namespace {

const QString kCode = QStringLiteral("600000");

struct Market {
    peers::SyntheticMarket market;
    peers::MarketQuotes quotes{market};
    peers::MarketCharts charts{market};
    EGetData hub{nullptr, nullptr};
    Market()
    {
        const QDateTime now(QDate(2026, 6, 15), QTime(10, 30));
        charts.clock = [now] { return now; };
        hub.now = [now] { return now; };
        hub.sysYMD = 20260615;
    }
};

Market* market = nullptr;

// A reply body of the market for the function, asked with values the input chooses.
QByteArray marketReply(quint16 func, qint32 period, fuzz::Input& in)
{
    switch (func) {
    case 4651:
        return market->quotes.combined(EGetData::getCombHQReq3(kCode, 1, 1));
    case 4617: {
        const qint32 flags = in.byte() & 0x2f;
        const qint32 start = in.byte() * 4;
        const qint32 ticks = in.byte() % 40;
        return market->charts.combinedData(
            EGetData::getCombDataReqEx(kCode, 1, flags, period, 1, start, 280, -1, ticks, in.byte() % 3, 0));
    }
    default:
        return market->charts.infoTitles(EGetData::getInfoTitleDataReq(3, 0, 1, kCode, 1, QString(), QString()));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* app = new QApplication(*argc, *argv); // fonts and timers need it for every input
    (void)app;
    market = new Market;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    static const quint16 funcs[] = {4651, 4617, 4630};
    const quint16 func = funcs[in.byte() % 3];
    const std::uint8_t index = in.byte();
    const std::uint8_t state = in.byte();
    const qint32 period = index % 7;
    const qint32 reqIndex = func == 4651 ? 10 + (index & 1) : period * 100 + (index / 7) % 6;

    EUZst screen(QRect(0, 0, 1000, 600), &market->hub);
    screen.setFxtInfo(period, (state >> 4) % 21);
    screen.setSwitchInfo(state & 1 ? 2 : 1);
    screen.gpcode = kCode;
    screen.setcode = 1;
    if (state & 2) {
        SinHqInfo held;
        held.gpcode = kCode;
        held.setcode = 1;
        held.closeP = 9;
        screen.currInfo = held;
    }
    QByteArray body;
    if (state & 4) {
        body = marketReply(func, period, in);
        while (in.restSize() >= 3 && !body.isEmpty()) {
            const qsizetype at = qsizetype(in.byte() | (in.byte() << 8)) % body.size();
            body[at] = char(body[at] ^ char(in.byte()));
        }
    } else {
        body = fuzz::bytes(in);
    }
    const QByteArray reply = QByteArray(16, '\0') + body;
    screen.OnReceiveData(func, reqIndex, HqResultData{qint32(reply.size()), 1, reply});
    QCoreApplication::processEvents(); // the follow-up requests, which find no quote link

    FUZZ_CHECK(screen.gpcode == kCode);
    if (screen.currInfo) {
        FUZZ_CHECK(screen.currInfo->gpcode == kCode);
        FUZZ_CHECK(screen.currInfo->buyP.size() <= 5 && screen.currInfo->sellP.size() <= 5);
    }
    return 0;
}
