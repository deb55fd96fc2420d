/*
 * Drives one CMaintainData record against a fake owner that supplies the clock, the mode setting
 * and the server type, and collects the timers, requests and notices it is given. Answers are
 * built as byte strings, fed in through the Set methods and read back through the Get methods at
 * fixed offsets. Order matters: the mode setting is fixed before the record is made, and a
 * snapshot and a tick list must be held before a newer snapshot yields ticks and notices. Tests
 * move the owner's clock by hand, so time limits are checked without waiting.
 */
#include "SessionManager/HQDataMaintain/CMaintainData.h"
#include "SessionManager/HQDataMaintain/MarketTime.h"
#include "ix/CIXCommon.h"
#include "MaintainFixtures.h"
#include "tests/support/IconvOracle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

using namespace hqtest;

namespace {

constexpr uint32_t kToday = 20261214;

// Gives each test a new owner and the same zone and market table. Records are locals of the test
// body, so they are destroyed before the owner, which their destructor needs in order to
// unregister timers.
class Maintained : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseChinaTime();
        LoadTimeCfgFile("/nonexistent");
        SetDefaultTable();
        owner.now = Clock(kToday, 100000);
    }
    static void SetDefaultTable()
    {
        // Ranges hold minutes since midnight in pairs: 570 to 690 is 9:30 to 11:30, 780 to 900 is
        // 13:00 to 15:00. TotalMinutes has to agree with them, 120 + 120 = 240. Zeroing first
        // leaves the other entries of the table without ranges.
        std::memset(g_aMarketDefSvr, 0, sizeof(g_aMarketDefSvr));
        tagMARKETDEF& def = g_aMarketDefSvr[0];
        def.Ranges[0] = 570;
        def.Ranges[1] = 690;
        def.Ranges[2] = 780;
        def.Ranges[3] = 900;
        def.RangeNum = 2;
        def.TotalMinutes = 240;
    }
    // A record holding a first snapshot (Volume 1000) and a tick answer of `ticks` ticks.
    void Prime(CMaintainData* rec, int ticks, bool attach = false)
    {
        // Later expectations count from the volume of 1000 stored here. The ASSERT macros return
        // from the enclosing function, so this helper has to be void, and a failure ends the
        // helper, not the calling test.
        Snapshot snap(rec->GetCode().c_str(), rec->GetSetcode(), kToday);
        std::string ans = snap.Bytes();
        std::string req = HQReq(rec->GetCode().c_str(), rec->GetSetcode());
        ASSERT_TRUE(rec->SetHQInfo(req.data(), int(req.size()), ans.data(), int(ans.size()), HQ_FUNC_HQINFO));
        std::string treq = TickReq(rec->GetCode().c_str(), rec->GetSetcode(), 50, attach ? 1 : 0);
        std::string tans = TickAns(rec->GetCode().c_str(), rec->GetSetcode(), ticks, attach);
        ASSERT_TRUE(rec->SetTick(treq.data(), int(treq.size()), tans.data(), int(tans.size())));
    }
    bool Store(CMaintainData* rec, const Snapshot& snap, int kind)
    {
        // The kind picks the path: as HQ_FUNC_PUSHHQ a newer snapshot moves the record forward, as
        // HQ_FUNC_HQINFO it leaves a snapshot already held as it was.
        std::string ans = snap.Bytes();
        return rec->SetHQInfo(nullptr, 0, ans.data(), int(ans.size()), kind);
    }
    FakeOwner owner;
};

// The announced level count and the number of levels appended are separate, so a push can claim
// more or fewer than it carries. The first bid price is the volume divided by 100, 1200 giving
// 12.0, which tells a test which push the stored levels came from.
std::string Push(const char* code, int setcode, uint32_t volume, float now, int levels, int carried)
{
    mp_hqpush_ans push{};
    push.setcode = static_cast<int16_t>(setcode);
    std::strncpy(push.code, code, sizeof(push.code) - 1);
    push.has_bspnum = static_cast<uint8_t>(levels);
    push.Close = 10;
    push.Open = 10.1f;
    push.Max = 10.6f;
    push.Min = 9.8f;
    push.Now = now;
    push.Volume = volume;
    push.Amount = 123456;
    push.OpenInterest = 77;
    push.InOutFlag = 1;
    std::string out(reinterpret_cast<const char*>(&push), sizeof(push));
    for (int i = 0; i < carried; ++i) {
        mp_bsp_level level{};
        level.BuyP = static_cast<float>(volume) / 100 + i;
        level.BuyV = 900u + i;
        out.append(reinterpret_cast<const char*>(&level), sizeof(level));
    }
    return out;
}

// A null request fetches the whole list, and the count in its head gives the last index, num - 1.
// At least one tick must be held; with none the offset would fall inside the head.
mp_tick LastTick(CMaintainData* rec)
{
    std::string ans;
    rec->GetTick(nullptr, 0, ans);
    int16_t num = At<int16_t>(ans, offsetof(mp_tick_ans_head, num));
    return At<mp_tick>(ans, sizeof(mp_tick_ans_head) + sizeof(mp_tick) * (num - 1));
}

} // namespace

// A setting without a mode of its own, such as 5, ends up as mode 0. The intervals are sorted
// because timers come out by id, and duplicates count: mode 1 has two timers of 2 seconds.
TEST_F(Maintained, ModesAndTheirTimers)
{
    struct Case {
        int cfg;
        int mode;
        std::vector<unsigned> seconds;
    } cases[] = {
        {0, 0, {1, 2, 10}}, {5, 0, {1, 2, 10}}, {1, 1, {2, 2}}, {2, 2, {2, 10, 60}}, {-1, -1, {2}},
    };
    for (const Case& c : cases) {
        FakeOwner o;
        o.modeCfg = c.cfg;
        std::vector<unsigned> got;
        {
            Record rec(o, "600000", 1);
            EXPECT_EQ(rec->GetMode(), c.mode);
            for (const auto& [id, s] : o.timers)
                got.push_back(s);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, c.seconds) << c.cfg;
        }
        EXPECT_TRUE(o.timers.empty()) << "the destructor unregisters every timer";
    }
}

TEST_F(Maintained, FirstSnapshotThenTicksAndNotices)
{
    Record rec(owner, "600000", 1);
    Snapshot snap("600000", 1, kToday);
    std::string ans = snap.Bytes();
    std::string req = HQReq("600000", 1);
    ASSERT_TRUE(rec->SetHQInfo(req.data(), int(req.size()), ans.data(), int(ans.size()), HQ_FUNC_HQINFO));
    EXPECT_TRUE(owner.notices.empty()) << "a first snapshot posts nothing";
    std::string stored;
    ASSERT_TRUE(rec->GetReqInfo(CMaintainData::REQ_HQINFO, stored));
    mp_hqinfo_req completed = At<mp_hqinfo_req>(stored, 0);
    EXPECT_EQ(+completed.HasExtinfo, 1);
    EXPECT_EQ(+completed.Bspnum, 5);

    // Before the tick list is held, a newer snapshot is turned into nothing.
    snap.hq.Volume = 1100;
    // Though nothing is posted, this volume becomes the base for the next difference: the tick
    // made further down has volume 1150 - 1100 = 50, not the 150 it would have against the first
    // snapshot.
    ASSERT_TRUE(Store(rec.p, snap, HQ_FUNC_PUSHHQ));
    EXPECT_TRUE(owner.notices.empty());

    std::string treq = TickReq("600000", 1, 50, 0);
    std::string tans = TickAns("600000", 1, 3, false);
    ASSERT_TRUE(rec->SetTick(treq.data(), int(treq.size()), tans.data(), int(tans.size())));
    owner.now += 5;
    snap.hq.Volume = 1150;
    snap.hq.Now = 10.3f;
    snap.hq.InOutFlag = 1;
    std::vector<std::string> expected = {"HQINFOUpdate", "TickUpdate", "ZSTUpdate"};
    owner.modeCfg = 1; // no effect on an existing record
    ASSERT_TRUE(Store(rec.p, snap, HQ_FUNC_PUSHHQ));
    EXPECT_EQ(owner.notices, expected);
    // The notices' texts go up in GBK, the caller's code page.
    const std::vector<std::string> texts = {Iconv("GBK", "UTF-8", "基本行情数据更新"),
                                            Iconv("GBK", "UTF-8", "通知分笔数据更新"),
                                            Iconv("GBK", "UTF-8", "通知走势图更新")};
    EXPECT_EQ(owner.noticeTexts, texts);

    std::string ticks;
    rec->GetTick(nullptr, 0, ticks);
    EXPECT_EQ(At<int16_t>(ticks, offsetof(mp_tick_ans_head, num)), 4);
    EXPECT_EQ(ticks.size(), sizeof(mp_tick_ans_head) + 4 * sizeof(mp_tick));
    mp_tick tick = LastTick(rec.p);
    EXPECT_EQ(+tick.Volume, 50);
    EXPECT_FLOAT_EQ(+tick.Price, 10.3f);
    EXPECT_EQ(+tick.Flag, 1);
    // Tick times are seconds since midnight taken from the owner's clock, so 10:00:05 is 36005.
    EXPECT_EQ(+tick.Time, 10 * 3600 + 5);

    // The same volume again: stale, no notice, no tick.
    owner.notices.clear();
    ASSERT_TRUE(Store(rec.p, snap, HQ_FUNC_PUSHHQ));
    EXPECT_TRUE(owner.notices.empty());
}

TEST_F(Maintained, StarVolumesAndSynthesisedFlags)
{
    mp_hqinfo hq{};
    hq.Volume = 1000;
    hq.RestVol = 50;
    hq.PHVolume = 2000;
    // For 688001 with setcode 1 the result is Volume plus a hundredth of PHVolume and a hundredth
    // of RestVol: 1000 + 20 + 0.5. The DW form gives whole units. For 600000 the PHVolume part is
    // left out, and passing true leaves out RestVol as well. Code and setcode must both fit:
    // 688001 with setcode 0 gets no PHVolume part.
    EXPECT_FLOAT_EQ(CMaintainData::GetRealVolumeOfHQ(false, hq, "688001", 1), 1020.5f);
    EXPECT_EQ(CMaintainData::GetRealVolumeOfHQDW(false, hq, "688001", 1), 1020u);
    EXPECT_FLOAT_EQ(CMaintainData::GetRealVolumeOfHQ(false, hq, "600000", 1), 1000.5f);
    EXPECT_FLOAT_EQ(CMaintainData::GetRealVolumeOfHQ(true, hq, "600000", 1), 1000.0f);
    EXPECT_EQ(CMaintainData::GetRealVolumeOfHQDW(false, hq, "688001", 0), 1000u);
    // Converting NaN to an integer is undefined behaviour, so it has to be dropped before the
    // cast, leaving the plain 1000.
    hq.PHVolume = NAN;
    EXPECT_EQ(CMaintainData::GetRealVolumeOfHQDW(false, hq, "688001", 1), 1000u) << "no float from outside is UB";

    Record rec(owner, "688001", 1);
    Prime(rec.p, 1);
    Snapshot snap("688001", 1, kToday);
    snap.hq.Volume = 1100;
    snap.hq.PHVolume = 500;
    ASSERT_TRUE(Store(rec.p, snap, HQ_FUNC_PUSHHQ));
    // The tick holds the growth of the computed volume: 1100 + 500 / 100 = 1105, less the 1000
    // stored by Prime, is 105.
    mp_tick tick = LastTick(rec.p);
    EXPECT_EQ(+tick.Flag, 5);
    EXPECT_EQ(+tick.Volume, 105);
}

TEST_F(Maintained, NoTickForMarket44AfterTwentyPastThree)
{
    // The times lie one minute on either side of 15:20. Both records get the same newer snapshot,
    // so the clock alone decides whether a second tick is made.
    for (int hhmmss : {151900, 152100}) {
        FakeOwner o;
        o.modeCfg = -1;
        o.now = Clock(kToday, hhmmss);
        Record rec(o, "CL", 44);
        Snapshot snap("CL", 44, kToday);
        std::string ans = snap.Bytes();
        ASSERT_TRUE(rec->SetHQInfo(nullptr, 0, ans.data(), int(ans.size()), HQ_FUNC_HQINFO));
        std::string tans = TickAns("CL", 44, 1, false);
        ASSERT_TRUE(rec->SetTick(nullptr, 0, tans.data(), int(tans.size())));
        snap.hq.Volume = 2000;
        ASSERT_TRUE(Store(rec.p, snap, HQ_FUNC_PUSHHQ));
        std::string ticks;
        rec->GetTick(nullptr, 0, ticks);
        EXPECT_EQ(At<int16_t>(ticks, offsetof(mp_tick_ans_head, num)), hhmmss < 152000 ? 2 : 1) << hhmmss;
    }
}

TEST_F(Maintained, TickAnswerCutToWhatWasAskedFor)
{
    Record rec(owner, "600000", 1);
    Prime(rec.p, 200, true);
    std::string req = TickReq("600000", 1, 50, 1);
    std::string out;
    // A cut answer is a 39-byte head, 50 ticks of 18 bytes, the 120-byte attach block and 18
    // further bytes at the end: 39 + 900 + 120 + 18 = 1077. An answer that is not cut, as in the
    // loop below, lacks those last 18 bytes. The cut keeps the newest ticks, indexes 150 to 199,
    // oldest first.
    ASSERT_EQ(rec->GetTick(req.data(), int(req.size()), out), 1077);
    EXPECT_EQ(At<int16_t>(out, offsetof(mp_tick_ans_head, num)), 50);
    EXPECT_EQ(At<mp_tick>(out, 39).Time, 34200 + 150);
    EXPECT_EQ(At<mp_tick>(out, 39 + 18 * 49).Time, 34200 + 199);
    EXPECT_EQ(At<uint32_t>(out, 39 + 18 * 50 + offsetof(AttachInfo, HQDate)), 0x5A5A5A5Au); // the stored copy

    std::string without = TickReq("600000", 1, 50, 0);
    EXPECT_EQ(rec->GetTick(without.data(), int(without.size()), out), 57 + 900);
    // Asking for exactly what is held, for more, or for a negative number gives the whole list: 39
    // + 3600 + 120 = 3759 bytes.
    for (int16_t want : {200, 300, -5}) {
        std::string whole = TickReq("600000", 1, want, 1);
        EXPECT_EQ(rec->GetTick(whole.data(), int(whole.size()), out), 39 + 18 * 200 + 120) << want;
    }
    char small[16];
    EXPECT_EQ(rec->GetTick(nullptr, small, sizeof(small)), 39 + 18 * 200 + 120) << "length, nothing copied";
}

TEST_F(Maintained, MinutesAppendedUpToTheTradingMinute)
{
    // 9:39 is minute 579 of the day, 9 past the opening at 570, and trading minutes count from 1,
    // hence 10.
    owner.now = Clock(kToday, 93900); // trading minute 10
    Record rec(owner, "600000", 1);
    Prime(rec.p, 1);
    std::string zreq = ZSTReq("600000", 1);
    std::string zans = ZSTAns("600000", 1, 7, true);
    ASSERT_TRUE(rec->SetZST(zreq.data(), int(zreq.size()), zans.data(), int(zans.size())));
    EXPECT_FALSE(rec->SetZST(zreq.data(), int(zreq.size()), zans.data(), int(zans.size()))) << "held: ignored";
    Snapshot snap("600000", 1, kToday);
    snap.hq.Volume = 1100;
    ASSERT_TRUE(Store(rec.p, snap, HQ_FUNC_PUSHHQ)); // a newer snapshot extends the minutes
    std::string out;
    ASSERT_EQ(rec->GetZST(nullptr, out), 35 + 18 * 10 + 120);
    EXPECT_EQ(At<int16_t>(out, offsetof(mp_zst_ans_head, num)), 10);
    // Minutes 8 and 9 are filled in to close the gap: they repeat the price and carried bytes of
    // minute 7 with a volume of zero. Index i holds minute i + 1.
    for (int i = 7; i < 9; ++i) {
        mp_zst_unit unit = At<mp_zst_unit>(out, 35 + 18 * i);
        EXPECT_EQ(+unit.M, i + 1);
        EXPECT_EQ(+unit.NV, 0u);
        EXPECT_FLOAT_EQ(+unit.N, 10.06f);
        EXPECT_EQ(unit.Carried[3], 4);
    }
    mp_zst_unit last = At<mp_zst_unit>(out, 35 + 18 * 9);
    EXPECT_EQ(+last.M, 10);
    EXPECT_FLOAT_EQ(+last.N, 10.2f);
    EXPECT_FLOAT_EQ(+last.A, 10.15f);
    // The last minute takes the volume that the earlier ones do not account for: 1100 in the
    // snapshot less the 70 spread over the first seven.
    EXPECT_EQ(+last.NV, 1100u - 70u);
    EXPECT_EQ(At<uint32_t>(out, 35 + 180 + offsetof(AttachInfo, HQDate)), kToday);

    EXPECT_FALSE(rec->MakeZST(false)) << "at most once every two seconds unless forced";
    owner.now += 3;
    EXPECT_TRUE(rec->MakeZST(false));
}

TEST_F(Maintained, LastBarFollowsTheSnapshot)
{
    // The first four numbers go into the snapshot as Open, Max, Min and Now, the other four are
    // expected in the last bar. In the fourth case the open is 7, the close of the middle bar out
    // of 6, 7 and 8; the missing low takes that open, while high and last price stay as given.
    struct Case {
        float o, h, l, n;
        float open, high, low, close;
    } cases[] = {
        {10, 11, 9, 12, 10, 12, 9, 12},      // all prices there: high follows the last price
        {10, 0, 0, 9.5f, 10, 10, 9.5f, 9.5f}, // open there: missing ones take the open
        {0, 0, 0, 0, 7, 7, 7, 7},            // nothing there: the close of the bar before the last
        {0, 11, 0, 10.5f, 7, 11, 7, 10.5f},
    };
    for (const Case& c : cases) {
        FakeOwner o;
        o.modeCfg = -1;
        o.now = owner.now;
        Record rec(o, "600000", 1);
        Snapshot snap("600000", 1, kToday);
        // The multiplier arrives with the first snapshot and scales the bar's volume: 1200 * 2.5 =
        // 3000.
        snap.head.baseinfo.UseVolMultiplier = 1;
        snap.head.baseinfo.VolMultiplier = 2.5f;
        std::string ans = snap.Bytes();
        ASSERT_TRUE(rec->SetHQInfo(nullptr, 0, ans.data(), int(ans.size()), HQ_FUNC_HQINFO));
        mp_fxt_ans_head head{};
        head.num = 3;
        std::string fxt(reinterpret_cast<const char*>(&head), sizeof(head));
        for (int i = 0; i < 3; ++i) {
            mp_fxt_bar bar{};
            bar.close = 6.0f + i;
            fxt.append(reinterpret_cast<const char*>(&bar), sizeof(bar));
        }
        ASSERT_TRUE(rec->SetFXT(nullptr, 0, fxt.data(), int(fxt.size())));
        snap.hq.Open = c.o;
        snap.hq.Max = c.h;
        snap.hq.Min = c.l;
        snap.hq.Now = c.n;
        std::string tans = TickAns("600000", 1, 1, false);
        ASSERT_TRUE(rec->SetTick(nullptr, 0, tans.data(), int(tans.size())));
        snap.hq.Volume = 1200;
        ASSERT_TRUE(Store(rec.p, snap, HQ_FUNC_PUSHHQ));
        std::string out;
        rec->GetLastFXT(nullptr, out);
        mp_fxt_bar bar = At<mp_fxt_bar>(out, 33 + 36 * 2);
        EXPECT_FLOAT_EQ(+bar.open, c.open);
        EXPECT_FLOAT_EQ(+bar.high, c.high);
        EXPECT_FLOAT_EQ(+bar.low, c.low);
        EXPECT_FLOAT_EQ(+bar.close, c.close);
        EXPECT_EQ(+bar.volume, 3000u);
    }
}

TEST_F(Maintained, PushesMergedAndStalePushFallsBack)
{
    owner.modeCfg = 2;
    Record rec(owner, "600000", 1);
    Prime(rec.p, 1);
    ASSERT_EQ(rec->GetMode(), 2);
    std::string push = Push("600000", 1, 1200, 10.4f, 5, 5);
    owner.notices.clear();
    ASSERT_TRUE(rec->SetPushHQ(push.data(), int(push.size()), HQ_PUSH_QUOTE));
    std::string ans;
    rec->GetHQInfo(nullptr, ans);
    mp_hqinfo hq = At<mp_hqinfo>(ans, 96);
    EXPECT_EQ(+hq.Volume, 1200u);
    EXPECT_FLOAT_EQ(+hq.Max, 10.6f);
    EXPECT_EQ(+hq.OpenInterest, 77);
    EXPECT_FLOAT_EQ(At<mp_bsp_level>(ans, ans.size() - 100).BuyP, 12.0f);
    EXPECT_EQ(owner.notices.back(), "ZSTUpdate");

    // One hand behind: ignored. Three behind: back to refreshing.
    std::string older = Push("600000", 1, 1199, 10.4f, 0, 0);
    ASSERT_TRUE(rec->SetPushHQ(older.data(), int(older.size()), HQ_PUSH_QUOTE));
    EXPECT_EQ(rec->GetMode(), 2);
    std::string stale = Push("600000", 1, 1197, 10.4f, 0, 0);
    ASSERT_TRUE(rec->SetPushHQ(stale.data(), int(stale.size()), HQ_PUSH_QUOTE));
    EXPECT_EQ(rec->GetMode(), 0);
    // Falling back also asks for the tick list again, as a self-sent request with startxh 0. Both
    // late pushes still return true, because being stale does not make the data invalid.
    EXPECT_EQ(owner.Count(HQ_FUNC_TICK), 1);
    EXPECT_EQ(+At<int32_t>(owner.sent.back().body, offsetof(mp_tick_req, startxh)), 0);
    EXPECT_TRUE(owner.sent.back().selfSend);
    EXPECT_NE(owner.TimerOf(2), 0u);
}

TEST_F(Maintained, PushLevelsNeverPastWhatIsCarriedOrStored)
{
    owner.modeCfg = 2;
    Record rec(owner, "600000", 1);
    Prime(rec.p, 1);
    // The volume grows by 100 per case so that no push is ignored as stale. In the second case the
    // push's own levels would start at 14.0, yet the bid stays at 13.0 from the first push while
    // the volume moves to 1400.
    struct Case {
        int announced, carried;
        bool stored;
        float bestBid;
    } cases[] = {
        {10, 10, true, 13.0f}, // ten carried, five stored: five copied
        {7, 10, true, 13.0f},  // no valid level count: fields merged, levels kept
        {10, 5, false, 0},     // ten announced, five there: the push is dropped
        {5, 4, false, 0},
    };
    uint32_t volume = 1300;
    for (const Case& c : cases) {
        std::string push = Push("600000", 1, volume, 10.5f, c.announced, c.carried);
        EXPECT_EQ(rec->SetPushHQ(push.data(), int(push.size()), HQ_FUNC_PUSHHQ), c.stored);
        std::string ans;
        rec->GetHQInfo(nullptr, ans);
        // The size must stay the same whatever a push announces: 96 + 120 + 80 + 100 = 396, with
        // the five stored levels of 20 bytes starting at 296.
        ASSERT_EQ(ans.size(), 96u + 120 + 80 + 100);
        if (c.stored) {
            EXPECT_FLOAT_EQ(At<mp_bsp_level>(ans, 296).BuyP, c.bestBid);
            EXPECT_EQ(At<mp_hqinfo>(ans, 96).Volume, volume);
        }
        volume += 100;
    }
    std::string shortPush = Push("600000", 1, 5000, 10.5f, 0, 0).substr(0, 98);
    EXPECT_FALSE(rec->SetPushHQ(shortPush.data(), int(shortPush.size()), HQ_FUNC_PUSHHQ));
}

TEST_F(Maintained, RecordsThatDoNotHoldWhatTheyAnnounce)
{
    Record rec(owner, "600000", 1);
    Snapshot snap("600000", 1, kToday);
    std::string ans = snap.Bytes();
    EXPECT_FALSE(rec->SetHQInfo(nullptr, 0, ans.data(), int(ans.size()) - 1, HQ_FUNC_HQINFO));
    std::string bad = ans;
    bad[5] = static_cast<char>(200);
    EXPECT_FALSE(rec->SetHQInfo(nullptr, 0, bad.data(), int(bad.size()), HQ_FUNC_HQINFO));
    EXPECT_FALSE(rec->IsHQHeld());

    std::string ticks = TickAns("600000", 1, 3, true);
    EXPECT_FALSE(rec->SetTick(nullptr, 0, ticks.data(), int(ticks.size()) - 1));
    std::string negative = TickAns("600000", 1, 0, false);
    int16_t minus = -1;
    // A negative count makes the computed size smaller than the head, 39 - 18 = 21, so a test for
    // too few bytes would not catch it.
    std::memcpy(&negative[offsetof(mp_tick_ans_head, num)], &minus, 2);
    EXPECT_FALSE(rec->SetTick(nullptr, 0, negative.data(), int(negative.size())));
    std::string minutes = ZSTAns("600000", 1, 4, false);
    EXPECT_FALSE(rec->SetZST(nullptr, 0, minutes.data(), 35 + 18 * 3));
    EXPECT_FALSE(rec->IsTickHeld());
    EXPECT_FALSE(rec->IsZSTHeld());

    // A combined answer has a 94-byte head, the mask in its first four bytes, then a 4-byte value
    // for each set bit. Three bits need 106 bytes, and 102 are there.
    std::string mask(94 + 4 * 2, '\0');
    uint32_t bits = 0x7; // three bits, two values
    std::memcpy(mask.data(), &bits, 4);
    EXPECT_FALSE(rec->SetCombHQ(nullptr, 0, mask.data(), int(mask.size())));
    mp_fxt_ans_head head{};
    head.num = 2;
    std::string fxt(reinterpret_cast<const char*>(&head), sizeof(head));
    fxt.append(36, '\0');
    EXPECT_FALSE(rec->SetFXT(nullptr, 0, fxt.data(), int(fxt.size())));
}

TEST_F(Maintained, CombinedQuoteValuesFollowTheSnapshot)
{
    Record rec(owner, "600000", 1);
    // Values follow the head in ascending bit order with no gaps for unset bits, so these six lie
    // at 94, 98, 102, 106, 110 and 114. The 0x11 filler shows which ones the snapshot left alone.
    // The combined answer is stored first because the snapshot arriving after it rewrites the
    // values.
    uint32_t bits = (1u << 0) | (1u << 1) | (1u << 5) | (1u << 20) | (1u << 29) | (1u << 30);
    std::string mask(94 + 4 * 6, '\x11');
    std::memcpy(mask.data(), &bits, 4);
    ASSERT_TRUE(rec->SetCombHQ(nullptr, 0, mask.data(), int(mask.size())));
    Snapshot snap("600000", 1, kToday);
    snap.ext.HYZF = 3.5f;
    std::string ans = snap.Bytes();
    ASSERT_TRUE(rec->SetHQInfo(nullptr, 0, ans.data(), int(ans.size()), HQ_FUNC_HQINFO));
    std::string out;
    rec->GetCombHQ(nullptr, out);
    EXPECT_FLOAT_EQ(At<float>(out, 94), 10.0f);           // bit 0 close
    EXPECT_EQ(At<uint32_t>(out, 98), 0x11111111u);       // bit 1 kept
    EXPECT_EQ(At<uint32_t>(out, 102), 1000u);            // bit 5 volume
    EXPECT_EQ(At<uint32_t>(out, 106), 93000u);           // bit 20 time
    EXPECT_FLOAT_EQ(At<float>(out, 110), 3.5f);          // bit 29 from the extension block
    EXPECT_EQ(At<uint32_t>(out, 114), 0x11111111u);      // bit 30 kept
}

TEST_F(Maintained, PushSilenceFallsBackOnTheMinuteTimer)
{
    owner.modeCfg = 2;
    Record rec(owner, "600000", 1);
    Prime(rec.p, 1);
    std::string zreq = ZSTReq("600000", 1);
    std::string zans = ZSTAns("600000", 1, 2, false);
    ASSERT_TRUE(rec->SetZST(zreq.data(), int(zreq.size()), zans.data(), int(zans.size())));
    uint32_t zstTimer = owner.TimerOf(2);
    // Ten seconds without a push are tolerated, eleven are not. Falling back drops the held
    // minutes and requests minutes and ticks again.
    owner.now += 10;
    rec->OnTime(zstTimer);
    EXPECT_EQ(rec->GetMode(), 2);
    owner.now += 1;
    rec->OnTime(zstTimer);
    EXPECT_EQ(rec->GetMode(), 0);
    EXPECT_FALSE(rec->IsZSTHeld());
    EXPECT_EQ(owner.Count(HQ_FUNC_ZST), 1);
    EXPECT_EQ(owner.Count(HQ_FUNC_TICK), 1);
    uint32_t pushTimer = 0;
    // The fallback adds a second timer of 2 seconds, so asking by interval is ambiguous; the new
    // one is found by excluding the minutes' timer.
    for (const auto& [id, s] : owner.timers)
        if (s == 2 && id != zstTimer)
            pushTimer = id;
    ASSERT_NE(pushTimer, 0u);
    rec->OnTime(pushTimer);
    ASSERT_EQ(owner.sent.back().func, HQ_FUNC_PUSHHQ);
    EXPECT_EQ(owner.sent.back().body.size(), 37u);
    EXPECT_EQ(owner.sent.back().body[26], 5);
    EXPECT_EQ(+owner.sent.back().target, 0);
    EXPECT_FALSE(owner.sent.back().selfSend);
}

TEST_F(Maintained, SubscriptionAtMostEveryFiftyFiveSeconds)
{
    owner.modeCfg = 2;
    owner.serverType = 1;
    Record rec(owner, "600000", 1);
    Prime(rec.p, 1); // the tick answer subscribes
    ASSERT_EQ(owner.subscribeBodies.size(), 1u);
    EXPECT_EQ(owner.subscribeBodies[0],
              SubscribeDatasetHead() + "1,SC|2,CODE|3,LX|\r\n1|600000|1|\r\n");
    uint32_t subscribeTimer = owner.TimerOf(60);
    // After 54 seconds the callback sends nothing; one more second reaches the limit of 55.
    // Callbacks are invoked by hand, so the timer's own interval of 60 plays no part.
    owner.now += 54;
    rec->OnTime(subscribeTimer);
    EXPECT_EQ(owner.subscribeBodies.size(), 1u);
    owner.now += 1;
    rec->OnTime(subscribeTimer);
    EXPECT_EQ(owner.subscribeBodies.size(), 2u);
    // Moving on by 60 seconds keeps the limit from hiding the results of the next two calls.
    // Passing true sends a dataset without data rows, which is the third body; the code containing
    // '|' leaves the count at three.
    owner.now += 60;
    rec->ZiziVOSubscribe(1, "600000", 1, true);
    EXPECT_EQ(owner.subscribeBodies.back(), SubscribeDatasetHead() + "1,Unused|\r\n|\r\n");
    owner.now += 60;
    rec->ZiziVOSubscribe(1, "60|0000", 1, false);
    EXPECT_EQ(owner.subscribeBodies.size(), 3u) << "a code that would add fields is never sent";

    // Refreshes carry the extension flag and ten levels for server type 1.
    rec->OnTime(owner.TimerOf(10));
    ASSERT_EQ(owner.sent.back().func, HQ_FUNC_HQINFO);
    EXPECT_EQ(owner.sent.back().body[27], 1);
    EXPECT_EQ(owner.sent.back().body[31], 10);
    EXPECT_EQ(+owner.sent.back().target, 4);
}

TEST_F(Maintained, RefusedSubscriptionFallsBack)
{
    // A dataset without rows is accepted. One whose first row holds -3 and text that is no dataset
    // both end mode 2.
    const std::string answers[] = {
        SubscribeDatasetHead() + "1,Unused|\r\n|\r\n", // accepted
        IXHeaderText(3874, "ZiziVO.Subscribe") + "\r\n-3|refused|1|||\r\n1,Unused|\r\n|\r\n",
        std::string("not a dataset"),
    };
    for (int i = 0; i < 3; ++i) {
        FakeOwner o;
        o.modeCfg = 2;
        Record rec(o, "600000", 1);
        rec->ZiziVOSubscribeAns(0, answers[i].c_str(), int(answers[i].size()));
        EXPECT_EQ(rec->GetMode(), i == 0 ? 2 : 0) << i;
        // Mode 2 already has three timers, one of them of 2 seconds. A fallback keeps them and
        // adds one, so the size of four is what separates the cases.
        EXPECT_EQ(o.TimerOf(2) != 0 && o.timers.size() == 4, i != 0) << i;
    }
    FakeOwner o;
    o.modeCfg = 2;
    Record rec(o, "600000", 1);
    rec->ZiziVOSubscribeAns(5, answers[0].c_str(), int(answers[0].size()));
    EXPECT_EQ(rec->GetMode(), 0);
}

TEST_F(Maintained, RefreshPathKeepsTheStoredSnapshot)
{
    Record rec(owner, "600000", 1);
    Prime(rec.p, 1);
    Snapshot snap("600000", 1, kToday);
    // As a push, a volume this far above 1000 would add a tick. As a refresh it posts no
    // TickUpdate, and the read below still finds 1000.
    snap.hq.Volume = 5000;
    snap.ext.HYZF = 1.25f;
    owner.notices.clear();
    owner.noticeTexts.clear();
    ASSERT_TRUE(Store(rec.p, snap, HQ_FUNC_HQINFO));
    std::vector<std::string> expected = {"CombHQUpdate", "HQINFOUpdate", "ZSTUpdate"};
    EXPECT_EQ(owner.notices, expected);
    const std::vector<std::string> texts = {Iconv("GBK", "UTF-8", "掩码行情数据更新"),
                                            Iconv("GBK", "UTF-8", "基本行情数据更新"),
                                            Iconv("GBK", "UTF-8", "通知走势图更新")};
    EXPECT_EQ(owner.noticeTexts, texts);
    std::string ans;
    rec->GetHQInfo(nullptr, ans);
    EXPECT_EQ(At<mp_hqinfo>(ans, 96).Volume, 1000u);

    // A detached record sends and posts nothing.
    rec->DetachOwner();
    owner.notices.clear();
    // This snapshot is newer than the stored one, so an attached owner would get notices; without
    // an owner it is still accepted.
    ASSERT_TRUE(Store(rec.p, snap, HQ_FUNC_PUSHHQ));
    EXPECT_TRUE(owner.notices.empty());
    EXPECT_TRUE(owner.timers.empty());
}

namespace {

// An owner whose records are used from several threads at once.
class LockedOwner : public FakeOwner {
public:
    time_t GetLocalTime() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return now;
    }
    uint32_t RegisterTimer(unsigned nSeconds, kiv::mobile::IMBTimer* pTimer) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return FakeOwner::RegisterTimer(nSeconds, pTimer);
    }
    void UnRegisterTimer(uint32_t nTimerID) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        FakeOwner::UnRegisterTimer(nTimerID);
    }
    bool SendRedirect(uint16_t nFunc, const void* lpBody, int nLength, int nTarget, bool bSelfSend) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return FakeOwner::SendRedirect(nFunc, lpBody, nLength, nTarget, bSelfSend);
    }
    bool SendSubscribe(const char* lpszKey, const char* lpszBody, int nLength) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return FakeOwner::SendSubscribe(lpszKey, lpszBody, nLength);
    }
    void PostNotify(const char* lpszOperType, const char* lpszText, const char* lpszCode, int nSetcode) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        FakeOwner::PostNotify(lpszOperType, lpszText, lpszCode, nSetcode);
    }
    void Advance(int seconds)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        now += seconds;
    }

private:
    // Guards the clock and what the base class records. It is not recursive, so a base method
    // called while it is held must not call another of these overrides.
    std::mutex m_lock;
};

} // namespace

// Pushes from engine threads, timers from the core's tick and readers from the caller's thread on one record.
TEST_F(Maintained, PushesTimersAndReadersTogether)
{
    LockedOwner locked;
    locked.modeCfg = 2;
    locked.now = Clock(kToday, 100000);
    Record rec(locked, "600000", 1);
    Prime(rec.p, 5);
    std::string zreq = ZSTReq("600000", 1);
    std::string zans = ZSTAns("600000", 1, 3, true);
    ASSERT_TRUE(rec->SetZST(zreq.data(), int(zreq.size()), zans.data(), int(zans.size())));
    std::vector<uint32_t> timers; // read once, before the threads start
    for (const auto& [id, s] : locked.timers)
        timers.push_back(id);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run. One thread
    // sends the even volumes from 1000 to 1598, the other the odd ones up to 1599, so either can
    // fall behind the other and send stale pushes.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (uint32_t v = 0; v < 300; ++v) {
                std::string push = Push("600000", 1, 1000 + v * 2 + t, 10.0f + v * 0.01f, 5, 5);
                rec->SetPushHQ(push.data(), int(push.size()), v % 2 ? HQ_PUSH_QUOTE : HQ_FUNC_PUSHHQ);
            }
        });
    threads.emplace_back([&] {
        while (!stop) {
            for (uint32_t id : timers)
                rec->OnTime(id);
            locked.Advance(1);
        }
    });
    threads.emplace_back([&] {
        std::string out;
        std::string req = TickReq("600000", 1, 3, 1);
        while (!stop) {
            rec->GetHQInfo(nullptr, out);
            rec->GetTick(req.data(), int(req.size()), out);
            rec->GetZST(nullptr, out);
        }
    });
    // The pushing threads end by themselves, while the timer and reader loops run until stop is
    // set, so it is set between the joins. An ASSERT returning before this point would destroy
    // joinable threads, which terminates the process.
    threads[0].join();
    threads[1].join();
    stop = true;
    for (size_t i = 2; i < threads.size(); ++i)
        threads[i].join();
    std::string ans;
    EXPECT_GT(rec->GetHQInfo(nullptr, ans), 0);
}
