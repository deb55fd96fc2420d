#pragma once
// Secrets kept apart from the archives, by key. The process has one store: the one installed, else a file store
// under the application-support folder ("KeyStore/", private to the user, one 0600 file per secret). A system
// keyring can be installed in its place through setKeyStore. Main thread only.

#include "platform/KeyStoreInterface.h"

#include <functional>
#include <memory>

namespace platform {

// One file per key in a folder of the user's alone; the key is written hex-encoded into the file name, so no key
// can name another path.
class FileKeyStore : public KeyStore {
public:
    explicit FileKeyStore(QString folder);
    // A secret is kept with its length, so that a file cut short is known as such (files of earlier versions, the
    // bare secret, still read); a damaged one is set aside and damaged names where it now lies.
    std::optional<QString> readPassword(const QString& key, QString* damaged = nullptr) const override;
    bool writePassword(const QString& key, const QString& secret) override;
    // Items live beside the secrets as "item-<hex key>", written atomically with mode 0600.
    std::optional<QByteArray> readItem(const QString& key) const override;
    bool writeItem(const QString& key, const QByteArray& bytes) override;
    bool removeItem(const QString& key) override;
    QString pathOf(const QString& key) const;
    QString itemPathOf(const QString& key) const;

private:
    QString m_folder;
};

// The store in use: the installed one, else the file store of the application-support folder in force now. A
// pending set-up runs first, once.
KeyStore& keyStore();
// Installs a store; none goes back to the default. Drops a pending set-up.
void setKeyStore(std::shared_ptr<KeyStore> store);
// Leaves the choice of store (a keyring probe costs a library load and a bus round trip) to when the store is first
// used: the set-up runs once, before that use, and may install a store. None drops a pending one.
void setKeyStoreSetUp(std::function<void()> setUp);

} // namespace platform
