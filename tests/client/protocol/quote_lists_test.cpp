// Quote list bodies and replies: the code rules (index or not, price decimals), the 4652 and 4604 pages, the
// combined lists 4651 (mask-driven records), 4603 (157-byte records with the book) and 4618 (flag-driven records),
// against bodies given byte for byte and replies built here.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/protocol/QuoteListRecord.h"
#include "client/records/NumberText.h"
#include "platform/TextCodec.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

// Reply bytes appended field by field; the 16-byte reply header first.
class Bytes {
public:
    Bytes() : m_bytes(16, '\0') {}
    template <typename T>
    Bytes& put(T value)
    {
        char raw[sizeof(T)];
        qToLittleEndian<T>(value, raw);
        m_bytes.append(raw, sizeof(T));
        return *this;
    }
    // A fixed-width field, zero-padded.
    Bytes& text(const QByteArray& bytes, qsizetype width)
    {
        m_bytes.append(bytes.left(width));
        m_bytes.append(QByteArray(width - std::min(width, bytes.size()), '\0'));
        return *this;
    }
    Bytes& append(const QByteArray& bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    qsizetype size() const { return m_bytes.size(); }
    HqResultData result(qsizetype cut = -1) const
    {
        const QByteArray data = cut < 0 ? m_bytes : m_bytes.left(cut);
        return HqResultData{qint32(data.size()), 1, data};
    }

private:
    QByteArray m_bytes;
};

// One 157-byte quote-list record.
struct ListRow {
    qint16 setcode = 1;
    QByteArray code = "600000";
    QString name = QStringLiteral("浦发银行");
    float close = 10, open = 10, high = 10, low = 10, now = 10;
    qint32 volume = 0;
    float amount = 0;
    std::array<float, 5> bidP{}, askP{};
    std::array<qint32, 5> bidV{}, askV{};
    float zgb = 0, active = 0;
    qint16 addr = 7, hy = 9;
    float zsz = 0, syl = 0;

    QByteArray encode() const
    {
        Bytes b;
        b.put<qint16>(setcode).text(code, 6).text(encodeGb18030(name), 8);
        for (float v : {close, open, high, low, now})
            b.put<float>(v);
        b.put<qint32>(volume).put<float>(1.5f).put<float>(amount).put<qint32>(volume / 2).put<qint32>(volume / 2);
        for (float v : bidP)
            b.put<float>(v);
        for (qint32 v : bidV)
            b.put<qint32>(v);
        for (float v : askP)
            b.put<float>(v);
        for (qint32 v : askV)
            b.put<qint32>(v);
        b.put<qint8>(0).put<float>(zgb).put<float>(active).put<qint16>(addr).put<qint16>(hy);
        b.put<float>(zsz).put<float>(syl);
        return b.result().resultData.mid(16);
    }
};

class QuoteLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The market-structure table: three decimals for 15xxxx, two for the rest.
        auto model = std::make_shared<ClientInfo>();
        model->scinfos.m_bHasSCStruc = true;
        const struct {
            qint32 setcode;
            const char* prefix;
            qint32 decimals;
        } entries[] = {{1, "6", 2}, {0, "00", 2}, {0, "15", 3}};
        for (const auto& e : entries) {
            ScStrucInfo entry;
            entry.setcode = e.setcode;
            entry.zqdm = QString::fromLatin1(e.prefix);
            entry.nxsflag = e.decimals;
            model->scinfos.m_scinfos.append(entry);
        }
        hub.clientinfos = model;
    }

    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
};

TEST(CodeRules, IndexTest)
{
    const struct {
        const char* code;
        qint32 setcode;
        bool index;
    } cases[] = {
        {"000001", 1, true},  {"000001", 0, false}, {"399001", 0, true},  {"399001", 1, false},
        {"880001", 0, true},  {"830001", 1, true},  {"880001", -1, false}, {"00001", 1, false},
        {"000300", 1, true},  {"000029", 1, true},  {"000031", 1, true}, // begins with 000
        {"000950", 1, true},  {"999001", 1, true},  {"600000", 1, false}, {"900901", 1, false},
        {"0000010", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EGetData::testZS(QString::fromLatin1(c.code), c.setcode), c.index) << c.code << " " << c.setcode;
}

TEST(CodeRules, PriceDecimals)
{
    const struct {
        const char* code;
        qint32 decimals;
    } cases[] = {
        {"159915", 3}, {"510300", 3}, {"600000", 2}, {"000001", 2}, {"900901", 3}, {"998999", 3},
        {"999000", 2}, {"201000", 3}, {"204001", 3}, {"205001", 2}, {"131810", 3}, {"420001", 3},
        {"030001", 3}, {"080001", 3}, {"180001", 3}, {"190001", 2}, {"", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EGetData::getDataPre(QString::fromLatin1(c.code)), c.decimals) << c.code;
}

// Prices are formatted without printf, and read exactly as Qt's "%.Nf" writes them: every kind of float, numbers
// half-way between two texts, every count of decimals (a count from outside held to 0 to 6).
TEST(CodeRules, PriceTextsAreWhatPrintfWrites)
{
    const float values[] = {0.0f, -0.0f, 1.0f, 10.005f, 10.015f, 0.125f, 2.5f, 3.5f, -7.3456f, 123456.789f,
                            1e-7f, 1.17549435e-38f, 1e-45f, 3.40282347e38f, -3.40282347e38f, 16777217.0f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
    for (const float value : values) {
        for (const qint32 decimals : {-5, 0, 1, 2, 3, 6, 12, 20, 21, 1000}) {
            const int held = std::clamp(decimals, 0, 6);
            EXPECT_EQ(formatPrice(double(value), decimals), QString::asprintf("%.*f", held, double(value)))
                << value << " with " << decimals;
        }
        EXPECT_EQ(fixedText(double(value), 6), QString::asprintf("%f", double(value))) << value;
    }
    for (const double value : {1e300, -2.5e307, 0.1, 5e-324, 0.5, 1.5, 9.5, 99.95, 999.9995, -0.5, -9.995, 0.05})
        for (const int decimals : {0, 1, 2, 3, 40})
            EXPECT_EQ(fixedText(value, decimals), QString::asprintf("%.*f", decimals, value)) << value;
    // Prices as the servers send them, and the halves between them.
    unsigned int seed = 24;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int cents = int(seed >> 8) % 2000000 - 100000;
        const int decimals = int(seed % 5);
        for (const float value : {float(cents) / 100.0f, float(cents) / 8.0f, float(cents) / 1024.0f})
            ASSERT_EQ(formatPrice(double(value), decimals), QString::asprintf("%.*f", decimals, double(value)))
                << value << " with " << decimals;
    }
}

TEST(ListBodies, ByteForByte)
{
    EXPECT_EQ(EGetData::getMultiCurrStockDataReqEx(6, 14, 70000, 30, 1).toHex(),
              "2c120600" "0000000000000000000000" "0e00" "70110100" "1e00" "0100" "ffffffff" "00000000"
              "0000000000000000000000" "00");
    EXPECT_EQ(EGetData::getMultiCurrStockDataReqEx(6, 14, 0, 30, 1).size(), 45);

    // 4651 from groups of market and code: 72 bytes for two.
    const QByteArray two = EGetData::getCombHQReq(QStringLiteral("16000000000001"), 2);
    ASSERT_EQ(two.size(), 72);
    EXPECT_EQ(two.left(24).toHex(), "2b12" "ffffffff" "07580004" "000000000000000000000000" "0200");
    EXPECT_EQ(two.mid(24, 24), QByteArray("\x01\x00" "600000", 8) + QByteArray(16, '\0'));
    EXPECT_EQ(two.mid(48, 24), QByteArray("\x00\x00" "000001", 8) + QByteArray(16, '\0'));

    // One code with market -1: 48 bytes.
    const QByteArray one = EGetData::getCombHQReq3(QStringLiteral("600000"), -1, 1);
    ASSERT_EQ(one.size(), 48);
    EXPECT_EQ(one.mid(22, 2).toHex(), "0100");
    EXPECT_EQ(one.mid(24, 24), QByteArray("\xff\xff" "600000", 8) + QByteArray(16, '\0'));

    // 4603: FB 11 01 00 and the seven characters; 4618 with its flag word.
    EXPECT_EQ(EGetData::getCombHQReq2(QStringLiteral("1600000"), 1).toHex(), "fb110100" "31363030303030");
    EXPECT_EQ(EGetData::getCombHQMaskReq(QStringLiteral("1600000"), qint32(0x8000001Fu), 1).toHex(),
              "0a120100" "1f000080" "31363030303030");
}

TEST(ListBodies, LongCodesStayInTheirSlot)
{
    // A code longer than its 22-byte slot keeps the terminating zero and never reaches the next entry.
    const QString longCode = QString(30, QLatin1Char('9'));
    const QByteArray body = EGetData::getCombHQReq3(longCode, 1, 2);
    ASSERT_EQ(body.size(), 24 + 48);
    EXPECT_EQ(body.mid(26, 22), QByteArray(21, '9') + '\0');
    EXPECT_EQ(body.mid(48, 24), QByteArray(24, '\0'));

    // Fewer groups than the count: the missing entries stay zero; a negative count gives no entries.
    const QByteArray shortList = EGetData::getCombHQReq(QStringLiteral("1600000"), 3);
    ASSERT_EQ(shortList.size(), 24 + 72);
    EXPECT_EQ(shortList.mid(48), QByteArray(48, '\0'));
    EXPECT_EQ(EGetData::getCombHQReq(QStringLiteral("1600000"), -2).size(), 24);
}

// The figures every list parser derives, with the auction-price rule of the older list.
TEST_F(QuoteLists, OldListPageFigures)
{
    ListRow traded;
    traded.close = 10, traded.high = 11.5f, traded.low = 9.8f, traded.now = 11;
    traded.volume = 1000, traded.active = 50000;
    traded.bidP = {10.99f, 10.98f, 10.97f, 10.96f, 10.95f};
    traded.bidV = {1, 2, 3, 4, 5};
    ListRow auction;
    auction.setcode = 0, auction.code = "000002", auction.now = 0;
    auction.bidP[0] = 10.5f, auction.askP[0] = 10.5f;
    ListRow apart = auction;
    apart.askP[0] = 10.6f;
    ListRow index;
    index.code = "000001", index.volume = 5000000, index.active = 100;
    ListRow noClose;
    noClose.code = "600009", noClose.close = 0, noClose.now = 5, noClose.high = 6, noClose.low = 4;

    Bytes reply;
    reply.put<qint16>(5).put<quint16>(1234);
    for (const ListRow* row : {&traded, &auction, &apart, &index, &noClose})
        reply.append(row->encode());
    QList<SinHqInfo> rows{SinHqInfo()};
    qint32 total = 0;
    hub.getMultiCurrStockDataAsn(rows, total, reply.result());
    EXPECT_EQ(total, 1234);
    ASSERT_EQ(rows.size(), 5);

    const SinHqInfo& t = rows[0];
    EXPECT_EQ(t.gpcode, "600000");
    EXPECT_EQ(t.gpname, QStringLiteral("浦发银行"));
    EXPECT_EQ(t.dataPre, 2);
    EXPECT_EQ(t.zsflag, 0);
    EXPECT_FLOAT_EQ(t.zad, 1);
    EXPECT_FLOAT_EQ(t.zaf, 10);
    EXPECT_NEAR(t.zef, 17, 1e-4);
    EXPECT_FLOAT_EQ(t.exchange, 0.02f);
    EXPECT_EQ(t.buyP.first(), "10.990000");
    EXPECT_EQ(t.buyV, QStringList({"1", "2", "3", "4", "5"}));
    EXPECT_EQ(t.sellP.size(), 5);
    EXPECT_EQ(t.J_addr, 7);
    EXPECT_EQ(t.J_hy, 9);

    EXPECT_FLOAT_EQ(rows[1].zad, 0.5f); // the auction's matched price
    EXPECT_FLOAT_EQ(rows[1].zaf, 5);
    EXPECT_EQ(rows[1].zef, 0);
    EXPECT_EQ(rows[2].zad, 0);          // bid and ask apart: no price yet
    EXPECT_EQ(rows[2].zaf, 0);
    EXPECT_EQ(rows[3].zsflag, 1);       // an index turns over nothing
    EXPECT_EQ(rows[3].exchange, 0);
    EXPECT_FLOAT_EQ(rows[4].zad, 5);    // no previous close: no change in per cent
    EXPECT_EQ(rows[4].zaf, 0);
    EXPECT_EQ(rows[4].zef, 0);
    for (const SinHqInfo& row : rows)
        EXPECT_TRUE(std::isfinite(row.zaf) && std::isfinite(row.zef));
}

TEST_F(QuoteLists, ShortOldListReplies)
{
    ListRow row;
    Bytes reply;
    reply.put<qint16>(3).put<quint16>(40).append(row.encode()).append(row.encode()).append(row.encode());
    const struct {
        qsizetype cut;
        qint32 total;
        qsizetype rows;
    } cases[] = {
        {-1, 40, 3},
        {reply.size() - 1, 40, 2},   // the last record cut: the parser stops before it
        {20 + 157 + 5, 40, 1},       // cut inside the second record's code
        {20, 40, 0},
        {19, -7, 0},                 // the total is not there: the caller's stays
        {17, -7, 0},
    };
    for (const auto& c : cases) {
        QList<SinHqInfo> rows{SinHqInfo()};
        qint32 total = -7;
        hub.getMultiCurrStockDataAsn(rows, total, reply.result(c.cut));
        EXPECT_EQ(total, c.total) << c.cut;
        EXPECT_EQ(rows.size(), c.rows) << c.cut;
    }
}

// 4651 records: a field for each set mask bit the table knows, in its order.
Bytes combReply(quint32 first, quint32 second, qint32 total, const QList<QList<quint32>>& records)
{
    Bytes b;
    b.put<quint32>(first).put<quint32>(second).text({}, 12).put<qint32>(total).put<qint16>(qint16(records.size()));
    for (qsizetype i = 0; i < records.size(); ++i) {
        b.put<qint16>(1).text(QByteArray("60000") + char('0' + i), 22).text(encodeGb18030(QStringLiteral("浦发")), 44);
        for (quint32 word : records[i])
            b.put<quint32>(word);
    }
    return b;
}

quint32 bitsOf(float value)
{
    return std::bit_cast<quint32>(value);
}

TEST_F(QuoteLists, CombinedRecordsFollowTheMasks)
{
    // closeP and nowP only: 2 + 22 + 44 + 8 bytes a record.
    const Bytes small = combReply(0x11, 0, 99, {{bitsOf(10), bitsOf(11)}, {bitsOf(20), bitsOf(19)}});
    EXPECT_EQ(small.size(), 42 + 2 * 76);
    QList<SinHqInfo> rows{SinHqInfo()};
    qint32 total = 0;
    hub.getCombHQAnsNew(rows, total, small.result());
    EXPECT_EQ(total, 99);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].gpcode, "600001");
    EXPECT_EQ(rows[1].gpname, QStringLiteral("浦发"));
    EXPECT_FLOAT_EQ(rows[0].zaf, 10);
    EXPECT_FLOAT_EQ(rows[1].zaf, -5);
    EXPECT_TRUE(rows[0].buyP.isEmpty());
    EXPECT_TRUE(rows[0].buyV.isEmpty());
    EXPECT_EQ(rows[0].dataPre, 0);

    // Best bid (17), its volume (24) and the decimals (31), with the four second-mask fields after them.
    const quint32 first = (1u << 0) | (1u << 17) | (1u << 24) | (1u << 31);
    const quint32 second = (1u << 0) | (1u << 2) | (1u << 14) | (1u << 26) | (1u << 5); // bit 5 has no field
    const Bytes book = combReply(first, second, 1, {{bitsOf(10), bitsOf(10.5f), 300, 2, bitsOf(11), 0xdead,
                                                     bitsOf(12.5f), 4}});
    hub.getCombHQAnsNew(rows, total, book.result());
    ASSERT_EQ(rows.size(), 1);
    const SinHqInfo& r = rows.first();
    EXPECT_EQ(r.buyP, QStringList{"10.50"});
    EXPECT_EQ(r.buyV, QStringList{"300"});
    EXPECT_EQ(r.dataPre, 2);
    EXPECT_EQ(r.xsflag, 2);
    EXPECT_FLOAT_EQ(r.topP, 11);
    EXPECT_FLOAT_EQ(r.fphvol, 12.5f);
    EXPECT_EQ(r.ksszt, 4);
    // Nothing traded: the change is taken from the best bid.
    EXPECT_FLOAT_EQ(r.zaf, 5);
    EXPECT_FLOAT_EQ(r.zad, 0.5f);

    // A reply cut inside the second record keeps the first; one cut inside the first has none.
    hub.getCombHQAnsNew(rows, total, small.result(small.size() - 3));
    EXPECT_EQ(rows.size(), 1);
    hub.getCombHQAnsNew(rows, total, small.result(42 + 30));
    EXPECT_TRUE(rows.isEmpty());
    hub.getCombHQAnsNew(rows, total, small.result(20));
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(total, 0);
}

TEST_F(QuoteLists, BookListFiguresAndDecimals)
{
    ListRow waiting;
    waiting.now = 0;
    waiting.bidP = {10.2f, 10.1f, 10, 9.9f, 9.8f};
    ListRow noClose = waiting;
    noClose.close = 0;
    ListRow fund;
    fund.setcode = 0, fund.code = "159915", fund.now = 2.345f, fund.close = 2.3f, fund.bidP[0] = 2.344f;
    Bytes reply;
    reply.put<qint16>(3).append(waiting.encode()).append(noClose.encode()).append(fund.encode());
    QList<SinHqInfo> rows{SinHqInfo()};
    hub.getCombHQAns(rows, reply.result());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_NEAR(rows[0].zaf, 2, 1e-4);
    EXPECT_NEAR(rows[0].zad, 0.2, 1e-5);
    EXPECT_EQ(rows[0].zef, 0);
    EXPECT_EQ(rows[0].buyP.first(), "10.20");
    EXPECT_EQ(rows[1].zaf, 0);
    EXPECT_EQ(rows[1].zad, 0);
    EXPECT_EQ(rows[2].dataPre, 3);
    EXPECT_EQ(rows[2].buyP.first(), "2.344");
    EXPECT_EQ(rows[2].buyP.size(), 5);

    // Cut inside the third record's name: two records; a count of 0 empties the list.
    hub.getCombHQAns(rows, reply.result(18 + 2 * 157 + 10));
    EXPECT_EQ(rows.size(), 2);
    Bytes none;
    none.put<qint16>(0);
    hub.getCombHQAns(rows, none.result());
    EXPECT_TRUE(rows.isEmpty());
}

TEST_F(QuoteLists, FlaggedRecordsAndTheirOneByteField)
{
    const auto record = [](bool withByte) {
        Bytes b;
        b.put<qint16>(1).text("600000", 6).text(encodeGb18030(QStringLiteral("浦发银行")), 8);
        b.put<float>(10).put<float>(10.5f).put<float>(11).put<float>(9.5f).put<float>(10.5f); // bits 0-4
        b.put<qint32>(2000).put<qint32>(7);                                                  // bits 5, 26
        b.put<float>(50000);                                                                  // bit 11
        if (withByte)
            b.put<qint8>(1);                                                                  // bit 14
        b.put<float>(123).put<qint32>(3);                                                     // bits 15, 31
        return b.result().resultData.mid(16);
    };
    const quint32 plain = 0x1F | (1u << 5) | (1u << 26) | (1u << 11) | (1u << 15) | (1u << 31);
    EXPECT_EQ(record(true).size(), record(false).size() + 1);
    for (const quint32 flags : {plain, plain | (1u << 14)}) {
        const bool withByte = flags & (1u << 14);
        Bytes reply;
        reply.put<qint16>(2).put<quint32>(flags).append(record(withByte)).append(record(withByte));
        QList<SinHqInfo> rows{SinHqInfo()};
        hub.getCombHQMaskAns(rows, reply.result());
        ASSERT_EQ(rows.size(), 3) << withByte; // appended
        for (const SinHqInfo& r : rows.mid(1)) {
            EXPECT_FLOAT_EQ(r.zad, 0.5f);
            EXPECT_FLOAT_EQ(r.zaf, 5);
            EXPECT_FLOAT_EQ(r.zef, 15);
            EXPECT_EQ(r.nowVol, 7);
            EXPECT_FLOAT_EQ(r.exchange, 0.04f);
            EXPECT_FLOAT_EQ(r.J_zsz, 123);
            EXPECT_EQ(r.dataPre, 3); // the wire's decimals over the table's
        }
        // Cut inside the second record: only the first is appended.
        rows.clear();
        hub.getCombHQMaskAns(rows, reply.result(reply.size() - 1));
        EXPECT_EQ(rows.size(), 1);
    }

    // No previous close: no change in per cent.
    Bytes noClose;
    noClose.put<qint16>(1).put<quint32>(0x1F).put<qint16>(1).text("600000", 6).text({}, 8);
    noClose.put<float>(0).put<float>(5).put<float>(6).put<float>(4).put<float>(5);
    QList<SinHqInfo> rows;
    hub.getCombHQMaskAns(rows, noClose.result());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FLOAT_EQ(rows[0].zad, 5);
    EXPECT_EQ(rows[0].zaf, 0);
    EXPECT_EQ(rows[0].zef, 0);
}

} // namespace
