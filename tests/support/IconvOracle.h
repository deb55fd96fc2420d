#pragma once
// iconv as the reference for the core's code pages.

#include <iconv.h>

#include <string>

// Text from one code page to another through iconv ("" when it does not convert).
inline std::string Iconv(const char* lpszTo, const char* lpszFrom, const std::string& text)
{
    iconv_t cd = iconv_open(lpszTo, lpszFrom);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string();
    std::string in = text;
    std::string out(text.size() * 4 + 8, '\0');
    char* pIn = in.data();
    char* pOut = out.data();
    size_t nIn = in.size(), nOut = out.size();
    size_t nResult = iconv(cd, &pIn, &nIn, &pOut, &nOut);
    iconv_close(cd);
    if (nResult == static_cast<size_t>(-1))
        return std::string();
    out.resize(out.size() - nOut);
    return out;
}
