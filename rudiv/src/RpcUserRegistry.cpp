/*
 * Keeps counted user records in two maps, one by VUID and one by transaction number, and moves
 * their fields in and out by key or as a byte section. CreateRpcUser fills a record first and then
 * publishes it under the user lock. Lookups add a reference while the lock is held, and the caller
 * gives it back through DelRef. Each map entry owns a reference of its own, so a user removed from
 * the first map lives on while a transaction still points at it. The DelRef that takes the count
 * to 0 ends the record.
 */
#include "rudiv/src/RpcUserRegistry.h"

#include "rorezavo/safeformat.h"
#include "rorezavo/valuestr.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rorezavo/sequence.h"

#include <algorithm>
#include <string>

#include <cstring>

IMPLEMENT_RTCLASS(CTARpcUserInfo, CRTObject)

CTARpcUserInfo::CTARpcUserInfo()
{
    Log(LOG_LV_DEBUG, "CTARpcUserInfo()");
}

CTARpcUserInfo::~CTARpcUserInfo()
{
    Log(LOG_LV_DEBUG, "~CTARpcUserInfo()");
}

LONG CTARpcUserInfo::AddRef()
{
    // fetch_add gives the count before the call, and that is what the log shows: on a fresh record
    // it logs 1 and returns 2.
    const LONG nBefore = m_nRefs.fetch_add(1);
    Log(LOG_LV_DEBUG, "CTARpcUserInfo::AddRef() 0x%p,\trefcount=%u", static_cast<void*>(this),
        static_cast<unsigned>(nBefore));
    return nBefore + 1;
}

LONG CTARpcUserInfo::DelRef(const char* lpszTag)
{
    // The atomic subtraction hands the earlier count 1 to a single caller, so one thread alone
    // ends the record. A caller must not use the record after giving up its reference.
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

namespace {

// Cuts text longer than N - 1 characters to fit, and turns null into an empty field.
template <size_t N>
void CopyText(char (&field)[N], const char* lpszText)
{
    clibSafeSnprintf(field, N, "%s", lpszText ? lpszText : "");
}

// The address text copied into the caller's buffer without a NUL; the size becomes the count copied.
void CopyAddressText(const char* lpszText, va_list args)
{
    // The arguments are taken in the order buffer, size pointer. The size goes in as the buffer's
    // capacity and comes out as the count: an 11-character address with a size of 8 copies 8
    // characters and leaves 8. With either pointer null, nothing is written.
    char* lpBuffer = va_arg(args, char*);
    unsigned* pnSize = va_arg(args, unsigned*);
    if (!lpBuffer || !pnSize)
        return;
    const size_t nCopied = std::min<size_t>(*pnSize, strnlen(lpszText, 127));
    memcpy(lpBuffer, lpszText, nCopied);
    *pnSize = static_cast<unsigned>(nCopied);
}

} // namespace

// The key decides which type is read from args, so a caller must pass exactly that type. Numbers
// are read as unsigned, because narrower integers are promoted when passed through "...".
void CTARpcUserInfo::_set(const char* lpszKey, va_list args)
{
    const std::string key = lpszKey ? lpszKey : "";
    if (key == "VUserData") {
        // A null text keeps the old value here, whereas for UOrg, UID and UName it empties the
        // field.
        if (const char* lpszText = va_arg(args, const char*))
            CopyText(m_szUserData, lpszText);
    } else if (key == "UserManage") {
        const char* lpszText = va_arg(args, const char*);
        if (m_pEngine)
            m_pEngine->RelationModuleNotify(lpszText, static_cast<kiv::IObject*>(this));
    } else if (key == "APSocketID") {
        m_dwSocketId = va_arg(args, unsigned);
    } else if (key == "CodePage") {
        m_dwCodePage = va_arg(args, unsigned);
    } else if (key == "UOrgID") {
        m_dwUOrgID = va_arg(args, unsigned);
    } else if (key == "RoleID") {
        m_dwRoleID = va_arg(args, unsigned);
    } else if (key == "AccessCode") {
        m_dwAccessCode = va_arg(args, unsigned);
    } else if (key == "ZoneID") {
        // Keeps the low 8 bits: 300 is stored as 44.
        m_cZoneID = static_cast<uint8_t>(va_arg(args, unsigned));
    } else if (key == "EntryPoint") {
        m_wEntryPoint = static_cast<uint16_t>(va_arg(args, unsigned));
    } else if (key == "UOrg") {
        CopyText(m_szUOrg, va_arg(args, const char*));
    } else if (key == "UID") {
        CopyText(m_szUID, va_arg(args, const char*));
    } else if (key == "UName") {
        CopyText(m_szUName, va_arg(args, const char*));
    } else {
        Log(LOG_LV_DEBUG, "CTARpcUserInfo::_set NOT FOUND %s", key.c_str());
    }
}

// Results go through pointers taken from args. Text keys hand out a pointer into the record
// itself, not a copy, so it is good only while the caller holds a reference, and a later change to
// the field shows through it.
void CTARpcUserInfo::_get(const char* lpszKey, va_list args)
{
    const std::string key = lpszKey ? lpszKey : "";
    Log(LOG_LV_DEBUG, "CTARpcUserInfo::_get, %s", key.c_str());
    // The keys whose fields are 32 bits wide share one path, and a null result pointer is skipped.
    // ClientType stays out of the table because it writes through a uint16_t pointer.
    const std::pair<const char*, const uint32_t*> numbers[] = {
        {"VUserID", &m_dwVUserID}, {"Flags", &m_dwFlags},         {"Data1", &m_dwData1},
        {"Data2", &m_dwData2},     {"ClientVer", &m_dwClientVer}, {"ServerID", &m_dwServerId},
        {"SessionID", &m_dwSessionId}, {"APSocketID", &m_dwSocketId}, {"CodePage", &m_dwCodePage}};
    for (const auto& number : numbers) {
        if (key == number.first) {
            if (auto* pValue = va_arg(args, uint32_t*))
                *pValue = *number.second;
            return;
        }
    }
    char szText[128] = {};
    if (key == "VUserData") {
        *va_arg(args, const char**) = m_szUserData;
    } else if (key == "ClientType") {
        if (auto* pValue = va_arg(args, uint16_t*))
            *pValue = m_wClientType;
    } else if (key == "Device") {
        *va_arg(args, const char**) = m_szDevice;
    } else if (key == "BuildName") {
        *va_arg(args, const char**) = m_szBuildName;
    } else if (key == "EthernetIp" || key == "InternetIp") {
        CopyAddressText(IPv6ToString(key == "EthernetIp" ? m_EtherAddr : m_InetAddr, szText, sizeof szText), args);
    } else if (key == "MAC") {
        CopyAddressText(MacToString(m_Mac, szText, sizeof szText), args);
    } else if (key == "ObjClsName") {
        *va_arg(args, const char**) = "CTARpcUserInfo";
    } else if (key == "Engine") {
        if (!m_pEngine) {
            Log(LOG_LV_DEBUG, "CTARpcUserInfo::_get %s, Engine = NULL", key.c_str());
            // The caller's pointer is left untouched here, so it should be set to null before the
            // call.
            return;
        }
        kiv::rudiv::IEngine* pWrapper = m_pEngine->GetWrapper();
        Log(LOG_LV_DEBUG, "CTARpcUserInfo::_get, Engine = 0x%p", static_cast<void*>(pWrapper));
        *va_arg(args, kiv::rudiv::IEngine**) = pWrapper;
    } else {
        Log(LOG_LV_DEBUG, "CTARpcUserInfo::_get NOT FOUND %s", key.c_str());
    }
}

bool CTARpcUserInfo::SerializeUserW(unsigned char* lpBuffer, unsigned int nSize, unsigned int& nWritten) const
{
    nWritten = 0;
    if (!lpBuffer)
        return false;
    // The order of writes is the format: SerializeUserR reads the same fields in the same order,
    // so a field added or moved here must change there too. The socket id comes last, which lets
    // the reader stop before it.
    CSequence out(lpBuffer, nSize, 0);
    out.WriteString(m_szDevice);
    out.WriteBinary(m_EtherAddr.m_cbAddr, sizeof m_EtherAddr.m_cbAddr);
    out.WriteBinary(m_Mac.m_cbAddr, sizeof m_Mac.m_cbAddr);
    out.WriteString(m_szBuildName);
    out.WriteValue(m_wClientType);
    out.WriteValue(m_dwClientVer);
    out.WriteValue(m_wEntryPoint);
    out.WriteValue(m_cZoneID);
    out.WriteValue(m_dwUOrgID);
    out.WriteString(m_szUOrg);
    out.WriteString(m_szUID);
    out.WriteValue(m_dwRoleID);
    out.WriteString(m_szUName);
    out.WriteValue(m_dwAccessCode);
    out.WriteBinary(m_InetAddr.m_cbAddr, sizeof m_InetAddr.m_cbAddr);
    out.WriteValue(m_dwServerId);
    out.WriteValue(m_dwSessionId);
    out.WriteValue(m_dwSocketId);
    // Overflow is asked for once, after the last write; on failure nWritten is still 0, though
    // part of the buffer may already be filled.
    if (out.IsOverflow())
        return false;
    nWritten = out.GetCursor();
    return true;
}

bool CTARpcUserInfo::SerializeUserR(CSequence& in, unsigned int& nLength)
{
    // Set before any field is read, so the caller gets the length even when the read fails.
    nLength = in.GetLength();
    // The && chain stops at the first read that fails, which is why later fields keep their old
    // values.
    return in.ReadString(m_szDevice, sizeof m_szDevice) &&
           in.ReadBinary(m_EtherAddr.m_cbAddr, sizeof m_EtherAddr.m_cbAddr) &&
           in.ReadBinary(m_Mac.m_cbAddr, sizeof m_Mac.m_cbAddr) &&
           in.ReadString(m_szBuildName, sizeof m_szBuildName) && in.ReadValue(m_wClientType) &&
           in.ReadValue(m_dwClientVer) && in.ReadValue(m_wEntryPoint) && in.ReadValue(m_cZoneID) &&
           in.ReadValue(m_dwUOrgID) && in.ReadString(m_szUOrg, sizeof m_szUOrg) &&
           in.ReadString(m_szUID, sizeof m_szUID) && in.ReadValue(m_dwRoleID) &&
           in.ReadString(m_szUName, sizeof m_szUName) && in.ReadValue(m_dwAccessCode) &&
           in.ReadBinary(m_InetAddr.m_cbAddr, sizeof m_InetAddr.m_cbAddr) && in.ReadValue(m_dwServerId) &&
           in.ReadValue(m_dwSessionId);
}

void CTARpcUserInfo::SSManager(uint32_t dwSet, uint32_t dwMask, uint32_t dwData1, uint32_t dwData2)
{
    Log(LOG_LV_DEBUG, "CTARpcUserInfo::SSManager() 0x%08X, 0x%08X, 0x%08X, 0x%08X", dwSet, dwMask, dwData1, dwData2);
    // The mask picks the old bits to keep, then dwSet is added: Flags 0x0F with mask 0x0C and set
    // 0x01 becomes 0x0D.
    m_dwFlags = dwSet | (dwMask & m_dwFlags);
    m_dwData1 = dwData1;
    m_dwData2 = dwData2;
}

CTARpcUserInfo* CRpcUserRegistry::CreateRpcUser(const tagRPCUSERFIELDS& fields)
{
    auto* pUser = m_factory ? m_factory() : static_cast<CTARpcUserInfo*>(RTCLASS(CTARpcUserInfo)->NewObjectRT());
    if (!pUser)
        return nullptr;
    auto text = [](const char* lpsz) { return lpsz ? lpsz : ""; };
    // DelRef looks at this pointer at count 0 to choose between the engine's pool and
    // DeleteSelfRT, so it has to match where the factory gets its records.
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
        // A counter of 0 means it wrapped past 0xFFFFFFFF, and numbering restarts at 1. The loop
        // then skips VUIDs still in use: with 1 and 2 registered, the new user gets 3 and the
        // counter becomes 4.
        dwVUID = m_dwNextVUID ? m_dwNextVUID : 1;
        while (m_users.count(dwVUID) || dwVUID == 0)
            ++dwVUID;
        // The registry's own reference, on top of the one the record starts with, which goes to
        // the creator.
        pUser->AddRef();
        m_users[dwVUID] = pUser;
        pUser->m_dwVUserID = dwVUID;
        // The socket id starts out equal to the VUID; the APSocketID key can replace it later.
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
    // Taken under the lock, so RemoveRpcUser cannot drop the registry's reference between the find
    // and this call.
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
    // The callback runs with m_userLock held, and std::mutex is not recursive, so it must not call
    // this registry's user methods, such as GetRpcUser.
    if (m_notify)
        m_notify("CreateUser", pUser);
    // One DelRef for the map entry and one for the creator, who must therefore not release that
    // reference again.
    pUser->DelRef("CRIZaduze::RemoveRpcUser");
    m_users.erase(found);
    pUser->DelRef("CRIZaduze::RemoveRpcUser");
}

// Takes neither lock, so no other thread may be using the registry. Creators' references are not
// dropped here, so a record whose creator still holds one outlives the call.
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
    // Checked before AddRef, so a repeated number leaves the new user's count unchanged.
    if (m_transIds.count(dwTransID))
        return;
    pUser->AddRef();
    m_transIds[dwTransID] = pUser;
}

void CRpcUserRegistry::NewTransID(uint32_t dwTransID, uint32_t dwVUID)
{
    // This temporary reference keeps the user alive between the two locks, which are taken one
    // after the other and not nested. The map entry takes its own, so the temporary one is dropped
    // at the end.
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
    // The map holds plain pointers, so erasing an entry releases nothing by itself; the entry's
    // reference has to be given back here.
    found->second->DelRef("CRIZaduze::RemoveTransID");
    m_transIds.erase(found);
}
