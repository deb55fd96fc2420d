// Whether the peer of one of the pages' proxy's connections has closed its socket, asked while the machine holds
// 20,000 idle loopback connections of other processes, against the same question asked with none held: the cost of
// one look-up does not grow with the machine's other connections (a ratio near 1).

#include "support/IdleConnections.h"
#include "ui/shell/KivSocketState.h"

#include <benchmark/benchmark.h>

#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::IdleConnections;
using testsupport::listenOnLoopback;

constexpr int kHeld = 20000;

// A connection like one of the proxy's: its accepted end, whose peer is open.
struct Connection {
    int listener = -1, client = -1, accepted = -1;
    Connection()
    {
        sockaddr_in address{};
        listener = listenOnLoopback(address);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener >= 0 && client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~Connection()
    {
        for (const int fd : {accepted, client, listener}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
};

void lookUp(benchmark::State& state, int held)
{
    // Made once for all the rounds: a holder made again would leave the closed ones in the table meanwhile.
    static std::unique_ptr<IdleConnections> idle;
    if (!idle || idle->held() != held) {
        idle.reset();
        idle = std::make_unique<IdleConnections>(held);
    }
    if (idle->held() < held) {
        state.SkipWithError("could not hold the idle connections");
        return;
    }
    const Connection connection;
    if (connection.accepted < 0) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(kivweb::peerClosed(connection.accepted));
    state.counters["held"] = held;
}

void CloseLookUp_ours(benchmark::State& state)
{
    lookUp(state, kHeld);
}

void CloseLookUp_quiet(benchmark::State& state)
{
    lookUp(state, 0);
}

} // namespace

// The quiet machine first, before any connection held here has been closed.
BENCHMARK(CloseLookUp_quiet)->Name("CloseLookUpAmong20000Connections/quiet")->UseRealTime();
BENCHMARK(CloseLookUp_ours)->Name("CloseLookUpAmong20000Connections/ours")->UseRealTime();
