// New-share subscription data: the list of new shares (4659) and three counts the server packs into the
// "VolInStock" column of a fixed index, asked for as a one-stock 4651 request.
#include "SessionManager/SessionMgrBridge/MarketReply.h"

using namespace quoteroad;

namespace {

// Two independent request and answer pairs share this code. GetXGSG2 sends only a function number,
// and OnXGSG2Recive decodes the returned list with Share. GetXGNum asks for one index with a
// single optional column switched on, and OnGetXGNumRecive splits that column's integer into three
// counts. Both answers are read by fixed byte offsets, so the constants here must match the record
// layouts.
constexpr uint16_t kFuncNewShares = 4659;
constexpr uint16_t kFuncCombHQ = 4651;
constexpr qsizetype kSharesAt = 10;
constexpr qsizetype kShareSize = 76;
constexpr qsizetype kTextWidth = 11;
constexpr uint32_t kVolInStockBit = 1u << 22;
constexpr qsizetype kCombRecordsAt = 26;
// Size of the fixed part of a quote record; the optional column, when the answer's mask has it,
// follows directly after.
constexpr qsizetype kCombRecordHead = 68;

QVariantMap Share(const QuoteReader& rec)
{
    QVariantMap share{{QStringLiteral("setcode"), ShortNumber(rec.Read<int16_t>(0).value_or(0))}};
    auto text = [&](const char* lpszKey, qsizetype nAt) {
        // Empty or unreadable text leaves its key out, whereas the numeric fields below are
        // inserted regardless and fall back to 0.
        const QString value = rec.Text(nAt, kTextWidth).value_or(QString());
        if (!value.isEmpty())
            share.insert(QLatin1String(lpszKey), value);
    };
    // Both texts are 11 bytes wide and adjoin: code fills bytes 2 to 12, name 13 to 23, and the
    // first number starts at 24.
    text("code", 2);
    text("name", 13);
    auto integer = [&](const char* lpszKey, qsizetype nAt) {
        share.insert(QLatin1String(lpszKey), IntNumber(rec.Read<int32_t>(nAt).value_or(0)));
    };
    auto real = [&](const char* lpszKey, qsizetype nAt) {
        share.insert(QLatin1String(lpszKey), FloatNumber(rec.Read<float>(nAt).value_or(0)));
    };
    integer("SGDate", 24);
    real("SGPrice", 28);
    real("PE_Issue", 32);
    integer("PublicDate", 36);
    real("SuccessRate", 40);
    integer("SGCode", 44);
    real("MaxSG", 48);
    integer("SuccessDate", 52);
    real("SGPrice_Maybe", 56);
    real("MaxSG_Maybe", 60);
    real("PE_Issue_Maybe", 64);
    return share;
}

} // namespace

int64_t SessionMgrBridge::GetXGSG2(uint64_t nTarget, uint64_t nUseBridge, int nType, const SessionCallParamPtr& cb)
{
    QuoteRecord record(16);
    record.Put<uint16_t>(0, kFuncNewShares);
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnXGSG2Recive, cb);
}

void SessionMgrBridge::OnXGSG2Recive(QVariantMap event, const SessionCallParamPtr& option)
{
    const QByteArray data = AnswerBody(event);
    // With no body the event itself goes back to the caller, without a result map.
    if (data.isEmpty()) {
        CallCaller(option, event);
        return;
    }
    const QuoteReader answer(data);
    QVariantMap result{{QStringLiteral("lCurDate"), IntNumber(answer.Read<int32_t>(2).value_or(0))}};
    const QVariantList shares = Records(answer, kSharesAt, kShareSize, answer.Read<int16_t>(0).value_or(0), Share);
    // An answer without shares still delivers lCurDate; callers must expect XGSG_Cfg to be absent.
    if (!shares.isEmpty())
        result.insert(QStringLiteral("XGSG_Cfg"), shares);
    Deliver(event, result, option);
}

int64_t SessionMgrBridge::GetXGNum(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                   const SessionCallParamPtr& cb)
{
    const bool bShenzhen = IntegerValue(req.value(QStringLiteral("GetGG"))) == 1;
    QuoteRecord record(48);
    record.Put<uint16_t>(0, kFuncCombHQ);
    record.Put<uint32_t>(2, kVolInStockBit);
    record.Put<uint16_t>(22, 1);
    // The market code and the index code below have to change together: 0 goes with 399001, 1 with
    // 999999.
    record.Put<uint16_t>(24, bShenzhen ? 0 : 1);
    record.PutText(26, 22, bShenzhen ? QByteArrayLiteral("399001") : QByteArrayLiteral("999999"));
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetXGNumRecive, cb);
}

void SessionMgrBridge::OnGetXGNumRecive(QVariantMap event, const SessionCallParamPtr& option)
{
    QVariantMap result;
    const QuoteReader answer(AnswerBody(event));
    // A head that cannot be read gives mask 0 and count 0, so the loop is skipped and an empty
    // result is delivered.
    const uint32_t nMask = answer.Read<uint32_t>(0).value_or(0);
    const int nCount = answer.Read<int16_t>(24).value_or(0);
    const bool bCounts = nMask & kVolInStockBit;
    // The record length depends on the mask of the answer, not on what was requested: 72 bytes
    // with the column, 68 without. A wrong length would misplace each record after the first.
    const qsizetype nRecord = kCombRecordHead + (bCounts ? 4 : 0);
    for (int i = 0; i < nCount; ++i) {
        const std::optional<QuoteReader> rec = answer.Part(kCombRecordsAt + nRecord * i, nRecord);
        // Stops at the first record that does not fit whole, so a count larger than the data is
        // harmless.
        if (!rec)
            break;
        if (!bCounts)
            continue;
        // Three counts share one decimal number, with three digits each for the lower two:
        // 12034005 gives SGSL 12, XGSL 34 and ZQSL 5. If several records came, the last would win,
        // as the keys are the same.
        const int32_t v = rec->Read<int32_t>(kCombRecordHead).value_or(0);
        result.insert(QStringLiteral("SGSL"), IntNumber(v / 1000000));
        result.insert(QStringLiteral("XGSL"), IntNumber(v % 1000000 / 1000));
        result.insert(QStringLiteral("ZQSL"), IntNumber(v % 1000));
    }
    Deliver(event, result, option);
}
