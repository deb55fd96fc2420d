#pragma once
// What the trading model reports to an application: the four hooks (packet filter, client event, job event,
// journal), the events and the records they carry. Every hook is optional; an unset hook drops its reports.

#include "rorezavo/wintypes.h"

#include <cstdint>

class CTcCliModel;
class CTcClient;
class CTcJob;
class CIXCommon;

typedef CTcCliModel __HTCCLIMODEL;
typedef CTcClient __HTCCLIENT;
typedef CTcJob __HTCJOB;

enum enumTCCLIENTEVENT : DWORD {
    TCCE_STATUS = 0,
    TCCE_CLOSED_ERROR = 1,
    TCCE_CLOSED_STATE = 2,
    TCCE_RECONN_DONE = 3,
    TCCE_RECONN_FAIL = 4,
    TCCE_RECONN_CALL = 5,
    TCCE_LOGIN_READY = 6,
    TCCE_FRONTEND_MSG = 7,
    TCCE_ALARM_MSG = 8,
    TCCE_CALLBOARD = 9,
    TCCE_URGENT = 10,
    TCCE_BACKEND_MSG = 11,
    TCCE_CTRL_DECIDE = 12,
    TCCE_CTRL_CLOSURE = 13,
    TCCE_CTRL_VETO = 14,
    TCCE_CTRL_FINISHED = 15,
    TCCE_CTRL_CANDIDATES = 16,
    TCCE_CTRL_REMAIN = 17,
    TCCE_CTRL_AFTER = 18,
    TCCE_KICK = 20,
};

enum enumTCJOBEVENT : DWORD {
    TCJE_ENTER = 0,
    TCJE_LEAVE = 1,
    TCJE_STEPPING = 2,
    TCJE_DELIVER = 3,
    TCJE_RESUME = 4,
    TCJE_EXSTEP_PRE = 5,
    TCJE_EXSTEP_POST = 6,
};

enum enumTCSDKEXTHOOK : DWORD {};

// A packet going out (direction 1) or coming in (0), with the eight values of the reporting job.
struct __HTCPACKET {
    CTcClient* pClient;
    CTcJob* pJob;
    CIXCommon* pDataset;
    BYTE cDirection;
    DWORD dwSize; // always 72
    DWORD adwValues[8];
};
// Event 13: a closed connection in a controlled pass; answer 1 ends the pass.
struct tagTCCLOSUREINFO {
    DWORD dwPrevState;
    BYTE bFinal;
    DWORD dwErrKind;
    DWORD dwErrCode;
    BYTE bAnswer;
};
// Event 15: a reconnect job of a controlled pass has finished.
struct tagTCRECONNFINISH {
    CTcJob* pJob;
    BYTE bFailed;
    BYTE bGaveUp;
};
// Event 16: one candidate of a controlled pass; the hook sets bExclude to leave it out.
struct tagTCRECONNCANDIDATE {
    CTcClient* pClient;
    BYTE bExclude;
};
// Events 17 and 18.
struct tagTCRECONNPAIR {
    BYTE bTriggered;
    BYTE bAnswer;
};
// Event 20: the server's kick notice.
struct x5_kick_notify {
    BYTE cKind;
    uint64_t nValue1;
    DWORD dwValue2;
    WORD wValue3;
    DWORD dwValue4;
    DWORD dwValue5;
    DWORD dwValue6;
    WORD wValue7;
    WORD wValue8;
    char szText[13];
};

typedef void (*PFN_TCPACKETFILTER)(__HTCCLIMODEL*, __HTCCLIENT*, __HTCJOB*, __HTCPACKET*, bool, DWORD);
typedef void (*PFN_TCCLIENTEVENT)(__HTCCLIMODEL*, __HTCCLIENT*, enumTCCLIENTEVENT, DWORD, uint64_t, uint64_t);
typedef DWORD (*PFN_TCJOBEVENT)(__HTCCLIMODEL*, __HTCJOB*, enumTCJOBEVENT, DWORD);
typedef void (*PFN_TCJOURNAL)(__HTCCLIMODEL*, __HTCCLIENT*, __HTCJOB*, DWORD, const char*);

// The kick record of a notice (at least 48 bytes).
x5_kick_notify KickRecordOf(const BYTE* lpNotice);
