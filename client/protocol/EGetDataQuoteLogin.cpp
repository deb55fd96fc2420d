// The quote functions of the quote login: host base data with the server clock (4200, and 4600 as the
// site-speed probe), the paged code lists (4210) and the software version check (4622).

#include "client/protocol/EGetData.h"

#include "client/protocol/HubWire.h"

using quotebody::appendU16;
using quotebody::field;
using quotebody::kReplyHeader;

namespace {


// Both host requests share this body and differ only in the function number at its start.
QByteArray hostBaseDataBody(quint16 function)
{
    QByteArray body;
    appendU16(body, function);
    body.append(char(8));
    body.append(QByteArray(11, '\0')); // nothing on the server depends on these
    quotebody::append<quint32>(body, 4000);
    quotebody::append<quint32>(body, 4000);
    return body;
}

} // namespace

QByteArray EGetData::getHostBaseDataReqEx()
{
    return hostBaseDataBody(4200);
}

// Touches no member of the model, which is why runProbe can call it from its own threads.
QByteArray EGetData::getHostBaseDataReq()
{
    return hostBaseDataBody(4600);
}

// Asks for one page of a market's codes. getAllStockChainAsn appends what comes back, so the table
// takes the order in which the answers are parsed.
QByteArray EGetData::getAllStockChainReq(qint32 setcode, qint32 offset, qint32 wantnum)
{
    QByteArray body;
    appendU16(body, 4210);
    appendU16(body, setcode);
    appendU16(body, offset);
    appendU16(body, wantnum);
    return body;
}

QByteArray EGetData::getSoftVerReq()
{
    QByteArray body;
    appendU16(body, 4622);
    appendU16(body, 4);
    appendU16(body, 4);
    appendU16(body, 4);
    return body;
}

// Sets the clock values and starts both code tables afresh. It has to run before the pages of
// getAllStockChainAsn are parsed, because a later call drops the codes loaded so far.
void EGetData::getHostBaseDataAnsEx(const HqResultData& result)
{
    const QByteArray& reply = result.resultData;
    // Date and time are packed decimals: 20240315 splits into 2024, 3 and 15, and 93015 into 9, 30
    // and 15.
    sysYMD = field<qint32>(reply, 21);
    const qint32 time = field<qint32>(reply, 25);
    b_yesterday = field<qint8>(reply, 61);
    serverClockOffset = clockOffset(now(), sysYMD, time);

    // The calendar year, so that the differences are right around the first of January.
    const QStringList parts = now().toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")).split(QLatin1Char('-'));
    if (parts.size() > 4) {
        // Each difference is server minus local, part by part and without a borrow, so single
        // parts can be negative. Server 10:01:05 against local 09:59:50 gives 1, -58 and -45,
        // which together make 75 seconds.
        yearDiff = sysYMD / 10000 - parts.value(0).toInt();
        monthDiff = (sysYMD % 10000) / 100 - parts.value(1).toInt();
        dayDiff = sysYMD % 100 - parts.value(2).toInt();
        hourDiff = time / 10000 - parts.value(3).toInt();
        minuteDiff = (time % 10000) / 100 - parts.value(4).toInt();
        secondDiff = time % 100 - parts.value(5).toInt();
    } else {
        yearDiff = monthDiff = dayDiff = hourDiff = minuteDiff = secondDiff = 0;
    }

    // The announced counts also limit how many rows getSearchResult visits.
    szStockNum = field<qint16>(reply, 79);
    shStockNum = field<qint16>(reply, 81);
    szStockRec = 0;
    shStockRec = 0;
    // New lists take the place of the old ones. A negative count is raised to 0 before the
    // reserve, so the reserved size is at least 1.
    szStockArray = QList<StockInfo>();
    szStockArray.reserve(std::max<qint32>(szStockNum, 0) + 1);
    shStockArray = QList<StockInfo>();
    shStockArray.reserve(std::max<qint32>(shStockNum, 0) + 1);
}

// Date and time stand where the 4200 answer has them, but b_yesterday is at 29 instead of 61. The
// year, month and day differences and the code tables are left as they are.
void EGetData::getHostBaseDataAns(const HqResultData& result)
{
    const QByteArray& reply = result.resultData;
    sysYMD = field<qint32>(reply, 21);
    const qint32 time = field<qint32>(reply, 25);
    b_yesterday = field<qint8>(reply, 29);
    serverClockOffset = clockOffset(now(), sysYMD, time);
    const QStringList parts = now().toString(QStringLiteral("HH-mm-ss")).split(QLatin1Char('-'));
    if (parts.size() > 1) {
        hourDiff = time / 10000 - parts.value(0).toInt();
        minuteDiff = (time % 10000) / 100 - parts.value(1).toInt();
        secondDiff = time % 100 - parts.value(2).toInt();
    } else {
        hourDiff = minuteDiff = secondDiff = 0;
    }
}

// Appends one page to the tables: a setcode of 0 or less goes to szStockArray, a higher one to
// shStockArray. The returned count is the one the reply announces, which can be more than the
// records appended when the reply is cut short.
qint32 EGetData::getAllStockChainAsn(const HqResultData& result)
{
    const QByteArray& reply = result.resultData;
    const qint16 count = field<qint16>(reply, kReplyHeader);
    constexpr qsizetype kRecord = 30;
    for (qint32 i = 0; i < count; ++i) {
        // Only the two-byte count precedes the records here, so the second one starts 32 bytes
        // after the header.
        const qsizetype at = kReplyHeader + 2 + i * kRecord;
        // A reply shorter than its count announces ends with the last whole record.
        if (at + kRecord > reply.size())
            break;
        StockInfo stock;
        // Within the 30 bytes the setcode is at 0, the code at 2, the name at 10 and the spelling
        // at 26; the bytes between them are not read.
        stock.setcode = field<qint16>(reply, at);
        stock.gpcode = hubwire::utf8Text(reply.mid(at + 2, 6));
        stock.gpname = hubwire::gbText(reply.mid(at + 10, 8));
        stock.gpspell = hubwire::utf8Text(reply.mid(at + 26, 4));
        (stock.setcode <= 0 ? szStockArray : shStockArray).append(stock);
    }
    return count;
}

// Hands the values over as text. The four keys overwrite entries of the same name, and other
// entries of the map stay.
void EGetData::getSoftVerAns(const HqResultData& result, QMap<QString, QString>& values)
{
    const QByteArray& reply = result.resultData;
    values.insert(QStringLiteral("RESULTSTAT"), QString::number(result.resultStat));
    values.insert(QStringLiteral("MAJORVER"), QString::number(field<qint16>(reply, 16)));
    values.insert(QStringLiteral("MINORVER"), QString::number(field<qint16>(reply, 18)));
    values.insert(QStringLiteral("QUITFLAG"), QString::number(field<qint8>(reply, 20)));
}
