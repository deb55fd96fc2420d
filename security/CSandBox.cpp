/*
 * Hides short texts in a block of random bytes and checks candidates against their digests.
 * GenMagic fills the block, threads a chain of 16-bit offsets through it and draws the salts;
 * PutData, GetData and VerifyData each follow that chain through LocateSlot to find a slot. A slot
 * is a 24-byte head, a gap of random bytes and the enciphered entry. The first 128 bytes key the
 * cipher and the chain fixes the positions, so neither may change until the next GenMagic.
 */
#include "security/CSandBox.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/randombytes.h"
#include "security/ByteOrder.h"
#include "security/CDes3.h"
#include "security/Md5.h"

#include <array>
#include <chrono>
#include <cstring>
#include <string.h>
#include <thread>

namespace {

constexpr const char* kSource = "security/rootkit";

constexpr int kOffsetCount = 167;
constexpr int kChainLength = 19;
constexpr int kKeyBytes = 128;   // the entry cipher's pass phrase is read from here
constexpr int kHeadSize = 24;    // failure counter, length, digest
constexpr int kEntryBlock = 24;  // the entry cipher's block
constexpr std::uint32_t kGapModulus = 419;
// SANDBOX_CNT_MAX plus the head. A slot uses at most 24 + gap + 4080 bytes while the stride is
// 4120 + 2 * gap, so neighbours stay at least 16 + gap bytes apart.
constexpr int kStrideBase = 4120;
constexpr unsigned int kPauseSeconds = 5;
constexpr std::int32_t kFailuresBeforePause = 4;

// The chain's offsets. Each cell is 16 bits, so offsets lie at least 2 apart, and all lie below 1,000 so that the
// chain area ends before offset 1,002. They also start beyond the entry key's 128 bytes, which puts every slot (they
// follow the chain area) beyond them too: a slot's failure counter changes between calls, the key must not. Cell 0
// holds the first drawn offset in the key bytes; no offset has a zero byte, so that cell never cuts the pass
// phrase short.
struct OffsetTable {
    int values[kOffsetCount]{};
};

constexpr OffsetTable makeOffsets()
{
    OffsetTable t;
    int n = 0;
    // The offsets run 257, 262, 267, 269, 274 and so on: steps of 5, 5 and 2, the last being the
    // smallest that keeps two cells apart.
    for (int i = 0, v = 257; n < kOffsetCount; ++i, v += 4) {
        const int w = v + (i * 7) % 3;
        if (w % 256 != 0) {
            t.values[n++] = w;
        }
    }
    return t;
}

constexpr OffsetTable kOffsets = makeOffsets();

constexpr bool offsetsKeepTheRules()
{
    for (int i = 0; i < kOffsetCount; ++i) {
        const int v = kOffsets.values[i];
        if (v < kKeyBytes || v >= 1000 || (v & 0xFF) == 0 || (i > 0 && v - kOffsets.values[i - 1] < 2)) {
            return false;
        }
    }
    return true;
}
// Checked while compiling, so a change to the count, start or step that breaks a rule stops the
// build.
static_assert(offsetsKeepTheRules());

std::uint32_t randomWord()
{
    std::uint32_t value = 0;
    clibRandomBytes(&value, sizeof(value));
    return value;
}

void pauseSeconds(unsigned int nSeconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
}

std::uint64_t entrySize(std::uint64_t nLength)
{
    // Adds at least one byte, so the NUL has room: 0 and 23 give 24, and 24 gives 48.
    return (nLength + kEntryBlock) / kEntryBlock * kEntryBlock;
}

// The length checks of a text to store or to verify; false when it can never be an entry.
bool checkLength(std::size_t nLength)
{
    // The first two tests only report; the last one decides. The longest text accepted has 4079
    // characters, an entry of 4080 bytes; one of 4080 would need 4104.
    if (nLength >= static_cast<std::size_t>(SANDBOX_CNT_MAX)) {
        clibReportVerify(kSource, __LINE__, "cbData < SANDBOX_CNT_MAX");
    }
    if ((std::uint64_t(nLength) + 23) / 24 * 24 >= static_cast<std::uint64_t>(SANDBOX_CNT_MAX)) {
        clibReportVerify(kSource, __LINE__, "(cbData + 23) / 24 * 24 < SANDBOX_CNT_MAX");
    }
    if (entrySize(nLength) >= static_cast<std::uint64_t>(SANDBOX_CNT_MAX)) {
        clibReportVerify(kSource, __LINE__, "(cbData + 24) / 24 * 24 < SANDBOX_CNT_MAX");
        return false;
    }
    return true;
}

} // namespace

CSandBox::CSandBox() : m_pfnPause(pauseSeconds)
{
    GenMagic();
}

CSandBox::~CSandBox()
{
    Wipe();
}

void CSandBox::Wipe()
{
    // explicit_bzero is not optimised away, as a plain memset on an object about to die may be.
    explicit_bzero(m_buffer, sizeof(m_buffer));
    explicit_bzero(&m_nSaltA, sizeof(m_nSaltA));
    explicit_bzero(&m_nSaltB, sizeof(m_nSaltB));
}

void CSandBox::GenMagic()
{
    Wipe();
    // Must come before the links are written, or it would overwrite them.
    clibRandomBytes(m_buffer, sizeof(m_buffer));

    int table[kOffsetCount];
    std::memcpy(table, kOffsets.values, sizeof(table));
    int drawn[kChainLength];
    int largest = 0;
    for (int j = 0; j < kChainLength; ++j) {
        // Draws without repeats: the last unused offset moves into the place of the drawn one and
        // the range shrinks by one. A repeated offset would overwrite a link and could close the
        // chain into a loop.
        const int index = static_cast<int>(randomWord() % static_cast<std::uint32_t>(kOffsetCount - j));
        drawn[j] = table[index];
        table[index] = table[kOffsetCount - 1 - j];
        if (drawn[j] > largest) {
            largest = drawn[j];
        }
    }
    security::writeLe16(m_buffer, static_cast<std::uint16_t>(drawn[0]));
    for (int j = 0; j + 1 < kChainLength; ++j) {
        security::writeLe16(m_buffer + drawn[j], static_cast<std::uint16_t>(drawn[j + 1]));
    }
    // The last link points just past the highest cell, so slot 0 starts beyond the whole chain.
    security::writeLe16(m_buffer + drawn[kChainLength - 1], static_cast<std::uint16_t>(largest + 2));

    m_nSaltA = randomWord();
    m_nSaltB = randomWord();
}

CSandBox::tagSLOT CSandBox::LocateSlot(int nSlot) const
{
    tagSLOT slot;
    if (nSlot < 0) {
        return slot;
    }
    std::uint32_t offset = 0;
    std::uint32_t sum = 0;
    // Makes 20 reads: cell 0 and then the 19 drawn cells. The last value read is the start of slot
    // 0, and the sum of all 20 decides the gap.
    for (int i = 0; i <= kChainLength; ++i) {
        offset = security::readLe16(m_buffer + offset);
        sum += offset;
        // Keeps the next two-byte read inside the block.
        if (offset > static_cast<std::uint32_t>(kBufferSize - 2)) {
            return slot;
        }
    }
    const std::uint32_t gap = sum % kGapModulus;
    // With offset 900 and gap 100, slot 3 starts at 900 + 3 * 4320 = 13860 and has 2400 bytes left
    // for its entry. Slot 4 would start beyond 16384 even with a gap of 0, so it is never found.
    const std::uint64_t start = offset + std::uint64_t(nSlot) * (2 * gap + kStrideBase);
    if (start + kHeadSize + gap > static_cast<std::uint64_t>(kBufferSize)) {
        return slot;
    }
    slot.nOffset = static_cast<int>(start);
    slot.nGap = static_cast<int>(gap);
    return slot;
}

bool CSandBox::EntryFits(const tagSLOT& slot, std::uint64_t nEntrySize) const
{
    // The sign is tested first: -1 taken as unsigned would wrap round to a small sum and seem to
    // fit.
    return slot.nOffset >= 0 && nEntrySize < static_cast<std::uint64_t>(SANDBOX_CNT_MAX) &&
           std::uint64_t(slot.nOffset) + kHeadSize + slot.nGap + nEntrySize <= static_cast<std::uint64_t>(kBufferSize);
}

// Hashes salt A, the text without its NUL and salt B, then the result again between the same
// salts. GenMagic draws new salts, so a digest does not match across generations.
void CSandBox::Digest(const char* lpszText, std::uint32_t nLength, unsigned char lpDigest[16]) const
{
    unsigned char saltA[4];
    unsigned char saltB[4];
    security::writeLe32(saltA, m_nSaltA);
    security::writeLe32(saltB, m_nSaltB);
    unsigned char inner[16];
    kiv::tagMD5CONTEXT context;
    kiv::MD5_Init(&context);
    kiv::MD5_Update(&context, saltA, 4);
    kiv::MD5_Update(&context, lpszText, nLength);
    kiv::MD5_Update(&context, saltB, 4);
    kiv::MD5_Final(inner, &context);
    kiv::MD5_Init(&context);
    kiv::MD5_Update(&context, saltA, 4);
    kiv::MD5_Update(&context, inner, 16);
    kiv::MD5_Update(&context, saltB, 4);
    kiv::MD5_Final(lpDigest, &context);
    explicit_bzero(inner, sizeof(inner));
}

void CSandBox::PutData(int nSlot, const char* lpszText)
{
    if (lpszText == nullptr) {
        clibReportVerify(kSource, __LINE__, "lpszData != NULL");
        return;
    }
    const std::size_t length = std::strlen(lpszText);
    if (!checkLength(length)) {
        return;
    }
    const tagSLOT slot = LocateSlot(nSlot);
    const std::uint64_t size = entrySize(length);
    if (!EntryFits(slot, size)) {
        clibReportVerify(kSource, __LINE__, "the entry fits the vault");
        return;
    }
    // Every refusal lies above this line, so a text that cannot be stored changes nothing in the
    // slot.
    unsigned char* head = m_buffer + slot.nOffset;
    security::writeLe32(head, 0);
    security::writeLe32(head + 4, static_cast<std::uint32_t>(length));
    Digest(lpszText, static_cast<std::uint32_t>(length), head + 8);

    // The text, its NUL and whatever random bytes follow up to the whole blocks.
    unsigned char* entry = head + kHeadSize + slot.nGap;
    std::memcpy(entry, lpszText, length + 1);
    CDes3 cipher(m_buffer, kKeyBytes, CDes3::ALGO_D3DES);
    cipher.Encrypt(entry, static_cast<int>(size));
}

bool CSandBox::GetData(int nSlot, char* lpszOut, int nOutSize)
{
    if (lpszOut == nullptr || nOutSize < 2) {
        return false;
    }
    lpszOut[0] = '\0';
    const tagSLOT slot = LocateSlot(nSlot);
    if (slot.nOffset < 0) {
        return false;
    }
    const unsigned char* head = m_buffer + slot.nOffset;
    // Computed in 64 bits, so even the largest stored length cannot wrap round to a small size.
    const std::uint64_t size = entrySize(security::readLe32(head + 4));
    // The length of a slot never written is random: only an entry inside the block is read.
    if (!EntryFits(slot, size)) {
        return false;
    }
    // Deciphering happens in a local copy, so the block holds only the enciphered entry; the copy
    // is wiped before returning.
    std::array<unsigned char, SANDBOX_CNT_MAX> plain;
    std::memcpy(plain.data(), head + kHeadSize + slot.nGap, size);
    CDes3 cipher(m_buffer, kKeyBytes, CDes3::ALGO_D3DES);
    cipher.Decrypt(plain.data(), static_cast<int>(size));
    const void* end = std::memchr(plain.data(), 0, size);
    std::size_t textLength = end != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - plain.data())
                                            : static_cast<std::size_t>(size);
    if (textLength > static_cast<std::size_t>(nOutSize - 1)) {
        textLength = static_cast<std::size_t>(nOutSize - 1);
    }
    std::memcpy(lpszOut, plain.data(), textLength);
    lpszOut[textLength] = '\0';
    explicit_bzero(plain.data(), plain.size());
    return true;
}

bool CSandBox::VerifyData(int nSlot, const char* lpszCandidate, bool bPause)
{
    if (lpszCandidate == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(lpszCandidate);
    // The result is not used: an overlong candidate is reported and still goes on to the digest
    // comparison.
    checkLength(length);
    const tagSLOT slot = LocateSlot(nSlot);
    if (slot.nOffset < 0) {
        return false;
    }
    unsigned char digest[16];
    Digest(lpszCandidate, static_cast<std::uint32_t>(length), digest);
    unsigned char* head = m_buffer + slot.nOffset;
    if (std::memcmp(digest, head + 8, sizeof(digest)) == 0) {
        security::writeLe32(head, 0);
        return true;
    }
    const auto failures = static_cast<std::int32_t>(security::readLe32(head));
    // Added as unsigned, so a counter at its upper limit wraps instead of overflowing.
    security::writeLe32(head, static_cast<std::uint32_t>(failures) + 1);
    // failures is the count before this one: the fifth failure in a row reads 4, stores 5, waits
    // and starts again from 0. Without bPause the count keeps growing, so a later failing call
    // with bPause waits at once.
    if (failures >= kFailuresBeforePause && bPause) {
        m_pfnPause(kPauseSeconds);
        security::writeLe32(head, 0);
    }
    return false;
}
