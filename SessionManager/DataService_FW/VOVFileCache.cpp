#include "SessionManager/DataService_FW/VOVFileCache.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/DataService_FW/ServiceFolders.h"
#include "rorezavo/sidefile.h"
#include "rorezavo/userfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsListPath(const std::string& path)
{
    return path.find(".blk") != std::string::npos || path.find(".BLK") != std::string::npos;
}

// The path with the base name (after the last separator, before the last dot) in upper or lower case.
std::string WithBaseNameCase(const std::string& path, bool bUpper)
{
    const size_t slash = path.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t end = path.rfind('.');
    if (end == std::string::npos || end < start)
        end = path.size();
    std::string result = path;
    for (size_t i = start; i < end; ++i)
        result[i] = static_cast<char>(bUpper ? std::toupper(static_cast<unsigned char>(result[i]))
                                             : std::tolower(static_cast<unsigned char>(result[i])));
    return result;
}

// The file's bytes. A pipe, a device or a folder in its place is not read (it could block for ever) and is told;
// writes refuse to replace it, so it stays where it is.
bool ReadStockFile(std::string& content, const std::string& path)
{
    if (ReadWholeFile(content, path.c_str()))
        return true;
    if (errno == CLIB_ENOTREGULAR || errno == EISDIR)
        CORE_LOG(XLOG_ERR, "自选股文件(%s)不是普通文件, 未读取", path.c_str());
    return false;
}

bool IsGroupFilePath(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "blocknew.cfg") == 0;
}

// Whether both names lead to one file now (device and inode).
bool SameFile(const std::string& first, const std::string& second)
{
    struct stat a{};
    struct stat b{};
    return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

} // namespace

std::string& CVOVFileCache::GetVOVData(const std::string& path, std::atomic<bool>& bInvalid, int* pnSaveError)
{
    if (pnSaveError)
        *pnSaveError = 0;
    if (bInvalid.exchange(false)) {
        CORE_LOG(XLOG_INFO, "重置所有缓存数据");
        m_contents.clear();
        m_unsaved.clear();
    }
    std::string& content = m_contents[path];
    // A cleaned list not yet written is the cache's alone: reading the file again would find the garbled one.
    if (!content.empty() || m_unsaved.count(path))
        return content;
    if (!IsListPath(path)) {
        ReadStockFile(content, path);
        // A group file that ends inside a record was cut: its whole records are kept, its bytes set aside.
        if (!IsGroupFilePath(path) || content.size() % kGroupRecordSize == 0)
            return content;
        content.resize(GroupRecordCount(content) * kGroupRecordSize);
        SaveCleaned(path, path, content, pnSaveError);
        return content;
    }
    std::string read;
    for (const std::string& variant : {WithBaseNameCase(path, true), path, WithBaseNameCase(path, false)}) {
        if (ReadStockFile(content, variant) && !content.empty()) {
            read = variant;
            break;
        }
    }
    const std::string original = content;
    if (!KeepWholeListLines(content)) {
        // Only line ends or forms differ (a last line had none, a line its blanks): the same entries, written back
        // as the lists write them.
        if (content != original)
            WriteWholeFile(path, content);
        return content;
    }
    SaveCleaned(path, read, content, pnSaveError);
    return content;
}

void CVOVFileCache::SaveCleaned(const std::string& path, const std::string& read, const std::string& content,
                                int* pnSaveError)
{
    // Junk or a cut entry: the file stays on disk as it was until its whole part is written, and that is written
    // only once a copy of it is kept for the user. Moving it aside first would leave nothing readable in its place
    // when the write then fails (a full disk).
    m_unsaved[path] = tagUnsaved{read, false};
    if (!Write(path, content)) {
        const int nError = errno ? errno : EIO;
        CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "写文件失败(%s)", path.c_str());
        if (pnSaveError)
            *pnSaveError = nError;
    }
}

void CVOVFileCache::Drop(const std::string& path)
{
    m_contents.erase(path);
    m_unsaved.erase(path);
}

void CVOVFileCache::Clear()
{
    m_contents.clear();
    m_unsaved.clear();
}

bool CVOVFileCache::Write(const std::string& path, const std::string& bytes)
{
    const auto unsaved = m_unsaved.find(path);
    if (unsaved != m_unsaved.end() && !unsaved->second.bKept) {
        const std::string& read = unsaved->second.read;
        const std::string aside = clibCopyFileAside(read.c_str());
        const int nError = errno ? errno : EIO;
        // Logged at the default level, as every file set aside is.
        if (aside.empty()) {
            CORE_LOG(XLOG_ERR, "自选股文件(%s)有无法读取的内容, 无法另存", read.c_str());
            errno = nError;
            return false; // not replaced while its bytes could not be kept
        }
        CORE_LOG(XLOG_ERR, "自选股文件(%s)有无法读取的内容, 已另存为 %s", read.c_str(), aside.c_str());
        unsaved->second.bKept = true;
    }
    if (!WriteWholeFile(path, bytes))
        return false;
    if (unsaved != m_unsaved.end()) {
        // The list read under another case of its name would be read again before the one written; on a file
        // system that ignores case (or through a link) both names are the file just written, which stays.
        if (unsaved->second.read != path && !SameFile(unsaved->second.read, path))
            unlink(unsaved->second.read.c_str());
        m_unsaved.erase(unsaved);
    }
    return true;
}

bool CVOVFileCache::WriteWholeFile(const std::string& path, const std::string& bytes)
{
    // Written beside the file, flushed and renamed over it, so that a failed write never leaves half a list.
    return clibReplaceFile(path.c_str(), bytes.data(), bytes.size(), kUserFileMode);
}
