#pragma once
// The IX text dataset: rows of text values under up to 128 fields, known by id and optionally by key, held as
// lines in one byte buffer. A client writes a request into a buffer it owns (or lets the dataset grow one) and
// sends the used bytes; an answer text is opened for reading. The dictionary, value cache and cookie buffer belong
// to the caller and must outlive the dataset; the dataset frees only a buffer it allocated itself.
//
// Errors: every failing operation reports "CIXCommon::<operation>:<reason>" (written to the IX trace while tracing
// is on) and returns false, null or -1. A fatal error code blocks every later write until an open, TruncateOnError,
// CommitOrRestore after an overflow, or the error answer of SetReturn3; the common error code keeps the last
// refusal. A dataset is used by one thread at a time.

#include "ix/CIXDict.h"
#include "ix/CWtCache.h"
#include "ix/IXCodec.h"

#include <cstdint>
#include <string>

struct CJsonItemRef;
class TClibStr;

// Package options (the number after "SPEC=" in the header line).
#define IXPKGOPT_VERSION_MASK 0x0F // 1: dictionary form, 2: self-describing form
#define IXPKGOPT_KIND_MASK 0xF0    // 0x10 node (request), 0x20 host (answer), 0x30 record set
#define IXPKGOPT_KIND_NODE 0x10
#define IXPKGOPT_KIND_HOST 0x20
#define IXPKGOPT_KIND_RS 0x30
#define IXPKGOPT_FIELDNAMES 0x200
#define IXPKGOPT_FIELDINFOS 0x400
#define IXPKGOPT_DYNSTRUCT 0x800
#define IXPKGOPT_EOL_LF 0x1000

// The header line of a dataset of these package options and structure name, without its line end.
std::string IXHeaderText(unsigned int dwPkgOpt, const char* lpszStructName);
#define IXPKGOPT_EOL_CR 0x2000
#define IXPKGOPT_UTF8 0x4000

// Open modes.
#define IXTODO_NAKED 0x00
#define IXTODO_READ 0x01
#define IXTODO_WRITE 0x02
#define IXTODO_MODE_MASK 0x0F
#define IXTODO_AUTOBUFFER 0x10
#define IXTODO_HEXESCAPE 0x20

// Fatal error codes.
#define IXFATAL_OVERFLOW 1
#define IXFATAL_ENCRYPT 2
#define IXFATAL_BASE64 3
#define IXFATAL_ESCAPE 4
#define IXFATAL_STACK 5
#define IXFATAL_TOOLONG 6
#define IXFATAL_RETURN 7
#define IXFATAL_ATTACH 8
#define IXFATAL_OTHER 602
#define IXFATAL_NULLARG 603

// Common error codes.
#define IXERR_NOFIELD 600
#define IXERR_FIELDMISSING 601
#define IXERR_BADARG 603
#define IXERR_NOTALLOWED 604

#define IX_MAX_FIELDS 128
#define IX_KEYPOOL_SIZE 2048
#define IX_MAX_GROWN_BUFFER 1048576u
#define IX_NOLINE 0xFFFFFFFFu

class CIXCommon {
public:
    CIXCommon(CIXDict* pDict, CWtCache* pCache, bool bFlag = false);
    CIXCommon(CIXDict* pDict, unsigned char* lpCookieBuf, unsigned int nCookieMax, unsigned int nCookieUsed,
              bool bFlag = false);
    CIXCommon(const CIXCommon&) = delete;
    CIXCommon& operator=(const CIXCommon&) = delete;
    virtual ~CIXCommon();

    void ResetAll();
    void SetDict(CIXDict* pDict) { m_pDict = pDict; }
    CIXDict* GetDict() const { return m_pDict; }
    void SetCache(CWtCache* pCache) { m_pCache = pCache; }
    void SetCache(unsigned char* lpCookieBuf, unsigned int nCookieMax, unsigned int nCookieUsed);

    // Opening. A read open takes len bytes of text (a final zero byte is not counted); a write open takes an
    // empty buffer of max bytes, or none with IXTODO_AUTOBUFFER.
    bool CreateStructAs(const char* lpszName, unsigned char* lpBuffer, unsigned int nLength, unsigned int nMax,
                        unsigned int dwMode, unsigned int dwPkgOpt);
    bool CreateStructAs(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nLength, unsigned int nMax,
                        unsigned int dwMode, unsigned int dwPkgOpt);
    bool CreateStructToNodeWrite(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nMax);
    bool CreateStructToNodeWrite(const char* lpszName, unsigned char* lpBuffer, unsigned int nMax);
    bool CreateStructToNodeRead(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nLength);
    bool CreateStructToNodeRead(const char* lpszName, unsigned char* lpBuffer, unsigned int nLength);
    bool CreateStructToHostRead(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nLength);
    bool CreateStructToHostRead(const char* lpszName, unsigned char* lpBuffer, unsigned int nLength);
    bool CreateStructToHostWrite(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nMax,
                                 unsigned int dwPkgOpt, bool bUseDict);
    bool CreateStructToHostWrite(const char* lpszName, unsigned char* lpBuffer, unsigned int nMax,
                                 unsigned int dwPkgOpt, bool bUseDict);
    bool CreateStructToRSWrite(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nMax, bool bInherit,
                               CIXCommon* pParent);
    bool CreateStructToRSWrite(const char* lpszName, unsigned char* lpBuffer, unsigned int nMax, bool bInherit,
                               CIXCommon* pParent);
    bool CreateStructToRSRead(unsigned short wStructID, unsigned char* lpBuffer, unsigned int nLength,
                              bool bInherit, CIXCommon* pParent);
    bool CreateStructToRSRead(const char* lpszName, unsigned char* lpBuffer, unsigned int nLength, bool bInherit,
                              CIXCommon* pParent);
    bool CreateStructNaked(unsigned char* lpBuffer, unsigned int nLength);

    bool ModifyToDo(unsigned int dwSet, unsigned int dwClear);
    bool ModifyPkgOpt(unsigned int dwSet, unsigned int dwClear);
    unsigned int GetPkgOpt() const { return m_dwPkgOpt; }
    unsigned int GetOpenMode() const { return m_dwOpenMode; }
    const char* GetStructName() const { return m_szStructName; }

    // Buffer management.
    bool InitBuffer();
    bool EnsureBuffer(unsigned int nNeed);
    bool InsertToBuffer(unsigned int nPos, const unsigned char* lpData, unsigned int nLength);
    bool ReplaceToBuffer(unsigned int nStart, unsigned int nEnd, const unsigned char* lpData, unsigned int nLength);
    unsigned int GetRestorePoint() const;
    bool CommitOrRestore(unsigned int nPoint);
    bool IsDueToOverflow() const;
    void TruncateOnError();

    unsigned int GetFatalError() const { return m_dwFatalError; }
    unsigned int GetCommonError() const { return m_dwCommonError; }
    bool ReportIXError(const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));

    // Line index; -1 (all bits set) for a line that is not there.
    unsigned int HardLineNoOfContent() const;
    unsigned int HardLineNoOfSummary() const;
    unsigned int HardLineNoOfFieldTag() const;
    unsigned int HardLineOffset(unsigned int nLine) const;
    unsigned int HardLineLength(unsigned int nLine) const;
    unsigned char* HardLineAddress(unsigned int nLine) const;
    bool HardSeekTo(unsigned int nLine);
    bool HardSeekToNext();
    unsigned int OffsetOfEndOfContent() const;
    bool IsNoContent() const;
    bool InitLineStruct();
    bool InitReverseIdxs();
    bool InitFieldInfosFromDict();

    // The value codec (escape, and on request Base64, the field cipher and the 936/950 switch).
    bool IXTryEncode(const unsigned char* lpValue, unsigned short wLength, bool bEncrypt, bool bBase64,
                     bool bCodePage, char* lpszOutput, unsigned int nCapacity, unsigned int& nTextLength,
                     unsigned int& nNeeded, unsigned int& dwError);
    bool IXEncode(const unsigned char* lpValue, unsigned short wLength, bool bEncrypt, bool bBase64, bool bCodePage,
                  char* lpszOutput, unsigned int nCapacity, unsigned int& nTextLength);
    bool IXDecode(const char* lpszText, unsigned int nLength, bool bDecrypt, bool bBase64, bool bCodePage,
                  unsigned char* lpOutput, unsigned short wCapacity, unsigned short& wOutLength);
    int ConvertIXCommonCodePage(char* lpszText, int nLength, int nCapacity, bool bToLocal);

    // Writing. Fields of a write dataset: a numeric key 1..65534 becomes the id, else the count + 1; an id
    // already present updates that field's alias and key.
    bool AddField(const char* lpszKey);
    bool AddField(unsigned short wID, const char* lpszKey, unsigned short wAlias);
    bool AddField(tagFIELDINFO* lpInfo, const char* lpszKey, unsigned short wAlias);
    bool AddFieldAsKey(unsigned short wID);
    bool AddFieldDynamic(unsigned short wID, tagFIELDINFO* lpInfo, const char* lpszKey, unsigned short wAlias);
    unsigned short GetAliasIDOrFieldID(unsigned short wIndex);
    // Ends the current row (an empty row is its line end alone) and moves the cursor to the next.
    bool AddEOL();
    bool AddEOLTag();
    // Finishes a request: the header and field-tag lines go in front of the rows.
    bool SetEOR();
    bool SetAttachAndEOR(const unsigned char* lpData, unsigned int nLength);
    // The attachment trailer (00, data, u32 length, 0C); never grows the buffer.
    bool AddAttach(const unsigned char* lpData, unsigned int nLength);
    bool AddVerTag();
    bool AddFieldTag(unsigned int nPos);
    // Finishes an answer with its return line. A dataset that holds a fatal error is answered with the error
    // answer "-2|<text>(<code>)|0|||" instead, its rows dropped, and the result is true: a writer that must know
    // reads GetFatalError() before finishing.
    bool SetReturn3(int nErrNo, const char* lpszErrInfo, int nRecNum, const char* lpCookie, int nCookieLen,
                    const char* lpszPageId);
    bool SetReturn2(int nErrNo, const char* lpszErrInfo, int nRecNum, CWtCookies* pCookies, const char* lpszPageId);
    bool SetReturn(int nErrNo, const char* lpszErrInfo, int nRecNum);
    bool SetAttachAndReturn(int nErrNo, const char* lpszErrInfo, int nRecNum, const char* lpCookie, int nCookieLen,
                            const char* lpszPageId, unsigned char* lpData, unsigned short wLength);

    // Item values. Setters (request rows, by id or key), adders (answer rows, next column) and getters (by
    // column, id, key or physical index; row offset -1 is the current row).
    bool SetItemValue(unsigned short wID, const char* lpszValue, bool bEncrypt = false);
    bool SetItemValue(const char* lpszKey, const char* lpszValue, bool bEncrypt = false);
    bool SetItemValue4X(unsigned short wID, const char* lpszValue, bool b4X);
    bool SetItemValue4X(const char* lpszKey, const char* lpszValue, bool b4X);
    bool SetItemFlagValue(unsigned short wID, unsigned char cValue);
    bool SetItemFlagValue(const char* lpszKey, unsigned char cValue);
    bool SetItemLongValue(unsigned short wID, int nValue);
    bool SetItemLongValue(const char* lpszKey, int nValue);
    bool SetItemBinaryValue(unsigned short wID, const unsigned char* lpValue, unsigned short wLength, bool bEncrypt,
                            bool bBase64);
    bool SetItemBinaryValue(const char* lpszKey, const unsigned char* lpValue, unsigned short wLength,
                            bool bEncrypt, bool bBase64);
    bool SetItemRawBinaryValueByID(unsigned short wID, const unsigned char* lpValue, unsigned short wLength,
                                   bool bEncrypt, bool bBase64, bool bCodePage);
    bool SetItemRawBinaryValueByKey(const char* lpszKey, const unsigned char* lpValue, unsigned short wLength,
                                    bool bEncrypt, bool bBase64, bool bCodePage);
    bool SetItemRawBinaryValueByExtIndex(unsigned short wIndex, const unsigned char* lpValue, unsigned short wLength,
                                         bool bEncrypt, bool bBase64, bool bCodePage);
    bool AddItemValue(const char* lpszValue, bool bEncrypt = false);
    bool AddItemValue4X(const char* lpszValue, bool b4X);
    bool AddItemFlagValue(unsigned char cValue);
    bool AddItemLongValue(int nValue);
    bool AddItemBinaryValue(const unsigned char* lpValue, unsigned short wLength, bool bEncrypt, bool bBase64);
    bool AddItemRawBinaryValue(const unsigned char* lpValue, unsigned short wLength, bool bEncrypt, bool bBase64,
                               bool bCodePage);
    char* GetItemValue(unsigned short wIndex, char* lpszBuffer, unsigned short wSize, bool bEncrypt = false,
                       unsigned int nRowOffset = IX_NOLINE);
    char* GetItemValueFromID(unsigned short wID, char* lpszBuffer, unsigned short wSize, bool bEncrypt = false,
                             unsigned int nRowOffset = IX_NOLINE);
    char* GetItemValueFromKey(const char* lpszKey, char* lpszBuffer, unsigned short wSize, bool bEncrypt = false,
                              unsigned int nRowOffset = IX_NOLINE);
    char* GetItemValue4X(unsigned short wIndex, char* lpszBuffer, unsigned short wSize, bool b4X);
    char* GetItemValueFromID4X(unsigned short wID, char* lpszBuffer, unsigned short wSize, bool b4X);
    char* GetItemValueFromKey4X(const char* lpszKey, char* lpszBuffer, unsigned short wSize, bool b4X);
    unsigned char GetItemFlagValue(unsigned short wIndex, unsigned int nRowOffset = IX_NOLINE);
    unsigned char GetItemFlagValueFromID(unsigned short wID, unsigned int nRowOffset = IX_NOLINE);
    unsigned char GetItemFlagValueFromKey(const char* lpszKey, unsigned int nRowOffset = IX_NOLINE);
    int GetItemLongValue(unsigned short wIndex, unsigned int nRowOffset = IX_NOLINE);
    int GetItemLongValueFromID(unsigned short wID, unsigned int nRowOffset = IX_NOLINE);
    int GetItemLongValueFromKey(const char* lpszKey, unsigned int nRowOffset = IX_NOLINE);
    char* GetItemRawTextValueByExtIndex(unsigned short wIndex, char* lpszBuffer, unsigned short wSize, bool bEncrypt,
                                        unsigned int nRowOffset, bool bCodePage);
    char* GetItemRawTextValueFromID(unsigned short wID, char* lpszBuffer, unsigned short wSize, bool bEncrypt,
                                    unsigned int nRowOffset, bool bCodePage);
    char* GetItemRawTextValueFromKey(const char* lpszKey, char* lpszBuffer, unsigned short wSize, bool bEncrypt,
                                     unsigned int nRowOffset, bool bCodePage);
    char* GetItemRawTextValueByPhyIndex(unsigned short wPhy, char* lpszBuffer, unsigned short wSize, bool bEncrypt,
                                        unsigned int nRowOffset, bool bCodePage);
    bool GetItemBinaryValue(unsigned short wIndex, unsigned short wSize, unsigned char* lpOutput,
                            unsigned short& wLength, bool bDecrypt, bool bBase64, unsigned int nRowOffset = IX_NOLINE);
    bool GetItemBinaryValueFromID(unsigned short wID, unsigned short wSize, unsigned char* lpOutput,
                                  unsigned short& wLength, bool bDecrypt, bool bBase64,
                                  unsigned int nRowOffset = IX_NOLINE);
    bool GetItemBinaryValueFromKey(const char* lpszKey, unsigned short wSize, unsigned char* lpOutput,
                                   unsigned short& wLength, bool bDecrypt, bool bBase64,
                                   unsigned int nRowOffset = IX_NOLINE);
    bool GetItemRawBinaryValueByExtIndex(unsigned short wIndex, unsigned short wSize, unsigned char* lpOutput,
                                         unsigned short& wLength, bool bDecrypt, bool bBase64, unsigned int nRowOffset,
                                         bool bCodePage);
    bool GetItemRawBinaryValueFromID(unsigned short wID, unsigned short wSize, unsigned char* lpOutput,
                                     unsigned short& wLength, bool bDecrypt, bool bBase64, unsigned int nRowOffset,
                                     bool bCodePage);
    bool GetItemRawBinaryValueFromKey(const char* lpszKey, unsigned short wSize, unsigned char* lpOutput,
                                      unsigned short& wLength, bool bDecrypt, bool bBase64, unsigned int nRowOffset,
                                      bool bCodePage);
    bool GetItemRawBinaryValueByPhyIndex(unsigned short wPhy, unsigned short wSize, unsigned char* lpOutput,
                                         unsigned short& wLength, bool bDecrypt, bool bBase64, unsigned int nRowOffset,
                                         bool bCodePage);
    unsigned short FindExtIndexByID(unsigned short wID) const;
    unsigned short FindExtIndexByKey(const char* lpszKey) const;
    const tagFIELDINFO* GetFieldInfoAt(unsigned short wIndex) const;
    const tagFIELDINFO* GetFieldInfoByID(unsigned short wID) const;

    // Nested datasets: a whole dataset text stored as one value (1240 structure id, 1241 its field ids in Base64,
    // 1242 the text) and opened again on a copy the nested dataset owns until FreeIXCommonValue.
    bool SetItemIXCommonValue(unsigned short wID, CIXCommon* pNested);
    bool SetItemIXCommonValue(const char* lpszKey, CIXCommon* pNested);
    bool AddItemIXCommonValue(CIXCommon* pNested, bool bTextOnly);
    // wIndex 0xFFFF: the standard triple; any other column gives the text and wStructID the structure.
    bool GetItemIXCommonValue(unsigned short wIndex, unsigned short wStructID, bool bInherit, CIXCommon* pNested);
    bool GetItemIXCommonValueFromID(unsigned short wID, unsigned short wStructID, bool bInherit, CIXCommon* pNested);
    bool GetItemIXCommonValueFromKey(const char* lpszKey, unsigned short wStructID, bool bInherit,
                                     CIXCommon* pNested);
    static void FreeIXCommonValue(CIXCommon* pNested);
    // Cuts the rows in place into terminated values and keeps a rows x columns table of them (m_pMatrix); a
    // second conversion replaces the first table.
    bool ConvertMatrix();
    // Appends this page of an answer to a target that collects the pages (length counts its terminating zero):
    // the newest first line, the bodies in order, the attachments joined.
    unsigned int CalcLengthToMerge(unsigned int nTargetLength) const { return nTargetLength + m_dwUsedLen + 3; }
    bool MergeTo(unsigned char* lpTarget, unsigned int nCapacity, unsigned int& nTargetLength);

    // ZEDIR text: requests as lines of "F<id>=<value>" pairs joined by '&' (values percent-encoded where they
    // would change the text), answers as a status line, a field-definition line and the rows. MIX text: this
    // format itself. A loaded dataset is switched to reading; a MIX answer is read in the caller's text.
    bool SaveToZEDIR(bool bRequest, const char* lpszName, char* lpszOutput, unsigned int& nCapacity);
    bool LoadFromZEDIR(bool bRequest, const char* lpszName, const char* lpszText, unsigned int nLength);
    bool SaveToMIX(bool bFlag, const char* lpszName, char* lpszOutput, unsigned int& nCapacity);
    bool LoadFromMIX(bool bRequest, const char* lpszName, const char* lpszText, unsigned int nLength);

    // JSONMIX text: a request as one object per row keyed by field key (with "@PRONAME", "@FIELDSEQ" and
    // "@FIELDINFO"), an answer as [head, keys, field records, rows...]. Writing an answer switches the dataset to
    // read mode; the buffer form fails when the text and its zero do not fit. A failed load keeps what it built.
    bool SaveToJSONMIX(bool bRequest, const char* lpszName, char* lpszOutput, unsigned int& nSize);
    bool SaveToJSONMIX(bool bRequest, const char* lpszName, TClibStr& strOutput);
    bool LoadFromJSONMIX(bool bRequest, const char* lpszName, const char* lpszText, unsigned int nLength);
    // Field lists from JSON values, for a dataset just opened for writing: full records (keys from the records or
    // else from the key list), a list of keys, or the member names of one row object.
    bool AddFieldInfosFromJson(CJsonItemRef& records, CJsonItemRef& keys);
    bool AddFieldKeysFromJson(CJsonItemRef& keys);
    bool AddFieldAutoKeysFromJson(CJsonItemRef& object);
    // XMLMIX document: Root with Header (answer) or Struct (request), FieldSeqs, FieldInfos and Rows.
    bool SaveToXMLMIX(bool bRequest, const char* lpszName, char* lpszOutput, unsigned int& nSize);
    bool LoadFromXMLMIX(bool bRequest, const char* lpszName, const char* lpszText, unsigned int nLength);

    // Conversion between the self-describing form and the text of one structure of a dictionary (no header or
    // field-tag line): protected fields are enciphered when a request is loaded and read deciphered when one is
    // saved. SaveToIX writes no terminating zero and needs a dictionary that holds structures.
    bool LoadFromIX(bool bRequest, CIXDict* pDict, unsigned short wStructID, const char* lpszText,
                    unsigned int nLength);
    bool SaveToIX(bool bRequest, CIXDict* pDict, unsigned short wStructID, char* lpszOutput, unsigned int& nSize);

    // Cache and cookie fields: an answer's cookie entries and cache-flagged values into the bound cache or cookie
    // buffer, and a request row filled from them.
    bool SaveCookiesFields();
    bool SaveCacheFields();
    bool SetCacheAndCookiesItems();

    // Reading.
    const unsigned char* GetContentPtr();
    unsigned int GetContentLen() const;
    unsigned int GetContentLineNum() const;
    unsigned int HardCalcLineCount() const;
    unsigned int AttachAreaLen() const;
    const unsigned char* GetAttachPtr() const;
    unsigned int GetAttachLen() const;
    unsigned int AttachDataLen() const { return GetAttachLen(); }
    bool More() const;
    bool MoveToLine(unsigned int nRow);
    bool MoveNext();
    int GetReturnNo();
    char* GetErrmsg(char* lpszBuffer, unsigned short wSize);
    int GetTotalReturn();
    char* GetCookies(char* lpszBuffer, unsigned short wSize);
    char* GetNextPageId(char* lpszBuffer, unsigned short wSize);
    unsigned short GetFieldNum();
    unsigned short GetFieldIDAt(unsigned short wIndex);
    const char* GetFieldKeyAt(unsigned short wIndex);
    bool ExtIndex2PhyIndex(unsigned short wIndex, unsigned short& wPhy);
    // lineOffset -1: the row cursor.
    bool FindFieldByPhyIndex(unsigned short wPhy, unsigned int* lpStart, unsigned int* lpEnd,
                             unsigned int nLineOffset);
    unsigned char* GetBuffer() const { return m_pBuffer; }
    // The used length plus the terminating zero: what a writer hands on.
    unsigned int GetUsedBufferLen() const { return m_dwUsedLen + 1; }
    unsigned int GetUsedBufferLenNoNil() const { return m_dwUsedLen; }
    unsigned int GetMaxBufferLen() const { return m_dwMaxLen; }

protected:
    // The trailer (00, data, u32 length, 0C) that ends the used bytes, when reads are to skip one; false when none.
    bool FindAttachTrailer(uint32_t& nDataLength) const;
    const char* LineEnd() const { return IXLineEnd(IXLineEndIndex(m_dwPkgOpt)); }
    unsigned int LineEndLength() const { return IXLineEndLength(IXLineEndIndex(m_dwPkgOpt)); }
    // Offset just past the next line end at or after nFrom, within the used bytes; -1 when none.
    unsigned int NextLineEnd(unsigned int nFrom) const;
    bool HasVerLines() const { return (m_dwPkgOpt & 0x0E) != 0; }
    bool HasReturnLine() const { return (m_dwPkgOpt & 0xE0) == 0x20; }
    bool IsReadingSide() const { return (m_dwOpenMode & 0x0E) == 0; }
    bool ParseHeaderLine();
    bool ParseFieldTagLine();
    bool CreateStructFromDict(bool bUseMapper);
    bool AppendFieldInfo(const tagFIELDINFO& info);
    // Appends an (id, length, bytes) record to the cookie buffer; each failure with the caller's message.
    bool AppendCookieRecord(unsigned short wID, const unsigned char* lpValue, unsigned short wLength,
                            const char* lpszBadLayout, const char* lpszDuplicate, const char* lpszNoRoom);
    // The common refusals of a writing operation: a fatal error, or a mode other than write (604).
    bool CheckWritable(const char* lpszOperation);
    // Appends an attachment trailer that the caller has checked fits before the capacity.
    void AppendTrailer(const unsigned char* lpData, unsigned int nLength);
    bool InsertReturnLine(const char* lpszLine, size_t nLength);
    bool WriteErrorAnswer();
    // The text setters' common path: fatal check, UTF-8 conversion, length limit; pStore stores the bytes with
    // the three switches.
    template <class Store>
    bool StoreTextValue(const char* lpszOperation, const char* lpszValue, bool bEncrypt, const char* lpszFailure,
                        const char* lpszFailureUtf8, Store pStore);
    // The text getters' common path over a column (or, bPhysical, a physical index): read with room - 1, terminate, convert back from UTF-8.
    char* ReadTextValue(unsigned short wIndex, char* lpszBuffer, unsigned short wSize, bool bEncrypt,
                        unsigned int nRowOffset, bool bCodePage, bool bFromUtf8, bool bPhysical = false);
    // A binary getter over a column found by id or key (0xFFFF: not found, reported under the operation's name).
    bool ReadBinaryAtColumn(unsigned short wIndex, const char* lpszOperation, unsigned short wSize,
                            unsigned char* lpOutput, unsigned short& wLength, bool bDecrypt, bool bBase64,
                            unsigned int nRowOffset, bool bCodePage);
    void InheritBindings(const CIXCommon& parent);
    bool LoadZedirRequest(char* lpszText);
    bool LoadZedirAnswer(char* lpszText);
    // After a load: reading from the first row.
    void SwitchToReading();
    // The text of a dataset to be stored as a value; refuses none (603) and one of 65535 bytes or more (fatal 6).
    bool NestedText(const char* lpszOperation, const CIXCommon* pNested, const unsigned char*& lpText);
    // The nested dataset's field ids as 16-bit little-endian numbers, in column order.
    static std::string PackedFieldIDs(const CIXCommon& nested);
    // The mixed forms' common pieces: a field's key as written (its key, or its id in decimal), the row count and
    // the seek to a row, the answer head texts, and the open of a rebuilt dataset.
    std::string MixFieldKey(unsigned short wIndex) const;
    unsigned int MixRowCount() const;
    void MixSeekRow(unsigned int nRow);
    void MixCheckFieldInfos();
    struct MixHead {
        int nReturnNo = 0;
        std::string strError, strCookies, strPageId;
    };
    MixHead MixReadHead();
    bool MixFinishAnswer(const MixHead& head, int nRecNum, const char* lpszOperation);
    bool OpenRowForColumn(const char* lpszOperation, const char* lpszFailure);
    bool SpliceBuffer(unsigned int nStart, unsigned int nEnd, const unsigned char* lpData, unsigned int nLength,
                      const char* lpszOperation);
    void ResetFields();
    void FreeOwned();
    // Decodes the value at a physical position of the line at nLineOffset; false when it is not there or does not
    // decode (reported). The text is terminated within nRoom + 1 bytes.
    bool DecodeLineValue(unsigned int nLineOffset, unsigned short wPhy, bool bCodePage, char* lpszOut,
                         unsigned short nRoom, unsigned short* lpLength);
    bool ReadReturnField(unsigned short wPos, bool bCodePage, char* lpszOut, unsigned short nRoom);

public:
    CIXDict* m_pDict = nullptr;
    CWtCache* m_pCache = nullptr;
    unsigned char* m_pCookieBuf = nullptr;
    uint32_t m_dwCookieBufMax = 0;
    uint32_t m_dwCookieBufUsed = 0;
    bool m_bFlag = false;
    uint32_t m_dwOpenMode = 0;
    uint32_t m_dwPkgOpt = 0;
    char m_szStructName[32] = "0";
    unsigned char* m_pBuffer = nullptr;
    uint32_t m_dwUsedLen = 0;
    uint32_t m_dwMaxLen = 0;
    uint8_t m_bAttachTrailer = 0;
    uint8_t m_bStructCreated = 0;
    uint8_t m_bLineOpen = 0;
    uint16_t m_wFieldNum = 0;
    tagFIELDREF m_aFieldRefs[IX_MAX_FIELDS] = {};
    char* m_apFieldKeys[IX_MAX_FIELDS] = {};
    char m_achKeyPool[IX_KEYPOOL_SIZE] = {};
    uint32_t m_dwKeyPoolUsed = 0;
    uint16_t m_awPhyIndex[IX_MAX_FIELDS] = {};
    uint16_t m_awExtIndex[IX_MAX_FIELDS] = {};
    TIXTable<tagFIELDINFO> m_aFieldInfos;
    uint32_t m_dwLineOffset = 0;
    char** m_pMatrix = nullptr;
    uint32_t m_dwMatrixRows = 0;
    uint32_t m_dwMatrixCols = 0;
    uint32_t m_dwFatalError = 0;
    uint32_t m_dwCommonError = 0;
    uint8_t m_bOwnBuffer = 0;

protected:
    // Where the last value read on a row ended, so that the next column of the same row goes on from there instead
    // of counting the row's separators again. Only kept while reading, and only for the same buffer, length and
    // mode: a reading dataset's text does not change under it.
    struct ScanMark {
        const unsigned char* pBuffer = nullptr;
        uint32_t dwUsedLen = 0;
        uint32_t dwOpenMode = 0;
        uint32_t dwLine = 0;
        uint32_t dwStart = 0; // start of the value at physical index dwPhy
        uint32_t dwPhy = 0;
    };
    ScanMark m_scanMark;
    void ForgetScanMark() { m_scanMark = ScanMark(); }
};
