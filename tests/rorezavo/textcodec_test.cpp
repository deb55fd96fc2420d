/*
 * Checks the Base64, URL and JSON text codecs by their return values and the bytes they leave in
 * the buffer. Base64 output is compared with OpenSSL and then fed to the decoder; the other tests
 * use fixed texts. Sizes lie on both sides of the smallest buffer that works, since the functions
 * differ in whether they need room for a terminator. Chinese text is expected as GBK, such as D6
 * D0 for U+4E2D.
 */
#include "rorezavo/textcodec.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

TEST(Base64, MatchesOpenSSLAndRoundTrips)
{
    std::mt19937 random(7);
    // Lengths 0 to 64 take in each remainder modulo 3, so no padding, one '=' and two '=' are
    // compared. The fixed seed repeats the same bytes on every run.
    for (int length = 0; length <= 64; ++length) {
        std::vector<unsigned char> data(static_cast<size_t>(length));
        for (auto& byte : data)
            byte = static_cast<unsigned char>(random());
        // Full groups take 4 characters per 3 bytes; the 8 spare leave room for a padded last
        // group and the NUL. For 64 bytes that is 92, of which 89 are used.
        std::vector<unsigned char> reference(static_cast<size_t>(length) / 3 * 4 + 8);
        const int nReference = EVP_EncodeBlock(reference.data(), data.data(), length);

        char text[128];
        const int n = Base64Encode(data.data(), length, text, sizeof text);
        ASSERT_EQ(n, nReference) << length;
        EXPECT_EQ(std::string(text), std::string(reinterpret_cast<char*>(reference.data()))) << length;

        unsigned char decoded[64];
        // The decoder wants one byte beyond the data, so 63 bytes fit in the 64-byte buffer and 64
        // give -1.
        ASSERT_EQ(Base64DecodeBinary(text, decoded, sizeof decoded), length == 64 ? -1 : length);
        // At length 0 data() may be null, which memcmp must not get; at 64 decoding failed, so
        // there is nothing to compare.
        if (length > 0 && length < 64) {
            EXPECT_EQ(memcmp(decoded, data.data(), static_cast<size_t>(length)), 0) << length;
        }
    }
}

TEST(Base64, SizesAndSkippedCharacters)
{
    char text[8];
    // A length of -1 means the text runs up to its NUL.
    EXPECT_EQ(Base64Encode("abc", -1, text, sizeof text), 4);
    EXPECT_STREQ(text, "YWJj");
    EXPECT_EQ(Base64Encode("ab", 2, text, 5), 4);
    EXPECT_STREQ(text, "YWI=");
    EXPECT_EQ(Base64Encode("ab", 2, text, 4), -1); // no room for the terminator
    EXPECT_EQ(Base64Encode("ab", 2, text, -1), -1);
    EXPECT_EQ(Base64Encode("ab", 2, text, 0), 0);
    EXPECT_EQ(Base64Encode(nullptr, 2, text, sizeof text), 0);
    EXPECT_EQ(Base64Encode("", -1, text, sizeof text), 0);

    unsigned char bytes[4];
    // Line breaks inside the text are skipped. Size 3 holds the two bytes and the NUL that the
    // next check looks for; size 2 fails.
    EXPECT_EQ(Base64DecodeBinary("YW\r\nI=", bytes, 3), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), std::string("ab\0", 3));
    EXPECT_EQ(Base64DecodeBinary("YW\nI=", bytes, 2), -1);
    EXPECT_EQ(Base64DecodeBinary("\x80 Y W J j", bytes, 4), 3);
    EXPECT_EQ(Base64DecodeBinary("", bytes, 4), 0);
    EXPECT_EQ(Base64DecodeBinary(nullptr, bytes, 4), 0);
    EXPECT_EQ(Base64DecodeBinary("YWJj", bytes, -2), -1);
    char decoded[8];
    EXPECT_EQ(Base64DecodeString("YWJjZA==", decoded, sizeof decoded), 4);
    EXPECT_STREQ(decoded, "abcd");
}

TEST(Url, EncodeAndDecode)
{
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {" ", "%20"}, {".", "%2E"}, {"~", "%7E"}, {"\xB0", "%B0"}, {"aZ09-_", "aZ09-_"}, {"a+b/c", "a%2Bb%2Fc"},
    };
    for (const auto& c : cases) {
        char out[32];
        EXPECT_EQ(UrlEncode(c.text, out, sizeof out), static_cast<int>(strlen(c.encoded))) << c.text;
        EXPECT_STREQ(out, c.encoded);
        EXPECT_EQ(URL_Encode(c.text, out, sizeof out), static_cast<int>(strlen(c.encoded)));
        char back[32];
        EXPECT_EQ(URL_Decode(out, back, sizeof back), static_cast<int>(strlen(c.text)));
        EXPECT_STREQ(back, c.text);
    }
    char out[4];
    EXPECT_EQ(UrlEncode(" ", out, 3), -1); // the escape fits, the terminator does not
    EXPECT_EQ(UrlEncode("abc", out, 4), 3);
    EXPECT_EQ(UrlEncode("abcd", out, 4), -1);

    // The in-place decoder keeps '+', the copying one makes it a blank. An escape without two hex
    // digits stays as it is in both.
    const struct {
        const char* text;
        const char* inPlace;
        const char* copying;
    } decodes[] = {
        {"a+b%20c", "a+b c", "a b c"},
        {"%4a%4A", "JJ", "JJ"},
        {"50%", "50%", "50%"},
        {"%4", "%4", "%4"},
        {"%zz%", "%zz%", "%zz%"},
    };
    for (const auto& d : decodes) {
        std::string text = d.text;
        EXPECT_STREQ(UrlDecode(text.data()), d.inPlace) << d.text;
        text = d.text;
        EXPECT_STREQ(URL_Decode(text.data()), d.inPlace) << d.text;
        char copy[16];
        EXPECT_EQ(UrlDecode(d.text, copy, sizeof copy), static_cast<int>(strlen(d.copying)));
        EXPECT_STREQ(copy, d.copying);
    }
    char small[3];
    // The size counts decoded bytes: six characters become "AB" and a NUL, which fills 3.
    EXPECT_EQ(UrlDecode("%41%42", small, 3), 2);
    EXPECT_EQ(UrlDecode("%41%42%43", small, 3), -1);

    char utf8[] = "%E4%B8%AD+x";
    EXPECT_STREQ(UTF8URL_Decode(utf8), "\xD6\xD0+x");
    char empty[] = "";
    EXPECT_EQ(UTF8URL_Decode(empty), nullptr);
    EXPECT_EQ(UTF8URL_Decode(nullptr), nullptr);
}

TEST(Json, EncodeEscapesWithoutTerminator)
{
    char out[32];
    // The filler shows that nothing follows the two written characters: out[2] is still 'x'.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(JsonEncode("\"", out, sizeof out), 2);
    EXPECT_EQ(std::string(out, 3), "\\\"x");
    // Seven characters double to 14; 'a', the control byte 0x01 and the two GBK bytes pass
    // unchanged, which makes 18.
    EXPECT_EQ(JsonEncode("a\b\t\n\f\r/\\\x01\xD6\xD0", out, sizeof out), 18);
    EXPECT_EQ(std::string(out, 18), "a\\b\\t\\n\\f\\r\\/\\\\\x01\xD6\xD0");
    EXPECT_EQ(JsonEncode("ab", out, 2), 2);
    EXPECT_EQ(JsonEncode("abc", out, 2), -1);
    EXPECT_EQ(JsonEncode("a\"", out, 2), -1);
}

TEST(Json, Decode)
{
    // The size includes the NUL: 4 leaves room for "abc". With 3, the two-byte character after 'a'
    // does not fit, and the 'b' behind it is not taken either.
    const struct {
        const char* text;
        int size;
        const char* decoded;
    } cases[] = {
        {"\\u4E2D", 16, "\xD6\xD0"},
        {"\\u4e2dx", 16, "\xD6\xD0x"},
        {"a\\\"\\/\\\\\\b\\f\\n\\r\\t", 16, "a\"/\\\b\f\n\r\t"},
        {"\\q", 16, "?"},
        {"ab\\", 16, "ab?"},
        {"a\\u4E", 16, "a"},          // the text ends inside the escape
        {"a\\u00A9b", 16, "a?b"},     // no GBK form
        {"a\\u4E2Db", 3, "a"},        // the character does not fit: decoding stops
        {"abcdef", 4, "abc"},
    };
    for (const auto& c : cases) {
        char out[16];
        EXPECT_STREQ(JsonDecode(c.text, out, c.size), c.decoded) << c.text;
    }
}

TEST(Json, DecodePureKeepsGBKAndHandlesLongTexts)
{
    // Only the Unicode escapes are decoded here: the escaped line break stays as two characters,
    // and raw GBK bytes pass through.
    char text[] = "\\u4E2D\xCE\xC4\\n\\u0041";
    EXPECT_STREQ(JsonDecodePure(text), "\xD6\xD0\xCE\xC4\\nA");

    // Texts are not cut at a fixed number of characters.
    std::string longText;
    for (int i = 0; i < 600; ++i)
        longText += "\\u4E2Dx";
    std::string expected;
    for (int i = 0; i < 600; ++i)
        expected += "\xD6\xD0x";
    EXPECT_EQ(std::string(JsonDecodePure(longText.data())), expected);
}
