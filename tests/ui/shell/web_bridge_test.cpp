// The pages' commands as the controller carries them out: the protocol center's values, home-folder files, file
// transfers through the session bridge, and trade queries against the in-process loopback trade server.

#include "WebFixture.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "peers/TradeSessionPeer.h"
#include "support/MarketMoment.h"
#include "ui/shell/LoginSDXWindowController.h"
#include "ui/trade/TradeLoginRoad.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>

namespace {

using WebBridge = WebFixture;

const QString kOk = QStringLiteral("[[0,\"\",1,\"\",0,\"\"]");

TEST_F(WebBridge, CacheValuesComeBackAsText)
{
    KivWebViewController c(nullptr, QStringLiteral("bridge.html"));
    struct Case {
        const char* value; // JSON
        const char* text;
    };
    const Case cases[] = {
        {"5", "5"}, {"1.25", "1.25"}, {"\"五\"", "五"}, {"[1,\"a\"]", "[    1,    \"a\"]"},
        {"{\"k\":[2]}", "{    \"k\": [        2    ]}"}, {"true", "1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        const QString set = QStringLiteral("{\"WebCacheKey\":\"k\",\"WebCacheValue\":%1}").arg(QString::fromUtf8(k.value));
        EXPECT_TRUE(run(c, webCall(QStringLiteral("kivWebSetCacheData"), set)).isEmpty());
        const QList<QStringList> got = run(c, webCall(QStringLiteral("kivWebGetCacheData"), R"({"WebCacheKey":"k"})",
                                                      QStringLiteral("got"), QStringLiteral("fm")));
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0], (QStringList{"fm", "kivWebGetCacheData", "0", QString::fromUtf8(k.text)}));
    }
    // Unknown keys, arguments that do not parse, and a null value: the empty text, nothing stored.
    for (const char* args : {R"({"WebCacheKey":"none"})", "not json", R"({"WebCacheKey":5})"}) {
        const QList<QStringList> got = run(c, webCall(QStringLiteral("kivWebGetCacheData"), QString::fromUtf8(args)));
        ASSERT_EQ(got.size(), 1) << args;
        EXPECT_EQ(got[0][3], QString());
    }
    const QVariantMap before = host.center;
    for (const char* args : {R"({"WebCacheKey":"","WebCacheValue":1})", R"({"WebCacheKey":"n"})",
                             R"({"WebCacheValue":1})", R"([1])"})
        EXPECT_TRUE(run(c, webCall(QStringLiteral("kivWebSetCacheData"), QString::fromUtf8(args))).isEmpty()) << args;
    EXPECT_EQ(host.center, before);
    // A null is stored like any value: it replaces the key's value and reads back as the empty text.
    EXPECT_TRUE(run(c, webCall(QStringLiteral("kivWebSetCacheData"), R"({"WebCacheKey":"k","WebCacheValue":null})"))
                    .isEmpty());
    EXPECT_TRUE(host.center.contains(QStringLiteral("k")));
    const QList<QStringList> nulled = run(c, webCall(QStringLiteral("kivWebGetCacheData"), R"({"WebCacheKey":"k"})"));
    ASSERT_EQ(nulled.size(), 1);
    EXPECT_EQ(nulled[0][3], QString());
    // A call-back name that is not a name gets nothing; the value is still read.
    EXPECT_TRUE(run(c, webCall(QStringLiteral("kivWebGetCacheData"), R"({"WebCacheKey":"k"})",
                               QStringLiteral("alert(1)")))
                    .isEmpty());
}

TEST_F(WebBridge, FilesRoundTripInTheHomeAndRefuseEverywhereElse)
{
    KivWebViewController c(nullptr, QStringLiteral("bridge.html"));
    const QString text = QStringLiteral("第一行\n\"second\" line");
    const QString b64 = QString::fromLatin1(text.toUtf8().toBase64());
    // Characters outside the alphabet are skipped.
    QString spaced = b64.left(4) + QStringLiteral(" \n*") + b64.mid(4);
    QList<QStringList> got = run(c, webCall(QStringLiteral("kivSaveFile"),
                                            QStringLiteral("{\"LocalFile\":\"tmp/notes.txt\",\"Content\":\"%1\"}")
                                                .arg(spaced.replace(QLatin1Char('\n'), QStringLiteral("\\n")))));
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0][3], QStringLiteral("[[0,\"\",1,\"\",0,\"\"],[\"\"],[],[\"\"]]"));
    EXPECT_EQ(platform::readWholeFile(kivweb::homeFolder() + QStringLiteral("/tmp/notes.txt")).value_or(""),
              text.toUtf8());
    got = run(c, webCall(QStringLiteral("kivGetFile"), R"({"LocalFile":"tmp/notes.txt"})"));
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0][3], kOk + QStringLiteral(",[\"RESULT\"],[],[\"%1\"]]").arg(b64));

    // Refusals answer the error form and write nothing.
    QDir().mkpath(dir.filePath(QStringLiteral("elsewhere")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), kivweb::homeFolder() + QStringLiteral("/tmp/l")));
    // The core's configuration and its trusted root keys as they were unpacked: no save may replace them.
    const QString syscfg = kivweb::homeFolder() + QStringLiteral("/syscfg.json");
    const QString root = kivweb::homeFolder() + QStringLiteral("/Certificate/HQ.pfx");
    ASSERT_TRUE(platform::writeFileAtomically(syscfg, "{\"Public\":{\"UserPath\":\"user\"}}"));
    ASSERT_TRUE(platform::writeFileAtomically(root, "root key"));
    // The absolute name is one inside the test's own folder, where whatever is written is found.
    for (const QString& name : {QStringLiteral("../escape.txt"), dir.filePath(QStringLiteral("abs.txt")),
                                QStringLiteral("tmp/l/x.txt"), QStringLiteral("webApp/app/evil.html"),
                                QStringLiteral("syscfg/core.xml"), QStringLiteral("syscfg.json"),
                                QStringLiteral("tmp/../syscfg.json"), QStringLiteral("Certificate/HQ.pfx"),
                                QStringLiteral("Certificate/evil.pfx"), QStringLiteral("user/notes.txt")}) {
        SCOPED_TRACE(name.toStdString());
        got = run(c, webCall(QStringLiteral("kivSaveFile"),
                             QStringLiteral("{\"LocalFile\":\"%1\",\"Content\":\"%2\"}").arg(name, b64)));
        ASSERT_EQ(got.size(), 1);
        EXPECT_TRUE(got[0][3].startsWith(QStringLiteral("[[-1,\""))) << got[0][3].toStdString();
    }
    // "../escape.txt" lands beside the home, inside the test's folder.
    EXPECT_FALSE(QFile::exists(kivweb::homeFolder() + QStringLiteral("/../escape.txt")));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("abs.txt"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("elsewhere/x.txt"))));
    EXPECT_FALSE(QFile::exists(kivweb::webAppFolder() + QStringLiteral("/app/evil.html")));
    EXPECT_EQ(platform::readWholeFile(syscfg).value_or(""), "{\"Public\":{\"UserPath\":\"user\"}}");
    EXPECT_EQ(platform::readWholeFile(root).value_or(""), "root key");
    EXPECT_FALSE(QFile::exists(kivweb::homeFolder() + QStringLiteral("/Certificate/evil.pfx")));
    EXPECT_FALSE(QFile::exists(kivweb::homeFolder() + QStringLiteral("/user/notes.txt")));

    // Content that is not UTF-8 is neither written nor read.
    const QString latin = QString::fromLatin1(QByteArray("caf\xe9").toBase64());
    got = run(c, webCall(QStringLiteral("kivSaveFile"),
                         QStringLiteral("{\"LocalFile\":\"tmp/latin.txt\",\"Content\":\"%1\"}").arg(latin)));
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0][3].startsWith(QStringLiteral("[[-1,")));
    EXPECT_FALSE(QFile::exists(kivweb::homeFolder() + QStringLiteral("/tmp/latin.txt")));
    ASSERT_TRUE(platform::writeFileAtomically(kivweb::homeFolder() + QStringLiteral("/tmp/bad.txt"), "\xff\xfe"));
    got = run(c, webCall(QStringLiteral("kivGetFile"), R"({"LocalFile":"tmp/bad.txt"})"));
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0][3], KivWebViewController::errorAnswer(-1, QStringLiteral("文件无法读取或不是UTF-8文本")));

    // Empty names or content: nothing at all.
    EXPECT_TRUE(run(c, webCall(QStringLiteral("kivGetFile"), R"({"LocalFile":""})")).isEmpty());
    EXPECT_TRUE(run(c, webCall(QStringLiteral("kivSaveFile"), R"({"LocalFile":"user/x","Content":""})")).isEmpty());
}

// The home also holds the session core's configuration, its key file, its device identity and the root keys it
// trusts. A page reads and uploads only what the pages own (tmp/ and webApp/), however it names the file.
TEST_F(WebBridge, PagesNeitherReadNorUploadTheCoresFiles)
{
    KivWebViewController c(nullptr, QStringLiteral("bridge.html"));
    const QString home = kivweb::homeFolder();
    const QByteArray secret = "SECRET-KEY-PAIR";
    for (const char* name : {"syscfg.json", "syscfg/rudiv.xml", "qinghe-Engine.cu.ini", "system.uid",
                             "user/user_guest/system.uid", "Certificate/HQ.pfx", "log/rudiv.log"})
        ASSERT_TRUE(platform::writeFileAtomically(home + QLatin1Char('/') + QString::fromUtf8(name), secret)) << name;
    ASSERT_TRUE(platform::writeFileAtomically(home + QStringLiteral("/tmp/mine.txt"), "mine"));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/qinghe-Engine.cu.ini"), home + QStringLiteral("/tmp/key.txt")));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/syscfg"), home + QStringLiteral("/tmp/cfg")));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/system.uid"), home + QStringLiteral("/webApp/app/uid.html")));
    const QString refused = KivWebViewController::errorAnswer(-1, QStringLiteral("文件不在允许的目录内"));
    for (const char* name : {"syscfg.json", "syscfg/rudiv.xml", "qinghe-Engine.cu.ini", "system.uid",
                             "user/user_guest/system.uid", "Certificate/HQ.pfx", "log/rudiv.log", "tmp/../syscfg.json",
                             "webApp/../system.uid", "tmp/key.txt", "tmp/cfg/rudiv.xml", "webApp/app/uid.html",
                             "./syscfg.json"}) {
        SCOPED_TRACE(name);
        const QString args = QStringLiteral("{\"LocalFile\":\"%1\",\"RemoteFile\":\"leak\"}").arg(QString::fromUtf8(name));
        QList<QStringList> got = run(c, webCall(QStringLiteral("kivGetFile"), args));
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0][3], refused);
        got = run(c, webCall(QStringLiteral("kivUploadFile"), args));
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0][3], refused);
    }
    EXPECT_TRUE(host.bridge.transfers.isEmpty());

    // What the pages own is still theirs to read and send.
    QList<QStringList> got = run(c, webCall(QStringLiteral("kivGetFile"), R"({"LocalFile":"tmp/mine.txt"})"));
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0][3], kOk + QStringLiteral(",[\"RESULT\"],[],[\"%1\"]]").arg(QString::fromLatin1(QByteArray("mine").toBase64())));
    got = run(c, webCall(QStringLiteral("kivGetFile"), R"({"LocalFile":"webApp/app/bridge.html"})"));
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0][3].startsWith(kOk + QStringLiteral(",[\"RESULT\"]"))) << got[0][3].toStdString();
    EXPECT_TRUE(run(c, webCall(QStringLiteral("kivUploadFile"), R"({"LocalFile":"tmp/mine.txt","RemoteFile":"r"})")).isEmpty());
    EXPECT_TRUE(run(c, webCall(QStringLiteral("kivUploadFile"), R"({"LocalFile":"webApp/app/bridge.html","RemoteFile":"p"})"))
                    .isEmpty());
    ASSERT_EQ(host.bridge.transfers.size(), 2);
    EXPECT_EQ(host.bridge.transfers[0].local, QFileInfo(home).canonicalFilePath() + QStringLiteral("/tmp/mine.txt"));
    EXPECT_EQ(host.bridge.transfers[1].local,
              QFileInfo(home).canonicalFilePath() + QStringLiteral("/webApp/app/bridge.html"));
}

TEST_F(WebBridge, TransfersGoThroughTheBridgeAndAnswerInBothForms)
{
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    hub.inputSave.accout = QStringLiteral("12345");
    KivWebViewController c(&hub, QStringLiteral("bridge.html"));
    c.now = [] { return QDateTime(QDate(2024, 3, 1), QTime(9, 5, 7)); };

    EXPECT_TRUE(run(c, webCall(QStringLiteral("kivUploadFile"), R"({"RemoteFile":"TLZQSDXFILE","LocalFile":"tmp/fxqrs.html"})",
                               QStringLiteral("up"), QStringLiteral("fu")))
                    .isEmpty());
    EXPECT_TRUE(run(c, webCall(QStringLiteral("kivDownloadFile"), R"({"RemoteFile":"r/a.dat","LocalFile":"tmp/a.dat"})",
                               QStringLiteral("down"), QStringLiteral("fd")))
                    .isEmpty());
    ASSERT_EQ(host.bridge.transfers.size(), 2);
    const BridgeTransfer& up = host.bridge.transfers[0];
    const BridgeTransfer& down = host.bridge.transfers[1];
    const QString home = QFileInfo(kivweb::homeFolder()).canonicalFilePath();
    EXPECT_TRUE(up.upload);
    EXPECT_EQ(up.remote, QStringLiteral("TLZQ|SDX|12345_20240301090507.html"));
    EXPECT_EQ(up.local, home + QStringLiteral("/tmp/fxqrs.html"));
    EXPECT_EQ(up.cover, 1);
    EXPECT_EQ(up.sessionType, 6);
    EXPECT_FALSE(down.upload);
    EXPECT_EQ(down.remote, QStringLiteral("r/a.dat"));
    EXPECT_EQ(down.sessionType, 6);

    QSignalSpy spy(&c, &KivWebViewController::scriptSent);
    up.callBack.call({{"ERR_CODE", 0}, {"ERR_TYPE", 0}, {"ERR_INFO", ""}, {"KEY_DATA", "/srv/sdx/12345.html"}});
    down.callBack.call({{"ERR_CODE", -1}, {"ERR_TYPE", 1}, {"ERR_INFO", "文件\"不存在"}});
    down.callBack.call({{"ERR_CODE", 0}, {"ERR_INFO", ""}});
    ASSERT_EQ(spy.size(), 3);
    QString name;
    EXPECT_EQ(callBackTexts(spy[0][0].toString(), &name),
              (QStringList{"fu", "kivUploadFile", "0",
                           kOk + QStringLiteral(",[\"LOCALFILE\",\"REMOTEFILE\"],[],[\"%1\",\"/srv/sdx/12345.html\"]]")
                                     .arg(up.local)}));
    EXPECT_EQ(name, QStringLiteral("up"));
    EXPECT_EQ(callBackTexts(spy[1][0].toString(), &name),
              (QStringList{"fd", "kivDownloadFile", "0", QStringLiteral("[[-1,\"文件\\\"不存在\",1,\"\",0,\"\"]]")}));
    EXPECT_EQ(name, QStringLiteral("down"));
    EXPECT_EQ(callBackTexts(spy[2][0].toString())[3],
              kOk + QStringLiteral(",[\"LOCALFILE\",\"REMOTEFILE\"],[],[\"%1\",\"r/a.dat\"]]").arg(down.local));

    // A parameter that is not the three items answers nothing.
    c.OnDownload({{"ERR_CODE", 0}}, QVariantList{1, 2});
    EXPECT_EQ(spy.size(), 3);

    // Downloads land only in the pages' data folder: never among the pages, the configuration or the root keys
    // (a key file there would be trusted as a root). An empty name starts nothing.
    for (const char* name : {"webApp/app/x.html", "Certificate/evil.pfx", "syscfg.json", "tmp/../syscfg.json"}) {
        SCOPED_TRACE(name);
        const QList<QStringList> got =
            run(c, webCall(QStringLiteral("kivDownloadFile"),
                           QStringLiteral("{\"RemoteFile\":\"x\",\"LocalFile\":\"%1\"}").arg(QString::fromUtf8(name))));
        ASSERT_EQ(got.size(), 1);
        EXPECT_TRUE(got[0][3].startsWith(QStringLiteral("[[-1,")));
    }
    EXPECT_TRUE(run(c, webCall(QStringLiteral("kivDownloadFile"), R"({"RemoteFile":"","LocalFile":"tmp/y"})")).isEmpty());
    EXPECT_EQ(host.bridge.transfers.size(), 2);
}

// A hub logged in to the loopback trade server, which answers function 1234 with a two-column table.
class WebTradeQuery : public WebFixture {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
        sessions.clock = [] { return support::tradingMorning(); };
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        sessions.addAccount(peers::TradeSessionPeer::sampleAccount());
        server.setHandler(1234, [](const peers::TradeRequest&) {
            return peers::tradeTable({{120, QStringLiteral("客户号")}, {999, QStringLiteral("备注")}},
                                     {{QStringLiteral("001"), QStringLiteral("")},
                                      {QStringLiteral("002"), QStringLiteral("第一行")}});
        });
        server.setHandler(1235, [](const peers::TradeRequest&) { return QStringLiteral("F|-100|查询失败"); });
        ASSERT_TRUE(writeLoopbackTradeConfig(QDir(dir.filePath(QStringLiteral("bundle"))), server.serverPort()));
        prepareLoopbackLogin(hub);
        ASSERT_TRUE(hub.clientinfos);
        ASSERT_EQ(trade.connect(false, false, 0), 1);
        ASSERT_TRUE(QTest::qWaitFor([this] { return trade.m_bconokflag; }, kPatienceMs));
        login.exchange.StartSSLShake();
        ASSERT_TRUE(QTest::qWaitFor([this] { return login.banksLoaded; }, kPatienceMs));
        controller = std::make_unique<KivWebViewController>(&hub, QStringLiteral("bridge.html"));
        controller->view();
    }
    void TearDown() override
    {
        controller.reset();
        platform::Bundle::setResourceRoot(QString());
        WebFixture::TearDown();
    }

    static QString query(const QString& form, const QString& func, const QString& params, const QString& cb)
    {
        return QStringLiteral("kiv-frame:CallTQL;;%1;;%2;;%3;;%4")
            .arg(form, func,
                 QString::fromLatin1(QUrl::toPercentEncoding(
                     QStringLiteral("{\"SessionType\":\"JYSession\",\"JYParam\":%1}").arg(params))),
                 cb);
    }
    // The texts of the next n call-backs.
    QList<QStringList> answers(QSignalSpy& spy, int n)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return spy.size() >= n; }, kPatienceMs));
        QList<QStringList> out;
        for (const QList<QVariant>& call : spy)
            out << callBackTexts(call.at(0).toString());
        return out;
    }
    const peers::TradeRequest* lastOf(qint32 funcId) const
    {
        for (qsizetype i = server.requests().size() - 1; i >= 0; --i)
            if (server.requests()[i].funcId() == funcId)
                return &server.requests()[i];
        return nullptr;
    }

    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    peers::TradeServer server;
    peers::TradeSessionPeer sessions{server};
    LoginRoad login{hub};
    std::unique_ptr<KivWebViewController> controller;
};

TEST_F(WebTradeQuery, AnAnswerReachesItsCallBackAsTheTableText)
{
    QSignalSpy spy(controller.get(), &KivWebViewController::scriptSent);
    EXPECT_FALSE(controller->urlCall(query("fm", "1234", R"([{"F140":"600000"},{"1213":5}])", "kiv.pages.got")));
    const QList<QStringList> got = answers(spy, 1);
    ASSERT_EQ(got.size(), 1);
    const peers::TradeRequest* request = lastOf(1234);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->reqIndex(), 201);
    EXPECT_EQ(request->objIndex(), controller->tradeIndex());
    EXPECT_EQ(request->fields.value(QStringLiteral("F140")), QStringLiteral("600000"));
    EXPECT_EQ(request->fields.value(QStringLiteral("F1213")), QStringLiteral("5"));
    EXPECT_EQ(request->fields.value(QStringLiteral("F120")), QStringLiteral("12345678")); // the account's own
    EXPECT_EQ(got[0].mid(0, 3), (QStringList{"fm", "1234", "0"}));
    const QJsonArray answer = QJsonDocument::fromJson(got[0][3].toUtf8()).array();
    ASSERT_EQ(answer.size(), 5) << got[0][3].toStdString();
    EXPECT_EQ(answer[0].toArray(), (QJsonArray{"0", "", "2", "", ""}));
    EXPECT_EQ(answer[1].toArray(), (QJsonArray{"F120", "F999"}));
    EXPECT_EQ(answer[2].toArray()[0].toArray(), (QJsonArray{"1234", "F120", "客户号", "0", "", "0", "1", ""}));
    EXPECT_EQ(answer[3].toArray(), (QJsonArray{"001", ""}));
    EXPECT_EQ(answer[4].toArray(), (QJsonArray{"002", "第一行"}));
}

TEST_F(WebTradeQuery, ErrorsEscapingRefusalsAndOrder)
{
    QSignalSpy spy(controller.get(), &KivWebViewController::scriptSent);
    // An error answer; then the same table percent-escaped for a form id asking for it.
    controller->urlCall(query("fe", "1235", "[]", "got"));
    controller->urlCall(query("x_UrlEncode_y", "1234", "[]", "got"));
    // A value or key that would add pairs to the request: refused before anything is sent.
    controller->urlCall(query("fr", "1234", R"([{"F140":"1&F141=2"}])", "got"));
    controller->urlCall(query("fk", "1234", R"([{"F1=40":"1"}])", "got"));
    // The account's own fields cannot be replaced: the hub refuses the query.
    controller->urlCall(query("fo", "1234", R"([{"F120":"001"},{"121":5}])", "got"));
    const QList<QStringList> got = answers(spy, 5);
    ASSERT_EQ(got.size(), 5);
    // Answers in the order sent, refusals at once: the refusals come first.
    EXPECT_EQ(got[0][0], QStringLiteral("fr"));
    EXPECT_EQ(got[0][3], QStringLiteral("[[\"-105\",\"%1\",\"0\",\"\",\"\"],[],[]]").arg(EGetData::refusedText("F140")));
    EXPECT_EQ(got[1][0], QStringLiteral("fk"));
    EXPECT_TRUE(got[1][3].startsWith(QStringLiteral("[[\"-105\"")));
    EXPECT_EQ(got[2][0], QStringLiteral("fo"));
    EXPECT_TRUE(got[2][3].startsWith(QStringLiteral("[[\"-105\"")));
    EXPECT_EQ(got[3][0], QStringLiteral("fe"));
    EXPECT_EQ(got[3][1], QStringLiteral("1235"));
    EXPECT_EQ(got[3][3], QStringLiteral("[[\"-100\",\"查询失败\",\"0\",\"\",\"\"],[],[]]"));
    EXPECT_EQ(got[4][0], QStringLiteral("x_UrlEncode_y"));
    EXPECT_TRUE(got[4][3].startsWith(QStringLiteral("%5B%5B%220%22"))) << got[4][3].toStdString();
    const QString decoded = QUrl::fromPercentEncoding(got[4][3].toUtf8());
    EXPECT_TRUE(decoded.contains(QStringLiteral("第一行")));
    EXPECT_EQ(QJsonDocument::fromJson(decoded.toUtf8()).array().size(), 5);
    // Only the two good queries reached the server.
    qsizetype web = 0;
    for (const peers::TradeRequest& r : server.requests())
        web += r.reqIndex() == 201 ? 1 : 0;
    EXPECT_EQ(web, 2);
}

TEST_F(WebTradeQuery, OtherSessionsAndBadArgumentsSendNothing)
{
    QSignalSpy spy(controller.get(), &KivWebViewController::scriptSent);
    const qsizetype sent = server.requests().size();
    controller->urlCall(QStringLiteral("kiv-frame:CallTQL;;f1;;1234;;%7B%22SessionType%22%3A%22HQ%22%7D;;got"));
    EXPECT_EQ(controller->webParam().formId, QStringLiteral("f1"));
    controller->urlCall(QStringLiteral("kiv-frame:CallTQL;;f2;;1234;;not%20json;;got"));
    EXPECT_EQ(controller->webParam().formId, QStringLiteral("f1"));
    // A query sent after them is the only one the server sees and the only one answered.
    controller->urlCall(query("f3", "1234", "[]", "got"));
    const QList<QStringList> got = answers(spy, 1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0][0], QStringLiteral("f3"));
    EXPECT_EQ(server.requests().size(), sent + 1);
}

// A query whose answer takes longer than an answer may (1.2 s against 1): its call-back hears the time-out, and the
// page's next query, asked after that, gets its own answer only. The late answer is no answer to the next query.
TEST_F(WebTradeQuery, ALateAnswerReachesNoOtherQuerysCallBack)
{
    ETradeComm::Timing timing;
    timing.watchdogTick = std::chrono::milliseconds(50);
    trade.setTiming(timing);
    trade.setNjobtimeout(1);
    server.setHandler(1236, [](const peers::TradeRequest&) {
        return peers::tradeTable({{120, QStringLiteral("客户号")}}, {{QStringLiteral("late")}});
    });
    peers::TradeReplyPlan late;
    late.delayMs = 1200;
    server.setFunctionPlan(1236, late);
    QSignalSpy spy(controller.get(), &KivWebViewController::scriptSent);
    controller->urlCall(query("f1", "1236", "[]", "got"));
    const QList<QStringList> told = answers(spy, 1);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].mid(0, 2), (QStringList{"f1", "1236"}));
    EXPECT_TRUE(told[0][3].startsWith(QStringLiteral("[[\"-100\""))) << told[0][3].toStdString();
    // The next query is asked before the late answer comes; answers come in the order their queries went out.
    controller->urlCall(query("f2", "1234", "[]", "got"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QList<QVariant>& call : spy)
                if (call.at(0).toString().contains(QStringLiteral("第一行")))
                    return true;
            return false;
        },
        kPatienceMs));
    const QList<QStringList> got = answers(spy, 2);
    ASSERT_EQ(got.size(), 2) << "the second call-back had " << got[1].join(u'|').toStdString();
    EXPECT_EQ(got[1].mid(0, 2), (QStringList{"f2", "1234"}));
    const QJsonArray answer = QJsonDocument::fromJson(got[1][3].toUtf8()).array();
    ASSERT_EQ(answer.size(), 5) << got[1][3].toStdString();
    EXPECT_EQ(answer[3].toArray(), (QJsonArray{"001", ""}));
}

// The server writes a query's answer twice. The second is no query's answer: the page's call-back of that query
// hears it once, and the next query's call-back gets its own rows, not the copy's.
TEST_F(WebTradeQuery, AnAnswerWrittenTwiceReachesOneCallBackOnce)
{
    server.setHandler(1236, [](const peers::TradeRequest&) {
        return peers::tradeTable({{120, QStringLiteral("客户号")}}, {{QStringLiteral("早先")}});
    });
    peers::TradeReplyPlan twice;
    twice.twice = true;
    server.setFunctionPlan(1236, twice);
    QSignalSpy spy(controller.get(), &KivWebViewController::scriptSent);
    controller->urlCall(query("f1", "1236", "[]", "got"));
    ASSERT_EQ(answers(spy, 1).size(), 1);
    controller->urlCall(query("f2", "1234", "[]", "got"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QList<QVariant>& call : spy)
                if (call.at(0).toString().contains(QStringLiteral("第一行")))
                    return true;
            return false;
        },
        kPatienceMs));
    const QList<QStringList> got = answers(spy, 2);
    ASSERT_EQ(got.size(), 2) << got.last().join(u'|').toStdString();
    EXPECT_EQ(got[0].mid(0, 2), (QStringList{"f1", "1236"}));
    EXPECT_TRUE(got[0][3].contains(QStringLiteral("早先"))) << got[0][3].toStdString();
    EXPECT_EQ(got[1].mid(0, 2), (QStringList{"f2", "1234"}));
    EXPECT_FALSE(got[1][3].contains(QStringLiteral("早先"))) << got[1][3].toStdString();
}

// A page's query may carry its password: the controller keeps a query's call-back while it waits, never its text.
// The trade lock, the page's window closing (the page's own close command) and the trade logout each end the page's
// part, while the answer still on its way, while the link stays, reaches its own call-back.
TEST_F(WebTradeQuery, AnAnswerOnItsWayAfterTheLockOrThePagesCloseReachesItsOwnCallBack)
{
    server.setHandler(1236, [](const peers::TradeRequest&) {
        return peers::tradeTable({{120, QStringLiteral("客户号")}}, {{QStringLiteral("慢")}});
    });
    peers::TradeReplyPlan slow;
    slow.delayMs = 3000;
    server.setFunctionPlan(1236, slow);
    LoginSDXWindowController sdx(&hub);
    struct Case {
        const char* name;
        KivWebViewController* page;
        std::function<void()> end;
        bool keepsTheLink;
    };
    const Case cases[] = {
        {"the lock", controller.get(), [&] { hub.clientinfos->m_blocking = true; }, true},
        {"the page's close command", sdx.fxcpvc(),
         [&] { sdx.fxcpvc()->urlCall(webCall(QStringLiteral("kivCloseMacDialog"), QStringLiteral("{}"))); }, true},
        {"the logout", controller.get(), [&] { hub.logoutTrade(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub.clientinfos->m_blocking = false;
        QSignalSpy spy(c.page, &KivWebViewController::scriptSent);
        for (const char* form : {"f1", "f2"})
            c.page->urlCall(query(QString::fromLatin1(form), "1234", R"([{"F133":"135790"}])", "got"));
        ASSERT_EQ(answers(spy, 2).size(), 2);
        const int slowAsked = int(std::count_if(server.requests().cbegin(), server.requests().cend(),
                                                [](const peers::TradeRequest& r) { return r.funcId() == 1236; }));
        c.page->urlCall(query("f3", "1236", R"([{"F133":"135790"}])", "got"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::count_if(server.requests().cbegin(), server.requests().cend(),
                                     [](const peers::TradeRequest& r) { return r.funcId() == 1236; }) > slowAsked;
            },
            kPatienceMs));
        c.end();
        ASSERT_TRUE(QTest::qWaitFor([&] { return trade.queuedRequests() == 0 && !trade.brecvingflag(); }, kPatienceMs));
        if (c.keepsTheLink) {
            // The waiting query's answer, late, still goes to its own call-back, once, and to no other.
            const QList<QStringList> got = answers(spy, 3);
            ASSERT_EQ(got.size(), 3);
            EXPECT_EQ(got[2].value(0).toStdString(), "f3");
            EXPECT_TRUE(got[2].value(3).contains(QStringLiteral("慢"))) << got[2].value(3).toStdString();
        }
    }
    EXPECT_FALSE(sdx.mainWindow()->isVisible()) << "the page's window stays";
}

// The server writes the answer of the page's earlier query again ahead of the answer of its next query, while that one
// waits. The copy says what an earlier answer said: the trade client holds it until the link's order shows whose it
// is, and the next query's call-back is called once, with its own rows, written together or apart. Where its own rows
// also say what an earlier answer said, nothing tells them from a copy: the call-back is told the query failed, never
// handed the other query's rows.
struct WebCopyCase {
    const char* name;
    int gapMs;
    bool ownReadBefore; // the next query's rows were read once before
};

void PrintTo(const WebCopyCase& c, std::ostream* os)
{
    *os << c.name;
}

class WebTradeQueryCopies : public WebTradeQuery, public testing::WithParamInterface<WebCopyCase> {};

TEST_P(WebTradeQueryCopies, TheNextQuerysCallBackGetsOnlyItsOwnRowsOnce)
{
    const WebCopyCase& c = GetParam();
    server.answerInOrder(true);
    const QString earlier = peers::tradeTable({{120, QStringLiteral("客户号")}}, {{QStringLiteral("早先")}});
    server.setHandler(1236, [earlier](const peers::TradeRequest&) { return earlier; });
    QSignalSpy spy(controller.get(), &KivWebViewController::scriptSent);
    int calls = 0;
    if (c.ownReadBefore) {
        controller->urlCall(query("f0", "1234", "[]", "got"));
        ASSERT_EQ(answers(spy, ++calls).size(), calls);
    }
    controller->urlCall(query("f1", "1236", "[]", "got"));
    ASSERT_EQ(answers(spy, ++calls).size(), calls);
    const int asked = std::count_if(server.requests().cbegin(), server.requests().cend(),
                                    [](const peers::TradeRequest& r) { return r.funcId() == 1234; });
    peers::TradeReplyPlan copy;
    copy.ahead = earlier;
    copy.aheadGapMs = c.gapMs;
    server.planReplies({copy});
    controller->urlCall(query("f2", "1234", "[]", "got"));
    const auto toF2 = [&] {
        QStringList texts;
        for (const QStringList& call : answers(spy, 0))
            if (call.value(0) == QStringLiteral("f2"))
                texts << call.value(3);
        return texts;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toF2().isEmpty(); }, kPatienceMs));
    QTest::qWait(c.gapMs + 400);
    const QStringList got = toF2();
    ASSERT_EQ(got.size(), 1) << got.join(u'|').toStdString();
    EXPECT_FALSE(got.first().contains(QStringLiteral("早先"))) << got.first().toStdString();
    EXPECT_EQ(got.first().contains(QStringLiteral("第一行")), !c.ownReadBefore) << got.first().toStdString();
    const int askedSince = std::count_if(server.requests().cbegin(), server.requests().cend(),
                                         [](const peers::TradeRequest& r) { return r.funcId() == 1234; }) -
                           asked;
    EXPECT_EQ(askedSince, 1);
}

INSTANTIATE_TEST_SUITE_P(
    ACopyAheadOfTheNextQuerysAnswer, WebTradeQueryCopies,
    testing::Values(WebCopyCase{"written together", 0, false}, WebCopyCase{"written apart", 300, false},
                    WebCopyCase{"its own rows read before, written apart", 300, true}),
    [](const testing::TestParamInfo<WebCopyCase>& info) {
        return QString::fromLatin1(info.param.name)
            .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"))
            .toStdString();
    });

} // namespace
