#pragma once
// Named completion queues: the transport's completion queue with a name, a reference count, an optional
// notification, an optional synchronous-call slot and, on the engine's default queue only, the engine's filter
// that routes every finished job to the queue it belongs to. Queues live in the engine's queue map while their
// count is above 0.

#include "rorezavo/waitcondition.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "skepsock/vizucaller.h"

#include <atomic>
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
    // At 0 the queue leaves its map, if it still has one, and is deleted; the default queue is the map's own.
    LONG DelRef();
    LONG GetRefCount() const { return m_nRefs.load(); }

    void _release() override;
    void _set(const char* lpszKey, va_list args) override; // "JobNotify" (function, user data)
    void _get(const char* lpszKey, va_list args) override; // "ObjClsName"

    // How a call of a job bound to the queue begins.
    enum class SyncCall
    {
        Claimed,  // the job holds the one slot: start it and, on a synchronous queue, wait
        Busy,     // another call holds the slot
        Finished, // the job had already finished: its outcome stands and nothing is awaited
        Stopped,  // the engine has stopped: no completion would come
    };
    // The synchronous call: a job bound to the queue claims the one slot before it starts, and the caller then
    // waits until the job's completion is posted. A job that had already finished takes its completion out of a
    // synchronous queue, or keeps it from being queued there when it comes later.
    SyncCall BeginSyncCall(CVizuJob* pJob);
    // True once the job's completion was handed over; false when the engine stopped first (the slot is free and
    // a completion that still comes is not queued).
    bool WaitSyncCall(CVizuJob* pJob);

    void SetFilter(JobQueueFilterFn pfnFilter, void* pEngine);
    const std::string& GetName() const { return m_strName; }
    bool DidMerge() const { return m_bMerge; }
    bool IsSync() const { return m_bSync; }

private:
    friend class CTAJobQueueMap;
    // Under the call lock: the job's call has returned; its completion goes to no one here.
    void EndSyncCallLocked(CVizuJob* pJob);
    // Under the call lock of a synchronous queue: takes the job out of the list, its reference passing to the
    // caller; false when it is not queued.
    bool TakeQueuedJobLocked(CVizuJob* pJob);
    // Stops or resumes calls, taking the call lock, and wakes every waiting one.
    void SetStopped(bool bStopped);

    std::atomic<LONG> m_nRefs{1};
    // Null for the default queue and for a named queue once the map has let it go.
    std::atomic<CTAJobQueueMap*> m_pMap;
    const bool m_bNamed; // made by a map, deleted with its last reference; the default queue is the map's member
    std::string m_strName;
    bool m_bMerge;
    bool m_bSync;
    std::mutex m_callLock;
    CWaitCondition m_callDone;
    CVizuJob* m_pPendingJob = nullptr;
    bool m_bStopped = false; // under the call lock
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
    // The engine goes: every named queue leaves the map and lets go of the finished jobs it holds, whose pools
    // go next; a queue still referenced lives on without a map until its last reference.
    void ReleaseAll();
    // The engine stops: synchronous calls, waiting or to come, return at once; resumed when it starts again.
    void StopSyncCalls(bool bStopped);

private:
    friend class CTAVizuJobQueue;
    std::mutex m_lock;
    bool m_bStopped = false; // under the lock; given to queues made meanwhile
    std::map<std::string, CTAVizuJobQueue*> m_queues;
    std::unique_ptr<CTAVizuJobQueue> m_pDefault;
};

} // namespace kiv::rudiv
