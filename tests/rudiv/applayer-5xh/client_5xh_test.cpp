// The HTTP-carried client over real sockets against the loopback server: balance, touch, shake and calls, their
// failures, and keep-alives.

#include "peers/transport/Http5xhServer.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/all/RudivAllClasses.h"
#include "rudiv/src/applayer-5xh/TAClient5XH.h"
#include "rudiv/src/applayer-5xh/TAJob5XH.h"
#include "tests/rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using loopkit::Answer5xhBody;
using loopkit::Answer5xhHttp;
using loopkit::CHttp5xhServer;
using loopkit::tag5XHREPLY;
using loopkit::tag5XHREQUEST;

namespace {

// GBK texts the jobs report.
const std::string kBadFormat = "\xCA\xFD\xBE\xDD\xB0\xFC\xB8\xF1\xCA\xBD\xB4\xED\xA1\xA3";
// These strings hold the exact bytes the jobs put into ErrInfo. The source spells them as escapes,
// so the comparison does not depend on the encoding of the file.
const std::string kUnsupported = "\xCA\xFD\xBE\xDD\xB0\xFC\xB2\xBB\xD6\xA7\xB3\xD6";
const std::string kTouchError = "SSLTouch\xB4\xED\xCE\xF3";
const std::string kBalanceError = "SSLBalance\xB4\xED\xCE\xF3";
const std::string kProtocolData = "\xD0\xAD\xD2\xE9\xCA\xFD\xBE\xDD\xB4\xED\xCE\xF3\xA1\xA3";
// The literal is split before the 0 because a hex escape takes every hex digit behind it: joined,
// the last byte would be read as the single escape \xC80, which does not fit a char.
const std::string kEmptyBody = "\xCA\xFD\xBE\xDD\xB3\xA4\xB6\xC8" "0";
const std::string kWrongClient = "\xB4\xED\xCE\xF3\xB5\xC4\xC1\xAC\xBD\xD3\xA1\xA3";
const std::string kKeyNotPinned = "\xB7\xFE\xCE\xF1\xC6\xF7\xB9\xAB\xD4\xBF\xB2\xBB\xB7\xFB";

// A family-11 client, to show that the jobs refuse other kinds.
class COtherClient : public CTAClient
{
    DECLARE_RTCLASS(COtherClient)
    COtherClient()
    {
        m_pIdentityClass = RTCLASS(CTAIdentityMC);
        m_nFamily = 11;
        m_cTypeMark = 11;
    }
};
IMPLEMENT_RTCLASS(COtherClient, CTAClient)

struct tagOUTCOME
{
    // Both codes start at -1, a value no test expects, so an outcome whose job was never created
    // cannot pass for a success with ErrType 0.
    int nErrType = -1;
    int nErrCode = -1;
    std::string strErrInfo;
    std::string strBody;
};

// Holds one loopback server, one engine and one 5XH client for each test. A test calls Start
// itself, because some choose the balancing mode, then opens the connection with Open or Secure
// and runs jobs through Run or Call. TearDown undoes it all, also after a Start that stopped
// halfway, which is why the raw pointers begin as null.
struct Client5xhTest : ::testing::Test
{
    static void SetUpTestSuite() { RegisterAllRudivClasses(); }

    // The server's root is the firm's root of the identity ("QhLoop.pfx" among the engine's roots).
    void Start(bool bSSLBalance = true)
    {
        // The server has to be listening before the engine is created, because its port is written
        // into the configuration below.
        m_pServer = std::make_unique<CHttp5xhServer>();
        ASSERT_TRUE(m_pServer->Start());
        ASSERT_EQ(mkdir(m_home.path("roots").c_str(), 0700), 0);
        ASSERT_TRUE(m_pServer->WriteRoot(m_home.path("roots/QhLoop.pfx")));
        // The configuration names a single host, the loopback server, so the connect job has one
        // candidate and its result is the result of that host. SSLBalance decides which request
        // the client balances with.
        const std::string config =
            std::string("<RIZaduze><DEDIZ Enable=\"0\"/><Balance SSLBalance=\"") + (bSSLBalance ? "YES" : "NO") +
            "\"/><LocalKey Path=\"QhTests/Rudiv5xh\"/><CertRoot><Root Path=\"roots\"/></CertRoot>"
            "<ClusterGroup><Cluster ID=\"1\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"" +
            std::to_string(m_pServer->Port()) + "\"/></Cluster></ClusterGroup></RIZaduze>";
        // The home directory is handed over as the engine's base, so the relative root path
        // "roots" in the configuration meets the directory made above.
        m_pIEngine = RuDiv_CreateInstanceEx(config.c_str(), int(config.size()), m_home.dir().c_str(), "");
        ASSERT_NE(m_pIEngine, nullptr);
        m_pEngine = static_cast<kiv::rudiv::Engine*>(m_pIEngine)->GetEngine();
        // The second client kind is registered before the engine starts. Only the test of refused
        // clients creates one.
        m_pEngine->SetClientKind("CT_INET", RTCLASS(COtherClient), nullptr);
        char szError[128] = {};
        ASSERT_TRUE(m_pIEngine->StartupEx(szError, sizeof szError)) << szError;
        m_pIClient = m_pIEngine->CreateClient("CT_5XH", 1);
        ASSERT_NE(Client(), nullptr);
        Client()->m_pIdentity->SetOEMName("QhLoop");
        m_pQueue = m_pIEngine->CreateJobQueue("calls", nullptr, nullptr, false, true);
        ASSERT_NE(m_pQueue, nullptr);
    }
    // A connection that never connects: enough for a job to reach its start step.
    void BindUnconnectedPeer(CTAClient* pClient)
    {
        CTAPeer* pPeer = m_pEngine->CreatePeer(pClient);
        ASSERT_NE(pPeer, nullptr);
        pClient->BindPeer(pPeer, &pClient->m_propertyLock);
        // Drops the reference that came with CreatePeer. The binding above holds its own, so the
        // client alone keeps the peer alive from here on.
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    }
    void TearDown() override
    {
        // The settings belong to no engine or client, so a key pin set by one test would still
        // hold in the next one without this reset.
        Set5xhSettings(tag5XHSETTINGS());
        if (m_pQueue)
            m_pQueue->Release();
        for (kiv::rudiv::IClient* pIClient : {m_pIClient, m_pIOther}) {
            // The cast of a null pointer gives null, so a client that was never created, as
            // m_pIOther in most tests, is skipped here.
            if (auto* pClient = dynamic_cast<CTAClient*>(pIClient)) {
                // The peer is unbound before the client is released, and both happen before the
                // engine that created them is shut down.
                pClient->BindPeer(nullptr, &pClient->m_propertyLock);
                pIClient->Release();
            }
        }
        if (m_pIEngine) {
            // The engine may exist without running, when StartupEx failed. Then it is only
            // released.
            if (m_pEngine->IsRunning())
                m_pIEngine->ShutdownEx(0);
            m_pIEngine->Release();
        }
        // The server goes last, so that the engine still has its other end while it shuts down its
        // connections.
        m_pServer.reset();
    }

    // Null when the client is missing or of another kind. Start asserts on this once, and the
    // tests then use the result without checking it.
    CTAClient5XH* Client() const { return dynamic_cast<CTAClient5XH*>(m_pIClient); }
    CTAPeer* Peer() const
    {
        // The query hands out a reference of its own, which is given back at once. The returned
        // pointer is therefore borrowed: it is good only as long as the client stays bound to this
        // peer, so the tests ask again each time instead of storing it.
        CVizuPeer* pPeer = Client()->QueryPeerOfClient(&Client()->m_propertyLock);
        if (pPeer)
            pPeer->DbgReleasePeerInstance(__FILE__, __LINE__); // the client keeps its own reference
        return dynamic_cast<CTAPeer*>(pPeer);
    }

    // Creates a job by its class name, lets the caller set its fields, executes it and copies the
    // results out. The results are read right after Execute, with no wait between, so a job has to
    // be complete when Execute returns. Without pIClient the job runs on the fixture's 5XH client.
    tagOUTCOME Run(const char* lpszClass, const std::function<void(kiv::rudiv::IJob*)>& setup = {},
                   kiv::rudiv::IClient* pIClient = nullptr)
    {
        tagOUTCOME outcome;
        kiv::rudiv::IJob* pJob =
            m_pIEngine->CreateJob(pIClient ? pIClient : m_pIClient, lpszClass, 0, 0, 0, m_pQueue);
        EXPECT_NE(pJob, nullptr) << lpszClass;
        if (!pJob)
            return outcome;
        // An empty function converts to false, so jobs without parameters need no setup.
        if (setup)
            setup(pJob);
        pJob->Execute();
        const char* lpszInfo = nullptr;
        const unsigned char* lpData = nullptr;
        int nLength = 0;
        pJob->Get("ErrType", &outcome.nErrType);
        pJob->Get("ErrCode", &outcome.nErrCode);
        pJob->Get("ErrInfo", &lpszInfo);
        // A std::string must not be built from a null pointer, so an absent text becomes an empty
        // one.
        outcome.strErrInfo = lpszInfo ? lpszInfo : "";
        // The body comes as pointer and length and is copied by that length, so a NUL byte within
        // it does not cut it.
        pJob->Get("Body", &lpData, &nLength);
        if (lpData)
            outcome.strBody.assign(reinterpret_cast<const char*>(lpData), size_t(nLength));
        // Only the connect job is asked for the ranking text. It is kept in the fixture, so Loads
        // still gives the figures of the last Open after other jobs have run.
        if (strcmp(lpszClass, "CTAJob_Open") == 0) {
            const char* lpszLoaderInfo = nullptr;
            pJob->Get("LoaderInfo", &lpszLoaderInfo);
            m_strLoaderInfo = lpszLoaderInfo ? lpszLoaderInfo : "";
        }
        // The texts and the body were read through pointers the job gave out, so everything is
        // copied into the outcome before this release.
        pJob->Release();
        return outcome;
    }
    // The connect job: its one candidate balances by the client's loader request.
    tagOUTCOME Open() { return Run("CTAJob_Open"); }
    // The load figures of the connect job's ranking line: load now, load max and base delay.
    std::string Loads() const
    {
        // Splits the first line of the ranking text at its bars. Nine fields are expected, and
        // those at index 5, 6 and 7 are joined: a load of 7 out of 250 with base delay 100 gives
        // "7/250/100".
        std::vector<std::string> fields;
        size_t nAt = 0;
        const std::string line = m_strLoaderInfo.substr(0, m_strLoaderInfo.find("\r\n"));
        for (size_t nBar; (nBar = line.find('|', nAt)) != std::string::npos; nAt = nBar + 1)
            fields.push_back(line.substr(nAt, nBar - nAt));
        // The last field has no bar behind it, so the loop leaves it over. Any count other than
        // nine gives an empty string, which fails the comparison in the test.
        fields.push_back(line.substr(nAt));
        return fields.size() == 9 ? fields[5] + "/" + fields[6] + "/" + fields[7] : "";
    }
    tagOUTCOME Call(int nFuncType, int nFuncID, const std::string& body)
    {
        // The lambda refers to the arguments of Call, which is enough because Run calls it and
        // finishes the job before returning.
        return Run("CTAJob_5xHttp", [&](kiv::rudiv::IJob* pJob) {
            pJob->Set("FuncType", nFuncType);
            pJob->Set("FuncID", nFuncID);
            pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), unsigned(body.size()));
        });
    }
    // Balance, touch and shake, each of them good.
    void Secure()
    {
        // The order is fixed: the touch needs the open connection, and the shake needs the server
        // key that the touch brings.
        ASSERT_EQ(Open().nErrType, 0);
        const tagOUTCOME touch = Run("CTAJob_5xhSSLTouch");
        ASSERT_EQ(touch.nErrType, 0) << touch.strErrInfo;
        const tagOUTCOME shake = Run("CTAJob_5xhSSLShake");
        ASSERT_EQ(shake.nErrType, 0) << shake.strErrInfo;
    }
    // The server answers the requests of a path with the text in an inner header (or the raw body).
    void AnswerPath(const std::string& prefix, const std::string& text, bool bEncrypted = false, bool bRaw = false)
    {
        // The script captures copies, because the server calls it long after AnswerPath has
        // returned. It stays in force until another script replaces it or SetScript({}) removes
        // it.
        m_pServer->SetScript([=](const tag5XHREQUEST& request, tag5XHREPLY& reply) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix. Other paths return false, which tells the server that the script has not
            // answered them.
            if (request.m_strPath.rfind(prefix, 0) != 0)
                return false;
            // An answer with an inner header repeats the serial of its request, read from bytes 5
            // to 8 with the lowest first: 04 03 02 01 gives 0x01020304. The casts to uint8_t keep
            // bytes from 0x80 up from being sign-extended into the higher ones. A raw answer has
            // no inner header and uses none of this.
            const std::string body =
                bRaw ? text : Answer5xhBody(text, uint32_t(uint8_t(request.m_strInner[5])) |
                                                      uint32_t(uint8_t(request.m_strInner[6])) << 8 |
                                                      uint32_t(uint8_t(request.m_strInner[7])) << 16 |
                                                      uint32_t(uint8_t(request.m_strInner[8])) << 24,
                                              0, bEncrypted);
            reply.m_strBytes = Answer5xhHttp(body);
            return true;
        });
    }

    // Declared first and so destroyed last, after TearDown has ended the engine that works in this
    // directory.
    TempDir m_home;
    std::unique_ptr<CHttp5xhServer> m_pServer;
    kiv::rudiv::IEngine* m_pIEngine = nullptr;
    // The same engine as m_pIEngine, seen from the inside. It holds no reference of its own and is
    // never released separately.
    CRIZaduze* m_pEngine = nullptr;
    kiv::rudiv::IClient* m_pIClient = nullptr;
    kiv::rudiv::IClient* m_pIOther = nullptr;
    kiv::rudiv::IJobQueue* m_pQueue = nullptr;
    std::string m_strLoaderInfo;
};

} // namespace

// Walks the whole road once, one request per step, and checks both ends: the state of the client
// after each job and the bytes the server received.
TEST_F(Client5xhTest, BalanceTouchShakeAndCallEndToEnd)
{
    Start();
    const std::string secret = "loop-session-key-for-this-test";
    m_pServer->SetSessionKey(secret);
    // All eight bytes differ, so the byte checks on the second call below would notice a wrong
    // order.
    m_pServer->SetSessionId(0x0102030405060708ull);

    m_pServer->SetLoad(7, 250);
    const tagOUTCOME open = Open();
    ASSERT_EQ(open.nErrType, 0) << open.strErrInfo;
    EXPECT_EQ(Loads(), "7/250/100") << m_strLoaderInfo;
    // The connection starts under the default key, without a client key pair.
    EXPECT_TRUE(Peer()->m_bDes3KeySet);
    EXPECT_FALSE(Peer()->m_bClientKeyValid);

    const tagOUTCOME touch = Run("CTAJob_5xhSSLTouch");
    ASSERT_EQ(touch.nErrType, 0) << touch.strErrInfo;
    EXPECT_EQ(Peer()->m_ePKIType, 1);
    EXPECT_EQ(Peer()->m_nKeyIndex, 4); // 1024 bits
    ASSERT_TRUE(Peer()->m_bServerKeySet);
    EXPECT_FALSE(Client()->IsSecureSession());

    const tagOUTCOME shake = Run("CTAJob_5xhSSLShake");
    ASSERT_EQ(shake.nErrType, 0) << shake.strErrInfo;
    EXPECT_TRUE(Client()->IsSecureSession());
    // Starts at 99 so that the 0 expected below proves that Get wrote the value. The shake alone
    // brings no session id; the first call's answer does.
    uint64_t nSession = 99;
    m_pIClient->Get("SessionID", &nSession);
    EXPECT_EQ(nSession, 0u);

    const tagOUTCOME call = Call(1, 2, "hello");
    ASSERT_EQ(call.nErrType, 0) << call.strErrInfo;
    EXPECT_EQ(call.strBody, "0|hello");
    m_pIClient->Get("SessionID", &nSession);
    EXPECT_EQ(nSession, 0x0102030405060708ull);

    const std::vector<tag5XHREQUEST> requests = m_pServer->Received();
    // Balance, touch, shake and call, one request each. The indexes below rely on exactly this
    // order.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].m_strPath, "/Session.dll?CMD=sslbalance");
    // Just the 20-byte inner header, with no payload behind it.
    EXPECT_EQ(requests[0].m_nContentLength, 20u);
    EXPECT_EQ(requests[1].m_strPath, "/Session.dll?CMD=ssltouch");
    EXPECT_EQ(requests[1].m_nContentLength, 20u);
    EXPECT_EQ(requests[2].m_strPath, "/Session.dll?CMD=sslshake");
    // The shake went under the default key: the server read the client's key text from it.
    EXPECT_EQ(requests[2].m_strPayload.rfind("skey=", 0), 0u);
    const tag5XHREQUEST& callRequest = requests[3];
    EXPECT_EQ(callRequest.m_strPath, "/Trade.dll?");
    // 31 characters of parameters and 5 of body, zero-filled to 48 and enciphered behind the 20-byte header.
    EXPECT_EQ(callRequest.m_nContentLength, 68u);
    EXPECT_NE(callRequest.m_strHead.find("Connection:Keep-Alive\r\nContent-Length:68\r\n\r\n"), std::string::npos);
    EXPECT_EQ(callRequest.m_strParams, "FUNCTYPE=1&FUNCID=2&BRANCHID=1&");
    EXPECT_EQ(callRequest.m_strBody, "hello");
    const std::string inner = callRequest.m_strInner;
    ASSERT_EQ(inner.size(), 20u);
    EXPECT_EQ(inner[1], 1);
    EXPECT_EQ(inner[3], 1);
    EXPECT_EQ(inner[17], '|');

    // The next call carries the session id the previous answer gave.
    ASSERT_EQ(Call(1, 2, "again").nErrType, 0);
    ASSERT_TRUE(m_pServer->WaitReceived(5));
    // The session id lies in bytes 9 to 16, lowest first, so 0x0102030405060708 begins with 0x08
    // and ends with 0x01.
    EXPECT_EQ(uint8_t(m_pServer->Received()[4].m_strInner[9]), 0x08);
    EXPECT_EQ(uint8_t(m_pServer->Received()[4].m_strInner[16]), 0x01);

    // The end of the connection takes the session id and the secure session with it.
    ASSERT_EQ(Run("CTAJob_CloseEx").nErrType, 0);
    // The state is cleared by the end of the connection, which may come after the close job has
    // returned. The loop waits up to 1000 times 10 ms, about ten seconds, and the checks below
    // then decide.
    for (int i = 0; i < 1000 && (Client()->GetSessionID() != 0 || Client()->IsSecureSession()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Client()->GetSessionID(), 0u);
    EXPECT_FALSE(Client()->IsSecureSession());
}

TEST_F(Client5xhTest, CallParametersCarryRequestAddressesAndTheSeparator)
{
    Start();
    // The separator has to be set before the connection is opened, because the requests name it in
    // their inner header and the answers are split at it.
    m_pIClient->Set("Separator", int('#'));
    m_pIClient->Set("BranchID", 7);
    m_pIClient->Set("HttpReqIP", "10.1.2.3");
    m_pIClient->Set("HttpReqMAC", "00-11-22-33-44-55");
    // A balance answer in the client's separator reads.
    Secure();
    EXPECT_EQ(Loads(), "5/100/100") << m_strLoaderInfo;
    m_pServer->SetCallHandler([](const tag5XHREQUEST&) { return std::string("E#-5#bad user"); });
    const tagOUTCOME call = Call(300, 4, "x");
    EXPECT_EQ(call.nErrType, 4);
    EXPECT_EQ(call.nErrCode, -5);
    EXPECT_EQ(call.strErrInfo, "bad user");
    const tag5XHREQUEST request = m_pServer->Received().back();
    // The server cuts the parameters behind the BRANCHID pair. The two addresses that follow it in
    // the client's parameter area therefore appear in front of the "x" in the body below.
    EXPECT_EQ(request.m_strParams, "FUNCTYPE=300&FUNCID=4&BRANCHID=7&");
    EXPECT_EQ(request.m_strBody, "10.1.2.3&00-11-22-33-44-55&x");
    EXPECT_EQ(request.m_strInner[17], '#');

    char szText[8];
    unsigned nSize = sizeof szText;
    m_pIClient->Get("HttpReqIP", szText, &nSize);
    EXPECT_EQ(std::string(szText, nSize), "10.1.2.3");
    // With room for only four characters the address is cut to "00-1" rather than refused.
    nSize = 4;
    m_pIClient->Get("HttpReqMAC", szText, &nSize);
    EXPECT_EQ(std::string(szText, nSize), "00-1");
    int nSeparator = 0;
    m_pIClient->Get("Separator", &nSeparator);
    EXPECT_EQ(nSeparator, '#');
}

TEST_F(Client5xhTest, CallAnswersAreJudgedByTheirText)
{
    Start();
    Secure();
    struct Row
    {
        std::string answer;
        int type;
        int code;
        std::string info;
        std::string body;
    };
    // An answer that begins with E and a readable code is the server's own error and keeps its
    // code, with an empty text if none follows, as in "E|17". An empty answer and one without a
    // status line both end in 10014.
    const Row rows[] = {
        {"0abc", 0, 0, "", "0abc"},
        {"E|-5|bad user", 4, -5, "bad user", ""},
        {"E|17", 4, 17, "", ""},
        {"no status line", 4, 10014, kBadFormat, ""},
        {"", 4, 10014, kBadFormat, ""},
    };
    for (const Row& row : rows) {
        m_pServer->SetCallHandler([&](const tag5XHREQUEST&) { return row.answer; });
        const tagOUTCOME call = Call(1, 2, "q");
        EXPECT_EQ(call.nErrType, row.type) << row.answer;
        EXPECT_EQ(call.nErrCode, row.code) << row.answer;
        EXPECT_EQ(call.strErrInfo, row.info) << row.answer;
        if (row.type == 0) {
            EXPECT_EQ(call.strBody, row.body);
        }
    }
    // Answers that are not a deciphered answer text.
    struct RawRow
    {
        std::string body;
        bool raw;
        bool encrypted;
        std::string info;
    };
    // Raw rows go out without an inner header, and their length decides. The first has 28
    // characters, more than the 20 of a header, and is reported as the server's text; "Server
    // Busy" has 11 and is only a bad format.
    const RawRow raws[] = {
        {"Server Busy, try again later", true, false, "Server Busy, try again later"}, // a text answer is the
                                                                                       // server's text
        {"Server Busy", true, false, kBadFormat},                     // shorter than an inner header
        {"E|3|plain error", false, false, "plain error"},             // not enciphered: read as it is
        {std::string(25, 'x'), false, true, kBadFormat},              // enciphered but not whole blocks
    };
    for (const RawRow& row : raws) {
        // The script answers ahead of the call handler that the loop above left in place.
        AnswerPath("/Trade.dll?", row.body, row.encrypted, row.raw);
        const tagOUTCOME call = Call(1, 2, "q");
        EXPECT_EQ(call.nErrType, 4) << row.body;
        EXPECT_EQ(call.strErrInfo, row.info) << row.body;
    }
}

TEST_F(Client5xhTest, CallsAreRefusedBeforeAnythingIsSent)
{
    Start();
    ASSERT_EQ(Open().nErrType, 0);
    // Before a shake the payload would travel under the default key.
    tagOUTCOME call = Call(1, 2, "secret");
    // Type 7 here marks a job that refused to send, where a bad answer from the server gives type
    // 4.
    EXPECT_EQ(call.nErrType, 7);
    EXPECT_EQ(call.nErrCode, 10018);
    Run("CTAJob_5xhSSLTouch");
    Run("CTAJob_5xhSSLShake");
    // The count is taken after touch and shake. Comparing it again below shows that neither
    // refused call reached the server.
    const size_t nSent = m_pServer->Received().size();
    call = Call(1, 2, "");
    EXPECT_EQ(call.nErrType, 7);
    EXPECT_EQ(call.nErrCode, 10018);
    EXPECT_EQ(call.strErrInfo, kEmptyBody);
    // Parameters beyond their area.
    m_pIClient->Set("HttpReqIP", std::string(1100, '9').c_str());
    call = Call(1, 2, "x");
    EXPECT_EQ(call.nErrCode, 10018);
    EXPECT_EQ(m_pServer->Received().size(), nSent);

    // The jobs run only on their own client kind.
    m_pIOther = m_pIEngine->CreateClient("CT_INET", 1);
    ASSERT_NE(dynamic_cast<CTAClient*>(m_pIOther), nullptr);
    // Without a peer the jobs would not get as far as the check of the client kind that is tested
    // here.
    BindUnconnectedPeer(dynamic_cast<CTAClient*>(m_pIOther));
    for (const char* lpszClass : {"CTAJob_5xhSSLTouch", "CTAJob_5xhSSLShake", "CTAJob_5xHttp"}) {
        const tagOUTCOME other = Run(lpszClass, {}, m_pIOther);
        EXPECT_EQ(other.nErrType, 7) << lpszClass;
        EXPECT_EQ(other.nErrCode, 10005) << lpszClass;
        EXPECT_EQ(other.strErrInfo, kWrongClient) << lpszClass;
    }
}

TEST_F(Client5xhTest, BalanceAnswersThatAreNotGoodLeaveTheServerOut)
{
    Start();
    struct Row
    {
        std::string body;
        bool raw;
        bool encrypted;
        std::string text;
    };
    // "I|" adds 2 bytes to the 20 of the inner header, which makes the 22 that are still too
    // short. "Service Unavailable" has 19 bytes, less than a header alone, and gets a text of its
    // own here, unlike a short answer to a call.
    const Row rows[] = {
        {"I|3|now=5&max=100", false, false, kBalanceError},
        {"I|0|now=5", false, false, kBalanceError},
        {"I|", false, false, kBadFormat}, // 22 bytes or less
        {"I|0|now=5&max=100", false, true, kUnsupported},
        {"Service Unavailable", true, false, kProtocolData},
    };
    for (const Row& row : rows) {
        AnswerPath("/Session.dll?CMD=sslbalance", row.body, row.encrypted, row.raw);
        // The one candidate's own error is the connect job's.
        const tagOUTCOME open = Open();
        EXPECT_EQ(open.nErrType, 7) << row.body;
        EXPECT_EQ(open.nErrCode, 10013) << row.body;
        EXPECT_EQ(open.strErrInfo, row.text) << row.body;
        // A failed connect leaves no link behind, so the next row can open the same client again.
        EXPECT_EQ(Client()->GetLinkState(), TACLIENT_LINK_NONE) << row.body;
    }
    // A server at load max 0 answers well but is never chosen.
    m_pServer->SetScript({});
    // The script is removed first, since otherwise it would go on answering in place of the server
    // and the load set here would not be seen.
    m_pServer->SetLoad(0, 0);
    EXPECT_NE(Open().nErrType, 0);
    m_pServer->SetLoad(5, 100);
    EXPECT_EQ(Open().nErrType, 0);
}

TEST_F(Client5xhTest, WithoutSecureBalancingAnyAnswerIsGood)
{
    Start(false);
    // The server would report 90 of 91, but this mode does not read the answer: the loads below
    // are the fixed 0 of 100, and the request is the one the keep-alive uses.
    m_pServer->SetLoad(90, 91);
    ASSERT_EQ(Open().nErrType, 0);
    EXPECT_EQ(Loads(), "0/100/100") << m_strLoaderInfo;
    EXPECT_EQ(m_pServer->Received().at(0).m_strPath, "/Trade.dll?FUNCTYPE=0&FUNCID=0");
}

TEST_F(Client5xhTest, TouchFailuresAndThePreferredPKIType)
{
    Start();
    ASSERT_EQ(Open().nErrType, 0);
    struct Row
    {
        std::string body;
        bool raw;
        bool encrypted;
        int code;
        std::string text;
    };
    // A code the server gives is passed on, and an unreadable one, as in "I|x", becomes 1. Answers
    // that cannot be used as a whole give 10014, including a good status with a key that does not
    // decode or has the wrong size.
    const Row rows[] = {
        {"E|5|type=1024", false, false, 5, kTouchError},
        {"I|x|type=1024", false, false, 1, kTouchError},
        {"I|", false, false, 10014, kBadFormat},
        {"I|0|type=1024&spki=1", false, true, 10014, kUnsupported},
        {"I|0|type=1024&pkey=!!!!&spki=1", false, false, 10014, kBadFormat},
        {"I|0|type=1000&pkey=QUJD&spki=1", false, false, 10014, kBadFormat}, // a size of no key
        {"I|0|type=1024&pkey=" + std::string(600, 'Q') + "&spki=1", false, false, 10014, kBadFormat},
        {"I|0|type=1024&pkey=" + std::string(5000, 'Q'), false, false, 10014, kBadFormat}, // over 4096 bytes
        {"Service temporarily unavailable", true, false, 10014, "Service temporarily unavailable"},
        {"busy", true, false, 10014, kBadFormat}, // shorter than an inner header
    };
    for (const Row& row : rows) {
        AnswerPath("/Session.dll?CMD=ssltouch", row.body, row.encrypted, row.raw);
        // One Open serves all rows, so a failed touch has to leave the client able to send the
        // next one.
        const tagOUTCOME touch = Run("CTAJob_5xhSSLTouch");
        EXPECT_EQ(touch.nErrType, 4) << row.body;
        EXPECT_EQ(touch.nErrCode, row.code) << row.body;
        EXPECT_EQ(touch.strErrInfo, row.text) << row.body;
    }
    m_pServer->SetScript({});
    // The preferred type is sent as an additional "&spki=2". Without a preference the path ends at
    // ssltouch, as the end-to-end test shows.
    Client()->m_pIdentity->SetIdealPKIType(2);
    ASSERT_EQ(Run("CTAJob_5xhSSLTouch").nErrType, 0);
    EXPECT_EQ(m_pServer->Received().back().m_strPath, "/Session.dll?CMD=ssltouch&spki=2");
}

TEST_F(Client5xhTest, APinnedServerKeyRefusesAnyOther)
{
    Start();
    ASSERT_EQ(Open().nErrType, 0);
    tag5XHSETTINGS settings;
    // Keeps the length of the real key and replaces only its first four characters, so the pin is
    // refused for its content and not for its size.
    settings.strServerKeyPin = "AAAA" + m_pServer->PublicKeyBase64().substr(4);
    Set5xhSettings(settings);
    tagOUTCOME touch = Run("CTAJob_5xhSSLTouch");
    EXPECT_EQ(touch.nErrType, 4);
    EXPECT_EQ(touch.strErrInfo, kKeyNotPinned);
    // A refused key is not stored at the peer, so no later shake could use it.
    EXPECT_FALSE(Peer()->m_bServerKeySet);
    settings.strServerKeyPin = m_pServer->PublicKeyBase64();
    Set5xhSettings(settings);
    touch = Run("CTAJob_5xhSSLTouch");
    EXPECT_EQ(touch.nErrType, 0) << touch.strErrInfo;
    EXPECT_TRUE(Peer()->m_bServerKeySet);
}

// Without a pin the key must come signed by the firm's root, as on the other roads: an unsigned key, a signature of
// other bytes, or a key of a firm whose root the client does not hold is refused and no key exchange follows.
TEST_F(Client5xhTest, WithoutAPinOnlyAKeySignedByTheFirmsRootIsTaken)
{
    Start();
    ASSERT_EQ(Open().nErrType, 0);
    struct Row
    {
        CHttp5xhServer::KeySignature eSignature;
        const char* lpszFirm;
        bool bTaken;
    };
    // The one row that is taken stands last. The third and fourth rows carry a good signature and
    // fail only because no root file exists under their firm name.
    const Row rows[] = {
        {CHttp5xhServer::KeySignature::None, "QhLoop", false},
        {CHttp5xhServer::KeySignature::Bad, "QhLoop", false},
        {CHttp5xhServer::KeySignature::Good, "OtherFirm", false},
        {CHttp5xhServer::KeySignature::Good, "", false},
        {CHttp5xhServer::KeySignature::Good, "QhLoop", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.lpszFirm) + " " + std::to_string(int(row.eSignature)));
        m_pServer->SetKeySignature(row.eSignature);
        Client()->m_pIdentity->SetOEMName(row.lpszFirm);
        // Clears the key of the connection, so that the flag checked below comes from this row's
        // touch.
        Peer()->SetServerPublicKey(nullptr, 0);
        const tagOUTCOME touch = Run("CTAJob_5xhSSLTouch");
        EXPECT_EQ(touch.nErrType, row.bTaken ? 0 : 4);
        EXPECT_EQ(touch.strErrInfo, row.bTaken ? "" : kKeyNotPinned);
        EXPECT_EQ(Peer()->m_bServerKeySet, row.bTaken);
        if (!row.bTaken) {
            EXPECT_NE(Run("CTAJob_5xhSSLShake").nErrType, 0) << "no shake without the server's key";
        }
    }
}

TEST_F(Client5xhTest, ShakeFailuresLeaveTheSessionInsecure)
{
    Start();
    ASSERT_EQ(Open().nErrType, 0);
    ASSERT_EQ(Run("CTAJob_5xhSSLTouch").nErrType, 0);
    struct Row
    {
        std::string body;
        int code;
        std::string text;
    };
    // The server's own error keeps its code and text, and a good status without a usable key gives
    // 10014. "junk" has no code to read and ends with 0 and no text, so only the type tells that
    // it failed.
    const Row rows[] = {
        {"E|9|denied", 9, "denied"},
        {"I|0|", 10014, kBadFormat},
        {"I|0|Key=not-a-key", 10014, kBadFormat},
        {"junk", 0, ""},
    };
    for (const Row& row : rows) {
        AnswerPath("/Session.dll?CMD=sslshake", row.body);
        const tagOUTCOME shake = Run("CTAJob_5xhSSLShake");
        EXPECT_EQ(shake.nErrType, 4) << row.body;
        EXPECT_EQ(shake.nErrCode, row.code) << row.body;
        EXPECT_EQ(shake.strErrInfo, row.text) << row.body;
        EXPECT_FALSE(Client()->IsSecureSession()) << row.body;
    }
    // A shake without a server key cannot encipher anything.
    Peer()->SetServerPublicKey(nullptr, 0);
    // With the key gone the job stops before sending, hence type 7 instead of the 4 of a bad
    // answer.
    const tagOUTCOME shake = Run("CTAJob_5xhSSLShake");
    EXPECT_EQ(shake.nErrType, 7);
    EXPECT_EQ(shake.nErrCode, 10018);
}

TEST_F(Client5xhTest, AFailedKeepAliveBecomesACompletedJob)
{
    Start();
    ASSERT_EQ(Open().nErrType, 0);
    struct Row
    {
        std::string body;
        bool raw;
        bool silent;
        int code;
        std::string text;
    };
    // A good answer is silent: it leaves nothing in the queue. In "E|x" the code cannot be read
    // and becomes 1, and "Gateway Timeout" with its 15 bytes is shorter than an inner header.
    const Row rows[] = {
        {"I|0|ok", false, true, 0, ""},
        {"E|7|busy", false, false, 7, "busy"},
        {"E|x", false, false, 1, ""},
        {"Gateway Timeout", true, false, 10014, "Alive"},
    };
    for (const Row& row : rows) {
        AnswerPath("/Trade.dll?FUNCTYPE=0&FUNCID=0", row.body, false, row.raw);
        const tagOUTCOME beat = Run("CTAJob_HeartBeat");
        // The heartbeat job succeeds in every row, even when the server reports an error. The
        // failure travels separately, as a completed job in the engine's default queue.
        EXPECT_EQ(beat.nErrType, 0) << row.body;
        DWORD nCode = 0;
        // A timeout of 0 does not wait, so the completion has to be queued by the time Run
        // returns.
        CVizuJob* pJob = m_pEngine->DefaultQueue().GetQueuedCompletionJob(0, &nCode);
        if (row.silent) {
            EXPECT_EQ(pJob, nullptr) << row.body;
        } else {
            ASSERT_NE(pJob, nullptr) << row.body;
            auto* pAlive = dynamic_cast<CTAJob_5xhKeepAlive*>(pJob);
            ASSERT_NE(pAlive, nullptr) << row.body;
            EXPECT_EQ(pAlive->m_nErrCode, row.code) << row.body;
            EXPECT_EQ(std::string(pAlive->m_szErrInfo), row.text) << row.body;
            // Not alive is a failure for whoever reads the completion.
            EXPECT_NE(pAlive->m_nErrType, 0) << row.body;
        }
        // A job taken from the queue belongs to the caller, who has to release it.
        if (pJob)
            pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
    EXPECT_EQ(m_pServer->Received().back().m_strPath, "/Trade.dll?FUNCTYPE=0&FUNCID=0");
}
