// The bridge's data-service requests and cloud commands over services that write down every option they are
// given, in order; price limits against the price-limit function itself.
#include "EventRig.h"

#include "SessionManager/Base/DataServiceBase.h"
#include "SessionManager/ProtocolTrans/PriceLimit.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

using namespace bridgetest;

namespace {

// Writes each option as "Key=value,value"; the kinds of a key's values are listed below ('s' text, 'i' integer,
// 'c' client).
class RecordingService : public CDataServiceBase {
public:
    explicit RecordingService(kiv::mobile::IAppCore* pCore, const char* lpszName = "Recorder")
        : CDataServiceBase(nullptr, pCore, lpszName)
    {
    }
    int32_t SetOptEx(const char* lpszKey, va_list args) override
    {
        // A va_list carries no types, so the layout of each key has to be written down here and
        // must match what the bridge passes. A key missing from the table makes at() throw, so an
        // unexpected option fails the test instead of going unnoticed.
        static const std::map<std::string, std::string> kinds = {
            {"SetCurClient", "c"},     {"GroupName", "si"},       {"FroceUp", "i"},       {"MergeDown", "i"},
            {"UserID", "s"},           {"Param", "iss"},          {"ExpandParam", "ii"},  {"SetAnsData", "s"},
            {"SubscribeStock", "sii"}, {"UnSubscribeStock", "si"}, {"MoreSubscribeStock", "ss"},
            {"SubscribeStockEx", "siis"}, {"UpAllData", "ii"},    {"DownAllData", "iis"}, {"SetDataInfoMB", "s"},
            {"AddSyncTask", "si"}};
        std::string line = std::string(lpszKey) + "=";
        const std::string& kind = kinds.at(lpszKey);
        for (size_t i = 0; i < kind.size(); ++i) {
            line += i ? "," : "";
            if (kind[i] == 's') {
                // The text is appended up to its closing zero, so the bridge has to pass a real
                // string here, an empty one and not null, when it has nothing to say.
                line += va_arg(args, const char*);
            } else if (kind[i] == 'i') {
                // Reads exactly one int. A 64-bit market or type must therefore be narrowed before
                // it is passed, or this value and those after it could be misread.
                line += std::to_string(va_arg(args, int));
            } else {
                auto* pClient = va_arg(args, kiv::mobile::IMBClient*);
                // Logging the client's name shows which session a request was bound to.
                line += pClient ? pClient->GetClientName() : "null";
            }
        }
        log.push_back(line);
        return 0;
    }
    int32_t GetOptEx(const char* lpszKey, va_list args) override
    {
        // These two keys hand their result back through a pointer argument. Other keys leave the
        // arguments alone and still return 0.
        if (strcmp(lpszKey, "GetBatchID") == 0)
            *va_arg(args, unsigned*) = 4242;
        else if (strcmp(lpszKey, "GetHK2RMBRate") == 0)
            *va_arg(args, float*) = 0.87654f;
        return 0;
    }
    int32_t Commit(uint64_t nID, const char* lpszText, uint64_t nValue) override
    {
        // Goes into the same log as the options, so a test can see that the commit comes after
        // them.
        log.push_back("Commit=" + std::to_string(nID) + "," + lpszText + "," + std::to_string(nValue));
        return 0;
    }
    kiv::mobile::tagReflexClass* GetReflexClass() override { return nullptr; }
    std::vector<std::string> log;
};

// Opens up the Param of the two stored records, which is enough to tell which record the bridge
// holds now; an invalid QVariant means there is none.
class OpsBridge : public SessionMgrBridge {
public:
    using SessionMgrBridge::SessionMgrBridge;
    QVariant SelfStockParam() const { return m_selfstockCB ? m_selfstockCB->Param : QVariant(); }
    QVariant UpdateParam() const { return m_updateCB ? m_updateCB->Param : QVariant(); }
};

// Members are built in the order they are declared, and each takes the address of an earlier one,
// so the core has to stay before the manager and the manager before the bridge.
struct OpsRig {
    OpsRig() : mgr(&core), bridge(&mgr)
    {
        App();
        EXPECT_TRUE(mgr.Init("1.00"));
    }
    // Connects a session of the given type to the bridge and returns the client the core made for
    // it, found by the name of the session kind. The core keeps ownership of the client.
    QueueClient* Connect(int nType)
    {
        EXPECT_TRUE(mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(nType), nType, "1"));
        return core.clients[SessionKindOf(nType)->name].get();
    }
    UserRoot root;
    QueueCore core;
    SessionMgr mgr;
    OpsBridge bridge;
    // In the tests below this one is registered with the core, while the other is registered with
    // a single client, so the log that fills up tells where the bridge looked for the service.
    RecordingService global{&core};
    RecordingService own{&core};
};

using Log = std::vector<std::string>;

SelfStockNotifyParam SelfStockRecord(const char* lpszTag)
{
    SelfStockNotifyParam record;
    record.Param = QString::fromLatin1(lpszTag);
    return record;
}

// Both requests store their record before they look for a session, a client or a service, so the
// newest record replaces the old one even when the call returns false.
TEST(BridgeServiceOps, SelfStockSynchronisationKeepsTheRecordFirstAndBindsTheSessionsClient)
{
    OpsRig rig;
    rig.core.services["SelfStockDS"] = &rig.global;
    EXPECT_FALSE(rig.bridge.SelfStockDS(SelfStockRecord("a"), 6, true, false, QStringLiteral("u1")));
    EXPECT_EQ(rig.bridge.SelfStockParam(), QStringLiteral("a")) << "kept although there is no session";
    EXPECT_TRUE(rig.global.log.empty());
    rig.Connect(6);
    EXPECT_TRUE(rig.bridge.SelfStockDS(SelfStockRecord("b"), 6, true, false, QStringLiteral("u1")));
    EXPECT_TRUE(rig.bridge.StockDSMerge(SelfStockRecord("c"), 6, QString()));
    // Six lines for each request. The client is bound first and the commit comes last. The plain
    // request sends GroupName 1 and MergeDown 0, the merge sends 0 and 1, and the empty user name
    // is still sent.
    EXPECT_EQ(rig.global.log, (Log{"SetCurClient=TPSerSession", "GroupName=vov,1", "FroceUp=0", "MergeDown=0",
                                   "UserID=u1", "Commit=0,,0", "SetCurClient=TPSerSession", "GroupName=vov,0",
                                   "FroceUp=0", "MergeDown=1", "UserID=", "Commit=0,,0"}));
    EXPECT_EQ(rig.bridge.SelfStockParam(), QStringLiteral("c"));
    // The session stays connected but the core no longer finds its client. The switch is turned
    // back before the services are cleared, so that the next call fails for the missing service
    // alone.
    rig.core.findBySession = false;
    EXPECT_FALSE(rig.bridge.SelfStockDS(SelfStockRecord("d"), 6, false, true, QString())) << "no client";
    rig.core.findBySession = true;
    rig.core.services.clear();
    EXPECT_FALSE(rig.bridge.StockDSMerge(SelfStockRecord("e"), 6, QString())) << "no service";
    // Still the twelve lines from before: neither failed call got as far as setting an option.
    EXPECT_EQ(rig.global.log.size(), 12u);
}

TEST(BridgeServiceOps, UpgradeRequestsCarryTheVersionOfTheFirstTwoPartsAndTheOldUpdateFlag)
{
    // The second part is padded to two digits, so 3.5.1 gives 3.05. With fewer than two parts the
    // result is 0.00, and a second part that is not a number counts as 0.
    const std::pair<const char*, const char*> versions[] = {
        {"3.5.1", "3.05"}, {"7", "0.00"}, {"10.12", "10.12"}, {"", "0.00"}, {"2.x", "2.00"}};
    for (const auto& [given, text] : versions)
        EXPECT_EQ(SessionMgrBridge::UpgradeVersionText(QString::fromLatin1(given)), QString::fromLatin1(text)) << given;

    OpsRig rig;
    UpdateNotifyParam record;
    record.Param = QStringLiteral("u");
    EXPECT_FALSE(rig.bridge.Update(record, 6));
    EXPECT_EQ(rig.bridge.UpdateParam(), QStringLiteral("u"));
    QueueClient* pClient = rig.Connect(6);
    // The session and its client exist by now; the upgrade service is looked for on that client.
    EXPECT_FALSE(rig.bridge.Update(record, 6)) << "the client has no upgrade service";
    pClient->services["UpgradeService"] = &rig.own;
    QCoreApplication::setApplicationVersion(QStringLiteral("3.5.1"));
    EXPECT_TRUE(rig.bridge.Update(record, 6));
    // Turns the first ExpandParam value from 1 to 0 in the next request.
    rig.mgr.m_nUseOldUpdate = 1;
    EXPECT_TRUE(rig.bridge.Update(record, 6, QStringLiteral("行情")));
    // An empty module name is refused, which is not the same as leaving the argument out: the
    // first successful call above gives none and goes out with "apple".
    EXPECT_FALSE(rig.bridge.Update(record, 6, QString())) << "no module";
    // The application version is shared by the whole process, so it is put back for the tests that
    // follow.
    QCoreApplication::setApplicationVersion(QString());
    const std::string gbk = encodeGb18030(QStringLiteral("行情")).toStdString();
    // Two requests of three lines. The one without a module sends Param 0 and the one with a
    // module sends 1 and the name in GBK bytes; both carry the version as 3.05.
    EXPECT_EQ(rig.own.log, (Log{"Param=0,apple,3.05", "ExpandParam=1,0", "Commit=0,,0", "Param=1," + gbk + ",3.05",
                                "ExpandParam=0,0", "Commit=0,,0"}));
}

// Single-stock requests go to the service registered with the core, and lists of stocks to the one
// on the quote client. A parameter that cannot be written as JSON stops the request.
TEST(BridgeServiceOps, MaintainerSubscriptionsReachTheirServiceAndTheQuoteClientsOnlyWithIt)
{
    OpsRig rig;
    rig.core.services["HQDataMaintainSvr"] = &rig.global;
    // 2^32 + 1 keeps 1 in its low 32 bits, so the log shows market 1.
    const int64_t nMarket = (int64_t{1} << 32) + 1; // the low 32 bits go on
    rig.bridge.HQDataMaintainSubscribeStock(QStringLiteral("600000"), nMarket, 3);
    rig.bridge.HQDataMaintainSubscribeStock(QStringLiteral("600000"), 1);
    rig.bridge.HQDataMaintainUnSubscribeStock(QStringLiteral("600000"), 1);
    rig.bridge.HQDataMaintainSubscribeStockEx(QStringLiteral("600000"), 1, 2, QVariantList{"a", 1});
    rig.bridge.HQDataMaintainSubscribeStockEx(QStringLiteral("600000"), 1, 2, QVariant());
    rig.bridge.HQDataMaintainSubscribeStockEx(QStringLiteral("600000"), 1, 2, QVariantList{QVariant(QByteArray("x"))});
    rig.bridge.HQDataMaintainSubscribeStock(QString(), 1);
    rig.bridge.HQDataMaintainMoreSubscribeStock(QStringLiteral("v1"), QVariantList{"a"}); // no quote client
    // Eight calls leave five lines. The byte array in a list, the empty code and the list without
    // a quote client leave nothing, while an absent parameter is sent as an empty JSON array. A
    // third argument left out is logged as 0.
    EXPECT_EQ(rig.global.log, (Log{"SubscribeStock=600000,1,3", "SubscribeStock=600000,1,0", "UnSubscribeStock=600000,1",
                                   "SubscribeStockEx=600000,1,2,[\"a\",1]", "SubscribeStockEx=600000,1,2,[]"}));
    QueueClient* pQuote = rig.Connect(0);
    pQuote->services["HQDataMaintainSvr"] = &rig.own;
    rig.bridge.HQDataMaintainMoreSubscribeStock(QStringLiteral("v1"), QVariantList{QVariantMap{{"CODE", "600000"}}});
    rig.bridge.HQDataMaintainMoreSubscribeStock(QStringLiteral("v1"), QVariant());
    // JSON has no form for infinity, so this list is refused and adds no line below.
    rig.bridge.HQDataMaintainMoreSubscribeStock(QStringLiteral("v1"), QVariantList{QVariant(qInf())});
    EXPECT_EQ(rig.own.log, (Log{"MoreSubscribeStock=v1,[{\"CODE\":\"600000\"}]", "MoreSubscribeStock=v1,[]"}));

    // The same recorder under a second name, so its log goes on from the two lines above.
    pQuote->services["CProtocolSZSDK2KIVSrc"] = &rig.own;
    rig.bridge.SetSZClodeData(QString());
    rig.bridge.SetSZClodeData(QStringLiteral("{\"行\":1}"));
    EXPECT_EQ(rig.own.log.back(), "SetAnsData={\"行\":1}");
    // Two lists and one answer text: the empty text before it was not passed on.
    EXPECT_EQ(rig.own.log.size(), 3u);
}

TEST(BridgeServiceOps, StreamSubscriptionsGoToTheLevelTwoDelegateWhenItServesThem)
{
    // Takes subscriptions only; for unsubscriptions the default of the base class answers.
    class Delegate : public KivSZCloudeSDKProtocol {
    public:
        // A value means that the delegate has dealt with the request and is the result the caller
        // gets; nullopt means that it does not serve it, and the bridge then answers false.
        std::optional<bool> DelegateHQStreamSubscribeStock(const QString& code, int64_t nSetcode, uint64_t nTarget,
                                                           int nType, const SessionCallParamPtr&) override
        {
            seen.push_back(code + QString::asprintf(" %lld %llu %d", static_cast<long long>(nSetcode),
                                                    static_cast<unsigned long long>(nTarget), nType));
            return answer;
        }
        std::optional<bool> answer = true;
        std::vector<QString> seen;
    };
    OpsRig rig;
    EXPECT_FALSE(rig.bridge.HQStreamSubscribeStock(QStringLiteral("600000"), 1, 4, 0, nullptr));
    auto delegate = std::make_shared<Delegate>();
    rig.bridge.SetSZCloudeSDKNotify(delegate);
    EXPECT_TRUE(rig.bridge.HQStreamSubscribeStock(QStringLiteral("600000"), 1, 4, 0, nullptr));
    delegate->answer = std::nullopt;
    EXPECT_FALSE(rig.bridge.HQStreamSubscribeStock(QStringLiteral("600000"), 1, 4, 0, nullptr));
    EXPECT_FALSE(rig.bridge.HQStreamUnSubscribeStock(QStringLiteral("600000"), 1, 4, 0, nullptr))
        << "a delegate that does not take unsubscriptions";
    // Two entries: the subscription that was taken and the one answered with nullopt, for which
    // the delegate was still asked. The call made before it was set is not among them.
    EXPECT_EQ(delegate->seen, (std::vector<QString>{"600000 1 4 0", "600000 1 4 0"}));
}

// Without their services the batch number is 0 and the rate is "0.0000"; a missing code or name
// gives zero limits.
TEST(BridgeServiceOps, BatchNumbersRatesAndPriceLimitsAnswerZeroWithoutTheirSource)
{
    OpsRig rig;
    EXPECT_EQ(rig.bridge.GenerateBatchID(), 0);
    EXPECT_EQ(rig.bridge.GetHK2RMBRate(), QStringLiteral("0.0000"));
    // One recorder can stand for both services because GetOptEx tells the requests apart by their
    // key.
    rig.core.services["DataCache"] = &rig.global;
    rig.core.services["ExchangeRateSvc"] = &rig.global;
    EXPECT_EQ(rig.bridge.GenerateBatchID(), 4242);
    // 0.87654 printed with four places.
    EXPECT_EQ(rig.bridge.GetHK2RMBRate(), QStringLiteral("0.8765"));

    struct Case {
        const char* code;
        const char* name;
        int64_t nSetcode;
        double fPrice;
        uint64_t nDecimals;
    };
    // The codes, names, markets and decimals vary together, so that the bridge is seen to hand
    // each of them on to the limit function.
    const Case cases[] = {{"600000", "浦发银行", 1, 10.0, 2}, {"000001", "平安银行", 0, 12.34, 3},
                          {"300750", "宁德时代", 0, 200.0, 2},  {"600001", "N新股", 1, 10.0, 2},
                          {"510050", "50ETF", 1, 3.123, 3}};
    for (const Case& c : cases) {
        const QStringList limits = rig.bridge.GetSecuZDT(QString::fromUtf8(c.code), QString::fromUtf8(c.name),
                                                         c.nSetcode, c.fPrice, c.nDecimals);
        ASSERT_EQ(limits.size(), 2) << c.code;
        const int nPlaces = static_cast<int>(c.nDecimals);
        // The first text is the upper limit, asked for with flag 1, and the second the lower, with
        // flag 0. The casts give the function the same narrowed price and market as its parameters
        // take.
        EXPECT_EQ(limits[0], QString::asprintf("%.*f", nPlaces,
                                               static_cast<double>(CalcDZT(c.code, c.name, static_cast<float>(c.fPrice),
                                                                           static_cast<short>(c.nSetcode), 1, nPlaces))))
            << c.code;
        EXPECT_EQ(limits[1], QString::asprintf("%.*f", nPlaces,
                                               static_cast<double>(CalcDZT(c.code, c.name, static_cast<float>(c.fPrice),
                                                                           static_cast<short>(c.nSetcode), 0, nPlaces))))
            << c.code;
    }
    // A number without the function behind it: 10.00 plus and minus ten percent, with two decimals
    // when none are given.
    EXPECT_EQ(rig.bridge.GetSecuZDT(QStringLiteral("600000"), QStringLiteral("浦发银行"), 1, 10.0),
              (QStringList{"11.00", "9.00"}));
    // Without a name there is no limit to work out, but the zeros still follow the number of
    // decimals asked for.
    EXPECT_EQ(rig.bridge.GetSecuZDT(QStringLiteral("600000"), QString(), 1, 10.0, 3), (QStringList{"0.000", "0.000"}));
    EXPECT_EQ(rig.bridge.GetSecuZDT(QString(), QStringLiteral("x"), 1, 10.0, 0), (QStringList{"0", "0"}));
}

// A command does nothing until the account-server session has a client. After that it binds this
// client first and then makes its one request.
TEST(BridgeCloudCommands, EachCommandBindsTheAccountServerClientAndAsksItsStep)
{
    struct Case {
        const char* name;
        std::function<void(SessionMgrBridge&)> command;
        Log log; // after the binding
    };
    const std::string gbkFormula = encodeGb18030(QStringLiteral("公式:MA")).toStdString();
    // The third DownAllData value is a text with commas of its own: "1,1,2,3," reads as 1, 1 and
    // "2,3,", and "1,2," as 1, 2 and an empty text. Type 0 sends 1 as its second value whatever
    // flag it is given, type 1 passes the flag on, and other types send no list of kinds.
    const std::vector<Case> cases = {
        {"self-stock kinds forced", [](SessionMgrBridge& b) { b.DownCloudVOV(true); }, {"DownAllData=1,1,2,3,"}},
        {"self-stock kinds not forced", [](SessionMgrBridge& b) { b.DownCloudVOV(false); }, {"DownAllData=1,0,2,3,"}},
        {"upload whatever the sync type", [](SessionMgrBridge& b) { b.UpDownAllCloud(true, 0); }, {"UpAllData=1,1"}},
        {"upload merge", [](SessionMgrBridge& b) { b.UpDownAllCloudMerge(true, 7, false); }, {"UpAllData=1,1"}},
        {"type 0 always forced", [](SessionMgrBridge& b) { b.UpDownAllCloudMerge(false, 0, false); },
         {"DownAllData=0,1,0,"}},
        {"type 0 with a flag", [](SessionMgrBridge& b) { b.UpDownAllCloudFlag(false, 0, 0); }, {"DownAllData=0,1,0,"}},
        {"type 1 forced by default", [](SessionMgrBridge& b) { b.UpDownAllCloud(false, 1); }, {"DownAllData=1,1,2,3,"}},
        {"type 1 by its low 32 bits", [](SessionMgrBridge& b) { b.UpDownAllCloudFlag(false, (int64_t{1} << 32) + 1, 0); },
         {"DownAllData=1,0,2,3,"}},
        {"other types: all kinds", [](SessionMgrBridge& b) { b.UpDownAllCloudFlag(false, 5, 2); }, {"DownAllData=1,2,"}},
        {"a formula", [](SessionMgrBridge& b) { b.AddCloudUserGS(QStringLiteral("公式:MA")); },
         {"SetDataInfoMB=" + gbkFormula}},
        {"a formula deleted", [](SessionMgrBridge& b) { b.DelCloudUserGS(QStringLiteral("MA\n2")); },
         {"AddSyncTask={\"DataType\":\"0\",\"Title\":\"MA\\n2\"},3"}},
    };
    // A new rig for each case keeps the log down to the lines of one command.
    for (const Case& c : cases) {
        OpsRig rig;
        rig.core.services["CloudSvc"] = &rig.global;
        // The cloud service is already registered here, so the empty log is due to the missing
        // client alone.
        c.command(rig.bridge); // no account-server client yet
        EXPECT_TRUE(rig.global.log.empty()) << c.name;
        rig.Connect(6);
        c.command(rig.bridge);
        // The binding has to come first, as the request after it does not name a client.
        Log expected{"SetCurClient=TPSerSession"};
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(rig.global.log, expected) << c.name;
    }
    OpsRig rig;
    rig.core.services["CloudSvc"] = &rig.global;
    rig.Connect(6);
    rig.bridge.AddCloudUserGS(QString());
    rig.bridge.DelCloudUserGS(QString());
    // Not even the SetCurClient line appears, so the text is checked before the client is bound.
    EXPECT_TRUE(rig.global.log.empty()) << "empty texts ask nothing";
    // A formula or a name GBK cannot hold whole is refused whole: neither a formula cut short nor a task text
    // broken off inside its JSON string goes up.
    rig.bridge.AddCloudUserGS(QStringLiteral("公式:MA\U0001F600(5)"));
    // U+1F600 has no GBK code, and it stands at the end of the name here but in the middle of the
    // formula above, so both places are covered.
    rig.bridge.DelCloudUserGS(QStringLiteral("MA\U0001F600"));
    EXPECT_TRUE(rig.global.log.empty()) << "texts without a GBK form ask nothing";
}

} // namespace
