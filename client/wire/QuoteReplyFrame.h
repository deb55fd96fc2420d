#pragma once
// One quote reply read off the front of the received bytes: the 16-byte header (info byte at 4, window index at
// 5, request index at 7, function at 10, body length at 12, raw length at 14, all little-endian) and the body,
// inflated when the info byte says it is compressed.

#include <QByteArray>

#include <cstddef>
#include <optional>

struct QuoteReplyHeader {
    quint8 info = 0;
    qint16 objIndex = 0;
    qint16 reqIndex = 0;
    qint16 funcId = 0;
    quint16 bodyLength = 0; // on the wire
    quint16 rawLength = 0;  // announced after inflation
};

struct QuoteReplyFrame {
    static constexpr quint8 kCompressed = 0x10;

    quint8 info = 0;
    qint16 objIndex = 0;
    qint16 reqIndex = 0;
    qint16 funcId = 0;
    qsizetype length = 0; // header and body as received
    // The header followed by the body, inflated when it is compressed; nothing when a compressed body does not
    // inflate whole within the text limit.
    std::optional<QByteArray> data;
};

// The header at the front of the buffer; nothing while it is shorter than a header.
std::optional<QuoteReplyHeader> readQuoteReplyHeader(const QByteArray& buffer);

// The reply at the front of the buffer; nothing while its header or body is still incomplete.
std::optional<QuoteReplyFrame> readQuoteReply(const QByteArray& buffer, std::size_t textLimit);
