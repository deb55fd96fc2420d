/*
 * WriteZip puts the members of a list into a new archive through minizip. ReadBytes and WriteBytes
 * then move the whole file into and out of a string, where FindSignature locates a record and the
 * PutLe helpers overwrite fields in place. The length of the string stays the same, so the other
 * offsets in the archive keep their meaning.
 */
#pragma once
// Zip archives for the tests, written with minizip's own writer, and a few byte-level helpers to damage them.

#include <minizip/zip.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct ZipMember {
    std::string name;
    std::string data;
    int method = Z_DEFLATED; // or 0, stored
    std::string localExtra;
};

// After a failure ok stays false and the remaining members are skipped. The extra bytes go into
// the local header, while the central directory gets none.
inline bool WriteZip(const std::string& path, const std::vector<ZipMember>& members, const char* comment = nullptr)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const ZipMember& member : members) {
        zip_fileinfo info = {};
        ok = ok &&
             zipOpenNewFileInZip64(zip, member.name.c_str(), &info,
                                   member.localExtra.empty() ? nullptr : member.localExtra.data(),
                                   static_cast<uInt>(member.localExtra.size()), nullptr, 0, nullptr, member.method,
                                   member.method ? Z_DEFAULT_COMPRESSION : 0, 0) == ZIP_OK &&
             zipWriteInFileInZip(zip, member.data.data(), static_cast<unsigned>(member.data.size())) == ZIP_OK &&
             zipCloseFileInZip(zip) == ZIP_OK;
    }
    // zipClose stands first in the condition so that the handle is closed even after a failed
    // member.
    return zipClose(zip, comment) == ZIP_OK && ok;
}

// A file that cannot be opened gives an empty string.
inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The offset of the n-th (0-based) occurrence of a four-byte signature such as "PK\1\2".
inline size_t FindSignature(const std::string& bytes, const char* signature, int n = 0)
{
    size_t at = 0;
    // The step after a match lets the next search begin one byte further on; the final subtraction
    // takes back the last step.
    for (int i = 0; i <= n; ++i, ++at) {
        at = bytes.find(std::string(signature, 4), at);
        if (at == std::string::npos)
            return at;
    }
    return at - 1;
}

inline void PutLe16(std::string& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

inline void PutLe32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}
