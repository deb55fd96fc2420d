// Plex sockets and their model.

#include "plexsock/plexsocket.h"

#include "clibmiscadv/netadv.h"
#include "clibmiscadv/sockadv.h"
#include "rorezavo/clibdebug.h"
#include "rorezavo/netaddr.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// "通讯线程(PLEX)" in GBK.
const char kThreadName[] = "\xCD\xA8\xD1\xB6\xCF\xDF\xB3\xCC(PLEX)";

// How long an abandoned operation may take to end after its socket was shut down before the descriptor is closed
// under it (a connect still handshaking may not notice a shutdown at once).
constexpr int kAbandonGraceMs = 1000;
// One wait of the drain loop in Shutdown. When it passes without a completion, the loop closes the
// descriptors of the sockets still registered.
constexpr int kDrainWaitMs = 1000;

void SleepMs(int nMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMilliseconds));
}

// Time-outs are kept in seconds, waits take milliseconds: 5 becomes 5000, 0 stays 0, and any
// negative value becomes -1, a wait without limit.
int WaitMs(int nSeconds)
{
    return nSeconds < 0 ? -1 : nSeconds * 1000;
}

} // namespace

// Opens no descriptor; PlexConnect does that. Registering lets the model's Shutdown reach this
// socket, and of lpContext only whether it was null is kept.
CPlexSock::CPlexSock(IPlexSockModel* pModel, bool bFlag, void* lpContext)
    : m_pModel(pModel), m_bFlag(bFlag), m_bContext(lpContext != nullptr)
{
    if (m_pModel)
        m_pModel->Register(this);
}

CPlexSock::~CPlexSock()
{
    // Unregister takes the lock that Shutdown holds while it walks the set, so once it returns no
    // walk can meet a half-destroyed socket.
    if (m_pModel)
        m_pModel->Unregister(this);
    // Must come before the event is released: Finish signals through m_pEvent, and the drain in
    // here waits until the last HandleIocp has let go of this object.
    PlexClose();
    std::lock_guard<std::mutex> lock(m_handleLock);
    m_pEvent.reset();
}

void CPlexSock::RaisePending()
{
    // Two counts are kept: the model's tells Shutdown when its drain is over, the socket's tells
    // CloseAndDrain. Callers raise them before issuing, because the completion may run on an I/O
    // thread before the issuing call has returned.
    m_pModel->AddPendingOper();
    m_nPending.fetch_add(1);
}

void CPlexSock::DropPending()
{
    // The model's count goes first. Once m_nPending reaches zero a waiting destructor may go on
    // and free this object, so that decrement has to be the last access to a member.
    m_pModel->DropPendingOper();
    m_nPending.fetch_sub(1);
}

void CPlexSock::CloseAndDrain()
{
    // The handle is forgotten before it is closed: once closed its number may be reused by another socket, which
    // an abort from another thread must never shut down.
    ForceClose(); // anything pending fails with 17008
    // The count falls when HandleIocp ends, so this wait relies on the model's threads, or the
    // drain in Shutdown, still serving the port.
    while (m_nPending.load() > 0)
        SleepMs(10);
}

void CPlexSock::PlexClose()
{
    CloseAndDrain();
}

void CPlexSock::ForceClose()
{
    std::lock_guard<std::mutex> lock(m_handleLock);
    // The exchange hands the descriptor to one caller only, so closing from AwaitOper, from the
    // model's drain and from PlexClose still closes it once.
    const int hSocket = m_hSocket.exchange(-1);
    if (hSocket != -1)
        SocketClose(hSocket);
}

// Wakes a waiting call and shuts the link down, but leaves the descriptor open: closing it stays
// with PlexClose or the next PlexConnect.
void CPlexSock::AbortOper()
{
    std::lock_guard<std::mutex> lock(m_handleLock);
    // There is no event before the first connect, nor while PlexConnect is replacing it.
    if (m_pEvent)
        m_pEvent->Signal(SIGNAL_ABORT, TRUE, 4);
    const int hSocket = m_hSocket.load();
    // Shuts down at most once per connection; PlexConnect clears the flag. With no descriptor the
    // exchange is skipped and the flag stays as it was.
    if (hSocket != -1 && !m_bAborted.exchange(true))
        SocketShut(hSocket, SHUT_RDWR);
}

int CPlexSock::PlexConnect(const char* lpszHost, WORD nPort)
{
    if (!m_pModel || !m_pModel->IsStarted())
        return PLEX_ERR_NOTSTARTED;
    // The earlier connection must be fully drained here, since its completions still use m_pEvent
    // and m_SendSlot, which are both reused below.
    CloseAndDrain();
    {
        std::lock_guard<std::mutex> lock(m_handleLock);
        m_pEvent.reset();
    }

    const tagIPV6 target = LookupHostIp(lpszHost ? lpszHost : "", true);
    if (IsNoHostIp(target))
        return PLEX_ERR_BADADDRESS;
    const int nFamily = IsIPv4(target) ? AF_INET : AF_INET6;
    DWORD nError = 0;
    const int hSocket = SocketOpenEx(nFamily, true, false, &nError);
    if (hSocket < 0)
        return -int(nError);
    {
        // Flag, event and descriptor change together under the lock, so an abort from another
        // thread finds either no connection or a complete new one. The new event carries no signal
        // over from the previous connection.
        std::lock_guard<std::mutex> lock(m_handleLock);
        m_bAborted.store(false);
        m_pEvent = std::make_unique<CMultiEvent>(4, FALSE);
        m_hSocket.store(hSocket);
    }

    // Close resets the link at once instead of lingering.
    const linger sLinger{1, 0};
    // A refused option is only reported; the connect goes on without it, here and for the two
    // options below.
    if (!SocketSetOpt(hSocket, SOL_SOCKET, SO_LINGER, &sLinger, sizeof(sLinger), &nError))
        clibReportVerify(__FILE__, __LINE__,
                         "SocketSetOpt(m_hSocket,SOL_SOCKET,SO_LINGER,(const char*)&sLinger,size_of(sLinger),"
                         "&dwLastError)");
    const int iActivate = 1;
    if (!SocketSetOpt(hSocket, SOL_SOCKET, SO_REUSEADDR, &iActivate, sizeof(iActivate), &nError))
        clibReportVerify(__FILE__, __LINE__,
                         "SocketSetOpt(m_hSocket,SOL_SOCKET,SO_REUSEADDR,(const char*)&iActivate,"
                         "size_of(iActivate),&dwLastError)");
    const BYTE bNoDelay = 1;
    if (!SocketSetOpt(hSocket, IPPROTO_TCP, TCP_NODELAY, &bNoDelay, sizeof(bNoDelay), &nError))
        clibReportVerify(__FILE__, __LINE__,
                         "SocketSetOpt(m_hSocket,IPPROTO_TCP,TCP_NODELAY,(const char *)&bNoDelay,"
                         "size_of(bNoDelay),&dwLastError)");

    sockaddr_in6 any;
    DWORD nAnyLength = 0;
    IPv6ToSockAddrEx(tagIPV6{}, 0, nFamily, &any, nAnyLength);
    // Binds to the unspecified address of the target's family, with port 0 so that the system
    // picks one. A failure from here on leaves the descriptor in m_hSocket, and IsOpen answers
    // true until PlexClose or the next PlexConnect.
    if (!SocketBind(hSocket, reinterpret_cast<const sockaddr*>(&any), socklen_t(nAnyLength), &nError))
        return -int(nError);
    CIocpInst* pPort = m_pModel->GetSockIOCP();
    // The completion key is this object's address, which Dispatch casts back to a CPlexSock. The
    // socket must therefore outlive every operation it has queued.
    if (!IOCPBind(hSocket, pPort, uint64_t(reinterpret_cast<uintptr_t>(this)), 0, &nError))
        return -int(nError);

    sockaddr_in6 peer;
    DWORD nPeerLength = 0;
    IPv6ToSockAddrEx(target, nPort, nFamily, &peer, nPeerLength);
    memset(&m_SendSlot, 0, sizeof(m_SendSlot));
    // A connect borrows the send slot, so a connect and a send must not be in flight on one socket
    // at the same time.
    m_SendSlot.m_nOper = PLEXOPER_CONNECT;
    RaisePending();
    // IOCP_ERR_PENDING means the connect is queued, and its completion will drop the count. After
    // any other error no completion is expected, so the count is dropped here.
    if (!SocketConnectEx(hSocket, reinterpret_cast<const sockaddr*>(&peer), socklen_t(nPeerLength),
                         &m_SendSlot.m_Overlapped, &nError) &&
        nError != IOCP_ERR_PENDING) {
        DropPending();
        return -int(nError);
    }
    return AwaitOper(SIGNAL_CONNECT, m_SendSlot, m_nConnTimeOut);
}

int CPlexSock::PlexSend(const void* lpData, int nLength)
{
    if (!m_pModel || !m_pModel->IsStarted())
        return PLEX_ERR_NOTSTARTED;
    if (nLength <= 0)
        return 0;
    memset(&m_SendSlot, 0, sizeof(m_SendSlot));
    m_SendSlot.m_nOper = PLEXOPER_SEND;
    m_SendBuf.len = DWORD(nLength);
    // The caller's memory is used directly, not copied, which is why AwaitOper may not return
    // while the operation is alive. The cast only fits the buffer type shared with receives; a
    // send does not write through it.
    m_SendBuf.buf = static_cast<char*>(const_cast<void*>(lpData));
    // Kept apart because ContinueOper shrinks m_SendBuf.len: 10000 bytes sent as 6000 and 4000
    // still report 10000.
    m_nSendTotal = nLength;
    return StartOper(SIGNAL_SEND, m_SendBuf, m_SendSlot, m_nSendTimeOut);
}

int CPlexSock::PlexRecv(void* lpBuffer, int nWanted, int nCapacity)
{
    if (!m_pModel || !m_pModel->IsStarted())
        return PLEX_ERR_NOTSTARTED;
    if (!lpBuffer || nCapacity <= 0)
        return 0;
    memset(&m_RecvSlot, 0, sizeof(m_RecvSlot));
    m_RecvSlot.m_nOper = PLEXOPER_RECV;
    m_RecvBuf.len = DWORD(nCapacity);
    m_RecvBuf.buf = static_cast<char*>(lpBuffer);
    // Clamped to 1..nCapacity: with a capacity of 100, a wanted 0 becomes 1, 50 stays 50 and 500
    // becomes 100. Without the upper bound a full buffer would be continued with a length of zero.
    m_nRecvWanted = nWanted < 1 ? 1 : (nWanted < nCapacity ? nWanted : nCapacity);
    m_nRecvGot = 0;
    return StartOper(SIGNAL_RECV, m_RecvBuf, m_RecvSlot, m_nRecvTimeOut);
}

int CPlexSock::StartOper(int nSignal, tagWSABUF& buffer, tagPLEXOVERLAPPED& slot, int nSeconds)
{
    RaisePending();
    DWORD nError = 0;
    if (!Issue(nSignal, buffer, slot, nError)) {
        DropPending();
        return -int(nError);
    }
    return AwaitOper(nSignal, slot, nSeconds);
}

int CPlexSock::AwaitOper(int nSignal, tagPLEXOVERLAPPED& slot, int nSeconds)
{
    const int indexes[2] = {SIGNAL_ABORT, nSignal};
    // Yields the signal that was taken, or a negative value when the time ran out. Finish stores
    // the result before it signals, so m_nResult is complete when the operation's own signal is
    // seen.
    const int nTaken = m_pEvent->WaitForMultiSignal(indexes, 2, WaitMs(nSeconds));
    if (nTaken == nSignal)
        return slot.m_nResult;
    // Timed out or aborted: the operation must end before the caller gets its buffer back, and its signal is
    // taken here so that the next call does not find it.
    {
        std::lock_guard<std::mutex> lock(m_handleLock);
        const int hSocket = m_hSocket.load();
        if (hSocket != -1) {
            // Marks the shutdown as done, so that a later AbortOper does not repeat it.
            m_bAborted.store(true);
            SocketShut(hSocket, SHUT_RDWR);
        }
    }
    // The shutdown normally ends the operation within the grace period. If not, closing the
    // descriptor makes it fail, and the second wait has no limit because the caller's buffer must
    // not be released earlier. A 5-second time-out can thus take 6 seconds or a little more.
    if (!m_pEvent->WaitForSingleSignal(nSignal, kAbandonGraceMs)) {
        ForceClose();
        m_pEvent->WaitForSingleSignal(nSignal, -1);
    }
    // The answer follows the first wait: an operation that still succeeds during the grace period
    // is reported as aborted or timed out all the same.
    if (nTaken == SIGNAL_ABORT)
        return PLEX_ERR_ABORTED;
    return nTaken < 0 ? PLEX_ERR_TIMEOUT : PLEX_ERR_TERMINATED;
}

void CPlexSock::Finish(int nSignal, tagPLEXOVERLAPPED& slot, int32_t nResult)
{
    slot.m_nResult = nResult;
    m_pEvent->Signal(nSignal, TRUE, 1);
}

void CPlexSock::ContinueOper(int nSignal, tagWSABUF& buffer, tagPLEXOVERLAPPED* pSlot, DWORD nBytes)
{
    // Moves past the finished piece: after 6000 of 10000 bytes, buf advances by 6000 and len
    // becomes 4000.
    buffer.buf += nBytes;
    buffer.len -= nBytes;
    // HandleIocp has not yet dropped the count of the finished piece, so it goes from 1 to 2 and
    // back to 1. It never touches zero in mid-transfer, which would let CloseAndDrain return too
    // early.
    RaisePending();
    DWORD nError = 0;
    if (!Issue(nSignal, buffer, *pSlot, nError)) {
        DropPending();
        // No further completion will come to wake the caller, so the error is delivered here. It
        // replaces the count of bytes already moved.
        Finish(nSignal, *pSlot, -int32_t(nError));
    }
}

bool CPlexSock::Issue(int nSignal, tagWSABUF& buffer, tagPLEXOVERLAPPED& slot, DWORD& nError)
{
    // Under the handle lock, so that a close on another thread cannot hand the number to a new socket between
    // reading it and queueing on it.
    std::lock_guard<std::mutex> lock(m_handleLock);
    const int hSocket = m_hSocket.load();
    const BOOL bIssued = nSignal == SIGNAL_RECV ? SocketRecvEx(hSocket, &buffer, &slot.m_Overlapped, &nError)
                                                : SocketSendEx(hSocket, &buffer, &slot.m_Overlapped, &nError);
    // Immediate success and pending are treated alike: in both cases the completion arrives
    // through the port and drops the count there.
    return bIssued || nError == IOCP_ERR_PENDING;
}

void CPlexSock::HandleIocp(BOOL bSuccess, DWORD nBytes, DWORD nError, tagPLEXOVERLAPPED* pSlot)
{
    if (pSlot->m_nOper == PLEXOPER_RECV) {
        // The port reports the other side's close as an error of its own: it is the end of the data.
        if (!bSuccess && nError == IOCP_ERR_CLOSED) {
            bSuccess = TRUE;
            nBytes = 0;
        }
        if (!bSuccess) {
            Finish(SIGNAL_RECV, *pSlot, -int32_t(nError));
        } else if (nBytes == 0) {
            // Ends short of the wanted count: with 40 of 100 wanted bytes received the call
            // returns 40, and with none it returns 0.
            Finish(SIGNAL_RECV, *pSlot, m_nRecvGot);
        } else {
            m_nRecvGot += int32_t(nBytes);
            if (m_nRecvGot >= m_nRecvWanted) {
                Finish(SIGNAL_RECV, *pSlot, m_nRecvGot);
            } else {
                ContinueOper(SIGNAL_RECV, m_RecvBuf, pSlot, nBytes);
            }
        }
    } else if (pSlot->m_nOper == PLEXOPER_SEND) {
        if (!bSuccess || nBytes == 0) {
            // A completion of zero bytes ends the send with 0 instead of issuing the same
            // remainder again and again.
            Finish(SIGNAL_SEND, *pSlot, bSuccess ? 0 : -int32_t(nError));
        } else if (nBytes >= m_SendBuf.len) {
            Finish(SIGNAL_SEND, *pSlot, m_nSendTotal);
        } else {
            ContinueOper(SIGNAL_SEND, m_SendBuf, pSlot, nBytes);
        }
    } else if (pSlot->m_nOper == PLEXOPER_CONNECT) {
        if (bSuccess)
            SocketUpdateConnectExContext(m_hSocket.load());
        // A failure that carries no error number is given IOCP_ERR_CLOSED, since minus zero would
        // read as a successful connect.
        Finish(SIGNAL_CONNECT, *pSlot, bSuccess ? 0 : -int32_t(nError ? nError : IOCP_ERR_CLOSED));
    }
    // The last touch of this socket: its owner may destroy it once the count is down.
    DropPending();
}

// Only prepares the thread records; port and threads come with Startup. The count is capped
// because m_threads is a fixed array of PLEX_MAX_THREADS entries.
CPlexSockModel::CPlexSockModel(ISysRSManager* pRSManager, DWORD nThreads)
    : m_pRSManager(pRSManager), m_nThreads(nThreads > PLEX_MAX_THREADS ? PLEX_MAX_THREADS : nThreads)
{
    for (auto& thread : m_threads) {
        memset(&thread.m_thdinf, 0, sizeof(thread.m_thdinf));
        thread.m_thdinf.m_nKind = THDKIND_R;
        thread.m_thdinf.m_bSuspendable = 1;
        thread.m_thdinf.m_nSize = sizeof(thread.m_thdinf);
        strncpy(thread.m_thdinf.m_szName, kThreadName, sizeof(thread.m_thdinf.m_szName) - 1);
        thread.m_pModel = this;
    }
}

CPlexSockModel::~CPlexSockModel()
{
    Clearup();
}

// Fails only when the port cannot be created. Threads that do not start are reported and taken off
// the count; if none starts, the answer is still true but IsStarted is false.
bool CPlexSockModel::Startup()
{
    if (m_pPort != nullptr) {
        // Started again after a shutdown without a clear-up: the sockets stay bound to this port, so it is kept,
        // but quit messages the last threads left behind would end the new ones at once.
        clibReportVerify(__FILE__, __LINE__, "m_hSockIOCP==NULL");
        for (;;) {
            DWORD nBytes = 0, nError = 0;
            uint64_t nKey = 0;
            tagOVERLAPPED* pOverlapped = nullptr;
            const BOOL bSuccess = IOCPGetQueuedCompletionStatus(m_pPort, &nBytes, &nKey, &pOverlapped, 0, &nError);
            // A real completion must be delivered even now, or its counts would stay raised and
            // its caller asleep. A quit message succeeds without a record, matches neither branch
            // and is thereby discarded; the zero wait ends the loop once the port is empty.
            if (pOverlapped)
                Dispatch(bSuccess, nBytes, nError, nKey, pOverlapped);
            else if (!bSuccess)
                break;
        }
    } else {
        DWORD nError = 0;
        m_pPort = IOCPCreate(uint64_t(reinterpret_cast<uintptr_t>(this)), m_nThreads, 2048, true, &nError);
        if (!m_pPort)
            return false;
    }
    // Counted before the threads start, so that one ending early never takes the count below zero.
    m_nRunning.store(LONG(m_nThreads));
    for (DWORD i = 0; i < m_nThreads; ++i) {
        tagPLEXTHREAD& thread = m_threads[i];
        thread.m_bStop.store(false);
        thread.m_bCreated = m_pRSManager->CreatePooledThread(&thread.m_thdinf, RoutineSockEntry, &thread) != FALSE;
        if (!thread.m_bCreated) {
            clibReportVerify(__FILE__, __LINE__, "bThreadCreateOK");
            m_nRunning.fetch_sub(1);
        }
    }
    return true;
}

void* CPlexSockModel::RoutineSockEntry(void* lpArgument)
{
    auto* pThread = static_cast<tagPLEXTHREAD*>(lpArgument);
    pThread->m_pModel->RoutineSock(*pThread);
    return nullptr;
}

void CPlexSockModel::Dispatch(BOOL bSuccess, DWORD nBytes, DWORD nError, uint64_t nKey,
                              tagOVERLAPPED* pOverlapped)
{
    auto* pSock = reinterpret_cast<CPlexSock*>(uintptr_t(nKey));
    if (pSock && pOverlapped)
        pSock->HandleIocp(bSuccess, nBytes, nError, reinterpret_cast<CPlexSock::tagPLEXOVERLAPPED*>(pOverlapped));
}

void CPlexSockModel::RoutineSock(tagPLEXTHREAD& thread)
{
    for (;;) {
        m_pRSManager->AwaitingPooledThread(&thread.m_thdinf);
        DWORD nBytes = 0, nError = 0;
        uint64_t nKey = 0;
        tagOVERLAPPED* pOverlapped = nullptr;
        // Waits up to 10 seconds; a time-out only marks the thread idle and the loop goes round
        // again.
        const BOOL bSuccess = IOCPGetQueuedCompletionStatus(m_pPort, &nBytes, &nKey, &pOverlapped, 10000, &nError);
        if (bSuccess && !pOverlapped)
            break; // the quit message
        if (pOverlapped) {
            m_pRSManager->ActivatePooledThread(&thread.m_thdinf, 0, "<IO>");
            Dispatch(bSuccess, nBytes, nError, nKey, pOverlapped);
            m_pRSManager->DeactivatePooledThread(&thread.m_thdinf);
            // A busy thread may leave here without taking its quit message from the port. Such
            // leftovers are what Startup clears out.
            if (thread.m_bStop.load())
                break;
        } else if (nError == IOCP_ERR_TIMEOUT) {
            m_pRSManager->MakeIdlePooledThread(&thread.m_thdinf);
        } else {
            m_pRSManager->JournalFatalError(int(nError));
        }
    }
    m_nRunning.fetch_sub(1);
}

void CPlexSockModel::Register(IPlexSock* pSock)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_sockets.insert(pSock);
}

void CPlexSockModel::Unregister(IPlexSock* pSock)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_sockets.erase(pSock);
}

// Runs in order: stop and join the threads, abort the sockets, then serve the port from this
// thread until nothing is pending. The port stays open, and a repeated call finds nothing left to
// stop or join.
void CPlexSockModel::Shutdown()
{
    if (m_pPort && m_nRunning.load() > 0) {
        for (DWORD i = 0; i < m_nThreads; ++i) {
            // The flag stops a thread that is dispatching, the message wakes one that is waiting.
            // One message is posted per configured thread.
            m_threads[i].m_bStop.store(true);
            DWORD nError = 0;
            IOCPPostQueuedCompletionStatus(m_pPort, 0, 0, nullptr, &nError);
        }
        while (m_nRunning.load() > 0)
            SleepMs(10);
    }
    m_nRunning.store(0);
    for (DWORD i = 0; i < m_nThreads; ++i) {
        if (m_threads[i].m_bCreated) {
            m_pRSManager->JoinPooledThread(&m_threads[i].m_thdinf);
            // Cleared so that a second Shutdown, such as the one from the destructor, does not
            // join the thread again.
            m_threads[i].m_bCreated = false;
        }
    }

    // Held to the end of the drain, so no socket can leave the set and be destroyed while it may
    // still be aborted or force-closed.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (IPlexSock* pSock : m_sockets)
        pSock->AbortOper();
    // With the I/O threads gone, the completions caused by the aborts are dispatched here, which
    // also wakes the callers blocked in AwaitOper.
    while (m_pPort && m_nBusy.load() > 0) {
        DWORD nBytes = 0, nError = 0;
        uint64_t nKey = 0;
        tagOVERLAPPED* pOverlapped = nullptr;
        const BOOL bSuccess =
            IOCPGetQueuedCompletionStatus(m_pPort, &nBytes, &nKey, &pOverlapped, kDrainWaitMs, &nError);
        if (pOverlapped) {
            Dispatch(bSuccess, nBytes, nError, nKey, pOverlapped);
        } else if (!bSuccess && nError == IOCP_ERR_TIMEOUT) {
            // Something ignores the shutdown (a connect still handshaking): its descriptor goes, so it fails.
            for (IPlexSock* pSock : m_sockets) {
                // The set holds the interface, but ForceClose belongs to CPlexSock.
                if (auto* pPlex = dynamic_cast<CPlexSock*>(pSock))
                    pPlex->ForceClose();
            }
        }
    }
}

void CPlexSockModel::Clearup()
{
    // The port may be closed only after this, when no thread waits on it and no operation is
    // pending. Clearing the pointer makes a repeated call harmless and lets Startup create a new
    // port.
    Shutdown();
    if (m_pPort) {
        IOCPClose(m_pPort);
        m_pPort = nullptr;
    }
}
