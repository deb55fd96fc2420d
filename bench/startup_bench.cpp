// Start-up to the first window: the client (offscreen, in a private home) from its launch to the line it prints
// once the login window is open, against a Qt Widgets hello world to the line it prints once its window is open
// (hello), and against the same hello world with the web engine linked though it opens no page (hello_web).
// Each round starts a fresh process and kills it at that line; the peak resident memory it reached by then
// (VmHWM) is reported beside the time, in MiB. The client's first round unpacks its home archive and is not
// counted (the benchmark's warm-up round).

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
#include <sys/wait.h>
#include <unistd.h>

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

// Runs the program until it prints a line holding the marker; nothing when it ends or takes a minute first.
std::optional<Started> RunUntil(const char* lpszProgram, const char* lpszMarker, const std::string& home)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
        execl(lpszProgram, lpszProgram, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string seen;
    std::optional<Started> started;
    const auto deadline = start + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fds[0], POLLIN, 0};
        if (poll(&wait, 1, 1000) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, size_t(n));
        if (seen.find(lpszMarker) != std::string::npos) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            started = Started{seconds, PeakMiB(pid)};
            break;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    return started;
}

void Start(benchmark::State& state, const char* lpszProgram, const char* lpszMarker, const char* lpszName)
{
    const std::string home = benchFolder(lpszName);
    // The first start unpacks what later ones find in place.
    if (!RunUntil(lpszProgram, lpszMarker, home)) {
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

} // namespace

BENCHMARK_CAPTURE(Start, ours, QH_CLIENT_PROGRAM, "The login window is open", "startup-client")
    ->Name("FirstWindow/ours")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Start, hello, QH_HELLO_PROGRAM, "The window is open", "startup-hello")
    ->Name("FirstWindow/hello")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Start, hello_web, QH_HELLO_WEB_PROGRAM, "The window is open", "startup-hello-web")
    ->Name("FirstWindow/hello_web")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
