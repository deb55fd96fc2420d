/*
 * Declares two configuration classes, the second derived from the first. CCfgINI supplies the item
 * methods and the whole-file methods. CCfgOther overrides each item method and inherits the
 * constructor and the whole-file ones. An item method added to CCfgINI therefore needs an override
 * in CCfgOther too, or it would work on a file that has no sections and keys.
 */
#pragma once
// Configuration files that are not kept in memory: the INI kind reads and writes each item straight through the
// INI functions (path = section, key = key; plain files only), and the other kind reads and writes only the whole
// file, refusing item operations.

#include "SessionManager/Base/CLocalCfgBase.h"

// The index, flush and reload arguments come from the common interface and have no effect here: an
// INI item has no rows, and each access goes to the file at once.
class CCfgINI : public CLocalCfgBase {
public:
    CCfgINI(emCfgType nType, const char* lpszPath, bool bEncrypt, bool bReadOnly);

    int32_t AddItem(const char* lpszPath, const char* lpszKey, bool bFlush) override;
    int32_t AddJsonArrayItem(const char* lpszPath, const char* lpszKey, bool bFlush) override;
    void DelItem(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bFlush) override;
    // Gives 0 for any path and key; items are not counted.
    int32_t GetItemNum(const char* lpszPath, const char* lpszKey, bool bReload) override;
    void SetItemAttribute(const char* lpszPath, const char* lpszKey, const char* lpszValue, int32_t nIndex,
                          bool bFlush) override;
    // Returns lpszOut itself, so the text lives as long as the caller's buffer. A null buffer or
    // zero size comes back untouched.
    char* GetItemAttribute(const char* lpszPath, const char* lpszKey, char* lpszOut, uint16_t nSize, int32_t nIndex,
                           bool bReload) override;
    char* GetItemAttributeEx(const char* lpszPath, const char* lpszKey, const char* lpszDefault, char* lpszOut,
                             uint16_t nSize, int32_t nIndex, bool bReload) override;
    void SetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nValue, int32_t nIndex,
                          bool bFlush) override;
    int32_t GetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload) override;
    // nDefault is returned for a missing key and also for one whose text is empty.
    int32_t GetItemAttributeEx(const char* lpszPath, const char* lpszKey, int32_t nDefault, int32_t nIndex,
                               bool bReload) override;
    void SetItemAttribute(const char* lpszPath, const char* lpszKey, float fValue, int32_t nIndex,
                          bool bFlush) override;
    float GetItemAttributeFloat(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload) override;
    float GetItemAttributeFloatEx(const char* lpszPath, const char* lpszKey, float fDefault, int32_t nIndex,
                                  bool bReload) override;
    // The file's first size bytes (deciphered when enciphered) without a terminating zero; 1.
    int32_t GetAllCfg(char* lpBuffer, int32_t nSize) override;
    // The file's bytes as stored, up to the first zero byte.
    TClibStr GetAllCfg() override;
    int32_t SetAllCfg(const char* lpszText) override; // 1
    int32_t ReloadCfg(bool bLock) override;           // not supported: 1
    int32_t FlushCfg(bool bLock) override;            // not supported: 1

protected:
    // There is no parsed form to fill, so any content is accepted and left unchanged.
    bool ParseContent(std::string&) override { return true; }
    // Takes no lock: the callers already hold m_lock, which keeps announcement and write together.
    // Does nothing on a read-only object.
    void WriteValue(const char* lpszSection, const char* lpszKey, const char* lpszValue);
};

// Item calls change nothing in the file and their results carry no information, so callers should
// use GetAllCfg and SetAllCfg with this kind.
class CCfgOther : public CCfgINI {
public:
    using CCfgINI::CCfgINI;

    int32_t AddItem(const char* lpszPath, const char* lpszKey, bool bFlush) override;
    int32_t AddJsonArrayItem(const char* lpszPath, const char* lpszKey, bool bFlush) override;
    void DelItem(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bFlush) override;
    int32_t GetItemNum(const char* lpszPath, const char* lpszKey, bool bReload) override;
    void SetItemAttribute(const char* lpszPath, const char* lpszKey, const char* lpszValue, int32_t nIndex,
                          bool bFlush) override;
    // The result is not lpszOut, which stays unwritten: read the returned pointer, not the buffer.
    // The pointer belongs to the calling thread and must not be freed.
    char* GetItemAttribute(const char* lpszPath, const char* lpszKey, char* lpszOut, uint16_t nSize, int32_t nIndex,
                           bool bReload) override;
    char* GetItemAttributeEx(const char* lpszPath, const char* lpszKey, const char* lpszDefault, char* lpszOut,
                             uint16_t nSize, int32_t nIndex, bool bReload) override;
    void SetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nValue, int32_t nIndex,
                          bool bFlush) override;
    int32_t GetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload) override;
    // Returns 0, not nDefault, so a caller cannot tell a refusal from a stored zero.
    int32_t GetItemAttributeEx(const char* lpszPath, const char* lpszKey, int32_t nDefault, int32_t nIndex,
                               bool bReload) override;
    void SetItemAttribute(const char* lpszPath, const char* lpszKey, float fValue, int32_t nIndex,
                          bool bFlush) override;
    float GetItemAttributeFloat(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload) override;
    float GetItemAttributeFloatEx(const char* lpszPath, const char* lpszKey, float fDefault, int32_t nIndex,
                                  bool bReload) override;

private:
    void Refuse();
    // Static because the text belongs to the thread and not to an object.
    static char* EmptyText();
};
