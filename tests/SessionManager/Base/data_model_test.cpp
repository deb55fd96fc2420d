// The data model's registries with real configuration files and test service records.

#include "SessionManager/Base/CCfgINI.h"
#include "SessionManager/Base/CCfgJson.h"
#include "SessionManager/Base/CCfgXML.h"
#include "SessionManager/Base/CDataModel.h"
#include "rorezavo/TempDir.h"

#include "tests/SessionManager/support/NullSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kiv::mobile;

namespace {

// A service that records the client it was made for; the creators below count their calls.
class TestService : public IDataService {
public:
    // Each construction here is matched by the destructor's decrement, so `alive` is the number of
    // services that exist right now. Tests use it to see how many the model holds and that
    // destroying the model deletes them.
    TestService(IMBClient* pClient, const char* lpszKind) : client(pClient), kind(lpszKind) { ++alive; }
    ~TestService() override { --alive; }
    int SetOpt(const char*, ...) override { return 0; }
    int GetOpt(const char*, ...) override { return 0; }
    int32_t NewRequestID() override { return 0; }
    int32_t Commit(uint64_t, const char*, uint64_t) override { return 0; }
    int32_t GetOptEx(const char*, va_list) override { return 1; }
    int32_t SetOptEx(const char*, va_list) override { return 1; }
    int32_t OnRecvAfter(ISession*, tagEventInfo*) override { return 0; }
    void OnRecvAfter(kiv::rudiv::IJob*, const char*, const char*, const char*, unsigned, uint64_t) override {}
    bool OnRecvError(kiv::rudiv::IJob*, const char*, const char*, int, const char*, uint64_t) override
    {
        return false;
    }
    tagReflexClass* GetReflexClass() override { return nullptr; }

    IMBClient* client;
    std::string kind;
    static int alive;
};
int TestService::alive = 0;

int g_quoteCalls = 0, g_failCalls = 0;
IDataService* CreateQuote(IMBClient* pClient, IAppCore*)
{
    ++g_quoteCalls;
    return new TestService(pClient, "quote");
}
IDataService* CreateNothing(IMBClient*, IAppCore*)
{
    ++g_failCalls;
    return nullptr;
}
IDataService* CreateFallback(IMBClient* pClient, IAppCore*)
{
    return new TestService(pClient, "fallback");
}

tagReflexClass ReflexClassCQuote = {"CQuoteSvc", "QuoteSvc", sizeof(TestService), 1, CreateQuote};
// Known as a service name whose creator fails, and as the class name of another record.
tagReflexClass ReflexClassCFail = {"CFailSvc", "Twice", sizeof(TestService), 1, CreateNothing};
// "Twice" is this record's class name and also the service name of ReflexClassCFail, so a lookup
// of "Twice" concerns both records. The fallback case below depends on the two strings being
// equal.
tagReflexClass ReflexClassCTwice = {"Twice", "TwiceSvc", sizeof(TestService), 0, CreateFallback};

// Gives distinct non-null addresses, 0x1000 for 1 and 0x2000 for 2, with no object behind them.
// They serve only as keys to compare: code that dereferences one would read memory that is not a
// client.
IMBClient* Client(int n)
{
    return reinterpret_cast<IMBClient*>(static_cast<uintptr_t>(0x1000 * n));
}

// All three callbacks add to one counter, so a test sees that a notification came but not which
// kind it was. Comparing with an exact number also catches a change that is announced twice.
class CountingHook : public ICfgHook {
public:
    void OnItemChange(ILocalCfg*, const char*, const char*) override { ++calls; }
    void OnAttributeChange(ILocalCfg*, const char*, const char*, const char*) override { ++calls; }
    void OnSetAllCfg(ILocalCfg*) override { ++calls; }
    int calls = 0;
};

} // namespace

TEST(DataModelTest, OneConfigurationPerPath)
{
    TempDir dir;
    dir.write("a.json", R"({"k":"v"})");
    CDataModel model(nullptr);
    ILocalCfg* json = model.CreateCfg(dir.path("a.json").c_str(), ILocalCfg::CfgType_Json, false);
    ASSERT_NE(json, nullptr);
    // The path alone is the key: this request names another kind and another flag, yet it gets the
    // existing object, whose kind stays Json.
    EXPECT_EQ(model.CreateCfg(dir.path("a.json").c_str(), ILocalCfg::CfgType_XML, true), json); // first kind wins
    EXPECT_EQ(json->GetCfgType(), ILocalCfg::CfgType_Json);
    EXPECT_EQ(model.FindCfg(dir.path("a.json").c_str()), json);
    EXPECT_EQ(model.FindCfg(dir.path("b.json").c_str()), nullptr);

    // Freeing does not end the configuration here: the same object is still found under its path,
    // and its value can still be read. Freeing a path that was never opened is accepted and
    // disturbs nothing.
    model.FreeCfg(dir.path("a.json").c_str());
    model.FreeCfg(dir.path("unknown.json").c_str());
    EXPECT_EQ(model.FindCfg(dir.path("a.json").c_str()), json);
    char out[8];
    EXPECT_STREQ(json->GetItemAttribute("/", "k", out, sizeof out, -1, false), "v");

    struct Case {
        const char* name;
        ILocalCfg::emCfgType kind;
        ILocalCfg::emCfgType expectedKind;
    } kinds[] = {
        {"x.xml", ILocalCfg::CfgType_XML, ILocalCfg::CfgType_XML},
        {"x.ini", ILocalCfg::CfgType_INI, ILocalCfg::CfgType_INI},
        {"x.mem", ILocalCfg::CfgType_MemCache, ILocalCfg::CfgType_MemCache},
        {"x.four", static_cast<ILocalCfg::emCfgType>(4), static_cast<ILocalCfg::emCfgType>(4)},
        {"x.bin", ILocalCfg::CfgType_Other, ILocalCfg::CfgType_Other},
    };
    for (const Case& c : kinds) {
        ILocalCfg* cfg = model.CreateCfg(dir.path(c.name).c_str(), c.kind, true);
        ASSERT_NE(cfg, nullptr);
        EXPECT_EQ(cfg->GetCfgType(), c.expectedKind);
        EXPECT_STREQ(cfg->GetCfgName(), c.name);
    }
    // GetCfgType repeats the requested kind, so these casts check which class was really made: the
    // memory cache is a CCfgJson, and kind 4 is a CCfgOther. A cast of null gives null, so a path
    // that is not found fails here too.
    EXPECT_NE(dynamic_cast<CCfgXML*>(model.FindCfg(dir.path("x.xml").c_str())), nullptr);
    EXPECT_NE(dynamic_cast<CCfgOther*>(model.FindCfg(dir.path("x.four").c_str())), nullptr);
    EXPECT_NE(dynamic_cast<CCfgJson*>(model.FindCfg(dir.path("x.mem").c_str())), nullptr);
}

// The rule looks at the end of the path and minds the case: "rudiv.DAX" and "rudiv.daxx" fail it,
// and so does "/h/a.dax/rudiv", where the extension belongs to a directory. A file named just
// ".dax" passes.
TEST(DataModelTest, OnlyTheExactExtensionDaxIsEnciphered)
{
    struct Case {
        const char* path;
        bool encrypted;
    } cases[] = {
        {"/h/syscfg/rudiv.dax", true}, {"rudiv.dax", true},     {"/h/rudiv.DAX", false},
        {"/h/rudiv.daxx", false},      {"/h/a.dax/rudiv", false}, {"/h/rudiv", false},
        {"/h/rudiv.xml", false},       {"/h/.dax", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDataModel::IfEncrypt(c.path), c.encrypted) << c.path;

    TempDir dir;
    CDataModel model(nullptr);
    // The path decides, not the kind: this configuration is asked for as Json and is still marked
    // as encrypted, because its name ends in ".dax".
    auto* cfg = dynamic_cast<CLocalCfgBase*>(model.CreateCfg(dir.path("s.dax").c_str(), ILocalCfg::CfgType_Json, false));
    ASSERT_NE(cfg, nullptr);
    EXPECT_TRUE(cfg->IsEncrypt());
}

TEST(DataModelTest, GlobalHooksReachOpenConfigurationsOnly)
{
    TempDir dir;
    // The directory and the hook are declared outside the model's block because both must outlive
    // it: the model's destructor writes files into the directory, and the hook is still registered
    // at that moment.
    CountingHook hook;
    {
        CDataModel model(nullptr);
        ILocalCfg* before = model.CreateCfg(dir.path("before.json").c_str(), ILocalCfg::CfgType_Json, false);
        // Registration attaches the hook to the configurations open at this moment, which is just
        // `before`. `after` is opened later and does not pick it up, so one of the two changes
        // below is counted.
        EXPECT_EQ(model.AddGlobalCfgHook(&hook), 0);
        ILocalCfg* after = model.CreateCfg(dir.path("after.json").c_str(), ILocalCfg::CfgType_Json, false);
        before->SetItemAttribute("A", "k", "v", -1, false);
        after->SetItemAttribute("A", "k", "v", -1, false);
        EXPECT_EQ(hook.calls, 1);
        EXPECT_EQ(model.RemoveGlobalCfgHook(&hook), 0);
        before->SetItemAttribute("A", "k", "w", -1, false);
        EXPECT_EQ(hook.calls, 1);
        // Registered again so that the model is destroyed with the hook in place and changes to
        // write. Without this step, a count of 1 after the block would not show that destruction
        // is silent.
        EXPECT_EQ(model.AddGlobalCfgHook(&hook), 0);
    }
    // Destroying the model wrote the changed files and told the hook nothing.
    EXPECT_EQ(dir.read("before.json"), R"({"A": {"k": "w"}})");
    EXPECT_EQ(dir.read("after.json"), R"({"A": {"k": "v"}})");
    EXPECT_EQ(hook.calls, 1);
}

TEST(DataModelTest, ServicesPerClientAndName)
{
    {
        CDataModel model(nullptr);
        model.RegDataService(&ReflexClassCQuote);
        model.RegDataService(&ReflexClassCFail);
        model.RegDataService(&ReflexClassCTwice);
        // The counters are globals, and another test also goes through CreateQuote, so they are
        // zeroed to make the totals below count this test's lookups alone.
        g_quoteCalls = g_failCalls = 0;

        // The cast picks the overload, since a plain nullptr would fit both the IMBClient and the
        // ISession version. A null client is a valid key with services of its own, separate from
        // those of Client(1).
        IDataService* global = model.GetDataService(static_cast<IMBClient*>(nullptr), "QuoteSvc");
        ASSERT_NE(global, nullptr);
        EXPECT_EQ(static_cast<TestService*>(global)->client, nullptr);
        EXPECT_EQ(model.GetDataService(static_cast<IMBClient*>(nullptr), "QuoteSvc"), global);
        IDataService* one = model.GetDataService(Client(1), "QuoteSvc");
        EXPECT_NE(one, global);
        EXPECT_EQ(static_cast<TestService*>(one)->client, Client(1));
        EXPECT_EQ(model.GetDataService(Client(1), "QuoteSvc"), one);
        IDataService* byClass = model.GetDataService(Client(1), "CQuoteSvc");
        EXPECT_NE(byClass, one); // the same class by its class name: another instance
        // Of the five lookups so far, three made an object: the null client's, Client(1) by
        // service name and Client(1) by class name. The two repeated lookups were answered with
        // the existing instance.
        EXPECT_EQ(g_quoteCalls, 3);

        // A failing creator under the service name falls back to the class of that name.
        IDataService* twice = model.GetDataService(Client(2), "Twice");
        ASSERT_NE(twice, nullptr);
        EXPECT_EQ(static_cast<TestService*>(twice)->kind, "fallback");
        EXPECT_EQ(g_failCalls, 1);

        EXPECT_EQ(model.GetDataService(Client(3), "Unknown"), nullptr);
        // A lookup that finds no record still leaves a registry behind for its client, so a true
        // result here does not mean that Client(3) has a service.
        EXPECT_TRUE(model.HasClientRegistry(Client(3)));
        EXPECT_EQ(model.GetDataService(Client(3), "CFailSvc"), nullptr);
        EXPECT_EQ(g_failCalls, 2);
        EXPECT_EQ(model.GetDataService(static_cast<ISession*>(nullptr), "QuoteSvc"), global);
        // The four are the null client's service, the two of Client(1) and the fallback of
        // Client(2). The failed lookups for Client(3) added none.
        EXPECT_EQ(TestService::alive, 4);
    }
    EXPECT_EQ(TestService::alive, 0);
}

namespace {

// A session and a core that do nothing but count references and map one session to one client.
using StubSession = qhtest::NullSession;
using StubClient = qhtest::NullClient;

// The tests rely on one method here, FindIMBClientBySession, and on the fields it uses. The other
// methods return neutral values just to satisfy the interface.
class StubCore : public IAppCore {
public:
    int SetOpt(const char*, ...) override { return 0; }
    int GetOpt(const char*, ...) override { return 0; }
    int32_t Init(IAppInfo*) override { return 0; }
    void Exit() override {}
    const char* GetHomePath() override { return ""; }
    const char* GetUsersPath() override { return ""; }
    const char* GetHQPath() override { return ""; }
    const char* GetSysFilePath() override { return ""; }
    const char* GetCachePath() override { return ""; }
    const char* GetResPath() override { return ""; }
    const char* GetLogPath() override { return ""; }
    IAppInfo* GetAppInfo() override { return nullptr; }
    ILocalCfg* GetSystemCfg() override { return nullptr; }
    ILocalCfg* GetRUDIVCfg() override { return nullptr; }
    ILocalCfg* GetGlobalMemCache() override { return nullptr; }
    ILocalCfg* GetMoreCfg(const char*, ILocalCfg::emCfgType, const char*, bool) override { return nullptr; }
    void FreeCfg(const char*, const char*) override {}
    const char* GetAppTitle() override { return ""; }
    const char* GetAppName() override { return ""; }
    const char* GetDeviceName() override { return ""; }
    int32_t GetQSID() override { return 0; }
    int32_t AddGlobalEventHook(IEventHook*) override { return 0; }
    int32_t RemoveGlobalEventHook(IEventHook*) override { return 0; }
    int32_t AddClientEventHook(IEventHook*, IMBClient*) override { return 0; }
    int32_t RemoveClientEventHook(IEventHook*, IMBClient*) override { return 0; }
    int32_t AddGlobalCfgHook(ICfgHook*) override { return 0; }
    int32_t RemoveGlobalCfgHook(ICfgHook*) override { return 0; }
    IDataService* GetDataService(IMBClient*, const char*) override { return nullptr; }
    IDataService* GetDataService(ISession*, const char*) override { return nullptr; }
    IMBClient* CreateMBClient(emConnOption, const char*) override { return nullptr; }
    void DestroyMBClient(const char*) override {}
    IMBClient* FindIMBClientByUID(const char*) override { return nullptr; }
    IMBClient* FindIMBClientByKIVID(const char*) override { return nullptr; }
    IMBClient* FindIMBClientBySession(ISession* pSession) override
    {
        // Reads the count while the model is still inside its call, the one moment when a
        // reference held just for the call can be seen. The cast holds because the sessions that
        // reach this core in the test are StubSession objects.
        sessionRefsSeen = static_cast<StubSession*>(pSession)->refs;
        if (pSession != known)
            return nullptr;
        return &client; // no reference added
    }
    IMBClient* FindIMBClientByName(const char*) override { return nullptr; }
    int32_t EnumIMBClient(IMBClient**, int32_t) override { return 0; }
    void SetCurAtcionKIVID(const char*) override {}
    const char* GetCurAtcionKIVID() override { return ""; }
    IMBClient* GetCurActiveClient() override { return nullptr; }
    uint32_t RegisterTimer(unsigned, IMBTimer*, signed char) override { return 0; }
    void UnRegsterTimer(uint32_t) override {}
    ISessionManager* GetSessionManager() override { return nullptr; }
    IDataModel* GetDataModel() override { return nullptr; }
    void SetNetworkStatus(NetworkStatus) override {}
    NetworkStatus GetNetworkType() override { return NetworkStatus_Unknown; }
    int32_t IOCtrl(unsigned, const void*, int32_t, void*, int32_t*) override { return 0; }
    void OnTimer() override {}
    int32_t DataServiceOper(IMBClient*, const char*, const void*, int32_t, void*, int32_t*, uint64_t, bool) override
    {
        return 0;
    }
    void SetDefConParam(const char*, const char*, signed char) override {}
    bool GetDefConParam(const char*, char*, int32_t, bool*) override { return false; }
    void ClearCache() override {}
    ISysRSManager* GetRSManager() override { return nullptr; }

    ISession* known = nullptr;
    StubClient client;
    long sessionRefsSeen = 0;
};

} // namespace

TEST(DataModelTest, ServicesOfASessionAreThoseOfItsClient)
{
    StubCore core;
    StubSession session, stranger;
    core.known = &session;
    {
        CDataModel model(&core);
        model.RegDataService(&ReflexClassCQuote);
        IDataService* service = model.GetDataService(&session, "QuoteSvc");
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(static_cast<TestService*>(service)->client, &core.client);
        EXPECT_EQ(model.GetDataService(&core.client, "QuoteSvc"), service);
        // One reference is the session's own, and the second is taken by the model around the
        // lookup. The next check shows that it was given back, as the count is 1 again.
        EXPECT_EQ(core.sessionRefsSeen, 2); // held for the call
        EXPECT_EQ(session.refs, 1);
        EXPECT_EQ(core.client.refs, 1);     // the finder added none, and none was dropped
        // The core knows no client for this session and returns null, so the model falls back to
        // the null client's services.
        IDataService* global = model.GetDataService(&stranger, "QuoteSvc");
        EXPECT_EQ(static_cast<TestService*>(global)->client, nullptr);
        EXPECT_EQ(model.GetDataService(static_cast<IMBClient*>(nullptr), "QuoteSvc"), global);
        EXPECT_EQ(stranger.refs, 1);
    }
    EXPECT_EQ(TestService::alive, 0);
}
