#pragma once
// The transport's callers: the root class of everything the model calls back, the logical client that owns at most
// one peer, the job (one piece of work with an outcome, completed on a routine thread) and the completion queue
// that consumers wait on. All are reference counted with atomic counts; a job is signalled from any thread and
// completed on the routine thread of its routing key.

#include "clibmisc/mt.h"
#include "skepsock/vizurecords.h"

#include <atomic>
#include <deque>
#include <list>

class CVizuCliModel;
class CVizuPeer;

// Reference counts of the transport's objects: the count after the change.
inline LONG VizuAddRef(std::atomic<LONG>& nRefs)
{
    return nRefs.fetch_add(1) + 1;
}
inline LONG VizuDropRef(std::atomic<LONG>& nRefs)
{
    return nRefs.fetch_sub(1) - 1;
}

class CVizuCaller {
public:
    CVizuCaller() = default;
    virtual ~CVizuCaller() = default;
    CVizuCaller(const CVizuCaller&) = delete;
    CVizuCaller& operator=(const CVizuCaller&) = delete;

    virtual void OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans);
    // bDiscarded is true only when the model clears up.
    virtual void OnMessage(bool bDiscarded, DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2);
    virtual void CallerAddRef() = 0;
    virtual void CallerRelease() = 0;

    // Selects the model's port and queues: key modulo the number of ports.
    std::atomic<DWORD> m_dwRoutingKey{0};
    DWORD m_dwCallerValue = 0;
};

class CVizuClient : public CVizuCaller {
public:
    explicit CVizuClient(CVizuCliModel* pModel);
    ~CVizuClient() override;
    void DelayConstruct(CVizuCliModel* pModel);

    void CallerAddRef() override { DbgQueryClientInstance(__FILE__, __LINE__); }
    void CallerRelease() override { DbgReleaseClientInstance(__FILE__, __LINE__); }
    virtual void DeleteSelf() { delete this; }
    virtual LONG DbgQueryClientInstance(const char* lpszFile, int nLine);
    virtual LONG DbgReleaseClientInstance(const char* lpszFile, int nLine); // at 0 deletes itself
    virtual void OnHeartBeatTimer() {}
    virtual void Unbind() { SetPeerOfClient(nullptr, nullptr); }

    // Binds the peer (null unbinds) under the lock, or under the model lock when null; the pointer is swapped
    // under the model lock as well.
    void SetPeerOfClient(CVizuPeer* pPeer, CLock* pLock);
    // The bound peer with a new reference, or null: read under the lock (if any) and the model lock.
    CVizuPeer* QueryPeerOfClient(CLock* pLock);
    BOOL PostUserMessage(DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2);

    CVizuCliModel* m_pModel;
    std::atomic<LONG> m_nRefs{1};
    CVizuPeer* m_pPeer = nullptr; // written under the model lock and the binder's lock
};

// Job flag bits of the transport; the others are the creator's.
constexpr DWORD VIZUJOB_SELFREF = 0x01;
constexpr DWORD VIZUJOB_SYNC = 0x02;
// Error types of a job.
constexpr int VIZUJOB_ERR_NONE = 0;
constexpr int VIZUJOB_ERR_APP = 7;

class CVizuJob : public CVizuCaller {
public:
    // Synchronous (bit 1) clears self-referencing (bit 0); a self-referencing job holds a reference on itself.
    CVizuJob(CVizuCliModel* pModel, DWORD dwKind, DWORD dwFlags, uint64_t nData);
    ~CVizuJob() override;
    void DelayConstruct(CVizuCliModel* pModel, DWORD dwKind, DWORD dwFlags, uint64_t nData);

    void CallerAddRef() override { DbgQueryJobInstance(__FILE__, __LINE__); }
    void CallerRelease() override { DbgReleaseJobInstance(__FILE__, __LINE__); }
    virtual void DeleteSelf() { delete this; }
    virtual LONG DbgQueryJobInstance(const char* lpszFile, int nLine);
    virtual LONG DbgReleaseJobInstance(const char* lpszFile, int nLine); // at 0 deletes itself
    virtual void OnJobTerminate() {}
    virtual void OnExecuteTimeout() {}
    // On the routine thread: hands the job on (the model's completion queue, or the self-referencing hook).
    virtual void OnJobCompleted();

    void SetOwner(CVizuClient* pClient, CVizuPeer* pPeer);
    // New flags: the set bits without bit 1, plus the old flags without the cleared ones; bit 1 never changes.
    void ModifyJobFlag(DWORD dwClear, DWORD dwSet);
    void SetErrorInfo(int nType, int nCode, const char* lpszFormat, ...) __attribute__((format(printf, 4, 5)));
    void SetErrorInfoV(int nType, int nCode, const char* lpszFormat, va_list args)
        __attribute__((format(printf, 4, 0)));
    // The first signal fixes the outcome and sends the job to be completed; later ones are ignored.
    void SignalJobAbort(int nType, int nCode, const char* lpszFormat, ...) __attribute__((format(printf, 4, 5)));
    void SignalJobAbortOnAppError(int nCode, const char* lpszFormat, ...) __attribute__((format(printf, 3, 4)));
    void SignalJobSuccessCompleted(int nCode, const char* lpszFormat, ...) __attribute__((format(printf, 3, 4)));
    void SignalJobSuccessCompleted(const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));
    void SignalJobToProcessOnExistedError();
    BOOL PostExecMessage(DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2);
    BOOL PostUserMessage(DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2);
    void TerminateJobFinally() { OnJobTerminate(); }
    // A synchronous job's completion; false when the wait ran out.
    BOOL WaitForCompletion(int nMilliseconds);

    std::atomic<LONG> m_nRefs{1};
    CVizuCliModel* m_pModel;
    CVizuClient* m_pOwnerClient = nullptr;
    CVizuPeer* m_pOwnerPeer = nullptr;
    DWORD m_dwKind;
    std::atomic<DWORD> m_dwFlags;
    uint64_t m_nData;
    int m_nStep = 0; // the creator's progress through its steps
    // Execute queue (under the model lock).
    bool m_bInExecQueue = false;
    std::list<CVizuJob*>::iterator m_posExecQueue;
    uint64_t m_tQueue = 0;
    int m_nErrType = 0;
    int m_nErrCode = 0;
    char m_szErrInfo[1024] = {};
    CSingleEvent* m_pEvent = nullptr;
    std::atomic<LONG> m_nSignals{0};
    std::atomic<bool> m_bCompleted{false};
    // Set once the claimed outcome (the error fields above) is written: a claim is seen before that.
    std::atomic<bool> m_bOutcomeSet{false};
    // Waits for the outcome of a claimed job to be written; the writer is between two statements.
    void AwaitOutcome() const;

private:
    bool Claim() { return m_nSignals.fetch_add(1) == 0; }
    void SignalOutcomeV(int nType, int nCode, const char* lpszFormat, va_list args)
        __attribute__((format(printf, 4, 0)));
    void ApplySelfRef(DWORD dwOld, DWORD dwNew);
};

class CVizuJobQueue {
public:
    CVizuJobQueue();
    virtual ~CVizuJobQueue();
    CVizuJobQueue(const CVizuJobQueue&) = delete;
    CVizuJobQueue& operator=(const CVizuJobQueue&) = delete;

    virtual void PostQueuedCompletionJob(CVizuJob* pJob);
    virtual void TerminateCompletionQueue();
    virtual void DeleteQueuedCompletionJobs();
    // The first queued job (its reference passes to the caller), or null with 17000 (terminated) or 17010 (the
    // wait ran out); 0xFFFFFFFF waits without limit.
    virtual CVizuJob* GetQueuedCompletionJob(DWORD dwMilliseconds, DWORD* pCode);
    // The first queued job with one more reference for the caller, left in the queue; null when it is empty.
    CVizuJob* PeekQueuedCompletionJob();

protected:
    // Every queued job, each with the reference the queue held, which passes to the caller.
    std::deque<CVizuJob*> TakeQueuedCompletionJobs();

private:
    CLock m_lock;
    bool m_bTerminated = false;
    std::deque<CVizuJob*> m_jobs;
    CMultiEvent m_event; // 0 terminated, 1 a job was posted
};

constexpr DWORD VIZU_ERR_TERMINATED = 17000;
constexpr DWORD VIZU_ERR_WAITTIMEOUT = 17010;
