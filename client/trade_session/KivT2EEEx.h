#pragma once
// The session-key exchange over a freshly opened trade connection: request 98 fetches the server's key and the
// size of the client's key pair, request 99 sends the client's key and brings back the session key, which the hub
// then installs as the trade-body key. The outcome goes to the delegate as StartLogin(true) (the login or relogin
// may be sent) or StartLogin(false), once per exchange and never silently: a malformed answer, a key that does not
// decode or unwrap, an answer that cannot be read, or a refused or timed-out request all end in false and, except
// for link trouble on the reconnection's driver, in the alert. A second answer to a step already answered changes
// nothing.

#include "client/protocol/AsyncReceiver.h"
#include "client/trade/KivT2EE.h"

#include <QString>

class EGetData;

class SSLDelegate {
public:
    virtual ~SSLDelegate() = default;
    virtual void StartLogin(bool ok) = 0;
};

class KivT2EEEx : public AsyncReceiver {
public:
    // initWithParam: registers with the hub's trade client; the registration lasts as long as the trade client.
    explicit KivT2EEEx(EGetData* hub);

    static QString alertText() { return QStringLiteral("连接交易中心超时或网络已断开"); }

    qint32 windindex = 0;
    bool m_breloginflag = false; // the reconnection's driver: link failures show no alert
    KivT2EE m_t2ee;
    EGetData* eGetData = nullptr; // not owned; outlives the driver
    SSLDelegate* mydelegate = nullptr; // not owned
    // The last exchange that failed did so because its link closed under it (told by the delegate on the
    // reconnection's driver).
    bool linkClosed = false;
    // The last exchange that failed was told to the user (an alert), so that the delegate does not tell it again.
    bool failureTold = false;

    // Installs the default key and sends request 98.
    void StartSSLShake();
    // Awaits the answer to that request (98 or 99) as if the driver had sent it (for a request that went out
    // another way: tests).
    void awaitAnswerTo(qint32 reqIndex)
    {
        m_step = reqIndex == 98 ? Step::Touch : reqIndex == 99 ? Step::Shake : Step::Idle;
    }
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override;

private:
    void fail(const ParseRecv* answer);
    // The step whose answer is awaited: an answer for another step (a server answering a step twice, or a late
    // answer to an exchange given up) belongs to nothing under way and is left alone.
    enum class Step { Idle, Touch, Shake };
    Step m_step = Step::Idle;
};
