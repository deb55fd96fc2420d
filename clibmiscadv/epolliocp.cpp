#include "clibmiscadv/epolliocp.h"

#include "rorezavo/clibdebug.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>
#include <vector>

namespace {

constexpr uint32_t kReadDirection = EPOLLIN | EPOLLRDHUP;
constexpr uint32_t kWriteDirection = EPOLLOUT;
constexpr int kMaxEvents = 64;
constexpr uint64_t kWakeTag = ~uint64_t(0);

uint64_t EventTag(const tagSOCKCNTX* pCntx)
{
    return uint64_t(uint32_t(pCntx->m_hSocket)) | (uint64_t(pCntx->m_nGeneration) << 32);
}

void FillDone(tagOVERLAPPED* pOverlapped, uint64_t nKey, bool bSuccess, DWORD nBytes, DWORD nError)
{
    pOverlapped->m_bDone = 1;
    pOverlapped->m_nKey = nKey;
    pOverlapped->m_bSuccess = bSuccess ? 1 : 0;
    pOverlapped->m_nBytes = nBytes;
    pOverlapped->m_nError = nError;
}

} // namespace

CSockCntxsMapper CSockCntxsMapper::m_CntxsMapper;

// ---------------------------------------------------------------------------------------------------------------
// The context map

CSockCntxsMapper::CSockCntxsMapper() = default;

CSockCntxsMapper::~CSockCntxsMapper()
{
    // Contexts still alive at exit (sockets never closed): their storage and descriptors go with the map.
    while (m_pHead) {
        tagSOCKCNTX* pCntx = m_pHead;
        m_pHead = pCntx->m_pNext;
        delete pCntx->m_pSockets;
        delete pCntx->m_tAccept;
        delete pCntx;
    }
}

tagSOCKCNTX* CSockCntxsMapper::Find(int hSocket) const
{
    auto it = m_map.find(hSocket);
    return it == m_map.end() ? nullptr : it->second;
}

BOOL CSockCntxsMapper::CreateSockCntx(int hSocket, DWORD* pError)
{
    if (pError)
        *pError = 0;
    std::lock_guard<std::mutex> lock(m_lock);
    if (hSocket < 0 || Find(hSocket)) {
        if (pError)
            *pError = IOCP_ERR_BADHANDLE;
        return FALSE;
    }
    auto* pCntx = new tagSOCKCNTX{};
    pCntx->m_pMapper = this;
    pCntx->m_hSocket = hSocket;
    pCntx->m_nRefs.store(1);
    pCntx->m_nGeneration = ++m_nGeneration;
    pCntx->m_bRegistered = true;
    pCntx->m_pNext = m_pHead;
    if (m_pHead)
        m_pHead->m_pPrev = pCntx;
    m_pHead = pCntx;
    m_map.emplace(hSocket, pCntx);
    return TRUE;
}

BOOL CSockCntxsMapper::BindSockCntx(int hSocket, CIocpInst* pIocp, uint64_t nKey, DWORD* pError)
{
    if (pError)
        *pError = 0;
    if (!pIocp || !pIocp->IsEpollMode()) {
        if (pError)
            *pError = IOCP_ERR_BADHANDLE;
        return FALSE;
    }
    tagSOCKCNTX* pCntx;
    CIocpInst* pOld;
    bool bListening;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        pCntx = Find(hSocket);
        if (!pCntx) {
            if (pError)
                *pError = IOCP_ERR_BADHANDLE;
            return FALSE;
        }
        pCntx->m_nRefs.fetch_add(1);
        pOld = pCntx->m_bBound ? pCntx->m_pIocp : nullptr;
        pCntx->m_bBound = true;
        pCntx->m_pIocp = pIocp;
        pCntx->m_nKey = nKey;
        bListening = pCntx->m_pSockets != nullptr;
    }
    if (pOld && pOld != pIocp)
        pOld->UnarmSocket(pCntx);
    pIocp->ArmSocket(pCntx, bListening);
    ReleaseSockCntx(pCntx);
    return TRUE;
}

tagSOCKCNTX* CSockCntxsMapper::QuerySockCntx(int hSocket)
{
    std::lock_guard<std::mutex> lock(m_lock);
    tagSOCKCNTX* pCntx = Find(hSocket);
    if (pCntx)
        pCntx->m_nRefs.fetch_add(1);
    return pCntx;
}

tagSOCKCNTX* CSockCntxsMapper::QueryBoundSockCntx(int hSocket, CIocpInst** ppIocp)
{
    std::lock_guard<std::mutex> lock(m_lock);
    tagSOCKCNTX* pCntx = Find(hSocket);
    if (!pCntx || !pCntx->m_bBound || !pCntx->m_pIocp)
        return nullptr;
    pCntx->m_nRefs.fetch_add(1);
    *ppIocp = pCntx->m_pIocp;
    return pCntx;
}

void CSockCntxsMapper::AddRefSockCntx(tagSOCKCNTX* pCntx)
{
    pCntx->m_nRefs.fetch_add(1);
}

void CSockCntxsMapper::ReleaseSockCntx(tagSOCKCNTX* pCntx)
{
    if (pCntx->m_nRefs.fetch_sub(1) != 1)
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (pCntx->m_pPrev)
            pCntx->m_pPrev->m_pNext = pCntx->m_pNext;
        else
            m_pHead = pCntx->m_pNext;
        if (pCntx->m_pNext)
            pCntx->m_pNext->m_pPrev = pCntx->m_pPrev;
    }
    if (pCntx->m_bCloseOnFree)
        close(pCntx->m_hSocket);
    delete pCntx->m_pSockets;
    delete pCntx->m_tAccept;
    delete pCntx;
}

void CSockCntxsMapper::DestroyCntxAndClose(int hSocket)
{
    tagSOCKCNTX* pCntx;
    CIocpInst* pIocp;
    std::thread* pAccept;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        pCntx = Find(hSocket);
        if (!pCntx)
            return;
        m_map.erase(hSocket);
        pCntx->m_bRegistered = false;
        pIocp = pCntx->m_bBound ? pCntx->m_pIocp : nullptr;
        pAccept = pCntx->m_tAccept;
        pCntx->m_tAccept = nullptr;
    }
    if (pIocp)
        pIocp->UnarmSocket(pCntx);
    shutdown(hSocket, SHUT_RDWR);
    if (pAccept) {
        // The shut-down listener ends the thread's accept; it finds the handle gone and leaves. Joined before the
        // descriptor is closed, so that it never accepts on a reused number.
        pAccept->join();
        delete pAccept;
    }
    std::deque<int> waiting;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (pCntx->m_pSockets)
            waiting.swap(*pCntx->m_pSockets);
        pCntx->m_bCloseOnFree = true;
    }
    for (int hAccepted : waiting)
        DestroyCntxAndClose(hAccepted);
    if (pIocp)
        pIocp->AbortCompletedOverlappeds(pCntx);
    ReleaseSockCntx(pCntx); // the registration's reference
}

BOOL CSockCntxsMapper::StartAccept(int hSocket, DWORD* pError)
{
    if (pError)
        *pError = 0;
    std::lock_guard<std::mutex> lock(m_lock);
    tagSOCKCNTX* pCntx = Find(hSocket);
    if (!pCntx)
        return TRUE;
    if (pCntx->m_pSockets || pCntx->m_tAccept) {
        clibReportVerify(__FILE__, __LINE__, pCntx->m_pSockets ? "pCntx->m_pSockets==NULL" : "pCntx->m_tAccept==0");
        return TRUE;
    }
    pCntx->m_pSockets = new std::deque<int>;
    pCntx->m_nRefs.fetch_add(1);
    try {
        pCntx->m_tAccept = new std::thread([this, pCntx] { AcceptThread(pCntx); });
    } catch (const std::system_error& error) {
        pCntx->m_nRefs.fetch_sub(1); // never the last: the registration holds one
        if (pError)
            *pError = DWORD(error.code().value());
        return FALSE;
    }
    return TRUE;
}

void CSockCntxsMapper::AcceptThread(tagSOCKCNTX* pCntx)
{
    const int hListen = pCntx->m_hSocket;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!pCntx->m_bRegistered)
                break;
        }
        const int hSocket = accept(hListen, nullptr, nullptr);
        if (hSocket < 0) {
            // A lasting failure (no descriptors left) must not turn into a busy loop.
            if (errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        DWORD nError = 0;
        if (!CreateSockCntx(hSocket, &nError)) {
            close(hSocket);
            continue;
        }
        int nFlags = 1;
        if (ioctl(hSocket, FIONBIO, &nFlags) != 0) {
            DestroyCntxAndClose(hSocket);
            continue;
        }
        PutAcceptedSocket(pCntx, hSocket);
    }
    ReleaseSockCntx(pCntx);
}

void CSockCntxsMapper::PutAcceptedSocket(tagSOCKCNTX* pCntx, int hSocket)
{
    CIocpInst* pIocp;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!pCntx->m_pSockets || !pCntx->m_bRegistered) {
            if (!pCntx->m_pSockets)
                clibReportVerify(__FILE__, __LINE__, "pCntx->m_pSockets!=NULL");
            // The listener is being closed: nobody will take this one.
            pCntx = nullptr;
        } else {
            pCntx->m_pSockets->push_back(hSocket);
            pIocp = pCntx->m_bBound ? pCntx->m_pIocp : nullptr;
        }
    }
    if (!pCntx) {
        DestroyCntxAndClose(hSocket);
        return;
    }
    if (pIocp) {
        bool bWake, bPoke = false;
        {
            std::lock_guard<std::mutex> lock(pIocp->m_lock);
            bWake = pIocp->QueueSockEvent(pCntx, SOCKREADY_ACCEPTED);
            if (bWake)
                bPoke = pIocp->PokeLocked();
        }
        if (bWake)
            pIocp->Wake(bPoke);
    }
}

int CSockCntxsMapper::GetAcceptedSocket(tagSOCKCNTX* pCntx)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!pCntx->m_pSockets || pCntx->m_pSockets->empty())
        return -1;
    const int hSocket = pCntx->m_pSockets->front();
    pCntx->m_pSockets->pop_front();
    return hSocket;
}

// ---------------------------------------------------------------------------------------------------------------
// The port

CIocpInst::CIocpInst(uint64_t nKey, DWORD nThreads, bool bEpollMode, DWORD nCapacity)
    : m_nKey(nKey), m_nCapacity(nCapacity), m_bEpollMode(bEpollMode)
{
    (void)m_nKey;
    (void)m_nCapacity;
    (void)nThreads; // the consumers wait on the sockets themselves
    if (!bEpollMode)
        return;
    m_hEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_hEpoll < 0)
        return;
    m_hWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Edge-triggered: every write reports once, so the consumer need not read the counter back to stop it
    // reporting again. Written at most once per wait on the sockets, the 64-bit counter never fills.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = kWakeTag;
    if (m_hWake < 0 || epoll_ctl(m_hEpoll, EPOLL_CTL_ADD, m_hWake, &event) != 0) {
        close(m_hEpoll);
        m_hEpoll = -1;
    }
}

CIocpInst::~CIocpInst()
{
    if (m_hEpoll >= 0)
        close(m_hEpoll);
    if (m_hWake >= 0)
        close(m_hWake);
    // References held by the lists go; the records themselves belong to their callers.
    std::deque<tagSOCKCNTX*> ready;
    tagOVERLAPPED* pCompleted;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ready.swap(m_ready);
        for (tagSOCKCNTX* pCntx : ready)
            pCntx->m_bQueued = false;
        pCompleted = m_pCompletedHead;
        m_pCompletedHead = m_pCompletedTail = nullptr;
    }
    for (tagSOCKCNTX* pCntx : ready)
        CSockCntxsMapper::m_CntxsMapper.ReleaseSockCntx(pCntx);
    for (tagOVERLAPPED* p = pCompleted; p;) {
        tagOVERLAPPED* pNext = p->m_pNext;
        if (tagSOCKCNTX* pCntx = p->m_pCntx) {
            p->m_pCntx = nullptr;
            CSockCntxsMapper::m_CntxsMapper.ReleaseSockCntx(pCntx);
        }
        p = pNext;
    }
}

void CIocpInst::ArmSocket(tagSOCKCNTX* pCntx, bool bListening)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (bListening) {
        // Sockets accepted before the binding were parked without an event: make them visible now.
        bool bWaiting;
        {
            std::lock_guard<std::mutex> mapLock(pCntx->m_pMapper->m_lock);
            bWaiting = pCntx->m_pSockets && !pCntx->m_pSockets->empty();
        }
        if (bWaiting && QueueSockEvent(pCntx, SOCKREADY_ACCEPTED)) {
            const bool bPoke = PokeLocked();
            lock.unlock();
            Wake(bPoke);
        }
        return;
    }
    // Registered once for both directions, edge-triggered: every arrival, freed send space or state change reports
    // once and leaves a sticky readiness bit, which only a receive or send told to wait clears again. A bit cleared
    // while an event is still on the way is set again by it (see m_nEvents), and an event raised meanwhile stays on
    // the epoll set's ready list until a consumer takes it, so nothing is missed without a re-arming call per read.
    // State as it is at registration reports at once.
    epoll_event event{};
    event.events = kReadDirection | kWriteDirection | EPOLLET;
    event.data.u64 = EventTag(pCntx);
    const int nOp = pCntx->m_bInEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(m_hEpoll, nOp, pCntx->m_hSocket, &event) == 0)
        pCntx->m_bInEpoll = true;
    else
        clibReportVerify(__FILE__, __LINE__, "pIocpInst->BindToKqueue(pCntx->m_hSocket,EVFILT_READ)");
}

void CIocpInst::UnarmSocket(tagSOCKCNTX* pCntx)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!pCntx->m_bInEpoll)
        return;
    if (epoll_ctl(m_hEpoll, EPOLL_CTL_DEL, pCntx->m_hSocket, nullptr) != 0)
        clibReportVerify(__FILE__, __LINE__, "pIocpInst->UnbindFromKqueue(pCntx->m_hSocket,EVFILT_READ)");
    pCntx->m_bInEpoll = false;
}

bool CIocpInst::QueueSockEvent(tagSOCKCNTX* pCntx, DWORD dwFlags)
{
    pCntx->m_dwReady |= dwFlags;
    ++pCntx->m_nEvents;
    if (pCntx->m_bQueued)
        return false;
    pCntx->m_bQueued = true;
    pCntx->m_nRefs.fetch_add(1);
    m_ready.push_back(pCntx);
    return true;
}

bool CIocpInst::PokeLocked()
{
    // Also with consumers asleep: one already notified may not have woken yet, and the work must not wait for
    // the next event on a socket.
    if (!m_bPolling || m_bPoked)
        return false;
    m_bPoked = true;
    return true;
}

void CIocpInst::Poke()
{
    const uint64_t nOne = 1;
    if (write(m_hWake, &nOne, sizeof(nOne)) < 0) {
        // Only a counter at its limit refuses, which a write per wait never reaches.
    }
}

void CIocpInst::Wake(bool bPoke, bool bAll)
{
    if (bAll)
        m_cond.NotifyAll();
    else
        m_cond.NotifyOne();
    if (bPoke)
        Poke();
}

bool CIocpInst::TakeEpollEvents(const epoll_event* pEvents, int nCount)
{
    CSockCntxsMapper& mapper = CSockCntxsMapper::m_CntxsMapper;
    bool bWoken = false;
    for (int i = 0; i < nCount; ++i) {
        const uint64_t nTag = pEvents[i].data.u64;
        if (nTag == kWakeTag) {
            bWoken = true;
            continue;
        }
        const int hSocket = int(uint32_t(nTag));
        const uint32_t nGeneration = uint32_t(nTag >> 32);
        tagSOCKCNTX* pCntx;
        {
            std::lock_guard<std::mutex> lock(mapper.m_lock);
            pCntx = mapper.Find(hSocket);
            // An event of a socket closed since, or of another one that took its number, is dropped: a closed
            // descriptor left the epoll set by itself.
            if (!pCntx || pCntx->m_nGeneration != nGeneration || pCntx->m_pIocp != this)
                continue;
            pCntx->m_nRefs.fetch_add(1);
        }
        const uint32_t nEvents = pEvents[i].events;
        DWORD dwFlags = 0;
        if (nEvents & EPOLLIN)
            dwFlags |= SOCKREADY_READ;
        if (nEvents & EPOLLOUT)
            dwFlags |= SOCKREADY_WRITE;
        // The end of the stream and an error are states, not arrivals: each reports once, so they stay noted until
        // a receive finds nothing more to read.
        if (nEvents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            dwFlags |= SOCKREADY_END;
        if (nEvents & (EPOLLERR | EPOLLHUP)) {
            // A failed connect or a reset completes what waits in either direction.
            dwFlags |= SOCKREADY_READ | SOCKREADY_WRITE;
        }
        bool bWake;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            bWake = QueueSockEvent(pCntx, dwFlags);
        }
        // A sleeping consumer takes a share of the work while this one does its own; woken once the lock is free,
        // so that it does not wake only to wait for it.
        if (bWake)
            m_cond.NotifyOne();
        mapper.ReleaseSockCntx(pCntx);
    }
    return bWoken;
}

BOOL CIocpInst::QueueSockOverlappedOper(tagSOCKCNTX* pCntx, tagOVERLAPPED* pOverlapped, DWORD nKind,
                                        const tagWSABUF* pBuffer, tagSOCKACCEPTER* pAccepter, DWORD* pError)
{
    if (pError)
        *pError = 0;
    pOverlapped->m_pCntx = pCntx;
    pOverlapped->m_pNext = nullptr;
    pOverlapped->m_nKind = nKind;
    pOverlapped->m_pData = pBuffer ? reinterpret_cast<BYTE*>(pBuffer->buf) : nullptr;
    pOverlapped->m_nLength = pBuffer ? pBuffer->len : 0;
    pOverlapped->m_pAccepter = pAccepter;
    pOverlapped->m_bDone = 0;
    pOverlapped->m_nKey = pCntx->m_nKey;
    pOverlapped->m_bSuccess = 1;
    pOverlapped->m_nBytes = 0;
    pOverlapped->m_nError = 0;
    bool bWake = true;
    bool bPoke = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        pCntx->m_nRefs.fetch_add(1);
        if (pCntx->m_bAborted) {
            // Its socket was closed between the look-up and now: fail it as if it had been pending.
            FillDone(pOverlapped, pAccepter ? pAccepter->m_nKey : pCntx->m_nKey, false, 0, IOCP_ERR_ABORTED);
            PutCompletedOverlapped(pOverlapped, true);
        } else {
            ++pCntx->m_nEvents;
            tagOVERLAPPED** ppTail = &pCntx->m_pPending;
            while (*ppTail)
                ppTail = &(*ppTail)->m_pNext;
            *ppTail = pOverlapped;
            bWake = !pCntx->m_bQueued;
            if (bWake) {
                pCntx->m_bQueued = true;
                pCntx->m_nRefs.fetch_add(1);
                m_ready.push_back(pCntx);
            }
        }
        if (bWake)
            bPoke = PokeLocked();
    }
    if (bWake)
        Wake(bPoke);
    return TRUE;
}

void CIocpInst::PutCompletedOverlapped(DWORD nBytes, uint64_t nKey)
{
    bool bPoke;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_posted.push_back({nBytes, nKey});
        bPoke = PokeLocked();
    }
    Wake(bPoke);
}

void CIocpInst::PutCompletedOverlapped(tagOVERLAPPED* pOverlapped, bool bLocked)
{
    std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
    if (!bLocked)
        lock.lock();
    pOverlapped->m_pNext = nullptr;
    if (m_pCompletedTail)
        m_pCompletedTail->m_pNext = pOverlapped;
    else
        m_pCompletedHead = pOverlapped;
    m_pCompletedTail = pOverlapped;
    if (!bLocked) {
        const bool bPoke = PokeLocked();
        lock.unlock();
        Wake(bPoke);
    }
}

tagOVERLAPPED* CIocpInst::PopCompletedLocked()
{
    tagOVERLAPPED* pOverlapped = m_pCompletedHead;
    if (pOverlapped) {
        m_pCompletedHead = pOverlapped->m_pNext;
        if (!m_pCompletedHead)
            m_pCompletedTail = nullptr;
        pOverlapped->m_pNext = nullptr;
    }
    return pOverlapped;
}

void CIocpInst::AbortLocked(tagSOCKCNTX* pCntx)
{
    pCntx->m_bAborted = true;
    while (tagOVERLAPPED* pOverlapped = pCntx->m_pPending) {
        pCntx->m_pPending = pOverlapped->m_pNext;
        const uint64_t nKey = pOverlapped->m_pAccepter ? pOverlapped->m_pAccepter->m_nKey : pCntx->m_nKey;
        FillDone(pOverlapped, nKey, false, 0, IOCP_ERR_ABORTED);
        PutCompletedOverlapped(pOverlapped, true);
    }
}

void CIocpInst::AbortCompletedOverlappeds(tagSOCKCNTX* pCntx)
{
    bool bPoke;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        AbortLocked(pCntx);
        bPoke = PokeLocked();
    }
    Wake(bPoke, true);
}

int CIocpInst::CompleteSockOverlapped(tagSOCKCNTX* pCntx, tagOVERLAPPED* pChain, DWORD& dwReady)
{
    int nDone = 0;
    const int hSocket = pCntx->m_hSocket;
    // MSG_DONTWAIT: readiness may be stale, and a socket bound while still blocking must not stall the consumer.
    for (tagOVERLAPPED* p = pChain; p; p = p->m_pNext) {
        if (p->m_bDone)
            continue;
        switch (p->m_nKind) {
        case IOCPEVENT_ACCEPT: {
            if (!(dwReady & SOCKREADY_ACCEPTED))
                break;
            const int hAccepted = pCntx->m_pMapper->GetAcceptedSocket(pCntx);
            if (p->m_pAccepter)
                p->m_pAccepter->m_hSocket = hAccepted;
            if (hAccepted < 0) {
                dwReady &= ~SOCKREADY_ACCEPTED;
                break;
            }
            FillDone(p, p->m_pAccepter ? p->m_pAccepter->m_nKey : pCntx->m_nKey, true, 0, 0);
            ++nDone;
            break;
        }
        case IOCPEVENT_CONNECT: {
            if (!(dwReady & (SOCKREADY_WRITE | SOCKREADY_READ)))
                break;
            int nError = 0;
            socklen_t nLength = sizeof(nError);
            if (getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &nError, &nLength) != 0)
                nError = errno;
            if (nError == 0) {
                // A socket bound before its connect reports itself hung up at once; that readiness is stale
                // until the connect has really finished.
                sockaddr_storage peer{};
                socklen_t nPeer = sizeof(peer);
                if (getpeername(hSocket, reinterpret_cast<sockaddr*>(&peer), &nPeer) != 0 && errno == ENOTCONN) {
                    // The finished connect reports by itself.
                    dwReady &= ~(SOCKREADY_WRITE | SOCKREADY_READ);
                    break;
                }
            }
            FillDone(p, pCntx->m_nKey, nError == 0, 0, DWORD(nError));
            ++nDone;
            break;
        }
        case IOCPEVENT_SEND: {
            if (!(dwReady & SOCKREADY_WRITE))
                break;
            // Interrupted calls are repeated: a readiness bit cleared for them would not be reported again.
            ssize_t nSent;
            do
                nSent = send(hSocket, p->m_pData, p->m_nLength, MSG_NOSIGNAL | MSG_DONTWAIT);
            while (nSent < 0 && errno == EINTR);
            if (nSent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    dwReady &= ~SOCKREADY_WRITE;
                    break;
                }
                FillDone(p, pCntx->m_nKey, false, 0, DWORD(errno));
            } else {
                FillDone(p, pCntx->m_nKey, true, DWORD(nSent), 0);
            }
            ++nDone;
            break;
        }
        case IOCPEVENT_RECV: {
            // Bytes that arrived before the other side closed are still read; only the end itself fails.
            if (!(dwReady & (SOCKREADY_READ | SOCKREADY_END)))
                break;
            ssize_t nRead;
            do
                nRead = recv(hSocket, p->m_pData, p->m_nLength, MSG_DONTWAIT);
            while (nRead < 0 && errno == EINTR);
            if (nRead < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    dwReady &= ~(SOCKREADY_READ | SOCKREADY_END);
                    break;
                }
                FillDone(p, pCntx->m_nKey, false, 0, DWORD(errno));
            } else if (nRead == 0 && p->m_nLength > 0) {
                FillDone(p, pCntx->m_nKey, false, 0, IOCP_ERR_CLOSED);
            } else {
                FillDone(p, pCntx->m_nKey, true, DWORD(nRead), 0);
                if (DWORD(nRead) < p->m_nLength) {
                    // Less than asked: the socket was most likely drained, and a next receive would only be
                    // told to wait. Waiting for readiness instead loses nothing: bytes that came after the
                    // receive looked raised an event of their own. An end or error already reported is still
                    // to be read, and would not report again.
                    dwReady &= ~SOCKREADY_READ;
                }
            }
            ++nDone;
            break;
        }
        default:
            break;
        }
    }
    return nDone;
}

BOOL CIocpInst::GetQueuedOverlappedResult(DWORD* pBytes, uint64_t* pKey, tagOVERLAPPED** ppOverlapped,
                                          DWORD nMilliseconds, DWORD* pError)
{
    if (pBytes)
        *pBytes = 0;
    if (pKey)
        *pKey = 0;
    if (ppOverlapped)
        *ppOverlapped = nullptr;
    if (pError)
        *pError = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    CSockCntxsMapper& mapper = CSockCntxsMapper::m_CntxsMapper;

    // Hands out one finished record; its context reference goes once the port lock is left.
    auto handOut = [&](std::unique_lock<std::mutex>& lock, tagOVERLAPPED* pOverlapped, tagSOCKCNTX* pReady) {
        tagSOCKCNTX* pCntx = pOverlapped->m_pCntx;
        pOverlapped->m_pCntx = nullptr;
        lock.unlock();
        if (pCntx)
            mapper.ReleaseSockCntx(pCntx);
        if (pReady)
            mapper.ReleaseSockCntx(pReady);
        if (pBytes)
            *pBytes = pOverlapped->m_nBytes;
        if (pKey)
            *pKey = pOverlapped->m_nKey;
        if (ppOverlapped)
            *ppOverlapped = pOverlapped;
        if (pError)
            *pError = pOverlapped->m_nError;
        return pOverlapped->m_bSuccess ? TRUE : FALSE;
    };

    bool bPolled = false; // this call has looked at the epoll set
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (!m_posted.empty()) {
            const tagPOSTED posted = m_posted.front();
            m_posted.pop_front();
            lock.unlock();
            if (pBytes)
                *pBytes = posted.m_nBytes;
            if (pKey)
                *pKey = posted.m_nKey;
            return TRUE;
        }
        if (tagOVERLAPPED* pOverlapped = PopCompletedLocked())
            return handOut(lock, pOverlapped, nullptr);

        while (!m_ready.empty()) {
            tagSOCKCNTX* pCntx = m_ready.front();
            m_ready.pop_front();
            int nMoved = 0;
            while (DWORD(pCntx->m_nEvents) != pCntx->m_nSeen) {
                pCntx->m_nSeen = DWORD(pCntx->m_nEvents);
                if (!pCntx->m_pPending || pCntx->m_dwReady == 0)
                    break;
                tagOVERLAPPED* pChain = pCntx->m_pPending;
                pCntx->m_pPending = nullptr;
                DWORD dwReady = pCntx->m_dwReady;
                lock.unlock();
                const int nDone = CompleteSockOverlapped(pCntx, pChain, dwReady);
                lock.lock();
                // Operations queued meanwhile go behind the ones that were walked.
                tagOVERLAPPED** ppTail = &pChain;
                while (*ppTail)
                    ppTail = &(*ppTail)->m_pNext;
                *ppTail = pCntx->m_pPending;
                pCntx->m_pPending = pChain;
                if (DWORD(pCntx->m_nEvents) == pCntx->m_nSeen)
                    pCntx->m_dwReady &= dwReady;
                if (nDone > 0) {
                    tagOVERLAPPED** pp = &pCntx->m_pPending;
                    while (*pp) {
                        tagOVERLAPPED* p = *pp;
                        if (p->m_bDone) {
                            *pp = p->m_pNext;
                            PutCompletedOverlapped(p, true);
                            ++nMoved;
                        } else {
                            pp = &p->m_pNext;
                        }
                    }
                }
                if (pCntx->m_bAborted && pCntx->m_pPending) {
                    AbortLocked(pCntx); // closed while its operations were out of the chain
                    m_cond.NotifyAll();
                    if (PokeLocked())
                        Poke();
                }
            }
            pCntx->m_bQueued = false;
            if (nMoved > 0 && m_pCompletedHead) {
                for (int i = 1; i < nMoved; ++i)
                    m_cond.NotifyOne();
                // The others are for sleeping consumers and the one waiting on the sockets.
                const bool bPoke = nMoved > 1 && PokeLocked();
                const BOOL bSuccess = handOut(lock, PopCompletedLocked(), pCntx);
                if (bPoke)
                    Poke();
                return bSuccess;
            }
            // Dropping the ready list's reference may free the context, which takes the map lock: allowed
            // under the port lock.
            mapper.ReleaseSockCntx(pCntx);
        }
        if (m_pCompletedHead)
            continue; // an abort above left results
        const auto now = std::chrono::steady_clock::now();
        const bool bExpired = nMilliseconds != IOCP_INFINITE && now >= deadline;
        if (m_hEpoll >= 0 && !m_bPolling && !(bExpired && bPolled)) {
            // Nothing to hand out: this consumer waits on the sockets itself (a call without time still looks once),
            // and a socket's readiness reaches it without passing through another thread.
            int nTimeout = -1;
            if (nMilliseconds != IOCP_INFINITE) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
                nTimeout = bExpired ? 0 : int(std::min<long long>(left, INT_MAX));
            }
            m_bPolling = true;
            lock.unlock();
            epoll_event events[kMaxEvents];
            const int nCount = epoll_wait(m_hEpoll, events, kMaxEvents, nTimeout);
            const bool bWoken = nCount > 0 && TakeEpollEvents(events, nCount);
            lock.lock();
            m_bPolling = false;
            if (bWoken)
                m_bPoked = false;
            bPolled = true;
            // A sleeping consumer takes over the waiting on the sockets while this one works or leaves.
            if (m_nSleeping > 0)
                m_cond.NotifyOne();
            continue;
        }
        if (bExpired) {
            lock.unlock();
            if (pError)
                *pError = IOCP_ERR_TIMEOUT;
            return FALSE;
        }
        ++m_nSleeping;
        bool bInTime = true;
        if (nMilliseconds == IOCP_INFINITE)
            m_cond.Wait(lock);
        else
            bInTime = m_cond.WaitUntil(lock, deadline);
        --m_nSleeping;
        if (!bInTime) {
            lock.unlock();
            if (pError)
                *pError = IOCP_ERR_TIMEOUT;
            return FALSE;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Flat interface

CIocpInst* IOCPCreate(uint64_t nKey, DWORD nThreads, DWORD nCapacity, bool bEpollMode, DWORD* pError)
{
    if (pError)
        *pError = 0;
    auto* pIocp = new CIocpInst(nKey, nThreads, bEpollMode, nCapacity);
    if (bEpollMode && !pIocp->IsEpollMode()) {
        delete pIocp;
        if (pError)
            *pError = IOCP_ERR_NOPORT;
        return nullptr;
    }
    return pIocp;
}

BOOL IOCPBind(int hSocket, CIocpInst* pIocp, uint64_t nKey, DWORD dwValue, DWORD* pError)
{
    (void)dwValue;
    if (pError)
        *pError = 0;
    if (hSocket == -1) {
        if (pError)
            *pError = IOCP_ERR_BADHANDLE;
        return FALSE;
    }
    return CSockCntxsMapper::m_CntxsMapper.BindSockCntx(hSocket, pIocp, nKey, pError);
}

BOOL IOCPGetQueuedCompletionStatus(CIocpInst* pIocp, DWORD* pBytes, uint64_t* pKey, tagOVERLAPPED** ppOverlapped,
                                   DWORD nMilliseconds, DWORD* pError)
{
    if (!pIocp) {
        if (pError)
            *pError = IOCP_ERR_BADHANDLE;
        return FALSE;
    }
    return pIocp->GetQueuedOverlappedResult(pBytes, pKey, ppOverlapped, nMilliseconds, pError);
}

BOOL IOCPPostQueuedCompletionStatus(CIocpInst* pIocp, DWORD nBytes, uint64_t nKey, tagOVERLAPPED* pOverlapped,
                                    DWORD* pError)
{
    if (pError)
        *pError = 0;
    if (!pIocp) {
        if (pError)
            *pError = IOCP_ERR_BADHANDLE;
        return FALSE;
    }
    if (!pOverlapped) {
        pIocp->PutCompletedOverlapped(nBytes, nKey);
        return TRUE;
    }
    *pOverlapped = tagOVERLAPPED{};
    pOverlapped->m_nKind = CIocpInst::IOCPEVENT_POSTED;
    FillDone(pOverlapped, nKey, true, nBytes, 0);
    pIocp->PutCompletedOverlapped(pOverlapped, false);
    return TRUE;
}

void IOCPClose(CIocpInst* pIocp)
{
    delete pIocp;
}
