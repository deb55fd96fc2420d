// The region lookup as the real core runs it: created at start-up when the timer thread is on, hooked to every
// session, started by a real login over the loopback Inet server and ticking on the core's timer thread with the
// core's injected clock; a refused answer ("status" 2) is asked again on a later tick.
#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/Base/LocalText.h"
#include "peers/transport/HttpServer.h"
#include "tests/SessionManager/support/InetLogin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace qhtest;

namespace {

bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 12000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(RegionCore, ALoginStartsTheLookupOnTheTimerThreadWhichRetriesARefusal)
{
    std::atomic<int> asked{0};
    loopkit::CHttpServer http([&](const std::string&, const std::string&) {
        const bool bRefuse = asked++ == 0;
        return loopkit::tagHTTPREPLY{loopkit::HttpAnswer(
            200, bRefuse ? R"({"status":2})"
                         : R"({"address":"CN|x","content":{"address_detail":{"province":"浙江省","city":"杭州市"}}})")};
    });
    ASSERT_TRUE(http.Start());
    InetHome inet(SessionInetSettings(), R"({"Public":{"UserPath":"user","RunThreadTime":1},)"
                                         R"("RegionLookup":{"SecondHost":"127.0.0.1:)" +
                                             std::to_string(http.Port()) + R"("}})");
    ASSERT_TRUE(inet.ready);
    TestAppInfo info(inet.home);
    RegisterAllRudivClasses();
    std::atomic<int64_t> clock{1'700'000'000};
    CAppCore core;
    core.SetClock([&] { return clock.load(); });
    ASSERT_EQ(core.Init(&info), 0);
    kiv::mobile::IDataService* pRegion = core.GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), "CacheUserInfo");
    ASSERT_NE(pRegion, nullptr);
    const auto country = [&] {
        char sz[16] = {};
        pRegion->GetOpt("Country", sz, static_cast<int>(sizeof sz));
        return std::string(sz);
    };

    SessionWaiter waiter;
    ASSERT_NE(LoggedInClient(core, waiter, "S"), nullptr);
    // The login may reach the hook after this thread goes on, so the clock keeps moving until the lookup happens.
    ASSERT_TRUE(Eventually([&] {
        clock += 1;
        return asked >= 1;
    }));
    ASSERT_TRUE(Eventually([&] {
        clock += 1;
        return country() == "CN";
    }));
    EXPECT_EQ(asked.load(), 2) << "the refusal was asked again on a later tick";
    char szRegion[32] = {};
    pRegion->GetOpt("Region", szRegion, static_cast<int>(sizeof szRegion));
    EXPECT_EQ(std::string(szRegion), GbkText("浙江"));
    EXPECT_EQ(http.Heads()[0].rfind("GET /location/ip?ak=", 0), 0u);
    core.Exit();
}

} // namespace
