// The quote maintainer's pushes over real sockets: the loopback Inet server pushes quote (111) and queue (112)
// records to the real core's session through the engine's Inet client; the maintainer merges them into the
// maintained records, hands every watching view its own copy and drops the original, and a pushed quote that trails
// the held volume by two hands or more turns the record from pushes back to refreshing.
#include "peers/transport/RpcServer.h"
#include "tests/SessionManager/HQDataMaintain/MaintainerInetRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace qhtest;
using kiv::rudiv::IJob;
using loopkit::rpcwire::ChainHeader;
using loopkit::rpcwire::RouteHeader;
using loopkit::rpcwire::Section;

namespace {

const char* const kPushMode =
    R"({"Public":{"UserPath":"user","UseHQDataMaintain":1},"HQ":{"HQMaintainMode":2}})";

// A push event the core's queue handed out, job released.
struct PushCopy {
    std::string strClass;
    int nJobType = -1;
    int nPushType = -1;
    std::string strJobData;
    std::string strBody;
};

// The core over an Inet home whose server answers from a made-up market, one logged-in quote session, and the
// maintainer on an injected clock in the market's trading day, with 600000 maintained and its snapshot and ticks
// held.
class MaintainerPushInet : public ::testing::Test, protected MaintainerInetRig {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartCore(kPushMode));
        ASSERT_TRUE(market.SetQuote(1, "600000", 10.5f, 4000, 7));
        ASSERT_EQ(maintainer->SetOpt("SubscribeStock", "600000", 1, 0), 0);
        Quoted(HQ_FUNC_HQINFO, hqtest::HQReq("600000", 1)); // also binds the session
        Quoted(HQ_FUNC_ZST, hqtest::ZSTReq("600000", 1));
        Quoted(HQ_FUNC_TICK, hqtest::TickReq("600000", 1, 5, 0));
        record = maintainer->GetMaintainPrt("600000,1");
        ASSERT_NE(record.Get(), nullptr);
        ASSERT_TRUE(record->IsHQHeld() && record->IsZSTHeld() && record->IsTickHeld());
        ASSERT_EQ(record->GetMode(), 2);
    }
    void TearDown() override
    {
        record = static_cast<CMaintainData*>(nullptr);
        StopCore();
    }

    // Sends the request and waits until its answer has come back.
    void Quoted(int nFunc, const std::string& body)
    {
        const size_t nBefore = nAnswers;
        Quote(nFunc, body);
        EXPECT_TRUE(waiter.Until([&] {
            Drain();
            return nAnswers > nBefore;
        }));
    }
    // Takes every event off the core's queue: quote answers are counted, pushes kept.
    void Drain()
    {
        kiv::mobile::tagEventInfo event{};
        while (static_cast<CKIVSSManager*>(core->GetSessionManager())->PopEvent(event)) {
            if (IJob* pJob = event.pJob) {
                const char* lpszClass = nullptr;
                pJob->Get("ObjClsName", &lpszClass);
                const std::string cls = lpszClass ? lpszClass : "";
                if (event.nEventType == 16 && cls == "CTAJob_Redirect")
                    ++nAnswers;
                if (event.nEventType == 23) {
                    PushCopy copy;
                    copy.strClass = cls;
                    pJob->Get("JobType", &copy.nJobType);
                    pJob->Get("PushType", &copy.nPushType);
                    const char* lpszData = nullptr;
                    pJob->Get("JobDataString", &lpszData);
                    copy.strJobData = lpszData ? lpszData : "";
                    const unsigned char* lpBody = nullptr;
                    int nLength = 0;
                    pJob->Get("Body", &lpBody, &nLength);
                    copy.strBody.assign(reinterpret_cast<const char*>(lpBody), lpBody && nLength > 0 ? nLength : 0);
                    pushes.push_back(copy);
                }
                pJob->Release();
            }
            event = {};
        }
    }
    // Waits until the push events number at least n; false when they never do.
    bool PushesReach(size_t n)
    {
        return waiter.Until([&] {
            Drain();
            return pushes.size() >= n;
        });
    }
    // The market's record of a function for a stock, as the server would push it.
    std::string MarketRecord(uint16_t wFunc, const char* lpszCode, int nSetcode)
    {
        const std::string request =
            wFunc == HQ_FUNC_PUSHHQ ? PushQuoteReq(lpszCode, nSetcode) : hqtest::HQReq(lpszCode, nSetcode);
        std::string answer;
        EXPECT_TRUE(market.Answer(wFunc, request, answer));
        return answer;
    }
    const loopkit::tagINETREQUEST* LastSent(uint16_t wFunc)
    {
        lastSent = inet->server->Redirects(wFunc);
        return lastSent.empty() ? nullptr : &lastSent.back();
    }

    SmartPtr<CMaintainData> record;
    size_t nAnswers = 0;
    std::vector<PushCopy> pushes;
    std::vector<loopkit::tagINETREQUEST> lastSent;
};

std::string ViewOf(const std::string& view)
{
    return R"({"ViewID": ")" + view + R"("})";
}

TEST_F(MaintainerPushInet, EveryWatchingViewGetsItsOwnCopyOfAPushAndTheOriginalIsDropped)
{
    ASSERT_EQ(maintainer->SetOpt("MoreSubscribeStock", "viewA", R"([{"CODE":"600000","SC":1,"LX":0}])"), 0);
    ASSERT_EQ(maintainer->SetOpt("MoreSubscribeStock", "viewB", R"([{"CODE":"600000","SC":1,"LX":0}])"), 0);
    ASSERT_EQ(maintainer->SetOpt("MoreSubscribeStock", "viewC", R"([{"CODE":"000001","SC":0,"LX":0}])"), 0);

    ASSERT_TRUE(market.SetQuote(1, "600000", 10.8f, 4100, 8));
    const std::string quote = Section(MarketRecord(HQ_FUNC_PUSHHQ, "600000", 1));
    const std::string queue = Section(MarketRecord(HQ_FUNC_QUEUE, "600000", 1));
    const std::string other = Section(MarketRecord(HQ_FUNC_PUSHHQ, "000001", 0));
    struct Case {
        const char* name;
        uint16_t wFrame;
        std::string header;
        std::string body; // the pushed content: a 16-bit length, then the record
        const char* lpszClass;
        int nKind;
        std::set<std::string> views;
    };
    const Case cases[] = {
        {"a quote of a maintained stock", 200, RouteHeader(111), quote, "CTAJob_PushingX7ByRoute", 111,
         {ViewOf("viewA"), ViewOf("viewB")}},
        {"its queue", 200, RouteHeader(112), queue, "CTAJob_PushingX7ByRoute", 112,
         {ViewOf("viewA"), ViewOf("viewB")}},
        {"a quote of a stock only one view watches", 200, RouteHeader(111), other, "CTAJob_PushingX7ByRoute", 111,
         {ViewOf("viewC")}},
        {"a quote in a chain frame", 202, ChainHeader(5, 111), quote, "CTAJob_PushingX7ByChain", 111,
         {ViewOf("viewA"), ViewOf("viewB")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t nBefore = pushes.size();
        ASSERT_EQ(inet->server->Push(c.wFrame, c.header + c.body), 1);
        ASSERT_TRUE(PushesReach(nBefore + c.views.size()));
        std::set<std::string> views;
        for (size_t i = nBefore; i < pushes.size(); i++) {
            const PushCopy& copy = pushes[i];
            EXPECT_EQ(copy.strClass, c.lpszClass);
            EXPECT_EQ(copy.nJobType, 5);
            EXPECT_EQ(copy.nPushType, c.nKind);
            EXPECT_EQ(copy.strBody, c.body) << "the body as received, its length included";
            views.insert(copy.strJobData);
        }
        EXPECT_EQ(views, c.views) << "one copy per watching view and nothing else";
    }
    EXPECT_FLOAT_EQ(HeldNow("600000", 1), 10.8f) << "the pushed quote was merged into the held snapshot";
    std::string held;
    record->GetQueue(held);
    EXPECT_EQ(held, queue.substr(2)) << "the pushed queue is held";
    EXPECT_EQ(maintainer->GetMaintainPrt("000001,0").Get(), nullptr) << "a stock that is not maintained keeps nothing";
    EXPECT_EQ(record->GetMode(), 2) << "pushes that move forward keep the record on pushes";
}

// A pushed quote behind the held one: one hand is only ignored, two or more turn the record to refreshing, which
// asks the server again for the minutes and for the ticks from the start.
TEST_F(MaintainerPushInet, AQuotePushedFarBehindTheHeldOneTurnsTheRecordToRefreshing)
{
    ASSERT_EQ(maintainer->SetOpt("MoreSubscribeStock", "viewA", R"([{"CODE":"600000","SC":1,"LX":0}])"), 0);
    struct Case {
        const char* name;
        uint32_t dwVolume;
        int nMode;
    };
    const Case cases[] = {
        {"one hand behind", 3999, 2},
        {"three hands behind", 3997, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t nMinutes = Sent(HQ_FUNC_ZST);
        const size_t nTicks = Sent(HQ_FUNC_TICK);
        ASSERT_TRUE(market.SetQuote(1, "600000", 10.4f, c.dwVolume, 7));
        const size_t nBefore = pushes.size();
        ASSERT_EQ(inet->server->Push(200, RouteHeader(111) + Section(MarketRecord(HQ_FUNC_PUSHHQ, "600000", 1))), 1);
        ASSERT_TRUE(PushesReach(nBefore + 1)) << "the view's copy shows the push was handled";
        EXPECT_EQ(record->GetMode(), c.nMode);
        if (c.nMode == 2) {
            EXPECT_TRUE(record->IsZSTHeld() && record->IsTickHeld());
            EXPECT_EQ(Sent(HQ_FUNC_ZST), nMinutes);
            EXPECT_EQ(Sent(HQ_FUNC_TICK), nTicks);
            continue;
        }
        ASSERT_TRUE(waiter.Until([&] {
            return Sent(HQ_FUNC_ZST) > nMinutes &&
                   Sent(HQ_FUNC_TICK) > nTicks;
        })) << "minutes and ticks are asked for again";
        const loopkit::tagINETREQUEST* pTicks = LastSent(HQ_FUNC_TICK);
        ASSERT_NE(pTicks, nullptr);
        mp_tick_req ticks{};
        ASSERT_GE(pTicks->m_frame.m_strBody.size(), sizeof ticks);
        memcpy(&ticks, pTicks->m_frame.m_strBody.data(), sizeof ticks);
        EXPECT_EQ(int32_t{ticks.startxh}, 0) << "the ticks from the start";
        EXPECT_STREQ(ticks.code, "600000");
        // The answers to the record's own requests are stored again.
        EXPECT_TRUE(waiter.Until([&] { return record->IsZSTHeld() && record->IsTickHeld(); }));
    }
}

} // namespace
