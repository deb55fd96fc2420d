#pragma once
// The loopback trade server's cancellable orders for the logged-in account of a TradeSessionPeer: the day's
// orders that can still be cancelled (1100, paged from the request's start row "F1287" like the other paged
// queries) and the cancel of one order (200). A cancel names the order by its number ("F146") and code ("F140");
// an open order is cancelled and leaves the list, a filled one, an already cancelled one or an unknown one is
// refused with the reason, and a test can have the server refuse a given order. answerAfterHours() adds the same
// for the after-hours cancel list (1544 asked with the after-hours cancel's feature "F362=PC.Stock.KCB_wtcd") and
// cancel (1384 with that feature); the requests of those functions without it (the day's after-hours orders, the
// STAR market's orders) go on to the handlers they had.

#include "peers/TradeServer.h"
#include "peers/TradeSessionPeer.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

namespace peers {

struct CancellableOrder {
    enum class State { Open, Filled, Cancelled };
    QString number;
    QString code;
    QString name;
    QString side;     // "0" buy, "1" sell
    QString sideName; // "买入", "卖出"
    QString price;
    QString quantity;
    QString holder;
    QString accountType;
    QString market;   // "0" Shenzhen, "1" Shanghai
    State state = State::Open;
    bool afterHours = false; // an after-hours fixed-price order of the followed book
};

class TradeCancelPeer {
public:
    static constexpr qint32 kDayOrders = 1100;
    static constexpr qint32 kCancel = 200;
    static constexpr qint32 kAfterHoursOrders = 1544;
    static constexpr qint32 kAfterHoursCancel = 1384;

    // Installs its handlers on the server (after the query peer's, whose day's orders it replaces); both outlive
    // this.
    TradeCancelPeer(TradeServer& server, const TradeSessionPeer& sessions);
    void answerAfterHours();

    qint32 pageRows = 600;
    // The orders of its own, when it follows no session peer.
    QList<CancellableOrder> orders;
    // Refuses the cancel of that order number with the reason.
    void refuse(const QString& number, const QString& reason) { m_refusals.insert(number, reason); }
    // The order numbers of the cancels received, in order.
    const QStringList& cancelsReceived() const { return m_received; }
    static QList<QPair<qint32, QString>> columns();
    // n open orders: numbers 5001 on, codes 600001 on, buys and sells by turns.
    static QList<CancellableOrder> madeUpOrders(qint32 count);
    // Lists and cancels the orders of the session peer's book instead of its own: the open ones of the day's
    // orders are the ones it lists (the after-hours list its after-hours ones, which alone the after-hours cancel
    // takes), and a cancel is written into that book. The session peer must be the one given at construction.
    void follow(TradeSessionPeer& sessions);
    // The orders it lists and cancels from: its own, or those of the followed book.
    QList<CancellableOrder> book() const;

private:
    QString list(const TradeRequest& request, bool afterHours) const;
    QString cancel(const TradeRequest& request, bool afterHours);

    TradeServer& m_server;
    TradeSessionPeer* m_followed = nullptr;
    const TradeSessionPeer& m_sessions;
    QMap<QString, QString> m_refusals;
    QStringList m_received;
};

} // namespace peers
