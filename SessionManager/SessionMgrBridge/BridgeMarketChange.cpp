// Market change signals: a page of signals, each with its block and up to three leading stocks; the function
// number is 4677 unless the caller names another.
#include "SessionManager/SessionMgrBridge/MarketReply.h"

using namespace quoteroad;

namespace {

// Requests one page of market change signals and turns the binary answer into a map for the
// caller. GetMarketChange fills a fixed-layout record and sends it together with
// OnGetMarketChangeRecive as the answer handler. The handler reads the counts from the answer's
// head, has Signal decode each 128-byte record through Records, and hands the result on with
// Deliver. An empty answer body still reaches the caller, as an empty result.
constexpr uint16_t kFuncMarketChange = 4677;
constexpr qsizetype kSignalsAt = 28;
constexpr qsizetype kSignalSize = 128;
constexpr uint32_t kMaxSignals = 200;

// Text that cannot be read becomes an empty string, so its key is present in every signal.
QString Gb(const QuoteReader& rec, qsizetype nAt, qsizetype nWidth)
{
    return rec.Text(nAt, nWidth).value_or(QString(QLatin1String("")));
}

QVariantMap Signal(const QuoteReader& rec)
{
    // Fields are packed without padding: the one-byte type is followed by a 32-bit time at byte 1,
    // so offsets must not be rounded up to natural alignment.
    QVariantMap signal{{QStringLiteral("SignalType"), CharNumber(rec.Read<int8_t>(0).value_or(0))},
                       {QStringLiteral("SignalTime"), IntNumber(rec.Read<int32_t>(1).value_or(0))},
                       {QStringLiteral("Name"), Gb(rec, 5, 30)},
                       {QStringLiteral("SignalDesc"), Gb(rec, 35, 10)},
                       {QStringLiteral("BkType"), CharNumber(rec.Read<int8_t>(45).value_or(0))},
                       {QStringLiteral("Bkzscode"), IntNumber(rec.Read<int32_t>(46).value_or(0))},
                       {QStringLiteral("Data"), FloatNumber(rec.Read<float>(50).value_or(0))}};
    // The three leading stocks, 24 bytes apart; of each name only the first 9 bytes are read.
    for (int k = 0; k < 3; ++k) {
        // The stocks start at bytes 54, 78 and 102; the last one's name ends before byte 125,
        // inside the 128-byte record.
        const qsizetype nAt = 54 + 24 * k;
        const QString n = QString::number(k + 1);
        signal.insert(QStringLiteral("SetCode") + n, CharNumber(rec.Read<int8_t>(nAt).value_or(0)));
        signal.insert(QStringLiteral("Code") + n, Utf8Text<9>(rec, nAt + 1).value_or(QString(QLatin1String(""))));
        signal.insert(QStringLiteral("Zaf") + n, FloatNumber(rec.Read<float>(nAt + 10).value_or(0)));
        signal.insert(QStringLiteral("Name") + n, Gb(rec, nAt + 14, 9));
    }
    return signal;
}

} // namespace

int64_t SessionMgrBridge::GetMarketChange(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                          const SessionCallParamPtr& cb)
{
    const QVariant function = req.value(QStringLiteral("REQ"));
    QuoteRecord record(50);
    // A missing, zero or negative REQ falls back to the default function number.
    record.Put<uint16_t>(0, IntValue(function) >= 1 ? static_cast<uint16_t>(IntValue(function)) : kFuncMarketChange);
    record.Put<int32_t>(2, 1);
    record.Put<int32_t>(6, IntValue(req.value(QStringLiteral("LASTHMS"))));
    record.Put<int32_t>(10, IntValue(req.value(QStringLiteral("WANTPOS"))));
    record.Put<int32_t>(14, IntValue(req.value(QStringLiteral("DATE"))));
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetMarketChangeRecive, cb);
}

void SessionMgrBridge::OnGetMarketChangeRecive(QVariantMap event, const SessionCallParamPtr& option)
{
    QVariantMap result;
    const QByteArray data = AnswerBody(event);
    if (!data.isEmpty()) {
        const QuoteReader answer(data);
        // The cast to unsigned below turns a negative count into a huge one, so a single
        // comparison rejects both bad cases.
        const int32_t nCount = answer.Read<int32_t>(24).value_or(0);
        result.insert(QStringLiteral("TotalNum"), IntNumber(answer.Read<int32_t>(20).value_or(0)));
        result.insert(QStringLiteral("GetNum"), IntNumber(nCount));
        // More than 200 (or a negative count) is not decoded: the two counts only, as given.
        if (static_cast<uint32_t>(nCount) <= kMaxSignals) {
            const QVariantList list = Records(answer, kSignalsAt, kSignalSize, nCount, Signal);
            // For a positive count, GetNum is replaced by the number of signals decoded, so it
            // agrees with the length of Data even if the list comes out shorter than announced.
            result.insert(QStringLiteral("GetNum"), IntNumber(nCount > 0 ? int32_t(list.size()) : nCount));
            result.insert(QStringLiteral("Data"), list);
        }
    }
    Deliver(event, result, option);
}
