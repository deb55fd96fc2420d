// Quotes of several stocks and single-stock detail: the request records, and crafted answers decoded by the reply
// methods, whole and cut short.
#include "QuoteRig.h"

#include "SessionManager/SessionMgrBridge/MarketLists.h"

#include <QStringDecoder>

using namespace bridgetest;

namespace {

QVariantMap Stock(int nMarket, const QString& code)
{
    return {{QStringLiteral("ZQSETCODE"), nMarket}, {QStringLiteral("ZQCODE"), code}};
}

// Stock i gets market i % 2 and code 600000 + i, so that a test can compute any entry of the
// request from its index: the last of 80 is market 1, code 600079.
QVariantList Stocks(int n)
{
    QVariantList stocks;
    for (int i = 0; i < n; ++i)
        stocks.append(Stock(i % 2, QStringLiteral("%1").arg(600000 + i)));
    return stocks;
}

// Turns a row into plain texts, so that a header can be compared with a QStringList in one step.
QStringList Names(const QVariant& row)
{
    QStringList names;
    for (const QVariant& v : row.toList())
        names.append(v.toString());
    return names;
}

TEST_F(BridgeQuotes, SeveralStocksAskForOneToEightyStocksWithTheirColumnBits)
{
    struct Case {
        int stocks;
        int64_t result;
        size_t size;
    };
    // The request is a head of 24 bytes and 24 more per stock: 24 + 24 = 48 for one, 24 + 80 * 24
    // = 1944 for eighty. The counts 0 and 81 lie just outside the accepted range and give 0.
    for (const Case& c : std::vector<Case>{{0, 0, 0}, {1, 1, 48}, {80, 1, 1944}, {81, 0, 0}}) {
        SCOPED_TRACE(c.stocks);
        // Taken anew in each round because accepted cases leave their jobs in the session; a
        // refused request must not add one.
        const size_t nJobs = session->jobs.size();
        const QVariantMap req{{QStringLiteral("Secu"), Stocks(c.stocks)}};
        EXPECT_EQ(bridge.GetCombHQ(req, 0, 0, 0, nullptr), c.result);
        if (!c.result) {
            EXPECT_EQ(session->jobs.size(), nJobs);
            continue;
        }
        const std::string sent = Sent();
        ASSERT_EQ(sent.size(), c.size);
        EXPECT_EQ(At<uint16_t>(sent, 0), 4651);
        EXPECT_EQ(LastJob().Value("ReqNo"), "4651");
        EXPECT_EQ(At<uint16_t>(sent, 22), c.stocks);
        // Checking the last entry proves the step between entries: for 80 stocks it starts at 24 +
        // 24 * 79 = 1920. An entry is a market of two bytes and a code of 22, filled up with zero
        // bytes.
        const size_t nLast = 24 + 24 * (c.stocks - 1);
        EXPECT_EQ(At<uint16_t>(sent, nLast), (c.stocks - 1) % 2);
        EXPECT_EQ(sent.substr(nLast + 2, 22), std::to_string(600000 + c.stocks - 1) + std::string(16, '\0'));
        EXPECT_EQ(LastJob().Value("JobDataString"), R"({"NoUpdate":"1"})"); // no "UpdateHQDataMaintain"
    }
    // A request without "Secu" is refused just like an empty list.
    EXPECT_EQ(bridge.GetCombHQ({}, 0, 0, 0, nullptr), 0);

    // What each list of names must become as bits. "WantCol" gives the same first mask in both
    // requests, while the second mask has two expectations because 4651 knows a column there that
    // 4652 does not.
    struct Columns {
        const char* what;
        QStringList want, want2;
        uint32_t mask1, mask2, multiMask2;
    };
    // In the first case "CLOSE" is bit 0 and "VOL" bit 5, hence 0x21; the repeated "VOL" changes
    // nothing and the lower-case "close" matches no column. "HYZF" sets bit 29 while "HYZAF", the
    // name the answer's header uses for that same bit, sets none. "CLOSE" belongs to the first
    // mask only, so it gives no bit when it stands in "WantCol2".
    const std::vector<Columns> columns = {
        {"names are whole and case-sensitive", {"CLOSE", "VOL", "close", "VOL"}, {}, 0x21, 0, 0},
        {"the request name of bit 29", {"HYZF", "HYZAF"}, {}, 1u << 29, 0, 0},
        {"SPECTYPE for 4651 only", {}, {"SPECTYPE", "INOUT", "CLOSE"}, 0, (1u << 11) | (1u << 8), 1u << 8},
        {"the last bits", {"XSFLAG"}, {"THISYEARZF", "20ZF"}, 1u << 31, (1u << 28) | (1u << 27), (1u << 28) | (1u << 27)},
    };
    for (const Columns& c : columns) {
        SCOPED_TRACE(c.what);
        QVariantMap req{{QStringLiteral("Secu"), Stocks(1)},
                        {QStringLiteral("WantCol"), c.want},
                        {QStringLiteral("WantCol2"), c.want2},
                        {QStringLiteral("UpdateHQDataMaintain"), true}};
        ASSERT_EQ(bridge.GetCombHQ(req, 0, 0, 0, nullptr), 1);
        // Both masks of 4651 are read before the next request goes out, because Sent() is then
        // used for the record of 4652, which keeps its masks at 25 and 29 instead of 2 and 6.
        EXPECT_EQ(At<uint32_t>(Sent(), 2), c.mask1);
        EXPECT_EQ(At<uint32_t>(Sent(), 6), c.mask2);
        // The flag is turned round on its way: "UpdateHQDataMaintain" true becomes NoUpdate "0",
        // and a request that leaves it out, as in the loop above, gets "1".
        EXPECT_EQ(LastJob().Value("JobDataString"), R"({"NoUpdate":"0"})");
        ASSERT_EQ(bridge.GetMultiHQ(req, 0, 0, 0, nullptr), 1);
        EXPECT_EQ(At<uint32_t>(Sent(), 25), c.mask1);
        EXPECT_EQ(At<uint32_t>(Sent(), 29), c.multiMask2);
    }
}

TEST_F(BridgeQuotes, ADomainRequestAndADetailRequestFillTheirFieldsFromNumbersOrTexts)
{
    // The values are of mixed kinds and partly too large for their fields, to pin down how each is
    // converted: texts holding numbers, a negative start, a fraction, and counts beyond two bytes
    // and beyond one.
    const QVariantMap multi{{QStringLiteral("SetDomain"), QStringLiteral("6")},
                            {QStringLiteral("SubCode"), QStringLiteral("BK0123456789XYZ")},
                            {QStringLiteral("ColType"), 14},
                            {QStringLiteral("Startxh"), -3},
                            {QStringLiteral("WantNum"), 70000},
                            {QStringLiteral("SortType"), 2.9},
                            {QStringLiteral("NoGGT"), 257}};
    ASSERT_EQ(bridge.GetMultiHQ(multi, 4, 1, 0, nullptr), 1);
    std::string sent = Sent();
    ASSERT_EQ(sent.size(), 45u);
    EXPECT_EQ(At<uint16_t>(sent, 0), 4652);
    EXPECT_EQ(At<uint16_t>(sent, 2), 6);
    // The field holds eleven bytes and the text has fifteen characters, so it is cut and fills the
    // field to its last byte, leaving no room for a closing zero. The next field follows directly
    // at 15.
    EXPECT_EQ(sent.substr(4, 11), "BK012345678");
    EXPECT_EQ(At<uint16_t>(sent, 15), 14);
    EXPECT_EQ(At<int32_t>(sent, 17), -3);
    // Only the low 16 bits are kept: 70000 - 65536 = 4464.
    EXPECT_EQ(At<uint16_t>(sent, 21), static_cast<uint16_t>(70000));
    // The fraction is dropped, not rounded: 2.9 gives 2.
    EXPECT_EQ(At<uint16_t>(sent, 23), 2);
    // The two masks take the bytes 25 to 32; the eleven after them stay zero, and the last byte of
    // the record, at 44, holds "NoGGT", where 257 ends up as 1.
    EXPECT_EQ(sent.substr(33, 11), std::string(11, '\0'));
    EXPECT_EQ(At<uint8_t>(sent, 44), 1);
    // The second and third arguments of the call do not enter the record; they travel as values of
    // the job.
    EXPECT_EQ(LastJob().Value("Target"), "4");
    EXPECT_EQ(LastJob().Value("UseBridge"), "1");

    // The four presence switches come as a number, a bool, a zero and a text, and all must end as
    // single bytes of 0 or 1.
    const QVariantMap detail{{QStringLiteral("ZQSETCODE"), 1},        {QStringLiteral("ZQCODE"), QStringLiteral("600000")},
                             {QStringLiteral("HasHQinfo"), 1},        {QStringLiteral("HasExtinfo"), true},
                             {QStringLiteral("HasStatinfo"), 0},      {QStringLiteral("HasCwinfo"), QStringLiteral("1")},
                             {QStringLiteral("Bspnum"), 10},          {QStringLiteral("StatParam"), -2}};
    ASSERT_EQ(bridge.GetHQInfo(detail, 4, 0, 0, nullptr), 1);
    sent = Sent();
    ASSERT_EQ(sent.size(), 42u);
    EXPECT_EQ(At<uint16_t>(sent, 0), 4650);
    EXPECT_EQ(At<uint16_t>(sent, 2), 1);
    EXPECT_EQ(sent.substr(4, 22), std::string("600000") + std::string(16, '\0'));
    // The length is given because the literal contains a zero byte: without it the string would
    // end after two characters and the comparison would miss the last two switches.
    EXPECT_EQ(sent.substr(26, 4), std::string("\1\1\0\1", 4));
    EXPECT_EQ(At<uint8_t>(sent, 31), 10);
    EXPECT_EQ(At<int32_t>(sent, 34), -2);
    EXPECT_EQ(LastJob().Value("ReqNo"), "4650");

    // Told to keep to level 1, the same request goes to target 0 with five levels.
    bridge.SetOption({{QStringLiteral("MSGTYPE"), QStringLiteral("SETFORCETARGETL1")}});
    // The map and the target 4 are the same as in the call before, so a difference in the levels
    // or the target can only come from the option. The ten levels asked for become five.
    ASSERT_EQ(bridge.GetHQInfo(detail, 4, 0, 0, nullptr), 1);
    EXPECT_EQ(At<uint8_t>(Sent(), 31), 5);
    EXPECT_EQ(LastJob().Value("Target"), "0");
}

// An answer of several stocks: masks, the count and records of 68 bytes plus four per set bit.
Bytes CombAnswer(uint32_t nMask1, uint32_t nMask2, int16_t nCount)
{
    // The head is 26 bytes: the masks at 0 and 4 and the count in the last two. The count is
    // signed, so that a test can also write a negative one.
    Bytes answer(26);
    answer.Put<uint32_t>(0, nMask1).Put<uint32_t>(4, nMask2).Put<int16_t>(24, nCount);
    return answer;
}

// Appends one record at the present end of the answer, so records must be added in the order they
// are to be decoded. The values have to match the set bits in number and in the order the decoder
// reads them, which is not purely by bit: "SPECTYPE" (bit 11) goes before "INOUT" (bit 8).
void AddRecord(Bytes& answer, int16_t nMarket, const QByteArray& code, const QByteArray& name,
               const std::vector<uint32_t>& values)
{
    const qsizetype nAt = answer.data.size();
    answer.Put<int16_t>(nAt, nMarket).Text(nAt + 2, code).Text(nAt + 24, name);
    // The code has 22 bytes from 2 and the name 44 from 24, which makes 68. Filling up to there
    // puts the first value at the same offset however short the name is.
    answer.data.resize(nAt + 68, '\0');
    for (uint32_t v : values)
        answer.Put<uint32_t>(answer.data.size(), v);
}

// Copies the bytes of the float instead of converting its value: 1.0f gives 0x3F800000, where a
// cast would give 1. This lets floats and integers share one list of values.
uint32_t Bits(float f)
{
    uint32_t n;
    memcpy(&n, &f, 4);
    return n;
}

TEST_F(BridgeQuotes, SeveralStocksAnswerAsAHeaderRowAndOneRowPerWholeRecord)
{
    const QByteArray gbName("\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0", 8); // 浦发银行
    // The first byte of a two-byte character without its second, so it cannot be decoded.
    const QByteArray brokenName("\xC6", 1);
    // Three bits in the first mask and two in the second make five values, so a record takes 68 +
    // 5 * 4 = 88 bytes and the whole answer 26 + 2 * 88 = 202.
    Bytes full = CombAnswer(0x21 | (1u << 29), (1u << 8) | (1u << 11), 2);
    AddRecord(full, 1, "600000", gbName, {Bits(10.5f), 12345, Bits(-1.25f), 7, Bits(0.5f)});
    AddRecord(full, 0, "000001", brokenName, {Bits(3.0f), 9, Bits(2.0f), 8, Bits(1.5f)});
    const QStringList header{"ZQSETCODE", "ZQCODE", "ZQNAME", "CLOSE", "VOL", "HYZAF", "SPECTYPE", "INOUT"};

    Caller caller;
    ASSERT_EQ(bridge.GetCombHQ({{QStringLiteral("Secu"), Stocks(2)}}, 0, 0, 0, caller.record), 1);
    Deliver(Answer(full.data));
    ASSERT_EQ(caller.events.size(), 1u);
    // The caller gets its own parameter back beside the event.
    EXPECT_EQ(caller.params.at(0), QVariant(QStringLiteral("mine")));
    EXPECT_EQ(caller.events[0].value(QStringLiteral("ERR_INFO")), QVariant(QStringLiteral("未知错误")));
    const QVariantList rows = caller.Data().toList();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(Names(rows[0]), header);
    const QVariantList first = rows[1].toList();
    ASSERT_EQ(first.size(), 8);
    // The kind is checked apart from the value, because toInt and toFloat convert and would hide a
    // wrong one.
    EXPECT_EQ(TypeOf(first[0]), QMetaType::Short);
    EXPECT_EQ(first[0].toInt(), 1);
    EXPECT_EQ(first[1], QVariant(QStringLiteral("600000")));
    EXPECT_EQ(first[2], QVariant(QStringLiteral("浦发银行")));
    EXPECT_EQ(TypeOf(first[3]), QMetaType::Float);
    EXPECT_FLOAT_EQ(first[3].toFloat(), 10.5f);
    EXPECT_EQ(TypeOf(first[4]), QMetaType::Int);
    EXPECT_EQ(first[4].toInt(), 12345);
    EXPECT_FLOAT_EQ(first[5].toFloat(), -1.25f);
    EXPECT_EQ(TypeOf(first[6]), QMetaType::Int); // "SPECTYPE" comes before "INOUT"
    EXPECT_EQ(first[6].toInt(), 7);
    EXPECT_FLOAT_EQ(first[7].toFloat(), 0.5f);
    const QVariantList second = rows[2].toList();
    EXPECT_EQ(second[2], QVariant(QString(QLatin1String("")))); // not GB 18030: the empty text
    // The undecodable name costs only itself: the values after it are still read from their
    // places.
    EXPECT_EQ(second[4].toInt(), 9);

    // Read typed, the table holds the same rows.
    const auto table = caller.Data().value<quoteroad::CombHQTable>();
    // The table counts neither the header as a row nor the market, code and name as columns, so
    // its column 0 is "CLOSE", which stands at index 3 in a list row.
    ASSERT_EQ(table.rowCount(), 2);
    ASSERT_EQ(table.columnCount(), 5);
    EXPECT_EQ(table.header(), rows[0].toList());
    EXPECT_EQ(table.row(0), first);
    EXPECT_EQ(table.setcode(1), 0);
    // bits() gives the four bytes as they arrived, whatever the column's kind; value() turns them
    // into the kind of the column.
    EXPECT_EQ(table.bits(0, 1), 12345u);
    EXPECT_EQ(table.bits(0, 2), Bits(-1.25f));
    EXPECT_EQ(table.value(1, 0), QVariant::fromValue(3.0f));
    // copyBits takes no length and writes a full row, so the array must have room for
    // columnCount() values, here five.
    uint32_t values[5] = {};
    table.copyBits(1, values);
    EXPECT_EQ(values[3], 8u);
    EXPECT_EQ(values[4], Bits(1.5f));
    EXPECT_EQ(table.bits(2, 0), 0u); // outside: nothing
    EXPECT_TRUE(table.row(2).isEmpty());

    struct Cut {
        const char* what;
        QByteArray answer;
        int rows; // records decoded
        QStringList header;
    };
    const QStringList plain{"ZQSETCODE", "ZQCODE", "ZQNAME"};
    Bytes noRecords = CombAnswer(0x21, 0, 0);
    Bytes negative = CombAnswer(0x21, 0, -4);
    // The data still ends after two records while the count promises three; decoding has to stop
    // at the end of the data.
    Bytes countPastData = full;
    countPastData.Put<int16_t>(24, 3);
    Bytes unknownBits = CombAnswer(0, (1u << 9) | (1u << 30), 1); // bits no column has take no room
    AddRecord(unknownBits, 2, "1", "n", {});
    // A record counts only when all of its 88 bytes are there. One byte less than the full 202
    // leaves one row; 26 + 68 + 19 = 113 bytes miss the first record's end at 114 and leave none.
    // Without a single row the header shrinks to its three fixed names, even though the masks name
    // columns.
    const std::vector<Cut> cuts = {
        {"no records", noRecords.data, 0, plain},
        {"a negative count", negative.data, 0, plain},
        {"a header cut short", full.data.left(25), 0, plain},
        {"the second record cut short", full.data.left(full.data.size() - 1), 1, header},
        {"the first record cut short", full.data.left(26 + 68 + 19), 0, plain},
        {"a count past the data", countPastData.data, 2, header},
        {"unknown bits", unknownBits.data, 1, plain},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        Caller one;
        ASSERT_EQ(bridge.GetCombHQ({{QStringLiteral("Secu"), Stocks(1)}}, 0, 0, 0, one.record), 1);
        Deliver(Answer(c.answer));
        ASSERT_EQ(one.events.size(), 1u);
        const QVariantList got = one.Data().toList();
        // The header row is there even when no record could be decoded, hence one more than the
        // records.
        ASSERT_EQ(got.size(), c.rows + 1);
        EXPECT_EQ(Names(got[0]), c.header);
    }
}

TEST_F(BridgeQuotes, AnAnswerWithoutBodyReachesTheCallerOnceAndAMissingCallerIsNotCalled)
{
    // No body at all and a body of zero length are two different answers. Each must still produce
    // exactly one event that carries its error type and leaves "KEY_DATA" as it came.
    for (const std::optional<QByteArray>& body : {std::optional<QByteArray>(), std::optional<QByteArray>(QByteArray())}) {
        Caller caller;
        ASSERT_EQ(bridge.GetHQInfo({}, 0, 0, 0, caller.record), 1);
        Deliver(Answer(body, 2));
        ASSERT_EQ(caller.events.size(), 1u);
        EXPECT_EQ(caller.events[0].value(QStringLiteral("ERR_TYPE")).toInt(), 2);
        EXPECT_EQ(caller.events[0].value(QStringLiteral("KEY_DATA")), Answer(body, 2).value(QStringLiteral("KEY_DATA")));
    }
    // Without a caller the request goes all the same and its answer is decoded for nobody.
    ASSERT_EQ(bridge.GetCombHQ({{QStringLiteral("Secu"), Stocks(1)}}, 0, 0, 0, nullptr), 1);
    Bytes answer = CombAnswer(1, 0, 1);
    AddRecord(answer, 1, "600000", "x", {Bits(1.0f)});
    // There is no result to look at: the check is that decoding a valid record with no caller to
    // tell runs through to the next step.
    Deliver(Answer(answer.data));
    // A record whose caller has no method is decoded and left alone.
    auto mute = std::make_shared<SessionCallParam>();
    ASSERT_EQ(bridge.GetHQInfo({}, 0, 0, 0, mute), 1);
    // 96 bytes are just the head of a detail answer, with no section and no level behind it.
    Deliver(Answer(Bytes(96).data));
}

// A detail answer: the head with its presence flags and levels, then the sections given.
Bytes DetailHead(const std::array<uint8_t, 5>& present, int8_t nLevels)
{
    // The head takes 96 bytes. The flags at 0 to 4 stand for the quote, extended, statistics,
    // financial and skipped sections, in the order these follow; the signed number of levels is at
    // 5. The market is at 8, the code at 10 (22 bytes), the name at 32 (44 bytes) and "XSFlag" at
    // 76.
    Bytes head(96);
    for (size_t i = 0; i < present.size(); ++i)
        head.Put<uint8_t>(qsizetype(i), present[i]);
    head.Put<int8_t>(5, nLevels).Put<int16_t>(8, 1).Text(10, "600000").Text(32, "\xC6\xD6\xB7\xA2").Put<int8_t>(76, 2);
    return head;
}

// Appends one level of 20 bytes: price, volume and seats for the buying side, then the same for
// the selling side from 10. Put takes its width from the type of its argument, so changing a
// parameter's type here would change the layout.
void AddLevel(Bytes& answer, float buyP, int32_t buyV, uint16_t buySeats, float sellP, int32_t sellV, uint16_t sellSeats)
{
    const qsizetype nAt = answer.data.size();
    answer.Put(nAt, buyP).Put(nAt + 4, buyV).Put(nAt + 8, buySeats).Put(nAt + 10, sellP).Put(nAt + 14, sellV).Put(
        nAt + 18, sellSeats);
}

TEST_F(BridgeQuotes, DetailAnswersPlaceEachSectionAfterThoseBeforeIt)
{
    // Quote section and two levels: 96 + 120 + 40 bytes, the levels at 216.
    Bytes quote = DetailHead({1, 0, 0, 0, 0}, 2);
    // Offsets are written as the section's start at 96 plus the place within the section. The 200
    // needs an unsigned byte: read as signed it would come out as -56.
    quote.Put<int32_t>(96, 20261213).Put<float>(96 + 28, 10.25f).Put<uint8_t>(96 + 52, 200).Put<int32_t>(96 + 82, 77);
    quote.Put<uint32_t>(96 + 106, Bits(2.5f)).Put<int32_t>(96 + 110, -9);
    // The last field written ends at 96 + 114 = 210; filling up to 96 + 120 = 216 completes the
    // section, so that the levels begin where the decoder looks for them.
    quote.data.resize(216, '\0');
    // 65535 is the largest seat number two bytes can hold and would show as -1 if read as signed.
    AddLevel(quote, 10.2f, 300, 65535, 10.3f, 400, 4);
    AddLevel(quote, 10.1f, 500, 1, 10.4f, 600, 2);
    ASSERT_EQ(quote.data.size(), 256);

    Caller caller;
    ASSERT_EQ(bridge.GetHQInfo({}, 0, 0, 0, caller.record), 1);
    Deliver(Answer(quote.data));
    ASSERT_EQ(caller.events.size(), 1u);
    QVariantMap result = caller.Data().toMap();
    EXPECT_EQ(TypeOf(result.value(QStringLiteral("Setcode"))), QMetaType::Short);
    EXPECT_EQ(result.value(QStringLiteral("Setcode")).toInt(), 1);
    EXPECT_EQ(result.value(QStringLiteral("Code")), QVariant(QStringLiteral("600000")));
    EXPECT_EQ(result.value(QStringLiteral("Name")), QVariant(QStringLiteral("浦发")));
    EXPECT_EQ(result.value(QStringLiteral("XSFlag")).toInt(), 2);
    const QVariantMap hq = result.value(QStringLiteral("HQInfo")).toMap();
    EXPECT_EQ(hq.value(QStringLiteral("HQDate")).toInt(), 20261213);
    EXPECT_FLOAT_EQ(hq.value(QStringLiteral("Now")).toFloat(), 10.25f);
    EXPECT_EQ(hq.value(QStringLiteral("InOutFlag")).toInt(), 200);
    EXPECT_EQ(hq.value(QStringLiteral("CJBS")).toInt(), 77);
    // The same four bytes under both names, each its own kind.
    EXPECT_EQ(TypeOf(hq.value(QStringLiteral("TotalBuyv"))), QMetaType::Int);
    // The bytes of 2.5f are 0x40200000, which read as an integer is 1075838976.
    EXPECT_EQ(hq.value(QStringLiteral("TotalBuyv")).toInt(), static_cast<int>(Bits(2.5f)));
    EXPECT_EQ(TypeOf(hq.value(QStringLiteral("Cas_UpperPx"))), QMetaType::Float);
    EXPECT_FLOAT_EQ(hq.value(QStringLiteral("Cas_UpperPx")).toFloat(), 2.5f);
    EXPECT_EQ(hq.value(QStringLiteral("TotalSellv")).toInt(), -9);
    EXPECT_FALSE(result.contains(QStringLiteral("ExtInfo")));
    const QVariantList levels = result.value(QStringLiteral("BspInfo")).toList();
    ASSERT_EQ(levels.size(), 2);
    const QVariantMap top = levels[0].toMap();
    EXPECT_FLOAT_EQ(top.value(QStringLiteral("BuyP")).toFloat(), 10.2f);
    EXPECT_EQ(top.value(QStringLiteral("BuyV")).toInt(), 300);
    EXPECT_EQ(top.value(QStringLiteral("BuySeatNum")).toInt(), 65535);
    EXPECT_EQ(top.value(QStringLiteral("SellSeatNum")).toInt(), 4);
    EXPECT_EQ(levels[1].toMap().value(QStringLiteral("SellV")).toInt(), 600);

    // Extended and statistics sections without the quote section: at 96 and 176; "Amo" as four rows of four.
    Bytes extStat = DetailHead({0, 1, 1, 0, 0}, 0);
    // With the quote section absent nothing is left free for it: the extended section moves up to
    // 96 and, being 80 bytes long, puts the statistics at 176.
    extStat.Put<float>(96, 11.0f).Put<int16_t>(96 + 36, -5).Put<int32_t>(96 + 38, 880).Put<float>(96 + 42, 1.5f);
    // Sixteen two-byte numbers, 1 to 16, from 180 on. Distinct values show a wrong row length or a
    // swap of rows and columns when they are read back.
    for (int16_t i = 0; i < 16; ++i)
        extStat.Put<int16_t>(176 + 4 + 2 * i, static_cast<int16_t>(i + 1));
    extStat.Put<float>(176 + 84, 0.75f);
    extStat.data.resize(96 + 80 + 240, '\0');
    Caller second;
    ASSERT_EQ(bridge.GetHQInfo({}, 0, 0, 0, second.record), 1);
    Deliver(Answer(extStat.data));
    result = second.Data().toMap();
    EXPECT_FALSE(result.contains(QStringLiteral("HQInfo")));
    EXPECT_FALSE(result.contains(QStringLiteral("BspInfo"))); // no levels
    const QVariantMap ext = result.value(QStringLiteral("ExtInfo")).toMap();
    EXPECT_FLOAT_EQ(ext.value(QStringLiteral("ZTPrice")).toFloat(), 11.0f);
    // Two bytes in the answer but handed on as an Int, unlike "Setcode", which stays a Short. The
    // sign has to survive the widening.
    EXPECT_EQ(TypeOf(ext.value(QStringLiteral("Addr"))), QMetaType::Int);
    EXPECT_EQ(ext.value(QStringLiteral("Addr")).toInt(), -5);
    EXPECT_EQ(ext.value(QStringLiteral("BelongHY")).toInt(), 880);
    EXPECT_FLOAT_EQ(ext.value(QStringLiteral("HYZF")).toFloat(), 1.5f);
    const QVariantMap stat = result.value(QStringLiteral("StatInfo")).toMap();
    // The expected rows are {1, 2, 3, 4} to {13, 14, 15, 16}. Each is wrapped in a QVariant before
    // it is appended, since appending a QVariantList directly would add its four items instead of
    // one row.
    QVariantList amo;
    for (int r = 0; r < 4; ++r)
        amo.append(QVariant(QVariantList{QVariant::fromValue<short>(short(4 * r + 1)), QVariant::fromValue<short>(short(4 * r + 2)),
                                         QVariant::fromValue<short>(short(4 * r + 3)), QVariant::fromValue<short>(short(4 * r + 4))}));
    EXPECT_EQ(stat.value(QStringLiteral("Amo")).toList(), amo);
    EXPECT_EQ(TypeOf(stat.value(QStringLiteral("Amo")).toList()[0].toList()[0]), QMetaType::Short);
    EXPECT_FLOAT_EQ(stat.value(QStringLiteral("HSLDay")).toFloat(), 0.75f);

    // Financial and skipped sections: the levels start 480 bytes after the head.
    Bytes cw = DetailHead({0, 0, 0, 1, 1}, 1);
    // The financial section comes first after the head, because the three flags before it are
    // zero. Its fields are placed from 96, and the order of these writes does not matter.
    cw.Put<int32_t>(96 + 14, 20250630).Put<float>(96 + 118, 4.5f).Put<float>(96 + 22, 0.25f);
    // 480 bytes cover the financial section and the skipped one together, so the level starts at
    // 576. The skipped section gives no entry of its own, but its length must be counted or the
    // level would be read from the wrong place.
    cw.data.resize(96 + 480, '\0');
    AddLevel(cw, 9.0f, 1, 2, 9.5f, 3, 4);
    Caller third;
    ASSERT_EQ(bridge.GetHQInfo({}, 0, 0, 0, third.record), 1);
    Deliver(Answer(cw.data));
    result = third.Data().toMap();
    const QVariantMap fin = result.value(QStringLiteral("CwInfo")).toMap();
    EXPECT_EQ(fin.value(QStringLiteral("GXRQ")).toInt(), 20250630);
    EXPECT_FLOAT_EQ(fin.value(QStringLiteral("BG")).toFloat(), 0.25f);
    EXPECT_FLOAT_EQ(fin.value(QStringLiteral("MGJZC2")).toFloat(), 4.5f);
    ASSERT_EQ(result.value(QStringLiteral("BspInfo")).toList().size(), 1);
    EXPECT_FLOAT_EQ(result.value(QStringLiteral("BspInfo")).toList()[0].toMap().value(QStringLiteral("SellP")).toFloat(), 9.5f);
}

TEST_F(BridgeQuotes, DetailAnswersCutShortKeepOnlyWhatLiesWhollyInside)
{
    // The head, the quote section and the extended section end at 96 + 120 + 80 = 296; three
    // levels of 20 bytes bring the answer to 356.
    Bytes whole = DetailHead({1, 1, 0, 0, 0}, 3);
    whole.data.resize(96 + 120 + 80, '\0');
    AddLevel(whole, 1, 1, 1, 1, 1, 1);
    AddLevel(whole, 2, 2, 2, 2, 2, 2);
    AddLevel(whole, 3, 3, 3, 3, 3, 3);
    // The count of -1 checks that a negative number of levels gives none, although four more bytes
    // follow the head.
    Bytes longCode = DetailHead({0, 0, 0, 0, 0}, -1);
    // The code and the name fill their fields completely, so no zero byte marks their end and the
    // decoder has to stop at the field's width.
    longCode.Text(10, QByteArray(22, 'C')).Text(32, QByteArray(44, 'N')).data.append("tail");
    struct Cut {
        const char* what;
        QByteArray answer;
        QStringList keys;
        int levels;
    };
    const QStringList head{"Code", "Name", "Setcode", "XSFlag"};
    // The cuts stop one byte before something is whole. 355 bytes lose the third level, 315 the
    // first one (it ends at 316), 295 the extended section and 215 the quote section. Once a
    // section is cut, nothing after it may appear, levels included. At 50 bytes the name, which
    // runs to 76, is incomplete while market and code are whole; at 4 bytes not even the market at
    // 8 is reached.
    const std::vector<Cut> cuts = {
        {"whole", whole.data, head + QStringList{"BspInfo", "ExtInfo", "HQInfo"}, 3},
        {"the last level cut", whole.data.left(whole.data.size() - 1), head + QStringList{"BspInfo", "ExtInfo", "HQInfo"}, 2},
        {"no level whole", whole.data.left(96 + 200 + 19), head + QStringList{"ExtInfo", "HQInfo"}, 0},
        {"the second section cut", whole.data.left(96 + 120 + 79), head + QStringList{"HQInfo"}, 0},
        {"the first section cut", whole.data.left(96 + 119), head, 0},
        {"a head cut in the name", whole.data.left(50), {"Code", "Setcode"}, 0},
        {"a head of four bytes", whole.data.left(4), {}, 0},
        {"fields without zero bytes", longCode.data, head, 0},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        Caller caller;
        ASSERT_EQ(bridge.GetHQInfo({}, 0, 0, 0, caller.record), 1);
        Deliver(Answer(c.answer));
        ASSERT_EQ(caller.events.size(), 1u);
        const QVariantMap result = caller.Data().toMap();
        QStringList keys = result.keys();
        QStringList expected = c.keys;
        // QVariantMap gives its keys in ascending order, so the expected ones are sorted to match.
        expected.sort();
        EXPECT_EQ(keys, expected);
        // A missing "BspInfo" reads as an empty list, so the cases that expect no such key are
        // covered by the count 0 as well.
        EXPECT_EQ(result.value(QStringLiteral("BspInfo")).toList().size(), c.levels);
    }
    Caller caller;
    ASSERT_EQ(bridge.GetHQInfo({}, 0, 0, 0, caller.record), 1);
    Deliver(Answer(longCode.data));
    // Exactly 22 letters C: one more would mean that reading ran on into the name, which follows
    // directly. In the same way the 44 letters N must stop before "XSFlag" at 76.
    EXPECT_EQ(caller.Data().toMap().value(QStringLiteral("Code")).toString(), QString(22, QLatin1Char('C')));
    EXPECT_EQ(caller.Data().toMap().value(QStringLiteral("Name")).toString(), QString(44, QLatin1Char('N')));
}

} // namespace
