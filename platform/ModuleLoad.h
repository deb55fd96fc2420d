#pragma once
// Loading a module of the client at run time (a Qt plugin beside the program): the first of the files given that
// loads and whose root object is what the caller wants. A missing or foreign file is skipped with its reason, so
// that the caller can say why nothing loaded instead of crashing.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

// The root object of the first file that loads and that `accepts` takes; null otherwise, with every file's reason
// in *error ("<file>: <notAccepted>" for a plugin that is not the one wanted). A loaded module stays loaded.
QObject* loadModuleRoot(const QStringList& files, const std::function<bool(QObject*)>& accepts,
                        const QString& notAccepted, QString* error);

// The module's interface T (declared with Q_DECLARE_INTERFACE), or null with the reasons.
template <class T>
T* loadModuleInterface(const QStringList& files, const QString& notAccepted, QString* error)
{
    T* found = nullptr;
    loadModuleRoot(
        files, [&found](QObject* root) { return (found = qobject_cast<T*>(root)) != nullptr; }, notAccepted, error);
    return found;
}

} // namespace platform
