// The combined quote-and-chart answer (4617): quote, minutes, K-line bars, ticks, finance figures and capital
// changes in one reply, each section present when its flag is set; and the security kind that decides how the
// bars' volumes are scaled.

#include "client/protocol/BarVolumeScale.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/HubWire.h"
#include "client/protocol/QuoteListRecord.h"
#include "client/records/FinanceRecords.h"
#include "client/records/NumberText.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QVariant>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.protocol.quote.debug" on.
Q_LOGGING_CATEGORY(lcCombined, "qh.protocol.quote", QtInfoMsg)
} // namespace

using namespace hubwire;

namespace {

// Turns one combined reply into entries of a QVariantMap. getCombDataAns walks a cursor through
// the sections the flag word announces, and each section's size depends on its own count, so they
// can only be read front to back. The quote comes first and has an effect further on: its market
// and code go through GetBreedTypeStr2 to a security kind, from which barVolumeScale picks the
// factor for the bars' volumes. Without a quote code the caller's own kind is used. readQuote also
// looks into the client model for the number of decimals.
constexpr quint32 kQuote = 0x01, kMinutes = 0x02, kBars = 0x04, kTicks = 0x08, kFinance = 0x20, kCapital = 0x40;
// Eight leading bytes plus the record readQuote covers, whose last field is four bytes at offset
// 153: 8 + 157 = 165.
constexpr qsizetype kQuoteSection = 165;
// The last finance field is four bytes at offset 174, which makes 178. The cursor moves by this
// constant, so it must follow a change of the layout in readFinance.
constexpr qsizetype kFinanceSection = 178;

QString number(qint64 value)
{
    return QString::number(value);
}

SinHqInfo readQuote(const EGetData& hub, const QByteArray& reply, qsizetype at)
{
    SinHqInfo quote;
    quote.setcode = field<qint16>(reply, at);
    quote.gpcode = utf8Text(reply.mid(at + 2, 6));
    quote.zsflag = EGetData::testZS(quote.gpcode, quote.setcode) ? 1 : 0;
    // Zero decimals stand unless the client model has an entry for this market and code. The
    // lookup needs both fields, so it comes after they are read; without an entry a bid of 10.7 is
    // written as 11.
    quote.dataPre = 0;
    if (hub.clientinfos) {
        if (const std::optional<ScStrucInfo> entry = hub.clientinfos->GetScStructInfo(quote.gpcode, quote.setcode))
            quote.dataPre = entry->nxsflag;
    }
    quote.gpname = gbText(reply.mid(at + 8, 8));
    quote.closeP = field<float>(reply, at + 16);
    quote.openP = field<float>(reply, at + 20);
    quote.maxP = field<float>(reply, at + 24);
    quote.minP = field<float>(reply, at + 28);
    quote.nowP = field<float>(reply, at + 32);
    quote.volume = float(field<qint32>(reply, at + 36));
    quote.nowVol = field<qint32>(reply, at + 40);
    quote.amount = field<float>(reply, at + 44);
    quote.inside = field<float>(reply, at + 48);
    quote.outside = field<float>(reply, at + 52);

    // The doubled percent sign comes out as a single one, so this builds a second format: dataPre
    // 2 gives %.2f, and a bid of 10.5 becomes 10.50.
    const QString priceFormat = QString::asprintf("%%.%if", quote.dataPre);
    const QByteArray format = priceFormat.toLatin1();
    // The book is four blocks of five values, 20 bytes each: buy prices from 56, buy volumes from
    // 76, sell prices from 96 and sell volumes from 116.
    for (int i = 0; i < 5; ++i)
        quote.buyP.append(QString::asprintf(format.constData(), double(field<float>(reply, at + 56 + 4 * i))));
    for (int i = 0; i < 5; ++i)
        quote.buyV.append(number(field<qint32>(reply, at + 76 + 4 * i)));
    for (int i = 0; i < 5; ++i)
        quote.sellP.append(QString::asprintf(format.constData(), double(field<float>(reply, at + 96 + 4 * i))));
    for (int i = 0; i < 5; ++i)
        quote.sellV.append(number(field<qint32>(reply, at + 116 + 4 * i)));

    quotelist::setListChanges(quote);

    // The book ends at byte 136 and this field starts at 137: one byte is passed over, and the
    // offsets from here on are odd.
    quote.J_zgb = field<float>(reply, at + 137);
    quote.ActiveCapital = field<float>(reply, at + 141);
    quote.J_addr = field<qint16>(reply, at + 145);
    quote.J_hy = field<qint16>(reply, at + 147);
    quote.J_zsz = field<float>(reply, at + 149);
    quote.J_syl = field<float>(reply, at + 153);
    // The factors cancel to volume / ActiveCapital: 50000 over 20000 gives 2.5. An index has no
    // such figure and gets 0, and so does a capital of zero or less, which also keeps the division
    // from running on zero.
    quote.exchange = (quote.zsflag || quote.ActiveCapital <= 0)
                         ? 0
                         : quote.volume * 100 * 100 / (quote.ActiveCapital * 10000);
    return quote;
}

FinanceData readFinance(const QByteArray& reply, qsizetype at)
{
    FinanceData data;
    data.ActiveCapital = field<float>(reply, at);
    data.cdp = field<float>(reply, at + 4);
    data.nh = field<float>(reply, at + 8);
    data.nl = field<float>(reply, at + 12);
    data.ah = field<float>(reply, at + 16);
    data.al = field<float>(reply, at + 20);
    data.dkflag = field<qint16>(reply, at + 24);
    data.tbp = field<float>(reply, at + 26);
    data.stoplost = field<float>(reply, at + 30);
    data.leave = field<float>(reply, at + 34);
    data.J_addr = field<qint16>(reply, at + 38);
    data.J_hy = field<qint16>(reply, at + 40);
    // Eight bytes on the wire, of which the low 32 bits hold the date.
    data.J_gxrq = field<qint32>(reply, at + 42);
    data.J_start = field<qint32>(reply, at + 50);
    data.J_zgb = field<float>(reply, at + 58);
    data.J_zjhhy = field<float>(reply, at + 62);
    data.J_oldjly = field<float>(reply, at + 66);
    data.J_oldzysy = field<float>(reply, at + 70);
    data.J_bg = field<float>(reply, at + 74);
    data.J_hg = field<float>(reply, at + 78);
    data.J_mgsy2 = field<float>(reply, at + 82);
    // Balance and income figures arrive in thousands.
    float* const scaled[] = {&data.J_zzc,  &data.J_ldzc, &data.J_gdzc,  &data.J_wxzc,   &data.J_cqtz, &data.J_ldfz,
                             &data.J_cqfz, &data.J_zbgjj, &data.J_jzc,  &data.J_zysy,   &data.J_zyly, &data.J_qtly,
                             &data.J_yyly, &data.J_tzsy, &data.J_btsy,  &data.J_yywsz,  &data.J_snsytz,
                             &data.J_lyze, &data.J_shly, &data.J_jly,   &data.J_wfply};
    // The order of the pointers is the wire order, as element i is read from at + 86 + 4 * i. The
    // 21 values end at 170, where the next field starts; a pointer moved or inserted puts the
    // figures behind it into the wrong members. A wire value of 1.5 is stored as 1500.
    for (int i = 0; i < 21; ++i)
        *scaled[i] = field<float>(reply, at + 86 + 4 * i) * 1000;
    data.J_tzmgjz = field<float>(reply, at + 170);
    data.J_HalfYearFlag = field<float>(reply, at + 174);
    return data;
}

} // namespace

// The sections carry no offsets of their own and lie in the order of the tests below, so the
// cursor must pass each flagged section in full before the next one is read. A section whose flag
// is clear takes no bytes and adds no key, which lets the caller tell a missing section from an
// empty list.
void EGetData::getCombDataAns(const HqResultData& result, QVariantMap& values, qint32 period, const QString& zqlb)
{
    const QByteArray& reply = result.resultData;
    const quint32 flags = field<quint32>(reply, kReplyHeader);
    values.insert(QStringLiteral("RESULTSTAT"), number(result.resultStat));
    values.insert(QStringLiteral("FLAG"), number(qint32(flags)));
    qsizetype at = kReplyHeader + 4;

    QString quoteCode;
    qint16 quoteMarket = 0;
    if (flags & kQuote) {
        // A reply that ends inside the code or name has no usable quote, and nothing after it.
        if (!holds(reply, at + 8, 16))
            return;
        // The first eight bytes of the section are skipped, so the record begins at at + 8.
        const SinHqInfo quote = readQuote(*this, reply, at + 8);
        quoteCode = quote.gpcode;
        quoteMarket = qint16(quote.setcode);
        values.insert(QStringLiteral("GGHQ"), QVariant::fromValue(quote));
        at += kQuoteSection;
    }

    if (flags & kMinutes) {
        const qint16 count = field<qint16>(reply, at);
        QList<Minute_Unit> minutes;
        qsizetype r = at + 2;
        for (qint32 i = 0; i < count && holds(reply, r, kMinuteRecord); ++i, r += kMinuteRecord)
            minutes.append(readMinute(reply, r));
        values.insert(QStringLiteral("ZST"), QVariant::fromValue(minutes));
        // The cursor moves by the announced count, not by the records read. In a reply cut short
        // it then lies past the end, and later list sections come out empty instead of taking
        // their records from this one. A negative count moves it by the two count bytes alone.
        at += 2 + kMinuteRecord * std::max<qint32>(count, 0);
    }

    if (flags & kBars) {
        const qint16 count = field<qint16>(reply, at);
        values.insert(QStringLiteral("FXTOFFSET"), number(field<qint16>(reply, at + 2)));
        // The kind worked out from the quote wins over zqlb, which serves when the quote section
        // is absent or its code is empty.
        const QString kind = !quoteCode.isEmpty() ? GetBreedTypeStr2(quoteMarket, quoteCode) : zqlb;
        const qint32 scale = barVolumeScale(period, kind);
        QList<Analyse_Unit> bars;
        qsizetype r = at + 4;
        for (qint32 i = 0; i < count && holds(reply, r, kBarRecord); ++i, r += kBarRecord) {
            // A volume of 50,000,000 at scale 100 wraps to 705,032,704, the low 32 bits of
            // 5,000,000,000.
            Analyse_Unit bar = readBar(reply, r);
            // 32-bit multiplication as the chart has always received it, without the overflow being undefined.
            bar.volumn = qint32(quint32(bar.volumn) * quint32(scale));
            bars.append(bar);
        }
        values.insert(QStringLiteral("FXT"), QVariant::fromValue(bars));
        at += 4 + kBarRecord * std::max<qint32>(count, 0);
    }

    if (flags & kTicks) {
        const qint16 count = field<qint16>(reply, at);
        QList<TickInfo> ticks;
        // Eight bytes stand before the ticks; the count takes the first two and the other six are
        // not read.
        qsizetype r = at + 8;
        for (qint32 i = 0; i < count && holds(reply, r, kTickRecord); ++i, r += kTickRecord) {
            // Ticks are dropped by price here, while the separate tick replies in readTicks are
            // filtered by minute.
            const TickInfo tick = readTick(reply, r);
            if (double(tick.nowPrice) > 0.01) // a trade without a price is no trade
                ticks.append(tick);
        }
        values.insert(QStringLiteral("TICK"), QVariant::fromValue(ticks));
        // Dropped ticks count as well: ten announced records of 12 bytes move the cursor by 8 +
        // 120 = 128.
        at += 8 + kTickRecord * std::max<qint32>(count, 0);
    }

    if (flags & kFinance) {
        values.insert(QStringLiteral("CWSJ"), QVariant::fromValue(readFinance(reply, at)));
        at += kFinanceSection;
    }

    if (flags & kCapital) {
        const qint16 count = field<qint16>(reply, at);
        qCInfo(lcCombined, "the num is %i", count); // a diagnostic line of the default log, shown without debug lines
        QList<GBBQInfo> changes;
        // A 32-bit date, a one-byte type and four floats: 4 + 1 + 16 = 21. The fields behind the
        // type byte are therefore not aligned and are read by byte offset.
        constexpr qsizetype kRecord = 21;
        qsizetype r = at + 2;
        for (qint32 i = 0; i < count && holds(reply, r, kRecord); ++i, r += kRecord) {
            GBBQInfo change;
            change.theDate = field<qint32>(reply, r);
            change.theType = field<qint8>(reply, r + 4);
            change.B01 = field<float>(reply, r + 5);
            change.B02 = field<float>(reply, r + 9);
            change.B03 = field<float>(reply, r + 13);
            change.B04 = field<float>(reply, r + 17);
            changes.append(change);
        }
        values.insert(QStringLiteral("GBBQ"), QVariant::fromValue(changes));
    }
}

// Sorts a security into a kind by its market number and, for some markets, by the start of its
// code. The returned strings are compared literally in barVolumeScale, so renaming one here
// without changing it there drops its factor to 1.
QString EGetData::GetBreedTypeStr2(qint16 setcode, const QString& code)
{
    if (code.isEmpty())
        return QStringLiteral("NONE");
    // Gives a null character past the end, so a code of one or two characters fails the digit
    // tests instead of being indexed out of range.
    const auto at = [&code](qsizetype i) { return i < code.size() ? code.at(i) : QChar(); };
    const auto begins = [&code](const char* prefix) { return code.startsWith(QLatin1String(prefix)); };
    switch (setcode) {
    case 0:
        if (at(0) == u'1' && (at(1) == u'5' || at(1) == u'6' || at(1) == u'7' || at(1) == u'8'))
            return QStringLiteral("JYSJJ");
        if (begins("39"))
            return QStringLiteral("JYSZS");
        if (begins("131"))
            return QStringLiteral("ZQHG");
        if (begins("00") || begins("300") || begins("20"))
            return QStringLiteral("ABGG");
        return QStringLiteral("ABOTHER");
    case 1: {
        // Codes from 580 to 589 are left out and fall through to the number test, so 580001 ends
        // as ABOTHER while 510300 is JYSJJ.
        if (at(0) == u'5' && at(1) != u'8')
            return QStringLiteral("JYSJJ");
        // Must stand before the number test, which would call 880301 ABOTHER. The fourth digit
        // splits the group: 880301 gives HYBKZS and 880501 gives BKZS.
        if (begins("880"))
            return (at(3) == u'3' || at(3) == u'4') ? QStringLiteral("HYBKZS") : QStringLiteral("BKZS");
        if (begins("20"))
            return QStringLiteral("ZQHG");
        // The number the leading digits form; codes below 1000 or from 990000 on are indices.
        const qint64 n = leadingDigitsValue(code, 100000000);
        // 600000 - 1000 = 599000 lies below 989000 and counts as a security; 000001 is below 1000
        // and 990001 is too high, so both reach JYSZS.
        if (n >= 1000 && n - 1000 < 989000) {
            // Tested before the leading 6, which these codes share; the other way round they would
            // come out as ABGG.
            if (begins("688") || begins("689"))
                return QStringLiteral("KCB");
            if (at(0) == u'6' || begins("900"))
                return QStringLiteral("ABGG");
            return QStringLiteral("ABOTHER");
        }
        return QStringLiteral("JYSZS");
    }
    case -1:
        return QStringLiteral("ABOTHER");
    case -2: case 22: case 31: case 43: case 48: case 49: case 71:
        return QStringLiteral("HKGG");
    case 4: case 5: case 6: case 7: case 8: case 9:
        return QStringLiteral("QQGG");
    case 10: case 11:
        return QStringLiteral("FEGG");
    case 12:
        return QStringLiteral("FOREZS");
    case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 39: case 50: case 76:
        return QStringLiteral("OTHERQH");
    case 27:
        return QStringLiteral("HKZS");
    case 28: case 29: case 30: case 47: case 60:
        // An L9 anywhere in the code makes it QHZS, not just at the end.
        return code.contains(QLatin1String("L9")) ? QStringLiteral("QHZS") : QStringLiteral("MAINQH");
    case 32:
        return QStringLiteral("HKQZ");
    case 33:
        return QStringLiteral("FUND");
    case 34:
        return QStringLiteral("BFUND");
    case 37:
        return begins("899") ? QStringLiteral("SBZS") : QStringLiteral("SIMPLE");
    case 38:
        return QStringLiteral("HGZB");
    case 40: case 41:
        return QStringLiteral("SIMPLEMG");
    case 42:
        return QStringLiteral("QHZS");
    case 44:
        return begins("899") ? QStringLiteral("SBZS") : QStringLiteral("SBGG");
    case 46:
        return QStringLiteral("SIMPLEQH");
    case 56:
        return QStringLiteral("SMFUND");
    case 57:
        return QStringLiteral("QSFUND");
    case 58:
        return QStringLiteral("QSBFUND");
    case 62:
        return QStringLiteral("SIMPLE");
    case 70:
        return QStringLiteral("BKZS");
    case 74:
        return QStringLiteral("MGGG");
    default:
        return QStringLiteral("NONE");
    }
}

// Gives the factor for a bar's volume: period 5 with JYSZS yields 10000, with ABGG 100, and with a
// kind not named here, such as JYSJJ, 1.
qint32 barVolumeScale(qint32 period, const QString& kind)
{
    // A negative period turns into a large unsigned number, matches none of the four and gets 1.
    const quint32 p = quint32(period);
    if (p != 5 && p != 6 && p != 10 && p != 11)
        return 1;
    if (kind == QLatin1String("ABGG") || kind == QLatin1String("KCB") || kind == QLatin1String("ZQHG") ||
        kind == QLatin1String("ABOTHER"))
        return 100;
    if (kind == QLatin1String("JYSZS") || kind == QLatin1String("BKZS") || kind == QLatin1String("HYBKZS"))
        return 10000;
    return 1;
}
