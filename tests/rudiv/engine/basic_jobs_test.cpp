/*
 * Runs the basic jobs of the engine (raw request, keep-alive, close and closed connection) against
 * a scripted loopback server. Start brings up the server, puts its port into the configuration,
 * starts the engine and connects the client with an open job, so it must come before anything that
 * uses the client or peer. Jobs made by the tests run synchronously through Run, while the end of
 * a connection arrives as a separate job on the engine's default queue. Tests steer the server
 * through m_answers, which may change while the link is up.
 */
#include "tests/rudiv/engine/LoaderKit.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/TAJobBasic.h"
#include "tests/rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using loaderkit::CLoaderClient;
using loopkit::Answer11;
using loopkit::CFamily11Server;
using loopkit::Error11;
using loopkit::Frame11;
using loopkit::tagFRAME11;
using loopkit::tagFRAMEREPLY;

namespace {

constexpr unsigned short kRawReqNo = 2100;

// Up to 4000 pauses of 5 ms, so at least 20 s before it gives up. The condition is asked once more
// at the end, and that result is returned.
bool Eventually(const std::function<bool()>& done)
{
    for (int i = 0; i < 4000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// A connected client (its own connect job over the direct mode) on a family-11 server that answers loaders, raw
// requests in fragments of 10, 20 and 5 bytes, keep-alives and logouts the way the test says.
struct BasicJobsTest : ::testing::Test
{
    enum class Answers
    {
        Normal,
        ErrorRecord,
        Silent,
    };

    // The default span of 30 keeps idle keep-alives from adding to the counts in tests that start
    // their own.
    void Start(const std::string& heartbeat = "TimeSpan=\"30\"")
    {
        m_pServer = std::make_unique<CFamily11Server>([this](const tagFRAME11& request, int) {
            std::vector<tagFRAMEREPLY> replies;
            // Loader requests are answered before the mode is looked at, so they get their load
            // even when the server is otherwise silent or failing.
            if (request.m_wReqNo == loaderkit::kLoaderReqNo) {
                replies.push_back({Frame11(Answer11(request, loaderkit::LoaderBody(10, 100)))});
            } else if (m_answers.load() == Answers::Silent) {
            } else if (m_answers.load() == Answers::ErrorRecord) {
                replies.push_back({Frame11(Error11(request, -21, "busy"))});
            } else if (request.m_wReqNo == kRawReqNo) {
                // Levels 1, 2 and 3 give 10 times 'b', 20 times 'c' and 5 times 'd'. The last
                // fragment carries the number 100 in place of 3, and only the first has options.
                int nLevel = 1;
                for (int nSize : {10, 20, 5}) {
                    tagFRAME11 part = Answer11(request, std::string(static_cast<size_t>(nSize), char('a' + nLevel)),
                                               static_cast<uint8_t>(nLevel == 3 ? 100 : nLevel));
                    part.m_strOptions = nLevel == 1 ? "opt" : "";
                    replies.push_back({Frame11(part)});
                    ++nLevel;
                }
            } else {
                replies.push_back({Frame11(Answer11(request, ""))});
            }
            return replies;
        });
        // The server must be started before the configuration is written, since its port goes into
        // the cluster element.
        ASSERT_TRUE(m_pServer->Start());
        const std::string xml = "<RIZaduze><DEDIZ Enable=\"0\"/><HeartBeat " + heartbeat + "/>" +
                                loaderkit::ClusterXml({m_pServer->Port()}, false) + "</RIZaduze>";
        ASSERT_TRUE(m_engine.Start(xml, m_home.dir()));
        ASSERT_EQ(Run(NewJob("CTAJob_Open")), 0);
        ASSERT_EQ(Client()->GetLinkState(), TACLIENT_LINK_CONNECTED);
    }
    // The engine stops while the server is still there. A second call finds null pointers and does
    // nothing, which the close test relies on.
    void TearDown() override
    {
        m_engine.Stop();
        m_pServer.reset();
    }
    CLoaderClient* Client() { return dynamic_cast<CLoaderClient*>(m_engine.pClient); }
    // The reference taken by the query is given back at once, so the result is borrowed: it is
    // valid only as long as the client stays bound to this peer. Null when the client has no peer.
    CTAPeer* Peer()
    {
        CVizuPeer* pPeer = Client()->QueryPeerOfClient(nullptr);
        if (pPeer)
            pPeer->DbgReleasePeerInstance(__FILE__, __LINE__); // the client still holds it
        return dynamic_cast<CTAPeer*>(pPeer);
    }
    kiv::rudiv::IJob* NewJob(const char* lpszClass)
    {
        return m_engine.pIEngine->CreateJob(m_engine.pClient, lpszClass, 0, 0, 0, m_engine.pQueue);
    }
    // Runs the job synchronously; its error code (0 on success). The job stays the caller's.
    int Run(kiv::rudiv::IJob* pJob, bool bRelease = true)
    {
        pJob->Execute();
        // Starting at -1 means a field the job does not fill in shows up as a failure and not as
        // success.
        int nCode = -1, nType = -1;
        pJob->Get("ErrCode", &nCode);
        pJob->Get("ErrType", &nType);
        m_nLastType = nType;
        // By default the job is released here and must not be touched afterwards; pass false to
        // read its results, and then release it yourself.
        if (bRelease)
            pJob->Release();
        // The type decides: a code counts only when the type is not 0.
        return nType == 0 ? 0 : nCode;
    }
    // The next job that reaches the default queue: the end of the connection.
    kiv::rudiv::IJob* NextDefault(unsigned nWaitMs = 20000)
    {
        unsigned nError = 0;
        // The caller releases the job it gets, after checking it for null.
        return m_engine.pEngine->DefaultQueue().GetCompletionJob(nWaitMs, nError);
    }
    size_t ReceivedWith(unsigned short wReqNo)
    {
        // Counts what reached the server, whether or not it was answered.
        size_t n = 0;
        for (const tagFRAME11& frame : m_pServer->Received())
            n += frame.m_wReqNo == wReqNo;
        return n;
    }

    TempDir m_home;
    // Atomic because the server's script reads it while the test changes it.
    std::atomic<Answers> m_answers{Answers::Normal};
    std::unique_ptr<CFamily11Server> m_pServer;
    loaderkit::tagLOADERENGINE m_engine;
    int m_nLastType = -1;
};

// Gives an empty string when the job reports no class name. The name is copied, so the result
// outlives the job.
std::string ClassOf(kiv::rudiv::IJob* pJob)
{
    const char* lpszClass = nullptr;
    pJob->Get("ObjClsName", &lpszClass);
    return lpszClass ? lpszClass : "";
}

} // namespace

TEST_F(BasicJobsTest, RawJobJoinsItsFragments)
{
    Start();
    kiv::rudiv::IJob* pJob = NewJob("CTAJob_RAW");
    std::atomic<int> nNotified{0};
    // The counter is passed by address, so it has to live at least until the job is done. It ends
    // at 3, one call for each fragment.
    pJob->Set("JobNotify", static_cast<void (*)(kiv::rudiv::IJob*, void*)>(
                               [](kiv::rudiv::IJob*, void* p) { ++*static_cast<std::atomic<int>*>(p); }),
              static_cast<void*>(&nNotified));
    pJob->Set("CmdNo", static_cast<int>(kRawReqNo));
    pJob->Set("FragList", 1);
    const std::string options = "ro", body = "request body";
    pJob->Set("Option", reinterpret_cast<const unsigned char*>(options.data()), static_cast<unsigned>(options.size()));
    pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
    // The job is kept, because the body and option pointers read below come from it and are used
    // before the release.
    ASSERT_EQ(Run(pJob, false), 0);

    const unsigned char* lpBody = nullptr;
    int nBody = 0, nFragNo = 0, nCount = 0, nCmdNo = 0;
    pJob->Get("Body", &lpBody, &nBody);
    pJob->Get("FragNo", &nFragNo);
    pJob->Get("FragCount", &nCount);
    pJob->Get("CmdNo", &nCmdNo);
    // 10 + 20 + 5 bytes.
    ASSERT_EQ(nBody, 35);
    // Reads 36 bytes, one past the reported length, to see the terminator as well.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lpBody), 36),
              std::string(10, 'b') + std::string(20, 'c') + std::string(5, 'd') + std::string(1, '\0'))
        << "in arrival order, NUL-terminated";
    // The number of the last fragment, not the count of fragments.
    EXPECT_EQ(nFragNo, 100);
    EXPECT_EQ(nCount, 3);
    EXPECT_EQ(nCmdNo, kRawReqNo);
    const int expected[] = {10, 20, 5};
    for (int i = 0; i < 3; ++i) {
        int nSize = -1;
        pJob->Get("FragDataLen", i, &nSize);
        EXPECT_EQ(nSize, expected[i]);
    }
    int nUntouched = 777;
    // Only indexes 0 to 2 exist; the odd start value shows that the variable was not written.
    pJob->Get("FragDataLen", 5, &nUntouched);
    EXPECT_EQ(nUntouched, 777) << "no such fragment";
    const unsigned char* lpOption = nullptr;
    int nOption = 0;
    pJob->Get("Option", &lpOption, &nOption);
    // Options came with the first fragment only, and the later ones without options did not wipe
    // them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lpOption), static_cast<size_t>(nOption)), "opt");
    EXPECT_EQ(nNotified.load(), 3);
    pJob->Release();

    const std::vector<tagFRAME11> received = m_pServer->Received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().m_strOptions, options);
    EXPECT_EQ(received.back().m_strBody, body);
    EXPECT_EQ(received.back().m_cEncryption, 0) << "raw requests go plain";
}

TEST_F(BasicJobsTest, RawRequestsThatDoNotFitAreRefusedBeforeSending)
{
    Start();
    // One byte over the limit of 255 for options, and a body of 4 x 1048576 = 4194304 bytes.
    const std::string longOptions(256, 'o'), hugeBody(4u << 20, 'b');
    struct tagCASE
    {
        const char* lpszName;
        const std::string* pOptions;
        const std::string* pBody;
    };
    for (const tagCASE& c : {tagCASE{"options over 255 bytes", &longOptions, nullptr},
                             tagCASE{"body beyond the request buffer", nullptr, &hugeBody}}) {
        SCOPED_TRACE(c.lpszName);
        kiv::rudiv::IJob* pJob = NewJob("CTAJob_RAW");
        pJob->Set("CmdNo", static_cast<int>(kRawReqNo));
        if (c.pOptions)
            pJob->Set("Option", reinterpret_cast<const unsigned char*>(c.pOptions->data()),
                      static_cast<unsigned>(c.pOptions->size()));
        if (c.pBody)
            pJob->Set("Body", reinterpret_cast<const unsigned char*>(c.pBody->data()),
                      static_cast<unsigned>(c.pBody->size()));
        EXPECT_EQ(Run(pJob), TAJOB_ERR_NO_TRANSACTION);
    }
    // Checked after both cases: the refusal comes from this side, and no frame with this number
    // went out.
    EXPECT_EQ(ReceivedWith(kRawReqNo), 0u);
}

TEST_F(BasicJobsTest, KeepAliveAnswersAndErrorsFreeTheSlot)
{
    Start();
    CTAPeer* pPeer = Peer();
    ASSERT_NE(pPeer, nullptr);
    struct tagCASE
    {
        Answers eAnswers;
        int nCode;
        int nType;
    };
    // The server's error record reaches the job with its own code, -21, under type 4.
    for (const tagCASE& c : {tagCASE{Answers::Normal, 0, 0}, tagCASE{Answers::ErrorRecord, -21, 4}}) {
        m_answers = c.eAnswers;
        // As the peer starts one: the slot taken first.
        pPeer->m_nKeepAlivesInFlight.store(1);
        EXPECT_EQ(Run(NewJob("CTAJob_HeartBeat")), c.nCode);
        EXPECT_EQ(m_nLastType, c.nType);
        // The slot must come free after an error too, not just after a good answer.
        EXPECT_EQ(pPeer->m_nKeepAlivesInFlight.load(), 0);
    }
    // Two jobs ran but only one answer was counted, so an error record does not reach the client's
    // keep-alive handler.
    EXPECT_EQ(Client()->m_nHeartBeatAnswers.load(), 1);
    // One made by name without a slot taken leaves the count at 0.
    m_answers = Answers::Normal;
    // No slot was taken this time, so a plain decrement would have left -1.
    EXPECT_EQ(Run(NewJob("CTAJob_HeartBeat")), 0);
    EXPECT_EQ(pPeer->m_nKeepAlivesInFlight.load(), 0);
}

TEST_F(BasicJobsTest, IdleConnectionSendsKeepAlivesAndSilentOneIsClosedAsZombie)
{
    Start("TimeSpan=\"1\"");
    // Waiting for two answers shows that keep-alives repeat and are not sent just once.
    ASSERT_TRUE(Eventually([&] { return Client()->m_nHeartBeatAnswers.load() >= 2; }));
    EXPECT_GE(ReceivedWith(loaderkit::kHeartBeatReqNo), 2u);

    // The server stops answering: after (1 + 1) x 2 s + 2 s of silence the peer closes the link with code 21, and
    // the client hears of it through the closed-connection job.
    m_answers = Answers::Silent;
    // Set so that the check further down can show the flag being cleared when the connection ends.
    Client()->SetLogoutOnClose();
    // The silence needed is (1 + 1) x 2 + 2 = 6 s, well inside the 20 s this waits by default.
    kiv::rudiv::IJob* pClosed = NextDefault();
    ASSERT_NE(pClosed, nullptr);
    EXPECT_EQ(ClassOf(pClosed), "CTAJob_Closed");
    int nType = 0, nCode = 0;
    pClosed->Get("ErrType", &nType);
    pClosed->Get("ErrCode", &nCode);
    EXPECT_EQ(nType, 2);
    EXPECT_EQ(nCode, 21);
    EXPECT_EQ(Client()->GetLinkState(), TACLIENT_LINK_NONE);
    EXPECT_FALSE(Client()->m_bLogoutOnClose);
    EXPECT_FALSE(Client()->m_bSecureSession);
    pClosed->Release();
}

TEST_F(BasicJobsTest, CloseLogsOutOnlyWhenAskedAndAlwaysCloses)
{
    struct tagCASE
    {
        const char* lpszClass;
        bool bLogout;
        size_t nLogouts;
    };
    // A plain close logs out only with the flag set; CTAJob_CloseEx sends no logout even then.
    for (const tagCASE& c : {tagCASE{"CTAJob_Close", false, 0}, tagCASE{"CTAJob_Close", true, 1},
                             tagCASE{"CTAJob_CloseEx", true, 0}}) {
        SCOPED_TRACE(std::string(c.lpszClass) + (c.bLogout ? " with logout" : ""));
        // Each case gets a new server and client, so the counts of received and answered logouts
        // start from 0.
        Start();
        // Set by hand so that its clearing can be seen after the close.
        Client()->m_bSecureSession = true;
        if (c.bLogout)
            Client()->SetLogoutOnClose();
        EXPECT_EQ(Run(NewJob(c.lpszClass)), 0);
        EXPECT_EQ(ReceivedWith(loaderkit::kLogoutReqNo), c.nLogouts);
        // The handler adds 100 when it is called without a message, so an equal count also rules
        // that out.
        EXPECT_EQ(Client()->m_nLogoutAnswers.load(), static_cast<int>(c.nLogouts));
        // The close job has already finished in Run; this is the second job, which reports the end
        // of the connection.
        kiv::rudiv::IJob* pClosed = NextDefault();
        ASSERT_NE(pClosed, nullptr) << "the connection ends";
        EXPECT_EQ(ClassOf(pClosed), "CTAJob_Closed");
        pClosed->Release();
        EXPECT_EQ(Client()->GetLinkState(), TACLIENT_LINK_NONE);
        EXPECT_FALSE(Client()->m_bLogoutOnClose);
        EXPECT_FALSE(Client()->m_bSecureSession);
        // Without a connection there is nothing to close.
        EXPECT_EQ(Run(NewJob(c.lpszClass)), 0);
        // Called by hand because the next Start replaces server and engine. The framework's own
        // call after the last case then finds nothing left to stop.
        TearDown();
    }
}

TEST_F(BasicJobsTest, ClosedJobKeepsAConnectingClientConnecting)
{
    Start();
    // Puts the client back into the connecting state while its peer is still bound, as if a new
    // attempt were under way.
    Client()->SetLinkState(TACLIENT_LINK_CONNECTING);
    // A link transaction made for the peer's id and handed to it directly plays the end of the
    // link, without the server closing anything.
    tagSKEPTRANSACTION* pLink =
        m_engine.pEngine->DbgAllocTransaction(Peer()->m_dwPeerId, SKEPTT_LINK, 0, __FILE__, __LINE__);
    Peer()->OnTransactionProcess(Peer(), pLink);
    // The test allocated the transaction, so the test releases it.
    m_engine.pEngine->DbgReleaseVizuOvl(pLink, __FILE__, __LINE__);
    kiv::rudiv::IJob* pClosed = NextDefault();
    ASSERT_NE(pClosed, nullptr);
    EXPECT_EQ(ClassOf(pClosed), "CTAJob_Closed");
    // In the other tests the closed connection leaves the state at TACLIENT_LINK_NONE; here the
    // attempt in progress must not be overwritten.
    EXPECT_EQ(Client()->GetLinkState(), TACLIENT_LINK_CONNECTING);
    pClosed->Release();
}
