#include "rudiv/src/applayer/InetRequest.h"

#include "litejson/json.h"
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
    pTrans = nullptr;
}

bool AllocRequest(CTAOriginJob& job, unsigned short wReqNo, int eBufType, unsigned char cOptions,
                  unsigned char cEncryptWish, tagREQUEST& request)
{
    request = tagREQUEST();
    request.pPeer = dynamic_cast<CTAPeer*>(job.m_pOwnerPeer);
    if (request.pPeer)
        request.pTrans = request.pPeer->DbgAllocTATransaction(0, wReqNo, enumSPREADBUFTYPE(eBufType), cOptions,
                                                              cEncryptWish, __FILE__, __LINE__);
    if (request.pTrans && !request.pPeer->TransactionReqInfo(request.pTrans->m_pReqMsg, request.lpOptions,
                                                            request.nOptions, request.lpBody, request.nRoom))
        request.Discard();
    if (!request.pTrans) {
        job.SignalJobAbortOnAppError(TAJOB_ERR_NO_TRANSACTION, "%s", kNoTransaction);
        return false;
    }
    return true;
}

CTAIdentity* IdentityOf(const CTAOriginJob& job)
{
    CTAClient* pClient = job.GetTAClient();
    return pClient ? pClient->m_pIdentity : nullptr;
}

void PutLe(unsigned char* lpAt, uint64_t nValue, unsigned nSize)
{
    for (unsigned i = 0; i < nSize; ++i)
        lpAt[i] = static_cast<unsigned char>(nValue >> (8 * i));
}

void PutShortText(unsigned char* lpAt, const char* lpszText)
{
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
