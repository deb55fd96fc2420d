/*
 * Checks reading and writing of INI values whose bytes are interpreted in an encoding chosen on
 * each call. The fixture points the client's folders at a temporary root, and its helper writes
 * small INI files that the shared instance then reads by path. SetValue and GetValue work on the
 * settings file under that root, and the tests also look at the raw bytes on disk. A last test
 * covers a bounded byte copy that refuses ranges outside its data.
 */
#include "util/KivQsCfg.h"

#include "platform/UserFolders.h"
#include "util/KivUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <limits>

namespace {

constexpr uint64_t kUtf8 = KivQsCfg::kEncodingUTF8;
constexpr uint64_t kGb = KivQsCfg::kEncodingGB18030;

class KivQsCfgTest : public ::testing::Test {
protected:
    void SetUp() override { platform::UserFolders::setRoot(m_root.path()); }
    // The root is reset before the temporary folder is deleted with the fixture, so later tests do
    // not inherit a path that is gone.
    void TearDown() override { platform::UserFolders::setRoot(QString()); }

    // A fresh file for each test: the INI layer keeps files it has read.
    QString WriteIni(const QString& name, const QByteArray& body)
    {
        const QString path = m_root.path() + QLatin1Char('/') + name;
        QFile file(path);
        // EXPECT is used because a gtest ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
        // Leaving the function closes the file, so its bytes are on disk before a caller reads
        // them.
        return path;
    }
    QTemporaryDir m_root;
    const KivQsCfg& cfg = KivQsCfg::sharedInstance();
};

} // namespace

TEST_F(KivQsCfgTest, ValueLengthsAndEncodings)
{
    // The lengths sit on both sides of the limit: 255 bytes are read whole, while 256 and 700 give
    // nothing rather than a shortened value.
    const QByteArray v255(255, 'a'), v256(256, 'b'), v700(700, 'c');
    const QString path = WriteIni(QStringLiteral("lengths.ini"),
                                  "[S]\nv255=" + v255 + "\nv256=" + v256 + "\nv700=" + v700 +
                                      "\nempty=\ngbk=\xD6\xD0\xCE\xC4\nutf8=中文\nlatin=caf\xE9\nsjis=\x93\xFA\x96\x7B\n");
    EXPECT_EQ(cfg.GetFileValue(path, "S", "v255", kUtf8), QString::fromLatin1(v255));
    EXPECT_EQ(cfg.GetFileValue(path, "S", "v256", kUtf8), std::nullopt);
    EXPECT_EQ(cfg.GetFileValue(path, "S", "v700", kUtf8), std::nullopt);
    // An empty value reads the same as an absent key, and a caller cannot tell them apart here.
    EXPECT_EQ(cfg.GetFileValue(path, "S", "empty", kUtf8), std::nullopt);
    EXPECT_EQ(cfg.GetFileValue(path, "S", "absent", kUtf8), std::nullopt);
    // The stored bytes do not form valid UTF-8, so the wrong encoding gives no value instead of
    // garbled text.
    EXPECT_EQ(cfg.GetFileValue(path, "S", "gbk", kUtf8), std::nullopt);
    EXPECT_EQ(cfg.GetFileValue(path, "S", "gbk", kGb), QStringLiteral("中文"));
    EXPECT_EQ(cfg.GetFileValue(path, "S", "utf8", kUtf8), QStringLiteral("中文"));
    EXPECT_EQ(cfg.GetFileValue(path, "s", "UTF8", kUtf8), QStringLiteral("中文")); // names ignore case
    // Other encodings of the platform read the bytes as they are given; bytes not valid in one, or a number the
    // platform does not have, give nothing.
    const struct {
        const char* key;
        uint64_t encoding;
        std::optional<QString> text;
    } others[] = {
        {"latin", 5, QStringLiteral("caf\u00E9")}, {"latin", 12, QStringLiteral("caf\u00E9")},
        {"latin", 1, std::nullopt},                {"latin", kUtf8, std::nullopt},
        {"sjis", 8, QStringLiteral("日本")},       {"gbk", 0x80000631, QStringLiteral("中文")},
        {"utf8", 999, std::nullopt},
    };
    for (const auto& other : others) {
        EXPECT_EQ(cfg.GetFileValue(path, "S", other.key, other.encoding), other.text) << other.key << other.encoding;
    }
    EXPECT_EQ(cfg.GetFileValue(QString(), "S", "v255", kUtf8), std::nullopt);
    EXPECT_EQ(cfg.GetFileValue(path, "", "v255", kUtf8), std::nullopt);
    EXPECT_EQ(cfg.GetFileValue(path + "-missing", "S", "v255", kUtf8), std::nullopt);

    // Defaults stand in for absent, empty and unreadable values; a missing default reads as the empty text.
    EXPECT_EQ(cfg.GetFileValue(path, "S", "empty", QStringLiteral("d"), kUtf8), QStringLiteral("d"));
    // A value over the length limit counts as unreadable, so the default takes its place.
    EXPECT_EQ(cfg.GetFileValue(path, "S", "v256", QStringLiteral("d"), kUtf8), QStringLiteral("d"));
    EXPECT_EQ(cfg.GetFileValue(path, "S", "utf8", QStringLiteral("d"), kUtf8), QStringLiteral("中文"));
    const QString none = cfg.GetFileValue(path, "S", "absent", std::nullopt, kUtf8);
    EXPECT_TRUE(none.isEmpty());
    // The result is empty but not null, so code that tests isNull sees a present text.
    EXPECT_FALSE(none.isNull());
}

TEST_F(KivQsCfgTest, RawBytesIntoABuffer)
{
    const QString path = WriteIni(QStringLiteral("raw.ini"), "[S]\ngbk=\xD6\xD0\xCE\xC4\n");
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // This overload takes no encoding and hands over the stored bytes unchanged, with a
    // terminator.
    cfg.GetFileValue(path, "S", "gbk", std::nullopt, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "\xD6\xD0\xCE\xC4");
    cfg.GetFileValue(path, "S", "absent", QStringLiteral("中文"), buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "\xD6\xD0\xCE\xC4"); // the default in GBK
    std::memset(buffer, 'x', sizeof buffer);
    cfg.GetFileValue(path, "", "gbk", QStringLiteral("d"), buffer, sizeof buffer);
    // With an empty section name the default is not used either, and all 16 bytes are cleared.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
}

TEST_F(KivQsCfgTest, WritesTheSettingsFileAndReportsFailures)
{
    // Writing does not create the missing folder, so this call has to come before CreatePath makes
    // it.
    EXPECT_FALSE(cfg.SetValue("Frame", "k", QStringLiteral("v"), kUtf8)); // no syscfg folder yet
    ASSERT_TRUE(KivUtil::CreatePath(KivUtil::GetHomePath() + QStringLiteral("/syscfg")));
    EXPECT_FALSE(cfg.SetValue("Frame", "", QStringLiteral("v"), kUtf8));
    EXPECT_FALSE(cfg.SetValue("Frame", "k", std::nullopt, kUtf8));
    // The refused writes must leave no file behind, not even an empty one.
    EXPECT_FALSE(QFile::exists(KivQsCfg::ConfigPath()));

    EXPECT_TRUE(cfg.SetValue("Public", "BuildName", QStringLiteral("中文版"), kGb));
    EXPECT_TRUE(cfg.SetValue("Public", "Utf", QStringLiteral("中文版"), kUtf8));
    // An empty text is accepted for writing, unlike a missing one, although reading it back below
    // gives nothing.
    EXPECT_TRUE(cfg.SetValue("Public", "Empty", QString(""), kUtf8));
    EXPECT_EQ(cfg.GetValue("Public", "BuildName", kGb), QStringLiteral("中文版"));
    // One file can hold values in different encodings, so a key must be read with the encoding it
    // was written in.
    EXPECT_EQ(cfg.GetValue("Public", "BuildName", kUtf8), std::nullopt);
    EXPECT_EQ(cfg.GetValue("Public", "Utf", kUtf8), QStringLiteral("中文版"));
    EXPECT_EQ(cfg.GetValue("Public", "Empty", kUtf8), std::nullopt);
    EXPECT_EQ(cfg.GetValue("Frame", "TPSer2LongCon", QStringLiteral("0"), kUtf8), QStringLiteral("0"));

    QFile file(KivQsCfg::ConfigPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Checking the raw bytes shows that the encoding was applied on disk, which a round trip alone
    // would not prove.
    EXPECT_TRUE(text.contains("BuildName=\xD6\xD0\xCE\xC4\xB0\xE6"));
    EXPECT_TRUE(text.contains("Utf=中文版"));
    // A value the file cannot hold as written is refused.
    EXPECT_FALSE(cfg.SetValue("Public", "Bad", QStringLiteral("two\nlines"), kUtf8));
    // So is a value GBK cannot hold whole, rather than stored cut short; the key keeps its value.
    EXPECT_FALSE(cfg.SetValue("Public", "BuildName", QStringLiteral("ab\U0001F600cd"), kGb));
    // The refused write above must not have touched the earlier value.
    EXPECT_EQ(cfg.GetValue("Public", "BuildName", kGb), QStringLiteral("中文版"));
}

TEST(KivBoundedCopy, CopiesOnlyRangesInsideTheData)
{
    const QByteArray data("0123456789");
    // The largest 64-bit value serves to make location plus length wrap around.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t location, length;
        const char* copied; // nullptr: the destination keeps its bytes
    };
    // The data has 10 bytes, so 6 + 4 just fits and 7 + 4 does not. A start at 10 is refused even
    // for length 0. In 64 bits, kMax + 2 wraps to 1 and 2 + (kMax - 1) wraps to 0, so a check on
    // the plain sum would let both through.
    const std::vector<Case> cases = {
        {0, 4, "0123"}, {6, 4, "6789"}, {7, 4, nullptr}, {10, 0, nullptr}, {11, 0, nullptr},
        {10, 1, nullptr}, {kMax, 2, nullptr}, {2, kMax - 1, nullptr}, {kMax - 1, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.location << "+" << c.length);
        char out[8] = "#######";
        kivUtil_getBytes_safe(data, out, c.location, c.length);
        // The copy adds no terminator: "0123" lands in front of the remaining '#' signs, giving
        // "0123###".
        EXPECT_STREQ(out, c.copied ? (std::string(c.copied) + std::string(7 - std::strlen(c.copied), '#')).c_str()
                                   : "#######");
    }
}
