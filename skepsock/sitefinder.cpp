/*
 * Runs one search over the listed sites with a thread per site. FindNearSite opens the sockets,
 * starts the threads on Probe and collects results as WaitForSignal reports them; Probe connects
 * and hands over to the derived class's DoDetectSiteFactor. The completion record carries the
 * "finished" flags between threads under its mutex, while m_hThread tells which probes are still
 * unjoined. Those leftovers decide whether sockets close at the end of the search or in the thread
 * that Delete starts. CWebSiteFinder supplies the detection step as one HTTP request and leaves
 * judging the answer to its subclass.
 */
#include "skepsock/sitefinder.h"

#include "clibmiscadv/netadv.h"
#include "clibmiscadv/sockadv.h"
#include "rorezavo/clibdebug.h"
#include "skepsock/siteaccess.h"
#include "skepsock/vizuerrors.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr int kProbeAnswerBuffer = 10240;
// "等待连接过程查找已经完成" in GBK: the probe connected after the search had ended.
const char kLateConnect[] = "\xB5\xC8\xB4\xFD\xC1\xAC\xBD\xD3\xB9\xFD\xB3\xCC\xB2\xE9\xD5\xD2\xD2\xD1\xBE\xAD\xCD\xEA\xB3\xC9";
// Counted from the start of the wait, not from the answer that completed the wanted number.
constexpr int kLateAnswerMs = 300;
constexpr int kWaitSliceMs = 100;

// A steady clock keeps timeouts unaffected by changes to the system time; the values only mean
// something as differences.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Truncates to whole seconds, so a trace can show T+1 after a few milliseconds: a start at 5990 ms
// gives 5 and a line at 6010 ms gives 6.
int64_t NowSeconds()
{
    return NowMs() / 1000;
}

// The attribute lets the compiler check the arguments from the fourth on against the format in the
// third. A null trace turns the call into a no-op, which the destructor and Delete rely on.
void AddTrace(TClibStr* pTrace, int64_t tStart, const char* lpszFormat, ...) __attribute__((format(printf, 3, 4)));
void AddTrace(TClibStr* pTrace, int64_t tStart, const char* lpszFormat, ...)
{
    if (!pTrace)
        return;
    char szLine[512];
    int n = std::snprintf(szLine, sizeof(szLine), "\tT+%d", int(NowSeconds() - tStart));
    va_list args;
    va_start(args, lpszFormat);
    // Writes behind the prefix with the space that is left: "\tT+3" takes 4 bytes and leaves 508.
    // Longer text is cut, including its line end.
    std::vsnprintf(szLine + n, sizeof(szLine) - size_t(n), lpszFormat, args);
    va_end(args);
    *pTrace += szLine;
}

} // namespace

struct CSiteFinder::tagCOMPLETION {
    std::mutex mutex;
    std::condition_variable cond;
    // Elements of a vector<bool> share bytes, so even flags of different probes may only be
    // touched with the mutex held.
    std::vector<bool> signalled;
};

CSiteFinder::CSiteFinder(CVizuCliModel* pModel) : CDirectIo(pModel)
{
    // Both vectors get their full size once, so the pointers to find infos that probe threads hold
    // stay valid.
    m_aSites.resize(SITEFINDER_MAX_SITES);
    m_aFindInfos.resize(SITEFINDER_MAX_SITES);
}

CSiteFinder::~CSiteFinder()
{
    // Destroying a joinable std::thread terminates the process, hence the join. The derived part
    // is already gone here, so probes that may still call its overrides have to be waited for
    // earlier, as Delete does.
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.join();
    CloseAllSockets(nullptr, 0);
}

// Returns false once 512 sites are held. A null host is stored as an empty string and a long one
// is cut to fit the field.
bool CSiteFinder::AddSites(const char* lpszHost, WORD nPort, DWORD dwFactor, int eTunnelMode)
{
    if (m_nSiteNum >= SITEFINDER_MAX_SITES)
        return false;
    tagSITEADDR& site = m_aSites[size_t(m_nSiteNum++)];
    std::snprintf(site.m_szHost, sizeof(site.m_szHost), "%s", lpszHost ? lpszHost : "");
    site.m_wPort = nPort;
    site.m_dwFactor = dwFactor;
    site.m_eTunnelMode = eTunnelMode;
    return true;
}

// Consumes the flag it reports, so each finished probe is returned once. With flags 2 and 5 set,
// the first call returns 2 and the next 5. A wait of 0 just polls.
int CSiteFinder::WaitForSignal(int nWaitMs)
{
    std::unique_lock<std::mutex> lock(m_pCompleted->mutex);
    auto lowest = [&] {
        for (size_t i = 0; i < m_pCompleted->signalled.size(); ++i)
            if (m_pCompleted->signalled[i])
                return int(i);
        return -1;
    };
    int nIndex = lowest();
    if (nIndex < 0 && nWaitMs > 0) {
        m_pCompleted->cond.wait_for(lock, std::chrono::milliseconds(nWaitMs), [&] { return lowest() >= 0; });
        nIndex = lowest();
    }
    if (nIndex >= 0)
        m_pCompleted->signalled[size_t(nIndex)] = false;
    return nIndex;
}

int CSiteFinder::FindNearSite(TClibStr& strTrace)
{
    if (m_bAtFinding.load())
        clibReportVerify("skepsock/sitefinder", __LINE__, "!m_bAtFinding");
    if (!m_bCanSafeClose.load())
        clibReportVerify("skepsock/sitefinder", __LINE__, "m_bCanSafeClose");
    strTrace.Format("FindNearSite by core(%s %s)\r\n", __DATE__, __TIME__);
    const int64_t t0 = NowSeconds();
    m_pCompleted = std::make_shared<tagCOMPLETION>();
    m_pCompleted->signalled.assign(size_t(m_nSiteNum), false);
    char szPole[64];
    const time_t tNow = time(nullptr);
    tm local{};
    localtime_r(&tNow, &local);
    std::strftime(szPole, sizeof(szPole), "%Y-%m-%d %H:%M:%S", &local);
    AddTrace(&strTrace, t0, "  Ready,SiteNum=%d,SleepMore=%d,WantAckNum=%d,Pole=%s\r\n", m_nSiteNum, int(m_bSleepMore),
             GetWantAckNum(), szPole);
    for (int i = 0; i < m_nSiteNum; ++i)
        ResetSiteFindInfo(m_aFindInfos[size_t(i)], this, i);
    if (!m_strAbortText.IsEmpty()) {
        AddTrace(&strTrace, t0, "  Abort:%s\r\n", static_cast<const char*>(m_strAbortText));
        for (int i = 0; i < m_nSiteNum; ++i)
            std::snprintf(m_aFindInfos[size_t(i)].m_szErrInfo, sizeof(m_aFindInfos[0].m_szErrInfo), "%s",
                          static_cast<const char*>(m_strAbortText));
        // Leaves before any socket or thread exists, so m_bCanSafeClose is untouched and there is
        // nothing to join.
        return -1;
    }
    for (int i = 0; i < m_nSiteNum; ++i) {
        tagIPV6 addr;
        WORD nPort = 0;
        int nHop = -1;
        // Only the address family is used here, since it must be known when the socket is created.
        // Probe connects later by host name and port.
        GetDestInfo(m_aSites[size_t(i)].m_szHost, m_aSites[size_t(i)].m_wPort, addr, nPort, nHop);
        DWORD nError = 0;
        m_aFindInfos[size_t(i)].m_SocketInfo.m_hSocket = SocketOpenEx(IsIPv4(addr) ? AF_INET : AF_INET6, true,
                                                                      false, &nError);
    }
    AddTrace(&strTrace, t0, "  SocketsCreated\r\n");

    // Must be set before the first thread starts; a probe that connected quickly would otherwise
    // see the search as ended and give up.
    m_bAtFinding.store(true);
    m_bCanSafeClose.store(false);
    m_threads.clear();
    m_threads.resize(size_t(m_nSiteNum));
    // Sized before any thread runs, because each probe writes its own element without a lock and a
    // later resize would move them.
    m_results.assign(size_t(m_nSiteNum), 0);
    std::shared_ptr<tagCOMPLETION> pCompleted = m_pCompleted;
    for (int i = 0; i < m_nSiteNum; ++i) {
        tagFINDINFO* pInfo = &m_aFindInfos[size_t(i)];
        pInfo->m_hThread = pInfo; // set until joined
        // The record is captured as a shared_ptr copy, so its mutex and condition live until the
        // last probe has signalled. The result is stored before the flag is raised, so whoever
        // sees the flag finds the result complete.
        m_threads[size_t(i)] = std::thread([this, pInfo, pCompleted, i] {
            m_results[size_t(i)] = Probe(*pInfo);
            std::lock_guard<std::mutex> lock(pCompleted->mutex);
            pCompleted->signalled[size_t(i)] = true;
            pCompleted->cond.notify_all();
        });
        if (m_bSleepMore)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    AddTrace(&strTrace, t0, "  ThreadsCreated\r\n");

    // The clock starts after all threads are created, so the 10 ms pauses of m_bSleepMore, about
    // 500 ms for 50 sites, do not use up the search time.
    const int64_t m0 = NowMs();
    // Capped by the number of sites, since more answers than that can never arrive.
    const int nWanted = std::min(GetWantAckNum(), m_nSiteNum);
    const int64_t nLimit = int64_t(m_nSearchTimeout) * 1000;
    int nFound = 0, nJoined = 0;
    while (nJoined < m_nSiteNum) {
        const int64_t nPassed = NowMs() - m0;
        // With 2 wanted and a 5 s timeout, a single good answer keeps the loop going past 5000 ms.
        // If the second comes at 120 ms, collecting goes on to 300 ms; if it comes at 450 ms, the
        // loop ends at this test.
        if (nFound < nWanted ? nPassed > nLimit : nPassed >= kLateAnswerMs)
            break;
        const int64_t nEnd = nFound < nWanted ? nLimit : std::min<int64_t>(kLateAnswerMs, nLimit);
        // Never sleeps beyond the current end: at 250 ms with enough answers found, the wait is 50
        // ms instead of 100.
        const int nIndex = WaitForSignal(int(std::max<int64_t>(0, std::min<int64_t>(kWaitSliceMs, nEnd - nPassed))));
        if (nIndex < 0)
            continue;
        AddTrace(&strTrace, t0, "  Thread[%d] Signed,%d/%d Finished,%dms Passed...\r\n", nIndex, nFound, nWanted,
                 int(NowMs() - m0));
        // The flag is raised as the thread's last work, so this join is brief.
        m_threads[size_t(nIndex)].join();
        tagFINDINFO& info = m_aFindInfos[size_t(nIndex)];
        info.m_hThread = nullptr;
        const int nResult = m_results[size_t(nIndex)];
        AddTrace(&strTrace, t0, "  Thread[%d] Finished(%d)\r\n", nIndex, nResult);
        info.m_bFound = nResult == 1;
        nFound += info.m_bFound ? 1 : 0;
        ++nJoined;
    }
    // Probes still connecting see this afterwards and stop before sending anything; those already
    // detecting run on.
    m_bAtFinding.store(false);
    bool bSafe = true;
    int nDelayed = 0;
    for (int i = 0; i < m_nSiteNum; ++i) {
        // An unjoined probe may still be writing its info, so it is kept out of the ranking below.
        if (m_aFindInfos[size_t(i)].m_hThread) {
            m_aFindInfos[size_t(i)].m_bFound = false;
            bSafe = false;
            ++nDelayed;
        }
    }
    m_bCanSafeClose.store(bSafe);
    AddTrace(&strTrace, t0, "  Found=%d,Want=%d,DelayCloseNum=%d,Total=%d!\r\n", nFound, nWanted, nDelayed,
             m_nSiteNum);
    // Closing a socket under a running probe could let the system reuse its number for another
    // connection, so one leftover probe postpones closing for all of them.
    if (bSafe) {
        AddTrace(&strTrace, t0, "  CloseAllSockets...\r\n");
        CloseAllSockets(&strTrace, t0);
        AddTrace(&strTrace, t0, "  CloseAllSockets Done!\r\n");
    }

    int nChosen = -1;
    DWORD nBest = 0xFFFFFFFF;
    for (int i = 0; i < m_nSiteNum; ++i) {
        tagFINDINFO& info = m_aFindInfos[size_t(i)];
        // A good answer alone does not qualify: the delay and both load figures must also have
        // been filled in, as the weight is calculated from them.
        if (!info.m_bFound || info.m_nErrCode != 0 || info.m_bRefused || info.m_bClosed || info.m_nDelay == -1 ||
            info.m_nMaxLoad == -1 || info.m_nCurLoad == -1)
            continue;
        info.m_nWeight = DoCalcSiteWeight(&m_aSites[size_t(i)], &info);
        // The strict comparison gives ties to the site added first: weights 120, 80, 80 choose
        // index 1.
        if (info.m_nWeight < nBest) {
            nBest = info.m_nWeight;
            nChosen = i;
        }
    }
    return nChosen;
}

// Runs on the probe's thread and returns 1 only if detection succeeded. The error code holds
// DIRECTIO_ERR_NONE until the connect settles it, then 0 or the connect error.
int CSiteFinder::Probe(tagFINDINFO& info)
{
    info.m_nErrCode = int32_t(DIRECTIO_ERR_NONE);
    info.m_szErrInfo[0] = 0;
    info.m_tmBegin = NowMs();
    const tagSITEADDR& site = m_aSites[size_t(info.m_nSiteNo)];
    DWORD nError = 0;
    char szText[260] = {};
    const bool bConnected =
        DirectConnect(info.m_SocketInfo.m_hSocket, site.m_szHost, site.m_wPort, nError, szText, sizeof(szText));
    info.m_tmConnected = NowMs();
    if (!bConnected) {
        info.m_nErrCode = int32_t(nError);
        std::snprintf(info.m_szErrInfo, sizeof(info.m_szErrInfo), "%s", szText);
        return 0;
    }
    info.m_nErrCode = 0;
    if (!m_bAtFinding.load()) {
        info.m_nErrCode = int32_t(DIRECTIO_ERR_NONE);
        std::snprintf(info.m_szErrInfo, sizeof(info.m_szErrInfo), "%s", kLateConnect);
        return 0;
    }
    sockaddr_in6 local{}, remote{};
    SocketGetAddress(info.m_SocketInfo.m_hSocket, &local, &remote);
    const tagIPV6 localAddr = SockAddrToIPv6(&local);
    tagMAC mac{};
    GetLocalMachineUniMacWithIP(localAddr, mac);
    if (site.m_eTunnelMode == 3) {
        std::snprintf(info.m_szErrInfo, sizeof(info.m_szErrInfo), "%s", "ssl not support");
        return 0;
    }
    const int64_t tStart = NowMs();
    const bool bFound = DoDetectSiteFactor(localAddr, mac, &info);
    info.m_tmDetected = NowMs();
    if (!bFound)
        return 0;
    // Covers detection only, without the connect, and replaces the 9999 from the reset only on
    // success.
    info.m_nDetectMs = DWORD(info.m_tmDetected - tStart);
    return 1;
}

void CSiteFinder::CloseAllSockets(TClibStr* pTrace, int64_t tStart)
{
    for (int i = 0; i < m_nSiteNum; ++i) {
        AddTrace(pTrace, tStart, "  Socket[%d] Closing...\r\n", i);
        int& hSocket = m_aFindInfos[size_t(i)].m_SocketInfo.m_hSocket;
        // The -1 left behind makes repeated calls harmless, such as the destructor's call after a
        // search that already closed everything.
        if (hSocket != -1) {
            SocketClose(hSocket);
            hSocket = -1;
        }
        AddTrace(pTrace, tStart, "  Socket[%d] Closed!\r\n", i);
    }
    AddTrace(pTrace, tStart, "  AllClosed!\r\n");
}

void CSiteFinder::Delete()
{
    if (m_bCanSafeClose.load()) {
        DeleteSelf();
        return;
    }
    // The probes that outlived the search still use this object: a thread of its own waits for them.
    std::thread([this] {
        // Scans m_hThread up to m_nSiteNum, so the site list has to stay as it was searched. The
        // one-second wait only bounds the time between scans.
        for (;;) {
            bool bLeft = false;
            for (int i = 0; i < m_nSiteNum; ++i)
                bLeft = bLeft || m_aFindInfos[size_t(i)].m_hThread != nullptr;
            if (!bLeft)
                break;
            const int nIndex = WaitForSignal(1000);
            if (nIndex < 0 || !m_aFindInfos[size_t(nIndex)].m_hThread)
                continue;
            m_threads[size_t(nIndex)].join();
            m_aFindInfos[size_t(nIndex)].m_hThread = nullptr;
            m_aFindInfos[size_t(nIndex)].m_bFound = false;
        }
        m_bCanSafeClose.store(true);
        CloseAllSockets(nullptr, 0);
        // Has to come last, since the object may be gone once it returns.
        DeleteSelf();
    }).detach();
}

// Null arguments fall back to "/", "GET" and an empty host. Call it before the search, because the
// probe threads read these strings without a lock.
void CWebSiteFinder::DoInitializeDef(CVizuCliModel* pModel, const char* lpszPath, const char* lpszMethod,
                                     const char* lpszHost)
{
    CDirectIo::DoInitializeDef(pModel);
    m_strPath = lpszPath ? lpszPath : "/";
    m_strMethod = lpszMethod ? lpszMethod : "GET";
    m_strHost = lpszHost ? lpszHost : "";
}

bool CWebSiteFinder::DoDetectSiteFactor(const tagIPV6&, const tagMAC&, tagFINDINFO* pInfo)
{
    TClibStr strRequest = HttpRequestHead(m_strMethod, m_strPath, m_strHost);
    strRequest += "Accept-Language: zh-CN,zh;q=0.9\r\nCache-Control: no-cache\r\n";
    // The double line end closes the request head, so further header lines have to be added before
    // it.
    strRequest += "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                  "Chrome/68.0.3440.106 Safari/537.36\r\n\r\n";
    DWORD nError = 0;
    // A partial send counts as a failure too.
    if (SendReq(&pInfo->m_SocketInfo, reinterpret_cast<const BYTE*>(static_cast<const char*>(strRequest)),
                strRequest.GetLength(), nError) != strRequest.GetLength()) {
        pInfo->m_nErrCode = int32_t(nError);
        VizuCopyPackText(20100, pInfo->m_szErrInfo, sizeof(pInfo->m_szErrInfo));
        return false;
    }
    std::vector<BYTE> answer(kProbeAnswerBuffer);
    const int nAnswer = RecvAns(&pInfo->m_SocketInfo, answer.data(), kProbeAnswerBuffer, nError);
    if (nAnswer <= 0) {
        pInfo->m_nErrCode = int32_t(nError);
        VizuCopyPackText(20101, pInfo->m_szErrInfo, sizeof(pInfo->m_szErrInfo));
        return false;
    }
    // The judge must go by the length passed; no terminating zero is promised behind the answer.
    return DoDetectSiteFactorByAns(answer.data(), DWORD(nAnswer), pInfo);
}

int CWebSiteFinder::SendReq(tagSOCKETINFO* pSocket, const BYTE* lpData, int nLength, DWORD& nError)
{
    return CDirectIo::SendData(pSocket, lpData, nLength, nError);
}

int CWebSiteFinder::RecvAns(tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD& nError)
{
    return RecvHttpAnswer(pSocket, lpBuffer, nCapacity, m_nRecvWait, nError);
}
