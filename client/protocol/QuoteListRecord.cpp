/*
 * Decodes quote-list records at fixed offsets into a snapshot, then derives change and turnover
 * figures from that snapshot. readListRecord stores the raw values first; the set functions work
 * only on what it left in the snapshot, so they must run after it. They differ in what stands in
 * for the current price before the first trade.
 */
#include "client/protocol/QuoteListRecord.h"

#include "client/protocol/EGetData.h"
#include "client/protocol/HubWire.h"
#include "client/protocol/QuoteChange.h"
#include "client/records/ClientInfo.h"
#include "client/records/NumberText.h"
#include "client/wire/QuoteBody.h"

#include <cmath>

namespace quotelist {

using quotebody::field;

QString utf8Field(const QByteArray& reply, qsizetype at, qsizetype width)
{
    return hubwire::holds(reply, at, width) ? hubwire::utf8Text(reply.mid(at, width)) : QString();
}

QString gbField(const QByteArray& reply, qsizetype at, qsizetype width)
{
    return hubwire::holds(reply, at, width) ? hubwire::gbText(reply.mid(at, width)) : QString();
}

QString gbFieldUpToZero(const QByteArray& reply, qsizetype at, qsizetype width)
{
    return hubwire::holds(reply, at, width) ? hubwire::gbTextUpToZero(reply.mid(at, width)) : QString();
}

qint32 structDecimals(const ClientInfo* model, const QString& code, qint32 setcode)
{
    if (!model)
        return 0;
    const std::optional<ScStrucInfo> entry = model->GetScStructInfo(code, setcode);
    return entry ? entry->nxsflag : 0;
}

void readListRecord(const QByteArray& reply, qsizetype at, SinHqInfo& hq, const ClientInfo* model, BookPrices prices)
{
    hq.setcode = field<qint16>(reply, at);
    hq.gpcode = utf8Field(reply, at + 2, 6);
    hq.gpname = gbField(reply, at + 8, 8);
    hq.zsflag = EGetData::testZS(hq.gpcode, hq.setcode) ? 1 : 0;
    // Needs the code and market read above, and must come before the order book, whose price texts
    // may be formatted with these decimals.
    hq.dataPre = structDecimals(model, hq.gpcode, hq.setcode);
    hq.closeP = field<float>(reply, at + 16);
    hq.openP = field<float>(reply, at + 20);
    hq.maxP = field<float>(reply, at + 24);
    hq.minP = field<float>(reply, at + 28);
    hq.nowP = field<float>(reply, at + 32);
    hq.volume = float(field<qint32>(reply, at + 36));
    hq.liangbi = field<float>(reply, at + 40);
    hq.amount = field<float>(reply, at + 44);
    hq.inside = float(field<qint32>(reply, at + 48));
    hq.outside = float(field<qint32>(reply, at + 52));
    const auto price = [&hq, prices](float value) {
        return prices == BookPrices::PlainF ? fixedText(double(value), 6) : formatPrice(double(value), hq.dataPre);
    };
    hq.buyP.reserve(5);
    hq.buyV.reserve(5);
    hq.sellP.reserve(5);
    hq.sellV.reserve(5);
    // Four runs of five 4-byte values follow one another, so the third level (level 2) has its bid
    // at 64, bid volume at 84, ask at 104 and ask volume at 124. The runs end at 136; the
    // fundamentals start at 137, unaligned.
    for (int level = 0; level < 5; ++level) {
        hq.buyP.append(price(field<float>(reply, at + 56 + 4 * level)));
        hq.buyV.append(QString::number(field<qint32>(reply, at + 76 + 4 * level)));
        hq.sellP.append(price(field<float>(reply, at + 96 + 4 * level)));
        hq.sellV.append(QString::number(field<qint32>(reply, at + 116 + 4 * level)));
    }
    hq.J_zgb = field<float>(reply, at + 137);
    hq.ActiveCapital = field<float>(reply, at + 141);
    hq.J_addr = field<qint16>(reply, at + 145);
    hq.J_hy = field<qint16>(reply, at + 147);
    hq.J_zsz = field<float>(reply, at + 149);
    hq.J_syl = field<float>(reply, at + 153);
}

void setExchange(SinHqInfo& hq)
{
    // The factors cancel to volume / ActiveCapital: 5000 over 1000 gives 5 per cent. The test also
    // keeps the division from a zero or negative capital.
    hq.exchange = (hq.zsflag || hq.ActiveCapital <= 0) ? 0.0f
                                                       : hq.volume * 100.0f * 100.0f / (hq.ActiveCapital * 10000.0f);
}

void setTradeChanges(SinHqInfo& hq)
{
    // With a close of 10, a price of 10.5 and a range of 9.9 to 10.8 this gives 0.5, 5 and 9.
    // Without a close only the two percentages become 0; zad is then the whole price.
    hq.zad = hq.nowP - hq.closeP;
    hq.zaf = percentOfClose(hq.nowP - hq.closeP, hq.closeP);
    hq.zef = percentOfClose(hq.maxP - hq.minP, hq.closeP);
}

void setListChanges(SinHqInfo& hq)
{
    if (hq.nowP > 0.01) {
        setTradeChanges(hq);
        return;
    }
    hq.zef = 0;
    const float b1 = hq.buyP.isEmpty() ? 0.0f : float(leadingDouble(hq.buyP.first()));
    const float s1 = hq.sellP.isEmpty() ? 0.0f : float(leadingDouble(hq.sellP.first()));
    // Both quotes are read back from the book's texts, so they carry its rounding. With a close of
    // 10, bid and ask at 10.20 give 0.2 and 2 per cent; an ask of 10.21 gives 0.
    if (double(b1) > 0.001 && double(s1) > 0.001 && std::fabs(double(b1) - double(s1)) < 0.001) {
        hq.zaf = percentOfClose(b1 - hq.closeP, hq.closeP);
        hq.zad = b1 - hq.closeP;
    } else {
        hq.zaf = hq.zad = 0;
    }
}

void setCombinedChanges(SinHqInfo& hq)
{
    // Zeroed first, so each early exit leaves defined figures. A bid needs no matching ask here:
    // 21 against a close of 20 gives 1 and 5 per cent, with the range left at 0.
    hq.zad = hq.zaf = hq.zef = 0;
    if (hq.closeP <= kMinClose)
        return;
    if (hq.nowP > kMinClose) {
        setTradeChanges(hq);
        return;
    }
    const float b1 = hq.buyP.isEmpty() ? 0.0f : float(leadingDouble(hq.buyP.first()));
    if (b1 > kMinClose) {
        hq.zaf = percentOfClose(b1 - hq.closeP, hq.closeP);
        hq.zad = b1 - hq.closeP;
    }
}

} // namespace quotelist
