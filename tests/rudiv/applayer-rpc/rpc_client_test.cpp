// The RPC client against the loopback RPC server: its own connect sequence, shutdown, the extended open job and
// the load figure.
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer/TAJobOpenEx.h"
#include "rudiv/src/RudivLog.h"
#include "tests/rudiv/applayer-rpc/RpcFixture.h"
#include "tests/rudiv/engine/FreshProcess.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace rpctest;
using loopkit::tagFRAME11;
using loopkit::tagRPCSETTINGS;

namespace {

// Reads four bytes with the lowest first, so 12 00 00 00 in hex gives 0x12. The loop runs from the
// highest byte down, shifting the value by 8 each time. The cast to unsigned char keeps a byte of
// 0x80 or more from being sign-extended over the bytes already read, and at() throws if the body
// is too short.
uint32_t Le32(const std::string& bytes, size_t nAt)
{
    uint32_t nValue = 0;
    for (size_t i = 4; i-- > 0;)
        nValue = nValue << 8 | (unsigned char)bytes.at(nAt + i);
    return nValue;
}

// Reads a fixed-size text field up to its first zero byte. A field filled to the end has no zero;
// find then gives npos and the whole field is returned, so a missing terminator shows up as a
// longer text.
std::string Field(const std::string& bytes, size_t nAt, size_t nSize)
{
    const std::string field = bytes.substr(nAt, nSize);
    return field.substr(0, field.find('\0'));
}

// A filter that lets every job through and counts what it was asked about.
int PassFilter(void* pData, kiv::rudiv::IJob*, kiv::rudiv::IJob**)
{
    // The counter comes in through the filter's data pointer, so it must stay alive while the
    // filter is installed. The output for a next job is left untouched.
    ++*static_cast<int*>(pData);
    return TACLIENT_FILTER_PASS;
}

using RpcClientTest = RpcFixture;

// An extended open whose filter is put in place without connecting, as while its connect runs.
class COpenRPCMidway : public CTAJob_OpenRPCEx
{
    // With its own runtime class this job can stand in for CTAJob_OpenRPCEx through SetJobRTClass,
    // so that creating the job by its usual name gives one whose filter the test can install by
    // hand.
    DECLARE_RTCLASS(COpenRPCMidway)
    void Install() { InstallFilter(GetTAClient()); }
};
IMPLEMENT_RTCLASS(COpenRPCMidway, CTAJob_OpenRPCEx)

} // namespace

// The engine's log (in a fresh process, since it opens once) writes the client's connect steps at level 4.
TEST_F(RpcClientTest, TheLogShowsConnectStepsAtLevelFour)
{
    RunInFreshProcess([this] {
        TempDir logDir;
        // Logging is switched on before the engine connects; the steps run during StartAndConnect
        // and would otherwise leave no lines to look for.
        ASSERT_TRUE(SetLogOn(logDir.path("engine.log").c_str(), LOG_LV_DEBUG, true, CRudivLog::kDefaultMaxSize));
        StartAndConnect();
        Close();
        const std::string log = logDir.read("engine.log");
        for (const char* step : {"CTAJob_RPCTouch", "CTAJob_RPCSessionKey", "CTAJob_RPCLogin"}) {
            // The match takes in the debug mark and the line end, so a step written at another
            // level, or with more text after its name, does not pass.
            const std::string line = std::string(" [D]Execute RCP::StepConnect ") + step + "\n";
            EXPECT_NE(log.find(line), std::string::npos) << step << "\n" << log;
        }
        // The steps must not appear at information level as well, which the search for the debug
        // lines alone would not notice.
        EXPECT_EQ(log.find("[I]Execute RCP::StepConnect"), std::string::npos) << log;
    });
}

TEST_F(RpcClientTest, AutoStartRunsTouchSessionKeyAndLoginWithTheirBodies)
{
    Start();
    CTAIdentity* pIdentity = Rpc()->m_pIdentity;
    pIdentity->SetDevice("device-name-longer-than-15");
    pIdentity->SetBuildName("build");
    pIdentity->SetClientType(120);
    pIdentity->SetClientVer(0x01000009);
    pIdentity->SetLoginID("operator");
    pIdentity->SetLoginPass("pass-word");
    // The server ID is set on the client and not on the identity. It comes back as the first four
    // bytes of the login body below.
    m_pClient->Set("ServerID", 0x12u);
    // Asking for readiness can start a new connect once a connection has failed, but not on a
    // client that was never started. The accept count of 0 confirms that the question opened
    // nothing.
    EXPECT_FALSE(Rpc()->IsReady()) << "nothing starts before AutoStart";
    EXPECT_EQ(m_pServer->Accepted(), 0);
    ASSERT_TRUE(Rpc()->AutoStart());
    ASSERT_TRUE(WaitFor([this] { return Rpc()->IsReady(); }));

    const std::vector<tagFRAME11> touch = m_pServer->Requests(4561);
    const std::vector<tagFRAME11> key = m_pServer->Requests(4562);
    const std::vector<tagFRAME11> login = m_pServer->Requests(4563);
    ASSERT_EQ(touch.size(), 1u);
    ASSERT_EQ(key.size(), 1u);
    ASSERT_EQ(login.size(), 1u);
    // In these 61 bytes the device name takes 16 from offset 0, the build name 16 from 38, the
    // client type two from 54 and the version four from 56.
    ASSERT_EQ(touch[0].m_strBody.size(), 61u);
    // The name is longer than its field. It is cut to 15 characters so that the sixteenth byte
    // stays a terminating zero.
    EXPECT_EQ(Field(touch[0].m_strBody, 0, 16), "device-name-lon");
    EXPECT_EQ(Field(touch[0].m_strBody, 38, 16), "build");
    // Le32 reads four bytes, but the client type has only two; the mask drops the upper half,
    // which already belongs to the version at offset 56.
    EXPECT_EQ(Le32(touch[0].m_strBody, 54) & 0xFFFF, 120u);
    EXPECT_EQ(Le32(touch[0].m_strBody, 56), 0x01000009u);
    ASSERT_EQ(key[0].m_strBody.size(), 17u);
    // The touch answer told the peer its Internet address, and the session-key request carries it.
    EXPECT_EQ(key[0].m_strBody.substr(0, 16), tagRPCSETTINGS().strAddress);
    // 4 bytes of server ID, 16 of login name and 16 of password make 36, and one more byte
    // follows.
    ASSERT_EQ(login[0].m_strBody.size(), 37u);
    EXPECT_EQ(Le32(login[0].m_strBody, 0), 0x12u);
    EXPECT_EQ(Field(login[0].m_strBody, 4, 16), "operator");
    EXPECT_EQ(Field(login[0].m_strBody, 20, 16), "pass-word");
    EXPECT_TRUE(Rpc()->m_bLogoutOnClose.load()) << "the touch asks for a logout on close";

    // Shutdown sends nothing and leaves the connection: a call still goes through, but the client is not ready.
    const size_t nBefore = m_pServer->Requests().size();
    EXPECT_TRUE(Rpc()->Shutdown());
    EXPECT_FALSE(Rpc()->IsReady());
    EXPECT_EQ(m_pServer->Requests().size(), nBefore);
    CTARpcUserInfo* pUser = NewUser();
    EXPECT_EQ(Invoke(pUser->m_dwVUserID, "echo", "still").strBody, "still");
    // One accepted connection in all: the call after Shutdown used the link that was already open
    // and did not bring up a new one.
    EXPECT_EQ(m_pServer->Accepted(), 1);
}

TEST_F(RpcClientTest, AnswersWithoutABodyStillConnectAndTeachNoAddress)
{
    tagRPCSETTINGS settings;
    settings.bBareAnswers = true;
    StartAndConnect(settings);
    const std::vector<tagFRAME11> key = m_pServer->Requests(4562);
    ASSERT_EQ(key.size(), 1u);
    // The address part is all zero here, where the test above finds the server's address text.
    // StartAndConnect has still gone through, so a missing body does not count as a failed step.
    EXPECT_EQ(key[0].m_strBody, std::string(17, '\0')) << "no Internet address was learnt";
}

TEST_F(RpcClientTest, AFailedStepClosesTheConnectionAndTheNextReadyQuestionStartsAgain)
{
    struct tagCASE
    {
        const char* lpszName;
        tagRPCSETTINGS settings;
    };
    // Each case sets one error and leaves the other at its default, so the sequence stops at a
    // known step.
    tagCASE cases[2] = {{"touch refused", {}}, {"login refused", {}}};
    cases[0].settings.nTouchError = -20;
    cases[1].settings.nLoginError = -21;
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        Start(c.settings);
        ASSERT_TRUE(Rpc()->AutoStart());
        // The wait looks at the connect state and not at IsReady, because asking IsReady on a
        // closed client starts the next connect and would spoil the accept count below.
        ASSERT_TRUE(WaitFor([this] { return Rpc()->GetConnectState() == CTAClientRPC::kClosed; }));
        // A refused touch ends the sequence before any login is sent; a refused login has been
        // sent exactly once.
        EXPECT_EQ(m_pServer->Requests(4563).size(), c.settings.nLoginError ? 1u : 0u);
        // The answer is still no, but the question itself sets off a new connect, which the server
        // sees as its second accepted connection.
        EXPECT_FALSE(Rpc()->IsReady());
        EXPECT_TRUE(WaitFor([this] { return m_pServer->Accepted() == 2; }));
        Close();
    }
}

TEST_F(RpcClientTest, ExtendedOpenGivesOneCompletionWithTheLastStepsOutcomeAndRestoresTheFilter)
{
    struct tagCASE
    {
        const char* lpszName;
        tagRPCSETTINGS settings;
        int nErrType;
        int nErrCode;
    };
    tagCASE cases[3] = {{"all steps pass", {}, 0, 0}, {"touch refused", {}, 4, -30}, {"login refused", {}, 4, -31}};
    cases[1].settings.nTouchError = -30;
    cases[2].settings.nLoginError = -31;
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        Start(c.settings);
        int nAsked = 0;
        JobFilterProcFn pfnOld = nullptr;
        void* pOldData = nullptr;
        // A filter is put in place before the open, so that the test can see both that it comes
        // back afterwards and that it was not asked about the steps in between.
        m_pClient->ExchangeJobFilter(&PassFilter, &nAsked, pfnOld, pOldData);
        // The outcome is that of the step that ended the sequence, with the server's own error
        // code: -30 from the touch or -31 from the login.
        const tagOUTCOME outcome = Run("CTAJob_OpenRPCEx");
        EXPECT_EQ(outcome.nErrType, c.nErrType);
        EXPECT_EQ(outcome.nErrCode, c.nErrCode);
        EXPECT_EQ(m_pServer->Requests(4561).size(), 1u);
        // Login is reached when all steps pass or when login itself is refused, so only the
        // refused touch leaves the count at 0.
        EXPECT_EQ(m_pServer->Requests(4563).size(), c.nErrType == 0 || c.settings.nLoginError ? 1u : 0u);
        // The filter in place before is back, and no step was shown to it.
        m_pClient->ExchangeJobFilter(nullptr, nullptr, pfnOld, pOldData);
        EXPECT_EQ(pfnOld, &PassFilter);
        EXPECT_EQ(pOldData, &nAsked);
        EXPECT_EQ(nAsked, 0);
        // No step of the sequence reached the default queue (a failed sequence's closed connection may).
        for (;;) {
            unsigned nError = 0;
            // Empties the queue until no job comes back. Anything found there must be the notice
            // of a closed connection; a touch, session-key or login job would mean that a step had
            // slipped past the open's filter.
            kiv::rudiv::IJob* pStray = m_pEngine->DefaultQueue().GetCompletionJob(0, nError);
            if (!pStray)
                break;
            const char* lpszClass = nullptr;
            pStray->Get("ObjClsName", &lpszClass);
            EXPECT_STREQ(lpszClass, "CTAJob_Closed");
            pStray->Release();
        }
        if (c.nErrType == 0) {
            // The connection is the caller's: a call of another class is delivered normally.
            CTARpcUserInfo* pUser = NewUser();
            EXPECT_EQ(Invoke(pUser->m_dwVUserID, "echo", "after").strBody, "after");
        }
        Close();
    }
}

TEST_F(RpcClientTest, CallsInFlightAreTheLoadFigureAndGiveBackTheirUsers)
{
    StartAndConnect();
    std::mutex gateLock;
    std::condition_variable gateCv;
    bool bOpen = false;
    m_pServer->SetCall("slow", [&](const loopkit::rpcwire::tagRPCCALL& call, uint32_t) {
        std::unique_lock<std::mutex> lock(gateLock);
        gateCv.wait(lock, [&] { return bOpen; });
        return std::vector<loopkit::tagRPCFRAME>{loopkit::RpcAnswer(call.strBody)};
    });
    CTARpcUserInfo* pUser = NewUser();
    // The count before the calls is the yardstick for the end: the calls may hold any number of
    // references in flight, but must return to exactly this figure.
    const LONG nRefs = pUser->m_nRefs.load();
    EXPECT_EQ(Rpc()->GetLoadFigure(), 0);
    std::vector<kiv::rudiv::IJob*> jobs;
    for (int i = 0; i < 2; ++i) {
        kiv::rudiv::IJob* pJob = m_pIEngine->CreateJob(m_pIClient, "CTAJob_RPCInvoke", 0, 0, 0, nullptr);
        ASSERT_NE(pJob, nullptr);
        pJob->Set("Body", unsigned(pUser->m_dwVUserID), "CT_TJS", "slow",
                  reinterpret_cast<const unsigned char*>("x"), 1u);
        pJob->Execute();
        jobs.push_back(pJob);
    }
    EXPECT_TRUE(WaitFor([this] { return Rpc()->GetLoadFigure() == 2; }));
    EXPECT_GT(pUser->m_nRefs.load(), nRefs) << "each call holds its user and its transaction entry";
    {
        std::lock_guard<std::mutex> lock(gateLock);
        bOpen = true;
    }
    gateCv.notify_all();
    for (int i = 0; i < 2; ++i) {
        kiv::rudiv::IJob* pDone = TakeDefault("CTAJob_RPCInvoke");
        ASSERT_NE(pDone, nullptr);
        EXPECT_EQ(Outcome(pDone).strBody, "x");
        pDone->Release();
    }
    EXPECT_EQ(Rpc()->GetLoadFigure(), 0);
    // The test still holds its own references to both jobs here. The user is therefore given back
    // when a call completes, not when its job object is destroyed.
    EXPECT_EQ(pUser->m_nRefs.load(), nRefs);
    for (kiv::rudiv::IJob* pJob : jobs)
        pJob->Release();
}

TEST_F(RpcClientTest, WhileAnExtendedOpenRunsOtherJobsGoToThePreviousFilterWhichStaysWhenTheOpenGoesMidway)
{
    Start();
    // From here on the engine creates the midway class for this name, which is why the
    // dynamic_cast below can succeed.
    ASSERT_TRUE(m_pEngine->SetJobRTClass("CTAJob_OpenRPCEx", RTCLASS(COpenRPCMidway)));
    int nAsked = 0;
    JobFilterProcFn pfnOld = nullptr;
    void* pOldData = nullptr;
    m_pClient->ExchangeJobFilter(&PassFilter, &nAsked, pfnOld, pOldData);
    auto* pOpen =
        dynamic_cast<COpenRPCMidway*>(m_pIEngine->CreateJob(m_pIClient, "CTAJob_OpenRPCEx", 0, 0, 0, nullptr));
    ASSERT_NE(pOpen, nullptr);
    pOpen->Install();
    kiv::rudiv::IJob* pOther = m_pIEngine->CreateJob(m_pIClient, "CTAJob_RPCInvoke", 0, 0, 0, nullptr);
    kiv::rudiv::IJob* pNext = nullptr;
    // The open's filter is called directly with a job that is not one of its steps. It passes the
    // job on and names no next job.
    EXPECT_EQ(CTAJob_OpenEx::JobFilterProc(pOpen, pOther, &pNext), TACLIENT_FILTER_PASS);
    EXPECT_EQ(pNext, nullptr);
    // The client hands it to the previous filter as it would without the open, and it goes its ordinary way.
    m_pIClient->Set("JobFilter", "CTAJob_RPCInvoke");
    EXPECT_FALSE(m_pClient->FilterCompletionJob(dynamic_cast<CTAOriginJob*>(pOther)));
    // The count is 1 after both the direct call and the client's own round, so the open's filter
    // does not ask the previous one itself; the client does, once.
    EXPECT_EQ(nAsked, 1) << "asked by the client";
    // A step of the sequence names the next step.
    kiv::rudiv::IJob* pTouch = m_pIEngine->CreateJob(m_pIClient, "CTAJob_RPCTouch", 0, 0, 0, nullptr);
    // For its own step the filter returns 0 and hands out the next job, here the session key after
    // the touch. That job belongs to the caller, who releases it.
    EXPECT_EQ(CTAJob_OpenEx::JobFilterProc(pOpen, pTouch, &pNext), 0);
    ASSERT_NE(pNext, nullptr);
    const char* lpszNext = nullptr;
    pNext->Get("ObjClsName", &lpszNext);
    EXPECT_STREQ(lpszNext, "CTAJob_RPCSessionKey");
    pNext->Release();
    pTouch->Release();
    pOther->Release();
    // The open is released while its sequence is unfinished. The exchange that follows must come
    // after this, since it shows which filter is left when the open has gone.
    pOpen->Release();
    m_pClient->ExchangeJobFilter(nullptr, nullptr, pfnOld, pOldData);
    EXPECT_EQ(pfnOld, &PassFilter) << "the open never took the previous filter's place";
}

TEST_F(RpcClientTest, ACallWithoutAnswerStillLeavesTheLoadFigureAndGivesBackItsUser)
{
    StartAndConnect();
    std::mutex gateLock;
    std::condition_variable gateCv;
    bool bOpen = false;
    // The script waits at the gate and then answers with no frame at all, so the call can only end
    // through its own time limit.
    m_pServer->SetCall("silent", [&](const loopkit::rpcwire::tagRPCCALL&, uint32_t) {
        std::unique_lock<std::mutex> lock(gateLock);
        gateCv.wait(lock, [&] { return bOpen; });
        return std::vector<loopkit::tagRPCFRAME>{};
    });
    CTARpcUserInfo* pUser = NewUser();
    const LONG nRefs = pUser->m_nRefs.load();
    const tagOUTCOME outcome = Invoke(pUser->m_dwVUserID, "silent", "x", [](kiv::rudiv::IJob* pJob) {
        pJob->Set("JobTimeOut", 300u);
    });
    // The call ends with 10001 when JobTimeOut runs out. By then the load and the user's
    // references must already be back, although the server is still holding the request.
    EXPECT_EQ(outcome.nErrCode, 10001);
    EXPECT_EQ(Rpc()->GetLoadFigure(), 0);
    EXPECT_EQ(pUser->m_nRefs.load(), nRefs) << "no user reference or transaction entry is left behind";
    {
        std::lock_guard<std::mutex> lock(gateLock);
        bOpen = true;
    }
    gateCv.notify_all();
    // The server's thread leaves the script before the gate goes out of scope.
    m_pServer->Stop();
}
