// Cache and cookie fields: values carried from answers to later requests.
#include "ix/CIXCommon.h"

#include <cstdlib>
#include <cstring>
#include <string>

bool CIXCommon::AppendCookieRecord(unsigned short wID, const unsigned char* lpValue, unsigned short wLength,
                                   const char* lpszBadLayout, const char* lpszDuplicate, const char* lpszNoRoom)
{
    uint32_t offset = 0;
    while (offset < m_dwCookieBufUsed) {
        if (m_dwCookieBufUsed - offset < 4)
            return ReportIXError("%s", lpszBadLayout);
        uint16_t id;
        uint16_t length;
        memcpy(&id, m_pCookieBuf + offset, 2);
        memcpy(&length, m_pCookieBuf + offset + 2, 2);
        if (uint64_t{offset} + 4 + length > m_dwCookieBufUsed)
            return ReportIXError("%s", lpszNoRoom);
        if (id == wID)
            return ReportIXError("%s", lpszDuplicate);
        offset += 4u + length;
    }
    if (uint64_t{m_dwCookieBufUsed} + 4 + wLength > m_dwCookieBufMax)
        return ReportIXError("%s", lpszNoRoom);
    memcpy(m_pCookieBuf + m_dwCookieBufUsed, &wID, 2);
    memcpy(m_pCookieBuf + m_dwCookieBufUsed + 2, &wLength, 2);
    if (wLength)
        memcpy(m_pCookieBuf + m_dwCookieBufUsed + 4, lpValue, wLength);
    m_dwCookieBufUsed += 4u + wLength;
    return true;
}

bool CIXCommon::SaveCookiesFields()
{
    if (!IsReadingSide() || (m_dwOpenMode & IXTODO_MODE_MASK) != IXTODO_READ)
        return ReportIXError("CIXCommon::SaveCookiesFields:当前数据集禁止读取");
    if ((m_dwPkgOpt & 0xE0) != 0x20)
        return ReportIXError("CIXCommon::SaveCookiesFields:对应类型的数据集不支持该方法");
    if (!m_pCache && !m_pCookieBuf)
        return ReportIXError("CIXCommon::SaveCookiesFields:缓存实例或缓冲区为空");
    char text[2049];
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
            const std::string value = entry.substr(equal + 1);
            const unsigned short length = static_cast<unsigned short>(value.size());
            unsigned char* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(value.data()));
            if (m_pCache && !m_pCache->SetCacheItemAsBinary(id, bytes, length))
                return ReportIXError("CIXCommon::SaveCookiesFields:保存缓存字典失败");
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
