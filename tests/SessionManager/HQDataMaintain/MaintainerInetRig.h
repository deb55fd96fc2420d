#pragma once
// The quote maintainer over real sockets: the real core's session opens through the engine's Inet client against
// the loopback Inet server, whose made-up market answers the redirected quote functions and whose named calls take
// the subscriptions; the maintainer runs on an injected clock in the market's trading day.

#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/HQDataMaintain/CHQDataMaintainSvr.h"
#include "peers/transport/InetQuoteMarket.h"
#include "tests/SessionManager/HQDataMaintain/MaintainFixtures.h"
#include "tests/SessionManager/support/InetLogin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace qhtest {

class MaintainerInetRig {
protected:
    static constexpr uint32_t kMarketDay = 20240517;
    static constexpr uint32_t kMarketTime = 93500;

    // The core over a fresh Inet home with this system configuration, and its quote session "HQ" logged in.
    void StartCore(const char* lpszSysCfg)
    {
        hqtest::UseChinaTime();
        inet = std::make_unique<InetHome>(SessionInetSettings(), lpszSysCfg);
        ASSERT_TRUE(inet->ready);
        market.SetClock(kMarketDay, kMarketTime);
        market.ServeOn(*inet->server);
        info = std::make_unique<TestAppInfo>(inet->home);
        RegisterAllRudivClasses();
        core = std::make_unique<CAppCore>();
        ASSERT_EQ(core->Init(info.get()), 0);
        maintainer = static_cast<CHQDataMaintainSvr*>(
            core->GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), "HQDataMaintainSvr"));
        ASSERT_NE(maintainer, nullptr);
        maintainer->SetClock([] { return hqtest::Clock(kMarketDay, kMarketTime); });
        kiv::mobile::IMBClient* pClient = LoggedInClient(*core, waiter, "HQ");
        ASSERT_NE(pClient, nullptr);
        session = pClient->GetSession();
    }
    void StopCore()
    {
        if (core)
            core->Exit();
        core.reset();
        if (inet)
            inet->server->Stop(); // its connections end before the market they serve from goes
    }
    // Sends a quote request of the function on the session, with a job data string when given.
    void Quote(int nFunc, const std::string& body, const char* lpszJobData = nullptr)
    {
        kiv::rudiv::IJob* pJob = session->CreateJob("CTAJob_Redirect", 0, 5);
        ASSERT_NE(pJob, nullptr);
        pJob->Set("ReqNo", nFunc);
        pJob->Set("Target", 0);
        pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
        if (lpszJobData)
            pJob->Set("JobDataString", lpszJobData);
        session->Execute(pJob);
        pJob->Release();
    }
    size_t Sent(uint16_t wFunc) { return inet->server->Redirects(wFunc).size(); }
    // The price of the stock's snapshot the maintainer holds; 0 when it holds none.
    float HeldNow(const char* lpszCode, int nSetcode)
    {
        const std::string request = hqtest::HQReq(lpszCode, nSetcode);
        char buffer[1024];
        int nCapacity = sizeof buffer;
        if (maintainer->GetOpt("GetHQInfo", request.data(), buffer, &nCapacity) != 0 || nCapacity < 96 + 120)
            return 0.0f;
        mp_hqinfo hq{};
        memcpy(&hq, buffer + 96, sizeof hq);
        return hq.Now;
    }
    // A request of the pushed quote (4680) with five levels.
    static std::string PushQuoteReq(const char* lpszCode, int nSetcode)
    {
        mp_hqpush_req push{};
        push.function = HQ_FUNC_PUSHHQ;
        push.setcode = static_cast<uint16_t>(nSetcode);
        std::strncpy(push.code, lpszCode, sizeof push.code - 1);
        push.bspnum = 5;
        return std::string(reinterpret_cast<const char*>(&push), sizeof push);
    }

    std::unique_ptr<InetHome> inet;
    loopkit::CInetQuoteMarket market;
    std::unique_ptr<TestAppInfo> info;
    std::unique_ptr<CAppCore> core;
    CHQDataMaintainSvr* maintainer = nullptr;
    kiv::mobile::ISession* session = nullptr;
    SessionWaiter waiter;
};

} // namespace qhtest
