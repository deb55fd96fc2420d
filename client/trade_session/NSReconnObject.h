#pragma once
// Rebuilds a lost trade session: reconnects to a trade site, runs the key exchange again and sends the relogin
// with the token of the last login. Sites are tried from the last good one in list order, wrapping, each once per
// reconnection; the first site gets one more try after a time-out (a new link, so a key exchange and the relogin
// again), and between sites the user is asked. The requests held for a relogin that is refused are told. It
// gives up (through the trade client's relogin3) when the network is down, every site has been tried, or the user
// declines; the user is told once per outage that the site cannot be reached, or, when the site closed the link of
// the last attempt, that the link was closed. Main thread only.

#include "client/protocol/AsyncReceiver.h"
#include "client/protocol/CommDelegate.h"
#include "client/trade_session/KivT2EEEx.h"

#include <QObject>

#include <functional>
#include <memory>

class EGetData;
class ETradeComm;
struct TradeSiteInfo;

class NSReconnObject : public QObject, public AsyncReceiver, public TradeReconnectDelegate, public SSLDelegate {
    Q_OBJECT
public:
    // initWithGetData: registers with the hub's trade client, becomes its login window index and its reconnect
    // delegate, and makes its key-exchange driver.
    explicit NSReconnObject(EGetData* hub, QObject* parent = nullptr);
    ~NSReconnObject() override;

    // What it does on the trade client; the defaults act on the hub's trade client, tests script them.
    struct Link {
        // To the site list's current site; negative when it cannot start. A started connect reports its outcome
        // through reconnLinkResult.
        std::function<qint32()> connect;
        std::function<void()> startExchange; // the key exchange over the new connection
        std::function<void()> relogin2;
        std::function<void()> relogin3;
    };
    Link link;
    // Delays of the scheduled steps.
    struct Timing {
        int firstAttemptMs = 500;
        int laterStepMs = 0;
    };
    Timing timing;

    // What the views above are asked to do: switch user (the main view's showSystemFunc 1) and leave trading.
    std::function<void()> showLoginWindow;
    std::function<void()> logoutTrade;

    bool m_breconning = false;
    qint32 windindex = 0;
    bool m_bfirstflag = false;
    qint32 m_nfirstindex = -1;
    qint32 m_ncurindex = -1;
    EGetData* eGetData = nullptr; // not owned
    std::unique_ptr<KivT2EEEx> m_t2ee;

    static QString confirmMessage() { return QStringLiteral("连接确认"); }

    void initT2ee();
    bool AsyncReconnect() override;
    void stopreconnect() override { stopReconn(); }
    void reconnLinkResult(bool connected) override;
    void startReconn() { m_breconning = true; }
    void stopReconn();
    bool IsReconning() const { return m_breconning; }
    void doasyncReconn();
    void StartLogin(bool ok) override;
    void relogin2();
    void doAfterReconnFailed();
    void handleResult(qint64 result);
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override;
    void autochangeuser();

private:
    TradeSiteInfo* sites() const;
    qint32 siteCount() const;
    bool networkDown() const;
    void later(int ms, void (NSReconnObject::*step)());
    // Points the site list at the current attempt's site, so that the trade client connects there.
    qint32 connectCurrent();

    // Gives up: the user is told the trade site could not be reached, unless the network is down (every request
    // says so then) or the user chose not to go on.
    void giveUp(bool tell);

    qint32 m_nsavedlast = -1; // the last good site when the reconnection began
    // The user has been told the trade site cannot be reached in this outage: later attempts that fail (the
    // heartbeat's every 30 seconds among them) say so through their refusals' status text, not another alert.
    bool m_outageTold = false;
    // The last attempt failed because the server closed its link (during the key exchange or the relogin), not
    // because the site could not be reached: the user is told so, as at the first login.
    bool m_linkClosed = false;
    // The user's last answer to the next-site question in this outage. The reconnections that follow in the same
    // outage (the heartbeat's every 30 seconds among them) act on it without asking again (m_heldAnswer); a new
    // outage asks again.
    enum class OutageAnswer { NotAsked, NextSite, Stop };
    OutageAnswer m_outageAnswer = OutageAnswer::NotAsked;
    OutageAnswer m_heldAnswer = OutageAnswer::NotAsked;
    // What follows once the connect under way is up: the key exchange of an attempt (then the relogin); nothing when
    // no connect is awaited.
    enum class AfterConnect { Nothing, Exchange };
    AfterConnect m_afterConnect = AfterConnect::Nothing;
    // This reconnection's relogin goes with the password of a trade password change of unknown outcome, the kept
    // one having been refused.
    bool m_pendingTried = false;
};
