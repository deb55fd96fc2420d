// Quote answers from outside, decoded by the bridge's reply methods: the first byte picks the reply (several
// stocks, single-stock detail, ticks as JSON), the rest is the answer body.
//
// What must hold: no read outside the answer; the caller is called exactly once; several-stock rows are never more
// than the records the answer holds whole, each as long as the header row; detail levels never outnumber the head's
// count; the ticks' count never exceeds what its list holds.

#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "fuzz/FuzzInput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

SessionMgrBridge& Bridge()
{
    static SessionMgr mgr(static_cast<kiv::mobile::IAppCore*>(nullptr));
    static SessionMgrBridge bridge(&mgr);
    return bridge;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t cReply = input.byte() % 3;
    const QByteArray body(reinterpret_cast<const char*>(input.rest()), qsizetype(input.restSize()));

    int nCalls = 0;
    QVariant result;
    auto caller = std::make_shared<SessionCallParam>();
    caller->Sel = [&](const QVariantMap& event, const QVariant&) {
        ++nCalls;
        result = event.value(QStringLiteral("KEY_DATA"));
    };
    const QVariantMap event{{QStringLiteral("ERR_TYPE"), 0}, {QStringLiteral("KEY_DATA"), body}};
    SessionMgrBridge& bridge = Bridge();
    switch (cReply) {
    case 0: {
        bridge.OnCombHQRecive(event, caller);
        FUZZ_CHECK(nCalls == 1);
        if (body.isEmpty())
            break;
        const QVariantList rows = result.toList();
        FUZZ_CHECK(!rows.isEmpty());
        const qsizetype nColumns = rows[0].toList().size();
        FUZZ_CHECK(nColumns >= 3);
        // Every record holds its 68 head bytes, so no more rows than that fit after the 26-byte header.
        FUZZ_CHECK(rows.size() - 1 <= std::max<qsizetype>(0, (body.size() - 26) / 68));
        for (qsizetype i = 1; i < rows.size(); ++i)
            FUZZ_CHECK(rows[i].toList().size() == nColumns);
        break;
    }
    case 1: {
        bridge.OnHQInfoRecive(event, caller);
        FUZZ_CHECK(nCalls == 1);
        const QVariantList levels = result.toMap().value(QStringLiteral("BspInfo")).toList();
        FUZZ_CHECK(levels.size() <= 127);
        FUZZ_CHECK(levels.isEmpty() || body.size() >= 96 + 20 * levels.size());
        break;
    }
    default: {
        bridge.OnGetTick2Recive(event, caller);
        FUZZ_CHECK(nCalls == 1);
        const QJsonObject json = QJsonDocument::fromJson(result.toString().toUtf8()).object();
        const int nCount = json.value(QStringLiteral("listItemArray_Count")).toInt();
        const qsizetype nItems = json.value(QStringLiteral("listItemArray")).toArray().size();
        FUZZ_CHECK(nCount <= 0 ? nItems == 0 : nCount == nItems);
        FUZZ_CHECK(35 + 14 * nItems <= std::max<qsizetype>(35, body.size()));
        break;
    }
    }
    return 0;
}
