#pragma once
// The input and output of a trading function call: the request parameters as a fixed, allocation-free list of
// typed items, the answer pages merged into one IX text with a row cursor, and the server's field dictionaries
// shared by reference count between a client and the jobs that use them.
//
// A parameter set or result set belongs to one job at a time; only a dictionary's count is shared.

#include "ix/CIXCommon.h"
#include "ix/CIXDict.h"
#include "ix/CWtCache.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Item types of a parameter set.
#define TCPARAM_NONE 0    // removes the item
#define TCPARAM_BYTE 1
#define TCPARAM_LONG 2    // read as signed; no setter writes it
#define TCPARAM_DWORD 3
#define TCPARAM_INT 4
#define TCPARAM_STRING 5  // the text and its NUL
#define TCPARAM_BINARY 6
#define TCPARAM_ATTACH 7  // field id 0
#define TCPARAM_REQDATA 8 // field id 0

typedef unsigned char* TCPARAMPOS;

// Items packed back to back: head (bits 0-7 type, bit 8 encrypt, bit 9 Base64), field id, data length (16 bits
// each, host order), data. One item per field id; the list ends at a zero type, with at least 6 zero bytes after
// the last item. A store that would bring the used length to the buffer size sets the sticky overflow flag.
class CTcParameterSet {
public:
    static constexpr unsigned int kBufferSize = 4096;
    static constexpr unsigned int kItemHead = 6;

    CTcParameterSet() = default;
    virtual ~CTcParameterSet() = default;

    // Empties the items; the overflow flag stays.
    void ResetParameterSet();
    // Null empties the set and clears the flag; otherwise a copy of the other set, flag included.
    void CopyParameterSet(const CTcParameterSet* pOther);
    bool IsOverflow() const { return m_bOverflow; }
    unsigned int GetUsedLength() const { return m_nUsedLength; }

    bool SetParameter(unsigned short wID, unsigned char cValue);
    bool SetParameter(unsigned short wID, unsigned int nValue);
    bool SetParameter(unsigned short wID, int nValue);
    bool SetParameter(unsigned short wID, const char* lpszText, bool bEncrypt = false); // null: empty text
    // The value as text with the given decimals ("%.2f": 2.5 gives "2.50").
    bool SetParameter(unsigned short wID, float fValue, int nDecimals);
    bool SetParameter(unsigned short wID, const unsigned char* lpData, unsigned short wLength, bool bEncrypt,
                      bool bBase64);
    // Attachment and raw request data share field id 0: storing one replaces the other.
    bool SetAttach(const unsigned char* lpData, unsigned int nLength);
    bool SetReqData(const unsigned char* lpData, unsigned int nLength);
    // Adds or replaces (in place) the item of the id; type 0 removes it. Without data the item's bytes are zero.
    bool SetReplaceParameter(unsigned short wType, bool bEncrypt, bool bOption, unsigned short wID,
                             const unsigned char* lpData, unsigned int nLength);
    void RemoveParameter(unsigned short wID);

    // The item's head and, through lpData, its data; null and null when absent.
    TCPARAMPOS FindField(unsigned short wID, unsigned char*& lpData) const;
    TCPARAMPOS GetHeadPosition() const;
    bool GetNext(unsigned short& wID, TCPARAMPOS& pos) const;

    // Texts: the buffer when the field exists; else the default copied (null default: empty buffer) and the
    // default returned. Nothing is written to a null buffer or one of size 0.
    char* GetParameter(unsigned short wID, char* lpszBuffer, unsigned int nSize, const char* lpszDefault) const;
    char* GetParameterAt(int nIndex, char* lpszBuffer, unsigned int nSize, const char* lpszDefault) const;
    unsigned char GetByteParameter(unsigned short wID, unsigned char cDefault) const;
    bool GetByteParameterEx(unsigned short wID, unsigned char& cValue) const;
    int GetLongParameter(unsigned short wID, int nDefault) const;
    double GetDoubleParameter(unsigned short wID, double dDefault) const;

    const unsigned char* GetAttachPtr() const;
    unsigned int GetAttachSize() const;
    bool ToReqDataBuf(unsigned char* lpBuffer, unsigned int nCapacity, unsigned int& nLength) const;
    // Writes the byte, number, text and binary items into the dataset's current row.
    void ToTIXCommon(CIXCommon& ds) const;
    void TraceParameterSet() const;

private:
    struct tagITEM {
        unsigned short wType;
        bool bEncrypt;
        bool bOption;
        unsigned short wID;
        unsigned short wLength;
        const unsigned char* lpData;
    };
    static tagITEM ItemAt(const unsigned char* pos);
    // The item at or after the position, null at the end of the list.
    const unsigned char* ValidItem(const unsigned char* pos) const;
    const unsigned char* FindItem(unsigned short wID) const;
    const unsigned char* FindType(unsigned short wType) const;
    const unsigned char* ItemAtIndex(int nIndex) const;
    static char* TextOfItem(const unsigned char* pItem, char* lpszBuffer, unsigned int nSize,
                            const char* lpszDefault);
    static int LongOfItem(const tagITEM& item);

    bool m_bOverflow = false;
    unsigned char m_buffer[kBufferSize] = {};
    unsigned int m_nUsedLength = kItemHead;
};

// The merged answer pages of one function call, with the server's paging position and a row cursor.
class CTcResultSet {
public:
    static constexpr unsigned int kInitialContent = 65536;
    static constexpr unsigned int kGrowStep = 4096;

    CTcResultSet();
    virtual ~CTcResultSet() = default;
    CTcResultSet(const CTcResultSet&) = delete;
    CTcResultSet& operator=(const CTcResultSet&) = delete;

    // For a (multi-page) function call: the parameters are copied (null: an empty set).
    void Initialize(unsigned int nTalkingKind, unsigned char cFuncType, unsigned short wFuncID,
                    const CTcParameterSet* pParams);
    // A raw answer: the bytes become the content (length 0 only sets the used length to 0).
    void Initialize(unsigned int nTalkingKind, unsigned short wFuncID, int nReturnCode, const unsigned char* lpData,
                    unsigned int nLength);

    // Appends a page; the first page also gives return code, message, total and next position. A page the
    // dataset cannot merge leaves the set as it was and gives false; otherwise true when the return code is not
    // negative.
    bool AppendResultSegment(CIXCommon* pSegment, bool bFirst, int& nRows);
    bool AppendResultSegment(CTcResultSet* pOther, int& nRows);

    bool HasMorePages() const;
    void GetNextStartPos(char* lpszBuffer, unsigned int nSize) const;
    void SetPagingOff(bool bOff) { m_bPagingOff = bOff; }
    bool IsPagingOff() const { return m_bPagingOff; }

    unsigned int GetTalkingKind() const { return m_nTalkingKind; }
    unsigned char GetFuncType() const { return m_cFuncType; }
    unsigned short GetFuncID() const { return m_wFuncID; }
    const CTcParameterSet& GetParameters() const { return m_params; }
    int GetReturnCode() const { return m_nReturnCode; }
    char* GetReturnMessage(char* lpszBuffer, unsigned short wSize) const;
    int GetTotalRows() const { return m_nTotalRows; }
    int GetRowsReceived() const { return m_nRowsReceived; }
    CIXCommon* GetTIXCommon() { return &m_ds; }
    const unsigned char* GetRespData(unsigned int& nLength) const;
    unsigned int GetAllocatedLength() const { return m_nAllocated; }
    const unsigned char* GetAttachPtr() const { return m_ds.GetAttachPtr(); }
    unsigned int GetAttachSize() const { return m_ds.GetAttachLen(); }
    bool ConvertToMatrix() { return false; }

    unsigned short GetFieldNum();
    bool GetFieldInfo(unsigned short wIndex, unsigned short* pID, unsigned char* pDataType, unsigned char* pDispFlag,
                      unsigned short* pExpType, unsigned char* pShowFlag, const char** ppName) const;
    const tagFIELDINFO* GetFieldInfoPtr(unsigned short wIndex) const { return m_ds.GetFieldInfoAt(wIndex); }

    int GetRowNum() const;
    bool Rewind();
    bool FetchNextRow();
    bool SeekToLine(int nRow);
    int GetCurrentRow() const { return m_nCurrentRow; }

    bool IsFieldExist(unsigned short wID);
    char* GetFieldValueByID(unsigned short wID, char* lpszBuffer, unsigned short wSize, bool bFlag = false);
    char* GetFieldValueByIdx(unsigned short wIndex, char* lpszBuffer, unsigned short wSize, bool bFlag = false);
    // wLength: the buffer's capacity in, the value's length out.
    bool GetFieldBinaryValueByID(unsigned short wID, unsigned char* lpBuffer, unsigned short& wLength, bool bFlag1,
                                 bool bFlag2);
    bool GetFieldBinaryValueByIdx(unsigned short wIndex, unsigned char* lpBuffer, unsigned short& wLength,
                                  bool bFlag1, bool bFlag2);
    signed char GetCharFieldValueByID(unsigned short wID);
    unsigned char GetByteFieldValueByID(unsigned short wID);
    bool GetByteFieldValueByID(unsigned short wID, unsigned char& cValue);
    short GetShortFieldValueByID(unsigned short wID);
    unsigned short GetUshortFieldValueByID(unsigned short wID);
    unsigned short GetWordFieldValueByID(unsigned short wID) { return GetUshortFieldValueByID(wID); }
    int GetLongFieldValueByID(unsigned short wID);
    unsigned int GetUlongFieldValueByID(unsigned short wID);
    unsigned int GetDwordFieldValueByID(unsigned short wID) { return GetUlongFieldValueByID(wID); }
    float GetFloatFieldValueByID(unsigned short wID);
    double GetDoubleFieldValueByID(unsigned short wID);

private:
    bool OnRow() const { return m_nCurrentRow >= 0 && m_nCurrentRow < GetRowNum(); }
    // The field's text into a 260-byte area; false when it cannot be read.
    bool FieldText(unsigned short wID, char (&text)[260]);
    long FieldLong(unsigned short wID);
    bool Reserve(unsigned int nNeeded);

    unsigned int m_nTalkingKind = 0;
    unsigned char m_cFuncType = 255;
    unsigned short m_wFuncID = 0;
    CTcParameterSet m_params;
    CIXCommon m_ds{nullptr, static_cast<CWtCache*>(nullptr)};
    int m_nReturnCode = 0;
    char m_szReturnMsg[260] = {};
    int m_nTotalRows = 0;
    bool m_bPagingOff = false;
    char m_szNextPos[260] = {};
    std::unique_ptr<unsigned char[]> m_pContent;
    unsigned int m_nUsed = 0;
    unsigned int m_nAllocated = 0;
    int m_nRowsReceived = 0;
    int m_nCurrentRow = -1;
};

// One server field dictionary and its value cache, alive while anyone holds a reference. The creator holds the
// first one.
class CTcDict {
public:
    CTcDict();
    virtual ~CTcDict() = default;
    CTcDict(const CTcDict&) = delete;
    CTcDict& operator=(const CTcDict&) = delete;

    virtual CTcDict* QueryDictInterface();
    // Deletes the dictionary at 0; the count left.
    virtual long ReleaseDictInterface();

    CIXDict* GetDict() { return &m_dict; }
    CWtCache* GetCache() { return &m_cache; }

private:
    std::atomic<long> m_nRefs{1};
    CIXDict m_dict;
    CWtCache m_cache;
};
