#include "peers/TradeQueryPeer.h"

#include <QTime>

namespace peers {

namespace {

bool isOrders(qint32 funcId)
{
    return funcId == TradeQueryPeer::kCancellable || funcId == TradeQueryPeer::kDayOrders ||
           funcId == TradeQueryPeer::kHistoryOrders;
}

bool isDeals(qint32 funcId)
{
    return funcId == TradeQueryPeer::kDayDeals || funcId == TradeQueryPeer::kHistoryDeals;
}

// A request's whole number field; nothing when it is absent or not a number.
std::optional<qint64> numberField(const TradeRequest& request, const char* key)
{
    bool ok = false;
    const qint64 value = request.fields.value(QString::fromLatin1(key)).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

TradeQueryPeer::TradeQueryPeer(TradeServer& server, const TradeSessionPeer& sessions)
    : m_server(server), m_sessions(sessions)
{
    for (const qint32 funcId : {kPositions, kCancellable, kDayOrders, kDayDeals, kHistoryOrders, kHistoryDeals})
        m_server.setHandler(funcId, [this, funcId](const TradeRequest& r) { return page(r, funcId); });
}

QList<QPair<qint32, QString>> TradeQueryPeer::columnsOf(qint32 funcId)
{
    const QPair<qint32, QString> position{1286, QStringLiteral("定位串")};
    if (isOrders(funcId))
        return TradeSessionPeer::orderColumns() << position;
    if (isDeals(funcId))
        return TradeSessionPeer::dealColumns() << position;
    return {{140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")}, {200, QStringLiteral("证券数量")},
            {201, QStringLiteral("可卖数量")}, {205, QStringLiteral("参考市值")}, {204, QStringLiteral("浮动盈亏")},
            {123, QStringLiteral("股东代码")}, {125, QStringLiteral("账号类别")}, {121, QStringLiteral("资金账号")},
            position};
}

QList<QStringList> TradeQueryPeer::madeUpRows(qint32 funcId, qint32 count)
{
    QList<QStringList> rows;
    for (qint32 i = 0; i < count; ++i) {
        const QString code = QStringLiteral("%1").arg(i + 1, 6, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("证券%1").arg(i + 1);
        TradeOrder order{QString::number(1000 + i), code, name, QString::number(i % 2),
                         i % 2 ? QStringLiteral("卖出") : QStringLiteral("买入"),
                         QString::number(1 + (i % 50) * 0.25, 'f', 2), QString::number(100 * (1 + i % 9)),
                         QStringLiteral("20261212"), QStringLiteral("A123456789"),
                         QString::fromUtf8(TradeSessionPeer::kOpen),
                         QTime(9, 30).addSecs(7 * (i % 3600)).toString(QStringLiteral("HH:mm:ss"))};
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

QList<QStringList> TradeQueryPeer::rowsOf(const TradeAccount& account, qint32 funcId) const
{
    const auto given = m_rows.find(funcId);
    if (given != m_rows.end())
        return given->second;
    QList<QStringList> rows;
    if (isOrders(funcId)) {
        for (const TradeOrder& o : account.orders)
            if (funcId != kCancellable || o.status == QString::fromUtf8(TradeSessionPeer::kOpen))
                rows.append(TradeSessionPeer::orderRow(o, account.account));
    } else if (isDeals(funcId)) {
        for (const TradeOrder& o : account.deals)
            rows.append(TradeSessionPeer::dealRow(o));
    } else {
        for (const TradePosition& p : account.positions)
            rows.append({p.code, p.name, p.quantity, p.available, p.value, p.profit, p.holder,
                         QString::number(p.category), account.account});
    }
    return rows;
}

QString TradeQueryPeer::page(const TradeRequest& request, qint32 funcId) const
{
    const TradeAccount* account = m_sessions.loggedIn();
    if (!account)
        return QStringLiteral("F|-103|未登录");
    const std::optional<qint64> start = numberField(request, "F1287");
    const std::optional<qint64> count = numberField(request, "F1288");
    if (!start || !count || *start < 0 || *count < 0)
        return QStringLiteral("F|-601|分页参数无效");
    const QList<QStringList> all = rowsOf(*account, funcId);
    const qint64 first = std::max<qint64>(*start, 1) - 1;
    const qint64 last = std::min<qint64>(all.size(), first + pageRows);
    QList<QStringList> rows;
    for (qint64 i = first; i < last; ++i)
        rows.append(all[i] + QStringList{QStringLiteral("P%1").arg(i + 1)});
    return tradeTable(columnsOf(funcId), rows);
}

} // namespace peers
