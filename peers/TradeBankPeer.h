#pragma once
// What the loopback trade server knows of bank transfers for the logged-in account of a TradeSessionPeer: the
// transfer between a linked bank and the fund account (function 900), the bank balance (904, also by bank serial
// number), the balance result by serial number (948), fund consolidation (132), transfers between the customer's
// fund accounts (134) and the transfer records (1176, and 902 for the query grid). A transfer between a bank and the
// securities moves the money of the bank's currency in the account's own funds (its balance and what is available),
// where its positions and orders find it; the banks' balances are kept here, in cents.

#include "peers/TradeServer.h"
#include "peers/TradeSessionPeer.h"

#include <QDate>
#include <QList>
#include <QString>

#include <map>

namespace peers {

struct TradeBankTransfer {
    QString serial;
    QString bankCode;
    qint32 direction = 0; // 0 bank to securities, 1 securities to bank, 2 between fund accounts, 3 consolidation
    qint64 cents = 0;
    qint32 currency = 0;
};

class TradeBankPeer {
public:
    // Installs its handlers on the server; the session peer tells who is logged in and holds the account's funds.
    // Both outlive this.
    TradeBankPeer(TradeServer& server, TradeSessionPeer& sessions);

    // Passwords the server checks: the account's own fund password (the one a fund password change changes) for
    // transfers into securities, the bank password of the bank for transfers out (the bank list's rules 1 and 2);
    // balance queries need none.
    QString bankPassword = QStringLiteral("666666");
    // Balances in cents of each bank by its code (10,000.00 each unless set).
    std::map<QString, qint64> bankCents;
    // Serials start again on each of the firm's days (the session peer's numberDay), as a firm's do at its day's
    // turn; off by default: they run on.
    bool serialsPerDay = false;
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
    QString record(const QString& bankCode, qint32 direction, qint64 cents, qint32 currency = 0);

    TradeServer& m_server;
    TradeSessionPeer& m_sessions;
    QList<TradeBankTransfer> m_transfers;
    qint32 m_nextSerial = 1;
    QDate m_serialDay;    // the day of the last serial given
    qint32 m_serialsThatDay = 0;
};

} // namespace peers
