#pragma once
// The trading-protocol jobs of a 5X client: each is a trading job of the trading model, which builds the requests
// and reads the answers, and an engine job, which the session creates by class name, configures with keys, runs
// with Execute and reads back with Get. Requests go out on the engine peer bound to the job; answers come back to
// the job on the transport's routine threads. A finished job goes to the engine's default completion queue.

#include "rudiv/src/TAJob.h"
#include "rudiv/src/applayer-5x/dediz/TcBusiness.h"
#include "rudiv/src/applayer-5x/dediz/TcJob.h"

class CIXCommon;
class CTAClient5X;
class CTAPeer;

// Error codes of the trading-protocol jobs (error kind 7).
constexpr int ZA50_ERR_DATA = 10002;
constexpr int ZA50_ERR_NO_MODEL = 10003;
constexpr int ZA50_ERR_PACKET = 10013;
// A ZEDIR answer starts in a buffer of this size, doubled as needed.
constexpr unsigned ZA50_ZEDIR_BUFFER = 65535;

class CTAJob_ZA50 : public CTcJob, public CTAJob
{
    DECLARE_RTCLASS(CTAJob_ZA50)
    CTAJob_ZA50(WORD wFuncId, BYTE cFuncType);
    ~CTAJob_ZA50() override;

    // Back to the engine's job pool with the last reference.
    void DeleteSelf() override;
    void OnMessage(bool bDiscarded, DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2) override;
    void OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    // The trading completion when the engine has a trading model, else the transport's.
    void OnJobCompleted() override;
    CTcPeer* GetTcPeer() override;
    CTcClient* GetTcClient() override;
    CTcCliModel* GetTcCliModel() override;
    // Sends on the engine peer bound to the job, with the trading job's compression and cipher flags.
    BOOL SendTalkingByPeer(tagSKEPTRANSACTION* pTalking, CTcPeer* pPeer) override;

    void DelayConstruct(CRIZaduze* pEngine, CTAClient* pClient, unsigned nJobType, unsigned nJobFlags,
                        unsigned long long nJobData) override;
    // A trading job keeps no completion queue of its own.
    void SetJobQueue(kiv::rudiv::CTAVizuJobQueue*) override {}
    kiv::rudiv::IJob* ToIJob() override { return this; }
    CVizuJob* ToCVizuJob() override { return this; }
    void _release() override;
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;
    void Execute() override;
    void Cancel() override;

    // The answer step of a class; this one is the check every call answer passes first (false: the job ended).
    virtual bool OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans);
    virtual void OnJobStart(bool bResume) { (void)bResume; }

    CTAClient5X* GetClient5X() const;
    const char* GetClassName() const { return GetClassRT()->m_lpszClassName; }
    const CTcParameterSet& RequestSet() const { return m_Request; }

protected:
    // Follows the client's current engine peer (job owners and the adapter).
    void FollowEnginePeer();
    // The answer of a call into a dataset by the receive step; then a negative return code ends the job with the
    // server's text, anything else succeeds.
    void FinishCall(int nReceived, CIXCommon& ds);
    // The request set from the job's ZEDIR text; false when the job has been ended.
    bool LoadFromZEDIR(CTcParameterSet* pSet);
    // The dataset as the job's ZEDIR answer; false when the job has been ended.
    bool SaveToZEDIR(CIXCommon* pDataset);
    // Starts the job on the trading client's current state.
    void StartWithConnectSerial();

    CRIZaduze* m_pEngine = nullptr;
    CTcParameterSet m_Request;
};

class CTAJob_ZA50_Login : public CTAJob_ZA50
{
    DECLARE_RTCLASS(CTAJob_ZA50_Login)
    CTAJob_ZA50_Login();
    ~CTAJob_ZA50_Login() override;
    bool OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    void OnJobStart(bool bResume) override;

protected:
    void SendServerInfo();
};

class CTAJob_ZA50_RawCall : public CTAJob_ZA50
{
    DECLARE_RTCLASS(CTAJob_ZA50_RawCall)
    CTAJob_ZA50_RawCall();
    ~CTAJob_ZA50_RawCall() override;
    bool OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    void OnJobStart(bool bResume) override;
};

class CTAJob_ZA50_SimpCall : public CTAJob_ZA50
{
    DECLARE_RTCLASS(CTAJob_ZA50_SimpCall)
    CTAJob_ZA50_SimpCall();
    ~CTAJob_ZA50_SimpCall() override;
    bool OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    void OnJobStart(bool bResume) override;
};

class CTAJob_ZA50_FuncCall : public CTAJob_ZA50
{
    DECLARE_RTCLASS(CTAJob_ZA50_FuncCall)
    CTAJob_ZA50_FuncCall();
    ~CTAJob_ZA50_FuncCall() override;
    bool OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    void OnJobStart(bool bResume) override;
};

class CTAJob_ZA50_Login_ZEDIR : public CTAJob_ZA50_Login
{
    DECLARE_RTCLASS(CTAJob_ZA50_Login_ZEDIR)
    CTAJob_ZA50_Login_ZEDIR();
    ~CTAJob_ZA50_Login_ZEDIR() override;
    bool OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    void OnJobStart(bool bResume) override;
};

class CTAJob_ZA50_ZEDIR : public CTAJob_ZA50
{
    DECLARE_RTCLASS(CTAJob_ZA50_ZEDIR)
    CTAJob_ZA50_ZEDIR();
    ~CTAJob_ZA50_ZEDIR() override;
    bool OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    void OnJobStart(bool bResume) override;
};
