#include "peers/TradeSessionPeer.h"

#include "client/trade/KivT2EE.h"
#include "client/wire/BodyCipherKey.h"
#include "rorezavo/randombytes.h"
#include "rorezavo/textcodec.h"
#include "security/TPKI.h"

#include <cstring>

namespace peers {
namespace {

QString randomText(int length)
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    QByteArray bytes(length, '\0');
    clibRandomBytes(bytes.data(), size_t(length));
    QString text;
    for (const char b : bytes)
        text += QLatin1Char(alphabet[static_cast<unsigned char>(b) % (sizeof alphabet - 1)]);
    return text;
}

} // namespace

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

TradeSessionPeer::TradeSessionPeer(TradeServer& server, qint32 keyBits) : m_server(server), m_keyBits(keyBits)
{
    tagPUBLICKEY pub{};
    tagPRIVATEKEY priv{};
    if (TPKI::GenerateKeys(&pub, &priv, PKITYPE_RSA, keyBits, 0) == 0) {
        m_publicRecord = QByteArray(reinterpret_cast<const char*>(pub.cbData), KivT2EE::kPublicRecordSize);
        m_privateRecord = QByteArray(reinterpret_cast<const char*>(priv.cbData), qsizetype(sizeof priv));
    }
    m_server.setPathHandler("/Session.dll?CMD=ssltouch", [this](const TradeRequest& r) { return touch(r); });
    m_server.setPathHandler("/Session.dll?CMD=sslshake", [this](const TradeRequest& r) { return shake(r); });
    m_server.setHandler(100, [this](const TradeRequest& r) { return login(r); });
    m_server.setHandler(1122, [this](const TradeRequest& r) { return holders(r); });
}

void TradeSessionPeer::addAccount(const TradeAccount& account)
{
    m_accounts[account.account] = account;
}

TradeAccount TradeSessionPeer::sampleAccount()
{
    TradeAccount account;
    account.account = QStringLiteral("12345678");
    account.password = QStringLiteral("135790");
    account.name = QStringLiteral("张三");
    account.branch = QStringLiteral("22");
    account.furtherFundAccounts = {QStringLiteral("12345679")};
    account.holders = {{QStringLiteral("0012345678"), QStringLiteral("张三"), 0, QStringLiteral("12345678"),
                        QStringLiteral("077011"), QString()},
                       {QStringLiteral("A123456789"), QStringLiteral("张三"), 1, QStringLiteral("12345678"),
                        QStringLiteral("12345"), QString()}};
    account.funds = {{0, QStringLiteral("100000.00"), QStringLiteral("80000.00"), QStringLiteral("150000.00")},
                     {1, QStringLiteral("2000.000"), QStringLiteral("1500.000"), QStringLiteral("2500.000")},
                     {2, QStringLiteral("30000.00"), QStringLiteral("30000.00"), QStringLiteral("30000.00")}};
    return account;
}

const TradeAccount* TradeSessionPeer::loggedIn() const
{
    const auto found = m_accounts.find(m_current);
    return found == m_accounts.end() ? nullptr : &found->second;
}

void TradeSessionPeer::expireSession()
{
    TradeReplyPlan plan;
    plan.text = QStringLiteral("F|423|SESSION无效");
    m_server.planReplies({plan});
}

QString TradeSessionPeer::touch(const TradeRequest&)
{
    // Every exchange starts from the default key.
    m_server.setCipherKey(bodyCipherKeyText());
    return QStringLiteral("I|0|type=%1&pkey=%2").arg(m_keyBits).arg(KivT2EE::encodeKeyText(m_publicRecord));
}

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
    QByteArray clientRecord(KivT2EE::kPublicRecordSize + 8, '\0');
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
    m_server.setCipherKeyAfterReply(key);
    return QStringLiteral("I|0|Key=") + KivT2EE::encodeKeyText(*sealed);
}

QString TradeSessionPeer::login(const TradeRequest& request)
{
    const auto found = m_accounts.find(request.fields.value(QStringLiteral("F120")));
    if (found == m_accounts.end())
        return QStringLiteral("F|-410|账号不存在");
    const TradeAccount& account = found->second;
    const QString token = request.fields.value(QStringLiteral("F1248"));
    const bool relogin = request.fields.contains(QStringLiteral("F1248"));
    if (relogin) {
        if (token.isEmpty() || token != m_token || found->first != m_current)
            return QStringLiteral("F|-411|重新登录失败,请重新登录");
        ++m_relogins;
    } else {
        if (request.fields.value(QStringLiteral("F134")) != account.password)
            return QStringLiteral("F|-420|交易密码错误");
        ++m_logins;
    }
    m_current = account.account;
    m_token = randomText(12);
    m_server.setSessionId(++m_nextSession);
    const QList<QPair<qint32, QString>> columns = {
        {120, QStringLiteral("资金账号")}, {121, QStringLiteral("基金账号")}, {122, QStringLiteral("客户姓名")},
        {110, QStringLiteral("委托方式")}, {125, QStringLiteral("账号类别")}, {220, QStringLiteral("客户权限")},
        {221, QStringLiteral("权限名称")}, {1212, QStringLiteral("营业部")},   {1248, QStringLiteral("会话")}};
    QList<QStringList> rows = {{account.account, account.account, account.name, account.wtfs, QStringLiteral("8"),
                                QStringLiteral("1"), QStringLiteral("普通"), account.branch, m_token}};
    for (const QString& further : account.furtherFundAccounts)
        rows.append({further, QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString()});
    return tradeTable(columns, rows);
}

QString TradeSessionPeer::holders(const TradeRequest&)
{
    const TradeAccount* account = loggedIn();
    if (!account)
        return QStringLiteral("F|-103|未登录");
    const QList<QPair<qint32, QString>> columns = {
        {123, QStringLiteral("股东代码")}, {124, QStringLiteral("股东名称")}, {125, QStringLiteral("账号类别")},
        {121, QStringLiteral("资金账号")}, {173, QStringLiteral("席位代码")}, {1217, QStringLiteral("备注")}};
    QList<QStringList> rows;
    for (const TradeHolder& holder : account->holders)
        rows.append({holder.code, holder.name, QString::number(holder.market), holder.fundAccount, holder.seat,
                     holder.memo});
    return tradeTable(columns, rows);
}

} // namespace peers
