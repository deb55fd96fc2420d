/*
 * Checks that the allocation helpers give null for sizes below 1, that copies get a block of their
 * own, and that clibInternalFree returns 0 for a block and for null alike.
 */
#include "clibmisc/misc.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Misc, AllocationHelpers)
{
    EXPECT_EQ(clibMalloc(0), nullptr);
    EXPECT_EQ(clibMalloc(-1), nullptr);
    void* block = clibMalloc(16);
    ASSERT_NE(block, nullptr);
    memset(block, 0, 16); // the whole size is usable
    EXPECT_EQ(clibInternalFree(block), 0);
    EXPECT_EQ(clibInternalFree(nullptr), 0);

    const char bytes[] = {'a', '\0', 'b'};
    EXPECT_EQ(DupBuffer(bytes, 0), nullptr);
    EXPECT_EQ(DupBuffer(bytes, -2), nullptr);
    void* copy = DupBuffer(bytes, 3);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, static_cast<const void*>(bytes));
    EXPECT_EQ(memcmp(copy, bytes, 3), 0); // not stopped by the NUL
    clibInternalFree(copy);

    // Unlike DupBuffer with nothing to copy, a null source yields an allocated empty string, which
    // the caller frees.
    char* empty = DupString(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    clibInternalFree(empty);
    // Both escaped bytes are above 0x7F, so they are negative where char is signed.
    const char text[] = "\xB0\xA1 text";
    char* dup = DupString(text);
    ASSERT_NE(dup, nullptr);
    EXPECT_NE(dup, text);
    EXPECT_STREQ(dup, text);
    clibInternalFree(dup);
}
