#pragma once
// A registry hive on INI files: one file per company and product in the swap folder, named
// "<company>-<product>.lm.ini" (machine-wide) or ".cu.ini". Texts are stored as they are, integers in decimal,
// bytes as upper-case hexadecimal digit pairs (read back in either case), text arrays joined with ';'.
//
// The files are the user's alone: made with mode 0600, and a file that is a link (or anything but a regular file)
// is neither read nor written. File access is serialised by the INI functions; an object has one owner.

#include "rorezavo/collection/clibstr.h"
#include "rorezavo/collection/coll_array.h"
#include "rorezavo/wintypes.h"

class CRegistry {
public:
    CRegistry() = default;
    virtual ~CRegistry() = default;

    // Splits the key at its first '/' or '\\' into company and product (separators in the product become '-';
    // empty parts become "Unknown Company" and "Unknown Product"); returns the product.
    TClibStr SetRegistryKey(const char* lpszKey);
    TClibStr GetRegistryFile() const;

    BOOL clibWriteProfileString(const char* lpszSection, const char* lpszEntry, const char* lpszValue);
    BOOL WriteProfileInt(const char* lpszSection, const char* lpszEntry, int nValue);
    BOOL WriteProfileStruct(const char* lpszSection, const char* lpszEntry, const void* lpData, UINT nLength);
    BOOL WriteProfileBinary(const char* lpszSection, const char* lpszEntry, const void* lpData, UINT nLength);
    BOOL WriteProfileBinary(const char* lpszSection, const char* lpszEntry, const TArrayByte& bytes);
    BOOL WriteProfileStringArray(const char* lpszSection, const char* lpszEntry, const TArrayStr& texts);

    // The stored text (cut at 16,383 characters), or the default when nothing was read.
    TClibStr clibGetProfileString(const char* lpszSection, const char* lpszEntry, const char* lpszDefault);
    int clibGetProfileInt(const char* lpszSection, const char* lpszEntry, int nDefault);
    // Appends the ';'-separated pieces (empty ones included) to the array; true.
    BOOL GetProfileStringArray(const char* lpszSection, const char* lpszEntry, TArrayStr& texts);
    // False when nothing was read or the digits do not decode (odd count, a non-hexadecimal character).
    BOOL GetProfileBinary(const char* lpszSection, const char* lpszEntry, TArrayByte& bytes);
    // The byte count; 0 when nothing decodes or it exceeds the capacity (the buffer is then untouched).
    UINT GetProfileBinary(const char* lpszSection, const char* lpszEntry, void* lpBuffer, UINT nCapacity);
    // True when the entry decodes to exactly nLength bytes; else the buffer gets the default (zeros without one).
    BOOL GetProfileStruct(const char* lpszSection, const char* lpszEntry, void* lpBuffer, UINT nLength,
                          const void* lpDefault);

    // A file that holds what no INI writer writes (a control or zero byte, a line that is neither a section, an
    // entry nor a comment) is moved aside under a name of its own, so that what replaces it starts clean rather
    // than around the junk, while the bytes stay for the user. The new path; empty when the file was sound, absent
    // or could not be moved.
    TClibStr SetAsideUnreadableFile();

    TClibStr m_strRegistryKey;
    TClibStr m_strCompany;
    TClibStr m_strProduct;
    bool m_bMachineWide = false;

private:
    // The file's name when it may be used: a regular file, or (for a write) none yet, which is then made private.
    bool UsableFile(bool bWrite, TClibStr& strFile) const;
    BOOL WriteHex(const char* lpszSection, const char* lpszEntry, const void* lpData, UINT nLength);
    // The entry's raw text; false when nothing was read.
    bool ReadText(const char* lpszSection, const char* lpszEntry, TClibStr& strText);
};
