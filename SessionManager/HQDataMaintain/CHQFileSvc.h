#pragma once
// "HQFileSvc": fetches named files from the quote server and keeps a copy of each under "HQFileCache/" in the
// cache folder. The server's length and MD5 text decide whether the cached copy is current (the text is compared,
// no digest is computed); otherwise the file is downloaded in pieces of 30,000 bytes until a piece of another size
// comes. A download that ends short of the announced length, goes past it, or a piece that does not hold what it
// announces end with an error and store nothing; a copy is recorded only once it is written whole. The caller gets
// the bytes, or an error, as a "Local:HQFileSvc" answer carrying its id.

#include "SessionManager/HQDataMaintain/HQServiceBase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CHQFileSvc : public CHQServiceBase {
public:
    static constexpr int kPieceSize = 30000;
    static constexpr int kMaxFileLength = 64 * 1024 * 1024; // a server length beyond this is refused

    CHQFileSvc(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    ~CHQFileSvc() override;

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);
    static kiv::mobile::tagReflexClass* ReflexClass();
    kiv::mobile::tagReflexClass* GetReflexClass() override { return ReflexClass(); }

    // "DownFile" (const char* name, int flag, uint64_t id) → 0; other keys logged → 0.
    int SetOpt(const char* lpszKey, ...) override;
    int GetOpt(const char*, ...) override { return 0; }
    // Asks the server about the file registered under the id; 1 without a client or registration.
    int32_t Commit(uint64_t nRequestID, const char* lpszText, uint64_t nValue) override;
    void OnRecvAfter(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName, const char* lpBody,
                     unsigned nLength, uint64_t nRequestID) override;
    using CDataServiceBase::OnRecvAfter;
    bool OnRecvError(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName, int nErrType,
                     const char* lpszErrText, uint64_t nRequestID) override;

    struct CHQFileDes {
        std::string name;     // as the caller gave it
        std::string key;      // '/' written '|': the section of the file information
        std::string localMD5; // recorded at the last download
        std::string serverMD5;
        int32_t length = 0;
        int32_t received = 0;
        std::string data;
        int32_t flag = 0;
    };

private:
    void QueryFileInfo(const CHQFileDes& des, uint64_t nID);
    void DownHQFile(const CHQFileDes& des, uint64_t nID);
    void QueryFileInfoAns(uint64_t nID, const char* lpBody, unsigned nLength);
    void DownHQFileAns(uint64_t nID, const char* lpBody, unsigned nLength);
    bool SendRequest(int nFunc, const std::string& body, uint64_t nID);
    // Code 0 delivers the description's bytes; any other code is an error answer. The description goes.
    void NotifyFail(uint64_t nID, int nCode, const char* lpszText);
    // The cached copy's path, or empty when the name would leave the cache folder.
    std::string CachePath(const std::string& name);

    kiv::mobile::ILocalCfg* m_pFileInfo = nullptr;
    CLock m_desLock;
    std::map<uint64_t, std::unique_ptr<CHQFileDes>> m_files;
};
