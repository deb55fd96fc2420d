#pragma once
// Application files under the home folder served from zip packages or from protected plain folders, deciphered
// (Blowfish, ECB) where the package's or folder's manifest names them. A request is served only when its path,
// normalised and with ".." resolved, lies under the home folder and under an entry of the package or security list
// (entries are text prefixes of the home-relative path). Open packages and their rules are kept until FreeAllCache.
//
// One recursive lock guards the settings, both maps and every use of an open package, so any thread may call.

#include "clibmisc/mt.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CUnzipFileEx;

class CFileSecurityMag {
public:
    static constexpr int kMaxEntries = 15;
    static constexpr size_t kMaxListText = 511;
    static constexpr size_t kMaxPathText = 259;
    // Packages come from servers: a member declaring more than this, or more than its archive can hold, is not
    // served, so no caller sizes a buffer by a forged length; a longer manifest gives no rules.
    static constexpr uint32_t kMaxMemberLength = 64u * 1024 * 1024;
    static constexpr size_t kMaxManifestLength = 1024 * 1024;

    // One manifest's rules ("img/*.png": prefix, "*", a dot and an extension).
    struct tagMacthInfo {
        std::string strRules;
        std::vector<std::string> rules;
        int nRuleCount = 0; // -1: more than 15 rules, none applies
    };

    CFileSecurityMag();
    CFileSecurityMag(const char* lpszHome, const char* lpszSecurityList, const char* lpszPackageList);
    CFileSecurityMag(const CFileSecurityMag&) = delete;
    CFileSecurityMag& operator=(const CFileSecurityMag&) = delete;
    virtual ~CFileSecurityMag();

    // An empty key stands for the key of enciphered configuration files. Caches are kept across calls.
    void Init(const char* lpszHome, const char* lpszSecurityList, const char* lpszPackageList, const char* lpszKey,
              const char* lpszOption);
    // -1 when the file is not served; else its length. The buffer holds the whole file (deciphered where a rule
    // says so) when the length is at most nSize, else its first nSize bytes as stored. A package member whose
    // declared length its archive cannot hold, beyond kMaxMemberLength, or that reads short is not served.
    int32_t GetFile(const char* lpszPath, char* lpBuffer, int32_t nSize);
    void FreeAllCache();

    static std::string NeatPath(const char* lpszPath);
    // The path under the home folder with ".." resolved (never above home); empty when the path has more than 15
    // components below home.
    std::string RemovePathPP(const char* lpszPath) const;
    static std::string IfPathMatch(const std::string& strNoHomePath, const std::vector<std::string>& entries);
    bool IfSecurityLoad(const std::string& strPath, std::string& strEntry) const;
    bool IfZipLoad(const std::string& strPath) const;
    bool IfZipLoad(const std::string& strPath, std::string& strPackage, std::string& strFolder) const;
    std::unique_ptr<tagMacthInfo> LoadMatchInfo(CUnzipFileEx* pZip, const std::string& strEntry) const;
    static bool IfDecryptIn(const tagMacthInfo* pRules, const std::string& strMember);
    int32_t DecryptIn(char* lpBuffer, int32_t nLength) const;

    const std::string& GetHomePath() const { return m_strHome; }

private:
    std::string NoHomePath(const std::string& strPath) const;
    int32_t GetZipFile(const std::string& strPath, const std::string& strPackage, const std::string& strFolder,
                       char* lpBuffer, int32_t nSize);
    int32_t GetPlainFile(const std::string& strPath, const std::string& strEntry, char* lpBuffer, int32_t nSize);

    std::unordered_map<std::string, std::unique_ptr<CUnzipFileEx>> m_packages;
    std::unordered_map<std::string, std::unique_ptr<tagMacthInfo>> m_rules;
    CLock m_lock;
    std::string m_strHome;
    std::vector<std::string> m_securityList;
    std::vector<std::string> m_packageList;
    bool m_bOption = false;
    std::string m_strOption;
    std::string m_strKey;
};
