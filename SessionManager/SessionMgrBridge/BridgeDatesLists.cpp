// Trading dates from rules (4666), the hot list of one date (4664) and the option list of codes (4660).
#include "SessionManager/SessionMgrBridge/MarketReply.h"

using namespace quoteroad;

namespace {

// Sends three small market queries and decodes their answers into lists for the caller. Each Get
// method writes its function number and parameters at fixed offsets in a record and hands it to
// SendRecord with the matching On method. That method reads the count or length in the answer,
// builds the result and passes it on through Deliver. A count that cannot be read is replaced by a
// value that leads to an empty list, so a short answer still produces a result.
constexpr uint16_t kFuncDates = 4666;
constexpr uint16_t kFuncHot = 4664;
constexpr uint16_t kFuncOptions = 4660;
constexpr int kMaxDays = 80;
constexpr qsizetype kDaysAt = 14;
constexpr qsizetype kHotAt = 6;
constexpr qsizetype kHotSize = 74;
constexpr qsizetype kListAt = 4;
constexpr int16_t kMaxListLength = 1023;

// Keeps the low 16 bits only, so 65537 becomes 1; larger values are not clamped or refused.
int16_t ShortOf(const QVariant& value)
{
    return static_cast<int16_t>(IntValue(value));
}

QuoteRecord FunctionOnly(uint16_t nFunc)
{
    QuoteRecord record(16);
    record.Put<uint16_t>(0, nFunc);
    return record;
}

} // namespace

int64_t SessionMgrBridge::GetCalcDate(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                      const SessionCallParamPtr& cb)
{
    // The record has room for all 80 days whatever number is given, so it is 14 + 160 = 174 bytes
    // long; the count at offset 12 says how many are filled in.
    QuoteRecord record(kDaysAt + 2 * kMaxDays);
    record.Put<uint16_t>(0, kFuncDates);
    record.Put<int32_t>(2, IntValue(req.value(QStringLiteral("basedate"))));
    record.Put<int16_t>(6, ShortOf(req.value(QStringLiteral("forward_rule"))));
    record.Put<int16_t>(8, ShortOf(req.value(QStringLiteral("during_rule"))));
    record.Put<int16_t>(10, ShortOf(req.value(QStringLiteral("end_rule"))));
    const QVariantList days = req.value(QStringLiteral("day")).toList();
    // Days past the 80th are dropped without an error: a list of 85 sends the first 80 and a count
    // of 80.
    const int nDays = static_cast<int>(std::min<qsizetype>(days.size(), kMaxDays));
    record.Put<int16_t>(12, static_cast<int16_t>(nDays));
    for (int j = 0; j < nDays; ++j)
        record.Put<int16_t>(kDaysAt + 2 * j, ShortOf(days[j]));
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetCalcDate, cb);
}

void SessionMgrBridge::OnGetCalcDate(QVariantMap event, const SessionCallParamPtr& option)
{
    const QuoteReader answer(AnswerBody(event));
    // The count takes the first two bytes and the dates follow as four-byte integers, so the third
    // date lies at 2 + 2 * 4 = 10.
    const QVariantList dates = Records(answer, 2, 4, answer.Read<int16_t>(0).value_or(0), [](const QuoteReader& date) {
        return IntNumber(date.Read<int32_t>(0).value_or(0));
    });
    Deliver(event, dates, option);
}

int64_t SessionMgrBridge::GetHotInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                     const SessionCallParamPtr& cb)
{
    QuoteRecord record = FunctionOnly(kFuncHot);
    record.Put<int16_t>(2, ShortOf(req.value(QStringLiteral("TYPE"))));
    record.Put<int16_t>(4, ShortOf(req.value(QStringLiteral("WANTNUM"))));
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetHotInfoReceive, cb);
}

void SessionMgrBridge::OnGetHotInfoReceive(QVariantMap event, const SessionCallParamPtr& option)
{
    const QuoteReader answer(AnswerBody(event));
    // The date comes at 0 and the count at 4, with records of 74 bytes from 6 on, so the second
    // stock starts at 80. Within a record the fields adjoin: the code fills bytes 2 to 24, the
    // name 25 to 69, and the rate starts at 70.
    const QVariantList stocks =
        Records(answer, kHotAt, kHotSize, answer.Read<int16_t>(4).value_or(0), [](const QuoteReader& rec) {
            QVariantMap stock{{QStringLiteral("SETCODE"), ShortNumber(rec.Read<int16_t>(0).value_or(0))},
                              {QStringLiteral("NAME"), rec.Text(25, 45).value_or(QString(QLatin1String("")))},
                              // The rate is the low 16 bits of its field.
                              {QStringLiteral("RATE"), ShortNumber(rec.Read<int16_t>(70).value_or(0))}};
            // CODE is left out of the map when its text cannot be converted, whereas NAME falls
            // back to an empty string; readers must allow for the missing key.
            if (const std::optional<QString> code = Utf8Text<23>(rec, 2))
                stock.insert(QStringLiteral("CODE"), *code);
            return stock;
        });
    const QVariantMap result{{QStringLiteral("DATE"), IntNumber(answer.Read<int32_t>(0).value_or(0))},
                             {QStringLiteral("DATA"), stocks}};
    Deliver(event, result, option);
}

int64_t SessionMgrBridge::GetOptionInfo(const QVariantMap&, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                        const SessionCallParamPtr& cb)
{
    const QuoteRecord record = FunctionOnly(kFuncOptions);
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetOptionInfoReceive, cb);
}

void SessionMgrBridge::OnGetOptionInfoReceive(QVariantMap event, const SessionCallParamPtr& option)
{
    QVariantList result;
    const QByteArray data = AnswerBody(event);
    // The fallback of -1 fails the range check below, so an answer too short to hold a length is
    // treated like one with a bad length.
    const int16_t nLength = QuoteReader(data).Read<int16_t>(2).value_or(-1);
    // A length outside 0 to 1023, or past the answer's end, gives an empty list.
    const std::optional<QByteArray> list =
        nLength >= 0 && nLength <= kMaxListLength ? Span(data, kListAt, nLength) : std::nullopt;
    if (list) {
        const QStringList items = QString::fromLatin1(UpToZero(*list, 0)).split(QLatin1Char(','));
        // The text alternates set code and code: "8,AAA,9,BBB," splits into five items and gives
        // AAA with 8 and BBB with 9. The bound requires both halves of a pair, so the empty item
        // after the last comma is ignored. Pairs with an empty code are skipped.
        for (qsizetype k = 0; 2 * k + 1 < items.size(); ++k) {
            if (!items[2 * k + 1].isEmpty())
                result.append(QVariantMap{{QStringLiteral("ZQCODE"), items[2 * k + 1]},
                                          {QStringLiteral("ZQSETCODE"), IntNumber(IntValue(items[2 * k]))}});
        }
    }
    Deliver(event, result, option);
}
