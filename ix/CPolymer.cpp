#include "ix/CPolymer.h"

#include <cstring>
#include <new>

namespace {
constexpr unsigned int kMaxEntries = 252;
constexpr unsigned int kSlotSize = 5;
} // namespace

uint32_t CPolymer::SlotLength(unsigned int i) const
{
    uint32_t length;
    memcpy(&length, m_pDirectory + kSlotSize * i + 1, sizeof(length));
    return length;
}

void CPolymer::SetSlot(unsigned int i, unsigned char cKey, uint32_t nLength)
{
    m_pDirectory[kSlotSize * i] = cKey;
    memcpy(m_pDirectory + kSlotSize * i + 1, &nLength, sizeof(nLength));
}

void CPolymer::Locate()
{
    m_pCount = m_pBuffer;
    m_pDirectory = m_pBuffer + 1;
    m_pDataArea = m_pDirectory + kSlotSize * SlotsFor(*m_pCount);
}

bool CPolymer::Create(unsigned char* lpBuffer, unsigned int nCapacity, unsigned int nUsedLength)
{
    m_bCreated = false;
    m_pBuffer = m_pCount = m_pDirectory = m_pDataArea = nullptr;
    m_nCapacity = m_nUsedLength = 0;
    if (!lpBuffer || nUsedLength > nCapacity)
        return false;
    if (nUsedLength == 0) {
        if (nCapacity < 1 + kSlotSize * 4)
            return false;
        memset(lpBuffer, 0, nCapacity);
        nUsedLength = 1 + kSlotSize * 4;
    } else {
        const unsigned int count = lpBuffer[0];
        if (count > kMaxEntries)
            return false;
        uint64_t total = 1 + uint64_t{kSlotSize} * SlotsFor(count);
        if (total > nUsedLength)
            return false;
        for (unsigned int i = 0; i < count; ++i) {
            uint32_t length;
            memcpy(&length, lpBuffer + 1 + kSlotSize * i + 1, sizeof(length));
            total += length;
            if (total > nUsedLength)
                return false;
        }
        if (total != nUsedLength)
            return false;
    }
    m_pBuffer = lpBuffer;
    m_nCapacity = nCapacity;
    m_nUsedLength = nUsedLength;
    Locate();
    m_bCreated = true;
    return true;
}

int CPolymer::FindKeyOffset(unsigned char cKey, unsigned char* lpIndex) const
{
    if (!m_bCreated)
        return -1;
    uint32_t offset = 0;
    for (unsigned int i = 0; i < Count(); ++i) {
        if (SlotKey(i) == cKey) {
            if (lpIndex)
                *lpIndex = static_cast<unsigned char>(i);
            return static_cast<int>(offset);
        }
        offset += SlotLength(i);
    }
    return -1;
}

bool CPolymer::IsDataExist(unsigned char cKey) const
{
    return FindKeyOffset(cKey, nullptr) >= 0;
}

unsigned char* CPolymer::GetDataAddr(unsigned char cKey) const
{
    const int offset = FindKeyOffset(cKey, nullptr);
    return offset < 0 ? nullptr : m_pDataArea + offset;
}

int CPolymer::GetDataLength(unsigned char cKey) const
{
    unsigned char index = 0;
    if (FindKeyOffset(cKey, &index) < 0)
        return -1;
    return static_cast<int>(SlotLength(index));
}

int CPolymer::GetData(unsigned char cKey, unsigned char* lpDest, unsigned int nRoom) const
{
    if (!m_bCreated)
        return -1;
    if (lpDest && nRoom)
        memset(lpDest, 0, nRoom);
    unsigned char index = 0;
    const int offset = FindKeyOffset(cKey, &index);
    if (offset < 0)
        return -1;
    const uint32_t length = SlotLength(index);
    if (length > nRoom)
        return -1;
    if (length)
        memcpy(lpDest, m_pDataArea + offset, length);
    return static_cast<int>(length);
}

bool CPolymer::SetData(unsigned char cKey, unsigned char* lpData, unsigned int nLength, tagPOLYMERINFO* lpInfo)
{
    if (!m_bCreated || (nLength && !lpData))
        return false;
    unsigned char index = 0;
    const int offset = FindKeyOffset(cKey, &index);
    if (offset >= 0) {
        const uint32_t oldLength = SlotLength(index);
        const uint64_t used = uint64_t{m_nUsedLength} - oldLength + nLength;
        if (used > m_nCapacity)
            return false;
        unsigned char* entry = m_pDataArea + offset;
        const size_t tail = static_cast<size_t>((m_pBuffer + m_nUsedLength) - (entry + oldLength));
        memmove(entry + nLength, entry + oldLength, tail);
        if (nLength)
            memmove(entry, lpData, nLength);
        SetSlot(index, cKey, nLength);
        m_nUsedLength = static_cast<uint32_t>(used);
        return true;
    }
    const unsigned int count = Count();
    if (count >= kMaxEntries)
        return false;
    const bool grow = count == SlotsFor(count) && count >= 4;
    const uint64_t used = uint64_t{m_nUsedLength} + nLength + (grow ? 4 * kSlotSize : 0);
    if (used > m_nCapacity)
        return false;
    const uint32_t room = m_nCapacity - m_nUsedLength;
    if (grow) {
        // Four more directory slots: the data area moves up by 20 bytes.
        const size_t dataLength = static_cast<size_t>((m_pBuffer + m_nUsedLength) - m_pDataArea);
        memmove(m_pDataArea + 4 * kSlotSize, m_pDataArea, dataLength);
        memset(m_pDataArea, 0, 4 * kSlotSize);
        m_pDataArea += 4 * kSlotSize;
        m_nUsedLength += 4 * kSlotSize;
    }
    SetSlot(count, cKey, nLength);
    *m_pCount = static_cast<unsigned char>(count + 1);
    unsigned char* target = m_pBuffer + m_nUsedLength;
    if (nLength)
        memmove(target, lpData, nLength);
    m_nUsedLength += nLength;
    if (lpInfo)
        *lpInfo = tagPOLYMERINFO{&m_nUsedLength, target, nLength, room};
    return true;
}

bool CPolymer::SetString(unsigned char cKey, int nMax, const char* lpszText, int nLength)
{
    if (!lpszText)
        return false;
    if (nLength < 0)
        nLength = static_cast<int>(strlen(lpszText));
    const unsigned int stored =
        (nMax < 1 || nLength < nMax) ? static_cast<unsigned int>(nLength) + 1 : static_cast<unsigned int>(nMax);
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

bool CPolymer::DelData(unsigned char cKey)
{
    unsigned char index = 0;
    const int offset = FindKeyOffset(cKey, &index);
    if (offset < 0)
        return false;
    const unsigned int count = Count();
    const uint32_t length = SlotLength(index);
    unsigned char* entry = m_pDataArea + offset;
    memmove(entry, entry + length, static_cast<size_t>((m_pBuffer + m_nUsedLength) - (entry + length)));
    m_nUsedLength -= length;
    memmove(m_pDirectory + kSlotSize * index, m_pDirectory + kSlotSize * (index + 1),
            kSlotSize * (count - index - 1));
    memset(m_pDirectory + kSlotSize * (count - 1), 0, kSlotSize);
    *m_pCount = static_cast<unsigned char>(count - 1);
    if (SlotsFor(count - 1) < SlotsFor(count)) {
        unsigned char* newArea = m_pDirectory + kSlotSize * SlotsFor(count - 1);
        memmove(newArea, m_pDataArea, static_cast<size_t>((m_pBuffer + m_nUsedLength) - m_pDataArea));
        m_pDataArea = newArea;
        m_nUsedLength -= 4 * kSlotSize;
    }
    return true;
}
