/*
 * Builds the data and ticks a loopback trading site sends for its two guard programs, and checks a
 * client's tokens and keep-alive records by computing them again. The constructor compiles both
 * formulas once; ScoutData and XGuardData wrap the stored programs in headers, and scrambling is
 * left to the caller. CheckToken and ExpectedRecord rebuild those payloads unscrambled and pass
 * them to the guard library's builders with the stored machine information.
 */
#include "peers/transport/TradeGuard.h"

#include "rudiv/src/applayer-5x/guard/ClientGuard.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace loopkit {

namespace {

// The default programs: the token's code feeds every client function, the XGuard program the last feed of F3.
// The binary form numbers variables by their names, so they are written V0, V1, ... in the order they appear.
constexpr char kScoutFormula[] = "V0=F0(1,2); V1=F1(3,4); V2=F2(5,6); V3=F3(7,8); V4=F4(9,10); V5=F5(11,12); "
                                 "V6:F6(13,14)+1;";
constexpr char kXGuardFormula[] = "V0=F0(1,2); V1:F3(3,4);";
constexpr char kScriptTag[] = "VXJSCODE";

// The compiler only needs the functions' names and argument counts.
void NoFunction(PwValue*, PwValue* const*) {}

void AppendDword(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

// Reads four bytes, lowest first, without a bounds check: the caller must make sure they lie
// within the string.
uint32_t Dword(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | uint8_t(bytes[at + size_t(i)]);
    return value;
}

// The client as the programs' functions see it: only its machine information.
class CMachineInfoObject : public kiv::IObject
{
public:
    // Keeps a reference, so the string must outlive this object. Both users pass m_machineInfo and
    // hold the object on their stack, so _release has nothing to free.
    explicit CMachineInfoObject(const std::string& info) : m_info(info) {}
    void _release() override {}
    void _set(const char*, va_list) override {}
    void _get(const char* lpszKey, va_list args) override
    {
        if (std::strcmp(lpszKey, "MachineInfo") != 0)
            return;
        char* lpBuffer = va_arg(args, char*);
        const unsigned nSize = va_arg(args, unsigned);
        if (lpBuffer && nSize)
            std::snprintf(lpBuffer, nSize, "%s", m_info.c_str());
    }

private:
    const std::string& m_info;
};

} // namespace

std::string GuardProgram(const std::string& text)
{
    PwCalc calc;
    for (int i = 0; i < 7; ++i) {
        FuncInfo info;
        std::snprintf(info.szName, sizeof info.szName, "F%d", i);
        info.nParams = 2;
        info.pfn = NoFunction;
        calc.RegFunc(i, info);
    }
    PswdInfo compile;
    compile.pszText = text.c_str();
    std::vector<uint8_t> out(65536);
    // Goes in as the room in out and comes back as the program's length, so only that part is
    // returned.
    size_t nLength = out.size();
    if (!calc.Seri(out.data(), nLength, compile))
        return std::string();
    return std::string(reinterpret_cast<const char*>(out.data()), nLength);
}

std::string ScrambleScoutData(std::string data, uint16_t wKind, uint32_t nValue, uint32_t dwSeed)
{
    // XOR with the same four mix bytes restores the data, so one function scrambles and
    // unscrambles. Kind 0, value 1 and seed 0x100 give the mix 0x101: bytes 0 and 1 of each four
    // change, bytes 2 and 3 do not.
    const uint32_t dwMix = (uint32_t(wKind) * 0x9E3779B1u) ^ nValue ^ dwSeed;
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(uint8_t(data[i]) ^ uint8_t(dwMix >> (8 * (i % 4))));
    return data;
}

std::string ScrambleXGuardData(std::string data)
{
    const size_t n = data.size();
    // The mask depends on the full length, so a cut-off copy cannot be restored. Two bytes of data
    // get the masks 0x5A and 0x4B.
    for (size_t i = 0; i < n; ++i)
        data[i] = char(uint8_t(data[i]) ^ uint8_t((uint32_t(n) * 131u + uint32_t(i) * 17u) ^ 0x5C));
    return data;
}

// An empty formula selects the default. One that does not compile leaves an empty program, and the
// payloads then carry no code behind their headers.
CTradeGuard::CTradeGuard(std::string machineInfo, std::string scoutFormula, std::string xguardFormula)
    : m_machineInfo(std::move(machineInfo)),
      m_scoutProgram(GuardProgram(scoutFormula.empty() ? kScoutFormula : scoutFormula)),
      m_xguardProgram(GuardProgram(xguardFormula.empty() ? kXGuardFormula : xguardFormula))
{
}

std::string CTradeGuard::ScoutData() const
{
    std::string data;
    AppendDword(data, kScoutWordS);
    data += char(kScoutHalfH & 0xFF);
    data += char(kScoutHalfH >> 8);
    // Fills up the six bytes written so far. With the 8-byte tag and the length word the code
    // starts at offset 40, which CheckToken works out from the sizes.
    data.resize(28, '\x5F');
    data += kScriptTag;
    AppendDword(data, uint32_t(m_scoutProgram.size()));
    return data + m_scoutProgram;
}

std::string CTradeGuard::XGuardData() const
{
    std::string data;
    for (uint32_t i = 0; i < 7; ++i)
        AppendDword(data, 0x10203040u + i * 0x01010101u);
    return data + m_xguardProgram;
}

std::string CTradeGuard::Tick(uint32_t dwKind, uint16_t wSelector, uint32_t dwMask1, uint32_t dwMask2,
                              const std::string& text) const
{
    // The masks must stay at offsets 4 and 8, where ExpectedRecord reads them. The 28 written
    // below is the header size XGuardData produces, so the two change together.
    std::string tick;
    AppendDword(tick, dwKind);
    AppendDword(tick, dwMask1);
    AppendDword(tick, dwMask2);
    AppendDword(tick, 28);
    AppendDword(tick, uint32_t(m_xguardProgram.size()));
    AppendDword(tick, uint32_t(text.size()));
    tick += char(wSelector & 0xFF);
    tick += char(wSelector >> 8);
    for (size_t i = 0; i < text.size(); ++i)
        tick += char(uint8_t(text[i]) ^ uint8_t(dwMask1 >> (8 * (i % 4))));
    return tick;
}

tagTOKENCHECK CTradeGuard::CheckToken(const std::string& token, uint32_t dwSessionId, uint32_t dwInetIp,
                                      uint32_t dwLocalIp, uint16_t wClientType, uint32_t dwSeed) const
{
    tagTOKENCHECK check;
    if (token.size() != GUARD_TOKEN_SIZE)
        return check;
    const uint8_t cMask = GetGuardSettings().cTokenMask;
    // The mask comes off a copy just to read the counter at offset 16; the comparison below uses
    // the token as sent.
    std::string plain = token;
    for (char& c : plain)
        c = char(uint8_t(c) ^ cMask);
    check.dwCounter = Dword(plain, 16);
    const std::string scout = ScoutData();
    CMachineInfoObject client(m_machineInfo);
    tagSCOUTINPUT in;
    in.lpData = reinterpret_cast<const uint8_t*>(scout.data());
    in.cbData = scout.size();
    in.nCodeOffset = scout.size() - m_scoutProgram.size();
    in.cbCode = m_scoutProgram.size();
    in.dwSeed = dwSeed;
    in.dwSessionId = dwSessionId;
    in.dwInetIp = dwInetIp;
    in.dwLocalIp = dwLocalIp;
    in.wClientType = wClientType;
    in.pClient = &client;
    CGuardEvaluator evaluator;
    uint8_t expected[GUARD_TOKEN_SIZE] = {};
    // The token's own counter goes into the rebuild, so a match says nothing about counter order.
    // The caller gets dwCounter for that, even when bGood is false.
    if (BuildClientToken(evaluator, in, 0, check.dwCounter, expected, sizeof expected) != GUARD_TOKEN_SIZE)
        return check;
    check.bGood = std::memcmp(expected, token.data(), GUARD_TOKEN_SIZE) == 0;
    return check;
}

std::string CTradeGuard::ExpectedRecord(const std::string& record, const std::string& tick,
                                        uint32_t dwSessionId) const
{
    if (record.size() != XGUARD_RECORD_SIZE || tick.size() < 12)
        return std::string();
    // The capacity the client gave is the record's first word, under the tick's mask.
    const uint32_t dwCapacity = Dword(record, 0) ^ (Dword(tick, 4) | Dword(tick, 8));
    // Bounds the buffer allocated below, since the capacity comes from the client. Masks 0x0F and
    // 0xF0 combine to 0xFF, so a first word of 0x10BF states 4160 bytes.
    if (dwCapacity < XGUARD_RECORD_SIZE || dwCapacity > 65536)
        return std::string();
    const std::string data = XGuardData();
    CMachineInfoObject client(m_machineInfo);
    tagXGUARDINPUT in;
    in.lpTick = reinterpret_cast<const uint8_t*>(tick.data());
    in.cbTick = tick.size();
    in.lpData = reinterpret_cast<const uint8_t*>(data.data());
    in.cbData = data.size();
    in.dwSessionId = dwSessionId;
    in.pClient = &client;
    CGuardEvaluator evaluator;
    std::vector<uint8_t> out(dwCapacity);
    const unsigned n = BuildXGuardRecord(evaluator, in, out.data(), dwCapacity);
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

} // namespace loopkit
