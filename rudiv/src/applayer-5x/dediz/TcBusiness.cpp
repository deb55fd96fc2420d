/*
 * Packs numbered request values into a flat byte buffer, and gathers paged answers into one
 * dataset that is read row by row. A CTcParameterSet is filled by setters that go through
 * SetReplaceParameter, then read by id, walked by position, or written into a dataset by
 * ToTIXCommon. A CTcResultSet gets its context from Initialize and takes pages through
 * AppendResultSegment; HasMorePages and GetNextStartPos drive the next request, and FetchNextRow
 * has to reach a row before field values are read. CTcDict holds a dictionary and deletes itself
 * with its last reference.
 */
#include "rudiv/src/applayer-5x/dediz/TcBusiness.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/safeformat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Bits of an item's first word above its type byte: type 5 with both flags set is stored as
// 0x0305.
constexpr unsigned short kHeadEncrypt = 0x100;
constexpr unsigned short kHeadOption = 0x200;

// Words are copied bytewise in host byte order, since item data of odd length leaves the following
// heads at odd addresses.
uint16_t ReadWord(const unsigned char* p)
{
    uint16_t value;
    memcpy(&value, p, sizeof(value));
    return value;
}

void WriteWord(unsigned char* p, uint16_t value)
{
    memcpy(p, &value, sizeof(value));
}

// The default of a text getter: copied (cut) into the buffer, or the buffer emptied for a null default.
char* DefaultText(char* lpszBuffer, unsigned int nSize, const char* lpszDefault)
{
    if (lpszBuffer && nSize >= 1) {
        if (lpszDefault)
            clibSafeSnprintf(lpszBuffer, int(std::min(nSize, 0x7FFFFFFFu)), "%s", lpszDefault);
        else
            lpszBuffer[0] = 0;
    }
    // The default itself is returned, not the buffer, so with a null default a missing item yields
    // null although the buffer was emptied.
    return const_cast<char*>(lpszDefault);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// CTcParameterSet

CTcParameterSet::tagITEM CTcParameterSet::ItemAt(const unsigned char* pos)
{
    // An item is three words (type with flags, id, data length) followed by its data. No bounds
    // are checked here, so pos must have passed ValidItem. lpData points into the set's buffer and
    // holds only until the set changes.
    const uint16_t head = ReadWord(pos);
    return tagITEM{static_cast<unsigned short>(head & 0xFF), (head & kHeadEncrypt) != 0,
                   (head & kHeadOption) != 0, ReadWord(pos + 2), ReadWord(pos + 4), pos + kItemHead};
}

// Gate of the item walks: returns pos itself when a whole item starts there, else null. Callers
// step on by kItemHead plus the data length and pass the result back in, so a damaged length ends
// the walk instead of running past the used bytes.
const unsigned char* CTcParameterSet::ValidItem(const unsigned char* pos) const
{
    const size_t offset = static_cast<size_t>(pos - m_buffer);
    // An item needs its head and data before the terminator; the list ends at a zero type.
    if (offset + kItemHead > m_nUsedLength || pos[0] == 0)
        return nullptr;
    // The length word is read only now that the head is known to lie inside the used bytes.
    if (offset + kItemHead + ReadWord(pos + 4) > m_nUsedLength)
        return nullptr;
    return pos;
}

// Linear scan from the front. SetReplaceParameter replaces an existing id rather than adding a
// second one, so the first match is enough.
const unsigned char* CTcParameterSet::FindItem(unsigned short wID) const
{
    for (const unsigned char* p = ValidItem(m_buffer); p; p = ValidItem(p + kItemHead + ReadWord(p + 4)))
        if (ReadWord(p + 2) == wID)
            return p;
    return nullptr;
}

// Attachment and request data are looked up by type because they are stored under id 0 and have no
// id of their own.
const unsigned char* CTcParameterSet::FindType(unsigned short wType) const
{
    for (const unsigned char* p = ValidItem(m_buffer); p; p = ValidItem(p + kItemHead + ReadWord(p + 4)))
        if (p[0] == wType)
            return p;
    return nullptr;
}

// Zero-based position in buffer order; a negative index or one past the last item gives null.
// Replacing an item keeps its position, while a new one goes to the end.
const unsigned char* CTcParameterSet::ItemAtIndex(int nIndex) const
{
    if (nIndex < 0)
        return nullptr;
    const unsigned char* p = ValidItem(m_buffer);
    for (int i = 0; p && i < nIndex; ++i)
        p = ValidItem(p + kItemHead + ReadWord(p + 4));
    return p;
}

// An empty set still uses kItemHead zero bytes: they are the terminator, and SetReplaceParameter
// relies on their being counted in m_nUsedLength. m_bOverflow is not touched here.
void CTcParameterSet::ResetParameterSet()
{
    memset(m_buffer, 0, sizeof(m_buffer));
    m_nUsedLength = kItemHead;
}

// The overflow state is copied too, so a copy of an overflowed set refuses changes as well. A null
// source gives an empty set with that state cleared.
void CTcParameterSet::CopyParameterSet(const CTcParameterSet* pOther)
{
    if (!pOther) {
        ResetParameterSet();
        m_bOverflow = false;
        return;
    }
    // memcpy must not get overlapping ranges, hence the test for a copy onto itself.
    if (pOther != this)
        memcpy(m_buffer, pOther->m_buffer, sizeof(m_buffer));
    m_bOverflow = pOther->m_bOverflow;
    m_nUsedLength = pOther->m_nUsedLength;
}

// Replaces the item with this id in place, or adds a new one before the terminator. A write that
// does not fit changes no item but sets m_bOverflow, after which further writes and removals are
// refused. lpData must not point into this set, since the buffer is shifted before the data is
// copied.
bool CTcParameterSet::SetReplaceParameter(unsigned short wType, bool bEncrypt, bool bOption, unsigned short wID,
                                          const unsigned char* lpData, unsigned int nLength)
{
    if (m_bOverflow)
        return false;
    // Only the low byte is the type; a zero type byte would end the list, so it removes.
    if ((wType & 0xFF) == TCPARAM_NONE) {
        // Success is returned even when no item had this id.
        RemoveParameter(wID);
        return true;
    }
    unsigned char* old = const_cast<unsigned char*>(FindItem(wID));
    const int64_t oldSize = old ? int64_t{kItemHead} + ReadWord(old + 4) : 0;
    // Change in used bytes: replacing 4 data bytes by 1 gives -3, a new item of 4 bytes gives
    // kItemHead + 4. Signed 64-bit arithmetic lets the result go negative and keeps a huge nLength
    // from wrapping.
    const int64_t delta = int64_t{kItemHead} + nLength - oldSize;
    // Reaching the limit already counts as full, so the used length stays below kBufferSize.
    if (int64_t{m_nUsedLength} + delta >= int64_t{kBufferSize}) {
        m_bOverflow = true;
        return false;
    }
    // Everything behind the old item (or the terminator, for a new one) moves by delta.
    unsigned char* place = old ? old : m_buffer + (m_nUsedLength - kItemHead);
    unsigned char* tail = place + oldSize;
    // The tail includes the terminator, so the list is still closed after the move. Source and
    // target may overlap, which needs memmove.
    const size_t tailLength = static_cast<size_t>((m_buffer + m_nUsedLength) - tail);
    memmove(tail + delta, tail, tailLength);
    // A shorter item leaves -delta stale bytes behind the new end; clearing them keeps the unused
    // space zero.
    if (delta < 0)
        memset(m_buffer + m_nUsedLength + delta, 0, static_cast<size_t>(-delta));
    const uint16_t head = static_cast<uint16_t>((wType & 0xFF) | (bEncrypt ? kHeadEncrypt : 0) |
                                                (bOption ? kHeadOption : 0));
    WriteWord(place, head);
    WriteWord(place + 2, wID);
    WriteWord(place + 4, static_cast<uint16_t>(nLength));
    // Null data with a length reserves that many zero bytes.
    if (lpData && nLength)
        memcpy(place + kItemHead, lpData, nLength);
    else if (nLength)
        memset(place + kItemHead, 0, nLength);
    m_nUsedLength = static_cast<unsigned int>(m_nUsedLength + delta);
    return true;
}

bool CTcParameterSet::SetParameter(unsigned short wID, unsigned char cValue)
{
    return SetReplaceParameter(TCPARAM_BYTE, false, false, wID, &cValue, 1);
}

// The type TCPARAM_DWORD is what lets GetDoubleParameter read values above 0x7FFFFFFF as positive.
bool CTcParameterSet::SetParameter(unsigned short wID, unsigned int nValue)
{
    unsigned char bytes[4];
    memcpy(bytes, &nValue, 4);
    return SetReplaceParameter(TCPARAM_DWORD, false, false, wID, bytes, 4);
}

bool CTcParameterSet::SetParameter(unsigned short wID, int nValue)
{
    unsigned char bytes[4];
    memcpy(bytes, &nValue, 4);
    return SetReplaceParameter(TCPARAM_INT, false, false, wID, bytes, 4);
}

// Null is stored as empty text. The terminating zero is part of the item, so an empty text takes
// one data byte.
bool CTcParameterSet::SetParameter(unsigned short wID, const char* lpszText, bool bEncrypt)
{
    if (!lpszText)
        lpszText = "";
    // A text too long for any set still counts as an overflow, not as a wrapped length.
    const size_t length = std::min<size_t>(strlen(lpszText) + 1, kBufferSize);
    return SetReplaceParameter(TCPARAM_STRING, bEncrypt, false, wID, reinterpret_cast<const unsigned char*>(lpszText),
                               static_cast<unsigned int>(length));
}

// Stored as text in two steps: nDecimals 2 first gives the format "%.2f", which turns 1.5 into
// "1.50", kept as 5 bytes with its zero. GetLongParameter would read that item as 1.
bool CTcParameterSet::SetParameter(unsigned short wID, float fValue, int nDecimals)
{
    char format[32];
    char text[32];
    clibSafeSnprintf(format, sizeof(format), "%%.%df", nDecimals);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    clibSafeSnprintf(text, sizeof(text), format, static_cast<double>(fValue));
#pragma GCC diagnostic pop
    return SetReplaceParameter(TCPARAM_STRING, false, false, wID, reinterpret_cast<const unsigned char*>(text),
                               static_cast<unsigned int>(strlen(text) + 1));
}

// bBase64 only sets the item's option flag; the bytes are stored unchanged, and ToTIXCommon hands
// the flag on to the dataset.
bool CTcParameterSet::SetParameter(unsigned short wID, const unsigned char* lpData, unsigned short wLength,
                                   bool bEncrypt, bool bBase64)
{
    return SetReplaceParameter(TCPARAM_BINARY, bEncrypt, bBase64, wID, lpData, wLength);
}

// Goes under id 0, so it takes the place of whatever item already has that id, request data
// included.
bool CTcParameterSet::SetAttach(const unsigned char* lpData, unsigned int nLength)
{
    return SetReplaceParameter(TCPARAM_ATTACH, false, false, 0, lpData, nLength);
}

// Shares id 0 with the attachment, so a successful call replaces one that was set before.
bool CTcParameterSet::SetReqData(const unsigned char* lpData, unsigned int nLength)
{
    return SetReplaceParameter(TCPARAM_REQDATA, false, false, 0, lpData, nLength);
}

// Moves what follows, terminator included, down over the item, then clears the bytes freed at the
// end. Nothing happens for an unknown id or after an overflow.
void CTcParameterSet::RemoveParameter(unsigned short wID)
{
    if (m_bOverflow)
        return;
    unsigned char* item = const_cast<unsigned char*>(FindItem(wID));
    if (!item)
        return;
    const unsigned int size = kItemHead + ReadWord(item + 4);
    unsigned char* tail = item + size;
    memmove(item, tail, static_cast<size_t>((m_buffer + m_nUsedLength) - tail));
    m_nUsedLength -= size;
    memset(m_buffer + m_nUsedLength, 0, size);
}

// Gives the data through lpData and the item's position as the result, both null if the id is
// missing. Both point into the buffer, so setting or removing a parameter can invalidate them.
TCPARAMPOS CTcParameterSet::FindField(unsigned short wID, unsigned char*& lpData) const
{
    const unsigned char* item = FindItem(wID);
    lpData = item ? const_cast<unsigned char*>(item + kItemHead) : nullptr;
    return const_cast<TCPARAMPOS>(item);
}

TCPARAMPOS CTcParameterSet::GetHeadPosition() const
{
    return const_cast<TCPARAMPOS>(ValidItem(m_buffer));
}

// Reports the id at pos, then moves pos to the following item, or to null after the last. The last
// item therefore still returns true, and the call after it returns false with wID unchanged.
bool CTcParameterSet::GetNext(unsigned short& wID, TCPARAMPOS& pos) const
{
    // The range tests come before ValidItem, which computes an offset from pos and reads through
    // it.
    if (!pos || pos < m_buffer || pos >= m_buffer + kBufferSize || !ValidItem(pos))
        return false;
    wID = ReadWord(pos + 2);
    pos = const_cast<TCPARAMPOS>(ValidItem(pos + kItemHead + ReadWord(pos + 4)));
    return true;
}

// Numeric view of an item. Text goes through atol, so "12ab" gives 12 and "ab" gives 0; binary,
// attachment and request data give 0.
int CTcParameterSet::LongOfItem(const tagITEM& item)
{
    switch (item.wType) {
    case TCPARAM_BYTE:
        return item.wLength >= 1 ? item.lpData[0] : 0;
    case TCPARAM_LONG:
    case TCPARAM_DWORD:
    case TCPARAM_INT: {
        int32_t value = 0;
        // No more bytes are copied than the item has, and the rest stay zero. A TCPARAM_DWORD
        // above 0x7FFFFFFF comes out negative.
        memcpy(&value, item.lpData, std::min<size_t>(item.wLength, sizeof(value)));
        return value;
    }
    case TCPARAM_STRING: {
        // atol of the text, bounded by the item even if its NUL went missing.
        char text[64];
        const size_t length = std::min<size_t>(item.wLength, sizeof(text) - 1);
        memcpy(text, item.lpData, length);
        text[length] = 0;
        return static_cast<int>(atol(text));
    }
    default:
        return 0;
    }
}

// Serves the lookups by id and by index. A missing item returns the default pointer and a present
// one the buffer; types without a text form leave the buffer empty.
char* CTcParameterSet::TextOfItem(const unsigned char* pItem, char* lpszBuffer, unsigned int nSize,
                                  const char* lpszDefault)
{
    if (!pItem)
        return DefaultText(lpszBuffer, nSize, lpszDefault);
    if (!lpszBuffer || nSize < 1)
        return lpszBuffer;
    const tagITEM item = ItemAt(pItem);
    const int size = int(std::min(nSize, 0x7FFFFFFFu));
    switch (item.wType) {
    case TCPARAM_BYTE:
    case TCPARAM_LONG:
    case TCPARAM_DWORD:
    case TCPARAM_INT:
        clibSafeSnprintf(lpszBuffer, size, "%d", LongOfItem(item));
        break;
    case TCPARAM_STRING: {
        // Two limits apply: the search for the zero stops at the item's end, and the copy leaves a
        // byte for the terminator. With nSize 4, "abcdef" becomes "abc".
        const size_t length = std::min<size_t>(strnlen(reinterpret_cast<const char*>(item.lpData), item.wLength),
                                               nSize - 1);
        memcpy(lpszBuffer, item.lpData, length);
        lpszBuffer[length] = 0;
        break;
    }
    default:
        lpszBuffer[0] = 0;
        break;
    }
    return lpszBuffer;
}

char* CTcParameterSet::GetParameter(unsigned short wID, char* lpszBuffer, unsigned int nSize,
                                    const char* lpszDefault) const
{
    return TextOfItem(FindItem(wID), lpszBuffer, nSize, lpszDefault);
}

char* CTcParameterSet::GetParameterAt(int nIndex, char* lpszBuffer, unsigned int nSize,
                                      const char* lpszDefault) const
{
    return TextOfItem(ItemAtIndex(nIndex), lpszBuffer, nSize, lpszDefault);
}

// Keeps the low byte of the numeric value, so the text "300" reads as 44. The default stands in
// only for a missing id.
unsigned char CTcParameterSet::GetByteParameter(unsigned short wID, unsigned char cDefault) const
{
    const unsigned char* item = FindItem(wID);
    return item ? static_cast<unsigned char>(LongOfItem(ItemAt(item)) & 0xFF) : cDefault;
}

// Lets a caller tell a missing id from a stored zero; cValue is unchanged when the id is missing.
bool CTcParameterSet::GetByteParameterEx(unsigned short wID, unsigned char& cValue) const
{
    const unsigned char* item = FindItem(wID);
    if (!item)
        return false;
    cValue = static_cast<unsigned char>(LongOfItem(ItemAt(item)) & 0xFF);
    return true;
}

// An item that is present but has no numeric form gives 0, not the default.
int CTcParameterSet::GetLongParameter(unsigned short wID, int nDefault) const
{
    const unsigned char* item = FindItem(wID);
    return item ? LongOfItem(ItemAt(item)) : nDefault;
}

double CTcParameterSet::GetDoubleParameter(unsigned short wID, double dDefault) const
{
    const unsigned char* pItem = FindItem(wID);
    if (!pItem)
        return dDefault;
    const tagITEM item = ItemAt(pItem);
    // LongOfItem returns a signed int, so the value goes back through uint32_t: a stored
    // 0xFFFFFFFF gives 4294967295.0, while a TCPARAM_INT with the same bytes gives -1.0.
    if (item.wType == TCPARAM_DWORD)
        return static_cast<double>(static_cast<uint32_t>(LongOfItem(item)));
    return LongOfItem(item);
}

// An overflow is reported but does not stop the lookup. The result points into the set's own
// buffer and is null without an attachment.
const unsigned char* CTcParameterSet::GetAttachPtr() const
{
    if (m_bOverflow)
        clibReportVerify(__FILE__, __LINE__, "!IsOverflow()");
    const unsigned char* item = FindType(TCPARAM_ATTACH);
    return item ? item + kItemHead : nullptr;
}

unsigned int CTcParameterSet::GetAttachSize() const
{
    if (m_bOverflow)
        clibReportVerify(__FILE__, __LINE__, "!IsOverflow()");
    const unsigned char* item = FindType(TCPARAM_ATTACH);
    return item ? ReadWord(item + 4) : 0;
}

// A missing request data item counts as length 0 and succeeds, provided there is a buffer with
// some capacity. On failure nLength is 0, so it does not tell the size needed.
bool CTcParameterSet::ToReqDataBuf(unsigned char* lpBuffer, unsigned int nCapacity, unsigned int& nLength) const
{
    nLength = 0;
    const unsigned char* item = FindType(TCPARAM_REQDATA);
    const unsigned int length = item ? ReadWord(item + 4) : 0;
    if (!lpBuffer || nCapacity == 0 || nCapacity < length)
        return false;
    nLength = length;
    if (length)
        memcpy(lpBuffer, item + kItemHead, length);
    return true;
}

// Writes the items in buffer order, choosing the dataset's setter by item type. An overflow is
// only reported: the items that did fit are still written.
void CTcParameterSet::ToTIXCommon(CIXCommon& ds) const
{
    if (m_bOverflow)
        clibReportVerify(__FILE__, __LINE__, "!IsOverflow()");
    for (const unsigned char* p = ValidItem(m_buffer); p; p = ValidItem(p + kItemHead + ReadWord(p + 4))) {
        const tagITEM item = ItemAt(p);
        switch (item.wType) {
        case TCPARAM_BYTE:
            ds.SetItemFlagValue(item.wID, static_cast<unsigned char>(LongOfItem(item)));
            break;
        case TCPARAM_LONG:
        case TCPARAM_DWORD:
        case TCPARAM_INT:
            ds.SetItemLongValue(item.wID, LongOfItem(item));
            break;
        case TCPARAM_STRING: {
            // Stored with its NUL; a text that lost it is cut at the item's end.
            std::string text(reinterpret_cast<const char*>(item.lpData),
                             strnlen(reinterpret_cast<const char*>(item.lpData), item.wLength));
            ds.SetItemValue(item.wID, text.c_str(), item.bEncrypt);
            break;
        }
        case TCPARAM_BINARY:
            ds.SetItemBinaryValue(item.wID, item.lpData, item.wLength, item.bEncrypt, item.bOption);
            break;
        default: // the attachment and raw request data travel outside the rows
            break;
        }
    }
}

void CTcParameterSet::TraceParameterSet() const
{
    unsigned short wID = 0;
    for (TCPARAMPOS pos = GetHeadPosition(); GetNext(wID, pos);) {
    }
}

// ---------------------------------------------------------------------------------------------------------------
// CTcResultSet

CTcResultSet::CTcResultSet()
    : m_pContent(new unsigned char[kInitialContent]()), m_nUsed(1), m_nAllocated(kInitialContent)
{
}

// Starts a new paged answer, dropping the counters, message and content of the last one.
// m_bPagingOff keeps its setting.
void CTcResultSet::Initialize(unsigned int nTalkingKind, unsigned char cFuncType, unsigned short wFuncID,
                              const CTcParameterSet* pParams)
{
    m_nTalkingKind = nTalkingKind;
    m_cFuncType = cFuncType;
    m_wFuncID = wFuncID;
    m_params.CopyParameterSet(pParams);
    m_szNextPos[0] = 0;
    m_nReturnCode = 0;
    m_szReturnMsg[0] = 0;
    m_nTotalRows = 0;
    // The content starts as an empty line plus its terminating zero; m_nUsed counts that zero,
    // hence 3.
    memcpy(m_pContent.get(), "\r\n", 3);
    m_nUsed = 3;
    m_nRowsReceived = 0;
    // -1 puts the cursor before the first row, so the first FetchNextRow lands on row 0.
    m_nCurrentRow = -1;
}

// Takes an answer as raw bytes for GetRespData, without building a dataset from it. Row counters,
// message and next position are left as they were.
void CTcResultSet::Initialize(unsigned int nTalkingKind, unsigned short wFuncID, int nReturnCode,
                              const unsigned char* lpData, unsigned int nLength)
{
    m_nTalkingKind = nTalkingKind;
    m_wFuncID = wFuncID;
    m_cFuncType = 255;
    m_nReturnCode = nReturnCode;
    // An empty answer keeps the old allocation, so GetRespData then reports length 0 with a
    // pointer that is not null.
    if (nLength == 0 || !lpData) {
        m_nUsed = 0;
        return;
    }
    // One byte more than the data stays allocated: 100 bytes meeting a 100-byte buffer lead to a
    // new one of 101.
    if (nLength >= m_nAllocated) {
        m_pContent.reset(new unsigned char[size_t{nLength} + 1]());
        m_nAllocated = nLength + 1;
    }
    memcpy(m_pContent.get(), lpData, nLength);
    m_nUsed = nLength;
}

// Grows the content buffer and never shrinks it. If 5000 bytes are needed and fewer are allocated,
// (5000 + 4096) / 4096 is 2 steps, so 8192 are allocated. Sizes beyond 32 bits are refused with
// the old buffer intact.
bool CTcResultSet::Reserve(unsigned int nNeeded)
{
    if (nNeeded <= m_nAllocated)
        return true;
    // Whole 4 KiB steps that always leave room.
    const uint64_t grown = (uint64_t{nNeeded} + kGrowStep) / kGrowStep * kGrowStep;
    if (grown > 0xFFFFFFFFu)
        return false;
    std::unique_ptr<unsigned char[]> content(new unsigned char[grown]());
    // Only the used bytes are carried over. The old buffer is freed by the assignment below, so
    // pointers taken from GetRespData go stale.
    memcpy(content.get(), m_pContent.get(), m_nUsed);
    m_pContent = std::move(content);
    m_nAllocated = static_cast<unsigned int>(grown);
    return true;
}

// Merges one page into the content and rebuilds the reader over the whole of it, so that rows of
// all pages read as one dataset. nRows is the row count of this page alone and stays 0 if the page
// is not taken.
bool CTcResultSet::AppendResultSegment(CIXCommon* pSegment, bool bFirst, int& nRows)
{
    nRows = 0;
    if (!pSegment) {
        clibReportVerify(__FILE__, __LINE__, "pIXCommon!=NULL");
        return false;
    }
    // The answer structure is numbered one above the function: function 100 answers with structure
    // 101. A mismatch is reported, yet the page is still processed.
    const unsigned short wStructID = static_cast<unsigned short>(atoi(pSegment->GetStructName()));
    if (wStructID != static_cast<unsigned short>(m_wFuncID + 1))
        clibReportVerify(__FILE__, __LINE__, "wStructID==m_wFuncID+1");
    if (!pSegment->GetDict())
        clibReportVerify(__FILE__, __LINE__, "pIXCommon->GetDict()!=NULL");

    // The page is merged first, so that one the dataset refuses leaves the set as it was.
    const uint64_t needed = pSegment->CalcLengthToMerge(m_nUsed);
    if (needed > 0xFFFFFFFFu || !Reserve(static_cast<unsigned int>(needed))) {
        clibReportVerify(__FILE__, __LINE__, "m_nAllocated>=nNeeded");
        return false;
    }
    // After Initialize these three bytes are the whole content, so putting them back restores an
    // empty set when the merge fails.
    unsigned char saved[3] = {};
    memcpy(saved, m_pContent.get(), std::min(m_nUsed, 3u));
    unsigned int used = m_nUsed;
    if (!pSegment->MergeTo(m_pContent.get(), m_nAllocated, used)) {
        clibReportVerify(__FILE__, __LINE__, "MergeTo");
        memcpy(m_pContent.get(), saved, std::min(m_nUsed, 3u));
        return false;
    }
    m_nUsed = used;

    m_ds.SetDict(pSegment->GetDict());
    // Return code, message and total row count describe the whole answer and are taken from its
    // first page; a negative total counts as 0.
    if (bFirst) {
        m_nReturnCode = pSegment->GetReturnNo();
        if (!pSegment->GetErrmsg(m_szReturnMsg, sizeof(m_szReturnMsg)))
            m_szReturnMsg[0] = 0;
        m_nTotalRows = std::max(pSegment->GetTotalReturn(), 0);
        if (!pSegment->GetNextPageId(m_szNextPos, sizeof(m_szNextPos)))
            m_szNextPos[0] = 0;
    }
    // The reader takes the text without its terminating zero.
    if (!m_ds.CreateStructToNodeRead(wStructID, m_pContent.get(), m_nUsed ? m_nUsed - 1 : 0))
        return false;
    nRows = static_cast<int>(std::min(pSegment->GetContentLineNum(), 0x7FFFFFFFu));
    m_nRowsReceived += nRows;
    // With paging off no further page will be asked for, so the rows at hand are the total.
    if (bFirst && m_bPagingOff)
        m_nTotalRows = m_nRowsReceived;
    // False here means a negative return code from the server; the page has been merged and
    // counted all the same.
    return m_nReturnCode >= 0;
}

// Adds the rows of another result set through its dataset. Passing false for bFirst keeps this
// set's own return code, message and total. A source with a negative return code is refused.
bool CTcResultSet::AppendResultSegment(CTcResultSet* pOther, int& nRows)
{
    nRows = 0;
    if (!pOther || pOther->m_nReturnCode < 0)
        return false;
    return AppendResultSegment(&pOther->m_ds, false, nRows);
}

// A position starting with 'P' decides alone: more characters after it mean another page, a bare
// "P" means the end. Otherwise the counts decide, so 50 rows received of 120 give true.
bool CTcResultSet::HasMorePages() const
{
    if (m_bPagingOff)
        return false;
    if (m_szNextPos[0] == 'P')
        return m_szNextPos[1] != 0;
    return m_nRowsReceived < m_nTotalRows;
}

// Start position for the next request: "0" with paging off, "P" before any row has arrived, then
// the server's own position if it starts with 'P', else the number of rows received, such as "50".
void CTcResultSet::GetNextStartPos(char* lpszBuffer, unsigned int nSize) const
{
    if (!lpszBuffer || nSize < 1)
        return;
    const int size = int(std::min(nSize, 0x7FFFFFFFu));
    if (m_bPagingOff)
        clibSafeSnprintf(lpszBuffer, size, "0");
    else if (m_nRowsReceived == 0)
        clibSafeSnprintf(lpszBuffer, size, "P");
    else if (m_szNextPos[0] == 'P')
        clibSafeSnprintf(lpszBuffer, size, "%s", m_szNextPos);
    else
        clibSafeSnprintf(lpszBuffer, size, "%d", m_nRowsReceived);
}

char* CTcResultSet::GetReturnMessage(char* lpszBuffer, unsigned short wSize) const
{
    if (lpszBuffer && wSize >= 1)
        clibSafeSnprintf(lpszBuffer, wSize, "%s", m_szReturnMsg);
    return lpszBuffer;
}

// The pointer stays owned by the set and holds until the content is replaced. For content begun by
// the paged Initialize the length includes the terminating zero.
const unsigned char* CTcResultSet::GetRespData(unsigned int& nLength) const
{
    nLength = m_nUsed;
    return m_pContent.get();
}

unsigned short CTcResultSet::GetFieldNum()
{
    return m_ds.GetFieldNum();
}

// The outputs are filled even when false is returned, so a caller may ignore the result and still
// show the column. Null output pointers are skipped.
bool CTcResultSet::GetFieldInfo(unsigned short wIndex, unsigned short* pID, unsigned char* pDataType,
                                unsigned char* pDispFlag, unsigned short* pExpType, unsigned char* pShowFlag,
                                const char** ppName) const
{
    // Without a description the outputs read as a plain left-aligned text column.
    tagFIELDINFO plain{};
    plain.DataType = 10;
    plain.DispFlag = 2;
    plain.Showflag = 1;
    const tagFIELDINFO* info = m_ds.GetFieldInfoAt(wIndex);
    const tagFIELDINFO& use = info ? *info : plain;
    if (pID)
        *pID = use.FieldID;
    if (pDataType)
        *pDataType = use.DataType;
    if (pDispFlag)
        *pDispFlag = use.DispFlag;
    if (pExpType)
        *pExpType = use.ExpType;
    if (pShowFlag)
        *pShowFlag = use.Showflag;
    if (ppName)
        *ppName = info ? info->FieldName : "";
    return info != nullptr;
}

// While pages are outstanding this is the announced total: 50 rows received of 120 give 120, not
// the number that can be read so far.
int CTcResultSet::GetRowNum() const
{
    return m_bPagingOff ? m_nRowsReceived : std::max(m_nRowsReceived, m_nTotalRows);
}

// Only the index is reset; the dataset itself moves back on the next FetchNextRow.
bool CTcResultSet::Rewind()
{
    m_nCurrentRow = -1;
    return true;
}

bool CTcResultSet::FetchNextRow()
{
    if (m_nCurrentRow + 1 >= GetRowNum())
        return false;
    const bool moved = m_nCurrentRow < 0 ? m_ds.MoveToLine(1) : m_ds.MoveNext();
    ++m_nCurrentRow;
    return moved;
}

// Restarts from the top and fetches forward, so the cost grows with nRow: row 2 takes three
// fetches. A negative row leaves the cursor before the first row and succeeds.
bool CTcResultSet::SeekToLine(int nRow)
{
    Rewind();
    if (nRow < 0)
        return true;
    while (m_nCurrentRow < nRow)
        if (!FetchNextRow())
            return false;
    return true;
}

// Asks for the value on the current row, so without a current row the answer is false for any id.
bool CTcResultSet::IsFieldExist(unsigned short wID)
{
    char text[260];
    return FieldText(wID, text);
}

char* CTcResultSet::GetFieldValueByID(unsigned short wID, char* lpszBuffer, unsigned short wSize, bool bFlag)
{
    return OnRow() ? m_ds.GetItemValueFromID(wID, lpszBuffer, wSize, bFlag) : nullptr;
}

char* CTcResultSet::GetFieldValueByIdx(unsigned short wIndex, char* lpszBuffer, unsigned short wSize, bool bFlag)
{
    return OnRow() ? m_ds.GetItemValue(wIndex, lpszBuffer, wSize, bFlag) : nullptr;
}

bool CTcResultSet::GetFieldBinaryValueByID(unsigned short wID, unsigned char* lpBuffer, unsigned short& wLength,
                                           bool bFlag1, bool bFlag2)
{
    if (!OnRow())
        return false;
    // wLength brings in the buffer's capacity and is also handed to the dataset as the output
    // length, so the capacity is saved first.
    const unsigned short capacity = wLength;
    return m_ds.GetItemBinaryValueFromID(wID, capacity, lpBuffer, wLength, bFlag1, bFlag2);
}

bool CTcResultSet::GetFieldBinaryValueByIdx(unsigned short wIndex, unsigned char* lpBuffer, unsigned short& wLength,
                                            bool bFlag1, bool bFlag2)
{
    if (!OnRow())
        return false;
    const unsigned short capacity = wLength;
    return m_ds.GetItemBinaryValue(wIndex, capacity, lpBuffer, wLength, bFlag1, bFlag2);
}

// Base of the numeric getters. The text is empty and the result false when there is no current row
// or the dataset returns no value.
bool CTcResultSet::FieldText(unsigned short wID, char (&text)[260])
{
    text[0] = 0;
    return OnRow() && m_ds.GetItemValueFromID(wID, text, sizeof(text), false) != nullptr;
}

// A missing field and text that is not a number both give 0; the overload of GetByteFieldValueByID
// with an output argument tells a missing field apart.
long CTcResultSet::FieldLong(unsigned short wID)
{
    char text[260];
    return FieldText(wID, text) ? atol(text) : 0;
}

// Narrowed to 8 signed bits: "200" reads as -56.
signed char CTcResultSet::GetCharFieldValueByID(unsigned short wID)
{
    return static_cast<signed char>(FieldLong(wID));
}

unsigned char CTcResultSet::GetByteFieldValueByID(unsigned short wID)
{
    return static_cast<unsigned char>(FieldLong(wID) & 0xFF);
}

// cValue is written only when the field has a value, so a caller's preset default survives a false
// result.
bool CTcResultSet::GetByteFieldValueByID(unsigned short wID, unsigned char& cValue)
{
    char text[260];
    if (!FieldText(wID, text))
        return false;
    cValue = static_cast<unsigned char>(atol(text) & 0xFF);
    return true;
}

short CTcResultSet::GetShortFieldValueByID(unsigned short wID)
{
    return static_cast<short>(FieldLong(wID));
}

// Keeps the low 16 bits, so "70000" reads as 4464.
unsigned short CTcResultSet::GetUshortFieldValueByID(unsigned short wID)
{
    return static_cast<unsigned short>(FieldLong(wID));
}

int CTcResultSet::GetLongFieldValueByID(unsigned short wID)
{
    return static_cast<int>(FieldLong(wID));
}

unsigned int CTcResultSet::GetUlongFieldValueByID(unsigned short wID)
{
    return static_cast<unsigned int>(FieldLong(wID));
}

float CTcResultSet::GetFloatFieldValueByID(unsigned short wID)
{
    return static_cast<float>(GetDoubleFieldValueByID(wID));
}

double CTcResultSet::GetDoubleFieldValueByID(unsigned short wID)
{
    char text[260];
    return FieldText(wID, text) ? atof(text) : 0.0;
}

// ---------------------------------------------------------------------------------------------------------------
// CTcDict

CTcDict::CTcDict()
{
    m_dict.ResetDictContent(true);
}

// Adds a reference that the caller has to give back through ReleaseDictInterface.
CTcDict* CTcDict::QueryDictInterface()
{
    m_nRefs.fetch_add(1);
    return this;
}

// Gives back one reference and returns how many are left. At 0 the object is deleted, so it must
// come from new, and the caller must not use it afterwards.
long CTcDict::ReleaseDictInterface()
{
    // fetch_sub returns the count before the subtraction, so with several threads releasing, just
    // one of them sees 0. The result is kept in a local because the member is gone after the
    // delete.
    const long left = m_nRefs.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}
