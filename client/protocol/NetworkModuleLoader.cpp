/*
 * Loads the network module on demand and keeps the outcome, success or failure, in one
 * mutex-guarded state shared by the public functions. Setting new files clears that outcome, so
 * the next request loads again.
 */
#include "client/protocol/NetworkModuleLoader.h"

#include "platform/Bundle.h"
#include "platform/ModuleLoad.h"

#include <mutex>
#include <optional>

namespace {

struct State {
    std::mutex mutex;
    bool tried = false;
    NetworkModule* module = nullptr;
    QString error;
    std::optional<QStringList> files;
};

State& state()
{
    static State s;
    return s;
}

// The caller already holds the mutex, which is not recursive, so this must not lock it again.
QStringList filesLocked(const State& s)
{
    // A list that was set wins even when empty.
    if (s.files)
        return *s.files;
    return platform::Bundle::moduleFiles(QStringLiteral(QH_NETWORK_MODULE_NAME),
                                         QStringLiteral(QH_NETWORK_MODULE_FILE));
}

} // namespace

NetworkModule* networkModule()
{
    State& s = state();
    // Held through the load, so concurrent first callers wait for one result.
    const std::lock_guard lock(s.mutex);
    if (!s.tried) {
        // Marked before the outcome is known: a failed load is not retried.
        s.tried = true;
        s.module = platform::loadModuleInterface<NetworkModule>(
            filesLocked(s), QStringLiteral("not a network module of this client"), &s.error);
        if (!s.module)
            qWarning("the network module could not be loaded, no connection can be made: %s", qPrintable(s.error));
    }
    return s.module;
}

QString networkModuleError()
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return s.error;
}

QStringList networkModuleFiles()
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return filesLocked(s);
}

void setNetworkModuleFiles(const QStringList& files)
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.files = files;
    s.tried = false;
    s.module = nullptr;
    s.error.clear();
}
