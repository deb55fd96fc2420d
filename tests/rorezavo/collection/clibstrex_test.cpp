/*
 * Exercises substring extraction, searching, token splitting and in-place editing on TClibStr.
 * Most checks are tables of cases: a result is computed, or an edit is run on a fresh copy, and
 * then compared with the expected bytes. Content is compared through Bytes, which goes by the
 * string's length, while buffer sharing is checked by comparing c_str() pointers or by comparing
 * GetData() with s_clibDataNil. The token tests depend on the order of their calls, because each
 * call consumes part of the string that the next one reads.
 */
#include "rorezavo/collection/clibstr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Copies by length rather than up to the first zero, so a string holding "b\0b" compares as three
// bytes and not as "b".
std::string Bytes(const TClibStr& s)
{
    return std::string(s.c_str(), static_cast<size_t>(s.GetLength()));
}

// Passes the length along, so input with a zero byte inside reaches the string whole.
TClibStr Make(const std::string& bytes)
{
    return TClibStr(bytes.data(), static_cast<int>(bytes.size()));
}

} // namespace

TEST(ClibStrEdit, Extraction)
{
    const TClibStr s("abcdef");
    // Results are computed while the table is initialised, so the loop only compares. A negative
    // start counts as 0 without shortening the count: Mid(-3, 2) gives "ab". A count that runs
    // past the end is cut, as in Mid(4, 10) giving "ef", and a negative count or a start beyond
    // the end gives empty text.
    const struct {
        TClibStr result;
        const char* expected;
    } cases[] = {
        {s.Mid(-3, 2), "ab"}, {s.Mid(4, 10), "ef"}, {s.Mid(10, 2), ""},   {s.Mid(2), "cdef"}, {s.Mid(-1), "abcdef"},
        {s.Mid(2, -1), ""},   {s.Left(2), "ab"},    {s.Left(-1), ""},     {s.Left(9), "abcdef"},
        {s.Right(2), "ef"},   {s.Right(-4), ""},    {s.Right(6), "abcdef"},
        {s.SpanIncluding("cba"), "abc"}, {s.SpanExcluding("dx"), "abc"}, {s.SpanExcluding("xyz"), "abcdef"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bytes(c.result), c.expected);

    // Results that cover the whole string share its buffer; an empty part is the shared empty text.
    EXPECT_EQ(s.Mid(0, 6).c_str(), s.c_str());
    EXPECT_EQ(s.Left(6).c_str(), s.c_str());
    // Asks for seven of six characters; the count is cut to the length first, so sharing still
    // applies.
    EXPECT_EQ(s.Right(7).c_str(), s.c_str());
    EXPECT_EQ(s.Left(0).GetData(), s_clibDataNil);

    TClibStr locked("locked");
    // A locked buffer may not gain a second holder, so even a Mid over the whole text has to
    // return a copy at another address.
    locked.LockBuffer();
    const TClibStr whole = locked.Mid(0);
    EXPECT_NE(whole.c_str(), locked.c_str());
    EXPECT_EQ(Bytes(whole), "locked");
}

TEST(ClibStrEdit, Search)
{
    // The letters repeat so that a start index matters: Find('b') gives 1, while Find('b', 2)
    // passes over that hit and gives 4.
    const TClibStr s("abcabc");
    // A negative start counts as 0. At a start equal to the length an empty text still matches,
    // giving 6, but a character does not; a start of 7 fails. Searching for '\0' finds the
    // terminator at index 6. FindOneOf returns a position in the string, not in the set: "xc"
    // gives 2, where 'c' stands.
    const struct {
        int result;
        int expected;
    } cases[] = {
        {s.Find('b'), 1},         {s.Find('z'), -1},       {s.Find('\0'), 6},      {TClibStr().Find('a'), -1},
        {s.Find('b', 2), 4},      {s.Find('a', 6), -1},    {s.Find('a', -2), 0},
        {s.Find("ca"), 2},        {s.Find(""), 0},         {s.Find("cb"), -1},     {s.Find("abc", 1), 3},
        {s.Find("", 6), 6},       {s.Find("a", 7), -1},    {s.ReverseFind('a'), 3}, {s.ReverseFind('z'), -1},
        {s.FindOneOf("xc"), 2},   {s.FindOneOf("xyz"), -1},
        {Make(std::string("a\0b", 3)).Find('b'), -1}, // searches stop at the first zero byte
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].result, cases[i].expected) << "case " << i;
}

TEST(ClibStrEdit, Tokens)
{
    TClibStr s("a,b");
    // Starts with other text so that a call which failed to assign the token would be noticed.
    TClibStr out("old");
    EXPECT_TRUE(s.SpanAndShift(',', out, false));
    EXPECT_EQ(Bytes(out), "a");
    EXPECT_EQ(Bytes(s), "b");
    TClibStr kept("b");
    // With the last argument true, text without a separator is not taken as a final token: out is
    // cleared and the source stays, yet the call returns true.
    EXPECT_TRUE(kept.SpanAndShift(',', out, true));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(Bytes(kept), "b");
    // With false, the remainder is the final token and the source becomes empty. The next call
    // then returns false and leaves out alone, which is how a token loop ends.
    EXPECT_TRUE(s.SpanAndShift(',', out, false));
    EXPECT_EQ(Bytes(out), "b");
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_FALSE(s.SpanAndShift(',', out, false));
    EXPECT_EQ(Bytes(out), "b");

    TClibStr text("x::y");
    EXPECT_TRUE(text.SpanAndShift("::", out, false));
    EXPECT_EQ(Bytes(out), "x");
    EXPECT_EQ(Bytes(text), "y");
    // An empty separator yields an empty token and consumes nothing while returning true, so a
    // loop that waits for false needs a real separator.
    EXPECT_TRUE(text.SpanAndShift("", out, false));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(Bytes(text), "y");
    EXPECT_TRUE(text.SpanAndShift("::", out, true));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(Bytes(text), "y");

    TClibStr path("a/b/c");
    // Splits at the last separator: out gets "c" and the source keeps "a/b".
    EXPECT_TRUE(path.SpanAndRShift('/', out));
    EXPECT_EQ(Bytes(out), "c");
    EXPECT_EQ(Bytes(path), "a/b");
    TClibStr word("abc");
    // Without a separator the whole text is the token and the source is emptied, so the next call
    // returns false.
    EXPECT_TRUE(word.SpanAndRShift('/', out));
    EXPECT_EQ(Bytes(out), "abc");
    EXPECT_TRUE(word.IsEmpty());
    EXPECT_FALSE(word.SpanAndRShift('/', out));
}

// Every edit on a string that shares its buffer: the result, the return value, and the sharer left untouched.
TEST(ClibStrEdit, EditingOperations)
{
    const struct {
        const char* name;
        // A std::string, so that a case can hold a zero byte. A high byte and the byte after it
        // form one unit: in "\xB0.a." the first dot belongs to a unit, so replacing dots changes
        // only the last one.
        std::string input;
        std::function<int(TClibStr&)> edit;
        std::string expected;
        // Insert returns the new length and Delete the length before the cut, so Delete(1, 2) on
        // "abcd" gives 4. Replace returns the number of replacements, Remove the number of bytes
        // taken out: 4 for two double-byte units. Edits without a return value report 0.
        int result;
    } cases[] = {
        {"MakeUpper", "ab\xB0\xA1z", [](TClibStr& s) { s.MakeUpper(); return 0; }, "AB\xB0\xA1Z", 0},
        {"MakeLower", "AbC", [](TClibStr& s) { s.MakeLower(); return 0; }, "abc", 0},
        {"MakeReverse swaps case", "AbC1", [](TClibStr& s) { s.MakeReverse(); return 0; }, "aBc1", 0},
        {"TrimRight", "ab \t\r\n", [](TClibStr& s) { s.TrimRight(); return 0; }, "ab", 0},
        {"TrimRight keeps a unit", "ab\xA0 ", [](TClibStr& s) { s.TrimRight(); return 0; }, "ab\xA0 ", 0},
        {"TrimRight inner run", "a b  c  ", [](TClibStr& s) { s.TrimRight(); return 0; }, "a b  c", 0},
        {"TrimRight char", "axx", [](TClibStr& s) { s.TrimRight('x'); return 0; }, "a", 0},
        {"TrimRight set", "a.,.", [](TClibStr& s) { s.TrimRight(".,"); return 0; }, "a", 0},
        {"TrimRight empty set", "a  ", [](TClibStr& s) { s.TrimRight(""); return 0; }, "a  ", 0},
        {"TrimLeft", " \t\nab ", [](TClibStr& s) { s.TrimLeft(); return 0; }, "ab ", 0},
        {"TrimLeft char", "xxab", [](TClibStr& s) { s.TrimLeft('x'); return 0; }, "ab", 0},
        {"TrimLeft set", ",.a,", [](TClibStr& s) { s.TrimLeft(".,"); return 0; }, "a,", 0},
        {"TrimLeft all", "   ", [](TClibStr& s) { s.TrimLeft(); return 0; }, "", 0},
        {"Insert char front", "bc", [](TClibStr& s) { return s.Insert(-5, 'a'); }, "abc", 3},
        {"Insert char end", "ab", [](TClibStr& s) { return s.Insert(99, 'c'); }, "abc", 3},
        {"Insert text", "ad", [](TClibStr& s) { return s.Insert(1, "bc"); }, "abcd", 4},
        {"Insert text front", "cd", [](TClibStr& s) { return s.Insert(-5, "ab"); }, "abcd", 4},
        {"Insert nothing", "ab", [](TClibStr& s) { return s.Insert(1, ""); }, "ab", 2},
        {"Insert grows", std::string(64, 'a'), [](TClibStr& s) { return s.Insert(0, "b"); }, "b" + std::string(64, 'a'),
         65},
        {"Delete", "abcd", [](TClibStr& s) { return s.Delete(1, 2); }, "ad", 4},
        {"Delete negative index", "abcd", [](TClibStr& s) { return s.Delete(-3, 1); }, "bcd", 4},
        {"Delete past the end", "abcd", [](TClibStr& s) { return s.Delete(2, 10); }, "ab", 4},
        {"Delete outside", "abcd", [](TClibStr& s) { return s.Delete(4, 1); }, "abcd", 4},
        {"Replace char", "a.b.c", [](TClibStr& s) { return s.Replace('.', '/'); }, "a/b/c", 2},
        {"Replace char past zero", std::string("a\0a", 3), [](TClibStr& s) { return s.Replace('a', 'b'); },
         std::string("b\0b", 3), 2},
        {"Replace char skips units", "\xB0.a.", [](TClibStr& s) { return s.Replace('.', '-'); }, "\xB0.a-", 1},
        {"Replace text", "abab", [](TClibStr& s) { return s.Replace("ab", "x"); }, "xx", 2},
        {"Replace growing", "aXa", [](TClibStr& s) { return s.Replace("a", "aa"); }, "aaXaa", 2},
        {"Replace removing", "a--b--", [](TClibStr& s) { return s.Replace("--", nullptr); }, "ab", 2},
        {"Replace no overlap", "aaa", [](TClibStr& s) { return s.Replace("aa", "b"); }, "ba", 1},
        {"Replace across zero", std::string("ab\0ab", 5), [](TClibStr& s) { return s.Replace("ab", "xyz"); },
         std::string("xyz\0xyz", 7), 2},
        {"Replace none", "abc", [](TClibStr& s) { return s.Replace("z", "y"); }, "abc", 0},
        {"Replace empty old", "abc", [](TClibStr& s) { return s.Replace("", "y"); }, "abc", 0},
        {"Replace grows past pool", std::string(60, 'a'), [](TClibStr& s) { return s.Replace("a", "bb"); },
         std::string(120, 'b'), 60},
        {"Remove", "x\xB0xax", [](TClibStr& s) { return s.Remove('x'); }, "\xB0xa", 2},
        {"Remove double unit", "\xB0\xA1" "a\xB0\xA1", [](TClibStr& s) { return s.Remove('\xB0'); }, "a", 4},
        {"Remove none", "abc", [](TClibStr& s) { return s.Remove('z'); }, "abc", 0},
    };
    for (const auto& c : cases) {
        const TClibStr original = Make(c.input);
        // The copy sets up the sharing; an edit that wrote without first taking its own buffer
        // would also alter original.
        TClibStr s(original);
        EXPECT_EQ(c.edit(s), c.result) << c.name;
        EXPECT_EQ(Bytes(s), c.expected) << c.name;
        EXPECT_EQ(static_cast<size_t>(s.GetLength()), c.expected.size()) << c.name;
        // Edits that shorten or move the text must place the terminator anew, at index 2 after
        // "abcd" becomes "ad".
        EXPECT_EQ(s.c_str()[s.GetLength()], '\0') << c.name;
        EXPECT_EQ(Bytes(original), c.input) << c.name << ": the sharer changed";
    }
}

TEST(ClibStrEdit, EditsThatChangeNothingKeepTheBufferShared)
{
    const TClibStr original("abc");
    TClibStr s(original);
    EXPECT_EQ(s.Replace("z", "y"), 0);
    // Replacing a character by itself counts as no replacement, although 'a' does occur.
    EXPECT_EQ(s.Replace('a', 'a'), 0);
    s.TrimLeft("");
    s.TrimLeft(static_cast<const char*>(nullptr));
    EXPECT_EQ(s.Insert(0, ""), 3);
    // One check covers all the calls above, since a string that had taken its own buffer would not
    // return to the shared one.
    EXPECT_EQ(s.c_str(), original.c_str());

    TClibStr empty;
    empty.TrimRight();
    empty.TrimLeft();
    empty.MakeUpper();
    EXPECT_EQ(empty.Remove('a'), 0);
    EXPECT_EQ(empty.Delete(0, 1), 0);
    // Empty strings point at common data, so none of these edits may write to it or allocate in
    // its place.
    EXPECT_EQ(empty.GetData(), s_clibDataNil);

    TClibStr self("ab");
    // The inserted text lies in the buffer being edited, so it must stay readable until copied:
    // "a" + "ab" + "b" gives "aabb".
    self.Insert(1, self.c_str()); // its own text
    EXPECT_EQ(Bytes(self), "aabb");
    // Here the search text is the string's own buffer; it matches once, as a whole.
    self.Replace(self.c_str(), "z");
    EXPECT_EQ(Bytes(self), "z");
}
