/*
 * Puts the entry limit and the string rule on top of CVariantData, which edits the caller's
 * buffer, and turns its failure value into -1 for the callers. Create has to succeed before data
 * can be stored; m_pBuffer stays null until then and also gives direct access to the entry count
 * in the first byte.
 */
#include "ix/CPolymer.h"

#include <cstring>
#include <new>

namespace {
constexpr unsigned int kMaxEntries = 252;
} // namespace

bool CPolymer::Create(unsigned char* lpBuffer, unsigned int nCapacity, unsigned int nUsedLength)
{
    m_pBuffer = nullptr;
    // With a used length of 0 the old first byte means nothing, so the count is tested only for an
    // existing block.
    if (lpBuffer && nUsedLength && nUsedLength <= nCapacity && lpBuffer[0] > kMaxEntries) {
        m_data.Create(nullptr, 0, 0); // detaches
        return false;
    }
    if (!m_data.Create(lpBuffer, nCapacity, nUsedLength))
        return false;
    m_pBuffer = lpBuffer;
    return true;
}

bool CPolymer::SetData(unsigned char cKey, unsigned char* lpData, unsigned int nLength, tagPOLYMERINFO* lpInfo)
{
    if (!m_pBuffer)
        return false;
    // A full block still accepts a new value for a key it already holds.
    if (m_pBuffer[0] >= kMaxEntries && !m_data.IsDataExist(cKey))
        return false;
    tagVARIANTDINFO info{};
    if (!m_data.SetData(cKey, lpData, nLength, lpInfo ? &info : nullptr))
        return false;
    if (lpInfo && info.lpData)
        *lpInfo = tagPOLYMERINFO{info.lpUsedLength, info.lpData, info.nLength, info.nRoom};
    return true;
}

bool CPolymer::SetString(unsigned char cKey, int nMax, const char* lpszText, int nLength)
{
    if (!lpszText)
        return false;
    if (nLength < 0)
        nLength = static_cast<int>(strlen(lpszText));
    // For "abc", a maximum of 0 or 10 stores 4 bytes with the terminator; a maximum of 3 stores
    // just the 3 letters, unterminated.
    const unsigned int stored =
        (nMax < 1 || nLength < nMax) ? static_cast<unsigned int>(nLength) + 1 : static_cast<unsigned int>(nMax);
    // A cut string lies wholly within the caller's text and needs no temporary copy.
    if (stored <= static_cast<unsigned int>(nLength))
        return SetData(cKey, reinterpret_cast<unsigned char*>(const_cast<char*>(lpszText)), stored, nullptr);
    // The text and a terminator, which the caller's text need not hold at nLength.
    unsigned char* copy = new (std::nothrow) unsigned char[stored];
    if (!copy)
        return false;
    memcpy(copy, lpszText, static_cast<size_t>(nLength));
    copy[nLength] = 0;
    const bool ok = SetData(cKey, copy, stored, nullptr);
    delete[] copy;
    return ok;
}

int CPolymer::GetDataLength(unsigned char cKey) const
{
    const DWORD length = m_data.GetDataLength(cKey);
    return length == CVariantData::kFailed ? -1 : static_cast<int>(length);
}

int CPolymer::FindKeyOffset(unsigned char cKey, unsigned char* lpIndex) const
{
    int index = 0;
    const DWORD offset = m_data.FindKeyOffset(cKey, &index);
    if (offset == CVariantData::kFailed)
        return -1;
    // lpIndex is left untouched when the key is absent.
    if (lpIndex)
        *lpIndex = static_cast<unsigned char>(index);
    return static_cast<int>(offset);
}

int CPolymer::GetData(unsigned char cKey, unsigned char* lpDest, unsigned int nRoom) const
{
    const DWORD length = m_data.GetData(cKey, lpDest, nRoom);
    return length == CVariantData::kFailed ? -1 : static_cast<int>(length);
}
