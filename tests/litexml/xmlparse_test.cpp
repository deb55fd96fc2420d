#include "XmlTestText.h"
#include "rorezavo/TempDir.h"
#include "litexml/xml.h"
#include "security/CDes3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

bool Load(CXML& doc, const std::string& text, UINT nCodePage = 936)
{
    return doc.LoadXmlMem(text.data(), static_cast<int>(text.size()), nCodePage);
}

} // namespace

TEST(XmlLoad, ParsesTheTree)
{
    CXML doc;
    ASSERT_TRUE(Load(doc, "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<!-- head -->\n<Root a='1' b=\"two\">"
                          "\n  <e1/>\n  <e2 k = \"v\" >text &amp; more </E2>\t<![cdata[<raw & stuff>]]>"
                          "<?pi x=\"1\"?></root><!--tail-->"));
    EXPECT_EQ(DumpTree(doc), "0:xml version=1.0 encoding=GBK\n"
                             "5: head \n"
                             "2:Root a=1 b=two\n"
                             "  1:e1\n"
                             "  2:e2 k=v\n"
                             "    3:text & more\n"
                             "  6:<raw & stuff>\n"
                             "  0:pi x=1\n"
                             "5:tail\n");
    EXPECT_STREQ(doc.GetRootName(), "Root");
    EXPECT_EQ(doc.GetFileLANGCodePage(), 936u);
    EXPECT_EQ(doc.GetFileCONVCodePage(), 936u);
    __HXMLNODE hE2 = doc.FindXmlWithPath("//e2");
    EXPECT_STREQ(doc.GetValue(hE2), "text & more");
    EXPECT_STREQ(doc.GetCDATA(doc.GetRoot()), "<raw & stuff>");
    EXPECT_EQ(doc.GetComment(doc.GetRoot()), nullptr);
}

TEST(XmlLoad, MalformedTextFailsAndLeavesAnEmptyRoot)
{
    const char* cases[] = {
        "<a>",                       // element left open
        "<a><b></a></b>",            // mismatched end tag
        "</a>",                      // end tag with nothing open
        "<a></>",                    // end tag without a name
        "text<a/>",                  // character data at top level
        "<a/>tail",                  // and behind the root
        "<a x=1/>",                  // attribute without quotes
        "<a x/>",                    // attribute without "="
        "<a x=\"1/>",                // quote not closed
        "<a><!-- open",              // comment not closed
        "<a><![CDATA[ open",         // CDATA not closed
        "< a",                       // end inside a tag
        "<>",                        // no name
        "<a?>",                      // "?>" closing an element
        "<?pi/>",                    // "/>" closing an instruction
        "<?pi>",                     // ">" closing an instruction
        "<a x=\"1\"!>",              // anything else where a tag ends
        "<a>text",                   // text running to the end
    };
    for (const char* text : cases) {
        CXML doc("Keep");
        doc.CreateXmlWithPath("//old", XMLNODE_EMPTY, 0);
        EXPECT_FALSE(Load(doc, text)) << text;
        // One empty root element, named after the last root name the parser set.
        __HXMLNODE hRoot = doc.GetFirstChildXmlNode(nullptr);
        ASSERT_NE(hRoot, nullptr) << text;
        EXPECT_EQ(doc.GetNextXmlNode(hRoot), nullptr) << text;
        EXPECT_EQ(doc.GetFirstChildXmlNode(hRoot), nullptr) << text;
        EXPECT_EQ(doc.GetFirstXmlAttrib(hRoot), nullptr) << text;
        EXPECT_STREQ(doc.GetXmlNodeKey(hRoot), doc.GetRootName()) << text;
    }
}

TEST(XmlLoad, EncodingsAndMarks)
{
    // A UTF-16 little-endian text with its mark is converted into the tree's code page.
    std::u16string utf16 = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u4E2D\u6587</a>";
    std::string bytes = "\xFF\xFE";
    for (char16_t u : utf16) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    CXML doc;
    ASSERT_TRUE(Load(doc, bytes));
    EXPECT_STREQ(doc.GetValue(doc.GetRoot()), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(doc.GetFileCONVCodePage(), 1200u);

    // The same in big-endian order.
    std::string big = "\xFE\xFF";
    for (char16_t u : utf16) {
        big += static_cast<char>(u >> 8);
        big += static_cast<char>(u & 0xFF);
    }
    ASSERT_TRUE(Load(doc, big));
    EXPECT_STREQ(doc.GetValue(doc.GetRoot()), "\xD6\xD0\xCE\xC4");

    struct Case {
        std::string text;
        bool ok;
        const char* value;
        UINT conv;
    } cases[] = {
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE4\xB8\xAD</a>", true, "\xD6\xD0", 65001},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"GBK\"?><a>x</a>", false, nullptr, 0},
        {"\xEF\xBB\xBF<a>x</a>", false, nullptr, 0}, // the mark needs a declaration that agrees
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xE4\xB8\xAD</a>", true, "\xD6\xD0", 65001},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>x</a>", false, nullptr, 0}, // UTF-16 without mark
        {"<?xml version=\"1.0\" encoding=\"UTF-7\"?><a>x</a>", false, nullptr, 0},  // no UTF-7 converter
        {"<?xml version=\"1.0\" encoding=\"GB18030\"?><a>\xD6\xD0</a>", true, "\xD6\xD0", 936},
        {"<a>\xD6\xD0</a>", true, "\xD6\xD0", 0}, // no declaration: parsed as it is
    };
    for (const auto& c : cases) {
        CXML d;
        EXPECT_EQ(Load(d, c.text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_STREQ(d.GetValue(d.GetRoot()), c.value) << c.text;
            EXPECT_EQ(d.GetFileCONVCodePage(), c.conv) << c.text;
        }
    }
    CXML none;
    ASSERT_TRUE(Load(none, "<a/>"));
    EXPECT_EQ(none.GetFileLANGCodePage(), 0u);
    EXPECT_EQ(none.GetFileCONVCodePage(), 0u);
    EXPECT_FALSE(none.LoadXmlMem(nullptr, 5, 936));
}

TEST(XmlLoad, DeclarationInfo)
{
    struct Case {
        const char* text;
        UINT page;
        float version;
    } cases[] = {
        {"  <?xml version=\"1.1\" encoding=\"big5\"?>", 950, 1.1f},
        {"<?XML encoding=\"Unicode\" version=\"2\"?>", 1201, 2.0f},
        {"<?xml encoding='UTF-8'?>", 0, 1.0f}, // apostrophes end the declaration
        {"<?xmlx encoding=\"UTF-8\"?>", 0, 1.0f},
        {"<?xml encoding=\"latin1\"?>", 0, 1.0f},
        {"<a/>", 0, 1.0f},
    };
    for (const auto& c : cases) {
        float fVersion = 0;
        EXPECT_EQ(CXML::GetXmlInfo(c.text, fVersion), c.page) << c.text;
        EXPECT_FLOAT_EQ(fVersion, c.version) << c.text;
    }
}

TEST(XmlLoad, EntityDecoding)
{
    struct Case {
        const char* in;
        UINT page;
        std::string out;
    } cases[] = {
        {"&#65;&#x42;", 936, "AB"},
        {"&#x4E2D;", 936, "\xD6\xD0"},
        {"&#x4E2D;", 65001, "\xE4\xB8\xAD"},
        {"&#20013;", 65001, "\xE4\xB8\xAD"},
        {"&#x1F600;", 65001, "\xF0\x9F\x98\x80"},
        {"&#x1F600;|", 936, "|"},             // GBK cannot hold it: dropped
        {"&LT;&lt;&Gt;&amp;&quot;&apos;", 936, "<<>&\"'"},
        {"a&nbsp;b&;c&x;d", 936, "abcd"},     // unknown and short references dropped
        {"a&#;b&#xZZ;c&#0;d", 936, "abcd"},
        {"keep&lt no end", 936, "keep"},       // "&" without ";" ends the text
    };
    for (const auto& c : cases) {
        CXML doc(nullptr, c.page);
        char out[64];
        doc.XMLDecoding(out, sizeof(out), c.in, static_cast<int>(strlen(c.in)));
        EXPECT_EQ(std::string(out), c.out) << c.in;
    }
    CXML doc;
    char small[4];
    doc.XMLDecoding(small, sizeof(small), "abcdef", 6);
    EXPECT_STREQ(small, "abc");
    doc.XMLDecoding(small, sizeof(small), "ab&#x4E2D;", 10); // a character that does not fit whole is left out
    EXPECT_STREQ(small, "ab");
}

TEST(XmlLoad, LongTextsAndDeepNesting)
{
    CXML doc;
    std::string data(5000, 'd');
    ASSERT_TRUE(Load(doc, "<a>" + data + "</a>"));
    EXPECT_EQ(doc.GetValue(doc.GetRoot()), data);

    std::string longName(5000, 'n'); // names are cut at 4095 bytes
    ASSERT_TRUE(Load(doc, "<" + longName + " " + longName + "=\"v\"/>"));
    EXPECT_EQ(std::string(doc.GetXmlNodeKey(doc.GetRoot())), longName.substr(0, 4095));
    EXPECT_EQ(std::string(doc.GetXmlAttribKey(doc.GetFirstXmlAttrib(doc.GetRoot()))), longName.substr(0, 4095));

    auto nested = [](int n) {
        std::string s;
        for (int i = 0; i < n; i++)
            s += "<e>";
        for (int i = 0; i < n; i++)
            s += "</e>";
        return s;
    };
    EXPECT_TRUE(Load(doc, nested(XML_MAX_DEPTH)));
    EXPECT_FALSE(Load(doc, nested(XML_MAX_DEPTH + 1)));
    EXPECT_FALSE(Load(doc, std::string(100000, '<'))); // no recursion to run out of stack
}

TEST(XmlLoad, EncipheredFiles)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    auto write = [&](const char* name, uint32_t nLength, std::string body) {
        std::string bytes{static_cast<char>(nLength & 0xFF), static_cast<char>((nLength >> 8) & 0xFF),
                          static_cast<char>((nLength >> 16) & 0xFF), static_cast<char>(nLength >> 24)};
        dir.write(name, bytes + body);
        return dir.path(name);
    };
    CXML doc;
    // Four bytes holding 0: an empty text, which loads into a document without nodes.
    EXPECT_TRUE(doc.LoadXmlFile(write("zero.xml", 0, "").c_str(), "key", 936));
    EXPECT_EQ(doc.GetFirstChildXmlNode(nullptr), nullptr);
    // 28 bytes that claim 30: 30 rounds up to 48, which does not match.
    EXPECT_FALSE(doc.LoadXmlFile(write("short.xml", 30, std::string(24, 'x')).c_str(), "key", 936));
    EXPECT_FALSE(doc.LoadXmlFile(write("odd.xml", 3, std::string(25, 'x')).c_str(), "key", 936));
    EXPECT_FALSE(doc.LoadXmlFile(dir.path("missing.xml").c_str(), nullptr, 936));

    // Enciphered by hand: the loader deciphers with the pass phrase and ignores the padding.
    std::string text = "<a>secret</a>";
    std::string padded = text + std::string(24 - text.size() % 24, '\0');
    CDes3 des("pass", CDes3::ALGO_D3DES);
    des.Encrypt(reinterpret_cast<unsigned char*>(padded.data()), static_cast<int>(padded.size()));
    std::string path = write("enc.xml", static_cast<uint32_t>(text.size()), padded);
    ASSERT_TRUE(doc.LoadXmlFile(path.c_str(), "pass", 936));
    EXPECT_STREQ(doc.GetValue(doc.GetRoot()), "secret");
    EXPECT_FALSE(doc.LoadXmlFile(path.c_str(), "wrong", 936)); // deciphers to noise
    EXPECT_STREQ(doc.GetXmlNodeKey(doc.GetRoot()), "a");
    EXPECT_EQ(doc.GetFirstChildXmlNode(doc.GetRoot()), nullptr);
}
