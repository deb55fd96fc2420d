// The client's answers to genuineness programs: the seven client functions over the machine information, the SM3
// runner against OpenSSL's SM3, the per-request token and the keep-alive record with its statuses and mask.

#include "rudiv/src/applayer-5x/guard/ClientGuard.h"

#include "security/CDes3.h"
#include "security/CipherSettings.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A client whose "MachineInfo" is the text given, fields separated by ';'.
class FakeClient : public kiv::IObject
{
public:
    explicit FakeClient(std::string info) : m_info(std::move(info)) {}
    void _release() override {}
    void _set(const char*, va_list) override {}
    // Keys other than "MachineInfo" leave the caller's buffer as it was. The variadic arguments
    // are read in the order the caller passes them, first the buffer and then its size, and text
    // too long for the buffer is cut with its terminating zero kept.
    void _get(const char* lpszKey, va_list args) override
    {
        if (std::strcmp(lpszKey, "MachineInfo") != 0)
            return;
        char* p = va_arg(args, char*);
        const unsigned n = va_arg(args, unsigned);
        std::snprintf(p, n, "%s", m_info.c_str());
    }

private:
    std::string m_info;
};

// Machine information with fields 2, 9, 12 and 16 set.
std::string Info(const std::string& f2, const std::string& f9, const std::string& f12, const std::string& f16)
{
    // Index 0 stays unused so that an index equals its field number. The text starts with field 1,
    // so field 2 follows the first ';'. The tail puts a separator after field 16 as well, and it
    // no longer ends the text.
    std::string fields[17];
    fields[2] = f2;
    fields[9] = f9;
    fields[12] = f12;
    fields[16] = f16;
    std::string out = fields[1];
    for (int i = 2; i <= 16; ++i)
        out += ";" + fields[i];
    return out + ";tail";
}

// Lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
Bytes Le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// Byte i of the text is ORed with byte i % 4 of the word, counted from the lowest. With m = 42 the
// bytes at 0, 4, 8 and so on take 0x2A and the others stay as they are.
Bytes OrMasked(const std::string& text, std::uint32_t m)
{
    Bytes out(text.begin(), text.end());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] |= static_cast<std::uint8_t>(m >> (8 * (i % 4)));
    return out;
}

// Programs as a server writes them: its compiler knows the client functions by two parameters, and the reader
// adds the context as the third.
Bytes Program(const char* pszText)
{
    PwCalc compiler;
    // The loop's order matters: RegFunc without a number takes the next slot, so F0 to F6 land in
    // slots 0 to 6, and those slot numbers are what the written program carries. The empty body is
    // enough, since this evaluator writes programs and runs none.
    for (int i = 0; i < 7; ++i)
    {
        FuncInfo f;
        std::snprintf(f.szName, sizeof f.szName, "F%d", i);
        f.nParams = 2;
        f.pfn = [](PwValue*, PwValue* const*) {};
        compiler.RegFunc(f);
    }
    Bytes out(4096);
    // Seri takes the buffer's room in n and returns the written length in it, so the resize drops
    // the unused end. Left at 4096 bytes, the trailing zeros would be passed to the reader as part
    // of the program.
    std::size_t n = out.size();
    PswdInfo info;
    info.pszText = pszText;
    EXPECT_TRUE(compiler.Seri(out.data(), n, info)) << pszText << ": " << info.szMsg;
    out.resize(n);
    return out;
}

Bytes Sm3(const Bytes& data)
{
    Bytes out(32);
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr);
    return out;
}

// The digest in word form: each 4-byte word of the standard digest reversed.
Bytes WordForm(Bytes digest)
{
    // Bytes 0 1 2 3 become 3 2 1 0, and likewise for the other seven words. Doing it twice gives
    // the standard digest back.
    for (std::size_t i = 0; i < 32; i += 4)
        std::reverse(digest.begin() + static_cast<long>(i), digest.begin() + static_cast<long>(i) + 4);
    return digest;
}

// The sum the expectations share, taken modulo 2^32. With x = 5, y = 9, b = 77 it is 81 + a + 82 *
// 91 = a + 7543, so a = 0x01020304 gives 0x0102207B, fed as 7B 20 02 01.
std::uint32_t M(std::uint32_t x, std::uint32_t y, std::uint32_t a, std::uint32_t b)
{
    return y * y + a + (b + x) * (b + x + y);
}

class GuardTest : public ::testing::Test
{
protected:
    // A new runner for each program keeps the bytes of an earlier one out of the result. A refused
    // program is reported with EXPECT, because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    Bytes Collect(const char* pszText, kiv::IObject* pClient, std::uint32_t a, std::uint32_t b)
    {
        CRunnerNone runner(pClient, a, b);
        const Bytes program = Program(pszText);
        EXPECT_TRUE(evaluator.Run(program.data(), program.size(), &runner)) << pszText;
        return runner.Collected();
    }

    // gtest builds a new fixture for each test, so a function that one test registers here does
    // not reach the others.
    CGuardEvaluator evaluator;
    // Expectations take the addend and the token mask from these settings, so a deployment with
    // other values needs no change in the tests.
    tagGUARDSETTINGS settings = GetGuardSettings();
};

TEST_F(GuardTest, ClientFunctionsFeedWhatTheMachineInformationGives)
{
    const std::uint32_t a = 0x01020304, b = 77, x = 5, y = 9;
    const std::uint32_t m = M(x, y, a, b);
    // Field 16, "12AB-34CD", read as one hexadecimal number without its dash.
    const std::uint32_t h = 0x12AB34CD;
    FakeClient client(Info("HOST-A", "00:1A:2B,0a:FF", "", "12AB-34CD"));
    FakeClient noDash(Info("", "zz", "", "12AB34CD"));
    struct Case
    {
        const char* text;
        kiv::IObject* client;
        Bytes expected;
    };
    // F6 differs from F0 in having a * a + a * a * a where F0 has a. F3 keeps the digits, capitals
    // and comma of field 9 and drops the colons and the small letter, so "00:1A:2B,0a:FF" gives
    // "001A2B,0FF". With field 12 empty, F5 has just its 12-byte prefix, which is less than a
    // 24-byte block and stays plain.
    const Case cases[] = {
        {"V0:F0(5,9);", &client, Le32(m)},
        {"V0:F1(5,9);", &client, Le32(m + h + h * h)},
        {"V0:F4(5,9);", &client, Le32(m + h + h * h + settings.dwF4Addend)},
        {"V0:F6(5,9);", &client, Le32(y * y + a * a + a * a * a + (b + x) * (b + x + y))},
        {"V0:F2(5,9);", &client, OrMasked("HOST-A", m)},
        {"V0:F3(5,9);", &client, OrMasked("001A2B,0FF", m)},
        {"V0:F5(5,9);", &client, OrMasked("MACHINEGUID_", m)},
        // Field 16 without its dash is eight characters: F1 and F4 feed nothing; an empty field 2 and a field 9
        // with nothing kept feed nothing either.
        {"V0:F1(5,9);", &noDash, {}},
        {"V0:F4(5,9);", &noDash, {}},
        {"V0:F2(5,9);", &noDash, {}},
        {"V0:F3(5,9);", &noDash, {}},
        // Without a client object nothing is fed.
        {"V0:F0(5,9);", nullptr, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Collect(c.text, c.client, a, b), c.expected) << c.text;
}

// A function the engine registers before any program has run takes its place, and the other client functions
// keep theirs.
TEST_F(GuardTest, FunctionsRegisteredBeforeTheFirstProgramTakeTheirPlace)
{
    // Static, because a lambda without captures can still reach it. The count tells a replaced F0
    // that ran from a call that was skipped, as both feed nothing.
    static int s_nCalls = 0;
    FuncInfo counting;
    std::snprintf(counting.szName, sizeof counting.szName, "F0");
    counting.nParams = 3;
    counting.pfn = [](PwValue*, PwValue* const*) { ++s_nCalls; };
    // Slots run from 0 to kTableSize - 1, so the table size itself is the first number refused.
    EXPECT_FALSE(evaluator.RegFunc(PwCalc::kTableSize, counting));
    ASSERT_TRUE(evaluator.RegFunc(0, counting));

    const std::uint32_t a = 0x01020304, b = 77, x = 5, y = 9;
    const std::uint32_t h = 0x12AB34CD;
    FakeClient client(Info("HOST-A", "", "", "12AB-34CD"));
    EXPECT_EQ(Collect("V0:F0(5,9);", &client, a, b), Bytes{});
    EXPECT_EQ(s_nCalls, 1);
    const std::uint32_t m = M(x, y, a, b);
    EXPECT_EQ(Collect("V0:F1(5,9);", &client, a, b), Le32(m + h + h * h));
}

TEST_F(GuardTest, F5EnciphersWholeTwentyFourByteBlocksOfTheGuidText)
{
    const std::string guid = "0123456789ABCDE"; // 12 + 15 = 27 bytes: one block enciphered, three left plain
    FakeClient client(Info("", "", guid, ""));
    const std::uint32_t m = M(1, 2, 3, 4);
    // The expected text is enciphered in place for its first 24 bytes, and the OR with m comes
    // afterwards. The other order would encipher different bytes. Here m = 4 + 3 + 5 * 7 = 42.
    std::string text = "MACHINEGUID_" + guid;
    CDes3 des(GetCipherSettings().strMachineGuidPhrase.c_str(), CDes3::ALGO_D3DES);
    ASSERT_TRUE(des.Encrypt(reinterpret_cast<unsigned char*>(text.data()), 24));
    const Bytes got = Collect("V0:F5(1,2);", &client, 3, 4);
    EXPECT_EQ(got, OrMasked(text, m));
    const Bytes plain = OrMasked("MACHINEGUID_" + guid, m);
    ASSERT_EQ(got.size(), plain.size());
    // Shows that the first block really changed. If Encrypt left its input alone, the comparison
    // above would still hold, since both sides would be plain.
    EXPECT_NE(Bytes(got.begin(), got.begin() + 24), Bytes(plain.begin(), plain.begin() + 24));

    // The phrase is the machine GUID file's one setting: a deployment that changes it changes F5 with it.
    const tagCIPHERSETTINGS saved = GetCipherSettings();
    tagCIPHERSETTINGS changed = saved;
    changed.strMachineGuidPhrase = "another deployment's phrase";
    SetCipherSettings(changed);
    std::string other = "MACHINEGUID_" + guid;
    CDes3 otherDes(changed.strMachineGuidPhrase.c_str(), CDes3::ALGO_D3DES);
    ASSERT_TRUE(otherDes.Encrypt(reinterpret_cast<unsigned char*>(other.data()), 24));
    // The same evaluator has already run F5 under the first phrase, so this also shows that the
    // phrase is looked up when the function is called and not kept from the first run.
    const Bytes underOther = Collect("V0:F5(1,2);", &client, 3, 4);
    // Put back before the expectations, since the settings are shared by the process and later
    // tests would otherwise work with the changed phrase.
    SetCipherSettings(saved);
    EXPECT_EQ(underOther, OrMasked(other, m));
    EXPECT_NE(underOther, got);
}

TEST_F(GuardTest, Sm3RunnerHashesItsContextWordsAfterTheBytes)
{
    kiv::tagSM3CONTEXT ctx;
    // The hash context belongs to the caller, who initialises it before the runner feeds it and
    // finishes it afterwards.
    kiv::SM3_Init(&ctx);
    // The words have distinct bytes, so a swapped order or a reversed word would change the
    // digest.
    CRunnerSM3::tagWORDS w{0xA1A2A3A4, 2, 0xC1C2C3C4, 0xD1D2D3D4, 0xE1E2, 0xF1F2F3F4F5F6F7F8ull};
    CRunnerSM3 runner(nullptr, w, &ctx);
    // Feed adds nothing but its bytes, so "abc" and "de" lie side by side in the hashed input. The
    // context words follow once, after the bytes given to FeedWithContext.
    runner.Feed("abc", 3);
    runner.FeedWithContext("de", 2);
    unsigned char got[32];
    kiv::SM3_Final_byte(&ctx, got);

    // After the text come C twice, D, the 16-bit word low byte first, A, and the 64-bit word with
    // its low half first. SM3_Final_byte gives the standard byte order, so the digest is compared
    // without WordForm.
    Bytes input{'a', 'b', 'c', 'd', 'e'};
    for (const Bytes& part : {Le32(w.dwC), Le32(w.dwC), Le32(w.dwD), Bytes{0xE2, 0xE1}, Le32(w.dwA),
                              Le32(0xF5F6F7F8), Le32(0xF1F2F3F4)})
        input.insert(input.end(), part.begin(), part.end());
    EXPECT_EQ(Bytes(got, got + 32), Sm3(input));
}

// Scout data: S and h in front, then the code after its marker and length.
Bytes ScoutData(const Bytes& code, std::size_t& nCodeOffset)
{
    // The layout is the first word at 0, h at 4, filler up to 28, the 8-byte marker at 28, the
    // code length at 36 and the code at 40. The offset is recorded just before the code is
    // appended, so the caller gets 40.
    Bytes data = Le32(0x11223344);
    data.push_back(0x34);
    data.push_back(0x12); // h = 0x1234
    data.resize(28, 0x66);
    const std::string marker = "_*COD_:|";
    data.insert(data.end(), marker.begin(), marker.end());
    const Bytes len = Le32(static_cast<std::uint32_t>(code.size()));
    data.insert(data.end(), len.begin(), len.end());
    nCodeOffset = data.size();
    data.insert(data.end(), code.begin(), code.end());
    return data;
}

TEST_F(GuardTest, TokenIsTheWordFormDigestWithSessionSquareCounterAndMask)
{
    FakeClient client(Info("", "", "", ""));
    const Bytes code = Program("V0:F0(7,9);");
    tagSCOUTINPUT in;
    const Bytes data = ScoutData(code, in.nCodeOffset);
    in.lpData = data.data();
    in.cbData = data.size();
    in.cbCode = code.size();
    in.dwSeed = 99;
    in.dwSessionId = 0x00010003;
    in.dwInetIp = 0x0A000001;
    in.dwLocalIp = 0x7F000001;
    in.wClientType = 6;
    in.pClient = &client;

    std::uint8_t token[40] = {};
    ASSERT_EQ(BuildClientToken(evaluator, in, 0, 1, token, sizeof token), 32u);

    const std::uint32_t h = 0x1234;
    // Computed modulo 2^32: the product of the two addresses leaves 0x89000001, times 0x1234
    // leaves 0xD4001234, and adding h gives 0xD4002468. The session number takes the place of a in
    // the formula.
    const std::uint32_t bWord = h * in.dwInetIp * in.dwLocalIp + h;
    Bytes expected = WordForm(Sm3(Le32(M(7, 9, in.dwSessionId, bWord))));
    // 0x00010003 squared is 0x100060009, of which the low 32 bits, 0x00060009, are kept. They go
    // in as 09 00 06 00.
    const Bytes square = Le32(in.dwSessionId * in.dwSessionId);
    const Bytes counter = Le32(1);
    // The square takes bytes 12 to 15 and the counter 16 to 19, overwriting two digest words. This
    // has to follow WordForm, which would reverse them too, and come before the mask, which covers
    // them as well.
    std::copy(square.begin(), square.end(), expected.begin() + 12);
    std::copy(counter.begin(), counter.end(), expected.begin() + 16);
    for (auto& byte : expected)
        byte ^= settings.cTokenMask;
    EXPECT_EQ(Bytes(token, token + 32), expected);

    // The next request differs only in the counter's bytes 16 to 19.
    std::uint8_t next[32] = {};
    ASSERT_EQ(BuildClientToken(evaluator, in, 0, 2, next, sizeof next), 32u);
    for (int i = 0; i < 32; ++i)
    {
        if (i < 16 || i >= 20)
        {
            EXPECT_EQ(next[i], token[i]) << i;
        }
    }
    // Counter 2 is 02 00 00 00, so after the XOR the three upper bytes show the mask itself.
    EXPECT_EQ(Bytes(next + 16, next + 20), (Bytes{static_cast<std::uint8_t>(2 ^ settings.cTokenMask), settings.cTokenMask,
                                                  settings.cTokenMask, settings.cTokenMask}));

    // A program the evaluator refuses leaves the digest of nothing.
    tagSCOUTINPUT bad = in;
    // One byte less cuts the program's last value short, which the evaluator refuses. The token is
    // still built, with nothing fed to the hash.
    bad.cbCode = code.size() - 1;
    ASSERT_EQ(BuildClientToken(evaluator, bad, 0, 1, token, sizeof token), 32u);
    // The comparison stops at byte 12, where the session square begins; from there on the token no
    // longer holds plain digest words.
    EXPECT_EQ(Bytes(token, token + 12), [&] {
        Bytes e = WordForm(Sm3({}));
        for (auto& byte : e)
            byte ^= settings.cTokenMask;
        return Bytes(e.begin(), e.begin() + 12);
    }());
}

TEST_F(GuardTest, NoTokenWithoutRoomDataOrCode)
{
    const Bytes code = Program("V0:F0(7,9);");
    tagSCOUTINPUT in;
    const Bytes data = ScoutData(code, in.nCodeOffset);
    in.lpData = data.data();
    in.cbData = data.size();
    in.cbCode = code.size();
    struct Case
    {
        const char* name;
        tagSCOUTINPUT in;
        unsigned room;
    };
    // Each copy spoils one value of a good input, so a refusal can be traced to that value.
    tagSCOUTINPUT noCode = in, pastData = in, shortData = in, farOffset = in;
    noCode.cbCode = 0;
    // The code is the last part of the data, so one byte more already runs past its end.
    pastData.cbCode = code.size() + 1;
    shortData.cbData = 27;
    // With the offset one past the size, size minus offset would wrap to a huge size_t and any
    // code length would seem to fit. The offset therefore needs a check of its own.
    farOffset.nCodeOffset = data.size() + 1;
    const Case cases[] = {
        {"room below 32", in, 31}, {"no code", noCode, 32}, {"code past the data", pastData, 32},
        {"data below 28 bytes", shortData, 32}, {"code offset past the data", farOffset, 32},
    };
    for (const Case& c : cases)
    {
        std::uint8_t out[32] = {};
        EXPECT_EQ(BuildClientToken(evaluator, c.in, 0, 1, out, c.room), 0u) << c.name;
        EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0)) << c.name;
    }
}

TEST_F(GuardTest, TokensBuiltOnSeveralThreadsMatchTheOneBuiltAlone)
{
    // One evaluator serves every peer of the engine: runs from several threads must not mix their statements.
    FakeClient client(Info("HOST", "00:11", "GUID", "12AB-34CD"));
    const Bytes code = Program("V0=F0(1,2); V1=F2(3,4); V2:F1(5,6);");
    tagSCOUTINPUT in;
    const Bytes data = ScoutData(code, in.nCodeOffset);
    in.lpData = data.data();
    in.cbData = data.size();
    in.cbCode = code.size();
    in.pClient = &client;
    // The reference token is built before any thread starts, with the same input and counter 7, so
    // the threads must reproduce it byte for byte.
    std::uint8_t alone[32];
    ASSERT_EQ(BuildClientToken(evaluator, in, 0, 7, alone, sizeof alone), 32u);
    // One counter per thread: no two threads write the same element, so no lock is needed.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
            {
                std::uint8_t token[32];
                if (BuildClientToken(evaluator, in, 0, 7, token, sizeof token) != 32u ||
                    std::memcmp(token, alone, 32) != 0)
                    ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    // Joining comes before the counters are read, which makes the threads' writes visible here and
    // keeps the captured locals alive while they are in use.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// A tick of the given kind, masks, program place, selector and decimal text.
Bytes Tick(std::uint32_t kind, std::uint32_t w1, std::uint32_t w2, std::uint32_t offset, std::uint32_t length,
           std::uint16_t selector, const std::string& text)
{
    Bytes t;
    // Six words and the 2-byte selector make 26 bytes before the text, so a tick with n characters
    // is 26 + n bytes long.
    for (std::uint32_t v : {kind, w1, w2, offset, length, static_cast<std::uint32_t>(text.size())})
    {
        const Bytes b = Le32(v);
        t.insert(t.end(), b.begin(), b.end());
    }
    t.push_back(static_cast<std::uint8_t>(selector));
    t.push_back(static_cast<std::uint8_t>(selector >> 8));
    // The text is XORed with the bytes of w1, lowest first. For w1 = 0x01020304, "42" (34 32) is
    // sent as 30 31.
    for (std::size_t i = 0; i < text.size(); ++i)
        t.push_back(static_cast<std::uint8_t>(text[i] ^ static_cast<std::uint8_t>(w1 >> (8 * (i % 4)))));
    return t;
}

std::uint32_t At32(const Bytes& r, std::size_t i)
{
    return std::uint32_t(r[i]) | std::uint32_t(r[i + 1]) << 8 | std::uint32_t(r[i + 2]) << 16 | std::uint32_t(r[i + 3]) << 24;
}

TEST_F(GuardTest, KeepAliveRecordCarriesTheTickResultUnderItsMask)
{
    FakeClient client(Info(std::string(40, 'H'), "", "", ""));
    // XGuard data: its first word is runner word A, bytes 8 to 23 are copied, programs follow.
    Bytes data = Le32(1000);
    // Bytes 8 to 23 each hold their own position, so a copy taken from a shifted place would show.
    data.resize(24);
    for (std::size_t i = 8; i < 24; ++i)
        data[i] = static_cast<std::uint8_t>(i);
    const Bytes f0 = Program("V0:F0(2,3);");
    const Bytes f2 = Program("V0:F2(2,3);");
    // The offsets are taken as the programs are appended. F0's program starts at 24 and is 84
    // bytes long, F2's starts at 108, and the data ends at 192.
    const auto f0At = static_cast<std::uint32_t>(data.size());
    data.insert(data.end(), f0.begin(), f0.end());
    const auto f2At = static_cast<std::uint32_t>(data.size());
    data.insert(data.end(), f2.begin(), f2.end());
    const std::uint32_t w1 = 0x01020304, w2 = 0x10203040;
    // 9 + 1000 + 2 * 5 = 1019: the data's first word stands for a, and b is 0.
    const std::uint32_t m = M(2, 3, 1000, 0);
    const auto size0 = static_cast<std::uint32_t>(f0.size());
    const auto size2 = static_cast<std::uint32_t>(f2.size());

    struct Case
    {
        const char* name;
        Bytes tick;
        std::uint32_t status;
        std::size_t resultAt; // 0: no result
        Bytes result;
        bool masked;
    };
    Bytes badLength = Tick(24, w1, w2, f0At, size0, 0, "42");
    // The tick is now 29 bytes while its length field still says 2 characters, which calls for 28.
    badLength.push_back(0);
    // Selectors 0 and 1 put the result in the 33-byte area at 30, 3 and 4 in the 272-byte area at
    // 611, and 9 stores none. F2 feeds 40 bytes, too many for the short area but not for the long
    // one. Offset 0xFFFFFFF0 plus 32 wraps to 16 in 32 bits, so that case fails a reader that adds
    // the two before comparing. F2's program ends the data, so one byte more is already outside.
    const Case cases[] = {
        {"short result", Tick(24, w1, w2, f0At, size0, 1, "42"), 24, 30, Le32(m), true},
        {"long result", Tick(24, w1, w2, f0At, size0, 3, "42"), 24, 611, Le32(m), true},
        {"short result too long", Tick(24, w1, w2, f2At, size2, 0, "42"), XGUARD_RESULT_TOO_LONG, 0, {}, true},
        {"long result of 40 bytes", Tick(24, w1, w2, f2At, size2, 4, "42"), 24, 611, OrMasked(std::string(40, 'H'), m), true},
        {"other selector", Tick(24, w1, w2, f0At, size0, 9, "42"), 24, 0, {}, true},
        {"other kind", Tick(5, w1, w2, f0At, size0, 1, "42"), 5, 0, {}, true},
        {"program past the data", Tick(24, w1, w2, f2At, size2 + 1, 1, "42"), XGUARD_BAD_TICK, 0, {}, true},
        {"offset past the data", Tick(24, w1, w2, 0xFFFFFFF0u, 32, 1, "42"), XGUARD_BAD_TICK, 0, {}, true},
        {"length not 26 + n", badLength, XGUARD_BAD_TICK, 0, {}, true},
        {"tick of 25 bytes", Bytes(25, 0), XGUARD_BAD_TICK, 0, {}, false},
    };
    for (const Case& c : cases)
    {
        tagXGUARDINPUT in{c.tick.data(), c.tick.size(), data.data(), data.size(), 0xABCD, &client};
        // The 0xEE filling shows two things: byte 883, the first after the record, is left alone,
        // and the zeros expected inside the record were really written.
        Bytes r(900, 0xEE);
        ASSERT_EQ(BuildXGuardRecord(evaluator, in, r.data(), 900), XGUARD_RECORD_SIZE) << c.name;
        EXPECT_EQ(r[883], 0xEE) << c.name;
        const std::uint32_t mask = c.masked ? (w1 | w2) : 0;
        // XOR undoes itself, so the same mask, counted from the record's start, uncovers the
        // fields. It has to run before any field is read.
        for (std::size_t i = 0; i < XGUARD_RECORD_SIZE; ++i)
            r[i] ^= static_cast<std::uint8_t>(mask >> (8 * (i % 4)));
        EXPECT_EQ(At32(r, 0), 900u) << c.name;
        EXPECT_EQ(At32(r, 63), c.status) << c.name;
        EXPECT_EQ(At32(r, 79), c.tick.size()) << c.name;
        if (c.masked)
        {
            EXPECT_EQ(At32(r, 10), 0xABCDu) << c.name;
            EXPECT_EQ(Bytes(r.begin() + 14, r.begin() + 30), Bytes(data.begin() + 8, data.begin() + 24)) << c.name;
        }
        // The tick's text is read whenever its length is right.
        const bool bWhole = c.masked && c.tick.size() != badLength.size();
        // The text "42" comes back as the number 42. The bad tick is 29 bytes long and the other
        // masked ones 28, so the size alone tells which text should have been read.
        EXPECT_EQ(At32(r, 6), bWhole ? 42u : 0u) << c.name;
        Bytes shortPart(r.begin() + 30, r.begin() + 63), longPart(r.begin() + 611, r.begin() + 883);
        // Both areas are compared whole, zeros included, so a result in the wrong area or stray
        // bytes behind a short one are noticed.
        Bytes wantShort(33, 0), wantLong(272, 0);
        if (c.resultAt == 30)
            std::copy(c.result.begin(), c.result.end(), wantShort.begin());
        if (c.resultAt == 611)
            std::copy(c.result.begin(), c.result.end(), wantLong.begin());
        EXPECT_EQ(shortPart, wantShort) << c.name;
        EXPECT_EQ(longPart, wantLong) << c.name;
    }

    // No area, or less room than a record: nothing is written.
    const Bytes tick = Tick(24, w1, w2, f0At, size0, 1, "42");
    tagXGUARDINPUT in{tick.data(), tick.size(), data.data(), data.size(), 1, &client};
    Bytes small(882, 0xEE);
    EXPECT_EQ(BuildXGuardRecord(evaluator, in, small.data(), 882), 0u);
    EXPECT_EQ(small, Bytes(882, 0xEE));
    EXPECT_EQ(BuildXGuardRecord(evaluator, in, nullptr, 883), 0u);
}

} // namespace
