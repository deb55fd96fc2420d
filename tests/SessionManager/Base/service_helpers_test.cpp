// Service helpers: initials against iconv's GB 2312, packing round trips, DES and its MAC against OpenSSL.

#include "Oracles.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// The GB 2312 character of a zone-position number.
std::string Gb(int nZonePosition)
{
    return {static_cast<char>(0xA0 + nZonePosition / 100), static_cast<char>(0xA0 + nZonePosition % 100)};
}

// The buffer starts full of 'x', so a byte left unwritten behind the text shows up as non-zero.
// `size` is both the real size of the buffer and the capacity passed to GetFirstLetter.
std::string Letters(const std::string& text, int64_t size = 64)
{
    std::string out(static_cast<size_t>(size), 'x');
    GetFirstLetter(text.c_str(), out.data(), size);
    EXPECT_EQ(out.find_first_not_of('\0', strlen(out.c_str())), std::string::npos) << "zeroed behind the text";
    return out.c_str();
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : bytes) {
        out += digits[ch >> 4];
        out += digits[ch & 15];
    }
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace

TEST(FirstLetterTest, InitialsOfGbkText)
{
    // Each two-byte character becomes one letter, or '#' when it has none, while ASCII text is
    // kept in upper case, with its digits and spaces. Gb(5448) is row 54, cell 48, which makes the
    // bytes D6 D0 and gives 'Z'.
    struct Case {
        std::string text;
        const char* expected;
    } cases[] = {
        {"abc" + Gb(5448) + Gb(2590), "ABCZG"},
        {Iconv("GBK", "UTF-8", "中国股票 Ab1"), "ZGGP AB1"},
        {Iconv("GBK", "UTF-8", "亍丌兀"), "CJW"},        // the first level-2 characters
        {Iconv("GBK", "UTF-8", "齄"), "Z"},              // the last level-2 character (zha)
        {Iconv("GBK", "UTF-8", "啊座"), "AZ"},           // the ends of level 1
        {"\x81\x40" + Gb(1601), "#A"},                   // a GBK extension character
        {"\xDA\x40", "#"},                               // outside the GB 2312 rows, though inside the table's range
        {Gb(5590), "#"},                                 // past the last level-1 character
        {Gb(1601) + "\xB0", "A#"},                        // a lone lead byte at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_FALSE(c.text.empty());
        EXPECT_EQ(Letters(c.text), c.expected);
    }
    // The limits of a 128-byte buffer: 129 bytes of text are refused and give an empty result,
    // while 128 are accepted and cut to 127 letters so that the terminating zero fits.
    EXPECT_EQ(Letters(std::string(129, 'a'), 128), "");
    EXPECT_EQ(Letters(std::string(128, 'a'), 128), std::string(127, 'A'));
    EXPECT_EQ(Letters("", 8), "");
}

TEST(FirstLetterTest, EveryLevel1CharacterGetsTheLetterOfItsRange)
{
    // Each range's first character, read by iconv, and the one before it belongs to the previous letter.
    const std::pair<int, char> starts[] = {{1601, 'A'}, {1637, 'B'}, {2787, 'J'}, {4558, 'W'}, {5249, 'Z'}};
    for (auto [start, letter] : starts) {
        ASSERT_FALSE(Iconv("UTF-8", "GB2312", Gb(start)).empty());
        EXPECT_EQ(Letters(Gb(start)), std::string(1, letter));
        // 1601 is the first cell of its row, so it has no character just before it to compare. For
        // the others the letter must change exactly at the start, for 'B' between 1636 and 1637.
        if (start > 1601) {
            EXPECT_NE(Letters(Gb(start - 1)), std::string(1, letter));
        }
    }
}

TEST(TextChecksTest, AsciiAndFiles)
{
    // A tab and 0x7F are refused although both lie below 0x80, so the check is for printable
    // ASCII, with space and '~' still accepted. Empty text passes.
    struct Case {
        std::string text;
        bool ascii;
    } cases[] = {{"", true}, {"Group A ~", true}, {"tab\there", false}, {"\x7F", false},
                 {Iconv("GBK", "UTF-8", "自选"), false}};
    for (const Case& c : cases)
        EXPECT_EQ(IfAllASCII(c.text.c_str()), c.ascii) << c.text;

    TempDir dir;
    // The length is given because the content holds a zero byte. The read below must return all
    // three bytes and replace the old "kept", while a failed read leaves the string alone.
    dir.write("a.bin", std::string("x\0y", 3));
    EXPECT_TRUE(IsFileExist(dir.path("a.bin").c_str()));
    EXPECT_FALSE(IsFileExist(dir.path("none").c_str()));
    std::string bytes = "kept";
    EXPECT_TRUE(ReadWholeFile(bytes, dir.path("a.bin").c_str()));
    EXPECT_EQ(bytes, std::string("x\0y", 3));
    bytes = "kept";
    EXPECT_FALSE(ReadWholeFile(bytes, dir.path("none").c_str()));
    EXPECT_EQ(bytes, "kept");
}

TEST(ZipBase64Test, RoundTripsOfAnySize)
{
    std::mt19937 random(7);
    for (size_t size : {1u, 2u, 127u, 128u, 1000u, 65536u, 100000u}) {
        std::string noise(size, '\0'), repeated(size, '\0');
        for (size_t i = 0; i < size; i++) {
            // The bytes run from 1 to 255, because the packer takes a C string and a zero byte
            // would end the text early. Noise hardly compresses and the repeated pattern
            // compresses well, so both extremes are covered.
            noise[i] = static_cast<char>(1 + random() % 255);
            repeated[i] = "abcabd"[i % 6];
        }
        for (const std::string& text : {noise, repeated}) {
            SCOPED_TRACE(size);
            TClibStr packed = ChangeStrToZipBase64(text.c_str());
            ASSERT_FALSE(packed.IsEmpty());
            EXPECT_TRUE(IfAllASCII(packed));
            TClibStr plain = ChangeZipBase64ToStr(packed);
            EXPECT_EQ(std::string(plain.c_str(), static_cast<size_t>(plain.GetLength())), text);
        }
    }
    EXPECT_TRUE(ChangeStrToZipBase64(nullptr).IsEmpty());
    EXPECT_TRUE(ChangeStrToZipBase64("").IsEmpty());
}

TEST(ZipBase64Test, ForeignInputUnpacksOrGivesNothing)
{
    // zlib's stream of "hello", as another zlib writes it; foreign characters between are skipped.
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"eJzLSM3JyQcABiwCFQ==", "hello"},
        {"eJzL SM3J\nyQcA*BiwCFQ", "hello"},
        {"eJw DAA AAAAE=", ""},                          // an empty stream: nothing
        {"", ""},
        {"!!!!", ""},                                    // nothing decodes
        {"aGVsbG8=", ""},                                // not zlib
        {"eJzLSM3JyQcABiwCFg==", ""},                    // a wrong checksum
        {"eJzLSM3JyQcA", ""},                            // cut short
        {"eJzLSM3JyQcABiwCFWFh", ""},                    // bytes after the stream
    };
    for (const Case& c : cases) {
        TClibStr plain = ChangeZipBase64ToStr(c.text);
        EXPECT_EQ(std::string(plain.c_str(), static_cast<size_t>(plain.GetLength())), c.expected) << c.text;
    }

    // A stream that inflates beyond the limit gives nothing; within it, everything.
    std::string big(200000, 'z');
    TClibStr packed = ChangeStrToZipBase64(big.c_str());
    // The limit is a shared setting, so it is saved here and put back at the end. The checks
    // between are EXPECT, which carries on after a failure and lets the restoring line run. The
    // limit is inclusive: 200000 bytes fail against 199999 and pass at 200000.
    const size_t limit = GetZipUnpackLimit();
    SetZipUnpackLimit(big.size() - 1);
    EXPECT_TRUE(ChangeZipBase64ToStr(packed).IsEmpty());
    SetZipUnpackLimit(big.size());
    EXPECT_EQ(ChangeZipBase64ToStr(packed).GetLength(), static_cast<int>(big.size()));
    SetZipUnpackLimit(limit);
}

TEST(DesStringTest, KnownAnswersAndOpenSsl)
{
    const std::string key = Unhex("133457799BBCDFF1");
    char out[64] = {};
    // The length works both ways: on entry it is the room in the output buffer, on return the size
    // of the cipher text. Zero on entry skips the room check, which is why this call succeeds.
    int outLength = 0;
    ASSERT_EQ(DesEncString(key.data(), 8, Unhex("0123456789ABCDEF").data(), 8, out, &outLength), 0);
    EXPECT_EQ(outLength, 8);
    EXPECT_EQ(Hex(std::string(out, 8)), "85E813540F0AB405");
    char back[8];
    ASSERT_EQ(DesDecString(key.data(), 8, out, 8, back, 8), 0);
    EXPECT_EQ(Hex(std::string(back, 8)), "0123456789ABCDEF");

    std::mt19937 random(3);
    for (int length : {1, 7, 8, 9, 16, 33}) {
        SCOPED_TRACE(length);
        std::string data(static_cast<size_t>(length), '\0');
        for (char& ch : data)
            ch = static_cast<char>(random());
        std::string cipher(64, '\0');
        int n = 0;
        // A key length of 0 means that the key text is measured. Only its first eight bytes count,
        // so the result must match OpenSSL with "secret-k".
        ASSERT_EQ(DesEncString("secret-key-long", 0, data.data(), length, cipher.data(), &n), 0);
        // The size is rounded up to whole blocks: 9 bytes give 16, and 16 stay 16 with no extra
        // block. The padding is zeros and its size is not recorded, so decryption returns the
        // padded data and a caller must keep the real length itself.
        ASSERT_EQ(n, (length + 7) / 8 * 8);
        std::string padded = data + std::string(static_cast<size_t>(n - length), '\0');
        EXPECT_EQ(cipher.substr(0, static_cast<size_t>(n)), OpenSslDes("secret-k", padded, true));
        std::string plain(64, '\0');
        ASSERT_EQ(DesDecString("secret-k", 8, cipher.data(), n, plain.data(), 0), 0);
        EXPECT_EQ(plain.substr(0, static_cast<size_t>(n)), padded);
    }
    // A short key is filled with zeros; a text length is taken when none is given.
    ASSERT_EQ(DesEncString("ab", 0, "plain", 0, out, nullptr), 0);
    EXPECT_EQ(std::string(out, 8), OpenSslDes(std::string("ab") + std::string(6, '\0'), std::string("plain\0\0\0", 8),
                                              true));
}

TEST(DesStringTest, BadArgumentsWriteNothing)
{
    char out[32];
    // A known filler, so that the last check of this test can show that none of the refused calls
    // wrote to the buffer.
    memset(out, 'q', sizeof out);
    int length = 8;
    // In this table -1 answers a negative length, -3 a missing or empty key or data, and -2 too
    // little room: 9 bytes need 16, and `length` offers 8. A refused call leaves `length`
    // unchanged.
    struct Case {
        const char* key;
        int keyLength;
        const char* data;
        int dataLength;
        int* outLength;
        int expected;
    } enc[] = {
        {"k", -1, "d", 1, nullptr, -1}, {"k", 1, "d", -1, nullptr, -1}, {nullptr, 1, "d", 1, nullptr, -3},
        {"k", 1, nullptr, 1, nullptr, -3}, {"", 0, "d", 1, nullptr, -3}, {"k", 1, "", 0, nullptr, -3},
        {"k", 1, "123456789", 9, &length, -2},
    };
    for (const Case& c : enc)
        EXPECT_EQ(DesEncString(c.key, c.keyLength, c.data, c.dataLength, out, c.outLength), c.expected);
    EXPECT_EQ(length, 8);
    int negative = -1;
    EXPECT_EQ(DesEncString("k", 1, "d", 1, out, &negative), -1);
    EXPECT_EQ(DesEncString("k", 1, "d", 1, nullptr, nullptr), -3);

    const char cipher[16] = {};
    // Cipher text must be a positive multiple of eight bytes, so 12 and 0 both give -4. Sixteen
    // bytes need room for 16 plain ones, hence -2 when the room is 8.
    EXPECT_EQ(DesDecString("k", 1, cipher, 12, out, 32), -4);
    EXPECT_EQ(DesDecString("k", 1, cipher, 0, out, 32), -4);
    EXPECT_EQ(DesDecString("k", 1, cipher, 16, out, 8), -2);
    EXPECT_EQ(DesDecString("k", -1, cipher, 16, out, 32), -1);
    EXPECT_EQ(DesDecString("k", 1, cipher, 16, out, -1), -1);
    EXPECT_EQ(DesDecString("", 0, cipher, 16, out, 32), -3);
    EXPECT_EQ(DesDecString("k", 1, nullptr, 16, out, 32), -3);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'q'));
}

TEST(DesStringTest, MacIsTheLastCbcBlock)
{
    const std::string key = Unhex("0123456789ABCDEF");
    for (int length : {0, 5, 8, 20}) {
        SCOPED_TRACE(length);
        std::string data(static_cast<size_t>(length), 'm');
        unsigned char mac[8];
        ASSERT_EQ(DesGenMac(reinterpret_cast<const unsigned char*>(data.data()), length,
                            reinterpret_cast<const unsigned char*>(key.data()), mac),
                  0);
        // Zeros complete the last block: 5 bytes get 3, 8 get none and 20 get 4. Empty data is the
        // exception and becomes one whole block of zeros, so that there is something to encipher.
        std::string padded = data + std::string(static_cast<size_t>(length == 0 ? 8 : (8 - length % 8) % 8), '\0');
        // CBC with a zero start value is ECB of each block XORed with the previous cipher block.
        std::string previous(8, '\0');
        for (size_t i = 0; i < padded.size(); i += 8) {
            std::string block = padded.substr(i, 8);
            for (int j = 0; j < 8; j++)
                block[j] = static_cast<char>(block[j] ^ previous[j]);
            previous = OpenSslDes(key, block, true);
        }
        EXPECT_EQ(std::string(reinterpret_cast<char*>(mac), 8), previous);
    }
}

TEST(DesStringTest, MacRefusesMissingKeyOutOrData)
{
    const auto* key = reinterpret_cast<const unsigned char*>("\x01\x23\x45\x67\x89\xAB\xCD\xEF");
    const auto* data = reinterpret_cast<const unsigned char*>("message");
    unsigned char mac[8];
    struct Case {
        const char* name;
        const unsigned char* data;
        int length;
        const unsigned char* key;
        unsigned char* out;
        int32_t code;
    } cases[] = {
        {"no key", data, 7, nullptr, mac, -1},
        {"no out", data, 7, key, nullptr, -1},
        {"negative length", data, -1, key, mac, -1},
        {"no data of a positive length", nullptr, 7, key, mac, -1},
        {"no data of no length: the MAC of one zero block", nullptr, 0, key, mac, 0},
    };
    for (const Case& c : cases) {
        std::memset(mac, 0x5A, sizeof mac);
        EXPECT_EQ(DesGenMac(c.data, c.length, c.key, c.out), c.code) << c.name;
        if (c.code != 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(mac), 8), std::string(8, '\x5A')) << c.name;
        }
    }
    // This relies on the table's order: the accepted case comes last, so its result is still in
    // `mac`. XOR with the zero start value leaves the zero block unchanged, and the MAC is simply
    // its encryption.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mac), 8),
              OpenSslDes(std::string(reinterpret_cast<const char*>(key), 8), std::string(8, '\0'), true));
}

namespace {

// Release only counts and never deletes, so objects on the stack can be used and still be read
// after their count reaches 0. The initial 1 is the owner's reference.
struct Counted {
    int refs = 1;
    void AddRef() { ++refs; }
    void Release() { --refs; }
};

} // namespace

TEST(SmartPtrTest, CountsItsReferences)
{
    Counted a, b;
    {
        SmartPtr<Counted> p(&a);
        EXPECT_EQ(a.refs, 2);
        SmartPtr<Counted> q = p;
        EXPECT_EQ(a.refs, 3);
        q = &a; // the same object: nothing
        EXPECT_EQ(a.refs, 3);
        q = &b;
        EXPECT_EQ(a.refs, 2);
        EXPECT_EQ(b.refs, 2);
        q = nullptr;
        EXPECT_EQ(b.refs, 1);
    }
    EXPECT_EQ(a.refs, 1);
    Counted* slot = &a;
    // The reference is dropped through the slot, but the pointer stays in it, so a slot is not
    // empty afterwards. A null argument is accepted as well, as the last call shows.
    ReleaseRefSlot(slot);
    EXPECT_EQ(a.refs, 0);
    EXPECT_EQ(slot, &a);
    ReleaseRefSlot<Counted>(nullptr);
}
