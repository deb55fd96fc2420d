#pragma once
// Byte ranges of files over plain HTTP/1.1 on one worker thread ("DownFile"), keeping one connection per host
// between requests; every finished job goes to a CDownNotify sink on the worker thread. Also one-shot GET and POST
// requests.
//
// Threads: jobs are queued from any thread; the lock guards the queue, the connections and the start and stop
// steps; all network input and output runs on the worker outside the lock. The sink may call EndThread and
// RangeDown from RangeNotify; it must outlive the downloader.

#include "clibmisc/mt.h"
#include "clibmisc/rsmanager.h"
#include "rorezavo/collection/clibstr.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

class CPlexSock;
class CPlexSockModel;

class CDownNotify {
public:
    virtual ~CDownNotify() = default;
    // Status: the HTTP status, or the failure code with the error text (GBK) as the data. Tag: the ETag, else the
    // Last-Modified value. Total: the length after "/" in Content-Range, 0 without one.
    virtual void RangeNotify(uint32_t nJobID, const char* lpszPath, int32_t nStatus, const char* lpszTag,
                             uint32_t nTotal, const char* lpData, uint32_t nLength) = 0;
};

struct tagDownInfo {
    uint32_t nJobID;
    char szHost[256]; // name, optionally ":port"
    char szPath[260];
    char szLocal[260];
    uint32_t nStart;
    uint32_t nLength;
    int32_t nKind; // 0 a range, 1 a whole file for a local file, 2 a whole file
};

// What the head of a download answer says.
struct tagDownHead {
    int32_t nStatus = 0;
    std::string strTag;
    uint32_t nTotal = 0;
    bool bClose = false;
};

class CHttpDownFile {
public:
    CHttpDownFile(CDownNotify* pNotify, ISysRSManager* pRSManager);
    CHttpDownFile(const CHttpDownFile&) = delete;
    CHttpDownFile& operator=(const CHttpDownFile&) = delete;
    // Queued jobs are dropped without notification.
    virtual ~CHttpDownFile();

    // Each returns the new job's id (counting up from 1 across all three) and starts the worker when needed.
    uint32_t RangeDown(const char* lpszHost, const char* lpszPath, uint32_t nStart, uint32_t nLength);
    uint32_t DownFile(const char* lpszHost, const char* lpszPath, const char* lpszLocal, uint32_t nStart);
    uint32_t DownFile(const char* lpszHost, const char* lpszPath, uint32_t nStart);
    void DisConRangeDown(const char* lpszHost, const char* lpszUnused);

    void BeginThread();
    // Closes the connections and stops the model and the worker; queued jobs wait for the next queueing call.
    void EndThread();

    int32_t GetStatus();
    std::string GetLastErrorText();

    // The largest Content-Length accepted (64 MiB until set).
    static uint32_t GetMaxContentLength();
    static void SetMaxContentLength(uint32_t nBytes);

    // The request text of a job.
    static std::string FormatRequest(const tagDownInfo& job);
    // Reads the head (through its blank line) of an answer.
    static tagDownHead ParseHead(const std::string& head);
    // The head's length (through CR LF CR LF) and its Content-Length (required, at most the cap) in what has been
    // received: 0, or -2 with the error text.
    static int CheckHead(const std::string& received, size_t& nHeaderLength, uint64_t& nContentLength,
                         std::string& strError);

private:
    static void* RunThread(void* lpArgument);
    void DoJob();
    // 0, or a negative code with the error text.
    int SendAndRevc(CPlexSock* pSock, const tagDownInfo& job, const std::string& request, std::string& answer,
                    size_t& nHeaderLength, std::string& strError);
    uint32_t Queue(const char* lpszHost, const char* lpszPath, const char* lpszLocal, uint32_t nStart,
                   uint32_t nLength, int32_t nKind);
    void CloseConnections(bool bLog);

    CDownNotify* m_pNotify;
    ISysRSManager* m_pRSManager;
    uint32_t m_nNextJobID = 1;
    CLock m_lock;
    std::deque<tagDownInfo> m_jobs;
    std::unique_ptr<CPlexSockModel> m_pModel;
    // Shared with the worker, so that a connection closed under a running exchange lives until it has failed.
    std::unordered_map<std::string, std::shared_ptr<CPlexSock>> m_connections;
    std::string m_strError;
    int32_t m_nStatus = 0;
    bool m_bStopped = false;
    bool m_bWorkerRunning = false;
    bool m_bSockInUse = false;     // the worker holds a connection
    bool m_bClearPending = false;  // the model is to stop once the worker lets go of it
    // Declared last: a worker given up on may still touch the members above.
    CLiteThread m_thread;
};

// The value of the header line that begins with the name (ignoring case) and a colon, trimmed, at most 511
// characters; empty when there is none.
std::string GetHttpHeadValue(const char* lpszHead, const char* lpszName);

// One-shot requests with 10-second time-outs: the length of the answer body on success, else a negative code with
// the error text (GBK) or the answer in strAnswer.
int WebGet(ISysRSManager* pRSManager, const char* lpszSite, const char* lpszPath, const char* lpszHeader,
           TClibStr& strAnswer);
int WebPost(ISysRSManager* pRSManager, const char* lpszSite, const char* lpszPath, const char* lpszHeader,
            const char* lpszBody, TClibStr& strAnswer);
