// Self-selected stock operations through the bridge against the real self-stock service of a started core in a
// temporary home: group and stock limits, notifications, the key cache and JSON that cannot be written.
#include "BridgeRig.h"

#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

using namespace bridgetest;

namespace {

// A started bridge with its own temporary home and a log of the self-stock notices. Members are
// built in the order home, manager, bridge and destroyed in reverse, so the bridge does not
// outlive the manager it points to, nor the manager the home.
struct VovRig {
    VovRig() : bridge(&mgr)
    {
        App();
        root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user"}})");
        EXPECT_TRUE(bridge.Init(QStringLiteral("1.00")));
        // Added after Init, so notices posted during the start are not logged. The empty name
        // subscribes to everything, and the prefix test below picks out the self-stock ones.
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            QString(), [this](const QString& name, const QVariantMap& info) {
                if (name.startsWith(QLatin1String("MSG_VOV_")))
                    posted.push_back({name, info});
            });
    }
    // The observer's callback holds a pointer to this rig, and the notification center is shared
    // by the process, so leaving it registered would let a later test's notice write into a
    // destroyed log.
    ~VovRig() { platform::NotificationCenter::defaultCenter().removeObserver(observer); }
    QVariant Do(QVariantMap request) { return bridge.OperateVOV(request); }
    // A group of n stocks of market 1 with codes 600000, 600001, ...
    void Fill(const QString& group, int n)
    {
        // Each stock is a list of market and code. It is wrapped in a QVariant because appending a
        // bare QVariantList would splice its two elements into the outer list instead of adding
        // one stock.
        QVariantList stocks;
        for (int i = 0; i < n; ++i)
            stocks.append(QVariant(QVariantList{QStringLiteral("1"), QString::number(600000 + i)}));
        Do({{"MSGTYPE", "SetAllVOV"}, {"GroupName", group}, {"SECUARR", stocks}});
        // SetAllVOV posts a change notice of its own; dropping it leaves the log empty for the
        // operation under test.
        posted.clear();
    }
    int Count(const QString& group) { return Do({{"MSGTYPE", "GetGroupItemNum"}, {"GroupName", group}}).toInt(); }
    std::vector<QString> Names()
    {
        std::vector<QString> names;
        for (const auto& [name, info] : posted)
            names.push_back(name);
        return names;
    }
    UserRoot root;
    SessionMgr mgr;
    SessionMgrBridge bridge;
    int observer = 0;
    std::vector<std::pair<QString, QVariantMap>> posted;
};

// Name and GroupName differ for the same group (n1 and g1), so a test can tell which of the two an
// operation works with.
QVariantList Groups(int n)
{
    QVariantList groups;
    for (int i = 0; i < n; ++i)
        groups.append(QVariantMap{{"Name", QStringLiteral("n%1").arg(i)}, {"GroupName", QStringLiteral("g%1").arg(i)}});
    return groups;
}

TEST(BridgeVOV, GroupsAreCreatedUpToFourHundredWithNamesOfAtMost48Bytes)
{
    VovRig rig;
    // With no groups the answer is an invalid value rather than an empty list.
    EXPECT_FALSE(rig.Do({{"MSGTYPE", "GetAllGroup"}}).isValid()) << "no groups yet";
    // Setting the list in one go brings it to one below the limit, so the refusals that follow are
    // due to the name and not to the count.
    rig.Do({{"MSGTYPE", "SetAllGroup"}, {"GroupInfos", Groups(399)}});
    ASSERT_EQ(rig.Do({{"MSGTYPE", "GetAllGroup"}}).toList().size(), 399);
    EXPECT_EQ(rig.Do({{"MSGTYPE", "CreateGroup"}, {"GroupName", QString(49, QLatin1Char('x'))}}), QVariant(false));
    // "行" is three bytes of UTF-8: sixteen of them are 48 bytes, one more is 51.
    EXPECT_EQ(rig.Do({{"MSGTYPE", "CreateGroup"}, {"GroupName", QString(17, QChar(0x884C))}}), QVariant(false));
    // A name GBK cannot hold whole creates nothing, not the group of the name's first part.
    EXPECT_EQ(rig.Do({{"MSGTYPE", "CreateGroup"}, {"GroupName", QStringLiteral("ab\U0001F600")}}), QVariant(false));
    EXPECT_EQ(rig.Do({{"MSGTYPE", "GetAllGroup"}}).toList().size(), 399);
    // The 400th group is still accepted; the next one is refused although its name is fine.
    EXPECT_EQ(rig.Do({{"MSGTYPE", "CreateGroup"}, {"GroupName", QStringLiteral("abc")}}), QVariant(true));
    EXPECT_EQ(rig.Do({{"MSGTYPE", "GetAllGroup"}}).toList().size(), 400);
    EXPECT_EQ(rig.Do({{"MSGTYPE", "CreateGroup"}, {"GroupName", QStringLiteral("xyz")}}), QVariant(false));
    EXPECT_EQ(rig.Do({{"MSGTYPE", "GetAllGroup"}}).toList().size(), 400);
    EXPECT_EQ(rig.Do({{"MSGTYPE", "CreateGroup"}}), QVariant(false)) << "400 groups already";

    // A group list that cannot be written as JSON is refused and the list stays.
    QVariantList bad = Groups(2);
    // The two entries before the raw bytes are valid, yet they are not stored either: the list is
    // taken whole or not at all.
    bad.append(QVariant(QByteArray("raw")));
    rig.Do({{"MSGTYPE", "SetAllGroup"}, {"GroupInfos", bad}});
    EXPECT_EQ(rig.Do({{"MSGTYPE", "GetAllGroup"}}).toList().size(), 400);
    // A valid list replaces the old one, so the count falls from 400 to 2 and nothing is merged.
    rig.Do({{"MSGTYPE", "SetAllGroup"}, {"GroupInfos", Groups(2)}});
    const QVariantList groups = rig.Do({{"MSGTYPE", "GetAllGroup"}}).toList();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[1].toMap().value("GroupName"), QVariant(QStringLiteral("g1")));
    // The request's GroupName holds n1, which is the Name given by Groups, not its GroupName g1.
    // Just the result is checked here, not the renamed list.
    EXPECT_EQ(rig.Do({{"MSGTYPE", "ReNameGroup"}, {"GroupName", "n1"}, {"GroupNameNew", "m1"}}), QVariant(true));
    // An unknown operation gives an invalid value, which is distinct from the false of a refused
    // one.
    EXPECT_EQ(rig.Do({{"MSGTYPE", "UnknownGroupThing"}}), QVariant());
}

TEST(BridgeVOV, AddingStopsAtSevenHundredStocksWithTheFullNotice)
{
    // An invalid result means that the operation gives no answer, as for deletes, for SetAllVOV
    // and for input dropped early; false means a refused addition. The two must not be swapped,
    // since callers can tell them apart.
    struct Case {
        const char* name;
        int nBefore;
        QVariantMap request;
        QVariant result;
        std::vector<QString> posted;
        int nAfter;
    };
    // These stocks belong to market 0, while Fill uses market 1, so none of them is already in the
    // group and the counts grow by exactly n.
    auto arr = [](int n) {
        QVariantList stocks;
        for (int i = 0; i < n; ++i)
            stocks.append(QVariant(QVariantList{QStringLiteral("0"), QString::number(1000 + i)}));
        return stocks;
    };
    // The two additions have different limits. A single stock may bring the group to 700 (699 +
    // 1), but an array that would reach 700 is refused whole (690 + 10), so 699 is the most an
    // array can reach (689 + 10). NOMESSAGE silences the notices of adding and deleting, not those
    // of a full list or of SetAllVOV. One bad code refuses its entire array: 600100 is not added
    // alongside the code with the tab. SetAllVOV without stocks empties the group.
    const std::vector<Case> cases = {
        {"699 + 1", 699, {{"MSGTYPE", "AddVOV"}, {"ZQCODE", "000001"}, {"ZQSETCODE", 0}}, true, {"MSG_VOV_ADD"}, 700},
        {"700 + 1", 700, {{"MSGTYPE", "AddVOV"}, {"ZQCODE", "000001"}, {"ZQSETCODE", 0}, {"NOMESSAGE", true}}, false,
         {"MSG_VOV_ADD_FULL"}, 700},
        // Refused when the count and the new stocks reach 700 together.
        {"690 + 10", 690, {{"MSGTYPE", "AddVOVArr"}, {"SECUARR", arr(10)}}, false, {"MSG_VOV_ADD_FULL"}, 690},
        {"689 + 10", 689, {{"MSGTYPE", "AddVOVArr"}, {"SECUARR", arr(10)}}, true, {"MSG_VOV_ADD"}, 699},
        {"690 + 9 quiet", 690, {{"MSGTYPE", "AddVOVArr"}, {"SECUARR", arr(9)}, {"NOMESSAGE", true}}, true, {}, 699},
        {"empty array", 10, {{"MSGTYPE", "AddVOVArr"}, {"SECUARR", QVariantList()}}, QVariant(), {}, 10},
        {"array not JSON", 10, {{"MSGTYPE", "AddVOVArr"}, {"SECUARR", QVariantList{QVariant(QByteArray("x"))}}},
         QVariant(), {}, 10},
        {"empty code", 10, {{"MSGTYPE", "AddVOV"}, {"ZQCODE", ""}}, QVariant(), {}, 10},
        // A code GBK cannot hold names no stock: nothing changes, and nothing says it did.
        {"code without a GBK form", 10, {{"MSGTYPE", "AddVOV"}, {"ZQCODE", QStringLiteral("60000\U0001F600")}}, false,
         {}, 10},
        {"array with a code without a GBK form", 10,
         {{"MSGTYPE", "AddVOVArr"},
          {"SECUARR", QVariantList{QVariant(QVariantList{QStringLiteral("1"), QStringLiteral("60000\U0001F600")})}}},
         false, {}, 10},
        // A code no list line holds as itself alone is refused by the service: nothing changes, and nothing says
        // it did.
        {"code with a blank", 10, {{"MSGTYPE", "AddVOV"}, {"ZQCODE", "600 000"}, {"ZQSETCODE", 1}}, false, {}, 10},
        {"code with a # after market 1", 10, {{"MSGTYPE", "AddVOV"}, {"ZQCODE", "#600000"}, {"ZQSETCODE", 1}}, false,
         {}, 10},
        {"array with a code with a tab", 10,
         {{"MSGTYPE", "AddVOVArr"},
          {"SECUARR", QVariantList{QVariant(QVariantList{QStringLiteral("1"), QStringLiteral("600100")}),
                                   QVariant(QVariantList{QStringLiteral("1"), QStringLiteral("600\t101")})}}},
         false, {}, 10},
        {"delete a code without a GBK form", 10,
         {{"MSGTYPE", "DelVOV"}, {"ZQCODE", QStringLiteral("600003\U0001F600")}, {"ZQSETCODE", 1}}, QVariant(), {}, 10},
        {"delete quietly", 10, {{"MSGTYPE", "DelVOV"}, {"ZQCODE", "600003"}, {"ZQSETCODE", "1"}, {"NOMESSAGE", true}},
         QVariant(), {}, 9},
        {"delete", 10, {{"MSGTYPE", "DelVOV"}, {"ZQCODE", "600003"}, {"ZQSETCODE", 1}}, QVariant(), {"MSG_VOV_DEL"}, 9},
        {"set all quietly still posts", 10, {{"MSGTYPE", "SetAllVOV"}, {"SECUARR", arr(3)}, {"NOMESSAGE", true}},
         QVariant(), {"MSG_VOV_CHANGE"}, 3},
        {"set all without stocks", 10, {{"MSGTYPE", "SetAllVOV"}}, QVariant(), {"MSG_VOV_CHANGE"}, 0},
        {"set all not JSON", 10, {{"MSGTYPE", "SetAllVOV"}, {"SECUARR", QVariantList{QVariant(qQNaN())}}}, QVariant(),
         {}, 10},
    };
    for (const Case& c : cases) {
        // A new rig per case, with its own home, keeps the stocks and notices of one case out of
        // the next.
        VovRig rig;
        rig.Fill("vov", c.nBefore);
        ASSERT_EQ(rig.Count("vov"), c.nBefore) << c.name;
        // Kept in a variable because the notice is compared with the complete request, group name
        // included.
        QVariantMap request = c.request;
        request.insert("GroupName", "vov");
        EXPECT_EQ(rig.Do(request), c.result) << c.name;
        EXPECT_EQ(rig.Names(), c.posted) << c.name;
        for (const auto& [name, info] : rig.posted)
            EXPECT_EQ(info, request) << "the request goes with the notice: " << c.name;
        // The count is read back from the service's list, so a refusal that had stored something
        // anyway would show here.
        EXPECT_EQ(rig.Count("vov"), c.nAfter) << c.name;
    }
}

// The service's own limit, 6500 bytes of list, can come before 700 stocks (options' codes are 8 characters): an
// addition it refuses is told as the bridge's own full list is, never as an addition.
TEST(BridgeVOV, AListTheServiceFindsFullTakesNoMore)
{
    VovRig rig;
    QVariantList stocks;
    // Numbers from 10000000 up give the eight-character codes that use up the service's bytes
    // before the bridge's count is reached.
    for (int i = 0; i < 600; ++i)
        stocks.append(QVariant(QVariantList{QStringLiteral("1"), QString::number(10000000 + i)}));
    rig.Do({{"MSGTYPE", "SetAllVOV"}, {"GroupName", "vov"}, {"SECUARR", stocks}});
    ASSERT_EQ(rig.Count("vov"), 600);
    const QVariantList more{QVariant(QVariantList{QStringLiteral("0"), QStringLiteral("000002")})};
    // Both forms of adding would lead to 601 stocks, well under the bridge's own limits, so the
    // refusal can come from the service alone.
    const QVariantMap requests[] = {
        {{"MSGTYPE", "AddVOV"}, {"GroupName", "vov"}, {"ZQCODE", "000001"}, {"ZQSETCODE", 0}},
        {{"MSGTYPE", "AddVOVArr"}, {"GroupName", "vov"}, {"SECUARR", more}},
    };
    for (const QVariantMap& request : requests) {
        // Drops the change notice of the SetAllVOV above and, on the second round, the full notice
        // of the first request, so exactly one notice is expected per request.
        rig.posted.clear();
        EXPECT_EQ(rig.Do(request), QVariant(false)) << request.value("MSGTYPE").toString().toStdString();
        EXPECT_EQ(rig.Names(), std::vector<QString>{QStringLiteral("MSG_VOV_ADD_FULL")});
        EXPECT_EQ(rig.Count("vov"), 600);
    }
}

TEST(BridgeVOV, MembershipIsAnsweredFromAKeyCacheEmptiedByEveryChange)
{
    VovRig rig;
    rig.Fill("vov", 3); // 600000 to 600002 of market 1
    const QVariant yes(true);
    const QVariant nil;
    // Code and market are passed as variants so that the market can be given as a number or as
    // text; both must lead to the same key.
    auto exists = [&](const QVariant& code, const QVariant& market) {
        return rig.Do({{"MSGTYPE", "ExistVOV"}, {"GroupName", "vov"}, {"ZQCODE", code}, {"ZQSETCODE", market}});
    };
    EXPECT_EQ(exists("600001", 1), yes);
    EXPECT_EQ(exists("600001", "1"), yes);
    // The market is part of the key: the same code under market 0 is not a member. A missing stock
    // is answered with an invalid value, not with false.
    EXPECT_EQ(exists("600001", 0), nil);
    EXPECT_EQ(exists("600009", 1), nil);
    EXPECT_EQ(rig.Do({{"MSGTYPE", "ExistVOV"}, {"ZQCODE", "600001"}, {"ZQSETCODE", 1}}), nil) << "no group";

    // A change behind the bridge's back is seen only once an operation empties the cache, even one that adds
    // nothing (an empty code).
    kiv::mobile::IDataService* pService = rig.mgr.AppCore()->GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), "SelfStockDS");
    ASSERT_NE(pService, nullptr);
    // This goes straight to the service, where 0 means success, so the bridge does not learn of
    // the new stock. The keys it read for the group during the lookups above stay in use.
    ASSERT_EQ(pService->SetOpt("AddVOV", "vov", "600009", 1), 0);
    EXPECT_EQ(exists("600009", 1), nil);
    // The empty code adds nothing and gives no answer, but the cache is dropped all the same, so
    // the next lookup reads the group again and finds 600009.
    EXPECT_EQ(rig.Do({{"MSGTYPE", "AddVOV"}, {"GroupName", "vov"}, {"ZQCODE", ""}}), nil);
    EXPECT_EQ(exists("600009", 1), yes);
    // Comes before the delete, and no lookup runs in between, so the next lookup builds its keys
    // from the list without 600009. With the old keys kept it would still be found.
    rig.bridge.ResetVOVCache();
    ASSERT_EQ(pService->SetOpt("DelVOV", "vov", "600009", 1), 0);
    EXPECT_EQ(exists("600009", 1), nil);

    // An empty group answers an empty dictionary and caches an empty entry.
    EXPECT_EQ(rig.Do({{"MSGTYPE", "GetAllVOV"}, {"GroupName", "none"}}), QVariant(QVariantMap()));
    EXPECT_EQ(rig.Do({{"MSGTYPE", "ExistVOV"}, {"GroupName", "none"}, {"ZQCODE", "600001"}, {"ZQSETCODE", 1}}), nil);
    // A group with stocks answers a list, an empty one a dictionary, so a caller has to check the
    // type before it reads entries. The stocks keep the order in which they were set, with the
    // market at index 0 and the code at index 1.
    const QVariantList stocks = rig.Do({{"MSGTYPE", "GetAllVOV"}, {"GroupName", "vov"}}).toList();
    ASSERT_EQ(stocks.size(), 3);
    EXPECT_EQ(stocks[0].toList().value(1), QVariant(QStringLiteral("600000")));
}

TEST(BridgeVOV, CountsFilterByMarketAndWithoutTheServiceEverythingIsEmpty)
{
    VovRig rig;
    // Two stocks of market 1 and one of market 0, so a filter on market 1 gives a count different
    // from the full 3.
    rig.Do({{"MSGTYPE", "SetAllVOV"},
            {"GroupName", "vov"},
            {"SECUARR", QVariantList{QVariantList{"1", "600000"}, QVariantList{"0", "000001"},
                                     QVariantList{"1", "600036"}}}});
    const QVariant all = rig.Do({{"MSGTYPE", "GetGroupItemNum"}, {"GroupName", "vov"}});
    // Checked apart from the value, because comparing variants converts between number types and a
    // 64-bit 3 would compare equal as well.
    EXPECT_EQ(all.typeId(), QMetaType::Int);
    EXPECT_EQ(all, QVariant(3));
    EXPECT_EQ(rig.Do({{"MSGTYPE", "GetGroupItemNum"}, {"GroupName", "vov"}, {"SETCODEARR", QVariantList{1}}}),
              QVariant(2));
    // An empty filter means no filter; it does not mean that no market matches.
    EXPECT_EQ(rig.Do({{"MSGTYPE", "GetGroupItemNum"}, {"GroupName", "vov"}, {"SETCODEARR", QVariantList{}}}),
              QVariant(3));
    EXPECT_EQ(rig.Do({{"MSGTYPE", "GetGroupItemNum"},
                      {"GroupName", "vov"},
                      {"SETCODEARR", QVariantList{QVariant(QByteArray("1"))}}}),
              QVariant())
        << "a filter that cannot be written is refused";

    // A bridge over a core without services.
    UserRoot root;
    ScriptedCore core;
    // The manager runs on the scripted core and the bridge is not initialized, so the operations
    // below must cope with there being no self-stock service.
    SessionMgr mgr(&core);
    SessionMgrBridge bare(&mgr);
    std::vector<QString> posted;
    const int nObserver = platform::NotificationCenter::defaultCenter().addObserver(
        QString(), [&](const QString& name, const QVariantMap&) { posted.push_back(name); });
    EXPECT_EQ(bare.OperateVOV({{"MSGTYPE", "GetAllGroup"}}), QVariant());
    // The same answer as for an empty group, so a caller cannot tell the two situations apart by
    // it.
    EXPECT_EQ(bare.OperateVOV({{"MSGTYPE", "GetAllVOV"}, {"GroupName", "vov"}}), QVariant(QVariantMap()));
    EXPECT_EQ(bare.OperateVOV({{"MSGTYPE", "GetGroupItemNum"}, {"GroupName", "vov"}}), QVariant(0));
    EXPECT_EQ(bare.OperateVOV({{"MSGTYPE", "CreateGroup"}, {"GroupName", "a"}}), QVariant(false));
    EXPECT_EQ(bare.OperateVOV({{"MSGTYPE", "ReNameGroup"}, {"GroupName", "a"}}), QVariant(false));
    // Without the service the addition is still answered with true and announced, so neither the
    // result nor the notice proves that a stock was stored. Creating or renaming a group, in
    // contrast, answers false.
    EXPECT_EQ(bare.OperateVOV({{"MSGTYPE", "AddVOV"}, {"GroupName", "vov"}, {"ZQCODE", "1"}}), QVariant(true));
    bare.OperateVOV({{"MSGTYPE", "SetAllVOV"}, {"GroupName", "vov"}});
    EXPECT_EQ(posted, (std::vector<QString>{"MSG_VOV_ADD", "MSG_VOV_CHANGE"}));
    // The callback refers to the local list of names, so it has to be removed before this function
    // returns.
    platform::NotificationCenter::defaultCenter().removeObserver(nObserver);
}

} // namespace
