#include "peers/TradeQueryPeer.h"

namespace peers {

namespace {

bool isOrders(qint32 funcId)
{
    return funcId != TradeQueryPeer::kPositions;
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
    for (const qint32 funcId : {kPositions, kDayOrders, kDayDeals, kHistoryOrders, kHistoryDeals})
        m_server.setHandler(funcId, [this, funcId](const TradeRequest& r) { return page(r, funcId); });
}

QList<QPair<qint32, QString>> TradeQueryPeer::columnsOf(qint32 funcId)
{
    if (!isOrders(funcId))
        return {{140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")}, {200, QStringLiteral("证券数量")},
                {201, QStringLiteral("可卖数量")}, {205, QStringLiteral("参考市值")}, {204, QStringLiteral("浮动盈亏")},
                {123, QStringLiteral("股东代码")}, {125, QStringLiteral("账号类别")}, {121, QStringLiteral("资金账号")},
                {1286, QStringLiteral("定位串")}};
    return {{146, QStringLiteral("委托编号")}, {140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")},
            {130, QStringLiteral("买卖标志")}, {145, QStringLiteral("委托价格")}, {131, QStringLiteral("买卖")},
            {144, QStringLiteral("委托数量")}, {100, QStringLiteral("市场")},     {142, QStringLiteral("日期")},
            {1286, QStringLiteral("定位串")}};
}

QList<QStringList> TradeQueryPeer::madeUpRows(qint32 funcId, qint32 count)
{
    QList<QStringList> rows;
    for (qint32 i = 0; i < count; ++i) {
        const QString code = QStringLiteral("%1").arg(i + 1, 6, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("证券%1").arg(i + 1);
        if (isOrders(funcId))
            rows.append({QString::number(1000 + i), code, name, QString::number(i % 2),
                         QString::number(1 + (i % 50) * 0.25, 'f', 2), i % 2 ? QStringLiteral("卖出") : QStringLiteral("买入"),
                         QString::number(100 * (1 + i % 9)), QStringLiteral("0"), QStringLiteral("20261212")});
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
    if (!isOrders(funcId)) {
        for (const TradePosition& p : account.positions)
            rows.append({p.code, p.name, p.quantity, p.available, p.value, p.profit, p.holder,
                         QString::number(p.category), account.account});
        return rows;
    }
    const bool deals = funcId == kDayDeals || funcId == kHistoryDeals;
    for (const TradeOrder& o : deals ? account.deals : account.orders)
        rows.append({o.number, o.code, o.name, o.side, o.price, o.sideName, o.quantity, QStringLiteral("1"), o.date});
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
