#pragma once
// Small helpers of the XML tests: bytes of a saved document and a tree dump that shows kinds, names and values.

#include "litexml/xml.h"

#include <string>

inline std::string SaveToString(CXML& doc, UINT nLangCodePage, UINT nConvCodePage, __HXMLNODE hNode = nullptr)
{
    int nNeeded = 0;
    if (!doc.SaveXmlMemEx(hNode, nullptr, 0, nNeeded, nLangCodePage, nConvCodePage))
        return "<measure failed>";
    std::string out(static_cast<size_t>(nNeeded), '\0');
    int nLength = 0;
    if (!doc.SaveXmlMemEx(hNode, out.data(), nNeeded, nLength, nLangCodePage, nConvCodePage))
        return "<save failed>";
    out.resize(static_cast<size_t>(nLength));
    return out;
}

// One line per node: indentation, kind, name or text, then the attributes as key=value.
inline void DumpTree(CXMLCore& doc, __HXMLNODE hParent, int nDepth, std::string& out)
{
    for (__HXMLNODE c = doc.GetFirstChildXmlNode(hParent); c; c = doc.GetNextXmlNode(c)) {
        out.append(static_cast<size_t>(nDepth) * 2, ' ');
        out += std::to_string(doc.GetXmlNodeType(c)) + ":" + doc.GetXmlNodeKey(c);
        for (__HXMLATTRIB a = doc.GetFirstXmlAttrib(c); a; a = doc.GetNextXmlAttrib(a))
            out += std::string(" ") + doc.GetXmlAttribKey(a) + "=" + doc.GetXmlAttribValue(a);
        out += "\n";
        DumpTree(doc, c, nDepth + 1, out);
    }
}

inline std::string DumpTree(CXMLCore& doc)
{
    std::string out;
    DumpTree(doc, nullptr, 0, out);
    return out;
}
