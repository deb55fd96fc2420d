// JSON and XML forms of datasets: written from real dataset texts, read back, and the lenient reading of odd shapes.
#include "ix/IXCodec.h"
#include "ix/IxDatasetFixtures.h"
#include "ix/TraceCapture.h"
#include "rorezavo/collection/clibstr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Gbk(const char* utf8)
{
    return IXUtf8ToGbk(utf8, strlen(utf8));
}

std::string JsonMix(CIXCommon& ds, bool request, const char* name = nullptr)
{
    TClibStr text;
    EXPECT_TRUE(ds.SaveToJSONMIX(request, name, text));
    return text.c_str();
}

std::string XmlMix(CIXCommon& ds, bool request)
{
    std::vector<char> out(16384);
    unsigned int size = static_cast<unsigned>(out.size());
    if (!ds.SaveToXMLMIX(request, nullptr, out.data(), size))
        return "<fail>";
    return std::string(out.data(), size);
}

struct Mix {
    Mix() : ds(nullptr, static_cast<CWtCache*>(nullptr)) {}
    bool LoadJson(bool request, const std::string& text, const char* name = "L")
    {
        return ds.LoadFromJSONMIX(request, name, text.data(), static_cast<unsigned>(text.size()));
    }
    bool LoadXml(bool request, const std::string& text, const char* name = "L")
    {
        return ds.LoadFromXMLMIX(request, name, text.data(), static_cast<unsigned>(text.size()));
    }
    std::string Value(unsigned short id)
    {
        char value[4096];
        return ds.GetItemValueFromID(id, value, sizeof(value)) ? value : "<none>";
    }
    std::string Row(unsigned int row)
    {
        std::string values;
        if (!ds.MoveToLine(row))
            return "<no row>";
        for (unsigned short c = 0; c < ds.GetFieldNum(); ++c) {
            char value[4096];
            values += std::string(ds.GetItemValue(c, value, sizeof(value)) ? value : "<none>") + ";";
        }
        return values;
    }
    std::string Text(char* (CIXCommon::*getter)(char*, unsigned short))
    {
        char text[512];
        return (ds.*getter)(text, sizeof(text)) ? text : "<none>";
    }
    std::string Keys()
    {
        std::string keys;
        for (unsigned short c = 0; c < ds.GetFieldNum(); ++c) {
            const char* key = ds.GetFieldKeyAt(c);
            keys += std::string(key ? key : "<null>") + "," + std::to_string(ds.GetFieldIDAt(c)) + ";";
        }
        return keys;
    }
    CIXCommon ds;
};

// An answer with one field record (7 "Seven", no key), two rows and a return line.
std::string SampleAnswer(int returnNo, const char* error)
{
    IxAnswerWriter w(1024);
    EXPECT_TRUE(w.ok);
    EXPECT_TRUE(w.ds.AddItemValue("a|b"));
    EXPECT_TRUE(w.ds.AddEOL());
    EXPECT_TRUE(w.ds.AddItemValue(Gbk("中").c_str()));
    EXPECT_TRUE(w.ds.AddEOL());
    EXPECT_TRUE(w.ds.SetReturn3(returnNo, error, 9, "ck", 2, "P77"));
    return TextOf(w.ds);
}

const std::string kKeyedAnswer = R"([[3,"warn",2,"c=1","P12"],["acct","7"],)"
                                 R"([[1,"acct","Account",10,2,12,0,1],[7,"7","Seven",11,1,65535,1,0]],)"
                                 R"(["A1","x|y"],["A2",""]])";

std::string TooManyRecords()
{
    std::string records;
    for (int i = 1; i <= IX_MAX_FIELDS + 1; ++i)
        records += (i > 1 ? ",[" : "[") + std::to_string(i) + "]";
    return "[[0],[],[" + records + "]]";
}

} // namespace

TEST(IxJsonMix, AnswerWrittenFromADatasetAndReadBack)
{
    IxReader r(SampleAnswer(0, "fine"));
    ASSERT_TRUE(r.Open());
    const std::string text = JsonMix(r.ds, false);
    // The record count is the row count; a next-page id loses its leading P.
    EXPECT_EQ(text, R"([[0,"fine",2,"ck","P77"],["7"],[[7,"7","Seven",10,2,8,0,0]],["a|b"],[")" + Gbk("中") + "\"]]");
    EXPECT_EQ(r.ds.GetOpenMode() & IXTODO_MODE_MASK, unsigned(IXTODO_READ));

    Mix back;
    ASSERT_TRUE(back.LoadJson(false, text));
    EXPECT_EQ(back.ds.GetOpenMode() & IXTODO_MODE_MASK, unsigned(IXTODO_READ));
    EXPECT_EQ(back.ds.GetReturnNo(), 0);
    EXPECT_EQ(back.Text(&CIXCommon::GetErrmsg), "fine");
    EXPECT_EQ(back.Text(&CIXCommon::GetCookies), "ck");
    EXPECT_EQ(back.ds.GetTotalReturn(), 2);
    EXPECT_EQ(back.Row(1), "a|b;");
    EXPECT_EQ(back.Row(2), Gbk("中") + ";");
    const tagFIELDINFO* info = back.ds.GetFieldInfoAt(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->FieldID, 7);
    EXPECT_STREQ(IXFieldName(*info).text, "Seven");
    EXPECT_EQ(info->ExpType, 8);
    // Written again, the same text: the return line stores the page id with its P.
    EXPECT_EQ(JsonMix(back.ds, false), text);
}

TEST(IxJsonMix, AnswerKeysRecordsAndHeadSurviveARoundTrip)
{
    Mix loaded;
    ASSERT_TRUE(loaded.LoadJson(false, kKeyedAnswer));
    EXPECT_EQ(loaded.Keys(), "acct,1;7,7;");
    EXPECT_EQ(loaded.ds.GetReturnNo(), 3);
    EXPECT_EQ(loaded.Row(1), "A1;x|y;");
    EXPECT_EQ(loaded.Row(2), "A2;;");
    const std::string written = JsonMix(loaded.ds, false);
    EXPECT_EQ(written, R"([[3,"warn",2,"c=1","P12"],["acct","7"],)"
                       R"([[1,"acct","Account",10,2,12,0,1],[7,"7","Seven",11,1,65535,1,0]],)"
                       R"(["A1","x|y"],["A2",""]])");
    Mix again;
    ASSERT_TRUE(again.LoadJson(false, written));
    EXPECT_EQ(JsonMix(again.ds, false), written);
}

TEST(IxJsonMix, ErrorAnswersAndEmptyDatasets)
{
    // An empty error text under a negative return number is written as "unknown error" in code page 936.
    IxReader failing(SampleAnswer(-3, ""));
    ASSERT_TRUE(failing.Open());
    const std::string text = JsonMix(failing.ds, false);
    EXPECT_EQ(text.substr(0, text.find(']') + 1), "[[-3,\"" + Gbk("未知错误") + "\",2,\"ck\",\"P77\"]");

    // No rows: three elements in the answer form, an empty array in the request form.
    IxReader noRows("IX,SPEC=3362,STRUCT=Ans\r\n0|ok|0|||\r\n7,,Seven,10,2,8,0,0|\r\n");
    ASSERT_TRUE(noRows.Open());
    EXPECT_EQ(JsonMix(noRows.ds, false), R"([[0,"ok",0,"",""],["7"],[[7,"7","Seven",10,2,8,0,0]]])");
    EXPECT_EQ(JsonMix(noRows.ds, true, "N"), "[]");
    Mix empty;
    ASSERT_TRUE(empty.LoadJson(false, R"([[0,"ok",0,"",""],["7"],[[7,"7","Seven",10,2,8,0,0]]])"));
    EXPECT_EQ(empty.ds.GetFieldNum(), 1);
    EXPECT_EQ(empty.ds.GetContentLineNum(), 0u);
}

TEST(IxJsonMix, RequestFormBothWays)
{
    IxRequestWriter w;
    ASSERT_TRUE(w.ok);
    ASSERT_TRUE(w.ds.AddField("acct") && w.ds.AddField("7") && w.ds.AddField(9, "", 0));
    for (const char* value : {"x", "y"}) {
        ASSERT_TRUE(w.ds.SetItemValue("acct", value));
        ASSERT_TRUE(w.ds.SetItemValue(7, "seven"));
        ASSERT_TRUE(w.ds.AddEOL());
    }
    ASSERT_TRUE(w.ds.SetEOR());
    IxReader r(TextOf(w.ds));
    ASSERT_TRUE(r.Open());
    // A field without a key goes by its id in decimal.
    const std::string text = JsonMix(r.ds, true, "Q");
    EXPECT_EQ(text, R"([{"@PRONAME": "Q","acct": "x","7": "seven","9": "","@FIELDSEQ": ["acct","7","9"]},)"
                    R"({"@PRONAME": "Q","acct": "y","7": "seven","9": "","@FIELDSEQ": ["acct","7","9"]}])");
    // Without a name there is no "@PRONAME".
    EXPECT_EQ(JsonMix(r.ds, true).substr(0, 14), R"([{"acct": "x",)");

    Mix back;
    ASSERT_TRUE(back.LoadJson(true, text, "Other"));
    EXPECT_STREQ(back.ds.GetStructName(), "Q");
    // Field ids come back where the keys are decimal ids.
    EXPECT_EQ(back.Keys(), "acct,1;7,7;9,9;");
    EXPECT_EQ(back.Row(1), "x;seven;;");
    EXPECT_EQ(back.Row(2), "y;seven;;");
    EXPECT_EQ(JsonMix(back.ds, true, "Q"), text);
}

TEST(IxJsonMix, ReadingIsLenientAboutShapes)
{
    struct Case {
        const char* name;
        bool request;
        std::string text;
        std::string keys;
        std::string row1;
        std::string row2; // empty: there is one row only
    } cases[] = {
        // A short head: "<null>" texts and zero numbers; nulls and containers as text.
        {"short head", false, R"([[5],["1","2","3"],[],[null,[1,2],{"a":1}]])", "1,1;2,2;3,3;",
         R"(<null>;[1,2];{"a": 1};)", ""},
        {"empty row", false, R"([[0],["1"],[],[],["v"]])", "1,1;", "<none>;", "v;"},
        // Records longer than the key list and without their own key take "<null>".
        {"records without keys", false, R"([[0],["k"],[[4],[5,null,"N"]],["a","b"]])", "k,4;<null>,5;", "a;b;",
         ""},
        {"object lists", false, R"([[0],{"x":"1","y":"2"},[],{"p":"a","q":"b"}])", "1,1;2,2;", "a;b;", ""},
        // "@PRONAME" of another type is no name; reserved names never become fields; the first object gives the
        // field list, in any letter case of the reserved names.
        {"request auto keys", true, R"([{"@proname":5,"b":"1","a":2,"@FieldSeq":null},{"a":"3"}])", "b,1;a,2;",
         "1;2;", ";3;"},
        {"request sequence", true, R"([{"@FIELDSEQ":["k","5"],"5":"five"}])", "k,1;5,5;", ";five;", ""},
    };
    for (const auto& c : cases) {
        Mix m;
        ASSERT_TRUE(m.LoadJson(c.request, c.text)) << c.name;
        EXPECT_EQ(m.Keys(), c.keys) << c.name;
        EXPECT_EQ(m.ds.GetContentLineNum(), c.row2.empty() ? 1u : 2u) << c.name;
        EXPECT_EQ(m.Row(1), c.row1) << c.name;
        if (!c.row2.empty()) {
            EXPECT_EQ(m.Row(2), c.row2) << c.name;
        }
        if (c.request) {
            EXPECT_STREQ(m.ds.GetStructName(), "L") << c.name;
        }
    }
    Mix shortHead;
    ASSERT_TRUE(shortHead.LoadJson(false, R"([[5,"x"],["1"],[]])"));
    EXPECT_EQ(shortHead.ds.GetReturnNo(), 5);
    EXPECT_EQ(shortHead.Text(&CIXCommon::GetErrmsg), "x");
    EXPECT_EQ(shortHead.Text(&CIXCommon::GetCookies), "<null>");
    EXPECT_EQ(shortHead.ds.GetTotalReturn(), 0);
}

TEST(IxJsonMix, FailuresAreReported)
{
    struct Case {
        bool request;
        std::string text;
        const char* message;
    } cases[] = {
        {false, "[", "CIXCommon::LoadFromJSONMIX:读取源缓冲区失败"},
        {true, "", "CIXCommon::LoadFromJSONMIX:读取源缓冲区失败"},
        // A later row naming a field that the first row did not have.
        {true, R"([{"a":"1"},{"zz":"2"}])", "CIXCommon::LoadFromJSONMIX:设置字段失败"},
        // More records than a dataset has room for fields.
        {false, TooManyRecords(), "CIXCommon::AddFieldInfosFromJson:添加字段失败"},
    };
    for (const auto& c : cases) {
        TraceCapture trace;
        Mix m;
        EXPECT_FALSE(m.LoadJson(c.request, c.text)) << c.text;
        EXPECT_TRUE(trace.Contains(c.message)) << c.text << "\n" << trace.Text();
        // What was built stays, and the dataset is not switched to reading.
        EXPECT_NE(m.ds.GetOpenMode() & IXTODO_MODE_MASK, unsigned(IXTODO_READ)) << c.text;
    }
}

TEST(IxJsonMix, BufferFormNeedsRoomForTheZero)
{
    IxReader r(SampleAnswer(0, "fine"));
    ASSERT_TRUE(r.Open());
    const std::string text = JsonMix(r.ds, false);
    std::vector<char> out(text.size() + 1, '#');
    unsigned int size = static_cast<unsigned>(text.size());
    {
        TraceCapture trace;
        EXPECT_FALSE(r.ds.SaveToJSONMIX(false, nullptr, out.data(), size));
        EXPECT_TRUE(trace.Contains("CIXCommon::SaveToJSONMIX:缓冲区不足"));
    }
    EXPECT_EQ(size, text.size());
    EXPECT_EQ(out[0], '#');
    size = static_cast<unsigned>(text.size() + 1);
    ASSERT_TRUE(r.ds.SaveToJSONMIX(false, nullptr, out.data(), size));
    EXPECT_EQ(size, text.size());
    EXPECT_EQ(std::string(out.data()), text);
}

TEST(IxJsonMix, Utf8DatasetsGoOutAsUtf8)
{
    // 1000 characters of three UTF-8 bytes each: cut to at most 2047 bytes, on a character boundary.
    std::string value;
    for (int i = 0; i < 1000; ++i)
        value += "中";
    IxReader r("IX,SPEC=19746,STRUCT=U\r\n0|ok|1|||\r\n7,,Name,10,2,8,0,0|\r\n" + value + "|\r\n");
    ASSERT_TRUE(r.Open());
    const std::string text = JsonMix(r.ds, false);
    const std::string prefix = R"([[0,"ok",1,"",""],["7"],[[7,"7","Name",10,2,8,0,0]],[")";
    ASSERT_EQ(text.substr(0, prefix.size()), prefix);
    EXPECT_EQ(text.substr(prefix.size()), value.substr(0, 2046) + "\"]]");
}

TEST(IxXmlMix, AnswerRoundTrip)
{
    Mix source;
    ASSERT_TRUE(source.LoadJson(false, kKeyedAnswer));
    const std::string xml = XmlMix(source.ds, false);
    EXPECT_NE(xml.find(R"(<Header ErrNo="3" ErrInfo="warn" RecNum="2" Cookie="c=1" PageId="P12"/>)"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find(R"(<FieldInfo Seq="7" Key="7" Name="Seven" DataType="11" DispFlag="1" ExpType="65535" )"
                       R"(ShowFlag="1" CacheFlag="0"/>)"),
              std::string::npos)
        << xml;
    Mix back;
    ASSERT_TRUE(back.LoadXml(false, xml));
    EXPECT_EQ(JsonMix(back.ds, false), JsonMix(source.ds, false));
    EXPECT_EQ(back.Row(1), "A1;x|y;");
}

TEST(IxXmlMix, RequestRoundTripAndRowsByName)
{
    Mix source;
    ASSERT_TRUE(source.LoadJson(true, R"([{"@PRONAME":"S","acct":"x","n":"1"},{"acct":"y","n":"2"}])"));
    const std::string xml = XmlMix(source.ds, true);
    EXPECT_NE(xml.find(R"(<Struct ID="S"/>)"), std::string::npos) << xml;
    EXPECT_NE(xml.find(R"(<Field Name="n" Value="2"/>)"), std::string::npos) << xml;
    Mix back;
    ASSERT_TRUE(back.LoadXml(true, xml, "Other"));
    EXPECT_STREQ(back.ds.GetStructName(), "S");
    EXPECT_EQ(JsonMix(back.ds, true), JsonMix(source.ds, true));

    // Without FieldSeqs the first row names the fields; later rows are matched by name.
    Mix byName;
    ASSERT_TRUE(byName.LoadXml(true, R"(<Root><Rows><Row><Fields><Field Name="a" Value="1"/><Field Name="b" Value="2"/>)"
                                     R"(</Fields></Row><Row><Fields><Field Name="b" Value="3"/></Fields></Row></Rows></Root>)"));
    EXPECT_STREQ(byName.ds.GetStructName(), "L");
    EXPECT_EQ(byName.Keys(), "a,1;b,2;");
    EXPECT_EQ(byName.Row(1), "1;2;");
    EXPECT_EQ(byName.Row(2), ";3;");
}

TEST(IxXmlMix, EdgesOfTheDocument)
{
    // No rows: no "Rows" element, and the document reads back as fields without rows.
    IxReader noRows("IX,SPEC=3362,STRUCT=Ans\r\n0|ok|0|||\r\n7,,Seven,10,2,8,0,0|\r\n");
    ASSERT_TRUE(noRows.Open());
    const std::string xml = XmlMix(noRows.ds, false);
    EXPECT_EQ(xml.find("<Rows"), std::string::npos);
    Mix fieldsOnly;
    ASSERT_TRUE(fieldsOnly.LoadXml(false, xml));
    EXPECT_EQ(fieldsOnly.ds.GetFieldNum(), 1);
    EXPECT_EQ(fieldsOnly.ds.GetContentLineNum(), 0u);

    // No header: zeros and empty texts. A long value is cut to 2047 bytes; "ExpType" keeps 16 bits; a record
    // without "Key" has an empty key even when its FieldSeq has one.
    const std::string longValue(3000, 'v');
    Mix edges;
    ASSERT_TRUE(edges.LoadXml(false, R"(<Root><FieldSeqs><FieldSeq Key="k1"/><FieldSeq Key="k2"/></FieldSeqs>)"
                                     R"(<FieldInfos><FieldInfo Seq="5" Name="LongerThanTwentyBytes!" ExpType="65535" DataType="1234"/>)"
                                     R"(<FieldInfo Seq="6" Key="own"/></FieldInfos>)"
                                     R"(<Rows><Row><FieldValues><FieldValue Value=")" +
                                         longValue + R"("/><FieldValue Value="b"/></FieldValues></Row></Rows></Root>)"));
    EXPECT_EQ(edges.ds.GetReturnNo(), 0);
    EXPECT_EQ(edges.Text(&CIXCommon::GetErrmsg), "");
    EXPECT_EQ(edges.Text(&CIXCommon::GetCookies), "");
    EXPECT_EQ(edges.ds.GetTotalReturn(), 0);
    EXPECT_EQ(edges.ds.GetContentLineNum(), 1u);
    EXPECT_EQ(edges.Keys(), ",5;own,6;");
    const tagFIELDINFO* info = edges.ds.GetFieldInfoAt(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ExpType, 65535);
    EXPECT_EQ(info->DataType, 123); // three characters of "1234"
    EXPECT_STREQ(IXFieldName(*info).text, "LongerThanTwentyByte");
    EXPECT_EQ(edges.Value(5), longValue.substr(0, 2047));
    EXPECT_EQ(edges.Value(6), "b");
}

TEST(IxXmlMix, FailuresAreReported)
{
    Mix m;
    {
        TraceCapture trace;
        EXPECT_FALSE(m.LoadXml(false, "<Root><a></Root>"));
        EXPECT_FALSE(m.LoadXml(true, ""));
        EXPECT_TRUE(trace.Contains("CIXCommon::LoadFromXMLMIX:读取源缓冲区失败"));
    }
    {
        TraceCapture trace;
        EXPECT_FALSE(m.LoadXml(true, R"(<Root><FieldSeqs><FieldSeq Key="a"/></FieldSeqs><Rows><Row><Fields>)"
                                     R"(<Field Name="a" Value="1"/></Fields></Row><Row><Fields>)"
                                     R"(<Field Name="zz" Value="1"/></Fields></Row></Rows></Root>)"));
        EXPECT_TRUE(trace.Contains("CIXCommon::LoadFromXMLMIX:设置字段失败"));
    }
    // A buffer that cannot hold the document fails instead of handing out a cut text.
    IxReader r(SampleAnswer(0, "fine"));
    ASSERT_TRUE(r.Open());
    const std::string xml = XmlMix(r.ds, false);
    std::vector<char> out(xml.size());
    unsigned int size = static_cast<unsigned>(out.size());
    TraceCapture trace;
    EXPECT_FALSE(r.ds.SaveToXMLMIX(false, nullptr, out.data(), size));
    EXPECT_TRUE(trace.Contains("CIXCommon::SaveToXMLMIX:缓冲区不足"));
}
