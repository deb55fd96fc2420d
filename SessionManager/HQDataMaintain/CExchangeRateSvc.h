#pragma once
// "ExchangeRateSvc": the dollar rates and the Hong Kong dollar factor of the rate table, refreshed after a login of
// the quote session at most every 30 minutes, and offered as "GetHK2RMBRate".

#include "SessionManager/HQDataMaintain/ExchangeRate.h"
#include "SessionManager/HQDataMaintain/HQServiceBase.h"

#include <memory>

class CExchangeRateSvc : public CHQServiceBase {
public:
    CExchangeRateSvc(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    // Off the hooks and timers before any member goes: a session thread may be inside a handler.
    ~CExchangeRateSvc() override { Unhook(); }

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);
    static kiv::mobile::tagReflexClass* ReflexClass();
    kiv::mobile::tagReflexClass* GetReflexClass() override { return ReflexClass(); }

    // "GetHK2RMBRate" (float*) → 0; other keys logged → 0.
    int GetOpt(const char* lpszKey, ...) override;
    int32_t OnSessionLoginSuccess(kiv::mobile::ISession* pSession) override;
    void OnRecvAfter(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName, const char* lpBody,
                     unsigned nLength, uint64_t nRequestID) override;
    using CDataServiceBase::OnRecvAfter;
    // A failed rate request ends quietly.
    bool OnRecvError(kiv::rudiv::IJob*, const char*, const char*, int, const char*, uint64_t) override { return true; }

    CExchangeRateTable& Table() { return *m_table; }

private:
    void GetRateHQInfo(const char* lpszCode);

    std::unique_ptr<CExchangeRateTable> m_table;
};
