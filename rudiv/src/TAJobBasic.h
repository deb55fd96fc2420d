#pragma once
// The engine's own small jobs: the keep-alive the peer starts on an idle connection, the job of unsolicited
// frames, the two closing jobs (with and without logging out), the job that tells the user a connection has
// ended, and the raw job that sends one request with the caller's request number, options and body and collects
// a fragmented answer. What a keep-alive or logout request holds is the client kind's.

#include "rudiv/src/TABinaryJob.h"

#include <vector>

class CTAJob_HeartBeat : public CTAOriginJob
{
    DECLARE_RTCLASS(CTAJob_HeartBeat)
    CTAJob_HeartBeat();
    ~CTAJob_HeartBeat() override;

    void OnJobStart(bool bResume) override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    // A keep-alive that ends without its answer (not sent, cancelled, timed out) still frees the peer's slot.
    void OnJobFinished() override;

private:
    void LowerInFlight();
    CVizuPeer* m_pCounted = nullptr; // the peer whose keep-alive slot this job holds; one reference
};

class CTAJob_Pushing : public CTABinaryJob
{
    DECLARE_RTCLASS(CTAJob_Pushing)
    CTAJob_Pushing();
    ~CTAJob_Pushing() override;
};

// Logs out first when the client asks for it on close; the connection is closed whatever the logout's outcome.
class CTAJob_Close : public CTAOriginJob
{
    DECLARE_RTCLASS(CTAJob_Close)
    CTAJob_Close();
    ~CTAJob_Close() override;

    void OnJobStart(bool bResume) override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

private:
    void ClosePeer();
};

class CTAJob_CloseEx : public CTAOriginJob
{
    DECLARE_RTCLASS(CTAJob_CloseEx)
    CTAJob_CloseEx();
    ~CTAJob_CloseEx() override;

    void OnJobStart(bool bResume) override;
};

// Made by the peer when its connection ends: the client forgets the connection's state (routing choice, session,
// logout and secure flags) and leaves "connected"; the job's error is the link's.
class CTAJob_Closed : public CTAOriginJob
{
    DECLARE_RTCLASS(CTAJob_Closed)
    CTAJob_Closed();
    ~CTAJob_Closed() override;

    void OnJobExecuteOnPushing(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg) override;
};

class CTAJob_RAW : public CTABinaryJob
{
    DECLARE_RTCLASS(CTAJob_RAW)
    static constexpr unsigned kMaxOptions = 255; // the header's option length is one byte

    CTAJob_RAW();
    ~CTAJob_RAW() override;

    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;
    void OnJobStart(bool bResume) override;
    // The base's collection, then every new fragment: its level as "FragNo", its size kept with "FragList", its
    // body appended to "Body" and the notify callback called.
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

    uint16_t m_wCmdNo = 0;
    bool m_bFragList = false;
    std::vector<uint32_t> m_FragSizes;

private:
    std::vector<unsigned char> m_Answer;
    std::vector<unsigned char> m_AnswerOptions;
    bool m_bOptionsKept = false;
};
