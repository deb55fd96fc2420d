// The desktop's keyring (the Secret Service, through QtKeychain) as the key store, built as the module the client
// loads at the store's first use: the keyring's library, the bus library and theirs stay out of every process that
// never uses the store. Secrets and items are kept under the application's service name, items apart from secrets
// by a prefix of their key. Each operation waits for the keyring's answer on a local event loop. Main thread only;
// needs the application object.

#include "platform/KeyStoreInterface.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

#include <memory>

namespace platform {
namespace {

// Runs the job to its end on a local loop; the job's error.
QKeychain::Error Run(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return job.error();
}

QString ItemKey(const QString& key)
{
    return QStringLiteral("item:") + key;
}

class SecretServiceKeyStore : public KeyStore {
public:
    explicit SecretServiceKeyStore(QString service);

    std::optional<QString> readPassword(const QString& key, QString* damaged = nullptr) const override;
    bool writePassword(const QString& key, const QString& secret) override;
    std::optional<QByteArray> readItem(const QString& key) const override;
    bool writeItem(const QString& key, const QByteArray& bytes) override;
    bool removeItem(const QString& key) override;

    // Whether a keyring answers: a read of a key that is not there ends without a missing backend.
    bool available() const;

private:
    std::optional<QByteArray> read(const QString& key, bool* pbNoBackend = nullptr) const;
    bool write(const QString& key, const QByteArray& bytes);
    bool remove(const QString& key);

    QString m_service;
};

SecretServiceKeyStore::SecretServiceKeyStore(QString service) : m_service(std::move(service)) {}

std::optional<QByteArray> SecretServiceKeyStore::read(const QString& key, bool* pbNoBackend) const
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    const QKeychain::Error error = Run(job);
    if (pbNoBackend)
        *pbNoBackend = error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented ||
                       error == QKeychain::OtherError;
    if (error != QKeychain::NoError)
        return std::nullopt;
    return job.binaryData();
}

bool SecretServiceKeyStore::write(const QString& key, const QByteArray& bytes)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(key);
    job.setBinaryData(bytes);
    return Run(job) == QKeychain::NoError;
}

bool SecretServiceKeyStore::remove(const QString& key)
{
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(key);
    return Run(job) == QKeychain::NoError;
}

std::optional<QString> SecretServiceKeyStore::readPassword(const QString& key, QString*) const
{
    // The keyring keeps a secret whole or not at all.
    if (key.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> bytes = read(key);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

bool SecretServiceKeyStore::writePassword(const QString& key, const QString& secret)
{
    if (key.isEmpty())
        return false;
    if (secret.isEmpty())
        return !read(key) || remove(key);
    return write(key, secret.toUtf8());
}

std::optional<QByteArray> SecretServiceKeyStore::readItem(const QString& key) const
{
    return key.isEmpty() ? std::nullopt : read(ItemKey(key));
}

bool SecretServiceKeyStore::writeItem(const QString& key, const QByteArray& bytes)
{
    return !key.isEmpty() && write(ItemKey(key), bytes);
}

bool SecretServiceKeyStore::removeItem(const QString& key)
{
    // The keyring also answers success for nothing deleted: only an item that was there counts.
    return !key.isEmpty() && read(ItemKey(key)) && remove(ItemKey(key));
}

bool SecretServiceKeyStore::available() const
{
    bool bNoBackend = true;
    read(QStringLiteral("probe:availability"), &bNoBackend);
    return !bNoBackend;
}

} // namespace
} // namespace platform

extern "C" Q_DECL_EXPORT platform::KeyStore* qhKeyringStore(const QString& service)
{
    auto store = std::make_unique<platform::SecretServiceKeyStore>(service);
    return store->available() ? store.release() : nullptr;
}
