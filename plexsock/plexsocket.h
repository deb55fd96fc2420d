#pragma once
// Plex sockets: blocking connect, send, receive and close calls whose work runs as overlapped operations on the
// completion port of a CPlexSockModel, serviced by the model's own I/O threads. A partial send or receive is
// continued on the I/O thread; the caller wakes once: when the whole send is done, when at least the wanted bytes
// have arrived, on error, on time-out or on abort.
//
// Results: a byte count (or 0 for a connect), or a negative code: -17014 the model is not started, -17010 the
// call's time-out ran out, -17006 the socket was aborted, -17009 the host cannot be resolved, -17000 the wait
// ended otherwise, or minus a socket-layer code (-17008 closed under the operation, minus a system error).
//
// A call that times out or is aborted returns only once its operation has finished: nothing is written into the
// caller's buffer afterwards and no late completion satisfies the next call. After a time-out the socket is shut
// down; the caller closes it.

#include "clibmisc/mt.h"
#include "clibmisc/rsmanager.h"
#include "clibmiscadv/epolliocp.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>

constexpr int PLEX_ERR_TERMINATED = -17000;
constexpr int PLEX_ERR_ABORTED = -17006;
constexpr int PLEX_ERR_BADADDRESS = -17009;
constexpr int PLEX_ERR_TIMEOUT = -17010;
constexpr int PLEX_ERR_NOTSTARTED = -17014;

constexpr DWORD PLEX_MAX_THREADS = 32;

class IPlexSockModel;

class IPlexSock {
public:
    virtual bool IsOpen() = 0;
    virtual void SetConnTimeOut(int nSeconds) = 0;
    virtual void SetSendTimeOut(int nSeconds) = 0;
    virtual void SetRecvTimeOut(int nSeconds) = 0; // -1: no limit
    virtual void AbortOper() = 0;
    virtual int PlexConnect(const char* lpszHost, WORD nPort) = 0;
    virtual int PlexSend(const void* lpData, int nLength) = 0;
    virtual int PlexRecv(void* lpBuffer, int nWanted, int nCapacity) = 0;
    virtual void PlexClose() = 0;
    virtual ~IPlexSock() = default;
};

class IPlexSockModel {
public:
    virtual ISysRSManager* GetRSManager() = 0;
    virtual CIocpInst* GetSockIOCP() = 0;
    virtual void Register(IPlexSock* pSock) = 0;
    virtual void Unregister(IPlexSock* pSock) = 0;
    virtual bool IsStarted() = 0;
    virtual void AddPendingOper() = 0;
    virtual void DropPendingOper() = 0;
    virtual ~IPlexSockModel() = default;
};

class CPlexSock : public IPlexSock {
public:
    enum enumPLEXOPER : DWORD { PLEXOPER_CONNECT = 1, PLEXOPER_SEND = 2, PLEXOPER_RECV = 3 };

    // One operation slot; the completion record comes first so that the port hands back the slot itself.
    struct tagPLEXOVERLAPPED {
        tagOVERLAPPED m_Overlapped;
        DWORD m_nOper; // enumPLEXOPER
        int32_t m_nResult;
    };

    CPlexSock(IPlexSockModel* pModel, bool bFlag, void* lpContext);
    ~CPlexSock() override;
    CPlexSock(const CPlexSock&) = delete;
    CPlexSock& operator=(const CPlexSock&) = delete;

    bool IsOpen() override { return m_hSocket.load() != -1; }
    void SetConnTimeOut(int nSeconds) override { m_nConnTimeOut = nSeconds; }
    void SetSendTimeOut(int nSeconds) override { m_nSendTimeOut = nSeconds; }
    void SetRecvTimeOut(int nSeconds) override { m_nRecvTimeOut = nSeconds; }
    void AbortOper() override;
    int PlexConnect(const char* lpszHost, WORD nPort) override;
    int PlexSend(const void* lpData, int nLength) override;
    int PlexRecv(void* lpBuffer, int nWanted, int nCapacity) override;
    void PlexClose() override;

    bool GetFlag() const { return m_bFlag; }
    bool HasContext() const { return m_bContext; }

    // On an I/O thread (or the model's drain): one completion of this socket's operations.
    void HandleIocp(BOOL bSuccess, DWORD nBytes, DWORD nError, tagPLEXOVERLAPPED* pSlot);
    // Closes the descriptor so that whatever is still pending fails at once (the model's last resort on drain).
    void ForceClose();

private:
    enum { SIGNAL_ABORT = 0, SIGNAL_CONNECT = 1, SIGNAL_SEND = 2, SIGNAL_RECV = 3 };

    void RaisePending();
    void DropPending();
    // Issues a send or receive and waits for it.
    int StartOper(int nSignal, tagWSABUF& buffer, tagPLEXOVERLAPPED& slot, int nSeconds);
    // Waits for the operation's signal or the abort signal; a time-out or abort first ends the operation.
    int AwaitOper(int nSignal, tagPLEXOVERLAPPED& slot, int nSeconds);
    void Finish(int nSignal, tagPLEXOVERLAPPED& slot, int32_t nResult);
    // The rest of a partial send or receive, issued again from where the last piece ended.
    void ContinueOper(int nSignal, tagWSABUF& buffer, tagPLEXOVERLAPPED* pSlot, DWORD nBytes);
    // Queues a send or receive on the port; false with the error when it could not be.
    bool Issue(int nSignal, tagWSABUF& buffer, tagPLEXOVERLAPPED& slot, DWORD& nError);
    void CloseAndDrain();

    IPlexSockModel* m_pModel;
    bool m_bFlag;
    std::atomic<int> m_hSocket{-1};
    std::atomic<bool> m_bAborted{false};
    std::unique_ptr<CMultiEvent> m_pEvent;
    int m_nConnTimeOut = 5;
    int m_nSendTimeOut = 5;
    int m_nRecvTimeOut = 5;
    std::atomic<LONG> m_nPending{0};
    tagWSABUF m_SendBuf{};
    tagPLEXOVERLAPPED m_SendSlot{};
    tagWSABUF m_RecvBuf{};
    tagPLEXOVERLAPPED m_RecvSlot{};
    int32_t m_nSendTotal = 0;
    int32_t m_nRecvWanted = 0;
    int32_t m_nRecvGot = 0;
    bool m_bContext;
    // Guards the descriptor and the event against AbortOper and ForceClose from other threads.
    std::mutex m_handleLock;
};

class CPlexSockModel : public IPlexSockModel {
public:
    CPlexSockModel(ISysRSManager* pRSManager, DWORD nThreads);
    ~CPlexSockModel() override;
    CPlexSockModel(const CPlexSockModel&) = delete;
    CPlexSockModel& operator=(const CPlexSockModel&) = delete;

    bool Startup();
    void Shutdown();
    void Clearup();

    ISysRSManager* GetRSManager() override { return m_pRSManager; }
    CIocpInst* GetSockIOCP() override { return m_pPort; }
    void Register(IPlexSock* pSock) override;
    void Unregister(IPlexSock* pSock) override;
    bool IsStarted() override { return m_nRunning.load() != 0; }
    void AddPendingOper() override { m_nBusy.fetch_add(1); }
    void DropPendingOper() override { m_nBusy.fetch_sub(1); }

    DWORD GetThreadCount() const { return m_nThreads; }
    LONG GetRunningThreads() const { return m_nRunning.load(); }

private:
    struct tagPLEXTHREAD {
        tagTHDINF m_thdinf;
        std::atomic<bool> m_bStop{false};
        bool m_bCreated = false;
        CPlexSockModel* m_pModel = nullptr;
    };

    static void* RoutineSockEntry(void* lpArgument);
    void RoutineSock(tagPLEXTHREAD& thread);
    void Dispatch(BOOL bSuccess, DWORD nBytes, DWORD nError, uint64_t nKey, tagOVERLAPPED* pOverlapped);

    ISysRSManager* m_pRSManager;
    DWORD m_nThreads;
    CIocpInst* m_pPort = nullptr;
    tagPLEXTHREAD m_threads[PLEX_MAX_THREADS];
    std::atomic<LONG> m_nRunning{0};
    std::recursive_mutex m_lock; // the socket set
    std::unordered_set<IPlexSock*> m_sockets;
    std::atomic<LONG> m_nBusy{0};
};
