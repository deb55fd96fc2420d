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
        m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        m_default = OSSL_PROVIDER_load(nullptr, "default");
        m_cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    }
    ~OpenSslDes()
    {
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(run(fromHex(c.key), fromHex(c.plain), security::DesMode::Encrypt), fromHex(c.cipher));
        EXPECT_EQ(run(fromHex(c.key), fromHex(c.cipher), security::DesMode::Decrypt), fromHex(c.plain));
    }
}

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
    std::uint32_t left = 0x01234567;
    std::uint32_t right = 0x89ABCDEF;
    security::desBlock(left, right, schedule);
    EXPECT_EQ(left, 0x85E81354U);
    EXPECT_EQ(right, 0x0F0AB405U);

    Block inPlace = fromHex("0123456789ABCDEF");
    security::desBlock(inPlace.data(), inPlace.data(), schedule);
    EXPECT_EQ(inPlace, fromHex("85E813540F0AB405"));
}

} // namespace
