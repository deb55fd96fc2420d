/*
 * Tests the codecs for field values one by one and then as the dataset combines them. Small
 * helpers size the buffers for escaping and base64, and CodecFixture runs IXTryEncode and IXDecode
 * with switches for enciphering, base64 and code page. Fixed tables pin the exact text, while the
 * search and the cipher are compared with a plain loop and with libcrypto. Random values then go
 * through encode and decode under each mix of switches, and from several threads at once.
 */
#include "ix/CIXBlowfish.h"
#include "ix/CIXCommon.h"
#include "ix/IXCodec.h"
#include "ix/TraceCapture.h"
#include "tests/security/OpenSslProviders.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <random>
#include <thread>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes B(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

std::string Escape(const Bytes& value)
{
    // At worst each byte becomes a two-character escape, and the encoder also wants room for a
    // terminator.
    std::vector<char> out(value.size() * 2 + 1);
    const int n = ASE_ESCAPE_Encode(value.data(), static_cast<uint32_t>(value.size()), out.data(),
                                    static_cast<int>(out.size()));
    return n < 0 ? "<fail>" : std::string(out.data(), static_cast<size_t>(n));
}

int Unescape(const std::string& text, Bytes& out)
{
    // Decoding does not lengthen a text, so its own size is enough room. After a failure out keeps
    // this working size, so check the result before reading it.
    out.assign(text.size() + 1, 0);
    const int n = ASE_ESCAPE_Decode(text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()));
    if (n >= 0)
        out.resize(static_cast<size_t>(n));
    return n;
}

std::string Base64(const Bytes& value)
{
    // Three bytes become four characters, and a short last group still takes four. Twice the size
    // plus 8 covers that and the terminator, also for one byte (5 of 10).
    std::vector<char> out(value.size() * 2 + 8);
    const int n = ASE_UU_Encode(value.data(), static_cast<uint32_t>(value.size()), out.data(),
                                static_cast<int>(out.size()));
    return n < 0 ? "<fail>" : std::string(out.data(), static_cast<size_t>(n));
}

int Unbase64(const std::string& text, Bytes& out)
{
    out.assign(text.size() + 4, 0);
    const int n = ASE_UU_Decode(text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()));
    if (n >= 0)
        out.resize(static_cast<size_t>(n));
    return n;
}

// A dataset only for its codec, optionally in hex-escape mode and bound to a dictionary with two code pages.
struct CodecFixture {
    explicit CodecFixture(bool hexEscape = false, uint32_t dictPage = 936, uint32_t localPage = 936)
        : dict(), ds(&dict, static_cast<CWtCache*>(nullptr))
    {
        dict.m_nDictCodePage = dictPage;
        dict.m_nLocalCodePage = localPage;
        if (hexEscape)
            ds.ModifyToDo(IXTODO_HEXESCAPE, 0);
    }
    std::string Encode(const Bytes& value, bool encrypt, bool base64, bool codePage = false)
    {
        // Enciphering adds a two-byte length and zero padding up to a multiple of eight, and
        // escaping may then double each byte. Four times the size plus 64 holds both, so a
        // "<fail>" here does not come from a lack of room.
        std::vector<char> out(value.size() * 4 + 64);
        unsigned int length = 0, needed = 0, error = 0;
        if (!ds.IXTryEncode(value.data(), static_cast<unsigned short>(value.size()), encrypt, base64, codePage,
                            out.data(), static_cast<unsigned>(out.size()), length, needed, error))
            return "<fail>";
        return std::string(out.data(), length);
    }
    bool Decode(const std::string& text, bool decrypt, bool base64, Bytes& out, unsigned short room = 60000,
                bool codePage = false)
    {
        // room is the capacity told to the decoder, so a test can make it smaller than the value.
        out.assign(room, 0);
        unsigned short length = 0;
        const bool ok = ds.IXDecode(text.data(), static_cast<unsigned>(text.size()), decrypt, base64, codePage,
                                    out.data(), room, length);
        // A failed decode leaves out empty, so bytes written before the failure cannot be taken
        // for a result.
        out.resize(ok ? length : 0);
        return ok;
    }
    // Must stay above ds: members are built in this order and destroyed in reverse, so the
    // dictionary outlives the dataset that was given its address.
    CIXDict dict;
    CIXCommon ds;
};

} // namespace

TEST(IxEscape, TableOfBytes)
{
    // Each row is checked in both directions. The bytes 0x00 to 0x0F, the bar and the backslash
    // become pairs, while 0x10, 0x1F and bytes with the high bit pass unchanged.
    struct {
        Bytes value;
        std::string text;
    } cases[] = {
        {{0x7C}, "\\s"}, {{'\\'}, "\\\\"}, {{0x0B}, "\\b"}, {{0x1F}, "\x1F"}, {{0x10}, "\x10"},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, "\\0\\1\\2\\3\\4\\5\\6\\7\\8"},
        {{'\t', '\n', 0x0C, '\r', 0x0E, 0x0F}, "\\t\\n\\c\\r\\e\\f"}, {{'a', 0xB0, 0xA1}, "a\xB0\xA1"}, {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Escape(c.value), c.text);
        Bytes back;
        ASSERT_GE(Unescape(c.text, back), 0) << c.text;
        EXPECT_EQ(back, c.value);
    }
    Bytes out;
    // A backslash needs a known character after it: an unknown one fails, and so does a text that
    // ends on the backslash.
    for (const std::string bad : {"\\q", "a\\", "\\"})
        EXPECT_EQ(Unescape(bad, out), -1) << bad;

    char exact[3];
    const unsigned char bar = 0x7C;
    EXPECT_EQ(ASE_ESCAPE_Encode(&bar, 1, exact, 3), 2);
    EXPECT_EQ(ASE_ESCAPE_Encode(&bar, 1, exact, 2), -1); // no room for the terminator
    unsigned char two[2];
    EXPECT_EQ(ASE_ESCAPE_Decode("abc", 3, two, 2), -1);
    EXPECT_EQ(ASE_ESCAPE_Decode2("a\\sb", two, 2), -1);
    unsigned char three[3];
    // This form takes a terminated text in place of a length. Four characters decode to three
    // bytes, and unlike the encoder it needs no room for a terminator.
    EXPECT_EQ(ASE_ESCAPE_Decode2("a\\sb", three, 3), 3);
    EXPECT_EQ(three[1], 0x7C);

    // Runs between escapes: an exact fit decodes, less room fails with the part that fitted written.
    const std::string runs = "abcd\\sefgh\\s\\sij";
    // The pieces decode to 4 + 1 + 4 + 1 + 1 + 2 = 13 bytes.
    unsigned char fit[13] = {};
    EXPECT_EQ(ASE_ESCAPE_Decode(runs.data(), static_cast<int>(runs.size()), fit, 13), 13);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fit), 13), "abcd|efgh||ij");
    // Room 12 ends inside the last run, 9 right before an escape and 7 inside the second run. The
    // part buffer is zeroed and larger than each room, so a byte written too far would lengthen
    // the string and fail the comparison.
    for (int room : {12, 9, 7}) {
        unsigned char part[14] = {};
        EXPECT_EQ(ASE_ESCAPE_Decode(runs.data(), static_cast<int>(runs.size()), part, room), -1) << room;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(part)), std::string("abcd|efgh||ij").substr(0, room)) << room;
    }
    // Runs longer than a word, cut by the room inside a word, at a word's end and inside the escape's byte.
    const std::string longRuns = "0123456789abcdefghij\\sklmnopqrstuvwxyz0123";
    const std::string longDecoded = "0123456789abcdefghij|klmnopqrstuvwxyz0123";
    unsigned char whole[64] = {};
    EXPECT_EQ(ASE_ESCAPE_Decode(longRuns.data(), static_cast<int>(longRuns.size()), whole, 41), 41);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(whole)), longDecoded);
    // The bar is decoded byte 20. Room 20 therefore stops right before it and 21 right after it;
    // 8, 16 and 29 end on a whole word counted from the start of a run, and the others fall inside
    // one.
    for (int room : {40, 29, 21, 20, 16, 13, 8, 7, 1}) {
        unsigned char part[64] = {};
        EXPECT_EQ(ASE_ESCAPE_Decode(longRuns.data(), static_cast<int>(longRuns.size()), part, room), -1) << room;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(part)), longDecoded.substr(0, room)) << room;
    }
}

// The eight-byte search must find what a byte-by-byte one does: either byte at any offset, whichever comes first,
// among bytes that sit next to the targets' values or set the high bit, in texts shorter and longer than a word.
TEST(IxFindEither, AgreesWithAPlainSearch)
{
    // 0x7B and 0x7D are the neighbours of '|', 0x0C and 0x0E those of '\r', 0x5B and 0x5D those of
    // the backslash, and 0xFC is '|' with the high bit set. A word-wide test that lets a carry or
    // borrow reach the next byte would report these by mistake.
    const unsigned char fillers[] = {'a', 0x00, 0x01, 0x7B, 0x7D, 0x80, 0xFC, 0xFF, 0x0C, 0x0E, 0x5B, 0x5D};
    const std::pair<unsigned char, unsigned char> targets[] = {{'|', '\r'}, {'|', '\n'}, {'\\', '\\'}, {0x80, 0xFF},
                                                               {0x00, 0x01}};
    for (unsigned char filler : fillers) {
        for (auto [a, b] : targets) {
            // A filler equal to a target would match at the first byte and make the placing below
            // meaningless.
            if (filler == a || filler == b)
                continue;
            // Up to 25 bytes gives texts with no full word, texts of one to three words, and tails
            // of different lengths after them.
            for (int length = 0; length <= 25; ++length) {
                for (int at = -1; at < length; ++at) {
                    // The second byte is left out, put right after the first, one word later, or
                    // at the end of the text. When at is -1 the first byte is absent, so the
                    // second is also tried alone, for example at offset 0.
                    for (int other : {-1, at + 1, at + 8, length - 1}) {
                        std::vector<unsigned char> text(static_cast<size_t>(length), filler);
                        if (at >= 0)
                            text[static_cast<size_t>(at)] = a;
                        if (other >= 0 && other < length)
                            text[static_cast<size_t>(other)] = b;
                        const unsigned char* first = text.data();
                        const unsigned char* last = first + text.size();
                        const unsigned char* plain = first;
                        // Without a match the loop ends at last, so IXFindEither has to return the
                        // end pointer and not null.
                        while (plain < last && *plain != a && *plain != b)
                            ++plain;
                        ASSERT_EQ(IXFindEither(first, last, a, b), plain)
                            << "filler " << int(filler) << " a " << int(a) << " b " << int(b) << " length " << length
                            << " at " << at << " other " << other;
                    }
                }
            }
        }
    }
}

TEST(IxBase64, PadBitsAndGroups)
{
    // Usual base64 leaves the spare bits of a short group at zero and writes "AA==" for one zero
    // byte. This encoder writes "AD==", with 0011 in the four spare bits, while two zero bytes
    // give "AAA=" with zero spare bits. The rows pin the exact text, so a standard encoder put in
    // its place would fail here.
    struct {
        Bytes value;
        std::string text;
    } encodes[] = {{{0x00, 0xFF, 0x10}, "AP8Q"}, {{0x00}, "AD=="}, {{0x00, 0x00}, "AAA="},
                   {B("Man"), "TWFu"}, {{}, ""}};
    for (const auto& c : encodes)
        EXPECT_EQ(Base64(c.value), c.text);

    // "AA==" and "AD==" give the same byte because the spare bits do not count. Padding may be
    // missing, as in "AAA", but a single character carries only six bits, less than a byte, and is
    // refused with or without padding.
    struct {
        std::string text;
        int result;
        Bytes value;
    } decodes[] = {{"AA==", 1, {0x00}}, {"AD==", 1, {0x00}}, {"A===", -1, {}}, {"A", -1, {}},
                   {"AP8Q", 3, {0x00, 0xFF, 0x10}}, {"AAA", 2, {0x00, 0x00}}, {"", 0, {}}};
    for (const auto& c : decodes) {
        Bytes out;
        EXPECT_EQ(Unbase64(c.text, out), c.result) << c.text;
        if (c.result >= 0) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
    unsigned char room[3];
    EXPECT_EQ(ASE_UU_Decode("AP8Q", 4, room, 2), -1);
    // The form for terminated text skips leading blanks and tabs.
    EXPECT_EQ(UU_Decode2(" \tAP8Q", room, 3), 3);
    // Unlike ASE_UU_Decode, which takes the unpadded "AAA" above, this form wants whole groups of
    // four.
    EXPECT_EQ(UU_Decode2("AP8", room, 3), -1); // ends inside a group
    char small[4];
    const unsigned char one = 0;
    EXPECT_EQ(ASE_UU_Encode(&one, 1, small, 4), -1); // four characters and no terminator
}

TEST(IxFieldCipher, AgreesWithLibcryptoOnSwappedWords)
{
    keepOpenSslProviders();
    std::mt19937 random(7);
    // From the shortest key to 56 bytes, the 448 bits that are Blowfish's usual upper limit.
    for (size_t keyLength : {1u, 8u, 16u, 56u}) {
        Bytes key(keyLength);
        for (auto& b : key)
            b = static_cast<unsigned char>(random());
        Bytes plain(64);
        for (auto& b : plain)
            b = static_cast<unsigned char>(random());
        CIXBlowfish cipher(key.data(), static_cast<short>(key.size()));
        Bytes ours = plain;
        ASSERT_TRUE(cipher.Encrypt(ours.data(), static_cast<unsigned>(ours.size())));

        // Reverses each group of four bytes, so 01 02 03 04 becomes 04 03 02 01. CIXBlowfish reads
        // a block's two halves in the opposite byte order to libcrypto, so the input is swapped
        // before libcrypto sees it and its output is swapped back for the comparison.
        auto swapWords = [](Bytes b) {
            for (size_t i = 0; i + 4 <= b.size(); i += 4) {
                std::swap(b[i], b[i + 3]);
                std::swap(b[i + 1], b[i + 2]);
            }
            return b;
        };
        EVP_CIPHER* bf = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
        // OpenSSL 3 keeps Blowfish in its legacy provider, so the fetch gives null when that
        // provider is not loaded.
        ASSERT_NE(bf, nullptr);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // Initialised twice on purpose: the cipher has to be chosen before its key length can be
        // changed, and the length has to be set before the key is given. With the key passed here,
        // the default length of 16 bytes would be used.
        EVP_EncryptInit_ex(ctx, bf, nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        const Bytes in = swapWords(plain);
        Bytes oracle(in.size() + 8);
        int length = 0;
        // The 64 bytes are eight whole blocks, so this call gives the entire output and no final
        // call is needed.
        EVP_EncryptUpdate(ctx, oracle.data(), &length, in.data(), static_cast<int>(in.size()));
        oracle.resize(static_cast<size_t>(length));
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(bf);
        EXPECT_EQ(swapWords(oracle), ours) << keyLength;

        ASSERT_TRUE(cipher.Decrypt(ours.data(), static_cast<unsigned>(ours.size())));
        EXPECT_EQ(ours, plain);
    }
    CIXBlowfish unkeyed;
    Bytes block(8, 1);
    EXPECT_FALSE(unkeyed.Encrypt(block.data(), 8));
    CIXBlowfish keyed(reinterpret_cast<const unsigned char*>("k"), 1);
    // Seven bytes are not a whole block. The last check shows that neither refusal, for the
    // missing key or for the length, changed the buffer.
    EXPECT_FALSE(keyed.Encrypt(block.data(), 7));
    EXPECT_EQ(block, Bytes(8, 1));
}

TEST(IxValueCodec, EncodesEmptyAndShortValues)
{
    CodecFixture f;
    EXPECT_EQ(f.Encode({}, false, false), "");
    const std::string empty = f.Encode({}, true, true);
    // Even an empty value gets a length word, padded to one block of 8 bytes, and base64 turns 8
    // bytes into three groups of four characters. Without enciphering the same value is an empty
    // text.
    EXPECT_EQ(empty.size(), 12u);

    // One byte, enciphered: the block deciphers to 01 00, the byte, then zero padding.
    const std::string one = f.Encode({0x41}, true, false);
    Bytes block;
    ASSERT_GE(Unescape(one, block), 0);
    ASSERT_EQ(block.size(), 8u);
    ASSERT_TRUE(IXGetFieldCipher().Decrypt(block.data(), 8));
    EXPECT_EQ(block, (Bytes{0x01, 0x00, 0x41, 0, 0, 0, 0, 0}));

    Bytes out;
    EXPECT_TRUE(f.Decode(empty, true, true, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(f.Decode("abcdef", false, false, out, 3)); // cut to the room without a report
    EXPECT_EQ(out, B("abc"));
}

TEST(IxValueCodec, RefusalsCarryTheirMessages)
{
    CodecFixture f;
    // A block whose length word claims more than the block holds.
    Bytes lying = {100, 0, 'a', 'b', 'c', 'd', 'e', 'f'};
    // Enciphered with the cipher the decoder uses, so the block itself deciphers correctly and
    // only its length is wrong: 100 where six bytes follow the length word.
    ASSERT_TRUE(IXGetFieldCipher().Encrypt(lying.data(), 8));
    struct {
        std::string text;
        bool decrypt, base64;
        const char* message;
    } cases[] = {
        {"", true, false, "CIXCommon::IXDecode:长度不正确,解密失败"},
        {"abc", true, false, "CIXCommon::IXDecode:长度不正确,解密失败"},
        {"\\q", false, false, "CIXCommon::IXDecode:转义解码失败"},
        {"ab\\", false, false, "CIXCommon::IXDecode:转义解码失败"},
        {"A===", false, true, "CIXCommon::IXDecode:BASE64解码失败"},
        {Escape(lying), true, false, "CIXCommon::IXDecode:解密长度异常"},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so a message left by an earlier row cannot satisfy this one.
        TraceCapture trace;
        Bytes out;
        EXPECT_FALSE(f.Decode(c.text, c.decrypt, c.base64, out)) << c.message;
        EXPECT_TRUE(trace.Contains(c.message)) << trace.Text();
    }

    TraceCapture trace;
    const Bytes bars(10, 0x7C);
    char small[8];
    unsigned int length = 0, needed = 0, error = 0;
    EXPECT_FALSE(f.ds.IXTryEncode(bars.data(), 10, false, false, false, small, sizeof(small), length, needed, error));
    EXPECT_EQ(error, 4u);
    // Each of the ten bars becomes two characters, and the terminator makes 21. The retry below
    // succeeds with exactly that much room, so a caller can allocate what was reported and call
    // again.
    EXPECT_EQ(needed, 21u);
    EXPECT_TRUE(trace.Contains("CIXCommon::IXTryEncode:转义编码失败"));
    std::vector<char> retry(needed);
    EXPECT_TRUE(f.ds.IXTryEncode(bars.data(), 10, false, false, false, retry.data(), needed, length, needed, error));
    // IXEncode has no arguments for the error or the needed size; its failure is read from the
    // dataset through GetFatalError.
    EXPECT_FALSE(f.ds.IXEncode(bars.data(), 10, false, false, false, small, sizeof(small), length));
    EXPECT_EQ(f.ds.GetFatalError(), 4u);
}

TEST(IxValueCodec, HexEscapeModeKeepsMultibyteCharacters)
{
    CodecFixture f(true);
    // The value is the five characters a, backslash, 0, A, b. In this mode a backslash with two
    // hex digits stands for one byte, so \0A is stored as the escape for a line feed, and decoding
    // turns it back into \0A.
    const std::string stored = f.Encode(B("a\\0Ab"), false, false);
    EXPECT_EQ(stored, "a\\nb");
    Bytes out;
    ASSERT_TRUE(f.Decode(stored, false, false, out));
    EXPECT_EQ(out, B("a\\0Ab"));

    // A double-byte character whose trail byte is a backslash passes as a unit both ways.
    const Bytes wide = {0x81, 0x5C, 'x'};
    const std::string text = f.Encode(wide, false, false);
    // The stored bytes are 81 5C 5C 78: the trail byte is still doubled as an escaped backslash,
    // and decoding reduces it to one.
    EXPECT_EQ(text, "\x81\\\\x");
    ASSERT_TRUE(f.Decode(text, false, false, out));
    EXPECT_EQ(out, wide);
}

TEST(IxValueCodec, RandomValuesRoundTripUnderEverySwitch)
{
    std::mt19937 random(11);
    // The pages are equal in the first pass and differ in the second. Random bytes are often not
    // valid characters in either page, and they still have to come back unchanged.
    for (uint32_t localPage : {936u, 950u}) {
        CodecFixture f(false, 936, localPage);
        // Three bits give the eight mixes of switches: mask 5, for example, enciphers and converts
        // the code page but leaves base64 off.
        for (int mask = 0; mask < 8; ++mask) {
            const bool encrypt = mask & 1, base64 = mask & 2, codePage = mask & 4;
            for (int round = 0; round < 40; ++round) {
                // Lengths run from 0 to 299, so empty values take part as well.
                Bytes value(random() % 300);
                for (auto& b : value)
                    b = static_cast<unsigned char>(random());
                const std::string text = f.Encode(value, encrypt, base64, codePage);
                ASSERT_NE(text, "<fail>");
                // A bar ends a field and a line feed ends a record, so either one inside an
                // encoded value would split it when the dataset is read back.
                ASSERT_EQ(text.find('|'), std::string::npos);
                ASSERT_EQ(text.find('\n'), std::string::npos);
                Bytes back;
                ASSERT_TRUE(f.Decode(text, encrypt, base64, back, 60000, codePage)) << mask;
                ASSERT_EQ(back, value) << "switches " << mask << " page " << localPage;
            }
        }
    }
}

TEST(IxValueCodec, EncipheredFieldsAndCodePageSwitch)
{
    for (unsigned short id : {134, 135, 136, 137, 138, 158, 195, 803, 804, 822, 1104, 1105})
        EXPECT_TRUE(IsFieldNeedEncrypt(id)) << id;
    // These ids lie directly beside enciphered ones, such as 133 and 139 around 134 to 138, so a
    // range that is one too wide is noticed.
    for (unsigned short id : {133, 139, 157, 196, 805, 1106})
        EXPECT_FALSE(IsFieldNeedEncrypt(id)) << id;

    CodecFixture same;
    char text[16] = "abc";
    EXPECT_EQ(same.ds.ConvertIXCommonCodePage(text, 3, 16, true), 3);
    CodecFixture differ(false, 936, 950);
    // ASCII letters have the same bytes in pages 936 and 950, so both the text and its length stay
    // as they were.
    EXPECT_EQ(differ.ds.ConvertIXCommonCodePage(text, 3, 16, true), 3);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(differ.ds.ConvertIXCommonCodePage(text, 3, 3, false), 0); // does not fit its capacity
}

TEST(IxValueCodec, ThreadsShareTheFieldCipherAndTables)
{
    // Each thread codes with its own dataset; the tables and the keyed cipher are only read.
    std::vector<std::thread> threads;
    // The threads count their failures and the test checks the sum at the end, because an ASSERT
    // inside a thread would only leave that thread's own function.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value since the loop changes it while the threads run; the counter is
        // shared by reference.
        threads.emplace_back([t, &mismatches] {
            CodecFixture f;
            // Seeds 100 to 103 give each thread other values, and the same ones on each run.
            std::mt19937 random(static_cast<unsigned>(100 + t));
            for (int round = 0; round < 200; ++round) {
                Bytes value(random() % 120);
                for (auto& b : value)
                    b = static_cast<unsigned char>(random());
                Bytes back;
                if (!f.Decode(f.Encode(value, true, true), true, true, back) || back != value)
                    ++mismatches;
            }
        });
    }
    // The joins come before the counter is read, so the sum is final, and before it goes out of
    // scope, as the threads hold a reference to it.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
