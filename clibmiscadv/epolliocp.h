#pragma once
// Completion ports over epoll. A socket is registered in the process-wide context map when it is made, bound to a
// port with a 64-bit key, and overlapped operations (accept, connect, send, receive) are queued on its context.
// A consumer that finds nothing to hand out waits on the port's epoll set itself (one at a time; others sleep
// until woken) and turns its events into sticky readiness bits, so that a socket's readiness reaches the thread
// that does its I/O without a hand-over through another thread; the I/O itself runs on the consumer's thread
// inside GetQueuedOverlappedResult. Work queued while that consumer waits wakes it through the port's eventfd, and
// a sleeping consumer as well. A port starts no thread of its own. Every record handed back begins with a
// tagOVERLAPPED and stays owned by the caller, who keeps it alive until its completion has been taken.
//
// Locks: a port's lock may be held while the map lock is taken, never the reverse. No lock is held during recv,
// send, accept or getsockopt. Consumers are woken once the port lock is left, so that they do not wake only to wait
// for it.
//
// Codes: 17001 nothing arrived before the deadline, 17002 bad or unregistered handle, 17008 the operation was
// pending when its socket was closed, 17013 the port cannot be made; anything else is a system error number.

#include "rorezavo/waitcondition.h"
#include "rorezavo/wintypes.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

constexpr DWORD IOCP_ERR_TIMEOUT = 17001;
constexpr DWORD IOCP_ERR_BADHANDLE = 17002;
constexpr DWORD IOCP_ERR_PENDING = 17003;
constexpr DWORD IOCP_ERR_WOULDBLOCK = 17004;
constexpr DWORD IOCP_ERR_CLOSED = 17005;
constexpr DWORD IOCP_ERR_ABORTED = 17008;
constexpr DWORD IOCP_ERR_NOPORT = 17013;
constexpr DWORD IOCP_ERR_UNSUPPORTED = 17015;
constexpr DWORD IOCP_INFINITE = 0xFFFFFFFF;

struct epoll_event;
class CIocpInst;
class CSockCntxsMapper;
struct tagSOCKCNTX;

struct tagWSABUF {
    DWORD len;
    char* buf;
};

// Handed to one overlapped accept; the accepted socket lands in m_hSocket (-1 until then).
struct tagSOCKACCEPTER {
    CIocpInst* m_pIocp;
    uint64_t m_nKey;
    DWORD m_dwValue; // the caller's own, not interpreted
    int m_hSocket;
};

struct tagOVERLAPPED {
    tagSOCKCNTX* m_pCntx; // null for a posted completion, and once the completion has been taken
    tagOVERLAPPED* m_pNext;
    DWORD m_nKind; // CIocpInst::enumIOCPEVENT
    BYTE* m_pData;
    DWORD m_nLength;
    tagSOCKACCEPTER* m_pAccepter;
    BYTE m_bDone;
    uint64_t m_nKey;
    BYTE m_bSuccess;
    DWORD m_nBytes;
    DWORD m_nError;
};

// Readiness bits of a context.
constexpr DWORD SOCKREADY_ACCEPTED = 0x02;
constexpr DWORD SOCKREADY_WRITE = 0x08;
constexpr DWORD SOCKREADY_READ = 0x10;
constexpr DWORD SOCKREADY_END = 0x20;

// The context of one registered socket; owned by the map, freed with its last reference. The descriptor itself is
// closed only then, so that a consumer still doing I/O for a closed socket never reaches a reused descriptor.
struct tagSOCKCNTX {
    CSockCntxsMapper* m_pMapper;
    tagSOCKCNTX* m_pPrev; // the map's list of every live context
    tagSOCKCNTX* m_pNext;
    int m_hSocket;
    std::atomic<int32_t> m_nRefs;
    uint32_t m_nGeneration; // tells an epoll event of this context from one of an earlier socket with its number
    bool m_bRegistered;     // in the hash map (under the map lock)
    bool m_bCloseOnFree;    // unregistered by a close: the descriptor goes with the storage
    // Under the map lock.
    bool m_bBound;
    CIocpInst* m_pIocp;
    uint64_t m_nKey;
    std::deque<int>* m_pSockets; // listening sockets: accepted handles waiting for an accept
    std::thread* m_tAccept;
    // Under the port lock.
    int32_t m_nEvents;
    uint32_t m_nSeen;
    tagOVERLAPPED* m_pPending;
    DWORD m_dwReady;
    bool m_bQueued;
    bool m_bAborted; // its socket was closed: anything still or newly pending fails with 17008
    bool m_bInEpoll; // registered in its port's epoll set
};

class CSockCntxsMapper {
public:
    CSockCntxsMapper();
    virtual ~CSockCntxsMapper();
    CSockCntxsMapper(const CSockCntxsMapper&) = delete;
    CSockCntxsMapper& operator=(const CSockCntxsMapper&) = delete;

    static CSockCntxsMapper m_CntxsMapper;

    BOOL CreateSockCntx(int hSocket, DWORD* pError);
    BOOL BindSockCntx(int hSocket, CIocpInst* pIocp, uint64_t nKey, DWORD* pError);
    tagSOCKCNTX* QuerySockCntx(int hSocket); // with one more reference, or null
    // The same for a socket bound to a port, which is handed out as well.
    tagSOCKCNTX* QueryBoundSockCntx(int hSocket, CIocpInst** ppIocp);
    void AddRefSockCntx(tagSOCKCNTX* pCntx);
    void ReleaseSockCntx(tagSOCKCNTX* pCntx);
    // Unregisters, shuts down, ends the accept thread, closes waiting accepted sockets and fails pending
    // operations with 17008. A socket that is not registered is left alone.
    void DestroyCntxAndClose(int hSocket);
    BOOL StartAccept(int hSocket, DWORD* pError);
    void PutAcceptedSocket(tagSOCKCNTX* pCntx, int hSocket);
    int GetAcceptedSocket(tagSOCKCNTX* pCntx);

private:
    friend class CIocpInst;
    void AcceptThread(tagSOCKCNTX* pCntx);
    // With the map lock held: the context registered for the handle, or null.
    tagSOCKCNTX* Find(int hSocket) const;

    std::mutex m_lock;
    std::unordered_map<int, tagSOCKCNTX*> m_map;
    tagSOCKCNTX* m_pHead = nullptr;
    uint32_t m_nGeneration = 0;
};

class CIocpInst {
public:
    enum enumIOCPEVENT : DWORD {
        IOCPEVENT_ACCEPT = 2,
        IOCPEVENT_CONNECT = 4,
        IOCPEVENT_SEND = 8,
        IOCPEVENT_RECV = 16,
        IOCPEVENT_POSTED = 64,
    };

    CIocpInst(uint64_t nKey, DWORD nThreads, bool bEpollMode, DWORD nCapacity);
    virtual ~CIocpInst();
    CIocpInst(const CIocpInst&) = delete;
    CIocpInst& operator=(const CIocpInst&) = delete;

    bool IsEpollMode() const { return m_bEpollMode && m_hEpoll >= 0; }

    BOOL QueueSockOverlappedOper(tagSOCKCNTX* pCntx, tagOVERLAPPED* pOverlapped, DWORD nKind, const tagWSABUF* pBuffer,
                                 tagSOCKACCEPTER* pAccepter, DWORD* pError);
    void PutCompletedOverlapped(DWORD nBytes, uint64_t nKey);
    void PutCompletedOverlapped(tagOVERLAPPED* pOverlapped, bool bLocked);
    BOOL GetQueuedOverlappedResult(DWORD* pBytes, uint64_t* pKey, tagOVERLAPPED** ppOverlapped, DWORD nMilliseconds,
                                   DWORD* pError);

private:
    friend class CSockCntxsMapper;
    struct tagPOSTED {
        DWORD m_nBytes;
        uint64_t m_nKey;
    };

    // Turns epoll events into readiness (the consumer that waited for them, without the port lock); true when the
    // wake-up descriptor was among them.
    bool TakeEpollEvents(const epoll_event* pEvents, int nCount);
    // With the port lock held. True when the context joined the ready list: a consumer is to be woken once the lock
    // is left.
    bool QueueSockEvent(tagSOCKCNTX* pCntx, DWORD dwFlags);
    // With the port lock held, once work was queued for consumers: true when a consumer waits on the epoll set and
    // must be woken through the wake-up descriptor, which Poke does.
    // Wake notifies one sleeper (or every one) and pokes when told to, best once the lock is left.
    bool PokeLocked();
    void Poke();
    void Wake(bool bPoke, bool bAll = false);
    void AbortLocked(tagSOCKCNTX* pCntx);
    tagOVERLAPPED* PopCompletedLocked();
    // Without the port lock.
    void ArmSocket(tagSOCKCNTX* pCntx, bool bListening);
    void UnarmSocket(tagSOCKCNTX* pCntx);
    int CompleteSockOverlapped(tagSOCKCNTX* pCntx, tagOVERLAPPED* pChain, DWORD& dwReady);
    void AbortCompletedOverlappeds(tagSOCKCNTX* pCntx);

    uint64_t m_nKey;
    DWORD m_nCapacity;
    bool m_bEpollMode;
    std::mutex m_lock;
    CWaitCondition m_cond;
    int m_hEpoll = -1;
    int m_hWake = -1; // eventfd in the epoll set: wakes the consumer waiting on it
    // Under the port lock: a consumer waits in epoll_wait; the wake-up descriptor was written since and its
    // event not yet taken; consumers asleep on m_cond.
    bool m_bPolling = false;
    bool m_bPoked = false;
    int m_nSleeping = 0;
    std::deque<tagPOSTED> m_posted;
    std::deque<tagSOCKCNTX*> m_ready;
    tagOVERLAPPED* m_pCompletedHead = nullptr;
    tagOVERLAPPED* m_pCompletedTail = nullptr;
};

CIocpInst* IOCPCreate(uint64_t nKey, DWORD nThreads, DWORD nCapacity, bool bEpollMode, DWORD* pError);
BOOL IOCPBind(int hSocket, CIocpInst* pIocp, uint64_t nKey, DWORD dwValue, DWORD* pError);
BOOL IOCPGetQueuedCompletionStatus(CIocpInst* pIocp, DWORD* pBytes, uint64_t* pKey, tagOVERLAPPED** ppOverlapped,
                                   DWORD nMilliseconds, DWORD* pError);
BOOL IOCPPostQueuedCompletionStatus(CIocpInst* pIocp, DWORD nBytes, uint64_t nKey, tagOVERLAPPED* pOverlapped,
                                    DWORD* pError);
void IOCPClose(CIocpInst* pIocp);
