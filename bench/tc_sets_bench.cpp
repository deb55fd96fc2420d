// The trading model's parameter sets, result sets and cache files:
// - TcParamSet: twenty items of every kind stored into an emptied set and read back through the typed readers
//   (items per second counts one store and one read).
// - TcResultAppend: answers of fifty 100-row pages merged into one result set; the reference copies the same page
//   bytes one after another into a buffer that grows the same way (rows per second).
// - TcCacheFile: a 64 KiB cache image loaded from its file, one item changed, and written back.

#include "rudiv/src/applayer-5x/dediz/TcBusiness.h"
#include "rudiv/src/applayer-5x/dediz/TcCacheStorage.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fifty pages of 100 rows make the 5000 rows counted for each iteration; the first line of each
// page states the same total.
constexpr int kPages = 50;
constexpr int kRowsPerPage = 100;
// The result set is initialized with this number, while the pages are read with kFunc + 1.
constexpr unsigned short kFunc = 4;

// Builds a small dictionary with the fields a and b once, by way of a temporary XML file, and
// keeps it for the life of the process.
CIXDict* Dict()
{
    static CIXDict* dict = [] {
        // mkstemp writes the real name over the X characters, so the path has to be a writable
        // array.
        char path[] = "/tmp/tc-sets-bench-XXXXXX";
        const int fd = mkstemp(path);
        const char text[] = "<root><types><type name='char' id='10'/></types><aligns><align name='left' id='2'/>"
                            "</aligns><fields><field name='a' id='7' desc='A' type='char' align='left' width='8'/>"
                            "<field name='b' id='8' desc='B' type='char' align='left' width='8'/></fields>"
                            "<sessions><session><request><a/></request><response><a/><b/></response></session>"
                            "</sessions></root>";
        if (fd >= 0) {
            (void)!write(fd, text, sizeof(text) - 1);
            close(fd);
        }
        auto* d = new CIXDict;
        d->ImportFromXML(path);
        // The file is needed for the import alone, so it goes as soon as the dictionary is filled.
        unlink(path);
        return d;
    }();
    return dict;
}

const std::vector<std::string>& Pages()
{
    static const std::vector<std::string> pages = [] {
        std::vector<std::string> texts;
        for (int p = 0; p < kPages; ++p) {
            // Page 1 begins with "0||5000||P1|", followed by one line for each row.
            std::string text = "0||" + std::to_string(kPages * kRowsPerPage) + "||P" + std::to_string(p + 1) + "|\r\n";
            // The number after 600 runs on across pages while the name restarts on each: the first
            // row of page 2 is "600100|name of row 0|".
            for (int r = 0; r < kRowsPerPage; ++r)
                text += "600" + std::to_string(p * kRowsPerPage + r) + "|name of row " + std::to_string(r) + "|\r\n";
            texts.push_back(text);
        }
        return texts;
    }();
    return pages;
}

void Param_ours(benchmark::State& state)
{
    CTcParameterSet set;
    const unsigned char bytes[16] = {1, 2, 3};
    char text[64];
    int64_t sum = 0;
    for (auto _ : state) {
        set.ResetParameterSet();
        // Each step of five stores one item of each kind under neighbouring numbers: i = 5 fills
        // 105 to 109. Four steps give the twenty items.
        for (unsigned short i = 0; i < 20; i += 5) {
            // The casts matter: the type of the second argument selects the overload, and so the
            // kind of item that is stored.
            set.SetParameter(static_cast<unsigned short>(100 + i), static_cast<unsigned char>(i));
            set.SetParameter(static_cast<unsigned short>(101 + i), 123456u + i);
            set.SetParameter(static_cast<unsigned short>(102 + i), "account text");
            set.SetParameter(static_cast<unsigned short>(103 + i), 12.5f, 2);
            set.SetParameter(static_cast<unsigned short>(104 + i), bytes, 16, false, true);
        }
        for (unsigned short i = 0; i < 20; i += 5) {
            // The readers use the same numbers as the stores above. Their results go into sum,
            // which is handed to DoNotOptimize so that the reads keep a visible use.
            sum += set.GetByteParameter(static_cast<unsigned short>(100 + i), 0);
            sum += set.GetLongParameter(static_cast<unsigned short>(101 + i), 0);
            set.GetParameter(static_cast<unsigned short>(102 + i), text, sizeof(text), nullptr);
            sum += static_cast<int64_t>(set.GetDoubleParameter(static_cast<unsigned short>(103 + i), 0));
            sum += set.GetLongParameter(static_cast<unsigned short>(104 + i), 0);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 20);
}

void Append_ours(benchmark::State& state)
{
    const auto& pages = Pages();
    // The pages are turned into byte vectors before the loop, so neither building nor converting
    // the text is timed.
    std::vector<std::vector<unsigned char>> bytes;
    for (const std::string& page : pages)
        bytes.emplace_back(page.begin(), page.end());
    auto result = std::make_unique<CTcResultSet>();
    for (auto _ : state) {
        // One result set serves all iterations and is initialized again before each round of fifty
        // pages.
        result->Initialize(16, 0, kFunc, nullptr);
        for (size_t p = 0; p < bytes.size(); ++p) {
            // The cast gives the null pointer a type, which settles the constructor that is
            // chosen.
            CIXCommon segment(Dict(), static_cast<CWtCache*>(nullptr));
            segment.CreateStructToNodeRead(kFunc + 1, bytes[p].data(), static_cast<unsigned>(bytes[p].size()));
            int rows = 0;
            // The second argument is true for the first page of a round and false for the 49 that
            // follow.
            result->AppendResultSegment(&segment, p == 0, rows);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPages * kRowsPerPage);
}

void Append_copy(benchmark::State& state)
{
    const auto& pages = Pages();
    std::unique_ptr<unsigned char[]> content(new unsigned char[65536]());
    size_t allocated = 65536;
    for (auto _ : state) {
        size_t used = 0;
        for (const std::string& page : pages) {
            if (used + page.size() + 3 > allocated) {
                // Rounds up to the next 4096-byte step above the need: 65537 bytes give 69632. A
                // need that is already a multiple still gains a whole step, so 69632 gives 73728.
                const size_t grown = (used + page.size() + 3 + 4096) / 4096 * 4096;
                std::unique_ptr<unsigned char[]> bigger(new unsigned char[grown]());
                // The used part alone is carried over; the move on the next line then frees the
                // old block.
                memcpy(bigger.get(), content.get(), used);
                content = std::move(bigger);
                allocated = grown;
            }
            memcpy(content.get() + used, page.data(), page.size());
            used += page.size();
        }
        benchmark::DoNotOptimize(content.get());
    }
    state.SetItemsProcessed(state.iterations() * kPages * kRowsPerPage);
}

void Cache_ours(benchmark::State& state)
{
    char folder[] = "/tmp/tc-cache-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = std::string(folder) + "/";
    {
        // The seeding object lives in its own block, so it is gone before the first timed
        // iteration opens the same file.
        CTcCacheStorage seed(dir.c_str(), "b.TCS", true, false);
        seed.LoadFromFile();
        const std::string chunk(4096, 'c');
        // Sixteen items of 4096 bytes make the 64 KiB image.
        for (unsigned char tag = 0; tag < 16; ++tag)
            seed.SetData(tag, reinterpret_cast<const unsigned char*>(chunk.data()), 4096);
        seed.FlushToFile();
    }
    unsigned int value = 0;
    for (auto _ : state) {
        // A new object for each iteration, so that the contents have to come from the file again.
        CTcCacheStorage storage(dir.c_str(), "b.TCS", true, false);
        storage.LoadFromFile();
        // The counter lives outside the loop, so each iteration stores a value different from the
        // one in the file. Tag 224 lies outside the seeded tags 0 to 15.
        storage.SetData(224, ++value);
        storage.FlushToFile();
    }
    state.SetBytesProcessed(state.iterations() * 16 * 4096);
    // rmdir removes empty folders only, so the file has to go first.
    unlink((dir + "b.TCS").c_str());
    rmdir(folder);
}

} // namespace

BENCHMARK(Param_ours)->Name("TcParamSet/ours");
BENCHMARK(Append_ours)->Name("TcResultAppend/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Append_copy)->Name("TcResultAppend/copy")->Unit(benchmark::kMillisecond);
// Wall-clock time is used because waiting for the file system doesn't show up as CPU time.
BENCHMARK(Cache_ours)->Name("TcCacheFile/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
