#pragma once
// One trade account's guard against placing an order twice: an order whose answer never came may stand at the
// exchange, so the same order again goes only as a second order the user asks for, until the day's orders show it is
// not there, its late answer settles it or a second one has gone on the wire. Nothing else ends it: not the
// machine's clock passing midnight, which may be hours from the server's day. Every form that places orders for the
// account (the panel's, the fast-order window's, a panel rebuilt at a later login) reaches the same guard through
// the data hub. Main thread only.

#include "client/trade/ParseRecv.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// An order as it goes on the wire, which is how the server lists it: a market method's or a transfer's placeholder
// price, a bond's pieces for its lots, a subscription's own price.
struct WireOrder {
    qint16 request = 9; // 9, 111 (a credit account's collateral transfer), 114 (a cash repayment), 132 (STAR market)
    QString code;
    qint32 market = 0;
    QString price;        // as sent
    qint64 quantity = 0;  // as sent
    qint32 flag = 0;      // the buy/sell flag as sent
    bool bond = false;
    qint32 method = 0;    // the method argument as sent: its code, or a credit order's place in the list
    // A credit order's method code, where its place in the list went on the wire: the server may list the order
    // with either.
    std::optional<qint32> creditMethodCode;
    QString feature;      // a STAR-market order's feature id
    QString holder;       // holder code
    qint32 accountType = 0;
    bool buy = false;              // by the form's own rule
    bool sided = true;             // false where the wire names no side (a collateral transfer's direction)
    bool pricePlaceholder = false; // a price the user did not type: no limit the server keeps or lists
    // A collateral transfer's direction (0 into the credit account) and its counterpart in the ordinary account:
    // holder code, seat and holder type.
    qint32 direction = 0;
    QString counterpart, counterpartSeat, counterpartType;

    // What tells one order from another: every value it goes with, the price as the number it is ("10.5" and
    // "10.50" are one order) and left out where it is a placeholder.
    QString signature() const;
};

class OrderGuard {
public:
    // What the day's orders say of the order of unknown outcome.
    enum class Verdict { Found, Undecided, NotFound };
    struct Judgement {
        Verdict verdict = Verdict::Undecided;
        QString number; // the row's contract number and state, when found
        QString status;
    };
    // What stands against placing an order with that signature.
    struct Standing {
        bool guarded = false;    // the same order again is a second order
        bool checkFirst = false; // the day's orders have not told yet: they are asked before anything goes
        QString found;           // the contract number, when known
    };

    Standing standingOf(const QString& signature) const;
    bool awaitsDayOrders() const { return !m_unknown.isEmpty() && !m_stands; }

    // The order went out and its outcome is unknown: the day's orders are searched for it. An order told unknown
    // before it is kept as placed.
    void toldUnknown(const WireOrder& order);
    // The late answer to an order told unknown: placed, it stands (with its contract number); refused, it does not.
    void lateAnswer(const QString& signature, bool placed, const QString& number);
    // A second order of that signature went on the wire: its own answer guards it from then on.
    void lift(const QString& signature);
    // An answer gave the client that contract number for an order: a row with it is that order, never the one of
    // unknown outcome.
    void numberGiven(const QString& number);

    // Every ask of the day's orders, by any form, takes the next ticket; only an answer to one asked after the order
    // was told unknown can show it (one asked before may have been read before the order).
    quint64 askTicket() { return ++m_asks; }
    bool judges(quint64 ticket) const { return awaitsDayOrders() && ticket > m_asksAtUnknown; }
    // Searches the day's orders (a page of at most pageRows) for the order of unknown outcome; the order stands
    // unless they show it is not there. A row that matches but is an order known by its contract number does not
    // show it, nor, while numbers are known, one whose number cannot be read; where only such rows match, or a row cannot be read whole, or the answer is longer than can be
    // counted or its text ends before its bytes do, the check cannot tell. Nor can it without a header read whole
    // that names the contract number, code, side, price and quantity columns.
    Judgement judge(const ParseRecv& orders, qint32 pageRows);
    // A row of the day's orders against the order of unknown outcome: 1 it, 0 another order, -1 may be it (a field
    // that cannot be read, the code included, or the price of an order sent without one).
    qint32 matches(const ParseRecv& orders, qint32 row) const;

    // Orders told unknown before the current one kept as placed, at most.
    static constexpr qsizetype kEarlierKept = 8;
    // Contract numbers known for other orders, at most (the oldest go first).
    static constexpr qsizetype kNumbersKept = 4096;

private:
    QString m_unknown; // the signature of the order of unknown outcome
    WireOrder m_unknownWire;
    bool m_stands = false; // it stands at the server, or may
    QString m_found;
    struct Earlier {
        QString signature;
        QString found;
    };
    QList<Earlier> m_earlier; // the newest last
    quint64 m_asks = 0;
    quint64 m_asksAtUnknown = 0;
    // The contract numbers of orders other than the one of unknown outcome: given by their answers, or found for
    // an order told unknown before it.
    QSet<QString> m_known;
    QList<QString> m_knownOrder; // the same, oldest first
    void keepKnown(const QString& number);
};
