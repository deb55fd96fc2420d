#pragma once
// The desktop's keyring as the key store, from its module beside the program (loaded here, at the first ask, so
// that a process that never uses the store loads neither it nor the bus libraries it needs). Main thread only;
// needs the application object.

#include "platform/KeyStore.h"

#include <QStringList>

#include <memory>

namespace platform {

struct KeyringOpening {
    // The keyring's store under the service name; none when the module could not be used or no keyring answers.
    std::shared_ptr<KeyStore> store;
    // Why the module could not be used, naming each file tried; empty when it loaded (whether a keyring answered
    // or not).
    QString moduleError;
};

KeyringOpening openKeyringStore(const QString& service);

// Installs the keyring as the process's key store when one answers; otherwise the file store stays, with a warning
// naming the module when it is missing or broken. True when the keyring was installed.
bool installSecretServiceKeyStore(const QString& service);

// The module files tried, in order: beside the program, then where the build put it. Tests name others.
QStringList keyringModuleFiles();
void setKeyringModuleFiles(const QStringList& files);

} // namespace platform
