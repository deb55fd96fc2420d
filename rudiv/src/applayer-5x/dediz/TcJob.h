#pragma once
// One unit of work of a trading client: finding the best site, logging in, reconnecting, logging out, keeping the
// connection alive, fetching notices, calling a function, or a job the server pushed. Every use of the peer, the
// client and the model goes through the virtual accessors, so that the engine's jobs can substitute their own.
//
// Life: a job is made with suspend count 1; ResumeExecute brings it to 0 and runs it (the first run from step 0,
// later runs the login sequence). Answers come to OnTransactionProcess on the transport's threads; every run and
// every answer is handled under the client's lock. After completion the count is -1 and nothing runs again.

#include "rudiv/src/applayer-5x/dediz/TcBusiness.h"
#include "skepsock/vizucaller.h"

#include <cstdint>
#include <string>
#include <vector>

class CTcCliModel;
class CTcClient;
class CTcPeer;

// Job kinds.
enum : DWORD {
    TCJOB_FINDBESTSITE = 0,
    TCJOB_LOGIN = 1,
    TCJOB_RECONNECT = 2,
    TCJOB_LOGOUT = 3,
    TCJOB_CALLBOARD = 4,
    TCJOB_URGENT = 5,
    TCJOB_KEEPALIVE = 6,
    TCJOB_RAWCALL = 7,
    TCJOB_SIMPCALL = 8,
    TCJOB_FUNCCALL = 9,
    TCJOB_PUSHED = 10,
};

// Job flags of the trading job (apart from the transport's).
constexpr DWORD TCJOBF_HELD = 0x01;
constexpr DWORD TCJOBF_CALLOPTION = 0x02;
constexpr DWORD TCJOBF_NORECONNECT = 0x04;
constexpr DWORD TCJOBF_RAWCALL = 0x08;
constexpr DWORD TCJOBF_SIMPCALL = 0x10;
constexpr DWORD TCJOBF_COMPRESS = 0x20;
constexpr DWORD TCJOBF_NOENCRYPT = 0x40;

// The function head of a pushed job.
constexpr unsigned int TCJOB_PUSH_HEAD = 26;
constexpr WORD TCJOB_ERROR_ANSWER = 4200;

// One site a connect step tries, with what its load answer said.
struct tagTCATTEMPT {
    DWORD dwSiteId = 0;
    char szSite[260] = {};
    DWORD dwFactor = 0;
    CTcPeer* pPeer = nullptr; // referenced
    uint64_t tStart = 0;      // ms
    uint64_t tAnswer = 0;     // ms; 0 until answered or failed
    BYTE bUsable = 0;
    int nErrKind = 0;
    int nErrCode = 0;
    char szErrText[260] = {};
    DWORD dwCurLoad = 0;
    DWORD dwMaxLoad = 0;
    int nLoader = 0; // 100 for a main site; -1 refused
    BYTE bBusy = 0;
    DWORD dwExtValue = 0;
    BYTE acExt1[16] = {};
    WORD wExtValue = 0;
    BYTE acExt2[16] = {};
    char szTunnelInfo[260] = {};
    DWORD dwTunnelMode = 1;
    BYTE bGatewayA = 1;
    BYTE bGatewayB = 0;
    BYTE cGatewayValue = 0;
    DWORD dwWeight = 0;
};

// The wall clock of job and attempt times, in ms since 1970.
uint64_t TcNowMs();

// Takes a load answer body (3000 or 3010) into the attempt; false for another request number or a body shorter
// than its three words. The extended fields are read only from a body of at least 89 bytes.
bool TakeLoadAnswer(tagTCATTEMPT& attempt, WORD wReqNo, const BYTE* lpBody, DWORD cbBody);
// The weight of an answered attempt (lower is better).
DWORD TcAttemptWeight(const tagTCATTEMPT& attempt);
// Whether an attempt may be chosen: answered, usable, not busy, not refused.
inline bool IsEligibleAttempt(const tagTCATTEMPT& attempt)
{
    return attempt.tAnswer && attempt.bUsable && !attempt.bBusy && attempt.nLoader != -1;
}
// The best eligible attempt (the earlier one of equal weights), or -1; every eligible attempt gets its weight.
int ChooseBestAttempt(std::vector<tagTCATTEMPT>& attempts);

class CPolymer;
// The text of an answer image's item (empty when absent), cut at its first NUL within its bytes.
std::string ItemText(const CPolymer& image, BYTE cKey);

class CTcJob : public CVizuJob {
public:
    // A job of the client with an explicit kind. The client and its current peer become the job's owners.
    CTcJob(CTcCliModel* pModel, CTcClient* pClient, DWORD dwKind, DWORD dwVizuFlags, DWORD dwJobFlags,
           uint64_t nJobData, const CTcParameterSet* pSet);
    // A call of the client: the kind follows the job flags (bit 3 raw, bit 4 simple, else function call).
    CTcJob(CTcCliModel* pModel, CTcClient* pClient, DWORD dwCallerTag, BYTE cFuncType, WORD wFuncId,
           DWORD dwVizuFlags, DWORD dwJobFlags, uint64_t nJobData, const CTcParameterSet* pSet);
    // An unbound call job (no model, client or peer; serial 0), held until its owner binds it and resumes it.
    CTcJob(BYTE cFuncType, WORD wFuncId, DWORD dwVizuFlags, uint64_t nJobData, DWORD dwJobFlags);
    // A job the server pushed: its function head (type, answer number) and body (length, answer dataset), read
    // with the client's dictionary of that type; errors are recorded, not signalled.
    CTcJob(CTcCliModel* pModel, CTcClient* pClient, CTcPeer* pPeer, const BYTE* lpHead, const BYTE* lpBody,
           DWORD cbBody);
    ~CTcJob() override;

    virtual CTcPeer* GetTcPeer();
    virtual CTcClient* GetTcClient();
    virtual CTcCliModel* GetTcCliModel();
    // Binds the client and the peer (the client's current peer when none is given).
    void SetOwnerOfJob(CTcClient* pClient, CTcPeer* pPeer);
    // Re-initialises the job for an owner; false without a parameter set.
    bool InternalInitialize(CTcPeer* pPeer, CTcClient* pClient, BYTE cFuncType, WORD wFuncId,
                            const CTcParameterSet* pSet, DWORD dwJobFlags);
    // Appends the other job's result to this one's; false when either has an error.
    bool MergeJob(CTcJob* pOther);
    // Raises the suspend count; false for a job that is pushed or completed.
    virtual bool SuspendExecute();
    // Lowers the suspend count; at 0 the job runs. False when it does not reach 0.
    virtual bool ResumeExecute();

    static DWORD KindOfCall(DWORD dwJobFlags);

    // Under the client's lock: what the outcome means for the client's state (login, reconnect, find-best-site),
    // the trade password after function 106, then the transport's completion.
    void OnJobCompleted() override;

    // Answers and connect results of the job's requests.
    void OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

    // Connection steps.
    void connect_to_peers();
    void send_get_loader(CTcPeer* pPeer);
    void send_get_branch_loader(CTcPeer* pPeer);
    void recv_get_loader(CTcPeer*) {}
    void recv_get_branch_loader(CTcPeer*) {}
    int send_get_server_info(WORD wClientType, DWORD dwClientFlags);
    int recv_get_server_info(tagSKEPTRANSACTION* pTrans);
    void send_check_update();
    int recv_check_update(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans);
    void send_get_inet_ip();
    int recv_get_inet_ip(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans);

    // Login steps: key negotiation, scout, customer verification, client token, login information and the
    // dictionary download. Send steps report failures by aborting the job; receive steps answer 2 (step complete),
    // 1 (more answers expected) or 0 (job aborted or answer unusable).
    void send_prepare_login(const char* lpszQsCode, const char* lpszPid, bool bKeyExchange);
    int recv_prepare_login(bool bKeyExchange, tagSKEPTRANSACTION* pTrans);
    void send_get_malwarescout();
    int recv_get_malwarescout(tagSKEPTRANSACTION* pTrans);
    void send_login();
    int recv_login(tagSKEPTRANSACTION* pTrans);
    void send_get_xguard();
    int recv_get_xguard(tagSKEPTRANSACTION* pTrans);
    void send_get_logininfo();
    int recv_get_logininfo(tagSKEPTRANSACTION* pTrans);
    void send_get_dict();
    int recv_get_dict(tagSKEPTRANSACTION* pTrans, bool& bRepeat);
    int recv_logininfo_or_dict(CTcClient* pClient);

    // Function, simple and raw calls, the paged call, and the three calls of the login sequence.
    void send_funccall(DWORD dwTalkingKind, BYTE cFuncType, WORD wFuncId, const CTcParameterSet* pSet);
    void send_simpcall(DWORD dwTalkingKind, BYTE cFuncType, WORD wFuncId, const CTcParameterSet* pSet);
    void send_rawcall(DWORD dwTalkingKind, WORD wReqNo, const CTcParameterSet* pSet);
    void send_multipage_funccall(DWORD dwTalkingKind, BYTE cFuncType, WORD wFuncId, const CTcParameterSet* pSet,
                                 CTcResultSet* pResult);
    void send_morespage_funccall(CTcResultSet* pResult);
    int recv_funccall(tagSKEPTRANSACTION* pTrans, CIXCommon* pDataset, bool bAbortOnNegative);
    int recv_simpcall(tagSKEPTRANSACTION* pTrans, CIXCommon* pDataset);
    int recv_rawcall(tagSKEPTRANSACTION* pTrans, CIXCommon* pDataset);
    int recv_multipage_funccall(tagSKEPTRANSACTION* pTrans, CTcResultSet* pResult, bool bAbortOnNegative);
    void send_func_cache();
    void send_func_gdcx();
    void send_func_yhxx();
    int recv_func_cache(tagSKEPTRANSACTION* pTrans);
    int recv_func_gdcx(tagSKEPTRANSACTION* pTrans);
    int recv_func_yhxx(tagSKEPTRANSACTION* pTrans);
    // The standard fields of the calls.
    void set_basic_params(BYTE cFuncType, WORD wFuncId, CIXCommon* pDataset, CTcClient* pClient, CTcPeer* pPeer);
    void set_khjy_params(CIXCommon* pDataset, CTcClient* pClient, CTcPeer* pPeer);
    void set_cache_params(CIXCommon* pDataset, CTcClient* pClient, CTcPeer* pPeer);
    void set_simpcall_params(CIXCommon* pDataset, CTcClient* pClient, CTcPeer* pPeer);
    void set_funccall_params(CIXCommon* pDataset, CTcClient* pClient, CTcPeer* pPeer);

    // Keep-alive, notices and logout.
    void send_alive();
    int recv_alive(tagSKEPTRANSACTION* pTrans);
    void send_get_callboard();
    int recv_get_callboard(tagSKEPTRANSACTION* pTrans);
    void send_get_urgent();
    int recv_get_urgent(tagSKEPTRANSACTION* pTrans);
    void send_disconnect();

    // Answer handlers by job kind.
    void handle_connect_login(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans);
    void handle_keep_alive(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans);
    void handle_raw_call(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans);
    void handle_simp_call(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans);
    void handle_func_call(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans);
    void handle_logout(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans);
    // A notice job ends with its answer (else it would wait for ever).
    void handle_get_callboard(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans);
    void handle_get_urgent(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans);
    // The choice among the connection attempts after each site result.
    void completed_to_one_peer();

    // Sends the talking through the peer with this job as its caller; flags 4 and 8 from job flags bits 5 and 6.
    virtual BOOL SendTalkingByPeer(tagSKEPTRANSACTION* pTalking, CTcPeer* pPeer);
    // Whether the answer is the one the request expects; else false with the error: the transport's, 10006 when it
    // does not unpack, the server's error answer (kind 4), or 10012.
    bool OnTalkingUnpackAndCheck(tagSKEPTRANSACTION* pTrans, CTcPeer* pPeer, int& nErrKind, int& nErrCode,
                                 char* lpszText, int nSize);
    bool SetJobLong(int nIndex, DWORD dwValue);
    DWORD GetJobLong(int nIndex) const { return nIndex == 0 ? m_dwJobLong : 0; }
    void SetJobStep(const char* lpszText);
    bool UpdateTcJobParameterSet(const CTcParameterSet* pSet);
    CTcResultSet* GetTcResultSet() { return m_nErrType == 0 ? &m_ResultSet : nullptr; }

    DWORD m_dwCallerTag = 0;
    DWORD m_dwJobSn = 0;
    DWORD m_dwCallSn = 0;
    std::atomic<int> m_nSuspend{1};
    uint64_t m_tLastRun = 0;
    int m_nEnterCount = 0;
    uint64_t m_tLastEnter = 0;
    BYTE m_cFuncType = 255;
    WORD m_wFuncId = 0;
    BYTE m_cCurFuncType = 255;
    WORD m_wCurFuncId = 0;
    DWORD m_dwJobFlags = 0;
    DWORD m_dwJobLong = 0;
    CTcResultSet m_ResultSet;
    char m_szStepText[260] = {};
    DWORD m_dwConnectSerial = 0;
    BYTE m_bStale = 0;
    BYTE m_acPushHead[TCJOB_PUSH_HEAD] = {};
    std::vector<BYTE> m_PushBody;
    std::vector<tagTCATTEMPT> m_lstAttempts; // under the client's lock
    CTcDict* m_pDictRef = nullptr;
    // The dictionary download of the login sequence.
    struct tagDICTSTATE {
        BYTE cFuncType = 0;
        BYTE acMd5[16] = {};
        DWORD cbTotal = 0;
    } m_DictState;
    std::vector<BYTE> m_DictBytes;
    // The dataset text of the answer being read, kept while the step reads it.
    std::vector<BYTE> m_AnswerText;

protected:
    void ReadPushedAnswer(CTcClient* pClient);
    // Runs of a resumed job, with the client's lock held.
    void RunFirst(CTcClient* pClient, CAutoLock& lock);
    void RunSteps(CTcClient* pClient);
    // A model hook of the login sequence (steps 3 and 12): false when it ended the run.
    bool RunExStepHook(bool bPost);
    // Aborts with an error a hook recorded on the job.
    void AbortOnRecordedError();
    // A state check of the sending steps: false (and the job aborted) unless the client is connecting.
    bool CheckConnecting();
    // A talking of this job's peer with its step text set; null (and the job aborted with 10000) without a peer.
    tagSKEPTRANSACTION* AllocStepTalking(CTcPeer* pPeer, DWORD dwKind, WORD wReqNo, const char* lpszStep);
    // The admission of a call by talking kind and client state; false (and the job aborted) when refused.
    bool AdmitCall(DWORD dwTalkingKind);
    // Holds the dictionary (already referenced) for the job's calls, releasing the one held before.
    void HoldDict(CTcDict* pDict);
    // Writes the call's sub-header (or token area) at the body start; its length L.
    DWORD WriteCallSubHeader(tagSKEPTRANSACTION* pTalking, BYTE* lpBody, int nCallKind, DWORD dwCallSn);
    // Writes the call header into the option bytes.
    void WriteCallHeader(BYTE* lpOptions, int nCallKind, BYTE cFuncType, WORD wFuncId, DWORD dwCallSn);
    // A call being built: its talking, option bytes, sub-header length and call serial.
    struct tagCALLSTART {
        tagSKEPTRANSACTION* pTalking = nullptr;
        BYTE cOptions = 0;
        DWORD cbSub = 0;
        DWORD dwCallSn = 0;
    };
    // The talking of a call (kind 0 simple, 1 login, 2 function) with its sub-header and header written, and the
    // dataset opened over the held dictionary for the function's structure; false (job aborted) on failure.
    bool BeginCall(int nCallKind, DWORD dwTalkingKind, WORD wReqNo, BYTE cFuncType, WORD wFuncId, bool bValueCache,
                   CIXCommon& ds, tagCALLSTART& start);
    // Reports the request to the packet hook, ends its dataset, writes the length word and the body length, and
    // sends; false (job aborted, talking released) when an error is already on the job or the dataset does not fit.
    bool FinishCallAndSend(const tagCALLSTART& start, CIXCommon& ds);
    // A talking of a login step of the connecting client, under the model's talking cipher; null (job aborted)
    // when the client is not connecting or has no peer.
    tagSKEPTRANSACTION* AllocLoginTalking(DWORD dwKind, WORD wReqNo, const char* lpszStep, BYTE cOptions,
                                          enumSPREADBUFTYPE eBufType);
    // An initial list's answer into the client's information of that name.
    int RecvMoreInfos(tagSKEPTRANSACTION* pTrans, const char* lpszName);
    // Whether the call is made for a reconnection.
    bool IsReconnecting(CTcClient* pClient) const;
    // Reads a call answer's sub-header and layout; the dataset opened over the job's dictionary with the structure
    // of the current function + 1. 2 on success, else 0 with the job aborted.
    int ReadCallAnswer(tagSKEPTRANSACTION* pTrans, int nCallKind, CIXCommon* pDataset, DWORD& dwToken,
                       DWORD& dwStartup);
    // Reports a request or answer dataset to the model's packet hook.
    void ReportPacket(CIXCommon* pDataset, bool bOut, DWORD dwCallSn, DWORD dwToken);
    // Whether the job's peer is still the client's; else the job is aborted with 10000.
    bool CheckCurrentPeer();
    // The extension image of a notice or login-information answer (length at nAt, image after it); false when
    // it does not lie within the body or does not read.
    bool OpenAnswerImage(tagSKEPTRANSACTION* pTrans, DWORD nAt, std::vector<BYTE>& bytes, CPolymer& image);
    // The answer check of a step: false (and the job aborted with the check's error) when it fails.
    bool CheckAnswerOrAbort(tagSKEPTRANSACTION* pTrans, CTcPeer* pPeer);
    tagTCATTEMPT* FindAttempt(CTcPeer* pPeer);
    void JournalAttempts(int nBest);
    bool CheckTunnelAndBind(CTcClient* pClient, tagTCATTEMPT& best);

    CTcCliModel* m_pTcModel;
};
