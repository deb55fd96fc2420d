#include "SessionManager/DataService_Util/CHQRightCtrl.h"
#include "SessionManager/Base/LocalText.h"
#include "tests/SessionManager/DataService_Util/UtilRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using hqtest::FakeJob;
using utilrig::UtilCore;

namespace {

// Target 0: right "1", relation 1; target 1: right "2", relation 0. The configuration is GBK, as the core keeps it.
const char* kRightsCfgUtf8 = R"({"HQRightCtrl":{
  "TargetRight":{"0":{"Right":"1"},"1":{"Right":"2","Relation":0}},
  "RightToSetCode":[
    {"Right":"12","SetCodes":"0, 1,100,-1","Target":0,"TipInfo":"无权限","Range":"CN","UnCodes":"600000,600001"},
    {"Right":"12","SetCodes":"2","Target":0,"TipInfo":"ignored","DoMains":"9"},
    {"Right":"3","SetCodes":"3,0","Target":0,"TipInfo":"t3"},
    {"Right":"12","SetCodes":"5","Target":1,"TipInfo":"t1","DoMains":"7,8"},
    {"Right":"9","SetCodes":"6","Target":1,"TipInfo":"t9","Range":"CN"},
    {"Right":"5","SetCodes":"9","Target":3,"TipInfo":"t35"}]}})";

std::string RightsCfg()
{
    return GbkText(kRightsCfgUtf8);
}

std::string Body(int nReqNo, int nSetCode, const std::string& code)
{
    std::string body(64, '\0');
    body[0] = static_cast<char>(nReqNo & 0xFF);
    body[1] = static_cast<char>(nReqNo >> 8);
    body[2] = static_cast<char>(nSetCode & 0xFF);
    body[3] = static_cast<char>((nSetCode >> 8) & 0xFF);
    memcpy(body.data() + 4, code.data(), code.size());
    return body;
}

// A 4651 body: a count of 1 at 22, the set code at 24 and the code at 26.
std::string MultiBody(int nSetCode, const std::string& code)
{
    std::string body(64, '\0');
    body[22] = 1;
    body[24] = static_cast<char>(nSetCode);
    memcpy(body.data() + 26, code.data(), code.size());
    return body;
}

struct Fixture {
    UtilCore core{RightsCfg()};
    CHQRightCtrl rights{nullptr, &core};

    // The hook's answer and, for a refused job, its error text ("" when the job passed untouched).
    std::pair<int, std::string> Send(const char* lpszClass, int nReqNo, int nTarget, const std::string& body)
    {
        auto* job = new FakeJob(lpszClass, 0);
        job->Set("ReqNo", nReqNo);
        job->Set("Target", nTarget);
        job->Set("Body", body.data(), static_cast<unsigned>(body.size()));
        kiv::mobile::tagEventInfo event{0, &core.session, job};
        const int nAnswer = rights.OnSendBefore(&core.session, &event);
        std::string info = job->Text("ErrInfo");
        if (nAnswer == 1) {
            EXPECT_EQ(job->Int("ErrType"), 101);
            EXPECT_EQ(job->Int("ErrCode"), 200001);
        }
        job->Release();
        return {nAnswer, info};
    }
};

TEST(HQRightCtrl, DecidesRequestsByRightRelationRegionAndExemptions)
{
    struct Case {
        const char* name;
        const char* country;
        const char* cls;
        int reqNo;
        int target;
        std::string body;
        int answer;
        std::string info;
    };
    const std::vector<Case> cases = {
        {"right held, no country", "", "CTAJob_Redirect", 4650, 0, Body(4650, 1, "000001"), 0, ""},
        {"right held, other region", "US", "CTAJob_Redirect", 4650, 0, Body(4650, 1, "000001"), 1,
         GbkText("无权限:区域错误[000001_1]")},
        {"right held, region in other case", "cn", "CTAJob_Redirect", 4650, 0, Body(4650, 1, "000001"), 0, ""},
        {"exempt code", "US", "CTAJob_Redirect", 4671, 0, Body(4671, 1, "600001"), 0, ""},
        {"right not held (relation 1)", "", "CTAJob_Redirect", 4653, 0, Body(4653, 3, "000002"), 1, "t3[000002_3]"},
        {"right held blocks (relation 0)", "", "CTAJob_Redirect", 4650, 1, Body(4650, 5, "000003"), 1,
         "t1[000003_5]"},
        {"relation 0 without the right: region ok", "CN", "CTAJob_Redirect", 4650, 1, Body(4650, 6, "1"), 0, ""},
        {"relation 0 without the right: region wrong", "US", "CTAJob_Redirect", 4650, 1, Body(4650, 6, "1"), 1,
         GbkText("t9:区域错误[1_6]")},
        {"duplicate rule's set code ignored", "US", "CTAJob_Redirect", 4650, 0, Body(4650, 2, "x"), 0, ""},
        {"duplicate rule's domain ignored", "US", "CTAJob_Redirect", 4652, 0, Body(4652, 9, ""), 0, ""},
        {"set code 100 has no rule", "US", "CTAJob_Redirect", 4650, 0, Body(4650, 100, "x"), 0, ""},
        {"set code -1 has no rule", "US", "CTAJob_Redirect", 4650, 0, Body(4650, -1, "x"), 0, ""},
        {"target 5 passes", "US", "CTAJob_Redirect", 4650, 5, Body(4650, 1, "x"), 0, ""},
        {"other class passes", "US", "CTAJob_InetTQL", 4650, 0, Body(4650, 1, "x"), 0, ""},
        {"other request passes", "US", "CTAJob_Redirect", 4699, 0, Body(4699, 1, "x"), 0, ""},
        {"domain request", "", "CTAJob_Redirect", 4652, 1, Body(4652, 8, ""), 1, "t1[8_1]"},
        {"single-stock list request", "US", "CTAJob_Redirect", 4651, 0, MultiBody(1, "000004"), 1,
         GbkText("无权限:区域错误[000004_1]")},
        {"empty code is in any exemption list", "US", "CTAJob_Redirect", 4650, 0, Body(4650, 1, ""), 0, ""},
        {"short body reads zeros", "", "CTAJob_Redirect", 4650, 0, std::string("\x2a\x12", 2), 1, "t3[_0]"},
        {"empty body reads zeros", "", "CTAJob_Redirect", 4651, 0, std::string(), 1, "t3[_0]"},
        {"target 3 not set yet", "", "CTAJob_Redirect", 4650, 3, Body(4650, 9, "x"), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        fx.core.userInfo.country = c.country;
        const auto [nAnswer, info] = fx.Send(c.cls, c.reqNo, c.target, c.body);
        EXPECT_EQ(nAnswer, c.answer);
        EXPECT_EQ(info, c.info);
        // A refused job is answered on its session as a reply.
        const auto events = fx.core.session.Events();
        ASSERT_EQ(events.size(), static_cast<size_t>(c.answer));
        if (c.answer == 1) {
            EXPECT_EQ(events[0].type, 16);
        }
    }
}

TEST(HQRightCtrl, TellsTheUserOncePerTarget)
{
    Fixture fx;
    fx.core.userInfo.country = "US";
    EXPECT_EQ(fx.Send("CTAJob_Redirect", 4650, 0, Body(4650, 1, "a")).first, 1);
    EXPECT_EQ(fx.Send("CTAJob_Redirect", 4650, 0, Body(4650, 0, "b")).first, 1);
    EXPECT_EQ(fx.Send("CTAJob_Redirect", 4650, 1, Body(4650, 5, "c")).first, 1);
    const std::vector<std::pair<int, std::string>> expected = {{101, GbkText("无权限:区域错误[a_1]")}, {101, "t1[c_5]"}};
    EXPECT_EQ(fx.core.appInfo.messages, expected);
    EXPECT_EQ(fx.core.session.Events().size(), 3u);
}

TEST(HQRightCtrl, SetRightEnablesTargetsThreeAndFour)
{
    Fixture fx;
    EXPECT_EQ(fx.Send("CTAJob_Redirect", 4650, 3, Body(4650, 9, "x")).first, 0);
    fx.rights.SetOpt("SetHQRight", 7);
    EXPECT_EQ(fx.Send("CTAJob_Redirect", 4650, 3, Body(4650, 9, "x")), std::make_pair(1, std::string("t35[x_9]")));
    fx.rights.SetOpt("SetHQRight", 5);
    EXPECT_EQ(fx.Send("CTAJob_Redirect", 4650, 3, Body(4650, 9, "x")).first, 0);
}

TEST(HQRightCtrl, HooksOnlyWithItsSection)
{
    for (const auto& [cfg, hooks] : std::vector<std::pair<std::string, size_t>>{
             {RightsCfg(), 1}, {R"({"Public":{}})", 0}, {R"({"HQRightCtrl":null})", 0}, {"not json", 0}}) {
        SCOPED_TRACE(cfg);
        UtilCore core(cfg);
        {
            CHQRightCtrl rights(nullptr, &core);
            EXPECT_EQ(core.Hooks(), hooks);
        }
        EXPECT_EQ(core.Hooks(), 0u);
    }
}

TEST(HQRightCtrl, WrongTypesInTheRulesAreNoRules)
{
    UtilCore core(R"({"HQRightCtrl":{"TargetRight":{"0":{"Right":1}},
        "RightToSetCode":[{"Right":"1","SetCodes":7,"Target":"x"},{"Right":"2","SetCodes":"a,,4x","Target":0}]}})");
    CHQRightCtrl rights(nullptr, &core);
    for (int nSetCode : {0, 4, 7}) {
        auto* job = hqtest::RedirectJob(4650, Body(4650, nSetCode, "x"));
        kiv::mobile::tagEventInfo event{0, &core.session, job};
        EXPECT_EQ(rights.OnSendBefore(&core.session, &event), 0) << nSetCode;
        job->Release();
    }
}

TEST(SplitStrToArrayX, KeepsEmptyPiecesAndTrims)
{
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"", {}},
        {"a", {"a"}},
        {" a , b ,c", {"a", "b", "c"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {",", {"", ""}},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<std::string> pieces = {"stale"};
        SplitStrToArrayX(text, ',', pieces);
        EXPECT_EQ(pieces, expected) << text;
    }
    std::vector<std::string> pieces;
    SplitStrToArrayX(std::string(5000, 'z').c_str(), ',', pieces);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].size(), 4095u);
}

} // namespace
