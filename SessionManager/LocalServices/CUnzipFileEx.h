#pragma once
// Single members out of one zip archive (stored and deflated), read through minizip over an input layer of our own
// (a file or a whole-file memory image). Names seen while searching are indexed, so a name once seen is found again
// with one header read, and a miss that has walked to the end never walks again. Names compare exactly and
// case-sensitively; names of 256 bytes or more are never matched. Failures leave minizip's code in the last-error
// field: -102 no current entry or open member (or a name too long), -103 a broken archive, -105 a CRC mismatch
// found after a whole member was read.
//
// A reader has no lock; its user serialises access.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

class CUnzipFileEx {
public:
    // The input: a file read with the C library, or its whole image in memory.
    class CStdInFile {
    public:
        CStdInFile() = default;
        CStdInFile(const CStdInFile&) = delete;
        CStdInFile& operator=(const CStdInFile&) = delete;
        virtual ~CStdInFile();

        // Closes any previous input; with bPreload reads the whole file into memory (kept only when it all came).
        bool Open(const char* lpszPath, bool bPreload);
        uint32_t Read(void* lpBuffer, uint32_t nLength);
        void SeekToOffset(uint64_t nOffset);
        uint64_t GetLength();
        bool Write(const void* lpData, uint32_t nLength);
        const char* GetFilePath() const { return m_szPath; }
        void Close();
        bool IsClosed() const { return !m_pFile && m_image.empty(); }

        // For the archive layer: the position, and a seek from the start, the position or the end.
        uint64_t Tell();
        bool Seek(int64_t nOffset, int nOrigin);
        // Reads served so far (a measure of the directory work done).
        uint64_t GetReadCount() const { return m_nReads; }

    private:
        char m_szPath[260] = {};
        FILE* m_pFile = nullptr;
        std::vector<unsigned char> m_image; // the file and one more byte
        uint64_t m_nPosition = 0;
        uint64_t m_nLength = 0;
        bool m_bLengthKnown = false;
        uint64_t m_nReads = 0;
    };

    struct tagUnzGlobalInfo {
        uint64_t number_entry;
        uint32_t size_comment;
    };

    struct tagUnzFileInfo {
        uint32_t version;
        uint32_t version_needed;
        uint32_t flag;
        uint32_t compression_method;
        uint32_t dosDate;
        uint32_t crc;
        uint64_t compressed_size;
        uint64_t uncompressed_size;
        uint32_t size_filename;
        uint32_t size_file_extra;
        uint32_t size_file_comment;
        uint32_t disk_num_start;
        uint32_t internal_fa;
        uint32_t external_fa;
        time_t tmu_date; // the DOS date and time as local time
    };

    CUnzipFileEx(bool bTrackAllocations = true);
    explicit CUnzipFileEx(const char* lpszPath);
    CUnzipFileEx(const CUnzipFileEx&) = delete;
    CUnzipFileEx& operator=(const CUnzipFileEx&) = delete;
    virtual ~CUnzipFileEx();

    bool Open(const char* lpszPath, bool bPreload);
    void Close();
    bool IsClosed() const { return m_hZip == nullptr && !m_bEmptyArchive; }

    // The flag is accepted for callers that pass it; names always compare exactly.
    bool LocateFile(const char* lpszName, bool bCaseSensitive = true);
    bool GoToFirstFile();
    bool GoToNextFile();
    bool GoToLastLocateFile();
    bool GetCurrentFileInfo(tagUnzFileInfo* lpInfo, char* lpszName = nullptr, uint32_t nNameSize = 0,
                            void* lpExtra = nullptr, uint32_t nExtraSize = 0, char* lpszComment = nullptr,
                            uint32_t nCommentSize = 0);
    uint32_t GetCurrentFileLen();

    bool OpenCurrentFile();
    // Bytes produced; at the end of the data or an inflate error what was produced, -1 when nothing was.
    int ReadCurrentFile(void* lpBuffer, uint32_t nLength);
    bool CloseCurrentFile();
    int64_t Tell();
    bool IsEOF();
    int GetLocalExtrafield(void* lpBuffer, uint32_t nLength);

    bool GetGlobalInfo(tagUnzGlobalInfo* lpInfo);
    int GetGlobalComment(char* lpszComment, uint32_t nSize);

    // Indexes every entry now, then returns to the current one.
    void create_map_file_info();

    int GetLastError() const { return m_nLastError; }
    void ThrowError(int nCode) { m_nLastError = nCode; }
    void CheckForError(int) {}
    static int StringFileNameCompare(const char* lpszFirst, const char* lpszSecond, bool bCaseSensitive);

    const CStdInFile& GetInput() const { return m_input; }
    // The length of the archive, 0 when none is open.
    uint64_t GetArchiveLength() { return m_input.GetLength(); }

private:
    struct tagEntryPos {
        uint64_t nDirectoryOffset;
        uint64_t nEntry;
    };

    // Moves with minizip's first or next step; the end of the list is no error.
    bool Step(int (*pfnMove)(void*));
    bool CurrentPos(tagEntryPos& pos);
    bool GoToPos(const tagEntryPos& pos);
    // The current entry's name into the index; false for a name that cannot be matched (256 bytes or more).
    bool IndexCurrent(std::string& name, tagEntryPos& pos);

    CStdInFile m_input;
    void* m_hZip = nullptr; // minizip's handle
    // An archive of no entries, nothing but its end record: minizip takes an end record at offset 0 for none, so
    // this reader opens it itself. Its comment is all there is to read.
    bool m_bEmptyArchive = false;
    std::string m_strEmptyComment;
    bool OpenEmptyArchive();
    bool m_bFileOpen = false;
    [[maybe_unused]] bool m_bTrackAllocations;
    int m_nLastError = 0;
    std::unordered_map<std::string, tagEntryPos> m_index;
    tagEntryPos m_lastLocated = {0, 0};
    bool m_bIndexComplete = false;
};
