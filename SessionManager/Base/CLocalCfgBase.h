#pragma once
// What every kind of configuration file shares: where the file is, its enciphered ".dax" form, the change hooks and
// the changed flag. Each kind says how its content is parsed and rendered.

#include "SessionManager/Base/Interfaces.h"
#include "clibmisc/mt.h"

#include <string>
#include <vector>

// The ".dax" form: the text and 3 to 10 zero bytes up to ((n + 10) / 8) * 8 bytes, Blowfish ECB with the
// configuration key. Deciphering leaves a tail shorter than a block as stored.
std::string DaxEncipher(const char* lpText, size_t nLength);
void DaxDecipher(std::string& bytes);

class CLocalCfgBase : public kiv::mobile::ILocalCfg {
public:
    CLocalCfgBase(emCfgType nType, const char* lpszPath, bool bEncrypt, bool bReadOnly);
    ~CLocalCfgBase() override;
    CLocalCfgBase(const CLocalCfgBase&) = delete;
    CLocalCfgBase& operator=(const CLocalCfgBase&) = delete;

    int SetOpt(const char* lpszKey, ...) override;
    int GetOpt(const char* lpszKey, ...) override;
    emCfgType GetCfgType() override { return m_CFGType; }
    const char* GetCfgPath() override { return m_szPath; }
    const char* GetCfgName() override { return m_szName; }
    int32_t CopyAllCfg(char* lpBuffer, int32_t nSize) override { return GetAllCfg(lpBuffer, nSize); }
    using ILocalCfg::GetAllCfg;
    void FreeCfg() override {}
    void AddCfgHook(kiv::mobile::ICfgHook* pHook) override;
    void RemoveCfgHook(kiv::mobile::ICfgHook* pHook) override;
    void RemoveAllCfgHook() override;
    void OnItemChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey) override;
    void OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey,
                           const char* lpszValue) override;
    void OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey, int32_t nValue) override;
    void OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey, float fValue) override;
    void OnSetAllCfg(ILocalCfg* pCfg) override;

    // Reads the whole file (deciphered when enciphered) and has the kind parse it; with a buffer, also copies up
    // to nSize bytes of the content into it. False when the content does not parse; the changed flag is cleared
    // only on success, so changes not yet saved are still written later.
    bool LoadCfgFile(char* lpBuffer, int nSize);
    // Writes the text, or the whole content when it is empty, unless read-only or unchanged. The file is written
    // beside and renamed over, so a failed write leaves the old file whole; it answers false then and the object
    // stays changed, so that the next save writes the changes again.
    bool SaveCfgFile(const char* lpszText);

    // The file's bytes as stored (0 when it cannot be opened), and a write of them beside and renamed over.
    int ReadFile(std::string& bytes);
    // At most nSize bytes from the start of the file as stored into the buffer: the count read, 0 when the file
    // cannot be opened.
    int ReadFile(char* lpBuffer, int nSize);
    int WriteFile(const char* lpText, int nLength);

    // Whether the last load found bytes in the file that its kind could not parse (a missing or empty file is no
    // such case), and where the object then moved the file out of the way (empty when it did not).
    bool IsUnreadable() const { return m_bUnreadable; }
    const std::string& AsidePath() const { return m_strAside; }

    bool IsChanged() const { return m_bChanged; }
    bool IsReadOnly() const { return m_bReadOnly; }
    bool IsEncrypt() const { return m_bEncrypt; }

protected:
    // A text read as a decimal integer (leading blanks, a sign, the leading digits; 0 for none), held to 32 bits.
    static int32_t ReadDecimal(const char* lpszText);
    // Copies an item's text into out (at most nSize - 1 characters); the texts "null" and "<null>" read as empty.
    static char* CopyItemText(const char* lpszText, char* lpszOut, uint16_t nSize);
    // Parses the content read from the file (the kind's own meaning); true when nothing needs parsing.
    virtual bool ParseContent(std::string& content) = 0;

    const emCfgType m_CFGType;
    CLock m_lock;
    bool m_bChanged = false;
    std::string m_strAside;

private:
    std::vector<kiv::mobile::ICfgHook*> HooksNow();

    std::vector<kiv::mobile::ICfgHook*> m_arHook;
    bool m_bEncrypt;
    bool m_bReadOnly;
    bool m_bUnreadable = false;
    char m_szPath[256];
    char m_szName[48];
};
