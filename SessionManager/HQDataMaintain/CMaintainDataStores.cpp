// CMaintainData: storing answers and pushes, merging them, synthesising ticks, minutes and the last bar, and
// handing the stored answers out.
#include "SessionManager/HQDataMaintain/CMaintainData.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/HQDataMaintain/MarketTime.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Prices below this count as missing, and differences smaller than this count as no change, so
// float rounding alone does not make a tick.
constexpr float kEpsilon = 0.0001f;
constexpr int kMaxUnits = INT16_MAX; // minute units and ticks are counted in 16 bits

// The length a minute or tick answer announces: head, num units, and the attachment when flagged; -1 when the
// head is missing or num is negative.
int UnitAnsLength(const std::string& ans, int nHead, int nNumOffset, int nAttachOffset, int nUnit)
{
    // This check comes before the two reads below, so nHead must reach past both nNumOffset and
    // the flag byte at nAttachOffset.
    if (static_cast<int>(ans.size()) < nHead)
        return -1;
    int16_t num;
    std::memcpy(&num, ans.data() + nNumOffset, sizeof(num));
    if (num < 0)
        return -1;
    // With num 3 and the flag at 1 the length is the head, three units and one AttachInfo. A flag
    // other than 1 adds nothing.
    return nHead + nUnit * num + (static_cast<uint8_t>(ans[nAttachOffset]) == 1 ? static_cast<int>(sizeof(AttachInfo)) : 0);
}

// The announced part of a minute, tick or K-line answer, or false when the bytes do not hold it.
bool TakeAnnounced(const void* lpAns, int nLength, int nHead, int nNumOffset, int nAttachOffset, int nUnit,
                   std::string& out)
{
    if (!lpAns || nLength < nHead)
        return false;
    // The copy is made first because the length is worked out from the bytes themselves. Bytes
    // after the announced length are then cut off, and out keeps its old value on failure.
    std::string bytes(static_cast<const char*>(lpAns), static_cast<size_t>(nLength));
    int need = UnitAnsLength(bytes, nHead, nNumOffset, nAttachOffset, nUnit);
    if (need < 0 || need > nLength)
        return false;
    bytes.resize(static_cast<size_t>(need));
    out.swap(bytes);
    return true;
}

// An answer too short to hold the count reads as 0, so an empty stored answer looks the same as
// one without units.
int16_t ReadNum(const std::string& ans, int nOffset)
{
    int16_t num = 0;
    if (static_cast<int>(ans.size()) >= nOffset + 2)
        std::memcpy(&num, ans.data() + nOffset, sizeof(num));
    return num;
}

// There is no size check here: the caller must have sized the string to at least nOffset + 2
// bytes.
void WriteNum(std::string& ans, int nOffset, int16_t num)
{
    std::memcpy(&ans[static_cast<size_t>(nOffset)], &num, sizeof(num));
}

// Returns the full length even when the buffer is null or too small, in which case nothing is
// copied. A caller can therefore ask for the length first, but the answer may have grown by the
// time of the second call.
int CopyOut(bool bHeld, const std::string& ans, char* lpBuffer, int nCapacity)
{
    if (!bHeld)
        return 0;
    int length = static_cast<int>(ans.size());
    if (lpBuffer && nCapacity >= length)
        std::memcpy(lpBuffer, ans.data(), ans.size());
    return length;
}

// Leaves out untouched and returns 0 when nothing is held.
int CopyOut(bool bHeld, const std::string& ans, std::string& out)
{
    if (!bHeld)
        return 0;
    out = ans;
    return static_cast<int>(out.size());
}

// Seconds are counted from midnight: 34200 gives 09:30:00. The caller's buffer is returned so that
// the call can stand directly among the arguments of a log line.
char* TimeText(uint32_t nDate, int nSeconds, char* lpszOut, size_t nSize)
{
    std::snprintf(lpszOut, nSize, "%08u %02d:%02d:%02d", nDate, nSeconds / 3600, nSeconds / 60 % 60, nSeconds % 60);
    return lpszOut;
}

} // namespace

// Patches the answer in place and leaves its length alone. It works on the string passed in, not
// on the stored answer, which is why SetPushHQ can call it without holding the lock.
void CMaintainData::ResetHQInfoByPushHQ(std::string& ans, const void* lpPush, int nPushLength)
{
    mp_hqpush_ans push;
    if (!ReadRecord(lpPush, nPushLength, 0, push) || ans.size() < HQINFO_ANS_HEAD)
        return;
    if (ans[0] == 1 && ans.size() >= HQINFO_ANS_HEAD + sizeof(mp_hqinfo)) {
        mp_hqinfo hq;
        // The stored record is read first so that fields not assigned below, such as HQDate,
        // HQTime, CJBS and Average, keep their values when the record is written back.
        ReadRecord(ans.data(), static_cast<int>(ans.size()), HQINFO_ANS_HEAD, hq);
        hq.Close = push.Close;
        hq.Open = push.Open;
        hq.Max = push.Max;
        hq.Min = push.Min;
        hq.Now = push.Now;
        hq.Volume = push.Volume;
        hq.Lead = push.Lead;
        hq.RestVol = push.RestVol;
        hq.Amount = push.Amount;
        hq.OpenInterest = push.OpenInterest;
        std::memcpy(hq.PushValue, push.PushValue, sizeof(hq.PushValue));
        hq.InOutFlag = push.InOutFlag;
        hq.PushFlag = push.PushFlag;
        WriteRecord(ans.data(), HQINFO_ANS_HEAD, hq);
        CORE_LOG(XLOG_INFO, "PushData ItemNum=%d Now=%f,Open=%f,Close=%f,Vol=%d", static_cast<int>(push.ItemNum),
                 push.Now, push.Open, push.Close, static_cast<int>(push.Volume));
    }
    // Each level block takes 20 bytes after the push head. A count other than 5 or 10, or a push
    // too short for its count, leaves the stored levels as they are.
    int carried = push.has_bspnum == 5 || push.has_bspnum == 10 ? push.has_bspnum : 0;
    if (carried && nPushLength < static_cast<int>(sizeof(mp_hqpush_ans)) + 20 * carried)
        carried = 0;
    // Byte 5 of the answer head is the number of level blocks the stored answer holds. It is read
    // as signed, so a negative value fails the test below.
    int stored = static_cast<int8_t>(ans[5]);
    if (carried && stored > 0 && static_cast<int>(ans.size()) >= HQINFO_ANS_HEAD + 20 * stored) {
        // The levels sit at the end of the answer, so their place is counted from there. With 10
        // stored and 5 carried, the first 100 of the last 200 bytes are replaced; with 5 stored
        // and 10 carried, just the first 5 carried blocks fit.
        int copied = std::min(carried, stored);
        std::memcpy(&ans[ans.size() - 20 * static_cast<size_t>(stored)],
                    static_cast<const char*>(lpPush) + sizeof(mp_hqpush_ans), 20 * static_cast<size_t>(copied));
        CORE_LOG(XLOG_INFO, "PushData has_bspnum=%d ----------------\r\n", push.has_bspnum);
    }
    if (push.has_bspnum != 0 && push.has_bspnum != 5 && push.has_bspnum != 10)
        CORE_LOG(XLOG_INFO, "PushData 数据异常 has_bspnum=%d ----------------\r\n", push.has_bspnum);
}

// Turns a push into a complete answer by patching a copy of the stored one, then sends it through
// SetHQInfo, so pushes and answers share one path for ticks, minutes and the last bar. Without a
// stored quote there is nothing to patch and the push is refused.
bool CMaintainData::SetPushHQ(const void* lpPush, int nLength, int nKind)
{
    mp_hqpush_ans push;
    if (!ReadRecord(lpPush, nLength, 0, push))
        return false; // a push shorter than its head is dropped
    if ((push.has_bspnum == 5 || push.has_bspnum == 10) &&
        nLength < static_cast<int>(sizeof(mp_hqpush_ans)) + 20 * push.has_bspnum)
        return false; // levels announced but not there
    std::string ans, req;
    {
        CAutoLock lock(&m_DataLock);
        if (!m_bHQ)
            return false;
        if (nKind == HQ_PUSH_QUOTE) {
            // The arrival time is noted before the mode is tested, so it also advances for quote
            // pushes that are then refused because the mode is not 2.
            m_tLastPush = Now();
            if (m_nMode != 2)
                return false;
        }
        // Copies are taken so that the lock can be let go before SetHQInfo. That method releases
        // its own hold before it notifies, which would not free the lock if this caller still held
        // it.
        ans = m_HQAns;
        req = m_HQReq;
    }
    ResetHQInfoByPushHQ(ans, lpPush, nLength);
    return SetHQInfo(req.data(), static_cast<int>(req.size()), ans.data(), static_cast<int>(ans.size()), nKind);
}

// Sets the baseline that CanMakeOneTick and SimMake measure the next quote against. It reads
// m_HQInfo, so the new snapshot must be stored first, and it takes no lock itself: SetHQInfo calls
// it under the lock.
void CMaintainData::ResetLastTick()
{
    m_bBigMarket = m_nSetcode > 1;
    m_bAmountVolume = m_BaseInfo.AmountVolume != 0;
    m_fLastPrice = m_HQInfo.Now;
    m_dwLastVolume = GetRealVolumeOfHQDW(false, m_HQInfo, m_strCode.c_str(), m_nSetcode);
    // In amount mode the baseline is the traded amount in units of 10000, so an Amount of 250000
    // is kept as 25.
    m_fLastVolume = m_bAmountVolume ? m_HQInfo.Amount / 10000
                                    : GetRealVolumeOfHQ(m_bBigMarket, m_HQInfo, m_strCode.c_str(), m_nSetcode);
    m_dwLastRestVol = m_HQInfo.RestVol;
}

// Brings the attachment in line with the current snapshot. SetHQInfo, MakeZST and GetTick write
// this record behind the units, so it must be refreshed before any of them does. The caller holds
// the lock.
void CMaintainData::RefreshAttachInfo()
{
    m_AttachInfo.AmountVolume = m_bAmountVolume ? 1 : 0;
    m_AttachInfo.HQDate = m_HQInfo.HQDate;
    m_AttachInfo.HQTime = m_HQInfo.HQTime;
    m_AttachInfo.Close = m_HQInfo.Close;
    m_AttachInfo.Open = m_HQInfo.Open;
    m_AttachInfo.Max = m_HQInfo.Max;
    m_AttachInfo.Min = m_HQInfo.Min;
    m_AttachInfo.Now = m_HQInfo.Now;
    m_AttachInfo.Volume = m_HQInfo.Volume;
    m_AttachInfo.Amount = m_HQInfo.Amount;
    m_AttachInfo.HSL = m_HQInfo.HSL;
    m_AttachInfo.Average = m_HQInfo.Average;
}

// Checks the answer, stores it, refreshes what mirrors the snapshot, and then, if trading has
// moved on, derives a tick, the last K-line bar and the current minute from it. Subscribing and
// notifying wait until the lock is released. True means the answer was accepted, not that
// something changed.
bool CMaintainData::SetHQInfo(const void* lpReq, int nReqLength, const void* lpAns, int nLength, int nKind)
{
    const auto* ansBytes = static_cast<const unsigned char*>(lpAns);
    int announced = HQInfoAnsLength(ansBytes, nLength);
    if (announced < 0 || announced > nLength || ansBytes[0] != 1)
        return false; // shorter than its blocks, or no snapshot to store
    // Just the announced bytes are kept, which matters because ResetHQInfoByPushHQ finds the
    // levels by counting back from the end.
    std::string ans(static_cast<const char*>(lpAns), static_cast<size_t>(announced));
    bool withExt = ansBytes[1] == 1;
    IMaintainOwner* owner = m_pOwner;
    int serverType = owner ? owner->GetServerType() : 0;
    bool levels = static_cast<int8_t>(ansBytes[5]) != 0;

    CAutoLock lock(&m_DataLock);
    if (nKind == HQ_FUNC_HQINFO && m_bHQ && (m_nMode == 0 || m_nMode == 2)) {
        // In these modes the stored snapshot changes only through pushes and 4680 answers.
        if (withExt)
            ReadRecord(ans.data(), announced, HQINFO_ANS_HEAD + sizeof(mp_hqinfo), m_ExtInfo);
        // The combined answer has a slot filled from m_ExtInfo, so it is rewritten even though the
        // snapshot itself stays as it was.
        if (m_bComb)
            ResetMarkHQ();
        lock.PauseLock(&m_DataLock);
        NotifyUpdate(true, levels, false);
        return true;
    }

    // Taken under the lock, so that the notice sent after its release reports the state in which
    // this quote was stored.
    bool combAtEntry = m_bComb;
    ReadRecord(ans.data(), announced, HQINFO_ANS_HEAD, m_HQInfo);
    CORE_LOG(XLOG_INFO,
             "NewHq:[Time:%d:%d,Now:%f,NowVol:%d;CJBS:%d,Volume=%f,PHVolume=%f,LastVol=%d,fLastVol=%f,LastRestVol=%d]",
             static_cast<int>(m_HQInfo.HQDate), static_cast<int>(m_HQInfo.HQTime), m_HQInfo.Now,
             static_cast<int>(m_HQInfo.Volume), static_cast<int>(m_HQInfo.CJBS), m_HQInfo.Amount, m_HQInfo.PHVolume,
             static_cast<int>(m_dwLastVolume), m_fLastVolume, static_cast<int>(m_dwLastRestVol));
    m_HQAns = ans;
    bool subscribeAfter = false;
    // As long as no tick list is held, the baseline follows each stored quote. Once SetTick has
    // stored one, SimMake is what moves it.
    if (!m_bHQ || !m_bTick) {
        ResetLastTick();
        if (!m_bHQ) {
            m_bHQ = true;
            mp_hqinfo_req req{};
            // Without a usable request, one is built from this object's own code and market. req
            // starts zeroed and strncpy stops one byte short, so ZQCODE stays terminated.
            if (!ReadRecord(lpReq, nReqLength, 0, req)) {
                req.function = HQ_FUNC_HQINFO;
                req.ZQSETCODE = static_cast<uint16_t>(m_nSetcode);
                std::strncpy(req.ZQCODE, m_strCode.c_str(), sizeof(req.ZQCODE) - 1);
            }
            // The stored request asks for the snapshot and the extension block whatever the first
            // caller wanted, with 10 levels for server type 1 and 5 otherwise.
            req.HasHQinfo = 1;
            req.HasExtinfo = 1;
            req.Bspnum = serverType == 1 ? 10 : 5;
            m_HQReq.assign(reinterpret_cast<const char*>(&req), sizeof(req));
            ReadRecord(ans.data(), announced, offsetof(mp_hqinfo_ans_head, baseinfo), m_BaseInfo);
            m_bDateDiffers = m_bDateDiffers2 = !IsToday(m_HQInfo.HQDate);
            // Subscribing happens on the first stored quote and in mode 2; the call itself is made
            // further down, after the lock is released.
            subscribeAfter = m_nMode == 2;
        }
    }
    if (withExt)
        ReadRecord(ans.data(), announced, HQINFO_ANS_HEAD + sizeof(mp_hqinfo), m_ExtInfo);
    RefreshAttachInfo();
    if (m_bComb)
        ResetMarkHQ();

    // An unchanged or older quote makes no tick and no notice.
    if (m_bAmountVolume) {
        if (!(m_fLastVolume < m_HQInfo.Amount / 10000))
            return true;
    } else {
        uint32_t v = m_HQInfo.Volume;
        uint32_t last = m_dwLastVolume;
        // An equal volume still goes on when RestVol differs. By this point the snapshot has
        // already been stored; what is skipped is the tick, the bar, the minute and the notice.
        if (v < last || (v == last && m_HQInfo.RestVol == m_dwLastRestVol)) {
            // A quote push that trails the known volume by 2 or more shows the push feed is
            // behind. With 1000 known, a push of 998 switches the mode, while 999 is merely
            // ignored.
            bool fallback = nKind == HQ_PUSH_QUOTE && last - v >= 2;
            lock.PauseLock(&m_DataLock);
            if (fallback) {
                CORE_LOG(XLOG_INFO, "推送数据比4680刷新慢,切换行情");
                ChangeMaintainMode();
            }
            return true;
        }
    }

    bool tickMade = false;
    // CanMakeOneTick has to be asked before SimMake, because SimMake moves the baseline that the
    // question depends on.
    if (m_bTick && CanMakeOneTick(false, m_HQInfo)) {
        mp_tick tick = SimMake(m_HQInfo);
        int16_t num = ReadNum(m_TickAns, offsetof(mp_tick_ans_head, num));
        char when[32];
        // A tick volume equal to the whole total means the baseline stood at zero, so the tick
        // would repeat volume already in the list. That is accepted only for an empty list. A
        // negative volume is refused there too, and the count must leave room for one more in 16
        // bits.
        if (((tick.Volume >= 0 && static_cast<uint32_t>(tick.Volume) != m_HQInfo.Volume) || num == 0) &&
            num < kMaxUnits) {
            // The new tick goes right behind the last one, over the old attachment if there is
            // one. The string grows by one tick first, and the attachment is then written again
            // after it.
            size_t at = sizeof(mp_tick_ans_head) + sizeof(mp_tick) * static_cast<size_t>(num);
            m_TickAns.resize(m_TickAns.size() + sizeof(mp_tick));
            WriteRecord(m_TickAns.data(), static_cast<int>(at), tick);
            WriteNum(m_TickAns, offsetof(mp_tick_ans_head, num), static_cast<int16_t>(num + 1));
            if (static_cast<uint8_t>(m_TickAns[offsetof(mp_tick_ans_head, has_attachinfo)]) == 1)
                WriteRecord(m_TickAns.data(), static_cast<int>(at + sizeof(mp_tick)), m_AttachInfo);
            CORE_LOG(XLOG_INFO, "Tick:[Time:%s,Now:%f,NowVol:%d;VolInStock_dif:%d,Flag=%d]",
                     TimeText(m_HQInfo.HQDate, tick.Time, when, sizeof(when)), tick.Price, tick.Volume,
                     tick.VolInStock_dif, tick.Flag);
            tickMade = true;
        } else {
            CORE_LOG(XLOG_WARN, "Tick Err:[Time:%s,Now:%f,NowVol:%d;VolInStock_dif:%d,Flag=%d]",
                     TimeText(m_HQInfo.HQDate, tick.Time, when, sizeof(when)), tick.Price, tick.Volume,
                     tick.VolInStock_dif, tick.Flag);
            CORE_LOG(XLOG_WARN, "Tick Err:[LastpRICE=%f,LastVolume=%f,Num=%d]", m_fLastPrice, m_fLastVolume, num);
            CORE_LOG(XLOG_INFO, "Tick Err Hq:[Time:%d:%d,Now:%f,NowVol:%d;CJBS:%d,Volume=%f]",
                     static_cast<int>(m_HQInfo.HQDate), static_cast<int>(m_HQInfo.HQTime), m_HQInfo.Now,
                     static_cast<int>(m_HQInfo.Volume), static_cast<int>(m_HQInfo.CJBS), m_HQInfo.Amount);
        }
    }
    if (m_bFXT)
        ChangeKLine();
    // Forced, so that a quote with news reaches the current minute even within the pause MakeZST
    // otherwise keeps between runs.
    MakeZST(true);
    lock.PauseLock(&m_DataLock);

    if (subscribeAfter)
        ZiziVOSubscribe(serverType, m_strCode.c_str(), m_nSetcode, false);
    NotifyUpdate(combAtEntry, levels, tickMade);
    return true;
}

// Compares a quote with the baseline but changes nothing. SetHQInfo calls it with the lock already
// held, so the lock must allow the same thread to take it again.
bool CMaintainData::CanMakeOneTick(bool bForce, const mp_hqinfo& hq)
{
    CAutoLock lock(&m_DataLock);
    if (m_BaseInfo.setcode == 44 && GetCorrespondingMin(false) > 920)
        return false;
    // Without a current price there is nothing to put in a tick.
    if (hq.Now < kEpsilon)
        return false;
    // The same volume with a different RestVol is enough for a tick, even if the price stands
    // still.
    if (hq.Volume == m_dwLastVolume && hq.RestVol != m_dwLastRestVol)
        return true;
    if (m_bAmountVolume && hq.Amount / 10000 > m_fLastVolume + kEpsilon)
        return true;
    if (!m_bAmountVolume && GetRealVolumeOfHQ(m_bBigMarket, hq, m_strCode.c_str(), m_nSetcode) > m_fLastVolume + kEpsilon)
        return true;
    // A price move without new volume counts on setcode 0 and 1: 10.00 to 10.01 makes a tick
    // there. Other markets need bForce for that.
    if ((m_nSetcode == 0 || m_nSetcode == 1 || bForce) && std::fabs(hq.Now - m_fLastPrice) > kEpsilon)
        return true;
    return false;
}

// Builds the tick from the difference to the baseline and then moves the baseline to this quote,
// so it must be called once per tick: a second call with the same quote would give volume 0.
mp_tick CMaintainData::SimMake(const mp_hqinfo& hq)
{
    CAutoLock lock(&m_DataLock);
    mp_tick tick{};
    if (!m_bBigMarket) {
        time_t t = ServerNow();
        struct tm utc;
        gmtime_r(&t, &utc);
        // 28800 seconds shift UTC by eight hours: 01:30:00 UTC is 5400, plus 28800 is 34200, or
        // 09:30:00. For big markets the time stays 0.
        tick.Time = utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec + 28800;
    }
    tick.Price = hq.Now;
    tick.VolInStock_dif = 0;
    const char* code = m_strCode.c_str();
    if (m_bAmountVolume) {
        // The tick's volume is the growth of the amount in units of 10000: an Amount of 1250000
        // against a baseline of 120 gives 5.
        tick.Volume = FloatToInt32(static_cast<double>(hq.Amount / 10000 - m_fLastVolume));
        m_fLastVolume = hq.Amount / 10000;
        m_dwLastVolume = hq.Volume;
        m_fLastPrice = hq.Now;
        tick.Flag = 2;
    } else {
        // Big markets take the difference from the float volume; the others subtract 32-bit
        // integers, which stays exact for large totals.
        if (m_bBigMarket)
            tick.Volume = FloatToInt32(static_cast<double>(GetRealVolumeOfHQ(true, hq, code, m_nSetcode) - m_fLastVolume));
        else
            tick.Volume = static_cast<int32_t>(GetRealVolumeOfHQDW(false, hq, code, m_nSetcode) - m_dwLastVolume);
        // The baseline may move only after the difference has been taken above.
        m_fLastVolume = GetRealVolumeOfHQ(m_bBigMarket, hq, code, m_nSetcode);
        m_dwLastVolume = GetRealVolumeOfHQDW(false, hq, code, m_nSetcode);
        m_fLastPrice = hq.Now;
        m_dwLastRestVol = hq.RestVol;
        tick.Flag = IsStar() && hq.PHVolume > 0.00009f ? 5 : hq.InOutFlag;
    }
    return tick;
}

// Finds the volume of the last minute as the day's total less the minutes before it. With Volume
// 1000 and three units whose first two hold 300 and 450, the result is 250. It can be negative,
// and MakeZST turns that into 0.
float CMaintainData::CalcNowVol(const mp_hqinfo& hq) const
{
    int16_t num = ReadNum(m_ZSTAns, offsetof(mp_zst_ans_head, num));
    double sum = 0;
    // The last unit is left out because its own volume is what is being worked out.
    for (int i = 0; i + 1 < num; ++i) {
        mp_zst_unit unit;
        if (ReadRecord(m_ZSTAns.data(), static_cast<int>(m_ZSTAns.size()),
                       static_cast<int>(sizeof(mp_zst_ans_head) + sizeof(mp_zst_unit) * i), unit))
            sum += unit.NV;
    }
    if (!m_bAmountVolume || m_bBigMarket)
        return static_cast<float>(hq.Volume - sum);
    // Here a unit's NV counts hundredths of 10000. An Amount of 5000000 is 500, earlier minutes
    // summing to 30000 are 300, and the remaining 200 come back as 20000.
    return static_cast<float>(std::max(0.0, hq.Amount / 10000.0 - sum / 100) * 100);
}

// Extends the minute answer up to the current trading minute and writes the latest price, average
// and volume into its last unit. Returns false when no minute answer is held or when an unforced
// call comes too soon.
bool CMaintainData::MakeZST(bool bForce)
{
    CAutoLock lock(&m_DataLock);
    time_t now = Now();
    // An unforced call needs at least 3 seconds since the last run.
    if (!m_bZST || (!bForce && now - m_tLastZST <= 2))
        return false;
    mp_hqinfo_req req{};
    bool fromReq = ReadRecord(m_HQReq.data(), static_cast<int>(m_HQReq.size()), 0, req);
    char code[sizeof(req.ZQCODE) + 1];
    FieldText(req.ZQCODE, code);
    int setcode = fromReq ? req.ZQSETCODE : m_nSetcode;
    if (!fromReq)
        std::snprintf(code, sizeof(code), "%s", m_strCode.c_str());
    // A copy, because the closing time may be changed below for this one code and the definition
    // behind the pointer must stay as it is for others.
    tagMARKETDEF def = *GetMarketDefSvr(setcode, code);
    bool lateClose = (setcode == 1 && (std::strncmp(code, "204", 3) == 0 || std::strncmp(code, "688", 3) == 0 ||
                                       std::strncmp(code, "689", 3) == 0)) ||
                     (setcode == 0 && std::strncmp(code, "131", 3) == 0);
    if (lateClose && def.RangeNum > 0 && def.RangeNum <= 5) {
        // Ranges holds start and end pairs, so with two ranges the last end is at index 3. 930
        // minutes after midnight is 15:30, and the total grows by the matching 30 minutes. The
        // limit of 5 ranges keeps the index at 9 or below.
        def.Ranges[(def.RangeNum - 1) * 2 + 1] = 930;
        def.TotalMinutes = static_cast<short>(def.TotalMinutes + 30);
    }
    int m = std::min(GetNowKivMinute(&def), kMaxUnits);
    int n = ReadNum(m_ZSTAns, offsetof(mp_zst_ans_head, num));
    bool attach = m_ZSTAns.size() > offsetof(mp_zst_ans_head, has_attachinfo) &&
                  static_cast<uint8_t>(m_ZSTAns[offsetof(mp_zst_ans_head, has_attachinfo)]) == 1;
    mp_zst_unit last{};
    if (n > 0)
        ReadRecord(m_ZSTAns.data(), static_cast<int>(m_ZSTAns.size()),
                   static_cast<int>(sizeof(mp_zst_ans_head) + sizeof(mp_zst_unit) * (n - 1)), last);
    else
        last.M = static_cast<uint16_t>(m);
    if (m > n) {
        CORE_LOG(XLOG_INFO, "补全分钟线个数=%d", m - n);
        // Sized for m units plus the attachment. The old attachment lies where the first new unit
        // goes, so it is written again behind the last unit once the gap is filled.
        m_ZSTAns.resize(sizeof(mp_zst_ans_head) + sizeof(mp_zst_unit) * static_cast<size_t>(m) +
                        (attach ? sizeof(AttachInfo) : 0));
        for (int i = n; i < m; ++i) {
            // A filled minute repeats the last known price and average and has no volume of its
            // own. With 3 units stored, 5 due and a last M of 33, the new units get M 34 and 35.
            mp_zst_unit unit = last;
            unit.M = static_cast<uint16_t>(last.M + (i - n + 1));
            unit.NV = 0;
            WriteRecord(m_ZSTAns.data(), static_cast<int>(sizeof(mp_zst_ans_head) + sizeof(mp_zst_unit) * i), unit);
        }
        WriteNum(m_ZSTAns, offsetof(mp_zst_ans_head, num), static_cast<int16_t>(m));
        CORE_LOG(XLOG_INFO, "has_attachinfo=%d", attach ? 1 : 0);
        if (attach)
            WriteRecord(m_ZSTAns.data(), static_cast<int>(sizeof(mp_zst_ans_head) + sizeof(mp_zst_unit) * m),
                        m_AttachInfo);
        n = m;
    }
    if (n > 0) {
        int at = static_cast<int>(sizeof(mp_zst_ans_head) + sizeof(mp_zst_unit) * (n - 1));
        mp_zst_unit unit;
        ReadRecord(m_ZSTAns.data(), static_cast<int>(m_ZSTAns.size()), at, unit);
        unit.N = m_HQInfo.Now;
        unit.A = m_HQInfo.Average;
        // This must come after the gap is filled and the count written, since CalcNowVol reads
        // both from the stored answer.
        float vol = CalcNowVol(m_HQInfo);
        // Limited on both sides before the conversion, because a float outside the range of
        // uint32_t has no defined result.
        unit.NV = vol > 0 ? static_cast<uint32_t>(std::min<double>(vol, UINT32_MAX)) : 0;
        WriteRecord(m_ZSTAns.data(), at, unit);
        CORE_LOG(XLOG_INFO, "ZST:[Minute:%d,Now:%f,Average:%f;NowVol:%d;AllVol:%d]", unit.M, unit.N, unit.A,
                 static_cast<int>(unit.NV), static_cast<int>(m_HQInfo.Volume));
    }
    m_tLastZST = now;
    return true;
}

// Rewrites the last stored bar from the current snapshot; it does not add a bar. Returns false
// when no bar is held.
bool CMaintainData::ChangeKLine()
{
    CAutoLock lock(&m_DataLock);
    int16_t num = ReadNum(m_FXTAns, offsetof(mp_fxt_ans_head, num));
    if (num <= 0)
        return false;
    int at = static_cast<int>(sizeof(mp_fxt_ans_head) + sizeof(mp_fxt_bar) * (num - 1));
    mp_fxt_bar bar;
    if (!ReadRecord(m_FXTAns.data(), static_cast<int>(m_FXTAns.size()), at, bar))
        return false;
    float o = m_HQInfo.Open, h = m_HQInfo.Max, l = m_HQInfo.Min, n = m_HQInfo.Now;
    if (o > kEpsilon && h > kEpsilon && l > kEpsilon && n > kEpsilon) {
        bar.open = o;
        bar.close = n;
        // The current price may lie outside the quoted extremes: with Max 10.50 and Now 10.60 the
        // high becomes 10.60, so the close stays within the bar.
        bar.high = std::max(h, n);
        bar.low = std::min(l, n);
    } else {
        // p stands in for missing prices: the open if there is one, otherwise the close of the bar
        // before, which is used from three bars on. Failing both it is 0.
        float p = o;
        if (!(o > kEpsilon)) {
            p = 0;
            mp_fxt_bar before;
            if (num >= 3 && ReadRecord(m_FXTAns.data(), static_cast<int>(m_FXTAns.size()),
                                       at - static_cast<int>(sizeof(mp_fxt_bar)), before))
                p = before.close;
        }
        auto orP = [p](float v) { return v < kEpsilon ? p : v; };
        bar.open = o > kEpsilon ? o : orP(o);
        bar.close = orP(n);
        bar.high = orP(h);
        bar.low = orP(l);
        // With no Open, Max or Min, a previous close of 9.80 and Now 9.90, open, high and low
        // start at 9.80 and close at 9.90. This step lifts the high to 9.90 so that the bar
        // encloses its own prices.
        bar.high = std::max({bar.high, bar.open, bar.close});
        bar.low = std::min({bar.low, bar.open, bar.close});
    }
    // The product is formed as a double, so it does not wrap at 32 bits while multiplying. Volume
    // 50 with multiplier 100 is stored as 5000.
    bar.volume = m_BaseInfo.UseVolMultiplier
                     ? static_cast<uint32_t>(FloatToInt64(static_cast<double>(m_BaseInfo.VolMultiplier) * m_HQInfo.Volume))
                     : m_HQInfo.Volume;
    WriteRecord(m_FXTAns.data(), at, bar);
    return true;
}

// Copies the current snapshot into the value slots of the combined answer, bit by bit of its mask.
// Slots whose bit has no case here keep what the answer brought.
void CMaintainData::ResetMarkHQ()
{
    CAutoLock lock(&m_DataLock);
    // The extension value is used only if the stored quote answer says it carries both a snapshot
    // and an extension block.
    bool ext = m_HQAns.size() >= 2 && m_HQAns[0] == 1 && m_HQAns[1] == 1;
    ForEachMaskSlot(m_CombAns, [this, ext](int bit, char* slot) {
        switch (bit) {
        case 0: PutMaskValue(slot, m_HQInfo.Close); break;
        case 2: PutMaskValue(slot, m_HQInfo.Max); break;
        case 3: PutMaskValue(slot, m_HQInfo.Min); break;
        case 4: PutMaskValue(slot, m_HQInfo.Now); break;
        case 5: PutMaskValue(slot, m_HQInfo.Volume); break;
        case 6: PutMaskValue(slot, m_HQInfo.LB); break;
        case 7: PutMaskValue(slot, m_HQInfo.Amount); break;
        case 8: PutMaskValue(slot, m_HQInfo.Inside); break;
        case 9: PutMaskValue(slot, m_HQInfo.Outside); break;
        case 20: PutMaskValue(slot, m_HQInfo.HQTime); break;
        case 27: PutMaskValue(slot, m_HQInfo.HSL); break;
        case 29:
            if (ext)
                PutMaskValue(slot, m_ExtInfo.HYZF);
            break;
        default: break;
        }
    });
}

// Takes a minute answer only while none is held, because MakeZST goes on extending the stored one
// and a later answer would replace that work.
bool CMaintainData::SetZST(const void* lpReq, int nReqLength, const void* lpAns, int nLength)
{
    std::string ans;
    if (!TakeAnnounced(lpAns, nLength, sizeof(mp_zst_ans_head), offsetof(mp_zst_ans_head, num),
                       offsetof(mp_zst_ans_head, has_attachinfo), sizeof(mp_zst_unit), ans))
        return false;
    mp_zst_req req{};
    bool withReq = ReadRecord(lpReq, nReqLength, 0, req);
    bool subscribe;
    {
        CAutoLock lock(&m_DataLock);
        if (m_bZST)
            return false;
        m_bZST = true;
        if (withReq)
            m_ZSTReq.assign(static_cast<const char*>(lpReq), sizeof(mp_zst_req));
        m_ZSTAns.swap(ans);
        int16_t num = ReadNum(m_ZSTAns, offsetof(mp_zst_ans_head, num));
        // TakeAnnounced has checked that the units and the attachment are all there, so the reads
        // here and in the loop below stay inside the string.
        if (static_cast<uint8_t>(m_ZSTAns[offsetof(mp_zst_ans_head, has_attachinfo)]) == 1)
            ReadRecord(m_ZSTAns.data(), static_cast<int>(m_ZSTAns.size()),
                       static_cast<int>(sizeof(mp_zst_ans_head) + sizeof(mp_zst_unit) * num), m_AttachInfo);
        CORE_LOG(XLOG_INFO, "SetZST");
        for (int i = 0; i < num; ++i) {
            mp_zst_unit unit;
            ReadRecord(m_ZSTAns.data(), static_cast<int>(m_ZSTAns.size()),
                       static_cast<int>(sizeof(mp_zst_ans_head) + sizeof(mp_zst_unit) * i), unit);
            CORE_LOG(XLOG_DEBUG, "Set_ZST:[Minute:%d,Now:%f,Average:%f;NowVol:%d]", unit.M, unit.N, unit.A,
                     static_cast<int>(unit.NV));
        }
        // The mode is read under the lock, but the subscription is made after the block has
        // released it.
        subscribe = m_nMode == 2;
    }
    if (subscribe) {
        IMaintainOwner* owner = m_pOwner;
        char code[sizeof(req.ZQCODE) + 1];
        FieldText(req.ZQCODE, code);
        ZiziVOSubscribe(owner ? owner->GetServerType() : 0, withReq ? code : m_strCode.c_str(),
                        withReq ? req.ZQSETCODE : m_nSetcode, false);
    }
    return true;
}

// Works like SetZST for ticks: the first answer is kept and a second is refused, since SetHQInfo
// appends its own ticks to the stored list.
bool CMaintainData::SetTick(const void* lpReq, int nReqLength, const void* lpAns, int nLength)
{
    std::string ans;
    if (!TakeAnnounced(lpAns, nLength, sizeof(mp_tick_ans_head), offsetof(mp_tick_ans_head, num),
                       offsetof(mp_tick_ans_head, has_attachinfo), sizeof(mp_tick), ans))
        return false;
    mp_tick_req req{};
    bool withReq = ReadRecord(lpReq, nReqLength, 0, req);
    bool subscribe;
    {
        CAutoLock lock(&m_DataLock);
        if (m_bTick)
            return false;
        if (withReq)
            m_TickReq.assign(static_cast<const char*>(lpReq), sizeof(mp_tick_req));
        m_TickAns.swap(ans);
        int16_t num = ReadNum(m_TickAns, offsetof(mp_tick_ans_head, num));
        bool attach = static_cast<uint8_t>(m_TickAns[offsetof(mp_tick_ans_head, has_attachinfo)]) == 1;
        CORE_LOG(XLOG_INFO, "has_attachinfo=%d", attach ? 1 : 0);
        if (attach)
            ReadRecord(m_TickAns.data(), static_cast<int>(m_TickAns.size()),
                       static_cast<int>(sizeof(mp_tick_ans_head) + sizeof(mp_tick) * num), m_AttachInfo);
        // From here on SetHQInfo makes ticks and no longer resets the baseline with each quote.
        m_bTick = true;
        for (int i = 0; i < num; ++i) {
            mp_tick tick;
            ReadRecord(m_TickAns.data(), static_cast<int>(m_TickAns.size()),
                       static_cast<int>(sizeof(mp_tick_ans_head) + sizeof(mp_tick) * i), tick);
            char when[32];
            CORE_LOG(XLOG_DEBUG, "ZST:[Time=%s;Minute:%d,Now:%f,NowVol:%d]",
                     TimeText(m_HQInfo.HQDate, tick.Time, when, sizeof(when)), tick.Time / 60, tick.Price,
                     tick.Volume);
        }
        subscribe = m_nMode == 2;
    }
    if (subscribe) {
        IMaintainOwner* owner = m_pOwner;
        char code[sizeof(req.code) + 1];
        FieldText(req.code, code);
        ZiziVOSubscribe(owner ? owner->GetServerType() : 0, withReq ? code : m_strCode.c_str(),
                        withReq ? req.setcode : m_nSetcode, false);
    }
    return true;
}

// Unlike minutes and ticks, a K-line answer replaces the one already held. It has no attachment,
// so its length is the head plus num bars.
bool CMaintainData::SetFXT(const void* lpReq, int nReqLength, const void* lpAns, int nLength)
{
    mp_fxt_ans_head head;
    // The negative test must come before the cast to size_t, which would turn a negative num into
    // a huge one.
    if (!ReadRecord(lpAns, nLength, 0, head) || head.num < 0 ||
        static_cast<int>(sizeof(mp_fxt_ans_head) + sizeof(mp_fxt_bar) * static_cast<size_t>(head.num)) > nLength)
        return false;
    std::string ans(static_cast<const char*>(lpAns), sizeof(mp_fxt_ans_head) + sizeof(mp_fxt_bar) * head.num);
    CAutoLock lock(&m_DataLock);
    if (lpReq && nReqLength >= static_cast<int>(sizeof(mp_fxt_req)))
        m_FXTReq.assign(static_cast<const char*>(lpReq), sizeof(mp_fxt_req));
    m_FXTAns.swap(ans);
    m_bFXT = true;
    CORE_LOG(XLOG_INFO, "SetFXT");
    return true;
}

bool CMaintainData::SetCombHQ(const void* lpReq, int nReqLength, const void* lpAns, int nLength)
{
    uint32_t mask;
    // The answer begins with the mask, and each set bit stands for one 4-byte value beyond the
    // fixed 94 bytes: three bits need at least 106.
    if (!ReadRecord(lpAns, nLength, 0, mask) || nLength < 94 + 4 * std::popcount(mask))
        return false; // fewer values than the mask announces
    CAutoLock lock(&m_DataLock);
    if (lpReq && nReqLength > 0)
        m_CombReq.assign(static_cast<const char*>(lpReq), static_cast<size_t>(nReqLength));
    m_CombAns.assign(static_cast<const char*>(lpAns), static_cast<size_t>(nLength));
    m_bComb = true;
    CORE_LOG(XLOG_INFO, "SetCombHQ");
    return true;
}

// The answer must reach up to the quantity field; from there on its length may vary, and all of it
// is kept.
bool CMaintainData::SetQueue(const void* lpAns, int nLength)
{
    if (!lpAns || nLength < static_cast<int>(offsetof(mp_queue_ans, quantity)))
        return false;
    {
        // The inner block ends the lock before Notify, so listeners are not called while it is
        // held.
        CAutoLock lock(&m_DataLock);
        m_QueueAns.assign(static_cast<const char*>(lpAns), static_cast<size_t>(nLength));
    }
    CORE_LOG(XLOG_INFO, "通知买卖队列数据更新");
    Notify("QueueUpdate", "通知买卖队列数据更新");
    return true;
}

// Null or empty input clears the slot.
void CMaintainData::SetReqInfo(emReqSlot nSlot, const void* lpReq, int nLength)
{
    std::string bytes;
    if (lpReq && nLength > 0)
        bytes.assign(static_cast<const char*>(lpReq), static_cast<size_t>(nLength));
    CAutoLock lock(&m_DataLock);
    // The slot number is used as an index, so this table must keep the order of emReqSlot from
    // REQ_HQINFO to REQ_COMBHQ, and so must the one in GetReqInfo.
    std::string* slots[] = {&m_HQReq, &m_ZSTReq, &m_TickReq, &m_FXTReq, &m_CombReq};
    if (nSlot >= REQ_HQINFO && nSlot <= REQ_COMBHQ)
        slots[nSlot]->swap(bytes);
}

// An empty slot gives false and an empty out; a slot number out of range gives false and leaves
// out alone.
bool CMaintainData::GetReqInfo(emReqSlot nSlot, std::string& out)
{
    CAutoLock lock(&m_DataLock);
    std::string* slots[] = {&m_HQReq, &m_ZSTReq, &m_TickReq, &m_FXTReq, &m_CombReq};
    if (nSlot < REQ_HQINFO || nSlot > REQ_COMBHQ)
        return false;
    out = *slots[nSlot];
    return !out.empty();
}

// The request is not looked at: the whole stored answer is returned. Copying under the lock keeps
// a quote arriving meanwhile from changing it halfway. The other buffer getters work the same way.
int CMaintainData::GetHQInfo(const void*, char* lpBuffer, int nCapacity)
{
    CAutoLock lock(&m_DataLock);
    return CopyOut(m_bHQ, m_HQAns, lpBuffer, nCapacity);
}

int CMaintainData::GetZST(const void*, char* lpBuffer, int nCapacity)
{
    CAutoLock lock(&m_DataLock);
    return CopyOut(m_bZST, m_ZSTAns, lpBuffer, nCapacity);
}

int CMaintainData::GetTick(const void*, char* lpBuffer, int nCapacity)
{
    CAutoLock lock(&m_DataLock);
    return CopyOut(m_bTick, m_TickAns, lpBuffer, nCapacity);
}

int CMaintainData::GetLastFXT(const void*, char* lpBuffer, int nCapacity)
{
    CAutoLock lock(&m_DataLock);
    return CopyOut(m_bFXT, m_FXTAns, lpBuffer, nCapacity);
}

int CMaintainData::GetCombHQ(const void*, char* lpBuffer, int nCapacity)
{
    CAutoLock lock(&m_DataLock);
    return CopyOut(m_bComb, m_CombAns, lpBuffer, nCapacity);
}

int CMaintainData::GetHQInfo(const void*, std::string& out)
{
    CAutoLock lock(&m_DataLock);
    return CopyOut(m_bHQ, m_HQAns, out);
}

int CMaintainData::GetZST(const void*, std::string& out)
{
    CAutoLock lock(&m_DataLock);
    return CopyOut(m_bZST, m_ZSTAns, out);
}

int CMaintainData::GetLastFXT(const void*, std::string& out)
{
    CAutoLock lock(&m_DataLock);
    return CopyOut(m_bFXT, m_FXTAns, out);
}

int CMaintainData::GetCombHQ(const void*, std::string& out)
{
    CAutoLock lock(&m_DataLock);
    return CopyOut(m_bComb, m_CombAns, out);
}

// There is no held flag for the queue; a non-empty answer serves as one.
int CMaintainData::GetQueue(std::string& out)
{
    CAutoLock lock(&m_DataLock);
    return CopyOut(!m_QueueAns.empty(), m_QueueAns, out);
}

// Cut to the request's last wantnum ticks: the 39-byte head, the ticks, the attachment when asked for, and 18
// bytes that carry nothing. A negative wantnum or one that is not below the stored count takes the whole answer.
int CMaintainData::GetTick(const void* lpReq, int nReqLength, std::string& out)
{
    mp_tick_req req;
    bool withReq = ReadRecord(lpReq, nReqLength, 0, req);
    CAutoLock lock(&m_DataLock);
    if (!m_bTick)
        return 0;
    int16_t num = ReadNum(m_TickAns, offsetof(mp_tick_ans_head, num));
    // Past this line wantnum lies between 0 and num - 1, so the start of the cut computed below
    // cannot fall before the first tick.
    if (!withReq || req.wantnum < 0 || req.wantnum >= num)
        return CopyOut(true, m_TickAns, out);
    int want = req.wantnum;
    bool attach = req.has_attachinfo == 1;
    size_t head = sizeof(mp_tick_ans_head);
    out.assign(head + sizeof(mp_tick) * want + TICK_CUT_TAIL + (attach ? sizeof(AttachInfo) : 0), '\0');
    // Copies the head and the few bytes after it; the ticks and the attachment then overwrite what
    // lies in their way. The smaller size guards against a stored answer shorter than that.
    std::memcpy(out.data(), m_TickAns.data(), std::min(m_TickAns.size(), head + TICK_CUT_TAIL));
    WriteNum(out, offsetof(mp_tick_ans_head, num), static_cast<int16_t>(want));
    // The flag follows the request, not the stored answer, so that it matches whether an
    // attachment is written below.
    out[offsetof(mp_tick_ans_head, has_attachinfo)] = static_cast<char>(req.has_attachinfo);
    // With 100 stored and 10 wanted, copying starts at index 90, so the order in time is kept.
    std::memcpy(&out[head], &m_TickAns[head + sizeof(mp_tick) * (num - want)], sizeof(mp_tick) * want);
    // The attachment comes from m_AttachInfo and goes right behind the ticks, so the bytes that
    // carry nothing end up last.
    if (attach)
        WriteRecord(out.data(), static_cast<int>(head + sizeof(mp_tick) * want), m_AttachInfo);
    return static_cast<int>(out.size());
}
