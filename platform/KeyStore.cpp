#include "platform/KeyStore.h"

#include "platform/FileIO.h"
#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace platform {
namespace {

std::shared_ptr<KeyStore>& installed()
{
    static std::shared_ptr<KeyStore> store;
    return store;
}

std::function<void()>& pendingSetUp()
{
    static std::function<void()> setUp;
    return setUp;
}

} // namespace

FileKeyStore::FileKeyStore(QString folder) : m_folder(std::move(folder)) {}

QString FileKeyStore::pathOf(const QString& key) const
{
    return QDir(m_folder).filePath(QString::fromLatin1(key.toUtf8().toHex()));
}

std::optional<QString> FileKeyStore::readPassword(const QString& key) const
{
    if (key.isEmpty())
        return std::nullopt;
    const QString path = pathOf(key);
    const std::optional<QByteArray> bytes = readWholeFile(path);
    if (!bytes)
        return std::nullopt;
    if (bytes->isEmpty()) {
        // No password is stored empty (an empty one removes its file): this one was cut, and would silently
        // become the empty password. It is set aside and the password counts as not stored, so it is asked again.
        const QString aside = setFileAside(path);
        qWarning("a stored password was empty and is not used%s%s", aside.isEmpty() ? "" : ": set aside as ",
                 qPrintable(aside));
        return std::nullopt;
    }
    return QString::fromUtf8(*bytes);
}

bool FileKeyStore::writePassword(const QString& key, const QString& secret)
{
    if (key.isEmpty())
        return false;
    const QString path = pathOf(key);
    if (secret.isEmpty())
        return !QFile::exists(path) || QFile::remove(path);
    return makePrivateFolder(m_folder) && writeFileAtomically(path, secret.toUtf8());
}

QString FileKeyStore::itemPathOf(const QString& key) const
{
    return QDir(m_folder).filePath(QStringLiteral("item-") + QString::fromLatin1(key.toUtf8().toHex()));
}

std::optional<QByteArray> FileKeyStore::readItem(const QString& key) const
{
    // Items are small values; a file grown beyond that is not one of ours.
    constexpr qint64 kMaxItem = 1 << 20;
    const QString path = itemPathOf(key);
    if (key.isEmpty() || QFileInfo(path).size() > kMaxItem)
        return std::nullopt;
    return readWholeFile(path);
}

bool FileKeyStore::writeItem(const QString& key, const QByteArray& bytes)
{
    return !key.isEmpty() && makePrivateFolder(m_folder) && writeFileAtomically(itemPathOf(key), bytes);
}

bool FileKeyStore::removeItem(const QString& key)
{
    return !key.isEmpty() && QFile::remove(itemPathOf(key));
}

KeyStore& keyStore()
{
    // Taken out before it runs, so that a use of the store within it finds none pending.
    if (std::function<void()> setUp = std::exchange(pendingSetUp(), {}))
        setUp();
    if (installed())
        return *installed();
    // Follows the application-support folder, which tests move.
    static FileKeyStore fallback{QString()};
    fallback = FileKeyStore(QDir(UserFolders::applicationSupportDirectory()).filePath(QStringLiteral("KeyStore")));
    return fallback;
}

void setKeyStore(std::shared_ptr<KeyStore> store)
{
    pendingSetUp() = {};
    installed() = std::move(store);
}

void setKeyStoreSetUp(std::function<void()> setUp)
{
    pendingSetUp() = std::move(setUp);
}

} // namespace platform
