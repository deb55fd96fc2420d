// Loading a dictionary and a mapper from XML files with the library's small XML reader.
#include "ix/CIXDict.h"
#include "ix/CIXMiniXml.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

// Builds the dictionary and its mapper from XML documents. The dictionary import first collects
// type and alignment names, uses them to fill the field records, and then turns each session into
// a request and a response structure whose children refer to fields by name. The mapper load
// starts from a dictionary that is already in place: it derives renamed fields from built-in ones,
// works out new field orders, and stores the extension rules in three shared tables. Both stop at
// the first error, and what was registered up to then is not rolled back.
#define IXERR(...) CIXDict::ReportIXError(__FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr size_t kMaxTypes = 256;
constexpr size_t kMaxFields = 8192;
constexpr size_t kMaxStructs = 8192;
// Applies to one request or one response, not to the whole file.
constexpr size_t kMaxRefs = 1024;
constexpr size_t kMaxDerivations = 512;
// Matches the limit of 128 in RemapMappedStructInfo, which refuses a rule with a longer sequence.
// The same bound is used for the Field records of a rule.
constexpr size_t kMaxRuleFields = 128;

// Node names are compared by stored length and not by a terminating zero. Testing the lengths
// first keeps a prefix from matching, so a node called Map is not taken for Mapper. Case is
// ignored.
bool IsNamed(const tagTXMLNODE* pNode, const char* lpszName)
{
    return pNode->m_nKind != TXML_TEXT && strlen(lpszName) == pNode->m_nNameLength &&
           strncasecmp(pNode->m_lpszName, lpszName, pNode->m_nNameLength) == 0;
}

// The node at the path and its following siblings of that name (and, when bEmptyOnly, written as empty elements).
std::vector<tagTXMLNODE*> Siblings(const CIXMiniXml& xml, const char* lpszPath, const char* lpszName, bool bEmptyOnly)
{
    std::vector<tagTXMLNODE*> nodes;
    for (tagTXMLNODE* node = xml.FindXmlWithPath(lpszPath); node; node = node->m_pNext) {
        if (IsNamed(node, lpszName) && (!bEmptyOnly || node->m_nKind == TXML_EMPTY))
            nodes.push_back(node);
    }
    return nodes;
}

// The default applies when the attribute is absent. One that is present but not numeric gives 0,
// as atol does. Callers narrow the result themselves, so an id of 65537 stored in 16 bits becomes
// 1.
long Number(const CIXMiniXml& xml, tagTXMLNODE* pNode, const char* lpszName, long nDefault)
{
    const char* value = xml.GetXmlAttribValue(pNode, lpszName);
    return value ? atol(value) : nDefault;
}

// Copies at most 20 bytes. The array is cleared first, so byte 21 remains as the terminator, and a
// null text gives an empty name.
void CopyName(char (&target)[21], const char* lpszText)
{
    memset(target, 0, sizeof(target));
    if (lpszText)
        strncpy(target, lpszText, 20);
}

// Field ids separated by commas, blanks before each allowed.
std::vector<unsigned short> Sequence(const char* lpszText)
{
    std::vector<unsigned short> ids;
    for (const char* p = lpszText; p && *p;) {
        // atol skips leading blanks and stops at the comma. The text "3, 7,9" gives 3, 7, 9, while
        // "3,,7" gives 3, 0, 7 because the empty place reads as 0. A comma at the very end adds
        // nothing.
        ids.push_back(static_cast<unsigned short>(atol(p)));
        p = strchr(p, ',');
        if (p)
            ++p;
    }
    return ids;
}

// Links a type or alignment name used in the XML to the 8-bit number stored in a field record.
struct tagNAMEDID {
    std::string name;
    uint8_t id;
};

} // namespace

bool CIXDict::ImportFromXML(const char* lpszPath)
{
    m_wVersion = m_wBuildNo = 0;
    m_dwReserved = 0;
    ResetDictContent(true);
    CIXMiniXml xml;
    // The text names the file kind, not a particular reader: the one that failed is this library's own.
    if (!xml.LoadXml(lpszPath))
        return IXERR("CIXDict::ImportFromXML:装载XML文件失败");

    if (const char* version = xml.GetXmlValueWithPath("root/version")) {
        // M.mm in single precision: the fraction is truncated as the float holds it (1.05 gives minor 4).
        const float value = strtof(version, nullptr);
        const int major = static_cast<int>(value);
        const int minor = static_cast<int>((value - static_cast<float>(major)) * 100.0f);
        m_wVersion = static_cast<uint16_t>(((major & 0xFF) << 8) | (minor & 0xFF));
    }
    if (const char* build = xml.GetXmlValueWithPath("root/buildno"))
        m_wBuildNo = static_cast<uint16_t>(atol(build));

    // Serves both name tables. False means there are more than kMaxTypes entries; a missing list
    // is accepted and leaves the table empty.
    auto readNamedIds = [&](const char* path, const char* name, std::vector<tagNAMEDID>& out) {
        for (tagTXMLNODE* node : Siblings(xml, path, name, true)) {
            if (out.size() >= kMaxTypes)
                return false;
            const char* text = xml.GetXmlAttribValue(node, "name");
            out.push_back({text ? text : "", static_cast<uint8_t>(Number(xml, node, "id", 0))});
        }
        return true;
    };
    std::vector<tagNAMEDID> types;
    std::vector<tagNAMEDID> aligns;
    if (!readNamedIds("root/types/type", "type", types))
        return IXERR("CIXDict::ImportFromXML:定义的类型太多");
    if (!readNamedIds("root/aligns/align", "align", aligns))
        return IXERR("CIXDict::ImportFromXML:定义的对齐方式太多");
    // A missing or unknown name gives 0 without an error. Case is ignored, and the first entry of
    // that name wins.
    auto idOf = [](const std::vector<tagNAMEDID>& table, const char* name) -> uint8_t {
        if (!name)
            return 0;
        for (const tagNAMEDID& entry : table) {
            if (strcasecmp(entry.name.c_str(), name) == 0)
                return entry.id;
        }
        return 0;
    };

    // records and keys grow together, so keys[k] is the XML name of records[k]. The name serves
    // the session lookup below and is not stored in the dictionary; the visible field name comes
    // from desc.
    std::vector<tagFIELDINFO> records;
    std::vector<std::string> keys;
    for (tagTXMLNODE* node : Siblings(xml, "root/fields/field", "field", true)) {
        if (records.size() >= kMaxFields)
            return IXERR("CIXDict::ImportFromXML:字段数超过8192个");
        tagFIELDINFO record{};
        record.FieldID = static_cast<uint16_t>(Number(xml, node, "id", 0));
        CopyName(record.FieldName, xml.GetXmlAttribValue(node, "desc"));
        record.DataType = idOf(types, xml.GetXmlAttribValue(node, "type"));
        record.DispFlag = idOf(aligns, xml.GetXmlAttribValue(node, "align"));
        record.ExpType = static_cast<uint16_t>(Number(xml, node, "width", 0));
        record.Showflag = static_cast<uint8_t>(Number(xml, node, "hidden", 0));
        record.Cacheflag = static_cast<uint8_t>(Number(xml, node, "cache", 0));
        record.StructID = static_cast<uint16_t>(Number(xml, node, "structid", 0) & 0xFF);
        records.push_back(record);
        const char* key = xml.GetXmlAttribValue(node, "name");
        keys.emplace_back(key ? key : "");
    }
    if (!records.empty() && !RegisterFieldInfos(records.data(), static_cast<int>(records.size()), false))
        return IXERR("CIXDict::ImportFromXML:登记字段结构发生异常");

    const std::vector<tagTXMLNODE*> sessions = Siblings(xml, "root/sessions/session", "session", false);
    // Each session can produce two structures, so the limit of 8192 allows 4096 sessions.
    if (sessions.size() * 2 > kMaxStructs)
        return IXERR("CIXDict::ImportFromXML:结构数超过8192个");
    unsigned short structID = 4;
    for (tagTXMLNODE* session : sessions) {
        // A session written as an empty element is passed over and uses up no structure ids.
        if (session->m_nKind != TXML_ELEMENT)
            continue;
        for (const char* part : {"request", "response"}) {
            std::vector<tagFIELDREF> refs;
            tagTXMLNODE* holder = xml.FindXmlNode(session, part);
            for (tagTXMLNODE* child = holder ? holder->m_pChild : nullptr; child; child = child->m_pNext) {
                // The node name carries a length, so it is copied into a string to get the
                // terminator that strcasecmp needs.
                const std::string name(child->m_lpszName, child->m_nNameLength);
                uint16_t id = 0;
                // An id of 0 doubles as the mark for not found, so the search continues past a
                // matching field whose id is 0, and such a field cannot be referenced by a
                // session.
                for (size_t k = 0; k < keys.size() && id == 0; ++k) {
                    if (strcasecmp(keys[k].c_str(), name.c_str()) == 0)
                        id = records[k].FieldID;
                }
                if (id == 0)
                    return IXERR("CIXDict::ImportFromXML:至少有一个功能引用了不存在的字段ID");
                if (refs.size() >= kMaxRefs)
                    return IXERR("CIXDict::ImportFromXML:注册请求的字段集异常");
                refs.push_back(tagFIELDREF{0, id, 0});
            }
            // Requests take even ids from 4, each response the id after its request.
            if (!RegisterStructAndFields(structID, refs.empty() ? nullptr : refs.data(), static_cast<int>(refs.size()),
                                         false))
                return IXERR("CIXDict::ImportFromXML:注册请求的字段集异常");
            ++structID;
        }
    }
    return true;
}

// The dictionary must be loaded first, since every mapped field and order is checked against the
// built-in definitions. bMapping decides whether the lookups use the result.
bool CIXDict::LoadMapperFromFile(const char* lpszPath, bool bMapping)
{
    ResetMapperContent();
    // A null path is a way to clear the mapper, and it counts as success.
    if (!lpszPath)
        return true;
    CIXMiniXml xml;
    // As for the dictionary: the text names the file kind only.
    if (!xml.LoadXml(lpszPath))
        return IXERR("CIXDict::LoadMapperFromFile:装载XML文件失败");

    if (xml.FindXmlWithPath("/IXMapper/Compatible")) {
        // (structure id, new id, base id) of every derived field.
        std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> derivations;
        for (tagTXMLNODE* node : Siblings(xml, "/IXMapper/Compatible/NamesMapper/Mapper", "Mapper", true)) {
            const uint16_t structID = static_cast<uint16_t>(Number(xml, node, "StructID", 0));
            const uint16_t newID = static_cast<uint16_t>(Number(xml, node, "ID", 0));
            // Without DeriveFromID the field derives from itself, so the entry renames or hides an
            // existing field and keeps its id.
            const uint16_t baseID = static_cast<uint16_t>(Number(xml, node, "DeriveFromID", newID));
            const tagFIELDINFO* base = FindBuildinFieldInfo(structID, baseID);
            // A field not defined for the structure itself may still be a common one, held under
            // structure 0. If neither exists the entry is skipped without an error.
            if (!base && structID != 0)
                base = FindBuildinFieldInfo(0, baseID);
            if (!base)
                continue;
            if (newID != base->FieldID) {
                if (derivations.size() >= kMaxDerivations)
                    return IXERR("CIXDict::LoadMapperFromFile:基类定义字典数过多");
                derivations.emplace_back(structID, newID, baseID);
            }
            // Starts from the whole base record, so type, width and the other settings carry over,
            // and then replaces the two ids and whichever of Hidden and Name is given.
            tagFIELDINFO mapped = *base;
            mapped.FieldID = newID;
            mapped.StructID = structID;
            if (const char* hidden = xml.GetXmlAttribValue(node, "Hidden"))
                mapped.Showflag = static_cast<uint8_t>(atol(hidden));
            if (const char* name = xml.GetXmlAttribValue(node, "Name"))
                CopyName(mapped.FieldName, name);
            AppendMappedFieldInfo(&mapped);
        }
        for (tagTXMLNODE* node : Siblings(xml, "/IXMapper/Compatible/OrdersMapper/Mapper", "Mapper", true)) {
            const uint16_t structID = static_cast<uint16_t>(Number(xml, node, "ID", 0));
            const tagSTRUCTINFO* entry = FindBuildinStructInfo(structID);
            if (!entry)
                continue;
            if (entry->m_wFieldNum > 127)
                return IXERR("CIXDict::LoadMapperFromFile:字段数过多");
            // Marks which built-in positions are already placed, so that a field is listed once
            // and a duplicate id in the structure moves on to its next position.
            std::vector<bool> used(entry->m_wFieldNum, false);
            std::vector<unsigned short> ids;
            std::vector<unsigned short> idxs;
            for (unsigned short seqID : Sequence(xml.GetXmlAttribValue(node, "Seq"))) {
                uint16_t target = seqID;
                const std::tuple<uint16_t, uint16_t, uint16_t>* derived = nullptr;
                // A derivation for this very structure goes before one for structure 0. The first
                // loop runs to the end, so among several for the structure the last one counts;
                // the second loop stops at its first match.
                for (const auto& d : derivations) {
                    if (std::get<0>(d) == structID && std::get<1>(d) == seqID)
                        derived = &d;
                }
                for (size_t k = 0; k < derivations.size() && !derived; ++k) {
                    if (std::get<0>(derivations[k]) == 0 && std::get<1>(derivations[k]) == seqID)
                        derived = &derivations[k];
                }
                if (derived) {
                    target = std::get<2>(*derived);
                    if (!FindBuildinFieldInfo(structID, target) && !FindBuildinFieldInfo(0, target))
                        continue;
                }
                // The list stores the requested id but the position of the base field. Say the
                // structure has fields 10, 11, 12, field 200 derives from 10, and Seq is "11,200".
                // The ids become 11, 200, 12 and the indexes 1, 0, 2, the last pair being added by
                // the loop that follows.
                for (int k = 0; k < entry->m_wFieldNum; ++k) {
                    if (!used[static_cast<size_t>(k)] && entry->m_pFieldRefs[k].FieldID == target) {
                        used[static_cast<size_t>(k)] = true;
                        ids.push_back(seqID);
                        idxs.push_back(static_cast<unsigned short>(k));
                        break;
                    }
                }
            }
            const bool hideOther = Number(xml, node, "HideOther", 0) != 0;
            // Fields that Seq did not place follow in their built-in order.
            for (int k = 0; k < entry->m_wFieldNum; ++k) {
                if (used[static_cast<size_t>(k)])
                    continue;
                const uint16_t id = entry->m_pFieldRefs[k].FieldID;
                if (hideOther) {
                    const tagFIELDINFO* info = FindBuildinFieldInfo(structID, id);
                    if (!info || !info->Showflag)
                        continue;
                }
                ids.push_back(id);
                idxs.push_back(static_cast<unsigned short>(k));
            }
            AppendMappedStructInfo(structID, ids.data(), idxs.data(), static_cast<unsigned short>(ids.size()));
        }
    }

    if (xml.FindXmlWithPath("/IXMapper/Extensible")) {
        for (tagTXMLNODE* node : Siblings(xml, "/IXMapper/Extensible/Struct", "Struct", false)) {
            const uint16_t structID = static_cast<uint16_t>(Number(xml, node, "ID", 0));
            // One structure without a usable ID ends the whole load, as does an empty sequence
            // below. In the Compatible part, by contrast, unknown entries are skipped.
            if (structID == 0)
                return IXERR("CIXDict::LoadMapperFromFile:字段ID为0");
            std::vector<unsigned short> sequence;
            for (unsigned short id : Sequence(xml.GetXmlAttribValue(node, "Seq"))) {
                // Drops zeros, which also come from empty places in the list such as "3,,7".
                if (id == 0)
                    continue;
                if (sequence.size() >= kMaxRuleFields)
                    return IXERR("CIXDict::LoadMapperFromFile:字段数目过多");
                sequence.push_back(id);
            }
            if (sequence.empty())
                return IXERR("CIXDict::LoadMapperFromFile:字段数为0");
            std::vector<tagFIELDINFO> records;
            for (tagTXMLNODE* child = node->m_pChild; child; child = child->m_pNext) {
                // Takes only Field children written as empty elements; anything else inside the
                // Struct node is ignored.
                if (child->m_nKind != TXML_EMPTY || !IsNamed(child, "Field"))
                    continue;
                tagFIELDINFO record{};
                record.FieldID = static_cast<uint16_t>(Number(xml, child, "ID", 0));
                if (record.FieldID == 0)
                    return IXERR("CIXDict::LoadMapperFromFile:字段ID为0");
                if (records.size() >= kMaxRuleFields)
                    return IXERR("CIXDict::LoadMapperFromFile:字段数目过多");
                CopyName(record.FieldName, xml.GetXmlAttribValue(child, "Desc"));
                // Type and Align are plain numbers here, not names looked up in a table as in the
                // dictionary file. The defaults 10, 2 and 32 apply when the attribute is missing.
                // StructID remains 0 from the initialiser.
                record.DataType = static_cast<uint8_t>(Number(xml, child, "Type", 10));
                record.DispFlag = static_cast<uint8_t>(Number(xml, child, "Align", 2));
                record.ExpType = static_cast<uint16_t>(Number(xml, child, "Width", 32));
                record.Showflag = static_cast<uint8_t>(Number(xml, child, "Hidden", 0));
                record.Cacheflag = static_cast<uint8_t>(Number(xml, child, "Cache", 0));
                records.push_back(record);
            }
            // All rules share the two field tables, so a rule records where its own part starts,
            // which is the table size before anything is appended. If the first rule brings 3 ids
            // and 2 records, the second starts at 3 and 2.
            const tagEXTSTRUCT rule{structID, static_cast<uint32_t>(m_aExtFieldIDs.m_nCount),
                                    static_cast<uint32_t>(sequence.size()),
                                    static_cast<uint32_t>(m_aExtFieldInfos.m_nCount),
                                    static_cast<uint32_t>(records.size()),
                                    static_cast<uint8_t>(Number(xml, node, "HideOther", 0) != 0 ? 1 : 0)};
            // Room in all three tables is secured before the first append, so a failed allocation
            // cannot leave ids or records behind without the rule that refers to them.
            if (!m_aExtFieldIDs.Reserve(static_cast<int>(sequence.size())) ||
                !m_aExtFieldInfos.Reserve(static_cast<int>(records.size())) || !m_aExtStructs.Reserve(1))
                return IXERR("CIXDict::LoadMapperFromFile:分配内存失败");
            for (unsigned short id : sequence)
                m_aExtFieldIDs[m_aExtFieldIDs.m_nCount++] = id;
            for (const tagFIELDINFO& record : records)
                m_aExtFieldInfos[m_aExtFieldInfos.m_nCount++] = record;
            m_aExtStructs[m_aExtStructs.m_nCount++] = rule;
        }
    }
    // Set at the end of a complete load. With bMapping false the tables stay filled, but the
    // mapped lookups and RemapMappedStructInfo act as if there were none.
    m_bMapping = bMapping ? 1 : 0;
    return true;
}
