#include "rorezavo/unzipfiles.h"

#include "rorezavo/gnu2win.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/sidefile.h"

#include <minizip/unzip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kPathChars = MAX_PATH - 1;
constexpr unsigned int kChunk = 4096;
constexpr unsigned int kHostUnix = 3;
// The mode of an extracted file: private, as every file of the core's home.
constexpr mode_t kEntryMode = CLIB_FILE_MODE;

bool IsSeparator(char ch)
{
    return ch == '/' || ch == '\\';
}

class ArchiveCloser {
public:
    explicit ArchiveCloser(unzFile file) : m_file(file) {}
    ~ArchiveCloser() { unzClose(m_file); }
    ArchiveCloser(const ArchiveCloser&) = delete;
    ArchiveCloser& operator=(const ArchiveCloser&) = delete;

private:
    unzFile m_file;
};

bool IsLinkEntry(const unz_file_info64& info)
{
    return (info.version >> 8) == kHostUnix && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

// The entry name as a relative path under the destination: '/' separators, no "." or empty segments, a trailing
// '/' for a folder. False for a name that could leave the destination.
bool NormaliseName(std::string name, std::string& relative)
{
    for (char& ch : name)
        if (ch == '\\')
            ch = '/';
    if (name.empty() || name[0] == '/' || (isalpha(static_cast<unsigned char>(name[0])) && name.size() > 1 &&
                                           name[1] == ':'))
        return false;
    relative.clear();
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string segment = name.substr(start, end - start);
        if (segment == "..")
            return false;
        if (!segment.empty() && segment != ".") {
            if (!relative.empty())
                relative += '/';
            relative += segment;
        }
        start = end + 1;
    }
    if (!relative.empty() && name.back() == '/')
        relative += '/';
    return true;
}

// Creates the folders of the relative path below the root (which ends with '/'); an existing link or file in
// their place is refused, so that nothing is created or written outside the root.
bool MakeFolders(const std::string& root, const std::string& relative)
{
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        const std::string folder = root + relative.substr(0, slash);
        struct stat st{};
        if (lstat(folder.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            continue;
        }
        if (!CreateDirectory(folder.c_str(), nullptr) && errno != EEXIST)
            return false;
    }
    return true;
}

// Copies the current entry's data into the file; a short piece does not end the entry, only a read of 0 does.
bool CopyEntry(unzFile zip, CSideFile& output)
{
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    std::vector<char> buffer(kChunk);
    bool copied = true;
    for (;;) {
        const int count = unzReadCurrentFile(zip, buffer.data(), kChunk);
        if (count == 0)
            break;
        if (count < 0 || !output.Write(buffer.data(), static_cast<size_t>(count))) {
            copied = false;
            break;
        }
    }
    // Closing the entry checks its CRC once all of it was read.
    return unzCloseCurrentFile(zip) == UNZ_OK && copied;
}

bool ExtractEntry(unzFile zip, const unz_file_info64& info, const char* lpszName, const std::string& root)
{
    if (IsLinkEntry(info))
        return true;
    std::string relative;
    if (!NormaliseName(lpszName, relative))
        return false;
    if (relative.empty())
        return true; // "./" and the like name the destination itself
    // A path too long to keep is refused rather than cut: a cut name could land on another entry's file.
    const std::string full = root + relative;
    if (full.size() > kPathChars)
        return false;
    if (!MakeFolders(root, relative))
        return false;
    if (relative.back() == '/')
        return true;

    // A link in the entry's place is refused, as one on its way is: the archive does not choose what it names.
    struct stat st{};
    if (lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return false;
    // Through a side file: an entry that fails its checksum or finds the disk full leaves the file that was
    // there, and nothing half-written or unchecked takes its place.
    CSideFile output;
    return output.Open(full.c_str(), kEntryMode) && CopyEntry(zip, output) && output.Commit();
}

// The reader refuses an archive that holds only its end record; such an archive has nothing to extract.
bool IsEmptyArchive(const char* lpszArchive)
{
    constexpr size_t kEndRecord = 22;
    FILE* file = clibOpenPrivateFile(lpszArchive, "rb");
    if (!file)
        return false;
    unsigned char record[kEndRecord + 1];
    const size_t count = fread(record, 1, sizeof record, file);
    fclose(file);
    if (count != kEndRecord || memcmp(record, "PK\x05\x06", 4) != 0)
        return false;
    for (size_t i = 4; i < kEndRecord; ++i)
        if (record[i] != 0)
            return false;
    return true;
}

// The resolved destination with its trailing '/', the one place entries may write to; false when the archive or
// the destination is missing or the destination's text is too long.
bool ResolveDestination(const char* lpszArchive, const char* lpszDestination, std::string& root)
{
    if (!lpszArchive || !lpszDestination)
        return false;
    if (strnlen(lpszDestination, kPathChars + 1) > kPathChars)
        return false;
    // A destination without its final separator names the same folder: a backslash appended here is no separator
    // on this system, so it would name another folder and the extraction would fail or land beside it.
    std::string destination(lpszDestination);
    if (!destination.empty() && !IsSeparator(destination.back()) && destination.size() < kPathChars)
        destination += '/';
    if (!IsPathExist(lpszArchive) || !IsPathExist(destination.c_str()))
        return false;
    char szRoot[PATH_MAX];
    if (!realpath(destination.c_str(), szRoot))
        return false;
    root = szRoot;
    if (root.back() != '/')
        root += '/';
    return true;
}

} // namespace

bool UnZipFile(const char* lpszArchive, const char* lpszEntry, const char* lpszDestination)
{
    std::string root;
    if (!lpszEntry || strnlen(lpszEntry, kPathChars + 1) > kPathChars ||
        !ResolveDestination(lpszArchive, lpszDestination, root))
        return false;
    // Only a file is put back: a folder entry extracts nothing.
    const size_t nEntry = strlen(lpszEntry);
    if (nEntry == 0 || IsSeparator(lpszEntry[nEntry - 1]))
        return false;
    unzFile zip = unzOpen64(lpszArchive);
    if (!zip)
        return false;
    ArchiveCloser closer(zip);
    // The entries are walked as UnZipFiles walks them (the client maps only those functions of the library).
    std::vector<char> name(nEntry + 1, '\0');
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        if (info.size_filename != nEntry)
            continue;
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                    0) != UNZ_OK)
            return false;
        if (memcmp(name.data(), lpszEntry, nEntry) != 0)
            continue;
        return !IsLinkEntry(info) && ExtractEntry(zip, info, lpszEntry, root);
    }
    return false;
}

bool UnZipFiles(const char* lpszArchive, const char* lpszDestination)
{
    // Entries are joined to the resolved destination, the one place they may write to.
    std::string root;
    if (!ResolveDestination(lpszArchive, lpszDestination, root))
        return false;

    unzFile zip = unzOpen64(lpszArchive);
    if (!zip)
        return IsEmptyArchive(lpszArchive);
    ArchiveCloser closer(zip);
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK)
        return false;
    if (global.number_entry == 0)
        return true; // the reader cannot step onto the first entry of an empty archive
    int status = unzGoToFirstFile(zip);
    while (status == UNZ_OK) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        if (info.size_filename > kPathChars)
            return false; // a name that would be cut is refused
        const size_t nameSize = info.size_filename + 1;
        std::vector<char> name(nameSize, '\0');
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(nameSize), nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            return false;
        name[nameSize - 1] = '\0';
        if (!ExtractEntry(zip, info, name.data(), root))
            return false;
        status = unzGoToNextFile(zip);
    }
    return status == UNZ_END_OF_LIST_OF_FILE;
}
