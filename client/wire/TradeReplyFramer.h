#pragma once
// Cuts the byte stream from a trade server into HTTP replies. A reply starts at "HTTP/1.1" (anything before it is
// skipped), its header ends at the first blank line after that, and its body is "Content-Length:" bytes long (0
// without that line). The status code is not examined.
//
// Every byte is looked at once: bytes already searched are not searched again when more arrive, so a stream
// that never holds a whole reply costs time in proportion to its length. A header longer than the header limit
// (also bytes that never bring a status line), a length that is not a number, negative, or above the body
// limit, refuse the stream: nothing after it can be framed, and the caller drops the link.

#include "client/wire/TradeReplyLimits.h"

#include <QByteArray>
#include <QString>

struct TradeReplyFrame {
    QByteArray body;
    qint64 rawLength = 0;      // "Raw-Length:", 0 when missing or not a number
    qint64 compressLength = 0; // "Compress-Length:", the same
};

class TradeReplyFramer {
public:
    enum class Step { Incomplete, Complete, Refused };

    explicit TradeReplyFramer(const TradeReplyLimits& limits = tradeReplyLimits()) : m_limits(limits) {}

    void setLimits(const TradeReplyLimits& limits) { m_limits = limits; }
    const TradeReplyLimits& limits() const { return m_limits; }

    void append(const QByteArray& bytes) { m_buffer += bytes; }
    // Forgets everything received so far (a new connection, a failed request, a lost session).
    void clear();

    // Takes the first complete reply off the stream into frame. Refused leaves the reason in refusal() and stays
    // refused until clear().
    Step next(TradeReplyFrame& frame);

    QString refusal() const { return m_refusal; }
    qsizetype buffered() const { return m_buffer.size(); }

private:
    Step refuse(const QString& reason);

    TradeReplyLimits m_limits;
    QByteArray m_buffer;
    qsizetype m_searched = 0;   // bytes searched for the status line or the header's end without finding it
    qsizetype m_status = -1;    // where the reply's status line starts, once found
    qsizetype m_bodyStart = -1; // where its body starts, once the header is whole
    qint64 m_length = 0;
    qint64 m_rawLength = 0;
    qint64 m_compressLength = 0;
    QString m_refusal;
};
