/*
 * Takes one reply off the front of a receive buffer without changing the buffer. The header is
 * decoded first, since its body length tells how many bytes the whole reply needs; the caller can
 * use the frame's length to find where the next reply starts.
 */
#include "client/wire/QuoteReplyFrame.h"

#include "client/wire/QuoteBody.h"
#include "client/wire/ZlibRoutines.h"

std::optional<QuoteReplyHeader> readQuoteReplyHeader(const QByteArray& buffer)
{
    using quotebody::field;
    if (buffer.size() < quotebody::kReplyHeader)
        return std::nullopt;
    QuoteReplyHeader header;
    header.info = field<quint8>(buffer, 4);
    header.objIndex = field<qint16>(buffer, 5);
    header.reqIndex = field<qint16>(buffer, 7);
    header.funcId = field<qint16>(buffer, 10);
    header.bodyLength = field<quint16>(buffer, 12);
    header.rawLength = field<quint16>(buffer, 14);
    return header;
}

std::optional<QuoteReplyFrame> readQuoteReply(const QByteArray& buffer, std::size_t textLimit)
{
    using quotebody::kReplyHeader;
    const std::optional<QuoteReplyHeader> header = readQuoteReplyHeader(buffer);
    if (!header)
        return std::nullopt;
    QuoteReplyFrame frame;
    frame.info = header->info;
    frame.objIndex = header->objIndex;
    frame.reqIndex = header->reqIndex;
    frame.funcId = header->funcId;
    const quint16 bodyLength = header->bodyLength;
    const quint16 rawLength = header->rawLength;
    frame.length = kReplyHeader + bodyLength;
    // With a body length of 100 the reply needs 116 bytes, so a buffer of 90 yields nothing yet.
    if (buffer.size() < frame.length)
        return std::nullopt;
    if (frame.info & QuoteReplyFrame::kCompressed) {
        const std::optional<QByteArray> body = inflateWhole(buffer.mid(kReplyHeader, bodyLength), rawLength, textLimit);
        // A body that fails to inflate still returns a frame, with its length set but no data.
        if (body)
            frame.data = buffer.left(kReplyHeader) + *body;
    } else {
        // Cut at the frame's end, as bytes of a following reply may already be in the buffer.
        frame.data = buffer.left(frame.length);
    }
    return frame;
}
