// The extended open over the loopback Inet server: connect, touch, key handshake and the account check as one job
// with one completion, the client's previous filter back afterwards.
#include "InetFixture.h"

#include "rudiv/src/applayer/TAJobOpenEx.h"
#include "support/Patience.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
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

class COpenMidway;

struct OpenExTest : InetFixture
{
    void SetUp() override { Fresh(); }
    void TearDown() override
    {
        DropOpens();
        InetFixture::TearDown();
    }
    // A new server, engine and client, the client's filter the previous one.
    void Fresh()
    {
        DropOpens();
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
    void DropOpens()
    {
        if (m_pOpens)
            m_pOpens->Release();
        m_pOpens = nullptr;
    }
    // An open run by hand on the client, its completion going to the opens' queue.
    COpenMidway* Midway();
    // The next open the opens' queue receives, or null after 30 s.
    kiv::rudiv::IJob* TakeOpen()
    {
        unsigned nError = 0;
        return m_pOpens ? m_pOpens->GetCompletionJob(30000, nError) : nullptr;
    }
    tagOUTCOME Call(const std::string& body)
    {
        return Run("CTAJob_InetTQL", [&](kiv::rudiv::IJob* pJob) {
            pJob->Set("Name", "echo");
            pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
        });
    }
    // The classes of the completions in the engine's default queue, which takes the jobs no caller waits for.
    std::vector<std::string> Unclaimed()
    {
        std::vector<std::string> classes;
        unsigned nError = 0;
        while (kiv::rudiv::IJob* pJob = m_pEngine->DefaultQueue().GetCompletionJob(1, nError)) {
            const char* lpszClass = nullptr;
            pJob->Get("ObjClsName", &lpszClass);
            classes.push_back(lpszClass ? lpszClass : "");
            pJob->Release();
        }
        return classes;
    }
    kiv::rudiv::IJobQueue* m_pOpens = nullptr;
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

// An extended open run by hand: its filter goes in place as its start puts it, without connecting, and its
// connect step ends when the test says, connected (on the link the test made) or refused as while another open
// connects. Armed, the first time the client reads the job on its way to a filter it waits there until let go.
class COpenMidway : public CTAJob_OpenEx
{
    DECLARE_RTCLASS(COpenMidway)
    void Install() { InstallFilter(GetTAClient()); }
    void Connected() { SignalJobSuccessCompleted("%s", ""); }
    void Refused() { SignalJobAbortOnAppError(TAJOB_ERR_CONNECTED, "%s", "connecting"); }

    kiv::rudiv::IJob* ToIJob() override
    {
        if (m_bArmed.exchange(false)) {
            {
                std::unique_lock<std::mutex> lock(m_latchLock);
                m_bWaiting = true;
                m_latchChanged.notify_all();
                m_latchChanged.wait(lock, [this] { return m_bLetGo; });
            }
        }
        return CTAJob_OpenEx::ToIJob();
    }
    void Arm() { m_bArmed = true; }
    // Until the job waits in the client or the condition holds; false after 30 s of neither.
    bool WaitsOr(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(m_latchLock);
        return m_latchChanged.wait_for(lock, support::kPatience, [&] { return m_bWaiting || done(); });
    }
    bool Waiting()
    {
        std::lock_guard<std::mutex> lock(m_latchLock);
        return m_bWaiting;
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(m_latchLock);
        m_bLetGo = true;
        m_latchChanged.notify_all();
    }
    void Poke()
    {
        std::lock_guard<std::mutex> lock(m_latchLock);
        m_latchChanged.notify_all();
    }

protected:
    // The job's own class comes first: the sequence is told by class names.
    const std::vector<std::string>& StepNames() const override
    {
        static const std::vector<std::string> names = {"COpenMidway", "CTAJob_InetTouch", "CTAJob_InetSSLShake",
                                                       "CTAJob_CheckACC"};
        return names;
    }

private:
    std::atomic<bool> m_bArmed{false};
    std::mutex m_latchLock;
    std::condition_variable m_latchChanged;
    bool m_bWaiting = false;
    bool m_bLetGo = false;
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

COpenMidway* OpenExTest::Midway()
{
    if (!m_pOpens)
        m_pOpens = m_pIEngine->CreateJobQueue("opens", nullptr, nullptr, false, false);
    if (m_pEngine->GetJobRTClass("CTAJob_OpenEx") != RTCLASS(COpenMidway))
        EXPECT_TRUE(m_pEngine->SetJobRTClass("CTAJob_OpenEx", RTCLASS(COpenMidway)));
    auto* pOpen = dynamic_cast<COpenMidway*>(m_pIEngine->CreateJob(m_pIClient, "CTAJob_OpenEx", 0, 0, 0, m_pOpens));
    EXPECT_NE(pOpen, nullptr);
    return pOpen;
}

// While opens wait for their connect, the client's other jobs go where they went before, and opens that go
// before their connect ends (as at quit), in either order, leave the filter the client had and nothing that would
// call them.
TEST_F(OpenExTest, OpensGoneMidwayInEitherOrderLeaveThePreviousFilterAndNothingCallingThem)
{
    for (const bool bFirstGoesFirst : {true, false}) {
        SCOPED_TRACE(bFirstGoesFirst ? "the first made goes first" : "the last made goes first");
        Fresh();
        Connect();
        Secure();
        m_pIClient->Set("JobFilter", "CTAJob_InetTQL"); // the previous filter is asked about named calls
        COpenMidway* pFirst = Midway();
        COpenMidway* pLast = Midway();
        ASSERT_TRUE(pFirst && pLast);
        pFirst->Install();
        pLast->Install();
        EXPECT_EQ(Call("while they wait").nErrType, 0);
        EXPECT_EQ(g_nAsked.load(), 1) << "the filter before the opens sees the named call";
        (bFirstGoesFirst ? pFirst : pLast)->Release();
        (bFirstGoesFirst ? pLast : pFirst)->Release();
        ExpectPreviousFilterBack();
        const tagOUTCOME after = Call("after");
        EXPECT_EQ(after.nErrType, 0) << after.strErrInfo;
        EXPECT_EQ(after.strBody, "after");
        EXPECT_EQ(g_nAsked.load(), 2);
    }
}

// One open connects while another is refused, as when the client is opened again before the first open ended;
// whichever puts its filter first and whichever ends first, each caller gets its own open with its own outcome,
// the connected one after its own touch and handshake, and the refusal leaves the other's link alone.
TEST_F(OpenExTest, TwoOpensOnOneClientEachEndWithTheirOwnOutcomeInEitherOrder)
{
    struct tagCASE
    {
        const char* lpszName;
        bool bRefusedPutFirst;
        bool bRefusedEndsFirst;
    };
    const tagCASE cases[] = {
        {"put first, refused first", false, true},
        {"put first, connected first", false, false},
        {"refused put first, refused first", true, true},
        {"refused put first, connected first", true, false},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        Fresh();
        Connect(); // the link the connecting open's connect step made
        COpenMidway* pConnecting = Midway();
        COpenMidway* pRefused = Midway();
        ASSERT_TRUE(pConnecting && pRefused);
        (c.bRefusedPutFirst ? pRefused : pConnecting)->Install();
        (c.bRefusedPutFirst ? pConnecting : pRefused)->Install();
        kiv::rudiv::IJob* const pConnectingJob = pConnecting->ToIJob();
        kiv::rudiv::IJob* const pRefusedJob = pRefused->ToIJob();
        std::map<kiv::rudiv::IJob*, tagOUTCOME> outcomes;
        for (const bool bRefusedNow : {c.bRefusedEndsFirst, !c.bRefusedEndsFirst}) {
            if (bRefusedNow)
                pRefused->Refused();
            else
                pConnecting->Connected();
            kiv::rudiv::IJob* pDone = TakeOpen();
            ASSERT_NE(pDone, nullptr);
            EXPECT_EQ(pDone, bRefusedNow ? pRefusedJob : pConnectingJob);
            outcomes[pDone] = Outcome(pDone);
            // Its caller lets go of it as soon as it has read it, as a session does.
            pDone->Release();
            (bRefusedNow ? pRefused : pConnecting)->Release();
        }
        EXPECT_EQ(outcomes[pConnectingJob].nErrType, 0) << outcomes[pConnectingJob].strErrInfo;
        EXPECT_EQ(outcomes[pRefusedJob].nErrCode, TAJOB_ERR_CONNECTED);
        EXPECT_EQ(outcomes[pRefusedJob].strErrInfo, "connecting");
        EXPECT_EQ(m_pServer->Requests(9901).size(), 1u) << "one touch, the connected open's";
        EXPECT_EQ(m_pServer->Requests(9902).size(), 1u) << "one handshake";
        ExpectPreviousFilterBack();
        const tagOUTCOME after = Call("still linked");
        EXPECT_EQ(after.nErrType, 0) << after.strErrInfo;
        EXPECT_EQ(after.strBody, "still linked");
        for (const std::string& cls : Unclaimed())
            EXPECT_TRUE(cls != "CTAJob_InetTouch" && cls != "CTAJob_InetSSLShake") << cls << " reached no open";
    }
}

// A completion on its way through the client while an open whose filter is in place ends: held in the client right
// after it has read the filters, every time, until that open has ended, by its own completion or by going before
// it. The completion never reaches the ended open, and the open's caller gets its open.
TEST_F(OpenExTest, ACompletionRacingTheEndOfAnOpenNeverReachesTheEndedOpen)
{
    for (const bool bEndsByCompletion : {false, true}) {
        SCOPED_TRACE(bEndsByCompletion ? "the open ends refused" : "the open goes before its connect ends");
        Fresh();
        COpenMidway* pOpen = Midway();
        // An open refused before its start, which put no filter of its own.
        COpenMidway* pOther = Midway();
        ASSERT_TRUE(pOpen && pOther);
        pOpen->Install();
        pOther->Set("ErrType", 7);
        pOther->Set("ErrCode", TAJOB_ERR_CONNECTED);
        pOther->Set("ErrInfo", "connecting");
        pOther->Set("AddRef"); // the completion's own, as the engine holds one while it routes
        pOther->Arm();
        std::atomic<bool> bRouted{false};
        std::thread route([&] {
            Client()->FilterCompletionJob(pOther);
            pOther->Release();
            bRouted = true;
            pOther->Poke();
        });
        ASSERT_TRUE(pOther->WaitsOr([&] { return bRouted.load(); }));
        if (bEndsByCompletion) {
            pOpen->Refused();
            kiv::rudiv::IJob* pDone = TakeOpen();
            EXPECT_EQ(pDone, pOpen->ToIJob());
            if (pDone) {
                EXPECT_EQ(Outcome(pDone).nErrCode, TAJOB_ERR_CONNECTED);
                pDone->Release();
            }
        }
        pOpen->Release();
        pOther->LetGo();
        route.join();
        pOther->Release();
        ExpectPreviousFilterBack();
    }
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
        const auto tEnd = std::chrono::steady_clock::now() + support::kPatience;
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
