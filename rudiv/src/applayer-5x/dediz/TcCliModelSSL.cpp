// The secure-connection provider core of the trading model, and its language texts.

#include "rorezavo/safeformat.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcSiteFinder.h"
#include "rudiv/src/applayer-5x/dediz/TcTexts.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <cstring>
#include <memory>

namespace {

// Size of the site report that PreSSLRequest journals; a longer report is cut.
constexpr size_t kReportMax = 10240;

// Does nothing for a null or empty buffer, so callers may pass none. The length is capped because
// it is handed on as an int. GetGrpInfo copies host names with it too.
void CopyError(char* lpszError, uint32_t nLength, const char* lpszText)
{
    if (lpszError && nLength > 0)
        clibSafeSnprintf(lpszError, int(std::min<uint32_t>(nLength, 0x7FFFFFFF)), "%s", lpszText);
}

} // namespace

// What one connection handle stands for: group, certificate and parameters, the site chosen from
// them, and the link itself. SetSSLConnectContext fills the first three; CallSSLConnect picks a
// site when the link is down and then sends requests over it. A link belongs to the context it was
// opened with, so the methods that change the context also close the link.
class CTcCliModel::CSSLConnect {
public:
    explicit CSSLConnect(CTcCliModel* pModel) : m_Access(pModel)
    {
        ZeroSSLCert(&m_Cert);
        ZeroSSLParam(&m_Param);
    }
    virtual ~CSSLConnect()
    {
        // The link was given pointers to the certificate and parameters, so it closes before they
        // are freed.
        m_Access.CloseIfNeed();
        FreeSSLCert(&m_Cert);
        FreeSSLParam(&m_Param);
    }
    // All bits set means no group chosen, the same value ResetSSLConnectContext puts back.
    DWORD m_dwGrpId = 0xFFFFFFFF;
    tagSSLCERT m_Cert;
    tagSSLPARAM m_Param;
    tagSITEINFO m_Site{};
    CTWebSiteAccess m_Access;
};

// A null handle stands for the model's default connection. That may be null as well, which is why
// callers test the result.
CTcCliModel::CSSLConnect* CTcCliModel::ConnectOf(HSSLCONNECT hConnect) const
{
    return static_cast<CSSLConnect*>(hConnect ? hConnect : m_pDefSSLConnect);
}

// An unknown group and a group without sites both count as 0.
int CTcCliModel::GetGrpCount(uint64_t nGrpId)
{
    tagSITEGRP group;
    std::vector<tagSITEINFO> sites;
    return GetSitesInfo(DWORD(nGrpId), &group, &sites) ? int(sites.size()) : 0;
}

bool CTcCliModel::GetGrpInfo(uint64_t nGrpId, int nIndex, char* lpszHost, uint32_t nLength, uint16_t& nPort)
{
    tagSITEGRP group;
    std::vector<tagSITEINFO> sites;
    // On failure neither the host buffer nor the port is touched.
    if (!GetSitesInfo(DWORD(nGrpId), &group, &sites) || nIndex < 0 || size_t(nIndex) >= sites.size())
        return false;
    CopyError(lpszHost, nLength, sites[size_t(nIndex)].szHost);
    nPort = sites[size_t(nIndex)].wPort;
    return true;
}

// The caller owns the handle and ends it with CloseSSLConnect.
CTcCliModel::HSSLCONNECT CTcCliModel::OpenSSLConnect()
{
    return new CSSLConnect(this);
}

void CTcCliModel::SetSSLConnectProps(HSSLCONNECT hConnect, bool bKeepAlive)
{
    CSSLConnect* pConnect = ConnectOf(hConnect);
    // An unchanged setting leaves a live link alone. A change closes it, so the next call connects
    // under the new setting.
    if (!pConnect || pConnect->m_Access.m_bKeepAlive == bKeepAlive)
        return;
    pConnect->m_Access.m_bKeepAlive = bKeepAlive;
    pConnect->m_Access.CloseIfNeed();
}

void CTcCliModel::ResetSSLConnectContext(HSSLCONNECT hConnect)
{
    CSSLConnect* pConnect = ConnectOf(hConnect);
    if (!pConnect)
        return;
    pConnect->m_dwGrpId = 0xFFFFFFFF;
    ZeroSSLCert(&pConnect->m_Cert);
    ZeroSSLParam(&pConnect->m_Param);
    pConnect->m_Access.CloseIfNeed();
}

bool CTcCliModel::SetSSLConnectContext(HSSLCONNECT hConnect, uint64_t nGrpId, const tagSSLCERT* pCert,
                                       const tagSSLPARAM* pParam)
{
    // Clears the old identity and link first, so nothing of the previous group carries over.
    ResetSSLConnectContext(hConnect);
    CSSLConnect* pConnect = ConnectOf(hConnect);
    if (!pConnect)
        return false;
    pConnect->m_dwGrpId = DWORD(nGrpId);
    CopySSLCert(&pConnect->m_Cert, pCert);
    CopySSLParam(&pConnect->m_Param, pParam);
    pConnect->m_Access.CloseIfNeed();
    return true;
}

// Takes the identity from a client. pData must really point to a CTcClient, since the static_cast
// checks nothing. A client without certificate text yields false and leaves the connection reset,
// whereas GetSSLCertAndParam accepts such a client.
bool CTcCliModel::SetSSLConnectContext(HSSLCONNECT hConnect, uint64_t nGrpId, void* pData)
{
    ResetSSLConnectContext(hConnect);
    CSSLConnect* pConnect = ConnectOf(hConnect);
    auto* pClient = static_cast<CTcClient*>(pData);
    if (!pConnect || !pClient)
        return false;
    char szInfo[1024];
    pClient->GetCertificateInfo(szInfo, sizeof(szInfo));
    const bool bHave = szInfo[0] != 0;
    if (bHave) {
        MakeSSLCertByCredentialSID(&pConnect->m_Cert, szInfo);
        CopySSLParam(&pConnect->m_Param, &pClient->GetRootClient()->m_SSLParam);
        pConnect->m_dwGrpId = DWORD(nGrpId);
        pConnect->m_Access.CloseIfNeed();
    }
    // Outside the branch, so the text is wiped whichever way the test went.
    OPENSSL_cleanse(szInfo, sizeof(szInfo));
    return bHave;
}

// Drops the link but keeps the context, so the next CallSSLConnect can connect again without a new
// SetSSLConnectContext.
void CTcCliModel::ShutdownSSLConnect(HSSLCONNECT hConnect)
{
    if (CSSLConnect* pConnect = ConnectOf(hConnect))
        pConnect->m_Access.CloseIfNeed();
}

void CTcCliModel::CloseSSLConnect(HSSLCONNECT hConnect)
{
    // The handle is not mapped through ConnectOf: null deletes nothing and leaves the default
    // connection in place.
    delete static_cast<CSSLConnect*>(hConnect);
}

bool CTcCliModel::CallSSLConnect(HSSLCONNECT hConnect, tagSSLREQUEST* pRequest, tagSSLRESPONSE* pResponse,
                                 char* lpszError, uint32_t nErrorLength)
{
    CSSLConnect* pConnect = ConnectOf(hConnect);
    if (!pConnect) {
        CopyError(lpszError, nErrorLength, "invalid ssl connect");
        return false;
    }
    // The site is chosen only while the link is down; a live link keeps its site, so a newer
    // balance result has no effect until it closes.
    if (!pConnect->m_Access.IsConnected()) {
        pConnect->m_Site = tagSITEINFO{};
        if (!PreSSLRequest(pConnect->m_dwGrpId, &pConnect->m_Cert, &pConnect->m_Param, pConnect->m_Site, lpszError,
                           nErrorLength))
            return false;
        pConnect->m_Access.InitializeAccess(this, pConnect->m_Site.szHost, pConnect->m_Site.wPort,
                                            pConnect->m_Site.nTunnelMode, nullptr, nullptr, nullptr,
                                            pConnect->m_dwGrpId, &pConnect->m_Cert, &pConnect->m_Param);
    }
    return ExecSSLRequest(pConnect, pRequest, pResponse, lpszError, nErrorLength);
}

// Chooses the site for a group. If the balance site is missing or stale, a finder searches for the
// nearest one and the result is stored for later calls. The group and sites are copies, so
// m_lockSites is not held by this method during the search.
bool CTcCliModel::PreSSLRequest(DWORD dwGrpId, const tagSSLCERT* pCert, const tagSSLPARAM* pParam,
                                tagSITEINFO& site, char* lpszError, uint32_t nErrorLength)
{
    site = tagSITEINFO{};
    tagSITEGRP group;
    std::vector<tagSITEINFO> sites;
    if (!GetSitesInfo(dwGrpId, &group, &sites)) {
        CopyError(lpszError, nErrorLength, tctexts::kNoSiteText);
        return false;
    }
    // A result exactly kBalanceStaleSeconds old still counts as fresh, as in GetFreshBalanceSite.
    if (group.dwBalanceSite == kNoSite || group.tmBalance + kBalanceStaleSeconds < NowSeconds()) {
        auto* pFinder = new CTWebSiteFinder(this);
        pFinder->InitializeFinder(this, "/siteinfo", "GET", nullptr, dwGrpId, pCert, pParam);
        TClibStr trace;
        const int nIndex = pFinder->FindNearSite(trace);
        std::string report(kReportMax, '\0');
        size_t nUsed = size_t(std::max(0, clibSafeSnprintf(report.data(), int(kReportMax),
                                                            "最快主站查找完成,站点序号为(%d)...\r\n%s", nIndex,
                                                            TcSiteStatusHeader())));
        for (int i = 0; i < pFinder->m_nSiteNum && nUsed + 1 < kReportMax; ++i) {
            char row[1024];
            pFinder->GetSiteFindStatus(i, row, sizeof(row));
            nUsed += size_t(std::max(0, clibSafeSnprintf(&report[nUsed], int(kReportMax - nUsed), "%3d %s%s", i, row,
                                                         row[0] && row[strlen(row) - 1] == '\n' ? "" : "\r\n")));
            // The returned length may exceed the room left, so it is clamped. From 10200, a row of
            // 1030 would give 11230; nUsed becomes 10239 and the loop ends before it can index
            // past the buffer.
            nUsed = std::min(nUsed, kReportMax - 1);
        }
        if (nUsed + 1 < kReportMax)
            clibSafeSnprintf(&report[nUsed], int(kReportMax - nUsed), "\r\n");
        // Passed through "%s" so that a percent sign in the report is not read as a format.
        JournalRecord(nullptr, nullptr, "%s", report.c_str());
        // Read now, because the finder is given up on the next line.
        const int nSites = pFinder->m_nSiteNum;
        pFinder->Delete();
        // With -1 nothing was found; the earlier copies stay in use and the loop below falls back
        // on them.
        if (nIndex != -1) {
            if (nIndex < nSites && size_t(nIndex) < sites.size())
                SetBalanceSite(dwGrpId, sites[size_t(nIndex)].dwSiteId);
            // GetSitesInfo appends, so without this clear each site would be listed twice.
            sites.clear();
            if (!GetSitesInfo(dwGrpId, &group, &sites) || group.dwBalanceSite == kNoSite) {
                CopyError(lpszError, nErrorLength, tctexts::kNoSiteText);
                return false;
            }
        }
    }
    // Takes the balance site, or else the first site with a host. For sites 1, 2 and 3 with
    // balance site 2, site is first 1, then 2, and the loop stops. If the balance site has been
    // deleted, 1 remains.
    for (const tagSITEINFO& candidate : sites) {
        if (!site.szHost[0] || candidate.dwSiteId == group.dwBalanceSite)
            site = candidate;
        if (candidate.dwSiteId == group.dwBalanceSite)
            break;
    }
    if (!site.szHost[0]) {
        CopyError(lpszError, nErrorLength, tctexts::kNoSiteText);
        return false;
    }
    // The site's own mode wins, then the group's, then the model's default, then 2, the same order
    // as GetUsingTCPTunnelMode.
    const enumTCPTUNNELMODE eMode = site.nTunnelMode   ? site.nTunnelMode
                                    : group.nTunnelMode ? group.nTunnelMode
                                    : m_eDefTunnelMode  ? m_eDefTunnelMode
                                                        : enumTCPTUNNELMODE(2);
    site.nTunnelMode = eMode;
    return true;
}

bool CTcCliModel::ExecSSLRequest(CSSLConnect* pConnect, tagSSLREQUEST* pRequest, tagSSLRESPONSE* pResponse,
                                 char* lpszError, uint32_t nErrorLength)
{
    CTWebSiteAccess& access = pConnect->m_Access;
    char host[300];
    clibSafeSnprintf(host, sizeof(host), "%s:%d", pConnect->m_Site.szHost, int(pConnect->m_Site.wPort));
    access.m_strHostValue = host;
    // Every request starts with an empty body: a kept link never carries the last request's body along.
    TArrayByte body;
    if (pRequest) {
        // A null method, path or header field keeps the value already set on this link object, so
        // it can come from an earlier request.
        if (pRequest->m_lpszMethod)
            access.m_strMethod = pRequest->m_lpszMethod;
        if (pRequest->m_lpszPath)
            access.m_strPath = pRequest->m_lpszPath;
        if (pRequest->m_lpszHeaders)
            access.m_strHeaders = pRequest->m_lpszHeaders;
        if (pRequest->m_lpszBody)
            body.Append(reinterpret_cast<const BYTE*>(pRequest->m_lpszBody), int(strlen(pRequest->m_lpszBody)));
    }
    TClibStr strHead, strError;
    TArrayByte answer;
    const int nCapacity = pResponse ? int(std::min<uint32_t>(pResponse->m_cbCapacity, 0x7FFFFFFF)) : 0;
    if (!access.Request(access.m_strHeaders.IsEmpty() ? nullptr : static_cast<const char*>(access.m_strHeaders),
                        &body, nCapacity, strHead, &answer, strError)) {
        CopyError(lpszError, nErrorLength, strError);
        return false;
    }
    // The answer must be smaller than the buffer, not equal to it: 4096 bytes of room take at most
    // 4095. The request has already been sent by then, and the link is closed on refusal.
    if (!pResponse || !pResponse->m_lpBody || uint32_t(answer.GetSize()) >= pResponse->m_cbCapacity) {
        CopyError(lpszError, nErrorLength, "Bad response pointer or size");
        access.CloseIfNeed();
        return false;
    }
    CHTTPHeaders headers;
    if (!headers.Parser(false, strHead)) {
        CopyError(lpszError, nErrorLength, "Parser response headers failed");
        access.CloseIfNeed();
        return false;
    }
    // The HTTP status is passed on without being judged, so a 404 also returns true and the caller
    // must look at m_nStatus.
    pResponse->m_nStatus = uint32_t(headers.m_nStatus);
    clibSafeSnprintf(pResponse->m_szStatus, sizeof(pResponse->m_szStatus), "%s",
                     static_cast<const char*>(headers.m_strReason));
    if (answer.GetSize() > 0)
        std::memcpy(pResponse->m_lpBody, answer.GetData(), size_t(answer.GetSize()));
    // No terminator is added to the body, so this length marks its end.
    pResponse->m_cbBody = uint32_t(answer.GetSize());
    return true;
}

void CTcCliModel::InitLocalizer(CXML* pXML, __HXMLNODE hNode, TEXTMAP* pMap)
{
    if (!pXML || !hNode || !pMap)
        return;
    for (__HXMLNODE hChild = pXML->GetFirstChildXmlNode(hNode); hChild; hChild = pXML->GetNextXmlNode(hChild)) {
        const char* lpszName = pXML->GetXmlNodeKey(hChild);
        const UINT nType = pXML->GetXmlNodeType(hChild);
        if ((nType != XMLNODE_ELEMENT && nType != XMLNODE_EMPTY) || !lpszName || strcasecmp(lpszName, "Item") != 0)
            continue;
        // The key is the ID modulo 256, so 300 lands on 44 and a missing ID on 0. A later item
        // with the same key replaces the earlier text.
        const char* lpszId = pXML->GetXmlAttribValue(hChild, "ID");
        const char* lpszText = pXML->GetXmlAttribValue(hChild, "Name");
        (*pMap)[BYTE(atoi(lpszId ? lpszId : "") % 256)] = lpszText ? lpszText : "";
    }
}

// An unknown id or a null map gives an empty text, so the caller gets its own buffer back in every
// case.
char* CTcCliModel::GetLocaleText(const TEXTMAP* pMap, BYTE cId, char* lpszBuffer, DWORD nLength)
{
    if (!lpszBuffer || nLength == 0)
        return lpszBuffer;
    // Without a map the iterator is a mere placeholder. The pMap test below must come first, as
    // comparing or reading it would be undefined.
    const auto it = pMap ? pMap->find(cId) : TEXTMAP::const_iterator();
    clibSafeSnprintf(lpszBuffer, int(std::min<DWORD>(nLength, 0x7FFFFFFF)), "%s",
                     pMap && it != pMap->end() ? it->second.c_str() : "");
    return lpszBuffer;
}
