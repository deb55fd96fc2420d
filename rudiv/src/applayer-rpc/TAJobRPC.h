#pragma once
// The RPC client's jobs: the three steps of its connect sequence (touch 4561, session key 4562, login 4563) and
// the remote call (4565) that runs a named TQL, TJS or IX function on the server for one virtual user. The call's
// request carries the user's record, a call header and the caller's body; its answer may come in fragments, which
// are joined.

#include "litejson/json.h"
#include "rudiv/src/TABinaryJob.h"

#include <atomic>
#include <cstdint>

class CSequence;
class CTARpcUserInfo;

class CTAJob_RPCTouch : public CTABinaryJob
{
    DECLARE_RTCLASS(CTAJob_RPCTouch)
    static constexpr unsigned kBodyLength = 61;
    CTAJob_RPCTouch();
    ~CTAJob_RPCTouch() override;
    void OnJobStart(bool bResume) override;
    // A good answer makes the client log out on close and tells the peer its Internet address when it had none.
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

private:
    bool m_bRead = false;
};

class CTAJob_RPCSessionKey : public CTABinaryJob
{
    DECLARE_RTCLASS(CTAJob_RPCSessionKey)
    static constexpr unsigned kBodyLength = 17;
    CTAJob_RPCSessionKey();
    ~CTAJob_RPCSessionKey() override;
    void OnJobStart(bool bResume) override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

private:
    bool m_bRead = false;
};

class CTAJob_RPCLogin : public CTABinaryJob
{
    DECLARE_RTCLASS(CTAJob_RPCLogin)
    static constexpr unsigned kBodyLength = 37;
    CTAJob_RPCLogin();
    ~CTAJob_RPCLogin() override;
    // Server id, login id and password (15 characters each at most); under the identity's encryption level.
    void OnJobStart(bool bResume) override;
    // The login's body is a password: only its length goes to the log.
    void LogRequestData() override;
};

class CTAJob_RPCInvoke : public CTABinaryJob
{
    DECLARE_RTCLASS(CTAJob_RPCInvoke)
    enum enumCALLTYPE : uint8_t
    {
        CT_NONE = 0,
        CT_TQL = 3,
        CT_TJS = 4,
        CT_IX = 5,
    };
    static constexpr unsigned kRequestRoom = 65536;
    static constexpr unsigned kOptionsRoom = 256;
    static constexpr unsigned kMaxOptions = 254;
    static constexpr unsigned kNameRoom = 128;
    // The fragments of one answer joined, at most this many bytes (64 MiB until set): a server sending more ends
    // the call with an unpack error.
    static size_t GetMaxAnswer();
    static void SetMaxAnswer(size_t nBytes);

    CTAJob_RPCInvoke();
    ~CTAJob_RPCInvoke() override;

    // "Body" (VUID, call type text, call name, body, length), "VUserID", "CallType", "InvokeName", "JNIBody"
    // (body, length), "OptionRIJS" (member, value); the rest to the binary job.
    void _set(const char* lpszKey, va_list args) override;
    // "VUserID", "Name", "OptionRIJS" (member, buffer, size); the rest to the binary job.
    void _get(const char* lpszKey, va_list args) override;
    // Builds the request body; without a call type or name the call is not made at all and nothing completes.
    void Execute() override;
    void OnJobStart(bool bResume) override;
    // Every fragment is appended to "Body" and announced to the progress callback, up to GetMaxAnswer bytes.
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    // A call that ends in any way (answer, error, time-out, cancel, lost link) leaves the client's load figure.
    void OnJobFinished() override;

    void SetRPCName(const char* lpszName);
    // The call type of the text "CT_TQL", "CT_TJS" or "CT_IX"; CT_NONE for any other.
    static enumCALLTYPE CallTypeOf(const char* lpszText);
    // The request body: user section, call section, the caller's body. Takes the user of the VUID (one reference,
    // kept); false when the body does not fit.
    bool MakeRPCInvokeSequence(CSequence& sequence, unsigned int dwVUID, enumCALLTYPE eType, const char* lpszName,
                               const unsigned char* lpBody, unsigned int nBody);
    // "%04X%08X" of server id and VUID, cut to 15 characters.
    static void FormatAP(char (&szAP)[16], uint32_t dwServerId, uint32_t dwVUID);

    // Given back by the client's filter when the call completes.
    CTARpcUserInfo* TakeUser();
    uint32_t TakeTransID();

private:
    void DropUser(const char* lpszTag);

    CTARpcUserInfo* m_pUser = nullptr;
    unsigned char m_cbRequest[kRequestRoom];
    unsigned m_nRequest = 0;
    bool m_bRequestFailed = false;
    uint32_t m_dwVUID = 0;
    enumCALLTYPE m_eCallType = CT_NONE;
    char m_szName[kNameRoom] = {};
    std::atomic<uint32_t> m_dwTransID{0};
    CJson m_RI;
    std::atomic<bool> m_bCounted{false}; // this call is in its client's calls-in-flight figure
    std::vector<unsigned char> m_Answer;
};
