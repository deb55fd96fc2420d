/*
 * Checks the demo quote server at three levels: the framing functions on bare byte arrays, the
 * command-line program as a child process over real TCP, and server objects inside the test
 * process. One sixteen-byte request, a ten-byte header and six bytes of body, serves nearly every
 * case, and replies are judged as a sixteen-byte header plus a body. The in-process tests call
 * app() first, since their waits run on Qt's event loop, then queue reply plans on the server,
 * connect, and compare the bytes read with an ordinary reply. The connection helpers also serve
 * the trade server's test at the end.
 */
#include "peers/QuoteServer.h"
#include "peers/TradeServer.h"
#include "support/Patience.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Created on the first call and shared by the later ones, because a process may hold only one
// QCoreApplication.
QCoreApplication& app()
{
    // QCoreApplication keeps references to argc and argv, so they are static like the instance and
    // outlive each call.
    static int argc = 1;
    static char name[] = "peers_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Numbers are little-endian: 0300 is object index 3, 6500 request index 101, 01 the marker, and
// the two 0600 both hold 6, the body's length. The body starts at byte 10 with 0e12, function
// 0x120E (4622), followed by four bytes of text.
const QByteArray kRequest = QByteArray::fromHex("00030065000106000600") + QByteArray::fromHex("0e12") + "abcd";

TEST(QuoteFraming, TakesWholeRequestsOnly)
{
    // Twelve bytes hold the whole header but only two of the six body bytes, so no request may be
    // taken yet.
    QByteArray buffer = kRequest.left(12);
    EXPECT_FALSE(peers::takeQuoteRequest(buffer).has_value());
    // One whole request and the first four bytes of the next: taking the first must leave exactly
    // those four in the buffer for a later read.
    buffer = kRequest + kRequest.left(4);
    const auto request = peers::takeQuoteRequest(buffer);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->objIndex, 3);
    EXPECT_EQ(request->reqIndex, 101);
    EXPECT_EQ(request->marker, 1);
    EXPECT_EQ(request->bodyLength, 6);
    EXPECT_EQ(request->funcId(), 4622);
    EXPECT_EQ(request->raw, kRequest);
    EXPECT_EQ(buffer, kRequest.left(4));
}

// Both forms carry the same 300-byte body. Uncompressed, the two lengths in the header agree;
// compressed, the length at byte 12 must count the bytes actually sent.
TEST(QuoteFraming, ReplyHeaderEchoesTheRequestAndDescribesTheBody)
{
    QByteArray buffer = kRequest;
    const peers::QuoteRequest request = *peers::takeQuoteRequest(buffer);
    const QByteArray body(300, 'q');

    const QByteArray plain = peers::buildQuoteReply(request, body, {});
    // From byte 4 on: flag 0, object 3, request 101, a zero byte, the function id, then the length
    // twice. 300 is 0x012C, written 2c01.
    EXPECT_EQ(plain.mid(4, 12), QByteArray::fromHex("00" "0300" "6500" "00" "0e12" "2c01" "2c01"));
    EXPECT_EQ(plain.mid(16), body);

    peers::ReplyPlan packed;
    packed.compress = true;
    const QByteArray zipped = peers::buildQuoteReply(request, body, packed);
    EXPECT_EQ(static_cast<quint8>(zipped.at(4)), 0x10);
    const quint16 wireLength = static_cast<quint16>(static_cast<quint8>(zipped.at(12)) | (static_cast<quint8>(zipped.at(13)) << 8));
    EXPECT_EQ(wireLength, zipped.size() - 16);
    QByteArray out(300, '\0');
    // zlib takes the buffer's capacity in this variable and writes the size it produced back into
    // it.
    uLongf outLength = 300;
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLength,
                         reinterpret_cast<const Bytef*>(zipped.constData() + 16), wireLength),
              Z_OK);
    EXPECT_EQ(out, body);
}

TEST(QuoteServerProcess, PrintsItsPortAndAnswersOverARealSocket)
{
    app();
    QProcess process;
    // Port 0 lets the system pick a free port, so the line the program prints is the only way to
    // learn where to connect.
    process.start(QStringLiteral(QH_QUOTE_SERVER_PATH), {QStringLiteral("127.0.0.1"), QStringLiteral("0")});
    ASSERT_TRUE(process.waitForStarted(support::kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return process.canReadLine(); }, support::kPatienceMs));
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^quote server listening on 127\\.0\\.0\\.1:(\\d+)$")).match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    const quint16 port = match.captured(1).toUShort();
    ASSERT_NE(port, 0);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(socket.waitForConnected(support::kPatienceMs));
    socket.write(kRequest);
    QByteArray reply;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The reply may arrive in pieces, so each round adds what has come until the header
            // and the five body bytes are there.
            socket.waitForReadyRead(50);
            reply += socket.readAll();
            return reply.size() >= 16 + 5;
        },
        support::kPatienceMs));
    EXPECT_EQ(reply.mid(5, 4), QByteArray::fromHex("03006500"));
    // The command-line server answers from its made-up market: version 1.0, no quit flag.
    EXPECT_EQ(reply.mid(16), QByteArray::fromHex("0100000000"));
    // The program keeps serving until it is ended; waiting afterwards lets the process finish
    // before the QProcess object is destroyed.
    process.kill();
    process.waitForFinished(support::kPatienceMs);
}

TEST(QuoteServerProcess, RefusesBadArguments)
{
    app();
    QProcess process;
    // 70000 is beyond 65535, the highest TCP port, and the address is a name instead of digits.
    // The program must exit by itself with code 2.
    process.start(QStringLiteral(QH_QUOTE_SERVER_PATH), {QStringLiteral("localhost"), QStringLiteral("70000")});
    ASSERT_TRUE(process.waitForFinished(support::kPatienceMs));
    EXPECT_EQ(process.exitCode(), 2);
}

// Client connections to an in-process server, all accepted before the test goes on.
template <typename Server>
std::vector<std::unique_ptr<QTcpSocket>> connectClients(Server& server, int count)
{
    // Read before any client connects, so the target is relative: a second call on a server that
    // has accepted four waits for five.
    const int accepted = server.connectionsAccepted() + count;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connectionsAccepted() == accepted; }, support::kPatienceMs));
    return clients;
}

// Whether every client sees its connection closed within five seconds.
bool allClosed(const std::vector<std::unique_ptr<QTcpSocket>>& clients)
{
    return QTest::qWaitFor(
        [&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto& client) {
                return client->state() == QAbstractSocket::UnconnectedState;
            });
        },
        support::kPatienceMs);
}

TEST(QuoteServer, ClosesEveryOpenConnection)
{
    app();
    peers::QuoteServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto clients = connectClients(server, 4);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(clients[i]->waitForConnected(support::kPatienceMs)) << i;

    // With nothing left to send, each socket closes at once and reports it while the server is still walking
    // its connections.
    server.closeConnections();
    EXPECT_TRUE(allClosed(clients));

    // The server goes on serving new connections.
    const auto later = connectClients(server, 1);
    ASSERT_TRUE(later.back()->waitForConnected(support::kPatienceMs));
    later.back()->write(kRequest);
    EXPECT_TRUE(QTest::qWaitFor([&] { return later.back()->bytesAvailable() >= 16 + 6; }, support::kPatienceMs));
}

TEST(QuoteServer, AnAnswerThatClosesTheConnectionDropsTheRequestsBehindIt)
{
    app();
    peers::QuoteServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    peers::ReplyPlan closing;
    closing.closeAfter = true;
    // A single plan is queued, so it is spent on the first of the three requests.
    server.planReplies({closing});
    const auto clients = connectClients(server, 1);
    QTcpSocket& client = *clients.front();
    ASSERT_TRUE(client.waitForConnected(support::kPatienceMs));

    // Three requests in one write reach the server in one read.
    client.write(kRequest + kRequest + kRequest);
    QByteArray reply;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            reply += client.readAll();
            return client.state() == QAbstractSocket::UnconnectedState;
        },
        support::kPatienceMs));
    reply += client.readAll();
    EXPECT_EQ(reply.size(), 16 + 6); // the echoed body of the first request only
    EXPECT_EQ(server.requests().size(), 1);
}

// What a client reads on one connection after one request: every byte until the quiet of a second or the close.
struct Read {
    QByteArray bytes;
    bool closed = false;
};

// Opens a new connection for each call, which ends when the local socket goes out of scope. A
// reply that leaves the connection open costs the full second, as only a close ends the wait
// early.
Read readAfter(peers::QuoteServer& server, const QByteArray& request)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    EXPECT_TRUE(client.waitForConnected(support::kPatienceMs));
    client.write(request);
    Read read;
    // A second of quiet without a close is an answer too.
    (void)QTest::qWaitFor(
        [&] {
            read.bytes += client.readAll();
            read.closed = client.state() == QAbstractSocket::UnconnectedState;
            return read.closed;
        },
        1000);
    read.bytes += client.readAll();
    return read;
}

// Reads a little-endian number: bytes 65 00 give 101. When fewer than two bytes remain it yields
// 0, so a short reply fails the comparison instead of reading past the end.
quint16 u16(const QByteArray& bytes, qsizetype at)
{
    return at + 2 <= bytes.size() ? quint16(quint8(bytes.at(at)) | (quint8(bytes.at(at + 1)) << 8)) : 0;
}

TEST(QuoteServer, FaultModesAsAClientSeesThem)
{
    app();
    peers::QuoteServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray pending = kRequest;
    // Taking a request removes it from its buffer, hence the copy in pending. The result, 22 bytes
    // with the body echoed, is the ordinary reply the faults are measured against.
    const QByteArray good = buildQuoteReply(*peers::takeQuoteRequest(pending), QByteArray::fromHex("0e12") + "abcd", {});
    {
        SCOPED_TRACE("a junk frame before the reply");
        server.planReplies({peers::faultPlan(peers::QuoteFault::JunkFrame)});
        const Read read = readAfter(server, kRequest);
        ASSERT_GT(read.bytes.size(), 16);
        EXPECT_NE(read.bytes.mid(5, 4), good.mid(5, 4)) << "the first frame names another request";
        EXPECT_TRUE(read.bytes.endsWith(good));
    }
    {
        SCOPED_TRACE("a reply that names another request");
        server.planReplies({peers::faultPlan(peers::QuoteFault::OtherRequest)});
        const Read read = readAfter(server, kRequest);
        ASSERT_EQ(read.bytes.size(), good.size());
        // Only the request index at bytes 7 and 8 may differ; the object index before it and
        // everything after it match the ordinary reply.
        EXPECT_EQ(read.bytes.mid(5, 2), good.mid(5, 2));
        EXPECT_NE(u16(read.bytes, 7), u16(good, 7));
        EXPECT_EQ(read.bytes.mid(9), good.mid(9));
    }
    {
        SCOPED_TRACE("a reset in the middle of the reply");
        server.planReplies({peers::faultPlan(peers::QuoteFault::ResetMidReply)});
        const Read read = readAfter(server, kRequest);
        EXPECT_TRUE(read.closed);
        EXPECT_LT(read.bytes.size(), good.size());
        // What did arrive is a true beginning of the ordinary reply, cut short rather than
        // altered.
        EXPECT_TRUE(good.startsWith(read.bytes));
    }
    {
        SCOPED_TRACE("a whole frame with a garbage body");
        server.planReplies({peers::faultPlan(peers::QuoteFault::Unreadable)});
        const Read read = readAfter(server, kRequest);
        EXPECT_FALSE(read.closed);
        ASSERT_GE(read.bytes.size(), 16);
        // The first twelve bytes, through the function id, match the ordinary reply, and the
        // length at byte 12 fits the body sent. The frame is therefore sound and only its content
        // is wrong.
        EXPECT_EQ(read.bytes.left(12), good.left(12));
        EXPECT_EQ(u16(read.bytes, 12), read.bytes.size() - 16);
        EXPECT_LT(read.bytes.size() - 16, 8);
    }
    {
        SCOPED_TRACE("a body marked compressed that does not inflate");
        server.planReplies({peers::faultPlan(peers::QuoteFault::Uninflatable)});
        const Read read = readAfter(server, kRequest);
        ASSERT_GE(read.bytes.size(), 16);
        EXPECT_EQ(quint8(read.bytes.at(4)), 0x10);
        QByteArray out(64, '\0');
        uLongf outLength = 64;
        EXPECT_NE(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLength,
                             reinterpret_cast<const Bytef*>(read.bytes.constData() + 16), uLong(read.bytes.size() - 16)),
                  Z_OK);
    }
}

// The reply sizes tell the plans apart: 21 bytes for the unreadable body, none for silence, 22 for
// the echo. Each queued plan is used once, while one set with setFunctionPlan answers until it is
// cleared.
TEST(QuoteServer, PlansForOneFunctionComeFirstAndItsOwnPlanStays)
{
    app();
    peers::QuoteServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray other = kRequest;
    // Byte 10 is the low byte of the function id, the first byte after the header.
    other[10] = char(0x0F); // function 0x120F instead of 0x120E
    peers::ReplyPlan silent;
    silent.silent = true;
    server.planReplies({silent});                                                  // the general plan...
    server.planRepliesFor(0x120E, {peers::faultPlan(peers::QuoteFault::Unreadable)}); // ...waits behind this one
    server.setFunctionPlan(0x120F, peers::faultPlan(peers::QuoteFault::OtherRequest));
    EXPECT_EQ(readAfter(server, kRequest).bytes.size(), 16 + 5);
    EXPECT_TRUE(readAfter(server, kRequest).bytes.isEmpty()) << "then the general plan: silence";
    EXPECT_EQ(readAfter(server, kRequest).bytes.size(), 16 + 6) << "then the default: the body echoed";
    // Asked twice, since a plan that was used up would answer the second request with its own
    // index, 0x0065.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(u16(readAfter(server, other).bytes, 7), 0x7ABC) << i;
    server.clearFunctionPlan(0x120F);
    EXPECT_EQ(u16(readAfter(server, other).bytes, 7), 0x0065);
}

} // namespace

// The clients send nothing, so the connections are closed while idle, before any request has been
// made on them.
TEST(TradeServer, ClosesEveryOpenConnection)
{
    app();
    peers::TradeServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto clients = connectClients(server, 4);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(clients[i]->waitForConnected(support::kPatienceMs)) << i;
    server.closeConnections();
    EXPECT_TRUE(allClosed(clients));
}
