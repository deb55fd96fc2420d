/*
 * Checks the client's general helpers: folders and files under a temporary home, cache clearing,
 * device answers, text conversion and masking, skin images, and cipher wrappers. Tests that touch
 * the disk use a fixture that redirects the client's folders, while the others call static
 * functions directly. Cache clearers, skin records and the skin scheme outlive a single call, so
 * tests that set them depend on the order of their steps and clear or reset part of that state at
 * the end.
 */
#include "util/KivUtil.h"
#include "support/FullDisk.h"

#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstring>

namespace {

// Every folder of the client inside a temporary root.
class KivUtilTest : public ::testing::Test {
protected:
    void SetUp() override { platform::UserFolders::setRoot(m_root.path()); }
    // Resetting the root here keeps later tests from using a folder that is deleted along with the
    // fixture.
    void TearDown() override { platform::UserFolders::setRoot(QString()); }
    QTemporaryDir m_root;
};

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // The marker text keeps a file that cannot be opened distinct from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

TEST_F(KivUtilTest, HomeFoldersAndFolderCreation)
{
    const QString home = KivUtil::GetHomePath();
    EXPECT_TRUE(home.endsWith(QStringLiteral("/home")));
    EXPECT_TRUE(home.startsWith(KivUtil::GetUnZipPath() + QLatin1Char('/')));
    EXPECT_TRUE(home.startsWith(m_root.path()));

    const QString deep = home + QStringLiteral("/a/b/c");
    EXPECT_TRUE(KivUtil::CreatePath(deep));
    EXPECT_TRUE(QDir(deep).exists());
    // The home's folders are the user's alone, the new parents too.
    for (const QString& folder : {home + QStringLiteral("/a"), deep}) {
        struct stat info{};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // The mask drops the file type bits, leaving the permissions: full access for the owner
        // and none for group or others.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder.toStdString();
    }
    // False also means that the folder was already there, so it cannot be read as "the folder is
    // missing".
    EXPECT_FALSE(KivUtil::CreatePath(deep)); // exists already
    EXPECT_FALSE(KivUtil::CreatePath(QString()));
    QFile blocker(home + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file in the middle of the path cannot hold a folder, so creation fails.
    EXPECT_FALSE(KivUtil::CreatePath(home + QStringLiteral("/file/below")));
}

TEST_F(KivUtilTest, DeleteCacheRemovesTmpThenRunsTheClearersInOrder)
{
    const QString tmp = KivUtil::GetHomePath() + QStringLiteral("/tmp/inner");
    ASSERT_TRUE(KivUtil::CreatePath(tmp));
    QString order;
    // The clearers are registered as S, C, W but expected to run as C, W, S, which shows that the
    // order of registration does not matter.
    KivUtil::SetCacheClearer(KivUtil::CacheClearer::SessionCore, [&] { order += 'S'; });
    KivUtil::SetCacheClearer(KivUtil::CacheClearer::WebCookies, [&] {
        // Cookies are cleared first, so checking here proves that the tmp folder is gone before
        // any clearer runs.
        EXPECT_FALSE(QDir(tmp).exists());
        order += 'C';
    });
    KivUtil::SetCacheClearer(KivUtil::CacheClearer::WebCache, [&] { order += 'W'; });
    KivUtil::deleteCache();
    EXPECT_EQ(order, QStringLiteral("CWS"));
    // The clearers hold references to this test's local variables and would outlive them, so they
    // must be removed before the test returns.
    for (auto which : {KivUtil::CacheClearer::WebCookies, KivUtil::CacheClearer::WebCache,
                       KivUtil::CacheClearer::SessionCore})
        KivUtil::SetCacheClearer(which, nullptr);
    KivUtil::deleteCache(); // no clearers, no tmp: nothing fails
}

TEST_F(KivUtilTest, WriteFileAsGbk)
{
    const QString path = m_root.path() + QStringLiteral("/out.txt");
    // A null text is refused before the file is opened, so no empty file appears.
    EXPECT_FALSE(KivUtil::WriteFileAsGBK(path, QString()));
    EXPECT_FALSE(QFile::exists(path));
    // The longer text goes first so that leftovers would show if the second write did not replace
    // the whole file.
    EXPECT_TRUE(KivUtil::WriteFileAsGBK(path, QStringLiteral("a first, longer text")));
    EXPECT_TRUE(KivUtil::WriteFileAsGBK(path, QStringLiteral("中文")));
    // The four GBK bytes are followed by a newline that the function adds itself.
    EXPECT_EQ(ReadAll(path), QByteArray("\xD6\xD0\xCE\xC4\n"));
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A text GBK cannot hold whole is refused, not written cut short: the file keeps its text.
    EXPECT_FALSE(KivUtil::WriteFileAsGBK(path, QStringLiteral("ab\U0001F600cd")));
    EXPECT_EQ(ReadAll(path), QByteArray("\xD6\xD0\xCE\xC4\n"));
    EXPECT_TRUE(KivUtil::WriteFileAsGBK(path, QStringLiteral("ab")));
    EXPECT_EQ(ReadAll(path), QByteArray("ab\n"));
    // Missing parent folders are not created by the write.
    EXPECT_FALSE(KivUtil::WriteFileAsGBK(m_root.path() + QStringLiteral("/no/such/folder/x"), QStringLiteral("x")));
    // A full disk: the write says so and the file keeps the text it had.
    {
        // The limit is meant to last just for this block, so the file is read again after the
        // object is destroyed.
        FullDisk disk(0);
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        EXPECT_FALSE(KivUtil::WriteFileAsGBK(path, QStringLiteral("a third text")));
    }
    // The old text survives a failed write, so a caller may keep using the file after a false
    // answer.
    EXPECT_EQ(ReadAll(path), QByteArray("ab\n"));
}

TEST_F(KivUtilTest, BindPhoneFromThePropertyList)
{
    EXPECT_EQ(KivUtil::GetBindPhone(), QString());
    // Opening a file for writing does not create its folder, so the folder is made first.
    ASSERT_TRUE(QDir().mkpath(KivUtil::GetUnZipPath()));
    const QString path = KivUtil::GetUnZipPath() + QStringLiteral("/controllercustomsetting_userdata.plist");
    // The file is closed when the lambda returns, so the next GetBindPhone call sees the complete
    // list.
    auto write = [&](const QByteArray& body) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
                   "</dict></plist>\n");
    };
    write("<key>bindphone</key><string>13800000000</string>");
    EXPECT_EQ(KivUtil::GetBindPhone(), QStringLiteral("13800000000"));
    write("<key>other</key><string>x</string>");
    // The previous number is not remembered: once the key is gone from the file, the answer is
    // empty.
    EXPECT_EQ(KivUtil::GetBindPhone(), QString());
    // QString() compares equal to an empty text, so this separate check is what shows that the
    // answer is not null.
    EXPECT_FALSE(KivUtil::GetBindPhone().isNull());
}

TEST(KivUtil, DeviceAnswers)
{
    // An identifier without a known name comes back as itself with '|' and ';' removed, so
    // "aarch|64;x" becomes "aarch64x". An empty one gives the fixed text "unknow".
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"x86_64", "iMac"},         {"i386", "iMac"},          {"iPhone10,6", "iPhoneX"},
        {"iPad4,8", "iPadMini3"},   {"iPad6,12", "iPad5(Cellular)"}, {"", "unknow"},
        {"aarch|64;x", "aarch64x"},
    };
    // Comparing through DeviceNameOf keeps the cases independent of the machine the test runs on,
    // unlike iphoneType below.
    for (const auto& [id, name] : cases)
        EXPECT_EQ(KivUtil::DeviceNameOf(QString::fromLatin1(id)), QString::fromLatin1(name)) << id;
    EXPECT_FALSE(KivUtil::iphoneType().isEmpty());
    EXPECT_EQ(KivUtil::getSysInfo2(1), QStringLiteral("Linux"));
    EXPECT_EQ(KivUtil::getWifiName(), QStringLiteral("unknown"));
    EXPECT_EQ(KivUtil::GetUUID(), QStringLiteral("MACUUID"));
    EXPECT_FLOAT_EQ(KivUtil::GetMacOSSystemVersion(), 10.0f);
}

TEST(KivUtil, GbkIntoABuffer)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    KivUtil::GetGBKStr(QStringLiteral("中文"), buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "\xD6\xD0\xCE\xC4");
    KivUtil::GetGBKStr(QStringLiteral("0123456789"), buffer, sizeof buffer);
    // Ten characters meet a buffer of 8, so seven are kept and the last byte is the terminator.
    EXPECT_STREQ(buffer, "0123456"); // cut so it stays terminated
    KivUtil::GetGBKStr(QString(), buffer, sizeof buffer);
    // A null text must still write a terminator, or the buffer would show the previous result.
    EXPECT_STREQ(buffer, "");
}

TEST(KivUtil, AccountMasking)
{
    struct Case {
        const char* text;
        unsigned first, stars;
        const char* masked;
    };
    // The first count of characters stays, the stars follow, and the text resumes after both: for
    // "12345678" with 3 and 4 it resumes at index 7, giving "123****8". A text shorter than the
    // first count is unchanged, but one of exactly that length still gets its stars, so the result
    // can be longer than the input. Counting is by character, not by byte, as the Chinese case
    // shows.
    const std::vector<Case> cases = {
        {"12345678", 3, 4, "123****8"}, {"1234567", 3, 4, "123****"}, {"12", 3, 4, "12"},
        {"123", 3, 4, "123****"},       {"12345678", 0, 0, "12345678"}, {"中文账号", 1, 2, "中**号"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KivUtil::FormatAccountTitle(QString::fromUtf8(c.text), c.first, c.stars), QString::fromUtf8(c.masked))
            << c.text;
}

TEST(KivUtil, TransliteratesMandarinWithoutMarks)
{
    EXPECT_EQ(KivUtil::transform(QStringLiteral("平安"), false, false), QStringLiteral("ping an"));
    // Just the first four characters are compared, so this line checks the tone mark of the first
    // syllable and leaves the rest open.
    EXPECT_EQ(KivUtil::transform(QStringLiteral("平安"), false, true).left(4), QStringLiteral("píng").left(4));
    EXPECT_EQ(KivUtil::transform(QStringLiteral("abc"), false, false), QStringLiteral("abc"));
}

TEST(KivUtil, RunParameters)
{
    // The string holds the odd forms on purpose: a repeated key gives its first value, while
    // "c:x:y" with two colons and "d" with none count as no value. Keys are compared with case.
    const QString param = QStringLiteral("a:1;b:2;a:3;c:x:y;d");
    EXPECT_EQ(KivUtil::GetRunParamValue(QStringLiteral("a"), param), QStringLiteral("1"));
    EXPECT_EQ(KivUtil::GetRunParamValue(QStringLiteral("b"), param), QStringLiteral("2"));
    EXPECT_EQ(KivUtil::GetRunParamValue(QStringLiteral("c"), param), std::nullopt);
    EXPECT_EQ(KivUtil::GetRunParamValue(QStringLiteral("d"), param), std::nullopt);
    EXPECT_EQ(KivUtil::GetRunParamValue(QStringLiteral("A"), param), std::nullopt);
}

TEST(KivUtil, SignalsTakeShortKeys)
{
    EXPECT_TRUE(KivUtil::DPYDTransform({}).isEmpty());
    // The second record has no known key, which shows that it stays in the list as an empty map
    // and the positions still match the input.
    const QVariantList in = {
        QVariantMap{{"BkType", 1}, {"Name", "x"}, {"Code3", "600000"}, {"Zaf1", 1.5}, {"Other", 9}},
        QVariantMap{{"Other", 9}},
    };
    const QVariantList out = KivUtil::DPYDTransform(in);
    ASSERT_EQ(out.size(), 2);
    // Known keys are renamed and keep their values and types, while "Other" is dropped.
    EXPECT_EQ(out[0].toMap(), (QVariantMap{{"BT", 1}, {"N", "x"}, {"C3", "600000"}, {"Z1", 1.5}}));
    EXPECT_TRUE(out[1].toMap().isEmpty());
}

TEST_F(KivUtilTest, SkinSchemeRecordsAndImages)
{
    EXPECT_EQ(KivUtil::GetSkinScheme(), 1);
    // No records have been set at this point, so both lookups answer with no value and the image
    // below is null.
    EXPECT_EQ(KivUtil::GetAllSkinCfg(), std::nullopt);
    EXPECT_EQ(KivUtil::GetSkinCfg(0), std::nullopt);
    EXPECT_TRUE(KivUtil::GetKivSkinImg2(QStringLiteral("icons"), QStringLiteral("up")).isNull());

    KivUtil::SetSkinCfg({{"black", "Black", "black", 0}, {"white", "White", "white", 1}});
    // Records are found by their place in the list, so index 1 is "white"; ASSERT guards the
    // dereference on the next line.
    ASSERT_TRUE(KivUtil::GetSkinCfg(1));
    EXPECT_EQ(KivUtil::GetSkinCfg(1)->folderName, QStringLiteral("white"));
    EXPECT_EQ(KivUtil::GetSkinCfg(2), std::nullopt);

    // The path is built from the home folder, the folder name of the record chosen by scheme 1,
    // the image group and the file name.
    const QString folder = KivUtil::GetHomePath() + QStringLiteral("/skin/white/icons");
    ASSERT_TRUE(KivUtil::CreatePath(folder));
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(folder + QStringLiteral("/up.png")));
    QFile broken(folder + QStringLiteral("/down.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // A file that exists but cannot be decoded must give a null image, the same as a missing one.
    broken.write("not an image");
    broken.close();
    EXPECT_EQ(KivUtil::GetKivSkinImg2(QStringLiteral("icons"), QStringLiteral("up")).size(), QSize(3, 2));
    EXPECT_TRUE(KivUtil::GetKivSkinImg2(QStringLiteral("icons"), QStringLiteral("down")).isNull());

    // The low half of 0x1FFFFFFFF is 0xFFFFFFFF, which is -1 as a signed 32-bit number.
    KivUtil::SetSkinScheme(0x1FFFFFFFFull); // the low 32 bits, read with their sign
    EXPECT_EQ(KivUtil::GetSkinScheme(), -1);
    // No record has index -1, so the image is null even though up.png is still on disk.
    EXPECT_TRUE(KivUtil::GetKivSkinImg2(QStringLiteral("icons"), QStringLiteral("up")).isNull());
    // The scheme goes back to the value that this test expects at its start.
    KivUtil::SetSkinScheme(1);
}

TEST(KivUtil, CipherWrappers)
{
    EXPECT_EQ(KivUtil::ChangeZipBase64ToStr(QString()), std::nullopt);
    // Text that cannot be unpacked gives no value here, so callers get the same answer as for a
    // null text.
    EXPECT_EQ(KivUtil::ChangeZipBase64ToStr(QStringLiteral("not packed")), std::nullopt);
    EXPECT_EQ(KivUtil::BlowfishCrypto(QString()), std::nullopt);
    const auto blowfish = KivUtil::BlowfishCrypto(QStringLiteral("abcd"));
    ASSERT_TRUE(blowfish);
    // "abcd" with its "_end" suffix pads to 16 bytes, which are 32 hex digits.
    EXPECT_EQ(blowfish->size(), 32);
    EXPECT_EQ(*blowfish, blowfish->toUpper());

    // A missing text gives no value, and a usable key does not change that.
    EXPECT_EQ(KivUtil::DesEncrypt(std::nullopt, QStringLiteral("k")), std::nullopt);
    const auto cipher = KivUtil::DesEncrypt(QStringLiteral("口令 pass"), QStringLiteral("k3y"));
    ASSERT_TRUE(cipher);
    // The text is 11 bytes in UTF-8, which round up to two 8-byte DES blocks, or 32 hex digits.
    EXPECT_EQ(cipher->size(), 32);
    // The same key must be given again; the padding is gone from the result.
    EXPECT_EQ(KivUtil::DesDecrypt(cipher, QStringLiteral("k3y")), QStringLiteral("口令 pass"));
}
