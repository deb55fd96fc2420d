// Item values: setters of request rows (by id or key, columns added on demand), adders of answer rows, typed
// getters, and the column lookups.
#include "ix/CIXCommon.h"

#include "ix/IXCodec.h"
#include "ix/ixlib.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxTextValue = 65535; // a text of this many bytes or more cannot be stored
constexpr unsigned short kNoColumn = 0xFFFF;

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Lookups

unsigned short CIXCommon::FindExtIndexByID(unsigned short wID) const
{
    for (int e = 0; e < m_wFieldNum; ++e) {
        if (m_aFieldRefs[e].FieldID == wID)
            return static_cast<unsigned short>(e);
    }
    return kNoColumn;
}

unsigned short CIXCommon::FindExtIndexByKey(const char* lpszKey) const
{
    if (!lpszKey)
        return kNoColumn;
    for (int e = 0; e < m_wFieldNum; ++e) {
        if (m_apFieldKeys[e] && strcasecmp(m_apFieldKeys[e], lpszKey) == 0)
            return static_cast<unsigned short>(e);
    }
    return kNoColumn;
}

const tagFIELDINFO* CIXCommon::GetFieldInfoAt(unsigned short wIndex) const
{
    if (!m_bStructCreated || wIndex >= m_wFieldNum || wIndex >= m_aFieldInfos.m_nCount)
        return nullptr;
    return &m_aFieldInfos[wIndex];
}

const tagFIELDINFO* CIXCommon::GetFieldInfoByID(unsigned short wID) const
{
    const unsigned short index = FindExtIndexByID(wID);
    return index == kNoColumn ? nullptr : GetFieldInfoAt(index);
}

// ---------------------------------------------------------------------------------------------------------------
// Setters

bool CIXCommon::OpenRowForColumn(const char* lpszOperation, const char* lpszFailure)
{
    if (m_bLineOpen)
        return true;
    if (!InitLineStruct())
        return ReportIXError("CIXCommon::%s:%s", lpszOperation, lpszFailure);
    return true;
}

bool CIXCommon::SetItemRawBinaryValueByID(unsigned short wID, const unsigned char* lpValue, unsigned short wLength,
                                          bool bEncrypt, bool bBase64, bool bCodePage)
{
    if (m_dwFatalError)
        return ReportIXError("CIXCommon::SetItemRawBinaryValueByID:数据集对象已经存在一个致命错误");
    if (wID == 0) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::SetItemRawBinaryValueByID:字段ID为0");
    }
    if ((m_dwOpenMode & IXTODO_MODE_MASK) != IXTODO_WRITE) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::SetItemRawBinaryValueByID:数据集禁止写入");
    }
    if ((m_dwPkgOpt & IXPKGOPT_KIND_MASK) != IXPKGOPT_KIND_NODE) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::SetItemRawBinaryValueByID:对应类型的数据集不支持该方法");
    }
    unsigned short index = FindExtIndexByID(wID);
    if (index != kNoColumn) {
        if (!OpenRowForColumn("SetItemRawBinaryValueByID", "初始化行失败"))
            return false;
    } else {
        if (!(m_dwPkgOpt & IXPKGOPT_DYNSTRUCT) || m_dwLineOffset != 0 || m_wFieldNum >= IX_MAX_FIELDS) {
            m_dwCommonError = IXERR_NOFIELD;
            return ReportIXError("CIXCommon::SetItemRawBinaryValueByID:字段不存在");
        }
        // The existing columns' places come first, so that the new value lands in its own place.
        if (m_wFieldNum && !OpenRowForColumn("SetItemRawBinaryValueByID", "初始化行失败"))
            return false;
        index = m_wFieldNum;
        m_aFieldRefs[index] = tagFIELDREF{0, wID, 0};
        m_apFieldKeys[index] = nullptr;
        m_awPhyIndex[index] = index;
        m_awExtIndex[index] = index;
        m_wFieldNum = static_cast<uint16_t>(index + 1);
        m_bLineOpen = 1;
        if (HasVerLines()) {
            const unsigned char bar = '|';
            if (!EnsureBuffer(m_dwUsedLen + 2)) {
                m_dwFatalError = IXFATAL_OVERFLOW;
                return ReportIXError("CIXCommon::SetItemRawBinaryValueByID:缓冲区不足");
            }
            m_pBuffer[m_dwUsedLen++] = bar;
            m_pBuffer[m_dwUsedLen] = 0;
        }
    }
    return SetItemRawBinaryValueByExtIndex(index, lpValue, wLength, bEncrypt, bBase64, bCodePage);
}

bool CIXCommon::SetItemRawBinaryValueByKey(const char* lpszKey, const unsigned char* lpValue, unsigned short wLength,
                                           bool bEncrypt, bool bBase64, bool bCodePage)
{
    if (!lpszKey) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::SetItemRawBinaryValueByKey:参数不正确");
    }
    if (m_dwFatalError)
        return ReportIXError("CIXCommon::SetItemRawBinaryValueByKey:数据集对象已经存在一个致命错误");
    if ((m_dwOpenMode & IXTODO_MODE_MASK) != IXTODO_WRITE) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::SetItemRawBinaryValueByKey:数据集禁止写入");
    }
    if ((m_dwPkgOpt & IXPKGOPT_KIND_MASK) != IXPKGOPT_KIND_NODE || !(m_dwPkgOpt & IXPKGOPT_FIELDNAMES)) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::SetItemRawBinaryValueByKey:对应类型的数据集不支持该方法");
    }
    unsigned short index = FindExtIndexByKey(lpszKey);
    if (index != kNoColumn) {
        if (!OpenRowForColumn("SetItemRawBinaryValueByKey", "字段初始化失败"))
            return false;
    } else {
        const size_t keyLength = strlen(lpszKey) + 1;
        if (!(m_dwPkgOpt & IXPKGOPT_DYNSTRUCT) || m_dwLineOffset != 0 || m_wFieldNum >= IX_MAX_FIELDS ||
            m_dwKeyPoolUsed + keyLength > IX_KEYPOOL_SIZE) {
            m_dwCommonError = IXERR_NOFIELD;
            return ReportIXError("CIXCommon::SetItemRawBinaryValueByKey:字段太多");
        }
        if (m_wFieldNum && !OpenRowForColumn("SetItemRawBinaryValueByKey", "字段初始化失败"))
            return false;
        index = m_wFieldNum;
        memcpy(m_achKeyPool + m_dwKeyPoolUsed, lpszKey, keyLength);
        m_apFieldKeys[index] = m_achKeyPool + m_dwKeyPoolUsed;
        m_dwKeyPoolUsed += static_cast<uint32_t>(keyLength);
        m_aFieldRefs[index] = tagFIELDREF{0, static_cast<uint16_t>(index + 1), 0};
        m_awPhyIndex[index] = index;
        m_awExtIndex[index] = index;
        m_wFieldNum = static_cast<uint16_t>(index + 1);
        m_bLineOpen = 1;
        if (HasVerLines()) {
            if (!EnsureBuffer(m_dwUsedLen + 2)) {
                m_dwFatalError = IXFATAL_OVERFLOW;
                return ReportIXError("CIXCommon::SetItemRawBinaryValueByKey:缓冲区不足");
            }
            m_pBuffer[m_dwUsedLen++] = '|';
            m_pBuffer[m_dwUsedLen] = 0;
        }
    }
    return SetItemRawBinaryValueByExtIndex(index, lpValue, wLength, bEncrypt, bBase64, bCodePage);
}

bool CIXCommon::SetItemRawBinaryValueByExtIndex(unsigned short wIndex, const unsigned char* lpValue,
                                                unsigned short wLength, bool bEncrypt, bool bBase64, bool bCodePage)
{
    // Short values, the usual case, are encoded on the stack.
    char small[4352];
    std::vector<char> large;
    char* encoded = small;
    size_t room = sizeof(small);
    if (wLength > 1024) {
        large.resize(4 * size_t{wLength} + 256);
        encoded = large.data();
        room = large.size();
    }
    unsigned int length = 0;
    unsigned int needed = 0;
    unsigned int error = 0;
    if (!IXTryEncode(lpValue, wLength, bEncrypt, bBase64, bCodePage, encoded, static_cast<unsigned int>(room), length,
                     needed, error)) {
        m_dwFatalError = error;
        return ReportIXError("CIXCommon::SetItemRawBinaryValueByExtIndex:编码失败");
    }
    unsigned short phy = 0;
    unsigned int start = 0;
    unsigned int end = 0;
    if (!ExtIndex2PhyIndex(wIndex, phy) || !FindFieldByPhyIndex(phy, &start, &end, IX_NOLINE)) {
        m_dwCommonError = IXERR_FIELDMISSING;
        return ReportIXError("CIXCommon::SetItemRawBinaryValueByExtIndex:字段不存在");
    }
    return ReplaceToBuffer(start, end, reinterpret_cast<const unsigned char*>(encoded), length);
}

template <class Store>
bool CIXCommon::StoreTextValue(const char* lpszOperation, const char* lpszValue, bool bEncrypt,
                               const char* lpszFailure, const char* lpszFailureUtf8, Store pStore)
{
    if (m_dwFatalError)
        return ReportIXError("CIXCommon::%s:数据集对象已经存在一个致命错误", lpszOperation);
    if (!lpszValue) {
        m_dwCommonError = IXERR_BADARG;
        return ReportIXError("CIXCommon::%s:参数为空", lpszOperation);
    }
    const size_t length = strlen(lpszValue);
    if ((m_dwPkgOpt & IXPKGOPT_UTF8) && !bEncrypt) {
        const std::string utf8 = IXGbkToUtf8(lpszValue, length);
        if (utf8.size() >= kMaxTextValue) {
            m_dwFatalError = IXFATAL_TOOLONG;
            return ReportIXError("CIXCommon::%s:字段太长", lpszOperation);
        }
        if (!pStore(reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<unsigned short>(utf8.size()),
                    false, false, true))
            return ReportIXError("CIXCommon::%s:%s", lpszOperation, lpszFailureUtf8);
        return true;
    }
    if (length >= kMaxTextValue) {
        m_dwFatalError = IXFATAL_TOOLONG;
        return ReportIXError("CIXCommon::%s:字段太长", lpszOperation);
    }
    if (!pStore(reinterpret_cast<const unsigned char*>(lpszValue), static_cast<unsigned short>(length), bEncrypt,
                bEncrypt, true))
        return ReportIXError("CIXCommon::%s:%s", lpszOperation, lpszFailure);
    return true;
}

bool CIXCommon::SetItemValue(unsigned short wID, const char* lpszValue, bool bEncrypt)
{
    return StoreTextValue("SetItemValue", lpszValue, bEncrypt, "设置字段错误", "设置字段错误",
                          [&](const unsigned char* v, unsigned short n, bool e, bool b, bool c) {
                              return SetItemRawBinaryValueByID(wID, v, n, e, b, c);
                          });
}

bool CIXCommon::SetItemValue(const char* lpszKey, const char* lpszValue, bool bEncrypt)
{
    return StoreTextValue("SetItemValue", lpszValue ? lpszValue : "", bEncrypt, "设置字段错误", "设置字段错误",
                          [&](const unsigned char* v, unsigned short n, bool e, bool b, bool c) {
                              return SetItemRawBinaryValueByKey(lpszKey, v, n, e, b, c);
                          });
}

bool CIXCommon::AddItemValue(const char* lpszValue, bool bEncrypt)
{
    return StoreTextValue("AddItemValue", lpszValue, bEncrypt, "添加数据错误", "设置字段错误",
                          [&](const unsigned char* v, unsigned short n, bool e, bool b, bool c) {
                              return AddItemRawBinaryValue(v, n, e, b, c);
                          });
}

namespace {

// The text or its 4X form in a 1024-byte area.
const char* Text4X(const char* lpszValue, bool b4X, char (&area)[1024])
{
    if (!b4X || !lpszValue)
        return lpszValue;
    myConvertString4X(lpszValue, area, sizeof(area));
    return area;
}

} // namespace

bool CIXCommon::SetItemValue4X(unsigned short wID, const char* lpszValue, bool b4X)
{
    char area[1024];
    if (!SetItemValue(wID, Text4X(lpszValue, b4X, area), false))
        return ReportIXError("CIXCommon::SetItemValue4X:设置字段失败");
    return true;
}

bool CIXCommon::SetItemValue4X(const char* lpszKey, const char* lpszValue, bool b4X)
{
    char area[1024];
    if (!SetItemValue(lpszKey, Text4X(lpszValue, b4X, area), false))
        return ReportIXError("CIXCommon::SetItemValue4X:设置字段失败");
    return true;
}

bool CIXCommon::AddItemValue4X(const char* lpszValue, bool b4X)
{
    char area[1024];
    if (!AddItemValue(Text4X(lpszValue, b4X, area), false))
        return ReportIXError("CIXCommon::AddItemValue4X:添加数据错误");
    return true;
}

namespace {

// A number as the decimal text the number setters and adders store.
struct tagNUMBERTEXT {
    explicit tagNUMBERTEXT(long long nValue) { snprintf(text, sizeof(text), "%lld", nValue); }
    char text[260] = {};
};

} // namespace

bool CIXCommon::SetItemFlagValue(unsigned short wID, unsigned char cValue)
{
    return SetItemValue(wID, tagNUMBERTEXT(cValue).text, false) ||
           ReportIXError("CIXCommon::SetItemFlagValue:设置字段失败");
}

bool CIXCommon::SetItemFlagValue(const char* lpszKey, unsigned char cValue)
{
    return SetItemValue(lpszKey, tagNUMBERTEXT(cValue).text, false) ||
           ReportIXError("CIXCommon::SetItemFlagValue:设置字段失败");
}

bool CIXCommon::SetItemLongValue(unsigned short wID, int nValue)
{
    return SetItemValue(wID, tagNUMBERTEXT(nValue).text, false) ||
           ReportIXError("CIXCommon::SetItemLongValue:设置字段失败");
}

bool CIXCommon::SetItemLongValue(const char* lpszKey, int nValue)
{
    return SetItemValue(lpszKey, tagNUMBERTEXT(nValue).text, false) ||
           ReportIXError("CIXCommon::SetItemLongValue:设置字段失败");
}

bool CIXCommon::AddItemFlagValue(unsigned char cValue)
{
    return AddItemValue(tagNUMBERTEXT(cValue).text, false) ||
           ReportIXError("CIXCommon::AddItemFlagValue:添加数据错误");
}

bool CIXCommon::AddItemLongValue(int nValue)
{
    return AddItemValue(tagNUMBERTEXT(nValue).text, false) ||
           ReportIXError("CIXCommon::AddItemLongValue:添加数据错误");
}

bool CIXCommon::SetItemBinaryValue(unsigned short wID, const unsigned char* lpValue, unsigned short wLength,
                                   bool bEncrypt, bool bBase64)
{
    return SetItemRawBinaryValueByID(wID, lpValue, wLength, bEncrypt, bBase64, false) ||
           ReportIXError("CIXCommon::SetItemBinaryValue:设置字段错误");
}

bool CIXCommon::SetItemBinaryValue(const char* lpszKey, const unsigned char* lpValue, unsigned short wLength,
                                   bool bEncrypt, bool bBase64)
{
    return SetItemRawBinaryValueByKey(lpszKey, lpValue, wLength, bEncrypt, bBase64, false) ||
           ReportIXError("CIXCommon::SetItemBinaryValue:设置字段错误");
}

bool CIXCommon::AddItemBinaryValue(const unsigned char* lpValue, unsigned short wLength, bool bEncrypt, bool bBase64)
{
    return AddItemRawBinaryValue(lpValue, wLength, bEncrypt, bBase64, false) ||
           ReportIXError("CIXCommon::AddItemBinaryValue:添加数据错误");
}

// ---------------------------------------------------------------------------------------------------------------
// Adders

bool CIXCommon::AddItemRawBinaryValue(const unsigned char* lpValue, unsigned short wLength, bool bEncrypt,
                                      bool bBase64, bool bCodePage)
{
    if (m_dwFatalError)
        return ReportIXError("CIXCommon::AddItemRawBinaryValue:数据集对象已经存在一个致命错误");
    if ((m_dwOpenMode & IXTODO_MODE_MASK) != IXTODO_WRITE) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::AddItemRawBinaryValue:数据集禁止写入");
    }
    const uint32_t kind = m_dwPkgOpt & IXPKGOPT_KIND_MASK;
    if (kind != IXPKGOPT_KIND_HOST && kind != IXPKGOPT_KIND_RS) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::AddItemRawBinaryValue:对应类型的数据集不支持该方法");
    }
    auto noRoom = [this] {
        m_dwFatalError = IXFATAL_OVERFLOW;
        return ReportIXError("CIXCommon::AddItemRawBinaryValue:缓冲区不足");
    };
    if (!EnsureBuffer(m_dwUsedLen + 2))
        return noRoom();
    unsigned int length = 0;
    unsigned int needed = 0;
    unsigned int error = 0;
    bool encoded = IXTryEncode(lpValue, wLength, bEncrypt, bBase64, bCodePage,
                               reinterpret_cast<char*>(m_pBuffer + m_dwUsedLen), m_dwMaxLen - m_dwUsedLen, length,
                               needed, error);
    if (!encoded && error == IXFATAL_ESCAPE && needed) {
        // One retry with the room the escape step asked for.
        if (!EnsureBuffer(m_dwUsedLen + needed))
            return noRoom();
        encoded = IXTryEncode(lpValue, wLength, bEncrypt, bBase64, bCodePage,
                              reinterpret_cast<char*>(m_pBuffer + m_dwUsedLen), m_dwMaxLen - m_dwUsedLen, length,
                              needed, error);
    }
    if (!encoded) {
        m_dwFatalError = error;
        return ReportIXError("CIXCommon::AddItemRawBinaryValue:编码和转义失败");
    }
    m_dwUsedLen += length;
    if (!EnsureBuffer(m_dwUsedLen + 2)) {
        m_dwUsedLen -= length;
        m_pBuffer[m_dwUsedLen] = 0;
        return noRoom();
    }
    m_pBuffer[m_dwUsedLen++] = '|';
    m_pBuffer[m_dwUsedLen] = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Getters

bool CIXCommon::GetItemRawBinaryValueByPhyIndex(unsigned short wPhy, unsigned short wSize, unsigned char* lpOutput,
                                                unsigned short& wLength, bool bDecrypt, bool bBase64,
                                                unsigned int nRowOffset, bool bCodePage)
{
    wLength = 0;
    if (!lpOutput)
        return false;
    unsigned int start = 0;
    unsigned int end = 0;
    if (!FindFieldByPhyIndex(wPhy, &start, &end, nRowOffset))
        return false;
    if (!IXDecode(reinterpret_cast<const char*>(m_pBuffer + start), end - start, bDecrypt, bBase64, bCodePage,
                  lpOutput, wSize, wLength))
        return ReportIXError("CIXCommon::GetItemRawBinaryValueByPhyIndex:编码失败");
    return true;
}

bool CIXCommon::GetItemRawBinaryValueByExtIndex(unsigned short wIndex, unsigned short wSize, unsigned char* lpOutput,
                                                unsigned short& wLength, bool bDecrypt, bool bBase64,
                                                unsigned int nRowOffset, bool bCodePage)
{
    wLength = 0;
    if (wSize == 0 || !lpOutput) {
        m_dwCommonError = IXERR_BADARG;
        return ReportIXError("CIXCommon::GetItemRawBinaryValueByExtIndex:参数错误");
    }
    memset(lpOutput, 0, wSize);
    if (m_dwFatalError)
        return ReportIXError("CIXCommon::GetItemRawBinaryValueByExtIndex:数据集对象已经存在一个致命错误");
    if (!IsReadingSide()) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::GetItemRawBinaryValueByExtIndex:当前数据集禁止读取");
    }
    unsigned short phy = 0;
    if (!ExtIndex2PhyIndex(wIndex, phy)) {
        m_dwCommonError = IXERR_FIELDMISSING;
        return ReportIXError("CIXCommon::GetItemRawBinaryValueByExtIndex:字段不存在");
    }
    return GetItemRawBinaryValueByPhyIndex(phy, wSize, lpOutput, wLength, bDecrypt, bBase64, nRowOffset, bCodePage);
}

bool CIXCommon::ReadBinaryAtColumn(unsigned short wIndex, const char* lpszOperation, unsigned short wSize,
                                   unsigned char* lpOutput, unsigned short& wLength, bool bDecrypt, bool bBase64,
                                   unsigned int nRowOffset, bool bCodePage)
{
    wLength = 0;
    if (lpOutput && wSize)
        lpOutput[0] = 0;
    if (wIndex == kNoColumn)
        return ReportIXError("CIXCommon::%s:字段不存在", lpszOperation);
    return GetItemRawBinaryValueByExtIndex(wIndex, wSize, lpOutput, wLength, bDecrypt, bBase64, nRowOffset, bCodePage);
}

bool CIXCommon::GetItemRawBinaryValueFromID(unsigned short wID, unsigned short wSize, unsigned char* lpOutput,
                                            unsigned short& wLength, bool bDecrypt, bool bBase64,
                                            unsigned int nRowOffset, bool bCodePage)
{
    return ReadBinaryAtColumn(FindExtIndexByID(wID), "GetItemRawBinaryValueFromID", wSize, lpOutput, wLength,
                              bDecrypt, bBase64, nRowOffset, bCodePage);
}

bool CIXCommon::GetItemRawBinaryValueFromKey(const char* lpszKey, unsigned short wSize, unsigned char* lpOutput,
                                             unsigned short& wLength, bool bDecrypt, bool bBase64,
                                             unsigned int nRowOffset, bool bCodePage)
{
    return ReadBinaryAtColumn(FindExtIndexByKey(lpszKey), "GetItemRawBinaryValueFromKey", wSize, lpOutput, wLength,
                              bDecrypt, bBase64, nRowOffset, bCodePage);
}

bool CIXCommon::GetItemBinaryValue(unsigned short wIndex, unsigned short wSize, unsigned char* lpOutput,
                                   unsigned short& wLength, bool bDecrypt, bool bBase64, unsigned int nRowOffset)
{
    return GetItemRawBinaryValueByExtIndex(wIndex, wSize, lpOutput, wLength, bDecrypt, bBase64, nRowOffset, false);
}

bool CIXCommon::GetItemBinaryValueFromID(unsigned short wID, unsigned short wSize, unsigned char* lpOutput,
                                         unsigned short& wLength, bool bDecrypt, bool bBase64, unsigned int nRowOffset)
{
    return GetItemRawBinaryValueFromID(wID, wSize, lpOutput, wLength, bDecrypt, bBase64, nRowOffset, false);
}

bool CIXCommon::GetItemBinaryValueFromKey(const char* lpszKey, unsigned short wSize, unsigned char* lpOutput,
                                          unsigned short& wLength, bool bDecrypt, bool bBase64,
                                          unsigned int nRowOffset)
{
    return GetItemRawBinaryValueFromKey(lpszKey, wSize, lpOutput, wLength, bDecrypt, bBase64, nRowOffset, false);
}

char* CIXCommon::ReadTextValue(unsigned short wIndex, char* lpszBuffer, unsigned short wSize, bool bEncrypt,
                               unsigned int nRowOffset, bool bCodePage, bool bFromUtf8, bool bPhysical)
{
    if (!lpszBuffer || wSize == 0)
        return nullptr;
    lpszBuffer[0] = 0;
    unsigned short length = 0;
    const unsigned short room = static_cast<unsigned short>(wSize - 1);
    unsigned char* out = reinterpret_cast<unsigned char*>(lpszBuffer);
    const bool read = bPhysical ? GetItemRawBinaryValueByPhyIndex(wIndex, room, out, length, bEncrypt, bEncrypt,
                                                                  nRowOffset, bCodePage)
                                : GetItemRawBinaryValueByExtIndex(wIndex, room, out, length, bEncrypt, bEncrypt,
                                                                  nRowOffset, bCodePage);
    if (!read)
        return nullptr;
    lpszBuffer[length] = 0;
    if (bFromUtf8 && (m_dwPkgOpt & IXPKGOPT_UTF8) && !bEncrypt && length) {
        const std::string gbk = IXUtf8ToGbk(lpszBuffer, length);
        if (gbk.size() >= wSize)
            return nullptr;
        memcpy(lpszBuffer, gbk.c_str(), gbk.size() + 1);
    }
    return lpszBuffer;
}

char* CIXCommon::GetItemValue(unsigned short wIndex, char* lpszBuffer, unsigned short wSize, bool bEncrypt,
                              unsigned int nRowOffset)
{
    return ReadTextValue(wIndex, lpszBuffer, wSize, bEncrypt, nRowOffset, true, true);
}

char* CIXCommon::GetItemValueFromID(unsigned short wID, char* lpszBuffer, unsigned short wSize, bool bEncrypt,
                                    unsigned int nRowOffset)
{
    if (lpszBuffer && wSize)
        lpszBuffer[0] = 0;
    const unsigned short index = FindExtIndexByID(wID);
    return index == kNoColumn ? nullptr : GetItemValue(index, lpszBuffer, wSize, bEncrypt, nRowOffset);
}

char* CIXCommon::GetItemValueFromKey(const char* lpszKey, char* lpszBuffer, unsigned short wSize, bool bEncrypt,
                                     unsigned int nRowOffset)
{
    if (lpszBuffer && wSize)
        lpszBuffer[0] = 0;
    const unsigned short index = FindExtIndexByKey(lpszKey);
    return index == kNoColumn ? nullptr : GetItemValue(index, lpszBuffer, wSize, bEncrypt, nRowOffset);
}

char* CIXCommon::GetItemRawTextValueByExtIndex(unsigned short wIndex, char* lpszBuffer, unsigned short wSize,
                                               bool bEncrypt, unsigned int nRowOffset, bool bCodePage)
{
    return ReadTextValue(wIndex, lpszBuffer, wSize, bEncrypt, nRowOffset, bCodePage, false);
}

char* CIXCommon::GetItemRawTextValueFromID(unsigned short wID, char* lpszBuffer, unsigned short wSize, bool bEncrypt,
                                           unsigned int nRowOffset, bool bCodePage)
{
    if (lpszBuffer && wSize)
        lpszBuffer[0] = 0;
    const unsigned short index = FindExtIndexByID(wID);
    return index == kNoColumn ? nullptr
                              : GetItemRawTextValueByExtIndex(index, lpszBuffer, wSize, bEncrypt, nRowOffset, bCodePage);
}

char* CIXCommon::GetItemRawTextValueFromKey(const char* lpszKey, char* lpszBuffer, unsigned short wSize,
                                            bool bEncrypt, unsigned int nRowOffset, bool bCodePage)
{
    if (lpszBuffer && wSize)
        lpszBuffer[0] = 0;
    const unsigned short index = FindExtIndexByKey(lpszKey);
    return index == kNoColumn ? nullptr
                              : GetItemRawTextValueByExtIndex(index, lpszBuffer, wSize, bEncrypt, nRowOffset, bCodePage);
}

char* CIXCommon::GetItemRawTextValueByPhyIndex(unsigned short wPhy, char* lpszBuffer, unsigned short wSize,
                                               bool bEncrypt, unsigned int nRowOffset, bool bCodePage)
{
    return ReadTextValue(wPhy, lpszBuffer, wSize, bEncrypt, nRowOffset, bCodePage, false, true);
}

namespace {

// The 4X getters: the plain text, or the text decoded from its 4X form (empty when it cannot be read).
template <class Read>
char* Read4X(char* lpszBuffer, unsigned short wSize, bool b4X, Read read)
{
    if (!b4X)
        return read(lpszBuffer, wSize);
    if (!lpszBuffer || wSize == 0)
        return nullptr;
    char area[1024] = {};
    read(area, static_cast<unsigned short>(sizeof(area)));
    myUnconvertString(area, lpszBuffer, wSize);
    return lpszBuffer;
}

} // namespace

char* CIXCommon::GetItemValue4X(unsigned short wIndex, char* lpszBuffer, unsigned short wSize, bool b4X)
{
    return Read4X(lpszBuffer, wSize, b4X,
                  [&](char* out, unsigned short size) { return GetItemValue(wIndex, out, size, false, IX_NOLINE); });
}

char* CIXCommon::GetItemValueFromID4X(unsigned short wID, char* lpszBuffer, unsigned short wSize, bool b4X)
{
    return Read4X(lpszBuffer, wSize, b4X,
                  [&](char* out, unsigned short size) { return GetItemValueFromID(wID, out, size, false, IX_NOLINE); });
}

char* CIXCommon::GetItemValueFromKey4X(const char* lpszKey, char* lpszBuffer, unsigned short wSize, bool b4X)
{
    return Read4X(lpszBuffer, wSize, b4X, [&](char* out, unsigned short size) {
        return GetItemValueFromKey(lpszKey, out, size, false, IX_NOLINE);
    });
}

namespace {

unsigned char FlagOf(const char* lpszText)
{
    return lpszText ? static_cast<unsigned char>(atol(lpszText) & 0xFF) : 255;
}

int LongOf(const char* lpszText)
{
    return lpszText ? static_cast<int>(atol(lpszText)) : -1;
}

} // namespace

unsigned char CIXCommon::GetItemFlagValue(unsigned short wIndex, unsigned int nRowOffset)
{
    char text[260] = {};
    return FlagOf(GetItemValue(wIndex, text, sizeof(text), false, nRowOffset));
}

unsigned char CIXCommon::GetItemFlagValueFromID(unsigned short wID, unsigned int nRowOffset)
{
    char text[260] = {};
    return FlagOf(GetItemValueFromID(wID, text, sizeof(text), false, nRowOffset));
}

unsigned char CIXCommon::GetItemFlagValueFromKey(const char* lpszKey, unsigned int nRowOffset)
{
    char text[260] = {};
    return FlagOf(GetItemValueFromKey(lpszKey, text, sizeof(text), false, nRowOffset));
}

int CIXCommon::GetItemLongValue(unsigned short wIndex, unsigned int nRowOffset)
{
    char text[260] = {};
    return LongOf(GetItemValue(wIndex, text, sizeof(text), false, nRowOffset));
}

int CIXCommon::GetItemLongValueFromID(unsigned short wID, unsigned int nRowOffset)
{
    char text[260] = {};
    return LongOf(GetItemValueFromID(wID, text, sizeof(text), false, nRowOffset));
}

int CIXCommon::GetItemLongValueFromKey(const char* lpszKey, unsigned int nRowOffset)
{
    char text[260] = {};
    return LongOf(GetItemValueFromKey(lpszKey, text, sizeof(text), false, nRowOffset));
}
