#include "rorezavo/codepage.h"

#include "rorezavo/DebugCapture.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// glibc's converter, the reference for the tables. Returns false when it rejects the input.
bool Iconv(const char* to, const char* from, const std::string& input, std::string* output)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string in = input;
    std::string out(input.size() * 4 + 8, '\0');
    char* pin = in.data();
    char* pout = out.data();
    size_t nin = in.size(), nout = out.size();
    const size_t r = iconv(cd, &pin, &nin, &pout, &nout);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || nin != 0)
        return false;
    out.resize(out.size() - nout);
    *output = out;
    return true;
}

std::u16string ToUTF16(const std::string& gbk)
{
    std::u16string units(gbk.size() + 1, u'\0');
    units.resize(static_cast<size_t>(
        iConv_GBKToUTF16LE(gbk.data(), static_cast<int>(gbk.size()), units.data(), static_cast<int>(units.size()))));
    return units;
}

std::string ToGBK(const std::u16string& units)
{
    std::string out(units.size() * 2 + 1, '\0');
    out.resize(static_cast<size_t>(
        iConv_UTF16LEToGBK(units.data(), static_cast<int>(units.size()), out.data(), static_cast<int>(out.size()))));
    return out;
}

std::u16string FromUTF8(const std::string& utf8)
{
    std::u16string units(utf8.size() + 1, u'\0');
    units.resize(static_cast<size_t>(iConv_UTF8ToUTF16LE(utf8.data(), static_cast<int>(utf8.size()), units.data(),
                                                         static_cast<int>(units.size()))));
    return units;
}

bool IsPrivateUse(char16_t unit)
{
    return unit >= 0xE000 && unit <= 0xF8FF;
}

} // namespace

// Every two-byte code against glibc: the codes its GBK converter knows decode to the same character; the codes it
// rejects (user-defined areas and open codes) go to the private use area, at glibc GB18030's place where that is
// private too; the trail byte 0x7F is '?'. Every code encodes back to itself.
TEST(GBKTable, AgreesWithGlibcOverEveryTwoByteCode)
{
    int nKnown = 0, nPrivate = 0, nMovedByGB18030 = 0;
    std::string moved;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
            const std::u16string ours = ToUTF16(code);
            ASSERT_EQ(ours.size(), 1u) << std::hex << lead << trail;
            const char16_t unit = ours[0];
            if (trail == 0x7F) {
                EXPECT_EQ(unit, u'?');
                continue;
            }
            std::string reference;
            if (Iconv("UTF-16LE", "GBK", code, &reference)) {
                ++nKnown;
                ASSERT_EQ(reference.size(), 2u);
                EXPECT_EQ(unit, static_cast<char16_t>(static_cast<unsigned char>(reference[0]) |
                                                      static_cast<unsigned char>(reference[1]) << 8))
                    << std::hex << lead << trail;
            } else {
                ++nPrivate;
                EXPECT_TRUE(IsPrivateUse(unit)) << std::hex << lead << trail;
                ASSERT_TRUE(Iconv("UTF-16LE", "GB18030", code, &reference));
                const char16_t gb18030 = static_cast<char16_t>(static_cast<unsigned char>(reference[0]) |
                                                               static_cast<unsigned char>(reference[1]) << 8);
                if (reference.size() == 2 && IsPrivateUse(gb18030))
                    EXPECT_EQ(unit, gb18030) << std::hex << lead << trail;
                else
                    ++nMovedByGB18030;
            }
            EXPECT_EQ(ToGBK(ours), code) << std::hex << lead << trail;
        }
    }
    // The intended differences from glibc's GBK: its 2,149 rejected codes, of which GB18030 has since given 106 a
    // standard character (vertical forms, radicals, the euro sign at A2E3); here they keep their private places.
    EXPECT_EQ(nKnown, 21791);
    EXPECT_EQ(nPrivate, 2149);
    EXPECT_EQ(nMovedByGB18030, 106);
}

// Every character from U+0080 up that glibc's GBK encoder writes is written the same way; the others become '?'
// unless they are private-use characters of the table.
TEST(GBKTable, EncodesLikeGlibcOverTheBasicPlane)
{
    int nUnknown = 0;
    for (unsigned u = 0x80; u <= 0xFFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        const std::u16string unit(1, static_cast<char16_t>(u));
        const std::string ours = ToGBK(unit);
        std::string reference;
        const std::string utf16le{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        if (Iconv("GBK", "UTF-16LE", utf16le, &reference)) {
            EXPECT_EQ(ours, reference) << std::hex << u;
        } else if (ours != "?") {
            EXPECT_TRUE(IsPrivateUse(static_cast<char16_t>(u))) << std::hex << u;
        } else {
            ++nUnknown;
        }
    }
    EXPECT_GT(nUnknown, 30000);
}

TEST(CodePage, SingleBytesAndMalformedGBK)
{
    const struct {
        std::string gbk;
        std::u16string units;
    } cases[] = {
        {"\xB0\xA1", u"\u554A"},
        {"\x81\x7F", u"?"},
        {"a\xB0", u"a\u20AC"},          // a lead byte at the end
        {"\xB0" "1", u"\u20AC" "1"},    // the byte after a lone lead byte is kept
        {"\xB0\"x", u"\u20AC\"x"},
        {"\x80", u"\u20AC"},            // the euro sign of code page 936
        {"\xFF" "a", u"?a"},
        {"\xA1\xA4", u"\u00B7"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToUTF16(c.gbk), c.units) << c.gbk;

    // UTF-8 output: a lone lead byte is a space; other characters as glibc writes them.
    char out[32];
    int n = iConv_GBKToUTF8("\xD6\xD0\xB0" "1\x80", -1, out, sizeof out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "\xE4\xB8\xAD 1\xE2\x82\xAC");
    const std::string mixed = "Abc \xD6\xD0\xCE\xC4\xA1\xA4\xA3\xA4 x";
    std::string reference;
    ASSERT_TRUE(Iconv("UTF-8", "GBK", mixed, &reference));
    n = iConv_GBKToUTF8(mixed.c_str(), -1, nullptr, 0);
    ASSERT_EQ(n, static_cast<int>(reference.size()));
    std::string ours(static_cast<size_t>(n), '\0');
    EXPECT_EQ(iConv_GBKToUTF8(mixed.c_str(), -1, ours.data(), n), n);
    EXPECT_EQ(ours, reference);
}

TEST(CodePage, EncodingToGBKMapsThroughTheTable)
{
    const struct {
        std::u16string units;
        std::string gbk;
    } cases[] = {
        {u"\u00B7", "\xA1\xA4"},           // the middle dot of transliterated names
        {u"\u963F\u00B7x", "\xB0\xA2\xA1\xA4x"},
        {u"\u00A9z", "?z"},                // no GBK form
        {u"\u00E9", "\xA8\xA6"},
        {u"\u20AC", "\x80"},
        {u"\u4E2D", "\xD6\xD0"},
        {u"\uFEFF", "?"},
        {u"\xD83D\xDE00!", "?!"},          // one character beyond the basic plane
        {u"\xDC00" "a", "?a"},             // a stray surrogate
        {u"\uE000", "\xAA\xA1"},           // user-defined area
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToGBK(c.units), c.gbk);
}

TEST(CodePage, MalformedUTF8BecomesQuestionMarks)
{
    const struct {
        std::string utf8;
        std::u16string units;
    } cases[] = {
        {"\xE4\xB8\xAD", u"\u4E2D"},
        {"\xC2\xB7", u"\u00B7"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xC0\xAF", u"??"},                   // overlong '/' is not a slash
        {"\xE0\x80\xAF", u"???"},
        {"\xC1\xBF", u"??"},
        {"\x80" "a", u"?a"},                   // stray continuation byte
        {"\xE4\x41", u"?A"},                   // broken sequence: the ASCII byte survives
        {"\xED\xA0\x80", u"???"},              // an encoded surrogate
        {"\xF0\x9F\x98\x80" "x", u"?x"},       // above U+FFFF
        {"\xF8\x88\x80\x80\x80", u"?????"},
        {"\xFE\xFF", u"??"},
        {"ab\xE4\xB8", u"ab"},                 // the text ends inside a character
    };
    for (const auto& c : cases)
        EXPECT_EQ(FromUTF8(c.utf8), c.units) << c.utf8;

    for (unsigned u = 1; u <= 0xFFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        char utf8[4];
        const char16_t unit = static_cast<char16_t>(u);
        const int n = iConv_UTF16LEToUTF8(&unit, 1, utf8, sizeof utf8);
        std::string reference;
        const std::string utf16le{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        ASSERT_TRUE(Iconv("UTF-8", "UTF-16LE", utf16le, &reference));
        ASSERT_EQ(std::string(utf8, static_cast<size_t>(n)), reference) << std::hex << u;
        ASSERT_EQ(FromUTF8(reference), std::u16string(1, unit)) << std::hex << u;
    }

    DebugCapture capture;
    char16_t unit;
    EXPECT_EQ(iConv_UTF8ToUTF16LE("a", 0, &unit, 1), 0);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("nInCount>0"), std::string::npos);
}

TEST(CodePage, FullOutputsAreCutAsDocumented)
{
    char out[8];
    memset(out, 'x', sizeof out);
    // GBK: a two-byte character that finds one free byte leaves a space there.
    EXPECT_EQ(iConv_UTF16LEToGBK(u"a\u4E2D\u4E2D", 3, out, 4), 4);
    EXPECT_EQ(std::string(out, 4), "a\xD6\xD0 ");
    EXPECT_EQ(iConv_UTF16LEToGBK(u"\u4E2D\u4E2D", 2, nullptr, 0), 4);
    // UTF-8: the rest of the output is filled with spaces.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(iConv_UTF16LEToUTF8(u"a\u4E2D", 2, out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "a  ");
    // UTF-16 output stops at the unit count.
    char16_t units[2];
    EXPECT_EQ(iConv_GBKToUTF16LE("abc", -1, units, 2), 2);
    EXPECT_EQ(iConv_GBKToUTF16LE("\xD6\xD0z", -1, nullptr, 0), 2);
}

TEST(CodePage, WindowsStyleFunctions)
{
    char out[16];
    EXPECT_EQ(WideCharToMultiByte(65000, 0, u"a", 1, out, sizeof out, nullptr, nullptr), 0);
    EXPECT_EQ(MultiByteToWideChar(950, 0, "a", 1, nullptr, 0), 0);
    for (UINT cp : {0u, 936u, 1252u, 54936u}) {
        EXPECT_EQ(WideCharToMultiByte(cp, 0, u"\u4E2D", 1, out, sizeof out, nullptr, nullptr), 2) << cp;
        EXPECT_EQ(std::string(out, 2), "\xD6\xD0");
    }
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", -1, out, sizeof out, nullptr, nullptr), 4);
    EXPECT_STREQ(out, "\xE4\xB8\xAD");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", 1, nullptr, 0, nullptr, nullptr), 3);
    char16_t wide[4] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xE4\xB8\xAD", 3, wide, 4), 1);
    EXPECT_EQ(wide[0], u'\u4E2D');
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xD6\xD0", -1, wide, 4), 2); // with the terminator
    EXPECT_EQ(wide[1], u'\0');
}

TEST(CodePage, WrappersTerminateAndNeverSplitACharacter)
{
    char out[16];
    EXPECT_EQ(UTF8ToANSIEx("\xE4\xB8\xAD", 3, 936, out, sizeof out), 2);
    EXPECT_STREQ(out, "\xD6\xD0");
    EXPECT_EQ(UTF8ToANSI("\xE4\xB8\xAD" "a", 0, out, sizeof out), 3);
    EXPECT_STREQ(out, "\xD6\xD0" "a");
    EXPECT_EQ(ANSIToUTF8("\xD6\xD0" "a", 936, out, sizeof out), 4);
    EXPECT_STREQ(out, "\xE4\xB8\xAD" "a");
    EXPECT_EQ(ConvertMBCSCodePage("\xD6\xD0", 936, out, sizeof out, 65001), 3);
    EXPECT_EQ(ConvertMBCSCodePage("\xD6\xD0", 936, out, sizeof out, 0), 2);

    // Cut to the size: a character that does not fit leaves a space, never half of itself.
    EXPECT_EQ(UTF8ToANSI("a\xE4\xB8\xAD", 936, out, 3), 2);
    EXPECT_STREQ(out, "a ");
    EXPECT_EQ(ANSIToUTF8("a\xD6\xD0", 936, out, 4), 3);
    EXPECT_STREQ(out, "a  ");
    EXPECT_EQ(ANSIToUTF8("abc", 936, out, 1), 0);
    EXPECT_STREQ(out, "");

    // Empty inputs and missing outputs give 0; code pages without a converter report -1 with an empty output.
    strcpy(out, "old");
    EXPECT_EQ(UTF8ToANSIEx(nullptr, 3, 936, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(UTF8ToANSIEx("a", 1, 936, nullptr, 5), 0);
    EXPECT_EQ(UTF8ToANSIEx("a", 1, 936, out, 0), 0);
    strcpy(out, "old");
    EXPECT_EQ(UTF8ToANSIEx("a", 1, 950, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(ConvertMBCSCodePage("a", 936, out, sizeof out, 950), -1);

    // Large inputs convert through the heap.
    const std::string large(5000, 'z');
    std::vector<char> big(large.size() + 1);
    EXPECT_EQ(ANSIToUTF8(large.c_str(), 936, big.data(), static_cast<int>(big.size())), 5000);
    // A negative size stands for the input length plus 1.
    EXPECT_EQ(UTF8ToANSIEx("abc", 3, 936, out, -1), 3);
    EXPECT_STREQ(out, "abc");
}

TEST(CodePage, Big5ConversionsReportFailureAndTouchNothing)
{
    char out[16] = "keep";
    EXPECT_EQ(GB2312ToBIG5("\xD6\xD0", -1, out, sizeof out), -1);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(BIG5ToGB2312("\xA4\xA4", 2, out, sizeof out), -1);
    EXPECT_STREQ(out, "keep");

    char text[16] = "\xD6\xD0";
    EXPECT_EQ(ConvertCodePage(text, sizeof text, 936, 950, true), -1);
    EXPECT_EQ(ConvertCodePage(text, sizeof text, 950, 936, false), -1);
    EXPECT_STREQ(text, "\xD6\xD0");
    EXPECT_EQ(ConvertCodePage(text, sizeof text, 936, 936, true), 0);
    EXPECT_EQ(ConvertCodePage(text, sizeof text, 0, 936, true), 0);
    EXPECT_STREQ(text, "\xD6\xD0");
}
