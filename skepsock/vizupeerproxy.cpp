// The peer's proxy steps: for each configured hop, write its request and read its answer through the connect
// transaction until the answer is whole, then go on to the next hop or to the connected link. Events carry the hop
// and the step: event = 10 + 23 * hop + step.

#include "skepsock/vizupeer.h"

#include "clibmiscadv/netadv.h"
#include "clibmiscadv/proxypacket.h"
#include "clibmiscadv/sockadv.h"
#include "skepsock/directio.h"
#include "skepsock/proxyhandshake.h"
#include "skepsock/vizumodel.h"

#include <algorithm>
#include <cstring>

namespace {

// Text requests may use only half of the packet buffer. A builder result of 0 or less, or one that
// reaches the full 4,096, is treated as a request that could not be built.
constexpr int kPacketBuffer = 4096;
constexpr int kTextBuffer = 2048;

// Steps of a hop: the request being built, its write, its read.
enum : DWORD {
    STEP_HTTP = 2,
    STEP_SOCKS4 = 3,
    STEP_SOCKS4A = 4,
    STEP_SOCKS5 = 5,
    STEP_SOCKS5AUTH = 6,
    STEP_SOCKS5CONN = 7,
    STEP_TEXT = 8,
    // Write steps are odd, and the read of the answer is the write step plus one: 9 writes the
    // HTTP request and 10 reads its answer. The highest read step is 22, so the 23 numbers of one
    // hop never run into those of the next.
    STEP_HTTP_WRITE = 9,
    STEP_SOCKS4_WRITE = 11,
    STEP_SOCKS4A_WRITE = 13,
    STEP_SOCKS5_WRITE = 15,
    STEP_SOCKS5AUTH_WRITE = 17,
    STEP_SOCKS5CONN_WRITE = 19,
    STEP_TEXT_WRITE = 21,
};

DWORD EventOf(int nHop, DWORD nStep)
{
    // Writing the SOCKS 5 greeting on hop 1 gives 10 + 23 * 1 + 15 = 48.
    return VIZU_FIRST_PROXYEVT + 23 * DWORD(nHop) + nStep;
}


} // namespace

// Builds and sends the first request of a hop. The answer comes back through
// SocketProxySendHandler and SocketProxyRecvHandler to ProxyCheckAnswer, which decides what
// follows.
void CVizuPeer::ProxyHandler(tagSKEPTRANSACTION* pTrans, int nHop)
{
    const DWORD nType = m_PeerOpt.m_naProxyType[nHop];
    // With a second hop configured, hop 0 is asked to connect to that proxy and not to the final
    // address. Hop 1, or a lone hop, is asked for the final address.
    const bool bToRelay = nHop == 0 && m_PeerOpt.m_naProxyType[1] != PROXY_NONE;
    const char* lpszTarget = bToRelay ? m_PeerOpt.m_szProxyHost[1] : m_szAddress;
    const WORD nTargetPort = bToRelay ? m_PeerOpt.m_naProxyPort[1] : m_nPort;
    const bool bAuth = m_PeerOpt.m_baProxyAuth[nHop];
    const char* lpszUser = m_PeerOpt.m_szProxyUser[nHop];
    if (nType < PROXY_HTTP || nType > PROXY_RELAY_PROXYTO) {
        ConnectFailedLocked(SKEPEK_TRANSPORT, 3, nullptr);
        return;
    }
    BYTE packet[kPacketBuffer];
    int nLength = 0;
    DWORD nWriteStep = 0;
    switch (nType) {
    case PROXY_HTTP:
        pTrans->m_eIoEvent = EventOf(nHop, STEP_HTTP);
        nLength = ProxyHttpConnectReq(reinterpret_cast<char*>(packet), kTextBuffer, lpszTarget, nTargetPort, bAuth,
                                      lpszUser, m_PeerOpt.m_szProxyPassword[nHop], m_PeerOpt.m_szProxyDomain);
        nWriteStep = STEP_HTTP_WRITE;
        break;
    case PROXY_SOCKS4: {
        // The lookup runs under the text step's number, so that step does not always mean a relay
        // request.
        pTrans->m_eIoEvent = EventOf(nHop, STEP_TEXT);
        // A SOCKS 4 request holds an IPv4 address and no name, so the name must be resolved on
        // this side. The 4A form below passes the name on to the proxy instead.
        const tagIPV6 target = LookupHostIp(lpszTarget, true);
        if (IsNoHostIp(target)) {
            ConnectFailedLocked(SKEPEK_SYSTEM, SKEP_ERR_BADADDRESS, nullptr);
            return;
        }
        pTrans->m_eIoEvent = EventOf(nHop, STEP_SOCKS4);
        nLength = ProxyPacket_Socks4Req(packet, sizeof(packet), 1, nTargetPort, target, bAuth ? lpszUser : "");
        nWriteStep = STEP_SOCKS4_WRITE;
        break;
    }
    case PROXY_SOCKS4A:
        pTrans->m_eIoEvent = EventOf(nHop, STEP_SOCKS4A);
        nLength = ProxyPacket_Socks4aReq(packet, sizeof(packet), 1, nTargetPort, lpszTarget, bAuth ? lpszUser : "");
        nWriteStep = STEP_SOCKS4A_WRITE;
        break;
    case PROXY_SOCKS5: {
        pTrans->m_eIoEvent = EventOf(nHop, STEP_SOCKS5);
        // Method 0 is no authentication and method 2 is user name and password. Without
        // credentials only the first entry is counted, so the proxy is not offered a method the
        // peer could not complete.
        const BYTE methods[2] = {0, 2};
        nLength = ProxyPacket_Socks5AuthReq(packet, sizeof(packet), bAuth ? 2 : 1, methods);
        nWriteStep = STEP_SOCKS5_WRITE;
        break;
    }
    // The types that remain after the range check above are the relays, which take a line of text.
    default:
        pTrans->m_eIoEvent = EventOf(nHop, STEP_TEXT);
        nLength = ProxyRelayReq(reinterpret_cast<char*>(packet), kTextBuffer, nType, lpszTarget, nTargetPort);
        nWriteStep = STEP_TEXT_WRITE;
        break;
    }
    if (nLength <= 0 || nLength >= kPacketBuffer) {
        ConnectFailedLocked(SKEPEK_TRANSPORT, 1, nullptr);
        return;
    }
    const DWORD nError = ProxySend(pTrans, EventOf(nHop, nWriteStep), packet, nLength);
    // The request may contain the user name and password. ProxySend has copied it into the request
    // message by now, so the local copy can be wiped whether or not the send was posted.
    std::memset(packet, 0, sizeof(packet));
    if (nError)
        ConnectFailedLocked(SKEPEK_SYSTEM, nError, nullptr);
}

// Returns 0 once the write is posted, otherwise the error. It does not end the attempt itself; the
// caller must pass a nonzero result to ConnectFailedLocked.
DWORD CVizuPeer::ProxySend(tagSKEPTRANSACTION* pTrans, DWORD eEvent, const void* lpData, int nLength)
{
    pTrans->m_eIoEvent = eEvent;
    tagSKEPMSG* pReq = pTrans->m_pReqMsg;
    const DWORD cbCopy = std::min<DWORD>(DWORD(nLength), pReq->m_nBufSize);
    std::memcpy(pReq->m_pBuf, lpData, cbCopy);
    // m_cbData is the whole request and m_cbDone the part already written; the send handler
    // compares the two to see whether it has finished.
    pReq->m_cbData = cbCopy;
    pReq->m_tStart = m_pModel->NowMilliseconds();
    pReq->m_cbDone = pReq->m_cbReady = 0;
    // What a hop's answer left over stays in the answer message: it is the start of the next answer.
    pTrans->m_IoBuf.buf = reinterpret_cast<char*>(pReq->m_pBuf);
    // A positive limit splits the write: 1,000 bytes with a limit of 400 go out as 400, 400 and
    // 200. Zero or -1 sends everything in one post.
    pTrans->m_IoBuf.len = m_PeerOpt.m_nMaxSendChunk > 0 ? std::min(cbCopy, DWORD(m_PeerOpt.m_nMaxSendChunk)) : cbCopy;
    pTrans->m_cbPosted = pTrans->m_IoBuf.len;
    m_pModel->RegisterPendingOvl(this, pTrans);
    DWORD nError = 0;
    if (!SocketSendEx(m_hSocket, &pTrans->m_IoBuf, &pTrans->m_Overlapped, &nError) && nError != IOCP_ERR_PENDING) {
        m_pModel->UnRegisterAbortPendingOvl(pTrans);
        // An error of 0 would look like success to the caller, who would then wait for a
        // completion that never comes.
        return nError ? nError : IOCP_ERR_BADHANDLE;
    }
    return 0;
}

void CVizuPeer::SocketProxySendHandler(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError)
{
    if (pTrans != m_pConnecting)
        return;
    // A write that succeeds with 0 bytes makes no progress, so it is taken as a closed connection
    // and not posted again.
    if (!bSuccess || nBytes == 0) {
        ConnectFailedLocked(SKEPEK_SYSTEM, bSuccess ? SKEP_ERR_PEERCLOSED : nError, nullptr);
        return;
    }
    tagSKEPMSG* pReq = pTrans->m_pReqMsg;
    pReq->m_cbDone += nBytes;
    // After a partial write the rest is posted from where it stopped. The event stays on the write
    // step, so the next completion returns to this handler.
    if (pReq->m_cbDone < pReq->m_cbData) {
        const DWORD cbLeft = pReq->m_cbData - pReq->m_cbDone;
        pTrans->m_IoBuf.buf = reinterpret_cast<char*>(pReq->m_pBuf + pReq->m_cbDone);
        pTrans->m_IoBuf.len = m_PeerOpt.m_nMaxSendChunk > 0 ? std::min(cbLeft, DWORD(m_PeerOpt.m_nMaxSendChunk))
                                                            : cbLeft;
        pTrans->m_cbPosted = pTrans->m_IoBuf.len;
        m_pModel->RegisterPendingOvl(this, pTrans);
        if (!SocketSendEx(m_hSocket, &pTrans->m_IoBuf, &pTrans->m_Overlapped, &nError) &&
            nError != IOCP_ERR_PENDING) {
            m_pModel->UnRegisterAbortPendingOvl(pTrans);
            ConnectFailedLocked(SKEPEK_SYSTEM, nError, nullptr);
        }
        return;
    }
    const DWORD nStep = (pTrans->m_eIoEvent - VIZU_FIRST_PROXYEVT) % 23;
    // Moves from the write step to its read step, for example from 15 to 16. The odd test limits
    // this to write steps, so a number that already stands for a read is not moved on.
    if (nStep >= STEP_HTTP_WRITE && nStep % 2 == 1)
        ++pTrans->m_eIoEvent;
    // Bytes left over from the previous answer may already hold this one. They are checked first,
    // because a read posted at once could wait for data that has already arrived.
    if (pTrans->m_pAnsMsg->m_cbDone > 0)
        ProxyCheckAnswer(pTrans);
    else
        ProxyReadMore(pTrans);
}

void CVizuPeer::ProxyReadMore(tagSKEPTRANSACTION* pTrans)
{
    tagSKEPMSG* pAns = pTrans->m_pAnsMsg;
    if (pAns->m_cbDone >= pAns->m_nBufSize) {
        // The answer filled its buffer without ending: no proxy the peer can use answers like that.
        ConnectFailedLocked(SKEPEK_TRANSPORT, 9, nullptr);
        return;
    }
    const DWORD cbRoom = pAns->m_nBufSize - pAns->m_cbDone;
    // New bytes go behind those already held, so an answer that arrives in pieces lies in one run
    // for the next check.
    pTrans->m_IoBuf.buf = reinterpret_cast<char*>(pAns->m_pBuf + pAns->m_cbDone);
    pTrans->m_IoBuf.len = m_PeerOpt.m_nMaxRecvChunk > 0 ? std::min(cbRoom, DWORD(m_PeerOpt.m_nMaxRecvChunk)) : cbRoom;
    pTrans->m_cbPosted = pTrans->m_IoBuf.len;
    m_pModel->RegisterPendingOvl(this, pTrans);
    DWORD nError = 0;
    if (!SocketRecvEx(m_hSocket, &pTrans->m_IoBuf, &pTrans->m_Overlapped, &nError) && nError != IOCP_ERR_PENDING) {
        m_pModel->UnRegisterAbortPendingOvl(pTrans);
        ConnectFailedLocked(SKEPEK_SYSTEM, nError, nullptr);
    }
}

void CVizuPeer::SocketProxyRecvHandler(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError)
{
    if (pTrans != m_pConnecting)
        return;
    // Success with 0 bytes is the orderly end of the stream. It and IOCP_ERR_CLOSED are reported
    // under the same code, and other errors keep their own.
    if (!bSuccess || nBytes == 0) {
        ConnectFailedLocked(SKEPEK_SYSTEM,
                            bSuccess || nError == IOCP_ERR_CLOSED ? SKEP_ERR_PEERCLOSED : nError, nullptr);
        return;
    }
    pTrans->m_pAnsMsg->m_cbDone += nBytes;
    ProxyCheckAnswer(pTrans);
}

// Runs after each read and also directly after a write when bytes were left over. The check starts
// again from the first byte held, so nothing needs to be remembered between partial answers.
void CVizuPeer::ProxyCheckAnswer(tagSKEPTRANSACTION* pTrans)
{
    const DWORD eEvent = pTrans->m_eIoEvent;
    if (eEvent < VIZU_FIRST_PROXYEVT || eEvent > VIZU_LAST_PROXYEVT) {
        ConnectFailedLocked(SKEPEK_TRANSPORT, 8, nullptr);
        return;
    }
    // Undoes EventOf: event 49 gives 39, which is hop 1 and step 16, the read of the SOCKS 5
    // method answer.
    const int nHop = int((eEvent - VIZU_FIRST_PROXYEVT) / 23);
    const DWORD nStep = (eEvent - VIZU_FIRST_PROXYEVT) % 23;
    const tagSKEPMSG* pAns = pTrans->m_pAnsMsg;
    tagPROXYANSWER answer{};
    switch (nStep) {
    case STEP_HTTP_WRITE + 1:
        answer = CheckHttpConnectAnswer(pAns->m_pBuf, pAns->m_cbDone);
        break;
    case STEP_SOCKS4_WRITE + 1:
    case STEP_SOCKS4A_WRITE + 1:
        answer = CheckSocks4Answer(pAns->m_pBuf, pAns->m_cbDone);
        break;
    case STEP_SOCKS5_WRITE + 1:
        // The check is told whether credentials are configured, since the proxy's choice of method
        // can only be judged against that.
        answer = CheckSocks5MethodAnswer(pAns->m_pBuf, pAns->m_cbDone, m_PeerOpt.m_baProxyAuth[nHop]);
        break;
    case STEP_SOCKS5AUTH_WRITE + 1:
        answer = CheckSocks5AuthAnswer(pAns->m_pBuf, pAns->m_cbDone);
        break;
    case STEP_SOCKS5CONN_WRITE + 1:
        answer = CheckSocks5ConnectAnswer(pAns->m_pBuf, pAns->m_cbDone);
        break;
    case STEP_TEXT_WRITE + 1:
        answer = CheckRelayAnswer(pAns->m_pBuf, pAns->m_cbDone);
        break;
    default:
        ConnectFailedLocked(SKEPEK_TRANSPORT, 8, nullptr);
        return;
    }
    // An unfinished answer leads to another read, and the refusals end the attempt with their own
    // codes. What falls through to the default has been accepted, including PROXYANS_AUTH, which
    // still needs the password step.
    switch (answer.m_eResult) {
    case PROXYANS_MORE:
        ProxyReadMore(pTrans);
        return;
    case PROXYANS_AUTHMISSING:
        ConnectFailedLocked(SKEPEK_TRANSPORT, 4, nullptr);
        return;
    case PROXYANS_NOMETHOD:
    case PROXYANS_IPV6BOUND:
        ConnectFailedLocked(SKEPEK_TRANSPORT, 11, nullptr);
        return;
    case PROXYANS_CONNREFUSED:
        ConnectFailedLocked(SKEPEK_TRANSPORT, 10, nullptr);
        return;
    case PROXYANS_REFUSED:
        ConnectFailedLocked(SKEPEK_TRANSPORT, 9, nullptr);
        return;
    default:
        break;
    }
    // The answer is removed before another request goes out, because the next check reads from the
    // start of the buffer and would otherwise meet the old answer again.
    SocketProxyRemoveResp(pTrans, answer.m_nConsumed);
    // Only the first address reported by a relay is kept; once m_ProxyReportedAddr is no longer
    // all zeros, a later hop cannot replace it.
    if (nStep == STEP_TEXT_WRITE + 1 && answer.m_szReportedIp[0] &&
        std::all_of(m_ProxyReportedAddr.m_cbAddr, m_ProxyReportedAddr.m_cbAddr + 16, [](BYTE b) { return b == 0; }))
        m_ProxyReportedAddr = StringToIPv6(answer.m_szReportedIp);
    if (nStep == STEP_SOCKS5_WRITE + 1 && answer.m_eResult == PROXYANS_AUTH) {
        pTrans->m_eIoEvent = EventOf(nHop, STEP_SOCKS5AUTH);
        BYTE packet[kPacketBuffer];
        const int nLength = ProxyPacket_Socks5AuthPasswdReq(packet, sizeof(packet), m_PeerOpt.m_szProxyUser[nHop],
                                                            m_PeerOpt.m_szProxyPassword[nHop]);
        DWORD nError = 0;
        if (nLength <= 0 || nLength >= kPacketBuffer)
            ConnectFailedLocked(SKEPEK_TRANSPORT, 1, nullptr);
        else if ((nError = ProxySend(pTrans, EventOf(nHop, STEP_SOCKS5AUTH_WRITE), packet, nLength)) != 0)
            ConnectFailedLocked(SKEPEK_SYSTEM, nError, nullptr);
        std::memset(packet, 0, sizeof(packet));
        return;
    }
    // Both ways lead to the connect request: the proxy wanted no authentication, or it has just
    // accepted the password.
    if (nStep == STEP_SOCKS5_WRITE + 1 || nStep == STEP_SOCKS5AUTH_WRITE + 1) {
        ProxySocks5Connect(pTrans, nHop);
        return;
    }
    ProxyContinue(pTrans, nHop);
}

// Sends the last SOCKS 5 request, the one naming the target. The target is chosen by the same rule
// as in ProxyHandler, so that a chain of two hops stays consistent.
void CVizuPeer::ProxySocks5Connect(tagSKEPTRANSACTION* pTrans, int nHop)
{
    const bool bToRelay = nHop == 0 && m_PeerOpt.m_naProxyType[1] != PROXY_NONE;
    const char* lpszTarget = bToRelay ? m_PeerOpt.m_szProxyHost[1] : m_szAddress;
    const WORD nTargetPort = bToRelay ? m_PeerOpt.m_naProxyPort[1] : m_nPort;
    pTrans->m_eIoEvent = EventOf(nHop, STEP_TEXT);
    // With m_bRemoteDNS set, a host name is left for the proxy to resolve. A lookup that yields no
    // address also ends up sending the name, so here that is not an error.
    const tagIPV6 target = LookupHostIp(lpszTarget, !m_PeerOpt.m_bRemoteDNS);
    pTrans->m_eIoEvent = EventOf(nHop, STEP_SOCKS5CONN);
    BYTE packet[kPacketBuffer];
    int nLength = 0;
    // The leading 1 is the CONNECT command. The number after it is the address type: 3 for a name,
    // 1 for the four IPv4 bytes at the end of the address, 4 for all sixteen IPv6 bytes.
    if (IsNoHostIp(target))
        nLength = ProxyPacket_Socks5Req(packet, sizeof(packet), 1, 3, lpszTarget, nTargetPort);
    else if (IsIPv4(target))
        nLength = ProxyPacket_Socks5Req(packet, sizeof(packet), 1, 1, target.m_cbAddr + 12, nTargetPort);
    else
        nLength = ProxyPacket_Socks5Req(packet, sizeof(packet), 1, 4, target.m_cbAddr, nTargetPort);
    if (nLength <= 0 || nLength >= kPacketBuffer) {
        ConnectFailedLocked(SKEPEK_TRANSPORT, 1, nullptr);
        return;
    }
    if (const DWORD nError = ProxySend(pTrans, EventOf(nHop, STEP_SOCKS5CONN_WRITE), packet, nLength))
        ConnectFailedLocked(SKEPEK_SYSTEM, nError, nullptr);
}

// There are at most two hops. The second is spoken to over the same socket, through the path the
// first one has just opened; after it, or when there is none, the link is complete.
void CVizuPeer::ProxyContinue(tagSKEPTRANSACTION* pTrans, int nHop)
{
    if (nHop == 0 && m_PeerOpt.m_naProxyType[1] != PROXY_NONE)
        ProxyHandler(pTrans, 1);
    else
        ConnectCompletedHandler();
}

int CVizuPeer::SocketProxyRemoveResp(tagSKEPTRANSACTION* pTrans, int nCount)
{
    tagSKEPMSG* pAns = pTrans->m_pAnsMsg;
    // What followed the answer is now at the front of the buffer, and m_cbDone counts only that.
    // ProxySend leaves it alone for the next hop, and after the last hop ConnectCompletedHandler
    // takes it over as the server's first data.
    pAns->m_cbDone = DWORD(CDirectIo::RemoveResponse(pAns->m_pBuf, int(pAns->m_cbDone), nCount));
    pAns->m_cbReady = pAns->m_cbDone;
    return int(pAns->m_cbDone);
}
