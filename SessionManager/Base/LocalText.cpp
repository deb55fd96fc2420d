/*
 * Turns a UTF-8 text into GBK through a buffer one byte longer than the input, and gives the empty
 * text for null, empty or failed input.
 */
#include "SessionManager/Base/LocalText.h"

#include "rorezavo/codepage.h"

#include <cstring>
#include <vector>

std::string GbkText(const char* lpszUtf8)
{
    if (!lpszUtf8 || !*lpszUtf8)
        return {};
    const int nLength = static_cast<int>(strlen(lpszUtf8));
    std::vector<char> out(static_cast<size_t>(nLength) + 1);
    const int n = iConv_UTF8ToGBK(lpszUtf8, nLength, out.data(), static_cast<int>(out.size()));
    return n > 0 ? std::string(out.data(), static_cast<size_t>(n)) : std::string();
}
