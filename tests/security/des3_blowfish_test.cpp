// CBlowfish and CDes3 against OpenSSL, and the text helpers. Blowfish reads its halves little-endian, so the oracle
// sees every 4-byte half reversed. CDes3's pass-phrase derivation and its double- and triple-block constructions are
// rebuilt here on OpenSSL's single DES.
#include "security/CBlowfish.h"
#include "security/CDes3.h"
#include "security/CipherSettings.h"
#include "security/CipherText.h"
#include "tests/security/OpenSslProviders.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The same seed gives the same bytes on each run, so a failure can be repeated. The low byte of
// each generator output is used.
Bytes randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& c : b) {
        c = static_cast<unsigned char>(gen());
    }
    return b;
}

// Two digits make one byte, so "4EF9" becomes 4E F9. An odd last digit is ignored, and stoul
// throws if a pair does not start with a hex digit.
Bytes fromHex(const std::string& hex)
{
    Bytes b(hex.size() / 2);
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return b;
}

// Bytes 0 1 2 3 become 3 2 1 0 in each group of four. Applying it twice restores the input, so the
// same function serves before and after the oracle; a tail shorter than four stays as it is.
Bytes swapHalves(Bytes b)
{
    for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
    return b;
}

// One ECB pass of an OpenSSL cipher without padding.
Bytes openSsl(const char* name, const Bytes& key, const Bytes& in, bool encrypt)
{
    // Has to precede the fetch, because Blowfish and single DES are found only once the legacy
    // provider is loaded.
    keepOpenSslProviders();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (cipher == nullptr) {
        ADD_FAILURE() << "OpenSSL has no " << name;
        return {};
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The first call sets the cipher without a key, since the key length has to be fixed before
    // the key is read. The second call passes a null cipher to keep this one and supplies the key.
    EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    // With padding on, encryption would add bytes and decryption would hold back the last block.
    // Without it, whole blocks come out of the one update call and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 32);
    int len = 0;
    EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(len));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

// ---- Blowfish -------------------------------------------------------------------------------------------------

Bytes ourBlowfish(const Bytes& key, Bytes data, bool encrypt)
{
    // The data parameter is a copy and is enciphered in place, so callers keep their original for
    // comparison.
    CBlowfish bf(key.data(), static_cast<short>(key.size()));
    EXPECT_TRUE(encrypt ? bf.Encrypt(data.data(), static_cast<int>(data.size()))
                        : bf.Decrypt(data.data(), static_cast<int>(data.size())));
    return data;
}

TEST(Blowfish, PublishedVectorsWithHalvesReversed)
{
    struct Case {
        std::string key, plain, cipher;
    };
    const Case cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    };
    for (const Case& c : cases) {
        // The published values take each half with its high byte first, so plain text and result
        // are both reversed by halves; the key is passed unchanged.
        const Bytes got = ourBlowfish(fromHex(c.key), swapHalves(fromHex(c.plain)), true);
        EXPECT_EQ(swapHalves(got), fromHex(c.cipher)) << c.key;
    }
}

TEST(Blowfish, AgreesWithOracleForKeyLengths)
{
    // From a single byte to 56, the standard's maximum of 448 bits. Lengths such as 7 and 33 are
    // not multiples of four, so the repeated key wraps inside a 32-bit word.
    for (std::size_t keyLength : {1U, 4U, 7U, 16U, 33U, 56U}) {
        const Bytes key = randomBytes(keyLength, static_cast<unsigned>(keyLength));
        const Bytes plain = randomBytes(64, 1000 + static_cast<unsigned>(keyLength));
        const Bytes cipher = ourBlowfish(key, plain, true);
        EXPECT_EQ(swapHalves(cipher), openSsl("BF-ECB", key, swapHalves(plain), true)) << "key length " << keyLength;
        EXPECT_EQ(ourBlowfish(key, cipher, false), plain);
    }
}

TEST(Blowfish, KeyBytesAfterTheSeventySecondHaveNoEffect)
{
    const Bytes longKey = randomBytes(100, 5);
    // The key is folded into 18 subkeys of 4 bytes, 72 in all. A key of 71 bytes starts over for
    // the last of them, so it gives another result than the 72-byte key.
    const Bytes key72(longKey.begin(), longKey.begin() + 72);
    const Bytes key71(longKey.begin(), longKey.begin() + 71);
    const Bytes plain = randomBytes(16, 6);
    EXPECT_EQ(ourBlowfish(longKey, plain, true), ourBlowfish(key72, plain, true));
    EXPECT_NE(ourBlowfish(key71, plain, true), ourBlowfish(key72, plain, true));
}

TEST(Blowfish, RefusesPartialBlocksAndMissingKeys)
{
    const Bytes key = {1, 2, 3};
    CBlowfish keyed(key.data(), 3);
    Bytes data = randomBytes(16, 9);
    const Bytes original = data;
    // 12 bytes are one block and a half. The refusal must come before the first block is touched,
    // as the comparison below shows.
    EXPECT_FALSE(keyed.Encrypt(data.data(), 12));
    EXPECT_FALSE(keyed.Decrypt(data.data(), 12));
    EXPECT_EQ(data, original);
    // Zero bytes count as whole blocks: success, with nothing changed.
    EXPECT_TRUE(keyed.Encrypt(data.data(), 0));

    CBlowfish unkeyed;
    EXPECT_FALSE(unkeyed.Encrypt(data.data(), 8));
    // A key of length zero leaves the object as unkeyed as the default constructor does.
    CBlowfish emptyKey(key.data(), 0);
    EXPECT_FALSE(emptyKey.Encrypt(data.data(), 8));
    EXPECT_EQ(data, original);
}

TEST(Blowfish, RekeyingStartsFromTheInitialTables)
{
    const Bytes first = {9, 8, 7, 6, 5};
    const Bytes second = {1, 2, 3, 4};
    CBlowfish bf(first.data(), 5);
    // Setting up a key mixes it into the tables. Starting from those the first key left behind
    // would give another cipher than the fresh object used for comparison.
    bf.InitializeBlowfish(second.data(), 4);
    Bytes data = randomBytes(8, 3);
    const Bytes expected = ourBlowfish(second, data, true);
    ASSERT_TRUE(bf.Encrypt(data.data(), 8));
    EXPECT_EQ(data, expected);
}

// ---- CDes3 ----------------------------------------------------------------------------------------------------

Bytes desBlock(const Bytes& key8, const Bytes& block, bool encrypt)
{
    return openSsl("DES-ECB", key8, block, encrypt);
}

// Returns a copy of n bytes; the caller must see that from + n lies within b.
Bytes part(const Bytes& b, std::size_t from, std::size_t n)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// The double- and triple-block constructions: DES on every 8-byte half, then the second word of each half
// exchanged with the first word of the next, three times over with the exchanges between the passes.
Bytes chained(const std::vector<std::pair<Bytes, bool>>& passes, Bytes data)
{
    // Each "half" is a DES block of 8 bytes: two for a 16-byte block, three for a 24-byte one.
    const std::size_t halves = data.size() / 8;
    for (std::size_t p = 0; p < passes.size(); ++p) {
        for (std::size_t h = 0; h < halves; ++h) {
            const Bytes out = desBlock(passes[p].first, part(data, 8 * h, 8), passes[p].second);
            std::copy(out.begin(), out.end(), data.begin() + static_cast<long>(8 * h));
        }
        // No exchange follows the last pass.
        if (p + 1 < passes.size()) {
            for (std::size_t h = 0; h + 1 < halves; ++h) {
                // With the 4-byte words of a 24-byte block numbered 0 to 5, words 1 and 2 change
                // places, then 3 and 4, which leaves 0 2 1 4 3 5. A 16-byte block becomes 0 2 1 3.
                std::swap_ranges(data.begin() + static_cast<long>(8 * h + 4), data.begin() + static_cast<long>(8 * h + 8),
                                 data.begin() + static_cast<long>(8 * h + 8));
            }
        }
    }
    return data;
}

// The two literals join into 24 bytes, read as three DES keys of 8. They must equal the derivation
// key CDes3 works with, or no oracle result agrees.
const Bytes kDerivation = fromHex("7035261532DCDACDBDBACD5342970005" "65DDDECE29790145");

// The pass phrase turned into n key bytes: the derivation key's first n bytes, the phrase's characters (low 7 bits,
// at most 259 of them) folded in n at a time, enciphered after every fold and at least once.
Bytes derive(const std::string& phraseIn, std::size_t n)
{
    const std::string phrase = phraseIn.substr(0, 259);
    const Bytes k1 = part(kDerivation, 0, 8), k2 = part(kDerivation, 8, 8), k3 = part(kDerivation, 16, 8);
    Bytes key = part(kDerivation, 0, n);
    std::size_t next = 0;
    // The loop runs at least once, so an empty phrase still enciphers the starting bytes. With n =
    // 24, a phrase of 25 characters takes two rounds: 24 characters, then the last one folded into
    // the first round's result.
    do {
        for (std::size_t i = 0; i < n && next < phrase.size(); ++i, ++next) {
            // The mask drops the high bit, and with it the sign a char may carry: C3 is folded in
            // as 43.
            key[i] ^= static_cast<unsigned char>(phrase[next] & 0x7F);
        }
        if (n == 8) {
            // Read from the inside out: encipher with k1, decipher with k2, encipher with k1. A
            // single 8-byte block has no neighbour to exchange words with, so chained is not
            // needed.
            key = desBlock(k1, desBlock(k2, desBlock(k1, key, true), false), true);
        } else if (n == 16) {
            key = chained({{k1, true}, {k2, false}, {k1, true}}, key);
        } else {
            key = chained({{k1, true}, {k2, false}, {k3, true}}, key);
        }
    } while (next < phrase.size());
    return key;
}

Bytes des3Oracle(const std::string& phrase, int mode, const Bytes& data)
{
    // The key is as long as the block: 16 bytes in mode 2, 24 in mode 3, and 8 in modes 0 and 1.
    const std::size_t n = mode == 2 ? 16 : mode == 3 ? 24 : 8;
    const Bytes key = derive(phrase, n);
    const Bytes k1 = part(key, 0, 8);
    const std::size_t block = n;
    Bytes out;
    // Blocks are enciphered independently of one another. The data must be a whole number of
    // blocks, since part does not check its range.
    for (std::size_t i = 0; i < data.size(); i += block) {
        const Bytes in = part(data, i, block);
        Bytes enc;
        if (mode <= 1) {
            enc = desBlock(k1, in, true);
        } else if (mode == 2) {
            enc = chained({{k1, true}, {part(key, 8, 8), false}, {k1, true}}, in);
        } else {
            enc = chained({{k1, true}, {part(key, 8, 8), false}, {part(key, 16, 8), true}}, in);
        }
        out.insert(out.end(), enc.begin(), enc.end());
    }
    return out;
}

TEST(Des3, AgreesWithOracleForEveryModeAndPhraseLength)
{
    std::string longPhrase;
    // Longer than the 259 characters that count, so the cut is exercised as well. The characters
    // run from '!' to 'z' and stay within 7 bits.
    for (int i = 0; i < 300; ++i) {
        longPhrase += static_cast<char>('!' + i % 90);
    }
    // The lengths lie around the fold sizes: 7, 8 and 9 for an 8-byte key, 24 and 25 for a 24-byte
    // one. One phrase has high bits set, to test the mask.
    const std::string phrases[] = {"", "k", "7 chars", "8 chars!", "nine char", std::string(24, 'x'), std::string(25, 'y'),
                                   "\xC3\xA9t\xE9 high bits", longPhrase};
    for (int mode = 0; mode <= 3; ++mode) {
        for (const std::string& phrase : phrases) {
            CDes3 des(phrase.c_str(), static_cast<CDes3::enumALGOMODE>(mode));
            // 48 is a multiple of 8, 16 and 24, so one length suits every mode.
            Bytes data = randomBytes(48, static_cast<unsigned>(mode * 100 + phrase.size()));
            const Bytes plain = data;
            ASSERT_TRUE(des.Encrypt(data.data(), 48));
            EXPECT_EQ(data, des3Oracle(phrase, mode, plain)) << "mode " << mode << " phrase length " << phrase.size();
            ASSERT_TRUE(des.Decrypt(data.data(), 48));
            EXPECT_EQ(data, plain);
        }
    }
}

TEST(Des3, BlockSizesAndWholeBlocks)
{
    // Runs parallel to modes: 7 and -1 lie outside the named modes and both get the 24-byte block
    // of mode 3.
    const int sizes[] = {8, 8, 16, 24, 24, 24};
    const int modes[] = {0, 1, 2, 3, 7, -1};
    for (int i = 0; i < 6; ++i) {
        CDes3 des("k", static_cast<CDes3::enumALGOMODE>(modes[i]));
        EXPECT_EQ(des.GetBlockSize(), sizes[i]) << "mode " << modes[i];
    }
    CDes3 mode2("k", CDes3::ALGO_D2DES);
    Bytes data = randomBytes(32, 1);
    const Bytes original = data;
    // 8 bytes would be a whole DES block, but mode 2 works on 16, so they are refused and left
    // unchanged.
    EXPECT_FALSE(mode2.Encrypt(data.data(), 8));
    EXPECT_FALSE(mode2.Decrypt(data.data(), 8));
    EXPECT_EQ(data, original);
    EXPECT_TRUE(mode2.Encrypt(data.data(), 32));
    EXPECT_TRUE(mode2.Encrypt(data.data(), 0));

    // Modes above 3 are mode 3 in every respect.
    Bytes a = original, b = original;
    // Cut from 32 to 24 bytes, one block of mode 3.
    a.resize(24);
    b.resize(24);
    CDes3 mode3("k", CDes3::ALGO_D3DES);
    CDes3 mode7("k", static_cast<CDes3::enumALGOMODE>(7));
    mode3.Encrypt(a.data(), 24);
    mode7.Encrypt(b.data(), 24);
    EXPECT_EQ(a, b);
}

TEST(Des3, ModeOneEnciphersAsModeZeroAndStaysReversibleAfterAnEarlierKey)
{
    const Bytes plain = randomBytes(24, 2);
    Bytes zero = plain, one = plain;
    CDes3 mode0("phrase", CDes3::ALGO_DES);
    CDes3 mode1("phrase", CDes3::ALGO_DDES);
    mode0.Encrypt(zero.data(), 24);
    mode1.Encrypt(one.data(), 24);
    EXPECT_EQ(zero, one);

    // An object keyed in mode 3 and then in mode 1 must still decipher what it enciphers.
    CDes3 reused("first", CDes3::ALGO_D3DES);
    reused.SetKeyAndMode("phrase", CDes3::ALGO_DDES);
    Bytes data = plain;
    reused.Encrypt(data.data(), 24);
    // Equal to the result of the fresh mode 0 object, so nothing of the first phrase or of mode 3
    // remains in the key.
    EXPECT_EQ(data, zero);
    reused.Decrypt(data.data(), 24);
    EXPECT_EQ(data, plain);
}

TEST(Des3, DirectionTurnsBackAndForth)
{
    CDes3 des("turn", CDes3::ALGO_D2DES);
    Bytes a = randomBytes(32, 4);
    const Bytes plain = a;
    des.Encrypt(a.data(), 32);
    const Bytes first = a;
    des.Decrypt(a.data(), 32);
    EXPECT_EQ(a, plain);
    // Back to enciphering after a decipher call: the same object must reproduce its first result
    // without being keyed again.
    des.Encrypt(a.data(), 32);
    EXPECT_EQ(a, first);
}

TEST(Des3, KeySourcesAndBuiltInPhrases)
{
    // Enciphers one fixed block, so equal results stand for equal keys. The object comes by value,
    // which lets the calls below pass temporaries.
    auto cipherOf = [](CDes3 des) {
        Bytes data(24, 0x5A);
        des.Encrypt(data.data(), 24);
        return data;
    };
    // The zero at index 3 ends the phrase: with length 7 the key is "abc", with length 2 it is
    // "ab", and with length 0 the empty phrase.
    const unsigned char bytes[] = {'a', 'b', 'c', 0, 'd', 'e', 'f'};
    EXPECT_EQ(cipherOf(CDes3(bytes, 7, CDes3::ALGO_D3DES)), cipherOf(CDes3("abc", CDes3::ALGO_D3DES)));
    EXPECT_EQ(cipherOf(CDes3(bytes, 2, CDes3::ALGO_D3DES)), cipherOf(CDes3("ab", CDes3::ALGO_D3DES)));
    EXPECT_EQ(cipherOf(CDes3(bytes, 0, CDes3::ALGO_D3DES)), cipherOf(CDes3("", CDes3::ALGO_D3DES)));
    // A constructor without a phrase and one given a null pointer fall back on two different
    // built-in phrases.
    EXPECT_EQ(cipherOf(CDes3(CDes3::ALGO_D3DES)), cipherOf(CDes3("7-4*3=2.8qwmkt!", CDes3::ALGO_D3DES)));
    EXPECT_EQ(cipherOf(CDes3(static_cast<const char*>(nullptr), CDes3::ALGO_D3DES)),
              cipherOf(CDes3("nul-pwd-val", CDes3::ALGO_D3DES)));

    // The built-in phrases and the derivation key come from the settings.
    const tagCIPHERSETTINGS saved = GetCipherSettings();
    // The settings are shared by the process, so a copy is changed and the saved one is put back
    // before the results are compared.
    tagCIPHERSETTINGS changed = saved;
    changed.strDefaultPassPhrase = "another phrase";
    SetCipherSettings(changed);
    const Bytes withChanged = cipherOf(CDes3(CDes3::ALGO_D3DES));
    // One changed bit in the derivation key must turn the same phrase into another cipher key.
    changed.cbDerivationKey[0] ^= 1;
    SetCipherSettings(changed);
    const Bytes withOtherDerivation = cipherOf(CDes3("another phrase", CDes3::ALGO_D3DES));
    SetCipherSettings(saved);
    // The right side is computed under the restored settings; it agrees because the derivation key
    // was still unchanged when withChanged was made.
    EXPECT_EQ(withChanged, cipherOf(CDes3("another phrase", CDes3::ALGO_D3DES)));
    EXPECT_NE(withOtherDerivation, withChanged);
}

// ---- text helpers ---------------------------------------------------------------------------------------------

TEST(CipherText, HexLengthFollowsTheBlockSize)
{
    struct Case {
        int mode;
        std::string text;
        std::size_t digits;
    };
    // The text is enciphered with its NUL, filled up to whole blocks, and each byte gives two
    // digits. In mode 0, 7 characters and the NUL fill 8 bytes, 16 digits; 8 characters need a
    // second block, 32 digits. Modes 2 and 3 do the same with 16 and 24 bytes.
    const Case cases[] = {
        {0, "", 16}, {0, "1234567", 16}, {0, "12345678", 32}, {2, "", 32}, {2, "0123456789abcdef", 64},
        {3, "", 48}, {3, std::string(23, 'z'), 48}, {3, std::string(24, 'z'), 96},
    };
    for (const Case& c : cases) {
        char out[256];
        ASSERT_TRUE(Des3Encipher(c.text.c_str(), out, sizeof(out), "key", c.mode)) << c.mode << " " << c.text;
        EXPECT_EQ(std::strlen(out), c.digits) << c.mode << " " << c.text;
        for (const char* p = out; *p != '\0'; ++p) {
            // The digits are written in upper case.
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(*p)) && !std::islower(static_cast<unsigned char>(*p)));
        }
    }
}

TEST(CipherText, RoundTripsAndTheExactOutputSize)
{
    const std::string texts[] = {"", "a", "secret", "exactly8", "\xD6\xD0\xCE\xC4 text in GBK, longer than a block"};
    const Bytes key = {'k', 'e', 'y'};
    CBlowfish bf(key.data(), 3);
    for (const std::string& text : texts) {
        // Counts the NUL: 8 characters give (8 / 8 + 1) * 8 = 16 bytes, where rounding up the bare
        // length would give 8.
        const std::size_t padded = (text.size() / 8 + 1) * 8;
        std::vector<char> hex(2 * padded + 1);
        // One character short: the buffer would hold the digits but not their terminator, so the
        // call refuses and leaves an empty string.
        EXPECT_FALSE(BlowfishEncipherBy(text.c_str(), hex.data(), static_cast<int>(2 * padded), bf));
        EXPECT_STREQ(hex.data(), "");
        ASSERT_TRUE(BlowfishEncipherBy(text.c_str(), hex.data(), static_cast<int>(hex.size()), bf));

        // The exact size for the text and its NUL; the padding that was enciphered along with it
        // needs no room.
        std::vector<char> plain(text.size() + 1);
        ASSERT_TRUE(BlowfishDecipherBy(hex.data(), plain.data(), static_cast<int>(plain.size()), bf)) << text;
        EXPECT_EQ(std::string(plain.data()), text);
        // An empty text is left out because the shortened size would then be zero.
        if (!text.empty()) {
            EXPECT_FALSE(BlowfishDecipherBy(hex.data(), plain.data(), static_cast<int>(text.size()), bf));
            EXPECT_STREQ(plain.data(), "");
        }

        // The same with the keyed-by-text forms, and with lower-case digits read back.
        char out[256];
        char back[256];
        ASSERT_TRUE(BlowfishEncipher(text.c_str(), out, sizeof(out), "key"));
        // Keying with the text "key" must match keying with its three bytes.
        EXPECT_STREQ(out, hex.data());
        for (char* p = out; *p != '\0'; ++p) {
            *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        }
        ASSERT_TRUE(BlowfishDecipher(out, back, sizeof(back), "key"));
        EXPECT_EQ(std::string(back), text);

        for (int mode = 0; mode <= 3; ++mode) {
            ASSERT_TRUE(Des3Encipher(text.c_str(), out, sizeof(out), "pass", mode));
            ASSERT_TRUE(Des3Decipher(out, back, sizeof(back), "pass", mode));
            EXPECT_EQ(std::string(back), text) << "mode " << mode;
        }
    }
}

TEST(CipherText, Refusals)
{
    const Bytes key = {'k'};
    CBlowfish bf(key.data(), 1);
    char out[64];

    // The old content makes it visible that a refusal empties the output.
    std::strcpy(out, "junk");
    // 24 digits are 12 bytes, not a whole number of 8-byte blocks.
    EXPECT_FALSE(BlowfishDecipherBy(std::string(24, 'A').c_str(), out, sizeof(out), bf));
    EXPECT_STREQ(out, "");

    CBlowfish unkeyed;
    std::strcpy(out, "junk");
    EXPECT_FALSE(BlowfishEncipherBy("text", out, sizeof(out), unkeyed));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(BlowfishDecipherBy("0123456789ABCDEF", out, sizeof(out), unkeyed));

    // Deciphered bytes without a terminating NUL were not made by these helpers: refused, nothing read beyond them.
    Bytes block = {'n', 'o', ' ', 'n', 'u', 'l', 'l', '!'};
    bf.Encrypt(block.data(), 8);
    // 16 digits and a NUL. Each snprintf writes two digits and a NUL, which the next one
    // overwrites.
    char hex[17];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02X", block[static_cast<std::size_t>(i)]);
    }
    std::strcpy(out, "junk");
    EXPECT_FALSE(BlowfishDecipherBy(hex, out, sizeof(out), bf));
    EXPECT_STREQ(out, "");
    // Even an empty text enciphers to one block, so an empty digit string cannot be a result and
    // is refused.
    EXPECT_FALSE(BlowfishDecipherBy("", out, sizeof(out), bf));

    CDes3 des("k", CDes3::ALGO_D3DES);
    EXPECT_FALSE(Des3DecipherBy(std::string(32, '0').c_str(), out, sizeof(out), des)); // 16 bytes, not 24
    // With size 0 there is no room even for a terminator.
    EXPECT_FALSE(Des3EncipherBy("text", out, 0, des));
}

} // namespace
