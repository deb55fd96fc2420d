/*
 * Tries plugin files in order and returns the first root object the caller's predicate accepts,
 * collecting a reason for each file it skips.
 */
#include "platform/ModuleLoad.h"

#include <QFileInfo>
#include <QPluginLoader>

namespace platform {

QObject* loadModuleRoot(const QStringList& files, const std::function<bool(QObject*)>& accepts,
                        const QString& notAccepted, QString* error)
{
    QStringList errors;
    for (const QString& file : files) {
        if (!QFileInfo(file).isFile()) {
            errors << QStringLiteral("%1: no such file").arg(file);
            continue;
        }
        // Destroying the loader does not unload the plugin, so the returned root stays valid.
        QPluginLoader loader(file);
        QObject* root = loader.instance();
        if (!root) {
            errors << loader.errorString();
            continue;
        }
        if (!accepts(root)) {
            errors << QStringLiteral("%1: %2").arg(file, notAccepted);
            continue;
        }
        // Drops the reasons of files skipped before this one.
        error->clear();
        return root;
    }
    *error = errors.isEmpty() ? QStringLiteral("no module to load") : errors.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace platform
