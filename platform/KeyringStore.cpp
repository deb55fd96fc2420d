/*
 * Finds the keyring module among the candidate files, asks its entry point for a store and can
 * install that store as the process's key store. Each opening resolves the entry again, and its
 * result keeps two outcomes apart: no usable module, and a module that gave no store.
 */
#include "platform/KeyringStore.h"

#include "platform/Bundle.h"

#include <QFileInfo>
#include <QLibrary>

#include <optional>

namespace platform {
namespace {

// Unset means the bundle's own list applies; a set but empty list still overrides it, and
// resolving then fails with "no module to load".
std::optional<QStringList>& moduleFiles()
{
    static std::optional<QStringList> files;
    return files;
}

// The module's entry point from the first file that has it, or why none does.
KeyringStoreEntry resolveEntry(QString* error)
{
    QStringList errors;
    for (const QString& file : keyringModuleFiles()) {
        if (!QFileInfo(file).isFile()) {
            errors << QStringLiteral("%1: no such file").arg(file);
            continue;
        }
        // Left loaded for good: the stores it makes live as long as the process.
        QLibrary library(file);
        if (!library.load()) {
            errors << library.errorString();
            continue;
        }
        // Success leaves *error untouched, so reasons gathered from earlier files are dropped and
        // moduleError stays empty.
        if (auto entry = reinterpret_cast<KeyringStoreEntry>(library.resolve(kKeyringStoreEntry)))
            return entry;
        errors << QStringLiteral("%1: not a keyring module of this client").arg(file);
    }
    *error = errors.isEmpty() ? QStringLiteral("no module to load") : errors.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace

KeyringOpening openKeyringStore(const QString& service)
{
    KeyringOpening opening;
    if (KeyringStoreEntry entry = resolveEntry(&opening.moduleError))
        opening.store.reset(entry(service));
    return opening;
}

bool installSecretServiceKeyStore(const QString& service)
{
    KeyringOpening opening = openKeyringStore(service);
    // A module that loaded but gave no store leaves moduleError empty, so that case returns false
    // without a warning.
    if (!opening.moduleError.isEmpty())
        qWarning("the keyring module could not be loaded, secrets stay in private files: %s",
                 qPrintable(opening.moduleError));
    if (!opening.store)
        return false;
    setKeyStore(std::move(opening.store));
    return true;
}

QStringList keyringModuleFiles()
{
    if (moduleFiles())
        return *moduleFiles();
    return Bundle::moduleFiles(QStringLiteral(QH_KEYRING_MODULE_NAME), QStringLiteral(QH_KEYRING_MODULE_FILE));
}

void setKeyringModuleFiles(const QStringList& files)
{
    moduleFiles() = files;
}

} // namespace platform
