#pragma once
// The password vault: a few short secret texts of a logged-in trading client kept in process memory, never in the
// clear and never at a fixed place. They lie inside a 16 KB block of random bytes at positions decided by a chain
// of offsets hidden in the same block, enciphered with triple DES under a key taken from the random bytes, each
// with a salted double MD5 digest for checking a candidate without deciphering. The owner uses slots 0 to 3.
//
// GenMagic starts a new generation (new positions, salts and key): everything stored before becomes unreadable, so
// the owner reads what it needs first and stores it again after. The vault has no lock: its owner serialises every
// call. VerifyData may sleep on the caller's thread.

#include <cstdint>

// An entry (the text, its NUL, rounded up to whole 24-byte blocks) stays below this size.
constexpr int SANDBOX_CNT_MAX = 4096;

class CSandBox {
public:
    CSandBox();
    virtual ~CSandBox(); // wipes the block
    CSandBox(const CSandBox&) = delete;
    CSandBox& operator=(const CSandBox&) = delete;

    void GenMagic();
    // Stores the text in the slot and resets its failure counter. A text that cannot be stored (too long for an
    // entry, or running past the block in this generation's layout), a null text and an unknown slot are
    // reported and leave the slot as it was.
    void PutData(int nSlot, const char* lpszText);
    // The slot's text, cut to nOutSize - 1 characters. False, writing nothing, for a null output or a size below 2;
    // false with an empty output for an unknown slot or one that holds no readable entry.
    bool GetData(int nSlot, char* lpszOut, int nOutSize);
    // Whether the candidate's digest equals the stored one. Failures are counted per slot; with bPause, every fifth
    // failure in a row waits 5 seconds and starts the count again.
    bool VerifyData(int nSlot, const char* lpszCandidate, bool bPause);

    // How the vault waits after repeated failures; replaceable so that a test need not wait.
    using PauseRoutine = void (*)(unsigned int nSeconds);
    void SetPauseRoutine(PauseRoutine pfnPause) { m_pfnPause = pfnPause; }

private:
    struct tagSLOT {
        int nOffset = -1; // the slot's first byte, -1 for none
        int nGap = 0;     // random bytes between the slot's head and its entry
    };
    tagSLOT LocateSlot(int nSlot) const;
    bool EntryFits(const tagSLOT& slot, std::uint64_t nEntrySize) const;
    void Digest(const char* lpszText, std::uint32_t nLength, unsigned char lpDigest[16]) const;
    void Wipe();

    static constexpr int kBufferSize = 16384;
    unsigned char m_buffer[kBufferSize];
    std::uint32_t m_nSaltA = 0;
    std::uint32_t m_nSaltB = 0;
    PauseRoutine m_pfnPause;
};
