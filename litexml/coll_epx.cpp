// The containers' per-element profile exchange (declared in rorezavo/collection/coll.h). It lives here, with the
// profile it calls, so that the containers' library needs nothing from the XML library above it.

#include "rorezavo/collection/coll.h"
#include "rorezavo/collection/xmlprofile.h"

#include <cstring>

namespace {

const char* AttributeName(const char* lpszName)
{
    return lpszName ? lpszName : "VALUE";
}

// Copies the element into a local, exchanges it with default 0 and writes it back when loading.
template <typename T, typename Exchange>
bool ExchangeScalar(T* pElement, CXMLProfileSection* pSection, const char* lpszName, Exchange exchange)
{
    T value = *pElement;
    exchange(pSection, AttributeName(lpszName), value, T());
    if (!pSection->IsStoring())
        *pElement = value;
    return true;
}

} // namespace

bool CollDoDataEPXElements(char* p, CXMLProfileSection* s, const char* n)
{
    return ExchangeScalar(p, s, n, EPX_Char);
}
bool CollDoDataEPXElements(unsigned char* p, CXMLProfileSection* s, const char* n)
{
    return ExchangeScalar(p, s, n, EPX_Byte);
}
bool CollDoDataEPXElements(short* p, CXMLProfileSection* s, const char* n)
{
    return ExchangeScalar(p, s, n, EPX_Short);
}
bool CollDoDataEPXElements(unsigned short* p, CXMLProfileSection* s, const char* n)
{
    return ExchangeScalar(p, s, n, EPX_Word);
}
bool CollDoDataEPXElements(int* p, CXMLProfileSection* s, const char* n)
{
    return ExchangeScalar(p, s, n, EPX_Int);
}
bool CollDoDataEPXElements(unsigned int* p, CXMLProfileSection* s, const char* n)
{
    return ExchangeScalar(p, s, n, EPX_Uint);
}
bool CollDoDataEPXElements(long long* p, CXMLProfileSection* s, const char* n)
{
    return ExchangeScalar(p, s, n, EPX_Int64);
}
bool CollDoDataEPXElements(unsigned long long* p, CXMLProfileSection* s, const char* n)
{
    return ExchangeScalar(p, s, n, EPX_Uint64);
}
bool CollDoDataEPXElements(long* p, CXMLProfileSection* s, const char* n)
{
    return ExchangeScalar(p, s, n, EPX_LongInt);
}
bool CollDoDataEPXElements(unsigned long* p, CXMLProfileSection* s, const char* n)
{
    return ExchangeScalar(p, s, n, EPX_ULongInt);
}
bool CollDoDataEPXElements(void** p, CXMLProfileSection* s, const char* n)
{
    return ExchangeScalar(p, s, n, EPX_Pointer);
}

bool CollDoDataEPXElements(TClibStr* pElement, CXMLProfileSection* pSection, const char* lpszName)
{
    // Texts travel through a 4,096-byte buffer: a longer text is stored as its first 4,095 characters.
    char szBuffer[4096] = {};
    const bool bStoring = pSection->IsStoring();
    if (bStoring) {
        const size_t nLength = strnlen(pElement->c_str(), sizeof szBuffer - 1);
        memcpy(szBuffer, pElement->c_str(), nLength);
    }
    EPX_NChar(pSection, AttributeName(lpszName), szBuffer, sizeof szBuffer, "");
    if (!bStoring)
        *pElement = szBuffer;
    return true;
}

bool CollDoDataEPXElements(const char**, CXMLProfileSection*, const char*)
{
    return false;
}
