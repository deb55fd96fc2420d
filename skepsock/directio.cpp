/*
 * Connects a caller's socket to a host, directly or through one or two proxy hops, and sends and
 * receives on it. DirectConnect finds the first stop with GetDestInfo, connects within a time
 * limit and then runs Handshake for the configured hops in order, each being asked for the stop
 * behind it. The handshakes use SendData and RecvData and share one answer buffer, so bytes read
 * beyond one answer stay available for the next. Proxy options must be set before connecting,
 * which only reads them. The socket stays the caller's; no method here closes it.
 */
#include "skepsock/directio.h"

#include "clibmiscadv/netadv.h"
#include "clibmiscadv/proxypacket.h"
#include "clibmiscadv/sockadv.h"
#include "skepsock/vizuerrors.h"
#include "skepsock/vizumodel.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Also the upper limit for a request. Answers may fill one byte less, since readAnswer passes the
// size minus one as capacity.
constexpr int kAnswerBuffer = 4096;
constexpr int kRequestBuffer = 2048;
// Limits a whole RecvData call, while nWaitSeconds limits a single wait inside it. It is checked
// before each wait, so a call may run past it by the length of the last wait.
constexpr DWORD kOverallRecvSeconds = 10;

// Text ids of the steps.
constexpr DWORD kTextBadSocket = 20090;
constexpr DWORD kTextServer = 20091;
constexpr DWORD kTextRelay = 20092;
constexpr DWORD kTextProxy = 20093;
constexpr DWORD kTextUnsupported = 20094;

// The two relay types have no case of their own and share the default text.
DWORD HandshakeTextId(DWORD nType)
{
    switch (nType) {
    case PROXY_HTTP:
        return 20095;
    case PROXY_SOCKS4:
        return 20096;
    case PROXY_SOCKS4A:
        return 20097;
    case PROXY_SOCKS5:
        return 20098;
    default:
        return 20099;
    }
}


// Returns false so that a caller can set the code and leave in one statement.
bool Fail(DWORD& nError, DWORD nCode)
{
    nError = nCode;
    return false;
}

// The steady clock is used because a change of the system time must not stretch or cut a time-out.
uint64_t NowSeconds()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Waits for the events; false on a time-out or an error (the error in nError).
bool WaitFor(int hSocket, short nEvents, int nTimeoutMs, DWORD& nError)
{
    // poll also reports errors and hang-ups as a positive count. True therefore means that the
    // socket has something to report, and the caller learns what from SO_ERROR or from the next
    // read.
    pollfd fd{hSocket, nEvents, 0};
    const int n = poll(&fd, 1, nTimeoutMs);
    if (n < 0) {
        nError = GetSocketError();
        return false;
    }
    if (n == 0) {
        nError = IOCP_ERR_WOULDBLOCK;
        return false;
    }
    return true;
}

} // namespace

// Only the pointer is stored; the model's proxy options are loaded by DoInitializeDef. The blocks
// are zeroed here because the destructor frees the SSL ones even when nothing was ever copied into
// them.
CDirectIo::CDirectIo(CVizuCliModel* pModel) : m_pModel(pModel)
{
    ZeroProxyOptions(&m_ProxyOpt);
    ZeroSSLOptions(&m_SSLOptions);
    ZeroSSLCert(&m_SSLCert);
    ZeroSSLParam(&m_SSLParam);
}

CDirectIo::~CDirectIo()
{
    FreeSSLOptions(&m_SSLOptions);
    FreeSSLCert(&m_SSLCert);
    FreeSSLParam(&m_SSLParam);
}

// A null model clears the pointer but leaves the options as they were. Entry 0 of the model's
// arrays becomes the first hop, with its credentials, and entry 1 the second hop, which gets none.
void CDirectIo::DoInitializeDef(CVizuCliModel* pModel)
{
    m_pModel = pModel;
    if (!pModel)
        return;
    const tagVIZUPEEROPT& opt = pModel->m_PeerOpt;
    SetProxy(opt.m_naProxyType[0], opt.m_szProxyHost[0], opt.m_naProxyPort[0], opt.m_baProxyAuth[0],
             opt.m_szProxyUser[0], opt.m_szProxyPassword[0]);
    SetKivProxy(opt.m_naProxyType[1], opt.m_szProxyHost[1], opt.m_naProxyPort[1]);
    m_ProxyOpt.m_bRemoteDNS = opt.m_bRemoteDNS;
    SetProxyDomain(opt.m_szProxyDomain);
    SetProxyExclude(opt.m_szExclusion);
}

void CDirectIo::SetProxy(DWORD nType, const char* lpszHost, WORD nPort, bool bAuth, const char* lpszUser,
                         const char* lpszPassword)
{
    SetProxyHop0(&m_ProxyOpt, nType, lpszHost, nPort, bAuth, lpszUser, lpszPassword);
}

void CDirectIo::SetKivProxy(DWORD nType, const char* lpszHost, WORD nPort)
{
    SetProxyHop1(&m_ProxyOpt, nType, lpszHost, nPort);
}

void CDirectIo::SetProxyDomain(const char* lpszDomain)
{
    // Null stores an empty string, and text too long for the field is cut to fit with its
    // terminator.
    std::snprintf(m_ProxyOpt.m_szProxyDomain, sizeof(m_ProxyOpt.m_szProxyDomain), "%s", lpszDomain ? lpszDomain : "");
}

void CDirectIo::SetProxyExclude(const char* lpszExclude)
{
    std::snprintf(m_ProxyOpt.m_szExclusion, sizeof(m_ProxyOpt.m_szExclusion), "%s", lpszExclude ? lpszExclude : "");
}

// A null argument leaves its block unchanged, so the three can be set in separate calls.
void CDirectIo::SetSSLOptionsAndCert(const tagSSLOPTIONS* pOptions, const tagSSLCERT* pCert,
                                     const tagSSLPARAM* pParam)
{
    if (pOptions)
        CopySSLOptions(&m_SSLOptions, pOptions);
    if (pCert)
        CopySSLCert(&m_SSLCert, pCert);
    if (pParam)
        CopySSLParam(&m_SSLParam, pParam);
}

// Gives the address and port that the socket itself must connect to: the first configured hop, or
// the host when nHop is negative. A failed lookup is not reported here; the caller has to test the
// address with IsNoHostIp.
void CDirectIo::GetDestInfo(const char* lpszHost, WORD nPort, tagIPV6& addr, WORD& nDestPort, int& nHop) const
{
    nHop = FirstProxyHop(m_ProxyOpt);
    const char* lpszFirst = nHop < 0 ? lpszHost : m_ProxyOpt.m_szProxyHost[nHop];
    nDestPort = nHop < 0 ? nPort : m_ProxyOpt.m_naProxyPort[nHop];
    addr = LookupHostIp(lpszFirst ? lpszFirst : "", true);
}

// Success means that the tunnel to lpszHost is ready, not just the first connection. After a
// failure the socket may be non-blocking or partway through a handshake, so it does not suit
// another attempt.
bool CDirectIo::DirectConnect(int& hSocket, const char* lpszHost, WORD nPort, DWORD& nError, char* lpszError,
                              int nErrorSize) const
{
    nError = DIRECTIO_ERR_NONE;
    if (lpszError && nErrorSize >= 1)
        lpszError[0] = 0;
    auto setText = [&](DWORD nTextId) {
        if (lpszError && nErrorSize >= 1)
            VizuCopyPackText(nTextId, lpszError, nErrorSize);
    };
    // Here nError stays 0, so callers must go by the return value and not by the code.
    if (hSocket == -1) {
        nError = 0;
        setText(kTextBadSocket);
        return false;
    }

    tagIPV6 addr;
    WORD nFirstPort = 0;
    int nFirstHop = -1;
    GetDestInfo(lpszHost, nPort, addr, nFirstPort, nFirstHop);
    // The comparison covers both relay types and relies on their values lying above those of the
    // other proxies.
    const DWORD nConnectText = nFirstHop < 0                                            ? kTextServer
                               : m_ProxyOpt.m_naProxyType[nFirstHop] >= PROXY_RELAY_CONNECT ? kTextRelay
                                                                                            : kTextProxy;
    // The IPv6 structure is the larger of the two, so one variable can hold either form; nLength
    // tells connect which one it is.
    sockaddr_in6 sa{};
    socklen_t nLength = 0;
    if (IsIPv4(addr)) {
        auto* pIn = reinterpret_cast<sockaddr_in*>(&sa);
        pIn->sin_family = AF_INET;
        pIn->sin_port = htons(nFirstPort);
        // An IPv4 address occupies the last 4 of the 16 bytes. They are already in network order
        // and are copied as they are, while the port needs htons.
        std::memcpy(&pIn->sin_addr, addr.m_cbAddr + 12, 4);
        nLength = sizeof(sockaddr_in);
    } else {
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(nFirstPort);
        std::memcpy(&sa.sin6_addr, addr.m_cbAddr, 16);
        nLength = sizeof(sockaddr_in6);
    }
    bool bConnected = false;
    DWORD nSockError = 0;
    // Without an address no connection is tried, and the lookup failure is reported with the text
    // of the first stop.
    if (IsNoHostIp(addr)) {
        nSockError = SKEP_ERR_BADADDRESS;
    } else if (SocketSetNonblock(hSocket, true, &nSockError)) {
        // On a non-blocking socket the call returns at once, and would-block means that the
        // attempt is still under way.
        if (SocketConnect(hSocket, reinterpret_cast<const sockaddr*>(&sa), nLength, &nSockError)) {
            bConnected = true;
        } else if (nSockError == IOCP_ERR_WOULDBLOCK) {
            // poll, not select: a site search holds hundreds of sockets and descriptors may pass FD_SETSIZE.
            if (WaitFor(hSocket, POLLOUT, int(m_nConnectTimeout * 1000), nSockError)) {
                // Becoming writable only shows that the attempt has ended. SO_ERROR tells how: 0
                // means connected, another value is the reason for the failure.
                int nPending = 0;
                socklen_t nSize = sizeof(nPending);
                if (getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &nPending, &nSize) == 0 && nPending == 0)
                    bConnected = true;
                else
                    nSockError = nPending ? DWORD(nPending) : GetSocketError();
            }
        }
        // The handshakes and the caller get a blocking socket again; if the mode cannot be
        // restored, the connection counts as failed.
        if (bConnected && !SocketSetNonblock(hSocket, false, &nSockError))
            bConnected = false;
    }
    if (!bConnected) {
        nError = nSockError;
        setText(nConnectText);
        return false;
    }

    BYTE answer[kAnswerBuffer];
    // Declared outside the loop so that bytes the second hop sent early, read together with the
    // first hop's answer, are not lost.
    int cbHeld = 0;
    for (int nHop = 0; nHop < 2; ++nHop) {
        const DWORD nType = m_ProxyOpt.m_naProxyType[nHop];
        if (nType == PROXY_NONE)
            continue;
        // With both hops set, hop 0 is asked for the address of hop 1, and hop 1, through that
        // tunnel, for lpszHost. With a single hop, that one is asked for lpszHost. With none, the
        // loop does nothing.
        const bool bToRelay = nHop == 0 && m_ProxyOpt.m_naProxyType[1] != PROXY_NONE;
        const char* lpszTarget = bToRelay ? m_ProxyOpt.m_szProxyHost[1] : lpszHost;
        const WORD nTargetPort = bToRelay ? m_ProxyOpt.m_naProxyPort[1] : nPort;
        if (nType > PROXY_RELAY_PROXYTO) {
            nError = DIRECTIO_ERR_UNSUPPORTED;
            setText(kTextUnsupported);
            return false;
        }
        if (!Handshake(hSocket, nHop, lpszTarget ? lpszTarget : "", nTargetPort, answer, cbHeld, nError)) {
            setText(HandshakeTextId(nType));
            return false;
        }
    }
    nError = DIRECTIO_ERR_NONE;
    return true;
}

// Runs the dialogue of one hop: builds the request for its type, sends it and waits for the
// answer. lpBuffer must have room for kAnswerBuffer bytes; cbHeld counts the bytes in it on entry
// and is updated to what remains unread.
bool CDirectIo::Handshake(int hSocket, int nHop, const char* lpszHost, WORD nPort, BYTE* lpBuffer, int& cbHeld,
                          DWORD& nError) const
{
    const DWORD nType = m_ProxyOpt.m_naProxyType[nHop];
    const bool bAuth = m_ProxyOpt.m_baProxyAuth[nHop];
    const char* lpszUser = m_ProxyOpt.m_szProxyUser[nHop];
    BYTE request[kAnswerBuffer];

    // Reads until the check has a whole answer; the answer's bytes are then dropped from the buffer.
    auto readAnswer = [&](auto check) -> tagPROXYANSWER {
        for (;;) {
            // The check runs before the first read, because the held bytes may already contain a
            // whole answer and waiting for more could then end in a time-out.
            tagPROXYANSWER result = check(lpBuffer, size_t(cbHeld));
            if (result.m_eResult != PROXYANS_MORE) {
                if (result.m_nConsumed > 0)
                    cbHeld = RemoveResponse(lpBuffer, cbHeld, result.m_nConsumed);
                return result;
            }
            // The buffer is full and the answer still incomplete, so it can never be completed.
            // The -1 in m_nConsumed tells accept that nError has been set already.
            if (cbHeld >= kAnswerBuffer - 1) {
                nError = DIRECTIO_ERR_BUILD;
                result.m_eResult = PROXYANS_REFUSED;
                result.m_nConsumed = -1;
                return result;
            }
            // Returns the new total, not the bytes just read, so a value not above cbHeld is a
            // failure: -1, or 0 when the overall time ran out. The wanted count of 0 asks for
            // whatever arrives next.
            const int n = RecvData(hSocket, lpBuffer, kAnswerBuffer - 1, cbHeld, 0, m_nRecvWait, nError);
            if (n <= cbHeld) {
                result.m_eResult = PROXYANS_REFUSED;
                result.m_nConsumed = -1;
                return result;
            }
            cbHeld = n;
        }
    };
    // Maps a finished answer to success or the connector's code; a read failure keeps the socket's code.
    auto accept = [&](const tagPROXYANSWER& result) {
        if (result.m_nConsumed < 0)
            return false;
        switch (result.m_eResult) {
        case PROXYANS_ACCEPTED:
        // Being asked for a password is no failure at this point; the SOCKS5 branch tests for it
        // afterwards and sends the credentials.
        case PROXYANS_AUTH:
            return true;
        case PROXYANS_AUTHMISSING:
            return Fail(nError, DIRECTIO_ERR_AUTHMISSING);
        case PROXYANS_NOMETHOD:
            return Fail(nError, DIRECTIO_ERR_NOMETHOD);
        case PROXYANS_IPV6BOUND:
            return Fail(nError, DIRECTIO_ERR_UNSUPPORTED);
        default:
            return Fail(nError, DIRECTIO_ERR_REFUSED);
        }
    };
    // The packet builders' results come straight here, so a length of 0 or less, or one too large,
    // ends as a build error before anything is sent.
    auto send = [&](const void* lpData, int nLength) {
        if (nLength <= 0 || nLength >= kAnswerBuffer)
            return Fail(nError, DIRECTIO_ERR_BUILD);
        return SendData(hSocket, lpData, nLength, nError) >= 0;
    };

    switch (nType) {
    case PROXY_HTTP:
    case PROXY_RELAY_CONNECT:
    case PROXY_RELAY_PROXYTO: {
        char szRequest[kRequestBuffer];
        const int nLength =
            nType == PROXY_HTTP
                ? ProxyHttpConnectReq(szRequest, sizeof(szRequest), lpszHost, nPort, bAuth, lpszUser,
                                      m_ProxyOpt.m_szProxyPassword[nHop], nullptr)
                : ProxyRelayReq(szRequest, sizeof(szRequest), nType, lpszHost, nPort);
        const bool bSent = send(szRequest, nLength);
        std::memset(szRequest, 0, sizeof(szRequest));
        if (!bSent)
            return false;
        return accept(readAnswer(nType == PROXY_HTTP ? CheckHttpConnectAnswer : CheckRelayAnswer));
    }
    case PROXY_SOCKS4:
    case PROXY_SOCKS4A: {
        // SOCKS4 carries a user id but no password, so the configured password is not used in this
        // branch.
        const char* lpszUserId = bAuth ? lpszUser : "";
        int nLength = 0;
        if (nType == PROXY_SOCKS4) {
            // A SOCKS4 request holds an address and no name, so the host must be resolved locally;
            // SOCKS4A passes the name on to the proxy.
            const tagIPV6 target = LookupHostIp(lpszHost, true);
            if (IsNoHostIp(target))
                return Fail(nError, DIRECTIO_ERR_NOADDRESS);
            nLength = ProxyPacket_Socks4Req(request, sizeof(request), 1, nPort, target, lpszUserId);
        } else {
            nLength = ProxyPacket_Socks4aReq(request, sizeof(request), 1, nPort, lpszHost, lpszUserId);
        }
        return send(request, nLength) && accept(readAnswer(CheckSocks4Answer));
    }
    case PROXY_SOCKS5: {
        // Method 0 is no authentication and 2 is user name and password. Without credentials the
        // count of 1 offers just the first.
        const BYTE methods[2] = {0, 2};
        if (!send(request, ProxyPacket_Socks5AuthReq(request, sizeof(request), bAuth ? 2 : 1, methods)))
            return false;
        // The check is told whether a password was offered, so that it can distinguish a usable
        // demand for one from a demand that cannot be met.
        const tagPROXYANSWER method =
            readAnswer([bAuth](const BYTE* p, size_t n) { return CheckSocks5MethodAnswer(p, n, bAuth); });
        if (!accept(method))
            return false;
        if (method.m_eResult == PROXYANS_AUTH) {
            const int nLength = ProxyPacket_Socks5AuthPasswdReq(request, sizeof(request), lpszUser,
                                                                m_ProxyOpt.m_szProxyPassword[nHop]);
            const bool bSent = send(request, nLength);
            std::memset(request, 0, sizeof(request));
            if (!bSent)
                return false;
            const tagPROXYANSWER auth = readAnswer(CheckSocks5AuthAnswer);
            // A completed answer other than acceptance gets its own code. The test of m_nConsumed
            // keeps the code of a failed read from being replaced.
            if (auth.m_nConsumed >= 0 && auth.m_eResult != PROXYANS_ACCEPTED)
                return Fail(nError, DIRECTIO_ERR_AUTHREFUSED);
            if (!accept(auth))
                return false;
        }
        // Finding no address is no error here: the name is sent as address type 3 and the proxy
        // resolves it. Otherwise type 1 carries the last 4 bytes of an IPv4 address and type 4 all
        // 16 of an IPv6 one.
        const tagIPV6 target = LookupHostIp(lpszHost, !m_ProxyOpt.m_bRemoteDNS);
        int nLength = 0;
        if (IsNoHostIp(target))
            nLength = ProxyPacket_Socks5Req(request, sizeof(request), 1, 3, lpszHost, nPort);
        else if (IsIPv4(target))
            nLength = ProxyPacket_Socks5Req(request, sizeof(request), 1, 1, target.m_cbAddr + 12, nPort);
        else
            nLength = ProxyPacket_Socks5Req(request, sizeof(request), 1, 4, target.m_cbAddr, nPort);
        return send(request, nLength) && accept(readAnswer(CheckSocks5ConnectAnswer));
    }
    default:
        return Fail(nError, DIRECTIO_ERR_UNSUPPORTED);
    }
}

// Sends everything or fails: the result is the full length or -1, and after -1 an unknown part may
// have gone out. While the socket reports would-block it pauses 10 ms and tries again.
int CDirectIo::SendData(int hSocket, const void* lpData, int nLength, DWORD& nError)
{
    nError = 0;
    const BYTE* p = static_cast<const BYTE*>(lpData);
    int nDone = 0;
    while (nDone < nLength) {
        const int n = SocketSend(hSocket, p + nDone, nLength - nDone, &nError);
        if (n > 0) {
            nDone += n;
            continue;
        }
        if (n < 0 && nError == IOCP_ERR_WOULDBLOCK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // A send of 0 bytes sets no error of its own, so it is given the code for a closed peer.
        if (n == 0)
            nError = SKEP_ERR_PEERCLOSED;
        return -1;
    }
    return nDone;
}

// Appends to the cbHeld bytes already in lpBuffer and returns the new total, -1 on failure or 0
// when the overall time is used up. With cbWanted 0 it returns after the first bytes to arrive.
// With 30 wanted and 10 held, a read of 15 makes 25 and the loop goes on until 30 or more are
// held.
int CDirectIo::RecvData(int hSocket, BYTE* lpBuffer, int nCapacity, int cbHeld, int cbWanted, DWORD nWaitSeconds,
                        DWORD& nError)
{
    nError = 0;
    // The clamps keep the free space nCapacity - cbHeld from going negative, and stop a wanted
    // count that could never fit from being waited for.
    nCapacity = std::max(nCapacity, 0);
    cbHeld = std::clamp(cbHeld, 0, nCapacity);
    cbWanted = std::clamp(cbWanted, 0, nCapacity);
    // Enough is held already, so the socket is not touched. A wanted count of 0 is left out
    // because it asks for new bytes.
    if (cbWanted != 0 && cbHeld >= cbWanted)
        return cbHeld;
    const uint64_t tStart = NowSeconds();
    for (;;) {
        if (NowSeconds() - tStart >= kOverallRecvSeconds) {
            nError = DIRECTIO_ERR_TIMEOUT;
            return 0;
        }
        // The cap of 3600 seconds keeps the product at 3,600,000 ms, well within an int. An error
        // from poll is reported as a time-out too, since the code set by WaitFor is replaced.
        if (!WaitFor(hSocket, POLLIN, int(std::min<DWORD>(nWaitSeconds, 3600) * 1000), nError)) {
            nError = DIRECTIO_ERR_TIMEOUT;
            return -1;
        }
        // A full buffer cannot take more: what is held is all there is.
        if (cbHeld >= nCapacity)
            return cbHeld;
        const int n = SocketRecv(hSocket, lpBuffer + cbHeld, nCapacity - cbHeld, &nError);
        // The peer has closed the connection; bytes received earlier stay in the buffer, but the
        // result is still -1.
        if (n == 0) {
            nError = SKEP_ERR_PEERCLOSED;
            return -1;
        }
        if (n < 0) {
            if (nError != IOCP_ERR_WOULDBLOCK)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
            cbHeld += n;
        }
        // With cbWanted 0 the first comparison is always true, so n > 0 is needed to keep a
        // would-block pass from returning without new data.
        if (cbHeld >= cbWanted && (n > 0 || cbWanted != 0))
            return cbHeld;
    }
}

// Refuses a missing or aborted connection before touching the socket. The flag is read once on
// entry, and an empty send returns 0 without setting nError.
int CDirectIo::SendData(const tagSOCKETINFO* pInfo, const void* lpData, int nLength, DWORD& nError)
{
    if (!pInfo || pInfo->m_bAborted) {
        nError = DIRECTIO_ERR_ABORTED;
        return -1;
    }
    if (nLength < 1)
        return 0;
    return SendData(pInfo->m_hSocket, lpData, nLength, nError);
}

int CDirectIo::RecvData(const tagSOCKETINFO* pInfo, BYTE* lpBuffer, int nCapacity, int cbHeld, int cbWanted,
                        DWORD nWaitSeconds, DWORD& nError)
{
    if (!pInfo || pInfo->m_bAborted) {
        nError = DIRECTIO_ERR_ABORTED;
        return -1;
    }
    return RecvData(pInfo->m_hSocket, lpBuffer, nCapacity, cbHeld, cbWanted, nWaitSeconds, nError);
}

// Moves the unread rest to the front and returns its size: of 100 bytes with 60 consumed, 40 are
// moved and 40 is returned. The ranges may overlap, hence memmove. A count above cbData is cut to
// it and empties the buffer.
int CDirectIo::RemoveResponse(BYTE* lpBuffer, int cbData, int cbConsumed)
{
    cbConsumed = std::clamp(cbConsumed, 0, std::max(cbData, 0));
    const int cbLeft = cbData - cbConsumed;
    if (cbLeft > 0)
        std::memmove(lpBuffer, lpBuffer + cbConsumed, size_t(cbLeft));
    return cbLeft;
}
