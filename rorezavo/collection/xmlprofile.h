#pragma once
// The sections, enumerators and load-or-store exchange functions of the XML library's typed settings profile
// (litexml/xmlprofile.h holds the profile itself). They are declared here, below the XML library, because the
// containers store and load their contents through them (`DoDataEPX`); the XML library defines them, so a program
// that exchanges containers links it.
//
// A profile is in loading mode (values are read) or storing mode (values are written). Option bit 0: a stored
// value equal to its default is written as "[default]"; bit 1: it is removed instead (bit 0 wins). With either bit
// set, reads defer a "[default]" text (any case) to the default document. Typed texts are read into 260 bytes, so
// at most 259 characters take part in a conversion. Pointers are written as "0x" and hexadecimal digits and read
// back from that form.

#include "rorezavo/collection/position.h"
#include "rorezavo/collection/xmlhandle.h"
#include "rorezavo/md5bin.h"
#include "rorezavo/valuestr.h"
#include "rorezavo/wintypes.h"

#include <ctime>

class CXML;
class CXMLProfile;
class CXMLProfileEnumerator;

#define XMLPROFILE_DEFAULT_MARK "[default]"
#define XMLPROFILE_OPT_MARK_DEFAULT 0x01   // write "[default]" for a value equal to its default
#define XMLPROFILE_OPT_REMOVE_DEFAULT 0x02 // remove the attribute of a value equal to its default

bool operator==(const tagRECT& a, const tagRECT& b);
bool operator==(const tagPOINT& a, const tagPOINT& b);
bool operator==(const tagSIZE& a, const tagSIZE& b);

// The typed families: Read (true and the value when found, else false and the default), Get (the value or the
// default), ReadDefault (only the default document's attribute), Write (sets the attribute; true when the section
// is valid), and the INI-shaped GetIni/SetIni (section element, key child, attribute "Val") and GetIniEx/SetIniEx
// (section element, attribute named by the key, "Val" for none).
#define XMLPROFILE_READ(Kind, Type)                                                                                   \
    bool Read##Kind(const char* lpszName, Type& value, Type defaultValue);                                           \
    Type ReadDefault##Kind(const char* lpszName, Type defaultValue);                                                 \
    bool Write##Kind(const char* lpszName, Type value);
#define XMLPROFILE_GET(Kind, Type) Type Get##Kind(const char* lpszName, Type defaultValue);
#define XMLPROFILE_GETINI(Kind, Type)                                                                                 \
    bool GetIni##Kind(const char* lpszSection, const char* lpszKey, Type& value, Type defaultValue);                 \
    bool GetIniEx##Kind(const char* lpszSection, const char* lpszKey, Type& value, Type defaultValue);
#define XMLPROFILE_SETINI(Kind, Type) bool SetIni##Kind(const char* lpszSection, const char* lpszKey, Type value);
#define XMLPROFILE_SETINIEX(Kind, Type) bool SetIniEx##Kind(const char* lpszSection, const char* lpszKey, Type value);

// One element of the profile's document, with the element at the same place in the default document. Returned and
// copied by value; destroying it leaves the document alone. A section without an element is invalid: it reads
// defaults and writes nothing.
class CXMLProfileSection {
public:
    CXMLProfileSection(CXMLProfile* pPX, __HXMLNODE hNode, __HXMLNODE hNodeDefault);
    virtual ~CXMLProfileSection();

    bool IsValid() const { return m_hNode != nullptr; }
    __HXMLNODE GetNode() const { return m_hNode; }
    __HXMLNODE GetNodeDefault() const { return m_hNodeDefault; }
    const char* GetNodeKey() const;
    CXML* GetXML() const;
    CXML* GetXMLDefault() const;
    bool IsLoading() const;
    bool IsStoring() const;
    UINT GetOptions() const;
    UINT SetOptions(UINT nOptions);
    UINT ModifyOptions(UINT nRemove, UINT nAdd);
    bool IsAutoDefValSupported() const;

    // A child element: created (find or create, flags as CreateXmlNode) when storing or with flags bit 0, else only
    // looked up.
    CXMLProfileSection GetSection(const char* lpszName, UINT nFlags);
    // The children named lpszName ('*' and '?' patterns when loading). Storing with a count of 0 or more first
    // replaces every such child by nCount new, empty ones; loading ignores the count.
    CXMLProfileEnumerator GetEnumerator(const char* lpszName, int nCount);
    bool ResetSection();
    bool DeleteChildNodes();

    // An attribute's text with the default rule into the buffer (cut at nSize-1, terminated); false and the default
    // text when neither the attribute nor the default document's one is there.
    bool ReadAttrib(const char* lpszName, char* lpszBuffer, int nSize, const char* lpszDefault);
    bool ReadNChar(const char* lpszName, char* lpszBuffer, int nSize, const char* lpszDefault);
    const char* GetNChar(const char* lpszName, char* lpszBuffer, int nSize, const char* lpszDefault);
    const char* ReadAttribDefault(const char* lpszName, const char* lpszDefault);
    const char* ReadDefaultNChar(const char* lpszName, const char* lpszDefault);
    bool WriteAttrib(const char* lpszName, const char* lpszValue);
    bool WriteNChar(const char* lpszName, const char* lpszValue);
    // The attribute as holding its default: "[default]" with bit 0, removed with bit 1; false with neither.
    bool WriteAutoDefVal(const char* lpszName);

    XMLPROFILE_READ(Char, char)
    XMLPROFILE_READ(Byte, BYTE)
    XMLPROFILE_READ(Short, short)
    XMLPROFILE_READ(UShort, WORD)
    XMLPROFILE_READ(Word, WORD)
    XMLPROFILE_READ(Long, LONG)
    XMLPROFILE_READ(Int, int)
    XMLPROFILE_READ(ULong, DWORD)
    XMLPROFILE_READ(DWord, DWORD)
    XMLPROFILE_READ(Uint, UINT)
    XMLPROFILE_READ(Int64, long long)
    XMLPROFILE_READ(LongInt, long)
    XMLPROFILE_READ(Uint64, unsigned long long)
    XMLPROFILE_READ(ULongInt, unsigned long)
    XMLPROFILE_READ(DWordPtr, DWORD_PTR)
    XMLPROFILE_READ(Pointer, void*)
    XMLPROFILE_READ(Bool, bool)
    XMLPROFILE_READ(Float, float)
    XMLPROFILE_READ(Double, double)
    XMLPROFILE_READ(Time, time_t)
    XMLPROFILE_READ(Color, DWORD)
    XMLPROFILE_READ(Md5, tagMD5BIN)
    XMLPROFILE_READ(Rect, tagRECT)
    XMLPROFILE_READ(Point, tagPOINT)
    XMLPROFILE_READ(Size, tagSIZE)

    XMLPROFILE_GET(Char, char)
    XMLPROFILE_GET(Byte, BYTE)
    XMLPROFILE_GET(Short, short)
    XMLPROFILE_GET(UShort, WORD)
    XMLPROFILE_GET(Word, WORD)
    XMLPROFILE_GET(Long, LONG)
    XMLPROFILE_GET(Int, int)
    XMLPROFILE_GET(ULong, DWORD)
    XMLPROFILE_GET(DWord, DWORD)
    XMLPROFILE_GET(Uint, UINT)
    XMLPROFILE_GET(Pointer, void*)
    XMLPROFILE_GET(Bool, bool)
    XMLPROFILE_GET(Float, float)
    XMLPROFILE_GET(Double, double)
    XMLPROFILE_GET(Time, time_t)
    XMLPROFILE_GET(Color, DWORD)
    XMLPROFILE_GET(Md5, tagMD5BIN)
    XMLPROFILE_GET(Rect, tagRECT)
    XMLPROFILE_GET(Point, tagPOINT)
    XMLPROFILE_GET(Size, tagSIZE)

    // Field values live in the attributes "F%d" of the field number.
    bool ReadFieldByte(WORD nField, BYTE& value, BYTE defaultValue);
    bool ReadFieldLong(WORD nField, LONG& value, LONG defaultValue);
    bool ReadFieldULong(WORD nField, DWORD& value, DWORD defaultValue);
    bool ReadFieldNChar(WORD nField, char* lpszBuffer, int nSize, const char* lpszDefault);
    bool WriteFieldByte(WORD nField, BYTE value);
    bool WriteFieldLong(WORD nField, LONG value);
    bool WriteFieldULong(WORD nField, DWORD value);
    bool WriteFieldNChar(WORD nField, const char* lpszValue);

    XMLPROFILE_GETINI(Char, char)
    XMLPROFILE_GETINI(Byte, BYTE)
    XMLPROFILE_GETINI(Short, short)
    XMLPROFILE_GETINI(UShort, WORD)
    XMLPROFILE_GETINI(Word, WORD)
    XMLPROFILE_GETINI(Long, LONG)
    XMLPROFILE_GETINI(Int, int)
    XMLPROFILE_GETINI(ULong, DWORD)
    XMLPROFILE_GETINI(DWord, DWORD)
    XMLPROFILE_GETINI(Uint, UINT)
    XMLPROFILE_GETINI(Pointer, void*)
    XMLPROFILE_GETINI(Bool, bool)
    XMLPROFILE_GETINI(Float, float)
    XMLPROFILE_GETINI(Double, double)
    bool GetIniString(const char* lpszSection, const char* lpszKey, char* lpszBuffer, int nSize,
                      const char* lpszDefault);
    bool GetIniExString(const char* lpszSection, const char* lpszKey, char* lpszBuffer, int nSize,
                        const char* lpszDefault);

    XMLPROFILE_SETINI(Byte, BYTE)
    XMLPROFILE_SETINI(Short, short)
    XMLPROFILE_SETINI(UShort, WORD)
    XMLPROFILE_SETINI(Long, LONG)
    XMLPROFILE_SETINI(ULong, DWORD)
    XMLPROFILE_SETINI(Int, int)
    XMLPROFILE_SETINI(Uint, UINT)
    XMLPROFILE_SETINI(Bool, bool)
    bool SetIniString(const char* lpszSection, const char* lpszKey, const char* lpszValue);
    XMLPROFILE_SETINIEX(Char, char)
    XMLPROFILE_SETINIEX(Byte, BYTE)
    XMLPROFILE_SETINIEX(Short, short)
    XMLPROFILE_SETINIEX(UShort, WORD)
    XMLPROFILE_SETINIEX(Long, LONG)
    XMLPROFILE_SETINIEX(ULong, DWORD)
    XMLPROFILE_SETINIEX(Int, int)
    XMLPROFILE_SETINIEX(Uint, UINT)
    XMLPROFILE_SETINIEX(DWord, DWORD)
    XMLPROFILE_SETINIEX(Pointer, void*)
    XMLPROFILE_SETINIEX(Bool, bool)
    bool SetIniExString(const char* lpszSection, const char* lpszKey, const char* lpszValue);

    // Imports into this section's element (see CXML).
    bool LoadFeatureFromXmlFile(const char* lpszPath, const char* lpszPassword, UINT nCodePage,
                                const char* lpszSourcePath, bool bAppend);
    bool LoadFeatureFromXmlMem(const void* lpData, int nLength, UINT nCodePage, const char* lpszSourcePath,
                               bool bAppend);
    bool LoadFeatureFromXml(CXML* pSource, const char* lpszSourcePath, bool bAppend);
    bool LoadFeatureFromIniFile(const char* lpszPath, UINT nCodePage);
    bool LoadFeatureFromIniMem(const void* lpData, int nLength, UINT nCodePage);

    // The text of the default document's attribute (a "[default]" text included), null when there is none.
    const char* DefaultAttribText(const char* lpszName) const;

protected:
    bool HasProfile() const; // reports a section without one

    CXMLProfile* m_pPX;
    __HXMLNODE m_hNode;
    __HXMLNODE m_hNodeDefault;
};

// A walk over the children of one element whose names match a filter.
class CXMLProfileEnumerator {
public:
    CXMLProfileEnumerator(CXMLProfile* pPX, __HXMLNODE hParent, const char* lpszName, int nCount);
    virtual ~CXMLProfileEnumerator();

    int GetNodeCount() const { return m_nNodeCount; }
    POSITION GetPosition() const;                    // the first matching child, null when none
    CXMLProfileSection GetNext(POSITION& pos) const; // the child at pos; pos moves to the next matching one

protected:
    bool Matches(__HXMLNODE hNode) const;
    __HXMLNODE NextMatch(__HXMLNODE hNode) const;

    CXMLProfile* m_pPX;
    __HXMLNODE m_hParent;
    char m_szName[260];
    bool m_bLikeCompare;
    int m_nNodeCount;
};

// Load-or-store exchange of one named value: loading reads the attribute (default rule) into the variable, or the
// default when it is missing; storing writes the variable, or, with option bit 0 or 1 and a value equal to the
// effective default (the default document's attribute when there is one), the mark or nothing.
bool EPX_Char(CXMLProfileSection* pSection, const char* lpszName, char& value, char defaultValue);
bool EPX_Byte(CXMLProfileSection* pSection, const char* lpszName, BYTE& value, BYTE defaultValue);
bool EPX_Short(CXMLProfileSection* pSection, const char* lpszName, short& value, short defaultValue);
bool EPX_UShort(CXMLProfileSection* pSection, const char* lpszName, WORD& value, WORD defaultValue);
bool EPX_Word(CXMLProfileSection* pSection, const char* lpszName, WORD& value, WORD defaultValue);
bool EPX_Long(CXMLProfileSection* pSection, const char* lpszName, LONG& value, LONG defaultValue);
bool EPX_Int(CXMLProfileSection* pSection, const char* lpszName, int& value, int defaultValue);
bool EPX_ULong(CXMLProfileSection* pSection, const char* lpszName, DWORD& value, DWORD defaultValue);
bool EPX_DWord(CXMLProfileSection* pSection, const char* lpszName, DWORD& value, DWORD defaultValue);
bool EPX_Uint(CXMLProfileSection* pSection, const char* lpszName, UINT& value, UINT defaultValue);
bool EPX_Int64(CXMLProfileSection* pSection, const char* lpszName, long long& value, long long defaultValue);
bool EPX_LongInt(CXMLProfileSection* pSection, const char* lpszName, long& value, long defaultValue);
bool EPX_Uint64(CXMLProfileSection* pSection, const char* lpszName, unsigned long long& value,
                unsigned long long defaultValue);
bool EPX_ULongInt(CXMLProfileSection* pSection, const char* lpszName, unsigned long& value, unsigned long defaultValue);
bool EPX_DWordPtr(CXMLProfileSection* pSection, const char* lpszName, DWORD_PTR& value, DWORD_PTR defaultValue);
bool EPX_Pointer(CXMLProfileSection* pSection, const char* lpszName, void*& value, void* defaultValue);
bool EPX_Bool(CXMLProfileSection* pSection, const char* lpszName, bool& value, bool defaultValue);
bool EPX_Float(CXMLProfileSection* pSection, const char* lpszName, float& value, float defaultValue);
bool EPX_Double(CXMLProfileSection* pSection, const char* lpszName, double& value, double defaultValue);
bool EPX_Time(CXMLProfileSection* pSection, const char* lpszName, time_t& value, time_t defaultValue);
bool EPX_Color(CXMLProfileSection* pSection, const char* lpszName, DWORD& value, DWORD defaultValue);
bool EPX_Md5(CXMLProfileSection* pSection, const char* lpszName, tagMD5BIN& value, const tagMD5BIN& defaultValue);
bool EPX_Rect(CXMLProfileSection* pSection, const char* lpszName, tagRECT& value, const tagRECT& defaultValue);
bool EPX_Point(CXMLProfileSection* pSection, const char* lpszName, tagPOINT& value, const tagPOINT& defaultValue);
bool EPX_Size(CXMLProfileSection* pSection, const char* lpszName, tagSIZE& value, const tagSIZE& defaultValue);
// Texts compare with letter case; loading reads straight into the buffer (at most nSize-1 characters).
bool EPX_NChar(CXMLProfileSection* pSection, const char* lpszName, char* lpszBuffer, int nSize,
               const char* lpszDefault);
