#pragma once
// The tour's road through the application's session core: the guest login's identity, the quote session's
// connection, a stock's snapshot through it, and a self-selected group. Apart from the client's headers, whose
// session bridge names its own call-back record. Main thread only; answers come on it.

#include <QString>

#include <memory>

class SessionCore;

namespace tour {

class CoreRoad {
public:
    explicit CoreRoad(SessionCore& core) : m_core(core) {}

    // The identity the account service gave the launch's guest login; empty before its answer.
    QString guestIdentity() const;

    // Connects the quote session; connected or connectError tell the outcome.
    bool connectQuoteSession();
    bool connected = false;
    QString connectError;
    bool connectAnswered = false;

    // Asks the quote session for the stock's snapshot; quoteAnswered, then now, close, volume and quoteError.
    bool askQuote(const QString& code, qint32 setcode);
    bool quoteAnswered = false;
    qint32 quoteError = 0;
    float now = 0;
    float close = 0;
    qint64 volume = 0;

    // Makes the group and adds the stock through the self-selected commands; answers what the group then holds.
    QString groupWithStock(const QString& group, const QString& code, qint32 setcode);

private:
    SessionCore& m_core;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tour
