// The combined quote-and-chart answer (4617): replies written by a small encoder, section by section, and the
// same function end to end against the loopback quote server's made-up market.

#include "HubFixture.h"

#include "client/protocol/AsyncReceiver.h"
#include "client/records/FinanceRecords.h"
#include "peers/MarketCharts.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "platform/TextCodec.h"
#include "support/Patience.h"

#include <QTest>
#include <QVariant>
#include <QtEndian>

#include <map>

namespace {

template <typename T>
void put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    out.append(bytes, sizeof(T));
}

struct QuoteFields {
    qint16 setcode = 1;
    QByteArray code = "600000";
    QString name = QStringLiteral("浦发");
    float close = 10.f, open = 10.1f, high = 10.8f, low = 9.9f, now = 10.5f;
    qint32 volume = 20000;
    float bid1 = 10.49f, ask1 = 10.5f;
    float activeCapital = 1000.f;
};

struct Bar {
    qint32 date = 20261211;
    qint32 volume = 5000;
};

struct Tick {
    qint16 minute = 930;
    float price = 10.f;
    qint32 volume = 1;
};

// Writes 4617 replies: each section appends its bytes, and the sections go out in their bit order whatever
// order the test adds them in.
class CombinedReply {
public:
    CombinedReply& quote(const QuoteFields& q)
    {
        QByteArray s(8, '\x77'); // not read
        put<qint16>(s, q.setcode);
        s.append(q.code.leftJustified(6, '\0', true));
        s.append(encodeGb18030(q.name).leftJustified(8, '\0', true));
        for (float v : {q.close, q.open, q.high, q.low, q.now})
            put<float>(s, v);
        put<qint32>(s, q.volume);
        put<qint32>(s, 7);        // nowVol
        put<float>(s, 1.5e6f);    // amount
        put<float>(s, 1.f);       // inside
        put<float>(s, 2.f);       // outside
        for (int i = 0; i < 5; ++i)
            put<float>(s, i == 0 ? q.bid1 : q.bid1 - 0.01f * float(i));
        for (int i = 0; i < 5; ++i)
            put<qint32>(s, 100 + i);
        for (int i = 0; i < 5; ++i)
            put<float>(s, i == 0 ? q.ask1 : q.ask1 + 0.01f * float(i));
        for (int i = 0; i < 5; ++i)
            put<qint32>(s, 200 + i);
        s.append('\0');
        put<float>(s, 5000.f); // J_zgb
        put<float>(s, q.activeCapital);
        put<qint16>(s, 11);    // J_addr
        put<qint16>(s, 22);    // J_hy
        put<float>(s, 3.f);    // J_zsz
        put<float>(s, 4.f);    // J_syl
        return section(0x01, s);
    }
    CombinedReply& minutes(qint16 count, const QList<qint16>& minutes)
    {
        QByteArray s;
        put<qint16>(s, count);
        for (qint16 m : minutes) {
            put<qint16>(s, m);
            put<float>(s, 10.f);
            put<float>(s, 9.f);
            put<qint32>(s, 300);
        }
        return section(0x02, s);
    }
    CombinedReply& bars(qint16 offset, const QList<Bar>& bars)
    {
        QByteArray s;
        put<qint16>(s, qint16(bars.size()));
        put<qint16>(s, offset);
        for (const Bar& b : bars) {
            put<qint32>(s, b.date);
            put<qint32>(s, 0);
            for (float v : {10.f, 11.f, 9.f, 10.5f, 1e6f})
                put<float>(s, v);
            put<qint32>(s, b.volume);
        }
        return section(0x04, s);
    }
    CombinedReply& ticks(const QList<Tick>& ticks)
    {
        QByteArray s;
        put<qint16>(s, qint16(ticks.size()));
        s.append(QByteArray(6, '\x55')); // not read
        for (const Tick& t : ticks) {
            put<qint16>(s, t.minute);
            put<float>(s, t.price);
            put<qint32>(s, t.volume);
            put<qint16>(s, -1);
        }
        return section(0x08, s);
    }
    // Finance figures: every float field 1.5, the dates given as the 8-byte fields' halves.
    CombinedReply& finance(qint32 dateLow, qint32 dateHigh)
    {
        QByteArray s;
        for (int i = 0; i < 6; ++i)
            put<float>(s, 1.5f);
        put<qint16>(s, 3);
        for (int i = 0; i < 3; ++i)
            put<float>(s, 1.5f);
        put<qint16>(s, 4);
        put<qint16>(s, 5);
        for (int i = 0; i < 2; ++i) {
            put<qint32>(s, dateLow);
            put<qint32>(s, dateHigh);
        }
        for (int i = 0; i < 7 + 21 + 2; ++i)
            put<float>(s, 1.5f);
        EXPECT_EQ(s.size(), 178);
        return section(0x20, s);
    }
    CombinedReply& capital(qint16 count, int records)
    {
        QByteArray s;
        put<qint16>(s, count);
        for (int i = 0; i < records; ++i) {
            put<qint32>(s, 20200101 + i);
            s.append(char(1 + i));
            for (float v : {0.5f, 1.f, 2.f, 3.f})
                put<float>(s, v);
        }
        return section(0x40, s);
    }
    // Flag bits without a section of their own.
    CombinedReply& extraFlags(quint32 bits)
    {
        m_extra |= bits;
        return *this;
    }
    CombinedReply& cutTo(qsizetype size)
    {
        m_cut = size;
        return *this;
    }

    HqResultData result(qint32 resultStat = 1) const
    {
        QByteArray out(16, '\0');
        quint32 flags = m_extra;
        for (const auto& [bit, bytes] : m_sections)
            flags |= bit;
        put<quint32>(out, flags);
        for (const auto& [bit, bytes] : m_sections)
            out.append(bytes);
        if (m_cut >= 0)
            out.truncate(m_cut);
        return HqResultData{qint32(out.size()), resultStat, out};
    }

private:
    CombinedReply& section(quint32 bit, const QByteArray& bytes)
    {
        m_sections[bit] = bytes;
        return *this;
    }

    std::map<quint32, QByteArray> m_sections;
    quint32 m_extra = 0;
    qsizetype m_cut = -1;
};

class CombinedAnswer : public ::testing::Test {
protected:
    QVariantMap parse(const HqResultData& result, qint32 period = 4, const QString& zqlb = QStringLiteral("NONE"))
    {
        QVariantMap values;
        hub.getCombDataAns(result, values, period, zqlb);
        return values;
    }
    // Two-decimal prices for Shanghai codes beginning 60.
    void twoDecimals()
    {
        hub.clientinfos = std::make_shared<ClientInfo>();
        ScStrucInfo entry;
        entry.setcode = 1;
        entry.zqdm = QStringLiteral("60");
        entry.nxsflag = 2;
        hub.clientinfos->scinfos.m_bHasSCStruc = true;
        hub.clientinfos->scinfos.m_scinfos = {entry};
    }

    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
};

} // namespace

TEST_F(CombinedAnswer, SectionsFollowTheirFlags)
{
    // Minutes alone: the count is read right after the flag word.
    QVariantMap values{{QStringLiteral("OTHER"), 1}};
    hub.getCombDataAns(CombinedReply().minutes(2, {571, 572}).result(0), values, 4, QStringLiteral("ABGG"));
    EXPECT_EQ(values.keys(), (QStringList{"FLAG", "OTHER", "RESULTSTAT", "ZST"}));
    EXPECT_EQ(values.value("RESULTSTAT").toString(), "0"); // a failed status still goes through
    EXPECT_EQ(values.value("FLAG").toString(), "2");
    const auto minutes = values.value("ZST").value<QList<Minute_Unit>>();
    ASSERT_EQ(minutes.size(), 2);
    EXPECT_EQ(minutes[1].minute, 572);
    EXPECT_FLOAT_EQ(minutes[1].average, 9.f);
    EXPECT_EQ(minutes[1].nowvol, 300);
    EXPECT_FLOAT_EQ(minutes[1].zaf, 0.f);

    // Quote first: the minutes start at 185.
    values = parse(CombinedReply().quote(QuoteFields()).minutes(1, {600}).result());
    EXPECT_EQ(values.keys(), (QStringList{"FLAG", "GGHQ", "RESULTSTAT", "ZST"}));
    EXPECT_EQ(values.value("ZST").value<QList<Minute_Unit>>().at(0).minute, 600);

    // Every section, with a bit that has none (0x10) and one above them (0x80). The number of capital changes
    // goes to the default log, where debug lines do not.
    static QList<QPair<QtMsgType, QString>> messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (context.category && QByteArray(context.category) == "qh.protocol.quote")
                messages.append({type, text});
        });
    values = parse(CombinedReply()
                       .quote(QuoteFields())
                       .minutes(0, {})
                       .bars(-3, {Bar(), Bar()})
                       .ticks({Tick()})
                       .finance(20261130, 0)
                       .capital(2, 2)
                       .extraFlags(0x90)
                       .result());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(messages.contains(qMakePair(QtInfoMsg, QStringLiteral("the num is 2")))) << messages.size();
    EXPECT_EQ(values.value("FLAG").toString(), QString::number(0xFF));
    EXPECT_TRUE(values.value("ZST").value<QList<Minute_Unit>>().isEmpty());
    EXPECT_EQ(values.value("FXTOFFSET").toString(), "-3");
    EXPECT_EQ(values.value("FXT").value<QList<Analyse_Unit>>().size(), 2);
    EXPECT_EQ(values.value("TICK").value<QList<TickInfo>>().size(), 1);
    EXPECT_EQ(values.value("CWSJ").value<FinanceData>().J_gxrq, 20261130);
    const auto changes = values.value("GBBQ").value<QList<GBBQInfo>>();
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[1].theDate, 20200102);
    EXPECT_EQ(changes[1].theType, 2);
    EXPECT_FLOAT_EQ(changes[1].B04, 3.f);

    // A K-line count of 0 still spans its 4-byte head: the ticks are read right after it.
    values = parse(CombinedReply().bars(0, {}).ticks({Tick{931, 5.f, 9}}).result());
    EXPECT_TRUE(values.contains("FXT"));
    EXPECT_TRUE(values.value("FXT").value<QList<Analyse_Unit>>().isEmpty());
    ASSERT_EQ(values.value("TICK").value<QList<TickInfo>>().size(), 1);
    EXPECT_EQ(values.value("TICK").value<QList<TickInfo>>().at(0).nowVol, 9);
}

TEST_F(CombinedAnswer, QuoteRecord)
{
    twoDecimals();
    QuoteFields q;
    q.name = QStringLiteral("浦发"); // four bytes of name, four of padding
    const SinHqInfo info = parse(CombinedReply().quote(q).result()).value("GGHQ").value<SinHqInfo>();
    EXPECT_EQ(info.setcode, 1);
    EXPECT_EQ(info.gpcode, "600000");
    EXPECT_EQ(info.gpname, QStringLiteral("浦发") + QString(4, QChar(0)));
    EXPECT_EQ(info.dataPre, 2);
    EXPECT_EQ(info.zsflag, 0);
    EXPECT_FLOAT_EQ(info.volume, 20000.f);
    EXPECT_EQ(info.nowVol, 7);
    EXPECT_EQ(info.buyP, (QStringList{"10.49", "10.48", "10.47", "10.46", "10.45"}));
    EXPECT_EQ(info.buyV, (QStringList{"100", "101", "102", "103", "104"}));
    EXPECT_EQ(info.sellP.first(), "10.50");
    EXPECT_EQ(info.sellV.last(), "204");
    EXPECT_FLOAT_EQ(info.J_zgb, 5000.f);
    EXPECT_EQ(info.J_addr, 11);
    EXPECT_EQ(info.J_hy, 22);
    EXPECT_FLOAT_EQ(info.J_syl, 4.f);
    EXPECT_FLOAT_EQ(info.exchange, 20000.f * 100 * 100 / (1000.f * 10000)); // 20 % of the tradable shares

    // Without a market-structure entry prices have no decimals; an index has no turnover.
    hub.clientinfos.reset();
    q.code = "000001"; // market 1: the composite index
    const SinHqInfo index = parse(CombinedReply().quote(q).result()).value("GGHQ").value<SinHqInfo>();
    EXPECT_EQ(index.zsflag, 1);
    EXPECT_EQ(index.buyP.first(), "10");
    EXPECT_FLOAT_EQ(index.exchange, 0.f);
}

TEST_F(CombinedAnswer, ChangeFigures)
{
    twoDecimals();
    struct Case {
        float close, now, high, low, bid, ask, activeCapital;
        float zad, zaf, zef, exchange;
    };
    const Case cases[] = {
        // Traded: against the previous close.
        {10.f, 10.5f, 10.8f, 9.9f, 10.49f, 10.5f, 1000.f, 0.5f, 5.f, 9.f, 20.f},
        // Not traded, bid and ask matched at 10.50: the auction price counts.
        {10.f, 0.f, 0.f, 0.f, 10.5f, 10.5f, 1000.f, 0.5f, 5.f, 0.f, 20.f},
        // Not traded and not matched.
        {10.f, 0.f, 0.f, 0.f, 10.5f, 10.51f, 1000.f, 0.f, 0.f, 0.f, 20.f},
        // No previous close: no percentages rather than a division by zero; no tradable shares: no turnover.
        {0.f, 10.5f, 10.8f, 9.9f, 10.49f, 10.5f, 0.f, 10.5f, 0.f, 0.f, 0.f},
        {0.f, 0.f, 0.f, 0.f, 10.5f, 10.5f, -1.f, 10.5f, 0.f, 0.f, 0.f},
    };
    for (const Case& c : cases) {
        QuoteFields q;
        q.close = c.close;
        q.now = c.now;
        q.high = c.high;
        q.low = c.low;
        q.bid1 = c.bid;
        q.ask1 = c.ask;
        q.activeCapital = c.activeCapital;
        const SinHqInfo info = parse(CombinedReply().quote(q).result()).value("GGHQ").value<SinHqInfo>();
        SCOPED_TRACE(testing::Message() << "close " << c.close << " now " << c.now << " ask " << c.ask);
        EXPECT_NEAR(info.zad, c.zad, 1e-4);
        EXPECT_NEAR(info.zaf, c.zaf, 1e-3);
        EXPECT_NEAR(info.zef, c.zef, 1e-3);
        EXPECT_NEAR(info.exchange, c.exchange, 1e-3);
    }
}

TEST_F(CombinedAnswer, BarVolumesScaleByPeriodAndKind)
{
    struct Case {
        qint32 period;
        std::optional<QByteArray> quoteCode; // the kind comes from the quote's code when there is a quote
        qint16 market;
        const char* zqlb;
        qint32 volume;
    };
    const Case cases[] = {
        {5, QByteArray("600000"), 1, "NONE", 500000},    // weekly, stock (ABGG)
        {6, QByteArray("688001"), 1, "NONE", 500000},    // monthly, STAR board (KCB)
        {10, QByteArray("131810"), 0, "NONE", 500000},   // repo (ZQHG)
        {11, QByteArray("100001"), 0, "NONE", 500000},   // other (ABOTHER)
        {5, QByteArray("399001"), 0, "ABGG", 50000000},  // index (JYSZS): the quote wins over the argument
        {5, QByteArray("880501"), 1, "NONE", 50000000},  // sector index (BKZS)
        {5, QByteArray("880301"), 1, "NONE", 50000000},  // industry index (HYBKZS)
        {5, std::nullopt, 0, "JYSZS", 50000000},         // no quote: the argument decides
        {5, std::nullopt, 0, "ABGG", 500000},
        {4, std::nullopt, 0, "ABGG", 5000},              // daily bars keep the wire value
        {0, std::nullopt, 0, "JYSZS", 5000},
        {5, std::nullopt, 0, "NONE", 5000},              // an unknown kind keeps it in every period
        {5, QByteArray("510050"), 1, "ABGG", 5000},      // a fund (JYSJJ) keeps it
    };
    for (const Case& c : cases) {
        CombinedReply reply;
        if (c.quoteCode) {
            QuoteFields q;
            q.setcode = c.market;
            q.code = *c.quoteCode;
            reply.quote(q);
        }
        reply.bars(0, {Bar{20261204, 5000}, Bar{20261211, 5000}});
        const auto bars = parse(reply.result(), c.period, QString::fromLatin1(c.zqlb))
                              .value("FXT")
                              .value<QList<Analyse_Unit>>();
        ASSERT_EQ(bars.size(), 2);
        EXPECT_EQ(bars[1].volumn, c.volume) << "period " << c.period << " code "
                                            << c.quoteCode.value_or("-").constData() << " zqlb " << c.zqlb;
    }
    // The multiplication wraps as 32-bit integers do.
    const auto big = parse(CombinedReply().bars(0, {Bar{20261211, 300000}}).result(), 5, QStringLiteral("JYSZS"))
                         .value("FXT")
                         .value<QList<Analyse_Unit>>();
    EXPECT_EQ(big.at(0).volumn, qint32(quint32(300000) * 10000u));
}

TEST_F(CombinedAnswer, TicksFinanceAndShortReplies)
{
    // A tick without a price is dropped; the next one is still read 12 bytes on.
    auto ticks = parse(CombinedReply().ticks({Tick{930, 10.f, 1}, Tick{931, 0.005f, 2}, Tick{932, 10.1f, 3}}).result())
                     .value("TICK")
                     .value<QList<TickInfo>>();
    ASSERT_EQ(ticks.size(), 2);
    EXPECT_EQ(ticks[1].minute, 932);
    EXPECT_EQ(ticks[1].inOutFlag, -1);

    // Balance and income figures are scaled to units; the rest as sent; the dates from their low halves.
    const FinanceData f = parse(CombinedReply().finance(-5, 7).result()).value("CWSJ").value<FinanceData>();
    EXPECT_FLOAT_EQ(f.J_zzc, 1500.f);
    EXPECT_FLOAT_EQ(f.J_wfply, 1500.f);
    EXPECT_FLOAT_EQ(f.J_zgb, 1.5f);
    EXPECT_FLOAT_EQ(f.J_mgsy2, 1.5f);
    EXPECT_FLOAT_EQ(f.J_tzmgjz, 1.5f);
    EXPECT_FLOAT_EQ(f.J_HalfYearFlag, 1.5f);
    EXPECT_EQ(f.dkflag, 3);
    EXPECT_EQ(f.J_hy, 5);
    EXPECT_EQ(f.J_gxrq, -5);
    EXPECT_EQ(f.J_start, -5);

    // A reply ending inside the quote's code has no quote and nothing after it.
    QVariantMap values = parse(CombinedReply().quote(QuoteFields()).minutes(1, {600}).cutTo(16 + 4 + 8 + 5).result());
    EXPECT_EQ(values.keys(), (QStringList{"FLAG", "RESULTSTAT"}));

    // Counts larger than the reply: the lists end with the last whole record, later sections read as empty.
    values = parse(CombinedReply().minutes(500, {571, 572}).ticks({Tick()}).capital(3, 0).cutTo(16 + 4 + 2 + 14 + 6)
                       .result());
    EXPECT_EQ(values.value("ZST").value<QList<Minute_Unit>>().size(), 1);
    EXPECT_TRUE(values.value("TICK").value<QList<TickInfo>>().isEmpty());
    EXPECT_TRUE(values.value("GBBQ").value<QList<GBBQInfo>>().isEmpty());

    // Only the header: no flags, nothing but the two texts.
    values = parse(HqResultData{16, 1, QByteArray(16, '\0')});
    EXPECT_EQ(values.value("FLAG").toString(), "0");
    EXPECT_EQ(values.size(), 2);
}

TEST(SecurityKind, ByMarketAndCode)
{
    const std::tuple<qint16, const char*, const char*> rows[] = {
        {0, "", "NONE"},           {1, "", "NONE"},          {0, "159915", "JYSJJ"},  {0, "180001", "JYSJJ"},
        {0, "399001", "JYSZS"},    {0, "131810", "ZQHG"},    {0, "000001", "ABGG"},   {0, "300750", "ABGG"},
        {0, "200011", "ABGG"},     {0, "100001", "ABOTHER"}, {0, "120001", "ABOTHER"}, {1, "510050", "JYSJJ"},
        {1, "580001", "ABOTHER"},  {1, "880301", "HYBKZS"},  {1, "880401", "HYBKZS"}, {1, "880501", "BKZS"},
        {1, "881001", "ABOTHER"},  {1, "204001", "ZQHG"},    {1, "000300", "JYSZS"},  {1, "999999", "JYSZS"},
        {1, "990000", "JYSZS"},    {1, "989999", "ABOTHER"}, {1, "001000", "ABOTHER"}, {1, "688001", "KCB"},
        {1, "689009", "KCB"},      {1, "600000", "ABGG"},    {1, "900901", "ABGG"},   {1, "5", "JYSJJ"},
        {-1, "600000", "ABOTHER"}, {-2, "00700", "HKGG"},    {31, "x", "HKGG"},       {4, "x", "QQGG"},
        {11, "x", "FEGG"},         {12, "x", "FOREZS"},      {39, "x", "OTHERQH"},    {27, "x", "HKZS"},
        {28, "IFL9", "QHZS"},      {47, "IF2412", "MAINQH"}, {32, "x", "HKQZ"},       {33, "x", "FUND"},
        {34, "x", "BFUND"},        {37, "899050", "SBZS"},   {37, "830001", "SIMPLE"}, {38, "x", "HGZB"},
        {41, "x", "SIMPLEMG"},     {42, "x", "QHZS"},        {44, "899001", "SBZS"},  {44, "430001", "SBGG"},
        {46, "x", "SIMPLEQH"},     {56, "x", "SMFUND"},      {57, "x", "QSFUND"},     {58, "x", "QSBFUND"},
        {62, "x", "SIMPLE"},       {70, "x", "BKZS"},        {74, "x", "MGGG"},       {2, "600000", "NONE"},
        {100, "x", "NONE"},
    };
    for (const auto& [market, code, kind] : rows)
        EXPECT_EQ(EGetData::GetBreedTypeStr2(market, QString::fromLatin1(code)), kind) << market << " " << code;
}

// 4617 over TCP: the single-stock screen's requests against the made-up market.
class CombinedOverTcp : public HubFixture {
protected:
    class Receiver : public AsyncReceiver {
    public:
        void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override
        {
            replies.append({funcId, reqIndex, result});
        }
        QList<std::tuple<qint32, qint32, HqResultData>> replies;
    };

    void SetUp() override
    {
        HubFixture::SetUp();
        market.serveOn(server);
        charts.serveOn(server);
        // A Wednesday, 10:00: 31 minutes of the morning session have passed.
        market.clock = [] { return QDateTime(QDate(2026, 12, 9), QTime(10, 0)); };
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        writeConfiguration({QStringLiteral("127.0.0.1:%1").arg(server.serverPort())}, {}, false);
        hub.InitHqInfo();
        window = quote.areceiver()->SetWinobjs(&receiver);
    }

    QVariantMap request(const QByteArray& body, qint32 reqIndex, qint32 period, const QString& zqlb = QString())
    {
        const qsizetype before = receiver.replies.size();
        EXPECT_TRUE(quote.AsyncSendData(body, qint32(body.size()), window, reqIndex));
        EXPECT_TRUE(QTest::qWaitFor([&] { return receiver.replies.size() > before; }, support::kPatienceMs));
        QVariantMap values;
        if (receiver.replies.size() > before) {
            const auto& [funcId, index, result] = receiver.replies.last();
            EXPECT_EQ(funcId, 4617);
            EXPECT_EQ(index, reqIndex);
            hub.getCombDataAns(result, values, period, zqlb);
        }
        return values;
    }

    peers::SyntheticMarket market;
    peers::MarketCharts charts{market};
    peers::QuoteServer server;
    Receiver receiver;
    qint32 window = 0;
};

TEST_F(CombinedOverTcp, IntradayAndKLineScreens)
{
    // The intraday screen: quote, minutes and the latest ten ticks.
    QVariantMap values =
        request(EGetData::getCombDataReqEx(QStringLiteral("600000"), 1, 11, 4, 1, 0, 0, -1, 10, 0, 0), 401, 4);
    EXPECT_EQ(values.value("RESULTSTAT").toString(), "1");
    EXPECT_EQ(values.value("FLAG").toString(), "11");
    const SinHqInfo quote = values.value("GGHQ").value<SinHqInfo>();
    EXPECT_EQ(quote.gpcode, "600000");
    EXPECT_EQ(EGetData::textUpToZero(quote.gpname), market.stocks(1).first().name);
    EXPECT_GT(quote.nowP, 0.f);
    EXPECT_EQ(quote.buyP.size(), 5);
    const auto minutes = values.value("ZST").value<QList<Minute_Unit>>();
    ASSERT_EQ(minutes.size(), 31);
    EXPECT_EQ(minutes.first().minute, 570);
    EXPECT_FLOAT_EQ(minutes.last().now, quote.nowP);
    const auto ticks = values.value("TICK").value<QList<TickInfo>>();
    ASSERT_EQ(ticks.size(), 10);
    EXPECT_EQ(ticks.last().minute, 600); // 10:00

    // The K-line screen with finance figures and capital changes: 20 daily bars, then 4 weekly bars (bars
    // only, as when the period changes). A weekly bar's volume is the sum of its days once scaled back.
    values = request(EGetData::getCombDataReqEx(QStringLiteral("600000"), 1, 0x01 | 0x04 | 0x08 | 0x20 | 0x40, 4, 1,
                                                0, 20, -1, 5, 1, 0),
                     403, 4);
    const auto days = values.value("FXT").value<QList<Analyse_Unit>>();
    ASSERT_EQ(days.size(), 20);
    EXPECT_EQ(days.last().date, 20261209);
    EXPECT_EQ(days.at(days.size() - 4).date, 20261204); // the weekend skipped
    EXPECT_EQ(values.value("FXTOFFSET").toString(), "0");
    EXPECT_GT(values.value("CWSJ").value<FinanceData>().J_zzc, 0.f);
    EXPECT_EQ(values.value("GBBQ").value<QList<GBBQInfo>>().size(), 2);

    values = request(EGetData::getCombDataReq(QStringLiteral("600000"), 1, 0x04, 5, 1, 0, 4, -1, 0), 504, 5,
                     QStringLiteral("ABGG"));
    const auto weeks = values.value("FXT").value<QList<Analyse_Unit>>();
    ASSERT_EQ(weeks.size(), 4);
    EXPECT_EQ(weeks.last().date, 20261209);
    EXPECT_EQ(weeks.at(2).date, 20261204);
    qint64 lastWeek = 0;
    for (const Analyse_Unit& day : days)
        if (day.date >= 20261130 && day.date <= 20261204)
            lastWeek += day.volumn;
    EXPECT_NEAR(double(weeks.at(2).volumn), double(lastWeek), 100.0); // sent in lots, counted in shares

    // 5-minute bars: today's seven so far end at 10:05.
    values = request(EGetData::getCombDataReq(QStringLiteral("000001"), 0, 0x04, 0, 1, 0, 10, -1, 0), 4, 0);
    const auto fives = values.value("FXT").value<QList<Analyse_Unit>>();
    ASSERT_EQ(fives.size(), 10);
    EXPECT_EQ(fives.last().time, 605);
    EXPECT_EQ(fives.last().date, 20261209);
    EXPECT_EQ(fives.at(2).time, 900); // the day before ended at 15:00

    // An unknown code gets no sections.
    values = request(EGetData::getCombDataReq(QStringLiteral("123456"), 1, 13, 4, 1, 0, 10, -1, 5), 9, 4);
    EXPECT_EQ(values.value("FLAG").toString(), "0");
    EXPECT_FALSE(values.contains("GGHQ"));
}

// A stock's minutes count its lots, which add up to the day's volume; an index's count its turnover in hundreds of
// yuan, which add up to the day's amount over 100, as the intraday chart's live minute takes them.
TEST_F(CombinedOverTcp, AnIndexsMinutesCountItsTurnover)
{
    for (const auto& [code, setcode] : {std::pair{"600000", 1}, std::pair{"999999", 1}, std::pair{"399001", 0}}) {
        const QVariantMap values = request(
            EGetData::getCombDataReqEx(QString::fromLatin1(code), setcode, 3, 4, 1, 0, 0, -1, 0, 0, 0), 401, 4);
        const SinHqInfo quote = values.value("GGHQ").value<SinHqInfo>();
        const auto minutes = values.value("ZST").value<QList<Minute_Unit>>();
        ASSERT_EQ(minutes.size(), 31) << code;
        double counted = 0;
        for (const Minute_Unit& m : minutes)
            counted += m.nowvol;
        const double expected = quote.zsflag ? double(quote.amount) / 100 : double(quote.volume);
        EXPECT_EQ(quote.zsflag != 0, code[0] == '9' || code[0] == '3') << code;
        EXPECT_NEAR(counted, expected, expected * 1e-4) << code;
        EXPECT_GT(counted, 0) << code;
    }
}
