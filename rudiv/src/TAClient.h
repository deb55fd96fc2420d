#pragma once
// The abstract base of the engine's client kinds: a transport client bound to one cluster, with its identity and
// its link state. Clients come only from the engine's client pools and go back there with their last reference.

#include "rudiv/src/RTClass.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "skepsock/vizucaller.h"

#include "rorezavo/netaddr.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CRIZaduze;
class CJson;
class CTAIdentity;
class CTAOriginJob;
class CTACluster;
class CTAPeer;
struct tagTAOPTIONALPEER;

// A client's job filter: given its user data and a finished job of a filtered chain, it answers 0 (with a follow-up
// job to execute: the chain goes on), 21114 (let the job through) or an error that ends the chain.
using JobFilterProcFn = int (*)(void* pUserData, kiv::rudiv::IJob* pJob, kiv::rudiv::IJob** ppNext);
constexpr int TACLIENT_FILTER_PASS = 21114;

// Link states of a client.
constexpr int32_t TACLIENT_LINK_NONE = 1;
constexpr int32_t TACLIENT_LINK_CONNECTING = 2;
constexpr int32_t TACLIENT_LINK_CONNECTED = 3;

class CTAClient : public CVizuClient, public CRTObject, public kiv::rudiv::IClient
{
    DECLARE_RTCLASS(CTAClient)
    CTAClient();
    ~CTAClient() override;

    // Back to the pools: the identity's reference first, then the client's storage.
    void DeleteSelf() override;

    void _release() override;
    // Unknown keys are logged and ignored; texts are cut to their fields, null or empty clears.
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;

    virtual bool QueryConnectOnly() { return false; }
    virtual bool GetHaveBalance() { return m_bHaveBalance; }
    virtual void SetLogoutOnClose() { m_bLogoutOnClose = true; }
    virtual void ClearLogoutOnClose() { m_bLogoutOnClose = false; }
    virtual bool AutoStart() { return false; }
    virtual bool Shutdown() { return false; }
    virtual bool IsReady() { return false; }
    virtual int GetLoadFigure() { return 2147483647; }
    // Binds the client to the engine's model under its number; jobs start with the engine's job time-out.
    virtual void DelayConstruct(CRIZaduze* pEngine, DWORD dwNumber);
    virtual void SetCluster(CTACluster* pCluster);
    virtual CTACluster* GetCluster();
    virtual void BindPeer(CVizuPeer* pPeer, CLock* pLock) { SetPeerOfClient(pPeer, pLock); }
    virtual bool OfferConnectOnlyResult(CTAOriginJob* pJob, uint32_t dwHostId)
    {
        (void)pJob, (void)dwHostId;
        return false;
    }
    // The kind's own completion filter; true when it took the job.
    virtual bool FilterCompletionJobEx(CTAOriginJob* pJob)
    {
        (void)pJob;
        return false;
    }
    virtual void SetSecureSession(BYTE cSecure) { m_bSecureSession = cSecure != 0; }
    // What a channel configures beyond the identity; kinds without such settings ignore them. The RPC kind's
    // server id, domain and three one-byte options, and taking them from a sibling of the same kind:
    virtual void SetChannelSettings(uint32_t dwServerId, const char* lpszDomain, uint8_t cFromExtern,
                                    uint8_t cPartition, uint8_t cMSFlag)
    {
        (void)dwServerId, (void)lpszDomain, (void)cFromExtern, (void)cPartition, (void)cMSFlag;
    }
    virtual void CopyChannelSettings(CTAClient* pFrom) { (void)pFrom; }
    // The Inet kind's account-check texts, and reading them back for a check (empty in the other kinds).
    virtual void SetAccountTexts(const char* lpszBType, const char* lpszAType, const char* lpszSID,
                                 const char* lpszRYYB, const char* lpszLYYB)
    {
        (void)lpszBType, (void)lpszAType, (void)lpszSID, (void)lpszRYYB, (void)lpszLYYB;
    }
    virtual void GetAccountTexts(std::string& strBType, std::string& strAType, std::string& strSID,
                                 std::string& strRYYB, std::string& strLYYB)
    {
        strBType.clear(), strAType.clear(), strSID.clear(), strRYYB.clear(), strLYYB.clear();
    }

    // The kind's loader, keep-alive and logout exchanges; the base builds nothing and accepts nothing.
    // Host-finder probe: the request body written into the buffer (room nSize), its request number and length.
    virtual bool LoaderRequestBuilderMT(const tagIPV6& localAddr, const tagMAC& localMac, unsigned char* lpBuffer,
                                        unsigned int nSize, unsigned short& wReqNo, unsigned short& wLength)
    {
        (void)localAddr, (void)localMac, (void)lpBuffer, (void)nSize, (void)wReqNo, (void)wLength;
        return false;
    }
    // Host-finder answer body into the probe's find info (CSiteFinder::tagFINDINFO).
    virtual bool LoaderResponseHandlerMT(unsigned char* lpBody, unsigned int nLength, void* pFindInfo)
    {
        (void)lpBody, (void)nLength, (void)pFindInfo;
        return false;
    }
    // Connect job: the loader request on a candidate peer (the transaction's caller value is wCallerValue), and
    // its answer into the candidate's record (load now, load max, base delay, excluded).
    virtual tagSKEPTRANSACTION* LoaderRequestBuilderAS(CTAPeer* pPeer, unsigned short wCallerValue)
    {
        (void)pPeer, (void)wCallerValue;
        return nullptr;
    }
    virtual void LoaderResponseHandlerAS(CTAPeer* pPeer, tagSKEPMSG* pMsg, tagTAOPTIONALPEER* pRecord)
    {
        (void)pPeer, (void)pMsg, (void)pRecord;
    }
    virtual tagSKEPTRANSACTION* HeartBeatRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue)
    {
        (void)pPeer, (void)wCallerValue;
        return nullptr;
    }
    // The message is null when the keep-alive had no answer.
    virtual void HeartBeatResponseHandler(CTAPeer* pPeer, tagSKEPMSG* pMsg) { (void)pPeer, (void)pMsg; }
    virtual tagSKEPTRANSACTION* LogoutRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue)
    {
        (void)pPeer, (void)wCallerValue;
        return nullptr;
    }
    virtual void LogoutResponseHandler(CTAPeer* pPeer, tagSKEPMSG* pMsg) { (void)pPeer, (void)pMsg; }
    // A kind with a session of its own forgets it when the connection ends.
    virtual void ClearSessionOnClosed() {}
    bool SendRaw() { return false; }
    bool RecvRaw() { return false; }

    // The engine's completion routing asks here first: the kind's filter, then the chains of the jobs that run
    // one, then the filtered job chain.
    bool FilterCompletionJob(CTAOriginJob* pJob);
    // A job that drives a chain of its own (an extended open, a chained upload) puts its entry here when the chain
    // starts; it is asked, with the job as user data, about the job's own completion and about the completion of
    // the step it last named, never about another job's. Its answers are a filter's; the job's completion waits
    // until the chain ends and then carries the last step's outcome. Entries come off when their chain ends, or
    // when their job goes before its completion: each job takes off only its own, so chains on one client may end
    // in any order. A call holds a reference on the job, and a job that goes takes its entry off under the lock
    // the calls read it under, so no call reaches a job that has gone.
    void AddJobChain(CTAOriginJob* pOwner, JobFilterProcFn pfn);
    void RemoveJobChain(CTAOriginJob* pOwner);
    void AddFilterJobCls(const CRTClass* pClass);
    void RemoveFilterJobCls(const CRTClass* pClass);
    void AddFilterJobClsEx(const CRTClass* pClass); // toggles
    // Puts a filter procedure in place (null clears) and hands back the one it replaces, so that a job that
    // drives a chain of its own can restore its caller's afterwards.
    void ExchangeJobFilter(JobFilterProcFn pfn, void* pData, JobFilterProcFn& pfnOld, void*& pOldData);

    // The login text's machine information: the fixed text when one is set, else composed from the engine's
    // record and the current connection.
    char* GetMachineInfo(char* lpszBuffer, int nSize);

    // Router-cluster answers of named calls by cluster key, each used while calls come within its expiry of the
    // previous use.
    void SetOptionRIRouterCluster(const char* lpszKey, const char* lpszValue);
    const char* GetOptionRIRouterCluster(char* lpszBuffer, int nSize, const char* lpszKey, uint32_t dwExpire);
    void ClearOptionRIRouterCluster();
    // The call's routing options: "RI" with the cached router cluster of the call's route, else "RIR" "1" to ask
    // for one; false when no route with a cluster key takes the call.
    bool GetRIInfo(CJson& json, const char* lpszCall);
    // The answer's options (JSON) give the route its router cluster ("RI" when present and not null); no options
    // forget it.
    void UpdateRIInfo(const char* lpszCall, const unsigned char* lpAnswer, unsigned int nLength);
    // A member set to the text, or with an empty name the whole document loaded from it; and the member's text (or
    // the whole document) cut to the buffer.
    static bool SetJsonRI(CJson& json, const char* lpszName, const char* lpszText);
    static char* GetJsonRI(char* lpszBuffer, unsigned int nSize, CJson& json, const char* lpszName);
    // The seconds clock of the routing cache (tests move it).
    virtual time_t NowSeconds() const { return time(nullptr); }

    // A connect that failed leaves "connecting" for "no link" (other states stay).
    void ResetConnectingLinkState();
    // "No link" becomes "connecting"; false, changing nothing, in any other state.
    bool BeginConnecting();
    // An ended connection leaves "connected" for "no link" (other states stay).
    void ResetConnectedLinkState();
    int32_t GetLinkState();
    void SetLinkState(int32_t nState);

    kiv::rudiv::IClient* ToIClient() { return this; }
    CRIZaduze* GetEngine() const { return m_pEngine; }

    CRIZaduze* m_pEngine = nullptr;
    DWORD m_dwClientNumber = 0;
    uint64_t m_nClientData = 0;
    bool m_bAutoStart = false;
    const CRTClass* m_pIdentityClass = nullptr; // set by the kind
    uint32_t m_nFamily = 65535;
    uint32_t m_nReserved = 0;
    uint8_t m_cTypeMark = 0;
    // Set and cleared by the user's, the login jobs' and the closed-connection job's threads.
    std::atomic<bool> m_bLogoutOnClose{false};
    CTAIdentity* m_pIdentity = nullptr;
    bool m_bHttpKeepAlive = true;
    uint32_t m_dwClusterId = 0;
    uint32_t m_dwHostId = 0;
    CLock m_propertyLock; // guards the link state
    int32_t m_nLinkState = TACLIENT_LINK_NONE;
    std::atomic<bool> m_bSecureSession{false};
    uint32_t m_dwJobTimeOut = 10000;
    uint32_t m_dwQSID = 0;
    char m_szQSID[32] = {};
    uint32_t m_nInputUIDType = 0;
    char m_szUID[64] = {};
    char m_szMachineInfo[1024] = {};
    char m_szKivPName[64] = {};
    char m_szKivUName[64] = {};
    char m_szKivUToken[64] = {};
    bool m_bHaveBalance = true;
    tagIPV6 m_InternetAddr{}; // "InternetIp"; unspecified: the address the connection reported

private:
    bool SetIdentityKey(const char* lpszKey, va_list args);
    bool GetPeerKey(const char* lpszKey, va_list args);

    // The chains of the jobs that drive their own, and the completions they take.
    struct tagJOBCHAIN
    {
        CTAOriginJob* pOwner;          // no reference: the job takes the entry off before it goes
        JobFilterProcFn pfn;
        CTAOriginJob* pStep = nullptr; // the step under way, with a reference
        bool bHeld = false;            // the job's own completion waits for the chain's end, with a reference
    };
    bool FilterChainedJob(CTAOriginJob* pJob);
    // Under the filter lock: the entry of the owner, or end.
    std::vector<tagJOBCHAIN>::iterator FindChainLocked(const CTAOriginJob* pOwner);

    std::mutex m_filterLock;
    std::vector<tagJOBCHAIN> m_chains;
    JobFilterProcFn m_pfnJobFilter = nullptr;
    void* m_pJobFilterData = nullptr;
    std::unordered_set<const CRTClass*> m_filterClasses;
    CTAOriginJob* m_pHeldJob = nullptr;
    struct tagRIENTRY
    {
        std::string strValue;
        time_t tUsed;
    };
    std::mutex m_routingLock;
    std::unordered_map<std::string, tagRIENTRY> m_routing;
};
