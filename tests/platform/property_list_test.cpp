// The property-list reader: every value kind, nesting, and a clear error for each kind of damage.

#include "platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

using platform::PropertyList;

namespace {

// Puts the body in unchanged, so a test can pass none, two values or broken markup and have a
// sound document around it.
QByteArray plist(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

} // namespace

TEST(PropertyList, ReadsEveryKindOfValue)
{
    // The integer has spaces around it and the data is broken over indented lines; both must still
    // read. AAEC/w== is the four bytes 00 01 02 ff, and &amp; must come back as a plain &.
    const auto value = PropertyList::read(plist(R"(<dict>
  <key>service</key>
  <array>
    <dict><key>Name</key><string>开户指南</string><key>Image</key><string>http://h/a?x=1&amp;y=2</string></dict>
    <dict><key>Name</key><string></string></dict>
    <dict/>
  </array>
  <key>count</key><integer> -42 </integer>
  <key>ratio</key><real>2.5</real>
  <key>on</key><true/>
  <key>off</key><false/>
  <key>when</key><date>2026-12-12T08:30:00Z</date>
  <key>blob</key><data>
    AAEC
    /w==
  </data>
  <key>empty</key><array/>
</dict>)"));
    ASSERT_TRUE(value);
    const QVariantMap map = value->toMap();
    const QVariantList service = map.value(QStringLiteral("service")).toList();
    // The empty dict counts as an element too. This is an ASSERT because the lines below index the
    // list.
    ASSERT_EQ(service.size(), 3);
    EXPECT_EQ(service[0].toMap().value(QStringLiteral("Name")).toString(), QStringLiteral("开户指南"));
    EXPECT_EQ(service[0].toMap().value(QStringLiteral("Image")).toString(), QStringLiteral("http://h/a?x=1&y=2"));
    EXPECT_EQ(service[1].toMap().value(QStringLiteral("Name")).toString(), QString());
    EXPECT_TRUE(service[2].toMap().isEmpty());
    EXPECT_EQ(map.value(QStringLiteral("count")).toLongLong(), -42);
    EXPECT_DOUBLE_EQ(map.value(QStringLiteral("ratio")).toDouble(), 2.5);
    // The type is checked as well, since toBool would also turn a number or a text into a bool.
    EXPECT_EQ(map.value(QStringLiteral("on")).typeId(), QMetaType::Bool);
    EXPECT_TRUE(map.value(QStringLiteral("on")).toBool());
    EXPECT_FALSE(map.value(QStringLiteral("off")).toBool());
    // The Z in the text means UTC, so the expected time is given in UTC and the machine's own time
    // zone plays no part.
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime(),
              QDateTime(QDate(2026, 12, 12), QTime(8, 30), Qt::UTC));
    EXPECT_EQ(map.value(QStringLiteral("blob")).toByteArray(), QByteArray("\x00\x01\x02\xff", 4));
    EXPECT_TRUE(map.value(QStringLiteral("empty")).toList().isEmpty());
}

TEST(PropertyList, DamageIsAnErrorWithAReason)
{
    // As many arrays are closed as opened, which leaves the depth as the only thing wrong with
    // this document.
    const QByteArray deep = QByteArray("<array>").repeated(PropertyList::kMaxDepth + 2) +
                            QByteArray("</array>").repeated(PropertyList::kMaxDepth + 2);
    // The reason is a piece of the message and not the whole of it, so the wording around it may
    // change without breaking a row.
    struct Case {
        const char* name;
        QByteArray xml;
        const char* reason;
    };
    // Rows about the outer document, such as "no plist" and "unclosed", spell out their own XML,
    // because plist() would supply the very element or end tag they leave out. In "bad integer"
    // the leading digits must not be taken as 12.
    const Case cases[] = {
        {"not xml", "plain text", ""},
        {"no plist", "<?xml version=\"1.0\"?><dict/>", "no plist"},
        {"empty plist", plist(""), "no value"},
        {"unclosed", "<plist><dict><key>a</key><string>b</string>", ""},
        {"two values", plist("<string>a</string><string>b</string>"), "more than one"},
        {"unknown element", plist("<dict><key>a</key><colour>red</colour></dict>"), "unknown element <colour>"},
        {"value without key", plist("<dict><string>b</string></dict>"), "where a key belongs"},
        {"key without value", plist("<dict><key>a</key></dict>"), "without a value"},
        {"bad integer", plist("<integer>12x</integer>"), "no integer"},
        {"bad real", plist("<real>one</real>"), "no real"},
        {"bad date", plist("<date>yesterday</date>"), "no date"},
        {"bad data", plist("<data>!!!!</data>"), "Base64"},
        {"element in a string", plist("<string>a<b/></string>"), ""},
        {"text between values", plist("<array>stray<string>a</string></array>"), "text outside"},
        {"too deep", plist(deep), "too deeply"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that each row starts with no message; one left by the row
        // before could otherwise pass for this row's.
        QString error;
        EXPECT_FALSE(PropertyList::read(c.xml, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << c.name << ": " << error.toStdString();
    }
    // Nesting up to the limit is fine.
    const QByteArray fine = QByteArray("<array>").repeated(PropertyList::kMaxDepth) +
                            QByteArray("</array>").repeated(PropertyList::kMaxDepth);
    // The helper's plist element does not count towards the limit: kMaxDepth arrays inside it
    // still read.
    EXPECT_TRUE(PropertyList::read(plist(fine)));
}

TEST(PropertyList, FilesMissingOrTooLargeAreRefused)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(PropertyList::readFile(dir.filePath(QStringLiteral("none.plist")), &error));
    EXPECT_FALSE(error.isEmpty());

    QFile big(dir.filePath(QStringLiteral("big.plist")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // The text alone is kMaxFileSize bytes, so the markup around it takes the file over the limit.
    // The XML is otherwise well formed, which leaves size as the reason to refuse it.
    big.write(plist("<string>" + QByteArray(PropertyList::kMaxFileSize, 'a') + "</string>"));
    // Closing writes out what QFile still buffers; the reader opens the file by name and would
    // otherwise meet a shorter one.
    big.close();
    // Drops the message about the missing file, so that the check for "larger" can only be met by
    // this read.
    error.clear();
    EXPECT_FALSE(PropertyList::readFile(big.fileName(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("larger")));

    QFile small(dir.filePath(QStringLiteral("small.plist")));
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write(plist("<string>ok</string>"));
    small.close();
    // A small file in the same folder reads, which shows that the two refusals above come from the
    // files and not from readFile turning everything away.
    const auto value = PropertyList::readFile(small.fileName(), &error);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->toString(), QStringLiteral("ok"));
}
