// The quote maintainer over real sockets: the real core's session opens through the engine's Inet client against
// the loopback Inet server, whose made-up market answers the redirected quote functions and whose named calls take
// the subscriptions. What reaches the server is read from the server's record of requests.
#include "tests/SessionManager/HQDataMaintain/MaintainerInetRig.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qhtest;
using kiv::rudiv::IJob;

namespace {

constexpr uint32_t kDay = 20240517;

// One quote answer copied out of its job, so it stays valid after the job is released. A value of
// 0 in nFunc with an empty body is also what Quoted hands back when no answer came in time.
struct QuoteAnswer {
    int nFunc = 0;
    std::string strBody;
};

// The core over an Inet home whose server answers from a made-up market, with one logged-in session; the
// maintainer on an injected clock in the market's trading day.
class MaintainerInet : public ::testing::Test, protected MaintainerInetRig {
protected:
    // Events left over from start-up are drained here, so the first Quoted call cannot take one of
    // them for its own answer.
    void Start(const char* lpszSysCfg)
    {
        ASSERT_NO_FATAL_FAILURE(StartCore(lpszSysCfg));
        Answers();
    }
    void TearDown() override { StopCore(); }

    // The quote answers in the core's queue (notices left out), jobs released.
    std::vector<QuoteAnswer> Answers()
    {
        std::vector<QuoteAnswer> answers;
        kiv::mobile::tagEventInfo event{};
        // Draining is destructive: events that are not returned are gone too, so a caller that
        // needs several answers has to collect them across calls, as Quoted does.
        while (static_cast<CKIVSSManager*>(core->GetSessionManager())->PopEvent(event)) {
            const char* lpszClass = nullptr;
            if (event.pJob)
                event.pJob->Get("ObjClsName", &lpszClass);
            // Both tests are needed, because the records' update notices carry type 16 as well.
            // The class name stays null when the job does not give one, so it is tested before
            // strcmp reads it.
            if (event.nEventType == 16 && lpszClass && strcmp(lpszClass, "CTAJob_Redirect") == 0) {
                QuoteAnswer answer;
                event.pJob->Get("ReqNo", &answer.nFunc);
                const unsigned char* lpBody = nullptr;
                int nLength = 0;
                event.pJob->Get("Body", &lpBody, &nLength);
                // The body is copied while the job is still held, ahead of the Release below. A
                // null body or a length of 0 or less gives an empty string.
                answer.strBody.assign(reinterpret_cast<const char*>(lpBody), lpBody && nLength > 0 ? nLength : 0);
                answers.push_back(answer);
            }
            if (event.pJob)
                event.pJob->Release();
            event = {};
        }
        return answers;
    }
    // Sends the request and waits for its answer.
    QuoteAnswer Quoted(int nFunc, const std::string& body, const char* lpszJobData = nullptr)
    {
        Quote(nFunc, body, lpszJobData);
        std::vector<QuoteAnswer> answers;
        // Each poll empties the queue again, and the wait ends with the first poll that finds an
        // answer. Further answers found in the same poll are dropped, so requests should be made
        // one at a time.
        EXPECT_TRUE(waiter.Until([&] {
            for (QuoteAnswer& answer : Answers())
                answers.push_back(answer);
            return !answers.empty();
        }));
        return answers.empty() ? QuoteAnswer() : answers.front();
    }
    // The bodies of the subscription calls the server received.
    std::vector<std::string> Subscriptions()
    {
        std::vector<std::string> bodies;
        // The terminating zero is part of the comparison: 16 characters plus the zero make 17, so
        // a longer name that merely starts with this one does not match.
        const std::string name = std::string("ZiziVO.Subscribe") + '\0';
        for (const loopkit::tagINETREQUEST& request : inet->server->Requests(9803))
            if (request.m_frame.m_strOptions.compare(0, name.size(), name) == 0)
                bodies.push_back(request.m_frame.m_strBody);
        return bodies;
    }
};

TEST_F(MaintainerInet, DisabledEveryRequestReachesTheServer)
{
    // The UseHQDataMaintain key is left out, which keeps the maintainer off. SetOpt still returns
    // 0 below, so it is the count of 0 at the end that shows the stock was not taken.
    Start(R"({"Public":{"UserPath":"user"}})");
    EXPECT_EQ(maintainer->SetOpt("SubscribeStock", "600000", 1, 0), 0);
    const std::string request = hqtest::HQReq("600000", 1);
    const QuoteAnswer first = Quoted(HQ_FUNC_HQINFO, request);
    const QuoteAnswer second = Quoted(HQ_FUNC_HQINFO, request);
    EXPECT_EQ(first.strBody, second.strBody);
    EXPECT_EQ(Sent(HQ_FUNC_HQINFO), 2u);
    EXPECT_EQ(maintainer->GetOpt("SubsrcibeNum"), 0);
}

TEST_F(MaintainerInet, TheCurrentStocksSnapshotIsHeldAndAnsweredWithoutTheServer)
{
    Start(R"({"Public":{"UserPath":"user","UseHQDataMaintain":1}})");
    ASSERT_EQ(maintainer->SetOpt("SubscribeStock", "600000", 1, 0), 0);
    // A request without the quote block goes out asking for it and for the extension.
    std::string bare = hqtest::HQReq("600000", 1);
    // The request is a raw byte string in the layout of mp_hqinfo_req, so one flag is cleared by
    // its offset. The server must then receive a 1 in the same place, or its answer would bring no
    // snapshot to hold.
    bare[offsetof(mp_hqinfo_req, HasHQinfo)] = 0;
    const QuoteAnswer first = Quoted(HQ_FUNC_HQINFO, bare);
    ASSERT_EQ(Sent(HQ_FUNC_HQINFO), 1u);
    const std::string sent = inet->server->Redirects(HQ_FUNC_HQINFO)[0].m_frame.m_strBody;
    EXPECT_EQ(sent[offsetof(mp_hqinfo_req, HasHQinfo)], 1);
    EXPECT_EQ(sent[offsetof(mp_hqinfo_req, HasExtinfo)], 1);
    // The sum is 396 bytes. The quote block starts after the first 96, the offset at which the
    // push test below reads it, and the last term is five levels of 20 bytes each.
    ASSERT_EQ(first.strBody.size(), 96u + 120u + 80u + 5u * 20u);
    ASSERT_TRUE(maintainer->GetMaintainPrt("600000,1")->IsHQHeld());

    struct Case {
        const char* name;
        int nFunc;
        std::string body;
        const char* lpszJobData;
        bool bReachesServer;
    };
    // The cases share one held snapshot and run in order. Sends of the quote function stay at 1
    // after the first case, then go to 2 and 3; the tick case is counted under its own function.
    const Case cases[] = {
        {"the held snapshot", HQ_FUNC_HQINFO, hqtest::HQReq("600000", 1), nullptr, false},
        {"a caller that wants the server's own answer", HQ_FUNC_HQINFO, hqtest::HQReq("600000", 1),
         R"({"NoUpdate":"1"})", true},
        {"a stock no view watches", HQ_FUNC_HQINFO, hqtest::HQReq("600001", 1), nullptr, true},
        {"a hundred ticks", HQ_FUNC_TICK, hqtest::TickReq("600000", 1, 100, 0), nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t nSent = Sent(uint16_t(c.nFunc));
        const QuoteAnswer answer = Quoted(c.nFunc, c.body, c.lpszJobData);
        EXPECT_EQ(answer.nFunc, c.nFunc);
        EXPECT_FALSE(answer.strBody.empty());
        EXPECT_EQ(Sent(uint16_t(c.nFunc)), nSent + (c.bReachesServer ? 1 : 0));
        if (!c.bReachesServer) {
            EXPECT_EQ(answer.strBody, first.strBody);
        }
    }
    EXPECT_FALSE(maintainer->GetMaintainPrt("600000,1")->IsTickHeld()) << "a hundred ticks are not kept";
}

TEST_F(MaintainerInet, APushedQuoteAnswerUpdatesTheRecordAndIsConsumed)
{
    Start(R"({"Public":{"UserPath":"user","UseHQDataMaintain":1}})");
    ASSERT_EQ(maintainer->SetOpt("SubscribeStock", "600000", 1, 0), 0);
    Quoted(HQ_FUNC_HQINFO, hqtest::HQReq("600000", 1));
    ASSERT_TRUE(maintainer->GetMaintainPrt("600000,1")->IsHQHeld());

    ASSERT_TRUE(market.SetQuote(1, "600000", 12.5f, 3000, 12));
    // Quote is used rather than Quoted, because the maintainer consumes this answer: waiting for
    // it in the queue would only run into the time limit.
    Quote(HQ_FUNC_PUSHHQ, PushQuoteReq("600000", 1));
    const std::string request = hqtest::HQReq("600000", 1);
    ASSERT_TRUE(waiter.Until([&] { return HeldNow("600000", 1) == 12.5f; }))
        << "the pushed price reached the held snapshot";
    EXPECT_GE(Sent(HQ_FUNC_PUSHHQ), 1u);
    // This also empties the queue, so the Quoted call below sees only its own answer.
    for (const QuoteAnswer& answer : Answers())
        EXPECT_NE(answer.nFunc, HQ_FUNC_PUSHHQ) << "the pushed quote's answer stays with the maintainer";

    const QuoteAnswer local = Quoted(HQ_FUNC_HQINFO, request);
    mp_hqinfo hq{};
    ASSERT_GE(local.strBody.size(), 96u + sizeof hq);
    memcpy(&hq, local.strBody.data() + 96, sizeof hq);
    EXPECT_EQ(float{hq.Now}, 12.5f) << "the local answer carries the pushed price";
    // Still the one request that fetched the first snapshot; the new price came in through the
    // push function alone.
    EXPECT_EQ(Sent(HQ_FUNC_HQINFO), 1u);
}

TEST_F(MaintainerInet, TheLastViewLeavingUnsubscribesItsStocks)
{
    Start(R"({"Public":{"UserPath":"user","UseHQDataMaintain":1}})");
    Quoted(HQ_FUNC_HQINFO, hqtest::HQReq("600000", 1)); // binds the session
    const char* lpszRows = R"([{"CODE":"600000","SC":1,"LX":1}])";
    ASSERT_EQ(maintainer->SetOpt("MoreSubscribeStock", "viewA", lpszRows), 0);
    ASSERT_TRUE(waiter.Until([&] { return Subscriptions().size() == 1; }));
    EXPECT_NE(Subscriptions()[0].find("600000|1|1|0|1|1|"), std::string::npos);
    // viewB joins before viewA leaves, so 600000 stays watched throughout, and it is the last
    // empty list that takes it from one watcher to none.
    ASSERT_EQ(maintainer->SetOpt("MoreSubscribeStock", "viewB", lpszRows), 0);
    ASSERT_EQ(maintainer->SetOpt("MoreSubscribeStock", "viewA", "[]"), 0);
    ASSERT_EQ(maintainer->SetOpt("MoreSubscribeStock", "viewB", "[]"), 0);
    // Waiting for two or more, not exactly two, lets a surplus call through to the exact count
    // below, where it is reported.
    ASSERT_TRUE(waiter.Until([&] { return Subscriptions().size() >= 2; }));
    const std::vector<std::string> bodies = Subscriptions();
    ASSERT_EQ(bodies.size(), 2u) << "the second view and the first leaving send nothing";
    // Same row as on subscribing except for the sixth field, which goes from 1 to 0.
    EXPECT_NE(bodies[1].find("600000|1|1|0|1|0|"), std::string::npos) << bodies[1];
}

} // namespace

namespace {

// The made-up market's answers read back through the client's own record layouts, and the requests it refuses.
TEST(InetQuoteMarketAnswers, AnswersFitTheRecordsAndBadRequestsAreRefused)
{
    loopkit::CInetQuoteMarket market;
    market.SetClock(kDay, 93500);
    ASSERT_TRUE(market.SetQuote(1, "600000", 10.5f, 4000, 7));
    std::string answer;

    ASSERT_TRUE(market.Answer(HQ_FUNC_HQINFO, hqtest::HQReq("600000", 1), answer));
    ASSERT_EQ(HQInfoAnsLength(reinterpret_cast<const unsigned char*>(answer.data()), int(answer.size())),
              int(answer.size()));
    mp_hqinfo_ans_head head{};
    mp_hqinfo hq{};
    memcpy(&head, answer.data(), sizeof head);
    memcpy(&hq, answer.data() + sizeof head, sizeof hq);
    EXPECT_STREQ(head.baseinfo.code, "600000");
    EXPECT_EQ(head.Bspnum, 5);
    EXPECT_EQ(uint32_t{hq.HQDate}, kDay);
    EXPECT_EQ(float{hq.Now}, 10.5f);
    EXPECT_EQ(uint32_t{hq.Volume}, 4000u);

    ASSERT_TRUE(market.Answer(HQ_FUNC_TICK, hqtest::TickReq("600000", 1, 5, 1), answer));
    mp_tick_ans_head ticks{};
    memcpy(&ticks, answer.data(), sizeof ticks);
    EXPECT_EQ(int{ticks.num}, 5) << "the latest five of seven";
    EXPECT_EQ(answer.size(), sizeof ticks + 5 * sizeof(mp_tick) + sizeof(AttachInfo));
    mp_tick last{};
    // Skips four ticks to read the fifth and newest; its Volume of 7 matches the seven ticks set
    // above, so the answer ends where the market's list ends.
    memcpy(&last, answer.data() + sizeof ticks + 4 * sizeof(mp_tick), sizeof last);
    EXPECT_EQ(int32_t{last.Volume}, 7);

    ASSERT_TRUE(market.Answer(HQ_FUNC_ZST, hqtest::ZSTReq("600000", 1), answer));
    mp_zst_ans_head minutes{};
    memcpy(&minutes, answer.data(), sizeof minutes);
    EXPECT_EQ(answer.size(), sizeof minutes + size_t(minutes.num) * sizeof(mp_zst_unit));

    mp_hqpush_req push{};
    push.function = HQ_FUNC_PUSHHQ;
    push.setcode = 1;
    std::strncpy(push.code, "600000", sizeof push.code - 1);
    push.bspnum = 10;
    ASSERT_TRUE(market.Answer(HQ_FUNC_PUSHHQ, std::string(reinterpret_cast<const char*>(&push), sizeof push), answer));
    mp_hqpush_ans pushed{};
    // The level count follows the request: a bspnum of 10 gives ten levels here, while the
    // snapshot above came with five.
    ASSERT_EQ(answer.size(), sizeof pushed + 10 * sizeof(mp_bsp_level));
    memcpy(&pushed, answer.data(), sizeof pushed);
    EXPECT_EQ(float{pushed.Now}, 10.5f);
    EXPECT_EQ(pushed.has_bspnum, 10);

    struct Case {
        const char* name;
        uint16_t wFunc;
        std::string request;
    };
    std::string badCount(24, '\0');
    badCount[22] = 5; // five stocks announced, none carried
    const Case refused[] = {
        {"a code the market does not list", HQ_FUNC_HQINFO, hqtest::HQReq("600999", 1)},
        {"a listed code in the other market", HQ_FUNC_HQINFO, hqtest::HQReq("600000", 0)},
        {"a request too short for its code", HQ_FUNC_TICK, hqtest::TickReq("600000", 1, 5, 0).substr(0, 20)},
        {"more stocks announced than carried", HQ_FUNC_COMBHQ, badCount},
        {"a function the market does not answer", 4999, hqtest::HQReq("600000", 1)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(market.Answer(c.wFunc, c.request, answer));
    }
    // The snapshot function was asked three times, once above and twice among the refused cases,
    // so a count of 1 shows that refusals are not counted.
    EXPECT_EQ(market.Answered(HQ_FUNC_HQINFO), 1);
}

} // namespace
