#pragma once
// The parallel site search: one probe thread per candidate site connects through the proxy hops, asks the derived
// class to probe, and signals; the search waits for the wanted number of good answers (taking late ones only
// within its first 300 ms), then picks the eligible site with the lowest weight. Probe threads that outlive the
// search keep their sockets until Delete, which is the only way to dispose of a finder after a search.
//
// Threads: FindNearSite runs on the owner's thread; each probe writes only its own find info and reads the
// connector's options. The owner reads the results after FindNearSite returns.

#include "rorezavo/collection/clibstr.h"
#include "skepsock/directio.h"
#include "skepsock/siteweight.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

constexpr int SITEFINDER_MAX_SITES = 512;

class CSiteFinder : public CDirectIo {
public:
    typedef tagSITEFINDINFO tagFINDINFO;

    explicit CSiteFinder(CVizuCliModel* pModel = nullptr);
    ~CSiteFinder() override;

    void ClearSites() { m_nSiteNum = 0; }
    bool AddSites(const char* lpszHost, WORD nPort, DWORD dwFactor, int eTunnelMode);
    // The chosen site's index, or -1; the trace is emptied and filled.
    int FindNearSite(TClibStr& strTrace);
    // Deletes the finder now, or once every probe thread has ended; the owner must not touch it afterwards.
    void Delete();

    int m_nSiteNum = 0;
    bool m_bSleepMore = false;
    std::vector<tagSITEADDR> m_aSites;
    std::vector<tagFINDINFO> m_aFindInfos;
    std::atomic<bool> m_bAtFinding{false};
    std::atomic<bool> m_bCanSafeClose{true};

protected:
    virtual void DeleteSelf() = 0;
    virtual int GetWantAckNum() = 0;
    virtual bool DoDetectSiteFactor(const tagIPV6& localAddr, const tagMAC& localMac, tagFINDINFO* pInfo) = 0;
    virtual DWORD DoCalcSiteWeight(const tagSITEADDR* pSite, const tagFINDINFO* pInfo)
    {
        return CalcSiteWeight(*pSite, *pInfo);
    }
    virtual int SendReq(tagSOCKETINFO* pSocket, const BYTE* lpData, int nLength, DWORD& nError) = 0;
    virtual int RecvAns(tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD& nError) = 0;

private:
    // Which probes have signalled, shared with the probe threads and Delete's thread.
    struct tagCOMPLETION;
    int Probe(tagFINDINFO& info);
    void CloseAllSockets(TClibStr* pTrace, int64_t tStart);
    // The lowest signalled probe within the wait, or -1.
    int WaitForSignal(int nWaitMs);

    std::shared_ptr<tagCOMPLETION> m_pCompleted;
    std::vector<std::thread> m_threads;
    std::vector<int> m_results;
};

class CWebSiteFinder : public CSiteFinder {
public:
    explicit CWebSiteFinder(CVizuCliModel* pModel = nullptr) : CSiteFinder(pModel) {}
    void DoInitializeDef(CVizuCliModel* pModel, const char* lpszPath, const char* lpszMethod, const char* lpszHost);

    TClibStr m_strPath = "/";
    TClibStr m_strMethod = "GET";
    TClibStr m_strHost;

protected:
    bool DoDetectSiteFactor(const tagIPV6& localAddr, const tagMAC& localMac, tagFINDINFO* pInfo) override;
    // Judges the answer (head and body) and fills the find info's results.
    virtual bool DoDetectSiteFactorByAns(const BYTE* lpAnswer, DWORD nLength, tagFINDINFO* pInfo) = 0;
    int SendReq(tagSOCKETINFO* pSocket, const BYTE* lpData, int nLength, DWORD& nError) override;
    // An HTTP answer whose end is given by Content-Length (21019 when it does not fit).
    int RecvAns(tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD& nError) override;
};
