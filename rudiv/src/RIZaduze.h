#pragma once
// The engine object: at once the engine's resource manager and its transport model. It reads the configuration,
// keeps the clusters of server hosts, creates clients, identities, jobs and virtual users from pools sized by
// their run-time classes, routes every finished job to its completion queue, and runs a one-second heartbeat on
// the model's timer thread (timer jobs, balancing deadlines of connect jobs) and the expiry of queued jobs on the
// routine threads.
//
// Locks: each guards the structure named with it and none is held while a job, queue or module is called, except
// the open-job lock while a deadline message is posted (posting only queues it).

#include "clibmisc/rsmanager.h"
#include "rudiv/src/EngineConfig.h"
#include "rudiv/src/MachineInfo.h"
#include "rudiv/src/RpcUserRegistry.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "rudiv/src/TAVizuJobQueue.h"
#include "rudiv/src/applayer-5x/guard/ClientGuard.h"
#include "skepsock/vizumodel.h"

#include <atomic>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CTcCliModel;
class CTAChannel;
class CTAClient;
class CTAIdentity;
class CTAJob;
class CTAOriginJob;
class CTAPeer;

// The engine's clusters and hosts are the configured records; a cluster is never freed while the engine lives
// (a replaced one is retired), so pointers to them stay valid.
using CTAHost = tagRUDIVHOST;

class CTACluster : public tagRUDIVCLUSTER
{
public:
    explicit CTACluster(const tagRUDIVCLUSTER& record) : tagRUDIVCLUSTER(record) {}
    virtual ~CTACluster() = default;
    CTAHost* SearchHost(uint32_t dwHostId);
};

class CRIZaduze : public CSysRSManager, public CVizuCliModel
{
public:
    static constexpr uint32_t kVersion = 10100010;
    static constexpr int kJobClassCount = 41;
    static constexpr uint16_t kAnyVersion = 65535;

    using CheckPointFn = bool (*)(void*, kiv::rudiv::IJob*);
    using PoolMap = std::unordered_map<const CRTClass*, IHeapList*>;

    // Reads the start-up settings of the text (defaults when it does not parse), fills the machine information,
    // creates the peer pool, the trading model when enabled and the pools of the known classes.
    CRIZaduze(const char* lpText, int nLength, const char* lpszSection, const char* lpszHomeDir,
              const char* lpszLogDir);
    ~CRIZaduze() override;

    // The second pass: clusters, log, roots, local key, channels, relation module, GUID, routes. A null text or
    // zero length does nothing; a text that does not parse changes nothing.
    void ReadXMLConfig(const char* lpText, int nLength);
    // Clusters (replacing those of the same id) and both proxy hops.
    void ReLoadConfig(const char* lpText, int nLength);
    void SetProxy(const tagRUDIVPROXY& proxy);
    void SetKivProxy(const tagRUDIVPROXY& proxy);

    // Start and stop. The error texts are GBK.
    bool StartupEx(char* lpszError, unsigned nSize);
    void ShutdownEx(unsigned nFlags);
    void ClearupEx();
    bool IsRunning() const { return m_bRunning.load(); }

    // Class tables. A row of the job table or a client kind is filled once its class exists.
    static const char* const* JobClassNames();
    const CRTClass* GetJobRTClass(const char* lpszName);
    const CRTClass* GetClientRTClass(const char* lpszType);
    bool SetJobRTClass(const char* lpszName, const CRTClass* pClass);
    bool SetClientKind(const char* lpszType, const CRTClass* pClientClass, const CRTClass* pIdentityClass);

    // Clients: by type name and cluster id (the first cluster when that one is missing; none: null), by class
    // with a new identity, or as a sibling sharing another client's identity.
    CTAClient* CreateClient(const char* lpszType, uint32_t dwClusterId);
    CTAClient* CreateClient(const CRTClass* pClass);
    CTAClient* CreateClient(CTAClient* pSibling);
    // A ready client of the named channel with one more reference, or null.
    CTAClient* QueryClient(const char* lpszName);
    // The channels of the configured "RPCGroup" and "INetGroup" hosts, one per new unique name, built the first
    // time the engine starts; the number built.
    size_t BuildChannels();
    CTAChannel* FindChannel(const char* lpszName);
    // A peer of the client's family from the peer pool, or null when the pool is exhausted.
    CTAPeer* CreatePeer(CTAClient* pClient);
    void ReleaseIdentity(CTAIdentity* pIdentity);

    CTAJob* CreateJob(CTAClient* pClient, const CRTClass* pClass, unsigned nJobType, unsigned nJobFlags,
                      unsigned long long nJobData);
    bool RegisterPushingJobClass(uint16_t wVersion, uint16_t wMsgType, uint16_t wCommand, const CRTClass* pClass);
    const CRTClass* GetPushingJobClass(uint16_t wVersion, uint16_t wMsgType, uint16_t wCommand);
    // Timer jobs wait for the first heartbeat at or after their due time (seconds); connect jobs that are still
    // balancing after the time limit get message 1102. Each list holds one reference per job. From the stop's
    // post of the timer jobs, and from its abort of the connects under way, until the next start neither list
    // takes a job: AddTimeJob and AddOpenJob are then false.
    bool AddTimeJob(CVizuJob* pJob, int64_t tDueSeconds);
    bool AddOpenJob(CVizuJob* pJob, int64_t tBalanceStartSeconds);
    // Ends every connect under way as cancelled and takes no new one until the next start.
    void AbortOpenJobs();
    void RemoveOpenJob(CVizuJob* pJob);
    size_t GetTimeJobCount();
    size_t GetOpenJobCount();
    bool CheckPoint(CTAOriginJob* pJob);
    void SetCheckPoint(CheckPointFn pfn, void* pUserData);

    // Pools of fixed-size units, one per class.
    bool RegisterPoolsClass(PoolMap& pools, const CRTClass* pClass);
    CRTObject* CreateObjectOfPools(PoolMap& pools, const CRTClass* pClass);
    void DeletePoolObject(CRTObject* pObject);
    IHeapList* GetPool(const CRTClass* pClass);

    // Clusters; a retired cluster is never found.
    CTACluster* InsertCluster(uint32_t dwId, bool bReplace);
    CTACluster* SearchCluster(uint32_t dwId);
    CTACluster* GetFirstCluster();
    CTAHost* SearchHostInCluster(uint32_t dwClusterId, uint32_t dwHostId);
    enumTCPTUNNELMODE GetUsingTCPTunnelMode(int32_t nHostMode, int32_t nClusterMode) const;
    // Writes the client key file of every cluster (home folder + cluster id) that lacks one, or of every cluster
    // when forced.
    void PrepareClusterPKIKeys(int ePKIType, BYTE nKeyIndex, bool bForce);

    // The cluster key of the first route whose pattern matches the call, with its expiry; else null and 900.
    const char* GetRICallCluster(const char* lpszCall, uint32_t& dwExpire);
    void RelationModuleNotify(const char* lpszEvent, void* pObject);
    bool HasRelationModule() const { return m_Relation.pfnClientNotify != nullptr; }

    // Completion queues.
    kiv::rudiv::CTAVizuJobQueue* CreateJobQueue(const char* lpszName, kiv::rudiv::JobNotifyFn pfnNotify,
                                                void* pUserData, bool bMerge, bool bSync);
    kiv::rudiv::CTAVizuJobQueue* QueryJobQueue(const char* lpszName);
    void RemoveJobQueu(const char* lpszName);
    kiv::rudiv::CTAVizuJobQueue& DefaultQueue() { return m_Queues.DefaultQueue(); }
    // Stored once; called after a job has been put into the default queue.
    void SetJobNotify(kiv::rudiv::JobNotifyFn pfn, void* pUserData);
    static void JobQueueFilter(void* pEngine, CVizuJob* pJob);
    bool jobQueueFilter(CVizuJob* pJob);
    void PostCompletionJobNoFilter(CVizuJob* pJob);
    // The job that opened a filtered chain goes to its own queue, or to the default queue when it has none or its
    // merging queue is gone.
    void DeliverHeldJob(CTAOriginJob* pJob);

    // Virtual RPC users; the records come from the engine's user pool.
    kiv::IObject* CreateRpcUser(const tagRPCUSERFIELDS& fields);
    CRpcUserRegistry& RpcUsers() { return m_RpcUsers; }

    // Machine information.
    void InitMachineInfo();
    void InitGUID(const char* lpszFolder);
    // Runs a trading server's genuineness program with the runner as its context, one run at a time per engine.
    bool AMW_Run(const BYTE* lpProgram, unsigned int cbProgram, kiv::rudiv::IRunner* pRunner)
    {
        return m_Guard.Run(lpProgram, cbProgram, pRunner);
    }
    CGuardEvaluator& GuardEvaluator() { return m_Guard; }
    char* GetMachineInfo(char* lpszBuffer, int nSize, const char* lpszLocalAddr, const char* lpszInternetAddr,
                         const char* lpszValue3, const char* lpszValue4, const char* lpszValue5,
                         const char* lpszProxyHost, const char* lpszConnection);
    const tagMACHINEINFO& MachineInfo() const { return m_MachineInfo; }

    // Model hooks.
    void OnHeartBeatTimer() override;
    void OnExecuteQueueCheckPoint(std::list<CVizuJob*>& queue) override;

    CTcCliModel* GetTcCliModel() const { return m_pTcCliModel; }
    const tagRUDIVSTARTUP& GetStartupSettings() const { return m_Startup; }
    const std::string& HomeDir() const { return m_strHomeDir; }
    const std::string& LogDir() const { return m_strLogDir; }
    uint32_t GetChannelCheckConnect() const { return m_dwChannelCheckConnect; }
    const std::vector<RudivAttributes>& RpcChannelHosts() const { return m_RpcChannelHosts; }
    const std::vector<RudivAttributes>& INetChannelHosts() const { return m_INetChannelHosts; }
    void SetWrapper(kiv::rudiv::IEngine* pWrapper) { m_pWrapper = pWrapper; }
    kiv::rudiv::IEngine* GetWrapper() const { return m_pWrapper; }

private:
    enum class JobQueueDelivery
    {
        Posted,
        NoQueue,
        GoneMerging,
        Gone, // the queue's reference is given back in every case but NoQueue
    };
    JobQueueDelivery PostToJobQueue(CTAOriginJob* pJob);

    struct tagPENDINGJOB
    {
        CVizuJob* pJob;
        int64_t tSeconds;
    };
    struct tagPUSHCLASS
    {
        uint16_t wVersion;
        uint16_t wMsgType;
        uint16_t wCommand;
        const CRTClass* pClass;
    };
    struct tagCLIENTKIND
    {
        const CRTClass* pClientClass = nullptr;
        const CRTClass* pIdentityClass = nullptr;
    };

    void ApplyStartup();
    void RegisterClientJob();
    CTACluster* InsertClusterRecord(const tagRUDIVCLUSTER& record, bool bReplace);
    void ApplyRoots(const tagRUDIVCONFIG& config);
    int64_t NowSeconds() const { return static_cast<int64_t>(NowMilliseconds() / 1000); }
    void PostTimeJobs(bool bAll);
    CTAClient* NewClient(const CRTClass* pClass, CTAIdentity* pSharedIdentity);

    std::string m_strHomeDir;
    std::string m_strLogDir;
    tagRUDIVSTARTUP m_Startup;
    tagMACHINEINFO m_MachineInfo{};
    // F0 to F999, the client functions as F0 to F6, from the engine's creation on.
    CGuardEvaluator m_Guard;
    CTcCliModel* m_pTcCliModel = nullptr;
    kiv::rudiv::IEngine* m_pWrapper = nullptr;
    std::atomic<bool> m_bRunning{false};
    std::atomic<uint32_t> m_nClientCounter{0};

    kiv::rudiv::CTAJobQueueMap m_Queues;
    std::mutex m_notifyLock;
    kiv::rudiv::JobNotifyFn m_pfnJobNotify = nullptr;
    void* m_pJobNotifyData = nullptr;
    CheckPointFn m_pfnCheckPoint = nullptr;
    void* m_pCheckPointData = nullptr;

    std::mutex m_classLock;
    std::unordered_map<std::string, const CRTClass*> m_jobTable;   // names of the table only
    std::unordered_map<std::string, tagCLIENTKIND> m_clientKinds;  // "CT_INET", "CT_RPC", "CT_5X", "CT_5XH"
    PoolMap m_identityPools;
    PoolMap m_clientPools;
    PoolMap m_jobPools;
    PoolMap m_userPools;
    IHeapList* m_pPeerPool = nullptr;
    const CRTClass* m_pPeerClass = nullptr;
    std::vector<std::vector<tagPUSHCLASS>> m_pushClasses; // 17 buckets by command

    std::mutex m_clusterLock;
    std::list<std::unique_ptr<CTACluster>> m_clusters;

    std::mutex m_timeJobLock;
    std::vector<tagPENDINGJOB> m_timeJobs;
    bool m_bTimesClosed = false; // under the time-job lock
    std::mutex m_openJobLock;
    std::vector<tagPENDINGJOB> m_openJobs;
    bool m_bOpensClosed = false; // under the open-job lock

    tagRELATIONMODULE m_Relation;
    CRpcUserRegistry m_RpcUsers;
    std::vector<tagRUDIVROUTE> m_routes;
    std::vector<RudivAttributes> m_RpcChannelHosts;
    std::vector<RudivAttributes> m_INetChannelHosts;
    uint32_t m_dwChannelCheckConnect = 10;
    std::mutex m_channelLock; // the map; the channels' own lists are fixed once built
    std::map<std::string, std::unique_ptr<CTAChannel>> m_channels;
    bool m_bChannelsBuilt = false;
};
