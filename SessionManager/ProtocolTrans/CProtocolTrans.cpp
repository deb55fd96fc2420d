/*
 * Turns JSON requests into fixed binary records and answer records back into JSON, with field
 * offsets written out for each function number. PrepareRedirectRequest parses the text, settles
 * the function and calls Json2Struct, which checks and zeroes the buffer before RecordWriter
 * places the fields. Struct2Json goes the other way through RecordReader, whose length checks also
 * guard the items PutList walks. Requests begin with the 16-bit function number and the answers
 * read here do not, so setcode of 4612 sits at 2 in the request and at 0 in the answer.
 */
#include "SessionManager/ProtocolTrans/CProtocolTrans.h"

#include "SessionManager/Base/CoreLog.h"
#include "ix/IXJsonMix.h"

#include <cstdint>
#include <cstring>
#include <string>

using namespace JsonApi;

namespace {

// Whole record lengths in bytes, including tail bytes that no field fills: the last field of 4630
// is the byte at 44, yet the record is 74 long and the rest stays zero.
constexpr unsigned kF10CfgReq = 14;
constexpr unsigned kF10TxtReq = 104;
constexpr unsigned kInfoTitleReq = 74;
constexpr unsigned kFileReq = 114;
constexpr unsigned kXmlBlockReq = 49;

// Writes the fields of one request record into a zeroed output.
class RecordWriter {
public:
    // Offsets are not checked here, so the buffer must already hold the whole record, zeroed, as
    // Json2Struct arranges before it makes a writer.
    RecordWriter(CJsonItemRef json, unsigned char* lpOut) : m_json(json.m_hVariant), m_out(lpOut) {}

    template <typename T>
    void Number(unsigned nOffset, const char* lpszKey)
    {
        IXJsonRef item = Item(lpszKey);
        // The cast keeps only the low bits of a number too large for the field: 65537 written as
        // int16_t becomes 1.
        T value = static_cast<T>(item.HasValue() ? JsonVariantGetIntegerValue(item.Get()) : 0);
        std::memcpy(m_out + nOffset, &value, sizeof(T));
    }
    void Text(unsigned nOffset, unsigned nWidth, const char* lpszKey)
    {
        IXJsonRef item = Item(lpszKey);
        if (!item.HasValue())
            return;
        const char* text = JsonVariantGetStringValue(item.Get(), true);
        // At most nWidth - 1 bytes are copied and the zero already in the buffer ends the text, so
        // an 8-byte code field takes 7 bytes. nWidth must be at least 1, or the subtraction wraps.
        size_t length = strnlen(text, nWidth - 1);
        std::memcpy(m_out + nOffset, text, length);
    }

private:
    IXJsonRef Item(const char* lpszKey) const
    {
        // JSON that is not an object, such as an array, gives an empty item for every key, so the
        // record is still built but holds only its function number.
        if (!m_json || JsonVariantGetType(m_json) != JT_OBJECT)
            return IXJsonRef();
        return IXJsonRef(JsonVariantChildByName(m_json, lpszKey, false));
    }
    __JSONVARIANT* m_json;
    unsigned char* m_out;
};

// Reads the fields of one answer record, never past its length, into a JSON object.
class RecordReader {
public:
    RecordReader(const void* lpRecord, unsigned nLength)
        : m_data(static_cast<const unsigned char*>(lpRecord)), m_length(lpRecord ? nLength : 0)
    {
    }
    // Comparing the width with what is left, instead of adding offset and width, avoids unsigned
    // wrap-around, and the first test keeps the subtraction from going below zero. With 10 bytes,
    // offset 8 and width 4 fail because only 2 remain.
    bool Has(unsigned nOffset, unsigned nWidth) const { return nOffset <= m_length && nWidth <= m_length - nOffset; }

    // A signed integer of 1, 2 or 4 bytes, sign-extended; false when it is not all there.
    bool Int(unsigned nOffset, unsigned nWidth, int& value) const
    {
        if (!Has(nOffset, nWidth))
            return false;
        if (nWidth == 1) {
            value = static_cast<int8_t>(m_data[nOffset]);
        } else if (nWidth == 2) {
            int16_t v;
            std::memcpy(&v, m_data + nOffset, 2);
            value = v;
        } else {
            int32_t v;
            std::memcpy(&v, m_data + nOffset, 4);
            value = v;
        }
        return true;
    }
    void PutInt(__JSONVARIANT* hObject, const char* lpszKey, unsigned nOffset, unsigned nWidth) const
    {
        int value;
        if (Int(nOffset, nWidth, value))
            Put(hObject, lpszKey, JsonVariantNewInteger(value));
    }
    // Text of a field up to its zero byte (nWidth 0: up to the end of the record).
    void PutText(__JSONVARIANT* hObject, const char* lpszKey, unsigned nOffset, unsigned nWidth) const
    {
        // An offset equal to the length passes: a 4612 answer of exactly 12 bytes gets an empty
        // buf, while a shorter one gets no buf key.
        if (nOffset > m_length)
            return;
        unsigned room = m_length - nOffset;
        if (nWidth && nWidth < room)
            room = nWidth;
        if (nWidth && !Has(nOffset, nWidth))
            return; // a fixed field that is not all there
        const char* text = reinterpret_cast<const char*>(m_data + nOffset);
        Put(hObject, lpszKey, JsonVariantNewStringN(text, static_cast<int>(strnlen(text, room))));
    }
    static void Put(__JSONVARIANT* hObject, const char* lpszKey, __JSONVARIANT* hValue)
    {
        IXJsonRef value(hValue);
        JsonVariantChildSetByName(hObject, lpszKey, value.Get());
    }

private:
    const unsigned char* m_data;
    unsigned m_length;
};

// One field of a repeated item. The offset counts from the start of the item, not of the record;
// with text false the width must be 1, 2 or 4.
struct ListItemField {
    const char* key;
    unsigned offset;
    unsigned width;
    bool text;
};

// "list" with the items that lie wholly within the record; answers the number written.
int PutList(const RecordReader& reader, __JSONVARIANT* hObject, int nCount, unsigned nFirst, unsigned nItemSize,
            const ListItemField* pFields, int nFields)
{
    IXJsonRef list(JsonVariantNew(hObject, "list", JT_ARRAY));
    int written = 0;
    for (int i = 0; i < nCount; ++i) {
        unsigned at = nFirst + nItemSize * static_cast<unsigned>(i);
        // Items lie one after another, so the first that does not fit ends the walk. With a count
        // of 3, items of 372 bytes from offset 10 and a record of 800 bytes, those at 10 and 382
        // are written, the one at 754 is not, and the answer is 2.
        if (!reader.Has(at, nItemSize))
            break;
        IXJsonRef item(JsonVariantNew(list.Get(), nullptr, JT_OBJECT));
        for (int f = 0; f < nFields; ++f) {
            const ListItemField& field = pFields[f];
            if (field.text)
                reader.PutText(item.Get(), field.key, at + field.offset, field.width);
            else
                reader.PutInt(item.Get(), field.key, at + field.offset, field.width);
        }
        ++written;
    }
    return written;
}

bool Fits(unsigned dwSize, unsigned nRecord, const char* lpszCheck)
{
    if (dwSize >= nRecord)
        return true;
    CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "%s %s", lpszCheck, "Must be True");
    return false;
}

} // namespace

// Goes over the function number twice: first for the size and check text, then to write the
// fields. A new function needs a case in both, or its record would carry nothing but its number.
// On failure the buffer is left as it was.
int CProtocolTrans::Json2Struct(CJsonItemRef json, short nFunc, void* lpOut, unsigned dwSize)
{
    auto* out = static_cast<unsigned char*>(lpOut);
    unsigned size;
    const char* check;
    switch (nFunc) {
    case 4611: size = kF10CfgReq; check = "dwSize>=size_of(mp_f10cfg_req)"; break;
    case 4612: size = kF10TxtReq; check = "dwSize>=size_of(mp_f10txt_req)"; break;
    case 4630: size = kInfoTitleReq; check = "dwSize>=size_of(mp_infotitle_req)"; break;
    case 4631: size = kFileReq; check = "dwSize>=size_of(MP_FILE_REQ)"; break;
    case 4632: size = kXmlBlockReq; check = "dwSize>=size_of(MP_XMLBLOCK_REQ)"; break;
    default:
        CORE_LOG(XLOG_WARN, "错误协议 funcid=%d", nFunc);
        return -1;
    }
    if (!out || !Fits(dwSize, size, check))
        return -1;
    std::memset(out, 0, size);
    std::memcpy(out, &nFunc, sizeof(nFunc));
    RecordWriter w(json, out);
    switch (nFunc) {
    case 4611:
        w.Number<int16_t>(2, "setcode");
        w.Text(4, 8, "code");
        w.Number<int8_t>(12, "reserved");
        break;
    case 4612:
        w.Number<int16_t>(2, "setcode");
        w.Text(4, 8, "code");
        w.Text(12, 80, "sFilePath");
        w.Number<int32_t>(92, "nOffset");
        w.Number<int32_t>(96, "nLength");
        w.Number<int16_t>(100, "whichjbm");
        w.Number<int8_t>(102, "reserved");
        break;
    case 4630:
        w.Number<int8_t>(2, "search_type");
        w.Number<int32_t>(3, "from_order");
        w.Number<int16_t>(7, "wantnum");
        w.Number<int16_t>(9, "setcode");
        w.Text(11, 22, "code");
        w.Text(33, 11, "fl_str");
        w.Number<int8_t>(44, "type_id");
        break;
    case 4631:
        w.Number<int32_t>(2, "flag");
        w.Number<int32_t>(6, "pos");
        w.Number<int32_t>(10, "wantlen");
        w.Text(14, 100, "filename");
        break;
    case 4632:
        w.Number<int16_t>(2, "setcode");
        w.Text(4, 22, "code");
        w.Number<int8_t>(26, "blocktype");
        w.Number<int8_t>(27, "blockstyle");
        w.Text(28, 19, "blockid");
        break;
    }
    return static_cast<int>(size);
}

// A short or null record is not an error: the answer is still 0 with the keys that fit, so a
// caller has to look for the keys it needs.
int CProtocolTrans::Struct2Json(short nFunc, const void* lpRecord, unsigned nLength, CJsonItemRef json)
{
    __JSONVARIANT* obj = json.m_hVariant;
    if (nFunc != 4611 && nFunc != 4612 && nFunc != 4630 && nFunc != 4631 && nFunc != 4632) {
        CORE_LOG(XLOG_WARN, "错误协议 FuncID=%d", nFunc);
        return -1;
    }
    if (!obj)
        return -1;
    RecordReader r(lpRecord, nLength);
    switch (nFunc) {
    case 4611: {
        static const ListItemField fields[] = {
            {"sTitle", 0, 12, true}, {"sFilePath", 12, 80, true}, {"nOffset", 92, 4, false}, {"nLength", 96, 4, false}};
        int n = 0;
        r.Int(0, 2, n);
        RecordReader::Put(obj, "titlenum", JsonVariantNewInteger(0)); // first, then the count listed
        int written = PutList(r, obj, n, 2, 100, fields, 4);
        RecordReader::Put(obj, "titlenum", JsonVariantNewInteger(written));
        break;
    }
    case 4612:
        r.PutInt(obj, "setcode", 0, 2);
        r.PutText(obj, "code", 2, 8);
        r.PutInt(obj, "num", 10, 2);
        // The text runs to its first zero byte or to the end of the record; num is passed on as a
        // key and does not limit it.
        r.PutText(obj, "buf", 12, 0);
        break;
    case 4630: {
        // Offsets within the 372-byte item: byte 134 is skipped, and info_url closes the item at
        // 171 + 201 = 372.
        static const ListItemField fields[] = {
            {"rec_id", 0, 4, false},     {"time_ymd", 4, 4, false},    {"time_hms", 8, 4, false},
            {"title", 12, 121, true},    {"delflag", 133, 1, false},   {"unused", 135, 2, true},
            {"show_id", 137, 1, false},  {"proc_id", 138, 1, false},   {"info_src", 139, 31, true},
            {"info_format", 170, 1, false}, {"info_url", 171, 201, true}};
        r.PutInt(obj, "totalnum", 0, 4);
        r.PutInt(obj, "from_order", 4, 4);
        int n = 0;
        r.Int(8, 2, n);
        RecordReader::Put(obj, "titlenum", JsonVariantNewInteger(0));
        int written = PutList(r, obj, n, 10, 372, fields, 11);
        RecordReader::Put(obj, "titlenum", JsonVariantNewInteger(written));
        break;
    }
    case 4631:
        r.PutInt(obj, "flag", 0, 4);
        r.PutInt(obj, "num", 4, 4);
        r.PutText(obj, "buf", 8, 0);
        break;
    case 4632:
        r.PutInt(obj, "blocktype", 0, 1);
        r.PutInt(obj, "blockstyle", 1, 1);
        r.PutText(obj, "blockid", 2, 21);
        r.PutInt(obj, "num", 23, 4);
        r.PutText(obj, "buf", 27, 0);
        break;
    }
    return 0;
}

int PrepareRedirectRequest(int nFunc, const char* lpszJson, unsigned char* lpBuffer, unsigned nSize, int& nFuncOut)
{
    nFuncOut = nFunc;
    IXJsonRef json(lpszJson ? JsonVariantFromBuffer(lpszJson, 936, 936) : nullptr);
    if (!json.HasValue()) {
        CORE_LOG(XLOG_WARN, "Json数据解析失败(%s)", lpszJson ? lpszJson : "");
        return -1;
    }
    if (nFunc == 0)
        nFuncOut = static_cast<int16_t>(JsonVariantGetIntegerValue(json.Member("req").Get()));
    CProtocolTrans trans;
    int length = trans.Json2Struct(CJsonItemRef{json.Get()}, static_cast<short>(nFuncOut), lpBuffer, nSize);
    if (length < 0)
        CORE_LOG(XLOG_WARN, "数据转换失败");
    return length;
}
