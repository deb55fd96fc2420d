/*
 * Keeps the settings that a remote call is stamped with, names the handshake's three jobs in
 * order, and gives back what a finished call still holds. The domain is a string and is read and
 * written under the property lock; the numeric settings are atomics, so their getters need no
 * lock. A call job reads these settings while it builds its request, so a later change does not
 * reach a request already built.
 */
#include "rudiv/src/applayer-rpc/TAClientRPC.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RpcUserRegistry.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/applayer-rpc/TAJobRPC.h"

#include <cstring>

IMPLEMENT_RTCLASS(CTAClientRPC, CTAClient)

CTAClientRPC::CTAClientRPC()
{
    Log(LOG_LV_DEBUG, "CTAClientRPC()");
    m_pIdentityClass = RTCLASS(CTAIdentityRPC);
    m_nFamily = 11;
    m_nReserved = 4;
    m_cTypeMark = 11;
}

CTAClientRPC::~CTAClientRPC()
{
    Log(LOG_LV_DEBUG, "~CTAClientRPC()");
}

void CTAClientRPC::_set(const char* lpszKey, va_list args)
{
    CAutoLock lock(&m_propertyLock);
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "ServerID") == 0) {
        m_dwServerId = va_arg(args, unsigned);
    } else if (strcmp(lpszName, "Domain") == 0) {
        const char* lpszDomain = va_arg(args, const char*);
        m_strDomain = lpszDomain ? lpszDomain : "";
    } else {
        // No argument has been taken from args on this path, so the base reads the value from its
        // start.
        CTAClient::_set(lpszKey, args);
    }
}

void CTAClientRPC::_get(const char* lpszKey, va_list args)
{
    CAutoLock lock(&m_propertyLock);
    const char* lpszName = lpszKey ? lpszKey : "";
    Log(LOG_LV_DEBUG, "CTAClientRPC::_get, %s", lpszName);
    if (strcmp(lpszName, "ServerID") == 0) {
        if (auto* pValue = va_arg(args, unsigned*))
            *pValue = m_dwServerId.load();
        return;
    }
    CTAClient::_get(lpszKey, args);
}

std::string CTAClientRPC::GetDomain()
{
    CAutoLock lock(&m_propertyLock);
    // The copy is made while the lock is held, so the caller's text survives a later change of the
    // domain.
    return m_strDomain;
}

void CTAClientRPC::SetChannelSettings(uint32_t dwServerId, const char* lpszDomain, uint8_t cFromExtern,
                                      uint8_t cPartition, uint8_t cMSFlag)
{
    CAutoLock lock(&m_propertyLock);
    m_dwServerId = dwServerId;
    m_strDomain = lpszDomain ? lpszDomain : "";
    m_cFromExtern = cFromExtern;
    m_cPartition = cPartition;
    m_cMSFlag = cMSFlag;
}

void CTAClientRPC::CopyChannelSettings(CTAClient* pFrom)
{
    auto* pOther = dynamic_cast<CTAClientRPC*>(pFrom);
    if (!pOther || pOther == this)
        return;
    // GetDomain() takes and releases the source's lock before SetChannelSettings() takes this
    // client's, so the two are not held together and two clients copying from each other cannot
    // deadlock.
    SetChannelSettings(pOther->GetServerID(), pOther->GetDomain().c_str(), pOther->GetFromExtern(),
                       pOther->GetPartition(), pOther->GetMSFlag());
}

void CTAClientRPC::SetCluster(CTACluster* pCluster)
{
    CTAClient::SetCluster(pCluster);
    m_pCluster = pCluster;
}

CTACluster* CTAClientRPC::GetCluster()
{
    return m_pCluster.load();
}

bool CTAClientRPC::Shutdown()
{
    if (!m_pEngine)
        return false;
    m_bShuttingDown = true;
    return true;
}

const CTAClientSequence::tagSTEP* CTAClientRPC::HandshakeSteps() const
{
    // The touch has to come first: its answer can supply the Internet address that the session key
    // request sends.
    static const tagSTEP steps[] = {
        {RTCLASS(CTAJob_RPCTouch), "Execute RCP::StepConnect CTAJob_RPCTouch"},
        {RTCLASS(CTAJob_RPCSessionKey), "Execute RCP::StepConnect CTAJob_RPCSessionKey"},
        {RTCLASS(CTAJob_RPCLogin), "Execute RCP::StepConnect CTAJob_RPCLogin"},
    };
    return steps;
}

bool CTAClientRPC::FilterCompletionJobEx(CTAOriginJob* pJob)
{
    if (!pJob)
        return false;
    if (CTAClientSequence::FilterCompletionJobEx(pJob))
        return true;
    // A finished call gives back its user and its transaction entry, whatever its outcome.
    auto* pInvoke = dynamic_cast<CTAJob_RPCInvoke*>(pJob);
    // Both Take calls hand their value over and leave the job empty, so the job's destructor does
    // not release the same user or entry again.
    if (pInvoke && m_pEngine) {
        if (CTARpcUserInfo* pUser = pInvoke->TakeUser())
            pUser->DelRef("RemoveTransID");
        if (const uint32_t dwTransID = pInvoke->TakeTransID())
            m_pEngine->RpcUsers().RemoveTransID(dwTransID);
    }
    return false;
}
