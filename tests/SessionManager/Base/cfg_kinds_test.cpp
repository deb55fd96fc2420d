// XML, INI and whole-file configurations on real files; libxml2 reads back what the XML kind saves.

#include "Oracles.h"
#include "SessionManager/Base/CCfgINI.h"
#include "SessionManager/Base/CCfgXML.h"
#include "SessionManager/Base/CfgKey.h"
#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <string>

using kiv::mobile::ILocalCfg;

namespace {

// Runs the XML, INI and whole-file configurations on files in a temporary directory, and after the
// item calls looks at the raw file. The XML kind works on a document in memory and writes it on a
// flush, on a whole replacement or when a set asks for it, but not at destruction. The INI kind
// passes item changes straight to its file, and the last kind handles whole contents only. Attr
// marks a missing item with "dflt", LibXmlAttr reads saved XML independently of the class under
// test, and enciphered files are checked through OpenSSL.
std::string Attr(ILocalCfg& cfg, const char* path, const char* key, int index = -1)
{
    char out[128];
    return cfg.GetItemAttributeEx(path, key, "dflt", out, sizeof out, index, false);
}

// The attribute of the element at the slash-separated path below the root, as libxml2 reads the file; "<none>"
// when the file does not parse or the element or attribute is missing.
std::string LibXmlAttr(const std::string& file, const std::string& path, const char* attr, int index = 0)
{
    // The options keep libxml2 off the network and silent about malformed input, which shows only
    // as a null document.
    xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return "<none>";
    xmlNodePtr node = xmlDocGetRootElement(doc);
    size_t start = 0;
    while (node && start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string step = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        bool last = slash == std::string::npos;
        // The index counts only at the last step; on the way there the first element of each name
        // is taken.
        int skip = last ? index : 0;
        xmlNodePtr child = node->children;
        // The && chain lowers skip only for elements with the right name, so others do not use up
        // the index: with index 2, two matches are passed over and the third one ends the loop.
        for (; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE && step == reinterpret_cast<const char*>(child->name) && skip-- == 0)
                break;
        node = child;
        if (last)
            break;
        start = slash + 1;
    }
    std::string result = "<none>";
    if (node) {
        // xmlGetProp returns a copy that the caller owns, so the text is taken over into result
        // before xmlFree releases it.
        xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(attr));
        if (value)
            result = reinterpret_cast<const char*>(value);
        xmlFree(value);
    }
    xmlFreeDoc(doc);
    return result;
}

} // namespace

TEST(CfgXmlTest, ItemsAreElementsAndAttributes)
{
    TempDir dir;
    dir.write("rudiv.xml", "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Root><Hosts/><Other a=\"1\"/></Root>");
    CCfgXML cfg(ILocalCfg::CfgType_XML, dir.path("rudiv.xml").c_str(), false, false);
    // The answer is the new element's index among those of the same name, so 0 and then 1. The
    // empty name below also answers 0 but adds nothing, as the count of all children, asked for
    // with a null name, shows.
    EXPECT_EQ(cfg.AddItem("New", "Host", false), 0);
    EXPECT_EQ(cfg.AddItem("New", "Host", false), 1);
    EXPECT_EQ(cfg.AddItem("New", "", false), 0);
    EXPECT_EQ(cfg.GetItemNum("New", "host", false), 2); // names compared ignoring case
    EXPECT_EQ(cfg.GetItemNum("New", nullptr, false), 2);
    EXPECT_EQ(cfg.GetItemNum("Missing", "Host", false), 0);

    // The third Host under Hosts: two made on the way.
    cfg.SetItemAttribute("Hosts/Host", "Ip", "10.0.0.1", 0, false);
    // In XML the index picks among equally named elements at the end of the path, and the key
    // names an attribute of the one picked.
    cfg.SetItemAttribute("Hosts/Host", "Ip", "10.0.0.3", 2, false);
    EXPECT_EQ(cfg.GetItemNum("Hosts", "Host", false), 3);
    EXPECT_EQ(Attr(cfg, "Hosts/Host", "Ip", 2), "10.0.0.3");
    // Host 1 was made only to fill the gap before Host 2, so it has no Ip yet.
    EXPECT_EQ(Attr(cfg, "Hosts/Host", "Ip", 1), "dflt");
    cfg.SetItemAttribute("Hosts/Host", "Port", 7709, 1, false);
    cfg.SetItemAttribute("Other", "f", 0.5f, -1, false);
    EXPECT_EQ(cfg.GetItemAttribute("Hosts/Host", "Port", 1, false), 7709);
    EXPECT_EQ(cfg.GetItemAttributeEx("Hosts/Host", "Nope", 3, 1, false), 3);
    EXPECT_FLOAT_EQ(cfg.GetItemAttributeFloat("Other", "f", -1, false), 0.5f);
    EXPECT_FLOAT_EQ(cfg.GetItemAttributeFloatEx("Other", "g", 1.5f, -1, false), 1.5f);
    EXPECT_EQ(Attr(cfg, "Other", "f"), "0.500000");

    // A getter on a missing path answers the default and leaves the empty elements behind.
    EXPECT_EQ(Attr(cfg, "Ghost/Town", "k"), "dflt");
    EXPECT_EQ(cfg.GetItemNum("Ghost", "Town", false), 1);
    // Without creation for the parent of an indexed item, with default.
    EXPECT_EQ(Attr(cfg, "Nowhere/Item", "k", 0), "dflt");
    EXPECT_EQ(cfg.GetItemNum("/", "Nowhere", false), 0);

    // Paths are cut to 45 characters.
    std::string longPath = std::string(40, 'a') + "/bcdefghij";
    cfg.SetItemAttribute(longPath.c_str(), "k", "v", -1, false);
    // The 40 letters, the slash and "bcde" make 45, so the second step lost its last five
    // characters.
    EXPECT_EQ(cfg.GetItemNum((std::string(40, 'a')).c_str(), "bcde", false), 1);

    cfg.DelItem("Hosts/Host", "", 2, false); // no element named "" at 2: nothing
    cfg.DelItem("Hosts", "Host", 2, false);
    // The third Host lost its attributes but still counts, so the indexes of the other elements do
    // not shift.
    EXPECT_EQ(Attr(cfg, "Hosts/Host", "Ip", 2), "dflt");
    EXPECT_EQ(cfg.GetItemNum("Hosts", "Host", false), 3); // emptied, not removed
    cfg.DelItem("/", "Other", -1, false);
    EXPECT_EQ(Attr(cfg, "Other", "a"), "dflt");

    // Nothing written until a flush; then libxml2 reads it back.
    EXPECT_NE(dir.read("rudiv.xml").find("<Other a=\"1\"/>"), std::string::npos);
    EXPECT_EQ(cfg.FlushCfg(true), 0);
    EXPECT_EQ(LibXmlAttr(dir.path("rudiv.xml"), "Hosts/Host", "Ip", 0), "10.0.0.1");
    EXPECT_EQ(LibXmlAttr(dir.path("rudiv.xml"), "Hosts/Host", "Port", 1), "7709");
    EXPECT_EQ(LibXmlAttr(dir.path("rudiv.xml"), "Hosts/Host", "Ip", 2), "<none>");
}

TEST(CfgXmlTest, TextsAreGbkInFilesAndUtf8InBuffers)
{
    TempDir dir;
    const std::string utf8 = "行情", gbk = Iconv("GBK", "UTF-8", utf8);
    ASSERT_FALSE(gbk.empty());
    {
        CCfgXML cfg(ILocalCfg::CfgType_XML, dir.path("t.xml").c_str(), false, false);
        cfg.SetItemAttribute("Site", "Name", gbk.c_str(), -1, false);
        EXPECT_EQ(Attr(cfg, "Site", "Name"), gbk);
        char buffer[512] = {};
        // One byte less than the zeroed buffer is offered, so a terminator is certain to remain
        // for the string made from it.
        int n = cfg.GetAllCfg(buffer, sizeof buffer - 1);
        EXPECT_GT(n, 0);
        EXPECT_NE(std::string(buffer).find(utf8), std::string::npos);
        // The same document comes out as UTF-8 through the buffer form and as GBK through the
        // string form.
        EXPECT_NE(std::string(cfg.GetAllCfg().c_str()).find(gbk), std::string::npos);
    }
    // No save at destruction.
    EXPECT_FALSE(std::filesystem::exists(dir.path("t.xml")));

    CCfgXML cfg(ILocalCfg::CfgType_XML, dir.path("t.xml").c_str(), false, false);
    // Replacing the whole text also writes the file at once; no flush comes before libxml2 reads
    // it.
    EXPECT_EQ(cfg.SetAllCfg(("<?xml version=\"1.0\" encoding=\"GBK\"?><R><Site Name=\"" + gbk + "\"/></R>").c_str()),
              0);
    EXPECT_EQ(LibXmlAttr(dir.path("t.xml"), "Site", "Name"), utf8); // libxml2 converts the declared GBK
    // Text that does not parse answers 21 and leaves the saved file as it was.
    EXPECT_EQ(cfg.SetAllCfg("<R><unclosed></R>"), 21);
    EXPECT_EQ(LibXmlAttr(dir.path("t.xml"), "Site", "Name"), utf8);
    dir.write("t.xml", "<R><Site Name=\"x\"/></R>");
    EXPECT_EQ(cfg.ReloadCfg(true), 0);
    EXPECT_EQ(Attr(cfg, "Site", "Name"), "x");
    dir.write("t.xml", "<R><Site");
    EXPECT_EQ(cfg.ReloadCfg(true), 21);
    cfg.FreeCfg();
    // Unlike the JSON kind, a freed XML document keeps nothing: the root has no children left to
    // count.
    EXPECT_EQ(cfg.GetItemNum("/", nullptr, false), 0);
}

TEST(CfgXmlTest, EncipheredXmlRoundTrips)
{
    TempDir dir;
    const std::string text = "<R><A k=\"v\"/></R>";
    // The text is 17 bytes long, so 7 zeros fill it up to three blocks of 8.
    dir.write("rudiv.dax", OpenSslBlowfish(GetCfgFileKey(), text + std::string(24 - text.size(), '\0'), true));
    CCfgXML cfg(ILocalCfg::CfgType_XML, dir.path("rudiv.dax").c_str(), true, false);
    EXPECT_EQ(Attr(cfg, "A", "k"), "v");
    // The last argument saves at once, so the file can be read back without a flush.
    cfg.SetItemAttribute("A", "k", "w", -1, true);
    std::string plain = OpenSslBlowfish(GetCfgFileKey(), dir.read("rudiv.dax"), false);
    // A search and not a comparison, since the deciphered bytes may carry padding and the layout
    // of the saved XML is not under test here.
    EXPECT_NE(plain.find("k=\"w\""), std::string::npos);
    CCfgXML again(ILocalCfg::CfgType_XML, dir.path("rudiv.dax").c_str(), true, true);
    EXPECT_EQ(Attr(again, "A", "k"), "w");
}

TEST(CfgIniTest, ItemsGoStraightToTheFile)
{
    TempDir dir;
    const std::string path = dir.path("qscfg.ini");
    CCfgINI cfg(ILocalCfg::CfgType_INI, path.c_str(), false, false);
    cfg.SetItemAttribute("Public", "Name", "core", -1, false);
    cfg.SetItemAttribute("Public", "Count", 12, -1, false);
    cfg.SetItemAttribute("Public", "Rate", 2.5f, -1, false);
    EXPECT_EQ(cfg.AddItem("Public", "Empty", false), 0);
    // No flush came before this read: each set above is already in the file.
    std::string file = dir.read("qscfg.ini");
    EXPECT_NE(file.find("Name=core"), std::string::npos);
    EXPECT_NE(file.find("Count=12"), std::string::npos);
    EXPECT_NE(file.find("Rate=2.500000"), std::string::npos);

    EXPECT_EQ(Attr(cfg, "Public", "Name"), "core");
    EXPECT_EQ(Attr(cfg, "Public", "Missing"), "dflt");
    EXPECT_EQ(cfg.GetItemAttribute("Public", "Count", -1, false), 12);
    // The key exists with an empty value, and the numeric getter answers its default for it.
    EXPECT_EQ(cfg.GetItemAttributeEx("Public", "Empty", 9, -1, false), 9);
    EXPECT_FLOAT_EQ(cfg.GetItemAttributeFloat("Public", "Rate", -1, false), 2.5f);
    EXPECT_FLOAT_EQ(cfg.GetItemAttributeFloat("Public", "Missing", -1, false), 0.0f);
    EXPECT_FLOAT_EQ(cfg.GetItemAttributeFloatEx("Nope", "x", 4.25f, -1, false), 4.25f);

    // Counting and deleting have no effect on this kind: the count is 0 for an existing key, and
    // Name keeps its value after DelItem.
    EXPECT_EQ(cfg.GetItemNum("Public", "Name", false), 0);
    cfg.DelItem("Public", "Name", -1, false);
    EXPECT_EQ(Attr(cfg, "Public", "Name"), "core");
    EXPECT_TRUE(cfg.IsChanged());
    EXPECT_EQ(cfg.AddJsonArrayItem("Public", "x", false), 0);
    // Reload, flush and whole replacement answer 1 here where the XML kind answers 0 on success,
    // so callers cannot treat the result alike for all kinds.
    EXPECT_EQ(cfg.ReloadCfg(true), 1);
    EXPECT_EQ(cfg.FlushCfg(true), 1);
    EXPECT_EQ(cfg.SetAllCfg("[S]\nk=v\n"), 1);
    EXPECT_EQ(dir.read("qscfg.ini"), "[S]\nk=v\n");
    EXPECT_EQ(Attr(cfg, "S", "k"), "v"); // the INI functions notice the new file
    EXPECT_EQ(std::string(cfg.GetAllCfg().c_str()), "[S]\nk=v\n");

    CCfgINI readOnly(ILocalCfg::CfgType_INI, path.c_str(), false, true);
    readOnly.SetItemAttribute("S", "k", "changed", -1, false);
    // The answer is 1 although nothing was written, so it does not tell whether the file changed.
    EXPECT_EQ(readOnly.SetAllCfg("[T]\n"), 1);
    EXPECT_EQ(dir.read("qscfg.ini"), "[S]\nk=v\n");
}

TEST(CfgOtherTest, WholeFilesOnlyAndEncipheredBytesAsStored)
{
    TempDir dir;
    const std::string path = dir.path("block.dax");
    CCfgOther cfg(ILocalCfg::CfgType_Other, path.c_str(), true, false);
    EXPECT_EQ(cfg.SetAllCfg("0123456789"), 1);
    std::string stored = dir.read("block.dax");
    // Ten characters are padded with zeros to two blocks of 8.
    ASSERT_EQ(stored.size(), 16u);
    EXPECT_EQ(OpenSslBlowfish(GetCfgFileKey(), stored, false), std::string("0123456789") + std::string(6, '\0'));

    char buffer[20];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(cfg.GetAllCfg(buffer, sizeof buffer), 1);
    // The buffer form deciphers but keeps the padding: 16 bytes are written and the four x after
    // them stay. Its answer is 1, not a length.
    EXPECT_EQ(std::string(buffer, 20), std::string("0123456789") + std::string(6, '\0') + "xxxx");
    // The string form hands out the enciphered bytes as stored. Read as a C string they end at the
    // first zero byte, if there is one, so the expectation is cut at the same place.
    EXPECT_EQ(std::string(cfg.GetAllCfg().c_str()), stored.substr(0, strnlen(stored.data(), stored.size())));

    char out[8] = "keep";
    cfg.SetItemAttribute("a", "b", "c", -1, true);
    // Item calls do nothing here: the getters return an empty text without touching the caller's
    // buffer, and even the given default is ignored.
    EXPECT_STREQ(cfg.GetItemAttribute("a", "b", out, sizeof out, -1, false), "");
    EXPECT_STREQ(cfg.GetItemAttributeEx("a", "b", "d", out, sizeof out, -1, false), "");
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(cfg.GetItemAttributeEx("a", "b", 5, -1, false), 0);
    EXPECT_EQ(cfg.GetItemNum("a", "b", false), 0);
    EXPECT_EQ(cfg.AddItem("a", "b", false), 0);
    EXPECT_EQ(cfg.ReloadCfg(true), 1);
    EXPECT_EQ(dir.read("block.dax"), stored);
}

TEST(CfgXmlTest, PathAndKeySplitAtTheLastSlashAfterTheFirstCharacter)
{
    struct Case {
        const char* text;
        const char* path;
        const char* key; // null: no key
    } cases[] = {
        {"Trade/Login/Account", "Trade/Login", "Account"},
        {"Trade/", "Trade", ""},
        {"/Account", "/Account", nullptr}, // the first character is never the cut
        {"//Account", "/", "Account"},
        {"Account", "Account", nullptr},
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        char* lpszPath = nullptr;
        // Starts as a non-null value that must not be followed, so that a null afterwards proves
        // the function assigned it.
        char* lpszKey = reinterpret_cast<char*>(1);
        // The text is cut in place, so it must be writable and outlive both pointers. In
        // "//Account" the last slash is at position 1, giving "/" and "Account"; in "/Account" it
        // is at position 0 and does not count, so there is no key.
        CCfgXML::GetPathAndKey(text.data(), lpszPath, lpszKey);
        EXPECT_EQ(lpszPath, text.data()) << c.text;
        EXPECT_STREQ(lpszPath, c.path) << c.text;
        if (c.key) {
            EXPECT_STREQ(lpszKey, c.key) << c.text;
        } else {
            EXPECT_EQ(lpszKey, nullptr) << c.text;
        }
    }
}

TEST(CfgOtherTest, ReadFileIntoABufferReadsAtMostItsSizeAsStored)
{
    TempDir dir;
    const std::string path = dir.path("block.dax");
    CCfgOther cfg(ILocalCfg::CfgType_Other, path.c_str(), true, false);
    char buffer[32];
    EXPECT_EQ(cfg.ReadFile(buffer, sizeof buffer), 0); // no file yet
    ASSERT_EQ(cfg.SetAllCfg("0123456789"), 1);
    const std::string stored = dir.read("block.dax");
    ASSERT_EQ(stored.size(), 16u);
    // The file holds 16 bytes. A larger buffer gets all of them, a size of 5 just the first five,
    // and a size of zero or below nothing.
    struct Case {
        int size;
        int count;
    } cases[] = {{32, 16}, {16, 16}, {5, 5}, {0, 0}, {-1, 0}};
    for (const Case& c : cases) {
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(cfg.ReadFile(buffer, c.size), c.count) << c.size;
        EXPECT_EQ(std::string(buffer, size_t(c.count)), stored.substr(0, size_t(c.count))) << c.size;
        // The buffer was filled with x, so the byte right after the count shows whether the read
        // stopped there and added no terminator.
        EXPECT_EQ(buffer[c.count], 'x') << c.size; // nothing written past what was read
    }
    EXPECT_EQ(cfg.ReadFile(nullptr, 8), 0);
}
