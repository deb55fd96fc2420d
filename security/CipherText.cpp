/*
 * Turns texts into uppercase hexadecimal ciphertext and back, in buffers of the caller. The public
 * functions wrap a Blowfish or DES object as a BlockCipher and pass it with its block size to
 * encipher or decipher, which do the padding, the hexadecimal conversion and the size checks. The
 * By functions use a cipher the caller has keyed; the others key one for a single call.
 */
#include "security/CipherText.h"

#include "security/CBlowfish.h"
#include "security/CDes3.h"

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using BlockCipher = std::function<bool(unsigned char*, int)>;

// The common way out of a refusal: the output becomes an empty text wherever there is room for
// one.
bool fail(char* lpszOut, int nOutSize)
{
    if (lpszOut != nullptr && nOutSize > 0) {
        lpszOut[0] = '\0';
    }
    return false;
}

bool encipher(const char* lpszText, char* lpszOut, int nOutSize, int nBlock, const BlockCipher& cipher)
{
    if (lpszText == nullptr || lpszOut == nullptr) {
        return fail(lpszOut, nOutSize);
    }
    const std::size_t length = std::strlen(lpszText);
    // Adds at least one zero byte, which ends the text when it is read back. With 8-byte blocks, 5
    // characters give 8 bytes and 8 give 16; the latter needs 33 bytes of output, 32 digits and
    // the NUL.
    const std::size_t padded = (length / static_cast<std::size_t>(nBlock) + 1) * static_cast<std::size_t>(nBlock);
    // Keeps both the byte count and the 2 * padded + 1 output size within an int.
    if (padded > static_cast<std::size_t>(INT_MAX / 2 - 1)) {
        return fail(lpszOut, nOutSize);
    }
    std::vector<unsigned char> buffer(padded, 0);
    std::memcpy(buffer.data(), lpszText, length);
    if (!cipher(buffer.data(), static_cast<int>(padded))) {
        return fail(lpszOut, nOutSize);
    }
    // The sign is tested first, since a negative size would turn into a huge one in the cast.
    if (nOutSize < 0 || static_cast<std::size_t>(nOutSize) < 2 * padded + 1) {
        return fail(lpszOut, nOutSize);
    }
    static const char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < padded; ++i) {
        lpszOut[2 * i] = kDigits[buffer[i] >> 4];
        lpszOut[2 * i + 1] = kDigits[buffer[i] & 15];
    }
    lpszOut[2 * padded] = '\0';
    return true;
}

// Letters count from 10 in either case; any other character counts as its code - '0', without complaint, as the
// texts written by older versions are read.
int digitValue(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 55;
    }
    if (c >= 'a' && c <= 'z') {
        return c - 87;
    }
    return c - 48;
}

bool decipher(const char* lpszHex, char* lpszOut, int nOutSize, int nBlock, const BlockCipher& cipher)
{
    if (lpszHex == nullptr || lpszOut == nullptr || nOutSize <= 0) {
        return fail(lpszOut, nOutSize);
    }
    const std::size_t hexLength = std::strlen(lpszHex);
    // Two digits make a byte, so with 8-byte blocks the text must be a multiple of 16 digits long.
    if (hexLength % (2 * static_cast<std::size_t>(nBlock)) != 0 || hexLength / 2 > static_cast<std::size_t>(INT_MAX)) {
        return fail(lpszOut, nOutSize);
    }
    const std::size_t length = hexLength / 2;
    std::vector<unsigned char> buffer(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The cast keeps the low 8 bits, so digits out of range still give a byte: "G1" is 16 * 16
        // + 1 = 257, stored as 1.
        buffer[i] = static_cast<unsigned char>(digitValue(lpszHex[2 * i]) * 16 + digitValue(lpszHex[2 * i + 1]));
    }
    if (!cipher(buffer.data(), static_cast<int>(length))) {
        return fail(lpszOut, nOutSize);
    }
    // The text ends at its NUL inside the deciphered bytes; bytes without one were not made by the enciphering
    // helpers (an empty hexadecimal text included).
    const void* end = length > 0 ? std::memchr(buffer.data(), 0, length) : nullptr;
    if (end == nullptr) {
        return fail(lpszOut, nOutSize);
    }
    const std::size_t textLength = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - buffer.data());
    // A text that does not fit together with its NUL is refused, not cut.
    if (textLength >= static_cast<std::size_t>(nOutSize)) {
        return fail(lpszOut, nOutSize);
    }
    std::memcpy(lpszOut, buffer.data(), textLength + 1);
    return true;
}

// The lambda holds a reference, so the cipher must outlive the BlockCipher.
BlockCipher blowfishEncrypt(const CBlowfish& cipher)
{
    return [&cipher](unsigned char* p, int n) { return cipher.Encrypt(p, n); };
}

BlockCipher blowfishDecrypt(const CBlowfish& cipher)
{
    return [&cipher](unsigned char* p, int n) { return cipher.Decrypt(p, n); };
}

// A null or empty key gives a cipher that is not keyed; its Encrypt and Decrypt return false, and
// so the helpers fail. The cut at 72 also keeps the length within a short.
CBlowfish keyedBlowfish(const char* lpszKey)
{
    const std::size_t length = lpszKey != nullptr ? std::strlen(lpszKey) : 0;
    // Bytes after the 72nd never reach the key schedule.
    return CBlowfish(reinterpret_cast<const unsigned char*>(lpszKey), static_cast<short>(length > 72 ? 72 : length));
}

} // namespace

bool BlowfishEncipherBy(const char* lpszText, char* lpszOut, int nOutSize, const CBlowfish& cipher)
{
    return encipher(lpszText, lpszOut, nOutSize, 8, blowfishEncrypt(cipher));
}

bool BlowfishDecipherBy(const char* lpszHex, char* lpszOut, int nOutSize, const CBlowfish& cipher)
{
    return decipher(lpszHex, lpszOut, nOutSize, 8, blowfishDecrypt(cipher));
}

bool BlowfishEncipher(const char* lpszText, char* lpszOut, int nOutSize, const char* lpszKey)
{
    // The temporary cipher lives until the whole call has returned, so the reference taken inside
    // stays valid.
    return BlowfishEncipherBy(lpszText, lpszOut, nOutSize, keyedBlowfish(lpszKey));
}

bool BlowfishDecipher(const char* lpszHex, char* lpszOut, int nOutSize, const char* lpszKey)
{
    return BlowfishDecipherBy(lpszHex, lpszOut, nOutSize, keyedBlowfish(lpszKey));
}

// The cipher is not const because a change of direction rebuilds its schedules. The block size
// follows its mode: in mode 3 a text of 5 characters becomes 24 bytes, which is 48 digits.
bool Des3EncipherBy(const char* lpszText, char* lpszOut, int nOutSize, CDes3& cipher)
{
    return encipher(lpszText, lpszOut, nOutSize, cipher.GetBlockSize(),
                    [&cipher](unsigned char* p, int n) { return cipher.Encrypt(p, n); });
}

bool Des3DecipherBy(const char* lpszHex, char* lpszOut, int nOutSize, CDes3& cipher)
{
    return decipher(lpszHex, lpszOut, nOutSize, cipher.GetBlockSize(),
                    [&cipher](unsigned char* p, int n) { return cipher.Decrypt(p, n); });
}

bool Des3Encipher(const char* lpszText, char* lpszOut, int nOutSize, const char* lpszKey, int nMode)
{
    // A null key here selects the null pass phrase of the settings, where the Blowfish helpers
    // fail. Deciphering needs the same key and mode.
    CDes3 cipher(lpszKey, static_cast<CDes3::enumALGOMODE>(nMode));
    return Des3EncipherBy(lpszText, lpszOut, nOutSize, cipher);
}

bool Des3Decipher(const char* lpszHex, char* lpszOut, int nOutSize, const char* lpszKey, int nMode)
{
    CDes3 cipher(lpszKey, static_cast<CDes3::enumALGOMODE>(nMode));
    return Des3DecipherBy(lpszHex, lpszOut, nOutSize, cipher);
}
