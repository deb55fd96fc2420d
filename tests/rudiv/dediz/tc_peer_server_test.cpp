// The trading peer against what servers send: the server-information answer into the peer's fields and the host
// cache, the server key's signature (accepted, missing, tampered), and pushes, requests and closes over real
// loopback sockets.

#include "tests/rudiv/dediz/TcFixture.h"
#include "tests/rudiv/dediz/TcServerInfo.h"

#include "peers/transport/TradeServer.h"
#include "security/TPKI.h"
#include "skepsock/vizumodel.h"
#include "support/Patience.h"

#include <filesystem>
#include <fstream>

using namespace tcfix;
using loopkit::TradeAnswer;
using loopkit::tagTRADEREPLY;
using loopkit::tagTRADEREQUEST;

namespace {

// A caller that records what the transport delivers to it.
class Recorder : public CVizuCaller {
public:
    // Holds copies of the transaction's fields, so a test can look at them after the callback has
    // returned, without keeping the transaction itself.
    struct Delivery {
        DWORD type;
        DWORD state;
        DWORD kind;
        DWORD code;
        std::string body;
    };
    // Reference counting does nothing because the test fixture owns the recorder. It therefore has
    // to outlive every transaction that reports to it.
    void CallerAddRef() override {}
    void CallerRelease() override {}
    void OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans) override
    {
        // The body starts empty and stays empty for connects, failures and answers that do not
        // unpack, so an empty body alone does not tell these apart.
        Delivery delivery{pTrans->m_eType, pTrans->m_eFuncState, pTrans->m_eErrKind, pTrans->m_dwErrCode, ""};
        auto* pTcPeer = dynamic_cast<CTcPeer*>(pPeer);
        // The order of the conditions matters: unpacking is tried only on a request that ended
        // normally on a CTcPeer. The body starts 16 bytes into the buffer, and m_dwPacker is taken
        // as its length without those 16 bytes.
        if (pTrans->m_eType == SKEPTT_REQUEST && pTrans->m_eFuncState == SKEPFS_NORMAL && pTcPeer &&
            pTcPeer->UnpackTransaction(pTrans, pTrans->m_pAnsMsg))
            delivery.body.assign(reinterpret_cast<char*>(pTrans->m_pAnsMsg->m_pBuf) + 16,
                                 pTrans->m_pAnsMsg->m_dwPacker);
        // The lock is taken only after unpacking, so a waiting test thread is not held up by it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deliveries.push_back(delivery);
        m_cond.notify_all();
    }
    // Counts deliveries since the recorder was made, not since the call, so one that came in
    // earlier satisfies the wait at once. Returns false when kPatience runs out first.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, support::kPatience, [&] { return m_deliveries.size() >= n; });
    }
    // Returns a copy made under the lock, so a test can index it while the transport is still
    // adding deliveries.
    std::vector<Delivery> Deliveries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Delivery> m_deliveries;
};

// The public half goes to disk as the root that the peer checks against; the private half stays in
// memory and is used only by Sign.
struct RootKey {
    tagPUBLICKEY pub{};
    tagPRIVATEKEY pri{};
};

// One root key for the whole suite: made once, written as the firm's ".pfx" in each test's home.
const RootKey& TheRootKey()
{
    // A function static is initialised once, on first use, so all tests share one key pair. It is
    // held by pointer and not deleted, which keeps the reference valid until the process ends.
    static RootKey* key = [] {
        auto* k = new RootKey;
        EXPECT_EQ(TPKI::GenerateKeysEx(&k->pub, &k->pri, PKITYPE_RSA, 4, 0, 0), 0);
        return k;
    }();
    return *key;
}

// Signs with the root's private key, so the result verifies only against the public key that SetUp
// writes. A failed signing returns an empty string: a negative length is raised to 0 before the
// cast, which would otherwise turn it into a huge size.
std::string Sign(const std::string& data)
{
    unsigned char sign[1024];
    const int n = PKI_GenerateSignature(data.data(), int(data.size()), sign, sizeof(sign), PKITYPE_RSA,
                                        &TheRootKey().pri, 7, false);
    EXPECT_GT(n, 0);
    return std::string(reinterpret_cast<char*>(sign), size_t(std::max(n, 0)));
}

// The firm code picks the root file, Certificate/123.pfx, so the two must change together. The
// port likewise appears in the name of the host cache file that is checked below.
constexpr DWORD kFirm = 123;
constexpr WORD kPort = 7708;

// Hands built answers straight to UpdateServerInfo with no socket involved. Host and port are
// therefore set by hand on the peer.
class TcServerInfoTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        std::filesystem::create_directories(m_home.path("Certificate"));
        // The file is the raw memory image of tagPUBLICKEY and nothing else. The stream is a
        // temporary, so it is flushed and closed at the end of this statement, before the client
        // and peer exist.
        std::ofstream(m_home.path("Certificate/123.pfx"), std::ios::binary)
            .write(reinterpret_cast<const char*>(&TheRootKey().pub), sizeof(tagPUBLICKEY));
        m_pClient = NewClient();
        m_pClient->SetQsid(kFirm, "QS");
        m_pPeer = NewPeer();
        std::strcpy(m_pPeer->m_szHost, "127.0.0.1");
        m_pPeer->m_nPort = kPort;
        m_pClient->SetPeerOfClient(m_pPeer, &m_pClient->m_lock);
    }
    // Runs the answer through the peer with a job of its own; the result and the job's error code.
    std::pair<bool, int> Take(const ServerInfo& info)
    {
        // A held job without consequences for the client's state, so that every case finds the client bound.
        auto* pJob = new CTcJob(&Model(), m_pClient, TCJOB_CALLBOARD, VIZUJOB_SYNC, TCJOBF_HELD, 0, nullptr);
        // Kept in a named variable because the peer is given a pointer into its bytes, which must
        // stay valid for the whole call.
        const std::string answer = info.Build();
        const bool bResult = m_pPeer->UpdateServerInfo(
            pJob, reinterpret_cast<const za50_get_server_info_ans*>(answer.data()), DWORD(answer.size()));
        int nCode = 0;
        // A refusal reports its reason through the job, so the code is read only after the job has
        // completed. An accepted answer leaves the code at 0, which is why the expected pair for
        // success is {true, 0}.
        if (!bResult) {
            EXPECT_TRUE(pJob->WaitForCompletion(10000));
            nCode = pJob->m_nErrCode;
        }
        // Released last, because the error code is read from the job above.
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        return {bResult, nCode};
    }
    // The smallest answer that passes the signature check: item 6 is the server key and item 29
    // the signature over exactly those 300 bytes. Changing either one afterwards breaks the match.
    ServerInfo Signed()
    {
        ServerInfo info;
        const std::string key(300, 'k');
        info.Item(6, key);
        info.Item(29, Sign(key));
        return info;
    }
    CTcClient* m_pClient = nullptr;
    CTcPeer* m_pPeer = nullptr;
};

// Each record is filled with its own character, so a shifted or swapped record shows up in a
// comparison. Records(2, 48, 'a') gives 48 times 'a' followed by 48 times 'b', 96 bytes in all.
std::string Records(size_t count, size_t size, char fill)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += std::string(size, char(fill + i));
    return out;
}

} // namespace

TEST_F(TcServerInfoTest, AnswerFillsThePeerAndTheHostCache)
{
    ServerInfo info = Signed();
    info.Dword(33, 936);
    info.Dword(34, 936);
    // One hour ahead of the local clock. The offset is later compared with a tolerance of five
    // seconds, because time passes between this line and the peer's own reading of the clock.
    int64_t tServer = int64_t(time(nullptr)) + 3600;
    info.Item(30, std::string(reinterpret_cast<char*>(&tServer), 8));
    // Each of these items carries its own number as its value, so a value stored in the wrong slot
    // is noticed: slot 2 of the server values must hold 45.
    info.Dword(31, 31), info.Dword(32, 32), info.Dword(45, 45), info.Dword(46, 46), info.Dword(47, 47);
    info.Item(3, "10.9.8.7:7709");
    // Two records of 48 bytes make the 96 bytes expected in table A. The next item sends 3 * 43 +
    // 2 = 131 bytes, of which table B keeps 129.
    info.Item(4, Records(2, 48, 'a'));
    info.Item(5, Records(3, 43, 'k') + "xx"); // a cut record is dropped
    tagSCINFO1 sc{};
    // The prefix is what the later lookup relies on: "600123" begins with "600", so it finds this
    // entry and returns its value 3.
    std::strcpy(sc.m_szName, "SH A");
    std::strcpy(sc.m_szPrefix, "600");
    sc.m_nValue = 3;
    info.Item(7, std::string(reinterpret_cast<char*>(&sc), sizeof(sc)));
    info.Item(8, "board one");
    info.Item(9, "board two");
    info.Item(14, "opt=1");
    info.Item(22, "alarm text");
    info.Item(24, "Display");
    info.Item(42, std::string(1, '\x02'));
    info.Dword(43, 3);
    info.Item(28, "PK-not-taken");
    ASSERT_EQ(Take(info), std::make_pair(true, 0));

    EXPECT_STREQ(m_pPeer->m_szServerCode, "SRV01");
    // Item 24 sends only "Display"; the part in brackets is added by the peer.
    EXPECT_STREQ(m_pPeer->m_szDisplayName, "Display(ECC1-7)");
    EXPECT_NEAR(double(m_pPeer->m_nClockOffset), 3600.0, 5.0);
    EXPECT_EQ(m_pPeer->m_adwServerValues[2], 45u);
    EXPECT_STREQ(m_pPeer->m_szOutsideHost, "10.9.8.7");
    EXPECT_EQ(m_pPeer->m_wOutsidePort, 7709);
    char text[64];
    EXPECT_STREQ(IPv6ToString(m_pPeer->m_InetIp, text, sizeof(text)), "10.1.2.3");
    EXPECT_EQ(m_pPeer->m_TableA.size(), 96u);
    EXPECT_EQ(m_pPeer->m_TableB.size(), 129u);
    EXPECT_EQ(m_pPeer->m_wLoginReqNo, 3017);
    EXPECT_EQ(m_pPeer->m_wFuncCallReqNo, 3018);
    EXPECT_TRUE(m_pPeer->m_bIsHasScntr && m_pPeer->m_bIs4XStyle && m_pPeer->m_bVipHost && m_pPeer->m_bLogin98);
    EXPECT_FALSE(m_pPeer->m_bIsHasIcntr);
    EXPECT_TRUE(m_pPeer->m_abSecurityModes[0] && m_pPeer->m_abSecurityModes[4] && m_pPeer->m_abSecurityModes[6] &&
                m_pPeer->m_abSecurityModes[7]);
    EXPECT_FALSE(m_pPeer->m_abSecurityModes[5]);
    EXPECT_EQ(m_pPeer->m_ePKIType, 2);
    EXPECT_TRUE(m_pPeer->m_bServerKeySet);
    BYTE cClass;
    short nValue;
    BYTE cByte;
    char cSigned;
    EXPECT_TRUE(m_pClient->GetZqxxByZqdm("600123", cClass, nValue, cByte, cSigned));
    EXPECT_EQ(nValue, 3);

    const auto alarms = Model().Reports("alarm");
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].text, "alarm text");
    EXPECT_EQ(alarms[0].a, 1u);
    // Items 8 and 9 arrive as two texts but must reach the model as a single report.
    const auto boards = Model().Reports("callboard");
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].text, "board one|board two|");
    EXPECT_EQ(boards[0].a, 1u);
    EXPECT_EQ(boards[0].b, 2u);

    // The host cache holds the durable part: a fresh peer of the same host reads it back.
    EXPECT_TRUE(std::filesystem::exists(m_work.path("DeDiz_Cache/HOST-127.0.0.1(7708)-2.TCS")));
    // Host and port are all that this peer shares with the first one, and they are enough to find
    // the cache entry.
    CTcPeer* pOther = NewPeer();
    std::strcpy(pOther->m_szHost, "127.0.0.1");
    pOther->m_nPort = kPort;
    DWORD cp1 = 0, cp2 = 0;
    EXPECT_TRUE(pOther->LoadCacheOfHost(cp1, cp2));
    EXPECT_EQ(cp1, 936u);
    EXPECT_EQ(pOther->m_TableA, m_pPeer->m_TableA);
    EXPECT_EQ(pOther->m_TableB, m_pPeer->m_TableB);
    EXPECT_EQ(pOther->m_ScInfos.size(), 48u);
    EXPECT_EQ(pOther->m_strCallboard[1], "board two");
    EXPECT_EQ(std::string(pOther->m_OptionBlock.begin(), pOther->m_OptionBlock.end()), "opt=1");
    EXPECT_TRUE(pOther->m_bServerKeySet);
    // Compares digests, which shows that the key read back from the cache is the same key and not
    // merely that some key is set.
    EXPECT_EQ(std::memcmp(pOther->GetServerKeyMD5().m_cbDigest, m_pPeer->GetServerKeyMD5().m_cbDigest, 16), 0);
    // Construction values come back with a reload: no request variants until the server says so.
    EXPECT_EQ(pOther->m_wLoginReqNo, 3006);
}

TEST_F(TcServerInfoTest, ServerKeySignatureIsRequired)
{
    // One row is a change to a properly signed answer, the two settings that decide whether a
    // signature is needed, and the outcome. 10015 stands for a missing signature, 10016 for one
    // that does not verify.
    struct Case {
        const char* name;
        std::function<void(ServerInfo&)> change;
        bool required;
        // The account's flag overrides the model's setting: 0 switches the check off and 1
        // switches it on, while 0xFFFFFFFF leaves the decision to the model.
        DWORD certificateFlag;
        std::pair<bool, int> expected;
    } cases[] = {
        {"signed", [](ServerInfo&) {}, true, 0xFFFFFFFF, {true, 0}},
        {"missing", [](ServerInfo& i) { i.items.erase(29); }, true, 0xFFFFFFFF, {false, 10015}},
        {"tampered key", [](ServerInfo& i) { i.items[6][5] ^= 1; }, true, 0xFFFFFFFF, {false, 10016}},
        {"tampered signature", [](ServerInfo& i) { i.items[29][7] ^= 1; }, true, 0xFFFFFFFF, {false, 10016}},
        {"off in the model", [](ServerInfo& i) { i.items.erase(29); }, false, 0xFFFFFFFF, {true, 0}},
        {"off for the account", [](ServerInfo& i) { i.items.erase(29); }, true, 0, {true, 0}},
        {"on for the account", [](ServerInfo& i) { i.items.erase(29); }, false, 1, {false, 10015}},
    };
    for (const Case& c : cases) {
        // Built anew for each row, because the change edits the answer in place. Both settings are
        // also written every time, since the model and the client keep them from the row before.
        ServerInfo info = Signed();
        c.change(info);
        Model().m_bServerKeySignRequired = c.required ? 1 : 0;
        m_pClient->m_dwCertificateFlag = c.certificateFlag;
        EXPECT_EQ(Take(info), c.expected) << c.name;
    }
    // A firm id without a root falls back to the root named by the server code of the answer, never to the
    // configured firm code.
    Model().m_bServerKeySignRequired = 1;
    m_pClient->m_dwCertificateFlag = 0xFFFFFFFF;
    m_pClient->SetQsid(999, "123");
    // Firm 999 has no root file, and neither has the server code SRV01 that the answer carries by
    // default. The configured "123" would name an existing root, so success here would mean the
    // wrong code was used.
    EXPECT_EQ(Take(Signed()), std::make_pair(false, 10016));
    m_pClient->SetQsid(999, "QS");
    ServerInfo named = Signed();
    // Overwrites the server code at offset 6 of the fixed part. The terminating zero is copied
    // too, so that "SRV01" becomes "123" and not "12301" or the like.
    std::memcpy(&named.fixed[6], "123\0", 4);
    EXPECT_EQ(Take(named), std::make_pair(true, 0));
}

TEST_F(TcServerInfoTest, ShortAndBrokenAnswersAreRefused)
{
    ServerInfo info = Signed();
    // The pointers below go into this string, while only the stated length shrinks. No job is
    // passed, so the refusal has to show in the return value alone.
    std::string answer = info.Build();
    // The extension image claims more than arrived, or the fixed part is cut.
    for (size_t cut : {answer.size() - 1, size_t(43), size_t(0)})
        EXPECT_FALSE(m_pPeer->UpdateServerInfo(nullptr, reinterpret_cast<const za50_get_server_info_ans*>(answer.data()),
                                               DWORD(cut)))
            << cut;
    // Items too short for their values count as absent; a damaged image yields no items.
    ServerInfo shortItems = Signed();
    // One byte where four are needed, then four where eight are needed, then one byte again for
    // item 43. The values checked below are therefore the defaults: code page 936, offset 0 and
    // request number 3006.
    shortItems.Item(33, "\x01");
    shortItems.Item(30, "1234");
    shortItems.Item(43, "\x07");
    EXPECT_EQ(Take(shortItems), std::make_pair(true, 0));
    EXPECT_EQ(m_pClient->m_dwRemoteCodePage, 936u);
    EXPECT_EQ(m_pPeer->m_nClockOffset, 0);
    EXPECT_EQ(m_pPeer->m_wLoginReqNo, 3006);
    std::string broken = Signed().Build();
    broken[44] = char(250); // more entries than the image has room for
    // With the image damaged, the signature item is lost as well. The check has to be off, or the
    // answer would be refused for the missing signature instead of being taken without items.
    Model().m_bServerKeySignRequired = 0;
    EXPECT_TRUE(m_pPeer->UpdateServerInfo(nullptr, reinterpret_cast<const za50_get_server_info_ans*>(broken.data()),
                                          DWORD(broken.size())));
}

TEST_F(TcServerInfoTest, HostCacheTablesNeedWholeRecords)
{
    CTcCacheStorage* pHost = Model().QueryCacheOfHost("127.0.0.1", kPort);
    ASSERT_NE(pHost, nullptr);
    // 96 bytes are two whole records of 48, but 50 bytes are one record of 43 and 7 left over. The
    // cache loader drops such a table entirely, unlike the server's answer, where only the cut
    // tail is lost.
    const std::string a = Records(2, 48, 'a'), b = Records(1, 50, 'b');
    pHost->SetData(0, reinterpret_cast<const BYTE*>(a.data()), DWORD(a.size()));
    pHost->SetData(1, reinterpret_cast<const BYTE*>(b.data()), DWORD(b.size()));
    // Only the first code page is stored, so the second one must come back as the default 936.
    pHost->SetData(224, 950);
    // The storage obtained by QueryCacheOfHost is given back before the peer opens the same host's
    // cache.
    Model().ReleaseCacheStorage(pHost);
    DWORD cp1 = 0, cp2 = 0;
    EXPECT_TRUE(m_pPeer->LoadCacheOfHost(cp1, cp2));
    EXPECT_EQ(cp1, 950u);
    EXPECT_EQ(cp2, 936u);
    EXPECT_EQ(m_pPeer->m_TableA.size(), 96u);
    EXPECT_TRUE(m_pPeer->m_TableB.empty());
}

// ---------------------------------------------------------------------------------------------------------------

namespace {

class TcPeerLinkTest : public ModelTest {
protected:
    // Waits for both ends: the connector's delivery shows that the client side is connected, and
    // WaitConnections shows that the server has accepted, so a test may push straight afterwards.
    void Connect(loopkit::CTradeServer& server)
    {
        ASSERT_TRUE(server.Start());
        m_pClient = NewClient();
        m_pPeer = NewPeer();
        m_pClient->SetPeerOfClient(m_pPeer, &m_pClient->m_lock);
        m_pPeer->ConnectEx("trade", "127.0.0.1", server.Port(), enumTCPTUNNELMODE(0), nullptr, nullptr, nullptr, 19,
                           &m_connector);
        ASSERT_TRUE(m_connector.WaitFor(1));
        ASSERT_EQ(m_connector.Deliveries()[0].state, SKEPFS_NORMAL);
        ASSERT_TRUE(server.WaitConnections(1));
    }
    void SendLoad(DWORD dwReqNo = 3000)
    {
        tagSKEPTRANSACTION* pTalking =
            m_pPeer->DbgAllocTcTalking(20, WORD(dwReqNo), SPREADBUF_SMALL, 0, 0, __FILE__, __LINE__);
        ASSERT_NE(pTalking, nullptr);
        // A marker at offset 40 of the body, behind the request head. The server must see it at
        // the same offset of the received body, which shows that packing and unpacking keep
        // positions.
        pTalking->m_pReqMsg->m_pBuf[TC_REQ_HEAD + 40] = 1;
        // The length of the body without the request head; the server sees it again as 48 in
        // m_wSent.
        pTalking->m_pReqMsg->m_dwPacker = 48;
        // The call also releases the transaction, so pTalking must not be used after it. The
        // answer or the failure arrives at m_caller.
        EXPECT_TRUE(m_pPeer->PackSendAndReleaseTransaction(pTalking, &m_caller));
    }
    // Two recorders keep the connect result apart from request results, so m_caller.WaitFor(1)
    // cannot be satisfied by the connect.
    Recorder m_connector, m_caller;
    CTcClient* m_pClient = nullptr;
    CTcPeer* m_pPeer = nullptr;
};

// Packs one tagged item into a polymer image and returns only the used part of the 4096-byte
// buffer. The data is copied first because SetData takes a pointer to non-const bytes.
std::string Image(unsigned char tag, const std::string& data)
{
    std::vector<unsigned char> buffer(4096);
    CPolymer image;
    image.Create(buffer.data(), unsigned(buffer.size()), 0);
    std::string copy = data;
    image.SetData(tag, reinterpret_cast<unsigned char*>(copy.data()), unsigned(copy.size()), nullptr);
    return std::string(reinterpret_cast<char*>(buffer.data()), image.GetUsedLength());
}

} // namespace

TEST_F(TcPeerLinkTest, RequestsAndPushesOverRealSockets)
{
    loopkit::CTradeServer server([](const tagTRADEREQUEST& request) -> std::vector<tagTRADEREPLY> {
        if (request.m_wReqNo == 3000)
            return {{TradeAnswer(request.m_dwTransId, 3000, loopkit::TradeLoadBody(5, 100, 0))}};
        return {};
    });
    Connect(server);
    SendLoad();
    ASSERT_TRUE(m_caller.WaitFor(1));
    EXPECT_EQ(m_caller.Deliveries()[0].body, loopkit::TradeLoadBody(5, 100, 0));
    const auto requests = server.Received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].m_cHead, 14);
    EXPECT_EQ(requests[0].m_wSent, 48);
    EXPECT_EQ(uint8_t(requests[0].m_strBody[40]), 1);

    // A kick notice cut short is dropped; whole pushes reach the model.
    server.Push(TradeAnswer(0, 4305, std::string(10, 'k')));
    std::string kick(48, '\0');
    kick[0] = 3;
    std::memcpy(&kick[35], "TERM01", 6);
    server.Push(TradeAnswer(0, 4305, kick));
    // A push of this kind begins with a 26-byte head, and the rest is the body. The 25-byte push
    // below is one byte short of a head and must not produce a job, which is why two jobs are
    // expected from three pushes.
    const std::string head(26, 'h');
    server.Push(TradeAnswer(0, 4302, head + "pushed body"));
    server.Push(TradeAnswer(0, 4302, std::string(25, 'h')));
    std::string empty(26, '\0');
    empty[0] = 1, empty[1] = 0x6B; // type 1, answer 107
    server.Push(TradeAnswer(0, 4302, empty + std::string(4, '\0')));
    const std::string image = Image(0, "front-end notice");
    // The layout is 12 bytes, then the image's length in four bytes, then the image itself.
    std::string frontEnd(12, '\0');
    const uint32_t cbImage = uint32_t(image.size());
    frontEnd += std::string(reinterpret_cast<const char*>(&cbImage), 4) + image;
    server.Push(TradeAnswer(0, 4300, frontEnd));
    std::string lying = frontEnd;
    // Byte 12 is the low byte of that length. Raising it to 255 makes the push claim more image
    // than it carries, so it must not yield a notice.
    lying[12] = char(0xFF);
    server.Push(TradeAnswer(0, 4300, lying));
    server.Push(TradeAnswer(0, 4300, frontEnd, 0x10, int(frontEnd.size()))); // marked compressed, is not
    server.Push(TradeAnswer(0, 4300, Deflate(frontEnd), 0x10, int(frontEnd.size())));
    // The second notice comes from the last push sent. Once it is there, the earlier pushes on the
    // same connection have had their turn, so the exact counts below also show that the bad ones
    // were dropped.
    ASSERT_TRUE(Model().WaitFor("frontend", 2));
    const auto kicks = Model().Reports("kick");
    ASSERT_EQ(kicks.size(), 1u);
    EXPECT_EQ(kicks[0].bytes, kick);
    EXPECT_EQ(kicks[0].client, m_pClient);
    const auto jobs = Model().Reports("job");
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].a, TCJOB_PUSHED);
    EXPECT_EQ(jobs[0].text, head);
    EXPECT_EQ(jobs[0].bytes, "pushed body");
    EXPECT_EQ(jobs[0].b, 10010u); // "pushed body" does not begin with a length that fits
    EXPECT_EQ(jobs[1].b, 10010u); // an empty body is refused and still delivered
    const auto notices = Model().Reports("frontend");
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].text, "front-end notice");
    EXPECT_EQ(notices[1].text, "front-end notice");
}

TEST_F(TcPeerLinkTest, ClosesMoveTheClientState)
{
    loopkit::CTradeServer server([](const tagTRADEREQUEST& request) -> std::vector<tagTRADEREPLY> {
        if (request.m_wReqNo == 3000) // half an answer, then the server goes
            return {{TradeAnswer(request.m_dwTransId, 3000, loopkit::TradeLoadBody(5, 100, 0)).substr(0, 20), true}};
        return {};
    });
    Connect(server);
    // Set before the request goes out, so that the connection is lost in the middle of a login.
    // That is what leads to LOSTINSTEP; a loss after login ends in LOST, as the heartbeat test
    // shows.
    m_pClient->SetClientState(TCSTATE_LOGGINGIN);
    SendLoad();
    ASSERT_TRUE(m_caller.WaitFor(1));
    // The pending request must not be left hanging: its caller hears of the failure when the
    // connection goes.
    EXPECT_NE(m_caller.Deliveries()[0].state, SKEPFS_NORMAL);
    ASSERT_TRUE(Model().WaitFor("reconnect", 1)); // the last thing the close does
    EXPECT_EQ(m_pClient->GetClientState(), TCSTATE_LOSTINSTEP);
    EXPECT_EQ(m_pClient->GetTcPeer(), nullptr);
    const auto closed = Model().Reports("closed");
    EXPECT_EQ(closed[0].a, TCSTATE_LOGGINGIN);
    // The report packs two values into b: the upper 32 bits tell whether the close is final, and
    // the low 16 bits carry the number of its cause.
    EXPECT_EQ(closed[0].b >> 32, 0u); // not final
    const auto reconnects = Model().Reports("reconnect");
    ASSERT_EQ(reconnects.size(), 1u);
    EXPECT_EQ(reconnects[0].a, TCRECONN_CLOSED);
}

TEST_F(TcPeerLinkTest, OwnCloseIsFinal)
{
    loopkit::CTradeServer server;
    Connect(server);
    m_pClient->SetClientState(TCSTATE_LOGGEDIN);
    // A close asked for by the client itself ends in CLOSED with the final flag set, and it must
    // not start a reconnect.
    m_pClient->Disconnect();
    ASSERT_TRUE(Model().WaitFor("closed", 1));
    EXPECT_EQ(m_pClient->GetClientState(), TCSTATE_CLOSED);
    EXPECT_EQ(Model().Reports("closed")[0].b >> 32, 1u);
    EXPECT_TRUE(Model().Reports("reconnect").empty());
}

TEST_F(TcPeerLinkTest, HeartbeatKeepsAliveOnceAndClosesSilentPeers)
{
    loopkit::CTradeServer server;
    Connect(server);
    // Sets both clocks together under the peer's lock. An activity time of 0 makes the peer look
    // idle, and a receive time of now keeps it from being taken as silent, so the two rules can be
    // tested separately.
    auto setClock = [&](uint64_t tActivity, uint64_t tRecv) {
        CAutoLock lock(&m_pPeer->m_lock);
        m_pPeer->m_tLastActivity = tActivity;
        m_pPeer->m_tLastRecv = tRecv;
    };
    const uint64_t tNow = Model().NowMilliseconds();
    // Not logged in: nothing is due.
    m_pPeer->m_nKeepAlivesInFlight = 1;
    // The count is preset to 1 so that later ticks find a keep-alive under way and make no job.
    // The timer is called by hand, so each step is exactly one tick.
    setClock(0, tNow);
    m_pClient->OnHeartBeatTimer();
    EXPECT_EQ(m_pPeer->m_nKeepAlivesInFlight.load(), 1);
    // Idle while one keep-alive is in flight: counted, but no second job is made.
    m_pClient->SetClientState(TCSTATE_LOGGEDIN);
    m_pClient->OnHeartBeatTimer();
    EXPECT_EQ(m_pPeer->m_nKeepAlivesInFlight.load(), 2);
    EXPECT_GT(m_pPeer->m_tLastKeepAlive.load(), 0);
    // Jobs queued on the peer hold it back when the model says so; recent activity too.
    Model().m_bKeepAliveJustNoQueue = 1;
    // The clocks still say idle here, so the queued job is the only thing that holds the
    // keep-alive back. Afterwards the queue is emptied and the activity time is set to now, which
    // tests the other reason alone.
    m_pPeer->m_nQueuedJobs = 1;
    m_pClient->OnHeartBeatTimer();
    EXPECT_EQ(m_pPeer->m_nKeepAlivesInFlight.load(), 2);
    m_pPeer->m_nQueuedJobs = 0;
    setClock(tNow, tNow);
    m_pClient->OnHeartBeatTimer();
    EXPECT_EQ(m_pPeer->m_nKeepAlivesInFlight.load(), 2);
    EXPECT_TRUE(Model().Reports("closed").empty());
    // Nothing received for longer than two periods and two seconds: the peer is closed as silent.
    Model().m_bNoZombieCheck = 1;
    // The same clock setting is used for two ticks: the first shows that m_bNoZombieCheck keeps
    // the peer, the second that clearing it lets the peer be closed.
    setClock(tNow, 0);
    m_pClient->OnHeartBeatTimer();
    EXPECT_EQ(m_pClient->GetTcPeer(), m_pPeer);
    Model().m_bNoZombieCheck = 0;
    m_pClient->OnHeartBeatTimer();
    ASSERT_TRUE(Model().WaitFor("reconnect", 1));
    EXPECT_EQ(Model().Reports("closed")[0].b & 0xFFFF, 21u);
    EXPECT_EQ(m_pClient->GetClientState(), TCSTATE_LOST);
}

TEST_F(TcPeerLinkTest, GenuinenessAndScoutStores)
{
    CTcPeer* pPeer = NewPeer();
    // The tick area holds at most 1,024 bytes; a longer tick is refused and the old one stays.
    std::string formula = "formula";
    // Exactly the limit, so it must still be accepted; the next tick is one byte longer.
    const std::string tick(1024, 't');
    EXPECT_TRUE(pPeer->UpdateXGuard(reinterpret_cast<BYTE*>(formula.data()), unsigned(formula.size()),
                                    reinterpret_cast<const BYTE*>(tick.data()), unsigned(tick.size())));
    EXPECT_NE(formula, "formula"); // unscrambled in place
    const std::string longer(1025, 'l');
    EXPECT_FALSE(pPeer->UpdateXGuardTick(reinterpret_cast<const BYTE*>(longer.data()), unsigned(longer.size())));
    EXPECT_FALSE(pPeer->UpdateXGuard(reinterpret_cast<BYTE*>(formula.data()), unsigned(formula.size()),
                                     reinterpret_cast<const BYTE*>(longer.data()), unsigned(longer.size())));
    BYTE out[8];
    // Preset to a value other than 0, so that the 0 expected below proves the call wrote it.
    unsigned int cbOut = 99;
    pPeer->GetXGuardCipher(out, sizeof(out), cbOut);
    EXPECT_EQ(cbOut, 0u);
    // The scout's payload: at most 262,144 bytes; the script follows its tag and length.
    uint64_t nSeed = 0;
    unsigned int nLimit = 0;
    pPeer->GetMalwareScoutLoadInfo(nSeed, nLimit);
    EXPECT_EQ(nLimit, 262144u);
    // Must match the peer's own mix: the version 2 and the number 77 are the same arguments that
    // UpdateMalwareScout gets below, and the seed comes from this peer. The product wraps at 32
    // bits: 2 * 0x9E3779B1 gives 0x3C6EF362, and XOR with 77 gives 0x3C6EF32F before the seed is
    // mixed in.
    const DWORD dwMix = (DWORD(2) * 0x9E3779B1u) ^ 77u ^ DWORD(nSeed);
    // The bytes before the tag show that it is searched for and need not come first. The length 5
    // ends the script before "tail". The explicit count of 4 keeps the zero bytes, at which a
    // plain literal would stop.
    std::string payload = std::string("head") + "VXJSCODE" + std::string("\x05\0\0\0", 4) + "alert" + "tail";
    // XORs with the four bytes of the mix in turn, lowest byte first. XOR undoes itself, so the
    // peer gets the plain payload back with the same operation.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(payload[i] ^ BYTE(dwMix >> (8 * (i % 4))));
    EXPECT_TRUE(pPeer->UpdateMalwareScout(2, 77, reinterpret_cast<BYTE*>(payload.data()), unsigned(payload.size())));
    ASSERT_NE(pPeer->GetXGuardNode()->m_pJSCode, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pPeer->GetXGuardNode()->m_pJSCode),
                          pPeer->GetXGuardNode()->m_cbJSCode),
              "alert");
    // Claims 0x50 = 80 bytes of script while only 5 follow. The payload is still accepted, but the
    // script from the previous one must be gone.
    std::string cut = std::string("VXJSCODE") + std::string("\x50\0\0\0", 4) + "short";
    for (size_t i = 0; i < cut.size(); ++i)
        cut[i] = char(cut[i] ^ BYTE(dwMix >> (8 * (i % 4))));
    EXPECT_TRUE(pPeer->UpdateMalwareScout(2, 77, reinterpret_cast<BYTE*>(cut.data()), unsigned(cut.size())));
    EXPECT_EQ(pPeer->GetXGuardNode()->m_pJSCode, nullptr); // its length runs past the payload
    std::vector<BYTE> huge(262145);
    EXPECT_FALSE(pPeer->UpdateMalwareScout(2, 77, huge.data(), unsigned(huge.size())));
    // The input callback answers the server value of item 45, and nothing else.
    pPeer->m_adwServerValues[2] = 0x01020304;
    BYTE value[4] = {};
    // The value is written low byte first, so the first byte of 0x01020304 is 4. Another selector,
    // or a buffer size other than four such as 3, is refused.
    EXPECT_TRUE(CTcPeer::AMW_Io(pPeer, 1, value, 4));
    EXPECT_EQ(value[0], 4);
    EXPECT_FALSE(CTcPeer::AMW_Io(pPeer, 2, value, 4));
    EXPECT_FALSE(CTcPeer::AMW_Io(pPeer, 1, value, 3));
}
