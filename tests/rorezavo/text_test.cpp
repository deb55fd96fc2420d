/*
 * Exercises the text helpers for trimming, searching, replacing, cutting out parts and testing
 * content. Most tests run a table of inputs and expected results through one loop; single checks
 * cover return values and limits. Helpers that edit in place get a fresh writable copy for each
 * case, since a literal must not be modified. Buffer sizes given to the helpers count the
 * terminator, while the lengths given to the searches and ShiftBuffer count data bytes alone.
 */
#include "rorezavo/textreplace.h"
#include "rorezavo/textsearch.h"
#include "rorezavo/textsubstr.h"
#include "rorezavo/texttest.h"
#include "rorezavo/texttrim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

TEST(TextTrim, InPlaceTrimsAndCase)
{
    // The name is carried along because a function pointer would not tell in a failure message
    // which helper failed. Bytes such as \xB0\xA1 lie outside ASCII: the case changes leave them
    // alone, and the two filters that keep letters or English text drop them.
    const struct {
        char* (*function)(char*);
        const char* name;
        const char* input;
        const char* expected;
    } cases[] = {
        {AllTrimBlank, "AllTrimBlank", " \t a b \t", "a b"},
        {AllTrimStr, "AllTrimStr", "\t a \t", "\t a \t"}, // tabs stay
        {AllTrimStr, "AllTrimStr", "  \ta\t  ", "\ta\t"},
        {AllTrimSpace, "AllTrimSpace", "  x  ", "x"},
        {AllTrimBlankAndZero, "AllTrimBlankAndZero", "0000", ""},
        {AllTrimBlankAndZero, "AllTrimBlankAndZero", "0012 ", "12"},
        {AllTrimBlankAndZero, "AllTrimBlankAndZero", " 0\t0100\t", "100"},
        {TrimSpace, "TrimSpace", " a b\tc ", "ab\tc"},
        {TrimBlank, "TrimBlank", " a b\tc ", "abc"},
        {TrimNonAlpla, "TrimNonAlpla", "a-1_B!\xB0\xA1z", "a1Bz"},
        {TrimNonEnglish, "TrimNonEnglish", "ab\xB0\xA1 c\x7F\n~", "ab c~"},
        {StrLowerCase, "StrLowerCase", "AbC\xB0\xA1", "abc\xB0\xA1"},
        {StrUpperCase, "StrUpperCase", "aBc\xB0\xA1", "ABC\xB0\xA1"},
        {AllTrimBlank, "AllTrimBlank", "", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.input;
        // The result must be the start of the buffer, so text behind leading blanks is moved down,
        // not returned through an advanced pointer. The string object keeps its old length, hence
        // the comparison through c_str(), which stops at the new terminator.
        EXPECT_EQ(c.function(text.data()), text.data()) << c.name;
        EXPECT_EQ(std::string(text.c_str()), c.expected) << c.name << "(\"" << c.input << "\")";
    }

    char set[] = "a,b;;c";
    EXPECT_STREQ(TrimExclude(set, ",;"), "abc");

    char empty[] = "";
    EXPECT_EQ(strtoupr(empty), empty);
    char lower[] = "abc1";
    // Returns the position of the terminator, not the start: four characters in, so lower + 4. For
    // an empty text both are the same.
    EXPECT_EQ(strtoupr(lower), lower + 4);
    EXPECT_STREQ(lower, "ABC1");
}

TEST(TextTrim, CommentLinesAreRemovedOnlyAtLineStarts)
{
    // A removed line takes its \r\n with it, so two comment lines in a row vanish without leaving
    // an empty line. A marker in the middle of a line, as in b#z, is kept.
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"#x\r\na\r\n#y\r\nb#z\r\n#w", "a\r\nb#z\r\n"},
        {"#only", ""},
        {"#a\r\n#b\r\nc", "c"},
        {"a\n#b", "a\n#b"}, // a bare line feed does not start a line
        {"a # b", "a # b"},
    };
    for (const auto& c : cases) {
        std::string text = c.input;
        TrimComment(text.data(), "#");
        EXPECT_EQ(std::string(text.c_str()), c.expected) << c.input;
    }
    char longer[] = "//x\r\ny//z";
    EXPECT_STREQ(TrimComment(longer, "//"), "y//z");
}

TEST(TextTrim, Unix2DosWithinTheBuffer)
{
    // Line feeds are converted from the back while room remains. "a\nb\nc" takes 6 bytes with its
    // terminator, so size 7 has room for one more: the last line feed gets its \r and the first
    // does not.
    const struct {
        const char* input;
        int size;
        const char* expected;
    } cases[] = {
        {"a\nb", 5, "a\r\nb"},       // fits exactly
        {"a\r\nb\r\n", 16, "a\r\nb\r\n"}, // already converted
        {"\na", 16, "\r\na"},
        {"a\nb\nc", 16, "a\r\nb\r\nc"},
        {"a\nb\nc", 7, "a\nb\r\nc"}, // the front that did not fit keeps its bare line feed
        {"a\nb", 4, "a\nb"},
        {"", 1, ""},
    };
    for (const auto& c : cases) {
        char buffer[32];
        // The filler makes the byte just after the stated size a sentinel. The sizes stay at 16 or
        // less, so that index is inside the 32 bytes.
        memset(buffer, '#', sizeof buffer);
        strcpy(buffer, c.input);
        EXPECT_EQ(Unix2Dos(buffer, c.size), buffer);
        EXPECT_STREQ(buffer, c.expected) << c.input << " in " << c.size;
        EXPECT_EQ(buffer[c.size], '#') << "written past the size";
    }
}

TEST(TextTrim, FormatStrToWidth)
{
    char out[16];
    // The width includes the terminator: 6 gives five characters, so "12" gets three zeros in
    // front. Longer input loses its tail, and text that is not a number is not padded.
    EXPECT_STREQ(FormatStrToWidth(out, "12", 6), "00012");
    EXPECT_STREQ(FormatStrToWidth(out, "123456", 4), "123");
    EXPECT_STREQ(FormatStrToWidth(out, "abc", 4), "abc");
    EXPECT_STREQ(FormatStrToWidth(out, "abc", 1), "");
}

TEST(TextSearch, FindsByIndex)
{
    EXPECT_EQ(FindString("abcabc", "bc", 0), 1);
    EXPECT_EQ(FindString("abcabc", "bc", 2), 4);
    EXPECT_EQ(FindString("abcabc", "bc", 5), -1);
    EXPECT_EQ(FindString("abc", "c", -1), -1);
    EXPECT_EQ(FindString("abc", "", 4), -1); // beyond the length
    EXPECT_EQ(ReverseFindString("aaa", "aa"), 1); // overlapping occurrences
    EXPECT_EQ(ReverseFindString("abc", "x"), -1);
    EXPECT_EQ(FindChar("abcb", 'b', 2), 3);
    EXPECT_EQ(FindChar("abc", 'x', 0), -1);
    EXPECT_EQ(ReverseFindChar("abca", 'a'), 3);
    // The earliest position in the text wins, not the order of the set: d at 3 comes before f at
    // 5, although f is listed first.
    EXPECT_EQ(FindCharOneOf("abcdef", "fd", 0), 3);
    EXPECT_EQ(FindCharOneOf("abcdef", "xy", 0), -1);
    EXPECT_EQ(FindCharOneOf("abcdef", "a", 1), -1);
}

TEST(TextSearch, LengthDelimitedSearches)
{
    // The array has no terminator, so the searches must stay within the length they are given.
    // "Cd" starts at 3 and needs 3 + 2 = 5 bytes, which is why length 4 finds nothing.
    const char data[] = {'a', 'b', '\0', 'C', 'd', 'x'};
    EXPECT_EQ(strnstr(data, 5, "Cd"), data + 3); // a NUL in the data does not stop the search
    EXPECT_EQ(strnstr(data, 4, "Cd"), nullptr);  // not within the length
    EXPECT_EQ(strnstr(data, 5, ""), data);
    EXPECT_EQ(strnstr(data, 1, "ab"), nullptr);  // longer than the length
    EXPECT_EQ(strnstr(nullptr, 5, "a"), nullptr);
    EXPECT_EQ(strnistr(data, 6, "cDX"), data + 3);
    EXPECT_EQ(strnistr(data, 5, "cDX"), nullptr);
    EXPECT_EQ(strnchr(data, 6, 'x'), data + 5);
    EXPECT_EQ(strnchr(data, 5, 'x'), nullptr);
}

TEST(TextReplace, InPlaceWithinTheBufferSize)
{
    // A false result does not undo the work: with size 4 the first replacement stays, since "aaa"
    // and its terminator fill the buffer, and the second would need 5 bytes. A null replacement
    // deletes the pattern.
    const struct {
        const char* text;
        unsigned size;
        const char* pattern;
        const char* replacement;
        bool result;
        const char* expected;
    } cases[] = {
        {"aa", 4, "a", "aa", false, "aaa"}, // the second replacement would reach the size
        {"aa", 5, "a", "aa", true, "aaaa"},
        {"aaa", 32, "a", "ab", true, "ababab"}, // replacement text is not searched again
        {"a.b.c", 32, ".", "::", true, "a::b::c"},
        {"a--b--", 32, "--", nullptr, true, "ab"},
        {"abc", 32, "x", "y", true, "abc"},
        {"ab", 32, "abc", "y", true, "ab"},
        {"abc", 32, "", "y", true, "abc"}, // an empty pattern has no occurrences
        {"", 32, "a", "b", true, ""},
    };
    for (const auto& c : cases) {
        char buffer[32];
        strcpy(buffer, c.text);
        EXPECT_EQ(ReplaceString(buffer, c.size, c.pattern, c.replacement), c.result) << c.text;
        EXPECT_STREQ(buffer, c.expected) << c.text;
    }

    char bytes[] = {'a', '\0', 'a', 'b'};
    // This overload works by length, so the zero byte does not end it and the a at index 2 is
    // still replaced.
    ReplaceString(bytes, 3, 'a', 'x');
    EXPECT_EQ(std::string(bytes, 4), std::string("x\0xb", 4));
    char text[] = "a-b-c";
    EXPECT_STREQ(ReplaceStringEx(text, '-', '+'), "a+b+c");
}

TEST(TextReplace, IntoANewText)
{
    const std::string many(100, 'X');
    const std::string expected = [] {
        std::string grown;
        for (int i = 0; i < 100; ++i)
            grown += "0123456789";
        return grown;
    }();
    const struct {
        const char* text;
        const char* pattern;
        const char* replacement;
        std::string expected;
    } cases[] = {
        {"aXbXc", "X", "--", "a--b--c"},
        {many.c_str(), "X", "0123456789", expected}, // the copy grows several times
        {"abab", "ab", "", ""},
        {"abc", "", "y", "abc"},
        {"abc", "b", "b", "abc"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases) {
        char* result = ReplaceStringEx(c.text, c.pattern, c.replacement);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(std::string(result), c.expected) << c.text;
        // The result is a separate allocation even when nothing was replaced, so the caller can
        // free it in all of these cases.
        EXPECT_NE(result, c.text);
        free(result);
    }
}

TEST(TextSubstr, PartsOfATextCopiedOrInPlace)
{
    // The left and right helpers take no start, so lambdas without captures adapt them to the
    // table's function pointers and ignore that argument. A count of -1 means up to the end for
    // mid and left, but gives an empty text for right.
    const struct {
        const char* name;
        char* (*copy)(const char*, int, int, char*);
        char* (*inPlace)(char*, int, int);
        int start;
        int count;
        const char* expected;
    } cases[] = {
        {"mid", GetMidString, MidString, 2, 3, "cde"},
        {"mid to end", GetMidString, MidString, 2, -1, "cdef"},
        {"mid past the end", GetMidString, MidString, 2, 10, "cdef"},
        {"mid at the end", GetMidString, MidString, 6, 1, ""},
        {"mid from a negative start", GetMidString, MidString, -1, 2, ""},
        {"left", [](const char* t, int, int n, char* o) { return GetLeftString(t, n, o); },
         [](char* t, int, int n) { return LeftString(t, n); }, 0, 2, "ab"},
        {"left all", [](const char* t, int, int n, char* o) { return GetLeftString(t, n, o); },
         [](char* t, int, int n) { return LeftString(t, n); }, 0, -1, "abcdef"},
        {"right", [](const char* t, int, int n, char* o) { return GetRightString(t, n, o); },
         [](char* t, int, int n) { return RightString(t, n); }, 0, 2, "ef"},
        {"right -1", [](const char* t, int, int n, char* o) { return GetRightString(t, n, o); },
         [](char* t, int, int n) { return RightString(t, n); }, 0, -1, ""},
        {"right more", [](const char* t, int, int n, char* o) { return GetRightString(t, n, o); },
         [](char* t, int, int n) { return RightString(t, n); }, 0, 10, "abcdef"},
    };
    for (const auto& c : cases) {
        char out[16];
        EXPECT_STREQ(c.copy("abcdef", c.start, c.count, out), c.expected) << c.name;
        char text[] = "abcdef";
        EXPECT_STREQ(c.inPlace(text, c.start, c.count), c.expected) << c.name << " in place";
    }
}

TEST(TextTest, SimpleTests)
{
    EXPECT_TRUE(IsStringEmpty(nullptr));
    EXPECT_TRUE(IsStringEmpty(""));
    EXPECT_FALSE(IsStringEmpty(" "));
    EXPECT_TRUE(IsNumber(""));
    // Null and empty texts pass because they contain no character that is not a digit. A sign
    // counts as such a character.
    EXPECT_TRUE(IsNumber(nullptr));
    EXPECT_TRUE(IsNumber("0123"));
    EXPECT_FALSE(IsNumber("12a"));
    EXPECT_FALSE(IsNumber("-1"));
    EXPECT_TRUE(IsTailBy("ab/", '/'));
    // The terminator does not count as the last character of an empty text.
    EXPECT_FALSE(IsTailBy("", '\0'));
    EXPECT_FALSE(IsTailBy("ab", 'a'));

    // Type 1 takes digits, 2 letters, 3 both, 4 digits with at most one point, 5 letters and
    // digits plus . and @, and 6 digits and points, with four points being too many. The unlisted
    // types 0 and 9 accept anything.
    const struct {
        const char* text;
        int type;
        bool allowed;
    } cases[] = {
        {"123", 1, true},      {"12.3", 1, false},     {"abZ", 2, true},         {"ab1", 2, false},
        {"ab1", 3, true},      {"ab_1", 3, false},     {"1.25", 4, true},        {"1.2.5", 4, false},
        {".5", 4, true},       {"a.b@c1", 5, true},    {"a-b", 5, false},        {"10.0.0.1", 6, true},
        {"1.2.3.4.5", 6, false}, {"1.a", 6, false},    {"anything!", 0, true},   {"anything!", 9, true},
        {"", 1, true},         {"\xB0\xA1", 3, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsStringType(c.text, c.type), c.allowed) << c.text << " type " << c.type;
}

TEST(TextTest, RandStringUsesTheWholeAlphabet)
{
    // 200 characters plus the terminator. A span of 200 further down means that no character falls
    // outside the alphabet.
    char first[201];
    char second[201];
    EXPECT_EQ(RandString(first, 200), 200);
    EXPECT_EQ(RandString(second, 200), 200);
    EXPECT_EQ(strlen(first), 200u);
    EXPECT_EQ(strspn(first, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), 200u);
    // Calls in the same instant differ: the text does not come from a seed of the clock.
    EXPECT_STRNE(first, second);

    char none[4] = "xyz";
    // A negative count still writes a terminator, so the buffer needs at least one byte.
    EXPECT_EQ(RandString(none, -3), 0);
    EXPECT_STREQ(none, "");
}

TEST(TextTest, ShiftBufferTakesFieldsOffTheFront)
{
    const char data[] = "a,,bc,";
    const char* rest = data;
    unsigned remain = 6;
    const char* field = nullptr;
    unsigned length = 99;
    // Each call moves rest and remain past one field and its separator, so the calls depend on
    // their order. Here remain goes from 6 to 4, 3 and 0. The field points into data without a
    // terminator and must be read with its length.
    ASSERT_TRUE(ShiftBuffer(&rest, &remain, ',', &field, &length));
    EXPECT_EQ(std::string(field, length), "a");
    ASSERT_TRUE(ShiftBuffer(&rest, &remain, ',', &field, &length));
    EXPECT_EQ(field, nullptr); // an empty field
    EXPECT_EQ(length, 0u);
    ASSERT_TRUE(ShiftBuffer(&rest, &remain, ',', &field, &length));
    EXPECT_EQ(std::string(field, length), "bc");
    EXPECT_EQ(rest, nullptr); // the separator was the last byte
    EXPECT_EQ(remain, 0u);
    // A separator at the very end does not produce one more empty field: with nothing remaining
    // the call fails and clears the field pointer.
    EXPECT_FALSE(ShiftBuffer(&rest, &remain, ',', &field, &length));
    EXPECT_EQ(field, nullptr);

    const char tail[] = "x;yz";
    rest = tail;
    remain = 4;
    ASSERT_TRUE(ShiftBuffer(&rest, &remain, ';', &field, &length));
    ASSERT_TRUE(ShiftBuffer(&rest, &remain, ';', &field, &length));
    EXPECT_EQ(std::string(field, length), "yz"); // no separator: the whole rest
    EXPECT_EQ(rest, nullptr);
    EXPECT_EQ(remain, 0u);
}
