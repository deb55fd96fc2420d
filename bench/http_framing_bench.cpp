// An answer head of 64 KiB (the longest the pages' proxy takes) arriving 4 bytes at a time, as a far host may send
// it, read by the proxy's framer; against the same framer given the head in one piece, and against one plain search
// for the blank line over the whole head (the least any reader does). A reader that looks at each byte once costs
// about the same however the head is split.

#include "ui/shell/KivHttpFramer.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace {

using kivweb::HttpFramer;

const std::string& head()
{
    static const std::string text = [] {
        std::string h = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
        for (int i = 0; h.size() + 64 < HttpFramer::kMaxHead; ++i)
            h += "X-Field-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
        return h + "\r\n";
    }();
    return text;
}

// The framer given the head in pieces of the benchmark's size; true when it read the whole head.
bool frame(std::string_view bytes, size_t piece)
{
    HttpFramer framer(HttpFramer::Role::Answer);
    bool whole = false;
    for (size_t at = 0; at < bytes.size();) {
        std::string_view rest = bytes.substr(at, piece);
        while (!rest.empty()) {
            const HttpFramer::Step step = framer.read(rest);
            whole = whole || step.event == HttpFramer::Event::Head;
            rest.remove_prefix(step.used);
            at += step.used;
            if (step.used == 0)
                return whole;
        }
    }
    return whole;
}

void Head_ours(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(frame(head(), size_t(state.range(0))));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(head().size()));
}

void Head_onePiece(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(frame(head(), head().size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(head().size()));
}

void Head_find(benchmark::State& state)
{
    for (auto _ : state) {
        // A copy of what came, as a reader keeps it, and one search.
        std::string kept(head());
        benchmark::DoNotOptimize(kept.find("\r\n\r\n"));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(head().size()));
}

} // namespace

BENCHMARK(Head_ours)->Name("Head64KiBIn4ByteReads/ours")->Arg(4);
BENCHMARK(Head_onePiece)->Name("Head64KiBIn4ByteReads/onePiece")->Arg(4);
BENCHMARK(Head_find)->Name("Head64KiBIn4ByteReads/find")->Arg(4);
