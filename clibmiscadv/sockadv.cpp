/*
 * Offers direct and queued socket calls with Windows-style signatures on top of the POSIX ones.
 * The direct calls go to the system and report through an optional DWORD, where 0 is success and
 * errno passes through Translate. The queued calls look up the socket's context in the
 * process-wide mapper and hand the operation to the CIocpInst it is bound to, so a socket must be
 * registered and bound first. A queued accept runs through a tagSOCKACCEPTER: open it, queue it,
 * bind the result with SocketUpdateAcceptExContext, then close the accepter.
 */
#include "clibmiscadv/sockadv.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

CSockCntxsMapper& Mapper()
{
    return CSockCntxsMapper::m_CntxsMapper;
}

DWORD Translate(int nErrno)
{
    // EINTR joins the would-block group, so an interrupted call looks like one to try again. Other
    // errno values pass through with their numbers unchanged.
    if (nErrno == EAGAIN || nErrno == EWOULDBLOCK || nErrno == EINPROGRESS || nErrno == EINTR)
        return IOCP_ERR_WOULDBLOCK;
    return DWORD(nErrno);
}

void SetError(DWORD* pError, DWORD nError)
{
    if (pError)
        *pError = nError;
}

// The result of a call that returns 0 on success, in the error convention.
BOOL CallResult(int nResult, DWORD* pError)
{
    SetError(pError, nResult == 0 ? 0 : Translate(errno));
    return nResult == 0 ? TRUE : FALSE;
}

// The socket options the transport sets for tuning and that are left to the kernel here: its numbers 0x1001, 0x1002
// and 0x1022 mean the buffer sizes and "no SIGPIPE", which every send here covers by itself.
bool IsIgnoredOption(int nLevel, int nOption)
{
    if (nOption == -1)
        return true;
    if (nLevel == IPPROTO_TCP && nOption == TCP_NODELAY)
        return true;
    if (nLevel == SOL_SOCKET)
        return nOption == SO_SNDBUF || nOption == SO_RCVBUF || nOption == 0x1001 || nOption == 0x1002 ||
               nOption == 0x1022;
    return false;
}

// A registered socket bound to a port, held by one reference; null (and 17002) otherwise.
tagSOCKCNTX* QueryBound(int hSocket, CIocpInst** ppIocp, DWORD* pError)
{
    tagSOCKCNTX* pCntx = Mapper().QueryBoundSockCntx(hSocket, ppIocp);
    if (!pCntx)
        SetError(pError, IOCP_ERR_BADHANDLE);
    return pCntx;
}

BOOL QueueOn(int hSocket, DWORD nKind, const tagWSABUF* pBuffer, tagSOCKACCEPTER* pAccepter,
             tagOVERLAPPED* pOverlapped, DWORD* pError)
{
    CIocpInst* pIocp = nullptr;
    tagSOCKCNTX* pCntx = QueryBound(hSocket, &pIocp, pError);
    if (!pCntx)
        return FALSE;
    // The reference taken by QueryBound is held across the queueing and given back whether or not
    // it succeeds; a new exit added after the null test must release it too.
    const BOOL bResult =
        pIocp->QueueSockOverlappedOper(pCntx, pOverlapped, nKind, pBuffer, pAccepter, pError);
    Mapper().ReleaseSockCntx(pCntx);
    return bResult;
}

void FetchAddress(int (*fn)(int, sockaddr*, socklen_t*), int hSocket, sockaddr_in6* lpAddr)
{
    if (!lpAddr)
        return;
    // Cleared first, so a failed call, such as getpeername on an unconnected socket, leaves an
    // all-zero address. An IPv4 address fills only the first 16 bytes of the record, so check the
    // family before reading it.
    memset(lpAddr, 0, sizeof(*lpAddr));
    socklen_t nLength = sizeof(*lpAddr);
    fn(hSocket, reinterpret_cast<sockaddr*>(lpAddr), &nLength);
}

} // namespace

int SocketStartup()
{
    return 0;
}

int SocketCleanup()
{
    return 0;
}

bool IsConnectExSupported()
{
    return true;
}

bool IsDisconnectExSupported()
{
    return true;
}

DWORD GetTcpHalfOpenLimits()
{
    return 0xFFFFFFFF;
}

DWORD GetSocketError()
{
    return Translate(errno);
}

int SocketOpenEx(int nFamily, bool bStream, bool bFlag, DWORD* pError)
{
    (void)bFlag;
    SetError(pError, 0);
    // Family 0 means IPv4. SOCK_CLOEXEC sets the flag in the same step as the creation, so a
    // program started meanwhile by another thread cannot inherit the descriptor.
    const int hSocket = socket(nFamily == 0 ? AF_INET : nFamily, (bStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC,
                               bStream ? IPPROTO_TCP : IPPROTO_UDP);
    if (hSocket < 0) {
        SetError(pError, Translate(errno));
        return -1;
    }
    if (!Mapper().CreateSockCntx(hSocket, pError)) {
        // Without a context the queued calls could not find the socket, so it is given up.
        close(hSocket);
        return -1;
    }
    return hSocket;
}

int SocketOpen(bool bStream, bool bFlag, DWORD* pError)
{
    return SocketOpenEx(AF_INET, bStream, bFlag, pError);
}

BOOL SocketSetOpt(int hSocket, int nLevel, int nOption, const void* lpValue, socklen_t nLength, DWORD* pError)
{
    SetError(pError, 0);
    if (IsIgnoredOption(nLevel, nOption))
        return TRUE;
    return CallResult(setsockopt(hSocket, nLevel, nOption, lpValue, nLength), pError);
}

BOOL SocketBind(int hSocket, const sockaddr* lpAddr, socklen_t nLength, DWORD* pError)
{
    return CallResult(bind(hSocket, lpAddr, nLength), pError);
}

BOOL SocketListen(int hSocket, DWORD* pError)
{
    // Accept handling starts only once the kernel is listening. A failure of StartAccept returns
    // FALSE but does not undo the listen, so the caller still has to close the socket.
    if (!CallResult(listen(hSocket, 128), pError))
        return FALSE;
    return Mapper().StartAccept(hSocket, pError);
}

BOOL SocketSetNonblock(int hSocket, bool bNonblock, DWORD* pError)
{
    int nFlag = bNonblock ? 1 : 0;
    return CallResult(ioctl(hSocket, FIONBIO, &nFlag), pError);
}

BOOL SocketConnect(int hSocket, const sockaddr* lpAddr, socklen_t nLength, DWORD* pError)
{
    // On a non-blocking socket FALSE with IOCP_ERR_WOULDBLOCK means the connect is under way
    // (EINPROGRESS), not that it failed.
    return CallResult(connect(hSocket, lpAddr, nLength), pError);
}

int SocketAccept(int hSocket, sockaddr* lpAddr, socklen_t* pLength, DWORD* pError)
{
    SetError(pError, 0);
    const int hAccepted = accept4(hSocket, lpAddr, pLength, SOCK_CLOEXEC);
    if (hAccepted < 0)
        SetError(pError, Translate(errno));
    return hAccepted;
}

int SocketSend(int hSocket, const void* lpData, int nLength, DWORD* pError)
{
    SetError(pError, 0);
    // A negative length becomes 0 here, as the cast to size_t would make it enormous. MSG_NOSIGNAL
    // turns a write to a closed connection into EPIPE instead of a SIGPIPE, which by default ends
    // the process. The count returned may be less than nLength.
    const ssize_t nSent = send(hSocket, lpData, size_t(nLength < 0 ? 0 : nLength), MSG_NOSIGNAL);
    if (nSent < 0)
        SetError(pError, Translate(errno));
    return int(nSent);
}

int SocketRecv(int hSocket, void* lpBuffer, int nSize, DWORD* pError)
{
    SetError(pError, 0);
    const ssize_t nRead = recv(hSocket, lpBuffer, size_t(nSize < 0 ? 0 : nSize), 0);
    if (nRead < 0)
        SetError(pError, Translate(errno));
    else if (nRead == 0)
        SetError(pError, IOCP_ERR_CLOSED);
    return int(nRead);
}

int SocketSendTo(int hSocket, const void* lpData, int nLength, const sockaddr* lpAddr, socklen_t nAddrLength,
                 DWORD* pError)
{
    SetError(pError, 0);
    const ssize_t nSent =
        sendto(hSocket, lpData, size_t(nLength < 0 ? 0 : nLength), MSG_NOSIGNAL, lpAddr, nAddrLength);
    if (nSent < 0)
        SetError(pError, Translate(errno));
    return int(nSent);
}

int SocketRecvFrom(int hSocket, void* lpBuffer, int nSize, sockaddr* lpAddr, socklen_t* pAddrLength, DWORD* pError)
{
    SetError(pError, 0);
    const ssize_t nRead = recvfrom(hSocket, lpBuffer, size_t(nSize < 0 ? 0 : nSize), 0, lpAddr, pAddrLength);
    if (nRead < 0)
        SetError(pError, Translate(errno));
    else if (nRead == 0)
        SetError(pError, IOCP_ERR_CLOSED);
    return int(nRead);
}

int SocketShut(int hSocket, int nHow)
{
    return shutdown(hSocket, nHow);
}

void SocketClose(int hSocket)
{
    // The mapper closes the descriptor along with its context. A bare close would leave the
    // context under a number the kernel may give to the next socket.
    Mapper().DestroyCntxAndClose(hSocket);
}

void SocketGetAddress(int hSocket, sockaddr_in6* lpLocal, sockaddr_in6* lpPeer)
{
    FetchAddress(getsockname, hSocket, lpLocal);
    FetchAddress(getpeername, hSocket, lpPeer);
}

BOOL SocketConnectEx(int hSocket, const sockaddr* lpAddr, socklen_t nLength, tagOVERLAPPED* pOverlapped,
                     DWORD* pError)
{
    SetError(pError, 0);
    int nFlag = 1;
    // Non-blocking mode has to come before connect, or the call could wait for the peer. An
    // immediate success and EINPROGRESS both go on to the queue, so the caller learns of the
    // connection by one route. The socket stays non-blocking afterwards.
    if (ioctl(hSocket, FIONBIO, &nFlag) != 0 || (connect(hSocket, lpAddr, nLength) != 0 && errno != EINPROGRESS)) {
        SetError(pError, Translate(errno));
        return FALSE;
    }
    return QueueOn(hSocket, CIocpInst::IOCPEVENT_CONNECT, nullptr, nullptr, pOverlapped, pError);
}

void SocketUpdateConnectExContext(int hSocket)
{
    (void)hSocket;
}

BOOL SocketDisconnectEx(int hSocket, tagOVERLAPPED* pOverlapped, DWORD* pError)
{
    (void)hSocket;
    (void)pOverlapped;
    SetError(pError, IOCP_ERR_UNSUPPORTED);
    return FALSE;
}

tagSOCKACCEPTER* SocketAccepterOpen(CIocpInst* pIocp, uint64_t nKey, DWORD dwValue, int nUnused, DWORD* pError)
{
    (void)nUnused;
    SetError(pError, 0);
    // The accepter starts without a socket (-1) and carries the CIocpInst and key that
    // SocketUpdateAcceptExContext binds with later. The caller owns it and frees it with
    // SocketAccepterClose.
    return new tagSOCKACCEPTER{pIocp, nKey, dwValue, -1};
}

BOOL SocketAcceptEx(int hListen, tagSOCKACCEPTER* pAccepter, void* lpBuffer, DWORD nLength,
                    tagOVERLAPPED* pOverlapped, DWORD* pError)
{
    (void)lpBuffer;
    (void)nLength;
    SetError(pError, 0);
    // The caller's buffer gets no address block; SocketGetAcceptExSockaddrs asks the accepted
    // socket itself instead.
    return QueueOn(hListen, CIocpInst::IOCPEVENT_ACCEPT, nullptr, pAccepter, pOverlapped, pError);
}

void SocketGetAcceptExSockaddrs(tagSOCKACCEPTER* pAccepter, void* lpBuffer, DWORD nLength, sockaddr_in6* lpLocal,
                                sockaddr_in6* lpPeer)
{
    (void)lpBuffer;
    (void)nLength;
    if (!pAccepter || pAccepter->m_hSocket < 0)
        return;
    SocketGetAddress(pAccepter->m_hSocket, lpLocal, lpPeer);
}

int SocketUpdateAcceptExContext(tagSOCKACCEPTER* pAccepter, int hListen, DWORD* pError)
{
    (void)hListen;
    SetError(pError, 0);
    if (!pAccepter || !pAccepter->m_pIocp || pAccepter->m_hSocket < 0) {
        SetError(pError, IOCP_ERR_BADHANDLE);
        return -1;
    }
    const int hSocket = pAccepter->m_hSocket;
    if (!Mapper().BindSockCntx(hSocket, pAccepter->m_pIocp, pAccepter->m_nKey, pError)) {
        Mapper().DestroyCntxAndClose(hSocket);
        // Cleared so that SocketAccepterClose does not close the same number again, which may
        // belong to a new socket by then.
        pAccepter->m_hSocket = -1;
        return -1;
    }
    tagSOCKCNTX* pCntx = Mapper().QuerySockCntx(hSocket);
    if (!pCntx) {
        Mapper().DestroyCntxAndClose(hSocket);
        pAccepter->m_hSocket = -1;
        SetError(pError, IOCP_ERR_BADHANDLE);
        return -1;
    }
    // The look-up only confirms that the context is still registered, so its reference goes
    // straight back. The accepter still holds the number as well: close it with bKeepSocket true,
    // or the socket returned here is closed too.
    Mapper().ReleaseSockCntx(pCntx);
    return hSocket;
}

void SocketAccepterClose(tagSOCKACCEPTER* pAccepter, bool bKeepSocket)
{
    if (!pAccepter)
        return;
    if (!bKeepSocket && pAccepter->m_hSocket >= 0)
        Mapper().DestroyCntxAndClose(pAccepter->m_hSocket);
    delete pAccepter;
}

BOOL SocketSendEx(int hSocket, const tagWSABUF* pBuffer, tagOVERLAPPED* pOverlapped, DWORD* pError)
{
    SetError(pError, 0);
    return QueueOn(hSocket, CIocpInst::IOCPEVENT_SEND, pBuffer, nullptr, pOverlapped, pError);
}

BOOL SocketRecvEx(int hSocket, const tagWSABUF* pBuffer, tagOVERLAPPED* pOverlapped, DWORD* pError)
{
    SetError(pError, 0);
    return QueueOn(hSocket, CIocpInst::IOCPEVENT_RECV, pBuffer, nullptr, pOverlapped, pError);
}

BOOL SocketSendToEx(int hSocket, const tagWSABUF* pBuffers, DWORD nCount, const sockaddr* lpAddr, socklen_t nLength,
                    tagOVERLAPPED* pOverlapped, DWORD* pError)
{
    (void)hSocket, (void)pBuffers, (void)nCount, (void)lpAddr, (void)nLength, (void)pOverlapped;
    // Nothing is queued, so no completion will follow for pOverlapped.
    SetError(pError, IOCP_ERR_UNSUPPORTED);
    return FALSE;
}

BOOL SocketRecvFromEx(int hSocket, const tagWSABUF* pBuffers, DWORD nCount, sockaddr* lpAddr, socklen_t* pLength,
                      tagOVERLAPPED* pOverlapped, DWORD* pError)
{
    (void)hSocket, (void)pBuffers, (void)nCount, (void)lpAddr, (void)pLength, (void)pOverlapped;
    SetError(pError, IOCP_ERR_UNSUPPORTED);
    return FALSE;
}
