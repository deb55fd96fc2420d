// Set-up of the data hub, its lookup tables and the small operations the views and socket clients call.

#include "client/protocol/EGetData.h"

#include "client/protocol/EComm.h"
#include "client/protocol/ETradeComm.h"
#include "client/protocol/HubWire.h"
#include "client/records/TextFormat.h"
#include "client/wire/BodyCipherKey.h"
#include "client/wire/ProtoCipher.h"
#include "platform/FileIO.h"
#include "platform/SystemInfo.h"
#include "platform/TextCodec.h"
#include "platform/UserFolders.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QTimer>

namespace {

// 60 distinct letters and digits in an order of our own; "O" and "l" are left out, they read like 0 and 1.
const char kPasswordAlphabet[] = "nVkQ03FrauzmiE91wPxXtGDSW86ZsbNI7LphYTKUq4BCfcoH5MygJ2edRAjv";

// The code is stored twice, under showcode and sign, and numbers stay texts like the other values.
// A command that opens no particular security leaves the last two arguments out and gets an empty
// gpcode and setcode "-1".
WizardCommand command(const char* sign, const char* gpname, const char* typeId, const char* paraOne,
                      const char* paraTwo, const char* gpcode = "", const char* setcode = "-1")
{
    const QString code = QString::fromUtf8(sign);
    return WizardCommand{{QStringLiteral("showcode"), code},
                         {QStringLiteral("gpcode"), QString::fromUtf8(gpcode)},
                         {QStringLiteral("setcode"), QString::fromUtf8(setcode)},
                         {QStringLiteral("gpname"), QString::fromUtf8(gpname)},
                         {QStringLiteral("sign"), code},
                         {QStringLiteral("typeid"), QString::fromUtf8(typeId)},
                         {QStringLiteral("paraone"), QString::fromUtf8(paraOne)},
                         {QStringLiteral("paratwo"), QString::fromUtf8(paraTwo)}};
}

// The full-width hyphen-minus of the trade and period commands: the wizard reads it as 0, not -1.
const char kWideMinusOne[] = "\xef\xbc\x8d" "1";

} // namespace

// Either client may be null, and the hub then works without that side. Each client given gets the
// hub as its delegate here, a plain pointer that the destructor takes back.
EGetData::EGetData(EComm* comm, ETradeComm* tradeComm, QObject* parent)
    : QObject(parent), g_pEComm(comm), g_TradeComm(tradeComm)
{
    // A QThreadPool's own limit follows the number of processor cores. Set to 200, it lets that
    // many operations run at once on any machine, and further ones wait in the queue.
    operationQueue.setMaxThreadCount(200);
    m_striosversion = platform::systemVersionText();
    m_fiosversion = m_striosversion.toFloat();
    m_strmacinfo = QStringLiteral("");
    if (g_pEComm)
        g_pEComm->setMygetDataDelegate(this);
    if (g_TradeComm)
        g_TradeComm->setMygetDataDelegate(this);
    // The last-operation time starts at the moment of construction, not at 0, which would count as
    // decades without an operation.
    m_nlastopertime = QDateTime::currentSecsSinceEpoch();
    // Trade bodies are enciphered with the default key until a key exchange has answered.
    protoCipherSetKey(bodyCipherKeyText().constData());
    logpath = platform::UserFolders::applicationSupportDirectory() + QStringLiteral("/mwpd_macosx/log.rtf");
    // SetLog returns at once while this path is empty, so the client log stays off until a path is
    // set. Setting logpath alone does not turn it on.
    logcachefile = QStringLiteral("");
    // Minutes of the day in pairs of session start and end: 570 is 9:30, 690 is 11:30, 780 is
    // 13:00 and 900 is 15:00. The last two pairs are sessions of no length that fill the list to
    // the eight entries getKivMinute needs for its closing value.
    timeArray = {QStringLiteral("570"), QStringLiteral("690"), QStringLiteral("780"), QStringLiteral("900"),
                 QStringLiteral("900"), QStringLiteral("900"), QStringLiteral("900"), QStringLiteral("900")};
    commandArray = buildCommandTable();
    m_stralpha = QString::fromLatin1(kPasswordAlphabet);
    // The version is asked for at each call, not copied now, so one set on the application after
    // the hub was made is still seen.
    applicationVersion = [] { return QCoreApplication::applicationVersion(); };
}

// Both clients must still exist here, because the destructor calls them. Each pointer is cleared
// only while it names this hub; a delegate set since then stays in place.
EGetData::~EGetData()
{
    if (g_pEComm && g_pEComm->mygetDataDelegate() == this)
        g_pEComm->setMygetDataDelegate(nullptr);
    if (g_TradeComm && g_TradeComm->mygetDataDelegate() == this)
        g_TradeComm->setMygetDataDelegate(nullptr);
}

// The table is built from constants alone and needs no hub. Codes are compared as texts, so
// leading zeros count: "3" is a quote grid and "03" an index chart.
QList<WizardCommand> EGetData::buildCommandTable()
{
    QList<WizardCommand> table;
    // Quote grid by category.
    const char* grids[][3] = {{"1", "上证A股", "0"},   {"2", "上证B股", "1"},   {"3", "深证A股", "2"},
                              {"4", "深证B股", "3"},   {"5", "上证债券", "4"},  {"6", "深证债券", "5"},
                              {"7", "沪深A股", "6"},   {"8", "沪深B股", "7"},   {"9", "中小企业", "12"},
                              {"11", "沪深权证", "13"}, {"12", "创业板", "14"}, {"13", "科创板", "8"},
                              {"15", "科创板CDR", "11038"}};
    // The third column becomes paraone, so "9" opens the grid of category 12; the code typed and
    // the category are separate numbers.
    for (const auto& g : grids)
        table.append(command(g[0], g[1], "6004", g[2], "0"));
    // Rankings by rise.
    const char* ranks[][3] = {{"61", "沪A涨幅排名", "0"},     {"62", "沪B涨幅排名", "1"},
                              {"63", "深A涨幅排名", "2"},     {"64", "深B涨幅排名", "3"},
                              {"65", "沪债涨幅排名", "4"},    {"66", "深债涨幅排名", "5"},
                              {"67", "沪深A涨幅排名", "6"},   {"68", "沪深B涨幅排名", "7"},
                              {"69", "中小企业涨幅排名", "12"}, {"611", "沪深权证涨幅排名", "13"},
                              {"612", "创业板涨幅排名", "14"}, {"613", "科创板涨幅排名", "8"}};
    // The code "613" alone gets paratwo "8", the others "14". The view makes the comparison go by
    // characters; two plain char pointers would be compared by address.
    for (const auto& r : ranks)
        table.append(command(r[0], r[1], "6004", r[2], QByteArrayView(r[0]) == "613" ? "8" : "14"));
    // Screens.
    table.append(command("10", "基本资料", "6006", "-1", "-1"));
    table.append(command("06", "自选股", "6004", "100", "0"));
    table.append(command("05", "类型切换", "6010", "-1", "-1"));
    // Index charts.
    table.append(command("03", "上证领先指标", "6001", "1", "-1", "999999", "1"));
    table.append(command("04", "深证领先指标", "6001", "1", "-1", "399001", "0"));
    table.append(command("300", "沪深300走势", "6001", "1", "-1", "399300", "0"));
    table.append(command("180", "上证180走势", "6001", "1", "-1", "000010", "1"));
    // Trade functions.
    const char* trades[][3] = {{"21", "闪电买入", "6100"}, {"23", "闪电卖出", "6100"}, {"22", "委托撤单", "6104"},
                               {"221", "普通买入", "6106"}, {"223", "普通卖出", "6106"}, {"20", "交易委托", "6108"}};
    // These values pair with the rows of trades by position: "21" gets "0", "22" gets "7" and "20"
    // gets "-1". The loop runs to the size of trades, so a new row there needs its value here, or
    // the read goes past the end.
    const char* tradeParaOne[] = {"0", "1", "7", "0", "1", "-1"};
    for (size_t i = 0; i < std::size(trades); ++i)
        table.append(command(trades[i][0], trades[i][1], trades[i][2], tradeParaOne[i], kWideMinusOne));
    // K-line periods.
    const char* periods[][3] = {{"DAY", "日线", "4"},     {"WEEK", "周线", "5"},     {"MONTH", "月线", "6"},
                                {"M5", "5分钟线", "0"},   {"M15", "15分钟线", "1"}, {"M30", "30分钟线", "2"},
                                {"M60", "60分钟线", "3"}, {"96", "日线", "4"},      {"97", "周线", "5"},
                                {"98", "月线", "6"},      {"92", "5分钟线", "0"},   {"93", "15分钟线", "1"},
                                {"94", "30分钟线", "2"},  {"95", "60分钟线", "3"}};
    // Each period is listed under a name and under a number with the same paraone: "DAY" and "96"
    // both give "4".
    for (const auto& p : periods)
        table.append(command(p[0], p[1], "6002", p[2], kWideMinusOne));
    // Indicators.
    const char* indicators[][2] = {{"MACD", "平滑异同平均"}, {"KDJ", "经典版KDJ"},     {"RSI", "相对强弱指标"},
                                   {"BIAS", "乖离率"},       {"DMA", "平均差"},        {"OBV", "积累能量线"},
                                   {"ROC", "变动率指标"},    {"MTM", "动量线"},        {"CR", "带状能量线"},
                                   {"DMI", "趋向指标"},      {"BRAR", "情绪指标"},     {"VR", "成交量变动率"},
                                   {"TRIX", "三重指数平均线"}, {"EMV", "简易波动指标"}, {"WR", "威廉指标"},
                                   {"CCI", "商品路径指标"},  {"PSY", "心理线"},        {"DPO", "区间震荡线"},
                                   {"BOLL", "布林线"},       {"ASI", "振动升降指标"},  {"SAR", "抛物线指标"}};
    // An indicator's number is its position in the list: MACD is 0, KDJ 1 and SAR 20. A row put in
    // the middle would renumber those after it, so the order is part of the commands' meaning.
    for (size_t i = 0; i < std::size(indicators); ++i) {
        // The bytes need a variable of their own, since constData points into them while command
        // copies the text.
        const QByteArray number = QByteArray::number(qulonglong(i));
        table.append(command(indicators[i][0], indicators[i][1], "6002", "-1", number.constData()));
    }
    return table;
}

// ---- code tables

namespace {

// The list and usable count of a market's code table; nothing for another market.
const QList<StockInfo>* codeTable(const EGetData& hub, qint32 setcode, qsizetype& count)
{
    const QList<StockInfo>* table = setcode == 0 ? &hub.szStockArray : setcode == 1 ? &hub.shStockArray : nullptr;
    if (!table)
        return nullptr;
    // The server's count can run ahead of the records received, so the smaller of the two is used:
    // 1500 announced with 1000 in the list gives 1000. A count of zero or less makes the table
    // count as missing.
    count = std::min<qsizetype>(setcode == 0 ? hub.szStockNum : hub.shStockNum, table->size());
    return count > 0 ? table : nullptr;
}

// A linear search for the first record that matches in both code and market. The caller keeps
// count within the table's size; a count of zero or less finds nothing.
qsizetype findStock(const QList<StockInfo>& table, qsizetype count, const QString& code, qint32 setcode)
{
    for (qsizetype i = 0; i < count; ++i) {
        if (table.at(i).gpcode == code && table.at(i).setcode == setcode)
            return i;
    }
    return -1;
}

// The record one step away from the code in its market's table, wrapping at either end.
std::optional<StockInfo> stepStock(const EGetData& hub, const QString& code, qint32 setcode, bool forward)
{
    qsizetype count = 0;
    const QList<StockInfo>* table = codeTable(hub, setcode, count);
    if (!table)
        return std::nullopt;
    const qsizetype i = findStock(*table, count, code, setcode);
    // A code that is not in the table has no neighbour, so the result is empty; the search does
    // not start over from the first record.
    if (i < 0)
        return std::nullopt;
    // With three records, forward from index 2 gives index 0, and back from index 0 gives index 2.
    // In a table of one record both steps return that record itself.
    if (forward)
        return table->at(i + 1 == count ? 0 : i + 1);
    return table->at(i == 0 ? count - 1 : i - 1);
}

} // namespace

std::optional<StockInfo> EGetData::searchNextStockInfo(const QString& code, qint32 setcode) const
{
    return stepStock(*this, code, setcode, true);
}

std::optional<StockInfo> EGetData::searchPreStockInfo(const QString& code, qint32 setcode) const
{
    return stepStock(*this, code, setcode, false);
}

QString EGetData::searchStockName(const QString& code, qint32 setcode) const
{
    // Both tables are searched, market 0 first, and the market is checked on each record, so an
    // unknown setcode ends in the empty text. The pairs hold pointers to the lists, which are
    // therefore not copied.
    for (const auto& [table, num] : {std::pair{&szStockArray, szStockNum}, std::pair{&shStockArray, shStockNum}}) {
        const qsizetype count = std::min<qsizetype>(num, table->size());
        const qsizetype i = findStock(*table, count, code, setcode);
        if (i >= 0)
            return table->at(i).gpname;
    }
    return QStringLiteral("");
}

QString EGetData::trim(const QString& text)
{
    // A null text also comes back as an empty, non-null one, the same result as for bytes that
    // cannot be decoded.
    if (text.isEmpty())
        return QStringLiteral("");
    return decodeGb18030UpToZero(text.toUtf8()).value_or(QStringLiteral(""));
}

QString EGetData::textUpToZero(const QString& text)
{
    const qsizetype zero = text.indexOf(QChar(0));
    return zero < 0 ? text : text.left(zero);
}

// ---- intraday axis

qint32 EGetData::getKivMinute(qint32 hour, qint32 minute) const
{
    const qint32 m = hour * 60 + minute;
    const qsizetype n = timeArray.size();
    const auto t = [this](int i) { return timeArray.at(i).toInt(); };
    // Any time up to and including the opening counts as the first minute, so a time before 9:30
    // gives 1, not 0 or a negative number.
    if (n >= 1 && m <= t(0))
        return 1;
    if (n >= 2 && m < t(1))
        return m + 1 - t(0);
    // The break between sessions holds the last minute of the one before: 11:30 to 12:59 all give
    // 120.
    if (n >= 3 && m < t(2))
        return t(1) - t(0);
    if (n >= 4 && m < t(3))
        return m + 1 - t(2) + (t(1) - t(0));
    if (n >= 5 && m < t(4))
        return (t(1) - t(0)) + (t(3) - t(2));
    if (n >= 6 && m < t(5))
        return m + 1 - t(4) + (t(1) - t(0)) + (t(3) - t(2));
    if (n >= 7 && m < t(6))
        return (t(1) - t(0)) + (t(3) - t(2)) + (t(5) - t(4));
    if (n >= 8 && m < t(7))
        return m + 1 - t(6) + (t(1) - t(0)) + (t(3) - t(2)) + (t(5) - t(4));
    // At or after the last boundary the value stays at the full length of all sessions, 240 with
    // the defaults.
    if (n >= 8)
        return (t(1) - t(0)) + (t(3) - t(2)) + (t(5) - t(4)) + (t(7) - t(6));
    // Reached when there are no boundaries, or fewer than eight and the time lies past the last
    // one.
    return 0;
}

// Goes the other way, from a 0-based bar of fzNum minutes to the minute of the day at which it
// ends. With the defaults and five-minute bars, bar 0 gives 575, which is 9:35, and bar 24 gives
// 695 + 90 = 785, which is 13:05.
qint32 EGetData::getMinuteFromFZ(qint32 bar, qint32 fzNum) const
{
    const qsizetype n = timeArray.size();
    if (n == 0)
        return 0;
    const auto t = [this](int i) { return timeArray.at(i).toInt(); };
    qint32 r = t(0) + (bar + 1) * fzNum;
    // Each break is added once the running value has reached the session's end, so the breaks must
    // be taken in order: a later test relies on the earlier ones being in r already. A bar ending
    // exactly at 690 moves on to 780, so 11:30 is given as 13:00.
    if (n > 2 && r >= t(1))
        r += t(2) - t(1);
    if (n > 4 && r >= t(3))
        r += t(4) - t(3);
    if (n > 6 && r >= t(5))
        r += t(6) - t(5);
    // Bars beyond the last session are held at its end: bar 60 of five minutes still gives 900.
    if (n > 7 && r >= t(7))
        return t(7);
    return r;
}

TextAttributes EGetData::getAttributes(double fontSize, const QColor& color, qint32 alignment)
{
    return ClientInfo::getAttributes(QString(), fontSize, color, alignment);
}

// ---- what the socket clients ask

bool EGetData::IsNetWorkOk()
{
    return netStat != 0;
}

bool EGetData::IsReplyReadable(qint16 funcId, const QByteArray& reply)
{
    using quotebody::field;
    using quotebody::kReplyHeader;
    switch (funcId) {
    // The length is tested before the flags are read, and without the quote flag the four flag
    // bytes are enough.
    case 4617:
        // The flags, and with the quote flag (bit 0) at least the quote's market, code and name.
        return hubwire::holds(reply, kReplyHeader, 4) &&
               (!(field<quint32>(reply, kReplyHeader) & 1) || hubwire::holds(reply, kReplyHeader + 4, 24));
    case 4651:
    case 4652:
        return combHQReadable(reply);
    case 4211: {
        // Only the first section has to be whole, however many the count announces. A count of 0
        // needs no section, and a negative one makes the reply unreadable.
        constexpr qsizetype kSection = 152;
        const qint16 count = field<qint16>(reply, kReplyHeader);
        return hubwire::holds(reply, kReplyHeader, 2) && count >= 0 &&
               (count == 0 || hubwire::holds(reply, kReplyHeader + 2, kSection));
    }
    case 4212:
        return hubwire::holds(reply, 26, 2) && field<qint16>(reply, 26) >= 0;
    case 4200:
        // The base data through its two code counts: an answer cut short would read as no date and no codes.
        return hubwire::holds(reply, 0, 83);
    default:
        return true;
    }
}

// There is no client model until one of the Init calls has made it, and until then the answer is
// no. The proxy questions below treat a missing model or proxy record alike, with no or an empty
// text.
bool EGetData::IsJyLocking()
{
    return clientinfos && clientinfos->m_blocking;
}

bool EGetData::IsHttpProxyWork()
{
    return clientinfos && clientinfos->httpProxyInfo && clientinfos->httpProxyInfo->beUsedFlag;
}

QString EGetData::getHttpProxyAddress()
{
    return clientinfos && clientinfos->httpProxyInfo ? clientinfos->httpProxyInfo->httpProxyAddress : QString();
}

QString EGetData::getHttpProxyPort()
{
    return clientinfos && clientinfos->httpProxyInfo ? clientinfos->httpProxyInfo->httpProxyPort : QString();
}

QString EGetData::getHttpProxyUsername()
{
    return clientinfos && clientinfos->httpProxyInfo ? clientinfos->httpProxyInfo->httpProxyUsername : QString();
}

QString EGetData::getHttpProxyPassword()
{
    if (!clientinfos || !clientinfos->httpProxyInfo)
        return QString();
    // A reference, so that a password read now lands in the shared proxy record and not in a copy.
    HttpProxyInfo& proxy = *clientinfos->httpProxyInfo;
    // While the password is marked unread it is fetched through the caches at the moment it is
    // asked for. Without caches the field is returned as it stands.
    if (proxy.passwordUnread && clientinfos->caches)
        clientinfos->caches->readHttpProxyPassword(proxy);
    return proxy.httpProxyPassword;
}

void EGetData::SetLog(const QString& text)
{
    if (logcachefile.isEmpty())
        return;
    const QString stamp = now().toString(QStringLiteral("yyyyMMdd:HHmmss"));
    // Appended: the log is never read back and rewritten, and a missing file starts with this line.
    platform::makePrivateFolder(QFileInfo(logcachefile).absolutePath());
    // The file is opened for each line and closed when this object goes, so no handle stays open
    // between calls.
    QFile file(logcachefile);
    if (!platform::openUserFile(file, QIODevice::WriteOnly | QIODevice::Append))
        return;
    // A log left open to others by an older run is narrowed too.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The permissions are changed only when group or others hold some right, and before the new
    // line is written.
    if (file.permissions() & others)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write((stamp + QStringLiteral("---/") + text + QLatin1Char('\r')).toUtf8());
}

// Zero and the id already kept are ignored. A new one goes to the saved login input and to the
// trade client together, so that requests built from either carry the same session.
void EGetData::SetSessionID(quint64 sessionId)
{
    if (sessionId == 0 || sessionId == inputSave.sessionID)
        return;
    inputSave.sessionID = sessionId;
    if (g_TradeComm)
        g_TradeComm->sessionID = sessionId;
}
