/*
 * Checks ProtoCipher against an independent model built on OpenSSL's DES, then checks its block,
 * key-text and shared-instance rules and how the body cipher key is read from settings. The model
 * derives a key from text with the same 24-byte block routine it uses for data, so one comparison
 * covers both key derivation and encryption. The remaining tests need no OpenSSL and compare
 * ProtoCipher objects or buffers with each other. Random data comes from fixed seeds, so a failure
 * repeats.
 */
#include "client/wire/BodyCipherKey.h"
#include "client/wire/ProtoCipher.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The 24-byte arrangement rebuilt from OpenSSL's single DES: three blocks, three stages, halves exchanged.
class OpenSslArrangement {
public:
    OpenSslArrangement()
    {
        m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        // Loading a provider explicitly turns off OpenSSL's automatic fallback to the default one,
        // so it is loaded by hand next to the legacy provider that holds single DES.
        m_default = OSSL_PROVIDER_load(nullptr, "default");
        m_cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    }
    ~OpenSslArrangement()
    {
        // The fetched cipher belongs to a provider, so it is released before the providers are
        // unloaded.
        EVP_CIPHER_free(m_cipher);
        if (m_legacy) OSSL_PROVIDER_unload(m_legacy);
        if (m_default) OSSL_PROVIDER_unload(m_default);
    }
    bool available() const { return m_cipher != nullptr; }

    void des(const std::uint8_t* key, std::uint8_t* block, bool encrypt) const
    {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        std::uint8_t out[16];
        int len = 0;
        EVP_CipherInit_ex(ctx, m_cipher, nullptr, key, nullptr, encrypt ? 1 : 0);
        // With padding on, decryption would hold back the last block and Update would write
        // nothing to out. With it off, 8 bytes in give 8 bytes out and no Final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, out, &len, block, 8);
        EVP_CIPHER_CTX_free(ctx);
        std::copy(out, out + 8, block);
    }

    void block24(const ProtoCipher::Key& k, std::uint8_t* b) const
    {
        auto stage = [&](const std::uint8_t* key, bool encrypt) {
            for (int i = 0; i < 3; ++i) des(key, b + 8 * i, encrypt);
        };
        // Swaps bytes 4-7 with 8-11 and 12-15 with 16-19, while 0-3 and 20-23 stay put. Blocks
        // A0A1 B0B1 C0C1 become A0B0 A1C0 B1C1, so two exchanges carry a change in one DES block
        // to all three.
        auto exchange = [&] {
            std::swap_ranges(b + 4, b + 8, b + 8);
            std::swap_ranges(b + 12, b + 16, b + 16);
        };
        stage(k.data(), true);
        exchange();
        // The middle stage runs DES in the decrypt direction; each stage takes its own 8 bytes of
        // the 24-byte key.
        stage(k.data() + 8, false);
        exchange();
        stage(k.data() + 16, true);
    }

    // Folds the text into a 24-byte state, up to 24 characters per pass, and scrambles the state
    // after each pass. The starting constant is both the initial state and the key of every pass.
    // A 73-character text takes four passes, the last one changing only h[0] before the scramble.
    ProtoCipher::Key crunch(const QByteArray& text) const
    {
        const ProtoCipher::Key start = {0x70, 0x35, 0x26, 0x15, 0x32, 0xDC, 0xDA, 0xCD, 0xBD, 0xBA, 0xCD, 0x53,
                                        0x42, 0x97, 0x00, 0x05, 0x65, 0xDD, 0xDE, 0xCE, 0x29, 0x79, 0x01, 0x45};
        ProtoCipher::Key h = start;
        qsizetype used = 0;
        // The body runs at least once, so empty text still yields a scrambled constant rather than
        // the constant itself.
        do {
            for (int i = 0; i < 24 && used < text.size(); ++i, ++used) {
                h[static_cast<std::size_t>(i)] ^= static_cast<std::uint8_t>(text.at(used) & 0x7F);
            }
            block24(start, h.data());
        } while (used < text.size());
        return h;
    }

private:
    OSSL_PROVIDER* m_legacy = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
    EVP_CIPHER* m_cipher = nullptr;
};

Bytes randomBytes(std::size_t n, std::mt19937& gen)
{
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(byte(gen));
    return b;
}

TEST(ProtoCipher, KeyCrunchingAndBlocksMatchTheArrangementBuiltFromOpenSsl)
{
    OpenSslArrangement oracle;
    if (!oracle.available()) {
        GTEST_SKIP() << "OpenSSL's legacy provider (single DES) is not available";
    }
    std::mt19937 gen(7);
    for (const QByteArray& text : {QByteArray(), QByteArray("MKQZ#$5031#46"), QByteArray(24, 'k'),
                                   QByteArray("a session key text longer than twenty-four characters, crunched in groups")}) {
        SCOPED_TRACE(text.toStdString());
        ProtoCipher cipher;
        cipher.setKey(text);
        // Fatal on mismatch, because the expected data below is encrypted under this derived key.
        ASSERT_EQ(cipher.derivedKey(), oracle.crunch(text));

        Bytes buffer = randomBytes(72, gen);
        Bytes expected = buffer;
        // Each 24-byte block is encrypted on its own, with no chaining; 72 bytes make three.
        for (std::size_t offset = 0; offset < expected.size(); offset += 24) {
            oracle.block24(cipher.derivedKey(), expected.data() + offset);
        }
        ASSERT_TRUE(cipher.encrypt(buffer.data(), buffer.size()));
        EXPECT_EQ(buffer, expected);
    }
}

TEST(ProtoCipher, RoundTripsWholeBlocksAndRefusesPartialOnes)
{
    std::mt19937 gen(11);
    ProtoCipher cipher;
    cipher.setKey("MKQZ#$5031#46");
    for (std::size_t blocks : {0U, 1U, 2U, 7U}) {
        const Bytes plain = randomBytes(24 * blocks, gen);
        Bytes buffer = plain;
        ASSERT_TRUE(cipher.encrypt(buffer.data(), buffer.size()));
        // An empty buffer is accepted but has nothing to change, so only non-empty ones must
        // differ.
        if (blocks > 0) {
            EXPECT_NE(buffer, plain);
        }
        ASSERT_TRUE(cipher.decrypt(buffer.data(), buffer.size()));
        EXPECT_EQ(buffer, plain) << blocks << " blocks";
    }
    // 25 and 47 contain a whole block plus a remainder, so the length has to be refused before the
    // first block is touched.
    for (std::size_t length : {1U, 23U, 25U, 47U}) {
        Bytes buffer(length, 0x5A);
        EXPECT_FALSE(cipher.encrypt(buffer.data(), buffer.size())) << length;
        EXPECT_FALSE(cipher.decrypt(buffer.data(), buffer.size())) << length;
        EXPECT_EQ(buffer, Bytes(length, 0x5A)) << "a refused buffer stays as it was";
    }
}

TEST(ProtoCipher, OneChangedByteChangesItsWholeBlockAndNoOther)
{
    ProtoCipher cipher;
    cipher.setKey("key");
    Bytes a(72, 0);
    Bytes b = a;
    // Byte 30 is offset 6 of the block covering bytes 24-47.
    b[30] = 1; // inside the second block
    cipher.encrypt(a.data(), a.size());
    cipher.encrypt(b.data(), b.size());
    for (std::size_t i = 0; i < 72; ++i) {
        if (i >= 24 && i < 48) {
            EXPECT_NE(a[i], b[i]) << "byte " << i;
        } else {
            EXPECT_EQ(a[i], b[i]) << "byte " << i;
        }
    }
}

TEST(ProtoCipher, KeyTextRules)
{
    ProtoCipher plain;
    ProtoCipher topBits;
    plain.setKey("Ab1");
    topBits.setKey(QByteArray("\xC1\xE2\xB1", 3)); // the same characters with the top bit set
    // Only the low seven bits count: 0xC1 & 0x7F is 0x41, 'A'.
    EXPECT_EQ(plain.derivedKey(), topBits.derivedKey());

    ProtoCipher stopsAtZero;
    // The explicit length keeps the zero and the tail in the array, so it is setKey that must stop
    // at the zero.
    stopsAtZero.setKey(QByteArray("Ab1\0tail", 8));
    EXPECT_EQ(stopsAtZero.derivedKey(), plain.derivedKey());

    ProtoCipher other;
    other.setKey("Ab2");
    EXPECT_NE(other.derivedKey(), plain.derivedKey());

    // The caller's text is left alone.
    char text[] = "MKQZ#$5031#46";
    ProtoCipher cipher;
    cipher.setKey(text);
    EXPECT_STREQ(text, "MKQZ#$5031#46");
}

TEST(ProtoCipher, TheSharedInstanceIsWhatTheFreeFunctionsUse)
{
    // This changes process-wide state, and the key stays set after the test ends.
    protoCipherSetKey("shared");
    ProtoCipher local;
    local.setKey("shared");
    EXPECT_EQ(processProtoCipher().derivedKey(), local.derivedKey());
    std::array<std::uint8_t, 24> block{};
    ASSERT_TRUE(protoCipherEncrypt(block.data(), block.size()));
    ASSERT_TRUE(protoCipherDecrypt(block.data(), block.size()));
    EXPECT_EQ(block, (std::array<std::uint8_t, 24>{}));
}

TEST(BodyCipherKey, DefaultsToTheBuiltInTextAndFollowsTheSetting)
{
    QTemporaryDir dir;
    // Declared after dir, so it is destroyed first and can still write its file before the
    // directory is removed.
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    EXPECT_EQ(bodyCipherKeyText(settings), QByteArray("MKQZ#$5031#46"));
    // A setting that is present but empty falls back to the built-in text, just like a missing
    // one.
    settings.setValue(QLatin1String(kBodyCipherKeySetting), QString());
    EXPECT_EQ(bodyCipherKeyText(settings), QByteArray("MKQZ#$5031#46"));
    settings.setValue(QLatin1String(kBodyCipherKeySetting), QStringLiteral("another key"));
    EXPECT_EQ(bodyCipherKeyText(settings), QByteArray("another key"));
}

} // namespace
