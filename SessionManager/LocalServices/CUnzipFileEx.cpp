/*
 * Finds and reads single members of a zip archive: minizip does the parsing and inflating, and
 * callbacks lead its file access back to a CStdInFile. Opening puts minizip's cursor on the first
 * entry; from there a caller locates a name or steps, opens the member, reads it in pieces and
 * closes it. Searching, stepping and reading share that one cursor, so moving it ends the member
 * being read. Searches walk the directory from m_lastLocated and fill m_index on the way. Methods
 * report failure by their return value and mostly leave a code in m_nLastError, which success does
 * not reset.
 */
#include "SessionManager/LocalServices/CUnzipFileEx.h"

#include "rorezavo/sidefile.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kNameBuffer = 256; // names of this length or more are never matched

unzFile Zip(void* hZip)
{
    return static_cast<unzFile>(hZip);
}

// minizip's file layer over the reader's own input, which is already open when minizip asks for it.
voidpf ZCALLBACK OpenInput(voidpf, const void* lpFile, int)
{
    // The "file name" is the CStdInFile pointer that Open gave to unzOpen2_64; returning it makes
    // it the stream argument of the callbacks below.
    return const_cast<void*>(lpFile);
}

uLong ZCALLBACK ReadInput(voidpf, voidpf lpStream, void* lpBuffer, uLong nSize)
{
    return static_cast<CUnzipFileEx::CStdInFile*>(lpStream)->Read(lpBuffer, static_cast<uint32_t>(nSize));
}

uLong ZCALLBACK WriteInput(voidpf, voidpf, const void*, uLong)
{
    return 0; // the reader never writes
}

ZPOS64_T ZCALLBACK TellInput(voidpf, voidpf lpStream)
{
    return static_cast<CUnzipFileEx::CStdInFile*>(lpStream)->Tell();
}

long ZCALLBACK SeekInput(voidpf, voidpf lpStream, ZPOS64_T nOffset, int nOrigin)
{
    auto* pInput = static_cast<CUnzipFileEx::CStdInFile*>(lpStream);
    const int nWhence = nOrigin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR
                        : nOrigin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                            : SEEK_SET;
    // The offset comes unsigned, and the cast restores a negative distance: 2^64 - 4 becomes -4.
    // minizip expects 0 for success, the reverse of Seek's bool.
    return pInput->Seek(static_cast<int64_t>(nOffset), nWhence) ? 0 : -1;
}

// minizip also calls this when unzOpen2_64 fails; because nothing is closed here, OpenEmptyArchive
// can still read the same input afterwards.
int ZCALLBACK CloseInput(voidpf, voidpf)
{
    return 0; // the reader closes its input itself
}

int ZCALLBACK TestInput(voidpf, voidpf)
{
    // No error state is reported; a failed read shows itself to minizip as a short count.
    return 0;
}

} // namespace

// ---- CStdInFile ----

CUnzipFileEx::CStdInFile::~CStdInFile()
{
    Close();
}

bool CUnzipFileEx::CStdInFile::Open(const char* lpszPath, bool bPreload)
{
    Close();
    if (!lpszPath)
        return false;
    snprintf(m_szPath, sizeof(m_szPath), "%s", lpszPath);
    m_pFile = clibOpenPrivateFile(m_szPath, "rb");
    if (!m_pFile)
        return false;
    // Preloading is only an attempt: if measuring or reading falls short, the input stays on the
    // FILE and Open still returns true.
    if (bPreload && fseeko(m_pFile, 0, SEEK_END) == 0) {
        const off_t nLength = ftello(m_pFile);
        rewind(m_pFile);
        if (nLength >= 0) {
            // A non-empty m_image is what switches the other methods to memory, so the extra byte
            // lets a preloaded file of length 0 count as open. The file's length is m_nLength, not
            // m_image.size().
            m_image.assign(static_cast<size_t>(nLength) + 1, 0);
            if (fread(m_image.data(), 1, static_cast<size_t>(nLength), m_pFile) == static_cast<size_t>(nLength)) {
                m_nLength = static_cast<uint64_t>(nLength);
                m_bLengthKnown = true;
                fclose(m_pFile);
                m_pFile = nullptr;
            } else {
                // A partly filled image left here would be taken for the whole file.
                m_image.clear();
                rewind(m_pFile);
            }
        }
    }
    return true;
}

uint32_t CUnzipFileEx::CStdInFile::Read(void* lpBuffer, uint32_t nLength)
{
    // Counts calls, including those that deliver nothing. Close does not reset it, so it runs on
    // across reopening.
    ++m_nReads;
    if (!m_image.empty()) {
        // Seek can leave the position past the end, so this test must precede the unsigned
        // subtraction. With length 100 and position 90, a request for 32 bytes yields 10 and the
        // next one 0.
        if (m_nPosition >= m_nLength)
            return 0;
        const uint64_t nCount = std::min<uint64_t>(nLength, m_nLength - m_nPosition);
        memcpy(lpBuffer, m_image.data() + m_nPosition, static_cast<size_t>(nCount));
        m_nPosition += nCount;
        return static_cast<uint32_t>(nCount);
    }
    if (!m_pFile)
        return 0;
    return static_cast<uint32_t>(fread(lpBuffer, 1, nLength, m_pFile));
}

void CUnzipFileEx::CStdInFile::SeekToOffset(uint64_t nOffset)
{
    Seek(static_cast<int64_t>(nOffset), SEEK_SET);
}

bool CUnzipFileEx::CStdInFile::Seek(int64_t nOffset, int nOrigin)
{
    if (!m_image.empty()) {
        const int64_t nBase = nOrigin == SEEK_CUR   ? static_cast<int64_t>(m_nPosition)
                              : nOrigin == SEEK_END ? static_cast<int64_t>(m_nLength)
                                                    : 0;
        // Only a target before the start is refused, leaving the position as it was. A target past
        // the end is accepted, as fseeko accepts it on a file.
        if (nBase + nOffset < 0)
            return false;
        m_nPosition = static_cast<uint64_t>(nBase + nOffset);
        return true;
    }
    return m_pFile && fseeko(m_pFile, static_cast<off_t>(nOffset), nOrigin) == 0;
}

uint64_t CUnzipFileEx::CStdInFile::Tell()
{
    if (!m_image.empty())
        return m_nPosition;
    if (!m_pFile)
        return 0;
    const off_t nPosition = ftello(m_pFile);
    return nPosition < 0 ? 0 : static_cast<uint64_t>(nPosition);
}

uint64_t CUnzipFileEx::CStdInFile::GetLength()
{
    if (m_bLengthKnown)
        return m_nLength;
    if (!m_pFile)
        return 0;
    // Measuring moves the FILE's position, so it is noted and put back for whoever is reading. The
    // length is then kept and later calls do not seek.
    const off_t nHere = ftello(m_pFile);
    if (fseeko(m_pFile, 0, SEEK_END) != 0)
        return 0;
    const off_t nLength = ftello(m_pFile);
    fseeko(m_pFile, nHere, SEEK_SET);
    if (nLength < 0)
        return 0;
    m_nLength = static_cast<uint64_t>(nLength);
    m_bLengthKnown = true;
    return m_nLength;
}

bool CUnzipFileEx::CStdInFile::Write(const void* lpData, uint32_t nLength)
{
    if (!m_image.empty()) {
        if (m_nPosition >= m_nLength)
            return false;
        const uint64_t nCount = std::min<uint64_t>(nLength, m_nLength - m_nPosition);
        memcpy(m_image.data() + m_nPosition, lpData, static_cast<size_t>(nCount));
        return nCount > 0;
    }
    return m_pFile && fwrite(lpData, 1, nLength, m_pFile) == nLength;
}

void CUnzipFileEx::CStdInFile::Close()
{
    if (m_pFile)
        fclose(m_pFile);
    m_pFile = nullptr;
    m_image.clear();
    // clear alone keeps the vector's capacity, which after a preload is the size of the whole
    // archive.
    m_image.shrink_to_fit();
    m_nPosition = 0;
    m_nLength = 0;
    m_bLengthKnown = false;
}

// ---- CUnzipFileEx ----

CUnzipFileEx::CUnzipFileEx(bool bTrackAllocations) : m_bTrackAllocations(bTrackAllocations) {}

// A constructor has no result to return, so a caller learns of a failed open from IsClosed or
// GetLastError.
CUnzipFileEx::CUnzipFileEx(const char* lpszPath) : m_bTrackAllocations(true)
{
    Open(lpszPath, false);
}

CUnzipFileEx::~CUnzipFileEx()
{
    Close();
}

bool CUnzipFileEx::Open(const char* lpszPath, bool bPreload)
{
    // An object that is already open is refused without an error code; Close has to come first.
    // The empty archive needs its own test, as it has neither a handle nor an open input.
    if (m_hZip || m_bEmptyArchive || !m_input.IsClosed())
        return false;
    if (!m_input.Open(lpszPath, bPreload)) {
        ThrowError(UNZ_ERRNO);
        return false;
    }
    zlib_filefunc64_def functions = {OpenInput, ReadInput, WriteInput, TellInput, SeekInput,
                                     CloseInput, TestInput, nullptr};
    // minizip looks for the end record in the last 65,535 bytes, as this reader must.
    m_hZip = unzOpen2_64(&m_input, &functions);
    if (!m_hZip && OpenEmptyArchive()) {
        // All that an empty archive offers is now in m_strEmptyComment. m_hZip stays null, so
        // calls that need an entry fail.
        m_input.Close();
        return true;
    }
    if (!m_hZip) {
        m_input.Close();
        ThrowError(UNZ_BADZIPFILE);
        return false;
    }
    // Sets m_lastLocated, where the first LocateFile starts walking. A failure here leaves its
    // code but does not fail the open.
    GoToFirstFile();
    return true;
}

bool CUnzipFileEx::OpenEmptyArchive()
{
    // The end record: signature, two disk numbers, two entry counts, directory size and offset (all 0 here), and
    // the comment's length, which must reach exactly to the end of the file.
    constexpr uint64_t kEndRecord = 22;
    const uint64_t nLength = m_input.GetLength();
    // The first test keeps the subtraction from wrapping; the second holds because the comment's
    // length has 16 bits, so the file has at most 22 + 65,535 = 65,557 bytes.
    if (nLength < kEndRecord || nLength - kEndRecord > 0xFFFF)
        return false;
    unsigned char record[kEndRecord];
    // minizip's search for an end record has moved the position.
    m_input.SeekToOffset(0);
    if (m_input.Read(record, sizeof record) != sizeof record || memcmp(record, "PK\5\6", 4) != 0)
        return false;
    for (size_t i = 4; i < 20; ++i)
        if (record[i] != 0)
            return false;
    // Little-endian: bytes 3 and 1 give 3 + 256 = 259, so the file must be exactly 281 bytes long.
    const uint64_t nComment = uint64_t(record[20]) | uint64_t(record[21]) << 8;
    if (nComment != nLength - kEndRecord)
        return false;
    std::string comment(static_cast<size_t>(nComment), '\0');
    // Reading the record left the position at 22, where the comment begins.
    if (nComment && m_input.Read(comment.data(), static_cast<uint32_t>(nComment)) != nComment)
        return false;
    // Set only after all checks, so a refused file leaves no trace of an empty archive.
    m_strEmptyComment = std::move(comment);
    m_bEmptyArchive = true;
    return true;
}

void CUnzipFileEx::Close()
{
    m_bEmptyArchive = false;
    m_strEmptyComment.clear();
    // The member goes first, since closing it needs the handle, and the handle goes before the
    // input it reads from. A CRC mismatch found here stays in m_nLastError.
    if (m_bFileOpen)
        CloseCurrentFile();
    if (m_hZip)
        unzClose(Zip(m_hZip));
    m_hZip = nullptr;
    m_input.Close();
}

// False, with pos untouched, when no archive is open or the cursor is on no valid entry.
bool CUnzipFileEx::CurrentPos(tagEntryPos& pos)
{
    unz64_file_pos filePos;
    if (!m_hZip || unzGetFilePos64(Zip(m_hZip), &filePos) != UNZ_OK)
        return false;
    pos = {filePos.pos_in_zip_directory, filePos.num_of_file};
    return true;
}

// Needs an open archive, which the callers check, and a position that CurrentPos took from it. An
// open member is closed even if the move then fails.
bool CUnzipFileEx::GoToPos(const tagEntryPos& pos)
{
    if (m_bFileOpen)
        CloseCurrentFile();
    unz64_file_pos filePos = {pos.nDirectoryOffset, pos.nEntry};
    const int nResult = unzGoToFilePos64(Zip(m_hZip), &filePos);
    if (nResult != UNZ_OK) {
        ThrowError(nResult);
        return false;
    }
    return true;
}

// False means either the end of the list or a failure; only a failure sets the error code.
bool CUnzipFileEx::Step(int (*pfnMove)(unzFile))
{
    if (!m_hZip)
        return false;
    if (m_bFileOpen)
        CloseCurrentFile();
    const int nResult = pfnMove(Zip(m_hZip));
    if (nResult != UNZ_OK && nResult != UNZ_END_OF_LIST_OF_FILE)
        ThrowError(nResult);
    return nResult == UNZ_OK;
}

bool CUnzipFileEx::GoToFirstFile()
{
    if (!Step(unzGoToFirstFile))
        return false;
    // Brings the start of the next directory walk back to the front.
    CurrentPos(m_lastLocated);
    return true;
}

bool CUnzipFileEx::GoToNextFile()
{
    return Step(unzGoToNextFile);
}

// Returns to where the directory walk stands: the first entry, the entry last found by walking, or
// where a fruitless walk stopped. A hit from the index does not change this place.
bool CUnzipFileEx::GoToLastLocateFile()
{
    return m_hZip && GoToPos(m_lastLocated);
}

bool CUnzipFileEx::IndexCurrent(std::string& name, tagEntryPos& pos)
{
    unz_file_info64 info;
    char szName[kNameBuffer];
    const int nResult = unzGetCurrentFileInfo64(Zip(m_hZip), &info, szName, sizeof(szName), nullptr, 0, nullptr, 0);
    if (nResult != UNZ_OK) {
        ThrowError(nResult);
        return false;
    }
    // minizip ends the name with a zero only if there is room: 255 bytes fit with it, 256 do not.
    if (info.size_filename >= kNameBuffer || !CurrentPos(pos))
        return false;
    name.assign(szName, info.size_filename);
    if (name.size() != strlen(name.c_str()))
        return false; // a name with a zero byte inside can never be asked for
    // If a name occurs twice, the position indexed last replaces the earlier one.
    m_index[name] = pos;
    return true;
}

bool CUnzipFileEx::LocateFile(const char* lpszName, bool)
{
    if (!lpszName || strlen(lpszName) >= kNameBuffer) {
        ThrowError(UNZ_PARAMERROR);
        return false;
    }
    tagEntryPos remembered;
    if (!m_hZip || !CurrentPos(remembered))
        return false;
    const auto found = m_index.find(lpszName);
    // A hit moves the cursor but not m_lastLocated, which marks how far the walk has come; moving
    // it back would repeat work, moving it ahead would skip entries.
    if (found != m_index.end())
        return GoToPos(found->second);
    if (m_bIndexComplete)
        return false;
    if (!GoToPos(m_lastLocated))
        return false;
    for (;;) {
        std::string name;
        tagEntryPos pos;
        if (IndexCurrent(name, pos) && StringFileNameCompare(name.c_str(), lpszName, true) == 0) {
            m_lastLocated = pos;
            return true;
        }
        // Called directly rather than through GoToNextFile, whose bool would not tell the end of
        // the list from an error. Only a true end may mark the index complete, or names behind a
        // broken entry would count as absent.
        const int nResult = unzGoToNextFile(Zip(m_hZip));
        if (nResult != UNZ_OK) {
            if (nResult == UNZ_END_OF_LIST_OF_FILE)
                m_bIndexComplete = true;
            else
                ThrowError(nResult);
            CurrentPos(m_lastLocated);
            // A miss puts the cursor back on the caller's entry, but a member that was open before
            // the walk is now closed.
            GoToPos(remembered);
            return false;
        }
    }
}

void CUnzipFileEx::create_map_file_info()
{
    tagEntryPos remembered;
    if (!m_hZip || !CurrentPos(remembered))
        return;
    // Moves the cursor without GoToFirstFile, so m_lastLocated keeps its place. The loop ends
    // alike at the end and on an error, so m_bIndexComplete is not set and a later miss still
    // walks.
    if (unzGoToFirstFile(Zip(m_hZip)) == UNZ_OK) {
        do {
            std::string name;
            tagEntryPos pos;
            IndexCurrent(name, pos);
        } while (unzGoToNextFile(Zip(m_hZip)) == UNZ_OK);
    }
    GoToPos(remembered);
}

bool CUnzipFileEx::GetCurrentFileInfo(tagUnzFileInfo* lpInfo, char* lpszName, uint32_t nNameSize, void* lpExtra,
                                      uint32_t nExtraSize, char* lpszComment, uint32_t nCommentSize)
{
    if (!m_hZip)
        return false;
    unz_file_info64 info;
    // The text buffers get a closing zero only when they are longer than the text, so nNameSize
    // must exceed the name's length for a C string.
    const int nResult = unzGetCurrentFileInfo64(Zip(m_hZip), &info, lpszName, nNameSize, lpExtra, nExtraSize,
                                                lpszComment, nCommentSize);
    if (nResult != UNZ_OK) {
        ThrowError(nResult);
        return false;
    }
    if (lpInfo) {
        lpInfo->version = static_cast<uint32_t>(info.version);
        lpInfo->version_needed = static_cast<uint32_t>(info.version_needed);
        lpInfo->flag = static_cast<uint32_t>(info.flag);
        lpInfo->compression_method = static_cast<uint32_t>(info.compression_method);
        lpInfo->dosDate = static_cast<uint32_t>(info.dosDate);
        lpInfo->crc = static_cast<uint32_t>(info.crc);
        lpInfo->compressed_size = info.compressed_size;
        lpInfo->uncompressed_size = info.uncompressed_size;
        lpInfo->size_filename = static_cast<uint32_t>(info.size_filename);
        lpInfo->size_file_extra = static_cast<uint32_t>(info.size_file_extra);
        lpInfo->size_file_comment = static_cast<uint32_t>(info.size_file_comment);
        lpInfo->disk_num_start = static_cast<uint32_t>(info.disk_num_start);
        lpInfo->internal_fa = static_cast<uint32_t>(info.internal_fa);
        lpInfo->external_fa = static_cast<uint32_t>(info.external_fa);
        struct tm date = {};
        date.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
        date.tm_min = static_cast<int>(info.tmu_date.tm_min);
        date.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
        date.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
        date.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
        // minizip gives the full year and struct tm counts from 1900: 2024 becomes 124. The month
        // is already 0 to 11 in both.
        date.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
        // Lets mktime decide whether daylight saving applied, as a DOS time does not record it.
        date.tm_isdst = -1;
        lpInfo->tmu_date = mktime(&date);
    }
    return true;
}

// 0 stands for an empty member as well as for a failure; GetCurrentFileInfo tells them apart.
uint32_t CUnzipFileEx::GetCurrentFileLen()
{
    tagUnzFileInfo info;
    return GetCurrentFileInfo(&info) ? static_cast<uint32_t>(info.uncompressed_size) : 0;
}

bool CUnzipFileEx::OpenCurrentFile()
{
    if (!m_hZip) {
        ThrowError(UNZ_PARAMERROR);
        return false;
    }
    if (m_bFileOpen)
        CloseCurrentFile();
    // minizip would hand out other methods (bzip2) as raw bytes; only stored and deflated members are read.
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(Zip(m_hZip), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        (info.compression_method != 0 && info.compression_method != Z_DEFLATED)) {
        ThrowError(UNZ_BADZIPFILE);
        return false;
    }
    const int nResult = unzOpenCurrentFile(Zip(m_hZip));
    if (nResult != UNZ_OK) {
        ThrowError(nResult);
        return false;
    }
    m_bFileOpen = true;
    return true;
}

int CUnzipFileEx::ReadCurrentFile(void* lpBuffer, uint32_t nLength)
{
    if (!m_bFileOpen) {
        ThrowError(UNZ_PARAMERROR);
        return -1;
    }
    if (!lpBuffer || !nLength)
        return 0;
    // minizip drops the count of what it produced when inflate fails; its running total still has it.
    const ZPOS64_T nBefore = unztell64(Zip(m_hZip));
    const int nResult = unzReadCurrentFile(Zip(m_hZip), lpBuffer, nLength);
    if (nResult >= 0)
        return nResult;
    ThrowError(nResult);
    // If the total stood at 5,000 and is 5,300 after the failure, 300 bytes are returned as valid.
    // The error code is then the only sign of damage, so a caller must check it as well as the
    // count.
    const ZPOS64_T nProduced = unztell64(Zip(m_hZip)) - nBefore;
    return nProduced > 0 ? static_cast<int>(nProduced) : -1;
}

bool CUnzipFileEx::CloseCurrentFile()
{
    if (!m_bFileOpen)
        return false;
    // Cleared before the call so that a failed close is not tried again. minizip compares the CRC
    // here, and only if the member was read to its end, so a false result can condemn data already
    // delivered.
    m_bFileOpen = false;
    const int nResult = unzCloseCurrentFile(Zip(m_hZip));
    if (nResult != UNZ_OK) {
        ThrowError(nResult);
        return false;
    }
    return true;
}

int64_t CUnzipFileEx::Tell()
{
    if (!m_bFileOpen) {
        ThrowError(UNZ_PARAMERROR);
        return -1;
    }
    return static_cast<int64_t>(unztell64(Zip(m_hZip)));
}

bool CUnzipFileEx::IsEOF()
{
    if (!m_bFileOpen) {
        ThrowError(UNZ_PARAMERROR);
        // True without an open member, so a loop that reads until the end stops.
        return true;
    }
    return unzeof(Zip(m_hZip)) == 1;
}

int CUnzipFileEx::GetLocalExtrafield(void* lpBuffer, uint32_t nLength)
{
    if (!m_bFileOpen) {
        ThrowError(UNZ_PARAMERROR);
        return -1;
    }
    // With a null buffer minizip returns the size of the field instead of copying it, so a caller
    // can ask first and then allocate.
    return unzGetLocalExtrafield(Zip(m_hZip), lpBuffer, lpBuffer ? nLength : 0);
}

bool CUnzipFileEx::GetGlobalInfo(tagUnzGlobalInfo* lpInfo)
{
    if (m_bEmptyArchive && lpInfo) {
        lpInfo->number_entry = 0;
        lpInfo->size_comment = static_cast<uint32_t>(m_strEmptyComment.size());
        return true;
    }
    unz_global_info64 info;
    if (!m_hZip || !lpInfo || unzGetGlobalInfo64(Zip(m_hZip), &info) != UNZ_OK)
        return false;
    lpInfo->number_entry = info.number_entry;
    lpInfo->size_comment = static_cast<uint32_t>(info.size_comment);
    return true;
}

int CUnzipFileEx::GetGlobalComment(char* lpszComment, uint32_t nSize)
{
    if (m_bEmptyArchive && lpszComment) {
        const uint32_t nCount = std::min<uint32_t>(nSize, static_cast<uint32_t>(m_strEmptyComment.size()));
        memcpy(lpszComment, m_strEmptyComment.data(), nCount);
        // A 5-byte comment in a 6-byte buffer gets its zero at index 5; in a 5-byte buffer it gets
        // none, so the returned count must be used.
        if (nCount < nSize)
            lpszComment[nCount] = 0;
        return static_cast<int>(nCount);
    }
    if (!m_hZip || !lpszComment)
        return 0;
    const int nResult = unzGetGlobalComment(Zip(m_hZip), lpszComment, nSize);
    if (nResult < 0) {
        ThrowError(nResult);
        return 0;
    }
    return nResult;
}

// Both names must be non-null. "A.txt" and "a.txt" differ whatever the flag says.
int CUnzipFileEx::StringFileNameCompare(const char* lpszFirst, const char* lpszSecond, bool)
{
    return strcmp(lpszFirst, lpszSecond); // exact bytes: names never match by collation
}
