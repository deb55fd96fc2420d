/*
 * Answers an order form's four questions about a single security from a table of securities and
 * the logged-in account. Each handler first calls refusal(), which checks the login, then the
 * code, and hands back the security; only when it returns an empty text may the handler use that
 * pointer and the account. The answers then pass through table(), where a test's omitted fields
 * and swapped codes are applied. Refusals return before that, so they do not use up a counted
 * omission or swap.
 */
#include "peers/TradeSecurityPeer.h"

#include <cmath>

namespace peers {
namespace {

const QString kUnknownCode = QStringLiteral("F|-60|证券代码不存在");

// The account's available funds in the security's currency.
QString availableFor(const TradeAccount& account, const TradeSecurity& security)
{
    // An account without funds in that currency gives an empty text, which fundsAndName() sends as
    // an empty cell and maximum() reads as 0.
    for (const TradeFunds& f : account.funds)
        if (f.currency == security.currency)
            return f.available;
    return QString();
}

} // namespace

TradeSecurityPeer::TradeSecurityPeer(TradeServer& server, const TradeSessionPeer& sessions) : m_sessions(sessions)
{
    server.setHandler(178, [this](const TradeRequest& r) { return parameters(r); });
    server.setHandler(1124, [this](const TradeRequest& r) { return fundsAndName(r); });
    server.setHandler(102, [this](const TradeRequest& r) { return quote(r); });
    server.setHandler(110, [this](const TradeRequest& r) { return maximum(r); });
}

QString TradeSecurityPeer::refusal(const TradeRequest& request, const TradeSecurity*& security) const
{
    // The login is checked before the code, so a request that fails on both counts is refused for
    // the login.
    if (!m_sessions.loggedIn())
        return QStringLiteral("F|-103|未登录");
    const auto found = m_securities.find(request.fields.value(QStringLiteral("F140")));
    if (found == m_securities.end())
        return kUnknownCode;
    // Points into the map itself. It is set on success only, so the caller's pointer stays null
    // after a refusal.
    security = &found->second;
    return QString();
}

// Columns and row are taken by value, because cells are removed from them here. Both must have the
// same length and order on entry.
QString TradeSecurityPeer::table(qint32 funcId, QList<QPair<qint32, QString>> columns, QStringList row)
{
    const auto misnamed = m_misnamed.find(funcId);
    const auto left = m_leftOut.find(funcId);
    // Runs from the back so that a removal does not shift the indexes still to be visited. Each
    // removal takes the same index from both lists, which keeps cells under their headers. A code
    // field that is left out is gone before the other name could apply.
    for (qsizetype i = columns.size() - 1; i >= 0; --i) {
        if (left != m_leftOut.end() && left->second.first.contains(columns[i].first)) {
            columns.removeAt(i);
            row.removeAt(i);
        } else if (columns[i].first == 140 && misnamed != m_misnamed.end()) {
            row[i] = misnamed->second.first;
        }
    }
    // Counts this answer. With 2 answers asked for, the first leaves 1 and the second reaches 0
    // and ends the misnaming.
    if (misnamed != m_misnamed.end() && --misnamed->second.second <= 0)
        m_misnamed.erase(misnamed);
    // The test for more than 0 comes first so that -1 is not counted down and holds for every
    // later answer; a count of 1 reaches 0 here and is dropped.
    if (left != m_leftOut.end() && left->second.second > 0 && --left->second.second == 0)
        m_leftOut.erase(left);
    return tradeTable(columns, {row});
}

QString TradeSecurityPeer::parameters(const TradeRequest& request)
{
    const TradeSecurity* s = nullptr;
    if (const QString refused = refusal(request, s); !refused.isEmpty())
        return refused;
    // The price step is one unit of the last decimal place: 2 decimals give 0.01, 3 give 0.001 and
    // 0 give 1. It is sent for both buying and selling.
    const QString tick = QString::number(std::pow(10.0, -s->decimals), 'f', s->decimals);
    return table(178,
                 {{100, QStringLiteral("市场")}, {140, QStringLiteral("证券代码")}, {1228, QStringLiteral("小数位")},
                  {958, QStringLiteral("债券类别")}, {962, QStringLiteral("最小数量")},
                  {961, QStringLiteral("最大数量")}, {963, QStringLiteral("买入步长")},
                  {964, QStringLiteral("卖出步长")}, {227, QStringLiteral("卖价步长")},
                  {226, QStringLiteral("买价步长")}, {166, QStringLiteral("报价方式")},
                  {194, QStringLiteral("报价名称")}, {133, QStringLiteral("债券单位")}},
                 {QString::number(s->market), s->code, QString::number(s->decimals), QString::number(s->bondClass),
                  QStringLiteral("100"), QStringLiteral("1000000"), QStringLiteral("100"), QStringLiteral("1"), tick,
                  tick, s->methodCodes, s->methodNames, QString::number(s->bondUnit)});
}

QString TradeSecurityPeer::fundsAndName(const TradeRequest& request)
{
    const TradeSecurity* s = nullptr;
    if (const QString refused = refusal(request, s); !refused.isEmpty())
        return refused;
    return table(1124,
                 {{140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")},
                  {301, QStringLiteral("可用资金")}, {1092, QStringLiteral("实际占款天数")}},
                 {s->code, s->name, availableFor(*m_sessions.loggedIn(), *s), s->repoDays});
}

QString TradeSecurityPeer::maximum(const TradeRequest& request)
{
    const TradeSecurity* s = nullptr;
    if (const QString refused = refusal(request, s); !refused.isEmpty())
        return refused;
    const TradeAccount* account = m_sessions.loggedIn();
    // Stays 0 when nothing below applies: no position in the code, no price or no funds. The form
    // then gets an answer of 0, not a refusal.
    qint64 most = 0;
    // A missing or unreadable flag converts to 0, which matches none of the selling flags, so the
    // request is reckoned as a buy.
    const qint32 flag = request.fields.value(QStringLiteral("F130")).toInt();
    if (flag == kSell || flag == kMarketSell || flag == kAfterHoursSell || flag == kCollateralTransfer) {
        // A sell, at a price or at the market's, or a collateral transfer: what the account may move of its
        // position.
        for (const TradePosition& p : account->positions)
            if (p.code == s->code)
                most = p.available.toLongLong();
    } else {
        // A buy: whole lots of 100 that the available funds of its currency pay for at the price asked. One at the
        // market's price carries a placeholder (or its protection) there: it is reckoned at the price the order
        // would deal at, as the order itself is charged.
        const double price = flag == kMarketBuy ? m_sessions.marketBuyPrice(s->code).value_or(0)
                                                : request.fields.value(QStringLiteral("F949")).toDouble();
        const double available = availableFor(*account, *s).toDouble();
        // Both must be above 0, which also keeps a missing price from dividing by zero. Funds of
        // 10000 at 3.30 pay for 3030.3 shares, or 30.3 lots, cut to 30 lots and so 3000 shares. No
        // fees are set aside.
        if (price > 0 && available > 0)
            most = qint64(available / price / 100) * 100;
    }
    return table(110, {{140, QStringLiteral("证券代码")}, {201, QStringLiteral("最大数量")}},
                 {s->code, QString::number(most)});
}

QString TradeSecurityPeer::quote(const TradeRequest& request)
{
    const TradeSecurity* held = nullptr;
    if (const QString refused = refusal(request, held); !refused.isEmpty())
        return refused;
    // A copy, made once per request, so that all the cells of one answer come from the same moment
    // of a moving market.
    const TradeSecurity priceNow = priced ? priced(*held) : *held;
    const TradeSecurity* s = &priceNow;
    QList<QPair<qint32, QString>> columns = {{140, QStringLiteral("证券代码")}, {100, QStringLiteral("市场")}};
    QStringList row = {s->code, QString::number(s->market)};
    // Five levels go out whatever the security has: value() gives an empty text past the end of a
    // list, so a book with two bids sends three empty ones and the columns stay fixed.
    const auto levels = [&](qint32 priceField, qint32 volumeField, const QStringList& prices,
                            const QStringList& volumes) {
        for (qint32 i = 0; i < 5; ++i) {
            columns.append({priceField + i, QStringLiteral("价%1").arg(i + 1)});
            row.append(prices.value(i));
        }
        for (qint32 i = 0; i < 5; ++i) {
            columns.append({volumeField + i, QStringLiteral("量%1").arg(i + 1)});
            row.append(volumes.value(i));
        }
    };
    // Each side takes ten field numbers, five for prices and five for volumes: bids 910 to 914
    // with 900 to 904, asks 930 to 934 with 920 to 924.
    levels(910, 900, s->bids, s->bidVolumes);
    levels(930, 920, s->asks, s->askVolumes);
    columns.append({949, QStringLiteral("最新价")});
    columns.append({946, QStringLiteral("昨收")});
    row << s->last << s->close;
    return table(102, columns, row);
}

} // namespace peers
