#pragma once
// The quote services' rig (a core that records hooks, a session that keeps pushed events, jobs that keep their
// items) with what the utility services also ask of the core: an application-information provider that records
// messages 100 and 101, and a region-lookup stand-in whose country the test sets.

#include "SessionManager/Base/DataServiceBase.h"
#include "tests/SessionManager/HQDataMaintain/HQServiceRig.h"

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace utilrig {

using namespace kiv::mobile;

class RecordingAppInfo : public IAppInfo {
public:
    const char* GetHomeDir() override { return ""; }
    const char* GetCachesHomeDir() override { return ""; }
    const char* GetSysCfgDir() override { return ""; }
    const char* GetLogDir() override { return ""; }
    const char* GetResDir() override { return ""; }
    const char* GetTmpDir() override { return ""; }
    const char* GetUserDir() override { return ""; }
    const char* GetDownDir() override { return ""; }
    const char* GetEngineCfgText() override { return ""; }
    int32_t QueryIntValue1() override { return 0; }
    int32_t QueryIntValue2() override { return 0; }
    const char* GetMachineInfo() override { return ""; }
    int32_t PostAppMsg(int32_t nCode, const char* lpszText, int32_t, int64_t, int64_t) override
    {
        std::lock_guard<std::mutex> hold(lock);
        messages.emplace_back(nCode, lpszText ? lpszText : "");
        return 0;
    }
    std::mutex lock;
    std::vector<std::pair<int, std::string>> messages;
};

// "CacheUserInfo" as the rights check reads it: "Country" into a buffer.
class CountryService : public CDataServiceBase {
public:
    explicit CountryService(IAppCore* pCore) : CDataServiceBase(nullptr, pCore, "CacheUserInfo") {}
    int32_t GetOptEx(const char* lpszKey, va_list args) override
    {
        if (strcmp(lpszKey, "Country") != 0)
            return 1;
        char* lpszOut = va_arg(args, char*);
        const int nSize = va_arg(args, int);
        snprintf(lpszOut, static_cast<size_t>(nSize), "%s", country.c_str());
        return 1;
    }
    tagReflexClass* GetReflexClass() override { return nullptr; }
    std::string country;
};

class UtilCore : public hqtest::RigCore {
public:
    explicit UtilCore(const std::string& sysCfgJson) : RigCore(sysCfgJson) {}
    IAppInfo* GetAppInfo() override { return &appInfo; }
    IDataService* GetDataService(IMBClient* pClient, const char* lpszName) override
    {
        return !pClient && strcmp(lpszName, "CacheUserInfo") == 0 ? &userInfo : nullptr;
    }
    using RigCore::GetDataService;

    RecordingAppInfo appInfo;
    CountryService userInfo{this};
};

} // namespace utilrig
