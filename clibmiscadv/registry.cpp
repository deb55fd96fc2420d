/*
 * Keeps named settings in an INI file whose path is put together from the key's two parts and the
 * machine-wide flag. SetRegistryKey has to run first, since the file name is derived afresh from
 * those members on every access. Each read or write of an entry passes through UsableFile before
 * the INI functions get the path. Binary data takes one more step, hexadecimal text, with WriteHex
 * on the way out and ReadText plus DecodeHex on the way back. The object itself caches no content.
 */
#include "clibmiscadv/registry.h"

#include "clibmiscadv/fileadv.h"
#include "rorezavo/clibdebug.h"
#include "rorezavo/profile.h"
#include "rorezavo/sidefile.h"
#include "rorezavo/valuestr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Room for 16,383 characters and a NUL, which caps binary entries at 8,191 bytes (16,382 digits).
// A longer one is cut to 16,383 digits, an odd count that DecodeHex refuses, so it reads as
// missing rather than shortened.
constexpr DWORD kReadSize = 16384;

// The decoded bytes of a text of hexadecimal digit pairs; false for an odd count or any other character.
bool DecodeHex(const TClibStr& strText, std::vector<BYTE>& bytes)
{
    const int nLength = strText.GetLength();
    // Empty text is refused too, so a successful decode yields at least one byte.
    if (nLength == 0 || nLength % 2)
        return false;
    for (int i = 0; i < nLength; ++i)
        if (!isxdigit(static_cast<unsigned char>(strText[i])))
            return false;
    bytes.resize(size_t(nLength / 2));
    return HexStrToBinary(strText, bytes.data(), unsigned(bytes.size())) == bytes.size();
}

// True when every line is empty, a comment, a section or an entry, and no byte is a control byte other than a tab
// or a line end.
bool IsWellFormedIni(const std::string& text)
{
    size_t nStart = 0;
    while (nStart < text.size()) {
        size_t nEnd = text.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = text.size();
        std::string line = text.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The cast keeps bytes from 0x80 up out of the control range where char is signed, so
        // UTF-8 text passes. A '\r' left inside the line is refused.
        for (const char ch : line)
            if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\t') || ch == 0x7F)
                return false;
        const size_t nFirst = line.find_first_not_of(" \t");
        if (nFirst == std::string::npos || line[nFirst] == ';' || line[nFirst] == '#')
            continue;
        if (line[nFirst] == '[' ? line.find(']', nFirst) == std::string::npos : line.find('=') == std::string::npos)
            return false;
    }
    return true;
}

} // namespace

TClibStr CRegistry::SetAsideUnreadableFile()
{
    TClibStr strFile;
    if (!UsableFile(false, strFile))
        return TClibStr();
    DWORD nLength = 0;
    BYTE* pFile = ReadBinaryFile(strFile, &nLength);
    // A file that could not be read counts as sound and stays in place.
    const bool bSound = !pFile || IsWellFormedIni(std::string(reinterpret_cast<const char*>(pFile), nLength));
    FreeFileBuffer(pFile);
    return bSound ? TClibStr() : TClibStr(clibSetFileAside(strFile).c_str());
}

TClibStr CRegistry::SetRegistryKey(const char* lpszKey)
{
    m_strRegistryKey = lpszKey ? lpszKey : "";
    const std::string key(m_strRegistryKey.c_str());
    // "A/B/C" splits into company "A" and product "B-C". No separator survives in either part, so
    // neither can add a directory level to the file name.
    const size_t nSplit = key.find_first_of("/\\");
    std::string company = key, product;
    if (nSplit != std::string::npos) {
        company = key.substr(0, nSplit);
        product = key.substr(nSplit + 1);
        for (char& ch : product)
            if (ch == '/' || ch == '\\')
                ch = '-';
    }
    m_strCompany = company.empty() ? "Unknown Company" : company.c_str();
    m_strProduct = product.empty() ? "Unknown Product" : product.c_str();
    return m_strProduct;
}

TClibStr CRegistry::GetRegistryFile() const
{
    // The format puts nothing between folder and company, so clibGetSwapDir has to end in a
    // separator. For "A/B" the file without the machine-wide flag is "A-B.cu.ini".
    return TClibStr(STRPLACEHOLDER, "%s%s-%s.%s", clibGetSwapDir(), m_strCompany.c_str(), m_strProduct.c_str(),
                    m_bMachineWide ? "lm.ini" : "cu.ini");
}

bool CRegistry::UsableFile(bool bWrite, TClibStr& strFile) const
{
    strFile = GetRegistryFile();
    struct stat info{};
    // lstat looks at the link itself, where stat would follow it and report its target.
    if (lstat(strFile, &info) == 0) {
        if (S_ISREG(info.st_mode))
            return true;
        clibReportVerify(__FILE__, __LINE__, "registry file is not a regular file");
        return false;
    }
    if (!bWrite)
        return false;
    // Made here, private, so that the INI writer keeps its mode; O_EXCL never follows a planted link.
    const int fd = open(strFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // EEXIST means another creator got in between the lstat and the open; its file will do when it
    // is a regular one. errno is tested before the second lstat can change it.
    if (fd < 0)
        return errno == EEXIST && lstat(strFile, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    return true;
}

BOOL CRegistry::clibWriteProfileString(const char* lpszSection, const char* lpszEntry, const char* lpszValue)
{
    TClibStr strFile;
    if (!UsableFile(true, strFile))
        return FALSE;
    return ::clibWritePrivateProfileString(lpszSection, lpszEntry, lpszValue, strFile);
}

BOOL CRegistry::WriteProfileInt(const char* lpszSection, const char* lpszEntry, int nValue)
{
    return clibWriteProfileString(lpszSection, lpszEntry, TClibStr(STRPLACEHOLDER, "%d", nValue));
}

BOOL CRegistry::WriteHex(const char* lpszSection, const char* lpszEntry, const void* lpData, UINT nLength)
{
    if (!lpData && nLength > 0)
        return FALSE;
    // Two digits a byte and the closing NUL: 3 bytes need 7 characters.
    std::vector<char> text(size_t(nLength) * 2 + 1);
    BinaryToHexStr(lpData, nLength, text.data(), int(text.size()));
    return clibWriteProfileString(lpszSection, lpszEntry, text.data());
}

BOOL CRegistry::WriteProfileStruct(const char* lpszSection, const char* lpszEntry, const void* lpData, UINT nLength)
{
    return WriteHex(lpszSection, lpszEntry, lpData, nLength);
}

BOOL CRegistry::WriteProfileBinary(const char* lpszSection, const char* lpszEntry, const void* lpData, UINT nLength)
{
    return WriteHex(lpszSection, lpszEntry, lpData, nLength);
}

BOOL CRegistry::WriteProfileBinary(const char* lpszSection, const char* lpszEntry, const TArrayByte& bytes)
{
    return WriteHex(lpszSection, lpszEntry, bytes.GetData(), UINT(bytes.GetSize()));
}

BOOL CRegistry::WriteProfileStringArray(const char* lpszSection, const char* lpszEntry, const TArrayStr& texts)
{
    TClibStr strJoined;
    for (int i = 0; i < texts.GetSize(); ++i) {
        // Nothing is escaped: an array holding just "a;b" reads back as two texts, so elements
        // must not contain ';'.
        if (i > 0)
            strJoined += ";";
        strJoined += texts[i];
    }
    return clibWriteProfileString(lpszSection, lpszEntry, strJoined);
}

bool CRegistry::ReadText(const char* lpszSection, const char* lpszEntry, TClibStr& strText)
{
    strText.Empty();
    TClibStr strFile;
    if (!UsableFile(false, strFile))
        return false;
    char* pBuffer = strText.GetBuffer(int(kReadSize));
    const DWORD nRead = ::clibGetPrivateProfileString(lpszSection, lpszEntry, "", pBuffer, kReadSize, strFile);
    // Sets the string's length to the count read; pBuffer must not be used after this.
    strText.ReleaseBuffer(int(nRead));
    // An entry stored as an empty text gives 0 as well, so callers cannot tell it from a missing
    // one.
    return nRead > 0;
}

TClibStr CRegistry::clibGetProfileString(const char* lpszSection, const char* lpszEntry, const char* lpszDefault)
{
    TClibStr strText;
    if (!ReadText(lpszSection, lpszEntry, strText))
        strText = lpszDefault ? lpszDefault : "";
    return strText;
}

int CRegistry::clibGetProfileInt(const char* lpszSection, const char* lpszEntry, int nDefault)
{
    TClibStr strFile;
    if (!UsableFile(false, strFile))
        return nDefault;
    return ::clibGetPrivateProfileInt(lpszSection, lpszEntry, nDefault, strFile);
}

BOOL CRegistry::GetProfileStringArray(const char* lpszSection, const char* lpszEntry, TArrayStr& texts)
{
    TClibStr strText;
    if (!ReadText(lpszSection, lpszEntry, strText))
        return TRUE;
    const std::string text(strText.c_str());
    size_t nStart = 0;
    for (;;) {
        // "a;;b" gives "a", "" and "b", and "a;" gives "a" and "".
        const size_t nEnd = text.find(';', nStart);
        const std::string piece = text.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
        texts.SetAtGrow(texts.GetSize(), piece.c_str());
        if (nEnd == std::string::npos)
            break;
        nStart = nEnd + 1;
    }
    return TRUE;
}

BOOL CRegistry::GetProfileBinary(const char* lpszSection, const char* lpszEntry, TArrayByte& bytes)
{
    TClibStr strText;
    std::vector<BYTE> decoded;
    if (!ReadText(lpszSection, lpszEntry, strText) || !DecodeHex(strText, decoded))
        return FALSE;
    bytes.Copy(decoded.data(), int(decoded.size()));
    return TRUE;
}

UINT CRegistry::GetProfileBinary(const char* lpszSection, const char* lpszEntry, void* lpBuffer, UINT nCapacity)
{
    TClibStr strText;
    std::vector<BYTE> decoded;
    if (!ReadText(lpszSection, lpszEntry, strText) || !DecodeHex(strText, decoded) || decoded.size() > nCapacity ||
        !lpBuffer)
        return 0;
    memcpy(lpBuffer, decoded.data(), decoded.size());
    return UINT(decoded.size());
}

BOOL CRegistry::GetProfileStruct(const char* lpszSection, const char* lpszEntry, void* lpBuffer, UINT nLength,
                                 const void* lpDefault)
{
    if (!lpBuffer)
        return FALSE;
    TClibStr strText;
    std::vector<BYTE> decoded;
    // The size must match exactly, so a record stored when the structure was 8 bytes long (16
    // digits) is not copied into one of 12; the default is used instead.
    if (ReadText(lpszSection, lpszEntry, strText) && DecodeHex(strText, decoded) && decoded.size() == nLength) {
        memcpy(lpBuffer, decoded.data(), nLength);
        return TRUE;
    }
    // lpDefault has to hold nLength bytes. The buffer is filled on this path too, so callers may
    // use it after FALSE.
    if (lpDefault)
        memcpy(lpBuffer, lpDefault, nLength);
    else
        memset(lpBuffer, 0, nLength);
    return FALSE;
}
