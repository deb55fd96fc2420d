/*
 * Converts text and enciphers short values for the bridge. The two ciphers that fill a caller's
 * buffer follow one pattern: pad the text with zeros to whole blocks, encipher, turn the result
 * into printable characters, then clear the buffer and refill it cut to fit. Deciphering cuts its
 * result at the first zero byte, which removes that padding. The two key settings are shared
 * between calls; a cipher call copies its key before it starts work, so a change affects only
 * later calls.
 */
#include "util/BridgeText.h"

#include "SessionManager/Base/ServiceHelpers.h"
#include "platform/TextCodec.h"
#include "rorezavo/clibdebug.h"
#include "rorezavo/textcodec.h"
#include "rorezavo/valuestr.h"
#include "security/CBlowfish.h"
#include "security/CDes3.h"
#include "util/Base64Codec.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// A key setting, read and replaced under its own lock.
class KeySetting {
public:
    explicit KeySetting(const char* initial) : m_key(initial) {}
    std::string Get()
    {
        // The copy is made while the lock is held, so the caller's text is unaffected by a Set
        // that follows.
        std::lock_guard lock(m_lock);
        return m_key;
    }
    void Set(const std::string& key)
    {
        std::lock_guard lock(m_lock);
        m_key = key;
    }

private:
    std::mutex m_lock;
    std::string m_key;
};

KeySetting g_simulateTradeKey("MKQZ#$5031#46");
KeySetting g_blowfishKey("ub$)+7!k3mq(xs@vj--)");

// Writes the bytes into the cleared buffer, cut to its size less one and terminated.
void ReplaceBuffer(char* lpszBuffer, int nBufSize, const void* lpData, size_t nLength)
{
    // Clearing comes first, so lpData must not point into the buffer. It also supplies the
    // terminator, since the copy stops one byte short of the end.
    std::memset(lpszBuffer, 0, static_cast<size_t>(nBufSize));
    if (nBufSize > 0)
        std::memcpy(lpszBuffer, lpData, std::min(nLength, static_cast<size_t>(nBufSize - 1)));
}

size_t LengthUpToZero(const unsigned char* lpData, size_t nLength)
{
    const void* zero = std::memchr(lpData, 0, nLength);
    return zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - lpData) : nLength;
}

} // namespace

std::string GetSimulateTradeCipherKey() { return g_simulateTradeKey.Get(); }
void SetSimulateTradeCipherKey(const std::string& key) { g_simulateTradeKey.Set(key); }
std::string GetBlowfishCipherKey() { return g_blowfishKey.Get(); }
void SetBlowfishCipherKey(const std::string& key) { g_blowfishKey.Set(key); }

std::string strUtf8ToGBK(const char* lpszUtf8)
{
    if (!lpszUtf8)
        return {};
    return encodeGbkPrefixFromUtf8(QByteArrayView(lpszUtf8, qsizetype(std::strlen(lpszUtf8))));
}

std::string SessionMgrBridgeChangeZipBase64ToStr(const char* lpszText)
{
    // The result object is kept in a local so that the pointer from c_str() stays valid while the
    // std::string is built; a null pointer must not reach that constructor.
    const TClibStr text = ChangeZipBase64ToStr(lpszText);
    return std::string(text.c_str() ? text.c_str() : "");
}

int SimulateTradeZjzhEncrypt(char* lpszBuffer, int nBufSize, int nDirection)
{
    if (!lpszBuffer)
        return 0;
    if (nBufSize <= 0) {
        // A buffer of no room holds no text and takes none: nothing in it is read or written. Enciphering reports
        // as any text that does not fit; the answer is 1 as for every buffer given.
        if (nDirection)
            clibReportVerify("SessionManager/SessionMgrBridge", 145, "cbData<nBufLen");
        return 1;
    }
    const size_t size = static_cast<size_t>(nBufSize);
    CDes3 cipher(GetSimulateTradeCipherKey().c_str(), CDes3::ALGO_D3DES);
    if (nDirection) {
        // The search is bounded by the buffer, so a text that fills it without a terminator is
        // still measured.
        const size_t length = strnlen(lpszBuffer, size);
        // Rounds up to whole 24-byte units: 5 gives 24, 24 stays 24 and 25 gives 48.
        size_t padded = (length + 23) / 24 * 24;
        // Equality counts as not fitting. With 30 characters in a buffer of 40, padded is 48 and
        // falls back to 24, so only the first 24 characters are enciphered.
        if (padded >= size) {
            clibReportVerify("SessionManager/SessionMgrBridge", 145, "cbData<nBufLen");
            // Only the whole blocks inside the buffer are enciphered: nothing is read or written past it, and the
            // text never stays in the buffer in the clear.
            padded = size / 24 * 24;
        }
        // A buffer under 24 bytes also arrives here after the fallback above, because it has no
        // whole block; its text is cleared and the answer is still 1.
        if (padded == 0) { // an empty text enciphers to the empty text
            std::memset(lpszBuffer, 0, size);
            return 1;
        }
        std::vector<unsigned char> block(padded, 0);
        std::memcpy(block.data(), lpszBuffer, std::min(length, padded));
        cipher.Encrypt(block.data(), static_cast<int>(padded));
        const auto text = base64Encode(block.data(), static_cast<uint32_t>(padded));
        // Base64 lengthens the result by a third: 24 cipher bytes become 32 characters, so the
        // buffer needs 33 bytes to hold them uncut.
        ReplaceBuffer(lpszBuffer, nBufSize, text.get(), std::strlen(text.get()));
        return 1;
    }
    // base64Decode needs a terminated text, which the buffer may not hold, so a bounded copy is
    // decoded instead.
    const std::string text(lpszBuffer, strnlen(lpszBuffer, size));
    uint32_t count = 0;
    const auto bytes = base64Decode(text.c_str(), &count);
    // Bytes that are not whole cipher blocks are left as they are and written back as decoded.
    if (count % 24 == 0)
        cipher.Decrypt(bytes.get(), static_cast<int>(count));
    ReplaceBuffer(lpszBuffer, nBufSize, bytes.get(), LengthUpToZero(bytes.get(), count));
    return 1;
}

unsigned int hextoint(const char* lpszHex)
{
    unsigned int value = 0;
    for (const char* p = lpszHex ? lpszHex : ""; *p; ++p) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        unsigned int digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned int>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned int>(c - 'A' + 10);
        else
            return ~0u;
        // "1F" gives 1 * 16 + 15 = 31. There is no length limit: past the width of unsigned int
        // the leading digits are shifted out. Eight F digits give the same answer as an invalid
        // character where that type has 32 bits.
        value = value * 16 + digit;
    }
    return value;
}

std::string DesOperate(const char* lpszText, const char* lpszKey, int nDirection)
{
    if (!lpszText || !lpszKey)
        return {};
    const size_t length = std::strlen(lpszText);
    // The upper bound keeps the rounded length within the int that the DES calls take.
    if (length == 0 || length > 0x3fffffff)
        return {};
    if (nDirection) {
        std::vector<char> out((length + 23) / 24 * 24);
        int outLength = static_cast<int>(out.size());
        if (DesEncString(lpszKey, 0, lpszText, 0, out.data(), &outLength) != 0)
            return {};
        std::string hex;
        hex.reserve(static_cast<size_t>(outLength) * 2);
        char pair[3];
        for (int i = 0; i < outLength; ++i) {
            std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(out[static_cast<size_t>(i)]));
            hex += pair;
        }
        return hex;
    }
    if (length % 8 != 0)
        return {};
    std::vector<char> bytes(length / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char pair[3] = {lpszText[2 * i], lpszText[2 * i + 1], '\0'};
        bytes[i] = static_cast<char>(static_cast<unsigned char>(hextoint(pair)));
    }
    std::vector<char> plain(bytes.size());
    if (DesDecString(lpszKey, 0, bytes.data(), static_cast<int>(bytes.size()), plain.data(),
                     static_cast<int>(plain.size())) != 0)
        return {};
    const auto* data = reinterpret_cast<const unsigned char*>(plain.data());
    // The explicit length matters, because plain has no terminator of its own when the deciphered
    // text fills it.
    return std::string(plain.data(), LengthUpToZero(data, plain.size()));
}

void BlowfishCrypto(const char* lpszText, long nForm, char* lpszOutput, long nSize)
{
    if (!lpszOutput || nSize <= 0)
        return;
    const std::string key = GetBlowfishCipherKey();
    CBlowfish cipher(reinterpret_cast<const unsigned char*>(key.data()), static_cast<short>(key.size()));
    unsigned char work[1024] = {};
    std::snprintf(reinterpret_cast<char*>(work), sizeof work, "%s_end", lpszText ? lpszText : "");
    const size_t length = std::strlen(reinterpret_cast<const char*>(work));
    // "abc_end" has 7 characters and becomes 8 bytes; "abcd_end" has 8 and becomes 16. snprintf
    // leaves at most 1023 characters, which pad to exactly the 1024 bytes of work, and the added
    // bytes are zeros from its initialisation.
    const size_t padded = length + 8 - length % 8; // a whole block more when already whole
    cipher.Encrypt(work, static_cast<int>(padded));
    char text[2048] = {};
    if (nForm)
        BinaryToHexStr(work, static_cast<unsigned int>(padded), text, sizeof text);
    else
        Base64Encode(work, static_cast<int>(padded), text, sizeof text);
    // The whole output is cleared, so a shorter result leaves nothing of the earlier contents
    // behind it.
    std::memset(lpszOutput, 0, static_cast<size_t>(nSize));
    std::memcpy(lpszOutput, text, std::min(std::strlen(text), static_cast<size_t>(nSize - 1)));
}
