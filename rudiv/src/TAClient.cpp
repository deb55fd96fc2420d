#include "rudiv/src/TAClient.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAIdentity.h"

#include <cstring>

IMPLEMENT_RTCLASS_ABSTRACT(CTAClient, CRTObject)

CTAClient::CTAClient() : CVizuClient(nullptr)
{
    Log(LOG_LV_DEBUG, "CTAClient()");
}

CTAClient::~CTAClient()
{
    Log(LOG_LV_DEBUG, "~CTAClient()");
}

void CTAClient::DeleteSelf()
{
    CTAIdentity* pIdentity = m_pIdentity;
    m_pIdentity = nullptr;
    if (pIdentity && m_pEngine)
        m_pEngine->ReleaseIdentity(pIdentity);
    if (m_pEngine)
        m_pEngine->DeletePoolObject(this);
    else
        DeleteSelfRT();
}

void CTAClient::_release()
{
    Log(LOG_LV_DEBUG, "CTAClient::_release() 0x%p, refcount=%u", static_cast<void*>(this),
        static_cast<unsigned>(m_nRefs.load()));
    DbgReleaseClientInstance(__FILE__, __LINE__);
}

void CTAClient::_set(const char* lpszKey, va_list)
{
    Log(LOG_LV_DEBUG, "CTAClient::_set NOT FOUND %s", lpszKey ? lpszKey : "");
}

void CTAClient::_get(const char* lpszKey, va_list args)
{
    Log(LOG_LV_DEBUG, "CTAClient::_get, %s", lpszKey ? lpszKey : "");
    if (lpszKey && strcmp(lpszKey, "ObjClsName") == 0) {
        *va_arg(args, const char**) = GetClassRT()->m_lpszClassName;
        return;
    }
    Log(LOG_LV_DEBUG, "CTAClient::_get NOT FOUND %s", lpszKey ? lpszKey : "");
}

void CTAClient::DelayConstruct(CRIZaduze* pEngine, DWORD dwNumber)
{
    CVizuClient::DelayConstruct(pEngine);
    m_pEngine = pEngine;
    m_dwClientNumber = dwNumber;
    m_dwCallerValue = dwNumber;
    m_dwRoutingKey.store(dwNumber);
    if (pEngine)
        m_dwJobTimeOut = static_cast<uint32_t>(pEngine->m_nExecuteQueueLimit);
}

void CTAClient::SetCluster(CTACluster* pCluster)
{
    if (pCluster)
        m_dwClusterId = pCluster->nID;
}

CTACluster* CTAClient::GetCluster()
{
    return m_pEngine ? m_pEngine->SearchCluster(m_dwClusterId) : nullptr;
}

bool CTAClient::FilterCompletionJob(CTAOriginJob*)
{
    return false;
}

void CTAClient::ResetConnectingLinkState()
{
    CAutoLock lock(&m_propertyLock);
    if (m_nLinkState == TACLIENT_LINK_CONNECTING)
        m_nLinkState = TACLIENT_LINK_NONE;
}

int32_t CTAClient::GetLinkState()
{
    CAutoLock lock(&m_propertyLock);
    return m_nLinkState;
}

void CTAClient::SetLinkState(int32_t nState)
{
    CAutoLock lock(&m_propertyLock);
    m_nLinkState = nState;
}
