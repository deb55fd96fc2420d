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

// A kept secret: a mark no UTF-8 text begins with, the length of the secret's UTF-8 bytes (four bytes, most
// significant first) and those bytes.
constexpr char kSecretMark[] = "\xFFQHPW";
constexpr qsizetype kSecretHead = sizeof kSecretMark - 1 + 4;

QByteArray secretFile(const QByteArray& secret)
{
    QByteArray bytes(kSecretMark);
    const quint32 size = quint32(secret.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += char((size >> shift) & 0xFF);
    return bytes + secret;
}

// The secret of a file's bytes; nothing when they are not a whole one.
std::optional<QByteArray> secretOf(const QByteArray& bytes)
{
    // No secret is stored empty (an empty one removes its file): an empty file was cut.
    if (bytes.isEmpty())
        return std::nullopt;
    // Before there was a mark the file held the bare secret, which cannot begin with it.
    if (bytes.at(0) != kSecretMark[0])
        return bytes;
    if (bytes.size() < kSecretHead || !bytes.startsWith(kSecretMark))
        return std::nullopt;
    quint32 size = 0;
    for (qsizetype i = kSecretHead - 4; i < kSecretHead; ++i)
        size = (size << 8) | uchar(bytes.at(i));
    if (size == 0 || size != quint64(bytes.size() - kSecretHead))
        return std::nullopt;
    return bytes.mid(kSecretHead);
}

} // namespace

FileKeyStore::FileKeyStore(QString folder) : m_folder(std::move(folder)) {}

QString FileKeyStore::pathOf(const QString& key) const
{
    return QDir(m_folder).filePath(QString::fromLatin1(key.toUtf8().toHex()));
}

std::optional<QString> FileKeyStore::readPassword(const QString& key, QString* damaged) const
{
    if (key.isEmpty())
        return std::nullopt;
    const QString path = pathOf(key);
    const std::optional<QByteArray> bytes = readWholeFile(path);
    if (!bytes)
        return std::nullopt;
    if (const std::optional<QByteArray> secret = secretOf(*bytes))
        return QString::fromUtf8(*secret);
    // A cut secret would silently become another password. It is set aside and counts as not stored, so that it
    // is asked again.
    const QString aside = setFileAside(path);
    qWarning("a stored password was cut short and is not used%s%s", aside.isEmpty() ? "" : ": set aside as ",
             qPrintable(aside));
    if (damaged)
        *damaged = aside.isEmpty() ? path : aside;
    return std::nullopt;
}

bool FileKeyStore::writePassword(const QString& key, const QString& secret)
{
    if (key.isEmpty())
        return false;
    const QString path = pathOf(key);
    if (secret.isEmpty())
        return !QFile::exists(path) || QFile::remove(path);
    return makePrivateFolder(m_folder) && writeFileAtomically(path, secretFile(secret.toUtf8()));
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
