// The extended open over the loopback Inet server: connect, touch, key handshake and the account check as one job
// with one completion, the client's previous filter back afterwards.
#include "InetFixture.h"

#include "rudiv/src/applayer/TAJobOpenEx.h"

#include <atomic>
#include <chrono>
#include <sys/socket.h>
#include <thread>

using namespace inettest;

namespace {

// "CheckACC 失败" in GBK.
const std::string kCheckFailed = "CheckACC \xCA\xA7\xB0\xDC";

// The filter a client had before the open; it lets every job through and counts what it was asked.
std::atomic<int> g_nAsked{0};
int PreviousFilter(void*, kiv::rudiv::IJob*, kiv::rudiv::IJob**)
{
    ++g_nAsked;
    return TACLIENT_FILTER_PASS;
}
int g_filterTag = 0;

struct OpenExTest : InetFixture
{
    void SetUp() override { Fresh(); }
    // A new server, engine and client, the client's filter the previous one.
    void Fresh()
    {
        Close();
        loopkit::tagINETSETTINGS settings;
        settings.dwServerTime = 1712345678;
        Start(settings);
        m_pServer->SetAccount("A1", "pw");
        g_nAsked = 0;
        JobFilterProcFn pfnOld = nullptr;
        void* pOld = nullptr;
        Client()->ExchangeJobFilter(&PreviousFilter, &g_filterTag, pfnOld, pOld);
    }
    // The client's filter now (read by swapping it out and back).
    std::pair<JobFilterProcFn, void*> CurrentFilter()
    {
        JobFilterProcFn pfn = nullptr;
        void* pData = nullptr;
        Client()->ExchangeJobFilter(nullptr, nullptr, pfn, pData);
        JobFilterProcFn pfnNone = nullptr;
        void* pNone = nullptr;
        Client()->ExchangeJobFilter(pfn, pData, pfnNone, pNone);
        return {pfn, pData};
    }
    void ExpectPreviousFilterBack()
    {
        const auto filter = CurrentFilter();
        EXPECT_EQ(filter.first, &PreviousFilter);
        EXPECT_EQ(filter.second, &g_filterTag);
    }
};

// Takes connections and reads what comes, answering nothing.
class CSilentServer : public loopkit::CLoopServer
{
public:
    ~CSilentServer() override { Stop(); }
    int BytesRead() const { return m_nBytes.load(); }

protected:
    void Serve(int hSocket) override
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(hSocket, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            m_nBytes += static_cast<int>(n);
        }
    }

private:
    std::atomic<int> m_nBytes{0};
};

// An open whose filter is put in place without connecting, as while its connect runs.
class COpenMidway : public CTAJob_OpenEx
{
    DECLARE_RTCLASS(COpenMidway)
    void Install() { InstallFilter(GetTAClient()); }
};
IMPLEMENT_RTCLASS(COpenMidway, CTAJob_OpenEx)

struct tagOPENCASE
{
    const char* lpszName;
    bool bCheck;
    const char* lpszPassword;
    int nErrType;
    int nErrCode;
    std::string strErrInfo;
    size_t nCheckCalls;
};

TEST_F(OpenExTest, TheWholeSequenceEndsInOneCompletionWithTheLastStepsOutcome)
{
    const tagOPENCASE cases[] = {
        {"handshake only", false, "", 0, 0, "", 0},
        {"account accepted", true, "pw", 0, 0, "", 1},
        {"account refused", true, "wrong", 7, 10014, kCheckFailed, 1},
    };
    for (const tagOPENCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        Fresh();
        kiv::rudiv::IJob* pJob = NewJob("CTAJob_OpenEx");
        ASSERT_NE(pJob, nullptr);
        if (c.bCheck)
            pJob->Set("HasCheckACC", "1", "2", "A1", "S1", c.lpszPassword, "R", "L");
        pJob->Execute();
        const tagOUTCOME outcome = Outcome(pJob);
        const char* lpszClass = nullptr;
        pJob->Get("ObjClsName", &lpszClass);
        EXPECT_STREQ(lpszClass, "CTAJob_OpenEx") << "the consumer sees the open job itself";
        int nServerNow = 0;
        pJob->Get("ServerNow", &nServerNow);
        pJob->Release();
        EXPECT_EQ(outcome.nErrType, c.nErrType) << outcome.strErrInfo;
        EXPECT_EQ(outcome.nErrCode, c.nErrCode);
        EXPECT_EQ(outcome.strErrInfo, c.strErrInfo);
        EXPECT_EQ(nServerNow, 1712345678) << "learnt by the touch step";
        EXPECT_EQ(m_pServer->Requests(9901).size(), 1u);
        EXPECT_EQ(m_pServer->Requests(9803).size(), c.nCheckCalls);
        ExpectPreviousFilterBack();
        EXPECT_EQ(g_nAsked.load(), 0) << "the steps were the open's own";
    }
}

TEST_F(OpenExTest, ARefusedConnectEndsTheOpenWithItsErrorAndRestoresTheFilter)
{
    m_pServer->Stop();
    const tagOUTCOME outcome = Run("CTAJob_OpenEx");
    EXPECT_NE(outcome.nErrType, 0);
    EXPECT_EQ(m_pServer->Requests(9901).size(), 0u);
    ExpectPreviousFilterBack();
}

TEST_F(OpenExTest, JobsOfOtherClassesGoToThePreviousFilterAndDestroyingTheOpenMidwayRestoresIt)
{
    ASSERT_TRUE(m_pEngine->SetJobRTClass("CTAJob_OpenEx", RTCLASS(COpenMidway)));
    auto* pOpen = dynamic_cast<COpenMidway*>(m_pIEngine->CreateJob(m_pIClient, "CTAJob_OpenEx", 0, 0, 0, nullptr));
    ASSERT_NE(pOpen, nullptr);
    pOpen->Install();
    EXPECT_EQ(CurrentFilter().first, &CTAJob_OpenEx::JobFilterProc);
    kiv::rudiv::IJob* pOther = NewJob("CTAJob_InetTQL");
    kiv::rudiv::IJob* pNext = nullptr;
    EXPECT_EQ(CTAJob_OpenEx::JobFilterProc(pOpen, pOther, &pNext), TACLIENT_FILTER_PASS);
    EXPECT_EQ(pNext, nullptr);
    EXPECT_EQ(g_nAsked.load(), 1) << "asked through the saved filter";
    pOther->Release();
    pOpen->Release();
    ExpectPreviousFilterBack();
}

TEST_F(OpenExTest, TheAccountCheckIsForInetClientsOnly)
{
    kiv::rudiv::IClient* pPlain = m_pIEngine->CreateClient("CT_5XH", 1);
    ASSERT_NE(pPlain, nullptr);
    kiv::rudiv::IJob* pJob = m_pIEngine->CreateJob(pPlain, "CTAJob_OpenEx", 0, 0, 0, m_pQueue);
    ASSERT_NE(pJob, nullptr);
    pJob->Set("HasCheckACC", "1", "2", "A1", "S1", "pw", "R", "L");
    pJob->Execute();
    const tagOUTCOME outcome = Outcome(pJob);
    pJob->Release();
    EXPECT_EQ(outcome.nErrCode, TAJOB_ERR_JOB);
    EXPECT_EQ(outcome.strErrInfo, "Client is NULL");
    EXPECT_EQ(m_pServer->Requests(9901).size(), 0u) << "nothing was sent";
    pPlain->Release();
}

} // namespace

TEST_F(OpenExTest, AnOpenWaitingAtShutdownEndsWithAnErrorAndTheFilterBack)
{
    // With balancing the host's load request goes unanswered; without, the connection is taken and its touch is.
    for (const bool bBalance : {true, false}) {
        SCOPED_TRACE(bBalance ? "load request unanswered" : "touch unanswered");
        Close();
        CSilentServer silent;
        ASSERT_TRUE(silent.Start());
        m_nHostPort = silent.Port();
        StartEngine();
        m_pIClient->Set("HaveBalance", bBalance ? 1 : 0);
        JobFilterProcFn pfnOld = nullptr;
        void* pOld = nullptr;
        Client()->ExchangeJobFilter(&PreviousFilter, &g_filterTag, pfnOld, pOld);
        kiv::rudiv::IJobQueue* pAsync = m_pIEngine->CreateJobQueue("async", nullptr, nullptr, false, false);
        ASSERT_NE(pAsync, nullptr);
        kiv::rudiv::IJob* pJob = m_pIEngine->CreateJob(m_pIClient, "CTAJob_OpenEx", 0, 0, 0, pAsync);
        ASSERT_NE(pJob, nullptr);
        pJob->Execute();
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (silent.BytesRead() == 0 && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(silent.BytesRead(), 0) << "the request is out";

        m_pIEngine->ShutdownEx(0);
        unsigned nError = 0;
        kiv::rudiv::IJob* pDone = pAsync->GetCompletionJob(30000, nError);
        ASSERT_EQ(pDone, pJob) << "the open itself comes back";
        const tagOUTCOME outcome = Outcome(pDone);
        EXPECT_NE(outcome.nErrType, 0);
        pDone->Release();
        pJob->Release();
        pAsync->Release();
        ExpectPreviousFilterBack();
        EXPECT_NE(Client()->GetLinkState(), TACLIENT_LINK_CONNECTING);
        Close();
        m_nHostPort = 0;
    }
}
