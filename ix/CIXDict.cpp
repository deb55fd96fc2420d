/*
 * Keeps the field and structure tables of a dictionary: it registers records, looks them up,
 * compacts the tables and frees them. Fields have to be registered before the structures that use
 * them, because each reference of a structure is looked up in the field table before it is stored.
 * Lookups are linear scans that return the first match, so registration order matters wherever ids
 * repeat. Structure entries own their reference arrays, so those are released or handed over
 * whenever entries go or move. Failures are reported through one macro whose value doubles as the
 * false result.
 */
#include "ix/CIXDict.h"

#include "ix/ixlib.h"
#include "rorezavo/timedate.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

// The value is 0, so "return IXERR(...)" reports the failure and returns false in one step.
#define IXERR(...) CIXDict::ReportIXError(__FILE__, __LINE__, __VA_ARGS__)

CIXDict::CIXDict(unsigned short wVersion, unsigned short wBuildNo) : m_wVersion(wVersion), m_wBuildNo(wBuildNo) {}

CIXDict::CIXDict(const char* lpszDate, const char* lpszTime)
{
    const int date = myBuildDate2Long(lpszDate, nullptr);
    const int clock = myBuildTime2Long(lpszTime, nullptr);
    SetStamp(static_cast<long long>(MakeTime(date, clock)));
}

CIXDict::CIXDict(const char* lpszDateTime)
{
    SetStamp(static_cast<uint32_t>(myTimeFromString(lpszDateTime)));
}

CIXDict::~CIXDict()
{
    // The tables' own destructors free just their arrays. The arrays owned by structure and
    // relocation entries have to be released first, entry by entry, and this call does that.
    ResetDictContent(true);
    m_aExtStructs.Free();
    m_aExtFieldIDs.Free();
    m_aExtFieldInfos.Free();
}

void CIXDict::SetStamp(long long nSeconds)
{
    // The stamp is a 32-bit count of seconds split over two fields: 0x54091234 gives version
    // 0x5409 and build 0x1234.
    const uint32_t seconds = static_cast<uint32_t>(nSeconds);
    m_wVersion = static_cast<uint16_t>(seconds >> 16);
    m_wBuildNo = static_cast<uint16_t>(seconds & 0xFFFF);
}

int CIXDict::ReportIXError(const char* lpszFile, int nLine, const char* lpszFormat, ...)
{
    (void)lpszFile;
    (void)nLine;
    va_list args;
    va_start(args, lpszFormat);
    VADodeLibReportV(lpszFormat, args);
    va_end(args);
    return 0;
}

void CIXDict::FreeStructTable(TIXTable<tagSTRUCTINFO>& table)
{
    // Once the table is freed the pointers in it are lost, so the reference arrays go first. An
    // entry without an array holds null, which free accepts.
    for (int i = 0; i < table.m_nCount; ++i)
        free(table[i].m_pFieldRefs);
    table.Free();
}

void CIXDict::ResetDictContent(bool bResetMapper)
{
    if (bResetMapper)
        ResetMapperContent();
    FreeStructTable(m_aStructInfos);
    m_aFieldInfos.Free();
}

void CIXDict::ResetMapperContent()
{
    m_aMappedFieldInfos.Free();
    FreeStructTable(m_aMappedStructInfos);
    for (int i = 0; i < m_aStructRelocs.m_nCount; ++i)
        free(m_aStructRelocs[i].m_pFieldIdx);
    m_aStructRelocs.Free();
}

void CIXDict::ToLocalCodePage(char* lpszName) const
{
    // Converts in place within the 21 bytes of a record's name. With equal code pages, as by
    // default, the name isn't touched.
    if (CodePagesDiffer())
        myConvertCodePage(lpszName, 21, m_nDictCodePage, m_nLocalCodePage, true);
}

void CIXDict::ToDictCodePage(char* lpszName) const
{
    if (CodePagesDiffer())
        myConvertCodePage(lpszName, 21, m_nLocalCodePage, m_nDictCodePage, false);
}

namespace {

bool SameKey(const tagFIELDINFO& a, const tagFIELDINFO& b)
{
    // The same field id may exist once as a common field and again under a structure, so both
    // parts make the key.
    return a.StructID == b.StructID && a.FieldID == b.FieldID;
}

struct tagWORKFIELD {
    tagFIELDINFO info;
    int position;  // 0 .. count-1 for registered fields, count + i for new record i
    bool duplicate;
    // Slot in m_aFieldInfos. New records start at -1, and a duplicate takes the slot of the record
    // sorted before it.
    int target;
};

} // namespace

bool CIXDict::RegisterFieldInfos(const tagFIELDINFO* lpFieldInfos, int nFieldNum, bool bOverride)
{
    if (!lpFieldInfos || nFieldNum <= 0)
        return IXERR("CIXDict::RegisterFieldInfos:字段参数无效");
    // Makes room for the case that all records are new, so the code below can store by index and
    // raise the count itself.
    if (!m_aFieldInfos.Reserve(nFieldNum))
        return IXERR("CIXDict::RegisterFieldInfos:内存申请失败");
    const int oldCount = m_aFieldInfos.m_nCount;
    if (nFieldNum <= 100) {
        for (int i = 0; i < nFieldNum; ++i) {
            const tagFIELDINFO& record = lpFieldInfos[i];
            int found = -1;
            // The count grows within the outer loop, so a record is also compared with those added
            // earlier in the same call.
            for (int j = 0; j < m_aFieldInfos.m_nCount; ++j) {
                if (SameKey(m_aFieldInfos[j], record)) {
                    found = j;
                    break;
                }
            }
            if (found < 0) {
                m_aFieldInfos[m_aFieldInfos.m_nCount++] = record;
            } else if (bOverride) {
                m_aFieldInfos[found] = record;
            } else {
                return IXERR("CIXDict::RegisterFieldInfos:第%d个字段被重载,字段ID:%d,字段:%s", i, record.FieldID,
                             IXFieldName(record).text);
            }
        }
        return true;
    }

    // Sorted path: the duplicate test does not grow with the square of the table.
    std::vector<tagWORKFIELD> work;
    work.reserve(static_cast<size_t>(oldCount) + static_cast<size_t>(nFieldNum));
    for (int j = 0; j < oldCount; ++j)
        work.push_back({m_aFieldInfos[j], j, false, j});
    for (int i = 0; i < nFieldNum; ++i)
        work.push_back({lpFieldInfos[i], oldCount + i, false, -1});
    std::sort(work.begin(), work.end(), [](const tagWORKFIELD& a, const tagWORKFIELD& b) {
        if (a.info.StructID != b.info.StructID)
            return a.info.StructID < b.info.StructID;
        if (a.info.FieldID != b.info.FieldID)
            return a.info.FieldID < b.info.FieldID;
        // Puts a registered field before new records of the same key, and those in call order. If
        // slot 3 holds a key that two new records repeat, both get target 3 and the later one is
        // written last, so it wins.
        return a.position < b.position;
    });
    int nextFree = oldCount;
    for (size_t k = 0; k < work.size(); ++k) {
        if (work[k].position < oldCount)
            continue;
        if (k > 0 && SameKey(work[k - 1].info, work[k].info)) {
            work[k].duplicate = true;
            work[k].target = work[k - 1].target;
        } else {
            work[k].target = nextFree++;
        }
    }
    for (const tagWORKFIELD& item : work) {
        if (item.position < oldCount)
            continue;
        if (item.duplicate && !bOverride)
            return IXERR("CIXDict::RegisterFieldInfos:第%d个字段被重载,字段ID:%d,字段:%s", item.position - oldCount,
                         item.info.FieldID, IXFieldName(item.info).text);
        m_aFieldInfos[item.target] = item.info;
    }
    // Raised last: without bOverride new records land beyond the old count, so a call refused in
    // the loop above leaves the visible table unchanged.
    m_aFieldInfos.m_nCount = nextFree;
    return true;
}

bool CIXDict::RegisterStructAndFields(unsigned short wStructID, tagFIELDREF* lpFieldRefs, int nFieldNum,
                                      bool bOverride)
{
    if (wStructID <= 2)
        return IXERR("CIXDict::RegisterStructAndFields:wStructID(%d)无效", wStructID);
    // The count is stored in 16 bits, hence the upper limit.
    if (!lpFieldRefs || nFieldNum <= 0 || nFieldNum > 0xFFFF)
        return IXERR("CIXDict::RegisterStructAndFields:参数无效");
    int index = FindBuildinStructIndex(wStructID);
    if (index >= 0 && !bOverride)
        return IXERR("CIXDict::RegisterStructAndFields:结构%d被重复注册", wStructID);
    if (index < 0) {
        if (!m_aStructInfos.Reserve(1))
            return IXERR("CIXDict::RegisterStructAndFields:申请内存失败");
        index = m_aStructInfos.m_nCount++;
        m_aStructInfos[index] = tagSTRUCTINFO{wStructID, 0, nullptr};
    }
    tagSTRUCTINFO& entry = m_aStructInfos[index];
    free(entry.m_pFieldRefs);
    entry.m_wFieldNum = static_cast<uint16_t>(nFieldNum);
    entry.m_pFieldRefs = static_cast<tagFIELDREF*>(calloc(static_cast<size_t>(nFieldNum), sizeof(tagFIELDREF)));
    if (!IX_VERIFY_AS(entry.m_pFieldRefs != nullptr, "pStructInfo->m_pFieldRefs!=NULL")) {
        // Loops over the references go by this count, so it must be 0 while there is no array.
        entry.m_wFieldNum = 0;
        return false;
    }
    for (int i = 0; i < nFieldNum; ++i) {
        const tagFIELDREF& ref = lpFieldRefs[i];
        // A structure may use common fields and its own, but not another's: structure 8 can name
        // (0, 120) or (8, 120), not (6, 120).
        if (ref.StructID != 0 && ref.StructID != wStructID)
            return IXERR("CIXDict::RegisterStructAndFields:结构%d定义中字段%d(%d)不合法", wStructID, ref.FieldID,
                         ref.StructID);
        if (FindBuildinFieldIndex(ref.StructID, ref.FieldID) < 0)
            return IXERR("CIXDict::RegisterStructAndFields:结构%d定义中字段%d(%d)未定义", wStructID, ref.FieldID,
                         ref.StructID);
        entry.m_pFieldRefs[i] = ref;
    }
    return true;
}

bool CIXDict::RegisterStruct(unsigned short wStructID, const unsigned short* lpFieldIDs, int nFieldNum,
                             bool bOverride)
{
    if (nFieldNum < 1)
        return RegisterStructAndFields(wStructID, nullptr, 0, bOverride);
    if (!lpFieldIDs)
        return IXERR("CIXDict::RegisterStruct:段ID参数为空,但个数非0");
    std::vector<tagFIELDREF> refs(static_cast<size_t>(nFieldNum));
    // Owner 0 and alias 0 make each id a common field shown under its own number. The list is
    // temporary; the structure entry gets its own copy.
    for (int i = 0; i < nFieldNum; ++i)
        refs[static_cast<size_t>(i)] = tagFIELDREF{0, lpFieldIDs[i], 0};
    return RegisterStructAndFields(wStructID, refs.data(), nFieldNum, bOverride);
}

int CIXDict::FindBuildinFieldIndex(unsigned short wStructID, unsigned short wFieldID) const
{
    for (int i = 0; i < m_aFieldInfos.m_nCount; ++i) {
        if (m_aFieldInfos[i].StructID == wStructID && m_aFieldInfos[i].FieldID == wFieldID)
            return i;
    }
    return -1;
}

const tagFIELDINFO* CIXDict::FindBuildinFieldInfo(unsigned short wStructID, unsigned short wFieldID) const
{
    const int index = FindBuildinFieldIndex(wStructID, wFieldID);
    // The pointer leads into the table and becomes invalid when a later registration makes the
    // table grow.
    return index < 0 ? nullptr : &m_aFieldInfos[index];
}

const tagFIELDINFO* CIXDict::FindBuildinFieldInfo(unsigned short wFieldID) const
{
    // The owner is ignored, so with several records of one id the one standing first in the table
    // is returned.
    for (int i = 0; i < m_aFieldInfos.m_nCount; ++i) {
        if (m_aFieldInfos[i].FieldID == wFieldID)
            return &m_aFieldInfos[i];
    }
    return nullptr;
}

int CIXDict::FindBuildinStructIndex(unsigned short wStructID) const
{
    for (int i = 0; i < m_aStructInfos.m_nCount; ++i) {
        if (m_aStructInfos[i].m_wStructID == wStructID)
            return i;
    }
    return -1;
}

const tagSTRUCTINFO* CIXDict::FindBuildinStructInfo(unsigned short wStructID) const
{
    const int index = FindBuildinStructIndex(wStructID);
    return index < 0 ? nullptr : &m_aStructInfos[index];
}

int CIXDict::FindAnalogousBuildinFieldIndex(const tagFIELDINFO* lpFieldInfo) const
{
    if (!lpFieldInfo)
        return -1;
    const IXFieldName name(*lpFieldInfo);
    for (int i = 0; i < m_aFieldInfos.m_nCount; ++i) {
        const tagFIELDINFO& f = m_aFieldInfos[i];
        if (f.StructID == 0 && f.DataType == lpFieldInfo->DataType && f.DispFlag == lpFieldInfo->DispFlag &&
            f.ExpType == lpFieldInfo->ExpType && f.Showflag == lpFieldInfo->Showflag &&
            f.Cacheflag == lpFieldInfo->Cacheflag && strcasecmp(IXFieldName(f).text, name.text) == 0)
            return i;
    }
    return -1;
}

void CIXDict::Defragment()
{
    const int structCount = m_aStructInfos.m_nCount;
    std::vector<bool> keptStruct(static_cast<size_t>(structCount), false);
    std::vector<bool> keptField(static_cast<size_t>(m_aFieldInfos.m_nCount), false);
    auto markFieldsOf = [&](const tagSTRUCTINFO& entry) {
        for (int r = 0; r < entry.m_wFieldNum; ++r) {
            for (int f = 0; f < m_aFieldInfos.m_nCount; ++f) {
                // Compares ids alone, so the records of that id under every owner are kept, not
                // just the one referenced.
                if (m_aFieldInfos[f].FieldID == entry.m_pFieldRefs[r].FieldID)
                    keptField[static_cast<size_t>(f)] = true;
            }
        }
    };
    for (int j = 0; j < structCount; ++j) {
        const tagSTRUCTINFO& answer = m_aStructInfos[j];
        // Answers have odd ids and their request is the number before: 5 looks for 4. An even id
        // is kept only through its answer.
        if ((answer.m_wStructID & 1) == 0 || answer.m_wFieldNum == 0 || !answer.m_pFieldRefs)
            continue;
        const int k = FindBuildinStructIndex(static_cast<unsigned short>(answer.m_wStructID - 1));
        if (k < 0)
            continue;
        keptStruct[static_cast<size_t>(j)] = keptStruct[static_cast<size_t>(k)] = true;
        if (m_aStructInfos[k].m_pFieldRefs)
            markFieldsOf(m_aStructInfos[k]);
        markFieldsOf(answer);
    }
    int out = 0;
    for (int j = 0; j < structCount; ++j) {
        if (keptStruct[static_cast<size_t>(j)]) {
            // Moves the entry together with its array. out never passes j, so no unread entry is
            // overwritten, and the order stays the same.
            m_aStructInfos[out++] = m_aStructInfos[j];
        } else {
            free(m_aStructInfos[j].m_pFieldRefs);
        }
    }
    // The vacated slots still hold copies of moved or freed pointers; clearing them leaves each
    // array with one owner.
    for (int j = out; j < structCount; ++j)
        m_aStructInfos[j] = tagSTRUCTINFO{};
    m_aStructInfos.m_nCount = out;

    const int fieldCount = m_aFieldInfos.m_nCount;
    out = 0;
    for (int f = 0; f < fieldCount; ++f) {
        // References name fields by id, not by index, so closing the gaps leaves them valid. A
        // record with id 0 is dropped even if marked.
        if (keptField[static_cast<size_t>(f)] && m_aFieldInfos[f].FieldID != 0)
            m_aFieldInfos[out++] = m_aFieldInfos[f];
    }
    for (int f = out; f < fieldCount; ++f)
        m_aFieldInfos[f] = tagFIELDINFO{};
    m_aFieldInfos.m_nCount = out;
}

bool CIXDict::GetSignature(char* lpszBuffer, unsigned int nSize)
{
    (void)lpszBuffer;
    (void)nSize;
    return false;
}
