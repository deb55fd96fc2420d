// The keychain values over the file key store: archived values by key, replaced, deleted, refused; and the device
// identifier, made once from the platform UUID (or a random one where none can be read) and kept.

#include "client/protocol/MachineInfo.h"
#include "platform/KeyStore.h"
#include "util/KivKeychain.h"
#include "support/FullDisk.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class UuidMachine : public MachineSource {
public:
    QString hostName() override { return {}; }
    QString kernelName() override { return {}; }
    QString kernelRelease() override { return {}; }
    QString kernelVersion() override { return {}; }
    QString osVersion() override { return {}; }
    QString cpuModel() override { return {}; }
    qint32 cpuCount() override { return 0; }
    quint64 memoryBytes() override { return 0; }
    QString platformUuid() override
    {
        ++reads;
        return uuid;
    }
    QString boardSerial() override { return {}; }
    QString systemType() override { return {}; }
    QString diskSerial() override { return {}; }
    QList<LinkInterface> linkInterfaces() override { return {}; }
    QStringList ipv4Addresses() override { return {}; }
    QString userFullName() override { return {}; }

    QString uuid;
    int reads = 0;
};

// A file key store of the test's own, and a machine of the test's own, for the test's length.
class Keychain : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = std::make_shared<platform::FileKeyStore>(dir.filePath(QStringLiteral("keys")));
        platform::setKeyStore(store);
        MachineInfo::setSource(&machine);
    }
    void TearDown() override
    {
        platform::setKeyStore(nullptr);
        MachineInfo::setSource(nullptr);
    }

    QTemporaryDir dir;
    std::shared_ptr<platform::FileKeyStore> store;
    UuidMachine machine;
};

TEST_F(Keychain, ValuesRoundTripAreReplacedAndDeletedByKey)
{
    const QVariantMap map{{QStringLiteral("a"), QStringLiteral("甲")}, {QStringLiteral("n"), 7}};
    const struct {
        const char* key;
        QVariant value;
    } cases[] = {
        {"text", QStringLiteral("令牌 token")},
        {"bytes", QByteArray("\x00\x01\xff", 3)},
        {"number", qlonglong(42)},
        {"map", map},
        {"list", QVariantList{QStringLiteral("x"), 1.5}},
    };
    for (const auto& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        ASSERT_TRUE(KivKeychain::setValue(c.value, key)) << c.key;
        EXPECT_EQ(KivKeychain::valueForKey(key), c.value) << c.key;
    }

    // Replace: the last value is the one read, in a private file.
    ASSERT_TRUE(KivKeychain::setValue(QStringLiteral("second"), QStringLiteral("text")));
    EXPECT_EQ(KivKeychain::valueForKey(QStringLiteral("text")), QStringLiteral("second"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(store->itemPathOf(QStringLiteral("text"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A group keeps its own item apart from the key's item without one.
    ASSERT_TRUE(KivKeychain::setValue(QStringLiteral("grouped"), QStringLiteral("text"), QStringLiteral("g.one")));
    EXPECT_EQ(KivKeychain::valueForKey(QStringLiteral("text"), QStringLiteral("g.one")), QStringLiteral("grouped"));
    EXPECT_EQ(KivKeychain::valueForKey(QStringLiteral("text")), QStringLiteral("second"));

    EXPECT_TRUE(KivKeychain::deleteValueForKey(QStringLiteral("text")));
    EXPECT_FALSE(KivKeychain::valueForKey(QStringLiteral("text")).isValid());
    EXPECT_FALSE(KivKeychain::deleteValueForKey(QStringLiteral("text"))) << "nothing left to delete";
    EXPECT_FALSE(KivKeychain::deleteValueForKey(QStringLiteral("never")));
    EXPECT_FALSE(KivKeychain::valueForKey(QStringLiteral("never")).isValid());

    // A value that cannot be archived is refused and takes the old item with it, as a store that deletes first.
    EXPECT_FALSE(KivKeychain::setValue(QVariant(), QStringLiteral("map")));
    EXPECT_FALSE(KivKeychain::valueForKey(QStringLiteral("map")).isValid());
}

TEST_F(Keychain, StoredBytesThatAreNoArchiveReadAsNothing)
{
    for (const QByteArray& bytes : {QByteArray("not cbor \xff\xfe"), QByteArray("\xbf"), QByteArray()}) {
        ASSERT_TRUE(store->writeItem(QStringLiteral("k"), bytes));
        EXPECT_FALSE(KivKeychain::valueForKey(QStringLiteral("k")).isValid()) << bytes.toHex().constData();
    }
}

// A value that cannot be archived and stored bytes that are no archive are logged as warnings; the value itself
// never reaches the log, only its type.
QList<QPair<QtMsgType, QString>> g_messages;

TEST_F(Keychain, ArchiveFailuresAreLoggedWithoutTheValue)
{
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& text) { g_messages.append({type, text}); });
    EXPECT_FALSE(KivKeychain::setValue(QVariant(), QStringLiteral("map")));
    ASSERT_TRUE(store->writeItem(QStringLiteral("k"), QByteArray("\xbf")));
    EXPECT_FALSE(KivKeychain::valueForKey(QStringLiteral("k")).isValid());
    qInstallMessageHandler(previous);
    const QList<QPair<QtMsgType, QString>> expected = {
        {QtWarningMsg, QStringLiteral("archived failure value <invalid, not shown>  no archived form")},
        {QtWarningMsg, QStringLiteral("Unarchive of k failed: not an archive")},
    };
    EXPECT_EQ(g_messages, expected);
}

TEST_F(Keychain, DeviceIdentifierIsMadeOnceFromThePlatformUuidAndKept)
{
    machine.uuid = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    const QString first = KivKeychain::getKivIDFV();
    EXPECT_EQ(first, QStringLiteral("KivMac_0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    machine.uuid = QStringLiteral("11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(KivKeychain::getKivIDFV(), first) << "stored once, never changed";
    EXPECT_EQ(machine.reads, 1);
    EXPECT_EQ(KivKeychain::valueForKey(QStringLiteral("KIVIDFV_MAC")), first);
}

TEST_F(Keychain, WithoutAReadableUuidEachInstallationGetsItsOwnStableIdentifier)
{
    machine.uuid.clear();
    const QString first = KivKeychain::getKivIDFV();
    static const QRegularExpression form(
        QStringLiteral("^KivMac_[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(first, QStringLiteral("KivMac_5B1E7A39-0C4D-4F62-9E13-A7D2C8F04B56"));
    EXPECT_EQ(KivKeychain::getKivIDFV(), first);

    // Another installation (another store) without a UUID gets another identifier.
    QTemporaryDir other;
    platform::setKeyStore(std::make_shared<platform::FileKeyStore>(other.filePath(QStringLiteral("keys"))));
    EXPECT_NE(KivKeychain::getKivIDFV(), first);
}

// A store that cannot take a new value (a full disk) keeps the old one; the device identifier stays what it was.
TEST_F(Keychain, AFailedReplaceKeepsTheStoredValue)
{
    machine.uuid.clear();
    const QString identifier = KivKeychain::getKivIDFV();
    ASSERT_TRUE(KivKeychain::setValue(QStringLiteral("first"), QStringLiteral("text")));
    {
        FullDisk disk(0);
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        EXPECT_FALSE(KivKeychain::setValue(QStringLiteral("second"), QStringLiteral("text")));
        EXPECT_FALSE(KivKeychain::setValue(QStringLiteral("KivMac_other"), QStringLiteral("KIVIDFV_MAC")));
    }
    EXPECT_EQ(KivKeychain::valueForKey(QStringLiteral("text")), QStringLiteral("first"));
    EXPECT_EQ(KivKeychain::getKivIDFV(), identifier);
}

TEST_F(Keychain, AStoreThatRefusesWritesStillAnswersTheComputedIdentifier)
{
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The store's folder would be inside a regular file: nothing can be written there.
    platform::setKeyStore(std::make_shared<platform::FileKeyStore>(dir.filePath(QStringLiteral("blocked/keys"))));
    EXPECT_FALSE(KivKeychain::setValue(QStringLiteral("v"), QStringLiteral("k")));
    EXPECT_FALSE(KivKeychain::valueForKey(QStringLiteral("k")).isValid());

    machine.uuid = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(KivKeychain::getKivIDFV(), QStringLiteral("KivMac_0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    EXPECT_EQ(KivKeychain::getKivIDFV(), QStringLiteral("KivMac_0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    EXPECT_EQ(machine.reads, 2) << "nothing stored: computed again";
}

} // namespace
