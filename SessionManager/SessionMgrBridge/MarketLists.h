#pragma once
// Long market-data answers as their callers get them: the answer's bytes and the records that lie wholly inside
// it, each record read, or made into its dictionary, only when asked for. Decoding an answer makes no dictionary,
// so a reply of ten thousand bars costs about what copying them does.
//
// A QVariant holding one of these lists converts to the list of dictionaries the caller knows (`toList()` on the
// variant, or on a map's value), made then; callers that read the records themselves take the list with
// `value<T>()` and read it typed. The lists are immutable and may be read from any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quoteroad {

// One K-line bar ("ymd", "second", "open", "high", "low", "close", "amount", "volume", "settle").
struct Bar {
    int32_t ymd;
    int32_t second;
    float open, high, low, close, amount;
    int32_t volume;
    float settle;
};

// One minute of the intraday line ("M", "N", "A", "NV").
struct Minute {
    int16_t minute;
    float now;
    float average;
    int32_t volume;
};

// Records of one fixed size from an offset of the answer, at most a count.
template <class Record>
class RecordList {
public:
    RecordList() = default;
    // The records wholly inside the answer from the offset, at most the count (none when it is 0 or less).
    RecordList(QByteArray answer, qsizetype nAt, int64_t nCount);

    qsizetype size() const { return m_nCount; }
    // The record at the index; a zero record outside [0, size).
    Record at(qsizetype i) const;
    QVariantMap map(qsizetype i) const;
    QVariantList toList() const;

private:
    QByteArray m_answer;
    qsizetype m_nAt = 0;
    qsizetype m_nCount = 0;
};

using BarList = RecordList<Bar>;
using MinuteList = RecordList<Minute>;

// One warning of a deep-warning answer, its numbers as laid out.
struct DeepWarning {
    int16_t setcode;
    std::array<char, 8> code; // the code's bytes up to their zero byte, always ended by one
    int16_t type;
    int16_t id;
    uint8_t variant;
    float x, y, z;
    int8_t hour;
    int16_t minSec; // minutes * 100 + seconds
};

// The warnings of a deep-warning answer in the full or the short form, with the decimals the caller asked for.
// Records whose code is not UTF-8 are left out; names are read (once) when a dictionary first needs one.
class DeepWarnList {
public:
    DeepWarnList() = default;
    DeepWarnList(const QByteArray& answer, bool bShort, int64_t nDecimals);

    qsizetype size() const;
    DeepWarning at(qsizetype i) const;
    // The warning's name, when the answer names every record.
    std::optional<QString> name(qsizetype i) const;
    QVariantMap map(qsizetype i) const;
    QVariantList toList() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The answer of several stocks: a header row naming the columns, then one row per whole record (market, code, name
// and the columns' values).
class CombHQTable {
public:
    CombHQTable() = default;
    explicit CombHQTable(const QByteArray& answer);

    qsizetype rowCount() const { return m_nRows; }
    qsizetype columnCount() const { return qsizetype(m_columns.size()); }
    QVariantList header() const;
    int16_t setcode(qsizetype nRow) const;
    // The raw four bytes of a column's value; `value` gives it as the float or int number it is.
    uint32_t bits(qsizetype nRow, qsizetype nColumn) const;
    // The raw bytes of every column of the row, columnCount() of them, into lpBits (nothing for a row outside).
    void copyBits(qsizetype nRow, uint32_t* lpBits) const;
    QVariant value(qsizetype nRow, qsizetype nColumn) const;
    QVariantList row(qsizetype nRow) const;
    // The header row, then every record's row.
    QVariantList toList() const;

private:
    QByteArray m_answer;
    std::vector<uint8_t> m_columns; // indexes into the column table, in the order of the values
    qsizetype m_nRecord = 0;
    qsizetype m_nRows = 0;
};

// Makes the lists' conversions to QVariantList known; the lists' constructors call it.
void RegisterMarketLists();

} // namespace quoteroad

Q_DECLARE_METATYPE(quoteroad::BarList)
Q_DECLARE_METATYPE(quoteroad::MinuteList)
Q_DECLARE_METATYPE(quoteroad::DeepWarnList)
Q_DECLARE_METATYPE(quoteroad::CombHQTable)
