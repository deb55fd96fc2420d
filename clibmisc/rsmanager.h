#pragma once
// The resource manager of the core: pooled threads and their records, named statistics counters (indicators), a
// daemon that refreshes them once a second, thread call-backs, and the memory pools (two budgets, named heap
// pools and five size classes of spread buffers).

#include "clibmisc/mt.h"
#include "rorezavo/clibthread.h"
#include "rorezavo/collection/clibstr.h"
#include "rorezavo/collection/coll_list.h"
#include "rorezavo/collection/heaplist.h"
#include "rorezavo/collection/position.h"
#include "rorezavo/wintypes.h"

#include <pthread.h>

#include <cstdint>

// Indicator kinds.
#define INDIC_LV 0       // a level
#define INDIC_FLOW 1     // a flow
#define INDIC_PAIR 2     // two counters and which of them grew
#define INDIC_COMPOUND 4 // three flows and a table of samples

// A named counter. The manager lists indicators that live elsewhere and never owns them. Counts that threads
// change are changed with the interlocked functions; the daemon reads them once a second.
class CIndicator {
public:
    CIndicator(const char* lpszName, int nType);
    CIndicator(const CIndicator&) = delete;
    CIndicator& operator=(const CIndicator&) = delete;

    const char* GetName() const { return m_szName; }
    int GetType() const { return m_nType; }

protected:
    char m_szName[32];
    int m_nType;
};

class CIndicatorLV : public CIndicator {
public:
    explicit CIndicatorLV(const char* lpszName);
    void Raise(); // one more: level, count of increases, peak
    void Lower(); // one less on the level

    DWORD m_dwLevel;
    DWORD m_dwPeak;
    DWORD m_dwIncreases;
    DWORD m_dwIncreasesAtTick;
    DWORD m_dwIncreasesLastSecond;
    DWORD m_dwIncreasesMaxSecond;
};

class CIndicatorFlow : public CIndicator {
public:
    explicit CIndicatorFlow(const char* lpszName);
    void Add(DWORD dwAmount);

    DWORD m_dwTotal;
    DWORD m_dwCurrentSecond;
    DWORD m_dwTotalAtTick;
    DWORD m_dwLastSecond;
    DWORD m_dwMaxSecond;
};

class CIndicatorPair : public CIndicator {
public:
    explicit CIndicatorPair(const char* lpszName);

    DWORD m_dwFirst;
    DWORD m_dwSecond;
    DWORD m_dwFirstAtTick;
    DWORD m_dwSecondAtTick;
    int64_t m_tmFlagChanged; // milliseconds since 1970
    BYTE m_bFlag;            // set when only the first grew
};

class CIndicatorCompound : public CIndicator {
public:
    explicit CIndicatorCompound(const char* lpszName);
    ~CIndicatorCompound();

    CRITICAL_SECTION m_cs; // guards the samples
    CIndicatorFlow m_flows[3];
    int64_t m_nSamples[30];
    int m_nSampleCount;
    int64_t m_nAverage;
};

// Thread kinds of the core.
typedef int enumTHDKIND;
#define THDKIND_CONTROL 1 // counted in no kind indicator
#define THDKIND_TIMER 2
#define THDKIND_P 4 // counted in "CORE:PThreads"
#define THDKIND_S 5 // counted in "CORE:SThreads"
#define THDKIND_R 6 // counted in "CORE:RThreads"

// The current and peak count of a group of threads, kept by activation and deactivation.
struct tagTHDGROUP {
    LONG m_nCurrent;
    LONG m_nPeak;
};

// The record of one pooled thread. It belongs to the thread's owner; the manager lists it while its thread runs.
// The manager changes its fields under its main lock; the owner changes the quit flag and its own values
// (m_nOwner64, m_dwOwner32) with atomic stores when other threads may read the record.
struct tagTHDINF {
    enumTHDKIND m_nKind;
    pthread_t m_hThread;     // 0 while no thread runs
    int64_t m_tmStateChange; // milliseconds since 1970
    pthread_t m_nThreadId;
    BYTE m_bBusy;
    int64_t m_tmActivate;
    int64_t m_nOwner64[2]; // cleared at each activation
    WORD m_wActivity;
    char m_szActivity[64];
    DWORD m_dwOwner32[3]; // cleared at each activation
    char m_szName[60];
    LONG m_bSuspendable;
    BYTE m_bQuit; // the owner asks the routine to leave its loop
    tagTHDGROUP* m_pGroup;
    LONG m_nSize;
    BYTE m_bSoftSuspend;
    BYTE m_bHardSuspend;
};

// Spread-buffer classes.
typedef int enumSPREADBUFTYPE;
#define SPREADBUF_NONE (-1)
#define SPREADBUF_SMALL 0
#define SPREADBUF_MEDIUM 1
#define SPREADBUF_LARGE 2
#define SPREADBUF_HUGE 3
#define SPREADBUF_SWAP 4
#define SPREADBUF_HEAP 10000 // from the free store

// One entry of GetHeapPoolUsingInfos.
struct tagHEAPUSING {
    char m_szName[64];
    DWORD m_dwFlags;
    DWORD m_dwUnitSize;
    DWORD m_dwUsingUnits;
    DWORD m_dwFreeUnits;
    DWORD m_dwUnitLimit;
};

// Heap pool flags.
#define HEAPPOOL_CORE 1     // charged to the core budget, else to the peripheral one
#define HEAPPOOL_MARKED 2   // stored along with HEAPPOOL_SPREAD
#define HEAPPOOL_SPREAD 16  // with HEAPPOOL_CORE: watched by WatchSpreadBufUsingChanging

typedef void (*PFN_THREADCALLBACK)(void* lpContext);

class ISysRSManager {
public:
    virtual BOOL RegisterIndic(CIndicator* pIndicator) = 0;
    virtual BOOL UnRegisterIndic(CIndicator* pIndicator) = 0;
    virtual CIndicator* GetIndic(const char* lpszName) = 0;
    virtual POSITION GetIndicPosition(const char* lpszName) = 0;
    virtual POSITION GetFirstIndic() = 0;
    virtual CIndicator* GetNextIndic(POSITION& rPosition) = 0;

    virtual void SetSpreadBufSize(UINT nSize) = 0;
    virtual void SetSpreadBufScales(int nScaleA, int nScaleB) = 0;
    virtual void SetSpreadBufScale(int nClass, int nScaleA, int nScaleB) = 0;
    virtual void SetCoreMemoryLimit(int nMiB) = 0;
    virtual void SetPeriMemoryLimit(int nMiB) = 0;

    virtual BOOL InitializeDaemon() = 0;
    virtual BOOL ActivateDaemon() = 0;
    virtual BOOL DeactivateDaemon(int nSeconds) = 0;

    virtual BOOL IsServerStatOn() = 0;
    virtual void GetCpuStatus(WORD* pUsage, LONG* pChange) = 0;
    virtual void GetMemStatus(int64_t* pTotal, int64_t* pUsed, WORD* pUsage, LONG* pChange) = 0;
    virtual void GetDiskStatus(int64_t* pTotal, int64_t* pUsed, WORD* pPercent) = 0;

    virtual int GetCoreMemoryLimit() = 0;
    virtual int GetCoreMemoryAlloc() = 0;
    virtual int GetPeriMemoryLimit() = 0;
    virtual int GetPeriMemoryAlloc() = 0;
    virtual int64_t GetUnmanagedMemoryAlloc() = 0;
    virtual UINT GetSpreadBufMax() = 0;
    virtual BOOL GetSuitableSpreadBuf(UINT nSize, int* pClass) = 0;
    virtual UINT GetSpreadBufSize(int nClass) = 0;
    virtual UINT GetSpreadBufUnitSize(int nClass) = 0;
    virtual BOOL GetSpreadBufUsing(int nClass, UINT* pUsing, UINT* pFree, UINT* pLimit) = 0;
    virtual IHeapList* GetSpreadBufHeapPool(int nClass) = 0;
    virtual BOOL WatchSpreadBufUsingChanging() = 0;
    virtual void DumpSpreadBufPools(const char* lpszPrefix) = 0;
    virtual IHeapList* CreateHeapPool(const char* lpszName, DWORD dwFlags, DWORD dwInitBlocks,
                                      DWORD dwUnitsPerBlock, DWORD dwUnitSize, int nUnitLimit) = 0;
    virtual void DestroyHeapPool(IHeapList* pPool) = 0;
    virtual int GetHeapPoolUsingInfos(tagHEAPUSING* pInfos, int nCount) = 0;
    virtual void IncrementUnmanagedMemory(int64_t nBytes) = 0;
    virtual void DecrementUnmanagedMemory(int64_t nBytes) = 0;

    virtual BOOL CreatePooledThread(tagTHDINF* pThread, CLIB_THREAD_ROUTINE pfnEntry, void* lpArgument) = 0;
    virtual void AwaitingPooledThread(tagTHDINF* pThread) = 0;
    virtual void MakeIdlePooledThread(tagTHDINF* pThread) = 0;
    virtual void ActivatePooledThread(tagTHDINF* pThread, WORD wCode, const char* lpszText) = 0;
    virtual void DeactivatePooledThread(tagTHDINF* pThread) = 0;
    virtual void TerminatePooledThread(tagTHDINF* pThread, int nExitCode) = 0;
    virtual void JoinPooledThread(tagTHDINF* pThread) = 0;
    virtual POSITION GetFirstThread() = 0;
    virtual tagTHDINF* GetNextThread(POSITION& rPosition) = 0;
    virtual void JournalFatalError(int nErrorCode) = 0;
    virtual int GetManagerVersion() = 0;

protected:
    ~ISysRSManager() = default;
};

class ISysRSManager2 : public ISysRSManager {
public:
    virtual BOOL InsertThreadCallback(const char* lpszName, void* lpContext, PFN_THREADCALLBACK pfnAttach,
                                      PFN_THREADCALLBACK pfnDetach) = 0;
    virtual BOOL RemoveThreadCallback(const char* lpszName) = 0;
    virtual void CallThreadAttach() = 0;
    virtual void CallThreadDetach() = 0;

protected:
    ~ISysRSManager2() = default;
};

class ISysRSManager3 : public ISysRSManager2 {
public:
    virtual void TerminateThreadDelay(pthread_t hThread, int nExitCode) = 0;
    virtual BOOL SoftSuspendThread(pthread_t nThreadId) = 0;
    virtual BOOL HardSuspendThread(pthread_t nThreadId) = 0;
    virtual BOOL ResmeSuspendThread(pthread_t nThreadId) = 0;

protected:
    ~ISysRSManager3() = default;
};

class ISysRSManager4 : public ISysRSManager3 {
public:
    virtual BOOL GetSuitableSpreadBufEx(UINT nSize, int* pClass) = 0;
    virtual void* AllocByPool(int nClass, UINT* pSize) = 0;
    virtual void* AllocByPoolEx(UINT nSize, int* pClass, UINT* pSize) = 0;
    virtual void FreeByPool(int* pClass, void** ppBuf, UINT* pSize) = 0;
    virtual BOOL ResizePoolBuf(int* pClass, void** ppBuf, UINT* pSize, int nNewClass, UINT nKeep) = 0;
    virtual BOOL ResizePoolBufEx(int* pClass, void** ppBuf, UINT* pSize, UINT nWanted, UINT nKeep) = 0;
    virtual BOOL EnlargePoolBuf(int* pClass, void** ppBuf, UINT* pSize, UINT nWanted, UINT nKeep) = 0;
    virtual BOOL ShortenPoolBuf(int* pClass, void** ppBuf, UINT* pSize, UINT nWanted) = 0;

protected:
    ~ISysRSManager4() = default;
};

class ISysRSManager5 : public ISysRSManager4 {
public:
    virtual ~ISysRSManager5() {}
    virtual void OnSpreadBufUsingChanged(int nOldLevel, int nNewLevel) = 0;
};

// A thread run as a pooled thread of a manager. Its routine waits on the quit event and signals the ended event
// when it leaves.
//
// When EndThread gives up on a routine that does not end, the routine may still use this object: the destructor
// then asks it to quit again and waits for it, so an owner should declare its CLiteThread after everything the
// routine touches (members are destroyed in reverse order).
class CLiteThread {
public:
    CLiteThread(enumTHDKIND nKind, const char* lpszName, CMultiEvent* pSharedQuit = nullptr);
    virtual ~CLiteThread();
    CLiteThread(const CLiteThread&) = delete;
    CLiteThread& operator=(const CLiteThread&) = delete;

    // False also while a routine that EndThread gave up on has not ended yet.
    BOOL BeginThread(ISysRSManager* pManager, CLIB_THREAD_ROUTINE pfnEntry, void* lpArgument);
    // Seconds 0 or -1 wait until the routine ends. True when it ended or never ran; false when it did not end
    // in time and was handed to delayed closing.
    BOOL EndThread(ISysRSManager* pManager, int nSeconds);
    void SetQuitSignal();

    tagTHDINF m_thdinf;
    CSingleEvent m_evEnded;
    CSingleEvent m_evQuit;
    CMultiEvent* m_pSharedQuit; // not owned; its event 0 is the quit signal

private:
    friend class CSysRSManager;
    bool ReclaimAbandoned(bool bWait);

    pthread_t m_hAbandoned; // a routine that EndThread gave up on, 0 when none
};

// The same with an ended and a quit CMultiEvent of its own (their event 0 is used).
class CLiteThreadEx {
public:
    CLiteThreadEx(int nEndedEvents, int nQuitEvents, BOOL bFlag, enumTHDKIND nKind, const char* lpszName);
    virtual ~CLiteThreadEx();
    CLiteThreadEx(const CLiteThreadEx&) = delete;
    CLiteThreadEx& operator=(const CLiteThreadEx&) = delete;

    BOOL BeginThread(ISysRSManager* pManager, CLIB_THREAD_ROUTINE pfnEntry, void* lpArgument);
    BOOL EndThread(ISysRSManager* pManager, int nSeconds);

    tagTHDINF m_thdinf;
    CMultiEvent m_evEnded;
    CMultiEvent m_evQuit;

private:
    bool ReclaimAbandoned(bool bWait);

    pthread_t m_hAbandoned;
};

class CSysRSManager : public ISysRSManager5 {
public:
    explicit CSysRSManager(const char* lpszMeasuredPath = nullptr);
    ~CSysRSManager() override;
    CSysRSManager(const CSysRSManager&) = delete;
    CSysRSManager& operator=(const CSysRSManager&) = delete;

    // Indicators; no lock is taken: register before the threads that use them start.
    BOOL RegisterIndic(CIndicator* pIndicator) override;
    BOOL UnRegisterIndic(CIndicator* pIndicator) override;
    CIndicator* GetIndic(const char* lpszName) override; // name compared ignoring case
    POSITION GetIndicPosition(const char* lpszName) override;
    POSITION GetFirstIndic() override;
    CIndicator* GetNextIndic(POSITION& rPosition) override;

    void SetSpreadBufSize(UINT nSize) override;
    void SetSpreadBufScales(int nScaleA, int nScaleB) override;
    void SetSpreadBufScale(int nClass, int nScaleA, int nScaleB) override;
    void SetCoreMemoryLimit(int nMiB) override;
    void SetPeriMemoryLimit(int nMiB) override;

    // Makes the five spread pools anew; set the spread sizes and scales first.
    BOOL InitializeDaemon() override;
    BOOL ActivateDaemon() override;
    BOOL DeactivateDaemon(int nSeconds) override;

    BOOL IsServerStatOn() override { return m_bServerStat; }
    void GetCpuStatus(WORD* pUsage, LONG* pChange) override;
    void GetMemStatus(int64_t* pTotal, int64_t* pUsed, WORD* pUsage, LONG* pChange) override;
    void GetDiskStatus(int64_t* pTotal, int64_t* pUsed, WORD* pPercent) override;

    int GetCoreMemoryLimit() override;
    int GetCoreMemoryAlloc() override; // whole MiB
    int GetPeriMemoryLimit() override;
    int GetPeriMemoryAlloc() override;
    int64_t GetUnmanagedMemoryAlloc() override; // bytes
    UINT GetSpreadBufMax() override { return m_nSpreadBase; }
    BOOL GetSuitableSpreadBuf(UINT nSize, int* pClass) override;
    UINT GetSpreadBufSize(int nClass) override;
    UINT GetSpreadBufUnitSize(int nClass) override;
    BOOL GetSpreadBufUsing(int nClass, UINT* pUsing, UINT* pFree, UINT* pLimit) override;
    IHeapList* GetSpreadBufHeapPool(int nClass) override;
    BOOL WatchSpreadBufUsingChanging() override;
    void DumpSpreadBufPools(const char* lpszPrefix) override;
    IHeapList* CreateHeapPool(const char* lpszName, DWORD dwFlags, DWORD dwInitBlocks, DWORD dwUnitsPerBlock,
                              DWORD dwUnitSize, int nUnitLimit) override;
    void DestroyHeapPool(IHeapList* pPool) override;
    // Null table: the number of pools. Else the entries filled, or -1 when there are more pools than entries.
    int GetHeapPoolUsingInfos(tagHEAPUSING* pInfos, int nCount) override;
    void IncrementUnmanagedMemory(int64_t nBytes) override;
    void DecrementUnmanagedMemory(int64_t nBytes) override;

    BOOL CreatePooledThread(tagTHDINF* pThread, CLIB_THREAD_ROUTINE pfnEntry, void* lpArgument) override;
    void AwaitingPooledThread(tagTHDINF* pThread) override;
    void MakeIdlePooledThread(tagTHDINF* pThread) override;
    // Stays while the record is soft-suspended.
    void ActivatePooledThread(tagTHDINF* pThread, WORD wCode, const char* lpszText) override;
    void DeactivatePooledThread(tagTHDINF* pThread) override;
    // Takes the record off the list and hands its thread to delayed closing; the thread keeps running.
    void TerminatePooledThread(tagTHDINF* pThread, int nExitCode) override;
    // Waits for the thread and takes the record off the list, so that its owner may free it.
    void JoinPooledThread(tagTHDINF* pThread) override;
    // A walk over a copy of the list taken by GetFirstThread; one walk per calling thread at a time. The records
    // change while their threads run: read one on another thread through CopyThreadRecord.
    POSITION GetFirstThread() override;
    tagTHDINF* GetNextThread(POSITION& rPosition) override;
    // A consistent copy of a listed record; false when the record is no longer listed (joined or terminated).
    BOOL CopyThreadRecord(const tagTHDINF* pThread, tagTHDINF* pCopy);
    void JournalFatalError(int) override {}
    int GetManagerVersion() override { return 4; }

    // Call-backs; no lock is taken: insert them before the threads that call them start.
    BOOL InsertThreadCallback(const char* lpszName, void* lpContext, PFN_THREADCALLBACK pfnAttach,
                              PFN_THREADCALLBACK pfnDetach) override;
    BOOL RemoveThreadCallback(const char* lpszName) override;
    void CallThreadAttach() override;
    void CallThreadDetach() override;
    void TerminateThreadDelay(pthread_t hThread, int nExitCode) override;
    BOOL SoftSuspendThread(pthread_t nThreadId) override;
    BOOL HardSuspendThread(pthread_t nThreadId) override;
    BOOL ResmeSuspendThread(pthread_t nThreadId) override;

    BOOL GetSuitableSpreadBufEx(UINT nSize, int* pClass) override;
    void* AllocByPool(int nClass, UINT* pSize) override;
    void* AllocByPoolEx(UINT nSize, int* pClass, UINT* pSize) override;
    void FreeByPool(int* pClass, void** ppBuf, UINT* pSize) override;
    BOOL ResizePoolBuf(int* pClass, void** ppBuf, UINT* pSize, int nNewClass, UINT nKeep) override;
    BOOL ResizePoolBufEx(int* pClass, void** ppBuf, UINT* pSize, UINT nWanted, UINT nKeep) override;
    BOOL EnlargePoolBuf(int* pClass, void** ppBuf, UINT* pSize, UINT nWanted, UINT nKeep) override;
    BOOL ShortenPoolBuf(int* pClass, void** ppBuf, UINT* pSize, UINT nWanted) override;

    void OnSpreadBufUsingChanged(int, int) override {}

    // One tick of the daemon: indicators and machine figures.
    void OnTimerStatic();
    void DoCloseDCThreads(BOOL bAll);
    static void* RoutineTimer(void* lpManager);
    UINT CalcUnitNumPerBlock(UINT nUnitSize);

    // The built-in indicators.
    CIndicatorLV m_indicSockets;
    CIndicatorLV m_indicHandles;
    CIndicatorLV m_indicThreads;
    CIndicatorLV m_indicSThreads;
    CIndicatorLV m_indicRThreads;
    CIndicatorLV m_indicPThreads;
    CIndicatorLV m_indicAppCall;
    CIndicatorFlow m_indicAppCallRcv;
    CIndicatorFlow m_indicAppCallXmt;
    CIndicatorFlow m_indicAppCallPI;
    CIndicatorFlow m_indicAppCallPO;
    CIndicatorFlow m_indicE0Recvd;
    CIndicatorFlow m_indicE0Sent;
    CIndicatorFlow m_indicE1Recvd;
    CIndicatorFlow m_indicE1Sent;

private:
    CIndicatorLV* KindIndicator(enumTHDKIND nKind);
    BOOL SetSuspendFlag(pthread_t nThreadId, int nWhich);
    void GiveBackBuffer(int nClass, void* lpBuf);
    BOOL ResizePoolBufCore(int* pClass, void** ppBuf, UINT* pSize, int nNewClass, UINT nNewSize, UINT nKeep);

    char m_szMeasuredPath[MAX_PATH];
    WORD m_wCpuUsage;
    LONG m_nCpuChange;
    int64_t m_nMemTotal;
    int64_t m_nMemUsed;
    WORD m_wMemUsage;
    LONG m_nMemChange;
    int64_t m_nDiskTotal;
    int64_t m_nDiskUsed;
    WORD m_wDiskPercent;
    TListPtr m_listIndicators;

    CLock m_lock; // not recursive: nothing takes it while holding it; also guards the listed thread records and
                  // the machine figures
    bool m_bServerStat;

    UINT m_nBlockTarget;
    bool m_bWatchUsing;
    int m_nLastUsingLevel;
    UINT m_nSpreadBase;
    UINT m_nSpreadUnitSize[5];
    int m_nSpreadScaleA[5];
    int m_nSpreadScaleB[5];
    IHeapList* m_pSpreadPools[5];
    bool m_bHeapBufAllowed;
    UINT m_nHeapBufLimit;
    TListPtr m_listHeapPools;
    THeapManager m_budgetCore;
    THeapManager m_budgetPeri;
    int64_t m_nUnmanaged;

    TListPtr m_listThreads;
    TListPtr m_listCallbacks;
    TListPtr m_listDCThreads;
    CLiteThread m_threadControl; // runs the daemon
};
