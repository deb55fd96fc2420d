#pragma once
// A client kind that keeps its own connection with a sequence of engine jobs, each started by the completion of
// the one before: connect (0), three handshake steps (1 to 3), ready (4); a failed step closes the connection (5)
// and leaves the client closed (6). The sequence's completions are swallowed while the client is auto-started;
// the next question whether it is ready starts a closed client again. The Inet and RPC clients (family 11) are of
// this kind.

#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAClientFamily11.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CTAClientSequence : public CTAClient
{
public:
    enum : uint32_t
    {
        kConnecting = 0,
        kStep1 = 1,
        kStep2 = 2,
        kStep3 = 3,
        kReady = 4,
        kClosing = 5,
        kClosed = 6,
    };

    bool AutoStart() override;
    // True only when ready and not shutting down; a closed client starts connecting again.
    bool IsReady() override;
    // Runs the job of the current state; false when it could not be made.
    bool StepConnect(bool bUnused);
    // Takes the completions of the sequence's own jobs while auto-started.
    bool FilterCompletionJobEx(CTAOriginJob* pJob) override;
    uint32_t GetConnectState();

    // The family-11 loader probe (9900) in both forms, the keep-alive (the kind's request number) and the logout
    // (9906), each with a body of one zero byte.
    bool LoaderRequestBuilderMT(const tagIPV6& localAddr, const tagMAC& localMac, unsigned char* lpBuffer,
                                unsigned int nSize, unsigned short& wReqNo, unsigned short& wLength) override;
    bool LoaderResponseHandlerMT(unsigned char* lpBody, unsigned int nLength, void* pFindInfo) override;
    tagSKEPTRANSACTION* LoaderRequestBuilderAS(CTAPeer* pPeer, unsigned short wCallerValue) override;
    // An answer shorter than its two load values is no usable load (10013).
    void LoaderResponseHandlerAS(CTAPeer* pPeer, tagSKEPMSG* pMsg, tagTAOPTIONALPEER* pRecord) override;
    tagSKEPTRANSACTION* HeartBeatRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue) override;
    void HeartBeatResponseHandler(CTAPeer*, tagSKEPMSG*) override {}
    tagSKEPTRANSACTION* LogoutRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue) override;
    void LogoutResponseHandler(CTAPeer*, tagSKEPMSG*) override {}

protected:
    struct tagSTEP
    {
        const CRTClass* pClass;
        const char* lpszLog;
    };
    // The jobs of states 1 to 3 with their log texts.
    virtual const tagSTEP* HandshakeSteps() const = 0;
    // The connect's log text.
    virtual const char* ConnectLog() const = 0;
    virtual unsigned short KeepAliveReqNo() const = 0;
    // A state whose step the kind runs itself (true, with its result); false to run the table's job.
    virtual bool RunOwnStep(uint32_t nState, bool& bResult)
    {
        (void)nState, (void)bResult;
        return false;
    }
    // Creates, executes and releases a job of the class for this client; false when none could be made.
    bool RunJob(const CRTClass* pClass, const char* lpszLog, bool bUseBalance);
    // The identity's loader fields, copied under the property lock: a new connect rewrites the identity under it
    // (Set "IdentityInfo") while an earlier open may still be probing on an engine thread.
    family11::tagLOADERID LoaderId();

    std::atomic<bool> m_bShuttingDown{true};
    uint32_t m_nConnectState = kClosed; // under the connect lock
    std::recursive_mutex m_connectLock;
};
