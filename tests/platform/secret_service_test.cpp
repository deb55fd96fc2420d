// The keyring key store: without a Secret Service on the session bus it is not installed and the file store keeps
// serving; with one, secrets and items go round and a missing item is not deleted.

#include "platform/KeyStore.h"

#include <gtest/gtest.h>

#if defined(QH_HAVE_SECRET_SERVICE)
#include "platform/SecretServiceKeyStore.h"

#include <QCoreApplication>
#include <QUuid>

#include <memory>

namespace {

TEST(SecretServiceKeyStore, RoundTripsWhereAKeyringAnswersAndStaysOutWhereNoneDoes)
{
    // The keyring answers through the event loop, which needs the application object.
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);
    platform::SecretServiceKeyStore store(QStringLiteral("qh-test-") + QUuid::createUuid().toString(QUuid::Id128));
    // Run under a keyring of its own, or with no bus, the test is told which of the two it must meet.
    const QByteArray expected = qgetenv("QH_EXPECT_KEYRING");
    if (!expected.isEmpty()) {
        ASSERT_EQ(store.available(), expected == "1");
    }
    if (!store.available()) {
        EXPECT_FALSE(platform::installSecretServiceKeyStore(QStringLiteral("qh-test")));
        EXPECT_NE(dynamic_cast<platform::FileKeyStore*>(&platform::keyStore()), nullptr) << "the file store serves";
        EXPECT_FALSE(store.readItem(QStringLiteral("k")));
        EXPECT_FALSE(store.writeItem(QStringLiteral("k"), QByteArray("v")));
        return;
    }
    // The application installs the keyring in place of the file store.
    ASSERT_TRUE(platform::installSecretServiceKeyStore(QStringLiteral("qh-test")));
    EXPECT_NE(dynamic_cast<platform::SecretServiceKeyStore*>(&platform::keyStore()), nullptr);
    EXPECT_FALSE(store.removeItem(QStringLiteral("k"))) << "nothing to delete";
    ASSERT_TRUE(store.writeItem(QStringLiteral("k"), QByteArray("\x00\xff", 2)));
    EXPECT_EQ(store.readItem(QStringLiteral("k")), QByteArray("\x00\xff", 2));
    EXPECT_FALSE(store.readPassword(QStringLiteral("k"))) << "items and secrets apart";
    ASSERT_TRUE(store.writePassword(QStringLiteral("k"), QStringLiteral("密")));
    EXPECT_EQ(store.readPassword(QStringLiteral("k")), QStringLiteral("密"));
    EXPECT_TRUE(store.removeItem(QStringLiteral("k")));
    EXPECT_TRUE(store.writePassword(QStringLiteral("k"), QString()));
    EXPECT_FALSE(store.readPassword(QStringLiteral("k")));
}

} // namespace
#endif
