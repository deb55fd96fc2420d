#pragma once
// The bridge's two Base64 codecs (standard alphabet, '=' padding) and its text copies. base64Decode is the lenient
// one: three bytes for every whole group of four characters, padding kept as zero bytes and characters outside the
// alphabet read as 0. ZBase64 drops characters outside the alphabet and honours the padding.

#include <cstdint>
#include <memory>

std::unique_ptr<char[]> base64Encode(const unsigned char* lpData, uint32_t nLength); // null for null data
// Decodes the text up to its first zero byte; the area is not terminated. Characters after the last whole group
// of four are ignored. The flag is not used.
std::unique_ptr<unsigned char[]> base64Decode(const char* lpszText, uint32_t* pnLength, bool bFlag = false);

class ZBase64 {
public:
    // The output must hold 4 * ceil(length / 3) + 1 bytes; answers the characters written (0 for a length below 1).
    static int Encode(const unsigned char* lpData, int nLength, unsigned char* lpOutput);
    static bool ValidBase64(char c);                     // the alphabet and '='
    static unsigned char DecodeBase64Char(unsigned char c); // 63 for anything outside the alphabet
    // Compacts the text in place (drops what ValidBase64 refuses), then decodes it; answers the byte count. The
    // output must hold 3 * (length / 4) bytes.
    static unsigned int DecodeBase(unsigned char* lpText, unsigned int nLength, unsigned char* lpOutput);
};

std::unique_ptr<char[]> strDup(const char* lpszText);        // null for null
std::unique_ptr<char[]> strDupSize(const char* lpszText);    // strlen + 1 bytes, zero-filled; null for null
