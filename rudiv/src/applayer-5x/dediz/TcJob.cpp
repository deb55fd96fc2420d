#include "rudiv/src/applayer-5x/dediz/TcJob.h"

#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"

#include <chrono>
#include <cstring>

namespace {

uint64_t NowMs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

// The client and its current peer as the job's owners.
void BindOwners(CTcJob& job, CTcClient* pClient, CTcPeer* pPeer)
{
    if (!pPeer && pClient)
        pPeer = pClient->GetTcPeer();
    job.SetOwner(pClient, pPeer);
}

} // namespace

DWORD CTcJob::KindOfCall(DWORD dwJobFlags)
{
    if (dwJobFlags & TCJOBF_RAWCALL)
        return TCJOB_RAWCALL;
    if (dwJobFlags & TCJOBF_SIMPCALL)
        return TCJOB_SIMPCALL;
    return TCJOB_FUNCCALL;
}

CTcJob::CTcJob(CTcCliModel* pModel, CTcClient* pClient, DWORD dwKind, DWORD dwVizuFlags, DWORD dwJobFlags,
               uint64_t nJobData, const CTcParameterSet* pSet)
    : CVizuJob(pModel, dwKind, dwVizuFlags, nJobData), m_dwJobFlags(dwJobFlags), m_pTcModel(pModel)
{
    m_dwJobSn = pModel ? pModel->GenJobSn() : 0;
    m_ResultSet.Initialize(0, m_cFuncType, m_wFuncId, pSet);
    BindOwners(*this, pClient, nullptr);
}

CTcJob::CTcJob(CTcCliModel* pModel, CTcClient* pClient, DWORD dwCallerTag, BYTE cFuncType, WORD wFuncId,
               DWORD dwVizuFlags, DWORD dwJobFlags, uint64_t nJobData, const CTcParameterSet* pSet)
    : CVizuJob(pModel, KindOfCall(dwJobFlags), dwVizuFlags, nJobData), m_dwCallerTag(dwCallerTag),
      m_cFuncType(cFuncType), m_wFuncId(wFuncId), m_dwJobFlags(dwJobFlags), m_pTcModel(pModel)
{
    m_dwJobSn = pModel ? pModel->GenJobSn() : 0;
    m_ResultSet.Initialize(0, cFuncType, wFuncId, pSet);
    BindOwners(*this, pClient, nullptr);
}

CTcJob::CTcJob(CTcCliModel* pModel, CTcClient* pClient, CTcPeer* pPeer, const BYTE* lpHead, const BYTE* lpBody,
               DWORD cbBody)
    : CVizuJob(pModel, TCJOB_PUSHED, 0, 0), m_pTcModel(pModel)
{
    m_nSuspend = -1;
    if (lpHead)
        std::memcpy(m_acPushHead, lpHead, TCJOB_PUSH_HEAD);
    if (lpBody && cbBody)
        m_PushBody.assign(lpBody, lpBody + cbBody);
    BindOwners(*this, pClient, pPeer);
}

CTcJob::~CTcJob() = default;

CTcPeer* CTcJob::GetTcPeer()
{
    return dynamic_cast<CTcPeer*>(m_pOwnerPeer);
}

CTcClient* CTcJob::GetTcClient()
{
    return dynamic_cast<CTcClient*>(m_pOwnerClient);
}

bool CTcJob::SuspendExecute()
{
    int nCount = m_nSuspend.load();
    do {
        if (nCount < 0)
            return false;
    } while (!m_nSuspend.compare_exchange_weak(nCount, nCount + 1));
    return true;
}

bool CTcJob::ResumeExecute()
{
    int nCount = m_nSuspend.load();
    do {
        if (nCount <= 0)
            return false;
    } while (!m_nSuspend.compare_exchange_weak(nCount, nCount - 1));
    if (nCount - 1 != 0)
        return false;
    m_tLastRun = NowMs();
    return true;
}
