// Handles through which components start and stop one pooled thread each.

#include "clibmisc/rsmanager.h"

#include "rorezavo/clibdebug.h"

#include <climits>
#include <cstring>

namespace {

void InitRecord(tagTHDINF* pRecord, enumTHDKIND nKind, const char* lpszName)
{
    memset(pRecord, 0, sizeof *pRecord);
    pRecord->m_nKind = nKind;
    pRecord->m_bSuspendable = 1;
    pRecord->m_nSize = sizeof *pRecord;
    if (lpszName)
        strncpy(pRecord->m_szName, lpszName, sizeof pRecord->m_szName - 1);
}

bool CheckManager(ISysRSManager* pManager)
{
    if (pManager)
        return true;
    clibReportVerify(__FILE__, __LINE__, "pISysRSManager!=NULL");
    return false;
}

int WaitMilliseconds(int nSeconds)
{
    if (nSeconds > INT_MAX / 1000)
        return INT_MAX;
    return nSeconds < -(INT_MAX / 1000) ? -INT_MAX : nSeconds * 1000;
}

// The routine of an abandoned thread may be parked in a suspension or may have missed its quit signal (the events
// were reset when it was abandoned): free it from both before waiting for it.
void AskToQuit(tagTHDINF* pRecord)
{
    __atomic_store_n(&pRecord->m_bQuit, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&pRecord->m_bSoftSuspend, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&pRecord->m_bHardSuspend, 0, __ATOMIC_RELEASE);
}

// True when no abandoned routine is left: none was, it has ended (bWait false), or it was waited for.
bool ReclaimThread(pthread_t* phAbandoned, bool bWait)
{
    if (!*phAbandoned)
        return true;
    if (bWait ? !clibJoinThread(*phAbandoned, nullptr) : pthread_tryjoin_np(*phAbandoned, nullptr) != 0)
        return false;
    *phAbandoned = 0;
    return true;
}

} // namespace

CLiteThread::CLiteThread(enumTHDKIND nKind, const char* lpszName, CMultiEvent* pSharedQuit)
    : m_pSharedQuit(pSharedQuit), m_hAbandoned(0)
{
    InitRecord(&m_thdinf, nKind, lpszName);
}

CLiteThread::~CLiteThread()
{
    ReclaimAbandoned(true);
}

bool CLiteThread::ReclaimAbandoned(bool bWait)
{
    if (!m_hAbandoned)
        return true;
    if (bWait) {
        AskToQuit(&m_thdinf);
        m_evQuit.Signal(TRUE, 1);
    }
    if (!ReclaimThread(&m_hAbandoned, bWait))
        return false;
    // Whatever the late routine signalled must not answer the next EndThread.
    m_evEnded.Reset();
    m_evQuit.Reset();
    m_thdinf.m_bQuit = 0;
    return true;
}

BOOL CLiteThread::BeginThread(ISysRSManager* pManager, CLIB_THREAD_ROUTINE pfnEntry, void* lpArgument)
{
    if (!CheckManager(pManager))
        return FALSE;
    // A routine given up on still uses this record and these events; a second one must not share them.
    if (!ReclaimAbandoned(false))
        return FALSE;
    return pManager->CreatePooledThread(&m_thdinf, pfnEntry, lpArgument);
}

BOOL CLiteThread::EndThread(ISysRSManager* pManager, int nSeconds)
{
    if (!CheckManager(pManager))
        return m_thdinf.m_hThread ? FALSE : TRUE;
    if (!m_thdinf.m_hThread)
        return TRUE;
    m_evQuit.Signal(FALSE, 1);
    if (nSeconds != 0 && nSeconds != -1 && !m_evEnded.WaitForSignal(WaitMilliseconds(nSeconds))) {
        const pthread_t hThread = m_thdinf.m_hThread;
        pManager->TerminatePooledThread(&m_thdinf, -1);
        m_evEnded.Reset();
        m_evQuit.Reset();
        m_thdinf.m_hThread = 0;
        m_hAbandoned = hThread;
        return FALSE;
    }
    pManager->JoinPooledThread(&m_thdinf);
    m_evEnded.Reset();
    m_evQuit.Reset();
    m_thdinf.m_hThread = 0;
    return TRUE;
}

void CLiteThread::SetQuitSignal()
{
    if (m_pSharedQuit)
        m_pSharedQuit->Signal(0, TRUE, 1);
    else
        m_evQuit.Signal(TRUE, 1);
}

CLiteThreadEx::CLiteThreadEx(int nEndedEvents, int nQuitEvents, BOOL bFlag, enumTHDKIND nKind,
                             const char* lpszName)
    : m_evEnded(nEndedEvents, bFlag), m_evQuit(nQuitEvents, bFlag), m_hAbandoned(0)
{
    InitRecord(&m_thdinf, nKind, lpszName);
}

CLiteThreadEx::~CLiteThreadEx()
{
    ReclaimAbandoned(true);
}

bool CLiteThreadEx::ReclaimAbandoned(bool bWait)
{
    if (!m_hAbandoned)
        return true;
    if (bWait) {
        AskToQuit(&m_thdinf);
        m_evQuit.Signal(0, TRUE, 1);
    }
    if (!ReclaimThread(&m_hAbandoned, bWait))
        return false;
    m_evEnded.Reset(0);
    m_evQuit.Reset(0);
    m_thdinf.m_bQuit = 0;
    return true;
}

BOOL CLiteThreadEx::BeginThread(ISysRSManager* pManager, CLIB_THREAD_ROUTINE pfnEntry, void* lpArgument)
{
    if (!CheckManager(pManager))
        return FALSE;
    if (!ReclaimAbandoned(false))
        return FALSE;
    return pManager->CreatePooledThread(&m_thdinf, pfnEntry, lpArgument);
}

BOOL CLiteThreadEx::EndThread(ISysRSManager* pManager, int nSeconds)
{
    if (!CheckManager(pManager))
        return m_thdinf.m_hThread ? FALSE : TRUE;
    if (!m_thdinf.m_hThread)
        return TRUE;
    m_evQuit.Signal(0, FALSE, 1);
    if (nSeconds != 0 && nSeconds != -1 && !m_evEnded.WaitForSingleSignal(0, WaitMilliseconds(nSeconds))) {
        const pthread_t hThread = m_thdinf.m_hThread;
        pManager->TerminatePooledThread(&m_thdinf, -1);
        m_evEnded.Reset(0);
        m_evQuit.Reset(0);
        m_thdinf.m_hThread = 0;
        m_hAbandoned = hThread;
        return FALSE;
    }
    pManager->JoinPooledThread(&m_thdinf);
    m_evEnded.Reset(0);
    m_evQuit.Reset(0);
    m_thdinf.m_hThread = 0;
    return TRUE;
}
