#pragma once
// The records that travel through the transport's completion ports: transactions (a request with its answer, a
// connect, an accept, a receive, an unmatched incoming frame, the link itself), user messages for callers and bare
// signals. Each begins with the completion port's record, so the pointer a port hands back is the record's own.
// Records come zeroed from the model's pools and go back when their reference count falls to 0.

#include "clibmiscadv/epolliocp.h"
#include "clibmisc/rsmanager.h"
#include "rorezavo/collection/position.h"

#include <cstdint>

class CVizuPeer;
class CVizuCaller;

enum enumSKEPTRANSACTIONTYPE : DWORD {
    SKEPTT_PLAIN = 0,
    SKEPTT_SIGNAL = 1,
    SKEPTT_MESSAGE = 2,
    SKEPTT_CONNECT = 3,
    SKEPTT_ACCEPT = 4,
    SKEPTT_RECEIVE = 5,
    SKEPTT_REQUEST = 6,
    SKEPTT_TUNNELOUT = 7,
    SKEPTT_PUSH = 8,
    SKEPTT_LINK = 9,
};

enum enumSKEPFUNCSTATE : DWORD {
    SKEPFS_NORMAL = 0,
    SKEPFS_LINKENDED_UNDELIVERED = 1,
    SKEPFS_WRITTEN_NOANSWER = 2,
    SKEPFS_FAILED = 3,
    SKEPFS_CANCELLED = 4,
    SKEPFS_TIMEDOUT = 5,
};

enum enumSKEPERRKIND : DWORD {
    SKEPEK_NONE = 0,
    SKEPEK_SYSTEM = 1,
    SKEPEK_TRANSPORT = 2,
};

enum enumSKEPPEERSTATE : DWORD {
    SKEPPS_NEVER = 0,
    SKEPPS_FAILED = 1,
    SKEPPS_CONNECTED = 2,
    SKEPPS_BROKEN = 3,
};

// Transaction flags.
constexpr WORD SKEPTF_COMPOSITE = 0x01;
constexpr WORD SKEPTF_ONEWAY = 0x02;
constexpr WORD SKEPTF_COMPRESS = 0x04;
constexpr WORD SKEPTF_NOENCRYPT = 0x08;
constexpr WORD SKEPTF_URGENT = 0x10;

// The peer's own codes of the socket range.
constexpr DWORD SKEP_ERR_PEERCLOSED = 17007;
constexpr DWORD SKEP_ERR_BADADDRESS = 17009;
constexpr DWORD SKEP_ERR_NOTUNNEL = 18005;

// Spread-buffer kind of a message without a buffer.
constexpr enumSPREADBUFTYPE SPBUFT_NULL = SPREADBUF_NONE;

struct tagSKEPMSG {
    BYTE* m_pBuf;
    UINT m_nBufSize;
    enumSPREADBUFTYPE m_eBufType;
    DWORD m_cbData;
    DWORD m_dwPacker; // reserved for the packing layer
    WORD m_wReqNo;
    DWORD m_eMsgType;
    DWORD m_dwLevel; // 100 unless an answer says otherwise
    uint64_t m_tStart;
    DWORD m_cbDone;
    DWORD m_cbReady;
    BYTE m_bComplete;
    uint64_t m_tComplete;
    BYTE m_bLayerFlags; // reserved for the layers above
    tagSKEPMSG* m_pNext;
};

struct tagSKEPOVERLAPPED {
    tagOVERLAPPED m_Overlapped; // first: the port hands back its address
    enumSKEPTRANSACTIONTYPE m_eType;
    DWORD m_dwCallerValue;
    uint64_t m_tAlloc;
    int32_t m_nRefs; // changed with atomic operations
    DWORD m_eIoEvent;
    BYTE m_bCancelled;
    BYTE m_bDiscarded;
    POSITION m_posPending;
    CVizuPeer* m_pPendingPeer;
};

struct tagSKEPTRANSACTION : tagSKEPOVERLAPPED {
    int32_t m_nInQueue;
    CVizuCaller* m_pCaller;
    CVizuPeer* m_pPeer;
    uint64_t m_tInQueue;
    DWORD m_dwTimeout; // 0: the peer's default
    uint64_t m_tDeliver;
    BYTE m_bWaiting;
    BYTE m_bAnsweredEarly;
    tagSKEPMSG* m_pReqMsg;
    tagSKEPMSG* m_pAnsMsg;
    DWORD m_dwPeerId;
    DWORD m_dwTransId;
    tagWSABUF m_IoBuf;
    DWORD m_cbPosted;
    WORD m_wFlags;
    WORD m_wReqNo;
    enumSKEPFUNCSTATE m_eFuncState;
    enumSKEPERRKIND m_eErrKind;
    DWORD m_dwErrCode;
    char* m_pszErrText; // owned copy, or null
};

struct tagSKEPMESSAGE : tagSKEPOVERLAPPED {
    BYTE m_bCallerHeld;
    CVizuCaller* m_pCaller;
    uint64_t m_tInQueue;
    uint64_t m_tDeliver;
    DWORD m_dwMsgId;
    uint64_t m_nParam1;
    uint64_t m_nParam2;
};

// A signal is the head alone (kind 1, event 58, 59 or 60).
typedef tagSKEPOVERLAPPED tagSKEPSIGNAL;
