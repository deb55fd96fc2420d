#pragma once
// The jobs of the HTTP-carried client: the touch fetches the server's public key, the shake trades the client's
// public key for a session key, the call sends one enciphered business request, and the keep-alive job is the
// completed form of a failed keep-alive. Each runs only on a "CT_5XH" client.

#include "rudiv/src/TABinaryJob.h"
#include "rudiv/src/applayer/TAJobTime.h"

#include <cstdint>
#include <string>

class CTAClient5XH;

// What the three request jobs share: the client check at the start and the end of the binary answer collection.
class CTA5xhBinaryJob : public CTABinaryJob
{
protected:
    // The job's client of this kind; without one the job ends with 10005 and null comes back.
    CTAClient5XH* StartOn5xhClient();
    CTAPeer* JobPeer() const;
    // Builds the request with the payload (already a whole number of cipher blocks, zero-filled behind the
    // bytes given), enciphers the payload when asked and sends it; false after the job has been ended.
    bool SendRequest(CTAClient5XH* pClient, const char* lpszPath, const std::string& payload, unsigned nPadded,
                     bool bEncrypt);
    // The binary collection; true once the final answer is in and the job has not ended.
    bool AnswerComplete(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans);
    // Ends the job with an answer failure (error kind 4).
    void FailAnswer(int nCode, const std::string& text);
    // The answer checks of the touch and shake: present, 20 to 4096 bytes, binary, not enciphered. False after
    // the job has been ended.
    bool CheckKeyAnswer();
    std::string_view AnswerText() const;
};

class CTAJob_5xhSSLTouch : public CTA5xhBinaryJob
{
    DECLARE_RTCLASS(CTAJob_5xhSSLTouch)
    CTAJob_5xhSSLTouch();
    ~CTAJob_5xhSSLTouch() override;
    void OnJobStart(bool bResume) override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
};

class CTAJob_5xhSSLShake : public CTA5xhBinaryJob
{
    DECLARE_RTCLASS(CTAJob_5xhSSLShake)
    CTAJob_5xhSSLShake();
    ~CTAJob_5xhSSLShake() override;
    void OnJobStart(bool bResume) override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
};

// "FuncType" and "FuncID" (16 bits each) go into the call's parameters; "Body" is the payload. A successful answer
// shows its answer text as "Body" and gives its session id to the job ("SessionID") and the client.
class CTAJob_5xHttp : public CTA5xhBinaryJob
{
    DECLARE_RTCLASS(CTAJob_5xHttp)
    CTAJob_5xHttp();
    ~CTAJob_5xHttp() override;
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;
    void OnJobStart(bool bResume) override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

    uint16_t m_wFuncType = 0;
    uint16_t m_wFuncID = 0;
    uint64_t m_nSessionID = 0;
};

// A keep-alive that the server did not answer as alive, as a completed job with its code and text.
class CTAJob_5xhKeepAlive : public CTAJob_Null
{
    DECLARE_RTCLASS(CTAJob_5xhKeepAlive)
};
