// Both roads of the one loopback market show the same figures: after a quote answer on the client's quote port,
// the session core's quote session asks the market's Inet port for the same stock's snapshot, over the real core
// and real sockets, and gets the price, previous close and volume the quote road holds.

#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"
#include "peers/market/MarketProcess.h"
#include "platform/UserFolders.h"
#include "support/MarketMoment.h"
#include "support/Patience.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// A quote-protocol request: the 10-byte header, then the body led by its function number.
QByteArray quoteRequest(quint16 function)
{
    // The body is nothing but the function number in little-endian order: 4622 is 0x120E, so the
    // bytes are 0E 12.
    QByteArray body(2, '\0');
    qToLittleEndian<quint16>(function, body.data());
    QByteArray header(10, '\0');
    header[5] = 1;
    // Both length fields hold the body size, 2 here, which makes the whole request 12 bytes.
    qToLittleEndian<quint16>(quint16(body.size()), header.data() + 6);
    qToLittleEndian<quint16>(quint16(body.size()), header.data() + 8);
    return header + body;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // QFile does not create missing folders, so the parent path is made first. A failed ASSERT
    // leaves only this helper, and the calling test carries on.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(MarketRoads, TheInetRoadShowsTheQuoteRoadsFiguresAfterAQuoteAnswer)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The root is redirected before any path is derived from it, so home and all the files below
    // land in the temporary folder.
    platform::UserFolders::setRoot(folder.path());
    const QString home = platform::UserFolders::cachesDirectory() + QStringLiteral("/home/");
    {
        // The certificate folder given here is the one that the CertRoot entry of the
        // configuration below names, so the core finds the market's root there. The enclosing
        // block ends the market and the session manager before the folder root is reset.
        peers::MarketProcess market(QFile::encodeName(home + QStringLiteral("Certificate/")).toStdString(),
                                    std::string());
        market.market().clock = [] { return support::tradingMorning(); };
        QString error;
        // Port 0 lets the system pick free ports; the real numbers are known only after the start,
        // which is why the configuration is written afterwards.
        ASSERT_TRUE(market.start({0, 0}, error)) << error.toStdString();
        writeFile(home + QStringLiteral("syscfg.json"), R"({"Public":{"UserPath":"user"}})");
        writeFile(home + QStringLiteral("syscfg/rudiv.xml"),
                  "<RIZaduze><DEDIZ Enable=\"0\"/><Log On=\"0\"/><CertRoot><Root Path=\"Certificate\"/></CertRoot>"
                  "<ClusterGroup><Cluster ID=\"100\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"" +
                      QByteArray::number(market.inetPort()) + "\"/></Cluster></ClusterGroup></RIZaduze>");

        // Quote answers moved the prices before: the Inet road must not keep the figures of its start.
        for (int i = 0; i < 5; ++i)
            market.quotes().step();
        QTcpSocket quoteClient;
        quoteClient.connectToHost(QHostAddress::LocalHost, market.quotePort());
        ASSERT_TRUE(quoteClient.waitForConnected(support::kPatienceMs));
        quoteClient.write(quoteRequest(4622));
        // The reply is not parsed: its arrival is enough to show that the market has answered on
        // the quote road before the other road is asked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return quoteClient.bytesAvailable() >= 16; }, support::kPatienceMs));

        SessionMgr mgr;
        // The bridge is built on the manager's address, so the manager is declared first and
        // outlives it.
        SessionMgrBridge bridge(&mgr);
        bridge.SetTlzqFxcpflag(1);
        ASSERT_TRUE(bridge.Init(QStringLiteral("1.00")));
        std::vector<QVariant> connects;
        auto waiting = std::make_shared<SessionCallParam>();
        waiting->ConnectSel = [&](const QVariant& value) { connects.push_back(value); };
        ASSERT_TRUE(bridge.ConnectSession(0, waiting));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !connects.empty(); }, support::kPatienceMs));
        // An invalid QVariant means that the connection came up without an error; otherwise the
        // value is printed as the reason.
        ASSERT_FALSE(connects[0].isValid()) << connects[0].toString().toStdString();

        struct Case {
            qint16 setcode;
            const char* code;
        };
        for (const Case& c : {Case{1, "600000"}, Case{0, "000001"}, Case{1, "688001"}}) {
            SCOPED_TRACE(c.code);
            // The expected figures are read from the market's own record, so the test depends on
            // no fixed price.
            const peers::MarketQuote* shown = market.quotes().find(c.setcode, c.code);
            ASSERT_NE(shown, nullptr);
            std::vector<QVariantMap> answers;
            auto caller = std::make_shared<SessionCallParam>();
            caller->Sel = [&](const QVariantMap& event, const QVariant&) { answers.push_back(event); };
            const QVariantMap req{{QStringLiteral("ZQSETCODE"), c.setcode},
                                  {QStringLiteral("ZQCODE"), QString::fromLatin1(c.code)},
                                  {QStringLiteral("HasHQinfo"), 1}};
            // The return value 1 only says that the request was taken; the data comes later
            // through Sel, hence the wait.
            ASSERT_EQ(bridge.GetHQInfo(req, 0, 0, 0, caller), 1);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, support::kPatienceMs));
            ASSERT_EQ(answers[0].value(QStringLiteral("ERR_TYPE")).toInt(), 0);
            // A missing level in the nested maps would turn into an empty map and zero figures,
            // which the comparisons below then show.
            const QVariantMap hq =
                answers[0].value(QStringLiteral("KEY_DATA")).toMap().value(QStringLiteral("HQInfo")).toMap();
            EXPECT_FLOAT_EQ(hq.value(QStringLiteral("Now")).toFloat(), shown->now);
            EXPECT_FLOAT_EQ(hq.value(QStringLiteral("Close")).toFloat(), shown->close);
            // The session side reports volume in hundreds, rounded down: a volume of 12345 on the
            // quote side is expected as 123.
            EXPECT_EQ(hq.value(QStringLiteral("Volume")).toLongLong(), shown->volume / 100);
        }
        // The session is ended while the market still runs and the manager still exists.
        mgr.DestroySession(0);
    }
    // Events still queued are handled before the folder root changes back, and the reset keeps
    // later tests from using a folder that is about to be deleted.
    QCoreApplication::processEvents();
    platform::UserFolders::setRoot(QString());
}

} // namespace
