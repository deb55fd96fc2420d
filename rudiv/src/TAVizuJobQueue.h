#pragma once
// Named completion queues: the transport's completion queue with a name, a reference count, an optional
// notification, an optional synchronous-call slot and, on the engine's default queue only, the engine's filter
// that routes every finished job to the queue it belongs to. Queues live in the engine's queue map while their
// count is above 0.

#include "rudiv/src/RudivInterfaces.h"
#include "skepsock/vizucaller.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kiv::rudiv {

class CTAJobQueueMap;

using JobNotifyFn = void (*)(void*);
// The default queue's filter: given the engine and the finished job, it delivers the job.
using JobQueueFilterFn = void (*)(void* pEngine, CVizuJob* pJob);

class CTAVizuJobQueue : public CVizuJobQueue, public IJobQueue
{
public:
    static constexpr const char* kDefaultName = "__Default_JQ__";

    CTAVizuJobQueue(CTAJobQueueMap* pMap, const char* lpszName, JobNotifyFn pfnNotify, void* pUserData, bool bMerge,
                    bool bSync);
    ~CTAVizuJobQueue() override;

    // Transport threads post here: a pending synchronous call takes its job, the default queue filters, any
    // other job is queued and the notification called.
    void PostQueuedCompletionJob(CVizuJob* pJob) override;
    void PostQueuedCompletionJobNoFilter(CVizuJob* pJob) { CVizuJobQueue::PostQueuedCompletionJob(pJob); }
    // The next job with its reference, or null (17000 terminated, 17010 time-out).
    CVizuJob* GetCompletionJob(DWORD dwMilliseconds, DWORD* pCode = nullptr);
    // The same for the layer above: the job's IJob part (a job without one is released and skipped as null).
    IJob* GetCompletionJob(unsigned nMilliseconds, unsigned& nError) override;
    IJob* PeekCompletionJob(unsigned nMilliseconds, unsigned& nError) override;

    LONG AddRef();
    // At 0 the queue leaves its map and is deleted.
    LONG DelRef();
    LONG GetRefCount() const { return m_nRefs.load(); }

    void _release() override;
    void _set(const char* lpszKey, va_list args) override; // "JobNotify" (function, user data)
    void _get(const char* lpszKey, va_list args) override; // "ObjClsName"

    // The synchronous call: a job bound to the queue claims the one slot before it starts (false when a call is
    // already pending), and the caller then waits until the job's completion is posted.
    bool BeginSyncCall(CVizuJob* pJob);
    void WaitSyncCall(CVizuJob* pJob);

    void SetFilter(JobQueueFilterFn pfnFilter, void* pEngine);
    const std::string& GetName() const { return m_strName; }
    bool DidMerge() const { return m_bMerge; }
    bool IsSync() const { return m_bSync; }

private:
    friend class CTAJobQueueMap;
    std::atomic<LONG> m_nRefs{1};
    CTAJobQueueMap* m_pMap;
    std::string m_strName;
    bool m_bMerge;
    bool m_bSync;
    std::mutex m_callLock;
    std::condition_variable m_callDone;
    CVizuJob* m_pPendingJob = nullptr;
    std::mutex m_notifyLock;
    JobNotifyFn m_pfnNotify = nullptr;
    void* m_pNotifyData = nullptr;
    JobQueueFilterFn m_pfnFilter = nullptr;
    void* m_pEngine = nullptr;
};

// The engine's queue map and its default queue.
class CTAJobQueueMap
{
public:
    CTAJobQueueMap();
    ~CTAJobQueueMap(); // releases every named queue still in the map
    CTAJobQueueMap(const CTAJobQueueMap&) = delete;
    CTAJobQueueMap& operator=(const CTAJobQueueMap&) = delete;

    // A null name gives null; an existing queue gains a reference and keeps its flags; otherwise a new one.
    CTAVizuJobQueue* CreateJobQueue(const char* lpszName, JobNotifyFn pfnNotify, void* pUserData, bool bMerge,
                                    bool bSync);
    // A null name: the default queue without a reference. Otherwise the named queue with one more, or null.
    CTAVizuJobQueue* QueryJobQueue(const char* lpszName);
    void RemoveJobQueu(const char* lpszName);
    CTAVizuJobQueue& DefaultQueue() { return *m_pDefault; }
    // Drops the map's reference of every named queue; queues still referenced elsewhere no longer have a map.
    void ReleaseAll();

private:
    friend class CTAVizuJobQueue;
    std::mutex m_lock;
    std::map<std::string, CTAVizuJobQueue*> m_queues;
    std::unique_ptr<CTAVizuJobQueue> m_pDefault;
};

} // namespace kiv::rudiv
