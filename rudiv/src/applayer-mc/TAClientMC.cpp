/*
 * Supplies the Inet-specific parts of a connection sequence whose course lies in the base class:
 * the table of handshake jobs, a start of its own for the account check, and the closing job.
 * RunOwnStep takes over only in the account-check state and leaves the other states to its caller.
 * The account texts it sends are set beforehand under the connect lock, while keyed properties use
 * the property lock.
 */
#include "rudiv/src/applayer-mc/TAClientMC.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAJobBasic.h"
#include "rudiv/src/TAJobOpen.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer/TAJobInet.h"
#include "rudiv/src/applayer/TAJobNamedCall.h"

#include <cstring>

namespace {

constexpr unsigned kPasswordRoom = 128;

} // namespace

IMPLEMENT_RTCLASS(CTAClientMC, CTAClient)

CTAClientMC::CTAClientMC()
{
    Log(LOG_LV_DEBUG, "CTAClientMC()");
    m_pIdentityClass = RTCLASS(CTAIdentityMC);
    m_nFamily = 11;
    m_nReserved = 4;
    m_cTypeMark = 11;
}

CTAClientMC::~CTAClientMC()
{
    Log(LOG_LV_DEBUG, "~CTAClientMC()");
}

void CTAClientMC::_set(const char* lpszKey, va_list args)
{
    CAutoLock lock(&m_propertyLock);
    CTAClient::_set(lpszKey, args);
}

void CTAClientMC::_get(const char* lpszKey, va_list args)
{
    CAutoLock lock(&m_propertyLock);
    CTAClient::_get(lpszKey, args);
}

// The five texts change together under the lock, so GetAccountTexts cannot return a mixture of old
// and new ones. A null text is stored as an empty one.
void CTAClientMC::SetAccountTexts(const char* lpszBType, const char* lpszAType, const char* lpszSID,
                                  const char* lpszRYYB, const char* lpszLYYB)
{
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    m_strBType = lpszBType ? lpszBType : "";
    m_strAType = lpszAType ? lpszAType : "";
    m_strSID = lpszSID ? lpszSID : "";
    m_strRYYB = lpszRYYB ? lpszRYYB : "";
    m_strLYYB = lpszLYYB ? lpszLYYB : "";
}

void CTAClientMC::GetAccountTexts(std::string& strBType, std::string& strAType, std::string& strSID,
                                  std::string& strRYYB, std::string& strLYYB)
{
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    strBType = m_strBType;
    strAType = m_strAType;
    strSID = m_strSID;
    strRYYB = m_strRYYB;
    strLYYB = m_strLYYB;
}

bool CTAClientMC::Shutdown()
{
    if (!m_pEngine)
        return false;
    // The mark is set before the close job is created and run, so it already holds while that job
    // executes.
    m_bShuttingDown = true;
    CTAJob* pJob = m_pEngine->CreateJob(this, RTCLASS(CTAJob_Close), 0, 0, 0);
    kiv::rudiv::IJob* pIJob = pJob ? pJob->ToIJob() : nullptr;
    if (!pIJob)
        return false;
    pIJob->Execute();
    pIJob->Release();
    return true;
}

const CTAClientSequence::tagSTEP* CTAClientMC::HandshakeSteps() const
{
    // The table is static because the caller keeps a pointer to it. Its order must match
    // kTouching, kShaking and kCheckingAccount.
    static const tagSTEP steps[] = {
        {RTCLASS(CTAJob_InetTouch), "Execute INet::StepConnect CTAJob_InetTouch"},
        {RTCLASS(CTAJob_InetSSLShake), "Execute INet::StepConnect CTAJob_InetSSLShake"},
        {RTCLASS(CTAJob_CheckACC), "Execute INet::StepConnect CTAJob_CheckACC"},
    };
    return steps;
}

// The return value says whether the state was handled here, and bResult whether the step
// succeeded. A missing identity is therefore handled but not successful.
bool CTAClientMC::RunOwnStep(uint32_t nState, bool& bResult)
{
    if (nState != kCheckingAccount)
        return false;
    bResult = false;
    CTAIdentity* pIdentity = m_pIdentity;
    if (!pIdentity)
        return true;
    // A login id makes the account check unnecessary, so the client becomes ready without a job.
    if (pIdentity->GetLoginID()[0]) {
        m_nConnectState = kReady;
        bResult = true;
        return true;
    }
    CTAJob* pJob = m_pEngine->CreateJob(this, RTCLASS(CTAJob_CheckACC), 0, 0, 0);
    auto* pCheck = dynamic_cast<CTAJob_CheckACC*>(pJob);
    if (!pCheck)
        return true;
    Log(LOG_LV_DEBUG, "Execute INet::StepConnect CTAJob_CheckACC");
    char szPassword[kPasswordRoom + 1] = {};
    unsigned nPassword = kPasswordRoom;
    pIdentity->GetLoginPass(szPassword, &nPassword);
    // A reported length above the 128 bytes offered counts as no password, which also keeps the
    // terminator inside the 129-byte buffer.
    if (nPassword > kPasswordRoom)
        nPassword = 0;
    szPassword[nPassword] = 0;
    pCheck->SetBody(m_strBType.c_str(), m_strAType.c_str(), pIdentity->GetLoginID(), m_strSID.c_str(), szPassword,
                    m_strRYYB.c_str(), m_strLYYB.c_str());
    pCheck->Execute();
    memset(szPassword, 0xFF, sizeof szPassword);
    pCheck->Release();
    bResult = true;
    return true;
}
