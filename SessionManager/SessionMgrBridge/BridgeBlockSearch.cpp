// Block XML (4632: a block's header fields and its XML text) and condition search (4667: up to 20 conditions with a
// reference stock, answered by the stocks that meet them).
#include "SessionManager/SessionMgrBridge/MarketReply.h"

using namespace quoteroad;

namespace {

// Each request is packed into a fixed-layout binary record and sent with the handler that will
// unpack its answer; the offsets below are byte positions in those records. Map values are
// narrowed to the width of their field on the way out. On the way back every read falls back to a
// default when the answer is too short, and the handler hands its result to Deliver even when the
// body was empty.
constexpr uint16_t kFuncBlockXml = 4632;
constexpr uint16_t kFuncSearch = 4667;
constexpr qsizetype kCodeWidth = 22;
// The XML follows its 4-byte length, which is read at 23: 23 + 4 = 27.
constexpr qsizetype kXmlAt = 27;
constexpr int kMaxConditions = 20;
constexpr qsizetype kConditionsAt = 34;
// One condition takes two 16-bit codes, two floats and a 32-bit integer: 2 + 2 + 4 + 4 + 4 = 16
// bytes.
constexpr qsizetype kConditionSize = 16;
constexpr uint16_t kDefaultWanted = 500;
constexpr qsizetype kFoundAt = 2;
// A 16-bit market and a code of 22 bytes: 2 + 22 = 24.
constexpr qsizetype kFoundSize = 24;

// A text's bytes up to its first zero byte.
QByteArray UpToZeroBytes(const QVariant& value)
{
    // The local bytes end with this function, so the part before the zero is returned as an array
    // of its own.
    const QByteArray bytes = CodeBytes(value);
    return UpToZero(bytes, 0).toByteArray();
}

} // namespace

int64_t SessionMgrBridge::GetXmlBlockInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                          const SessionCallParamPtr& cb)
{
    QuoteRecord record(49);
    record.Put<uint16_t>(0, kFuncBlockXml);
    // Only the low 16 bits travel: 65537 would go out as 1.
    record.Put<uint16_t>(2, static_cast<uint16_t>(IntValue(req.value(QStringLiteral("ZQSETCODE")))));
    record.PutText(4, kCodeWidth, UpToZeroBytes(req.value(QStringLiteral("ZQCODE"))));
    record.Put<uint8_t>(26, static_cast<uint8_t>(IntValue(req.value(QStringLiteral("BLOCKTYPE")))));
    record.Put<uint8_t>(27, static_cast<uint8_t>(IntValue(req.value(QStringLiteral("BLOCKSTYLE")))));
    record.PutText(28, 20, UpToZeroBytes(req.value(QStringLiteral("BLOCKID"))));
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetXmlBlockInfo, cb);
}

void SessionMgrBridge::OnGetXmlBlockInfo(QVariantMap event, const SessionCallParamPtr& option)
{
    QVariantMap result;
    const QByteArray data = AnswerBody(event);
    // With an empty body the map stays empty, without even the numeric keys, and is still
    // delivered.
    if (!data.isEmpty()) {
        const QuoteReader answer(data);
        const int32_t nLength = answer.Read<int32_t>(23).value_or(0);
        result.insert(QStringLiteral("blocktype"), CharNumber(answer.Read<int8_t>(0).value_or(0)));
        result.insert(QStringLiteral("blockstyle"), CharNumber(answer.Read<int8_t>(1).value_or(0)));
        result.insert(QStringLiteral("totalrow"), ShortNumber(answer.Read<int16_t>(21).value_or(0)));
        // This is the length the answer states, reported even when the text itself is left out
        // below.
        result.insert(QStringLiteral("num"), IntNumber(nLength));
        // The block id fills bytes 2 to 20, so 19 bytes is the most it can have before the row
        // count at 21.
        const QString blockID = answer.Text(2, 19).value_or(QString());
        if (!blockID.isEmpty())
            result.insert(QStringLiteral("blockid"), blockID);
        // The text only when all its bytes are there.
        if (const std::optional<QByteArray> xml = nLength > 0 ? Span(data, kXmlAt, nLength) : std::nullopt) {
            // Text that cannot be decoded is treated like an empty one: the key "buf" is left out.
            const QString text = decodeGb18030(*xml).value_or(QString());
            if (!text.isEmpty())
                result.insert(QStringLiteral("buf"), text);
        }
    }
    Deliver(event, result, option);
}

int64_t SessionMgrBridge::GetQQSearchInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                          const SessionCallParamPtr& cb)
{
    // The record has its full size, 34 + 16 * 20 = 354 bytes, whatever the number of conditions;
    // the count at 32 tells how many slots are filled.
    QuoteRecord record(kConditionsAt + kConditionSize * kMaxConditions);
    record.Put<uint16_t>(0, kFuncSearch);
    record.Put<uint16_t>(2, static_cast<uint16_t>(IntValue(req.value(QStringLiteral("setcode")))));
    record.PutText(4, kCodeWidth, UpToZeroBytes(req.value(QStringLiteral("code"))));
    record.Put<float>(26, FloatValue(req.value(QStringLiteral("now"))));
    const auto wanted = req.constFind(QStringLiteral("wantnum"));
    // The default applies only when the key is absent; a value that is present replaces it, even a
    // 0.
    record.Put<uint16_t>(30, wanted == req.constEnd() ? kDefaultWanted : static_cast<uint16_t>(IntValue(*wanted)));
    const QVariantList items = req.value(QStringLiteral("items")).toList();
    // Conditions after the 20th are left out. The cap also keeps the writes inside the record: the
    // last slot starts at 34 + 16 * 19 = 338 and ends at 354.
    const int nConditions = static_cast<int>(std::min<qsizetype>(items.size(), kMaxConditions));
    record.Put<uint16_t>(32, static_cast<uint16_t>(nConditions));
    for (int j = 0; j < nConditions; ++j) {
        const QVariantMap item = items[j].toMap();
        // The third condition (j = 2) starts at 34 + 32 = 66, with its values at 70 and 74 and its
        // integer at 78.
        const qsizetype nAt = kConditionsAt + kConditionSize * j;
        record.Put<uint16_t>(nAt, static_cast<uint16_t>(IntValue(item.value(QStringLiteral("type")))));
        record.Put<uint16_t>(nAt + 2, static_cast<uint16_t>(IntValue(item.value(QStringLiteral("relation")))));
        // The two values go as their integer parts.
        record.Put<float>(nAt + 4, static_cast<float>(IntValue(item.value(QStringLiteral("value1")))));
        record.Put<float>(nAt + 8, static_cast<float>(IntValue(item.value(QStringLiteral("value2")))));
        record.Put<int32_t>(nAt + 12, IntValue(item.value(QStringLiteral("intvalue"))));
    }
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetQQSearchInfo, cb);
}

void SessionMgrBridge::OnGetQQSearchInfo(QVariantMap event, const SessionCallParamPtr& option)
{
    const QuoteReader answer(AnswerBody(event));
    // The count stands at 0 and the stocks follow from 2; the third one starts at 2 + 24 * 2 = 50
    // and its code at 52.
    const QVariantList result =
        Records(answer, kFoundAt, kFoundSize, answer.Read<int16_t>(0).value_or(0), [](const QuoteReader& rec) {
            QVariantMap stock{{QStringLiteral("market"), ShortNumber(rec.Read<int16_t>(0).value_or(0))}};
            // A stock whose code cannot be read keeps its place in the list, with its market
            // alone.
            if (const std::optional<QString> code = Utf8Text<kCodeWidth>(rec, 2))
                stock.insert(QStringLiteral("code"), *code);
            return stock;
        });
    Deliver(event, result, option);
}
