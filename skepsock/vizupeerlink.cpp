// The peer's link: connecting (straight or through proxy hops), accepting one connection, and ending the socket
// with every transaction it holds completed exactly once.

#include "skepsock/vizupeer.h"

#include "clibmiscadv/netadv.h"
#include "clibmiscadv/sockadv.h"
#include "rorezavo/clibdebug.h"
#include "skepsock/vizumodel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {


// A null source becomes an empty string. Text longer than the target is cut to nSize - 1
// characters and still ends in a zero, so the copied members are readable as strings in either
// case.
void CopyText(char* lpszTarget, size_t nSize, const char* lpszSource)
{
    std::snprintf(lpszTarget, nSize, "%s", lpszSource ? lpszSource : "");
}

// The socket address of the family (0: the address's own).
socklen_t MakeSockAddr(const tagIPV6& addr, WORD nPort, sockaddr_in6& sa, int nFamily = 0)
{
    std::memset(&sa, 0, sizeof(sa));
    // A forced family wins over the look of the address. ConnectEx needs that for the wildcard
    // address, which is all zeros and does not by itself say which family the socket has.
    if (nFamily == AF_INET || (nFamily == 0 && IsIPv4(addr))) {
        auto* pIn = reinterpret_cast<sockaddr_in*>(&sa);
        // The IPv4 form is laid over the start of the larger IPv6 structure. The returned length
        // tells the system which of the two it is given, so callers must pass that length on and
        // not sizeof(sa).
        pIn->sin_family = AF_INET;
        pIn->sin_port = htons(nPort);
        // A tagIPV6 keeps an IPv4 address in its last four bytes, hence the offset of 12.
        std::memcpy(&pIn->sin_addr, addr.m_cbAddr + 12, 4);
        return sizeof(sockaddr_in);
    }
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(nPort);
    std::memcpy(&sa.sin6_addr, addr.m_cbAddr, 16);
    return sizeof(sockaddr_in6);
}

// "local address,port-remote address,port"; the local address.
tagIPV6 FormatConnection(const sockaddr_in6& local, const sockaddr_in6& remote, char* lpszText, size_t nSize)
{
    char szLocal[48] = {}, szRemote[48] = {};
    const tagIPV6 localAddr = SockAddrToIPv6(&local);
    IPv6ToString(localAddr, szLocal, sizeof(szLocal));
    IPv6ToString(SockAddrToIPv6(&remote), szRemote, sizeof(szRemote));
    // Reading sin6_port is right for IPv4 as well, because both socket address structures hold the
    // port at the same place.
    std::snprintf(lpszText, nSize, "%.47s,%d-%.47s,%d", szLocal, int(ntohs(local.sin6_port)), szRemote,
                  int(ntohs(remote.sin6_port)));
    return localAddr;
}

// The options of a new socket, in their order; false with the error of the first one refused.
bool ApplySocketOptions(int hSocket, const tagVIZUPEEROPT& opt, DWORD& nError)
{
    const int nOn = 1;
    if (opt.m_bLinger) {
        // Linger on with a time of 0 makes close drop unsent data and reset the connection instead
        // of ending it gracefully.
        const linger value{1, 0};
        if (!SocketSetOpt(hSocket, SOL_SOCKET, SO_LINGER, &value, sizeof(value), &nError))
            return false;
    }
    if (opt.m_bReuseAddr && !SocketSetOpt(hSocket, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn), &nError))
        return false;
    if (opt.m_bNoDelay && !SocketSetOpt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn), &nError))
        return false;
    // A size below 1 leaves the system's own buffer size in place. The same holds for the receive
    // buffer below.
    if (opt.m_nSendBuf >= 1 &&
        !SocketSetOpt(hSocket, SOL_SOCKET, SO_SNDBUF, &opt.m_nSendBuf, sizeof(opt.m_nSendBuf), &nError))
        return false;
    if (opt.m_nRecvBuf >= 1 &&
        !SocketSetOpt(hSocket, SOL_SOCKET, SO_RCVBUF, &opt.m_nRecvBuf, sizeof(opt.m_nRecvBuf), &nError))
        return false;
    return true; // sends never raise SIGPIPE here: every send passes MSG_NOSIGNAL
}

} // namespace

// Tunnel mode 0 with null SSL arguments means ConnectEx builds no tunnel and leaves the stored SSL
// settings zeroed.
BOOL CVizuPeer::Connect(const char* lpszHost, const char* lpszAddress, WORD nPort, DWORD dwCallerValue,
                        CVizuCaller* pCaller)
{
    return ConnectEx(lpszHost, lpszAddress, nPort, enumTCPTUNNELMODE(0), nullptr, nullptr, nullptr, dwCallerValue,
                     pCaller);
}

// TRUE means only that the connect was posted; the outcome comes later through
// OnSocketConnectingFired. On FALSE the transaction has already been completed as failed, except
// when none could be allocated, in which case the caller gets no completion at all.
BOOL CVizuPeer::ConnectEx(const char* lpszHost, const char* lpszAddress, WORD nPort, enumTCPTUNNELMODE eMode,
                          const tagSSLOPTIONS* pOptions, const tagSSLCERT* pCert, const tagSSLPARAM* pParam,
                          DWORD dwCallerValue, CVizuCaller* pCaller)
{
    CAutoLock lock(&m_lock);
    // A peer that is connecting or connected refuses a second connect. The refusal gets a
    // transaction of its own, completed at once with code 2, and neither m_pConnecting nor the
    // running link is touched.
    if (m_hSocket != -1 || m_pConnecting) {
        tagSKEPTRANSACTION* pTrans =
            m_pModel->DbgAllocTransaction(m_dwPeerId, SKEPTT_CONNECT, dwCallerValue, __FILE__, __LINE__);
        if (!pTrans)
            return FALSE;
        pTrans->m_eIoEvent = 1;
        m_pModel->OnTransactionInqueue(pTrans, this, pCaller);
        SetTransactionFinAndSignal(pTrans, SKEPFS_FAILED, SKEPEK_TRANSPORT, 2, nullptr);
        return FALSE;
    }
    // A peer object can be used again after its link has ended. Each new attempt takes a fresh id
    // before its transaction is allocated, so that the transaction carries the new id.
    m_dwPeerId = m_pModel->GeneratePeerID();
    tagSKEPTRANSACTION* pTrans =
        m_pModel->DbgAllocTransaction(m_dwPeerId, SKEPTT_CONNECT, dwCallerValue, __FILE__, __LINE__);
    if (!pTrans)
        return FALSE;
    m_pModel->OnTransactionInqueue(pTrans, this, pCaller);
    // From here on a failure goes through ConnectFailedLocked, which finds the transaction to
    // complete through m_pConnecting. An early return without that call would leave the peer busy
    // and the caller waiting.
    m_pConnecting = pTrans;
    pTrans->m_eIoEvent = 3;
    m_tConnectStart = m_pModel->NowMilliseconds();
    // The strings are copied because the proxy steps read them again long after this call has
    // returned.
    CopyText(m_szHost, sizeof(m_szHost), lpszHost);
    CopyText(m_szAddress, sizeof(m_szAddress), lpszAddress);
    m_nPort = nPort;
    m_eTunnelMode = eMode;
    // Zeroing first keeps the settings of an earlier connect from surviving when the caller passes
    // null for one of these.
    ZeroSSLOptions(&m_SSLOptions);
    ZeroSSLCert(&m_SSLCert);
    ZeroSSLParam(&m_SSLParam);
    if (pOptions)
        CopySSLOptions(&m_SSLOptions, pOptions);
    if (pCert)
        CopySSLCert(&m_SSLCert, pCert);
    if (pParam)
        CopySSLParam(&m_SSLParam, pParam);

    // Only mode 3 needs a tunnel object. One left from an earlier connect is deleted first, and
    // the new one is created before a socket is opened, so a refusal here has no socket to close.
    if (eMode == 3) {
        if (m_pTunnel) {
            m_pModel->DeleteTCPTunnel(m_pTunnel);
            m_pTunnel = nullptr;
        }
        bool bSystemError = false;
        TClibStr strText;
        m_pTunnel = m_pModel->NewTCPTunnel(m_szHost, m_szAddress, nPort, eMode, &m_SSLOptions, &m_SSLCert,
                                           &m_SSLParam, &bSystemError, &strText);
        if (!m_pTunnel) {
            ConnectFailedLocked(bSystemError ? SKEPEK_SYSTEM : SKEPEK_TRANSPORT,
                                bSystemError ? SKEP_ERR_NOTUNNEL : 24, strText);
            return FALSE;
        }
    }

    // ProxyCheckAnswer stores a reported address only while this one is all zeros, so it has to be
    // cleared for each connect.
    std::memset(&m_ProxyReportedAddr, 0, sizeof(m_ProxyReportedAddr));
    // A negative hop means no proxy, and the socket goes straight to the target. Otherwise it goes
    // to the first hop, and the event number carries that hop: hop 1 gives 10 + 23 * 1 + 1 = 34.
    const int nHop = FirstProxyHop(m_PeerOpt);
    const char* lpszTarget = nHop < 0 ? m_szAddress : m_PeerOpt.m_szProxyHost[nHop];
    const WORD nTargetPort = nHop < 0 ? nPort : m_PeerOpt.m_naProxyPort[nHop];
    const DWORD eConnectEvent = nHop < 0 ? VIZU_EVT_CONNECT_POSTED : VIZU_FIRST_PROXYEVT + 23 * DWORD(nHop) + 1;
    const tagIPV6 target = LookupHostIp(lpszTarget, true);
    if (IsNoHostIp(target)) {
        ConnectFailedLocked(SKEPEK_SYSTEM, SKEP_ERR_BADADDRESS, nullptr);
        return FALSE;
    }
    DWORD nError = 0;
    m_hSocket = SocketOpenEx(IsIPv4(target) ? AF_INET : AF_INET6, true, false, &nError);
    if (m_hSocket < 0) {
        // The rest of the class tests for exactly -1 as the sign of no socket, so other negative
        // results are brought to that value before the failure is handled.
        m_hSocket = -1;
        ConnectFailedLocked(SKEPEK_SYSTEM, nError, nullptr);
        return FALSE;
    }
    pTrans->m_eIoEvent = 4;
    if (!ApplySocketOptions(m_hSocket, m_PeerOpt, nError)) {
        ConnectFailedLocked(SKEPEK_SYSTEM, nError, nullptr);
        return FALSE;
    }
    pTrans->m_eIoEvent = eConnectEvent - 1;
    sockaddr_in6 sa;
    const socklen_t nLength = MakeSockAddr(target, nTargetPort, sa);
    pTrans->m_eIoEvent = eConnectEvent;
    sockaddr_in6 any;
    // The wildcard address with port 0 lets the system choose the local end. Its family is given
    // explicitly because it must match the socket opened for the target.
    const socklen_t nAnyLength = MakeSockAddr(tagIPV6{}, 0, any, IsIPv4(target) ? AF_INET : AF_INET6);
    // Milliseconds are split into seconds and microseconds: 2,500 ms becomes 2 s and 500,000 us.
    timeval timeout{long(m_PeerOpt.m_nConnectTimeout / 1000), long(m_PeerOpt.m_nConnectTimeout % 1000) * 1000};
    // The chain stops at the first call that fails, so nError still belongs to that call when it
    // is reported.
    if (!SocketBind(m_hSocket, reinterpret_cast<const sockaddr*>(&any), nAnyLength, &nError) ||
        !m_pModel->BindPeerSocket(m_hSocket, m_dwRoutingKey.load(), &nError) ||
        !SocketSetOpt(m_hSocket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout), &nError) ||
        !SocketSetOpt(m_hSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout), &nError)) {
        ConnectFailedLocked(SKEPEK_SYSTEM, nError, nullptr);
        return FALSE;
    }
    // The registration comes before the connect because the completion may arrive before
    // SocketConnectEx has returned. If the post fails outright no completion will come, and the
    // registration is withdrawn; IOCP_ERR_PENDING is the normal case and counts as success.
    m_pModel->RegisterPendingOvl(this, pTrans);
    if (!SocketConnectEx(m_hSocket, reinterpret_cast<const sockaddr*>(&sa), nLength, &pTrans->m_Overlapped,
                         &nError) &&
        nError != IOCP_ERR_PENDING) {
        m_pModel->UnRegisterAbortPendingOvl(pTrans);
        ConnectFailedLocked(SKEPEK_SYSTEM, nError, nullptr);
        return FALSE;
    }
    return TRUE;
}

void CVizuPeer::OnSocketConnectingFired(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError)
{
    (void)nBytes;
    // A completion can arrive after the attempt was ended, when m_pConnecting is null or already
    // belongs to a newer attempt. Going on would act on the wrong connection.
    if (pTrans != m_pConnecting)
        return;
    if (!bSuccess) {
        // A failure that brings no error number is reported as closed by the peer, so a failed
        // connect does not carry the code 0.
        ConnectFailedLocked(SKEPEK_SYSTEM, nError ? nError : SKEP_ERR_PEERCLOSED, nullptr);
        return;
    }
    sockaddr_in6 local{}, remote{};
    SocketGetAddress(m_hSocket, &local, &remote);
    m_LocalAddr = FormatConnection(local, remote, m_szConnection, sizeof(m_szConnection));
    GetLocalMachineUniMacWithIP(m_LocalAddr, m_LocalMac);
    const int nHop = FirstProxyHop(m_PeerOpt);
    // With a proxy the socket has only reached the first hop. The same transaction stays in
    // m_pConnecting and carries the handshake, and the caller hears nothing until
    // ConnectCompletedHandler or a failure.
    if (nHop >= 0)
        ProxyHandler(pTrans, nHop);
    else
        ConnectCompletedHandler();
}

// Shared by connect and accept. The peer is marked connected and has its link transaction before
// the caller's transaction completes, so whoever reacts to that completion finds the link ready.
void CVizuPeer::LinkUpLocked()
{
    m_eState.store(SKEPPS_CONNECTED);
    m_tLastActivity = m_tLastRecv = m_tLastSend = m_pModel->NowMilliseconds();
    // The minimum keeps the unsigned subtraction from wrapping if the clock has gone back. A start
    // of 5,000 gives 250 at 5,250, but 0 at 4,990.
    m_nConnectDuration = DWORD(m_tLastActivity - std::min(m_tLastActivity, m_tConnectStart));
    // This transaction stands for the link itself, with the peer as its own caller. It stays open
    // until CancelPendingIoAndEndSocket completes it; if it cannot be allocated, the link runs
    // without it.
    tagSKEPTRANSACTION* pLink = m_pModel->DbgAllocTransaction(m_dwPeerId, SKEPTT_LINK, 0, __FILE__, __LINE__);
    if (pLink) {
        m_pModel->OnTransactionInqueue(pLink, this, this);
        m_pLink = pLink;
    }
    tagSKEPTRANSACTION* pDone = m_pConnecting;
    // Cleared before the completion is signalled, since a later teardown would otherwise complete
    // the same transaction a second time.
    m_pConnecting = nullptr;
    SetTransactionFinAndSignal(pDone, SKEPFS_NORMAL, SKEPEK_NONE, 0, nullptr);
}

// Runs once the way to the target is open, directly or after the last hop. The connect transaction
// ends here, so bytes left in its answer message must first move to a receive transaction or they
// would be lost.
void CVizuPeer::ConnectCompletedHandler()
{
    tagSKEPMSG* pLeft = m_pConnecting->m_pAnsMsg;
    if (pLeft && pLeft->m_cbDone > 0) {
        m_pReceiving = m_pModel->DbgAllocTransaction(m_dwPeerId, SKEPTT_RECEIVE, 0, __FILE__, __LINE__);
        tagSKEPMSG* pMsg = m_pReceiving ? m_pReceiving->m_pAnsMsg : nullptr;
        // A receive transaction whose buffer could not grow is already in m_pReceiving, so the
        // failure path releases it along with the rest.
        if (!pMsg || (pMsg->m_nBufSize < pLeft->m_cbDone && !m_pModel->EnlargeMsg(pMsg, pLeft->m_cbDone, 0))) {
            ConnectFailedLocked(SKEPEK_TRANSPORT, 22, nullptr);
            return;
        }
        std::memcpy(pMsg->m_pBuf, pLeft->m_pBuf, pLeft->m_cbDone);
        pMsg->m_cbDone = pLeft->m_cbDone;
        pLeft->m_cbDone = pLeft->m_cbReady = 0;
    }
    LinkUpLocked();
    // Bytes that followed a proxy's answer are the server's first data: frame them before the first read.
    SocketTrySendRecv(false, true);
}

// Listens for a single connection, with the same contract as ConnectEx: TRUE means the accept is
// posted, and OnSocketAcceptingFired brings the result.
BOOL CVizuPeer::Accept(const char* lpszAddress, WORD nPort, int nFamily, DWORD dwCallerValue, CVizuCaller* pCaller)
{
    CAutoLock lock(&m_lock);
    if (m_hSocket != -1 || m_pConnecting) {
        tagSKEPTRANSACTION* pTrans =
            m_pModel->DbgAllocTransaction(m_dwPeerId, SKEPTT_ACCEPT, dwCallerValue, __FILE__, __LINE__);
        if (!pTrans)
            return FALSE;
        pTrans->m_eIoEvent = 2;
        m_pModel->OnTransactionInqueue(pTrans, this, pCaller);
        SetTransactionFinAndSignal(pTrans, SKEPFS_FAILED, SKEPEK_TRANSPORT, 2, nullptr);
        return FALSE;
    }
    m_dwPeerId = m_pModel->GeneratePeerID();
    tagSKEPTRANSACTION* pTrans =
        m_pModel->DbgAllocTransaction(m_dwPeerId, SKEPTT_ACCEPT, dwCallerValue, __FILE__, __LINE__);
    if (!pTrans)
        return FALSE;
    m_pModel->OnTransactionInqueue(pTrans, this, pCaller);
    m_pConnecting = pTrans;
    pTrans->m_eIoEvent = 3;
    CopyText(m_szAddress, sizeof(m_szAddress), lpszAddress);
    m_nPort = nPort;
    const tagIPV6 addr = LookupHostIp(m_szAddress, false);
    DWORD nError = 0;
    m_hSocket = SocketOpenEx(nFamily, true, false, &nError);
    if (m_hSocket < 0) {
        m_hSocket = -1;
        ConnectFailedLocked(SKEPEK_SYSTEM, nError, nullptr);
        return FALSE;
    }
    pTrans->m_eIoEvent = 4;
    sockaddr_in6 sa;
    // A family of 0 would make MakeSockAddr go by the address, so it is turned into AF_INET here.
    const socklen_t nLength = MakeSockAddr(addr, nPort, sa, nFamily == 0 ? AF_INET : nFamily);
    // Each following step runs only if the one before succeeded. nError therefore keeps the first
    // error, and the event number tells which step it came from.
    bool bOk = ApplySocketOptions(m_hSocket, m_PeerOpt, nError);
    if (bOk) {
        pTrans->m_eIoEvent = 5;
        bOk = SocketBind(m_hSocket, reinterpret_cast<const sockaddr*>(&sa), nLength, &nError);
    }
    if (bOk) {
        pTrans->m_eIoEvent = 6;
        bOk = SocketListen(m_hSocket, &nError);
    }
    if (bOk) {
        pTrans->m_eIoEvent = VIZU_EVT_ACCEPT_POSTED;
        bOk = m_pModel->BindPeerSocket(m_hSocket, m_dwRoutingKey.load(), &nError) &&
              (m_pAccepter = m_pModel->AccecptNewSocket(m_dwRoutingKey.load(), nFamily, &nError)) != nullptr;
    }
    if (bOk) {
        m_pModel->RegisterPendingOvl(this, pTrans);
        // The addresses are written when a connection arrives, after this method has returned, so
        // their buffer is a member and not a local. As with the connect, registration has to come
        // first.
        if (!SocketAcceptEx(m_hSocket, m_pAccepter, m_cbAcceptAddr, sizeof(m_cbAcceptAddr), &pTrans->m_Overlapped,
                            &nError) &&
            nError != IOCP_ERR_PENDING) {
            m_pModel->UnRegisterAbortPendingOvl(pTrans);
            bOk = false;
        }
    }
    if (!bOk) {
        // One exit serves the failed steps: the teardown closes the listener and, if it was made,
        // the accepter.
        ConnectFailedLocked(SKEPEK_SYSTEM, nError, nullptr);
        return FALSE;
    }
    return TRUE;
}

void CVizuPeer::OnSocketAcceptingFired(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError)
{
    (void)nBytes;
    if (pTrans != m_pConnecting)
        return;
    int hAccepted = -1;
    // hAccepted stays -1 when the accept itself failed, so that case and a failed context update
    // share the path below.
    if (bSuccess)
        hAccepted = SocketUpdateAcceptExContext(m_pAccepter, m_hSocket, &nError);
    if (hAccepted < 0) {
        ConnectFailedLocked(SKEPEK_SYSTEM, nError ? nError : SKEP_ERR_PEERCLOSED, nullptr);
        return;
    }
    sockaddr_in6 local{}, remote{};
    // The addresses have to be read while the accepter still exists, as it is closed a few lines
    // further down.
    SocketGetAcceptExSockaddrs(m_pAccepter, m_cbAcceptAddr, sizeof(m_cbAcceptAddr), &local, &remote);
    // One connection only: the listener goes.
    SocketClose(m_hSocket);
    SocketAccepterClose(m_pAccepter, true);
    m_pAccepter = nullptr;
    // The accepted socket takes the listener's place in m_hSocket, so reading, writing and
    // teardown work the same as for an outgoing link.
    m_hSocket = hAccepted;
    m_LocalAddr = FormatConnection(local, remote, m_szConnection, sizeof(m_szConnection));
    // These three options are set whatever m_PeerOpt says; the options applied in Accept went to
    // the listener.
    const int nOn = 1;
    const linger value{1, 0};
    if (!SocketSetOpt(m_hSocket, SOL_SOCKET, SO_LINGER, &value, sizeof(value), &nError) ||
        !SocketSetOpt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn), &nError) ||
        !SocketSetOpt(m_hSocket, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn), &nError)) {
        ConnectFailedLocked(SKEPEK_SYSTEM, nError, nullptr);
        return;
    }
    LinkUpLocked();
    SocketTrySendRecv(false, false);
}

// The lock must be held. Afterwards the socket and m_pConnecting are gone, so callers have to
// return without going on with the attempt. Signal comes last, when the transactions have their
// final states.
void CVizuPeer::ConnectFailedLocked(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText)
{
    m_eState.store(SKEPPS_FAILED);
    CancelPendingIoAndEndSocket(eKind, nCode, lpszText);
    Signal();
}

// The counterpart for a link that was already up: the same teardown, but the state tells a broken
// link from one that never came about.
void CVizuPeer::SocketExceptionLocked(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText)
{
    m_eState.store(SKEPPS_BROKEN);
    CancelPendingIoAndEndSocket(eKind, nCode, lpszText);
    Signal();
}

void CVizuPeer::ClosePeer(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText)
{
    ClosePeer(eKind, nCode, lpszText, false);
}

void CVizuPeer::ClosePeer(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText, bool bDiscard)
{
    CAutoLock lock(&m_lock);
    // A connecting peer usually has a socket too, so this test must come first or the attempt
    // would be recorded as a broken link. An idle peer has nothing to end.
    if (m_pConnecting)
        ConnectFailedLocked(eKind, nCode, lpszText);
    else if (m_hSocket != -1)
        SocketExceptionLocked(eKind, nCode, lpszText);
    // Marking follows the teardown, so that whatever it has added to m_completed is marked too.
    if (bDiscard)
        for (tagSKEPTRANSACTION* pTrans : m_completed)
            pTrans->m_bDiscarded = 1;
}

// Empties each place that can hold a transaction. The pointer or list entry is cleared before its
// transaction is completed or released, which is what keeps it from being ended twice. The socket
// goes first so that no further traffic can start on it.
void CVizuPeer::CancelPendingIoAndEndSocket(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText)
{
    if (m_hSocket != -1) {
        SocketClose(m_hSocket);
        m_hSocket = -1;
    }
    if (m_pAccepter) {
        SocketAccepterClose(m_pAccepter, false);
        m_pAccepter = nullptr;
    }
    // Good answers nobody has picked up yet are marked as outlived by the link. Completed
    // transactions with another outcome keep it.
    for (tagSKEPTRANSACTION* pTrans : m_completed)
        if (pTrans->m_eFuncState == SKEPFS_NORMAL)
            CVizuCliModel::SetTransactionState(pTrans, SKEPFS_LINKENDED_UNDELIVERED, eKind, nCode, lpszText);
    // Of the unanswered requests, the oldest gets the blame when nothing was being written: it is the one the
    // other side was answering when the link went.
    bool bFirst = m_pSending == nullptr;
    // With A, B and C waiting and no write under way, A becomes FAILED and B and C
    // WRITTEN_NOANSWER. If a write was under way, all three become WRITTEN_NOANSWER and the one
    // being written is FAILED.
    while (!m_waitList.empty()) {
        tagSKEPTRANSACTION* pTrans = m_waitList.front();
        m_waitList.pop_front();
        pTrans->m_bWaiting = 0;
        // These already have their outcome, so only the list's reference is dropped. bFirst is
        // left as it is, and the blame passes to the next request still alive.
        if (pTrans->m_eFuncState == SKEPFS_CANCELLED || pTrans->m_eFuncState == SKEPFS_TIMEDOUT) {
            ReleaseTrans(pTrans);
            continue;
        }
        CVizuCliModel::SetTransactionState(pTrans, bFirst ? SKEPFS_FAILED : SKEPFS_WRITTEN_NOANSWER, eKind, nCode,
                                           lpszText);
        bFirst = false;
        CompleteLocked(pTrans);
    }
    if (m_pSending) {
        tagSKEPTRANSACTION* pTrans = m_pSending;
        m_pSending = nullptr;
        pTrans->m_bCancelled = 1;
        if (pTrans->m_bAnsweredEarly || pTrans->m_eType == SKEPTT_TUNNELOUT) {
            // Already delivered through its answer (or never queued for a caller): the writer's reference goes.
            if (pTrans->m_eType == SKEPTT_TUNNELOUT)
                m_pModel->OnTransactionDequeue(pTrans);
            else
                ReleaseTrans(pTrans);
        } else {
            CVizuCliModel::SetTransactionState(pTrans, SKEPFS_FAILED, eKind, nCode, lpszText);
            CompleteLocked(pTrans);
        }
    }
    // Requests still queued here had not become the current write, so they fail plainly and not as
    // written without an answer.
    while (!m_sendList.empty()) {
        tagSKEPTRANSACTION* pTrans = m_sendList.front();
        m_sendList.pop_front();
        CVizuCliModel::SetTransactionState(pTrans, SKEPFS_FAILED, eKind, nCode, lpszText);
        CompleteLocked(pTrans);
    }
    // A half-read message has no caller waiting for it, so it is released and not completed.
    if (m_pReceiving) {
        m_pReceiving->m_bCancelled = 1;
        ReleaseTrans(m_pReceiving);
        m_pReceiving = nullptr;
    }
    if (m_pConnecting) {
        tagSKEPTRANSACTION* pTrans = m_pConnecting;
        m_pConnecting = nullptr;
        pTrans->m_bCancelled = 1;
        CVizuCliModel::SetTransactionState(pTrans, SKEPFS_FAILED, eKind, nCode, lpszText);
        CompleteLocked(pTrans);
    }
    // The link transaction ends last, after the requests that depended on the link, and it ends as
    // FAILED even when the close was asked for.
    if (m_pLink) {
        tagSKEPTRANSACTION* pTrans = m_pLink;
        m_pLink = nullptr;
        pTrans->m_bCancelled = 1;
        CVizuCliModel::SetTransactionState(pTrans, SKEPFS_FAILED, eKind, nCode, lpszText);
        CompleteLocked(pTrans);
    }
}

// Changes hop 0 only. The connect steps read m_PeerOpt as they run, so a change made during a
// connect affects the steps still to come.
void CVizuPeer::SetProxy(DWORD nType, const char* lpszHost, WORD nPort, bool bAuth, const char* lpszUser,
                         const char* lpszPassword)
{
    CAutoLock lock(&m_lock);
    SetProxyHop0(&m_PeerOpt, nType, lpszHost, nPort, bAuth, lpszUser, lpszPassword);
}

DWORD CVizuPeer::ModifyPeerExState(DWORD dwSet, DWORD dwClear)
{
    CAutoLock lock(&m_lock);
    // A bit in both masks ends up set: state 0110 with set 0001 and clear 0011 gives 0101. The
    // lock is needed because load and store are two separate steps.
    const DWORD dwNew = dwSet | (m_dwExState.load() & ~dwClear);
    m_dwExState.store(dwNew);
    return dwNew;
}

BOOL CVizuPeer::PostUserMessage(DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2)
{
    return m_pModel->PostAndSignalAllMessageToProcess(this, dwMsgId, nParam1, nParam2);
}
