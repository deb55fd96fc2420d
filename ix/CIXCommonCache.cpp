// Cache and cookie fields: values carried from answers to later requests.
#include "ix/CIXCommon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The largest value carried from an answer into a request.
constexpr unsigned short kMaxCachedValue = 8194;

// A walk ends with kShortTail when fewer than the four header bytes are left, and with kPastEnd
// when a record's length runs beyond the used part.
enum { kRecordsOk, kShortTail, kPastEnd };

// Walks the records of a cookie buffer (id u16, length u16, the bytes) until visit returns false.
template <class Visit>
int WalkCookieRecords(const unsigned char* lpBuffer, uint32_t nUsed, Visit visit)
{
    // A value of 3 bytes makes a record of 7, so the next header is looked for at offset 7. A
    // visit that returns false also ends in kRecordsOk, and the records after that point go
    // unchecked.
    uint32_t offset = 0;
    while (offset < nUsed) {
        if (nUsed - offset < 4)
            return kShortTail;
        uint16_t id;
        uint16_t length;
        memcpy(&id, lpBuffer + offset, 2);
        memcpy(&length, lpBuffer + offset + 2, 2);
        // The sum is taken in 64 bits because a 32-bit one could wrap and let an overlong record
        // pass.
        if (uint64_t{offset} + 4 + length > nUsed)
            return kPastEnd;
        if (!visit(id, lpBuffer + offset + 4, length))
            break;
        offset += 4u + length;
    }
    return kRecordsOk;
}

} // namespace

// Adds one record at the end of the used part. The walk, the duplicate test and the room test come
// before the first write, so a refused record leaves the buffer and its used count as they were.
bool CIXCommon::AppendCookieRecord(unsigned short wID, const unsigned char* lpValue, unsigned short wLength,
                                   const char* lpszBadLayout, const char* lpszDuplicate, const char* lpszNoRoom)
{
    bool duplicate = false;
    const int walk = WalkCookieRecords(m_pCookieBuf, m_dwCookieBufUsed, [&](uint16_t id, const unsigned char*, uint16_t) {
        duplicate = id == wID;
        return !duplicate;
    });
    if (walk != kRecordsOk)
        return ReportIXError("%s", walk == kShortTail ? lpszBadLayout : lpszNoRoom);
    if (duplicate)
        return ReportIXError("%s", lpszDuplicate);
    // With 10 bytes used and a maximum of 20, a value of 6 bytes just fits (10 + 4 + 6), and one
    // of 7 is refused.
    if (uint64_t{m_dwCookieBufUsed} + 4 + wLength > m_dwCookieBufMax)
        return ReportIXError("%s", lpszNoRoom);
    memcpy(m_pCookieBuf + m_dwCookieBufUsed, &wID, 2);
    memcpy(m_pCookieBuf + m_dwCookieBufUsed + 2, &wLength, 2);
    if (wLength)
        memcpy(m_pCookieBuf + m_dwCookieBufUsed + 4, lpValue, wLength);
    m_dwCookieBufUsed += 4u + wLength;
    return true;
}

// Splits the cookie text at '&' and stores the entries by number, so "12=abc&7=" gives ID 12 the
// bytes abc and ID 7 an empty value. Entries stored before a failure stay stored.
bool CIXCommon::SaveCookiesFields()
{
    if (!IsReadingSide() || (m_dwOpenMode & IXTODO_MODE_MASK) != IXTODO_READ)
        return ReportIXError("CIXCommon::SaveCookiesFields:当前数据集禁止读取");
    if ((m_dwPkgOpt & 0xE0) != 0x20)
        return ReportIXError("CIXCommon::SaveCookiesFields:对应类型的数据集不支持该方法");
    if (!m_pCache && !m_pCookieBuf)
        return ReportIXError("CIXCommon::SaveCookiesFields:缓存实例或缓冲区为空");
    char text[2049];
    // A failed GetCookies counts as no cookies: the loop is skipped and the method succeeds.
    if (!GetCookies(text, sizeof(text)))
        text[0] = 0;
    const std::string cookies = text;
    size_t at = 0;
    while (at <= cookies.size() && !cookies.empty()) {
        size_t amp = cookies.find('&', at);
        if (amp == std::string::npos)
            amp = cookies.size();
        const std::string entry = cookies.substr(at, amp - at);
        at = amp + 1;
        const size_t equal = entry.find('=');
        if (equal != std::string::npos) {
            const unsigned short id = static_cast<unsigned short>(atol(entry.c_str()));
            // Cut at the first '=', so a later one stays in the value: "7=a=b" gives a=b.
            const std::string value = entry.substr(equal + 1);
            const unsigned short length = static_cast<unsigned short>(value.size());
            unsigned char* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(value.data()));
            if (m_pCache && !m_pCache->SetCacheItemAsBinary(id, bytes, length))
                return ReportIXError("CIXCommon::SaveCookiesFields:保存缓存字典失败");
            // The buffer refuses an ID it already holds, so a number repeated in the text, or left
            // there by an earlier call of this method or SaveCacheFields, ends the save.
            if (m_pCookieBuf &&
                !AppendCookieRecord(id, bytes, length, "CIXCommon::SaveCookiesFields:缓存结构异常",
                                    "CIXCommon::SaveCookiesFields:缓存字段ID重复",
                                    "CIXCommon::SaveCookiesFields:缓存结构异常"))
                return false;
        }
        if (amp >= cookies.size())
            break;
    }
    return true;
}

// Copies the columns marked with Cacheflag into the stores that are present. Columns are walked by
// index but stored under FieldID, the key by which SetCacheAndCookiesItems looks them up later. A
// failure midway keeps what was stored before it.
bool CIXCommon::SaveCacheFields()
{
    if ((m_dwOpenMode & IXTODO_MODE_MASK) != IXTODO_READ)
        return ReportIXError("CIXCommon::SaveCacheFields:当前数据集禁止读取");
    if ((m_dwPkgOpt & 0xE0) != 0x20)
        return ReportIXError("CIXCommon::SaveCacheFields:对应类型的数据集不支持该方法");
    if (!m_pCache && !m_pCookieBuf)
        return ReportIXError("CIXCommon::SaveCacheFields:缓存实例或缓冲区为空");
    const unsigned short columns = GetFieldNum();
    std::vector<unsigned char> value(kMaxCachedValue);
    for (unsigned short e = 0; e < columns; ++e) {
        const tagFIELDINFO* info = GetFieldInfoAt(e);
        if (!info || !info->Cacheflag)
            continue;
        unsigned short length = 0;
        if (!GetItemRawBinaryValueByExtIndex(e, kMaxCachedValue, value.data(), length, false, false, IX_NOLINE,
                                             false))
            return ReportIXError("CIXCommon::SaveCacheFields:读取字段失败");
        const unsigned short id = info->FieldID;
        if (m_pCache && !m_pCache->SetCacheItemAsBinary(id, value.data(), length))
            return ReportIXError("CIXCommon::SaveCacheFields:保存缓存字段失败");
        if (m_pCookieBuf && !AppendCookieRecord(id, value.data(), length, "CIXCommon::SaveCacheFields:缓存结构错误",
                                                "CIXCommon::SaveCacheFields:缓存字段重复",
                                                "CIXCommon::SaveCacheFields:缓存字段异常"))
            return false;
    }
    return true;
}

// Works in two passes: the first gathers the IDs to send, without repeats, and the second fetches
// a value for each and sets it in this dataset. Items set before a failure are not taken back
// here.
bool CIXCommon::SetCacheAndCookiesItems()
{
    if (m_dwFatalError)
        return ReportIXError("CIXCommon::SetCacheAndCookiesItems:数据集对象已经存在一个致命错误");
    if ((m_dwOpenMode & IXTODO_MODE_MASK) != IXTODO_WRITE) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::SetCacheAndCookiesItems:数据集禁止写入");
    }
    // The whole upper nibble is compared here, while the 0xE0 mask of the two saving methods
    // leaves bit 0x10 out and so accepts both 0x20 and 0x30.
    if ((m_dwPkgOpt & 0xF0) != IXPKGOPT_KIND_NODE) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::SetCacheAndCookiesItems:对应类型的数据集不支持该方法");
    }
    if (!m_pCache && !m_pCookieBuf)
        return ReportIXError("CIXCommon::SetCacheAndCookiesItems:缓存实例或缓冲区为空");
    const char* const kBadBuffer = "CIXCommon::SetCacheAndCookiesItems:缓存缓冲区异常";
    const char* const kTooMany = "CIXCommon::SetCacheAndCookiesItems:缓存字段太多";

    std::vector<unsigned short> ids;
    // Returns false just for a new ID when the list is full; one already listed is accepted even
    // then. The repeat test is needed because the saving methods put the same ID into both stores
    // when both are present.
    auto collect = [&](unsigned short id) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            return true;
        if (ids.size() >= IX_MAX_FIELDS)
            return false;
        ids.push_back(id);
        return true;
    };
    // When HasVerLines() is false the dictionary decides which IDs are wanted; otherwise whatever
    // the stores hold is taken.
    if (!HasVerLines()) {
        // Fields from the dictionary: only the columns that ask to be cached.
        const unsigned short columns = GetFieldNum();
        for (unsigned short e = 0; e < columns; ++e) {
            const tagFIELDINFO* info = GetFieldInfoAt(e);
            if (info && info->Cacheflag && !collect(info->FieldID))
                return ReportIXError("%s", kTooMany);
        }
    } else {
        if (m_pCache) {
            for (POSITION pos = m_pCache->GetFirstCachePosition(); pos;) {
                if (!collect(m_pCache->GetNextCache(pos)))
                    return ReportIXError("%s", kTooMany);
            }
        }
        if (m_pCookieBuf) {
            // A walk stopped by the visitor also returns kRecordsOk, so this flag is what tells a
            // full list from a finished walk.
            bool full = false;
            const int walk =
                WalkCookieRecords(m_pCookieBuf, m_dwCookieBufUsed, [&](uint16_t id, const unsigned char*, uint16_t) {
                    full = !collect(id);
                    return !full;
                });
            if (walk != kRecordsOk)
                return ReportIXError("%s", kBadBuffer);
            if (full)
                return ReportIXError("%s", kTooMany);
        }
    }

    std::vector<unsigned char> value(kMaxCachedValue);
    for (unsigned short id : ids) {
        unsigned short length = 0;
        // Stays null when neither store yields the ID, which is then skipped without an error. An
        // empty record still gives a pointer, just past its header, so it is set as an empty
        // value.
        const unsigned char* bytes = nullptr;
        if (m_pCache && m_pCache->GetCacheItemAsBinary(id, kMaxCachedValue, value.data(), &length)) {
            bytes = value.data();
        } else if (m_pCookieBuf) {
            const int walk = WalkCookieRecords(m_pCookieBuf, m_dwCookieBufUsed,
                                               [&](uint16_t recordID, const unsigned char* data, uint16_t recordLength) {
                                                   if (recordID != id)
                                                       return true;
                                                   // Points into the cookie buffer itself, without a
                                                   // copy, so the buffer must stay unchanged until the
                                                   // item is set.
                                                   bytes = data;
                                                   length = recordLength;
                                                   return false;
                                               });
            if (walk != kRecordsOk)
                return ReportIXError("%s", kBadBuffer);
            // A buffer record has not passed through the capacity given to the cache call, so its
            // size is limited here.
            if (bytes && length >= kMaxCachedValue)
                return ReportIXError("%s", kTooMany);
        }
        if (!bytes)
            continue;
        if (!SetItemRawBinaryValueByID(id, bytes, length, false, false, false))
            return false;
    }
    return true;
}
