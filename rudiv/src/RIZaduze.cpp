/*
 * Implements the engine object that owns the clusters, channels, class tables and object pools
 * behind every client, job and peer. The constructor reads the startup settings, sets up empty
 * class rows and lets RegisterClientJob fill them; ReadXMLConfig then adds clusters, roots, routes
 * and channel hosts. Objects are built in pool units chosen by their runtime class and return
 * through DeletePoolObject, so a class needs a registered pool before it can be created. Separate
 * mutexes guard clusters, classes, channels and timer jobs. The destructor empties the users of
 * the pools before it destroys the pools.
 */
#include "rudiv/src/RIZaduze.h"

#include "clibmiscadv/fileadv.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/patterncompare.h"
#include "rudiv/src/RudivClassCatalog.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAChannel.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAJob.h"
#include "rudiv/src/TAJobBasic.h"
#include "rudiv/src/TAJobOpen.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "skepsock/vizupeer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The job classes that CreateJob accepts, in table order.
constexpr const char* kJobClassNames[CRIZaduze::kJobClassCount] = {
    "CTAJob_Open",          "CTAJob_HeartBeat",      "CTAJob_Pushing",          "CTAJob_Close",
    "CTAJob_CloseEx",       "CTAJob_Closed",         "CTAJob_RAW",              "CTAJob_OpenEx",
    "CTAJob_OpenRPCEx",     "CTAJob_InetTouch",      "CTAJob_InetSSLShake",     "CTAJob_InetTQL",
    "CTAJob_InetTJS",       "CTAJob_IX",             "CTAJob_Redirect",         "CTAJob_Version",
    "CTAJob_PushingX7ByRoute", "CTAJob_PushingX7ByRoam", "CTAJob_PushingX7ByChain", "CTAJob_CheckACC",
    "CTAJob_RPCInvoke",     "CTAJob_RPCTouch",       "CTAJob_RPCSessionKey",    "CTAJob_RPCLogin",
    "CTAJob_TFSUpLoad",     "CTAJob_TFSUpLoadEx",    "CTAJob_TFSDownLoad",      "CTAJob_TFSDownLoadEx",
    "CTAJob_TFSDelete",     "CTAJob_Time",           "CTAJob_Null",             "CTAJob_5xhKeepAlive",
    "CTAJob_5xhSSLTouch",   "CTAJob_5xhSSLShake",    "CTAJob_5xHttp",           "CTAJob_ZA50_Login",
    "CTAJob_ZA50_RawCall",  "CTAJob_ZA50_SimpCall",  "CTAJob_ZA50_FuncCall",    "CTAJob_ZA50_Login_ZEDIR",
    "CTAJob_ZA50_ZEDIR",
};

// The push classes of family 11, message type 2, by command.
struct tagPUSHROW
{
    uint16_t wCommand;
    const char* lpszClass;
};
// Both RegisterClientJob and SetJobRTClass walk these rows, so a new push command with a class
// from the job table needs only a row here.
constexpr tagPUSHROW kPushRows[] = {
    {200, "CTAJob_PushingX7ByRoute"},
    {201, "CTAJob_PushingX7ByRoam"},
    {202, "CTAJob_PushingX7ByChain"},
};

// The engine's own job classes (every other row comes from the catalogue).
std::vector<const CRTClass*> CoreJobClasses()
{
    return {RTCLASS(CTAJob_Open),   RTCLASS(CTAJob_HeartBeat), RTCLASS(CTAJob_Pushing), RTCLASS(CTAJob_Close),
            RTCLASS(CTAJob_CloseEx), RTCLASS(CTAJob_Closed),    RTCLASS(CTAJob_RAW)};
}

// These names are the only keys of the client-kind table; SetClientKind refuses any other.
constexpr const char* kClientKinds[] = {"CT_5X", "CT_5XH", "CT_INET", "CT_RPC"};
// A command's bucket is its remainder by this count: 200, 201 and 202 fall into buckets 13, 14 and
// 15.
constexpr unsigned kPushBuckets = 17;
constexpr uint32_t kMaxRoutines = 64; // a thread count from the file beyond this is a typo, not a wish

template <size_t N>
void CopyCut(char (&field)[N], const std::string& text)
{
    // Text that does not fit is cut, not refused: a field of 16 bytes takes the first 15 and a
    // terminator.
    const size_t n = std::min(text.size(), N - 1);
    memcpy(field, text.data(), n);
    field[n] = 0;
}

std::string FolderWithSeparator(const char* lpszFolder)
{
    // "/a" becomes "/a/" and "/a/" stays as it is. An empty folder stays empty, since adding the
    // separator would turn it into the file system's root.
    std::string folder = lpszFolder ? lpszFolder : "";
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

CTAHost* CTACluster::SearchHost(uint32_t dwHostId)
{
    for (CTAHost& host : Hosts)
        if (host.nID == dwHostId)
            return &host;
    return nullptr;
}

// The order of the steps matters: the startup settings come first because pool sizes and peer
// options are taken from them, and the class tables get their keys before RegisterClientJob, which
// can only fill rows that exist.
CRIZaduze::CRIZaduze(const char* lpText, int nLength, const char* lpszSection, const char* lpszHomeDir,
                     const char* lpszLogDir)
    : CSysRSManager(nullptr), CVizuCliModel(this, 0), m_strHomeDir(FolderWithSeparator(lpszHomeDir)),
      m_strLogDir(FolderWithSeparator(lpszLogDir)), m_pushClasses(kPushBuckets), m_RpcUsers(this)
{
    (void)lpszSection; // the settings always sit under "RIZaduze"
    Log(LOG_LV_DEBUG, "CRIZaduze()");
    m_bOnePortPerRoutine = true;
    m_bTimerOn = true;
    ReadStartupConfig(lpText, nLength, m_Startup);
    InitMachineInfo();
    ApplyStartup();
    for (PoolMap* pPools : {&m_identityPools, &m_clientPools, &m_jobPools, &m_userPools})
        pPools->reserve(1024);
    // A null row marks a known name without a class yet. SetJobRTClass fills such rows and rejects
    // names that have none.
    for (const char* lpszName : kJobClassNames)
        m_jobTable[lpszName] = nullptr;
    for (const char* lpszKind : kClientKinds)
        m_clientKinds[lpszKind] = tagCLIENTKIND();
    m_pPeerClass = RTCLASS(CTAPeer);
    // The units per block are held within 1 to 130: a setting of 0 gives 1 and a setting of 500
    // gives 130. Peers have this one pool, outside the class-keyed maps.
    m_pPeerPool = CreateHeapPool("vizu-peers", 1, 1, std::min<uint32_t>(std::max<uint32_t>(m_Startup.nMinUnit, 1), 130),
                                 sizeof(CTAPeer), m_Startup.nMaxPeer);
    if (!m_pPeerPool)
        Log(LOG_LV_ERROR, "m_pPeerPool!=NULL");
    if (m_Startup.bDedizEnable) {
        // Either folder falls back to the engine's home folder when the settings leave it empty.
        const std::string home = m_Startup.strDedizHomePath.empty() ? m_strHomeDir : m_Startup.strDedizHomePath;
        const std::string work = m_Startup.strDedizWorkPath.empty() ? m_strHomeDir : m_Startup.strDedizWorkPath;
        m_pTcCliModel = new CTcCliModel(home.c_str(), work.c_str(), m_Startup.strDedizUorg.c_str(),
                                        m_Startup.strDedizUID.c_str(), 0, 14, 1);
        m_pTcCliModel->SetLocale(m_Startup.strDedizLocalCfg.c_str(), m_Startup.nDedizLocaleCodePage);
        // The model's transport is never started here, yet every 5X login checks the server's key against the
        // model's roots: without the home's roots a signed key would be refused.
        m_pTcCliModel->LoadHomeRootCerts();
    }
    RegisterClientJob();
    // User objects come from the pool that RegisterClientJob has just made for their class. When
    // no unit can be had, the null passes through the cast unchanged.
    m_RpcUsers.SetFactory([this]() -> CTARpcUserInfo* {
        return static_cast<CTARpcUserInfo*>(CreateObjectOfPools(m_userPools, RTCLASS(CTARpcUserInfo)));
    });
    // The cast to kiv::IObject must happen here: RelationModuleNotify takes a void*, and once the
    // type is gone the pointer can no longer be adjusted to that base.
    m_RpcUsers.SetNotify([this](const char* lpszEvent, CTARpcUserInfo* pUser) {
        RelationModuleNotify(lpszEvent, static_cast<kiv::IObject*>(pUser));
    });
}

CRIZaduze::~CRIZaduze()
{
    Log(LOG_LV_DEBUG, "~CRIZaduze()");
    // No routine thread may reach a queue, list or pool of the engine once they start going.
    m_pCompletionQueue = nullptr;
    Clearup();
    // The channels' clients go back to their pools while the pools stand.
    m_channels.clear();
    // Jobs still queued go back to their pools while the pools stand; so do the timer jobs of an engine that was
    // never stopped, which hold their clients and connections.
    std::vector<tagPENDINGJOB> timeJobs;
    {
        // The list is swapped out under the lock and released after it, so a job's release never
        // runs with m_timeJobLock held.
        std::lock_guard<std::mutex> guard(m_timeJobLock);
        timeJobs.swap(m_timeJobs);
    }
    for (const tagPENDINGJOB& pending : timeJobs)
        pending.pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    DefaultQueue().DeleteQueuedCompletionJobs();
    m_Queues.ReleaseAll();
    if (m_Relation.hModule) {
        Log(LOG_LV_INFO, "~CRIZaduze() Free RelationModule");
        UnloadRelationModule(m_Relation);
    }
    // Users occupy units of m_userPools, so they are cleared before the loop below destroys those
    // pools.
    m_RpcUsers.ClearRpcUser();
    for (PoolMap* pPools : {&m_identityPools, &m_clientPools, &m_jobPools, &m_userPools}) {
        for (auto& entry : *pPools)
            DestroyHeapPool(entry.second);
        pPools->clear();
    }
    // The peer pool is in none of the maps above and needs its own destruction; it is null when
    // its creation failed.
    if (m_pPeerPool)
        DestroyHeapPool(m_pPeerPool);
    if (m_pTcCliModel)
        m_pTcCliModel->DbgReleaseCliModel(__FILE__, __LINE__);
}

void CRIZaduze::ApplyStartup()
{
    const tagRUDIVSTARTUP& s = m_Startup;
    // A thread count of 0 becomes 1 and one of 500 becomes 64, so the engine has at least one
    // routine.
    m_nRoutines = std::clamp<uint32_t>(s.nThreadNum, 1, kMaxRoutines);
    m_nHeartBeatSpan = 1;
    // The unsigned setting is capped before the cast, so 4294967295 becomes 2147483647 and not a
    // negative limit.
    m_nExecuteQueueLimit = static_cast<int>(std::min<uint32_t>(s.dwJobTimeout, INT_MAX));
    // A depth that is not positive is stored as -1, so a limit of 0 never results.
    m_nOutstandingLimit = s.nMaxQueueDepth > 0 ? s.nMaxQueueDepth : -1;
    tagVIZUPEEROPT& opt = m_PeerOpt;
    opt.m_bLinger = s.bLinger;
    opt.m_bReuseAddr = s.bReuseAddr;
    opt.m_bNoDelay = s.bNodelay;
    opt.m_nMaxSendChunk = static_cast<int32_t>(s.dwReqSegmentSize);
    opt.m_nMaxRecvChunk = static_cast<int32_t>(s.dwAckSegmentSize);
    opt.m_nCompressMode = s.nCompressMode;
    opt.m_nCompressMin = s.dwCompressMinSize;
    opt.m_nConnectTimeout = s.dwCreateTimeout;
    opt.m_nBalanceTimeout = s.dwBalanceTimeout;
    opt.m_nTransactionTimeout = s.dwTransactionTimeout;
    // Both proxies go through their setters, so startup and ReLoadConfig fill the peer options in
    // the same way.
    SetProxy(s.Proxy);
    SetKivProxy(s.KivProxy);
}

// The peers copy their proxy hops from the model's peer options; the model's own proxy records are not read by
// any connect, so only the peer options are filled.
void CRIZaduze::SetProxy(const tagRUDIVPROXY& proxy)
{
    // The lock spans all the fields, so code that takes the same lock never meets the server of
    // one proxy with the exclusions of another.
    CAutoLock lock(GetModelLock());
    SetProxyHop0(&m_PeerOpt, proxy.nType, proxy.strServer.c_str(), proxy.wPort, proxy.bAuthorization,
                 proxy.strUsername.c_str(), proxy.strPassword.c_str());
    // A domain or exclusion text longer than its field is cut to fit by CopyCut.
    CopyCut(m_PeerOpt.m_szProxyDomain, proxy.strDomain);
    m_PeerOpt.m_bRemoteDNS = proxy.bDNS;
    CopyCut(m_PeerOpt.m_szExclusion, proxy.strExclude);
}

void CRIZaduze::SetKivProxy(const tagRUDIVPROXY& proxy)
{
    CAutoLock lock(GetModelLock());
    // The second hop gets only type, server and port; a user name, password or domain in this
    // record is not passed on.
    SetProxyHop1(&m_PeerOpt, proxy.nType, proxy.strServer.c_str(), proxy.wPort);
}

void CRIZaduze::RegisterClientJob()
{
    // During construction the rows are still null and RegisterPushingJobClass refuses a null
    // class, so these commands are registered by SetJobRTClass when their row is first filled.
    for (const tagPUSHROW& row : kPushRows)
        RegisterPushingJobClass(11, 2, row.wCommand, GetJobRTClass(row.lpszClass));
    const std::pair<const char*, const CRTClass*> identities[] = {
        {"CT_5X", RTCLASS(CTAIdentity5X)},
        {"CT_5XH", RTCLASS(CTAIdentity5XH)},
        {"CT_INET", RTCLASS(CTAIdentityMC)},
        {"CT_RPC", RTCLASS(CTAIdentityRPC)},
    };
    // Each kind gets its identity class before the catalogue is read. A catalogue entry without an
    // identity class therefore keeps the one set here, while an entry with its own replaces it.
    for (const auto& identity : identities) {
        m_clientKinds[identity.first].pIdentityClass = identity.second;
        if (!RegisterPoolsClass(m_identityPools, identity.second))
            Log(LOG_LV_ERROR, "RegisterIdentity(RTCLASS(%s))", identity.second->m_lpszClassName);
    }
    if (!RegisterPoolsClass(m_userPools, RTCLASS(CTARpcUserInfo)))
        Log(LOG_LV_ERROR, "RegisterUser(RTCLASS(CTARpcUserInfo))");
    // The engine's own jobs, then what the libraries above it have catalogued.
    for (const CRTClass* pClass : CoreJobClasses())
        SetJobRTClass(pClass->m_lpszClassName, pClass);
    // The catalogue comes after the core classes, so a catalogued class with the name of a core
    // job takes over its row. A class whose name is not in the job table is refused and logged.
    for (const CRTClass* pClass : RudivCatalogJobClasses())
        if (!SetJobRTClass(pClass->m_lpszClassName, pClass))
            Log(LOG_LV_ERROR, "RegisterJob(RTCLASS(%s))", pClass->m_lpszClassName);
    for (const tagRUDIVCLIENTKIND& kind : RudivCatalogClientKinds())
        if (!SetClientKind(kind.lpszType, kind.pClientClass, kind.pIdentityClass))
            Log(LOG_LV_ERROR, "RegisterClient(%s)", kind.lpszType);
}

// ---------------------------------------------------------------------------------------------------------------
// Configuration

void CRIZaduze::ReadXMLConfig(const char* lpText, int nLength)
{
    if (!lpText || nLength <= 0)
        return;
    tagRUDIVCONFIG config;
    // The text is read into a local record first; when reading fails, the engine's state stays
    // untouched.
    if (!ReadEngineConfig(lpText, nLength, config))
        return;
    // With bReplace false the first cluster of an id wins, whether it came from an earlier call or
    // from earlier in this text. The retired id is skipped because it marks replaced clusters and
    // look-ups ignore it.
    for (const tagRUDIVCLUSTER& cluster : config.Clusters)
        if (cluster.nID != kRetiredClusterId)
            InsertClusterRecord(cluster, false);
    ApplyLogConfig(config, m_strLogDir.c_str());
    ApplyRoots(config);
    m_strRegistryKey = config.strLocalKeyPath.c_str();
    Log(LOG_LV_INFO, "SetLocalKeyPath, %s", config.strLocalKeyPath.c_str());
    m_dwChannelCheckConnect = config.dwChannelCheckConnect;
    // A module that is already loaded stays; a later configuration does not exchange it.
    if (!config.strRelationModule.empty() && !m_Relation.hModule)
        m_Relation = LoadRelationModule(config.strRelationModule);
    // The channels themselves are built from these hosts when the engine starts them.
    m_RpcChannelHosts = config.RpcHosts;
    if (!m_RpcChannelHosts.empty())
        Log(LOG_LV_INFO, "support PRC Channel");
    m_INetChannelHosts = config.INetHosts;
    if (!m_INetChannelHosts.empty())
        Log(LOG_LV_INFO, "support INet Channel");
    // InitGUID needs a trailing separator. A given folder gets it here, and the home folder got it
    // in the constructor. The temporary string lives until the call returns, so its text stays
    // valid throughout.
    InitGUID(config.bGuidPathGiven ? FolderWithSeparator(config.strGuidPath.c_str()).c_str() : m_strHomeDir.c_str());
    // The order of the routes is kept and matters, because GetRICallCluster takes the first match.
    m_routes = config.Routes;
    if (!m_routes.empty())
        Log(LOG_LV_INFO, "support TQL Option Route");
    GReadBIOSSet(config.bReadBIOS);
}

void CRIZaduze::ApplyRoots(const tagRUDIVCONFIG& config)
{
    for (const tagRUDIVROOT& root : config.Roots) {
        if (root.strPath.empty())
            continue;
        char folder[260] = {};
        // A configured root must stay inside the home folder. One that does not is logged and
        // skipped, and the remaining roots are still handled.
        if (!JoinPathConfined(m_strHomeDir.c_str(), root.strPath.c_str(), folder, sizeof folder - 1)) {
            Log(LOG_LV_ERROR, "AppendRootCertFromDir, %s:%s (outside the home folder)", m_strHomeDir.c_str(),
                root.strPath.c_str());
            continue;
        }
        const std::string dir = FolderWithSeparator(folder);
        Log(LOG_LV_INFO, "AppendRootCertFromDir, %s:%s", m_strHomeDir.c_str(), dir.c_str());
        AppendRootCertFromDir(dir.c_str());
        // A root without a file name is a folder only, which has been added by now.
        if (root.strName.empty())
            continue;
        char file[260] = {};
        // The file is confined to its own root folder, not just to the home folder. The
        // short-circuit below means a name that leads outside is never opened.
        const bool bInside = JoinPathConfined(dir.c_str(), root.strName.c_str(), file, sizeof file);
        const bool bAdded = bInside && AppendRootCertFromFile(file);
        // When the join was refused, file holds no usable path, so the log shows the configured
        // name instead.
        Log(bAdded ? LOG_LV_INFO : LOG_LV_ERROR, "AppendRootCertFromFile, %s:%s", bInside ? file : root.strName.c_str(),
            bAdded ? "OK" : "FAILED");
    }
    // This depends only on its own flag, so the built-in roots can be added even when the list
    // above is empty.
    if (config.bCertRootGiven)
        AppendRootCertFromExe("IDR_TAG_", 0, 0);
}

void CRIZaduze::ReLoadConfig(const char* lpText, int nLength)
{
    std::vector<tagRUDIVCLUSTER> clusters;
    tagRUDIVPROXY proxy;
    tagRUDIVPROXY kivProxy = KivProxyDefaults();
    // Nothing has been applied at this point, so a text that cannot be read leaves the current
    // clusters and proxies in force.
    if (!ReadReloadConfig(lpText, nLength, clusters, proxy, kivProxy))
        return;
    // Here an existing cluster of the same id is replaced, unlike in ReadXMLConfig. Clusters that
    // the new text does not name stay as they are.
    for (const tagRUDIVCLUSTER& cluster : clusters)
        if (cluster.nID != kRetiredClusterId)
            InsertClusterRecord(cluster, true);
    SetProxy(proxy);
    SetKivProxy(kivProxy);
}

// ---------------------------------------------------------------------------------------------------------------
// Clusters

CTACluster* CRIZaduze::InsertCluster(uint32_t dwId, bool bReplace)
{
    std::lock_guard<std::mutex> guard(m_clusterLock);
    tagRUDIVCLUSTER record;
    record.nID = dwId;
    return InsertClusterRecord(record, bReplace);
}

// The record is complete before it is inserted, so that no look-up sees a half-filled cluster. The readers
// have already dropped hosts without an id or with an id twice.
CTACluster* CRIZaduze::InsertClusterRecord(const tagRUDIVCLUSTER& record, bool bReplace)
{
    // The copy is made before the lock is taken, which keeps the locked part short. If the id
    // turns out to be taken, the unique_ptr frees it again.
    auto cluster = std::make_unique<CTACluster>(record);
    std::lock_guard<std::mutex> guard(m_clusterLock);
    for (auto& existing : m_clusters) {
        if (existing->nID != record.nID)
            continue;
        if (!bReplace)
            return nullptr;
        // The old cluster is only renumbered, never erased, because callers may still hold
        // pointers to it. Replacing cluster 7 leaves the old object under the retired id and
        // appends a new 7.
        existing->nID = kRetiredClusterId;
    }
    m_clusters.push_back(std::move(cluster));
    // The pointer stays valid when the vector grows, since only the owning pointers move and not
    // the clusters.
    return m_clusters.back().get();
}

CTACluster* CRIZaduze::SearchCluster(uint32_t dwId)
{
    // Several replaced clusters can share the retired id, so asking for it must not find one of
    // them.
    if (dwId == kRetiredClusterId)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_clusterLock);
    for (auto& cluster : m_clusters)
        if (cluster->nID == dwId)
            return cluster.get();
    return nullptr;
}

CTACluster* CRIZaduze::GetFirstCluster()
{
    // First means first in list order, and replacing moves a cluster to the end: with clusters 1
    // and 2, a reload of 1 makes 2 the first.
    std::lock_guard<std::mutex> guard(m_clusterLock);
    for (auto& cluster : m_clusters)
        if (cluster->nID != kRetiredClusterId)
            return cluster.get();
    return nullptr;
}

CTAHost* CRIZaduze::SearchHostInCluster(uint32_t dwClusterId, uint32_t dwHostId)
{
    // SearchCluster has released its lock before the hosts are searched; the pointer still holds
    // because clusters are not erased.
    CTACluster* pCluster = SearchCluster(dwClusterId);
    return pCluster ? pCluster->SearchHost(dwHostId) : nullptr;
}

enumTCPTUNNELMODE CRIZaduze::GetUsingTCPTunnelMode(int32_t nHostMode, int32_t nClusterMode) const
{
    // The first mode that is not 0 wins, in the order host, cluster, engine default. Host 0 with
    // cluster 3 gives 3, and three zeros give 2.
    for (int32_t nMode : {nHostMode, nClusterMode, static_cast<int32_t>(m_eDefTunnelMode)})
        if (nMode != 0)
            return static_cast<enumTCPTUNNELMODE>(nMode);
    return static_cast<enumTCPTUNNELMODE>(2);
}

// Gives each live cluster a key file named after its id in the home folder, for example "7" for
// cluster 7. One key pair is made per run, at the first cluster that needs it, and copied to all
// that do; bForce also overwrites existing keys.
void CRIZaduze::PrepareClusterPKIKeys(int ePKIType, BYTE nKeyIndex, bool bForce)
{
    const std::string temporary = m_strHomeDir + "ClusterPKIKey";
    bool bKeyMade = false;
    // The lock is held through the key making and the file work, so cluster look-ups wait until
    // the run ends.
    std::lock_guard<std::mutex> guard(m_clusterLock);
    for (auto& cluster : m_clusters) {
        if (cluster->nID == kRetiredClusterId)
            continue;
        const std::string path = m_strHomeDir + std::to_string(cluster->nID);
        struct stat st{};
        // lstat looks at the entry itself and does not follow a symbolic link. A missing or empty
        // file counts as no key.
        const bool bHasKey = lstat(path.c_str(), &st) == 0 && st.st_size > 0;
        if (bHasKey && !bForce)
            continue;
        if (!bKeyMade) {
            // A peer of this model loads the key pair from the file or makes and saves a new one.
            auto* pPeer = new CVizuPeer(this);
            const BOOL bKey = pPeer->SetPKIOptions(ePKIType, nKeyIndex, 0, 0, false, false, 0, temporary.c_str());
            // The peer served only to produce the key file, so it is released whether or not that
            // worked.
            pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
            if (!bKey)
                break;
            bKeyMade = true;
        }
        DWORD nLength = 0;
        BYTE* lpKey = ReadBinaryFile(temporary.c_str(), &nLength);
        // Without the temporary file no further cluster can be served, so the loop ends. A failed
        // write below is only logged, and the next cluster is still tried.
        if (!lpKey)
            break;
        // An empty file holds no key and a forced run asks for a new one: both are replaced.
        if (!WriteBinaryFile(path.c_str(), lpKey, nLength))
            Log(LOG_LV_ERROR, "ClusterPKIKey, %s: not written", path.c_str());
        FreeFileBuffer(lpKey);
    }
    // Every way out of the loop ends here. A file left behind would be loaded as the key pair of
    // the next run instead of a new one being made.
    unlink(temporary.c_str());
}

// ---------------------------------------------------------------------------------------------------------------
// Class tables and pools

const char* const* CRIZaduze::JobClassNames()
{
    return kJobClassNames;
}

const CRTClass* CRIZaduze::GetJobRTClass(const char* lpszName)
{
    if (!lpszName)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_classLock);
    auto found = m_jobTable.find(lpszName);
    // Null stands both for an unknown name and for a known row that has no class yet.
    return found == m_jobTable.end() ? nullptr : found->second;
}

const CRTClass* CRIZaduze::GetClientRTClass(const char* lpszType)
{
    if (!lpszType)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_classLock);
    auto found = m_clientKinds.find(lpszType);
    return found == m_clientKinds.end() ? nullptr : found->second.pClientClass;
}

// Puts a class into an existing job row, moves the push entries of the old class over to it and
// makes sure the new class has a pool. The return value tells only whether the row was set; a pool
// that could not be made is logged.
bool CRIZaduze::SetJobRTClass(const char* lpszName, const CRTClass* pClass)
{
    if (!lpszName || !pClass || !pClass->IsDerivedFromRT(RTCLASS(CTAJob)))
        return false;
    const CRTClass* pOld = nullptr;
    {
        // The lock must end with this block: RegisterPoolsClass, GetPool and
        // RegisterPushingJobClass below each take m_classLock themselves, and a std::mutex cannot
        // be locked twice by one thread.
        std::lock_guard<std::mutex> guard(m_classLock);
        auto found = m_jobTable.find(lpszName);
        if (found == m_jobTable.end())
            return false;
        pOld = found->second;
        found->second = pClass;
        // A replaced row's push entries follow it.
        for (std::vector<tagPUSHCLASS>& bucket : m_pushClasses)
            for (tagPUSHCLASS& entry : bucket)
                if (pOld && entry.pClass == pOld)
                    entry.pClass = pClass;
    }
    // RegisterPoolsClass also returns false when the class already has a pool, so only a class
    // without any pool is an error.
    if (!RegisterPoolsClass(m_jobPools, pClass) && !GetPool(pClass))
        Log(LOG_LV_ERROR, "RegisterJob(RTCLASS(%s))", lpszName);
    // Only the first filling of a row adds push entries. For "CTAJob_PushingX7ByRoute" that is
    // version 11, type 2, command 200; later replacements are handled by the loop above.
    if (!pOld)
        for (const tagPUSHROW& row : kPushRows)
            if (strcmp(row.lpszClass, lpszName) == 0)
                RegisterPushingJobClass(11, 2, row.wCommand, pClass);
    return true;
}

bool CRIZaduze::SetClientKind(const char* lpszType, const CRTClass* pClientClass, const CRTClass* pIdentityClass)
{
    // The identity class is optional, but one that is given must derive from CTAIdentity. All
    // checks come before the table is touched.
    if (!lpszType || !pClientClass || !pClientClass->IsDerivedFromRT(RTCLASS(CTAClient)) ||
        (pIdentityClass && !pIdentityClass->IsDerivedFromRT(RTCLASS(CTAIdentity))))
        return false;
    {
        std::lock_guard<std::mutex> guard(m_classLock);
        // A filled kind is replaced, as job rows are, so a test or a layer can put its own class in; clients made
        // earlier keep their class and go back to its pool.
        auto found = m_clientKinds.find(lpszType);
        if (found == m_clientKinds.end())
            return false;
        // Only the given parts change: without an identity class the kind keeps its earlier one.
        found->second.pClientClass = pClientClass;
        if (pIdentityClass)
            found->second.pIdentityClass = pIdentityClass;
    }
    // The results are not checked because false is also the normal answer for a class that already
    // has its pool.
    RegisterPoolsClass(m_clientPools, pClientClass);
    if (pIdentityClass)
        RegisterPoolsClass(m_identityPools, pIdentityClass);
    return true;
}

bool CRIZaduze::RegisterPoolsClass(PoolMap& pools, const CRTClass* pClass)
{
    // A size of 0 would divide by zero in the block calculation below.
    if (!pClass || pClass->m_nObjectSize == 0)
        return false;
    std::lock_guard<std::mutex> guard(m_classLock);
    if (pools.count(pClass))
        return false;
    // Counts how many objects fit into one MiB, with 1 as the least: 4096 bytes give 256, and
    // 2000000 bytes give 0, raised to 1.
    const DWORD nPerMiB = std::max<DWORD>(1, 1048576u / pClass->m_nObjectSize);
    // A block holds nMinUnit objects but no more than fit into a MiB. With nMinUnit at 1000,
    // objects of 4096 bytes get blocks of 256.
    const DWORD nPerBlock = std::min<DWORD>(std::max<uint32_t>(m_Startup.nMinUnit, 1), nPerMiB);
    IHeapList* pPool = CreateHeapPool(pClass->m_lpszClassName, 1, 1, nPerBlock, pClass->m_nObjectSize, -1);
    if (!pPool)
        return false;
    pools[pClass] = pPool;
    return true;
}

CRTObject* CRIZaduze::CreateObjectOfPools(PoolMap& pools, const CRTClass* pClass)
{
    IHeapList* pPool = nullptr;
    {
        // The lock covers only the look-up; allocating and constructing run without it, so a
        // constructor may use the class tables.
        std::lock_guard<std::mutex> guard(m_classLock);
        auto found = pools.find(pClass);
        if (found != pools.end())
            pPool = found->second;
    }
    void* lpUnit = pPool ? pPool->AllocUnit() : nullptr;
    if (!lpUnit)
        return nullptr;
    // The whole unit is cleared before the object is built in it, so no bytes of an earlier object
    // in the same unit show through.
    memset(lpUnit, 0, pClass->m_nObjectSize);
    CRTObject* pObject = pClass->NewObjectExRT(lpUnit);
    // When no object was built, the unit goes straight back, since nobody else knows of it.
    if (!pObject)
        pPool->FreeUnit(lpUnit);
    return pObject;
}

IHeapList* CRIZaduze::GetPool(const CRTClass* pClass)
{
    // The peer pool is not searched here, as it is not keyed by class.
    std::lock_guard<std::mutex> guard(m_classLock);
    for (PoolMap* pPools : {&m_identityPools, &m_clientPools, &m_jobPools, &m_userPools}) {
        auto found = pPools->find(pClass);
        if (found != pPools->end())
            return found->second;
    }
    return nullptr;
}

void CRIZaduze::DeletePoolObject(CRTObject* pObject)
{
    if (!pObject)
        return;
    // The exact class is read while the object still exists; it is the key of the pool that the
    // storage came from.
    const CRTClass* pClass = pObject->GetClassRT();
    IHeapList* pPool = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_classLock);
        PoolMap* pPools = nullptr;
        // The base class picks the map and the exact class then picks the pool in it, because each
        // class has a pool with units of its own size.
        if (m_pPeerClass && pObject->IsKindOfRT(m_pPeerClass))
            pPool = m_pPeerPool;
        else if (pObject->IsKindOfRT(RTCLASS(CTAIdentity)))
            pPools = &m_identityPools;
        else if (pObject->IsKindOfRT(RTCLASS(CTAClient)))
            pPools = &m_clientPools;
        else if (pObject->IsKindOfRT(RTCLASS(CTAJob)))
            pPools = &m_jobPools;
        else if (pObject->IsKindOfRT(RTCLASS(CTARpcUserInfo)))
            pPools = &m_userPools;
        if (pPools) {
            auto found = pPools->find(pClass);
            if (found != pPools->end())
                pPool = found->second;
        }
    }
    if (!pPool)
        return;
    // The object is destroyed first and its storage returned to the pool after that. Both happen
    // outside m_classLock, because a destructor that comes back into DeletePoolObject would
    // otherwise lock it twice.
    void* lpStorage = pObject->DeleteSelfExRT();
    if (lpStorage)
        pPool->FreeUnit(lpStorage);
}

// ---------------------------------------------------------------------------------------------------------------
// Clients, peers and jobs

CTAClient* CRIZaduze::NewClient(const CRTClass* pClass, CTAIdentity* pSharedIdentity)
{
    if (!pClass || !pClass->IsDerivedFromRT(RTCLASS(CTAClient)))
        return nullptr;
    CRTObject* pObject = CreateObjectOfPools(m_clientPools, pClass);
    if (!pObject)
        return nullptr;
    auto* pClient = static_cast<CTAClient*>(pObject);
    // fetch_add returns the old value, so adding 1 gives each client a different number, even when
    // threads create clients at the same time.
    pClient->DelayConstruct(this, m_nClientCounter.fetch_add(1) + 1);
    // A shared identity gets one more reference, which ReleaseIdentity has to take back, and no
    // new identity is made.
    if (pSharedIdentity) {
        __atomic_add_fetch(&pSharedIdentity->m_nRefCount, 1, __ATOMIC_ACQ_REL);
        pClient->m_pIdentity = pSharedIdentity;
        return pClient;
    }
    // The client's own choice of identity class comes first; the kind table is asked only when it
    // has none.
    const CRTClass* pIdentityClass = pClient->m_pIdentityClass;
    if (!pIdentityClass) {
        std::lock_guard<std::mutex> guard(m_classLock);
        for (const auto& kind : m_clientKinds)
            if (kind.second.pClientClass == pClass)
                pIdentityClass = kind.second.pIdentityClass;
    }
    CRTObject* pIdentityObject = pIdentityClass ? CreateObjectOfPools(m_identityPools, pIdentityClass) : nullptr;
    // A client is never handed out without an identity: if none can be made, the half-built client
    // is released and the caller gets null.
    if (!pIdentityObject) {
        pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
        return nullptr;
    }
    auto* pIdentity = static_cast<CTAIdentity*>(pIdentityObject);
    pIdentity->DelayConstruct(this);
    pClient->m_pIdentity = pIdentity;
    return pClient;
}

void CRIZaduze::ReleaseIdentity(CTAIdentity* pIdentity)
{
    // The object goes only with its last reference: with two clients sharing it, the first release
    // counts 2 down to 1 and the second reaches 0 and deletes it.
    if (pIdentity && __atomic_sub_fetch(&pIdentity->m_nRefCount, 1, __ATOMIC_ACQ_REL) == 0)
        DeletePoolObject(pIdentity);
}

CTAClient* CRIZaduze::CreateClient(const char* lpszType, uint32_t dwClusterId)
{
    const CRTClass* pClass = GetClientRTClass(lpszType);
    if (!pClass) {
        Log(LOG_LV_ERROR, "CRIZaduze::CreateClient Client Is Not Exist %s", lpszType ? lpszType : "");
        return nullptr;
    }
    CTACluster* pCluster = SearchCluster(dwClusterId);
    // An unknown or retired cluster id is no error; the first live cluster is used instead. Only
    // an engine without any live cluster makes the call fail here.
    if (!pCluster)
        pCluster = GetFirstCluster();
    if (!pCluster)
        return nullptr;
    CTAClient* pClient = NewClient(pClass, nullptr);
    if (!pClient) {
        Log(LOG_LV_ERROR, "CRIZaduze::CreateClient FAILED %s", lpszType);
        return nullptr;
    }
    pClient->SetCluster(pCluster);
    return pClient;
}

CTAClient* CRIZaduze::CreateClient(const CRTClass* pClass)
{
    // No cluster is assigned on this path, so a caller that needs one has to set it.
    return NewClient(pClass, nullptr);
}

CTAClient* CRIZaduze::CreateClient(CTAClient* pSibling)
{
    if (!pSibling || !pSibling->m_pIdentity)
        return nullptr;
    // The new client has the sibling's exact class and shares its identity, but from the client
    // itself only the cluster id is copied.
    CTAClient* pClient = NewClient(pSibling->GetClassRT(), pSibling->m_pIdentity);
    if (pClient)
        pClient->m_dwClusterId = pSibling->m_dwClusterId;
    return pClient;
}

CTAClient* CRIZaduze::QueryClient(const char* lpszName)
{
    // The lock is held until the client instance has been queried as well, so the channel cannot
    // be removed from the map in between.
    std::lock_guard<std::mutex> guard(m_channelLock);
    auto found = m_channels.find(lpszName ? lpszName : "");
    CTAClient* pClient = found == m_channels.end() ? nullptr : found->second->QueryClient();
    if (pClient)
        pClient->DbgQueryClientInstance(__FILE__, __LINE__);
    return pClient;
}

size_t CRIZaduze::BuildChannels()
{
    std::lock_guard<std::mutex> guard(m_channelLock);
    // Channels are built once per engine; a second call returns 0, even if the host lists have
    // changed since.
    if (m_bChannelsBuilt)
        return 0;
    m_bChannelsBuilt = true;
    size_t nBuilt = 0;
    // RPC hosts come first, so a name used in both lists belongs to the RPC channel. Hosts without
    // a "UniqueName" or with one already taken are skipped.
    for (const bool bRpc : {true, false}) {
        for (const RudivAttributes& host : bRpc ? m_RpcChannelHosts : m_INetChannelHosts) {
            auto name = host.find("UniqueName");
            if (name == host.end() || m_channels.count(name->second))
                continue;
            // The channel is set up under m_channelLock, so its set-up must not call QueryClient
            // or FindChannel, which take the same lock.
            auto pChannel = std::make_unique<CTAChannel>(this, NowSeconds());
            if (bRpc)
                pChannel->SetRPCClient(host);
            else
                pChannel->SetINetClient(host);
            // The log line has to stand before the move, because pChannel is empty afterwards.
            Log(LOG_LV_INFO, "Channel %s, %zu clients", name->second.c_str(), pChannel->Clients().size());
            m_channels[name->second] = std::move(pChannel);
            ++nBuilt;
        }
    }
    return nBuilt;
}

CTAChannel* CRIZaduze::FindChannel(const char* lpszName)
{
    std::lock_guard<std::mutex> guard(m_channelLock);
    auto found = m_channels.find(lpszName ? lpszName : "");
    // The map keeps ownership; the pointer is good until the destructor clears the channels.
    return found == m_channels.end() ? nullptr : found->second.get();
}

CTAPeer* CRIZaduze::CreatePeer(CTAClient* pClient)
{
    // Null comes back when the peer pool was never made or gives no unit, so callers have to check
    // for it.
    void* lpUnit = m_pPeerPool ? m_pPeerPool->AllocUnit() : nullptr;
    if (!lpUnit)
        return nullptr;
    memset(lpUnit, 0, sizeof(CTAPeer));
    // The peer is built in place in its pool unit, so it must go back through DeletePoolObject and
    // never through a plain delete.
    auto* pPeer = new (lpUnit) CTAPeer(this);
    pPeer->DelayConstruct(this, pClient);
    return pPeer;
}

CTAJob* CRIZaduze::CreateJob(CTAClient* pClient, const CRTClass* pClass, unsigned nJobType, unsigned nJobFlags,
                             unsigned long long nJobData)
{
    if (!pClass || !pClass->IsDerivedFromRT(RTCLASS(CTAJob)))
        return nullptr;
    // Only a class with a pool can be created, and SetJobRTClass makes that pool; for a class
    // never registered this gives null.
    CRTObject* pObject = CreateObjectOfPools(m_jobPools, pClass);
    if (!pObject)
        return nullptr;
    auto* pJob = static_cast<CTAJob*>(pObject);
    pJob->DelayConstruct(this, pClient, nJobType, nJobFlags, nJobData);
    return pJob;
}

bool CRIZaduze::RegisterPushingJobClass(uint16_t wVersion, uint16_t wMsgType, uint16_t wCommand,
                                        const CRTClass* pClass)
{
    if (!pClass)
        return false;
    std::lock_guard<std::mutex> guard(m_classLock);
    std::vector<tagPUSHCLASS>& bucket = m_pushClasses[wCommand % kPushBuckets];
    // The first registration of a version, type and command stays; a second one is refused and
    // does not replace it.
    for (const tagPUSHCLASS& entry : bucket)
        if (entry.wVersion == wVersion && entry.wMsgType == wMsgType && entry.wCommand == wCommand)
            return false;
    bucket.push_back({wVersion, wMsgType, wCommand, pClass});
    return true;
}

const CRTClass* CRIZaduze::GetPushingJobClass(uint16_t wVersion, uint16_t wMsgType, uint16_t wCommand)
{
    std::lock_guard<std::mutex> guard(m_classLock);
    const std::vector<tagPUSHCLASS>& bucket = m_pushClasses[wCommand % kPushBuckets];
    // The bucket is searched twice, so an entry for the exact version beats one for kAnyVersion,
    // whichever was registered first. With entries for 11 and kAnyVersion, version 11 finds its
    // own and version 12 the general one.
    for (uint16_t wWanted : {wVersion, kAnyVersion})
        for (const tagPUSHCLASS& entry : bucket)
            if (entry.wVersion == wWanted && entry.wMsgType == wMsgType && entry.wCommand == wCommand)
                return entry.pClass;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Routes, relation module, virtual users, machine information

const char* CRIZaduze::GetRICallCluster(const char* lpszCall, uint32_t& dwExpire)
{
    // The expiry is set before any test, so callers get 900 even when no route matches or the call
    // name is null.
    dwExpire = 900;
    if (!lpszCall)
        return nullptr;
    for (const tagRUDIVROUTE& route : m_routes) {
        if (PatternCompare(lpszCall, route.strCall.c_str())) {
            dwExpire = route.dwExpireTime;
            // The text belongs to the route and holds only until ReadXMLConfig replaces the
            // routes.
            return route.strCluster.c_str();
        }
    }
    return nullptr;
}

void CRIZaduze::RelationModuleNotify(const char* lpszEvent, void* pObject)
{
    RelationNotifyFn pfn = m_Relation.pfnClientNotify;
    if (!pfn)
        return;
    Log(LOG_LV_INFO, "RelationModule(0x%p) CallBack, %s:0x%p", m_Relation.hModule, lpszEvent ? lpszEvent : "",
        pObject);
    try {
        // The module is given the wrapper when there is one, otherwise the engine itself.
        pfn(m_pWrapper ? static_cast<void*>(m_pWrapper) : static_cast<void*>(this), 0, lpszEvent, pObject);
    } catch (...) {
        // What the module does lies outside the engine; its failures must not reach the engine's threads.
    }
}

kiv::IObject* CRIZaduze::CreateRpcUser(const tagRPCUSERFIELDS& fields)
{
    CTARpcUserInfo* pUser = m_RpcUsers.CreateRpcUser(fields);
    return pUser ? static_cast<kiv::IObject*>(pUser) : nullptr;
}

void CRIZaduze::InitMachineInfo()
{
    ::InitMachineInfo(m_MachineInfo);
}

void CRIZaduze::InitGUID(const char* lpszFolder)
{
    // This has to follow InitMachineInfo, which clears the whole record; filling the record again
    // would empty the GUID.
    InitMachineGuid(m_MachineInfo, lpszFolder);
}

char* CRIZaduze::GetMachineInfo(char* lpszBuffer, int nSize, const char* lpszLocalAddr,
                                const char* lpszInternetAddr, const char* lpszValue3, const char* lpszValue4,
                                const char* lpszValue5, const char* lpszProxyHost, const char* lpszConnection)
{
    // The leading "::" picks the free function; without it the call would look up this method's
    // own name.
    return ::GetMachineInfo(m_MachineInfo, lpszBuffer, nSize, lpszLocalAddr, lpszInternetAddr, lpszValue3,
                            lpszValue4, lpszValue5, lpszProxyHost, lpszConnection);
}
