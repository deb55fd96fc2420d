// Answers through the receive hooks of six data services with 1,000 jobs in flight each (the session's walk over
// the hooks until the owner takes the job, then the owner sends the next job), against std::unordered_map look-ups
// of the same jobs in six tables.

#include "SessionManager/Base/DataServiceBase.h"
#include "bench/RatioReport.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "tests/SessionManager/support/NullSession.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kServices = 6;
constexpr int kInFlight = 1000;

// A finished job with no error and no body.
class QuietJob final : public kiv::rudiv::IJob {
public:
    void Execute() override {}
    void Cancel() override {}
    void _release() override {}
    void _set(const char*, va_list) override {}
    void _get(const char* lpszKey, va_list args) override
    {
        if (strcmp(lpszKey, "ErrType") == 0)
            *va_arg(args, int*) = 0;
        else if (strcmp(lpszKey, "Body") == 0) {
            *va_arg(args, const unsigned char**) = nullptr;
            *va_arg(args, int*) = 0;
        } else
            *va_arg(args, const char**) = "";
    }
};

// An account client whose session sends nothing.
class QuietClient : public qhtest::NullClient {
public:
    kiv::mobile::ISession* GetSession() override { return &session; }
    qhtest::NullSession session;
};

class BenchService : public CDataServiceBase {
public:
    BenchService(kiv::mobile::IMBClient* pClient) : CDataServiceBase(pClient, nullptr, "Bench") {}
    kiv::mobile::tagReflexClass* GetReflexClass() override { return nullptr; }
};

struct Jobs {
    Jobs() : jobs(kServices * kInFlight) {}
    kiv::rudiv::IJob* At(size_t i) { return &jobs[i % jobs.size()]; }
    std::vector<QuietJob> jobs;
};

void Answers_ours(benchmark::State& state)
{
    QuietClient client;
    Jobs jobs;
    std::vector<std::unique_ptr<BenchService>> services;
    for (int s = 0; s < kServices; s++)
        services.push_back(std::make_unique<BenchService>(&client));
    for (size_t i = 0; i < jobs.jobs.size(); i++)
        services[i % kServices]->SendJob(jobs.At(i), i);
    size_t i = 0;
    for (auto _ : state) {
        kiv::rudiv::IJob* pJob = jobs.At(i);
        kiv::mobile::tagEventInfo event{16, &client.session, pJob};
        // The session offers the answer to the hooks in reverse order until one takes it.
        for (int s = kServices - 1; s >= 0; s--)
            if (services[static_cast<size_t>(s)]->OnRecvAfter(&client.session, &event) == 1) {
                services[static_cast<size_t>(s)]->SendJob(pJob, i);
                break;
            }
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void Answers_unordered_map(benchmark::State& state)
{
    Jobs jobs;
    std::vector<std::unordered_map<kiv::rudiv::IJob*, uint64_t>> tables(kServices);
    for (size_t i = 0; i < jobs.jobs.size(); i++)
        tables[i % kServices][jobs.At(i)] = i;
    size_t i = 0;
    for (auto _ : state) {
        kiv::rudiv::IJob* pJob = jobs.At(i);
        for (int s = kServices - 1; s >= 0; s--) {
            auto& table = tables[static_cast<size_t>(s)];
            auto found = table.find(pJob);
            if (found == table.end())
                continue;
            benchmark::DoNotOptimize(found->second);
            table.erase(found);
            table[pJob] = i;
            break;
        }
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(Answers_ours)->Name("Answers/ours");
BENCHMARK(Answers_unordered_map)->Name("Answers/unordered_map");
