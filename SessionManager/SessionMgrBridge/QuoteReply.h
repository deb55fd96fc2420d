#pragma once
// The quote road's two ends inside the bridge: request records written at fixed offsets into a zero-filled block,
// and answers read through the bounded copy only, so that nothing is read past an answer's end. A field that does
// not lie wholly inside the answer gives nothing; callers leave such records, sections and levels out rather than
// invent values for them.

#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"
#include "util/KivQsCfg.h"

#include <QByteArrayView>

#include <bit>
#include <cstring>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "quote records are little-endian and copied as they are");

namespace quoteroad {

// One request record of its exact size, every byte not written zero.
class QuoteRecord {
public:
    explicit QuoteRecord(qsizetype nSize) : m_bytes(nSize, '\0') {}

    // The low bytes of the value at the offset (two's complement); a field past the record is not written.
    template <class T>
    void Put(qsizetype nAt, T value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (nAt >= 0 && nAt + qsizetype(sizeof(T)) <= m_bytes.size())
            memcpy(m_bytes.data() + nAt, &value, sizeof(T));
    }
    // The text's bytes, at most the field's width, without a terminator of their own.
    void PutText(qsizetype nAt, qsizetype nWidth, const QByteArray& text);
    // The function number of the record, read back as the signed 16 bits it is sent with.
    int16_t FuncID() const;
    const QByteArray& Bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// The reader over one answer.
class QuoteReader {
public:
    explicit QuoteReader(QByteArrayView data) : m_data(data) {}

    qsizetype Size() const { return m_data.size(); }
    // [at, at + length) lies wholly inside the answer.
    bool Holds(qsizetype nAt, qsizetype nLength) const
    {
        return nAt >= 0 && nLength >= 0 && nAt <= m_data.size() && nLength <= m_data.size() - nAt;
    }
    template <class T>
    std::optional<T> Read(qsizetype nAt) const
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!Holds(nAt, sizeof(T)))
            return std::nullopt;
        T value{};
        kivUtil_getBytes_safe(m_data, &value, static_cast<uint64_t>(nAt), sizeof(T));
        return value;
    }
    // A fixed-width text field: GB 18030 up to its first zero byte inside the field; nothing when the field is
    // not inside the answer or does not decode.
    std::optional<QString> Text(qsizetype nAt, qsizetype nWidth) const;
    // A part of the answer lying wholly inside it, read on its own; nothing otherwise.
    std::optional<QuoteReader> Part(qsizetype nAt, qsizetype nLength) const
    {
        if (!Holds(nAt, nLength))
            return std::nullopt;
        return QuoteReader(m_data.sliced(nAt, nLength));
    }

private:
    QByteArrayView m_data;
};

// The numbers of a result as the caller reads them: short, int, float and char numbers.
inline QVariant ShortNumber(int16_t n)
{
    return QVariant::fromValue<short>(n);
}
inline QVariant IntNumber(int32_t n)
{
    return QVariant::fromValue<int>(n);
}
inline QVariant FloatNumber(float f)
{
    return QVariant::fromValue<float>(f);
}

// Integer value of a request field: numbers truncated, texts by their leading decimal digits (with sign and leading
// blanks), anything else 0.
int32_t IntValue(const QVariant& value);
// The same at 64 bits (`integerValue`).
int64_t IntegerValue(const QVariant& value);
bool BoolValue(const QVariant& value);
// A stock code's bytes (codes are ASCII text).
QByteArray CodeBytes(const QVariant& value);

// The bridge's own record for one request: its reply member with the caller's record as `Param`.
using ReplyMember = void (SessionMgrBridge::*)(QVariantMap, const SessionCallParamPtr&);
SessionCallParamPtr BridgeRecord(SessionMgrBridge* pBridge, ReplyMember reply, const SessionCallParamPtr& caller);
// Calls the caller once with the event; without a record (or without its method) nobody is called.
void CallCaller(const SessionCallParamPtr& caller, const QVariantMap& event);
// The answer body of an event; empty when it has none.
QByteArray AnswerBody(const QVariantMap& event);

} // namespace quoteroad

Q_DECLARE_METATYPE(SessionCallParamPtr)
