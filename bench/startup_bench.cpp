// Start-up to the first window: the client (offscreen, in a private home) from its launch to the line it prints
// once the login window's first frame is painted, against a Qt Widgets hello world to the line it prints once its
// window's first frame is painted (hello), and against the same hello world with the web engine linked though it
// opens no page (hello_web). Each round starts a fresh process and kills it at that line; the peak resident memory
// it reached by then (VmHWM) is reported beside the time, in MiB. The client's first round unpacks its home
// archive and is not counted (the benchmark's warm-up round); it runs until the unpack is stamped done, so that
// no counted round unpacks again in the background.
//
// QuoteLogin/ours is the client's peak resident memory through a quote login against the loopback market serving a
// whole exchange's 5,323 codes: the market process listens on the ports the shipped configuration names (7709
// quotes, 7711 Inet; the case is skipped when they are taken), and the client logs in by itself offscreen
// (--screenshot) and ends once it has saved its picture of the main window. Its time is from launch to that picture;
// the memory (VmHWM_MiB, the goal being at most 50) includes the picture.

#include "bench/RatioReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Started {
    double seconds;
    double peakMiB;
};

// The process's peak resident set, in MiB.
double PeakMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

// A process started with the benchmark's private home, its output read through a pipe.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

Child Launch(const std::vector<std::string>& command, const std::string& home)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& part : command)
            argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// Reads the child's output until a line holds the marker; false when it ends or takes a minute first.
bool ReadUntil(const Child& child, const char* lpszMarker)
{
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{child.output, POLLIN, 0};
        if (poll(&wait, 1, 1000) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(child.output, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        seen.append(buffer, size_t(n));
        if (seen.find(lpszMarker) != std::string::npos)
            return true;
    }
    return false;
}

// Ends the child; its peak resident set over its whole life, in MiB.
double Reap(const Child& child)
{
    kill(child.pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(child.pid, &status, 0, &usage);
    close(child.output);
    return double(usage.ru_maxrss) / 1024.0;
}

// Waits up to a minute for the file to be there.
bool WaitForFile(const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(10000);
    }
    return true;
}

// Runs the program until it prints a line holding the marker, then, when one is named, until a file is there;
// nothing when it ends or takes a minute first.
std::optional<Started> RunUntil(const char* lpszProgram, const char* lpszMarker, const std::string& home,
                                const std::string& awaited = {})
{
    const auto start = std::chrono::steady_clock::now();
    const Child child = Launch({lpszProgram}, home);
    if (child.pid < 0)
        return std::nullopt;
    std::optional<Started> started;
    if (ReadUntil(child, lpszMarker)) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        started = Started{seconds, PeakMiB(child.pid)};
        if (!awaited.empty() && !WaitForFile(home + awaited))
            started.reset();
    }
    Reap(child);
    return started;
}

// The client's stamp of a complete unpack of its home archive, under the benchmark's home.
constexpr const char* kHomeStamp = "cache/qinghe/home/syscfg/version.plist";

void Start(benchmark::State& state, const char* lpszProgram, const char* lpszMarker, const char* lpszName,
           const char* lpszUnpacked)
{
    const std::string home = benchFolder(lpszName);
    // The first start unpacks what later ones find in place.
    if (!RunUntil(lpszProgram, lpszMarker, home, lpszUnpacked)) {
        state.SkipWithError("the program did not open its window");
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        const std::optional<Started> started = RunUntil(lpszProgram, lpszMarker, home);
        if (!started) {
            state.SkipWithError("the program did not open its window");
            return;
        }
        state.SetIterationTime(started->seconds);
        peak = std::max(peak, started->peakMiB);
    }
    state.counters["VmHWM_MiB"] = peak;
}

// The client's quote login against a market of kCodes codes, from launch to its picture of the main window.
constexpr int kCodes = 5323;

void QuoteLogin(benchmark::State& state)
{
    const std::string home = benchFolder("startup-login");
    const Child market = Launch({QH_MARKET_SERVER_PROGRAM, "--codes", std::to_string(kCodes), "7709", "7711",
                                 home + "cache/qinghe/home/Certificate", home + "market-files"},
                                home);
    if (market.pid < 0 || !ReadUntil(market, "market listening")) {
        if (market.pid >= 0)
            Reap(market);
        state.SkipWithError("the market cannot listen on 7709 and 7711 (taken?)");
        return;
    }
    const std::vector<std::string> client{QH_CLIENT_PROGRAM, "--screenshot", home + "main.png"};
    // The first start unpacks the home archive.
    bool ok = false;
    if (const Child first = Launch(client, home); first.pid >= 0) {
        ok = ReadUntil(first, "picture saved");
        Reap(first);
    }
    double peak = 0;
    for (auto _ : state) {
        if (!ok)
            break;
        const auto start = std::chrono::steady_clock::now();
        const Child round = Launch(client, home);
        ok = round.pid >= 0 && ReadUntil(round, "picture saved");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (round.pid >= 0)
            peak = std::max(peak, Reap(round));
        state.SetIterationTime(seconds);
    }
    Reap(market);
    if (!ok) {
        state.SkipWithError("the client did not log in");
        return;
    }
    state.counters["VmHWM_MiB"] = peak;
    state.counters["codes"] = kCodes;
}

} // namespace

BENCHMARK_CAPTURE(Start, ours, QH_CLIENT_PROGRAM, "The login window is open", "startup-client", kHomeStamp)
    ->Name("FirstWindow/ours")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Start, hello, QH_HELLO_PROGRAM, "The window is open", "startup-hello", "")
    ->Name("FirstWindow/hello")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Start, hello_web, QH_HELLO_WEB_PROGRAM, "The window is open", "startup-hello-web", "")
    ->Name("FirstWindow/hello_web")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(QuoteLogin)->Name("QuoteLogin/ours")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
