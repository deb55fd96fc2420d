// Writes the seed inputs of the session core's targets that the project's own writers, key generation and ciphers
// make: texts in GBK, UTF-8 and UTF-16, encoded texts, INI files with scripts, field texts, URLs and addresses,
// byte sequences and variant records, key blobs, type-0 and SM2 ciphertexts and signed messages. The zip seeds come
// from make_zip_seeds.py.
//
//   fuzz_core_make_seeds <source folder>      (writes into <source folder>/fuzz/corpus/<target>/)

#include "rorezavo/codepage.h"
#include "rorezavo/netaddr.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/profile.h"
#include "rorezavo/sequence.h"
#include "rorezavo/textcodec.h"
#include "security/PkiRsaEcc.h"

#include "CoreFuzz.h"
#include "FixedKeys.h"

#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Set once by main() before the first seed function runs; write() builds its paths from it.
std::string g_root;

using Bytes = std::vector<unsigned char>;

// Creates the target's folder when it is missing and replaces a file of the same name, so two
// seeds of one target need different names or the later one wins.
void write(const char* target, const std::string& name, const std::string& bytes)
{
    const std::filesystem::path dir = std::filesystem::path(g_root) / "fuzz" / "corpus" / target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Copies by range rather than through a C string, so zero bytes inside a key or ciphertext
// survive.
std::string text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Takes ints so that computed values can stand in the braces without a cast at the call; just the
// low byte of a value is kept, so callers must stay within 0 to 255.
std::string prefix(std::initializer_list<int> bytes)
{
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

// A character outside ASCII takes two bytes in GBK and at least two in UTF-8, so a buffer of the
// UTF-8 size is large enough. The returned count then cuts it to the converted text.
std::string gbk(const std::string& utf8)
{
    std::string out(utf8.size() + 1, '\0');
    out.resize(static_cast<size_t>(UTF8ToANSIEx(utf8.data(), static_cast<int>(utf8.size()), CP_GBK, out.data(),
                                                static_cast<int>(out.size()))));
    return out;
}

// Mixes characters of one, two and three UTF-8 bytes, so that a converter fed with it meets
// sequences of different widths.
const char kChinese[] = "\xE8\xAF\x81\xE5\x88\xB8\xE8\xA1\x8C\xE6\x83\x85 600000 \xE6\xB5\xA6\xE5\x8F\x91\xE9\x93\xB6"
                        "\xE8\xA1\x8C \xE2\x82\xAC\xC2\xB7";

// The first byte of a seed, 0 to 5 here, differs with the kind of conversion, and option bytes
// follow it before the text itself.
void codepageSeeds()
{
    const std::string chinese = kChinese;
    // The tail is malformed on purpose: 0x7F cannot be the second byte of a GBK pair, and 0xB0 is
    // a lead byte with nothing after it.
    write("codepage", "gbk-text", prefix({0, 17}) + gbk(chinese) + "\x81\x7F\xB0");
    std::string units;
    // UTF-16 needs no more units than UTF-8 needs bytes, so the byte count is enough room; the
    // buffer length is passed in units, not bytes.
    std::u16string wide(chinese.size(), u'\0');
    wide.resize(static_cast<size_t>(iConv_UTF8ToUTF16LE(chinese.data(), static_cast<int>(chinese.size()),
                                                        wide.data(), static_cast<int>(wide.size()))));
    // Stores the low byte first whatever the host's byte order: the unit 0x20AC becomes AC 20.
    for (char16_t unit : wide)
        units += prefix({unit & 0xFF, unit >> 8});
    // The four bytes at the end are the units D83D and DE00, a surrogate pair, which the text
    // before them does not contain.
    write("codepage", "utf16-units", prefix({1, 9}) + units + prefix({0x3D, 0xD8, 0x00, 0xDE}));
    // Appends a four-byte character, then an overlong form of the slash (C0 AF) and a surrogate
    // encoded as three bytes (ED A0 80); strict UTF-8 forbids the last two.
    write("codepage", "utf8-text", prefix({2, 11}) + chinese + "\xF0\x9F\x98\x80\xC0\xAF\xED\xA0\x80");
    write("codepage", "wrapper-gbk-to-utf8", prefix({3, 0, 1, 4, 20, 1}) + gbk(chinese));
    write("codepage", "wrapper-utf8-to-gbk", prefix({3, 0, 4, 1, 0xFF, 0}) + chinese);
    write("codepage", "windows-style", prefix({4, 0, 1, 5, 1}) + gbk(chinese));
    write("codepage", "strings", prefix({5, 0, 7}) + gbk(chinese));
}

void textCodecSeeds()
{
    // The explicit length 9 keeps the zero after "binary"; without it the constructor would stop
    // there and drop the bytes 01 and FF.
    const std::string data = std::string("binary\0\x01\xFF", 9) + gbk(kChinese);
    // Base64 turns 3 bytes into 4 characters, so twice the size plus 8 leaves room to spare: 9
    // bytes need 12 characters and would get 26.
    std::vector<char> base64(2 * data.size() + 8);
    Base64Encode(data.data(), static_cast<int>(data.size()), base64.data(), static_cast<int>(base64.size()));
    // Appending base64.data() stops at the first zero, so the encoded text has to be terminated.
    // The added zero then separates it from the raw data, which may hold zeros itself.
    write("text_codecs", "base64", prefix({0, 40}) + base64.data() + std::string(1, '\0') + data);
    // Has line breaks inside a group of four, a blank after padding, more text behind it and
    // surplus padding signs.
    write("text_codecs", "base64-lines", prefix({0, 8}) + "YW\r\nI= YWJj\n===" + std::string(1, '\0') + "ab");
    // Worst case is three characters, %XX, for a byte, plus the terminator. The size comes from
    // data although query is what gets encoded: both add 9 bytes to the same GBK text (6 before
    // and 3 after it in query), so a change to either must keep that balance.
    std::vector<char> url(3 * data.size() + 1);
    const std::string query = "a b&c=" + gbk(kChinese) + "+~.";
    UrlEncode(query.c_str(), url.data(), static_cast<long>(url.size()));
    // Behind the encoder's own output come an escape cut short (%2), one with no hex digits (%zz),
    // a plus sign and a valid escape (%41).
    write("text_codecs", "url", prefix({1, 30}) + url.data() + "%2%zz+%41" + std::string(1, '\0') + query);
    write("text_codecs", "url-utf8", prefix({1, 200}) + "%E4%B8%AD%E6%96%87+x" + std::string(1, '\0') + "x");
    const std::string json = "quote\" slash/ back\\ \b\f\n\r\t " + gbk(kChinese);
    // Leaves room for a two-character escape, such as \n for a line feed, in place of each byte,
    // plus one byte at the end.
    std::vector<char> escaped(2 * json.size() + 1);
    escaped.resize(static_cast<size_t>(JsonEncode(json.c_str(), escaped.data(), static_cast<int>(escaped.size()))));
    write("text_codecs", "json", prefix({2, 64}) + std::string(escaped.begin(), escaped.end()) +
                                     "\\u4e2d\\u00B7\\x\\uZZZZ\\" + std::string(1, '\0') + json);
}

// An INI file written by the profile functions themselves.
std::string writtenIni()
{
    fuzz::ScratchFolder folder;
    // The home folder is a setting of the library, not of one call: the bare name "w.ini" in the
    // calls below resolves against it, and the file is read back from the scratch folder.
    clibSetHomeDir(folder.dir().c_str());
    clibWritePrivateProfileString("Main", "Timeout", "30", "w.ini");
    clibWritePrivateProfileString("Main", "Name", gbk(kChinese).c_str(), "w.ini");
    clibWritePrivateProfileString("Servers", "Host1", "'127.0.0.1:7709'", "w.ini");
    // The section is a list of NUL-ended entries closed by an empty one; the literal's own
    // terminator supplies that second zero. The key a comes twice.
    clibWritePrivateProfileSection("List", "a=1\0b=2\0a=3\0", "w.ini");
    const unsigned char blob[] = {0x01, 0xAB, 0x00, 0xFF};
    clibWritePrivateProfileStruct("Main", "Blob", blob, sizeof blob, "w.ini");
    // With section, key and value null, the Windows call of this shape flushes the cached file;
    // here it stands between the last write and the reading of the file.
    clibWritePrivateProfileString(nullptr, nullptr, nullptr, "w.ini");
    std::ifstream in(folder.path("w.ini"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Undoes the setting before folder goes out of scope, so that later calls do not resolve names
    // against the scratch folder.
    clibSetHomeDir(nullptr);
    return file;
}

void iniSeeds()
{
    // Built from a count, because std::string("\0") would be empty and the separators would vanish
    // from the seeds.
    const std::string nul(1, '\0');
    write("ini_profile", "written", writtenIni());
    // Gathers the odd lines a parser has to settle: blanks around the equals sign, a quoted value,
    // a lone quote, a key without a value, a comment behind a header, two empty key names, and a
    // header without its closing bracket followed by a key.
    write("ini_profile", "hand-written", "top=1\r\n[Main]\r\nTimeout = 30 \r\n;comment\r\nq1='abc'\r\nq2='\r\n"
                                         "bare\r\n\r\n[Names] ; note\r\n=x\r\n=y\r\n[Broken\r\nhidden=1\r\n[Later]\r\n"
                                         "k=v\r\n");
    // Mixes CR, LF and CRLF in one file and names section a twice, the second time with blanks
    // inside the brackets and an upper-case key.
    write("ini_profile", "line-ends", "[a]\rk=1\rw=2\n[b]\nx=1\ry=2\r\n[ a ]\nK=3\n");
    // Scripts: write, remove a key, remove a section, replace a section, a struct, small reads, reload.
    write("ini_profile", "script", "[s]\r\nk=v\r\n[t]\r\nx=1\r\n" + nul + prefix({0}) + "s" + nul + "k " + nul +
                                       " 'v' \t" + nul + prefix({3}) + "t" + nul + prefix({2}) + "n = w " + nul +
                                       "bad" + nul + prefix({6, 1}) + "s" + nul + "k" + nul + prefix({2}) + "t" +
                                       nul + prefix({4}) + "u" + nul + "b" + nul + prefix({3, 1, 2, 3}) +
                                       prefix({5}) + "s" + nul + "k" + nul + prefix({5, 1, 4}));
}

void fieldSeeds()
{
    const std::string nul(1, '\0');
    write("field_values", "brackets", prefix({0}) + "x, [a,[b,c]], y ,\t z" + nul + "," + nul + prefix({8, 1, 1}) +
                                          ":" + nul);
    write("field_values", "separators", prefix({0}) + "a::b::c:: d" + nul + "::" + nul + prefix({3, 0, 0}) + "=");
    write("field_values", "labels", prefix({0}) + "Name:\r\nvalue one\r\nOther:\r\nx\r\ny\r\nLast:\r\n" + nul + ";" +
                                        nul + prefix({4, 0, 1}) + ":" + nul);
    // The key asked for is k2 while the text has "K2 = v2", so the lookup meets both a difference
    // in case and blanks around the separator; k3 has an empty value.
    write("field_values", "key-values", prefix({1}) + "k1=v1;K2 = v2;k3=" + nul + ";" + nul + "k2" + nul +
                                            prefix({16, 2, '=', 2}) + "one" + nul + "two" + nul);
    write("field_values", "cursor", prefix({1}) + " 12, -3,abc,7" + nul + "," + nul + "k" + nul +
                                        prefix({8, 3, '=', 1}) + "abc" + nul);
    write("field_values", "containers", prefix({2}) + "a=1, b = 2 ,c" + nul + "," + nul + "=" + nul);
    // Each value is also part of its seed's file name, so it must not contain a slash: write()
    // creates the target's folder but no folders below it.
    for (const char* value : {"0x1A2b", "-0X10", " 1234 ", "RGB(10,20,30)", "0xFF8040", "80FF8040", "YES",
                              "0123456789ABCDEF0123456789abcdef", "1,-2,3,4", "6.5.1234", "1.02.3.4"})
        write("field_values", std::string("reader-") + value, prefix({3}) + value + nul + prefix({8, 4, 16}));
    write("field_values", "round-trips", prefix({4, 40}) + std::string("\x12\x34\x56\x78\x9A\xBC\xDE\xF0"
                                                                       "\x11\x22\x33\x44\x55\x66\x77\x88", 16));
}

void urlSeeds()
{
    const std::string nul(1, '\0');
    // Names follow the position in the list, so a URL inserted in the middle renames the seeds
    // after it.
    int index = 0;
    // Goes from a URL with every part present to a bare scheme and host, leading blanks, port 0, a
    // host without a scheme and a text of delimiters alone.
    for (const char* url : {"https://user:pw@quote.example:8443/dir/sub/file.html?q=1#frag", "ftp://files/x/",
                            "socks://proxy", " \thttp://a/b", "HTTP://Host:0/", "host:7709", "@:/#"})
        write("url_address", "url-" + std::to_string(index++), prefix({0, 40, 0}) + url + nul);
    // Addresses as the project's writers write them, and as people write them.
    char out[128];
    const tagIPV6 ipv6 = {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0x8a, 0x2e, 0x03, 0x70, 0x73, 0x34}};
    const tagIPV4 ipv4 = {{192, 168, 1, 10}};
    const tagMAC mac = {{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}};
    // The three writers share the buffer out. Braced initializers are evaluated in order and each
    // result becomes a std::string before the next call, so a later address does not overwrite an
    // earlier one.
    const std::vector<std::string> addresses = {IPv6ToString(ipv6, out, sizeof out),
                                                IPv4ToString(ipv4, out, sizeof out),
                                                MacToString(mac, out, sizeof out),
                                                "10.0.0.0/8",
                                                "1.*.3.4",
                                                "fe80::1/64",
                                                "::1",
                                                "1:2:3:4:5:6:7::",
                                                "::ffff:1.2.3.4",
                                                "00-11-22-33-44-55"};
    // The third byte cycles through 0 to 3 with the index, so address 5 gets 1 and address 6 gets
    // 2.
    for (size_t i = 0; i < addresses.size(); ++i)
        write("url_address", "address-" + std::to_string(i), prefix({1, 16, static_cast<int>(i % 4)}) +
                                                                 addresses[i] + nul);
    write("url_address", "address-bytes", prefix({2, 48, 2}) + std::string(reinterpret_cast<const char*>(ipv6.m_cbAddr),
                                                                           16));
    write("url_address", "arithmetic", prefix({3, 1, 0, 10, 0, 0, 1, 0, 0, 0, 255, 1, 0, 0, 0, 4}) +
                                           std::string(32, '\x7F'));
}

// The seeds mirror how sequence_variant.cpp takes its input apart: its first byte modulo 3 picks
// reading (0), writing then reading (1) or a record (2). A change to the order of reads there has
// to be repeated here.
void sequenceSeeds()
{
    // A message as the transaction jobs write them: integers, a text, buffers and a nested section.
    BYTE buffer[256] = {};
    CSequence writer(buffer, sizeof buffer, 0);
    writer.WriteValue(uint32_t{0x12345678});
    writer.WriteString("session");
    // BeginSection returns the offset that EndSection needs to close the section, so nested
    // sections are closed innermost first.
    const DWORD outer = writer.BeginSection();
    writer.WriteBuffer("payload", 7);
    const DWORD inner = writer.BeginSection();
    writer.WriteLiteBuffer("lite", 4);
    writer.WriteValue(uint16_t{7});
    writer.EndSection(inner);
    writer.EndSection(outer);
    writer.WriteValue(uint64_t{1});
    const std::string message(reinterpret_cast<const char*>(buffer), writer.GetLength());
    // The seed stores this length in one byte with zeros for the higher ones, both as capacity and
    // as data length, so the message must stay below 256 bytes. The read script behind it must not
    // contain a zero, which would end it; a step of kind 0 would be written as 10, since the kind
    // is taken modulo 10.
    const DWORD length = writer.GetLength();
    // Read: capacity, data length, the script of reads (NUL-ended), then the bytes.
    write("sequence_variant", "message", prefix({0, static_cast<int>(length), 0, static_cast<int>(length), 0, 0, 0}) +
                                             prefix({1, 3, 16, 9, 5, 40, 9, 8, 1, 2, 6, 4}) + std::string(1, '\0') +
                                             message);
    // Write then read: capacity and a script of writes.
    write("sequence_variant", "writes", prefix({1, 200, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 3}) + "text" +
                                            std::string(1, '\0') + prefix({6, 4}) + "buf" + std::string(1, '\0') +
                                            prefix({5}) + "lite" + std::string(1, '\0') + prefix({7, 2, 9, 0}) +
                                            "raw" + std::string(1, '\0'));
    // A record: used length, extra room, the record's bytes, then a script as long again.
    BYTE record[128] = {};
    CVariantData variant;
    variant.Create(record, sizeof record, 0);
    // The key doubles as the length, so the values grow from "v" under key 1 to "value" under key
    // 5.
    for (BYTE key = 1; key <= 5; ++key)
        variant.SetData(key, "value", key);
    variant.SetString(6, 0, "text");
    const DWORD used = variant.GetUsedLength();
    // Steps are a key modulo 8 and an operation modulo 5, then its arguments: 1, 0, "abc" sets key
    // 1, and 9, 2 deletes it again, since 9 modulo 8 is 1.
    std::string script = prefix({1, 0}) + "abc" + std::string(1, '\0') + prefix({9, 2, 4, 1}) + "xy" +
                         std::string(1, '\0') + prefix({3, 3, 2, 2, 6, 4, 6, 40});
    // The target gives the record at most half of the remaining input, so the script is padded or
    // cut to the record's own length; a shorter one would leave the end of the record out.
    script.resize(used, '\x04');
    // The used length goes in as low byte and high byte, and 16 is the room that the target adds
    // to it for the capacity.
    write("sequence_variant", "record", prefix({2, static_cast<int>(used & 0xFF), static_cast<int>(used >> 8), 16}) +
                                            std::string(reinterpret_cast<const char*>(record), used) + script);
}

// The used length of a blob of nFields number fields behind its index byte.
size_t blobLength(const Bytes& blob, int nFields)
{
    // Starts behind the index byte. A field is two header bytes and as many 4-byte words as its
    // first byte says: a first byte of 16 makes 2 + 64 = 66 bytes, so the next field starts at 67.
    // The blob must really hold nFields fields, as nothing here checks its size.
    size_t at = 1;
    for (int i = 0; i < nFields; ++i)
        at += 2 + 4 * static_cast<size_t>(blob[at]);
    return at;
}

// The selector byte of the key-blob target for a kind of reader and a curve choice (16 for none).
int keySelector(int nKind, int nChoice)
{
    // Sixteen numbers in a row cover all remainders modulo 9, so a kind from 0 to 8 is found
    // within the choice's block. Kind 2 with choice 5 searches 80 to 95 and gives 83. A choice
    // above 15 would not fit into the one byte that prefix() keeps.
    for (int s = 16 * nChoice; s < 16 * nChoice + 16; ++s)
        if (s % 9 == nKind)
            return s;
    return nKind;
}

void keyBlobSeeds()
{
    // The generators fill buffers larger than the key, so the blob is cut to its used length
    // before it is written behind the selector.
    auto save = [](const std::string& name, int nKind, int nChoice, const Bytes& blob, int nFields) {
        const Bytes used(blob.begin(), blob.begin() + static_cast<long>(blobLength(blob, nFields)));
        write("key_blobs", name, prefix({keySelector(nKind, nChoice)}) + text(used));
    };
    // A size whose key generation fails is skipped, and the seeds of the other size are still
    // written.
    for (int bits : {512, 1024}) {
        Bytes pub(1024), priv(3072);
        if (kiv_R_GenerateStrongKeys(bits, 0, pub.data(), 1024, priv.data(), 3072) != 0)
            continue;
        save("rsa-public-" + std::to_string(bits), 0, 15, pub, 2);
        save("rsa-private-" + std::to_string(bits), 1, 15, priv, 8);
        // Takes the first number field alone, header included and index byte left out: bytes 1 to
        // 2 + 4 * pub[1].
        write("key_blobs", "number-field-" + std::to_string(bits),
              prefix({keySelector(6, 15)}) + text(Bytes(pub.begin() + 1, pub.begin() + 3 + 4 * pub[1])));
    }
    for (int i = 0; i < 5; ++i) {
        Bytes pub(1024), priv(1024);
        if (kiv_E_GenerateStrongKeys(kiv_ecc_bits_table[i], 0, pub.data(), 1024, priv.data(), 1024) == 0) {
            save("ecc-public-" + std::to_string(i), 2, 15, pub, 3);
            // The "bits" variants put the curve's index into the selector, where the plain ones
            // pass 15.
            save("ecc-public-bits-" + std::to_string(i), 3, i, pub, 3);
            save("ecc-private-" + std::to_string(i), 4, 15, priv, 1);
            save("ecc-private-bits-" + std::to_string(i), 5, i, priv, 1);
            // The point is the public blob without its index byte.
            const Bytes point(pub.begin() + 1, pub.begin() + static_cast<long>(blobLength(pub, 3)));
            write("key_blobs", "point-" + std::to_string(i), prefix({keySelector(7, i)}) + text(point));
        }
        // Reuses the two buffers of the key above. Bytes left over from it do no harm, because
        // blobLength() follows the new key's field headers. SM2 choices are 5 to 9, behind the 0
        // to 4 of the other curves.
        if (kiv_sm2_GenerateKeys(i, pub.data(), 1024, priv.data(), 1024) == 0) {
            save("sm2-public-" + std::to_string(i), 2, 5 + i, pub, 3);
            save("sm2-private-" + std::to_string(i), 4, 5 + i, priv, 1);
            const Bytes point(pub.begin() + 1, pub.begin() + static_cast<long>(blobLength(pub, 3)));
            write("key_blobs", "sm2-point-" + std::to_string(i), prefix({keySelector(7, 5 + i)}) + text(point));
        }
    }
}

void type0Seeds()
{
    const fuzz::Type0Keys keys = fuzz::makeType0Keys();
    const std::string data = "a session key and some text that takes more than one block of the modulus";
    // Larger than the text because the cipher works in place and its result may be longer; 256 is
    // passed on as the capacity.
    Bytes buffer(256);
    std::copy(data.begin(), data.end(), buffer.begin());
    int n = TPKI::PublicBuf(PKITYPE_RSA, buffer.data(), static_cast<int>(data.size()), 256, &keys.pub);
    if (n > 0)
        write("type0_rsa", "enciphered", prefix({0, 3}) + text(Bytes(buffer.begin(), buffer.begin() + n)));
    // The call before replaced the text in the buffer with its own output, so the plain text is
    // put back first.
    std::copy(data.begin(), data.end(), buffer.begin());
    n = TPKI::PrivateBuf2(PKITYPE_RSA, buffer.data(), static_cast<int>(data.size()), 256, &keys.priv);
    if (n > 0)
        write("type0_rsa", "signed", prefix({0, 0}) + text(Bytes(buffer.begin(), buffer.begin() + n)));
    write("type0_rsa", "plain", prefix({1, 0}) + data);
    write("type0_rsa", "plain-private", prefix({2, 0}) + data);
    // The private record with two bytes changed (a prime's last byte and one of the coefficient's).
    write("type0_rsa", "damaged-private-key", prefix({4, 0, 2, 0xC3, 0x01, 0x00, 0xBF, 0x02, 0x7F, 1}) + data);
    // A public record from the type-0 generator, as a server sends it.
    tagPUBLICKEY pub{};
    tagPRIVATEKEY priv{};
    // Zero means success here, while the cipher calls above return a length and succeed above
    // zero.
    if (TPKI::GenerateKeys(&pub, &priv, PKITYPE_RSA, 512, 0) == 0)
        write("type0_rsa", "outside-key", prefix({3, 0}) + std::string(reinterpret_cast<const char*>(pub.cbData),
                                                                       sizeof(R_RSA_PUBLIC_KEY)) +
                                              prefix({2}) + data);
}

void sm2Seeds()
{
    const std::string data = "a session key under the server's SM2 key";
    for (int i = 0; i < 5; ++i) {
        const fuzz::Sm2Keys keys = fuzz::makeSm2Keys(i);
        // The low two bits choose the operation: plus 1 and plus 3 are the round trips and plus 2
        // is the signed message. Key 3 thus uses 12 to 15.
        const int selector = 4 * i; // key i, ciphertext as given
        Bytes out(1024);
        // Goes in as the buffer's capacity and comes back as the length of the output.
        int n = static_cast<int>(out.size());
        if (kiv_sm2_public_encrypt(out.data(), &n, reinterpret_cast<const unsigned char*>(data.data()),
                                   static_cast<int>(data.size()), keys.pub.data(),
                                   static_cast<int>(keys.pub.size())) == 0)
            write("sm2_decrypt", "cipher-" + std::to_string(i),
                  prefix({selector, 4, 0, 0, 0}) + text(Bytes(out.begin(), out.begin() + n)));
        // Restores the capacity, since the call above may have left the ciphertext's length in n.
        n = static_cast<int>(out.size());
        if (kiv_sm2_private_encrypt(out.data(), &n, reinterpret_cast<const unsigned char*>(data.data()),
                                    static_cast<int>(data.size()), keys.priv.data(),
                                    static_cast<int>(keys.priv.size())) == 0)
            write("sm2_decrypt", "signed-" + std::to_string(i),
                  prefix({selector + 2, 0, 0, 0, 0}) + text(Bytes(out.begin(), out.begin() + n)));
        // The round trips carry the plain text, so these two seeds are written even when the calls
        // above fail.
        write("sm2_decrypt", "round-trip-" + std::to_string(i), prefix({selector + 1, 0, 9, 0, 1}) + data);
        write("sm2_decrypt", "signed-round-trip-" + std::to_string(i), prefix({selector + 3, 0, 9, 0, 1}) + data);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The source folder is required; without it nothing is written and the exit code is 2.
    if (argc != 2) {
        fprintf(stderr, "usage: %s <source folder>\n", argv[0]);
        return 2;
    }
    // Has to come before the seed functions, which reach it through write().
    g_root = argv[1];
    codepageSeeds();
    textCodecSeeds();
    iniSeeds();
    fieldSeeds();
    urlSeeds();
    sequenceSeeds();
    keyBlobSeeds();
    type0Seeds();
    sm2Seeds();
    return 0;
}
