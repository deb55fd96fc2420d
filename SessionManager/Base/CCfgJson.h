#pragma once
// A JSON configuration file (or, for the memory kind, a JSON document that never touches its file). Items are
// addressed by a path of at most 10 "/"-separated segments (blanks trimmed, empty segments naming the empty member),
// a key under the path's node, and an index: with an index the node is a list of rows, the index picks the row and
// the key, read as a number, the column. Steps missing on the way exist only once something is assigned below them.

#include "SessionManager/Base/CLocalCfgBase.h"
#include "litejson/json.h"

class CCfgJson : public CLocalCfgBase {
public:
    CCfgJson(emCfgType nType, const char* lpszPath, bool bEncrypt, bool bReadOnly);
    ~CCfgJson() override;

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

    // A new reference to the node the path names (a detached placeholder when it does not exist yet), or null
    // when a step is a plain value or there is no document.
    __JSONVARIANT* GetItemRefByPath(const char* lpszPath);

protected:
    bool ParseContent(std::string& content) override;

private:
    void RebindRoot();
    void StartAfresh();
    // A new reference to the item (N[key], or the cell key of row index), never created; null when absent.
    static __JSONVARIANT* FindItem(__JSONVARIANT* hNode, const char* lpszKey, int32_t nIndex);
    void Assign(__JSONVARIANT* hNode, const char* lpszKey, int32_t nIndex, __JSONVARIANT* hValue);
    void SetValue(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bFlush, __JSONVARIANT* hValue);
    // The item's text for the getters (empty for null), or false when the node or the item is absent or null.
    bool ItemText(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload, TClibStr& strText);

    CJson* m_pJson;
    __JSONVARIANT* m_root = nullptr;
};
