/*
 * Checks the functions that turn binary level-2 requests into JSON for the source and the source's
 * JSON into binary answers, and the cache that merges server snapshots with pushes for one stock.
 * A request's bytes serve twice: they fill the JSON sent out, and later they are needed again to
 * build the matching answer. The cache functions take the time and the job as arguments and return
 * what should happen, so the tests play a sequence through one cache object, where each call
 * depends on the state left by those before it. Expected values sit at fixed byte offsets, which
 * pins the record layouts.
 */
#include "SessionManager/HQDataMaintain/HQRecords.h"
#include "SessionManager/ProtocolSZSDK2KIV/L2StockCache.h"
#include "SessionManager/ProtocolSZSDK2KIV/L2Translate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace JsonApi;

namespace {

// Copies the bytes out because many offsets, such as 29 or 57, are not aligned for the type read.
// There is no range check, so the size of the answer has to be asserted before it is read.
template <typename T>
T Get(const std::string& bytes, size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

std::string TickReq(int16_t want, uint8_t attach, int setcode = 1, const char* code = "600000")
{
    mp_tick_req req{};
    req.function = HQ_FUNC_TICK;
    req.setcode = static_cast<uint16_t>(setcode);
    std::strncpy(req.code, code, sizeof(req.code) - 1);
    req.ldate = 20261214;
    req.startxh = 3;
    req.wantnum = want;
    req.has_attachinfo = attach;
    return std::string(reinterpret_cast<const char*>(&req), sizeof(req));
}

std::string PushReq(uint8_t levels)
{
    mp_hqpush_req req{};
    req.function = HQ_FUNC_PUSHHQ;
    req.setcode = 1;
    std::strcpy(req.code, "600000");
    req.bspnum = levels;
    return std::string(reinterpret_cast<const char*>(&req), sizeof(req));
}

// 936 is the GBK code page. The texts parsed here are plain ASCII, which has the same bytes in it.
IXJsonRef Json(const char* text)
{
    return IXJsonRef(JsonVariantFromBuffer(text, 936, 936));
}

// A stored snapshot answer with the snapshot and extension blocks and five levels.
std::string Snapshot(float now)
{
    // The blocks lie at 0 (head, 96 bytes), 96 (snapshot, 120), 216 (extension, 80) and 296 (five
    // levels of 20), 396 bytes in all. The tests below use these offsets directly.
    std::string ans(96 + 120 + 80 + 100, '\0');
    ans[0] = 1;
    ans[1] = 1;
    ans[5] = 5;
    std::memcpy(&ans[96 + offsetof(mp_hqinfo, Now)], &now, 4);
    // LB and HYZF have no counterpart in the push record built below, so 1.5 and 2.25 turning up
    // in a mask answer show that they were taken from the snapshot.
    float lb = 1.5f;
    std::memcpy(&ans[96 + offsetof(mp_hqinfo, LB)], &lb, 4);
    float hyzf = 2.25f;
    std::memcpy(&ans[216 + offsetof(mp_hqinfo_ext, HYZF)], &hyzf, 4);
    return ans;
}

// The result is a 99-byte record followed by 20 bytes for each level. The bids start at 50.0, far
// from the last price, so a level copied from the push is easy to tell from one that was there
// before.
std::string PushRecord(float now, uint32_t volume, int levels)
{
    mp_hqpush_ans p{};
    p.setcode = 1;
    std::strcpy(p.code, "600000");
    p.has_bspnum = static_cast<uint8_t>(levels);
    p.Now = now;
    p.Close = 9.9f;
    p.Volume = volume;
    p.TimeOfDay = 34215;
    std::string out(reinterpret_cast<const char*>(&p), sizeof(p));
    for (int i = 0; i < levels; ++i) {
        mp_bsp_level level{};
        level.BuyP = 50.0f + i;
        out.append(reinterpret_cast<const char*>(&level), sizeof(level));
    }
    return out;
}

// These addresses point at nothing. They work because the cache functions use a job as a mere
// identity; one that followed the pointer would crash here.
kiv::rudiv::IJob* JobAt(int n)
{
    return reinterpret_cast<kiv::rudiv::IJob*>(static_cast<uintptr_t>(0x1000 * n));
}

} // namespace

// The same code can mean different things by setcode: 000001 is an index under 1 and an ordinary
// stock under 0. The xs column is the number of decimals.
TEST(Level2Rules, DecimalsIndexesAndEligibility)
{
    struct Case {
        short setcode;
        const char* code;
        int xs;
        bool index;
    } cases[] = {
        {1, "600000", 2, false}, {1, "000001", 2, true}, {1, "880001", 2, true}, {1, "990001", 2, true},
        {1, "900901", 3, false}, {1, "201000", 3, false}, {1, "510050", 3, false}, {0, "131810", 3, false},
        {0, "399001", 2, true},  {0, "159915", 3, false}, {0, "000001", 2, false}, {0, "030001", 3, false},
        {0, "080001", 3, false}, {2, "420001", 3, false}, {1, "", 0, false},
    };
    for (auto c : cases) {
        EXPECT_EQ(GetXSFlag(c.setcode, c.code), c.xs) << c.setcode << " " << c.code;
        // An empty code has 0 decimals, and the index question is not put for it.
        if (*c.code) {
            EXPECT_EQ(IsABZs(c.code, c.setcode), c.index) << c.setcode << " " << c.code;
        }
    }
    // With target 4 and setcode 1 the accepted codes run from 001000 to 989999; the checks sit on
    // both ends and just outside the upper one.
    EXPECT_TRUE(IsL2Eligible(4, 1, "600000"));
    EXPECT_TRUE(IsL2Eligible(4, 1, "001000"));
    EXPECT_TRUE(IsL2Eligible(4, 1, "989999"));
    EXPECT_FALSE(IsL2Eligible(4, 1, "990000"));
    EXPECT_FALSE(IsL2Eligible(4, 1, "000001"));
    EXPECT_FALSE(IsL2Eligible(1, 1, "600000"));
    EXPECT_FALSE(IsL2Eligible(4, 0, "600000"));
}

TEST(Level2Translate, LocalRequestAndSourceAnswer)
{
    // The job ID is the largest 64-bit value, so a detour through a signed or floating-point
    // number would show. Requests and answers share the JobID, FuncID and Data envelope, which
    // lets the answer parser read the request back.
    std::string text = BuildL2LocalRequest(HQ_FUNC_TICK, 18446744073709551615ULL, TickReq(20, 1));
    tagL2AnsData parsed;
    ASSERT_TRUE(ParseL2AnsData(text.c_str(), parsed));
    EXPECT_TRUE(parsed.bHasJobID);
    EXPECT_EQ(parsed.nJobID, 18446744073709551615ULL);
    EXPECT_EQ(parsed.nFuncID, 4655);
    EXPECT_EQ(parsed.data.Member("code").Text(), "600000");
    EXPECT_EQ(parsed.data.Member("wantnum").Text(), "20");
    EXPECT_EQ(parsed.data.Member("startxh").Text(), "3");
    EXPECT_EQ(parsed.data.Member("has_attachinfo").Text(), "1");
    std::string push = BuildL2LocalRequest(HQ_FUNC_PUSHHQ, 7, PushReq(10));
    ASSERT_TRUE(ParseL2AnsData(push.c_str(), parsed));
    EXPECT_EQ(parsed.data.Member("has_bspnum").Text(), "10");
    // An empty string is the sign of failure, here for a request cut to 40 bytes and then for a
    // function that has no request to the source.
    EXPECT_EQ(BuildL2LocalRequest(HQ_FUNC_TICK, 7, TickReq(20, 1).substr(0, 40)), "");
    EXPECT_EQ(BuildL2LocalRequest(HQ_FUNC_HQINFO, 7, TickReq(20, 1)), "");

    EXPECT_FALSE(ParseL2AnsData("not json", parsed));
    // This is valid JSON but not an object, so it is refused like text that does not parse.
    EXPECT_FALSE(ParseL2AnsData("null", parsed));
    // A bad job ID does not fail the parse, so callers have to look at bHasJobID as well. It was
    // left true by the push request above, which shows that each parse sets it anew.
    ASSERT_TRUE(ParseL2AnsData(R"({"JobID":"-5","FuncID":4655})", parsed));
    EXPECT_FALSE(parsed.bHasJobID);
    ASSERT_TRUE(ParseL2AnsData(R"({"JobID":"12x","FuncID":4655})", parsed));
    EXPECT_FALSE(parsed.bHasJobID);
}

TEST(Level2Translate, AnswerMustMatchItsRequest)
{
    std::string out;
    IXJsonRef parsed;
    IXJsonRef data = Json("[]");
    EXPECT_TRUE(BuildL2Answer(4655, TickReq(5, 0), data, out, parsed));
    // An empty list still leaves room for one zeroed tick: 39 + 18 = 57.
    EXPECT_EQ(out.size(), 57u);
    EXPECT_FALSE(BuildL2Answer(4680, TickReq(5, 0), data, out, parsed)) << "another function's answer";
    // The bytes 2D 12 are 4653 in little-endian order, so request and answer agree here; it fails
    // because no answer can be built for that function.
    EXPECT_FALSE(BuildL2Answer(4653, std::string("\x2D\x12", 2) + std::string(40, '\0'), data, out, parsed));
    EXPECT_TRUE(BuildL2Answer(4680, PushReq(5), data, out, parsed));
    // 99 bytes and five levels of 20. The record is made at the length that the request asks for,
    // even though the source sent no data.
    EXPECT_EQ(out.size(), 199u);
    EXPECT_FALSE(BuildL2Answer(4655, "", data, out, parsed));
}

TEST(Level2Translate, TicksOldestFirst)
{
    // The fields vary on purpose: numbers as text, a fraction, a time with a leading zero, and a
    // last tick whose time, volume and status are all unusable.
    IXJsonRef data = Json(R"([{"transactionTime":9301500,"transactionPrice":"10.5","singleVolume":300.9,"transactionStatus":"S"},
                             {"transactionTime":"09301099","transactionPrice":10.4,"singleVolume":100,"transactionStatus":"B"},
                             {"transactionTime":93,"transactionPrice":10.3,"singleVolume":-1e30,"transactionStatus":"X"}])");
    std::string ans;
    ASSERT_TRUE(BuildL2TickAns(TickReq(20, 1), data, ans));
    // 39 + 3 * 18 + 120 = 213; the 120 bytes are the block that has_attachinfo asks for.
    ASSERT_EQ(ans.size(), 39u + 18 * 3 + 120);
    EXPECT_EQ(Get<int16_t>(ans, 29), 3);
    EXPECT_EQ(Get<int32_t>(ans, 31), 3);
    EXPECT_EQ(Get<int32_t>(ans, 35), 3);
    EXPECT_EQ(ans[28], 1);
    mp_tick oldest = Get<mp_tick>(ans, 39);
    // The unary plus makes a copy of the field. The 18-byte tick is packed, and the check macros
    // take references, which cannot bind to a packed field.
    EXPECT_EQ(+oldest.Time, 0);
    // -1e30 does not fit and is clamped to the smallest 32-bit value. The unreadable time became 0
    // and the unknown status -1.
    EXPECT_EQ(+oldest.Volume, INT32_MIN);
    EXPECT_EQ(+oldest.Flag, -1);
    mp_tick middle = Get<mp_tick>(ans, 57);
    // "09301099" is 09:30:10.99; the hundredths are dropped, which leaves 34210.
    EXPECT_EQ(+middle.Time, 34210);
    EXPECT_EQ(+middle.Flag, 0);
    mp_tick newest = Get<mp_tick>(ans, 75);
    EXPECT_EQ(+newest.Time, 34215);
    EXPECT_FLOAT_EQ(+newest.Price, 10.5f);
    EXPECT_EQ(+newest.Volume, 300);
    EXPECT_EQ(+newest.Flag, 1);
    // The attached block starts right after the ticks, at 39 + 3 * 18 = 93.
    EXPECT_EQ(ans[93 + 44], 2);
    EXPECT_EQ(ans[93 + 45], 1);

    ASSERT_TRUE(BuildL2TickAns(TickReq(20, 0), Json("[]"), ans));
    // The count at 29 is 0 although the record has room for one tick, so a reader has to go by the
    // count and not by the length.
    EXPECT_EQ(ans.size(), 57u);
    EXPECT_EQ(Get<int16_t>(ans, 29), 0);
    ASSERT_TRUE(BuildL2TickAns(TickReq(20, 0), Json(R"({"transactionTime":9301500})"), ans));
    EXPECT_EQ(Get<int16_t>(ans, 29), 1) << "an object is one tick";
    EXPECT_FALSE(BuildL2TickAns(TickReq(20, 0).substr(0, 30), Json("[]"), ans));
}

TEST(Level2Translate, OrderQueueCutToItsRoom)
{
    // The function at the front stays zero. This builder reads the setcode at 2 and the code at 4
    // and leaves the matching of functions to BuildL2Answer.
    std::string req(26, '\0');
    req[2] = 1;
    std::strcpy(&req[4], "600000");
    // 300 bids of 100, 200 and so on up to 30000, and five asks of 1000 to 5000.
    std::string bids, asks;
    for (int i = 0; i < 300; ++i)
        bids += (i ? "," : "") + std::to_string((i + 1) * 100);
    for (int i = 0; i < 5; ++i)
        asks += (i ? "," : "") + std::to_string((i + 1) * 1000);
    std::string text = R"({"buyList":[{"QUANTITY_":[)" + bids + R"(]}],"sellList":[{"QUANTITY_":[1]},{"QUANTITY_":[)" +
                       asks + "]}]}";
    std::string ans;
    ASSERT_TRUE(BuildL2QueueAns(req, Json(text.c_str()), ans));
    // A 40-byte head and 101 slots of two bytes, 242 in all. Bids and asks share the slots and the
    // bids come first, so 300 bids fill all 101 and leave none for the asks.
    ASSERT_EQ(ans.size(), 242u);
    EXPECT_EQ(Get<uint16_t>(ans, 36), 101);
    EXPECT_EQ(Get<uint16_t>(ans, 38), 0);
    // Quantities are stored in hundreds: the last slot holds the 101st bid, 10100 / 100 = 101.
    EXPECT_EQ(Get<uint16_t>(ans, 40 + 2 * 100), 101);

    text = R"({"buyList":[{"QUANTITY_":[200,300]}],"sellList":[{"QUANTITY_":[1]},{"QUANTITY_":[)" + asks + "]}]}";
    ASSERT_TRUE(BuildL2QueueAns(req, Json(text.c_str()), ans));
    EXPECT_EQ(Get<uint16_t>(ans, 36), 2);
    EXPECT_EQ(Get<uint16_t>(ans, 38), 5);
    EXPECT_EQ(Get<uint16_t>(ans, 40), 2);
    // Two bids take the slots at 40 and 42, so the first ask lands at 44 as 1000 / 100 = 10. The
    // earlier sell list with its single 1 is ignored.
    EXPECT_EQ(Get<uint16_t>(ans, 44), 10) << "asks of the last list follow the bids";
    EXPECT_STREQ(ans.c_str() + 2, "600000");

    // A buyList of the wrong type counts as an empty one and does not fail the answer.
    ASSERT_TRUE(BuildL2QueueAns(req, Json(R"({"buyList":"x","sellList":[]})"), ans));
    EXPECT_EQ(Get<uint16_t>(ans, 36), 0);
    EXPECT_EQ(Get<uint16_t>(ans, 38), 0);
}

TEST(Level2Translate, PushSnapshotBidsReversed)
{
    IXJsonRef data = Json(R"({"datetime":"20261214093015","preClosePrice":9.9,"openPrice":10,"highPrice":10.6,
        "lowPrice":9.8,"lastPrice":10.5,"volume":12345.7,"amount":1.5e6,"openInterest":0,"afterHoursVolume":7,
        "buyPrices":[10.0,10.1,10.2,10.3,10.4,10.41,10.42,10.43,10.44,10.45],"buyVolumes":[1,2,3,4,5,6,7,8,9,10],
        "sellPrices":[10.5,10.6,10.7,10.8,10.9],"sellVolumes":[11,12,13,14,15]})");
    std::string ans;
    IXJsonRef parsed;
    ASSERT_TRUE(BuildL2PushAns(PushReq(10), data, ans, parsed));
    ASSERT_EQ(ans.size(), 99u + 200);
    EXPECT_EQ(ans[24], 10);
    EXPECT_EQ(Get<int32_t>(ans, 35), 34215);
    // The fraction of 12345.7 is cut off, not rounded.
    EXPECT_EQ(Get<uint32_t>(ans, 67), 12345u);
    EXPECT_FLOAT_EQ(Get<float>(ans, 59), 10.5f);
    // The source gives its bids from the lowest to the highest but its asks best first. Turning
    // the bids round puts 10.45 with its volume 10 beside the best ask, 10.5.
    mp_bsp_level best = Get<mp_bsp_level>(ans, 99);
    EXPECT_FLOAT_EQ(+best.BuyP, 10.45f);
    EXPECT_EQ(+best.BuyV, 10u);
    EXPECT_FLOAT_EQ(+best.SellP, 10.5f);
    // Sixth from the end of the bids is 10.4. There are five asks, so this side of the level stays
    // zero.
    mp_bsp_level sixth = Get<mp_bsp_level>(ans, 99 + 20 * 5);
    EXPECT_FLOAT_EQ(+sixth.BuyP, 10.4f);
    EXPECT_FLOAT_EQ(+sixth.SellP, 0.0f);
    EXPECT_EQ(+sixth.SellV, 0u);
    ASSERT_TRUE(parsed.HasValue());

    // The snapshot as JSON text, a datetime too short, and no bids.
    IXJsonRef asText = Json(R"("{\"datetime\":\"0930\",\"lastPrice\":3,\"sellPrices\":[1]}")");
    ASSERT_TRUE(BuildL2PushAns(PushReq(5), asText, ans, parsed));
    EXPECT_EQ(ans.size(), 99u + 100);
    // The count follows the bids, so the single ask does not raise it, while the record still has
    // room for the five levels requested.
    EXPECT_EQ(ans[24], 0);
    EXPECT_EQ(Get<int32_t>(ans, 35), 0);
    EXPECT_FLOAT_EQ(Get<float>(ans, 59), 3.0f);
}

TEST(Level2Cache, MergedSequenceOnTheClock)
{
    tagL2StockCache cache;
    time_t t = 1'800'000'000;
    tagL2Decision first = L2DecideRequest(cache, false, JobAt(1), t, true);
    EXPECT_EQ(first.route, emL2Route::Send);
    EXPECT_TRUE(first.bTriggerPush);
    // The first request is in flight, so this one waits for its result, and the pending push is
    // not asked for twice.
    tagL2Decision second = L2DecideRequest(cache, false, JobAt(2), t, false);
    EXPECT_EQ(second.route, emL2Route::Hold);
    EXPECT_FALSE(second.bTriggerPush);

    // The server answers before the push: held back with the other job.
    std::string answer;
    tagL2Release release;
    // A result of true means that the answer must not go on yet. Its job joins the waiting list,
    // which now holds jobs 2 and 1.
    EXPECT_TRUE(L2OnServerAnswer(cache, false, JobAt(1), Snapshot(10.0f), t + 1, answer, release));
    ASSERT_EQ(cache.hq.aWaiting.size(), 2u);

    tagL2Release hq, mask;
    L2OnPushUpdate(cache, PushRecord(10.3f, 500, 10), Json(R"({"averageBuyPrice":10.1,"totalSellVolume":99})"), t + 1,
                   hq, mask);
    // Both jobs get the same body, the server's snapshot with the push laid over it: 10.3 replaces
    // 10.0.
    ASSERT_EQ(hq.aJobs.size(), 2u);
    EXPECT_FLOAT_EQ(Get<float>(hq.strBody, 96 + offsetof(mp_hqinfo, Now)), 10.3f);
    // The averages and totals are not in the push record built here; they come from the JSON
    // passed beside it.
    EXPECT_FLOAT_EQ(Get<float>(hq.strBody, 96 + offsetof(mp_hqinfo, BuyAvp)), 10.1f);
    EXPECT_EQ(Get<uint32_t>(hq.strBody, 96 + offsetof(mp_hqinfo, TotalSellv)), 99u);
    EXPECT_FLOAT_EQ(Get<float>(hq.strBody, 296), 50.0f) << "five stored levels from the push's ten";
    // Snapshot and mask jobs wait in separate lists, and no mask job was waiting.
    EXPECT_TRUE(mask.aJobs.empty());
    EXPECT_FALSE(cache.bPushPending);

    // Five seconds after the server, one after the push: from the cache.
    cache.tPush = t + 5;
    tagL2Decision cached = L2DecideRequest(cache, false, JobAt(3), t + 6, false);
    EXPECT_EQ(cached.route, emL2Route::Answer);
    // The whole stored answer, 96 + 120 + 80 + 100 bytes.
    EXPECT_EQ(cached.strAnswer.size(), 396u);
    // Ten seconds after the server with a push three seconds old: to the server again, and a push asked for.
    tagL2Decision again = L2DecideRequest(cache, false, JobAt(4), t + 11, false);
    EXPECT_EQ(again.route, emL2Route::Send);
    EXPECT_TRUE(again.bTriggerPush);
    // The server's answer with the push still pending is held back; nothing older than ten seconds stays held.
    EXPECT_TRUE(L2OnServerAnswer(cache, false, JobAt(4), Snapshot(11.0f), t + 12, answer, release));
    EXPECT_TRUE(L2ExpireHeld(cache, t + 21).empty());
    // The job has been held since t + 12, so it runs out at t + 22 and not at t + 21. It is
    // removed from the cache and handed to the caller, who has to end it.
    std::vector<tagL2HeldJob> expired = L2ExpireHeld(cache, t + 22);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].pJob, JobAt(4));
    // Giving up on the push clears the mark as well; while it stood, no new push would be asked
    // for.
    EXPECT_FALSE(cache.bPushPending);
}

TEST(Level2Cache, StaleInFlightMarkExpires)
{
    tagL2StockCache cache;
    time_t t = 1'800'000'000;
    L2DecideRequest(cache, true, JobAt(1), t, true);
    EXPECT_EQ(L2DecideRequest(cache, true, JobAt(2), t + 3, false).route, emL2Route::Hold);
    // Job 2 has waited since t + 3, exactly ten seconds. Job 1 was sent and not held, so it is not
    // in the list.
    EXPECT_EQ(L2ExpireHeld(cache, t + 13).size(), 1u);
    EXPECT_EQ(L2DecideRequest(cache, true, JobAt(3), t + 13, false).route, emL2Route::Send);
    // Without a push the server's answer goes on at once, and the waiting jobs get it too.
    cache.bPushPending = false;
    // Job 3 has just gone to the server, so job 5 is held behind it.
    L2DecideRequest(cache, true, JobAt(5), t + 13, false);
    std::string answer;
    tagL2Release release;
    // A mask answer is a 94-byte head, with the field bits in front, and then four bytes for each
    // bit set. Two bits are set here, hence the 8.
    std::string maskAns(94 + 8, '\0');
    uint32_t bits = 0x3;
    std::memcpy(maskAns.data(), &bits, 4);
    EXPECT_FALSE(L2OnServerAnswer(cache, true, JobAt(3), maskAns, t + 14, answer, release));
    EXPECT_EQ(answer, maskAns);
    // The one released job is number 5. Job 3 gets its answer through the return value false and
    // must not be in the list, or it would be answered twice.
    ASSERT_EQ(release.aJobs.size(), 1u);
    EXPECT_EQ(release.strBody, maskAns);
}

TEST(Level2Cache, OverlaysOnMaskAndSnapshot)
{
    std::string snap = Snapshot(10.0f);
    std::string push = PushRecord(10.7f, 800, 0);
    struct Case {
        uint32_t bits;
        size_t slot;
        float value;
    } cases[] = {{0x2, 94, 123.0f}, {0x1, 94, 9.9f}, {0x10, 94, 10.7f}, {0x40, 94, 1.5f}, {1u << 29, 94, 2.25f}};
    // With a single bit set, the field is the first value, at 94. Bit 0x2 keeps the server's
    // 123.0; 0x1 and 0x10 take Close and Now from the push; 0x40 and bit 29 take LB and HYZF from
    // the snapshot.
    for (auto c : cases) {
        std::string mask(94 + 4, '\0');
        std::memcpy(mask.data(), &c.bits, 4);
        float server = 123.0f;
        std::memcpy(&mask[94], &server, 4);
        L2ResetMarkHQ(mask, push, snap);
        EXPECT_FLOAT_EQ(Get<float>(mask, c.slot), c.value) << c.bits;
    }
    std::string mask(94 + 4, '\0');
    // The time is stored as an integer and not as a float like the fields above.
    uint32_t timeBit = 1u << 20;
    std::memcpy(mask.data(), &timeBit, 4);
    L2ResetMarkHQ(mask, push, snap);
    EXPECT_EQ(Get<int32_t>(mask, 94), 34215);

    // The two bits call for 8 bytes of values but 2 are there, so not even the first fits.
    std::string shortMask(96, '\0');
    uint32_t two = 0x3;
    std::memcpy(shortMask.data(), &two, 4);
    L2ResetMarkHQ(shortMask, push, snap); // values past the record are not written
    EXPECT_EQ(shortMask.size(), 96u);

    // The record claims ten levels, but the cut leaves room for two: 40 bytes after the first 99.
    std::string shortPush = PushRecord(10.7f, 800, 10).substr(0, 99 + 40);
    L2ResetHQInfoByPushHQ(snap, shortPush, IXJsonRef());
    EXPECT_FLOAT_EQ(Get<float>(snap, 296), 50.0f);
    EXPECT_FLOAT_EQ(Get<float>(snap, 316), 51.0f);
    // 336 is the third level of the snapshot, 296 + 2 * 20; it keeps its old zero.
    EXPECT_FLOAT_EQ(Get<float>(snap, 336), 0.0f) << "never more levels than the push holds";
}
