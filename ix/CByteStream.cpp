/*
 * Writes and reads share one cursor that only moves forward, so what was just written is read back
 * through another stream over the same memory. Writes are checked against the capacity, reads
 * against the data end, and a refused call leaves the cursor where it was. A section is opened
 * with BeginSection, filled by further writes and closed by EndSection, which puts the size in
 * front.
 */
#include "ix/CByteStream.h"

#include <cstring>

// A null buffer gets capacity 0, so no write fits. The data end is clamped against m_nCapacity,
// which is set first because it is declared first.
CByteStream::CByteStream(unsigned char* lpBuffer, unsigned int nCapacity, unsigned int nDataEnd)
    : m_pBuffer(lpBuffer), m_nCapacity(lpBuffer ? nCapacity : 0), m_nDataEnd(nDataEnd > m_nCapacity ? m_nCapacity : nDataEnd)
{
}

bool CByteStream::WriteBinary(const void* lpData, unsigned int nLength)
{
    // The sum is taken in 64 bits so that a huge length cannot wrap past the check. With capacity
    // 8 and cursor 0, 7 bytes fit and 8 are refused.
    if (uint64_t{m_nCursor} + nLength >= m_nCapacity || (nLength && !lpData)) {
        m_bOverflow = 1;
        return false;
    }
    if (nLength)
        memcpy(m_pBuffer + m_nCursor, lpData, nLength);
    m_nCursor += nLength;
    // Writing over earlier data must not shorten it, so the end only grows.
    if (m_nDataEnd < m_nCursor)
        m_nDataEnd = m_nCursor;
    return true;
}

bool CByteStream::ReadBinary(void* lpData, unsigned int nLength)
{
    if (uint64_t{m_nCursor} + nLength > m_nDataEnd || (nLength && !lpData))
        return false;
    if (nLength)
        memcpy(lpData, m_pBuffer + m_nCursor, nLength);
    m_nCursor += nLength;
    return true;
}

bool CByteStream::WriteString(const char* lpszText)
{
    if (!lpszText)
        lpszText = "";
    const uint64_t length = strlen(lpszText) + 1;
    if (m_nCursor + length > m_nCapacity) {
        m_bOverflow = 1;
        return false;
    }
    memcpy(m_pBuffer + m_nCursor, lpszText, static_cast<size_t>(length));
    m_nCursor += static_cast<uint32_t>(length);
    if (m_nDataEnd < m_nCursor)
        m_nDataEnd = m_nCursor;
    return true;
}

bool CByteStream::ReadString(char* lpszText, unsigned int nRoom)
{
    if (!lpszText || nRoom == 0 || m_nCursor >= m_nDataEnd)
        return false;
    const unsigned char* start = m_pBuffer + m_nCursor;
    // The search stops at the data end, so a text without a terminator there is refused instead of
    // being read on.
    const void* end = memchr(start, 0, m_nDataEnd - m_nCursor);
    if (!end)
        return false;
    const uint32_t length = static_cast<uint32_t>(static_cast<const unsigned char*>(end) - start);
    // With room 4, "abcdef" gives "abc" and its terminator, yet the cursor moves on by 7.
    const uint32_t copied = length < nRoom - 1 ? length : nRoom - 1;
    memcpy(lpszText, start, copied);
    lpszText[copied] = 0;
    m_nCursor += length + 1;
    return true;
}

int CByteStream::BeginSection()
{
    if (uint64_t{m_nCursor} + 2 >= m_nCapacity) {
        m_bOverflow = 1;
        return -1;
    }
    const int start = static_cast<int>(m_nCursor);
    m_pBuffer[m_nCursor] = m_pBuffer[m_nCursor + 1] = 0;
    m_nCursor += 2;
    if (m_nDataEnd < m_nCursor)
        m_nDataEnd = m_nCursor;
    return start;
}

bool CByteStream::EndSection(unsigned int nStart)
{
    // The size word must lie wholly before the cursor.
    if (uint64_t{nStart} + 2 > m_nCursor)
        return false;
    // The size leaves out its own word: start 10 and cursor 17 give 5.
    const uint32_t size = m_nCursor - nStart - 2;
    if (size >= 65536)
        return false;
    const uint16_t word = static_cast<uint16_t>(size);
    memcpy(m_pBuffer + nStart, &word, sizeof(word));
    return true;
}

bool CByteStream::WritePrefixed(unsigned char* lpData, unsigned int nLength, unsigned int nPrefix)
{
    if (m_nCursor + uint64_t{nPrefix} + nLength > m_nCapacity || (nLength && !lpData)) {
        m_bOverflow = 1;
        return false;
    }
    // On a little-endian machine a one-byte prefix takes the low byte: length 5 is stored as 05,
    // or as 05 00 with two.
    const uint16_t length = static_cast<uint16_t>(nLength);
    memcpy(m_pBuffer + m_nCursor, &length, nPrefix);
    if (nLength)
        memcpy(m_pBuffer + m_nCursor + nPrefix, lpData, nLength);
    m_nCursor += nPrefix + nLength;
    return true;
}

bool CByteStream::WriteBuffer(unsigned char* lpData, unsigned int nLength)
{
    return WritePrefixed(lpData, nLength, 2);
}

bool CByteStream::WriteLiteBuffer(unsigned char* lpData, unsigned int nLength)
{
    return WritePrefixed(lpData, nLength, 1);
}

bool CByteStream::ReadPrefixed(unsigned char* lpData, unsigned int nRoom, unsigned int& nLength,
                               unsigned int nPrefix)
{
    nLength = 0;
    if (!lpData || nRoom == 0)
        return false;
    // Cleared before the checks, so a refused read leaves zeros and length 0.
    memset(lpData, 0, nRoom);
    // Bounded by the data end, so that no byte is returned that was never written.
    if (uint64_t{m_nCursor} + nPrefix > m_nDataEnd)
        return false;
    // Starts at zero because a one-byte prefix fills only half of it.
    uint16_t length = 0;
    memcpy(&length, m_pBuffer + m_nCursor, nPrefix);
    if (uint64_t{m_nCursor} + nPrefix + length > m_nDataEnd || length > nRoom)
        return false;
    memcpy(lpData, m_pBuffer + m_nCursor + nPrefix, length);
    m_nCursor += nPrefix + length;
    nLength = length;
    return true;
}

bool CByteStream::ReadBuffer(unsigned char* lpData, unsigned int nRoom, unsigned int& nLength)
{
    return ReadPrefixed(lpData, nRoom, nLength, 2);
}

bool CByteStream::ReadLiteBuffer(unsigned char* lpData, unsigned int nRoom, unsigned int& nLength)
{
    return ReadPrefixed(lpData, nRoom, nLength, 1);
}
