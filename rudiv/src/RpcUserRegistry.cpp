#include "rudiv/src/RpcUserRegistry.h"

#include "rorezavo/safeformat.h"
#include "rorezavo/valuestr.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"

#include <cstring>

IMPLEMENT_RTCLASS(CTARpcUserInfo, CRTObject)

LONG CTARpcUserInfo::AddRef()
{
    const LONG nBefore = m_nRefs.fetch_add(1);
    Log(LOG_LV_DEBUG, "CTARpcUserInfo::AddRef() 0x%p,\trefcount=%u", static_cast<void*>(this),
        static_cast<unsigned>(nBefore));
    return nBefore + 1;
}

LONG CTARpcUserInfo::DelRef(const char* lpszTag)
{
    const LONG nBefore = m_nRefs.fetch_sub(1);
    Log(LOG_LV_DEBUG, "CTARpcUserInfo::DelRef() 0x%p, refcount=%u, %s", static_cast<void*>(this),
        static_cast<unsigned>(nBefore), lpszTag ? lpszTag : "");
    if (nBefore == 1) {
        if (m_pEngine)
            m_pEngine->DeletePoolObject(this);
        else
            DeleteSelfRT();
    }
    return nBefore - 1;
}

void CTARpcUserInfo::_set(const char* lpszKey, va_list)
{
    Log(LOG_LV_DEBUG, "CTARpcUserInfo::_set NOT FOUND %s", lpszKey ? lpszKey : "");
}

void CTARpcUserInfo::_get(const char* lpszKey, va_list args)
{
    Log(LOG_LV_DEBUG, "CTARpcUserInfo::_get, %s", lpszKey ? lpszKey : "");
    if (lpszKey && strcmp(lpszKey, "ObjClsName") == 0) {
        *va_arg(args, const char**) = "CTARpcUserInfo";
        return;
    }
    Log(LOG_LV_DEBUG, "CTARpcUserInfo::_get NOT FOUND %s", lpszKey ? lpszKey : "");
}

CTARpcUserInfo* CRpcUserRegistry::CreateRpcUser(const tagRPCUSERFIELDS& fields)
{
    auto* pUser = m_factory ? m_factory() : static_cast<CTARpcUserInfo*>(RTCLASS(CTARpcUserInfo)->NewObjectRT());
    if (!pUser)
        return nullptr;
    auto text = [](const char* lpsz) { return lpsz ? lpsz : ""; };
    pUser->m_pEngine = m_pEngine;
    clibSafeSnprintf(pUser->m_szUserData, sizeof pUser->m_szUserData, "%s", text(fields.lpszUserData));
    clibSafeSnprintf(pUser->m_szDevice, sizeof pUser->m_szDevice, "%s", text(fields.lpszDevice));
    clibSafeSnprintf(pUser->m_szBuildName, sizeof pUser->m_szBuildName, "%s", text(fields.lpszBuildName));
    pUser->m_EtherAddr = StringToIPv6(text(fields.lpszEtherAddr));
    pUser->m_InetAddr = StringToIPv6(text(fields.lpszInetAddr));
    pUser->m_Mac = StringToMac(text(fields.lpszMac));
    pUser->m_wClientType = fields.wClientType;
    pUser->m_dwClientVer = VersionString2Dword(text(fields.lpszClientVer));
    pUser->m_dwServerId = fields.dwServerId;
    pUser->m_dwSessionId = fields.dwSessionId;
    uint32_t dwVUID;
    {
        std::lock_guard<std::mutex> guard(m_userLock);
        dwVUID = m_dwNextVUID ? m_dwNextVUID : 1;
        while (m_users.count(dwVUID) || dwVUID == 0)
            ++dwVUID;
        pUser->AddRef();
        m_users[dwVUID] = pUser;
        pUser->m_dwVUserID = dwVUID;
        pUser->m_dwSocketId = dwVUID;
        m_dwNextVUID = dwVUID + 1;
    }
    Log(LOG_LV_INFO, "CreateRpcUser(), %u, %s, %s, %s", dwVUID, pUser->m_szUserData, pUser->m_szDevice,
        pUser->m_szBuildName);
    Log(LOG_LV_INFO, "CreateRpcUser(), %s, %s, %s, %u, %u", text(fields.lpszEtherAddr), text(fields.lpszInetAddr),
        text(fields.lpszMac), fields.dwServerId, fields.dwSessionId);
    return pUser;
}

CTARpcUserInfo* CRpcUserRegistry::GetRpcUser(uint32_t dwVUID)
{
    std::lock_guard<std::mutex> guard(m_userLock);
    auto found = m_users.find(dwVUID);
    if (found == m_users.end())
        return nullptr;
    found->second->AddRef();
    return found->second;
}

void CRpcUserRegistry::RemoveRpcUser(uint32_t dwVUID)
{
    std::lock_guard<std::mutex> guard(m_userLock);
    auto found = m_users.find(dwVUID);
    if (found == m_users.end()) {
        Log(LOG_LV_WARNING, "RemoveRpcUser() , not found! VUID=%u", dwVUID);
        return;
    }
    CTARpcUserInfo* pUser = found->second;
    Log(LOG_LV_INFO, "RemoveRpcUser() , VUID=%u, VUData=%s", dwVUID, pUser->m_szUserData);
    if (m_notify)
        m_notify("CreateUser", pUser);
    pUser->DelRef("CRIZaduze::RemoveRpcUser");
    m_users.erase(found);
    pUser->DelRef("CRIZaduze::RemoveRpcUser");
}

void CRpcUserRegistry::ClearRpcUser()
{
    Log(LOG_LV_DEBUG, "CRIZaduze::ClearRpcUser()");
    for (auto& entry : m_users)
        entry.second->DelRef("ClearRpcUser::RPCUserMap");
    m_users.clear();
    for (auto& entry : m_transIds)
        entry.second->DelRef("ClearRpcUser::TransIDMap");
    m_transIds.clear();
}

size_t CRpcUserRegistry::RpcUserCount()
{
    std::lock_guard<std::mutex> guard(m_userLock);
    return m_users.size();
}

void CRpcUserRegistry::NewTransID(uint32_t dwTransID, CTARpcUserInfo* pUser)
{
    if (!pUser)
        return;
    std::lock_guard<std::mutex> guard(m_transLock);
    if (m_transIds.count(dwTransID))
        return;
    pUser->AddRef();
    m_transIds[dwTransID] = pUser;
}

void CRpcUserRegistry::NewTransID(uint32_t dwTransID, uint32_t dwVUID)
{
    CTARpcUserInfo* pUser = GetRpcUser(dwVUID);
    if (!pUser)
        return;
    NewTransID(dwTransID, pUser);
    pUser->DelRef("CRIZaduze::NewTransID");
}

CTARpcUserInfo* CRpcUserRegistry::GetTransID(uint32_t dwTransID)
{
    std::lock_guard<std::mutex> guard(m_transLock);
    auto found = m_transIds.find(dwTransID);
    if (found == m_transIds.end())
        return nullptr;
    found->second->AddRef();
    return found->second;
}

void CRpcUserRegistry::RemoveTransID(uint32_t dwTransID)
{
    std::lock_guard<std::mutex> guard(m_transLock);
    auto found = m_transIds.find(dwTransID);
    if (found == m_transIds.end())
        return;
    found->second->DelRef("CRIZaduze::RemoveTransID");
    m_transIds.erase(found);
}
