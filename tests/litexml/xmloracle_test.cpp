// Our tree against libxml2's for well-formed documents loaded as UTF-8: element names, attributes, decoded text
// (trimmed of blanks at both ends, as our parser keeps it), comments and CDATA, in document order.

#include "litexml/xml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    // Blank-only input has to leave here, because substr would throw when given npos as its start.
    // Otherwise, for "  ab ", b is 2 and the last kept index 3, which gives a length of 2.
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

void DumpOurs(CXML& doc, __HXMLNODE hParent, int nDepth, std::string& out)
{
    for (__HXMLNODE c = doc.GetFirstChildXmlNode(hParent); c; c = doc.GetNextXmlNode(c)) {
        std::string indent(static_cast<size_t>(nDepth) * 2, ' ');
        switch (doc.GetXmlNodeType(c)) {
        // Both kinds get the same mark, since libxml2 has a single element type and does not tell
        // <y/> from <y></y>.
        case XMLNODE_EMPTY:
        case XMLNODE_ELEMENT:
            out += indent + "E:" + doc.GetXmlNodeKey(c);
            for (__HXMLATTRIB a = doc.GetFirstXmlAttrib(c); a; a = doc.GetNextXmlAttrib(a))
                out += std::string(" ") + doc.GetXmlAttribKey(a) + "=" + doc.GetXmlAttribValue(a);
            out += "\n";
            DumpOurs(doc, c, nDepth + 1, out);
            break;
        case XMLNODE_TEXT:
            out += indent + "T:" + doc.GetXmlNodeKey(c) + "\n";
            break;
        case XMLNODE_COMMENT:
            out += indent + "C:" + doc.GetXmlNodeKey(c) + "\n";
            break;
        case XMLNODE_CDATA:
            out += indent + "D:" + doc.GetXmlNodeKey(c) + "\n";
            break;
        // Declarations and processing instructions are left out on both sides; libxml2 keeps the
        // XML declaration in the document's fields, not as a node.
        default:
            break;
        }
    }
}

// Must write exactly the format of DumpOurs, so a change to one needs the same change in the
// other. Namespace declarations are not among the properties in libxml2, so an xmlns attribute
// does not reach this text.
void DumpTheirs(xmlNodePtr node, int nDepth, std::string& out)
{
    for (; node; node = node->next) {
        std::string indent(static_cast<size_t>(nDepth) * 2, ' ');
        const char* content = reinterpret_cast<const char*>(node->content);
        switch (node->type) {
        case XML_ELEMENT_NODE:
            out += indent + "E:" + reinterpret_cast<const char*>(node->name);
            for (xmlAttrPtr a = node->properties; a; a = a->next) {
                // The value may be split over several child nodes; this call joins them into a
                // newly allocated string, which the caller has to free. It returns null for an
                // empty attribute, written here as an empty value.
                xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
                out += std::string(" ") + reinterpret_cast<const char*>(a->name) + "=" +
                       (value ? reinterpret_cast<const char*>(value) : "");
                xmlFree(value);
            }
            out += "\n";
            DumpTheirs(node->children, nDepth + 1, out);
            break;
        case XML_TEXT_NODE:
            // libxml2 keeps the line breaks and indentation between elements as text nodes. Those
            // trim to nothing and are skipped, while comments and CDATA below are compared
            // untrimmed.
            if (!Trim(content).empty())
                out += indent + "T:" + Trim(content) + "\n";
            break;
        case XML_COMMENT_NODE:
            out += indent + "C:" + content + "\n";
            break;
        case XML_CDATA_SECTION_NODE:
            out += indent + "D:" + content + "\n";
            break;
        default:
            break;
        }
    }
}

} // namespace

TEST(XmlOracle, TreesMatchLibxml2)
{
    int nFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QH_LITEXML_DATA "/oracle")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string text = buffer.str();

        // XML_PARSE_NOENT replaces entity references by their text; otherwise they could stay
        // separate nodes, which DumpTheirs passes over.
        xmlDocPtr theirs = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", XML_PARSE_NOENT);
        ASSERT_NE(theirs, nullptr) << entry.path();
        std::string expected;
        DumpTheirs(theirs->children, 0, expected);
        xmlFreeDoc(theirs);

        // The tree's code page is UTF-8 as well, so the strings can be compared byte for byte with
        // those of libxml2.
        CXML ours(nullptr, 65001);
        ASSERT_TRUE(ours.LoadXmlMem(text.data(), static_cast<int>(text.size()), 65001)) << entry.path();
        std::string actual;
        DumpOurs(ours, nullptr, 0, actual);
        EXPECT_EQ(actual, expected) << entry.path();
        nFiles++;
    }
    // Without this an empty data directory would let the test pass with nothing compared.
    EXPECT_GT(nFiles, 0);
}
