#pragma once
// One synchronisation task of a self-stock pass: reads its item's file, decides between download and upload by the
// versions or change times in the item's status record, sends the request, applies the answer and ends with the
// service's TaskComplete. Runs under the service's lock; owned by the service's task list.

#include "SessionManager/DataService_FW/CSelfStockDS.h"

#include <string>

class CSelfStockDS::CDataSyncTask {
public:
    CDataSyncTask(TaskType nType, CSelfStockDS* pService, const std::string& path, const char* lpszItem,
                  bool bForcedUp, bool bLocalChange, int nMergeDown);
    ~CDataSyncTask();
    CDataSyncTask(const CDataSyncTask&) = delete;
    CDataSyncTask& operator=(const CDataSyncTask&) = delete;

    void TaskRun();
    void OnRecvAfter(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName, const char* lpBody,
                     unsigned nLength, uint64_t nRequestID);

    const std::string& Path() const { return m_strPath; }
    const std::string& FileName() const { return m_strFileName; }
    const char* Item() const { return m_strCurentGroup.c_str(); }
    TaskType Type() const { return m_nType; }

private:
    void DownSelfStock();
    void DownSelfStockAns(const char* lpszFuncName, const char* lpBody, unsigned nLength);
    void UpSelfStockFile();
    void UpSelfStockFileAns();
    void UpSelfStockAns(const char* lpszFuncName, const char* lpBody, unsigned nLength);
    // "Version" of the download and upload requests: empty while a local change is pending (firm 15 excepted).
    std::string RequestVersion();
    std::string Text(const char* lpszKey, uint16_t nSize);
    void Complete(int nCode, const char* lpszMessage);
    void ReadContent();
    bool SendNamed(const char* lpszStep, const std::string& body);
    void SetStatus(const char* lpszKey, const std::string& value, bool bFlush);
    void SetStatus(const char* lpszKey, int nValue, bool bFlush);
    int StatusInt(const char* lpszKey);

    CSelfStockDS* m_pSelfStockDS;
    std::string m_strPath;
    std::string m_strFileName;
    bool m_bForcedUp;
    bool m_bLocalChange;
    std::string m_strCurentGroup; // kept whole: a cut code would name another item
    std::string m_content;
    int m_nMergeDown;
    bool m_bZip = false;
    kiv::mobile::IAppCore* m_pIAppCore;
    kiv::mobile::ISession* m_pISession;
    TaskType m_nType;
    std::string m_strLocalMD5;
    std::string m_strStatusPath;
};
