#pragma once
// The typed settings profile: typed values as attributes of the elements of an XML document, in loading or storing
// mode, with an optional default document that supplies defaults. Sections, enumerators and the exchange functions
// are declared with the containers (rorezavo/collection/xmlprofile.h) and defined here. One thread at a time.

#include "litexml/xml.h"
#include "rorezavo/collection/xmlprofile.h"

class CXMLProfile {
public:
    // Attached to the caller's document, which the profile never destroys.
    CXMLProfile(CXML* pXML, bool bLoading, int nOptions);
    // With a document of its own.
    CXMLProfile(const char* lpszRootName, UINT nCodePage, bool bLoading, int nOptions);
    virtual ~CXMLProfile();
    CXMLProfile(const CXMLProfile&) = delete;
    CXMLProfile& operator=(const CXMLProfile&) = delete;

    // The default document (not owned) and the child of its root element that stands for this profile's root;
    // always true, also when that child is missing.
    bool SetDefaultXML(CXML* pXMLDefault, const char* lpszName);
    // Replace the document; a load that fails leaves it empty. LoadFromMem answers whether a root element exists.
    bool LoadFromMem(const void* lpData, int nLength, UINT nCodePage);
    bool LoadFromFile(const char* lpszPath, UINT nCodePage);
    bool SaveToFile(const char* lpszPath, UINT nFileLANGCodePage, UINT nFileCONVCodePage);

    bool SetLoading(bool bLoading);
    bool IsLoading() const { return m_bLoading; }
    bool IsStoring() const { return !m_bLoading; }
    UINT GetOptions() const { return m_nOptions; }
    UINT SetOptions(UINT nOptions);
    UINT ModifyOptions(UINT nRemove, UINT nAdd);
    bool IsAutoDefValSupported() const { return (m_nOptions & 3) != 0; }
    CXML* GetXML() const { return m_pXML; }
    CXML* GetXMLDefault() const { return m_pXMLDefault; }
    __HXMLNODE GetRootNode() const { return m_hRoot; }
    __HXMLNODE GetRootNodeDefault() const { return m_hRootDefault; }

    CXMLProfileSection GetSection();
    CXMLProfileSection GetSection(const char* lpszName, UINT nFlags);
    // A path of names below the root element ("//a/b" names a, then b).
    CXMLProfileSection GetSectionEx(const char* lpszPath, UINT nFlags);
    CXMLProfileEnumerator GetEnumerator(const char* lpszName, int nCount);

protected:
    bool m_bLoading;
    UINT m_nOptions;
    CXML* m_pXML;
    bool m_bAttached;
    __HXMLNODE m_hRoot;
    CXML* m_pXMLDefault;
    __HXMLNODE m_hRootDefault;
};
