// Configuration files: item reads and writes through the configuration object on a document of 1,000 items
// against direct JSON-library access to the same nodes, and the enciphered ".dax" load and save of 64 KiB against
// the same file in plain text.

#include "bench/RatioReport.h"
#include "SessionManager/Base/CCfgJson.h"
#include "litejson/json.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Measures single item reads and writes on a configuration object against the same steps on a bare
// JSON document, then whole-file loads and saves with and without enciphering. The item pairs
// share one generated text held in memory, and walk the same group and key names in the same
// order. The file pairs first write a document through Saved64K and then run one shared loop,
// differing only in the encryption flag and the file name. File names are appended directly to the
// folder string, so it has to end with a separator.
std::string Folder()
{
    static const std::string folder = benchFolder("qh-config-bench");
    return folder;
}

// 1,000 items: 100 groups of 10 keys.
std::string ThousandItems()
{
    // Values number the items across groups, so group G42 key k7 holds "value 427"; the comma is
    // left out when the index is 0.
    std::string text = "{";
    for (int g = 0; g < 100; g++) {
        text += (g ? ",\"G" : "\"G") + std::to_string(g) + "\":{";
        for (int k = 0; k < 10; k++)
            text += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":\"value " + std::to_string(g * 10 + k) + "\"";
        text += "}";
    }
    return text + "}";
}

std::unique_ptr<CCfgJson> MemoryCfg()
{
    auto cfg = std::make_unique<CCfgJson>(kiv::mobile::ILocalCfg::CfgType_MemCache, (Folder() + "mem.json").c_str(),
                                          false, true);
    cfg->SetAllCfg(ThousandItems().c_str());
    return cfg;
}

std::unique_ptr<CJson> Document()
{
    auto doc = std::make_unique<CJson>();
    std::string text = ThousandItems();
    doc->LoadJsonMem(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), 936, 936);
    return doc;
}

// The round number picks the group by i % 4 and the key by (i / 4) % 4, so round 5 uses G17 and
// k3, and all 16 pairs come up before round 16 returns to G0 and k0. They span the document from
// its first group to its last.
const char* const kGroups[] = {"G0", "G17", "G42", "G99"};
const char* const kKeys[] = {"k0", "k3", "k7", "k9"};

void ItemGet_ours(benchmark::State& state)
{
    auto cfg = MemoryCfg();
    char out[64];
    size_t i = 0;
    for (auto _ : state) {
        cfg->GetItemAttribute(kGroups[i % 4], kKeys[(i / 4) % 4], out, sizeof out, -1, false);
        benchmark::DoNotOptimize(out);
        i++;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void ItemGet_cjson(benchmark::State& state)
{
    auto doc = Document();
    char out[64];
    size_t i = 0;
    for (auto _ : state) {
        __JSONVARIANT* group = JsonApi::JsonVariantChildByName(doc->root, kGroups[i % 4], false);
        __JSONVARIANT* item = JsonApi::JsonVariantChildByName(group, kKeys[(i / 4) % 4], false);
        // The text is copied out before the item is released, so the result doesn't depend on the
        // item afterwards; the longest value, "value 999", fits easily in 64 bytes.
        snprintf(out, sizeof out, "%s", JsonApi::JsonVariantGetStringValue(item, true));
        JsonApi::JsonVariantRelease(item);
        JsonApi::JsonVariantRelease(group);
        benchmark::DoNotOptimize(out);
        i++;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void ItemSet_ours(benchmark::State& state)
{
    auto cfg = MemoryCfg();
    size_t i = 0;
    for (auto _ : state) {
        cfg->SetItemAttribute(kGroups[i % 4], kKeys[(i / 4) % 4], "new value", -1, false);
        i++;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void ItemSet_cjson(benchmark::State& state)
{
    auto doc = Document();
    size_t i = 0;
    for (auto _ : state) {
        __JSONVARIANT* group = JsonApi::JsonVariantChildByName(doc->root, kGroups[i % 4], true);
        // A new value is made each round, as part of the timed work, and it and the group are
        // released only after the set has used them.
        __JSONVARIANT* value = JsonApi::JsonVariantNewString("new value");
        JsonApi::JsonVariantChildSetByName(group, kKeys[(i / 4) % 4], value);
        JsonApi::JsonVariantRelease(value);
        JsonApi::JsonVariantRelease(group);
        i++;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// A document of about 64 KiB, written once as "<name>.dax" or "<name>.json".
std::string Saved64K(bool bEncrypt)
{
    std::string path = Folder() + (bEncrypt ? "big.dax" : "big.json");
    std::string text = "{\"rows\":[";
    // The first row adds 42 characters and later ones 43 with the comma, so the loop stops after
    // 1,524 rows at 65,540 characters, and the closing brackets make 65,542.
    for (int i = 0; text.size() < 64 * 1024; i++)
        text += (i ? ",\"" : "\"") + std::string(40, static_cast<char>('a' + i % 26)) + "\"";
    text += "]}";
    // This object is local, so it is gone before the caller opens the same path with its own.
    CCfgJson cfg(kiv::mobile::ILocalCfg::CfgType_Json, path.c_str(), bEncrypt, false);
    cfg.SetAllCfg(text.c_str());
    return path;
}

void Load(benchmark::State& state, bool bEncrypt)
{
    std::string path = Saved64K(bEncrypt);
    for (auto _ : state) {
        // A new object each round makes the file be read again; asking for the row count then
        // needs the parsed document, so parsing is timed too.
        CCfgJson cfg(kiv::mobile::ILocalCfg::CfgType_Json, path.c_str(), bEncrypt, true);
        benchmark::DoNotOptimize(cfg.GetItemNum("/", "rows", false));
    }
}

void Save(benchmark::State& state, bool bEncrypt)
{
    std::string path = Saved64K(bEncrypt);
    CCfgJson cfg(kiv::mobile::ILocalCfg::CfgType_Json, path.c_str(), bEncrypt, false);
    for (auto _ : state) {
        // The same item gets the same value each round, so the document doesn't grow from one save
        // to the next; the set is timed along with the flush.
        cfg.SetItemAttribute("/", "stamp", "x", -1, false);
        cfg.FlushCfg(true);
    }
}

void DaxLoad_ours(benchmark::State& state)
{
    Load(state, true);
}
void DaxLoad_plain(benchmark::State& state)
{
    Load(state, false);
}
void DaxSave_ours(benchmark::State& state)
{
    Save(state, true);
}
void DaxSave_plain(benchmark::State& state)
{
    Save(state, false);
}

} // namespace

BENCHMARK(ItemGet_ours)->Name("CfgItemGet/ours");
BENCHMARK(ItemGet_cjson)->Name("CfgItemGet/cjson");
BENCHMARK(ItemSet_ours)->Name("CfgItemSet/ours");
BENCHMARK(ItemSet_cjson)->Name("CfgItemSet/cjson");
// Real time is used for the file pairs so that waiting on the disk counts, which CPU time would
// leave out.
BENCHMARK(DaxLoad_ours)->Name("Cfg64KLoad/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DaxLoad_plain)->Name("Cfg64KLoad/plain")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DaxSave_ours)->Name("Cfg64KSave/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DaxSave_plain)->Name("Cfg64KSave/plain")->Unit(benchmark::kMicrosecond)->UseRealTime();
