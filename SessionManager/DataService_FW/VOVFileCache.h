#pragma once
// The contents of the self-stock files by path, read once and then edited in place. Not locked: its owner's
// service lock guards it.

#include <atomic>
#include <map>
#include <string>

class CVOVFileCache {
public:
    // The cached content of the path, read on first use (an empty content when the file is missing). A list path
    // (".blk" or ".BLK") is tried with its base name in upper case, as given, then in lower case, and keeps its
    // whole lines only, each in the writer's form (KeepWholeListLines); a list whose line ends, blanks or tabs were
    // all that changed is written back to the path as given. A garbled list is replaced by its whole lines only after a copy of it is kept aside, and
    // stays as it was on disk until they are written; so does a group file ("blocknew.cfg") that ends inside a
    // record, kept as its whole records. When that write fails, *pnSaveError (when given) gets the
    // errno value of the cause, else 0. When bInvalid is set the whole cache is dropped first and the flag cleared.
    std::string& GetVOVData(const std::string& path, std::atomic<bool>& bInvalid, int* pnSaveError = nullptr);
    void Drop(const std::string& path);
    void Clear();

    // Replaces the file with the bytes; for a garbled list whose copy could not be kept aside yet, the copy is
    // kept first (and nothing written without it). False, with errno telling why, when it is not written whole.
    bool Write(const std::string& path, const std::string& bytes);
    // Replaces the file with the bytes; false when it cannot be written whole.
    static bool WriteWholeFile(const std::string& path, const std::string& bytes);

private:
    // Keeps the cleaned content of the file read as `read` unsaved and writes it once a copy is kept aside.
    void SaveCleaned(const std::string& path, const std::string& read, const std::string& content, int* pnSaveError);

    // A garbled list read from the file `read`: its cached content is the whole lines, not yet on disk.
    struct tagUnsaved {
        std::string read;
        bool bKept = false; // its bytes are kept aside
    };

    std::map<std::string, std::string> m_contents;
    std::map<std::string, tagUnsaved> m_unsaved;
};
