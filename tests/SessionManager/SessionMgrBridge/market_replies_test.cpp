// The market-data replies: crafted answers, whole, cut short and overstated, decoded into the result the caller
// gets under "KEY_DATA" with the number kinds of each field.
#include "MarketRig.h"
#include "QuoteRig.h"

#include "SessionManager/SessionMgrBridge/MarketLists.h"

#include <thread>


using namespace bridgetest;

namespace {

// Four characters of two bytes each. The explicit length fixes the size at 8, and the tests
// compare the decoded result with UTF-16 text, so a field filled with this shows that its
// conversion ran.
const QByteArray kGbName("\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0", 8); // 浦发银行
// The first byte of a two-byte character with its second byte missing, for fields read as GB text.
const QByteArray kBrokenGb("\xC6", 1);
// The first byte announces a two-byte UTF-8 sequence, but the second is no continuation byte, so a
// strict UTF-8 reader has to refuse it.
const QByteArray kBrokenUtf8("\xC3\x28", 2);

// Wrapped in a QVariant this is a text value, which differs from the invalid QVariant a map
// returns for a missing key. Comparing with QVariant(Empty()) therefore also proves that the key
// is there.
QString Empty()
{
    return QString(QLatin1String(""));
}

// The result a reply method hands its caller, for an answer body or none.
using Reply = void (SessionMgrBridge::*)(QVariantMap, const SessionCallParamPtr&);
// The reply method is called directly, with no session or engine between, and its callback must
// have run by the time it returns. std::nullopt stands for an answer without a body, while an
// empty QByteArray is a body of no bytes; both cases are used below.
QVariant Decode(SessionMgrBridge& bridge, Reply reply, const std::optional<QByteArray>& body)
{
    Caller caller;
    (bridge.*reply)(BridgeQuotes::Answer(body), caller.record);
    EXPECT_EQ(caller.events.size(), 1u);
    // The expectation above does not stop the test, so the empty case is caught here before the
    // first event is read.
    return caller.events.empty() ? QVariant() : caller.Data();
}

// Anything that is not a map becomes an empty one, so a missing result and an empty result look
// alike through this helper. Where the difference matters the tests look at the type or at the
// event itself.
QVariantMap Map(const QVariant& v)
{
    return v.toMap();
}

// The count, the declared body size and the real data size each limit the walk. An entry is
// delivered only when all of it, including its last four bytes, lies inside the declared body.
TEST_F(BridgeQuotes, SymbolAnswersWalkTheirEntriesInsideTheBody)
{
    // Entries: market, code, name, third text, four bytes.
    auto entry = [](uint8_t nMarket, const QByteArray& code, const QByteArray& name, const QByteArray& third) {
        // An entry takes 8 bytes besides its texts: one for the market, three zero bytes and the
        // four at the end. The first one below is 8 + 6 + 2 + 1 = 17 bytes, and the third, with
        // its 8-byte name, is 21.
        return QByteArray(1, char(nMarket)) + code + '\0' + name + '\0' + third + '\0' + QByteArray(4, '\x7F');
    };
    const QByteArray first = entry(0, "000001", "AB", "X");
    const QByteArray second = entry(1, "600000", "CD", "");
    const QByteArray third = entry(2, "00700", kGbName, "");
    ASSERT_EQ(first.size(), 17);
    ASSERT_EQ(second.size(), 16);
    // The head is four bytes, with the count in byte 0 and the body size in bytes 2 and 3. Both
    // are given apart from the body so that they can disagree with it.
    auto answer = [](int nCount, int nBodySize, const QByteArray& body) {
        Bytes bytes(4);
        bytes.Put<uint8_t>(0, uint8_t(nCount)).Put<uint16_t>(2, uint16_t(nBodySize)).Text(4, body);
        return bytes.data;
    };
    const QByteArray all = first + second + third;
    struct Case {
        const char* what;
        std::optional<QByteArray> data;
        QStringList codes;
    };
    // The three entries fill 17 + 16 + 21 = 54 bytes. Declaring 53 drops only the third, although
    // its last byte is in the data; declaring 55 goes past the data and yields nothing at all. In
    // the case without a zero byte, 5 declared bytes hold a market and four digits, and the sixth
    // byte is outside the body.
    const std::vector<Case> cases = {
        {"three entries", answer(3, all.size(), all), {"000001", "600000", "00700"}},
        {"fewer than the count", answer(5, all.size(), all), {"000001", "600000", "00700"}},
        {"the count first", answer(1, all.size(), all), {"000001"}},
        {"an entry past the body's end", answer(3, all.size() - 1, all), {"000001", "600000"}},
        {"a text without its zero byte", answer(1, 5, QByteArray("\0" "00000", 6)), {}},
        {"the body past the data", answer(3, all.size() + 1, all), {}},
        {"body size 0", answer(3, 0, all), {}},
        {"count 0", answer(0, all.size(), all), {}},
        {"head only", QByteArray("\3\0", 2), {}},
        {"no data", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QVariant result = Decode(bridge, &SessionMgrBridge::OnFindSymbolRecive, c.data);
        // An invalid QVariant would also turn into an empty list, so the type is checked first:
        // even an answer with no data must give a list.
        ASSERT_EQ(result.typeId(), QMetaType::QVariantList);
        const QVariantList list = result.toList();
        ASSERT_EQ(list.size(), c.codes.size());
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QVariantMap stock = list[i].toMap();
            EXPECT_EQ(stock.value(QStringLiteral("ZQCODE")).toString(), c.codes[i]);
            EXPECT_EQ(TypeOf(stock.value(QStringLiteral("ZQSETCODE"))), QMetaType::Int);
            // The entries were built with markets 0, 1 and 2 in this order, so the index is also
            // the expected market.
            EXPECT_EQ(stock.value(QStringLiteral("ZQSETCODE")).toInt(), int(i));
            // Markets 0 and 1 give target 0, and market 2 gives 1.
            EXPECT_EQ(stock.value(QStringLiteral("TARGET")), QVariant(i < 2 ? 0 : 1));
        }
        if (list.size() == 3) {
            EXPECT_EQ(list[2].toMap().value(QStringLiteral("ZQNAME")).toString(), QStringLiteral("浦发银行"));
        }
    }
    // A name that does not decode is the empty text.
    const QByteArray broken = entry(0, "000001", kBrokenGb, "");
    // A name that cannot be decoded costs only the name: the entry stays in the list and its key
    // is present.
    const QVariantList list = Decode(bridge, &SessionMgrBridge::OnFindSymbolRecive, answer(1, broken.size(), broken)).toList();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toMap().value(QStringLiteral("ZQNAME")), QVariant(Empty()));
}

// Writes one 76-byte record at nAt. The final resize also cuts off whatever lies behind the
// record, so records have to be added from front to back, and the caller must take the returned
// copy.
Bytes ShareRecord(Bytes answer, qsizetype nAt, int16_t nMarket, const QByteArray& code, const QByteArray& name)
{
    answer.Put<int16_t>(nAt, nMarket).Text(nAt + 2, code).Text(nAt + 13, name);
    answer.Put<int32_t>(nAt + 24, 20240520).Put<float>(nAt + 28, 9.5f).Put<int32_t>(nAt + 44, 732001);
    answer.Put<float>(nAt + 64, 22.5f);
    answer.data.resize(nAt + 76, '\0');
    return answer;
}

TEST_F(BridgeQuotes, NewSharesAndTheirCountsComeFromWholeRecords)
{
    // The head is 10 bytes: a 16-bit count at 0 and the date at 2. The first record starts at 10
    // and the second at 10 + 76 = 86.
    Bytes head(10);
    head.Put<int32_t>(2, 20240517);
    Bytes two = head;
    two.Put<int16_t>(0, 2);
    two = ShareRecord(two, 10, 1, "732001", kGbName);
    two = ShareRecord(two, 86, 0, "301001", "");
    QVariantMap result = Map(Decode(bridge, &SessionMgrBridge::OnXGSG2Recive, two.data));
    EXPECT_EQ(TypeOf(result.value(QStringLiteral("lCurDate"))), QMetaType::Int);
    EXPECT_EQ(result.value(QStringLiteral("lCurDate")).toInt(), 20240517);
    QVariantList shares = result.value(QStringLiteral("XGSG_Cfg")).toList();
    ASSERT_EQ(shares.size(), 2);
    const QVariantMap first = shares[0].toMap();
    // The kind of number is part of the result, as toInt() would accept a short and an int alike.
    // The market stays 16 bits wide while the dates are int.
    EXPECT_EQ(TypeOf(first.value(QStringLiteral("setcode"))), QMetaType::Short);
    EXPECT_EQ(first.value(QStringLiteral("code")).toString(), QStringLiteral("732001"));
    EXPECT_EQ(first.value(QStringLiteral("name")).toString(), QStringLiteral("浦发银行"));
    EXPECT_EQ(first.value(QStringLiteral("SGDate")).toInt(), 20240520);
    EXPECT_EQ(TypeOf(first.value(QStringLiteral("SGPrice"))), QMetaType::Float);
    EXPECT_FLOAT_EQ(first.value(QStringLiteral("SGPrice")).toFloat(), 9.5f);
    EXPECT_EQ(first.value(QStringLiteral("SGCode")).toInt(), 732001);
    EXPECT_FLOAT_EQ(first.value(QStringLiteral("PE_Issue_Maybe")).toFloat(), 22.5f);
    EXPECT_EQ(first.size(), 14);
    EXPECT_FALSE(shares[1].toMap().contains(QStringLiteral("name")));

    // Overstated: only the records that are there; none at all: the date alone.
    Bytes overstated = two;
    // The count now promises three, but only 40 of the third record's 76 bytes follow. The reader
    // must stop at the last whole record and not build one from the rest.
    overstated.Put<int16_t>(0, 3);
    overstated.data.append(40, '\1');
    EXPECT_EQ(Map(Decode(bridge, &SessionMgrBridge::OnXGSG2Recive, overstated.data)).value(QStringLiteral("XGSG_Cfg")).toList().size(), 2);
    result = Map(Decode(bridge, &SessionMgrBridge::OnXGSG2Recive, head.data));
    // Comparing the whole key list shows that without records the list key is left out, not
    // delivered empty.
    EXPECT_EQ(result.keys(), QStringList{QStringLiteral("lCurDate")});
    // Without a body the caller is still called once, but its event has no data key. Decode
    // returns only the data, so the event is looked at directly here.
    Caller caller;
    bridge.OnXGSG2Recive(Answer(std::nullopt), caller.record);
    ASSERT_EQ(caller.events.size(), 1u);
    EXPECT_FALSE(caller.events[0].contains(QStringLiteral("KEY_DATA")));

    // One signed number carries three counts: v / 1000000, then v / 1000 % 1000, then v % 1000.
    struct Counts {
        int32_t v;
        int sg, xg, zq;
    };
    // 3002001 splits into 3, 2 and 1, while 999 stays wholly in the last count. C++ division
    // rounds toward zero and the remainder takes the sign of the dividend, so -3002001 gives -3,
    // -2 and -1, and -1 gives 0, 0 and -1.
    for (const Counts& c : std::vector<Counts>{{3002001, 3, 2, 1}, {999, 0, 0, 999}, {-1, 0, 0, -1}, {-3002001, -3, -2, -1}}) {
        SCOPED_TRACE(c.v);
        Bytes answer(26);
        // Bit 22 of the mask at the start announces the column that holds the counts, and the
        // 16-bit number at 24 says there is one row. The row begins at 26, which puts its code at
        // 28.
        answer.Put<uint32_t>(0, 1u << 22).Put<int16_t>(24, 1).Text(28, "999999");
        // The fixed part of the row is 68 bytes, so the column's value occupies bytes 94 to 97.
        // Padding comes before the value is written; done afterwards, this resize would cut it
        // off.
        answer.data.resize(26 + 68, '\0');
        answer.Put<int32_t>(26 + 68, c.v);
        result = Map(Decode(bridge, &SessionMgrBridge::OnGetXGNumRecive, answer.data));
        EXPECT_EQ(TypeOf(result.value(QStringLiteral("SGSL"))), QMetaType::Int);
        EXPECT_EQ(result.value(QStringLiteral("SGSL")).toInt(), c.sg);
        EXPECT_EQ(result.value(QStringLiteral("XGSL")).toInt(), c.xg);
        EXPECT_EQ(result.value(QStringLiteral("ZQSL")).toInt(), c.zq);
        // Cut inside its value: no counts.
        answer.data.chop(1);
        // With 97 bytes left the value has only three of its four, and none of the three counts
        // may appear, not even as zero.
        EXPECT_TRUE(Map(Decode(bridge, &SessionMgrBridge::OnGetXGNumRecive, answer.data)).isEmpty());
    }
    // A complete row whose mask has bit 4 set in place of bit 22: the wanted column is not in the
    // answer, so the result stays empty.
    Bytes noColumn(26 + 68);
    noColumn.Put<uint32_t>(0, 1u << 4).Put<int16_t>(24, 1);
    EXPECT_TRUE(Map(Decode(bridge, &SessionMgrBridge::OnGetXGNumRecive, noColumn.data)).isEmpty());
    const QVariant empty = Decode(bridge, &SessionMgrBridge::OnGetXGNumRecive, QByteArray());
    // Map() would hide an invalid result, so the type is checked on the QVariant itself: an empty
    // body still gives a map.
    EXPECT_EQ(empty.typeId(), QMetaType::QVariantMap);
    EXPECT_TRUE(empty.toMap().isEmpty());
}

// One level is packed into 11 bytes without padding: price at 0, volume at 4, a signed byte at 8
// and a 16-bit number at 9. From the second level on, the fields can fall on odd offsets.
Bytes Level(Bytes answer, qsizetype nAt, float fPrice, int32_t nVolume, int8_t nBig, int16_t nTk)
{
    answer.Put<float>(nAt, fPrice).Put<int32_t>(nAt + 4, nVolume).Put<int8_t>(nAt + 8, nBig).Put<int16_t>(nAt + 9, nTk);
    return answer;
}

// Buying and selling levels share one run of records, split by two counts in the head, so a wrong
// buying count would also shift the selling side.
TEST_F(BridgeQuotes, OrderQueueLevelsAndVolumes)
{
    // In the 36-byte head the code field runs from 2 to 23, and the buying and selling counts are
    // at 32 and 34.
    Bytes levels(36);
    levels.Put<int16_t>(0, 1).Text(2, "600000").Put<int32_t>(24, 77).Put<int32_t>(28, 88);
    levels.Put<int16_t>(32, 2).Put<int16_t>(34, 3);
    // Each level can be told by its values: level i has price 10 + i, volume 100 * (i + 1) and
    // number i. The two buying levels fill 36 to 57, so the first selling level is i = 2, with
    // price 12, volume 300 and number 2.
    for (int i = 0; i < 5; ++i)
        levels = Level(levels, 36 + 11 * i, 10.0f + float(i), 100 * (i + 1), i == 1 ? -1 : 1, int16_t(i));
    ASSERT_EQ(levels.data.size(), 91);
    struct Case {
        const char* what;
        QByteArray data;
        int buy, sell;
    };
    // One byte less makes the fifth level incomplete. It is the last selling one, so selling falls
    // from 3 to 2 while buying keeps both.
    QByteArray cut = levels.data;
    cut.chop(1);
    // A count of zero and a negative count must both give an empty list that is still present
    // under its key.
    Bytes none(36);
    none.Put<int16_t>(32, 0).Put<int16_t>(34, -2);
    for (const Case& c : std::vector<Case>{{"2 and 3 levels", levels.data, 2, 3},
                                           {"last level cut", cut, 2, 2},
                                           {"no levels", none.data, 0, 0}}) {
        SCOPED_TRACE(c.what);
        const QVariantMap result = Map(Decode(bridge, &SessionMgrBridge::OnGetTMGPXRecive, c.data));
        const QVariantList buy = result.value(QStringLiteral("Buy")).toList();
        const QVariantList sell = result.value(QStringLiteral("Sell")).toList();
        ASSERT_TRUE(result.contains(QStringLiteral("Buy")) && result.contains(QStringLiteral("Sell")));
        ASSERT_EQ(buy.size(), c.buy);
        ASSERT_EQ(sell.size(), c.sell);
        // This case has a head without a code and no levels to index, so the checks below do not
        // apply to it.
        if (c.buy == 0)
            continue;
        EXPECT_EQ(TypeOf(result.value(QStringLiteral("Setcode"))), QMetaType::Short);
        EXPECT_EQ(result.value(QStringLiteral("Code")).toString(), QStringLiteral("600000"));
        EXPECT_EQ(result.value(QStringLiteral("MaxSeq2")).toInt(), 88);
        // The byte is signed: read as unsigned it would come out as 255.
        EXPECT_EQ(buy[1].toMap().value(QStringLiteral("HasBig")), QVariant(-1));
        EXPECT_FLOAT_EQ(sell[0].toMap().value(QStringLiteral("Price")).toFloat(), 12.0f); // from offset 58
        EXPECT_EQ(sell[0].toMap().value(QStringLiteral("Volume")), QVariant(300));
        EXPECT_EQ(sell[0].toMap().value(QStringLiteral("TkNum")), QVariant(2));
    }
    EXPECT_FALSE(Map(Decode(bridge, &SessionMgrBridge::OnGetTMGPXRecive, none.data)).contains(QStringLiteral("Code")));
    // Without a body even the two list keys are missing, unlike an answer whose counts are zero.
    EXPECT_TRUE(Map(Decode(bridge, &SessionMgrBridge::OnGetTMGPXRecive, std::nullopt)).isEmpty());

    // A head code filling its whole field ends there; volumes only while they are inside the answer.
    Bytes queue(30);
    // The order of these writes matters. The 26 letters run from 2 to 27, and the number at 24
    // then overwrites the last four. What remains is a 22-byte code field, A to V, with no zero
    // byte inside, so the reader has to stop at the field's width.
    queue.Text(2, "ABCDEFGHIJKLMNOPQRSTUVWXYZ").Put<int32_t>(24, 5).Put<int16_t>(28, 4);
    queue.Put<int16_t>(30, 100).Put<int16_t>(32, -7).Put<int16_t>(34, 300);
    // The count promises four volumes, but after the three whole ones at 30, 32 and 34 there is a
    // single byte of the fourth.
    queue.data.append('\1');
    const QVariantMap result = Map(Decode(bridge, &SessionMgrBridge::OnGetTMGTKRecive, queue.data));
    EXPECT_EQ(result.value(QStringLiteral("Code")).toString(), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUV"));
    EXPECT_EQ(result.value(QStringLiteral("nTkBlockNo")), QVariant(5));
    const QVariantList volumes = result.value(QStringLiteral("SIM_TMGTK")).toList();
    ASSERT_EQ(volumes.size(), 3);
    EXPECT_EQ(volumes[1].toMap().value(QStringLiteral("Tk_Volume")), QVariant(-7));
    EXPECT_TRUE(Map(Decode(bridge, &SessionMgrBridge::OnGetTMGTKRecive, QByteArray())).isEmpty());
}

// The delivered "num" is normally the number of records kept, not the number promised, so a caller
// can rely on it when walking the list. A negative promise is the exception and is passed on as it
// came.
TEST_F(BridgeQuotes, MinutesAndBarsKeepOnlyTheirWholeRecordsAndCountThem)
{
    const QByteArray minutes = Fixture("minutes_two.hex");
    // A 35-byte head and two records of 18 bytes. The size is asserted because the cuts further
    // down count on these offsets.
    ASSERT_EQ(minutes.size(), 35 + 2 * 18);
    QVariantMap result = Map(Decode(bridge, &SessionMgrBridge::OnGetZSTInfoRecive, minutes));
    EXPECT_EQ(result.value(QStringLiteral("code")), QVariant(QStringLiteral("600000")));
    EXPECT_EQ(TypeOf(result.value(QStringLiteral("setcode"))), QMetaType::Short);
    EXPECT_EQ(result.value(QStringLiteral("ldate")), QVariant(20240517));
    EXPECT_EQ(TypeOf(result.value(QStringLiteral("fClose"))), QMetaType::Float);
    EXPECT_FLOAT_EQ(result.value(QStringLiteral("fClose")).toFloat(), 10.0f);
    EXPECT_EQ(TypeOf(result.value(QStringLiteral("num"))), QMetaType::Short);
    QVariantList list = result.value(QStringLiteral("list")).toList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(TypeOf(list[1].toMap().value(QStringLiteral("M"))), QMetaType::Short);
    EXPECT_EQ(list[1].toMap().value(QStringLiteral("M")).toInt(), 2);
    EXPECT_FLOAT_EQ(list[1].toMap().value(QStringLiteral("A")).toFloat(), 10.25f);
    EXPECT_EQ(list[1].toMap().value(QStringLiteral("NV")), QVariant(20));

    const QByteArray bars = Fixture("bars_two.hex");
    // Bars have a 33-byte head and 36 bytes each, so the second bar starts at 69.
    ASSERT_EQ(bars.size(), 33 + 2 * 36);
    struct Case {
        const char* what;
        QByteArray data;
        int num, bars;
    };
    // Works on its own copy, so the fixture stays whole for the other cases. memcpy is used
    // because the count sits at the odd offset 27, where a 16-bit write through a pointer could be
    // misaligned.
    auto withCount = [](QByteArray data, qsizetype nAt, int16_t n) {
        memcpy(data.data() + nAt, &n, 2);
        return data;
    };
    // The cut answer has 33 + 36 + 24 = 93 bytes, so its second bar misses 12 and "num" drops from
    // 2 to 1. Three promised with two present gives 2. A count of -1 stays -1, with an empty list
    // beside it.
    const std::vector<Case> cases = {
        {"two bars", bars, 2, 2},
        {"last bar cut after its close", bars.first(33 + 36 + 24), 1, 1},
        {"three promised", withCount(bars, 27, 3), 2, 2},
        {"none", withCount(bars, 27, 0), 0, 0},
        {"minus one", withCount(bars, 27, -1), -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        result = Map(Decode(bridge, &SessionMgrBridge::OnGetFXTInfoRecive, c.data));
        EXPECT_EQ(result.value(QStringLiteral("num")).toInt(), c.num);
        EXPECT_EQ(result.value(QStringLiteral("linetype")).toInt(), 4);
        EXPECT_EQ(result.value(QStringLiteral("startxh")), QVariant(0));
        list = result.value(QStringLiteral("list")).toList();
        // The list key must exist even when no bar was kept; toList() alone could not tell a
        // missing key from an empty list.
        ASSERT_TRUE(result.contains(QStringLiteral("list")));
        ASSERT_EQ(list.size(), c.bars);
        // The cuts and altered counts leave the first bar untouched, so its values are the same in
        // each case that has one.
        if (c.bars) {
            const QVariantMap bar = list[0].toMap();
            EXPECT_EQ(bar.value(QStringLiteral("ymd")), QVariant(20240516));
            EXPECT_EQ(bar.value(QStringLiteral("second")), QVariant(0));
            EXPECT_FLOAT_EQ(bar.value(QStringLiteral("close")).toFloat(), 10.5f);
            EXPECT_FLOAT_EQ(bar.value(QStringLiteral("amount")).toFloat(), 42000.0f);
            EXPECT_EQ(bar.value(QStringLiteral("volume")), QVariant(4000));
            EXPECT_FLOAT_EQ(bar.value(QStringLiteral("settle")).toFloat(), 10.25f);
        }
    }
    // A minute answer with none; an empty one.
    QByteArray none = minutes.first(35);
    // Only the 35-byte head is left, and clearing this byte of its count makes it promise no
    // records.
    none[33] = 0;
    result = Map(Decode(bridge, &SessionMgrBridge::OnGetZSTInfoRecive, none));
    EXPECT_EQ(result.value(QStringLiteral("num")).toInt(), 0);
    EXPECT_TRUE(result.value(QStringLiteral("list")).toList().isEmpty());
    EXPECT_TRUE(Map(Decode(bridge, &SessionMgrBridge::OnGetFXTInfoRecive, std::nullopt)).isEmpty());
}

// The list travels in the QVariant as its own type, and dictionaries are made from it on request.
// Both views have to agree, or callers of the two kinds would see different data.
TEST_F(BridgeQuotes, BarsAndMinutesReadTypedAgreeWithTheirDictionaries)
{
    // The lists a caller takes typed hold what their dictionaries say, record by record.
    const QByteArray bars = Fixture("bars_two.hex");
    const QVariant barList = Map(Decode(bridge, &SessionMgrBridge::OnGetFXTInfoRecive, bars)).value(QStringLiteral("list"));
    // The exact type is required, as value<BarList>() below would quietly return a default list if
    // the QVariant held something else.
    ASSERT_EQ(barList.metaType(), QMetaType::fromType<quoteroad::BarList>());
    const auto typedBars = barList.value<quoteroad::BarList>();
    const QVariantList barMaps = barList.toList();
    ASSERT_EQ(typedBars.size(), 2);
    ASSERT_EQ(barMaps.size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const quoteroad::Bar bar = typedBars.at(i);
        const QVariantMap map = barMaps[i].toMap();
        // The dictionary made for a single index must equal the one made by converting the whole
        // list.
        EXPECT_EQ(map, typedBars.map(i));
        EXPECT_EQ(map.value(QStringLiteral("ymd")), QVariant(bar.ymd));
        EXPECT_EQ(map.value(QStringLiteral("second")), QVariant(bar.second));
        // Exact comparison is right for these floats: both views take the value from the same
        // record and no arithmetic lies between.
        EXPECT_EQ(map.value(QStringLiteral("open")).toFloat(), bar.open);
        EXPECT_EQ(map.value(QStringLiteral("high")).toFloat(), bar.high);
        EXPECT_EQ(map.value(QStringLiteral("low")).toFloat(), bar.low);
        EXPECT_EQ(map.value(QStringLiteral("close")).toFloat(), bar.close);
        EXPECT_EQ(map.value(QStringLiteral("amount")).toFloat(), bar.amount);
        EXPECT_EQ(map.value(QStringLiteral("volume")), QVariant(bar.volume));
        EXPECT_EQ(map.value(QStringLiteral("settle")).toFloat(), bar.settle);
        // The nine keys compared above are the whole dictionary, so a field added there also needs
        // a check here.
        EXPECT_EQ(map.size(), 9);
    }
    // Ties the typed view to known numbers of the fixture; otherwise both views could agree on the
    // same wrong offset.
    EXPECT_FLOAT_EQ(typedBars.at(0).close, 10.5f);
    EXPECT_EQ(typedBars.at(0).volume, 4000);
    // Outside the list: a zero record and no dictionary entries.
    EXPECT_EQ(typedBars.at(2).ymd, 0);
    // Together with index 2 above, this covers both sides of a two-record list.
    EXPECT_EQ(typedBars.at(-1).volume, 0);

    const QByteArray minutes = Fixture("minutes_two.hex");
    const QVariant minuteList =
        Map(Decode(bridge, &SessionMgrBridge::OnGetZSTInfoRecive, minutes)).value(QStringLiteral("list"));
    const auto typedMinutes = minuteList.value<quoteroad::MinuteList>();
    ASSERT_EQ(typedMinutes.size(), 2);
    const quoteroad::Minute minute = typedMinutes.at(1);
    EXPECT_EQ(minute.minute, 2);
    EXPECT_FLOAT_EQ(minute.average, 10.25f);
    EXPECT_EQ(minute.volume, 20);
    const QVariantMap map = minuteList.toList()[1].toMap();
    EXPECT_EQ(map.value(QStringLiteral("N")).toFloat(), minute.now);
    EXPECT_EQ(TypeOf(map.value(QStringLiteral("M"))), QMetaType::Short);

    // A list copied to another thread reads there as here.
    QVariantList there;
    // The thread does the conversion itself and is the only one to touch the target until join(),
    // which makes the result visible here.
    std::thread reader([&] { there = minuteList.toList(); });
    reader.join();
    EXPECT_EQ(there, minuteList.toList());
}

// Writes a 128-byte record whose first byte and time depend on i. The stocks follow in groups of
// 24 bytes from 54 and from 78: market at 0, code at 1, a float at 10 and a name of 10 bytes at
// 14. Only two are filled, and the resize leaves the rest zero. It also cuts off anything behind,
// so records go in ascending order.
Bytes SignalRecord(Bytes answer, qsizetype nAt, int i)
{
    answer.Put<int8_t>(nAt, int8_t(-i)).Put<int32_t>(nAt + 1, 93000 + i).Text(nAt + 5, kGbName).Text(nAt + 35, "UP");
    answer.Put<int8_t>(nAt + 45, 2).Put<int32_t>(nAt + 46, 880001).Put<float>(nAt + 50, 1.5f);
    answer.Put<int8_t>(nAt + 54, 1).Text(nAt + 55, "600000").Put<float>(nAt + 64, 0.1f).Text(nAt + 68, "ABCDEFGHIJ");
    answer.Put<int8_t>(nAt + 78, 0).Text(nAt + 79, "000001").Put<float>(nAt + 88, 0.2f).Text(nAt + 92, kGbName);
    answer.data.resize(nAt + 128, '\0');
    return answer;
}

TEST_F(BridgeQuotes, MarketChangeDecodesUpToTwoHundredSignals)
{
    // The head is 28 bytes, with the total at 20 and the count at 24. The promised count and the
    // number of records written are separate, so they can differ.
    auto answer = [](int32_t nCount, int nRecords) {
        Bytes bytes(28);
        bytes.Put<int32_t>(20, 999).Put<int32_t>(24, nCount);
        for (int i = 0; i < nRecords; ++i)
            bytes = SignalRecord(bytes, 28 + 128 * i, i);
        return bytes.data;
    };
    struct Case {
        const char* what;
        QByteArray data;
        int getNum;
        int records; // -1: no "Data"
    };
    QByteArray cut = answer(2, 2);
    cut.chop(1);
    // 200 is the highest count decoded. 201 is not clamped: "GetNum" reports it unchanged and the
    // "Data" key is left out, as it is for -1. Zero keeps an empty "Data". Within the limit
    // "GetNum" is corrected to what is there, so five promised with two present gives 2.
    const std::vector<Case> cases = {
        {"200", answer(200, 200), 200, 200}, {"201", answer(201, 201), 201, -1}, {"0", answer(0, 0), 0, 0},
        {"negative", answer(-1, 1), -1, -1}, {"five promised, two there", answer(5, 2), 2, 2},
        {"second cut", cut, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QVariantMap result = Map(Decode(bridge, &SessionMgrBridge::OnGetMarketChangeRecive, c.data));
        EXPECT_EQ(result.value(QStringLiteral("TotalNum")), QVariant(999));
        EXPECT_EQ(result.value(QStringLiteral("GetNum")), QVariant(c.getNum));
        EXPECT_EQ(result.contains(QStringLiteral("Data")), c.records >= 0);
        // A missing key reads as an empty list, so the -1 that marks a missing "Data" is raised to
        // 0 for this comparison.
        EXPECT_EQ(result.value(QStringLiteral("Data")).toList().size(), std::max(0, c.records));
    }
    // The second record is taken because its index shows in the values: type -1 and time 93001.
    // With the first, both would lack that trace.
    const QVariantMap signal =
        Map(Decode(bridge, &SessionMgrBridge::OnGetMarketChangeRecive, answer(2, 2))).value(QStringLiteral("Data")).toList().value(1).toMap();
    // The type must arrive as a signed byte; the number alone would not show whether it had been
    // widened.
    EXPECT_EQ(TypeOf(signal.value(QStringLiteral("SignalType"))), QMetaType::SChar);
    EXPECT_EQ(signal.value(QStringLiteral("SignalType")).toInt(), -1);
    EXPECT_EQ(signal.value(QStringLiteral("SignalTime")), QVariant(93001));
    EXPECT_EQ(signal.value(QStringLiteral("Name")).toString(), QStringLiteral("浦发银行"));
    EXPECT_EQ(signal.value(QStringLiteral("SignalDesc")).toString(), QStringLiteral("UP"));
    EXPECT_EQ(signal.value(QStringLiteral("Bkzscode")), QVariant(880001));
    EXPECT_EQ(signal.value(QStringLiteral("Code1")).toString(), QStringLiteral("600000"));
    EXPECT_EQ(signal.value(QStringLiteral("Name1")).toString(), QStringLiteral("ABCDEFGHI")); // 9 bytes of 10
    EXPECT_FLOAT_EQ(signal.value(QStringLiteral("Zaf2")).toFloat(), 0.2f);
    EXPECT_EQ(signal.value(QStringLiteral("Name2")).toString(), QStringLiteral("浦发银行"));
    // The third stock is missing: zeros and empty texts.
    EXPECT_EQ(signal.value(QStringLiteral("SetCode3")).toInt(), 0);
    EXPECT_EQ(signal.value(QStringLiteral("Code3")), QVariant(Empty()));
    EXPECT_EQ(signal.value(QStringLiteral("Name3")), QVariant(Empty()));
    EXPECT_EQ(TypeOf(signal.value(QStringLiteral("Zaf3"))), QMetaType::Float);
    EXPECT_EQ(signal.value(QStringLiteral("Zaf3")).toFloat(), 0.0f);
    EXPECT_TRUE(Map(Decode(bridge, &SessionMgrBridge::OnGetMarketChangeRecive, QByteArray())).isEmpty());
}

TEST_F(BridgeQuotes, ShapeMatchesTipsAndSeats)
{
    // An 8-byte head with the status at 0 and the count at 6, then 30 bytes per match. Record 1
    // gets a code that is not UTF-8 and record 2 a name that is not GB, as the two fields use
    // different encodings.
    auto matches = [](int32_t nStatus, int16_t nCount, int nRecords) {
        Bytes bytes(8);
        bytes.Put<int32_t>(0, nStatus).Put<int16_t>(6, nCount);
        for (int i = 0; i < nRecords; ++i) {
            const qsizetype nAt = 8 + 30 * i;
            bytes.Put<int16_t>(nAt, int16_t(i)).Text(nAt + 2, i == 1 ? kBrokenUtf8 : QByteArray("600000"));
            bytes.Text(nAt + 11, i == 2 ? kBrokenGb : kGbName).Put<float>(nAt + 26, 95.5f - float(i));
        }
        return bytes.data;
    };
    struct Case {
        const char* what;
        std::optional<QByteArray> data;
        int matches;
    };
    // Takes away just the last record's float at offset 26. Its code and name are still complete,
    // yet the match is dropped as a whole.
    QByteArray cut = matches(1, 3, 3);
    cut.chop(4);
    // A status of 0 suppresses the matches although three whole records follow, and a negative
    // count does the same.
    for (const Case& c : std::vector<Case>{{"three", matches(1, 3, 3), 3}, {"status 0", matches(0, 3, 3), 0},
                                           {"count -1", matches(1, -1, 3), 0}, {"last cut", cut, 2},
                                           {"no body", std::nullopt, 0}}) {
        SCOPED_TRACE(c.what);
        const QVariant result = Decode(bridge, &SessionMgrBridge::OnGetKeylineRecive, c.data);
        ASSERT_EQ(result.typeId(), QMetaType::QVariantList);
        const QVariantList list = result.toList();
        ASSERT_EQ(list.size(), c.matches);
        if (c.matches < 2)
            continue;
        const QVariantMap first = list[0].toMap();
        EXPECT_EQ(first.value(QStringLiteral("CODE")).toString(), QStringLiteral("600000"));
        EXPECT_EQ(first.value(QStringLiteral("NAME")).toString(), QStringLiteral("浦发银行"));
        EXPECT_EQ(TypeOf(first.value(QStringLiteral("MATCH"))), QMetaType::Float);
        EXPECT_FLOAT_EQ(first.value(QStringLiteral("MATCH")).toFloat(), 95.5f);
        EXPECT_FALSE(list[1].toMap().contains(QStringLiteral("CODE"))); // not UTF-8
        if (c.matches == 3) {
            // Here a text that cannot be decoded removes its key, while the match itself stays in
            // the list.
            EXPECT_FALSE(list[2].toMap().contains(QStringLiteral("NAME")));
        }
    }

    Bytes tip(27);
    // The text takes 12 bytes in UTF-8, two characters of three bytes and six letters, while the
    // head's length field says 5. The full text is expected below, so this field is passed on but
    // does not cut the text.
    tip.Put<int16_t>(0, 1).Text(2, "600000").Put<int8_t>(24, 3).Put<int16_t>(25, 5).Text(27, "提示abcdef");
    ASSERT_EQ(tip.data.size(), 27 + 12);
    struct Tip {
        const char* what;
        QByteArray data;
        QVariant text;
    };
    QByteArray badTip = tip.data;
    // The byte 0xFF does not occur in UTF-8, so the whole text fails to decode.
    badTip[27] = '\xFF';
    // The text ends at its zero byte or, without one, at the end of the data. A text that cannot
    // be decoded gives no value, whereas a bare head gives an empty text.
    for (const Tip& c : std::vector<Tip>{{"ended by the data", tip.data, QStringLiteral("提示abcdef")},
                                         {"ended by its zero byte", tip.data + QByteArray("\0tail", 5), QStringLiteral("提示abcdef")},
                                         {"not UTF-8", badTip, QVariant()},
                                         {"head only", tip.data.first(27), Empty()}}) {
        SCOPED_TRACE(c.what);
        const QVariantMap result = Map(Decode(bridge, &SessionMgrBridge::OnGetTipsRecive, c.data));
        EXPECT_EQ(result.value(QStringLiteral("TXT")), c.text);
        EXPECT_EQ(result.value(QStringLiteral("TXTLEN")), QVariant::fromValue<short>(5));
        // The head holds this as one byte, but the caller gets a short.
        EXPECT_EQ(result.value(QStringLiteral("TYPE")), QVariant::fromValue<short>(3));
        EXPECT_EQ(result.value(QStringLiteral("CODE")).toString(), QStringLiteral("600000"));
    }
    EXPECT_TRUE(Map(Decode(bridge, &SessionMgrBridge::OnGetTipsRecive, QByteArray())).isEmpty());

    Bytes seats(26);
    // The two bytes at 24 and 25 become "NUMB" and "NUMS". They do not limit the lists, which hold
    // 80 entries each whatever these say.
    seats.Put<int16_t>(0, 1).Text(2, "600000").Put<uint8_t>(24, 3).Put<uint8_t>(25, 2);
    // 80 numbers of 5 bytes run from 26 to 425, and 80 names of 11 bytes from 426 to 1305. Number
    // 79 is therefore at 26 + 395 = 421, and name 1, the broken one, at 437.
    seats.Text(26, "0001").Text(31, "0002").Text(26 + 5 * 79, "0080").Text(426, kGbName).Text(426 + 11, kBrokenGb);
    seats.Text(426 + 11 * 51, "last");
    seats.data.resize(1306, '\0');
    // The shorter answer ends inside the names. The lists must keep their 80 entries, so that an
    // index means the same seat at both sizes.
    for (const qsizetype nSize : {qsizetype(1306), qsizetype(1000)}) {
        SCOPED_TRACE(nSize);
        const QVariantMap result = Map(Decode(bridge, &SessionMgrBridge::OnGetSeatInfoRecive, seats.data.first(nSize)));
        EXPECT_EQ(result.value(QStringLiteral("NUMB")), QVariant::fromValue<short>(3));
        EXPECT_EQ(result.value(QStringLiteral("NUMS")), QVariant::fromValue<short>(2));
        const QVariantList numbers = result.value(QStringLiteral("SEATNO")).toList();
        const QVariantList names = result.value(QStringLiteral("SEATSTR")).toList();
        ASSERT_EQ(numbers.size(), 80);
        ASSERT_EQ(names.size(), 80);
        EXPECT_EQ(numbers[1].toString(), QStringLiteral("0002"));
        EXPECT_EQ(numbers[2], QVariant(Empty()));
        EXPECT_EQ(numbers[79].toString(), QStringLiteral("0080"));
        EXPECT_EQ(names[0].toString(), QStringLiteral("浦发银行"));
        // In this list a name that cannot be decoded becomes an empty text, since leaving it out
        // would shift the names behind it.
        EXPECT_EQ(names[1], QVariant(Empty()));
        EXPECT_EQ(names[51].toString(), QStringLiteral("last"));
        EXPECT_EQ(names[52], QVariant(Empty())); // 998 to 1009: past a 1,000-byte answer
    }
}

TEST_F(BridgeQuotes, BlockXmlAndConditionSearchAnswers)
{
    // The text is 11 + 8 + 3 = 22 bytes long but only 18 characters once decoded. The length in
    // the head, and "num" with it, counts bytes.
    const QByteArray xml = "<block id=\"" + kGbName + "\"/>";
    auto block = [&](int32_t nLength, const QByteArray& text) {
        Bytes bytes(27);
        bytes.Put<int8_t>(0, -2).Put<int8_t>(1, 3).Text(2, "BK0001").Put<int16_t>(21, 12).Put<int32_t>(23, nLength).Text(27, text);
        return bytes.data;
    };
    struct Case {
        const char* what;
        QByteArray data;
        int num;
        bool buf;
    };
    // "num" repeats the head's length even when it is zero, negative or too large. "buf" appears
    // only for a positive length that fits: with 23 declared and 22 present it is left out, not
    // shortened.
    for (const Case& c : std::vector<Case>{{"whole", block(xml.size(), xml), int(xml.size()), true},
                                           {"length 0", block(0, xml), 0, false},
                                           {"length past the data", block(xml.size() + 1, xml), int(xml.size()) + 1, false},
                                           {"negative length", block(-5, xml), -5, false}}) {
        SCOPED_TRACE(c.what);
        const QVariantMap result = Map(Decode(bridge, &SessionMgrBridge::OnGetXmlBlockInfo, c.data));
        EXPECT_EQ(TypeOf(result.value(QStringLiteral("blocktype"))), QMetaType::SChar);
        EXPECT_EQ(result.value(QStringLiteral("blocktype")).toInt(), -2);
        EXPECT_EQ(result.value(QStringLiteral("blockid")).toString(), QStringLiteral("BK0001"));
        EXPECT_EQ(result.value(QStringLiteral("totalrow")), QVariant::fromValue<short>(12));
        EXPECT_EQ(result.value(QStringLiteral("num")), QVariant(c.num));
        EXPECT_EQ(result.contains(QStringLiteral("buf")), c.buf);
        if (c.buf) {
            EXPECT_EQ(result.value(QStringLiteral("buf")).toString(), QStringLiteral("<block id=\"浦发银行\"/>"));
        }
    }
    EXPECT_TRUE(Map(Decode(bridge, &SessionMgrBridge::OnGetXmlBlockInfo, std::nullopt)).isEmpty());

    Bytes found(2);
    // Entries are 24 bytes, a 16-bit market and the code, so the second starts at 26. The count
    // promises four.
    found.Put<int16_t>(0, 4).Put<int16_t>(2, 1).Text(4, "600000").Put<int16_t>(26, 0).Text(28, kBrokenUtf8);
    // Two whole entries and 10 bytes of a third: the reader has to stop after the second.
    found.data.resize(2 + 48 + 10, '\0');
    const QVariantList stocks = Decode(bridge, &SessionMgrBridge::OnGetQQSearchInfo, found.data).toList();
    ASSERT_EQ(stocks.size(), 2);
    // Comparing the whole map also proves that no further key is delivered.
    EXPECT_EQ(stocks[0].toMap(), (QVariantMap{{QStringLiteral("market"), QVariant::fromValue<short>(1)},
                                              {QStringLiteral("code"), QStringLiteral("600000")}}));
    // The entry with the unreadable code still counts as a stock; only its key is missing.
    EXPECT_FALSE(stocks[1].toMap().contains(QStringLiteral("code")));
    EXPECT_TRUE(Decode(bridge, &SessionMgrBridge::OnGetQQSearchInfo, std::nullopt).toList().isEmpty());
}

TEST_F(BridgeQuotes, DatesHotListAndOptionList)
{
    Bytes dates(2);
    // A 16-bit count and then four bytes per date, 14 bytes in all.
    dates.Put<int16_t>(0, 3).Put<int32_t>(2, 20240515).Put<int32_t>(6, 20240516).Put<int32_t>(10, 20240517);
    EXPECT_EQ(Decode(bridge, &SessionMgrBridge::OnGetCalcDate, dates.data).toList(),
              (QVariantList{20240515, 20240516, 20240517}));
    // At 13 bytes the third date lacks its last byte and is dropped.
    EXPECT_EQ(Decode(bridge, &SessionMgrBridge::OnGetCalcDate, dates.data.first(13)).toList().size(), 2);
    EXPECT_TRUE(Decode(bridge, &SessionMgrBridge::OnGetCalcDate, std::nullopt).toList().isEmpty());

    Bytes hot(6);
    hot.Put<int32_t>(0, 20240517).Put<int16_t>(4, 2);
    // Each stock takes 74 bytes after the 6-byte head: code at 2, name at 25 and a 32-bit rate at
    // 70. The second starts at 80, which puts its rate at 150.
    hot.Put<int16_t>(6, 1).Text(8, "600000").Text(31, kGbName).Put<int32_t>(76, 70000);
    hot.Put<int16_t>(80, 0).Text(82, kBrokenUtf8).Put<int32_t>(150, -2);
    ASSERT_EQ(hot.data.size(), 6 + 2 * 74);
    QVariantMap result = Map(Decode(bridge, &SessionMgrBridge::OnGetHotInfoReceive, hot.data));
    EXPECT_EQ(result.value(QStringLiteral("DATE")), QVariant(20240517));
    QVariantList stocks = result.value(QStringLiteral("DATA")).toList();
    ASSERT_EQ(stocks.size(), 2);
    // The rate is 32 bits in the answer but a short in the result, so it wraps: 70000 - 65536 =
    // 4464.
    EXPECT_EQ(stocks[0].toMap().value(QStringLiteral("RATE")), QVariant::fromValue<short>(4464));
    EXPECT_EQ(stocks[0].toMap().value(QStringLiteral("NAME")).toString(), QStringLiteral("浦发银行"));
    EXPECT_EQ(stocks[0].toMap().value(QStringLiteral("CODE")).toString(), QStringLiteral("600000"));
    EXPECT_FALSE(stocks[1].toMap().contains(QStringLiteral("CODE")));
    EXPECT_EQ(stocks[1].toMap().value(QStringLiteral("RATE")), QVariant::fromValue<short>(-2));
    // Cut inside the first stock's rate: nothing of it, and no rate borrowed from the date.
    result = Map(Decode(bridge, &SessionMgrBridge::OnGetHotInfoReceive, hot.data.first(78)));
    EXPECT_TRUE(result.value(QStringLiteral("DATA")).toList().isEmpty());
    result = Map(Decode(bridge, &SessionMgrBridge::OnGetHotInfoReceive, std::nullopt));
    // Unlike most replies here, this one delivers both keys without a body, with date 0 and an
    // empty list.
    EXPECT_EQ(result, (QVariantMap{{QStringLiteral("DATE"), 0}, {QStringLiteral("DATA"), QVariantList()}}));

    // The text length is at 2 and the text starts at 4. Length and text are set apart so that one
    // can contradict the other.
    auto list = [](int16_t nLength, const QByteArray& text) {
        Bytes bytes(4);
        bytes.Put<int16_t>(2, nLength).Text(4, text);
        return bytes.data;
    };
    struct Case {
        const char* what;
        std::optional<QByteArray> data;
        QStringList codes;
        QList<int> markets;
    };
    // "1,600000," is 9 bytes, so 1014 more make 1023. The run of x is a market without a code
    // behind it and adds no option.
    const QByteArray long1023 = "1,600000," + QByteArray(1023 - 9, 'x');
    // The text is read as pairs of market and code. A last item alone is ignored, and an empty
    // code drops its pair without shifting the next. A text of 1023 bytes is still read while 1024
    // gives nothing. The two pairs take 17 bytes, so a declared 18 goes past the data and gives
    // nothing either.
    const std::vector<Case> cases = {
        {"two pairs", list(17, "0,600000,1,000001"), {"600000", "000001"}, {0, 1}},
        {"a last item alone", list(10, "0,600000,1"), {"600000"}, {0}},
        {"an empty code", list(11, "0,,1,000001"), {"000001"}, {1}},
        {"text ends at its zero byte", list(17, QByteArray("0,600000\0,1,0001", 17)), {"600000"}, {0}},
        {"1023 bytes", list(1023, long1023), {"600000"}, {1}},
        {"1024 bytes", list(1024, long1023 + "x"), {}, {}},
        {"negative", list(-1, "0,600000"), {}, {}},
        {"past the data", list(18, "0,600000,1,000001"), {}, {}},
        {"no body", std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QVariantList options = Decode(bridge, &SessionMgrBridge::OnGetOptionInfoReceive, c.data).toList();
        // This has to be an assertion that stops the test, because the loop indexes the expected
        // codes and markets by the result's size.
        ASSERT_EQ(options.size(), c.codes.size());
        for (qsizetype i = 0; i < options.size(); ++i) {
            EXPECT_EQ(options[i].toMap().value(QStringLiteral("ZQCODE")).toString(), c.codes[i]);
            EXPECT_EQ(options[i].toMap().value(QStringLiteral("ZQSETCODE")), QVariant(c.markets[i]));
        }
    }
}

} // namespace
