// Order-queue view of one stock: the price levels of both sides (4672) and the volumes queued at one price (4673).
#include "SessionManager/SessionMgrBridge/MarketReply.h"

using namespace quoteroad;

namespace {

// Serves two views of a stock's order queue, each as a request method paired with its answer
// handler. StockRecord starts both requests, and the methods add their own fields from byte 26 on.
// Both handlers begin the result with Head, since the answers share their first 24 bytes, then
// decode a list of small fixed-size records through Records. An empty body is delivered as an
// empty map, without the head keys.
constexpr uint16_t kFuncLevels = 4672;
constexpr uint16_t kFuncQueue = 4673;
constexpr qsizetype kCodeWidth = 22;
// Buy levels start here and the sell levels follow without a gap, so the sell side has no fixed
// offset of its own.
constexpr qsizetype kLevelsAt = 36;
constexpr qsizetype kLevelSize = 11;
constexpr qsizetype kVolumesAt = 30;
constexpr int32_t kAllOrders = -1;
constexpr uint16_t kMaxQueued = 5000;

// Market code and code of the answer's head; the code only when it is not empty.
QVariantMap Head(const QuoteReader& answer)
{
    QVariantMap result{{QStringLiteral("Setcode"), ShortNumber(answer.Read<int16_t>(0).value_or(0))}};
    const QString code = answer.Text(2, kCodeWidth).value_or(QString());
    if (!code.isEmpty())
        result.insert(QStringLiteral("Code"), code);
    return result;
}

QVariantMap Level(const QuoteReader& level)
{
    // The 11 bytes are packed: price 0 to 3, volume 4 to 7, a one-byte flag at 8 and a 16-bit
    // number at 9. A padded struct would not match.
    return {{QStringLiteral("Price"), FloatNumber(level.Read<float>(0).value_or(0))},
            {QStringLiteral("Volume"), IntNumber(level.Read<int32_t>(4).value_or(0))},
            {QStringLiteral("HasBig"), IntNumber(level.Read<int8_t>(8).value_or(0))},
            {QStringLiteral("TkNum"), IntNumber(level.Read<int16_t>(9).value_or(0))}};
}

} // namespace

int64_t SessionMgrBridge::GetTMGPX(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                   const SessionCallParamPtr& cb)
{
    QuoteRecord record = StockRecord(37, kFuncLevels, req);
    // NUM is cut to 16 bits because the field in the record is that wide.
    record.Put<uint16_t>(26, static_cast<uint16_t>(IntValue(req.value(QStringLiteral("NUM")))));
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetTMGPXRecive, cb);
}

void SessionMgrBridge::OnGetTMGPXRecive(QVariantMap event, const SessionCallParamPtr& option)
{
    QVariantMap result;
    const QByteArray data = AnswerBody(event);
    if (!data.isEmpty()) {
        const QuoteReader answer(data);
        result = Head(answer);
        result.insert(QStringLiteral("MaxSeq1"), IntNumber(answer.Read<int32_t>(24).value_or(0)));
        result.insert(QStringLiteral("MaxSeq2"), IntNumber(answer.Read<int32_t>(28).value_or(0)));
        // Clamped because the count also places the sell side; a negative value would move its
        // start back before byte 36, into the head.
        const int nBuy = std::max<int>(0, answer.Read<int16_t>(32).value_or(0));
        const int nSell = answer.Read<int16_t>(34).value_or(0);
        result.insert(QStringLiteral("Buy"), Records(answer, kLevelsAt, kLevelSize, nBuy, Level));
        // With 10 buy levels the sell side starts at 36 + 11 * 10 = byte 146. The full announced
        // buy count is used for this, not the number of levels decoded.
        result.insert(QStringLiteral("Sell"), Records(answer, kLevelsAt + kLevelSize * nBuy, kLevelSize, nSell, Level));
    }
    Deliver(event, result, option);
}

int64_t SessionMgrBridge::GetTMGTK(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                   const SessionCallParamPtr& cb)
{
    QuoteRecord record = StockRecord(45, kFuncQueue, req);
    record.Put<uint8_t>(26, static_cast<uint8_t>(IntValue(req.value(QStringLiteral("ISBUY")))));
    // The price directly follows the one-byte side flag, hence the odd offset.
    record.Put<float>(27, FloatValue(req.value(QStringLiteral("PRICE"))));
    // The last two fields ask for the whole queue at that price, with at most 5000 entries; they
    // fill the record exactly up to its 37th byte, and the rest is left as StockRecord made it.
    record.Put<int32_t>(31, kAllOrders);
    record.Put<uint16_t>(35, kMaxQueued);
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetTMGTKRecive, cb);
}

void SessionMgrBridge::OnGetTMGTKRecive(QVariantMap event, const SessionCallParamPtr& option)
{
    QVariantMap result;
    const QByteArray data = AnswerBody(event);
    if (!data.isEmpty()) {
        const QuoteReader answer(data);
        result = Head(answer);
        result.insert(QStringLiteral("nTkBlockNo"), IntNumber(answer.Read<int32_t>(24).value_or(0)));
        // Each queued volume is a bare 16-bit number, so three of them sit at bytes 30, 32 and 34;
        // each is wrapped in a map of its own.
        const QVariantList volumes =
            Records(answer, kVolumesAt, 2, answer.Read<int16_t>(28).value_or(0), [](const QuoteReader& volume) {
                return QVariantMap{{QStringLiteral("Tk_Volume"), IntNumber(volume.Read<int16_t>(0).value_or(0))}};
            });
        // Inserted even when no volume was decoded, so a caller can tell an empty queue from an
        // empty answer.
        result.insert(QStringLiteral("SIM_TMGTK"), volumes);
    }
    Deliver(event, result, option);
}
