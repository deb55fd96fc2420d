/*
 * Checks two Base64 encoders against the same vectors, then two decoders that treat stray
 * characters differently, and finally the string copy helpers. The helpers ZEncode and ZDecode
 * wrap the buffer-based ZBase64 calls so that tests can compare plain strings. One decoder reads a
 * stray as zero and keeps padding as zero bytes, while the other drops strays first and returns
 * the exact bytes.
 */
#include "util/Base64Codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string ZEncode(const std::string& data)
{
    // The size is four characters per started group plus a terminator: 4 bytes of data give 4 * 2
    // + 1 = 9. The 0xAA fill makes the zero checked below one that the encoder wrote itself.
    std::vector<unsigned char> out(4 * (data.size() / 3 + 1) + 1, 0xAA);
    const int n = ZBase64::Encode(Bytes(data), static_cast<int>(data.size()), out.data());
    EXPECT_EQ(out[static_cast<size_t>(n)], 0);
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

// The text is taken by value because DecodeBase rewrites its input in place.
std::string ZDecode(std::string text)
{
    // The extra three bytes keep the buffer non-empty even for an empty text.
    std::vector<unsigned char> out(text.size() + 3);
    const unsigned n = ZBase64::DecodeBase(reinterpret_cast<unsigned char*>(text.data()),
                                           static_cast<unsigned>(text.size()), out.data());
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

} // namespace

TEST(Base64Codec, Rfc4648VectorsThroughBothEncoders)
{
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00\x3e", 4), "//4APg=="},
    };
    for (const auto& [plain, encoded] : vectors) {
        SCOPED_TRACE(encoded);
        const auto text = base64Encode(Bytes(plain), static_cast<uint32_t>(plain.size()));
        ASSERT_TRUE(text);
        EXPECT_EQ(std::string(text.get()), encoded);
        EXPECT_EQ(ZEncode(plain), encoded);
        // Decoding is compared for non-empty vectors; the empty case is covered for the encoders.
        if (!plain.empty()) {
            EXPECT_EQ(ZDecode(encoded), plain);
        }
    }
    EXPECT_EQ(base64Encode(nullptr, 3), nullptr);
}

TEST(Base64Codec, LenientDecoderKeepsWholeGroupsAndReadsStraysAsZero)
{
    struct Case {
        const char* text;
        std::string bytes;
    };
    // In "Y*J=" the values are 24, 0, 9 and 0, which pack into the bytes 0x60, 0x02 and 0x40.
    const std::vector<Case> cases = {
        {"YWI=", std::string("ab\0", 3)},     // padding is kept as a zero byte
        {"YWJjZA", "abc"},                     // the two characters after the last group are ignored
        {"YWI", ""},                           // shorter than a group
        {"", ""},
        {"Y*J=", "`\x02@"},                    // a stray reads as 0
        {"////", "\xff\xff\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting at 99 shows that the decoder sets the length even when it produces no bytes.
        uint32_t length = 99;
        const auto bytes = base64Decode(c.text, &length);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), length), c.bytes);
    }
    uint32_t length = 99;
    // A null text still gives a non-null result, so callers tell it by the length of 0.
    EXPECT_TRUE(base64Decode(nullptr, &length));
    EXPECT_EQ(length, 0u);
}

TEST(Base64Codec, StrictDecoderSkipsCharactersOutsideTheAlphabet)
{
    EXPECT_EQ(ZDecode("YW\r\nI="), "ab");
    EXPECT_EQ(ZDecode(" Zm9v\tYmFy\n"), "foobar");
    EXPECT_EQ(ZDecode("*** \n!"), "");
    // Three characters without padding do not make a group, so nothing is decoded.
    EXPECT_EQ(ZDecode("Zm9"), "");

    std::string text = "Zm 9v";
    unsigned char out[8];
    // Five characters go in, the space is dropped, and the remaining group of four gives 3 bytes.
    EXPECT_EQ(ZBase64::DecodeBase(reinterpret_cast<unsigned char*>(text.data()), 5, out), 3u);
    EXPECT_STREQ(text.c_str(), "Zm9v"); // compacted in place
    EXPECT_EQ(ZBase64::DecodeBase(nullptr, 4, out), 0u);

    EXPECT_TRUE(ZBase64::ValidBase64('='));
    EXPECT_FALSE(ZBase64::ValidBase64('-'));
    EXPECT_EQ(ZBase64::DecodeBase64Char('/'), 63);
    EXPECT_EQ(ZBase64::DecodeBase64Char('+'), 62);
    EXPECT_EQ(ZBase64::DecodeBase64Char('9'), 61);
    EXPECT_EQ(ZBase64::DecodeBase64Char('a'), 26);
    // '-' gives the same 63 as '/', so the value alone does not prove a character valid;
    // ValidBase64 answers that.
    EXPECT_EQ(ZBase64::DecodeBase64Char('-'), 63);
}

TEST(Base64Codec, StringCopiesAreOwned)
{
    const auto empty = strDup("");
    // An empty string gets a real allocation holding its terminator, which keeps it distinct from
    // the null answer for null.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty[0], '\0');
    EXPECT_STREQ(strDup("abc").get(), "abc");
    EXPECT_EQ(strDup(nullptr), nullptr);
    EXPECT_EQ(strDupSize(nullptr), nullptr);
    EXPECT_TRUE(strDupSize("abcd"));
}
