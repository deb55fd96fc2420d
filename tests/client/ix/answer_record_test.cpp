// The JSON answer record: both readings, value look-up, and the text it writes back.
#include "client/ix/KivJsonDataRecv.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Parses and writes again, so comparisons do not depend on the spacing of the text. Text that is
// not JSON comes out as empty bytes and so matches no expected record.
QByteArray Compact(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).toJson(QJsonDocument::Compact);
}

} // namespace

// Both readings want a non-empty array whose first element is itself an array; "[1,["a"]]" fails
// only on that last point.
TEST(KivAnswerRecord, TextsThatGiveNoRecord)
{
    for (const char* text : {"", "not json", "[]", "{}", "[1,[\"a\"]]", "\"x\""}) {
        EXPECT_FALSE(KivJsonDataRecv::unpackJsonDataRecv(QString::fromLatin1(text))) << text;
        EXPECT_FALSE(KivJsonDataRecv::unpackJsonDataRecvArray(QString::fromLatin1(text))) << text;
    }
    EXPECT_FALSE(KivJsonDataRecv::unpackJsonDataRecv(QString()));
}

TEST(KivAnswerRecord, HeadsAndRows)
{
    // A four-element head keeps the initial head but the rest is still taken.
    auto shortHead = KivJsonDataRecv::unpackJsonDataRecv(QStringLiteral(R"([[1,"e",3,"c"],["a","b"],[{"d":1}],[["1","2"]]])"));
    // An ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(shortHead);
    EXPECT_EQ(shortHead->headInfo.errorCode, 0);
    // Without a head the texts are unset, which is different from being present and empty.
    EXPECT_FALSE(shortHead->headInfo.errorInfo);
    EXPECT_EQ(shortHead->headInfo.Num, 0);
    EXPECT_FALSE(shortHead->headInfo.cookies);
    EXPECT_EQ(shortHead->headInfo.pos, 0);
    EXPECT_EQ(shortHead->fieldNames.size(), 2);
    EXPECT_EQ(shortHead->fieldInfos.size(), 1);
    EXPECT_EQ(shortHead->data.size(), 1);

    auto full = KivJsonDataRecv::unpackJsonDataRecv(QStringLiteral(R"([[" 12 units","err",7,"ck",4],["a","b"],[],[["1","2"],["3"],[]]])"));
    ASSERT_TRUE(full);
    // A number given as text is read from its leading digits: the space before 12 is skipped and "
    // units" is dropped.
    EXPECT_EQ(full->headInfo.errorCode, 12);
    EXPECT_EQ(full->headInfo.errorInfo.value_or(QString()), QStringLiteral("err"));
    EXPECT_EQ(full->headInfo.Num, 7);
    EXPECT_EQ(full->headInfo.cookies.value_or(QString()), QStringLiteral("ck"));
    EXPECT_EQ(full->headInfo.pos, 4);
    // The name gives the column through fieldNames, here index 1, and that index is then taken in
    // the row.
    EXPECT_EQ(full->getValue(0, QStringLiteral("b")).value_or(QJsonValue()).toString(), QStringLiteral("2"));
    // A negative row, a row past the last, an unknown name, a row too short for the column, and an
    // empty row: each gives no value instead of a default.
    for (const auto& [row, name] : {std::pair<int64_t, const char*>{-1, "a"}, {3, "a"}, {0, "zz"}, {1, "b"}, {2, "a"}})
        EXPECT_FALSE(full->getValue(row, QString::fromLatin1(name))) << row << name;

    // Head numbers beyond 32 bits, as numbers or texts, stop at the nearest end of the range.
    struct {
        const char* head;
        int32_t errorCode, num, pos;
    } wide[] = {
        {R"([9444444444444444444444444444444444444444,"",-1e300,"",2147483648])", INT32_MAX, INT32_MIN, INT32_MAX},
        {R"(["99999999999999999999999","","-2147483649","","-5"])", INT32_MAX, INT32_MIN, -5},
        {R"([2147483647.9,"",-2147483648,"","-2147483648"])", INT32_MAX, INT32_MIN, INT32_MIN},
    };
    for (const auto& w : wide) {
        // The head replaces %1; the other three elements are empty because only the head matters
        // here.
        const auto record =
            KivJsonDataRecv::unpackJsonDataRecv(QStringLiteral("[%1,[],[],[]]").arg(QString::fromLatin1(w.head)));
        ASSERT_TRUE(record) << w.head;
        EXPECT_EQ(record->headInfo.errorCode, w.errorCode) << w.head;
        EXPECT_EQ(record->headInfo.Num, w.num) << w.head;
        EXPECT_EQ(record->headInfo.pos, w.pos) << w.head;
    }

    // Row layouts: three elements give no rows; in the array reading one element per row from index 3.
    struct {
        // The plain reading takes the element at index 3 as the list of all rows, so [[1],[2]]
        // there is two rows. The array reading takes each element from index 3 on as one row, so
        // [1,2] there is a single row. An empty element at index 3 gives no row, not one empty
        // row.
        const char* text;
        bool array;
        QByteArray rows;
    } layouts[] = {
        {R"([[0,"",0,"",0],["a"],[]])", false, "[]"},
        {R"([[0,"",0,"",0],["a"],[],[]])", true, "[]"},
        {R"([[0,"",0,"",0],["a"],[],[1,2]])", true, "[[1,2]]"},
        {R"([[0,"",0,"",0],["a"],[],[1],[2]])", true, "[[1],[2]]"},
        {R"([[0,"",0,"",0],["a"],[],[[1],[2]]])", false, "[[1],[2]]"},
    };
    for (const auto& l : layouts) {
        auto record = l.array ? KivJsonDataRecv::unpackJsonDataRecvArray(QString::fromLatin1(l.text))
                              : KivJsonDataRecv::unpackJsonDataRecv(QString::fromLatin1(l.text));
        ASSERT_TRUE(record) << l.text;
        EXPECT_EQ(QJsonDocument(record->data).toJson(QJsonDocument::Compact), l.rows) << l.text;
    }
}

TEST(KivAnswerRecord, WritingBack)
{
    KivJsonDataRecv fresh;
    const QString text = fresh.toString();
    // Checked on the raw text, because Compact would remove any line break.
    EXPECT_FALSE(text.contains(QChar('\n')));
    EXPECT_EQ(Compact(text), QByteArray(R"([[0,"",0,"",0],[],[],[]])"));

    // A record read from a text writes its own row count, and can be extended after reading.
    auto record = KivJsonDataRecv::unpackJsonDataRecv(QStringLiteral(R"([[0,"",9,"ck",1],["a"],[],[["x"]]])"));
    ASSERT_TRUE(record);
    // The count read was 9, but one row is held, so 1 is written.
    EXPECT_EQ(Compact(record->toString()), QByteArray(R"([[0,"",1,"ck",1],["a"],[],[["x"]]])"));
    // A null name adds no column; the names end up as "a" and "b" only.
    record->AddColumn(QString());
    record->AddColumn(QStringLiteral("b"));
    record->AddRowData(QJsonValue(QStringLiteral("ignored while there are rows")));
    // Once there are rows, a value that is not an array is dropped, as the string before it was.
    record->AddRowData(QJsonValue(5));
    record->AddRowData(QJsonArray{QStringLiteral("y"), QStringLiteral("z")});
    // Of the three values only the array was added, so the count is 2. Each row is now an element
    // of its own from index 3, the layout unpackJsonDataRecvArray reads, whereas before the
    // additions the single row sat inside one fourth element.
    EXPECT_EQ(Compact(record->toString()), QByteArray(R"([[0,"",2,"ck",1],["a","b"],[],["x"],["y","z"]])"));
    // The column added after reading is found by name at once; "b" is index 1 of the new row.
    EXPECT_EQ(record->getValue(1, QStringLiteral("b")).value_or(QJsonValue()).toString(), QStringLiteral("z"));

    // Rows that are objects or strings go out as one element.
    KivJsonDataRecv strings;
    strings.AddRowData(QJsonValue(QStringLiteral("s")));
    // The first string was taken because the record was empty; this one finds a row already there
    // and is dropped, so the count stays 1.
    strings.AddRowData(QJsonValue(QStringLiteral("t")));
    EXPECT_EQ(Compact(strings.toString()), QByteArray(R"([[0,"",1,"",0],[],[],["s"]])"));
}
