#pragma once
// The quote state of one maintained stock (market code + code): the last snapshot, minutes, ticks, K-line,
// combined quote and queue answers, kept current from answers, pushes and timed refreshes so that requests for the
// stock can be answered locally. The record reaches its service only through IMaintainOwner, which the service
// that created it implements; the service detaches itself before it is destroyed.
//
// Threads: every field is guarded by the data lock; the reference count is atomic. Lock order: the core's timer
// lock, then the service lock, then the data lock. No job is sent, no notice posted and no timer registered while
// the data lock is held.

#include "SessionManager/Base/Interfaces.h"
#include "SessionManager/HQDataMaintain/HQRecords.h"
#include "clibmisc/mt.h"
#include "rorezavo/collection/clibstr.h"
#include "rorezavo/wintypes.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

// What a maintained record needs of the service that made it. The clock, offset, server type and mode getters are
// called under the record's data lock, so they must not take the service lock (keep those values atomic).
// The head of a "ZiziVO.Subscribe" dataset: its header line and the empty answer summary, each with its line end.
std::string SubscribeDatasetHead();

class IMaintainOwner {
public:
    virtual time_t GetLocalTime() = 0;   // the local clock, seconds since 1970
    virtual int GetTimeOffset() = 0;     // server time minus local time, seconds
    virtual int GetServerType() = 0;     // 1: ten levels and target 4; 3: target 3
    virtual int GetMaintainModeCfg() = 0; // "HQ"/"HQMaintainMode"; 0 when absent
    virtual uint32_t RegisterTimer(unsigned nSeconds, kiv::mobile::IMBTimer* pTimer) = 0;
    virtual void UnRegisterTimer(uint32_t nTimerID) = 0;
    virtual bool IsSessionDown() = 0;    // a bound session that is not connected
    // A redirect job ("CTAJob_Redirect", type 5) with "ReqNo", "Body", "Target" and, when self-sent,
    // "JobDataString" {"SelfSend":"1"}; false when nothing could be sent.
    virtual bool SendRedirect(uint16_t nFunc, const void* lpBody, int nLength, int nTarget, bool bSelfSend) = 0;
    // The "ZiziVO.Subscribe" job, noted under the stock key so that its answer comes back to the record.
    virtual bool SendSubscribe(const char* lpszKey, const char* lpszBody, int nLength) = 0;
    // A "HQDataNotify" local answer {"OperType", "Code", "SetCode"} with the notice text as message.
    virtual void PostNotify(const char* lpszOperType, const char* lpszText, const char* lpszCode, int nSetcode) = 0;
    virtual ~IMaintainOwner() = default;
};

class CMaintainData : public kiv::mobile::IMBTimer {
public:
    enum emReqSlot : int { REQ_HQINFO = 0, REQ_ZST, REQ_TICK, REQ_FXT, REQ_COMBHQ };

    CMaintainData(IMaintainOwner* pOwner, const char* lpszCode, int nSetcode);
    ~CMaintainData() override;
    CMaintainData(const CMaintainData&) = delete;
    CMaintainData& operator=(const CMaintainData&) = delete;

    int32_t OnTime(uint32_t nTimerID) override;
    long AddRef();
    bool Release(); // true when this call destroyed the record

    // The service clears its pointer before it goes; the timers are unregistered then.
    void DetachOwner();

    // Stores of server answers. Every record is checked against its length first; one that does not hold what
    // it announces is not stored (false).
    bool SetHQInfo(const void* lpReq, int nReqLength, const void* lpAns, int nLength, int nKind);
    bool SetPushHQ(const void* lpPush, int nLength, int nKind);
    bool SetZST(const void* lpReq, int nReqLength, const void* lpAns, int nLength);
    bool SetTick(const void* lpReq, int nReqLength, const void* lpAns, int nLength);
    bool SetFXT(const void* lpReq, int nReqLength, const void* lpAns, int nLength);
    bool SetCombHQ(const void* lpReq, int nReqLength, const void* lpAns, int nLength);
    bool SetQueue(const void* lpAns, int nLength);

    void SetReqInfo(emReqSlot nSlot, const void* lpReq, int nLength);
    bool GetReqInfo(emReqSlot nSlot, std::string& out);

    // Into a caller buffer: 0 when not held, else the stored length (copied only when it fits).
    int GetHQInfo(const void* lpReq, char* lpBuffer, int nCapacity);
    int GetZST(const void* lpReq, char* lpBuffer, int nCapacity);
    int GetTick(const void* lpReq, char* lpBuffer, int nCapacity);
    int GetLastFXT(const void* lpReq, char* lpBuffer, int nCapacity);
    int GetCombHQ(const void* lpReq, char* lpBuffer, int nCapacity);
    // Into a byte array: the length copied, 0 when not held. GetTick cuts to the request's wantnum.
    int GetHQInfo(const void* lpReq, std::string& out);
    int GetZST(const void* lpReq, std::string& out);
    int GetTick(const void* lpReq, int nReqLength, std::string& out);
    int GetLastFXT(const void* lpReq, std::string& out);
    int GetCombHQ(const void* lpReq, std::string& out);
    int GetQueue(std::string& out);

    void ZiziVOSubscribe(int nServerType, const char* lpszCode, int nSetcode, bool bUnsubscribe);
    void ZiziVOSubscribeAns(int nErrType, const char* lpBody, int nLength);
    void ChangeMaintainMode();
    void RefreshHQ(const std::string& req);
    void SendPushHQ();
    bool MakeZST(bool bForce);
    bool ChangeKLine();
    void ReSetFlag();

    static float GetRealVolumeOfHQ(bool bFlag, const mp_hqinfo& hq, const char* lpszCode, int nSetcode);
    static uint32_t GetRealVolumeOfHQDW(bool bFlag, const mp_hqinfo& hq, const char* lpszCode, int nSetcode);
    static int System2Kiv(int nMinute, const short* pRanges);
    static bool IsGeneralChinaQH(int nSetcode, bool bFlag);
    // Levels copied from a push: the smaller of the levels it carries (0, 5 or 10, else none) and those stored.
    static void ResetHQInfoByPushHQ(std::string& ans, const void* lpPush, int nPushLength);

    // Market time on the owner's clock.
    int GetKivMinute(const short* pRanges, long nTime);
    int GetNowKivMinute(const tagMARKETDEF* pDef);
    int GetDSMinute(const tagMARKETDEF* pDef, bool bDateDiffers, long nTime);
    void GetDSCorrespondingTime(_SYSTEMTIME& st);
    int GetHostMin();
    int GetCorrespondingMin(bool bFlag);

    // For the service and the tests.
    int GetMode();
    bool IsHQHeld();
    bool IsZSTHeld();
    bool IsTickHeld();
    bool IsCombHeld();
    const TClibStr& GetCode() const { return m_strCode; }
    int GetSetcode() const { return m_nSetcode; }

private:

    time_t Now();
    time_t ServerNow();
    int TargetOf(int nServerType) const;
    bool CanMakeOneTick(bool bForce, const mp_hqinfo& hq);
    mp_tick SimMake(const mp_hqinfo& hq);
    float CalcNowVol(const mp_hqinfo& hq) const;
    void ResetMarkHQ();
    void ResetLastTick();
    void RefreshAttachInfo();
    void NotifyUpdate(bool bComb, bool bLevels, bool bTick);
    void Notify(const char* lpszOperType, const char* lpszText);
    void RegisterTimers();
    void EnsurePushTimer();
    void UnRegisterTimers();
    bool IsToday(uint32_t nDate);
    bool IsStar() const;

    std::atomic<IMaintainOwner*> m_pOwner;
    std::atomic<long> m_nRef{0};
    CLock m_DataLock;

    TClibStr m_strCode;
    int m_nSetcode;
    int m_nMode = 0;

    std::string m_HQReq, m_HQAns;
    std::string m_ZSTReq, m_ZSTAns;
    std::string m_TickReq, m_TickAns;
    std::string m_FXTReq, m_FXTAns;
    std::string m_CombReq, m_CombAns;
    std::string m_QueueAns;
    bool m_bHQ = false, m_bZST = false, m_bTick = false, m_bFXT = false, m_bComb = false;

    mp_baseinfo m_BaseInfo{};
    mp_hqinfo m_HQInfo{};
    mp_hqinfo_ext m_ExtInfo{};
    AttachInfo m_AttachInfo{};

    float m_fLastVolume = 0;
    uint32_t m_dwLastVolume = 0;
    uint32_t m_dwLastRestVol = 0;
    float m_fLastPrice = 0;
    bool m_bAmountVolume = false;
    bool m_bDateDiffers = false;
    bool m_bDateDiffers2 = false;
    bool m_bBigMarket = false;
    bool m_bUseServerTime = true;

    time_t m_tLastZST = 0;
    time_t m_tLastSubscribe = 0;
    time_t m_tLastPush = 0;

    uint32_t m_nZSTTimer = 0;
    uint32_t m_nMode1Timer = 0;
    uint32_t m_nRefreshTimer = 0;
    uint32_t m_nPushTimer = 0;
    uint32_t m_nSubscribeTimer = 0;
};
