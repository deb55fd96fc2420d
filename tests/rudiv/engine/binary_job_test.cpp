/*
 * Runs raw binary jobs through a real engine against a server on the local machine and checks what
 * each job shows afterwards. The server's script turns a received request into replies; the job
 * writes its request into a peer's transaction, and the results are read back through the job's
 * keyed Get calls. Order matters: the server starts before the engine, job and client classes are
 * registered before they are used by name, and a peer must be bound and connected before a job can
 * reach the server. Close takes all this down again, so a table test can build a fresh set for
 * each row.
 */
#include "peers/transport/Family11Server.h"
#include "peers/transport/HttpServer.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/TABinaryJob.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"
#include "tests/rorezavo/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using loopkit::Answer11;
using loopkit::CFamily11Server;
using loopkit::CHttpServer;
using loopkit::Error11;
using loopkit::Frame11;
using loopkit::tagFRAME11;
using loopkit::tagFRAMEREPLY;

namespace {

// The client class that Start registers under "CT_INET". The type mark set here is the one the
// first test expects to find in the frame the server received.
class CFamily11Client : public CTAClient
{
    DECLARE_RTCLASS(CFamily11Client)
    CFamily11Client()
    {
        m_pIdentityClass = RTCLASS(CTAIdentityMC);
        m_nFamily = 11;
        m_cTypeMark = 11;
    }
};
IMPLEMENT_RTCLASS(CFamily11Client, CTAClient)

class CHttpClient : public CTAClient
{
    DECLARE_RTCLASS(CHttpClient)
    CHttpClient()
    {
        m_pIdentityClass = RTCLASS(CTAIdentityMC);
        // CRawJob tests the peer's m_nFamily for this value before it wraps the body in an HTTP
        // head.
        m_nFamily = TAFAMILY_HTTP;
    }
};
IMPLEMENT_RTCLASS(CHttpClient, CTAClient)

// A raw request: the job type is the request number, the job data the encryption wish; options and body as set.
class CRawJob : public CTABinaryJob
{
    DECLARE_RTCLASS(CRawJob)
    void OnJobStart(bool) override
    {
        // The cast gives null for a missing owner peer as well as for one of another class. No
        // transaction is then allocated, and the job ends with TAJOB_ERR_NO_TRANSACTION.
        auto* pPeer = dynamic_cast<CTAPeer*>(m_pOwnerPeer);
        // The casts keep 16 bits of the job type and 8 bits each of the option length and the job
        // data, so a test's values must fit: kReqNo is 2100, the wishes are 0 or 1, and the
        // longest option is three bytes.
        tagSKEPTRANSACTION* pTrans =
            pPeer ? pPeer->DbgAllocTATransaction(0, static_cast<unsigned short>(m_nJobType), SPREADBUF_MEDIUM,
                                                 static_cast<unsigned char>(m_nOption),
                                                 static_cast<unsigned char>(m_nData), __FILE__, __LINE__)
                  : nullptr;
        unsigned char* lpOptions = nullptr;
        unsigned char* lpBody = nullptr;
        unsigned int nOptions = 0, nRoom = 0;
        // Evaluated from left to right, so TransactionReqInfo is asked only about an allocated
        // transaction. It fills in where options and body go and how much room the body has.
        if (!pTrans || !pPeer->TransactionReqInfo(pTrans->m_pReqMsg, lpOptions, nOptions, lpBody, nRoom)) {
            if (pTrans)
                pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
            SignalJobAbortOnAppError(TAJOB_ERR_NO_TRANSACTION, "no transaction");
            return;
        }
        // Built from pointer and length, so zero bytes inside the body are kept.
        std::string body(reinterpret_cast<const char*>(m_pBody), m_nBody);
        // The transaction number travels in X-Tid, where the HTTP script reads it to mark its
        // answer. Content-Length counts the bare body, because body.size() is read before the
        // assignment: "question" gives 8, whatever the head adds.
        if (pPeer->m_nFamily == TAFAMILY_HTTP)
            body = "POST /q HTTP/1.1\r\nX-Tid: " + std::to_string(pTrans->m_dwTransId) +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // Checked after the HTTP head has been added, since the head uses up the same room. The
        // transaction has not been sent yet, so it must be discarded here before the job is
        // aborted.
        if (body.size() > nRoom) {
            pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
            SignalJobAbortOnAppError(TAJOB_ERR_NO_TRANSACTION, "no room");
            return;
        }
        if (m_nOption)
            memcpy(lpOptions, m_pOption, m_nOption);
        memcpy(lpBody, body.data(), body.size());
        // The count covers everything copied to lpBody, for HTTP the head as well. It has to be
        // set before the transaction is sent.
        pTrans->m_pReqMsg->m_dwPacker = static_cast<DWORD>(body.size());
        SendTransactionByPeer(pTrans, pPeer);
    }
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override
    {
        // Counted before the base class works on the step, so the number is already right if that
        // call completes the job and wakes the thread waiting in Execute.
        ++m_nAnswerSteps;
        CTABinaryJob::OnJobTransactionProcess(pPeer, pTrans);
    }

public:
    int m_nAnswerSteps = 0;
};
IMPLEMENT_RTCLASS(CRawJob, CTABinaryJob)

// Hears the outcome of the connect.
class CConnectWaiter : public CVizuCaller
{
public:
    // Both flags are set under the mutex before the notification, so WaitUp sees them change
    // together. A failed connect also sets m_bDone; only m_bUp tells the two outcomes apart.
    void OnTransactionProcess(CVizuPeer*, tagSKEPTRANSACTION* pTrans) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bDone = true;
        m_bUp = pTrans->m_eFuncState == SKEPFS_NORMAL;
        m_cv.notify_all();
    }
    // Reference counting does nothing here because the fixture's m_waiters owns the object and
    // decides when it goes.
    void CallerAddRef() override {}
    void CallerRelease() override {}
    bool WaitUp()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate also covers a connect that ended before this call: m_bDone is then true
        // and the wait returns at once. There is no time limit, so the test stays here until an
        // outcome arrives.
        m_cv.wait(lock, [this] { return m_bDone; });
        return m_bUp;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bDone = false;
    bool m_bUp = false;
};

// Cluster 1 is the one Open names when it creates the client.
constexpr char kConfig[] = "<RIZaduze><DEDIZ Enable=\"0\"/><ClusterGroup><Cluster ID=\"1\"/></ClusterGroup></RIZaduze>";
// Used as the job type, which CRawJob sends as the request number, so the same value is expected
// in the received frame and under "LastCmdNo".
constexpr unsigned short kReqNo = 2100;

std::string Deflate(const std::string& plain)
{
    // compressBound gives the largest size the stream can take. nOut holds the buffer's size going
    // into compress and the length really used coming out, which is why the string is cut
    // afterwards.
    uLongf nOut = compressBound(plain.size());
    std::string out(nOut, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &nOut, reinterpret_cast<const Bytef*>(plain.data()), plain.size());
    out.resize(nOut);
    return out;
}

// The codes start at -1 because 0 means success: the empty outcome that Call returns when no job
// could be made cannot pass for a good one.
struct tagOUTCOME
{
    int nErrType = -1;
    int nErrCode = -1;
    std::string strErrInfo;
    std::string strOption;
    std::string strBody;
    bool bBodyTerminated = false;
    unsigned short wLastCmdNo = 0;
    int nAnswerSteps = 0;
};

struct BinaryJobTest : ::testing::Test
{
    void Start(CFamily11Server::Script script)
    {
        auto pServer = std::make_unique<CFamily11Server>(std::move(script));
        // Taken before the move, since pServer is empty afterwards. The pointer is only borrowed
        // for Received() and is valid until Close destroys the server.
        m_pFamily11 = pServer.get();
        Open(std::move(pServer), RTCLASS(CFamily11Client));
    }
    void StartHttp(CHttpServer::Script script)
    {
        Open(std::make_unique<CHttpServer>(std::move(script)), RTCLASS(CHttpClient));
    }
    void Open(std::unique_ptr<loopkit::CLoopServer> pServer, const CRTClass* pClientClass)
    {
        // A failed ASSERT leaves only this function, with the later members still null; Close
        // tests each pointer and so can clear up after a setup that stopped halfway.
        m_pServer = std::move(pServer);
        ASSERT_TRUE(m_pServer->Start());
        m_pIEngine = RuDiv_CreateInstanceEx(kConfig, sizeof kConfig - 1, m_home.dir().c_str(), "");
        ASSERT_NE(m_pIEngine, nullptr);
        m_pEngine = static_cast<kiv::rudiv::Engine*>(m_pIEngine)->GetEngine();
        ASSERT_TRUE(m_pEngine->SetClientKind("CT_INET", pClientClass, nullptr));
        ASSERT_TRUE(m_pEngine->SetJobRTClass("CTAJob_RAW", RTCLASS(CRawJob)));
        char szError[128] = {};
        ASSERT_TRUE(m_pIEngine->StartupEx(szError, sizeof szError)) << szError;
        m_pIClient = m_pIEngine->CreateClient("CT_INET", 1);
        ASSERT_NE(m_pIClient, nullptr);
        // The tests read a job's outcome straight after Execute without any other wait, so they
        // depend on this queue being synchronous.
        m_pQueue = m_pIEngine->CreateJobQueue("calls", nullptr, nullptr, false, true);
        ASSERT_NE(m_pQueue, nullptr);
    }
    void Connect()
    {
        auto* pClient = dynamic_cast<CTAClient*>(m_pIClient);
        CTAPeer* pPeer = m_pEngine->CreatePeer(pClient);
        ASSERT_NE(pPeer, nullptr);
        pClient->BindPeer(pPeer, &pClient->m_propertyLock);
        // The state is set by hand before the connect has even begun. No job sees it too early,
        // because the tests create theirs for this connection only after Connect has returned from
        // WaitUp.
        pClient->SetLinkState(TACLIENT_LINK_CONNECTED);
        // The waiter outlives the engine: the transport still holds it for a moment after its last call.
        m_waiters.push_back(std::make_unique<CConnectWaiter>());
        // The vector holds pointers, so this reference and the address given to the transport stay
        // valid when later waiters are added.
        CConnectWaiter& waiter = *m_waiters.back();
        // A true result only means that the connect was started; whether it succeeded is heard
        // through the waiter.
        ASSERT_TRUE(pPeer->ConnectEx("f11", "127.0.0.1", m_pServer->Port(), enumTCPTUNNELMODE(0), nullptr, nullptr,
                                     nullptr, 0, &waiter));
        // Gives back the reference that came with CreatePeer; pPeer is not used after this line.
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
        ASSERT_TRUE(waiter.WaitUp());
    }
    void TearDown() override { Close(); }
    // Ends the engine and the server, so that a table row can start afresh.
    void Close()
    {
        // The pointers are nulled at the end, so TearDown can call Close again after a table row
        // has already done so.
        if (m_pQueue)
            m_pQueue->Release();
        if (auto* pClient = dynamic_cast<CTAClient*>(m_pIClient)) {
            // Unbound under the client's own lock: the engine's clear-up would take the model's lock first.
            pClient->BindPeer(nullptr, &pClient->m_propertyLock);
            m_pIClient->Release();
        }
        // m_pEngine is not cleared below, but it is read only while m_pIEngine is set, and Open
        // sets the two together. The running check covers an engine whose startup failed.
        if (m_pIEngine) {
            if (m_pEngine->IsRunning())
                m_pIEngine->ShutdownEx(0);
            m_pIEngine->Release();
        }
        m_pQueue = nullptr;
        m_pIClient = nullptr;
        m_pIEngine = nullptr;
        // Destroyed after the engine, so the server is still there while the engine shuts its
        // connections down.
        m_pServer.reset();
    }
    kiv::rudiv::IJob* NewJob(const std::string& option, const std::string& body, unsigned nWish = 0)
    {
        // The wish travels as the job data, which CRawJob passes on when it allocates the
        // transaction. The result may be null, and a job that is returned must be released by the
        // caller.
        kiv::rudiv::IJob* pJob = m_pIEngine->CreateJob(m_pIClient, "CTAJob_RAW", kReqNo, 0, nWish, m_pQueue);
        if (pJob) {
            if (!option.empty())
                pJob->Set("Option", reinterpret_cast<const unsigned char*>(option.data()), unsigned(option.size()));
            pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), unsigned(body.size()));
        }
        return pJob;
    }
    static tagOUTCOME Outcome(kiv::rudiv::IJob* pJob)
    {
        // Everything is copied out of the job, so the outcome stays usable after the job has been
        // released, as Call needs.
        tagOUTCOME outcome;
        const char* lpszInfo = nullptr;
        const unsigned char* lpData = nullptr;
        int nLength = 0;
        pJob->Get("ErrType", &outcome.nErrType);
        pJob->Get("ErrCode", &outcome.nErrCode);
        pJob->Get("ErrInfo", &lpszInfo);
        outcome.strErrInfo = lpszInfo ? lpszInfo : "";
        pJob->Get("Option", &lpData, &nLength);
        if (lpData)
            outcome.strOption.assign(reinterpret_cast<const char*>(lpData), size_t(nLength));
        pJob->Get("Body", &lpData, &nLength);
        if (lpData) {
            // The && keeps the byte just past the body from being read for a failed job.
            outcome.strBody.assign(reinterpret_cast<const char*>(lpData), size_t(nLength));
            // Only an answer's body is terminated; a job that never ran still shows its request.
            outcome.bBodyTerminated = outcome.nErrType == 0 && lpData[nLength] == 0;
        }
        pJob->Get("LastCmdNo", &outcome.wLastCmdNo);
        // Relies on the job coming from NewJob, whose class name Open has registered as CRawJob.
        outcome.nAnswerSteps = dynamic_cast<CRawJob*>(pJob)->m_nAnswerSteps;
        return outcome;
    }
    // Runs one job synchronously and gives its outcome.
    tagOUTCOME Call(const std::string& option, const std::string& body, const char* lpszComposite = "N",
                    unsigned nWish = 0)
    {
        kiv::rudiv::IJob* pJob = NewJob(option, body, nWish);
        if (!pJob)
            return {};
        // With "Y" the job hears the steps of an exchange one by one, the write of the request
        // included; the table rows that use "N" expect a single step.
        pJob->Set("Composite", lpszComposite);
        pJob->Execute();
        tagOUTCOME outcome = Outcome(pJob);
        pJob->Release();
        return outcome;
    }

    // Members are destroyed in reverse order, so the directory goes last, after the server and the
    // waiters.
    TempDir m_home;
    std::vector<std::unique_ptr<CConnectWaiter>> m_waiters;
    std::unique_ptr<loopkit::CLoopServer> m_pServer;
    CFamily11Server* m_pFamily11 = nullptr;
    kiv::rudiv::IEngine* m_pIEngine = nullptr;
    CRIZaduze* m_pEngine = nullptr;
    kiv::rudiv::IClient* m_pIClient = nullptr;
    kiv::rudiv::IJobQueue* m_pQueue = nullptr;
};

// Packs the frames into wire bytes in the order given. bSplit is copied to each reply; only the
// row with the fragments sets it.
std::vector<tagFRAMEREPLY> Replies(const std::vector<tagFRAME11>& frames, bool bSplit = false)
{
    std::vector<tagFRAMEREPLY> replies;
    for (const tagFRAME11& frame : frames)
        replies.push_back({Frame11(frame), bSplit});
    return replies;
}

} // namespace

TEST_F(BinaryJobTest, AJobMadeByClassNameTravelsToTheServerAndBack)
{
    // With an empty script the server sends the request's own option and body back, which is what
    // the expectations below rest on.
    Start({});
    Connect();
    const tagOUTCOME outcome = Call("opt", "hello, server");
    EXPECT_EQ(outcome.nErrType, 0);
    EXPECT_EQ(outcome.nErrCode, 0);
    EXPECT_EQ(outcome.strOption, "opt");
    EXPECT_EQ(outcome.strBody, "hello, server");
    EXPECT_TRUE(outcome.bBodyTerminated);
    EXPECT_EQ(outcome.wLastCmdNo, kReqNo);
    const std::vector<tagFRAME11> received = m_pFamily11->Received();
    // An ASSERT, because received[0] is read next and must exist.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].m_wReqNo, kReqNo);
    EXPECT_EQ(received[0].m_cTypeMark, 11);
    EXPECT_EQ(received[0].m_strOptions, "opt");
    EXPECT_EQ(received[0].m_strBody, "hello, server");
}

TEST_F(BinaryJobTest, AnswersAreCheckedAndTheFirstOneShown)
{
    // "请求被拒绝" in GBK as the server's text.
    const std::string kRefused = "\xC7\xEB\xC7\xF3\xB1\xBB\xBE\xDC\xBE\xF8";
    // In the rows, error type 4 goes with an error record sent by the server and carries its code,
    // while type 7 goes with answers that the client itself turns down.
    struct Row
    {
        const char* lpszName;
        const char* lpszComposite;
        std::function<std::vector<tagFRAMEREPLY>(const tagFRAME11&)> answer;
        int nErrType;
        int nErrCode;
        std::string strErrInfo; // compared when not empty
        std::string strBody;
        int nAnswerSteps;
    };
    const std::vector<Row> rows = {
        {"fragments complete once, on the final part", "Y",
         [](const tagFRAME11& r) {
             // The last argument numbers the parts, and the one with 100 ends the job. One step
             // for the write and three for the parts make 4, and the body shown is that of the
             // first part, "one", not "end".
             return Replies({Answer11(r, "one", 1), Answer11(r, "two", 2), Answer11(r, "end", 100)}, true);
         },
         0, 0, "", "one", 4}, // the write of the request is heard too
        {"the server's error record", "N",
         [&kRefused](const tagFRAME11& r) { return Replies({Error11(r, -3005, kRefused)}); }, 4, -3005, kRefused, "",
         1},
        {"an error record whose text runs to the frame's end",
         "N",
         [](const tagFRAME11& r) {
             // The record loses its last byte, yet "cut" is expected whole: a text without an end
             // mark is read up to the end of the frame.
             tagFRAME11 error = Error11(r, 77, "cut");
             error.m_strBody.pop_back();
             return Replies({error});
         },
         4, 77, "cut", "", 1},
        {"an error record cut before its code", "N",
         [](const tagFRAME11& r) {
             // Seven bytes are too few to reach the code, so the job still reports a server error,
             // but with code 0.
             tagFRAME11 error = Error11(r, 77, "");
             error.m_strBody.resize(7);
             return Replies({error});
         },
         4, 0, "", "", 1},
        {"an answer to another request", "N",
         [](const tagFRAME11& r) { return Replies({Answer11(r, "x", 100, kReqNo + 1)}); }, 7, 10007, "", "", 1},
        {"a compressed answer is inflated", "N",
         [](const tagFRAME11& r) {
             // The raw length is the inflated size, 3000 here, not the size of the deflated body.
             // Compression mark 3 is also what the client's own compressed requests carry.
             const std::string plain(3000, 'z');
             tagFRAME11 answer = Answer11(r, Deflate(plain));
             answer.m_cCompression = 3;
             answer.m_nRawLength = int(plain.size());
             return Replies({answer});
         },
         0, 0, "", std::string(3000, 'z'), 1},
        {"a compressed answer that does not inflate", "N",
         [](const tagFRAME11& r) {
             // The frame promises 400 bytes, but its 15 bytes are no zlib stream, so inflating
             // fails and the job ends with 10013.
             tagFRAME11 answer = Answer11(r, "not zlib at all");
             answer.m_cCompression = 3;
             answer.m_nRawLength = 400;
             return Replies({answer});
         },
         7, 10013, "\xCA\xFD\xBE\xDD\xBD\xE2\xB0\xFC\xB4\xED\xCE\xF3\xA1\xA3", "", 1},
        {"the session cipher without a session key", "N",
         [](const tagFRAME11& r) {
             // The frame is marked as encrypted with the session cipher, but no session key was
             // agreed, so it fails with the same code as a body that cannot be inflated.
             tagFRAME11 answer = Answer11(r, std::string(16, 'e'));
             answer.m_cEncryption = 1;
             return Replies({answer});
         },
         7, 10013, "", "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lpszName);
        // Each row gets its own server and engine, so nothing left by one failure reaches the
        // next. The script refers to row, which lives until Close has ended the server.
        Start([&row](const tagFRAME11& request, int) { return row.answer(request); });
        Connect();
        const tagOUTCOME outcome = Call("", "q", row.lpszComposite);
        EXPECT_EQ(outcome.nErrType, row.nErrType);
        EXPECT_EQ(outcome.nErrCode, row.nErrCode);
        if (!row.strErrInfo.empty()) {
            EXPECT_EQ(outcome.strErrInfo, row.strErrInfo);
        }
        // A failed job may still show its request as the body, so the body is compared only on
        // success.
        if (row.nErrType == 0) {
            EXPECT_EQ(outcome.strBody, row.strBody);
            EXPECT_TRUE(outcome.bBodyTerminated);
        }
        EXPECT_EQ(outcome.nAnswerSteps, row.nAnswerSteps);
        Close();
    }
}

TEST_F(BinaryJobTest, LastCmdNoIsTheFinalAnswersRequestNumber)
{
    // The final part is number 120 here where the table above uses 100, and the key must give the
    // request number 2100 rather than either part number.
    Start([](const tagFRAME11& r, int) { return Replies({Answer11(r, "a", 5), Answer11(r, "b", 120)}); });
    Connect();
    kiv::rudiv::IJob* pJob = NewJob("", "q");
    ASSERT_NE(pJob, nullptr);
    pJob->Set("Composite", "Y");
    pJob->Execute();
    EXPECT_EQ(Outcome(pJob).wLastCmdNo, kReqNo);
    pJob->Release();
}

TEST_F(BinaryJobTest, RequestFlagsReachTheWire)
{
    Start({});
    Connect();
    struct Row
    {
        const char* lpszCompress;
        const char* lpszNoEncrypt;
        unsigned nWish;
        int nCompression;
        int nEncryption;
    };
    // Wish 1 reaches the wire as encryption 2, unless NoEncrypt is "Y", which makes it 0.
    // Compression is decided separately: the last row still sends 3.
    const Row rows[] = {
        {"N", "N", 0, 0, 0},
        {"Y", "N", 0, 3, 0},
        {"yes", "N", 0, 0, 0}, // only a leading capital 'Y' counts
        {"N", "N", 1, 0, 2},
        {"N", "Y", 1, 0, 0},
        {"Y", "Y", 1, 3, 0},
    };
    const std::string body(200, 'b');
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.lpszCompress) + row.lpszNoEncrypt + std::to_string(row.nWish));
        kiv::rudiv::IJob* pJob = NewJob("", body, row.nWish);
        ASSERT_NE(pJob, nullptr);
        pJob->Set("Compress", row.lpszCompress);
        pJob->Set("NoEncrypt", row.lpszNoEncrypt);
        pJob->Execute();
        pJob->Release();
        // One server serves all rows and keeps every request, so the newest one is at the back.
        const tagFRAME11 request = m_pFamily11->Received().back();
        EXPECT_EQ(request.m_cCompression, row.nCompression);
        EXPECT_EQ(request.m_cEncryption, row.nEncryption);
        // The raw length is the size before packing, so it is 200 in each row. The body itself can
        // be compared only when it was neither compressed nor encrypted.
        EXPECT_EQ(request.m_nRawLength, int(body.size()));
        if (row.nCompression == 0 && row.nEncryption == 0) {
            EXPECT_EQ(request.m_strBody, body);
        }
    }
}

TEST_F(BinaryJobTest, TransportFailuresAndMissingConnections)
{
    // The reply has no bytes, and its last field makes the server close the link instead of
    // answering.
    Start([](const tagFRAME11&, int) { return std::vector<tagFRAMEREPLY>{{"", false, true}}; });
    kiv::rudiv::IJob* pJob = NewJob("", "q");
    ASSERT_NE(pJob, nullptr);
    // Run before Connect, so the client has no peer; the job must fail at once with 7 and 10005
    // and not wait for a connection.
    pJob->Execute();
    tagOUTCOME outcome = Outcome(pJob);
    EXPECT_EQ(outcome.nErrType, 7);
    EXPECT_EQ(outcome.nErrCode, 10005) << "no connection yet";
    pJob->Release();

    Connect();
    outcome = Call("", "q");
    EXPECT_TRUE(outcome.nErrType == 1 || outcome.nErrType == 2) << "the server closed the link: " << outcome.nErrType;
    EXPECT_NE(outcome.nErrCode, 0);
    char szText[128];
    // Type 1 or 2 is accepted above, so the expected text is built from the type and code that
    // really came back.
    snprintf(szText, sizeof szText,
             "\xCD\xA8\xD1\xB6\xB4\xED\xCE\xF3\xBB\xF2\xD5\xDF\xBF\xCD\xBB\xA7\xBB\xFA\xB4\xED\xCE\xF3(%d:%d)\xA1\xA3",
             outcome.nErrType, outcome.nErrCode);
    EXPECT_EQ(outcome.strErrInfo, szText);
}

TEST_F(BinaryJobTest, JobNotifyKeepsItsFirstSetting)
{
    Start({});
    kiv::rudiv::IJob* pJob = NewJob("", "q");
    ASSERT_NE(pJob, nullptr);
    // The same function is set twice with different counters, so the counters show which setting
    // was used. The job is never executed; CallJobNotify is called directly.
    static int nFirst = 0, nSecond = 0;
    auto first = [](kiv::rudiv::IJob*, void* p) { ++*static_cast<int*>(p); };
    void (*pfnFirst)(kiv::rudiv::IJob*, void*) = first;
    pJob->Set("JobNotify", pfnFirst, static_cast<void*>(&nFirst));
    pJob->Set("JobNotify", pfnFirst, static_cast<void*>(&nSecond));
    dynamic_cast<CTABinaryJob*>(pJob)->CallJobNotify();
    EXPECT_EQ(nFirst, 1);
    EXPECT_EQ(nSecond, 0);
    pJob->Release();
}

TEST_F(BinaryJobTest, CompressedHttpAnswersAreInflatedBehindTheirInnerHeader)
{
    // Thirteen characters and 5000 more make 5013 bytes.
    const std::string plain = "plain answer " + std::string(5000, 'p');
    struct Row
    {
        const char* lpszName;
        unsigned char cCompression;
        std::string strPayload;
        int nErrCode;
    };
    const Row rows[] = {
        {"compressed", 1, Deflate(plain), 0},
        {"not compressed", 0, plain, 0},
        {"not a zlib stream", 1, "garbage", 10013},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lpszName);
        StartHttp([&row](const std::string& head, const std::string&) {
            const size_t nAt = head.find("X-Tid: ");
            // The 7 skips "X-Tid: ", and stoul stops at the carriage return after the digits. A
            // request without the header gives 0.
            const uint32_t dwTid = nAt == std::string::npos ? 0 : uint32_t(std::stoul(head.substr(nAt + 7)));
            std::string inner(20, '\0');
            inner[2] = char(row.cCompression);
            // The number is written lowest byte first into bytes 5 to 8 of the inner header, so
            // that the client can match the answer to its request. For example, 258 becomes 2, 1,
            // 0, 0.
            for (int i = 0; i < 4; ++i)
                inner[5 + i] = char((dwTid >> (8 * i)) & 0xFF);
            return loopkit::tagHTTPREPLY{loopkit::HttpAnswer(200, inner + row.strPayload)};
        });
        Connect();
        const tagOUTCOME outcome = Call("", "question");
        EXPECT_EQ(outcome.nErrCode, row.nErrCode);
        if (row.nErrCode == 0) {
            // The 20 header bytes stay in front of the inflated text, so 5033 bytes are expected.
            // The ASSERT also guards the substr and index below.
            ASSERT_EQ(outcome.strBody.size(), 20 + plain.size());
            EXPECT_EQ(outcome.strBody.substr(20), plain);
            EXPECT_EQ(outcome.strBody[2], 0) << "the body is no longer compressed";
            EXPECT_TRUE(outcome.bBodyTerminated);
        }
        Close();
    }
}
