// The parallel site search against loopback HTTP sites with scripted loads: the choice, which answers count, the
// wanted number, deferred deletion, the abort text and the site limit.

#include "peers/transport/HttpServer.h"
#include "peers/transport/LoopServer.h"
#include "skepsock/sitefinder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Sites answer "delay,current load,maximum load"; the finder reads them back.
class LoadFinder : public CWebSiteFinder {
public:
    LoadFinder(int nWanted, std::atomic<bool>* pDeleted) : m_nWanted(nWanted), m_pDeleted(pDeleted) {}

protected:
    void DeleteSelf() override
    {
        m_pDeleted->store(true);
        delete this;
    }
    int GetWantAckNum() override { return m_nWanted; }
    bool DoDetectSiteFactorByAns(const BYTE* lpAnswer, DWORD nLength, tagFINDINFO* pInfo) override
    {
        const std::string text(reinterpret_cast<const char*>(lpAnswer), nLength);
        const size_t nBody = text.find("\r\n\r\n");
        return nBody != std::string::npos &&
               std::sscanf(text.c_str() + nBody + 4, "%d,%d,%d", &pInfo->m_nDelay, &pInfo->m_nCurLoad,
                           &pInfo->m_nMaxLoad) == 3;
    }

private:
    int m_nWanted;
    std::atomic<bool>* m_pDeleted;
};

// A site that answers its load after an optional pause, or without Content-Length.
std::unique_ptr<loopkit::CHttpServer> Site(const std::string& load, int nPauseMs = 0, bool bLength = true)
{
    auto server = std::make_unique<loopkit::CHttpServer>(
        [load, nPauseMs, bLength](const std::string&, const std::string&) -> loopkit::tagHTTPREPLY {
            if (nPauseMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(nPauseMs));
            const std::string length = bLength ? "Content-Length: " + std::to_string(load.size()) + "\r\n" : "";
            return {"HTTP/1.1 200 OK\r\n" + length + "\r\n" + load, false, true};
        });
    server->Start();
    return server;
}

void WaitDeleted(const std::atomic<bool>& bDeleted)
{
    for (int i = 0; i < 2000 && !bDeleted.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(bDeleted.load());
}

} // namespace

TEST(SiteFinder, ChoosesTheLightestEligibleSite)
{
    std::vector<std::unique_ptr<loopkit::CHttpServer>> sites;
    sites.push_back(Site("0,99,100"));           // 0: heavily loaded
    sites.push_back(Site("0,5,-1"));             // 1: no maximum reported: never chosen
    sites.push_back(Site("0,1,100", 0, false));  // 2: no Content-Length: the probe fails
    sites.push_back(Site("0,0,100"));            // 3: the lightest
    sites.push_back(Site("0,95,100"));           // 4: loaded far enough that a slow probe elsewhere cannot win
    std::atomic<bool> bDeleted{false};
    auto* pFinder = new LoadFinder(5, &bDeleted);
    pFinder->DoInitializeDef(nullptr, "/siteinfo", "GET", "probe.test");
    for (const auto& site : sites)
        ASSERT_TRUE(pFinder->AddSites("127.0.0.1", site->Port(), 0, 1));
    pFinder->m_nRecvWait = 2;
    TClibStr strTrace;
    EXPECT_EQ(pFinder->FindNearSite(strTrace), 3) << static_cast<const char*>(strTrace);
    EXPECT_TRUE(pFinder->m_aFindInfos[1].m_bFound);
    EXPECT_FALSE(pFinder->m_aFindInfos[2].m_bFound);
    EXPECT_NE(pFinder->m_aFindInfos[2].m_nErrCode, 0);
    EXPECT_EQ(pFinder->m_aFindInfos[1].m_nWeight, 9999u); // not weighed: not eligible
    EXPECT_NE(std::string(strTrace).find("Found=4,Want=5,DelayCloseNum=0,Total=5!"), std::string::npos)
        << static_cast<const char*>(strTrace);
    EXPECT_NE(sites[3]->Heads().at(0).find("GET /siteinfo HTTP/1.1\r\nHost: probe.test\r\n"), std::string::npos);
    EXPECT_TRUE(pFinder->m_bCanSafeClose.load());
    pFinder->Delete();
    EXPECT_TRUE(bDeleted.load()); // at once
}

TEST(SiteFinder, LateAnswersDoNotCountOnceEnoughAreInAndDeleteWaitsForTheirProbes)
{
    std::vector<std::unique_ptr<loopkit::CHttpServer>> sites;
    sites.push_back(Site("0,50,100"));
    sites.push_back(Site("0,40,100"));
    sites.push_back(Site("0,1,100", 1500)); // the best, but long after the first two
    std::atomic<bool> bDeleted{false};
    auto* pFinder = new LoadFinder(2, &bDeleted);
    for (const auto& site : sites)
        pFinder->AddSites("127.0.0.1", site->Port(), 0, 1);
    TClibStr strTrace;
    // Either early site may weigh lighter (their answer times enter the weight, and a busy machine varies them);
    // the late one, the lightest by load, must not count.
    const int nChosen = pFinder->FindNearSite(strTrace);
    EXPECT_TRUE(nChosen == 0 || nChosen == 1) << nChosen << static_cast<const char*>(strTrace);
    EXPECT_FALSE(pFinder->m_aFindInfos[2].m_bFound);
    EXPECT_FALSE(pFinder->m_bCanSafeClose.load());
    pFinder->Delete();
    WaitDeleted(bDeleted);
}

TEST(SiteFinder, ASiteThatNeverAnswersTheConnectIsLeftOut)
{
    loopkit::CFullBacklogListener unreachable;
    ASSERT_TRUE(unreachable.Start());
    std::vector<std::unique_ptr<loopkit::CHttpServer>> sites;
    sites.push_back(Site("0,30,100"));
    sites.push_back(Site("0,20,100"));
    std::atomic<bool> bDeleted{false};
    auto* pFinder = new LoadFinder(3, &bDeleted);
    pFinder->AddSites("127.0.0.1", unreachable.Port(), 0, 1);
    for (const auto& site : sites)
        pFinder->AddSites("127.0.0.1", site->Port(), 0, 1);
    pFinder->m_nConnectTimeout = 1;
    pFinder->m_nSearchTimeout = 3;
    TClibStr strTrace;
    const int nChosen = pFinder->FindNearSite(strTrace);
    EXPECT_TRUE(nChosen == 1 || nChosen == 2) << nChosen << static_cast<const char*>(strTrace);
    EXPECT_FALSE(pFinder->m_aFindInfos[0].m_bFound);
    EXPECT_TRUE(pFinder->m_aFindInfos[1].m_bFound);
    EXPECT_TRUE(pFinder->m_aFindInfos[2].m_bFound);
    pFinder->Delete();
    WaitDeleted(bDeleted);
}

TEST(SiteFinder, AbortTextAndSiteLimit)
{
    std::atomic<bool> bDeleted{false};
    auto* pFinder = new LoadFinder(1, &bDeleted);
    for (int i = 0; i < SITEFINDER_MAX_SITES; ++i)
        ASSERT_TRUE(pFinder->AddSites("127.0.0.1", 1, 0, 1));
    EXPECT_FALSE(pFinder->AddSites("127.0.0.1", 1, 0, 1));
    EXPECT_EQ(pFinder->m_nSiteNum, SITEFINDER_MAX_SITES);
    pFinder->ClearSites();
    pFinder->AddSites("127.0.0.1", 1, 0, 1);
    pFinder->AddSites("127.0.0.1", 2, 0, 1);
    pFinder->m_strAbortText = "stopped by the user";
    TClibStr strTrace;
    EXPECT_EQ(pFinder->FindNearSite(strTrace), -1);
    EXPECT_STREQ(pFinder->m_aFindInfos[1].m_szErrInfo, "stopped by the user");
    EXPECT_NE(std::string(strTrace).find("Abort:stopped by the user"), std::string::npos);
    pFinder->Delete();
    EXPECT_TRUE(bDeleted.load());
}
