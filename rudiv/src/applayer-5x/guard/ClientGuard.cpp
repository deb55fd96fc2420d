/*
 * Answers server-sent programs in two forms, a 32-byte token and an 883-byte masked record. Each
 * builder checks its input, sets up a runner with two words, and has the evaluator run the
 * program; the functions that program calls recover the runner from their third argument, mix its
 * words with machine information and feed the result back. The token's runner hashes feeds into an
 * SM3 context that the builder finalises, while the record's runner keeps only the last feed for
 * copying. Programs run one at a time under the evaluator's lock, and the shared settings have a
 * lock of their own.
 */
#include "rudiv/src/applayer-5x/guard/ClientGuard.h"

#include "security/CDes3.h"
#include "security/CipherSettings.h"

#include <algorithm>
#include <cstring>

namespace {

std::mutex g_settingsLock;
tagGUARDSETTINGS g_settings{0x2F6B3D19u, 0x5Cu};

// These helpers fix the byte order as low byte first whatever the host's, and work at unaligned
// places such as offset 79 of the record.
void PutU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutU64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t GetU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The call's runner from the context value, when it has a client object to read.
kiv::rudiv::IRunner* RunnerOf(PwValue* const* ppArgs)
{
    kiv::rudiv::IRunner* pRunner = nullptr;
    // The third argument's bytes are the pointer itself, so the runner must outlive the program's
    // run.
    std::memcpy(&pRunner, ppArgs[2]->data(), sizeof pRunner);
    return pRunner && pRunner->ClientObject() ? pRunner : nullptr;
}

// x and y come from the program's call, a and b from the runner. Arithmetic is unsigned and wraps
// at 32 bits; x=1, y=2, a=3, b=4 give M = 4 + 3 + 5 * 7 = 42.
struct Operands
{
    std::uint32_t x, y, a, b;
    std::uint32_t M() const { return y * y + a + (b + x) * (b + x + y); }
};
Operands OperandsOf(kiv::rudiv::IRunner* pRunner, PwValue* const* ppArgs)
{
    return {GetU32(ppArgs[0]->data()), GetU32(ppArgs[1]->data()), pRunner->WordA(), pRunner->WordB()};
}

void Feed32(kiv::rudiv::IRunner* pRunner, std::uint32_t v)
{
    std::uint8_t bytes[4];
    PutU32(bytes, v);
    pRunner->Feed(bytes, sizeof bytes);
}

// Field n (from 1) of the client's machine information, at most 258 characters.
std::string MachineField(kiv::rudiv::IRunner* pRunner, int nField)
{
    // One byte more than Get is told of, so the zeroed last byte ends the string even when all
    // 2048 are filled.
    char szInfo[2049] = {};
    pRunner->ClientObject()->Get("MachineInfo", szInfo, 2048u);
    const char* p = szInfo;
    // Skips nField - 1 semicolons: in "a;b;c" field 2 is "b". A field past the end comes back
    // empty, just like one that is present but empty.
    for (int i = 1; i < nField; ++i)
    {
        p = std::strchr(p, ';');
        if (!p)
            return {};
        ++p;
    }
    const char* pEnd = std::strchr(p, ';');
    const std::size_t n = pEnd ? static_cast<std::size_t>(pEnd - p) : std::strlen(p);
    return std::string(p, std::min<std::size_t>(n, 258));
}

// The nine-character "XXXX-XXXX" of field 16 as a number, most significant pair first; false when it is not nine
// characters long.
bool FieldHash(kiv::rudiv::IRunner* pRunner, std::uint32_t& dwH)
{
    const std::string field = MachineField(pRunner, 16);
    if (field.size() != 9)
        return false;
    auto digit = [](char c) -> std::uint8_t {
        const auto u = static_cast<std::uint8_t>(c);
        if (c >= 'A' && c <= 'Z')
            return static_cast<std::uint8_t>(u - 55);
        if (c >= 'a' && c <= 'z')
            return static_cast<std::uint8_t>(u - 87);
        return static_cast<std::uint8_t>(u - 48);
    };
    // Position 4, the separator, is passed over: "1A2B-3C4D" gives 0x1A2B3C4D.
    static const int kPositions[8] = {0, 1, 2, 3, 5, 6, 7, 8};
    dwH = 0;
    for (int i = 0; i < 8; i += 2)
    {
        const auto byte = static_cast<std::uint8_t>((digit(field[kPositions[i]]) << 4) + digit(field[kPositions[i + 1]]));
        dwH = (dwH << 8) | byte;
    }
    return true;
}

// Feeds the text with each byte ORed with a byte of M.
void FeedMasked(kiv::rudiv::IRunner* pRunner, std::string text, std::uint32_t dwM)
{
    // Returning here leaves an earlier feed in place; feeding zero bytes would clear what
    // CRunnerNone has collected.
    if (text.empty())
        return;
    // M's bytes are used lowest first and repeat every four characters. With M = 0x04030201 the
    // first and fifth characters are ORed with 0x01.
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(static_cast<std::uint8_t>(text[i]) | static_cast<std::uint8_t>(dwM >> (8 * (i % 4))));
    pRunner->Feed(text.data(), static_cast<unsigned int>(text.size()));
}

void NoFunc(PwValue*, PwValue* const*) {}

} // namespace

tagGUARDSETTINGS GetGuardSettings()
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_settings;
}

void SetGuardSettings(const tagGUARDSETTINGS& settings)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_settings = settings;
}

void CRunnerNone::FeedWithContext(const void* lpData, unsigned int cbData)
{
    Feed(lpData, cbData);
}

void CRunnerNone::Feed(const void* lpData, unsigned int cbData)
{
    const auto* p = static_cast<const std::uint8_t*>(lpData);
    // Replaces the earlier bytes instead of appending, so a program that feeds twice leaves only
    // its second result.
    m_Bytes.assign(p, p + cbData);
}

// The context is borrowed: the caller initialises it before the first feed, keeps it alive and
// finalises it after the run.
CRunnerSM3::CRunnerSM3(kiv::IObject* pClient, const tagWORDS& words, kiv::tagSM3CONTEXT* pContext)
    : CRunnerNone(pClient, words.dwA, words.dwB), m_pSm3(pContext), m_dwC(words.dwC), m_dwD(words.dwD),
      m_wE(words.wE), m_qwF(words.qwF)
{
}

void CRunnerSM3::Feed(const void* lpData, unsigned int cbData)
{
    kiv::SM3_Update(m_pSm3, lpData, cbData);
}

void CRunnerSM3::FeedWithContext(const void* lpData, unsigned int cbData)
{
    // Word C goes in twice: the server's digest is built that way.
    std::uint8_t words[26];
    // The 26 bytes are packed without padding: C, C, D, the 16-bit E, A, then the 64-bit F. Word B
    // is left out and reaches the hash only through what client functions compute from it.
    PutU32(words, m_dwC);
    PutU32(words + 4, m_dwC);
    PutU32(words + 8, m_dwD);
    PutU16(words + 12, m_wE);
    PutU32(words + 14, m_dwA);
    PutU64(words + 18, m_qwF);
    kiv::SM3_Update(m_pSm3, lpData, cbData);
    kiv::SM3_Update(m_pSm3, words, sizeof words);
}

void GuardFunc0(PwValue*, PwValue* const* ppArgs)
{
    if (auto* r = RunnerOf(ppArgs))
        Feed32(r, OperandsOf(r, ppArgs).M());
}

void GuardFunc1(PwValue*, PwValue* const* ppArgs)
{
    std::uint32_t h = 0;
    // Without a nine-character field nothing is fed at all, not even M.
    if (auto* r = RunnerOf(ppArgs); r && FieldHash(r, h))
        Feed32(r, OperandsOf(r, ppArgs).M() + h + h * h);
}

void GuardFunc2(PwValue*, PwValue* const* ppArgs)
{
    if (auto* r = RunnerOf(ppArgs))
        FeedMasked(r, MachineField(r, 2), OperandsOf(r, ppArgs).M());
}

void GuardFunc3(PwValue*, PwValue* const* ppArgs)
{
    auto* r = RunnerOf(ppArgs);
    if (!r)
        return;
    std::string kept;
    // Lowercase letters and separators other than the comma are dropped: "00-1a,FF" becomes
    // "001,FF".
    for (char c : MachineField(r, 9))
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == ',')
            kept += c;
    FeedMasked(r, kept, OperandsOf(r, ppArgs).M());
}

void GuardFunc4(PwValue*, PwValue* const* ppArgs)
{
    std::uint32_t h = 0;
    if (auto* r = RunnerOf(ppArgs); r && FieldHash(r, h))
        Feed32(r, OperandsOf(r, ppArgs).M() + h + h * h + GetGuardSettings().dwF4Addend);
}

void GuardFunc5(PwValue*, PwValue* const* ppArgs)
{
    auto* r = RunnerOf(ppArgs);
    if (!r)
        return;
    // The prefix is 12 characters, so cutting the field to 246 keeps the whole text within 258.
    std::string text = "MACHINEGUID_" + MachineField(r, 12).substr(0, 246);
    // Only whole 24-byte groups are enciphered, in place, and the tail stays as it was. A
    // 36-character field makes 48 bytes, all enciphered; a 30-character one makes 42, of which the
    // last 18 are left.
    const int nCiphered = static_cast<int>(text.size() / 24 * 24);
    if (nCiphered > 0)
    {
        CDes3 des(GetCipherSettings().strMachineGuidPhrase.c_str(), CDes3::ALGO_D3DES);
        des.Encrypt(reinterpret_cast<unsigned char*>(text.data()), nCiphered);
    }
    FeedMasked(r, text, OperandsOf(r, ppArgs).M());
}

void GuardFunc6(PwValue*, PwValue* const* ppArgs)
{
    if (auto* r = RunnerOf(ppArgs))
    {
        const Operands o = OperandsOf(r, ppArgs);
        // Differs from M in taking a * a + a * a * a where M takes a: x=1, y=2, a=3, b=4 give 4 +
        // 9 + 27 + 35 = 75.
        Feed32(r, o.y * o.y + o.a * o.a + o.a * o.a * o.a + (o.b + o.x) * (o.b + o.x + o.y));
    }
}

CGuardEvaluator::CGuardEvaluator() = default;

CGuardEvaluator::~CGuardEvaluator() = default;

// Called under the lock.
PwCalc& CGuardEvaluator::Calc()
{
    if (m_pCalc)
        return *m_pCalc;
    static const PwFunction kClient[7] = {GuardFunc0, GuardFunc1, GuardFunc2, GuardFunc3,
                                          GuardFunc4, GuardFunc5, GuardFunc6};
    m_pCalc = std::make_unique<PwCalc>();
    // Every slot is filled before a program can run; slots from 7 on get the function that feeds
    // nothing.
    for (int i = 0; i < PwCalc::kTableSize; ++i)
    {
        FuncInfo f;
        std::snprintf(f.szName, sizeof f.szName, "F%d", i);
        f.nParams = 3;
        f.pfn = i < 7 ? kClient[i] : NoFunc;
        m_pCalc->RegFunc(i, f);
    }
    return *m_pCalc;
}

bool CGuardEvaluator::RegFunc(std::int64_t nIndex, const FuncInfo& info)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Calc() fills in the defaults first, so the caller's registration replaces a default and is
    // not overwritten by it later.
    return Calc().RegFunc(nIndex, info);
}

bool CGuardEvaluator::Run(const std::uint8_t* lpProgram, std::size_t cbProgram, kiv::rudiv::IRunner* pRunner)
{
    // Held for the whole run, client functions included. The mutex is not recursive, so a client
    // function must not call back into the same evaluator.
    std::lock_guard<std::mutex> guard(m_lock);
    PswdInfo info;
    return Calc().Calc(info, lpProgram, cbProgram, pRunner);
}

unsigned int BuildClientToken(CGuardEvaluator& evaluator, const tagSCOUTINPUT& in, std::uint32_t dwRequest,
                              std::uint32_t dwCounter, std::uint8_t* lpOut, unsigned int cbCapacity)
{
    // The offset is tested before the subtraction, which therefore cannot wrap. With 28 bytes of
    // data and offset 20, a code of 8 bytes passes and one of 9 is refused.
    if (!lpOut || cbCapacity < GUARD_TOKEN_SIZE || !in.lpData || in.cbData < 28 || in.cbCode == 0 ||
        in.nCodeOffset > in.cbData || in.cbCode > in.cbData - in.nCodeOffset)
        return 0;
    const std::uint32_t s = GetU32(in.lpData);
    const std::uint32_t h = static_cast<std::uint32_t>(in.lpData[4] | in.lpData[5] << 8);
    const std::uint32_t v = in.dwSessionId;
    CRunnerSM3::tagWORDS words{};
    words.dwA = v;
    words.dwB = h * in.dwInetIp * in.dwLocalIp + h;
    words.dwC = v + dwRequest + s;
    words.dwD = dwRequest;
    words.wE = in.wClientType;
    words.qwF = in.dwSeed;
    kiv::tagSM3CONTEXT sm3;
    kiv::SM3_Init(&sm3);
    CRunnerSM3 runner(in.pClient, words, &sm3);
    // The result is not consulted: a program that feeds nothing leaves the SM3 digest of an empty
    // message.
    evaluator.Run(in.lpData + in.nCodeOffset, in.cbCode, &runner);
    std::uint32_t digest[8];
    kiv::SM3_Final_dword(&sm3, digest);
    for (int i = 0; i < 8; ++i)
        PutU32(lpOut + 4 * i, digest[i]);
    // Must follow the digest loop, since these two words replace digest bytes 12 to 19. A session
    // id of 3 puts 09 00 00 00 at offset 12 before masking.
    PutU32(lpOut + 12, v * v);
    PutU32(lpOut + 16, dwCounter);
    const std::uint8_t mask = GetGuardSettings().cTokenMask;
    for (unsigned int i = 0; i < GUARD_TOKEN_SIZE; ++i)
        lpOut[i] ^= mask;
    return GUARD_TOKEN_SIZE;
}

unsigned int BuildXGuardRecord(CGuardEvaluator& evaluator, const tagXGUARDINPUT& in, std::uint8_t* lpOut,
                               unsigned int cbCapacity)
{
    if (!lpOut || cbCapacity < XGUARD_RECORD_SIZE)
        return 0;
    std::uint8_t* r = lpOut;
    std::memset(r, 0, XGUARD_RECORD_SIZE);
    PutU32(r, cbCapacity);
    PutU32(r + 79, static_cast<std::uint32_t>(in.cbTick));
    // Stands unless the tick proves well formed; the mask likewise stays 0, leaving the record
    // unmasked, when the tick or the data is absent or too short.
    std::uint32_t status = XGUARD_BAD_TICK;
    std::uint32_t mask = 0;
    const std::uint8_t* t = in.lpTick;
    if (t && in.cbTick > 25 && in.lpData && in.cbData >= 28)
    {
        PutU32(r + 10, in.dwSessionId);
        std::memcpy(r + 14, in.lpData + 8, 16);
        std::memcpy(r + 4, t + 24, 2);
        const std::uint32_t w1 = GetU32(t + 4);
        mask = w1 | GetU32(t + 8);
        const std::uint64_t n = GetU32(t + 20);
        // The 64-bit n keeps 26 + n from wrapping. On a mismatch the session id, selector and mask
        // are already set, but the status remains XGUARD_BAD_TICK.
        if (in.cbTick == 26 + n)
        {
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < n; ++i)
            {
                // The text is decimal digits XORed with w1's bytes, lowest first: with w1 =
                // 0x04030201, bytes 30 30 (hex) decode to "12" and give 12. The first non-digit
                // ends the number.
                const auto c = static_cast<std::uint8_t>(t[26 + i] ^ static_cast<std::uint8_t>(w1 >> (8 * (i % 4))));
                if (c < '0' || c > '9')
                    break;
                value = value * 10 + (c - '0');
            }
            PutU32(r + 6, value);
            // The tick's own kind is echoed as the status; any kind but XGUARD_RUN_KIND runs
            // nothing.
            status = GetU32(t);
            const std::uint64_t offset = GetU32(t + 12);
            const std::uint64_t length = GetU32(t + 16);
            if (status == XGUARD_RUN_KIND && offset + length > in.cbData)
                status = XGUARD_BAD_TICK; // the program would reach past the data: refused, no result
            else if (status == XGUARD_RUN_KIND)
            {
                // Word A is the first word of the data and word B is 0, unlike the token's runner.
                CRunnerNone runner(in.pClient, GetU32(in.lpData), 0);
                evaluator.Run(in.lpData + offset, static_cast<std::size_t>(length), &runner);
                const std::vector<std::uint8_t>& bytes = runner.Collected();
                const std::size_t cb = std::min<std::size_t>(bytes.size(), 260);
                const std::uint16_t selector = static_cast<std::uint16_t>(t[24] | t[25] << 8);
                if (cb > 0 && selector <= 1)
                {
                    // At most 33 bytes fit from offset 30 before the status at 63.
                    if (cb < 34)
                        std::memcpy(r + 30, bytes.data(), cb);
                    else
                        status = XGUARD_RESULT_TOO_LONG;
                }
                else if (cb > 0 && selector >= 2 && selector <= 4)
                    std::memcpy(r + 611, bytes.data(), cb);
            }
        }
    }
    // Written after the run, which may change the status, and before the masking, which has to
    // cover every field.
    PutU32(r + 63, status);
    for (unsigned int i = 0; i < XGUARD_RECORD_SIZE; ++i)
        r[i] ^= static_cast<std::uint8_t>(mask >> (8 * (i % 4)));
    return XGUARD_RECORD_SIZE;
}
