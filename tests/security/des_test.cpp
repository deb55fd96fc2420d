/*
 * Checks the DES block functions against fixed key, plaintext and ciphertext triples, against
 * OpenSSL's DES-ECB on random input, and against a written-out key schedule. Test data starts as
 * hex text, becomes 8-byte blocks, and passes through a schedule built for one direction before
 * the block function runs. The block function takes no direction itself, so encryption and
 * decryption differ only in the order of the round keys inside the schedule. The OpenSSL
 * comparison skips itself where the cipher cannot be fetched; the other tests do not depend on it.
 */
#include "security/Des.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

using Block = std::array<std::uint8_t, 8>;

// Takes two digits per byte, so "85E8..." starts with 0x85, 0xE8. Characters after the sixteenth
// are ignored, and fourteen or fewer make substr or stoul throw, which fails the test.
Block fromHex(const std::string& hex)
{
    Block b{};
    for (std::size_t i = 0; i < 8; ++i) {
        b[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return b;
}

Block run(const Block& key, const Block& in, security::DesMode mode)
{
    Block out{};
    security::desBlock(in.data(), out.data(), security::desSchedule(key.data(), mode));
    return out;
}

// OpenSSL keeps single DES in its legacy provider.
class OpenSslDes {
public:
    OpenSslDes()
    {
        // Loading a provider explicitly stops OpenSSL from loading its default one by itself, so
        // the default is loaded here as well.
        m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        m_default = OSSL_PROVIDER_load(nullptr, "default");
        // The fetch yields null when no loaded provider offers the cipher; available() reports
        // that, and crypt() must not be used then.
        m_cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    }
    ~OpenSslDes()
    {
        // The cipher belongs to a provider, so it is released before the providers are unloaded.
        EVP_CIPHER_free(m_cipher);
        if (m_legacy) OSSL_PROVIDER_unload(m_legacy);
        if (m_default) OSSL_PROVIDER_unload(m_default);
    }
    bool available() const { return m_cipher != nullptr; }

    Block crypt(const Block& key, const Block& in, bool encrypt) const
    {
        Block out{};
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_CipherInit_ex(ctx, m_cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
        // With padding on, a decrypting update would hold back the last block until a final call.
        // Without it, one 8-byte update delivers the whole block and no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, out.data(), &len, in.data(), 8);
        EVP_CIPHER_CTX_free(ctx);
        return out;
    }

private:
    OSSL_PROVIDER* m_legacy = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
    EVP_CIPHER* m_cipher = nullptr;
};

TEST(Des, KnownAnswerVectors)
{
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"}, // "Now is t"
        {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"}, // variable-plaintext table, first entry
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"}, // variable-key table, first entry
    };
    // Each row is used in both directions, so a schedule that is wrong for decryption alone still
    // shows up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(run(fromHex(c.key), fromHex(c.plain), security::DesMode::Encrypt), fromHex(c.cipher));
        EXPECT_EQ(run(fromHex(c.key), fromHex(c.cipher), security::DesMode::Decrypt), fromHex(c.plain));
    }
}

// The two keys differ only in the lowest bit of some bytes, such as 0x13 against 0x12. DES leaves
// that bit out of the key schedule, so the ciphertexts must be equal.
TEST(Des, ParityBitsDoNotMatter)
{
    const Block plain = fromHex("0123456789ABCDEF");
    EXPECT_EQ(run(fromHex("133457799BBCDFF1"), plain, security::DesMode::Encrypt),
              run(fromHex("123456789ABCDEF0"), plain, security::DesMode::Encrypt));
}

TEST(Des, MatchesOpenSslOnRandomKeysAndBlocks)
{
    OpenSslDes oracle;
    if (!oracle.available()) {
        GTEST_SKIP() << "OpenSSL's legacy provider (single DES) is not available";
    }
    // The fixed seed repeats the same sequence on each run, so a reported case number can be
    // reproduced with the same standard library.
    std::mt19937 gen(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < 500; ++n) {
        Block key{};
        Block plain{};
        for (auto& b : key) b = static_cast<std::uint8_t>(byte(gen));
        for (auto& b : plain) b = static_cast<std::uint8_t>(byte(gen));
        const Block cipher = run(key, plain, security::DesMode::Encrypt);
        ASSERT_EQ(cipher, oracle.crypt(key, plain, true)) << "case " << n;
        ASSERT_EQ(run(key, cipher, security::DesMode::Decrypt), plain) << "case " << n;
    }
}

TEST(Des, WordFormMatchesByteForm)
{
    const Block key = fromHex("133457799BBCDFF1");
    const auto schedule = security::desSchedule(key.data(), security::DesMode::Encrypt);
    // The halves hold the block as big-endian values, the first four bytes in left, and are
    // overwritten with the result.
    std::uint32_t left = 0x01234567;
    std::uint32_t right = 0x89ABCDEF;
    security::desBlock(left, right, schedule);
    EXPECT_EQ(left, 0x85E81354U);
    EXPECT_EQ(right, 0x0F0AB405U);

    // Input and output are the same buffer here, so the block function must have read all eight
    // bytes before it writes any.
    Block inPlace = fromHex("0123456789ABCDEF");
    security::desBlock(inPlace.data(), inPlace.data(), schedule);
    EXPECT_EQ(inPlace, fromHex("85E813540F0AB405"));
}

} // namespace

// The published schedule of the classic worked example's key 133457799BBCDFF1, round by round as the six-bit
// groups of each 48-bit round key.
TEST(Des, KeyScheduleOfThePublishedExample)
{
    const char* const kRounds[16] = {
        "000110110000001011101111111111000111000001110010", "011110011010111011011001110110111100100111100101",
        "010101011111110010001010010000101100111110011001", "011100101010110111010110110110110011010100011101",
        "011111001110110000000111111010110101001110101000", "011000111010010100111110010100000111101100101111",
        "111011001000010010110111111101100001100010111100", "111101111000101000111010110000010011101111111011",
        "111000001101101111101011111011011110011110000001", "101100011111001101000111101110100100011001001111",
        "001000010101111111010011110111101101001110000110", "011101010111000111110101100101000110011111101001",
        "100101111100010111010001111110101011101001000001", "010111110100001110110111111100101110011100111010",
        "101111111001000110001101001111010011111100001010", "110010110011110110001011000011100001011111110101"};
    const Block key = fromHex("133457799BBCDFF1");
    const security::DesRoundKeys raw = security::desRoundKeys(key.data());
    // Parsing in base 2 puts the first character of the string at bit 47 of the round key.
    for (std::size_t round = 0; round < 16; ++round)
        EXPECT_EQ(raw[round], std::stoull(kRounds[round], nullptr, 2)) << "K" << round + 1;

    // cookey cuts each round key into the S-boxes' six-bit groups, in the order given.
    const security::DesSchedule cooked = security::cookey(raw);
    // K1 starts 000110 110000, so its group 0 is 6 and its group 1 is 48.
    for (std::size_t round = 0; round < 16; ++round)
        for (std::size_t g = 0; g < 8; ++g)
            EXPECT_EQ(cooked.subkeys[round][g], std::stoul(std::string(kRounds[round] + 6 * g, 6), nullptr, 2))
                << "K" << round + 1 << " group " << g;
    // The schedules of both directions are that one, forwards and backwards; the example's block comes out.
    const security::DesSchedule enc = security::desSchedule(key.data(), security::DesMode::Encrypt);
    const security::DesSchedule dec = security::desSchedule(key.data(), security::DesMode::Decrypt);
    for (std::size_t round = 0; round < 16; ++round) {
        EXPECT_EQ(enc.subkeys[round], cooked.subkeys[round]);
        // Decryption begins with K16 and ends with K1: round 0 matches cooked round 15.
        EXPECT_EQ(dec.subkeys[round], cooked.subkeys[15 - round]);
    }
    EXPECT_EQ(run(key, fromHex("0123456789ABCDEF"), security::DesMode::Encrypt), fromHex("85E813540F0AB405"));
}
