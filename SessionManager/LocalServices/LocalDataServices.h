#pragma once
// The small local services: the connection test of a server cluster, files of the home folder taken from its
// packages, and receipts of pushed messages that ask for one.

#include "SessionManager/Base/DataServiceBase.h"
#include "SessionManager/LocalServices/CFileSecurityMag.h"
#include "clibmisc/mt.h"

#include <atomic>
#include <string>

// "TPConTestSvc": Commit opens a session of its own (client "TPConTestSvc", lazy connection) to the cluster set by
// "ClusterID" (default "400") and tries again every 11 seconds on the core's tick; when the session connects, the
// bound client gets the local answer "ConnectOk", the session counts as logged in and the cluster's best host is
// stored.
class CTPConTestSvc : public CDataServiceBase, public kiv::mobile::IMsgNotify, public kiv::mobile::IMBTimer {
public:
    CTPConTestSvc(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    // Off the hooks and timers before any member goes: a session thread may be inside a handler.
    ~CTPConTestSvc() override { Unhook(); }

    // "ClusterID" (text) → 0; other keys go to the base.
    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    // 0 when a test runs (or already ran), 1 when the test client cannot be made.
    int32_t Commit(uint64_t nRequestID, const char* lpszText, uint64_t nValue) override;
    void Notify() override;
    int32_t OnTime(uint32_t nTimerID) override;
    kiv::mobile::tagReflexClass* GetReflexClass() override;

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);
    bool IsTesting() const { return m_bTesting.load(); }

private:
    kiv::mobile::ISession* TestSession();

    CLock m_testLock;
    kiv::mobile::IMBClient* m_pTestClient = nullptr; // the core's; guarded by m_testLock
    uint32_t m_nTimerID = 0;                         // guarded by m_testLock
    bool m_bTimer = false;                           // guarded by m_testLock
    std::string m_strClusterID = "400";              // guarded by m_testLock
    std::atomic<bool> m_bTesting{false};
};

// "FileSecurityMagSvc": "GetFile" (path, char* buffer, int size) → the file's length, -1 when it is served
// neither from a package nor from disk; the lists come from the system configuration at creation.
class CFileSecurityMagSvc : public CDataServiceBase {
public:
    CFileSecurityMagSvc(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);

    int32_t GetOptEx(const char* lpszKey, va_list args) override;
    kiv::mobile::tagReflexClass* GetReflexClass() override;

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);

private:
    CFileSecurityMag m_files;
};

// "PushMsgBackSvc": a global hook that answers every push 105 whose JSON body has "recv_type" 1 with the call
// "CMS.1040" [{"msg_id": <its "content">}] on the session that delivered it.
class CPushMsgBackSvc : public CDataServiceBase {
public:
    CPushMsgBackSvc(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    // Off the hooks and timers before any member goes: a session thread may be inside a handler.
    ~CPushMsgBackSvc() override { Unhook(); }

    int32_t OnRecvAfter(kiv::mobile::ISession* pSession, kiv::mobile::tagEventInfo* pEvent) override;
    using CDataServiceBase::OnRecvAfter;
    kiv::mobile::tagReflexClass* GetReflexClass() override;

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);
    // The receipt's body for a push body, empty when the push asks for none.
    static std::string ReceiptBody(const std::string& pushBody);
};

// The services' registration records.
extern kiv::mobile::tagReflexClass g_tpConTestSvcClass;
extern kiv::mobile::tagReflexClass g_fileSecurityMagSvcClass;
extern kiv::mobile::tagReflexClass g_pushMsgBackSvcClass;
