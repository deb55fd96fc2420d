#pragma once
// An XML configuration file held in memory: paths name elements below the root element (at most 45 characters
// are used), keys name attributes. With an index the path's last step is an element name and the index picks
// among the children of that name (compared ignoring case). Changes reach the file only through a flush.

#include "SessionManager/Base/CLocalCfgBase.h"
#include "litexml/xmlpro.h"

class CCfgXML : public CLocalCfgBase {
public:
    CCfgXML(emCfgType nType, const char* lpszPath, bool bEncrypt, bool bReadOnly);
    ~CCfgXML() override;

    int32_t AddItem(const char* lpszPath, const char* lpszKey, bool bFlush) override;
    int32_t AddJsonArrayItem(const char* lpszPath, const char* lpszKey, bool bFlush) override;
    void DelItem(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bFlush) override;
    int32_t GetItemNum(const char* lpszPath, const char* lpszKey, bool bReload) override;
    void SetItemAttribute(const char* lpszPath, const char* lpszKey, const char* lpszValue, int32_t nIndex,
                          bool bFlush) override;
    char* GetItemAttribute(const char* lpszPath, const char* lpszKey, char* lpszOut, uint16_t nSize, int32_t nIndex,
                           bool bReload) override;
    char* GetItemAttributeEx(const char* lpszPath, const char* lpszKey, const char* lpszDefault, char* lpszOut,
                             uint16_t nSize, int32_t nIndex, bool bReload) override;
    void SetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nValue, int32_t nIndex,
                          bool bFlush) override;
    int32_t GetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload) override;
    int32_t GetItemAttributeEx(const char* lpszPath, const char* lpszKey, int32_t nDefault, int32_t nIndex,
                               bool bReload) override;
    void SetItemAttribute(const char* lpszPath, const char* lpszKey, float fValue, int32_t nIndex,
                          bool bFlush) override;
    float GetItemAttributeFloat(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload) override;
    float GetItemAttributeFloatEx(const char* lpszPath, const char* lpszKey, float fDefault, int32_t nIndex,
                                  bool bReload) override;
    int32_t GetAllCfg(char* lpBuffer, int32_t nSize) override;
    TClibStr GetAllCfg() override;
    int32_t SetAllCfg(const char* lpszText) override;
    int32_t ReloadCfg(bool bLock) override;
    int32_t FlushCfg(bool bLock) override;
    void FreeCfg() override;

    // Splits "a/b/key" in place: the path is the text, cut at its last "/" when one stands after the first
    // character, and the key is what follows that "/" (null without one).
    static void GetPathAndKey(char* lpszText, char*& lpszPath, char*& lpszKey);

protected:
    bool ParseContent(std::string& content) override;

private:
    // The element the path names, found or created; with an index, the index-th child named as the path's last
    // step below the rest of the path (bCreateParent for that rest, bCreate for the indexed child).
    __HXMLNODE Resolve(const char* lpszPath, int32_t nIndex, bool bCreateParent, bool bCreate);
    void SetText(const char* lpszPath, const char* lpszKey, const char* lpszValue, int32_t nIndex, bool bFlush);
    // The attribute's value, or null when the element or the attribute is absent.
    const char* ReadAttribute(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload,
                              bool bCreateParent);

    CXMLPro* m_pCXMLPro;
};
