/*
 * Queues download jobs and runs them one after another on a worker, holding a whole answer in
 * memory before handing it on. Queue stores a job and BeginThread gets the model and worker going;
 * DoJob takes the job and its host's connection under the lock, lets SendAndRevc talk without it,
 * then calls the sink. Four flags (stopped, worker running, socket in use, clear pending) let a
 * stop or a new start overlap a running exchange. Sockets have to go before their model, which
 * fixes the order of steps in EndThread, DoJob and the destructor. The one-shot requests share
 * none of this state.
 */
#include "SessionManager/LocalServices/CHttpDownFile.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/LocalText.h"
#include "plexsock/plexsocket.h"
#include "plexsock/websession.h"
#include "plexsock/websocket.h"
#include "rorezavo/texttrim.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

// The worker waits this long for the quit signal before each look at the queue, so it is also the
// pause between two queued jobs.
constexpr int kPollMs = 50;
// Added to the requested length for the first buffer; a whole-file job has length 0 and starts
// with just these 1024 bytes.
constexpr size_t kHeadRoom = 1024;
// Receives allowed for finding the blank line that ends the head; a head still open after three
// fails the job.
constexpr int kHeadReceives = 3;
constexpr int kMinReceive = 10;
constexpr size_t kMaxHeadValue = 511;

// Atomic because the worker reads it without the lock while another thread may set it.
std::atomic<uint32_t> g_nMaxContentLength{64u << 20};

std::string Trim(std::string text)
{
    // The trimming works in place on the C string, so the std::string must then be cut to the new
    // terminator or it would keep its old length with leftover bytes.
    AllTrimBlank(text.data());
    text.resize(strlen(text.c_str()));
    return text;
}

std::string Failure(const char* lpszWhat)
{
    return GbkText("通信失败-->") + GbkText(lpszWhat);
}

// A non-negative decimal number, the whole text; false for anything else.
bool ReadUnsigned(const std::string& text, uint64_t& nValue)
{
    // Nineteen digits reach at most 9999999999999999999, below 2^64 (about 1.8e19), so the sum
    // below cannot overflow. Longer text is refused even if it is only leading zeros.
    if (text.empty() || text.size() > 19)
        return false;
    nValue = 0;
    for (char ch : text) {
        // The cast matters: isdigit is undefined for negative char values, which bytes above 127
        // can be. Signs and blanks are refused here too.
        if (!isdigit(static_cast<unsigned char>(ch)))
            return false;
        nValue = nValue * 10 + static_cast<uint64_t>(ch - '0');
    }
    return true;
}

void CopyCut(char* lpszOut, size_t nSize, const char* lpszText)
{
    // Cuts text that is too long to nSize - 1 characters and always terminates it; null becomes an
    // empty string.
    snprintf(lpszOut, nSize, "%s", lpszText ? lpszText : "");
}

} // namespace

std::string GetHttpHeadValue(const char* lpszHead, const char* lpszName)
{
    if (!lpszHead || !lpszName || !*lpszName)
        return {};
    const size_t nName = strlen(lpszName);
    // Tests each line from its first character, the status line included, and the first match
    // wins. A blank line does not stop the walk, so callers pass only the head, without any body.
    for (const char* lpLine = lpszHead; *lpLine;) {
        const char* lpEnd = strstr(lpLine, "\r\n");
        // The character after the name is read only when the whole name matched, so it cannot lie
        // past the terminator. Requiring the colon keeps "Content-Length" from matching a longer
        // name that begins the same way.
        if (strncasecmp(lpLine, lpszName, nName) == 0 && lpLine[nName] == ':') {
            if (!lpEnd)
                return {}; // a value without its line end
            std::string value = Trim(std::string(lpLine + nName + 1, lpEnd));
            if (value.size() > kMaxHeadValue)
                value.resize(kMaxHeadValue);
            return value;
        }
        if (!lpEnd)
            break;
        lpLine = lpEnd + 2;
    }
    return {};
}

uint32_t CHttpDownFile::GetMaxContentLength()
{
    return g_nMaxContentLength.load();
}

void CHttpDownFile::SetMaxContentLength(uint32_t nBytes)
{
    // Takes effect at the next read: an exchange whose head has not been checked yet already meets
    // the new cap.
    g_nMaxContentLength = nBytes;
}

std::string CHttpDownFile::FormatRequest(const tagDownInfo& job)
{
    char szRange[64];
    // The last byte is inclusive, hence the -1: start 100 with length 50 asks for "bytes=100-149".
    if (job.nKind == 0)
        snprintf(szRange, sizeof szRange, "bytes=%u-%u", job.nStart, job.nStart + job.nLength - 1);
    else
        snprintf(szRange, sizeof szRange, "bytes=%u-", job.nStart); // a whole file from the offset on
    // Large enough for the longest host (255) and path (259) that tagDownInfo holds, together with
    // the range and the fixed lines.
    char szRequest[1024];
    snprintf(szRequest, sizeof szRequest,
             "GET %s HTTP/1.1\r\n"
             "Host: %s\r\n"
             "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8\r\n"
             "User-Agent: GeneralDownloadApplication\r\n"
             "Connection: keep-alive\r\n"
             "Range: %s\r\n"
             "\r\n",
             job.szPath, job.szHost, szRange);
    return szRequest;
}

tagDownHead CHttpDownFile::ParseHead(const std::string& head)
{
    tagDownHead result;
    result.strTag = GetHttpHeadValue(head.c_str(), "ETag");
    if (result.strTag.empty())
        result.strTag = GetHttpHeadValue(head.c_str(), "Last-Modified");
    const std::string strRange = GetHttpHeadValue(head.c_str(), "Content-Range");
    const size_t slash = strRange.find('/');
    if (slash != std::string::npos)
        result.nTotal = static_cast<uint32_t>(strtoul(strRange.c_str() + slash + 1, nullptr, 10));
    // The status line's second word, at most 7 characters.
    const size_t blank = head.find(' ');
    // In "HTTP/1.1 206 Partial Content" the blanks at 8 and 12 enclose "206". Without a blank the
    // status stays 0, and atoi also gives 0 for a word that is no number.
    if (blank != std::string::npos) {
        const size_t end = head.find_first_of(" \r\n", blank + 1);
        const std::string word = head.substr(blank + 1, std::min<size_t>(7, end == std::string::npos
                                                                                 ? std::string::npos
                                                                                 : end - blank - 1));
        result.nStatus = atoi(word.c_str());
    }
    // A missing header yields empty text and so keeps the connection, which is the HTTP/1.1
    // default.
    result.bClose = strcasecmp(GetHttpHeadValue(head.c_str(), "Connection").c_str(), "close") == 0;
    return result;
}

CHttpDownFile::CHttpDownFile(CDownNotify* pNotify, ISysRSManager* pRSManager)
    : m_pNotify(pNotify), m_pRSManager(pRSManager), m_thread(THDKIND_S, "DownFile")
{
}

CHttpDownFile::~CHttpDownFile()
{
    bool bModel;
    {
        // The lock is held only for this block. The worker needs it to finish its turn, so waiting
        // for the thread with the lock held would deadlock.
        CAutoLock hold(&m_lock);
        // A worker that finishes its exchange after this finds no sink and reports nothing.
        m_pNotify = nullptr;
        CORE_LOG(XLOG_INFO, "析构HTTP下载类,开始退出");
        bModel = m_pModel != nullptr;
        if (bModel) {
            m_thread.SetQuitSignal();
            m_pModel->Shutdown();
        }
        m_bStopped = true;
        CloseConnections(true);
        m_jobs.clear();
    }
    if (bModel) {
        CORE_LOG(XLOG_INFO, "析构HTTP下载类,等待线程退出");
        // Told to quit, with its connections aborted, the worker ends promptly; giving up on it after a while
        // would free the model below while a slowed worker still closes a socket of it.
        m_thread.EndThread(m_pRSManager, 0);
        CORE_LOG(XLOG_INFO, "析构HTTP下载类,线程等待完成");
        // Only after the worker has ended, since until then it may hold a socket that belongs to
        // this model.
        m_pModel->Clearup();
        m_pModel.reset();
    }
}

// The caller holds the lock. Clearing the map drops only its own share of each connection.
void CHttpDownFile::CloseConnections(bool bLog)
{
    for (auto& connection : m_connections) {
        if (bLog)
            CORE_LOG(XLOG_INFO, "析构HTTP下载类,关闭socket链接");
        // A worker in an exchange on it wakes with an error; the socket goes when the worker lets go.
        connection.second->AbortOper();
    }
    m_connections.clear();
}

uint32_t CHttpDownFile::Queue(const char* lpszHost, const char* lpszPath, const char* lpszLocal, uint32_t nStart,
                              uint32_t nLength, int32_t nKind)
{
    // BeginThread takes the same lock again further down, so this relies on the lock being
    // recursive. Holding it throughout keeps the worker from taking the job before the start steps
    // are done.
    CAutoLock hold(&m_lock);
    tagDownInfo job = {};
    job.nJobID = m_nNextJobID++;
    CopyCut(job.szHost, sizeof job.szHost, lpszHost);
    CopyCut(job.szPath, sizeof job.szPath, lpszPath);
    CopyCut(job.szLocal, sizeof job.szLocal, lpszLocal);
    job.nStart = nStart;
    job.nLength = nLength;
    job.nKind = nKind;
    m_jobs.push_back(job);
    BeginThread();
    // The lock is released on return, so the sink may hear of this id before the caller has stored
    // it.
    return job.nJobID;
}

uint32_t CHttpDownFile::RangeDown(const char* lpszHost, const char* lpszPath, uint32_t nStart, uint32_t nLength)
{
    return Queue(lpszHost, lpszPath, nullptr, nStart, nLength, 0);
}

uint32_t CHttpDownFile::DownFile(const char* lpszHost, const char* lpszPath, const char* lpszLocal, uint32_t nStart)
{
    return Queue(lpszHost, lpszPath, lpszLocal, nStart, 0, 1);
}

uint32_t CHttpDownFile::DownFile(const char* lpszHost, const char* lpszPath, uint32_t nStart)
{
    return Queue(lpszHost, lpszPath, nullptr, nStart, 0, 2);
}

// A running exchange with the host fails and is reported as an error; jobs still queued for it
// stay and connect anew. The host must be written as it was when queued, port included, because
// that text is the map's key.
void CHttpDownFile::DisConRangeDown(const char* lpszHost, const char*)
{
    CAutoLock hold(&m_lock);
    const auto connection = m_connections.find(lpszHost ? lpszHost : "");
    if (connection != m_connections.end()) {
        connection->second->AbortOper();
        m_connections.erase(connection);
    }
}

void CHttpDownFile::BeginThread()
{
    CAutoLock hold(&m_lock);
    if (m_pModel) {
        if (!m_bStopped)
            return;
        m_bStopped = false;
    } else {
        m_bStopped = false;
        m_pModel = std::make_unique<CPlexSockModel>(m_pRSManager, 1);
    }
    // Withdraws a cleanup that EndThread left to the worker; otherwise the worker would stop the
    // model at the end of its job, just after this restart.
    m_bClearPending = false;
    if (!m_pModel->IsStarted() && !m_pModel->Startup()) {
        m_nStatus = -1;
        m_strError = GbkText("Startup 失败");
        return;
    }
    // A worker that has not yet seen the stop goes on with the new start; one that has left is joined first.
    if (m_bWorkerRunning)
        return;
    // Joining under the lock cannot deadlock: the old worker cleared m_bWorkerRunning in its last
    // locked section and takes the lock no more.
    m_thread.EndThread(m_pRSManager, -1);
    m_bWorkerRunning = m_thread.BeginThread(m_pRSManager, RunThread, this) != FALSE;
}

// Does not wait for the worker, which lets the sink call it from RangeNotify. The worker still
// holds its connection at that moment, so the model's cleanup passes to the end of DoJob's turn.
void CHttpDownFile::EndThread()
{
    CAutoLock hold(&m_lock);
    CloseConnections(false);
    // A socket must go before its model: the one the worker holds goes when its exchange is over.
    if (m_pModel && m_bSockInUse)
        m_bClearPending = true;
    else if (m_pModel)
        m_pModel->Clearup();
    m_bStopped = true;
}

int32_t CHttpDownFile::GetStatus()
{
    CAutoLock hold(&m_lock);
    // 0 while a job is under way, then its HTTP status or a negative failure code.
    return m_nStatus;
}

std::string CHttpDownFile::GetLastErrorText()
{
    CAutoLock hold(&m_lock);
    return m_strError;
}

void* CHttpDownFile::RunThread(void* lpArgument)
{
    static_cast<CHttpDownFile*>(lpArgument)->DoJob();
    return nullptr;
}

void CHttpDownFile::DoJob()
{
    bool bQuit = m_thread.m_evQuit.WaitForSignal(kPollMs) != FALSE;
    while (!bQuit) {
        tagDownInfo job;
        bool bJob = false;
        std::shared_ptr<CPlexSock> pSock;
        {
            CAutoLock hold(&m_lock);
            // The stop is seen and m_bWorkerRunning cleared under one hold of the lock.
            // BeginThread therefore finds either a worker that will go on or one that has left for
            // good, never one in between.
            if (m_bStopped) {
                m_bWorkerRunning = false;
                break;
            }
            if (!m_jobs.empty()) {
                job = m_jobs.front();
                m_jobs.pop_front();
                bJob = true;
                // Creates an empty slot for a host not seen before. The socket made here is not
                // connected yet; SendAndRevc does that when it finds it closed.
                std::shared_ptr<CPlexSock>& pKept = m_connections[job.szHost];
                if (!pKept)
                    pKept = std::make_shared<CPlexSock>(m_pModel.get(), false, nullptr);
                pSock = pKept;
                // Set in the same locked step that takes the share, so EndThread cannot clear the
                // model between the two.
                m_bSockInUse = true;
                m_nStatus = 0;
                m_strError.clear();
            }
        }
        if (bJob) {
            std::string answer;
            std::string strError;
            size_t nHeaderLength = 0;
            // Runs without the lock, so other threads can queue, stop or abort during a slow
            // exchange.
            const int nResult = SendAndRevc(pSock.get(), job, FormatRequest(job), answer, nHeaderLength, strError);
            CDownNotify* pNotify;
            int32_t nStatus;
            tagDownHead head;
            {
                CAutoLock hold(&m_lock);
                if (nResult != 0) {
                    m_nStatus = nResult;
                    m_strError = strError;
                    // The link is in an unknown state after a failed exchange: the next job connects afresh.
                    pSock->PlexClose();
                } else {
                    // Leaves off the closing blank line but keeps the last header's own CR LF,
                    // without which GetHttpHeadValue would reject that header's value.
                    head = ParseHead(answer.substr(0, nHeaderLength - 2));
                    // The status was set to 0 when the job was taken; a value written since, such
                    // as BeginThread's -1, is kept.
                    if (m_nStatus == 0)
                        m_nStatus = head.nStatus;
                    if (head.bClose)
                        pSock->PlexClose(); // kept: the next job to the host connects again
                }
                // Read under the lock but called outside it, so the sink can call back and other
                // threads are not held up. A job that ends after a stop is not reported.
                pNotify = m_bStopped ? nullptr : m_pNotify;
                nStatus = m_nStatus;
            }
            // The error text and the answer are locals of this turn, so the sink must copy
            // whatever it wants to keep.
            if (pNotify && nResult != 0)
                pNotify->RangeNotify(job.nJobID, job.szPath, nStatus, "", 0, strError.data(),
                                     static_cast<uint32_t>(strError.size()));
            else if (pNotify)
                pNotify->RangeNotify(job.nJobID, job.szPath, nStatus, head.strTag.c_str(), head.nTotal,
                                     answer.data() + nHeaderLength,
                                     static_cast<uint32_t>(answer.size() - nHeaderLength));
            // Gives up the worker's share before any Clearup below; if the map has dropped the
            // connection, the socket is destroyed here, ahead of its model.
            pSock.reset();
            CAutoLock hold(&m_lock);
            m_bSockInUse = false;
            if (m_bClearPending) {
                m_bClearPending = false;
                m_pModel->Clearup();
            }
        }
        bQuit = m_thread.m_evQuit.WaitForSignal(kPollMs) != FALSE;
    }
    // Only the quit path needs this; the stop path has already cleared the flag before leaving the
    // loop.
    if (bQuit) {
        CAutoLock hold(&m_lock);
        m_bWorkerRunning = false;
    }
    CORE_LOG(XLOG_INFO, "线程接到信号开始退出");
    CORE_LOG(XLOG_INFO, "Dojob退出设置信号量");
    m_thread.m_evEnded.Signal();
    CORE_LOG(XLOG_INFO, "Dojob线程退出完成");
}

int CHttpDownFile::CheckHead(const std::string& received, size_t& nHeaderLength, uint64_t& nContentLength,
                             std::string& strError)
{
    const size_t nHeadEnd = received.find("\r\n\r\n");
    if (nHeadEnd == std::string::npos) {
        strError = Failure("数据包过大!!!");
        return -2;
    }
    // Counts the blank line too: for "HTTP/1.1 200 OK", "Content-Length: 5" and a blank line, the
    // end is found at 34 and the length is 38.
    nHeaderLength = nHeadEnd + 4;
    const std::string head = received.substr(0, nHeaderLength);
    // The body's end is known only from this header, so an answer without it, a chunked one for
    // instance, is refused.
    if (!ReadUnsigned(GetHttpHeadValue(head.c_str(), "Content-Length"), nContentLength)) {
        strError = Failure("数据包格式错误!!!") + "(" + GbkText("包内没有Content-Length字段") + ")";
        return -2;
    }
    // Checked before anything is allocated from the announced length; a body of exactly the cap
    // passes.
    if (nContentLength > GetMaxContentLength()) {
        strError = Failure("接受缓冲区溢出!!!");
        return -2;
    }
    return 0;
}

int CHttpDownFile::SendAndRevc(CPlexSock* pSock, const tagDownInfo& job, const std::string& request,
                               std::string& answer, size_t& nHeaderLength, std::string& strError)
{
    if (!pSock->IsOpen()) {
        const char* lpColon = strchr(job.szHost, ':');
        const std::string strName = lpColon ? std::string(job.szHost, lpColon) : std::string(job.szHost);
        // Port 80 without a colon. Text that is no number gives 0 and is refused by the range
        // check, which also has to come before the cast to WORD: 65616 would otherwise wrap to 80.
        const long nPort = lpColon ? atol(lpColon + 1) : 80;
        // Every failed connect counts as refused, whatever code the transport gives it.
        if (nPort <= 0 || nPort > 65535 || pSock->PlexConnect(strName.c_str(), static_cast<WORD>(nPort)) < 0) {
            strError = GbkText("连接无效!!");
            return -2;
        }
    }
    const int nSent = pSock->PlexSend(request.data(), static_cast<int>(request.size()));
    if (nSent < 1) {
        strError = Failure("发送失败!!!");
        return nSent;
    }

    const size_t nMax = GetMaxContentLength();
    // A range of 4096 bytes starts with 5120, usually enough for head and body together. The cap
    // keeps a huge requested length from being allocated up front.
    std::string buffer(std::min<size_t>(job.nLength, nMax) + kHeadRoom, '\0');
    size_t nReceived = 0;
    size_t nHeadEnd = std::string::npos;
    for (int nTurn = 0; nHeadEnd == std::string::npos; ++nTurn) {
        if (nTurn == kHeadReceives) {
            strError = Failure("数据包过大!!!");
            return -2;
        }
        const size_t nRoom = buffer.size() - nReceived;
        if (nRoom == 0) {
            strError = Failure("接受缓冲区溢出!!!");
            return -2;
        }
        // The minimum is lowered to the room left so that it never exceeds the maximum. Asking for
        // all the room means body bytes may arrive along with the head.
        const int nGot = pSock->PlexRecv(&buffer[nReceived], static_cast<int>(std::min<size_t>(kMinReceive, nRoom)),
                                         static_cast<int>(nRoom));
        if (nGot <= 0) {
            strError = Failure("接受失败!!!");
            return -1;
        }
        nReceived += static_cast<size_t>(nGot);
        // Searches from the start again because the four end bytes may be split between two
        // receives.
        nHeadEnd = std::string(buffer.data(), nReceived).find("\r\n\r\n");
    }
    uint64_t nContentLength = 0;
    const int nHead = CheckHead(std::string(buffer.data(), nReceived), nHeaderLength, nContentLength, strError);
    if (nHead != 0)
        return nHead;
    // Head of 38 plus body of 5 gives 43; if that much is already in, no further receive is made.
    const size_t nTotal = nHeaderLength + static_cast<size_t>(nContentLength);
    if (nReceived < nTotal) {
        // Keeps what has been received, and grows the buffer when the body is larger than the
        // range asked for or the length was unknown.
        buffer.resize(nTotal);
        const int nMissing = static_cast<int>(nTotal - nReceived);
        // Minimum and maximum are equal, so anything less than the whole remainder counts as a
        // failure and the partial body is dropped.
        const int nGot = pSock->PlexRecv(&buffer[nReceived], nMissing, nMissing);
        if (nGot > 0)
            nReceived += static_cast<size_t>(nGot);
        if (nGot < nMissing) {
            char szDetail[128];
            snprintf(szDetail, sizeof szDetail, "(HeaderSize=%d,DataLength=%d,ReceiveBufLen=%d)",
                     static_cast<int>(nHeaderLength), static_cast<int>(nContentLength), static_cast<int>(nReceived));
            strError = Failure("接受失败") + szDetail;
            return -1;
        }
    }
    // Bytes past the announced body belong to no request: one request is in flight at a time.
    buffer.resize(std::min(nReceived, nTotal));
    answer.swap(buffer);
    return 0;
}

namespace {

// Blocks the calling thread, with a model and session of its own for the one request. If the model
// does not start, it returns -1 and leaves strAnswer untouched.
int WebRequest(ISysRSManager* pRSManager, const char* lpszSite, const char* lpszPath, const char* lpszHeader,
               const char* lpszBody, bool bPost, TClibStr& strAnswer)
{
    CPlexSockModel model(pRSManager, 1);
    if (!model.Startup()) {
        model.Shutdown();
        return -1;
    }
    CWebSession session;
    CWebSocket web(&model, 10, 10, 10);
    // Zero is success and becomes the answer's length, which may itself be 0. Other results are
    // returned negative: 404 becomes -404, and -1 stays -1.
    const int nResult = bPost ? web.WebPost(&session, lpszSite, lpszPath, lpszHeader, lpszBody, strAnswer)
                              : web.WebGet(&session, lpszSite, lpszPath, lpszHeader, strAnswer);
    model.Clearup();
    // Success is told by the result, not by the answer's length: a failure leaves its error text there too.
    return nResult == 0 ? strAnswer.GetLength() : (nResult < 0 ? nResult : -nResult);
}

} // namespace

int WebGet(ISysRSManager* pRSManager, const char* lpszSite, const char* lpszPath, const char* lpszHeader,
           TClibStr& strAnswer)
{
    // The null body is never used, since the false flag selects the GET call.
    return WebRequest(pRSManager, lpszSite, lpszPath, lpszHeader, nullptr, false, strAnswer);
}

int WebPost(ISysRSManager* pRSManager, const char* lpszSite, const char* lpszPath, const char* lpszHeader,
            const char* lpszBody, TClibStr& strAnswer)
{
    return WebRequest(pRSManager, lpszSite, lpszPath, lpszHeader, lpszBody, true, strAnswer);
}
