// Quote rights: send-hook decisions on redirected quote requests against a table of 1,000 rules, beside a hook that
// only reads the same job items and lets every job pass.

#include "SessionManager/DataService_Util/CHQRightCtrl.h"
#include "tests/SessionManager/DataService_Util/UtilRig.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using qhtest::FakeJob;

// 1,000 distinct rules: the first 100, of target 0, carry the right the target holds ("1x", "x1") and one set code
// each, so every request passes after the whole check (rule lookup, right and region test); the others belong to
// targets 1 and 2.
std::string RulesCfg()
{
    static const char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string rules;
    for (int i = 0; i < 1000; ++i) {
        std::string right = {kChars[i / 62], kChars[i % 62]};
        int nTarget = 1 + i % 2;
        if (i < 62) {
            right = std::string("1") + kChars[i];
            nTarget = 0;
        } else if (i < 100) {
            right = std::string{kChars[i - 62 + 10], '1'};
            nTarget = 0;
        }
        rules += std::string(rules.empty() ? "" : ",") + R"({"Right":")" + right + R"(","SetCodes":")" +
                 std::to_string(i % 100) + R"(","Target":)" + std::to_string(nTarget) +
                 R"(,"TipInfo":"t","Range":"CN","DoMains":")" + std::to_string(i) + R"(","UnCodes":"600000,600001"})";
    }
    return R"({"HQRightCtrl":{"TargetRight":{"0":{"Right":"1"},"1":{"Right":"2"},"2":{"Right":"3"}},)"
           R"("RightToSetCode":[)" +
           rules + "]}}";
}

std::vector<FakeJob*> Jobs()
{
    std::vector<FakeJob*> jobs;
    for (int i = 0; i < 100; ++i) {
        std::string body(64, '\0');
        body[0] = static_cast<char>(4650 & 0xFF);
        body[1] = static_cast<char>(4650 >> 8);
        body[2] = static_cast<char>(i);
        const std::string code = std::to_string(300000 + i);
        body.replace(4, code.size(), code);
        jobs.push_back(hqtest::RedirectJob(4650, body));
    }
    return jobs;
}

// Reads what the rights check reads, decides nothing.
int ReadOnly(kiv::mobile::tagEventInfo* pEvent)
{
    kiv::rudiv::IJob* pJob = pEvent->pJob;
    const char* lpszClass = nullptr;
    int nTarget = 0, nReqNo = 0;
    const unsigned char* lpBody = nullptr;
    int nLength = 0;
    pJob->Get("ObjClsName", &lpszClass);
    pJob->Get("Target", &nTarget);
    pJob->Get("ReqNo", &nReqNo);
    pJob->Get("Body", &lpBody, &nLength);
    benchmark::DoNotOptimize(lpszClass);
    benchmark::DoNotOptimize(lpBody);
    return nTarget + nReqNo + nLength == -1;
}

void Decide_ours(benchmark::State& state)
{
    utilrig::UtilCore core(RulesCfg());
    core.userInfo.country = "CN";
    CHQRightCtrl rights(nullptr, &core);
    std::vector<FakeJob*> jobs = Jobs();
    size_t i = 0;
    for (auto _ : state) {
        kiv::mobile::tagEventInfo event{0, &core.session, jobs[i++ % jobs.size()]};
        if (rights.OnSendBefore(&core.session, &event) != 0)
            state.SkipWithError("a request was refused");
    }
    state.SetItemsProcessed(state.iterations());
    for (FakeJob* job : jobs)
        job->Release();
}

void Decide_readonly(benchmark::State& state)
{
    utilrig::UtilCore core("{}");
    std::vector<FakeJob*> jobs = Jobs();
    size_t i = 0;
    for (auto _ : state) {
        kiv::mobile::tagEventInfo event{0, &core.session, jobs[i++ % jobs.size()]};
        benchmark::DoNotOptimize(ReadOnly(&event));
    }
    state.SetItemsProcessed(state.iterations());
    for (FakeJob* job : jobs)
        job->Release();
}

} // namespace

BENCHMARK(Decide_ours)->Name("Decide/ours");
BENCHMARK(Decide_readonly)->Name("Decide/readonly");
