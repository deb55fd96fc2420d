/*
 * Checks wildcard matching, where "*" stands for any run of characters, even an empty one, and "?"
 * for exactly one. The pattern has to cover the whole text. The file-name variant also tries a
 * name without a dot as if one followed it.
 */
#include "rorezavo/patterncompare.h"

#include <gtest/gtest.h>

TEST(PatternCompare, WildcardsMatchTheWholeText)
{
    // "*b" on "abcb" has to go on past the first b, because "cb" would be left over. A null
    // pattern matches.
    const struct {
        const char* text;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"abcb", "*b", true},
        {"abcb", "*c", false},
        {"aabaa", "*?a", false}, // a retry resumes just after the literal found the time before
        {"abc", nullptr, true},
        {"abc", "*", true},
        {"", "*", true},
        {"", "", true},
        {"", "?", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abc", "ABC", false}, // with case
        {"abc", "abc", true},
        {"abcd", "abc", false},
        {"abc", "abcd", false},
        {"abc", "a*", true},
        {"abc", "**c", true},
        {"abc", "*??", true},
        {"ab", "*???", false},
        {"a.b.txt", "*.txt", true},
        {"a.b.txt", "*.t?t", true},
        {"report.doc", "*.txt", false},
        {"x1y2", "x*y*", true},
        {"xy", "x*y*z", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PatternCompare(c.text, c.pattern), c.matches)
            << c.text << " ~ " << (c.pattern ? c.pattern : "(null)");
}

TEST(PatternCompare, FileNamesWithoutADotAlsoMatchAsIfEndingInADot)
{
    // "readme" is also tried as "readme.", so "*.*" fits with an empty last run, while "*.?" still
    // lacks a character.
    const struct {
        const char* name;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"readme", "*.*", true},
        {"readme", "*.txt", false}, // characters after the dot are required
        {"readme", "*.?", false},
        {"readme", "readme", true},
        {"readme", "readme.", true},
        {"readme", "read*", true},
        {"a.txt", "*.*", true},
        {"a.txt", "a.txt.", false}, // a name with a dot is taken as it is
        {".", "*.*", true},
        {"..", "*", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PatternCompareAsFileName(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}
