// Conversions between XML text and JSON text over the XML documents and the variant tree.

#include "litejson/json.h"

#include "litexml/xmlpro.h"

#include <cstring>

namespace {

// Decides between object and string in NodeToMember. Text, comment and CDATA children do not
// count, so an element holding only those becomes a string.
bool HasElementChild(CXML& doc, __HXMLNODE hNode)
{
    for (__HXMLNODE c = doc.GetFirstChildXmlNode(hNode); c; c = doc.GetNextXmlNode(c)) {
        UINT nType = doc.GetXmlNodeType(c);
        if (nType == XMLNODE_EMPTY || nType == XMLNODE_ELEMENT)
            return true;
    }
    return false;
}

// Node N into object O: elements with element children become objects, the others strings of their text.
void NodeToMember(CXML& doc, __HXMLNODE hNode, __JSONVARIANT* hObject)
{
    const char* lpszName = doc.GetXmlNodeKey(hNode);
    if (!HasElementChild(doc, hNode)) {
        const char* lpszText = doc.GetXmlNodeValue(hNode);
        // An element without text gives a null value here and becomes an empty string member.
        __JSONVARIANT* hText = JsonApi::JsonVariantNewString(lpszText ? lpszText : "");
        JsonApi::JsonVariantChildSetByName(hObject, lpszName, hText);
        JsonApi::JsonVariantRelease(hText);
        return;
    }
    __JSONVARIANT* hEmpty = JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT);
    JsonApi::JsonVariantChildSetByName(hObject, lpszName, hEmpty);
    JsonApi::JsonVariantRelease(hEmpty);
    // The children are added to the member as found in hObject, since the reference to hEmpty has
    // been given up. If the lookup fails, the loop below does not run.
    __JSONVARIANT* hMember = JsonApi::JsonVariantChildByName(hObject, lpszName, false);
    for (__HXMLNODE c = doc.GetFirstChildXmlNode(hNode); c && hMember; c = doc.GetNextXmlNode(c)) {
        UINT nType = doc.GetXmlNodeType(c);
        if (nType != XMLNODE_COMMENT && nType != XMLNODE_CDATA)
            NodeToMember(doc, c, hMember);
    }
    JsonApi::JsonVariantRelease(hMember);
}

// Variant V into element E: object members become child elements (found or created by path), everything else the
// element's text.
void MemberToNode(CXML& doc, __JSONVARIANT* hValue, __HXMLNODE hElement)
{
    switch (JsonApi::JsonVariantGetType(hValue)) {
    case JT_OBJECT: {
        POSITION pos = JsonApi::JsonVariantChildHead(hValue);
        while (pos) {
            __JSONVARIANT* hMember = JsonApi::JsonVariantChildNext(hValue, pos);
            // The name is used as a path, so a member "a/b" ends up as element b inside element a,
            // and an element already there is reused.
            __HXMLNODE hChild = doc.FindOrCreateXmlNodeEx(hElement, JsonApi::JsonVariantGetName(hMember), true);
            // A member whose element cannot be made is passed over and the rest go on; its
            // reference is still released below.
            if (hChild)
                MemberToNode(doc, hMember, hChild);
            JsonApi::JsonVariantRelease(hMember);
        }
        break;
    }
    case JT_NULL:
        doc.SetXmlNodeValue(hElement, "");
        break;
    default:
        doc.SetXmlNodeValue(hElement, JsonApi::JsonVariantGetStringValue(hValue, true));
        break;
    }
}

} // namespace

// The result is an object with one member named after the root element: <r><a>1</a></r> becomes
// {"r": {"a": "1"}}. Null or unparsable input returns false before strJson is touched.
bool XMLToJson(const char* lpszXml, TClibStr& strJson)
{
    if (!lpszXml)
        return false;
    CXMLPro doc("NA");
    if (!doc.LoadXmlMem(lpszXml, static_cast<int>(strlen(lpszXml)), 936))
        return false;
    __JSONVARIANT* hRoot = JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT);
    if (!hRoot)
        return false;
    if (__HXMLNODE hNode = doc[XMLPATH("//", false)].GetNode())
        NodeToMember(doc, hNode, hRoot);
    bool bOk = JsonParserApi::JsonToString(hRoot, true, strJson);
    JsonApi::JsonVariantRelease(hRoot);
    return bOk;
}

// The first member of the top object must itself be an object: its name becomes the root element's
// and its members the children. Further top-level members are not converted. For other input the
// result is false and strXml stays as it was.
bool JsonToXML(const char* lpszJson, TClibStr& strXml)
{
    __JSONVARIANT* hTop = JsonApi::JsonVariantFromBuffer(lpszJson, 936, 936);
    __JSONVARIANT* hFirst =
        JsonApi::JsonVariantGetType(hTop) == JT_OBJECT ? JsonApi::JsonVariantChildByIndex(hTop, 0, false) : nullptr;
    bool bOk = false;
    if (JsonApi::JsonVariantGetType(hFirst) == JT_OBJECT) {
        CXMLPro doc(JsonApi::JsonVariantGetName(hFirst));
        CXMLItemRef rootRef = doc[XMLPATH("//", false)];
        // The root element already exists, made by the document's constructor, so only its content
        // is filled in here.
        MemberToNode(doc, hFirst, rootRef.GetNode());
        TClibStr text;
        bOk = rootRef.SerializeToValue(text, 936);
        // Assigned whatever bOk says, so callers should go by the return value, not by strXml.
        strXml = text;
    }
    JsonApi::JsonVariantRelease(hFirst);
    JsonApi::JsonVariantRelease(hTop);
    return bOk;
}
