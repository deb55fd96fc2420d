/*
 * Tests one connection object of the engine, the peer, without any network traffic. The fixture
 * starts an engine with a small client kind of family 11 and creates a client and a peer for it.
 * The tests then build transactions by hand, pack and unpack them in place, or pass them to
 * OnTransactionProcess as if they had arrived. Jobs that result are picked up from the engine's
 * default queue and told apart by their runtime class. Timing rules are checked by passing in
 * times or by setting the peer's time stamps, so nothing has to sit out the real idle periods.
 */
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAJob.h"
#include "rudiv/src/TAPeer.h"
#include "tests/rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

// The smallest client kind that gives a family 11 peer. The first test finds the 11 set here in
// the peer, together with a Blowfish key that is already in place.
class CFamilyClient : public CTAClient
{
    DECLARE_RTCLASS(CFamilyClient)
    CFamilyClient()
    {
        m_pIdentityClass = RTCLASS(CTAIdentityMC);
        m_nFamily = 11;
        m_cTypeMark = 11;
    }
};
IMPLEMENT_RTCLASS(CFamilyClient, CTAClient)

constexpr char kConfig[] = "<RIZaduze><DEDIZ Enable=\"0\"/><ClusterGroup><Cluster ID=\"1\"/></ClusterGroup></RIZaduze>";

struct PeerTest : ::testing::Test
{
    void SetUp() override
    {
        // The length passed is sizeof minus 1, which leaves out the terminating zero of the array.
        m_pEngine = std::make_unique<CRIZaduze>(kConfig, static_cast<int>(sizeof kConfig - 1), "RIZaduze",
                                                m_home.dir().c_str(), "");
        m_pEngine->ReadXMLConfig(kConfig, static_cast<int>(sizeof kConfig - 1));
        // The kind is registered before the engine starts and before CreateClient asks for it by
        // the same name.
        ASSERT_TRUE(m_pEngine->SetClientKind("CT_INET", RTCLASS(CFamilyClient), nullptr));
        char error[128] = {};
        ASSERT_TRUE(m_pEngine->StartupEx(error, sizeof error)) << error;
        m_pClient = m_pEngine->CreateClient("CT_INET", 1);
        ASSERT_NE(m_pClient, nullptr);
        m_pPeer = m_pEngine->CreatePeer(m_pClient);
        ASSERT_NE(m_pPeer, nullptr);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the peer goes before its client, and both go before the engine
        // that made them shuts down.
        m_pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
        m_pClient->Release();
        m_pEngine->ShutdownEx(0);
    }
    // A request with the body in place and its raw length recorded.
    tagSKEPTRANSACTION* Request(const std::string& body, unsigned char cWish, unsigned char cOptions = 0)
    {
        tagSKEPTRANSACTION* pTrans =
            m_pPeer->DbgAllocTATransaction(0, 9803, SPREADBUF_MEDIUM, cOptions, cWish, __FILE__, __LINE__);
        if (!pTrans)
            return nullptr;
        unsigned char* lpOptions = nullptr;
        unsigned char* lpBody = nullptr;
        unsigned int nOptions = 0, nRoom = 0;
        // A body that does not fit still gives back the transaction, without the body, so the
        // caller has to discard it in that case too.
        if (!m_pPeer->TransactionReqInfo(pTrans->m_pReqMsg, lpOptions, nOptions, lpBody, nRoom) || body.size() > nRoom)
            return pTrans;
        memcpy(lpBody, body.data(), body.size());
        // Packing relies on this length: it later appears in header bytes 8 and 9, whatever the
        // body shrinks or grows to.
        pTrans->m_pReqMsg->m_dwPacker = static_cast<DWORD>(body.size());
        return pTrans;
    }
    void Discard(tagSKEPTRANSACTION* pTrans) { m_pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__); }

    TempDir m_home;
    std::unique_ptr<CRIZaduze> m_pEngine;
    CTAClient* m_pClient = nullptr;
    CTAPeer* m_pPeer = nullptr;
};

} // namespace

TEST_F(PeerTest, PacksByCompressionAndCipherAndUnpacksBack)
{
    EXPECT_EQ(m_pPeer->m_nFamily, 11);
    EXPECT_TRUE(m_pPeer->m_bBlowfishKeySet);
    // Having this key is not enough to use it: the peer has it for every row, but just the row
    // that sets up its header for triple DES is enciphered with it.
    m_pPeer->SetDes3Key("three-key-cipher", 3);
    struct Row
    {
        const char* lpszName;
        DWORD nMode;
        unsigned nSize;
        unsigned char cWish;
        bool bDes3;
        WORD wFlags;
        unsigned char cByte0; // compression and encryption bits of the header
        unsigned nSent;       // 0: whatever the compressor gives
    };
    // The low four bits of the first byte hold the family, 11. Bits 4 and 5 hold the compression
    // (0x30), the top two the cipher: 0x80 for Blowfish, 0xC0 for triple DES. In wFlags, 4 forces
    // compression and 8 switches the cipher off. The minimum of 1024 counts in mode 1 alone: 1023
    // bytes go plain there, while mode 2 compresses 100. A wish for the session cipher falls back
    // to Blowfish when there is no session key.
    const Row rows[] = {
        {"mode 1 below minimum", 1, 1023, 0, false, 0, 11, 1023},
        {"mode 1 at minimum", 1, 1024, 0, false, 0, 11 | 0x30, 0},
        {"Compress forces mode 0", 0, 10, 0, false, 4, 11 | 0x30, 0},
        {"Blowfish pads to 8", 0, 13, 1, false, 0, 11 | 0x80, 16},
        {"session wish without session key", 0, 13, 2, false, 0, 11 | 0x80, 16},
        {"triple DES pads to 48", 0, 13, 0, true, 0, 11 | 0xC0, 48},
        {"NoEncrypt sends plain", 0, 13, 2, false, 8, 11, 13},
        {"mode 2 always compresses and enciphers", 2, 100, 1, false, 0, 11 | 0x30 | 0x80, 0},
    };
    for (const Row& row : rows) {
        // The options stay with the peer from row to row, so each row sets them again.
        m_pPeer->m_PeerOpt.m_nCompressMode = row.nMode;
        m_pPeer->m_PeerOpt.m_nCompressMin = 1024;
        std::string body(row.nSize, '\0');
        // A pattern of seven letters compresses well, and as 7 does not divide the cipher block
        // sizes, shifted blocks would show in the comparison.
        for (unsigned i = 0; i < row.nSize; ++i)
            body[i] = static_cast<char>('a' + i % 7);
        // The 2 option bytes move the body to offset 16, behind the 14-byte header.
        tagSKEPTRANSACTION* pTrans = Request(body, row.cWish, 2);
        ASSERT_NE(pTrans, nullptr) << row.lpszName;
        tagSKEPMSG* pMsg = pTrans->m_pReqMsg;
        if (row.bDes3) {
            // Writes the header again with cipher 3, which Request was not asked for. The body
            // behind it has to stay as it is.
            ASSERT_TRUE(CTAFamily::TransactionInit(11, pMsg, 11, 3, pTrans->m_dwTransId, 2, 9803));
        }
        pTrans->m_wFlags = row.wFlags;
        ASSERT_TRUE(m_pPeer->PackTransaction(pTrans, pMsg)) << row.lpszName;
        EXPECT_EQ(pMsg->m_pBuf[0], row.cByte0) << row.lpszName;
        // Header numbers have their low byte first. Bytes 6 and 7 give the size as sent, bytes 8
        // and 9 the raw size.
        const unsigned nSent = pMsg->m_pBuf[6] | pMsg->m_pBuf[7] << 8;
        if (row.nSent) {
            EXPECT_EQ(nSent, row.nSent) << row.lpszName;
        }
        EXPECT_EQ(pMsg->m_pBuf[8] | pMsg->m_pBuf[9] << 8, static_cast<int>(row.nSize)) << row.lpszName;
        // For the 13-byte Blowfish row this is 14 + 2 + 16 = 32.
        EXPECT_EQ(pMsg->m_cbData, 14u + 2 + nSent) << row.lpszName;

        // Family 11 frames look the same both ways: the packed request unpacks back to its body.
        ASSERT_TRUE(m_pPeer->UnpackTransaction(pTrans, pMsg)) << row.lpszName;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pMsg->m_pBuf) + 16, row.nSize), body) << row.lpszName;
        // Unpacking also puts the raw size back into the sent size, 16 to 13 in that row, so the
        // padding is no longer counted as body.
        EXPECT_EQ(pMsg->m_pBuf[6] | pMsg->m_pBuf[7] << 8, static_cast<int>(row.nSize)) << row.lpszName;
        Discard(pTrans);
    }
}

TEST_F(PeerTest, WishesAndBrokenAnswers)
{
    // With this off and no session key, wish 2 has nothing to fall back on. The choice is already
    // in the header when Request returns, before anything is packed.
    m_pPeer->m_bBlowfishKeySet = false;
    tagSKEPTRANSACTION* pTrans = Request("plain", 2);
    ASSERT_NE(pTrans, nullptr);
    EXPECT_EQ(pTrans->m_pReqMsg->m_pBuf[0], 11) << "no key at all: plain";
    EXPECT_EQ(pTrans->m_pReqMsg->m_pBuf[10] | pTrans->m_pReqMsg->m_pBuf[11] << 8, 9803);
    EXPECT_NE(pTrans->m_pReqMsg->m_pBuf[1] | pTrans->m_pReqMsg->m_pBuf[2] << 8, 0) << "the transaction's id";

    // A body that claims to be compressed but is not a zlib stream does not unpack.
    tagSKEPMSG* pMsg = pTrans->m_pReqMsg;
    // Packing first gives a valid frame, so each refusal below comes from the one thing changed
    // after it.
    ASSERT_TRUE(m_pPeer->PackTransaction(pTrans, pMsg));
    pMsg->m_pBuf[0] |= 0x30;
    EXPECT_FALSE(m_pPeer->UnpackTransaction(pTrans, pMsg));
    // A Blowfish body that is not whole blocks does not unpack either.
    pMsg->m_pBuf[0] = 11 | 0x80;
    // The five bytes of "plain" are not a multiple of 8.
    EXPECT_FALSE(m_pPeer->UnpackTransaction(pTrans, pMsg));
    // Nor a frame shorter than its header says.
    pMsg->m_pBuf[0] = 11;
    pMsg->m_cbData = 16;
    // The header still announces 14 + 5 = 19 bytes, and 16 are there.
    EXPECT_FALSE(m_pPeer->UnpackTransaction(pTrans, pMsg));
    Discard(pTrans);

    // An HTTP-carried request goes as it is, even when compression is asked for.
    m_pPeer->m_nFamily = TAFAMILY_HTTP;
    m_pPeer->m_PeerOpt.m_nCompressMode = 2;
    tagSKEPTRANSACTION* pHttp = Request("POST /Session.dll HTTP/1.1\r\n\r\n", 0);
    ASSERT_NE(pHttp, nullptr);
    // Compression is asked for twice, by mode 2 and by this flag, and the family has to win over
    // both.
    pHttp->m_wFlags = 4;
    ASSERT_TRUE(m_pPeer->PackTransaction(pHttp, pHttp->m_pReqMsg));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pHttp->m_pReqMsg->m_pBuf), pHttp->m_pReqMsg->m_cbData),
              "POST /Session.dll HTTP/1.1\r\n\r\n");
    Discard(pHttp);
    // Put back because the frame checked below is a family 11 one.
    m_pPeer->m_nFamily = 11;

    const unsigned char frame[] = {11, 0, 0, 0, 0, 0, 5, 0, 5, 0, 1, 0, 0, 100, 'a', 'b', 'c', 'd', 'e'};
    // The result is the number of bytes needed. With 13 there is no whole header yet, so the
    // answer is its length, 14; with all bytes there it is 14 + 5 = 19.
    EXPECT_EQ(m_pPeer->OnTransactionSeparate(4096, frame, 13), 14u);
    EXPECT_EQ(m_pPeer->OnTransactionSeparate(4096, frame, sizeof frame), sizeof frame);
}

namespace {

// The jobs a peer makes by itself, finished the default way.
class CTestClosed : public CTAOriginJob
{
    // The three classes add nothing but a name of their own, which is how ClassOf shows which
    // registration the engine used.
    DECLARE_RTCLASS(CTestClosed)
};
IMPLEMENT_RTCLASS(CTestClosed, CTAOriginJob)
class CTestPushing : public CTAOriginJob
{
    DECLARE_RTCLASS(CTestPushing)
};
IMPLEMENT_RTCLASS(CTestPushing, CTAOriginJob)
class CTestRoute : public CTAOriginJob
{
    DECLARE_RTCLASS(CTestRoute)
};
IMPLEMENT_RTCLASS(CTestRoute, CTAOriginJob)

std::string ClassOf(kiv::rudiv::IJob* pJob)
{
    const char* lpszClass = nullptr;
    pJob->Get("ObjClsName", &lpszClass);
    return lpszClass ? lpszClass : "";
}

} // namespace

TEST_F(PeerTest, LinkEndsAndUnsolicitedFramesBecomeJobsOfTheCurrentPeerOnly)
{
    ASSERT_TRUE(m_pEngine->SetJobRTClass("CTAJob_Closed", RTCLASS(CTestClosed)));
    ASSERT_TRUE(m_pEngine->SetJobRTClass("CTAJob_Pushing", RTCLASS(CTestPushing)));
    ASSERT_TRUE(m_pEngine->SetJobRTClass("CTAJob_PushingX7ByRoute", RTCLASS(CTestRoute)));
    // Jobs are made for the client's current peer, so without this binding the pushes below would
    // yield none.
    m_pClient->BindPeer(m_pPeer, nullptr);
    auto push = [this](unsigned short wCommand) {
        tagSKEPTRANSACTION* pTrans = m_pEngine->DbgAllocTransaction(m_pPeer->m_dwPeerId, SKEPTT_PUSH, 0, __FILE__,
                                                                     __LINE__);
        tagSKEPMSG* pMsg = pTrans->m_pAnsMsg;
        ASSERT_TRUE(m_pEngine->ResizeMsgBuf(pMsg, SPREADBUF_SMALL, 0));
        const unsigned char frame[] = {11, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 2, 100, 'o', 'k'};
        memcpy(pMsg->m_pBuf, frame, sizeof frame);
        // The command goes in low byte first, 999 as 0xE7 and 0x03, and is repeated in m_wReqNo
        // below. A push that skips the receiving side has to fill in both.
        pMsg->m_pBuf[10] = static_cast<unsigned char>(wCommand);
        pMsg->m_pBuf[11] = static_cast<unsigned char>(wCommand >> 8);
        pMsg->m_cbData = sizeof frame;
        pMsg->m_wReqNo = wCommand;
        pMsg->m_eMsgType = 2;
        pTrans->m_pPeer = m_pPeer;
        m_pPeer->OnTransactionProcess(m_pPeer, pTrans);
        m_pEngine->DbgReleaseVizuOvl(pTrans, __FILE__, __LINE__);
    };
    unsigned nError = 0;
    push(200);
    // The queue is given up to 10000 to deliver. The job it returns belongs to the test, which
    // releases it.
    kiv::rudiv::IJob* pJob = m_pEngine->DefaultQueue().GetCompletionJob(10000, nError);
    ASSERT_NE(pJob, nullptr);
    EXPECT_EQ(ClassOf(pJob), "CTestRoute") << "registered for family 11, type 2, command 200";
    EXPECT_EQ(dynamic_cast<CTAOriginJob*>(pJob)->m_wLastCmdNo, 200);
    pJob->Release();
    push(999);
    pJob = m_pEngine->DefaultQueue().GetCompletionJob(10000, nError);
    ASSERT_NE(pJob, nullptr);
    EXPECT_EQ(ClassOf(pJob), "CTestPushing") << "an unregistered push";
    pJob->Release();

    tagSKEPTRANSACTION* pLink = m_pEngine->DbgAllocTransaction(m_pPeer->m_dwPeerId, SKEPTT_LINK, 0, __FILE__, __LINE__);
    m_pPeer->OnTransactionProcess(m_pPeer, pLink);
    pJob = m_pEngine->DefaultQueue().GetCompletionJob(10000, nError);
    ASSERT_NE(pJob, nullptr);
    EXPECT_EQ(ClassOf(pJob), "CTestClosed");
    pJob->Release();

    // Once the client has another connection, this peer's link end makes no job.
    CTAPeer* pNewer = m_pEngine->CreatePeer(m_pClient);
    m_pClient->BindPeer(pNewer, nullptr);
    // The same transaction made a job a moment ago, so the newer binding is the one difference.
    m_pPeer->OnTransactionProcess(m_pPeer, pLink);
    // That no job comes can be shown just by waiting, so this wait is short and is spent in full.
    EXPECT_EQ(m_pEngine->DefaultQueue().GetCompletionJob(300, nError), nullptr);
    m_pEngine->DbgReleaseVizuOvl(pLink, __FILE__, __LINE__);
    // The client lets go of the newer peer before the test releases it.
    m_pClient->BindPeer(nullptr, nullptr);
    pNewer->DbgReleasePeerInstance(__FILE__, __LINE__);
}

namespace {

// Atomic, because the test polls it while the engine's threads may be starting the job.
std::atomic<int> g_nKeepAlives{0};

// Counts its starts and stays open, as a keep-alive waiting for its answer.
class CTestHeartBeat : public CTAOriginJob
{
    DECLARE_RTCLASS(CTestHeartBeat)
    void OnJobStart(bool) override { g_nKeepAlives.fetch_add(1); }
};
IMPLEMENT_RTCLASS(CTestHeartBeat, CTAOriginJob)

} // namespace

TEST_F(PeerTest, KeepAliveWhenIdleOneAtATimeAndZombiesAfterTheSilence)
{
    m_pClient->BindPeer(m_pPeer, nullptr);
    const uint64_t tStart = 5000000;
    {
        // Both stamps change under the peer's lock, so that nobody sees one new and one old.
        CAutoLock lock(&m_pPeer->m_lock);
        m_pPeer->m_tLastActivity = tStart;
        m_pPeer->m_tLastRecv = tStart;
    }
    // Due after 30 s of idleness, the limit included: 29900 is too early and 30000 is not.
    EXPECT_FALSE(m_pPeer->KeepAliveDue(tStart + 29900));
    EXPECT_TRUE(m_pPeer->KeepAliveDue(tStart + 30000));
    EXPECT_FALSE(m_pPeer->IsZombie(tStart + 63999));
    EXPECT_TRUE(m_pPeer->IsZombie(tStart + 64000)) << "(1 + 30) x 2 s + 2 s";

    // A keep-alive the client kind cannot build fails, and its count is given back, so that a later keep-alive
    // is not held back for ever.
    m_pPeer->m_tLastActivity = 0;
    // Last activity at 0 makes a keep-alive due, while a receipt just now keeps the peer from
    // counting as a zombie.
    m_pPeer->m_tLastRecv = m_pEngine->NowMilliseconds();
    m_pPeer->OnHeartBeatTimer();
    // Waits up to 2000 x 5 ms = 10 s, and ends as soon as the count is back at 0.
    for (int i = 0; i < 2000 && m_pPeer->m_nKeepAlivesInFlight.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(m_pPeer->m_nKeepAlivesInFlight.load(), 0);

    // Registered after the failing case, which needs the engine's own keep-alive class.
    ASSERT_TRUE(m_pEngine->SetJobRTClass("CTAJob_HeartBeat", RTCLASS(CTestHeartBeat)));
    m_pPeer->OnHeartBeatTimer();
    // Checked without waiting: the timer call itself raises the count, before the job has started.
    EXPECT_EQ(m_pPeer->m_nKeepAlivesInFlight.load(), 1);
    m_pPeer->OnHeartBeatTimer();
    EXPECT_EQ(m_pPeer->m_nKeepAlivesInFlight.load(), 1) << "while one is out, no second";
    for (int i = 0; i < 2000 && g_nKeepAlives.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Two timer calls, one start: the second call made no job that is merely late to be counted.
    EXPECT_EQ(g_nKeepAlives.load(), 1);
    m_pClient->BindPeer(nullptr, nullptr);
}
