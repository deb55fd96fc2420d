#include "SessionManager/DataService_FW/VOVFileCache.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/DataService_FW/ServiceFolders.h"

#include <cctype>
#include <cstdio>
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

} // namespace

std::string& CVOVFileCache::GetVOVData(const std::string& path, std::atomic<bool>& bInvalid)
{
    if (bInvalid.exchange(false)) {
        CORE_LOG(XLOG_INFO, "重置所有缓存数据");
        m_contents.clear();
    }
    std::string& content = m_contents[path];
    if (!content.empty())
        return content;
    if (!IsListPath(path)) {
        ReadWholeFile(content, path.c_str());
        return content;
    }
    std::string read;
    for (const std::string& variant : {WithBaseNameCase(path, true), path, WithBaseNameCase(path, false)}) {
        if (ReadWholeFile(content, variant.c_str()) && !content.empty()) {
            read = variant;
            break;
        }
    }
    const std::string original = content;
    if (KeepWholeListLines(content)) {
        // Junk or a cut entry: the file as it was is kept for the user before the whole lines replace it.
        const std::string aside = clibSetFileAside(read.c_str());
        CORE_LOG(XLOG_WARN, "自选股文件(%s)有无法读取的内容, 已另存为 %s", read.c_str(),
                 aside.empty() ? "-" : aside.c_str());
        if (aside.empty())
            return content; // not replaced while its bytes could not be kept
    }
    if (content != original)
        WriteWholeFile(path, content);
    return content;
}

void CVOVFileCache::Drop(const std::string& path)
{
    m_contents.erase(path);
}

void CVOVFileCache::Clear()
{
    m_contents.clear();
}

bool CVOVFileCache::WriteWholeFile(const std::string& path, const std::string& bytes)
{
    // Written beside the file, flushed and renamed over it, so that a failed write never leaves half a list.
    return clibReplaceFile(path.c_str(), bytes.data(), bytes.size(), kUserFileMode);
}
