#pragma once
// The client's dataset wrapper: one IX dataset behind Qt strings. A request is built with WriteInit, the setters,
// AddEOL per row and SetEOR, and read out with GetIXStr or GetZedIRStr; an answer is opened with ReadInit (its
// cache-flagged fields go into the session's cache when the wrapper was made with one), MoveToFirst and the
// getters. Results that the dataset cannot give are empty optionals. One thread at a time uses a wrapper.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CIXCommon;
class CWtCache;

// String encodings by the numbers callers name them with: texts going in are always taken as UTF-8; texts coming
// out are decoded with the encoding the caller names.
enum : uint64_t {
    IXEncodingUTF8 = 4,
    IXEncodingGB18030 = 0x80000632,
};

// Where a wrapper finds the value cache of a trade session: by session type code or by the login's session name
// (data type is not used). Null when the session has none.
class IXCacheSource {
public:
    virtual ~IXCacheSource() = default;
    virtual CWtCache* GetTPJYCData(int nSessionType, int64_t nDataType) = 0;
    virtual CWtCache* GetTPJYCData2(const QString& sessionName, int64_t nDataType) = 0;
    // The same cache as a share that the wrapper keeps while it lives, so that a cache replaced or dropped by its
    // session stays valid for wrappers made before; null: the wrapper uses the plain pointer above.
    virtual std::shared_ptr<CWtCache> ShareTPJYCData(int, int64_t) { return nullptr; }
    virtual std::shared_ptr<CWtCache> ShareTPJYCData2(const QString&, int64_t) { return nullptr; }
};

class IXCommon {
public:
    IXCommon();
    IXCommon(IXCacheSource* pSource, int nSessionType);
    IXCommon(IXCacheSource* pSource, const QString& sessionName);
    ~IXCommon();
    IXCommon(const IXCommon&) = delete;
    IXCommon& operator=(const IXCommon&) = delete;

    // Frees the request buffer and the answer text and empties the dataset.
    void Reset();

    // Requests. The buffer size is 1 to 65535 bytes; fields are tagged with id and name.
    bool WriteInit(const QString& structName, uint64_t nMaxBufSize);
    // A null value is refused.
    bool SetItemValue(const QString& fieldName, const QString& value, bool bSecure);
    bool SetItemValue2(int64_t nFieldID, const QString& value, bool bSecure);
    // Fills the row's cached fields from the session cache, then ends the row.
    bool AddEOL();
    bool SetEOR();
    // The request text with its terminating zero as the last character; nothing when the text fills the buffer or
    // the dataset holds a fatal error.
    std::optional<QString> GetIXStr(uint64_t nEncoding);
    // The request as ZEDIR text, without a final CR LF.
    std::optional<QString> GetZedIRStr();

    // Answers. The text is read where it lies; the wrapper keeps its copy until the next Reset.
    bool ReadInit(const QString& structName, const QString& ixText);
    // An answer rebuilt from ZEDIR text; placed on its first row.
    bool ReadInitHttp5X(const QString& structName, const QString& zedirText);

    int64_t GetReturnNo();
    int64_t GetTotalReturn();
    int64_t GetFieldNum();
    int64_t GetFieldIDAt(int64_t nColumn);
    std::optional<QString> GetFieldKeyAt(int64_t nColumn, uint64_t nEncoding);
    // "FieldID", "DataType", "DispFlag", "ExpType", "Showflag", "Cacheflag", "StructID" and "FieldName".
    std::optional<QVariantMap> GetFieldInfoAt(int64_t nColumn, uint64_t nEncoding);
    std::optional<QVariantMap> GetFieldInfoByID(int64_t nFieldID, uint64_t nEncoding);
    std::optional<QString> GetErrInfo(uint64_t nEncoding);
    std::optional<QString> GetNextPageID(uint64_t nEncoding);
    std::optional<QString> GetCookies(uint64_t nEncoding);
    bool MoveToLine(uint64_t nRow);
    bool MoveToFirst();
    bool MoveNext();

    // Values of the current row by field name, by id (an entry of the expand field 50 first) or by column, read
    // into a buffer of nMaxRetSize bytes (1 to 65535). Nothing for an empty value.
    std::optional<QString> GetItemValue(const QString& fieldName, bool bSecure, uint64_t nEncoding,
                                        uint64_t nMaxRetSize);
    std::optional<QString> GetItemValue2(int64_t nFieldID, bool bSecure, uint64_t nEncoding, uint64_t nMaxRetSize);
    std::optional<QString> GetItemValue3(int64_t nColumn, bool bSecure, uint64_t nEncoding, uint64_t nMaxRetSize);
    // The same over one 64 KiB buffer per thread.
    std::optional<QString> GetItemValue_st(const QString& fieldName, bool bSecure, uint64_t nEncoding);
    std::optional<QString> GetItemValue2_st(int64_t nFieldID, bool bSecure, uint64_t nEncoding);
    std::optional<QString> GetItemValue3_st(int64_t nColumn, bool bSecure, uint64_t nEncoding);

    int64_t GetStructID();
    std::optional<QString> GetStructStrID(uint64_t nEncoding);
    bool ModifyPkgOpt(uint32_t dwAdd, uint32_t dwRemove);
    int64_t GetPkgOpt();

    // The request form of JSONMIX for an IX text.
    static std::optional<QString> GetJsonMIXStr(const QString& ixText);
    // An answer as JSON: [head, keys, field infos, rows...], every CR, LF and written "\r" or "\n" inside a text
    // shown as "<br>". From an IX text, from ZEDIR text, or from a wrapper that holds the answer.
    static std::optional<QString> GetJsonStr(const QString& ixText);
    static std::optional<QString> GetJsonStrHttp5XStr(const QString& zedirText);
    static std::optional<QString> GetJsonStrFromIXCommon(IXCommon* pWrapper, uint64_t nEncoding);
    // A one-row request whose fields are the members of a JSON object; nothing for a text that is no object.
    static std::optional<QString> GetIXFromJsonStr(const QString& structName, const QString& jsonText);
    // "7.5.1" to "67378" and back to "7.50.1".
    static QString UpdateVersionFormat(const QString& version);
    static QString UpdateVersionDwordStringFormat(const QString& number);

    CIXCommon* Dataset() const { return m_pIXCommon.get(); }

private:
    std::optional<QString> ReadValue(int nForm, const QString& fieldName, int64_t nSelector, bool bSecure,
                                     uint64_t nEncoding, char* lpBuffer, unsigned short wSize);
    std::optional<QString> ReadSized(int nForm, const QString& fieldName, int64_t nSelector, bool bSecure,
                                     uint64_t nEncoding, uint64_t nMaxRetSize);
    std::optional<QVariantMap> FieldInfoMap(const void* pInfo, uint64_t nEncoding, bool bKeepUndecodedName);

    std::shared_ptr<CWtCache> m_cacheShare; // before the dataset: it outlives it
    std::unique_ptr<CIXCommon> m_pIXCommon;
    std::vector<unsigned char> m_buffer; // the request buffer; empty when there is none
    QByteArray m_answer;                 // the answer text the dataset reads in place
};

// Finds "key=" at the start of an entry of the current row's field 50 ("k=v,k=v"), undoes "#3D", "#2C" and "#23"
// in its value and copies the value (GB 18030 bytes, as read) into the buffer, cut to fit with its zero. False when
// the field, the entry or its value is missing or empty.
bool GetExpandValue1(CIXCommon* pDataset, const char* lpszKey, char* lpszOutput, unsigned short wSize);
