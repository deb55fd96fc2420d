/*
 * Checks that records written by KeyedArchiver come back through KeyedUnarchiver, that damaged
 * input gives zeros, nulls or no record, and that both ways of writing an archive give the same
 * bytes. A record takes part by offering encodeWithCoder and a static initWithCoder.
 * platform::archivedData turns a record or a list of records into bytes, and unarchiveRecord or
 * unarchiveList turns them back into an optional. Some tests go round the archiver, handing a
 * hand-built QCborMap to KeyedUnarchiver or raw CBOR to decodeCbor, to set up the damage directly.
 */
#include "platform/KeyedArchive.h"

#include <gtest/gtest.h>

#include <QCborMap>

#include <limits>

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;

namespace {

// Member order matters: initWithCoder and the tests fill this record by position, as in Leaf{7,
// text}.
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

// One field for each kind of value the coder handles. The key names are repeated as literals in
// the hand-built maps below, so renaming one here means renaming it there too, or those tests
// check a key nobody reads.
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
        // Without a leaf no key is written at all. Holder below takes the other way and hands its
        // whole optional to encodeObject.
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
    // The ends of both ranges show a value that is narrowed or sent through a double on its way:
    // 2^63 - 1, for one, has no exact double.
    in.i32 = std::numeric_limits<qint32>::min();
    in.i64 = std::numeric_limits<qint64>::max();
    in.flag = true;
    in.f = 3.14159f;
    in.d = -2.718281828459045;
    in.empty = QStringLiteral("");
    in.chinese = QStringLiteral("浦发银行");
    // The length is given because the first byte is NUL; without it the array would end there and
    // be empty.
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
    // Null and empty texts are told apart with isNull, since QString's == holds a null text equal
    // to an empty one and EXPECT_EQ would pass for either.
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
    // Must read as 0, not be cut down to 1.
    map.insert(QStringLiteral("i64"), 1.5);                                  // double where an integer belongs
    map.insert(QStringLiteral("chinese"), 42);                               // number where a text belongs
    map.insert(QStringLiteral("leaf"), QStringLiteral("no map"));
    // The bare 1 is dropped and leaves no gap, so the record with number 3 moves from index 1 to
    // index 0.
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
    // The cast comes before the shift, as shifting a 32-bit int by 40 is undefined. The result,
    // 1099511627776, is past the int32 limit of 2147483647.
    map.insert(QStringLiteral("i32"), qint64(1) << 40);
    EXPECT_EQ(KeyedUnarchiver(map).decodeInt32(QStringLiteral("i32")), 0);
}

TEST(KeyedArchive, MalformedBytesGiveNoRecord)
{
    const QByteArray good = platform::archivedData(Leaf{1, QStringLiteral("x")});
    EXPECT_TRUE(platform::unarchiveRecord<Leaf>(good));
    EXPECT_FALSE(platform::unarchiveRecord<Leaf>(QByteArray()));
    EXPECT_FALSE(platform::unarchiveRecord<Leaf>(good.left(good.size() - 1)));
    // The added byte is a complete CBOR integer in itself, so what is refused here is anything
    // left over after the root.
    EXPECT_FALSE(platform::unarchiveRecord<Leaf>(good + '\x01'));
    // Sound CBOR with the wrong root is refused in both directions: a list read as a record, then
    // a record read as a list.
    EXPECT_FALSE(platform::unarchiveRecord<Leaf>(platform::archivedData(QList<Leaf>{})));
    EXPECT_FALSE(platform::unarchiveList<Leaf>(good));
}

// Nested arrays each declaring billions of elements once kept the decoder busy for seconds on a few hundred bytes.
TEST(KeyedArchive, NestingAndDeclaredCountsAreHeldToTheBytes)
{
    const auto nested = [](int depth, const QByteArray& inner) {
        return QByteArray(depth, '\x81') + inner; // arrays of one element
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool decodes;
    };
    // 0x9a heads an array with a four-byte count, so the first row reads 9a9a9a9a, or 2593823386
    // elements, at each level. Its 312 bytes hold only 62 whole heads of five bytes, so the bound
    // of 64 levels alone does not stop it. A tag adds a level as an array does: 63 arrays and a
    // tag make 64 and pass, 64 and a tag make 65 and fail. Lengths are explicit where the bytes
    // contain NUL, and some literals are split so that a following letter is not taken into the
    // hex escape.
    const Case cases[] = {
        {"arrays declaring 2.6 G elements, nested", QByteArray(312, '\x9a'), false},
        {"nested 64 deep", nested(64, "\x01"), true},
        {"nested 65 deep", nested(65, "\x01"), false},
        {"tags count as nesting", nested(63, QByteArray("\xc1\x01", 2)), true},
        {"tags past the bound", nested(64, QByteArray("\xc1\x01", 2)), false},
        {"array of three with three", QByteArray("\x83\x01\x02\x03", 4), true},
        {"array of four with three", QByteArray("\x84\x01\x02\x03", 4), false},
        {"array of 2^32 with one", QByteArray("\x9b\x00\x00\x00\x01\x00\x00\x00\x00\x01", 10), false},
        {"map of one pair", QByteArray("\xa1\x01\x02", 3), true},
        {"map of two pairs with three items", QByteArray("\xa2\x01\x02\x03", 4), false},
        {"text longer than what is left", QByteArray("\x7a\xff\xff\xff\xff" "ab", 7), false},
        {"indefinite array", QByteArray("\x9f\x01\x02\xff", 4), true},
        {"indefinite array without its end", QByteArray("\x9f\x01\x02", 3), false},
        {"indefinite text in pieces", QByteArray("\x7f\x61" "a" "\x61" "b" "\xff", 6), true},
        {"indefinite text with a byte piece", QByteArray("\x7f\x41" "a" "\xff", 4), false},
        {"a break alone", QByteArray("\xff", 1), false},
        {"a reserved head", QByteArray("\x1c", 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::decodeCbor(c.bytes).has_value(), c.decodes);
    }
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

namespace {

// A record of as many integer keys as asked, some of them written twice (a map keeps the first place and the last
// value of a repeated key).
struct Wide {
    int keys = 0;
    int repeatEvery = 0;

    void encodeWithCoder(KeyedArchiver& coder) const
    {
        for (int i = 0; i < keys; ++i) {
            coder.encodeInt32(QStringLiteral("k%1").arg(i), i);
            // With Wide{40, 7} the steps 0, 7, 14, 21, 28 and 35 write k0, k3, k7, k10, k14 and
            // k17 again. Halving i picks a key already written, and the new value is a text in
            // place of an integer, so its size changes too.
            if (repeatEvery && i % repeatEvery == 0)
                coder.encodeObject(QStringLiteral("k%1").arg(i / 2), QStringLiteral("again"));
        }
    }
    static Wide initWithCoder(const KeyedUnarchiver&) { return {}; }
};

// Nests records in three ways: by value, in an optional, and through shared pointers, of which one
// may be null.
struct Holder {
    Wide wide;
    std::optional<Leaf> leaf;
    QList<std::shared_ptr<Leaf>> shared;

    void encodeWithCoder(KeyedArchiver& coder) const
    {
        coder.encodeObject(QStringLiteral("wide"), wide);
        coder.encodeObject(QStringLiteral("leaf"), leaf);
        coder.encodeObject(QStringLiteral("shared"), shared);
    }
    static Holder initWithCoder(const KeyedUnarchiver&) { return {}; }
};

// Compares the two writers for a record alone, in a list and under a named root key. The list
// holds the record twice, so anything the first writing left behind would show in the second.
template <platform::Archivable T>
void expectSameBytesBothWays(const T& record, const char* what)
{
    EXPECT_EQ(platform::archivedData(record), platform::encodeCbor(KeyedArchiver::archive(record))) << what;
    const QList<T> list{record, record};
    EXPECT_EQ(platform::archivedData(list), platform::encodeCbor(KeyedArchiver::archiveList(list))) << what;
    QCborMap root;
    root.insert(QStringLiteral("Root"), KeyedArchiver::archive(record));
    // The 7 leaves no trace in the bytes: the expected side is built without it.
    EXPECT_EQ(KeyedArchiver::archiveRootBytes(QStringLiteral("Root"), record, 7), platform::encodeCbor(root)) << what;
}

} // namespace

// Archives are written straight from the records; the files must stay what the map-built archives were.
TEST(KeyedArchive, BytesWrittenStraightAreThoseOfTheMap)
{
    // Half a surrogate pair has no valid UTF-8 form, so the two writers must agree on what they
    // put in its place.
    const QString lone = QString(QChar(0xd800)) + QStringLiteral("x");
    // Lengths and numbers sit around the points where a CBOR head grows: up to 23 fits the first
    // byte, then one, two, four or eight bytes follow. Text length counts UTF-8 bytes, so 100
    // three-byte letters make 300 and 30000 make 90000. A negative n is stored as -1 - n: -24
    // becomes 23, still in one byte, and -4294967297 becomes 2^32, which needs eight more.
    const struct {
        const char* what;
        QString text;
        qint64 number;
    } texts[] = {
        {"empty", QStringLiteral(""), 0},
        {"absent", QString(), -1},
        {"ascii of 23 and 24 bytes", QString(23, QLatin1Char('a')), 23},
        {"24 bytes", QString(24, QLatin1Char('a')), 24},
        {"two-byte letters", QStringLiteral("éü"), -24},
        {"three-byte letters past 255 bytes", QString(100, QChar(0x6d66)), 255},
        {"past 65535 bytes", QString(30000, QChar(0x4e2d)), 65536},
        {"surrogate pair", QStringLiteral("股\U0001F600"), std::numeric_limits<qint64>::min()},
        {"lone surrogate", lone, std::numeric_limits<qint64>::max()},
        {"last of the plane", QString(QChar(0xffff)), -4294967297LL},
    };
    for (const auto& t : texts) {
        Everything e;
        // Large numbers lose their upper half here, the int64 maximum becoming -1. That does no
        // harm, as both writers start from the same record.
        e.i32 = qint32(t.number);
        e.i64 = t.number;
        e.flag = t.number > 0;
        e.f = 0.1f;
        e.d = double(t.number) / 3;
        e.empty = t.text;
        e.chinese = t.text;
        e.data = t.text.toUtf8();
        e.date = t.number > 0 ? QDateTime(QDate(2026, 12, 12), QTime(9, 30, 5, 123), Qt::UTC) : QDateTime();
        e.texts = {t.text, QString(), QStringLiteral("")};
        e.dictionary = {{"k", qint64(t.number)}, {"s", t.text}};
        if (t.number > 0)
            e.leaf = Leaf{7, t.text};
        // Thirty elements take the array's count past 23 and so into a longer head.
        e.leaves = QList<Leaf>(30, Leaf{1, t.text});
        expectSameBytesBothWays(e, t.what);
    }

    for (const int keys : {0, 23, 24, 255, 256})
        expectSameBytesBothWays(Wide{keys, 0}, "wide map");
    // 46 values are encoded under 40 different keys, so the count in the map's head has to be 40.
    expectSameBytesBothWays(Wide{40, 7}, "repeated keys");
    expectSameBytesBothWays(Holder{Wide{3, 0}, Leaf{1, QStringLiteral("a")},
                                   {std::make_shared<Leaf>(Leaf{2, QString()}), nullptr}},
                            "nested records");
    expectSameBytesBothWays(Holder{Wide{30, 3}, std::nullopt, {}}, "repeated keys in a nested record");
}
