#pragma once
// The HTTP-carried client kind "CT_5XH": every request is one HTTP/1.1 POST on the peer's persistent connection,
// to "/Session.dll" for the balance, touch and shake and to "/Trade.dll" for calls and keep-alives. The body
// starts with a 20-byte inner header; call payloads are zero-filled to the 3DES block and enciphered with the
// peer's current key: the default key after a balance answer, the session key once a shake has succeeded.

#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAFamily.h"
#include "rudiv/src/TAIdentity.h"

#include <cstdint>
#include <string>

class CTAPeer;
struct tagSKEPMSG;
struct tagSKEPTRANSACTION;

// The client's secrets, settings of the application rather than texts in the code. The default key is the one
// the servers expect before a shake; the pin, when set, is the Base64 text of the one server public key that a
// touch may deliver. Without a pin the touch must carry the key signed by the root named after the identity's
// firm, as the other clients' keys are.
struct tag5XHSETTINGS
{
    std::string strDefaultKey = "MKQZ#$5031#46";
    std::string strServerKeyPin;
};
tag5XHSETTINGS Get5xhSettings();
void Set5xhSettings(const tag5XHSETTINGS& settings);

// Request numbers of the engine (they do not travel).
constexpr unsigned short TA5XH_REQ_BALANCE = 3000;
constexpr unsigned short TA5XH_REQ_CALL = 3012;
// Start failures of the jobs (error kind 7).
constexpr int TA5XH_ERR_REQUEST = 10018;
// Answer failures (error kind 4).
constexpr int TA5XH_ERR_ANSWER = 10014;

// What a balance answer says of its server.
struct tag5XHBALANCE
{
    bool bOk = true;
    int nErrType = 0;
    int nErrCode = 0;
    std::string strText;
    uint32_t nLoadNow = 0;
    uint32_t nLoadMax = 100;
    uint32_t nBaseDelay = 100;
};

class CTAClient5XH : public CTAClient
{
    DECLARE_RTCLASS(CTAClient5XH)
    CTAClient5XH();
    ~CTAClient5XH() override;

    // "SessionID", "BranchID", "HttpReqIP", "HttpReqMAC", "Separator" under the client's lock; the rest to the base.
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;

    // The host finder cannot probe this kind: the base's loader probe builds nothing and accepts nothing.
    // The balance request, and the judgement of its answer into the connect job's record. Every balance answer
    // resets the peer's keys to the default key without a client key pair.
    tagSKEPTRANSACTION* LoaderRequestBuilderAS(CTAPeer* pPeer, unsigned short wCallerValue) override;
    void LoaderResponseHandlerAS(CTAPeer* pPeer, tagSKEPMSG* pMsg, tagTAOPTIONALPEER* pRecord) override;
    tag5XHBALANCE JudgeBalance(CTAPeer* pPeer, tagSKEPMSG* pMsg);
    // The keep-alive request; a failed keep-alive answer becomes a completed CTAJob_5xhKeepAlive of this client.
    tagSKEPTRANSACTION* HeartBeatRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue) override;
    void HeartBeatResponseHandler(CTAPeer* pPeer, tagSKEPMSG* pMsg) override;
    // The session id goes with the connection.
    void ClearSessionOnClosed() override { SetSessionID(0); }
    // There is no logout in this protocol: the base's logout builds nothing.

    // The head of a request to the peer; its length, or 0 when it does not fit.
    unsigned makeHttpHead(char* lpBuffer, unsigned nCapacity, const char* lpszHost, unsigned nPort,
                          const char* lpszPath, unsigned nContentLength);
    // The inner header with this client's session id and separator.
    void InitHTTPEXTHDR(unsigned char* lpBuffer, uint32_t dwSerial);
    // 3DES in place with the peer's current key, in whole 24-byte blocks; false without a key or for a length
    // that is not whole blocks.
    bool Encrypt(CTAPeer* pPeer, unsigned char* lpData, unsigned nLength);
    bool Decrypt(CTAPeer* pPeer, unsigned char* lpData, unsigned nLength);
    // The length rounded up to the key's block; 0 when the peer has no 3DES key.
    unsigned CalcEncLen(CTAPeer* pPeer, unsigned nLength);
    // The session key from a shake answer's key text; false (the peer's key unchanged) when it does not decode.
    bool SetDes3(CTAPeer* pPeer, const char* lpszKeyText);
    // The server's public key from a touch answer; the peer's keys stay as they were unless it is taken.
    enum enumSETPKI
    {
        SETPKI_TAKEN,
        SETPKI_MALFORMED,  // a size the type has no key of, or a key text that does not decode
        SETPKI_NOT_PINNED, // another key than the configured pin
        SETPKI_UNSIGNED,   // no pin, and no valid signature of the firm's root
    };
    // The key is taken when it is the pinned one or, without a pin, when the signature text (may be null) is the
    // firm's root's signature of it.
    enumSETPKI SetPKI(CTAPeer* pPeer, int ePKIType, int nKeyBits, const char* lpszKeyText,
                      const char* lpszSignText = nullptr);
    // The client's public key, Base64, enciphered with the server's key, Base64 and URL-encoded into the text
    // (size in: the buffer, out: the text's length); the client key pair comes from the model's key store.
    bool GetPubKeyBySvrPubKey(CTAPeer* pPeer, char* lpszText, unsigned& nSize);

    // A request transaction: head for the path, inner header, and room for a payload of nPayload bytes (already
    // rounded to the cipher's block) behind it, zero-filled; the payload area comes back. Null with the failure's
    // code and text when there is no transaction (10002) or the head does not fit (10018).
    tagSKEPTRANSACTION* AllocRequest(CTAPeer* pPeer, unsigned short wReqNo, const char* lpszPath, unsigned nPayload,
                                     unsigned char*& lpPayload, int& nErrCode, const char*& lpszErrText);

    // Properties read by the jobs, under the client's lock.
    char GetSeparator();
    uint64_t GetSessionID();
    void SetSessionID(uint64_t nSessionID);
    bool IsSecureSession();
    std::string CallParameters(uint16_t wFuncType, uint16_t wFuncID);

private:
    int32_t m_nBranchID = 1;
    std::string m_strHttpReqIP;
    std::string m_strHttpReqMAC;
    char m_cSeparator = '|';
    uint64_t m_nSessionID = 0;
};
