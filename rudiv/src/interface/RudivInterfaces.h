#pragma once
// The four interfaces through which the layer above drives the engine. Each is a property bag (IObject) and an
// interface pointer is a distinct part of the object that implements it: a client hands out its IClient part, a
// job its IJob part, a queue its IJobQueue part. The slot order is fixed; the session layer calls these slots.

#include "rudiv/src/interface/IObject.h"

#include <cstdint>

namespace kiv::rudiv {

class IClient;
class IJob;
class IJobQueue;

class IEngine : public kiv::IObject
{
public:
    virtual bool StartupEx(char* lpszError, unsigned nSize) = 0;
    virtual void ShutdownEx(unsigned nFlags) = 0;
    virtual void ClearupEx() = 0;
    virtual IClient* QueryClient(const char* lpszName) = 0;
    virtual IClient* CreateClient(const char* lpszType, unsigned nClusterId) = 0;
    virtual IJob* CreateJob(IClient* pClient, const char* lpszClass, unsigned nJobType, unsigned nJobFlags,
                            unsigned long long nJobData, IJobQueue* pQueue) = 0;
    virtual IJobQueue* QueryJobQueue(const char* lpszName) = 0;
    virtual IJobQueue* CreateJobQueue(const char* lpszName, void (*pfnNotify)(void*), void* pUserData, bool bMerge,
                                      bool bSync) = 0;
    virtual kiv::IObject* CreateRPCVUser(const char* lpszUserData, const char* lpszDevice, const char* lpszBuildName,
                                         const char* lpszEtherAddr, const char* lpszInetAddr, const char* lpszMac,
                                         uint16_t wClientType, const char* lpszClientVer, unsigned nServerId,
                                         unsigned nSessionId) = 0;
    virtual void RemoveRpcUser(unsigned nVUID) = 0;
    virtual void ClearRpcUser() = 0;

protected:
    ~IEngine() = default;
};

class IClient : public kiv::IObject
{
protected:
    ~IClient() = default;
};

class IJob : public kiv::IObject
{
public:
    virtual void Execute() = 0;
    virtual void Cancel() = 0;

protected:
    ~IJob() = default;
};

class IJobQueue : public kiv::IObject
{
public:
    // The next finished job with the reference that came with it (the caller releases it), or null with 17000
    // (terminated) or 17010 (time-out).
    virtual IJob* GetCompletionJob(unsigned nMilliseconds, unsigned& nError) = 0;
    // The first queued job with one more reference, left in the queue; null at once when the queue is empty. The
    // arguments are not read.
    virtual IJob* PeekCompletionJob(unsigned nMilliseconds, unsigned& nError) = 0;

protected:
    ~IJobQueue() = default;
};

} // namespace kiv::rudiv
