// The answer cache's page batches, the weak-network mode they drive, and the notices to the user.

#include "SessionManager/LocalServices/CDataCache.h"

#include "SessionManager/Base/LocalText.h"

#include <cstring>
#include <strings.h>

namespace {

// The count is tested before it grows: after eleven ids have been handed out, the next call opens
// a new batch, however young the old one is.
constexpr int32_t kBatchSize = 11;       // numbers given out per batch at most
constexpr int64_t kBatchSpanMs = 1000;   // a batch older than this closes...
constexpr int64_t kBatchPauseMs = 100;   // ...at the first pause longer than this
// An average from 351 to 400 ms leaves the mode as it was, so answers hovering around one limit do
// not flip it back and forth.
constexpr uint64_t kWeakOnAboveMs = 400;
constexpr uint64_t kWeakOffAtMs = 350;
constexpr int64_t kWarnSpacingSeconds = 4;
constexpr int32_t kWarnMessage = 101;

} // namespace

// Numbers requests by page batch. With a batch begun at 0 ms and its last number given at 950, a
// call at 1040 is late enough but follows a pause of just 90 ms, so it stays in the batch; a call
// at 1150 follows a pause of 110 ms and opens the next one.
uint32_t CDataCache::MakeCurBatchID()
{
    bool bWarn = false;
    uint32_t nBatchID;
    {
        CAutoLock hold(&m_batchLock);
        const int64_t nNow = Now();
        // The pause test applies once a number has been given out, so the first request keeps number 1.
        const bool bNewBatch = m_nBatchNumbers >= kBatchSize ||
                               (m_nLastNumberTime != 0 && nNow - m_nBatchStart > kBatchSpanMs &&
                                nNow - m_nLastNumberTime > kBatchPauseMs);
        if (bNewBatch) {
            const auto current = m_batches.find(m_nCurBatchID);
            // Equal counts also cover a batch that sent nothing, which no answer would ever clear.
            // A batch with answers still due stays in the map until OnAnswerReceived sees the last
            // of them.
            if (current != m_batches.end() && current->second->SendNum == current->second->RevcNum) {
                const tagBatchInfo& batch = *current->second;
                LogDebug("页面处理完成,清理帧信息(BatchID=%d,StartRefresh=%llu,RefreshCpl=%llu,CacheDirectRetNum=%d,"
                         "CacheTimeInRetNum=%d,JobTotalNum=%d,SendNum=%d,RevcNum=%d,MergeReqNum=%d,"
                         "AllReqUseTime=%llu)",
                         batch.BatchID, static_cast<unsigned long long>(batch.StartRefresh),
                         static_cast<unsigned long long>(batch.RefreshCpl), batch.CacheDirectRetNum,
                         batch.CacheTimeInRetNum, batch.JobTotalNum, batch.SendNum, batch.RevcNum, batch.MergeReqNum,
                         static_cast<unsigned long long>(batch.AllReqUseTime));
                // Must follow the log line, because batch refers to the record that this may
                // destroy.
                m_batches.erase(current);
            }
            m_nBatchStart = nNow;
            ++m_nCurBatchID;
            m_nBatchNumbers = 0;
            LogDebug("生成批次号(%d)", m_nCurBatchID);
            bWarn = m_nWeakNetwork.load() == 1;
        }
        nBatchID = m_nCurBatchID;
        // Renewed on every call, so the pause is measured between neighbouring requests and not
        // from the start of the batch.
        m_nLastNumberTime = nNow;
        ++m_nBatchNumbers;
    }
    // Sent after the lock is released, so the host is not called while other threads wait for the
    // batch data.
    if (bWarn)
        NotifyWarnMsg();
    return nBatchID;
}

std::shared_ptr<tagBatchInfo> CDataCache::OpenBatch(uint32_t nBatchID)
{
    CAutoLock hold(&m_batchLock);
    // A reference into the map: filling pBatch below stores the new record there. The shared
    // pointer handed back keeps the record usable after the map has dropped it.
    std::shared_ptr<tagBatchInfo>& pBatch = m_batches[nBatchID];
    if (!pBatch) {
        pBatch = std::make_shared<tagBatchInfo>();
        pBatch->StartRefresh = static_cast<uint64_t>(Now());
        pBatch->BatchID = nBatchID;
    }
    ++pBatch->JobTotalNum;
    return pBatch;
}

// The member pointer selects the counter to raise. Unlike OpenBatch, an id without a record is
// ignored, so a late count does not bring back a finished batch.
void CDataCache::CountBatch(uint32_t nBatchID, int32_t tagBatchInfo::*pCounter)
{
    CAutoLock hold(&m_batchLock);
    const auto batch = m_batches.find(nBatchID);
    if (batch != m_batches.end())
        ++(*batch->second.*pCounter);
}

// Takes no lock itself; OnAnswerReceived calls it with the batch lock held, so the counters
// printed belong together.
void CDataCache::LogBatch(const char* lpszWhat, const tagCacheInfo& info, const tagBatchInfo& batch)
{
    LogDebug("%s(Key=%s,Func=%s,BatchID=%d,StartRefresh=%llu,RefreshCpl=%llu,CacheDirectRetNum=%d,"
             "CacheTimeInRetNum=%d,JobTotalNum=%d,SendNum=%d,MergeReqNum=%d,RevcNum=%d,AllReqUseTime=%llu)",
             lpszWhat, info.szKey, info.szFuncName, batch.BatchID, static_cast<unsigned long long>(batch.StartRefresh),
             static_cast<unsigned long long>(batch.RefreshCpl), batch.CacheDirectRetNum, batch.CacheTimeInRetNum,
             batch.JobTotalNum, batch.SendNum, batch.MergeReqNum, batch.RevcNum,
             static_cast<unsigned long long>(batch.AllReqUseTime));
}

// The mode follows each batch's running average of answer times, with a hysteresis of 350/400 ms.
void CDataCache::OnAnswerReceived(const std::shared_ptr<tagBatchInfo>& pBatch, const tagCacheInfo& info)
{
    // Both flags are set under the lock and acted on after it, which keeps the calls to the host
    // outside.
    bool bWarn = false;
    bool bRefresh = false;
    {
        CAutoLock hold(&m_batchLock);
        const int64_t nNow = Now();
        tagBatchInfo& batch = *pBatch;
        ++batch.RevcNum;
        // If the clock was set back the difference is negative and would turn into a huge unsigned
        // number, so it counts as 0.
        batch.AllReqUseTime += static_cast<uint64_t>(std::max<int64_t>(0, nNow - info.nSendTime));
        // Answers after 300 and 600 ms average 450 and switch the mode on; a third after 100 ms
        // gives 1000 / 3 = 333 and switches it off.
        const uint64_t nAverage = batch.AllReqUseTime / static_cast<uint64_t>(batch.RevcNum);
        if (nAverage > kWeakOnAboveMs) {
            m_nWeakNetwork = 1;
            LogDebug("请求平均数据超时，切换为弱网络模式(AverageUseTime=%d,BatchID=%d)", static_cast<int>(nAverage),
                     info.nBatchID);
            bWarn = true;
            bRefresh = true;
        }
        LogBatch("应答后页面处理完成", info, batch);
        // The current batch stays even when its counts match, since further requests may still
        // join it; MakeCurBatchID clears it later.
        if (batch.RevcNum == batch.SendNum && batch.BatchID != m_nCurBatchID) {
            batch.RefreshCpl = static_cast<uint64_t>(nNow);
            // The caller's pBatch still owns the record, so batch remains valid for the lines
            // below.
            m_batches.erase(batch.BatchID);
            LogDebug("应答后页面处理完成,清理帧信息(Key=%s,Func=%s,BatchID=%d", info.szKey, info.szFuncName,
                     batch.BatchID);
            if (m_nWeakNetwork.load() == 1)
                bRefresh = true;
        }
        // Comes after the completion test, so a batch that finishes in weak mode still gets its
        // refresh when this very answer ends the mode.
        if (nAverage <= kWeakOffAtMs) {
            if (m_nWeakNetwork.load() == 1)
                LogDebug("请求平均数据正常，模式恢复正常(AverageUseTime=%d,BatchID=%d)", static_cast<int>(nAverage),
                         info.nBatchID);
            m_nWeakNetwork = 0;
        }
    }
    if (bWarn)
        NotifyWarnMsg();
    if (bRefresh) {
        if (m_pHost)
            m_pHost->PostViewRefresh();
        LogDebug("模块数据更新(Key=%s,Func=%s)", info.szKey, info.szFuncName);
    }
}

void CDataCache::NotifyWarnMsg()
{
    if (!m_bUserNewCache)
        return;
    const int64_t nNow = Now() / 1000;
    int64_t nLast = m_nLastWarn.load();
    // At most one warning per 4 seconds, also when threads race here.
    do {
        // A failed exchange reloads nLast, so a thread that lost the race measures from the
        // winner's time and leaves here. With a last warning at second 100, second 103 is refused
        // and 104 passes.
        if (nNow - nLast < kWarnSpacingSeconds)
            return;
    } while (!m_nLastWarn.compare_exchange_weak(nLast, nNow));
    const std::string strText = GbkText(m_nWeakNetwork.load() == 1 ? "当前网络质量较差,部分数据为历史缓存,请注意!"
                                                                 : "当前网络或服务器异常,显示为缓存数据,请检查网络!");
    if (m_pHost)
        m_pHost->PostAppMsg(kWarnMessage, strText);
}

int32_t CDataCache::OnSessionLoginSuccess(ICacheSession* pSession)
{
    // A fresh login of the quote session, matched without regard to case, ends weak mode at once;
    // the batches keep their sums, so the next slow average can switch it on again.
    if (pSession && strcasecmp(pSession->GetSessionName().c_str(), "HQSession") == 0) {
        CAutoLock hold(&m_batchLock);
        m_nWeakNetwork = 0;
    }
    return 0;
}
