// IX datasets against a plain split of the same bytes, the floor any reader or writer of the format has to pay:
// - IxWrite1MB: rows of ten values set by key into a request that grows its own buffer, until the growth stops
//   near 1 MiB; the reference appends the same values with their separators and line ends to a string.
// - IxRead10MB: an answer of 100,000 rows of ten values (about 10 MB) opened and every value read by column;
//   the reference splits the same bytes at '|' and line ends, copying each value out.

#include "ix/CIXCommon.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kColumns = 10;
constexpr int kReadRows = 100000;

const char* const kKeys[kColumns] = {"code", "name", "price", "volume", "amount",
                                     "time", "side", "account", "branch", "note"};

std::string ValueOf(int row, int column)
{
    // About ten bytes a value, a '|' in one column now and then so that escapes are met.
    std::string value = std::to_string(row * 31 + column) + "-v" + std::to_string(column);
    if (column == 9 && row % 16 == 0)
        value += "|x";
    return value;
}

const std::vector<std::vector<std::string>>& Values(int rows)
{
    static std::vector<std::vector<std::string>> values;
    if (static_cast<int>(values.size()) < rows) {
        values.assign(static_cast<size_t>(rows), std::vector<std::string>(kColumns));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < kColumns; ++c)
                values[static_cast<size_t>(r)][static_cast<size_t>(c)] = ValueOf(r, c);
    }
    return values;
}

// The answer text, written once by the dataset itself.
const std::string& AnswerText()
{
    static const std::string text = [] {
        CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
        ds.CreateStructAs("Bench", nullptr, 0, 0, IXTODO_WRITE | IXTODO_AUTOBUFFER, 0xA22);
        ds.InitBuffer();
        for (int c = 0; c < kColumns; ++c)
            ds.AddField(static_cast<unsigned short>(c + 1), kKeys[c], 0);
        // A growing buffer stops at 1 MiB: a text this large is put together row block by row block.
        std::string rows;
        const auto& values = Values(kReadRows);
        for (int r = 0; r < kReadRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                for (char ch : values[static_cast<size_t>(r)][static_cast<size_t>(c)]) {
                    if (ch == '|')
                        rows += "\\s";
                    else
                        rows += ch;
                }
                rows += '|';
            }
            rows += "\r\n";
        }
        ds.SetReturn(0, nullptr, kReadRows);
        return std::string(reinterpret_cast<const char*>(ds.GetBuffer()), ds.GetUsedBufferLenNoNil()) + rows;
    }();
    return text;
}

void Write_ours(benchmark::State& state)
{
    const auto& values = Values(kReadRows);
    size_t bytes = 0;
    for (auto _ : state) {
        CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
        ds.CreateStructAs("Bench", nullptr, 0, 0, IXTODO_WRITE | IXTODO_AUTOBUFFER, 0x912 | IXPKGOPT_FIELDNAMES);
        ds.InitBuffer();
        for (int c = 0; c < kColumns; ++c)
            ds.AddField(kKeys[c]);
        for (int r = 0; r < kReadRows && !ds.GetFatalError(); ++r) {
            for (int c = 0; c < kColumns; ++c)
                ds.SetItemValue(kKeys[c], values[static_cast<size_t>(r)][static_cast<size_t>(c)].c_str());
            ds.AddEOL();
        }
        bytes = ds.GetUsedBufferLenNoNil();
        benchmark::DoNotOptimize(ds.GetBuffer());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void Write_append(benchmark::State& state)
{
    const auto& values = Values(kReadRows);
    for (auto _ : state) {
        std::string text;
        text.reserve(64 * 1024);
        for (int r = 0; r < kReadRows && text.size() < 1024 * 1024; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                for (char ch : values[static_cast<size_t>(r)][static_cast<size_t>(c)]) {
                    if (ch == '|')
                        text += "\\s";
                    else
                        text += ch;
                }
                text += '|';
            }
            text += "\r\n";
        }
        benchmark::DoNotOptimize(text.data());
    }
}

void Read_ours(benchmark::State& state)
{
    const std::string& text = AnswerText();
    std::vector<unsigned char> bytes(text.begin(), text.end());
    char value[256];
    size_t total = 0;
    for (auto _ : state) {
        CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
        ds.CreateStructToNodeRead("Bench", bytes.data(), static_cast<unsigned>(bytes.size()));
        total = 0;
        for (bool more = ds.MoveToLine(1); more; more = ds.MoveNext()) {
            for (unsigned short c = 0; c < kColumns; ++c) {
                if (ds.GetItemValue(c, value, sizeof(value)))
                    total += strlen(value);
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void Read_split(benchmark::State& state)
{
    const std::string& text = AnswerText();
    char value[256];
    for (auto _ : state) {
        size_t total = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        const char* start = p;
        for (; p < end; ++p) {
            if (*p == '|' || *p == '\r' || *p == '\n') {
                const size_t length = static_cast<size_t>(p - start) < sizeof(value) ? static_cast<size_t>(p - start) : 0;
                memcpy(value, start, length);
                value[length] = 0;
                total += length;
                start = p + 1;
            }
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(value);
    }
}

} // namespace

BENCHMARK(Write_ours)->Name("IxWrite1MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Write_append)->Name("IxWrite1MB/append")->Unit(benchmark::kMillisecond);
BENCHMARK(Read_ours)->Name("IxRead10MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Read_split)->Name("IxRead10MB/split")->Unit(benchmark::kMillisecond);
