// The level-2 translator: source answers of ticks (4655, 200 items) and push snapshots (4680, ten levels) turned
// into quote records, against parsing the same JSON alone; and a 100-item news-title answer (4630) to JSON.

#include "SessionManager/HQDataMaintain/HQRecords.h"
#include "SessionManager/ProtocolSZSDK2KIV/L2Translate.h"
#include "SessionManager/ProtocolTrans/CProtocolTrans.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// Built once and returned by reference, so the timed loops never pay for making the text. The
// comma goes before every item but the first. The times step by 100, from 9300000 to 9319900 for
// the 200th item.
const std::string& TickText()
{
    static const std::string text = [] {
        std::string s = R"({"JobID":"1","FuncID":4655,"Data":[)";
        for (int i = 0; i < 200; ++i)
            s += std::string(i ? "," : "") + R"({"transactionTime":)" + std::to_string(9300000 + i * 100) +
                 R"(,"transactionPrice":10.5,"singleVolume":300,"transactionStatus":"B"})";
        return s + "]}";
    }();
    return text;
}

const std::string& PushText()
{
    static const std::string text =
        R"({"JobID":"2","FuncID":4680,"Data":{"datetime":"20261214093015","preClosePrice":9.9,"openPrice":10,)"
        R"("highPrice":10.6,"lowPrice":9.8,"lastPrice":10.5,"volume":123456,"amount":1.5e6,"openInterest":0,)"
        R"("buyPrices":[10.0,10.1,10.2,10.3,10.4,10.41,10.42,10.43,10.44,10.45],"buyVolumes":[1,2,3,4,5,6,7,8,9,10],)"
        R"("sellPrices":[10.5,10.6,10.7,10.8,10.9,11,11.1,11.2,11.3,11.4],"sellVolumes":[1,2,3,4,5,6,7,8,9,10]}})";
    return text;
}

// Fills a zeroed request by raw offsets: the function number in bytes 0 and 1, the stock code from
// byte 4. The last byte set lies at 36 for ticks and at 26 otherwise, so these offsets must change
// together with the two structs. Any function but HQ_FUNC_TICK gets the push layout.
std::string Request(uint16_t func)
{
    std::string req(func == HQ_FUNC_TICK ? sizeof(mp_tick_req) : sizeof(mp_hqpush_req), '\0');
    std::memcpy(req.data(), &func, 2);
    req[2] = 1;
    std::memcpy(&req[4], "600000", 6);
    req[func == HQ_FUNC_TICK ? 36 : 26] = func == HQ_FUNC_TICK ? 1 : 10;
    return req;
}

// The request is made once, while parsing and building run on every pass with a fresh answer and
// output string, so their allocations are timed too.
void Translate(benchmark::State& state, const std::string& text, uint16_t func)
{
    std::string req = Request(func);
    for (auto _ : state) {
        tagL2AnsData ans;
        ParseL2AnsData(text.c_str(), ans);
        std::string out;
        IXJsonRef parsed;
        if (func == HQ_FUNC_TICK)
            BuildL2TickAns(req, ans.data, out);
        else
            BuildL2PushAns(req, ans.data, out, parsed);
        benchmark::DoNotOptimize(out.data());
    }
}

// The baseline for Translate on the same text: what a translation row takes beyond this row is not
// JSON parsing.
void ParseOnly(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        IXJsonRef root(JsonApi::JsonVariantFromBuffer(text.c_str(), 936, 936));
        benchmark::DoNotOptimize(root.Get());
    }
}

void Tick_ours(benchmark::State& state) { Translate(state, TickText(), HQ_FUNC_TICK); }
void Tick_parse(benchmark::State& state) { ParseOnly(state, TickText()); }
void Push_ours(benchmark::State& state) { Translate(state, PushText(), HQ_FUNC_PUSHHQ); }
void Push_parse(benchmark::State& state) { ParseOnly(state, PushText()); }

void News_ours(benchmark::State& state)
{
    // A 10-byte head with the count at byte 8, then 100 items of 372 bytes, 37210 in all.
    std::string record(10 + 372 * 100, '\0');
    int16_t n = 100;
    std::memcpy(&record[8], &n, 2);
    // Each title starts 12 bytes into its item. The 27 bytes copied leave out the terminator,
    // which the zeroed record supplies.
    for (int i = 0; i < 100; ++i)
        std::memcpy(&record[10 + 372 * i + 12], "A news title of some length", 27);
    CProtocolTrans trans;
    for (auto _ : state) {
        // A new object on every pass, so that no pass writes into members left by the one before.
        IXJsonRef obj(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT));
        trans.Struct2Json(4630, record.data(), static_cast<unsigned>(record.size()), CJsonItemRef{obj.Get()});
        TClibStr text;
        JsonApi::JsonVariantToBuffer(obj.Get(), text);
        benchmark::DoNotOptimize(text.GetLength());
    }
}

} // namespace

BENCHMARK(Tick_ours)->Name("L2Tick200/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Tick_parse)->Name("L2Tick200/parse")->Unit(benchmark::kMicrosecond);
BENCHMARK(Push_ours)->Name("L2Push10/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Push_parse)->Name("L2Push10/parse")->Unit(benchmark::kMicrosecond);
BENCHMARK(News_ours)->Name("Struct2Json4630x100/ours")->Unit(benchmark::kMicrosecond);
