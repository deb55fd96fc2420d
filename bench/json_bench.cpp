// Parsing and writing a JSON document of about 10 MB with the core's JSON library against RapidJSON: records with
// strings, numbers, booleans, nulls and a nested array each. Also one flat object of 8,000, of 64,000 and of
// 512,000 members, where the cost of adding a member must not grow with the members already there. The parse rows
// also give the heap a loaded tree holds ("heap_MB"): the growth of the heap in use while a second copy is loaded
// beside a first, so that free room left over from earlier runs is used up by the first and not counted.
// The "Fresh" rows parse the document in a process of its own, started anew for every run, its text read from a
// file in one go: the time of that first parse, the heap it takes ("heap_MB") and the memory it makes resident
// ("rss_MB"); the drop row the time of dropping it and the resident memory given back once it is dropped
// ("given_MB", and "left_MB" still held above what the process held before the parse).
// The parse rows count the minor page faults of a load ("faults", a mean over the runs): loads of one size one after
// the other should find their memory in place rather than fault it in anew. The wide-object rows load once before
// they are timed, so that they time repeated loads, as the 10 MB rows do, however long a first load takes; the
// "Spaced" rows load the widest object with a pause of 250 ms after each drop, which makes a cycle longer than the
// JSON pool's round of 200 ms.

#include "bench/RatioReport.h"
#include "litejson/json.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Blocks the C library maps on their own count too: a large block (or an aligned one) may be one.
size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Minor page faults of the process so far.
long MinorFaults()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Counts the page faults of a benchmark's runs from its construction on, as a mean per run.
class FaultCounter {
public:
    explicit FaultCounter(benchmark::State& state) : m_state(state), m_nStart(MinorFaults()) {}
    ~FaultCounter()
    {
        if (m_state.iterations() > 0)
            m_state.counters["faults"] = static_cast<double>(MinorFaults() - m_nStart) /
                                         static_cast<double>(m_state.iterations());
    }

private:
    benchmark::State& m_state;
    long m_nStart;
};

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
    FaultCounter faults(state);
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
    FaultCounter faults(state);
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

// One load of the text, dropped at once.
bool LoadOurs(const std::string& text)
{
    CJson doc;
    return doc.LoadJsonMem(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), 936,
                           936);
}

bool LoadRapidjson(const std::string& text)
{
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    return !doc.HasParseError();
}

void WideObject_ours(benchmark::State& state)
{
    const std::string& text = WideObject(static_cast<int>(state.range(0)));
    LoadOurs(text);
    FaultCounter faults(state);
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
    LoadRapidjson(text);
    FaultCounter faults(state);
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(doc.HasParseError());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A pause after each drop, not timed: the loads do not follow each other closely.
void WideObjectSpaced_ours(benchmark::State& state)
{
    const std::string& text = WideObject(static_cast<int>(state.range(0)));
    LoadOurs(text);
    FaultCounter faults(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadOurs(text));
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void WideObjectSpaced_rapidjson(benchmark::State& state)
{
    const std::string& text = WideObject(static_cast<int>(state.range(0)));
    LoadRapidjson(text);
    FaultCounter faults(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadRapidjson(text));
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Resident memory of the process now.
size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t nSize = 0, nResident = 0;
    statm >> nSize >> nResident;
    return nResident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The 10 MB document as a file, written once.
const std::string& DocumentFile()
{
    static const std::string path = [] {
        std::string file = benchFolder("json_bench") + "document.json";
        std::ofstream(file, std::ios::binary) << Document();
        return file;
    }();
    return path;
}

// The fresh process: reads the file in one go, parses it with the given library, and, to drop it, drops it and
// waits until the resident memory stops falling. Prints its figures on one line.
int FreshProcess(const char* lpszLibrary, bool bDrop, const char* lpszPath)
{
    const int fd = open(lpszPath, O_RDONLY);
    struct stat st = {};
    if (fd < 0 || fstat(fd, &st) != 0)
        return 1;
    const auto nSize = static_cast<size_t>(st.st_size);
    char* text = static_cast<char*>(malloc(nSize + 1));
    size_t nRead = 0;
    while (text && nRead < nSize) {
        const ssize_t n = read(fd, text + nRead, nSize - nRead);
        if (n <= 0)
            return 1;
        nRead += static_cast<size_t>(n);
    }
    close(fd);
    if (!text)
        return 1;
    text[nSize] = 0;
    const bool bOurs = strcmp(lpszLibrary, "ours") == 0;

    using Clock = std::chrono::steady_clock;
    const size_t heapBefore = HeapInUse(), residentBefore = ResidentBytes();
    const auto start = Clock::now();
    std::unique_ptr<CJson> ours;
    std::unique_ptr<rapidjson::Document> reference;
    bool bOk = false;
    if (bOurs) {
        ours = std::make_unique<CJson>();
        bOk = ours->LoadJsonMem(reinterpret_cast<const unsigned char*>(text), static_cast<int>(nSize), 936, 936);
    } else {
        reference = std::make_unique<rapidjson::Document>();
        bOk = !reference->Parse(text, nSize).HasParseError();
    }
    const double parseSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const size_t heapLoaded = HeapInUse(), residentLoaded = ResidentBytes();
    if (!bOk)
        return 1;

    double dropSeconds = 0;
    size_t residentAfter = residentLoaded;
    if (bDrop) {
        const auto dropStart = Clock::now();
        ours.reset();
        reference.reset();
        dropSeconds = std::chrono::duration<double>(Clock::now() - dropStart).count();
        // Memory may go back a moment later: wait until it has not fallen for half a second (five at most).
        residentAfter = ResidentBytes();
        for (int nSteady = 0, i = 0; nSteady < 10 && i < 100; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const size_t now = ResidentBytes();
            nSteady = now < residentAfter ? 0 : nSteady + 1;
            residentAfter = now < residentAfter ? now : residentAfter;
        }
    }
    std::printf("%.9f %zu %zu %.9f %zu %zu\n", parseSeconds, heapLoaded - heapBefore, residentLoaded - residentBefore,
                dropSeconds, residentLoaded > residentAfter ? residentLoaded - residentAfter : 0,
                residentAfter > residentBefore ? residentAfter - residentBefore : 0);
    free(text);
    return 0;
}

// Runs this program anew as a fresh process for one run and reads its figures.
void Fresh(benchmark::State& state, const char* lpszLibrary, bool bDrop)
{
    char achSelf[PATH_MAX] = {};
    if (readlink("/proc/self/exe", achSelf, sizeof(achSelf) - 1) <= 0) {
        state.SkipWithError("cannot find this program");
        return;
    }
    const std::string command = std::string("'") + achSelf + "' --fresh " + lpszLibrary +
                                (bDrop ? " drop '" : " parse '") + DocumentFile() + "'";
    double heap = 0, resident = 0, given = 0, left = 0;
    for (auto _ : state) {
        FILE* child = popen(command.c_str(), "r");
        double parseSeconds = 0, dropSeconds = 0;
        size_t nHeap = 0, nResident = 0, nGiven = 0, nLeft = 0;
        const int nFields = child ? std::fscanf(child, "%lf %zu %zu %lf %zu %zu", &parseSeconds, &nHeap, &nResident,
                                                &dropSeconds, &nGiven, &nLeft)
                                  : 0;
        if (!child || pclose(child) != 0 || nFields != 6) {
            state.SkipWithError("the fresh process failed");
            return;
        }
        state.SetIterationTime(bDrop ? dropSeconds : parseSeconds);
        heap += static_cast<double>(nHeap);
        resident += static_cast<double>(nResident);
        given += static_cast<double>(nGiven);
        left += static_cast<double>(nLeft);
    }
    const double runs = static_cast<double>(state.iterations()) * 1e6;
    if (bDrop) {
        state.counters["given_MB"] = given / runs;
        state.counters["left_MB"] = left / runs;
    } else {
        state.counters["heap_MB"] = heap / runs;
        state.counters["rss_MB"] = resident / runs;
    }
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
BENCHMARK(WideObjectSpaced_ours)
    ->Name("JsonWideObjectSpaced/ours")
    ->Arg(512000)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WideObjectSpaced_rapidjson)
    ->Name("JsonWideObjectSpaced/rapidjson")
    ->Arg(512000)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Parse_ours)->Name("JsonParse10MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Parse_rapidjson)->Name("JsonParse10MB/rapidjson")->Unit(benchmark::kMillisecond);
BENCHMARK(Write_ours)->Name("JsonWrite10MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Write_rapidjson)->Name("JsonWrite10MB/rapidjson")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fresh, ours_parse, "ours", false)
    ->Name("JsonParse10MBFresh/ours")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fresh, rapidjson_parse, "rapidjson", false)
    ->Name("JsonParse10MBFresh/rapidjson")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fresh, ours_drop, "ours", true)
    ->Name("JsonDrop10MBFresh/ours")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fresh, rapidjson_drop, "rapidjson", true)
    ->Name("JsonDrop10MBFresh/rapidjson")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // A fresh process of the "Fresh" rows: --fresh <ours|rapidjson> <parse|drop> <file>.
    if (argc == 5 && strcmp(argv[1], "--fresh") == 0)
        return FreshProcess(argv[2], strcmp(argv[3], "drop") == 0, argv[4]);
    return runWithRatios(argc, argv);
}
