/*
 * Answers the table queries of a logged-in account with one page of rows at a time. Every function
 * number registered in the constructor leads to page(), which checks the login and the paging
 * fields, has rowsOf() build the whole list, cuts the page out of it and hands it to tradeTable()
 * with the headers of columnsOf(). The list is built anew for each request, so a change to the
 * account's book between two pages shows in the second. Cells are matched to columns by position
 * alone: whoever changes a row in rowsOf() must change columnsOf() in the same order.
 */
#include "peers/TradeQueryPeer.h"

#include <QTime>

#include <algorithm>
#include <tuple>

namespace peers {

namespace {

// The after-hours order lists are not counted here; columnsOf() and rowsOf() test for them
// separately, because rowsOf() also has to filter them by the order's afterHours flag.
bool isOrders(qint32 funcId)
{
    return funcId == TradeQueryPeer::kCancellable || funcId == TradeQueryPeer::kDayOrders ||
           funcId == TradeQueryPeer::kHistoryOrders;
}

// As with isOrders(), the after-hours deals are left to the callers. The day's deals and the
// history share their columns but not their rows: rowsOf() drops the cancel records from the
// history only.
bool isDeals(qint32 funcId)
{
    return funcId == TradeQueryPeer::kDayDeals || funcId == TradeQueryPeer::kHistoryDeals;
}

// A deal row of the book that moved shares: the cancel records ("撤买", "撤卖") did not.
bool traded(const TradeOrder& deal)
{
    return deal.sideName == QStringLiteral("买入") || deal.sideName == QStringLiteral("卖出");
}

// Price and quantity are kept as text; text that is not a number converts to 0, so such a deal
// counts with an amount of 0 instead of failing.
double amountOf(const TradeOrder& deal)
{
    return deal.price.toDouble() * deal.quantity.toDouble();
}

// The traded deals summed by stock and side, in the order they first traded.
QList<QStringList> summaryRows(const QList<TradeOrder>& deals)
{
    // The three lists run in parallel: index n is the same stock and side in each. The totals are
    // kept as numbers beside the text cells, so that the average is taken from unrounded sums and
    // not from formatted text.
    QList<QStringList> rows;
    QList<double> amounts;
    QList<qint64> quantities;
    for (const TradeOrder& deal : deals) {
        if (!traded(deal))
            continue;
        // A linear search keeps the rows in the order of first appearance. Stock and side together
        // make the key, so a stock both bought and sold gets two rows.
        qsizetype at = 0;
        while (at < rows.size() && (rows[at][0] != deal.code || rows[at][2] != deal.side))
            ++at;
        if (at == rows.size()) {
            // Name and holder come from the first deal of the group; later deals only add to the
            // figures. The three empty cells are filled in below, in this same pass.
            rows.append({deal.code, deal.name, deal.side, deal.sideName, QString(), QString(), QString(), deal.holder});
            amounts.append(0);
            quantities.append(0);
        }
        // The cells are rewritten after each deal, so the last one leaves the final figures. Deals
        // of 100 at 10.00 and 200 at 13.00 give quantity 300, amount 1000 + 2600 = 3600 and
        // average 3600 / 300 = 12.
        amounts[at] += amountOf(deal);
        quantities[at] += deal.quantity.toLongLong();
        rows[at][4] = QString::number(quantities[at]);
        // A group whose quantities add up to 0 gets an average of 0 instead of a division by zero.
        rows[at][5] = tradeMoney(quantities[at] > 0 ? amounts[at] / double(quantities[at]) : 0);
        rows[at][6] = tradeMoney(amounts[at]);
    }
    return rows;
}

// A request's whole number field; nothing when it is absent or not a number.
std::optional<qint64> numberField(const TradeRequest& request, const char* key)
{
    // The ok flag keeps a missing field apart from a real 0: an absent key reads as an empty
    // string, which does not convert, so it comes back as nothing.
    bool ok = false;
    const qint64 value = request.fields.value(QString::fromLatin1(key)).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The days a query over a period names (from "F126" to "F127", yyyyMMdd); nothing for a query that names none.
std::optional<std::pair<qint64, qint64>> periodOf(const TradeRequest& request)
{
    const std::optional<qint64> from = numberField(request, "F126");
    const std::optional<qint64> to = numberField(request, "F127");
    // Both ends are needed. A request with only one of them counts as naming no period and gets
    // all the entries.
    if (!from || !to)
        return std::nullopt;
    return std::pair<qint64, qint64>{*from, *to};
}

// The entries of the book made within the period (all of them without one).
QList<TradeOrder> within(const QList<TradeOrder>& book, const std::optional<std::pair<qint64, qint64>>& period)
{
    QList<TradeOrder> kept;
    for (const TradeOrder& o : book) {
        // Dates written yyyyMMdd compare as numbers in calendar order, and both ends belong to the
        // period: 20261201 to 20261212 keeps an entry of 20261212. A period whose first day is
        // after its last keeps nothing.
        const qint64 day = o.date.toLongLong();
        if (!period || (day >= period->first && day <= period->second))
            kept.append(o);
    }
    return kept;
}

// The fund flow: every movement of the funds within the period, the deals' and the transfers', in the order of
// their moments.
QList<QStringList> fundFlowRows(const TradeAccount& account, const QList<TradeOrder>& deals,
                                const std::optional<std::pair<qint64, qint64>>& period)
{
    // The deals arrive already limited to the period by rowsOf(), while the account's movements do
    // not, which is why only the second loop checks the days.
    QList<QStringList> rows;
    for (const TradeOrder& o : deals)
        if (traded(o)) // a purchase takes money from the account, a sale brings it
            rows.append({o.date, o.time, QStringLiteral("证券") + o.sideName, o.code, o.name, QStringLiteral("0"),
                         tradeMoney(o.side == QStringLiteral("0") ? -amountOf(o) : amountOf(o))});
    for (const TradeFundMovement& m : account.fundMovements) {
        const qint64 day = m.date.toLongLong();
        if (!period || (day >= period->first && day <= period->second))
            rows.append({m.date, m.time, m.business, QString(), QString(), QString::number(m.currency),
                         tradeMoney(m.amount)});
    }
    // Date and then time are compared as text, which follows the clock only while both have a
    // fixed width, as in 20261212 and 09:30:07. The stable sort leaves entries of the same moment
    // as they were appended, deals before movements.
    std::stable_sort(rows.begin(), rows.end(), [](const QStringList& a, const QStringList& b) {
        return std::tie(a[0], a[1]) < std::tie(b[0], b[1]);
    });
    return rows;
}

} // namespace

TradeQueryPeer::TradeQueryPeer(TradeServer& server, const TradeSessionPeer& sessions)
    : m_server(server), m_sessions(sessions)
{
    // The lambda captures the number by value, since one page() serves all of these functions and
    // learns from it which list is wanted.
    for (const qint32 funcId : {kPositions, kCancellable, kDayOrders, kDayDeals, kHistoryOrders, kHistoryDeals,
                                kDealSummary, kFundFlow, kSettlements, kShareNumbers, kShareQuota, kAllotmentsToPay,
                                kAllotments, kAfterHoursOrders, kAfterHoursDeals, kAfterHoursHistoryOrders,
                                kAfterHoursHistoryDeals})
        m_server.setHandler(funcId, [this, funcId](const TradeRequest& r) { return page(r, funcId); });
}

QList<QPair<qint32, QString>> TradeQueryPeer::columnsOf(qint32 funcId)
{
    // This column comes last in each list because page() appends its cell behind the cells of
    // rowsOf(). Rows given through setRows() must therefore leave that cell out.
    const QPair<qint32, QString> position{1286, QStringLiteral("定位串")};
    if (isOrders(funcId) || funcId == kAfterHoursOrders || funcId == kAfterHoursHistoryOrders)
        return TradeSessionPeer::orderColumns() << position;
    if (isDeals(funcId) || funcId == kAfterHoursDeals || funcId == kAfterHoursHistoryDeals)
        return TradeSessionPeer::dealColumns() << position;
    switch (funcId) {
    case kDealSummary:
        return {{140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")}, {130, QStringLiteral("买卖标志")},
                {131, QStringLiteral("买卖")},     {152, QStringLiteral("成交数量")}, {153, QStringLiteral("成交均价")},
                {154, QStringLiteral("成交金额")}, {123, QStringLiteral("股东代码")}, position};
    case kFundFlow:
        return {{142, QStringLiteral("发生日期")}, {143, QStringLiteral("发生时间")}, {1211, QStringLiteral("业务名称")},
                {140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")}, {132, QStringLiteral("币种")},
                {306, QStringLiteral("发生金额")}, position};
    case kSettlements:
        return {{142, QStringLiteral("成交日期")}, {140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")},
                {131, QStringLiteral("买卖")},     {152, QStringLiteral("成交数量")}, {153, QStringLiteral("成交价格")},
                {154, QStringLiteral("成交金额")}, {307, QStringLiteral("清算金额")}, {123, QStringLiteral("股东代码")},
                position};
    case kShareNumbers:
        return {{142, QStringLiteral("配号日期")}, {140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")},
                {155, QStringLiteral("起始配号")}, {156, QStringLiteral("配号数量")}, {123, QStringLiteral("股东代码")},
                position};
    case kShareQuota:
        return {{100, QStringLiteral("市场")}, {123, QStringLiteral("股东代码")}, {1347, QStringLiteral("申购额度")},
                position};
    case kAllotmentsToPay:
    case kAllotments:
        return {{142, QStringLiteral("中签日期")}, {140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")},
                {153, QStringLiteral("中签价格")}, {152, QStringLiteral("中签数量")}, {123, QStringLiteral("股东代码")},
                position};
    // The holdings columns are the fallback: kPositions and any number not named above get them,
    // matching the last branch of rowsOf().
    default:
        break;
    }
    return {{140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")}, {200, QStringLiteral("证券数量")},
            {201, QStringLiteral("可卖数量")}, {205, QStringLiteral("参考市值")}, {204, QStringLiteral("浮动盈亏")},
            {123, QStringLiteral("股东代码")}, {125, QStringLiteral("账号类别")}, {121, QStringLiteral("资金账号")},
            position};
}

// The rows depend on the index alone, so a test can work out any cell: index 0 is 000001, a buy of
// 100 at 1.00 at 09:30:00, and index 1 is 000002, a sell of 200 at 1.25 at 09:30:07.
QList<QStringList> TradeQueryPeer::madeUpRows(qint32 funcId, qint32 count)
{
    QList<QStringList> rows;
    for (qint32 i = 0; i < count; ++i) {
        const QString code = QStringLiteral("%1").arg(i + 1, 6, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("证券%1").arg(i + 1);
        // Prices repeat after 50 rows and quantities after 9. The times repeat after 3600 rows,
        // the latest being 16:29:53, so that no row count pushes the clock past midnight.
        TradeOrder order{QString::number(1000 + i), code, name, QString::number(i % 2),
                         i % 2 ? QStringLiteral("卖出") : QStringLiteral("买入"),
                         QString::number(1 + (i % 50) * 0.25, 'f', 2), QString::number(100 * (1 + i % 9)),
                         QStringLiteral("20261212"), QStringLiteral("A123456789"),
                         QString::fromUtf8(TradeSessionPeer::kOpen),
                         QTime(9, 30).addSecs(7 * (i % 3600)).toString(QStringLiteral("HH:mm:ss"))};
        // Orders and deals go through the session peer's own row builders and so keep its cell
        // order. Any other number gets nine holdings cells, which fit only the default columns of
        // columnsOf().
        if (isOrders(funcId))
            rows.append(TradeSessionPeer::orderRow(order, QStringLiteral("12345678")));
        else if (isDeals(funcId))
            rows.append(TradeSessionPeer::dealRow(order));
        else
            rows.append({code, name, QString::number(100 * (1 + i % 9)), QString::number(100 * (1 + i % 9)),
                         QString::number(1000.0 + i, 'f', 2), QString::number(i % 7 - 3, 'f', 2),
                         QStringLiteral("0012345678"), QStringLiteral("0"), QStringLiteral("12345678")});
    }
    return rows;
}

QList<QStringList> TradeQueryPeer::rowsOf(const TradeAccount& account, qint32 funcId,
                                          const std::optional<std::pair<qint64, qint64>>& period) const
{
    // Rows set by a test win over the account's and are returned whole, without the period's
    // filter; page() still cuts them into pages.
    const auto given = m_rows.find(funcId);
    if (given != m_rows.end())
        return given->second;
    QList<QStringList> rows;
    const QList<TradeOrder> deals = within(account.deals, period);
    const bool afterHoursOrders = funcId == kAfterHoursOrders || funcId == kAfterHoursHistoryOrders;
    const bool afterHoursDeals = funcId == kAfterHoursDeals || funcId == kAfterHoursHistoryDeals;
    // The one loop serves five lists: the cancellable list keeps only orders with the open status,
    // the after-hours lists only flagged orders, and the day's orders and the history keep flagged
    // and unflagged ones alike.
    if (isOrders(funcId) || afterHoursOrders) {
        for (const TradeOrder& o : within(account.orders, period))
            if ((funcId != kCancellable || o.status == QString::fromUtf8(TradeSessionPeer::kOpen)) &&
                (!afterHoursOrders || o.afterHours))
                rows.append(TradeSessionPeer::orderRow(o, account.account,
                                                       TradeSessionPeer::dealtAt(account, o.number)));
    } else if (funcId == kDayDeals) {
        // The site's day's deals carry the cancel records too (the client leaves them out).
        for (const TradeOrder& o : deals)
            rows.append(TradeSessionPeer::dealRow(o));
    } else if (funcId == kHistoryDeals || afterHoursDeals) {
        // The history and the after-hours deals are what traded: a cancel moved nothing.
        for (const TradeOrder& o : deals)
            if (traded(o) && (!afterHoursDeals || o.afterHours))
                rows.append(TradeSessionPeer::dealRow(o));
    } else if (funcId == kDealSummary) {
        rows = summaryRows(deals);
    } else if (funcId == kFundFlow) {
        rows = fundFlowRows(account, deals, period);
    } else if (funcId == kSettlements) {
        for (const TradeOrder& o : deals) {
            if (!traded(o))
                continue;
            // A purchase takes money from the account, a sale brings it.
            const QString signedAmount = tradeMoney(o.side == QStringLiteral("0") ? -amountOf(o) : amountOf(o));
            // The amount stands here twice, first without a sign and then with it: a buy of 100 at
            // 10.00 gives 1000 and -1000, a sell 1000 and 1000.
            rows.append({o.date, o.code, o.name, o.sideName, o.quantity, o.price, tradeMoney(amountOf(o)),
                         signedAmount, o.holder});
        }
    } else if (funcId == kShareQuota) {
        // The quota is the same fixed figure for each holder; nothing in the account changes it.
        for (const TradeHolder& holder : account.holders)
            rows.append({QString::number(holder.market), holder.code, QStringLiteral("5000")});
    } else if (funcId == kShareNumbers || funcId == kAllotmentsToPay || funcId == kAllotments) {
        // The demo account has subscribed to nothing.
    } else {
        // Also reached by any number that no branch above names. Positions have no date, so the
        // period plays no part here.
        for (const TradePosition& p : m_sessions.valuedPositions(account))
            rows.append({p.code, p.name, p.quantity, p.available, p.value, p.profit, p.holder,
                         QString::number(p.category), account.account});
    }
    return rows;
}

QString TradeQueryPeer::page(const TradeRequest& request, qint32 funcId) const
{
    // Looked up on each request and not kept, because the login can change between two of them.
    const TradeAccount* account = m_sessions.loggedIn();
    if (!account)
        return QStringLiteral("F|-103|未登录");
    // A single query names no page and is answered with the first (the order form asks for the holdings so).
    const bool paged =
        request.fields.contains(QStringLiteral("F1287")) || request.fields.contains(QStringLiteral("F1288"));
    // As soon as one paging field is there, both must be: a request with a start row but no count
    // leaves the count empty and is refused below.
    const std::optional<qint64> start = paged ? numberField(request, "F1287") : std::optional<qint64>(1);
    const std::optional<qint64> count = paged ? numberField(request, "F1288") : std::optional<qint64>(pageRows);
    if (!start || !count || *start < 0 || *count < 0)
        return QStringLiteral("F|-601|分页参数无效");
    // The day's lists answer for the day whatever the request names; the history and the money's records for the
    // days it names.
    const bool overPeriod = funcId == kHistoryOrders || funcId == kHistoryDeals || funcId == kFundFlow ||
                            funcId == kSettlements || funcId == kAfterHoursHistoryOrders ||
                            funcId == kAfterHoursHistoryDeals;
    const QList<QStringList> all =
        rowsOf(*account, funcId, overPeriod ? periodOf(request) : std::nullopt);
    // Start rows 0 and 1 both mean the first row; the client counts from 1 and the list from 0.
    const qint64 first = std::max<qint64>(*start, 1) - 1;
    // With 1500 rows, pageRows 600 and start row 1201, first is 1200 and last 1500, so the page
    // holds 300 rows marked P1201 to P1500. A start row past the end skips the loop and gives a
    // table with headers and no rows, not an error.
    const qint64 last = std::min<qint64>(all.size(), first + pageRows);
    QList<QStringList> rows;
    for (qint64 i = first; i < last; ++i)
        rows.append(all[i] + QStringList{QStringLiteral("P%1").arg(i + 1)});
    return tradeTable(columnsOf(funcId), rows);
}

} // namespace peers
