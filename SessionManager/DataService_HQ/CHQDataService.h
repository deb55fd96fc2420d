#pragma once
// "HQDataService": a quote request written as JSON ("RedirectData", "Target", then Commit) goes to the server as
// its binary record, and the answer comes back to the caller as a "Local:HQDataService" JSON answer carrying the
// commit's id. Also the day's price limits ("CalcDZT").

#include "SessionManager/HQDataMaintain/HQServiceBase.h"
#include "SessionManager/ProtocolTrans/CProtocolTrans.h"

#include <atomic>

class CHQDataService : public CHQServiceBase {
public:
    CHQDataService(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    // Off the hooks and timers before any member goes: a session thread may be inside a handler.
    ~CHQDataService() override { Unhook(); }

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);
    static kiv::mobile::tagReflexClass* ReflexClass();
    kiv::mobile::tagReflexClass* GetReflexClass() override { return ReflexClass(); }

    // "RedirectData" (int function, JSON text) → 0, or -1 for text that is no JSON or a function without a
    // record; "Target" (int) → 0; others to the base.
    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    // "Target" (int*) → 0; "CalcDZT" (code, name, previous close text, int setcode, float* up, float* down,
    // int decimals) → 0; others logged → 1.
    int32_t GetOptEx(const char* lpszKey, va_list args) override;
    // Sends the prepared record under the id; 0 always (nothing is sent when nothing was prepared or no job could
    // be made: the latter is logged).
    int32_t Commit(uint64_t nRequestID, const char* lpszText, uint64_t nValue) override;
    void OnRecvAfter(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName, const char* lpBody,
                     unsigned nLength, uint64_t nRequestID) override;
    using CDataServiceBase::OnRecvAfter;

private:
    CLock m_reqLock; // the prepared request
    int m_nTarget = 0;
    int m_nFunc = 0;
    int m_nReqLength = 0;
    unsigned char m_request[256] = {};
};
