#pragma once
// The stand-alone value codecs of the IX text format. Escaping keeps a value on one line between '|' separators:
// 0x00-0x08 become "\0".."\8", tab "\t", LF "\n", 0x0B "\b", 0x0C "\c", CR "\r", 0x0E "\e", 0x0F "\f", a backslash
// is doubled and '|' becomes "\s"; 0x10-0x1F pass. The Base64 form uses the standard alphabet, except that a
// missing byte of the last group counts as 0x3D ('='), so one byte 0x00 is written "AD==".
// All return the length written (no terminator counted) or -1; none reports anything.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

int ASE_ESCAPE_Encode(const unsigned char* lpSource, uint32_t nLength, char* lpszDest, int nCapacity);
// -1 for an invalid letter after a backslash, a lone trailing backslash or a full destination.
int ASE_ESCAPE_Decode(const char* lpszSource, int nLength, unsigned char* lpDest, int nCapacity);
int ASE_ESCAPE_Decode2(const char* lpszSource, unsigned char* lpDest, int nCapacity);

int ASE_UU_Encode(const unsigned char* lpSource, uint32_t nLength, char* lpszDest, int nCapacity);
// Groups of four; more than two pads (a missing position counts as one) fail. Characters outside the alphabet
// spoil their bytes without failing.
int ASE_UU_Decode(const char* lpszSource, int nLength, unsigned char* lpDest, int nCapacity);
// Over a terminated text: leading blanks skipped, a terminator inside a group fails.
int UU_Decode2(const char* lpszSource, unsigned char* lpDest, int nCapacity);

// Whether a MIX request enciphers the field: 134-138, 158, 195, 803, 804, 822, 1104, 1105.
bool IsFieldNeedEncrypt(unsigned short wFieldID);

// The line ends of the IX text, by index: "\n", "\r", "\r\n". Inline: they are asked once a row and a value.
inline const char* IXLineEnd(int nIndex)
{
    static constexpr const char* kLineEnds[3] = {"\n", "\r", "\r\n"};
    return kLineEnds[nIndex];
}
inline unsigned int IXLineEndLength(int nIndex)
{
    static constexpr unsigned int kLengths[3] = {1, 1, 2};
    return kLengths[nIndex];
}
// The line-end index that package options choose: LF, else CR, else CR LF.
inline int IXLineEndIndex(uint32_t dwPkgOpt)
{
    return (dwPkgOpt & 0x1000) ? 0 : (dwPkgOpt & 0x2000) ? 1 : 2;
}

// Eight bytes at a time: most IX values are shorter than what a library search or copy spends setting up.
constexpr uint64_t kIXWordOnes = 0x0101010101010101ull;
constexpr uint64_t kIXWordHighs = 0x8080808080808080ull;

// The high bit of every byte of a word that equals c, and of none below the first such byte (bytes above it may be
// flagged falsely); zero when no byte does.
inline uint64_t IXWordMatches(uint64_t word, unsigned char c)
{
    const uint64_t x = word ^ (kIXWordOnes * c);
    return (x - kIXWordOnes) & ~x & kIXWordHighs;
}

// The first byte at or after p and before last that is a or b; last when there is none.
inline const unsigned char* IXFindEither(const unsigned char* p, const unsigned char* last, unsigned char a,
                                         unsigned char b)
{
    if constexpr (std::endian::native == std::endian::little) {
        while (last - p >= 8) {
            uint64_t word;
            memcpy(&word, p, sizeof word);
            // The lowest flag of either mask marks a true match, so the lowest of both does.
            const uint64_t hit = IXWordMatches(word, a) | IXWordMatches(word, b);
            if (hit)
                return p + (std::countr_zero(hit) >> 3);
            p += 8;
        }
    }
    while (p < last && *p != a && *p != b)
        ++p;
    return p;
}

// The size of the multibyte character at a position with nRemain bytes left (1, 2 or 4).
unsigned int IXCharLength(const unsigned char* lpText, unsigned int nRemain);

// Text in code page 936 as UTF-8 and back (up to three bytes per source byte); empty when nothing converts.
std::string IXGbkToUtf8(const char* lpszText, size_t nLength);
std::string IXUtf8ToGbk(const char* lpszText, size_t nLength);
