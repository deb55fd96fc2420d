/*
 * Implements the null provider's calls that have output to fill: each leaves empty output or the
 * fixed text, so callers never read stale data.
 */
#include "skepsock/sslprovider.h"

#include <cstring>

namespace {

constexpr char kNotSupported[] = "ssl not support";

// Cuts the text to the buffer and terminates it: a size of 4 yields "ssl". A null buffer or a size
// below 1 writes nothing.
void CopyNotSupported(char* lpszBuffer, int nSize)
{
    if (!lpszBuffer || nSize < 1)
        return;
    const size_t nLength = strnlen(kNotSupported, size_t(nSize) - 1);
    memcpy(lpszBuffer, kNotSupported, nLength);
    lpszBuffer[nLength] = '\0';
}

int NoBytes(int* pLength)
{
    if (pLength)
        *pLength = 0;
    return ISSLProviderAPI::SSLAPIERR_NOTSUPPORT;
}

} // namespace

int CSSLProviderAPI::OpenCredential(const char*, const char*, const char*, char* lpszOut, int nSize)
{
    if (lpszOut && nSize > 0)
        lpszOut[0] = '\0';
    return SSLAPIERR_NOTSUPPORT;
}

// Takes no size, so a non-null buffer must hold at least one byte.
int CSSLProviderAPI::CloseCredential(char* lpszOut)
{
    if (lpszOut)
        lpszOut[0] = '\0';
    return SSLAPIERR_NOTSUPPORT;
}

int CSSLProviderAPI::GetSignatureP12(const char*, const char*, const tagSSLOPTIONS*, const tagSSLPARAM*, BYTE*, int,
                                     int* pLength)
{
    return NoBytes(pLength);
}

int CSSLProviderAPI::GetEncryptP12(const char*, const char*, const tagSSLOPTIONS*, const tagSSLPARAM*, BYTE*, int,
                                   int* pLength)
{
    return NoBytes(pLength);
}

int CSSLProviderAPI::GetP7(const char*, const char*, const char*, BYTE*, int, int* pLength)
{
    return NoBytes(pLength);
}

// Gives the same text for every code, even SSLAPIERR_NONE, and returns 0.
int CSSLProviderAPI::GetErrInfo(enumSSLAPIERR eError, char* lpszBuffer, int nSize)
{
    (void)eError;
    CopyNotSupported(lpszBuffer, nSize);
    return 0;
}

// Keeps no state: it reports error 3 even before any call.
int CSSLProviderAPI::GetLastErrInfo(enumSSLAPIERR* pError, char* lpszBuffer, int nSize)
{
    if (pError)
        *pError = SSLAPIERR_NOTSUPPORT;
    CopyNotSupported(lpszBuffer, nSize);
    return 0;
}
