/*
 * Checks the arithmetic and bookkeeping of the exchange-rate table without any session: handmade
 * answer bytes go in, and the rates and the factor are read back. The fixture supplies a cache
 * file that starts out absent, and a second table built on the same cache shows what the first one
 * saved. A usable answer changes its own rate at once, while the factor waits for both. Short,
 * foreign, zero and infinite answers must leave earlier rates alone.
 */
#include "SessionManager/Base/CCfgJson.h"
#include "SessionManager/HQDataMaintain/ExchangeRate.h"
#include "SessionManager/HQDataMaintain/HQRecords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

using kiv::mobile::ILocalCfg;

// The offsets are plain numbers here: flag at 0, code at 10, close at 108, last price at 124. A
// price is written only if all four of its bytes fit, so a length of 127 holds the close but not
// the last price.
std::string RateAnswer(const char* code, float now, float close, unsigned length = 216)
{
    std::string ans(length, '\0');
    ans[0] = 1;
    std::memcpy(&ans[10], code, std::strlen(code));
    if (length >= 128)
        std::memcpy(&ans[124], &now, 4);
    if (length >= 112)
        std::memcpy(&ans[108], &close, 4);
    return ans;
}

class Rates : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removing the file before and after each test keeps rates saved by one from becoming the
        // starting rates of the next.
        path = ::testing::TempDir() + "/datacache_rates.json";
        std::remove(path.c_str());
        cache = std::make_unique<CCfgJson>(ILocalCfg::CfgType_Json, path.c_str(), false, false);
    }
    void TearDown() override { std::remove(path.c_str()); }
    std::string path;
    std::unique_ptr<CCfgJson> cache;
};

} // namespace

TEST(RateFactor, PrecisionSteps)
{
    // 6.8 / 7.76 is about 0.87629; scaled by 10000 and raised by 0.503 it is about 8763.4, which
    // is cut to 8763 and scaled back to 0.8763.
    EXPECT_FLOAT_EQ(CountRate(6.8f, 7.76f), 0.8763f);
    EXPECT_FLOAT_EQ(CountRate(7.1f, 7.8f), 0.9103f);
    EXPECT_FLOAT_EQ(CountRate(1.0f, 3.0f), 0.3333f);
    EXPECT_FLOAT_EQ(CountRate(2.0f, 3.0f), 0.6667f); // 6666.67 + 0.503 rounds up
    // Dividing by zero gives infinity, and converting that to an integer is undefined in C++, so
    // the result is pinned to the largest 64-bit value before scaling back.
    EXPECT_FLOAT_EQ(CountRate(1.0f, 0.0f), static_cast<float>(static_cast<double>(INT64_MAX) / 10000.0))
        << "no undefined cast";
}

TEST_F(Rates, DefaultsSavedAtOnceThenAnswersInPairs)
{
    CExchangeRateTable table(cache.get(), nullptr);
    EXPECT_FLOAT_EQ(table.GetUsdRate(), 6.8f);
    EXPECT_FLOAT_EQ(table.GetHkdRate(), 7.76f);
    EXPECT_FLOAT_EQ(table.GetHK2RMB(), 0.8763f);
    EXPECT_FLOAT_EQ(cache->GetItemAttributeFloat("ExchangeRate", "HK2RMB", -1, true), 0.8763f);

    std::string usd = RateAnswer("111000", 0, 7.1f); // no last price: the previous close
    ASSERT_TRUE(table.OnRateAnswer(usd.data(), unsigned(usd.size())));
    EXPECT_FLOAT_EQ(table.GetUsdRate(), 7.1f);
    EXPECT_FLOAT_EQ(table.GetHK2RMB(), 0.8763f) << "one answer leaves the factor";
    std::string hkd = RateAnswer("111010", 7.8f, 7.7f);
    ASSERT_TRUE(table.OnRateAnswer(hkd.data(), unsigned(hkd.size())));
    EXPECT_FLOAT_EQ(table.GetHK2RMB(), 0.9103f);

    CExchangeRateTable reloaded(cache.get(), nullptr);
    EXPECT_FLOAT_EQ(reloaded.GetUsdRate(), 7.1f);
    EXPECT_FLOAT_EQ(reloaded.GetHkdRate(), 7.8f);
    EXPECT_FLOAT_EQ(reloaded.GetHK2RMB(), 0.9103f);

    // Three refusals: one byte too short for the last price, a code that is neither currency's,
    // and zeroed bytes whose snapshot flag is off.
    struct {
        std::string body;
    } ignored[] = {{RateAnswer("111000", 7.5f, 0, 127)}, {RateAnswer("111001", 7.5f, 0)}, {std::string(216, '\0')}};
    for (const auto& c : ignored)
        EXPECT_FALSE(table.OnRateAnswer(c.body.data(), unsigned(c.body.size())));
    // The return value says that the answer was recognised, not that a rate changed: this one
    // returns true and still leaves 7.1 in place.
    std::string zero = RateAnswer("111000", 0, 0);
    ASSERT_TRUE(table.OnRateAnswer(zero.data(), unsigned(zero.size())));
    EXPECT_FLOAT_EQ(table.GetUsdRate(), 7.1f) << "a rate of 0 keeps the previous one";
    std::string infinite = RateAnswer("111000", std::numeric_limits<float>::infinity(), 0);
    ASSERT_TRUE(table.OnRateAnswer(infinite.data(), unsigned(infinite.size())));
    EXPECT_FLOAT_EQ(table.GetUsdRate(), 7.1f) << "an infinite rate keeps the previous one";
}

TEST_F(Rates, SystemFallbackAndRefreshGap)
{
    std::string sysPath = ::testing::TempDir() + "/sys_rates.json";
    {
        std::FILE* f = std::fopen(sysPath.c_str(), "wb");
        // Rates are given as strings. The dollar's 7.0 replaces the default, while a configured 0
        // counts as absent and leaves the Hong Kong dollar at 7.76.
        std::fputs(R"({"Public":{"USD_RATE":"7.0","HKD_RATE":"0"}})", f);
        std::fclose(f);
    }
    CCfgJson sys(ILocalCfg::CfgType_Json, sysPath.c_str(), false, true);
    CExchangeRateTable table(cache.get(), &sys);
    EXPECT_FLOAT_EQ(table.GetUsdRate(), 7.0f);
    EXPECT_FLOAT_EQ(table.GetHkdRate(), 7.76f);
    std::remove(sysPath.c_str());

    time_t t0 = 1'800'000'000;
    // The first request is granted at once. Refused calls do not restart the wait: after refusals
    // at 600 and 1800 seconds, 1801 seconds from the first grant still succeeds.
    EXPECT_TRUE(table.TakeRefresh(t0));
    EXPECT_FALSE(table.TakeRefresh(t0 + 600));
    EXPECT_FALSE(table.TakeRefresh(t0 + 1800));
    EXPECT_TRUE(table.TakeRefresh(t0 + 1801));

    EXPECT_TRUE(CExchangeRateTable::IsQuoteSession("hqsession"));
    EXPECT_TRUE(CExchangeRateTable::IsQuoteSession("HQSession"));
    EXPECT_FALSE(CExchangeRateTable::IsQuoteSession("TPSerSession"));
    EXPECT_FALSE(CExchangeRateTable::IsQuoteSession(nullptr));

    std::string req = CExchangeRateTable::BuildRateReq("111010");
    ASSERT_EQ(req.size(), 42u);
    // The function number is stored low byte first: 4650 is 18 * 256 + 42, so the bytes are 42 and
    // 18. The unsigned casts keep a byte above 127 from turning negative.
    EXPECT_EQ(static_cast<unsigned char>(req[0]) | static_cast<unsigned char>(req[1]) << 8, 4650);
    EXPECT_EQ(req[2], 10);
    EXPECT_STREQ(req.c_str() + 4, "111010");
    EXPECT_EQ(req[26], 1);
    EXPECT_EQ(req[27], 0);
}

TEST(RatesWithoutCache, DefaultsStillThere)
{
    // With neither a cache nor a system configuration, the table must still compute its factor
    // from the built-in rates and skip loading and saving.
    CExchangeRateTable table(nullptr, nullptr);
    EXPECT_FLOAT_EQ(table.GetHK2RMB(), 0.8763f);
}
