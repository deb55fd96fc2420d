// Small services of the data hub: kept login input, currency units, traffic counters, stock classes and daily
// price limits, server switching, quote connection errors, paged-query start rows, re-keying the trade-body
// cipher, and the time of the last trade operation.

#include "client/protocol/EGetData.h"

#include "client/protocol/EComm.h"
#include "client/protocol/ETradeComm.h"
#include "client/protocol/TradeRequestText.h"
#include "client/records/NumberText.h"
#include "client/wire/BodyCipherKey.h"
#include "client/wire/ProtoCipher.h"
#include "client/wire/QuoteBody.h"

#include <QTimeZone>

#include <cmath>

void EGetData::setInputSaveInfo()
{
    if (!clientinfos || clientinfos->gdinfos.gddms.isEmpty() || !clientinfos->gdinfos.gddms.first())
        return;
    const GdmxInfo& first = *clientinfos->gdinfos.gddms.first();
    inputSave.accoutType = qint16(first.wttype);
    inputSave.gddm = first.gddm;
}

QString EGetData::GetBzDesc(const QString& currency)
{
    if (currency == QStringLiteral("人民币"))
        return QStringLiteral("元");
    if (currency == QStringLiteral("美元"))
        return QStringLiteral("美元");
    if (currency == QStringLiteral("港币"))
        return QStringLiteral("港元");
    return currency;
}

void EGetData::readDataLLTJ()
{
    if (!clientinfos || !clientinfos->dataLltjs)
        return;
    const DataLitj& counters = *clientinfos->dataLltjs;
    dataRec = counters.Wifircvlen;
    dataSend = counters.Wifisndlen;
    dataRec_3G = counters.g3rcvlen;
    dataSend_3G = counters.g3sndlen;
}

void EGetData::countReceived(qsizetype bytes)
{
    if (netStat == 1)
        dataRec += float(bytes);
    else if (netStat == 2)
        dataRec_3G += float(bytes);
}

void EGetData::saveDataLLTJ()
{
    if (!clientinfos || !clientinfos->dataLltjs)
        return;
    DataLitj& counters = *clientinfos->dataLltjs;
    counters.Wifircvlen = dataRec;
    counters.Wifisndlen = dataSend;
    counters.g3rcvlen = dataRec_3G;
    counters.g3sndlen = dataSend_3G;
    if (clientinfos->caches)
        clientinfos->caches->SaveDataLltjInfo(&counters);
}

namespace {

// Codes are compared with values of six digits at most; longer runs of digits all count as larger.
constexpr qint64 kCodeValueCap = 1000000000;

bool startsWithAny(const QString& code, std::initializer_list<const char*> prefixes)
{
    for (const char* prefix : prefixes) {
        if (code.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// The boards whose daily limit is 20 %: the growth-enterprise board (Shenzhen 300xxx and 301xxx) and the
// science-and-technology board (Shanghai 688xxx and 689xxx).
bool twentyPercentBoard(qint16 setcode, const QString& code)
{
    return (setcode == 0 && startsWithAny(code, {"300", "301"})) ||
           (setcode == 1 && startsWithAny(code, {"688", "689"}));
}

} // namespace

qint16 EGetData::GetStockType(qint16 setcode, const QString& code)
{
    if (setcode == 0) {
        if (code.startsWith(QLatin1String("00")))
            return 0;
        if (startsWithAny(code, {"03", "08"}))
            return 1;
        if (code.startsWith(u'0'))
            return 9;
        if (code.startsWith(QLatin1String("10")))
            return 2;
        if (code.startsWith(QLatin1String("11")))
            return 3;
        if (code.startsWith(QLatin1String("12")))
            return 4;
        if (code.startsWith(QLatin1String("13")))
            return 5;
        if (code.startsWith(QLatin1String("16")))
            return 19;
        if (startsWithAny(code, {"17", "18"}))
            return 6;
        if (code.startsWith(u'1'))
            return 9;
        if (code.startsWith(u'2'))
            return 7;
        if (code.startsWith(QLatin1String("39")))
            return 9;
        if (code.startsWith(u'3'))
            return 8;
        if (code.startsWith(u'4'))
            return 20;
        return 9;
    }
    if (setcode == 1) {
        if (code.startsWith(u'0'))
            return leadingDigitsValue(code, kCodeValueCap) <= 30 ? 18 : 12;
        if (code.startsWith(QLatin1String("12")))
            return 13;
        if (code.startsWith(u'1'))
            return 14;
        if (code.startsWith(u'2'))
            return 15;
        if (code.startsWith(QLatin1String("58")))
            return 11;
        if (code.startsWith(u'5'))
            return 16;
        if (code.startsWith(u'6'))
            return 10;
        if (startsWithAny(code, {"704", "744", "733", "75", "77"}))
            return 12;
        if (code.startsWith(u'7'))
            return 18;
        if (code.startsWith(u'9'))
            return leadingDigitsValue(code, kCodeValueCap) < 999000 ? 17 : 18;
        return 18;
    }
    return 0;
}

float EGetData::GetTPPrice(const QString& name, const QString& code, qint16 setcode, float close, bool upFlag,
                           qint32 xsflag) const
{
    const double unit = xsflag == 3 ? 1000.0 : 100.0;
    // New listings have no daily limit.
    if (name.startsWith(u'N'))
        return 0;
    double rate = 0.1;
    double downFactor = 0.9;
    // These boards trade within 20 % of the close whatever the name, an ST share of them too: the 10 % and 5 %
    // limits would warn about prices their exchange accepts.
    if (twentyPercentBoard(setcode, code)) {
        rate = 0.2;
        downFactor = 0.8;
    } else if (name.startsWith(u'S') || name.contains(QLatin1String("ST"))) {
        rate = 0.05;
        downFactor = 0.95;
    } else {
        const qint16 type = GetStockType(setcode, code);
        if (type == 1 || type == 2 || type == 3 || type == 4 || type == 5 || (type >= 11 && type <= 15))
            return 0;
        if (type == 20) {
            rate = 0.05;
            downFactor = 0.95;
        }
    }
    if (upFlag) {
        // The increment is rounded to the price unit first, then the sum is rounded again.
        const double n = std::trunc(double(close) * rate * unit + 0.5 + 0.001);
        const float sum = float((n / unit + double(close)) * unit);
        const double m = std::trunc(double(sum) + 0.5 + 0.001);
        return float(m / unit);
    }
    const double d = std::trunc(double(close) * downFactor * unit + 0.5 + 0.001);
    return float(d / unit);
}

void EGetData::changeHQHost()
{
    if (g_pEComm)
        g_pEComm->closeServer();
}

void EGetData::changeJYHost()
{
    if (tradeLoginFlag && g_TradeComm)
        g_TradeComm->reconnect();
}

void EGetData::dealHqTimeout()
{
    if (showAlertFlag) {
        dealConnError();
        return;
    }
    showAlertFlag = true;
    clickAlertFlag = false;
}

void EGetData::dealConnError()
{
    if (!showAlertFlag) {
        dealHqTimeout();
        return;
    }
    if (++hostTransferCount != 3)
        return;
    if (!clientinfos)
        return;
    TradeSiteInfo& sites = clientinfos->localhqsites;
    const qint32 count = qint32(sites.tradesites.size());
    qint32 next = sites.nlastindex + 1;
    if (next >= count)
        next = 0;
    // On a cellular link the second site is passed over.
    if (next == 1 && netStat == 2)
        next = count > 2 ? 2 : 0;
    sites.nlastindex = next;
    if (clientinfos->caches)
        clientinfos->caches->SaveLocalHqSite(&sites);
    hostTransferCount = 0;
}

void EGetData::handleResult(qint64 result)
{
    if (result == 1)
        showAlertFlag = false;
}

qint32 EGetData::GetStartIndex() const
{
    return clientinfos && clientinfos->m_nQsbs == 50 ? 0 : 1;
}

void EGetData::SetDesKey(const QString& key)
{
    // The kept passwords are sealed afresh whenever the body key changes, so no record outlives a key change.
    QString password = GetJymmString();
    QString authPassword = GetauthpassString();
    QByteArray keyText = key.toUtf8();
    protoCipherSetKey(keyText.constData());
    wipeBytes(keyText);
    if (!password.isEmpty())
        protectPassword(password, true);
    if (!authPassword.isEmpty())
        protectPassword(authPassword, false);
    wipeText(password);
    wipeText(authPassword);
}

void EGetData::ResetDesKey()
{
    SetDesKey(QString::fromUtf8(bodyCipherKeyText()));
}

void EGetData::jyhasoper()
{
    // The idle lock reads the same clock.
    if (tradeLoginFlag)
        m_nlastopertime = now().toSecsSinceEpoch();
}

void EGetData::refreshAllData()
{
    if (refreshdelegate)
        refreshdelegate->doAllRefresh();
}

void EGetData::getTest()
{
    QByteArray body;
    quotebody::appendU16(body, 4601);
    if (g_pEComm)
        g_pEComm->sendIt(body, qint32(body.size()));
}

QDateTime EGetData::serverNow() const
{
    return now().addSecs(serverClockOffset);
}

qint64 EGetData::clockOffset(const QDateTime& local, qint32 ymd, qint32 hhmmss)
{
    // Whole calendar moments, so that the offset holds across midnight and month ends.
    const QDate date(ymd / 10000, (ymd / 100) % 100, ymd % 100);
    const QTime time(hhmmss / 10000, (hhmmss / 100) % 100, hhmmss % 100);
    if (!date.isValid() || !time.isValid() || !local.isValid())
        return 0;
    return local.secsTo(QDateTime(date, time, local.timeZone()));
}
