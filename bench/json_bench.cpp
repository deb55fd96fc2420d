// Parsing and writing a JSON document of about 10 MB with the core's JSON library against RapidJSON: records with
// strings, numbers, booleans, nulls and a nested array each. Also one flat object of 8,000, of 64,000 and of
// 512,000 members, where the cost of adding a member must not grow with the members already there. The parse rows
// also give the heap a loaded tree holds ("heap_MB"): the growth of the heap in use while a second copy is loaded
// beside a first, so that free room left over from earlier runs is used up by the first and not counted.

#include "litejson/json.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Blocks the C library maps on their own count too: a large block (or an aligned one) may be one.
size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

template <typename Load>
double HeldMegabytes(Load load)
{
    auto first = load();
    const size_t before = HeapInUse();
    auto second = load();
    const size_t after = HeapInUse();
    return after > before ? static_cast<double>(after - before) / 1e6 : 0.0;
}

const std::string& Document()
{
    static const std::string text = [] {
        std::string s = "{\"records\": [";
        for (int i = 0; s.size() < 10 * 1024 * 1024; i++) {
            std::string n = std::to_string(i);
            if (i > 0)
                s += ",";
            s += "{\"id\": " + n + ", \"code\": \"60" + n + "\", \"name\": \"stock \\\"" + n +
                 "\\\" share\", \"price\": 12.34, \"open\": true, \"note\": null, \"levels\": [1.5, 2.5, 3.5]}";
        }
        return s + "]}";
    }();
    return text;
}

void Parse_ours(benchmark::State& state)
{
    const std::string& text = Document();
    // Once, before this case's own runs leave free variants behind.
    static const double heldMegabytes = HeldMegabytes([&] {
        auto doc = std::make_unique<CJson>();
        doc->LoadJsonMem(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), 936, 936);
        return doc;
    });
    for (auto _ : state) {
        CJson doc;
        bool ok = doc.LoadJsonMem(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                                  936, 936);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["heap_MB"] = heldMegabytes;
}

void Parse_rapidjson(benchmark::State& state)
{
    const std::string& text = Document();
    static const double heldMegabytes = HeldMegabytes([&] {
        auto doc = std::make_unique<rapidjson::Document>();
        doc->Parse(text.data(), text.size());
        return doc;
    });
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(doc.HasParseError());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["heap_MB"] = heldMegabytes;
}

void Write_ours(benchmark::State& state)
{
    CJson doc;
    doc.LoadJsonMem(reinterpret_cast<const unsigned char*>(Document().data()), static_cast<int>(Document().size()),
                    936, 936);
    std::vector<unsigned char> out;
    for (auto _ : state) {
        int nNeeded = 0, nLength = 0;
        doc.SaveJsonMem(true, nullptr, 0, &nNeeded, 936, 936);
        out.resize(static_cast<size_t>(nNeeded));
        doc.SaveJsonMem(true, out.data(), nNeeded, &nLength, 936, 936);
        benchmark::DoNotOptimize(out.data());
    }
}

void Write_rapidjson(benchmark::State& state)
{
    rapidjson::Document doc;
    doc.Parse(Document().data(), Document().size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
}

// {"member0": 0, "member1": 1, ...} with the given number of members, kept per size.
const std::string& WideObject(int nMembers)
{
    static std::map<int, std::string> made;
    std::string& s = made[nMembers];
    if (!s.empty())
        return s;
    s = "{";
    for (int i = 0; i < nMembers; i++) {
        std::string n = std::to_string(i);
        s += (i > 0 ? ", \"member" : "\"member") + n + "\": " + n;
    }
    s += "}";
    return s;
}

void WideObject_ours(benchmark::State& state)
{
    const std::string& text = WideObject(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CJson doc;
        bool ok = doc.LoadJsonMem(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                                  936, 936);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void WideObject_rapidjson(benchmark::State& state)
{
    const std::string& text = WideObject(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(doc.HasParseError());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(WideObject_ours)
    ->Name("JsonWideObject/ours")
    ->Arg(8000)
    ->Arg(64000)
    ->Arg(512000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WideObject_rapidjson)
    ->Name("JsonWideObject/rapidjson")
    ->Arg(8000)
    ->Arg(64000)
    ->Arg(512000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Parse_ours)->Name("JsonParse10MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Parse_rapidjson)->Name("JsonParse10MB/rapidjson")->Unit(benchmark::kMillisecond);
BENCHMARK(Write_ours)->Name("JsonWrite10MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Write_rapidjson)->Name("JsonWrite10MB/rapidjson")->Unit(benchmark::kMillisecond);
