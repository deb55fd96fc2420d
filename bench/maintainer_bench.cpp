// Maintained quote records: snapshot (4650) and cut tick (4655) answers handed out locally against copying the
// stored bytes directly, pushes merged into 100 maintained stocks, and the service merging pushes of 100 stocks and
// handing a copy to each of 3 watching views.

#include "SessionManager/HQDataMaintain/CHQDataMaintainSvr.h"
#include "SessionManager/HQDataMaintain/CMaintainData.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "tests/SessionManager/support/NullSession.h"
#include "tests/SessionManager/support/TestAppCore.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <map>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for the owner with fixed answers, so that the records run without a server, a timer or
// the wall clock.
class Owner : public IMaintainOwner {
public:
    time_t GetLocalTime() override { return 1'797'000'000; }
    int GetTimeOffset() override { return 0; }
    int GetServerType() override { return 1; }
    int GetMaintainModeCfg() override { return 2; }
    // Hands out the same id each time and drops the timer, so no callback ever comes from here.
    uint32_t RegisterTimer(unsigned, kiv::mobile::IMBTimer*) override { return 1; }
    void UnRegisterTimer(uint32_t) override {}
    bool IsSessionDown() override { return false; }
    // Reports success but sends nothing, so a record that asks for data here gets no answer.
    bool SendRedirect(uint16_t, const void*, int, int, bool) override { return true; }
    bool SendSubscribe(const char*, const char*, int) override { return true; }
    void PostNotify(const char*, const char*, const char*, int) override {}
};

// Must outlive the records, which are given its address. The static in Shared() is constructed
// later, on first use, and is therefore destroyed first.
Owner g_owner;

// A zeroed answer of 496 bytes with the mp_hqinfo part at byte 96. Volume and Now follow the
// struct through offsetof, but the 96 and the head offsets are fixed here. The zeros after the
// code end it.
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

// A 39-byte head, n ticks of 18 bytes and 120 bytes behind them: 36159 bytes for 2000 ticks. The
// count is stored as 16 bits signed, so n must not go above 32767.
std::string Ticks(int n)
{
    std::string ans(39 + 18 * n + 120, '\0');
    int16_t num = static_cast<int16_t>(n);
    std::memcpy(&ans[29], &num, 2);
    ans[28] = 1;
    return ans;
}

// Holds one reference to each of 100 records, for codes 600000 to 600099, taken with AddRef and
// given back in the destructor. The vector itself only keeps plain pointers.
struct Records {
    Records()
    {
        for (int i = 0; i < 100; ++i) {
            std::string code = std::to_string(600000 + i);
            auto* rec = new CMaintainData(&g_owner, code.c_str(), 1);
            rec->AddRef();
            std::string snap = Snapshot(code.c_str());
            rec->SetHQInfo(nullptr, 0, snap.data(), static_cast<int>(snap.size()), HQ_FUNC_HQINFO);
            // Far more ticks than the 50 that Tick_ours asks for, so that its answer has to be
            // cut.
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

// Built on the first call, which the benchmarks make before their timed loops. Push_ours merges
// into the same records that HQInfo_ours and Tick_ours read, so the state those find can depend on
// which rows ran earlier.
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

// The lower bound for HQInfo_ours: a plain copy of the 496 bytes. The output string lives across
// passes, so its buffer is reused after the first.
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
        // 39 + 18 + 900 + 120 = 1077 bytes, zeroed anew on each pass.
        out.assign(57 + 18 * 50 + 120, '\0');
        std::memcpy(out.data(), stored.data(), 57);
        // Copies ticks 1950 to 1999, from byte 35139 on. It must come after the copy of the first
        // 57 bytes, since it overwrites the one tick (bytes 39 to 56) that copy brought along.
        std::memcpy(&out[39], &stored[39 + 18 * 1950], 18 * 50);
        benchmark::DoNotOptimize(out.data());
    }
}

// The pushes are laid out before the loop, and only volume and price are patched in on each pass.
// They carry no stock code, as each goes straight to its own record.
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
        // Makes every pass differ from the one before in volume and price. The price cycles
        // through seven values: volume 2001 gives 10.06, 2002 gives 10.00.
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

// A push or a view's copy of it: the items the service sets and reads.
class FanJob final : public kiv::rudiv::IJob {
public:
    explicit FanJob(const char* lpszClass) : className(lpszClass) {}
    void Execute() override {}
    void Cancel() override {}
    // The creator starts with one reference, and the last release deletes the job. The private
    // destructor keeps jobs off the stack, where that delete would be wrong.
    void _release() override
    {
        if (--refs == 0)
            delete this;
    }
    // The key decides which types are read from the argument list, so callers must pass exactly
    // these: for "Body" a pointer and then an unsigned length. "AddRef" arrives here as a key as
    // well. Other keys are ignored.
    void _set(const char* lpszKey, va_list args) override
    {
        const std::string key = lpszKey;
        if (key == "AddRef") {
            ++refs;
        } else if (key == "Body") {
            const char* data = va_arg(args, const char*);
            body.assign(data, va_arg(args, unsigned));
        } else if (key == "PushType") {
            pushType = va_arg(args, int);
        } else if (key == "JobDataString") {
            jobData = va_arg(args, const char*);
        }
    }
    // Writes through the pointers the caller passes; an unknown key leaves them untouched. The
    // body and the strings are not copied: the pointers lead into this job and hold only until it
    // is changed or deleted.
    void _get(const char* lpszKey, va_list args) override
    {
        const std::string key = lpszKey;
        if (key == "Body") {
            *va_arg(args, const unsigned char**) = reinterpret_cast<const unsigned char*>(body.data());
            *va_arg(args, int*) = static_cast<int>(body.size());
        } else if (key == "PushType" || key == "ErrType") {
            *va_arg(args, int*) = key == "PushType" ? pushType : 0;
        } else if (key == "ObjClsName" || key == "JobDataString") {
            *va_arg(args, const char**) = key == "ObjClsName" ? className.c_str() : jobData.c_str();
        } else if (key == "JobData") {
            *va_arg(args, unsigned long long*) = 0;
        }
    }
    std::string className, body, jobData;
    int pushType = 0;
    int refs = 1;

private:
    ~FanJob() = default;
};

// Creates FanJobs for the service and counts the events pushed to it, without looking at them.
class FanSession : public qhtest::NullSession {
public:
    kiv::rudiv::IJob* CreateJob(const char* lpszClass, uint64_t, uint32_t) override { return new FanJob(lpszClass); }
    void PushEvent(kiv::mobile::tagEventInfo&, bool) override { ++copies; }
    bool IsConnected() override { return true; }
    int64_t copies = 0;
};

// Sets up 100 stocks and three views that each watch all of them, then feeds one prepared push per
// stock on every pass.
void PushFanOut_ours(benchmark::State& state)
{
    qhtest::TestAppCore core(R"({"Public":{"UseHQDataMaintain":1}})");
    FanSession session;
    CHQDataMaintainSvr svc(nullptr, &core);
    std::string rows = "[";
    std::vector<FanJob*> pushes;
    for (int i = 0; i < 100; ++i) {
        const std::string code = std::to_string(600000 + i);
        svc.SetOpt("SubscribeStock", code.c_str(), 1, 1);
        rows += std::string(i ? "," : "") + R"({"CODE":")" + code + R"(","SC":1,"LX":1})";
        std::string record(99 + 200, '\0');
        record[0] = 1;
        std::memcpy(&record[2], code.data(), code.size());
        record[24] = 10;
        const uint16_t n = static_cast<uint16_t>(record.size());
        auto* push = new FanJob("CTAJob_PushingX7ByRoute");
        // The body is the record's length in two bytes followed by the 299-byte record, 301 bytes
        // together.
        push->body = std::string(reinterpret_cast<const char*>(&n), 2) + record;
        push->pushType = HQ_PUSH_QUOTE;
        pushes.push_back(push);
    }
    rows += "]";
    for (const char* view : {"view1", "view2", "view3"})
        svc.SetOpt("MoreSubscribeStock", view, rows.c_str());
    for (auto _ : state) {
        for (FanJob* push : pushes) {
            // The same jobs are sent again on every pass, so the reference held here must last
            // until the loop is over.
            kiv::mobile::tagEventInfo event{23, &session, push};
            svc.OnRecvAfter(&session, &event);
        }
    }
    for (FanJob* push : pushes)
        push->Release();
    // Guards against timing a service that drops pushes: 100 stocks times 3 views make 300 copies
    // a pass, so 10 passes must give 3000. The count is read right after the loop, so the copies
    // must have been made by the time OnRecvAfter returns.
    if (session.copies != static_cast<int64_t>(state.iterations()) * 300)
        state.SkipWithError("every push should reach its three views");
    // Counts the pushes fed in, not the copies handed out, so the rate compares with that of
    // Push_ours.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
}

} // namespace

BENCHMARK(HQInfo_ours)->Name("LocalHQInfo/ours");
BENCHMARK(HQInfo_memcpy)->Name("LocalHQInfo/memcpy");
BENCHMARK(Tick_ours)->Name("LocalTick50/ours");
BENCHMARK(Tick_memcpy)->Name("LocalTick50/memcpy");
BENCHMARK(Push_ours)->Name("PushMerge100Stocks/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(PushFanOut_ours)->Name("PushFanOut100Stocks3Views/ours")->Unit(benchmark::kMicrosecond);
