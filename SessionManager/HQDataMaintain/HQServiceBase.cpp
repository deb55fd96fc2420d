/*
 * Binds a session and its client to a quote service, builds answer and redirect jobs, and reads
 * job items back as plain C++ values. Binding swaps the stored pointers under m_lock, while
 * PushLocalBytes works on what TakeSession and TakeClient return and releases both at the end.
 * Both kinds of job get their body through HQSetJobBody.
 */
#include "SessionManager/HQDataMaintain/HQServiceBase.h"

#include "rudiv/src/interface/RudivInterfaces.h"

using kiv::mobile::IMBClient;
using kiv::mobile::ISession;
using kiv::rudiv::IJob;
using namespace JsonApi;

void CHQServiceBase::SetClock(std::function<time_t()> clock)
{
    CAutoLock hold(&m_clockLock);
    m_clock = std::move(clock);
}

time_t CHQServiceBase::Now()
{
    std::function<time_t()> clock;
    {
        // The function is copied under the lock and called after it is released, so a slow clock
        // does not hold up other callers.
        CAutoLock hold(&m_clockLock);
        clock = m_clock;
    }
    return clock ? clock() : time(nullptr);
}

void CHQServiceBase::BindSession(ISession* pSession, bool bOnlyFirst)
{
    if (!pSession)
        return;
    IMBClient* pOldClient = nullptr;
    ISession* pOldSession = nullptr;
    {
        CAutoLock hold(&m_lock);
        // Binding the same session again returns before AddRef, so no extra reference piles up.
        if (m_pISession == pSession || (bOnlyFirst && m_pISession))
            return;
        pSession->AddRef();
        pOldSession = m_pISession;
        m_pISession = pSession;
        IMBClient* pClient = m_pIAppCore ? m_pIAppCore->FindIMBClientBySession(pSession) : nullptr;
        if (pClient) {
            pClient->AddRef();
            pOldClient = m_pIMBClient;
            m_pIMBClient = pClient;
        }
    }
    // The old references are dropped outside the lock, because a last Release may run a
    // destructor.
    if (pOldSession)
        pOldSession->Release();
    if (pOldClient)
        pOldClient->Release();
}

bool CHQServiceBase::PushLocalBytes(uint64_t nJobData, const char* lpszName, const void* lpData, size_t nLength,
                                    bool bFront)
{
    ISession* pSession = TakeSession();
    IMBClient* pClient = TakeClient();
    IJob* pJob = pSession ? pSession->CreateJob("CTAJob_InetTQL", nJobData, 5) : nullptr;
    if (pJob) {
        pJob->Set("Name", lpszName);
        HQSetJobBody(pJob, lpData, nLength);
        // The job is made on the service's session but pushed to the session the client reports.
        if (ISession* pClientSession = pClient ? pClient->GetSession() : nullptr) {
            kiv::mobile::tagEventInfo event{16, pClientSession, pJob};
            pClientSession->PushEvent(event, bFront);
        }
        pJob->Release();
    }
    if (pClient)
        pClient->Release();
    if (pSession)
        pSession->Release();
    // Only the pointer's value is tested; the job itself has already been released.
    return pJob != nullptr;
}

std::string HQJobText(IJob* pJob, const char* lpszKey)
{
    const char* lpszText = nullptr;
    pJob->Get(lpszKey, &lpszText);
    return lpszText ? lpszText : "";
}

int HQJobInt(IJob* pJob, const char* lpszKey)
{
    int nValue = 0;
    pJob->Get(lpszKey, &nValue);
    return nValue;
}

std::string HQJobBytes(IJob* pJob, const char* lpszKey)
{
    const unsigned char* lpData = nullptr;
    int nLength = 0;
    pJob->Get(lpszKey, &lpData, &nLength);
    // The length is tested while still signed, since a negative one would turn into a huge size_t.
    return lpData && nLength > 0 ? std::string(reinterpret_cast<const char*>(lpData), static_cast<size_t>(nLength))
                                 : std::string();
}

void HQSetJobBody(IJob* pJob, const void* lpData, size_t nLength)
{
    pJob->Set("Body", static_cast<const unsigned char*>(lpData), static_cast<unsigned>(nLength));
}

IJob* HQCreateRedirect(ISession* pSession, int nFunc, const void* lpBody, size_t nLength, int nTarget,
                       uint64_t nJobData)
{
    IJob* pJob = pSession ? pSession->CreateJob("CTAJob_Redirect", nJobData, 5) : nullptr;
    // The caller owns the job returned below and has to release it.
    if (!pJob)
        return nullptr;
    pJob->Set("ReqNo", nFunc);
    HQSetJobBody(pJob, lpBody, nLength);
    pJob->Set("Target", nTarget);
    return pJob;
}

void HQJsonPut(const IXJsonRef& object, const char* lpszKey, __JSONVARIANT* hValue)
{
    // The wrapper drops the caller's reference on return, so the caller must not release hValue
    // again.
    IXJsonRef held(hValue);
    JsonVariantChildSetByName(object.Get(), lpszKey, held.Get());
}

std::string HQJsonText(const IXJsonRef& json)
{
    TClibStr text;
    JsonVariantToBuffer(json.Get(), text);
    return text.c_str();
}
