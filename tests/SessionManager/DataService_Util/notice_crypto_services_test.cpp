#include "SessionManager/DataService_Util/CNoticeCryptoServices.h"
#include "tests/SessionManager/DataService_Util/UtilRig.h"
#include "tests/util/CipherOracle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using hqtest::FakeJob;
using utilrig::UtilCore;

namespace {

FakeJob* FailedJob(const char* lpszClass, const char* lpszName, const char* lpszInfo, int nErrType)
{
    auto* job = new FakeJob(lpszClass, 0);
    job->Set("Name", lpszName);
    job->Set("ErrInfo", lpszInfo);
    job->Set("ErrType", nErrType);
    return job;
}

TEST(ErrorService, NoticesEachTextOnceWithinTheReNotifyTime)
{
    struct Step {
        int64_t at;
        const char* cls;
        const char* name;
        const char* info;
        int errType;
        int answer;
        bool notice;
    };
    const std::vector<Step> steps = {
        {1000, "CTAJob_Redirect", "", "E1", 7, 1, true},
        {1002, "CTAJob_Redirect", "", "E1", 7, 0, false},  // within 4 s: goes on through the chain
        {1002, "CTAJob_Redirect", "", "E2", 7, 1, true},   // another text has its own time
        {1004, "CTAJob_Redirect", "", "E1", 7, 0, false},  // 4 s is not above 4
        {1005, "CTAJob_Redirect", "", "E1", 7, 1, true},
        {1006, "CTAJob_InetTQL", "Local:CacheNotify", "C1", 3, 1, true},
        {1007, "CTAJob_InetTQL", "Local:CacheNotify", "C1", 3, 1, false}, // stops the chain all the same
        {1020, "CTAJob_InetTQL", "Other", "C2", 3, 0, false},
        {1020, "CTAJob_Redirect", "", "E3", 0, 0, false}, // no error
        {1020, "CTAJob_RAW", "", "E4", 5, 0, false},
    };
    UtilCore core("{}");
    CErrorService errors(nullptr, &core);
    EXPECT_EQ(core.Hooks(), 1u);
    int64_t now = 0;
    errors.SetClock([&now] { return now; });
    size_t nNotices = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.at) + " " + step.info);
        now = step.at;
        FakeJob* job = FailedJob(step.cls, step.name, step.info, step.errType);
        kiv::mobile::tagEventInfo event{16, &core.session, job};
        EXPECT_EQ(errors.OnRecvAfter(&core.session, &event), step.answer);
        job->Release();
        const auto events = core.session.Events();
        ASSERT_EQ(events.size(), nNotices + (step.notice ? 1 : 0));
        if (step.notice) {
            FakeJob* notice = events.back().job;
            EXPECT_EQ(notice->Text("Name"), "Local:ErrorNotify");
            EXPECT_EQ(notice->Text("ErrInfo"), step.info);
            EXPECT_EQ(notice->Int("ErrType"), step.errType);
            nNotices = events.size();
        }
    }
    kiv::mobile::tagEventInfo empty{16, &core.session, nullptr};
    EXPECT_EQ(errors.OnRecvAfter(&core.session, &empty), 0);
}

TEST(ErrorService, ReadsTheReNotifyTime)
{
    for (const auto& [cfg, seconds] : std::vector<std::pair<std::string, int>>{
             {"{}", 4}, {R"({"Public":{"ErrReNotifyTime":0}})", 4}, {R"({"Public":{"ErrReNotifyTime":30}})", 30}}) {
        UtilCore core(cfg);
        EXPECT_EQ(CErrorService(nullptr, &core).ReNotifyTime(), seconds) << cfg;
    }
}

std::string TradePassword(CCryptoService& crypto, const char* lpszClient, int nType, int* pnAnswer)
{
    char buffer[128] = "untouched";
    *pnAnswer = crypto.GetOpt("TradeCrypto", lpszClient, nType, buffer, static_cast<int>(sizeof buffer));
    return buffer;
}

TEST(CryptoService, KeepsTradePasswordsProtected)
{
    UtilCore core("{}");
    CCryptoService crypto(nullptr, &core);
    EXPECT_EQ(crypto.SetOpt("TradeCrypto", "c1", "pass1234"), 0);
    EXPECT_EQ(crypto.SetOpt("TradeCrypto", "c2", "other"), 0);
    int nAnswer = -1;
    EXPECT_EQ(TradePassword(crypto, "c1", 1, &nAnswer), "pass1234");
    EXPECT_EQ(nAnswer, 0);
    const std::string protectedForm = TradePassword(crypto, "c1", 0, &nAnswer);
    EXPECT_EQ(nAnswer, 0);
    EXPECT_FALSE(protectedForm.empty());
    EXPECT_EQ(protectedForm.find("pass1234"), std::string::npos);
    EXPECT_EQ(TradePassword(crypto, "c1", 2, &nAnswer), protectedForm);
    EXPECT_EQ(TradePassword(crypto, "unknown", 1, &nAnswer), "untouched");
    EXPECT_EQ(nAnswer, 1);
    // A newer password replaces the older one.
    crypto.SetOpt("TradeCrypto", "c1", "newer");
    EXPECT_EQ(TradePassword(crypto, "c1", 1, &nAnswer), "newer");
    EXPECT_EQ(TradePassword(crypto, "c2", 1, &nAnswer), "other");
    EXPECT_EQ(crypto.SetOpt("BlowfishKey", "k", 1), 0);
    EXPECT_EQ(crypto.SetOpt("OtherCrypto"), 0);
}

TEST(CryptoService, BlowfishCryptoMatchesOpenSsl)
{
    const std::vector<std::pair<std::string, std::string>> configs = {
        {"{}", CCryptoService::kDefaultKey},
        {R"({"Public":{"CryptoKey":"AnotherKeyOf20Chars!"}})", "AnotherKeyOf20Chars!"},
    };
    for (const auto& [cfg, key] : configs) {
        UtilCore core(cfg);
        CCryptoService crypto(nullptr, &core);
        // The text and "_end", zero-padded; a whole extra block when it already fills whole blocks.
        for (const auto& [plain, blocks] : std::vector<std::pair<std::string, size_t>>{
                 {"ab", 8}, {"abcd", 16}, {"", 8}, {"0123456789", 16}, {"abcdefghijkl", 24}}) {
            SCOPED_TRACE(plain + " / " + key);
            std::string padded = plain + "_end";
            padded.resize(blocks, '\0');
            const std::string cipher =
                utiltest::SwapWords(utiltest::EcbEncrypt("BF-ECB", key, utiltest::SwapWords(padded)));
            ASSERT_EQ(cipher.size(), blocks);
            char text[256] = {};
            EXPECT_EQ(crypto.GetOpt("BlowfishCrypto", plain.c_str(), 0, text, static_cast<int>(sizeof text)), 0);
            EXPECT_EQ(std::string(text), utiltest::Base64(cipher));
            EXPECT_EQ(crypto.GetOpt("BlowfishCrypto", plain.c_str(), 1, text, static_cast<int>(sizeof text)), 0);
            EXPECT_EQ(std::string(text), utiltest::Hex(cipher, true));
        }
    }
    // The output is cut to the caller's buffer.
    UtilCore core("{}");
    CCryptoService crypto(nullptr, &core);
    char small[5] = "zzzz";
    crypto.GetOpt("BlowfishCrypto", "abcd", 1, small, static_cast<int>(sizeof small));
    EXPECT_EQ(strlen(small), 4u);
}

} // namespace
