#pragma once
// The engine's configuration: one GBK XML text whose element "RIZaduze" holds sections (child elements whose
// attributes are the keys) and lists (clusters with hosts, certificate roots, channel hosts, call routes). Read in
// three passes: the start-up settings, the full pass after construction, and a reload of clusters and proxies.
// These functions only read; the engine applies what they give.

#include <cstdint>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

constexpr uint32_t kRetiredClusterId = 4294967295u; // a replaced cluster; no look-up finds it

struct tagRUDIVPROXY
{
    uint32_t nType = 0;
    std::string strServer; // 31 bytes kept
    uint16_t wPort = 80;
    bool bAuthorization = false;
    std::string strUsername; // 31 bytes kept
    std::string strPassword; // 31 bytes kept; never logged
    std::string strDomain;   // 127 bytes kept
    bool bDNS = true;
    std::string strExclude; // 259 bytes kept
};

inline tagRUDIVPROXY KivProxyDefaults()
{
    tagRUDIVPROXY proxy;
    proxy.wPort = 443;
    return proxy;
}

struct tagRUDIVSTARTUP
{
    uint32_t nThreadNum = 2;
    uint32_t dwJobTimeout = 15000;
    int32_t nMaxPeer = -1;
    uint32_t nMinUnit = 16;
    bool bLinger = false;
    bool bReuseAddr = false;
    bool bNodelay = true;
    uint32_t dwSlidWindowSize = 0;
    uint32_t dwReqSegmentSize = 4096;
    uint32_t dwAckSegmentSize = 4294967295u;
    tagRUDIVPROXY Proxy;    // hop 0
    tagRUDIVPROXY KivProxy = KivProxyDefaults(); // hop 1: type, server and port
    uint32_t nCompressMode = 0;
    uint32_t dwCompressMinSize = 1024;
    uint32_t dwCreateTimeout = 10000;
    uint32_t dwBalanceTimeout = 8000;
    uint32_t dwTransactionTimeout = 10000;
    int32_t nMaxQueueDepth = -1;
    uint32_t dwMemoryLimit = 375;
    uint32_t dwPeriMemoryLimit = 1500;
    uint32_t dwKeepAliveSpan = 30; // "HeartBeat" "TimeSpan", seconds
    bool bInetDebug = false;
    bool bOnIdle = true;
    bool bJustNoQueue = false;
    bool bBalanceUseMT = false;
    bool bBalanceJustNet = false;
    uint32_t dwBalanceTimeLimit = 8000;
    uint32_t dwBalanceReachLimit = 0;
    bool bBalanceByEPID = false;
    bool bSSLBalance = true;
    bool bDedizEnable = true;
    std::string strDedizHomePath; // the home directory when absent
    std::string strDedizWorkPath;
    std::string strDedizUorg;
    std::string strDedizUID;
    std::string strDedizLocalCfg;
    uint32_t nDedizLocaleCodePage = 936;
};

struct tagRUDIVHOST
{
    uint32_t nID = 0;
    std::string strName;
    std::string strAddr;
    uint16_t wPort = 0;
    uint32_t dwWeightFactor = 0;
    uint32_t nCN = 1;
    std::string strYYS;
    std::string strAddrIPV6;
    bool bUseIPV6 = false;
    uint32_t nPKIType = 5;
    int32_t nTunnelMode = 0; // 0: the cluster's
};

struct tagRUDIVCLUSTER
{
    uint32_t nID = 0;
    std::string strName;
    uint32_t dwDefHost = 4294967295u;
    bool bBalance = false;
    bool bSSLBalance = false;
    bool bOnlyMathYYS = false;
    uint32_t dwMathYYSWeight = 20;
    std::vector<tagRUDIVHOST> Hosts;
    int32_t nTunnelMode = 0; // 0: the transport's default
};

struct tagRUDIVROOT
{
    std::string strPath;
    std::string strName; // empty: the whole folder only
};

struct tagRUDIVROUTE
{
    std::string strCall;
    std::string strCluster;
    uint32_t dwExpireTime = 900;
};

// Attribute names compare without regard to case, as the XML reader looks them up.
struct AttributeNameLess
{
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

// A channel host element as given (every attribute; of names differing only in case the first), keyed by its
// unique name when configured.
using RudivAttributes = std::map<std::string, std::string, AttributeNameLess>;

struct tagRUDIVCONFIG
{
    std::vector<tagRUDIVCLUSTER> Clusters;
    bool bLogOn = false;
    int nLogLevel = 4;
    bool bLogFlush = false;
    int nLogMaxSize = 1073741824;
    bool bLogPathGiven = false;
    std::string strLogPath;
    bool bCertRootGiven = false; // a "CertRoot" element with at least one "Root"
    std::vector<tagRUDIVROOT> Roots;
    std::string strLocalKeyPath = "Brisolen/RUDiv-10100010";
    uint32_t dwChannelCheckConnect = 10;
    std::string strRelationModule;
    std::vector<RudivAttributes> RpcHosts;  // new unique names only, in file order
    std::vector<RudivAttributes> INetHosts; // new unique names only, in file order
    bool bGuidPathGiven = false;
    std::string strGuidPath;
    std::vector<tagRUDIVROUTE> Routes;
    bool bReadBIOS = true;
};

// Pass 1: the start-up settings; defaults for a text that does not parse or has no "RIZaduze". False then.
bool ReadStartupConfig(const char* lpText, int nLength, tagRUDIVSTARTUP& startup);
// Pass 2: everything the engine reads after construction. False (and the record untouched) when the text does
// not parse or has no "RIZaduze".
bool ReadEngineConfig(const char* lpText, int nLength, tagRUDIVCONFIG& config);
// The reload: clusters (id, name, default host, balance, hosts) inserted with replacement into the list, and both
// proxy sections with their defaults. False with everything untouched when the text does not parse.
bool ReadReloadConfig(const char* lpText, int nLength, std::vector<tagRUDIVCLUSTER>& clusters,
                      tagRUDIVPROXY& proxy, tagRUDIVPROXY& kivProxy);

// Adds a cluster: without replacement an id already present keeps the old one (false); with replacement the old
// one is retired (its id becomes kRetiredClusterId) and the new one appended.
bool InsertCluster(std::vector<tagRUDIVCLUSTER>& clusters, tagRUDIVCLUSTER cluster, bool bReplace);

// The text as the log may show it: the values of password attributes ("Password", "LoginPass", "PSWD", any case)
// replaced by "***".
std::string MaskConfigSecrets(const std::string& text);

// Switches the engine log on as configured: "Path" joined to the log folder (a name that leaves it is refused and
// the default file is used), else the default file. False when the log stayed off.
bool ApplyLogConfig(const tagRUDIVCONFIG& config, const char* lpszLogDir);

// The relation module's entry: given the engine, a zero, the event text and the object of the event.
using RelationNotifyFn = int (*)(void* pEngine, int nZero, const char* lpszEvent, void* pObject);
struct tagRELATIONMODULE
{
    void* hModule = nullptr;
    RelationNotifyFn pfnClientNotify = nullptr;
};
// Loads the module from an absolute path and finds "ClientNotify"; a relative name, a missing module or a missing
// entry is logged and leaves none loaded.
tagRELATIONMODULE LoadRelationModule(const std::string& path);
void UnloadRelationModule(tagRELATIONMODULE& module);
