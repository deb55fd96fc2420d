#pragma once
// What the answer cache needs of the jobs it sees, of the session that runs them, and of the core around it. The
// session manager's jobs and sessions, and the application core, are reached through these so that the cache's
// decisions stand on their own; the service's event hooks map IJob and ISession onto them one to one.

#include <cstdint>
#include <string>

// One request job (the job's keys by name: "ObjClsName", "ReqNo", "Target", "Name", "Body", "JobData",
// "JobDataString", "ErrInfo", "ErrCode", "ErrType"). AddRef and Release keep a parked job alive.
class ICacheJob {
public:
    virtual std::string GetClassName() = 0;
    virtual int32_t GetReqNo() = 0;
    virtual void SetReqNo(int32_t nReqNo) = 0;
    virtual int32_t GetTarget() = 0;
    virtual void SetTarget(int32_t nTarget) = 0;
    virtual std::string GetName() = 0;
    virtual void SetName(const std::string& strName) = 0;
    virtual std::string GetBody() = 0;
    virtual void SetBody(const std::string& body) = 0;
    virtual uint64_t GetJobData() = 0;
    // False when the job has none.
    virtual bool GetJobDataString(std::string& strText) = 0;
    virtual void SetJobDataString(const std::string& strText) = 0;
    virtual void GetError(std::string& strInfo, int32_t& nCode, int32_t& nType) = 0;
    virtual void SetError(const std::string& strInfo, int32_t nCode, int32_t nType) = 0;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    virtual ~ICacheJob() = default;
};

// The session a job runs on.
class ICacheSession {
public:
    virtual bool IsConnected() = 0;
    virtual std::string GetSessionName() = 0;
    // The id of the account the session is bound to (empty for none): named requests are stored per account.
    virtual std::string GetAccountID() = 0;
    // A new job with one reference for the caller, or null.
    virtual ICacheJob* CreateJob(const std::string& strClassName, uint64_t nJobData, uint32_t nType) = 0;
    virtual int Execute(ICacheJob* pJob) = 0;
    // Hands the job to the session as finished (event 16), as if the server had answered it.
    virtual void PushAnswer(ICacheJob* pJob) = 0;
    virtual ~ICacheSession() = default;
};

// The quote data maintainer's two questions.
class ICacheQuoteMaintainer {
public:
    // 0 when the maintainer keeps "<code>,<market>" up to date.
    virtual int IfSubscribeStock(const char* lpszCodeMarket) = 0;
    virtual int SubsrcibeNum() = 0;
    virtual ~ICacheQuoteMaintainer() = default;
};

// The core around the cache.
class ICacheHost {
public:
    // Message 101 to the host's main thread (GBK text).
    virtual void PostAppMsg(int32_t nCode, const std::string& strText) = 0;
    // The "Local:CacheNotify" answer {"OperType":"ViewRefresh"} to the bound session.
    virtual void PostViewRefresh() = 0;
    // The maintainer service, or null while it does not exist.
    virtual ICacheQuoteMaintainer* FindQuoteMaintainer() = 0;
    virtual ~ICacheHost() = default;
};
