#pragma once
// The synchronisation kit of the core: the lock and its scope guard, counting events, a lock with a bounded number
// of holders, a reader-writer lock, and a few machine figures.
//
// Waits take milliseconds; -1 waits without limit. Timed waits run on the monotonic clock, so a step of the wall
// clock neither stretches nor cuts them.

#include "rorezavo/collection/coll_map.h"
#include "rorezavo/wintypes.h"

#include <pthread.h>

#include <cstdint>

// Exactly one critical section, so that the address of a CLock is the address of its critical section.
// Recursive unless created otherwise; it has no operations of its own (CAutoLock enters and leaves it).
class CLock {
public:
    explicit CLock(BOOL bRecursive = TRUE);
    ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    friend class CAutoLock;
    CRITICAL_SECTION m_cs;
};

// Holds a CLock for one scope of one thread. A null lock holds nothing.
class CAutoLock {
public:
    explicit CAutoLock(CLock* pLock);
    virtual ~CAutoLock();
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

    // Leaves the held lock (the argument is not used); a second call does nothing.
    void PauseLock(CLock* pLock);
    // Enters the lock and holds it from now on (null: holds nothing).
    void ContinueLock(CLock* pLock);

private:
    CLock* m_pLock;
};

// A counting event: each Signal leaves a count behind, each successful wait takes one.
class CSingleEvent {
public:
    CSingleEvent();
    virtual ~CSingleEvent();
    CSingleEvent(const CSingleEvent&) = delete;
    CSingleEvent& operator=(const CSingleEvent&) = delete;

    // Adds nCount (at least 1) and wakes all waiters or one; true.
    BOOL Signal(BOOL bBroadcast = FALSE, int nCount = 1);
    // Looks at the count every 50 ms without taking from it, for as long as the slept time is below nMilliseconds;
    // 0 or below returns false without looking.
    BOOL IsSignaled(int nMilliseconds);
    BOOL WaitForSignal(int nMilliseconds);
    void Reset();

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    int32_t m_nSignals;
};

// Up to 63 counting events behind one mutex and condition variable.
class CMultiEvent {
public:
    enum { MAX_EVENTS = 63 };

    CMultiEvent(int nEvents, BOOL bFlag);
    virtual ~CMultiEvent();
    CMultiEvent(const CMultiEvent&) = delete;
    CMultiEvent& operator=(const CMultiEvent&) = delete;

    int GetEventCount() const { return m_nEvents; }

    BOOL Signal(int nIndex, BOOL bBroadcast = FALSE, int nCount = 1);
    BOOL IsSignaled(int nIndex, int nMilliseconds);
    // Any event: the lowest signalled index, its count taken; -1 on time-out or without events.
    int WaitForSingleSignal(int nMilliseconds);
    BOOL WaitForSingleSignal(int nIndex, int nMilliseconds);
    // Every event at once: one taken from each, or nothing taken.
    BOOL WaitForAllSignal(int nMilliseconds);
    // The first signalled event in the order of the list (indexes out of range are skipped); -1 on time-out.
    int WaitForMultiSignal(const int* pIndexes, int nCount, int nMilliseconds);
    // Takes one from the event's count when it is positive.
    void Reset(int nIndex);

private:
    bool ValidIndex(int nIndex) const { return nIndex >= 0 && nIndex < m_nEvents; }

    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    int m_nEvents;
    [[maybe_unused]] BOOL m_bFlag; // kept as given; nothing reads it
    int32_t m_nSignals[64];
};

// Admits at most a number of holders at once and a number of entrants (holders plus waiters).
class CParallelLock {
public:
    CParallelLock(int nMaxEntrants, int nMaxHolders, int nTimeoutMs);
    virtual ~CParallelLock();
    CParallelLock(const CParallelLock&) = delete;
    CParallelLock& operator=(const CParallelLock&) = delete;

    // 0 holding, 1 time-out (or no place with a time-out of 0), 2 aborted, 3 other wait result, 4 too many
    // entrants. A caller that holds stays counted as entrant until ReleaseParallel.
    int WaitForParallelEnter();
    // Waits for a holder to leave and takes its place; the caller is not counted as entrant. Codes 0 to 3.
    int WaitForParallelRelease();
    void ReleaseParallel();
    // Every waiter gives up with code 2.
    void AbortAllParallelWaitings();

private:
    int WaitForPlace();

    CRITICAL_SECTION m_cs;
    int m_nMaxEntrants;
    int m_nMaxHolders;
    int m_nTimeoutMs;
    int m_nEntrants;
    int m_nHolders;
    CMultiEvent m_events; // 0: give up, 1: a holder left
};

// Reader-writer lock, writers first. A write lock is the critical section held, so the writing thread may also
// read; a thread that holds read locks may take the write lock once the other readers have left.
class CRWLock {
public:
    explicit CRWLock(BOOL bWriterFirst = TRUE);
    virtual ~CRWLock();
    CRWLock(const CRWLock&) = delete;
    CRWLock& operator=(const CRWLock&) = delete;

    void Lock(BOOL bWrite);
    // The flag must match the Lock that this call ends.
    void Unlock(BOOL bWrite);

private:
    [[maybe_unused]] BOOL m_bWriterFirst;
    TMapDwordPtrToDword m_mapReadLockCount; // thread id to its read locks
    DWORD m_dwReadLockCount;                // all read locks
    int m_nWaitingWriters;
    int m_nWriteDepth; // write locks held by the thread inside the critical section
    CRITICAL_SECTION m_cs;
    CSingleEvent m_evReaderLeft;
    CSingleEvent m_evWriterLeft;
};

// Machine figures, in whole mebibytes where a size is given; 0 when the system does not tell.
int GetCpuNumber();
int GetCpuUsage();
int64_t GetMemTotal();
int64_t GetMemUsed();
int GetMemUsage();
int64_t GetMemFree();
int64_t GetMemUsedBySelf();
int64_t GetDiskTotal(const char* lpszPath);
int64_t GetDiskUsed(const char* lpszPath); // never below 0
