#include "client/wire/TradeReplyFramer.h"

#include <algorithm>
#include <optional>

namespace {

const QByteArray kStatusLine = QByteArrayLiteral("HTTP/1.1");
const QByteArray kHeaderEnd = QByteArrayLiteral("\r\n\r\n");

// The text of a header line such as "Content-Length:" up to its line end, blanks around it removed; nothing
// when the header has no such line.
std::optional<QByteArray> headerValue(QByteArrayView header, QByteArrayView name)
{
    const qsizetype at = header.indexOf(name);
    if (at < 0)
        return std::nullopt;
    const qsizetype end = header.indexOf("\r\n", at);
    if (end < 0)
        return std::nullopt;
    return header.sliced(at + name.size(), end - at - name.size()).trimmed().toByteArray();
}

// A length the body does not depend on: 0 when missing, not a number or negative.
qint64 lenientNumber(QByteArrayView header, QByteArrayView name)
{
    bool ok = false;
    const qint64 value = headerValue(header, name).value_or(QByteArray()).toLongLong(&ok);
    return ok && value >= 0 ? value : 0;
}

} // namespace

void TradeReplyFramer::clear()
{
    m_buffer.clear();
    m_searched = 0;
    m_status = -1;
    m_bodyStart = -1;
    m_length = m_rawLength = m_compressLength = 0;
    m_refusal.clear();
}

TradeReplyFramer::Step TradeReplyFramer::refuse(const QString& reason)
{
    m_refusal = reason;
    return Step::Refused;
}

TradeReplyFramer::Step TradeReplyFramer::next(TradeReplyFrame& frame)
{
    if (!m_refusal.isEmpty())
        return Step::Refused;

    if (m_status < 0) {
        // A match may straddle the bytes searched last time and those that came since.
        const qsizetype from = std::max<qsizetype>(0, m_searched - (kStatusLine.size() - 1));
        m_status = m_buffer.indexOf(kStatusLine, from);
        if (m_status < 0) {
            m_searched = m_buffer.size();
            if (m_buffer.size() > m_limits.header)
                return refuse(QStringLiteral("no status line in %1 bytes").arg(m_buffer.size()));
            return Step::Incomplete;
        }
        m_searched = m_status;
    }

    if (m_bodyStart < 0) {
        const qsizetype from = std::max(m_status, m_searched - (kHeaderEnd.size() - 1));
        const qsizetype end = m_buffer.indexOf(kHeaderEnd, from);
        const qsizetype headerLength = end < 0 ? m_buffer.size() - m_status : end + kHeaderEnd.size() - m_status;
        if (headerLength > m_limits.header)
            return refuse(QStringLiteral("header longer than %1 bytes").arg(m_limits.header));
        if (end < 0) {
            m_searched = m_buffer.size();
            return Step::Incomplete;
        }
        const QByteArrayView header = QByteArrayView(m_buffer).sliced(m_status, headerLength);
        const std::optional<QByteArray> length = headerValue(header, "Content-Length:");
        bool ok = true;
        m_length = length ? length->toLongLong(&ok) : 0;
        if (!ok || m_length < 0 || m_length > m_limits.body)
            return refuse(QStringLiteral("body length \"%1\" refused").arg(QString::fromLatin1(length->left(32))));
        m_rawLength = lenientNumber(header, "Raw-Length:");
        m_compressLength = lenientNumber(header, "Compress-Length:");
        m_bodyStart = m_status + headerLength;
    }

    // Compared this way round, nothing can overflow.
    if (m_length > m_buffer.size() - m_bodyStart)
        return Step::Incomplete;

    frame.body = m_buffer.mid(m_bodyStart, qsizetype(m_length));
    frame.rawLength = m_rawLength;
    frame.compressLength = m_compressLength;
    // What follows belongs to the next reply.
    m_buffer.remove(0, m_bodyStart + qsizetype(m_length));
    m_searched = 0;
    m_status = -1;
    m_bodyStart = -1;
    m_length = m_rawLength = m_compressLength = 0;
    return Step::Complete;
}
