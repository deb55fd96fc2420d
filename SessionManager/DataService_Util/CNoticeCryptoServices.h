#pragma once
// Two small global services: "ErrorSvc" turns failed redirected requests and failed cache notices into one error
// notice per text within the re-notify time, and "CryptoSvr" keeps trade passwords in memory (inside a record whose
// password field is in its protected form) and enciphers texts with Blowfish.

#include "SessionManager/Base/DataServiceBase.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class CErrorService : public CDataServiceBase {
public:
    CErrorService(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    // Off the hooks and timers before any member goes: a session thread may be inside a handler.
    ~CErrorService() override { Unhook(); }

    int32_t OnSendBefore(kiv::mobile::ISession*, kiv::mobile::tagEventInfo*) override { return 0; }
    // 1 when the answer was a failed redirect that was just noticed, or any failed "Local:CacheNotify" answer.
    int32_t OnRecvAfter(kiv::mobile::ISession* pSession, kiv::mobile::tagEventInfo* pEvent) override;
    void OnRecvAfter(kiv::rudiv::IJob*, const char*, const char*, const char*, unsigned, uint64_t) override {}
    kiv::mobile::tagReflexClass* GetReflexClass() override;
    // Seconds since 1970 (time() until set).
    void SetClock(std::function<int64_t()> clock);
    int ReNotifyTime() const { return m_nReNotifyTime; }

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);

private:
    int64_t Now();

    std::mutex m_mapLock; // answers of several sessions come on several threads
    std::map<std::string, int64_t> m_lastNotice;
    int m_nReNotifyTime = 4;
    std::function<int64_t()> m_clock;
};

class CCryptoService : public CDataServiceBase {
public:
    CCryptoService(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    ~CCryptoService() override;

    // "TradeCrypto" (client id, password) → 0; "BlowfishKey" and "OtherCrypto" → 0, nothing changed.
    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    // "TradeCrypto" (client id, int type, char* buffer, int size): 1 for an unknown client, else 0 with the
    // password, in the clear for type 1 and protected otherwise; "BlowfishCrypto" (plain, int type, char* buffer,
    // int size) → 0 with Base64 (type 0) or upper-case hex; "OtherCrypto" → 0; other keys logged → 0.
    int32_t GetOptEx(const char* lpszKey, va_list args) override;
    kiv::mobile::tagReflexClass* GetReflexClass() override;

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);
    // The key used when the system configuration names none ("Public"/"CryptoKey").
    static constexpr const char* kDefaultKey = "QhPlaceholderKey2026";

private:
    void BlowfishCrypto(const char* lpszPlain, int nType, char* lpszOut, int nSize);

    std::mutex m_recordLock;
    std::map<std::string, std::string> m_records; // client id → record bytes
    std::string m_key;
};

extern kiv::mobile::tagReflexClass g_errorServiceClass;
extern kiv::mobile::tagReflexClass g_cryptoServiceClass;
