/*
 * Supplies a body for the calls of a session and of an account client, so that a derived class
 * overrides just those its subject makes. Object getters answer null, state queries answer false
 * or 0, and hooks and events are dropped, so nothing passed to one call shows up in another. The
 * reference count is the only state here, and whoever creates the object also ends it.
 */
#pragma once
// A session and an account client that do nothing: every operation answers its neutral value, references are only
// counted (never destroyed here). Tests and benchmarks derive from them and replace what they look at.

#include "SessionManager/Base/Interfaces.h"

namespace qhtest {

class NullSession : public kiv::mobile::ISession {
public:
    // The variable arguments are never read, so an output pointer passed to GetOpt keeps the value
    // its caller gave it.
    int SetOpt(const char*, ...) override { return 0; }
    int GetOpt(const char*, ...) override { return 0; }
    long AddRef() override { return ++refs; }
    // Counting from the initial 1, the first Release leaves 0 and answers false; only a release
    // beyond the last reference, reaching -1, answers true.
    bool Release() override { return --refs < 0; }
    // Success here changes no state: IsLogin and IsConnected stay false until a derived class
    // overrides them.
    bool Init(kiv::mobile::IMsgNotify*, kiv::mobile::emConnOption, const char*) override { return true; }
    void Exit(bool) override {}
    void Connect() override {}
    void Active() override {}
    void CommitLoginSuccess() override {}
    void AbortLoginOperator() override {}
    void ExitStart() override {}
    void ExitComplete() override {}
    int Execute(kiv::rudiv::IJob*) override { return 0; }
    int32_t GetState() override { return 0; }
    kiv::rudiv::IJob* CreateJob(const char*, uint64_t, uint32_t) override { return nullptr; }
    kiv::rudiv::IJob* CreateJobSync(const char*, uint64_t, uint32_t) override { return nullptr; }
    CKIVSSManager* GetManager() override { return nullptr; }
    kiv::rudiv::IEngine* GetEngine() override { return nullptr; }
    kiv::rudiv::IClient* GetClient() override { return nullptr; }
    void AddSessionEventHook(kiv::mobile::IEventHook*) override {}
    void RemoveSessionEventHook(kiv::mobile::IEventHook*) override {}
    void RemoveAllEventHook() override {}
    // False leaves the caller's event untouched, and what PushEvent was given never comes back
    // here.
    bool PopEvent(kiv::mobile::tagEventInfo&) override { return false; }
    void PushEvent(kiv::mobile::tagEventInfo&, bool) override {}
    TClibStr GetEthernetIp() override { return TClibStr(); }
    TClibStr GetInternetIp() override { return TClibStr(); }
    const char* GetSessionName() override { return "stub"; }
    bool IsLogin() override { return false; }
    bool IsEverLogin() override { return false; }
    bool IsConnected() override { return false; }
    bool IsEverConnected() override { return false; }
    bool IsClosed() override { return false; }
    long refs = 1;
};

class NullClient : public kiv::mobile::IMBClient {
public:
    int SetOpt(const char*, ...) override { return 0; }
    int GetOpt(const char*, ...) override { return 0; }
    long AddRef() override { return ++refs; }
    bool Release() override { return --refs < 0; }
    kiv::mobile::ISession* GetSession() override { return nullptr; }
    kiv::mobile::emConnOption GetConnOption() override { return kiv::mobile::CO_NONE; }
    // Literals, so the pointers last as long as the program and a std::string can be built from
    // them.
    const char* GetUserHomePath() override { return ""; }
    const char* GetCachePath() override { return ""; }
    kiv::mobile::ILocalCfg* GetUsersCfg() override { return nullptr; }
    kiv::mobile::ILocalCfg* GetCacheCfg() override { return nullptr; }
    kiv::mobile::ILocalCfg* GetMemCache() override { return nullptr; }
    kiv::mobile::ILocalCfg* GetMoreCfg(const char*, kiv::mobile::ILocalCfg::emCfgType, bool) override
    {
        return nullptr;
    }
    void FreeCfg(const char*) override {}
    int32_t AddClientEventHook(kiv::mobile::IEventHook*) override { return 0; }
    int32_t RemoveClientEventHook(kiv::mobile::IEventHook*) override { return 0; }
    // Answers 1 where the event-hook calls above answer 0; neither pair stores the hook, so no
    // hook is called from here.
    int32_t AddClientCfgHook(const char*, kiv::mobile::ICfgHook*) override { return 1; }
    int32_t RemoveClientCfgHook(const char*, kiv::mobile::ICfgHook*) override { return 1; }
    kiv::mobile::IDataService* GetDataService(const char*) override { return nullptr; }
    void SetNeedInfo(const char*, const char*, const char*, int) override {}
    int32_t GetQSID() override { return 0; }
    const char* GetBranch() override { return ""; }
    const char* GetUID() override { return ""; }
    const char* GetKIVID() override { return ""; }
    const char* GetClientName() override { return "stub"; }
    long refs = 1;
};

} // namespace qhtest
