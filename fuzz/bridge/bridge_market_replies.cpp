// Market-data answers from outside, decoded by the bridge's reply methods: the first byte picks the reply (and for
// the deep warnings the decimals flag), the rest is the answer body.
//
// What must hold: no read outside the answer; the caller is called exactly once; no list holds more entries than
// whole records of its size fit in the answer; a count handed on beside its list is never above the list's length
// when it was positive; seat lists always hold 80 slots; an option list never comes from more than 1,023 bytes.

#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "fuzz/FuzzInput.h"

#include <memory>

namespace {

SessionMgrBridge& Bridge()
{
    static SessionMgr mgr(static_cast<kiv::mobile::IAppCore*>(nullptr));
    static SessionMgrBridge bridge(&mgr);
    return bridge;
}

// At most this many records of the size from the offset fit in the body.
qsizetype Fit(const QByteArray& body, qsizetype nAt, qsizetype nSize)
{
    return std::max<qsizetype>(0, (body.size() - nAt) / nSize);
}

using Reply = void (SessionMgrBridge::*)(QVariantMap, const SessionCallParamPtr&);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t cSelector = input.byte();
    const QByteArray body(reinterpret_cast<const char*>(input.rest()), qsizetype(input.restSize()));

    int nCalls = 0;
    QVariant result;
    auto caller = std::make_shared<SessionCallParam>();
    caller->Sel = [&](const QVariantMap& event, const QVariant&) {
        ++nCalls;
        result = event.value(QStringLiteral("KEY_DATA"));
    };
    QVariantMap event{{QStringLiteral("ERR_TYPE"), 0}, {QStringLiteral("KEY_DATA"), body}};
    SessionMgrBridge& bridge = Bridge();
    auto run = [&](Reply reply) {
        (bridge.*reply)(event, caller);
        FUZZ_CHECK(nCalls == 1);
    };
    auto list = [&](const char* lpszKey) { return result.toMap().value(QLatin1String(lpszKey)).toList(); };
    auto count = [&](const char* lpszKey) { return result.toMap().value(QLatin1String(lpszKey)).toInt(); };
    switch (cSelector % 18) {
    case 0: // every entry takes a market byte, three zero bytes and four more
        run(&SessionMgrBridge::OnFindSymbolRecive);
        FUZZ_CHECK(result.toList().size() <= Fit(body, 4, 8));
        break;
    case 1:
        run(&SessionMgrBridge::OnXGSG2Recive);
        FUZZ_CHECK(list("XGSG_Cfg").size() <= Fit(body, 10, 76));
        break;
    case 2:
        run(&SessionMgrBridge::OnGetXGNumRecive);
        FUZZ_CHECK(result.toMap().isEmpty() || result.toMap().size() == 3);
        break;
    case 3:
        run(&SessionMgrBridge::OnGetTMGPXRecive);
        FUZZ_CHECK(list("Buy").size() + list("Sell").size() <= Fit(body, 36, 11));
        break;
    case 4:
        run(&SessionMgrBridge::OnGetTMGTKRecive);
        FUZZ_CHECK(list("SIM_TMGTK").size() <= Fit(body, 30, 2));
        break;
    case 5:
    case 6: {
        const QVariantList option{QVariant::fromValue(caller), 30, int(cSelector / 18)};
        if (cSelector % 18 == 5)
            bridge.OnGetDeepWarnRecive(event, option);
        else
            bridge.OnGetDeepWarnZSRecive(event, option);
        FUZZ_CHECK(nCalls == 1);
        FUZZ_CHECK(result.toList().size() <= Fit(body, 2, 32));
        break;
    }
    case 7:
        run(&SessionMgrBridge::OnGetZSTInfoRecive);
        FUZZ_CHECK(list("list").size() <= Fit(body, 35, 18));
        FUZZ_CHECK(count("num") <= 0 || count("num") == list("list").size());
        break;
    case 8:
        run(&SessionMgrBridge::OnGetFXTInfoRecive);
        FUZZ_CHECK(list("list").size() <= Fit(body, 33, 36));
        FUZZ_CHECK(count("num") <= 0 || count("num") == list("list").size());
        break;
    case 9:
        run(&SessionMgrBridge::OnGetMarketChangeRecive);
        FUZZ_CHECK(list("Data").size() <= std::min<qsizetype>(200, Fit(body, 28, 128)));
        FUZZ_CHECK(!result.toMap().contains(QStringLiteral("Data")) || count("GetNum") <= 0 ||
                   count("GetNum") == list("Data").size());
        break;
    case 10:
        run(&SessionMgrBridge::OnGetKeylineRecive);
        FUZZ_CHECK(result.toList().size() <= Fit(body, 8, 30));
        break;
    case 11:
        run(&SessionMgrBridge::OnGetTipsRecive);
        FUZZ_CHECK(result.toMap().value(QStringLiteral("TXT")).toString().toUtf8().size() <= std::max<qsizetype>(0, body.size() - 27));
        break;
    case 12:
        run(&SessionMgrBridge::OnGetSeatInfoRecive);
        FUZZ_CHECK(body.isEmpty() || (list("SEATNO").size() == 80 && list("SEATSTR").size() == 80));
        break;
    case 13:
        run(&SessionMgrBridge::OnGetXmlBlockInfo);
        FUZZ_CHECK(!result.toMap().contains(QStringLiteral("buf")) || 27 + qsizetype(count("num")) <= body.size());
        break;
    case 14:
        run(&SessionMgrBridge::OnGetQQSearchInfo);
        FUZZ_CHECK(result.toList().size() <= Fit(body, 2, 24));
        break;
    case 15:
        run(&SessionMgrBridge::OnGetOptionInfoReceive);
        // Each pair takes at least its comma and a character of code.
        FUZZ_CHECK(result.toList().size() <= std::min<qsizetype>(1023, std::max<qsizetype>(0, body.size() - 4)) / 2);
        break;
    case 16:
        run(&SessionMgrBridge::OnGetCalcDate);
        FUZZ_CHECK(result.toList().size() <= Fit(body, 2, 4));
        break;
    default:
        run(&SessionMgrBridge::OnGetHotInfoReceive);
        FUZZ_CHECK(list("DATA").size() <= Fit(body, 6, 74));
        break;
    }
    return 0;
}
