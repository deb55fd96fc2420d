// Request records and the bounded answer reader of the quote road, and the records that tie an answer to the
// bridge's reply method and on to its caller.
#include "SessionManager/SessionMgrBridge/QuoteReply.h"

#include "platform/TextCodec.h"

#include <QPointer>

#include <cmath>
#include <limits>

namespace quoteroad {

// Writes text fields into request records, converts loosely typed values to integers, and routes
// an answer back to whoever asked. BridgeRecord wraps the caller's record as the Param of a new
// one; when the answer arrives, Sel calls the bridge's reply method with that caller, and
// CallCaller passes the event on. The bridge is held by a weak pointer, so an answer that comes
// after its destruction is dropped. PutText cuts long text to the field's width and writes nothing
// if the cut text would still pass the record's end.
void QuoteRecord::PutText(qsizetype nAt, qsizetype nWidth, const QByteArray& text)
{
    const qsizetype nLength = std::min(nWidth, text.size());
    if (nAt >= 0 && nLength > 0 && nAt + nLength <= m_bytes.size())
        memcpy(m_bytes.data() + nAt, text.constData(), static_cast<size_t>(nLength));
}

int16_t QuoteRecord::FuncID() const
{
    int16_t nFunc = 0;
    if (m_bytes.size() >= qsizetype(sizeof nFunc))
        memcpy(&nFunc, m_bytes.constData(), sizeof nFunc);
    return nFunc;
}

std::optional<QString> QuoteReader::Text(qsizetype nAt, qsizetype nWidth) const
{
    if (!Holds(nAt, nWidth))
        return std::nullopt;
    // One zero byte more than the field, so the text always ends inside the buffer.
    QByteArray field(nWidth + 1, '\0');
    kivUtil_getBytes_safe(m_data, field.data(), static_cast<uint64_t>(nAt), static_cast<uint64_t>(nWidth));
    return decodeGb18030UpToZero(field);
}

int64_t IntegerValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return 0;
        // The limits lie just inside the 64-bit range (about 9.22e18), because casting a double
        // beyond that range is undefined behaviour.
        return static_cast<int64_t>(std::clamp(d, -9.2e18, 9.2e18));
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QByteArray text = value.toString().toLatin1().trimmed();
        qsizetype i = 0;
        const bool bNegative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        int64_t n = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            n = std::min<int64_t>(n * 10 + (text[i] - '0'), std::numeric_limits<int64_t>::max() / 10);
        return bNegative ? -n : n;
    }
    default:
        return value.toLongLong();
    }
}

int32_t IntValue(const QVariant& value)
{
    // Keeps the low 32 bits, so a large value wraps instead of stopping at the limit: 4294967297
    // becomes 1.
    return static_cast<int32_t>(IntegerValue(value));
}

bool BoolValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString) {
        // A text is true when it is "Y", "y", "T", "t" or a non-zero number after optional blanks and sign.
        const QString text = value.toString().trimmed();
        // Only the first letter counts, so "yes" and "true" are true. "No" falls through to the
        // number test, reads as 0 and is false.
        if (text.startsWith(QLatin1Char('Y'), Qt::CaseInsensitive) || text.startsWith(QLatin1Char('T'), Qt::CaseInsensitive))
            return true;
        return IntValue(value) != 0;
    }
    // A QByteArray also lands here and is judged as a number only: the bytes "Y" give false. A
    // double is truncated first, so 0.5 is false.
    return IntValue(value) != 0;
}

QByteArray CodeBytes(const QVariant& value)
{
    return value.toString().toUtf8();
}

SessionCallParamPtr BridgeRecord(SessionMgrBridge* pBridge, ReplyMember reply, const SessionCallParamPtr& caller)
{
    auto record = std::make_shared<SessionCallParam>();
    QPointer<SessionMgrBridge> bridge(pBridge);
    record->Sel = [bridge, reply](const QVariantMap& event, const QVariant& param) {
        if (bridge)
            (bridge.data()->*reply)(event, param.value<SessionCallParamPtr>());
    };
    record->Param = QVariant::fromValue(caller);
    return record;
}

void CallCaller(const SessionCallParamPtr& caller, const QVariantMap& event)
{
    if (caller && caller->Sel)
        caller->Sel(event, caller->Param);
}

QByteArray AnswerBody(const QVariantMap& event)
{
    const QVariant data = event.value(QStringLiteral("KEY_DATA"));
    // A body of another type, such as a QString, is treated as missing and not converted.
    return data.typeId() == QMetaType::QByteArray ? data.toByteArray() : QByteArray();
}

} // namespace quoteroad
