// JSONMIX conversion of a dataset, and the field-list builders that the JSON and XML forms share.
#include "ix/CIXCommon.h"

#include "ix/IXCodec.h"
#include "ix/IXJsonMix.h"
#include "ix/ixlib.h"
#include "litejson/json.h"
#include "rorezavo/clibdebug.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Capacity handed to GetItemValueFromID for one value. Both branches of SaveToJSONMIX read through
// a single buffer of this size.
constexpr unsigned short kValueRoom = 2048;
// Limit in bytes after the conversion to UTF-8, applied to the cells of an answer. It is checked
// again there because conversion lengthens text: a Chinese character of two bytes in code page 936
// takes three in UTF-8.
constexpr size_t kUtf8ValueMax = 2047;
// "未知错误" ("unknown error") in code page 936, the code page of the dataset's texts.
constexpr const char* kUnknownError = "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3";

// A UTF-8 text cut to at most nMax bytes without splitting a character, so that the JSON stays valid.
std::string CutUtf8(std::string text, size_t nMax)
{
    if (text.size() <= nMax)
        return text;
    size_t end = nMax;
    // text[end] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut
    // falls inside a character, so the end moves back to that character's lead byte and the whole
    // character goes. With two three-byte characters and nMax 4, text[4] is a continuation byte
    // and text[3] a lead byte, so 3 bytes remain.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// Creates the string directly under hParent, under lpszName in an object or with a null name in an
// array. The value goes over as a C string, so it ends at the first zero byte of the text.
void AddString(__JSONVARIANT* hParent, const char* lpszName, const std::string& text)
{
    IXJsonRef item(JsonApi::JsonVariantNew(hParent, lpszName, JT_STRING));
    if (item)
        JsonApi::JsonVariantSetValue(item.Get(), text.c_str());
}

void AddNumber(__JSONVARIANT* hParent, long long nValue)
{
    // The creator for integers takes no parent, unlike the one in AddString, so the item has to be
    // added to hParent in a second step.
    IXJsonRef item(JsonApi::JsonVariantNewInteger64(nValue));
    JsonApi::JsonVariantChildAdd(hParent, item.Get());
}

IXJsonRef NewContainer(__JSONVARIANT* hParent, const char* lpszName, enumJSONTYPE eType)
{
    return IXJsonRef(JsonApi::JsonVariantNew(hParent, lpszName, eType));
}

} // namespace

// The comparison ignores case, and a null name is not reserved. The loaders rely on this to keep
// the descriptive members of a request object out of the fields; a member without a name passes
// and is handled under an empty key.
bool IXIsReservedJsonName(const char* lpszName)
{
    return lpszName && (strcasecmp(lpszName, "@PRONAME") == 0 || strcasecmp(lpszName, "@FIELDSEQ") == 0 ||
                        strcasecmp(lpszName, "@FIELDINFO") == 0);
}

// The key is the field's own one only when the dataset carries field names and this key is not
// empty. Otherwise it is the decimal field number, so a field with ID 1241 gets the key "1241".
// wIndex is the logical index and must be below m_wFieldNum.
std::string CIXCommon::MixFieldKey(unsigned short wIndex) const
{
    const char* key = (m_dwPkgOpt & IXPKGOPT_FIELDNAMES) ? m_apFieldKeys[wIndex] : nullptr;
    if (key && *key)
        return key;
    return std::to_string(m_aFieldRefs[wIndex].FieldID);
}

unsigned int CIXCommon::MixRowCount() const
{
    return GetContentLineNum();
}

void CIXCommon::MixSeekRow(unsigned int nRow)
{
    HardSeekTo(nRow + HardLineNoOfContent());
}

void CIXCommon::MixCheckFieldInfos()
{
    // A mismatch is only reported and the conversion goes on, which is why AddFieldRecord accepts
    // a null info.
    if ((m_dwPkgOpt & IXPKGOPT_FIELDINFOS) && m_wFieldNum != static_cast<unsigned>(m_aFieldInfos.m_nCount))
        clibReportVerify("IXStdImplV2", __LINE__,
                         "(GetPkgOpt()&IXPKGOPT_FIELDINFOS)==0||m_wFieldNum==m_aFieldInfos.GetCount()");
}

// Collects the answer's status for the head array. A getter that fails leaves an empty text, so
// one unreadable part does not stop the others from being delivered.
CIXCommon::MixHead CIXCommon::MixReadHead()
{
    MixHead head;
    head.nReturnNo = GetReturnNo();
    char error[260] = {};
    if (!GetErrmsg(error, sizeof(error)))
        error[0] = 0;
    head.strError = error;
    // A negative return number stands for failure, so a reader of the JSON must not find it
    // without a message. A number of 0 or above keeps its empty text.
    if (head.nReturnNo < 0 && head.strError.empty())
        head.strError = kUnknownError;
    char cookies[260] = {};
    if (!GetCookies(cookies, sizeof(cookies)))
        cookies[0] = 0;
    head.strCookies = cookies;
    char page[64] = {};
    if (!GetNextPageId(page, sizeof(page)))
        page[0] = 0;
    // A leading P is taken off the page id, so "P12" is written as "12". An id without it goes out
    // as it is.
    head.strPageId = page[0] == 'P' ? page + 1 : page;
    return head;
}

bool CIXCommon::MixFinishAnswer(const MixHead& head, int nRecNum, const char* lpszOperation)
{
    // nRecNum comes from the caller and is not checked against the rows in the buffer.
    // lpszOperation only names the calling operation in the report.
    if (!SetReturn3(head.nReturnNo, head.strError.c_str(), nRecNum, head.strCookies.c_str(),
                    static_cast<int>(head.strCookies.size()), head.strPageId.c_str()))
        return ReportIXError("CIXCommon::%s:设置范围信息失败", lpszOperation);
    return true;
}

namespace {

// The eight-element record of a field as the mixed forms write it.
void AddFieldRecord(__JSONVARIANT* hList, const tagFIELDINFO* info, unsigned short wID, const std::string& key,
                    bool bUtf8)
{
    // The order of the elements is a contract with AddFieldInfosFromJson, which reads them by
    // position: 0 is the ID, 1 the key, 2 the name and 3 to 7 the numbers. Moving or inserting an
    // element here means changing the indexes there.
    IXJsonRef record = NewContainer(hList, nullptr, JT_ARRAY);
    // Without an info the record still gets its eight elements, with the ID from wID, an empty
    // name and zeros, so that positions and record count hold.
    const std::string name = info ? IXFieldName(*info).text : "";
    AddNumber(record.Get(), info ? info->FieldID : wID);
    AddString(record.Get(), nullptr, bUtf8 ? IXGbkToUtf8(key.data(), key.size()) : key);
    AddString(record.Get(), nullptr, bUtf8 ? IXGbkToUtf8(name.data(), name.size()) : name);
    AddNumber(record.Get(), info ? info->DataType : 0);
    AddNumber(record.Get(), info ? info->DispFlag : 0);
    AddNumber(record.Get(), info ? info->ExpType : 0);
    AddNumber(record.Get(), info ? info->Showflag : 0);
    AddNumber(record.Get(), info ? info->Cacheflag : 0);
}

} // namespace

// An answer becomes one array of head, keys, records and then one array of cells per row. A
// request becomes an array with one object per row, its values stored under the field keys.
// LoadFromJSONMIX reads both layouts back, so the two methods have to change together.
bool CIXCommon::SaveToJSONMIX(bool bRequest, const char* lpszName, TClibStr& strOutput)
{
    const unsigned int rows = MixRowCount();
    MixCheckFieldInfos();
    const bool infos = m_dwPkgOpt & IXPKGOPT_FIELDINFOS;
    const bool utf8 = m_dwPkgOpt & IXPKGOPT_UTF8;
    IXJsonRef root(JsonApi::JsonVariantNew(nullptr, nullptr, JT_ARRAY));
    std::vector<char> value(kValueRoom);
    // Reads from the row that MixSeekRow has made current, so the seek must come first. A value
    // that cannot be read becomes an empty text and is still written, since a skipped cell would
    // shift the later ones to the wrong keys.
    auto readValue = [&](unsigned short e) {
        value[0] = 0;
        if (!GetItemValueFromID(m_aFieldRefs[e].FieldID, value.data(), kValueRoom, false, IX_NOLINE))
            value[0] = 0;
        return std::string(value.data());
    };
    if (!bRequest) {
        // Only the mode bits are replaced, and the change outlives this call: the dataset stays in
        // reading mode afterwards.
        m_dwOpenMode = (m_dwOpenMode & ~static_cast<uint32_t>(IXTODO_MODE_MASK)) | IXTODO_READ;
        const MixHead head = MixReadHead();
        IXJsonRef headList = NewContainer(root.Get(), nullptr, JT_ARRAY);
        AddNumber(headList.Get(), head.nReturnNo);
        AddString(headList.Get(), nullptr, head.strError);
        AddNumber(headList.Get(), rows);
        AddString(headList.Get(), nullptr, head.strCookies);
        AddString(headList.Get(), nullptr, head.strPageId);
        IXJsonRef keys = NewContainer(root.Get(), nullptr, JT_ARRAY);
        // This array is created even when no records are written. It then stays empty, which keeps
        // the first row at element 3 and tells the loader to build the fields from the keys alone.
        IXJsonRef records = NewContainer(root.Get(), nullptr, JT_ARRAY);
        for (unsigned short e = 0; e < m_wFieldNum; ++e) {
            const std::string key = MixFieldKey(e);
            AddString(keys.Get(), nullptr, key);
            if (infos)
                AddFieldRecord(records.Get(), GetFieldInfoAt(e), m_aFieldRefs[e].FieldID, key, utf8);
        }
        for (unsigned int r = 0; r < rows; ++r) {
            MixSeekRow(r);
            IXJsonRef row = NewContainer(root.Get(), nullptr, JT_ARRAY);
            for (unsigned short e = 0; e < m_wFieldNum; ++e) {
                std::string text = readValue(e);
                // The conversion comes before the cut because the limit counts UTF-8 bytes;
                // cutting first could leave a text that outgrows it.
                if (utf8)
                    text = CutUtf8(IXGbkToUtf8(text.data(), text.size()), kUtf8ValueMax);
                AddString(row.Get(), nullptr, text);
            }
        }
    } else {
        for (unsigned int r = 0; r < rows; ++r) {
            IXJsonRef object = NewContainer(root.Get(), nullptr, JT_OBJECT);
            if (lpszName && *lpszName)
                AddString(object.Get(), "@PRONAME", lpszName);
            MixSeekRow(r);
            // Both lists are built without a parent while the values go into the object, and are
            // attached after the loop, so they come behind the field members.
            IXJsonRef sequence(JsonApi::JsonVariantNew(nullptr, "@FIELDSEQ", JT_ARRAY));
            IXJsonRef records(JsonApi::JsonVariantNew(nullptr, "@FIELDINFO", JT_ARRAY));
            for (unsigned short e = 0; e < m_wFieldNum; ++e) {
                const std::string key = MixFieldKey(e);
                AddString(object.Get(), key.c_str(), readValue(e));
                AddString(sequence.Get(), nullptr, key);
                if (infos)
                    AddFieldRecord(records.Get(), GetFieldInfoAt(e), m_aFieldRefs[e].FieldID, key, utf8);
            }
            JsonApi::JsonVariantChildAdd(object.Get(), sequence.Get());
            if (infos)
                JsonApi::JsonVariantChildAdd(object.Get(), records.Get());
        }
    }
    TClibStr text;
    JsonParserApi::JsonToString(root.Get(), true, text);
    strOutput = text;
    return true;
}

// nSize holds the capacity on entry and the text length without its zero byte on success. The
// capacity must exceed the length: a text of 10 bytes needs 11. On failure nSize and the output
// stay unchanged.
bool CIXCommon::SaveToJSONMIX(bool bRequest, const char* lpszName, char* lpszOutput, unsigned int& nSize)
{
    TClibStr text;
    SaveToJSONMIX(bRequest, lpszName, text);
    const unsigned int length = static_cast<unsigned int>(text.GetLength());
    if (!lpszOutput || nSize <= length)
        return ReportIXError("CIXCommon::SaveToJSONMIX:缓冲区不足");
    memcpy(lpszOutput, text.c_str(), length + 1);
    nSize = length;
    return true;
}

bool CIXCommon::LoadFromJSONMIX(bool bRequest, const char* lpszName, const char* lpszText, unsigned int nLength)
{
    // The old content goes before the new text is looked at, so a failed load does not bring the
    // previous dataset back.
    ResetAll();
    CJson document;
    if (!lpszText ||
        !document.LoadJsonMem(reinterpret_cast<const unsigned char*>(lpszText), static_cast<int>(nLength), 936, 936))
        return ReportIXError("CIXCommon::LoadFromJSONMIX:读取源缓冲区失败");
    // The document goes on holding its root, so the count is raised before the handle is given to
    // a reference object of its own.
    JsonApi::JsonVariantAddRef(document.root);
    const IXJsonRef root(document.root);
    if (!bRequest) {
        // The JSON is replayed through the writing methods into a buffer that grows by itself.
        // Fields must be added before values, and SwitchToReading at the end turns the result into
        // a readable dataset.
        if (!CreateStructAs(lpszName, nullptr, 0, 0, IXTODO_WRITE | IXTODO_AUTOBUFFER, 0xB22))
            return ReportIXError("CIXCommon::LoadFromJSONMIX:创建结构失败");
        const IXJsonRef headList = root.At(0);
        MixHead head;
        head.nReturnNo = static_cast<int>(atol(headList.At(0).Text().c_str()));
        head.strError = headList.At(1).Text();
        const int recNum = static_cast<int>(atol(headList.At(2).Text().c_str()));
        head.strCookies = headList.At(3).Text();
        head.strPageId = headList.At(4).Text();
        const IXJsonRef keys = root.At(1);
        const IXJsonRef records = root.At(2);
        CJsonItemRef keysRef{keys.Get()};
        CJsonItemRef recordsRef{records.Get()};
        // Filled records bring names and types along with the keys; an empty or absent array
        // leaves only the keys to define the fields.
        const bool fields =
            records.Count() > 0 ? AddFieldInfosFromJson(recordsRef, keysRef) : AddFieldKeysFromJson(keysRef);
        if (!fields)
            return ReportIXError("CIXCommon::LoadFromJSONMIX:添加字段定义失败");
        const int count = root.Count();
        // Elements 0 to 2 are head, keys and records. Cells are added by position, so their order
        // must be that of the fields defined above.
        for (int i = 3; i < count; ++i) {
            const IXJsonRef row = root.At(i);
            const int cells = row.Count();
            for (int c = 0; c < cells; ++c) {
                if (!AddItemValue(row.At(c).Text().c_str(), false))
                    return ReportIXError("CIXCommon::LoadFromJSONMIX:添加字段失败");
            }
            if (!AddEOL())
                return ReportIXError("CIXCommon::LoadFromJSONMIX:添加行结束符失败");
        }
        if (!MixFinishAnswer(head, recNum, "LoadFromJSONMIX"))
            return false;
    } else {
        // The first object alone defines the structure name and the fields for the whole request.
        // Later objects only supply values, which are matched by key and may come in a different
        // order.
        const IXJsonRef first = root.At(0);
        std::string name = lpszName ? lpszName : "";
        const IXJsonRef proName = first.Member("@PRONAME");
        // A name in the document wins over the one passed in; if it is absent or not a string, the
        // caller's name stays.
        if (proName && JsonApi::JsonVariantGetType(proName.Get()) == JT_STRING)
            name = proName.Text();
        if (!CreateStructAs(name.c_str(), nullptr, 0, 0, IXTODO_WRITE | IXTODO_AUTOBUFFER, 0xB12))
            return ReportIXError("CIXCommon::LoadFromJSONMIX:创建结构失败");
        const IXJsonRef records = first.Member("@FIELDINFO");
        const IXJsonRef sequence = first.Member("@FIELDSEQ");
        CJsonItemRef recordsRef{records.Get()};
        CJsonItemRef sequenceRef{sequence.Get()};
        CJsonItemRef firstRef{first.Get()};
        bool fields;
        // The richest description present is used: full records, then the key sequence, and as a
        // last resort the member names of the first object.
        if (records.HasValue())
            fields = AddFieldInfosFromJson(recordsRef, sequenceRef);
        else if (sequence.HasValue())
            fields = AddFieldKeysFromJson(sequenceRef);
        else
            fields = AddFieldAutoKeysFromJson(firstRef);
        if (!fields)
            return ReportIXError("CIXCommon::LoadFromJSONMIX:添加字段定义失败");
        const int count = root.Count();
        for (int i = 0; i < count; ++i) {
            const IXJsonRef row = root.At(i);
            POSITION pos = JsonApi::JsonVariantChildHead(row.Get());
            while (pos) {
                const IXJsonRef member(JsonApi::JsonVariantChildNext(row.Get(), pos));
                const char* key = member ? JsonApi::JsonVariantGetName(member.Get()) : nullptr;
                // ChildNext has already moved pos on, so skipping a reserved member cannot stall
                // the loop.
                if (!member || IXIsReservedJsonName(key))
                    continue;
                if (!SetItemValue(key ? key : "", member.Text().c_str(), false))
                    return ReportIXError("CIXCommon::LoadFromJSONMIX:设置字段失败");
            }
            if (!AddEOL())
                return ReportIXError("CIXCommon::LoadFromJSONMIX:添加行结束符失败");
        }
        if (!SetEOR())
            return ReportIXError("CIXCommon::LoadFromJSONMIX:添加请求结束符失败");
    }
    SwitchToReading();
    return true;
}

bool CIXCommon::AddFieldInfosFromJson(CJsonItemRef& records, CJsonItemRef& keys)
{
    // The option goes on before the first field is added, since the fields that follow carry an
    // info record.
    m_dwPkgOpt |= IXPKGOPT_FIELDINFOS;
    JsonApi::JsonVariantAddRef(records.m_hVariant);
    const IXJsonRef list(records.m_hVariant);
    JsonApi::JsonVariantAddRef(keys.m_hVariant);
    const IXJsonRef keyList(keys.m_hVariant);
    const int count = list.Count();
    for (int i = 0; i < count; ++i) {
        const IXJsonRef record = list.At(i);
        tagFIELDINFO info{};
        // The default ID is the position counted from 1, so a third record without an ID becomes
        // field 3. The value of element 0 replaces it when present.
        info.FieldID = static_cast<uint16_t>(i + 1);
        // An absent element leaves the member at its preset value; a present one is converted to
        // the member's own type, which narrows larger numbers.
        auto number = [&](int nIndex, auto& member) {
            const IXJsonRef element = record.At(nIndex);
            if (element.HasValue())
                member = static_cast<std::remove_reference_t<decltype(member)>>(atol(element.Text().c_str()));
        };
        number(0, info.FieldID);
        const IXJsonRef name = record.At(2);
        // The copy stops one byte short of the array, and info starts zeroed, so a name that is
        // too long is cut and still terminated.
        if (name.HasValue())
            strncpy(info.FieldName, name.Text().c_str(), sizeof(info.FieldName) - 1);
        number(3, info.DataType);
        number(4, info.DispFlag);
        number(5, info.ExpType);
        number(6, info.Showflag);
        number(7, info.Cacheflag);
        const IXJsonRef ownKey = record.At(1);
        // The key inside the record has priority; the separate key list, matched by index, fills
        // in for records that lack one.
        const std::string key = ownKey.HasValue() ? ownKey.Text() : keyList.At(i).Text();
        if (!AddFieldDynamic(info.FieldID, &info, key.c_str(), 0)) {
            ReportIXError("CIXCommon::AddField:添加字段失败");
            return ReportIXError("CIXCommon::AddFieldInfosFromJson:添加字段失败");
        }
    }
    return true;
}

bool CIXCommon::AddFieldKeysFromJson(CJsonItemRef& keys)
{
    JsonApi::JsonVariantAddRef(keys.m_hVariant);
    const IXJsonRef list(keys.m_hVariant);
    const int count = list.Count();
    for (int i = 0; i < count; ++i) {
        if (!AddField(list.At(i).Text().c_str()))
            return ReportIXError("CIXCommon::AddFieldKeysFromJson:添加字段失败");
    }
    return true;
}

// Takes the member names in the order of the object and ignores the values. That order becomes the
// field order, with reserved names left out.
bool CIXCommon::AddFieldAutoKeysFromJson(CJsonItemRef& object)
{
    POSITION pos = JsonApi::JsonVariantChildHead(object.m_hVariant);
    while (pos) {
        const IXJsonRef member(JsonApi::JsonVariantChildNext(object.m_hVariant, pos));
        const char* name = member ? JsonApi::JsonVariantGetName(member.Get()) : nullptr;
        if (!member || IXIsReservedJsonName(name))
            continue;
        if (!AddField(name ? name : ""))
            return ReportIXError("CIXCommon::AddFieldKeysFromJson:添加字段失败");
    }
    return true;
}
