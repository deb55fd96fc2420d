/*
 * Probes the sites of a group, prepares web access to a given site, and asks a quote server for
 * the internet address of this machine. The initialisers share one course: defaults, SSL settings
 * from an account or a group, then the group and, for finders, its sites. If the SSL step fails
 * they leave an error text and add no site. A probe sends a request, receives a framed and
 * possibly compressed answer and writes load, state and error into the find info, from which the
 * status row is printed. Initialisation must come before probing, because it sets the loader kind
 * that shapes both request and answer.
 */
#include "rudiv/src/applayer-5x/dediz/TcSiteFinder.h"

#include "clibmiscadv/sockadv.h"
#include "rorezavo/clibdebug.h"
#include "security/ByteOrder.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/profile.h"
#include "rorezavo/randombytes.h"
#include "rorezavo/safeformat.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr char kFinderError[] = "InitializeFinder Error";
constexpr char kAccessError[] = "InitializeAccess Error";
// The three texts say that processing succeeded, that sending the load request failed and that
// receiving the load answer failed. They end up in the last column of the status row.
constexpr char kStatusOk[] = "处理成功!";
constexpr char kStatusSendFailed[] = "发送负载请求数据失败!";
constexpr char kStatusRecvFailed[] = "接收负载应答数据失败!";
// The longest address text a quote server may answer (an IPv6 text with an IPv4 tail).
constexpr unsigned int kInetIpTextMax = 45;
constexpr unsigned int kQuoteHead = 16;
constexpr unsigned int kQuoteRequest = 26;
// Three 32-bit words: current load, maximum load and a state word whose meaning depends on the
// loader kind.
constexpr unsigned int kLoadBody = 12;
constexpr unsigned int kAnsHead = 16;


// The group's SSL options and the account's certificate into the connector; false when either is missing.
bool TakeAccountSSL(CDirectIo& io, CTcCliModel* pModel, CTcClient* pClient)
{
    if (!pModel || !pClient)
        return false;
    tagSSLOPTIONS options;
    tagSSLCERT cert;
    tagSSLPARAM param;
    // Both lookups have to succeed before the connector is touched, so a failure leaves its SSL
    // settings as they were.
    if (!pModel->GetSSLOptions(pClient->GetGrpID(), &options) || !pModel->GetSSLCertAndParam(pClient, &cert, &param))
        return false;
    io.SetSSLOptionsAndCert(&options, &cert, &param);
    return true;
}

bool TakeGroupSSL(CDirectIo& io, CTcCliModel* pModel, DWORD dwGroup, const tagSSLCERT* pCert,
                  const tagSSLPARAM* pParam)
{
    tagSSLOPTIONS options;
    // Only the group's options are required here; certificate and parameters are handed on as the
    // caller gave them.
    if (!pModel || !pModel->GetSSLOptions(dwGroup, &options))
        return false;
    io.SetSSLOptionsAndCert(&options, pCert, pParam);
    return true;
}

// Adds the group's sites in list order with the tunnel mode the model chooses for each.
void AddGroupSites(CSiteFinder& finder, CTcCliModel* pModel, DWORD dwGroup)
{
    tagSITEGRP group;
    std::vector<tagSITEINFO> sites;
    // A group without a site list is not reported: the finder simply stays without sites, and the
    // initialisers still return true.
    if (!pModel || !pModel->GetSitesInfo(dwGroup, &group, &sites))
        return;
    for (const tagSITEINFO& site : sites)
        finder.AddSites(site.szHost, site.wPort, site.dwFactor,
                        pModel->GetUsingTCPTunnelMode(site.nTunnelMode, group.nTunnelMode));
}

void SetStatus(CSiteFinder::tagFINDINFO* pInfo, const char* lpszText)
{
    clibSafeSnprintf(pInfo->m_szErrInfo, sizeof(pInfo->m_szErrInfo), "%s", lpszText);
}

// The status row of one site of a search, empty for a site it does not have.
void SiteStatusOf(const CSiteFinder& finder, int nSite, char* lpszBuffer, unsigned int nSize)
{
    // The two arrays run in parallel, so one range test covers both accesses below. A buffer of
    // size 0 is not written to at all.
    if (nSite < 0 || nSite >= finder.m_nSiteNum) {
        if (lpszBuffer && nSize)
            lpszBuffer[0] = 0;
        return;
    }
    FormatTcSiteStatus(finder.m_aSites[size_t(nSite)], finder.m_aFindInfos[size_t(nSite)], lpszBuffer, nSize);
}

// The steps every account-bound initialisation shares: the account's SSL settings, or the error text.
bool BindAccount(CDirectIo& io, CTcCliModel* pModel, CTcClient* pClient, const char* lpszError)
{
    // A null client is reported but not followed: TakeAccountSSL then refuses it and the error
    // text is set. Callers count on this and use pClient without a test once the result is true.
    if (!pClient)
        clibReportVerify(__FILE__, __LINE__, "pTcClient != NULL");
    if (TakeAccountSSL(io, pModel, pClient))
        return true;
    io.m_strAbortText = lpszError;
    return false;
}

// Accepts numeric addresses only, no host names. The flag is false for an IPv6 text and equally
// for a text that is no address, so it means something only together with a true result.
bool IsAddressText(const char* lpszHost, bool* pIPv4)
{
    BYTE scratch[16];
    if (inet_pton(AF_INET, lpszHost, scratch) == 1) {
        if (pIPv4)
            *pIPv4 = true;
        return true;
    }
    if (pIPv4)
        *pIPv4 = false;
    return inet_pton(AF_INET6, lpszHost, scratch) == 1;
}

} // namespace

// Steps from the number of sites to a wanted number of at most 18: 3 sites give 2, 7 give 4, 17
// give 8 and 56 give 18. The value is not monotonic: 18 sites give 6, fewer than 17 do.
int TcWantAckNum(int nSites)
{
    int nWant;
    if (nSites < 3)
        nWant = 2;
    else if (nSites <= 7)
        nWant = 2 * nSites / 3;
    else if (nSites <= 17)
        nWant = nSites / 2;
    else if (nSites <= 56)
        nWant = nSites / 3;
    else
        nWant = 18;
    // Never wants more than there are: one site gives 1 and not 2, and zero or a negative count
    // gives 0.
    return std::min(nWant, std::max(nSites, 0));
}

// The array is taken by reference with its size, so a buffer of another length does not compile.
// The last field ends at byte 60, which TCSITE_PROBE_SIZE must cover. Bytes not written here stay
// zero, and the numbers are little-endian whatever the host is.
void BuildTcSiteProbe(BYTE (&probe)[TCSITE_PROBE_SIZE], bool bBranchLoader, WORD wEntryPoint, int eTunnelMode)
{
    std::memset(probe, 0, sizeof(probe));
    probe[0] = 14;
    security::writeLe16(probe + 6, 48);
    security::writeLe16(probe + 8, 48);
    security::writeLe16(probe + 10, bBranchLoader ? 3010 : 3000);
    // Only the branch loader is told the entry point; otherwise the field is 0 even if the caller
    // passes one.
    security::writeLe16(probe + 12, bBranchLoader ? wEntryPoint : 0);
    security::writeLe32(probe + 52, DWORD(eTunnelMode));
    security::writeLe32(probe + 56, 1);
}

// Receives a 16-byte head and its body into lpBuffer and returns the length of both together, or
// -1 with nError set. The body is inflated if the head marks it as compressed.
int RecvTcAnswer(CDirectIo::tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD nWaitSeconds,
                 DWORD& nError)
{
    if (nCapacity < int(kAnsHead)) {
        nError = TCSITE_ERR_TOOLARGE;
        return -1;
    }
    // A receive may bring more than it waited for: what is held counts from its result.
    const int cbHeld = CDirectIo::RecvData(pSocket, lpBuffer, nCapacity, 0, kAnsHead, nWaitSeconds, nError);
    if (cbHeld < int(kAnsHead))
        return -1;
    const int cbSent = security::readLe16(lpBuffer + 12);
    const int cbRaw = security::readLe16(lpBuffer + 14);
    // Both lengths are tested before the body is waited for, since the inflated body goes back
    // into the same buffer. With a capacity of 1000, a body of 200 sent bytes that declares 1200
    // raw ones is refused although the compressed form would fit.
    if (int(kAnsHead) + cbSent > nCapacity || int(kAnsHead) + cbRaw > nCapacity) {
        nError = TCSITE_ERR_TOOLARGE;
        return -1;
    }
    const int cbFrame = int(kAnsHead) + cbSent;
    // The first receive may already have brought the whole frame, in which case there is no second
    // wait. Otherwise the second one continues behind the bytes held and asks for the total, not
    // for the rest.
    if (cbHeld < cbFrame &&
        CDirectIo::RecvData(pSocket, lpBuffer, nCapacity, cbHeld, cbFrame, nWaitSeconds, nError) < cbFrame)
        return -1;
    // Bit 0x10 of byte 4 marks a compressed body. Bytes received beyond the frame are not counted
    // in the result.
    if (!(lpBuffer[4] & 0x10))
        return cbFrame;
    // Inflated apart and copied back, so that a stream that fails or runs long never touches the received body.
    std::vector<BYTE> raw(size_t(cbRaw) + 1);
    // Goes in as the room available and comes back as the size produced. That size must match the
    // declared one exactly; in any other case the frame is returned as it was received.
    uLongf cbOut = uLongf(cbRaw);
    if (cbRaw == 0 || uncompress(raw.data(), &cbOut, lpBuffer + kAnsHead, uLong(cbSent)) != Z_OK ||
        cbOut != uLongf(cbRaw))
        return cbFrame;
    std::memcpy(lpBuffer + kAnsHead, raw.data(), cbOut);
    // The lengths in the head are not rewritten after inflating, so a caller has to go by this
    // result.
    return int(kAnsHead) + int(cbOut);
}

// Reads the state of a site from the body; it needs 16 + 12 = 28 bytes and leaves pInfo unchanged
// if there are fewer.
bool TcSiteFactorFromAnswer(const BYTE* lpAnswer, int nLength, bool bBranchLoader, CSiteFinder::tagFINDINFO* pInfo)
{
    if (nLength < int(kAnsHead + kLoadBody))
        return false;
    const BYTE* body = lpAnswer + kAnsHead;
    pInfo->m_bRefused = false;
    pInfo->m_nCurLoad = int32_t(security::readLe32(body));
    pInfo->m_nMaxLoad = int32_t(security::readLe32(body + 4));
    // A branch loader sends a signed delay as third word, where -1 (all bits set) means refused.
    // The other kind sends flags there, with bit 0 for closed. Each branch also resets the field
    // it does not read, so nothing of an earlier probe remains.
    if (bBranchLoader) {
        pInfo->m_bClosed = false;
        pInfo->m_nDelay = int32_t(security::readLe32(body + 8));
        pInfo->m_bRefused = pInfo->m_nDelay == -1;
    } else {
        pInfo->m_bClosed = (body[8] & 1) != 0;
        pInfo->m_nDelay = 0;
    }
    return true;
}

// Built once, also with several threads calling, and kept in a static buffer that callers must
// neither change nor free. The ID column, the first 4 characters, has no counterpart in
// FormatTcSiteStatus, whose rows begin with DELAY.
const char* TcSiteStatusHeader()
{
    static char header[256];
    static std::once_flag once;
    std::call_once(once, [] {
        clibSafeSnprintf(header, sizeof(header), "%3s %6s %7s %6s %2s %6s %6s %6s %8s %6s %6s %-40s\r\n", "ID",
                         "DELAY", "IDELAY", "METRIC", "FIN", "ERRNO", "F-EXCP", "B-EXCP", "BE-DELAY", "CUR", "MAX",
                         "STATUS");
    });
    return header;
}

void FormatTcSiteStatus(const CDirectIo::tagSITEADDR& site, const CSiteFinder::tagFINDINFO& info, char* lpszBuffer,
                        unsigned int nSize)
{
    if (!lpszBuffer || nSize == 0)
        return;
    // Must keep the column order and widths of TcSiteStatusHeader; its "FIN" is wider than its %2s
    // and so lines up with the %3s here. IDELAY is the second lowest byte of the site factor:
    // 0x1234 shows 18. The size is clamped because the formatter is given an int.
    clibSafeSnprintf(lpszBuffer, int(std::min<unsigned int>(nSize, 0x7FFFFFFF)),
                     "%6d %7d %6d %3s %6d %6s %6s %8d %6d %6d %-40s\r\n", int(info.m_nDetectMs),
                     int((site.m_dwFactor >> 8) & 0xFF), int(info.m_nWeight), info.m_bFound ? "Y" : "-",
                     int(info.m_nErrCode), info.m_bRefused ? "Y" : "-", info.m_bClosed ? "Y" : "-",
                     int(info.m_nDelay), int(info.m_nCurLoad), int(info.m_nMaxLoad), info.m_szErrInfo);
}

// ---------------------------------------------------------------------------------------------------------------

CTcSiteFinder::CTcSiteFinder(CTcCliModel* pModel) : CSiteFinder(pModel) {}

// On failure m_strAbortText holds the reason and no site has been added, but the defaults and
// m_bAccountBound are already set.
bool CTcSiteFinder::InitializeFinder(CTcCliModel* pModel, CTcClient* pClient)
{
    m_strAbortText.Empty();
    DoInitializeDef(pModel);
    m_bAccountBound = true;
    if (!BindAccount(*this, pModel, pClient, kFinderError))
        return false;
    // The site list and the entry point come from the root client, whereas the SSL options were
    // looked up for the group of pClient itself.
    CTcClient* pRoot = pClient->GetRootClient();
    InitializeFinderSelf(pModel, pClient, pRoot->m_dwGrpId, pRoot->GetEffectiveEntryPointID());
    return true;
}

// The form without an account: group, certificate and entry point come from the caller, and no
// client is involved.
bool CTcSiteFinder::InitializeFinder(CTcCliModel* pModel, DWORD dwGroup, const tagSSLCERT* pCert,
                                     const tagSSLPARAM* pParam, WORD wEntryPoint)
{
    m_strAbortText.Empty();
    DoInitializeDef(pModel);
    m_bAccountBound = false;
    if (!TakeGroupSSL(*this, pModel, dwGroup, pCert, pParam)) {
        m_strAbortText = kFinderError;
        return false;
    }
    InitializeFinderSelf(pModel, nullptr, dwGroup, wEntryPoint);
    return true;
}

void CTcSiteFinder::InitializeFinderSelf(CTcCliModel* pModel, CTcClient*, DWORD dwGroup, WORD wEntryPoint)
{
    m_dwGroup = dwGroup;
    // Kept for the probing: the same value chooses the request layout and the reading of the
    // answer, so the two cannot disagree within one search.
    m_bBranchLoader = pModel && pModel->m_bBranchLoader;
    m_wEntryPoint = wEntryPoint;
    AddGroupSites(*this, pModel, dwGroup);
}

// True means that the answer could be read, not that the site can be used: a refused or closed
// site also gives true and is marked in pInfo. The two address parameters are not used.
bool CTcSiteFinder::DoDetectSiteFactor(const tagIPV6&, const tagMAC&, tagFINDINFO* pInfo)
{
    BYTE probe[TCSITE_PROBE_SIZE];
    BuildTcSiteProbe(probe, m_bBranchLoader, m_wEntryPoint, m_aSites[size_t(pInfo->m_nSiteNo)].m_eTunnelMode);
    DWORD nError = 0;
    // A partly sent probe counts as a failure just like an error.
    if (SendReq(&pInfo->m_SocketInfo, probe, sizeof(probe), nError) != int(sizeof(probe))) {
        pInfo->m_nErrCode = int32_t(nError);
        SetStatus(pInfo, kStatusSendFailed);
        return false;
    }
    std::vector<BYTE> answer(TCSITE_ANSWER_CAPACITY);
    const int nAnswer = RecvAns(&pInfo->m_SocketInfo, answer.data(), int(answer.size()), nError);
    if (nAnswer < 0 || !TcSiteFactorFromAnswer(answer.data(), nAnswer, m_bBranchLoader, pInfo)) {
        // nError describes a failed receive only. A frame that arrived but is too short for the
        // load body gets a fixed code instead.
        pInfo->m_nErrCode = int32_t(nAnswer < 0 ? nError : TCSITE_ERR_TOOLARGE);
        SetStatus(pInfo, kStatusRecvFailed);
        return false;
    }
    pInfo->m_nErrCode = 0;
    SetStatus(pInfo, kStatusOk);
    return true;
}

DWORD CTcSiteFinder::DoCalcSiteWeight(const tagSITEADDR* pSite, const tagFINDINFO* pInfo)
{
    return CalcSiteWeight(*pSite, *pInfo);
}

int CTcSiteFinder::SendReq(tagSOCKETINFO* pSocket, const BYTE* lpData, int nLength, DWORD& nError)
{
    return CDirectIo::SendData(pSocket, lpData, nLength, nError);
}

int CTcSiteFinder::RecvAns(tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD& nError)
{
    // An aborted socket is turned away before any waiting starts. After that m_nRecvWait applies
    // to each receive, and RecvTcAnswer may need two, one for the head and one for the rest.
    if (!pSocket || pSocket->m_bAborted) {
        nError = DIRECTIO_ERR_ABORTED;
        return -1;
    }
    return RecvTcAnswer(pSocket, lpBuffer, nCapacity, m_nRecvWait, nError);
}

void CTcSiteFinder::GetSiteFindStatus(int nSite, char* lpszBuffer, unsigned int nSize)
{
    SiteStatusOf(*this, nSite, lpszBuffer, nSize);
}

// ---------------------------------------------------------------------------------------------------------------

CTWebSiteFinder::CTWebSiteFinder(CTcCliModel* pModel) : CWebSiteFinder(pModel) {}

// The unnamed number is ignored, as the group is taken from the client. Unlike CTcSiteFinder this
// uses the client's own group and not that of its root.
bool CTWebSiteFinder::InitializeFinder(CTcCliModel* pModel, const char* lpszPath, const char* lpszMethod,
                                       const char* lpszExtra, DWORD, CTcClient* pClient)
{
    m_strAbortText.Empty();
    DoInitializeDef(pModel, lpszPath, lpszMethod, lpszExtra);
    m_bAccountBound = true;
    if (!BindAccount(*this, pModel, pClient, kFinderError))
        return false;
    InitializeFinderSelf(pModel, pClient, pClient->GetGrpID());
    return true;
}

// Here the group number is used, both for the SSL options and for the site list.
bool CTWebSiteFinder::InitializeFinder(CTcCliModel* pModel, const char* lpszPath, const char* lpszMethod,
                                       const char* lpszExtra, DWORD dwGroup, const tagSSLCERT* pCert,
                                       const tagSSLPARAM* pParam)
{
    m_strAbortText.Empty();
    DoInitializeDef(pModel, lpszPath, lpszMethod, lpszExtra);
    m_bAccountBound = false;
    if (!TakeGroupSSL(*this, pModel, dwGroup, pCert, pParam)) {
        m_strAbortText = kFinderError;
        return false;
    }
    InitializeFinderSelf(pModel, nullptr, dwGroup);
    return true;
}

void CTWebSiteFinder::InitializeFinderSelf(CTcCliModel* pModel, CTcClient*, DWORD dwGroup)
{
    m_dwGroup = dwGroup;
    AddGroupSites(*this, pModel, dwGroup);
}

DWORD CTWebSiteFinder::DoCalcSiteWeight(const tagSITEADDR* pSite, const tagFINDINFO* pInfo)
{
    return CalcSiteWeight(*pSite, *pInfo);
}

// The content of the answer is not looked at: a site that gets this far counts as open, with a
// load of 0 out of 100 and no delay. These values are the same for all web sites and so cannot
// tell one from another.
bool CTWebSiteFinder::DoDetectSiteFactorByAns(const BYTE*, DWORD, tagFINDINFO* pInfo)
{
    SetStatus(pInfo, kStatusOk);
    pInfo->m_nErrCode = 0;
    pInfo->m_bRefused = false;
    pInfo->m_bClosed = false;
    pInfo->m_nDelay = 0;
    pInfo->m_nMaxLoad = 100;
    pInfo->m_nCurLoad = 0;
    return true;
}

void CTWebSiteFinder::GetSiteFindStatus(int nSite, char* lpszBuffer, unsigned int nSize)
{
    SiteStatusOf(*this, nSite, lpszBuffer, nSize);
}

// ---------------------------------------------------------------------------------------------------------------

CTWebSiteAccess::CTWebSiteAccess(CTcCliModel* pModel) : CWebSiteAccess(pModel) {}

// The caller names the one site to use, so no site list is read. The unnamed number is ignored in
// favour of the client's group, and a failed SSL step leaves the access error text.
bool CTWebSiteAccess::InitializeAccess(CTcCliModel* pModel, const char* lpszHost, WORD wPort, enumTCPTUNNELMODE eMode,
                                       const char* lpszPath, const char* lpszMethod, const char* lpszHostValue,
                                       DWORD, CTcClient* pClient)
{
    m_strAbortText.Empty();
    DoInitializeDef(pModel, lpszHost, wPort, int(eMode), lpszPath, lpszMethod, lpszHostValue);
    m_bAccountBound = true;
    if (!BindAccount(*this, pModel, pClient, kAccessError))
        return false;
    InitializeAccessSelf(pModel, pClient, pClient->GetGrpID());
    return true;
}

bool CTWebSiteAccess::InitializeAccess(CTcCliModel* pModel, const char* lpszHost, WORD wPort, enumTCPTUNNELMODE eMode,
                                       const char* lpszPath, const char* lpszMethod, const char* lpszHostValue,
                                       DWORD dwGroup, const tagSSLCERT* pCert, const tagSSLPARAM* pParam)
{
    m_strAbortText.Empty();
    DoInitializeDef(pModel, lpszHost, wPort, int(eMode), lpszPath, lpszMethod, lpszHostValue);
    m_bAccountBound = false;
    if (!TakeGroupSSL(*this, pModel, dwGroup, pCert, pParam)) {
        m_strAbortText = kAccessError;
        return false;
    }
    InitializeAccessSelf(pModel, nullptr, dwGroup);
    return true;
}

void CTWebSiteAccess::InitializeAccessSelf(CTcCliModel*, CTcClient*, DWORD dwGroup)
{
    // Host and port already went in through DoInitializeDef, which leaves only the group to be
    // noted.
    m_dwGroup = dwGroup;
}

// ---------------------------------------------------------------------------------------------------------------

void PickQuoteHost(const char* lpszConfigPath, char (&szHost)[256], WORD& wPort)
{
    // Without any configured host, szHost and wPort stay as the caller set them.
    const int nHosts = clibGetPrivateProfileInt("HQHOST", "HostNum", 0, lpszConfigPath);
    if (nHosts <= 0)
        return;
    // Counted from zero, while the keys count from one: PrimaryHost 2 reads IPAddress03 and
    // Port03. A missing entry means 0, the first host.
    const int nPrimary = clibGetPrivateProfileInt("HQHOST", "PrimaryHost", 0, lpszConfigPath);
    int nIndex = nPrimary;
    // A primary host outside the list leads to a random choice: a draw of 17 among 5 hosts gives
    // index 2. Either way the index lies within 0 to nHosts - 1.
    if (nPrimary < 0 || nPrimary >= nHosts) {
        uint32_t nDraw = 0;
        clibRandomBytes(&nDraw, sizeof(nDraw));
        nIndex = int(nDraw % uint32_t(nHosts));
    }
    char key[32], host[256] = {};
    clibSafeSnprintf(key, sizeof(key), "IPAddress%02d", nIndex + 1);
    clibGetPrivateProfileString("HQHOST", key, "", host, sizeof(host), lpszConfigPath);
    // Host and port are replaced together or not at all, so the caller never gets the port of one
    // host with the name of another.
    if (!host[0])
        return;
    clibSafeSnprintf(key, sizeof(key), "Port%02d", nIndex + 1);
    const int nPort = clibGetPrivateProfileInt("HQHOST", key, 7709, lpszConfigPath);
    clibSafeSnprintf(szHost, sizeof(szHost), "%s", host);
    wPort = WORD(nPort);
}

bool GetInetIpFrom3RDServerIn(const char* lpszConfigFolder, CTcCliModel* pModel, CTcClient* pClient,
                              const char* lpszHost, WORD wPort, tagIPV6& address)
{
    // The finder brings the model's connection settings (proxies).
    CTcSiteFinder finder(pModel);
    // The result is not looked at, because the finder serves only for its DirectConnect; none of
    // its sites is probed.
    finder.InitializeFinder(pModel, pClient);
    char host[256];
    clibSafeSnprintf(host, sizeof(host), "%s", lpszHost ? lpszHost : "");
    // A host given as a numeric address is used directly with its port. Anything else, an empty
    // text included, is replaced by a quote host from connect.cfg if one is found there.
    if (!IsAddressText(host, nullptr)) {
        char path[1024];
        clibSafeSnprintf(path, sizeof(path), "%sconnect.cfg", lpszConfigFolder ? lpszConfigFolder : "");
        PickQuoteHost(path, host, wPort);
    }
    bool bIPv4 = true;
    IsAddressText(host, &bIPv4);
    DWORD nError = 0;
    int hSocket = SocketOpenEx(bIPv4 ? AF_INET : AF_INET6, true, false, &nError);
    if (hSocket < 0)
        return false;
    bool bDone = false;
    // 16 + 45 + 1 = 62 bytes. The receives are told 61, which leaves the last byte for the
    // terminator even after a text of full length.
    BYTE buffer[kQuoteHead + kInetIpTextMax + 1] = {};
    if (finder.DirectConnect(hSocket, host, wPort, nError, nullptr, 0)) {
        BYTE request[kQuoteRequest] = {};
        request[0] = 12;
        security::writeLe16(request + 6, 16);
        security::writeLe16(request + 8, 16);
        security::writeLe16(request + 10, 4072);
        // Stays -1 if the request could not be sent in full, which skips the whole evaluation
        // below.
        int cbHeld = -1;
        if (CDirectIo::SendData(hSocket, request, sizeof(request), nError) == int(sizeof(request)))
            cbHeld = CDirectIo::RecvData(hSocket, buffer, sizeof(buffer) - 1, 0, kQuoteHead, 2, nError);
        if (cbHeld >= int(kQuoteHead)) {
            // The text length stands at offset 12 of the head. A length of 11 needs 27 bytes in
            // all; the second receive is made only if fewer are held.
            const unsigned int cbText = security::readLe16(buffer + 12);
            // A longer text is no address: refused before it is waited for.
            if (cbText > 0 && cbText <= kInetIpTextMax &&
                (cbHeld >= int(kQuoteHead + cbText) ||
                 CDirectIo::RecvData(hSocket, buffer, sizeof(buffer) - 1, cbHeld, int(kQuoteHead + cbText), 2,
                                     nError) >= int(kQuoteHead + cbText))) {
                // Ends the text at its declared length, even if more bytes came with it.
                buffer[kQuoteHead + cbText] = 0;
                const char* text = reinterpret_cast<const char*>(buffer + kQuoteHead);
                // The address is written only after the text has parsed as one, so a false result
                // leaves the caller's value unchanged.
                if (IsAddressText(text, nullptr)) {
                    address = StringToIPv6(text);
                    bDone = true;
                }
            }
        }
    }
    // There is no return between opening the socket and this line, so it is closed on each path.
    SocketClose(hSocket);
    return bDone;
}

bool GetInetIpFrom3RDServer(CTcCliModel* pModel, CTcClient* pClient, const char* lpszHost, WORD wPort,
                            tagIPV6& address)
{
    char folder[1024] = {};
    GetModulePath(nullptr, folder, sizeof(folder));
    const size_t length = strlen(folder);
    // The configuration name is appended to the folder directly, so the folder must end in a
    // slash: "/opt/app" becomes "/opt/app/". The slash overwrites the terminator; the zeroed
    // buffer and the room test provide the next one.
    if (length && folder[length - 1] != '/' && length + 1 < sizeof(folder))
        folder[length] = '/';
    return GetInetIpFrom3RDServerIn(folder, pModel, pClient, lpszHost, wPort, address);
}
