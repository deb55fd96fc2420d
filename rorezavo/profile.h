#pragma once
// Windows-style INI profile functions. One process-wide CProfileAccess keeps the ten most recently used files
// parsed, reloads a file when its size or modification time (to the nanosecond) changes, and writes a file back
// before a write function returns whenever the write changed it. A null file means "win.ini"; relative file names
// resolve against the core's home folder (clibGetHomeDir). Every function may be called from any thread; one
// critical section serialises them all.
//
// Saving keeps what was not understood: a header without ']' and every line after it are written back unchanged
// at the end of the file, and text after a header's last ']' stays on its line. A save writes a temporary file
// beside the target and renames it over the old one, so the file is never seen half-written; a writable file in a
// folder that takes no new file is written over in place instead.
//
// Struct values: the data bytes as two upper-case hexadecimal digits each, then the sum of the bytes modulo 256
// as two more digits (0x01 0xAB is written "01ABAC").

#include "rorezavo/wintypes.h"

#include <memory>

struct tagPROFILEFILE;  // one cached file
struct tagPROFILENAMES; // file names as given, resolved against the home folder
struct tagPROFILEPATH;  // one resolved name

class CProfileAccess {
public:
    static constexpr int kFiles = 10;

    CProfileAccess();
    virtual ~CProfileAccess(); // saves every changed file
    CProfileAccess(const CProfileAccess&) = delete;
    CProfileAccess& operator=(const CProfileAccess&) = delete;

    static CProfileAccess& Instance();

    DWORD GetString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszDefault, LPSTR lpszBuffer, DWORD nSize,
                    LPCSTR lpszFile);
    DWORD GetSection(LPCSTR lpszSection, LPSTR lpszBuffer, DWORD nSize, LPCSTR lpszFile);
    DWORD GetSectionNames(LPSTR lpszBuffer, DWORD nSize, LPCSTR lpszFile);
    BOOL GetStruct(LPCSTR lpszSection, LPCSTR lpszKey, LPVOID lpData, UINT nSize, LPCSTR lpszFile);
    BOOL WriteString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszValue, LPCSTR lpszFile);
    BOOL WriteSection(LPCSTR lpszSection, LPCSTR lpszEntries, LPCSTR lpszFile);

private:
    const tagPROFILEPATH& Resolve(LPCSTR lpszFile);
    tagPROFILEFILE* Open(const tagPROFILEPATH& path, bool bWrite);
    bool Flush(const tagPROFILEPATH& path); // saves and drops the cached file
    bool Save(tagPROFILEFILE& file);

    CRITICAL_SECTION m_cs;
    std::unique_ptr<tagPROFILEFILE> m_files[kFiles]; // most recently used first
    std::unique_ptr<tagPROFILENAMES> m_names;
};

// Returns the number of characters placed in the buffer. With a null section: the section names; with a null key:
// the names of the section's keys that have a value; both lists NUL-separated and ended by an extra NUL.
DWORD clibGetPrivateProfileString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszDefault, LPSTR lpszBuffer,
                                  DWORD nSize, LPCSTR lpszFile);
int clibGetPrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszKey, int nDefault, LPCSTR lpszFile);
DWORD clibGetPrivateProfileSection(LPCSTR lpszSection, LPSTR lpszBuffer, DWORD nSize, LPCSTR lpszFile);
DWORD clibGetPrivateProfileSectionNames(LPSTR lpszBuffer, DWORD nSize, LPCSTR lpszFile);
BOOL clibGetPrivateProfileStruct(LPCSTR lpszSection, LPCSTR lpszKey, LPVOID lpData, UINT nSize, LPCSTR lpszFile);
// A null key removes the section, a null value the key; all three null saves and drops the cached file (FALSE).
// Key names and values are kept without white space at either end, as a load of the file reads them.
// FALSE when the file cannot be created or saved, or when a name or value would not read back as written (a line
// break anywhere, an '=' in the key, a key beginning with '[').
BOOL clibWritePrivateProfileString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszValue, LPCSTR lpszFile);
// Replaces the section's keys with the "name=value" texts of a double-NUL-terminated list.
BOOL clibWritePrivateProfileSection(LPCSTR lpszSection, LPCSTR lpszEntries, LPCSTR lpszFile);
BOOL clibWritePrivateProfileStruct(LPCSTR lpszSection, LPCSTR lpszKey, LPCVOID lpData, UINT nSize, LPCSTR lpszFile);

// The same on "win.ini".
DWORD clibGetProfileString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszDefault, LPSTR lpszBuffer, DWORD nSize);
int clibGetProfileInt(LPCSTR lpszSection, LPCSTR lpszKey, int nDefault);
BOOL clibWriteProfileString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszValue);
DWORD clibGetProfileSection(LPCSTR lpszSection, LPSTR lpszBuffer, DWORD nSize);
BOOL clibWriteProfileSection(LPCSTR lpszSection, LPCSTR lpszEntries);
