// Quote list pages (4652, and the older 4604 with its parser), the current quote of one stock (4605) and the two
// code rules every quote parser uses: index or not, and the decimals of a code's prices.

#include "client/protocol/EGetData.h"

#include "client/protocol/EComm.h"
#include "client/protocol/QuoteChange.h"
#include "client/protocol/QuoteListRecord.h"
#include "client/records/NumberText.h"
#include "client/wire/QuoteBody.h"

using quotebody::append;
using quotebody::appendU16;
using quotebody::field;
using namespace quotelist;

// The tests run in order. A setcode of -1 or a code that is not six characters long is no index,
// and the prefixes 83 and 88 are one under every other setcode. Then setcode 1 has its own rules
// and the remaining setcodes know only the prefix 39. So 000001 is an index with setcode 1 and not
// with setcode 0.
bool EGetData::testZS(const QString& code, qint32 setcode)
{
    if (setcode == -1 || code.size() != 6)
        return false;
    if (code.startsWith(QLatin1String("83")) || code.startsWith(QLatin1String("88")))
        return true;
    if (setcode == 1) {
        // With six digits, 000016 passes by the prefix 000 and 999999 by being above 999000;
        // 999000 itself and 600000 do not pass.
        const qint32 value = leadingInt32(code);
        return (value >= 900 && value <= 999) || value == 300 || value < 30 || value > 999000 ||
               code.startsWith(QLatin1String("000"));
    }
    return code.startsWith(QLatin1String("39"));
}

// Works from the code alone, without the setcode: 510300 has the prefix 5 and gets three decimals,
// 600000 matches nothing and gets two.
qint32 EGetData::getDataPre(const QString& code)
{
    const qint32 value = leadingInt32(code);
    // Both ends belong to the range; 999000 is past it, matches no prefix below and gets two
    // decimals.
    if (value >= 900000 && value <= 998999)
        return 3;
    // Compared as text because leading zeros count: 03 and 08 would be lost in the number. The
    // order of the prefixes is free, as each match gives the same result.
    static const char* const kThreeDecimals[] = {"201", "202", "203", "204", "131", "42", "15",
                                                 "16",  "17",  "18",  "5",   "03",  "08"};
    for (const char* prefix : kThreeDecimals) {
        if (code.startsWith(QLatin1String(prefix)))
            return 3;
    }
    return 2;
}

// Only builds the body; sending it is the caller's part, unlike getMultiCurrStockDataReq, which
// sends what it builds. The start position takes 32 bits here and 16 bits in the older request.
QByteArray EGetData::getMultiCurrStockDataReqEx(qint32 domain, qint32 coltype, qint32 startxh, qint32 wantnum,
                                                qint32 sorttype)
{
    QByteArray body;
    appendU16(body, 4652);
    appendU16(body, domain);
    body.append(QByteArray(11, '\0'));
    appendU16(body, coltype);
    append<quint32>(body, quint32(startxh));
    appendU16(body, wantnum);
    appendU16(body, sorttype);
    append<quint32>(body, 0xFFFFFFFFu);
    append<quint32>(body, 0);
    body.append(QByteArray(12, '\0'));
    return body;
}

void EGetData::getMultiCurrStockDataReq(qint32 domain, qint32 coltype, qint32 startxh, qint32 wantnum, qint32 sorttype)
{
    QByteArray body;
    appendU16(body, 4604);
    appendU16(body, domain);
    appendU16(body, coltype);
    appendU16(body, startxh);
    appendU16(body, wantnum);
    appendU16(body, sorttype);
    // Without a connection object the body is dropped and the caller is not told.
    if (g_pEComm)
        g_pEComm->sendIt(body, qint32(body.size()));
}

// Replaces what the list held. The count is signed, so a negative one gives an empty list.
void EGetData::getMultiCurrStockDataAsn(QList<SinHqInfo>& list, qint32& total, const HqResultData& result) const
{
    const QByteArray& reply = result.resultData;
    list.clear();
    const qint16 count = field<qint16>(reply, kReplyHeader);
    // The total is taken only when its two bytes have arrived; with a shorter reply the caller's
    // value stays.
    if (reply.size() >= kReplyHeader + 4)
        total = field<quint16>(reply, kReplyHeader + 2);
    for (qint32 i = 0; i < count; ++i) {
        // Two bytes of count and two of total stand between the header and the first record.
        const qsizetype at = kReplyHeader + 4 + i * kListRecord;
        // A reply shorter than its count announces ends with its last whole record.
        if (at + kListRecord > reply.size())
            break;
        SinHqInfo hq;
        readListRecord(reply, at, hq, clientinfos.get(), BookPrices::PlainF);
        // This and setListChanges get nothing but the record, so it has to be read first.
        setExchange(hq);
        setListChanges(hq);
        list.append(std::move(hq));
    }
}

void EGetData::getCurrStockReq(const QString& code, qint32 setcode)
{
    QByteArray body;
    appendU16(body, 4605);
    appendU16(body, setcode);
    body.append(code.toUtf8());
    if (g_pEComm)
        g_pEComm->sendIt(body, qint32(body.size()));
}

// Overwrites the shared currHpAns in place from fixed offsets in the connection's read buffer.
// Without a connection it runs over an empty reply.
void EGetData::getCurrStockAsn()
{
    const QByteArray reply = g_pEComm ? g_pEComm->readData() : QByteArray();
    SinHqInfo& hq = currHpAns;
    hq.setcode = field<qint16>(reply, 24);
    hq.gpcode = utf8Field(reply, 26, 6);
    // The index flag and the decimals are derived from the code and setcode, so both must be read
    // before them.
    hq.zsflag = testZS(hq.gpcode, hq.setcode) ? 1 : 0;
    hq.dataPre = structDecimals(clientinfos.get(), hq.gpcode, hq.setcode);
    hq.gpname = gbField(reply, 32, 8);
    hq.closeP = field<float>(reply, 40);
    hq.openP = field<float>(reply, 44);
    hq.maxP = field<float>(reply, 48);
    hq.minP = field<float>(reply, 52);
    hq.nowP = field<float>(reply, 56);
    hq.volume = float(field<qint32>(reply, 60));
    hq.nowVol = field<qint32>(reply, 64);
    hq.amount = field<float>(reply, 68);
    hq.inside = field<float>(reply, 72);
    hq.outside = field<float>(reply, 76);
    // currHpAns lives on from one answer to the next and the loop below appends, so the strings of
    // the previous answer must go first.
    hq.releaseAllString();
    // Four blocks of five 4-byte values: buy prices, buy volumes, sell prices, sell volumes. Level
    // 2 reads offsets 88, 108, 128 and 148.
    for (int level = 0; level < 5; ++level) {
        hq.buyP.append(QString::asprintf("%f", double(field<float>(reply, 80 + 4 * level))));
        hq.buyV.append(QString::number(field<qint32>(reply, 100 + 4 * level)));
        hq.sellP.append(QString::asprintf("%f", double(field<float>(reply, 120 + 4 * level))));
        hq.sellV.append(QString::number(field<qint32>(reply, 140 + 4 * level)));
    }
    hq.zaf = percentOfClose(hq.nowP - hq.closeP, hq.closeP);
}
