// Maintained quote records: snapshot (4650) and cut tick (4655) answers handed out locally against copying the
// stored bytes directly, and pushes merged into 100 maintained stocks.

#include "SessionManager/HQDataMaintain/CMaintainData.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class Owner : public IMaintainOwner {
public:
    time_t GetLocalTime() override { return 1'797'000'000; }
    int GetTimeOffset() override { return 0; }
    int GetServerType() override { return 1; }
    int GetMaintainModeCfg() override { return 2; }
    uint32_t RegisterTimer(unsigned, kiv::mobile::IMBTimer*) override { return 1; }
    void UnRegisterTimer(uint32_t) override {}
    bool IsSessionDown() override { return false; }
    bool SendRedirect(uint16_t, const void*, int, int, bool) override { return true; }
    bool SendSubscribe(const char*, const char*, int) override { return true; }
    void PostNotify(const char*, const char*, const char*, int) override {}
};

Owner g_owner;

std::string Snapshot(const char* code)
{
    std::string ans(96 + 120 + 80 + 200, '\0');
    ans[0] = ans[1] = 1;
    ans[5] = 10;
    std::memcpy(&ans[10], code, std::strlen(code));
    uint32_t volume = 1000;
    float now = 10.0f;
    std::memcpy(&ans[96 + offsetof(mp_hqinfo, Volume)], &volume, 4);
    std::memcpy(&ans[96 + offsetof(mp_hqinfo, Now)], &now, 4);
    return ans;
}

std::string Ticks(int n)
{
    std::string ans(39 + 18 * n + 120, '\0');
    int16_t num = static_cast<int16_t>(n);
    std::memcpy(&ans[29], &num, 2);
    ans[28] = 1;
    return ans;
}

struct Records {
    Records()
    {
        for (int i = 0; i < 100; ++i) {
            std::string code = std::to_string(600000 + i);
            auto* rec = new CMaintainData(&g_owner, code.c_str(), 1);
            rec->AddRef();
            std::string snap = Snapshot(code.c_str());
            rec->SetHQInfo(nullptr, 0, snap.data(), static_cast<int>(snap.size()), HQ_FUNC_HQINFO);
            std::string ticks = Ticks(2000);
            rec->SetTick(nullptr, 0, ticks.data(), static_cast<int>(ticks.size()));
            all.push_back(rec);
        }
    }
    ~Records()
    {
        for (CMaintainData* rec : all)
            rec->Release();
    }
    std::vector<CMaintainData*> all;
};

Records& Shared()
{
    static Records records;
    return records;
}

void HQInfo_ours(benchmark::State& state)
{
    CMaintainData* rec = Shared().all[0];
    std::string out;
    for (auto _ : state)
        benchmark::DoNotOptimize(rec->GetHQInfo(nullptr, out));
}

void HQInfo_memcpy(benchmark::State& state)
{
    std::string stored = Snapshot("600000");
    std::string out;
    for (auto _ : state) {
        out = stored;
        benchmark::DoNotOptimize(out.data());
    }
}

void Tick_ours(benchmark::State& state)
{
    CMaintainData* rec = Shared().all[0];
    mp_tick_req req{};
    req.wantnum = 50;
    req.has_attachinfo = 1;
    std::string out;
    for (auto _ : state)
        benchmark::DoNotOptimize(rec->GetTick(&req, sizeof(req), out));
}

void Tick_memcpy(benchmark::State& state)
{
    std::string stored = Ticks(2000);
    std::string out;
    for (auto _ : state) {
        out.assign(57 + 18 * 50 + 120, '\0');
        std::memcpy(out.data(), stored.data(), 57);
        std::memcpy(&out[39], &stored[39 + 18 * 1950], 18 * 50);
        benchmark::DoNotOptimize(out.data());
    }
}

void Push_ours(benchmark::State& state)
{
    Records& records = Shared();
    std::vector<std::string> pushes;
    for (int i = 0; i < 100; ++i) {
        std::string push(99 + 200, '\0');
        push[24] = 10;
        pushes.push_back(push);
    }
    uint32_t volume = 2000;
    for (auto _ : state) {
        ++volume;
        for (size_t i = 0; i < records.all.size(); ++i) {
            std::memcpy(&pushes[i][67], &volume, 4);
            float now = 10.0f + (volume % 7) * 0.01f;
            std::memcpy(&pushes[i][59], &now, 4);
            records.all[i]->SetPushHQ(pushes[i].data(), static_cast<int>(pushes[i].size()), HQ_PUSH_QUOTE);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
}

} // namespace

BENCHMARK(HQInfo_ours)->Name("LocalHQInfo/ours");
BENCHMARK(HQInfo_memcpy)->Name("LocalHQInfo/memcpy");
BENCHMARK(Tick_ours)->Name("LocalTick50/ours");
BENCHMARK(Tick_memcpy)->Name("LocalTick50/memcpy");
BENCHMARK(Push_ours)->Name("PushMerge100Stocks/ours")->Unit(benchmark::kMicrosecond);
