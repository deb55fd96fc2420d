#pragma once
// What the market-data replies share beyond the quote road's reader: bounded byte spans, UTF-8 fields, the char
// numbers of signed bytes, and the last step of every reply (result under "KEY_DATA", then the caller).

#include "SessionManager/SessionMgrBridge/QuoteReply.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <array>

namespace quoteroad {

inline QVariant CharNumber(int8_t n)
{
    return QVariant::fromValue<signed char>(n);
}

// Float value of a request field: numbers as they are, texts by their leading decimal number, anything else 0.
float FloatValue(const QVariant& value);

// The bytes [at, at + length) when they lie wholly inside the answer; nothing otherwise.
std::optional<QByteArray> Span(QByteArrayView data, qsizetype nAt, qsizetype nLength);
// UTF-8 up to the first zero byte; nothing when the bytes are not valid UTF-8.
std::optional<QString> DecodeUtf8UpToZero(QByteArrayView bytes);
// A fixed-width UTF-8 field up to its first zero byte; nothing when the field is not inside the answer or does not
// decode.
template <qsizetype Width>
std::optional<QString> Utf8Text(const QuoteReader& answer, qsizetype nAt)
{
    const std::optional<std::array<char, Width>> field = answer.Read<std::array<char, Width>>(nAt);
    if (!field)
        return std::nullopt;
    return DecodeUtf8UpToZero(QByteArrayView(field->data(), Width));
}
// A text that runs from the offset to its zero byte or the answer's end, whichever comes first.
QByteArrayView UpToZero(QByteArrayView data, qsizetype nAt);

// Records of a fixed size from the offset, at most the count (none when it is 0 or less), made one by one while
// they lie wholly inside the answer.
template <class Make>
QVariantList Records(const QuoteReader& answer, qsizetype nAt, qsizetype nSize, int64_t nCount, Make make)
{
    QVariantList list;
    list.reserve(qsizetype(std::clamp<int64_t>(nCount, 0, answer.Size() / nSize)));
    for (int64_t i = 0; i < nCount; ++i) {
        const std::optional<QuoteReader> rec = answer.Part(nAt + nSize * qsizetype(i), nSize);
        if (!rec)
            break;
        list.append(make(*rec));
    }
    return list;
}

// Puts the result under "KEY_DATA" and calls the caller once.
void Deliver(QVariantMap& event, const QVariant& result, const SessionCallParamPtr& caller);

// The function number of a record as a redirect's request number.
inline uint64_t RequestNumber(const QuoteRecord& record)
{
    return static_cast<uint64_t>(static_cast<int64_t>(record.FuncID()));
}

// A record that begins with the function number, the 16-bit market "ZQSETCODE" and the code "ZQCODE" at 4.
QuoteRecord StockRecord(qsizetype nSize, uint16_t nFunc, const QVariantMap& req, qsizetype nCodeWidth = 22);

// Sends the record as a plain redirect whose answer goes to the reply method and on to the caller.
int64_t SendRecord(SessionMgrBridge* pBridge, const QuoteRecord& record, uint64_t nTarget, uint64_t nUseBridge,
                   int nType, ReplyMember reply, const SessionCallParamPtr& caller);

} // namespace quoteroad
