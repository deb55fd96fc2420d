// The peer's key material and ciphers: the client key pair and its file, the server key, the session key with its
// digests, Blowfish and 3DES.

#include "skepsock/vizupeer.h"

#include "rorezavo/userfile.h"

#include "clibmiscadv/fileadv.h"
#include "security/Md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Holds the peer's keys and runs its ciphers, changing the caller's buffers in place.
// SetPKIOptions comes first, because the key type and index it stores fix the key lengths that
// loading, generating, saving and exchanging use. In the exchange, ExchangePubKey gives out the
// client's public key under Blowfish, and ExchangeSessionKey opens the session key with the
// matching private key. After that SessionEncrypt and SessionDecrypt work, sharing one digest
// object for both directions. The flags beside the keys tell whether each may be used.
constexpr BYTE kKeyFileMagic[4] = {0x50, 0x4B, 0x49, 0x00};
// Five 4-byte fields: the magic, then at offsets 4, 8, 12 and 16 the type, the key bits, the
// public length and the private length.
constexpr size_t kKeyFileHead = 20;
// A session key deciphers to at most this many bytes; the terminator follows.
constexpr int kSessionKeyMax = 256;
// Larger enciphered session keys are not read at all.
constexpr int kSessionKeyInputMax = 8192;

// Fixes the byte order of the file whatever the host uses: 00 08 00 00 reads as 2048.
uint32_t ReadLe32(const BYTE* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLe32(BYTE* p, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        p[i] = BYTE(n >> (8 * i));
}

// Appends the digest of the first nLength bytes when it fits the capacity; the new length or -1.
int AppendDigest(THashRender* pDigest, BYTE* lpBuffer, int nLength, int nCapacity)
{
    if (!pDigest)
        return -1;
    const int nSize = pDigest->DigestSize();
    // With a 16-byte digest, 100 bytes in a buffer of 120 become 116, while a buffer of 110 gives
    // -1 with nothing written. Subtracting avoids the overflow a sum could have.
    if (nSize < 1 || nCapacity - nLength < nSize)
        return -1;
    if (!pDigest->Update(lpBuffer, unsigned(nLength)) || !pDigest->Final(lpBuffer + nLength))
        return -1;
    return nLength + nSize;
}

// Checks and strips the digest at the end of the bytes; the length without it or -1.
int StripDigest(THashRender* pDigest, const BYTE* lpBuffer, int nLength)
{
    if (!pDigest)
        return -1;
    const int nSize = pDigest->DigestSize();
    if (nSize < 1 || nLength < nSize)
        return -1;
    // The digest is computed apart, so the buffer stays as it is. For 116 bytes with a 16-byte
    // digest, the first 100 are hashed and compared with the last 16, and 100 is returned.
    std::vector<BYTE> digest(static_cast<size_t>(nSize));
    const int nData = nLength - nSize;
    if (!pDigest->Update(lpBuffer, unsigned(nData)) || !pDigest->Final(digest.data()))
        return -1;
    return std::memcmp(digest.data(), lpBuffer + nData, size_t(nSize)) == 0 ? nData : -1;
}

} // namespace

BOOL CVizuPeer::SetPKIOptions(int eType, BYTE nKeyIndex, BYTE nSessionAlgo, BYTE nOption, bool bDigestPlain,
                              bool bDigestCipher, BYTE nDigestAlgo, const char* lpszKeyFile)
{
    // Stored before the key file is touched, because loading and generating read the type and
    // index from these members.
    m_ePKIType = eType;
    m_nKeyIndex = nKeyIndex;
    m_nSessionAlgo = nSessionAlgo;
    m_nPKIOption = nOption;
    m_bDigestPlain = bDigestPlain;
    m_bDigestCipher = bDigestCipher;
    m_nDigestAlgo = nDigestAlgo;
    // Any failed load, be it a missing file, another key type or a pair that does not verify,
    // leads to a new pair written to the same path.
    if (lpszKeyFile && !LoadClientPKIKey(lpszKeyFile)) {
        if (!GenClientPKIKey() || !SaveClientPKIKey(lpszKeyFile))
            return FALSE;
    }
    m_SessionRender.SelectAlgo(nSessionAlgo);
    m_pDigest.reset();
    // Before this has run, m_bDigestPlain is true by default with no digest object, so the session
    // methods return -1 even with a key.
    if (bDigestPlain || bDigestCipher) {
        m_pDigest = std::make_unique<THashRender>();
        m_pDigest->SelectAlgo(nDigestAlgo);
    }
    return TRUE;
}

BOOL CVizuPeer::LoadClientPKIKey(const char* lpszPath)
{
    DWORD nLength = 0;
    BYTE* lpFile = ReadBinaryFile(lpszPath, &nLength);
    if (!lpFile)
        return FALSE;
    const int nPubLen = TPKI::CalcKeyLen(m_ePKIType, m_nKeyIndex, true);
    const int nPriLen = TPKI::CalcKeyLen(m_ePKIType, m_nKeyIndex, false);
    bool bGood = nLength >= kKeyFileHead && std::memcmp(lpFile, kKeyFileMagic, 4) == 0;
    uint32_t nP = 0, nQ = 0;
    if (bGood) {
        nP = ReadLe32(lpFile + 12);
        nQ = ReadLe32(lpFile + 16);
        // The lengths are bounded before they are added and before anything is copied. The total
        // must match exactly: lengths of 140 and 600 require a file of 760 bytes. Type, bits and
        // lengths must also fit the options now set.
        bGood = nP >= 1 && nP <= sizeof(tagPUBLICKEY) && nQ >= 1 && nQ <= sizeof(tagPRIVATEKEY) &&
                nLength == kKeyFileHead + nP + nQ && int32_t(ReadLe32(lpFile + 4)) == m_ePKIType &&
                int32_t(ReadLe32(lpFile + 8)) == TPKI::KeyIndex2Bits(m_ePKIType, m_nKeyIndex) &&
                int(nP) == nPubLen && int(nQ) == nPriLen;
    }
    // A file refused by the checks above leaves the current pair untouched. One that passes them
    // replaces the pair, which then counts as valid only if both halves belong together.
    if (bGood) {
        std::memset(&m_ClientPubKey, 0, sizeof(m_ClientPubKey));
        std::memset(&m_ClientPriKey, 0, sizeof(m_ClientPriKey));
        std::memcpy(m_ClientPubKey.cbData, lpFile + kKeyFileHead, nP);
        std::memcpy(m_ClientPriKey.cbData, lpFile + kKeyFileHead + nP, nQ);
        m_bClientKeyValid = TPKI::VerifyKeyPair(m_ePKIType, &m_ClientPubKey, &m_ClientPriKey);
        bGood = m_bClientKeyValid;
    }
    // This buffer holds the private key in the clear, so it is overwritten before it is freed,
    // whether or not the file was accepted.
    std::memset(lpFile, 0, nLength);
    FreeFileBuffer(lpFile);
    return bGood ? TRUE : FALSE;
}

BOOL CVizuPeer::GenClientPKIKey()
{
    // Cleared first, so that a failure midway cannot leave a half-written pair marked as valid.
    m_bClientKeyValid = false;
    if (TPKI::GenerateKeysEx(&m_ClientPubKey, &m_ClientPriKey, m_ePKIType, m_nKeyIndex, 0, 0) != 0)
        return FALSE;
    m_bClientKeyValid = TPKI::VerifyKeyPair(m_ePKIType, &m_ClientPubKey, &m_ClientPriKey);
    return m_bClientKeyValid ? TRUE : FALSE;
}

BOOL CVizuPeer::SaveClientPKIKey(const char* lpszPath)
{
    const int nP = TPKI::CalcKeyLen(m_ePKIType, m_nKeyIndex, true);
    const int nQ = TPKI::CalcKeyLen(m_ePKIType, m_nKeyIndex, false);
    // The lengths are checked against the key structures because that many bytes are copied out of
    // them below.
    if (!m_bClientKeyValid || !lpszPath || nP < 1 || nQ < 1 || nP > int(sizeof(tagPUBLICKEY)) ||
        nQ > int(sizeof(tagPRIVATEKEY)))
        return FALSE;
    std::vector<BYTE> file(kKeyFileHead + size_t(nP) + size_t(nQ));
    std::memcpy(file.data(), kKeyFileMagic, 4);
    WriteLe32(file.data() + 4, uint32_t(m_ePKIType));
    WriteLe32(file.data() + 8, uint32_t(TPKI::KeyIndex2Bits(m_ePKIType, m_nKeyIndex)));
    WriteLe32(file.data() + 12, uint32_t(nP));
    WriteLe32(file.data() + 16, uint32_t(nQ));
    std::memcpy(file.data() + kKeyFileHead, m_ClientPubKey.cbData, size_t(nP));
    std::memcpy(file.data() + kKeyFileHead + nP, m_ClientPriKey.cbData, size_t(nQ));
    const bool bWritten = WriteBinaryFile(lpszPath, file.data(), DWORD(file.size()));
    // Wiped before the result is looked at, so the private key does not stay in this buffer after
    // a failed write either.
    std::fill(file.begin(), file.end(), BYTE(0));
    if (!bWritten)
        return FALSE;
    // The private key is in the clear: a file that was replaced keeps no wider permissions than its owner's.
    const int hFile = clibOpenUserFile(lpszPath, O_RDONLY | O_NOFOLLOW);
    // The mode is set through the open handle, so it applies to the very file opened. If this step
    // fails the result is FALSE, although the file has been written.
    const bool bPrivate = hFile >= 0 && fchmod(hFile, S_IRUSR | S_IWUSR) == 0;
    if (hFile >= 0)
        close(hFile);
    return bPrivate ? TRUE : FALSE;
}

BOOL CVizuPeer::SetClientPKIKey(const tagPUBLICKEY* pPubKey, const tagPRIVATEKEY* pPriKey)
{
    if (!pPubKey || !pPriKey) {
        m_bClientKeyValid = false;
        std::memset(&m_ClientPubKey, 0, sizeof(m_ClientPubKey));
        std::memset(&m_ClientPriKey, 0, sizeof(m_ClientPriKey));
        return TRUE;
    }
    // Taken as given, without the VerifyKeyPair check that loading and generating make; the caller
    // must pass a pair that fits the type and index set.
    m_ClientPubKey = *pPubKey;
    m_ClientPriKey = *pPriKey;
    m_bClientKeyValid = true;
    return TRUE;
}

BOOL CVizuPeer::SetServerPublicKey(const BYTE* lpKey, int nLength)
{
    // The old key goes first, so an unusable new one leaves none. The result is TRUE even then;
    // m_bServerKeySet tells the difference.
    std::memset(&m_ServerPubKey, 0, sizeof(m_ServerPubKey));
    std::memset(m_cbServerKeyDigest, 0, sizeof(m_cbServerKeyDigest));
    m_bServerKeySet = false;
    if (lpKey && nLength >= 1 && nLength <= int(sizeof(tagPUBLICKEY))) {
        std::memcpy(m_ServerPubKey.cbData, lpKey, size_t(nLength));
        tagMD5BIN digest;
        // The digest covers just the nLength bytes passed in, not the zero padding of the
        // structure.
        kiv::MD5Bin_Buffer(lpKey, uint64_t(nLength), &digest);
        static_assert(sizeof(digest) == sizeof(m_cbServerKeyDigest));
        std::memcpy(m_cbServerKeyDigest, &digest, sizeof(m_cbServerKeyDigest));
        m_bServerKeySet = true;
    }
    return TRUE;
}

// nLength enters as the capacity of lpOut and leaves as the key length. It becomes 0 if
// enciphering fails, but keeps its value when a precondition is not met.
BOOL CVizuPeer::ExchangePubKey(BYTE* lpOut, WORD& nLength, BYTE* lpSign, int* pSignLength)
{
    const int nKeyLength = TPKI::CalcKeyLen(m_ePKIType, m_nKeyIndex, true);
    if (!m_bBlowfishKeySet || !m_bClientKeyValid || !m_bServerKeySet || !lpOut || nKeyLength < 1 ||
        nKeyLength > int(sizeof(tagPUBLICKEY)) || int(nLength) < nKeyLength)
        return FALSE;
    nLength = 0;
    std::memcpy(lpOut, m_ClientPubKey.cbData, size_t(nKeyLength));
    // Blowfish works on 8-byte blocks, so a key of 140 bytes has its first 136 enciphered and the
    // last 4 sent as they are. The receiver has to split it the same way.
    if (!m_Blowfish.Encrypt(lpOut, nKeyLength / 8 * 8))
        return FALSE;
    nLength = WORD(nKeyLength);
    // The signature is made over the plain key, not the enciphered copy. *pSignLength is passed in
    // and then replaced by the signing result, which does not affect the TRUE returned here.
    if (lpSign && pSignLength)
        *pSignLength = PKI_GenerateSignature2(m_ClientPubKey.cbData, nKeyLength, lpSign, *pSignLength, m_ePKIType,
                                              &m_ServerPubKey, 7, false);
    return TRUE;
}

BOOL CVizuPeer::ExchangeSessionKey(const BYTE* lpData, int nLength)
{
    if (!lpData) {
        // The renderer is not told; the cleared flag alone makes SessionEncrypt and SessionDecrypt
        // refuse.
        std::memset(m_szSessionKey, 0, sizeof(m_szSessionKey));
        m_bSessionKeySet = false;
        return TRUE;
    }
    if (!m_bClientKeyValid || nLength < 1 || nLength > kSessionKeyInputMax)
        return FALSE;
    // Deciphering happens in place, so a short input still gets 256 bytes of room.
    std::vector<BYTE> buffer(size_t(std::max(nLength, kSessionKeyMax)));
    std::memcpy(buffer.data(), lpData, size_t(nLength));
    const int nKey = TPKI::PrivateBuf(m_ePKIType, buffer.data(), nLength, int(buffer.size()), &m_ClientPriKey);
    // Keys of 1 to 255 bytes pass and 256 is refused. On failure the earlier session key stays in
    // use.
    const bool bGood = nKey >= 1 && nKey < kSessionKeyMax;
    if (bGood) {
        std::memset(m_szSessionKey, 0, sizeof(m_szSessionKey));
        std::memcpy(m_szSessionKey, buffer.data(), size_t(nKey));
        m_SessionRender.UpdateSessionKey(m_szSessionKey, nKey);
        m_bSessionKeySet = true;
    }
    std::fill(buffer.begin(), buffer.end(), BYTE(0));
    return bGood ? TRUE : FALSE;
}

int CVizuPeer::PKIEncrypt(BYTE* lpBuffer, int nLength, int nCapacity)
{
    return m_bServerKeySet ? TPKI::PublicBuf(m_ePKIType, lpBuffer, nLength, nCapacity, &m_ServerPubKey) : -1;
}

// Uses the client's own public key, so PKIDecryptClient can open the result; PKIEncrypt is for the
// server.
int CVizuPeer::PKIEncryptClient(BYTE* lpBuffer, int nLength, int nCapacity)
{
    return m_bClientKeyValid ? TPKI::PublicBuf(m_ePKIType, lpBuffer, nLength, nCapacity, &m_ClientPubKey) : -1;
}

int CVizuPeer::PKIDecryptClient(BYTE* lpBuffer, int nLength, int nCapacity)
{
    return m_bClientKeyValid ? TPKI::PrivateBuf(m_ePKIType, lpBuffer, nLength, nCapacity, &m_ClientPriKey) : -1;
}

// Digests are added inside and outside the cipher as the options say. With 100 bytes, 16-byte
// digests and both options on, the cipher gets 116 bytes; if it returns 120, the result is 136 and
// the capacity must allow for it. A -1 from a later step leaves the buffer already changed.
int CVizuPeer::SessionEncrypt(BYTE* lpBuffer, int nLength, int nCapacity)
{
    if (!m_bSessionKeySet || !lpBuffer || nLength < 0 || nCapacity < nLength)
        return -1;
    if (m_bDigestPlain && (nLength = AppendDigest(m_pDigest.get(), lpBuffer, nLength, nCapacity)) < 0)
        return -1;
    const int nCipher = m_SessionRender.EncryptBuf(lpBuffer, unsigned(nLength), nullptr, unsigned(nCapacity));
    if (nCipher < 0)
        return -1;
    return m_bDigestCipher ? AppendDigest(m_pDigest.get(), lpBuffer, nCipher, nCapacity) : nCipher;
}

// Undoes SessionEncrypt in reverse, so both ends need the same digest options. The outer digest is
// checked before anything is deciphered, the inner one afterwards.
int CVizuPeer::SessionDecrypt(BYTE* lpBuffer, int nLength, int nCapacity)
{
    if (!m_bSessionKeySet || !lpBuffer || nLength < 0 || nCapacity < nLength)
        return -1;
    if (m_bDigestCipher && (nLength = StripDigest(m_pDigest.get(), lpBuffer, nLength)) < 0)
        return -1;
    const int nPlain = m_SessionRender.DecryptBuf(lpBuffer, unsigned(nLength), nullptr, unsigned(nCapacity));
    if (nPlain < 0)
        return -1;
    return m_bDigestPlain ? StripDigest(m_pDigest.get(), lpBuffer, nPlain) : nPlain;
}

void CVizuPeer::SetBlowfishKey(const char* lpszKey)
{
    // The length is passed as a short, so it is capped at 32767; 40000 would turn into -25536.
    const size_t nLength = lpszKey ? std::min<size_t>(std::strlen(lpszKey), 32767) : 0;
    m_Blowfish.InitializeBlowfish(reinterpret_cast<const unsigned char*>(lpszKey ? lpszKey : ""), short(nLength));
    m_bBlowfishKeySet = true;
}

BOOL CVizuPeer::BlowfishEncrypt(BYTE* lpBuffer, int nLength)
{
    // A length such as 20 is refused rather than rounded down; ExchangePubKey does its own
    // rounding for that reason.
    return m_bBlowfishKeySet && nLength % 8 == 0 && m_Blowfish.Encrypt(lpBuffer, nLength);
}

BOOL CVizuPeer::BlowfishDecrypt(BYTE* lpBuffer, int nLength)
{
    return m_bBlowfishKeySet && nLength % 8 == 0 && m_Blowfish.Decrypt(lpBuffer, nLength);
}

void CVizuPeer::SetDes3Key(const char* lpszKey, int nMode)
{
    // nMode is cast without a check, so callers must pass a value of the enumeration.
    m_Des3.SetKeyAndMode(lpszKey ? lpszKey : "", CDes3::enumALGOMODE(nMode));
    m_bDes3KeySet = true;
}

BOOL CVizuPeer::Des3Encrypt(BYTE* lpBuffer, int nLength)
{
    // A unit of 48 bytes is six 3DES blocks: 96 passes, while 56 is refused although it is whole
    // blocks.
    return m_bDes3KeySet && nLength % 48 == 0 && m_Des3.Encrypt(lpBuffer, nLength);
}

BOOL CVizuPeer::Des3Decrypt(BYTE* lpBuffer, int nLength)
{
    return m_bDes3KeySet && nLength % 48 == 0 && m_Des3.Decrypt(lpBuffer, nLength);
}
