#pragma once
// A cursor over a caller's buffer for sequential writing and reading, with length-prefixed buffers and sections.
// It never owns the buffer. A write that does not fit sets the overflow flag; one byte of the capacity always
// stays free for binary writes.

#include <cstdint>

class CByteStream {
public:
    CByteStream(unsigned char* lpBuffer, unsigned int nCapacity, unsigned int nDataEnd);
    virtual ~CByteStream() = default;

    bool WriteBinary(const void* lpData, unsigned int nLength);
    bool ReadBinary(void* lpData, unsigned int nLength);
    // The text and its terminator (null: the empty text).
    bool WriteString(const char* lpszText);
    // At most nRoom bytes (the last one a terminator); the cursor moves past the whole text.
    bool ReadString(char* lpszText, unsigned int nRoom);
    // A 16-bit size word at the cursor; returns the section start, -1 on overflow.
    int BeginSection();
    bool EndSection(unsigned int nStart);
    // 16-bit (or, lite, 8-bit) length and the bytes; the data end stays where it was.
    bool WriteBuffer(unsigned char* lpData, unsigned int nLength);
    bool WriteLiteBuffer(unsigned char* lpData, unsigned int nLength);
    // Checked against the data end and the room; returns success, the length through nLength.
    bool ReadBuffer(unsigned char* lpData, unsigned int nRoom, unsigned int& nLength);
    bool ReadLiteBuffer(unsigned char* lpData, unsigned int nRoom, unsigned int& nLength);

    unsigned int GetCursor() const { return m_nCursor; }
    unsigned int GetDataEnd() const { return m_nDataEnd; }
    bool IsOverflow() const { return m_bOverflow != 0; }

private:
    bool WritePrefixed(unsigned char* lpData, unsigned int nLength, unsigned int nPrefix);
    bool ReadPrefixed(unsigned char* lpData, unsigned int nRoom, unsigned int& nLength, unsigned int nPrefix);

    unsigned char* m_pBuffer;
    uint32_t m_nCapacity;
    uint32_t m_nDataEnd;
    uint32_t m_nCursor = 0;
    uint8_t m_bOverflow = 0;
};
