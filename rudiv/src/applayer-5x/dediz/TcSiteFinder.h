#pragma once
// What is particular to trading servers in the site search: the load probe and its answer, the weight of an answer,
// the status rows of the search journal, the HTTP probe and access of secure sites, and the question to a quote
// server for the client's internet address.
//
// Find-info fields as the status rows name them: DELAY m_nDetectMs (measured), BE-DELAY m_nDelay (the back end's,
// -1 when the branch is not served), F-EXCP m_bRefused, B-EXCP m_bClosed, CUR m_nCurLoad, MAX m_nMaxLoad,
// ERRNO m_nErrCode, STATUS m_szErrInfo, FIN m_bFound, METRIC m_nWeight.

#include "rorezavo/netaddr.h"
#include "rorezavo/ssloptions.h"
#include "skepsock/siteaccess.h"
#include "skepsock/sitefinder.h"
#include "skepsock/sslprovider.h"

class CTcCliModel;
class CTcClient;

constexpr int TCSITE_PROBE_SIZE = 60;
constexpr int TCSITE_ANSWER_CAPACITY = 65556;
constexpr DWORD TCSITE_ERR_TOOLARGE = 21019;

// The number of answers a search waits for among n sites.
int TcWantAckNum(int nSites);
// The 60-byte load probe.
void BuildTcSiteProbe(BYTE (&probe)[TCSITE_PROBE_SIZE], bool bBranchLoader, WORD wEntryPoint, int eTunnelMode);
// Reads one family-14 answer (16-byte header and body) from the socket; the body inflated when it came compressed.
// Its length, or -1 with TCSITE_ERR_TOOLARGE or the receive error.
int RecvTcAnswer(CDirectIo::tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD nWaitSeconds,
                 DWORD& nError);
// Fills the find info from a load answer of the given length (header included); false when it is too short.
bool TcSiteFactorFromAnswer(const BYTE* lpAnswer, int nLength, bool bBranchLoader, CSiteFinder::tagFINDINFO* pInfo);
// One row of the search journal, and the header the rows go under.
void FormatTcSiteStatus(const CDirectIo::tagSITEADDR& site, const CSiteFinder::tagFINDINFO& info, char* lpszBuffer,
                        unsigned int nSize);
const char* TcSiteStatusHeader();

class CTcSiteFinder : public CSiteFinder {
public:
    explicit CTcSiteFinder(CTcCliModel* pModel = nullptr);

    // For the account: its root's group, entry point and certificate. False (with "InitializeFinder Error") when
    // the group's options or the certificate cannot be had.
    bool InitializeFinder(CTcCliModel* pModel, CTcClient* pClient);
    bool InitializeFinder(CTcCliModel* pModel, DWORD dwGroup, const tagSSLCERT* pCert, const tagSSLPARAM* pParam,
                          WORD wEntryPoint);
    void InitializeFinderSelf(CTcCliModel* pModel, CTcClient* pClient, DWORD dwGroup, WORD wEntryPoint);
    void GetSiteFindStatus(int nSite, char* lpszBuffer, unsigned int nSize);

    bool m_bAccountBound = false;
    DWORD m_dwGroup = 0xFFFFFFFF;
    bool m_bBranchLoader = false;
    WORD m_wEntryPoint = 0;

protected:
    void DeleteSelf() override { delete this; }
    int GetWantAckNum() override { return TcWantAckNum(m_nSiteNum); }
    bool DoDetectSiteFactor(const tagIPV6& localAddr, const tagMAC& localMac, tagFINDINFO* pInfo) override;
    DWORD DoCalcSiteWeight(const tagSITEADDR* pSite, const tagFINDINFO* pInfo) override;
    int SendReq(tagSOCKETINFO* pSocket, const BYTE* lpData, int nLength, DWORD& nError) override;
    int RecvAns(tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD& nError) override;
};

class CTWebSiteFinder : public CWebSiteFinder {
public:
    explicit CTWebSiteFinder(CTcCliModel* pModel = nullptr);

    bool InitializeFinder(CTcCliModel* pModel, const char* lpszPath, const char* lpszMethod, const char* lpszExtra,
                          DWORD dwGroup, CTcClient* pClient);
    bool InitializeFinder(CTcCliModel* pModel, const char* lpszPath, const char* lpszMethod, const char* lpszExtra,
                          DWORD dwGroup, const tagSSLCERT* pCert, const tagSSLPARAM* pParam);
    void InitializeFinderSelf(CTcCliModel* pModel, CTcClient* pClient, DWORD dwGroup);
    void GetSiteFindStatus(int nSite, char* lpszBuffer, unsigned int nSize);

    bool m_bAccountBound = false;
    DWORD m_dwGroup = 0xFFFFFFFF;

protected:
    void DeleteSelf() override { delete this; }
    int GetWantAckNum() override { return TcWantAckNum(m_nSiteNum); }
    DWORD DoCalcSiteWeight(const tagSITEADDR* pSite, const tagFINDINFO* pInfo) override;
    bool DoDetectSiteFactorByAns(const BYTE* lpAnswer, DWORD nLength, tagFINDINFO* pInfo) override;
};

class CTWebSiteAccess : public CWebSiteAccess {
public:
    explicit CTWebSiteAccess(CTcCliModel* pModel = nullptr);

    bool InitializeAccess(CTcCliModel* pModel, const char* lpszHost, WORD wPort, enumTCPTUNNELMODE eMode,
                          const char* lpszPath, const char* lpszMethod, const char* lpszHostValue, DWORD dwGroup,
                          CTcClient* pClient);
    bool InitializeAccess(CTcCliModel* pModel, const char* lpszHost, WORD wPort, enumTCPTUNNELMODE eMode,
                          const char* lpszPath, const char* lpszMethod, const char* lpszHostValue, DWORD dwGroup,
                          const tagSSLCERT* pCert, const tagSSLPARAM* pParam);
    void InitializeAccessSelf(CTcCliModel* pModel, CTcClient* pClient, DWORD dwGroup);

    bool m_bAccountBound = false;
    DWORD m_dwGroup = 0xFFFFFFFF;
};

// Asks a quote server (the given one when the host is an address, else one of "connect.cfg" [HQHOST] in the
// program's folder) for the client's internet address. Blocks; false on any failure, with the address untouched.
bool GetInetIpFrom3RDServer(CTcCliModel* pModel, CTcClient* pClient, const char* lpszHost, WORD wPort,
                            tagIPV6& address);
// The same with the folder of "connect.cfg" given (ending in '/').
bool GetInetIpFrom3RDServerIn(const char* lpszConfigFolder, CTcCliModel* pModel, CTcClient* pClient,
                              const char* lpszHost, WORD wPort, tagIPV6& address);
// The host and port "connect.cfg" picks: unchanged without hosts; index from "PrimaryHost", else drawn.
void PickQuoteHost(const char* lpszConfigPath, char (&szHost)[256], WORD& wPort);
