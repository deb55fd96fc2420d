#pragma once
// "UpgradeService": asks the upgrade server which packages are newer than the installed ones (or reads the
// server's "upgrade.json"), downloads them one after another in blocks of 61,440 bytes (raw command 9911 through
// the client's session, or HTTP ranges), resumes an interrupted download from "datacache.json", checks each
// finished file's MD5 and unzips or copies it into the home folder, reporting "UPDS_Start", "UPDS_progress" and
// "UPDS_Done" as local notices.
//
// Threads: one request is outstanding at a time; its answer arrives on the engine's threads (raw road) or on the
// downloader's worker (HTTP road). The run lock serialises those call-backs with Commit and the options.

#include "SessionManager/Base/DataServiceBase.h"
#include "SessionManager/LocalServices/CHttpDownFile.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CUpgradeService : public CDataServiceBase, public CDownNotify {
public:
    // The size and MD5 of a file as the server reported it.
    struct tagHashHead {
        uint32_t m_dwSize = 0;
        unsigned char m_md5[16] = {};
    };
    // One package of a run.
    struct tagDownInfo {
        std::string name;      // 31 characters
        std::string fileName;  // 511: a file name, or the URL of an HTTP package
        std::string unZipPath; // 127: folder under the home folder
        std::string md5;       // 63: the package MD5 (for an HTTP package, the entity tag once downloading)
        std::string queryMD5;  // the query answer's "PKGMD5", against which an HTTP package is checked
        uint32_t nPkgSize = 0;
        uint32_t nResume = 0;
        int64_t nUpType = 0;
        tagHashHead hash;
        uint32_t nLatestVersion = 0;
        int32_t nUnZip = 0; // 1 unzip, 2 copy, other values install nothing
        int32_t nURLType = 0; // 2: HTTP
        int32_t nPkgType = 0; // 0: the framework package
    };

    static constexpr uint16_t kBlockLength = 61440;
    static constexpr size_t kRawBodyLength = 74;
    static constexpr size_t kRawAnswerHead = 22;

    CUpgradeService(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    ~CUpgradeService() override;

    // "Param" (int single file, const char* file, const char* framework version) and "ExpandParam" (int query,
    // int get frame) → 0; other keys go to the base.
    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    // "Target" → 0; other keys logged → 1.
    int32_t GetOptEx(const char* lpszKey, va_list args) override;
    // Starts a run: 1 while one is under way (nothing changes), else 0.
    int32_t Commit(uint64_t nRequestID, const char* lpszText, uint64_t nValue) override;
    void OnRecvAfter(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName, const char* lpBody,
                     unsigned nBodyLength, uint64_t nRequestID) override;
    using CDataServiceBase::OnRecvAfter;
    bool OnRecvError(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName, int nErrType,
                     const char* lpszErrText, uint64_t nRequestID) override;
    void RangeNotify(uint32_t nJobID, const char* lpszPath, int32_t nStatus, const char* lpszTag, uint32_t nTotal,
                     const char* lpData, uint32_t nLength) override;
    kiv::mobile::tagReflexClass* GetReflexClass() override;

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);

    // The file name of a path without its folders, as stem "." extension (a name without one ends in ".").
    static std::string GetFileNameEx(const char* lpszPath);
    // The 74-byte raw request for a block.
    static std::string RawRequest(const char* lpszModule, const std::string& file, uint32_t nFrom,
                                  const tagHashHead& hash);
    // Copies the file over the target through a side file, as the copy mode installs a package; false, with the
    // target as it was, on any failure.
    static bool CopyOver(const std::string& source, const std::string& target);
    // Seconds since 1970 for tests.
    void SetClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }
    // Packages in the current run (0 when idle).
    size_t PackageCount();

private:
    // One block of data as either road hands it over.
    struct tagBlock {
        tagHashHead head;
        const char* lpData = nullptr;
        uint32_t nLength = 0;
    };

    // Query and package list.
    void ReSet();
    void QueryUpgradeInfo();
    void QueryUpgradeInfoAns(const char* lpszFuncName, const char* lpBody, unsigned nLength);
    void RebuildFromUpgradeJson();
    // Download and installation.
    void DownLoadFile();
    void RangeDownCPL(const tagBlock& block);
    bool CheckDownInfo(tagDownInfo& info, const std::string& hash);
    bool CheckHash(tagDownInfo& info, const std::string& md5);
    bool ContinueDown();
    void DownLoadCmp();
    void Install(tagDownInfo& info);
    void UpdateConfig(const std::string& name);
    // The notice object with "PkgList" (every file name followed by ",") and "UpdateState".
    std::string SetUpgradePkgList(int nUpdateState, bool bStateFirst);
    // Ends the run with "UPDS_Done" (the list as it was), the list emptied and the worker stopped.
    void EndRun(int nUpdateState, bool bStateFirst);
    // Ends the run with an error notice (code -1).
    void Fail(const char* lpszText);
    void CloseFile();
    void StopWorker();
    tagDownInfo* Current();

    std::string TmpFolder();
    std::string RecordPath(const std::string& name) { return "Upgrade/" + name; }
    std::string DeviceName();
    int64_t Now() const;

    std::function<int64_t()> m_clock;
    std::recursive_mutex m_runLock; // guards everything below
    int m_nCurUpdateType = 0;
    uint32_t m_nAlreadyDownLen = 0;
    size_t m_nIndex = 0;
    FILE* m_pFile = nullptr;
    bool m_bSingleFile = false;
    std::vector<tagDownInfo> m_list;
    std::string m_module = "Update";
    std::string m_curFile;
    std::string m_givenFile;
    std::string m_szCurFrameworkVer;
    tagHashHead m_Hash;
    bool m_bQuery = false;
    bool m_bGetFrame = false;
    std::unique_ptr<CHttpDownFile> m_pDown;
    bool m_bWorkerStopped = false;
    bool m_bClosing = false; // the destructor has begun: call-backs do nothing
};

extern kiv::mobile::tagReflexClass g_upgradeServiceClass;
