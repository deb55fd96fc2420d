#pragma once
// One unit of cloud work of the cloud service: upload one item (0), download one item by its id (1), download every
// item of some data types (2) or delete one item (3). The task completes its parameters from a JSON description,
// sends its requests as named calls ("SHARE:...") or file-transfer jobs under its own id, handles their answers,
// keeps the item's status record and finally marks itself done; the service queues it and reports it.
//
// Data types: 0 indicator, 1 self-selected stocks, 2 block groups (blocknew.cfg), 3 block file, 4 PC settings,
// 5 phone settings, 6 notes. Storage types: 1 plain, 4 zlib + Base64.

#include "SessionManager/Base/Interfaces.h"
#include "SessionManager/Base/JsonRef.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CCloudSvc;

class CCloudSyncTask {
public:
    static constexpr size_t kMaxContent = 6144; // contents and "DataVers" stay inside the request buffers
    static constexpr size_t kZipFrom = 1024;    // files this long travel compressed
    static constexpr int64_t kRecentSeconds = 4;

    CCloudSyncTask(CCloudSvc* pSvc, kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore, uint64_t nID);
    ~CCloudSyncTask();
    CCloudSyncTask(const CCloudSyncTask&) = delete;
    CCloudSyncTask& operator=(const CCloudSyncTask&) = delete;

    // 0 accepted, 1 refused.
    int SetRunParam(const char* lpszParam, int nTaskType);
    // 0 when a job was sent.
    int TaskRun();
    // Hands an answer of one of the task's jobs to its handler. A step started from it that sends nothing ends the
    // task with an error, so that the service reports and drops it.
    void OnAnswer(const std::string& cls, const std::string& func, const char* lpBody, unsigned nLength);

    int UpFile();
    int UpCloudData();
    int UpCloudDataAns(const char* lpszFunc, const char* lpBody, unsigned nLength);
    int DownCloudData(bool bByDataID);
    int DownCloudDataAns(const char* lpszFunc, const char* lpBody, unsigned nLength);
    int DelCloudData();
    int DelCloudDataAns(const char* lpszFunc, const char* lpBody, unsigned nLength);
    int QueryCloudDataVer();
    int QueryCloudDataVerAns(const char* lpszFunc, const char* lpBody, unsigned nLength);
    int DownFile();
    int DownFileAns(const char* lpszFunc, const char* lpBody, unsigned nLength);

    // One row of a download answer.
    struct tagCloudRow {
        int nDataType = 0;
        std::string content;
        std::string dataID;
        std::string version;
        std::string title;
        std::string explain;
        int nStorageType = 0;
        std::string cloudDate;
    };
    // Queues deletes for the server's block items that its own group list lacks (and for items without a title);
    // with bClean the status records shrink to the items the answer names.
    void RemoveErrorBlock(const std::vector<tagCloudRow>& rows, int nTotal, bool bClean);
    // Adds the cloud's stock lines (of fewer than 14 characters) that the local list lacks; true when one was added.
    static bool MergeSelfStock(const std::string& cloudText, std::string& local);
    // Marks the local block groups for upload that have no file in their record or that the server did not name.
    void ReUpLocalGroup(bool bFirstRun, int nForce, const std::set<std::string>& seen);

    bool IfTaskDone() const { return m_bTaskDone; }
    // "%s[%s]同步成功" of the kind of the data type (-1: the task's own) and the title.
    std::string GetTipInfo(int nDataType) const;
    // The status record's "DataID" of (title, the task's data type); with bClear the record's id is emptied.
    std::string GetDataID(const std::string& title, bool bClear);

    const std::string& Title() const { return m_strTitle; }
    const std::string& PriKey() const { return m_strPriKey; }
    const std::string& ErrInfo() const { return m_strErrInfo; }
    const std::string& DataID() const { return m_strDataID; }
    const std::string& Description() const { return m_strParam; }
    int TaskType() const { return m_nTaskType; }
    int DataType() const { return m_nDataType; }
    // A parameter as text ("" when absent).
    std::string Param(const char* lpszName) const;
    // The parameters as JSON text.
    std::string ParamText() const;
    // {"DataID","DataType","Title","TaskType"} of the completion notice.
    std::string NoticeJson() const;

private:
    void ApplyRow(const tagCloudRow& row, int nTotal, int nForce, bool bFirstRun, std::set<std::string>& seen);
    // A row's bytes for a file of the user folder; false (and the task's error) when it cannot be written.
    bool WriteUserBytes(const std::string& fileName, const std::string& bytes);
    int PrepareDelete();
    int PrepareDownAll();
    int PrepareFileUpload();
    int PrepareGroupUpload();
    int PrepareIndicator();
    // Refuses an item that is too large: "ExceedMax" 1, marked synchronised.
    int RefuseTooLong(const std::string& shown, const char* lpszFile);
    // Sends a named call under the task's id: 0 sent, 1 not.
    int SendNamed(const char* lpszName, const std::string& body, const char* lpszLogFormat, const char* lpszShown);
    int SendFileJob(const char* lpszClass, const std::string& remote, const std::string& local);
    void SetParam(const char* lpszName, const std::string& value);
    void SetParamInt(const char* lpszName, int nValue);
    void SetContent(const char* lpszName, __JSONVARIANT* hValue);
    std::string Record(const char* lpszKey, uint16_t nSize);
    void SetRecord(const char* lpszKey, const char* lpszValue);
    void SetRecordInt(const char* lpszKey, int nValue);
    void SetKey(const std::string& title, int nDataType);
    int Firm();

    const CoreJsonRef& Info() const { return *m_jsonDataInfo; }

    std::unique_ptr<CoreJsonRef> m_jsonDataInfo = std::make_unique<CoreJsonRef>();
    std::vector<std::string> m_files;
    std::vector<std::string> m_remoteFiles;
    CCloudSvc* m_pDataSvc;
    std::string m_strDataID;
    int m_nTaskType = 0;
    int m_nDataType = 0;
    kiv::mobile::IMBClient* m_pIMBClient;
    kiv::mobile::IAppCore* m_pIAppCore;
    size_t m_nFileIndex = 0;
    uint64_t m_dwTaskID;
    bool m_bTaskDone = false;
    std::string m_strErrInfo;
    std::array<char, 64> m_szMD5{};
    std::string m_strTitle;
    std::string m_strStatusPath;
    std::string m_strPriKey;
    std::string m_strParam;
};

// The local time of seconds as "yyyy-mm-dd hh:mm:ss", and back (0 when malformed).
std::string CloudTimeText(int64_t tSeconds);
int64_t CloudTimeValue(const std::string& text);

// A JSON object built member by member, in order, and its compact text.
class CloudJson {
public:
    CloudJson();
    CloudJson& Text(const char* lpszName, const std::string& value);
    CloudJson& Int(const char* lpszName, int nValue);
    CloudJson& Bool(const char* lpszName, bool bValue);
    CloudJson& Node(const char* lpszName, __JSONVARIANT* hValue);
    __JSONVARIANT* get() const { return m_object.get(); }
    std::string Str() const;

private:
    CoreJsonRef m_object;
};
