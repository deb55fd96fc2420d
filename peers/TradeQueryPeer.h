#pragma once
// The loopback trade server's paged queries for the logged-in account of a TradeSessionPeer: positions (1114),
// the orders open to a cancel (1100), the day's orders (1102) and deals (1108), the history of orders (1104) and
// deals (1110). Order lists carry each order's status; the day's deals carry the cancel records too, while the
// history of deals holds only what traded. Each answer holds up to pageRows rows from the request's start row
// ("F1287", counted from 1); the row count asked ("F1288") is checked but not obeyed, so that a test can model a
// server that sends a whole long answer at once. A request that names neither is a
// single query and gets the first page.
// The tables come from the account unless a test gives a function its own rows; a query over a period (the history of
// orders and deals, the fund flow, the settlement notes, the after-hours histories) lists only the entries of the
// days it names. And the lists the query grid opens beside them, each with its columns: the day's deal summary by
// stock and side (1138), the fund flow (1118) and the settlement notes (1120) of the day's deals, the new-share lists
// (numbers 1116, subscription quota by holder 1340, allotments to pay 1370, allotments 1126; the demo account has
// subscribed to nothing), and the after-hours lists beside the day's: the STAR market's after-hours fixed-price
// orders of the day (1544) and of the past (1546), and what they traded (1548, 1550).

#include "peers/TradeServer.h"
#include "peers/TradeSessionPeer.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>

namespace peers {

class TradeQueryPeer {
public:
    static constexpr qint32 kPositions = 1114;
    static constexpr qint32 kCancellable = 1100;
    static constexpr qint32 kDayOrders = 1102;
    static constexpr qint32 kDayDeals = 1108;
    static constexpr qint32 kHistoryOrders = 1104;
    static constexpr qint32 kHistoryDeals = 1110;
    static constexpr qint32 kDealSummary = 1138;
    static constexpr qint32 kFundFlow = 1118;
    static constexpr qint32 kSettlements = 1120;
    static constexpr qint32 kShareNumbers = 1116;
    static constexpr qint32 kShareQuota = 1340;
    static constexpr qint32 kAllotmentsToPay = 1370;
    static constexpr qint32 kAllotments = 1126;
    // The after-hours fixed-price orders and deals of the day and of the past.
    static constexpr qint32 kAfterHoursOrders = 1544; // the day's, also the after-hours cancel list
    static constexpr qint32 kAfterHoursDeals = 1548;
    static constexpr qint32 kAfterHoursHistoryOrders = 1546;
    static constexpr qint32 kAfterHoursHistoryDeals = 1550;

    // Installs its handlers on the server (after the session peer's, whose unpaged ones it replaces); both outlive
    // this.
    TradeQueryPeer(TradeServer& server, const TradeSessionPeer& sessions);

    // The rows one answer holds at most.
    qint32 pageRows = 600;
    // Rows of a function in place of the account's (cells in the function's column order).
    void setRows(qint32 funcId, const QList<QStringList>& rows) { m_rows[funcId] = rows; }
    static QList<QPair<qint32, QString>> columnsOf(qint32 funcId);
    // n made-up rows of the function: codes 000001 on, names, quantities, prices.
    static QList<QStringList> madeUpRows(qint32 funcId, qint32 count);

private:
    QString page(const TradeRequest& request, qint32 funcId) const;
    // The rows of the account's book; a query over a period (its first and last day, yyyyMMdd) gets the entries of
    // those days.
    QList<QStringList> rowsOf(const TradeAccount& account, qint32 funcId,
                              const std::optional<std::pair<qint64, qint64>>& period) const;

    TradeServer& m_server;
    const TradeSessionPeer& m_sessions;
    std::map<qint32, QList<QStringList>> m_rows;
};

} // namespace peers
