#pragma once
// The part of the XML library's typed settings profile through which the containers store and load their
// contents (`DoDataEPX`). The XML library defines these operations; the containers only call them.

#include "rorezavo/collection/position.h"
#include "rorezavo/collection/xmlhandle.h"

class CXMLProfile;
class CXMLProfileEnumerator;

// One element of the profile's document. Returned and copied by value; destroying it leaves the document alone.
class CXMLProfileSection {
public:
    CXMLProfileSection(CXMLProfile* pPX, __HXMLNODE hNode, __HXMLNODE hNodeDefault);
    virtual ~CXMLProfileSection();

    bool IsStoring() const; // false while the profile is loading
    bool IsLoading() const;
    __HXMLNODE GetNode() const;
    int GetOptions() const; // bit 0: defaults written as "[default]"; bit 1: defaults left out
    // The children named lpszName. Storing with a count of 0 or more first replaces every such child by nCount new,
    // empty ones; loading ignores the count.
    CXMLProfileEnumerator GetEnumerator(const char* lpszName, int nCount);
    // An attribute's text into the buffer (cut at nSize-1, terminated); false and the default text when absent.
    bool ReadNChar(const char* lpszName, char* lpszBuffer, int nSize, const char* lpszDefault);

protected:
    CXMLProfile* m_pPX;
    __HXMLNODE m_hNode;
    __HXMLNODE m_hNodeDefault;
};

class CXMLProfileEnumerator {
public:
    CXMLProfileEnumerator(CXMLProfile* pPX, __HXMLNODE hParent, const char* lpszName, int nCount);
    virtual ~CXMLProfileEnumerator();

    POSITION GetPosition() const;                  // the first matching child, null when none
    CXMLProfileSection GetNext(POSITION& pos) const; // the child at pos; pos moves to the next matching one

protected:
    CXMLProfile* m_pPX;
    __HXMLNODE m_hParent;
    char m_szName[260];
    bool m_bLikeCompare;
    int m_nNodeCount;
};

// Load-or-store exchange of one named value with default handling; see the XML library.
bool EPX_Char(CXMLProfileSection* pSection, const char* lpszName, char& value, char defaultValue);
bool EPX_Byte(CXMLProfileSection* pSection, const char* lpszName, unsigned char& value, unsigned char defaultValue);
bool EPX_Short(CXMLProfileSection* pSection, const char* lpszName, short& value, short defaultValue);
bool EPX_Word(CXMLProfileSection* pSection, const char* lpszName, unsigned short& value, unsigned short defaultValue);
bool EPX_Int(CXMLProfileSection* pSection, const char* lpszName, int& value, int defaultValue);
bool EPX_Uint(CXMLProfileSection* pSection, const char* lpszName, unsigned int& value, unsigned int defaultValue);
bool EPX_Int64(CXMLProfileSection* pSection, const char* lpszName, long long& value, long long defaultValue);
bool EPX_Uint64(CXMLProfileSection* pSection, const char* lpszName, unsigned long long& value,
                unsigned long long defaultValue);
bool EPX_LongInt(CXMLProfileSection* pSection, const char* lpszName, long& value, long defaultValue);
bool EPX_ULongInt(CXMLProfileSection* pSection, const char* lpszName, unsigned long& value, unsigned long defaultValue);
bool EPX_Pointer(CXMLProfileSection* pSection, const char* lpszName, void*& value, void* defaultValue);
bool EPX_NChar(CXMLProfileSection* pSection, const char* lpszName, char* lpszBuffer, int nSize,
               const char* lpszDefault, bool bNullAsEmpty);
