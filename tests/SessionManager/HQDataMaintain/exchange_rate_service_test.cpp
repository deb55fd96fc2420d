// The exchange-rate service on the core's clock: rate requests after quote logins, the factor after two answers.
#include "SessionManager/HQDataMaintain/CExchangeRateSvc.h"
#include "SessionManager/HQDataMaintain/HQRecords.h"
#include "tests/SessionManager/HQDataMaintain/HQServiceRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace hqtest;

namespace {

// Lays out an answer head and a snapshot in zeroed bytes: byte 0 flags that a snapshot follows,
// the code starts at byte 10, and the prices go to their struct offsets after the head. The zero
// fill also terminates the code.
std::string RateAnswer(const char* code, float now, float close)
{
    std::string ans(HQINFO_ANS_HEAD + sizeof(mp_hqinfo), '\0');
    ans[0] = 1;
    std::memcpy(&ans[10], code, std::strlen(code));
    std::memcpy(&ans[HQINFO_ANS_HEAD + offsetof(mp_hqinfo, Now)], &now, 4);
    std::memcpy(&ans[HQINFO_ANS_HEAD + offsetof(mp_hqinfo, Close)], &close, 4);
    return ans;
}

struct RateService : ::testing::Test {
    void SetUp() override
    {
        core = std::make_unique<RigCore>("{}");
        svc = std::make_unique<CExchangeRateSvc>(nullptr, core.get());
        // The service reads the fixture's own field on each call, so a test moves time by adding
        // seconds to it.
        svc->SetClock([this] { return now; });
    }
    void TearDown() override
    {
        // The service was given a bare pointer to the core, so it has to go first.
        svc.reset();
        core.reset();
    }
    // Answers the rate request sent under this index with the body.
    void Answer(size_t index, const std::string& body)
    {
        // The recorded request doubles as its own answer: its body is replaced and the job goes
        // back through the hook. An index past the requests sent throws and fails the test.
        FakeJob* job = core->session.Sent().at(index);
        job->Set("Body", body.data(), static_cast<unsigned>(body.size()));
        tagEventInfo event{16, &core->session, job};
        EXPECT_EQ(svc->OnRecvAfter(&core->session, &event), 1);
    }
    float Factor()
    {
        float value = 0;
        EXPECT_EQ(svc->GetOpt("GetHK2RMBRate", &value), 0);
        return value;
    }

    time_t now = 1'700'000'000;
    std::unique_ptr<RigCore> core;
    std::unique_ptr<CExchangeRateSvc> svc;
};

TEST_F(RateService, DefaultsGiveTheFactorAndSaveIt)
{
    EXPECT_EQ(core->Hooks(), 1u);
    EXPECT_FLOAT_EQ(Factor(), 0.8763f);
    // Reading the file with a default of -1 would expose a factor that was computed but not saved.
    ILocalCfg* cache = core->GetMoreCfg("datacache.json", ILocalCfg::CfgType_Json, core->GetCachePath(), false);
    EXPECT_FLOAT_EQ(cache->GetItemAttributeFloat("ExchangeRate", "HK2RMB", -1, true), 0.8763f);
}

TEST_F(RateService, QuoteLoginsAskForBothRatesAtMostEveryHalfHour)
{
    // A session name that is not the quote session's must cause no request on either session.
    RigSession trade("TPSerSession");
    svc->OnSessionLoginSuccess(&trade);
    EXPECT_TRUE(core->session.Sent().empty());
    EXPECT_TRUE(trade.Sent().empty());

    core->session.name = "hqsession"; // letter case does not matter
    svc->OnSessionLoginSuccess(&core->session);
    auto sent = core->session.Sent();
    ASSERT_EQ(sent.size(), 2u);
    const char* codes[] = {"111000", "111010"};
    for (size_t i = 0; i < 2; i++) {
        mp_hqinfo_req req;
        ASSERT_TRUE(ReadRecord(sent[i]->Body().data(), static_cast<int>(sent[i]->Body().size()), 0, req));
        EXPECT_EQ(sent[i]->Int("ReqNo"), HQ_FUNC_HQINFO);
        EXPECT_EQ(sent[i]->Int("Target"), 1);
        EXPECT_EQ(req.ZQSETCODE, 10);
        EXPECT_STREQ(req.ZQCODE, codes[i]);
        EXPECT_EQ(req.HasHQinfo, 1);
    }
    // The gap must be exceeded, not just reached: 1800 seconds after the first pair nothing is
    // sent, while 1801 seconds brings the total from 2 to 4.
    now += 1800;
    svc->OnSessionLoginSuccess(&core->session);
    EXPECT_EQ(core->session.Sent().size(), 2u);
    now += 1;
    svc->OnSessionLoginSuccess(&core->session);
    EXPECT_EQ(core->session.Sent().size(), 4u);
}

TEST_F(RateService, FactorFollowsTwoAnswers)
{
    svc->OnSessionLoginSuccess(&core->session);
    ASSERT_EQ(core->session.Sent().size(), 2u);
    // No snapshot: nothing changes. Then a dollar answer without a last price takes the previous close.
    std::string noSnapshot = RateAnswer("111000", 7.2f, 7.1f);
    // Clearing the flag makes the answer unusable although its code and prices are filled in, so
    // the dollar rate stays at its default 6.8.
    noSnapshot[0] = 0;
    Answer(0, noSnapshot);
    EXPECT_FLOAT_EQ(svc->Table().GetUsdRate(), 6.8f);
    svc->OnSessionLoginSuccess(&core->session); // within the half hour: nothing more is asked
    now += 1801;
    svc->OnSessionLoginSuccess(&core->session);
    ASSERT_EQ(core->session.Sent().size(), 4u);
    // Indexes 2 and 3 are the second pair of requests, dollar first. With a last price of 0 the
    // close of 7.1 is taken.
    Answer(2, RateAnswer("111000", 0, 7.1f));
    EXPECT_FLOAT_EQ(svc->Table().GetUsdRate(), 7.1f);
    EXPECT_FLOAT_EQ(Factor(), 0.8763f) << "one answer leaves the saved factor";
    // Here the last price is present, so 0.9 is used and the close of 0.8 ignored. With both rates
    // answered, the factor is computed anew from 7.1 and 0.9.
    Answer(3, RateAnswer("111010", 0.9f, 0.8f));
    EXPECT_FLOAT_EQ(Factor(), CountRate(7.1f, 0.9f));
}

} // namespace
