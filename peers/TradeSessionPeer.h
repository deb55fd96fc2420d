#pragma once
// What the loopback trade server knows of trade sessions: the session-key exchange on the two session paths with
// its own type-0 key pair, login (function 100) against a small account table, relogin by the token of the last
// login, the holder accounts (1122), trade and fund password changes (106, 108), orders (202, 1384: accepted when
// the price, funds, shares and price limits allow, else refused; a cash repayment within the funds is accepted), and the
// session-loss answer on demand; a request that names a session other than the last login's is answered with it.

#include "peers/ExchangeClock.h"
#include "peers/TradeServer.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace peers {

struct TradeHolder {
    QString code;
    QString name;
    qint32 market = 0; // account type number: 0 Shenzhen A, 1 Shanghai A, ...
    QString fundAccount;
    QString seat;
    QString memo;
};

// One currency's funds: the balance is what is available and what waiting buys hold.
struct TradeFunds {
    qint32 currency = 0; // 0 renminbi, 1 US dollar, 2 Hong Kong dollar
    QString balance;
    QString available;
};

// One position.
struct TradePosition {
    QString code;
    QString name;
    QString holder;
    qint32 category = 0; // account category: 0 Shenzhen A, 1 Shanghai A, 2 Shenzhen B (Hong Kong dollars), ...
    QString quantity;
    QString available;
    // As last valued; what the position cost is their difference, which a price does not move.
    QString value;
    QString profit;
};

// One order of the day, or one deal of the day.
struct TradeOrder {
    QString number;
    QString code;
    QString name;
    QString side;     // "0" buy, "1" sell
    QString sideName; // "买入", "卖出", "撤买", "撤卖"
    QString price;
    QString quantity;
    QString date; // yyyyMMdd
    QString holder;
    QString status; // of an order: "已报" open, "已成" filled, "已撤单" cancelled
    QString time;   // HH:mm:ss
    // A STAR market after-hours fixed-price order (buy/sell flag 102 or 103), and its deals and cancel: the
    // after-hours lists hold these, the day's lists all.
    bool afterHours = false;
    // A plain buy or sale, which meets the market's book (at the market's price or at its own); any other kind of
    // order waits until it is cancelled.
    bool meetsBook = false;
    bool atMarket = false;
    // Sent at the market's price with a placeholder in its price (an ordinary order; a STAR-market one's price is
    // its protection): not the order's price, so never listed as it.
    bool placeholderPrice = false;
    // What a buy that waits holds of the funds a share, as reckoned when it was taken: a buy at the market's price
    // the book's price then; 0 for one that holds its own price (one yuan without one).
    double held = 0;
};

// A movement of the funds other than a deal's (a transfer from or to a bank), as the fund flow lists it.
struct TradeFundMovement {
    QString date; // yyyyMMdd
    QString time; // HH:mm:ss
    QString business;
    qint32 currency = 0;
    double amount = 0; // signed: what came into the funds
};

struct TradeBank {
    QString code;
    QString name;
    QString account;
    qint32 currency = 0;
    QString fundAccount; // the fund account the bank is linked to; empty for the account's own
};

struct TradeFundProduct {
    QString company;
    QString companyName;
    QString code;
    QString name;
    qint32 status = 0; // 0 open, 1 in its offering
};

struct TradeAccount {
    QString account;
    QString password;
    QString fundPassword;
    QString name;
    QString branch = QStringLiteral("1");
    QString wtfs = QStringLiteral("32");
    // Account kinds the login answer flags (fields 500 and 580): neither is an ordinary stock account.
    bool futures = false;
    bool hongKong = false;
    QStringList furtherFundAccounts; // rows 1 on of the login answer
    QList<TradeHolder> holders;
    QList<TradeFunds> funds;
    QList<TradePosition> positions;
    // One book: the day's orders, and the deals and cancel records they made (each under its order's number).
    QList<TradeOrder> orders;
    QList<TradeOrder> deals;
    // The funds' other movements of the day, in the order they were made.
    QList<TradeFundMovement> fundMovements;
    QList<TradeBank> banks;
    QList<TradeFundProduct> fundProducts;
};

// A table answer: the status line, the header of (field id, title) columns and the rows.
QString tradeTable(const QList<QPair<qint32, QString>>& columns, const QList<QStringList>& rows);
// An amount of money as the answers write it: two places.
QString tradeMoney(double value);

class TradeSessionPeer {
public:
    // Installs its handlers on the server and makes the server's key pair of keyBits bits.
    explicit TradeSessionPeer(TradeServer& server, qint32 keyBits = 512);

    void addAccount(const TradeAccount& account);
    // An account with holders in both markets and funds in three currencies.
    static TradeAccount sampleAccount();
    const TradeAccount* loggedIn() const;
    // The account of that number, logged in or not; null when there is none.
    const TradeAccount* account(const QString& number) const;

    // Orders of the code priced outside these limits are refused.
    void setPriceLimits(const QString& code, double low, double high) { m_limits[code] = {low, high}; }

    // The next reply, whatever the request, is the session-loss answer.
    void expireSession();
    // The session expires on the server: every trade request is answered with the session-loss answer until a
    // login or a relogin by token succeeds (the key exchange still works).
    void loseSession() { m_sessionLost = true; }
    bool sessionLost() const { return m_sessionLost; }
    // Sessions are not kept at all, as by back ends that do not share them: every trade request is answered with
    // the session-loss answer, right after a login or relogin too (the key exchange and logins still work).
    void keepNoSession(bool on) { m_keepNoSession = on; }
    // Every session is dropped at the first trade request after the login or relogin that opened it: that request
    // and the ones after it get the session-loss answer until the next login or relogin.
    void dropSessionAtFirstRequest(bool on) { m_dropAtFirstRequest = on; }
    // The link is closed right after every login answer (a relogin's too), as by a server that drops the
    // connection once it has logged the user in.
    void closeLinkAfterLogin(bool on) { m_closeAfterLogin = on; }
    // The next count key exchanges are cut: the link is closed instead of answering their first call, as by a
    // server that drops a connection it will not serve.
    void closeLinkAtKeyExchanges(int count) { m_closeAtExchanges = count; }
    // The trade password (field 134) is checked on every request that carries it, as by a site that holds it to
    // each: a relogin with another is refused as a login is, any other request with "-2".
    void checkPasswordEverywhere(bool on) { m_checkPasswords = on; }
    // The sign of that "-2" refusal ("F" unless set; servers sign it as they choose, "E" among them).
    void signPasswordRefusals(const QString& sign) { m_passwordRefusalSign = sign; }
    // The text of the session-loss answer ("SESSION无效" unless set; servers word it differently).
    void setSessionLossText(const QString& text) { m_lossText = text; }
    // Contract numbers start again on each of the firm's days (by the clock, Beijing time), as a firm's do at its
    // day's turn while its customers stay logged in. Off by default: they run on.
    void countNumbersPerDay(bool on) { m_numbersPerDay = on; }
    // The Beijing time at which the firm's day turns: midnight unless set (some firms turn at 08:00 or 17:00).
    void setDayTurn(QTime turn) { m_dayTurn = turn; }
    // The firm's day by the clock, and how many numbers were given on it: 0 on another day.
    QDate numberDay() const;
    int numbersGivenOn(const QDate& day) const { return day == m_numberDay ? m_numbersThatDay : 0; }

    // Told of each order accepted (repayments aside) once it is in the day's lists, with the request that made it.
    std::function<void(const TradeOrder& order, const TradeRequest& request)> onOrder;
    // The market's side of the book: the price a plain buy or sale accepted now deals at (for a buy the best ask, for
    // a sale the best bid, when the order's price reaches it or the order is at the market's price), or nothing when
    // it waits in the book; the other kinds of order always wait. An order that deals is filled whole at once, and its
    // deal moves the position, the funds (of its holder's currency) and the order's state together; one that waits
    // holds its funds (a buy) or shares (a sale) until the book takes it (asked again before every later request,
    // when the market may have moved or opened) or it is cancelled. Without it every order waits.
    std::function<std::optional<double>(const QString& code, bool buy, double price, bool market)> dealPrice;
    // The price the book asks for a code as it stands now, whether or not the market deals (its best ask, the last
    // price without one); nothing for a code it does not price. A buy at the market's price that waits holds it.
    std::function<std::optional<double>(const QString& code)> bookAsk;
    // The price a buy at the market's price is reckoned at now: its deal when the market deals, else what the book
    // asks; nothing when neither prices the code. Its maximum and what it costs or holds are reckoned alike.
    std::optional<double> marketBuyPrice(const QString& code) const;
    // The market's name of a code, which the orders and the positions they open carry; empty for a code it does not
    // list, which then takes the name of the account's position in it, if any.
    std::function<QString(const QString& code)> securityName;
    // The market's price of a code now, at which the positions are valued (their profit against what they cost);
    // nothing for a code it does not price, whose position keeps its last value. Without it no position moves.
    std::function<std::optional<double>(const QString& code)> marketPrice;
    // The account's positions valued at the market's prices now.
    QList<TradePosition> valuedPositions(const TradeAccount& account) const;
    // The server's clock, which dates and times the orders it accepts and the cancels it records: Beijing time, the
    // exchange's, from the wall clock unless a test fixes it.
    std::function<QDateTime()> clock = exchangeNow;
    // Writes the cancel of an order into the day's lists of the logged-in account: the order reads "已撤单" in the
    // day's orders (1102), and the day's deals (1108) get a line of its own under the order's number, "撤买" or
    // "撤卖", as counters show a cancel; what the order held (a buy's funds, a sale's shares) is free again. False
    // when the account has no such order still open.
    bool recordCancel(const QString& number);
    // The account logged in, to write to; null when there is none.
    TradeAccount* loggedInAccount();

    static constexpr const char* kOpen = "已报";
    static constexpr const char* kFilled = "已成";
    static constexpr const char* kCancelled = "已撤单";
    // The day's orders and the order history: sixteen fields, the status last (the fourteenth shown column).
    static QList<QPair<qint32, QString>> orderColumns();
    // The price an order is listed at: its own; a market order sent with a placeholder the price it dealt at
    // (dealtAt), and "0.00" (the market's) while it has none.
    static QString listedPrice(const TradeOrder& order, const QString& dealtAt = {});
    // A filled order shows the price its deal was made at (dealtAt), its own price when none is given.
    static QStringList orderRow(const TradeOrder& order, const QString& fundAccount, const QString& dealtAt = {});
    // The price of the deal an order of the account made; empty when it made none.
    static QString dealtAt(const TradeAccount& account, const QString& number);
    // The deals of the day and their history, cancel records among them (the side's text at cell 5), each with its
    // date and time.
    static QList<QPair<qint32, QString>> dealColumns();
    static QStringList dealRow(const TradeOrder& deal);

    // What happened so far.
    int keyExchanges() const { return m_exchanges; }
    int logins() const { return m_logins; }
    int relogins() const { return m_relogins; }
    int passwordChanges() const { return m_passwordChanges; }
    int ordersAccepted() const { return m_ordersAccepted; }
    QByteArray sessionKey() const { return m_sessionKey; }
    QString token() const { return m_token; }

private:
    QString touch(const TradeRequest& request);
    QString shake(const TradeRequest& request);
    QString login(const TradeRequest& request);
    QString holders(const TradeRequest& request);
    QString funds(const TradeRequest& request);
    QString positions(const TradeRequest& request);
    QString orders(const TradeRequest& request, bool deals);
    QString banks(const TradeRequest& request);
    QString changePassword(const TradeRequest& request, bool trade);
    QString order(const TradeRequest& request);
    // A credit account's cash repayment (an order with flag 75 whose quantity field carries the amount).
    static constexpr qint32 kCashRepayment = 75;
    // The STAR market's after-hours fixed-price buy and sale.
    static constexpr qint32 kAfterHoursBuy = 102;
    static constexpr qint32 kAfterHoursSell = 103;
    QString repay(TradeAccount& account, double amount);
    // Fills the order of the book at the price: the deal joins the day's deals, the position and the funds move.
    void deal(TradeAccount& account, TradeOrder& order, double price);
    // Deals the waiting plain orders of the logged-in account that the market's book takes now.
    void dealWaiting();
    QString fundLists(const TradeRequest& request, qint32 funcId);
    // The contract number the next order accepted is given, and the count that gives it.
    QString nextNumber() const;
    void countNumber();

    TradeServer& m_server;
    qint32 m_keyBits;
    QByteArray m_publicRecord;
    QByteArray m_privateRecord; // the public-key layer's private record
    std::map<QString, TradeAccount> m_accounts;
    QString m_current;
    QString m_token;
    QByteArray m_sessionKey;
    quint64 m_nextSession = 0x1000;
    int m_exchanges = 0;
    int m_logins = 0;
    int m_relogins = 0;
    int m_passwordChanges = 0;
    int m_ordersAccepted = 0;
    std::map<QString, std::pair<double, double>> m_limits;
    bool m_sessionLost = false;
    bool m_keepNoSession = false;
    bool m_dropAtFirstRequest = false;
    bool m_closeAfterLogin = false;
    bool m_checkPasswords = false;
    QString m_passwordRefusalSign = QStringLiteral("F");
    int m_closeAtExchanges = 0;
    bool m_numbersPerDay = false;
    QDate m_numberDay;
    QTime m_dayTurn{0, 0};
    int m_numbersThatDay = 0;
    bool m_freshSession = false; // no trade request has come since the last login or relogin
    QString m_lossText = QStringLiteral("SESSION无效");
    quint64 m_session = 0; // the session of the last login; none before
};

} // namespace peers
