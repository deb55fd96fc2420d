// The quote data service: a JSON request goes out as its record under the caller's id, and its answer comes back
// to the caller as JSON; price limits through the options.
#include "SessionManager/DataService_HQ/CHQDataService.h"
#include "SessionManager/DataService_HQ/RegDataServiceHQ.h"
#include "tests/SessionManager/HQDataMaintain/HQServiceRig.h"
#include "tests/support/IconvOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace hqtest;

namespace {

// Runs the quote data service on a rig core whose session keeps the jobs sent and the events
// pushed, so the tests read both sides directly. SetOpt with "RedirectData" turns JSON into a
// prepared record, Commit sends it as a job carrying the caller's id, and OnRecvAfter turns the
// answer into an event for that caller. The request must therefore be prepared before Commit, and
// the answer must come back on the job that was sent. The remaining tests cover the price limits
// and the order in which the quote services register.
struct HQDataServiceTest : ::testing::Test {
    void SetUp() override
    {
        core = std::make_unique<RigCore>("{}");
        svc = std::make_unique<CHQDataService>(&core->client, core.get());
    }
    void TearDown() override
    {
        // The service was given pointers to the core and its client, so it is destroyed first.
        svc.reset();
        core.reset();
    }
    // The request's answer handed back through the service's dispatcher.
    void Answer(FakeJob* job, const std::string& body)
    {
        // The answer is put on the very job that was sent, which still carries the caller's id.
        job->Set("Body", body.data(), static_cast<unsigned>(body.size()));
        tagEventInfo event{16, &core->session, job};
        EXPECT_EQ(svc->OnRecvAfter(&core->session, &event), 1);
    }
    std::unique_ptr<RigCore> core;
    std::unique_ptr<CHQDataService> svc;
};

TEST_F(HQDataServiceTest, JsonRequestTravelsAsItsRecordAndItsAnswerReturnsAsJson)
{
    // The function argument is 0, so the function number comes from "req" in the JSON.
    ASSERT_EQ(svc->SetOpt("RedirectData", 0,
                          R"({"req":4632,"setcode":1,"code":"600000","blocktype":1,"blockstyle":2,"blockid":"abcdef"})"),
              0);
    ASSERT_EQ(svc->SetOpt("Target", 3), 0);
    int target = 0;
    EXPECT_EQ(svc->GetOpt("Target", &target), 0);
    EXPECT_EQ(target, 3);
    ASSERT_EQ(svc->Commit(77, "", 0), 0);
    auto sent = core->session.Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::string body = sent[0]->Body();
    ASSERT_EQ(body.size(), 49u);
    // 4632 is 0x1218 and goes lowest byte first as 18 12, followed by the set code 1 in two bytes
    // and the stock code. The length 4 is given explicitly because the literal contains a zero
    // byte.
    EXPECT_EQ(body.substr(0, 10), std::string("\x18\x12\x01\x00", 4) + "600000");
    EXPECT_EQ(sent[0]->Int("ReqNo"), 4632);
    EXPECT_EQ(sent[0]->Int("Target"), 3);
    EXPECT_EQ(sent[0]->jobData, 77u);

    // A 4632 answer: block type, style, id, num and text.
    std::string answer(27, '\0');
    answer[0] = 1;
    answer[1] = 2;
    std::memcpy(&answer[2], "abcdef", 6);
    const int32_t num = 3;
    // Copied as bytes because offset 23 is not aligned for a 32-bit integer.
    std::memcpy(&answer[23], &num, 4);
    answer += "xyz";
    answer.push_back('\0');
    Answer(sent[0], answer);
    const auto events = core->session.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 16);
    EXPECT_EQ(events[0].job->Text("Name"), "Local:HQDataService");
    EXPECT_EQ(events[0].job->jobData, 77u);
    const std::string json = events[0].job->Body();
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(json.back(), '\0') << "the text travels with its terminating zero";
    // Looks for single parts, so the order and spacing of the JSON may change without breaking the
    // test.
    for (const char* part : {"\"blocktype\"", "\"blockid\"", "abcdef", "\"num\"", "xyz"})
        EXPECT_NE(json.find(part), std::string::npos) << part;
}

// An answer no record of its function translates goes back as the service's error answer, its text in GBK as the
// caller reads it.
TEST_F(HQDataServiceTest, AnswerThatCannotBeTranslatedComesBackAsAnErrorInGbk)
{
    ASSERT_EQ(svc->SetOpt("RedirectData", 0,
                          R"({"req":4632,"setcode":1,"code":"600000","blocktype":1,"blockstyle":2,"blockid":"abcdef"})"),
              0);
    ASSERT_EQ(svc->Commit(78, "", 0), 0);
    auto sent = core->session.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The answer as the dispatcher hands it on under a function no record translates.
    const std::string body(16, '\0');
    // Calls the inner overload directly, because the function number can be chosen freely there;
    // 4632 + 18 is the 4650 that the error text names.
    svc->OnRecvAfter(sent[0], "CTAJob_Redirect", nullptr, body.data(), static_cast<unsigned>(body.size()), 4632 + 18);
    const auto events = core->session.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].job->Text("Name"), "Local:HQDataService");
    EXPECT_EQ(events[0].job->jobData, 78u);
    EXPECT_EQ(events[0].job->Int("ErrType"), -1);
    // The source text is UTF-8, so the expected value is converted to GBK before the bytes are
    // compared.
    EXPECT_EQ(events[0].job->Text("ErrInfo"), Iconv("GBK", "UTF-8", "该功能号翻译不存在(FuncID=4650)"));
}

// Commit answers 0 whether or not anything went out; what is not prepared, or has no job, is never sent.
TEST_F(HQDataServiceTest, RequestsThatCannotBePreparedAreNeverCommitted)
{
    EXPECT_EQ(svc->Commit(4, "", 0), 0) << "nothing prepared yet";
    struct Case {
        const char* name;
        int func;
        const char* json;
    };
    const Case cases[] = {
        {"text that is no JSON", 4632, "{not json"},
        {"JSON null", 4632, "null"},
        {"a function without a record", 4650, R"({"code":"600000"})"},
        {"no function anywhere", 0, R"({"code":"600000"})"},
    };
    // Nothing valid has been prepared before these rows, so a job sent here could come only from a
    // request that SetOpt had refused with -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(svc->SetOpt("RedirectData", c.func, c.json), -1);
        EXPECT_EQ(svc->Commit(5, "", 0), 0);
    }
    // Covers the first Commit and all rows at once, since their return value of 0 does not tell
    // whether anything was sent.
    EXPECT_TRUE(core->session.Sent().empty());
    // This request is valid, with its function given as the argument instead of in the JSON, so
    // the refused job is what keeps it from going out.
    ASSERT_EQ(svc->SetOpt("RedirectData", 4611, R"({"setcode":1,"code":"600000"})"), 0);
    core->session.refuseJobs = true;
    EXPECT_EQ(svc->Commit(6, "", 0), 0) << "no job could be made";
    EXPECT_TRUE(core->session.Sent().empty());
}

// From a close of 10.00 an ordinary name gets 10 percent either way, 11 and 9, while "*ST" before
// the same name narrows it to 5 percent, 10.5 and 9.5. The code 204001 and a name beginning with
// "N " yield 0 for both, meaning no limit is given.
TEST_F(HQDataServiceTest, PriceLimitsThroughTheOptions)
{
    struct Case {
        const char* code;
        const char* name;
        const char* close;
        int setcode;
        float up, down;
    };
    const Case cases[] = {
        {"600000", "Bank", "10.00", 1, 11.0f, 9.0f},
        {"600000", "*ST Bank", "10.00", 1, 10.5f, 9.5f},
        {"204001", "Repo", "10.00", 1, 0, 0},
        {"600000", "N Bank", "10.00", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from -1 shows that the zeros of the last two rows are really written and not
        // left over.
        float up = -1, down = -1;
        EXPECT_EQ(svc->GetOpt("CalcDZT", c.code, c.name, c.close, c.setcode, &up, &down, 2), 0);
        EXPECT_FLOAT_EQ(up, c.up);
        EXPECT_FLOAT_EQ(down, c.down);
    }
    // A key the service does not know is answered with 1, not with the 0 of success.
    EXPECT_EQ(svc->GetOpt("NoSuchKey"), 1);
}

// What a data model is given to register, in order.
class RecordingModel : public IDataModel {
public:
    int SetOpt(const char*, ...) override { return 0; }
    int GetOpt(const char*, ...) override { return 0; }
    ILocalCfg* CreateCfg(const char*, ILocalCfg::emCfgType, bool) override { return nullptr; }
    ILocalCfg* FindCfg(const char*) override { return nullptr; }
    void FreeCfg(const char*) override {}
    // Copies the service name into the list, the one call this model records; the other methods
    // return neutral values to satisfy the interface.
    void RegDataService(tagReflexClass* pClass) override { names.push_back(pClass->lpszServiceName); }
    IDataService* GetDataService(IMBClient*, const char*) override { return nullptr; }
    IDataService* GetDataService(ISession*, const char*) override { return nullptr; }
    int AddGlobalCfgHook(ICfgHook*) override { return 0; }
    int RemoveGlobalCfgHook(ICfgHook*) override { return 0; }
    std::vector<std::string> names;
};

// A rig core that hands out the recording model, so that registration through the core ends up in
// its list.
struct ModelCore : RigCore {
    ModelCore() : RigCore("{}") {}
    IDataModel* GetDataModel() override { return &model; }
    RecordingModel model;
};

TEST(RegDataServiceHQTest, QuoteServicesRegisterInTheirOrder)
{
    ModelCore core;
    RegDataServiceHQ(&core);
    // Comparing the whole list checks the order and also that no service is missing, added or
    // registered twice.
    EXPECT_EQ(core.model.names, (std::vector<std::string>{"HQDataService", "HQDataMaintainSvr", "ExchangeRateSvc", "HQFileSvc", "ProtocolSZSDK2KIVSrc"}));
    RegDataServiceHQ(nullptr); // no core: nothing to do
}

} // namespace
