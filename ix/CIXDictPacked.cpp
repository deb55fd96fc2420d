// The packed byte form of the dictionary, its mapper block and the lookups that consult the mapper.
#include "ix/CIXDict.h"

#include "ix/ixlib.h"

#include <vector>

// Serialises the dictionary into a flat byte buffer, reads it back, and answers field and
// structure queries through the optional mapper. Import and export walk the same sequence: format
// word, field table, structure table, trailer numbers, mapper block, extension bytes, with the low
// four bits of the format word deciding which parts are present and how wide they are. A reader
// and a writer with a moving position do the bounds checks, and the mapper methods report how many
// bytes they used so that the caller can step past them. The lookups share the mapper tables and
// ignore them while m_bMapping is zero. m_aMappedStructInfos and m_aStructRelocs run in parallel,
// so both must grow and shrink together.
#define IXERR(...) CIXDict::ReportIXError(__FILE__, __LINE__, __VA_ARGS__)

namespace {

// Bounds-checked little-endian reads over the packed form.
class CPackedReader {
public:
    // Keeps the caller's pointer without copying the data, so the buffer must outlive the reader.
    CPackedReader(const uint8_t* lpData, unsigned int nLength) : m_pData(lpData), m_nLength(nLength) {}
    // The 64-bit parameter makes the sum 64-bit too, so a 16-bit or 32-bit count multiplied by a
    // record size cannot wrap and slip under m_nLength.
    bool Has(uint64_t nBytes) const { return m_nPos + nBytes <= m_nLength; }
    template <class T>
    bool Read(T& value)
    {
        // A failed read leaves both the value and the position alone. ImportFromBuf relies on this
        // for its trailer, where a field cut short keeps its zero and the position still marks the
        // end of the last whole item.
        if (!Has(sizeof(T)))
            return false;
        // Copying through memcpy lets a value start at any byte offset, since the packed items
        // have no padding to align them.
        memcpy(&value, m_pData + m_nPos, sizeof(T));
        m_nPos += static_cast<unsigned int>(sizeof(T));
        return true;
    }
    bool ReadBytes(void* lpOut, uint64_t nBytes)
    {
        if (!Has(nBytes))
            return false;
        // An empty block may come with a null target, such as the data of an empty table, and
        // memcpy must not be given null even for zero bytes.
        if (nBytes)
            memcpy(lpOut, m_pData + m_nPos, static_cast<size_t>(nBytes));
        m_nPos += static_cast<unsigned int>(nBytes);
        return true;
    }
    const uint8_t* Here() const { return m_pData + m_nPos; }
    unsigned int Pos() const { return m_nPos; }
    unsigned int Left() const { return m_nLength - m_nPos; }
    // Moves without a bounds check. The caller passes a count that a nested reader has already
    // consumed within Left().
    void Skip(unsigned int n) { m_nPos += n; }

private:
    const uint8_t* m_pData;
    unsigned int m_nLength;
    unsigned int m_nPos = 0;
};

// Counterpart of the reader: a write that does not fit changes nothing and returns false, so the
// position stays within the capacity. Values go out in the machine's own byte order, which matches
// the reader on a little-endian host.
class CPackedWriter {
public:
    CPackedWriter(uint8_t* lpData, unsigned int nCapacity) : m_pData(lpData), m_nCapacity(nCapacity) {}
    bool WriteBytes(const void* lpData, uint64_t nBytes)
    {
        if (m_nPos + nBytes > m_nCapacity)
            return false;
        // An empty vector may return a null data pointer, so zero-length writes skip memcpy and
        // still succeed.
        if (nBytes)
            memcpy(m_pData + m_nPos, lpData, static_cast<size_t>(nBytes));
        m_nPos += static_cast<unsigned int>(nBytes);
        return true;
    }
    template <class T>
    bool Write(T value)
    {
        return WriteBytes(&value, sizeof(T));
    }
    uint8_t* Here() { return m_pData + m_nPos; }
    unsigned int Pos() const { return m_nPos; }
    // Accounts for bytes that a nested writer has already placed at Here(). It does no check of
    // its own, so n must not exceed the capacity that was left.
    void Skip(unsigned int n) { m_nPos += n; }

private:
    uint8_t* m_pData;
    unsigned int m_nCapacity;
    unsigned int m_nPos = 0;
};

// The version sits in the low four bits, so 0x0013 gives 3. The remaining bits play no part in
// choosing the layout.
unsigned FormatVersion(unsigned short wFormat)
{
    return wFormat & 0x0F;
}

// Versions 1 to 3 carry no structure table. Version 0, which is also what headless data uses, and
// versions 4 to 15 do carry one.
bool HasStructTable(unsigned v)
{
    return v < 1 || v > 3;
}

// Tells a short buffer from a failed allocation, so that the caller can pick the matching error
// text.
enum { kRead, kShortBuffer, kNoTableMemory };

// A 32-bit count and that many records, replacing the table.
template <class T>
int ReadCountedTable(CPackedReader& in, TIXTable<T>& table)
{
    uint32_t count = 0;
    // The upper bound keeps the count within the range of int for the casts below. Checking the
    // byte size before freeing anything means a short buffer leaves the old table in place.
    if (!in.Read(count) || count > 0x3FFFFFFFu || !in.Has(uint64_t{count} * sizeof(T)))
        return kShortBuffer;
    table.Free();
    if (!table.Reserve(static_cast<int>(count)))
        return kNoTableMemory;
    // Cannot fail, because Has() has already covered exactly this many bytes. The count is set
    // afterwards, so the table does not claim records that have not been filled.
    in.ReadBytes(table.m_pData, uint64_t{count} * sizeof(T));
    table.m_nCount = static_cast<int>(count);
    return kRead;
}

} // namespace

// For callers that do not need to know where the dictionary ended in the buffer.
bool CIXDict::ImportFromBuf(void* lpBuffer, unsigned int nLength, bool bHeadless, unsigned int nReserved)
{
    unsigned int used = 0;
    return ImportFromBuf(lpBuffer, nLength, bHeadless, nReserved, used);
}

bool CIXDict::ImportFromBuf(void* lpBuffer, unsigned int nLength, bool bHeadless, unsigned int nReserved,
                            unsigned int& nUsed)
{
    (void)nReserved;
    // The members are reset before the parameters are checked, so a refused call also discards
    // what was loaded before. In that case m_wFormat stays 4; with a usable buffer it is replaced
    // by the word read, or by 0 for headless data.
    m_wFormat = 4;
    m_wVersion = m_wBuildNo = 0;
    m_dwReserved = 0;
    ResetDictContent(true);
    memset(m_abExtension, 0, sizeof(m_abExtension));
    nUsed = 0;
    if (!lpBuffer || nLength == 0)
        return IXERR("CIXDict::ImportFromBuf:缓冲区参数无效");

    CPackedReader in(static_cast<const uint8_t*>(lpBuffer), nLength);
    m_wFormat = 0;
    unsigned v = 0;
    // Headless data begins directly with the field count. v then stays 0, which selects a
    // structure table whose references are plain 16-bit ids.
    if (!bHeadless) {
        // A buffer too small for the format word counts as an empty dictionary and not as an
        // error; nUsed stays 0.
        if (nLength < 2)
            return true;
        in.Read(m_wFormat);
        v = FormatVersion(m_wFormat);
    }
    uint16_t fieldCount = 0;
    if (!in.Read(fieldCount) || !in.Has(uint64_t{fieldCount} * sizeof(tagFIELDINFO)))
        return IXERR("CIXDict::ImportFromBuf:缓冲区不足");
    if (fieldCount) {
        // The records are copied into a vector first because the buffer gives no alignment
        // guarantee, while RegisterFieldInfos takes a pointer to proper records.
        std::vector<tagFIELDINFO> records(fieldCount);
        in.ReadBytes(records.data(), uint64_t{fieldCount} * sizeof(tagFIELDINFO));
        if (!RegisterFieldInfos(records.data(), fieldCount, bHeadless))
            return IXERR("CIXDict::ImportFromBuf:导入字段表失败");
        // Names are converted after registration, on the table's own records, so the caller's
        // buffer is left unchanged.
        for (int i = 0; i < m_aFieldInfos.m_nCount; ++i)
            ToLocalCodePage(m_aFieldInfos[i].FieldName);
    }

    if (HasStructTable(v)) {
        uint16_t structCount = 0;
        if (!in.Read(structCount))
            return IXERR("CIXDict::ImportFromBuf:缓冲区不足");
        if (!m_aStructInfos.Reserve(structCount))
            return IXERR("CIXDict::ImportFromBuf:内存申请失败");
        for (int s = 0; s < structCount; ++s) {
            uint16_t refCount = 0;
            uint16_t structID = 0;
            if (!in.Read(refCount) || !in.Read(structID))
                return IXERR("CIXDict::ImportFromBuf:缓冲区不足");
            // Each entry's size depends on the version: from 4 on a whole tagFIELDREF per field,
            // otherwise a bare id. Three fields in version 0 therefore take 6 bytes after the
            // four-byte entry header.
            const uint64_t bytes = uint64_t{refCount} * (v >= 4 ? sizeof(tagFIELDREF) : sizeof(uint16_t));
            if (!in.Has(bytes))
                return IXERR("CIXDict::ImportFromBuf:缓冲区不足");
            // The entry joins the table before its array is allocated, so an array obtained below
            // already has an owner if a later entry makes the import fail.
            tagSTRUCTINFO& entry = m_aStructInfos[m_aStructInfos.m_nCount++];
            entry = tagSTRUCTINFO{};
            if (refCount == 0) {
                entry.m_wStructID = structID;
                continue;
            }
            entry.m_pFieldRefs = static_cast<tagFIELDREF*>(calloc(refCount, sizeof(tagFIELDREF)));
            if (!entry.m_pFieldRefs)
                return IXERR("CIXDict::ImportFromBuf:内存申请失败");
            // The field count is set once the array exists. After a failed allocation the entry
            // therefore shows zero fields and not a count with a null array behind it.
            entry.m_wStructID = structID;
            entry.m_wFieldNum = refCount;
            if (v >= 4) {
                in.ReadBytes(entry.m_pFieldRefs, bytes);
            } else {
                for (int r = 0; r < refCount; ++r) {
                    uint16_t id = 0;
                    in.Read(id);
                    // The short form stores nothing but the id, so the other two members of the
                    // reference are set to zero.
                    entry.m_pFieldRefs[r] = tagFIELDREF{0, id, 0};
                }
            }
        }
    }

    // The trailer items are optional: the import ends with whatever the buffer holds.
    nUsed = in.Pos();
    // nUsed is moved on before each optional item, so an import that ends early reports the end of
    // the last item it read whole. With one stray byte left here, the version stays 0 and that
    // byte is not counted as used.
    if (!in.Read(m_wVersion))
        return true;
    nUsed = in.Pos();
    if (!in.Read(m_wBuildNo))
        return true;
    nUsed = in.Pos();
    if (!in.Read(m_dwReserved))
        return true;
    nUsed = in.Pos();

    unsigned int mapperUsed = 0;
    // Once the reserved number is present the mapper block is no longer optional, and a buffer
    // that ends at this point is an error. The const_cast only satisfies the parameter type: the
    // mapper import reads through a const pointer.
    if (in.Left() == 0 || !ImportMapperAndGetUsed(const_cast<uint8_t*>(in.Here()), in.Left(), m_wFormat, mapperUsed))
        return IXERR("CIXDict::ImportFromBuf:数据映射表导入失败");
    in.Skip(mapperUsed);
    nUsed = in.Pos();
    if (v >= 3 && in.ReadBytes(m_abExtension, sizeof(m_abExtension)))
        nUsed = in.Pos();
    return true;
}

// Reads the mapper block from the start of lpBuffer and reports its length in nUsed, which stays 0
// on failure. The format word is passed in because the block has no version of its own. Old mapper
// content is dropped once the parameters are accepted, so a failure further on does not bring it
// back.
bool CIXDict::ImportMapperAndGetUsed(void* lpBuffer, unsigned int nLength, unsigned short wFormat,
                                     unsigned int& nUsed)
{
    nUsed = 0;
    if (!lpBuffer || nLength == 0)
        return IXERR("CIXDict::ImportMapperAndGetUsed:缓冲区参数无效");
    ResetMapperContent();
    CPackedReader in(static_cast<const uint8_t*>(lpBuffer), nLength);
    const char* const kShort = "CIXDict::ImportMapperAndGetUsed:缓冲区不足";
    const char* const kNoMemory = "CIXDict::ImportMapperAndGetUsed:内存申请失败";

    uint16_t fieldCount = 0;
    if (!in.Read(fieldCount) || !in.Has(uint64_t{fieldCount} * sizeof(tagFIELDINFO)))
        return IXERR("%s", kShort);
    if (!m_aMappedFieldInfos.Reserve(fieldCount))
        return IXERR("%s", kNoMemory);
    for (int i = 0; i < fieldCount; ++i) {
        tagFIELDINFO& record = m_aMappedFieldInfos[m_aMappedFieldInfos.m_nCount++];
        in.ReadBytes(&record, sizeof(record));
        ToLocalCodePage(record.FieldName);
    }

    uint16_t structCount = 0;
    if (!in.Read(structCount))
        return IXERR("%s", kShort);
    if (!m_aMappedStructInfos.Reserve(structCount) || !m_aStructRelocs.Reserve(structCount))
        return IXERR("%s", kNoMemory);
    for (int s = 0; s < structCount; ++s) {
        uint16_t count = 0;
        uint16_t structID = 0;
        // Every field needs four bytes, two for its id and two for its index. Checking for all of
        // them here means the reads below cannot fail, so there is no early return that would leak
        // the two arrays.
        if (!in.Read(count) || !in.Read(structID) || !in.Has(uint64_t{count} * 4))
            return IXERR("%s", kShort);
        tagSTRUCTINFO entry{structID, count, nullptr};
        tagSTRUCTRELOC reloc{nullptr};
        if (count) {
            entry.m_pFieldRefs = static_cast<tagFIELDREF*>(calloc(count, sizeof(tagFIELDREF)));
            reloc.m_pFieldIdx = static_cast<uint16_t*>(calloc(count, sizeof(uint16_t)));
            if (!entry.m_pFieldRefs || !reloc.m_pFieldIdx) {
                // One of the two allocations may have succeeded. Neither array belongs to a table
                // yet, so both are released here; free accepts null.
                free(entry.m_pFieldRefs);
                free(reloc.m_pFieldIdx);
                return IXERR("%s", kNoMemory);
            }
            // The ids of a structure come first as one run and its indexes follow as a second run.
            // Two fields are laid out as id, id, index, index.
            for (int k = 0; k < count; ++k) {
                uint16_t id = 0;
                in.Read(id);
                entry.m_pFieldRefs[k] = tagFIELDREF{0, id, 0};
            }
            in.ReadBytes(reloc.m_pFieldIdx, uint64_t{count} * sizeof(uint16_t));
        }
        // Both tables take their entry in the same step, which keeps a structure and its index
        // list at the same position. MapMappedStructInfo and the export depend on that.
        m_aMappedStructInfos[m_aMappedStructInfos.m_nCount++] = entry;
        m_aStructRelocs[m_aStructRelocs.m_nCount++] = reloc;
    }

    if (FormatVersion(wFormat) >= 3) {
        // The extension rules come as three counted tables in fixed order, and each is read only
        // if the one before succeeded. The start and length values inside the rules are not
        // checked against the other tables here; RemapMappedStructInfo does that when a rule is
        // used.
        int result = ReadCountedTable(in, m_aExtStructs);
        if (result == kRead)
            result = ReadCountedTable(in, m_aExtFieldIDs);
        if (result == kRead)
            result = ReadCountedTable(in, m_aExtFieldInfos);
        if (result != kRead)
            return IXERR("%s", result == kShortBuffer ? kShort : kNoMemory);
        for (int i = 0; i < m_aExtFieldInfos.m_nCount; ++i)
            ToLocalCodePage(m_aExtFieldInfos[i].FieldName);
    }
    // Mapping is switched on last, after every table of the block has been read.
    m_bMapping = 1;
    nUsed = in.Pos();
    return true;
}

// Writes the layout that ImportFromBuf reads, in the version named by wFormat. nUsed stays 0
// unless the whole export succeeds, although the buffer may already hold part of the data after a
// failure.
bool CIXDict::ExportToBuf(void* lpBuffer, unsigned int nCapacity, unsigned short wFormat, unsigned int nReserved,
                          unsigned int& nUsed)
{
    (void)nReserved;
    nUsed = 0;
    if (!lpBuffer || nCapacity == 0)
        return IXERR("CIXDict::ExportToBuf:缓冲区参数无效");
    const char* const kOverflow = "CIXDict::ExportToBuf:缓冲区不足,数据溢出";
    const unsigned v = FormatVersion(wFormat);
    CPackedWriter out(static_cast<uint8_t*>(lpBuffer), nCapacity);
    // Version 0 has no format word, so its output starts with the field count and has to be
    // imported as headless.
    if (v != 0 && !out.Write<uint16_t>(wFormat))
        return IXERR("%s", kOverflow);
    // Counts are stored in 16 bits. The test is made on the full table, before any records are
    // filtered out.
    if (m_aFieldInfos.m_nCount >= 0xFFFF)
        return IXERR("%s", kOverflow);

    // The records this version carries, in table order.
    std::vector<tagFIELDINFO> records;
    for (int i = 0; i < m_aFieldInfos.m_nCount; ++i) {
        tagFIELDINFO record = m_aFieldInfos[i];
        // Version 3 keeps the common fields, those with StructID 0, and leaves out fields that
        // belong to a structure.
        if (v == 3 && record.StructID != 0)
            continue;
        if (v <= 2 && record.StructID != 0) {
            // The flattened forms know only common fields: a structure's own field stands in for one that is
            // missing.
            bool taken = false;
            // Take the fields (0,5), (7,5), (7,9) and (8,9) as structure and field id. Field (7,5)
            // is dropped because a common 5 exists, (7,9) is written as common field 9, and (8,9)
            // is dropped because 9 is by then among the records. The whole table is searched for
            // common fields, so one that comes later still wins.
            for (int j = 0; j < m_aFieldInfos.m_nCount && !taken; ++j)
                taken = m_aFieldInfos[j].StructID == 0 && m_aFieldInfos[j].FieldID == record.FieldID;
            for (size_t j = 0; j < records.size() && !taken; ++j)
                taken = records[j].FieldID == record.FieldID;
            if (taken)
                continue;
            record.StructID = 0;
        }
        if (v <= 3)
            ToDictCodePage(record.FieldName);
        records.push_back(record);
    }
    if (!out.Write<uint16_t>(static_cast<uint16_t>(records.size())) ||
        !out.WriteBytes(records.data(), records.size() * sizeof(tagFIELDINFO)))
        return IXERR("%s", kOverflow);

    if (HasStructTable(v)) {
        if (m_aStructInfos.m_nCount >= 0xFFFF || !out.Write<uint16_t>(static_cast<uint16_t>(m_aStructInfos.m_nCount)))
            return IXERR("%s", kOverflow);
        for (int s = 0; s < m_aStructInfos.m_nCount; ++s) {
            const tagSTRUCTINFO& entry = m_aStructInfos[s];
            if (!out.Write<uint16_t>(entry.m_wFieldNum) || !out.Write<uint16_t>(entry.m_wStructID))
                return IXERR("%s", kOverflow);
            for (int r = 0; r < entry.m_wFieldNum; ++r) {
                const bool written = v >= 4 ? out.WriteBytes(&entry.m_pFieldRefs[r], sizeof(tagFIELDREF))
                                            : out.Write<uint16_t>(entry.m_pFieldRefs[r].FieldID);
                if (!written)
                    return IXERR("%s", kOverflow);
            }
        }
    }
    if (!out.Write<uint16_t>(m_wVersion) || !out.Write<uint16_t>(m_wBuildNo) || !out.Write<uint32_t>(m_dwReserved))
        return IXERR("%s", kOverflow);
    unsigned int mapperUsed = 0;
    // The mapper is written directly into the space that is left, with its own writer starting at
    // zero, and Skip then moves this writer past it. If no space is left the mapper export refuses
    // the zero capacity and the whole export fails.
    if (!ExportMapperAndGetUsed(out.Here(), nCapacity - out.Pos(), wFormat, mapperUsed))
        return IXERR("CIXDict::ExportToBuf:导出字段映射表错误");
    out.Skip(mapperUsed);
    if (!out.WriteBytes(m_abExtension, sizeof(m_abExtension)))
        return IXERR("%s", kOverflow);
    nUsed = out.Pos();
    return true;
}

bool CIXDict::ExportMapperAndGetUsed(void* lpBuffer, unsigned int nCapacity, unsigned short wFormat,
                                     unsigned int& nUsed)
{
    nUsed = 0;
    if (!lpBuffer || nCapacity == 0)
        return IXERR("CIXDict::ExportMapperAndGetUsed:缓冲区参数无效");
    CPackedWriter out(static_cast<uint8_t*>(lpBuffer), nCapacity);
    // ok carries the first failure through the rest of the method: the loops stop, later writes
    // are skipped and a single error is reported at the end.
    bool ok = m_aMappedFieldInfos.m_nCount < 0xFFFF && m_aMappedStructInfos.m_nCount < 0xFFFF &&
              out.Write<uint16_t>(static_cast<uint16_t>(m_aMappedFieldInfos.m_nCount));
    for (int i = 0; ok && i < m_aMappedFieldInfos.m_nCount; ++i) {
        tagFIELDINFO record = m_aMappedFieldInfos[i];
        // Works on a copy, so the names held in memory keep the local code page.
        ToDictCodePage(record.FieldName);
        ok = out.WriteBytes(&record, sizeof(record));
    }
    ok = ok && out.Write<uint16_t>(static_cast<uint16_t>(m_aMappedStructInfos.m_nCount));
    for (int s = 0; ok && s < m_aMappedStructInfos.m_nCount; ++s) {
        const tagSTRUCTINFO& entry = m_aMappedStructInfos[s];
        ok = out.Write<uint16_t>(entry.m_wFieldNum) && out.Write<uint16_t>(entry.m_wStructID);
        // Two separate loops produce the id run and then the index run that ImportMapperAndGetUsed
        // expects.
        for (int k = 0; ok && k < entry.m_wFieldNum; ++k)
            ok = out.Write<uint16_t>(entry.m_pFieldRefs[k].FieldID);
        for (int k = 0; ok && k < entry.m_wFieldNum; ++k)
            ok = out.Write<uint16_t>(m_aStructRelocs[s].m_pFieldIdx[k]);
    }
    if (ok && FormatVersion(wFormat) >= 3) {
        ok = out.Write<uint32_t>(static_cast<uint32_t>(m_aExtStructs.m_nCount)) &&
             out.WriteBytes(m_aExtStructs.m_pData, uint64_t(m_aExtStructs.m_nCount) * sizeof(tagEXTSTRUCT)) &&
             out.Write<uint32_t>(static_cast<uint32_t>(m_aExtFieldIDs.m_nCount)) &&
             out.WriteBytes(m_aExtFieldIDs.m_pData, uint64_t(m_aExtFieldIDs.m_nCount) * sizeof(uint16_t)) &&
             out.Write<uint32_t>(static_cast<uint32_t>(m_aExtFieldInfos.m_nCount)) &&
             out.WriteBytes(m_aExtFieldInfos.m_pData, uint64_t(m_aExtFieldInfos.m_nCount) * sizeof(tagFIELDINFO));
    }
    if (!ok)
        return IXERR("CIXDict::ExportMapperAndGetUsed:缓冲区不足,数据溢出");
    nUsed = out.Pos();
    return true;
}

// Needs an exact match on both ids and does not fall back to structure 0. The first match wins,
// and the pointer refers into the table, so it must not be kept across a reset or reload of the
// mapper.
const tagFIELDINFO* CIXDict::GetMappedFieldInfo(unsigned short wStructID, unsigned short wFieldID) const
{
    if (!m_bMapping)
        return nullptr;
    for (int i = 0; i < m_aMappedFieldInfos.m_nCount; ++i) {
        if (m_aMappedFieldInfos[i].StructID == wStructID && m_aMappedFieldInfos[i].FieldID == wFieldID)
            return &m_aMappedFieldInfos[i];
    }
    return nullptr;
}

// A mapped record hides the built-in one. With mapping off or no mapped record, the built-in
// lookup decides.
const tagFIELDINFO* CIXDict::GetFieldInfoWithMap(unsigned short wStructID, unsigned short wFieldID,
                                                 bool bUseMapper) const
{
    if (bUseMapper) {
        if (const tagFIELDINFO* mapped = GetMappedFieldInfo(wStructID, wFieldID))
            return mapped;
    }
    return FindBuildinFieldInfo(wStructID, wFieldID);
}

// Fills two parallel lists: the field references in display order, and for each the field's
// position in the built-in structure. nMax is the capacity of both lists.
bool CIXDict::GetStructInfoWithMap(unsigned short wStructID, int nMax, tagFIELDREF* lpFieldRefs,
                                   unsigned short* lpFieldIdxs, unsigned short& wFieldNum, bool bUseMapper)
{
    if (!IX_VERIFY_AS(lpFieldRefs != nullptr, "pFieldRefs!=NULL") ||
        !IX_VERIFY_AS(lpFieldIdxs != nullptr, "pwFieldIdxs!=NULL"))
        return false;
    // Any failure of the mapped lookup leads on to the built-in definition, so a structure without
    // a mapping is an ordinary case here, even though MapMappedStructInfo reports it as an error.
    if (bUseMapper && MapMappedStructInfo(wStructID, nMax, lpFieldRefs, lpFieldIdxs, wFieldNum))
        return true;
    const tagSTRUCTINFO* entry = FindBuildinStructInfo(wStructID);
    if (!entry)
        return IXERR("CIXDict::GetStructInfoWithMap:结构定义不存在");
    wFieldNum = entry->m_wFieldNum;
    // wFieldNum already holds the full count at this point, so a caller refused for lack of room
    // can see how many entries are needed.
    if (wFieldNum > nMax)
        return IXERR("CIXDict::GetStructInfoWithMap:字段数太多");
    for (int k = 0; k < wFieldNum; ++k) {
        lpFieldRefs[k] = entry->m_pFieldRefs[k];
        // Without a mapping the order is the built-in one, so each index is simply its own
        // position.
        lpFieldIdxs[k] = static_cast<unsigned short>(k);
    }
    return true;
}

bool CIXDict::MapMappedStructInfo(unsigned short wStructID, int nMax, tagFIELDREF* lpFieldRefs,
                                  unsigned short* lpFieldIdxs, unsigned short& wFieldNum)
{
    if (!m_bMapping)
        return IXERR("CIXDict::MapMappedStructInfo:当前字典禁止映射");
    int index = -1;
    // The position found here serves both parallel tables, the fields below and the index list in
    // m_aStructRelocs.
    for (int s = 0; s < m_aMappedStructInfos.m_nCount && index < 0; ++s) {
        if (m_aMappedStructInfos[s].m_wStructID == wStructID)
            index = s;
    }
    if (index < 0)
        return IXERR("CIXDict::MapMappedStructInfo:结构未定义映射");
    const tagSTRUCTINFO& entry = m_aMappedStructInfos[index];
    wFieldNum = entry.m_wFieldNum;
    if (wFieldNum > nMax)
        return IXERR("CIXDict::MapMappedStructInfo:字段数过多");
    // Entries with no fields hold null arrays, so this returns before the copies below.
    if (wFieldNum == 0)
        return true;
    if (!lpFieldRefs || !lpFieldIdxs)
        return false;
    memcpy(lpFieldRefs, entry.m_pFieldRefs, sizeof(tagFIELDREF) * wFieldNum);
    memcpy(lpFieldIdxs, m_aStructRelocs[index].m_pFieldIdx, sizeof(uint16_t) * wFieldNum);
    return true;
}

// Checks the two lists even where no rule applies, a case in which RemapMappedStructInfo itself
// would return true without looking at them.
bool CIXDict::RemapStructInfo(unsigned short wStructID, int nMax, tagFIELDREF* lpFieldRefs,
                              unsigned short* lpFieldIdxs, tagFIELDINFO* lpFieldInfos, unsigned short& wFieldNum)
{
    if (!IX_VERIFY_AS(lpFieldRefs != nullptr, "pFieldRefs!=NULL") ||
        !IX_VERIFY_AS(lpFieldIdxs != nullptr, "pwFieldIdxs!=NULL"))
        return false;
    return RemapMappedStructInfo(wStructID, nMax, lpFieldRefs, lpFieldIdxs, lpFieldInfos, wFieldNum);
}

// Reorders a field list the caller has already obtained, following the extension rule for the
// structure. On entry wFieldNum is the length of the list, on success the new length. With mapping
// off or no rule for the structure, the list stays as it is and the result is true.
bool CIXDict::RemapMappedStructInfo(unsigned short wStructID, int nMax, tagFIELDREF* lpFieldRefs,
                                    unsigned short* lpFieldIdxs, tagFIELDINFO* lpFieldInfos,
                                    unsigned short& wFieldNum)
{
    if (!m_bMapping || m_aExtStructs.m_nCount == 0)
        return true;
    const tagEXTSTRUCT* rule = nullptr;
    for (int i = 0; i < m_aExtStructs.m_nCount && !rule; ++i) {
        if (m_aExtStructs[i].m_wStructID == wStructID)
            rule = &m_aExtStructs[i];
    }
    if (!rule)
        return true;
    if (!lpFieldRefs || !lpFieldIdxs)
        return false;
    if (rule->m_dwSeqNum > 128)
        return IXERR("CIXDict::RemapMappedStructInfo:字段数过多");
    if (rule->m_dwSeqNum == 0)
        return IXERR("CIXDict::RemapMappedStructInfo:字段数为0");
    // The starts and lengths may come straight from a packed buffer, so they are checked before
    // they index the shared tables. The sums are 64-bit so that two large 32-bit values cannot
    // wrap to a small one.
    if (uint64_t{rule->m_dwSeqStart} + rule->m_dwSeqNum > uint64_t(m_aExtFieldIDs.m_nCount) ||
        uint64_t{rule->m_dwFieldStart} + rule->m_dwFieldNum > uint64_t(m_aExtFieldInfos.m_nCount))
        return IXERR("CIXDict::RemapMappedStructInfo:字段总数过多");

    const int count = wFieldNum;
    std::vector<bool> taken(static_cast<size_t>(count), false);
    std::vector<int> order; // positions of the caller's list, in their new order
    // Each id of the rule claims the first unclaimed field with that id, so a repeated id takes
    // the next duplicate and an unknown id is passed over. For fields 10, 11, 12 and the sequence
    // 12, 10, the order becomes positions 2, 0. Without m_bHideOther the loop below adds 1, giving
    // 12, 10, 11.
    for (uint32_t s = 0; s < rule->m_dwSeqNum; ++s) {
        const uint16_t id = m_aExtFieldIDs[static_cast<int>(rule->m_dwSeqStart + s)];
        for (int i = 0; i < count; ++i) {
            if (!taken[static_cast<size_t>(i)] && lpFieldRefs[i].FieldID == id) {
                if (static_cast<int>(order.size()) >= nMax)
                    return IXERR("CIXDict::RemapMappedStructInfo:字段总数过多");
                taken[static_cast<size_t>(i)] = true;
                order.push_back(i);
                break;
            }
        }
    }
    if (!rule->m_bHideOther) {
        for (int i = 0; i < count; ++i) {
            if (taken[static_cast<size_t>(i)])
                continue;
            if (static_cast<int>(order.size()) >= nMax)
                return IXERR("CIXDict::RemapMappedStructInfo:字段总数过多");
            order.push_back(i);
        }
    }
    // The count is stored before the test, so a rule that leaves no field returns an error with
    // wFieldNum at 0.
    wFieldNum = static_cast<unsigned short>(order.size());
    if (order.empty())
        return IXERR("CIXDict::RemapMappedStructInfo:字段数为0");

    // The results are collected in separate vectors because source and target are the same arrays;
    // moving entries in place would overwrite some that are still to be read.
    std::vector<tagFIELDREF> refs;
    std::vector<unsigned short> idxs;
    std::vector<tagFIELDINFO> infos;
    for (int i : order) {
        refs.push_back(lpFieldRefs[i]);
        idxs.push_back(lpFieldIdxs[i]);
    }
    if (lpFieldInfos) {
        for (size_t k = 0; k < order.size(); ++k) {
            // The caller's records are indexed by the list's indexes (physical positions).
            if (idxs[k] >= nMax)
                return IXERR("CIXDict::RemapMappedStructInfo:字段总数过多");
            tagFIELDINFO record = lpFieldInfos[idxs[k]];
            for (uint32_t x = 0; x < rule->m_dwFieldNum; ++x) {
                const tagFIELDINFO& over = m_aExtFieldInfos[static_cast<int>(rule->m_dwFieldStart + x)];
                if (over.FieldID == record.FieldID) {
                    // The rule's record replaces the whole record, not single members, and the
                    // first one with the same field id is used.
                    record = over;
                    break;
                }
            }
            infos.push_back(record);
        }
    }
    // The caller's arrays are changed from here on, after the last possible failure. Without
    // lpFieldInfos the vector infos is empty and its copy does nothing.
    std::copy(refs.begin(), refs.end(), lpFieldRefs);
    std::copy(idxs.begin(), idxs.end(), lpFieldIdxs);
    std::copy(infos.begin(), infos.end(), lpFieldInfos);
    return true;
}

// There is no result to check: a null pointer or a full table drops the record silently.
void CIXDict::AppendMappedFieldInfo(tagFIELDINFO* lpFieldInfo)
{
    if (!lpFieldInfo || m_aMappedFieldInfos.m_nCount > 65534)
        return;
    IX_VERIFY_AS(m_aMappedFieldInfos.Append(*lpFieldInfo) != nullptr, "pTheFieldInfo");
}

// Builds the same pair of entries as the packed import, from two parallel arrays of wFieldNum
// elements. Both arrays are copied, so the caller keeps its own.
void CIXDict::AppendMappedStructInfo(unsigned short wStructID, unsigned short* lpFieldIDs,
                                     unsigned short* lpFieldIdxs, unsigned short wFieldNum)
{
    if (!lpFieldIDs || !lpFieldIdxs || m_aMappedStructInfos.m_nCount > 65534)
        return;
    tagSTRUCTINFO entry{wStructID, wFieldNum, nullptr};
    tagSTRUCTRELOC reloc{nullptr};
    if (wFieldNum) {
        entry.m_pFieldRefs = static_cast<tagFIELDREF*>(calloc(wFieldNum, sizeof(tagFIELDREF)));
        reloc.m_pFieldIdx = static_cast<uint16_t*>(calloc(wFieldNum, sizeof(uint16_t)));
        if (!IX_VERIFY_AS(entry.m_pFieldRefs != nullptr, "pStructInfo->m_pFieldRefs") ||
            !IX_VERIFY_AS(reloc.m_pFieldIdx != nullptr, "pStructReloc->m_pFieldIdx")) {
            free(entry.m_pFieldRefs);
            free(reloc.m_pFieldIdx);
            return;
        }
        for (int k = 0; k < wFieldNum; ++k) {
            entry.m_pFieldRefs[k] = tagFIELDREF{0, lpFieldIDs[k], 0};
            reloc.m_pFieldIdx[k] = lpFieldIdxs[k];
        }
    }
    if (!IX_VERIFY_AS(m_aMappedStructInfos.Append(entry) != nullptr, "pStructInfo")) {
        // No table has taken over the arrays at this point, so they are freed here.
        free(entry.m_pFieldRefs);
        free(reloc.m_pFieldIdx);
        return;
    }
    if (!IX_VERIFY_AS(m_aStructRelocs.Append(reloc) != nullptr, "pStructReloc")) {
        free(reloc.m_pFieldIdx);
        // Takes the structure entry back out when its index list could not be stored. Otherwise
        // the two tables would differ in length and later entries would pair with the wrong
        // indexes.
        m_aMappedStructInfos.m_nCount--;
        free(entry.m_pFieldRefs);
    }
}
