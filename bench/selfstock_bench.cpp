// Self-selected stock lists: the merge of a 500-line server list into a 500-line local list (half of the lines
// shared) against a plain std::unordered_set merge, and a stock added at the front of a 6,000-byte list against a
// plain std::string search and insert of the same line.

#include "SessionManager/DataService_FW/SelfStockLists.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>

namespace {

// Builds nCount lines with consecutive codes from 600000 + nFirst; List(250, 500) covers 600250 to
// 600749.
std::string List(int nFirst, int nCount)
{
    std::string list;
    for (int i = 0; i < nCount; ++i)
        list += FormatStockLine(1, std::to_string(600000 + nFirst + i).c_str());
    return list;
}

// The local list covers 600000 to 600499, so 600250 to 600499 are in both and a full union has 750
// lines.
const std::string g_server = List(250, 500);
const std::string g_local = List(0, 500);

void Merge_ours(benchmark::State& state)
{
    for (auto _ : state) {
        // Merging changes the local list, so every round starts from a fresh copy; the baseline
        // pays for the same copy.
        std::string local = g_local;
        benchmark::DoNotOptimize(MergeSelfStock(g_server, local, true));
        benchmark::DoNotOptimize(local.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void Merge_unordered_set(benchmark::State& state)
{
    for (auto _ : state) {
        std::string local = g_local;
        std::unordered_set<std::string> lines;
        size_t start = 0;
        for (size_t end = local.find("\r\n"); end != std::string::npos; end = local.find("\r\n", start)) {
            lines.insert(local.substr(start, end + 2 - start));
            start = end + 2;
        }
        start = 0;
        for (size_t end = g_server.find("\r\n"); end != std::string::npos; end = g_server.find("\r\n", start)) {
            std::string line = g_server.substr(start, end + 2 - start);
            // Appended lines are not put into the set, which is enough here because no code occurs
            // twice in g_server.
            if (!lines.count(line))
                local += line;
            start = end + 2;
        }
        benchmark::DoNotOptimize(local.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// 6000 / 9 is 666 in integer division, so the list has 666 lines and is cut at 5,994 characters.
const std::string g_long = List(0, 6000 / 9).substr(0, 6000 / 9 * 9);
// The list ends at 600665, so this code is absent: each search runs through the whole list and
// each round really inserts.
const std::string g_line = FormatStockLine(1, "688001");

void AddFront_ours(benchmark::State& state)
{
    for (auto _ : state) {
        // Without a new copy, the second round would find the line already there.
        std::string list = g_long;
        benchmark::DoNotOptimize(InsertStockLineFront(list, g_line));
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void AddFront_string(benchmark::State& state)
{
    for (auto _ : state) {
        std::string list = g_long;
        if (list.find(g_line) == std::string::npos)
            list.insert(0, g_line);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(Merge_ours)->Name("Merge500/ours");
BENCHMARK(Merge_unordered_set)->Name("Merge500/unordered_set");
BENCHMARK(AddFront_ours)->Name("AddVOVFront6000/ours");
BENCHMARK(AddFront_string)->Name("AddVOVFront6000/string");
