// The zip reader locating and reading 2,000 members, in order and at random, against minizip's own unzLocateFile
// loop; and range downloads on loopback against a plain blocking-socket range GET.

#include "SessionManager/LocalServices/CHttpDownFile.h"
#include "SessionManager/LocalServices/CUnzipFileEx.h"
#include "bench/RatioReport.h"
#include "peers/transport/HttpServer.h"
#include "tests/SessionManager/LocalServices/ZipWriter.h"

#include <benchmark/benchmark.h>
#include <minizip/unzip.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>

namespace {

constexpr int kMembers = 2000;

std::string Name(int i)
{
    return "res/skin/img/icon_" + std::to_string(i) + ".png";
}

// Written on the first call, into a new folder; mkdtemp replaces the XXXXXX in place, which is why
// the pattern is a writable string. Member i holds 200 + i % 300 copies of one letter: member 301
// has 201 times 'p'. The largest is 499 bytes, so the readers' buffer of 1,024 takes any member in
// one read.
const std::string& Archive()
{
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zip-bench-XXXXXX").string();
        const std::string folder = mkdtemp(pattern.data());
        std::vector<ZipMember> members;
        for (int i = 0; i < kMembers; ++i)
            members.push_back({Name(i), std::string(200 + i % 300, static_cast<char>('a' + i % 26)), Z_DEFLATED, ""});
        WriteZip(folder + "/bench.zip", members);
        return folder + "/bench.zip";
    }();
    return path;
}

std::vector<int> Order(bool bRandom)
{
    std::vector<int> order(kMembers);
    for (int i = 0; i < kMembers; ++i)
        order[size_t(i)] = i;
    // The fixed seed gives both readers the same shuffled order, and the same one again in the
    // next run.
    if (bRandom)
        std::shuffle(order.begin(), order.end(), std::mt19937(5));
    return order;
}

void Read_ours(benchmark::State& state)
{
    const std::string& archive = Archive(); // written once, outside the timing
    // The benchmark's argument chooses the order: 0 is the order of the archive, 1 the shuffled
    // one.
    const std::vector<int> order = Order(state.range(0) != 0);
    char buffer[1024];
    for (auto _ : state) {
        // Opening is inside the loop, so the work of reading the archive's directory is counted
        // together with the 2,000 lookups.
        CUnzipFileEx zip;
        zip.Open(archive.c_str(), false);
        for (int i : order) {
            if (!zip.LocateFile(Name(i).c_str()) || !zip.OpenCurrentFile())
                state.SkipWithError("member missing");
            benchmark::DoNotOptimize(zip.ReadCurrentFile(buffer, sizeof buffer));
            zip.CloseCurrentFile();
        }
    }
}

void Read_minizip(benchmark::State& state)
{
    const std::string& archive = Archive();
    const std::vector<int> order = Order(state.range(0) != 0);
    char buffer[1024];
    for (auto _ : state) {
        unzFile zip = unzOpen64(archive.c_str());
        for (int i : order) {
            // unzLocateFile searches from the first member each time, and the 1 asks for a
            // case-sensitive comparison. Finding member i takes i + 1 comparisons, so a pass needs
            // 2,001,000 of them in either order.
            if (unzLocateFile(zip, Name(i).c_str(), 1) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK)
                state.SkipWithError("member missing");
            benchmark::DoNotOptimize(unzReadCurrentFile(zip, buffer, sizeof buffer));
            unzCloseCurrentFile(zip);
        }
        unzClose(zip);
    }
}

// 1 MiB, or 1,048,576 bytes. HTTP ranges include their last byte, hence the 0-1048575 written out
// in the server's answer and in the plain request; change all three together.
constexpr uint32_t kRange = 1u << 20;

// Turns the download's notification into something the benchmark can wait for. The counters only
// grow, and both are changed under the mutex.
class WaitingSink : public CDownNotify {
public:
    void RangeNotify(uint32_t, const char*, int32_t, const char*, uint32_t, const char*, uint32_t nLength) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_nBytes += nLength;
        ++m_nDone;
        m_changed.notify_all();
    }
    void WaitFor(int n)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        // The condition looks at the count, so a notification that came before the wait began is
        // not missed.
        m_changed.wait(hold, [&] { return m_nDone >= n; });
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nDone = 0;
    uint64_t m_nBytes = 0;
};

loopkit::CHttpServer& RangeServer()
{
    // Every request gets the same 206 answer with kRange bytes, whatever path or range it names.
    // The server is constructed and started once, on the first call.
    static loopkit::CHttpServer server([](const std::string&, const std::string&) {
        return loopkit::tagHTTPREPLY{loopkit::HttpAnswer(206, std::string(kRange, 'r'),
                                                          {"Content-Range: bytes 0-1048575/104857600"})};
    });
    static const bool started = server.Start();
    (void)started;
    return server;
}

void RangeDown_ours(benchmark::State& state)
{
    CSysRSManager manager;
    WaitingSink sink;
    // Declared after the sink and the manager it points to, so it is destroyed before them.
    CHttpDownFile down(&sink, &manager);
    const std::string host = "127.0.0.1:" + std::to_string(RangeServer().Port());
    int n = 0;
    for (auto _ : state) {
        down.RangeDown(host.c_str(), "/f.zip", 0, kRange);
        // The sink counts over the whole run, so the third iteration waits for a count of 3. Only
        // one download is under way at a time.
        sink.WaitFor(++n);
    }
    state.SetBytesProcessed(int64_t(sink.m_nBytes));
}

void RangeDown_socket(benchmark::State& state)
{
    const std::string request = "GET /f.zip HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1048575\r\n\r\n";
    const int socket = loopkit::ConnectTo("127.0.0.1", RangeServer().Port());
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::string head;
        loopkit::SendAll(socket, request);
        loopkit::RecvUntil(socket, head, "\r\n\r\n");
        std::string body;
        // The length is known to be kRange, so the head is read but not parsed. Taking exactly
        // that many bytes lets the next request use the same connection.
        loopkit::RecvExact(socket, body, kRange);
        bytes += body.size();
    }
    close(socket);
    state.SetBytesProcessed(int64_t(bytes));
}

} // namespace

BENCHMARK(Read_ours)->Name("ZipRead2000InOrder/ours")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Read_minizip)->Name("ZipRead2000InOrder/minizip")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Read_ours)->Name("ZipRead2000AtRandom/ours")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Read_minizip)->Name("ZipRead2000AtRandom/minizip")->Arg(1)->Unit(benchmark::kMillisecond);
// The downloading happens while this thread waits, so wall-clock time is measured instead of its
// CPU time.
BENCHMARK(RangeDown_ours)->Name("RangeDown1MiB/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RangeDown_socket)->Name("RangeDown1MiB/socket")->Unit(benchmark::kMillisecond)->UseRealTime();
