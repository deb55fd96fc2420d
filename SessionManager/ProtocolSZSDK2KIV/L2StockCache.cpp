/*
 * Combines two feeds into one answer: the server's last answer is cached per stock and kind, and
 * the source's push snapshot is laid over it. L2DecideRequest chooses whether a request is
 * answered, held or sent, L2OnServerAnswer and L2OnPushUpdate store what arrives and hand back the
 * jobs that waited, and L2ExpireHeld ends waits that ran too long. They all work on one
 * tagL2StockCache, whose in-flight and push-pending marks decide which of the two events releases
 * a held job.
 */
#include "SessionManager/ProtocolSZSDK2KIV/L2StockCache.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/HQDataMaintain/HQRecords.h"

#include <algorithm>
#include <cstring>

using namespace JsonApi;

// Changes the answer in place, in two independent parts: the fixed record after the head, if the
// first byte says there is one, and the price levels at the very end.
void L2ResetHQInfoByPushHQ(std::string& hqinfo, const std::string& push, const IXJsonRef& json)
{
    mp_hqpush_ans p;
    if (hqinfo.size() < HQINFO_ANS_HEAD || !ReadRecord(push.data(), static_cast<int>(push.size()), 0, p))
        return;
    mp_hqinfo hq;
    if (hqinfo[0] == 1 && ReadRecord(hqinfo.data(), static_cast<int>(hqinfo.size()), HQINFO_ANS_HEAD, hq)) {
        hq.Close = p.Close;
        hq.Open = p.Open;
        hq.Max = p.Max;
        hq.Min = p.Min;
        hq.Now = p.Now;
        hq.Lead = p.Lead;
        hq.Volume = p.Volume;
        hq.Amount = p.Amount;
        hq.InOutFlag = p.InOutFlag;
        hq.RestVol = p.RestVol;
        hq.PushFlag = p.PushFlag;
        std::memcpy(hq.PushValue, p.PushValue, sizeof(hq.PushValue));
        hq.OpenInterest = p.OpenInterest;
        // These four values come from the JSON only. With an empty reference they stay as they are
        // in the answer, while a member missing from a given object writes 0.
        if (json.HasValue() && JsonVariantGetType(json.Get()) == JT_OBJECT) {
            auto number = [&json](const char* key) {
                IXJsonRef item = json.Member(key);
                return item.HasValue() ? JsonVariantGetFloatValue(item.Get()) : 0.0;
            };
            hq.BuyAvp = static_cast<float>(number("averageBuyPrice"));
            hq.SellAvp = static_cast<float>(number("averageSellPrice"));
            hq.TotalBuyv = static_cast<uint32_t>(FloatToInt64(number("totalBuyVolume")));
            hq.TotalSellv = static_cast<uint32_t>(FloatToInt64(number("totalSellVolume")));
        }
        WriteRecord(hqinfo.data(), HQINFO_ANS_HEAD, hq);
        CORE_LOG(XLOG_INFO, "PushData ItemNum=%d Now=%f,Vol=%d", static_cast<int>(p.ItemNum), p.Now,
                 static_cast<int>(p.Volume));
    }
    // The answer keeps its size, so the level count is bounded by what it already stores: 5 stored
    // and 10 pushed copies 5, while 10 stored and 5 pushed replaces the first 5 and leaves the
    // rest.
    int stored = static_cast<int8_t>(hqinfo[5]);
    int room = static_cast<int>((push.size() - sizeof(mp_hqpush_ans)) / sizeof(mp_bsp_level));
    int copied = std::min({stored, static_cast<int>(p.has_bspnum), room});
    // The test for stored > 0 must come before the size test, because a negative count would wrap
    // in the unsigned product.
    if (p.has_bspnum && stored > 0 && copied > 0 && hqinfo.size() >= HQINFO_ANS_HEAD + 20u * stored) {
        std::memcpy(&hqinfo[hqinfo.size() - 20u * stored], push.data() + sizeof(mp_hqpush_ans), 20u * copied);
        CORE_LOG(XLOG_INFO, "PushData has_bspnum=%d ----------------\r\n", p.has_bspnum);
    }
}

// Needs a cached snapshot answer as well as the push: without a readable mp_hqinfo even the slots
// fed by the push alone stay unchanged.
void L2ResetMarkHQ(std::string& mask, const std::string& push, const std::string& hqinfo)
{
    mp_hqpush_ans p;
    mp_hqinfo hq;
    if (!ReadRecord(push.data(), static_cast<int>(push.size()), 0, p) || hqinfo.empty() || hqinfo[0] != 1 ||
        !ReadRecord(hqinfo.data(), static_cast<int>(hqinfo.size()), HQINFO_ANS_HEAD, hq))
        return;
    mp_hqinfo_ext ext{};
    // The second byte tells whether an extension record follows mp_hqinfo; without it slot 29
    // keeps the server's value.
    bool withExt = hqinfo[1] == 1 &&
                   ReadRecord(hqinfo.data(), static_cast<int>(hqinfo.size()), HQINFO_ANS_HEAD + sizeof(mp_hqinfo), ext);
    ForEachMaskSlot(mask, [&](int bit, char* slot) {
        switch (bit) {
        case 0: PutMaskValue(slot, p.Close); break;
        case 2: PutMaskValue(slot, p.Max); break;
        case 3: PutMaskValue(slot, p.Min); break;
        case 4: PutMaskValue(slot, p.Now); break;
        case 5: PutMaskValue(slot, p.Volume); break;
        case 7: PutMaskValue(slot, p.Amount); break;
        case 20: PutMaskValue(slot, p.TimeOfDay); break;
        case 6: PutMaskValue(slot, hq.LB); break;
        case 8: PutMaskValue(slot, hq.Inside); break;
        case 9: PutMaskValue(slot, hq.Outside); break;
        case 27: PutMaskValue(slot, hq.HSL); break;
        case 29:
            if (withExt)
                PutMaskValue(slot, ext.HYZF);
            break;
        default: break;
        }
    });
}

tagL2Decision L2DecideRequest(tagL2StockCache& cache, bool bMask, kiv::rudiv::IJob* pJob, time_t nNow, bool bNewEntry)
{
    tagL2Decision decision;
    tagL2KindCache& kind = bMask ? cache.mask : cache.hq;
    // A new entry has no snapshot yet, so the push is requested at once; the mark set here keeps
    // the check at the end from asking twice.
    if (bNewEntry) {
        cache.bPushPending = true;
        cache.tPushSent = nNow;
        decision.bTriggerPush = true;
    }
    if (kind.bInFlight) {
        kind.aWaiting.push_back({pJob, nNow});
        decision.route = emL2Route::Hold;
        return decision;
    }
    time_t age = nNow - kind.tAns;
    // Both ages must pass. With the server answer 8 seconds old, a push 2 seconds old answers at
    // once, and one 3 seconds old falls through to the hold below.
    if (age <= L2_SERVER_FRESH && nNow - cache.tPush <= L2_PUSH_FRESH && !kind.strAns.empty()) {
        if (bMask)
            L2ResetMarkHQ(kind.strAns, cache.strPush, cache.hq.strAns);
        else
            L2ResetHQInfoByPushHQ(kind.strAns, cache.strPush, IXJsonRef());
        CORE_LOG(XLOG_INFO, "在超时时间内,直接应答");
        decision.route = emL2Route::Answer;
        decision.strAnswer = kind.strAns;
        return decision;
    }
    // The server answer is still good and only the push is stale, so the job waits for the push
    // alone. The limit is one second shorter here: at age 9 the job is held, at age 10 it goes to
    // the server.
    if (age <= L2_SERVER_FRESH - 1 && !kind.strAns.empty()) {
        kind.aWaiting.push_back({pJob, nNow});
        decision.route = emL2Route::Hold;
    } else {
        kind.bInFlight = true;
        kind.pInFlight = pJob;
        kind.tSent = nNow;
        decision.route = emL2Route::Send;
    }
    // One pending push serves both kinds, so a second request is not triggered while the first is
    // open.
    if (!cache.bPushPending) {
        cache.bPushPending = true;
        cache.tPushSent = nNow;
        decision.bTriggerPush = true;
    }
    return decision;
}

bool L2OnServerAnswer(tagL2StockCache& cache, bool bMask, kiv::rudiv::IJob* pJob, const std::string& body,
                      time_t nNow, std::string& answer, tagL2Release& release)
{
    tagL2KindCache& kind = bMask ? cache.mask : cache.hq;
    // An empty body does not wipe the earlier answer.
    if (!body.empty())
        kind.strAns = body;
    kind.tAns = nNow;
    kind.bInFlight = false;
    kind.pInFlight = nullptr;
    // The job joins the waiting list with a new hold time, and L2OnPushUpdate releases it; answer
    // and release stay untouched.
    if (cache.bPushPending) {
        kind.aWaiting.push_back({pJob, nNow});
        return true;
    }
    if (bMask)
        L2ResetMarkHQ(kind.strAns, cache.strPush, cache.hq.strAns);
    else
        L2ResetHQInfoByPushHQ(kind.strAns, cache.strPush, IXJsonRef());
    answer = kind.strAns;
    release.strBody = kind.strAns;
    release.aJobs.swap(kind.aWaiting);
    return false;
}

void L2OnPushUpdate(tagL2StockCache& cache, const std::string& push, const IXJsonRef& data, time_t nNow,
                    tagL2Release& hq, tagL2Release& mask)
{
    cache.strPush = push;
    // An answer with a request in flight is about to be replaced, and L2OnServerAnswer overlays
    // the new one from strPush.
    if (!cache.mask.bInFlight)
        L2ResetMarkHQ(cache.mask.strAns, push, cache.hq.strAns);
    if (!cache.hq.bInFlight)
        L2ResetHQInfoByPushHQ(cache.hq.strAns, push, data);
    hq.strBody = cache.hq.strAns;
    mask.strBody = cache.mask.strAns;
    // The swap empties the waiting lists only if the caller passes in empty releases.
    hq.aJobs.swap(cache.hq.aWaiting);
    mask.aJobs.swap(cache.mask.aWaiting);
    // From here on a server answer is passed on directly instead of being held.
    cache.bPushPending = false;
    cache.tPush = nNow;
}

std::vector<tagL2HeldJob> L2ExpireHeld(tagL2StockCache& cache, time_t nNow)
{
    std::vector<tagL2HeldJob> expired;
    for (tagL2KindCache* kind : {&cache.hq, &cache.mask}) {
        // One predicate serves both the copy and the erase, so a job leaves the list exactly when
        // it is returned. A job held at 100 expires at 110.
        auto old = [nNow](const tagL2HeldJob& held) { return nNow - held.tHeld >= L2_HOLD_LIMIT; };
        for (const tagL2HeldJob& held : kind->aWaiting)
            if (old(held))
                expired.push_back(held);
        kind->aWaiting.erase(std::remove_if(kind->aWaiting.begin(), kind->aWaiting.end(), old), kind->aWaiting.end());
        if (kind->bInFlight && nNow - kind->tSent >= L2_HOLD_LIMIT) {
            kind->bInFlight = false;
            kind->pInFlight = nullptr;
        }
    }
    // A mark left standing would hold every later server answer and block a new push request.
    if (cache.bPushPending && nNow - cache.tPushSent >= L2_HOLD_LIMIT)
        cache.bPushPending = false;
    return expired;
}
