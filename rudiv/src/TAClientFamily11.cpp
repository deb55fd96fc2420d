/*
 * Packs the requests and reads the answers of the loader probe, once over a caller's raw buffer
 * and once over a transaction allocated on a peer. Both forms write their body with
 * WriteLoaderBody and take the two load values from bytes 1 and 5 of the answer, but they fill
 * different result structures and ask for different minimum lengths. The identity fields arrive as
 * a value that LoaderIdOf copied beforehand, so building a message does not touch the identity
 * object. Requests on a peer come from AllocRequest, which yields a transaction with room for the
 * body or null.
 */
#include "rudiv/src/TAClientFamily11.h"

#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAJob.h"
#include "rudiv/src/TAJobOpen.h"
#include "rudiv/src/TAPeer.h"
#include "skepsock/siteweight.h"

#include <cstdio>
#include <cstring>

namespace {

// "查找最快完成", "服务器连接正常。", "数据解包错误。" in GBK.
constexpr char kFinderDone[] = "\xB2\xE9\xD5\xD2\xD7\xEE\xBF\xEC\xCD\xEA\xB3\xC9";
constexpr char kServerFine[] = "\xB7\xFE\xCE\xF1\xC6\xF7\xC1\xAC\xBD\xD3\xD5\xFD\xB3\xA3\xA1\xA3";
constexpr char kUnpackError[] = "\xCA\xFD\xBE\xDD\xBD\xE2\xB0\xFC\xB4\xED\xCE\xF3\xA1\xA3";
// Byte 0 of a loader answer is not read; the maximum and current load follow.
constexpr unsigned kLoaderAnswerAS = 9;
// Bytes 1 to 8 are read in this form too; the longer minimum only decides which answers are
// refused.
constexpr unsigned kLoaderAnswerMT = 25;

void PutLe(unsigned char* lpAt, uint32_t nValue, unsigned nSize)
{
    // The shifts put the low byte first whatever the host's byte order: 9900 (0x26AC) in two bytes
    // is written as AC 26.
    for (unsigned i = 0; i < nSize; ++i)
        lpAt[i] = static_cast<unsigned char>(nValue >> (8 * i));
}

uint32_t GetLe32(const unsigned char* lpAt)
{
    // Each byte is widened to unsigned 32 bits before its shift, since a byte of 0x80 or more
    // shifted by 24 would not fit a signed int.
    return uint32_t(lpAt[0]) | uint32_t(lpAt[1]) << 8 | uint32_t(lpAt[2]) << 16 | uint32_t(lpAt[3]) << 24;
}

// A request of the family on the peer with room for the body, whose length is set; null without one.
tagSKEPTRANSACTION* AllocRequest(CTAPeer* pPeer, unsigned short wCallerValue, unsigned short wReqNo, unsigned nBody,
                                 unsigned char*& lpBody)
{
    if (!pPeer)
        return nullptr;
    tagSKEPTRANSACTION* pTrans =
        pPeer->DbgAllocTATransaction(wCallerValue, wReqNo, SPREADBUF_SMALL, 0, 0, __FILE__, __LINE__);
    unsigned char* lpOptions = nullptr;
    unsigned nOptions = 0, nRoom = 0;
    if (!pTrans || !pPeer->TransactionReqInfo(pTrans->m_pReqMsg, lpOptions, nOptions, lpBody, nRoom) ||
        nRoom < nBody) {
        // The transaction is discarded here when its body does not fit, so a caller that gets null
        // has nothing to give back and must not use lpBody.
        if (pTrans)
            pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
        return nullptr;
    }
    pTrans->m_pReqMsg->m_dwPacker = nBody;
    return pTrans;
}

} // namespace

namespace family11 {

tagLOADERID LoaderIdOf(const CTAIdentity* pIdentity)
{
    tagLOADERID id;
    if (pIdentity) {
        id.wEntryPointID = pIdentity->GetEntryPointID();
        id.wClientType = pIdentity->GetClientType();
        id.dwClientVer = pIdentity->GetClientVer();
    }
    return id;
}

void WriteLoaderBody(const tagLOADERID& id, unsigned char* lpBody, const tagIPV6& addr, const tagMAC& mac)
{
    // The fields fill the body without a gap: 2 + 16 + 6 + 2 + 4 = 30 bytes. A changed field size
    // moves the offsets after it and has to match kLoaderBody.
    memset(lpBody, 0, kLoaderBody);
    PutLe(lpBody, id.wEntryPointID, 2);
    memcpy(lpBody + 2, addr.m_cbAddr, 16);
    memcpy(lpBody + 18, mac.m_cbAddr, 6);
    PutLe(lpBody + 24, id.wClientType, 2);
    PutLe(lpBody + 26, id.dwClientVer, 4);
}

bool LoaderRequestMT(const tagLOADERID& id, const tagIPV6& addr, const tagMAC& mac, unsigned char* lpBuffer,
                     unsigned int nSize, unsigned short& wReqNo, unsigned short& wLength)
{
    if (!lpBuffer || nSize < kLoaderBody)
        return false;
    WriteLoaderBody(id, lpBuffer, addr, mac);
    wReqNo = kLoaderReq;
    wLength = kLoaderBody;
    return true;
}

bool LoaderResponseMT(const unsigned char* lpBody, unsigned int nLength, void* pFindInfo)
{
    auto* pInfo = static_cast<CSiteFinder::tagFINDINFO*>(pFindInfo);
    if (!pInfo)
        return false;
    // The text and code 0 are set before the length check, so after a short answer only the false
    // result tells that the load fields were not filled.
    snprintf(pInfo->m_szErrInfo, sizeof pInfo->m_szErrInfo, "%s", kFinderDone);
    pInfo->m_nErrCode = 0;
    if (!lpBody || nLength < kLoaderAnswerMT)
        return false;
    pInfo->m_bRefused = false;
    pInfo->m_bClosed = false;
    pInfo->m_nDelay = 0;
    pInfo->m_nMaxLoad = static_cast<int32_t>(GetLe32(lpBody + 1));
    pInfo->m_nCurLoad = static_cast<int32_t>(GetLe32(lpBody + 5));
    pInfo->m_nExtValue = 100;
    return true;
}

tagSKEPTRANSACTION* LoaderRequestAS(const tagLOADERID& id, CTAPeer* pPeer, unsigned short wCallerValue)
{
    unsigned char* lpBody = nullptr;
    tagSKEPTRANSACTION* pTrans = AllocRequest(pPeer, wCallerValue, kLoaderReq, kLoaderBody, lpBody);
    // A transaction exists only for a non-null peer, so the peer's address and MAC may be read
    // inside this check.
    if (pTrans)
        WriteLoaderBody(id, lpBody, pPeer->m_ProxyReportedAddr, pPeer->m_LocalMac);
    return pTrans;
}

void LoaderResponseAS(CTAPeer* pPeer, tagSKEPMSG* pMsg, tagTAOPTIONALPEER* pRecord)
{
    if (!pRecord)
        return;
    unsigned char* lpOptions = nullptr;
    unsigned char* lpBody = nullptr;
    unsigned nOptions = 0, nBody = 0;
    // Two load values that are not there cannot rank the server.
    if (!pPeer || !pMsg || !pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpBody, nBody) || !lpBody ||
        nBody < kLoaderAnswerAS) {
        // The load fields keep their earlier contents here; bOk tells whether they belong to this
        // answer.
        pRecord->bOk = false;
        pRecord->nErrType = VIZUJOB_ERR_APP;
        pRecord->nErrCode = TAJOB_ERR_UNPACK;
        snprintf(pRecord->szErrInfo, sizeof pRecord->szErrInfo, "%s", kUnpackError);
        return;
    }
    pRecord->bOk = true;
    snprintf(pRecord->szErrInfo, sizeof pRecord->szErrInfo, "%s", kServerFine);
    pRecord->dwLoadMax = GetLe32(lpBody + 1);
    pRecord->dwLoadNow = GetLe32(lpBody + 5);
    pRecord->dwBaseDelay = 100;
    pRecord->bExcluded = false;
}

tagSKEPTRANSACTION* OneByteRequest(CTAPeer* pPeer, unsigned short wCallerValue, unsigned short wReqNo)
{
    unsigned char* lpBody = nullptr;
    tagSKEPTRANSACTION* pTrans = AllocRequest(pPeer, wCallerValue, wReqNo, 1, lpBody);
    // AllocRequest sets the length to 1 but does not write the byte itself.
    if (pTrans)
        lpBody[0] = 0;
    return pTrans;
}

} // namespace family11
