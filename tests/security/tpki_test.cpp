// The public-key layer: size tables, the type-0 buffer format, round trips of every type and index through the
// buffer operations and the signature functions, refusals that leave the caller's buffer alone, and the client
// key-pair cache.
#include "security/PkiSettings.h"
#include "security/THashRender.h"
#include "security/TPKI.h"
#include "security/TRsa1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Takes a copy of the current settings when it is built and puts it back when its scope ends,
// whichever way that happens. Build it before changing a setting, or the changed value is what
// gets restored.
struct SettingsGuard {
    tagPKISETTINGS saved = GetPkiSettings();
    ~SettingsGuard() { SetPkiSettings(saved); }
};

// Both records start out zeroed; a test below relies on this to show that a refused generation has
// written no key size.
struct Pair {
    tagPUBLICKEY pub{};
    tagPRIVATEKEY priv{};
};

// One pair per type and index for the whole suite; type-0 sizes below the default minimum are made with the
// minimum lowered for the moment.
const Pair* pairOf(int type, int index)
{
    // Map entries do not move when others are added, so the pointers handed out stay valid for
    // later tests. Tests share these pairs and must not change them, which the const result
    // enforces.
    static std::map<std::pair<int, int>, Pair> pairs;
    static std::map<std::pair<int, int>, bool> made;
    const auto key = std::make_pair(type, index);
    // A failed generation is remembered too, so later requests for that pair return null without
    // another attempt.
    if (made.find(key) == made.end()) {
        SettingsGuard guard;
        tagPKISETTINGS s = GetPkiSettings();
        s.nType0MinBits = 128;
        SetPkiSettings(s);
        Pair& p = pairs[key];
        made[key] = TPKI::GenerateKeysEx(&p.pub, &p.priv, type, index, 0, 0) == 0;
    }
    return made[key] ? &pairs[key] : nullptr;
}

// Reads the first four bytes of a type-0 record as its modulus size in bits. The copy avoids any
// demand on the alignment of the record.
std::uint32_t recordBits(const void* record)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, record, 4);
    return bits;
}

// Gives n bytes running from a to z over and over. Each byte is below 0x80, so a full block stays
// below any modulus of the same length whose top bit is set, and none is zero, so data cannot be
// mistaken for zero fill.
Bytes letters(int n)
{
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        b[static_cast<size_t>(i)] = static_cast<unsigned char>('a' + i % 26);
    }
    return b;
}

} // namespace

TEST(PkiSizes, TablesByTypeAndIndex)
{
    EXPECT_EQ(TPKI::KeyIndex2Bits(0, 4), 1024);
    // An index past the end of the row gives a default instead of an error: 512 for type 0, and
    // below 224 for type 2. Type 1 has a longer row, so 6 is still a real index there.
    EXPECT_EQ(TPKI::KeyIndex2Bits(0, 5), 512);
    EXPECT_EQ(TPKI::KeyIndex2Bits(1, 6), 4096);
    EXPECT_EQ(TPKI::KeyIndex2Bits(3, 1), 193);
    EXPECT_EQ(TPKI::KeyIndex2Bits(2, 9), 224);
    EXPECT_EQ(TPKI::KeyIndex2Bits(7, 3), 768); // other types use the row of type 0
    int index = -1;
    // A size that is not in the table yields a default size with its index, and not the nearest
    // entry: for type 3 a request for 1 gives 256, although the table also has 193.
    EXPECT_EQ(TPKI::ValidKeyBits(2, 200, &index), 224);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(TPKI::ValidKeyBits(1, 2048, &index), 2048);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(TPKI::ValidKeyBits(3, 1, &index), 256);
    EXPECT_EQ(index, 2);
    // The second argument may be a size in bits or already an index: both 768 and 3 give 3. A
    // number that is neither gives -1.
    EXPECT_EQ(TPKI::GuessKeyIndex(0, 768), 3);
    EXPECT_EQ(TPKI::GuessKeyIndex(0, 3), 3);
    EXPECT_EQ(TPKI::GuessKeyIndex(0, 100), -1);
    EXPECT_EQ(TPKI::GuessKeyIndex(3, 256), 2);
    // The last argument selects the public record when true and the private one when false.
    EXPECT_EQ(TPKI::CalcKeyLen(0, 2, true), 260);
    EXPECT_EQ(TPKI::CalcKeyLen(0, 2, false), 708);
    EXPECT_EQ(TPKI::CalcKeyLen(1, 4, true), 137);
    EXPECT_EQ(TPKI::CalcKeyLen(2, 2, true), 103);
    EXPECT_EQ(TPKI::CalcKeyLen(3, 1, false), 35);
}

TEST(PkiType0, KeySizesFollowTheMappingAndTheMinimum)
{
    const Pair* p768 = pairOf(0, 3);
    ASSERT_NE(p768, nullptr);
    EXPECT_EQ(recordBits(&p768->pub), 768U);
    EXPECT_EQ(TPKI::CalcRSA1BlockLen(&p768->pub, true), 96);

    Pair p;
    // 100 bits is no table size, so it maps to the default of 512. 128 is a table size and stays
    // as it is, which lets the minimum refuse it below.
    ASSERT_EQ(TPKI::GenerateKeys(&p.pub, &p.priv, 0, 100, 0), 0);
    EXPECT_EQ(recordBits(&p.pub), 512U);
    // 128 is in the table but below the minimum of the settings.
    Pair small;
    EXPECT_EQ(TPKI::GenerateKeys(&small.pub, &small.priv, 0, 128, 0), RE_MODULUS_LEN);
    EXPECT_EQ(recordBits(&small.pub), 0U);
}

TEST(PkiType0, BufferFormatAndItsRefusals)
{
    const Pair* p = pairOf(0, 2); // 512 bits
    ASSERT_NE(p, nullptr);
    Bytes buf(200, 0);
    const Bytes plain = letters(100);
    std::memcpy(buf.data(), plain.data(), 100);
    // A 512-bit key works on 64-byte blocks: 100 bytes take two blocks, and four length bytes
    // follow, so 2 * 64 + 4 = 132.
    EXPECT_EQ(TPKI::PublicBuf(0, buf.data(), 100, 131, &p->pub), -1); // needs 132
    EXPECT_EQ(std::memcmp(buf.data(), plain.data(), 100), 0);
    ASSERT_EQ(TPKI::PublicBuf(0, buf.data(), 100, 200, &p->pub), 132);
    // The plain length 100 is 0x64, stored with its low byte first after the blocks.
    EXPECT_EQ(Bytes(buf.begin() + 128, buf.begin() + 132), (Bytes{0x64, 0, 0, 0}));
    const Bytes cipher(buf.begin(), buf.begin() + 132);

    // Without the four length bytes 127 or 129 would remain, neither of them a multiple of 64.
    for (int len : {131, 133}) {
        Bytes b(cipher);
        b.resize(200);
        EXPECT_EQ(TPKI::PrivateBuf(0, b.data(), len, 200, &p->priv), -1) << len;
    }
    Bytes capped(cipher);
    EXPECT_EQ(TPKI::PrivateBuf(0, capped.data(), 132, 99, &p->priv), -1); // L above the capacity
    EXPECT_EQ(TPKI::PrivateBuf(0, buf.data(), 132, 200, &p->priv), 100);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 100), plain);

    unsigned char four[4] = {0, 0, 0, 0};
    // A length field alone is valid when it says 0. Saying 5 with no block to hold the data is
    // refused.
    EXPECT_EQ(TPKI::PrivateBuf(0, four, 4, 4, &p->priv), 0);
    unsigned char lying[4] = {5, 0, 0, 0};
    EXPECT_EQ(TPKI::PrivateBuf(0, lying, 4, 4, &p->priv), -1);
    EXPECT_EQ(TPKI::PublicBuf(0, buf.data(), 0, 200, &p->pub), -1);

    // Whatever follows the data in the caller's buffer, the last block is completed with zeros.
    Bytes garbage(200, 0xA5);
    std::memcpy(garbage.data(), plain.data(), 100);
    ASSERT_EQ(TPKI::PublicBuf(0, garbage.data(), 100, 200, &p->pub), 132);
    // The result can be compared with cipher because type 0 uses no random padding: the same input
    // and key give the same bytes.
    EXPECT_EQ(Bytes(garbage.begin(), garbage.begin() + 132), cipher);

    // A block not below the modulus refuses the whole operation and leaves the buffer.
    Bytes high(200, 0);
    // The first 64 bytes of FF form 2^512 - 1, which no 512-bit modulus exceeds.
    std::memset(high.data(), 0xFF, 70);
    const Bytes before = high;
    EXPECT_EQ(TPKI::PublicBuf(0, high.data(), 70, 200, &p->pub), -1);
    EXPECT_EQ(high, before);
    Bytes forged(cipher);
    // The first block is still good, so this fails only if nothing is written back before the last
    // block has been checked.
    std::memset(forged.data() + 64, 0xFF, 64); // second block raised above the modulus
    forged.resize(200);
    const Bytes forgedBefore = forged;
    EXPECT_EQ(TPKI::PrivateBuf(0, forged.data(), 132, 200, &p->priv), -1);
    EXPECT_EQ(forged, forgedBefore);
}

TEST(PkiLayer, EveryTypeAndIndexRoundTrips)
{
    for (int type = 0; type <= 4; ++type) {
        // Type 1 has seven key sizes, the other types five.
        const int count = type == 1 ? 7 : 5;
        for (int index = 0; index < count; ++index) {
            SCOPED_TRACE("type " + std::to_string(type) + " index " + std::to_string(index));
            const Pair* p = pairOf(type, index);
            if (type == 1 && index < 2) {
                // libcrypto makes no RSA key below 512 bits.
                EXPECT_EQ(p, nullptr);
                continue;
            }
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(TPKI::VerifyKeyPair(type, &p->pub, &p->priv));

            const Bytes text = letters(61);
            Bytes buf(4096, 0);
            std::memcpy(buf.data(), text.data(), text.size());
            const int n = TPKI::PublicBuf(type, buf.data(), 61, 4096, &p->pub);
            ASSERT_GT(n, 0);
            // The same buffer serves as input and output in both directions; n is the ciphertext
            // length, and the return value is the length of the recovered text.
            EXPECT_EQ(TPKI::PrivateBuf(type, buf.data(), n, 4096, &p->priv), 61);
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 61), text);

            // -1 signs the data itself with no digest; 1 and 7 select hash algorithms.
            for (int hash : {-1, 1, 7}) {
                Bytes sig(4096);
                const int s = PKI_GenerateSignature(text.data(), 61, sig.data(), 4096, type, &p->priv, hash, true);
                ASSERT_GT(s, 0) << hash;
                EXPECT_TRUE(PKI_VerifySignature(text.data(), 61, sig.data(), s, type, &p->pub, hash, true));
                Bytes changed = text;
                changed[7] ^= 1;
                EXPECT_FALSE(PKI_VerifySignature(changed.data(), 61, sig.data(), s, type, &p->pub, hash, true));
                // The second pair of functions swaps the keys: the signature is made with the
                // public key and checked with the private one. The client key exchange depends on
                // this direction.
                const int s2 = PKI_GenerateSignature2(text.data(), 61, sig.data(), 4096, type, &p->pub, hash, false);
                ASSERT_GT(s2, 0) << hash;
                EXPECT_TRUE(PKI_VerifySignature2(text.data(), 61, sig.data(), s2, type, &p->priv, hash, false));
            }
        }
    }
    // The first mismatch differs in size. The next two compare keys of equal size from separate
    // generations, so the numbers themselves have to be compared.
    EXPECT_FALSE(TPKI::VerifyKeyPair(0, &pairOf(0, 2)->pub, &pairOf(0, 3)->priv));
    Pair other;
    ASSERT_EQ(TPKI::GenerateKeysEx(&other.pub, &other.priv, 2, 2, 0, 0), 0);
    EXPECT_FALSE(TPKI::VerifyKeyPair(2, &pairOf(2, 2)->pub, &other.priv));
    ASSERT_EQ(TPKI::GenerateKeysEx(&other.pub, &other.priv, 0, 2, 0, 0), 0);
    EXPECT_FALSE(TPKI::VerifyKeyPair(0, &pairOf(0, 2)->pub, &other.priv));
}

TEST(PkiLayer, RefusalsLeaveTheBufferAlone)
{
    const Pair* p = pairOf(3, 1);
    ASSERT_NE(p, nullptr);
    Bytes buf(256, 0);
    std::memcpy(buf.data(), "session key", 11);
    const Bytes before = buf;
    // SM2 adds 97 bytes: 108 do not fit in 100.
    EXPECT_EQ(TPKI::PublicBuf(3, buf.data(), 11, 100, &p->pub), -1);
    EXPECT_EQ(buf, before);
    // The exact size, 11 + 97 = 108, is enough.
    EXPECT_EQ(TPKI::PublicBuf(3, buf.data(), 11, 108, &p->pub), 108);
    // Types outside 0 to 4 are refused here, whereas KeyIndex2Bits falls back to the row of type
    // 0.
    EXPECT_EQ(TPKI::PublicBuf(5, buf.data(), 11, 256, &p->pub), -1);
    EXPECT_EQ(TPKI::PublicBuf(-1, buf.data(), 11, 256, &p->pub), -1);
    EXPECT_EQ(TPKI::PrivateBuf(5, buf.data(), 11, 256, &p->priv), -1);
}

TEST(PkiSignature, SignedTextsAndRefusals)
{
    const Pair* p = pairOf(0, 2);
    ASSERT_NE(p, nullptr);
    const unsigned char data[3] = {0x01, 0xAB, 0xFF};
    Bytes sig(1024);
    // Signs the three bytes, then undoes the signature with the public key to reveal the text that
    // was really signed. A failed recovery gives an empty string, which matches none of the
    // expected texts.
    auto textOf = [&](int hash, bool hex) {
        const int s = PKI_GenerateSignature(data, 3, sig.data(), 1024, 0, &p->priv, hash, hex);
        EXPECT_GT(s, 0);
        Bytes b(sig.begin(), sig.begin() + s);
        b.resize(1024);
        const int n = TPKI::PublicBuf2(0, b.data(), s, 1024, &p->pub);
        return std::string(b.begin(), b.begin() + (n < 0 ? 0 : n));
    };
    // Without a hash the flag decides between upper-case hex and the raw bytes. With a hash the
    // signed text is the digest in hex under either flag value, as the two checks further down
    // show.
    EXPECT_EQ(textOf(-1, true), "01ABFF");
    EXPECT_EQ(textOf(-1, false), std::string("\x01\xAB\xFF"));
    THashRender md5;
    md5.SelectAlgo(1);
    md5.Update(data, 3);
    unsigned char digest[16];
    md5.Final(digest);
    std::string hex;
    for (unsigned char c : digest) {
        hex += "0123456789ABCDEF"[c >> 4];
        hex += "0123456789ABCDEF"[c & 15];
    }
    EXPECT_EQ(textOf(1, false), hex);
    EXPECT_EQ(textOf(1, true), hex);

    // The signature functions report failure as 0, not as the -1 of the buffer operations.
    EXPECT_EQ(PKI_GenerateSignature(data, 3, nullptr, 1024, 0, &p->priv, 1, false), 0);
    EXPECT_EQ(PKI_GenerateSignature(data, 3, sig.data(), 0, 0, &p->priv, 1, false), 0);
    // The digest is 32 hex characters, which fit in one 64-byte block; with the four length bytes
    // that makes 68.
    EXPECT_EQ(PKI_GenerateSignature(data, 3, sig.data(), 67, 0, &p->priv, 1, false), 0); // needs 68
    EXPECT_EQ(PKI_GenerateSignature(data, 3, sig.data(), 1024, 0, nullptr, 1, false), 0);
    EXPECT_FALSE(PKI_VerifySignature(data, 3, sig.data(), 0, 0, &p->pub, 1, false));
    EXPECT_FALSE(PKI_VerifySignature(data, 3, nullptr, 68, 0, &p->pub, 1, false));
    EXPECT_FALSE(PKI_VerifySignature(data, 3, sig.data(), 68, 0, nullptr, 1, false));
}

TEST(PkiClientKeyExchange, PairsAreCachedByTypeAndIndex)
{
    const Pair* server = pairOf(0, 4);
    ASSERT_NE(server, nullptr);
    Pair first, second, third;
    Bytes sig(1024);
    int len = 0;
    ASSERT_TRUE(PKI_ClientKeyExchange(0, 2, &server->pub, sig.data(), 1024, 7, &first.pub, &first.priv, &len));
    // The client signs its new public record with the server's public key, so the check takes the
    // server's private key. The 260 bytes are the size of a type-0 public record.
    EXPECT_TRUE(PKI_VerifySignature2(first.pub.cbData, 260, sig.data(), len, 0, &server->priv, 7, true));
    ASSERT_TRUE(PKI_ClientKeyExchange(0, 2, &server->pub, sig.data(), 1024, 7, &second.pub, &second.priv, &len));
    // The second call must hand out the cached pair, which two separate generations would not
    // reproduce. 708 is the size of the private record.
    EXPECT_EQ(std::memcmp(&first.pub, &second.pub, 260), 0);
    EXPECT_EQ(std::memcmp(&first.priv, &second.priv, 708), 0);
    ASSERT_TRUE(PKI_ClientKeyExchange(0, 3, &server->pub, sig.data(), 1024, 7, &third.pub, &third.priv, &len));
    EXPECT_NE(std::memcmp(&first.pub, &third.pub, 260), 0);
    EXPECT_EQ(recordBits(&third.pub), 768U);

    EXPECT_FALSE(PKI_ClientKeyExchange(0, 2, nullptr, sig.data(), 1024, 7, &first.pub, &first.priv, &len));
    EXPECT_FALSE(PKI_ClientKeyExchange(0, 2, &server->pub, nullptr, 1024, 7, &first.pub, &first.priv, &len));
    EXPECT_FALSE(PKI_ClientKeyExchange(0, 2, &server->pub, sig.data(), 1024, 7, nullptr, &first.priv, &len));
    // No room for the signature: no success.
    EXPECT_FALSE(PKI_ClientKeyExchange(0, 2, &server->pub, sig.data(), 10, 7, &first.pub, &first.priv, &len));
}
