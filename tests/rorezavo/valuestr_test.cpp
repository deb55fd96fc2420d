/*
 * Pins down exact results of conversions between values and text, together with decimal rounding,
 * common divisors and multiples, and sorting by key. The tests share no state and can run in any
 * order. Larger input sets sit in local tables whose loops print the failing input, while single
 * calls cover short buffers, null text and other limits. Printing calls reuse one local buffer, so
 * a returned text is compared before the next call writes over it. Rectangles, points and versions
 * are parsed and printed again, which ties the two directions together.
 */
#include "rorezavo/valuestr.h"

#include "rorezavo/md5bin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The integer inputs are largely the ends of their types, so a conversion through a narrower or
// wrongly signed type shows up. The trailing true asks for a plus sign, which zero gets as well.
TEST(ValueStr, IntegersAndFloatsToText)
{
    char buffer[32];
    EXPECT_STREQ(BoolToStr(true, buffer, sizeof buffer), "1");
    EXPECT_STREQ(ByteToStr(255, buffer, sizeof buffer), "255");
    EXPECT_STREQ(UshortToStr(65535, buffer, sizeof buffer), "65535");
    EXPECT_STREQ(DwordToStr(4294967295u, buffer, sizeof buffer), "4294967295");
    EXPECT_STREQ(CharToStr(-128, buffer, sizeof buffer), "-128");
    EXPECT_STREQ(ShortToStr(5, buffer, sizeof buffer, true), "+5");
    EXPECT_STREQ(IntToStr(-5, buffer, sizeof buffer, true), "-5"); // a negative value keeps one sign
    EXPECT_STREQ(LongToStr(0, buffer, sizeof buffer, true), "+0");
    EXPECT_STREQ(Int64ToStr(-1, buffer, sizeof buffer), "-1");
    EXPECT_STREQ(Int64ToStr(5, buffer, sizeof buffer, true), "+5");
    EXPECT_STREQ(Uint64ToStr(18446744073709551615ull, buffer, sizeof buffer, true), "+18446744073709551615");
    EXPECT_STREQ(DoubleToStr(2.345, 1, buffer, sizeof buffer), "2.3");
    EXPECT_STREQ(DoubleToStr(2.5, 2, buffer, sizeof buffer, true), "+2.50");
    EXPECT_STREQ(FloatToStr(-1.5f, 0, buffer, sizeof buffer, true), "-2");
    // A size of 4 leaves room for three digits and the terminator: the number is cut, not refused.
    EXPECT_STREQ(IntToStr(123456, buffer, 4), "123");
    EXPECT_STREQ(DwordToHexStr(0xBEEF, buffer, sizeof buffer), "0XBEEF");
}

// One text goes through three parsers because they disagree on signs. The unsigned 64-bit one
// treats a minus as a digit worth '-' - '0' = -3, so "-1" gives -3 * 10 + 1 = -29, wrapped to 64
// bits, and "--5" gives (-3 * 10 - 3) * 10 + 5 = -325.
TEST(ValueStr, TextToIntegers)
{
    const struct {
        const char* text;
        DWORD dword;
        int64_t int64;
        uint64_t uint64;
    } cases[] = {
        {"0x1f", 31, 31, 31},
        {"  42  ", 42, 42, 42},
        {"-1", 4294967295u, -1, static_cast<uint64_t>('-' - '0') * 10 + 1},
        {"--5", 0, 5, static_cast<uint64_t>(-325)}, // atol stops at the second minus; no sign for uint64
        {"-12", static_cast<DWORD>(-12), -12, static_cast<uint64_t>(('-' - '0') * 100 + 12)},
        {"0X", 0, 0, 0},
        {"0xFFFFFFFFFF", 0xFFFFFFFFu, 0xFFFFFFFFFFll, 0xFFFFFFFFFFull},
        {"9223372036854775807", 4294967295u, 9223372036854775807ll, 9223372036854775807ull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringToDword(c.text), c.dword) << c.text;
        EXPECT_EQ(StringToInt64(c.text), c.int64) << c.text;
        EXPECT_EQ(StringToUint64(c.text), c.uint64) << c.text;
    }
    // Null and empty text count as zero, so a zero result alone does not tell a caller that a
    // number was present.
    EXPECT_EQ(StringToDword(nullptr), 0u);
    EXPECT_EQ(StringToInt64(nullptr), 0);
    EXPECT_EQ(StringToUint64(""), 0u);
    EXPECT_EQ(StringToLong(nullptr), 0);
    // Leading blanks are skipped and reading stops at the first character that is no digit.
    EXPECT_EQ(StringToLong(" -17x"), -17);
    EXPECT_EQ(StringToPointer("4096"), 4096);
}

// The value is multiplied by ten to the number of decimals and rounded with halves going away from
// zero: 1.25 at one decimal is 12.5, hence 13, and -2.5 at none is -3. With -1 decimals it is
// divided instead, so 1.5 becomes 0.15 and then 0. The lower limit is -2147483647, one above the
// smallest 32-bit value.
TEST(ValueStr, DecimalScaling)
{
    const struct {
        double value;
        int decimals;
        LONG expected;
    } cases[] = {
        {2.5, 0, 3}, {-2.5, 0, -3}, {1.25, 1, 13}, {0.0, 2, 0}, {12.345, 3, 12345}, {1.5, -1, 0},
        {1e12, 2, 2147483647}, {-1e12, 2, -2147483647}, // saturated, not undefined
    };
    for (const auto& c : cases)
        EXPECT_EQ(DoubleToLong(c.value, c.decimals), c.expected) << c.value << " @" << c.decimals;
    EXPECT_EQ(FloatToLong(1.005f, 2), 100); // the float is slightly below 1.005
    EXPECT_FLOAT_EQ(LongToFloat(1234, 2), 12.34f);
    EXPECT_FLOAT_EQ(LongToFloat(1234, 5), 0.01234f);
    EXPECT_DOUBLE_EQ(LongToDouble(-1234, 3), -1.234);
    // Negative decimals scale up on the way back: 12 with -2 is 12 * 100.
    EXPECT_DOUBLE_EQ(LongToDouble(12, -2), 1200.0);
}

TEST(ValueStr, HexadecimalAndBinary)
{
    EXPECT_EQ(HexStrToDword("ABC", 3), 0x0ABCu);
    // Ten digits hold five bytes; the leading 01 drops out and the last eight digits remain.
    EXPECT_EQ(HexStrToDword("0102030405", 10), 0x02030405u);
    EXPECT_EQ(HexStrToDword("ff", 2), 0xFFu);
    EXPECT_EQ(HexStrToDword("12", 0), 0u);

    BYTE bytes[4] = {};
    EXPECT_EQ(HexStrToBinary("0aFF10", bytes, sizeof bytes), 3u);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    // An odd number of digits, or more bytes than the target holds, yields a count of 0 and not a
    // partial result. The Ex form takes the digit count, so 4 of the ten digits give 2 bytes.
    EXPECT_EQ(HexStrToBinary("abc", bytes, sizeof bytes), 0u);
    EXPECT_EQ(HexStrToBinary("", bytes, sizeof bytes), 0u);
    EXPECT_EQ(HexStrToBinary("0102030405", bytes, sizeof bytes), 0u);
    EXPECT_EQ(HexStrToBinaryEx("0102030405", 4, bytes, sizeof bytes), 2u);

    const BYTE data[] = {0x0A, 0xFF};
    char text[8] = "junk";
    EXPECT_STREQ(BinaryToHexStr(data, 2, text, 5), "0AFF");
    // Two bytes need four digits and a terminator, so 5 is the smallest size that works. The
    // buffer is refilled first to make it visible that a refusal empties it; the pointer returned
    // then is not the caller's buffer.
    strcpy(text, "junk");
    const char* refused = BinaryToHexStr(data, 2, text, 4);
    EXPECT_STREQ(refused, "");
    EXPECT_NE(refused, text);
    EXPECT_STREQ(text, "");
}

TEST(ValueStr, FlagsColoursDigestsAndRecords)
{
    EXPECT_TRUE(StringToBool("yes"));
    EXPECT_TRUE(StringToBool("True"));
    EXPECT_TRUE(StringToBool("1"));
    EXPECT_FALSE(StringToBool("2"));
    EXPECT_FALSE(StringToBool(nullptr));
    char buffer[40];
    EXPECT_STREQ(BoolToString(false, buffer, sizeof buffer), "NO");

    // Red lies in the lowest byte of the colour while the hex text starts with red, so "0x0000ff"
    // becomes 0xFF0000. With eight digits the first pair goes to the top byte. In the last row 256
    // is cut to 0 and -1 to 255, which leaves 0xFF00.
    const struct {
        const char* text;
        DWORD color;
    } colors[] = {
        {"RGB(255,0,0)", 255},     {"rgb(1,2,3)", 0x030201}, {"RGB(1,2)", 0},         {"00FF00", 65280},
        {"0x0000ff", 0xFF0000},    {"80102030", 0x80302010}, {"12345", 0},           {nullptr, 0},
        {"RGB(256,-1,0)", 0xFF00}, // each number cut to 8 bits
    };
    for (const auto& c : colors)
        EXPECT_EQ(StringToColor(c.text), c.color) << (c.text ? c.text : "null");
    EXPECT_STREQ(ColorToString(255, buffer, sizeof buffer), "FF0000");
    EXPECT_STREQ(ColorToString(0x80302010, buffer, sizeof buffer), "80102030");

    const tagMD5BIN md5 = StringToMd5("000102030405060708090a0b0c0d0eFF");
    EXPECT_EQ(md5.m_cbDigest[1], 1);
    EXPECT_EQ(md5.m_cbDigest[15], 0xFF);
    EXPECT_STREQ(Md5ToString(md5, buffer, 33), "000102030405060708090A0B0C0D0EFF");
    // The digest needs 32 digits and a terminator. One byte less is refused with the buffer left
    // as it was, unlike BinaryToHexStr, which empties it.
    char untouched[33] = "keep";
    EXPECT_STREQ(Md5ToString(md5, untouched, 32), "");
    EXPECT_STREQ(untouched, "keep");
    // A digest text that is too short gives all zeros, not the bytes it does hold.
    const tagMD5BIN zero = StringToMd5("0001");
    EXPECT_EQ(std::vector<int>(zero.m_cbDigest, zero.m_cbDigest + 16), std::vector<int>(16, 0));

    const tagRECT rect = StringToRect("1,-2,3,4");
    EXPECT_STREQ(RectToString(rect, buffer, sizeof buffer), "1,-2,3,4");
    // Numbers absent from the text become zero.
    const tagRECT part = StringToRect("7,8");
    EXPECT_EQ(part.right, 0);
    EXPECT_EQ(part.bottom, 0);
    EXPECT_STREQ(PointToString(StringToPoint("5,6"), buffer, sizeof buffer), "5,6");
    EXPECT_STREQ(SizeToString(StringToSize("9"), buffer, sizeof buffer), "9,0");
}

// A version word holds the major number in its high byte and the minor in its low byte. A
// one-digit minor counts as tens, so "2.5" is 2.50 but "1.05" is 1.5. "1.300" adds 300 to 256,
// giving 556 = 2 * 256 + 44. Four parts are refused as a whole and read as zero.
TEST(ValueStr, Versions)
{
    const struct {
        const char* text;
        int major;
        int minor;
        int build;
        const char* printed;
    } cases[] = {
        {"6.30.1234", 6, 30, 1234, "6.30.1234"},
        {"2.5", 2, 50, 0, "2.50.0"},
        {"1.05.7", 1, 5, 7, "1.05.7"},
        {" 3 . 1 . 2 ", 3, 10, 2, "3.10.2"},
        {"1.2.3.4", 0, 0, 0, "0.00.0"},
        {"7", 7, 0, 0, "7.00.0"},
        {"1.300", 2, 44, 0, "2.44.0"}, // a minor above 255 spills into the major byte
    };
    for (const auto& c : cases) {
        // Starts at a value no row expects, so a parser that leaves the build unwritten fails.
        WORD build = 0xFFFF;
        const WORD word = VersionString2Word(c.text, &build);
        EXPECT_EQ(word >> 8, c.major) << c.text;
        EXPECT_EQ(word & 0xFF, c.minor) << c.text;
        EXPECT_EQ(build, c.build) << c.text;
        char printed[32];
        EXPECT_STREQ(VersionDwordString(VersionString2Dword(c.text), printed, sizeof printed), c.printed) << c.text;
    }
    EXPECT_EQ(VersionString2Dword(nullptr), 0u);
    char printed[32];
    // The return value is the length of the printed text without its terminator.
    EXPECT_EQ(VersionWordString(0x0102, 3, printed, sizeof printed), 6);
    EXPECT_STREQ(printed, "1.02.3");
    EXPECT_EQ(FloatVersionToWord(1.02f), 0x0102);
    EXPECT_EQ(FloatVersionToDword(2.5f), 0x0232u);

    // The build fills the upper 16 bits, so 1.2.3 is 0x00030102. Compared as plain numbers,
    // 1.9.999 would beat 1.10.0, which is why versions must go through CompareVersion.
    auto version = [](int major, int minor, int build) {
        return static_cast<DWORD>(build << 16 | major << 8 | minor);
    };
    const struct {
        DWORD first;
        DWORD second;
        int sign;
    } order[] = {
        {version(1, 10, 0), version(1, 9, 999), 1},
        {version(2, 0, 0), version(1, 99, 9), 1},
        {version(1, 2, 3), version(1, 2, 4), -1},
        {version(1, 2, 3), version(1, 2, 3), 0},
    };
    for (const auto& c : order) {
        const int result = CompareVersion(c.first, c.second);
        // Only the sign is fixed by the table; the next check demands that swapping the arguments
        // negates the exact result.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
        EXPECT_EQ(-CompareVersion(c.second, c.first), result);
    }
    // As texts, a one-digit minor means tens: "1.9" is 1.90 and comes after "1.10".
    EXPECT_GT(CompareVersion(VersionString2Dword("1.9.0"), VersionString2Dword("1.10.0")), 0);
}

// Halves go towards plus infinity here, so -2.5 becomes -2, whereas DoubleToLong gives -3.
TEST(ValueStr, RoundingAndRatios)
{
    EXPECT_DOUBLE_EQ(RoundDouble(2.5, 0), 3);
    EXPECT_DOUBLE_EQ(RoundDouble(-2.5, 0), -2);
    EXPECT_DOUBLE_EQ(RoundDouble(1.234, 2), 1.23);
    EXPECT_DOUBLE_EQ(CalcRound(2.125, 2), 2.13);
    EXPECT_DOUBLE_EQ(CalcRound(2.5, 0), 3);
    EXPECT_DOUBLE_EQ(CalcRound(-2.5, 0), -2);
    EXPECT_DOUBLE_EQ(CalcFloor(2.349, 2), 2.34);
    EXPECT_DOUBLE_EQ(CalcCeil(2.341, 2), 2.35);
    // Values whose scaled form lies a hair off a whole number are not pushed across it.
    EXPECT_DOUBLE_EQ(CalcFloor(2.34, 2), 2.34);
    // In binary, 1.15 * 100 comes out just below 115, and a bare floor would return 1.14.
    EXPECT_DOUBLE_EQ(CalcFloor(1.15, 2), 1.15);
    EXPECT_DOUBLE_EQ(CalcCeil(0.29, 2), 0.29);
    // Floor goes towards minus infinity, so a negative value grows in size.
    EXPECT_DOUBLE_EQ(CalcFloor(-2.341, 2), -2.35);
    // The ratio is a relative change: 10 * (1 + 0.1) = 11.
    EXPECT_DOUBLE_EQ(CalcRatio(10.00, 0.1, 2), 11.00);
    EXPECT_DOUBLE_EQ(CalcRatio(10.00, -0.1, 2), 9.00);
    EXPECT_DOUBLE_EQ(CalcRatio(10.00, 0.0, 2), 10.00);

    EXPECT_EQ(math_gcd(12, 18), 6);
    EXPECT_EQ(math_gcd(18, 12), 6);
    EXPECT_EQ(math_gcd(1, 18), 1);
    EXPECT_EQ(math_gcd(0, 18), 1);
    EXPECT_EQ(math_lcm(4, 6), 12);
    const int values[] = {4, 6};
    EXPECT_EQ(math_nlcm(values, 2), 12);
    EXPECT_EQ(math_ngcd(values, 2), 2);
    const int coprime[] = {12, 18, 5, 30};
    EXPECT_EQ(math_ngcd(coprime, 4), 1);
    // The count limits how much of the array is used: 12 and 18 share 6, and taking in 5 brings
    // the divisor down to 1. An empty list has the multiple 1.
    EXPECT_EQ(math_ngcd(coprime, 2), 6);
    EXPECT_EQ(math_nlcm(coprime, 0), 1);
    EXPECT_EQ(math_nlcm(coprime, 3), 180);
}

// The identifiers are reordered by the key at the same index: 7, 8, 9 with keys 30, 10, 20 become
// 8, 9, 7. The keys stay in place, so the second call can use them again.
TEST(ValueStr, SortsIdentifiersByKey)
{
    DWORD ids[] = {7, 8, 9};
    const DWORD keys[] = {30, 10, 20};
    SortValue(ids, keys, 3, true);
    EXPECT_EQ(std::vector<DWORD>(ids, ids + 3), (std::vector<DWORD>{8, 9, 7}));
    DWORD again[] = {7, 8, 9};
    SortValue(again, keys, 3, false);
    EXPECT_EQ(std::vector<DWORD>(again, again + 3), (std::vector<DWORD>{7, 9, 8}));
    EXPECT_EQ(keys[0], 30u);

    DWORD wide[] = {1, 2, 3};
    // Cut to 32 bits, the last key would be 0 and land between -5 and 5.
    const int64_t signedKeys[] = {5, -5, 0x100000000ll};
    SortValue(wide, signedKeys, 3, true);
    EXPECT_EQ(std::vector<DWORD>(wide, wide + 3), (std::vector<DWORD>{2, 1, 3}));
    // Read as signed, 0x80000000 would be negative and come first instead of last.
    const DWORD unsignedKeys[] = {0x80000000u, 1, 2};
    DWORD big[] = {1, 2, 3};
    SortValue(big, unsignedKeys, 3, true);
    EXPECT_EQ(std::vector<DWORD>(big, big + 3), (std::vector<DWORD>{2, 3, 1}));
}
