/*
 * Drives a client's connection as a state machine in which each state runs one job and that job's
 * completion selects the next state. AutoStart enters the first state, StepConnect runs the
 * current state's job, and FilterCompletionJobEx matches a completion to its state, moves on and
 * calls StepConnect again. A lost or closed connection stays closed until IsReady is asked, which
 * starts over. The state is read and written under the recursive connect lock. The loader,
 * keep-alive and logout builders only forward to the shared family-11 functions.
 */
#include "rudiv/src/TAClientSequence.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAClientFamily11.h"
#include "rudiv/src/TAJob.h"
#include "rudiv/src/TAJobBasic.h"
#include "rudiv/src/TAJobOpen.h"

uint32_t CTAClientSequence::GetConnectState()
{
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    return m_nConnectState;
}

bool CTAClientSequence::AutoStart()
{
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    // State and flags are set before the step runs, because FilterCompletionJobEx ignores
    // completions without auto-start and those that do not fit the state.
    m_nConnectState = kConnecting;
    m_bShuttingDown = false;
    m_bAutoStart = true;
    return StepConnect(false);
}

bool CTAClientSequence::IsReady()
{
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    // The flag starts out true, so before AutoStart a question here does not open a connection.
    if (m_bShuttingDown)
        return false;
    if (m_nConnectState == kReady)
        return true;
    Log(LOG_LV_DEBUG, "%s::IsReady() Not", GetClassRT()->m_lpszClassName);
    if (m_nConnectState == kClosed) {
        // Leaving the closed state before the step keeps further calls from starting a second
        // connect. The answer is still false; the caller asks again later.
        m_nConnectState = kConnecting;
        StepConnect(false);
    }
    return false;
}

bool CTAClientSequence::RunJob(const CRTClass* pClass, const char* lpszLog, bool bUseBalance)
{
    CTAJob* pJob = m_pEngine->CreateJob(this, pClass, 0, 0, 0);
    kiv::rudiv::IJob* pIJob = pJob ? pJob->ToIJob() : nullptr;
    if (!pIJob)
        return false;
    Log(LOG_LV_DEBUG, "%s", lpszLog);
    // The option has to be set before Execute starts the job.
    if (bUseBalance)
        pIJob->Set("UseBalance", 1);
    pIJob->Execute();
    pIJob->Release();
    return true;
}

bool CTAClientSequence::StepConnect(bool)
{
    if (!m_pEngine)
        return false;
    // Callers such as FilterCompletionJobEx already hold this lock, which is why it has to be
    // recursive.
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    bool bResult = true;
    if (RunOwnStep(m_nConnectState, bResult))
        return bResult;
    switch (m_nConnectState) {
    case kConnecting:
        return RunJob(RTCLASS(CTAJob_Open), ConnectLog(), true);
    case kStep1:
    case kStep2:
    case kStep3: {
        // The table starts at index 0 for state 1, so state 3 takes entry 2.
        const tagSTEP& step = HandshakeSteps()[m_nConnectState - kStep1];
        return RunJob(step.pClass, step.lpszLog, false);
    }
    case kClosing:
        return RunJob(RTCLASS(CTAJob_Close), "Execute RCP::StepConnect CTAJob_Close", false);
    // Ready and closed have no job to run, which counts as success.
    default:
        return true;
    }
}

// True means the completion belonged to the sequence and is used up; false leaves it to the
// caller.
bool CTAClientSequence::FilterCompletionJobEx(CTAOriginJob* pJob)
{
    if (!m_bAutoStart || !pJob)
        return false;
    const CRTClass* pClass = pJob->GetClassRT();
    if (pClass == RTCLASS(CTAJob_Closed)) {
        if (!m_pEngine)
            return false;
        m_pEngine->CheckPoint(pJob);
        if (m_bShuttingDown)
            return false;
        std::lock_guard<std::recursive_mutex> lock(m_connectLock);
        // This applies in whatever state the sequence is. A step still running then finds another
        // state at its completion and is not taken.
        m_nConnectState = kClosed;
        return true;
    }
    if (pClass == RTCLASS(CTAJob_Close)) {
        std::lock_guard<std::recursive_mutex> lock(m_connectLock);
        // Only the close that the sequence started itself is taken.
        if (m_nConnectState != kClosing)
            return false;
        m_nConnectState = kClosed;
        return true;
    }
    const tagSTEP* pSteps = HandshakeSteps();
    // The index is the state in which the job runs. The classes have to differ from each other,
    // because the first match decides, even when its state is not the current one.
    const CRTClass* sequence[] = {RTCLASS(CTAJob_Open), pSteps[0].pClass, pSteps[1].pClass, pSteps[2].pClass};
    for (uint32_t nState = kConnecting; nState <= kStep3; ++nState) {
        if (pClass != sequence[nState])
            continue;
        std::lock_guard<std::recursive_mutex> lock(m_connectLock);
        if (m_nConnectState != nState)
            return false;
        // Success in state 3 gives 4, which is ready, and StepConnect then has nothing to run. An
        // error in any step gives 5, and StepConnect runs the close job.
        m_nConnectState = pJob->m_nErrType != 0 ? kClosing : nState + 1;
        StepConnect(false);
        return true;
    }
    return false;
}

bool CTAClientSequence::LoaderRequestBuilderMT(const tagIPV6& localAddr, const tagMAC& localMac,
                                               unsigned char* lpBuffer, unsigned int nSize, unsigned short& wReqNo,
                                               unsigned short& wLength)
{
    return family11::LoaderRequestMT(LoaderId(), localAddr, localMac, lpBuffer, nSize, wReqNo, wLength);
}

bool CTAClientSequence::LoaderResponseHandlerMT(unsigned char* lpBody, unsigned int nLength, void* pFindInfo)
{
    return family11::LoaderResponseMT(lpBody, nLength, pFindInfo);
}

tagSKEPTRANSACTION* CTAClientSequence::LoaderRequestBuilderAS(CTAPeer* pPeer, unsigned short wCallerValue)
{
    return family11::LoaderRequestAS(LoaderId(), pPeer, wCallerValue);
}

family11::tagLOADERID CTAClientSequence::LoaderId()
{
    // Only the copy is made under the property lock; the message is built from the returned value
    // after the lock is released.
    CAutoLock lock(&m_propertyLock);
    return family11::LoaderIdOf(m_pIdentity);
}

void CTAClientSequence::LoaderResponseHandlerAS(CTAPeer* pPeer, tagSKEPMSG* pMsg, tagTAOPTIONALPEER* pRecord)
{
    family11::LoaderResponseAS(pPeer, pMsg, pRecord);
}

tagSKEPTRANSACTION* CTAClientSequence::HeartBeatRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue)
{
    return family11::OneByteRequest(pPeer, wCallerValue, KeepAliveReqNo());
}

tagSKEPTRANSACTION* CTAClientSequence::LogoutRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue)
{
    return family11::OneByteRequest(pPeer, wCallerValue, family11::kLogoutReq);
}
