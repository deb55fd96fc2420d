// Bounded spans and UTF-8 fields of the market-data answers.
#include "SessionManager/SessionMgrBridge/MarketReply.h"

#include <QStringDecoder>


namespace quoteroad {

// Turns loosely typed request values into fixed-offset records and cuts texts and byte ranges out
// of answers. A request is filled by StockRecord and passed by SendRecord to the bridge's
// CallRedirectJob, together with a BridgeRecord that ties the answer to a reply method. That reply
// ends in Deliver, which stores the result and calls the caller. Span, UpToZero and
// DecodeUtf8UpToZero keep no state between calls, and a range outside the data gives nothing or an
// empty view instead of a shortened read.
float FloatValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        // The leading number with a point as its decimal sign, whatever the process's locale says.
        const QByteArray text = value.toString().toLatin1().trimmed();
        qsizetype n = 0;
        auto digits = [&] {
            while (n < text.size() && text[n] >= '0' && text[n] <= '9')
                ++n;
        };
        if (n < text.size() && (text[n] == '-' || text[n] == '+'))
            ++n;
        digits();
        if (n < text.size() && text[n] == '.') {
            ++n;
            digits();
        }
        // Marks the end of the mantissa so that an exponent without digits can be dropped: "1.5e+"
        // falls back to "1.5", while "2e3x" is read as 2000.
        const qsizetype nMantissa = n;
        if (n < text.size() && (text[n] == 'e' || text[n] == 'E')) {
            ++n;
            if (n < text.size() && (text[n] == '-' || text[n] == '+'))
                ++n;
            const qsizetype nExponent = n;
            digits();
            if (n == nExponent)
                n = nMantissa;
        }
        bool bOk = false;
        // Conversion fails for an empty or sign-only prefix ("abc", "-") and for overflow
        // ("1e99"); each of these gives 0, not infinity.
        const float f = text.first(n).toFloat(&bOk);
        return bOk ? f : 0.0f;
    }
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1.0f : 0.0f;
    return value.toFloat();
}

std::optional<QByteArray> Span(QByteArrayView data, qsizetype nAt, qsizetype nLength)
{
    // Checked before the buffer is made, so an oversized length allocates nothing. Zero length
    // inside the bounds gives an empty array, not nullopt.
    if (!QuoteReader(data).Holds(nAt, nLength))
        return std::nullopt;
    QByteArray bytes(nLength, '\0');
    if (nLength > 0)
        kivUtil_getBytes_safe(data, bytes.data(), static_cast<uint64_t>(nAt), static_cast<uint64_t>(nLength));
    return bytes;
}

std::optional<QString> DecodeUtf8UpToZero(QByteArrayView bytes)
{
    const qsizetype nEnd = bytes.indexOf('\0');
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(nEnd < 0 ? bytes : bytes.first(nEnd));
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

QByteArrayView UpToZero(QByteArrayView data, qsizetype nAt)
{
    if (nAt < 0 || nAt >= data.size())
        return {};
    // The result points into data, whose bytes must outlive it.
    const QByteArrayView rest = data.sliced(nAt);
    const qsizetype nEnd = rest.indexOf('\0');
    return nEnd < 0 ? rest : rest.first(nEnd);
}

QuoteRecord StockRecord(qsizetype nSize, uint16_t nFunc, const QVariantMap& req, qsizetype nCodeWidth)
{
    QuoteRecord record(nSize);
    record.Put<uint16_t>(0, nFunc);
    record.Put<uint16_t>(2, static_cast<uint16_t>(IntValue(req.value(QStringLiteral("ZQSETCODE")))));
    record.PutText(4, nCodeWidth, CodeBytes(req.value(QStringLiteral("ZQCODE"))));
    return record;
}

int64_t SendRecord(SessionMgrBridge* pBridge, const QuoteRecord& record, uint64_t nTarget, uint64_t nUseBridge,
                   int nType, ReplyMember reply, const SessionCallParamPtr& caller)
{
    return pBridge->CallRedirectJob(RequestNumber(record), nTarget, nUseBridge, record.Bytes(), nType,
                                    BridgeRecord(pBridge, reply, caller));
}

void Deliver(QVariantMap& event, const QVariant& result, const SessionCallParamPtr& caller)
{
    event.insert(QStringLiteral("KEY_DATA"), result);
    CallCaller(caller, event);
}

} // namespace quoteroad
