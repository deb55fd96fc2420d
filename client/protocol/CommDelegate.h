#pragma once
// What the socket clients ask the data hub. The data hub implements these; the socket clients hold it as their
// delegate and never own it. All calls come from the main thread.

#include "client/records/BrokerConfig.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// Shared by both socket clients: the network flag and the HTTP proxy settings.
class CommDelegate {
public:
    virtual ~CommDelegate() = default;

    // False while the machine has no usable network; requests in flight then fail at once.
    virtual bool IsNetWorkOk() = 0;
    // True when connections go through the HTTP proxy below.
    virtual bool IsHttpProxyWork() = 0;
    virtual QString getHttpProxyAddress() = 0;
    virtual QString getHttpProxyPort() = 0; // decimal text
    virtual QString getHttpProxyUsername() = 0;
    virtual QString getHttpProxyPassword() = 0; // never logged
};

// What the quote client asks besides: the quote site to use, the next one, and the server clock's offsets.
class QuoteCommDelegate : public virtual CommDelegate {
public:
    // The quote site in use; with force, a site even when the list is waiting for a fastest-site search.
    virtual std::optional<TradeSite> GetHqLoginSite(bool force) = 0;
    // The site after the current one, or none with fewer than two sites.
    virtual std::optional<TradeSite> getNextHqLoginSite() = 0;
    // Moves to the next quote site, closes the quote connection and has the quote client send its next request.
    virtual void dealChangeNextHqSite() = 0;
    // Server clock minus local clock, per field.
    virtual qint32 getHourDiff() = 0;
    virtual qint32 getMinuteDiff() = 0;
    virtual qint32 getSecondDiff() = 0;
};
