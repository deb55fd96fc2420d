/*
 * Plays the broker's end of a trading session from books kept in memory: each request's fields go
 * to the handler for its function number or path, which returns a reply text, either a table or a
 * refusal beginning with "F|". A client exchanges keys through touch and shake and then logs in;
 * after that the gate checks the session and, if so set, the password of a trade request and deals
 * waiting orders before the handler runs. The handlers share the account named by m_current.
 * Taking an order moves only what is available (cash or sellable shares), its deal moves balance
 * and quantity, and a cancel returns what was held, so these three must agree on the amounts.
 */
#include "peers/TradeSessionPeer.h"

#include "client/records/ClientInfo.h"
#include "client/trade/KivT2EE.h"
#include "client/wire/BodyCipherKey.h"
#include "rorezavo/randombytes.h"
#include "rorezavo/textcodec.h"
#include "security/TPKI.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace peers {
namespace {

// The length is in characters and, since the alphabet is plain ASCII, also in bytes once converted
// to Latin-1; shake relies on that for its 16-byte key.
QString randomText(int length)
{
    // The 56 characters leave out those easily mistaken for each other: I, O, l, o, 0 and 1.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    QByteArray bytes(length, '\0');
    clibRandomBytes(bytes.data(), size_t(length));
    QString text;
    // The byte modulo 56 is the index, so 200 gives 32, the letter i. The array's size counts its
    // closing zero, hence the minus one, without which a zero character could land in the text.
    for (const char b : bytes)
        text += QLatin1Char(alphabet[static_cast<unsigned char>(b) % (sizeof alphabet - 1)]);
    return text;
}

// Handlers answer this when m_current names no account. The gate does not refuse a request merely
// for carrying session 0, so one sent before a login can get as far as its handler.
QString notLoggedIn()
{
    return QStringLiteral("F|-103|未登录");
}

// Returns a pointer into the account's own list, so writing through it changes the books; null
// when the account has no funds in that currency. Should a currency be listed twice, the last
// entry is taken.
TradeFunds* fundsIn(TradeAccount& account, qint32 currency)
{
    TradeFunds* found = nullptr;
    for (TradeFunds& f : account.funds)
        found = f.currency == currency ? &f : found;
    return found;
}

// The currency an order of the holder pays and is paid in: the holder's (a B share's holder trades in dollars, as
// the order form's funds and maximum count them), renminbi for a holder the account lacks.
qint32 currencyOfHolder(const TradeAccount& account, const QString& holder)
{
    qint32 currency = 0;
    for (const TradeHolder& h : account.holders)
        currency = h.code == holder ? ClientInfo::GetBzFromZhlb(h.market) : currency;
    return currency;
}

// The funds an order of the holder pays from and is paid into.
TradeFunds* fundsOfHolder(TradeAccount& account, const QString& holder)
{
    return fundsIn(account, currencyOfHolder(account, holder));
}

// Matches by code alone, the holder plays no part, and returns null when nothing is held. The
// pointer goes stale once a position is appended or removed, so look it up again after either.
TradePosition* positionIn(TradeAccount& account, const QString& code)
{
    TradePosition* held = nullptr;
    for (TradePosition& p : account.positions)
        held = p.code == code ? &p : held;
    return held;
}

// What a waiting buy holds per share: its price, one yuan for one without a price (at the market's).
double heldPrice(double price)
{
    return price > 0 ? price : 1.0;
}

// What the waiting buy holds per share: as reckoned when it was taken, else its own price.
double heldBy(const TradeOrder& order)
{
    return order.held > 0 ? order.held : heldPrice(order.price.toDouble());
}

} // namespace

QString tradeMoney(double value)
{
    return QString::number(value, 'f', 2);
}

// Builds a status line, a line of column heads and one line per row. A single column 146 titled
// 合同号 with the row 1001 gives "0|ok", "F146|合同号|0|" and "1001|", each closed by CR LF. Cells
// belong to columns by position only and nothing checks their number, so a row must have the order
// and length of its columns, and a cell must not contain "|".
QString tradeTable(const QList<QPair<qint32, QString>>& columns, const QList<QStringList>& rows)
{
    QString text = QStringLiteral("0|ok\r\n");
    for (const auto& column : columns)
        text += QStringLiteral("F%1|%2|0|").arg(column.first).arg(column.second);
    text += QStringLiteral("\r\n");
    for (const QStringList& row : rows)
        text += row.join(QLatin1Char('|')) + QStringLiteral("|\r\n");
    return text;
}

// Makes the peer's key pair and registers its handlers and gate with the server. The registered
// functions capture this object, so they may run only while it lives.
TradeSessionPeer::TradeSessionPeer(TradeServer& server, qint32 keyBits) : m_server(server), m_keyBits(keyBits)
{
    tagPUBLICKEY pub{};
    tagPRIVATEKEY priv{};
    // Zero means success. On failure neither record is filled in here, and shake refuses the
    // exchange when it finds the private record empty.
    if (TPKI::GenerateKeys(&pub, &priv, PKITYPE_RSA, keyBits, 0) == 0) {
        m_publicRecord = QByteArray(reinterpret_cast<const char*>(pub.cbData), KivT2EE::kPublicRecordSize);
        m_privateRecord = QByteArray(reinterpret_cast<const char*>(priv.cbData), qsizetype(sizeof priv));
    }
    m_server.setPathHandler("/Session.dll?CMD=ssltouch", [this](const TradeRequest& r) { return touch(r); });
    m_server.setPathHandler("/Session.dll?CMD=sslshake", [this](const TradeRequest& r) { return shake(r); });
    // The close is asked for before login decides anything, so with m_closeAfterLogin set a
    // refused login ends the link as well.
    m_server.setHandler(100, [this](const TradeRequest& r) {
        if (m_closeAfterLogin)
            m_server.closeAfterReply();
        return login(r);
    });
    m_server.setHandler(1122, [this](const TradeRequest& r) { return holders(r); });
    m_server.setHandler(104, [this](const TradeRequest& r) { return funds(r); });
    m_server.setHandler(1114, [this](const TradeRequest& r) { return positions(r); });
    m_server.setHandler(1102, [this](const TradeRequest& r) { return orders(r, false); });
    m_server.setHandler(1108, [this](const TradeRequest& r) { return orders(r, true); });
    m_server.setHandler(908, [this](const TradeRequest& r) { return banks(r); });
    m_server.setHandler(106, [this](const TradeRequest& r) { return changePassword(r, true); });
    m_server.setHandler(108, [this](const TradeRequest& r) { return changePassword(r, false); });
    // Both numbers place orders through the same method, which later looks at the number again:
    // only a market order under 202 is marked as carrying a placeholder price.
    for (const qint32 funcId : {202, 1384})
        m_server.setHandler(funcId, [this](const TradeRequest& r) { return order(r); });
    // The number is captured by value because the loop variable is gone by the time a request
    // arrives; fundLists uses it to choose the table.
    for (const qint32 funcId : {542, 540, 544})
        m_server.setHandler(funcId, [this, funcId](const TradeRequest& r) { return fundLists(r, funcId); });
    // Returning a text refuses the request, returning nothing lets it through to its handler. The
    // session paths and function 100 pass unchecked, since they come before there is a session to
    // check.
    m_server.setGate([this](const TradeRequest& r) -> std::optional<QString> {
        if (r.path != "/trade.dll" || r.funcId() == 100)
            return std::nullopt;
        // A lost session, or one the server does not hold (an earlier one, or one it never gave): the session-loss
        // answer. A request without a session rides on the login of its link.
        if (m_dropAtFirstRequest && m_freshSession)
            m_sessionLost = true;
        // Cleared by the first request after a login whether or not it is refused, so the drop
        // happens at most once per login. The loss itself lasts: m_sessionLost stays set until
        // login clears it.
        m_freshSession = false;
        // After a second login, a request still naming the first session is refused here, while
        // one naming session 0 passes unless the session is lost or m_keepNoSession is set.
        if (m_sessionLost || m_keepNoSession || (r.sessionId != 0 && r.sessionId != m_session))
            return QStringLiteral("F|423|") + m_lossText;
        // A password change checks its current password itself.
        const TradeAccount* account = loggedIn();
        // Only requests that carry F134 are checked, so a query without a password goes through
        // even with checking on. The check stands ahead of dealWaiting, so a request refused for
        // its password leaves the books untouched.
        if (m_checkPasswords && account && r.funcId() != 106 && r.fields.contains(QStringLiteral("F134")) &&
            r.fields.value(QStringLiteral("F134")) != account->password)
            return m_passwordRefusalSign + QStringLiteral("|-2|交易密码错误");
        // What the market took since the last request is in the books before this one reads or writes them.
        dealWaiting();
        return std::nullopt;
    });
}

// Accounts are keyed by their number: adding one with a number already present replaces the
// earlier one, books included, even if it is the one logged in.
void TradeSessionPeer::addAccount(const TradeAccount& account)
{
    m_accounts[account.account] = account;
}

TradeAccount TradeSessionPeer::sampleAccount()
{
    TradeAccount account;
    account.account = QStringLiteral("12345678");
    account.password = QStringLiteral("135790");
    account.fundPassword = QStringLiteral("246800");
    account.name = QStringLiteral("张三");
    account.branch = QStringLiteral("22");
    account.furtherFundAccounts = {QStringLiteral("12345678"), QStringLiteral("12345679")};
    account.holders = {{QStringLiteral("0012345678"), QStringLiteral("张三"), 0, QStringLiteral("12345678"),
                        QStringLiteral("077011"), QString()},
                       {QStringLiteral("A123456789"), QStringLiteral("张三"), 1, QStringLiteral("12345678"),
                        QStringLiteral("12345"), QString()},
                       // The holder of the Shenzhen B position: every position's holder is one of the list.
                       {QStringLiteral("2012345678"), QStringLiteral("张三"), 2, QStringLiteral("12345678"),
                        QStringLiteral("077011"), QString()}};
    // No buy waits yet: all of each balance is available.
    account.funds = {{0, QStringLiteral("100000.00"), QStringLiteral("100000.00")},
                     {1, QStringLiteral("2000.000"), QStringLiteral("2000.000")},
                     {2, QStringLiteral("30000.00"), QStringLiteral("30000.00")}};
    // What each may sell is its quantity less what the day's book holds back: the shares bought today (they sell from
    // tomorrow) and those a waiting sale holds.
    account.positions = {{QStringLiteral("000001"), QStringLiteral("平安银行"), QStringLiteral("0012345678"), 0,
                          QStringLiteral("1000"), QStringLiteral("900"), QStringLiteral("12000.00"),
                          QStringLiteral("500.00")},
                         {QStringLiteral("600000"), QStringLiteral("浦发银行"), QStringLiteral("A123456789"), 1,
                          QStringLiteral("2000"), QStringLiteral("1800"), QStringLiteral("16000.00"),
                          QStringLiteral("-300.00")},
                         {QStringLiteral("200011"), QStringLiteral("深B1"), QStringLiteral("2012345678"), 2,
                          QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("900.00"),
                          QStringLiteral("10.00")}};
    // The day's book: a filled buy, an open sell (whose 200 shares the position holds back from sale) and a sell
    // cancelled before the session; the deals are the fill and the cancel's record, under their orders' numbers.
    // The day is the server's to fill in (the demo site dates them with its market's day).
    const QString day;
    // These numbers lie below 1000, from where nextNumber counts on, so orders taken later do not
    // share a number with the sample ones.
    account.orders = {{QStringLiteral("101"), QStringLiteral("000001"), QStringLiteral("平安银行"), QStringLiteral("0"),
                       QStringLiteral("买入"), QStringLiteral("12.00"), QStringLiteral("100"), day,
                       QStringLiteral("0012345678"), QString::fromUtf8(kFilled), QStringLiteral("09:31:05")},
                      {QStringLiteral("102"), QStringLiteral("600000"), QStringLiteral("浦发银行"), QStringLiteral("1"),
                       QStringLiteral("卖出"), QStringLiteral("8.00"), QStringLiteral("200"), day,
                       QStringLiteral("A123456789"), QString::fromUtf8(kOpen), QStringLiteral("09:45:12")},
                      {QStringLiteral("103"), QStringLiteral("600000"), QStringLiteral("浦发银行"), QStringLiteral("1"),
                       QStringLiteral("卖出"), QStringLiteral("8.00"), QStringLiteral("100"), day,
                       QStringLiteral("A123456789"), QString::fromUtf8(kCancelled), QStringLiteral("09:50:40")}};
    // The deals repeat the order numbers: dealtAt finds the fill of 101 by its number and filled
    // status, and passes over the record of 103 because that one reads cancelled.
    account.deals = {{QStringLiteral("101"), QStringLiteral("000001"), QStringLiteral("平安银行"), QStringLiteral("0"),
                      QStringLiteral("买入"), QStringLiteral("12.00"), QStringLiteral("100"), day,
                      QStringLiteral("0012345678"), QString::fromUtf8(kFilled), QStringLiteral("09:31:06")},
                     {QStringLiteral("103"), QStringLiteral("600000"), QStringLiteral("浦发银行"), QStringLiteral("1"),
                      QStringLiteral("撤卖"), QStringLiteral("8.00"), QStringLiteral("100"), day,
                      QStringLiteral("A123456789"), QString::fromUtf8(kCancelled), QStringLiteral("09:52:18")}};
    // The second bank is linked to the customer's second fund account, so that money moves between the two.
    account.banks = {{QStringLiteral("0102"), QStringLiteral("工商银行"), QStringLiteral("6222000011112222"), 0,
                      QString()},
                     {QStringLiteral("0105"), QStringLiteral("建设银行"), QStringLiteral("6227000033334444"), 1,
                      QStringLiteral("12345679")}};
    account.fundProducts = {{QStringLiteral("98"), QStringLiteral("华夏基金"), QStringLiteral("000001"),
                             QStringLiteral("华夏成长"), 0},
                            {QStringLiteral("99"), QStringLiteral("南方基金"), QStringLiteral("202001"),
                             QStringLiteral("南方稳健"), 1}};
    return account;
}

// Null for an unknown number. The pointer is to the account itself, not a copy, so it shows the
// effect of later orders and cancels.
const TradeAccount* TradeSessionPeer::account(const QString& number) const
{
    const auto found = m_accounts.find(number);
    return found == m_accounts.end() ? nullptr : &found->second;
}

// The form for callers that change the books; loggedIn is its counterpart for reading. Both return
// null when m_current names no account.
TradeAccount* TradeSessionPeer::loggedInAccount()
{
    const auto found = m_accounts.find(m_current);
    return found == m_accounts.end() ? nullptr : &found->second;
}

// Losing the session does not clear m_current, so an account found here does not prove that the
// session still holds. That is the gate's decision, taken before a handler gets this far.
const TradeAccount* TradeSessionPeer::loggedIn() const
{
    const auto found = m_accounts.find(m_current);
    return found == m_accounts.end() ? nullptr : &found->second;
}

// Replaces the text of one coming reply, whatever it answers, and leaves m_sessionLost and the
// session number alone. Unlike a real loss, it does not by itself make the requests after it fail.
void TradeSessionPeer::expireSession()
{
    TradeReplyPlan plan;
    plan.text = QStringLiteral("F|423|") + m_lossText;
    m_server.planReplies({plan});
}

// First step of the key exchange: hands out the key size and the peer's public record, which the
// client needs to wrap what it sends to shake.
QString TradeSessionPeer::touch(const TradeRequest&)
{
    // Counts down the exchanges to be broken off: with 2, the next two touches close the link and
    // the third is answered. The empty text returned is not sent, as the link closes in its place.
    if (m_closeAtExchanges > 0) {
        --m_closeAtExchanges;
        m_server.closeInsteadOfReply();
        return {};
    }
    // Every exchange starts from the default key.
    m_server.setCipherKey(bodyCipherKeyText());
    return QStringLiteral("I|0|type=%1&pkey=%2").arg(m_keyBits).arg(KivT2EE::encodeKeyText(m_publicRecord));
}

// Second step: decodes skey, unwraps it with the peer's private key to get the client's public
// record as Base64 text, then sends back a fresh session key wrapped for that public record. A
// failure at any stage gives the same refusal and leaves m_sessionKey and the exchange count as
// they were.
QString TradeSessionPeer::shake(const TradeRequest& request)
{
    const QString refused = QStringLiteral("F|-1|密钥交换失败");
    const std::optional<QByteArray> wrapped = KivT2EE::decodeKeyText(request.fields.value(QStringLiteral("skey")));
    if (!wrapped || m_privateRecord.isEmpty())
        return refused;
    tagPRIVATEKEY priv{};
    std::memcpy(priv.cbData, m_privateRecord.constData(), sizeof priv);
    const std::optional<QByteArray> clientText = KivT2EE::unwrap(*wrapped, priv);
    if (!clientText)
        return refused;
    // The eight spare bytes let a text that decodes to slightly more than a record show up as a
    // wrong length below instead of just filling the buffer.
    QByteArray clientRecord(KivT2EE::kPublicRecordSize + 8, '\0');
    // The temporary QByteArray lives until the end of the whole statement, so its pointer is valid
    // throughout the call.
    const int length = Base64DecodeBinary(QByteArray(*clientText).constData(),
                                          reinterpret_cast<unsigned char*>(clientRecord.data()),
                                          int(clientRecord.size()));
    if (length != KivT2EE::kPublicRecordSize)
        return refused;
    clientRecord.truncate(length);
    const QByteArray key = randomText(16).toLatin1();
    const std::optional<QByteArray> sealed = KivT2EE::wrap(key, clientRecord);
    if (!sealed)
        return refused;
    ++m_exchanges;
    m_sessionKey = key;
    // The client learns the key from this very reply, so the reply must still go out under the old
    // one; switching at once would leave it unreadable.
    m_server.setCipherKeyAfterReply(key);
    return QStringLiteral("I|0|Key=") + KivT2EE::encodeKeyText(*sealed);
}

// Serves both a first login, by account (F120) and password (F134), and a relogin, marked by a
// token in F1248. Every refusal returns before any session state changes, so a failed attempt
// leaves the current session and its token in force.
QString TradeSessionPeer::login(const TradeRequest& request)
{
    const auto found = m_accounts.find(request.fields.value(QStringLiteral("F120")));
    if (found == m_accounts.end())
        return QStringLiteral("F|-410|账号不存在");
    const TradeAccount& account = found->second;
    const QString token = request.fields.value(QStringLiteral("F1248"));
    // Presence of the field decides, not its content: an empty token still counts as a relogin and
    // is refused below, rather than falling through to a first login.
    const bool relogin = request.fields.contains(QStringLiteral("F1248"));
    if (relogin) {
        // The token must be the last one given and belong to the account now logged in. As each
        // success draws a new token, one token serves for one relogin.
        if (token.isEmpty() || token != m_token || found->first != m_current)
            return QStringLiteral("F|-411|重新登录失败,请重新登录");
        // On a relogin the token is the proof, and the password counts only with checking switched
        // on; a first login always compares it.
        if (m_checkPasswords && request.fields.value(QStringLiteral("F134")) != account.password)
            return QStringLiteral("F|-420|交易密码错误");
        ++m_relogins;
    } else {
        if (request.fields.value(QStringLiteral("F134")) != account.password)
            return QStringLiteral("F|-420|交易密码错误");
        ++m_logins;
    }
    m_current = account.account;
    m_sessionLost = false;
    m_freshSession = true;
    m_token = randomText(12);
    // Every login, a relogin by token too, opens a session of its own; the one before is no longer known.
    m_session = ++m_nextSession;
    // From here the server's replies carry the new number, the same one the gate compares requests
    // with; the two must change together or the gate would refuse a client that follows the
    // replies.
    m_server.setSessionId(m_session);
    const QList<QPair<qint32, QString>> columns = {
        {120, QStringLiteral("资金账号")}, {121, QStringLiteral("基金账号")}, {122, QStringLiteral("客户姓名")},
        {110, QStringLiteral("委托方式")}, {125, QStringLiteral("账号类别")}, {220, QStringLiteral("客户权限")},
        {221, QStringLiteral("权限名称")}, {1212, QStringLiteral("营业部")},   {1248, QStringLiteral("会话")},
        {500, QStringLiteral("期货账户")}, {580, QStringLiteral("港股通账户")}};
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    QList<QStringList> rows = {{account.account, account.account, account.name, account.wtfs, QStringLiteral("8"),
                                QStringLiteral("1"), QStringLiteral("普通"), account.branch, m_token,
                                flag(account.futures), flag(account.hongKong)}};
    // Further fund accounts fill only the first of the eleven columns; the empty cells keep the
    // row as long as the heads. The sample account yields three rows, its own and two further
    // ones, the first of which repeats its number.
    for (const QString& further : account.furtherFundAccounts)
        rows.append({further, QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(),
                     QString(), QString()});
    return tradeTable(columns, rows);
}

QString TradeSessionPeer::holders(const TradeRequest&)
{
    const TradeAccount* account = loggedIn();
    if (!account)
        return notLoggedIn();
    const QList<QPair<qint32, QString>> columns = {
        {123, QStringLiteral("股东代码")}, {124, QStringLiteral("股东名称")}, {125, QStringLiteral("账号类别")},
        {121, QStringLiteral("资金账号")}, {173, QStringLiteral("席位代码")}, {1217, QStringLiteral("备注")}};
    QList<QStringList> rows;
    for (const TradeHolder& holder : account->holders)
        rows.append({holder.code, holder.name, QString::number(holder.market), holder.fundAccount, holder.seat,
                     holder.memo});
    return tradeTable(columns, rows);
}

// Works on a copy, so market prices never reach the stored books. Without a price source, or for a
// code without a price, the stored value and profit stand.
QList<TradePosition> TradeSessionPeer::valuedPositions(const TradeAccount& account) const
{
    QList<TradePosition> valued = account.positions;
    if (!marketPrice)
        return valued;
    for (TradePosition& p : valued) {
        const std::optional<double> price = marketPrice(p.code);
        // Written as a negated comparison so that a price that is not a number is skipped too,
        // along with zero and negative ones.
        if (!price || !(*price > 0))
            continue;
        // Value less profit is what the shares cost, and that stays fixed while the price moves.
        // With 1000 shares at value 12000.00 and profit 500.00 the cost is 11500; at a price of
        // 12.50 the value becomes 12500.00 and the profit 1000.00.
        const double cost = p.value.toDouble() - p.profit.toDouble();
        const double value = *price * p.quantity.toDouble();
        p.value = tradeMoney(value);
        p.profit = tradeMoney(value - cost);
    }
    return valued;
}

// One row per currency. A waiting buy shows as frozen and is missing from available, yet stays in
// the balance until it deals: after a buy of 100 at 10.00 from 100000.00, available reads
// 99000.00, frozen 1000.00 and balance still 100000.00.
QString TradeSessionPeer::funds(const TradeRequest&)
{
    const TradeAccount* account = loggedIn();
    if (!account)
        return notLoggedIn();
    const QList<QPair<qint32, QString>> columns = {
        {132, QStringLiteral("币种")},     {300, QStringLiteral("余额")},     {301, QStringLiteral("可用")},
        {302, QStringLiteral("可取")},     {161, QStringLiteral("冻结")},     {280, QStringLiteral("在途")},
        {310, QStringLiteral("总资产")},   {1286, QStringLiteral("定位串")}, {1289, QStringLiteral("总数")}};
    // What the waiting buys hold in the currency of their holder, who pays, and the positions at the market's prices
    // in the currency each is held in.
    std::map<qint32, double> frozen, marketValue;
    // Must add up the same per-share hold that order took and recordCancel gives back, hence
    // heldBy and not the order's price.
    for (const TradeOrder& o : account->orders)
        if (o.side == QStringLiteral("0") && o.status == QString::fromUtf8(kOpen))
            frozen[currencyOfHolder(*account, o.holder)] += heldBy(o) * o.quantity.toDouble();
    for (const TradePosition& p : valuedPositions(*account))
        marketValue[ClientInfo::GetBzFromZhlb(p.category)] += p.value.toDouble();
    QList<QStringList> rows;
    // Looking up a currency that has no waiting buy or position creates an entry of zero, so such
    // rows need no special case. The total adds market value to the full balance, frozen cash
    // included.
    for (const TradeFunds& funds : account->funds) {
        const double balance = funds.balance.toDouble();
        rows.append({QString::number(funds.currency), funds.balance, funds.available, funds.available,
                     tradeMoney(frozen[funds.currency]), QStringLiteral("0"),
                     tradeMoney(balance + marketValue[funds.currency]), QString(),
                     QString::number(account->funds.size())});
    }
    return tradeTable(columns, rows);
}

QString TradeSessionPeer::positions(const TradeRequest&)
{
    const TradeAccount* account = loggedIn();
    if (!account)
        return notLoggedIn();
    const QList<QPair<qint32, QString>> columns = {
        {140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")}, {200, QStringLiteral("证券数量")},
        {201, QStringLiteral("可卖数量")}, {205, QStringLiteral("参考市值")}, {204, QStringLiteral("浮动盈亏")},
        {123, QStringLiteral("股东代码")}, {125, QStringLiteral("账号类别")}, {121, QStringLiteral("资金账号")},
        {1286, QStringLiteral("定位串")}};
    QList<QStringList> rows;
    // The row count is read before the row is appended, so the locators run P1, P2 and so on.
    for (const TradePosition& p : valuedPositions(*account))
        rows.append({p.code, p.name, p.quantity, p.available, p.value, p.profit, p.holder,
                     QString::number(p.category), account->account, QStringLiteral("P%1").arg(rows.size() + 1)});
    return tradeTable(columns, rows);
}

// orderRow fills these sixteen columns by position, so a change here needs the same change there.
QList<QPair<qint32, QString>> TradeSessionPeer::orderColumns()
{
    // The status stands at the fourteenth shown column (field 130 and the market are not shown).
    return {{146, QStringLiteral("委托编号")}, {140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")},
            {130, QStringLiteral("买卖标志")}, {145, QStringLiteral("委托价格")}, {131, QStringLiteral("买卖")},
            {144, QStringLiteral("委托数量")}, {100, QStringLiteral("市场")},     {142, QStringLiteral("委托日期")},
            {143, QStringLiteral("委托时间")}, {123, QStringLiteral("股东代码")}, {121, QStringLiteral("资金账号")},
            {152, QStringLiteral("成交数量")}, {153, QStringLiteral("成交价格")}, {162, QStringLiteral("撤单数量")},
            {147, QStringLiteral("状态说明")}};
}

// Keeps a placeholder from being shown as a price. A market order sent with 1.00 in its price
// field lists 0.00 while it waits or once cancelled, and 12.03 after dealing at 12.03; an order
// without a placeholder lists its own price throughout.
QString TradeSessionPeer::listedPrice(const TradeOrder& o, const QString& dealtAt)
{
    if (!o.placeholderPrice)
        return o.price;
    return o.status == QString::fromUtf8(kFilled) && !dealtAt.isEmpty() ? dealtAt : tradeMoney(0);
}

// An order deals or is cancelled whole, so the dealt and cancelled quantities are either the full
// quantity or 0. When no deal record gives a price, a filled order falls back on its own.
QStringList TradeSessionPeer::orderRow(const TradeOrder& o, const QString& fundAccount, const QString& dealtAt)
{
    const bool filled = o.status == QString::fromUtf8(kFilled);
    const bool cancelled = o.status == QString::fromUtf8(kCancelled);
    return {o.number,  o.code,          o.name,     o.side,
            listedPrice(o, dealtAt),    o.sideName, o.quantity, QStringLiteral("1"),
            o.date,    o.time,          o.holder,   fundAccount,
            filled ? o.quantity : QStringLiteral("0"),
            filled ? (dealtAt.isEmpty() ? o.price : dealtAt) : QStringLiteral("0.00"),
            cancelled ? o.quantity : QStringLiteral("0"), o.status};
}

// The status test matters because a cancel is also kept among the deals under its order's number.
// An empty result means that no fill is recorded.
QString TradeSessionPeer::dealtAt(const TradeAccount& account, const QString& number)
{
    for (const TradeOrder& d : account.deals)
        if (d.number == number && d.status == QString::fromUtf8(kFilled))
            return d.price;
    return QString();
}

QList<QPair<qint32, QString>> TradeSessionPeer::dealColumns()
{
    return {{146, QStringLiteral("委托编号")}, {140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")},
            {130, QStringLiteral("买卖标志")}, {145, QStringLiteral("成交价格")}, {131, QStringLiteral("买卖")},
            {144, QStringLiteral("成交数量")}, {100, QStringLiteral("市场")},     {142, QStringLiteral("日期")},
            {143, QStringLiteral("时间")}};
}

// Ten cells in the order of dealColumns. The price is the dealt one for a fill, since deal
// overwrites it in the record.
QStringList TradeSessionPeer::dealRow(const TradeOrder& o)
{
    return {o.number, o.code, o.name, o.side, o.price, o.sideName, o.quantity, QStringLiteral("1"), o.date, o.time};
}

// Serves both lists, orders for 1102 and deals for 1108. The gate has already dealt what the
// market would take, so a fill made at this request appears in either list.
QString TradeSessionPeer::orders(const TradeRequest&, bool deals)
{
    const TradeAccount* account = loggedIn();
    if (!account)
        return notLoggedIn();
    QList<QStringList> rows;
    for (const TradeOrder& o : deals ? account->deals : account->orders)
        rows.append(deals ? dealRow(o) : orderRow(o, account->account, dealtAt(*account, o.number)));
    return tradeTable(deals ? dealColumns() : orderColumns(), rows);
}

QString TradeSessionPeer::banks(const TradeRequest&)
{
    const TradeAccount* account = loggedIn();
    if (!account)
        return notLoggedIn();
    const QList<QPair<qint32, QString>> columns = {
        {1101, QStringLiteral("银行代码")}, {1102, QStringLiteral("银行名称")}, {1103, QStringLiteral("银行账号")},
        {132, QStringLiteral("币种")},      {121, QStringLiteral("资金账号")},  {1120, QStringLiteral("转入密码")},
        {1121, QStringLiteral("转出密码")}, {1123, QStringLiteral("查询密码")}};
    QList<QStringList> rows;
    // A bank without a fund account of its own is listed under the customer's: in the sample the
    // first shows 12345678 and the second 12345679.
    for (const TradeBank& b : account->banks)
        rows.append({b.code, b.name, b.account, QString::number(b.currency),
                     b.fundAccount.isEmpty() ? account->account : b.fundAccount, QStringLiteral("1"),
                     QStringLiteral("2"), QStringLiteral("0")});
    return tradeTable(columns, rows);
}

// The trade password comes as F134 and F136 (old and new), the fund password as F135 and F137. The
// session stays open after a change, but with checking on, requests that carry F134 must have the
// new trade password from then on.
QString TradeSessionPeer::changePassword(const TradeRequest& request, bool trade)
{
    const auto found = m_accounts.find(m_current);
    if (found == m_accounts.end())
        return notLoggedIn();
    // A reference into the stored account, so the assignment below changes the password that login
    // and the gate compare with.
    QString& kept = trade ? found->second.password : found->second.fundPassword;
    const QString oldPassword = request.fields.value(trade ? QStringLiteral("F134") : QStringLiteral("F135"));
    const QString newPassword = request.fields.value(trade ? QStringLiteral("F136") : QStringLiteral("F137"));
    if (oldPassword != kept)
        return trade ? QStringLiteral("F|-420|交易密码错误") : QStringLiteral("F|-421|资金密码错误");
    if (newPassword.isEmpty())
        return QStringLiteral("F|-422|新密码不能为空");
    kept = newPassword;
    ++m_passwordChanges;
    return tradeTable({{149, QStringLiteral("信息")}}, {{QStringLiteral("修改成功")}});
}

// Validates the request, asks the market whether it deals at once, reserves cash or shares, and
// only then numbers and books the order. A refusal returns before anything is reserved or counted,
// so the books stay as they were.
QString TradeSessionPeer::order(const TradeRequest& request)
{
    const auto found = m_accounts.find(m_current);
    if (found == m_accounts.end())
        return notLoggedIn();
    TradeAccount& account = found->second;
    const QString code = request.fields.value(QStringLiteral("F140"));
    const qint32 flag = request.fields.value(QStringLiteral("F130")).toInt();
    const bool market = flag == 67 || flag == 68;
    const bool buy = flag == 0 || flag == 67 || flag == kAfterHoursBuy;
    bool priced = false;
    const double price = request.fields.value(QStringLiteral("F145")).toDouble(&priced);
    // Handled before the quantity is read: here F144 is an amount of money, and one such as 100.50
    // would read as 0 when taken as a whole number.
    if (flag == kCashRepayment)
        return repay(account, request.fields.value(QStringLiteral("F144")).toDouble());
    // A quantity that is missing, fractional or not a number reads as 0 and so meets the refusal
    // below.
    const qint64 quantity = request.fields.value(QStringLiteral("F144")).toLongLong();
    if (code.size() != 6 || quantity <= 0)
        return QStringLiteral("F|-50|委托数量错误");
    // Only a plain buy or sale meets the market's book; the other kinds (a collateral transfer, the credit and the
    // after-hours ones) are no deal at the book's price and wait as accepted.
    const bool plain = flag == 0 || flag == 1 || market;
    // A limit order names a price it may deal at.
    if (plain && !market && !(priced && std::isfinite(price) && price > 0))
        return QStringLiteral("F|-55|委托价格错误");
    // Both limits are allowed prices: with 10.80 and 13.20, an order at 13.20 passes and one at
    // 13.21 is refused. Orders at the market's price are exempt, as their price field is not a
    // price to deal at.
    if (const auto limits = m_limits.find(code); !market && limits != m_limits.end() &&
                                                 (price < limits->second.first || price > limits->second.second))
        return QStringLiteral("F|-53|委托价格超出涨跌停限制");
    const std::optional<double> dealt = plain && dealPrice ? dealPrice(code, buy, price, market) : std::nullopt;
    // Only looks at the next number; countNumber uses it up further down, after the funds or
    // shares have been found sufficient, so a refused order leaves no gap.
    const QString number = nextNumber();
    double held = 0;
    if (buy) {
        TradeFunds* funds = fundsOfHolder(account, request.fields.value(QStringLiteral("F123")));
        // A buy that deals costs its deal; one that waits holds what it may cost: its price, or at the market's
        // price what the book asks now (its price field carries a placeholder or the STAR market's protection), as
        // its maximum was reckoned.
        const std::optional<double> asked = !dealt && market ? marketBuyPrice(code) : std::nullopt;
        held = asked ? *asked : heldPrice(price);
        // A buy of 100 limited to 12.00 takes 1190 from the available cash if it deals at once at
        // 11.90, and 1200 if it has to wait.
        const double cost = (dealt ? *dealt : held) * double(quantity);
        if (!funds || funds->available.toDouble() < cost)
            return QStringLiteral("F|-51|可用资金不足");
        // Only the available cash falls here; the balance follows when the order deals.
        funds->available = tradeMoney(funds->available.toDouble() - cost);
    } else {
        // A sale reserves shares in the same way: the sellable quantity falls now, the quantity
        // held only at the deal, so the same shares cannot be offered twice.
        TradePosition* held = positionIn(account, code);
        if (!held || held->available.toLongLong() < quantity)
            return QStringLiteral("F|-52|可卖数量不足");
        held->available = QString::number(held->available.toLongLong() - quantity);
    }
    countNumber();
    // The position's name is a fallback; a first purchase with no name source is booked with an
    // empty name.
    QString name = securityName ? securityName(code) : QString();
    if (const TradePosition* held = positionIn(account, code); name.isEmpty() && held)
        name = held->name;
    const QDateTime now = clock();
    account.orders.append({number, code, name, buy ? QStringLiteral("0") : QStringLiteral("1"),
                           buy ? QStringLiteral("买入") : QStringLiteral("卖出"),
                           request.fields.value(QStringLiteral("F145")), QString::number(quantity),
                           now.toString(QStringLiteral("yyyyMMdd")), request.fields.value(QStringLiteral("F123")),
                           QString::fromUtf8(kOpen), now.toString(QStringLiteral("HH:mm:ss"))});
    account.orders.last().afterHours = flag == kAfterHoursBuy || flag == kAfterHoursSell;
    // Decides whether dealWaiting will try this order again; the kinds that do not meet the book
    // remain as accepted.
    account.orders.last().meetsBook = plain;
    account.orders.last().atMarket = market;
    account.orders.last().placeholderPrice = market && request.funcId() == 202;
    // Kept per share so that a later deal or cancel releases exactly what was taken, even if the
    // market's ask has moved since. It is 0 for a sale, which holds shares instead.
    account.orders.last().held = held;
    // Done once the order is in the list, so that the listed entry itself turns filled. deal
    // appends to the deals and not to the orders, so the reference stays valid. The onOrder
    // callback after it thus sees the final status.
    if (dealt)
        deal(account, account.orders.last(), *dealt);
    if (onOrder)
        onOrder(account.orders.last(), request);
    return tradeTable({{146, QStringLiteral("合同号")}}, {{number}});
}

// Asks what a buy at the market's price would deal at, then falls back on the book's ask. With
// neither, the result is empty and order holds by the price field instead.
std::optional<double> TradeSessionPeer::marketBuyPrice(const QString& code) const
{
    if (dealPrice)
        if (const std::optional<double> dealt = dealPrice(code, true, 0, true))
            return dealt;
    return bookAsk ? bookAsk(code) : std::nullopt;
}

// Books a complete fill. The caller must already have taken a buy's cost from the available cash,
// or a sale's shares from the sellable quantity; this method moves the balance, the quantity and,
// for a sale, the takings.
void TradeSessionPeer::deal(TradeAccount& account, TradeOrder& order, double price)
{
    const qint64 quantity = order.quantity.toLongLong();
    const double amount = price * double(quantity);
    const bool buy = order.side == QStringLiteral("0");
    // Set before the copy is made, so the deal record reads filled as well; dealtAt searches for
    // that status.
    order.status = QString::fromUtf8(kFilled);
    TradeOrder made = order;
    made.price = tradeMoney(price);
    // Stamped with the moment it deals: an order that waited over a night deals on a later day than it was taken.
    const QDateTime dealt = clock();
    made.date = dealt.toString(QStringLiteral("yyyyMMdd"));
    made.time = dealt.toString(QStringLiteral("HH:mm:ss"));
    account.deals.append(made);

    TradeFunds* funds = fundsOfHolder(account, order.holder);
    TradePosition* held = positionIn(account, order.code);
    if (buy) {
        // The cash becomes shares: the balance pays, the position grows. Shares bought today sell from tomorrow.
        if (funds)
            funds->balance = tradeMoney(funds->balance.toDouble() - amount);
        // For a code not yet held, the market comes from the order's holder; the leading 6 of the
        // code decides only when the account does not list that holder.
        if (!held) {
            qint32 category = order.code.startsWith(QLatin1Char('6')) ? 1 : 0;
            for (const TradeHolder& holder : account.holders)
                category = holder.code == order.holder ? holder.market : category;
            account.positions.append({order.code, order.name, order.holder, category, QStringLiteral("0"),
                                      QStringLiteral("0"), tradeMoney(0), tradeMoney(0)});
            // The new entry has to be looked up in the list, as the pointer was null until now.
            held = &account.positions.last();
        }
        // The sellable quantity is left alone on purpose. The value grows by the amount paid and
        // the profit does not, so value less profit, which valuedPositions uses as cost, rises by
        // just that amount.
        held->quantity = QString::number(held->quantity.toLongLong() + quantity);
        held->value = tradeMoney(held->value.toDouble() + amount);
        return;
    }
    // The shares sold leave the position (its value and profit in proportion), the takings join the funds.
    if (funds) {
        // A sale's takings can be spent at once: they raise balance and available alike.
        funds->balance = tradeMoney(funds->balance.toDouble() + amount);
        funds->available = tradeMoney(funds->available.toDouble() + amount);
    }
    if (!held)
        return;
    const qint64 before = held->quantity.toLongLong();
    // Stops at zero if the position has shrunk below the quantity sold. The zero case returns
    // below, which also keeps the later division from having zero as its divisor.
    const qint64 after = std::max<qint64>(0, before - quantity);
    if (after == 0) {
        // The pointer's distance from the start of the list is the index to remove. After this the
        // pointer is stale, so the method must return without using it.
        account.positions.removeAt(held - account.positions.data());
        return;
    }
    // Selling 200 of 2000 shares keeps 0.9: a value of 16000.00 becomes 14400.00 and a profit of
    // -300.00 becomes -270.00.
    const double kept = double(after) / double(before);
    held->quantity = QString::number(after);
    held->value = tradeMoney(held->value.toDouble() * kept);
    held->profit = tradeMoney(held->profit.toDouble() * kept);
}

// Run by the gate for a request it lets through, so waiting orders deal when the client next asks
// for something and not on a timer. Without a login or a price source nothing happens.
void TradeSessionPeer::dealWaiting()
{
    TradeAccount* account = loggedInAccount();
    if (!account || !dealPrice)
        return;
    // deal changes the deals, positions and funds but leaves the length of the orders list alone,
    // so looping over it by reference holds up.
    for (TradeOrder& o : account->orders) {
        if (!o.meetsBook || o.status != QString::fromUtf8(kOpen))
            continue;
        const bool buy = o.side == QStringLiteral("0");
        const double price = o.price.toDouble();
        const std::optional<double> dealt = dealPrice(o.code, buy, price, o.atMarket);
        if (!dealt)
            continue;
        // A sale needs no such step, as its shares were set aside when the order was taken.
        if (buy) {
            // The buy pays its deal from what it held; one at the market's price that held less than the deal
            // costs, more than the funds have, keeps waiting.
            TradeFunds* funds = fundsOfHolder(*account, o.holder);
            const double quantity = o.quantity.toDouble();
            const double available = funds ? funds->available.toDouble() + heldBy(o) * quantity : 0;
            if (!funds || available < *dealt * quantity)
                continue;
            // The hold is released and the true cost taken in one step: a buy of 100 held at 12.00
            // that deals at 11.90 releases 1200, pays 1190 and leaves 10.00 more available than
            // before.
            funds->available = tradeMoney(available - *dealt * quantity);
        }
        deal(*account, o, *dealt);
    }
}

// Cancels an open order of the current account and returns whether it did. False means nobody is
// logged in, the number is unknown or the order is no longer open, and then nothing has changed.
bool TradeSessionPeer::recordCancel(const QString& number)
{
    const auto found = m_accounts.find(m_current);
    if (found == m_accounts.end())
        return false;
    TradeAccount& account = found->second;
    for (TradeOrder& o : account.orders) {
        // Requiring the open status keeps a repeated cancel from giving the cash or shares back a
        // second time.
        if (o.number != number || o.status != QString::fromUtf8(kOpen))
            continue;
        // The order itself now reads cancelled; the day's deals carry the cancel as a record of its own.
        o.status = QString::fromUtf8(kCancelled);
        const bool buy = o.side == QStringLiteral("0");
        const qint64 quantity = o.quantity.toLongLong();
        // Gives back the per-share hold times the quantity, the same sum order took: a waiting buy
        // of 100 held at 12.00 returns 1200.00. The balance is untouched, since it had not paid
        // yet.
        if (TradeFunds* funds = fundsOfHolder(account, o.holder); buy && funds)
            funds->available = tradeMoney(funds->available.toDouble() + heldBy(o) * double(quantity));
        if (TradePosition* held = positionIn(account, o.code); !buy && held)
            held->available = QString::number(held->available.toLongLong() + quantity);
        // Copied after the status change, so the record reads cancelled and dealtAt does not take
        // it for a fill. The order in the list keeps its own time, while the copy gets the time of
        // the cancel.
        TradeOrder cancel = o;
        cancel.sideName = buy ? QStringLiteral("撤买") : QStringLiteral("撤卖");
        // Listed at the order's own price: a market order's placeholder is none.
        cancel.price = listedPrice(o);
        const QDateTime now = clock();
        cancel.date = now.toString(QStringLiteral("yyyyMMdd"));
        cancel.time = now.toString(QStringLiteral("HH:mm:ss"));
        account.deals.append(cancel);
        return true;
    }
    return false;
}

// Pays from the renminbi funds (currency 0) and draws a contract number from the same sequence as
// the orders, without entering an order in the day's book.
QString TradeSessionPeer::repay(TradeAccount& account, double amount)
{
    TradeFunds* rmb = fundsIn(account, 0);
    // The negated comparison also refuses an amount that is not a number, besides zero and
    // negative ones.
    if (!(amount > 0))
        return QStringLiteral("F|-54|还款金额错误");
    if (!rmb || rmb->available.toDouble() < amount)
        return QStringLiteral("F|-51|可用资金不足");
    rmb->available = tradeMoney(rmb->available.toDouble() - amount);
    const QString number = nextNumber();
    countNumber();
    return tradeTable({{146, QStringLiteral("合同号")}}, {{number}});
}

// Takes the exchange's local time and moves it back by the turn of the day, so that a new day of
// numbers starts at that time and not at midnight. With a turn at 06:00, 05:59 still counts to the
// day before and 06:00 opens the new one.
QDate TradeSessionPeer::numberDay() const
{
    return clock().toOffsetFromUtc(kExchangeUtcOffset).addSecs(-m_dayTurn.msecsSinceStartOfDay() / 1000).date();
}

// Counts from 1000: the first number is 1001, and after four given it is 1005. Calling it changes
// nothing, so two calls without countNumber between them return the same number.
QString TradeSessionPeer::nextNumber() const
{
    return QString::number(1000 + (m_numbersPerDay ? numbersGivenOn(numberDay()) : m_ordersAccepted) + 1);
}

// Keeps the running total and the day's count side by side whichever of them nextNumber uses. The
// first number of a new day resets the day's count to 0 before counting itself, so it ends at 1.
void TradeSessionPeer::countNumber()
{
    ++m_ordersAccepted;
    if (const QDate day = numberDay(); day != m_numberDay) {
        m_numberDay = day;
        m_numbersThatDay = 0;
    }
    ++m_numbersThatDay;
}

// Builds three tables from one product list, a row per product in each: companies for 542, the
// customer's fund accounts for 540, and the products themselves otherwise.
QString TradeSessionPeer::fundLists(const TradeRequest&, qint32 funcId)
{
    const TradeAccount* account = loggedIn();
    if (!account)
        return notLoggedIn();
    QList<QStringList> rows;
    if (funcId == 542) {
        for (const TradeFundProduct& f : account->fundProducts)
            rows.append({f.company, f.companyName});
        return tradeTable({{426, QStringLiteral("公司代码")}, {401, QStringLiteral("公司名称")}}, rows);
    }
    if (funcId == 540) {
        // The fund account number is made up from the company's code, so company 98 gives J98.
        for (const TradeFundProduct& f : account->fundProducts)
            rows.append({f.company, f.companyName, QStringLiteral("J") + f.company, account->name});
        return tradeTable({{426, QStringLiteral("公司代码")}, {401, QStringLiteral("公司名称")},
                           {417, QStringLiteral("基金账号")}, {122, QStringLiteral("客户姓名")}},
                          rows);
    }
    // Reached for 544, the remaining number registered with this method. The net value is a fixed
    // 1.0000 for each product.
    for (const TradeFundProduct& f : account->fundProducts)
        rows.append({f.company, f.code, f.name, QString::number(f.status), QStringLiteral("1.0000")});
    return tradeTable({{426, QStringLiteral("公司代码")}, {402, QStringLiteral("基金代码")},
                       {403, QStringLiteral("基金名称")}, {425, QStringLiteral("状态")}, {406, QStringLiteral("净值")}},
                      rows);
}

} // namespace peers
