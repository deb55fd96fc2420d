#pragma once
// The contents of the self-stock files by path, read once and then edited in place. Not locked: its owner's
// service lock guards it.

#include <atomic>
#include <map>
#include <string>

class CVOVFileCache {
public:
    // The cached content of the path, read on first use (an empty content when the file is missing). A list path
    // (".blk" or ".BLK") is tried with its base name in upper case, as given, then in lower case; a list that does
    // not end with "\n" gets "\r\n" and is written back to the path as given. When bInvalid is set the whole cache
    // is dropped first and the flag cleared.
    std::string& GetVOVData(const std::string& path, std::atomic<bool>& bInvalid);
    void Drop(const std::string& path);
    void Clear();

    // Replaces the file with the bytes; false when it cannot be written whole.
    static bool WriteWholeFile(const std::string& path, const std::string& bytes);

private:
    std::map<std::string, std::string> m_contents;
};
