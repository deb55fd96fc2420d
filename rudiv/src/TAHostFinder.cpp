/*
 * Probes the hosts of a cluster with one request and one answer each and leaves the rating of the
 * sites to the base finder. InitializeFinder has to run first: it takes the reference on the
 * client and adds the sites, and without a client a probe ends at once with 21000.
 * DoDetectSiteFactor then builds a frame in its own buffer, sends it, has RecvAns read the answer
 * into that same buffer, lets ReadProbeAnswer make it plain in place and hands the body to the
 * client to judge. A step that fails leaves its code and text in the tagFINDINFO.
 */
#include "rudiv/src/TAHostFinder.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAFamily.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace {

// Also the code RecvAns starts from, so a receive that fails without an error of its own reports
// 21019.
constexpr DWORD kErrUnpack = 21019;
constexpr DWORD kErrProtocol = 21000;
constexpr unsigned char kZlib = 3;
// "查找最快主站发送失败,%d", "查找最快主站接收失败,%d", "解包失败", "协议不支持" in GBK.
constexpr char kSendFail[] = "\xB2\xE9\xD5\xD2\xD7\xEE\xBF\xEC\xD6\xF7\xD5\xBE\xB7\xA2\xCB\xCD\xCA\xA7\xB0\xDC,%d";
constexpr char kRecvFail[] = "\xB2\xE9\xD5\xD2\xD7\xEE\xBF\xEC\xD6\xF7\xD5\xBE\xBD\xD3\xCA\xD5\xCA\xA7\xB0\xDC,%d";
constexpr char kUnpackFail[] = "\xBD\xE2\xB0\xFC\xCA\xA7\xB0\xDC";
constexpr char kNoProtocol[] = "\xD0\xAD\xD2\xE9\xB2\xBB\xD6\xA7\xB3\xD6";

// For the fixed texts; the send and receive failures format their text themselves because it
// carries the error number.
void SetResult(CSiteFinder::tagFINDINFO* pInfo, DWORD nCode, const char* lpszText)
{
    pInfo->m_nErrCode = static_cast<int32_t>(nCode);
    snprintf(pInfo->m_szErrInfo, sizeof pInfo->m_szErrInfo, "%s", lpszText);
}

} // namespace

CTAHostFinder::CTAHostFinder() : CSiteFinder(nullptr)
{
}

CTAHostFinder::~CTAHostFinder()
{
    if (m_pClient)
        m_pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
}

void CTAHostFinder::InitializeFinder(CRIZaduze* pEngine, CTAClient* pClient, const CTACluster& cluster,
                                     const std::vector<size_t>& hostIndices)
{
    m_pEngine = pEngine;
    // Taking the new reference before dropping the old one keeps exactly one held. The same client
    // given again changes nothing, and a null one leaves the present client in place.
    if (pClient && pClient != m_pClient) {
        pClient->DbgQueryClientInstance(__FILE__, __LINE__);
        if (m_pClient)
            m_pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
        m_pClient = pClient;
    }
    if (!pEngine)
        return;
    // Both hops, domain, DNS flag and exclusion list as the engine's peers have them, with the first hop's
    // credentials.
    const tagRUDIVSTARTUP& settings = pEngine->GetStartupSettings();
    DoInitializeDef(pEngine);
    const tagRUDIVPROXY& proxy = settings.Proxy;
    SetProxy(static_cast<DWORD>(proxy.nType), proxy.strServer.c_str(), proxy.wPort, proxy.bAuthorization,
             proxy.strUsername.c_str(), proxy.strPassword.c_str());
    // An index past the host list adds no site, so site numbers match positions in hostIndices
    // only while all indices are in range: {0, 9, 2} on three hosts adds just hosts 0 and 2.
    for (size_t nHost : hostIndices) {
        if (nHost >= cluster.Hosts.size())
            continue;
        const CTAHost& host = cluster.Hosts[nHost];
        AddSites(host.strAddr.c_str(), host.wPort, host.dwWeightFactor,
                 pEngine->GetUsingTCPTunnelMode(host.nTunnelMode, cluster.nTunnelMode));
    }
}

int CTAHostFinder::WantAckNum(int nSites)
{
    int nWanted;
    // Integer steps, with the last line keeping the result within 0 and the number of sites: 1
    // site wants 1, 7 want 14 / 3 = 4, 17 want 8, 18 want 6, and from 54 sites on it is 18. The
    // count therefore drops where one band passes into the next.
    if (nSites < 3)
        nWanted = 2;
    else if (nSites < 8)
        nWanted = 2 * nSites / 3;
    else if (nSites < 18)
        nWanted = nSites / 2;
    else if (nSites <= 56)
        nWanted = nSites / 3;
    else
        nWanted = 18;
    return std::min(std::max(nSites, 0), nWanted);
}

bool CTAHostFinder::DoDetectSiteFactor(const tagIPV6& localAddr, const tagMAC& localMac, tagFINDINFO* pInfo)
{
    char szLocal[64] = {};
    IPv6ToString(localAddr, szLocal, sizeof szLocal);
    Log(LOG_LV_DEBUG, "DoDetectSiteFactor::%d,%s", pInfo->m_nSiteNo, szLocal);
    if (!m_pClient) {
        SetResult(pInfo, kErrProtocol, kNoProtocol);
        return false;
    }
    const int nFamily = static_cast<int>(m_pClient->m_nFamily);
    std::vector<unsigned char> buffer(kProbeBuffer, 0);
    unsigned int nHeader = 0, nOptions = 0;
    unsigned short wReqNo = 0, wLength = 0;
    // The order matters and the short circuit keeps it: BufferPrePack yields the header and option
    // sizes that place the body, the client writes the body behind them and returns its request
    // number and length, and only then can BufferPostPack complete the frame. The length is
    // checked against the room left before it is used.
    if (!CTAFamily::BufferPrePack(nFamily, buffer.data(), kProbeBuffer, m_pClient->m_cTypeMark, nHeader, nOptions) ||
        !m_pClient->LoaderRequestBuilderMT(localAddr, localMac, buffer.data() + nHeader + nOptions,
                                           kProbeBuffer - nHeader - nOptions, wReqNo, wLength) ||
        wLength > kProbeBuffer - nHeader - nOptions ||
        !CTAFamily::BufferPostPack(nFamily, buffer.data(), kProbeBuffer, wReqNo, wLength)) {
        SetResult(pInfo, kErrProtocol, kNoProtocol);
        return false;
    }
    DWORD nError = 0;
    if (SendReq(&pInfo->m_SocketInfo, buffer.data(), static_cast<int>(nHeader + nOptions + wLength), nError) == -1) {
        pInfo->m_nErrCode = static_cast<int32_t>(nError);
        snprintf(pInfo->m_szErrInfo, sizeof pInfo->m_szErrInfo, kSendFail, static_cast<int>(nError));
        return false;
    }
    // The request is no longer needed once sent, so the answer overwrites it from the start of the
    // buffer.
    const int nFrame = RecvAns(&pInfo->m_SocketInfo, buffer.data(), kProbeBuffer, nError);
    if (nFrame < 1) {
        pInfo->m_nErrCode = static_cast<int32_t>(nError);
        snprintf(pInfo->m_szErrInfo, sizeof pInfo->m_szErrInfo, kRecvFail, static_cast<int>(nError));
        return false;
    }
    unsigned int nBodyAt = 0, nRaw = 0;
    if (!ReadProbeAnswer(nFamily, buffer.data(), static_cast<unsigned int>(nFrame), nBodyAt, nRaw)) {
        SetResult(pInfo, kErrUnpack, kUnpackFail);
        return false;
    }
    // The client may fill in pInfo itself; if it refuses the answer, the code and text are
    // replaced by 21000 and its message.
    if (m_pClient->LoaderResponseHandlerMT(buffer.data() + nBodyAt, nRaw, pInfo))
        return true;
    SetResult(pInfo, kErrProtocol, kNoProtocol);
    return false;
}

bool CTAHostFinder::ReadProbeAnswer(int nFamily, unsigned char* lpBuffer, unsigned int nFrame,
                                    unsigned int& nBodyAt, unsigned int& nRaw)
{
    unsigned char cCompression = 0, cEncryption = 0;
    unsigned int nHeader = 0, nOptions = 0;
    unsigned short wSent = 0, wRaw = 0;
    // Both outputs are zero whenever the answer is refused.
    nBodyAt = nRaw = 0;
    // The raw body must fit behind header and options, and the sent one lies within the frame.
    if (nFrame > kProbeBuffer ||
        !CTAFamily::BufferPreUnpack(nFamily, lpBuffer, nFrame, cCompression, cEncryption, nHeader, nOptions, wSent,
                                    wRaw) ||
        (cCompression != 0 && cCompression != kZlib) || cEncryption != 0 ||
        nHeader + nOptions + wRaw > kProbeBuffer || nHeader + nOptions + wSent > nFrame)
        return false;
    nBodyAt = nHeader + nOptions;
    nRaw = wRaw;
    if (cCompression == kZlib) {
        // uncompress cannot inflate over its own input, so the plain bytes go through a second
        // buffer before they replace the packed ones. At least one byte is allocated so that a raw
        // length of 0 still gives a valid pointer, while nPlain keeps the true limit.
        std::vector<unsigned char> plain(std::max<unsigned int>(wRaw, 1));
        uLongf nPlain = wRaw;
        if (uncompress(plain.data(), &nPlain, lpBuffer + nBodyAt, wSent) == Z_OK)
            memcpy(lpBuffer + nBodyAt, plain.data(), nPlain);
    }
    return true;
}

DWORD CTAHostFinder::DoCalcSiteWeight(const tagSITEADDR* pSite, const tagFINDINFO* pInfo)
{
    Log(LOG_LV_DEBUG, "DoCalcSiteWeight::%d,%s:%u", pInfo->m_nSiteNo, pSite->m_szHost,
        static_cast<unsigned>(pSite->m_wPort));
    return CSiteFinder::DoCalcSiteWeight(pSite, pInfo);
}

int CTAHostFinder::SendReq(tagSOCKETINFO* pSocket, const BYTE* lpData, int nLength, DWORD& nError)
{
    return SendData(pSocket, lpData, nLength, nError);
}

int CTAHostFinder::RecvAns(tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD& nError)
{
    const int nFamily = m_pClient ? static_cast<int>(m_pClient->m_nFamily) : 0;
    // Set ahead of the loop so that each exit with -1 carries a code; a nonzero error from the
    // read replaces it. On success it still holds 21019, so it means something only after a
    // failure.
    nError = kErrUnpack;
    int nReceived = 0;
    for (;;) {
        // The frame length is asked for again after every read, because it may only become known
        // once more of the header has arrived. Each pass reads up to the length known so far and
        // ends when that much is there.
        const unsigned int nFrame = CTAFamily::BufferSeparate(nFamily, lpBuffer, static_cast<unsigned int>(nCapacity),
                                                             static_cast<unsigned int>(nReceived));
        // One test covers three cases: no length, a frame that does not fit, and
        // TAFAMILY_BAD_FRAME, which as the largest unsigned value exceeds any capacity. A frame of
        // exactly the capacity is refused too, so with 16384 bytes the longest accepted is 16383.
        if (nFrame == 0 || nFrame >= static_cast<unsigned int>(nCapacity))
            return -1;
        if (static_cast<unsigned int>(nReceived) >= nFrame)
            return nReceived;
        DWORD nReadError = 0;
        const int nNow =
            RecvData(pSocket, lpBuffer, nCapacity, nReceived, static_cast<int>(nFrame), m_nRecvWait, nReadError);
        if (nNow < 1) {
            if (nReadError)
                nError = nReadError;
            return -1;
        }
        // RecvData's result is taken as the new total in the buffer, not as an amount to add.
        nReceived = nNow;
    }
}
