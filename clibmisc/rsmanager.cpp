// The resource manager's indicators, daemon, pooled-thread bookkeeping and thread call-backs.

#include "clibmisc/rsmanager.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/gnu2win.h"

#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

// The time-out of the daemon's wait for its quit event, so a quit signal also cuts a tick short.
constexpr int kDaemonTickMs = 1000;
// In microseconds, as usleep takes it: 50 ms between two looks at the suspend flags.
constexpr int kSuspendPollUs = 50 * 1000;
// "中控线程" and "关闭定时器线程时目标线程无响应。" in GBK.
const char kControlThreadName[] = "\xD6\xD0\xBF\xD8\xCF\xDF\xB3\xCC";
const char kDaemonNoAnswer[] = "\xB9\xD8\xB1\xD5\xB6\xA8\xCA\xB1\xC6\xF7\xCF\xDF\xB3\xCC\xCA\xB1\xC4\xBF\xB1\xEA\xCF"
                               "\xDF\xB3\xCC\xCE\xDE\xCF\xEC\xD3\xA6\xA1\xA3";

// The copy of the thread list that the calling thread walks.
thread_local std::vector<tagTHDINF*> t_threadWalk;

// One entry of m_listCallbacks, which owns it. Either function may be null and is then skipped;
// the context is handed through and not freed with the entry.
struct tagTHDCALLBACK {
    TClibStr m_strName;
    void* m_lpContext;
    PFN_THREADCALLBACK m_pfnAttach;
    PFN_THREADCALLBACK m_pfnDetach;
};

// Wall-clock time in milliseconds: 5 s and 250000000 ns give 5250. A step of the system clock
// shows in the stamps, so a difference between two of them can be negative.
int64_t NowMillis()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Relaxed order is enough for a count that stands alone: the read is not torn, but it says nothing
// about the state of other fields.
DWORD LoadCount(const DWORD* pValue)
{
    return __atomic_load_n(pValue, __ATOMIC_RELAXED);
}

// Raises *pPeak to nValue when that is higher.
void RaisePeak(volatile LONG* pPeak, LONG nValue)
{
    LONG nPeak = __atomic_load_n(pPeak, __ATOMIC_RELAXED);
    while (nValue > nPeak) {
        const LONG nSeen = InterlockedCompareExchange(pPeak, nValue, nPeak);
        if (nSeen == nPeak)
            break;
        nPeak = nSeen;
    }
}

// The Interlocked functions take signed values while the counters are unsigned. The view works
// because both types have the same size, and adding wraps the same bits either way.
volatile LONG* AsLong(DWORD* pValue)
{
    return reinterpret_cast<volatile LONG*>(pValue);
}

// Fills the whole target with zeros first, so the text is terminated even when cut and no old
// characters stay behind it. A target of 64 bytes takes up to 63 characters. A null source gives
// an empty text; nSize must be at least 1.
void CopyText(char* lpszTarget, size_t nSize, const char* lpszSource)
{
    memset(lpszTarget, 0, nSize);
    if (lpszSource)
        strncpy(lpszTarget, lpszSource, nSize - 1);
}

// The increases since the last tick (0 when the count did not grow) become the amount of the last second.
void TickFlow(CIndicatorFlow* pFlow)
{
    const DWORD dwTotal = LoadCount(&pFlow->m_dwTotal);
    const DWORD dwDelta = dwTotal > pFlow->m_dwTotalAtTick ? dwTotal - pFlow->m_dwTotalAtTick : 0;
    pFlow->m_dwLastSecond = dwDelta;
    if (dwDelta > pFlow->m_dwMaxSecond)
        pFlow->m_dwMaxSecond = dwDelta;
    pFlow->m_dwTotalAtTick = dwTotal;
    InterlockedExchange(AsLong(&pFlow->m_dwCurrentSecond), 0);
}

} // namespace

CIndicator::CIndicator(const char* lpszName, int nType) : m_szName{}, m_nType(nType)
{
    CopyText(m_szName, sizeof m_szName, lpszName);
}

CIndicatorLV::CIndicatorLV(const char* lpszName)
    : CIndicator(lpszName, INDIC_LV), m_dwLevel(0), m_dwPeak(0), m_dwIncreases(0), m_dwIncreasesAtTick(0),
      m_dwIncreasesLastSecond(0), m_dwIncreasesMaxSecond(0)
{
}

// The peak is raised with the value the increment returned, not with a later read of m_dwLevel, so
// a level reached for a moment counts even if another thread lowers it at once.
void CIndicatorLV::Raise()
{
    const LONG nLevel = InterlockedIncrement(AsLong(&m_dwLevel));
    InterlockedIncrement(AsLong(&m_dwIncreases));
    RaisePeak(AsLong(&m_dwPeak), nLevel);
}

// Must be paired with an earlier Raise: the level is unsigned, so one Lower too many turns 0 into
// the highest value. Peak and increases stay as they are.
void CIndicatorLV::Lower()
{
    InterlockedDecrement(AsLong(&m_dwLevel));
}

CIndicatorFlow::CIndicatorFlow(const char* lpszName)
    : CIndicator(lpszName, INDIC_FLOW), m_dwTotal(0), m_dwCurrentSecond(0), m_dwTotalAtTick(0), m_dwLastSecond(0),
      m_dwMaxSecond(0)
{
}

// Counts the amount twice: in the total, from which TickFlow derives the finished seconds, and in
// the running second, which TickFlow sets back to 0.
void CIndicatorFlow::Add(DWORD dwAmount)
{
    InterlockedExchangeAdd(AsLong(&m_dwTotal), static_cast<LONG>(dwAmount));
    InterlockedExchangeAdd(AsLong(&m_dwCurrentSecond), static_cast<LONG>(dwAmount));
}

CIndicatorPair::CIndicatorPair(const char* lpszName)
    : CIndicator(lpszName, INDIC_PAIR), m_dwFirst(0), m_dwSecond(0), m_dwFirstAtTick(0), m_dwSecondAtTick(0),
      m_tmFlagChanged(0), m_bFlag(0)
{
}

CIndicatorCompound::CIndicatorCompound(const char* lpszName)
    : CIndicator(lpszName, INDIC_COMPOUND), m_flows{CIndicatorFlow(lpszName), CIndicatorFlow(lpszName),
                                                    CIndicatorFlow(lpszName)},
      m_nSamples{}, m_nSampleCount(0), m_nAverage(0)
{
    InitializeCriticalSectionEx(TRUE, &m_cs);
}

CIndicatorCompound::~CIndicatorCompound()
{
    DeleteCriticalSection(&m_cs);
}

// The main lock is created non-recursive (m_lock(FALSE)): a method that holds it must not call
// another one that takes it, or the thread blocks on itself.
CSysRSManager::CSysRSManager(const char* lpszMeasuredPath)
    : m_indicSockets("CORE:Sockets"), m_indicHandles("CORE:Handles"), m_indicThreads("CORE:Threads"),
      m_indicSThreads("CORE:SThreads"), m_indicRThreads("CORE:RThreads"), m_indicPThreads("CORE:PThreads"),
      m_indicAppCall("CORE:AppCall"), m_indicAppCallRcv("CORE:AppCallRCV"), m_indicAppCallXmt("CORE:AppCallXMT"),
      m_indicAppCallPI("CORE:AppCallPI"), m_indicAppCallPO("CORE:AppCallPO"), m_indicE0Recvd("NIO:E0:RecvdBytes"),
      m_indicE0Sent("NIO:E0:SentBytes"), m_indicE1Recvd("NIO:E1:RecvdBytes"), m_indicE1Sent("NIO:E1:SentBytes"),
      m_szMeasuredPath{}, m_wCpuUsage(0), m_nCpuChange(0), m_nMemTotal(0), m_nMemUsed(0), m_wMemUsage(0),
      m_nMemChange(0), m_nDiskTotal(0), m_nDiskUsed(0), m_wDiskPercent(0), m_listIndicators(10), m_lock(FALSE),
      m_bServerStat(false), m_nBlockTarget(1048576), m_bWatchUsing(true), m_nLastUsingLevel(-1), m_nSpreadBase(0),
      m_nSpreadUnitSize{}, m_nSpreadScaleA{}, m_nSpreadScaleB{}, m_pSpreadPools{}, m_bHeapBufAllowed(true),
      m_nHeapBufLimit(5242880), m_listHeapPools(1024), m_budgetCore(512), m_budgetPeri(1024), m_nUnmanaged(0),
      m_listThreads(1024), m_listCallbacks(1024), m_listDCThreads(10),
      m_threadControl(THDKIND_CONTROL, kControlThreadName, nullptr)
{
    CopyText(m_szMeasuredPath, sizeof m_szMeasuredPath, lpszMeasuredPath);
    // The built-in indicators are members but go through the same list as registered ones, so
    // look-up by name and the daemon's tick treat them alike.
    CIndicator* builtIns[] = {&m_indicSockets,   &m_indicHandles,    &m_indicThreads,    &m_indicSThreads,
                              &m_indicRThreads,  &m_indicPThreads,   &m_indicAppCall,    &m_indicAppCallRcv,
                              &m_indicAppCallXmt, &m_indicAppCallPI, &m_indicAppCallPO, &m_indicE0Recvd,
                              &m_indicE0Sent,    &m_indicE1Recvd,    &m_indicE1Sent};
    for (CIndicator* pIndicator : builtIns)
        RegisterIndic(pIndicator);
}

CSysRSManager::~CSysRSManager()
{
    // The daemon uses this object: it has to be gone before anything here is torn down, whether the owner
    // never deactivated it or deactivation gave up on it.
    if (m_threadControl.m_thdinf.m_hThread)
        m_threadControl.EndThread(this, 0);
    m_threadControl.ReclaimAbandoned(true);

    for (IHeapList*& pPool : m_pSpreadPools) {
        DestroyHeapPool(pPool);
        pPool = nullptr;
    }
    while (m_listCallbacks.GetCount() > 0)
        delete static_cast<tagTHDCALLBACK*>(m_listCallbacks.RemoveHead());
    DoCloseDCThreads(TRUE);
}

// The list keeps the bare pointer and does not own it: an indicator has to be unregistered before
// it is destroyed, since the daemon goes through the list on each tick. Duplicates are refused by
// address, not by name.
BOOL CSysRSManager::RegisterIndic(CIndicator* pIndicator)
{
    if (!pIndicator || m_listIndicators.Find(pIndicator))
        return FALSE;
    m_listIndicators.AddTail(pIndicator);
    return TRUE;
}

BOOL CSysRSManager::UnRegisterIndic(CIndicator* pIndicator)
{
    return m_listIndicators.RemoveValue(pIndicator) ? TRUE : FALSE;
}

// Compares names without regard to case and returns the first match, so of two indicators with the
// same name the one registered earlier is found.
POSITION CSysRSManager::GetIndicPosition(const char* lpszName)
{
    if (!lpszName)
        return nullptr;
    for (POSITION pos = m_listIndicators.GetHeadPosition(); pos;) {
        // GetNext moves pos on to the following entry, so the position of the current one is kept
        // beforehand.
        const POSITION posThis = pos;
        auto* pIndicator = static_cast<CIndicator*>(m_listIndicators.GetNext(pos));
        if (strcasecmp(pIndicator->GetName(), lpszName) == 0)
            return posThis;
    }
    return nullptr;
}

CIndicator* CSysRSManager::GetIndic(const char* lpszName)
{
    const POSITION pos = GetIndicPosition(lpszName);
    return pos ? static_cast<CIndicator*>(m_listIndicators.GetAt(pos)) : nullptr;
}

POSITION CSysRSManager::GetFirstIndic()
{
    return m_listIndicators.GetHeadPosition();
}

// Moves the position on; it becomes null after the last indicator. The caller must test it before
// each call, as a null position has no entry to return.
CIndicator* CSysRSManager::GetNextIndic(POSITION& rPosition)
{
    return static_cast<CIndicator*>(m_listIndicators.GetNext(rPosition));
}

// The last argument is what RoutineTimer receives and casts back to the manager, so it has to be
// this object.
BOOL CSysRSManager::ActivateDaemon()
{
    return m_threadControl.BeginThread(this, &CSysRSManager::RoutineTimer, this);
}

// Answers TRUE even when the thread did not end within nSeconds. That case leaves a message in the
// dump, and the destructor later reclaims the abandoned thread.
BOOL CSysRSManager::DeactivateDaemon(int nSeconds)
{
    if (!m_threadControl.EndThread(this, nSeconds))
        clibDump(kDaemonNoAnswer);
    return TRUE;
}

void* CSysRSManager::RoutineTimer(void* lpManager)
{
    auto* pManager = static_cast<CSysRSManager*>(lpManager);
    CLiteThread& control = pManager->m_threadControl;
    pManager->AwaitingPooledThread(&control.m_thdinf);
    // The wait is both clock and stop signal: a time-out leads to one round of work, a signal ends
    // the loop. The work comes on top of the 1000 ms, so a tick lasts slightly longer than a
    // second.
    while (!control.m_evQuit.WaitForSignal(kDaemonTickMs)) {
        // The daemon keeps its own record like a pooled thread, so lists of threads show when it
        // works. Activate and Deactivate must stay paired, or the level of m_indicThreads drifts.
        pManager->ActivatePooledThread(&control.m_thdinf, 0, "<Daemon>");
        pManager->OnTimerStatic();
        pManager->DoCloseDCThreads(FALSE);
        pManager->DeactivatePooledThread(&control.m_thdinf);
        pManager->AwaitingPooledThread(&control.m_thdinf);
    }
    // Signalled last, after the final use of the manager in this routine, because whoever waits
    // for it may go on to tear the manager down.
    control.m_evEnded.Signal(FALSE, 1);
    return nullptr;
}

// One tick: turns the running counts into figures per second, then measures the machine. The bases
// kept from the last tick (the AtTick fields) are written here, so a second caller would split a
// second into two shorter spans and spoil the figures.
void CSysRSManager::OnTimerStatic()
{
    for (POSITION pos = m_listIndicators.GetHeadPosition(); pos;) {
        auto* pIndicator = static_cast<CIndicator*>(m_listIndicators.GetNext(pos));
        // The type value decides the cast, so an indicator must be constructed with the type that
        // matches its class.
        switch (pIndicator->GetType()) {
        case INDIC_LV: {
            auto* pLevel = static_cast<CIndicatorLV*>(pIndicator);
            const DWORD dwCount = LoadCount(&pLevel->m_dwIncreases);
            // Raises since the last tick, regardless of how many were lowered again: five threads
            // that came and went within the second give 5 though the level is back at 0.
            const DWORD dwDelta = dwCount > pLevel->m_dwIncreasesAtTick ? dwCount - pLevel->m_dwIncreasesAtTick : 0;
            pLevel->m_dwIncreasesLastSecond = dwDelta;
            if (dwDelta > pLevel->m_dwIncreasesMaxSecond)
                pLevel->m_dwIncreasesMaxSecond = dwDelta;
            pLevel->m_dwIncreasesAtTick = dwCount;
            break;
        }
        case INDIC_FLOW:
            TickFlow(static_cast<CIndicatorFlow*>(pIndicator));
            break;
        case INDIC_PAIR: {
            auto* pPair = static_cast<CIndicatorPair*>(pIndicator);
            const DWORD dwFirst = LoadCount(&pPair->m_dwFirst);
            const DWORD dwSecond = LoadCount(&pPair->m_dwSecond);
            const bool bFirstGrew = dwFirst > pPair->m_dwFirstAtTick;
            const bool bSecondGrew = dwSecond > pPair->m_dwSecondAtTick;
            pPair->m_dwFirstAtTick = dwFirst;
            pPair->m_dwSecondAtTick = dwSecond;
            if (bFirstGrew || bSecondGrew) {
                // 0 when the second count grew, alone or together with the first; 1 when just the
                // first grew. If neither grew, the flag stays. From 10/10 to 12/10 gives 1, from
                // there to 12/11 gives 0.
                const BYTE bFlag = bSecondGrew ? 0 : 1;
                if (bFlag != pPair->m_bFlag) {
                    pPair->m_bFlag = bFlag;
                    // Stamped on a change of the flag and not on each growth, so it tells since
                    // when the present state has lasted. It stays 0 until the first change.
                    pPair->m_tmFlagChanged = NowMillis();
                }
            }
            break;
        }
        case INDIC_COMPOUND: {
            auto* pCompound = static_cast<CIndicatorCompound*>(pIndicator);
            for (CIndicatorFlow& flow : pCompound->m_flows)
                TickFlow(&flow);
            EnterCriticalSection(&pCompound->m_cs);
            const int nCount = pCompound->m_nSampleCount;
            if (nCount <= 0)
                pCompound->m_nAverage = 0;
            else
                pCompound->m_nAverage = pCompound->m_nSamples[nCount >= 30 ? 29 : nCount - 1] / nCount;
            LeaveCriticalSection(&pCompound->m_cs);
            break;
        }
        default:
            break;
        }
    }

    // Measured outside the lock; stored under it, since the status operations copy them on other threads.
    const WORD wCpuUsage = static_cast<WORD>(GetCpuUsage());
    const WORD wMemUsage = static_cast<WORD>(GetMemUsage());
    const int64_t nMemTotal = GetMemTotal();
    const int64_t nMemUsed = GetMemUsed();
    // Without a path the disk figures are not measured and keep the 0 they were constructed with.
    const bool bDisk = m_szMeasuredPath[0] != '\0';
    const int64_t nDiskTotal = bDisk ? GetDiskTotal(m_szMeasuredPath) : 0;
    const int64_t nDiskUsed = bDisk ? GetDiskUsed(m_szMeasuredPath) : 0;
    {
        CAutoLock lock(&m_lock);
        // A previous value of 0 counts as no reading yet, so the first real figure is not shown as
        // a jump; after that 40 followed by 55 gives 15. GetCpuUsage and GetMemUsage answer 0 on
        // this platform, so both changes stay 0 here.
        if (m_wCpuUsage != 0)
            m_nCpuChange = static_cast<LONG>(wCpuUsage) - m_wCpuUsage;
        m_wCpuUsage = wCpuUsage;
        if (m_wMemUsage != 0)
            m_nMemChange = static_cast<LONG>(wMemUsage) - m_wMemUsage;
        m_wMemUsage = wMemUsage;
        m_nMemTotal = nMemTotal;
        m_nMemUsed = nMemUsed;
        if (bDisk) {
            m_nDiskTotal = nDiskTotal;
            m_nDiskUsed = nDiskUsed;
            // Whole percent, rounded down: 199 of 200 MiB gives 99. A total of 0 means the disk
            // could not be measured or is below one MiB, and must not reach the division.
            m_wDiskPercent = nDiskTotal == 0 ? 0 : static_cast<WORD>(nDiskUsed * 100 / nDiskTotal);
        }
    }

    if (m_bServerStat) {
        static const char* const kLevels[] = {"SERVER:Sessions", "SERVER:Connects", "SERVER:Channels",
                                              "PROCESSOR:Rose", "PROCESSOR:OPushing"};
        static const char* const kFlows[] = {"SERVER:Inactive",     "SERVER:Vicious",   "PROCESSOR:Completed",
                                             "PROCESSOR:Success",   "PROCESSOR:Failed", "PROCESSOR:Deploy",
                                             "PROCESSOR:Timout",    "PROCESSOR:Overflow"};
        for (const char* lpszName : kLevels) {
            // A name that nobody registered is accepted; what gets reported is a name registered
            // with another type, on which the cast to the expected class would be wrong.
            const CIndicator* pIndicator = GetIndic(lpszName);
            if (pIndicator && pIndicator->GetType() != INDIC_LV)
                clibReportVerify(__FILE__, __LINE__, "pIndicator->GetType()==INDIC_LV");
        }
        for (const char* lpszName : kFlows) {
            const CIndicator* pIndicator = GetIndic(lpszName);
            if (pIndicator && pIndicator->GetType() != INDIC_FLOW)
                clibReportVerify(__FILE__, __LINE__, "pIndicator->GetType()==INDIC_FLOW");
        }
    }
}

// Copies under the lock, so the usage and its change belong to the same tick. Each pointer may be
// null when the caller does not want that value.
void CSysRSManager::GetCpuStatus(WORD* pUsage, LONG* pChange)
{
    CAutoLock lock(&m_lock);
    if (pUsage)
        *pUsage = m_wCpuUsage;
    if (pChange)
        *pChange = m_nCpuChange;
}

void CSysRSManager::GetMemStatus(int64_t* pTotal, int64_t* pUsed, WORD* pUsage, LONG* pChange)
{
    CAutoLock lock(&m_lock);
    if (pTotal)
        *pTotal = m_nMemTotal;
    if (pUsed)
        *pUsed = m_nMemUsed;
    if (pUsage)
        *pUsage = m_wMemUsage;
    if (pChange)
        *pChange = m_nMemChange;
}

// As with the other status calls, the three values come from one tick, and null pointers are
// skipped. They are 0 until the first tick.
void CSysRSManager::GetDiskStatus(int64_t* pTotal, int64_t* pUsed, WORD* pPercent)
{
    CAutoLock lock(&m_lock);
    if (pTotal)
        *pTotal = m_nDiskTotal;
    if (pUsed)
        *pUsed = m_nDiskUsed;
    if (pPercent)
        *pPercent = m_wDiskPercent;
}

// Null for kinds without a counter of their own, such as the control thread; such threads still
// count in m_indicThreads, and callers have to test the result.
CIndicatorLV* CSysRSManager::KindIndicator(enumTHDKIND nKind)
{
    switch (nKind) {
    case THDKIND_P:
        return &m_indicPThreads;
    case THDKIND_S:
        return &m_indicSThreads;
    case THDKIND_R:
        return &m_indicRThreads;
    default:
        return nullptr;
    }
}

// The fields of a listed record that these operations change are read by other threads (CopyThreadRecord), so
// they are changed under the main lock; the thread's own routine changes them while it runs.
BOOL CSysRSManager::CreatePooledThread(tagTHDINF* pThread, CLIB_THREAD_ROUTINE pfnEntry, void* lpArgument)
{
    {
        CAutoLock lock(&m_lock);
        pThread->m_tmStateChange = NowMillis();
    }
    pthread_t hThread = 0;
    // The new thread may run before the lines below have stored its handle and listed the record.
    // Until then CopyThreadRecord and the suspend calls do not find it, so the routine must not
    // rely on being listed.
    if (!clibCreateThread(pfnEntry, lpArgument, &hThread))
        return FALSE;
    CAutoLock lock(&m_lock);
    pThread->m_hThread = hThread;
    pThread->m_nThreadId = hThread;
    if (!m_listThreads.Find(pThread)) // a record begun again is listed once
        m_listThreads.AddTail(pThread);
    return TRUE;
}

// Ends the busy state that ActivatePooledThread set. DeactivatePooledThread lowers the counters
// but leaves m_bBusy alone, so a worker calls both before it waits again, as RoutineTimer does.
void CSysRSManager::AwaitingPooledThread(tagTHDINF* pThread)
{
    CAutoLock lock(&m_lock);
    pThread->m_bBusy = 0;
}

void CSysRSManager::MakeIdlePooledThread(tagTHDINF* pThread)
{
    CAutoLock lock(&m_lock);
    pThread->m_tmStateChange = NowMillis();
}

// Called by the worker itself before each piece of work; it is also where a soft suspension takes
// hold. The calling thread parks here, so running work is not interrupted, only the next piece
// delayed.
void CSysRSManager::ActivatePooledThread(tagTHDINF* pThread, WORD wCode, const char* lpszText)
{
    // The wait comes before the counters and the lock: a parked thread is not counted as active
    // and does not block others. After the flag is cleared it goes on within about 50 ms.
    while (__atomic_load_n(&pThread->m_bSuspendable, __ATOMIC_ACQUIRE) &&
           __atomic_load_n(&pThread->m_bSoftSuspend, __ATOMIC_ACQUIRE))
        usleep(kSuspendPollUs);
    // Taken after the wait, so time spent suspended does not count as working time.
    const int64_t tmNow = NowMillis();
    // As in CIndicatorLV::Raise, the peak uses the value this increment returned. A thread without
    // a group skips the count.
    if (tagTHDGROUP* pGroup = pThread->m_pGroup)
        RaisePeak(&pGroup->m_nPeak, InterlockedIncrement(&pGroup->m_nCurrent));
    m_indicThreads.Raise();
    if (CIndicatorLV* pKind = KindIndicator(pThread->m_nKind))
        pKind->Raise();
    // The counters above are atomic and need no lock; the fields below are set in one go, so that
    // a copy never mixes the old activity with the new.
    CAutoLock lock(&m_lock);
    pThread->m_tmStateChange = tmNow;
    pThread->m_tmActivate = tmNow;
    for (int64_t& nValue : pThread->m_nOwner64)
        __atomic_store_n(&nValue, 0, __ATOMIC_RELAXED);
    pThread->m_wActivity = wCode;
    CopyText(pThread->m_szActivity, sizeof pThread->m_szActivity, lpszText);
    for (DWORD& dwValue : pThread->m_dwOwner32)
        __atomic_store_n(&dwValue, 0, __ATOMIC_RELAXED);
    pThread->m_bBusy = 1;
}

// Undoes the three increments of ActivatePooledThread. The group and the kind must not change
// between the two calls, or another counter than the raised one is lowered.
void CSysRSManager::DeactivatePooledThread(tagTHDINF* pThread)
{
    if (tagTHDGROUP* pGroup = pThread->m_pGroup)
        InterlockedDecrement(&pGroup->m_nCurrent);
    m_indicThreads.Lower();
    if (CIndicatorLV* pKind = KindIndicator(pThread->m_nKind))
        pKind->Lower();
}

// Does not stop the thread: the record is unlisted and its handle passed to the list that
// DoCloseDCThreads works through. A record without a handle is left as it is, so a second call
// does nothing.
void CSysRSManager::TerminatePooledThread(tagTHDINF* pThread, int nExitCode)
{
    if (!pThread->m_hThread)
        return;
    pthread_t hThread = 0;
    {
        CAutoLock lock(&m_lock);
        m_listThreads.RemoveValue(pThread);
        hThread = pThread->m_hThread;
        pThread->m_hThread = 0;
    }
    // Called after the lock above is released, because TerminateThreadDelay takes the same
    // non-recursive lock.
    TerminateThreadDelay(hThread, nExitCode);
}

void CSysRSManager::JoinPooledThread(tagTHDINF* pThread)
{
    if (!pThread->m_hThread)
        return;
    // Joined without the lock: the ending thread may still need it, for instance in
    // AwaitingPooledThread, and both would then wait for each other.
    clibJoinThread(pThread->m_hThread, nullptr);
    // A joined record leaves the list: its owner may free it now, and a listed record would then dangle.
    CAutoLock lock(&m_lock);
    m_listThreads.RemoveValue(pThread);
    pThread->m_bQuit = 0;
    pThread->m_nThreadId = 0;
    pThread->m_tmStateChange = 0;
    pThread->m_hThread = 0;
}

// Meant for pointers from GetNextThread, which may be out of date. The address is looked up in the
// list before the record is read, so a record that has been unlisted gives FALSE and is not
// touched.
BOOL CSysRSManager::CopyThreadRecord(const tagTHDINF* pThread, tagTHDINF* pCopy)
{
    if (!pThread || !pCopy)
        return FALSE;
    CAutoLock lock(&m_lock);
    if (!m_listThreads.Find(const_cast<tagTHDINF*>(pThread)))
        return FALSE;
    // Field by field: the owner's values and the quit and suspend flags change without this lock, through atomic
    // stores; the rest changes only under it.
    memset(pCopy, 0, sizeof *pCopy);
    pCopy->m_nKind = pThread->m_nKind;
    pCopy->m_hThread = pThread->m_hThread;
    pCopy->m_tmStateChange = pThread->m_tmStateChange;
    pCopy->m_nThreadId = pThread->m_nThreadId;
    pCopy->m_bBusy = pThread->m_bBusy;
    pCopy->m_tmActivate = pThread->m_tmActivate;
    for (int i = 0; i < 2; ++i)
        pCopy->m_nOwner64[i] = __atomic_load_n(&pThread->m_nOwner64[i], __ATOMIC_RELAXED);
    pCopy->m_wActivity = pThread->m_wActivity;
    memcpy(pCopy->m_szActivity, pThread->m_szActivity, sizeof pCopy->m_szActivity);
    for (int i = 0; i < 3; ++i)
        pCopy->m_dwOwner32[i] = __atomic_load_n(&pThread->m_dwOwner32[i], __ATOMIC_RELAXED);
    memcpy(pCopy->m_szName, pThread->m_szName, sizeof pCopy->m_szName);
    pCopy->m_bSuspendable = __atomic_load_n(&pThread->m_bSuspendable, __ATOMIC_RELAXED);
    pCopy->m_bQuit = __atomic_load_n(&pThread->m_bQuit, __ATOMIC_ACQUIRE);
    pCopy->m_pGroup = pThread->m_pGroup;
    pCopy->m_nSize = pThread->m_nSize;
    pCopy->m_bSoftSuspend = __atomic_load_n(&pThread->m_bSoftSuspend, __ATOMIC_ACQUIRE);
    pCopy->m_bHardSuspend = __atomic_load_n(&pThread->m_bHardSuspend, __ATOMIC_ACQUIRE);
    return TRUE;
}

// Copies the list for the calling thread, so the walk needs no lock and threads may come and go
// meanwhile. The position points into that copy: it is valid on this thread alone and until the
// next GetFirstThread here, so walks cannot be nested. Records may be gone by the time they are
// reached; read them through CopyThreadRecord.
POSITION CSysRSManager::GetFirstThread()
{
    {
        CAutoLock lock(&m_lock);
        t_threadWalk.clear();
        for (POSITION pos = m_listThreads.GetHeadPosition(); pos;)
            t_threadWalk.push_back(static_cast<tagTHDINF*>(m_listThreads.GetNext(pos)));
    }
    return t_threadWalk.empty() ? nullptr : reinterpret_cast<POSITION>(t_threadWalk.data());
}

tagTHDINF* CSysRSManager::GetNextThread(POSITION& rPosition)
{
    auto* ppThread = reinterpret_cast<tagTHDINF**>(rPosition);
    tagTHDINF* pThread = *ppThread++;
    // The position becomes null once it reaches the end of the copy: with three records the third
    // call sets it. A null position must not be passed in.
    rPosition = ppThread == t_threadWalk.data() + t_threadWalk.size() ? nullptr : reinterpret_cast<POSITION>(ppThread);
    return pThread;
}

// Puts the handle itself into the pointer-sized list entry. The exit code is not used.
void CSysRSManager::TerminateThreadDelay(pthread_t hThread, int)
{
    CAutoLock lock(&m_lock);
    m_listDCThreads.AddTail(reinterpret_cast<void*>(hThread));
}

// Threads handed over are never killed: with bAll the list is emptied, otherwise a thread would leave it once it
// could be joined without waiting, which this platform cannot tell.
void CSysRSManager::DoCloseDCThreads(BOOL bAll)
{
    CAutoLock lock(&m_lock);
    if (bAll) {
        while (m_listDCThreads.GetCount() > 0)
            clibTerminateThread(reinterpret_cast<pthread_t>(m_listDCThreads.RemoveHead()), nullptr);
        return;
    }
    for (POSITION pos = m_listDCThreads.GetHeadPosition(); pos;) {
        // Kept because RemoveAt needs the entry just looked at, while pos must already be past it
        // for the walk to go on.
        const POSITION posThis = pos;
        const auto hThread = reinterpret_cast<pthread_t>(m_listDCThreads.GetNext(pos));
        if (clibTryJoinThread(hThread, nullptr))
            m_listDCThreads.RemoveAt(posThis);
    }
}

// nWhich: 1 soft, 2 hard, 0 clears both.
BOOL CSysRSManager::SetSuspendFlag(pthread_t nThreadId, int nWhich)
{
    CAutoLock lock(&m_lock);
    for (POSITION pos = m_listThreads.GetHeadPosition(); pos;) {
        auto* pThread = static_cast<tagTHDINF*>(m_listThreads.GetNext(pos));
        // Threads that did not declare themselves suspendable are passed over, so for them the
        // result is FALSE, as for an unknown id.
        if (!pthread_equal(pThread->m_nThreadId, nThreadId) || !pThread->m_bSuspendable)
            continue;
        if (nWhich == 1) {
            // The release store pairs with the acquire load in ActivatePooledThread, which reads
            // the flag without the lock.
            __atomic_store_n(&pThread->m_bSoftSuspend, 1, __ATOMIC_RELEASE);
        } else if (nWhich == 2) {
            __atomic_store_n(&pThread->m_bHardSuspend, 1, __ATOMIC_RELEASE);
        } else {
            __atomic_store_n(&pThread->m_bSoftSuspend, 0, __ATOMIC_RELEASE);
            __atomic_store_n(&pThread->m_bHardSuspend, 0, __ATOMIC_RELEASE);
        }
        return TRUE;
    }
    return FALSE;
}

// TRUE means that the flag is set, not that the thread has stopped: it finishes its present work
// and parks at its next ActivatePooledThread.
BOOL CSysRSManager::SoftSuspendThread(pthread_t nThreadId)
{
    return SetSuspendFlag(nThreadId, 1);
}

// Sets a flag of its own, which the wait in ActivatePooledThread does not look at.
BOOL CSysRSManager::HardSuspendThread(pthread_t nThreadId)
{
    return SetSuspendFlag(nThreadId, 2);
}

// Clears both flags, whichever was set, and also returns TRUE for a thread that was not suspended.
BOOL CSysRSManager::ResmeSuspendThread(pthread_t nThreadId)
{
    return SetSuspendFlag(nThreadId, 0);
}

// The name is the key, compared without regard to case; a null name counts as the empty one. FALSE
// means that the name is taken or memory ran out, and nothing was added.
BOOL CSysRSManager::InsertThreadCallback(const char* lpszName, void* lpContext, PFN_THREADCALLBACK pfnAttach,
                                         PFN_THREADCALLBACK pfnDetach)
{
    const char* lpszKey = lpszName ? lpszName : "";
    for (POSITION pos = m_listCallbacks.GetHeadPosition(); pos;) {
        if (static_cast<tagTHDCALLBACK*>(m_listCallbacks.GetNext(pos))->m_strName.CompareNoCase(lpszKey) == 0)
            return FALSE;
    }
    auto* pCallback = new (std::nothrow) tagTHDCALLBACK{TClibStr(lpszKey), lpContext, pfnAttach, pfnDetach};
    if (!pCallback)
        return FALSE;
    m_listCallbacks.AddTail(pCallback);
    return TRUE;
}

BOOL CSysRSManager::RemoveThreadCallback(const char* lpszName)
{
    const char* lpszKey = lpszName ? lpszName : "";
    for (POSITION pos = m_listCallbacks.GetHeadPosition(); pos;) {
        const POSITION posThis = pos;
        auto* pCallback = static_cast<tagTHDCALLBACK*>(m_listCallbacks.GetNext(pos));
        if (pCallback->m_strName.CompareNoCase(lpszKey) == 0) {
            // Unlinked before it is freed, so the list does not hold a dangling entry. The context
            // stays with whoever registered it.
            m_listCallbacks.RemoveAt(posThis);
            delete pCallback;
            return TRUE;
        }
    }
    return FALSE;
}

// Runs on the calling thread, in the order of registration. The position has moved on before each
// call, so the entry is not needed again afterwards.
void CSysRSManager::CallThreadAttach()
{
    for (POSITION pos = m_listCallbacks.GetHeadPosition(); pos;) {
        auto* pCallback = static_cast<tagTHDCALLBACK*>(m_listCallbacks.GetNext(pos));
        if (pCallback->m_pfnAttach)
            pCallback->m_pfnAttach(pCallback->m_lpContext);
    }
}

// Same order as on attach, not the reverse: a call-back that builds on an earlier one finds that
// one already detached.
void CSysRSManager::CallThreadDetach()
{
    for (POSITION pos = m_listCallbacks.GetHeadPosition(); pos;) {
        auto* pCallback = static_cast<tagTHDCALLBACK*>(m_listCallbacks.GetNext(pos));
        if (pCallback->m_pfnDetach)
            pCallback->m_pfnDetach(pCallback->m_lpContext);
    }
}
