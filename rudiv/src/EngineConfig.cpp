/*
 * Turns the engine's XML text into plain settings records, and also applies the log settings,
 * hides passwords in text bound for the log, and loads the relation library. Each reader builds
 * its own ConfigDocument, returns false if the root element was not found, and otherwise fills its
 * record, with a default for each absent value. Values leave as numbers or std::string copies, so
 * no record depends on the document once the reader returns. The full pass and the reload share
 * ReadClusters, and bFull decides both how much is read and, through InsertCluster, which of two
 * equal ids survives.
 */
#include "rudiv/src/EngineConfig.h"

#include "litexml/xml.h"
#include "litexml/xmlprofile.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/valuestr.h"
#include "rudiv/src/RudivLog.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <regex>
#include <strings.h>

namespace {

constexpr const char* kRootName = "RIZaduze";
constexpr unsigned kCodePage = 936;

// One parsed configuration text: the document and its "RIZaduze" element.
class ConfigDocument
{
public:
    // A null or empty text, a failed parse and a missing root element all leave m_hRoot null, so
    // IsValid is the one test a reader needs before it touches its output.
    ConfigDocument(const char* lpText, int nLength) : m_xml(nullptr, kCodePage)
    {
        if (!lpText || nLength <= 0 || !m_xml.LoadXmlMem(lpText, nLength, kCodePage))
            return;
        m_hRoot = m_xml.FindXmlNode(nullptr, kRootName);
    }
    bool IsValid() const { return m_hRoot != nullptr; }
    CXML& Xml() { return m_xml; }
    __HXMLNODE Root() const { return m_hRoot; }

    // The children of a node with the given name, in file order.
    std::vector<__HXMLNODE> Children(__HXMLNODE hParent, const char* lpszName)
    {
        std::vector<__HXMLNODE> found;
        // A null parent means a search from the top of the document, as the constructor uses it.
        // Without this return an absent group would start such a search instead of giving an empty
        // list.
        if (!hParent)
            return found;
        for (__HXMLNODE hNode = m_xml.FindXmlNode(hParent, lpszName); hNode; hNode = m_xml.GetNextXmlNode(hNode)) {
            const char* lpszKey = m_xml.GetXmlNodeKey(hNode);
            // The walk moves from node to node without a name, so each one is compared again here,
            // and case counts.
            if (lpszKey && strcmp(lpszKey, lpszName) == 0)
                found.push_back(hNode);
        }
        return found;
    }
    const char* Attrib(__HXMLNODE hNode, const char* lpszName) { return m_xml.GetXmlAttribValue(hNode, lpszName); }

    // The attribute "key" of the section element, or the default. Numbers out of range or not numbers at all keep
    // the default, so that a typo cannot turn a limit into zero or a huge value.
    uint32_t Unsigned(const char* lpszSection, const char* lpszKey, uint32_t dwDefault)
    {
        // An absent attribute and an unusable number end in the same default. With a default of
        // 10, "25" gives 25, while "25s", an empty text and "99999999999" give 10.
        const char* lpszText = SectionValue(lpszSection, lpszKey);
        return lpszText ? ParseUnsigned(lpszText, dwDefault) : dwDefault;
    }
    int32_t Signed(const char* lpszSection, const char* lpszKey, int32_t nDefault)
    {
        const char* lpszText = SectionValue(lpszSection, lpszKey);
        if (!lpszText)
            return nDefault;
        char* lpEnd = nullptr;
        // strtoll sets errno on overflow but never clears it, so a value left by an earlier call
        // would make a good number look out of range.
        errno = 0;
        const long long value = strtoll(lpszText, &lpEnd, 10);
        // Leading blanks are accepted by strtoll, but anything left after the digits, even a
        // blank, rejects the text. The range test is needed because the parse is 64 bits wide and
        // the result 32.
        if (lpEnd == lpszText || *lpEnd || errno || value < INT32_MIN || value > INT32_MAX)
            return nDefault;
        return static_cast<int32_t>(value);
    }
    bool Bool(const char* lpszSection, const char* lpszKey, bool bDefault)
    {
        const char* lpszText = SectionValue(lpszSection, lpszKey);
        // The default stands in for an absent attribute only. A text that StringToBool does not
        // know, such as "on", gives false even where the default is true.
        return lpszText ? StringToBool(lpszText) : bDefault;
    }
    // The limit nKept counts bytes, not characters, and cuts the default too. An attribute that is
    // present but empty gives an empty text, not the default.
    std::string Text(const char* lpszSection, const char* lpszKey, size_t nKept, const char* lpszDefault = "")
    {
        const char* lpszText = SectionValue(lpszSection, lpszKey);
        return std::string(lpszText ? lpszText : lpszDefault).substr(0, nKept);
    }
    // Tells an absent key from an empty one, which Text cannot do when its default is empty. The
    // log and GUID paths record this beside their text.
    bool Has(const char* lpszSection, const char* lpszKey) { return SectionValue(lpszSection, lpszKey) != nullptr; }

    static uint32_t ParseUnsigned(const char* lpszText, uint32_t dwDefault)
    {
        char* lpEnd = nullptr;
        errno = 0;
        // Parsed as a signed 64-bit number so that -1 and the whole unsigned 32-bit range fit.
        // "-1" passes the test and the cast turns it into 4294967295; "-2" and "4294967296" give
        // the default.
        const long long value = strtoll(lpszText, &lpEnd, 10);
        // -1 is how the texts write "no limit" for unsigned values.
        if (lpEnd == lpszText || *lpEnd || errno || value < -1 || value > UINT32_MAX)
            return dwDefault;
        return static_cast<uint32_t>(value);
    }

private:
    // Null covers a missing root, section or attribute alike, which is what lets the typed getters
    // fall back to their defaults. A single section node is consulted, so sections repeated under
    // one name are not merged.
    const char* SectionValue(const char* lpszSection, const char* lpszKey)
    {
        if (!m_hRoot)
            return nullptr;
        __HXMLNODE hSection = m_xml.FindXmlNode(m_hRoot, lpszSection);
        return hSection ? m_xml.GetXmlAttribValue(hSection, lpszKey) : nullptr;
    }

    CXML m_xml;
    __HXMLNODE m_hRoot = nullptr;
};

uint32_t AttribUnsigned(ConfigDocument& doc, __HXMLNODE hNode, const char* lpszName, uint32_t dwDefault)
{
    const char* lpszText = doc.Attrib(hNode, lpszName);
    return lpszText ? ConfigDocument::ParseUnsigned(lpszText, dwDefault) : dwDefault;
}

std::string AttribText(ConfigDocument& doc, __HXMLNODE hNode, const char* lpszName)
{
    const char* lpszText = doc.Attrib(hNode, lpszName);
    return lpszText ? lpszText : "";
}

// Stricter than AttribBool: "YES" in any case is the sole true text, so "1" and "TRUE" count as
// false here, as does an absent attribute.
bool AttribYes(ConfigDocument& doc, __HXMLNODE hNode, const char* lpszName)
{
    const char* lpszText = doc.Attrib(hNode, lpszName);
    return lpszText && strcasecmp(lpszText, "YES") == 0;
}

bool AttribBool(ConfigDocument& doc, __HXMLNODE hNode, const char* lpszName, bool bDefault)
{
    const char* lpszText = doc.Attrib(hNode, lpszName);
    return lpszText ? StringToBool(lpszText) : bDefault;
}

// Refuses a number that does not fit instead of cutting it to 16 bits. With a default of 443,
// 70000 gives 443 rather than 4464, and a configured "-1", which arrives as 4294967295, gives 443
// too. Zero passes through.
uint16_t Port(uint32_t dwValue, uint16_t wDefault)
{
    return dwValue <= 65535 ? static_cast<uint16_t>(dwValue) : wDefault;
}

// A host with a missing id or an id already in the cluster is skipped.
void ReadHosts(ConfigDocument& doc, __HXMLNODE hCluster, tagRUDIVCLUSTER& cluster)
{
    for (__HXMLNODE hHost : doc.Children(hCluster, "Host")) {
        const char* lpszId = doc.Attrib(hHost, "ID");
        if (!lpszId)
            continue;
        tagRUDIVHOST host;
        // The retired id serves as the error value: an id that is not a number, and "-1" as well,
        // becomes 4294967295 and is dropped by the test below.
        host.nID = ConfigDocument::ParseUnsigned(lpszId, kRetiredClusterId);
        bool bPresent = false;
        for (const tagRUDIVHOST& other : cluster.Hosts)
            bPresent = bPresent || other.nID == host.nID;
        // The first host with an id wins; later ones in the same cluster are ignored. The same id
        // may occur again in another cluster, since only this cluster's list is searched.
        if (bPresent || host.nID == kRetiredClusterId)
            continue;
        host.strName = AttribText(doc, hHost, "Name");
        host.strAddr = AttribText(doc, hHost, "Addr");
        host.wPort = Port(AttribUnsigned(doc, hHost, "Port", 0), 0);
        host.dwWeightFactor = AttribUnsigned(doc, hHost, "WeightFactor", 0);
        host.nCN = AttribUnsigned(doc, hHost, "CN", 1);
        host.strYYS = AttribText(doc, hHost, "YYS");
        host.strAddrIPV6 = AttribText(doc, hHost, "AddrIPV6");
        host.bUseIPV6 = AttribBool(doc, hHost, "UseIPV6", false);
        host.nPKIType = AttribUnsigned(doc, hHost, "PKIType", 5);
        cluster.Hosts.push_back(std::move(host));
    }
}

// bFull: the attributes of the full pass too (secure balancing and the "YYS" matching).
void ReadClusters(ConfigDocument& doc, std::vector<tagRUDIVCLUSTER>& clusters, bool bFull)
{
    __HXMLNODE hGroup = doc.Xml().FindXmlNode(doc.Root(), "ClusterGroup");
    for (__HXMLNODE hCluster : doc.Children(hGroup, "Cluster")) {
        const char* lpszId = doc.Attrib(hCluster, "ID");
        if (!lpszId)
            continue;
        tagRUDIVCLUSTER cluster;
        // An id equal to kRetiredClusterId would be indistinguishable from a replaced cluster, so
        // malformed ids are mapped to it and skipped together with it.
        cluster.nID = ConfigDocument::ParseUnsigned(lpszId, kRetiredClusterId);
        if (cluster.nID == kRetiredClusterId)
            continue;
        cluster.strName = AttribText(doc, hCluster, "Name");
        cluster.dwDefHost = AttribUnsigned(doc, hCluster, "DefHost", 4294967295u);
        cluster.bBalance = AttribYes(doc, hCluster, "Balance");
        // On a reload these fields keep the initial values of the record. A replacing cluster
        // takes nothing over from the one it retires.
        if (bFull) {
            cluster.bSSLBalance = AttribYes(doc, hCluster, "SSLBalance");
            cluster.bOnlyMathYYS = AttribYes(doc, hCluster, "OnlyMathYYS");
            cluster.dwMathYYSWeight = AttribUnsigned(doc, hCluster, "MathYYSWeight", 20);
        }
        ReadHosts(doc, hCluster, cluster);
        // In the full pass the first cluster with an id stays. On a reload the later one wins,
        // over the existing list and also over an earlier duplicate in the same text.
        InsertCluster(clusters, std::move(cluster), !bFull);
    }
}

// Without bFull only type, server and port are read, and the rest keeps the defaults of
// tagRUDIVPROXY: no authorization, DNS on, empty texts. The default port replaces a missing,
// malformed or too large one.
tagRUDIVPROXY ReadProxy(ConfigDocument& doc, const char* lpszSection, uint16_t wDefaultPort, bool bFull)
{
    tagRUDIVPROXY proxy;
    proxy.nType = doc.Unsigned(lpszSection, "Type", 0);
    proxy.strServer = doc.Text(lpszSection, "Server", 31);
    proxy.wPort = Port(doc.Unsigned(lpszSection, "Port", wDefaultPort), wDefaultPort);
    if (bFull) {
        proxy.bAuthorization = doc.Bool(lpszSection, "Authorization", false);
        proxy.strUsername = doc.Text(lpszSection, "Username", 31);
        proxy.strPassword = doc.Text(lpszSection, "Password", 31);
        proxy.strDomain = doc.Text(lpszSection, "Domain", 127);
        proxy.bDNS = doc.Bool(lpszSection, "DNS", true);
        proxy.strExclude = doc.Text(lpszSection, "Exclude", 259);
    }
    return proxy;
}

// Channel hosts: each new "UniqueName" once, every attribute kept for the channel that it configures.
void ReadChannelHosts(ConfigDocument& doc, __HXMLNODE hGroup, std::vector<RudivAttributes>& hosts)
{
    for (__HXMLNODE hHost : doc.Children(hGroup, "Host")) {
        const char* lpszUnique = doc.Attrib(hHost, "UniqueName");
        if (!lpszUnique || !*lpszUnique)
            continue;
        bool bUsed = false;
        // Uniqueness is judged within the list passed in, so the RPC and INet lists may share a
        // name. The key is found in any case, but the names themselves are compared exactly.
        for (const RudivAttributes& other : hosts) {
            const auto name = other.find("UniqueName");
            bUsed = bUsed || (name != other.end() && name->second == lpszUnique);
        }
        if (bUsed)
            continue;
        RudivAttributes attributes;
        for (__HXMLATTRIB hAttrib = doc.Xml().GetFirstXmlAttrib(hHost); hAttrib;
             hAttrib = doc.Xml().GetNextXmlAttrib(hAttrib)) {
            const char* lpszKey = doc.Xml().GetXmlAttribKey(hAttrib);
            const char* lpszValue = doc.Xml().GetXmlAttribValue(hAttrib);
            if (lpszKey)
                attributes.emplace(lpszKey, lpszValue ? lpszValue : ""); // the first spelling wins, as in look-ups
        }
        hosts.push_back(std::move(attributes));
    }
}

} // namespace

// Retiring changes the id in place and removes nothing, so existing entries keep their positions
// and the list grows by one with each replacement. Replacing id 2 in a list of 1, 2 gives 1,
// 4294967295, 2. The append can move the elements in memory, so references and iterators into the
// list must not be kept across a call.
bool InsertCluster(std::vector<tagRUDIVCLUSTER>& clusters, tagRUDIVCLUSTER cluster, bool bReplace)
{
    for (tagRUDIVCLUSTER& existing : clusters) {
        if (existing.nID != cluster.nID)
            continue;
        if (!bReplace)
            return false;
        existing.nID = kRetiredClusterId;
    }
    clusters.push_back(std::move(cluster));
    return true;
}

bool ReadStartupConfig(const char* lpText, int nLength, tagRUDIVSTARTUP& startup)
{
    // Reset before parsing, so a false result still leaves a complete set of defaults and nothing
    // from an earlier call.
    startup = tagRUDIVSTARTUP();
    ConfigDocument doc(lpText, nLength);
    if (!doc.IsValid())
        return false;
    // The defaults from here on repeat the member initialisers of tagRUDIVSTARTUP. Those serve a
    // text that cannot be read, these a text that lacks the key, so a change to one must be made
    // to the other.
    startup.nThreadNum = doc.Unsigned("CoreThread", "ThreadNum", 2);
    startup.dwJobTimeout = doc.Unsigned("CoreTimeout", "JobTimeout", 15000);
    startup.nMaxPeer = doc.Signed("Memory", "MaxPeer", -1);
    startup.nMinUnit = doc.Unsigned("Memory", "MinUnit", 16);
    startup.bLinger = doc.Bool("TCP", "Linger", false);
    startup.bReuseAddr = doc.Bool("TCP", "ReuseAddr", false);
    startup.bNodelay = doc.Bool("TCP", "Nodelay", true);
    startup.dwSlidWindowSize = doc.Unsigned("TCP", "SlidWindowSize", 0);
    startup.dwReqSegmentSize = doc.Unsigned("Packet", "ReqSegmentSize", 4096);
    startup.dwAckSegmentSize = doc.Unsigned("Packet", "AckSegmentSize", 4294967295u);
    startup.Proxy = ReadProxy(doc, "Proxy", 80, true);
    startup.KivProxy = ReadProxy(doc, "KivProxy", 443, false);
    startup.nCompressMode = doc.Unsigned("Compress", "Mode", 0);
    startup.dwCompressMinSize = doc.Unsigned("Compress", "MinSize", 1024);
    startup.dwCreateTimeout = doc.Unsigned("Timeout", "Create", 10000);
    startup.dwBalanceTimeout = doc.Unsigned("Timeout", "Balance", 8000);
    startup.dwTransactionTimeout = doc.Unsigned("Timeout", "Transaction", 10000);
    startup.nMaxQueueDepth = doc.Signed("Core", "MaxQueueDepth", -1);
    startup.dwMemoryLimit = doc.Unsigned("Core", "MemoryLimit", 375);
    startup.dwPeriMemoryLimit = doc.Unsigned("Core", "PeriMemoryLimit", 1500);
    startup.dwKeepAliveSpan = doc.Unsigned("HeartBeat", "TimeSpan", 30);
    startup.bInetDebug = doc.Bool("HeartBeat", "InetDebug", false);
    startup.bOnIdle = doc.Bool("HeartBeat", "OnIdle", true);
    startup.bJustNoQueue = doc.Bool("HeartBeat", "JustNoQueue", false);
    startup.bBalanceUseMT = doc.Bool("Balance", "UseMT", false);
    startup.bBalanceJustNet = doc.Bool("Balance", "JustNet", false);
    startup.dwBalanceTimeLimit = doc.Unsigned("Balance", "TimeLimit", 8000);
    startup.dwBalanceReachLimit = doc.Unsigned("Balance", "ReachLimit", 0);
    startup.bBalanceByEPID = doc.Bool("Balance", "ByEPID", false);
    startup.bSSLBalance = doc.Bool("Balance", "SSLBalance", true);
    startup.bDedizEnable = doc.Bool("DEDIZ", "Enable", true);
    startup.strDedizHomePath = doc.Text("DEDIZ", "HomePath", 259);
    startup.strDedizWorkPath = doc.Text("DEDIZ", "WorkPath", 259);
    startup.strDedizUorg = doc.Text("DEDIZ", "Uorg", 259);
    startup.strDedizUID = doc.Text("DEDIZ", "UID", 259);
    startup.strDedizLocalCfg = doc.Text("DEDIZ", "LocalCfg", 4095);
    startup.nDedizLocaleCodePage = doc.Unsigned("DEDIZ", "LocaleCodePage", 936);
    return true;
}

// Expects a fresh record, because lists are appended to and not cleared. Reading twice into one
// record would keep the earlier clusters but add the roots and routes a second time.
bool ReadEngineConfig(const char* lpText, int nLength, tagRUDIVCONFIG& config)
{
    ConfigDocument doc(lpText, nLength);
    if (!doc.IsValid())
        return false;
    ReadClusters(doc, config.Clusters, true);

    // Read as a number, unlike the other switches: "1" or "-1" turns the log on, while "YES" is no
    // number and leaves the default 0, which is off.
    config.bLogOn = doc.Signed("Log", "On", 0) != 0;
    config.nLogLevel = doc.Signed("Log", "Level", 4);
    config.bLogFlush = doc.Bool("Log", "Flush", false);
    config.nLogMaxSize = doc.Signed("Log", "MaxSize", 1073741824);
    // Signed lets zero and negative sizes through, so they are replaced here; the size handed to
    // SetLogOn is positive for any text.
    if (config.nLogMaxSize <= 0)
        config.nLogMaxSize = 1073741824;
    config.bLogPathGiven = doc.Has("Log", "Path");
    config.strLogPath = doc.Text("Log", "Path", 259);

    __HXMLNODE hCertRoot = doc.Xml().FindXmlNode(doc.Root(), "CertRoot");
    for (__HXMLNODE hRoot : doc.Children(hCertRoot, "Root")) {
        // Set before the path is looked at, so a "Root" without "Path" still marks the roots as
        // given although it adds no entry.
        config.bCertRootGiven = true;
        const char* lpszPath = doc.Attrib(hRoot, "Path");
        if (lpszPath)
            config.Roots.push_back({lpszPath, AttribText(doc, hRoot, "Name")});
    }

    config.strLocalKeyPath = doc.Text("LocalKey", "Path", 259, "Brisolen/RUDiv-10100010");
    config.dwChannelCheckConnect = doc.Unsigned("Channel", "CheckConnect", 10);

    __HXMLNODE hRpc = doc.Xml().FindXmlNode(doc.Root(), "RPCGroup");
    if (hRpc)
        config.strRelationModule = AttribText(doc, hRpc, "RelationModule");
    // Needs no test for a missing group: Children gives an empty list for a null parent.
    ReadChannelHosts(doc, hRpc, config.RpcHosts);
    ReadChannelHosts(doc, doc.Xml().FindXmlNode(doc.Root(), "INetGroup"), config.INetHosts);

    config.bGuidPathGiven = doc.Has("GUID", "Path");
    config.strGuidPath = doc.Text("GUID", "Path", 259);

    __HXMLNODE hRoutes = doc.Xml().FindXmlNode(doc.Root(), "JobOptionRIGroup");
    for (__HXMLNODE hRoute : doc.Children(hRoutes, "Route")) {
        const char* lpszCall = doc.Attrib(hRoute, "Call");
        const char* lpszCluster = doc.Attrib(hRoute, "Cluster");
        // A route needs both attributes, though either may be empty. Duplicates are kept in file
        // order.
        if (lpszCall && lpszCluster)
            config.Routes.push_back({lpszCall, lpszCluster, AttribUnsigned(doc, hRoute, "ExpireTime", 900)});
    }
    config.bReadBIOS = doc.Bool("MachineInfo", "BIOS", true);
    return true;
}

bool ReadReloadConfig(const char* lpText, int nLength, std::vector<tagRUDIVCLUSTER>& clusters, tagRUDIVPROXY& proxy,
                      tagRUDIVPROXY& kivProxy)
{
    ConfigDocument doc(lpText, nLength);
    if (!doc.IsValid())
        return false;
    // Nothing is written before the validity test above, so a broken text leaves the running
    // settings as they were. After it, both proxies are replaced whole, and a section missing from
    // the text falls back to its defaults instead of keeping the old values.
    ReadClusters(doc, clusters, false);
    proxy = ReadProxy(doc, "Proxy", 80, true);
    kivProxy = ReadProxy(doc, "KivProxy", 443, false);
    return true;
}

std::string MaskConfigSecrets(const std::string& text)
{
    // The first group holds the name, the equals sign and the blanks around it, and is put back
    // unchanged. The second takes a value in either kind of quotes up to the matching one.
    // Password = 'abc' becomes Password = "***", and an empty value is masked alike, so the log
    // does not reveal that it is empty. The expression is static because compiling it is costly.
    static const std::regex secret("(\\b(?:Password|LoginPass|PSWD)\\s*=\\s*)(\"[^\"]*\"|'[^']*')", std::regex::icase);
    return std::regex_replace(text, secret, "$1\"***\"");
}

bool ApplyLogConfig(const tagRUDIVCONFIG& config, const char* lpszLogDir)
{
    if (!config.bLogOn)
        return false;
    char path[260] = {};
    // An absent "Path" skips the join and leaves the buffer empty, which selects the default file
    // just as a refused name does.
    if (config.bLogPathGiven && !JoinPathConfined(lpszLogDir ? lpszLogDir : "", config.strLogPath.c_str(), path,
                                                  sizeof path))
        path[0] = 0; // a name that would leave the log folder: the default file
    return SetLogOn(path, config.nLogLevel, config.bLogFlush, config.nLogMaxSize);
}

// On return the handle and the entry are either both set or both null, so a caller can test either
// one.
tagRELATIONMODULE LoadRelationModule(const std::string& path)
{
    tagRELATIONMODULE module;
    if (path.empty())
        return module;
    // A relative name would be searched for along the library path, where someone else may place a library.
    if (path[0] != '/') {
        Log(LOG_LV_ERROR, "RelationModule LoadLibrary Failed, %s (not an absolute path)", path.c_str());
        return module;
    }
    // RTLD_NOW resolves the module's function references at once, so an unresolved one fails here
    // and not at a later call. RTLD_LOCAL keeps its symbols from satisfying references in
    // libraries loaded afterwards.
    module.hModule = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module.hModule) {
        Log(LOG_LV_ERROR, "RelationModule LoadLibrary Failed, %s", path.c_str());
    } else {
        module.pfnClientNotify = reinterpret_cast<RelationNotifyFn>(dlsym(module.hModule, "ClientNotify"));
        if (!module.pfnClientNotify) {
            Log(LOG_LV_ERROR, "RelationModule GetProcAddress Failed, %s:%s", path.c_str(), "ClientNotify");
            dlclose(module.hModule);
            module.hModule = nullptr;
        }
    }
    Log(LOG_LV_INFO, "RelationModule Load!, %s:0x%p", path.c_str(), reinterpret_cast<void*>(module.pfnClientNotify));
    return module;
}

// Clearing the record makes a second call harmless and drops the entry pointer, which may point
// into unmapped code after dlclose. No call through that entry may still be running.
void UnloadRelationModule(tagRELATIONMODULE& module)
{
    if (module.hModule)
        dlclose(module.hModule);
    module = tagRELATIONMODULE();
}
