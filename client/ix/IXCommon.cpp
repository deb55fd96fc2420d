/*
 * Converts between Qt strings and the byte buffers that a CIXCommon dataset works on. WriteInit,
 * ReadInit and ReadInitHttp5X each begin with Reset, so a wrapper holds either a request or an
 * answer, and opening one discards the other. The dataset works directly in m_buffer or m_answer,
 * so neither may be resized or changed while it is open. The value getters all end in ReadValue,
 * which fills a zeroed buffer and decodes it into a string of its own. GetJsonStr,
 * GetJsonStrHttp5XStr and GetIXFromJsonStr run the same steps on a local wrapper.
 */
#include "client/ix/IXCommon.h"

#include "ix/CIXCommon.h"
#include "platform/TextCodec.h"
#include "rorezavo/valuestr.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtDebug>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.ix.debug" on.
Q_LOGGING_CATEGORY(lcIx, "qh.ix", QtInfoMsg)
} // namespace

namespace {

// The largest size that an unsigned short can carry. Sizes are checked against it before they are
// narrowed for the dataset's calls.
constexpr uint64_t kMaxSize = 65535;
constexpr unsigned short kTextRoom = 2048;
constexpr unsigned short kExpandRoom = 8096;
constexpr unsigned short kExpandField = 50;

// Tells ReadValue which argument selects the field: the name for kByName, otherwise the number,
// taken as a field id or as a column.
enum ValueForm { kByName, kByID, kByColumn };

// The bytes up to the first zero, decoded; nothing when they do not decode in that encoding (or it is unknown).
std::optional<QString> Decode(const char* lpszText, uint64_t nEncoding)
{
    const QByteArrayView bytes(lpszText, qsizetype(strlen(lpszText)));
    if (nEncoding == IXEncodingGB18030)
        return decodeGb18030(bytes);
    if (nEncoding != IXEncodingUTF8)
        return std::nullopt;
    // With the stateless flag a character cut off at the end of the bytes counts as an error
    // instead of being kept for a later call, so a truncated UTF-8 text gives nothing rather than
    // a damaged string.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result is assigned to the QString, so hasError has to be asked
    // after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Nothing for an empty text.
std::optional<QString> DecodeNonEmpty(const char* lpszText, uint64_t nEncoding)
{
    if (!lpszText || !*lpszText)
        return std::nullopt;
    return Decode(lpszText, nEncoding);
}

// A text's UTF-8 bytes as far as a C caller would read them: up to the first zero.
QByteArray Utf8Of(const QString& text)
{
    // The cut matters for texts from GetIXStr, which end in a counted zero: "abc" arrives with
    // four characters and leaves as three bytes.
    QByteArray bytes = text.toUtf8();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return bytes;
}

// A request text in the ZEDIR or JSONMIX request form, through a temporary dataset over its GBK bytes.
std::optional<QString> ConvertRequest(const QByteArray& utf8, bool bZedir)
{
    if (utf8.isEmpty())
        return std::nullopt;
    const std::optional<std::string> gbk = encodeGbkFromUtf8(utf8);
    if (!gbk || gbk->empty())
        return std::nullopt;
    // Declared before the dataset so that it is destroyed after it, because the dataset reads
    // these bytes where they lie.
    std::vector<unsigned char> source(gbk->begin(), gbk->end());
    CIXCommon dataset(nullptr, static_cast<CWtCache*>(nullptr));
    if (!dataset.CreateStructToNodeRead(static_cast<unsigned short>(0), source.data(),
                                        static_cast<unsigned int>(source.size())))
        return std::nullopt;
    // The room that the GBK text leaves of a buffer of four bytes per UTF-8 byte.
    unsigned int room = static_cast<unsigned int>(size_t(utf8.size()) * 4 - gbk->size());
    // The extra byte keeps a zero behind the room offered to the dataset. Two Chinese characters,
    // six bytes in UTF-8 and four in GBK, give a room of 6 * 4 - 4 = 20 and a buffer of 21.
    std::vector<char> output(room + 1, '\0');
    const bool saved = bZedir ? dataset.SaveToZEDIR(true, nullptr, output.data(), room)
                              : dataset.SaveToJSONMIX(true, nullptr, output.data(), room);
    if (!saved)
        return std::nullopt;
    std::optional<QString> text = decodeGb18030(QByteArrayView(output.data(), qsizetype(room)));
    // A text that is nothing but CR LF is left as it is; only a longer one loses its final line
    // break.
    if (text && text->size() > 2 && text->endsWith(QStringLiteral("\r\n")))
        text->chop(2);
    return text;
}

// Zero is refused as well, because ReadValue writes a terminator at index size - 1.
bool SizeInRange(uint64_t nSize)
{
    return nSize >= 1 && nSize <= kMaxSize;
}

// Line breaks inside a text, and the written forms backslash-r and backslash-n in any case, as "<br>".
QString WithBreaks(QString text)
{
    // CR LF stands first in the pattern so that the pair becomes one "<br>"; with CR tried first
    // it would give two. The written form, backslash-r followed by backslash-n, does give two.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\\\\[rR]|\r|\\\\[nN]|\n"));
    return text.replace(breaks, QStringLiteral("<br>"));
}

// A missing text becomes an empty one, so that a JSON row keeps a cell for each column and the
// later cells do not shift.
QString DecodedOrEmpty(const std::optional<QString>& text)
{
    return text ? WithBreaks(*text) : QString();
}

// One member's value as a field value: numbers and booleans as their text, containers as JSON on one line.
QString JsonMemberText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double:
        // Uses the fewest digits that read back as the same double, so 0.1 stays "0.1" and 5 is
        // "5" without a fraction.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
    case QJsonValue::Object: {
        const QJsonDocument document =
            value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
        QByteArray text = document.toJson(QJsonDocument::Indented);
        // Only layout is removed here: a line break inside a JSON string is written as an escape
        // and so is not matched. The indentation spaces stay.
        text.replace("\r\n", "").replace("\n", "");
        return QString::fromUtf8(text);
    }
    // A JSON null ends here. The null QString is refused by SetItemValue, so that member adds no
    // field to the request.
    default:
        return QString();
    }
}

} // namespace

// Works on the raw bytes of field 50 and writes to the output only on success. ReadValue calls it
// with the id as text and reads the field itself when this gives false.
bool GetExpandValue1(CIXCommon* pDataset, const char* lpszKey, char* lpszOutput, unsigned short wSize)
{
    if (!pDataset || !lpszKey || !lpszOutput || wSize == 0)
        return false;
    std::vector<char> field(kExpandRoom, '\0');
    if (!pDataset->GetItemValueFromID(kExpandField, field.data(), kExpandRoom, false, IX_NOLINE) || !field[0])
        return false;
    // A 64-bit id takes at most 20 characters as text, so it fits here with its "=" and the zero.
    char key[32];
    snprintf(key, sizeof(key), "%s=", lpszKey);
    const std::string text(field.data());
    const size_t keyLength = strlen(key);
    // Entries are matched at their start only: a search anywhere in the text would give "120=" the value of
    // "1120=", another field's value.
    size_t at = 0;
    // Walks from entry to entry. In "1120=5,120=7" the key "120=" fails at position 0, the comma
    // at 6 moves the start to 7, and the match there gives "7". After a trailing comma the start
    // equals the text's length, which compare still accepts.
    for (;;) {
        if (text.compare(at, keyLength, key) == 0)
            break;
        const size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            return false;
        at = comma + 1;
    }
    const size_t start = at + keyLength;
    const size_t end = text.find(',', start);
    std::string value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An entry such as "120=" counts as not found, which lets ReadValue fall back to the field
    // itself.
    if (value.empty())
        return false;
    // '#' is never part of a two-byte GB 18030 character, so the marks are undone on the bytes themselves.
    for (const auto& [mark, ch] : {std::pair{"#3D", '='}, std::pair{"#2C", ','}, std::pair{"#23", '#'}}) {
        // "#23" has to be undone last. The value "#232C" stands for the text "#2C"; undoing "#23"
        // first would produce a new "#2C" and turn it into a comma. Searching on from pos + 1
        // keeps a character just put in from being read again as part of a mark.
        for (size_t pos = value.find(mark); pos != std::string::npos; pos = value.find(mark, pos + 1))
            value.replace(pos, 3, 1, ch);
    }
    // Counts bytes, not characters, so the cut may fall inside a multi-byte character. wSize is at
    // least 1 here, which leaves room for the zero.
    const size_t length = std::min(value.size(), size_t(wSize - 1));
    memcpy(lpszOutput, value.data(), length);
    lpszOutput[length] = 0;
    return true;
}

IXCommon::IXCommon() : m_pIXCommon(std::make_unique<CIXCommon>(nullptr, static_cast<CWtCache*>(nullptr), false)) {}

// m_cacheShare is declared first and so is set before the dataset's initializer looks at it. When
// the source gives no share, the plain pointer is used and nothing here keeps that cache alive, so
// it has to outlive the wrapper.
IXCommon::IXCommon(IXCacheSource* pSource, int nSessionType)
    : m_cacheShare(pSource ? pSource->ShareTPJYCData(nSessionType, 0) : nullptr),
      m_pIXCommon(std::make_unique<CIXCommon>(
          nullptr,
          m_cacheShare ? m_cacheShare.get() : pSource ? pSource->GetTPJYCData(nSessionType, 0) : nullptr, false))
{
}

IXCommon::IXCommon(IXCacheSource* pSource, const QString& sessionName)
    : m_cacheShare(pSource ? pSource->ShareTPJYCData2(sessionName, 0) : nullptr),
      m_pIXCommon(std::make_unique<CIXCommon>(
          nullptr, m_cacheShare ? m_cacheShare.get() : pSource ? pSource->GetTPJYCData2(sessionName, 0) : nullptr,
          false))
{
}

// Defined here and not in the header because unique_ptr needs the complete CIXCommon type to
// delete it, and the header only declares that name.
IXCommon::~IXCommon() = default;

void IXCommon::Reset()
{
    // Swapping with an empty vector releases the memory; clear would keep the capacity, up to 64
    // KiB for each idle wrapper.
    std::vector<unsigned char>().swap(m_buffer);
    if (m_pIXCommon)
        m_pIXCommon->ResetAll();
    m_answer.clear();
}

// True means that the size was accepted, not that the dataset opened. An open that leaves a fatal
// error shows later, when GetIXStr gives nothing.
bool IXCommon::WriteInit(const QString& structName, uint64_t nMaxBufSize)
{
    // Runs before the size check, so a refused size also discards what the wrapper held.
    Reset();
    if (!SizeInRange(nMaxBufSize) || !m_pIXCommon)
        return false;
    // The zero fill gives GetIXStr an end to find, since it decodes up to the first zero. The size
    // is final: growing the vector could move it away from the address handed to the dataset.
    m_buffer.assign(nMaxBufSize, 0);
    // A failed open shows in the dataset's own error state.
    m_pIXCommon->CreateStructToNodeWrite(Utf8Of(structName).constData(), m_buffer.data(),
                                         static_cast<unsigned int>(m_buffer.size()));
    m_pIXCommon->ModifyPkgOpt(0x100 | IXPKGOPT_FIELDNAMES | IXPKGOPT_DYNSTRUCT, 0);
    m_pIXCommon->InitBuffer();
    return true;
}

bool IXCommon::SetItemValue(const QString& fieldName, const QString& value, bool bSecure)
{
    // Null and empty differ here: QString() is refused, while an empty but non-null text is passed
    // on as an empty value.
    if (!m_pIXCommon || value.isNull())
        return false;
    return m_pIXCommon->SetItemValue(Utf8Of(fieldName).constData(), Utf8Of(value).constData(), bSecure);
}

bool IXCommon::SetItemValue2(int64_t nFieldID, const QString& value, bool bSecure)
{
    if (!m_pIXCommon || value.isNull())
        return false;
    // Only the low 16 bits of the id count, so 65586 sets field 50.
    return m_pIXCommon->SetItemValue(static_cast<unsigned short>(nFieldID & 0xFFFF), Utf8Of(value).constData(),
                                     bSecure);
}

bool IXCommon::AddEOL()
{
    if (!m_pIXCommon)
        return false;
    // Has to come before the row is ended, as the cached items belong to the row still being
    // written. Its result does not affect the return value.
    m_pIXCommon->SetCacheAndCookiesItems();
    return m_pIXCommon->AddEOL();
}

bool IXCommon::SetEOR()
{
    return m_pIXCommon && m_pIXCommon->SetEOR();
}

std::optional<QString> IXCommon::GetIXStr(uint64_t nEncoding)
{
    if (!m_pIXCommon || m_buffer.empty() || m_pIXCommon->GetFatalError() != 0)
        return std::nullopt;
    const uint64_t n = m_pIXCommon->GetUsedBufferLen();
    // One byte must remain for the zero, so a buffer of 8192 bytes yields at most 8191 bytes of
    // text. The address check makes sure that the length belongs to this buffer and not to other
    // memory the dataset uses.
    if (!SizeInRange(n) || n >= m_buffer.size() || m_pIXCommon->GetBuffer() != m_buffer.data())
        return std::nullopt;
    std::optional<QString> text = Decode(reinterpret_cast<const char*>(m_buffer.data()), nEncoding);
    // The zero counts in size(), so "abc" comes back with four characters. Callers that join or
    // compare the text have to allow for it.
    if (text)
        text->append(QChar(0));
    return text;
}

std::optional<QString> IXCommon::GetZedIRStr()
{
    if (!m_pIXCommon)
        return std::nullopt;
    // UTF-8 is fixed here because ConvertRequest expects UTF-8 bytes and converts them to GBK
    // itself.
    const std::optional<QString> request = GetIXStr(IXEncodingUTF8);
    if (!request)
        return std::nullopt;
    return ConvertRequest(Utf8Of(*request), true);
}

bool IXCommon::ReadInit(const QString& structName, const QString& ixText)
{
    Reset();
    if (!m_pIXCommon)
        return false;
    // Copied into the member first, so that the bytes handed to the dataset outlive the caller's
    // string.
    m_answer = Utf8Of(ixText);
    if (m_answer.isEmpty())
        return false;
    if (!m_pIXCommon->CreateStructToNodeRead(Utf8Of(structName).constData(),
                                             reinterpret_cast<unsigned char*>(m_answer.data()),
                                             static_cast<unsigned int>(m_answer.size())))
        return false;
    m_pIXCommon->SaveCacheFields();
    return true;
}

bool IXCommon::ReadInitHttp5X(const QString& structName, const QString& zedirText)
{
    Reset();
    if (!m_pIXCommon)
        return false;
    const QByteArray name = Utf8Of(structName);
    const QByteArray text = Utf8Of(zedirText);
    // Unlike ReadInit, this also refuses an empty struct name.
    if (text.isEmpty() || name.isEmpty())
        return false;
    const std::optional<std::string> gbk = encodeGbkFromUtf8(text);
    if (!gbk)
        return false;
    if (!m_pIXCommon->LoadFromZEDIR(false, name.constData(), gbk->c_str(), static_cast<unsigned int>(strlen(gbk->c_str()))))
        return false;
    // The result is that of the move to row 1, so false can also follow a text that did load.
    return m_pIXCommon->MoveToLine(1);
}

int64_t IXCommon::GetReturnNo()
{
    return m_pIXCommon ? m_pIXCommon->GetReturnNo() : -1;
}

int64_t IXCommon::GetTotalReturn()
{
    return m_pIXCommon ? m_pIXCommon->GetTotalReturn() : -1;
}

int64_t IXCommon::GetFieldNum()
{
    return m_pIXCommon ? m_pIXCommon->GetFieldNum() : -1;
}

int64_t IXCommon::GetFieldIDAt(int64_t nColumn)
{
    return m_pIXCommon ? m_pIXCommon->GetFieldIDAt(static_cast<unsigned short>(nColumn & 0xFFFF)) : -1;
}

std::optional<QString> IXCommon::GetFieldKeyAt(int64_t nColumn, uint64_t nEncoding)
{
    if (!m_pIXCommon)
        return std::nullopt;
    // An unnamed column gives nothing rather than an empty string. GetJsonStrFromIXCommon makes up
    // a key from the field id in that case.
    return DecodeNonEmpty(m_pIXCommon->GetFieldKeyAt(static_cast<unsigned short>(nColumn & 0xFFFF)), nEncoding);
}

// Takes an untyped pointer so that the header needs no definition of tagFIELDINFO; pInfo must
// point to one or be null. A name that does not decode leaves an empty "FieldName" for lookups by
// column and no such entry for lookups by id.
std::optional<QVariantMap> IXCommon::FieldInfoMap(const void* pInfo, uint64_t nEncoding, bool bKeepUndecodedName)
{
    if (!pInfo)
        return std::nullopt;
    const auto& info = *static_cast<const tagFIELDINFO*>(pInfo);
    QVariantMap map;
    map.insert(QStringLiteral("FieldID"), uint(info.FieldID));
    map.insert(QStringLiteral("DataType"), uint(info.DataType));
    map.insert(QStringLiteral("DispFlag"), uint(info.DispFlag));
    map.insert(QStringLiteral("ExpType"), uint(info.ExpType));
    map.insert(QStringLiteral("Showflag"), uint(info.Showflag));
    map.insert(QStringLiteral("Cacheflag"), uint(info.Cacheflag));
    map.insert(QStringLiteral("StructID"), uint(info.StructID));
    const std::optional<QString> name = Decode(IXFieldName(info).text, nEncoding);
    if (name)
        map.insert(QStringLiteral("FieldName"), *name);
    else if (bKeepUndecodedName)
        map.insert(QStringLiteral("FieldName"), QString(""));
    return map;
}

std::optional<QVariantMap> IXCommon::GetFieldInfoAt(int64_t nColumn, uint64_t nEncoding)
{
    if (!m_pIXCommon)
        return std::nullopt;
    return FieldInfoMap(m_pIXCommon->GetFieldInfoAt(static_cast<unsigned short>(nColumn & 0xFFFF)), nEncoding, true);
}

std::optional<QVariantMap> IXCommon::GetFieldInfoByID(int64_t nFieldID, uint64_t nEncoding)
{
    if (!m_pIXCommon)
        return std::nullopt;
    return FieldInfoMap(m_pIXCommon->GetFieldInfoByID(static_cast<unsigned short>(nFieldID & 0xFFFF)), nEncoding,
                        false);
}

std::optional<QString> IXCommon::GetErrInfo(uint64_t nEncoding)
{
    char text[kTextRoom] = {};
    if (!m_pIXCommon || !m_pIXCommon->GetErrmsg(text, kTextRoom))
        return std::nullopt;
    // Decode is used here and in the next two getters, so an empty text comes back as an empty
    // string. Nothing means that the dataset refused or that the bytes did not decode.
    return Decode(text, nEncoding);
}

std::optional<QString> IXCommon::GetNextPageID(uint64_t nEncoding)
{
    char text[kTextRoom] = {};
    if (!m_pIXCommon || !m_pIXCommon->GetNextPageId(text, kTextRoom))
        return std::nullopt;
    return Decode(text, nEncoding);
}

std::optional<QString> IXCommon::GetCookies(uint64_t nEncoding)
{
    char text[kTextRoom] = {};
    if (!m_pIXCommon || !m_pIXCommon->GetCookies(text, kTextRoom))
        return std::nullopt;
    return Decode(text, nEncoding);
}

bool IXCommon::MoveToLine(uint64_t nRow)
{
    // A row beyond 32 bits is refused rather than narrowed; 0x100000001 would otherwise land on
    // row 1.
    return m_pIXCommon && nRow <= 0xFFFFFFFFu && m_pIXCommon->MoveToLine(static_cast<unsigned int>(nRow));
}

bool IXCommon::MoveToFirst()
{
    return MoveToLine(1);
}

bool IXCommon::MoveNext()
{
    return m_pIXCommon && m_pIXCommon->MoveNext();
}

// The dataset's own results are not looked at: the buffer starts as zeros, and if it is still
// empty after the read, there is no value. Callers must pass a wSize of at least 1 and a buffer of
// that many bytes.
std::optional<QString> IXCommon::ReadValue(int nForm, const QString& fieldName, int64_t nSelector, bool bSecure,
                                           uint64_t nEncoding, char* lpBuffer, unsigned short wSize)
{
    if (!m_pIXCommon)
        return std::nullopt;
    // Needed above all for the per-thread buffer, which still holds the previous value; without
    // this a failed read would return that old text.
    memset(lpBuffer, 0, wSize);
    const unsigned short low = static_cast<unsigned short>(nSelector & 0xFFFF);
    switch (nForm) {
    case kByName:
        m_pIXCommon->GetItemValueFromKey(Utf8Of(fieldName).constData(), lpBuffer, wSize, bSecure, IX_NOLINE);
        break;
    case kByID:
        // The search in field 50 uses the whole number, the direct read only its low 16 bits. For
        // 65586 it looks for "65586=" and then reads field 50.
        if (!GetExpandValue1(m_pIXCommon.get(), std::to_string(nSelector).c_str(), lpBuffer, wSize)) {
            memset(lpBuffer, 0, wSize);
            m_pIXCommon->GetItemValueFromID(low, lpBuffer, wSize, bSecure, IX_NOLINE);
        }
        break;
    default:
        m_pIXCommon->GetItemValue(low, lpBuffer, wSize, bSecure, IX_NOLINE);
        break;
    }
    lpBuffer[wSize - 1] = 0;
    return DecodeNonEmpty(lpBuffer, nEncoding);
}

std::optional<QString> IXCommon::ReadSized(int nForm, const QString& fieldName, int64_t nSelector, bool bSecure,
                                           uint64_t nEncoding, uint64_t nMaxRetSize)
{
    // Checked before the allocation and the narrowing below, where 65536 would turn into a size of
    // 0.
    if (!SizeInRange(nMaxRetSize) || !m_pIXCommon)
        return std::nullopt;
    std::vector<char> buffer(nMaxRetSize);
    return ReadValue(nForm, fieldName, nSelector, bSecure, nEncoding, buffer.data(),
                     static_cast<unsigned short>(nMaxRetSize));
}

std::optional<QString> IXCommon::GetItemValue(const QString& fieldName, bool bSecure, uint64_t nEncoding,
                                              uint64_t nMaxRetSize)
{
    return ReadSized(kByName, fieldName, 0, bSecure, nEncoding, nMaxRetSize);
}

std::optional<QString> IXCommon::GetItemValue2(int64_t nFieldID, bool bSecure, uint64_t nEncoding,
                                               uint64_t nMaxRetSize)
{
    return ReadSized(kByID, QString(), nFieldID, bSecure, nEncoding, nMaxRetSize);
}

std::optional<QString> IXCommon::GetItemValue3(int64_t nColumn, bool bSecure, uint64_t nEncoding,
                                               uint64_t nMaxRetSize)
{
    return ReadSized(kByColumn, QString(), nColumn, bSecure, nEncoding, nMaxRetSize);
}

namespace {

// The buffer of the getters without a size: 64 KiB, handed 65535 bytes of it. One per thread, so that two threads
// never share it.
char* SharedValueBuffer()
{
    // Each _st call overwrites it, which does no harm to earlier results because ReadValue returns
    // a decoded copy.
    thread_local std::vector<char> buffer(65536);
    return buffer.data();
}

} // namespace

std::optional<QString> IXCommon::GetItemValue_st(const QString& fieldName, bool bSecure, uint64_t nEncoding)
{
    // 65535 and not the full 65536, which would become 0 as an unsigned short and put the final
    // terminator in front of the buffer.
    return ReadValue(kByName, fieldName, 0, bSecure, nEncoding, SharedValueBuffer(), 65535);
}

std::optional<QString> IXCommon::GetItemValue2_st(int64_t nFieldID, bool bSecure, uint64_t nEncoding)
{
    return ReadValue(kByID, QString(), nFieldID, bSecure, nEncoding, SharedValueBuffer(), 65535);
}

std::optional<QString> IXCommon::GetItemValue3_st(int64_t nColumn, bool bSecure, uint64_t nEncoding)
{
    return ReadValue(kByColumn, QString(), nColumn, bSecure, nEncoding, SharedValueBuffer(), 65535);
}

int64_t IXCommon::GetStructID()
{
    // Reads the leading digits of the struct name and keeps 16 bits: "65537" gives 1, and a name
    // that does not start with a number gives 0.
    return m_pIXCommon ? static_cast<unsigned short>(atol(m_pIXCommon->GetStructName())) : -1;
}

std::optional<QString> IXCommon::GetStructStrID(uint64_t nEncoding)
{
    if (!m_pIXCommon)
        return std::nullopt;
    return DecodeNonEmpty(m_pIXCommon->GetStructName(), nEncoding);
}

bool IXCommon::ModifyPkgOpt(uint32_t dwAdd, uint32_t dwRemove)
{
    return m_pIXCommon && m_pIXCommon->ModifyPkgOpt(dwAdd, dwRemove);
}

int64_t IXCommon::GetPkgOpt()
{
    // Only bits 8 to 15 are reported, so an option value of 0x0123 reads as 0x0100.
    return m_pIXCommon ? int64_t(m_pIXCommon->GetPkgOpt() & 0xFF00) : -1;
}

std::optional<QString> IXCommon::GetJsonMIXStr(const QString& ixText)
{
    return ConvertRequest(Utf8Of(ixText), false);
}

std::optional<QString> IXCommon::GetJsonStr(const QString& ixText)
{
    IXCommon wrapper;
    wrapper.ReadInit(QStringLiteral("0"), ixText);
    return GetJsonStrFromIXCommon(&wrapper, IXEncodingUTF8);
}

std::optional<QString> IXCommon::GetJsonStrHttp5XStr(const QString& zedirText)
{
    IXCommon wrapper;
    wrapper.ReadInitHttp5X(QStringLiteral("0"), zedirText);
    return GetJsonStrFromIXCommon(&wrapper, IXEncodingUTF8);
}

// Gives nothing only for a null wrapper. With a non-zero return number the document is just the
// head and two empty arrays, and the head carries the error text. Reading the rows moves the
// caller's wrapper, which is not put back on its earlier row.
std::optional<QString> IXCommon::GetJsonStrFromIXCommon(IXCommon* pWrapper, uint64_t nEncoding)
{
    if (!pWrapper)
        return std::nullopt;
    const int64_t columns = pWrapper->GetFieldNum();
    const int64_t rows = pWrapper->GetTotalReturn();
    const int64_t code = pWrapper->GetReturnNo();
    QJsonArray keys;
    QJsonArray infos;
    QJsonArray rowArrays;
    if (code == 0) {
        for (int64_t i = 0; i < columns; ++i) {
            QString key = DecodedOrEmpty(pWrapper->GetFieldKeyAt(i, nEncoding));
            if (key.isEmpty()) {
                const std::optional<QVariantMap> info = pWrapper->GetFieldInfoAt(i, nEncoding);
                // An unnamed column with field id 120 gets the key "F120". The id comes from the
                // field info, or from the column lookup when there is no info.
                key = QStringLiteral("F") +
                      (info ? info->value(QStringLiteral("FieldID")).toString()
                            : QString::number(pWrapper->GetFieldIDAt(i)));
            }
            keys.append(key);
        }
        for (int64_t i = 0; i < columns; ++i) {
            const std::optional<QVariantMap> info = pWrapper->GetFieldInfoAt(i, nEncoding);
            // A column without info is left out, so this list can be shorter than the keys and
            // positions in the two need not match.
            if (!info || info->isEmpty())
                continue;
            auto number = [&](const char* name) { return info->value(QLatin1String(name)).toString(); };
            infos.append(QJsonArray{QStringLiteral("0"), number("FieldID"),
                                    WithBreaks(info->value(QStringLiteral("FieldName")).toString()), number("DataType"),
                                    QString(""), QStringLiteral("0"), number("Showflag"), QString("")});
        }
        // Rows as far as the answer holds them, even when its count says more.
        bool there = pWrapper->MoveToFirst();
        for (int64_t r = 0; r < rows && there; ++r) {
            QJsonArray row;
            // Each cell is read into 4096 bytes, its zero included, so a longer value is not shown
            // in full.
            for (int64_t i = 0; i < columns; ++i)
                row.append(DecodedOrEmpty(pWrapper->GetItemValue3(i, false, nEncoding, 4096)));
            rowArrays.append(row);
            there = pWrapper->MoveNext();
        }
    }
    const QString error = DecodedOrEmpty(pWrapper->GetErrInfo(nEncoding));
    // The third entry counts the rows actually collected, which may be fewer than the answer's own
    // count.
    QJsonArray top{QJsonArray{QString::number(code), error, QString::number(rowArrays.size()), QString(""), error},
                   keys, infos};
    for (const QJsonValue& row : rowArrays)
        top.append(row);
    QByteArray text = QJsonDocument(top).toJson(QJsonDocument::Indented);
    text.replace("\n", "");
    qCDebug(lcIx, "IXCommon: JSON answer, return %lld, %lld rows, %lld bytes", static_cast<long long>(code),
          static_cast<long long>(rowArrays.size()), static_cast<long long>(text.size()));
    return QString::fromUtf8(text);
}

std::optional<QString> IXCommon::GetIXFromJsonStr(const QString& structName, const QString& jsonText)
{
    const QJsonDocument document = QJsonDocument::fromJson(jsonText.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    IXCommon wrapper;
    // The results of the building steps are not checked one by one; GetIXStr at the end gives
    // nothing if the dataset holds a fatal error or the text does not fit in 8192 bytes with its
    // zero.
    wrapper.WriteInit(structName, 8192);
    const QJsonObject object = document.object();
    // QJsonObject keeps its members sorted by key, so fields are set in that order and not as
    // written: {"b":1,"a":2} sets a first.
    for (auto it = object.begin(); it != object.end(); ++it)
        wrapper.SetItemValue(it.key(), JsonMemberText(it.value()), false);
    wrapper.AddEOL();
    wrapper.SetEOR();
    return wrapper.GetIXStr(IXEncodingUTF8);
}

QString IXCommon::UpdateVersionFormat(const QString& version)
{
    // In the header's example 67378 is 1 * 65536 + 7 * 256 + 50. The cast to int makes values from
    // 2^31 upwards print as negative numbers.
    return QString::number(static_cast<int>(VersionString2Dword(Utf8Of(version).constData())));
}

QString IXCommon::UpdateVersionDwordStringFormat(const QString& number)
{
    char text[256] = {};
    // A negative number, as the function above can print, wraps back to the same DWORD here. Text
    // that does not start with a number counts as 0.
    VersionDwordString(static_cast<DWORD>(atol(Utf8Of(number).constData())), text, sizeof(text));
    return QString::fromUtf8(text);
}
