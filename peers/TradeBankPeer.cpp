/*
 * Answers the loopback server's bank requests for the account logged in at the session peer. Every
 * handler checks the login before anything else and returns either a refusal text or a table. A
 * bank transfer changes two places: the bank balance in cents here, and the balance and available
 * texts in the session's account. Transfers, moves between fund accounts and consolidations all
 * pass through record, which gives out the serial and appends to the one list that the records
 * query sends back. The clock and the day come from the session peer.
 */
#include "peers/TradeBankPeer.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace peers {
namespace {

constexpr qint64 kDefaultBankCents = 1000000;

QString notLoggedIn()
{
    return QStringLiteral("F|-103|未登录");
}

// A field the request lacks reads as an empty text, so callers compare it like any other value and
// need no separate test.
QString field(const TradeRequest& request, const char* name)
{
    return request.fields.value(QString::fromLatin1(name));
}

// An amount of the account's funds moved by cents, written with the places it had (two at least: the dollar funds
// keep their three).
QString moved(const QString& amount, qint64 cents)
{
    // For "100.000" moved by -250 cents the point is at 3 of 7 characters, which leaves three
    // places and gives "97.500". A text without a point gets two.
    const qsizetype point = amount.indexOf(QLatin1Char('.'));
    const int places = point < 0 ? 2 : std::max(2, int(amount.size() - point - 1));
    return QString::number(amount.toDouble() + double(cents) / 100, 'f', places);
}

} // namespace

// The handlers capture this, so the object must stay where it is for as long as the server can
// call them.
TradeBankPeer::TradeBankPeer(TradeServer& server, TradeSessionPeer& sessions)
    : m_server(server), m_sessions(sessions)
{
    m_server.setHandler(900, [this](const TradeRequest& r) { return transfer(r); });
    m_server.setHandler(904, [this](const TradeRequest& r) { return balance(r); });
    m_server.setHandler(948, [this](const TradeRequest& r) { return serialBalance(r); });
    m_server.setHandler(132, [this](const TradeRequest& r) { return multiAccount(r, true); });
    m_server.setHandler(134, [this](const TradeRequest& r) { return multiAccount(r, false); });
    // The query grid asks for the transfer records under 902, the bank view under 1176.
    for (const qint32 funcId : {1176, 902})
        m_server.setHandler(funcId, [this](const TradeRequest& r) { return records(r); });
}

qint64 TradeBankPeer::parseCents(const QString& text)
{
    // Signs, spaces, a bare point or a third decimal fail the match. The limit of twelve digits
    // keeps the cents far inside qint64.
    static const QRegularExpression amount(QStringLiteral("^(\\d{1,12})(?:\\.(\\d{1,2}))?$"));
    const QRegularExpressionMatch match = amount.match(text);
    if (!match.hasMatch())
        return -1;
    // The decimals are padded on the right: "12.5" gives 1200 + 50 = 1250, where reading the 5
    // alone would give 1205. Zero matches the pattern but is refused here.
    const qint64 cents = match.captured(1).toLongLong() * 100 + match.captured(2).leftJustified(2, QLatin1Char('0')).toLongLong();
    return cents > 0 ? cents : -1;
}

QString TradeBankPeer::centsText(qint64 cents)
{
    return QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
}

// Null stands both for no login and for an unknown code, so callers test the login first to send
// the right refusal. The pointer leads into the account's own bank list.
const TradeBank* TradeBankPeer::bankOf(const QString& code) const
{
    const TradeAccount* account = m_sessions.loggedIn();
    if (!account)
        return nullptr;
    for (const TradeBank& bank : account->banks)
        if (bank.code == code)
            return &bank;
    return nullptr;
}

// The first use of a code stores the default balance; one already in bankCents is left as it is.
// The reference stays good when other banks are added, because a std::map does not move its
// entries.
qint64& TradeBankPeer::bankBalance(const QString& code)
{
    return bankCents.try_emplace(code, kDefaultBankCents).first->second;
}

// Sets refusal whenever it returns null, so a caller can send that text as it stands.
const TradeBank* TradeBankPeer::requestedBank(const TradeRequest& request, QString& refusal) const
{
    if (!m_sessions.loggedIn()) {
        refusal = notLoggedIn();
        return nullptr;
    }
    const TradeBank* bank = bankOf(field(request, "F1101"));
    if (!bank || bank->account != field(request, "F1103")) {
        refusal = QStringLiteral("F|-501|银行账号不存在");
        return nullptr;
    }
    return bank;
}

QString TradeBankPeer::record(const QString& bankCode, qint32 direction, qint64 cents, qint32 currency)
{
    const QDate day = m_sessions.numberDay();
    // The first record also enters here, since m_serialDay starts as a null date.
    if (day != m_serialDay) {
        m_serialDay = day;
        m_serialsThatDay = 0;
    }
    ++m_serialsThatDay;
    // Both counters advance in either mode, so serialsPerDay can be switched at any time. If the
    // third record is the first of a new day, it gets YH000001 with the switch on and YH000003
    // with it off.
    const qint32 number = serialsPerDay ? m_serialsThatDay : m_nextSerial;
    ++m_nextSerial;
    const QString serial = QStringLiteral("YH%1").arg(number, 6, 10, QLatin1Char('0'));
    m_transfers.append({serial, bankCode, direction, cents, currency});
    return serial;
}

// All checks come before the first change, so a refused transfer moves no money on either side and
// takes no serial.
QString TradeBankPeer::transfer(const TradeRequest& request)
{
    QString refusal;
    const TradeBank* bank = requestedBank(request, refusal);
    if (!bank)
        return refusal;
    TradeAccount& account = *m_sessions.loggedInAccount();
    // Only "0" means into the securities; any other value, or none, is a transfer out and is
    // checked against the bank password.
    const bool intoSecurities = field(request, "F1108") == QLatin1String("0");
    if (intoSecurities && field(request, "F135") != account.fundPassword)
        return QStringLiteral("F|-502|资金密码错误");
    if (!intoSecurities && field(request, "F1104") != bankPassword)
        return QStringLiteral("F|-503|银行密码错误");
    const qint64 cents = parseCents(field(request, "F1107"));
    if (cents < 0)
        return QStringLiteral("F|-504|转账金额无效");
    // The money is the bank's currency on both sides.
    TradeFunds* funds = nullptr;
    for (TradeFunds& f : account.funds)
        funds = f.currency == bank->currency ? &f : funds;
    if (!funds)
        return QStringLiteral("F|-509|无此币种资金");
    qint64& bankSide = bankBalance(bank->code);
    if (intoSecurities && bankSide < cents)
        return QStringLiteral("F|-505|银行余额不足");
    // Out of the securities goes only what is free: not what a waiting buy holds.
    if (!intoSecurities && std::llround(funds->available.toDouble() * 100) < cents)
        return QStringLiteral("F|-506|可取资金不足");
    // One signed amount drives both sides, so their sum stays the same: 5000 cents in take 50.00
    // from the bank and add it to the funds, and 5000 out do the reverse. The fund movement below
    // carries the same sign.
    const qint64 toFunds = intoSecurities ? cents : -cents;
    bankSide -= toFunds;
    funds->balance = moved(funds->balance, toFunds);
    funds->available = moved(funds->available, toFunds);
    const QString serial = record(bank->code, intoSecurities ? 0 : 1, cents, bank->currency);
    // The fund flow holds every movement of the funds, a transfer's too.
    const QDateTime now = m_sessions.clock();
    account.fundMovements.append({now.toString(QStringLiteral("yyyyMMdd")), now.toString(QStringLiteral("HH:mm:ss")),
                                  intoSecurities ? QStringLiteral("银行转证券") : QStringLiteral("证券转银行"),
                                  bank->currency, double(toFunds) / 100});
    return tradeTable({{1106, QStringLiteral("流水号")}, {149, QStringLiteral("信息")}},
                      {{serial, QStringLiteral("转账成功")}});
}

QString TradeBankPeer::balance(const TradeRequest& request)
{
    QString refusal;
    const TradeBank* bank = requestedBank(request, refusal);
    if (!bank)
        return refusal;
    // Asking for a balance is enough to create the bank's default entry.
    const QString amount = centsText(bankBalance(bank->code));
    // A query by serial number also says whether the bank has answered (113: 0 done).
    if (request.fields.contains(QStringLiteral("F1106")))
        return tradeTable({{113, QStringLiteral("状态")}, {1109, QStringLiteral("银行余额")}},
                          {{QStringLiteral("0"), amount}});
    // The server escapes its line breaks in messages.
    return tradeTable({{1109, QStringLiteral("银行余额")}, {149, QStringLiteral("信息")}},
                      {{amount, QStringLiteral("查询成功\\r\\n余额以银行为准")}});
}

// Finds the bank by code alone; unlike balance, it does not compare the bank account number.
QString TradeBankPeer::serialBalance(const TradeRequest& request)
{
    if (!m_sessions.loggedIn())
        return notLoggedIn();
    const TradeBank* bank = bankOf(field(request, "F1101"));
    if (!bank)
        return QStringLiteral("F|-501|银行账号不存在");
    return tradeTable({{5549, QStringLiteral("银行余额")}}, {{centsText(bankBalance(bank->code))}});
}

QString TradeBankPeer::multiAccount(const TradeRequest& request, bool consolidation)
{
    const TradeAccount* account = m_sessions.loggedIn();
    if (!account)
        return notLoggedIn();
    const QString source = field(request, "F228");
    const QString destination = field(request, "F229");
    const auto known = [account](const QString& fundAccount) {
        return fundAccount == account->account || account->furtherFundAccounts.contains(fundAccount);
    };
    if (!known(source) || !known(destination))
        return QStringLiteral("F|-507|资金账号不存在");
    // A consolidation reads no amount and is recorded with zero cents. It is answered before the
    // test for equal accounts, so both fields may name the same one.
    if (consolidation) {
        record(QString(), 3, 0);
        return tradeTable({{149, QStringLiteral("信息")}},
                          {{QStringLiteral("资金归集成功\\r\\n归集到%1").arg(source)}});
    }
    if (source == destination)
        return QStringLiteral("F|-508|转出账号与转入账号相同");
    const qint64 cents = parseCents(field(request, "F1107"));
    if (cents < 0)
        return QStringLiteral("F|-504|转账金额无效");
    record(QString(), 2, cents);
    return tradeTable({{149, QStringLiteral("信息")}}, {{QStringLiteral("转账成功")}});
}

QString TradeBankPeer::records(const TradeRequest&)
{
    if (!m_sessions.loggedIn())
        return notLoggedIn();
    // The direction in words, as the bank view and the function tree name the kinds: the user reads the records as
    // sent.
    static const QString directions[] = {QStringLiteral("银行转证券(转入)"), QStringLiteral("证券转银行(转出)"),
                                         QStringLiteral("资金转账"), QStringLiteral("资金归集")};
    QList<QStringList> rows;
    // Rows go out in the order recorded, without paging, and each repeats the total. The locator
    // is built before its row is appended, so the first is T1. The clamp keeps a direction outside
    // 0 to 3 from reading past the four names.
    for (const TradeBankTransfer& t : m_transfers)
        rows.append({t.serial, t.bankCode, directions[std::clamp(t.direction, 0, 3)], centsText(t.cents),
                     QString::number(t.currency), QStringLiteral("T%1").arg(rows.size() + 1),
                     QString::number(m_transfers.size())});
    return tradeTable({{1106, QStringLiteral("流水号")},
                       {1101, QStringLiteral("银行代码")},
                       {1108, QStringLiteral("转账方向")},
                       {1107, QStringLiteral("转账金额")},
                       {132, QStringLiteral("币种")},
                       {1286, QStringLiteral("定位串")},
                       {1289, QStringLiteral("总数")}},
                      rows);
}

} // namespace peers
