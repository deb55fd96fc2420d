#pragma once
// The options of a transport peer: socket settings, the proxy hops, the tunnel mode and the time-outs. The model
// holds the defaults that every peer bound to it copies; the blocking connector copies the proxy hops from them.

#include "skepsock/proxyhandshake.h"

#include <cstdint>

struct tagVIZUPEEROPT : tagPROXYOPTIONS {
    BYTE m_bLinger;
    BYTE m_bReuseAddr;
    BYTE m_bNoDelay;
    BYTE m_bTcpOption;
    int32_t m_nSendBuf;
    int32_t m_nRecvBuf;
    int32_t m_nMaxSendChunk; // -1: no limit
    int32_t m_nMaxRecvChunk; // -1: no limit
    DWORD m_nCompressMode;
    DWORD m_nCompressMin;
    int32_t m_eTunnelMode;
    DWORD m_nConnectTimeout;     // ms
    DWORD m_nBalanceTimeout;     // not read by the transport
    DWORD m_nTransactionTimeout; // ms; 0 turns the sweep off for the peer
};

// No delay on, buffers of 16,384 and 65,536 bytes, no chunk limits, no proxy (ports 80), names sent to SOCKS 5
// proxies as names, tunnel mode 1, time-outs of 10,000 ms (balance 8,000).
inline tagVIZUPEEROPT DefaultVizuPeerOpt()
{
    tagVIZUPEEROPT opt{};
    opt.m_bNoDelay = 1;
    opt.m_nSendBuf = 16384;
    opt.m_nRecvBuf = 65536;
    opt.m_nMaxSendChunk = -1;
    opt.m_nMaxRecvChunk = -1;
    opt.m_nCompressMin = 1024;
    opt.m_naProxyPort[0] = opt.m_naProxyPort[1] = 80;
    opt.m_bRemoteDNS = true;
    opt.m_eTunnelMode = 1;
    opt.m_nConnectTimeout = 10000;
    opt.m_nBalanceTimeout = 8000;
    opt.m_nTransactionTimeout = 10000;
    return opt;
}
