// Shape match (4690: stocks whose chart matches a given series), stock tips (4668: one text about a stock) and the
// seat list of a stock (4640: always 80 seat numbers and names).
#include "SessionManager/SessionMgrBridge/MarketReply.h"

using namespace quoteroad;

namespace {

// Packs three kinds of stock request into records with fixed offsets and unpacks their answers
// into variant maps and lists. Each Get method fills a record and passes it to SendRecord together
// with the handler that reads the answer. The handler takes the body from AnswerBody, reads
// numbers with 0 as the fallback and ends in Deliver, so an empty or short body still leads to a
// delivery. The offsets are the wire layout, so a change to one must be matched in the reads or
// writes that depend on it.
constexpr uint16_t kFuncShapeMatch = 4690;
constexpr uint16_t kFuncTips = 4668;
constexpr uint16_t kFuncSeats = 4640;
constexpr qsizetype kShapeHead = 115;
// 115 - 57 = 58, because the length field starts at byte 53 and ends before byte 57.
constexpr qsizetype kShapeRest = 58; // the record's length after its length field, without the values
constexpr qsizetype kMatchesAt = 8;
constexpr qsizetype kMatchSize = 30;
// The text follows directly on the two-byte length at 25.
constexpr qsizetype kTipTextAt = 27;
constexpr int kSeatSlots = 80;
constexpr qsizetype kSeatNumbersAt = 26;
// 26 + 80 * 5 = 426: the names begin where the last seat number ends.
constexpr qsizetype kSeatNamesAt = 426;
constexpr qsizetype kSeatNameWidth = 11;

const QString kEmpty = QLatin1String("");

// A number of the request, or the default when the key is missing or its number is 0.
float FloatOr(const QVariantMap& req, const char* lpszKey, float fDefault)
{
    const float f = FloatValue(req.value(QLatin1String(lpszKey)));
    // A caller cannot send 0 where the default differs: MATCH 0 goes out as 90.
    return f == 0.0f ? fDefault : f;
}
int32_t IntOr(const QVariantMap& req, const char* lpszKey, int32_t nDefault)
{
    const int32_t n = IntValue(req.value(QLatin1String(lpszKey)));
    return n == 0 ? nDefault : n;
}
// The same for the 16-bit fields, whose number is already narrowed when it is compared with 0.
uint16_t ShortOr(const QVariantMap& req, const char* lpszKey, uint16_t nDefault)
{
    // 65536 narrows to 0 here and so takes the default.
    const auto n = static_cast<uint16_t>(IntValue(req.value(QLatin1String(lpszKey))));
    return n == 0 ? nDefault : n;
}

} // namespace

// Writes a head of 115 bytes and then one four-byte float for each entry of DATAS. Ten values give
// a record of 155 bytes whose length field holds 98.
int64_t SessionMgrBridge::GetKeyLine(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                     const SessionCallParamPtr& cb)
{
    const QVariantList values = req.value(QStringLiteral("DATAS")).toList();
    const qsizetype n = values.size();
    QuoteRecord record(kShapeHead + 4 * n);
    record.Put<uint16_t>(0, kFuncShapeMatch);
    record.PutText(2, 51, QByteArrayLiteral("ShapeMatch.dll"));
    record.Put<int32_t>(53, static_cast<int32_t>(kShapeRest + 4 * n));
    record.Put<uint16_t>(57, 1000);
    record.Put<float>(59, FloatOr(req, "MATCH", 90));
    record.Put<uint16_t>(63, ShortOr(req, "DATATPYE", 4));
    record.Put<uint16_t>(65, ShortOr(req, "DATADOMAIN", 0));
    record.Put<uint16_t>(67, ShortOr(req, "RESERVEDNUM", 0));
    record.Put<uint16_t>(69, ShortOr(req, "SETCODE", 0));
    record.PutText(71, 30, CodeBytes(req.value(QStringLiteral("CODE"))));
    record.Put<float>(101, FloatOr(req, "WEIGHTPRICE", 100));
    record.Put<float>(105, FloatOr(req, "WEIGHTVOLUME", 0));
    record.Put<float>(109, FloatOr(req, "WEIGHTZDF", 0));
    // Compared with 0 at 32 bits and narrowed afterwards, unlike the fields set through ShortOr.
    record.Put<uint16_t>(113, static_cast<uint16_t>(IntOr(req, "DATANUM", 10)));
    for (qsizetype i = 0; i < n; ++i)
        record.Put<float>(kShapeHead + 4 * i, FloatValue(values[i]));
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetKeylineRecive, cb);
}

// A leading number that is missing, 0 or negative gives an empty list; otherwise the count at byte
// 6 goes to Records. The 30 bytes of a match hold the market at 0, the code at 2, the name at 11
// and the match value at 26.
void SessionMgrBridge::OnGetKeylineRecive(QVariantMap event, const SessionCallParamPtr& option)
{
    const QuoteReader answer(AnswerBody(event));
    QVariantList result;
    if (answer.Read<int32_t>(0).value_or(0) > 0) {
        result = Records(answer, kMatchesAt, kMatchSize, answer.Read<int16_t>(6).value_or(0), [](const QuoteReader& rec) {
            QVariantMap match{{QStringLiteral("SETCODE"), ShortNumber(rec.Read<int16_t>(0).value_or(0))},
                              {QStringLiteral("MATCH"), FloatNumber(rec.Read<float>(26).value_or(0))}};
            // A code or name that cannot be read leaves its key out of the map, so a reader of the
            // list must allow for its absence.
            if (const std::optional<QString> code = Utf8Text<9>(rec, 2))
                match.insert(QStringLiteral("CODE"), *code);
            if (const std::optional<QString> name = rec.Text(11, 15))
                match.insert(QStringLiteral("NAME"), *name);
            return match;
        });
    }
    Deliver(event, result, option);
}

int64_t SessionMgrBridge::GetTipInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                     const SessionCallParamPtr& cb)
{
    QuoteRecord record = StockRecord(44, kFuncTips, req);
    // Only the low eight bits travel: a TYPE of 257 goes out as 1.
    record.Put<uint8_t>(26, static_cast<uint8_t>(IntValue(req.value(QStringLiteral("TYPE")))));
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetTipsRecive, cb);
}

// An empty body delivers a map without keys, whereas a short one still carries SETCODE, TYPE and
// TXTLEN, each 0 where its bytes are missing.
void SessionMgrBridge::OnGetTipsRecive(QVariantMap event, const SessionCallParamPtr& option)
{
    QVariantMap result;
    const QByteArray data = AnswerBody(event);
    if (!data.isEmpty()) {
        const QuoteReader answer(data);
        result.insert(QStringLiteral("SETCODE"), ShortNumber(answer.Read<int16_t>(0).value_or(0)));
        result.insert(QStringLiteral("TYPE"), ShortNumber(answer.Read<int8_t>(24).value_or(0)));
        // The length is handed on as received; the text runs to its zero byte or the answer's end.
        result.insert(QStringLiteral("TXTLEN"), ShortNumber(answer.Read<int16_t>(25).value_or(0)));
        if (const std::optional<QString> code = Utf8Text<22>(answer, 2))
            result.insert(QStringLiteral("CODE"), *code);
        if (const std::optional<QString> text = DecodeUtf8UpToZero(UpToZero(data, kTipTextAt)))
            result.insert(QStringLiteral("TXT"), *text);
    }
    Deliver(event, result, option);
}

int64_t SessionMgrBridge::GetSeatInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                      const SessionCallParamPtr& cb)
{
    const QuoteRecord record = StockRecord(40, kFuncSeats, req, 36);
    return SendRecord(this, record, nTarget, nUseBridge, nType, &SessionMgrBridge::OnGetSeatInfoRecive, cb);
}

// SEATNO and SEATSTR run in parallel: index 2 of both belongs to one slot, read from byte 36 (26 +
// 2 * 5) and byte 448 (426 + 2 * 11).
void SessionMgrBridge::OnGetSeatInfoRecive(QVariantMap event, const SessionCallParamPtr& option)
{
    QVariantMap result;
    const QByteArray data = AnswerBody(event);
    if (!data.isEmpty()) {
        const QuoteReader answer(data);
        result.insert(QStringLiteral("CODE"), Utf8Text<22>(answer, 2).value_or(kEmpty));
        result.insert(QStringLiteral("SETCODE"), ShortNumber(answer.Read<int16_t>(0).value_or(0)));
        result.insert(QStringLiteral("NUMB"), ShortNumber(answer.Read<uint8_t>(24).value_or(0)));
        result.insert(QStringLiteral("NUMS"), ShortNumber(answer.Read<uint8_t>(25).value_or(0)));
        // Always 80 slots: one past the answer's end, or one that does not decode, is empty.
        QVariantList numbers, names;
        for (int i = 0; i < kSeatSlots; ++i) {
            numbers.append(Utf8Text<5>(answer, kSeatNumbersAt + 5 * i).value_or(kEmpty));
            names.append(answer.Text(kSeatNamesAt + kSeatNameWidth * i, kSeatNameWidth).value_or(kEmpty));
        }
        result.insert(QStringLiteral("SEATNO"), numbers);
        result.insert(QStringLiteral("SEATSTR"), names);
    }
    Deliver(event, result, option);
}
