// The keyring key store, from its module: without a Secret Service on the session bus it is not installed and the
// file store keeps serving; with one, secrets and items go round and a missing item is not deleted. A module that is
// missing, is no library or is a library of another kind leaves the file store, with a warning naming the file.

#include "platform/KeyStore.h"

#include <gtest/gtest.h>

#if defined(QH_HAVE_SECRET_SERVICE)
#include "platform/KeyringStore.h"
#include "support/GarbageModule.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace {

// The keyring answers through the event loop, which needs the application object.
std::unique_ptr<QCoreApplication> ensureApplication()
{
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance())
        return nullptr;
    return std::make_unique<QCoreApplication>(argc, argv);
}

TEST(SecretServiceKeyStore, RoundTripsWhereAKeyringAnswersAndStaysOutWhereNoneDoes)
{
    const std::unique_ptr<QCoreApplication> app = ensureApplication();
    platform::setKeyStore(nullptr);
    const platform::KeyringOpening opening =
        platform::openKeyringStore(QStringLiteral("qh-test-") + QUuid::createUuid().toString(QUuid::Id128));
    // The module beside the tests' build is there: whether a keyring answers or not, it loads.
    ASSERT_TRUE(opening.moduleError.isEmpty()) << opening.moduleError.toStdString();
    // Run under a keyring of its own, or with no bus, the test is told which of the two it must meet.
    const QByteArray expected = qgetenv("QH_EXPECT_KEYRING");
    if (!expected.isEmpty()) {
        ASSERT_EQ(opening.store != nullptr, expected == "1");
    }
    if (!opening.store) {
        EXPECT_FALSE(platform::installSecretServiceKeyStore(QStringLiteral("qh-test")));
        EXPECT_NE(dynamic_cast<platform::FileKeyStore*>(&platform::keyStore()), nullptr) << "the file store serves";
        return;
    }
    platform::KeyStore& store = *opening.store;
    // The application installs the keyring in place of the file store.
    ASSERT_TRUE(platform::installSecretServiceKeyStore(QStringLiteral("qh-test")));
    EXPECT_EQ(dynamic_cast<platform::FileKeyStore*>(&platform::keyStore()), nullptr);
    EXPECT_FALSE(store.removeItem(QStringLiteral("k"))) << "nothing to delete";
    ASSERT_TRUE(store.writeItem(QStringLiteral("k"), QByteArray("\x00\xff", 2)));
    EXPECT_EQ(store.readItem(QStringLiteral("k")), QByteArray("\x00\xff", 2));
    EXPECT_FALSE(store.readPassword(QStringLiteral("k"))) << "items and secrets apart";
    ASSERT_TRUE(store.writePassword(QStringLiteral("k"), QStringLiteral("密")));
    EXPECT_EQ(store.readPassword(QStringLiteral("k")), QStringLiteral("密"));
    EXPECT_TRUE(store.removeItem(QStringLiteral("k")));
    EXPECT_TRUE(store.writePassword(QStringLiteral("k"), QString()));
    EXPECT_FALSE(store.readPassword(QStringLiteral("k")));
    platform::setKeyStore(nullptr);
}

QStringList& warnings()
{
    static QStringList list;
    return list;
}

TEST(KeyringModule, AMissingOrBrokenModuleLeavesThePrivateFilesWithAWarningNamingIt)
{
    const std::unique_ptr<QCoreApplication> app = ensureApplication();
    const QStringList shipped = platform::keyringModuleFiles();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath(QStringLiteral("qinghe-keyring.so"));
    ASSERT_TRUE(writeGarbageModule(garbage));
    const struct {
        const char* name;
        QString file;
    } cases[] = {
        {"a folder without it", dir.filePath(QStringLiteral("absent/qinghe-keyring.so"))},
        {"not a library", garbage},
        // A library that loads but has no entry point of ours.
        {"another library", QLibraryInfo::path(QLibraryInfo::LibrariesPath) + QStringLiteral("/libQt6Core.so.6")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::setKeyStore(nullptr);
        platform::setKeyringModuleFiles({c.file});

        const platform::KeyringOpening opening = platform::openKeyringStore(QStringLiteral("qh-test"));
        EXPECT_EQ(opening.store, nullptr);
        EXPECT_TRUE(opening.moduleError.contains(c.file)) << opening.moduleError.toStdString();

        warnings().clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type == QtWarningMsg)
                    warnings() << text;
            });
        const bool installed = platform::installSecretServiceKeyStore(QStringLiteral("qh-test"));
        qInstallMessageHandler(previous);
        EXPECT_FALSE(installed);
        ASSERT_EQ(warnings().size(), 1) << warnings().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(warnings().front().contains(QStringLiteral("keyring module"))) << warnings().front().toStdString();
        EXPECT_TRUE(warnings().front().contains(c.file)) << warnings().front().toStdString();
        EXPECT_NE(dynamic_cast<platform::FileKeyStore*>(&platform::keyStore()), nullptr) << "the file store serves";
    }

    // The shipped module back: it loads again in the same process.
    platform::setKeyringModuleFiles(shipped);
    EXPECT_TRUE(platform::openKeyringStore(QStringLiteral("qh-test")).moduleError.isEmpty());
    platform::setKeyStore(nullptr);
}

} // namespace
#endif
