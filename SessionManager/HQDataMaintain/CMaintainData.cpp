// CMaintainData: life, timers and the requests the record sends.
#include "SessionManager/HQDataMaintain/CMaintainData.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/LocalText.h"
#include "ix/CIXCommon.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Less than the 60-second period of the subscription timer, so a tick that comes a little early is
// still let through.
constexpr int kSubscribeGap = 55;  // seconds between two subscriptions of one stock
// Tested on the 2-second minute-line tick, so the fallback comes at the first tick at or after 11
// seconds: with ticks 10 and 12 seconds after the last push, at 12.
constexpr int kPushSilence = 11;   // seconds without a push before mode 2 falls back

// A code that would break the subscription text's fields is never written into it.
bool IsPlainCode(const char* lpszCode)
{
    return lpszCode && *lpszCode && !std::strpbrk(lpszCode, "|\r\n");
}

} // namespace

std::string SubscribeDatasetHead()
{
    return IXHeaderText(3874, "ZiziVO.Subscribe") + "\r\n0||1|||\r\n";
}

CMaintainData::CMaintainData(IMaintainOwner* pOwner, const char* lpszCode, int nSetcode)
    : m_pOwner(pOwner), m_strCode(lpszCode ? lpszCode : ""), m_nSetcode(nSetcode)
{
    int mode = pOwner ? pOwner->GetMaintainModeCfg() : 0;
    // Modes above 2 count as 0, so a configured 3 behaves like 0. The mode must be settled before
    // RegisterTimers, which picks the timers by it.
    m_nMode = mode > 2 ? 0 : mode;
    m_bBigMarket = nSetcode > 1;
    // Silence is counted from creation; a zero here would make the first tick in mode 2 look like
    // a long silence.
    m_tLastPush = Now();
    RegisterTimers();
    CORE_LOG(XLOG_INFO, "Create CMaintainData Code=%s,SetCode=%d,Mode=%d", m_strCode.c_str(), m_nSetcode, m_nMode);
}

CMaintainData::~CMaintainData()
{
    CORE_LOG(XLOG_INFO, "~Create CMaintainData Code=%s,SetCode=%d,Mode=%d", m_strCode.c_str(), m_nSetcode, m_nMode);
    UnRegisterTimers();
}

long CMaintainData::AddRef()
{
    // The count starts at 0, so whoever creates a record must take a reference before anyone calls
    // Release.
    return ++m_nRef;
}

bool CMaintainData::Release()
{
    if (--m_nRef == 0) {
        // No member may be touched after this.
        delete this;
        return true;
    }
    return false;
}

void CMaintainData::DetachOwner()
{
    // The timers go first, since giving them back needs the owner pointer that is cleared next.
    UnRegisterTimers();
    m_pOwner = nullptr;
}

// Registered without the data lock (the timer lock comes first); the ids are stored under it.
void CMaintainData::RegisterTimers()
{
    // The atomic pointer is read once into a local, here and in the other methods, so that the
    // check and the later calls use the same value even if DetachOwner runs in between.
    IMaintainOwner* owner = m_pOwner;
    if (!owner)
        return;
    uint32_t zst = owner->RegisterTimer(2, this);
    uint32_t mode1 = 0, refresh = 0, push = 0, subscribe = 0;
    // The minute-line timer runs in each mode. Mode 0 adds a refresh every 10 seconds and a push
    // request every second, mode 1 a refresh every 2 seconds, mode 2 a refresh every 10 seconds
    // and a renewed subscription every 60.
    if (m_nMode == 0) {
        refresh = owner->RegisterTimer(10, this);
        push = owner->RegisterTimer(1, this);
    } else if (m_nMode == 1) {
        mode1 = owner->RegisterTimer(2, this);
    } else if (m_nMode == 2) {
        refresh = owner->RegisterTimer(10, this);
        subscribe = owner->RegisterTimer(60, this);
    }
    // A tick that arrives before the ids are stored matches none of them and does nothing in
    // OnTime.
    CAutoLock lock(&m_DataLock);
    m_nZSTTimer = zst;
    m_nMode1Timer = mode1;
    m_nRefreshTimer = refresh;
    m_nPushTimer = push;
    m_nSubscribeTimer = subscribe;
}

void CMaintainData::UnRegisterTimers()
{
    // The ids are taken and zeroed under the data lock but given back outside it, because the
    // timer lock comes first in the lock order. Zeroing makes a second call harmless, as when the
    // destructor follows DetachOwner.
    uint32_t ids[5];
    {
        CAutoLock lock(&m_DataLock);
        uint32_t* slots[5] = {&m_nZSTTimer, &m_nMode1Timer, &m_nRefreshTimer, &m_nPushTimer, &m_nSubscribeTimer};
        for (int i = 0; i < 5; ++i) {
            ids[i] = *slots[i];
            *slots[i] = 0;
        }
    }
    IMaintainOwner* owner = m_pOwner;
    if (!owner)
        return;
    for (uint32_t id : ids)
        if (id)
            owner->UnRegisterTimer(id);
}

time_t CMaintainData::Now()
{
    IMaintainOwner* owner = m_pOwner;
    return owner ? owner->GetLocalTime() : time(nullptr);
}

time_t CMaintainData::ServerNow()
{
    IMaintainOwner* owner = m_pOwner;
    return owner ? owner->GetLocalTime() + owner->GetTimeOffset() : time(nullptr);
}

int CMaintainData::TargetOf(int nServerType) const
{
    if (nServerType == 1)
        return 4;
    if (nServerType == 3)
        return 3;
    // With other server types the market decides: 0 and 1 go to target 0, 2 and above to target 1.
    return m_nSetcode > 1 ? 1 : 0;
}

int CMaintainData::GetMode()
{
    CAutoLock lock(&m_DataLock);
    return m_nMode;
}

bool CMaintainData::IsHQHeld()
{
    CAutoLock lock(&m_DataLock);
    return m_bHQ;
}

bool CMaintainData::IsZSTHeld()
{
    CAutoLock lock(&m_DataLock);
    return m_bZST;
}

bool CMaintainData::IsTickHeld()
{
    CAutoLock lock(&m_DataLock);
    return m_bTick;
}

bool CMaintainData::IsCombHeld()
{
    CAutoLock lock(&m_DataLock);
    return m_bComb;
}

void CMaintainData::ReSetFlag()
{
    CAutoLock lock(&m_DataLock);
    // The stored requests and answers stay, and so does the K-line flag. While m_bHQ is clear,
    // OnTime sends no refresh.
    m_bHQ = m_bZST = m_bTick = m_bComb = false;
}

int32_t CMaintainData::OnTime(uint32_t nTimerID)
{
    // Markets above 1 get no timed work, although their timers are registered.
    if (m_nSetcode > 1)
        return 0;
    IMaintainOwner* owner = m_pOwner;
    if (!owner || owner->IsSessionDown())
        return 0;

    std::string req;
    bool hq, zst;
    int mode;
    uint32_t zstTimer, mode1Timer, refreshTimer, pushTimer, subscribeTimer;
    time_t lastPush;
    {
        // The state is copied under the lock, as the work below sends jobs and posts notices,
        // which must not happen while it is held.
        CAutoLock lock(&m_DataLock);
        hq = m_bHQ;
        zst = m_bZST;
        mode = m_nMode;
        if (hq)
            req = m_HQReq;
        zstTimer = m_nZSTTimer;
        mode1Timer = m_nMode1Timer;
        refreshTimer = m_nRefreshTimer;
        pushTimer = m_nPushTimer;
        subscribeTimer = m_nSubscribeTimer;
        lastPush = m_tLastPush;
    }
    // An id of 0 means that the timer is not registered, so a zero must not match here or in the
    // branches below.
    if (nTimerID == zstTimer && nTimerID) {
        if (hq && zst && MakeZST(false))
            Notify("ZSTUpdate", "通知走势图更新");
        if (mode == 2 && hq && Now() - lastPush >= kPushSilence) {
            CORE_LOG(XLOG_INFO, "10s没有接到行情推送,切换到刷新模式");
            ChangeMaintainMode();
        }
    } else if (nTimerID == mode1Timer && nTimerID && hq && mode == 1) {
        RefreshHQ(req);
    } else if (nTimerID == refreshTimer && nTimerID && hq && (mode == 0 || mode == 2)) {
        // Mode 0 is accepted as well, so after a fallback from mode 2 the same 10-second timer
        // goes on refreshing.
        RefreshHQ(req);
    } else if (nTimerID == pushTimer && nTimerID && mode == 0) {
        // Sent even while no quote is held, unlike the refreshes.
        SendPushHQ();
        CORE_LOG(XLOG_INFO, "定时发送4680行情更新");
    } else if (nTimerID == subscribeTimer && nTimerID && hq && mode == 2) {
        ZiziVOSubscribe(owner->GetServerType(), m_strCode.c_str(), m_nSetcode, false);
    }
    return 0;
}

void CMaintainData::RefreshHQ(const std::string& req)
{
    IMaintainOwner* owner = m_pOwner;
    if (!owner || req.size() < sizeof(mp_hqinfo_req))
        return;
    // Works on a copy cut to the fixed record, so setting HasExtinfo does not alter the caller's
    // request.
    std::string body = req.substr(0, sizeof(mp_hqinfo_req));
    body[offsetof(mp_hqinfo_req, HasExtinfo)] = 1;
    if (owner->SendRedirect(HQ_FUNC_HQINFO, body.data(), static_cast<int>(body.size()),
                            TargetOf(owner->GetServerType()), true))
        CORE_LOG(XLOG_INFO, "发送行情更新");
}

void CMaintainData::SendPushHQ()
{
    IMaintainOwner* owner = m_pOwner;
    if (!owner)
        return;
    int serverType = owner->GetServerType();
    mp_hqpush_req req{};
    req.function = HQ_FUNC_PUSHHQ;
    req.setcode = static_cast<uint16_t>(m_nSetcode);
    // One byte less than the field is copied into a zeroed record, so the code stays terminated.
    std::strncpy(req.code, m_strCode.c_str(), sizeof(req.code) - 1);
    req.bspnum = serverType == 1 ? 10 : 5;
    owner->SendRedirect(HQ_FUNC_PUSHHQ, &req, sizeof(req), TargetOf(serverType), false);
}

void CMaintainData::ZiziVOSubscribe(int nServerType, const char* lpszCode, int nSetcode, bool bUnsubscribe)
{
    IMaintainOwner* owner = m_pOwner;
    if (!owner || !IsPlainCode(lpszCode))
        return;
    time_t now = Now();
    time_t before;
    {
        CAutoLock lock(&m_DataLock);
        // Needs a held quote, held ticks and mode 2. A subscription sent at second 1000 blocks the
        // next one until 1055.
        if (!m_bHQ || !m_bTick || m_nMode != 2 || now - m_tLastSubscribe < kSubscribeGap)
            return;
        before = m_tLastSubscribe;
        m_tLastSubscribe = now; // taken before sending, so that two threads do not both send
    }
    char key[64];
    // The service's key for the record, such as "600000,1", under which the answer finds its way
    // back.
    std::snprintf(key, sizeof(key), "%s,%d", lpszCode, nSetcode);
    std::string text = SubscribeDatasetHead();
    if (bUnsubscribe)
        text += "1,Unused|\r\n|\r\n";
    else
        text += "1,SC|2,CODE|3,LX|\r\n" + std::to_string(nSetcode) + "|" + lpszCode + "|" +
                std::to_string(nServerType) + "|\r\n";
    if (owner->SendSubscribe(key, text.data(), static_cast<int>(text.size()))) {
        CORE_LOG(XLOG_INFO, "发送CTAJob_InetTQL订阅协议");
        return;
    }
    CAutoLock lock(&m_DataLock);
    // Put back only if the time is still the one set above; a later one belongs to another
    // thread's attempt.
    if (m_tLastSubscribe == now)
        m_tLastSubscribe = before; // nothing went out: the next tick tries again
}

void CMaintainData::ZiziVOSubscribeAns(int nErrType, const char* lpBody, int nLength)
{
    bool refused = nErrType != 0;
    if (!refused) {
        std::vector<unsigned char> bytes;
        if (lpBody && nLength > 0)
            bytes.assign(lpBody, lpBody + nLength);
        CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
        // The order matters: the return number is asked for only once the dataset has been read
        // successfully. An empty or unreadable answer counts as a refusal.
        refused = bytes.empty() ||
                  !ds.CreateStructToNodeRead("ZiziVO.Subscribe", bytes.data(), static_cast<unsigned>(bytes.size())) ||
                  ds.GetReturnNo() != 0;
    }
    if (!refused)
        return;
    {
        CAutoLock lock(&m_DataLock);
        m_nMode = 0;
    }
    // Called after the lock is released, since it registers a timer. Unlike ChangeMaintainMode, a
    // refusal keeps the held minutes and ticks and requests nothing anew.
    EnsurePushTimer();
    CORE_LOG(XLOG_INFO, "推送行情订阅失败,切换为刷新行情");
}

void CMaintainData::ChangeMaintainMode()
{
    IMaintainOwner* owner = m_pOwner;
    std::string zstReq, tickReq;
    {
        CAutoLock lock(&m_DataLock);
        m_nMode = 0;
        // Minutes and ticks are marked as not held because pushes may have been missed; both are
        // requested again below where a full request was stored.
        m_bZST = false;
        m_bTick = false;
        if (m_ZSTReq.size() >= sizeof(mp_zst_req))
            zstReq = m_ZSTReq.substr(0, sizeof(mp_zst_req));
        if (m_TickReq.size() >= sizeof(mp_tick_req)) {
            int32_t zero = 0;
            // startxh is zeroed in the stored request itself before the copy is made, so the
            // request sent and the one kept agree.
            std::memcpy(&m_TickReq[offsetof(mp_tick_req, startxh)], &zero, sizeof(zero));
            tickReq = m_TickReq.substr(0, sizeof(mp_tick_req));
        }
    }
    if (!owner)
        return;
    int serverType = owner->GetServerType();
    if (!zstReq.empty() &&
        owner->SendRedirect(HQ_FUNC_ZST, zstReq.data(), static_cast<int>(zstReq.size()), TargetOf(serverType), true))
        CORE_LOG(XLOG_INFO, "发送行情更新");
    if (!tickReq.empty()) {
        if (owner->SendRedirect(HQ_FUNC_TICK, tickReq.data(), static_cast<int>(tickReq.size()), TargetOf(serverType),
                                true))
            CORE_LOG(XLOG_INFO, "发送行情更新");
        EnsurePushTimer();
    }
}

// The 2-second push-quote timer of a fallback, when none runs yet; registered outside the data lock.
void CMaintainData::EnsurePushTimer()
{
    IMaintainOwner* owner = m_pOwner;
    {
        CAutoLock lock(&m_DataLock);
        if (!owner || m_nPushTimer)
            return;
    }
    uint32_t id = owner->RegisterTimer(2, this);
    bool extra = false;
    {
        // Checked a second time, as two threads may both have passed the first check and
        // registered a timer. The later one finds the id taken and gives its own timer back.
        CAutoLock lock(&m_DataLock);
        if (m_nPushTimer == 0)
            m_nPushTimer = id;
        else
            extra = true;
    }
    if (extra)
        owner->UnRegisterTimer(id);
}

// The notices are this service's own texts: they go up in GBK.
void CMaintainData::Notify(const char* lpszOperType, const char* lpszText)
{
    IMaintainOwner* owner = m_pOwner;
    if (owner)
        owner->PostNotify(lpszOperType, GbkText(lpszText).c_str(), m_strCode.c_str(), m_nSetcode);
}

void CMaintainData::NotifyUpdate(bool bComb, bool bLevels, bool bTick)
{
    if (bComb)
        Notify("CombHQUpdate", "掩码行情数据更新");
    if (bLevels)
        Notify("HQINFOUpdate", "基本行情数据更新");
    if (bTick)
        Notify("TickUpdate", "通知分笔数据更新");
    // Posted on every call, whichever flags are set. Callers must not hold the data lock.
    Notify("ZSTUpdate", "通知走势图更新");
}
