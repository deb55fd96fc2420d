#pragma once
// A keyed block of byte strings inside a caller's buffer (one-byte keys, at most 252 entries):
//   count (u8) | directory of S slots: key (u8), length (u32 LE) | the entries' data back to back.
// S is 4 up to 4 entries, else the count raised to a multiple of 4; an empty block uses 21 bytes. The object
// never owns the buffer. Every operation on a block that Create has not accepted fails.

#include "rorezavo/sequence.h"

#include <cstdint>

class CPolymer;

struct tagPOLYMERINFO {
    uint32_t* lpUsedLength; // the object's used length
    unsigned char* lpData;  // where the new entry's data lies
    uint32_t nLength;
    uint32_t nRoom;         // capacity minus the used length before the data was added
};

// The block's rules are those of the runtime's keyed record (CVariantData), which does the work, with two of its
// own: at most 252 entries, and the maximum rule of SetString.
class CPolymer {
public:
    CPolymer() = default;
    virtual ~CPolymer() = default;

    // A used length of 0 formats an empty block (the whole capacity zeroed); otherwise the block is validated.
    bool Create(unsigned char* lpBuffer, unsigned int nCapacity, unsigned int nUsedLength);
    unsigned int GetUsedLength() const { return m_data.GetUsedLength(); }

    bool SetData(unsigned char cKey, unsigned char* lpData, unsigned int nLength, tagPOLYMERINFO* lpInfo);
    // A negative length takes the text's own; the text and its terminator are stored, or only the first nMax bytes
    // when nMax is at least 1 and the length is not below it.
    bool SetString(unsigned char cKey, int nMax, const char* lpszText, int nLength);
    bool DelData(unsigned char cKey) { return m_data.DelData(cKey); }
    bool IsDataExist(unsigned char cKey) const { return m_data.IsDataExist(cKey); }
    unsigned char* GetDataAddr(unsigned char cKey) const { return m_data.GetDataAddr(cKey); }
    int GetDataLength(unsigned char cKey) const;
    // The offset of the key's data in the data area, its directory index through lpIndex; -1 when absent.
    int FindKeyOffset(unsigned char cKey, unsigned char* lpIndex) const;
    // Zeroes the destination over the room, then copies; -1 when absent or longer than the room.
    int GetData(unsigned char cKey, unsigned char* lpDest, unsigned int nRoom) const;

private:
    CVariantData m_data;
    unsigned char* m_pBuffer = nullptr; // its first byte is the entry count
};
