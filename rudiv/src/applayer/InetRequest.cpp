#include "rudiv/src/applayer/InetRequest.h"

#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"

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

} // namespace inetjob
