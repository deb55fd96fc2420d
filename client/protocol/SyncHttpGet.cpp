/*
 * Turns away an invalid address before asking for the network module, and gives nothing when there
 * is no module.
 */
#include "client/protocol/SyncHttpGet.h"

#include "client/protocol/NetworkModuleLoader.h"

std::optional<QByteArray> syncHttpGet(const QUrl& url, std::chrono::milliseconds timeout)
{
    if (!url.isValid())
        return std::nullopt;
    NetworkModule* module = networkModule();
    if (!module)
        return std::nullopt;
    return module->httpGet(url, timeout);
}
