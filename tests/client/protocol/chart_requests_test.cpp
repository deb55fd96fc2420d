// Chart, F10 and tick functions of the data hub: request bodies byte for byte, the section and text replies, the
// tick replies, and the minute and K-line replies the quote client keeps, delivered by the loopback quote server.

#include "HubFixture.h"

#include "client/protocol/AsyncReceiver.h"
#include "client/protocol/MarketServerThread.h"
#include "peers/QuoteServer.h"
#include "platform/TextCodec.h"
#include "support/Patience.h"

#include <QTest>
#include <QVariant>
#include <QtEndian>

namespace {

// A reply: the 16-byte header, then whatever the test appends.
class ReplyBytes {
public:
    ReplyBytes() : m_bytes(16, '\0') {}
    template <typename T>
    ReplyBytes& add(T value)
    {
        char bytes[sizeof(T)];
        qToLittleEndian<T>(value, bytes);
        m_bytes.append(bytes, sizeof(T));
        return *this;
    }
    ReplyBytes& raw(const QByteArray& bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    ReplyBytes& fixed(const QByteArray& bytes, qsizetype width)
    {
        m_bytes.append(bytes.left(width));
        m_bytes.append(QByteArray(width - std::min(width, bytes.size()), '\0'));
        return *this;
    }
    ReplyBytes& cut(qsizetype size)
    {
        m_bytes.truncate(size);
        return *this;
    }
    QByteArray body() const { return m_bytes.mid(16); }
    HqResultData result() const { return HqResultData{qint32(m_bytes.size()), 1, m_bytes}; }

private:
    QByteArray m_bytes;
};

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

ReplyBytes& tick(ReplyBytes& r, qint16 minute, float price, qint32 volume, qint16 flag)
{
    return r.add<qint16>(minute).add<float>(price).add<qint32>(volume).add<qint16>(flag);
}

class Deliveries : public AsyncReceiver {
public:
    void OnReceiveData(qint32 funcId, qint32, const HqResultData& result) override
    {
        functions << funcId;
        results << result;
    }
    QList<qint32> functions;
    QList<HqResultData> results;
};

} // namespace

TEST(ChartRequests, Bodies)
{
    // 4617: market 1, code 600000, daily period, bars 0..120, flags 13, latest 30 ticks (start -1).
    EXPECT_EQ(EGetData::getCombDataReq(QStringLiteral("600000"), 1, 13, 4, 1, 0, 120, -1, 30),
              hex("0912" "0100" "363030303030" "0400" "0100" "0000" "7800" "0d000000" "ffff" "1e00"));
    EXPECT_EQ(EGetData::getCombDataReqEx(QStringLiteral("000001"), 0, 0x2b, 5, 1, 240, 60, -1, 20, 1, 0),
              hex("0912" "0000" "303030303031" "0500" "0100" "f000" "3c00" "2b000000" "ffff" "1400" "01000000"
                  "00000000"));

    EXPECT_EQ(EGetData::getF10CFGReq_ALL(QStringLiteral("600000"), 1), hex("7310" "0100" "363030303030" "0000" "0000"));
    EXPECT_EQ(EGetData::getF10CFGReq(QStringLiteral("600000"), 1), hex("0312" "0100" "363030303030" "0000" "0000"));
    EXPECT_EQ(EGetData::getTickDataReqEx(QStringLiteral("000002"), 0, 10, 50),
              hex("0012" "0000" "303030303032" "0a00" "3200"));

    // 4212: the path fills its 80-byte slot; offset, length and the section number twice follow at 92.
    const QByteArray text = EGetData::getF10TxtReqEx(QStringLiteral("000001"), 0, 2, QStringLiteral("000001.txt"),
                                                     1234, 567);
    ASSERT_EQ(text.size(), 104);
    EXPECT_EQ(text.left(12), hex("7410" "0000" "303030303031" "0200"));
    EXPECT_EQ(text.mid(12, 80), QByteArray("000001.txt") + QByteArray(70, '\0'));
    EXPECT_EQ(text.mid(92), hex("d2040000" "37020000" "0200" "0200"));

    // A path longer than the slot is cut to it, so nothing after it moves.
    const QByteArray longPath(100, 'p');
    const QByteArray cut = EGetData::getF10TxtReqEx(QStringLiteral("000001"), 0, 2, QString::fromLatin1(longPath),
                                                    7, 8);
    ASSERT_EQ(cut.size(), 104);
    EXPECT_EQ(cut.mid(12, 80), longPath.left(80));
    EXPECT_EQ(qFromLittleEndian<qint32>(cut.constData() + 92), 7);

    // 4612 appends the path without padding: the fields after it move with the path.
    EXPECT_EQ(EGetData::getF10TxtReq(QStringLiteral("000001"), 0, 1, QStringLiteral("a.txt"), 16, 32),
              hex("0412" "0000" "303030303031" "0100") + "a.txt" + hex("10000000" "20000000" "0100" "0100"));
}

TEST(ChartRequests, EveryCodeTakesItsSixByteSlot)
{
    // Whatever the code's length, it is cut or zero-filled to six bytes and the fields after it keep their offsets.
    const char* codes[] = {"", "60000", "600000", "6000001", "60000012345678901234"};
    for (const char* text : codes) {
        const QString code = QString::fromLatin1(text);
        const QByteArray slot = QByteArray(text).left(6).leftJustified(6, '\0');
        SCOPED_TRACE(text);

        const QByteArray combined = EGetData::getCombDataReq(code, 1, 13, 4, 1, 0, 120, -1, 30);
        ASSERT_EQ(combined.size(), 26);
        EXPECT_EQ(combined.mid(4, 6), slot);
        EXPECT_EQ(combined.mid(10), hex("0400" "0100" "0000" "7800" "0d000000" "ffff" "1e00"));

        const QByteArray sections = EGetData::getF10CFGReq_ALL(code, 1);
        ASSERT_EQ(sections.size(), 14);
        EXPECT_EQ(sections.mid(4, 6), slot);

        const QByteArray f10 = EGetData::getF10TxtReqEx(code, 0, 2, QStringLiteral("a.txt"), 1234, 567);
        ASSERT_EQ(f10.size(), 104);
        EXPECT_EQ(f10.mid(4, 6), slot);
        EXPECT_EQ(f10.mid(92), hex("d2040000" "37020000" "0200" "0200"));

        const QByteArray ticks = EGetData::getTickDataReqEx(code, 0, 10, 50);
        EXPECT_EQ(ticks.mid(4), slot + hex("0a00" "3200"));

        const QByteArray history = EGetData::getHisMinuteDataReq(code, 1, 20240105);
        EXPECT_EQ(history.mid(4), slot + hex("e9d63401"));
    }
}

TEST(ChartRequests, F10SectionLists)
{
    const QByteArray title64(64, 'T'); // no terminating zero: the title ends with its slot
    ReplyBytes r;
    r.add<qint16>(3);
    r.raw(title64).fixed("f10/600000.txt", 80).add<qint32>(0).add<qint32>(300);
    r.fixed(encodeGb18030(QStringLiteral("股本结构")), 64).fixed("f10/600000.txt", 80).add<qint32>(300).add<qint32>(50);
    r.fixed("cut", 64); // the third record ends early
    QList<F10Title_Unit> sections(1); // the caller's list is not emptied
    EGetData::getF10CFGAsn_ALL(r.result(), sections);
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[1].sTitle, QString::fromLatin1(title64));
    EXPECT_EQ(sections[1].sFilePath, "f10/600000.txt");
    EXPECT_EQ(sections[1].nLength, 300);
    EXPECT_EQ(sections[2].sTitle, "股本结构");
    EXPECT_EQ(sections[2].nOffset, 300);

    // The older list: 100-byte records, title and path decoded whole, refilling the hub's list.
    EComm quote;
    ETradeComm trade;
    EGetData hub(&quote, &trade);
    hub.f10title_data = QList<F10Title_Unit>(5);
    ReplyBytes old;
    old.add<qint16>(1).fixed("F10", 12).fixed("a.txt", 80).add<qint32>(8).add<qint32>(9);
    hub.getF10CFGAsn(old.result());
    ASSERT_EQ(hub.f10title_data.size(), 1);
    EXPECT_EQ(hub.f10title_data[0].sTitle, QString::fromLatin1("F10\0\0\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(hub.f10title_data[0].nOffset, 8);
    EXPECT_EQ(hub.f10title_data[0].nLength, 9);
}

TEST(ChartRequests, F10Texts)
{
    const auto reply = [](qint16 length, const QByteArray& text) {
        ReplyBytes r;
        r.raw(QByteArray(10, '\0')).add<qint16>(length).raw(text);
        return r;
    };
    // The text ends at its first zero byte even when the length says more.
    QByteArray withZero(100, 'a');
    withZero[10] = '\0';
    EXPECT_EQ(EGetData::getF10TxtAsnEx(reply(100, withZero).result()), QString(10, QLatin1Char('a')));

    // Vertical rules become blanks, crossings and corners become horizontal rules.
    const QString table = QStringLiteral("┌─┬─┐\nA｜B│C\n├─┼─┤\n└─┴─┘");
    const QByteArray gb = encodeGb18030(table);
    EXPECT_EQ(EGetData::getF10TxtAsnEx(reply(qint16(gb.size()), gb).result()),
              QStringLiteral("─────\nA   B   C\n─────\n─────"));

    // A length past the end of the reply reads what is there; none or a negative one gives the empty text.
    EXPECT_EQ(EGetData::getF10TxtAsnEx(reply(500, "short").result()), "short");
    EXPECT_EQ(EGetData::getF10TxtAsnEx(reply(0, "ignored").result()), "");
    EXPECT_EQ(EGetData::getF10TxtAsnEx(reply(-3, "ignored").result()), "");
    EXPECT_EQ(EGetData::getF10TxtAsnEx(ReplyBytes().result()), "");

    // The older text is taken as it stands, zero bytes and rules included, and kept by the hub.
    EComm quote;
    ETradeComm trade;
    EGetData hub(&quote, &trade);
    const QByteArray raw = encodeGb18030(QStringLiteral("甲│")) + QByteArray(1, '\0') + "b";
    const QString expected = QStringLiteral("甲│") + QChar(0) + QLatin1Char('b');
    EXPECT_EQ(hub.getF10TxtAsn(reply(qint16(raw.size()), raw).result()), expected);
    EXPECT_EQ(hub.f10Txt_data, expected);
}

TEST(ChartRequests, TickReplies)
{
    ReplyBytes plain;
    plain.add<qint16>(4).raw(QByteArray(6, '\x55'));
    tick(plain, 930, 10.5f, 100, 1);
    tick(plain, 0, 99.f, 1, 0); // no minute: skipped, its 12 bytes still taken
    tick(plain, 931, 10.51f, 200, -1);
    tick(plain, 932, 10.49f, 300, 0);
    QList<TickInfo> ticks;
    EGetData::getTIckDaraAns(ticks, plain.result());
    ASSERT_EQ(ticks.size(), 3);
    EXPECT_EQ(ticks[0].minute, 930);
    EXPECT_FLOAT_EQ(ticks[0].nowPrice, 10.5f);
    EXPECT_EQ(ticks[1].minute, 931);
    EXPECT_EQ(ticks[1].inOutFlag, -1);
    EXPECT_EQ(ticks[2].nowVol, 300);

    ReplyBytes ex;
    ex.add<qint16>(2).add<qint16>(-7).add<quint64>(0x0102030405060708ULL);
    tick(ex, 1455, 8.f, 5, 0);
    tick(ex, 1456, 8.1f, 6, 1);
    QVariantList list{QStringLiteral("kept")};
    EXPECT_EQ(EGetData::getTIckDaraAnsEx(list, ex.result()), 0x0102030405060708ULL);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[1].value<TickInfo>().minute, 1455);
    EXPECT_EQ(list[2].value<TickInfo>().nowVol, 6);
    EXPECT_EQ(list[3].toString(), "-7");

    // No ticks still appends the value; a count larger than the reply stops at the last whole record.
    QVariantList none;
    ReplyBytes empty;
    empty.add<qint16>(0).add<qint16>(3);
    EXPECT_EQ(EGetData::getTIckDaraAnsEx(none, empty.result()), 0u);
    EXPECT_EQ(none, QVariantList{QStringLiteral("3")});
    ReplyBytes cut;
    cut.add<qint16>(30000).raw(QByteArray(6, '\0'));
    tick(cut, 930, 1.f, 1, 0);
    tick(cut, 931, 1.f, 1, 0).cut(16 + 8 + 12 + 5);
    ticks.clear();
    EGetData::getTIckDaraAns(ticks, cut.result());
    EXPECT_EQ(ticks.size(), 1);
}

// The minute and K-line parsers read the reply the quote client keeps; the loopback server delivers it.
class KeptReplies : public HubFixture {
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        writeConfiguration({QStringLiteral("127.0.0.1:%1").arg(server.serverPort())}, {}, false);
        hub.InitHqInfo();
        window = quote.areceiver()->SetWinobjs(&receiver);
    }

    // Sends the body and waits for its reply to become the quote client's kept reply.
    void exchange(const QByteArray& body)
    {
        const qsizetype before = receiver.results.size();
        ASSERT_TRUE(quote.AsyncSendData(body, qint32(body.size()), window, 1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.results.size() > before; }, support::kPatienceMs));
        ASSERT_EQ(receiver.results.last().resultStat, 1);
    }

    peers::QuoteServer server;
    Deliveries receiver;
    qint32 window = 0;
};

TEST_F(KeptReplies, MinutesOfAnIndexAndOfAStock)
{
    ReplyBytes minutes;
    minutes.add<qint16>(2);
    minutes.add<qint16>(571).add<float>(10.5f).add<float>(10.2f).add<qint32>(12345);
    minutes.add<qint16>(572).add<float>(9.5f).add<float>(10.1f).add<qint32>(-12345);
    server.setHandler(4606, [&minutes](const peers::QuoteRequest&) { return minutes.body(); });

    hub.currHpAns.closeP = 10.f;
    hub.currHpAns.zsflag = 1;
    exchange(hex("fe11" "0100" "393939393939"));
    hub.minute_data = QList<Minute_Unit>(7);
    hub.getMinuteDataAsn();
    ASSERT_EQ(hub.minute_data.size(), 2);
    EXPECT_EQ(hub.minute_data[0].minute, 571);
    EXPECT_EQ(hub.minute_data[0].nowvol, 123); // an index's volume in hundreds
    EXPECT_EQ(hub.minute_data[1].nowvol, -123);
    EXPECT_FLOAT_EQ(hub.minute_data[0].zaf, 5.f);
    EXPECT_FLOAT_EQ(hub.minute_data[1].zaf, -5.f);
    EXPECT_FLOAT_EQ(hub.minute_data[1].average, 10.1f);

    // A stock keeps its volume; without a previous close the change is 0, not a division by zero.
    hub.currHpAns.zsflag = 0;
    hub.currHpAns.closeP = 0;
    hub.getMinuteDataAsn();
    EXPECT_EQ(hub.minute_data[0].nowvol, 12345);
    EXPECT_FLOAT_EQ(hub.minute_data[0].zaf, 0.f);
}

TEST_F(KeptReplies, KLineBars)
{
    ReplyBytes bars;
    bars.add<qint16>(3);
    bars.add<qint32>(20261211).add<qint32>(0);
    for (float v : {10.f, 11.f, 9.5f, 10.5f, 1.5e6f})
        bars.add<float>(v);
    bars.add<qint32>(5000);
    bars.add<qint32>(20261212).add<qint32>(575).cut(16 + 2 + 32 + 12); // the second bar ends early
    server.setHandler(4607, [&bars](const peers::QuoteRequest&) { return bars.body(); });

    exchange(hex("ff11" "0000" "303030303031" "0400" "0100" "0000" "0300"));
    hub.analyse_data = QList<Analyse_Unit>(4);
    hub.getAnalyseDataAsn();
    ASSERT_EQ(hub.analyse_data.size(), 1);
    const Analyse_Unit& bar = hub.analyse_data[0];
    EXPECT_EQ(bar.date, 20261211);
    EXPECT_FLOAT_EQ(bar.highp, 11.f);
    EXPECT_FLOAT_EQ(bar.closep, 10.5f);
    EXPECT_FLOAT_EQ(bar.amount, 1.5e6f);
    EXPECT_EQ(bar.volumn, 5000);
    EXPECT_FLOAT_EQ(bar.maFive, 0.f);

    // Without a kept reply the lists are empty.
    EComm idle;
    ETradeComm idleTrade;
    EGetData other(&idle, &idleTrade);
    other.getAnalyseDataAsn();
    EXPECT_TRUE(other.analyse_data.isEmpty());
}

// The synchronous builders send through the quote client's blocking exchange, so the server runs on a thread.
TEST_F(HubFixture, SynchronousChartRequests)
{
    MarketServerThread market;
    ASSERT_TRUE(market.listening());
    QByteArray minutes;
    {
        ReplyBytes r;
        r.add<qint16>(1).add<qint16>(571).add<float>(10.5f).add<float>(10.2f).add<qint32>(800);
        minutes = r.body();
    }
    market.run([&market, minutes] {
        market.server().setHandler(4606, [minutes](const peers::QuoteRequest&) { return minutes; });
        market.server().setHandler(4607, [](const peers::QuoteRequest&) { return QByteArray(2, '\0'); });
        market.server().setHandler(4608, [](const peers::QuoteRequest&) { return QByteArray(2, '\0'); });
    });
    writeConfiguration({QStringLiteral("127.0.0.1:%1").arg(market.port())}, {}, false);
    hub.InitHqInfo();

    hub.currHpAns.closeP = 10.f;
    hub.getMinuteDataReq(QStringLiteral("600000"), 1);
    hub.getMinuteDataAsn();
    ASSERT_EQ(hub.minute_data.size(), 1);
    EXPECT_EQ(hub.minute_data[0].nowvol, 800);
    EXPECT_FLOAT_EQ(hub.minute_data[0].zaf, 5.f);

    hub.getAnalyseDataReq(QStringLiteral("600000"), 1, 5, 1, 20, 60);
    hub.getTickDataReq(QStringLiteral("000001"), 0, -1, 30);
    QList<QByteArray> bodies;
    market.run([&market, &bodies] {
        for (const peers::QuoteRequest& request : market.server().requests())
            bodies << request.body;
    });
    EXPECT_EQ(bodies, (QList<QByteArray>{hex("fe11" "0100" "363030303030"),
                                         hex("ff11" "0100" "363030303030" "0500" "0100" "1400" "3c00"),
                                         hex("0012" "0000" "303030303031" "ffff" "1e00")}));
}
