#pragma once
// The field dictionary of the IX data interchange: every field a dataset may carry (a numbered, typed, described
// record) and every structure (the ordered fields of one request or answer), plus the mapper that lets a client
// see a server structure differently. Its packed byte form is what the server sends with the login information.
//
// Not locked: a dictionary is filled before datasets use it and then only read. It owns all its tables and never
// keeps a pointer into a caller's memory. Failures go through ReportIXError ("CIXDict::<operation>:<reason>").

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the packed forms are read and written in place");

#pragma pack(push, 1)
// The same 35 bytes in memory, in the packed dictionary and in a dataset's full field-tag description.
struct tagFIELDINFO {
    uint16_t FieldID;
    uint8_t DataType;
    uint8_t DispFlag;
    uint16_t ExpType;     // display width
    char FieldName[21];   // description, zero-terminated
    uint8_t Showflag;     // the "hidden" value of the XML forms
    uint8_t Cacheflag;    // non-zero: the value goes into the dataset's cache
    uint16_t StructID;    // 0: a common field, visible to every structure
    uint16_t unused3;
    uint16_t reserved;
};
static_assert(sizeof(tagFIELDINFO) == 35);

struct tagFIELDREF {
    uint16_t StructID; // 0 for a common field, else the structure that owns the definition
    uint16_t FieldID;
    uint16_t AliasID;  // the id under which a dataset presents the field; 0: none
};
static_assert(sizeof(tagFIELDREF) == 6);

// An extensible rule of the mapper: a preferred field order, hiding the others on request, and overriding records.
struct tagEXTSTRUCT {
    uint16_t m_wStructID;
    uint32_t m_dwSeqStart;   // first index in the sequence ids
    uint32_t m_dwSeqNum;     // 1 to 128 ids
    uint32_t m_dwFieldStart; // first index in the overriding records
    uint32_t m_dwFieldNum;
    uint8_t m_bHideOther;    // 1: fields the sequence does not name are dropped
};
static_assert(sizeof(tagEXTSTRUCT) == 19);
#pragma pack(pop)

struct tagSTRUCTINFO {
    uint16_t m_wStructID;
    uint16_t m_wFieldNum;
    tagFIELDREF* m_pFieldRefs; // owned by the entry
};

// Position k of a mapped structure takes its value from position m_pFieldIdx[k] of the built-in structure.
struct tagSTRUCTRELOC {
    uint16_t* m_pFieldIdx; // owned, one per field of the mapped structure
};

// A growable table of plain records: step 128. Adding n at once makes room for count + n + 128 when short;
// appending one grows to 2 * count + 1 + 128 when the capacity is below 2 * count + 1.
template <class T>
class TIXTable {
public:
    TIXTable() = default;
    TIXTable(const TIXTable&) = delete;
    TIXTable& operator=(const TIXTable&) = delete;
    ~TIXTable() { Free(); }

    bool Reserve(int n)
    {
        if (n < 0)
            return false;
        if (m_nCapacity >= m_nCount + n)
            return true;
        return Resize(m_nCount + n + m_nGrowBy);
    }
    T* Append(const T& item)
    {
        if (m_nCapacity < 2 * m_nCount + 1 && !Resize(2 * m_nCount + 1 + m_nGrowBy))
            return nullptr;
        m_pData[m_nCount] = item;
        return &m_pData[m_nCount++];
    }
    void Free()
    {
        free(m_pData);
        m_pData = nullptr;
        m_nCapacity = m_nCount = 0;
    }
    T& operator[](int i) { return m_pData[i]; }
    const T& operator[](int i) const { return m_pData[i]; }

    int m_nGrowBy = 128;
    T* m_pData = nullptr;
    int m_nCapacity = 0;
    int m_nCount = 0;

private:
    bool Resize(int nCapacity)
    {
        T* data = static_cast<T*>(calloc(static_cast<size_t>(nCapacity), sizeof(T)));
        if (!data)
            return false;
        if (m_nCount)
            memcpy(data, m_pData, sizeof(T) * static_cast<size_t>(m_nCount));
        free(m_pData);
        m_pData = data;
        m_nCapacity = nCapacity;
        return true;
    }
};

class CIXDict {
public:
    CIXDict(unsigned short wVersion = 0, unsigned short wBuildNo = 0);
    // Stamped with a build time in the compiler's forms ("Sep  5 2014", "10:20:30").
    CIXDict(const char* lpszDate, const char* lpszTime);
    // Stamped with "year-month-day hours:minutes:seconds".
    explicit CIXDict(const char* lpszDateTime);
    CIXDict(const CIXDict&) = delete;
    CIXDict& operator=(const CIXDict&) = delete;
    virtual ~CIXDict();

    // Empties the field and structure tables (with bResetMapper, the mapper first); stamp, format, code pages and
    // the mapping flag stay.
    void ResetDictContent(bool bResetMapper);

    // bOverride lets a record replace a registered field of the same (StructID, FieldID). Above 100 records a
    // call is all or nothing and appends its new fields in ascending key order; up to 100 the records before a
    // refused duplicate stay registered.
    bool RegisterFieldInfos(const tagFIELDINFO* lpFieldInfos, int nFieldNum, bool bOverride);
    bool RegisterStructAndFields(unsigned short wStructID, tagFIELDREF* lpFieldRefs, int nFieldNum, bool bOverride);
    // A structure of common fields.
    bool RegisterStruct(unsigned short wStructID, const unsigned short* lpFieldIDs, int nFieldNum, bool bOverride);

    int FindBuildinFieldIndex(unsigned short wStructID, unsigned short wFieldID) const;
    const tagFIELDINFO* FindBuildinFieldInfo(unsigned short wStructID, unsigned short wFieldID) const;
    const tagFIELDINFO* FindBuildinFieldInfo(unsigned short wFieldID) const;
    int FindBuildinStructIndex(unsigned short wStructID) const;
    const tagSTRUCTINFO* FindBuildinStructInfo(unsigned short wStructID) const;
    // The first common field equal to the record in everything but its id (the name compared ignoring case).
    int FindAnalogousBuildinFieldIndex(const tagFIELDINFO* lpFieldInfo) const;

    // Keeps only request/answer pairs (answer id = request id + 1, answer not empty) and the fields they use.
    void Defragment();
    bool GetSignature(char* lpszBuffer, unsigned int nSize);

    // The packed form; bHeadless also lets duplicate records replace earlier ones. The whole dictionary is
    // replaced; what a failed import had read before the failure stays.
    bool ImportFromBuf(void* lpBuffer, unsigned int nLength, bool bHeadless, unsigned int nReserved,
                       unsigned int& nUsed);
    bool ImportFromBuf(void* lpBuffer, unsigned int nLength, bool bHeadless, unsigned int nReserved);
    // The form given by the format word (version 0: headerless).
    bool ExportToBuf(void* lpBuffer, unsigned int nCapacity, unsigned short wFormat, unsigned int nReserved,
                     unsigned int& nUsed);
    bool ImportMapperAndGetUsed(void* lpBuffer, unsigned int nLength, unsigned short wFormat, unsigned int& nUsed);
    bool ExportMapperAndGetUsed(void* lpBuffer, unsigned int nCapacity, unsigned short wFormat, unsigned int& nUsed);
    // Empties the mapped fields and structures; the extensible rules and the mapping flag stay.
    void ResetMapperContent();

    const tagFIELDINFO* GetFieldInfoWithMap(unsigned short wStructID, unsigned short wFieldID, bool bUseMapper) const;
    const tagFIELDINFO* GetMappedFieldInfo(unsigned short wStructID, unsigned short wFieldID) const;
    // Fills the caller's arrays (room for nMax each) with a structure's field list.
    bool GetStructInfoWithMap(unsigned short wStructID, int nMax, tagFIELDREF* lpFieldRefs,
                              unsigned short* lpFieldIdxs, unsigned short& wFieldNum, bool bUseMapper);
    bool MapMappedStructInfo(unsigned short wStructID, int nMax, tagFIELDREF* lpFieldRefs,
                             unsigned short* lpFieldIdxs, unsigned short& wFieldNum);
    // Applies the structure's extensible rule to a field list the caller holds. lpFieldInfos is optional and
    // indexed by the indexes of the list.
    bool RemapStructInfo(unsigned short wStructID, int nMax, tagFIELDREF* lpFieldRefs, unsigned short* lpFieldIdxs,
                         tagFIELDINFO* lpFieldInfos, unsigned short& wFieldNum);
    bool RemapMappedStructInfo(unsigned short wStructID, int nMax, tagFIELDREF* lpFieldRefs,
                               unsigned short* lpFieldIdxs, tagFIELDINFO* lpFieldInfos, unsigned short& wFieldNum);
    void AppendMappedFieldInfo(tagFIELDINFO* lpFieldInfo);
    void AppendMappedStructInfo(unsigned short wStructID, unsigned short* lpFieldIDs, unsigned short* lpFieldIdxs,
                                unsigned short wFieldNum);

    // Loading from XML files: a whole dictionary (types, aligns, fields, and the request and response structures
    // of each session, numbered 4/5, 6/7, ... in session order so that Defragment keeps the pairs), or a mapper
    // file (names and orders mappers, extensible rules); bMapping becomes the mapper switch.
    bool ImportFromXML(const char* lpszPath);
    bool LoadMapperFromFile(const char* lpszPath, bool bMapping);
    bool LoadMapper(const char* lpszPath, bool bMapping) { return LoadMapperFromFile(lpszPath, bMapping); }

    // Writes the formatted failure to the IX trace while tracing is on; returns 0.
    static int ReportIXError(const char* lpszFile, int nLine, const char* lpszFormat, ...)
        __attribute__((format(printf, 3, 4)));

    TIXTable<tagFIELDINFO> m_aFieldInfos;
    TIXTable<tagSTRUCTINFO> m_aStructInfos;
    uint16_t m_wFormat = 4;   // low 4 bits: the format version of the packed form
    uint16_t m_wVersion = 0;
    uint16_t m_wBuildNo = 0;
    uint32_t m_dwReserved = 0;
    uint8_t m_abExtension[32] = {};
    uint32_t m_nDictCodePage = 936;  // of texts as they travel
    uint32_t m_nLocalCodePage = 936; // of texts inside the program
    uint8_t m_bMapping = 0;
    TIXTable<tagFIELDINFO> m_aMappedFieldInfos;
    TIXTable<tagSTRUCTINFO> m_aMappedStructInfos;
    TIXTable<tagSTRUCTRELOC> m_aStructRelocs;
    TIXTable<tagEXTSTRUCT> m_aExtStructs;
    TIXTable<uint16_t> m_aExtFieldIDs;
    TIXTable<tagFIELDINFO> m_aExtFieldInfos;

private:
    void SetStamp(long long nSeconds);
    void FreeStructTable(TIXTable<tagSTRUCTINFO>& table);
    bool CodePagesDiffer() const { return m_nDictCodePage != m_nLocalCodePage; }
    void ToLocalCodePage(char* lpszName) const;
    void ToDictCodePage(char* lpszName) const;
};

// A field name of a record as a terminated text, for messages (the 21 bytes need not hold a terminator).
struct IXFieldName {
    explicit IXFieldName(const tagFIELDINFO& info)
    {
        memcpy(text, info.FieldName, sizeof(info.FieldName));
        text[sizeof(info.FieldName)] = 0;
    }
    char text[22];
};
