// Deep-warning replies: the full and the short form of the same answer, the value texts of every warning type in
// the decimals the caller asked for, names only when there are enough, and cut or broken answers.
#include "MarketRig.h"
#include "QuoteRig.h"

#include "SessionManager/SessionMgrBridge/MarketLists.h"
#include "platform/TextCodec.h"
#include "util/BridgeText.h"
#include "util/KivUtil.h"

#include <thread>


using namespace bridgetest;

namespace {

// One warning as the test describes it, with defaults that suit most cases so that a case sets
// just what it is about. Bytes32 turns it into the wire form.
struct Record {
    int16_t market = 1;
    QByteArray code = "600000";
    int16_t type = 0;
    uint8_t variant = 0;
    float x = 0, y = 0, z = 0;
    // Type 1 lays count, first volume and step over bytes 20 to 28; type 20 its limit kind and values over 16 to 24.
    std::optional<std::tuple<uint8_t, int32_t, int32_t>> tractor;
    std::optional<std::tuple<uint8_t, float, float>> limit;
    int8_t hour = 9;
    // Minute times 100 plus second: 3507 with hour 9 reads 09:35:07, and 5959 with hour 14 reads
    // 14:59:59.
    int16_t minSec = 3507;
    int16_t id = 7;
};

// Lays a record out in its 32 bytes: market at 0, code at 2, type at 9, id at 11, variant at 15,
// the three floats from 16, hour at 29, minute and second at 30. The optional parts share bytes
// with the floats, so they must be written after them.
QByteArray Bytes32(const Record& r)
{
    Bytes b(32);
    b.Put<int16_t>(0, r.market).Text(2, r.code).Put<int16_t>(9, r.type).Put<int16_t>(11, r.id);
    b.Put<uint8_t>(15, r.variant).Put<float>(16, r.x).Put<float>(20, r.y).Put<float>(24, r.z);
    // Count at 20, first volume at 21 and step at 25 replace Y and Z, while X at 16 to 19
    // survives. A tractor record can therefore carry X together with these three.
    if (r.tractor) {
        b.Put<uint8_t>(20, std::get<0>(*r.tractor)).Put<int32_t>(21, std::get<1>(*r.tractor));
        b.Put<int32_t>(25, std::get<2>(*r.tractor));
    }
    // The kind at 16 and the two values at 17 and 21 run over X, Y and the first byte of Z, so
    // setting x or y on a record with a limit has no effect.
    if (r.limit)
        b.Put<uint8_t>(16, std::get<0>(*r.limit)).Put<float>(17, std::get<1>(*r.limit)).Put<float>(21, std::get<2>(*r.limit));
    b.Put<int8_t>(29, r.hour).Put<int16_t>(30, r.minSec);
    // Records are joined without separators, so each must be exactly 32 bytes or all the following
    // ones would shift.
    return b.data.first(32);
}

// Builds a whole answer body: a two-byte count, the records, then the names as one comma-separated
// GB 18030 text. Passing a count makes the head disagree with the records that follow, for the
// broken answers.
QByteArray Warnings(const std::vector<Record>& records, const QString& names = QString(),
                    std::optional<int16_t> count = std::nullopt)
{
    Bytes b(2);
    b.Put<int16_t>(0, count.value_or(int16_t(records.size())));
    for (const Record& r : records)
        b.data += Bytes32(r);
    b.data += encodeGb18030(names);
    return b.data;
}

struct DeepWarnings : BridgeQuotes {
    // Both forms of one answer with the decimals flag; the caller is called once for each.
    std::pair<QVariantList, QVariantList> Forms(const std::optional<QByteArray>& body, const QVariant& x = 2)
    {
        // Each form gets a caller of its own, so a second call or a missing one is counted against
        // the form that caused it.
        Caller full, brief;
        bridge.OnGetDeepWarnRecive(Answer(body), {QVariant::fromValue(full.record), 30, x});
        bridge.OnGetDeepWarnZSRecive(Answer(body), {QVariant::fromValue(brief.record), 30, x});
        EXPECT_EQ(full.events.size(), 1u);
        EXPECT_EQ(brief.events.size(), 1u);
        // The checks above are EXPECT because a function that returns a value cannot use ASSERT.
        // This return keeps Data() from being asked of a caller that was never called; the size
        // checks in the tests then fail.
        if (full.events.empty() || brief.events.empty())
            return {};
        EXPECT_EQ(full.params[0], QVariant(QStringLiteral("mine")));
        return {full.Data().toList(), brief.Data().toList()};
    }
    // The list one form hands its caller, as it is handed.
    QVariant Handed(const QByteArray& body, bool bShort, const QVariant& x = 2)
    {
        // Forms turns the answer into a plain list of dictionaries. Here the variant stays as it
        // came, so a test can look at its type and choose when it is converted.
        Caller caller;
        if (bShort)
            bridge.OnGetDeepWarnZSRecive(Answer(body), {QVariant::fromValue(caller.record), 30, x});
        else
            bridge.OnGetDeepWarnRecive(Answer(body), {QVariant::fromValue(caller.record), 30, x});
        EXPECT_EQ(caller.events.size(), 1u);
        return caller.events.empty() ? QVariant() : caller.Data();
    }
};

TEST_F(DeepWarnings, BothFormsOfAnAnswerWithTimesCodesAndNames)
{
    // The three warnings come from a stored answer and not from Bytes32, so this test does not
    // depend on the layout written above.
    const auto [full, brief] = Forms(Fixture("deep_warn_three.hex"));
    ASSERT_EQ(full.size(), 3);
    ASSERT_EQ(brief.size(), 3);
    const QVariantMap first = full[0].toMap();
    EXPECT_EQ(first.value(QStringLiteral("Time")).toString(), QStringLiteral("09:35"));
    EXPECT_EQ(first.value(QStringLiteral("DetailTime")).toString(), QStringLiteral("09:35:07"));
    // toInt() would succeed for a short and an int alike, so the stored type is checked
    // separately: WarnType and SetCode are short, WarnMoreType is int.
    EXPECT_EQ(TypeOf(first.value(QStringLiteral("WarnType"))), QMetaType::Short);
    EXPECT_EQ(first.value(QStringLiteral("WarnType")).toInt(), 3);
    EXPECT_EQ(TypeOf(first.value(QStringLiteral("SetCode"))), QMetaType::Short);
    EXPECT_EQ(first.value(QStringLiteral("WarnID")).toInt(), 11);
    EXPECT_EQ(first.value(QStringLiteral("Code")).toString(), QStringLiteral("600000"));
    EXPECT_EQ(TypeOf(first.value(QStringLiteral("WarnMoreType"))), QMetaType::Int);
    EXPECT_EQ(first.value(QStringLiteral("WarnMoreType")).toInt(), 6);
    EXPECT_EQ(first.value(QStringLiteral("BigVolDescription")).toString(), QStringLiteral("10.00/1235"));
    const QStringList names{QStringLiteral("浦发银行"), QStringLiteral("万科A"), QStringLiteral("腾讯控股")};
    const QStringList times{QStringLiteral("09:35:07"), QStringLiteral("10:15:00"), QStringLiteral("14:59:59")};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QVariantMap f = full[i].toMap();
        const QVariantMap s = brief[i].toMap();
        EXPECT_EQ(f.value(QStringLiteral("Name")).toString(), names[i]);
        EXPECT_EQ(s.value(QStringLiteral("Name")).toString(), names[i]);
        // The short form's "Time" has seconds and matches the full form's "DetailTime"; the full
        // form's own "Time" stops at the minute.
        EXPECT_EQ(s.value(QStringLiteral("Time")).toString(), times[i]);
        EXPECT_EQ(s.value(QStringLiteral("WarnDes")), f.value(QStringLiteral("Description")));
        EXPECT_EQ(s.value(QStringLiteral("Value")), f.value(QStringLiteral("BigVolDescription")));
        EXPECT_EQ(s.value(QStringLiteral("Color")), f.value(QStringLiteral("Color")));
        EXPECT_EQ(s.value(QStringLiteral("Code")), f.value(QStringLiteral("Code")));
        // QVariantMap keeps its keys sorted, so the expected list is alphabetical. Comparing the
        // whole list also shows that the short form carries no warning id and no "WarnMoreType".
        EXPECT_EQ(QStringList(s.keys()),
                  (QStringList{"Code", "Color", "Name", "SetCode", "Time", "Value", "WarnDes"}));
    }
    EXPECT_EQ(full[2].toMap().value(QStringLiteral("BigVolDescription")).toString(), QStringLiteral("1.00/500"));
}

TEST_F(DeepWarnings, EveryTypeHasItsDescriptionColourKindAndValueText)
{
    struct Case {
        const char* what;
        Record record;
        // The number of decimals the caller asks for, passed as the third element of the call.
        int x;
        const char* description;
        const char* color;
        // No value means that the dictionary has no "WarnMoreType" at all, which differs from a
        // present -1. Both occur for unrecognised variants: type 1 with variant 5 gives -1, type 2
        // with variant 4 leaves the key out.
        std::optional<int> kind;
        const char* value;
    };
    // Starts each record from the defaults, so a case names only the fields that decide its
    // result.
    auto make = [](std::function<void(Record&)> set) {
        Record rec;
        set(rec);
        return rec;
    };
    // Tractor: 4 volumes from 100 in steps of 50 end at 100 + 3 × 50 = 250. In the wrapping case
    // 2147483600 + 2 × 100 exceeds 32 bits and shows as -2147483496, hence the double minus. Big
    // orders show X over Y and Y in hundreds: 1000 and 100 give 10.000/1. For main force, 123456
    // becomes 1235 in market 1 but stays whole in market 2. Ratios are multiplied by 100, so
    // 0.0123 reads 1.23％. Asking for 4 decimals gives the tractor two, but the limit types four.
    const std::vector<Case> cases = {
        {"tractor buy", make([](Record& v) { v.type = 1; v.x = 12.5f; v.tractor = {{4, 100, 50}}; }), 2,
         "拖拉机买", "Up", 0, "12.50/(100-250)×4"},
        {"tractor buy, 3 decimals", make([](Record& v) { v.type = 1; v.x = 12.5f; v.tractor = {{4, 100, 50}}; }), 3,
         "拖拉机买", "Up", 0, "12.500/(100-250)×4"},
        {"tractor, unknown side, wrapping volume",
         make([](Record& v) { v.type = 1; v.variant = 5; v.x = 1; v.tractor = {{3, 2147483600, 100}}; }), 4,
         "", "Level", -1, "1.00/(2147483600--2147483496)×3"},
        {"big buy withdrawn", make([](Record& v) { v.type = 2; v.variant = 1; v.market = 0; v.x = 1000; v.y = 100; }), 3,
         "撤大买量", "Down", 3, "10.000/1"},
        {"big order, unknown side", make([](Record& v) { v.type = 2; v.variant = 4; v.x = 1; v.y = 1; }), 2,
         "", "Level", std::nullopt, "1.00/0"},
        {"main force, market 1", make([](Record& v) { v.type = 3; v.x = 10; v.y = 123456; }), 2,
         "主力买入", "Up", 6, "10.00/1235"},
        {"main force, market 2", make([](Record& v) { v.type = 3; v.market = 2; v.x = 10; v.y = 123456; }), 2,
         "主力买入", "Up", 6, "10.00/123456"},
        {"main force both sides", make([](Record& v) { v.type = 3; v.variant = 2; v.market = 2; v.x = 1; v.y = 2; }), 0,
         "主力买卖", "TxtColor", -1, "1/2"},
        {"quick rise", make([](Record& v) { v.type = 4; v.x = 0.0123f; }), 2, "加速拉升", "Up", 8, "1.23％"},
        {"platform dive", make([](Record& v) { v.type = 9; v.x = -0.05f; }), 2, "平台跳水", "Down", 13, "-5.00％"},
        {"single fall", make([](Record& v) { v.type = 10; v.x = -0.02f; }), 2, "单笔冲跌", "Down", 15, "-2.00％"},
        {"volume, Y 0", make([](Record& v) { v.type = 11; v.x = 2.5f; }), 2, "区间放量", "VolumeColor", 18, "2.5倍"},
        {"volume, rising", make([](Record& v) { v.type = 11; v.x = 2.5f; v.y = 0.05f; }), 2,
         "区间放量", "Up", 16, "2.5倍5.00％"},
        {"long open, whole numbers", make([](Record& v) { v.type = 12; v.x = 3.4f; v.y = 7.6f; }), 0,
         "特大多开", "Up", 37, "3/8"},
        {"short close", make([](Record& v) { v.type = 15; v.x = 3.25f; v.y = 7; }), 1, "特大空平", "Up", 40, "3.2/7"},
        {"type 16 formats Z", make([](Record& v) { v.type = 16; v.market = 2; v.x = 1; v.y = 500; v.z = 9.5f; }), 2,
         "大单托盘", "Up", 19, "9.50/500"},
        {"type 17 formats X", make([](Record& v) { v.type = 17; v.market = 2; v.x = 1; v.y = 500; v.z = 9.5f; }), 2,
         "大单压盘", "Down", 20, "1.00/500"},
        {"locked, form B", make([](Record& v) { v.type = 18; v.x = 1.5f; v.z = 2.5f; }), 1,
         "大单锁盘", "TxtColor", 21, "1.5/2.5"},
        {"auction, unknown side", make([](Record& v) { v.type = 19; v.variant = 2; v.x = 1; v.y = 2; }), 2,
         "", "Level", std::nullopt, "1.00/2"},
        {"limit sealed", make([](Record& v) { v.type = 20; v.limit = {{2, 10.5f, 11}}; }), 2,
         "封涨停板", "Up", 28, "10.50/11"},
        {"limit, a 0", make([](Record& v) { v.type = 20; v.limit = {{2, 0, 11}}; }), 2, "封涨停板", "Up", 28, ""},
        {"fall limit shrinking", make([](Record& v) { v.type = 20; v.variant = 1; v.limit = {{4, 1, 2}}; }), 4,
         "封跌大减", "Up", 33, "1.0000/2"},
        {"limit, unknown variant", make([](Record& v) { v.type = 20; v.variant = 2; v.limit = {{1, 1, 2}}; }), 2,
         "", "Level", -1, "1.00/2"},
        {"limit, unknown kind", make([](Record& v) { v.type = 20; v.limit = {{3, 1, 2}}; }), 2,
         "", "Level", std::nullopt, "1.00/2"},
        {"closing push", make([](Record& v) { v.type = 21; v.variant = 2; v.x = 0.031f; v.y = 5000; }), 2,
         "竞价/尾盘拉升", "Up", 25, "3.10％/+5000"},
        {"strong, variant 0", make([](Record& v) { v.type = 22; v.x = 0.01f; }), 2, "", "Level", -1, "1.00％"},
        {"unknown type", make([](Record& v) { v.type = 99; v.x = 1; }), 2, "", "Level", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A single record without names: the value texts depend on the record and the decimals
        // alone.
        const auto [full, brief] = Forms(Warnings({c.record}), c.x);
        ASSERT_EQ(full.size(), 1);
        const QVariantMap w = full[0].toMap();
        EXPECT_EQ(w.value(QStringLiteral("Description")).toString(), QString::fromUtf8(c.description));
        EXPECT_EQ(w.value(QStringLiteral("Color")).toString(), QLatin1String(c.color));
        // Presence is checked first because a missing key would read as 0, and 0 is a real kind,
        // that of the tractor buy.
        EXPECT_EQ(w.contains(QStringLiteral("WarnMoreType")), c.kind.has_value());
        if (c.kind) {
            EXPECT_EQ(w.value(QStringLiteral("WarnMoreType")).toInt(), *c.kind);
        }
        EXPECT_EQ(w.value(QStringLiteral("BigVolDescription")).toString(), QString::fromUtf8(c.value));
        // The short form has no rules of its own for the value: it must show the same text as the
        // full form for every type.
        EXPECT_EQ(brief[0].toMap().value(QStringLiteral("Value")), w.value(QStringLiteral("BigVolDescription")));
    }
}

// Of the four descriptions, only the tractor's is converted. The others contain 买, 涨 and 强, which
// the map could change too, so a conversion applied to them by mistake would show.
TEST_F(DeepWarnings, TraditionalCharactersOnlyWhereTheDescriptionGoesThroughTheConversion)
{
    // A small map, loaded once for this process: 買 for 买, 機 for 机, 漲 for 涨, 強 for 强.
    auto gbk = [](const char* lpszText) { return strUtf8ToGBK(lpszText); };
    // Each line is a pair in GBK, the traditional character first. The file must exist before
    // InitJTFTDict is called, since that call reads it.
    root.WriteHome("misc/FT2JT.dat", gbk("買买") + "\r\n" + gbk("機机") + "\r\n" + gbk("漲涨") + "\r\n" + gbk("強强") + "\r\n");
    KivUtil::InitJTFTDict();
    Record tractor, bigBuy, sealed, strong;
    tractor.type = 1;
    bigBuy.type = 2;
    sealed.type = 20;
    // Kind 2 selects the description; the two zero values only affect the value text, which this
    // test does not look at.
    sealed.limit = {{2, 0, 0}};
    strong.type = 22;
    strong.variant = 1;
    const QByteArray answer = Warnings({tractor, bigBuy, sealed, strong});
    struct Case {
        bool traditional;
        QStringList descriptions;
    };
    for (const Case& c : std::vector<Case>{{false, {"拖拉机买", "挂大买量", "封涨停板", "盘中强势"}},
                                           {true, {"拖拉機買", "挂大买量", "封涨停板", "盘中强势"}}}) {
        SCOPED_TRACE(c.traditional);
        KivUtil::SetFTFlag(c.traditional);
        const auto [full, brief] = Forms(answer);
        // The flag is global to the process. It is put back before the first ASSERT, so a failing
        // check cannot leave later tests in traditional characters. Forms has already made the
        // dictionaries by then.
        KivUtil::SetFTFlag(false);
        ASSERT_EQ(full.size(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(full[i].toMap().value(QStringLiteral("Description")).toString(), c.descriptions[i]);
            EXPECT_EQ(brief[i].toMap().value(QStringLiteral("WarnDes")).toString(), c.descriptions[i]);
        }
    }
}

// The handler hands over a typed list that converts to dictionaries on request. This test reads
// the same answer both ways, with a record in the middle that has to be left out.
TEST_F(DeepWarnings, TheTypedListHoldsTheRecordsAndNamesOfItsDictionaries)
{
    Record a, b, c;
    a.type = 3;
    a.x = 10;
    a.y = 123456;
    a.id = 11;
    b.code = QByteArray("\xC3\x28", 2); // not UTF-8: left out
    c.code = "000001";
    c.market = 0;
    c.hour = 14;
    c.minSec = 5959;
    const QVariant handed = Handed(Warnings({a, b, c}, QStringLiteral("甲,乙,丙")), false);
    // The exact type is compared first, because value() would give an empty default list for a
    // variant of some other type and hide the reason.
    ASSERT_EQ(handed.metaType(), QMetaType::fromType<quoteroad::DeepWarnList>());
    const auto list = handed.value<quoteroad::DeepWarnList>();
    ASSERT_EQ(list.size(), 2);
    const quoteroad::DeepWarning first = list.at(0);
    EXPECT_EQ(first.setcode, 1);
    EXPECT_STREQ(first.code.data(), "600000");
    EXPECT_EQ(first.type, 3);
    EXPECT_EQ(first.id, 11);
    EXPECT_EQ(first.x, 10.0f);
    EXPECT_EQ(first.y, 123456.0f);
    const quoteroad::DeepWarning last = list.at(1);
    EXPECT_STREQ(last.code.data(), "000001");
    EXPECT_EQ(last.hour, 14);
    EXPECT_EQ(last.minSec, 5959);
    EXPECT_EQ(list.name(0), std::optional<QString>(QStringLiteral("甲")));
    // The second record kept is the third one sent, and it has the third name. Names are matched
    // by place in the answer before unreadable codes are dropped; matching afterwards would give
    // it 乙.
    EXPECT_EQ(list.name(1), std::optional<QString>(QStringLiteral("丙")));
    // An index past the last record answers nothing instead of reading outside the list.
    EXPECT_EQ(list.name(2), std::nullopt);
    const QVariantList maps = handed.toList();
    ASSERT_EQ(maps.size(), 2);
    // The converted list and map() have to agree, so code may use either form of the same warning.
    EXPECT_EQ(maps[1].toMap(), list.map(1));
    EXPECT_EQ(maps[1].toMap().value(QStringLiteral("DetailTime")).toString(), QStringLiteral("14:59:59"));

    // Without enough names the typed list names nobody either.
    EXPECT_EQ(Handed(Warnings({a, c}, QStringLiteral("甲")), true).value<quoteroad::DeepWarnList>().name(0), std::nullopt);

    // Copies read on two threads at once read their names once and alike.
    const quoteroad::DeepWarnList fresh = Handed(Warnings({a, c}, QStringLiteral("甲,乙")), true).value<quoteroad::DeepWarnList>();
    QVariantMap one, two;
    // Nothing has read the names of this list yet, so the first reading falls to the two threads.
    // Each lambda owns a copy and writes a variable of its own, leaving only what the copies share
    // to be contended for.
    std::thread first_([copy = fresh, &one] { one = copy.map(1); });
    std::thread second_([copy = fresh, &two] { two = copy.map(1); });
    // Both threads must be joined before their results are compared; the joins make the written
    // maps visible here.
    first_.join();
    second_.join();
    EXPECT_EQ(one.value(QStringLiteral("Name")).toString(), QStringLiteral("乙"));
    EXPECT_EQ(one, two);
}

TEST_F(DeepWarnings, TraditionalCharactersFollowTheSettingWhenTheAnswerCame)
{
    auto gbk = [](const char* lpszText) { return strUtf8ToGBK(lpszText); };
    // Both pairs also stand in the map of the other conversion test, so the expected text is the
    // same whichever of the two was loaded.
    root.WriteHome("misc/FT2JT.dat", gbk("買买") + "\r\n" + gbk("機机") + "\r\n");
    KivUtil::InitJTFTDict();
    Record tractor;
    tractor.type = 1;
    KivUtil::SetFTFlag(true);
    // Only the handler runs under the traditional setting. The dictionaries are made further down,
    // after the flag is off again, so the setting must have been kept with the list.
    const QVariant traditional = Handed(Warnings({tractor}), false);
    KivUtil::SetFTFlag(false);
    const QVariant simplified = Handed(Warnings({tractor}), false);
    // Made into dictionaries after the setting changed, each keeps the characters of its own time.
    EXPECT_EQ(traditional.toList()[0].toMap().value(QStringLiteral("Description")).toString(), QStringLiteral("拖拉機買"));
    // Turned on just before the conversion of the simplified answer: if the flag were read at that
    // moment, the text would come out as 拖拉機買.
    KivUtil::SetFTFlag(true);
    EXPECT_EQ(simplified.toList()[0].toMap().value(QStringLiteral("Description")).toString(), QStringLiteral("拖拉机买"));
    KivUtil::SetFTFlag(false);
}

TEST_F(DeepWarnings, NamesCutAnswersAndBrokenCodes)
{
    Record a, b, c;
    a.code = "600000";
    b.code = QByteArray("\xC3\x28", 2); // not UTF-8
    c.code = "000001";
    struct Case {
        const char* what;
        std::optional<QByteArray> data;
        // The codes expected in order; their number is also the number of warnings both forms must
        // hand over.
        QStringList codes;
        QStringList names; // empty: no "Name"
    };
    // Names are all or nothing: two for three records name nobody, and a lone 0x81 is half a
    // character, so the text cannot be decoded. A count of 3 over two records yields the two whole
    // ones without names. The cut body has 2 + 32 + 31 = 65 bytes, one short of a second record,
    // so one is left. A negative count, a body shorter than the count and no body at all give an
    // empty list.
    const std::vector<Case> cases = {
        {"three names", Warnings({a, a, c}, QStringLiteral("甲,乙,丙")), {"600000", "600000", "000001"}, {"甲", "乙", "丙"}},
        {"two names for three", Warnings({a, a, c}, QStringLiteral("甲,乙")), {"600000", "600000", "000001"}, {}},
        {"a broken code keeps its name's place", Warnings({a, b, c}, QStringLiteral("甲,乙,丙")), {"600000", "000001"},
         {"甲", "丙"}},
        {"names not GB 18030", Warnings({a}) + "\x81", {"600000"}, {}},
        {"count past the records", Warnings({a, c}, QStringLiteral("甲,乙"), 3), {"600000", "000001"}, {}},
        {"cut record", Warnings({a, c}).first(2 + 32 + 31), {"600000"}, {}},
        {"negative count", Warnings({a}, QString(), -2), {}, {}},
        {"head only", QByteArray("\1", 1), {}, {}},
        {"no body", std::nullopt, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Forms also checks that each caller is called exactly once, so a broken or missing body
        // still has to be answered, with an empty list, and not dropped.
        const auto [full, brief] = Forms(k.data);
        ASSERT_EQ(full.size(), k.codes.size());
        ASSERT_EQ(brief.size(), k.codes.size());
        for (qsizetype i = 0; i < full.size(); ++i) {
            const QVariantMap w = full[i].toMap();
            EXPECT_EQ(w.value(QStringLiteral("Code")).toString(), k.codes[i]);
            // When names cannot be used the key itself is absent; an empty "Name" would fail here.
            EXPECT_EQ(w.contains(QStringLiteral("Name")), !k.names.isEmpty());
            if (!k.names.isEmpty()) {
                EXPECT_EQ(w.value(QStringLiteral("Name")).toString(), k.names[i]);
            }
        }
    }

    // Fewer than three elements: dropped without a call.
    Caller caller;
    // The decimals are missing from the first call and everything from the second. Unlike a bad
    // body, this leaves the caller without any answer.
    bridge.OnGetDeepWarnRecive(Answer(Warnings({a})), {QVariant::fromValue(caller.record), 30});
    bridge.OnGetDeepWarnZSRecive(Answer(Warnings({a})), {});
    EXPECT_TRUE(caller.events.empty());
}

} // namespace
