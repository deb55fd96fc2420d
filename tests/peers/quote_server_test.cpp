#include "peers/QuoteServer.h"
#include "peers/TradeServer.h"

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

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "peers_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

const QByteArray kRequest = QByteArray::fromHex("00030065000106000600") + QByteArray::fromHex("0e12") + "abcd";

TEST(QuoteFraming, TakesWholeRequestsOnly)
{
    QByteArray buffer = kRequest.left(12);
    EXPECT_FALSE(peers::takeQuoteRequest(buffer).has_value());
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

TEST(QuoteFraming, ReplyHeaderEchoesTheRequestAndDescribesTheBody)
{
    QByteArray buffer = kRequest;
    const peers::QuoteRequest request = *peers::takeQuoteRequest(buffer);
    const QByteArray body(300, 'q');

    const QByteArray plain = peers::buildQuoteReply(request, body, {});
    EXPECT_EQ(plain.mid(4, 12), QByteArray::fromHex("00" "0300" "6500" "00" "0e12" "2c01" "2c01"));
    EXPECT_EQ(plain.mid(16), body);

    peers::ReplyPlan packed;
    packed.compress = true;
    const QByteArray zipped = peers::buildQuoteReply(request, body, packed);
    EXPECT_EQ(static_cast<quint8>(zipped.at(4)), 0x10);
    const quint16 wireLength = static_cast<quint16>(static_cast<quint8>(zipped.at(12)) | (static_cast<quint8>(zipped.at(13)) << 8));
    EXPECT_EQ(wireLength, zipped.size() - 16);
    QByteArray out(300, '\0');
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
    process.start(QStringLiteral(QH_QUOTE_SERVER_PATH), {QStringLiteral("127.0.0.1"), QStringLiteral("0")});
    ASSERT_TRUE(process.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return process.canReadLine(); }, 10000));
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^quote server listening on 127\\.0\\.0\\.1:(\\d+)$")).match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    const quint16 port = match.captured(1).toUShort();
    ASSERT_NE(port, 0);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(kRequest);
    QByteArray reply;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            socket.waitForReadyRead(50);
            reply += socket.readAll();
            return reply.size() >= 16 + 5;
        },
        5000));
    EXPECT_EQ(reply.mid(5, 4), QByteArray::fromHex("03006500"));
    // The command-line server answers from its made-up market: version 1.0, no quit flag.
    EXPECT_EQ(reply.mid(16), QByteArray::fromHex("0100000000"));
    process.kill();
    process.waitForFinished(5000);
}

TEST(QuoteServerProcess, RefusesBadArguments)
{
    app();
    QProcess process;
    process.start(QStringLiteral(QH_QUOTE_SERVER_PATH), {QStringLiteral("localhost"), QStringLiteral("70000")});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
}

// Client connections to an in-process server, all accepted before the test goes on.
template <typename Server>
std::vector<std::unique_ptr<QTcpSocket>> connectClients(Server& server, int count)
{
    const int accepted = server.connectionsAccepted() + count;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connectionsAccepted() == accepted; }, 5000));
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
        5000);
}

TEST(QuoteServer, ClosesEveryOpenConnection)
{
    app();
    peers::QuoteServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto clients = connectClients(server, 4);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(clients[i]->waitForConnected(5000)) << i;

    // With nothing left to send, each socket closes at once and reports it while the server is still walking
    // its connections.
    server.closeConnections();
    EXPECT_TRUE(allClosed(clients));

    // The server goes on serving new connections.
    const auto later = connectClients(server, 1);
    ASSERT_TRUE(later.back()->waitForConnected(5000));
    later.back()->write(kRequest);
    EXPECT_TRUE(QTest::qWaitFor([&] { return later.back()->bytesAvailable() >= 16 + 6; }, 5000));
}

TEST(QuoteServer, AnAnswerThatClosesTheConnectionDropsTheRequestsBehindIt)
{
    app();
    peers::QuoteServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    peers::ReplyPlan closing;
    closing.closeAfter = true;
    server.planReplies({closing});
    const auto clients = connectClients(server, 1);
    QTcpSocket& client = *clients.front();
    ASSERT_TRUE(client.waitForConnected(5000));

    // Three requests in one write reach the server in one read.
    client.write(kRequest + kRequest + kRequest);
    QByteArray reply;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            reply += client.readAll();
            return client.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    reply += client.readAll();
    EXPECT_EQ(reply.size(), 16 + 6); // the echoed body of the first request only
    EXPECT_EQ(server.requests().size(), 1);
}

} // namespace

TEST(TradeServer, ClosesEveryOpenConnection)
{
    app();
    peers::TradeServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto clients = connectClients(server, 4);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(clients[i]->waitForConnected(5000)) << i;
    server.closeConnections();
    EXPECT_TRUE(allClosed(clients));
}
