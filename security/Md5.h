#pragma once
// MD5 (RFC 1321) with a context, one-call digests as text or as a 16-byte record, and a comparer. Contexts belong to
// their caller; nothing here keeps state of its own.

#include <cstdint>

#include "rorezavo/md5bin.h"

namespace kiv {

struct tagMD5CONTEXT {
    std::uint32_t m_nState[4];
    std::uint32_t m_nCount[2]; // message length in bits, low word first
    unsigned char m_cbBuffer[64];
};

void MD5_Init(tagMD5CONTEXT* lpContext);
void MD5_Update(tagMD5CONTEXT* lpContext, const void* lpData, unsigned int nLength);
void MD5_Transform(std::uint32_t lpState[4], const std::uint32_t lpBlock[16]);
void MD5_Final(unsigned char lpDigest[16], tagMD5CONTEXT* lpContext);

// 32 lower-case hexadecimal digits and a NUL into lpszOut (33 bytes); a null lpszOut gets nothing.
void MD5_Buffer(const void* lpData, std::uint64_t nLength, char* lpszOut);
void MD5_String(const char* lpszText, char* lpszOut);
// The output is cleared first; null data or a zero length leave it all zero.
void MD5Bin_Buffer(const void* lpData, std::uint64_t nLength, tagMD5BIN* lpOut);
// The output is cleared first; a null text leaves it all zero, the empty text gives the empty message's digest.
void MD5Bin_String(const char* lpszText, tagMD5BIN* lpOut);
bool IsMD5BinMatch(const tagMD5BIN* lpFirst, const tagMD5BIN* lpSecond);

} // namespace kiv
