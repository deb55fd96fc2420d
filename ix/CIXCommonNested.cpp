// Whole datasets as values of another dataset, the value matrix, and the merge of answer pages.
#include "ix/CIXCommon.h"

#include "ix/ixlib.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Fields 1240, 1241 and 1242 form a triple that carries a nested dataset together with its
// description: the structure number, the packed field IDs and the text. The reading side uses the
// first to open the text and the second to verify it.
constexpr unsigned short kStructField = 1240;
constexpr unsigned short kFieldIdsField = 1241;
constexpr unsigned short kTextField = 1242;
// Means that no column was found, and as the wIndex of GetItemIXCommonValue it asks for the
// triple.
constexpr unsigned short kNoColumn = 0xFFFF;
// Nested lengths are passed on as unsigned short, so a text has to stay below this value or its
// length would be truncated.
constexpr uint32_t kMaxNestedText = 65535;

// A received text's trailer (00, data, u32 length, 0C) at the end of nLength bytes; it counts only when it fits
// and starts with its zero byte.
bool FindTrailer(const unsigned char* lpText, uint32_t nLength, uint32_t& nAttach)
{
    nAttach = 0;
    // The smallest trailer is 6 bytes long: the zero byte, no data, four length bytes and the 0C.
    if (nLength < 6 || lpText[nLength - 1] != 0x0C)
        return false;
    uint32_t length;
    memcpy(&length, lpText + nLength - 5, 4);
    // The sum is made in 64 bits so that a huge length cannot wrap around and seem to fit. In a
    // text of 10 bytes with length 4, the zero byte must be at index 0, the data at 1 to 4, the
    // length at 5 to 8 and 0C at 9.
    if (uint64_t{length} + 6 > nLength || lpText[nLength - 6 - length] != 0)
        return false;
    nAttach = length;
    return true;
}

// One side of a merge: first line, body and attachment, as spans of its text.
struct tagMERGEPART {
    // The pointers lead into the text that was split and own nothing, so that text must stay
    // unchanged as long as the part is in use.
    const unsigned char* first = nullptr;
    size_t firstLength = 0;
    const unsigned char* body = nullptr;
    size_t bodyLength = 0;
    const unsigned char* attach = nullptr;
    uint32_t attachLength = 0;
    // Kept apart from attachLength because a trailer may hold no data and still has to appear in
    // the merged text.
    bool trailer = false;
};

bool SplitPart(const unsigned char* lpText, uint32_t nLength, const char* lpszLineEnd, tagMERGEPART& part)
{
    // A text without a complete first line cannot be split and is refused. The line end counts as
    // part of the first line.
    const unsigned char* end = mystrnstr(lpText, nLength, lpszLineEnd);
    if (!end)
        return false;
    const size_t lineEnd = strlen(lpszLineEnd);
    part.first = lpText;
    part.firstLength = static_cast<size_t>(end - lpText) + lineEnd;
    uint32_t contentEnd = nLength;
    uint32_t attach = 0;
    // The trailer must start at or after the end of the first line. One that would reach into that
    // line is treated as ordinary body, which keeps bodyLength from going negative.
    if (FindTrailer(lpText, nLength, attach) && nLength - attach - 6 >= part.firstLength) {
        part.trailer = true;
        part.attach = lpText + nLength - 5 - attach;
        part.attachLength = attach;
        contentEnd = nLength - attach - 6;
    }
    part.body = lpText + part.firstLength;
    part.bodyLength = contentEnd - part.firstLength;
    return true;
}

} // namespace

// Two bytes per field, low byte first, in logical order: ID 1241 (hex 04D9) becomes D9 04.
// GetItemIXCommonValue compares the sequence byte by byte, so fields in a different order count as
// a conflict.
std::string CIXCommon::PackedFieldIDs(const CIXCommon& nested)
{
    std::string ids;
    for (int e = 0; e < nested.m_wFieldNum; ++e) {
        const uint16_t id = nested.m_aFieldRefs[e].FieldID;
        ids += static_cast<char>(id & 0xFF);
        ids += static_cast<char>(id >> 8);
    }
    return ids;
}

// The common check before a nested text is stored. Errors are recorded in the outer dataset, and a
// text that is too long sets its fatal error, which makes AddItemIXCommonValue refuse further
// calls.
bool CIXCommon::NestedText(const char* lpszOperation, const CIXCommon* pNested, const unsigned char*& lpText)
{
    static const unsigned char kEmpty = 0;
    if (!pNested) {
        m_dwCommonError = IXERR_BADARG;
        return ReportIXError("CIXCommon::%s:参数为空", lpszOperation);
    }
    if (pNested->m_dwUsedLen >= kMaxNestedText) {
        m_dwFatalError = IXFATAL_TOOLONG;
        return ReportIXError("CIXCommon::%s:数据太大", lpszOperation);
    }
    // A nested dataset without a buffer is stored as an empty value. It needs a real address
    // because SpliceBuffer treats a null pointer as a fatal error even for length 0.
    lpText = pNested->m_pBuffer ? pNested->m_pBuffer : &kEmpty;
    return true;
}

bool CIXCommon::SetItemIXCommonValue(unsigned short wID, CIXCommon* pNested)
{
    const unsigned char* text = nullptr;
    if (!NestedText("SetItemIXCommonValue", pNested, text))
        return false;
    // Only field 1242 brings the structure number and the field IDs with it. In other fields the
    // text is stored alone, and the reader has to know the structure itself. The values are set
    // one after another, and a failure does not undo the earlier ones.
    if (wID == kTextField) {
        // The structure name is read as a number and cut to 16 bits; a name that does not start
        // with digits becomes 0.
        if (!SetItemLongValue(kStructField, static_cast<unsigned short>(atol(pNested->m_szStructName))))
            return ReportIXError("CIXCommon::SetItemIXCommonValue:设置字段失败");
        const std::string ids = PackedFieldIDs(*pNested);
        if (!SetItemRawBinaryValueByID(kFieldIdsField, reinterpret_cast<const unsigned char*>(ids.data()),
                                       static_cast<unsigned short>(ids.size()), false, true, false))
            return ReportIXError("CIXCommon::SetItemIXCommonValue:设置字段失败");
    }
    if (!SetItemRawBinaryValueByID(wID, text, static_cast<unsigned short>(pNested->m_dwUsedLen), false, false, false))
        return ReportIXError("CIXCommon::SetItemIXCommonValue:设置字段失败");
    return true;
}

// By key the text alone is stored, so the structure number has to be supplied again when it is
// read through GetItemIXCommonValueFromKey.
bool CIXCommon::SetItemIXCommonValue(const char* lpszKey, CIXCommon* pNested)
{
    const unsigned char* text = nullptr;
    if (!NestedText("SetItemIXCommonValue", pNested, text))
        return false;
    if (!SetItemRawBinaryValueByKey(lpszKey, text, static_cast<unsigned short>(pNested->m_dwUsedLen), false, false,
                                    false))
        return ReportIXError("CIXCommon::SetItemIXCommonValue:设置字段错误");
    return true;
}

bool CIXCommon::AddItemIXCommonValue(CIXCommon* pNested, bool bTextOnly)
{
    if (m_dwFatalError)
        return ReportIXError("CIXCommon::AddItemIXCommonValue:数据集对象已经存在一个致命错误");
    if ((m_dwOpenMode & IXTODO_MODE_MASK) != IXTODO_WRITE) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::AddItemIXCommonValue:数据集禁止写入");
    }
    const uint32_t kind = m_dwPkgOpt & IXPKGOPT_KIND_MASK;
    if (kind != IXPKGOPT_KIND_HOST && kind != IXPKGOPT_KIND_RS) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::AddItemIXCommonValue:对应类型的数据集不支持该方法");
    }
    const unsigned char* text = nullptr;
    if (!NestedText("AddItemIXCommonValue", pNested, text))
        return false;
    // Without bTextOnly the call fills three consecutive values of the row: structure number,
    // field IDs and text. The field list must provide the three columns in this order.
    if (!bTextOnly) {
        if (!AddItemValue(std::to_string(atol(pNested->m_szStructName)).c_str(), false)) {
            ReportIXError("CIXCommon::AddItemLongValue:添加数据错误");
            return ReportIXError("CIXCommon::AddItemIXCommonValue:添加字段失败");
        }
        const std::string ids = PackedFieldIDs(*pNested);
        if (!AddItemRawBinaryValue(reinterpret_cast<const unsigned char*>(ids.data()),
                                   static_cast<unsigned short>(ids.size()), false, true, false))
            return ReportIXError("CIXCommon::AddItemIXCommonValue:添加字段失败");
    }
    if (!AddItemRawBinaryValue(text, static_cast<unsigned short>(pNested->m_dwUsedLen), false, false, false))
        return ReportIXError("CIXCommon::AddItemIXCommonValue:添加字段失败");
    return true;
}

void CIXCommon::FreeIXCommonValue(CIXCommon* pNested)
{
    if (!pNested || !pNested->m_pBuffer)
        return;
    // Pointer, ownership flag and lengths are cleared together with the release, so a later
    // FreeOwned finds nothing left to free.
    free(pNested->m_pBuffer);
    pNested->m_pBuffer = nullptr;
    pNested->m_bOwnBuffer = 0;
    pNested->m_dwMaxLen = 0;
    pNested->m_dwUsedLen = 0;
    pNested->m_szStructName[0] = 0;
}

// Copies the stored text and opens the copy as a dataset for reading. With kNoColumn as the index
// the structure number comes from field 1240 and replaces wStructID; with a real column wStructID
// is used as given.
bool CIXCommon::GetItemIXCommonValue(unsigned short wIndex, unsigned short wStructID, bool bInherit,
                                     CIXCommon* pNested)
{
    if (!pNested || pNested == this) {
        m_dwCommonError = IXERR_BADARG;
        return ReportIXError("CIXCommon::GetItemIXCommonValue:参数为空");
    }
    // The value comes out of this dataset's buffer, so the buffer's capacity serves as the upper
    // bound of the copy. The extra byte leaves room for the terminating zero.
    unsigned char* copy = static_cast<unsigned char*>(malloc(size_t{m_dwMaxLen} + 1));
    if (!copy)
        return ReportIXError("CIXCommon::GetItemIXCommonValue:分配内存失败");
    copy[m_dwMaxLen] = 0;
    const bool triple = wIndex == kNoColumn;
    unsigned short column = wIndex;
    if (triple) {
        column = FindExtIndexByID(kTextField);
        if (column == kNoColumn)
            ReportIXError("CIXCommon::GetItemRawBinaryValueFromID:字段不存在");
    }
    unsigned short length = 0;
    // The read method takes a 16-bit size, so a larger buffer is offered as 65535 bytes.
    const unsigned short room = static_cast<unsigned short>(m_dwMaxLen < 65535 ? m_dwMaxLen : 65535);
    if (column == kNoColumn || room == 0 ||
        !GetItemRawBinaryValueByExtIndex(column, room, copy, length, false, false, IX_NOLINE, false)) {
        free(copy);
        return ReportIXError("CIXCommon::GetItemIXCommonValue:读取子数据集数据失败");
    }
    copy[length] = 0;
    if (triple) {
        char text[260];
        // 65535 is treated like an unreadable structure number.
        if (!GetItemValueFromID(kStructField, text, sizeof(text), false, IX_NOLINE) || atol(text) == 65535) {
            free(copy);
            return ReportIXError("CIXCommon::GetItemIXCommonValue:读取字段ID失败");
        }
        wStructID = static_cast<unsigned short>(atol(text));
    }
    // After CreateStructToRSRead the nested dataset may already point at the copy. Freeing it
    // therefore goes together with clearing that pointer and the lengths, or the dataset would
    // refer to released memory.
    auto release = [&](const char* lpszMessage) {
        free(copy);
        pNested->m_pBuffer = nullptr;
        pNested->m_bOwnBuffer = 0;
        pNested->m_dwMaxLen = 0;
        pNested->m_dwUsedLen = 0;
        pNested->m_szStructName[0] = 0;
        return ReportIXError("%s", lpszMessage);
    };
    // The length includes the zero byte set above; on the reading side CreateStructAs takes it off
    // the used length again. Until ownership is passed on at the end, the copy is released here on
    // every failure.
    if (!pNested->CreateStructToRSRead(wStructID, copy, length + 1u, bInherit, this))
        return release("CIXCommon::GetItemIXCommonValue:读取子数据集失败");
    if (triple) {
        unsigned char ids[256];
        unsigned short idLength = 0;
        // The list has to be a non-empty sequence of two-byte IDs; 256 bytes hold at most 128 of
        // them.
        if (!GetItemRawBinaryValueFromID(kFieldIdsField, sizeof(ids), ids, idLength, false, true, IX_NOLINE, false) ||
            idLength == 0 || idLength % 2)
            return release("CIXCommon::GetItemIXCommonValue:读取子数据集字段标识失败");
        // The IDs are taken after opening, when the fields have been parsed or mapped. A
        // difference means that sender and receiver would assign the columns differently, so the
        // text is rejected.
        const std::string expected = PackedFieldIDs(*pNested);
        if (expected.size() != idLength || memcmp(expected.data(), ids, idLength) != 0)
            return release("CIXCommon::GetItemIXCommonValue:子数据集字段序列冲突");
    }
    // The copy belongs to the nested dataset: FreeIXCommonValue, a reopen or its destructor releases it.
    pNested->m_bOwnBuffer = 1;
    return true;
}

bool CIXCommon::GetItemIXCommonValueFromID(unsigned short wID, unsigned short wStructID, bool bInherit,
                                           CIXCommon* pNested)
{
    // ID 0 is accepted as another way to ask for the triple, just like 1242.
    const unsigned short column = (wID == 0 || wID == kTextField) ? kNoColumn : FindExtIndexByID(wID);
    return GetItemIXCommonValue(column, wStructID, bInherit, pNested);
}

bool CIXCommon::GetItemIXCommonValueFromKey(const char* lpszKey, unsigned short wStructID, bool bInherit,
                                            CIXCommon* pNested)
{
    return GetItemIXCommonValue(FindExtIndexByKey(lpszKey), wStructID, bInherit, pNested);
}

// Turns the text in place into zero-terminated strings and builds a table of pointers to them.
// Separators and line ends in the rows are overwritten, so the rows can no longer be read as
// delimited text afterwards, and the pointers hold only while the buffer stays where it is.
bool CIXCommon::ConvertMatrix()
{
    if (!m_bStructCreated) {
        ReportIXError("CIXCommon::GetFieldNum:数据集未初始化");
        return ReportIXError("CIXCommon::ConvertMatrix:字段数太多");
    }
    const unsigned int columns = m_wFieldNum;
    if (columns < 1 || columns > 127)
        return ReportIXError("CIXCommon::ConvertMatrix:字段数太多");
    const unsigned int header = HardLineNoOfContent();
    const unsigned int lines = HardCalcLineCount();
    // The header lines do not count as rows, and the comparison keeps the unsigned difference from
    // wrapping when the text is shorter than its header.
    const unsigned int rows = lines > header ? lines - header : 0;
    if (rows == 0)
        return ReportIXError("CIXCommon::ConvertMatrix:数据行数为0");
    const unsigned int first = HardLineOffset(header);
    if (first == IX_NOLINE)
        return ReportIXError("CIXCommon::ConvertMatrix:正文异常");
    // Zeroed memory, so a cell for which the text has no value stays a null pointer. That differs
    // from an empty value, which points at a zero byte.
    char** matrix = static_cast<char**>(calloc(size_t{rows} * columns, sizeof(char*)));
    if (!matrix) {
        VADodeLibAssertEx(__FILE__, __LINE__, "ppszMetrix!=NULL");
        return false;
    }
    auto record = [&](unsigned int row, unsigned int phy, unsigned char* start) {
        // Values past the counted rows or without a logical field are dropped. In the row "a|b|"
        // of two fields, the empty piece after the last separator has position 2, whose entry in
        // m_awExtIndex is 0xFFFF, so it is not recorded.
        if (row < rows && phy < IX_MAX_FIELDS && m_awExtIndex[phy] < columns)
            matrix[size_t{row} * columns + phy] = reinterpret_cast<char*>(start);
    };
    const char* lineEnd = LineEnd();
    const unsigned int lineEndLength = LineEndLength();
    // The attachment is not part of the rows and is left as it is.
    const unsigned int end = OffsetOfEndOfContent();
    unsigned int row = 0;
    unsigned int phy = 0;
    unsigned char* start = m_pBuffer + first;
    for (unsigned int i = first; i < end; ++i) {
        unsigned char* p = m_pBuffer + i;
        if (*p == '|') {
            *p = 0;
            record(row, phy, start);
            ++phy;
            start = p + 1;
        } else if (*p == static_cast<unsigned char>(lineEnd[0])) {
            *p = 0;
            record(row, phy, start);
            // Only the first byte of a two-byte line end becomes zero. The second is checked and
            // skipped, so that it does not become the start of the next row's first value.
            if (lineEndLength == 2) {
                if (i + 1 >= end || p[1] != static_cast<unsigned char>(lineEnd[1])) {
                    free(matrix);
                    return ReportIXError("CIXCommon::ConvertMatrix:行分割符不正常");
                }
                ++i;
            }
            ++row;
            phy = 0;
            start = m_pBuffer + i + 1;
        }
    }
    // The value that runs to the end is recorded only when a terminating zero can follow it in the buffer.
    if (end < m_dwMaxLen) {
        m_pBuffer[end] = 0;
        record(row, phy, start);
    }
    // The earlier table is released only when the new one is complete, so a conversion that fails
    // on the way leaves m_pMatrix and its dimensions alone.
    free(m_pMatrix);
    m_pMatrix = matrix;
    m_dwMatrixRows = rows;
    m_dwMatrixCols = columns;
    return true;
}

// Appends this page's rows to an answer collected in lpTarget and keeps the first line of the
// page, not that of the target. The lengths include the zero byte: target "H1\r\na|\r\n" (9) and
// page "H2\r\nb|\r\n" give "H2\r\na|\r\nb|\r\n" with nTargetLength 13.
bool CIXCommon::MergeTo(unsigned char* lpTarget, unsigned int nCapacity, unsigned int& nTargetLength)
{
    if (!lpTarget || nTargetLength > nCapacity)
        return ReportIXError("CIXCommon::MergeTo:原数据集存在问题");
    const char* lineEnd = LineEnd();
    // A target that holds nothing but a line end and its zero byte is treated as empty; otherwise
    // that line end would be split off as a first line.
    if (nTargetLength == 3 && memcmp(lpTarget, "\r\n", 3) == 0) {
        lpTarget[0] = 0;
        nTargetLength = 1;
    }
    tagMERGEPART target;
    const bool emptyTarget = nTargetLength < 2;
    // The last byte of the target is its terminating zero. It is left out so that a trailer's 0C
    // is the last byte, where FindTrailer looks for it.
    if (!emptyTarget && !SplitPart(lpTarget, nTargetLength - 1, lineEnd, target))
        return ReportIXError("CIXCommon::MergeTo:原数据集存在问题");
    if (m_dwUsedLen == 0)
        return true;
    tagMERGEPART page;
    if (!m_pBuffer || !SplitPart(m_pBuffer, m_dwUsedLen, lineEnd, page))
        return ReportIXError("CIXCommon::MergeTo:原数据集存在问题");
    const size_t endLength = strlen(lineEnd);
    // Guarantees that the rows of the next page start on a line of their own. The length is tested
    // first because a body shorter than the line end would make the comparison read before its
    // start.
    const bool addLineEnd = page.bodyLength &&
                            (page.bodyLength < endLength ||
                             memcmp(page.body + page.bodyLength - endLength, lineEnd, endLength) != 0);
    const bool trailer = target.trailer || page.trailer;
    std::vector<unsigned char> result;
    result.insert(result.end(), page.first, page.first + page.firstLength);
    if (target.bodyLength)
        result.insert(result.end(), target.body, target.body + target.bodyLength);
    if (page.bodyLength)
        result.insert(result.end(), page.body, page.body + page.bodyLength);
    if (addLineEnd)
        result.insert(result.end(), lineEnd, lineEnd + endLength);
    // This zero byte ends the rows and at the same time serves as the first byte of a trailer, if
    // one follows.
    result.push_back(0);
    if (trailer) {
        if (target.attachLength)
            result.insert(result.end(), target.attach, target.attach + target.attachLength);
        if (page.attachLength)
            result.insert(result.end(), page.attach, page.attach + page.attachLength);
        // Both attachments are joined, target first, under a single trailer with the sum of their
        // lengths: 3 and 5 bytes become one attachment of 8.
        const uint32_t total = target.attachLength + page.attachLength;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&total);
        result.insert(result.end(), bytes, bytes + 4);
        result.push_back(0x0C);
        result.push_back(0);
    }
    // The parts of the target still point into lpTarget, so the result is built apart and copied
    // back in one go. If it does not fit, the rows collected so far remain intact.
    if (result.size() > nCapacity)
        return ReportIXError("CIXCommon::MergeTo:合并的数据集太大");
    memcpy(lpTarget, result.data(), result.size());
    nTargetLength = static_cast<unsigned int>(result.size());
    return true;
}
