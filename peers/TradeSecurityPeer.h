#pragma once
// The loopback trade server's answers about one security for the order form: its trading parameters (178, asked
// as the form's request 133), the account's funds with the security's name (1124, request 51), the trade server's
// own order book and close (102, requests 4 and 62) and the most the account may buy or sell at a price (110,
// request 5; a buy at the market's price at the price it would deal at; request 112, a collateral transfer, what the
// position holds), the funds and the most bought in the security's own currency. Unknown codes are refused, as a
// counter does.

#include "peers/TradeServer.h"
#include "peers/TradeSessionPeer.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>

namespace peers {

struct TradeSecurity {
    QString code;
    QString name;
    qint32 market = 1;      // 0 Shenzhen, 1 Shanghai
    qint32 currency = 0;    // what it trades in, as the funds count it: 0 renminbi, 1 US dollar, 2 Hong Kong dollar
    qint32 decimals = 2;
    qint32 bondClass = -1;  // -1 no bond, 0 and above a bond, 3 a repo
    qint32 bondUnit = 0;    // a bond counted in lots when not 0
    QString methodCodes;    // "0,1,2" (field 166), empty for the default list
    QString methodNames;    // field 194
    QStringList asks, askVolumes, bids, bidVolumes; // up to five levels
    QString last, close;
    QString repoDays;       // a reverse repo's actual days (field 1092)
};

class TradeSecurityPeer {
public:
    // Installs its handlers on the server; both outlive this.
    TradeSecurityPeer(TradeServer& server, const TradeSessionPeer& sessions);

    void addSecurity(const TradeSecurity& security) { m_securities[security.code] = security; }
    const TradeSecurity* security(const QString& code) const
    {
        const auto found = m_securities.find(code);
        return found == m_securities.end() ? nullptr : &found->second;
    }
    // When set, the quote (102) carries the security as this gives it now: the prices of a market that moves.
    std::function<TradeSecurity(const TradeSecurity&)> priced;
    // Fields the answers of the function (178, 1124, 102, 110) leave out, as a firm whose answers carry no code
    // field (140) or no available funds (301) does: in every answer from now on, or only in the next ones, that
    // many.
    void leaveOut(qint32 funcId, const QList<qint32>& fields, int answers = -1)
    {
        m_leftOut[funcId] = {fields, answers};
    }
    // The next answers of the function, that many, name this code in their code field instead of the one asked,
    // as a server that mixes up its answers does.
    void nameAnotherCode(qint32 funcId, const QString& code, int answers) { m_misnamed[funcId] = {code, answers}; }

private:
    // The refusal of a request without a login or for an unknown code; else empty, with the code's security.
    QString refusal(const TradeRequest& request, const TradeSecurity*& security) const;
    QString parameters(const TradeRequest& request);
    QString fundsAndName(const TradeRequest& request);
    QString quote(const TradeRequest& request);
    QString maximum(const TradeRequest& request);

    // The answer's table as the firm sends it: without the fields it leaves out, its code as it names it.
    QString table(qint32 funcId, QList<QPair<qint32, QString>> columns, QStringList row);

    // The order's flags (field 130) the maximum tells apart.
    static constexpr qint32 kSell = 1;
    static constexpr qint32 kMarketBuy = 67;
    static constexpr qint32 kMarketSell = 68;
    static constexpr qint32 kAfterHoursSell = 103;
    static constexpr qint32 kCollateralTransfer = 74;

    const TradeSessionPeer& m_sessions;
    std::map<QString, TradeSecurity> m_securities;
    std::map<qint32, std::pair<QList<qint32>, int>> m_leftOut; // the fields, how many answers more (-1: all)
    std::map<qint32, std::pair<QString, int>> m_misnamed;
};

} // namespace peers
