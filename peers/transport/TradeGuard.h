#pragma once
// The genuineness side of a loopback trading site: it writes the scout and XGuard programs a site sends with the
// evaluator's own formula compiler and binary writer, scrambles them as a trading peer unscrambles them, and checks
// the per-request tokens and keep-alive records a client sends by computing them again with the same settings
// and the client's machine information.

#include <cstdint>
#include <string>

namespace loopkit {

// Formula text into the binary program form; the client functions F0 to F6 are written as calls of two
// arguments (the reader adds the context). Empty when the text does not compile.
std::string GuardProgram(const std::string& text);
// The scout payload as it travels: each byte mixed with the client's kind, version value and the peer's seed.
std::string ScrambleScoutData(std::string data, uint16_t wKind, uint32_t nValue, uint32_t dwSeed);
// The XGuard data as it travels: each byte mixed with the data's length and its position.
std::string ScrambleXGuardData(std::string data);

struct tagTOKENCHECK
{
    bool bGood = false;
    uint32_t dwCounter = 0; // the counter the token carries
};

class CTradeGuard
{
public:
    // The machine information the client reports (the text its "MachineInfo" key gives).
    explicit CTradeGuard(std::string machineInfo, std::string scoutFormula = std::string(),
                         std::string xguardFormula = std::string());

    // S (the first word), h (the half-word at 4), filler to 28 bytes, the script tag, the code's length and code.
    std::string ScoutData() const;
    // 28 bytes of header (its first word is the runner's word A), then the XGuard program.
    std::string XGuardData() const;
    // A tick for the XGuard program: kind, result selector, the two mask words and the decimal text.
    std::string Tick(uint32_t dwKind, uint16_t wSelector, uint32_t dwMask1, uint32_t dwMask2,
                     const std::string& text) const;

    // Whether the 32 bytes are the token the client must send for these inputs, with the counter it carries.
    tagTOKENCHECK CheckToken(const std::string& token, uint32_t dwSessionId, uint32_t dwInetIp, uint32_t dwLocalIp,
                             uint16_t wClientType, uint32_t dwSeed) const;
    // The record a client must send for the tick (capacity as the record states it); empty when it cannot tell.
    std::string ExpectedRecord(const std::string& record, const std::string& tick, uint32_t dwSessionId) const;

    static constexpr uint32_t kScoutWordS = 0x5A5A0001;
    static constexpr uint16_t kScoutHalfH = 0x0203;

private:
    std::string m_machineInfo;
    std::string m_scoutProgram;
    std::string m_xguardProgram;
};

} // namespace loopkit
