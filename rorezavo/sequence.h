#pragma once
// Structured bytes in a buffer owned by the caller: CSequence is a cursor that writes and reads raw bytes,
// integers, texts, length-prefixed buffers and sections; CVariantData keeps values under one-byte keys. Integers are
// little-endian and unaligned. Neither class allocates or frees the buffer.
//
// CSequence layouts: text = characters and a NUL; buffer = 16-bit length and the bytes (at most 65,535); lite
// buffer = 8-bit length and the bytes (at most 255); section = 16-bit length of what follows, then its elements.
// A refused write sets the overflow flag (cleared only by construction and SetBuffer) and changes nothing else, so
// that a caller can write a whole message and test the flag once. A refused read leaves the cursor where it was.
// Raw bytes, integers and texts are read within the data length; buffers, lite buffers and sections within the
// capacity (a reader may be built with data length 0). No read ever goes past the capacity.

#include "rorezavo/wintypes.h"

#include <cstdint>
#include <type_traits>

namespace rz_detail {
// The unsigned integer whose bytes a fixed-width value is written as.
template <typename T, bool = std::is_enum_v<T>>
struct SequenceBits {
    using type = std::make_unsigned_t<T>;
};
template <typename T>
struct SequenceBits<T, true> {
    using type = std::make_unsigned_t<std::underlying_type_t<T>>;
};
} // namespace rz_detail

class CSequence {
public:
    static constexpr DWORD kFailed = 0xFFFFFFFF;
    static constexpr DWORD kMaxBuffer = 0xFFFF;
    static constexpr DWORD kMaxLiteBuffer = 0xFF;

    CSequence() = default;
    CSequence(void* lpBuffer, DWORD nCapacity, DWORD nLength);
    virtual ~CSequence() = default;

    void SetBuffer(void* lpBuffer, DWORD nCapacity, DWORD nLength);

    BYTE* GetBuffer() const { return m_lpBuffer; }
    DWORD GetCapacity() const { return m_nCapacity; }
    DWORD GetLength() const { return m_nLength; }
    DWORD GetCursor() const { return m_nCursor; }
    bool IsOverflow() const { return m_bOverflow; }

    // Raw writes, integers and blanks always leave the buffer's last byte unwritten.
    bool WriteBinary(const void* lpData, DWORD nSize);
    bool ReadBinary(void* lpData, DWORD nSize);
    template <typename T>
    bool WriteValue(T value);
    template <typename T>
    bool ReadValue(T& value);
    bool WriteBlank(DWORD nSize); // moves the cursor; the bytes stay as the buffer held them

    bool WriteString(const char* lpszText); // null writes the empty text
    // Copies the text cut to nSize - 1 characters; the cursor moves behind the whole text either way.
    bool ReadString(char* lpszText, DWORD nSize);
    bool ReadString(const char*& lpszText); // points into the buffer; "" when refused

    bool WriteBuffer(const void* lpData, DWORD nSize);
    // Clears the destination first; refused when the buffer does not fit in it.
    bool ReadBuffer(void* lpData, DWORD nSize, DWORD& nLength);
    bool ReadBuffer(const BYTE*& lpData, DWORD& nLength); // in place; null for an empty buffer
    bool WriteLiteBuffer(const void* lpData, DWORD nSize);
    bool ReadLiteBuffer(void* lpData, DWORD nSize, DWORD& nLength);
    bool ReadLiteBuffer(const BYTE*& lpData, DWORD& nLength); // in place, also for an empty one

    // The offset of the section's length field, kFailed when refused.
    DWORD BeginSection();
    // Writes the section's length; false (and overflow) when it exceeds 65,535 bytes, false for a bad offset.
    bool EndSection(DWORD nOffset);
    // Sets the other sequence over the section's bytes in place and moves behind it.
    bool ReadSection(CSequence& section);

private:
    bool Refuse();
    bool RoomFor(uint64_t nEnd, bool bKeepLastByte) const;
    void Advance(DWORD nCount);
    DWORD DataEnd() const; // the end of readable data: the length, never past the capacity
    bool ReadPrefixed(DWORD nPrefix, DWORD& nLength, DWORD& nData) const;
    // Copies a length-prefixed field into the caller's buffer of nSize bytes (cleared first).
    bool ReadPrefixedCopy(DWORD nPrefix, void* lpData, DWORD nSize, DWORD& nLength);

    BYTE* m_lpBuffer = nullptr;
    DWORD m_nCapacity = 0;
    DWORD m_nLength = 0;
    DWORD m_nCursor = 0;
    bool m_bOverflow = false;
};

template <typename T>
bool CSequence::WriteValue(T value)
{
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "fixed-width integers only");
    BYTE bytes[sizeof(T)];
    using U = typename rz_detail::SequenceBits<T>::type;
    U bits = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<BYTE>(bits & 0xFF);
        bits = static_cast<U>(bits >> 8); // promoted first, so this is defined for one byte too
    }
    return WriteBinary(bytes, sizeof(T));
}

template <typename T>
bool CSequence::ReadValue(T& value)
{
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "fixed-width integers only");
    BYTE bytes[sizeof(T)];
    if (!ReadBinary(bytes, sizeof(T)))
        return false;
    using U = typename rz_detail::SequenceBits<T>::type;
    U bits = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        bits = static_cast<U>((bits << 8) | bytes[i]);
    value = static_cast<T>(bits);
    return true;
}

// Describes a value just added to a CVariantData.
struct tagVARIANTDINFO {
    DWORD* lpUsedLength; // the record's used-length counter
    BYTE* lpData;        // the value's bytes in the buffer
    DWORD nLength;
    DWORD nRoom; // the free bytes before the value was added: its length plus what is still free
};

// Layout: entry count N (1 byte); a directory of C slots of key (1 byte) and value length (32-bit), C = 4 while N
// is at most 4, else N rounded up to a multiple of 4; then the values back to back in directory order. Keys are
// unique. Every operation of a record that is not valid fails.
class CVariantData {
public:
    static constexpr DWORD kFailed = 0xFFFFFFFF;

    CVariantData() = default;
    virtual ~CVariantData() = default;

    // Used length 0 starts an empty record (the capacity must hold its 21-byte header); otherwise the record in the
    // buffer is checked. A failed Create leaves the object detached.
    bool Create(void* lpBuffer, DWORD nCapacity, DWORD nUsedLength);
    DWORD GetUsedLength() const { return m_bValid ? m_nUsed : 0; }

    // The bytes may be a value of this record itself.
    bool SetData(BYTE nKey, const void* lpData, DWORD nLength, tagVARIANTDINFO* lpInfo = nullptr);
    // Stores the text and a NUL; with nFieldSize of 1 or more the text is cut to nFieldSize - 1 characters.
    // A negative nTextLength takes the text up to its NUL.
    bool SetString(BYTE nKey, int nFieldSize, const char* lpszText, int nTextLength = -1);
    bool DelData(BYTE nKey);
    bool IsDataExist(BYTE nKey) const;
    // The value's offset in the value area, kFailed when absent.
    DWORD FindKeyOffset(BYTE nKey, int* lpIndex = nullptr) const;
    BYTE* GetDataAddr(BYTE nKey) const;
    DWORD GetDataLength(BYTE nKey) const; // kFailed when absent
    // Clears the destination, then copies; the length copied, kFailed when absent or too long.
    DWORD GetData(BYTE nKey, void* lpData, DWORD nSize) const;

private:
    static DWORD SlotsFor(DWORD nEntries);
    static DWORD HeaderFor(DWORD nEntries) { return 1 + 5 * SlotsFor(nEntries); }
    DWORD Count() const { return m_lpCount[0]; }
    DWORD EntryLength(DWORD nIndex) const;
    void SetEntry(DWORD nIndex, BYTE nKey, DWORD nLength);
    void Attach();

    bool m_bValid = false;
    BYTE* m_lpBuffer = nullptr;
    DWORD m_nCapacity = 0;
    DWORD m_nUsed = 0;
    BYTE* m_lpCount = nullptr;
    BYTE* m_lpDirectory = nullptr;
    BYTE* m_lpValues = nullptr;
};
