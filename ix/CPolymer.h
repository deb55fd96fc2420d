#pragma once
// A keyed block of byte strings inside a caller's buffer (one-byte keys, at most 252 entries):
//   count (u8) | directory of S slots: key (u8), length (u32 LE) | the entries' data back to back.
// S is 4 up to 4 entries, else the count raised to a multiple of 4; an empty block uses 21 bytes. The object
// never owns the buffer. Every operation on a block that Create has not accepted fails.

#include <cstdint>

class CPolymer;

struct tagPOLYMERINFO {
    uint32_t* lpUsedLength; // the object's used length
    unsigned char* lpData;  // where the new entry's data lies
    uint32_t nLength;
    uint32_t nRoom;         // capacity minus the used length before the data was added
};

class CPolymer {
public:
    CPolymer() = default;
    virtual ~CPolymer() = default;

    // A used length of 0 formats an empty block (the whole capacity zeroed); otherwise the block is validated.
    bool Create(unsigned char* lpBuffer, unsigned int nCapacity, unsigned int nUsedLength);
    unsigned int GetUsedLength() const { return m_nUsedLength; }

    bool SetData(unsigned char cKey, unsigned char* lpData, unsigned int nLength, tagPOLYMERINFO* lpInfo);
    // A negative length takes the text's own; the text and its terminator are stored, or only the first nMax bytes
    // when nMax is at least 1 and the length is not below it.
    bool SetString(unsigned char cKey, int nMax, const char* lpszText, int nLength);
    bool DelData(unsigned char cKey);
    bool IsDataExist(unsigned char cKey) const;
    unsigned char* GetDataAddr(unsigned char cKey) const;
    int GetDataLength(unsigned char cKey) const;
    // The offset of the key's data in the data area, its directory index through lpIndex; -1 when absent.
    int FindKeyOffset(unsigned char cKey, unsigned char* lpIndex) const;
    // Zeroes the destination over the room, then copies; -1 when absent or longer than the room.
    int GetData(unsigned char cKey, unsigned char* lpDest, unsigned int nRoom) const;

private:
    static unsigned int SlotsFor(unsigned int nCount) { return nCount <= 4 ? 4 : (nCount + 3) / 4 * 4; }
    unsigned int Count() const { return m_pCount ? *m_pCount : 0; }
    uint32_t SlotLength(unsigned int i) const;
    void SetSlot(unsigned int i, unsigned char cKey, uint32_t nLength);
    unsigned char SlotKey(unsigned int i) const { return m_pDirectory[5 * i]; }
    void Locate();

    bool m_bCreated = false;
    unsigned char* m_pBuffer = nullptr;
    uint32_t m_nCapacity = 0;
    uint32_t m_nUsedLength = 0;
    unsigned char* m_pCount = nullptr;
    unsigned char* m_pDirectory = nullptr;
    unsigned char* m_pDataArea = nullptr;
};
