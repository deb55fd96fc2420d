// The dataset wrapper over real dataset texts, with a session cache handed out by a small source.
#include "ix/CIXCommon.h"
#include "client/ix/IXCommon.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <string>

namespace {

class FakeCacheSource : public IXCacheSource {
public:
    CWtCache* GetTPJYCData(int nSessionType, int64_t) override { return nSessionType == 3 ? &cache : nullptr; }
    CWtCache* GetTPJYCData2(const QString& name, int64_t) override
    {
        return name == QStringLiteral("acct-1") ? &cache : nullptr;
    }
    CWtCache cache;
};

std::string CacheValue(CWtCache& cache, unsigned short id)
{
    unsigned char value[64] = {};
    unsigned short length = 0;
    if (!cache.GetCacheItemAsBinary(id, sizeof(value), value, &length))
        return "<none>";
    return std::string(reinterpret_cast<char*>(value), length);
}

QString Str(const std::optional<QString>& text)
{
    return text ? *text : QStringLiteral("<nil>");
}

// A request of two values in one row, as a user interface builds it.
std::optional<QString> BuildRequest(IXCommon& w, uint64_t size)
{
    EXPECT_TRUE(w.WriteInit(QStringLiteral("100"), size));
    w.SetItemValue(QStringLiteral("acct"), QStringLiteral("张三"), false);
    w.SetItemValue2(7, QStringLiteral("x&y"), false);
    w.AddEOL();
    w.SetEOR();
    return w.GetIXStr(IXEncodingUTF8);
}

// An answer whose field 50 carries expand entries and field 120 a value of its own, one row per case.
const char* const kExpandAnswer = "IX,SPEC=3362,STRUCT=A\r\n0|ok|7|||\r\n"
                                  "50,,Expand,10,2,8,0,0|120,,Acct,10,2,8,0,0|\r\n"
                                  "120=A#2CB,121=x|own|\r\n"
                                  "1120=5|own|\r\n"
                                  "|own|\r\n"
                                  "121=x|own|\r\n"
                                  "a=1,120=a#233Db|own|\r\n"
                                  "120=,9=1|own|\r\n"
                                  "x120=1,120=2|own|\r\n";

} // namespace

TEST(IxWrapper, RequestBuiltThenReadBack)
{
    IXCommon w;
    const std::optional<QString> text = BuildRequest(w, 4096);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->endsWith(QChar(0)));
    EXPECT_TRUE(text->startsWith(QStringLiteral("IX,")));
    EXPECT_EQ(w.GetPkgOpt() & 0xB00, 0xB00);
    EXPECT_FALSE(w.SetItemValue(QStringLiteral("acct"), QString(), false)); // a null value

    IXCommon r;
    ASSERT_TRUE(r.ReadInit(QStringLiteral("100"), *text));
    ASSERT_TRUE(r.MoveToFirst());
    EXPECT_EQ(Str(r.GetItemValue(QStringLiteral("acct"), false, IXEncodingUTF8, 256)), QStringLiteral("张三"));
    EXPECT_EQ(Str(r.GetItemValue2(7, false, IXEncodingUTF8, 256)), QStringLiteral("x&y"));
    EXPECT_EQ(Str(r.GetItemValue3_st(0, false, IXEncodingUTF8)), QStringLiteral("张三"));
    EXPECT_EQ(Str(r.GetItemValue_st(QStringLiteral("missing"), false, IXEncodingUTF8)), QStringLiteral("<nil>"));
    EXPECT_EQ(r.GetStructID(), 100);
    EXPECT_EQ(Str(r.GetStructStrID(IXEncodingUTF8)), QStringLiteral("100"));
    EXPECT_EQ(r.GetFieldNum(), 2);
    // An empty answer text is refused.
    EXPECT_FALSE(r.ReadInit(QStringLiteral("100"), QString()));

    // ZEDIR and JSONMIX forms of the request, without the final line end.
    EXPECT_EQ(Str(w.GetZedIRStr()), QStringLiteral("F1=张三&F7=x%26y"));
    EXPECT_EQ(Str(IXCommon::GetJsonMIXStr(*text)), QStringLiteral(R"([{"acct": "张三","7": "x&y","@FIELDSEQ": ["acct","7"]}])"));
    // A text with a character that GBK has no code for gives nothing.
    EXPECT_EQ(Str(IXCommon::GetJsonMIXStr(QStringLiteral("IX,SPEC=786,STRUCT=R\r\n1|\r\n😀|\r\n"))),
              QStringLiteral("<nil>"));
}

TEST(IxWrapper, SizeLimits)
{
    IXCommon w;
    for (const auto& [size, ok] : {std::pair<uint64_t, bool>{0, false}, {65536, false}, {65535, true}, {1, true}})
        EXPECT_EQ(w.WriteInit(QStringLiteral("1"), size), ok) << size;
    for (uint64_t size : {uint64_t(0), uint64_t(65536)}) {
        EXPECT_FALSE(w.GetItemValue(QStringLiteral("a"), false, IXEncodingUTF8, size)) << size;
        EXPECT_FALSE(w.GetItemValue2(1, false, IXEncodingUTF8, size)) << size;
        EXPECT_FALSE(w.GetItemValue3(0, false, IXEncodingUTF8, size)) << size;
    }

    // A request whose used length plus one fills the buffer is not handed out; one byte more is.
    const std::optional<QString> text = BuildRequest(w, 4096);
    ASSERT_TRUE(text);
    const uint64_t needed = uint64_t(text->toUtf8().size()); // the text and its zero
    EXPECT_FALSE(BuildRequest(w, needed));
    EXPECT_EQ(Str(BuildRequest(w, needed + 1)), *text);

    // A request whose dataset holds a fatal error (here the buffer ran out) is refused in both forms.
    ASSERT_TRUE(w.WriteInit(QStringLiteral("1"), 48));
    w.SetItemValue(QStringLiteral("a"), QString(200, QChar('v')), false);
    w.AddEOL();
    w.SetEOR();
    ASSERT_NE(w.Dataset()->GetFatalError(), 0u);
    EXPECT_FALSE(w.GetIXStr(IXEncodingUTF8));
    EXPECT_FALSE(w.GetZedIRStr());
}

TEST(IxWrapper, ExpandFieldEntries)
{
    IXCommon r;
    ASSERT_TRUE(r.ReadInit(QStringLiteral("A"), QString::fromLatin1(kExpandAnswer)));
    const char* const expected[] = {"A,B", "own", "own", "own", "a#3Db", "own", "2"};
    for (unsigned row = 1; row <= 7; ++row) {
        ASSERT_TRUE(r.MoveToLine(row));
        EXPECT_EQ(Str(r.GetItemValue2(120, false, IXEncodingUTF8, 256)), QString::fromLatin1(expected[row - 1]))
            << row;
        EXPECT_EQ(Str(r.GetItemValue2_st(120, false, IXEncodingGB18030)), QString::fromLatin1(expected[row - 1]))
            << row;
    }
    // The value is cut to the buffer with its zero.
    ASSERT_TRUE(r.MoveToLine(1));
    char small[3];
    ASSERT_TRUE(GetExpandValue1(r.Dataset(), "120", small, sizeof(small)));
    EXPECT_STREQ(small, "A,");
    EXPECT_FALSE(GetExpandValue1(r.Dataset(), "9", small, sizeof(small)));
}

TEST(IxWrapper, AnswersAndTheSessionCache)
{
    FakeCacheSource source;
    unsigned char a[] = "A";
    ASSERT_TRUE(source.cache.SetCacheItemAsBinary(3, a, 1));

    // A request bound to the session's cache takes its cached fields on every row.
    IXCommon request(&source, 3);
    const std::optional<QString> text = BuildRequest(request, 4096);
    ASSERT_TRUE(text);
    IXCommon sent;
    ASSERT_TRUE(sent.ReadInit(QStringLiteral("100"), *text));
    ASSERT_TRUE(sent.MoveToFirst());
    EXPECT_EQ(Str(sent.GetItemValue2(3, false, IXEncodingUTF8, 16)), QStringLiteral("A"));

    // An answer's cache-flagged fields go into the cache of the session found by name.
    IXCommon answer(&source, QStringLiteral("acct-1"));
    ASSERT_TRUE(answer.ReadInit(QStringLiteral("A"), QStringLiteral("IX,SPEC=3362,STRUCT=A\r\n-2|bad|1|ck|P5|\r\n"
                                                                  "9,,Sess,10,2,8,1,1|\r\nzz|\r\n")));
    EXPECT_EQ(CacheValue(source.cache, 9), "zz");
    EXPECT_EQ(answer.GetReturnNo(), -2);
    EXPECT_EQ(Str(answer.GetErrInfo(IXEncodingUTF8)), QStringLiteral("bad"));
    EXPECT_EQ(Str(answer.GetCookies(IXEncodingUTF8)), QStringLiteral("ck"));
    EXPECT_EQ(answer.GetFieldIDAt(0), 9);
    EXPECT_EQ(Str(answer.GetFieldKeyAt(0, IXEncodingUTF8)), QStringLiteral("<nil>"));
    const std::optional<QVariantMap> info = answer.GetFieldInfoByID(9, IXEncodingUTF8);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value(QStringLiteral("FieldName")).toString(), QStringLiteral("Sess"));
    EXPECT_EQ(info->value(QStringLiteral("Cacheflag")).toUInt(), 1u);
    EXPECT_FALSE(answer.GetFieldInfoByID(10, IXEncodingUTF8));
    EXPECT_FALSE(answer.GetFieldInfoAt(1, IXEncodingUTF8));

    // A session without a cache gives a wrapper without one.
    IXCommon unknown(&source, 4);
    EXPECT_TRUE(unknown.ReadInit(QStringLiteral("A"), QStringLiteral("IX,SPEC=3362,STRUCT=A\r\n0||1|||\r\n"
                                                                   "8,,S,10,2,8,0,1|\r\nq|\r\n")));
    EXPECT_EQ(CacheValue(source.cache, 8), "<none>");

    // ZEDIR answers are rebuilt and placed on their first row.
    IXCommon zedir;
    ASSERT_TRUE(zedir.ReadInitHttp5X(QStringLiteral("Z"), QStringLiteral("0|2|ok|P9\r\nsKHH|Acct|1|F8|名称|0|\r\nA1|x|\r\nA2|y|\r\n")));
    EXPECT_EQ(Str(zedir.GetItemValue2(120, false, IXEncodingUTF8, 64)), QStringLiteral("A1"));
    EXPECT_EQ(Str(zedir.GetFieldInfoAt(1, IXEncodingGB18030)->value(QStringLiteral("FieldName")).toString()),
              QStringLiteral("名称"));
    // A name that does not decode: an empty name by column, no name by id.
    EXPECT_EQ(zedir.GetFieldInfoAt(1, IXEncodingUTF8)->value(QStringLiteral("FieldName")), QVariant(QString("")));
    EXPECT_FALSE(zedir.GetFieldInfoByID(8, IXEncodingUTF8)->contains(QStringLiteral("FieldName")));
    EXPECT_FALSE(zedir.ReadInitHttp5X(QString(), QStringLiteral("0|1|ok|\r\n")));
}

TEST(IxWrapper, JsonFormOfAnAnswer)
{
    // A failing answer: its head and two empty arrays, whatever rows it holds.
    const std::optional<QString> failing =
        IXCommon::GetJsonStr(QStringLiteral("IX,SPEC=3362,STRUCT=A\r\n-5|bad|2|||\r\n7,,Seven,10,2,8,0,0|\r\nv|\r\n"));
    ASSERT_TRUE(failing);
    EXPECT_FALSE(failing->contains(QChar('\n')));
    EXPECT_EQ(QJsonDocument::fromJson(failing->toUtf8()).toJson(QJsonDocument::Compact),
              QByteArray(R"([["-5","bad","0","","bad"],[],[]])"));

    // Line breaks and the written forms of \r and \n become <br> inside each text; a backslash before a line break
    // stays a backslash of valid JSON. Rows stop where the answer does, even when its count says more.
    const std::optional<QString> text = IXCommon::GetJsonStr(QString::fromUtf8(
        "IX,SPEC=3874,STRUCT=A\r\n0|two\\r\\nlines|5|||\r\n7,k,Seven,10,2,8,1,0|8,,Eight,10,2,8,0,0|\r\n"
        "c:\\\\\\nx|a\\\\nb\\\\R|\r\n中|\\\\|\r\n"));
    ASSERT_TRUE(text);
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    ASSERT_TRUE(document.isArray()) << text->toStdString();
    EXPECT_EQ(document.toJson(QJsonDocument::Compact).toStdString(),
              R"([["0","two<br>lines","2","","two<br>lines"],["k","F8"],)"
              R"([["0","7","Seven","10","","0","1",""],["0","8","Eight","10","","0","0",""]],)"
              R"(["c:\\<br>x","a<br>b<br>"],["中","\\"]])");
    EXPECT_FALSE(IXCommon::GetJsonStrFromIXCommon(nullptr, IXEncodingUTF8));
}

TEST(IxWrapper, RequestFromAJsonObject)
{
    EXPECT_FALSE(IXCommon::GetIXFromJsonStr(QStringLiteral("5"), QStringLiteral("[1,2]")));
    EXPECT_FALSE(IXCommon::GetIXFromJsonStr(QStringLiteral("5"), QStringLiteral("not json")));
    const std::optional<QString> text = IXCommon::GetIXFromJsonStr(
        QStringLiteral("5"), QStringLiteral(R"({"s":"张","n":12.5,"i":7,"b":true,"f":false,"a":[1,{"k":"v"}],"z":null})"));
    ASSERT_TRUE(text);
    IXCommon r;
    ASSERT_TRUE(r.ReadInit(QStringLiteral("5"), *text));
    ASSERT_TRUE(r.MoveToFirst());
    const std::pair<const char*, const char*> expected[] = {
        {"s", "张"}, {"n", "12.5"}, {"i", "7"}, {"b", "1"}, {"f", "0"}, {"z", "<nil>"}};
    for (const auto& [key, value] : expected)
        EXPECT_EQ(Str(r.GetItemValue(QString::fromLatin1(key), false, IXEncodingUTF8, 256)), QString::fromUtf8(value))
            << key;
    // Containers as JSON text without line ends.
    const QString array = Str(r.GetItemValue(QStringLiteral("a"), false, IXEncodingUTF8, 256));
    EXPECT_FALSE(array.contains(QChar('\n')));
    EXPECT_EQ(QJsonDocument::fromJson(array.toUtf8()).toJson(QJsonDocument::Compact), QByteArray(R"([1,{"k":"v"}])"));
}

TEST(IxWrapper, VersionTexts)
{
    EXPECT_EQ(IXCommon::UpdateVersionFormat(QStringLiteral("7.5.1")), QStringLiteral("67378"));
    EXPECT_EQ(IXCommon::UpdateVersionDwordStringFormat(QStringLiteral("67378")), QStringLiteral("7.50.1"));
}
