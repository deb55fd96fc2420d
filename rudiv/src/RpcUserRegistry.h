#pragma once
// Virtual RPC users: application users registered with the engine under a virtual-user id (VUID), handed to calls
// and pushes with counted references, and the map from the transaction numbers of calls in flight to their users.

#include "rorezavo/netaddr.h"
#include "rudiv/src/interface/IObject.h"
#include "rudiv/src/RTClass.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class CRIZaduze;
class CSequence;

// A virtual user's record, handed to the layer above as a property bag. Starts with one reference; at 0 it goes
// back to the engine's user pool (or, made without an engine, deletes itself). Calls write it into their requests
// as the user section; pushes may overwrite it in place under a reference, without a lock.
class CTARpcUserInfo : public CRTObject, public kiv::IObject
{
    DECLARE_RTCLASS(CTARpcUserInfo)
    static constexpr unsigned kLongText = 128; // UOrg, UID, UName, VUserData with their NUL
    static constexpr unsigned kShortText = 16; // Device, BuildName with their NUL

    // Both tell the engine log of the record's making and its end.
    CTARpcUserInfo();
    ~CTARpcUserInfo() override;

    LONG AddRef();
    LONG DelRef(const char* lpszTag);

    // A caller's release gives back the reference it holds (the creator's, or one it took).
    void _release() override { DelRef("CTARpcUserInfo::_release"); }
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;

    // The user section (device, addresses, build, client, caller's user fields, server and session, socket id);
    // false when it does not fit the buffer. nWritten gets the bytes written.
    bool SerializeUserW(unsigned char* lpBuffer, unsigned int nSize, unsigned int& nWritten) const;
    // Reads the section's first 17 fields (the socket id stays); false at the first missing field, the fields
    // before it keep their new values. nLength gets the sequence's data length.
    bool SerializeUserR(CSequence& sequence, unsigned int& nLength);
    // Flags := set | (mask & Flags); Data1, Data2 replaced.
    void SSManager(uint32_t dwSet, uint32_t dwMask, uint32_t dwData1, uint32_t dwData2);

    std::atomic<LONG> m_nRefs{1};
    CRIZaduze* m_pEngine = nullptr;
    char m_szUserData[kLongText] = {};
    char m_szDevice[kShortText] = {};
    char m_szBuildName[kShortText] = {};
    tagIPV6 m_EtherAddr{};
    tagIPV6 m_InetAddr{};
    tagMAC m_Mac{};
    uint16_t m_wClientType = 0;
    uint32_t m_dwClientVer = 0;
    uint32_t m_dwServerId = 0;
    uint32_t m_dwSessionId = 0;
    uint32_t m_dwVUserID = 0;
    uint32_t m_dwSocketId = 0;
    uint8_t m_cZoneID = 0;
    uint16_t m_wEntryPoint = 0;
    uint32_t m_dwUOrgID = 0;
    uint32_t m_dwRoleID = 0;
    char m_szUOrg[kLongText] = {};
    char m_szUID[kLongText] = {};
    char m_szUName[kLongText] = {};
    uint32_t m_dwAccessCode = 0;
    uint32_t m_dwFlags = 0;
    uint32_t m_dwData1 = 0;
    uint32_t m_dwData2 = 0;
    uint32_t m_dwCodePage = 936;
};

struct tagRPCUSERFIELDS
{
    const char* lpszUserData;
    const char* lpszDevice;
    const char* lpszBuildName;
    const char* lpszEtherAddr;
    const char* lpszInetAddr;
    const char* lpszMac;
    uint16_t wClientType;
    const char* lpszClientVer;
    uint32_t dwServerId;
    uint32_t dwSessionId;
};

class CRpcUserRegistry
{
public:
    // Told of a removed user ("CreateUser", the record) before its references go.
    using NotifyFn = std::function<void(const char* lpszEvent, CTARpcUserInfo* pUser)>;

    // Makes an unregistered record; without one the records come from the heap.
    using FactoryFn = std::function<CTARpcUserInfo*()>;

    explicit CRpcUserRegistry(CRIZaduze* pEngine = nullptr) : m_pEngine(pEngine) {}
    ~CRpcUserRegistry() { ClearRpcUser(); }
    CRpcUserRegistry(const CRpcUserRegistry&) = delete;
    CRpcUserRegistry& operator=(const CRpcUserRegistry&) = delete;

    void SetNotify(NotifyFn notify) { m_notify = std::move(notify); }
    void SetFactory(FactoryFn factory) { m_factory = std::move(factory); }

    // A registered user under the next free VUID (never one below the counter), with two references: the
    // registry's and the creator's. Null when no record could be made.
    CTARpcUserInfo* CreateRpcUser(const tagRPCUSERFIELDS& fields);
    CTARpcUserInfo* GetRpcUser(uint32_t dwVUID); // with one more reference, or null
    // Drops the registry's and the creator's references.
    void RemoveRpcUser(uint32_t dwVUID);
    // For a shut-down engine: every user and transaction entry drops its reference; the counter stays.
    void ClearRpcUser();
    size_t RpcUserCount();

    // A number already mapped keeps its first user.
    void NewTransID(uint32_t dwTransID, CTARpcUserInfo* pUser);
    void NewTransID(uint32_t dwTransID, uint32_t dwVUID);
    CTARpcUserInfo* GetTransID(uint32_t dwTransID); // with one more reference, or null
    void RemoveTransID(uint32_t dwTransID);

private:
    CRIZaduze* m_pEngine;
    NotifyFn m_notify;
    FactoryFn m_factory;
    std::mutex m_transLock;
    std::map<uint32_t, CTARpcUserInfo*> m_transIds;
    std::mutex m_userLock;
    uint32_t m_dwNextVUID = 1;
    std::map<uint32_t, CTARpcUserInfo*> m_users;
};
