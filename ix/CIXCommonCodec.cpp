// The value codec of the dataset: optional hex escapes, the 936/950 switch, the field cipher and Base64 around the
// escape codec that keeps a value on one line.
#include "ix/CIXBlowfish.h"
#include "ix/CIXCommon.h"
#include "ix/IXCodec.h"
#include "ix/ixlib.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Scratch areas of the codec, reused by each thread so that encoding does not allocate once they have grown.
struct tagIXSCRATCH {
    // The steps of the codec pass a value back and forth between the two areas, reading one while
    // writing the other.
    std::vector<unsigned char> a;
    std::vector<unsigned char> b;
};

// A nested encode or decode on the same thread would overwrite these areas, so a pointer into them
// holds just until the next such call.
tagIXSCRATCH& Scratch()
{
    thread_local tagIXSCRATCH scratch;
    return scratch;
}

unsigned char* Area(std::vector<unsigned char>& area, size_t nSize)
{
    // Growing may move the bytes and ends earlier pointers into this area; callers therefore ask
    // for the area their value is not in. Old contents are not cleared.
    if (area.size() < nSize)
        area.resize(nSize);
    return area.data();
}

int HexValue(int c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 55;
    if (c >= 'a' && c <= 'z')
        return c - 87;
    return c - 48;
}

// "\XY" (single-byte backslash and two characters) becomes the byte 0xXY; multibyte characters pass as units.
size_t HexUnescape(const unsigned char* lpIn, size_t nLength, unsigned char* lpOut)
{
    // An escape shrinks to one byte and other units keep their size, so the output is at most as
    // long as the input.
    size_t out = 0;
    size_t i = 0;
    while (i < nLength) {
        const unsigned int size = IXCharLength(lpIn + i, static_cast<unsigned int>(nLength - i));
        // In code pages 936 and 950 the second byte of a character can be 0x5C, so a backslash
        // counts just when it stands as a unit of one byte.
        if (size == 1 && lpIn[i] == '\\') {
            const int high = HexValue(i + 1 < nLength ? lpIn[i + 1] : 0);
            const int low = HexValue(i + 2 < nLength ? lpIn[i + 2] : 0);
            lpOut[out++] = static_cast<unsigned char>((high << 4) + low);
            i += 3;
            continue;
        }
        memcpy(lpOut + out, lpIn + i, size);
        out += size;
        i += size;
    }
    return out;
}

} // namespace

// Runs hex unescaping, code page, cipher, Base64 and line escaping in that order; IXDecode undoes
// them in reverse. Failure is handed back in dwError without touching m_dwFatalError, and nNeeded
// is nonzero just when the last step failed, so a caller can try again with a larger buffer.
bool CIXCommon::IXTryEncode(const unsigned char* lpValue, unsigned short wLength, bool bEncrypt, bool bBase64,
                            bool bCodePage, char* lpszOutput, unsigned int nCapacity, unsigned int& nTextLength,
                            unsigned int& nNeeded, unsigned int& dwError)
{
    nTextLength = 0;
    nNeeded = 0;
    if (wLength && !lpValue) {
        dwError = IXFATAL_OTHER;
        return ReportIXError("CIXCommon::IXTryEncode:参数为空");
    }
    tagIXSCRATCH& scratch = Scratch();
    const unsigned char* form = lpValue;
    size_t length = wLength;

    if (m_dwOpenMode & IXTODO_HEXESCAPE) {
        unsigned char* area = Area(scratch.a, length + 1);
        length = HexUnescape(form, length, area);
        form = area;
    }
    if (bCodePage && m_pDict && length && m_pDict->m_nDictCodePage != m_pDict->m_nLocalCodePage) {
        const uint32_t local = m_pDict->m_nLocalCodePage;
        const uint32_t dict = m_pDict->m_nDictCodePage;
        if ((local == 936 && dict == 950) || (local == 950 && dict == 936)) {
            unsigned char* area = Area(form == scratch.a.data() ? scratch.b : scratch.a, length + 10);
            memmove(area, form, length);
            area[length] = 0;
            const int converted = local == 936 ? myGB2312ToBIG5(reinterpret_cast<char*>(area), static_cast<int>(length),
                                                                reinterpret_cast<char*>(area), static_cast<int>(length + 10))
                                               : myBIG5ToGB2312(reinterpret_cast<char*>(area), static_cast<int>(length),
                                                                reinterpret_cast<char*>(area), static_cast<int>(length + 10));
            length = static_cast<size_t>(converted > 0 ? converted : 0);
            form = area;
        }
    }
    if (bEncrypt) {
        // [16-bit length][value][zero padding], rounded up to whole blocks.
        const size_t block = (length + 2 + 7) / 8 * 8;
        // A value of 6 bytes fills one block of 8 and one of 7 needs 16; an empty one still takes
        // 8. The limit leaves room for 65534 bytes, which the 16-bit length can also express.
        if (block > 0x10000) {
            dwError = IXFATAL_ENCRYPT;
            return ReportIXError("CIXCommon::IXTryEncode:加密失败");
        }
        unsigned char* area = Area(form == scratch.a.data() ? scratch.b : scratch.a, block);
        if (length)
            memmove(area + 2, form, length);
        // Low byte first, as IXDecode reads it: 300 is stored as 0x2C, 0x01.
        area[0] = static_cast<unsigned char>(length & 0xFF);
        area[1] = static_cast<unsigned char>(length >> 8);
        memset(area + 2 + length, 0, block - 2 - length);
        if (!IXGetFieldCipher().Encrypt(area, static_cast<unsigned int>(block))) {
            dwError = IXFATAL_ENCRYPT;
            return ReportIXError("CIXCommon::IXTryEncode:加密失败");
        }
        form = area;
        length = block;
    }
    if (bBase64 && length) {
        // Four characters for every three bytes begun, plus one more: 8 bytes need 3 * 4 + 1 = 13.
        const size_t room = (length + 2) / 3 * 4 + 1;
        unsigned char* area = Area(form == scratch.a.data() ? scratch.b : scratch.a, room);
        const int written = ASE_UU_Encode(form, static_cast<uint32_t>(length), reinterpret_cast<char*>(area),
                                          static_cast<int>(room));
        if (written < 0) {
            dwError = IXFATAL_BASE64;
            return ReportIXError("CIXCommon::IXTryEncode:BASE64编码失败");
        }
        form = area;
        length = static_cast<size_t>(written);
    }
    const int capacity = nCapacity > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(nCapacity);
    const int escaped = ASE_ESCAPE_Encode(form, static_cast<uint32_t>(length), lpszOutput, capacity);
    if (escaped < 0) {
        // Every byte may take two characters, and the terminator one more.
        nNeeded = static_cast<unsigned int>(2 * length + 1);
        dwError = IXFATAL_ESCAPE;
        return ReportIXError("CIXCommon::IXTryEncode:转义编码失败");
    }
    nTextLength = static_cast<unsigned int>(escaped);
    return true;
}

// Does the same work as IXTryEncode, but a failure is stored in m_dwFatalError, after which
// SetCacheAndCookiesItems refuses the dataset. Use IXTryEncode where a short buffer may be
// retried.
bool CIXCommon::IXEncode(const unsigned char* lpValue, unsigned short wLength, bool bEncrypt, bool bBase64,
                         bool bCodePage, char* lpszOutput, unsigned int nCapacity, unsigned int& nTextLength)
{
    unsigned int needed = 0;
    unsigned int error = 0;
    if (IXTryEncode(lpValue, wLength, bEncrypt, bBase64, bCodePage, lpszOutput, nCapacity, nTextLength, needed,
                    error))
        return true;
    m_dwFatalError = error;
    return ReportIXError("CIXCommon::IXEncode:IX编码失败");
}

// Undoes IXTryEncode in the order escapes, Base64, cipher, code page, then adds the hex escapes
// again. wOutLength stays 0 on failure, and m_dwFatalError is not set.
bool CIXCommon::IXDecode(const char* lpszText, unsigned int nLength, bool bDecrypt, bool bBase64, bool bCodePage,
                         unsigned char* lpOutput, unsigned short wCapacity, unsigned short& wOutLength)
{
    wOutLength = 0;
    if (nLength && !lpszText)
        return ReportIXError("CIXCommon::IXDecode:转义解码失败");
    // Escapes alone: straight into the output when the value fits it; anything else takes the full road below,
    // which also cuts a longer value to the output's capacity.
    const bool codePage = bCodePage && m_pDict && m_pDict->m_nDictCodePage != m_pDict->m_nLocalCodePage;
    if (!bDecrypt && !bBase64 && !codePage && !(m_dwOpenMode & IXTODO_HEXESCAPE) && lpOutput) {
        const int direct = ASE_ESCAPE_Decode(lpszText, static_cast<int>(std::min<unsigned int>(nLength, 0x7FFFFFFF)),
                                             lpOutput, wCapacity);
        if (direct >= 0) {
            wOutLength = static_cast<unsigned short>(direct);
            return true;
        }
    }
    // Both areas get this one size up front, so neither moves during the steps below. Ten
    // characters give 3 * 15 + 11 = 56, and an empty text still gives 8. The 64-bit type keeps the
    // products from wrapping.
    const uint64_t work = (3 * ((3 * uint64_t{nLength}) / 2) + 11) & ~uint64_t{7};
    if (work > 0x7FFFFFF8u)
        return ReportIXError("CIXCommon::IXDecode:转义解码失败");
    const int W = static_cast<int>(work);
    tagIXSCRATCH& scratch = Scratch();
    unsigned char* first = Area(scratch.a, work);
    unsigned char* second = Area(scratch.b, work);

    int length = ASE_ESCAPE_Decode(lpszText, static_cast<int>(nLength), first, W);
    if (length < 0)
        return ReportIXError("CIXCommon::IXDecode:转义解码失败");
    unsigned char* form = first;
    unsigned char* other = second;
    if (bBase64 && length) {
        const int decoded = ASE_UU_Decode(reinterpret_cast<const char*>(form), length, other, W);
        if (decoded < 0 || decoded > W)
            return ReportIXError("CIXCommon::IXDecode:BASE64解码失败");
        std::swap(form, other);
        length = decoded;
    }
    if (bDecrypt) {
        // The cipher works on blocks of 8 bytes, and even an empty value is encoded as one block,
        // so a length of 0 is an error here.
        if (length == 0 || length % 8)
            return ReportIXError("CIXCommon::IXDecode:长度不正确,解密失败");
        if (!IXGetFieldCipher().Decrypt(form, static_cast<unsigned int>(length)))
            return ReportIXError("CIXCommon::IXDecode:解密失败");
        const int valueLength = form[0] | (form[1] << 8);
        // The length must lie inside the deciphered block, not merely inside the work area.
        if (valueLength > W || valueLength > length - 2)
            return ReportIXError("CIXCommon::IXDecode:解密长度异常");
        // From here form no longer points at the start of its area, which the later steps must
        // allow for.
        form += 2;
        length = valueLength;
    }
    if (bCodePage && m_pDict && length) {
        const uint32_t local = m_pDict->m_nLocalCodePage;
        const uint32_t dict = m_pDict->m_nDictCodePage;
        if ((dict == 936 && local == 950) || (dict == 950 && local == 936)) {
            // The copying converters need a terminated text inside the area.
            memmove(other, form, static_cast<size_t>(length));
            other[length] = 0;
            const int converted =
                dict == 936 ? myGB2312ToBIG5(reinterpret_cast<char*>(other), length, reinterpret_cast<char*>(other), W)
                            : myBIG5ToGB2312(reinterpret_cast<char*>(other), length, reinterpret_cast<char*>(other), W);
            length = converted > 0 ? converted : 0;
            std::swap(form, other);
            // After deciphering, the pointer swapped out lies two bytes inside its area, so other
            // is set back to the start of the area that form does not use.
            if (form == second)
                other = first;
            else
                other = second;
        }
    }
    if (m_dwOpenMode & IXTODO_HEXESCAPE) {
        static const char kDigits[] = "0123456789ABCDEF";
        // A range test, because form may lie two bytes inside first; comparing it with first for
        // equality would then pick the area being read.
        unsigned char* target = (form >= first && form < first + work) ? second : first;
        int out = 0;
        int i = 0;
        while (i < length) {
            const unsigned int size = IXCharLength(form + i, static_cast<unsigned int>(length - i));
            const unsigned char b = form[i];
            // Byte 0x1F becomes \1F and a backslash \5C, so that HexUnescape can tell an escape
            // from a plain backslash. Multibyte characters pass whole.
            const bool escape = size == 1 && (b < 0x20 || b == 0x5C);
            const int added = escape ? 3 : static_cast<int>(size);
            if (out + added >= W)
                return ReportIXError("CIXCommon::IXDecode:字符串包含有太多转义字");
            if (escape) {
                target[out++] = '\\';
                target[out++] = static_cast<unsigned char>(kDigits[b >> 4]);
                target[out++] = static_cast<unsigned char>(kDigits[b & 0x0F]);
            } else {
                memcpy(target + out, form + i, size);
                out += static_cast<int>(size);
            }
            i += static_cast<int>(size);
        }
        form = target;
        length = out;
    }
    // A longer value is cut without an error, and wOutLength gives the bytes copied; no terminator
    // is added.
    const int copied = length < wCapacity ? length : wCapacity;
    if (copied > 0)
        memcpy(lpOutput, form, static_cast<size_t>(copied));
    wOutLength = static_cast<unsigned short>(copied);
    return true;
}

// Converts in place and returns the new length as the converter gives it. Without a dictionary,
// with a null text or with another pair of code pages, the text is left alone and nLength comes
// back.
int CIXCommon::ConvertIXCommonCodePage(char* lpszText, int nLength, int nCapacity, bool bToLocal)
{
    if (!m_pDict || !lpszText)
        return nLength;
    const uint32_t local = m_pDict->m_nLocalCodePage;
    const uint32_t dict = m_pDict->m_nDictCodePage;
    // Code page 950 is Big5, so with a local 950 the way to local is the way to Big5; with the
    // pair reversed, it is the way to the dictionary.
    bool toBig5;
    if (dict == 936 && local == 950)
        toBig5 = bToLocal;
    else if (dict == 950 && local == 936)
        toBig5 = !bToLocal;
    else
        return nLength;
    return toBig5 ? myGB2312ToBIG5(lpszText, nLength, lpszText, nCapacity)
                  : myBIG5ToGB2312(lpszText, nLength, lpszText, nCapacity);
}
