/*
 * Checks the helpers of ix/ixlib.h by calling each with small literal inputs and comparing the
 * results: trace and dump output, code page conversion, digit groups, hex text, bounded searches,
 * field splitting, and date and time parsing. Buffers are often filled with known bytes before a
 * call, so that an untouched buffer can be told from an emptied or written one. The cases share no
 * fixture. The dump case changes the home directory setting and puts it back at its end, since
 * later code in the same process would otherwise write below a temporary folder.
 */
#include "ix/ixlib.h"
#include "ix/TraceCapture.h"
#include "rorezavo/TempDir.h"
#include "rorezavo/pathfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

TEST(IxTrace, VersionIsCutToTheBuffer)
{
    char buffer[8];
    memset(buffer, 'x', sizeof(buffer));
    // A size of 0 must leave even the first byte alone, which is why the buffer starts out full of
    // 'x'. Size 3 leaves room for two characters and the terminating zero, hence "3.".
    VADodeLibGetVer(buffer, 0);
    EXPECT_EQ(buffer[0], 'x');
    VADodeLibGetVer(buffer, 3);
    EXPECT_STREQ(buffer, "3.");
    VADodeLibGetVer(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "3.00");
}

TEST(IxTrace, LongMessagesAreCutAndChecksCarryThreadFileAndLine)
{
    TraceCapture trace;
    const std::string message(5000, 'm');
    VADodeLibTrace("%s", message.c_str());
    EXPECT_EQ(trace.Text(), std::string(4095, 'm'));

    trace.Clear();
    VADodeLibVerifyEx("a.cpp", 12, "p!=NULL");
    const std::string verify = trace.Text();
    // rfind with position 0 can match only at the start, so this is a prefix test. The thread
    // number that follows varies from run to run and is not compared.
    EXPECT_EQ(verify.rfind("THREAD[", 0), 0u);
    EXPECT_NE(verify.find("]VERIFY: \tFILE:a.cpp LINE:12 EXCEPTION: p!=NULL\n"), std::string::npos);

    trace.Clear();
    VADodeLibAssertEx("b.cpp", 7, "x");
    EXPECT_NE(trace.Text().find("]ASSERT: \tFILE:b.cpp LINE:7 EXCEPTION: x\n"), std::string::npos);
}

TEST(IxTrace, DumpAppendsInTheLogFolderWithoutFollowingLinks)
{
    TempDir home;
    ASSERT_TRUE(home.valid());
    // The current value is copied into a string before the setting changes, so the restore at the
    // end does not depend on the returned pointer.
    const std::string savedHome = clibGetHomeDir();
    clibSetHomeDir(home.dir().c_str());
    std::filesystem::create_directory(home.path("log"));
    VADodeLibDump("one %d;", 1);
    VADodeLibDump("two;");
    EXPECT_EQ(home.read("log/VADODE.LOG"), "one 1;two;");
    // The mask drops file type and special bits; what remains must be exactly 0600, read and write
    // for the owner.
    EXPECT_EQ(std::filesystem::status(home.path("log/VADODE.LOG")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The regular file has to go first, because create_symlink throws when the name already
    // exists.
    std::filesystem::remove(home.path("log/VADODE.LOG"));
    home.write("target", "kept");
    std::filesystem::create_symlink(home.path("target"), home.path("log/VADODE.LOG"));
    VADodeLibDump("through a link");
    EXPECT_EQ(home.read("target"), "kept");
    clibSetHomeDir(savedHome.c_str());
}

TEST(IxCodePage, CopyingConvertersFollowTheirLengthRules)
{
    char dest[4];
    strcpy(dest, "zz");
    EXPECT_EQ(myGB2312ToBIG5("abc", -1, dest, 4), 3);
    EXPECT_STREQ(dest, "abc");
    EXPECT_EQ(myGB2312ToBIG5("abcd", 4, dest, 4), 0); // does not fit: emptied
    EXPECT_STREQ(dest, "");
    strcpy(dest, "zz");
    // Four characters and their zero need five bytes, so neither call fits into four. The explicit
    // length 4 above empties dest, while -1 leaves "zz" in place; both return 0.
    EXPECT_EQ(myBIG5ToGB2312("abcd", -1, dest, 4), 0); // text length: left as it was
    EXPECT_STREQ(dest, "zz");
    EXPECT_EQ(myGB2312ToBIG5("abc", 0, dest, 4), 0);
    EXPECT_STREQ(dest, "");
    EXPECT_EQ(myGB2312ToBIG5("abc", -2, dest, 4), 0);
    EXPECT_EQ(myGB2312ToBIG5(nullptr, 2, dest, 4), 0);
    EXPECT_EQ(myGB2312ToBIG5("abc", 3, nullptr, 4), 0);
    char same[8] = "same";
    EXPECT_EQ(myGB2312ToBIG5(same, 4, same, 8), 4); // in place
    EXPECT_STREQ(same, "same");
}

TEST(IxCodePage, ChinesePairEmptiesOnlyUnterminatedTexts)
{
    struct Case {
        unsigned from, to;
        bool terminated;
        bool emptied;
    } cases[] = {
        {936, 936, false, false}, {936, 950, false, true}, {950, 936, false, true},
        {936, 950, true, false},  {936, 65001, false, false},
    };
    for (const Case& c : cases) {
        // Without the zero at index 20 the array is not a C string, so the checks read single
        // characters and never treat it as text.
        char text[21];
        memset(text, 'a', sizeof(text));
        if (c.terminated)
            text[20] = 0;
        myConvertCodePage(text, sizeof(text), c.from, c.to, true);
        EXPECT_EQ(text[0] == 0, c.emptied) << c.from << "->" << c.to;
        if (!c.emptied) {
            EXPECT_EQ(text[1], 'a');
        }
    }
    char text[4] = {'a', 'b', 'c', 'd'};
    // With size 0 no byte belongs to the call, so even the pair 936 to 950 on unterminated text
    // must not clear the first one.
    myConvertCodePage(text, 0, 936, 950, false);
    EXPECT_EQ(text[0], 'a');
}

TEST(Ix4X, EveryByteRoundTripsThroughDigitGroups)
{
    std::string all;
    // The loop starts at 1 because a zero byte would end the C string. The 255 bytes become 765
    // digits, and the buffer has one more byte for the terminator.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    std::vector<char> encoded(all.size() * 3 + 1);
    myConvertString4X(all.c_str(), encoded.data(), static_cast<unsigned short>(encoded.size()));
    ASSERT_EQ(strlen(encoded.data()), all.size() * 3);
    for (size_t i = 0; i < all.size() * 3; ++i)
        ASSERT_TRUE(encoded[i] >= '0' && encoded[i] <= '9');
    std::vector<char> decoded(all.size() + 1);
    myUnconvertString(encoded.data(), decoded.data(), static_cast<unsigned short>(decoded.size()));
    EXPECT_EQ(std::string(decoded.data()), all);
}

TEST(Ix4X, ZeroByteRoomsAndPartialGroups)
{
    // The byte 0 cannot be given in a terminated text: decode three digits and encode them back.
    char zeroGroup[4];
    myConvertString4X("\x64", zeroGroup, sizeof(zeroGroup)); // 100
    char digits[4] = {};
    // Subtract 1 hundred: the group of 0 is the group of 100 with the hundreds digit one lower.
    digits[0] = static_cast<char>(zeroGroup[0] == '0' ? '9' : zeroGroup[0] - 1);
    digits[1] = zeroGroup[1];
    digits[2] = zeroGroup[2];
    unsigned char decoded[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    myUnconvertString(digits, reinterpret_cast<char*>(decoded), 4);
    EXPECT_EQ(decoded[0], 0);

    // Five bytes hold four digits and the zero, so a group may be cut in the middle on output.
    char out[5];
    myConvertString4X("AB", out, 5);
    char full[7];
    myConvertString4X("AB", full, 7);
    EXPECT_EQ(std::string(out), std::string(full, 4)); // the first group and one character of the second

    myConvertString4X("A", out, 1);
    EXPECT_STREQ(out, "");
    myConvertString4X(nullptr, out, 5);
    EXPECT_STREQ(out, "");

    // A trailing group of one or two characters gives no byte.
    std::string text = std::string(full) + "12";
    char back[8];
    myUnconvertString(text.c_str(), back, sizeof(back));
    EXPECT_STREQ(back, "AB");
    // Room for two bytes means one decoded byte and the zero, although the input holds two whole
    // groups.
    myUnconvertString(full, back, 2);
    EXPECT_STREQ(back, "A");
}

TEST(IxHex, BinaryAndTextConvert)
{
    unsigned char bytes[] = {0x0A, 0xF0};
    // The fifth byte is zeroed here, so the comparison works whether or not the call writes a
    // terminator.
    char text[5] = {};
    myBinaryToString(bytes, 2, text);
    EXPECT_STREQ(text, "0AF0");
    unsigned char back[2] = {};
    unsigned char lower[] = "0af0f";
    myStringToBinary(lower, 5, back); // the odd last character is ignored
    EXPECT_EQ(back[0], 0x0A);
    EXPECT_EQ(back[1], 0xF0);
}

TEST(IxSearch, BoundedSearchesStopAtTheLength)
{
    // The zero at index 1 shows that the length ends the search, not a zero byte: 'c' is found
    // behind it at index 3.
    const unsigned char data[] = {'a', 0, 'b', 'c', 'd'};
    EXPECT_EQ(mystrnchr(data, 5, 'c'), data + 3);
    EXPECT_EQ(mystrnchr(data, 3, 'c'), nullptr);
    EXPECT_EQ(mystrnstr(data, 5, "cd"), data + 3);
    // The match starts inside the range at index 3 but would end at index 4, outside the first
    // four bytes.
    EXPECT_EQ(mystrnstr(data, 4, "cd"), nullptr);
    EXPECT_EQ(mystrnstr(data, 1, "cd"), nullptr);
    EXPECT_EQ(mystrnstr(data, 5, ""), data);
    EXPECT_EQ(mystrnstr(nullptr, 5, "a"), nullptr);
    EXPECT_EQ(myFindChar(reinterpret_cast<const char*>(data), 5, 'b'), reinterpret_cast<const char*>(data) + 2);
}

TEST(IxSearch, ShiftBufferTakesTokens)
{
    const char text[] = "a,,b";
    const char* cursor = text;
    unsigned int remain = 4;
    const char* token = nullptr;
    unsigned int length = 0;
    ASSERT_TRUE(myShiftBuffer(cursor, remain, ',', token, length));
    EXPECT_EQ(token, text);
    EXPECT_EQ(length, 1u);
    ASSERT_TRUE(myShiftBuffer(cursor, remain, ',', token, length));
    // The empty piece between the two commas still returns true; it is reported as a null token of
    // length 0. Only a call with nothing left returns false.
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(length, 0u);
    ASSERT_TRUE(myShiftBuffer(cursor, remain, ',', token, length));
    EXPECT_EQ(token, text + 3);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(remain, 0u);
    EXPECT_FALSE(myShiftBuffer(cursor, remain, ',', token, length));

    const char ending[] = "a,";
    cursor = ending;
    remain = 2;
    ASSERT_TRUE(myShiftBuffer(cursor, remain, ',', token, length));
    // After the separator in "a," nothing remains, so the cursor is already null and no empty last
    // token follows.
    EXPECT_EQ(cursor, nullptr);
}

TEST(IxFields, ParseTrimsAndKeepsBracketGroups)
{
    char text[] = "  , x ,  ";
    char* fields[4];
    // Two separators make three fields, and fields of blanks alone count as empty ones.
    ASSERT_EQ(myParseStrFields(text, ',', false, fields, 4), 3);
    EXPECT_STREQ(fields[0], "");
    EXPECT_STREQ(fields[1], "x");
    EXPECT_STREQ(fields[2], "");

    char grouped[] = "[a,b],c";
    ASSERT_EQ(myParseStrFields(grouped, ',', true, fields, 4), 2);
    EXPECT_STREQ(fields[0], "a,b");
    EXPECT_STREQ(fields[1], "c");

    char many[] = "a,b,c";
    // Three fields do not fit two pointers; the result is -1, not a shortened list.
    EXPECT_EQ(myParseStrFields(many, ',', false, fields, 2), -1);
    char open[] = "[a,b";
    EXPECT_EQ(myParseStrFields(open, ',', true, fields, 4), -1);
    char blanks[] = "\t a b \t";
    EXPECT_STREQ(myAllTrimBlank(blanks), "a b");
}

TEST(IxDates, BuildStampsAndTimeTexts)
{
    struct {
        const char* date;
        // An unknown month name counts as 13: 2014 * 10000 + 13 * 100 + 5 = 20141305. Without a
        // year, "Sep 5" yields only the month part, 9 * 100.
        int expected;
    } dates[] = {{"Sep  5 2014", 20140905}, {"sep 5 2014", 20140905}, {"Xyz 5 2014", 20141305},
                 {"Sep", 0},                {"Sep 5", 900}};
    for (const auto& d : dates)
        EXPECT_EQ(myBuildDate2Long(d.date, nullptr), d.expected) << d.date;
    int out = 0;
    EXPECT_EQ(myBuildTime2Long("10: 20:30", &out), 102030);
    EXPECT_EQ(out, 102030);
    EXPECT_EQ(myBuildTime2Long("10:20", nullptr), 102000);
    EXPECT_EQ(myBuildTime2Long("1020", nullptr), 0);

    struct tm fields {};
    // struct tm counts years from 1900 and months from 0, so 114 and 8 mean September 2014. mktime
    // works in local time, which keeps the expected value right in whatever zone the test runs.
    fields.tm_year = 114;
    fields.tm_mon = 8;
    fields.tm_mday = 5;
    fields.tm_hour = 10;
    fields.tm_min = 20;
    fields.tm_sec = 30;
    fields.tm_isdst = 0;
    EXPECT_EQ(myTimeFromString("2014-09-05 10:20:30"), static_cast<int>(mktime(&fields)));
    EXPECT_EQ(myTimeFromString("2014-09-05  10:20:30"), 0);
    EXPECT_EQ(myTimeFromString("2014-09 10:20:30"), 0);
}
