#pragma once
// The client's answers to the trading server's genuineness programs: the runners that programs feed, the seven
// client functions over the machine information, the engine-wide evaluator they run in, the 32-byte per-request
// token and the 883-byte keep-alive record.

#include "rudiv/src/interface/IObject.h"
#include "rudiv/src/applayer-5x/pwcalc/PwCalc.h"
#include "security/smx/Sm3.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The constants a verifying server shares with its clients: F4's addend and the token's one-byte mask.
// Placeholders by default. F5's triple-DES pass phrase is the machine GUID file's (security/CipherSettings.h).
struct tagGUARDSETTINGS
{
    std::uint32_t dwF4Addend;
    std::uint8_t cTokenMask;
};
tagGUARDSETTINGS GetGuardSettings();
void SetGuardSettings(const tagGUARDSETTINGS& settings);

namespace kiv::rudiv {

// What a program's client functions feed, reached through the context value of every call.
class IRunner
{
public:
    virtual void FeedWithContext(const void* lpData, unsigned int cbData) = 0;
    virtual void Feed(const void* lpData, unsigned int cbData) = 0;
    virtual kiv::IObject* ClientObject() = 0;
    virtual std::uint32_t WordA() = 0;
    virtual std::uint32_t WordB() = 0;

protected:
    ~IRunner() = default;
};

} // namespace kiv::rudiv

// Keeps the bytes of the last feed.
class CRunnerNone : public kiv::rudiv::IRunner
{
public:
    CRunnerNone(kiv::IObject* pClient, std::uint32_t dwA, std::uint32_t dwB) : m_pClient(pClient), m_dwA(dwA), m_dwB(dwB) {}
    virtual ~CRunnerNone() = default;

    void FeedWithContext(const void* lpData, unsigned int cbData) override;
    void Feed(const void* lpData, unsigned int cbData) override;
    kiv::IObject* ClientObject() override { return m_pClient; }
    std::uint32_t WordA() override { return m_dwA; }
    std::uint32_t WordB() override { return m_dwB; }
    const std::vector<std::uint8_t>& Collected() const { return m_Bytes; }

protected:
    kiv::IObject* m_pClient;
    std::uint32_t m_dwA;
    std::uint32_t m_dwB;
    std::vector<std::uint8_t> m_Bytes;
};

// Hashes what it is fed with SM3; the context words follow the bytes of a feed with context.
class CRunnerSM3 : public CRunnerNone
{
public:
    struct tagWORDS
    {
        std::uint32_t dwA, dwB, dwC, dwD;
        std::uint16_t wE;
        std::uint64_t qwF;
    };
    CRunnerSM3(kiv::IObject* pClient, const tagWORDS& words, kiv::tagSM3CONTEXT* pContext);

    void FeedWithContext(const void* lpData, unsigned int cbData) override;
    void Feed(const void* lpData, unsigned int cbData) override;

private:
    kiv::tagSM3CONTEXT* m_pSm3;
    std::uint32_t m_dwC;
    std::uint32_t m_dwD;
    std::uint16_t m_wE;
    std::uint64_t m_qwF;
};

// The engine's evaluator: F0 to F999 do nothing until F0 to F6 take the client functions; programs run one at a
// time under its lock. Its tables (half a megabyte) are made when a function is first registered or a program
// first runs: an engine that only serves quotes never needs them.
class CGuardEvaluator
{
public:
    CGuardEvaluator();
    ~CGuardEvaluator();
    bool RegFunc(std::int64_t nIndex, const FuncInfo& info);
    // False when the program was refused; the runner then holds what it held before.
    bool Run(const std::uint8_t* lpProgram, std::size_t cbProgram, kiv::rudiv::IRunner* pRunner);

private:
    PwCalc& Calc();

    std::mutex m_lock;
    std::unique_ptr<PwCalc> m_pCalc;
};

// The client functions, registered as F0 to F6 (three parameters each).
void GuardFunc0(PwValue* pSelf, PwValue* const* ppArgs);
void GuardFunc1(PwValue* pSelf, PwValue* const* ppArgs);
void GuardFunc2(PwValue* pSelf, PwValue* const* ppArgs);
void GuardFunc3(PwValue* pSelf, PwValue* const* ppArgs);
void GuardFunc4(PwValue* pSelf, PwValue* const* ppArgs);
void GuardFunc5(PwValue* pSelf, PwValue* const* ppArgs);
void GuardFunc6(PwValue* pSelf, PwValue* const* ppArgs);

constexpr unsigned int GUARD_TOKEN_SIZE = 32;
constexpr unsigned int XGUARD_RECORD_SIZE = 883;
constexpr std::uint32_t XGUARD_RUN_KIND = 24;
constexpr std::uint32_t XGUARD_BAD_TICK = 6007;
constexpr std::uint32_t XGUARD_NO_AREA = 6008;
constexpr std::uint32_t XGUARD_RESULT_TOO_LONG = 6010;

// What the per-request token is made of: the peer's scout data and its code, the peer's seed, the session id and
// the two addresses as 32-bit numbers, and the identity's client type.
struct tagSCOUTINPUT
{
    const std::uint8_t* lpData = nullptr;
    std::size_t cbData = 0;
    std::size_t nCodeOffset = 0; // the code's place in the data
    std::size_t cbCode = 0;
    std::uint32_t dwSeed = 0;
    std::uint32_t dwSessionId = 0;
    std::uint32_t dwInetIp = 0;
    std::uint32_t dwLocalIp = 0;
    std::uint16_t wClientType = 0;
    kiv::IObject* pClient = nullptr;
};
// Writes the token and returns 32, or 0 (nothing written) when the room is short, the scout data is shorter than
// 28 bytes or the code is empty or reaches past the data. dwCounter is the peer's request counter after its
// increment.
unsigned int BuildClientToken(CGuardEvaluator& evaluator, const tagSCOUTINPUT& in, std::uint32_t dwRequest,
                              std::uint32_t dwCounter, std::uint8_t* lpOut, unsigned int cbCapacity);

struct tagXGUARDINPUT
{
    const std::uint8_t* lpTick = nullptr;
    std::size_t cbTick = 0;
    const std::uint8_t* lpData = nullptr; // the XGuard data the tick's program lies in
    std::size_t cbData = 0;
    std::uint32_t dwSessionId = 0;
    kiv::IObject* pClient = nullptr;
};
// Writes the 883-byte keep-alive record and returns its length; 0 when there is no area or less room than a
// record (the record is never cut short or written past the room given).
unsigned int BuildXGuardRecord(CGuardEvaluator& evaluator, const tagXGUARDINPUT& in, std::uint8_t* lpOut,
                               unsigned int cbCapacity);
