// The smaller quote functions: minutes of a past day (4613), securities by pinyin initials (4616), the version
// query (4608) and a page of a market's code chain (4602). The last two go through the quote client's blocking
// exchange.

#include "client/protocol/EGetData.h"

#include "client/protocol/EComm.h"
#include "client/protocol/QuoteChange.h"
#include "client/protocol/QuoteListRecord.h"
#include "client/wire/QuoteBody.h"

using quotebody::append;
using quotebody::appendU16;
using quotebody::field;
using namespace quotelist;

QByteArray EGetData::getHisMinuteDataReq(const QString& code, qint32 setcode, qint32 date)
{
    QByteArray body;
    appendU16(body, 4613);
    appendU16(body, setcode);
    quotebody::appendCode(body, code);
    append<quint32>(body, quint32(date));
    return body;
}

void EGetData::getHisMinuteDataAsn(quint32& head, QList<Minute_Unit>& list, const HqResultData& result) const
{
    const QByteArray& reply = result.resultData;
    getKivBytes(reply, &head, KivRange{quint64(kReplyHeader), sizeof head});
    const qint16 count = field<qint16>(reply, kReplyHeader + 4);
    constexpr qsizetype kMinute = 14;
    const float close = currHpAns.closeP;
    for (qint32 i = 0; i < count; ++i) {
        const qsizetype at = kReplyHeader + 6 + i * kMinute;
        if (at + kMinute > reply.size())
            break;
        Minute_Unit unit;
        unit.minute = field<qint16>(reply, at);
        unit.now = field<float>(reply, at + 2);
        unit.average = field<float>(reply, at + 6);
        unit.nowvol = field<qint32>(reply, at + 10);
        // Without a current snapshot (or its previous close) there is no change in per cent.
        unit.zaf = percentOfClose(unit.now - close, close);
        if (currHpAns.zsflag)
            unit.nowvol /= 100;
        list.append(unit);
    }
}

QByteArray EGetData::getPYXGReq(const QString& text)
{
    QByteArray body;
    appendU16(body, 4616);
    appendU16(body, 50);
    body.append(text.toUtf8());
    if (body.size() < 12)
        body.append(QByteArray(12 - body.size(), '\0'));
    return body;
}

bool EGetData::getPYXGAns(const HqResultData& result, QVariantMap& values)
{
    const QByteArray& reply = result.resultData;
    const qint16 count = field<qint16>(reply, kReplyHeader);
    constexpr qsizetype kRecord = 19;
    QList<StockInfo> stocks;
    for (qint32 i = 0; i < count; ++i) {
        const qsizetype at = kReplyHeader + 2 + i * kRecord;
        if (at + kRecord > reply.size())
            break;
        StockInfo stock;
        stock.setcode = field<qint8>(reply, at);
        stock.gpcode = utf8Field(reply, at + 1, 6);
        stock.gpname = gbField(reply, at + 7, 8);
        stock.gpspell = utf8Field(reply, at + 15, 4);
        stocks.append(stock);
    }
    // A reply cut before its first whole record holds no security, whatever its count says.
    if (stocks.isEmpty()) {
        values.insert(QStringLiteral("NUM"), QStringLiteral("0"));
        return false;
    }
    values.insert(QStringLiteral("RESULTSTAT"), QString::number(result.resultStat));
    values.insert(QStringLiteral("NUM"), QString::number(stocks.size()));
    values.insert(QStringLiteral("STOCK"), QVariant::fromValue(stocks));
    return true;
}

void EGetData::getSCVersionReq(qint32 first, qint32 major, qint32 minor)
{
    QByteArray body;
    appendU16(body, 4608);
    appendU16(body, first);
    appendU16(body, major);
    appendU16(body, minor);
    if (g_pEComm)
        g_pEComm->sendIt(body, qint32(body.size()));
}

void EGetData::getSCVersionAsn() const
{
    // The four values are read and kept by no one: the reply only tells the server heard the query.
    const QByteArray reply = g_pEComm ? g_pEComm->readData() : QByteArray();
    for (qsizetype at = 16; at <= 22; at += 2)
        (void)field<qint16>(reply, at);
}

void EGetData::getStockChainReq(qint32 first, qint32 offset, qint32 wantnum, qint8 updatetype)
{
    QByteArray body;
    appendU16(body, 4602);
    appendU16(body, first);
    appendU16(body, offset);
    appendU16(body, wantnum);
    body.append(char(updatetype));
    if (g_pEComm)
        g_pEComm->sendIt(body, qint32(body.size()));
}

qint32 EGetData::getStockChainAsn() const
{
    // The markets of the page's codes follow the count; nothing keeps them.
    const QByteArray reply = g_pEComm ? g_pEComm->readData() : QByteArray();
    return field<qint16>(reply, kReplyHeader);
}
