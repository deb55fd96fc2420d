/*
 * Runs getBytes_safe and getKivBytes against an eight-byte buffer and checks that a range inside
 * it is copied in full while a range reaching outside leaves the destination as it was. One table
 * of ranges drives both functions through a parameterised test, and two plain tests add the
 * not-found location and an empty buffer. Destinations start as 0xEE, a value absent from the
 * data, so an untouched byte can be told from a copied one.
 */
#include "client/wire/SafeBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <ostream>

namespace {

const QByteArray kData("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct ReadCase {
    const char* name;
    KivRange range;
    bool copies;
};

// Cases show by their names in the test list.
void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class SafeReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SafeReads, CopiesOnlyRangesInsideTheBuffer)
{
    const ReadCase& c = GetParam();
    for (auto read : {&getBytes_safe, &getKivBytes}) {
        std::array<std::uint8_t, 16> dest;
        dest.fill(0xEE);
        read(kData, dest.data(), c.range);
        for (std::uint64_t i = 0; i < dest.size(); ++i) {
            // Range {6, 2} expects 7 and 8 in the first two bytes and 0xEE in the other fourteen,
            // so writing beyond the length fails too.
            const bool written = c.copies && i < c.range.length;
            const std::uint8_t expected =
                written ? static_cast<std::uint8_t>(kData.at(static_cast<qsizetype>(c.range.location + i))) : 0xEE;
            ASSERT_EQ(dest[i], expected) << "byte " << i;
        }
    }
}

// The wrapping cases would pass a plain location + length <= size check: in 64 bits 2 + (kMax - 1)
// comes to 0 and kMax + 2 comes to 1.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SafeReads,
    ::testing::Values(ReadCase{"Whole", {0, 8}, true}, ReadCase{"EndsAtTheEnd", {6, 2}, true},
                      ReadCase{"OneBytePastTheEnd", {6, 3}, false}, ReadCase{"StartsAtTheEnd", {8, 1}, false},
                      ReadCase{"ZeroLengthInside", {3, 0}, true}, ReadCase{"ZeroLengthAtTheEnd", {8, 0}, true},
                      ReadCase{"ZeroLengthPastTheEnd", {9, 0}, false},
                      ReadCase{"LengthThatWouldWrap", {2, kMax - 1}, false},
                      ReadCase{"LocationThatWouldWrap", {kMax, 2}, false},
                      ReadCase{"NotFoundLocation", {kKivNotFound, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SafeReads, NotFoundLocationIsRefusedEvenForAnEmptyRangeByTheKivRead)
{
    // getBytes_safe refuses the marker only because no buffer reaches it; getKivBytes refuses it outright.
    std::uint8_t dest = 0xEE;
    getKivBytes(kData, &dest, {kKivNotFound, 0});
    getBytes_safe(kData, &dest, {kKivNotFound, 1});
    EXPECT_EQ(dest, 0xEE);
}

TEST(SafeReads, EmptyBufferCopiesNothing)
{
    std::uint8_t dest = 0xEE;
    getKivBytes(QByteArray(), &dest, {0, 1});
    EXPECT_EQ(dest, 0xEE);
}

} // namespace
