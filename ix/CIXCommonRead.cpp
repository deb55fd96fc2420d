// The reading side of the dataset: content and attachment, the row cursor, the return line and the field list.
#include "ix/CIXCommon.h"

#include "ix/ixlib.h"

#include <cstdlib>
#include <cstring>

// Each end found is passed back in as the next start until IX_NOLINE, so every call walks the
// buffer again. The count covers all lines, including those before the content.
unsigned int CIXCommon::HardCalcLineCount() const
{
    unsigned int count = 0;
    for (unsigned int offset = NextLineEnd(0); offset != IX_NOLINE; offset = NextLineEnd(offset))
        ++count;
    return count;
}

// A trailer with zero length still occupies 6 bytes, so 6 means an empty attachment and 0 means no
// trailer. GetAttachLen gives 0 for both.
unsigned int CIXCommon::AttachAreaLen() const
{
    uint32_t length = 0;
    return FindAttachTrailer(length) ? length + 6 : 0;
}

unsigned int CIXCommon::GetAttachLen() const
{
    uint32_t length = 0;
    return FindAttachTrailer(length) ? length : 0;
}

const unsigned char* CIXCommon::GetAttachPtr() const
{
    uint32_t length = 0;
    if (!FindAttachTrailer(length) || length == 0)
        return nullptr;
    // One framing byte precedes the data and five follow it. With 100 used bytes and length 10,
    // the area starts at 84 and the data runs from 85 through 94.
    return m_pBuffer + m_dwUsedLen - (length + 6) + 1;
}

const unsigned char* CIXCommon::GetContentPtr()
{
    const unsigned int offset = HardLineOffset(HardLineNoOfContent());
    if (!m_pBuffer || offset == IX_NOLINE) {
        ReportIXError("CIXCommon::GetContentPtr:获取内容指针失败");
        return nullptr;
    }
    return m_pBuffer + offset;
}

unsigned int CIXCommon::GetContentLen() const
{
    const unsigned int offset = HardLineOffset(HardLineNoOfContent());
    if (!m_pBuffer || offset == IX_NOLINE)
        return 0;
    // The sum is 64-bit so that offset plus attachment area cannot wrap and pass the test below.
    // With 100 used bytes, content at 40 and an area of 16, the result is 44.
    const uint64_t tail = uint64_t{offset} + AttachAreaLen();
    return tail >= m_dwUsedLen ? 0 : static_cast<unsigned int>(m_dwUsedLen - tail);
}

unsigned int CIXCommon::GetContentLineNum() const
{
    const unsigned int count = HardCalcLineCount();
    const unsigned int first = HardLineNoOfContent();
    // The comparison keeps the unsigned subtraction from wrapping when the buffer has fewer lines
    // than the content's starting line number.
    return count > first ? count - first : 0;
}

bool CIXCommon::More() const
{
    return m_dwLineOffset < OffsetOfEndOfContent();
}

bool CIXCommon::MoveToLine(unsigned int nRow)
{
    if (nRow == 0)
        return HardSeekTo(0);
    return HardSeekTo(HardLineNoOfContent() + nRow - 1);
}

bool CIXCommon::MoveNext()
{
    return HardSeekToNext();
}

// Finds column wPhy, counted from 0, and gives buffer offsets with the end exclusive. In a line
// "ab|cde|" at offset 0, column 1 yields 3 and 6. IX_NOLINE selects the cursor's line. On failure
// neither the outputs nor the scan mark change.
bool CIXCommon::FindFieldByPhyIndex(unsigned short wPhy, unsigned int* lpStart, unsigned int* lpEnd,
                                    unsigned int nLineOffset)
{
    if (!m_pBuffer)
        return ReportIXError("CIXCommon::FindFieldByPhyIndex:缓冲区为空");
    unsigned int line = nLineOffset == IX_NOLINE ? m_dwLineOffset : nLineOffset;
    if (line > m_dwUsedLen)
        line = m_dwUsedLen;
    // One pass from the line start: the value ends at its (phy + 1)-th '|', which must come before the line end.
    const char* end = LineEnd();
    const unsigned int endLength = LineEndLength();
    const unsigned char* p = m_pBuffer + line;
    const unsigned char* const last = m_pBuffer + m_dwUsedLen;
    const unsigned char* start = p;
    unsigned int bars = 0;
    // The columns of a row are mostly read left to right: go on from the value after the one read last.
    const bool reading = IsReadingSide();
    // The mark counts only for the same buffer, used length, open mode and line, and only if it is
    // not past the wanted column. Asking for an earlier column therefore rescans from the line
    // start.
    if (reading && m_scanMark.pBuffer == m_pBuffer && m_scanMark.dwUsedLen == m_dwUsedLen &&
        m_scanMark.dwOpenMode == m_dwOpenMode && m_scanMark.dwLine == line && m_scanMark.dwPhy <= wPhy &&
        m_scanMark.dwStart <= m_dwUsedLen) {
        p = start = m_pBuffer + m_scanMark.dwStart;
        bars = m_scanMark.dwPhy;
    }
    const unsigned char endFirst = static_cast<unsigned char>(end[0]);
    for (;; ++p) {
        p = IXFindEither(p, last, '|', endFirst);
        if (p >= last)
            break;
        if (*p == '|') {
            if (bars == wPhy)
                break;
            ++bars;
            start = p + 1;
        } else if (endLength == 1 || (p + 1 < last && p[1] == static_cast<unsigned char>(end[1]))) {
            return false;
        }
    }
    if (p >= last)
        return false;
    // The mark points just behind the closing bar, at the next column: after column 1 of "ab|cde|"
    // it holds offset 7 and column 2. Widening wPhy before adding 1 keeps 65535 from wrapping to
    // 0.
    if (reading)
        m_scanMark = {m_pBuffer, m_dwUsedLen, m_dwOpenMode, line, static_cast<uint32_t>(p + 1 - m_pBuffer),
                      uint32_t{wPhy} + 1};
    if (lpStart)
        *lpStart = static_cast<unsigned int>(start - m_pBuffer);
    if (lpEnd)
        *lpEnd = static_cast<unsigned int>(p - m_pBuffer);
    return true;
}

// lpszOut needs nRoom + 1 bytes, because the terminating zero is written behind the decoded value.
// Callers here pass their buffer size less one.
bool CIXCommon::DecodeLineValue(unsigned int nLineOffset, unsigned short wPhy, bool bCodePage, char* lpszOut,
                                unsigned short nRoom, unsigned short* lpLength)
{
    unsigned int start = 0;
    unsigned int end = 0;
    if (!FindFieldByPhyIndex(wPhy, &start, &end, nLineOffset))
        return false;
    unsigned short length = 0;
    if (!IXDecode(reinterpret_cast<const char*>(m_pBuffer + start), end - start, false, false, bCodePage,
                  reinterpret_cast<unsigned char*>(lpszOut), nRoom, length))
        return ReportIXError("CIXCommon::GetItemRawBinaryValueByPhyIndex:编码失败");
    lpszOut[length] = 0;
    if (lpLength)
        *lpLength = length;
    return true;
}

// Columns of the summary line by position: 0 return number, 1 error text, 2 total rows, 3 cookies,
// 4 next page id.
bool CIXCommon::ReadReturnField(unsigned short wPos, bool bCodePage, char* lpszOut, unsigned short nRoom)
{
    const unsigned int line = HardLineOffset(HardLineNoOfSummary());
    if (line == IX_NOLINE || !m_pBuffer)
        return false;
    return DecodeLineValue(line, wPos, bCodePage, lpszOut, nRoom, nullptr);
}

// A result of -1 also stands for a missing return line or field, so it cannot be told apart from a
// transmitted -1.
int CIXCommon::GetReturnNo()
{
    if (!HasReturnLine())
        return -1;
    char text[260];
    if (!ReadReturnField(0, false, text, 259)) {
        ReportIXError("CIXCommon::GetReturnNo:返回值字段不存在");
        return -1;
    }
    return static_cast<int>(atol(text));
}

char* CIXCommon::GetErrmsg(char* lpszBuffer, unsigned short wSize)
{
    if (lpszBuffer && wSize)
        lpszBuffer[0] = 0;
    if (!HasReturnLine())
        return nullptr;
    // The size test must come before the read: with wSize 0, wSize - 1 would become 65535 after
    // the cast.
    if (!lpszBuffer || wSize == 0 || !ReadReturnField(1, true, lpszBuffer, static_cast<unsigned short>(wSize - 1))) {
        ReportIXError("CIXCommon::GetErrmsg:错误信息字段不存在");
        return nullptr;
    }
    return lpszBuffer;
}

int CIXCommon::GetTotalReturn()
{
    if (!HasReturnLine())
        return 0;
    char text[260];
    if (!ReadReturnField(2, false, text, 259)) {
        ReportIXError("CIXCommon::GetTotalReturn:总行数字段不存在");
        return 0;
    }
    int total = static_cast<int>(atol(text));
    // A dictionary-form answer may leave the count at 0 while it carries a row.
    if (total == 0 && (m_dwPkgOpt & IXPKGOPT_VERSION_MASK) == 1 && IsReadingSide() && m_pBuffer) {
        // A second line end proves that a line follows the first one. The total then becomes 1
        // however many rows follow; a lone first line leaves it at 0.
        const unsigned int first = NextLineEnd(0);
        if (first != IX_NOLINE && NextLineEnd(first) != IX_NOLINE)
            total = 1;
    }
    return total;
}

char* CIXCommon::GetCookies(char* lpszBuffer, unsigned short wSize)
{
    if (lpszBuffer && wSize)
        lpszBuffer[0] = 0;
    if (!HasReturnLine()) {
        ReportIXError("CIXCommon::GetCookies:摘要信息不存在");
        return nullptr;
    }
    if (!lpszBuffer || wSize == 0)
        return nullptr;
    // The code page flag passed to the decoder depends on the structure name reading as the number
    // 99.
    const bool codePage = atol(m_szStructName) == 99;
    return ReadReturnField(3, codePage, lpszBuffer, static_cast<unsigned short>(wSize - 1)) ? lpszBuffer : nullptr;
}

// Every failure gives null without a report from this method, and a usable buffer is left as an
// empty string when the return line is absent.
char* CIXCommon::GetNextPageId(char* lpszBuffer, unsigned short wSize)
{
    if (lpszBuffer && wSize)
        lpszBuffer[0] = 0;
    if (!HasReturnLine() || !lpszBuffer || wSize == 0)
        return nullptr;
    return ReadReturnField(4, false, lpszBuffer, static_cast<unsigned short>(wSize - 1)) ? lpszBuffer : nullptr;
}

unsigned short CIXCommon::GetFieldNum()
{
    if (!m_bStructCreated) {
        ReportIXError("CIXCommon::GetFieldNum:数据集未初始化");
        return 0;
    }
    return m_wFieldNum;
}

unsigned short CIXCommon::GetFieldIDAt(unsigned short wIndex)
{
    if (!m_bStructCreated) {
        ReportIXError("CIXCommon::GetFieldIDAt:数据集未初始化");
        return 0;
    }
    if (wIndex >= m_wFieldNum) {
        ReportIXError("CIXCommon::GetFieldIDAt:字段不存在");
        return 0;
    }
    return m_aFieldRefs[wIndex].FieldID;
}

const char* CIXCommon::GetFieldKeyAt(unsigned short wIndex)
{
    if (!m_bStructCreated) {
        ReportIXError("CIXCommon::GetFieldKeyAt:数据集未初始化");
        return nullptr;
    }
    if (wIndex >= m_wFieldNum) {
        ReportIXError("CIXCommon::GetFieldKeyAt:字段不存在");
        return nullptr;
    }
    // The table's own pointer is handed out, not a copy, so the caller must not free it.
    return m_apFieldKeys[wIndex];
}

// Translates a field list index into the column number that FindFieldByPhyIndex counts by. On
// failure wPhy is 0, which is also a real column, so callers must check the result.
bool CIXCommon::ExtIndex2PhyIndex(unsigned short wIndex, unsigned short& wPhy)
{
    wPhy = 0;
    if (wIndex >= m_wFieldNum)
        return ReportIXError("CIXCommon::ExtIndex2PhyIndex:数据列不存在");
    wPhy = m_awPhyIndex[wIndex];
    return true;
}
