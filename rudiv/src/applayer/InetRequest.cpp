/*
 * Allocates requests for jobs and helps fill them in. AllocRequestFor picks a buffer class by size
 * and falls back to AllocRequest; both go through TryAllocRequest, which fills a tagREQUEST with
 * the peer, the transaction and its option and body areas. The caller then writes the body, sets
 * its length and sends the transaction, or returns it with Discard.
 */
#include "rudiv/src/applayer/InetRequest.h"

#include "litejson/json.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"

#include <cstring>

namespace inetjob {

void tagREQUEST::SetBodyLength(unsigned int nLength)
{
    pTrans->m_pReqMsg->m_dwPacker = nLength;
}

void tagREQUEST::Discard()
{
    if (pPeer && pTrans)
        pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
    // Only pTrans is cleared: a second call does nothing, but lpOptions and lpBody keep their old
    // values and must not be used any more.
    pTrans = nullptr;
}

namespace {

// Room a packed body may need beyond its plain length: zlib's worst case for the 16-bit lengths a frame carries
// (under 40 bytes), cipher padding (at most 48) and the session cipher's digests, with a wide margin.
constexpr unsigned int kPackRoom = 512;

bool TryAllocRequest(CTAOriginJob& job, unsigned short wReqNo, int eBufType, unsigned char cOptions,
                     unsigned char cEncryptWish, tagREQUEST& request)
{
    request = tagREQUEST();
    // The cast gives null when the job has no owner peer or the owner is not a CTAPeer; pTrans
    // then stays null and the result is false.
    request.pPeer = dynamic_cast<CTAPeer*>(job.m_pOwnerPeer);
    if (request.pPeer)
        request.pTrans = request.pPeer->DbgAllocTATransaction(0, wReqNo, enumSPREADBUFTYPE(eBufType), cOptions,
                                                              cEncryptWish, __FILE__, __LINE__);
    if (request.pTrans && !request.pPeer->TransactionReqInfo(request.pTrans->m_pReqMsg, request.lpOptions,
                                                            request.nOptions, request.lpBody, request.nRoom))
        request.Discard();
    return request.pTrans != nullptr;
}

} // namespace

bool AllocRequest(CTAOriginJob& job, unsigned short wReqNo, int eBufType, unsigned char cOptions,
                  unsigned char cEncryptWish, tagREQUEST& request)
{
    // TryAllocRequest leaves the job untouched on failure, so AllocRequestFor can try a smaller
    // class first; the job is failed only here.
    if (!TryAllocRequest(job, wReqNo, eBufType, cOptions, cEncryptWish, request)) {
        job.SignalJobAbortOnAppError(TAJOB_ERR_NO_TRANSACTION, "%s", kNoTransaction);
        return false;
    }
    return true;
}

bool AllocRequestFor(CTAOriginJob& job, unsigned short wReqNo, unsigned int nBody, unsigned char cOptions,
                     unsigned char cEncryptWish, tagREQUEST& request)
{
    ISysRSManager4* pRSManager = job.m_pEngine ? job.m_pEngine->GetRSManager() : nullptr;
    // Added in 64 bits so that a body length near 4 GiB cannot wrap. With 20 option bytes and a
    // body of 1000, 1532 bytes are wanted.
    const uint64_t nWanted = uint64_t(cOptions) + nBody + kPackRoom;
    for (int eBufType = SPREADBUF_SMALL; pRSManager && eBufType < SPREADBUF_HUGE; ++eBufType) {
        if (pRSManager->GetSpreadBufSize(eBufType) < nWanted)
            continue;
        // The header's length is known only once the request is made: a class that leaves too little room after
        // it gives way to the huge one.
        if (TryAllocRequest(job, wReqNo, eBufType, cOptions, cEncryptWish, request)) {
            if (request.nOptions >= cOptions && uint64_t(request.nRoom) >= uint64_t(nBody) + kPackRoom)
                return true;
            request.Discard();
        }
        // Only the first class that is large enough is tried; after that, or without a resource
        // manager, the huge class is used.
        break;
    }
    return AllocRequest(job, wReqNo, SPREADBUF_HUGE, cOptions, cEncryptWish, request);
}

CTAIdentity* IdentityOf(const CTAOriginJob& job)
{
    CTAClient* pClient = job.GetTAClient();
    return pClient ? pClient->m_pIdentity : nullptr;
}

void PutLe(unsigned char* lpAt, uint64_t nValue, unsigned nSize)
{
    // The lowest byte goes first: 9901 (0x26AD) in two bytes becomes AD 26. nSize must not exceed
    // 8, the width of the value.
    for (unsigned i = 0; i < nSize; ++i)
        lpAt[i] = static_cast<unsigned char>(nValue >> (8 * i));
}

void PutShortText(unsigned char* lpAt, const char* lpszText)
{
    // A text of 20 characters is cut to its first 15, and null is written as an empty text. Bytes
    // after the NUL are left as they were.
    const size_t nLength = lpszText ? strnlen(lpszText, 15) : 0;
    memcpy(lpAt, lpszText ? lpszText : "", nLength);
    lpAt[nLength] = 0;
}

bool IsZero(const unsigned char* lpData, size_t nLength)
{
    for (size_t i = 0; i < nLength; ++i)
        if (lpData[i])
            return false;
    return true;
}

void SetOptionRIJS(CJson& json, va_list args)
{
    const char* lpszMember = va_arg(args, const char*);
    const char* lpszValue = va_arg(args, const char*);
    CTAClient::SetJsonRI(json, lpszMember, lpszValue);
    json.InitIfNotValid();
}

void GetOptionRIJS(CJson& json, va_list args)
{
    const char* lpszMember = va_arg(args, const char*);
    char* lpszBuffer = va_arg(args, char*);
    const unsigned nSize = va_arg(args, unsigned);
    CTAClient::GetJsonRI(lpszBuffer, nSize, json, lpszMember);
}

} // namespace inetjob
