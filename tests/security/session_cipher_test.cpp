// The block ciphers behind TSessionRender and their shared enciphered-buffer format. Published vectors are used
// with each word's bytes reversed where this system reads words in the opposite order (RC5, RC6, IDEA, SM4);
// OpenSSL is the oracle for RC2 and SM4.
#include "security/CBlowfish.h"
#include "security/CDes3.h"
#include "security/TIDEA.h"
#include "security/TRC2.h"
#include "security/TRC5.h"
#include "security/TRC6.h"
#include "security/TSessionRender.h"
#include "security/smx/TSM4.h"
#include "tests/security/OpenSslProviders.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes fromHex(const std::string& hex)
{
    Bytes b(hex.size() / 2);
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return b;
}

// The sequence of mt19937 is fixed by the C++ standard, so equal n and seed give equal bytes on
// every run. A test below leans on that when it rebuilds a plaintext from its seed.
Bytes randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& c : b) {
        c = static_cast<unsigned char>(gen());
    }
    return b;
}

// Reverses the bytes of every group of `width` bytes.
Bytes reverseGroups(Bytes b, std::size_t width = 4)
{
    // b is a copy, so the caller's bytes stay as they are, and a tail shorter than width is left
    // unturned. Applying the function twice gives the input back, so it converts in both
    // directions.
    for (std::size_t i = 0; i + width <= b.size(); i += width) {
        std::reverse(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + width));
    }
    return b;
}

// Runs ECB over whole blocks. The input must be a multiple of the block size, because padding is
// off and no final call follows that would report a remainder.
Bytes openSslEcb(const char* name, const Bytes& key, const Bytes& in, bool encrypt, int rc2Bits = 0)
{
    // OpenSSL keeps RC2 in its legacy provider, so the providers have to be there before the
    // fetch.
    keepOpenSslProviders();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (cipher == nullptr) {
        ADD_FAILURE() << "OpenSSL has no " << name;
        return {};
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The first init fixes the cipher without a key, because the key length and the RC2 effective
    // bits have to be set before the key is expanded. The second init then brings the key.
    EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    if (rc2Bits != 0) {
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, rc2Bits, nullptr);
    }
    EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 32);
    int len = 0;
    EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(len));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

// Takes exactly one block. The reverse direction is checked along the way, so a caller need only
// compare the ciphertext.
Bytes encryptBlock(TBlockTransformation& cipher, const Bytes& in)
{
    Bytes out(in.size());
    cipher.EncryptBlock(in.data(), out.data());
    Bytes back(in.size());
    cipher.DecryptBlock(out.data(), back.data());
    EXPECT_EQ(back, in);
    return out;
}

// The enciphered buffer of a keyed render, sized exactly.
Bytes encryptBuf(TSessionRender& render, const Bytes& plain)
{
    // 64 spare bytes are more than the format can add: at most 23 bytes of fill for a 24-byte
    // block, and 4 for the length.
    Bytes out(plain.size() + 64);
    const int n = render.EncryptBuf(plain.data(), static_cast<unsigned int>(plain.size()), out.data(),
                                    static_cast<unsigned int>(out.size()));
    EXPECT_GE(n, 0);
    // A result of -1 would turn into a huge size, so a failed call yields an empty vector.
    out.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
    return out;
}

TSessionRender keyedRender(int id, const Bytes& key)
{
    // The id must come before the key, since choosing an id drops the cipher that an earlier key
    // has set up.
    TSessionRender render;
    render.SelectAlgo(id);
    EXPECT_TRUE(render.UpdateSessionKey(key.data(), static_cast<int>(key.size()))) << "id " << id;
    return render;
}

// ---- the ciphers ----------------------------------------------------------------------------------------------

TEST(SessionCiphers, Rc5PublishedChainWithWordsReversed)
{
    // RC5-32/12/16: each ciphertext is the next plaintext.
    const char* const chain[][3] = {
        {"00000000000000000000000000000000", "0000000000000000", "21A5DBEE154B8F6D"},
        {"915F4619BE41B2516355A50110A9CE91", "21A5DBEE154B8F6D", "F7C013AC5B2B8952"},
        {"783348E75AEB0F2FD7B169BB8DC16787", "F7C013AC5B2B8952", "2F42B3B70369FC92"},
        {"DC49DB1375A5584F6485B413B5F12BAF", "2F42B3B70369FC92", "65C178B284D197CC"},
        {"5269F149D41BA0152497574D7F153125", "65C178B284D197CC", "EB44E415DA319824"},
    };
    // Only the blocks are turned; the key goes in as published. The cipher works on 32-bit words,
    // hence groups of four bytes.
    for (const auto& c : chain) {
        const Bytes key = fromHex(c[0]);
        TRC5 rc5(key.data(), 16, 12);
        EXPECT_EQ(encryptBlock(rc5, reverseGroups(fromHex(c[1]))), reverseGroups(fromHex(c[2]))) << c[0];
    }
    // The same through the render's buffer format: one block, then the length.
    TSessionRender render = keyedRender(2, Bytes(16, 0));
    // Eight bytes of input make one block without fill, so the buffer is that block followed by
    // the length 8 as four bytes, lowest first.
    Bytes expected = reverseGroups(fromHex("21A5DBEE154B8F6D"));
    expected.insert(expected.end(), {8, 0, 0, 0});
    EXPECT_EQ(encryptBuf(render, Bytes(8, 0)), expected);
}

TEST(SessionCiphers, Rc6PublishedVectorsWithWordsReversed)
{
    const char* const vectors[][3] = {
        {"00000000000000000000000000000000", "00000000000000000000000000000000", "8FC3A53656B1F778C129DF4E9848A41E"},
        {"0123456789ABCDEF0112233445566778", "02132435465768798A9BACBDCEDFE0F1", "524E192F4715C6231F51F6367EA43F18"},
    };
    for (const auto& v : vectors) {
        const Bytes key = fromHex(v[0]);
        TRC6 rc6(key.data(), 16, 20);
        EXPECT_EQ(encryptBlock(rc6, reverseGroups(fromHex(v[1]))), reverseGroups(fromHex(v[2]))) << v[0];
    }
    TSessionRender render = keyedRender(3, Bytes(16, 0));
    const Bytes out = encryptBuf(render, Bytes(16, 0));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), reverseGroups(fromHex("8FC3A53656B1F778C129DF4E9848A41E")));
}

TEST(SessionCiphers, IdeaPublishedVectorWithWordsReversed)
{
    const Bytes key = fromHex("00010002000300040005000600070008");
    TIDEA idea(key.data());
    // IDEA works on 16-bit words, so bytes are swapped in pairs: 0001 goes in as 0100. The key is
    // passed unturned.
    EXPECT_EQ(encryptBlock(idea, reverseGroups(fromHex("0000000100020003"), 2)),
              reverseGroups(fromHex("11FBED2B01986DE5"), 2));

    TSessionRender render = keyedRender(4, key);
    const Bytes out = encryptBuf(render, reverseGroups(fromHex("0000000100020003"), 2));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), reverseGroups(fromHex("11FBED2B01986DE5"), 2));
}

TEST(SessionCiphers, Rc2AgreesWithRfcAndOracle)
{
    struct Case {
        const char* key;
        unsigned int bits;
        const char* plain;
        const char* cipher;
    };
    // RFC 2268, section 5.
    const Case cases[] = {
        {"0000000000000000", 63, "0000000000000000", "EBB773F993278EFF"},
        {"FFFFFFFFFFFFFFFF", 64, "FFFFFFFFFFFFFFFF", "278B27E42E2F0D49"},
        {"3000000000000000", 64, "1000000000000001", "30649EDF9BE7D2C2"},
        {"88", 64, "0000000000000000", "61A8A244ADACCCF0"},
        {"88BCA90E90875A7F0F79C384627BAFB2", 128, "0000000000000000", "2269552AB0F85CA6"},
    };
    // RC2 needs no turning of bytes. The effective bits are independent of the key's length: the
    // one-byte key 88 runs with 64 bits.
    for (const Case& c : cases) {
        const Bytes key = fromHex(c.key);
        TRC2 rc2(key.data(), static_cast<unsigned int>(key.size()), c.bits);
        EXPECT_EQ(encryptBlock(rc2, fromHex(c.plain)), fromHex(c.cipher)) << c.key << "/" << c.bits;
    }
    // Ids 0 and 1 use 1024 effective bits.
    for (std::size_t keyLength : {1U, 5U, 16U, 100U, 128U}) {
        const Bytes key = randomBytes(keyLength, static_cast<unsigned>(keyLength));
        const Bytes plain = randomBytes(32, 77);
        TSessionRender render = keyedRender(0, key);
        const Bytes out = encryptBuf(render, plain);
        // Four blocks are compared with plain ECB, so equality shows that each block is enciphered
        // by itself, without chaining. The length field after them is left out.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), openSslEcb("RC2-ECB", key, plain, true, 1024))
            << "key length " << keyLength;
    }
}

TEST(SessionCiphers, Sm4StandardExamplesWithWordsReversed)
{
    const Bytes standard = fromHex("0123456789ABCDEFFEDCBA9876543210");
    // For SM4 the key is turned as well as the block; the standard's example uses the same 16
    // bytes for both.
    const Bytes key = reverseGroups(standard);
    TSM4 sm4(key.data(), 16);
    Bytes block = reverseGroups(standard);
    EXPECT_EQ(encryptBlock(sm4, block), reverseGroups(fromHex("681EDF34D206965E86B3E94F536E4246")));
    // encryptBlock has left block as the plaintext, so the loop makes exactly the 1,000,000
    // encryptions of the standard's second example. Source and target are the same memory, which
    // EncryptBlock has to allow.
    for (int i = 0; i < 1000000; ++i) {
        sm4.EncryptBlock(block.data(), block.data());
    }
    EXPECT_EQ(block, reverseGroups(fromHex("595298C7C6FD271F0402F804C33D3F66")));
}

TEST(SessionCiphers, Sm4AgreesWithOracleAndZeroFillsShortKeys)
{
    for (std::size_t keyLength : {1U, 10U, 16U, 40U}) {
        const Bytes key = randomBytes(keyLength, static_cast<unsigned>(keyLength) + 3);
        Bytes standardKey(16, 0);
        // Short keys are filled with zeros and long ones cut to 16 bytes before the words are
        // turned. The order matters: the third word of a 10-byte key is byte 8, byte 9, 0, 0 and
        // becomes 0, 0, byte 9, byte 8.
        std::copy_n(key.begin(), std::min<std::size_t>(16, key.size()), standardKey.begin());
        const Bytes plain = randomBytes(48, 5);
        TSessionRender render = keyedRender(10, key);
        const Bytes out = encryptBuf(render, plain);
        EXPECT_EQ(reverseGroups(Bytes(out.begin(), out.begin() + 48)),
                  openSslEcb("SM4-ECB", reverseGroups(standardKey), reverseGroups(plain), true))
            << "key length " << keyLength;
    }
}

TEST(SessionCiphers, DesFamilyAndBlowfishAreTheirUnderlyingCiphers)
{
    // The zero byte at index 11 separates two ways of reading a key. Ids 5 to 8 take it as text
    // and stop there, so they match CDes3 with the eleven characters before it, while Blowfish
    // below uses all 13 bytes.
    const Bytes key = {'s', 'e', 's', 's', 'i', 'o', 'n', '-', 'k', 'e', 'y', 0, 'z'};
    // Ids 5, 6, 7 and 8 stand for modes 3, 2, 1 and 0 of CDes3, so the order of this list is the
    // mapping under test.
    const int modes[] = {3, 2, 1, 0};
    for (int i = 0; i < 4; ++i) {
        TSessionRender render = keyedRender(5 + i, key);
        // 48 is a multiple of 8, 16 and 24, the block sizes of these ids, so no fill enters the
        // comparison.
        const Bytes plain = randomBytes(48, static_cast<unsigned>(i));
        const Bytes out = encryptBuf(render, plain);
        CDes3 des("session-key", static_cast<CDes3::enumALGOMODE>(modes[i]));
        Bytes expected = plain;
        des.Encrypt(expected.data(), 48);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 48), expected) << "id " << 5 + i;
    }
    TSessionRender render = keyedRender(9, key);
    const Bytes plain = randomBytes(16, 9);
    const Bytes out = encryptBuf(render, plain);
    CBlowfish bf(key.data(), static_cast<short>(key.size()));
    Bytes expected = plain;
    bf.Encrypt(expected.data(), 16);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), expected);
}

// ---- the buffer format ----------------------------------------------------------------------------------------

const Bytes kKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x55};

TEST(SessionBuffers, OutputSizesFollowTheBlockSize)
{
    struct Case {
        int id;
        unsigned int length;
        int produced;
    };
    // The size is the length rounded up to whole blocks, plus 4 bytes for the length field. Id 5
    // has 24-byte blocks, so 25 bytes take 48 + 4 = 52; id 0 has 8-byte blocks, so 9 bytes take 16
    // + 4 = 20.
    const Case cases[] = {
        {0, 1, 12}, {0, 8, 12}, {0, 9, 20}, {2, 9, 20},  {3, 17, 36}, {4, 1, 12},  {5, 1, 28},
        {5, 25, 52}, {6, 17, 36}, {7, 8, 12}, {8, 16, 20}, {9, 7, 12}, {10, 16, 20}, {10, 33, 52},
    };
    for (const Case& c : cases) {
        TSessionRender render = keyedRender(c.id, kKey);
        const Bytes plain = randomBytes(c.length, c.length);
        const int whole = c.produced - 4;
        // The buffer is exactly as large as the result. The call with one byte less comes first,
        // while the 0xEE marks are still whole, so a write by the refused call would show.
        Bytes out(static_cast<std::size_t>(c.produced), 0xEE);
        EXPECT_EQ(render.EncryptBuf(plain.data(), c.length, out.data(), static_cast<unsigned int>(c.produced - 1)), -1)
            << "id " << c.id;
        EXPECT_EQ(out, Bytes(out.size(), 0xEE)) << "a refused call writes nothing";
        ASSERT_EQ(render.EncryptBuf(plain.data(), c.length, out.data(), static_cast<unsigned int>(c.produced)), c.produced)
            << "id " << c.id << " length " << c.length;
        EXPECT_EQ(Bytes(out.begin() + whole, out.end()),
                  (Bytes{static_cast<unsigned char>(c.length), 0, 0, 0}));
        EXPECT_EQ(render.GetBlockSize(), c.id == 5 ? 24 : (c.id == 3 || c.id == 6 || c.id == 10) ? 16 : 8);
    }
}

TEST(SessionBuffers, RoundTripForEveryIdAndLength)
{
    // kKey has 17 bytes and no zero among them, so IDEA gets the 16 bytes it needs and the ids
    // that read a key as text do not stop early.
    for (int id = 0; id <= 10; ++id) {
        TSessionRender render = keyedRender(id, kKey);
        const int b = render.GetBlockSize();
        for (unsigned int n = 1; n <= 50; ++n) {
            const Bytes plain = randomBytes(n, n * 31 + static_cast<unsigned>(id));
            Bytes enciphered(n + 28, 0);
            const int produced = render.EncryptBuf(plain.data(), n, enciphered.data(),
                                                   static_cast<unsigned int>(enciphered.size()));
            ASSERT_GT(produced, 0);
            EXPECT_EQ(plain, randomBytes(n, n * 31 + static_cast<unsigned>(id))) << "input untouched";

            // In place gives the same bytes.
            Bytes inPlace = plain;
            inPlace.resize(enciphered.size());
            // A null output means work in place; the last argument is then the size of the input
            // buffer, which needs room for the fill and the length field.
            EXPECT_EQ(render.EncryptBuf(inPlace.data(), n, nullptr, static_cast<unsigned int>(inPlace.size())), produced);
            EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.begin() + produced, enciphered.begin()));

            // Deciphering writes whole blocks; beyond the plaintext they hold the zero fill.
            const std::size_t whole = static_cast<std::size_t>(produced - 4);
            // Filled with 0xEE first, so zeros found after the plaintext must have been written by
            // the deciphering.
            Bytes back(whole, 0xEE);
            ASSERT_EQ(render.DecryptBuf(enciphered.data(), static_cast<unsigned int>(produced), back.data(),
                                        static_cast<unsigned int>(back.size())),
                      static_cast<int>(n))
                << "id " << id << " length " << n;
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
            EXPECT_EQ(Bytes(back.begin() + n, back.end()), Bytes(whole - n, 0));
            EXPECT_EQ(whole % static_cast<std::size_t>(b), 0U);

            Bytes again(enciphered.begin(), enciphered.begin() + produced);
            EXPECT_EQ(render.DecryptBuf(again.data(), static_cast<unsigned int>(produced), nullptr,
                                        static_cast<unsigned int>(produced)),
                      static_cast<int>(n));
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), again.begin()));
        }
    }
}

TEST(SessionBuffers, DecryptRefusesInconsistentInput)
{
    TSessionRender render = keyedRender(0, kKey);
    const Bytes plain = randomBytes(13, 1);
    const Bytes good = encryptBuf(render, plain); // 16 bytes of blocks, then 13
    ASSERT_EQ(good.size(), 20U);

    // Puts another number into the length field, which starts at offset 16, behind the two blocks.
    auto withLength = [&](std::uint32_t length) {
        Bytes b = good;
        std::memcpy(&b[16], &length, 4);
        return b;
    };
    struct Case {
        const char* what;
        Bytes input;
        unsigned int capacity;
        int result;
        std::size_t written; // the plaintext and as much of the last block's zero fill as the capacity holds
    };
    // 13 bytes belong to two 8-byte blocks, so a length of 17 (three blocks) or 8 (one block)
    // contradicts the input, and 0xFFFFFFF9 reads as -7. The room is measured against the
    // plaintext and not the blocks: 12 is refused, 13 is enough.
    const Case cases[] = {
        {"one byte", Bytes(1, 0), 64, -1, 0},
        {"three bytes", Bytes(3, 0), 64, -1, 0},
        {"blocks not whole", Bytes(good.begin() + 1, good.end()), 64, -1, 0},
        {"length of another block count", withLength(17), 64, -1, 0},
        {"length of one block too few", withLength(8), 64, -1, 0},
        {"negative length", withLength(0xFFFFFFF9U), 64, -1, 0},
        {"capacity below the length", good, 12, -1, 0},
        {"capacity of the length", good, 13, 13, 13},
        {"capacity inside the last block", good, 15, 13, 15},
        {"capacity for the whole blocks", good, 16, 13, 16},
        {"capacity beyond the blocks", good, 64, 13, 16},
        {"empty input", Bytes(), 64, 0, 0},
        {"only a zero length", Bytes(4, 0), 64, 0, 0},
    };
    for (const Case& c : cases) {
        Bytes out(64, 0xEE);
        EXPECT_EQ(render.DecryptBuf(c.input.data(), static_cast<unsigned int>(c.input.size()), out.data(), c.capacity),
                  c.result)
            << c.what;
        Bytes expected(64, 0xEE);
        // With capacity 15 the first 13 bytes are plaintext, the next two are zero fill, and from
        // offset 15 on the 0xEE marks must remain.
        if (c.result > 0) {
            std::copy(plain.begin(), plain.end(), expected.begin());
            std::fill(expected.begin() + 13, expected.begin() + static_cast<std::ptrdiff_t>(c.written), 0);
        }
        EXPECT_EQ(out, expected) << c.what;
    }
    // In place, with room for the plaintext alone: the transport's own way of calling.
    for (int id = 0; id <= 10; ++id) {
        TSessionRender keyed = keyedRender(id, kKey);
        // 21 is not a multiple of 8, 16 or 24, so for every id the last block is only partly
        // plaintext.
        const Bytes text = randomBytes(21, static_cast<unsigned>(id));
        Bytes buffer = encryptBuf(keyed, text);
        const std::size_t blocks = buffer.size() - 4;
        buffer.push_back(0x5A); // a guard right after the enciphered buffer
        ASSERT_EQ(keyed.DecryptBuf(buffer.data(), static_cast<unsigned int>(blocks + 4), nullptr, 21), 21) << id;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 21), text) << id;
        // The same key and text give the same buffer again, so a fresh one shows what the bytes
        // from 21 on were before deciphering.
        EXPECT_TRUE(std::equal(buffer.begin() + 21, buffer.begin() + static_cast<std::ptrdiff_t>(blocks),
                               encryptBuf(keyed, text).begin() + 21))
            << id << ": the rest of the last block is left as it was";
        EXPECT_EQ(buffer.back(), 0x5A) << id;
    }
    Bytes out(8, 0xEE);
    // An empty input produces 0 bytes, not even a length field.
    EXPECT_EQ(render.EncryptBuf(plain.data(), 0, out.data(), 8), 0);
    EXPECT_EQ(out, Bytes(8, 0xEE));
}

// ---- selection and keys ---------------------------------------------------------------------------------------

TEST(SessionRender, RcTwoIdsDifferOnlyInCuttingLongKeys)
{
    const Bytes plain = randomBytes(24, 3);
    for (std::size_t keyLength : {1U, 64U, 128U, 200U}) {
        const Bytes key = randomBytes(keyLength, static_cast<unsigned>(keyLength));
        TSessionRender id0 = keyedRender(0, key);
        TSessionRender id1 = keyedRender(1, key);
        EXPECT_EQ(encryptBuf(id0, plain), encryptBuf(id1, plain)) << "key length " << keyLength;
    }
    // Id 1 is given all 200 bytes and id 0 just the first 128; equal output shows that the rest
    // has no effect.
    const Bytes longKey = randomBytes(200, 4);
    TSessionRender full = keyedRender(1, longKey);
    TSessionRender cut = keyedRender(0, Bytes(longKey.begin(), longKey.begin() + 128));
    EXPECT_EQ(encryptBuf(full, plain), encryptBuf(cut, plain));
}

TEST(SessionRender, RefusedKeys)
{
    const Bytes key = randomBytes(16, 8);
    for (int id = 0; id <= 10; ++id) {
        TSessionRender render;
        render.SelectAlgo(id);
        EXPECT_FALSE(render.UpdateSessionKey(nullptr, 16)) << "id " << id;
        EXPECT_FALSE(render.UpdateSessionKey(key.data(), 0)) << "id " << id;
        EXPECT_FALSE(render.UpdateSessionKey(key.data(), -5)) << "id " << id;
        EXPECT_EQ(render.GetBlockSize(), 0);
        Bytes buffer(64, 0);
        EXPECT_EQ(render.EncryptBuf(buffer.data(), 8, nullptr, 64), -1) << "no cipher, no enciphering";
        EXPECT_EQ(render.DecryptBuf(buffer.data(), 12, nullptr, 64), -1);
        EXPECT_FALSE(render.EncryptBlock(buffer.data(), buffer.data()));
    }
    TSessionRender idea;
    idea.SelectAlgo(4);
    // IDEA refuses a key one byte short instead of filling it up as SM4 does. The id stays chosen
    // after the refusal, so a full key then works without another SelectAlgo.
    EXPECT_FALSE(idea.UpdateSessionKey(key.data(), 15));
    EXPECT_EQ(idea.GetBlockSize(), 0);
    EXPECT_TRUE(idea.UpdateSessionKey(key.data(), 16));

    // A keyed render loses its cipher with a new id until the next key.
    TSessionRender render = keyedRender(3, key);
    render.SelectAlgo(2);
    EXPECT_EQ(render.GetBlockSize(), 0);
}

TEST(SessionRender, BlowfishKeysBeyondWhatItReadsChangeNothing)
{
    // 70,000 is more than a short can hold, the type in which CBlowfish is given its key length.
    // Blowfish mixes the key into 18 subkeys of 4 bytes, so it can read no more than 72 bytes.
    const Bytes longKey = randomBytes(70000, 12);
    TSessionRender full = keyedRender(9, longKey);
    TSessionRender cut = keyedRender(9, Bytes(longKey.begin(), longKey.begin() + 72));
    const Bytes plain = randomBytes(16, 13);
    EXPECT_EQ(encryptBuf(full, plain), encryptBuf(cut, plain));
}

TEST(SessionRender, SingleBlocks)
{
    for (int id = 0; id <= 10; ++id) {
        TSessionRender render = keyedRender(id, kKey);
        const std::size_t b = static_cast<std::size_t>(render.GetBlockSize());
        const Bytes plain = randomBytes(b, static_cast<unsigned>(id));
        Bytes out(b, 0xEE);
        // Id 4 refuses single blocks although its buffer calls work; the calls return false and
        // leave the output alone.
        if (id == 4) {
            EXPECT_FALSE(render.EncryptBlock(plain.data(), out.data()));
            EXPECT_FALSE(render.DecryptBlock(plain.data(), out.data()));
            EXPECT_EQ(out, Bytes(b, 0xEE));
            continue;
        }
        ASSERT_TRUE(render.EncryptBlock(plain.data(), out.data())) << "id " << id;
        // The plaintext is exactly one block, and the format puts nothing in front of it, so the
        // buffer must begin with the single-block result.
        const Bytes buffer = encryptBuf(render, plain);
        EXPECT_EQ(out, Bytes(buffer.begin(), buffer.begin() + static_cast<long>(b)));
        Bytes back(b);
        ASSERT_TRUE(render.DecryptBlock(out.data(), back.data()));
        EXPECT_EQ(back, plain);
    }
}

TEST(SessionRender, UnknownIdsAndNames)
{
    const char* const other = "\xC6\xE4\xCB\xFC\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8";
    TSessionRender render;
    EXPECT_EQ(render.GetAlgo(), 0);
    // SelectAlgo accepts an id that has no cipher and reports success; the lack shows only when a
    // key is offered.
    EXPECT_TRUE(render.SelectAlgo(11));
    EXPECT_EQ(render.GetAlgo(), 11);
    EXPECT_FALSE(render.UpdateSessionKey(kKey.data(), 16));
    EXPECT_EQ(render.GetBlockSize(), 0);
    Bytes buffer(64, 0);
    // An unknown id gives 0 here, while a known id that has no key gives -1.
    EXPECT_EQ(render.EncryptBuf(buffer.data(), 8, nullptr, 64), 0);
    EXPECT_EQ(render.DecryptBuf(buffer.data(), 12, nullptr, 64), 0);
    EXPECT_STREQ(render.GetAlgoStr(), other);

    render.SelectAlgo(1);
    EXPECT_STREQ(render.GetAlgoStr(), "RC4\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8");
    render.SelectAlgo(10);
    EXPECT_STREQ(render.GetAlgoStr(), "SM4\xCB\xE3\xB7\xA8");
}

TEST(SessionRender, KeyTextAndKeyLengths)
{
    TSessionRender render;
    render.SelectAlgo(0);
    const unsigned char binary[] = {'a', 'b', 'c', 0, 'd', 'e'};
    // The readable text stops at the key's first zero byte, here after three of the six bytes.
    render.UpdateSessionKey(binary, 6);
    EXPECT_STREQ(render.PeekSessionKey(), "abc");
    const std::string longKey(200, 'x');
    render.UpdateSessionKey(longKey.data(), 200);
    EXPECT_EQ(std::string(render.PeekSessionKey()), std::string(128, 'x'));
    render.UpdateSessionKey(longKey.data(), 5); // no zero byte within the key: the text stops at its end
    EXPECT_STREQ(render.PeekSessionKey(), "xxxxx");
    // A refused key also clears the text of the one before it.
    render.UpdateSessionKey(nullptr, 5);
    EXPECT_STREQ(render.PeekSessionKey(), "");

    struct Case {
        unsigned char level, index;
        int length;
    };
    // Levels 4 and 255 give 16 here, whatever the index. For the lower levels the length is 8
    // doubled index times, up to 128: index 2 gives 32, and index 200 gives the same as 4.
    const Case cases[] = {{4, 0, 16}, {255, 4, 16}, {3, 0, 8}, {0, 1, 16}, {0, 2, 32}, {2, 3, 64}, {0, 4, 128}, {0, 200, 128}};
    for (const Case& c : cases) {
        // The casts make the two unsigned char values print as numbers and not as characters.
        EXPECT_EQ(TSessionRender::GetSessionKeyLen(c.level, c.index), c.length) << int(c.level) << "," << int(c.index);
    }
}

} // namespace
