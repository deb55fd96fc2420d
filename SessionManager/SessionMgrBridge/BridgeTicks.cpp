// Market data asked for by function name and JSON: the level-2 delegate serves such calls when one is set; otherwise
// the bridge serves the tick list of one stock (names ending "PBZBCJ") as a redirected 4646 request and answers it
// as JSON text.
#include "SessionManager/SessionMgrBridge/QuoteReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace quoteroad;

namespace {

// Answers a JSON call by function name, either by handing it whole to the level-2 delegate or by
// translating it into a binary tick request. In the second case CallPBJson packs the JSON fields
// into a record and OnGetTick2Recive turns the binary answer back into JSON text under KEY_DATA. A
// return of 0 from the bridge's own path before sending means that the name or the JSON was not
// accepted.
constexpr uint16_t kFuncTicks = 4646;
constexpr qsizetype kRequestSize = 46;
constexpr qsizetype kCodeWidth = 22; // a longer code is cut to its field
constexpr qsizetype kItemsAt = 35;
// Three four-byte numbers at 0, 4 and 8, one byte at 12 that is not read, and the flag byte at 13.
constexpr qsizetype kItemSize = 14;

} // namespace

int64_t SessionMgrBridge::CallPBJson(const QString& funcName, const QString& json, int nType,
                                     const SessionCallParamPtr& cb)
{
    // A living delegate gets the call whatever its name, and its missing result becomes 0; the
    // bridge's own path is not tried afterwards.
    if (const std::shared_ptr<KivSZCloudeSDKProtocol> delegate = m_szcloudesdkNotify.lock())
        return delegate->DelegateHQPBJson(funcName, json, nType, cb).value_or(0);
    if (!funcName.endsWith(QLatin1String("PBZBCJ")))
        return 0;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isObject())
        return 0;
    const QVariantMap req = doc.object().toVariantMap();
    auto number = [&](const char* lpszKey) { return IntValue(req.value(QLatin1String(lpszKey))); };

    QuoteRecord record(kRequestSize);
    record.Put<uint16_t>(0, kFuncTicks);
    record.Put<uint16_t>(2, static_cast<uint16_t>(number("setcode")));
    record.PutText(4, kCodeWidth, CodeBytes(req.value(QStringLiteral("code"))));
    const int32_t nReverse = number("bReverse");
    record.Put<uint8_t>(26, static_cast<uint8_t>(nReverse));
    const int32_t nStart = number("startxh");
    // A reversed request without a start goes out as -1: bReverse 1 with startxh 0 sends -1, with
    // startxh 500 it sends 500.
    record.Put<int32_t>(27, nReverse == 1 && nStart == 0 ? -1 : nStart);
    record.Put<uint16_t>(31, static_cast<uint16_t>(number("wantNum")));
    return CallRedirectJob(static_cast<uint64_t>(static_cast<int64_t>(record.FuncID())),
                           static_cast<uint64_t>(static_cast<int64_t>(number("target"))), 0, record.Bytes(), nType,
                           BridgeRecord(this, &SessionMgrBridge::OnGetTick2Recive, cb));
}

// Fields are added only when their bytes are present, and an empty body ends as the text of an
// empty object. The caller is called in either case.
void SessionMgrBridge::OnGetTick2Recive(QVariantMap event, const SessionCallParamPtr& option)
{
    QJsonObject result;
    const QByteArray body = AnswerBody(event);
    if (!body.isEmpty()) {
        const QuoteReader answer(body);
        if (const std::optional<int16_t> nSetcode = answer.Read<int16_t>(0))
            result.insert(QStringLiteral("setcode"), *nSetcode);
        if (answer.Holds(2, kCodeWidth))
            result.insert(QStringLiteral("code"), answer.Text(2, kCodeWidth).value_or(QString(QLatin1String(""))));
        if (const std::optional<int32_t> nMaxSeq = answer.Read<int32_t>(24))
            result.insert(QStringLiteral("maxTic2Seq"), *nMaxSeq);
        // Names the columns of the item arrays below, which must keep this order; Rest and RestVol
        // are filled with 0.
        result.insert(QStringLiteral("listHead"), QJsonArray{QStringLiteral("Second"), QStringLiteral("Now"),
                                                             QStringLiteral("NowVol"), QStringLiteral("Rest"),
                                                             QStringLiteral("RestVol"), QStringLiteral("InOutFlag")});
        // Only items lying wholly inside the answer; the count says how many were decoded (0 or less stays).
        const int16_t nCount = answer.Read<int16_t>(33).value_or(0);
        QJsonArray items;
        for (int16_t i = 0; i < nCount; ++i) {
            const std::optional<QuoteReader> item = answer.Part(kItemsAt + kItemSize * i, kItemSize);
            if (!item)
                break;
            items.append(QJsonArray{item->Read<int32_t>(0).value_or(0), item->Read<int32_t>(4).value_or(0),
                                    item->Read<int32_t>(8).value_or(0), 0, 0, item->Read<int8_t>(13).value_or(0)});
        }
        // If 100 items are announced and 60 lie whole in the answer, the count is 60; an announced
        // -1 stays -1.
        result.insert(QStringLiteral("listItemArray_Count"), nCount > 0 ? int(items.size()) : int(nCount));
        result.insert(QStringLiteral("listItemArray"), items);
    }
    QByteArray text = QJsonDocument(result).toJson(QJsonDocument::Indented);
    // Removes the line breaks of the indented form but leaves its blanks. Breaks inside string
    // values survive, since JSON writes them as escapes.
    text.replace('\n', QByteArray());
    event.insert(QStringLiteral("KEY_DATA"), QString::fromUtf8(text));
    CallCaller(option, event);
}
