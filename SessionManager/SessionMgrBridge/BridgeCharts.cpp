// Chart data of one stock: the minute line of a day (4653) and K-line bars of a period (4654).
#include "SessionManager/SessionMgrBridge/MarketLists.h"
#include "SessionManager/SessionMgrBridge/MarketReply.h"

#include <cstddef>

using namespace quoteroad;

namespace {

// Requests are packed at fixed offsets, and answers are wrapped in a RecordList that keeps the raw
// bytes and decodes a record only when it is asked for. The list limits the stated count to the
// whole records present, and the handlers report that limited number beside it. Per record type,
// kRecordSize gives the step, a Read overload the decoding and a Map overload the dictionary, so a
// new type needs all three as well as an instantiation.
constexpr uint16_t kFuncMinutes = 4653;
constexpr uint16_t kFuncBars = 4654;
constexpr qsizetype kCodeWidth = 22;
// The minutes follow their 16-bit count, which is read at 33.
constexpr qsizetype kMinutesAt = 35;
constexpr qsizetype kMinuteSize = 18;
// The bars follow the 32-bit start number, which is read at 29.
constexpr qsizetype kBarsAt = 33;
constexpr qsizetype kBarSize = 36;

// Keeps the low 8 bits: 300 goes out as 44.
uint8_t CharValue(const QVariantMap& req, const char* lpszKey)
{
    return static_cast<uint8_t>(IntValue(req.value(QLatin1String(lpszKey))));
}

// Keeps the low 16 bits: -1 goes out as 65535.
uint16_t ShortValue(const QVariantMap& req, const char* lpszKey)
{
    return static_cast<uint16_t>(IntValue(req.value(QLatin1String(lpszKey))));
}

// The count handed on drops to the records read when it was above 0.
template <class List>
int16_t CountRead(int16_t nCount, const List& list)
{
    // A stated 240 with 200 records present becomes 200, while 0 and negative counts pass
    // unchanged. The cast loses nothing, since the list is never longer than the stated count.
    return nCount > 0 ? static_cast<int16_t>(list.size()) : nCount;
}

// A bar is laid out as the answer holds it, so it is read in one copy.
static_assert(sizeof(Bar) == kBarSize && offsetof(Bar, ymd) == 0 && offsetof(Bar, second) == 4 &&
              offsetof(Bar, open) == 8 && offsetof(Bar, amount) == 24 && offsetof(Bar, volume) == 28 &&
              offsetof(Bar, settle) == 32);

// A record type must have its own size below before a RecordList can use it: the constructor
// divides by this value, and 0 would break it.
template <class Record>
constexpr qsizetype kRecordSize = 0;
template <>
constexpr qsizetype kRecordSize<Bar> = kBarSize;
template <>
constexpr qsizetype kRecordSize<Minute> = kMinuteSize;

// Records start at odd offsets (35, 53 and so on) and their fields need not be aligned, so values
// are copied out rather than read through a cast pointer. Bytes are taken in the machine's own
// order.
template <class T>
T ReadAt(const char* lpRecord, qsizetype nAt)
{
    T value;
    memcpy(&value, lpRecord + nAt, sizeof value);
    return value;
}

// The second parameter is never read; its type picks the overload, as C++ cannot overload on the
// return type alone.
Bar Read(const char* lpRecord, Bar*)
{
    Bar bar;
    memcpy(&bar, lpRecord, sizeof bar);
    return bar;
}

// The fields are packed without gaps at 0, 2, 6 and 10, unlike a compiled struct, so they are read
// one by one. They end at 14; the last 4 of the 18 bytes are not read.
Minute Read(const char* lpRecord, Minute*)
{
    return Minute{ReadAt<int16_t>(lpRecord, 0), ReadAt<float>(lpRecord, 2), ReadAt<float>(lpRecord, 6),
                  ReadAt<int32_t>(lpRecord, 10)};
}

QVariantMap Map(const Bar& bar)
{
    return QVariantMap{{QStringLiteral("ymd"), IntNumber(bar.ymd)},
                       {QStringLiteral("second"), IntNumber(bar.second)},
                       {QStringLiteral("open"), FloatNumber(bar.open)},
                       {QStringLiteral("high"), FloatNumber(bar.high)},
                       {QStringLiteral("low"), FloatNumber(bar.low)},
                       {QStringLiteral("close"), FloatNumber(bar.close)},
                       {QStringLiteral("amount"), FloatNumber(bar.amount)},
                       {QStringLiteral("volume"), IntNumber(bar.volume)},
                       {QStringLiteral("settle"), FloatNumber(bar.settle)}};
}

QVariantMap Map(const Minute& minute)
{
    return QVariantMap{{QStringLiteral("M"), ShortNumber(minute.minute)},
                       {QStringLiteral("N"), FloatNumber(minute.now)},
                       {QStringLiteral("A"), FloatNumber(minute.average)},
                       {QStringLiteral("NV"), IntNumber(minute.volume)}};
}

} // namespace

namespace quoteroad {

// The list holds the answer itself, so it stays valid after the handler's own variables are gone.
template <class Record>
RecordList<Record>::RecordList(QByteArray answer, qsizetype nAt, int64_t nCount)
    : m_answer(std::move(answer)), m_nAt(nAt)
{
    RegisterMarketLists();
    // Only whole records count: a minute answer of 94 bytes has (94 - 35) / 18 = 3, with 5 bytes
    // left over. The range test also keeps an answer shorter than nAt from giving a negative room.
    const qsizetype nFit = nAt >= 0 && nAt <= m_answer.size() ? (m_answer.size() - nAt) / kRecordSize<Record> : 0;
    // A negative count becomes 0 and one too large drops to what fits, which is what lets at()
    // read without a further size test.
    m_nCount = qsizetype(std::clamp<int64_t>(nCount, 0, nFit));
}

// An index outside the list gives a default record instead of reading past the bytes.
template <class Record>
Record RecordList<Record>::at(qsizetype i) const
{
    if (i < 0 || i >= m_nCount)
        return Record{};
    // The null pointer only carries the record type to the right Read; it is not followed.
    return Read(m_answer.constData() + m_nAt + kRecordSize<Record> * i, static_cast<Record*>(nullptr));
}

// The dictionary is built anew on each call, so a caller that needs it often should keep it.
template <class Record>
QVariantMap RecordList<Record>::map(qsizetype i) const
{
    return Map(at(i));
}

// Decodes every record at once and so gives up the saving of the raw form; order is kept.
template <class Record>
QVariantList RecordList<Record>::toList() const
{
    QVariantList list;
    list.reserve(m_nCount);
    for (qsizetype i = 0; i < m_nCount; ++i)
        list.append(map(i));
    return list;
}

// The member bodies stand in this source file, so other files can link only to the record types
// instantiated here.
template class RecordList<Bar>;
template class RecordList<Minute>;

} // namespace quoteroad

int64_t SessionMgrBridge::GetZSTInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                     const SessionCallParamPtr& cb)
{
    // The fields written here start at 26, after the part StockRecord fills from the request.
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
    // An empty body leaves the result without any keys, and it is still delivered.
    if (!data.isEmpty()) {
        const QuoteReader answer(data);
        // Read as signed, so a count above 32767 would arrive negative and give an empty list.
        const int16_t nCount = answer.Read<int16_t>(33).value_or(0);
        const MinuteList list(data, kMinutesAt, nCount);
        result = {{QStringLiteral("setcode"), ShortNumber(answer.Read<int16_t>(0).value_or(0))},
                  {QStringLiteral("code"), Utf8Text<kCodeWidth>(answer, 2).value_or(QString(QLatin1String("")))},
                  {QStringLiteral("ldate"), IntNumber(answer.Read<int32_t>(24).value_or(0))},
                  {QStringLiteral("fClose"), FloatNumber(answer.Read<float>(29).value_or(0))},
                  {QStringLiteral("num"), ShortNumber(CountRead(nCount, list))},
                  {QStringLiteral("list"), QVariant::fromValue(list)}};
    }
    Deliver(event, result, option);
}

int64_t SessionMgrBridge::GetFXTInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                     const SessionCallParamPtr& cb)
{
    // Same start as the minute request, but 48 bytes long, with the period and range fields from
    // 26 to 41.
    QuoteRecord record = StockRecord(48, kFuncBars, req);
    record.Put<uint16_t>(26, ShortValue(req, "LINETYPE"));
    record.Put<uint16_t>(28, ShortValue(req, "MULNUM"));
    // The start number has the full 32 bits, while the wanted count at 34 has 16.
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
        // The bars stay in the answer's bytes; their dictionaries are made when the caller asks for them.
        const BarList list(data, kBarsAt, nCount);
        // "num" is the number of bars the list really holds when the stated count was positive, so
        // it can serve as the loop limit for "list".
        result = {{QStringLiteral("setcode"), ShortNumber(answer.Read<int16_t>(0).value_or(0))},
                  {QStringLiteral("code"), Utf8Text<kCodeWidth>(answer, 2).value_or(QString(QLatin1String("")))},
                  {QStringLiteral("linetype"), ShortNumber(answer.Read<int16_t>(24).value_or(0))},
                  {QStringLiteral("num"), ShortNumber(CountRead(nCount, list))},
                  {QStringLiteral("startxh"), IntNumber(answer.Read<int32_t>(29).value_or(0))},
                  {QStringLiteral("list"), QVariant::fromValue(list)}};
    }
    Deliver(event, result, option);
}
