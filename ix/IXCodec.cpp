/*
 * Turns field values into text that can stand in a '|'-separated line and back, by backslash
 * escapes or a Base64 variant, and answers small questions about fields and characters. The codecs
 * write into the caller's buffer and check its capacity before they write; after -1 that buffer
 * may hold part of a result. The compiler builds the escape tables, while the Base64 value table
 * is filled at run time by IXLibStartup, which the Base64 functions call themselves. Both Base64
 * readers collect four values and a pad count and leave bit work and bounds to DecodeGroup.
 */
#include "ix/IXCodec.h"

#include "ix/CIXBlowfish.h"
#include "rorezavo/codepage.h"

#include <cstring>
#include <mutex>

void IXKeyFieldCipher(); // CIXBlowfish.cpp

namespace {

// The position of a character is its six-bit value: the encoder indexes this text directly and
// BuildTables inverts it, so the order must not change.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The escape letters, fixed at compile time so that escaping and unescaping need no start-up step.
struct EscapeTables {
    char letter[256];        // 0: the byte passes unescaped
    unsigned char byte[256]; // letter -> byte
    // Needed beside the byte table because 0 is a real result there: the letter '0' names the byte
    // 0x00.
    bool valid[256];         // whether a letter names a byte
};

// Fills the forward table by hand and derives the reverse one from it, so a new escape needs one
// line here. The letters must stay distinct, or a later byte would take over the reverse entry of
// an earlier one.
constexpr EscapeTables MakeEscapeTables()
{
    EscapeTables t{};
    for (int b = 0; b <= 8; ++b)
        t.letter[b] = static_cast<char>('0' + b);
    t.letter[0x09] = 't';
    t.letter[0x0A] = 'n';
    t.letter[0x0B] = 'b';
    t.letter[0x0C] = 'c';
    t.letter[0x0D] = 'r';
    t.letter[0x0E] = 'e';
    t.letter[0x0F] = 'f';
    t.letter[0x5C] = '\\';
    t.letter[0x7C] = 's';
    for (int b = 0; b < 256; ++b) {
        if (t.letter[b]) {
            const unsigned char letter = static_cast<unsigned char>(t.letter[b]);
            t.byte[letter] = static_cast<unsigned char>(b);
            t.valid[letter] = true;
        }
    }
    return t;
}

constexpr EscapeTables kEscape = MakeEscapeTables();

// Written once by the start-up steps, then only read.
unsigned char g_base64Value[256]; // 64 for every byte outside the alphabet

// Every entry is set to 64 first because 0 is the value of 'A' and could not mark a foreign
// character.
void BuildTables()
{
    memset(g_base64Value, 64, sizeof(g_base64Value));
    for (int i = 0; i < 64; ++i)
        g_base64Value[static_cast<unsigned char>(kBase64[i])] = static_cast<unsigned char>(i);
}

// One group of four characters with its pad count already known.
int DecodeGroup(const unsigned char v[4], int pads, unsigned char* lpDest, int nCapacity, int out)
{
    // The casts drop the bits that belong to the byte before. For "QUI=" the values are 16, 20, 8
    // and a pad: b0 is 64 | 1 = 65, and b1 is 320 cut to 64, | 2 = 66, which gives "AB"; b2 is not
    // used.
    const unsigned char b0 = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
    const unsigned char b1 = static_cast<unsigned char>((v[1] << 4) | (v[2] >> 2));
    const unsigned char b2 = static_cast<unsigned char>((v[2] << 6) | v[3]);
    // Three pads leave one character, whose six bits cannot make a byte.
    if (pads > 2)
        return -1;
    if (pads == 2) {
        if (out >= nCapacity)
            return -1;
        lpDest[out++] = b0;
    } else if (pads == 1) {
        if (out + 2 > nCapacity)
            return -1;
        lpDest[out++] = b0;
        lpDest[out++] = b1;
    } else {
        if (out + 3 > nCapacity)
            return -1;
        lpDest[out++] = b0;
        lpDest[out++] = b1;
        lpDest[out++] = b2;
    }
    return out;
}

} // namespace

// May be called from several threads and any number of times: the first call runs both steps while
// the others wait for it. Neither step may call this function again, as it would wait for itself.
void IXLibStartup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        BuildTables();
        IXKeyFieldCipher();
    });
}

// Works in one pass without measuring first. On -1 the destination may be partly filled and has no
// terminator. The value "a|b" becomes the four characters a\sb and so needs a capacity of 5.
int ASE_ESCAPE_Encode(const unsigned char* lpSource, uint32_t nLength, char* lpszDest, int nCapacity)
{
    if (!lpszDest || nCapacity < 1 || (nLength && !lpSource))
        return -1;
    int out = 0;
    for (uint32_t i = 0; i < nLength; ++i) {
        const char letter = kEscape.letter[lpSource[i]];
        if (letter) {
            // Both characters must fit, so an escape is never cut after its backslash.
            if (out + 2 > nCapacity)
                return -1;
            lpszDest[out++] = '\\';
            lpszDest[out++] = letter;
        } else {
            if (out >= nCapacity)
                return -1;
            lpszDest[out++] = static_cast<char>(lpSource[i]);
        }
    }
    // The loop may fill the buffer exactly; the terminator still needs a byte of its own.
    if (out >= nCapacity)
        return -1;
    lpszDest[out] = 0;
    return out;
}

// Writes no terminator, since the result is binary and may contain zeros. The output never gets
// ahead of the input, because an escape takes two characters and gives one byte.
int ASE_ESCAPE_Decode(const char* lpszSource, int nLength, unsigned char* lpDest, int nCapacity)
{
    if (nLength < 0 || (nLength && (!lpszSource || !lpDest)))
        return -1;
    int out = 0;
    int i = 0;
    while (i < nLength) {
        if (out >= nCapacity)
            return -1;
        if (lpszSource[i] != '\\') {
            // The bytes up to the next escape go over as far as the capacity takes them: whole words while a word
            // holds no escape and fits, then byte by byte. Nothing past the run is written.
            while (nLength - i >= 8 && nCapacity - out >= 8) {
                // Copied through a local word because neither buffer need be aligned for
                // eight-byte access.
                uint64_t word;
                memcpy(&word, lpszSource + i, sizeof word);
                // Only zero or not zero matters here, so falsely flagged higher bytes do no harm:
                // they appear only above a true match. The byte loop below then finds the exact
                // place.
                if (IXWordMatches(word, '\\') != 0)
                    break;
                memcpy(lpDest + out, &word, sizeof word);
                i += 8;
                out += 8;
            }
            for (; i < nLength && lpszSource[i] != '\\'; ++i) {
                // Checked again for every byte, because the word loop may have used up the room
                // since the check at the top.
                if (out >= nCapacity)
                    return -1;
                lpDest[out++] = static_cast<unsigned char>(lpszSource[i]);
            }
            continue;
        }
        // A backslash at the end meets the text's end, which is no letter.
        if (i + 1 >= nLength)
            return -1;
        const unsigned char letter = static_cast<unsigned char>(lpszSource[i + 1]);
        if (!kEscape.valid[letter])
            return -1;
        lpDest[out++] = kEscape.byte[letter];
        i += 2;
    }
    return out;
}

int ASE_ESCAPE_Decode2(const char* lpszSource, unsigned char* lpDest, int nCapacity)
{
    if (!lpszSource)
        return -1;
    const size_t length = strlen(lpszSource);
    // The length is passed on as an int, and a larger value would turn negative.
    if (length > 0x7FFFFFFF)
        return -1;
    return ASE_ESCAPE_Decode(lpszSource, static_cast<int>(length), lpDest, nCapacity);
}

// Takes three bytes at a time and needs four characters for every group begun, plus the
// terminator: 4 bytes give 8 characters and need a capacity of 9.
int ASE_UU_Encode(const unsigned char* lpSource, uint32_t nLength, char* lpszDest, int nCapacity)
{
    IXLibStartup();
    if (!lpszDest || nCapacity < 1 || (nLength && !lpSource))
        return -1;
    int out = 0;
    for (uint32_t i = 0; i < nLength; i += 3) {
        if (out + 4 > nCapacity)
            return -1;
        const uint32_t left = nLength - i;
        const unsigned char b0 = lpSource[i];
        // The filler shows only when one byte is left: 0x3D >> 4 is 3, so the second character of
        // 0x00 is 'D' and not 'A'. With two bytes left 0x3D >> 6 is 0 and the text is the usual
        // one. Decoding ignores these low bits.
        const unsigned char b1 = left > 1 ? lpSource[i + 1] : 0x3D;
        const unsigned char b2 = left > 2 ? lpSource[i + 2] : 0x3D;
        lpszDest[out++] = kBase64[b0 >> 2];
        lpszDest[out++] = kBase64[((b0 & 0x03) << 4) | (b1 >> 4)];
        lpszDest[out++] = left > 1 ? kBase64[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
        lpszDest[out++] = left > 2 ? kBase64[b2 & 0x3F] : '=';
    }
    if (out >= nCapacity)
        return -1;
    lpszDest[out] = 0;
    return out;
}

int ASE_UU_Decode(const char* lpszSource, int nLength, unsigned char* lpDest, int nCapacity)
{
    IXLibStartup();
    if (nLength < 0 || (nLength && (!lpszSource || !lpDest)))
        return -1;
    int out = 0;
    for (int i = 0; i < nLength; i += 4) {
        unsigned char v[4];
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            // The length is tested first, so nothing past the text is read. "QUI" therefore
            // decodes like "QUI=", while a single leftover character has three pads and fails.
            if (i + k >= nLength || lpszSource[i + k] == '=') {
                ++pads;
                v[k] = 64;
            } else {
                v[k] = g_base64Value[static_cast<unsigned char>(lpszSource[i + k])];
            }
        }
        out = DecodeGroup(v, pads, lpDest, nCapacity, out);
        if (out < 0)
            return -1;
    }
    return out;
}

// Unlike ASE_UU_Decode it takes no length and does not fill up a short last group: "QUI" fails
// here.
int UU_Decode2(const char* lpszSource, unsigned char* lpDest, int nCapacity)
{
    IXLibStartup();
    if (!lpszSource)
        return -1;
    while (*lpszSource == ' ' || *lpszSource == '\t')
        ++lpszSource;
    int out = 0;
    for (const char* p = lpszSource; *p; p += 4) {
        unsigned char v[4];
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            // Leaving at the terminator keeps the reads inside the text; since a finished group
            // holds four real characters, p += 4 cannot step over the end.
            if (!p[k])
                return -1;
            if (p[k] == '=') {
                ++pads;
                v[k] = 64;
            } else {
                v[k] = g_base64Value[static_cast<unsigned char>(p[k])];
            }
        }
        // Tested only once there is a group, so an empty or blank text gives 0 even without a
        // destination.
        if (!lpDest)
            return -1;
        out = DecodeGroup(v, pads, lpDest, nCapacity, out);
        if (out < 0)
            return -1;
    }
    return out;
}

bool IsFieldNeedEncrypt(unsigned short wFieldID)
{
    switch (wFieldID) {
    case 134: case 135: case 136: case 137: case 138: case 158: case 195:
    case 803: case 804: case 822: case 1104: case 1105:
        return true;
    default:
        return false;
    }
}

// Needs at least one byte, as the first is read without asking nRemain. A lead byte whose partner
// is cut off counts as 1, so a caller stepping by the result stays inside the text.
unsigned int IXCharLength(const unsigned char* lpText, unsigned int nRemain)
{
    const unsigned char b = lpText[0];
    if (b < 0x80)
        return 1;
    // These lead bytes are settled without a look at the second byte; those from 0x81 to 0x9F need
    // a fitting one.
    if (nRemain >= 2 && b >= 0xA0 && b <= 0xFE)
        return 2;
    if (nRemain >= 2 && b >= 0x81 && b <= 0x9F) {
        const unsigned char next = lpText[1];
        if ((next >= 0x40 && next <= 0x7E) || (next >= 0x80 && next <= 0xFE))
            return 2;
    }
    // A digit as second byte fails both ranges above, so 81 30 81 30 comes here and gives 4; with
    // only three bytes left it gives 1.
    if (nRemain >= 4 && b >= 0x81 && b <= 0xFE && lpText[1] >= 0x30 && lpText[1] <= 0x39)
        return 4;
    return 1;
}

std::string IXGbkToUtf8(const char* lpszText, size_t nLength)
{
    // The limit keeps the buffer size within an int: 0x10000000 * 3 + 1 is 805306369.
    if (!lpszText || nLength == 0 || nLength > 0x10000000)
        return std::string();
    std::string out(nLength * 3 + 1, '\0');
    const int written = ANSIToUTF8Ex(lpszText, static_cast<int>(nLength), CP_GBK, out.data(),
                                     static_cast<int>(out.size()));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

std::string IXUtf8ToGbk(const char* lpszText, size_t nLength)
{
    if (!lpszText || nLength == 0 || nLength > 0x10000000)
        return std::string();
    std::string out(nLength * 2 + 1, '\0');
    const int written = UTF8ToANSIEx(lpszText, static_cast<int>(nLength), CP_GBK, out.data(),
                                     static_cast<int>(out.size()));
    // Cuts the buffer to what was written; a result of 0 or below becomes the empty string.
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}
