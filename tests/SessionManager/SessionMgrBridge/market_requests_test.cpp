// The market-data requests: the record each sends, byte for byte, with its function number as the job's request
// number, and the limits that refuse a request before anything is sent.
#include "QuoteRig.h"

#include "util/BridgeText.h"

#include <functional>

using namespace bridgetest;

namespace {

using Request = std::function<int64_t(SessionMgrBridge&, const SessionCallParamPtr&, int)>;

// The two keys that pick a stock in several request maps: the market number and the code. Tests
// copy the map and insert further keys for requests that need more.
QVariantMap Stock(int nMarket, const QString& code)
{
    return {{QStringLiteral("ZQSETCODE"), nMarket}, {QStringLiteral("ZQCODE"), code}};
}

// Counts up in steps of one as doubles, so Numbers(3, 1.5) gives 1.5, 2.5, 3.5 and Numbers(0) an
// empty list. Requests that send integers must convert the values themselves.
QVariantList Numbers(int n, double dFirst = 1.0)
{
    QVariantList list;
    for (int i = 0; i < n; ++i)
        list.append(dFirst + i);
    return list;
}

// The length is given explicitly because a literal of zero bytes would end at its first one.
// Comparing a record's tail with this checks both that the bytes are zero and how many there are.
std::string Zeros(size_t n)
{
    return std::string(n, '\0');
}

// Table-driven: one lambda per request hides the differing argument lists, so the same checks run
// three times over the table, with a caller's record, with none, and with a type code that has no
// session.
TEST_F(BridgeQuotes, EveryMarketRequestSendsItsRecordWithItsFunctionAsRequestNumber)
{
    const QVariantMap stock = Stock(1, QStringLiteral("600000"));
    // The function number is kept as text because it is compared twice: with the first two bytes
    // of the record, turned into text, and with the job's "ReqNo" value.
    struct Case {
        const char* what;
        Request send;
        const char* reqNo;
        size_t size;
    };
    // Requests given an empty map show the size of a record without optional content. Some sizes
    // follow from fixed slots: 354 is 34 bytes plus 20 conditions of 16, and 174 is 14 bytes plus
    // 80 dates of 2. The lambdas that need a stock capture it by reference, so it has to outlive
    // this table.
    const std::vector<Case> cases = {
        {"new shares", [](SessionMgrBridge& b, auto cb, int t) { return b.GetXGSG2(0, 0, t, cb); }, "4659", 16},
        {"new-share counts", [](SessionMgrBridge& b, auto cb, int t) { return b.GetXGNum({}, 0, 0, t, cb); }, "4651", 48},
        {"levels", [&](SessionMgrBridge& b, auto cb, int t) { return b.GetTMGPX(stock, 0, 0, t, cb); }, "4672", 37},
        {"queue", [&](SessionMgrBridge& b, auto cb, int t) { return b.GetTMGTK(stock, 0, 0, t, cb); }, "4673", 45},
        {"deep warnings", [](SessionMgrBridge& b, auto cb, int t) { return b.GetDeepWarn({}, 0, 0, t, cb); }, "4663", 24},
        {"minutes", [&](SessionMgrBridge& b, auto cb, int t) { return b.GetZSTInfo(stock, 0, 0, t, cb); }, "4653", 40},
        {"bars", [&](SessionMgrBridge& b, auto cb, int t) { return b.GetFXTInfo(stock, 0, 0, t, cb); }, "4654", 48},
        {"market change", [](SessionMgrBridge& b, auto cb, int t) { return b.GetMarketChange({}, 0, 0, t, cb); }, "4677", 50},
        {"shape match", [](SessionMgrBridge& b, auto cb, int t) { return b.GetKeyLine({}, 0, 0, t, cb); }, "4690", 115},
        {"tips", [&](SessionMgrBridge& b, auto cb, int t) { return b.GetTipInfo(stock, 0, 0, t, cb); }, "4668", 44},
        {"seats", [&](SessionMgrBridge& b, auto cb, int t) { return b.GetSeatInfo(stock, 0, 0, t, cb); }, "4640", 40},
        {"block XML", [](SessionMgrBridge& b, auto cb, int t) { return b.GetXmlBlockInfo({}, 0, 0, t, cb); }, "4632", 49},
        {"condition search", [](SessionMgrBridge& b, auto cb, int t) { return b.GetQQSearchInfo({}, 0, 0, t, cb); }, "4667", 354},
        {"dates", [](SessionMgrBridge& b, auto cb, int t) { return b.GetCalcDate({}, 0, 0, t, cb); }, "4666", 174},
        {"hot list", [](SessionMgrBridge& b, auto cb, int t) { return b.GetHotInfo({}, 0, 0, t, cb); }, "4664", 16},
        {"option list", [](SessionMgrBridge& b, auto cb, int t) { return b.GetOptionInfo({}, 0, 0, t, cb); }, "4660", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Caller caller;
        // The return value 1 means the request was sent. It is asserted, since the checks below
        // read the most recent job and would otherwise judge the one from the previous case.
        ASSERT_EQ(c.send(bridge, caller.record, 0), 1);
        const std::string sent = Sent();
        // Asserted before any offset is read, so that the reads below stay inside the record.
        ASSERT_EQ(sent.size(), c.size);
        EXPECT_EQ(std::to_string(At<int16_t>(sent, 0)), c.reqNo);
        EXPECT_EQ(LastJob().Value("ReqNo"), c.reqNo);
        EXPECT_FALSE(LastJob().Has("JobDataString")); // plain redirects: no maintainer flag
        // The bridge's record reaches the caller once, with the caller's own parameter, also for an empty answer.
        Deliver(Answer(std::nullopt, 2));
        // Exactly one event must have arrived before the first elements are indexed; a second
        // delivery of the same answer would fail here too.
        ASSERT_EQ(caller.events.size(), 1u);
        EXPECT_EQ(caller.params[0], QVariant(QStringLiteral("mine")));
        EXPECT_EQ(caller.events[0].value(QStringLiteral("ERR_TYPE")).toInt(), 2);
    }
    // Without a caller's record a request goes all the same, and its answer is decoded for nobody.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null record must be tolerated both when sending and when the answer comes in. The
        // answer is 64 bytes of ones rather than empty, so there is something to decode.
        ASSERT_EQ(c.send(bridge, nullptr, 0), 1);
        Deliver(Answer(QByteArray(64, '\1')));
    }
    // No session of the type code: refused, nothing stored.
    EXPECT_TRUE(bridge.JobCBs().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A real record is passed here, so an entry stored before the refusal would still be found
        // in the job table after the loop.
        EXPECT_EQ(c.send(bridge, std::make_shared<SessionCallParam>(), 9), 0);
    }
    EXPECT_TRUE(bridge.JobCBs().empty());
}

// Checks the 107-byte record piece by piece: 51 bytes of text, a 4-byte offset, four single bytes,
// 3 zero bytes, one more flag byte and 44 zero bytes. A change of any width shifts the pieces
// behind it.
TEST_F(BridgeQuotes, SymbolSearchGoesAsRawCommandWithItsTextAndFlags)
{
    // Thirty characters of two GBK bytes each: the first 50 bytes go, then the zero byte.
    const QString code = QString(30, QChar(0x4E2D));
    const std::string gbk = strUtf8ToGBK(code.toUtf8().constData());
    // Guards the premise of the first case: only if the text really is longer than 50 bytes does
    // the cut take place.
    ASSERT_EQ(gbk.size(), 60u);
    struct Case {
        const char* what;
        QVariantMap req;
        std::string text;
        uint8_t flags, setcode, useSetcode, ggFirst;
    };
    // SetCode 5 reaches the record only together with UseSetCode 1. In the last case FindHK 3
    // counts as set because its lowest bit is 1, while FindUS 2 does not, which leaves three bits
    // in 0x89. GGFirst follows another rule: 2 is expected as 3, and a missing value as 0.
    const std::vector<Case> cases = {
        {"60 GBK bytes", {{"Code", code}}, gbk.substr(0, 50), 0, 0, 0, 0},
        {"market only when asked", {{"Code", "60"}, {"UseSetCode", 0}, {"SetCode", 5}}, "60", 0, 0, 0, 0},
        // A character GBK cannot hold ends the search text: what came before it is searched.
        {"text before a character without a GBK form", {{"Code", QStringLiteral("60\U0001F600\u4E2D")}}, "60", 0, 0, 0,
         0},
        {"market asked for", {{"Code", "60"}, {"UseSetCode", 1}, {"SetCode", 5}}, "60", 0, 5, 1, 0},
        {"lowest bits as flags",
         {{"Restrict", 1}, {"FindHK", 3}, {"FindUS", 2}, {"CReserved", QStringLiteral("1")}, {"GGFirst", 2}},
         "", 0x89, 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap req = c.req;
        // A negative offset shows that the field is signed and passed on unchanged, and 300 is too
        // large for the single byte the count gets, which keeps 300 - 256 = 44.
        req.insert(QStringLiteral("Offset"), -2);
        req.insert(QStringLiteral("WantCount"), 300);
        ASSERT_EQ(bridge.GetSymbol(req, 7, 1, 0, nullptr), 1);
        EXPECT_EQ(LastJob().className, "CTAJob_RAW");
        EXPECT_EQ(LastJob().Value("CmdNo"), "10003");
        EXPECT_EQ(LastJob().Value("Option"), Zeros(51)); // the empty entry
        const std::string sent = Sent();
        ASSERT_EQ(sent.size(), 107u);
        // The text field is 51 bytes wide. With the 50-byte cut one zero byte remains, and with
        // "60" there are 49.
        EXPECT_EQ(sent.substr(0, 51), c.text + Zeros(51 - c.text.size()));
        EXPECT_EQ(At<int32_t>(sent, 51), -2);
        EXPECT_EQ(At<uint8_t>(sent, 55), 300 & 0xFF);
        EXPECT_EQ(At<uint8_t>(sent, 56), c.flags);
        EXPECT_EQ(At<uint8_t>(sent, 57), c.setcode);
        EXPECT_EQ(At<uint8_t>(sent, 58), c.useSetcode);
        EXPECT_EQ(sent.substr(59, 3), Zeros(3));
        EXPECT_EQ(At<uint8_t>(sent, 62), c.ggFirst);
        EXPECT_EQ(sent.substr(63), Zeros(44));
    }
}

TEST_F(BridgeQuotes, FixedCodesAndFixedFieldsOfNewSharesAndQueues)
{
    ASSERT_EQ(bridge.GetXGSG2(0, 0, 0, nullptr), 1);
    // The whole record is compared: 0x33 0x12 is 4659 with the low byte first, and the other 14 of
    // the 16 bytes stay zero.
    EXPECT_EQ(Sent(), std::string("\x33\x12", 2) + Zeros(14));

    struct Counts {
        QVariant getGG;
        uint16_t market;
        const char* code;
    };
    // Only the value 1, as number or as text, selects market 0 with 399001. The values 0 and 2 and
    // a missing key all lead to market 1 with 999999, so the field is compared with 1 and not
    // merely tested for being non-zero.
    for (const Counts& c : std::vector<Counts>{{1, 0, "399001"}, {QStringLiteral("1"), 0, "399001"},
                                               {0, 1, "999999"}, {2, 1, "999999"}, {QVariant(), 1, "999999"}}) {
        SCOPED_TRACE(c.getGG.toString().toStdString());
        QVariantMap req;
        // An invalid QVariant in the table stands for a missing key, which is a different input
        // from a key holding 0.
        if (c.getGG.isValid())
            req.insert(QStringLiteral("GetGG"), c.getGG);
        ASSERT_EQ(bridge.GetXGNum(req, 0, 0, 0, nullptr), 1);
        const std::string sent = Sent();
        // These fields are set by the bridge itself, as the request map holds at most GetGG: bit
        // 22 in the first 32-bit word, nothing in the second, and a count of 1 before the single
        // code.
        EXPECT_EQ(At<uint32_t>(sent, 2), 1u << 22);
        EXPECT_EQ(At<uint32_t>(sent, 6), 0u);
        EXPECT_EQ(At<uint16_t>(sent, 22), 1);
        EXPECT_EQ(At<uint16_t>(sent, 24), c.market);
        EXPECT_EQ(sent.substr(26, 22), std::string(c.code) + Zeros(16));
    }

    QVariantMap req = Stock(1, QStringLiteral("600000"));
    req.insert(QStringLiteral("NUM"), 10);
    // ISBUY is sent as one byte, so 257 arrives as 1. PRICE is parsed leniently: the leading blank
    // is skipped and reading stops at the "x", which leaves 12.5e0 = 12.5.
    req.insert(QStringLiteral("ISBUY"), 257);
    req.insert(QStringLiteral("PRICE"), QStringLiteral(" 12.5e0x"));
    ASSERT_EQ(bridge.GetTMGPX(req, 0, 0, 0, nullptr), 1);
    std::string sent = Sent();
    EXPECT_EQ(At<uint16_t>(sent, 2), 1);
    EXPECT_EQ(sent.substr(4, 22), "600000" + Zeros(16));
    EXPECT_EQ(At<uint16_t>(sent, 26), 10);
    // ISBUY and PRICE are in the same map but must not show up in this record: everything behind
    // NUM is zero up to its end at 28 + 9 = 37.
    EXPECT_EQ(sent.substr(28), Zeros(9));
    ASSERT_EQ(bridge.GetTMGTK(req, 0, 0, 0, nullptr), 1);
    sent = Sent();
    EXPECT_EQ(At<uint8_t>(sent, 26), 1);
    // The float starts at the odd offset 27, directly behind the one-byte ISBUY, so the record is
    // packed without alignment gaps.
    EXPECT_FLOAT_EQ(At<float>(sent, 27), 12.5f);
    // Fixed bytes that no request key supplies. Read with the low byte first they are a 32-bit -1
    // and a 16-bit 5000.
    EXPECT_EQ(sent.substr(31, 6), std::string("\xFF\xFF\xFF\xFF\x88\x13", 6));
    EXPECT_EQ(sent.substr(37), Zeros(8));
}

// The first half checks the size, limit and layout of the request, the second that the form of the
// answer is settled by what was stored at sending time, as the reply is delivered without the
// request map.
TEST_F(BridgeQuotes, DeepWarningsAskForUpToEightyStocksAndChooseTheirReplyWhenSent)
{
    struct Case {
        const char* what;
        QVariant position;
        int stocks;
        int64_t result;
        size_t size;
        int32_t sentPosition;
    };
    // A position of 0 is treated like a missing one and sent as -1. Each stock adds 24 bytes to a
    // head of 23: one gives 47 and eighty give 23 + 1920 = 1943. Without stocks the record is
    // still 24 bytes long. Eighty-one stocks are refused as a whole and not cut to eighty.
    const std::vector<Case> cases = {
        {"position 0", 0, 1, 1, 47, -1},   {"no position", QVariant(), 0, 1, 24, -1},
        {"position 5", 5, 80, 1, 1943, 5}, {"81 stocks", 5, 81, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVariantList stocks;
        // Alternating markets and rising codes make each entry different from its neighbour, so
        // checking the last one also shows that the entries are in order and none was skipped.
        for (int i = 0; i < c.stocks; ++i)
            stocks.append(Stock(i % 2, QString::number(600000 + i)));
        QVariantMap req{{QStringLiteral("Secu"), stocks},
                        {QStringLiteral("ZQSETCODE"), 2},
                        {QStringLiteral("WANTNUM"), 30},
                        {QStringLiteral("FILTERCODE"), QStringLiteral("ABCDEFGHIJ")}};
        if (c.position.isValid())
            req.insert(QStringLiteral("POSTION"), c.position);
        // The number of jobs before the call is what proves a refusal: result 0 must leave it
        // unchanged.
        const size_t nJobs = session->jobs.size();
        ASSERT_EQ(bridge.GetDeepWarn(req, 0, 0, 0, nullptr), c.result);
        if (!c.result) {
            EXPECT_EQ(session->jobs.size(), nJobs);
            continue;
        }
        const std::string sent = Sent();
        ASSERT_EQ(sent.size(), c.size);
        EXPECT_EQ(At<uint16_t>(sent, 2), 2);
        EXPECT_EQ(At<int32_t>(sent, 4), c.sentPosition);
        EXPECT_EQ(At<int32_t>(sent, 8), 30);
        EXPECT_EQ(At<uint8_t>(sent, 12), 1);
        // The filter has eight bytes, so the ten letters lose "IJ", and the stock count follows at
        // once at offset 21 without a closing zero byte.
        EXPECT_EQ(sent.substr(13, 8), "ABCDEFGH");
        EXPECT_EQ(At<uint16_t>(sent, 21), c.stocks);
        if (c.stocks > 0) {
            // With eighty stocks the last entry starts at 23 + 24 * 79 = 1919 and holds market 1
            // and code 600079; its 24 bytes end exactly at 1943.
            const size_t nLast = 23 + 24 * size_t(c.stocks - 1);
            EXPECT_EQ(At<uint16_t>(sent, nLast), (c.stocks - 1) % 2);
            EXPECT_EQ(sent.substr(nLast + 2, 22), std::to_string(600000 + c.stocks - 1) + Zeros(16));
        }
    }

    // "ZSFLAG" picks the form; the bridge's parameter is [caller's record, wanted number, decimals flag].
    Bytes answer(2);
    answer.Put<int16_t>(0, 1).Put<int16_t>(2, 0).Text(4, "600000").Put<int16_t>(11, 4).Put<float>(18, 0.5f);
    answer.data.resize(34, '\0');
    // The same answer bytes are decoded under each flag, so a difference in the result can come
    // only from ZSFLAG.
    for (const QVariant& zs : {QVariant(true), QVariant(QStringLiteral("YES")), QVariant(false), QVariant()}) {
        SCOPED_TRACE(zs.toString().toStdString());
        Caller caller;
        QVariantMap req{{QStringLiteral("WANTNUM"), 30}, {QStringLiteral("XSFLAG"), QStringLiteral("3")}};
        if (zs.isValid())
            req.insert(QStringLiteral("ZSFLAG"), zs);
        ASSERT_EQ(bridge.GetDeepWarn(req, 0, 0, 0, caller.record), 1);
        // The bridge files its own record under the current job index as text. It has to be read
        // before the answer is delivered.
        const SessionCallParamPtr record = bridge.JobCBs().at(QString::number(bridge.JobCurIndex()));
        const QVariantList param = record->Param.toList();
        ASSERT_EQ(param.size(), 3);
        EXPECT_EQ(param[0].value<SessionCallParamPtr>(), caller.record);
        EXPECT_EQ(param[1].toInt(), 30);
        EXPECT_EQ(param[2].toInt(), 3);
        Deliver(Answer(answer.data));
        ASSERT_EQ(caller.events.size(), 1u);
        const QVariantMap warning = caller.Data().toList().value(0).toMap();
        // Any value that is present and does not read "false" picks the short form, so "YES"
        // counts like true, and a missing flag counts like false.
        const bool bShort = zs.isValid() && zs.toString() != QStringLiteral("false");
        // One of the two keys is required in either form, so an answer that decodes to nothing
        // fails as well: the empty map from value(0) contains neither.
        EXPECT_EQ(warning.contains(QStringLiteral("WarnDes")), bShort);
        EXPECT_EQ(warning.contains(QStringLiteral("WarnType")), !bShort);
    }
}

// Values wider than their fields are used on purpose, so that a field of the wrong width shows up
// as a wrong number.
TEST_F(BridgeQuotes, ChartAndSignalRequestsCarryTheirNumbersAtTheirOffsets)
{
    QVariantMap minutes = Stock(1, QStringLiteral("600000"));
    minutes.insert(QStringLiteral("DATE"), 20240517);
    minutes.insert(QStringLiteral("ATTACHINFO"), 1);
    minutes.insert(QStringLiteral("GZHGTIME"), 258);
    ASSERT_EQ(bridge.GetZSTInfo(minutes, 0, 0, 0, nullptr), 1);
    std::string sent = Sent();
    EXPECT_EQ(At<uint16_t>(sent, 2), 1);
    EXPECT_EQ(sent.substr(4, 22), "600000" + Zeros(16));
    EXPECT_EQ(At<int32_t>(sent, 26), 20240517);
    EXPECT_EQ(At<uint8_t>(sent, 30), 1);
    // GZHGTIME 258 is 0x102, and the single byte at offset 31 keeps the 2.
    EXPECT_EQ(At<uint8_t>(sent, 31), 2);
    EXPECT_EQ(sent.substr(32), Zeros(8));

    const QVariantMap bars{{QStringLiteral("ZQSETCODE"), 0},    {QStringLiteral("ZQCODE"), QStringLiteral("000001")},
                           {QStringLiteral("LINETYPE"), 65540}, {QStringLiteral("MULNUM"), 2},
                           {QStringLiteral("STARTXH"), 0},      {QStringLiteral("WANTNUM"), 280},
                           {QStringLiteral("TQFLAG"), 1},       {QStringLiteral("ATTACHINFO"), 1},
                           {QStringLiteral("FLOATVOLUME"), 1},  {QStringLiteral("VOLTQ"), 0},
                           {QStringLiteral("HASLTGB"), 1}};
    ASSERT_EQ(bridge.GetFXTInfo(bars, 0, 0, 0, nullptr), 1);
    sent = Sent();
    // LINETYPE 65540 is cut to 16 bits: 65540 - 65536 = 4.
    EXPECT_EQ(At<uint16_t>(sent, 26), 4);
    EXPECT_EQ(At<uint16_t>(sent, 28), 2);
    EXPECT_EQ(At<int32_t>(sent, 30), 0);
    EXPECT_EQ(At<uint16_t>(sent, 34), 280);
    EXPECT_EQ(At<uint16_t>(sent, 36), 1);
    // Four one-byte flags in a row, of which VOLTQ, the only 0, is the third. The length 4 is
    // needed because the literal contains a zero byte and would otherwise end after two.
    EXPECT_EQ(sent.substr(38, 4), std::string("\1\1\0\1", 4));
    EXPECT_EQ(sent.substr(42), Zeros(6));

    struct Change {
        QVariant req;
        int16_t function;
    };
    // REQ replaces the function number only when it is positive; missing, 0 and -3 fall back to
    // 4677. Text is converted like a number.
    for (const Change& c : std::vector<Change>{{QVariant(), 4677}, {0, 4677}, {-3, 4677}, {4678, 4678},
                                               {QStringLiteral("4678"), 4678}}) {
        SCOPED_TRACE(c.function);
        QVariantMap req{{QStringLiteral("LASTHMS"), 93500}, {QStringLiteral("WANTPOS"), 7}, {QStringLiteral("DATE"), 20240517}};
        if (c.req.isValid())
            req.insert(QStringLiteral("REQ"), c.req);
        ASSERT_EQ(bridge.GetMarketChange(req, 0, 0, 0, nullptr), 1);
        sent = Sent();
        EXPECT_EQ(At<int16_t>(sent, 0), c.function);
        // A changed function number must reach both the record and the job, since the two are
        // written separately.
        EXPECT_EQ(LastJob().Value("ReqNo"), std::to_string(c.function));
        EXPECT_EQ(At<int32_t>(sent, 2), 1);
        EXPECT_EQ(At<int32_t>(sent, 6), 93500);
        EXPECT_EQ(At<int32_t>(sent, 10), 7);
        EXPECT_EQ(At<int32_t>(sent, 14), 20240517);
        EXPECT_EQ(sent.substr(18), Zeros(32));
    }
}

// Zero is tested after conversion to the field's type. The record is the only one here with a
// variable tail of floats, and it states its own length.
TEST_F(BridgeQuotes, ShapeMatchTakesDefaultsForZeroValuesAndSizesItselfByItsValues)
{
    struct Case {
        const char* what;
        QVariantMap req;
        size_t size;
        float match, weightPrice;
        uint16_t dataType, wanted;
    };
    // DATATPYE 65536 becomes 0 in 16 bits and so takes the default 4, and "abc" converts to 0 and
    // takes 90. DATANUM 65546 is narrowed to 10. Three values in DATAS add 12 bytes, 115 + 12 =
    // 127.
    const std::vector<Case> cases = {
        {"defaults", {}, 115, 90, 100, 4, 10},
        {"zeros take defaults", {{"MATCH", 0.0}, {"DATATPYE", 0}, {"WEIGHTPRICE", QStringLiteral("0")}, {"DATANUM", 0},
                                 {"DATAS", QVariantList()}}, 115, 90, 100, 4, 10},
        {"a short zero once narrowed", {{"DATATPYE", 65536}, {"MATCH", QStringLiteral("abc")}}, 115, 90, 100, 4, 10},
        {"given values", {{"MATCH", 75}, {"DATATPYE", 2}, {"WEIGHTPRICE", 0.5}, {"DATANUM", 65546},
                          {"DATAS", Numbers(3, 1.5)}}, 127, 75, 0.5, 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap req = c.req;
        req.insert(QStringLiteral("CODE"), QStringLiteral("600000"));
        req.insert(QStringLiteral("SETCODE"), 1);
        ASSERT_EQ(bridge.GetKeyLine(req, 0, 0, 0, nullptr), 1);
        const std::string sent = Sent();
        ASSERT_EQ(sent.size(), c.size);
        EXPECT_EQ(sent.substr(2, 51), "ShapeMatch.dll" + Zeros(37));
        // The length field counts what follows it, from offset 57 on: 58 bytes without values and
        // 70 with three.
        EXPECT_EQ(At<int32_t>(sent, 53), int32_t(c.size - 57));
        EXPECT_EQ(At<uint16_t>(sent, 57), 1000);
        EXPECT_FLOAT_EQ(At<float>(sent, 59), c.match);
        EXPECT_EQ(At<uint16_t>(sent, 63), c.dataType);
        EXPECT_EQ(At<uint16_t>(sent, 69), 1);
        EXPECT_EQ(sent.substr(71, 30), "600000" + Zeros(24));
        EXPECT_FLOAT_EQ(At<float>(sent, 101), c.weightPrice);
        EXPECT_FLOAT_EQ(At<float>(sent, 105), 0);
        EXPECT_EQ(At<uint16_t>(sent, 113), c.wanted);
        // Does not run for the 115-byte record; for 127 bytes it reads 1.5, 2.5 and 3.5 at offsets
        // 115, 119 and 123.
        for (size_t i = 0; 115 + 4 * i < c.size; ++i)
            EXPECT_FLOAT_EQ(At<float>(sent, 115 + 4 * i), 1.5f + float(i));
    }

    QVariantMap tip = Stock(1, QStringLiteral("600000"));
    tip.insert(QStringLiteral("TYPE"), 3);
    ASSERT_EQ(bridge.GetTipInfo(tip, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(At<uint8_t>(Sent(), 26), 3);
    EXPECT_EQ(Sent().substr(27), Zeros(17));
    const QString longCode = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789XY");
    ASSERT_EQ(bridge.GetSeatInfo(Stock(0, longCode), 0, 0, 0, nullptr), 1);
    // The 38 characters are cut to 36, which fill the record from offset 4 to its end at 40, so no
    // closing zero byte is sent.
    EXPECT_EQ(Sent().substr(4), longCode.left(36).toStdString());
}

TEST_F(BridgeQuotes, BlockAndConditionRequestsCutTheirTextsAndLists)
{
    // Each value is too large for its field except BLOCKSTYLE. The 25-letter code is cut to 22 and
    // the 25-character ID to 20, neither followed by a zero of its own; 65537 becomes 1 in two
    // bytes and 258 becomes 2 in one.
    const QVariantMap block{{QStringLiteral("ZQCODE"), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY")},
                            {QStringLiteral("ZQSETCODE"), 65537},
                            {QStringLiteral("BLOCKTYPE"), 258},
                            {QStringLiteral("BLOCKSTYLE"), 3},
                            {QStringLiteral("BLOCKID"), QStringLiteral("0123456789abcdefghijklmno")}};
    ASSERT_EQ(bridge.GetXmlBlockInfo(block, 0, 0, 0, nullptr), 1);
    std::string sent = Sent();
    EXPECT_EQ(At<uint16_t>(sent, 2), 1);
    EXPECT_EQ(sent.substr(4, 22), "ABCDEFGHIJKLMNOPQRSTUV");
    EXPECT_EQ(At<uint8_t>(sent, 26), 2);
    EXPECT_EQ(At<uint8_t>(sent, 27), 3);
    EXPECT_EQ(sent.substr(28, 20), "0123456789abcdefghij");
    EXPECT_EQ(At<uint8_t>(sent, 48), 0);

    // The two values have fractions to show that they are cut towards zero before being sent as
    // floats: 2.7 becomes 2 and "-3.9" becomes -3. The rising type and intvalue tell the entries
    // apart.
    auto items = [](int n) {
        QVariantList list;
        for (int j = 0; j < n; ++j)
            list.append(QVariantMap{{QStringLiteral("type"), j + 1}, {QStringLiteral("relation"), 2},
                                    {QStringLiteral("value1"), 2.7}, {QStringLiteral("value2"), QStringLiteral("-3.9")},
                                    {QStringLiteral("intvalue"), 100 + j}});
        return list;
    };
    struct Case {
        const char* what;
        QVariantMap req;
        uint16_t conditions, wanted;
    };
    // Twenty-five conditions are cut to twenty and the request still goes, unlike too many stocks
    // in a deep-warning request. A missing wantnum means 500, but a given 0 stays 0, so here the
    // key's presence decides and not its value.
    const std::vector<Case> cases = {
        {"25 conditions, no wanted number", {{"items", items(25)}, {"code", "600000"}}, 20, 500},
        {"3 conditions, wanted 0", {{"items", items(3)}, {"wantnum", 0}, {"code", ""}}, 3, 0},
        {"none", {{"wantnum", 70}}, 0, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap req = c.req;
        req.insert(QStringLiteral("now"), 12.25);
        ASSERT_EQ(bridge.GetQQSearchInfo(req, 0, 0, 0, nullptr), 1);
        sent = Sent();
        EXPECT_EQ(sent.substr(4, 22), (req.value(QStringLiteral("code")).toString().toStdString() + Zeros(22)).substr(0, 22));
        // This float keeps its fraction, in contrast to the values inside the conditions.
        EXPECT_FLOAT_EQ(At<float>(sent, 26), 12.25f);
        EXPECT_EQ(At<uint16_t>(sent, 30), c.wanted);
        EXPECT_EQ(At<uint16_t>(sent, 32), c.conditions);
        for (size_t j = 0; j < c.conditions; ++j) {
            const size_t nAt = 34 + 16 * j;
            EXPECT_EQ(At<uint16_t>(sent, nAt), j + 1);
            EXPECT_EQ(At<uint16_t>(sent, nAt + 2), 2);
            EXPECT_EQ(At<float>(sent, nAt + 4), 2.0f);
            EXPECT_EQ(At<float>(sent, nAt + 8), -3.0f);
            EXPECT_EQ(At<int32_t>(sent, nAt + 12), int32_t(100 + j));
        }
        // Unused slots are sent as zeros, so the size never changes: with three conditions 272
        // zero bytes follow from offset 82.
        EXPECT_EQ(sent.substr(34 + 16 * c.conditions), Zeros(16 * (20 - c.conditions)));
    }
}

TEST_F(BridgeQuotes, DatesHotAndOptionListRequests)
{
    struct Case {
        int days;
        uint16_t sent;
    };
    // One hundred days are cut to the eighty slots, and the count field holds the number really
    // sent, not the number given.
    for (const Case& c : std::vector<Case>{{100, 80}, {0, 0}, {3, 3}}) {
        SCOPED_TRACE(c.days);
        const QVariantMap req{{QStringLiteral("basedate"), 20240517}, {QStringLiteral("forward_rule"), 1},
                              {QStringLiteral("during_rule"), -2},    {QStringLiteral("end_rule"), 65539},
                              {QStringLiteral("day"), Numbers(c.days)}};
        ASSERT_EQ(bridge.GetCalcDate(req, 0, 0, 0, nullptr), 1);
        const std::string sent = Sent();
        EXPECT_EQ(At<int32_t>(sent, 2), 20240517);
        EXPECT_EQ(At<int16_t>(sent, 6), 1);
        EXPECT_EQ(At<int16_t>(sent, 8), -2);
        EXPECT_EQ(At<int16_t>(sent, 10), 3);
        EXPECT_EQ(At<uint16_t>(sent, 12), c.sent);
        for (size_t j = 0; j < c.sent; ++j)
            EXPECT_EQ(At<int16_t>(sent, 14 + 2 * j), int16_t(j + 1));
        // The unused part of the 160 bytes of day slots is zero; three days leave 154 bytes.
        EXPECT_EQ(sent.substr(14 + 2 * c.sent), Zeros(160 - 2 * c.sent));
    }
    ASSERT_EQ(bridge.GetHotInfo({{QStringLiteral("TYPE"), 2}, {QStringLiteral("WANTNUM"), 50}}, 0, 0, 0, nullptr), 1);
    // Bytes in order: 4664 as 0x38 0x12, type 2, wanted number 50 as 0x32. The length 6 keeps the
    // zero bytes inside the literal.
    EXPECT_EQ(Sent(), std::string("\x38\x12\x02\x00\x32\x00", 6) + Zeros(10));
    ASSERT_EQ(bridge.GetOptionInfo({{QStringLiteral("TYPE"), 2}}, 0, 0, 0, nullptr), 1);
    // TYPE is given but leaves no trace in this record, which holds nothing beyond its function
    // number.
    EXPECT_EQ(Sent(), std::string("\x34\x12", 2) + Zeros(14));
}

} // namespace
