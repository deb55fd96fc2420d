// Writing datasets: fields of a write dataset, rows, and the finishing calls that put the header, return and
// field-tag lines in front of the rows.
#include "ix/CIXCommon.h"

#include "ix/IXCodec.h"
#include "ix/ixlib.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The text of a fatal error in code page 936, the code page of the dataset's texts (the answer's error text reaches
// the user): "数据字典缓冲区溢出!", "数据字典加密失败!", "数据字典BASE64编码错误!", "数据字典转义字编码错误!",
// "数据字典堆栈溢出!", "数据字典插入过长数据!", "数据字典返回信息溢出!", "数据字典返回附件溢出!", "其他致命错误!".
const char* FatalText(unsigned int dwCode)
{
    // Codes outside 1 to 8 take the default text. That includes code 0, which SetReturn3 passes on
    // when its header or field-tag line fails without a fatal error.
    switch (dwCode) {
    case 1: return "\xCA\xFD\xBE\xDD\xD7\xD6\xB5\xE4\xBB\xBA\xB3\xE5\xC7\xF8\xD2\xE7\xB3\xF6!";
    case 2: return "\xCA\xFD\xBE\xDD\xD7\xD6\xB5\xE4\xBC\xD3\xC3\xDC\xCA\xA7\xB0\xDC!";
    // The literal is split before BASE64 because a hex escape takes in as many hex digits as
    // follow it: joined, "B" and "A" would be read as part of \xE4.
    case 3: return "\xCA\xFD\xBE\xDD\xD7\xD6\xB5\xE4" "BASE64\xB1\xE0\xC2\xEB\xB4\xED\xCE\xF3!";
    case 4: return "\xCA\xFD\xBE\xDD\xD7\xD6\xB5\xE4\xD7\xAA\xD2\xE5\xD7\xD6\xB1\xE0\xC2\xEB\xB4\xED\xCE\xF3!";
    case 5: return "\xCA\xFD\xBE\xDD\xD7\xD6\xB5\xE4\xB6\xD1\xD5\xBB\xD2\xE7\xB3\xF6!";
    case 6: return "\xCA\xFD\xBE\xDD\xD7\xD6\xB5\xE4\xB2\xE5\xC8\xEB\xB9\xFD\xB3\xA4\xCA\xFD\xBE\xDD!";
    case 7: return "\xCA\xFD\xBE\xDD\xD7\xD6\xB5\xE4\xB7\xB5\xBB\xD8\xD0\xC5\xCF\xA2\xD2\xE7\xB3\xF6!";
    case 8: return "\xCA\xFD\xBE\xDD\xD7\xD6\xB5\xE4\xB7\xB5\xBB\xD8\xB8\xBD\xBC\xFE\xD2\xE7\xB3\xF6!";
    default: return "\xC6\xE4\xCB\xFB\xD6\xC2\xC3\xFC\xB4\xED\xCE\xF3!";
    }
}

// The escaped form of bytes (room 2 * length + 2), or nothing when the escape fails.
bool EscapeInto(const void* lpData, size_t nLength, std::string& out)
{
    // For 10 bytes the area has 22. The extra 2 also keep it from being empty when the input is
    // empty.
    std::vector<char> area(2 * nLength + 2);
    const int written = ASE_ESCAPE_Encode(static_cast<const unsigned char*>(lpData), static_cast<uint32_t>(nLength),
                                          area.data(), static_cast<int>(area.size()));
    // A negative result is the failure sign. It has to be tested before the cast to size_t, and
    // out keeps its old content in that case.
    if (written < 0)
        return false;
    out.assign(area.data(), static_cast<size_t>(written));
    return true;
}

} // namespace

bool CIXCommon::CheckWritable(const char* lpszOperation)
{
    // A fatal error blocks every later write that goes through this check, whatever the open mode.
    // It stays until WriteErrorAnswer clears it and replaces the content with an error answer.
    if (m_dwFatalError)
        return ReportIXError("CIXCommon::%s:数据集对象已经存在一个致命错误", lpszOperation);
    // The mask takes the mode out of the open flags, since option bits such as IXTODO_AUTOBUFFER
    // are stored in the same word. This refusal is a common error, so it does not block the
    // dataset as a fatal one does.
    if ((m_dwOpenMode & IXTODO_MODE_MASK) != IXTODO_WRITE) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::%s:数据集禁止写入", lpszOperation);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Fields

bool CIXCommon::AddFieldDynamic(unsigned short wID, tagFIELDINFO* lpInfo, const char* lpszKey, unsigned short wAlias)
{
    // Adds the field, or updates it in place when its ID is known already. The AddField overloads
    // and AddFieldAsKey all end here, and differ only in where they take the ID, key and info
    // from.
    if (!CheckWritable("AddFieldDynamic"))
        return false;
    const bool infos = m_dwPkgOpt & IXPKGOPT_FIELDINFOS;
    if (infos) {
        if (!lpInfo)
            return ReportIXError("CIXCommon::AddFieldDynamic:字段信息为空");
        if (lpInfo->FieldID != wID)
            return ReportIXError("CIXCommon::AddFieldDynamic:字段ID冲突");
        // Field infos and field refs are parallel lists with one shared index. If the counts
        // differed, the info appended below would land at another index than its field.
        if (m_wFieldNum != m_aFieldInfos.m_nCount)
            return ReportIXError("CIXCommon::AddFieldDynamic:字段个数冲突");
    }
    if (!m_bStructCreated)
        return ReportIXError("CIXCommon::AddFieldDynamic:结构未初始化");
    // 0xFFFF means that no field has this ID. For a known ID the block is skipped, so the field
    // count and the order stay and only alias, key and info are overwritten.
    int index = FindExtIndexByID(wID);
    if (index == 0xFFFF) {
        if (m_wFieldNum >= IX_MAX_FIELDS)
            return ReportIXError("CIXCommon::AddFieldDynamic:字段数太多");
        index = m_wFieldNum;
        // An empty info is appended first and filled at the end of the method. If this fails, the
        // field count is still unchanged and the dataset has no half-made field.
        if (!IX_VERIFY_AS(AppendFieldInfo(tagFIELDINFO{}), "pFieldInfo"))
            return false;
        m_aFieldRefs[index] = tagFIELDREF{0, wID, 0};
        m_apFieldKeys[index] = nullptr;
        // A new field gets the same physical and external index, so columns stand in the order of
        // adding. AddFieldTag follows this mapping when it writes the line.
        m_awPhyIndex[index] = static_cast<uint16_t>(index);
        m_awExtIndex[index] = static_cast<uint16_t>(index);
        m_wFieldNum = static_cast<uint16_t>(index + 1);
    }
    // An alias of 0 stands for none: GetAliasIDOrFieldID then falls back to the field ID. Adding a
    // known field again with 0 therefore removes its alias.
    m_aFieldRefs[index].AliasID = wAlias;
    if ((m_dwPkgOpt & IXPKGOPT_FIELDNAMES) && lpszKey) {
        const size_t length = strlen(lpszKey) + 1;
        // The length includes the closing zero, because m_apFieldKeys points straight into the
        // pool and its entries are used as C strings. The key is copied, so the caller's string
        // may go away afterwards. A repeated key for the same field takes new room, as the old
        // copy is not given back here.
        if (m_dwKeyPoolUsed + length > IX_KEYPOOL_SIZE)
            return ReportIXError("CIXCommon::AddFieldDynamic:字段信息太长");
        memcpy(m_achKeyPool + m_dwKeyPoolUsed, lpszKey, length);
        m_apFieldKeys[index] = m_achKeyPool + m_dwKeyPoolUsed;
        m_dwKeyPoolUsed += static_cast<uint32_t>(length);
    }
    if (infos && index < m_aFieldInfos.m_nCount)
        m_aFieldInfos[index] = *lpInfo;
    return true;
}

bool CIXCommon::AddField(const char* lpszKey)
{
    // Without a tagFIELDINFO the info list would fall behind the field list, so this overload is
    // closed to datasets that carry field infos.
    if (m_dwPkgOpt & IXPKGOPT_FIELDINFOS) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::AddField:当前数据集支持字段信息,不支持当前操作");
    }
    // The default ID is the next position, but a key that starts with a number from 1 to 65534
    // supplies the ID itself. With 3 fields present, key "117" gives ID 117, while key "name"
    // makes atoi return 0 and gives ID 4.
    unsigned short id = static_cast<unsigned short>(GetFieldNum() + 1);
    if (lpszKey) {
        const int number = atoi(lpszKey);
        if (number >= 1 && number <= 65534)
            id = static_cast<unsigned short>(number);
    }
    if (!AddFieldDynamic(id, nullptr, lpszKey, 0))
        return ReportIXError("CIXCommon::AddField:添加字段失败");
    return true;
}

bool CIXCommon::AddField(unsigned short wID, const char* lpszKey, unsigned short wAlias)
{
    if (m_dwPkgOpt & IXPKGOPT_FIELDINFOS) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::AddField:当前数据集支持字段信息,不支持当前操作");
    }
    if (!AddFieldDynamic(wID, nullptr, lpszKey, wAlias))
        return ReportIXError("CIXCommon::AddField:添加字段失败");
    return true;
}

bool CIXCommon::AddField(tagFIELDINFO* lpInfo, const char* lpszKey, unsigned short wAlias)
{
    // The reverse of the other overloads: a dataset without field infos has no place for the
    // record.
    if (!(m_dwPkgOpt & IXPKGOPT_FIELDINFOS)) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::AddField:当前数据集不支持字段信息,不支持当前操作");
    }
    if (!lpInfo) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::AddField:字段信息为空");
    }
    // The ID comes from the record itself, so the ID conflict check in AddFieldDynamic cannot fail
    // here.
    if (!AddFieldDynamic(lpInfo->FieldID, lpInfo, lpszKey, wAlias))
        return ReportIXError("CIXCommon::AddField:添加字段失败");
    return true;
}

bool CIXCommon::AddFieldAsKey(unsigned short wID)
{
    if (m_dwPkgOpt & IXPKGOPT_FIELDINFOS) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::AddFieldAsKey:当前数据集支持字段信息,不支持当前操作");
    }
    // The number becomes the key and the ID is the next position. With 2 fields present, wID 500
    // gives ID 3 with key "500", whereas AddField("500") would give ID 500. An unsigned short has
    // at most 5 digits, so 16 bytes are enough.
    char key[16];
    snprintf(key, sizeof(key), "%d", wID);
    const unsigned short id = static_cast<unsigned short>(GetFieldNum() + 1);
    if (!AddFieldDynamic(id, nullptr, key, 0))
        return ReportIXError("CIXCommon::AddFieldAsKey:添加字段失败");
    return true;
}

unsigned short CIXCommon::GetAliasIDOrFieldID(unsigned short wIndex)
{
    // 0 is the answer for an index past the last field. Otherwise a nonzero alias wins over the
    // field ID.
    if (wIndex >= m_wFieldNum)
        return 0;
    return m_aFieldRefs[wIndex].AliasID ? m_aFieldRefs[wIndex].AliasID : m_aFieldRefs[wIndex].FieldID;
}

// ---------------------------------------------------------------------------------------------------------------
// Rows

bool CIXCommon::AddEOLTag()
{
    if (!CheckWritable("AddEOLTag"))
        return false;
    const unsigned int length = LineEndLength();
    // The extra byte is for the closing zero, which is written but not counted in m_dwUsedLen, so
    // the next write starts on top of it. Running out of room is fatal here: the row would stay
    // without its end.
    if (!EnsureBuffer(m_dwUsedLen + length + 1)) {
        m_dwFatalError = IXFATAL_OVERFLOW;
        return ReportIXError("CIXCommon::AddEOLTag:缓冲区不足");
    }
    memcpy(m_pBuffer + m_dwUsedLen, LineEnd(), length);
    m_dwUsedLen += length;
    m_pBuffer[m_dwUsedLen] = 0;
    m_bLineOpen = 0;
    return true;
}

bool CIXCommon::AddEOL()
{
    if (!CheckWritable("AddEOL"))
        return false;
    // AddEOLTag only writes the bytes that end the row. The move to the next line is a separate
    // step and needs that line end in the buffer first.
    if (!AddEOLTag())
        return ReportIXError("CIXCommon::AddEOL:AddEOLTag调用失败");
    if (!HardSeekToNext())
        return ReportIXError("CIXCommon::AddEOL:移动到下一行失败");
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Header, field-tag line and attachment

std::string IXHeaderText(unsigned int dwPkgOpt, const char* lpszStructName)
{
    char header[260];
    // Options 5 and name "Foo" give "IX,SPEC=5,STRUCT=Foo". A null name leaves the part after
    // STRUCT= empty.
    const int length = snprintf(header, sizeof(header), "%sSPEC=%d,STRUCT=%s", "IX,", static_cast<int>(dwPkgOpt),
                                lpszStructName ? lpszStructName : "");
    // snprintf returns the length the full text would have had, not what it stored, so the length
    // is capped at 259, the bytes really in the buffer.
    return std::string(header, length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(length), sizeof(header) - 1));
}

bool CIXCommon::AddVerTag()
{
    if (!CheckWritable("AddVerTag"))
        return false;
    // One header buffer of 260 bytes, line end included, as the line was always cut.
    std::string header = IXHeaderText(m_dwPkgOpt, m_szStructName) + LineEnd();
    header.resize(std::min<size_t>(header.size(), 259));
    // The line is inserted at position 0, in front of whatever is in the buffer, so a second call
    // would add a second header.
    return InsertToBuffer(0, reinterpret_cast<const unsigned char*>(header.data()),
                          static_cast<unsigned int>(header.size()));
}

bool CIXCommon::AddFieldTag(unsigned int nPos)
{
    if (!CheckWritable("AddFieldTag"))
        return false;
    if (m_wFieldNum >= IX_MAX_FIELDS) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::AddFieldTag:字段数太多");
    }
    const bool infos = m_dwPkgOpt & IXPKGOPT_FIELDINFOS;
    const bool names = m_dwPkgOpt & IXPKGOPT_FIELDNAMES;
    const bool utf8 = m_dwPkgOpt & IXPKGOPT_UTF8;
    char line[4096];
    size_t used = 0;
    bool complete = true;
    // Builds the whole line in a local buffer, one entry per field in physical order. Nothing
    // reaches the dataset until the line is complete, so a field that does not fit leaves the
    // buffer without a partial line. With no fields the line is just a line end.
    for (int p = 0; p < m_wFieldNum; ++p) {
        const int e = m_awExtIndex[p];
        if (e >= m_wFieldNum) {
            complete = false;
            break;
        }
        const char* key = m_apFieldKeys[e];
        std::string entry;
        if (infos) {
            if (m_aFieldInfos.m_nCount == 0)
                return ReportIXError("CIXCommon::AddFieldTag:字段数为空");
            if (e >= m_aFieldInfos.m_nCount)
                return ReportIXError("CIXCommon::AddFieldTag:字段信息异常");
            const tagFIELDINFO& info = m_aFieldInfos[e];
            // The key column stays, empty, when names are off or the field has no key, so the
            // entry keeps its eight comma-separated columns.
            std::string keyText = names && key ? key : "";
            std::string name = IXFieldName(info).text;
            // Conversion comes before the entry is put together, because the length limits below
            // count the bytes that are really written.
            if (utf8) {
                keyText = IXGbkToUtf8(keyText.data(), keyText.size());
                name = IXGbkToUtf8(name.data(), name.size());
            }
            char text[600];
            // Field 3 could give "3,qty,Amount,1,0,2,1,0". A text cut at 599 bytes is still over
            // the 260-byte limit below, so a cut entry is rejected and not written.
            snprintf(text, sizeof(text), "%d,%s,%s,%d,%d,%d,%d,%d", m_aFieldRefs[e].FieldID, keyText.c_str(),
                     name.c_str(), info.DataType, info.DispFlag, info.ExpType, info.Showflag, info.Cacheflag);
            entry = text;
        } else if (names && key && *key) {
            entry = std::to_string(m_aFieldRefs[e].FieldID) + "," + key;
        } else {
            entry = std::to_string(m_aFieldRefs[e].FieldID);
        }
        // This first test uses the plain length. Encoding may make the entry longer, so the room
        // is tested again with the encoded length.
        if (entry.size() >= 260 || used + entry.size() > 4095) {
            complete = false;
            break;
        }
        unsigned int length = 0;
        unsigned int needed = 0;
        unsigned int error = 0;
        // The entry is encoded directly into the line behind the earlier ones. The bar is added
        // after encoding, so it stays a plain separator. Each entry is closed by one, the last
        // included: IDs 1 and 2 without names give "1|2|".
        if (!IXTryEncode(reinterpret_cast<const unsigned char*>(entry.data()), static_cast<unsigned short>(entry.size()),
                         false, false, false, line + used, static_cast<unsigned int>(sizeof(line) - used), length,
                         needed, error) ||
            used + length + 2 > 4095) {
            complete = false;
            break;
        }
        used += length;
        line[used++] = '|';
    }
    const unsigned int endLength = LineEndLength();
    if (!complete || used + endLength > 4095)
        return ReportIXError("CIXCommon::AddFieldTag:标记异常");
    memcpy(line + used, LineEnd(), endLength);
    used += endLength;
    return InsertToBuffer(nPos, reinterpret_cast<const unsigned char*>(line), static_cast<unsigned int>(used));
}

bool CIXCommon::AddAttach(const unsigned char* lpData, unsigned int nLength)
{
    if (!CheckWritable("AddAttach"))
        return false;
    // The sum is done in 64 bits so that a large length cannot wrap round and pass. The 6 bytes
    // are the frame of the trailer. With 100 bytes used and 20 to add the end is 126, where the
    // closing zero goes, so m_dwMaxLen must be at least 127. The buffer is not enlarged here.
    if (!m_pBuffer || uint64_t{m_dwUsedLen} + nLength + 6 >= m_dwMaxLen || (nLength && !lpData)) {
        m_dwFatalError = IXFATAL_ATTACH;
        return ReportIXError("CIXCommon::AddAttach:附件溢出");
    }
    AppendTrailer(lpData, nLength);
    return true;
}

void CIXCommon::AppendTrailer(const unsigned char* lpData, unsigned int nLength)
{
    // The caller must have checked the room and the pointer. The layout is a zero, the data, a
    // 4-byte length in the machine's byte order and 0x0C. With 3 data bytes the length is at 4 to
    // 7, 0x0C at 8, and 9 bytes are added. The length stands behind the data, so the trailer can
    // be read from the end of the buffer.
    unsigned char* at = m_pBuffer + m_dwUsedLen;
    at[0] = 0;
    if (nLength)
        memcpy(at + 1, lpData, nLength);
    const uint32_t length = nLength;
    memcpy(at + 1 + nLength, &length, 4);
    at[5 + nLength] = 0x0C;
    m_dwUsedLen += nLength + 6;
    m_pBuffer[m_dwUsedLen] = 0;
}

bool CIXCommon::SetEOR()
{
    if (!CheckWritable("SetEOR"))
        return false;
    if ((m_dwPkgOpt & IXPKGOPT_KIND_MASK) != IXPKGOPT_KIND_NODE) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::SetEOR:对应类型的数据集不支持该方法");
    }
    // A dataset without these lines needs no finishing, which counts as success.
    if (!HasVerLines())
        return true;
    // The header goes in first: the field-tag line is placed by the end of the first line, which
    // has to be the header by then.
    if (!AddVerTag())
        return ReportIXError("CIXCommon::SetEOR:调用AddVerTag失败");
    if (!AddFieldTag(NextLineEnd(0)))
        return ReportIXError("CIXCommon::SetEOR:调用AddFieldTag失败");
    return true;
}

bool CIXCommon::SetAttachAndEOR(const unsigned char* lpData, unsigned int nLength)
{
    if (!CheckWritable("SetAttachAndEOR"))
        return false;
    if ((m_dwPkgOpt & IXPKGOPT_KIND_MASK) != IXPKGOPT_KIND_NODE) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::SetAttachAndEOR:对应类型的数据集不支持该方法");
    }
    if (HasVerLines()) {
        if (!AddVerTag())
            return ReportIXError("CIXCommon::SetAttachAndEOR:调用AddVerTag失败");
        if (!AddFieldTag(NextLineEnd(0)))
            return ReportIXError("CIXCommon::SetAttachAndEOR:调用AddFieldTag失败");
    }
    // The attachment comes after the inserted lines, so that the room check in AddAttach counts
    // them and the trailer ends the buffer. A null or empty attachment is skipped here, whereas
    // AddAttach itself would write an empty trailer for length 0.
    if (lpData && nLength && !AddAttach(lpData, nLength))
        return ReportIXError("CIXCommon::SetAttachAndEOR:调用AddAttach失败");
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Return line

bool CIXCommon::InsertReturnLine(const char* lpszLine, size_t nLength)
{
    const unsigned int lineNo = HardLineNoOfSummary();
    unsigned int offset = m_dwUsedLen;
    if (lineNo == IX_NOLINE)
        VADodeLibVerifyEx(__FILE__, __LINE__, "dwSummaryLineNo!=(DWORD)ULONG_MAX");
    else if (lineNo != 0)
        offset = HardLineOffset(lineNo);
    else
        offset = 0;
    return InsertToBuffer(offset, reinterpret_cast<const unsigned char*>(lpszLine), static_cast<unsigned int>(nLength));
}

bool CIXCommon::WriteErrorAnswer()
{
    // The code is kept locally because the member must be 0 before AddVerTag and AddFieldTag run:
    // CheckWritable would refuse them otherwise. All rows written so far are dropped, and the
    // answer is built anew in the emptied buffer.
    const unsigned int code = m_dwFatalError;
    m_dwUsedLen = 0;
    if (m_pBuffer && m_dwMaxLen)
        m_pBuffer[0] = 0;
    m_dwFatalError = 0;
    if (HasVerLines()) {
        if (!AddVerTag())
            return ReportIXError("CIXCommon::SetReturn3:调用AddVerTag失败");
        if (!AddFieldTag(NextLineEnd(0)))
            return ReportIXError("CIXCommon::SetReturn3:调用AddFieldTag失败");
    }
    char line[260];
    // Code 5 gives "-2|", its text, "(5)|0|||" and the line end: error number, error text, record
    // count 0, then empty cookie and page columns.
    const int length = snprintf(line, sizeof(line), "%-d%c%s(%d)%c%-d%c%s%c%s%c%s", -2, '|', FatalText(code),
                                static_cast<int>(code), '|', 0, '|', "", '|', "", '|', LineEnd());
    if (length < 0 || static_cast<size_t>(length) >= sizeof(line))
        return ReportIXError("CIXCommon::SetReturn3:缓冲区太小");
    if (!InsertReturnLine(line, static_cast<size_t>(length))) {
        m_dwFatalError = IXFATAL_OVERFLOW;
        return ReportIXError("CIXCommon::SetReturn3:插入字段失败");
    }
    m_bAttachTrailer = 1;
    return true;
}

bool CIXCommon::SetReturn3(int nErrNo, const char* lpszErrInfo, int nRecNum, const char* lpCookie, int nCookieLen,
                           const char* lpszPageId)
{
    // A missing buffer is acceptable only when the dataset may make its own.
    if (!m_pBuffer && !(m_dwOpenMode & IXTODO_AUTOBUFFER))
        return ReportIXError("CIXCommon::SetReturn3:缓冲区为空");
    // With an earlier fatal error the caller's values are ignored and the error answer goes out.
    // True then means that an answer was written, not that it is the requested one.
    if (m_dwFatalError)
        return WriteErrorAnswer();
    if (HasVerLines()) {
        const bool header = AddVerTag();
        if (!header || !AddFieldTag(NextLineEnd(0))) {
            // Any fatal code set meanwhile is turned into IXFATAL_RETURN. A failure without one
            // stays 0 and gets the default text of FatalText.
            m_dwFatalError = m_dwFatalError ? IXFATAL_RETURN : 0;
            return WriteErrorAnswer();
        }
    }
    std::string cookie;
    // A cookie that cannot be escaped is left out, and the answer is still written.
    if (lpCookie && nCookieLen > 0 && !EscapeInto(lpCookie, static_cast<size_t>(nCookieLen), cookie))
        cookie.clear();
    std::string page;
    if (lpszPageId) {
        std::string escaped;
        // The "P" tells an empty page ID from none: "" gives "P", null gives an empty column.
        page = "P";
        if (EscapeInto(lpszPageId, strlen(lpszPageId), escaped))
            page += escaped;
    }
    std::string error;
    if (lpszErrInfo && *lpszErrInfo) {
        std::string text = lpszErrInfo;
        // The text is converted before it is escaped, so the escape works on the bytes that are
        // sent.
        if (m_dwPkgOpt & IXPKGOPT_UTF8)
            text = IXGbkToUtf8(text.data(), text.size());
        if (!EscapeInto(text.data(), text.size(), error))
            error = "IXCOMMON,ERRINFO转义编码错误!";
    }
    // The 1024 bytes are shared by the numbers, bars, line end and page ID. A line that does not
    // fit ends in the error answer below.
    std::vector<char> line(error.size() + cookie.size() + 1024);
    // Error number 0, no text, 5 records, no cookie and no page give "0||5|||" and the line end.
    const int length = snprintf(line.data(), line.size(), "%-d%c%s%c%-d%c%s%c%s%c%s", nErrNo, '|', error.c_str(), '|',
                                nRecNum, '|', cookie.c_str(), '|', page.c_str(), '|', LineEnd());
    if (length < 0 || static_cast<size_t>(length) >= line.size()) {
        m_dwFatalError = IXFATAL_RETURN;
        return WriteErrorAnswer();
    }
    if (!InsertReturnLine(line.data(), static_cast<size_t>(length))) {
        m_dwFatalError = IXFATAL_OVERFLOW;
        return WriteErrorAnswer();
    }
    return true;
}

bool CIXCommon::SetReturn2(int nErrNo, const char* lpszErrInfo, int nRecNum, CWtCookies* pCookies,
                           const char* lpszPageId)
{
    const char* cookie = pCookies ? pCookies->GetCookies() : nullptr;
    const int length = pCookies ? static_cast<int>(pCookies->GetCookiesLength()) : 0;
    if (!SetReturn3(nErrNo, lpszErrInfo, nRecNum, cookie, length, lpszPageId))
        return ReportIXError("CIXCommon::SetReturn2:设置返回信息异常");
    return true;
}

bool CIXCommon::SetReturn(int nErrNo, const char* lpszErrInfo, int nRecNum)
{
    if (!SetReturn2(nErrNo, lpszErrInfo, nRecNum, nullptr, nullptr))
        return ReportIXError("CIXCommon::SetReturn:设置返回信息异常");
    return true;
}

bool CIXCommon::SetAttachAndReturn(int nErrNo, const char* lpszErrInfo, int nRecNum, const char* lpCookie,
                                   int nCookieLen, const char* lpszPageId, unsigned char* lpData, unsigned short wLength)
{
    // The return line comes first, since the trailer must stay the last thing in the buffer.
    if (!SetReturn3(nErrNo, lpszErrInfo, nRecNum, lpCookie, nCookieLen, lpszPageId))
        return ReportIXError("CIXCommon::SetAttachAndReturn:设置附件和返回信息失败");
    if (uint64_t{m_dwUsedLen} + wLength + 6 >= m_dwMaxLen || (wLength && !lpData)) {
        m_dwFatalError = IXFATAL_ATTACH;
        // The fatal error just set sends this call straight to WriteErrorAnswer, so the answer has
        // the attachment text and the arguments here are not used.
        return SetReturn3(-2, nullptr, 0, nullptr, 0, nullptr);
    }
    // Length 0 is allowed and still writes the 6 bytes of the frame.
    AppendTrailer(lpData, wLength);
    m_bAttachTrailer = 1;
    return true;
}
