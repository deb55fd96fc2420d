// Quotes of several stocks: chosen columns of named stocks (4651) or of a domain the server picks from (4652), and
// their shared answer as a table whose first row names the columns.
#include "SessionManager/SessionMgrBridge/MarketLists.h"
#include "SessionManager/SessionMgrBridge/QuoteReply.h"

#include <algorithm>
#include <array>

using namespace quoteroad;

namespace {

// Builds packed binary requests for two quote queries and turns the answer they share into a
// table. GetCombHQ and GetMultiHQ translate column names into two 32-bit masks and send their
// records with OnCombHQRecive as the handler. That handler wraps the answer's bytes in a
// CombHQTable and passes the event on to the caller. The table rebuilds its column list from the
// masks the answer repeats, so decoding needs nothing kept from the request. Cells are then read
// straight from the bytes whenever a row is asked for.
constexpr uint16_t kFuncCombHQ = 4651;
constexpr uint16_t kFuncMultiHQ = 4652;
constexpr int kMaxStocks = 80;
constexpr qsizetype kStockSize = 24;
constexpr qsizetype kCodeWidth = 22;
constexpr qsizetype kNameWidth = 44;
constexpr qsizetype kAnswerHead = 26;
// An answer record opens with a two-byte set code, the code text and the name text; the column
// values follow, four bytes each.
constexpr qsizetype kRecordHead = 2 + kCodeWidth + kNameWidth; // 68

// One selectable column: its bit in one of the two masks, the name a request uses and the name the
// header shows. The names can differ, as "HYZF" is asked for but "HYZAF" heads the answer. isFloat
// decides whether the four value bytes are read as a float or as a signed integer.
struct Column {
    int mask; // 1 or 2
    int bit;
    const char* request;
    const char* answer;
    bool isFloat;
};

// In the order of the values of an answer record: mask 1 bits 0 to 31, then mask 2 ("SPECTYPE" before "INOUT").
constexpr std::array<Column, 43> kColumns = {{
    {1, 0, "CLOSE", "CLOSE", true},
    {1, 1, "OPEN", "OPEN", true},
    {1, 2, "MAX", "MAX", true},
    {1, 3, "MIN", "MIN", true},
    {1, 4, "NOW", "NOW", true},
    {1, 5, "VOL", "VOL", false},
    {1, 6, "LB", "LB", true},
    {1, 7, "AMOUNT", "AMOUNT", true},
    {1, 8, "INSIDE", "INSIDE", true},
    {1, 9, "OUTSIDE", "OUTSIDE", true},
    {1, 10, "ZGB", "ZGB", true},
    {1, 11, "ACTIVECAPITAL", "ACTIVECAPITAL", true},
    {1, 12, "MGSY", "MGSY", true},
    {1, 13, "MGJZC", "MGJZC", true},
    {1, 14, "LEAD", "LEAD", true},
    {1, 15, "ZSZ", "ZSZ", true},
    {1, 16, "SYL", "SYL", true},
    {1, 17, "BUYP1", "BUYP1", true},
    {1, 18, "SELLP1", "SELLP1", true},
    {1, 19, "HqDate", "HqDate", false},
    {1, 20, "HqTime", "HqTime", false},
    {1, 21, "PreVolInStock", "PreVolInStock", false},
    {1, 22, "VolInStock", "VolInStock", false},
    {1, 23, "ClearPrice", "ClearPrice", true},
    {1, 24, "BUYV1", "BUYV1", false},
    {1, 25, "SELLV1", "SELLV1", false},
    {1, 26, "NOWVOL", "NOWVOL", false},
    {1, 27, "HSL", "HSL", true},
    {1, 28, "BELONGHY", "BELONGHY", false},
    {1, 29, "HYZF", "HYZAF", true},
    {1, 30, "FLAG", "FLAG", false},
    {1, 31, "XSFLAG", "XSFLAG", false},
    {2, 0, "ZTPRICE", "ZTPRICE", true},
    {2, 1, "DTPRICE", "DTPRICE", true},
    {2, 2, "DELAYMIN", "DELAYMIN", false},
    {2, 3, "PREVOL", "PREVOL", false},
    {2, 4, "YIELD", "YIELD", true},
    {2, 5, "ZANGSU", "ZANGSU", true},
    {2, 11, "SPECTYPE", "SPECTYPE", false},
    {2, 8, "INOUT", "INOUT", true},
    {2, 24, "INOUTHB", "INOUTHB", true},
    {2, 27, "20ZF", "20ZF", true},
    {2, 28, "THISYEARZF", "THISYEARZF", true},
}};

bool IsSet(const Column& column, uint32_t nMask1, uint32_t nMask2)
{
    return ((column.mask == 1 ? nMask1 : nMask2) >> column.bit) & 1u;
}

// The bits of the named columns: whole names, case-sensitive; others ignored. "SPECTYPE" is asked for by 4651 only.
uint32_t ColumnMask(const QVariant& names, int nMask, bool bWithSpecialType)
{
    // Names are combined with OR, so duplicates and their order make no difference: "NOW",
    // "CLOSE", "NOW" under mask 1 gives bits 4 and 0, which is 17. A mask 2 name listed for mask 1
    // adds nothing.
    uint32_t nBits = 0;
    for (const QVariant& name : names.toList()) {
        const QString text = name.toString();
        for (const Column& column : kColumns) {
            if (column.mask != nMask || text != QLatin1String(column.request))
                continue;
            if (column.mask == 2 && column.bit == 11 && !bWithSpecialType)
                continue;
            // The shifted 1 must be unsigned, because "XSFLAG" uses bit 31.
            nBits |= 1u << column.bit;
        }
    }
    return nBits;
}

} // namespace

// Sends a 24-byte head followed by 24 bytes for each stock, so three stocks make a record of 96
// bytes. No stocks, or more than 80, returns 0 before any job is made, and the callback is then
// not called from here.
int64_t SessionMgrBridge::GetCombHQ(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                    const SessionCallParamPtr& cb)
{
    const QVariantList stocks = req.value(QStringLiteral("Secu")).toList();
    const qsizetype n = stocks.size();
    if (n < 1 || n > kMaxStocks)
        return 0;
    QuoteRecord record(kStockSize + kStockSize * n);
    record.Put<uint16_t>(0, kFuncCombHQ);
    record.Put<uint32_t>(2, ColumnMask(req.value(QStringLiteral("WantCol")), 1, true));
    record.Put<uint32_t>(6, ColumnMask(req.value(QStringLiteral("WantCol2")), 2, true));
    record.Put<uint16_t>(22, static_cast<uint16_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        const QVariantMap stock = stocks[i].toMap();
        const qsizetype nAt = kStockSize + kStockSize * i;
        // Each entry is the set code in two bytes and then the code text in 22, which together
        // fill kStockSize exactly.
        record.Put<uint16_t>(nAt, static_cast<uint16_t>(IntValue(stock.value(QStringLiteral("ZQSETCODE")))));
        record.PutText(nAt + 2, kCodeWidth, CodeBytes(stock.value(QStringLiteral("ZQCODE"))));
    }
    return CallRedirectJob(static_cast<uint64_t>(static_cast<int64_t>(record.FuncID())), nTarget, nUseBridge,
                           record.Bytes(), nType, BridgeRecord(this, &SessionMgrBridge::OnCombHQRecive, cb),
                           BoolValue(req.value(QStringLiteral("UpdateHQDataMaintain"))));
}

// Asks for a range of a domain instead of named stocks, in a fixed record of 45 bytes. The fields
// are packed without padding, hence the four-byte values at odd offsets such as 17 and 25. Numbers
// meant for two-byte fields keep only their low 16 bits, so a WantNum of 65537 would go out as 1.
int64_t SessionMgrBridge::GetMultiHQ(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                                     const SessionCallParamPtr& cb)
{
    auto number = [&](const char* lpszKey) { return IntValue(req.value(QLatin1String(lpszKey))); };
    QuoteRecord record(45);
    record.Put<uint16_t>(0, kFuncMultiHQ);
    record.Put<uint16_t>(2, static_cast<uint16_t>(number("SetDomain")));
    record.PutText(4, 11, CodeBytes(req.value(QStringLiteral("SubCode"))));
    record.Put<uint16_t>(15, static_cast<uint16_t>(number("ColType")));
    record.Put<int32_t>(17, number("Startxh"));
    record.Put<uint16_t>(21, static_cast<uint16_t>(number("WantNum")));
    record.Put<uint16_t>(23, static_cast<uint16_t>(number("SortType")));
    record.Put<uint32_t>(25, ColumnMask(req.value(QStringLiteral("WantCol")), 1, false));
    record.Put<uint32_t>(29, ColumnMask(req.value(QStringLiteral("WantCol2")), 2, false));
    record.Put<uint8_t>(44, static_cast<uint8_t>(number("NoGGT")));
    return CallRedirectJob(static_cast<uint64_t>(static_cast<int64_t>(record.FuncID())), nTarget, nUseBridge,
                           record.Bytes(), nType, BridgeRecord(this, &SessionMgrBridge::OnCombHQRecive, cb),
                           BoolValue(req.value(QStringLiteral("UpdateHQDataMaintain"))));
}

// Handles the answers to both requests, which share one layout. With an empty body the event goes
// on without a table being put under KEY_DATA, so the caller is still told of the outcome.
void SessionMgrBridge::OnCombHQRecive(QVariantMap event, const SessionCallParamPtr& option)
{
    const QByteArray body = AnswerBody(event);
    if (body.isEmpty()) {
        CallCaller(option, event);
        return;
    }
    // The rows stay in the answer's bytes until the caller reads them.
    event.insert(QStringLiteral("KEY_DATA"), QVariant::fromValue(CombHQTable(body)));
    CallCaller(option, event);
}

namespace quoteroad {

// Works out the table's shape once: the masks lie at bytes 0 and 4, the record count at 24 and the
// first record at 26. The accessors depend on the row count and record size set here to stay
// inside the bytes.
CombHQTable::CombHQTable(const QByteArray& answer) : m_answer(answer)
{
    RegisterMarketLists();
    const QuoteReader reader(answer);
    const std::optional<uint32_t> nMask1 = reader.Read<uint32_t>(0);
    const std::optional<uint32_t> nMask2 = reader.Read<uint32_t>(4);
    const std::optional<int16_t> nCount = reader.Read<int16_t>(24);
    if (!nMask1 || !nMask2 || !nCount)
        return;
    // Walks kColumns in table order, because a record's values follow that order and not strictly
    // the bit numbers. m_columns therefore maps a value's position in the record to its entry in
    // kColumns.
    for (size_t i = 0; i < kColumns.size(); ++i) {
        if (IsSet(kColumns[i], *nMask1, *nMask2))
            m_columns.push_back(uint8_t(i));
    }
    // Only records lying wholly inside the answer: a count past the data gives no invented rows.
    m_nRecord = kRecordHead + 4 * columnCount();
    // With two columns a record takes 68 + 8 = 76 bytes. An answer of 200 bytes has 174 after its
    // head, so it yields two rows even if the count says five; the division drops the partial
    // record. A negative count gives no rows.
    m_nRows = std::max<qsizetype>(0, std::min<qsizetype>((answer.size() - kAnswerHead) / m_nRecord, *nCount));
}

// The three fixed names come first, then the columns in the order row() appends their values, so a
// position in the header matches the same position in a row.
QVariantList CombHQTable::header() const
{
    QVariantList header{QStringLiteral("ZQSETCODE"), QStringLiteral("ZQCODE"), QStringLiteral("ZQNAME")};
    // The columns are named by the first record: an answer without one names none.
    if (m_nRows > 0) {
        for (uint8_t nColumn : m_columns)
            header.append(QLatin1String(kColumns[nColumn].answer));
    }
    return header;
}

int16_t CombHQTable::setcode(qsizetype nRow) const
{
    if (nRow < 0 || nRow >= m_nRows)
        return 0;
    int16_t n;
    // Copied with memcpy because a record can start at any byte offset, where reading through a
    // cast pointer could be misaligned.
    memcpy(&n, m_answer.constData() + kAnswerHead + nRow * m_nRecord, sizeof n);
    return n;
}

// Returns the four raw bytes of a cell without regard to its type. A row or column out of range
// gives 0, which cannot be told from a stored 0, so callers that care must check the range
// themselves.
uint32_t CombHQTable::bits(qsizetype nRow, qsizetype nColumn) const
{
    if (nRow < 0 || nRow >= m_nRows || nColumn < 0 || nColumn >= columnCount())
        return 0;
    uint32_t n;
    memcpy(&n, m_answer.constData() + kAnswerHead + nRow * m_nRecord + kRecordHead + 4 * nColumn, sizeof n);
    return n;
}

// Copies a whole row of raw values at once. The buffer must have room for columnCount() words;
// when the row is out of range or there are no columns, it is left untouched.
void CombHQTable::copyBits(qsizetype nRow, uint32_t* lpBits) const
{
    if (nRow >= 0 && nRow < m_nRows && !m_columns.empty())
        memcpy(lpBits, m_answer.constData() + kAnswerHead + nRow * m_nRecord + kRecordHead, 4 * m_columns.size());
}

QVariant CombHQTable::value(qsizetype nRow, qsizetype nColumn) const
{
    const uint32_t n = bits(nRow, nColumn);
    // The column is checked again here because bits() answers 0 for a bad one, and m_columns must
    // not be indexed with it. A bad column thus ends as the integer 0, while a bad row in a float
    // column gives a float zero.
    if (nColumn >= 0 && nColumn < columnCount() && kColumns[m_columns[size_t(nColumn)]].isFloat) {
        float f;
        // The bits are reinterpreted, not converted: 0x3F800000 becomes 1.0, where a cast would
        // give 1065353216.
        memcpy(&f, &n, sizeof f);
        return FloatNumber(f);
    }
    return IntNumber(static_cast<int32_t>(n));
}

QVariantList CombHQTable::row(qsizetype nRow) const
{
    if (nRow < 0 || nRow >= m_nRows)
        return {};
    // The slice is exactly one record, so the text offsets below count from the record's start. It
    // cannot run past the answer, since m_nRows counts only complete records.
    const QuoteReader rec(QByteArrayView(m_answer).sliced(kAnswerHead + nRow * m_nRecord, m_nRecord));
    QVariantList row;
    row.reserve(3 + columnCount());
    row << ShortNumber(setcode(nRow)) << rec.Text(2, kCodeWidth).value_or(QString(QLatin1String("")))
        << rec.Text(2 + kCodeWidth, kNameWidth).value_or(QString(QLatin1String("")));
    for (qsizetype nColumn = 0; nColumn < columnCount(); ++nColumn)
        row.append(value(nRow, nColumn));
    return row;
}

// Decodes the entire table at once, with the header as element 0, so data row i ends up at index i
// + 1. Without rows the list still holds the header.
QVariantList CombHQTable::toList() const
{
    QVariantList rows;
    rows.reserve(m_nRows + 1);
    rows.append(QVariant(header()));
    for (qsizetype i = 0; i < m_nRows; ++i)
        rows.append(QVariant(row(i)));
    return rows;
}

} // namespace quoteroad
