/*
 * Lists the orders that can still be cancelled and cancels them, for the day's orders and for the
 * after-hours ones. The orders come from the peer's own list or, once follow has been called, from
 * the logged-in account of the followed session. In the second case book makes fresh copies for
 * each request, so a cancel has to be reported back to the session to last. The after-hours
 * functions are answered only after answerAfterHours, which wraps the handlers it finds at that
 * moment.
 */
#include "peers/TradeCancelPeer.h"

namespace peers {

namespace {

// The after-hours cancel and its list name their feature; the same functions carry other requests without it.
bool afterHoursCancel(const TradeRequest& request)
{
    return request.fields.value(QStringLiteral("F362")) == QStringLiteral("PC.Stock.KCB_wtcd");
}

} // namespace

TradeCancelPeer::TradeCancelPeer(TradeServer& server, const TradeSessionPeer& sessions)
    : m_server(server), m_sessions(sessions)
{
    m_server.setHandler(kDayOrders, [this](const TradeRequest& r) { return list(r, false); });
    m_server.setHandler(kCancel, [this](const TradeRequest& r) { return cancel(r, false); });
}

// Call this after the other peers have installed their handlers for these two functions: one
// installed later would replace the wrapper. Requests without the after-hours feature go on to the
// earlier handler, or are answered here if there was none.
void TradeCancelPeer::answerAfterHours()
{
    const TradeServer::Handler dayList = m_server.handler(kAfterHoursOrders);
    const TradeServer::Handler orders = m_server.handler(kAfterHoursCancel);
    m_server.setHandler(kAfterHoursOrders, [this, dayList](const TradeRequest& r) {
        return afterHoursCancel(r) || !dayList ? list(r, true) : dayList(r);
    });
    m_server.setHandler(kAfterHoursCancel, [this, orders](const TradeRequest& r) {
        return afterHoursCancel(r) || !orders ? cancel(r, true) : orders(r);
    });
}

// The order must match the cells that list puts in each row, as they are paired by position alone.
QList<QPair<qint32, QString>> TradeCancelPeer::columns()
{
    return {{146, QStringLiteral("委托编号")}, {140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")},
            {131, QStringLiteral("买卖")},     {145, QStringLiteral("委托价格")}, {144, QStringLiteral("委托数量")},
            {123, QStringLiteral("股东代码")}, {125, QStringLiteral("账号类别")}, {100, QStringLiteral("市场")},
            {130, QStringLiteral("买卖标志")}, {1286, QStringLiteral("定位串")}};
}

QList<CancellableOrder> TradeCancelPeer::madeUpOrders(qint32 count)
{
    QList<CancellableOrder> out;
    for (qint32 i = 0; i < count; ++i) {
        const bool sell = i % 2 != 0;
        // For i = 1 this is order 5002 for 600002, a sell at 11.00 of 200. Prices repeat after
        // seven orders and quantities after five.
        out.append({QString::number(5001 + i), QStringLiteral("%1").arg(600001 + i), QStringLiteral("证券%1").arg(i + 1),
                    sell ? QStringLiteral("1") : QStringLiteral("0"),
                    sell ? QStringLiteral("卖出") : QStringLiteral("买入"), QString::number(10 + i % 7, 'f', 2),
                    QString::number(100 * (1 + i % 5)), QStringLiteral("A123456789"), QStringLiteral("1"),
                    QStringLiteral("1"), CancellableOrder::State::Open});
    }
    return out;
}

// Only the pointer is kept, so the session peer must outlive its use here. From now on the own
// orders are neither listed nor cancelled.
void TradeCancelPeer::follow(TradeSessionPeer& sessions)
{
    m_followed = &sessions;
}

QList<CancellableOrder> TradeCancelPeer::book() const
{
    if (!m_followed)
        return orders;
    QList<CancellableOrder> out;
    const TradeAccount* account = m_followed->loggedIn();
    if (!account)
        return out;
    for (const TradeOrder& o : account->orders) {
        // The market is derived from the first digit of the code: 600001 gives "1" and 000001
        // gives "0". The same value also fills the account type below.
        const QString market = o.code.startsWith(QLatin1Char('6')) || o.code.startsWith(QLatin1Char('5')) ||
                                       o.code.startsWith(QLatin1Char('9'))
                                   ? QStringLiteral("1")
                                   : QStringLiteral("0");
        // Any status other than filled or cancelled counts as open, and so can be cancelled.
        const CancellableOrder::State state = o.status == QString::fromUtf8(TradeSessionPeer::kFilled)
                                                  ? CancellableOrder::State::Filled
                                              : o.status == QString::fromUtf8(TradeSessionPeer::kCancelled)
                                                  ? CancellableOrder::State::Cancelled
                                                  : CancellableOrder::State::Open;
        out.append({o.number, o.code, o.name, o.side, o.sideName,
                    TradeSessionPeer::listedPrice(o, TradeSessionPeer::dealtAt(*account, o.number)), o.quantity,
                    o.holder, market, market, state, o.afterHours});
    }
    return out;
}

QString TradeCancelPeer::list(const TradeRequest& request, bool afterHours) const
{
    if (!m_sessions.loggedIn())
        return QStringLiteral("F|-103|未登录");
    bool ok = false;
    // A missing or non-numeric start is refused, not taken as the first page.
    const qint64 start = request.fields.value(QStringLiteral("F1287")).toLongLong(&ok);
    if (!ok || start < 0)
        return QStringLiteral("F|-601|分页参数无效");
    const QList<CancellableOrder> all = book();
    // Holds pointers into all, which must therefore stay unchanged until the rows are built.
    QList<const CancellableOrder*> open;
    // The after-hours list of the followed book holds its after-hours orders; its own orders are listed in both.
    for (const CancellableOrder& o : all)
        if (o.state == CancellableOrder::State::Open && (!afterHours || !m_followed || o.afterHours))
            open.append(&o);
    // Starts count from one, and 0 means the same as 1. A start beyond the end leaves the loop
    // nothing to do and gives a table without rows. Locators count over the whole open list, so a
    // page from 3 begins with P3.
    const qint64 first = std::max<qint64>(start, 1) - 1;
    const qint64 last = std::min<qint64>(open.size(), first + pageRows);
    QList<QStringList> rows;
    for (qint64 i = first; i < last; ++i) {
        const CancellableOrder& o = *open[i];
        rows.append({o.number, o.code, o.name, o.sideName, o.price, o.quantity, o.holder, o.accountType, o.market,
                     o.side, QStringLiteral("P%1").arg(i + 1)});
    }
    return tradeTable(columns(), rows);
}

QString TradeCancelPeer::cancel(const TradeRequest& request, bool afterHours)
{
    if (!m_sessions.loggedIn())
        return QStringLiteral("F|-103|未登录");
    const QString number = request.fields.value(QStringLiteral("F146"));
    const QString code = request.fields.value(QStringLiteral("F140"));
    // Noted before the order is looked up, so refused cancels are in the list too.
    m_received.append(number);
    QList<CancellableOrder> followed = m_followed ? book() : QList<CancellableOrder>();
    CancellableOrder* found = nullptr;
    // Number and code must both match. The loop runs over the chosen list itself, not a copy, so
    // found can be used to change the entry.
    for (CancellableOrder& o : m_followed ? followed : orders)
        found = o.number == number && o.code == code ? &o : found;
    // The after-hours cancel takes only what its list holds: an order of the day is not one of its.
    if (!found || (afterHours && m_followed && !found->afterHours))
        return QStringLiteral("F|-62|委托不存在");
    // A refusal set for this number comes before the state, so it is sent even for an order
    // already filled or cancelled.
    if (const auto refusal = m_refusals.constFind(number); refusal != m_refusals.constEnd())
        return QStringLiteral("F|-64|%1").arg(*refusal);
    switch (found->state) {
    case CancellableOrder::State::Filled: return QStringLiteral("F|-61|委托已成交,不能撤单");
    case CancellableOrder::State::Cancelled: return QStringLiteral("F|-63|委托已撤销");
    case CancellableOrder::State::Open: break;
    }
    // For the own orders this is the lasting change: the order leaves the list and a second cancel
    // gets -63. For a followed book it marks only the local copy, and recordCancel passes the
    // cancel to the session.
    found->state = CancellableOrder::State::Cancelled;
    if (m_followed)
        m_followed->recordCancel(number);
    return tradeTable({{146, QStringLiteral("合同号")}}, {{number}});
}

} // namespace peers
