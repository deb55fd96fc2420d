// Known answers and OpenSSL as oracle for the hashes and the hash selection by id. Ids 1 and 2 read their words in
// the opposite byte order from the standards; their oracle rebuilds the padded message in that order and runs
// OpenSSL's raw compression functions over it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "security/Md5.h"
#include "security/THashRender.h"
#include "security/TSHA1.h"
#include "security/smx/Sm3.h"
#include "tests/security/OpenSslProviders.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the high nibble first, in lowercase, so 0x0F becomes "0f". The expected digests in the
// tests are lowercase for the same reason: they are compared as text.
std::string hex(const unsigned char* p, std::size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// An empty vector may have a null data pointer; the length of 0 keeps the loop from touching it.
std::string hex(const Bytes& b)
{
    return hex(b.data(), b.size());
}

// Copies by the string's own length, so embedded zeros are kept and no terminator is added.
Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Takes the low byte of each generator output. The C++ standard fixes the mt19937 sequence, so a
// given seed and length name the same message on any platform.
Bytes randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& c : b) {
        c = static_cast<unsigned char>(gen());
    }
    return b;
}

// The digest of a message handed to the render in the given pieces.
Bytes renderDigest(int id, const std::vector<Bytes>& pieces)
{
    THashRender render;
    // This function returns a value, so it has to use EXPECT: the ASSERT macros return without one
    // and compile only in void functions.
    EXPECT_TRUE(render.SelectAlgo(id));
    for (const Bytes& piece : pieces) {
        EXPECT_TRUE(render.Update(piece.data(), static_cast<unsigned int>(piece.size())));
    }
    // The size is known only once an algorithm is selected, so the buffer is made after SelectAlgo
    // has run.
    Bytes digest(static_cast<std::size_t>(render.DigestSize()));
    EXPECT_TRUE(render.Final(digest.data()));
    return digest;
}

// Hands over the message in one Update. Ids 3 to 8 need this form, because a second Update
// replaces the first for them.
Bytes renderDigest(int id, const Bytes& message)
{
    return renderDigest(id, std::vector<Bytes>{message});
}

Bytes evpDigest(const char* name, const Bytes& message)
{
    keepOpenSslProviders();
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    // A missing algorithm is recorded as a failure, and the empty result then also differs from
    // any real digest in the caller's comparison.
    if (md == nullptr) {
        ADD_FAILURE() << "OpenSSL has no " << name;
        return {};
    }
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int len = 0;
    EVP_Digest(message.data(), message.size(), out.data(), &len, md, nullptr);
    EVP_MD_free(md);
    return out;
}

// Reverses the bytes of every 4-byte group.
Bytes swapWords(Bytes b)
{
    // 01 02 03 04 becomes 04 03 02 01, and a second pass restores it. One to three bytes left at
    // the end would stay as they are; the callers pass whole 64-byte blocks.
    for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
    return b;
}

// The message, 0x80, zeros to 56 mod 64, and room for two length words written by the caller.
Bytes padTo64(const Bytes& message)
{
    Bytes p = message;
    p.push_back(0x80);
    // A 55-byte message is 56 bytes long after the 0x80 and needs no zeros, giving one block in
    // total. A 56-byte message is 57 and gets zeros up to 120, giving two blocks.
    while (p.size() % 64 != 56) {
        p.push_back(0);
    }
    p.resize(p.size() + 8);
    return p;
}

// For 0x01020304 this writes 01 02 03 04 when bigEndian is set and 04 03 02 01 otherwise. Shifting
// the value makes the result independent of the host's byte order.
void putWord(unsigned char* p, std::uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (bigEndian ? 24 - 8 * i : 8 * i));
    }
}

// Hash id 1: MD5 with words read big-endian and the state written big-endian.
Bytes bigEndianMd5Oracle(const Bytes& message)
{
    Bytes p = padTo64(message);
    // The size is widened before the multiplication, so the bit count is computed in 64 bits even
    // where size_t is narrower.
    const std::uint64_t bits = std::uint64_t(message.size()) * 8;
    // Words 14 and 15 hold the bit count as values, low half first; read big-endian they are these bytes.
    putWord(&p[p.size() - 8], static_cast<std::uint32_t>(bits), true);
    putWord(&p[p.size() - 4], static_cast<std::uint32_t>(bits >> 32), true);
    // For "abc" the first four bytes, 61 62 63 80, turn into 80 63 62 61, which a little-endian
    // read takes as 0x61626380: the big-endian value of the original bytes.
    const Bytes q = swapWords(p); // OpenSSL's compression reads little-endian words
    MD5_CTX ctx;
    MD5_Init(&ctx);
    // The raw compression only updates the chaining state. Padding and length are already in the
    // data, so MD5_Final must not run, as it would add its own.
    for (std::size_t i = 0; i < q.size(); i += 64) {
        MD5_Transform(&ctx, &q[i]);
    }
    Bytes out(16);
    const std::uint32_t state[4] = {ctx.A, ctx.B, ctx.C, ctx.D};
    for (int i = 0; i < 4; ++i) {
        putWord(&out[4 * static_cast<std::size_t>(i)], state[i], true);
    }
    return out;
}

// Hash id 2: SHA-1 with words read little-endian and the state written little-endian.
Bytes littleEndianShaOracle(const Bytes& message)
{
    Bytes p = padTo64(message);
    const std::uint64_t bits = std::uint64_t(message.size()) * 8;
    // The high half goes first, as in standard SHA-1. For 24 bits the last word is written 18 00
    // 00 00, and swapWords turns it into 00 00 00 18, which OpenSSL reads as 24.
    putWord(&p[p.size() - 8], static_cast<std::uint32_t>(bits >> 32), false);
    putWord(&p[p.size() - 4], static_cast<std::uint32_t>(bits), false);
    const Bytes q = swapWords(p); // OpenSSL's compression reads big-endian words
    SHA_CTX ctx;
    SHA1_Init(&ctx);
    for (std::size_t i = 0; i < q.size(); i += 64) {
        SHA1_Transform(&ctx, &q[i]);
    }
    Bytes out(20);
    const std::uint32_t state[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
    for (int i = 0; i < 5; ++i) {
        // The standard writes these words big-endian; id 2 reverses the bytes within each word but
        // keeps the order of the words.
        putWord(&out[4 * static_cast<std::size_t>(i)], state[i], false);
    }
    return out;
}

// Id 0 falls to the default and gives an empty result, so MD2 must not be compared through here;
// its checks are the known answers and the cut test.
Bytes oracle(int id, const Bytes& message)
{
    switch (id) {
    case 1: return bigEndianMd5Oracle(message);
    case 2: return littleEndianShaOracle(message);
    case 3: return evpDigest("SHA1", message);
    case 4: return evpDigest("SHA224", message);
    case 5: return evpDigest("SHA256", message);
    case 6: return evpDigest("SHA384", message);
    case 7: return evpDigest("SHA512", message);
    case 8: return evpDigest("SM3", message);
    default: return {};
    }
}

// Lengths around every padding boundary of 64- and 128-byte blocks, and past DoSHA1's stack limit.
const std::size_t kLengths[] = {0, 1, 3, 55, 56, 57, 63, 64, 65, 111, 112, 113, 119, 120, 127, 128, 129, 439, 440, 1000, 4099};

// Anchors the digests to literal values, independently of the oracles. Ids 6 and 7 have no row
// here and are covered by the oracle comparison.
TEST(HashRender, KnownAnswers)
{
    struct Case {
        int id;
        std::string message;
        const char* digest;
    };
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Eight times ten digits make the 80-byte message that closes the RFC 1319 test suite.
    std::string digits;
    for (int i = 0; i < 8; ++i) {
        digits += "1234567890";
    }
    // 64 bytes fill one SM3 block exactly, so the padding has to go into a second block of its
    // own.
    std::string abcd16;
    for (int i = 0; i < 16; ++i) {
        abcd16 += "abcd";
    }
    const Case cases[] = {
        // RFC 1319
        {0, "", "8350e5a3e24c153df2275c9f80692773"},
        {0, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
        {0, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {0, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
        {0, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
        {0, alnum, "da33def2a42df13975352846c30338cd"},
        {0, digits, "d5976f79d83d3a0dc9806c3c66f3efd8"},
        // the byte orders peers use for ids 1 and 2
        {1, "abc", "142d0f234a271aa946ed858ff3a7af3e"},
        {1, "", "227b7f48d21283f63bc9bbc15b44ea1a"},
        {2, "abc", "3c15c2d697b44d24e3472b1773b8b636adf9ab5d"},
        {2, "", "1ef84498ecf608147d1332b9cfd7be33a318f5dc"},
        // FIPS 180-4 and GB/T 32905
        {3, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {4, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {5, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {8, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {8, abcd16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(renderDigest(c.id, bytesOf(c.message))), c.digest) << "id " << c.id << " \"" << c.message << '"';
    }
}

TEST(HashRender, AgreesWithOracleAtPaddingBoundaries)
{
    for (int id = 1; id <= 8; ++id) {
        // With 64-byte blocks, 55 bytes plus 0x80 and an 8-byte length fill one block, and 56 need
        // a second. With the 128-byte blocks of SHA-384 and SHA-512 and their 16-byte length, the
        // same step lies between 111 and 112.
        for (std::size_t n : kLengths) {
            // Ids stay below 10, so each pair of length and id has its own seed: length 55 with id
            // 3 gives 553.
            const Bytes message = randomBytes(n, static_cast<unsigned>(n * 10 + static_cast<std::size_t>(id)));
            EXPECT_EQ(hex(renderDigest(id, message)), hex(oracle(id, message))) << "id " << id << " length " << n;
        }
    }
}

// MD2 has no oracle: a message cut into pieces at every boundary must give the digest of the whole.
TEST(HashRender, AccumulatingIdsAreIndependentOfHowTheMessageIsCut)
{
    const Bytes message = randomBytes(150, 7);
    for (int id = 0; id <= 2; ++id) {
        const std::string whole = hex(renderDigest(id, message));
        // The first cut is at most 64 and the second at least 65, so the slices are always in
        // order and the middle piece is never empty. A second cut at 150 leaves the last piece
        // empty, which checks that a zero-length Update changes nothing.
        for (std::size_t cut1 : {std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(63), std::size_t(64)}) {
            for (std::size_t cut2 : {std::size_t(65), std::size_t(100), std::size_t(128), std::size_t(150)}) {
                const std::vector<Bytes> pieces = {Bytes(message.begin(), message.begin() + static_cast<long>(cut1)),
                                                   Bytes(message.begin() + static_cast<long>(cut1),
                                                         message.begin() + static_cast<long>(cut2)),
                                                   Bytes(message.begin() + static_cast<long>(cut2), message.end())};
                EXPECT_EQ(hex(renderDigest(id, pieces)), whole) << "id " << id << " cuts " << cut1 << "," << cut2;
            }
        }
    }
}

TEST(HashRender, SeveralUpdatesAccumulateOnlyForIdsZeroToTwo)
{
    for (int id = 0; id <= 8; ++id) {
        const Bytes twoPieces = renderDigest(id, std::vector<Bytes>{bytesOf("ab"), bytesOf("c")});
        // For ids 3 to 8 the last Update stands alone, so "ab" followed by "c" must give the
        // digest of "c". A caller has to pass those ids the complete message at once.
        const Bytes expected = renderDigest(id, bytesOf(id <= 2 ? "abc" : "c"));
        EXPECT_EQ(hex(twoPieces), hex(expected)) << "id " << id;
    }
}

TEST(HashRender, FinalLeavesTheRenderReadyForTheNextMessage)
{
    for (int id = 0; id <= 8; ++id) {
        THashRender render;
        ASSERT_TRUE(render.SelectAlgo(id));
        Bytes first(static_cast<std::size_t>(render.DigestSize()));
        Bytes second(first.size());
        // The length of 21 includes the literal's terminating zero. This message only has to leave
        // state behind that would spoil the next digest if Final did not clear it.
        ASSERT_TRUE(render.Update("some earlier message", 21));
        ASSERT_TRUE(render.Final(first.data()));
        // There is no second SelectAlgo: the selection must survive Final, and the result must
        // equal that of a fresh render.
        ASSERT_TRUE(render.Update("abc", 3));
        ASSERT_TRUE(render.Final(second.data()));
        EXPECT_EQ(hex(second), hex(renderDigest(id, bytesOf("abc")))) << "id " << id;
    }
}

TEST(HashRender, SizesAndNames)
{
    // Both tables are indexed by id, so an entry's position matters.
    const int sizes[] = {16, 16, 20, 20, 28, 32, 48, 64, 32};
    const char* const names[] = {"MD2", "MD5", "SHA", "SHA1(160)", "SHA-224", "SHA-256", "SHA-384", "SHA-512", "SM3"};
    for (int id = 0; id <= 8; ++id) {
        THashRender render;
        render.SelectAlgo(id);
        EXPECT_EQ(render.DigestSize(), sizes[id]) << "id " << id;
        EXPECT_EQ(render.GetAlgo(), id);
        // The bytes after "Hash" are written as escapes, so the comparison does not depend on the
        // encoding of the source file.
        EXPECT_EQ(std::string(render.GetAlgoStr()), std::string(names[id]) + " Hash\xCB\xE3\xB7\xA8") << "id " << id;
    }
}

TEST(HashRender, UnknownIdsAndNoSelection)
{
    const char* const other = "\xC6\xE4\xCB\xFC\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8";
    unsigned char digest[64] = {};
    THashRender fresh;
    // GetAlgo gives 0 both here and for a selected MD2, so it cannot tell whether a choice was
    // made; DigestSize can, as it stays 0 until then.
    EXPECT_EQ(fresh.GetAlgo(), 0);
    EXPECT_STREQ(fresh.GetAlgoStr(), other); // id 0, but no algorithm chosen yet
    EXPECT_FALSE(fresh.Update("abc", 3));
    EXPECT_FALSE(fresh.Final(digest));
    EXPECT_EQ(fresh.DigestSize(), 0);

    for (int id : {9, -1}) {
        THashRender render;
        // A valid id is selected first to show that a refused one drops the earlier choice instead
        // of keeping it. GetAlgo still reports the refused id.
        ASSERT_TRUE(render.SelectAlgo(5));
        EXPECT_FALSE(render.SelectAlgo(id));
        EXPECT_EQ(render.GetAlgo(), id);
        EXPECT_EQ(render.DigestSize(), 0);
        EXPECT_STREQ(render.GetAlgoStr(), other);
        EXPECT_FALSE(render.Update("abc", 3));
        EXPECT_FALSE(render.Final(digest));
    }
}

// Refusal is a null return: for null data, an output buffer below 20 bytes, a length close to
// INT_MAX or a negative one. The oversized length comes with a 3-byte literal, so it has to be
// refused before any data is read. Success returns the output pointer itself.
TEST(Sha1, DoSHA1RefusesWhatItCannotHash)
{
    unsigned char out[20];
    EXPECT_EQ(TSHA1::DoSHA1(nullptr, 3, out, 20), nullptr);
    EXPECT_EQ(TSHA1::DoSHA1("abc", 3, out, 19), nullptr);
    EXPECT_EQ(TSHA1::DoSHA1("abc", INT_MAX - 7, out, 20), nullptr);
    EXPECT_EQ(TSHA1::DoSHA1("abc", -1, out, 20), nullptr);
    ASSERT_EQ(TSHA1::DoSHA1("abc", 3, out, 20), out);
    EXPECT_EQ(hex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Md5, TextAndRecordForms)
{
    // Room for 32 hex digits and the terminating zero.
    char text[33];
    kiv::MD5_Buffer("", 0, text);
    EXPECT_STREQ(text, "d41d8cd98f00b204e9800998ecf8427e");
    kiv::MD5_Buffer("abc", 3, text);
    EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");
    kiv::MD5_String("message digest", text);
    EXPECT_STREQ(text, "f96b697d7cb7938d525a2f31aaf161d0");
    kiv::MD5_Buffer("abc", 3, nullptr); // nothing to write to, nothing written

    tagMD5BIN bin;
    // The record is filled with 0xAA beforehand, so zeros afterwards prove that the call wrote
    // them.
    std::memset(&bin, 0xAA, sizeof(bin));
    // A length of 0 gives an all-zero record here, whereas MD5_Buffer above returns the true MD5
    // of an empty message for the same length.
    kiv::MD5Bin_Buffer("abc", 0, &bin);
    EXPECT_EQ(hex(bin.m_cbDigest, 16), std::string(32, '0'));
    std::memset(&bin, 0xAA, sizeof(bin));
    kiv::MD5Bin_Buffer(nullptr, 5, &bin);
    EXPECT_EQ(hex(bin.m_cbDigest, 16), std::string(32, '0'));
    // The string form does hash an empty string; just a null pointer gives zeros. The record still
    // holds this digest at the next call, so it needs no new fill.
    kiv::MD5Bin_String("", &bin);
    EXPECT_EQ(hex(bin.m_cbDigest, 16), "d41d8cd98f00b204e9800998ecf8427e");
    kiv::MD5Bin_String(nullptr, &bin);
    EXPECT_EQ(hex(bin.m_cbDigest, 16), std::string(32, '0'));

    tagMD5BIN a;
    tagMD5BIN b;
    kiv::MD5Bin_String("abc", &a);
    kiv::MD5Bin_Buffer("abc", 3, &b);
    EXPECT_TRUE(kiv::IsMD5BinMatch(&a, &b));
    kiv::MD5Bin_String("abd", &b);
    EXPECT_FALSE(kiv::IsMD5BinMatch(&a, &b));
    // A null on either side is a mismatch, and so are two nulls.
    EXPECT_FALSE(kiv::IsMD5BinMatch(&a, nullptr));
    EXPECT_FALSE(kiv::IsMD5BinMatch(nullptr, &a));
    EXPECT_FALSE(kiv::IsMD5BinMatch(nullptr, nullptr));
}

TEST(Md5, ContextAgreesWithOracleForAnyCut)
{
    for (std::size_t n : kLengths) {
        const Bytes message = randomBytes(n, static_cast<unsigned>(n));
        // Lengths 0 and 1 make the first piece empty, and 64 is split into 21 and 43, so the
        // second Update has to complete a partly filled block.
        const std::size_t cut = n / 3;
        kiv::tagMD5CONTEXT ctx;
        kiv::MD5_Init(&ctx);
        kiv::MD5_Update(&ctx, message.data(), static_cast<unsigned int>(cut));
        kiv::MD5_Update(&ctx, message.data() + cut, static_cast<unsigned int>(n - cut));
        unsigned char digest[16];
        // The digest comes first here, while SM3_Final_byte below takes the context first.
        kiv::MD5_Final(digest, &ctx);
        EXPECT_EQ(hex(digest, 16), hex(evpDigest("MD5", message))) << "length " << n;
    }
}

TEST(Sm3, ContextAndOneCallForms)
{
    for (std::size_t n : kLengths) {
        const Bytes message = randomBytes(n, static_cast<unsigned>(n + 99));
        const std::string expected = hex(evpDigest("SM3", message));
        kiv::tagSM3CONTEXT ctx;
        kiv::SM3_Init(&ctx);
        // Cuts just past the middle and caps the result at n: length 0 gives 0, length 1 puts
        // everything in the first piece, and length 127 cuts at 64, exactly one block.
        const std::size_t cut = n / 2 + 1 > n ? n : n / 2 + 1;
        kiv::SM3_Update(&ctx, message.data(), static_cast<unsigned int>(cut));
        kiv::SM3_Update(&ctx, message.data() + cut, static_cast<unsigned int>(n - cut));
        unsigned char bytes[32];
        kiv::SM3_Final_byte(&ctx, bytes);
        EXPECT_EQ(hex(bytes, 32), expected) << "length " << n;

        std::uint32_t words[8];
        kiv::SM3_hash(message.data(), static_cast<unsigned int>(n), words);
        unsigned char fromWords[32];
        for (int i = 0; i < 8; ++i) {
            // SM3_hash returns the digest as word values; writing them big-endian gives the
            // standard byte order on any host.
            putWord(fromWords + 4 * i, words[i], true);
        }
        EXPECT_EQ(hex(fromWords, 32), expected) << "length " << n;
    }
}

} // namespace

// The hashes run block by block over the caller's bytes: every start address, every length around the block and
// padding edges, messages far longer than a block, and (for the accumulating id) pieces that cut blocks anywhere
// must give the oracle's digest.
TEST(HashRender, BlockByBlockAtAnyAddressLengthAndCut)
{
    struct Case {
        std::size_t length;
        std::size_t offset; // of the message inside a larger buffer
        std::size_t piece;  // size of the pieces handed to Update (accumulating ids only)
    };
    const Case cases[] = {
        {0, 1, 1},      {1, 3, 1},      {55, 1, 7},     {56, 2, 64},    {63, 3, 65},
        {64, 1, 63},    {65, 2, 3},     {119, 3, 64},   {120, 1, 1},    {128, 0, 127},
        {439, 1, 13},   {440, 2, 440},  {441, 3, 100},  {4096, 1, 4095}, {65537, 3, 4097},
    };
    for (const Case& c : cases) {
        // The buffer ends exactly where the message ends, so reading past the message also leaves
        // the vector's contents.
        const Bytes buffer = randomBytes(c.length + c.offset, static_cast<unsigned>(c.length + 31 * c.offset));
        // The oracle gets a copy that starts at the beginning of its own vector, so the offset
        // affects just the code under test.
        const Bytes message(buffer.begin() + static_cast<std::ptrdiff_t>(c.offset), buffer.end());
        for (int id : {2, 3, 4, 5, 8}) {
            THashRender render;
            ASSERT_TRUE(render.SelectAlgo(id));
            Bytes digest(static_cast<std::size_t>(render.DigestSize()));
            if (id == 2) {
                // The last piece is cut to what remains: 65 bytes in pieces of 3 take 22 calls,
                // the last with 2 bytes. Length 0 makes no call at all, so Final must then give
                // the digest of an empty message.
                for (std::size_t at = 0; at < c.length; at += c.piece)
                    render.Update(buffer.data() + c.offset + at, static_cast<unsigned>(std::min(c.piece, c.length - at)));
            } else {
                // Even the 65537-byte message goes in one call, since cutting it would leave the
                // digest of the last piece for these ids.
                render.Update(buffer.data() + c.offset, static_cast<unsigned>(c.length));
            }
            render.Final(digest.data());
            EXPECT_EQ(hex(digest), hex(oracle(id, message)))
                << "id " << id << " length " << c.length << " offset " << c.offset << " pieces " << c.piece;
        }
        unsigned char direct[20];
        // Runs the one-call SHA-1 on the same unaligned bytes; its answer must match the oracle of
        // id 3, including for length 0, where the pointer is not null.
        ASSERT_EQ(TSHA1::DoSHA1(buffer.data() + c.offset, static_cast<int>(c.length), direct, 20), direct);
        EXPECT_EQ(hex(direct, 20), hex(oracle(3, message))) << "length " << c.length << " offset " << c.offset;
    }
}
