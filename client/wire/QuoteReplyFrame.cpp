#include "client/wire/QuoteReplyFrame.h"

#include "client/wire/QuoteBody.h"
#include "client/wire/ZlibRoutines.h"

std::optional<QuoteReplyFrame> readQuoteReply(const QByteArray& buffer, std::size_t textLimit)
{
    using quotebody::field;
    using quotebody::kReplyHeader;
    if (buffer.size() < kReplyHeader)
        return std::nullopt;
    QuoteReplyFrame frame;
    frame.info = field<quint8>(buffer, 4);
    frame.objIndex = field<qint16>(buffer, 5);
    frame.reqIndex = field<qint16>(buffer, 7);
    frame.funcId = field<qint16>(buffer, 10);
    const quint16 bodyLength = field<quint16>(buffer, 12);
    const quint16 rawLength = field<quint16>(buffer, 14);
    frame.length = kReplyHeader + bodyLength;
    if (buffer.size() < frame.length)
        return std::nullopt;
    if (frame.info & QuoteReplyFrame::kCompressed) {
        const std::optional<QByteArray> body = inflateWhole(buffer.mid(kReplyHeader, bodyLength), rawLength, textLimit);
        if (body)
            frame.data = buffer.left(kReplyHeader) + *body;
    } else {
        frame.data = buffer.left(frame.length);
    }
    return frame;
}
