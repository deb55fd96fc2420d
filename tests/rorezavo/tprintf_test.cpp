/*
 * Checks the bounded, unbounded and stdout forms of the formatter by return value and exact bytes.
 * The main test runs a table of calls on a prefilled buffer, so that text kept after a cut and a
 * write just past the size can both be seen. A result of -1 means that the text with its NUL did
 * not fit, or that the format asked to store a count.
 */
#include "rorezavo/tprintf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

// One call and what it must leave. The lambda holds the format and arguments, so calls with
// different argument types can share one table.
struct Case {
    const char* name;
    size_t size;
    std::function<int(char*, size_t)> call;
    int result;
    const char* text; // what the buffer holds, terminated or not
};

} // namespace

TEST(TPrintf, SnprintfWritesOrGivesMinusOne)
{
    // The form of %p is up to the C library, so snprintf supplies the expected text.
    const void* pointer = reinterpret_cast<const void*>(0x1234);
    char pointerText[32];
    snprintf(pointerText, sizeof pointerText, "%p", pointer);

    // A cut string uses up the whole size without a NUL, such as "abc" in 3 bytes; a cut number
    // stops one short, so 123 in 3 bytes leaves "12". 0x142 as a character keeps its low byte,
    // 'B', and 65537 as a short is 1.
    const Case cases[] = {
        {"fits with its NUL", 6, [](char* b, size_t n) { return t_snprintf(b, n, "%s", "abcde"); }, 5, "abcde"},
        {"no room for the NUL", 5, [](char* b, size_t n) { return t_snprintf(b, n, "%s", "abcde"); }, -1, "abcde"},
        {"text cut", 3, [](char* b, size_t n) { return t_snprintf(b, n, "%s", "abcde"); }, -1, "abc"},
        {"null text", 32, [](char* b, size_t n) { return t_snprintf(b, n, "%s", nullptr); }, 6, "<null>"},
        {"width", 32, [](char* b, size_t n) { return t_snprintf(b, n, "%5s", "ab"); }, 5, "   ab"},
        {"left", 32, [](char* b, size_t n) { return t_snprintf(b, n, "%-5s|", "ab"); }, 6, "ab   |"},
        {"zeros", 32, [](char* b, size_t n) { return t_snprintf(b, n, "%05s", "ab"); }, 5, "000ab"},
        {"one flag only", 32, [](char* b, size_t n) { return t_snprintf(b, n, "%-08s|", "ab"); }, 9, "ab      |"},
        {"no precision", 32, [](char* b, size_t n) { return t_snprintf(b, n, "%.1s", "abc"); }, 3, "abc"},
        {"padding cut", 4, [](char* b, size_t n) { return t_snprintf(b, n, "%8s", "ab"); }, -1, "    "},
        {"integers", 32, [](char* b, size_t n) { return t_snprintf(b, n, "%d and %d", 1, 2); }, 7, "1 and 2"},
        {"percent", 32, [](char* b, size_t n) { return t_snprintf(b, n, "100%%"); }, 4, "100%"},
        {"character", 32, [](char* b, size_t n) { return t_snprintf(b, n, "%c%C", 65, 0x142); }, 2, "AB"},
        {"long", 32, [](char* b, size_t n) { return t_snprintf(b, n, "%ld", LONG_MIN); }, 20, "-9223372036854775808"},
        {"hex and octal", 32, [](char* b, size_t n) { return t_snprintf(b, n, "%04x %o %X", 255, 8, 171u); }, 10,
         "00ff 10 AB"},
        {"short", 32, [](char* b, size_t n) { return t_snprintf(b, n, "%hd", 65537); }, 1, "1"},
        {"far length", 32, [](char* b, size_t n) { return t_snprintf(b, n, "%Fd|%Ns", 3, "x"); }, 3, "3|x"},
        {"double", 32, [](char* b, size_t n) { return t_snprintf(b, n, "%6.2f|%e", 3.14159, 1.5); }, 19,
         "  3.14|1.500000e+00"},
        {"number cut", 4, [](char* b, size_t n) { return t_snprintf(b, n, "%d", 12345); }, -1, "123"},
        {"number fills", 3, [](char* b, size_t n) { return t_snprintf(b, n, "%d", 123); }, -1, "12"},
        {"after a cut", 4, [](char* b, size_t n) { return t_snprintf(b, n, "%d%s", 12345, "x"); }, -1, "123"},
        {"trailing percent", 32, [](char* b, size_t n) { return t_snprintf(b, n, "abc%"); }, 3, "abc"},
        {"zero size", 0, [](char* b, size_t n) { return t_snprintf(b, n, "a"); }, -1, ""},
        {"empty", 1, [](char* b, size_t n) { return t_snprintf(b, n, ""); }, 0, ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(c.call(buffer, c.size), c.result) << c.name;
        // Only this many bytes are compared, because a cut text may have no NUL to stop at.
        const size_t held = strlen(c.text);
        EXPECT_EQ(std::string(buffer, held), c.text) << c.name;
        if (c.result >= 0) {
            EXPECT_EQ(buffer[held], '\0') << c.name;
        }
        // Sizes go up to 32 in a 64-byte buffer, so this index stays inside it.
        EXPECT_EQ(buffer[c.size], '#') << c.name << ": written past the size";
    }

    char buffer[64];
    EXPECT_EQ(t_snprintf(buffer, sizeof buffer, "[%p]", pointer), static_cast<int>(strlen(pointerText)) + 2);
    EXPECT_EQ(std::string(buffer), "[" + std::string(pointerText) + "]");
}

TEST(TPrintf, SprintfHasNoBound)
{
    std::string big(100000, 'z');
    std::string buffer(big.size() + 16, '#');
    // The three extra characters are '<', '>' and '7'; the 16 spare bytes of the buffer hold them
    // and the NUL.
    EXPECT_EQ(t_sprintf(buffer.data(), "<%s>%d", big.c_str(), 7), static_cast<int>(big.size()) + 3);
    EXPECT_EQ(std::string(buffer.c_str()), "<" + big + ">7");
}

TEST(TPrintf, CountConversionsAreRefused)
{
    // A count conversion that ran would store 2 here for "ab"; the -7 must survive.
    int count = -7;
    char buffer[32];
    EXPECT_EQ(t_snprintf(buffer, sizeof buffer, "ab%n", &count), -1);
    EXPECT_EQ(t_sprintf(buffer, "%s%n", "x", &count), -1);
    EXPECT_EQ(count, -7);

    testing::internal::CaptureStdout();
    EXPECT_EQ(t_printf("ab%n", &count), -1);
    EXPECT_EQ(t_printf("%5ln", &count), -1);
    // Here %% gives a percent sign and the n is plain text, so the call goes through. The captured
    // output then shows that the refused calls printed nothing, not even the "ab" before the
    // conversion.
    EXPECT_EQ(t_printf("%d-%s%%n\n", 5, "x"), 6);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "5-x%n\n");
    EXPECT_EQ(count, -7);
}
