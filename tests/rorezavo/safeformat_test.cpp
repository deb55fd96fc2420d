/*
 * Checks bounded formatting into a fixed buffer, both from its start and appended to the text it
 * holds. Buffers are filled with '#' first, so a write past the given size shows.
 */
#include "rorezavo/safeformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(SafeFormat, SnprintfCutsAtSizeMinusOneAndAlwaysTerminates)
{
    // The result is the number of characters stored, not the length the full text would have had:
    // ten digits into size 4 give 3.
    const struct {
        int size;
        const char* text;
        int result;
        const char* held;
    } cases[] = {
        {4, "0123456789", 3, "012"},
        {4, "abc", 3, "abc"},
        {4, "ab", 2, "ab"},
        {11, "0123456789", 10, "0123456789"},
        {10, "0123456789", 9, "012345678"},
        {1, "abc", 0, ""},
    };
    for (const auto& c : cases) {
        char buffer[32];
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(clibSafeSnprintf(buffer, c.size, "%s", c.text), c.result) << c.size << " " << c.text;
        EXPECT_STREQ(buffer, c.held);
        EXPECT_EQ(buffer[c.size], '#'); // nothing written past the size
    }
    char untouched[4] = "xyz";
    // A size of zero or less must leave the buffer alone, without even a NUL.
    EXPECT_EQ(clibSafeSnprintf(untouched, 0, "%s", "abc"), 0);
    EXPECT_EQ(clibSafeSnprintf(untouched, -5, "%s", "abc"), 0);
    EXPECT_STREQ(untouched, "xyz");
}

TEST(SafeFormat, StrCatfAppendsWithinTheRoomLeft)
{
    const struct {
        const char* start;
        int size;
        const char* appended;
        int result;
        const char* held;
    } cases[] = {
        {"ab", 6, "c", 1, "abc"},
        {"ab", 6, "cdef", 3, "abcde"},
        {"abcde", 6, "x", 0, "abcde"}, // already full
        {"", 3, "xyz", 2, "xy"},
        {"ab", 0, "x", 0, "ab"},
    };
    for (const auto& c : cases) {
        char buffer[32];
        memset(buffer, '#', sizeof buffer);
        strcpy(buffer, c.start);
        EXPECT_EQ(clibSafeStrCatf(buffer, c.size, "%s", c.appended), c.result) << c.start << "+" << c.appended;
        EXPECT_STREQ(buffer, c.held);
        // With size 0 the byte at that index belongs to the starting text, so the '#' check does
        // not apply.
        if (c.size > 0) {
            EXPECT_EQ(buffer[c.size], '#');
        }
    }
    char buffer[16] = "n=";
    // Counts the four added characters "42/x", not the "n=" before them.
    EXPECT_EQ(clibSafeStrCatf(buffer, sizeof buffer, "%d/%s", 42, "x"), 4);
    EXPECT_STREQ(buffer, "n=42/x");
}
