/*
 * Packs values into memory that the caller owns, in two ways. CSequence writes and reads in order
 * through one cursor: raw bytes, NUL-terminated texts, blocks behind a one- or two-byte length,
 * and sections whose length is filled in after their content. A write that does not fit changes
 * nothing but the overflow flag, and a failed read leaves the cursor where it was. CVariantData
 * keeps keyed values as a count byte, a directory of keys and lengths, and the values in directory
 * order. Lookups add up lengths, so a change must keep directory, values and used length in step.
 */
#include "rorezavo/sequence.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Starts at the highest byte and shifts down to the first: the bytes 34 12 (hex) give 0x12, then
// 0x1234. No alignment is needed, and the result does not depend on the machine's byte order.
DWORD ReadLittle(const BYTE* p, DWORD nBytes)
{
    DWORD value = 0;
    for (DWORD i = nBytes; i-- > 0;)
        value = (value << 8) | p[i];
    return value;
}

void WriteLittle(BYTE* p, DWORD value, DWORD nBytes)
{
    for (DWORD i = 0; i < nBytes; ++i) {
        p[i] = static_cast<BYTE>(value & 0xFF);
        value >>= 8;
    }
}

} // namespace

CSequence::CSequence(void* lpBuffer, DWORD nCapacity, DWORD nLength)
{
    SetBuffer(lpBuffer, nCapacity, nLength);
}

// Starts afresh: cursor at zero and overflow flag cleared. A null buffer gets capacity 0. nLength
// is stored as given, which is why raw and text reads go through DataEnd, where it is limited to
// the capacity.
void CSequence::SetBuffer(void* lpBuffer, DWORD nCapacity, DWORD nLength)
{
    m_lpBuffer = static_cast<BYTE*>(lpBuffer);
    m_nCapacity = lpBuffer ? nCapacity : 0;
    m_nLength = nLength;
    m_nCursor = 0;
    m_bOverflow = false;
}

// Gives false so that a writer can refuse in one statement. The flag stays set until SetBuffer, so
// a caller may make a run of writes and test once at the end; a later, smaller write can still
// succeed after a refused one.
bool CSequence::Refuse()
{
    m_bOverflow = true;
    return false;
}

// Raw writes keep the last byte free (the end must stay below the capacity); the prefixed forms may fill it.
bool CSequence::RoomFor(uint64_t nEnd, bool bKeepLastByte) const
{
    return m_lpBuffer && (bKeepLastByte ? nEnd < m_nCapacity : nEnd <= m_nCapacity);
}

// m_nLength is the furthest point written, so writing again at an earlier cursor does not shorten
// the data.
void CSequence::Advance(DWORD nCount)
{
    m_nCursor += nCount;
    if (m_nCursor > m_nLength)
        m_nLength = m_nCursor;
}

DWORD CSequence::DataEnd() const
{
    return m_nLength < m_nCapacity ? m_nLength : m_nCapacity;
}

bool CSequence::WriteBinary(const void* lpData, DWORD nSize)
{
    // The sum is taken in 64 bits, since a large nSize could wrap a 32-bit end back into range.
    // With a capacity of 8, seven raw bytes fit from the start and eight do not.
    if ((!lpData && nSize > 0) || !RoomFor(uint64_t{m_nCursor} + nSize, true))
        return Refuse();
    if (nSize > 0)
        memcpy(m_lpBuffer + m_nCursor, lpData, nSize);
    Advance(nSize);
    return true;
}

bool CSequence::ReadBinary(void* lpData, DWORD nSize)
{
    if (nSize == 0)
        return true;
    if (!lpData || !m_lpBuffer || uint64_t{m_nCursor} + nSize > DataEnd())
        return false;
    memcpy(lpData, m_lpBuffer + m_nCursor, nSize);
    m_nCursor += nSize;
    return true;
}

// Moves over nSize bytes without storing anything, so the gap keeps what the buffer held before.
bool CSequence::WriteBlank(DWORD nSize)
{
    if (!RoomFor(uint64_t{m_nCursor} + nSize, true))
        return Refuse();
    Advance(nSize);
    return true;
}

bool CSequence::WriteString(const char* lpszText)
{
    if (!lpszText)
        lpszText = "";
    const size_t length = strlen(lpszText);
    if (!RoomFor(uint64_t{m_nCursor} + length + 1, false))
        return Refuse();
    memcpy(m_lpBuffer + m_nCursor, lpszText, length + 1);
    Advance(static_cast<DWORD>(length + 1));
    return true;
}

// Copies at most nSize - 1 characters but moves past the whole text: "hello" read into 4 bytes
// gives "hel" and advances the cursor by 6, so the next read starts at the right place. Without a
// NUL before the end of the data nothing is consumed.
bool CSequence::ReadString(char* lpszText, DWORD nSize)
{
    if (!lpszText || nSize == 0 || !m_lpBuffer || m_nCursor >= DataEnd())
        return false;
    const BYTE* start = m_lpBuffer + m_nCursor;
    const void* end = memchr(start, '\0', DataEnd() - m_nCursor);
    if (!end)
        return false;
    const size_t length = static_cast<size_t>(static_cast<const BYTE*>(end) - start);
    const size_t copied = length < nSize - 1 ? length : nSize - 1;
    memcpy(lpszText, start, copied);
    lpszText[copied] = '\0';
    m_nCursor += static_cast<DWORD>(length + 1);
    return true;
}

// Hands out a pointer into the buffer instead of a copy, so the text lives only as long as those
// bytes stay unchanged. On failure it is an empty text, not null.
bool CSequence::ReadString(const char*& lpszText)
{
    lpszText = "";
    if (!m_lpBuffer || m_nCursor >= DataEnd())
        return false;
    const BYTE* start = m_lpBuffer + m_nCursor;
    const void* end = memchr(start, '\0', DataEnd() - m_nCursor);
    if (!end)
        return false;
    lpszText = reinterpret_cast<const char*>(start);
    m_nCursor += static_cast<DWORD>(static_cast<const BYTE*>(end) - start) + 1;
    return true;
}

bool CSequence::WriteBuffer(const void* lpData, DWORD nSize)
{
    // The size limit is tested first because the prefix has two bytes. Three data bytes are stored
    // as 03 00 and the data, and the cursor moves by 5.
    if (nSize > kMaxBuffer || (!lpData && nSize > 0) || !RoomFor(uint64_t{m_nCursor} + nSize + 2, false))
        return Refuse();
    WriteLittle(m_lpBuffer + m_nCursor, nSize, 2);
    if (nSize > 0)
        memcpy(m_lpBuffer + m_nCursor + 2, lpData, nSize);
    Advance(nSize + 2);
    return true;
}

bool CSequence::WriteLiteBuffer(const void* lpData, DWORD nSize)
{
    if (nSize > kMaxLiteBuffer || (!lpData && nSize > 0) || !RoomFor(uint64_t{m_nCursor} + nSize + 1, false))
        return Refuse();
    m_lpBuffer[m_nCursor] = static_cast<BYTE>(nSize);
    if (nSize > 0)
        memcpy(m_lpBuffer + m_nCursor + 1, lpData, nSize);
    Advance(nSize + 1);
    return true;
}

// A length prefix at the cursor and the bytes it announces, both within the capacity.
bool CSequence::ReadPrefixed(DWORD nPrefix, DWORD& nLength, DWORD& nData) const
{
    if (!m_lpBuffer || uint64_t{m_nCursor} + nPrefix > m_nCapacity)
        return false;
    nLength = ReadLittle(m_lpBuffer + m_nCursor, nPrefix);
    nData = m_nCursor + nPrefix;
    return uint64_t{nData} + nLength <= m_nCapacity;
}

bool CSequence::ReadPrefixedCopy(DWORD nPrefix, void* lpData, DWORD nSize, DWORD& nLength)
{
    if (!lpData || nSize == 0)
        return false;
    // Cleared before the prefix is examined: on failure the caller sees zeros, and on success the
    // bytes behind a shorter block are zero. A block longer than nSize is refused, not cut, and
    // nLength then keeps its old value.
    memset(lpData, 0, nSize);
    DWORD length = 0;
    DWORD data = 0;
    if (!ReadPrefixed(nPrefix, length, data) || length > nSize)
        return false;
    memcpy(lpData, m_lpBuffer + data, length);
    nLength = length;
    m_nCursor = data + length;
    return true;
}

bool CSequence::ReadBuffer(void* lpData, DWORD nSize, DWORD& nLength)
{
    return ReadPrefixedCopy(2, lpData, nSize, nLength);
}

bool CSequence::ReadBuffer(const BYTE*& lpData, DWORD& nLength)
{
    lpData = nullptr;
    nLength = 0;
    DWORD length = 0;
    DWORD data = 0;
    if (!ReadPrefixed(2, length, data))
        return false;
    // An empty block gives a null pointer and still returns true, so success must be judged by the
    // return value. The one-byte form below gives a non-null pointer for an empty block.
    lpData = length ? m_lpBuffer + data : nullptr;
    nLength = length;
    m_nCursor = data + length;
    return true;
}

bool CSequence::ReadLiteBuffer(void* lpData, DWORD nSize, DWORD& nLength)
{
    return ReadPrefixedCopy(1, lpData, nSize, nLength);
}

bool CSequence::ReadLiteBuffer(const BYTE*& lpData, DWORD& nLength)
{
    lpData = nullptr;
    nLength = 0;
    DWORD length = 0;
    DWORD data = 0;
    if (!ReadPrefixed(1, length, data))
        return false;
    lpData = m_lpBuffer + data;
    nLength = length;
    m_nCursor = data + length;
    return true;
}

// Reserves a two-byte length, zero for now, and returns its offset, which the caller must pass to
// EndSection once the content is written. The offset is held by the caller, so sections can be
// nested if the inner one is ended first.
DWORD CSequence::BeginSection()
{
    if (!RoomFor(uint64_t{m_nCursor} + 2, true)) {
        Refuse();
        return kFailed;
    }
    const DWORD offset = m_nCursor;
    WriteLittle(m_lpBuffer + offset, 0, 2);
    Advance(2);
    return offset;
}

bool CSequence::EndSection(DWORD nOffset)
{
    // The cursor must lie behind the prefix, or the subtraction below would wrap. For a section
    // begun at 10 with five bytes of content the cursor is 17, and 17 - 10 - 2 gives 5.
    if (!m_lpBuffer || uint64_t{nOffset} + 2 > m_nCapacity || m_nCursor < nOffset + 2)
        return false;
    const DWORD size = m_nCursor - nOffset - 2;
    if (size > kMaxBuffer)
        return Refuse(); // the message cannot carry this section: the caller's single overflow test sees it
    WriteLittle(m_lpBuffer + nOffset, size, 2);
    return true;
}

bool CSequence::ReadSection(CSequence& section)
{
    DWORD length = 0;
    DWORD data = 0;
    if (!ReadPrefixed(2, length, data))
        return false;
    // The section shares these bytes without a copy. Its capacity is its own length, so reads in
    // it cannot run into what follows, while the outer cursor skips it whole however much of it is
    // read.
    section.SetBuffer(m_lpBuffer + data, length, length);
    m_nCursor = data + length;
    return true;
}

// Directory slots come in fours, with four as the least: 0 to 4 entries take 4 slots, 5 take (5 +
// 3) / 4 * 4 = 8, and 9 take 12.
DWORD CVariantData::SlotsFor(DWORD nEntries)
{
    return nEntries <= 4 ? 4 : (nEntries + 3) / 4 * 4;
}

// A directory entry is five bytes, the key and then a four-byte length, so entry 2 starts at byte
// 10 and its length at byte 11.
DWORD CVariantData::EntryLength(DWORD nIndex) const
{
    return ReadLittle(m_lpDirectory + 5 * nIndex + 1, 4);
}

void CVariantData::SetEntry(DWORD nIndex, BYTE nKey, DWORD nLength)
{
    m_lpDirectory[5 * nIndex] = nKey;
    WriteLittle(m_lpDirectory + 5 * nIndex + 1, nLength, 4);
}

// The start of the values depends on the number of entries, so SetData and DelData store the new
// count byte before calling this.
void CVariantData::Attach()
{
    m_lpCount = m_lpBuffer;
    m_lpDirectory = m_lpBuffer + 1;
    m_lpValues = m_lpBuffer + HeaderFor(Count());
}

// Takes over a caller's buffer without copying it. A used length of 0 clears the whole buffer and
// starts an empty record; otherwise the existing content is checked first. After a failure the
// record is invalid and its lookups and changes are refused.
bool CVariantData::Create(void* lpBuffer, DWORD nCapacity, DWORD nUsedLength)
{
    m_bValid = false;
    auto* buffer = static_cast<BYTE*>(lpBuffer);
    if (!buffer || nCapacity < nUsedLength)
        return false;
    if (nUsedLength == 0) {
        if (nCapacity < HeaderFor(0))
            return false;
        memset(buffer, 0, nCapacity);
        nUsedLength = HeaderFor(0);
    } else {
        // The directory must lie within the used bytes before its lengths are read.
        const DWORD entries = buffer[0];
        const uint64_t header = HeaderFor(entries);
        if (header > nUsedLength)
            return false;
        uint64_t total = header;
        for (DWORD i = 0; i < entries; ++i) {
            const DWORD length = ReadLittle(buffer + 1 + 5 * i + 1, 4);
            total += length;
            if (length > nUsedLength || total > nUsedLength)
                return false;
        }
        // Header and value lengths must add up exactly to the used length, as SetData appends at
        // that point and both it and DelData move the tail by it.
        if (total != nUsedLength)
            return false;
    }
    m_lpBuffer = buffer;
    m_nCapacity = nCapacity;
    m_nUsed = nUsedLength;
    Attach();
    m_bValid = true;
    return true;
}

// A value's offset from m_lpValues is the sum of the lengths before it: after values of 3 and 5
// bytes the third starts at 8. If a key occurs twice the first entry wins. lpIndex is written only
// when the key is found.
DWORD CVariantData::FindKeyOffset(BYTE nKey, int* lpIndex) const
{
    if (!m_bValid)
        return kFailed;
    DWORD offset = 0;
    for (DWORD i = 0; i < Count(); ++i) {
        if (m_lpDirectory[5 * i] == nKey) {
            if (lpIndex)
                *lpIndex = static_cast<int>(i);
            return offset;
        }
        offset += EntryLength(i);
    }
    return kFailed;
}

bool CVariantData::IsDataExist(BYTE nKey) const
{
    return FindKeyOffset(nKey) != kFailed;
}

// The address points into the record, and a later SetData or DelData may move the value.
BYTE* CVariantData::GetDataAddr(BYTE nKey) const
{
    const DWORD offset = FindKeyOffset(nKey);
    return offset == kFailed ? nullptr : m_lpValues + offset;
}

DWORD CVariantData::GetDataLength(BYTE nKey) const
{
    int index = 0;
    return FindKeyOffset(nKey, &index) == kFailed ? kFailed : EntryLength(static_cast<DWORD>(index));
}

DWORD CVariantData::GetData(BYTE nKey, void* lpData, DWORD nSize) const
{
    if (!m_bValid)
        return kFailed;
    // Cleared before the lookup, so a missing key or a value too long for the buffer leaves zeros,
    // never part of a value.
    if (lpData && nSize != 0)
        memset(lpData, 0, nSize);
    int index = 0;
    const DWORD offset = FindKeyOffset(nKey, &index);
    if (offset == kFailed)
        return kFailed;
    const DWORD length = EntryLength(static_cast<DWORD>(index));
    if (length > nSize || (length > 0 && !lpData))
        return kFailed;
    if (length > 0)
        memcpy(lpData, m_lpValues + offset, length);
    return length;
}

// Replaces the value of a known key in place or appends a new entry. The capacity is checked
// before anything moves, so a refused call leaves the record as it was. lpInfo is filled only for
// an appended entry.
bool CVariantData::SetData(BYTE nKey, const void* lpData, DWORD nLength, tagVARIANTDINFO* lpInfo)
{
    if (!m_bValid || (!lpData && nLength > 0))
        return false;
    // A value taken from this record's own buffer would move with the values around it before it is copied.
    std::vector<BYTE> kept;
    const auto* source = static_cast<const BYTE*>(lpData);
    const std::less<const BYTE*> before;
    // Tests whether the two ranges overlap. std::less is used because the plain operator gives no
    // guaranteed order for pointers into different arrays.
    if (nLength > 0 && before(source, m_lpBuffer + m_nCapacity) && before(m_lpBuffer, source + nLength)) {
        kept.assign(source, source + nLength);
        lpData = kept.data();
    }
    int index = 0;
    const DWORD offset = FindKeyOffset(nKey, &index);
    if (offset != kFailed) {
        const DWORD old = EntryLength(static_cast<DWORD>(index));
        const uint64_t used = uint64_t{m_nUsed} + nLength - old;
        if (used > m_nCapacity)
            return false;
        BYTE* value = m_lpValues + offset;
        const size_t tail = m_nUsed - static_cast<size_t>(value + old - m_lpBuffer);
        // The values behind must move before the new one is written, or a longer value would
        // overwrite them. With 40 bytes used, replacing 10 bytes by 4 moves the tail down 6 and
        // leaves 34.
        memmove(value + nLength, value + old, tail);
        if (nLength > 0)
            memmove(value, lpData, nLength);
        SetEntry(static_cast<DWORD>(index), nKey, nLength);
        m_nUsed = static_cast<DWORD>(used);
        return true;
    }

    const DWORD entries = Count();
    // The count is a single byte, so 255 entries are the limit.
    if (entries == 255)
        return false;
    // True at 4, 8, 12 and so on; the fifth entry thus costs 20 bytes for slots besides its value.
    if (entries == SlotsFor(entries)) {
        // The directory is full: four more slots, the values move up behind them.
        if (uint64_t{m_nUsed} + nLength + 20 > m_nCapacity)
            return false;
        const DWORD header = HeaderFor(entries);
        memmove(m_lpBuffer + header + 20, m_lpBuffer + header, m_nUsed - header);
        memset(m_lpBuffer + header, 0, 20);
        m_nUsed += 20;
    } else if (uint64_t{m_nUsed} + nLength > m_nCapacity) {
        return false;
    }
    SetEntry(entries, nKey, nLength);
    m_lpCount[0] = static_cast<BYTE>(entries + 1);
    Attach();
    BYTE* value = m_lpBuffer + m_nUsed;
    if (nLength > 0)
        memmove(value, lpData, nLength);
    // Taken before the used length grows, so the room reported includes the bytes of the new value
    // itself.
    const DWORD room = m_nCapacity - m_nUsed;
    m_nUsed += nLength;
    if (lpInfo)
        *lpInfo = {&m_nUsed, value, nLength, room};
    return true;
}

// nFieldSize counts the terminator, and a value below 1 sets no limit: "hello" in a field of 4 is
// stored as "hel" and a NUL. A negative nTextLength means the text ends at its NUL.
bool CVariantData::SetString(BYTE nKey, int nFieldSize, const char* lpszText, int nTextLength)
{
    if (!lpszText)
        lpszText = "";
    size_t length = nTextLength < 0 ? strlen(lpszText) : static_cast<size_t>(nTextLength);
    if (nFieldSize >= 1 && length >= static_cast<size_t>(nFieldSize))
        length = static_cast<size_t>(nFieldSize) - 1;
    std::string value(lpszText, length);
    value += '\0';
    return SetData(nKey, value.data(), static_cast<DWORD>(value.size()));
}

bool CVariantData::DelData(BYTE nKey)
{
    int found = 0;
    const DWORD offset = FindKeyOffset(nKey, &found);
    if (offset == kFailed)
        return false;
    const DWORD index = static_cast<DWORD>(found);
    const DWORD entries = Count();
    const DWORD length = EntryLength(index);
    BYTE* value = m_lpValues + offset;
    memmove(value, value + length, m_nUsed - static_cast<size_t>(value + length - m_lpBuffer));
    // Reduced before the directory shrinks, because the second move below takes its byte count
    // from it.
    m_nUsed -= length;
    memmove(m_lpDirectory + 5 * index, m_lpDirectory + 5 * (index + 1), 5 * (entries - 1 - index));
    memset(m_lpDirectory + 5 * (entries - 1), 0, 5);
    // Going from 5 entries to 4 frees four slots, so the values move down 20 bytes; from 4 to 3
    // the directory keeps its size.
    if (SlotsFor(entries - 1) < SlotsFor(entries)) {
        const DWORD header = HeaderFor(entries);
        memmove(m_lpBuffer + header - 20, m_lpBuffer + header, m_nUsed - header);
        m_nUsed -= 20;
    }
    m_lpCount[0] = static_cast<BYTE>(entries - 1);
    Attach();
    return true;
}
