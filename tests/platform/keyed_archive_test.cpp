#include "platform/KeyedArchive.h"

#include <gtest/gtest.h>

#include <QCborMap>

#include <limits>

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;

namespace {

struct Leaf {
    qint32 number = 0;
    QString text;

    void encodeWithCoder(KeyedArchiver& coder) const
    {
        coder.encodeInt32("LeafNumber", number);
        coder.encodeObject("LeafText", text);
    }
    static Leaf initWithCoder(const KeyedUnarchiver& coder)
    {
        return Leaf{coder.decodeInt32("LeafNumber"), coder.decodeString("LeafText")};
    }
};

struct Everything {
    qint32 i32 = 0;
    qint64 i64 = 0;
    bool flag = false;
    float f = 0;
    double d = 0;
    QString absent;
    QString empty;
    QString chinese;
    QByteArray data;
    QDateTime date;
    QStringList texts;
    QVariantMap dictionary;
    std::optional<Leaf> leaf;
    QList<Leaf> leaves;

    void encodeWithCoder(KeyedArchiver& coder) const
    {
        coder.encodeInt32("i32", i32);
        coder.encodeInt64("i64", i64);
        coder.encodeBool("flag", flag);
        coder.encodeFloat("f", f);
        coder.encodeDouble("d", d);
        coder.encodeObject("absent", absent);
        coder.encodeObject("empty", empty);
        coder.encodeObject("chinese", chinese);
        coder.encodeObject("data", data);
        coder.encodeObject("date", date);
        coder.encodeObject("texts", texts);
        coder.encodeObject("dictionary", dictionary);
        if (leaf)
            coder.encodeObject("leaf", *leaf);
        coder.encodeObject("leaves", leaves);
    }
    static Everything initWithCoder(const KeyedUnarchiver& coder)
    {
        Everything e;
        e.i32 = coder.decodeInt32("i32");
        e.i64 = coder.decodeInt64("i64");
        e.flag = coder.decodeBool("flag");
        e.f = coder.decodeFloat("f");
        e.d = coder.decodeDouble("d");
        e.absent = coder.decodeString("absent");
        e.empty = coder.decodeString("empty");
        e.chinese = coder.decodeString("chinese");
        e.data = coder.decodeData("data");
        e.date = coder.decodeDate("date");
        e.texts = coder.decodeStringList("texts");
        e.dictionary = coder.decodeDictionary("dictionary");
        e.leaf = coder.decodeRecord<Leaf>("leaf");
        e.leaves = coder.decodeRecordList<Leaf>("leaves");
        return e;
    }
};

} // namespace

TEST(KeyedArchive, EveryKindOfValueSurvivesARoundTrip)
{
    Everything in;
    in.i32 = std::numeric_limits<qint32>::min();
    in.i64 = std::numeric_limits<qint64>::max();
    in.flag = true;
    in.f = 3.14159f;
    in.d = -2.718281828459045;
    in.empty = QStringLiteral("");
    in.chinese = QStringLiteral("浦发银行");
    in.data = QByteArray("\x00\x01\xff", 3);
    in.date = QDateTime(QDate(2026, 12, 12), QTime(9, 30, 5, 123), Qt::UTC);
    in.texts = {QStringLiteral("a"), QStringLiteral(""), QString()};
    in.dictionary = {{"k", 5}, {"s", QStringLiteral("值")}};
    in.leaf = Leaf{7, QStringLiteral("x")};
    in.leaves = {Leaf{1, QString()}, Leaf{2, QStringLiteral("")}};

    const auto out = platform::unarchiveRecord<Everything>(platform::archivedData(in));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->i32, in.i32);
    EXPECT_EQ(out->i64, in.i64);
    EXPECT_TRUE(out->flag);
    EXPECT_EQ(out->f, in.f);
    EXPECT_EQ(out->d, in.d);
    EXPECT_TRUE(out->absent.isNull());
    EXPECT_FALSE(out->empty.isNull());
    EXPECT_TRUE(out->empty.isEmpty());
    EXPECT_EQ(out->chinese, in.chinese);
    EXPECT_EQ(out->data, in.data);
    EXPECT_EQ(out->date, in.date);
    ASSERT_EQ(out->texts.size(), 3);
    EXPECT_EQ(out->texts[0], "a");
    EXPECT_FALSE(out->texts[1].isNull());
    EXPECT_TRUE(out->texts[2].isNull());
    EXPECT_EQ(out->dictionary, in.dictionary);
    ASSERT_TRUE(out->leaf);
    EXPECT_EQ(out->leaf->number, 7);
    ASSERT_EQ(out->leaves.size(), 2);
    EXPECT_TRUE(out->leaves[0].text.isNull());
    EXPECT_FALSE(out->leaves[1].text.isNull());
    EXPECT_EQ(out->leaves[1].number, 2);
}

TEST(KeyedArchive, MissingOrMistypedKeysReadAsZeroOrAbsent)
{
    QCborMap map;
    map.insert(QStringLiteral("i32"), QStringLiteral("12"));                  // text where a number belongs
    map.insert(QStringLiteral("i64"), 1.5);                                  // double where an integer belongs
    map.insert(QStringLiteral("chinese"), 42);                               // number where a text belongs
    map.insert(QStringLiteral("leaf"), QStringLiteral("no map"));
    map.insert(QStringLiteral("leaves"), QCborArray{1, QCborMap{{QStringLiteral("LeafNumber"), 3}}});
    const Everything e = Everything::initWithCoder(KeyedUnarchiver(map));

    EXPECT_EQ(e.i32, 0);
    EXPECT_EQ(e.i64, 0);
    EXPECT_FALSE(e.flag);
    EXPECT_EQ(e.d, 0);
    EXPECT_TRUE(e.absent.isNull());
    EXPECT_TRUE(e.chinese.isNull());
    EXPECT_TRUE(e.data.isNull());
    EXPECT_FALSE(e.date.isValid());
    EXPECT_TRUE(e.texts.isEmpty());
    EXPECT_FALSE(e.leaf);
    ASSERT_EQ(e.leaves.size(), 1); // the element that is not a record is skipped
    EXPECT_EQ(e.leaves[0].number, 3);
}

TEST(KeyedArchive, Int32OutOfRangeReadsAsZero)
{
    QCborMap map;
    map.insert(QStringLiteral("i32"), qint64(1) << 40);
    EXPECT_EQ(KeyedUnarchiver(map).decodeInt32(QStringLiteral("i32")), 0);
}

TEST(KeyedArchive, MalformedBytesGiveNoRecord)
{
    const QByteArray good = platform::archivedData(Leaf{1, QStringLiteral("x")});
    EXPECT_TRUE(platform::unarchiveRecord<Leaf>(good));
    EXPECT_FALSE(platform::unarchiveRecord<Leaf>(QByteArray()));
    EXPECT_FALSE(platform::unarchiveRecord<Leaf>(good.left(good.size() - 1)));
    EXPECT_FALSE(platform::unarchiveRecord<Leaf>(good + '\x01'));
    EXPECT_FALSE(platform::unarchiveRecord<Leaf>(platform::archivedData(QList<Leaf>{})));
    EXPECT_FALSE(platform::unarchiveList<Leaf>(good));
}

TEST(KeyedArchive, RootListRoundTrip)
{
    const QList<Leaf> in{Leaf{1, QStringLiteral("a")}, Leaf{2, QString()}};
    const auto out = platform::unarchiveList<Leaf>(platform::archivedData(in));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ((*out)[0].text, "a");
    EXPECT_TRUE((*out)[1].text.isNull());
}
