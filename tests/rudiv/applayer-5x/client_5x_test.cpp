// The engine's trading client kind over real sockets against the loopback trading site: the connect job with the
// kind's loader, the trading-protocol jobs created by class name through the engine (login, function, simple, raw
// and ZEDIR calls) with the login's key exchange keying the engine's connection, keep-alives with their record, a
// close from the trading model, and the failures of the jobs.

#include "tests/rudiv/dediz/TcLoginSite.h"

#include "peers/transport/LoopRootKey.h"
#include "peers/transport/TradeGuard.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAJobOpen.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/all/RudivAllClasses.h"
#include "rudiv/src/applayer-5x/TAClient5X.h"
#include "rudiv/src/applayer-5x/TAJobZA50.h"
#include "skepsock/sitefinder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tcfix;
using loopkit::CTradeSite;
using loopkit::tagTRADECALLANSWER;
using loopkit::tagTRADEREQUEST;
using loopkit::tagTRADESITE;

namespace {

// GBK texts the jobs report.
const std::string kNoModel = "DEDIZ \xC3\xBB\xD3\xD0\xC6\xF4\xD3\xC3";
const std::string kCancelled = "\xD7\xF7\xD2\xB5\xD2\xD1\xC8\xA1\xCF\xFB";
const std::string kBadZedir = "ZedIR\xBD\xE2\xCE\xF6\xCA\xA7\xB0\xDC\xA1\xA3";
const std::string kNotConnected = "\xC1\xAC\xBD\xD3\xCE\xB4\xBD\xA8\xC1\xA2";

constexpr uint16_t kW30Prepare = 0x0040, kW30PrepareExt = 0x0020, kW30InfoExt = 0x0400, kW30Token = 0x1000;
constexpr uint32_t kLoginVariant = 1, kCallVariant = 2, kFramed = 4;
constexpr uint32_t kSessionId = 0x01020304;
constexpr char kMachineInfo[] = "a;FIELD-TWO;c;d;e;f;g;h;00:1A:2B;j;k;GUID-12;m;n;o;12AB-34CD";

const std::vector<uint16_t> kLoginFields = {1206, 1203, 1251, 1235, 1236, 1237, 1238, 1239, 120,
                                            134,  125,  123,  138,  1248, 1214, 1303, 1216};
const std::vector<uint16_t> kCallFields = {1206, 1203, 1251, 1235, 800, 120, 134, 121, 125, 123, 138, 110};

Bytes LoginDict()
{
    return PackDict({{100, kLoginFields}, {101, {1212, 120, 122, 125, 1248, 110}}}, 0x0102);
}

// Function 112 (cache exchange), 1122 (shareholders), 908 (banks) answer the login's first calls; 300 is the
// function the tests call.
Bytes FuncDict0()
{
    std::vector<uint16_t> call = kCallFields;
    call.push_back(1207);
    call.push_back(1238);
    return PackDict({{112, kCallFields},
                     {113, {1250}},
                     {1122, kCallFields},
                     {1123, {123, 120}},
                     {908, kCallFields},
                     {909, {130, 131}},
                     {300, call},
                     {3006, {120, 125, 134, 138}},
                     {301, {7, 8}}},
                    0x0304, 0, {1250});
}

// A field of a framed call's request dataset (after its sub-header), read with the dictionary's structure.
std::string Field(const Bytes& body, const Bytes& packedDict, uint16_t wFunc, uint16_t wField)
{
    const size_t cbSub = body.size() >= 2 ? uint8_t(body[1]) : 0;
    Bytes dictBytes = packedDict;
    CIXDict dict;
    EXPECT_TRUE(dict.ImportFromBuf(dictBytes.data(), unsigned(dictBytes.size()), false, 0));
    if (body.size() < cbSub + 4)
        return "<short>";
    uint32_t n = 0;
    std::memcpy(&n, body.data() + cbSub, 4);
    if (n > body.size() - cbSub - 4)
        return "<short>";
    std::vector<unsigned char> text(body.begin() + long(cbSub + 4), body.begin() + long(cbSub + 4 + n));
    CIXCommon ds(&dict, static_cast<CWtCache*>(nullptr));
    if (!ds.CreateStructToNodeRead(wFunc, text.data(), n))
        return "<unreadable>";
    char value[260] = {};
    ds.GetItemValueFromID(wField, value, sizeof(value));
    return value;
}

const Bytes kSessionKey = "\x01session-key-16b";

// The public half of a fresh 512-bit server key, as the server information carries it.
Bytes ServerKey()
{
    tagPUBLICKEY pub{};
    tagPRIVATEKEY pri{};
    EXPECT_EQ(TPKI::GenerateKeys(&pub, &pri, 0, 512, 0), 0);
    return Bytes(reinterpret_cast<const char*>(pub.cbData), 260);
}

struct tagOUTCOME
{
    int nErrType = -1;
    int nErrCode = -1;
    std::string strErrInfo;
    std::string strBody;
};

// Who signs the site's public key: the firm's root, whose public half is the home's "Certificate/88.pfx"
// (88 is the client's firm id); the root named by the server code of the server information ("SRV01.pfx"); the
// root named by the client's firm code ("QS.pfx"); a root the client does not know; or nobody.
enum class KeySigner { FirmRoot, ServerCodeRoot, FirmCodeRoot, OtherRoot, Nobody };

struct tagSITEOPTIONS
{
    bool bScout = true;     // a scout code and an XGuard program come with the login
    KeySigner eSigner = KeySigner::FirmRoot;
    bool bByEntryPoint = false;
    bool bModel = true;     // the engine's trading model
    Bytes strLoad = loopkit::TradeLoadBody(1, 100, 0);
    bool bLog = false; // the engine log in the home folder, at debug level
};

class Client5xTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RegisterAllRudivClasses(); }

    void TearDown() override
    {
        if (m_pMirror)
            m_pEngine->GetTcCliModel()->DestroyPeer(m_pMirror);
        if (m_pQueue)
            m_pQueue->Release();
        if (auto* pClient = dynamic_cast<CTAClient*>(m_pIClient)) {
            pClient->BindPeer(nullptr, &pClient->m_propertyLock);
            m_pIClient->Release();
        }
        if (m_pIEngine) {
            if (m_pEngine->IsRunning())
                m_pIEngine->ShutdownEx(0);
            m_pIEngine->Release();
        }
        m_site.reset();
    }

    tagTRADESITE Site(const tagSITEOPTIONS& o)
    {
        ServerInfo info;
        info.fixed[25] = 2; // a 512-bit key of type 0
        info.Item(6, m_serverKey);
        if (o.eSigner != KeySigner::Nobody)
            info.Item(29, Root(o.eSigner).Sign(m_serverKey));
        info.fixed[30] = char((kW30Prepare | kW30PrepareExt | kW30InfoExt | kW30Token) & 0xFF);
        info.fixed[31] = char((kW30Prepare | kW30PrepareExt | kW30InfoExt | kW30Token) >> 8);
        info.Item(42, Bytes(1, '\0'));
        info.Dword(43, kLoginVariant | kCallVariant | kFramed);
        info.Dword(45, kSessionId);
        tagTRADESITE site;
        site.m_strServerInfo = EngineBlowfish(info.Build(), true);
        site.m_prepare = [this](const tagTRADEREQUEST& r) { return PrepareAnswer(r); };
        site.m_decipher = [this](const tagTRADEREQUEST& r) { return Plain(r); };
        site.m_strLoad = o.strLoad;
        site.m_strScout = Le32(0) + Le32(0);
        if (o.bScout) {
            const Bytes xguard = Image({{40, loopkit::ScrambleXGuardData(m_guard.XGuardData())},
                                        {41, m_guard.Tick(24, 2, 0x11223344, 0x01000010, "4660")}});
            site.m_strXGuard = Le32(0) + Le32(uint32_t(xguard.size())) + xguard;
        } else {
            site.m_strXGuard = Le32(0) + Le32(0);
        }
        site.m_strLoginInfo = ImageBody(0, 0, Image({{16, "[Trade]\n"}, {21, "Main branch"}, {39, "1"}}));
        site.m_astrDict[0] = FuncDict0();
        site.m_astrDict[1] = PackDict({{200, kCallFields}, {201, {7}}}, 0x0304);
        site.m_astrDict[2] = site.m_astrDict[1];
        for (int i = 0; i < 3; ++i)
            site.m_astrDictMd5[i] = Md5Of(site.m_astrDict[i]);
        site.m_strOther = Le32(0) + Le32(5) + "RAW-5";
        site.m_edit = [this, o](const tagTRADEREQUEST& r, int, Bytes body) {
            // The scout payload is scrambled with what the request tells: the peer's seed.
            if (r.m_wReqNo == 3016 && o.bScout && r.m_strBody.size() >= 4) {
                uint32_t dwSeed = 0;
                std::memcpy(&dwSeed, r.m_strBody.data(), 4);
                const Bytes scout =
                    loopkit::ScrambleScoutData(m_guard.ScoutData(), m_wScoutKind, m_nScoutValue, dwSeed);
                const Bytes image = Image({{44, scout}});
                return Le32(0) + Le32(uint32_t(image.size())) + image;
            }
            std::function<Bytes(const tagTRADEREQUEST&, Bytes)> edit;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                edit = m_edit;
            }
            return edit ? edit(r, std::move(body)) : body;
        };
        site.m_call = [this](uint16_t wFunc, int nPage, const tagTRADEREQUEST& r) { return Call(wFunc, nPage, r); };
        return site;
    }

    // The key negotiation answer: the session key wrapped under the client's public key that came enciphered with
    // the engine's Blowfish key; the login dictionary in the extension.
    Bytes PrepareAnswer(const tagTRADEREQUEST& r)
    {
        const KeyAnswer answer = KeyNegotiationAnswer(r.m_strBody, kSessionKey, LoginDict());
        if (!answer.wrapped.empty()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_wrapped = answer.wrapped;
        }
        return EngineBlowfish(answer.body, true);
    }

    // A request body as the site reads it: the session cipher (through a peer that takes the same wrapped key
    // with the client's private key) or the engine's Blowfish undone, and the body inflated.
    Bytes Plain(const tagTRADEREQUEST& r)
    {
        Bytes body = r.m_strBody;
        if ((r.m_cHead >> 5) == 1) {
            std::lock_guard<std::mutex> lock(m_mutex);
            CTcCliModel* pModel = m_pEngine ? m_pEngine->GetTcCliModel() : nullptr;
            if (!m_pMirror && pModel) {
                tagPUBLICKEY pub{};
                tagPRIVATEKEY pri{};
                EXPECT_TRUE(pModel->GetPeerKeys(0, 2, &pub, &pri));
                m_pMirror = pModel->CreatePeer(0, false);
                m_pMirror->SetPKIOptions(0, 2, 0, 0, false, false, 0, nullptr);
                m_pMirror->SetClientPKIKey(&pub, &pri);
                EXPECT_TRUE(m_pMirror->ExchangeSessionKey(reinterpret_cast<const BYTE*>(m_wrapped.data()),
                                                          int(m_wrapped.size())));
            }
            if (!m_pMirror)
                return "<no session key>";
            body.resize(body.size() + 64);
            const int n = m_pMirror->SessionDecrypt(reinterpret_cast<BYTE*>(body.data()), int(r.m_strBody.size()),
                                                    int(body.size()));
            if (n < 0)
                return "<not under the session key>";
            body.resize(size_t(n));
        } else if ((r.m_cHead >> 5) == 2) {
            body = OracleBlowfish(GetTcModelSettings().strBlowfishKey, body, false);
        }
        if (r.m_cHead & 0x10)
            return Inflate(body, r.m_wRaw);
        body.resize(std::min<size_t>(body.size(), r.m_wRaw));
        return body;
    }

    tagTRADECALLANSWER Call(uint16_t wFunc, int nPage, const tagTRADEREQUEST& r)
    {
        switch (wFunc) {
        case 100:
            if (r.m_strBody.find("10086") == Bytes::npos)
                return {-7, ""};
            return {0, AnswerText("0||1|||", {"12|10086|Zhang San|1|SESSION-1|F110|"})};
        case 112:
            return {0, AnswerText("0||1|||", {"CK-1|"})};
        case 1122:
            return {0, AnswerText("0||1|||", {"A123|10086|"})};
        case 908:
            return {0, AnswerText("0||1|||", {"ICBC|01|"})};
        case 300: {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(r);
            if (m_bRefuse300)
                return {0, AnswerText("-1|refused by the site|0|||", {})};
            return {0, AnswerText("0||2|||", {"x" + std::to_string(nPage) + "|7|", "y|8|"})};
        }
        default:
            return {-1, ""};
        }
    }

    void Start(const tagSITEOPTIONS& o = tagSITEOPTIONS())
    {
        m_site = std::make_unique<CTradeSite>(Site(o));
        ASSERT_TRUE(m_site->Start());
        std::filesystem::create_directories(m_home.path("Certificate"));
        ASSERT_TRUE(m_firmRoot.WritePublic(m_home.path("Certificate/88.pfx")));
        ASSERT_TRUE(m_serverCodeRoot.WritePublic(m_home.path("Certificate/SRV01.pfx")));
        ASSERT_TRUE(m_firmCodeRoot.WritePublic(m_home.path("Certificate/QS.pfx")));
        const std::string config =
            std::string("<RIZaduze><DEDIZ Enable=\"") + (o.bModel ? "1" : "0") + "\" HomePath=\"" + m_home.dir() +
            "\" WorkPath=\"" + m_work.dir() + "\"/>" +
            (o.bLog ? "<Log On=\"1\" Level=\"4\" Flush=\"YES\" Path=\"engine.log\"/>" : "") +
            "<Balance ByEPID=\"" + (o.bByEntryPoint ? "1" : "0") +
            "\"/><ClusterGroup><Cluster ID=\"1\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"" +
            std::to_string(m_site->Port()) + "\"/></Cluster></ClusterGroup></RIZaduze>";
        m_pIEngine = RuDiv_CreateInstanceEx(config.c_str(), int(config.size()), m_home.dir().c_str(),
                                            m_home.dir().c_str());
        ASSERT_NE(m_pIEngine, nullptr);
        m_pEngine = static_cast<kiv::rudiv::Engine*>(m_pIEngine)->GetEngine();
        char szError[128] = {};
        ASSERT_TRUE(m_pIEngine->StartupEx(szError, sizeof szError)) << szError;
        m_pIClient = m_pIEngine->CreateClient("CT_5X", 1);
        ASSERT_NE(Client(), nullptr);
        m_pIClient->Set("MachineInfo", kMachineInfo);
        m_pIClient->Set("QSID", 88u, "QS");
        if (CTcClient* pTc = Client()->GetTcClient()) {
            pTc->SetClientAccount(8, "10086", "jy-secret", "tx-secret");
            m_wScoutKind = pTc->GetClientType();
            m_nScoutValue = unsigned(pTc->GetReleaseVer()) << 16 | pTc->GetClientVer();
        }
        m_pQueue = m_pIEngine->CreateJobQueue("open", nullptr, nullptr, false, true);
        ASSERT_NE(m_pQueue, nullptr);
    }

    CTAClient5X* Client() const { return dynamic_cast<CTAClient5X*>(m_pIClient); }

    static tagOUTCOME Read(kiv::rudiv::IJob* pJob)
    {
        tagOUTCOME outcome;
        const char* lpszInfo = nullptr;
        const unsigned char* lpData = nullptr;
        int nLength = 0;
        pJob->Get("ErrType", &outcome.nErrType);
        pJob->Get("ErrCode", &outcome.nErrCode);
        pJob->Get("ErrInfo", &lpszInfo);
        outcome.strErrInfo = lpszInfo ? lpszInfo : "";
        pJob->Get("Body", &lpData, &nLength);
        if (lpData && nLength > 0)
            outcome.strBody.assign(reinterpret_cast<const char*>(lpData), size_t(nLength));
        return outcome;
    }

    tagOUTCOME Open()
    {
        kiv::rudiv::IJob* pJob = m_pIEngine->CreateJob(m_pIClient, "CTAJob_Open", 0, 0, 0, m_pQueue);
        EXPECT_NE(pJob, nullptr);
        if (!pJob)
            return {};
        pJob->Execute();
        const tagOUTCOME outcome = Read(pJob);
        pJob->Release();
        return outcome;
    }

    // A trading job by class name, executed; its completion comes from the engine's default queue.
    tagOUTCOME Run(const char* lpszClass, const std::function<void(kiv::rudiv::IJob*)>& setup = {},
                   bool bCancelFirst = false, const std::function<void(kiv::rudiv::IJob*)>& after = {})
    {
        kiv::rudiv::IJob* pJob = m_pIEngine->CreateJob(m_pIClient, lpszClass, 0, 0, 0, nullptr);
        EXPECT_NE(pJob, nullptr) << lpszClass;
        if (!pJob)
            return {};
        if (setup)
            setup(pJob);
        if (bCancelFirst)
            pJob->Cancel();
        pJob->Execute();
        // Other completions (the end of a closed connection) may come first: they are passed over.
        CVizuJob* pDone = nullptr;
        for (;;) {
            DWORD nCode = 0;
            pDone = m_pEngine->DefaultQueue().GetQueuedCompletionJob(20000, &nCode);
            if (!pDone || JobToIJob(pDone) == pJob)
                break;
            pDone->DbgReleaseJobInstance(__FILE__, __LINE__);
        }
        EXPECT_NE(pDone, nullptr) << lpszClass;
        const tagOUTCOME outcome = Read(pJob);
        if (after)
            after(pJob);
        if (pDone)
            pDone->DbgReleaseJobInstance(__FILE__, __LINE__);
        pJob->Release();
        return outcome;
    }

    tagOUTCOME Login()
    {
        const tagOUTCOME open = Open();
        EXPECT_EQ(open.nErrType, 0) << open.strErrInfo;
        return Run("CTAJob_ZA50_Login");
    }

    // Closes the connection and opens a new one: the trading client is bound again in state 5.
    void Reconnect()
    {
        kiv::rudiv::IJob* pClose = m_pIEngine->CreateJob(m_pIClient, "CTAJob_Close", 0, 0, 0, m_pQueue);
        ASSERT_NE(pClose, nullptr);
        pClose->Execute();
        pClose->Release();
        ASSERT_EQ(Open().nErrType, 0);
    }

    tagOUTCOME Zedir(const char* lpszClass, const std::string& text, int nFuncType = 0,
                     const std::function<void(kiv::rudiv::IJob*)>& after = {}, int nFuncId = 300)
    {
        return Run(
            lpszClass,
            [&](kiv::rudiv::IJob* pJob) {
                if (std::string(lpszClass) == "CTAJob_ZA50_ZEDIR")
                    pJob->Set("FuncID", nFuncId);
                pJob->Set("FuncType", nFuncType);
                pJob->Set("Body", reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
            },
            false, after);
    }

    tagOUTCOME FuncCall(uint16_t wFunc, const std::function<void(kiv::rudiv::IJob*)>& more = {})
    {
        return Run("CTAJob_ZA50_FuncCall", [&](kiv::rudiv::IJob* pJob) {
            pJob->Set("FuncID", int(wFunc));
            pJob->Set("ParamString", 120, "10086", 0);
            if (more)
                more(pJob);
        });
    }

    std::vector<tagTRADEREQUEST> Requests(uint16_t wReqNo)
    {
        std::vector<tagTRADEREQUEST> out;
        for (tagTRADEREQUEST r : m_site->Received())
            if (r.m_wReqNo == wReqNo) {
                r.m_strBody = Plain(r);
                out.push_back(r);
            }
        return out;
    }

    // The token a framed call or login carries (empty without one).
    static Bytes TokenOf(const tagTRADEREQUEST& r)
    {
        const Bytes& b = r.m_strBody;
        return b.size() >= 34 && (uint8_t(b[0]) & 1) ? b.substr(2, 32) : Bytes();
    }
    // The seed the peer sent with its scout request.
    uint32_t ScoutSeed()
    {
        const std::vector<tagTRADEREQUEST> scout = Requests(3016);
        uint32_t dwSeed = 0;
        if (!scout.empty() && scout[0].m_strBody.size() >= 4)
            std::memcpy(&dwSeed, scout[0].m_strBody.data(), 4);
        return dwSeed;
    }
    loopkit::tagTOKENCHECK Check(const tagTRADEREQUEST& r)
    {
        const uint16_t wType = Client()->m_pIdentity ? Client()->m_pIdentity->GetClientType() : 0;
        // The internet address of the server information (10.1.2.3) and the loopback address, as 32-bit words.
        return m_guard.CheckToken(TokenOf(r), kSessionId, 0x0302010Au, 0x0100007Fu, wType, ScoutSeed());
    }

    TempDir m_home;
    TempDir m_work;
    std::unique_ptr<CTradeSite> m_site;
    kiv::rudiv::IEngine* m_pIEngine = nullptr;
    CRIZaduze* m_pEngine = nullptr;
    kiv::rudiv::IClient* m_pIClient = nullptr;
    kiv::rudiv::IJobQueue* m_pQueue = nullptr;
    loopkit::CTradeGuard m_guard{kMachineInfo};
    Bytes m_serverKey = ServerKey();
    loopkit::CLoopRootKey m_firmRoot;
    loopkit::CLoopRootKey m_serverCodeRoot;
    loopkit::CLoopRootKey m_firmCodeRoot;
    loopkit::CLoopRootKey m_otherRoot;
    const loopkit::CLoopRootKey& Root(KeySigner eSigner) const
    {
        switch (eSigner) {
        case KeySigner::FirmRoot:
            return m_firmRoot;
        case KeySigner::ServerCodeRoot:
            return m_serverCodeRoot;
        case KeySigner::FirmCodeRoot:
            return m_firmCodeRoot;
        default:
            return m_otherRoot;
        }
    }
    Bytes m_wrapped;
    CTcPeer* m_pMirror = nullptr;
    std::mutex m_mutex;
    std::vector<tagTRADEREQUEST> m_calls;
    bool m_bRefuse300 = false;
    std::atomic<uint16_t> m_wScoutKind{0};
    std::atomic<uint32_t> m_nScoutValue{0};
    std::function<Bytes(const tagTRADEREQUEST&, Bytes)> m_edit;
};

} // namespace

TEST_F(Client5xTest, LoginAndCallsThroughTheEngineOverRealSockets)
{
    Start();
    int nSession = -1;
    m_pIClient->Get("SessionID", &nSession);
    EXPECT_EQ(nSession, 0); // before the server information
    const tagOUTCOME login = Login();
    ASSERT_EQ(login.nErrType, 0) << login.nErrCode << " " << login.strErrInfo;
    EXPECT_EQ(Client()->GetTcClient()->GetClientState(), TCSTATE_LOGGEDIN);
    m_pIClient->Get("SessionID", &nSession);
    EXPECT_EQ(uint32_t(nSession), kSessionId);
    // Every step went over the engine's one connection.
    for (uint16_t wNo : {3002, 3005, 3016, 3020, 3015, 3007})
        EXPECT_EQ(Requests(wNo).size(), 1u) << wNo;
    for (const tagTRADEREQUEST& r : m_site->Received())
        EXPECT_EQ(r.m_nConnection, 0) << r.m_wReqNo;

    const tagOUTCOME call = FuncCall(300, [](kiv::rudiv::IJob* pJob) {
        pJob->Set("ParamInt", 7, -5);
        pJob->Set("ParamLong", 8, 6);
        pJob->Set("ParamFloat", 121, 3.14159, 2);
    });
    EXPECT_EQ(call.nErrType, 0) << call.strErrInfo;
    const std::vector<tagTRADEREQUEST> calls = Requests(3021);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(Field(calls.back().m_strBody, FuncDict0(), 300, 121), "3.14");
    EXPECT_EQ(Field(calls.back().m_strBody, FuncDict0(), 300, 120), "10086");

    // Every login and call carried the token the site computes again, the counter one higher each time.
    std::vector<tagTRADEREQUEST> tokened = Requests(3020);
    for (const tagTRADEREQUEST& r : Requests(3021))
        tokened.push_back(r);
    ASSERT_EQ(tokened.size(), 5u); // the login, its three first calls and function 300
    std::vector<uint32_t> counters;
    for (const tagTRADEREQUEST& r : tokened) {
        const loopkit::tagTOKENCHECK check = Check(r);
        EXPECT_TRUE(check.bGood) << r.m_wReqNo;
        counters.push_back(check.dwCounter);
    }
    EXPECT_EQ(counters, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    // Same inputs, so two tokens differ only in their counter, bytes 16 to 19.
    Bytes a = TokenOf(tokened[3]), b = TokenOf(tokened[4]);
    EXPECT_NE(a.substr(16, 4), b.substr(16, 4));
    a.replace(16, 4, 4, '\0'), b.replace(16, 4, 4, '\0');
    EXPECT_EQ(a, b);

    m_bRefuse300 = true;
    const tagOUTCOME refused = FuncCall(300);
    EXPECT_EQ(refused.nErrType, 7);
    EXPECT_EQ(refused.nErrCode, -1);
    EXPECT_EQ(refused.strErrInfo, "refused by the site");
}

TEST_F(Client5xTest, TheLoginsKeyExchangeKeysTheEngineConnection)
{
    Start();
    ASSERT_EQ(Login().nErrType, 0);
    // The prepare step sent the client's public key: the exchange was asked for.
    const std::vector<tagTRADEREQUEST> prepare = Requests(3005);
    ASSERT_EQ(prepare.size(), 1u);
    EXPECT_EQ(Word(prepare[0].m_strBody, 16), 1);
    EXPECT_GT(Word(prepare[0].m_strBody, 20), 0);

    // The keys landed on the engine's connection, not on the adapter that owns no socket.
    CTAPeer* pPeer = Client()->GetTcPeerEx()->QueryEnginePeer();
    ASSERT_NE(pPeer, nullptr);
    EXPECT_TRUE(pPeer->m_bSessionKeySet);
    EXPECT_TRUE(pPeer->m_bServerKeySet);
    EXPECT_FALSE(Client()->GetTcPeerEx()->m_bSessionKeySet);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(Client()->GetTcPeerEx()->GetServerKeyMD5().m_cbDigest), 16),
              Bytes(reinterpret_cast<const char*>(pPeer->m_cbServerKeyDigest), 16));
    EXPECT_NE(Bytes(reinterpret_cast<const char*>(pPeer->m_cbServerKeyDigest), 16), Bytes(16, '\0'));
    pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);

    // A function call goes enciphered under the negotiated key, and the site reads it with that key.
    ASSERT_EQ(FuncCall(300).nErrType, 0);
    std::vector<tagTRADEREQUEST> raw;
    for (const tagTRADEREQUEST& r : m_site->Received())
        if (r.m_wReqNo == 3021)
            raw.push_back(r);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.back().m_cHead >> 5, 1);
    EXPECT_EQ(Field(Plain(raw.back()), FuncDict0(), 300, 120), "10086");
    // Under the fixed Blowfish key the same bytes read as nothing.
    tagTRADEREQUEST underFixed = raw.back();
    underFixed.m_cHead = uint8_t((underFixed.m_cHead & 0x1F) | (2 << 5));
    EXPECT_NE(Field(Plain(underFixed), FuncDict0(), 300, 120), "10086");
}

TEST_F(Client5xTest, AModelSideCloseEndsTheEngineConnection)
{
    Start();
    ASSERT_EQ(Login().nErrType, 0);
    ASSERT_TRUE(m_site->WaitConnections(1));
    CTAPeer* pPeer = Client()->GetTcPeerEx()->QueryEnginePeer();
    ASSERT_NE(pPeer, nullptr);
    EXPECT_TRUE(pPeer->IsConnected());
    Client()->GetTcClient()->Disconnect();
    EXPECT_TRUE(m_site->WaitOpenAtMost(0));
    EXPECT_FALSE(pPeer->IsConnected());
    pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
}

TEST_F(Client5xTest, JobsWithoutTheirPrerequisites)
{
    struct Case {
        const char* name;
        bool bModel;
        bool bOpen;
        bool bCancel;
        int nCode;
        std::string text;
    } cases[] = {
        {"no trading model", false, true, false, ZA50_ERR_NO_MODEL, kNoModel},
        {"no connection", true, false, false, TAJOB_ERR_NOT_CONNECTED, kNotConnected},
        {"cancelled before it started", true, true, true, TAJOB_ERR_CANCELLED, kCancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagSITEOPTIONS o;
        o.bModel = c.bModel;
        Start(o);
        if (c.bOpen) {
            ASSERT_EQ(Open().nErrType, 0);
        }
        const tagOUTCOME out = Run("CTAJob_ZA50_Login", {}, c.bCancel);
        EXPECT_EQ(out.nErrType, 7);
        EXPECT_EQ(out.nErrCode, c.nCode);
        EXPECT_EQ(out.strErrInfo, c.text);
        EXPECT_TRUE(Requests(3002).empty());
        TearDown();
        m_pQueue = nullptr, m_pIClient = nullptr, m_pIEngine = nullptr;
    }
}

TEST_F(Client5xTest, ACallWhoseStartIsStillQueuedWhenTheEngineStopsEndsCancelled)
{
    Start();
    // The routine threads stop first, as the stop's quit makes them do before a start posted behind it is ever
    // read; the stop then finds the start still queued.
    m_pEngine->Shutdown(0);
    kiv::rudiv::IJob* pJob = m_pIEngine->CreateJob(m_pIClient, "CTAJob_ZA50_Login", 0, 0, 0, nullptr);
    ASSERT_NE(pJob, nullptr);
    pJob->Execute();
    m_pIEngine->ShutdownEx(0);
    DWORD nCode = 0;
    CVizuJob* pDone = m_pEngine->DefaultQueue().GetQueuedCompletionJob(20000, &nCode);
    ASSERT_NE(pDone, nullptr) << "the caller hears of the end as of any other";
    EXPECT_EQ(JobToIJob(pDone), pJob);
    const tagOUTCOME out = Read(pJob);
    EXPECT_EQ(out.nErrType, 7);
    EXPECT_EQ(out.nErrCode, TAJOB_ERR_CANCELLED);
    EXPECT_EQ(out.strErrInfo, kCancelled);
    EXPECT_TRUE(Requests(3002).empty());
    pDone->DbgReleaseJobInstance(__FILE__, __LINE__);
    pJob->Release();
}

TEST_F(Client5xTest, KeepAlivesCarryTheRecordOfTheTick)
{
    Start();
    // Before a trading job has given the adapter a connection, a keep-alive has nothing to go on.
    EXPECT_EQ(Client()->HeartBeatRequestBuilder(nullptr, 0), nullptr);
    ASSERT_EQ(Login().nErrType, 0);
    // The login's tick runs the program; the tick a keep-alive answer brings (of another kind) is used by the next.
    const Bytes loginTick = m_guard.Tick(24, 2, 0x11223344, 0x01000010, "4660");
    const Bytes answerTick = m_guard.Tick(7, 0, 0x00000100, 0x00010000, "12");
    struct Case {
        const char* name;
        Bytes answerTick;   // what the keep-alive's answer carries
        Bytes expectedTick; // the tick the record answers (empty: no record)
        uint32_t dwMask, dwStatus, dwValue;
        bool bResult;
    } cases[] = {
        {"the tick of the login", answerTick, loginTick, 0x11223344u | 0x01000010u, 24, 4660, true},
        {"the tick of the last answer", Bytes(), answerTick, 0x00010100u, 7, 12, false},
        {"no tick left", Bytes(), Bytes(), 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_edit = [&c](const tagTRADEREQUEST& r, Bytes body) {
                return r.m_wReqNo == 3001 && !c.answerTick.empty()
                           ? Le32(0) + Le32(uint32_t(c.answerTick.size())) + c.answerTick
                           : body;
            };
        }
        kiv::rudiv::IJob* pJob = m_pIEngine->CreateJob(m_pIClient, "CTAJob_HeartBeat", 0, 0, 0, m_pQueue);
        ASSERT_NE(pJob, nullptr);
        pJob->Execute();
        EXPECT_EQ(Read(pJob).nErrType, 0);
        pJob->Release();
        const tagTRADEREQUEST alive = Requests(3001).back();
        ASSERT_GE(alive.m_strBody.size(), 17u);
        uint32_t cbRecord = 0;
        std::memcpy(&cbRecord, alive.m_strBody.data() + 12, 4);
        EXPECT_EQ(alive.m_strBody.size(), 17u + cbRecord);
        if (c.expectedTick.empty()) {
            EXPECT_EQ(cbRecord, 0u); // a tick answers one keep-alive only
            continue;
        }
        ASSERT_EQ(cbRecord, 883u);
        const Bytes record = alive.m_strBody.substr(16, 883);
        EXPECT_EQ(record, m_guard.ExpectedRecord(record, c.expectedTick, kSessionId));
        // Unmasked: the status (24: the program ran), the value of the tick's text, and F3's bytes at 611.
        Bytes plain = record;
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = char(uint8_t(plain[i]) ^ uint8_t(c.dwMask >> (8 * (i % 4))));
        uint32_t status = 0, value = 0;
        std::memcpy(&status, plain.data() + 63, 4);
        std::memcpy(&value, plain.data() + 6, 4);
        EXPECT_EQ(status, c.dwStatus);
        EXPECT_EQ(value, c.dwValue);
        EXPECT_EQ(plain.substr(611, 6) != Bytes(6, '\0'), c.bResult);
    }
}

// The engine never starts its trading model, yet the model checks each server key against the roots of its home:
// a key signed by the root of the firm's id, or by the root named by the server code of the server information, is
// taken and its calls work; a key signed by any other root (the one of the client's firm code among them, or one the
// home does not hold), or not signed at all while the check is on (as it is by default), ends the login at the
// server information.
TEST_F(Client5xTest, ServerKeysAreCheckedAgainstTheRootsOfTheHome)
{
    const std::string kBadSign = Gbk("服务器返回的密钥经过篡改或本地证书被篡改。");
    const std::string kNoSign = Gbk("服务器端未返回对应证书签名，服务器版本太低或者没有开启证书支持。");
    struct Case {
        const char* name;
        KeySigner eSigner;
        int nType, nCode;
        std::string text;
    } cases[] = {
        {"signed by the firm's root", KeySigner::FirmRoot, 0, 0, ""},
        {"signed by the server code's root", KeySigner::ServerCodeRoot, 0, 0, ""},
        {"signed by the firm code's root", KeySigner::FirmCodeRoot, 7, int(TC_ERR_BADSIGN), kBadSign},
        {"signed by another root", KeySigner::OtherRoot, 7, int(TC_ERR_BADSIGN), kBadSign},
        {"not signed", KeySigner::Nobody, 7, int(TC_ERR_NOSIGN), kNoSign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagSITEOPTIONS o;
        o.eSigner = c.eSigner;
        Start(o);
        CTcCliModel* pModel = m_pEngine->GetTcCliModel();
        ASSERT_NE(pModel, nullptr);
        EXPECT_EQ(pModel->m_bRunning.load(), 0);
        EXPECT_NE(pModel->FindRootCertByName("88"), nullptr);
        const tagOUTCOME login = Login();
        EXPECT_EQ(login.nErrType, c.nType) << login.nErrCode << " " << login.strErrInfo;
        EXPECT_EQ(login.nErrCode, c.nCode);
        EXPECT_EQ(login.strErrInfo, c.text);
        if (c.nType == 0) {
            EXPECT_EQ(Client()->GetTcClient()->GetClientState(), TCSTATE_LOGGEDIN);
            const tagOUTCOME call = FuncCall(300);
            EXPECT_EQ(call.nErrType, 0) << call.nErrCode << " " << call.strErrInfo;
            const std::vector<tagTRADEREQUEST> calls = Requests(3021);
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(Field(calls.back().m_strBody, FuncDict0(), 300, 120), "10086"); // read under the session key
        } else {
            EXPECT_TRUE(Requests(3020).empty()); // no login went out under the refused key
        }
        TearDown();
        m_pQueue = nullptr, m_pIClient = nullptr, m_pIEngine = nullptr, m_pMirror = nullptr;
    }
}

TEST_F(Client5xTest, ZedirCallAndZedirLogin)
{
    Start();
    ASSERT_EQ(Login().nErrType, 0);
    std::vector<std::pair<uint16_t, bool>> secure;
    const tagOUTCOME call =
        Zedir("CTAJob_ZA50_ZEDIR", "F120=10086&F134=pw%26x&F1238=card&F121=plain\r\n", 0, [&](kiv::rudiv::IJob* pJob) {
            CTcParameterSet* pSet = nullptr;
            pJob->Get("ParamSet", &pSet);
            ASSERT_NE(pSet, nullptr);
            for (uint16_t wId : {120, 121, 134, 1238}) {
                unsigned char* lpData = nullptr;
                const TCPARAMPOS pos = pSet->FindField(wId, lpData);
                ASSERT_NE(pos, nullptr) << wId;
                uint16_t wHead = 0;
                std::memcpy(&wHead, pos, 2);
                secure.emplace_back(wId, (wHead & 0x100) != 0);
            }
        });
    ASSERT_EQ(call.nErrType, 0) << call.nErrCode << " " << call.strErrInfo;
    EXPECT_EQ(secure, (std::vector<std::pair<uint16_t, bool>>{{120, false}, {121, false}, {134, true}, {1238, true}}));
    EXPECT_EQ(call.strBody.rfind("0|2|", 0), 0u) << call.strBody;
    EXPECT_NE(call.strBody.find("x0|7|"), std::string::npos) << call.strBody;
    // The secure fields travel enciphered, the others as they are.
    const Bytes sent = Requests(3021).back().m_strBody;
    EXPECT_EQ(Field(sent, FuncDict0(), 300, 121), "plain");
    for (uint16_t wSecure : {134, 1238}) {
        EXPECT_NE(Field(sent, FuncDict0(), 300, wSecure), "pw&x");
        EXPECT_NE(Field(sent, FuncDict0(), 300, wSecure), "card");
    }

    // A ZEDIR login on a new connection: the account comes from the text, the login answer goes back as text.
    const size_t nBefore = m_site->Received().size();
    Reconnect();
    Client()->GetTcClient()->SetClientAccount(8, "", "", "");
    const tagOUTCOME login = Zedir("CTAJob_ZA50_Login_ZEDIR", "F120=10086&F125=8&F134=jy-secret&F138=tx-secret\r\n");
    ASSERT_EQ(login.nErrType, 0) << login.nErrCode << " " << login.strErrInfo;
    EXPECT_NE(login.strBody.find("Zhang San"), std::string::npos) << login.strBody;
    const std::vector<tagTRADEREQUEST> received = m_site->Received();
    // Closing sent nothing: the kind has no logout request; the next request is the new connection's loader.
    ASSERT_GT(received.size(), nBefore);
    EXPECT_EQ(received[nBefore].m_wReqNo, 3000);
    EXPECT_EQ(Requests(3020).back().m_nConnection, 1);
}

TEST_F(Client5xTest, ZedirTextsThatDoNotRead)
{
    Start();
    ASSERT_EQ(Login().nErrType, 0);
    std::string many;
    for (int i = 0; i < 129; ++i)
        many += "F120=" + std::to_string(i) + "&";
    struct Case {
        const char* name;
        std::string text;
        int nFuncType;
        int nFuncId;
    } cases[] = {
        {"more fields than a line takes", many + "\r\n", 0, 300},
        {"no text", "", 0, 300},
        {"function type 6", "F120=10086\r\n", 6, 300},
        {"function type 200", "F120=10086\r\n", 200, 300},
    };
    const size_t nCalls = Requests(3021).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tagOUTCOME out = Zedir("CTAJob_ZA50_ZEDIR", c.text, c.nFuncType, {}, c.nFuncId);
        EXPECT_EQ(out.nErrType, 7);
        EXPECT_EQ(out.nErrCode, ZA50_ERR_PACKET);
        EXPECT_EQ(out.strErrInfo, kBadZedir);
    }
    EXPECT_EQ(Requests(3021).size(), nCalls); // none of them was sent
    // A server error comes back as the job's error, with the server's text.
    m_bRefuse300 = true;
    const tagOUTCOME refused = Zedir("CTAJob_ZA50_ZEDIR", "F120=10086\r\n");
    EXPECT_EQ(refused.nErrCode, -1);
    EXPECT_EQ(refused.strErrInfo, "refused by the site");
}

TEST_F(Client5xTest, SimpleAndRawCalls)
{
    Start();
    ASSERT_EQ(Login().nErrType, 0);
    // Simple calls belong to a connection that is being logged in: state 5, after a new connection.
    Reconnect();
    // Type 0 simple calls are functions of the login dictionary.
    const tagOUTCOME simple = Run("CTAJob_ZA50_SimpCall", [](kiv::rudiv::IJob* pJob) {
        pJob->Set("FuncID", 100);
        pJob->Set("ParamString", 120, "10086", 0);
    });
    EXPECT_EQ(simple.nErrType, 0) << simple.strErrInfo;
    EXPECT_EQ(Requests(Client()->GetTcPeerEx()->m_wSimpCallReqNo).size(), 1u);

    CTcParameterSet raw;
    ASSERT_TRUE(raw.SetReqData(reinterpret_cast<const unsigned char*>("PING"), 4));
    struct Case {
        const char* name;
        Bytes answer; // empty: the site's own
        int nType, nCode;
        std::string body;
    } cases[] = {
        {"the raw answer", "", 0, 0, "RAW-5"},
        {"a negative return code", Le32(uint32_t(-3)) + Le32(0), 7, -3, ""},
        {"data longer than the answer", Le32(0) + Le32(9) + "abc", 7, ZA50_ERR_PACKET, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_edit = [&c](const tagTRADEREQUEST& r, Bytes body) {
                return r.m_wReqNo == 3100 && !c.answer.empty() ? c.answer : body;
            };
        }
        const tagOUTCOME out = Run("CTAJob_ZA50_RawCall", [&raw](kiv::rudiv::IJob* pJob) {
            pJob->Set("FuncID", 3100);
            pJob->Set("ParamSet", &raw);
        });
        EXPECT_EQ(out.nErrType, c.nType) << out.strErrInfo;
        EXPECT_EQ(out.nErrCode, c.nCode);
        if (c.nType == 0) {
            EXPECT_EQ(out.strBody, c.body);
        }
        EXPECT_EQ(Requests(3100).back().m_strBody, Le32(4) + "PING");
    }
}

TEST_F(Client5xTest, ClientKeysReachTheTradingClient)
{
    Start();
    const uint16_t wIdentityEntry = Client()->m_pIdentity->GetEntryPointID();
    for (const char* lpszKey : {"BranchID", "EntryPointID"}) {
        SCOPED_TRACE(lpszKey);
        m_pIClient->Set(lpszKey, 0x12345);
        EXPECT_EQ(Client()->GetTcClient()->GetEntryPointID(), 0x2345);
        EXPECT_EQ(Client()->m_pIdentity->GetEntryPointID(), wIdentityEntry); // not the base's
        m_pIClient->Set(lpszKey, 0);
    }
    m_pIClient->Set("ClientType", 0x10007, "6.12.345");
    int nType = 0, nVer = 0;
    m_pIClient->Get("ClientType", &nType);
    m_pIClient->Get("ClientVer", &nVer);
    EXPECT_EQ(nType, 7);
    EXPECT_EQ(nVer, Client()->GetTcClient()->GetClientVer());
    m_pIClient->Set("KivPName", "product");
    m_pIClient->Set("KivUToken", "token-text");
    EXPECT_STREQ(Client()->GetTcClient()->m_szClientLong2, "product");
    EXPECT_STREQ(Client()->GetTcClient()->m_szClientLong4, "token-text");
    EXPECT_STREQ(Client()->m_szKivPName, "product");
    m_pIClient->Set("InitQueryOn", 0);
    EXPECT_EQ(m_pEngine->GetTcCliModel()->m_bInitQueryOn.load(), 0);
}

TEST_F(Client5xTest, LoaderAnswersByEntryPoint)
{
    struct Case {
        const char* name;
        bool bByEntryPoint;
        uint32_t w2;
        bool bClosed, bRefusedMT, bRefusedAS;
        int32_t nDelay, nExt;
    } cases[] = {
        {"plain, open", false, 0x10, false, false, false, 0, 100},
        {"plain, odd flag byte", false, 0x11, true, false, true, 0, 100},
        {"by entry point, a delay", true, 0x11, false, false, false, 0x11, 0x11},
        {"by entry point, all bits", true, 0xFFFFFFFFu, false, true, true, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagSITEOPTIONS o;
        o.bByEntryPoint = c.bByEntryPoint;
        o.strLoad = loopkit::TradeLoadBody(3, 50, c.w2);
        Start(o);
        Client()->m_pIdentity->SetEntryPointID(0x0102);
        unsigned char request[2] = {9, 9};
        unsigned short wReqNo = 0, wLength = 0;
        EXPECT_FALSE(Client()->LoaderRequestBuilderMT(tagIPV6{}, tagMAC{}, request, 1, wReqNo, wLength));
        ASSERT_TRUE(Client()->LoaderRequestBuilderMT(tagIPV6{}, tagMAC{}, request, 2, wReqNo, wLength));
        EXPECT_EQ(wReqNo, c.bByEntryPoint ? 3010 : 3000);
        EXPECT_EQ(wLength, 2);
        EXPECT_EQ(request[0], c.bByEntryPoint ? 2 : 0);

        Bytes answer = o.strLoad;
        CSiteFinder::tagFINDINFO info{};
        EXPECT_FALSE(Client()->LoaderResponseHandlerMT(reinterpret_cast<unsigned char*>(answer.data()), 11, &info));
        ASSERT_TRUE(Client()->LoaderResponseHandlerMT(reinterpret_cast<unsigned char*>(answer.data()), 12, &info));
        EXPECT_EQ(info.m_bClosed, c.bClosed);
        EXPECT_EQ(info.m_bRefused, c.bRefusedMT);
        EXPECT_EQ(info.m_nDelay, c.nDelay);
        EXPECT_EQ(info.m_nExtValue, c.nExt);
        EXPECT_EQ(info.m_nCurLoad, 3);
        EXPECT_EQ(info.m_nMaxLoad, 50);

        // The connect job over the socket: the same request, and a refusal ends it.
        const tagOUTCOME open = Open();
        const std::vector<tagTRADEREQUEST> loaders = Requests(c.bByEntryPoint ? 3010 : 3000);
        ASSERT_EQ(loaders.size(), 1u);
        EXPECT_EQ(loaders[0].m_strBody, c.bByEntryPoint ? Bytes("\x02\x01", 2) : Bytes(2, '\0'));
        EXPECT_EQ(open.nErrType != 0, c.bRefusedAS) << open.nErrCode << " " << open.strErrInfo;
        TearDown();
        m_pQueue = nullptr, m_pIClient = nullptr, m_pIEngine = nullptr;
    }
}


TEST_F(Client5xTest, ParameterKeysFillTheRequestSet)
{
    Start();
    kiv::rudiv::IJob* pJob = m_pIEngine->CreateJob(m_pIClient, "CTAJob_ZA50_FuncCall", 0, 0, 0, nullptr);
    ASSERT_NE(pJob, nullptr);
    const unsigned char bytes[] = {1, 2, 3};
    pJob->Set("ParamInt", 7, -5);
    pJob->Set("ParamLong", 8, -6);
    pJob->Set("ParamDword", 9, 4000000000u);
    pJob->Set("ParamByte", 10, 0x1FF);
    pJob->Set("ParamFloat", 11, 2.345, 2);
    pJob->Set("ParamString", 12, "secret", 1);
    pJob->Set("ParamBytes", 13, bytes, 3, 0);
    CTcParameterSet* pSet = nullptr;
    pJob->Get("ParamSet", &pSet);
    ASSERT_NE(pSet, nullptr);
    struct Item {
        uint16_t wId;
        uint16_t wType;
        bool bSecure, bBase64;
        std::string text;
    } items[] = {
        {7, TCPARAM_INT, false, false, "-5"},      {8, TCPARAM_INT, false, false, "-6"},
        {9, TCPARAM_DWORD, false, false, ""},      {10, 1, false, false, ""},
        {11, TCPARAM_STRING, false, false, "2.35"}, {12, TCPARAM_STRING, true, false, "secret"},
        {13, TCPARAM_BINARY, false, true, ""},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.wId);
        unsigned char* lpData = nullptr;
        const TCPARAMPOS pos = pSet->FindField(item.wId, lpData);
        ASSERT_NE(pos, nullptr);
        uint16_t wHead = 0;
        std::memcpy(&wHead, pos, 2);
        EXPECT_EQ(wHead & 0xFF, item.wType);
        EXPECT_EQ((wHead & 0x100) != 0, item.bSecure);
        EXPECT_EQ((wHead & 0x200) != 0, item.bBase64);
        if (item.wType == TCPARAM_STRING) {
            char szText[32] = {};
            EXPECT_STREQ(pSet->GetParameter(item.wId, szText, sizeof szText, ""), item.text.c_str());
        }
        if (item.wType == TCPARAM_INT) {
            EXPECT_EQ(pSet->GetLongParameter(item.wId, 0), std::stoi(item.text));
        }
    }
    EXPECT_EQ(pSet->GetByteParameter(10, 0), 0xFF);
    pJob->Release();
}

TEST_F(Client5xTest, ALoaderAnswerShorterThanThreeWordsIsNoCandidate)
{
    tagSITEOPTIONS o;
    o.strLoad = loopkit::TradeLoadBody(1, 100, 0).substr(0, 11);
    Start(o);
    const tagOUTCOME open = Open();
    EXPECT_NE(open.nErrType, 0);
    EXPECT_EQ(Requests(3000).size(), 1u);
    EXPECT_TRUE(Requests(3002).empty());
}

TEST_F(Client5xTest, SecretsOfZedirTextsNeverReachTheLog)
{
    tagSITEOPTIONS o;
    o.bLog = true;
    Start(o);
    ASSERT_EQ(Login().nErrType, 0);
    ASSERT_EQ(Zedir("CTAJob_ZA50_ZEDIR", "F120=10086&F134=pw-secret\r\n").nErrType, 0);
    Reconnect();
    ASSERT_EQ(Zedir("CTAJob_ZA50_Login_ZEDIR", "F120=10086&F125=8&F134=jy-secret&F138=tx-secret\r\n").nErrType, 0);
    const std::string log = m_home.read("engine.log");
    SetLogLv(0); // the log stays open for the rest of the process: it writes no more
    EXPECT_NE(log.find("CTAJob_ZA50_Login_ZEDIR()"), std::string::npos); // the log was written
    EXPECT_NE(log.find("Data len="), std::string::npos);
    for (const char* lpszSecret : {"pw-secret", "jy-secret", "tx-secret"})
        EXPECT_EQ(log.find(lpszSecret), std::string::npos) << lpszSecret;
}
