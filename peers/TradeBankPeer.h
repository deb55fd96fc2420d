#pragma once
// What the loopback trade server knows of bank transfers for the logged-in account of a TradeSessionPeer: the
// transfer between a linked bank and the fund account (function 900), the bank balance (904, also by bank serial
// number), the balance result by serial number (948), fund consolidation (132), transfers between the customer's
// fund accounts (134) and the transfer records (1176, and 902 for the query grid). Money is kept in cents per bank and per fund account.

#include "peers/TradeServer.h"
#include "peers/TradeSessionPeer.h"

#include <QList>
#include <QString>

#include <map>

namespace peers {

struct TradeBankTransfer {
    QString serial;
    QString bankCode;
    qint32 direction = 0; // 0 bank to securities, 1 securities to bank, 2 between fund accounts, 3 consolidation
    qint64 cents = 0;
};

class TradeBankPeer {
public:
    // Installs its handlers on the server; the session peer tells who is logged in. Both outlive this.
    TradeBankPeer(TradeServer& server, const TradeSessionPeer& sessions);

    // Passwords the server checks: the fund password for transfers into securities, the bank password of the bank
    // for transfers out (the bank list's rules 1 and 2); balance queries need none.
    QString fundPassword = QStringLiteral("888888");
    QString bankPassword = QStringLiteral("666666");
    // Balances in cents: of each bank by its code (10,000.00 each unless set), of the fund account.
    std::map<QString, qint64> bankCents;
    qint64 fundCents = 8000000;
    // Transfers between fund accounts and consolidations move nothing here; they are only recorded.
    const QList<TradeBankTransfer>& transfers() const { return m_transfers; }

    // An amount text of digits with at most two decimals, above zero, in cents; -1 otherwise.
    static qint64 parseCents(const QString& text);
    static QString centsText(qint64 cents);

private:
    QString transfer(const TradeRequest& request);
    QString balance(const TradeRequest& request);
    QString serialBalance(const TradeRequest& request);
    QString multiAccount(const TradeRequest& request, bool consolidation);
    QString records(const TradeRequest& request);
    const TradeBank* bankOf(const QString& code) const;
    // The logged-in account's bank that the request names by code and account; else the refusal to send.
    const TradeBank* requestedBank(const TradeRequest& request, QString& refusal) const;
    qint64& bankBalance(const QString& code);
    QString record(const QString& bankCode, qint32 direction, qint64 cents);

    TradeServer& m_server;
    const TradeSessionPeer& m_sessions;
    QList<TradeBankTransfer> m_transfers;
    qint32 m_nextSerial = 1;
};

} // namespace peers
