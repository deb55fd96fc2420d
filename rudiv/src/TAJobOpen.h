#pragma once
// The connect job: gives a client its connection. It takes the hosts of a cluster and reaches one directly, by
// racing connections to all of them, or after a parallel probe through the host finder; every connected
// candidate answers the client kind's loader request with its load, the candidates are ranked and the best one
// becomes the client's peer while the others are closed.
//
// Threads: the start, answer and message steps run on routine threads, several candidates' answers possibly at
// once, so the job's own state is kept under its lock. The host finder runs on a thread of its own and posts its
// result to the job, so that no routine thread waits for the probes.

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/TAJob.h"
#include "skepsock/sitefinder.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One host being tried. The client kinds' loader handlers fill load now, load max, base delay and excluded.
struct tagTAOPTIONALPEER
{
    CTAHost* pHost = nullptr;
    CTAPeer* pPeer = nullptr; // one reference; null for host-finder results not connected
    int64_t tStart = 0;       // ms
    int64_t tConnected = 0;
    int64_t tLoader = 0;
    bool bDone = false;
    int64_t tDone = 0;
    bool bOk = false;
    int32_t nErrType = 0;
    int32_t nErrCode = 0;
    char szErrInfo[260] = {};
    uint32_t dwLoadNow = 0;
    uint32_t dwLoadMax = 0;       // 0: never selected
    uint32_t dwBaseDelay = 0;     // ms; 0xFFFFFFFF: not ranked
    bool bExcluded = false;       // the server refuses users or is closed
    uint32_t dwWeight = 0;
};

constexpr DWORD TAJOB_MSG_FINDER_DONE = 1103;
constexpr int TAJOB_ERR_NO_CLUSTER = 10008;
constexpr int TAJOB_ERR_NO_SITE = 10009;
constexpr int TAJOB_ERR_NO_HOST = 10010;
constexpr int TAJOB_ERR_NO_PEER = 10011;

// The ranking weight of a candidate (lower is better): the load's share in percent and the answer time t (ms,
// bonus already taken off) mixed by load band, then lowered by the two preference percentages of the factor.
uint32_t TAOpenWeight(uint32_t dwFactor, uint32_t dwLoadNow, uint32_t dwLoadMax, uint32_t dwTimeMs);

class CTAJob_Open : public CTAOriginJob
{
    DECLARE_RTCLASS(CTAJob_Open)
    using tagOPTIONALPEER = tagTAOPTIONALPEER;
    enum TaskMode
    {
        kDirect = 0,
        kParallel = 1,
        kFinder = 2,
    };

    CTAJob_Open();
    ~CTAJob_Open() override;

    void DelayConstruct(CRIZaduze* pEngine, CTAClient* pClient, unsigned nJobType, unsigned nJobFlags,
                        unsigned long long nJobData) override;
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;

    void OnJobStart(bool bResume) override;
    // A balance deadline that no thread will run any more (the engine stops) ends the connect as cancelled: the
    // engine's list no longer holds it, so nothing else would end it.
    void OnMessage(bool bDiscarded, DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2) override;
    void OnJobOtherMessage(DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2) override;
    // Candidates answer on their own peers, not on the job's: the connection checks of other jobs do not apply.
    void OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    void OnJobFinished() override;
    // Ends a connect still under way as cancelled, from any thread: its candidates close now and its completion
    // follows like any other. The engine does this when it shuts down, so that no open outlives its threads.
    void AbortInFlight();

    // The address a candidate connects to: IPv6 by the job's choice when given, else the host's; an IPv6 address
    // is synthesized from the IPv4 one behind a non-empty prefix.
    std::string CandidateAddress(const CTAHost& host) const;
    const std::string& LoaderInfo() const { return m_strLoaderInfo; }
    int GetTaskMode() const { return m_nTaskMode; }
    // The candidate records (under the job's lock while the job runs).
    const std::vector<std::unique_ptr<tagOPTIONALPEER>>& Candidates() const { return m_candidates; }

private:
    CTACluster* WorkingCluster();
    bool PassesOperatorFilter(const CTACluster& cluster, const CTAHost& host) const;
    void SetSocketOpt(CTAPeer* pPeer);
    // Makes, records and connects a candidate peer; false (the job failed with 10011) without one.
    bool MakeCandidate(CTAHost* pHost, DWORD nConnectTimeout, tagOPTIONALPEER* pRecord = nullptr);
    void StartFinder(CTACluster* pCluster);
    void OnFinderDone();
    void CloseOptionalPeers(tagOPTIONALPEER* pKeep);
    void RankAndSelectPeer(bool bForce);
    void LoaderRequest(tagOPTIONALPEER* pRecord);
    void LoaderResponse(tagOPTIONALPEER* pRecord, CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans);
    void RecordError(tagOPTIONALPEER* pRecord, int nType, int nCode, const char* lpszText);
    void FailAndClose(int nCode, const char* lpszFormat, const char* lpszArg);
    bool Decided(const tagOPTIONALPEER* pBest, unsigned nRanked, unsigned nAnswered);
    int64_t NowMs() const { return static_cast<int64_t>(m_pModel->NowMilliseconds()); }

    std::recursive_mutex m_lock;
    std::vector<std::unique_ptr<tagOPTIONALPEER>> m_candidates;
    tagOPTIONALPEER* m_pSelected = nullptr;
    std::unique_ptr<CTACluster> m_pOwnCluster;
    CTACluster* m_pCluster = nullptr; // the cluster of this run
    std::string m_strYYS;
    std::string m_strLoaderInfo;
    uint32_t m_dwConnectTimeout = 0;
    int64_t m_tOpen = 0; // s
    bool m_bUseBalance = false;
    bool m_bConnectOnly = false;
    int m_nTaskMode = kDirect;
    tagVIZUPEEROPT m_PeerOpt{};
    uint32_t m_dwSlidWindowSize = 0;
    bool m_bUseIPV6Given = false;
    bool m_bUseIPV6 = false;
    std::string m_strIPV4ToIPV6;

    // The host finder's outcome, handed over by its thread.
    struct tagFINDERRESULT
    {
        int nIndex = -1;
        std::vector<CSiteFinder::tagFINDINFO> infos;
        std::vector<size_t> siteHosts; // site i probes cluster host siteHosts[i]
        std::string strTrace;
    };
    std::unique_ptr<tagFINDERRESULT> m_pFinderResult;
};
