#pragma once
// The self-selected stock service "SelfStockDS": the user's groups ("blocknew.cfg"), their stock lists ("%s.blk")
// and the personalized files ("PriGS.dat", "PriCS.dat") on disk, edited through string-keyed options, and the
// synchronisation pass that brings each item in step with the account server, one task at a time.
//
// Threads: options and Commit run on the caller's thread, answers on the engine's. The service lock guards the
// file cache, the options and the pass; it is held across whole operations, including the calls they make into
// the session (which takes no lock of its own around hooks) and into the cloud service, so the cloud service must
// not hold its own lock while it calls this one. Names that become files are bare names (IsBareName).

#include "SessionManager/Base/DataServiceBase.h"
#include "SessionManager/DataService_FW/SelfStockSync.h"
#include "SessionManager/DataService_FW/VOVFileCache.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Registers the user-data services with the core's registry, in their order.
void RegDataServiceFW(kiv::mobile::IAppCore* pCore);

class CSelfStockDS : public CDataServiceBase, public kiv::mobile::IMBTimer {
public:
    using TaskType = SelfStockTaskType;
    class CDataSyncTask;

    static kiv::mobile::tagReflexClass ReflexClassCSelfStockDS;
    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);
    // Set, the next file read of any instance first empties that instance's file cache.
    static std::atomic<bool> s_bInvalidVOVCacheData;

    CSelfStockDS(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    ~CSelfStockDS() override;

    int32_t GetOptEx(const char* lpszKey, va_list args) override;
    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    // Starts a pass: -1 while one is under way, else 0.
    int32_t Commit(uint64_t nID, const char* lpszText, uint64_t nValue) override;
    void OnRecvAfter(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName, const char* lpBody,
                     unsigned nLength, uint64_t nRequestID) override;
    bool OnRecvError(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName, int nErrType,
                     const char* lpszErrText, uint64_t nRequestID) override;
    kiv::mobile::tagReflexClass* GetReflexClass() override { return &ReflexClassCSelfStockDS; }
    int32_t OnTime(uint32_t nTimerID) override;
    using CDataServiceBase::OnRecvAfter;

    // The file cache's content of a path (edited in place by the options).
    std::string& GetVOVData(const std::string& path);
    // Marks an item through the cloud service's "SetPriInfo"; nothing without the cloud service.
    void SetPriInfo(const char* lpszName, int nChange, int nSync, const char* lpszFileName);
    // The "UserID" option, first filled from the client's account id when empty.
    std::string GetUserID();
    std::string GetUserPath();
    // The status record of an item ("PriChange/Status/<private key>").
    static std::string StatusPath(const char* lpszName);
    kiv::mobile::ILocalCfg* StatusCfg() { return m_pILocalCfgInfo; }
    // Tasks of the running pass, for tests: their item names in run order.
    std::vector<std::string> PassItems();

private:
    friend class CDataSyncTask;

    // The options' part of SetOptEx; -2 for a key that is not the service's own.
    int32_t SetOwnOpt(const std::string& key, va_list args);
    int CreateGroup(const char* lpszName, const char* lpszCode);
    void RemoveGroup(const char* lpszCode);
    void DelGroup(const char* lpszCode); // the clean-up after a group is gone
    int GetAllGroup(char* lpszOut, int nSize);
    void SetAllGroup(const char* lpszJson);
    int CopyGroup(const char* lpszTarget, const char* lpszSource);
    int ReNameGroup(const char* lpszOldName, const char* lpszNewName);
    int AddVOV(const char* lpszCode, const char* lpszStock, int nMarket);
    int AddVovArr(const char* lpszCode, const char* lpszJson);
    int DelVOV(const char* lpszCode, const char* lpszStock, int nMarket);
    int DelAllVOV(const char* lpszCode);
    int ExistVOV(const char* lpszCode, const char* lpszStock, int nMarket);
    int GetAllVOV(const char* lpszCode, char* lpszOut, int nSize);
    int GetGroupItemNum(const char* lpszCode, const char* lpszJson, int32_t* pnCount);
    int SetAllVOV(const char* lpszCode, const char* lpszJson);

    std::string ListPath(const std::string& code);
    std::string GroupFilePath();
    // Writes the cached bytes to the file; on failure the cache gets the bytes it had before the change.
    bool WriteOrRestore(const std::string& path, std::string& content, const std::string& before);
    // Writes a changed list (restoring the cache when that fails) and marks it: 0, or -1 when it was not written.
    int SaveList(const char* lpszCode, const std::string& path, std::string& list, const std::string& before,
                 bool bMark = true);
    void MarkList(const std::string& code);
    void MarkGroupFile();

    // The pass.
    void AddSyncTask(TaskType nType, const std::string& folder, const std::string& fileName, const char* lpszItem);
    void QueryVer(TaskType nType);
    void QueryVerAns(const char* lpszFuncName, const char* lpBody, unsigned nLength);
    void TaskComplete(CDataSyncTask* pTask, int nCode, const char* lpszMessage);
    void RunCurrentTask();
    void EndPass();
    // Creates a named call on the service's session and sends it; false when nothing went out.
    bool SendNamedCall(const char* lpszName, const std::string& body);
    kiv::mobile::IAppInfo* AppInfo();
    kiv::mobile::IDataService* CloudService();

    // One entry into the service: the lock, and tasks retired during it freed when the outermost entry ends.
    class CEntry {
    public:
        explicit CEntry(CSelfStockDS* pService) : m_pService(pService), m_hold(&pService->m_svcLock)
        {
            ++m_pService->m_nDepth;
        }
        ~CEntry();
        CEntry(const CEntry&) = delete;
        CEntry& operator=(const CEntry&) = delete;

    private:
        CSelfStockDS* m_pService;
        CAutoLock m_hold;
    };

    CLock m_svcLock;
    int m_nDepth = 0;
    std::vector<std::unique_ptr<CDataSyncTask>> m_arSyncTask;
    std::map<std::string, CDataSyncTask*> m_taskByItem;
    std::vector<std::unique_ptr<CDataSyncTask>> m_retired;
    kiv::mobile::ILocalCfg* m_pILocalCfgInfo = nullptr;
    bool m_bForceUp = false;
    char m_szUserID[128] = {};
    int m_nMergeDown = 1;
    bool m_bMerged = false;
    size_t m_nCurPost = 0;
    bool m_bIfSyncPri = false;
    std::string m_strPriPath;
    bool m_bAutoSyncPriData = false;
    unsigned m_nSettleSeconds = 60;
    uint32_t m_nTimerID = 0;
    bool m_bHasGroups = false;
    bool m_bAllowUpEmpty = true;
    CVOVFileCache m_cache;
    bool m_bSaveFailureShown = false; // a failed save was reported and none has succeeded since
    bool m_bChangeMark = false;
    bool m_bMergedAfterUp = true;
    std::string m_strOID;
    std::string m_strAppendParam;
    bool m_bQueryVer = true;
    bool m_bZip = true;
};
