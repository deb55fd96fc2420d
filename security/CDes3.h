#pragma once
// DES (FIPS 46-3) in four modes, keyed from a text pass phrase through a fixed derivation, in electronic-codebook
// fashion, in place, without padding: callers hand over whole blocks.
//
//   mode 0: 8-byte blocks, DES under the first schedule
//   mode 1: 8-byte blocks, DES under the first, second and third schedule (the second and third are empty, so
//           mode 1 enciphers exactly as mode 0)
//   mode 2: 16-byte blocks, the double-block construction of D2des with keys K1, K2
//   mode 3: 24-byte blocks, the triple-block construction of D3des with keys K1, K2, K3
// Any other mode (taken as unsigned) behaves as mode 3.
//
// The schedules face one direction at a time and turn round on the first call in the other direction, and the
// pass-phrase routines save and restore them: one object must not be used by two threads at once.

#include "security/Des.h"

#include <array>
#include <cstdint>

class CDes3 {
public:
    enum enumALGOMODE : int { ALGO_DES = 0, ALGO_DDES = 1, ALGO_D2DES = 2, ALGO_D3DES = 3 };

    // Keyed with the default pass phrase of the cipher settings.
    explicit CDes3(enumALGOMODE nMode);
    // The first up to 259 bytes are the pass phrase, which ends at the first NUL among them; a length of 0 or less
    // gives the empty phrase.
    CDes3(const unsigned char* lpKey, int nKeyLength, enumALGOMODE nMode);
    CDes3(const char* lpszKey, enumALGOMODE nMode);

    // Stores the mode and derives and installs the key; a null text stands for the null pass phrase of the cipher
    // settings.
    void SetKeyAndMode(const char* lpszKey, enumALGOMODE nMode);
    int GetBlockSize() const;

    // False, with the buffer untouched, unless the length is a whole number of blocks.
    bool Encrypt(unsigned char* lpBuffer, int nLength);
    bool Decrypt(unsigned char* lpBuffer, int nLength);

    // Directions of the key schedules.
    static constexpr short EN0 = 0;
    static constexpr short DE1 = 1;

    // The building blocks, working on the object's schedules.
    void makekey(const char* lpszPhrase, unsigned char* lpKey8);
    void make2key(const char* lpszPhrase, unsigned char* lpKey16);
    void make3key(const char* lpszPhrase, unsigned char* lpKey24);
    void deskey(const unsigned char* lpKey8, short nDirection);
    void des2key(const unsigned char* lpKey16, short nDirection);
    void des3key(const unsigned char* lpKey24, short nDirection);
    void des(const unsigned char* lpIn, unsigned char* lpOut);
    void Ddes(const unsigned char* lpIn, unsigned char* lpOut);
    void D2des(const unsigned char* lpIn, unsigned char* lpOut);
    void D3des(const unsigned char* lpIn, unsigned char* lpOut);
    static void desfunc(std::uint32_t* lpBlock, const security::DesSchedule& schedule);
    // Raw round keys (in the order of use) to the form desfunc takes.
    static security::DesSchedule cookey(const security::DesRoundKeys& raw) { return security::cookey(raw); }
    static void scrunch(const unsigned char* lpIn, std::uint32_t* lpOut);
    static void unscrun(const std::uint32_t* lpIn, unsigned char* lpOut);
    void cpkey(security::DesSchedule& into) const;
    void usekey(const security::DesSchedule& from);
    void cp3key(std::array<security::DesSchedule, 3>& into) const;
    void use3key(const std::array<security::DesSchedule, 3>& from);

private:
    int EffectiveMode() const;
    void SetKeyText(const char* lpszKey, int nLength, enumALGOMODE nMode);
    bool XXdesAll(short nDirection, unsigned char* lpBuffer, int nLength);
    // The phrase-to-key derivation shared by makekey, make2key and make3key (n = 8, 16 or 24).
    void MakeKey(const char* lpszPhrase, unsigned char* lpKey, int n);

    enumALGOMODE m_nMode = ALGO_D3DES;
    short m_nDirection = EN0;
    unsigned char m_cbKey[24]{};
    security::DesSchedule m_KnL; // first
    security::DesSchedule m_KnR; // second
    security::DesSchedule m_Kn3; // third
};
