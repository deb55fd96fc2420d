/*
 * Serves files from under a home folder, out of zip packages or straight from disk, and decrypts
 * those that a manifest's rules name. GetFile is the way in: it resolves the path, refuses what
 * lies outside the home folder, tries the package list before the security list, and hands over to
 * GetZipFile or GetPlainFile. Both get their rules from LoadMatchInfo, test the member with
 * IfDecryptIn and decrypt in the caller's buffer. Open packages and loaded rules are kept in maps
 * under m_lock until FreeAllCache. Init must have set a home folder first, or GetFile returns -1.
 */
#include "SessionManager/LocalServices/CFileSecurityMag.h"

#include "SessionManager/Base/CfgKey.h"
#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/LocalServices/CUnzipFileEx.h"
#include "litejson/jsonapi.h"
#include "security/CBlowfish.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <strings.h>

namespace {

constexpr unsigned kCodePageGbk = 936;
// Member extensions are cut to this length before they are compared, so a rule with a longer
// extension finds no match.
constexpr size_t kMaxExtension = 7;

// One pass from left to right that does not look at its own output again: replacing "//" by "/"
// turns "///" into "//". The text searched for must not be empty, or the loop would not advance.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    std::string out;
    size_t start = 0;
    for (size_t found; (found = text.find(from, start)) != std::string::npos; start = found + from.size())
        out.append(text, start, found - start).append(to);
    out.append(text, start, std::string::npos);
    text.swap(out);
}

// The text split at the separator; with nMax, false when there are more pieces than that.
bool Split(const std::string& text, char chSeparator, std::vector<std::string>& pieces, size_t nMax)
{
    // Empty pieces are kept: "a,,b" gives three, and an empty text gives one empty piece. All
    // pieces are filled in even when the result is false, which lets SplitList shorten the list
    // instead of refusing it.
    pieces.clear();
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(chSeparator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return pieces.size() <= nMax;
}

// Too long a text and surplus entries are cut off without an error. A null list becomes one empty
// entry, which IfPathMatch passes over.
std::vector<std::string> SplitList(const char* lpszList)
{
    std::string text = lpszList ? lpszList : "";
    if (text.size() > CFileSecurityMag::kMaxListText)
        text.resize(CFileSecurityMag::kMaxListText);
    std::vector<std::string> entries;
    Split(text, ',', entries, CFileSecurityMag::kMaxEntries);
    if (entries.size() > static_cast<size_t>(CFileSecurityMag::kMaxEntries))
        entries.resize(CFileSecurityMag::kMaxEntries);
    return entries;
}

std::string Cut(std::string text, size_t nMax)
{
    if (text.size() > nMax)
        text.resize(nMax);
    return text;
}

// A package named by loadsetting.json must lie in that folder: a bare file name.
bool IsBareFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// The text at a path of object members ("Public", "DecryptRule") of a JSON text; empty when there is none.
std::string JsonTextAt(const std::string& text, std::initializer_list<const char*> path)
{
    __JSONVARIANT* hNode = JsonApi::JsonVariantFromBufferEx(reinterpret_cast<const unsigned char*>(text.data()),
                                                            static_cast<unsigned>(text.size()), kCodePageGbk,
                                                            kCodePageGbk);
    // The child is fetched before its parent is released, so one handle is held at a time and no
    // return leaves one open. A missing member, a step through something that is not an object, or
    // a final value that is not a string gives an empty text.
    for (const char* lpszName : path) {
        if (!hNode)
            return {};
        __JSONVARIANT* hChild = JsonApi::JsonVariantGetType(hNode) == JT_OBJECT
                                    ? JsonApi::JsonVariantChildByName(hNode, lpszName, false)
                                    : nullptr;
        JsonApi::JsonVariantRelease(hNode);
        hNode = hChild;
    }
    std::string strValue;
    if (hNode && JsonApi::JsonVariantGetType(hNode) == JT_STRING)
        strValue = JsonApi::JsonVariantGetStringValue(hNode, true);
    if (hNode)
        JsonApi::JsonVariantRelease(hNode);
    return strValue;
}

// The open member's declared length when its archive can hold it: a stored member as many bytes as it declares, a
// deflated one no more than deflate's largest ratio allows (1032 to 1), neither past the archive's end nor the
// cap. -1 otherwise.
int64_t DeclaredLength(CUnzipFileEx& zip, uint32_t nCap)
{
    CUnzipFileEx::tagUnzFileInfo info;
    if (!zip.GetCurrentFileInfo(&info))
        return -1;
    const uint64_t nPacked = info.compressed_size;
    const uint64_t nLength = info.uncompressed_size;
    if (nLength > nCap || nPacked > zip.GetArchiveLength())
        return -1;
    // A deflated member of 10 packed bytes may declare at most 10320 bytes, and a stored one must
    // declare exactly its packed size. The product is formed in 64 bits and cannot overflow.
    if (info.compression_method == 0 ? nLength != nPacked : nLength > nPacked * 1032)
        return -1;
    return static_cast<int64_t>(nLength);
}

// The open member's bytes as they come, up to nMax; false when there are more.
bool ReadMember(CUnzipFileEx& zip, size_t nMax, std::string& text)
{
    text.clear();
    char chunk[16384];
    for (;;) {
        const int nRead = zip.ReadCurrentFile(chunk, sizeof chunk);
        if (nRead <= 0)
            return true;
        // Tested before the append, so the text never grows past nMax. A read result of 0 or below
        // ends the loop with what has come so far.
        if (text.size() + static_cast<size_t>(nRead) > nMax)
            return false;
        text.append(chunk, static_cast<size_t>(nRead));
    }
}

} // namespace

// Sets the key alone. The home folder is still empty, so GetFile returns -1 until Init is called.
CFileSecurityMag::CFileSecurityMag()
{
    m_strKey = GetCfgFileKey();
}

CFileSecurityMag::CFileSecurityMag(const char* lpszHome, const char* lpszSecurityList, const char* lpszPackageList)
{
    Init(lpszHome, lpszSecurityList, lpszPackageList, "", nullptr);
}

CFileSecurityMag::~CFileSecurityMag()
{
    FreeAllCache();
}

// Replaces key, home folder, lists and option in one step under the lock. Packages and rules that
// are already held are not touched; FreeAllCache is what drops them.
void CFileSecurityMag::Init(const char* lpszHome, const char* lpszSecurityList, const char* lpszPackageList,
                            const char* lpszKey, const char* lpszOption)
{
    CAutoLock hold(&m_lock);
    m_strKey = lpszKey && *lpszKey ? lpszKey : GetCfgFileKey();
    m_strHome = NeatPath(lpszHome);
    // The other methods add their own slash after the home folder. With "/h/" stored as "/h", the
    // path "/h/c1/x.js" leaves "/c1/x.js", so list entries are compared from that leading slash.
    if (!m_strHome.empty() && m_strHome.back() == '/')
        m_strHome.pop_back();
    m_securityList = SplitList(lpszSecurityList);
    m_packageList = SplitList(lpszPackageList);
    m_bOption = lpszOption && *lpszOption;
    m_strOption = m_bOption ? Cut(lpszOption, 2049) : std::string();
    CORE_LOG(XLOG_INFO, "CFileSecurityMag::Init(%s,%s)", lpszSecurityList ? lpszSecurityList : "",
             lpszPackageList ? lpszPackageList : "");
}

void CFileSecurityMag::FreeAllCache()
{
    CAutoLock hold(&m_lock);
    m_rules.clear();
    for (auto& package : m_packages)
        package.second->Close();
    m_packages.clear();
}

// Backslashes become slashes first, because only then can "/./" and "//" be found in paths written
// with them. The text "/h\/c1\.\x.js#top" becomes "/h/c1/./x.js#top", then "/h/c1/x.js#top", and
// is finally cut at the hash to "/h/c1/x.js".
std::string CFileSecurityMag::NeatPath(const char* lpszPath)
{
    std::string path = lpszPath ? lpszPath : "";
    ReplaceAll(path, "\\/", "/");
    ReplaceAll(path, "\\\\", "/");
    ReplaceAll(path, "\\", "/");
    ReplaceAll(path, "/./", "/");
    ReplaceAll(path, "//", "/");
    const size_t hash = path.find('#');
    if (hash != std::string::npos)
        path.resize(hash);
    return path;
}

// Cuts by length and does not compare, so the caller must already know that the path starts with
// the home folder. GetFile checks this before it calls anything that comes here.
std::string CFileSecurityMag::NoHomePath(const std::string& strPath) const
{
    return strPath.size() < m_strHome.size() ? std::string() : strPath.substr(m_strHome.size());
}

// Resolves ".." in the part after the home folder and puts the home folder back in front. For home
// "/h", the path "/h/a/b/../c.js" becomes "/h/a/c.js".
std::string CFileSecurityMag::RemovePathPP(const char* lpszPath) const
{
    const std::string path = NeatPath(lpszPath);
    std::vector<std::string> parts;
    Split(Cut(NoHomePath(path), kMaxPathText), '/', parts, kMaxEntries);
    if (parts.size() > static_cast<size_t>(kMaxEntries))
        return {}; // too deep to resolve: refused rather than used unresolved
    if (parts.size() < 2)
        return path;
    std::vector<std::string> kept;
    int nUp = 0;
    // Walking from the end, each ".." cancels the next ordinary component met. Surplus ".." at the
    // front have nothing left to cancel and are dropped, so "/h/../x" gives "/h/x" and the result
    // cannot climb above the home folder.
    for (size_t i = parts.size(); i-- > 0;) {
        if (parts[i] == "..")
            ++nUp;
        else if (nUp > 0)
            --nUp;
        else
            kept.push_back(parts[i]);
    }
    std::reverse(kept.begin(), kept.end());
    std::string result = m_strHome;
    for (size_t i = 0; i < kept.size(); ++i)
        if (i > 0 || !kept[i].empty()) // the leading empty component of "/c1/..." adds nothing
            result += "/" + kept[i];
    return result;
}

// A plain text comparison with the start of the path, case included. The first entry that fits is
// returned, not the longest, so the order of the list counts when entries overlap. Empty entries
// are skipped, since they would fit every path.
std::string CFileSecurityMag::IfPathMatch(const std::string& strNoHomePath, const std::vector<std::string>& entries)
{
    for (const std::string& entry : entries)
        if (!entry.empty() && strNoHomePath.compare(0, entry.size(), entry) == 0)
            return entry;
    return {};
}

// Leaves in strEntry the list entry that fitted, which GetPlainFile uses as the manifest's folder
// and as the key for its rules.
bool CFileSecurityMag::IfSecurityLoad(const std::string& strPath, std::string& strEntry) const
{
    const std::string strNoHomePath = NoHomePath(strPath);
    CORE_LOG(XLOG_INFO, "strNoHomePath (%s)", strNoHomePath.c_str());
    strEntry = IfPathMatch(strNoHomePath, m_securityList);
    return !strEntry.empty();
}

// Asks the list alone and does not touch the disk; the version with three parameters then looks
// for the package.
bool CFileSecurityMag::IfZipLoad(const std::string& strPath) const
{
    const std::string strNoHomePath = NoHomePath(strPath);
    CORE_LOG(XLOG_INFO, "strNoHomePath (%s)", strNoHomePath.c_str());
    return !IfPathMatch(strNoHomePath, m_packageList).empty();
}

bool CFileSecurityMag::IfZipLoad(const std::string& strPath, std::string& strPackage, std::string& strFolder) const
{
    const std::string strNoHomePath = NoHomePath(strPath);
    if (IfPathMatch(strNoHomePath, m_packageList).empty())
        return false;
    std::vector<std::string> parts;
    if (!Split(Cut(strNoHomePath, kMaxPathText), '/', parts, kMaxEntries) || parts.size() < 2)
        return false;
    // Folder levels from the innermost (the one holding the file) out to the home folder itself.
    for (size_t level = parts.size() - 1; level-- > 0;) {
        // For "/h/c1/p/x.js" with home "/h" the packages tried are "/h/c1/p/p.zip", "/h/c1/c1.zip"
        // and "/h/.zip", in that order. The nearest one that exists wins.
        std::string folder = m_strHome;
        for (size_t i = 1; i <= level; ++i)
            folder += "/" + parts[i];
        folder += "/";
        std::string package = folder + parts[level] + ".zip";
        std::string setting;
        // A loadsetting.json replaces the default package name for its level. If the name in it is
        // missing or not bare, the level is skipped and its default package is not tried either.
        if (ReadWholeFile(setting, (folder + "loadsetting.json").c_str())) {
            const std::string name = JsonTextAt(setting, {"CurUseName"});
            if (!IsBareFileName(name))
                continue;
            package = folder + name;
        }
        if (IsFileExist(package.c_str())) {
            CORE_LOG(XLOG_INFO, "最终使用文件(%s,%s)", folder.c_str(), package.c_str());
            strPackage = package;
            strFolder = folder;
            return true;
        }
    }
    return false;
}

// Takes the manifest from the package when pZip is given, otherwise from the entry's folder on
// disk. Null means that there are no rules, and the callers then pass the bytes on without
// decrypting.
std::unique_ptr<CFileSecurityMag::tagMacthInfo> CFileSecurityMag::LoadMatchInfo(CUnzipFileEx* pZip,
                                                                                const std::string& strEntry) const
{
    std::string text;
    if (pZip) {
        if (!pZip->LocateFile("manifest.json", true) || !pZip->OpenCurrentFile())
            return nullptr;
        // Read as it comes, not by the length the archive declares.
        const bool bWhole = ReadMember(*pZip, kMaxManifestLength, text);
        // Closed before the size is judged, so the package is ready for the next member on both
        // ways out.
        pZip->CloseCurrentFile();
        if (!bWhole)
            return nullptr;
    } else {
        ReadWholeFile(text, (m_strHome + "/" + strEntry + "/manifest.json").c_str());
    }
    const std::string strRule = JsonTextAt(text, {"Public", "DecryptRule"});
    if (strRule.empty())
        return nullptr;
    auto pRules = std::make_unique<tagMacthInfo>();
    pRules->strRules = Cut(strRule, kMaxPathText);
    const bool bFits = Split(pRules->strRules, ',', pRules->rules, kMaxEntries);
    // With more rules than kMaxEntries the count is -1 and IfDecryptIn matches nothing, so a
    // cut-off list is not applied in part.
    pRules->nRuleCount = bFits ? static_cast<int>(pRules->rules.size()) : -1;
    return pRules;
}

bool CFileSecurityMag::IfDecryptIn(const tagMacthInfo* pRules, const std::string& strMember)
{
    if (!pRules || pRules->nRuleCount < 0)
        return false;
    for (const std::string& rule : pRules->rules) {
        const size_t star = rule.find('*');
        const std::string prefix = rule.substr(0, star);
        // The prefix must agree in case, unlike the extension further down.
        if (!prefix.empty() && strMember.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (star == std::string::npos)
            return true;
        const size_t secondStar = rule.find('*', star + 1);
        // The extension runs from the first star to the second or to the end, so "*.js*" and
        // "*.js" test the same one.
        const std::string extension =
            rule.substr(star + 1, secondStar == std::string::npos ? std::string::npos : secondStar - star - 1);
        if (extension.empty())
            return true;
        // The dot is looked for in the last component only, so a dot in a folder name is not taken
        // for the start of an extension.
        const size_t slash = strMember.rfind('/');
        const std::string last = slash == std::string::npos ? strMember : strMember.substr(slash + 1);
        const size_t dot = last.rfind('.');
        const std::string memberExtension = dot == std::string::npos ? std::string() : Cut(last.substr(dot + 1),
                                                                                           kMaxExtension);
        // The extension's first character is skipped without being looked at; it stands where the
        // rule has its dot, and the member's extension was taken without one.
        if (strcasecmp(memberExtension.c_str(), extension.c_str() + 1) == 0)
            return true;
    }
    return false;
}

int32_t CFileSecurityMag::DecryptIn(char* lpBuffer, int32_t nLength) const
{
    // The cipher works in blocks of 8 bytes. Of 21 bytes the first 16 are decrypted and the last 5
    // stay as they are; fewer than 8 are left alone. The length does not change.
    if (lpBuffer && nLength >= 8) {
        const CBlowfish cipher(reinterpret_cast<const unsigned char*>(m_strKey.data()),
                               static_cast<short>(m_strKey.size()));
        cipher.Decrypt(reinterpret_cast<unsigned char*>(lpBuffer), nLength & ~7);
    }
    return nLength;
}

// Returns -1 on refusal or failure, otherwise the file's full length. A result above nSize means
// that the buffer was too small and its content is not to be used, so a caller can ask with size 0
// and call again with enough room.
int32_t CFileSecurityMag::GetFile(const char* lpszPath, char* lpBuffer, int32_t nSize)
{
    if (!lpszPath || nSize < 0 || (nSize > 0 && !lpBuffer))
        return -1;
    CAutoLock hold(&m_lock);
    if (m_strHome.empty())
        return -1;
    // Only paths that stay under the home folder once ".." is resolved are served.
    const std::string strHomeSlash = m_strHome + "/";
    // Comes before RemovePathPP, which cuts the home folder off by length and would turn a foreign
    // path into one under the home folder.
    if (NeatPath(lpszPath).compare(0, strHomeSlash.size(), strHomeSlash) != 0)
        return -1;
    const std::string strPath = RemovePathPP(lpszPath);
    // Refuses the home folder itself and the empty result that RemovePathPP gives for a path that
    // is too deep.
    if (strPath.compare(0, strHomeSlash.size(), strHomeSlash) != 0 || strPath.size() == strHomeSlash.size())
        return -1;
    std::string strPackage;
    std::string strFolder;
    // A path on the package list for which no package exists is not refused yet; the security list
    // below may still serve it from disk.
    if (IfZipLoad(strPath) && IfZipLoad(strPath, strPackage, strFolder))
        return GetZipFile(strPath, strPackage, strFolder, lpBuffer, nSize);
    std::string strEntry;
    if (IfSecurityLoad(strPath, strEntry))
        return GetPlainFile(strPath, strEntry, lpBuffer, nSize);
    return -1;
}

int32_t CFileSecurityMag::GetZipFile(const std::string& strPath, const std::string& strPackage,
                                     const std::string& strFolder, char* lpBuffer, int32_t nSize)
{
    CUnzipFileEx* pZip = nullptr;
    tagMacthInfo* pRules = nullptr;
    const auto open = m_packages.find(strPackage);
    if (open == m_packages.end()) {
        CORE_LOG(XLOG_INFO, "加载zip文件(%s)", strPackage.c_str());
        auto pNew = std::make_unique<CUnzipFileEx>();
        // A package that fails to open is not stored, so the next request tries it again.
        if (!pNew->Open(strPackage.c_str(), false))
            return -1;
        if (auto pLoaded = LoadMatchInfo(pNew.get(), std::string())) {
            // The plain pointers stay good after the moves, because moving a unique_ptr into the
            // map does not move the object it owns.
            pRules = pLoaded.get();
            m_rules[strPackage] = std::move(pLoaded);
        }
        pZip = pNew.get();
        m_packages[strPackage] = std::move(pNew);
    } else {
        pZip = open->second.get();
        const auto rules = m_rules.find(strPackage);
        if (rules != m_rules.end())
            pRules = rules->second.get();
    }
    CORE_LOG(XLOG_INFO, "查找文件(%s)", strPackage.c_str());
    // Member names are relative to the folder that holds the package: with "/h/c1/" the path
    // "/h/c1/p/x.js" is looked up as "p/x.js". The rules are tested against the same name.
    const std::string strMember = strPath.substr(strFolder.size());
    if (!pZip->LocateFile(strMember.c_str(), true) || !pZip->OpenCurrentFile())
        return -1;
    const int64_t nLength = DeclaredLength(*pZip, kMaxMemberLength);
    // Nothing is read when the declared length is refused or the caller only asks for the size.
    // The member is closed right after, before any of the returns below.
    const int nRead = nLength >= 0 && nSize > 0 ? pZip->ReadCurrentFile(lpBuffer, static_cast<uint32_t>(nSize)) : 0;
    pZip->CloseCurrentFile();
    if (nLength < 0)
        return -1;
    if (nLength > nSize)
        return static_cast<int32_t>(nLength);
    // A failed read counts as 0 bytes. An empty member therefore passes with length 0, while any
    // other member must have come in full from the one read.
    if (std::max(nRead, 0) != nLength)
        return -1; // damaged: fewer bytes than declared
    if (pRules && IfDecryptIn(pRules, strMember)) {
        CORE_LOG(XLOG_INFO, "解密文件(%s)", strMember.c_str());
        return DecryptIn(lpBuffer, static_cast<int32_t>(nLength));
    }
    return nRead;
}

int32_t CFileSecurityMag::GetPlainFile(const std::string& strPath, const std::string& strEntry, char* lpBuffer,
                                       int32_t nSize)
{
    std::string bytes;
    ReadWholeFile(bytes, strPath.c_str()); // a missing file counts as empty
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        return -1;
    const int32_t nLength = static_cast<int32_t>(bytes.size());
    // The start of the file is copied even when the buffer is too small, but it is then left
    // undecrypted.
    if (nSize > 0)
        memcpy(lpBuffer, bytes.data(), static_cast<size_t>(std::min(nSize, nLength)));
    if (nLength <= nSize) {
        tagMacthInfo* pRules = nullptr;
        // Rules are kept by list entry and loaded on first need. A manifest without rules is not
        // remembered, so it is read again for the next file of that entry.
        const auto rules = m_rules.find(strEntry);
        if (rules != m_rules.end()) {
            pRules = rules->second.get();
        } else if (auto pLoaded = LoadMatchInfo(nullptr, strEntry)) {
            pRules = pLoaded.get();
            m_rules[strEntry] = std::move(pLoaded);
        }
        // What is left depends on how the entry is written: for "/c1/x.js" the entry "/c1/" leaves
        // "x.js" and "/c1" leaves "/x.js". The manifest's prefixes must be written to suit.
        const std::string strMember = NoHomePath(strPath).substr(strEntry.size());
        if (pRules && IfDecryptIn(pRules, strMember)) {
            CORE_LOG(XLOG_INFO, "解密文件(%s)", strMember.c_str());
            DecryptIn(lpBuffer, nLength);
        }
    }
    return nLength;
}
