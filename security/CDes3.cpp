/*
 * Turns a text phrase into one, two or three DES keys and runs whole blocks through the resulting
 * schedules in place. SetKeyAndMode derives the key bytes into m_cbKey and expands them facing the
 * enciphering direction; Encrypt and Decrypt meet in XXdesAll, which expands them again from
 * m_cbKey when the direction changes and then picks the block routine of the mode. The three
 * schedules are shared state: the derivation itself borrows them, so it saves and restores them,
 * and a key is derived before it is installed.
 */
#include "security/CDes3.h"

#include "security/ByteOrder.h"
#include "security/CipherSettings.h"

#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr int kMaxPhrase = 259;

security::DesMode modeOf(short nDirection)
{
    return nDirection == CDes3::EN0 ? security::DesMode::Encrypt : security::DesMode::Decrypt;
}

// The second schedule runs against the first and third: encipher, decipher, encipher one way and
// decipher, encipher, decipher the other.
short opposite(short nDirection)
{
    return nDirection == CDes3::EN0 ? CDes3::DE1 : CDes3::EN0;
}

// The phrase as the derivation reads it: a private copy, at most 259 characters.
std::string phraseOf(const char* lpszText, int nMaxBytes)
{
    const int limit = nMaxBytes < kMaxPhrase ? nMaxBytes : kMaxPhrase;
    std::string phrase;
    // The limit is tested before the character is read, so a key given as bytes without a NUL is
    // not read past its length.
    for (int i = 0; i < limit && lpszText[i] != '\0'; ++i) {
        phrase += lpszText[i];
    }
    return phrase;
}

} // namespace

CDes3::CDes3(enumALGOMODE nMode)
{
    // The temporary settings copy lives until the end of this statement, so its text stays valid
    // for the whole call.
    SetKeyAndMode(GetCipherSettings().strDefaultPassPhrase.c_str(), nMode);
}

CDes3::CDes3(const unsigned char* lpKey, int nKeyLength, enumALGOMODE nMode)
{
    // An absent key becomes an empty text, not a null one, which SetKeyAndMode would replace by
    // the null pass phrase.
    const std::string phrase =
        lpKey != nullptr && nKeyLength > 0 ? phraseOf(reinterpret_cast<const char*>(lpKey), nKeyLength) : std::string();
    SetKeyAndMode(phrase.c_str(), nMode);
}

CDes3::CDes3(const char* lpszKey, enumALGOMODE nMode)
{
    SetKeyAndMode(lpszKey, nMode);
}

int CDes3::EffectiveMode() const
{
    // A negative mode becomes a large unsigned value and so ends at 3 as well; m_nMode itself
    // keeps the value it was given.
    return static_cast<unsigned int>(m_nMode) > 3 ? 3 : static_cast<int>(m_nMode);
}

int CDes3::GetBlockSize() const
{
    static const int kSizes[4] = {8, 8, 16, 24};
    return kSizes[EffectiveMode()];
}

void CDes3::SetKeyAndMode(const char* lpszKey, enumALGOMODE nMode)
{
    m_nMode = nMode;
    const std::string phrase =
        phraseOf(lpszKey != nullptr ? lpszKey : GetCipherSettings().strNullPassPhrase.c_str(), kMaxPhrase);
    // Must agree with the EN0 expansions below, since XXdesAll trusts it to tell which way the
    // schedules face.
    m_nDirection = EN0;
    switch (EffectiveMode()) {
    case 2:
        make2key(phrase.c_str(), m_cbKey);
        des2key(m_cbKey, EN0);
        break;
    case 0:
    case 1:
        makekey(phrase.c_str(), m_cbKey);
        deskey(m_cbKey, EN0);
        // Mode 1 passes every block through the second and third schedules as well. Empty ones cancel out, which
        // makes it encipher as mode 0; schedules left from an earlier key of mode 2 or 3 would not, and since only
        // the first schedule is turned round for deciphering, blocks would no longer decipher to what was
        // enciphered.
        m_KnR = security::DesSchedule{};
        m_Kn3 = security::DesSchedule{};
        break;
    default:
        make3key(phrase.c_str(), m_cbKey);
        des3key(m_cbKey, EN0);
        break;
    }
}

bool CDes3::Encrypt(unsigned char* lpBuffer, int nLength)
{
    return XXdesAll(EN0, lpBuffer, nLength);
}

bool CDes3::Decrypt(unsigned char* lpBuffer, int nLength)
{
    return XXdesAll(DE1, lpBuffer, nLength);
}

// The schedules are turned before the length is checked, so a refused call may still have turned
// them; m_nDirection changes along with them and stays true. A length of 0 succeeds without
// touching the buffer.
bool CDes3::XXdesAll(short nDirection, unsigned char* lpBuffer, int nLength)
{
    const int mode = EffectiveMode();
    if (nDirection != m_nDirection) {
        if (mode == 2) {
            des2key(m_cbKey, nDirection);
        } else if (mode == 3) {
            des3key(m_cbKey, nDirection);
        } else {
            // Modes 0 and 1 turn only the first schedule; the other two stay empty.
            deskey(m_cbKey, nDirection);
        }
        m_nDirection = nDirection;
    }
    const int blockSize = GetBlockSize();
    if (nLength < 0 || nLength % blockSize != 0) {
        return false;
    }
    for (int i = 0; i < nLength; i += blockSize) {
        unsigned char* block = lpBuffer + i;
        switch (mode) {
        case 0: des(block, block); break;
        case 1: Ddes(block, block); break;
        case 2: D2des(block, block); break;
        default: D3des(block, block); break;
        }
    }
    return true;
}

void CDes3::MakeKey(const char* lpszPhrase, unsigned char* lpKey, int n)
{
    // The derivation loads its own key into the working schedules, so those of a keyed object are
    // put aside here and put back at the end.
    std::array<security::DesSchedule, 3> saved;
    cp3key(saved);
    // Kept as a named copy because derivation points into it until the key bytes are copied.
    const tagCIPHERSETTINGS settings = GetCipherSettings();
    const unsigned char* derivation = settings.cbDerivationKey.data();
    // Length 8 loads two keys as well, so its Ddes pass uses the first 16 derivation bytes as K1,
    // K2, K1.
    if (n == 24) {
        des3key(derivation, EN0);
    } else {
        des2key(derivation, EN0);
    }
    std::memcpy(lpKey, derivation, static_cast<std::size_t>(n));

    // Every character counts through its low 7 bits and is cleared once consumed.
    std::string phrase = phraseOf(lpszPhrase != nullptr ? lpszPhrase : "", kMaxPhrase);
    std::size_t next = 0;
    // Runs at least once, so even an empty phrase enciphers the starting bytes. With n = 8, a
    // phrase of 20 characters takes three passes, mixing in 8, 8 and 4 characters; one of 16 takes
    // two, with no extra pass at the end.
    do {
        for (int i = 0; i < n && next < phrase.size(); ++i, ++next) {
            lpKey[i] ^= static_cast<unsigned char>(phrase[next] & 0x7F);
            phrase[next] = '\0';
        }
        if (n == 8) {
            Ddes(lpKey, lpKey);
        } else if (n == 16) {
            D2des(lpKey, lpKey);
        } else {
            D3des(lpKey, lpKey);
        }
    } while (next < phrase.size());
    use3key(saved);
}

void CDes3::makekey(const char* lpszPhrase, unsigned char* lpKey8)
{
    MakeKey(lpszPhrase, lpKey8, 8);
}

void CDes3::make2key(const char* lpszPhrase, unsigned char* lpKey16)
{
    MakeKey(lpszPhrase, lpKey16, 16);
}

void CDes3::make3key(const char* lpszPhrase, unsigned char* lpKey24)
{
    MakeKey(lpszPhrase, lpKey24, 24);
}

void CDes3::deskey(const unsigned char* lpKey8, short nDirection)
{
    m_KnL = security::desSchedule(lpKey8, modeOf(nDirection));
}

void CDes3::des2key(const unsigned char* lpKey16, short nDirection)
{
    m_KnR = security::desSchedule(lpKey16 + 8, modeOf(opposite(nDirection)));
    m_KnL = security::desSchedule(lpKey16, modeOf(nDirection));
    // With K1 at both ends the key order reads the same backwards, so turning round changes only
    // the directions.
    m_Kn3 = m_KnL;
}

void CDes3::des3key(const unsigned char* lpKey24, short nDirection)
{
    m_KnR = security::desSchedule(lpKey24 + 8, modeOf(opposite(nDirection)));
    // Undoing K1, K2, K3 means starting with K3, so for deciphering the outer keys change places
    // as well as direction.
    if (nDirection == EN0) {
        m_Kn3 = security::desSchedule(lpKey24 + 16, modeOf(nDirection));
        m_KnL = security::desSchedule(lpKey24, modeOf(nDirection));
    } else {
        m_Kn3 = security::desSchedule(lpKey24, modeOf(nDirection));
        m_KnL = security::desSchedule(lpKey24 + 16, modeOf(nDirection));
    }
}

void CDes3::desfunc(std::uint32_t* lpBlock, const security::DesSchedule& schedule)
{
    security::desBlock(lpBlock[0], lpBlock[1], schedule);
}

void CDes3::scrunch(const unsigned char* lpIn, std::uint32_t* lpOut)
{
    // The halves are big-endian whatever the host: bytes 01 23 45 67 give 0x01234567.
    lpOut[0] = security::readBe32(lpIn);
    lpOut[1] = security::readBe32(lpIn + 4);
}

void CDes3::unscrun(const std::uint32_t* lpIn, unsigned char* lpOut)
{
    security::writeBe32(lpOut, lpIn[0]);
    security::writeBe32(lpOut + 4, lpIn[1]);
}

void CDes3::des(const unsigned char* lpIn, unsigned char* lpOut)
{
    std::uint32_t block[2];
    scrunch(lpIn, block);
    desfunc(block, m_KnL);
    unscrun(block, lpOut);
}

void CDes3::Ddes(const unsigned char* lpIn, unsigned char* lpOut)
{
    std::uint32_t block[2];
    scrunch(lpIn, block);
    desfunc(block, m_KnL);
    desfunc(block, m_KnR);
    desfunc(block, m_Kn3);
    unscrun(block, lpOut);
}

void CDes3::D2des(const unsigned char* lpIn, unsigned char* lpOut)
{
    std::uint32_t a[2];
    std::uint32_t b[2];
    scrunch(lpIn, a);
    scrunch(lpIn + 8, b);
    // Between passes the right half of one block changes places with the left half of the other,
    // which spreads each block over both. A swap undoes itself and none follows the last pass, so
    // the turned schedules retrace the steps exactly. The last pass is told by address, because
    // with two keys the first and third schedules have equal contents.
    for (const security::DesSchedule* schedule : {&m_KnL, &m_KnR, &m_Kn3}) {
        desfunc(a, *schedule);
        desfunc(b, *schedule);
        if (schedule != &m_Kn3) {
            std::swap(a[1], b[0]);
        }
    }
    unscrun(a, lpOut);
    unscrun(b, lpOut + 8);
}

void CDes3::D3des(const unsigned char* lpIn, unsigned char* lpOut)
{
    std::uint32_t a[2];
    std::uint32_t b[2];
    std::uint32_t c[2];
    scrunch(lpIn, a);
    scrunch(lpIn + 8, b);
    scrunch(lpIn + 16, c);
    for (const security::DesSchedule* schedule : {&m_KnL, &m_KnR, &m_Kn3}) {
        desfunc(a, *schedule);
        desfunc(b, *schedule);
        desfunc(c, *schedule);
        if (schedule != &m_Kn3) {
            // The two swaps touch different words; the first word of a and the last of c stay in
            // place.
            std::swap(a[1], b[0]);
            std::swap(b[1], c[0]);
        }
    }
    unscrun(a, lpOut);
    unscrun(b, lpOut + 8);
    unscrun(c, lpOut + 16);
}

void CDes3::cpkey(security::DesSchedule& into) const
{
    into = m_KnL;
}

void CDes3::usekey(const security::DesSchedule& from)
{
    m_KnL = from;
}

void CDes3::cp3key(std::array<security::DesSchedule, 3>& into) const
{
    // The order must match use3key. The direction is not part of the copy, so the schedules have
    // to go back while m_nDirection still describes them.
    into = {m_KnL, m_KnR, m_Kn3};
}

void CDes3::use3key(const std::array<security::DesSchedule, 3>& from)
{
    m_KnL = from[0];
    m_KnR = from[1];
    m_Kn3 = from[2];
}
