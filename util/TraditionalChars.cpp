#include "util/TraditionalChars.h"

#include "rorezavo/userfile.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// One entry per double-byte code (lead * 256 + trail): the replacement, or 0. Atomics so that a conversion running
// beside the one load sees each entry either empty or set.
std::array<std::atomic<uint16_t>, 65536> g_map{};
std::atomic<bool> g_loaded{false};

constexpr size_t kLongestLine = 7; // the two characters and a carriage return, with room to spare

uint16_t Entry(unsigned char lead, unsigned char trail)
{
    return g_map[static_cast<size_t>(lead) * 256 + trail].load(std::memory_order_relaxed);
}

} // namespace

void init_map_array(const char* lpszPath)
{
    if (g_loaded.exchange(true))
        return;
    // The map may be the user's copy in the home: read through the open that never waits on a pipe in its place.
    std::string bytes;
    if (!clibReadUserFile(lpszPath, bytes))
        return;
    std::istringstream file(bytes);
    // One byte more than the longest line, so a longer one is seen (and ends the loading) without reading it whole.
    char line[kLongestLine + 2];
    while (file.getline(line, sizeof line)) {
        const size_t length = std::strlen(line);
        if (length > kLongestLine)
            break;
        if (length < 5)
            continue;
        const auto* bytes = reinterpret_cast<const unsigned char*>(line);
        auto& entry = g_map[static_cast<size_t>(bytes[2]) * 256 + bytes[3]];
        if (entry.load(std::memory_order_relaxed) != 0) {
            std::printf("有冲突:%.4s\n", line);
            continue;
        }
        entry.store(static_cast<uint16_t>(bytes[0] << 8 | bytes[1]), std::memory_order_relaxed);
    }
    std::fflush(stdout);
}

int regular_tranf_simple(const unsigned char* lpPair, unsigned char* lpOutput)
{
    lpOutput[0] = lpPair[0];
    lpOutput[1] = lpPair[1];
    if (lpPair[0] == 0xFF && lpPair[1] == 0xFF)
        return 0;
    const uint16_t entry = Entry(lpPair[0], lpPair[1]);
    if (entry != 0) {
        lpOutput[0] = static_cast<unsigned char>(entry >> 8);
        lpOutput[1] = static_cast<unsigned char>(entry);
    }
    return 1;
}

size_t JT2FT(const char* lpszText, char* lpszOutput)
{
    if (!lpszText || !lpszOutput)
        return 0;
    const size_t n = std::strlen(lpszText);
    const auto* in = reinterpret_cast<const unsigned char*>(lpszText);
    auto* out = reinterpret_cast<unsigned char*>(lpszOutput);
    for (size_t i = 0; i < n; ++i) {
        if (in[i] < 128) {
            out[i] = in[i];
        } else if (i + 1 < n) {
            regular_tranf_simple(in + i, out + i);
            ++i;
        } else {
            out[i] = 0;
        }
    }
    return n;
}
