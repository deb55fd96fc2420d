// The trade client's reading of a server's byte stream: the bytes arrive in reads of the size the input chooses,
// are framed into HTTP replies under a body limit the input also chooses (from 32 bytes to 4 KiB), and each reply
// is parsed as the client parses it. The framer must never hold more than one reply's worth of bytes while it
// waits.

#include "client/trade/ParseRecv.h"
#include "client/wire/TradeReplyFramer.h"
#include "fuzz/client/QtFuzzSupport.h"

QH_FUZZ_STARTS_QT()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t readSize = input.byte();
    TradeReplyLimits limits;
    limits.header = 512;
    limits.body = 32 << (input.byte() % 8);
    limits.text = 16 * 1024;
    TradeReplyFramer framer(limits);

    const QByteArray stream = fuzz::bytes(input);
    const qsizetype step = readSize == 0 ? stream.size() : readSize;
    for (qsizetype at = 0; at < stream.size(); at += step) {
        framer.append(stream.mid(at, step));
        TradeReplyFrame frame;
        TradeReplyFramer::Step result;
        while ((result = framer.next(frame)) == TradeReplyFramer::Step::Complete) {
            FUZZ_CHECK(frame.body.size() <= limits.body);
            ParseRecv record;
            record.maxTextLength = limits.text;
            record.parseFrame(frame);
            FUZZ_CHECK(record.sFieldColstr.size() == record.ncolnum);
        }
        if (result == TradeReplyFramer::Step::Refused)
            return 0; // the client drops the link here
        // Skipped bytes before a status line, a header and a body, each within its limit, and one read.
        FUZZ_CHECK(framer.buffered() <= 2 * limits.header + limits.body + step);
    }
    return 0;
}
