// Every quote reply parser of the data hub, chosen by the first byte; the rest of the input is the reply (header
// and body as the quote client delivers them).

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "fuzz/client/QtFuzzSupport.h"

#include <QVariant>

namespace {

// The hub is built from the addresses of the two comm objects, so they are declared before it:
// members are constructed in order and destroyed in reverse.
struct Hub {
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
};

// Built once at start-up and kept for the whole run, so what a parser stores in it is still there
// for the next input.
Hub* g_hub = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::startQt(argc, argv);
    g_hub = new Hub;
    // A market-structure table, so that the decimals look-ups have entries to walk.
    g_hub->hub.clientinfos = std::make_shared<ClientInfo>();
    // The adjacent literals join into one text; SC_NUM matches the two SC_ lines below it.
    g_hub->hub.clientinfos->scinfos.loadScInfosFromText(
        "[SCINFO]\nSC_NUM=2\n"
        "SC_0001=1,60,1,1,SH-A,2,0,-1,gu,1,1,1,100,100,1000000,0.0003,5,\n"
        "SC_0002=0,15,4,1,SZ-FUND,3,0,-1,fen,1,1,1,100,100,1000000,0.0003,5,\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte();
    const QByteArray reply = fuzz::bytes(input);
    const HqResultData result{qint32(reply.size()), 1, reply};
    EGetData& hub = g_hub->hub;
    // Cases 5 and 11 to 14 pass no reply, so the bytes are also placed in the quote object the hub
    // points to.
    g_hub->quote.setReadData(reply);

    QList<SinHqInfo> quotes;
    QVariantMap values;
    qint32 total = 0;
    // The remainder is always 0 to 23, so no default is needed; a selector of 50 runs case 2. A
    // new case needs a larger divisor, here and in case 21.
    switch (selector % 24) {
    case 0: hub.getHostBaseDataAns(result); break;
    case 1: hub.getHostBaseDataAnsEx(result); break;
    case 2:
        // The hub outlives the input, so stocks left by an earlier one are dropped before this
        // reply is read.
        hub.szStockArray.clear();
        hub.shStockArray.clear();
        hub.getAllStockChainAsn(result);
        break;
    case 3: {
        QMap<QString, QString> version;
        EGetData::getSoftVerAns(result, version);
        break;
    }
    case 4: hub.getMultiCurrStockDataAsn(quotes, total, result); break;
    case 5: hub.getCurrStockAsn(); break;
    case 6: hub.getCombHQAnsNew(quotes, total, result); break;
    case 7: hub.getCombHQAns(quotes, result); break;
    case 8: hub.getCombHQMaskAns(quotes, result); break;
    case 9: {
        quint32 head = 0;
        QList<Minute_Unit> minutes;
        hub.getHisMinuteDataAsn(head, minutes, result);
        break;
    }
    case 10: EGetData::getPYXGAns(result, values); break;
    case 11: hub.getSCVersionAsn(); break;
    case 12: hub.getStockChainAsn(); break;
    case 13: hub.getMinuteDataAsn(); break;
    case 14: hub.getAnalyseDataAsn(); break;
    case 15: {
        QList<F10Title_Unit> titles;
        EGetData::getF10CFGAsn_ALL(result, titles);
        break;
    }
    case 16: hub.getF10CFGAsn(result); break;
    case 17: EGetData::getF10TxtAsnEx(result); break;
    case 18: hub.getF10TxtAsn(result); break;
    case 19: {
        QList<TickInfo> ticks;
        EGetData::getTIckDaraAns(ticks, result);
        break;
    }
    case 20: {
        QVariantList ticks;
        EGetData::getTIckDaraAnsEx(ticks, result);
        break;
    }
    // The quotient left over from choosing the case picks the third argument: selector 69 gives
    // case 21 (69 % 24) and 2 (69 / 24).
    case 21: hub.getCombDataAns(result, values, selector / 24 % 12, QStringLiteral("ABGG")); break;
    case 22: EGetData::getInfoTitleDataAns(result, values); break;
    case 23: EGetData::getInfoTextDataAns(result, values); break;
    }
    return 0;
}
