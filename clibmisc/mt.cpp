/*
 * Builds scoped locks, counting events, a lock with a limited number of holders and a
 * reader-writer lock on pthreads and critical sections. The events keep signals as counts under
 * one mutex: WaitCore tests and takes them in one step, while PollPositive only looks. The two
 * larger locks keep their own counts inside a recursive critical section and leave it before they
 * sleep on an event, since the thread that would wake them has to enter it first. After waking
 * they check the counts again, because a signal alone promises nothing.
 */
#include "clibmisc/mt.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/clibthread.h"
#include "rorezavo/gnu2win.h"

#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int kIsSignaledStepMs = 50;
constexpr int kRWLockPaceMs = 1000;

void InitEventPair(pthread_mutex_t* pMutex, pthread_cond_t* pCond)
{
    pthread_mutex_init(pMutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The same clock as in MakeDeadline. A timed wait compares the deadline with the condition's
    // clock, so the two must match, and changes to the system time do not disturb this one.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(pCond, &attr);
    pthread_condattr_destroy(&attr);
}

void DestroyEventPair(pthread_mutex_t* pMutex, pthread_cond_t* pCond)
{
    pthread_cond_destroy(pCond);
    pthread_mutex_destroy(pMutex);
}

// Computed once, at the start of a wait. -1 is no limit; any other negative value is already past.
struct Deadline {
    bool bUnlimited;
    timespec ts;
};

Deadline MakeDeadline(int nMilliseconds)
{
    Deadline deadline{nMilliseconds == -1, {}};
    if (deadline.bUnlimited)
        return deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline.ts);
    deadline.ts.tv_sec += nMilliseconds / 1000;
    // The remainder has the sign of its operand, so the nanoseconds can leave their range on
    // either side. 1,500 ms added at 10.7 s first gives 11 s and 1,200,000,000 ns, which becomes
    // 12.2 s; a negative time borrows a second instead.
    deadline.ts.tv_nsec += static_cast<long>(nMilliseconds % 1000) * 1000000L;
    if (deadline.ts.tv_nsec >= 1000000000L) {
        deadline.ts.tv_sec += 1;
        deadline.ts.tv_nsec -= 1000000000L;
    } else if (deadline.ts.tv_nsec < 0) {
        deadline.ts.tv_sec -= 1;
        deadline.ts.tv_nsec += 1000000000L;
    }
    return deadline;
}

// Tests (and on success takes) under the mutex; sleeps on the condition until the deadline between tests. A wait
// that ends in a time-out or an error fails without testing again.
template <typename TryTake>
bool WaitCore(pthread_mutex_t* pMutex, pthread_cond_t* pCond, int nMilliseconds, TryTake tryTake)
{
    const Deadline deadline = MakeDeadline(nMilliseconds);
    pthread_mutex_lock(pMutex);
    for (;;) {
        // Tested before any sleep, so a time-out of 0 still takes a signal that is already there.
        // After a wake-up the test runs again, as another thread may have been faster; the
        // deadline is absolute, so such rounds do not lengthen the wait.
        if (tryTake()) {
            pthread_mutex_unlock(pMutex);
            return true;
        }
        const int rc = deadline.bUnlimited ? pthread_cond_wait(pCond, pMutex)
                                           : pthread_cond_timedwait(pCond, pMutex, &deadline.ts);
        if (rc != 0) {
            pthread_mutex_unlock(pMutex);
            return false;
        }
    }
}

void AddSignals(pthread_mutex_t* pMutex, pthread_cond_t* pCond, int32_t* pCount, BOOL bBroadcast, int nCount)
{
    pthread_mutex_lock(pMutex);
    *pCount += nCount < 1 ? 1 : nCount;
    // A broadcast wakes every waiter, but the count decides how many succeed: with three waiters
    // and one signal, one takes it and two go back to sleep.
    if (bBroadcast)
        pthread_cond_broadcast(pCond);
    else
        pthread_cond_signal(pCond);
    pthread_mutex_unlock(pMutex);
}

bool LookPositive(pthread_mutex_t* pMutex, const int32_t* pCount)
{
    pthread_mutex_lock(pMutex);
    const bool bPositive = *pCount > 0;
    pthread_mutex_unlock(pMutex);
    return bPositive;
}

// Looks without taking, so a positive answer may be outdated by the time the caller acts on it.
// With 120 ms it looks at about 0, 50 and 100 ms, sleeps once more and gives up without another
// look. For zero or less it answers false without looking.
bool PollPositive(pthread_mutex_t* pMutex, const int32_t* pCount, int nMilliseconds)
{
    if (nMilliseconds <= 0)
        return false;
    for (int nSlept = 0;;) {
        if (LookPositive(pMutex, pCount))
            return true;
        usleep(kIsSignaledStepMs * 1000);
        nSlept += kIsSignaledStepMs;
        if (nSlept >= nMilliseconds)
            return false;
    }
}

DWORD_PTR CurrentThreadKey()
{
    return static_cast<DWORD_PTR>(clibGetThreadId());
}

} // namespace

CLock::CLock(BOOL bRecursive)
{
    InitializeCriticalSectionEx(bRecursive, &m_cs);
}

CLock::~CLock()
{
    DeleteCriticalSection(&m_cs);
}

CAutoLock::CAutoLock(CLock* pLock) : m_pLock(pLock)
{
    if (!m_pLock)
        return;
    if ((reinterpret_cast<DWORD_PTR>(m_pLock) >> 16) == 0) {
        clibReportVerify(__FILE__, __LINE__, "(HIDWORD((DWORD_PTR)m_pLock)|HIWORD((DWORD_PTR)m_pLock))!=0");
        // Nothing can live in the lowest 64 KiB; entering there would only crash the caller.
        m_pLock = nullptr;
        return;
    }
    EnterCriticalSection(&m_pLock->m_cs);
}

CAutoLock::~CAutoLock()
{
    if (m_pLock)
        LeaveCriticalSection(&m_pLock->m_cs);
}

// The argument is not used. Clearing the pointer keeps the destructor from leaving a second time,
// so the lock has to be passed in again to ContinueLock.
void CAutoLock::PauseLock(CLock*)
{
    if (!m_pLock)
        return;
    LeaveCriticalSection(&m_pLock->m_cs);
    m_pLock = nullptr;
}

// Expects that nothing is held, as after PauseLock: a lock still held would be replaced here and
// never left by this object.
void CAutoLock::ContinueLock(CLock* pLock)
{
    m_pLock = pLock;
    if (m_pLock)
        EnterCriticalSection(&m_pLock->m_cs);
}

CSingleEvent::CSingleEvent() : m_nSignals(0)
{
    InitEventPair(&m_mutex, &m_cond);
}

CSingleEvent::~CSingleEvent()
{
    DestroyEventPair(&m_mutex, &m_cond);
}

BOOL CSingleEvent::Signal(BOOL bBroadcast, int nCount)
{
    AddSignals(&m_mutex, &m_cond, &m_nSignals, bBroadcast, nCount);
    return TRUE;
}

BOOL CSingleEvent::IsSignaled(int nMilliseconds)
{
    return PollPositive(&m_mutex, &m_nSignals, nMilliseconds);
}

BOOL CSingleEvent::WaitForSignal(int nMilliseconds)
{
    return WaitCore(&m_mutex, &m_cond, nMilliseconds, [this] {
        if (m_nSignals <= 0)
            return false;
        --m_nSignals;
        return true;
    });
}

// Drops all pending signals, unlike CMultiEvent::Reset, which takes off one.
void CSingleEvent::Reset()
{
    pthread_mutex_lock(&m_mutex);
    m_nSignals = 0;
    pthread_mutex_unlock(&m_mutex);
}

// A negative number of events becomes 0, and 64 or more becomes MAX_EVENTS. With no events, the
// waits that take no single index fail at once instead of sleeping.
CMultiEvent::CMultiEvent(int nEvents, BOOL bFlag)
    : m_nEvents(nEvents < 0 ? 0 : (nEvents >= 64 ? MAX_EVENTS : nEvents)), m_bFlag(bFlag), m_nSignals{}
{
    InitEventPair(&m_mutex, &m_cond);
}

CMultiEvent::~CMultiEvent()
{
    DestroyEventPair(&m_mutex, &m_cond);
}

BOOL CMultiEvent::Signal(int nIndex, BOOL bBroadcast, int nCount)
{
    if (!ValidIndex(nIndex))
        return FALSE;
    AddSignals(&m_mutex, &m_cond, &m_nSignals[nIndex], bBroadcast, nCount);
    return TRUE;
}

BOOL CMultiEvent::IsSignaled(int nIndex, int nMilliseconds)
{
    if (!ValidIndex(nIndex))
        return FALSE;
    return PollPositive(&m_mutex, &m_nSignals[nIndex], nMilliseconds);
}

int CMultiEvent::WaitForSingleSignal(int nMilliseconds)
{
    if (m_nEvents == 0)
        return -1;
    int nTaken = -1;
    WaitCore(&m_mutex, &m_cond, nMilliseconds, [this, &nTaken] {
        // The lowest signalled index wins, which makes the order a priority. CParallelLock relies
        // on it: its abort event 0 is seen before a released place, event 1.
        for (int i = 0; i < m_nEvents; ++i) {
            if (m_nSignals[i] > 0) {
                --m_nSignals[i];
                nTaken = i;
                return true;
            }
        }
        return false;
    });
    return nTaken;
}

BOOL CMultiEvent::WaitForSingleSignal(int nIndex, int nMilliseconds)
{
    if (!ValidIndex(nIndex))
        return FALSE;
    return WaitCore(&m_mutex, &m_cond, nMilliseconds, [this, nIndex] {
        if (m_nSignals[nIndex] <= 0)
            return false;
        --m_nSignals[nIndex];
        return true;
    });
}

BOOL CMultiEvent::WaitForAllSignal(int nMilliseconds)
{
    if (m_nEvents == 0)
        return FALSE;
    return WaitCore(&m_mutex, &m_cond, nMilliseconds, [this] {
        // All counts are checked before one is lowered, so a wait that fails has taken nothing.
        for (int i = 0; i < m_nEvents; ++i) {
            if (m_nSignals[i] <= 0)
                return false;
        }
        for (int i = 0; i < m_nEvents; ++i)
            --m_nSignals[i];
        return true;
    });
}

int CMultiEvent::WaitForMultiSignal(const int* pIndexes, int nCount, int nMilliseconds)
{
    if (m_nEvents == 0)
        return -1;
    int nTaken = -1;
    WaitCore(&m_mutex, &m_cond, nMilliseconds, [this, pIndexes, nCount, &nTaken] {
        // The caller's order is the priority, and invalid indexes are skipped. The result is the
        // event's index, not its position in the list: {5, 2} with only 2 signalled returns 2. The
        // array is read again after each wake-up, so it must stay valid during the wait.
        for (int i = 0; i < nCount; ++i) {
            const int nIndex = pIndexes[i];
            if (ValidIndex(nIndex) && m_nSignals[nIndex] > 0) {
                --m_nSignals[nIndex];
                nTaken = nIndex;
                return true;
            }
        }
        return false;
    });
    return nTaken;
}

void CMultiEvent::Reset(int nIndex)
{
    if (!ValidIndex(nIndex))
        return;
    // Takes off one signal at most; the others stay pending.
    pthread_mutex_lock(&m_mutex);
    if (m_nSignals[nIndex] > 0)
        --m_nSignals[nIndex];
    pthread_mutex_unlock(&m_mutex);
}

// Entrants are the holders together with those waiting in WaitForParallelEnter. With 3 entrants
// and 1 holder allowed, the first caller enters at once, two wait and a fourth is turned away.
// Event 0 carries aborts, event 1 released places.
CParallelLock::CParallelLock(int nMaxEntrants, int nMaxHolders, int nTimeoutMs)
    : m_nMaxEntrants(nMaxEntrants), m_nMaxHolders(nMaxHolders), m_nTimeoutMs(nTimeoutMs), m_nEntrants(0),
      m_nHolders(0), m_events(2, FALSE)
{
    InitializeCriticalSectionEx(TRUE, &m_cs);
}

CParallelLock::~CParallelLock()
{
    DeleteCriticalSection(&m_cs);
}

// Each wait starts a new time-out: a waiter that another one beat to a released place waits again in full.
int CParallelLock::WaitForPlace()
{
    // A time-out of 0 gives the same result, 1, as a wait that ran out.
    if (m_nTimeoutMs == 0)
        return 1;
    for (;;) {
        switch (m_events.WaitForSingleSignal(m_nTimeoutMs)) {
        case 1:
            EnterCriticalSection(&m_cs);
            // Counted again inside the section, because a newcomer in WaitForParallelEnter can
            // take the place between the signal and this point.
            if (m_nHolders < m_nMaxHolders) {
                ++m_nHolders;
                LeaveCriticalSection(&m_cs);
                return 0;
            }
            LeaveCriticalSection(&m_cs);
            break;
        case 0:
            return 2;
        case -1:
            return 1;
        default:
            return 3;
        }
    }
}

// Returns 0 with a place held, 1 after a time-out, 2 after an abort and 4 when there are too many
// entrants already. Only after 0 may the caller use ReleaseParallel, which gives back both counts.
int CParallelLock::WaitForParallelEnter()
{
    EnterCriticalSection(&m_cs);
    if (m_nEntrants >= m_nMaxEntrants) {
        LeaveCriticalSection(&m_cs);
        return 4;
    }
    ++m_nEntrants;
    if (m_nHolders < m_nMaxHolders) {
        ++m_nHolders;
        LeaveCriticalSection(&m_cs);
        return 0;
    }
    LeaveCriticalSection(&m_cs);

    // Waits outside the section, since ReleaseParallel must enter it to free a place.
    const int nResult = WaitForPlace();
    if (nResult == 0)
        return 0;
    // A failed wait gives its entrant's place back; otherwise the limit would fill up with callers
    // that have gone.
    EnterCriticalSection(&m_cs);
    --m_nEntrants;
    LeaveCriticalSection(&m_cs);
    return nResult;
}

int CParallelLock::WaitForParallelRelease()
{
    return WaitForPlace();
}

void CParallelLock::ReleaseParallel()
{
    EnterCriticalSection(&m_cs);
    --m_nEntrants;
    --m_nHolders;
    m_events.Signal(1, FALSE, 1);
    LeaveCriticalSection(&m_cs);
}

void CParallelLock::AbortAllParallelWaitings()
{
    EnterCriticalSection(&m_cs);
    m_events.Signal(0, TRUE, m_nHolders < 1 ? 1 : m_nHolders);
    LeaveCriticalSection(&m_cs);
}

// Readers are recorded as a count for each thread and a total, and hold the critical section only
// while changing these. A writer keeps the section for as long as it writes, which shuts out
// everyone else.
CRWLock::CRWLock(BOOL bWriterFirst)
    : m_bWriterFirst(bWriterFirst), m_mapReadLockCount(1, 0), m_dwReadLockCount(0), m_nWaitingWriters(0), m_nWriteDepth(0)
{
    m_mapReadLockCount.InitHashTable(256, true);
    InitializeCriticalSectionEx(TRUE, &m_cs);
}

CRWLock::~CRWLock()
{
    DeleteCriticalSection(&m_cs);
}

void CRWLock::Lock(BOOL bWrite)
{
    const DWORD_PTR nThreadId = CurrentThreadKey();
    EnterCriticalSection(&m_cs);
    DWORD dwOwn = 0;
    if (bWrite) {
        m_mapReadLockCount.Lookup(nThreadId, dwOwn);
        // The thread's own read locks do not stand in its way: with 2 of its own in a total of 3,
        // it waits until the total is 2.
        while (m_dwReadLockCount != dwOwn) {
            // Raised inside the section, so that new readers see it and stand back. The section is
            // then left, or the readers could not unlock.
            ++m_nWaitingWriters;
            LeaveCriticalSection(&m_cs);
            // The limit of one second makes the loop look at the total again even when no signal
            // reaches this writer.
            m_evReaderLeft.WaitForSignal(kRWLockPaceMs);
            EnterCriticalSection(&m_cs);
            --m_nWaitingWriters;
        }
        // Each write lock enters the section once more and Unlock(TRUE) leaves it once, so nested
        // ones need as many unlocks.
        ++m_nWriteDepth;
        return; // the write lock is the critical section held
    }
    // Neither the writing thread (inside the critical section here, so it is the one holding it) nor a thread
    // that reads already stands back for waiting writers: those wait for this thread, so it would wait forever.
    const bool bReads = m_mapReadLockCount.Lookup(nThreadId, dwOwn);
    if (!bReads && m_nWriteDepth == 0) {
        while (m_nWaitingWriters > 0) {
            LeaveCriticalSection(&m_cs);
            m_evWriterLeft.WaitForSignal(kRWLockPaceMs);
            EnterCriticalSection(&m_cs);
        }
    }
    m_mapReadLockCount.SetAt(nThreadId, dwOwn + 1);
    ++m_dwReadLockCount;
    LeaveCriticalSection(&m_cs);
}

void CRWLock::Unlock(BOOL bWrite)
{
    if (bWrite) {
        // Lowered without a check while the section is still held, so only the thread that holds
        // the write lock may call this.
        --m_nWriteDepth;
        m_evWriterLeft.Signal(FALSE, 1);
        LeaveCriticalSection(&m_cs);
        return;
    }
    const DWORD_PTR nThreadId = CurrentThreadKey();
    EnterCriticalSection(&m_cs);
    DWORD dwReadLockCount = 0;
    if (!m_mapReadLockCount.Lookup(nThreadId, dwReadLockCount)) {
        clibReportVerify(__FILE__, __LINE__, "m_mapReadLockCount.Lookup((DWORD_PTR)nThreadId,dwReadLockCount)");
        // Counting down a read lock that this thread does not hold would leave the total above zero for good,
        // and every later writer would wait for it.
        LeaveCriticalSection(&m_cs);
        return;
    }
    // The entry goes away with the last read lock, because Lock takes a found entry to mean that
    // the thread is reading now.
    if (dwReadLockCount == 1)
        m_mapReadLockCount.RemoveKey(nThreadId);
    else
        m_mapReadLockCount.SetAt(nThreadId, dwReadLockCount - 1);
    --m_dwReadLockCount;
    // Wakes a writer, which compares the totals itself; the signal does not mean that the last
    // reader has left.
    m_evReaderLeft.Signal(FALSE, 1);
    LeaveCriticalSection(&m_cs);
}
