/*
 * Checks which characters a text is made of, produces random texts and splits a length-delimited
 * buffer into fields. IsStringType chooses a character test by number and lets AllOf apply it to
 * the whole text. ShiftBuffer keeps its progress in the caller's pointer and remaining length, so
 * it is called with the same two variables until it returns false.
 */
#include "rorezavo/texttest.h"

#include "rorezavo/randombytes.h"

#include <cstring>

namespace {

bool IsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

bool IsLetter(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

// True when every character is allowed and no more than nMaxDots '.' occur (nMaxDots < 0: dots not allowed).
template <typename Allowed>
bool AllOf(const char* lpszText, Allowed allowed, int nMaxDots = -1)
{
    int dots = 0;
    for (const char* p = lpszText; *p; ++p) {
        // Once a dot count is given, dots bypass the character test. Without one they go through
        // it, which is how type 5 accepts any number of them.
        if (*p == '.' && nMaxDots >= 0) {
            if (++dots > nMaxDots)
                return false;
        } else if (!allowed(*p)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool IsStringEmpty(const char* lpszText)
{
    return !lpszText || !*lpszText;
}

bool IsNumber(const char* lpszText)
{
    return !lpszText || AllOf(lpszText, IsDigit);
}

bool IsTailBy(const char* lpszText, char ch)
{
    if (IsStringEmpty(lpszText))
        return false;
    return lpszText[strlen(lpszText) - 1] == ch;
}

bool IsStringType(const char* lpszText, int nType)
{
    if (IsStringEmpty(lpszText))
        return true;
    switch (nType) {
    case 1:
        return AllOf(lpszText, IsDigit);
    case 2:
        return AllOf(lpszText, IsLetter);
    case 3:
        return AllOf(lpszText, [](char ch) { return IsDigit(ch) || IsLetter(ch); });
    case 4:
        return AllOf(lpszText, IsDigit, 1);
    case 5:
        return AllOf(lpszText, [](char ch) { return IsDigit(ch) || IsLetter(ch) || ch == '.' || ch == '@'; });
    case 6:
        return AllOf(lpszText, IsDigit, 3);
    default:
        return true;
    }
}

int RandString(char* lpszBuffer, int nCount)
{
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr unsigned kLetters = sizeof kAlphabet - 1; // 62
    // 256 % 62 is 8, so the bound is 248 = 4 * 62 and each character is hit by exactly four byte
    // values; bytes from 248 up are dropped.
    constexpr unsigned kFair = 256 - 256 % kLetters;   // bytes at or above this would favour the first letters
    if (!lpszBuffer)
        return 0;
    if (nCount < 0)
        nCount = 0;
    int written = 0;
    unsigned char random[64];
    while (written < nCount) {
        clibRandomBytes(random, sizeof random);
        // The count is tested for each byte because a batch of 64 usually holds more than is still
        // wanted. The buffer needs nCount + 1 bytes.
        for (unsigned char byte : random)
            if (byte < kFair && written < nCount)
                lpszBuffer[written++] = kAlphabet[byte % kLetters];
    }
    lpszBuffer[written] = '\0';
    return written;
}

bool ShiftBuffer(const char** ppData, unsigned int* pnRemain, char chSeparator, const char** ppField,
                 unsigned int* pnField)
{
    *ppField = nullptr;
    *pnField = 0;
    if (!*ppData || *pnRemain == 0)
        return false;
    const char* separator = static_cast<const char*>(memchr(*ppData, chSeparator, *pnRemain));
    if (!separator) {
        *ppField = *ppData;
        *pnField = *pnRemain;
        *ppData = nullptr;
        *pnRemain = 0;
        return true;
    }
    // "a,,b" gives "a", an empty field and "b" in three calls. The separator is consumed with its
    // field, so "a," gives just "a": nothing remains after it, and the next call returns false.
    const auto length = static_cast<unsigned int>(separator - *ppData);
    if (length > 0) {
        *ppField = *ppData;
        *pnField = length;
    }
    *pnRemain -= length + 1;
    *ppData = *pnRemain > 0 ? separator + 1 : nullptr;
    return true;
}
