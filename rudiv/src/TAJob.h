#pragma once
// The bases of the engine's jobs. CTAJob carries the run-time class and the IJob part the layer above holds;
// CTAOriginJob is a transport job bound to a client, its current connection and optionally a completion queue,
// with the execute, cancel and time-out steps. Concrete jobs add a start step and an answer step.

#include "rudiv/src/RTClass.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "skepsock/vizucaller.h"

#include <cstdint>
#include <string>
#include <vector>

class CRIZaduze;
class CTAClient;
class CTAPeer;
namespace kiv::rudiv {
class CTAVizuJobQueue;
}

// Transport messages of a job.
constexpr DWORD TAJOB_MSG_EXECUTE = 1000;
constexpr DWORD TAJOB_MSG_CANCEL = 1001;
constexpr DWORD TAJOB_MSG_QUEUE_TIMEOUT = 1002;
constexpr DWORD TAJOB_MSG_BALANCE_DEADLINE = 1102;

// A start, cancel or queue time-out that no thread will run any more (the engine stops and delivers it as
// discarded) ends a job that has not finished as cancelled; its completion then goes where any other would.
inline bool EndsJobWhenDiscarded(DWORD dwMsgId)
{
    return dwMsgId == TAJOB_MSG_EXECUTE || dwMsgId == TAJOB_MSG_CANCEL || dwMsgId == TAJOB_MSG_QUEUE_TIMEOUT;
}

// Application error codes of jobs (error kind 7).
constexpr int TAJOB_ERR_CANCELLED = 10000;
constexpr int TAJOB_ERR_TIMEOUT = 10001;
constexpr int TAJOB_ERR_NO_TRANSACTION = 10002;
constexpr int TAJOB_ERR_CONNECTED = 10004;
constexpr int TAJOB_ERR_NOT_CONNECTED = 10005;
constexpr int TAJOB_ERR_NOT_ALLOWED = 10006;
constexpr int TAJOB_ERR_UNPACK = 10013;

// The jobs' GBK texts shared by several job classes.
namespace tajobtext {
extern const char kNoTransaction[];  // "事务内存不足。"
extern const char kUnpackError[];    // "数据解包错误。"
extern const char kTransportError[]; // "通讯错误或者客户机错误(%d:%d)。"
extern const char kConnected[];      // "连接已经建立"
extern const char kCancelled[];      // "作业已取消"
} // namespace tajobtext

class CTAJob : public CRTObject, public kiv::rudiv::IJob
{
    DECLARE_RTCLASS(CTAJob)
    virtual void DelayConstruct(CRIZaduze* pEngine, CTAClient* pClient, unsigned nJobType, unsigned nJobFlags,
                                unsigned long long nJobData);
    virtual void SetJobQueue(kiv::rudiv::CTAVizuJobQueue* pQueue);
    virtual kiv::rudiv::IJob* ToIJob() { return nullptr; }
    virtual CVizuJob* ToCVizuJob() { return nullptr; }

    void _release() override;
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;
    void Execute() override;
    void Cancel() override;

    // Options and body: the request before execution, the first answer's after it. The setters copy; a null
    // pointer or zero length keeps the previous value.
    const unsigned char* GetOption() const { return m_pOption; }
    unsigned GetOptionLength() const { return m_nOption; }
    const unsigned char* GetBody() const { return m_pBody; }
    unsigned GetBodyLength() const { return m_nBody; }
    void SetOption(const unsigned char* lpData, unsigned nLength);
    void SetBody(const unsigned char* lpData, unsigned nLength);
    int GetJobType() const { return m_nJobType; }
    void SetJobType(int nType) { m_nJobType = nType; }
    const char* GetJobDataString() const { return m_strJobData.c_str(); }
    void SetJobDataString(const char* lpszText) { m_strJobData = lpszText ? lpszText : ""; }
    const char* GetSecondString() const { return m_strSecond.c_str(); }
    void SetSecondString(const char* lpszText) { m_strSecond = lpszText ? lpszText : ""; }

protected:
    std::string m_strJobData;
    std::string m_strSecond;
    int m_nJobType = 0;
    int m_nFragNo = 0;
    const unsigned char* m_pOption = nullptr;
    unsigned m_nOption = 0;
    std::vector<unsigned char> m_OptionBuffer;
    const unsigned char* m_pBody = nullptr;
    unsigned m_nBody = 0;
    std::vector<unsigned char> m_BodyBuffer;
};

class CTAOriginJob : public CVizuJob, public CTAJob
{
    DECLARE_RTCLASS(CTAOriginJob)
    CTAOriginJob();
    ~CTAOriginJob() override;

    // Back to the engine's job pool with the last reference.
    void DeleteSelf() override;
    void CallerAddRef() override { DbgQueryJobInstance(__FILE__, __LINE__); }
    void CallerRelease() override { DbgReleaseJobInstance(__FILE__, __LINE__); }
    void OnMessage(bool bDiscarded, DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2) override;
    // One of the job's transactions is done: the answer step runs on the job's current connection, and the job
    // succeeds when that step marked the final answer handled.
    void OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    // The job posts the queue time-out to itself.
    void OnExecuteTimeout() override;

    void DelayConstruct(CRIZaduze* pEngine, CTAClient* pClient, unsigned nJobType, unsigned nJobFlags,
                        unsigned long long nJobData) override;
    void SetJobQueue(kiv::rudiv::CTAVizuJobQueue* pQueue) override;
    kiv::rudiv::IJob* ToIJob() override { return this; }
    CVizuJob* ToCVizuJob() override { return this; }

    void _release() override;
    // Keys of every engine job; unknown ones go to the job base, which logs them.
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;
    // On a queue the job claims its one call slot first (10006 when a call is pending) and, on a synchronous
    // queue, waits until its completion is handed back. A job that has already finished keeps its outcome and
    // returns at once; one executed while the engine is not running ends cancelled at once.
    void Execute() override;
    void Cancel() override;

    // Hooks of the concrete jobs.
    virtual void OnJobStart(bool bResume) { (void)bResume; }
    virtual void OnJobAfterStart() {}
    virtual void OnJobCancel() {}
    virtual void OnJobTimeout() {}
    virtual void OnJobOtherMessage(DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2)
    {
        (void)dwMsgId, (void)nParam1, (void)nParam2;
    }
    // Runs when the engine routes the finished job.
    virtual void OnJobFinished() {}
    // A push job reads its frame here, after it has finished and before its client's filter sees it.
    virtual void ParseJob() {}
    // A frame no request waited for (or the end of the link, without a message): a transport error ends the job
    // with it, a frame that does not unpack with 10013, a server error record with its error, anything else
    // succeeds.
    virtual void OnJobExecuteOnPushing(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg);
    // The answer step of a concrete job.
    virtual void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) { (void)pPeer, (void)pTrans; }
    // Logs what the job is about to send (binary jobs log their options and body).
    virtual void LogRequestData() {}
    // The job as the completion log names it: its address unless a job kind says more.
    virtual std::string DescribeJob() const;

    // Sends the transaction on the peer with the job's Composite, Oneway, Compress and NoEncrypt flags; the job's
    // reference on the transaction passes to the peer. False when the peer refused it (the transaction has then
    // completed with its error).
    BOOL SendTransactionByPeer(tagSKEPTRANSACTION* pTrans, CTAPeer* pPeer);
    // False with the transport's error kind, code and text when the transaction ended in an error state.
    bool OnTransactionStateCheck(tagSKEPTRANSACTION* pTrans, CTAPeer* pPeer, int& nErrType, int& nErrCode,
                                 char* lpszText, unsigned int nTextSize);
    // Unpacks the answer and runs its family's error check: false with 10013 when it does not unpack, or with the
    // check's error. No message passes.
    bool OnMsgUnpackAndCheck(tagSKEPTRANSACTION* pTrans, CTAPeer* pPeer, tagSKEPMSG* pMsg, int& nErrType,
                             int& nErrCode, char* lpszText, unsigned int nTextSize);
    // Both checks over one answer; on failure the job ends with the error and false comes back.
    bool CheckAnswerOrAbort(tagSKEPTRANSACTION* pTrans, CTAPeer* pPeer, tagSKEPMSG* pMsg);

    // Posts the job to its own queue (the queue's posting step); nothing without one.
    void PostQueuedCompletionJob();
    kiv::rudiv::CTAVizuJobQueue* GetJobQueue() const { return m_pJobQueue.load(); }
    CTAClient* GetTAClient() const;
    CRIZaduze* GetEngine() const { return m_pEngine; }
    const char* GetClassName() const { return GetClassRT()->m_lpszClassName; }
    bool IsFinished() const { return m_bCompleted.load() || m_nSignals.load() > 0; }

protected:
    // Follows the client's current connection and ends the job when it needs one it has not got (or must not
    // have one); the connect-start query may let a job without a connection go on.
    bool FollowConnectionOrAbort(bool bAskConnectOnly);

public:
    CRIZaduze* m_pEngine = nullptr;
    // Read by the caller's Execute while the routing of an early completion may unbind it.
    std::atomic<kiv::rudiv::CTAVizuJobQueue*> m_pJobQueue{nullptr};
    // The job's synchronous call returned without its completion, which its queue then does not keep.
    std::atomic<bool> m_bSyncCallOver{false};
    bool m_bComposite = false;
    bool m_bOneway = false;
    bool m_bCompress = false;
    bool m_bNoEncrypt = false;
    bool m_bNeedConnection = true;
    // Runs with or without a connection (the closing jobs): neither 10005 nor 10004 from the connection check.
    bool m_bConnectionOptional = false;
    int64_t m_tStart = 0;
    uint16_t m_wLastCmdNo = 0;
    uint32_t m_dwJobTimeOut = 10000;
    bool m_bCompleteWhenProcessed = false;
};

// The IJob part of a finished transport job, or null for a job without one.
kiv::rudiv::IJob* JobToIJob(CVizuJob* pJob);
