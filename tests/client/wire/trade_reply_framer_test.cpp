// Framing the trade servers' HTTP replies: lengths that are refused, limits, replies split anywhere and several in
// one read.

#include "client/wire/TradeReplyFramer.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

QByteArray reply(const QByteArray& lengthLine, const QByteArray& body, const QByteArray& extra = {})
{
    return "HTTP/1.1 200 OK\r\nServer: t\r\n" + lengthLine + extra + "\r\n" + body;
}

TradeReplyLimits smallLimits()
{
    TradeReplyLimits limits;
    limits.header = 256;
    limits.body = 1000;
    return limits;
}

TEST(TradeReplyFramer, LengthsThatAreRefused)
{
    const struct {
        const char* line;
        bool refused;
    } cases[] = {
        {"Content-Length: 9223372036854775807\r\n", true}, // would overflow the sum with the body's start
        {"Content-Length: 1000000000000\r\n", true},       // would be buffered without end
        {"Content-Length: 1001\r\n", true},                // one above the limit
        {"Content-Length: -5\r\n", true},
        {"Content-Length: 12abc\r\n", true},
        {"Content-Length:\r\n", true},
        {"Content-Length: 1000\r\n", false},
        {"Content-Length:   4  \r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TradeReplyFramer framer(smallLimits());
        framer.append(reply(c.line, "body"));
        TradeReplyFrame frame;
        const TradeReplyFramer::Step step = framer.next(frame);
        EXPECT_EQ(step == TradeReplyFramer::Step::Refused, c.refused);
        if (c.refused) {
            EXPECT_FALSE(framer.refusal().isEmpty());
            // Refused stays refused until the stream is dropped.
            framer.append(reply("Content-Length: 4\r\n", "next"));
            EXPECT_EQ(framer.next(frame), TradeReplyFramer::Step::Refused);
            framer.clear();
            framer.append(reply("Content-Length: 4\r\n", "next"));
            ASSERT_EQ(framer.next(frame), TradeReplyFramer::Step::Complete);
            EXPECT_EQ(frame.body, "next");
        }
    }
}

TEST(TradeReplyFramer, HeadersAndStatusLinesHaveALimit)
{
    TradeReplyFrame frame;
    // Bytes that never bring a status line.
    TradeReplyFramer noStatus(smallLimits());
    noStatus.append(QByteArray(200, 'x'));
    EXPECT_EQ(noStatus.next(frame), TradeReplyFramer::Step::Incomplete);
    noStatus.append(QByteArray(100, 'x'));
    EXPECT_EQ(noStatus.next(frame), TradeReplyFramer::Step::Refused);

    // A header that never ends.
    TradeReplyFramer endless(smallLimits());
    endless.append("HTTP/1.1 200 OK\r\n" + QByteArray(300, 'h'));
    EXPECT_EQ(endless.next(frame), TradeReplyFramer::Step::Refused);

    // Skipped bytes before the status line do not count against the header.
    TradeReplyFramer skipped(smallLimits());
    skipped.append(QByteArray(200, 'x') + reply("Content-Length: 2\r\n", "ok"));
    ASSERT_EQ(skipped.next(frame), TradeReplyFramer::Step::Complete);
    EXPECT_EQ(frame.body, "ok");
}

TEST(TradeReplyFramer, RepliesSplitAnywhereAndSeveralInOneRead)
{
    const QByteArray first = reply("Content-Length: 5\r\n", "first", "Raw-Length: 40\r\nCompress-Length: x\r\n");
    const QByteArray second = reply("", ""); // no length: an empty body
    const QByteArray third = reply("Content-Length: 10\r\n", "HTTP/1.1\r\n"); // a body may hold anything
    const QByteArray stream = first + second + third;
    // Every way of cutting the stream in two, and byte by byte, gives the same three replies.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        for (const bool byteByByte : {false, true}) {
            TradeReplyFramer framer;
            QList<TradeReplyFrame> frames;
            const auto feed = [&](const QByteArray& bytes) {
                framer.append(bytes);
                TradeReplyFrame frame;
                while (framer.next(frame) == TradeReplyFramer::Step::Complete)
                    frames << frame;
            };
            if (byteByByte) {
                if (cut > 0)
                    break;
                for (const char c : stream)
                    feed(QByteArray(1, c));
            } else {
                feed(stream.left(cut));
                feed(stream.mid(cut));
            }
            ASSERT_EQ(frames.size(), 3) << cut;
            EXPECT_EQ(frames[0].body, "first");
            EXPECT_EQ(frames[0].rawLength, 40);
            EXPECT_EQ(frames[0].compressLength, 0);
            EXPECT_EQ(frames[1].body, "");
            EXPECT_EQ(frames[2].body, "HTTP/1.1\r\n");
            EXPECT_EQ(framer.buffered(), 0);
        }
    }
}

} // namespace
