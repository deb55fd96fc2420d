/*
 * Checks text conversion, unpacking and enciphering helpers that take C strings and either return
 * a string or write into a caller's buffer. The DES and Blowfish results are compared with an
 * independent oracle built on named OpenSSL ciphers, while the simulated trade cipher is checked
 * by round trips and buffer limits. The Blowfish and trade keys are settings shared by the whole
 * process, so the test that changes them puts the old ones back.
 */
#include "util/BridgeText.h"

#include "util/CipherOracle.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

using utiltest::Base64;
using utiltest::EcbEncrypt;
using utiltest::Hex;
using utiltest::SwapWords;

TEST(BridgeText, Utf8ToGbkKeepsWhatConvertedBeforeACharacterItCannotHold)
{
    struct Case {
        const char* utf8;
        std::string gbk;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"plain ASCII 123", "plain ASCII 123"},
        {"中文", "\xD6\xD0\xCE\xC4"},
        {"中\xF0\x9F\x98\x80文", "\xD6\xD0"}, // an emoji has no GBK form: what came before it
        {"\xF0\x9F\x98\x80文", ""},          // nothing before it
        {"a\xFF" "b", "a"},                    // a broken sequence
        {"ab\xE4\xB8", "ab"},                 // a lead byte alone at the end
        {"ab\0cd", "ab"},             // read up to the first zero byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(strUtf8ToGBK(c.utf8), c.gbk);
    }
    EXPECT_EQ(strUtf8ToGBK(nullptr), "");
}

TEST(BridgeText, PackedBase64IsInflated)
{
    const std::string text = "深圳 000001 平安银行, repeated repeated repeated";
    // compressBound gives the worst-case size; compress then replaces packedLength with the real
    // one, and just that many bytes are encoded.
    std::vector<unsigned char> packed(compressBound(static_cast<uLong>(text.size())));
    uLongf packedLength = static_cast<uLongf>(packed.size());
    ASSERT_EQ(compress(packed.data(), &packedLength, reinterpret_cast<const Bytef*>(text.data()),
                       static_cast<uLong>(text.size())),
              Z_OK);
    const std::string base64 = Base64(std::string(reinterpret_cast<const char*>(packed.data()), packedLength));
    EXPECT_EQ(SessionMgrBridgeChangeZipBase64ToStr(base64.c_str()), text);
    EXPECT_EQ(SessionMgrBridgeChangeZipBase64ToStr(""), "");
    EXPECT_EQ(SessionMgrBridgeChangeZipBase64ToStr("bm90IHBhY2tlZA=="), "");
}

TEST(BridgeText, SimulatedTradeCipherRoundTripsEveryLength)
{
    // The range 1 to 30 crosses the padding step at 24, so both cipher lengths below are reached.
    for (size_t length = 1; length <= 30; ++length) {
        SCOPED_TRACE(length);
        const std::string plain(length, static_cast<char>('a' + length % 26));
        char buffer[1024] = {};
        std::memcpy(buffer, plain.data(), plain.size());
        ASSERT_EQ(SimulateTradeZjzhEncrypt(buffer, sizeof buffer, 1), 1);
        // The cipher text is copied out because the next call deciphers in the same buffer.
        const std::string cipher = buffer;
        // Plain text is padded to a multiple of 24 bytes, and Base64 turns 24 bytes into 32
        // characters and 48 into 64. Since 24 divides by 3, no '=' is needed.
        EXPECT_EQ(cipher.size(), length <= 24 ? 32u : 64u);
        EXPECT_EQ(cipher.find('='), std::string::npos);
        EXPECT_NE(cipher.substr(0, length), plain);
        ASSERT_EQ(SimulateTradeZjzhEncrypt(buffer, sizeof buffer, 0), 1);
        EXPECT_EQ(std::string(buffer), plain);
    }
}

TEST(BridgeText, SimulatedTradeCipherNeverLeavesItsBuffer)
{
    // 20 characters pad to 24 bytes, which a 24-byte buffer cannot hold with its terminator: reported, and the
    // one whole block inside the buffer is enciphered, its Base64 text cut to the buffer.
    char small[24 + 8];
    // The eight bytes past the declared size of 24 act as a guard, and a changed '#' would show a
    // write beyond it.
    std::memset(small, '#', sizeof small);
    std::memcpy(small, "01234567890123456789", 21);
    // The same text in a roomy buffer gives the full cipher text to compare the cut one with.
    char whole[1024] = "01234567890123456789";
    ASSERT_EQ(SimulateTradeZjzhEncrypt(whole, sizeof whole, 1), 1);
    EXPECT_EQ(SimulateTradeZjzhEncrypt(small, 24, 1), 1);
    // A 24-byte buffer holds 23 characters and the terminator.
    EXPECT_EQ(std::string(small), std::string(whole).substr(0, 23));
    EXPECT_EQ(small[24], '#');

    // Three bytes are not a whole cipher block: they are written back as decoded.
    char buffer[64] = "YWJj";
    EXPECT_EQ(SimulateTradeZjzhEncrypt(buffer, sizeof buffer, 0), 1);
    EXPECT_STREQ(buffer, "abc");
    // A null buffer is answered with 0, unlike the short, empty and zero-sized buffers in this
    // test.
    EXPECT_EQ(SimulateTradeZjzhEncrypt(nullptr, 64, 1), 0);

    char empty[8] = {};
    EXPECT_EQ(SimulateTradeZjzhEncrypt(empty, sizeof empty, 1), 1);
    EXPECT_STREQ(empty, "");

    // A buffer of no room answers 1 as any other and is left as it was, either way.
    for (const int nSize : {0, -1}) {
        for (const int nDirection : {1, 0}) {
            char untouched[8] = "abc";
            EXPECT_EQ(SimulateTradeZjzhEncrypt(untouched, nSize, nDirection), 1) << nSize << " " << nDirection;
            EXPECT_STREQ(untouched, "abc") << nSize << " " << nDirection;
        }
    }
}

TEST(BridgeText, HexToInt)
{
    // Digits are read in either case, so "1a" is 1 * 16 + 10 = 26. Bad text gives ~0u, which is
    // also the value of "FFFFFFFF", so the result alone cannot tell the two apart.
    const std::vector<std::pair<const char*, unsigned>> cases = {
        {"1a", 26}, {"1A", 26}, {"", 0}, {"ff", 255}, {"FFFFFFFF", 0xFFFFFFFFu}, {"1g", ~0u}, {" 1", ~0u},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(hextoint(text), value) << text;
}

TEST(BridgeText, DesOperateMatchesSingleDesInHex)
{
    const std::string key = "k3y";
    // A key shorter than the 8 bytes DES needs is filled up with zero bytes, and the oracle must
    // be given that full block.
    const std::string keyBlock("k3y\0\0\0\0\0", 8);
    struct Case {
        std::string plain;
        size_t hexLength;
    };
    // Lengths count bytes: the four Chinese characters are 12 bytes in UTF-8, which round up to 16
    // bytes or 32 hex digits.
    for (const auto& c : std::vector<Case>{{"12345678", 16}, {"123456789", 32}, {"中文口令", 32}}) {
        SCOPED_TRACE(c.plain);
        std::string padded = c.plain;
        // Rounding up leaves whole blocks alone: 8 bytes stay 8, and 9 become 16.
        padded.resize((padded.size() + 7) / 8 * 8, '\0');
        const std::string hex = DesOperate(c.plain.c_str(), key.c_str(), 1);
        EXPECT_EQ(hex.size(), c.hexLength);
        EXPECT_EQ(hex, Hex(EcbEncrypt("DES-ECB", keyBlock, padded), false));
        // Deciphering gives back the text without the zero bytes that padded it.
        EXPECT_EQ(DesOperate(hex.c_str(), key.c_str(), 0), c.plain);
    }
    const std::string hex = DesOperate("123456789", key.c_str(), 1);
    ASSERT_EQ(hex.size(), 32u);
    const std::vector<std::string> bad = {
        hex.substr(0, 24), // whole hex pairs but not whole blocks
        hex.substr(0, 10), // not a multiple of 8 characters
        "",
    };
    for (const auto& text : bad)
        EXPECT_EQ(DesOperate(text.c_str(), key.c_str(), 0), "") << text;
    EXPECT_EQ(DesOperate("", key.c_str(), 1), "");
    EXPECT_EQ(DesOperate(nullptr, key.c_str(), 1), "");
    EXPECT_EQ(DesOperate("abc", nullptr, 1), "");
    // A pair with a non-hexadecimal digit reads as the byte 255 and still deciphers.
    EXPECT_EQ(DesOperate("zz00000000000000", key.c_str(), 0).size() <= 8, true);
}

TEST(BridgeText, BlowfishMatchesOpenSslWithLittleEndianWords)
{
    // BlowfishCrypto takes its key from a setting, so this must equal the key in force when the
    // test runs.
    const std::string key = "ub$)+7!k3mq(xs@vj--)";
    // The oracle repeats the expected framing: "_end" is appended, zero bytes fill the last block,
    // and the words are swapped before and after OpenSSL enciphers them.
    auto oracle = [&](const std::string& text) {
        std::string padded = text + "_end";
        // At least one zero byte is added even at a block boundary, so "abcd_end" grows from 8 to
        // 16 bytes and gives 32 hex digits.
        padded.resize(padded.size() + 8 - padded.size() % 8, '\0');
        return SwapWords(EcbEncrypt("BF-ECB", key, SwapWords(padded)));
    };
    char out[4096];
    BlowfishCrypto("abcd", 1, out, sizeof out);
    EXPECT_EQ(std::string(out), Hex(oracle("abcd"), true));
    EXPECT_EQ(std::strlen(out), 32u);
    BlowfishCrypto("abcd", 0, out, sizeof out);
    EXPECT_EQ(std::string(out), Base64(oracle("abcd")));

    // With the suffix, 1011 characters make 1015 bytes and pad to 1016, the longest the hex form
    // accepts. One more makes 1016, which pads to 1024, and hex then gives an empty text while
    // Base64 still answers. The 4096-byte buffer has room in both cases, so it is not what sets
    // the limit.
    const std::string longest(1011, 'x');
    BlowfishCrypto(longest.c_str(), 1, out, sizeof out);
    EXPECT_EQ(std::string(out), Hex(oracle(longest), true));
    const std::string tooLong(1012, 'x');
    BlowfishCrypto(tooLong.c_str(), 1, out, sizeof out);
    EXPECT_EQ(std::string(out), "");
    BlowfishCrypto(tooLong.c_str(), 0, out, sizeof out);
    EXPECT_EQ(std::string(out), Base64(oracle(tooLong)));

    // Nine bytes leave room for eight hex digits and the terminator.
    char small[9];
    BlowfishCrypto("abcd", 1, small, sizeof small);
    EXPECT_EQ(std::string(small), Hex(oracle("abcd"), true).substr(0, 8));
}

TEST(BridgeText, CipherKeysAreSettings)
{
    // The key is saved first, since later calls in the same process would otherwise encipher with
    // the changed one.
    const std::string before = GetBlowfishCipherKey();
    char first[64];
    BlowfishCrypto("abcd", 1, first, sizeof first);
    SetBlowfishCipherKey("another key");
    char second[64];
    BlowfishCrypto("abcd", 1, second, sizeof second);
    SetBlowfishCipherKey(before);
    EXPECT_STRNE(first, second);
    EXPECT_EQ(std::string(second), Hex(SwapWords(EcbEncrypt("BF-ECB", "another key",
                                                           SwapWords(std::string("abcd_end\0\0\0\0\0\0\0\0", 16)))),
                                       true));

    const std::string trade = GetSimulateTradeCipherKey();
    char buffer[64] = "secret";
    SimulateTradeZjzhEncrypt(buffer, sizeof buffer, 1);
    SetSimulateTradeCipherKey("other");
    // Enciphering overwrites its buffer, so the second key needs a fresh copy of the same plain
    // text.
    char other[64] = "secret";
    SimulateTradeZjzhEncrypt(other, sizeof other, 1);
    SetSimulateTradeCipherKey(trade);
    EXPECT_STRNE(buffer, other);
}
