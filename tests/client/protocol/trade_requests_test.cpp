// The trade request builders of the data hub: what the loopback trade server deciphers from each, the head and
// zero fill, the refusal of values that would change a request's pairs, the password protection and the hub's
// reply decoders.

#include "HubFixture.h"
#include "TradeFakes.h"

#include "client/protocol/TradeRequestText.h"
#include "client/wire/BodyCipherKey.h"
#include "client/wire/ProtoCipher.h"
#include "client/wire/TradeReplyLimits.h"
#include "peers/TradeServer.h"
#include "platform/TextCodec.h"
#include "support/Patience.h"

#include <QTest>

#include <openssl/lhash.h>
// libcrypto spells its own function with the hub's name as a macro.
#undef lh_strhash
#include <zlib.h>

namespace {

// The expected texts are compared whole, so the order of the pairs counts as much as their values.
// This block carries the account type as F125=1; the values come from what SetUp puts into the
// hub: branch 8, account 12345678, trade password 135790.
const QString kBlock = QStringLiteral("FUNCTYPE=0&BranchID=8&MAC=0A1B2C3D4E5F&F120=12345678&F134=135790&F125=1&"
                                      "F121=12345678&");
// The same block without F125. Some builders leave the account type out, or write F125 themselves
// later in the text, as the cancels 8 and 140 do.
const QString kBlockNoType =
    QStringLiteral("FUNCTYPE=0&BranchID=8&MAC=0A1B2C3D4E5F&F120=12345678&F134=135790&F121=12345678&");
// The paged builder writes MAC before BranchID, so it needs a block of its own although the pairs
// are those of kBlock.
const QString kPagedBlock = QStringLiteral("FUNCTYPE=0&MAC=0A1B2C3D4E5F&BranchID=8&F120=12345678&F134=135790&"
                                           "F125=1&F121=12345678&");
// Expected back unchanged as the value of F1292. It holds semicolons and dots but neither '&' nor
// '=', which would be refused as part of a value.
const QString kMachine = QStringLiteral("5;10.0.0.2;host");

// Gives each test a logged-in hub whose requests go over a real loopback connection. The tests
// call a builder with the handle in window, the server deciphers what arrives, and the receiver
// records what the hub delivers back to that window.
class TradeRequests : public HubFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the steps below work on the hub and trade objects
        // it provides.
        HubFixture::SetUp();
        // Builders and server use the process's one cipher, so the key has to be in place before
        // the first request is framed.
        protoCipherSetKey(bodyCipherDefaultKeyText().toUtf8().constData());
        // Port 0 lets the system pick a free port. Listening must come before writeConfiguration,
        // which writes the chosen port into the site list the hub reads.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        writeConfiguration({}, {QStringLiteral("127.0.0.1:%1").arg(server.serverPort())}, false);
        hub.InitHqInfo();
        hub.InitClientInfo();
        ASSERT_TRUE(hub.clientinfos);
        // first() on an empty list is undefined, so an entry is added when the configuration
        // supplied none.
        if (hub.clientinfos->qsconfigs->jyconfigs.isEmpty())
            hub.clientinfos->qsconfigs->jyconfigs.append(JyConfig());
        // Two version pairs that tell apart which one a login used: the mac pair 3 and 60 gives
        // F1300=3.60, the other pair 2 and 56 gives F1300=2.56.
        JyConfig& config = hub.clientinfos->qsconfigs->jyconfigs.first();
        config.fversion = QStringLiteral("2");
        config.assversion = QStringLiteral("56");
        config.fversion_mac = QStringLiteral("3");
        config.assversion_mac = QStringLiteral("60");
        hub.clientinfos->m_zjzh = QStringLiteral("12345678");
        // The handle under which the receiver is registered. Builders take it as an argument, the
        // request head carries it, and the server reads it back as objIndex().
        window = trade.areceiver()->SetWinobjs(&receiver);

        // Distinct values make a mixed-up field visible: 8 turns up as BranchID, A001 as F123 of
        // the orders and 32 as F110 of the bank transfer.
        hub.inputSave.branchId = QStringLiteral("8");
        hub.inputSave.accout = QStringLiteral("12345678");
        hub.inputSave.accoutType = 1;
        hub.inputSave.gddm = QStringLiteral("A001");
        hub.inputSave.wtfs = QStringLiteral("32");
        // The trade password goes in through the protecting call, not as plain text; the builders
        // recover 135790 from it for F134.
        hub.EncryptJymm(QStringLiteral("135790"));
        hub.m_strmacinfo = kMachine;
        // Replaces the version lookup with a fixed answer, so that the F1300=3.1.0 expected in the
        // login doesn't change with the build.
        hub.applicationVersion = [] { return QStringLiteral("3.1.0"); };
        trade.m_macsstr = QStringLiteral("0A1B2C3D4E5F");

        // A result of 1 means that connecting has started. The connection is usable once
        // m_bconokflag is set, which needs the event loop, hence the wait that follows.
        ASSERT_EQ(trade.connect(false, false, 0), 1);
        ASSERT_TRUE(QTest::qWaitFor([this] { return trade.m_bconokflag; }, support::kPatienceMs));
        // Set by hand so that builders run as if logged in, without a login exchange in front of
        // every test.
        trade.tradeLoginFlag = true;
    }

    // Runs the builder and answers the request as the server read it.
    peers::TradeRequest sent(const std::function<TradeSend()>& build)
    {
        // The count before the build is also the index at which the new request will stand, so the
        // answer is found even after many earlier requests.
        const qsizetype before = server.requests().size();
        // EXPECT is used here because ASSERT returns without a value and can't stand in a function
        // that returns a request.
        EXPECT_EQ(build(), TradeSend::Sent);
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > before; }, support::kPatienceMs));
        // Let the answer come back so that the next request is written at once (behind an answer that says what an
        // earlier one said, the heartbeat follows it as the barrier).
        EXPECT_TRUE(QTest::qWaitFor([this] { return trade.queuedRequests() == 0 && !trade.brecvingflag(); }, support::kPatienceMs));
        // If nothing arrived in time, an empty request is returned instead of indexing past the
        // end; the failed wait above has already marked the test.
        return server.requests().size() > before ? server.requests().at(before) : peers::TradeRequest();
    }

    // Holds the requests already deciphered and in order of arrival, which is what sent() relies
    // on when it indexes them.
    peers::TradeServer server;
    RecordingTradeReceiver receiver;
    qint16 window = 0;
};

// One row of the builder table: an optional change to the hub, the call under test and the exact
// text the server must read. Rows share one hub, so what a prepare step sets is still set for the
// rows after it.
struct BuilderCase {
    const char* name;
    // May be empty; the loop tests it first, since calling an empty std::function throws.
    std::function<void(EGetData&)> prepare;
    std::function<TradeSend(EGetData&, qint16 window)> build;
    // The text without its zero fill. A trailing '&' is part of the comparison, because some
    // builders end with one and others don't.
    QString text;
};

// Sends each row through the live connection and compares the deciphered text, the window, the
// path and the enciphered size. A change in pair order, in a repeated key or in a trailing '&'
// fails here.
TEST_F(TradeRequests, TheServerReadsEachBuilderText)
{
    // The shared part of both logins. F125 occurs twice, as 1 from the block and as 8 from the
    // login itself, and each row appends a second F1300 after the application version.
    const QString login = kBlock + QStringLiteral("F123=12345678&FuncID=100&F125=8&F1206=39&F1292=") + kMachine +
                          QStringLiteral("&F1300=3.1.0&");
    // The row order matters because changes accumulate: the second row's authentication type and
    // the sell row's trade type and holder stay in the hub. New rows that depend on such values
    // must set them themselves.
    const QList<BuilderCase> cases = {
        {"login, no authentication", {}, [](EGetData& h, qint16 w) { return h.sendTradeQueryData(1, w, 0); },
         login + QStringLiteral("F1300=3.60&")},
        {"login, authentication type 2, half a mac version pair",
         [](EGetData& h) {
             // Authentication type 2 adds F1210=2 and the token as F1211. The '!' in the token
             // passes unchanged.
             h.inputSave.authtype = 2;
             h.EncryptauthPass(QStringLiteral("tok!en"));
             // With one half of the mac pair missing, the whole pair is dropped: the login says
             // 2.56, not a mixture such as 3.56.
             h.clientinfos->qsconfigs->jyconfigs.first().assversion_mac.clear();
         },
         [](EGetData& h, qint16 w) { return h.sendTradeQueryData(1, w, 0); },
         login + QStringLiteral("F1300=2.56&F1210=2&F1211=tok!en&")},
        {"heartbeat", {}, [](EGetData& h, qint16 w) { return h.sendTradeQueryData(0, w, 9); },
         kBlock + QStringLiteral("FuncID=0&F110=0&")},
        {"bank list: type and fund account twice", {},
         [](EGetData& h, qint16 w) { return h.sendTradeQueryData(3, w, 9); },
         kBlock + QStringLiteral("FuncID=908&F110=0&F125=1&F121=12345678&")},
        {"counterpart login: no account type",
         [](EGetData& h) {
             // The counterpart's account and password come from saveDate, not from arguments, and
             // end up in F298 and F158.
             h.saveDate.DBPHZ_dfkhh = QStringLiteral("K9");
             h.saveDate.setDBPHZ_dfmm(QStringLiteral("pw2"));
         },
         [](EGetData& h, qint16 w) { return h.sendTradeQueryData(125, w, 9); },
         kBlockNoType + QStringLiteral("FuncID=1122&F110=7&F113=1&F298=K9&F158=pw2&")},
        {"password change 13", {},
         [](EGetData& h, qint16 w) {
             // The old password goes into F134 and the new one into F136. This text builds its own
             // head, with neither F125 nor F121.
             return h.sendTradePasswordData(13, w, 9, QStringLiteral("135790"), QStringLiteral("246802"));
         },
         QStringLiteral("FUNCTYPE=0&BranchID=8&MAC=0A1B2C3D4E5F&F120=12345678&FuncID=106&F110=0&F134=135790&"
                        "F136=246802&")},
        {"paged query 2 ignores the paging arguments", {},
         [](EGetData& h, qint16 w) {
             // Neither 1006 nor the paging values 1, 600, 1800000 and "pos" appear in the text. In
             // the 211 row below the same positions fill F1287, F1288, F1289 and F1286.
             return h.sendTradeQueryData(2, 1006, w, 9, 1, 600, 1800000, QStringLiteral("pos"));
         },
         kPagedBlock + QStringLiteral("FuncID=1122&F110=0&")},
        {"paged query 211", {},
         [](EGetData& h, qint16 w) { return h.sendTradeQueryData(211, 1215, w, 9, 1, 600, 1800000, QString()); },
         kPagedBlock + QStringLiteral("FuncID=1108&F1207=0&F110=0&F1286=&F1287=1&F1288=600&F1289=1800000&")},
        {"paged query 111: duplicate keys, direction box not on its first entry",
         [](EGetData& h) {
             // Both F110 and F5251 occur twice in the expected text, with different values. A
             // builder that kept its pairs in a map would lose one of each, so the pairs have to
             // be appended in order.
             h.HZFX = 2;
             // The dates are plain numbers in the form yyyymmdd and are written as they stand into
             // F126 and F127.
             h.saveDate.nStartDate = 20240101;
             h.saveDate.nEndDate = 20240131;
         },
         [](EGetData& h, qint16 w) { return h.sendTradeQueryData(111, 1115, w, 9, 1, 600, 1800000, QString()); },
         kPagedBlock + QStringLiteral("FUNCID=3240&F1207=P&F110=7&F5250=12345678&F5260=0&F5251=1&F5251=XYJY&"
                                      "F166=1&F123=A001&F110=32&F126=20240101&F127=20240131&F1286=&F1287=1&"
                                      "F1288=600&F1289=1800000&")},
        {"paged query 123 uses today's date",
         [](EGetData& h) { h.now = [] { return QDateTime(QDate(2024, 1, 31), QTime(10, 0)); }; },
         [](EGetData& h, qint16 w) { return h.sendTradeQueryData(123, 1127, w, 9, 1, 600, 1800000, QString()); },
         kPagedBlock + QStringLiteral("FuncID=1116&F1207=0&F110=0&F126=20240131&F127=20240131&F1286=&F1287=1&"
                                      "F1288=600&F1289=1800000&")},
        {"STAR order ends with the feature id", {},
         [](EGetData& h, qint16 w) {
             // The last argument "Stock.Buy" gains the prefix MAC. and becomes F362, the final
             // pair, with no '&' after it. The price is passed as text, so 10.50 keeps its
             // trailing zero.
             return h.sendTradeWTData(132, w, 9, QStringLiteral("688001"), QStringLiteral("10.50"), 200, 0, false,
                                      1, QStringLiteral("Stock.Buy"));
         },
         kBlock + QStringLiteral("FuncID=1384&F123=A001&F130=0&F140=688001&F145=10.50&F133=0&F144=200&F166=1&"
                                 "F1292=") +
             kMachine + QStringLiteral("&F1307=SKIPTOMODEL&F362=MAC.Stock.Buy")},
        {"sell names the first holder's seat",
         [](EGetData& h) {
             // The trade type stays 1 for the rows that follow. The two cancels after it still
             // expect F130=0, which shows that they don't take it from here.
             h.tradeType = 1;
             auto holder = std::make_shared<GdmxInfo>();
             // The seat S77 reaches the text as F173, read from the first holder in the list.
             holder->xwdm = QStringLiteral("S77");
             h.clientinfos->gdinfos.gddms.append(holder);
         },
         [](EGetData& h, qint16 w) {
             // Same overload family as the STAR order, but another index: FuncID changes to 202,
             // F1302 appears, and the text ends with F110=0 instead of a feature id.
             return h.sendTradeWTData(9, w, 9, QStringLiteral("600000"), QStringLiteral("9.99"), 100, 1, true, 0);
         },
         kBlock + QStringLiteral("FuncID=202&F123=A001&F1302=39&F130=1&F140=600000&F145=9.99&F133=2&F144=100&"
                                 "F166=0&F1292=") +
             kMachine + QStringLiteral("&F173=S77&F110=0&")},
        {"after-hours cancel 140", {},
         [](EGetData& h, qint16 w) {
             // Takes the same kinds of argument as cancel 8 below. The difference in the text is
             // FuncID 1384 instead of 200 and the extra F362 at the end.
             return h.sendTradeWTData(140, w, 9, QStringLiteral("688001"), QStringLiteral("123"),
                                      QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("A001"),
                                      QStringLiteral("0"));
         },
         kBlockNoType + QStringLiteral("FuncID=1384&F123=A001&F130=0&F125=1&F100=1&F140=688001&F146=123&F110=0&"
                                       "F362=PC.Stock.KCB_wtcd&")},
        {"cancel 8", {},
         [](EGetData& h, qint16 w) {
             return h.sendTradeWTData(8, w, 9, QStringLiteral("600000"), QStringLiteral("123"),
                                      QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("A001"),
                                      QStringLiteral("0"));
         },
         kBlockNoType + QStringLiteral("FuncID=200&F123=A001&F130=0&F125=1&F100=1&F140=600000&F146=123&F110=0&")},
        {"fund cancel", {},
         [](EGetData& h, qint16 w) {
             // The pairs don't follow the argument order: the fund code comes first in the call
             // but is written as F402 after F426 and F417. F429 is sent although it is empty.
             return h.sendTradeWTData(54, w, 9, QStringLiteral("000001"), QStringLiteral("GS1"),
                                      QStringLiteral("ZH1"), QStringLiteral("20240131"), QStringLiteral("100"),
                                      QStringLiteral("1000.00"), QStringLiteral("77"));
         },
         kBlock + QStringLiteral("FuncID=2102&F123=A001&F426=GS1&F417=ZH1&F402=000001&F142=20240131&F404=100&"
                                 "F405=1000.00&F146=77&F429=&")},
        {"plan cancel of kind 3: no F1227", {},
         [](EGetData& h, qint16 w) {
             // The argument "Q" is the one value that reaches no pair for kind 3, while its
             // neighbours "L1" and "M" become F169 and F1228.
             return h.sendTradeWTData(93, w, 9, QStringLiteral("000001"), QStringLiteral("GS1"),
                                      QStringLiteral("ZH1"), QStringLiteral("B1"), QStringLiteral("3"),
                                      QStringLiteral("15"), QStringLiteral("20240101"), QStringLiteral("20241231"),
                                      QStringLiteral("500"), QStringLiteral("L1"), QStringLiteral("Q"),
                                      QStringLiteral("M"), QStringLiteral("20240131"));
         },
         kBlockNoType + QStringLiteral("FuncID=2132&F426=GS1&F417=ZH1&F402=000001&F234=3&F449=15&F126=20240101&"
                                       "F146=B1&F127=20241231&F405=500&F169=L1&F1228=M&F142=20240131&F429=&")},
        {"account opening with empty lists", {},
         [](EGetData& h, qint16 w) { return h.sendTradeWTData(28, w, 9, QStringList(), QStringList()); },
         kBlockNoType + QStringLiteral("FuncID=2118&F113=1&")},
        {"bank transfer 14", {},
         [](EGetData& h, qint16 w) {
             // The fund password becomes F135 and the bank password F1104; exchanging the two
             // arguments would still build, so the distinct sample values matter. F110=32 is taken
             // from the hub's wtfs.
             return h.sendTradeBankData(14, w, 9, QStringLiteral("fundpw"), 1, QStringLiteral("ICBC"),
                                        QStringLiteral("bankpw"), QStringLiteral("500.00"), QStringLiteral("6222"),
                                        0);
         },
         kBlock + QStringLiteral("FuncID=900&F110=32&F123=A001&F135=fundpw&F1101=ICBC&F1104=bankpw&F1103=6222&"
                                 "F1108=1&F1107=500.00&F132=0&F113=0&")},
        {"bank balance 126 of the second builder", {},
         [](EGetData& h, qint16 w) {
             // The balance query takes the full argument list but sends less of it: the bank
             // password, the amount and the bank account are absent from the text, while 3 and SN1
             // become F113 and F1106.
             return h.sendTradeBankData2(126, w, 9, QStringLiteral("fundpw"), 1, QStringLiteral("ICBC"),
                                         QStringLiteral("bankpw"), QStringLiteral("500.00"), QStringLiteral("6222"),
                                         0, 3, QStringLiteral("SN1"));
         },
         kBlockNoType + QStringLiteral("FuncID=948&F135=fundpw&F1101=ICBC&F132=0&F113=3&F1106=SN1&")},
        {"generic query without parameters", {},
         [](EGetData& h, qint16 w) { return h.sendTradeQueryData(201, w, 0, 1122, QString()); },
         kBlock + QStringLiteral("FuncID=1122")},
        {"generic query with the page's pairs", {},
         [](EGetData& h, qint16 w) {
             // The page's pairs follow FuncID as given, without a closing '&'. They have been
             // checked by then, as the refusal test below shows.
             return h.sendTradeQueryData(201, w, 0, 1104, QStringLiteral("F126=20240101&F127=20240131"));
         },
         kBlock + QStringLiteral("FuncID=1104&F126=20240101&F127=20240131")},
    };
    // One connection serves all rows. sent() waits until the queue is empty, so a request can't be
    // mistaken for that of the row before.
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare)
            c.prepare(hub);
        const peers::TradeRequest request = sent([&] { return c.build(hub, window); });
        EXPECT_EQ(request.text, c.text);
        EXPECT_EQ(request.objIndex(), window);
        EXPECT_EQ(request.path, "/trade.dll");
        // The body is a 20 byte head plus the text rounded up to whole blocks of 24. A text of 25
        // bytes gives (25 + 23) / 24 * 24 = 48, one of 24 bytes stays at 24. UTF-8 bytes are
        // counted, not characters.
        EXPECT_EQ(request.body.size(), 20 + (request.text.toUtf8().size() + 23) / 24 * 24);
    }
    // The login kept the account type the relogin presents.
    EXPECT_EQ(hub.inputSave.nreloginaccoutType, 1);
}

// Index 98 has its own path and no text, so nothing is enciphered and the body is exactly the 20
// byte head.
TEST_F(TradeRequests, RequestNinetyEightIsTheHeadAlone)
{
    const peers::TradeRequest request = sent([this] { return hub.sendTradeQueryData(98, window, 0); });
    EXPECT_EQ(request.path, "/Session.dll?CMD=ssltouch");
    EXPECT_EQ(request.body.size(), 20);
    EXPECT_EQ(request.reqIndex(), 98);
}

// A relogin must repeat the session that was lost, not what the user has selected since. The first
// login records account type 1, the selection then moves to 3, and the relogin is expected without
// a 3 as account type.
TEST_F(TradeRequests, RelogInPresentsTheLastLoginsAccountTypeAndToken)
{
    sent([this] { return hub.sendTradeQueryData(1, window, 0); });
    hub.inputSave.accoutType = 3; // the user switched to another account type since
    hub.EncryptReloginSession(QStringLiteral("TOKEN42"));
    // relogin() takes no window argument; the window it addresses comes from loginwindindex, which
    // is why objIndex() is compared with it below.
    trade.loginwindindex = window;
    // relogin() returns a bool and not a TradeSend, so sent() can't be used and the wait for the
    // new request is written out.
    const qsizetype before = server.requests().size();
    ASSERT_TRUE(trade.relogin());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > before; }, support::kPatienceMs));
    const peers::TradeRequest& request = server.requests().last();
    EXPECT_EQ(request.reqIndex(), 1);
    EXPECT_EQ(request.objIndex(), window);
    // The relogin head carries session 0; the earlier session is presented by the token in F1248.
    EXPECT_EQ(request.sessionId, 0u);
    // Unlike the login above, this text has one F1300, no F125=8, and ends with the token and
    // F1214.
    EXPECT_EQ(request.text, QStringLiteral("FUNCTYPE=0&BranchID=1&F120=12345678&MAC=0A1B2C3D4E5F&F134=135790&F125=1&"
                                           "F121=12345678&F123=12345678&FuncID=100&F1206=39&F1292=") +
                                kMachine + QStringLiteral("&F1300=3.1.0&F1248=TOKEN42&F1214=1&"));
}

// Tries every builder family with an index it doesn't know. NotBuilt differs from Refused: the
// window gets no failure record either.
TEST_F(TradeRequests, UnknownIndicesSendNothing)
{
    // An index is valid per overload. For example 3 works in the short query builder and 14 in the
    // bank builder, yet the paged builder and the password builder reject them here. The 1.0f in
    // one row selects a different overload from the row after it.
    const QList<std::function<TradeSend()>> builders = {
        [this] { return hub.sendTradeQueryData(4, window, 9); },
        [this] { return hub.sendTradeQueryData(5, window, 9); },
        [this] { return hub.sendTradeQueryData(3, 1003, window, 9, 1, 600, 1800000, QString()); },
        [this] { return hub.sendTradeQueryData(119, 1123, window, 9, 1, 600, 1800000, QString()); },
        [this] { return hub.sendTradeQueryData(500, 1504, window, 9, 1, 600, 1800000, QString()); },
        [this] { return hub.sendTradePasswordData(14, window, 9, QStringLiteral("a"), QStringLiteral("b")); },
        [this] { return hub.sendTradeWTData(6, window, 9, QStringLiteral("600000"), QString(), 1, 0, 1.0f); },
        [this] { return hub.sendTradeWTData(5, window, 9, QStringLiteral("600000"), QString(), 1, 0); },
        [this] { return hub.sendTradeWTData(131, window, 9, QString(), QString(), 1, 0, false, 0, QString()); },
        [this] { return hub.sendTradeBankData(15, window, 9, QString(), 0, QString(), QString(), QString(),
                                              QString(), 0); },
    };
    for (qsizetype i = 0; i < builders.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(builders[i](), TradeSend::NotBuilt);
    }
    // Sending runs through the event loop, so without this pause a request sent by mistake would
    // not have arrived yet and the empty list would prove nothing.
    QTest::qWait(50);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(receiver.deliveries.isEmpty());
}

// A value containing '&', '=' or a line break could add or replace pairs in the text. The builder
// must then queue nothing and tell the window which field was at fault, without repeating the
// value.
TEST_F(TradeRequests, ValuesThatWouldChangeThePairsAreRefused)
{
    struct Refusal {
        const char* name;
        std::function<TradeSend()> build;
        // The field that carries the bad value. For the injected account this is F140, the code,
        // not the F120 hidden inside it.
        QString field;
    };
    const QList<Refusal> refusals = {
        {"code with an injected account",
         [this] {
             // Written unchecked, this would read as F140=600000 followed by a second account pair
             // F120=999.
             return hub.sendTradeWTData(9, window, 9, QStringLiteral("600000&F120=999"), QStringLiteral("9.99"), 100,
                                        0, false, 0);
         },
         QStringLiteral("F140")},
        {"price with '='",
         [this] {
             return hub.sendTradeWTData(9, window, 9, QStringLiteral("600000"), QStringLiteral("9=9"), 100, 0, false,
                                        0);
         },
         QStringLiteral("F145")},
        {"new password with a line break",
         [this] {
             return hub.sendTradePasswordData(13, window, 9, QStringLiteral("135790"), QStringLiteral("12\r\n34"));
         },
         QStringLiteral("F136")},
        {"page pairs replacing the account",
         [this] { return hub.sendTradeQueryData(201, window, 0, 1104, QStringLiteral("F126=1&F120=999")); },
         QStringLiteral("F120")},
        {"page pairs with a value holding '='",
         [this] { return hub.sendTradeQueryData(201, window, 0, 1104, QStringLiteral("F126=1=2")); },
         QStringLiteral("F126")},
        {"kept trade password with '&'",
         [this] {
             // Storing such a password is accepted; the refusal comes when a builder writes F134.
             // It stays in the hub afterwards, so this row has to run last.
             hub.EncryptJymm(QStringLiteral("pa&ss"));
             return hub.sendTradeQueryData(2, window, 9);
         },
         QStringLiteral("F134")},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Clears the record of the row before, so that the count of one below belongs to this row.
        receiver.deliveries.clear();
        EXPECT_EQ(r.build(), TradeSend::Refused);
        EXPECT_EQ(hub.lastRefusedField, r.field);
        EXPECT_EQ(trade.queuedRequests(), 0);
        // No event loop runs between the build and this check, so the refusal has to be delivered
        // during the call itself. ASSERT protects the first() that follows.
        ASSERT_EQ(receiver.deliveries.size(), 1);
        const ParseRecv& record = receiver.deliveries.first().record;
        EXPECT_FALSE(record.bsucflag);
        EXPECT_EQ(record.psErrorSign, "R");
        EXPECT_EQ(record.psErrorNum, "-105");
        EXPECT_TRUE(record.psErrorData.contains(r.field));
        // The message may name the field but must not quote the value, which in the last row is a
        // password.
        EXPECT_FALSE(record.psErrorData.contains(QStringLiteral("pa&ss")));
    }
    QTest::qWait(50);
    EXPECT_TRUE(server.requests().isEmpty());
}

// ---- framing without a server

TEST(TradeFraming, HeadBytesAndZeroFill)
{
    QByteArray head;
    // 258 is 0x0102 and appears as 02 01 00 00. The double word 131075 is 2 * 65536 + 3 and
    // appears as 03 00 02 00, so both are little-endian. The head closes with '|', CR and LF.
    EGetData::setExtendHead(head, 258, EGetData::makedword(3, 2));
    EXPECT_EQ(EGetData::makedword(3, 2), 131075u);
    EXPECT_EQ(head.toHex(' '), "00 01 01 01 00 03 00 02 00 02 01 00 00 00 00 00 00 7c 0d 0a");

    // There is no fixture here to set the key, so the test does it before framing.
    protoCipherSetKey(bodyCipherDefaultKeyText().toUtf8().constData());
    // Pairs a value with the padded size its text must have, chosen around the 48 byte boundary.
    struct Fill {
        QString value; // written as "K=" and the value: two more bytes
        qsizetype padded;
    };
    // 46 letters and "K=" make 48 bytes and get no fill, 47 make 49 and go up to 72. The last two
    // values show that UTF-8 bytes are counted: 43 letters plus a three byte character still fit
    // into 48.
    const QList<Fill> fills = {
        {QString(46, QLatin1Char('a')), 48},
        {QString(47, QLatin1Char('a')), 72},
        {QString(44, QLatin1Char('a')) + QStringLiteral("中"), 72}, // 2 + 44 + 3 bytes
        {QString(43, QLatin1Char('a')) + QStringLiteral("中"), 48},
    };
    for (const Fill& f : fills) {
        SCOPED_TRACE(f.value.size());
        TradeRequestText text;
        // lastField writes its pair without a closing '&', so the plain text is exactly "K=" and
        // the value.
        text.lastField(QLatin1StringView("K"), f.value);
        const QByteArray request = EGetData::frameTradeText(5, 1, 7, text);
        ASSERT_EQ(request.size(), 20 + f.padded);
        // The head stays in the clear, so it's cut off before deciphering; the cipher works in
        // place on this copy.
        QByteArray body = request.mid(20);
        processProtoCipher().decrypt(body);
        const QByteArray plain = "K=" + f.value.toUtf8();
        EXPECT_EQ(body.left(plain.size()), plain);
        // The fill must be zero bytes throughout; where the text ends on a block boundary the
        // expected fill is empty.
        EXPECT_EQ(body.mid(plain.size()), QByteArray(f.padded - plain.size(), '\0'));
    }
    const TradeRequestText empty;
    EXPECT_EQ(EGetData::frameTradeText(98, 1, 0, empty).size(), 20);
}

// ---- password protection

using TradePasswords = HubFixture;

// Protected passwords must outlive a change of the session key, in either direction, whatever
// characters they hold. The test also covers the three special cases after the loop: empty input,
// a damaged record and logout.
TEST_F(TradePasswords, SurviveKeyChangesWhateverTheirCharacters)
{
    // The last entry matters: "12" is what the hub still holds after the loop and what the check
    // on the empty password expects.
    const QStringList passwords = {QStringLiteral("135790"), QStringLiteral("Abcdefghij0123456789"),
                                   QStringLiteral("pässwörd 密码!"), QStringLiteral("12")};
    for (const QString& password : passwords) {
        SCOPED_TRACE(password.toStdString());
        hub.EncryptJymm(password);
        // The suffix makes the two stored passwords differ, so reading one in place of the other
        // would show.
        hub.EncryptauthPass(password + QStringLiteral("#2"));
        const QByteArray first = hub.inputSave.password->toByteArray();
        EXPECT_FALSE(first.contains(password.toUtf8()));
        // Protecting the same text again must not give the same bytes, so equal passwords can't be
        // recognised by comparing records.
        hub.EncryptJymm(password);
        EXPECT_NE(hub.inputSave.password->toByteArray(), first) << "two protections of one password differ";

        // The records were made before this key was set, and reading them must still work under it
        // and after the reset.
        hub.SetDesKey(QStringLiteral("an agreed session key"));
        EXPECT_EQ(hub.GetJymmString(), password);
        EXPECT_EQ(hub.GetauthpassString(), password + QStringLiteral("#2"));
        hub.ResetDesKey();
        EXPECT_EQ(hub.GetJymmString(), password);

        // The result is inverted: false means the password matches. Callers that treat true as
        // success would accept the wrong ones.
        EXPECT_FALSE(hub.IsRightJymm(password)); // the right password: NO
        EXPECT_TRUE(hub.IsRightJymm(password + QLatin1Char('x')));
        EXPECT_TRUE(hub.IsRightJymm(QString()));
    }
    // An empty password keeps the copy there is.
    hub.EncryptJymm(QString());
    EXPECT_EQ(hub.GetJymmString(), QStringLiteral("12"));
    // A damaged record reads back as nothing.
    QByteArray damaged = hub.inputSave.password->toByteArray();
    // Flips one bit in the middle of the record; the change must be noticed and not yield a
    // slightly different password.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 1);
    // The length is passed separately because the record is binary and may contain zero bytes.
    hub.inputSave.setjyPassword(damaged.constData(), qint32(damaged.size()));
    EXPECT_EQ(hub.GetJymmString(), QString());
    hub.logoutTrade();
    EXPECT_EQ(hub.GetJymmString(), QString());
    // The authentication password was still readable before the logout, so this shows the logout
    // emptying it.
    EXPECT_EQ(hub.GetauthpassString(), QString());
}

// Compares the hub's own hash with libcrypto's for the same bytes, so no expected numbers have to
// be kept here.
TEST(PasswordHash, MatchesLibcryptosStringHash)
{
    // Includes bytes above 0x7f, where signed and unsigned char give different results, and a text
    // of 300 bytes.
    const QList<QByteArray> texts = {"", "a", "135790", "Abcdefghij0123456789", "\xe5\xaf\x86\xe7\xa0\x81",
                                     QByteArray(300, '\xff'), "a longer text with spaces and 0123456789 digits"};
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.toHex().toStdString());
        EXPECT_EQ(EGetData::lh_strhash(text.constData()), quint64(OPENSSL_LH_strhash(text.constData())));
    }
    EXPECT_EQ(EGetData::lh_strhash(nullptr), 0u);
}

TEST_F(TradePasswords, AlphabetIndexAndReloginToken)
{
    // The character at position 5 of the alphabet answers 5. The empty text answers 9, a
    // valid-looking index and not an error value such as -1.
    EXPECT_EQ(hub.GetMmIndex(hub.m_stralpha.mid(5, 1)), 5);
    EXPECT_EQ(hub.GetMmIndex(QStringLiteral("#")), 9);
    EXPECT_EQ(hub.GetMmIndex(QString()), 9);

    EXPECT_EQ(hub.GetReloginSessionString(), QString());
    hub.EncryptReloginSession(QStringLiteral("T1"));
    EXPECT_EQ(hub.GetReloginSessionString(), QStringLiteral("T1"));
    // An empty token clears the stored one. This is the opposite of EncryptJymm, where an empty
    // password keeps the old copy.
    hub.EncryptReloginSession(QString());
    EXPECT_EQ(hub.GetReloginSessionString(), QString());
}

// ---- the hub's reply decoders

QByteArray enciphered(const QByteArray& plain)
{
    // The outer % 24 keeps a text that already fills its blocks from getting another 24 zeros. The
    // 9 byte sample gets 15.
    QByteArray bytes = plain + QByteArray((24 - plain.size() % 24) % 24, '\0');
    processProtoCipher().encrypt(bytes);
    return bytes;
}

QByteArray deflated(const QByteArray& plain)
{
    // compressBound gives the largest possible size; compress then writes the real one into the
    // same variable.
    uLongf size = compressBound(uLong(plain.size()));
    QByteArray out(qsizetype(size), '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.constData()),
             uLong(plain.size()));
    // Cuts the unused end away, so that the array stops exactly where the stream does.
    out.resize(qsizetype(size));
    return out;
}

// Both decoders give either the whole text or no value; a partial or doubtful text isn't returned.
TEST(HubReplyDecoders, DecipherAndInflateOrFailClearly)
{
    protoCipherSetKey(bodyCipherDefaultKeyText().toUtf8().constData());
    // Nine bytes in GB 18030: "0", CR, LF, two characters of two bytes each, CR, LF.
    const QByteArray gb = encodeGb18030(QStringLiteral("0\r\n资金\r\n"));
    const QByteArray head(20, 'h');

    // The offset skips the head, which isn't enciphered, and the 15 zeros of fill don't appear in
    // the result.
    EXPECT_EQ(EGetData::getDecrypt(head + enciphered(gb), 20), QStringLiteral("0\r\n资金\r\n"));
    EXPECT_FALSE(EGetData::getDecrypt(head + enciphered(gb).left(23), 20)) << "not whole blocks";
    // 0x81 opens a multi-byte character and 0x20 can't continue one, so deciphering succeeds but
    // the text conversion fails.
    EXPECT_FALSE(EGetData::getDecrypt(head + enciphered("\x81\x20"), 20)) << "not GB 18030";
    EXPECT_FALSE(EGetData::getDecrypt(head, 21)) << "offset past the end";

    // Inflates to 13 bytes, the nine of the text and four of "tail", so a stated length can be
    // shorter than the stream.
    const QByteArray packed = head + deflated(gb + QByteArray("tail"));
    // A stated length and the text it must give, or nullopt where decoding has to fail.
    struct Inflate {
        qint32 raw;
        std::optional<QString> text;
    };
    // Length 9 keeps the text and drops "tail", 13 keeps both. Length 4 ends after "0", CR, LF and
    // the first byte of a two byte character. Zero, a negative length and one above the limit are
    // refused.
    const QList<Inflate> inflates = {
        {qint32(gb.size()), QStringLiteral("0\r\n资金\r\n")}, // more than R produced: the text keeps R bytes
        {qint32(gb.size()) + 4, QStringLiteral("0\r\n资金\r\ntail")},
        {0, std::nullopt},
        {-1, std::nullopt},
        {qint32(tradeReplyLimits().text + 1), std::nullopt},
        {4, std::nullopt}, // cut inside a character: not GB 18030
    };
    for (const Inflate& i : inflates) {
        SCOPED_TRACE(i.raw);
        EXPECT_EQ(EGetData::getDepress(packed, 20, i.raw), i.text);
    }
    // Covers input that isn't a zlib stream at all, whereas the loop below cuts a good one short.
    EXPECT_FALSE(EGetData::getDepress(head + QByteArray("not a stream"), 20, 10));
    // A stream that stops before its end is not the text, wherever it stops, even past the bytes R keeps.
    for (qsizetype cut = 20; cut < packed.size(); ++cut)
        EXPECT_FALSE(EGetData::getDepress(packed.left(cut), 20, qint32(gb.size()) + 4)) << cut;
}

} // namespace
