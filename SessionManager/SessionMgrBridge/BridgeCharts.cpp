// Chart data of one stock: the minute line of a day (4653) and K-line bars of a period (4654).
#include "SessionManager/SessionMgrBridge/MarketReply.h"

using namespace quoteroad;

namespace {

constexpr uint16_t kFuncMinutes = 4653;
constexpr uint16_t kFuncBars = 4654;
constexpr qsizetype kCodeWidth = 22;
constexpr qsizetype kMinutesAt = 35;
constexpr qsizetype kMinuteSize = 18;
constexpr qsizetype kBarsAt = 33;
constexpr qsizetype kBarSize = 36;

uint8_t CharValue(const QVariantMap& req, const char* lpszKey)
{
    return static_cast<uint8_t>(IntValue(req.value(QLatin1String(lpszKey))));
}

uint16_t ShortValue(const QVariantMap& req, const char* lpszKey)
{
    return static_cast<uint16_t>(IntValue(req.value(QLatin1String(lpszKey))));
}

// The count handed on drops to the records read when it was above 0.
int16_t CountRead(int16_t nCount, const QVariantList& list)
{
    return nCount > 0 ? static_cast<int16_t>(list.size()) : nCount;
}

} // namespace

int64_t SessionMgrBridge::GetZSTInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                     const SessionCallParamPtr& cb)
{
    QuoteRecord record = StockRecord(40, kFuncMinutes, req);
    record.Put<int32_t>(26, IntValue(req.value(QStringLiteral("DATE"))));
    record.Put<uint8_t>(30, CharValue(req, "ATTACHINFO"));
    record.Put<uint8_t>(31, CharValue(req, "GZHGTIME"));
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetZSTInfoRecive, cb);
}

void SessionMgrBridge::OnGetZSTInfoRecive(QVariantMap event, const SessionCallParamPtr& option)
{
    QVariantMap result;
    const QByteArray data = AnswerBody(event);
    if (!data.isEmpty()) {
        const QuoteReader answer(data);
        const int16_t nCount = answer.Read<int16_t>(33).value_or(0);
        const QVariantList list = Records(answer, kMinutesAt, kMinuteSize, nCount, [](const QuoteReader& rec) {
            return QVariantMap{{QStringLiteral("M"), ShortNumber(rec.Read<int16_t>(0).value_or(0))},
                               {QStringLiteral("N"), FloatNumber(rec.Read<float>(2).value_or(0))},
                               {QStringLiteral("A"), FloatNumber(rec.Read<float>(6).value_or(0))},
                               {QStringLiteral("NV"), IntNumber(rec.Read<int32_t>(10).value_or(0))}};
        });
        result = {{QStringLiteral("setcode"), ShortNumber(answer.Read<int16_t>(0).value_or(0))},
                  {QStringLiteral("code"), Utf8Text<kCodeWidth>(answer, 2).value_or(QString(QLatin1String("")))},
                  {QStringLiteral("ldate"), IntNumber(answer.Read<int32_t>(24).value_or(0))},
                  {QStringLiteral("fClose"), FloatNumber(answer.Read<float>(29).value_or(0))},
                  {QStringLiteral("num"), ShortNumber(CountRead(nCount, list))},
                  {QStringLiteral("list"), list}};
    }
    Deliver(event, result, option);
}

int64_t SessionMgrBridge::GetFXTInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                     const SessionCallParamPtr& cb)
{
    QuoteRecord record = StockRecord(48, kFuncBars, req);
    record.Put<uint16_t>(26, ShortValue(req, "LINETYPE"));
    record.Put<uint16_t>(28, ShortValue(req, "MULNUM"));
    record.Put<int32_t>(30, IntValue(req.value(QStringLiteral("STARTXH"))));
    record.Put<uint16_t>(34, ShortValue(req, "WANTNUM"));
    record.Put<uint16_t>(36, ShortValue(req, "TQFLAG"));
    record.Put<uint8_t>(38, CharValue(req, "ATTACHINFO"));
    record.Put<uint8_t>(39, CharValue(req, "FLOATVOLUME"));
    record.Put<uint8_t>(40, CharValue(req, "VOLTQ"));
    record.Put<uint8_t>(41, CharValue(req, "HASLTGB"));
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetFXTInfoRecive, cb);
}

void SessionMgrBridge::OnGetFXTInfoRecive(QVariantMap event, const SessionCallParamPtr& option)
{
    QVariantMap result;
    const QByteArray data = AnswerBody(event);
    if (!data.isEmpty()) {
        const QuoteReader answer(data);
        const int16_t nCount = answer.Read<int16_t>(27).value_or(0);
        const QVariantList list = Records(answer, kBarsAt, kBarSize, nCount, [](const QuoteReader& rec) {
            auto real = [&](qsizetype nAt) { return FloatNumber(rec.Read<float>(nAt).value_or(0)); };
            return QVariantMap{{QStringLiteral("ymd"), IntNumber(rec.Read<int32_t>(0).value_or(0))},
                               {QStringLiteral("second"), IntNumber(rec.Read<int32_t>(4).value_or(0))},
                               {QStringLiteral("open"), real(8)},
                               {QStringLiteral("high"), real(12)},
                               {QStringLiteral("low"), real(16)},
                               {QStringLiteral("close"), real(20)},
                               {QStringLiteral("amount"), real(24)},
                               {QStringLiteral("volume"), IntNumber(rec.Read<int32_t>(28).value_or(0))},
                               {QStringLiteral("settle"), real(32)}};
        });
        result = {{QStringLiteral("setcode"), ShortNumber(answer.Read<int16_t>(0).value_or(0))},
                  {QStringLiteral("code"), Utf8Text<kCodeWidth>(answer, 2).value_or(QString(QLatin1String("")))},
                  {QStringLiteral("linetype"), ShortNumber(answer.Read<int16_t>(24).value_or(0))},
                  {QStringLiteral("num"), ShortNumber(CountRead(nCount, list))},
                  {QStringLiteral("startxh"), IntNumber(answer.Read<int32_t>(29).value_or(0))},
                  {QStringLiteral("list"), list}};
    }
    Deliver(event, result, option);
}
