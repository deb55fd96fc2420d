// The file key store: secrets by key in files of the user's alone, a key that cannot name another path, and the
// store that follows the application-support folder unless another is installed.

#include "platform/FileIO.h"
#include "platform/KeyStore.h"
#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(FileKeyStore, KeepsSecretsPrivatelyAndForgetsAnEmptyOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two levels down in the test's own folder: a key taken for a path would land where only the test writes.
    const QString folder = dir.filePath(QStringLiteral("home/keys"));
    platform::FileKeyStore store(folder);
    EXPECT_FALSE(store.readPassword(QStringLiteral("a")));
    ASSERT_TRUE(store.writePassword(QStringLiteral("a"), QStringLiteral("密码 1")));
    EXPECT_EQ(store.readPassword(QStringLiteral("a")), QStringLiteral("密码 1"));
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_EQ(modeOf(store.pathOf(QStringLiteral("a"))), mode_t(0600));

    // A key is never a path: it stays one file inside the folder.
    const QString odd = QStringLiteral("../../etc/x");
    ASSERT_TRUE(store.writePassword(odd, QStringLiteral("s")));
    EXPECT_EQ(QFileInfo(store.pathOf(odd)).absolutePath(), QDir(folder).absolutePath());
    EXPECT_EQ(store.readPassword(odd), QStringLiteral("s"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("etc"))));

    EXPECT_TRUE(store.writePassword(QStringLiteral("a"), QString()));
    EXPECT_FALSE(store.readPassword(QStringLiteral("a")));
    EXPECT_TRUE(store.writePassword(QStringLiteral("never"), QString())) << "removing nothing is no failure";
    EXPECT_FALSE(store.writePassword(QString(), QStringLiteral("s")));
}

// A secret file that is not whole (emptied, cut anywhere, grown) is never read as a password: it is set aside for
// the user and named. A file of an earlier version, the bare secret, still reads.
TEST(FileKeyStore, ASecretNotKeptWholeIsSetAsideAndNamed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::FileKeyStore store(dir.filePath(QStringLiteral("keys")));
    const QString key = QStringLiteral("KIV/HttpProxyPassword");
    const QString path = store.pathOf(key);
    ASSERT_TRUE(store.writePassword(key, QStringLiteral("proxy-secret")));
    const QByteArray whole = platform::readWholeFile(path).value_or(QByteArray());
    ASSERT_GT(whole.size(), 12);
    const struct {
        const char* what;
        QByteArray bytes;
        std::optional<QString> read;
    } cases[] = {
        {"whole", whole, QStringLiteral("proxy-secret")},
        {"of an earlier version", "old secret", QStringLiteral("old secret")},
        {"empty", "", std::nullopt},
        {"cut to a byte", whole.left(1), std::nullopt},
        {"cut to its head", whole.left(whole.size() - 12), std::nullopt},
        {"cut by a byte", whole.chopped(1), std::nullopt},
        {"grown by a byte", whole + "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& name : QDir(QFileInfo(path).path()).entryList(QDir::Files))
            QFile::remove(QFileInfo(path).path() + QLatin1Char('/') + name);
        ASSERT_TRUE(platform::writeFileAtomically(path, c.bytes));
        QString damaged;
        EXPECT_EQ(store.readPassword(key, &damaged), c.read);
        if (c.read) {
            EXPECT_TRUE(damaged.isEmpty());
            continue;
        }
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(platform::readWholeFile(damaged), c.bytes) << "set aside as it was, and named";
        // Once set aside, the password reads as not stored, and nothing is damaged any more.
        damaged.clear();
        EXPECT_FALSE(store.readPassword(key, &damaged));
        EXPECT_TRUE(damaged.isEmpty());
    }
}

class MemoryKeyStore : public platform::KeyStore {
public:
    std::optional<QString> readPassword(const QString& key, QString* = nullptr) const override
    {
        return keys.contains(key) ? std::optional(keys.value(key)) : std::nullopt;
    }
    bool writePassword(const QString& key, const QString& secret) override
    {
        keys.insert(key, secret);
        return true;
    }
    QMap<QString, QString> keys;
};

TEST(KeyStore, DefaultFollowsTheUserFolderUntilAnotherIsInstalled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::UserFolders::setRoot(dir.path());
    ASSERT_TRUE(platform::keyStore().writePassword(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_TRUE(QDir(platform::UserFolders::applicationSupportDirectory())
                    .exists(QStringLiteral("KeyStore/") + QString::fromLatin1(QByteArray("k").toHex())));

    auto memory = std::make_shared<MemoryKeyStore>();
    platform::setKeyStore(memory);
    EXPECT_FALSE(platform::keyStore().readPassword(QStringLiteral("k")));
    platform::keyStore().writePassword(QStringLiteral("k"), QStringLiteral("w"));
    EXPECT_EQ(memory->keys.value(QStringLiteral("k")), QStringLiteral("w"));
    platform::setKeyStore(nullptr);
    EXPECT_EQ(platform::keyStore().readPassword(QStringLiteral("k")), QStringLiteral("v"));
    platform::UserFolders::setRoot(QString());
}

TEST(KeyStore, ASetUpChoosesTheStoreOnceBeforeItsFirstUse)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::UserFolders::setRoot(dir.path());
    auto memory = std::make_shared<MemoryKeyStore>();
    int runs = 0;
    platform::setKeyStoreSetUp([&] {
        ++runs;
        // A use of the store from within its set-up finds none pending and gets the default.
        EXPECT_NE(dynamic_cast<platform::FileKeyStore*>(&platform::keyStore()), nullptr);
        platform::setKeyStore(memory);
    });
    EXPECT_EQ(runs, 0) << "nothing is chosen before the store is used";
    ASSERT_TRUE(platform::keyStore().writePassword(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(memory->keys.value(QStringLiteral("k")), QStringLiteral("v")) << "the first use meets the chosen store";
    EXPECT_EQ(platform::keyStore().readPassword(QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_EQ(runs, 1);

    // A store installed outright wins over a set-up still pending, which then never runs.
    platform::setKeyStoreSetUp([&] { ++runs; });
    platform::setKeyStore(nullptr);
    EXPECT_NE(dynamic_cast<platform::FileKeyStore*>(&platform::keyStore()), nullptr);
    EXPECT_EQ(runs, 1);
    platform::UserFolders::setRoot(QString());
}

} // namespace
