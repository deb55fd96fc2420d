// The small XML reader of dictionary and mapper files: any bytes are parsed; a parsed document is walked node by
// node and attribute by attribute, and a path taken from the input is looked up.
#include "fuzz/FuzzInput.h"
#include "ix/CIXMiniXml.h"

#include <cstring>
#include <string>

namespace {

void Walk(CIXMiniXml& xml, tagTXMLNODE* node, int depth)
{
    for (; node && depth < 256; node = xml.GetNextXmlNode(node)) {
        FUZZ_CHECK(node->m_lpszName != nullptr);
        FUZZ_CHECK(strlen(node->m_lpszName) <= node->m_nNameLength || node->m_nKind != TXML_TEXT);
        for (tagXMLATTRIB* a = xml.GetFirstXmlAttrib(node); a; a = xml.GetNextXmlAttrib(a))
            FUZZ_CHECK(xml.GetXmlAttribValue(node, a->m_lpszName) != nullptr);
        xml.GetXmlNodeValue(node);
        Walk(xml, xml.GetFirstChildXmlNode(node), depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    std::string path;
    for (std::uint8_t c = input.byte(); c && path.size() < 64; c = input.byte())
        path += static_cast<char>(c);
    const std::string text = input.restText();
    CIXMiniXml xml;
    if (!xml.LoadXml(text.data(), static_cast<int>(text.size())))
        return 0;
    Walk(xml, xml.GetFirstChildXmlNode(nullptr), 0);
    xml.GetXmlValueWithPath(path.c_str());
    xml.GetXmlAttribValueWithPath(path.c_str(), "id");
    return 0;
}
