// The application against the loopback market process run as a child: the quote login over its quote port opens
// the main window, and the session core started from the shipped home archive logs in as guest over its Inet port,
// the process's root key checked on the way.

#include "CoreLaunchFixture.h"
#include "peers/SyntheticMarket.h"

#include "support/LoopbackQuoteSite.h"
#include "support/Patience.h"
#include "ui/login/EULogin.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

class MarketProcessRun : public CoreLaunchFixture {
protected:
    // Arguments put before the ports.
    virtual QStringList options() const { return {}; }

    void SetUp() override
    {
        CoreLaunchFixture::SetUp();
        // The market on free ports; its root key goes where the shipped configuration looks for roots.
        market.setProgram(QStringLiteral(QH_MARKET_SERVER));
        // It stands at a Wednesday mid-morning of Beijing time, every stock trading.
        market.setArguments(options() + QStringList{QStringLiteral("--clock"), QStringLiteral("2026-12-16 10:30"),
                                                    QStringLiteral("0"), QStringLiteral("0"),
                                                    home + QStringLiteral("Certificate"),
                                                    folder.filePath(QStringLiteral("store"))});
        market.start();
        ASSERT_TRUE(market.waitForStarted(support::kPatienceMs));
        QString banner;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            banner += QString::fromUtf8(market.readAllStandardOutput());
            return banner.contains(QLatin1Char('\n')) || market.state() == QProcess::NotRunning;
        }, support::kPatienceMs));
        const QRegularExpressionMatch ports =
            QRegularExpression(QStringLiteral("quotes (\\d+), Inet (\\d+)")).match(banner);
        ASSERT_TRUE(ports.hasMatch()) << banner.toStdString();
        quotePort = ports.captured(1).toUShort();
        inetPort = ports.captured(2).toUShort();
        ASSERT_TRUE(writeLoopbackQuoteSiteBundle(bundle, quotePort));
    }
    void stopServers() override
    {
        market.kill();
        market.waitForFinished(support::kPatienceMs);
    }

    QProcess market;
    quint16 quotePort = 0;
    quint16 inetPort = 0;
};

TEST_F(MarketProcessRun, BothRoadsOfTheClientReachTheOneMarketProcess)
{
    launch();
    unzip();
    pointEngineAt(inetPort);
    startCore();

    delegate->loginView()->initHQPara(); // as 独立行情 does
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->kivwindow != nullptr; }, support::kPatienceMs))
        << delegate->loginView()->tipText().toStdString();
    EXPECT_EQ(mainView()->currFunc, 6004);
    EXPECT_FALSE(hub().shStockArray.isEmpty());

    ASSERT_TRUE(QTest::qWaitFor([&] { return loginsOk == 1; }, support::kPatienceMs));
    EXPECT_TRUE(delays.isEmpty());
    EXPECT_EQ(market.state(), QProcess::Running);
}

// A market of a whole exchange's size, as asked on the command line, reaches the client code by code.
class FullMarketProcessRun : public MarketProcessRun {
protected:
    QStringList options() const override { return {QStringLiteral("--codes"), QStringLiteral("5323")}; }
};

TEST_F(FullMarketProcessRun, TheQuoteLoginTakesEveryCodeTheMarketWasAskedToServe)
{
    launch();
    unzip();
    pointEngineAt(inetPort);
    startCore();

    delegate->loginView()->initHQPara();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->kivwindow != nullptr; }, support::kPatienceMs))
        << delegate->loginView()->tipText().toStdString();
    // The stocks asked for, and the indices and other securities beyond them.
    const peers::SyntheticMarket market(5323);
    const qsizetype codes = market.codeList(0).size() + market.codeList(1).size();
    EXPECT_EQ(codes, 5323 + market.beyond().size());
    EXPECT_EQ(hub().szStockArray.size() + hub().shStockArray.size(), codes);
    EXPECT_EQ(hub().szStockNum + hub().shStockNum, codes);
}

TEST(MarketProcessCommandLine, RefusesACodeCountItCannotServe)
{
    for (const QString& count : {QStringLiteral("0"), QStringLiteral("8001"), QStringLiteral("-3"),
                                 QStringLiteral("many")}) {
        QProcess market;
        market.start(QStringLiteral(QH_MARKET_SERVER),
                     {QStringLiteral("--codes"), count, QStringLiteral("0"), QStringLiteral("0"),
                      QStringLiteral("unused")});
        ASSERT_TRUE(market.waitForFinished(support::kPatienceMs)) << count.toStdString();
        EXPECT_EQ(market.exitCode(), 2) << count.toStdString();
        EXPECT_TRUE(market.readAllStandardError().contains("--codes takes a number from 1 to 8000"))
            << count.toStdString();
    }
}

// The market stands at the moment of Beijing time its command line names: the base data announces that day and time.
TEST(MarketProcessCommandLine, StandsAtTheMomentItIsGiven)
{
    QTemporaryDir folder;
    QProcess market;
    market.start(QStringLiteral(QH_MARKET_SERVER), {QStringLiteral("--clock"), QStringLiteral("2026-12-19 09:20:05"),
                                                   QStringLiteral("0"), QStringLiteral("0"), folder.path()});
    QString banner;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        banner += QString::fromUtf8(market.readAllStandardOutput());
        return banner.contains(QLatin1Char('\n')) || market.state() == QProcess::NotRunning;
    }, support::kPatienceMs));
    const QRegularExpressionMatch ports = QRegularExpression(QStringLiteral("quotes (\\d+)")).match(banner);
    ASSERT_TRUE(ports.hasMatch()) << banner.toStdString() << market.readAllStandardError().toStdString();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, ports.captured(1).toUShort());
    ASSERT_TRUE(socket.waitForConnected(support::kPatienceMs));
    // 4200, the host base data, in the quote framing.
    socket.write(QByteArray::fromHex("00030065000106000600" "6810") + "abcd");
    QByteArray reply;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        socket.waitForReadyRead(50);
        reply += socket.readAll();
        return reply.size() >= 16 + 13;
    }, support::kPatienceMs));
    EXPECT_EQ(qFromLittleEndian<qint32>(reply.constData() + 21), 20261219);
    EXPECT_EQ(qFromLittleEndian<qint32>(reply.constData() + 25), 92005);
    market.kill();
    market.waitForFinished(support::kPatienceMs);
}

TEST(MarketProcessCommandLine, RefusesAMomentItCannotRead)
{
    for (const QString& moment : {QStringLiteral("10:30"), QStringLiteral("2026-12-32 10:30"), QString()}) {
        QProcess market;
        market.start(QStringLiteral(QH_MARKET_SERVER),
                     {QStringLiteral("--clock"), moment, QStringLiteral("0"), QStringLiteral("0"),
                      QStringLiteral("unused")});
        ASSERT_TRUE(market.waitForFinished(support::kPatienceMs)) << moment.toStdString();
        EXPECT_EQ(market.exitCode(), 2) << moment.toStdString();
        EXPECT_TRUE(market.readAllStandardError().contains("--clock takes a date and time")) << moment.toStdString();
    }
}

} // namespace
