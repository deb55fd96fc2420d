// Binary property lists and the string-array keyed archive: round trips of every value kind, a file written by
// Python's plistlib read here and ours read by plistlib, and damaged files refused with a reason.

#include "platform/BinaryPropertyList.h"
#include "support/Patience.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

using platform::BinaryPropertyList;
using platform::PlistUid;
using platform::StringArrayArchive;

namespace {

// An unreadable file gives an empty array, so a missing fixture shows up in the caller as an
// archive that cannot be read. QH_TEST_DATA_DIR has to be a string literal, since it is joined to
// the text after it at compile time.
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(QH_TEST_DATA_DIR "/%1").arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets byte(s) of a copy of the data.
QByteArray patched(QByteArray data, qsizetype at, std::initializer_list<uchar> bytes)
{
    // The array came in by value, so the caller's copy stays intact and one good archive can serve
    // many damaged cases. The position moves on with each byte, and the whole run must lie inside
    // the data.
    for (uchar b : bytes)
        data[at++] = char(b);
    return data;
}

} // namespace

TEST(BinaryPropertyList, EveryKindRoundTrips)
{
    QVariantList many;
    // The texts all differ, so the object count stays above 255 even if equal values were stored
    // once.
    for (int i = 0; i < 300; ++i)
        many.append(QStringLiteral("entry %1").arg(i)); // more than 255 objects: two-byte references
    // Several values are picked for their encoded size: 40 characters are too many for the
    // four-bit length in a marker byte, 0x123456789 does not fit in 32 bits, and the uid 300 does
    // not fit in one byte.
    const QVariantMap root{
        {QStringLiteral("text"), QStringLiteral("plain")},
        {QStringLiteral("wide"), QStringLiteral("自选股")},
        {QStringLiteral("long text"), QString(40, QLatin1Char('x'))},
        {QStringLiteral("small"), qint64(7)},
        {QStringLiteral("big"), qint64(0x1'2345'6789)},
        {QStringLiteral("negative"), qint64(-5)},
        {QStringLiteral("real"), 2.5},
        {QStringLiteral("yes"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("data"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("uid"), QVariant::fromValue(PlistUid{300})},
        {QStringLiteral("many"), many},
        {QStringLiteral("empty"), QVariantList{}},
    };
    const QByteArray bytes = BinaryPropertyList::write(root);
    ASSERT_TRUE(bytes.startsWith("bplist00"));
    QString error;
    const std::optional<QVariant> back = BinaryPropertyList::read(bytes, &error);
    ASSERT_TRUE(back) << error.toStdString();
    const QVariantMap map = back->toMap();
    EXPECT_EQ(map.size(), root.size());
    // A key that was lost gives an invalid QVariant here and fails the comparison; the size check
    // above catches keys that were added.
    for (auto it = root.cbegin(); it != root.cend(); ++it)
        EXPECT_EQ(map.value(it.key()), it.value()) << it.key().toStdString();
}

TEST(StringArrayArchive, RoundTripAndPlistlibFixture)
{
    const QStringList entries{QStringLiteral("1999999"), QStringLiteral("0399001"), QStringLiteral("3#123456")};
    QString error;
    EXPECT_EQ(StringArrayArchive::unarchive(StringArrayArchive::archive(entries), &error), entries);
    // An empty list must come back as a present, empty list, which is a different result from the
    // empty optional that stands for failure.
    EXPECT_EQ(StringArrayArchive::unarchive(StringArrayArchive::archive({})), QStringList{});
    const std::optional<QStringList> theirs = StringArrayArchive::unarchive(fixture("vov_from_plistlib.plist"), &error);
    ASSERT_TRUE(theirs) << error.toStdString();
    EXPECT_EQ(*theirs, (QStringList{QStringLiteral("1999999"), QStringLiteral("0399001"), QStringLiteral("3#123456"),
                                    QStringLiteral("1600000")}));
}

TEST(StringArrayArchive, PlistlibReadsOurs)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "no python3";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VOV.rtf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(StringArrayArchive::archive({QStringLiteral("1999999"), QStringLiteral("3#123456")}));
    // Closing writes out the buffered bytes before the other process opens the file.
    file.close();
    QProcess process;
    // The script follows the archive's references by hand: $top.root gives the index of the array
    // in $objects, the array's $class gives the index of its class entry, and each uid in
    // NS.objects gives the index of one text.
    process.start(python, {QStringLiteral("-c"),
                           QStringLiteral("import plistlib,sys\n"
                                          "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                                          "o=d['$objects']; a=o[d['$top']['root'].data]\n"
                                          "print(d['$archiver'], o[a['$class'].data]['$classname'],"
                                          " ','.join(o[u.data] for u in a['NS.objects']))"),
                           path});
    ASSERT_TRUE(process.waitForFinished(support::kPatienceMs));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
              QStringLiteral("NSKeyedArchiver NSMutableArray 1999999,3#123456"));
}

// One bad element costs only itself: an empty text, a number, a reference to no object.
TEST(StringArrayArchive, BadElementsAreLeftOutAndCounted)
{
    const QStringList entries{QStringLiteral("1600004"), QStringLiteral("110000001"), QStringLiteral("1600195"),
                              QString(),                 QStringLiteral("0000154"),   QStringLiteral("0300034"),
                              QStringLiteral("3#123456"), QStringLiteral("1999999")};
    // A null QString compares equal to an empty one, so this removes just the fourth entry and
    // leaves seven.
    QStringList readable = entries;
    readable.removeAll(QString());
    QString error;
    // Starting at -1 shows that the count is really written, and the second call below must bring
    // it back from 1 to 0.
    qsizetype dropped = -1;
    EXPECT_EQ(StringArrayArchive::unarchive(StringArrayArchive::archive(entries), &error, &dropped), readable);
    EXPECT_EQ(dropped, 1);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(StringArrayArchive::unarchive(StringArrayArchive::archive(readable), &error, &dropped), readable);
    EXPECT_EQ(dropped, 0);

    const auto uid = [](quint32 value) { return QVariant::fromValue(platform::PlistUid{value}); };
    // A uid is an index into this list: 1 is the array, 2 and 4 are texts, 3 is a number and 5 is
    // the class entry. Of the references 2, 3, 99 and 4, the number and the index past the six
    // objects are dropped, which leaves two texts and a count of 2.
    const QVariantList objects{
        QStringLiteral("$null"),
        QVariantMap{{QStringLiteral("NS.objects"), QVariantList{uid(2), uid(3), uid(99), uid(4)}},
                    {QStringLiteral("$class"), uid(5)}},
        QStringLiteral("1999999"), qint64(600000), QStringLiteral("0399001"),
        QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSMutableArray")}}};
    const QByteArray mixed = BinaryPropertyList::write(
        QVariantMap{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                    {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uid(1)}}},
                    {QStringLiteral("$objects"), objects}});
    EXPECT_EQ(StringArrayArchive::unarchive(mixed, &error, &dropped),
              (QStringList{QStringLiteral("1999999"), QStringLiteral("0399001")}));
    EXPECT_EQ(dropped, 2);
}

TEST(StringArrayArchive, DamageIsUnreadable)
{
    const QByteArray good = StringArrayArchive::archive({QStringLiteral("1999999"), QStringLiteral("0399001")});
    // The last 32 bytes are the trailer. The cases below patch it by offset: 6 is the width of a
    // table entry, 7 the width of a reference, and 8, 16 and 24 start the big-endian eight-byte
    // object count, top object and table position.
    const qsizetype trailer = good.size() - 32;
    // A list whose only array holds itself.
    const QByteArray selfHolding = [] {
        // The smallest file with a cycle: the header fills bytes 0 to 7, the array marker is at 8
        // and its one reference at 9, so the table starts at 10. Its single entry, 8, leads back
        // to the array, and apart from that loop the trailer is consistent.
        QByteArray b("bplist00");
        b += char(0xA1); // array of one
        b += char(0x00); // -> object 0
        const qsizetype table = b.size();
        b += char(8); // offset of object 0
        b += QByteArray(6, '\0');
        b += char(1);
        b += char(1);
        b += QByteArray(7, '\0') + char(1);
        b += QByteArray(8, '\0');
        b += QByteArray(7, '\0') + char(table);
        return b;
    }();
    struct Case {
        const char* name;
        QByteArray data;
    };
    // The text that is no plist is padded to 64 bytes, longer than header and trailer together, so
    // its length alone does not rule it out. The huge count is 2 to the power 32, and the top
    // object becomes index 256. The byte just before the trailer is the low byte of the last table
    // entry.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"not a plist", QByteArray("{\"root\": []}").leftJustified(64, ' ')},
        {"truncated", good.left(good.size() - 5)},
        {"offset size 0", patched(good, trailer + 6, {0})},
        {"ref size 9", patched(good, trailer + 7, {9})},
        {"no objects", patched(good, trailer + 8, {0, 0, 0, 0, 0, 0, 0, 0})},
        {"huge object count", patched(good, trailer + 8, {0, 0, 0, 1, 0, 0, 0, 0})},
        {"top out of range", patched(good, trailer + 16, {0, 0, 0, 0, 0, 0, 1, 0})},
        {"table past the end", patched(good, trailer + 24, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF})},
        {"an object offset into the header", patched(good, good.size() - 32 - 1, {0})},
        {"cycle", selfHolding},
        {"plain array root", BinaryPropertyList::write(QVariantList{QStringLiteral("1999999")})},
        {"root not an array", [] {
             QByteArray b = StringArrayArchive::archive({QStringLiteral("1")});
             // Both names have 14 characters, so the offsets stay right and only the class name
             // differs.
             return b.replace("NSMutableArray", "NSMutableStrin");
         }()},
    };
    for (const Case& c : cases) {
        // A fresh text for each case, so that a reason left by the case before cannot satisfy the
        // check.
        QString error;
        EXPECT_FALSE(StringArrayArchive::unarchive(c.data, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    // Deep nesting is refused rather than followed.
    QVariant deep = QStringLiteral("x");
    // Each turn wraps the value in one more array, ending five levels past the limit, and the
    // reason must name the depth so that another failure does not pass for this one.
    for (int i = 0; i < BinaryPropertyList::kMaxDepth + 5; ++i)
        deep = QVariantList{deep};
    QString error;
    EXPECT_FALSE(BinaryPropertyList::read(BinaryPropertyList::write(deep), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("deeply")));
}
