#pragma once
// One connection of a trading account to one server, framed in the family-14 format: it packs requests (header,
// zlib, one of three ciphers), separates and unpacks answers, matches them to their requests or takes them as
// pushes, and reports closed links. It holds what the server said of itself in its server information (identity,
// internet address, clock offset, tables, callboard, public key, protocol options), mirrors the durable part in
// the host cache, and keeps the server's genuineness formula and malware-scout payload.
//
// Threads: the transport's socket threads pack, separate, match and deliver; request steps run on job threads.
// Packing, unpacking and the genuineness store take the peer's lock. The internet address learned from an outside
// quote server is process-wide and asked for at most once.

#include "rorezavo/md5bin.h"
#include "rorezavo/netaddr.h"
#include "skepsock/vizupeer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CTcCliModel;
class CTcClient;
class CTcJob;
class TClibStr;

constexpr BYTE TC_FAMILY = 14;
constexpr unsigned int TC_REQ_HEAD = 12;
constexpr unsigned int TC_ANS_HEAD = 16;
constexpr unsigned int TC_SCINFO_SIZE = 48;
constexpr unsigned int TC_TABLEA_SIZE = 48;
constexpr unsigned int TC_TABLEB_SIZE = 43;
constexpr unsigned int TC_TICK_MAX = 1024;
constexpr unsigned int TC_SCOUT_MAX = 262144;
constexpr DWORD TC_ERR_NOSIGN = 10015;
constexpr DWORD TC_ERR_BADSIGN = 10016;

// Talking kinds of the connection steps.
enum : DWORD {
    TCTALK_SERVERINFO = 1,
    TCTALK_PREPARELOGIN = 2,
    TCTALK_SCOUT = 4,
    TCTALK_LOGIN = 5,
    TCTALK_XGUARD = 6,
    TCTALK_LOGININFO = 7,
    TCTALK_DICT = 8,
    TCTALK_FUNCCACHE = 9,
    TCTALK_GDCX = 10,
    TCTALK_YHXX = 11,
    TCTALK_RAWCALL = 14,
    TCTALK_SIMPCALL = 15,
    TCTALK_FUNCCALL = 16,
    TCTALK_PUSHED = 17,
    TCTALK_LOGOUT = 18,
    TCTALK_CONNECT = 19,
    TCTALK_LOADER = 20,
    TCTALK_BRANCHLOADER = 21,
    TCTALK_CHECKUPDATE = 22,
    TCTALK_INETIP = 23,
    TCTALK_CALLBOARD = 24,
    TCTALK_URGENT = 25,
    TCTALK_KEEPALIVE = 26,
};

#pragma pack(push, 1)
// A security-class record as the host cache keeps it.
struct tagSCINFO1 {
    BYTE m_cClass;
    char m_szName[17];
    char m_szPrefix[8];
    int16_t m_nValue;
    BYTE m_acData1[10];
    BYTE m_cByte;
    int8_t m_cSigned;
    BYTE m_acData2[8];
};
static_assert(sizeof(tagSCINFO1) == TC_SCINFO_SIZE);

// The fixed part of a server-information answer; the extension image of m_dwExtSize bytes follows.
struct za50_get_server_info_ans {
    BYTE m_acClientIp[4];
    BYTE m_acReserved1[2];
    char m_szServerName[11];
    BYTE m_cInetIpSource;
    BYTE m_cProtocolOption;
    BYTE m_acModes[5];
    BYTE m_cModeBits;
    BYTE m_cKeySize;
    BYTE m_cKeyOption1;
    BYTE m_cKeyOption2;
    BYTE m_cFlags28;
    BYTE m_cKeyOption3;
    uint16_t m_wFlags30;
    uint32_t m_dwCallboard2;
    uint32_t m_dwCallboard1;
    uint32_t m_dwExtSize;
    BYTE m_szExtData[1];
};
#pragma pack(pop)
constexpr unsigned int TC_SERVERINFO_FIXED = 44;
static_assert(offsetof(za50_get_server_info_ans, m_szExtData) == TC_SERVERINFO_FIXED);

// A genuineness node: a growable byte array with the script part found in it, and a random value of its own.
class CVxGuardNodeEx {
public:
    CVxGuardNodeEx();
    virtual ~CVxGuardNodeEx() = default;
    // Points the script at the part after the 8-byte tag and its 32-bit length; null without a whole one.
    void FindJSCode();

    static const BYTE m_gsJSCode[1];
    std::vector<BYTE> m_Bytes;
    const BYTE* m_pJSCode = m_gsJSCode;
    DWORD m_cbJSCode = 0;
    DWORD m_dwRandom;
};

class CTcPeer : public CVizuPeer {
public:
    CTcPeer(CTcCliModel* pModel, int nProtocolLevel, bool bUnused);
    ~CTcPeer() override;

    // Framing.
    BOOL PackTransaction(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg) override;
    DWORD OnTransactionSeparate(DWORD cbCapacity, const BYTE* lpBuffer, DWORD cbReady) override;
    BOOL OnTransactionMatchAndPump(tagSKEPTRANSACTION* pRecv, tagSKEPTRANSACTION** ppMatched, WORD* pReqNo,
                                   DWORD* pMsgType, DWORD* pLevel) override;
    // Deciphers and inflates an answer in its message; the body length goes to the message's m_dwPacker.
    virtual BOOL UnpackTransaction(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg);
    // Closed links and pushes.
    void OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

    // The connection's own addresses and keys (and ClosePeer, virtual in the Vizu peer). The request steps reach
    // them only through these, so that the engine's adapter can hand each one to the connection it rides on; here
    // each is the connection's own.
    // The MD5 digest of the server public key last set (zeros without one).
    virtual tagMD5BIN GetServerKeyMD5();
    virtual BOOL BlowfishDecrypt(BYTE* lpBuffer, int nLength)
    {
        return CVizuPeer::BlowfishDecrypt(lpBuffer, nLength);
    }
    virtual tagIPV6 GetLocalIp();
    virtual tagMAC GetLocalMac();
    // The client's address as a relay on the way reported it (zero without one).
    virtual tagIPV6 GetInternetIp();
    virtual DWORD GetPKIType() { return DWORD(m_ePKIType); }
    virtual BYTE GetPKIKeySizeIndex() { return m_nKeyIndex; }
    virtual BOOL SetClientPKIKey(const tagPUBLICKEY* pPubKey, const tagPRIVATEKEY* pPriKey)
    {
        return CVizuPeer::SetClientPKIKey(pPubKey, pPriKey);
    }
    virtual BOOL ExchangePubKey(BYTE* lpOut, WORD& nLength, BYTE* lpSign, int* pSignLength)
    {
        return CVizuPeer::ExchangePubKey(lpOut, nLength, lpSign, pSignLength);
    }
    virtual BOOL SetPKIOptions(int eType, BYTE nKeyIndex, BYTE nSessionAlgo, BYTE nOption, bool bDigestPlain,
                               bool bDigestCipher, BYTE nDigestAlgo, const char* lpszKeyFile)
    {
        return CVizuPeer::SetPKIOptions(eType, nKeyIndex, nSessionAlgo, nOption, bDigestPlain, bDigestCipher,
                                        nDigestAlgo, lpszKeyFile);
    }
    virtual BOOL SetServerPublicKey(const BYTE* lpKey, int nLength)
    {
        return CVizuPeer::SetServerPublicKey(lpKey, nLength);
    }
    virtual BOOL ExchangeSessionKey(const BYTE* lpData, int nLength)
    {
        return CVizuPeer::ExchangeSessionKey(lpData, nLength);
    }
    // Fills the 32-byte client token of a request; the engine's peer writes one, this one writes nothing.
    virtual void WriteClientToken(tagSKEPTRANSACTION* pTalking, CTcPeer* pPeer, CTcClient* pClient,
                                  CTcCliModel* pModel, int nReserved, BYTE* lpArea, unsigned int cbArea,
                                  unsigned int& cbWritten);
    CTcCliModel* GetTcCliModel() const { return m_pTcModel; }
    CVxGuardNodeEx* GetXGuardNode() { return &m_Node1; }
    // The keep-alive record of the pending tick; this peer writes none and only drops the tick.
    virtual void GetXGuardCipher(BYTE* lpBuffer, unsigned int cbCapacity, unsigned int& cbLength);
    // A request of the talking kind with its header written; the body goes after the header and the options, its
    // length into the request message's m_dwPacker. Null on failure.
    virtual tagSKEPTRANSACTION* DbgAllocTcTalking(DWORD dwKind, WORD wReqNo, enumSPREADBUFTYPE eBufType,
                                                  BYTE cOptions, BYTE cMode, const char* lpszFile, int nLine);
    virtual void DbgDiscardTcTalking(tagSKEPTRANSACTION* pTalking, const char* lpszFile, int nLine);
    // The owner client with a reference, or null.
    CTcClient* QueryOwnerClient();

    // Server information.
    void AdjustFuncCallProtocol();
    bool LoadCacheOfHost(DWORD& dwCodePage1, DWORD& dwCodePage2);
    // False when the server key check aborted the job (or the answer is not whole).
    bool UpdateServerInfo(CTcJob* pJob, const za50_get_server_info_ans* pAns, DWORD cbAns);
    void UpdateCallboard(CTcJob* pJob, DWORD dwFirst, DWORD dwSecond, const char* lpszText1, const char* lpszText2,
                         const char* lpszText3);
    void UpdateInternetIpFromHost(const tagIPV6& address) { m_InetIp = address; }
    bool GetScAnsByScInfo1(const char* lpszCode, tagSCINFO1* pRecord);
    bool GetZqxxByZqdm(const char* lpszCode, BYTE& cClass, short& nValue, BYTE& cByte, char& cSigned);

    // Tunnel and gateway.
    bool UpgradeTCPTunnelMode(enumTCPTUNNELMODE eMode, bool& bSystemError, TClibStr& strText);
    void UpdateGatewayOptions(bool bGateway, bool bFlagB, DWORD dwValue);
    void UpdateTCPTunnelInfo(const char* lpszText);

    // Genuineness formula and tick, and the malware scout.
    bool UpdateXGuard(BYTE* lpFormula, unsigned int cbFormula, const BYTE* lpTick, unsigned int cbTick);
    bool UpdateXGuardTick(const BYTE* lpTick, unsigned int cbTick);
    // The tick the peer holds, under its lock.
    std::string GetXGuardTick();
    void GetMalwareScoutLoadInfo(uint64_t& nSeed, unsigned int& nLimit);
    bool UpdateMalwareScout(WORD wKind, unsigned int nValue, BYTE* lpData, unsigned int cbData);
    // The first node's input: kind 1 answers the server value of item 45 in 4 bytes.
    static bool AMW_Io(CTcPeer* pPeer, int nKind, BYTE* lpBuffer, unsigned int cbBuffer);

    // Process-wide: the address an outside quote server reported, asked for once.
    static tagIPV6 m_InetIpFrom3rd;
    static std::once_flag m_onceInetIpFrom3rd;

    int m_nProtocolLevel;
    BYTE m_cFamily = TC_FAMILY;
    tagIPV6 m_InetIp{};
    int64_t m_nClockOffset = 0;
    DWORD m_adwServerValues[5] = {}; // items 31, 32, 45, 46, 47
    char m_szServerCode[11] = {};
    char m_szDisplayName[128] = {};
    BYTE m_cInetIpSource = 1;
    char m_szOutsideHost[256] = {};
    WORD m_wOutsidePort = 0;
    std::vector<BYTE> m_TableA, m_TableB, m_ScInfos;
    tagMD5BIN m_md5TableA{}, m_md5TableB{}, m_md5ScInfos{};
    DWORD m_dwCallboard1 = 0, m_dwCallboard2 = 0;
    std::string m_strCallboard[3];
    BYTE m_cProtocolOption = 2;
    bool m_abSecurityModes[8] = {};
    bool m_bScntrSupported = false, m_bScntrErrCtlOn = false, m_bOption6 = false, m_bOption7 = false;
    bool m_bIsHasScntr = false, m_bIsHasIcntr = false, m_bIsHasCcntr = false, m_bIs4XStyle = true;
    bool m_bOption5 = false, m_bPrepareOption = false, m_bVipHost = false;
    bool m_bLogin98 = false, m_bInfoOption = false, m_bLoginInfoOption = false;
    std::vector<BYTE> m_OptionBlock;
    tagMD5BIN m_md5OptionBlock{};
    BYTE m_cKeyType = 0;
    WORD m_wSimpCallReqNo = 3013, m_wLoginReqNo = 3006, m_wFuncCallReqNo = 4000;
    bool m_bScoutLoaded = false, m_bLoginVariant = false, m_bCallVariant = false;
    bool m_bExtProtocol = false, m_bKeepAliveOption = false;
    char m_szTunnelInfo[128] = {};
    enumTCPTUNNELMODE m_eUsedTunnelMode = enumTCPTUNNELMODE(0);
    DWORD m_dwServerInfoLength = 0;
    // The client token ("XGuard") of the login: switched off by the scout answer, announced by the server, and its
    // step done. Set by the login steps; read by the login sequence and the keep-alive answer.
    std::atomic<bool> m_bXGuardOff{false};
    std::atomic<bool> m_bXGuardRequired{false};
    std::atomic<bool> m_bXGuardReady{false};
    // The plain fallback of a session-ciphered request has been logged on this connection.
    std::atomic<bool> m_bPlainNoted{false};

private:
    void ResetServerData();
    void ResetKeyOptions();
    void OnLinkClosed(tagSKEPTRANSACTION* pTrans);
    void OnPush(tagSKEPTRANSACTION* pTrans);
    bool CompressBody(BYTE* lpBody, DWORD cbBody, DWORD cbRoom, DWORD& cbSent);
    // Converts a fixed text in place from the code page to the model's language code page.
    void ToLanguage(char* lpszText, int nSize, DWORD dwCodePage);
    void ConvertTableTexts(DWORD dwCodePage);

    CTcCliModel* m_pTcModel;

protected:
    CVxGuardNodeEx m_Node1; // constants, extended-protocol and keep-alive flags
    CVxGuardNodeEx m_Node2; // formula and tick
    static const DWORD m_adwGuardConstants[8];
    BYTE m_acTick[TC_TICK_MAX] = {};
    unsigned int m_cbTick = 0;
};

// Where a request's body starts behind its header and option bytes.
inline BYTE* BodyAfter(tagSKEPTRANSACTION* pTalking, BYTE cOptions)
{
    return pTalking->m_pReqMsg->m_pBuf + TC_REQ_HEAD + cOptions;
}

// The request numbers the three flags of item 43 give: simple call, login, function call.
void TcCallRequestNumbers(bool bExtProtocol, bool bLoginVariant, bool bCallVariant, WORD& wSimp, WORD& wLogin,
                          WORD& wFunc);
// The record of the longest code prefix the code starts with (the first of equal length), or null.
const tagSCINFO1* FindScInfoByCode(const BYTE* lpRecords, size_t nCount, const char* lpszCode);
