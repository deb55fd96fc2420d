#pragma once
// What the socket clients ask the data hub. The data hub implements these; the socket clients hold it as their
// delegate and never own it. All calls come from the main thread.

#include "client/records/BrokerConfig.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

struct AsyncSendData;
class ParseRecv;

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
    // False for a complete reply (header and inflated body) whose body the data hub cannot read: the quote client
    // then fails the request as it does for a body that does not inflate.
    virtual bool IsReplyReadable(qint16 funcId, const QByteArray& reply)
    {
        Q_UNUSED(funcId);
        Q_UNUSED(reply);
        return true;
    }
};

// What the trade client asks besides: the trade sites, the lock state, the re-login body, and where to keep the
// session id of heartbeat answers.
class TradeCommDelegate : public virtual CommDelegate {
public:
    // The trade screen is locked behind the lock screen.
    virtual bool IsJyLocking() = 0;
    // The ordinary and the credit-trade site in use; with force, a site even when the list waits for a search.
    virtual std::optional<TradeSite> GetJyLoginSite(bool force) = 0;
    virtual std::optional<TradeSite> GetXYJyLoginSite(bool force) = 0;
    // Appends the complete re-login request body (20-byte head and enciphered text).
    virtual void genReloginData(QByteArray& body) = 0;
    // Appends the complete heartbeat request body (window and request index 0) under the session and key in force.
    virtual void genHeartbeatData(QByteArray& body) = 0;
    // The session id of an answer the trade client paired with its request (the heartbeat's among them): the
    // session the next requests go under. Records paired with none never reach it.
    virtual void SetCHBSessionID(quint64 sessionId) = 0;
    // The site answered the request at the head of the queue. True: the request, which the hub may have rewritten,
    // is written again and this answer handed to no one.
    virtual bool askAgain(AsyncSendData& request, const ParseRecv& answer)
    {
        Q_UNUSED(request);
        Q_UNUSED(answer);
        return false;
    }
    // A request about to be written, never written before or held to be written again: the hub may bring what it
    // carries up to date.
    virtual void beforeWrite(AsyncSendData& request) { Q_UNUSED(request); }
};

// The trade link's reconnection: it reconnects through the trade client and logs in again.
class TradeReconnectDelegate {
public:
    virtual ~TradeReconnectDelegate() = default;
    // True when a reconnection is running or has been started; false when the network is down.
    virtual bool AsyncReconnect() = 0;
    virtual void stopreconnect() = 0;
    // While reconnecting: the connection the reconnection asked for is up (true), or it could not be made or was
    // lost (false). Connects are asynchronous; this is where their outcome arrives.
    virtual void reconnLinkResult(bool connected) { Q_UNUSED(connected); }
};
