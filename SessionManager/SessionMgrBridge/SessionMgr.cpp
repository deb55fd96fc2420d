// The process's session object: the application core, the sessions by type code and the trade-data caches.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/DataService_FW/CSelfStockDS.h"
#include "SessionManager/DataService_HQ/RegDataServiceHQ.h"
#include "ix/CWtCache.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "util/KivQsCfg.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using kiv::mobile::IMBClient;
using kiv::mobile::ISession;

// Creates, configures and tears down engine sessions keyed by a numeric type code, and runs jobs
// on them. Init must succeed before ConnectSession does anything. ConnectSession resolves the type
// with SessionKindOf, creates a client, sets the options, connects, and files client, session and
// sink in m_mapSession, where later calls look them up. The CallTQL variants share ExecuteJob. The
// type 0 session is also held as a counted reference under m_quoteLock, so QuoteInternetIP need
// not touch the map. The first SessionMgr constructed becomes g_SessionMgr.
SessionMgr* g_SessionMgr = nullptr;

namespace {

// The cluster text and the build name are kept in 16 and 32 bytes.
constexpr size_t kClusterRoom = 16;
constexpr size_t kBuildNameRoom = 32;

std::string Cut(const std::string& text, size_t nRoom)
{
    // The room includes a terminating zero: with room 16, a text of 15 bytes passes whole and one
    // of 16 loses its last byte.
    return text.size() < nRoom ? text : text.substr(0, nRoom - 1);
}

int QsCfgInt(const char* lpszSection, const char* lpszKey)
{
    const auto value = KivQsCfg::sharedInstance().GetValue(QString::fromLatin1(lpszSection),
                                                           QString::fromLatin1(lpszKey), KivQsCfg::kEncodingUTF8);
    // A missing key and a value that is not a number both give 0, so callers cannot tell them from
    // a configured 0.
    return value ? value->trimmed().toInt() : 0;
}

QString QsCfgText(const char* lpszKey)
{
    return KivQsCfg::sharedInstance()
        .GetValue(QStringLiteral("Public"), QString::fromLatin1(lpszKey), KivQsCfg::kEncodingUTF8)
        .value_or(QString());
}

} // namespace

// Maps a type code to its session name, open job, engine class and behaviour flags. Codes without
// a case, such as 1, 10 to 999 or negative numbers, give nothing, and ConnectSession then returns
// false.
std::optional<SessionKind> SessionKindOf(int nType)
{
    auto fixed = [](const char* lpszName, const char* lpszOpen, const char* lpszClass) {
        SessionKind kind;
        kind.name = lpszName;
        kind.openJob = lpszOpen;
        kind.engineClass = lpszClass;
        return kind;
    };
    auto numbered = [&](const char* lpszFormat, int nBase, const char* lpszOpen, const char* lpszClass) {
        char szName[64];
        // The name counts from the base of its range: 1003 becomes "TPMultiJYSession3" and 2000
        // becomes "TCMultiJYSession0". The client is later found by this name, so it has to differ
        // between types.
        snprintf(szName, sizeof szName, lpszFormat, nType - nBase);
        return fixed(szName, lpszOpen, lpszClass);
    };
    std::optional<SessionKind> kind;
    switch (nType) {
    case 0: kind = fixed("HQSession", "CTAJob_OpenEx", ""); kind->quote = true; break;
    case 2: kind = fixed("TQSession", "CTAJob_OpenEx", ""); break;
    case 3: kind = fixed("JY5xHSession", "CTAJob_Open", "CT_5XH"); break;
    case 4: kind = fixed("XY5xHSession", "CTAJob_Open", "CT_5XH"); break;
    case 5: kind = fixed("TPJYSession", "CTAJob_OpenEx", ""); kind->tradeCache = true; break;
    case 6: kind = fixed("TPSerSession", "CTAJob_OpenEx", ""); break;
    case 7: kind = fixed("TPSer2Session", "CTAJob_OpenEx", ""); kind->deviceKind = true; break;
    case 8: kind = fixed("CTPSession", "CTAJob_Open", "CT_CTP"); break;
    case 9: kind = fixed("ZXSession", "CTAJob_OpenEx", ""); kind->quote = true; break;
    default:
        if (nType >= 1000 && nType <= 1999) {
            kind = numbered("TPMultiJYSession%d", 1000, "CTAJob_OpenEx", "");
            kind->tradeCache = true;
        } else if (nType >= 2000 && nType <= 2999) {
            kind = numbered("TCMultiJYSession%d", 2000, "CTAJob_Open", "CT_5XH");
        } else if (nType >= 3000 && nType <= 3999) {
            kind = numbered("TPSer2MultiSession%d", 3000, "CTAJob_OpenEx", "");
            kind->deviceKind = true;
        } else if (nType >= 4000 && nType <= 4999) {
            kind = numbered("TPSerMultiSession%d", 4000, "CTAJob_OpenEx", "");
        } else if (nType >= 5000) {
            kind = numbered("KivMultiSession%d", 5000, "CTAJob_OpenEx", "");
        }
    }
    return kind;
}

// Creates and owns its core. m_pCore is initialised from m_ownCore, so m_ownCore must stay
// declared before it in the class.
SessionMgr::SessionMgr() : m_AppInfo(this), m_ownCore(std::make_unique<CAppCore>()), m_pCore(m_ownCore.get())
{
    m_szCacheAnsBuf.resize(kCacheAnsSize);
    if (!g_SessionMgr)
        g_SessionMgr = this;
}

// Borrows a core. m_ownCore stays empty, so the destructor does not call Exit on the core, which
// must outlive this object's use of it.
SessionMgr::SessionMgr(kiv::mobile::IAppCore* pCore) : m_AppInfo(this), m_pCore(pCore)
{
    m_szCacheAnsBuf.resize(kCacheAnsSize);
    if (!g_SessionMgr)
        g_SessionMgr = this;
}

SessionMgr::~SessionMgr()
{
    // Caches first, then the core (which ends the sessions), then the sinks the sessions called; the application
    // information outlives the core.
    m_mapWtCache.clear();
    // Gives back the counted reference to the quote session before the core shuts its sessions
    // down.
    SetQuoteSession(nullptr);
    if (m_ownCore)
        m_ownCore->Exit();
    m_ownCore.reset();
    m_pCore = nullptr;
    m_mapSession.clear();
    if (g_SessionMgr == this)
        g_SessionMgr = nullptr;
}

bool SessionMgr::Init(const char* lpszVersion)
{
    if (m_bInitialised)
        return true;
    if (!m_pCore)
        return false;
    RegDataServiceFW(m_pCore);
    RegDataServiceHQ(m_pCore);
    // Anything but 0 counts as failure. m_bInitialised then stays false, so a later call tries
    // again from the registrations on, and ConnectSession refuses to work until one succeeds.
    if (m_pCore->Init(&m_AppInfo) != 0) {
        CoreLogLine(XLOG_WARN, 0, __LINE__, "SessionManager/SessionMgrBridge", "%s", "AppCore 初始化失败");
        return false;
    }
    m_strVersion = lpszVersion ? lpszVersion : "";
    m_pSessionMag = m_pCore->GetSessionManager();
    m_bInitialised = true;
    return true;
}

int SessionMgr::SysCfgInt(const char* lpszKey)
{
    kiv::mobile::ILocalCfg* pCfg = m_pCore ? m_pCore->GetSystemCfg() : nullptr;
    // Without a core or a system configuration the result is 0, which ConnectSession treats as not
    // set and replaces with its own default.
    return pCfg ? pCfg->GetItemAttributeEx("Public", lpszKey, 0, -1, false) : 0;
}

bool SessionMgr::ConnectSession(SessionMgrBridge* pBridge, SessionHandler handler, int nType, const char* lpszCluster)
{
    if (!m_bInitialised)
        return false;
    // A type that is already filed succeeds at once. The bridge, handler and cluster of this
    // second call are ignored; to change them, the session has to go through DestroySession first.
    if (m_mapSession.count(nType))
        return true;
    const bool bLongCon = QsCfgInt("Frame", "TPSer2LongCon") > 0;
    const std::optional<SessionKind> kind = SessionKindOf(nType);
    if (!kind)
        return false;
    auto notify = std::make_unique<CMsgNotify>(pBridge, handler, nType);
    // Option 64 goes only to device kinds (type 7 and 3000 to 3999), and only while TPSer2LongCon
    // is missing or not above 0. Every other case gets 16. The same value is used for the client
    // and again for the session's Init.
    const auto nConn = kind->deviceKind && !bLongCon ? static_cast<kiv::mobile::emConnOption>(64)
                                                     : static_cast<kiv::mobile::emConnOption>(16);
    m_pCore->CreateMBClient(nConn, kind->name.c_str());
    IMBClient* pClient = m_pCore->FindIMBClientByName(kind->name.c_str());
    const std::string cluster = Cut(lpszCluster ? lpszCluster : "", kClusterRoom);
    // Only type 5 and the types 1000 to 1999 get a cache; for the others GetWtCache returns null.
    if (kind->tradeCache)
        m_mapWtCache[nType] = std::make_shared<CWtCache>();

    // BuildName_IOS takes precedence; BuildName is read only when the first is missing or empty.
    const QString buildKey = [] {
        const QString ios = QsCfgText("BuildName_IOS");
        return ios.isEmpty() ? QsCfgText("BuildName") : ios;
    }();
    std::string buildName = "iMac" + buildKey.toStdString();
    // The suffix is added before the cut, so it counts towards the 31 bytes kept: "iMac" plus a
    // build name of 24 bytes plus "#L2" just fits, and a longer name loses part of the suffix.
    if (atoi(cluster.c_str()) == 400)
        buildName += "#L2";
    buildName = Cut(buildName, kBuildNameRoom);

    if (!pClient) {
        CoreLogLine(XLOG_ERR, 0, __LINE__, "SessionManager/SessionMgrBridge", "%s", "IMBClient 创建失败");
        return false; // the sink goes with this scope: nothing would call it
    }
    ISession* pSession = pClient->GetSession();
    if (!pSession)
        return false;

    pSession->SetOpt("OpenJobName", kind->openJob);
    pSession->SetOpt("LazyTimeOut", 30);
    pSession->SetOpt("UseJobCache", 0);
    pSession->SetOpt("PushQueueTag", 1);
    if (kind->quote) {
        const int nTimeOut = SysCfgInt("HQJobTimeOut");
        // Values below 1, including a missing key, fall back to 8000 here and to 1 for the number
        // of time-outs below.
        pSession->SetOpt("JobTimeOut", nTimeOut < 1 ? 8000 : nTimeOut);
        const int nTimes = SysCfgInt("HQMaxTimeOutTimes");
        pSession->SetOpt("MaxTimeOutTimes", nTimes < 1 ? 1 : nTimes);
    }
    pSession->SetOpt("ClientInfo", "iMac", buildName.c_str(), 39, m_strVersion.c_str(), 0, kind->quote ? "HQ" : "KIV",
                     "", "", kind->quote ? 0 : 2);
    if (*kind->engineClass)
        pSession->SetOpt("ClassName", kind->engineClass);
    // Device kinds set this option a second time, after the general 0 above, so this step must
    // stay below that one.
    if (kind->deviceKind)
        pSession->SetOpt("UseJobCache", 1);
    // The session receives the sink as a raw pointer. Moving notify into the map entry later
    // transfers only ownership, so the address stays valid. The sink must then live until the
    // session has exited, which is why DestroySession erases the entry last.
    pSession->Init(notify.get(), nConn, cluster.c_str());
    // The configuration key is a negation: a non-zero NoUseBGBalance switches the option off, and
    // a missing key leaves it on.
    pSession->SetOpt("UseBGBalance", SysCfgInt("NoUseBGBalance") != 0 ? 0 : 1);
    pSession->Connect();

    // The entry is made only after Connect has been called; until then FindSession and FindClient
    // return null for this type.
    Entry& entry = m_mapSession[nType];
    entry.notify = std::move(notify);
    entry.client = pClient;
    entry.session = pSession;
    // Only type 0 becomes the quote session. Type 9 is set up with the same quote options but is
    // not published here.
    if (nType == 0)
        SetQuoteSession(pSession);
    return true;
}

void SessionMgr::SetQuoteSession(ISession* pSession)
{
    ISession* pOld = nullptr;
    {
        // Swap and AddRef form one locked step, so QuoteInternetIP cannot pick up a pointer that
        // has no reference behind it yet. Passing the session already held leaves its count
        // unchanged: one AddRef here, one Release below.
        std::lock_guard<std::mutex> hold(m_quoteLock);
        pOld = m_pQuoteSession;
        m_pQuoteSession = pSession;
        if (pSession)
            pSession->AddRef();
    }
    // Released outside the lock, because code run by the release could call QuoteInternetIP, which
    // would then wait for a mutex its own thread holds.
    if (pOld)
        pOld->Release();
}

std::string SessionMgr::QuoteInternetIP()
{
    ISession* pSession = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_quoteLock);
        pSession = m_pQuoteSession;
        // This extra reference keeps the session alive once the lock is open, even if
        // SetQuoteSession drops the held one in the meantime. It is paired with the Release below.
        if (pSession)
            pSession->AddRef();
    }
    if (!pSession)
        return std::string();
    // The session is asked outside the lock: it may be calling here from under its own.
    const TClibStr ip = pSession->GetInternetIp();
    pSession->Release();
    return std::string(static_cast<const char*>(ip));
}

// Returns a borrowed pointer without adding a reference; it must not be used after DestroySession
// for the same type. The map is read without a lock, so the lookup must not run while another
// thread connects or destroys a session.
ISession* SessionMgr::FindSession(int nType)
{
    auto found = m_mapSession.find(nType);
    return found == m_mapSession.end() ? nullptr : found->second.session;
}

IMBClient* SessionMgr::FindClient(int nType)
{
    auto found = m_mapSession.find(nType);
    return found == m_mapSession.end() ? nullptr : found->second.client;
}

bool SessionMgr::PopEvent(int nType, kiv::mobile::tagEventInfo& event)
{
    // Cleared first, so that a false return does not leave the caller with the previous event.
    event = kiv::mobile::tagEventInfo{};
    auto found = m_mapSession.find(nType);
    if (found == m_mapSession.end() || !found->second.session)
        return false;
    return found->second.session->PopEvent(event);
}

std::string SessionMgr::GetInternetIP(int nType)
{
    ISession* pSession = FindSession(nType);
    if (!pSession)
        return std::string();
    const TClibStr ip = pSession->GetInternetIp();
    return std::string(static_cast<const char*>(ip));
}

bool SessionMgr::DestroySession(int nType)
{
    auto found = m_mapSession.find(nType);
    if (found == m_mapSession.end())
        return false;
    // The quote reference goes first: from here on QuoteInternetIP returns an empty text instead
    // of asking a session that is being shut down.
    if (nType == 0)
        SetQuoteSession(nullptr);
    if (ISession* pSession = found->second.session) {
        // Copied into a string while the session is still up, since the name is needed after Exit
        // to destroy the client.
        const std::string name = pSession->GetSessionName() ? pSession->GetSessionName() : "";
        pSession->Exit(true); // lets go of the sink: no engine thread is inside it once this returns
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_pCore->DestroyMBClient(name.c_str());
    }
    m_mapSession.erase(found); // deletes the sink
    m_mapWtCache.erase(nType); // a holder keeps its cache
    return true;
}

bool SessionMgr::DisConnectSession(int nType)
{
    auto found = m_mapSession.find(nType);
    if (found == m_mapSession.end() || !found->second.session)
        return false;
    ISession* pSession = found->second.session;
    // Closes the connection through a job but leaves the entry in place. ConnectSession for this
    // type therefore still returns true without doing anything, while ExecuteJob connects again
    // when it finds the session not connected.
    kiv::rudiv::IJob* pJob = pSession->CreateJob("CTAJob_CloseEx", 0, 5);
    if (!pJob)
        return false;
    const int nResult = pSession->Execute(pJob);
    pJob->Release();
    return nResult == 0;
}

bool SessionMgr::ActivationSession(int nType)
{
    auto found = m_mapSession.find(nType);
    if (found == m_mapSession.end())
        return false;
    if (found->second.session)
        found->second.session->Active();
    // True means that the type has an entry, not that the session is connected.
    return true;
}

void SessionMgr::GetCurentConnectInfo(int nType, int& nClusterID, int& nHostID)
{
    ISession* pSession = FindSession(nType);
    kiv::rudiv::IClient* pClient = pSession ? pSession->GetClient() : nullptr;
    if (!pClient)
        return;
    // The locals start from the caller's values, so a key that Get does not write keeps what was
    // passed in. The -1 from GetGroupID survives the trip through unsigned: it becomes 4294967295
    // and is converted back to -1.
    unsigned nCluster = static_cast<unsigned>(nClusterID);
    unsigned nHost = static_cast<unsigned>(nHostID);
    pClient->Get("ClusterID", &nCluster);
    pClient->Get("HostID", &nHost);
    nClusterID = static_cast<int>(nCluster);
    nHostID = static_cast<int>(nHost);
}

int SessionMgr::GetGroupID(int nType)
{
    // Stays -1 when the type has no session or the session has no client, so -1 serves as
    // "unknown" here and in GetCurentConnectID.
    int nCluster = -1;
    int nHost = -1;
    GetCurentConnectInfo(nType, nCluster, nHost);
    return nCluster;
}

int SessionMgr::GetCurentConnectID(int nType)
{
    int nCluster = -1;
    int nHost = -1;
    GetCurentConnectInfo(nType, nCluster, nHost);
    return nHost;
}

bool SessionMgr::SetGroupID(int nType, int nClusterID)
{
    ISession* pSession = FindSession(nType);
    if (!pSession)
        return false;
    // The longest 32-bit value, "-2147483648", needs 11 characters and a zero, so 16 bytes are
    // enough. The method only sets the option and does not reconnect.
    char szCluster[16];
    snprintf(szCluster, sizeof szCluster, "%d", nClusterID);
    pSession->SetOpt("ClusterID", szCluster);
    return true;
}

bool SessionMgr::CommitLoginSuccess(const char* lpszClient, const char* lpszKIVID, const char* lpszUID,
                                    const char* lpszBranch, int nQSID)
{
    // Looks the client up by name in the core, not by type in m_mapSession, so it also finds
    // clients that ConnectSession did not file. A null name fails.
    IMBClient* pClient = m_pCore && lpszClient ? m_pCore->FindIMBClientByName(lpszClient) : nullptr;
    if (!pClient)
        return false;
    // Without lpszKIVID the account details are skipped but the login is still committed. A null
    // user or branch is passed as an empty text.
    if (lpszKIVID)
        pClient->SetNeedInfo(lpszKIVID, lpszUID ? lpszUID : "", lpszBranch ? lpszBranch : "", nQSID);
    ISession* pSession = pClient->GetSession();
    if (!pSession)
        return false;
    pSession->CommitLoginSuccess();
    return true;
}

bool SessionMgr::CommitLoginBySession(ISession* pSession, const char* lpszKIVID, const char* lpszUID,
                                      const char* lpszBranch, int nQSID)
{
    if (!pSession)
        return false;
    IMBClient* pClient = m_pCore ? m_pCore->FindIMBClientBySession(pSession) : nullptr;
    if (lpszKIVID && pClient)
        pClient->SetNeedInfo(lpszKIVID, lpszUID ? lpszUID : "", lpszBranch ? lpszBranch : "", nQSID);
    // Committed also without a client: the session then sends ordinary calls.
    pSession->CommitLoginSuccess();
    return true;
}

void SessionMgr::SetCloudSyncType(int nType)
{
    kiv::mobile::IDataService* pCloud =
        m_pCore ? m_pCore->GetDataService(static_cast<IMBClient*>(nullptr), "CloudSvc") : nullptr;
    if (!pCloud)
        return;
    // Types 1 and 2 both bind the service to the client of session type 6, and 2 also turns
    // automatic synchronisation on. If that client does not exist, the method returns and the
    // service keeps its earlier settings. Any other type unbinds the client and selects anonymous
    // use.
    if (nType == 1 || nType == 2) {
        IMBClient* pClient = m_pCore->FindIMBClientByName("TPSerSession");
        if (!pClient)
            return;
        pCloud->SetOpt("SetCurClient", pClient);
        pCloud->SetOpt("AnonyClient", 0);
        pCloud->SetOpt("AutoSyncPriData", nType == 2 ? 1 : 0);
    } else {
        pCloud->SetOpt("SetCurClient", static_cast<IMBClient*>(nullptr));
        pCloud->SetOpt("AnonyClient", 1);
        pCloud->SetOpt("ConnectExit", 1);
    }
}

kiv::mobile::IDataService* SessionMgr::GetSZSDK2Service()
{
    // "HQSession" is the name SessionKindOf gives to type 0, so the service is available only once
    // that client has been created.
    IMBClient* pClient = m_pCore ? m_pCore->FindIMBClientByName("HQSession") : nullptr;
    return pClient ? pClient->GetDataService("CProtocolSZSDK2KIVSrc") : nullptr;
}

std::shared_ptr<CWtCache> SessionMgr::GetWtCache(int nType)
{
    auto found = m_mapWtCache.find(nType);
    return found == m_mapWtCache.end() ? nullptr : found->second;
}

// The shared path of the CallTQL variants. setOptions runs once, between creating and executing
// the job, and is not called when the session or the job is missing. It must not keep the plain
// job pointer, because this method releases its reference before returning. True means only that
// Execute returned 0.
bool SessionMgr::ExecuteJob(int nType, const char* lpszClass, uint32_t nIndex, uint32_t nJobType,
                            const std::function<void(kiv::rudiv::IJob*)>& setOptions)
{
    ISession* pSession = FindSession(nType);
    if (!pSession)
        return false;
    kiv::rudiv::IJob* pJob = pSession->CreateJob(lpszClass, nIndex, nJobType);
    if (!pJob)
        return false;
    setOptions(pJob);
    // Connects on demand, for instance after DisConnectSession. Execute follows directly, without
    // a second check of the connection.
    if (!pSession->IsConnected())
        pSession->Connect();
    const int nResult = pSession->Execute(pJob);
    // Released whether or not Execute succeeded; nResult is stored beforehand so that the job is
    // not needed for the return value.
    pJob->Release();
    return nResult == 0;
}

namespace {

// "Name" and "Body" of a named call; an empty body goes as the one-byte text "0".
void SetNameAndBody(kiv::rudiv::IJob* pJob, const char* lpszName, const QByteArray& body)
{
    // The body travels with an explicit length, so zero bytes inside it do not end it. The length
    // 1 of the replacement text leaves out its terminating zero.
    pJob->Set("Name", lpszName);
    if (body.isEmpty())
        pJob->Set("Body", reinterpret_cast<const unsigned char*>("0"), 1u);
    else
        pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.constData()), static_cast<unsigned>(body.size()));
}

} // namespace

bool SessionMgr::CallTQL(const char* lpszName, const QByteArray& body, uint32_t nIndex, int nType, uint32_t nJobType)
{
    // Capturing by reference is enough, since ExecuteJob calls the function before it returns and
    // does not store it.
    return ExecuteJob(nType, "CTAJob_InetTQL", nIndex, nJobType,
                      [&](kiv::rudiv::IJob* pJob) { SetNameAndBody(pJob, lpszName, body); });
}

bool SessionMgr::CallTQLWithJobData(const char* lpszName, const QByteArray& body, const QByteArray& jobData,
                                    uint32_t nIndex, int nType)
{
    return ExecuteJob(nType, "CTAJob_InetTQL", nIndex, 5, [&](kiv::rudiv::IJob* pJob) {
        SetNameAndBody(pJob, lpszName, body);
        // Passed without a length, unlike the body, so the job data must be text without zero
        // bytes inside.
        pJob->Set("JobDataString", jobData.constData());
    });
}

bool SessionMgr::CallTQLData(const char* lpszName, const QByteArray& body, uint32_t nIndex, int nType)
{
    return ExecuteJob(nType, "CTAJob_InetTQL", nIndex, 5, [&](kiv::rudiv::IJob* pJob) {
        SetNameAndBody(pJob, lpszName, body);
        // Equals CallTQLWithJobData with this fixed text as its job data.
        pJob->Set("JobDataString", "CallINetDataJob");
    });
}
