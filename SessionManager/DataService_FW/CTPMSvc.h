#pragma once
// The push link service "TPMSvc": a background link to the firm's push server for the logged-in account, whose
// pushes reach the caller through a session of their own. It runs three sessions on clients it creates:
// "BackstageTP" (the account cluster, logged in with the account's single-sign-on token, and carrier of the
// service's requests), "TPMLink" (the push server, logged in by an announcement carrying an SSO token and the
// device token kept in "datacache.json") and "PushSwapLink" (never connected; every push of the TPM link is
// re-posted there, and its sink is the caller's).
//
// Threads: Commit and options on the caller's thread; the two sinks on the threads that queue the sessions'
// events. Texts shared between them are read and written under the service lock, the device token is an atomic.

#include "SessionManager/Base/DataServiceBase.h"
#include "SessionManager/Base/JsonRef.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CTPMSvc;

// The sink a session of the link keeps: it forwards to its owner until the owner goes, and stays (a few bytes per
// link started) because a session may still report its exit after the service is gone.
class CLinkSink : public kiv::mobile::IMsgNotify {
public:
    static CLinkSink* Make(kiv::mobile::IMsgNotify* pTarget);
    explicit CLinkSink(kiv::mobile::IMsgNotify* pTarget) : m_pTarget(pTarget) {}
    void Notify() override;
    // Waits for a call under way, then forwards nothing more.
    void Detach();

private:
    std::mutex m_mutex;
    kiv::mobile::IMsgNotify* m_pTarget;
};

// The backstage link: its client and session, the login with the account's token and the account it learns.
class CBackstageTP : public kiv::mobile::IMsgNotify {
public:
    CBackstageTP(CTPMSvc* pSvc, kiv::mobile::IAppCore* pCore);
    ~CBackstageTP() override;
    CBackstageTP(const CBackstageTP&) = delete;
    CBackstageTP& operator=(const CBackstageTP&) = delete;

    // Creates the client "BackstageTP" and initialises its session on the cluster; false without a client.
    bool Init();
    void Notify() override;
    // The session's events reach this object no more.
    void Detach() { m_pSink->Detach(); }
    void LoginStage(kiv::mobile::tagEventInfo& event);
    void RunStage(kiv::mobile::tagEventInfo& event);

    kiv::mobile::ISession* Session();
    void SetRunParam(const std::string& token, const std::string& oid, const std::string& cluster);
    std::string KIVID();
    std::string ZH();
    std::string OID();

private:
    CTPMSvc* m_pSvc;
    CLinkSink* m_pSink;
    kiv::mobile::IMBClient* m_pClient = nullptr;
    kiv::mobile::IAppCore* m_pCore;
    CLock m_lock;
    std::string m_strCurToken;
    std::string m_strOID;
    std::string m_strCluster;
    std::string m_strKIVID;
    std::string m_strZH;
};

class CTPMSvc : public CDataServiceBase, public kiv::mobile::IMsgNotify {
public:
    static kiv::mobile::tagReflexClass ReflexClassCTPMSvc;
    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);
    static constexpr size_t kAnnounceSize = 114;
    static constexpr size_t kAnnounceAnswerMin = 74;

    CTPMSvc(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    ~CTPMSvc() override;

    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    int32_t GetOptEx(const char* lpszKey, va_list args) override;
    // Starts the link; id is the caller's sink (an IMsgNotify*). 0 started or running, 1 no sink or no clients.
    int32_t Commit(uint64_t nID, const char* lpszText, uint64_t nValue) override;
    kiv::mobile::tagReflexClass* GetReflexClass() override { return &ReflexClassCTPMSvc; }
    void Notify() override;

    void OnTPLinkAns(kiv::mobile::tagEventInfo& event);
    void LoginStage(kiv::mobile::tagEventInfo& event);
    void RunStage(kiv::mobile::tagEventInfo& event);
    void ApplyTPMSSO();
    void ApplyTPMSSOAns(const char* lpBody, unsigned nLength, int nErrType);
    void TPMAnnounce();
    void TPMAnnounceAns(const std::string& body);
    void UpDateDeviceInfo();

    // The 114-byte announcement of the machine id, vendor, app, device token and SSO token.
    std::string AnnounceBody();
    uint64_t DeviceToken() const { return m_nDeviceToken.load(); }
    const std::string& MachineID() const { return m_strMACHINEID; }
    kiv::mobile::ISession* TPMSession();
    kiv::mobile::ISession* BackstageSession() { return m_backstage.Session(); }
    CBackstageTP& Backstage() { return m_backstage; }

private:
    // Sends a named call of an IX request or of a text body on the session.
    static void SendCall(kiv::mobile::ISession* pSession, const char* lpszName, const std::string& body,
                         uint32_t nJobType);

    CLinkSink* m_pTPMSink;
    kiv::mobile::ILocalCfg* m_pCacheCfg = nullptr;
    std::atomic<kiv::mobile::IMBClient*> m_pMBClientTPM{nullptr};
    std::atomic<kiv::mobile::IMBClient*> m_pSwapClient{nullptr};
    std::unique_ptr<CoreJsonRef> m_runParam = std::make_unique<CoreJsonRef>();
    CBackstageTP m_backstage;
    std::string m_strSSOToken;
    std::string m_strMACHINEID;
    uint32_t m_dwVendorId = 0;
    uint32_t m_dwAppId = 0;
    std::atomic<uint64_t> m_nDeviceToken{0};
    std::string m_strOID;
    std::string m_strClientVer;
};
