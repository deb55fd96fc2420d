// XMLMIX conversion of a dataset: written with the XML document, read through a settings profile into the JSON
// lists that the field-list builders take.
#include "ix/CIXCommon.h"

#include "ix/IXJsonMix.h"
#include "ix/ixlib.h"
#include "litexml/xml.h"
#include "litexml/xmlprofile.h"
#include "rorezavo/clibdebug.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A child element added after the children its parent already has.
__HXMLNODE AddElement(CXML& xml, __HXMLNODE hParent, const char* lpszName, UINT nKind)
{
    return xml.CreateXmlNode(hParent, lpszName, nKind, XMLCREATE_ALWAYS);
}

void SetNumber(CXML& xml, __HXMLNODE hNode, const char* lpszName, long nValue)
{
    xml.SetXmlAttribValue(hNode, lpszName, std::to_string(nValue).c_str());
}

// An attribute read into a buffer of the given size, so at most nSize - 1 bytes of it.
std::string Attribute(CXMLProfileSection& section, const char* lpszName, int nSize)
{
    std::vector<char> buffer(static_cast<size_t>(nSize));
    // A missing attribute gives the empty default, which atol later turns into 0. The size also
    // limits numbers: size 4 leaves room for three characters.
    section.ReadAttrib(lpszName, buffer.data(), nSize, "");
    return buffer.data();
}

// Calls fn for each child named lpszChild of the element lpszList below a section, in document order.
template <class Fn>
void ForEachChild(CXMLProfileSection parent, const char* lpszList, const char* lpszChild, Fn fn)
{
    CXMLProfileSection list = parent.GetSection(lpszList, 0);
    // A missing list means no calls and is no error, so optional parts of the document need no
    // test by the caller.
    if (!list.IsValid())
        return;
    CXMLProfileEnumerator children = list.GetEnumerator(lpszChild, -1);
    for (POSITION pos = children.GetPosition(); pos;) {
        CXMLProfileSection child = children.GetNext(pos);
        // When fn returns false the walk stops, but the caller is not told. Callers that can fail
        // keep their own flag for it.
        if (!fn(child))
            return;
    }
}

void AddJsonString(__JSONVARIANT* hList, const std::string& text)
{
    IXJsonRef item(JsonApi::JsonVariantNewString(text.c_str()));
    JsonApi::JsonVariantChildAdd(hList, item.Get());
}

void AddJsonNumber(__JSONVARIANT* hList, long nValue)
{
    IXJsonRef item(JsonApi::JsonVariantNewInteger64(nValue));
    JsonApi::JsonVariantChildAdd(hList, item.Get());
}

} // namespace

bool CIXCommon::SaveToXMLMIX(bool bRequest, const char* lpszName, char* lpszOutput, unsigned int& nSize)
{
    (void)lpszName;
    // The row count serves both as RecNum in the header and as the limit of the row loop.
    const unsigned int rows = MixRowCount();
    MixCheckFieldInfos();
    const bool infos = m_dwPkgOpt & IXPKGOPT_FIELDINFOS;
    CXML xml("Root", 936);
    const __HXMLNODE root = xml.GetRoot();
    // An answer has a Header with the values of its return line, a request only a Struct with the
    // structure name. LoadFromXMLMIX must be called with the same bRequest to find them.
    if (!bRequest) {
        const MixHead head = MixReadHead();
        const __HXMLNODE header = AddElement(xml, root, "Header", XMLNODE_EMPTY);
        SetNumber(xml, header, "ErrNo", head.nReturnNo);
        xml.SetXmlAttribValue(header, "ErrInfo", head.strError.c_str());
        SetNumber(xml, header, "RecNum", static_cast<long>(rows));
        xml.SetXmlAttribValue(header, "Cookie", head.strCookies.c_str());
        xml.SetXmlAttribValue(header, "PageId", head.strPageId.c_str());
    } else {
        const __HXMLNODE header = AddElement(xml, root, "Struct", XMLNODE_EMPTY);
        xml.SetXmlAttribValue(header, "ID", m_szStructName);
    }
    const __HXMLNODE sequence = AddElement(xml, root, "FieldSeqs", XMLNODE_ELEMENT);
    // FieldSeqs is written for every dataset, FieldInfos only when the dataset carries infos. The
    // loader chooses its field builder by whether it finds any FieldInfo records.
    const __HXMLNODE records = infos ? AddElement(xml, root, "FieldInfos", XMLNODE_ELEMENT) : nullptr;
    for (unsigned short e = 0; e < m_wFieldNum; ++e) {
        const char* key = GetFieldKeyAt(e);
        const __HXMLNODE seq = AddElement(xml, sequence, "FieldSeq", XMLNODE_EMPTY);
        // A field without a key still gets its FieldSeq element, so the number and order of the
        // fields survive. The loader reads the absent attribute as an empty key.
        if (key && *key)
            xml.SetXmlAttribValue(seq, "Key", key);
        if (!infos)
            continue;
        const tagFIELDINFO* info = GetFieldInfoAt(e);
        // A bad info is reported but does not stop the export. If it is null, the ID comes from
        // the field refs and the other values are 0 or empty.
        if (!info || info->unused3 != 0)
            clibReportVerify(__FILE__, __LINE__, "pFieldInfo!=NULL && pFieldInfo->unused3 == 0");
        const __HXMLNODE record = AddElement(xml, records, "FieldInfo", XMLNODE_EMPTY);
        SetNumber(xml, record, "Seq", info ? info->FieldID : m_aFieldRefs[e].FieldID);
        xml.SetXmlAttribValue(record, "Key", key ? key : "");
        xml.SetXmlAttribValue(record, "Name", info ? IXFieldName(*info).text : "");
        SetNumber(xml, record, "DataType", info ? info->DataType : 0);
        SetNumber(xml, record, "DispFlag", info ? info->DispFlag : 0);
        SetNumber(xml, record, "ExpType", info ? info->ExpType : 0);
        SetNumber(xml, record, "ShowFlag", info ? info->Showflag : 0);
        SetNumber(xml, record, "CacheFlag", info ? info->Cacheflag : 0);
    }
    // Without rows the Rows element is left out, which the loader takes as an empty list.
    if (rows > 0) {
        const __HXMLNODE rowList = AddElement(xml, root, "Rows", XMLNODE_ELEMENT);
        // The loader reads each value into the same size, so what fits here, up to 2047 bytes,
        // also fits there.
        char value[2048];
        for (unsigned int r = 0; r < rows; ++r) {
            const __HXMLNODE row = AddElement(xml, rowList, "Row", XMLNODE_ELEMENT);
            if (!row) {
                clibReportVerify(__FILE__, __LINE__, "hRow!=NULL");
                continue;
            }
            const __HXMLNODE cells = AddElement(xml, row, bRequest ? "Fields" : "FieldValues", XMLNODE_ELEMENT);
            // Sets the row from which GetItemValueFromKey reads the cells below.
            MixSeekRow(r);
            for (unsigned short e = 0; e < m_wFieldNum; ++e) {
                const char* key = GetFieldKeyAt(e);
                value[0] = 0;
                // A field without a key or a readable value becomes an empty cell and is not
                // skipped. In an answer the cells have no names and are matched by position, so a
                // missing one would shift all that follow.
                if (!key || !GetItemValueFromKey(key, value, sizeof(value), false, IX_NOLINE))
                    value[0] = 0;
                const __HXMLNODE cell = AddElement(xml, cells, bRequest ? "Field" : "FieldValue", XMLNODE_ELEMENT);
                // Request cells carry their name because the loader sets them by name.
                if (bRequest && key)
                    xml.SetXmlAttribValue(cell, "Name", key);
                xml.SetXmlAttribValue(cell, "Value", value);
            }
        }
    }
    // The size is capped at 0x7FFFFFFF because the writer takes a signed int.
    int length = 0;
    // The writer cuts a text that does not fit and still says how long it is: that is a failure here.
    if (!lpszOutput || nSize == 0 ||
        !xml.SaveXmlMem(lpszOutput, static_cast<int>(nSize > 0x7FFFFFFFu ? 0x7FFFFFFFu : nSize), length, 936, 936) ||
        length < 0 || static_cast<unsigned int>(length) >= nSize)
        return ReportIXError("CIXCommon::SaveToXMLMIX:缓冲区不足");
    // nSize is the room on entry and the length of the text on success. A failed call leaves it as
    // it was.
    nSize = static_cast<unsigned int>(length);
    return true;
}

bool CIXCommon::LoadFromXMLMIX(bool bRequest, const char* lpszName, const char* lpszText, unsigned int nLength)
{
    // The old content goes first, so a load that fails does not leave the earlier dataset behind.
    ResetAll();
    CXML xml(nullptr, 936);
    // The length is passed as a signed int, so anything above 0x7FFFFFFF is refused before the
    // cast.
    if (!lpszText || nLength == 0 || nLength > 0x7FFFFFFFu || !xml.LoadXmlMem(lpszText, static_cast<int>(nLength), 936))
        return ReportIXError("CIXCommon::LoadFromXMLMIX:读取源缓冲区失败");
    CXMLProfile profile(&xml, true, 0);
    CXMLProfileSection top = profile.GetSection();

    IXJsonRef records(JsonApi::JsonVariantNew(nullptr, nullptr, JT_ARRAY));
    IXJsonRef keys(JsonApi::JsonVariantNew(nullptr, nullptr, JT_ARRAY));
    ForEachChild(top, "FieldInfos", "FieldInfo", [&](CXMLProfileSection& info) {
        // The new array is created under records. Its eight values are told apart by position
        // alone, so the order of the calls below must match what AddFieldInfosFromJson takes.
        IXJsonRef record(JsonApi::JsonVariantNew(records.Get(), nullptr, JT_ARRAY));
        AddJsonNumber(record.Get(), atol(Attribute(info, "Seq", 8).c_str()));
        AddJsonString(record.Get(), Attribute(info, "Key", 260));
        AddJsonString(record.Get(), Attribute(info, "Name", 260));
        AddJsonNumber(record.Get(), atol(Attribute(info, "DataType", 4).c_str()));
        AddJsonNumber(record.Get(), atol(Attribute(info, "DispFlag", 4).c_str()));
        // Only the low 16 bits are kept: 65537 becomes 1 and -1 becomes 65535.
        AddJsonNumber(record.Get(), atol(Attribute(info, "ExpType", 260).c_str()) & 0xFFFF);
        AddJsonNumber(record.Get(), atol(Attribute(info, "ShowFlag", 4).c_str()));
        AddJsonNumber(record.Get(), atol(Attribute(info, "CacheFlag", 4).c_str()));
        return true;
    });
    ForEachChild(top, "FieldSeqs", "FieldSeq", [&](CXMLProfileSection& seq) {
        AddJsonString(keys.Get(), Attribute(seq, "Key", 260));
        return true;
    });
    CJsonItemRef recordsRef{records.Get()};
    // This refers to the same list that the request branch may still fill from the first row, so
    // names added later are seen when addFields runs.
    CJsonItemRef keysRef{keys.Get()};
    auto addFields = [&] {
        // The choice is made when the lambda is called. With records the keys go along as a second
        // list, without them the keys alone define the fields.
        const bool ok =
            records.Count() > 0 ? AddFieldInfosFromJson(recordsRef, keysRef) : AddFieldKeysFromJson(keysRef);
        return ok || ReportIXError("CIXCommon::LoadFromXMLMIX:添加字段定义失败");
    };
    bool failed = false;
    // Notes the failure for the code after the walk, as ForEachChild returns nothing, and gives
    // false so that a row or cell lambda can stop with it.
    auto fail = [&](const char* lpszReason) {
        failed = true;
        ReportIXError("CIXCommon::LoadFromXMLMIX:%s", lpszReason);
        return false;
    };
    if (!bRequest) {
        // The structure has to exist before addFields, since AddFieldDynamic refuses fields until
        // it is created.
        if (!CreateStructAs(lpszName, nullptr, 0, 0, IXTODO_WRITE | IXTODO_AUTOBUFFER, 0xB22))
            return ReportIXError("CIXCommon::LoadFromXMLMIX:创建结构失败");
        CXMLProfileSection header = top.GetSection("Header", 0);
        // The return values are read now but written by MixFinishAnswer after the rows. RecNum is
        // taken from the document, not counted from its rows.
        MixHead head;
        head.nReturnNo = static_cast<int>(atol(Attribute(header, "ErrNo", 260).c_str()));
        head.strError = Attribute(header, "ErrInfo", 260);
        const int recNum = static_cast<int>(atol(Attribute(header, "RecNum", 260).c_str()));
        head.strCookies = Attribute(header, "Cookie", 260);
        head.strPageId = Attribute(header, "PageId", 260);
        if (!addFields())
            return false;
        ForEachChild(top, "Rows", "Row", [&](CXMLProfileSection& row) {
            bool ok = true;
            ForEachChild(row, "FieldValues", "FieldValue", [&](CXMLProfileSection& cell) {
                // Values are appended by position, so the cells must stand in field order. ok
                // belongs to the row lambda, which needs it after the inner walk has stopped.
                ok = AddItemValue(Attribute(cell, "Value", 2048).c_str(), false) || fail("添加字段失败");
                return ok;
            });
            // After a failed cell the line end is not written, and the false result also ends the
            // walk over the rows.
            return ok && (AddEOL() || fail("添加行结束符失败"));
        });
        if (failed || !MixFinishAnswer(head, recNum, "LoadFromXMLMIX"))
            return false;
    } else {
        CXMLProfileSection structure = top.GetSection("Struct", 0);
        std::string name = Attribute(structure, "ID", 260);
        // The name in the document wins over lpszName, which is only the fallback. A null lpszName
        // then gives an empty name.
        if (name.empty())
            name = lpszName ? lpszName : "";
        if (!CreateStructAs(name.c_str(), nullptr, 0, 0, IXTODO_WRITE | IXTODO_AUTOBUFFER, 0xB12))
            return ReportIXError("CIXCommon::LoadFromXMLMIX:创建结构失败");
        // Without FieldSeqs the field names come from the first row. Names that occur only in
        // later rows are not collected.
        if (keys.Count() == 0) {
            ForEachChild(top, "Rows", "Row", [&](CXMLProfileSection& row) {
                ForEachChild(row, "Fields", "Field", [&](CXMLProfileSection& field) {
                    AddJsonString(keys.Get(), Attribute(field, "Name", 260));
                    return true;
                });
                return false; // the first row only
            });
        }
        if (!addFields())
            return false;
        ForEachChild(top, "Rows", "Row", [&](CXMLProfileSection& row) {
            bool ok = true;
            ForEachChild(row, "Fields", "Field", [&](CXMLProfileSection& field) {
                // Request cells are set by name, so their order within a row does not matter.
                ok = SetItemValue(Attribute(field, "Name", 260).c_str(), Attribute(field, "Value", 2048).c_str(),
                                  false) ||
                     fail("设置字段失败");
                return ok;
            });
            return ok && (AddEOL() || fail("添加行结束符失败"));
        });
        if (failed)
            return false;
        // SetEOR puts the header and field-tag lines in front of the finished rows, and needs the
        // dataset still in write mode.
        if (!SetEOR())
            return ReportIXError("CIXCommon::LoadFromXMLMIX:添加请求结束符失败");
    }
    // Comes last, because CheckWritable refuses every write once the mode is no longer writing.
    // The error returns above do not reach it.
    SwitchToReading();
    return true;
}
