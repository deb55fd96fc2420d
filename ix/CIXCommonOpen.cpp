// The dataset object, its buffer and growth, the opening modes with the parsing of a received text, and the line
// index.
#include "ix/CIXCommon.h"

#include "ix/CIXBlowfish.h"
#include "ix/IXCodec.h"
#include "ix/ixlib.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The bytes of [lpStart, lpStart + nLength) as a terminated text of at most 31 characters.
std::string ShortText(const unsigned char* lpStart, size_t nLength)
{
    return std::string(reinterpret_cast<const char*>(lpStart), std::min<size_t>(nLength, 31));
}

} // namespace

CIXCommon::CIXCommon(CIXDict* pDict, CWtCache* pCache, bool bFlag) : m_pDict(pDict), m_pCache(pCache), m_bFlag(bFlag)
{
    IXLibStartup();
    m_aFieldInfos.m_nGrowBy = 32;
}

// The cookie buffer is only borrowed: FreeOwned does not release it, so it has to outlive its use
// by this object.
CIXCommon::CIXCommon(CIXDict* pDict, unsigned char* lpCookieBuf, unsigned int nCookieMax, unsigned int nCookieUsed,
                     bool bFlag)
    : m_pDict(pDict), m_pCookieBuf(lpCookieBuf), m_dwCookieBufMax(nCookieMax), m_dwCookieBufUsed(nCookieUsed),
      m_bFlag(bFlag)
{
    IXLibStartup();
    m_aFieldInfos.m_nGrowBy = 32;
}

CIXCommon::~CIXCommon()
{
    FreeOwned();
}

// Releases the matrix, the field records and the buffer, the last only if this object owns it. The
// used and maximum lengths are left alone, so a caller that continues with the object must set
// them, as ResetAll and CreateStructAs do.
void CIXCommon::FreeOwned()
{
    if (m_pMatrix) {
        free(m_pMatrix);
        m_pMatrix = nullptr;
    }
    m_dwMatrixRows = m_dwMatrixCols = 0;
    if (m_bOwnBuffer)
        free(m_pBuffer);
    m_pBuffer = nullptr;
    m_bOwnBuffer = 0;
    m_aFieldInfos.Free();
}

// Brings the dataset back to an unopened state, but the dictionary, the cache and the cookie
// buffer stay bound, so that it can be opened again without setting them anew.
void CIXCommon::ResetAll()
{
    FreeOwned();
    m_dwOpenMode = m_dwPkgOpt = 0;
    strcpy(m_szStructName, "0");
    m_dwUsedLen = m_dwMaxLen = 0;
    m_bAttachTrailer = m_bStructCreated = m_bLineOpen = 0;
    ResetFields();
    m_dwLineOffset = 0;
    m_dwFatalError = m_dwCommonError = 0;
    ForgetScanMark();
}

void CIXCommon::SetCache(unsigned char* lpCookieBuf, unsigned int nCookieMax, unsigned int nCookieUsed)
{
    m_pCookieBuf = lpCookieBuf;
    m_dwCookieBufMax = nCookieMax;
    m_dwCookieBufUsed = nCookieUsed;
}

void CIXCommon::ResetFields()
{
    m_wFieldNum = 0;
    // The field records in m_aFieldInfos are not touched here; ParseFieldTagLine and
    // InitFieldInfosFromDict empty them on their own.
    memset(m_aFieldRefs, 0, sizeof(m_aFieldRefs));
    memset(m_apFieldKeys, 0, sizeof(m_apFieldKeys));
    m_dwKeyPoolUsed = 0;
    memset(m_awPhyIndex, 0, sizeof(m_awPhyIndex));
    // Filling with 0xFF gives each 16-bit entry the value 0xFFFF, which means that the physical
    // position has no logical field. Zero would wrongly refer to field 0.
    memset(m_awExtIndex, 0xFF, sizeof(m_awExtIndex));
}

// Returns false in each case, which lets callers report and leave in one statement.
bool CIXCommon::ReportIXError(const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    VADodeLibReportV(lpszFormat, args);
    va_end(args);
    return false;
}

bool CIXCommon::AppendFieldInfo(const tagFIELDINFO& info)
{
    return m_aFieldInfos.Append(info) != nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Opening

bool CIXCommon::CreateStructAs(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nLength,
                               unsigned int nMax, unsigned int dwMode, unsigned int dwPkgOpt)
{
    char name[16];
    snprintf(name, sizeof(name), "%d", wStructID);
    return CreateStructAs(name, lpBuffer, nLength, nMax, dwMode, dwPkgOpt);
}

// The named opens end here. The buffer is taken over first, then a reader's header line is parsed,
// because it may change the options that decide where the field definitions come from.
// m_bStructCreated is set last, so a failed open leaves it at 0.
bool CIXCommon::CreateStructAs(const char* lpszName, unsigned char* lpBuffer, unsigned int nLength,
                               unsigned int nMax, unsigned int dwMode, unsigned int dwPkgOpt)
{
    // Without automatic growth the caller must supply a buffer with some capacity. With it the
    // buffer may be null, and EnsureBuffer allocates one at the first write.
    if (!(dwMode & IXTODO_AUTOBUFFER) && (!lpBuffer || nMax == 0))
        return ReportIXError("CIXCommon::CreateStructAs:缓冲区太小");
    if (lpBuffer && nLength > nMax)
        return ReportIXError("CIXCommon::CreateStructAs:缓冲区太小");
    // Reopening the text this dataset wrote into its own buffer keeps that buffer.
    const bool keepOwned = m_bOwnBuffer && lpBuffer && lpBuffer == m_pBuffer;
    // With the ownership flag off, FreeOwned lets go of the buffer without releasing it. The flag
    // is restored further down, once the buffer has been attached again.
    if (keepOwned)
        m_bOwnBuffer = 0;
    FreeOwned();
    m_dwOpenMode = dwMode;
    m_dwPkgOpt = dwPkgOpt;
    snprintf(m_szStructName, sizeof(m_szStructName), "%s", lpszName ? lpszName : "");
    m_pBuffer = lpBuffer;
    m_dwUsedLen = lpBuffer ? nLength : 0;
    m_dwMaxLen = lpBuffer ? nMax : 0;
    ResetFields();
    m_bStructCreated = m_bLineOpen = 0;
    m_dwLineOffset = 0;
    m_dwFatalError = m_dwCommonError = 0;
    m_bOwnBuffer = keepOwned ? 1 : 0;
    ForgetScanMark();
    // A writer must not take its own rows for the tail of an earlier answer.
    if ((dwMode & IXTODO_MODE_MASK) == IXTODO_WRITE)
        m_bAttachTrailer = 0;

    const bool reading = IsReadingSide();
    if (reading) {
        // A text that does not start with "IX," has no header line and is handled as version 1,
        // whose fields come from the dictionary.
        if (m_dwUsedLen >= 3 && memcmp(m_pBuffer, "IX,", 3) == 0) {
            if (!ParseHeaderLine())
                return false;
        } else {
            m_dwPkgOpt = (m_dwPkgOpt & ~0x0Fu) | 1;
        }
        // A received text may count its terminating zero. It is taken off so that the last used
        // byte is either text or the 0C of an attachment, where FindAttachTrailer expects it.
        if (m_dwUsedLen > 0 && m_pBuffer[m_dwUsedLen - 1] == 0)
            --m_dwUsedLen;
        // From here on the end of the content is looked up with the attachment in mind. This has
        // to follow the correction of the length above.
        m_bAttachTrailer = 1;
    }

    const unsigned int mode = m_dwOpenMode & IXTODO_MODE_MASK;
    // Version 2 texts describe their fields themselves, while version 1 relies on the dictionary.
    // A naked open skips the fields altogether in both.
    switch (m_dwPkgOpt & IXPKGOPT_VERSION_MASK) {
    case 2:
        if (mode == IXTODO_NAKED) {
            m_bStructCreated = 1;
            return true;
        }
        if (mode == IXTODO_READ) {
            if (!ParseFieldTagLine())
                return false;
            break;
        }
        if (mode == IXTODO_WRITE) {
            // A dynamic structure starts without fields; the caller adds them before the first
            // row.
            if (m_dwPkgOpt & IXPKGOPT_DYNSTRUCT) {
                m_bStructCreated = 1;
                return true;
            }
            // A dictionary whose low format digit is 1 to 3 is rejected like a missing one when a
            // writer needs its field definitions.
            if (!m_pDict || ((m_pDict->m_wFormat & 0x0F) >= 1 && (m_pDict->m_wFormat & 0x0F) <= 3))
                return ReportIXError("CIXCommon::CreateStructAs:字典定义为空");
            if (!CreateStructFromDict(false))
                return false;
            m_bStructCreated = 1;
            return true;
        }
        return ReportIXError("CIXCommon::CreateStructAs:打开模式不正确");
    case 1:
        if (mode == IXTODO_NAKED) {
            m_bStructCreated = 1;
            return true;
        }
        if (!m_pDict || ((m_pDict->m_wFormat & 0x0F) >= 1 && (m_pDict->m_wFormat & 0x0F) <= 3))
            return ReportIXError("CIXCommon::CreateStructAs:当前正在使用2X数据集,但字典未定义");
        if (!CreateStructFromDict(reading))
            return false;
        if (mode == IXTODO_WRITE) {
            m_bStructCreated = 1;
            return true;
        }
        break;
    default:
        return ReportIXError("CIXCommon::CreateStructAs:数据版本不支持");
    }

    // Reading side with the fields known.
    if (m_pCache && (m_dwPkgOpt & IXPKGOPT_KIND_MASK) == IXPKGOPT_KIND_HOST)
        SaveCookiesFields();
    // An open without rows still succeeds; only the positioning on the first row is left out, as
    // there is no such line.
    if (!IsNoContent())
        HardSeekTo(HardLineNoOfContent());
    m_bStructCreated = 1;
    return true;
}

// Works out the line end from the text itself and then reads the options and the structure name
// from the comma-separated first line. The line end must be settled first, since it determines
// where that line stops.
bool CIXCommon::ParseHeaderLine()
{
    uint32_t scan = m_dwUsedLen;
    if (m_bAttachTrailer)
        scan -= std::min(scan, AttachAreaLen());
    // Neither bit set means the two-byte line end. It has priority: single LF or CR is considered
    // only when no CR LF pair occurs in the scanned bytes.
    m_dwPkgOpt &= ~static_cast<uint32_t>(IXPKGOPT_EOL_LF | IXPKGOPT_EOL_CR);
    const unsigned char* text = m_pBuffer;
    if (!mystrnstr(text, scan, "\r\n")) {
        if (mystrnchr(text, scan, '\n'))
            m_dwPkgOpt |= IXPKGOPT_EOL_LF;
        if (mystrnchr(text, scan, '\r'))
            m_dwPkgOpt |= IXPKGOPT_EOL_CR;
    }
    const unsigned char* end = mystrnstr(text, scan, LineEnd());
    if (!end || end == text)
        return ReportIXError("CIXCommon::CreateStructAs:版本标记不存在");

    const char* cursor = reinterpret_cast<const char*>(text);
    unsigned int remain = static_cast<unsigned int>(end - text);
    const char* token = nullptr;
    unsigned int tokenLength = 0;
    while (myShiftBuffer(cursor, remain, ',', token, tokenLength)) {
        // Entries that are empty or longer than 31 bytes are passed over without an error.
        if (tokenLength < 1 || tokenLength > 31)
            continue;
        const std::string item = ShortText(reinterpret_cast<const unsigned char*>(token), tokenLength);
        const size_t equal = item.find('=');
        const std::string key = item.substr(0, equal);
        if (strcasecmp(key.c_str(), "SPEC") == 0) {
            if (equal == std::string::npos)
                return ReportIXError("CIXCommon::CreateStructAs:头信息定义(SPEC)错误");
            const uint32_t value = static_cast<uint32_t>(atol(item.c_str() + equal + 1));
            // The options come from the text except for the bits 0x3000, which keep their present
            // state. A received 15122 (hex 3B12) contributes 0B12, and the sender's own 3000 is
            // ignored.
            m_dwPkgOpt = (value & ~0x3000u) | (m_dwPkgOpt & 0x3000u);
        } else if (strcasecmp(key.c_str(), "STRUCT") == 0) {
            if (equal == std::string::npos)
                return ReportIXError("CIXCommon::CreateStructAs:头信息定义(STRUCT)错误");
            // An empty STRUCT entry leaves the name that the caller passed to the open.
            if (equal + 1 < item.size())
                snprintf(m_szStructName, sizeof(m_szStructName), "%s", item.c_str() + equal + 1);
        }
    }
    return true;
}

// Builds the field list from the tag line of a version 2 text. Each entry is decoded and split at
// commas into ID, key, name and five numbers; afterwards the dictionary, if there is one, may map
// the fields to a different order.
bool CIXCommon::ParseFieldTagLine()
{
    const unsigned int tagLine = HardLineOffset(HardLineNoOfFieldTag());
    if (tagLine == IX_NOLINE)
        return ReportIXError("CIXCommon::CreateStructAs:字段定义信息错误");
    ResetFields();
    m_aFieldInfos.m_nCount = 0;
    char decoded[4096];
    for (unsigned short p = 0;; ++p) {
        unsigned short length = 0;
        unsigned int start = 0;
        unsigned int end = 0;
        // The list has no stored count; it ends at the first position for which the tag line has
        // no entry.
        if (!FindFieldByPhyIndex(p, &start, &end, tagLine))
            break;
        // One byte of the array stays free for the zero that is written behind the decoded bytes.
        if (!IXDecode(reinterpret_cast<const char*>(m_pBuffer + start), end - start, false, false, false,
                      reinterpret_cast<unsigned char*>(decoded), 4095, length)) {
            ReportIXError("CIXCommon::GetItemRawBinaryValueByPhyIndex:编码失败");
            break;
        }
        decoded[length] = 0;
        char* parts[32] = {};
        // A negative result is taken as a completely filled array of 32 parts.
        int count = myParseStrFields(decoded, ',', false, parts, 32);
        if (count < 0)
            count = 32;
        if (count == 0)
            return ReportIXError("CIXCommon::CreateStructAs:字段定义信息缺失");
        if (m_wFieldNum >= IX_MAX_FIELDS || m_aFieldInfos.m_nCount >= IX_MAX_FIELDS)
            return ReportIXError("CIXCommon::CreateStructAs:字段太多,不支持");
        const unsigned short id = static_cast<unsigned short>(atol(parts[0]));
        if (id == 0)
            return ReportIXError("CIXCommon::CreateStructAs:字段定义错误,ID为空");
        const unsigned short index = m_wFieldNum;
        // The order of the tag line is the physical order of the columns. Logical and physical
        // index are equal at first and can only diverge in the mapping below.
        m_aFieldRefs[index] = tagFIELDREF{0, id, 0};
        m_awPhyIndex[index] = index;
        m_awExtIndex[index] = index;
        m_apFieldKeys[index] = nullptr;
        m_wFieldNum = static_cast<uint16_t>(index + 1);
        if ((m_dwPkgOpt & IXPKGOPT_FIELDNAMES) && count > 1) {
            // The parts lie in a local array that the next entry overwrites, so the key is copied
            // to the pool and m_apFieldKeys points there. The pool has a fixed size, and a list
            // whose keys exceed it is refused.
            const size_t keyLength = strlen(parts[1]) + 1;
            if (m_dwKeyPoolUsed + keyLength > IX_KEYPOOL_SIZE)
                return ReportIXError("CIXCommon::CreateStructAs:字段太多,缓冲不足");
            memcpy(m_achKeyPool + m_dwKeyPoolUsed, parts[1], keyLength);
            m_apFieldKeys[index] = m_achKeyPool + m_dwKeyPoolUsed;
            m_dwKeyPoolUsed += static_cast<uint32_t>(keyLength);
        }
        if (m_dwPkgOpt & IXPKGOPT_FIELDINFOS) {
            // Parts that an entry leaves out get preset values: 10 for the data type, 2 for the
            // display flag and 0 for the rest. At most 20 bytes of the name are copied.
            tagFIELDINFO info{};
            info.FieldID = id;
            if (count > 2)
                strncpy(info.FieldName, parts[2], 20);
            info.DataType = static_cast<uint8_t>(count > 3 ? atol(parts[3]) : 10);
            info.DispFlag = static_cast<uint8_t>(count > 4 ? atol(parts[4]) : 2);
            info.ExpType = static_cast<uint16_t>(count > 5 ? atol(parts[5]) : 0);
            info.Showflag = static_cast<uint8_t>(count > 6 ? atol(parts[6]) : 0);
            info.Cacheflag = static_cast<uint8_t>(count > 7 ? atol(parts[7]) : 0);
            if (!AppendFieldInfo(info))
                return ReportIXError("CIXCommon::CreateStructAs:添加字段信息错误");
        }
    }
    if (!InitReverseIdxs())
        return ReportIXError("CIXCommon::CreateStructAs:InitReverseIdxs错误");
    if (m_pDict) {
        // Keys stay with the physical position of their field across the remapping.
        char* keyByPhy[IX_MAX_FIELDS] = {};
        for (int e = 0; e < m_wFieldNum; ++e)
            keyByPhy[m_awPhyIndex[e]] = m_apFieldKeys[e];
        unsigned short count = m_wFieldNum;
        // Records go along only for answers; the rule indexes them by physical position, up to 128.
        tagFIELDINFO* infos = nullptr;
        // Room for a full field list is reserved before the mapping receives the raw array. The
        // address is taken only after that, because growing the array may move it.
        if (HasReturnLine() && m_aFieldInfos.m_nCount > 0 &&
            m_aFieldInfos.Reserve(IX_MAX_FIELDS - m_aFieldInfos.m_nCount))
            infos = m_aFieldInfos.m_pData;
        // Rewrites the field references and their physical positions, and may change the number of
        // fields. The records are handed over only when infos is set; a null pointer leaves them
        // out.
        if (!m_pDict->RemapMappedStructInfo(static_cast<unsigned short>(atol(m_szStructName)), IX_MAX_FIELDS,
                                            m_aFieldRefs, m_awPhyIndex, infos, count))
            return ReportIXError("CIXCommon::CreateStructAs:RemapStructInfo错误");
        if (infos && m_aFieldInfos.m_nCount != count)
            m_aFieldInfos.m_nCount = count;
        m_wFieldNum = count;
        // The physical positions have changed, so the reverse table built before the mapping no
        // longer applies.
        if (!InitReverseIdxs())
            return ReportIXError("CIXCommon::CreateStructAs:InitReverseIdxs错误");
        // If the mapping puts the column from position 2 first, logical field 0 gets the key saved
        // under 2. Without this step the keys would stay in the old order and name the wrong
        // columns.
        for (int e = 0; e < m_wFieldNum; ++e)
            m_apFieldKeys[e] = keyByPhy[m_awPhyIndex[e]];
    }
    return true;
}

// Takes references, positions and records from the dictionary by the numeric value of the
// structure name. Readers let the mapping take part, writers do not. The reverse table comes next
// because positions out of range are detected there.
bool CIXCommon::CreateStructFromDict(bool bUseMapper)
{
    const bool version2 = (m_dwPkgOpt & IXPKGOPT_VERSION_MASK) == 2;
    unsigned short count = 0;
    if (!m_pDict->GetStructInfoWithMap(static_cast<unsigned short>(atol(m_szStructName)), IX_MAX_FIELDS,
                                       m_aFieldRefs, m_awPhyIndex, count, bUseMapper)) {
        m_wFieldNum = 0;
        return ReportIXError(version2 ? "CIXCommon::CreateStructAs:GetStructInfoWithMap错误"
                                      : "CIXCommon::CreateStructAs:映射字典结构失败");
    }
    m_wFieldNum = count;
    // Fields from the dictionary get no keys here, so a conversion such as MixFieldKey falls back
    // to their numbers.
    memset(m_apFieldKeys, 0, sizeof(m_apFieldKeys));
    if (!InitReverseIdxs())
        return ReportIXError(version2 ? "CIXCommon::CreateStructAs:InitReverseIdxs错误"
                                      : "CIXCommon::CreateStructAs:InitReverseIdxs失败");
    if (!InitFieldInfosFromDict())
        return ReportIXError(version2 ? "CIXCommon::CreateStructAs:InitFieldInfosFromDict错误"
                                      : "CIXCommon::CreateStructAs:InitFieldInfosFromDict失败");
    return true;
}

// Inverts the logical-to-physical table: positions {2, 0, 1} give {1, 2, 0}, and the positions not
// used stay 0xFFFF. It must run again whenever m_awPhyIndex changes.
bool CIXCommon::InitReverseIdxs()
{
    memset(m_awExtIndex, 0xFF, sizeof(m_awExtIndex));
    for (int e = 0; e < m_wFieldNum; ++e) {
        const unsigned short p = m_awPhyIndex[e];
        if (p >= IX_MAX_FIELDS)
            return ReportIXError("CIXCommon::InitReverseIdxs:字段太多");
        m_awExtIndex[p] = static_cast<uint16_t>(e);
    }
    return true;
}

bool CIXCommon::InitFieldInfosFromDict()
{
    if (!m_pDict)
        return ReportIXError("CIXCommon::InitFieldInfosFromDict:未设置字典");
    m_aFieldInfos.m_nCount = 0;
    const bool reading = IsReadingSide();
    for (int e = 0; e < m_wFieldNum; ++e) {
        const uint16_t owner = m_aFieldRefs[e].StructID;
        const uint16_t id = m_aFieldRefs[e].FieldID;
        // The search goes from specific to general: first the structure that the field refers to,
        // then structure 0. On the reading side the mapped definition is preferred to the built-in
        // one at both levels; a writer sees the built-in ones only.
        const tagFIELDINFO* found = reading ? m_pDict->GetMappedFieldInfo(owner, id) : nullptr;
        if (!found)
            found = m_pDict->FindBuildinFieldInfo(owner, id);
        if (!found && reading)
            found = m_pDict->GetMappedFieldInfo(0, id);
        if (!found)
            found = m_pDict->FindBuildinFieldInfo(0, id);
        // A field without a definition fails the open, since the records must match the fields one
        // to one by logical index.
        if (!found)
            return ReportIXError("CIXCommon::InitFieldInfosFromDict:字段不存在");
        if (!IX_VERIFY_AS(AppendFieldInfo(*found), "pFieldInfo"))
            return false;
    }
    return true;
}

// The named opens: each adds its own failure report to the one of CreateStructAs.
#define IX_NAMED_OPEN(name, call)                                                                                 \
    do {                                                                                                          \
        if (call)                                                                                                 \
            return true;                                                                                          \
        return ReportIXError("CIXCommon::" name ":创建结构失败");                                                 \
    } while (0)

namespace {
// Callers use the text through c_str() within the same expression. The temporary string lives
// until the end of that expression, long enough for the open, which copies the name.
std::string IdName(unsigned short wStructID)
{
    return std::to_string(wStructID);
}
} // namespace

bool CIXCommon::CreateStructToNodeWrite(const char* lpszName, unsigned char* lpBuffer, unsigned int nMax)
{
    unsigned int options = 0x912;
    if (m_pDict) {
        const unsigned version = m_pDict->m_wFormat & 0x0F;
        // The same condition under which CreateStructAs accepts a dictionary for version 1.
        // Without such a dictionary the text is written as version 2.
        if (version == 0 || version >= 4)
            options = 0x11;
    }
    IX_NAMED_OPEN("CreateStructToNodeWrite", CreateStructAs(lpszName, lpBuffer, 0, nMax, IXTODO_WRITE, options));
}

bool CIXCommon::CreateStructToNodeWrite(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nMax)
{
    return CreateStructToNodeWrite(IdName(wStructID).c_str(), lpBuffer, nMax);
}

bool CIXCommon::CreateStructToNodeRead(const char* lpszName, unsigned char* lpBuffer, unsigned int nLength)
{
    // A reader's capacity equals the length of its text. The low four bits of the options are 0
    // because the version is not known yet: it comes from the header line, or is set to 1 if there
    // is none.
    IX_NAMED_OPEN("CreateStructToNodeRead", CreateStructAs(lpszName, lpBuffer, nLength, nLength, IXTODO_READ, 0x20));
}

bool CIXCommon::CreateStructToNodeRead(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nLength)
{
    return CreateStructToNodeRead(IdName(wStructID).c_str(), lpBuffer, nLength);
}

bool CIXCommon::CreateStructToHostRead(const char* lpszName, unsigned char* lpBuffer, unsigned int nLength)
{
    IX_NAMED_OPEN("CreateStructToHostRead", CreateStructAs(lpszName, lpBuffer, nLength, nLength, IXTODO_READ, 0x10));
}

bool CIXCommon::CreateStructToHostRead(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nLength)
{
    return CreateStructToHostRead(IdName(wStructID).c_str(), lpBuffer, nLength);
}

bool CIXCommon::CreateStructToHostWrite(const char* lpszName, unsigned char* lpBuffer, unsigned int nMax,
                                        unsigned int dwPkgOpt, bool bUseDict)
{
    // The kind bits of the caller are replaced, so this open yields a host text whatever dwPkgOpt
    // says.
    unsigned int options = (dwPkgOpt & ~0xF0u) | IXPKGOPT_KIND_HOST;
    // True for versions from 2 up: a low digit of 2 gives 2, while 1 gives 0 and gets no
    // additional bits.
    if ((dwPkgOpt & 0x0E) >= 2)
        options |= 0x500;
    // Cleared last, so that bUseDict overrides a dynamic structure requested in dwPkgOpt and the
    // fields come from the dictionary.
    if (bUseDict)
        options &= ~static_cast<unsigned int>(IXPKGOPT_DYNSTRUCT);
    IX_NAMED_OPEN("CreateStructToHostWrite", CreateStructAs(lpszName, lpBuffer, 0, nMax, IXTODO_WRITE, options));
}

bool CIXCommon::CreateStructToHostWrite(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nMax,
                                        unsigned int dwPkgOpt, bool bUseDict)
{
    return CreateStructToHostWrite(IdName(wStructID).c_str(), lpBuffer, nMax, dwPkgOpt, bUseDict);
}

bool CIXCommon::CreateStructToRSWrite(const char* lpszName, unsigned char* lpBuffer, unsigned int nMax,
                                      bool bInherit, CIXCommon* pParent)
{
    if (!pParent)
        return ReportIXError("CIXCommon::CreateStructToRSWrite:创建结构失败,父对象为空");
    // The bindings are needed before the open, which looks up fields in the dictionary.
    if (bInherit)
        InheritBindings(*pParent);
    // A nested text follows the version and line end of its parent and differs in its kind. Its
    // fields are declared dynamic, so a version 2 writer has to add them itself.
    unsigned int options = (pParent->m_dwPkgOpt & ~0xF0u) | IXPKGOPT_KIND_RS | IXPKGOPT_DYNSTRUCT;
    if ((pParent->m_dwPkgOpt & IXPKGOPT_VERSION_MASK) == 2)
        options &= ~static_cast<unsigned int>(IXPKGOPT_FIELDINFOS);
    IX_NAMED_OPEN("CreateStructToRSWrite", CreateStructAs(lpszName, lpBuffer, 0, nMax, IXTODO_WRITE, options));
}

bool CIXCommon::CreateStructToRSWrite(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nMax,
                                      bool bInherit, CIXCommon* pParent)
{
    return CreateStructToRSWrite(IdName(wStructID).c_str(), lpBuffer, nMax, bInherit, pParent);
}

bool CIXCommon::CreateStructToRSRead(const char* lpszName, unsigned char* lpBuffer, unsigned int nLength,
                                     bool bInherit, CIXCommon* pParent)
{
    if (!pParent)
        return ReportIXError("CIXCommon::CreateStructToRSRead:创建结构失败,父对象为空");
    if (bInherit)
        InheritBindings(*pParent);
    // The parent's options are only a starting point: a header line in the nested text replaces
    // them during the open.
    const unsigned int options = (pParent->m_dwPkgOpt & ~0xF0u) | IXPKGOPT_KIND_RS;
    IX_NAMED_OPEN("CreateStructToRSRead", CreateStructAs(lpszName, lpBuffer, nLength, nLength, IXTODO_READ, options));
}

bool CIXCommon::CreateStructToRSRead(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nLength,
                                     bool bInherit, CIXCommon* pParent)
{
    return CreateStructToRSRead(IdName(wStructID).c_str(), lpBuffer, nLength, bInherit, pParent);
}

bool CIXCommon::CreateStructNaked(unsigned char* lpBuffer, unsigned int nLength)
{
    IX_NAMED_OPEN("CreateStructNaked", CreateStructAs(nullptr, lpBuffer, nLength, nLength, IXTODO_NAKED, 0x20));
}

// Dictionary, cache and cookie buffer are shared by pointer and must outlive this object. The used
// length of the cookie buffer is copied once and does not follow later changes in the parent.
void CIXCommon::InheritBindings(const CIXCommon& parent)
{
    m_pDict = parent.m_pDict;
    m_pCache = parent.m_pCache;
    SetCache(parent.m_pCookieBuf, parent.m_dwCookieBufMax, parent.m_dwCookieBufUsed);
}

bool CIXCommon::ModifyToDo(unsigned int dwSet, unsigned int dwClear)
{
    // Clearing comes before setting, so a bit given in both arguments ends up set. Bits outside
    // 0x3F are ignored.
    m_dwOpenMode = (m_dwOpenMode & ~(dwClear & 0x3F)) | (dwSet & 0x3F);
    return true;
}

bool CIXCommon::ModifyPkgOpt(unsigned int dwSet, unsigned int dwClear)
{
    // Only the bits 0xFF00 can be changed here; the version and the kind in the low byte stay as
    // the open has set them.
    m_dwPkgOpt = (m_dwPkgOpt & ~(dwClear & 0xFF00)) | (dwSet & 0xFF00);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Buffer

bool CIXCommon::InitBuffer()
{
    if (m_dwFatalError)
        return ReportIXError("CIXCommon::InitBuffer:数据集对象已经存在一个致命错误");
    if ((m_dwOpenMode & IXTODO_MODE_MASK) != IXTODO_WRITE) {
        m_dwCommonError = IXERR_NOTALLOWED;
        return ReportIXError("CIXCommon::InitBuffer:数据集禁止写入");
    }
    if (m_pBuffer && m_dwMaxLen)
        m_pBuffer[0] = 0;
    m_dwUsedLen = 0;
    // This kind of dataset carries its field list in the text itself, so emptying the text also
    // drops the fields and their keys, and they must be added again. In the other cases the
    // definitions stay.
    if ((m_dwPkgOpt & IXPKGOPT_KIND_MASK) == IXPKGOPT_KIND_NODE && (m_dwPkgOpt & IXPKGOPT_VERSION_MASK) == 2) {
        m_wFieldNum = 0;
        m_dwKeyPoolUsed = 0;
        memset(m_apFieldKeys, 0, sizeof(m_apFieldKeys));
    }
    m_bLineOpen = 0;
    m_dwLineOffset = 0;
    m_dwFatalError = m_dwCommonError = 0;
    return true;
}

// Makes sure that nNeed bytes fit with at least one byte left over. Growth moves the buffer, so
// addresses into m_pBuffer taken before the call may be stale; callers have to work with offsets.
bool CIXCommon::EnsureBuffer(unsigned int nNeed)
{
    if (!(m_dwOpenMode & IXTODO_AUTOBUFFER))
        return m_pBuffer && nNeed < m_dwMaxLen;
    // The buffer grows as soon as no more than 1024 bytes would be left, not only when it is full.
    if (m_pBuffer && uint64_t{nNeed} + 1024 < m_dwMaxLen)
        return true;
    if (m_dwMaxLen >= IX_MAX_GROWN_BUFFER)
        return ReportIXError("CIXCommon::EnsureBuffer:数据太大");
    // The addition of 66560 bytes keeps small writes from allocating each time: a need of 100
    // gives 66660. A size beyond 32 bits cannot be stored in m_dwMaxLen and ends like a failed
    // allocation.
    const uint64_t size = std::max<uint64_t>(uint64_t{m_dwUsedLen} + 1, uint64_t{nNeed} + 66560);
    unsigned char* buffer = size > 0xFFFFFFFFull ? nullptr : static_cast<unsigned char*>(malloc(size));
    if (!buffer)
        return ReportIXError("CIXCommon::EnsureBuffer:内存分配失败");
    if (m_dwUsedLen)
        memcpy(buffer, m_pBuffer, m_dwUsedLen);
    buffer[m_dwUsedLen] = 0;
    // A buffer supplied by the caller is left to the caller; from here on the dataset works in its
    // own copy.
    if (m_bOwnBuffer)
        free(m_pBuffer);
    m_pBuffer = buffer;
    m_dwMaxLen = static_cast<uint32_t>(size);
    m_bOwnBuffer = 1;
    return true;
}

bool CIXCommon::InsertToBuffer(unsigned int nPos, const unsigned char* lpData, unsigned int nLength)
{
    return SpliceBuffer(nPos, nPos, lpData, nLength, "InsertToBuffer");
}

bool CIXCommon::ReplaceToBuffer(unsigned int nStart, unsigned int nEnd, const unsigned char* lpData,
                                unsigned int nLength)
{
    return SpliceBuffer(nStart, nEnd, lpData, nLength, "ReplaceToBuffer");
}

// Replaces the bytes from nStart up to nEnd by nLength new ones; equal positions insert. lpData
// must not point into m_pBuffer, because growth may release that memory and the move may shift it.
bool CIXCommon::SpliceBuffer(unsigned int nStart, unsigned int nEnd, const unsigned char* lpData,
                             unsigned int nLength, const char* lpszOperation)
{
    if (!lpData) {
        m_dwFatalError = IXFATAL_NULLARG;
        return ReportIXError("CIXCommon::%s:参数为空", lpszOperation);
    }
    // Positions beyond the used length are pulled back to it, so a position that is too large
    // appends. nStart is limited by the corrected nEnd, which keeps the difference from going
    // negative.
    nEnd = std::min(nEnd, m_dwUsedLen);
    nStart = std::min(nStart, nEnd);
    // With 10 bytes in use, replacing 2 to 5 by 6 bytes gives 10 + 6 - 3 = 13. One more byte is
    // requested for the terminating zero.
    const uint64_t used = uint64_t{m_dwUsedLen} + nLength - (nEnd - nStart);
    // Nothing has been moved yet, so the text is still whole after an overflow. The fatal code set
    // here is the one that lets CommitOrRestore go back to an earlier length.
    if (used >= 0xFFFFFFFFull || !EnsureBuffer(static_cast<unsigned int>(used + 1))) {
        m_dwFatalError = IXFATAL_OVERFLOW;
        return ReportIXError("CIXCommon::%s:缓冲区不足", lpszOperation);
    }
    // The tail is moved before the new bytes are written, as they could overwrite its start. The
    // ranges may overlap, hence memmove.
    memmove(m_pBuffer + nStart + nLength, m_pBuffer + nEnd, m_dwUsedLen - nEnd);
    if (nLength)
        memmove(m_pBuffer + nStart, lpData, nLength);
    m_dwUsedLen = static_cast<uint32_t>(used);
    m_pBuffer[m_dwUsedLen] = 0;
    return true;
}

unsigned int CIXCommon::GetRestorePoint() const
{
    // After a fatal error there is no valid point to return to; CommitOrRestore refuses this value
    // when it has to roll back.
    return m_dwFatalError ? IX_NOLINE : m_dwUsedLen;
}

// Closes a group of writes begun with GetRestorePoint. True keeps them. After an overflow the text
// is cut back to nPoint, the error is cleared and false tells the caller that the group did not
// fit. A buffer that grows by itself skips the check.
bool CIXCommon::CommitOrRestore(unsigned int nPoint)
{
    if (m_dwOpenMode & IXTODO_AUTOBUFFER)
        return true;
    if (m_dwFatalError == IXFATAL_OVERFLOW) {
        // The point must lie below the used length, since going back can only shorten the text.
        if (nPoint == IX_NOLINE || nPoint >= m_dwUsedLen)
            return ReportIXError("CIXCommon::CommitOrRestore:还原点不正确");
        m_dwFatalError = 0;
        m_dwUsedLen = nPoint;
        if (m_pBuffer)
            m_pBuffer[m_dwUsedLen] = 0;
        return false;
    }
    // The writes are kept only if more than 1024 bytes remain free, the same margin that
    // IsDueToOverflow uses.
    if (m_dwFatalError == 0 && uint64_t{m_dwUsedLen} + 1024 < m_dwMaxLen)
        return true;
    return ReportIXError("CIXCommon::CommitOrRestore:发生非溢出类错误");
}

bool CIXCommon::IsDueToOverflow() const
{
    return m_dwFatalError || uint64_t{m_dwUsedLen} + 1024 >= m_dwMaxLen;
}

void CIXCommon::TruncateOnError()
{
    m_dwUsedLen = 0;
    m_dwFatalError = 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Line index

unsigned int CIXCommon::NextLineEnd(unsigned int nFrom) const
{
    if (!m_pBuffer || nFrom >= m_dwUsedLen)
        return IX_NOLINE;
    // The first byte of the line end by memchr, the rest compared where it is found.
    const char* end = LineEnd();
    const size_t patternLength = strlen(end);
    const unsigned char* p = m_pBuffer + nFrom;
    const unsigned char* const last = m_pBuffer + m_dwUsedLen;
    if (patternLength == 0)
        return nFrom + LineEndLength();
    // The search range is shortened by the rest of the pattern, so the comparison after a hit
    // stays within the used bytes: with 5 bytes left and a two-byte line end, memchr looks at 4. A
    // first byte without its partner is passed over.
    while (static_cast<size_t>(last - p) >= patternLength) {
        const auto* found = static_cast<const unsigned char*>(
            memchr(p, static_cast<unsigned char>(end[0]), static_cast<size_t>(last - p) - (patternLength - 1)));
        if (!found)
            return IX_NOLINE;
        if (memcmp(found + 1, end + 1, patternLength - 1) == 0)
            return static_cast<unsigned int>(found - m_pBuffer) + LineEndLength();
        p = found + 1;
    }
    return IX_NOLINE;
}

unsigned int CIXCommon::HardLineNoOfContent() const
{
    return 2 * (HasVerLines() ? 1 : 0) + (HasReturnLine() ? 1 : 0);
}

unsigned int CIXCommon::HardLineNoOfSummary() const
{
    if (!HasReturnLine())
        return IX_NOLINE;
    return HasVerLines() ? 1 : 0;
}

unsigned int CIXCommon::HardLineNoOfFieldTag() const
{
    if (!HasVerLines())
        return IX_NOLINE;
    return HasReturnLine() ? 2 : 1;
}

unsigned int CIXCommon::HardLineOffset(unsigned int nLine) const
{
    if (nLine == IX_NOLINE)
        return IX_NOLINE;
    if (nLine == 0)
        return 0;
    unsigned int offset = 0;
    for (unsigned int n = 0; n < nLine; ++n) {
        offset = NextLineEnd(offset);
        if (offset == IX_NOLINE)
            return IX_NOLINE;
    }
    return offset;
}

unsigned int CIXCommon::HardLineLength(unsigned int nLine) const
{
    const unsigned int start = HardLineOffset(nLine);
    if (start == IX_NOLINE || (nLine && !m_pBuffer))
        return IX_NOLINE;
    // The length excludes the line end, and a last line without one has length 0.
    const unsigned int next = NextLineEnd(start);
    if (next == IX_NOLINE)
        return 0;
    return next - LineEndLength() - start;
}

unsigned char* CIXCommon::HardLineAddress(unsigned int nLine) const
{
    const unsigned int offset = HardLineOffset(nLine);
    return offset == IX_NOLINE || !m_pBuffer ? nullptr : m_pBuffer + offset;
}

bool CIXCommon::HardSeekTo(unsigned int nLine)
{
    if (!m_pBuffer)
        return ReportIXError("CIXCommon::HardSeekTo:缓冲区为空");
    if (nLine == 0) {
        m_dwLineOffset = 0;
        return true;
    }
    unsigned int offset = 0;
    for (unsigned int n = 0; n < nLine; ++n) {
        const unsigned int next = NextLineEnd(offset);
        if (next == IX_NOLINE) {
            // The position stays on the last line that was reached, not where it was before the
            // call.
            m_dwLineOffset = offset;
            return ReportIXError("CIXCommon::HardSeekTo:已经移动到了数据集尾部");
        }
        offset = next;
    }
    m_dwLineOffset = offset;
    return !m_bAttachTrailer || m_dwLineOffset < OffsetOfEndOfContent();
}

bool CIXCommon::HardSeekToNext()
{
    if (!m_pBuffer)
        return ReportIXError("CIXCommon::HardSeekToNext:缓冲区为空");
    // At the end of the rows the walk stops without a report, since this is how a loop over rows
    // normally ends. The attachment behind them is never entered as a line.
    if (m_dwLineOffset >= OffsetOfEndOfContent())
        return false;
    const unsigned int next = NextLineEnd(m_dwLineOffset);
    if (next == IX_NOLINE)
        return ReportIXError("CIXCommon::HardSeekTo:已经移动到了数据集尾部");
    m_dwLineOffset = next;
    return !m_bAttachTrailer || m_dwLineOffset < OffsetOfEndOfContent();
}

bool CIXCommon::FindAttachTrailer(uint32_t& nDataLength) const
{
    nDataLength = 0;
    // A writer has m_bAttachTrailer at 0, so its rows are not searched. The 0C must be the very
    // last used byte, which holds once CreateStructAs has taken off the terminating zero.
    if (!m_bAttachTrailer || !m_pBuffer || m_dwUsedLen < 6 || m_pBuffer[m_dwUsedLen - 1] != 0x0C)
        return false;
    uint32_t length;
    memcpy(&length, m_pBuffer + m_dwUsedLen - 5, sizeof(length));
    // Only a trailer that fits the used bytes and starts with its zero byte counts.
    if (uint64_t{length} + 6 > m_dwUsedLen || m_pBuffer[m_dwUsedLen - length - 6] != 0)
        return false;
    nDataLength = length;
    return true;
}

unsigned int CIXCommon::OffsetOfEndOfContent() const
{
    uint32_t length = 0;
    if (!FindAttachTrailer(length) || length == 0)
        return m_dwUsedLen;
    // The rows end where the trailer's zero byte stands: with 30 bytes in use and an attachment of
    // 4, that is offset 20.
    return m_dwUsedLen - (length + 6);
}

bool CIXCommon::IsNoContent() const
{
    // Covers a text that lacks some of its header lines as well as one that ends right after them.
    const unsigned int first = HardLineOffset(HardLineNoOfContent());
    return first == IX_NOLINE || first >= OffsetOfEndOfContent();
}

// Opens a row by appending one separator per field, so three fields give "|||", a row of empty
// values. The fields must be known by then, because their number fixes the row's shape.
bool CIXCommon::InitLineStruct()
{
    if (m_wFieldNum == 0) {
        // Missing fields are a common error that later calls may recover from, whereas a lack of
        // room below is fatal.
        m_dwCommonError = IXERR_FIELDMISSING;
        return ReportIXError("CIXCommon::InitLineStruct:字段数为0");
    }
    if (!EnsureBuffer(m_dwUsedLen + m_wFieldNum + 1)) {
        m_dwFatalError = IXFATAL_OVERFLOW;
        return ReportIXError("CIXCommon::InitLineStruct:缓冲区不足");
    }
    memset(m_pBuffer + m_dwUsedLen, '|', m_wFieldNum);
    m_dwUsedLen += m_wFieldNum;
    m_pBuffer[m_dwUsedLen] = 0;
    m_bLineOpen = 1;
    return true;
}
