// Information titles and texts of the quote server (4630, 4631), also against the loopback market, and the
// information pages of the web server, fetched from a loopback HTTP server.

#include "HubFixture.h"
#include "LoopbackHttp.h"

#include "client/protocol/AsyncReceiver.h"
#include "peers/MarketCharts.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "support/MarketMoment.h"
#include "support/Patience.h"
#include "platform/TextCodec.h"

#include <QTest>
#include <QVariant>
#include <QtEndian>

namespace {

// Appends the value in little-endian order; T fixes its width, so each call names it.
template <typename T>
void put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    out.append(bytes, sizeof(T));
}

// Exactly width bytes, cut or padded with zeros, so that the fields behind it keep their places.
QByteArray fixed(const QByteArray& bytes, qsizetype width)
{
    return bytes.left(width) + QByteArray(width - std::min(width, bytes.size()), '\0');
}

// One title as the server sends it: 12 bytes of numbers, 121 of title, 4 + 1 + 1 of ids, 31 of
// source, 1 of format and 201 of address, 372 in all. The cut-reply test below relies on that sum.
QByteArray titleRecord(qint32 id, const QString& title, const QByteArray& url)
{
    QByteArray r;
    put<qint32>(r, id);
    put<qint32>(r, 20261211);
    put<qint32>(r, 93000);
    r += fixed(encodeGb18030(title), 121);
    put<qint32>(r, 7);
    r += char(1);
    r += char(2);
    r += fixed(encodeGb18030(QStringLiteral("交易所")), 31);
    r += char(3);
    r += fixed(url, 201);
    return r;
}

// Puts the 16-byte header in front, so the bodies in these tests count their offsets from behind
// it.
HqResultData reply(const QByteArray& body)
{
    const QByteArray bytes = QByteArray(16, '\0') + body;
    return HqResultData{qint32(bytes.size()), 1, bytes};
}

} // namespace

TEST(InformationTitles, Bodies)
{
    // The single-stock screen's request for 600000 of market 1.
    const QByteArray screen =
        EGetData::getInfoTitleDataReq(3, 0, 1, QStringLiteral("600000"), 1, QString(), QString());
    // 4630 is 0x1216 and goes out as 16 12. Eleven bytes stand before the code; the code takes 6,
    // and 57 zeros fill the body up to 74.
    EXPECT_EQ(screen, QByteArray::fromHex("1612030000000001000100") + "600000" + QByteArray(5 + 11 + 11 + 30, '\0'));
    EXPECT_EQ(screen.size(), 74);

    // A 12-byte code leaves no padding: the industry text starts at 23, and the body still ends at 74.
    const QByteArray longCode = EGetData::getInfoTitleDataReq(3, 0, 1, QStringLiteral("ABCDEFGHIJKL"), 1,
                                                              QStringLiteral("hy"), QStringLiteral("fl"));
    ASSERT_EQ(longCode.size(), 74);
    EXPECT_EQ(longCode.mid(11, 12), "ABCDEFGHIJKL");
    EXPECT_EQ(longCode.mid(23, 2), "hy");
    EXPECT_EQ(longCode.mid(33, 2), "fl");

    const QByteArray text = EGetData::getInfoTextDataReq(2, 9, 5, QStringLiteral("info/600000/1.txt"));
    // The request number takes 2 bytes, three numbers 4 each, and the path a zero-padded field of
    // 100: 2 + 12 + 100 = 114.
    ASSERT_EQ(text.size(), 114);
    EXPECT_EQ(text.left(14), QByteArray::fromHex("1712" "02000000" "09000000" "05000000"));
    EXPECT_EQ(text.mid(14), fixed("info/600000/1.txt", 100));
}

TEST(InformationTitles, TitleReplies)
{
    QByteArray body;
    put<quint32>(body, 12);
    put<qint32>(body, -1); // not read
    put<qint16>(body, 2);
    body += titleRecord(5, QStringLiteral("公告一"), "info/a.txt");
    // This address fills all 201 bytes and has no closing zero, so reading must stop at the
    // field's end.
    body += titleRecord(6, QStringLiteral("公告二"), QByteArray(201, 'u'));
    QVariantMap values;
    EGetData::getInfoTitleDataAns(reply(body), values);
    EXPECT_EQ(values.value("RESULTSTAT").toString(), "1");
    EXPECT_EQ(values.value("TOTALNUM").toString(), "12");
    EXPECT_EQ(values.value("TITLENUM").toString(), "2");
    const auto titles = values.value("INFOTITLE").value<QList<MineInfo>>();
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0].rec_ID, 5);
    EXPECT_EQ(titles[0].time_ymd, 20261211);
    EXPECT_EQ(titles[0].theTime, 93000);
    // The title takes 6 bytes of its 121, and the 115 zeros behind it stay in the text. Unlike the
    // address, it has to be cut by whoever shows it.
    EXPECT_EQ(titles[0].theTitle, QStringLiteral("公告一") + QString(121 - 6, QChar(0))); // whole field
    EXPECT_EQ(titles[0].type_id, 7);
    EXPECT_EQ(titles[0].show_id, 1);
    EXPECT_EQ(titles[0].proc_id, 2);
    EXPECT_EQ(titles[0].infoSrc.left(3), "交易所");
    // 31 bytes less the 6 used leave 25 zeros, plus 3 characters.
    EXPECT_EQ(titles[0].infoSrc.size(), 31 - 6 + 3);
    EXPECT_EQ(titles[0].info_format, 3);
    EXPECT_EQ(titles[0].infoURL, "info/a.txt"); // cut at its first zero
    EXPECT_EQ(titles[1].infoURL, QString(201, QLatin1Char('u')));

    // No titles: no list. A count beyond the reply: the whole records only.
    QByteArray none;
    put<quint32>(none, 0);
    put<qint32>(none, 0);
    put<qint16>(none, 0);
    values.clear();
    EGetData::getInfoTitleDataAns(reply(none), values);
    EXPECT_EQ(values.value("TITLENUM").toString(), "0");
    // Test for the key before reading the list: with a count of 0 it is absent, while "TITLENUM"
    // is still there.
    EXPECT_FALSE(values.contains("INFOTITLE"));
    // The 10 bytes in front of the records, one whole record of 372 and 100 bytes of the second.
    QByteArray cut = body.left(10 + 372 + 100);
    values.clear();
    EGetData::getInfoTitleDataAns(reply(cut), values);
    // "TITLENUM" repeats the announced count even when fewer records were decoded; the list's own
    // size tells how many can be read.
    EXPECT_EQ(values.value("TITLENUM").toString(), "2");
    EXPECT_EQ(values.value("INFOTITLE").value<QList<MineInfo>>().size(), 1);
}

TEST(InformationTitles, TextReplies)
{
    // The length is given apart from the bytes, so a case can announce more or less than it sends.
    const auto text = [](qint32 length, const QByteArray& bytes) {
        QByteArray body(4, '\x66'); // not read
        put<qint32>(body, length);
        QVariantMap values;
        EGetData::getInfoTextDataAns(reply(body + bytes), values);
        return values;
    };
    const QByteArray news = encodeGb18030(QStringLiteral("公司公告"));

    QVariantMap values = text(qint32(news.size()), news);
    EXPECT_EQ(values.value("TOTALNUM").toString(), QString::number(news.size()));
    EXPECT_EQ(values.value("INFODATA").toByteArray(), news);
    EXPECT_EQ(values.value("INFOTEXT").toString(), "公司公告");

    // A zero byte ends the text; the data keeps every byte.
    values = text(5, QByteArray("ab\0cd", 5));
    EXPECT_EQ(values.value("INFOTEXT").toString(), "ab");
    EXPECT_EQ(values.value("INFODATA").toByteArray(), QByteArray("ab\0cd", 5));

    // A text cut inside its last character loses that character.
    values = text(qint32(news.size() - 1), news.left(news.size() - 1));
    // Seven bytes hold three whole characters and the first half of a fourth.
    EXPECT_EQ(values.value("INFOTEXT").toString(), "公司公");

    // Lengths are held to the bytes present; none or a negative one gives an empty text.
    values = text(1000, news);
    // The total keeps the announced 1000, while data and text hold just the bytes that came.
    EXPECT_EQ(values.value("TOTALNUM").toString(), "1000");
    EXPECT_EQ(values.value("INFODATA").toByteArray(), news);
    EXPECT_EQ(values.value("INFOTEXT").toString(), "公司公告");
    // The last value is the smallest 32-bit number, which stays negative even when its sign is
    // turned, so a check has to compare and not negate.
    for (qint32 length : {0, -1, qint32(0x80000000)}) {
        values = text(length, news);
        EXPECT_EQ(values.value("INFOTEXT").toString(), "") << length;
        EXPECT_TRUE(values.value("INFODATA").toByteArray().isEmpty()) << length;
    }
    values.clear();
    // Two bytes end before the length field, which then reads as 0.
    EGetData::getInfoTextDataAns(reply(QByteArray(2, '\0')), values);
    EXPECT_EQ(values.value("TOTALNUM").toString(), "0");
    EXPECT_EQ(values.value("INFOTEXT").toString(), "");
}

// 4630 and 4631 against the loopback market: the title's address names the file the text comes from.
TEST_F(HubFixture, InformationFromTheLoopbackMarket)
{
    peers::SyntheticMarket market;
    // A fixed trading morning keeps the answers independent of the hour at which the test runs.
    market.clock = [] { return support::tradingMorning(); };
    peers::MarketCharts charts(market);
    peers::QuoteServer server;
    charts.serveOn(server);
    // Port 0 lets the system choose a free one. It is known only once the server listens, so the
    // configuration that names it is written afterwards, and the hub is initialised last.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    writeConfiguration({QStringLiteral("127.0.0.1:%1").arg(server.serverPort())}, {}, false);
    hub.InitHqInfo();

    // Collects each reply in order of arrival, for the exchange below to wait on.
    struct Receiver : AsyncReceiver {
        void OnReceiveData(qint32, qint32, const HqResultData& result) override { results << result; }
        QList<HqResultData> results;
    } receiver;
    // Registering the receiver gives the window number; sending with that number brings the
    // replies back to it.
    const qint32 window = quote.areceiver()->SetWinobjs(&receiver);
    // Sends one request and waits for its reply. The number of results is noted before sending,
    // and the wait runs the event loop until it grows or patience ends. If nothing has ever
    // arrived, value() gives an empty result instead of reading outside the list.
    const auto exchange = [&](const QByteArray& body) {
        const qsizetype before = receiver.results.size();
        EXPECT_TRUE(quote.AsyncSendData(body, qint32(body.size()), window, 1));
        EXPECT_TRUE(QTest::qWaitFor([&] { return receiver.results.size() > before; }, support::kPatienceMs));
        return receiver.results.value(receiver.results.size() - 1);
    };

    QVariantMap titles;
    EGetData::getInfoTitleDataAns(
        exchange(EGetData::getInfoTitleDataReq(3, 1, 2, QStringLiteral("600000"), 1, QString(), QString())), titles);
    // The total counts the titles on the server, the second number those in this reply.
    EXPECT_EQ(titles.value("TOTALNUM").toString(), "6");
    EXPECT_EQ(titles.value("TITLENUM").toString(), "2");
    const auto list = titles.value("INFOTITLE").value<QList<MineInfo>>();
    // Stops the test here if the list is short, because the lines below index into it.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].infoURL, "info/600000/2.txt");
    EXPECT_TRUE(EGetData::textUpToZero(list[0].theTitle).endsWith(QStringLiteral("第2号公告")));

    QVariantMap text;
    EGetData::getInfoTextDataAns(exchange(EGetData::getInfoTextDataReq(0, 0, 1, list[0].infoURL)), text);
    EXPECT_TRUE(text.value("INFOTEXT").toString().contains(QStringLiteral("第2号公告")));
    EXPECT_GT(text.value("TOTALNUM").toString().toInt(), 0);
}

// Adds an HTTP server on the loopback to the hub fixture. The address given to the hub differs
// from that server's, so a completed link cannot be confused with the address its page was fetched
// from.
class InformationPages : public HubFixture {
protected:
    void SetUp() override
    {
        // The base fixture sets itself up first; the address is then put on the prepared hub.
        HubFixture::SetUp();
        hub.infoServerAddress = QStringLiteral("news.example:8000");
    }
    LoopbackHttp http;
};

TEST_F(InformationPages, TitlePage)
{
    // Five cases: a relative link, an absolute one closed by an upper-case tag, a relative and an
    // absolute one with an escaped ampersand, and a broken one that must yield no entry.
    http.pages["/list.html"] = "<ul><li><a href=\"news/1.html\">First</a></li>"
                               "<li><a href=\"http://other.example/2.html\">Second</A></li>"
                               "<li><a href=\"show.asp?id=3&amp;t=1\">Third</a></li>"
                               "<li><a href=\"http://other.example/4.asp?x=1&amp;y=2\">Fourth</a></li>"
                               "<li>a href=\"broken\" without its end</li>";
    // In this state the received bytes are counted in dataRec_3G and dataRec stays at 0.
    hub.netStat = 2;
    // Starts with one empty entry, so the four links found make five and the first real one is at
    // index 1.
    QList<InfoUnit> links(1);
    hub.getInformationTitleData(http.url(QStringLiteral("/list.html")), links);
    ASSERT_EQ(links.size(), 5);
    EXPECT_EQ(links[1].href, "http://news.example:8000/news/1.html");
    EXPECT_EQ(links[1].title, "First");
    EXPECT_EQ(links[2].href, "http://other.example/2.html");
    EXPECT_EQ(links[2].title, "Second");
    // The escaped ampersand is turned back into a plain one, so the address can be requested as it
    // stands.
    EXPECT_EQ(links[3].href, "http://news.example:8000/show.asp?id=3&t=1");
    // An escaped ampersand always gets the server address, even in front of an absolute link.
    EXPECT_EQ(links[4].href, "http://news.example:8000/http://other.example/4.asp?x=1&y=2");
    EXPECT_EQ(links[4].title, "Fourth");
    // What is counted is the size of the page itself, without the HTTP headers.
    EXPECT_FLOAT_EQ(hub.dataRec_3G, float(http.pages["/list.html"].size()));
    EXPECT_FLOAT_EQ(hub.dataRec, 0.f);

    // A failed fetch adds nothing and counts nothing.
    hub.getInformationTitleData(http.url(QStringLiteral("/missing.html")), links);
    EXPECT_EQ(links.size(), 5);
    EXPECT_FLOAT_EQ(hub.dataRec_3G, float(http.pages["/list.html"].size()));
}

TEST_F(InformationPages, TextPage)
{
    // Title, time and content stand in one paragraph, parted by line breaks. The blanks and tabs
    // around the content are there to show that they are removed.
    http.pages["/1.html"] = "<html><p>标题<br/>2026-12-11 09:30<br/> \t 正文内容 \t </p></html>";
    http.pages["/plain.html"] = "<html>nothing here</html>";
    // Here the second break and the closing tag are missing, so there is no content to take, and
    // the title and time that are present must not be stored either.
    http.pages["/open.html"] = "<p>title<br/>time only";
    EXPECT_EQ(hub.getInformationTextData(http.url(QStringLiteral("/1.html"))), "正文内容");
    EXPECT_EQ(hub.currTitleString, "标题");
    EXPECT_EQ(hub.currTimeString, "2026-12-11 09:30");
    EXPECT_FLOAT_EQ(hub.dataRec, float(http.pages["/1.html"].size()));

    // Pages without content leave the three texts as they were.
    for (const char* page : {"/plain.html", "/open.html", "/missing.html"}) {
        // The call answers with the last content it found, so the result alone does not tell a
        // caller whether this page was read.
        EXPECT_EQ(hub.getInformationTextData(http.url(QString::fromLatin1(page))), "正文内容") << page;
        EXPECT_EQ(hub.currTitleString, "标题") << page;
        EXPECT_EQ(hub.currTimeString, "2026-12-11 09:30") << page;
    }
}
