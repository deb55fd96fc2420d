// The region lookup against two loopback HTTP services: staleness of the stored region on an injected clock, the
// first service's answer, the second's with "省" and "市" stripped, answers that do not count, and one timer at a
// time.
#include "SessionManager/DataService_Util/CCacheUserInfo.h"
#include "SessionManager/Base/LocalText.h"
#include "clibmisc/rsmanager.h"
#include "peers/transport/HttpServer.h"
#include "tests/SessionManager/DataService_Util/UtilRig.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace kiv::mobile;
using loopkit::CHttpServer;
using loopkit::HttpAnswer;
using loopkit::tagHTTPREPLY;

namespace {

constexpr int64_t kNow = 1'700'000'000;

class AddressSession : public hqtest::RigSession {
public:
    TClibStr GetInternetIp() override { return TClibStr("1.2.3.4 x"); }
};

// The rig's core with an HTTP resource manager and a timer table the test reads.
class RegionCore : public utilrig::UtilCore {
public:
    explicit RegionCore(const std::string& sysCfg) : UtilCore(sysCfg) {}
    ISysRSManager* GetRSManager() override { return &manager; }
    uint32_t RegisterTimer(unsigned nSeconds, IMBTimer*, signed char bRunOnTick) override
    {
        std::lock_guard<std::mutex> hold(timerLock);
        live.insert(++nextTimer);
        registered.push_back({nSeconds, bRunOnTick});
        return nextTimer;
    }
    void UnRegsterTimer(uint32_t nTimerID) override
    {
        std::lock_guard<std::mutex> hold(timerLock);
        live.erase(nTimerID);
    }
    std::set<uint32_t> Live()
    {
        std::lock_guard<std::mutex> hold(timerLock);
        return live;
    }
    ILocalCfg* Cache() { return GetMoreCfg("datacache.json", ILocalCfg::CfgType_Json, GetCachePath(), false); }
    std::string Stored(const char* lpszKey)
    {
        char sz[128] = {};
        Cache()->GetItemAttribute("Region", lpszKey, sz, sizeof sz, -1, true);
        return sz;
    }

    CSysRSManager manager;
    AddressSession session; // outlives the service, which holds it
    std::mutex timerLock;
    uint32_t nextTimer = 0;
    std::set<uint32_t> live;
    std::vector<std::pair<unsigned, int>> registered;
};

std::string Host(const CHttpServer& server)
{
    return "127.0.0.1:" + std::to_string(server.Port());
}

std::string Option(CCacheUserInfo& service, const char* lpszKey)
{
    char sz[64] = "unset";
    EXPECT_EQ(service.GetOpt(lpszKey, sz, static_cast<int>(sizeof sz)), 1);
    return sz;
}

const char* kSecondAnswer =
    R"({"address":"CN|广东|广州|None|NET|0|0","content":{"address_detail":{"province":"广东省","city":"广州市"}},"status":0})";

struct Services {
    explicit Services(std::function<std::string(const std::string&)> first,
                      std::function<std::string(const std::string&)> second)
        : firstServer([=](const std::string& head, const std::string&) {
              const std::string body = first(head);
              return tagHTTPREPLY{body.empty() ? HttpAnswer(404, "") : HttpAnswer(200, body)};
          }),
          secondServer([=](const std::string& head, const std::string&) {
              const std::string body = second(head);
              return tagHTTPREPLY{body.empty() ? HttpAnswer(404, "") : HttpAnswer(200, body)};
          })
    {
        EXPECT_TRUE(firstServer.Start());
        EXPECT_TRUE(secondServer.Start());
    }
    // With bNames false the services go by their default names.
    std::string SysCfg(bool bNames = true) const
    {
        return R"({"RegionLookup":{"FirstHost":")" + Host(firstServer) + R"(","SecondHost":")" + Host(secondServer) +
               R"(","SecondKey":"k&y")" + (bNames ? R"(,"FirstName":"one","SecondName":"two")" : "") + "}}";
    }
    CHttpServer firstServer;
    CHttpServer secondServer;
};

TEST(RegionLookup, StaleStoredRegionStartsOneTwoSecondTimerOnTheTimerThread)
{
    struct Case {
        const char* name;
        std::string updateTime; // empty: none stored
        bool lookup;
    };
    const Case cases[] = {
        {"20 minutes old", CCacheUserInfo::FormatLocalTime(kNow - 20 * 60), false},
        {"exactly 30 minutes old", CCacheUserInfo::FormatLocalTime(kNow - 30 * 60), false},
        {"40 minutes old", CCacheUserInfo::FormatLocalTime(kNow - 40 * 60), true},
        {"malformed", "2023-13-45 99:00:00", true},
        {"trailing text", CCacheUserInfo::FormatLocalTime(kNow) + "x", true},
        {"none stored", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegionCore core("{}");
        if (!c.updateTime.empty()) {
            core.Cache()->SetItemAttribute("Region", "UpdateTime", c.updateTime.c_str(), -1, false);
            core.Cache()->SetItemAttribute("Region", "country", "JP", -1, true);
        }
        CCacheUserInfo service(nullptr, &core);
        service.SetClock([] { return kNow; });
        EXPECT_EQ(Option(service, "Country"), "") << "nothing before a login";
        EXPECT_EQ(service.OnSessionLoginSuccess(&core.session), 0);
        EXPECT_EQ(Option(service, "Country"), c.updateTime.empty() ? "" : "JP");
        EXPECT_EQ(core.Live().size(), c.lookup ? 1u : 0u);
        if (c.lookup) {
            EXPECT_EQ(core.registered.back(), (std::pair<unsigned, int>{2, 0}));
        }
    }
}

TEST(RegionLookup, AnswersFillTheRegionAndEndTheTimer)
{
    struct Case {
        const char* name;
        std::string first;  // empty: 404
        std::string second; // empty: 404
        std::vector<std::string> region; // country, region, city, isp, org; empty: nothing written
    };
    const std::string gbkRegion = GbkText("广东"), gbkCity = GbkText("广州");
    const Case cases[] = {
        {"first service",
         R"({"code":0,"data":{"country_id":"CN","region":"Zhejiang","city":"Hangzhou","isp":"NET"}})", kSecondAnswer,
         {"CN", "Zhejiang", "Hangzhou", "NET", "one"}},
        {"first down, second strips the endings", "", kSecondAnswer, {"CN", gbkRegion, gbkCity, "", "two"}},
        {"first not JSON", "<html>", kSecondAnswer, {"CN", gbkRegion, gbkCity, "", "two"}},
        {"first without data", R"({"code":1,"msg":"busy"})", kSecondAnswer, {"CN", gbkRegion, gbkCity, "", "two"}},
        {"second status 2", "", R"({"status":2,"message":"bad ip"})", {}},
        {"second not an object", "", "[1,2]", {}},
        {"neither answers", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Services services([&](const std::string&) { return c.first; }, [&](const std::string&) { return c.second; });
        RegionCore core(services.SysCfg());
        CCacheUserInfo service(nullptr, &core);
        service.SetClock([] { return kNow; });
        service.OnSessionLoginSuccess(&core.session);
        ASSERT_EQ(core.Live().size(), 1u);
        const uint32_t nTimer = *core.Live().begin();
        service.OnTime(nTimer);
        if (c.region.empty()) {
            EXPECT_EQ(core.Stored("UpdateTime"), "");
            EXPECT_EQ(core.Live().size(), 1u) << "tried again on the next tick";
            service.OnTime(nTimer);
            EXPECT_EQ(services.secondServer.Heads().size(), 2u);
            continue;
        }
        const std::vector<std::string> stored = {core.Stored("country"), core.Stored("region"), core.Stored("city"),
                                                 core.Stored("isp"), core.Stored("org")};
        EXPECT_EQ(stored, c.region);
        EXPECT_EQ(core.Stored("UpdateTime"), CCacheUserInfo::FormatLocalTime(kNow));
        EXPECT_TRUE(core.Live().empty());
        EXPECT_EQ(Option(service, "Country"), c.region[0]) << "new values answer without a new login";
        EXPECT_EQ(Option(service, "Region"), c.region[1]);
        EXPECT_EQ(Option(service, "City"), c.region[2]);
        EXPECT_EQ(Option(service, "ISP"), c.region[3]);
        service.OnTime(nTimer);
        EXPECT_EQ(services.firstServer.Heads().size() + services.secondServer.Heads().size(),
                  c.first.empty() || c.region[4] == "two" ? 2u : 1u)
            << "a finished lookup asks nothing more";
    }
}

// Without names configured, "org" tells which service answered by its default name.
TEST(RegionLookup, TheDefaultNamesOfTheServicesAreStored)
{
    const std::string kFirst = R"({"code":0,"data":{"country_id":"CN","region":"Zhejiang","city":"Hangzhou","isp":"NET"}})";
    struct Case {
        const char* name;
        bool bFirstAnswers;
        const char* org;
    };
    const Case cases[] = {{"first service", true, "taobao"}, {"second service", false, "baidu"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Services services([&](const std::string&) { return c.bFirstAnswers ? kFirst : std::string(); },
                          [](const std::string&) { return std::string(kSecondAnswer); });
        RegionCore core(services.SysCfg(false));
        CCacheUserInfo service(nullptr, &core);
        service.SetClock([] { return kNow; });
        service.OnSessionLoginSuccess(&core.session);
        ASSERT_EQ(core.Live().size(), 1u);
        service.OnTime(*core.Live().begin());
        EXPECT_EQ(core.Stored("org"), c.org);
    }
}

// The first service down and the second answering; the service on the fixed clock.
struct SecondAnswers {
    SecondAnswers() { service.SetClock([] { return kNow; }); }
    Services services{[](const std::string&) { return std::string(); },
                      [](const std::string&) { return std::string(kSecondAnswer); }};
    RegionCore core{services.SysCfg()};
    CCacheUserInfo service{nullptr, &core};
};

TEST(RegionLookup, TheAddressIsEncodedAndTheKeyComesFromTheSettings)
{
    SecondAnswers rig;
    auto& [services, core, service] = rig;
    service.OnSessionLoginSuccess(&core.session);
    service.OnTime(*core.Live().begin());
    ASSERT_EQ(services.firstServer.Heads().size(), 1u);
    ASSERT_EQ(services.secondServer.Heads().size(), 1u);
    EXPECT_EQ(services.firstServer.Heads()[0].rfind("GET /service/getIpInfo.php?ip=1%2E2%2E3%2E4%20x HTTP/1.1\r\n", 0), 0u)
        << services.firstServer.Heads()[0];
    EXPECT_EQ(services.secondServer.Heads()[0].rfind("GET /location/ip?ak=k%26y&ip=1%2E2%2E3%2E4%20x HTTP/1.1\r\n", 0), 0u)
        << services.secondServer.Heads()[0];
}

TEST(RegionLookup, OneTimerAtATime)
{
    SecondAnswers rig;
    auto& [services, core, service] = rig;
    service.OnSessionLoginSuccess(&core.session);
    const uint32_t nFirst = *core.Live().begin();
    service.OnSessionLoginSuccess(&core.session);
    ASSERT_EQ(core.Live().size(), 1u) << "the earlier login's timer is removed";
    EXPECT_NE(*core.Live().begin(), nFirst);
    service.OnTime(nFirst);
    EXPECT_EQ(core.Stored("country"), "") << "a tick of the earlier timer is ignored";
    service.OnTime(*core.Live().begin());
    EXPECT_EQ(core.Stored("country"), "CN");
}

TEST(RegionLookup, WithoutConfiguredHostsNothingIsAsked)
{
    RegionCore core("{}");
    CCacheUserInfo service(nullptr, &core);
    service.SetClock([] { return kNow; });
    service.OnSessionLoginSuccess(&core.session);
    service.OnTime(*core.Live().begin());
    EXPECT_EQ(core.Stored("UpdateTime"), "");
    EXPECT_EQ(core.Live().size(), 1u);
    EXPECT_EQ(Option(service, "Elsewhere"), "unset") << "other keys leave the buffer alone";
}

} // namespace
