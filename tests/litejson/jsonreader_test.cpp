/*
 * Checks how texts become JSON trees and how trees become text, XML and files again. Most tests
 * load a text into a CJson, write the tree back with Compact and compare the bytes, so one string
 * shows member order, values and code page together. Others compare load results, saved sizes, or
 * the counter of name comparisons, which bounds the work done on wide objects. Trees are held by
 * reference: a variant fetched or made by hand has to be released before the test ends, or the
 * fixture's pool check fails.
 */
#include "JsonTestBase.h"
#include "rorezavo/TempDir.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace JsonApi;

namespace {

// Binary mode keeps the bytes as they lie in the file, so line ends and malformed sequences reach
// the reader unchanged. A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The length is passed along, so a text may contain zero bytes, as the UTF-16 case does. Both code
// pages default to 936, so plain cases need no conversion.
bool Load(CJson& doc, const std::string& text, unsigned int nSource = 936, unsigned int nWorking = 936)
{
    return doc.LoadJsonMem(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                           nSource, nWorking);
}

} // namespace

class JsonReader : public JsonTest {};

TEST_F(JsonReader, LenientTexts)
{
    struct Case {
        const char* text;
        const char* compact; // null: the load fails
    } cases[] = {
        {R"({"a":1,"b":[true,null,"x"]})", R"({"a": 1,"b": [true,null,"x"]})"},
        {"{'a':'x'}", R"({"a": "x"})"},
        {"{a: x}", R"({"a": x})"},
        {"[1 2 3]", "[1,2,3]"},
        {"[1,,2]", "[1,null,2]"},
        {"[1,]", nullptr},
        {R"({"a"})", R"({"a": null})"},
        {R"({"a",})", nullptr},
        {R"({"a" 1})", R"({"a": 1})"},
        {"[1e5, 1e+5, 1E+2, -2.5e-3]", "[1e5,1e+5,1E+2,-2.5e-3]"},
        {"[+1]", nullptr},
        {R"({" spaced ": " kept "})", R"({"spaced": " kept "})"},
        {"42", "42"},
        {"TRUE", "TRUE"},
        {"{} x", nullptr},
        {"   ", nullptr},
        {"{", nullptr},
        {"[1}", nullptr},
        {R"(["unterminated)", nullptr},
        {R"({"a": 1, "a": 2})", R"({"a": 2})"},
        {R"(["\u4e2d"])", "[\"\xD6\xD0\"]"},
    };
    for (const auto& c : cases) {
        CJson doc;
        bool bLoaded = Load(doc, c.text);
        EXPECT_EQ(bLoaded, c.compact != nullptr) << c.text;
        if (bLoaded) {
            EXPECT_EQ(Compact(doc.root), c.compact) << c.text;
        } else {
            // A failed load must not leave a half-built tree behind.
            EXPECT_EQ(doc.root, nullptr) << c.text;
        }
    }
    CJson doc;
    ASSERT_TRUE(Load(doc, "{a: x}"));
    // An unquoted word is stored as a number, which is why Compact writes x without quotes. The
    // lookup hands out a reference of its own, released below.
    __JSONVARIANT* a = JsonVariantChildByName(doc.root, "a", false);
    EXPECT_EQ(JsonVariantGetType(a), JT_NUMBER);
    JsonVariantRelease(a);
}

TEST_F(JsonReader, NestingLimit)
{
    auto nested = [](int n) { return std::string(static_cast<size_t>(n), '[') + std::string(static_cast<size_t>(n), ']'); };
    CJson doc;
    EXPECT_TRUE(Load(doc, nested(JSON_MAX_DEPTH)));
    // The brackets still balance here, so depth alone can make this load fail.
    EXPECT_FALSE(Load(doc, nested(JSON_MAX_DEPTH + 1)));
    // This text would fail as unterminated anyway; the point is that the load returns at all
    // instead of recursing 200,000 levels deep.
    EXPECT_FALSE(Load(doc, std::string(200000, '{')));
}

TEST_F(JsonReader, MarksCodePagesAndSaving)
{
    // A UTF-8 mark wins over the source code page given; UTF-16 with its mark; escapes in the working code page.
    CJson doc;
    // Read as 936, as the argument says, the three bytes E4 B8 AD would not give this character;
    // read as UTF-8 they are U+4E2D, which is D6 D0 in the working page.
    ASSERT_TRUE(Load(doc, "\xEF\xBB\xBF[\"\xE4\xB8\xAD\"]", 936, 936));
    EXPECT_EQ(Compact(doc.root), "[\"\xD6\xD0\"]");
    // FF FE marks little-endian UTF-16, so each ASCII character is followed by a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[\"x\"]"))
        utf16 += std::string{c, '\0'};
    ASSERT_TRUE(Load(doc, utf16, 936, 936));
    EXPECT_EQ(Compact(doc.root), "[\"x\"]");
    // The two surrogate escapes must join into the single character U+1F600, four bytes in UTF-8,
    // rather than turn into two separate ones.
    ASSERT_TRUE(Load(doc, "[\"\\ud83d\\ude00\\u4e2d\"]", 65001, 65001));
    EXPECT_EQ(Compact(doc.root), "[\"\xF0\x9F\x98\x80\xE4\xB8\xAD\"]");
    // A4 A4 is U+4E2D in page 950, so a conversion to 936 would show as D6 D0.
    ASSERT_TRUE(Load(doc, "[\"\xA4\xA4\"]", 950, 936)); // no mark, no conversion
    EXPECT_EQ(Compact(doc.root), "[\"\xA4\xA4\"]");
    // A mark with no text after it is an empty document and fails. The tree of the load before it
    // goes too, so root is null and not the old array.
    EXPECT_FALSE(Load(doc, "\xFF\xFE", 936, 936));
    EXPECT_EQ(doc.root, nullptr);

    // Saving: the size request scales for the output code page; the text is converted from the working one.
    ASSERT_TRUE(Load(doc, "{\"k\": \"\xD6\xD0\"}", 936, 936));
    // A null buffer of size 0 asks for the room needed. For UTF-8 and UTF-16 the answer is an
    // upper bound worked out from the measured size, not the exact length.
    int nMeasured = 0, nUtf8 = 0, nUtf16 = 0;
    ASSERT_TRUE(doc.SaveJsonMem(true, nullptr, 0, &nMeasured, 936, 936));
    ASSERT_TRUE(doc.SaveJsonMem(true, nullptr, 0, &nUtf8, 65001, 936));
    ASSERT_TRUE(doc.SaveJsonMem(true, nullptr, 0, &nUtf16, 1200, 936));
    EXPECT_EQ(nUtf8, nMeasured * 3 + 1);
    EXPECT_EQ(nUtf16, nMeasured * 2 + 2);
    std::vector<unsigned char> out(static_cast<size_t>(nUtf8));
    int nLength = 0;
    // With a real buffer the last size becomes the bytes written: 12 here, 7 before the character,
    // 3 for it and 2 after.
    ASSERT_TRUE(doc.SaveJsonMem(true, out.data(), nUtf8, &nLength, 65001, 936));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(nLength)),
              "{\"k\": \"\xE4\xB8\xAD\"}");
    // Four bytes cannot hold the text, and the failed save must leave the caller's length as it
    // was, hence the -1 set beforehand.
    unsigned char tiny[4];
    nLength = -1;
    EXPECT_FALSE(doc.SaveJsonMem(true, tiny, sizeof(tiny), &nLength, 936, 936));
    EXPECT_EQ(nLength, -1);

    TempDir dir;
    std::string path = dir.path("doc.json");
    // The file holds UTF-8 while the tree stays in 936, so the round trip converts once each way
    // and must end with the same D6 D0.
    ASSERT_TRUE(doc.SaveJsonFile(path.c_str(), false, 65001, 936));
    CJson back;
    ASSERT_TRUE(back.LoadJsonFile(path.c_str(), 65001, 936));
    EXPECT_EQ(Compact(back.root), "{\"k\": \"\xD6\xD0\"}");
    EXPECT_FALSE(back.LoadJsonFile(dir.path("none.json").c_str(), 936, 936));

    // A document nothing was loaded into still saves, as null; InitIfNotValid then gives it an
    // empty object as root.
    CJson empty;
    EXPECT_TRUE(empty.SaveJsonMem(true, out.data(), static_cast<int>(out.size()), &nLength, 936, 936));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(nLength)), "null");
    empty.InitIfNotValid();
    EXPECT_EQ(Compact(empty.root), "{}");
}

TEST_F(JsonReader, XmlAndJson)
{
    TClibStr json = "untouched";
    // Of the attribute and the two elements named a, one member is left, with the last value, 3,
    // and standing before b. The XML comment leaves no trace.
    ASSERT_TRUE(XMLToJson("<r a=\"x\"><a>1</a><b><c>2</c></b><!--c--><a>3</a></r>", json));
    EXPECT_STREQ(json, R"({"r": {"a": "3","b": {"c": "2"}}})");
    // A failed conversion does not touch its output, so the earlier result is still there.
    EXPECT_FALSE(XMLToJson("<r>", json));
    EXPECT_STREQ(json, R"({"r": {"a": "3","b": {"c": "2"}}})");

    TClibStr xml;
    // Nested objects become nested elements, an array is written as JSON text inside its element,
    // and null becomes an empty element.
    ASSERT_TRUE(JsonToXML(R"({"root": {"a": "1", "b": {"c": 2}, "d": [1,2], "n": null}})", xml));
    EXPECT_STREQ(xml, "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<root>\r\n\t<a>1</a>\r\n\t<b>\r\n\t\t<c>2</c>\r\n"
                      "\t</b>\r\n\t<d>[1,2]</d>\r\n\t<n/>\r\n</root>\r\n");
    xml = "untouched";
    // Three ways to fail: a top member that is a plain string, an object without members, and text
    // that does not parse.
    EXPECT_FALSE(JsonToXML(R"({"x": "s"})", xml));
    EXPECT_FALSE(JsonToXML("{}", xml));
    EXPECT_FALSE(JsonToXML("[", xml));
    EXPECT_STREQ(xml, "untouched");
}

// Hand-written cases after RFC 8259's grammar: every accept case loads, every reject case fails unless its only
// fault is one of the reader's leniencies (listed here), and the cases RFC 8259 leaves open neither crash nor leak.
TEST_F(JsonReader, Conformance)
{
    // Keyed by file name. The reasons are for the reader of this table; the test looks up the
    // names alone.
    const std::map<std::string, std::string> leniencies = {
        {"double_comma.json", "a missing value between commas reads as null"},
        {"missing_comma.json", "missing commas"},
        {"missing_colon.json", "missing colons"},
        {"name_without_value.json", "a member without value reads as null"},
        {"unquoted_name.json", "unquoted names"},
        {"unquoted_value.json", "unquoted values and missing commas"},
        {"bare_word.json", "unquoted values"},
        {"leading_dot.json", "unquoted values"},
        {"hex_number.json", "unquoted values"},
        {"single_quotes.json", "single-quoted strings"},
        {"upper_true.json", "true, false and null in any letter case"},
        {"capital_null.json", "true, false and null in any letter case"},
        {"control_character_in_string.json", "raw control characters inside quotes"},
        {"bad_escape.json", "unknown escapes read as '?'"},
    };
    const std::string base = QH_LITEJSON_DATA "/conformance/";
    int nCases = 0;
    for (const char* kind : {"accept", "reject", "either"}) {
        for (const auto& entry : std::filesystem::directory_iterator(base + kind)) {
            std::string name = entry.path().filename().string();
            CJson doc;
            // Source and working page are both UTF-8, so the file's bytes are not converted on the
            // way in.
            bool bLoaded = Load(doc, ReadFile(entry.path()), 65001, 65001);
            if (std::string(kind) == "accept") {
                EXPECT_TRUE(bLoaded) << name;
            } else if (std::string(kind) == "reject") {
                // This binds in both directions: a listed file has to load and an unlisted one has
                // to fail. A change to what the reader tolerates therefore needs a change to the
                // table.
                EXPECT_EQ(bLoaded, leniencies.count(name) == 1) << name;
            }
            nCases++;
        }
    }
    // Keeps the test from passing on empty directories.
    EXPECT_GT(nCases, 0);
}

TEST_F(JsonReader, WideObjectsTakeWorkInProportion)
{
    // Members as loaded: {"m<name>": <value>} in text order; a repeated name replaces the first member's value in
    // its place. Whatever the count, adding a member compares a bounded number of names, on loading and on a deep
    // copy alike.
    using Members = std::vector<std::pair<int, int>>; // name number, value
    // A size above 1 means a member already follows the brace, so a comma is due.
    auto Text = [](const Members& members) {
        std::string s = "{";
        for (const auto& [nName, nValue] : members)
            s += (s.size() > 1 ? ", \"m" : "\"m") + std::to_string(nName) + "\": " + std::to_string(nValue);
        return s + "}";
    };
    // Models the rule independently of the reader: order records a name when first seen, values
    // keeps the latest value.
    auto Expected = [](const Members& members) {
        std::vector<int> order;
        std::map<int, int> values;
        for (const auto& [nName, nValue] : members) {
            if (!values.count(nName))
                order.push_back(nName);
            values[nName] = nValue;
        }
        std::string s = "{";
        for (int nName : order)
            s += (s.size() > 1 ? ",\"m" : "\"m") + std::to_string(nName) + "\": " + std::to_string(values[nName]);
        return s + "}";
    };
    Members distinct, repeatedFew, repeatedHalf, repeatedAtOnce;
    for (int i = 0; i < 64000; i++)
        distinct.emplace_back(i, i);
    // Names 0 to 39 come twice, so m5 is first 5 and then 45; the extra name 99 makes 41 members.
    for (int i = 0; i < 80; i++)
        repeatedFew.emplace_back(i % 40, i);
    repeatedFew.emplace_back(99, 7);
    // The names run up to 31999 and then back down: member 32000 repeats the name just added, and
    // the last member repeats the very first.
    for (int i = 0; i < 64000; i++)
        repeatedHalf.emplace_back(i < 32000 ? i : 63999 - i, i);
    // Each name repeated by the next member or a few later, the last member too.
    for (int i = 0; i < 64000; i++)
        repeatedAtOnce.emplace_back(i % 5 == 4 ? i / 5 * 3 : i / 5 * 3 + i % 5 / 2, i);
    // In the last case each group of five members uses two names: the first group is 0, 0, 1, 1, 0
    // and the next 3, 3, 4, 4, 3. That makes 12,800 groups and 25,600 names.
    const struct {
        const char* what;
        const Members& members;
        int nCount;
    } cases[] = {{"64,000 names", distinct, 64000}, {"40 names twice", repeatedFew, 41},
                 {"32,000 names twice", repeatedHalf, 32000}, {"names repeated at once", repeatedAtOnce, 25600}};
    for (const auto& c : cases) {
        // Twenty comparisons a member allow 1,280,000 for 64,000 members, while checking each new
        // name against all earlier ones would take about two billion.
        const long long nLimit = 20LL * static_cast<long long>(c.members.size());
        CJson doc;
        // The counter keeps running, so the work of one step is the difference around it.
        long long nBefore = JsonMemberNameComparisons();
        ASSERT_TRUE(Load(doc, Text(c.members))) << c.what;
        EXPECT_LE(JsonMemberNameComparisons() - nBefore, nLimit) << c.what;
        EXPECT_EQ(JsonVariantChildCount(doc.root), c.nCount) << c.what;
        EXPECT_EQ(Compact(doc.root), Expected(c.members)) << c.what;

        nBefore = JsonMemberNameComparisons();
        __JSONVARIANT* copy = JsonVariantDuplicate(doc.root);
        EXPECT_LE(JsonMemberNameComparisons() - nBefore, nLimit) << c.what;
        EXPECT_EQ(Compact(copy), Expected(c.members)) << c.what;
        JsonVariantRelease(copy);
    }
}

TEST_F(JsonReader, NestedWideObjectsKeepTheirOwnNames)
{
    // Wide objects inside a wide object are indexed while the outer one's index is in use, after an earlier load
    // on this thread left its tables behind: every object still keeps the first place and the last value of each
    // of its own names.
    CJson warm;
    // Stays loaded while the nested text is read, and is wider than any object in it.
    std::string wide = "{";
    for (int i = 0; i < 20000; i++)
        wide += (i ? ", \"w" : "\"w") + std::to_string(i) + "\": " + std::to_string(i);
    ASSERT_TRUE(Load(warm, wide + "}"));

    std::string text = "{", expected = "{";
    std::map<int, std::string> outerLast;
    std::vector<int> outerOrder;
    for (int k = 0; k < 120; k++) {
        // Rounds 80 to 119 reuse the outer names o0 to o39, so whole inner objects are replaced
        // while 80 outer members remain.
        const int nOuter = k % 80;
        const int nWidth = 100 + 37 * k;
        std::string inner = "{", innerExpected = "{";
        // For k = 0 the width is 100 and names wrap at 51: members 51 to 99 repeat m0 to m48,
        // while m49 and m50 occur once. The factor 100000 keeps values of different rounds apart,
        // as the width stays below 4,504.
        for (int i = 0; i < nWidth; i++)
            inner += (i ? ", \"m" : "\"m") + std::to_string(i % (nWidth / 2 + 1)) + "\": " + std::to_string(k * 100000 + i);
        for (int i = nWidth / 2 + 1; i < nWidth; i++)
            innerExpected += (i > nWidth / 2 + 1 ? ",\"m" : "\"m") + std::to_string(i % (nWidth / 2 + 1)) + "\": " +
                             std::to_string(k * 100000 + i);
        // Names the second half did not repeat keep their first value, after the repeated ones' places.
        std::string tail;
        // For k = 0 this adds m49 and m50 with their first values; an odd width leaves just one
        // such name.
        for (int i = nWidth - (nWidth / 2 + 1); i < nWidth / 2 + 1; i++)
            tail += ",\"m" + std::to_string(i) + "\": " + std::to_string(k * 100000 + i);
        text += (k ? ", \"o" : "\"o") + std::to_string(nOuter) + "\": " + inner + "}";
        if (!outerLast.count(nOuter))
            outerOrder.push_back(nOuter);
        // Overwrites the text of a repeated outer name, while outerOrder keeps its first place.
        outerLast[nOuter] = innerExpected + tail + "}";
    }
    for (size_t i = 0; i < outerOrder.size(); i++)
        expected += (i ? ",\"o" : "\"o") + std::to_string(outerOrder[i]) + "\": " + outerLast[outerOrder[i]];
    CJson doc;
    ASSERT_TRUE(Load(doc, text + "}"));
    EXPECT_EQ(JsonVariantChildCount(doc.root), 80);
    EXPECT_EQ(Compact(doc.root), expected + "}");
}

TEST_F(JsonReader, DeepCopyKeepsTheFirstPlaceOfARepeatedName)
{
    // An array seen as an object can hold members of one name twice; its deep copy keeps one member a name, where
    // the name first stood, with the last value.
    __JSONVARIANT* arr = JsonVariantNew(nullptr, nullptr, JT_ARRAY);
    std::string expected = "{";
    for (int i = 0; i < 60; i++) {
        __JSONVARIANT* v = JsonVariantNewInteger(i);
        JsonVariantSetName(v, ("e" + std::to_string(i % 30)).c_str());
        // Adding to an array appends even when the name is already there, which is how one name
        // comes to stand twice. The array holds its own reference, so the one from creation is
        // released next.
        JsonVariantChildAdd(arr, v);
        JsonVariantRelease(v);
        if (i >= 30)
            expected += (i > 30 ? ",\"e" : "\"e") + std::to_string(i % 30) + "\": " + std::to_string(i);
    }
    // The object view shares the array's elements and does not merge names, so it still counts 60;
    // merging happens in the deep copy, where e0 ends as 30 and e29 as 59.
    __JSONVARIANT* object = JsonVariantReferOrConvert(arr, JT_OBJECT);
    EXPECT_EQ(JsonVariantChildCount(object), 60);
    __JSONVARIANT* copy = JsonVariantDuplicate(object);
    EXPECT_EQ(Compact(copy), expected + "}");
    for (__JSONVARIANT* v : {arr, object, copy})
        JsonVariantRelease(v);
}
