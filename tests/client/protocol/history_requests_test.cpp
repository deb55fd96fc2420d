// Minutes of a past day (4613) and the pinyin search (4616): bodies byte for byte, replies built here, short
// replies and the change figure without a previous close.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/TextCodec.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Builds a reply by appending fields in wire order after 16 zero bytes of header. A field's offset
// follows from what was put before it, so the order of the calls is the layout.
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
    // Cuts or zero-pads to exactly width bytes, so the next field keeps its offset. The minimum
    // keeps the padding from going negative for a text that is too long.
    Bytes& text(const QByteArray& bytes, qsizetype width)
    {
        m_bytes.append(bytes.left(width));
        m_bytes.append(QByteArray(width - std::min(width, bytes.size()), '\0'));
        return *this;
    }
    qsizetype size() const { return m_bytes.size(); }
    // The cut is counted from the start of the header, and -1 means the whole reply. The size
    // handed over is that of the cut data, so it agrees with the bytes present.
    HqResultData result(qsizetype cut = -1, qint32 stat = 1) const
    {
        const QByteArray data = cut < 0 ? m_bytes : m_bytes.left(cut);
        return HqResultData{qint32(data.size()), stat, data};
    }

private:
    QByteArray m_bytes;
};

TEST(HistoryBodies, ByteForByte)
{
    // Request 4613 is 0x1205 and travels as 05 12. The market follows in two bytes, the code as
    // six characters, and the date 20240105, which is 0x0134D6E9, in four.
    EXPECT_EQ(EGetData::getHisMinuteDataReq(QStringLiteral("600000"), 1, 20240105).toHex(),
              "0512" "0100" "363030303030" "e9d63401");
    // The search text is zero-padded to 8 bytes, after 4616 (0x1208) and one more number.
    EXPECT_EQ(EGetData::getPYXGReq(QStringLiteral("ZG")).toHex(), "08123200" "5a47" "000000000000");
    EXPECT_EQ(EGetData::getPYXGReq(QStringLiteral("ABCDEFGH")).toHex(), "08123200" "4142434445464748");
    // A longer text is not cut: 4 + 9 = 13 bytes.
    EXPECT_EQ(EGetData::getPYXGReq(QStringLiteral("ABCDEFGHI")).size(), 13);
    EXPECT_EQ(EGetData::getPYXGReq(QString()).toHex(), "08123200" "0000000000000000");
}

class History : public ::testing::Test {
protected:
    // After the header come 4 bytes of head, a 2-byte count and 14 bytes for each minute: minute,
    // price, average and volume. The minutes start at 571, which is 9:31.
    static Bytes minutes(const QList<qint32>& volumes)
    {
        Bytes b;
        b.put<quint32>(0xA1B2C3D4).put<qint16>(qint16(volumes.size()));
        for (qsizetype i = 0; i < volumes.size(); ++i)
            b.put<qint16>(qint16(571 + i)).put<float>(11).put<float>(10.5f).put<qint32>(volumes[i]);
        return b;
    }

    EComm quote;
    ETradeComm trade;
    // Declared last because it takes the addresses of the two connections above.
    EGetData hub{&quote, &trade};
};

TEST_F(History, PastMinutes)
{
    const Bytes reply = minutes({12345, -12345});
    const struct {
        bool index;
        float close;
        qint32 first, second;
        float zaf;
    } cases[] = {
        {false, 10, 12345, -12345, 10},
        {true, 10, 123, -123, 10}, // an index's volumes come in hundreds, cut toward zero
        {false, 0, 12345, -12345, 0}, // no current snapshot: no change in per cent
    };
    for (const auto& c : cases) {
        // Index flag and previous close are not in the reply; the decoder takes them from the
        // hub's current snapshot, which must be set before the call. A price of 11 against a close
        // of 10 gives 10 per cent.
        hub.currHpAns.zsflag = c.index ? 1 : 0;
        hub.currHpAns.closeP = c.close;
        // One entry is already there, so a size of 3 afterwards shows that the two minutes were
        // added and the list was not emptied.
        QList<Minute_Unit> list{Minute_Unit()};
        quint32 head = 0;
        hub.getHisMinuteDataAsn(head, list, reply.result());
        // The head is handed back in the byte order of the wire, so it is converted before the
        // comparison.
        EXPECT_EQ(qFromLittleEndian(head), 0xA1B2C3D4u);
        ASSERT_EQ(list.size(), 3); // appended
        EXPECT_EQ(list[1].minute, 571);
        EXPECT_FLOAT_EQ(list[1].now, 11);
        EXPECT_FLOAT_EQ(list[1].average, 10.5f);
        EXPECT_EQ(list[1].nowvol, c.first);
        EXPECT_EQ(list[2].nowvol, c.second);
        EXPECT_FLOAT_EQ(list[2].zaf, c.zaf);
    }

    // Cut inside the second minute: one; too short for the head: the caller's value stays.
    QList<Minute_Unit> list;
    quint32 head = 0;
    hub.getHisMinuteDataAsn(head, list, reply.result(reply.size() - 2));
    EXPECT_EQ(list.size(), 1);
    list.clear();
    head = 7;
    // 19 bytes leave 3 of the head's 4, so neither the head nor the list is touched.
    hub.getHisMinuteDataAsn(head, list, reply.result(19));
    EXPECT_EQ(head, 7u);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(History, PinyinSearchReplies)
{
    Bytes reply;
    reply.put<qint16>(2);
    reply.put<qint8>(1).text("600000", 6).text(encodeGb18030(QStringLiteral("浦发银行")), 8).text("PFYH", 4);
    // The market is a single signed byte here, 0xFF on the wire, and must come out as -1 and not
    // as 255.
    reply.put<qint8>(-1).text("000001", 6).text(encodeGb18030(QStringLiteral("平安")), 8).text("PA", 4);

    QVariantMap values;
    EXPECT_TRUE(EGetData::getPYXGAns(reply.result(-1, 3), values));
    EXPECT_EQ(values.value(QStringLiteral("RESULTSTAT")).toString(), "3");
    EXPECT_EQ(values.value(QStringLiteral("NUM")).toString(), "2");
    const QList<StockInfo> stocks = values.value(QStringLiteral("STOCK")).value<QList<StockInfo>>();
    ASSERT_EQ(stocks.size(), 2);
    EXPECT_EQ(stocks[0].setcode, 1);
    EXPECT_EQ(stocks[0].gpcode, "600000");
    EXPECT_EQ(stocks[0].gpname, QStringLiteral("浦发银行"));
    EXPECT_EQ(stocks[0].gpspell, "PFYH");
    EXPECT_EQ(stocks[1].setcode, -1); // sign-extended
    // Fields shorter than their width keep their zeros, so they are cut before comparing; the
    // first record fills its fields and needs no cut.
    EXPECT_EQ(EGetData::textUpToZero(stocks[1].gpname), QStringLiteral("平安"));
    EXPECT_EQ(EGetData::textUpToZero(stocks[1].gpspell), "PA");

    // Cut inside the second record's name: the first only.
    QVariantMap cut;
    // 18 bytes of header and count, one whole record of 1 + 6 + 8 + 4 = 19, and 10 of the second.
    // "NUM" gives the records decoded, 1, although the reply announces 2.
    EXPECT_TRUE(EGetData::getPYXGAns(reply.result(18 + 19 + 10), cut));
    EXPECT_EQ(cut.value(QStringLiteral("NUM")).toString(), "1");

    // No security: a count of 0, or a reply cut before its first whole record, leaves only "NUM" = "0".
    Bytes empty;
    empty.put<qint16>(0);
    // A zero count, a cut after 12 of the first record's 19 bytes, and a reply shorter than its
    // own header.
    for (const HqResultData& none : {empty.result(), reply.result(18 + 12), reply.result(10)}) {
        QVariantMap nothing;
        EXPECT_FALSE(EGetData::getPYXGAns(none, nothing));
        // Comparing the whole map also proves that neither a status nor a stock list was left in
        // it.
        EXPECT_EQ(nothing, (QVariantMap{{QStringLiteral("NUM"), QStringLiteral("0")}}));
    }
}

} // namespace
