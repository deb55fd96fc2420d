// Chart, F10 and tick functions: the combined-data request (4617), the F10 section lists (4211, 4611) and texts
// (4212, 4612), and the older single-purpose minute (4606), K-line (4607) and tick (4608) functions.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/HubWire.h"
#include "client/protocol/QuoteChange.h"

#include <QVariant>

using namespace hubwire;

namespace {

// Builds request bodies and decodes their replies for charts, F10 texts and ticks. Each body
// starts with codeHead, so function number, market and code lie in the same order for every
// request here. The functions that return a body leave the sending to the caller, and their
// replies come in as an HqResultData. The minute, K-line and tick functions that return nothing
// send through g_pEComm; answers for the first two are read back from it into minute_data and
// analyse_data, so the send must come before the read. List decoders stop at the announced count
// or at the last whole record, whichever comes first.
constexpr qsizetype kF10PathSlot = 80;

QByteArray codeHead(quint16 function, qint32 setcode, const QString& code)
{
    QByteArray body;
    appendU16(body, function);
    appendU16(body, setcode);
    quotebody::appendCode(body, code);
    return body;
}

// The fields are 16 bits wide except flags, which takes 32. Both 4617 builders start from this
// body, so a change of order or width here moves the later fields in both.
QByteArray combinedBody(const QString& code, qint32 setcode, qint32 flags, qint32 period, qint32 mulNum,
                        qint32 startxh, qint32 recNum, qint32 tickStartx, qint32 tickWantnum)
{
    QByteArray body = codeHead(4617, setcode, code);
    appendU16(body, period);
    appendU16(body, mulNum);
    appendU16(body, startxh);
    appendU16(body, recNum);
    appendU32(body, quint32(flags));
    appendU16(body, tickStartx);
    appendU16(body, tickWantnum);
    return body;
}

QByteArray f10SectionsBody(quint16 function, const QString& code, qint32 setcode)
{
    QByteArray body = codeHead(function, setcode, code);
    appendU16(body, 0);
    appendU16(body, 0);
    return body;
}

// Twelve bytes close both text requests: offset and length in 32 bits each, then which twice. With
// the copy the callers write before the path, which stands in the body three times.
void appendF10Tail(QByteArray& body, qint32 which, qint32 nOffset, qint32 nLength)
{
    appendU32(body, quint32(nOffset));
    appendU32(body, quint32(nLength));
    appendU16(body, which);
    appendU16(body, which);
}

// Gives an empty reply when there is no connection object, so the readers clear their lists and
// append nothing instead of following a null pointer.
QByteArray quoteReply(const EComm* comm)
{
    return comm ? comm->readData() : QByteArray();
}

// Tick records of 12 bytes from offset `at`: those whose minute is 0 or negative are skipped, and a reply that
// ends inside a record ends the list.
template <typename Append>
void readTicks(const QByteArray& reply, qsizetype at, qint32 count, Append append)
{
    for (qint32 i = 0; i < count && holds(reply, at, kTickRecord); ++i, at += kTickRecord) {
        const TickInfo tick = readTick(reply, at);
        // A skipped record still uses up one of count: five announced records with one at minute 0
        // give four ticks.
        if (tick.minute > 0)
            append(tick);
    }
}

} // namespace

QByteArray EGetData::getCombDataReq(const QString& code, qint32 setcode, qint32 flags, qint32 period, qint32 mulNum,
                                    qint32 startxh, qint32 recNum, qint32 tickStartx, qint32 tickWantnum)
{
    return combinedBody(code, setcode, flags, period, mulNum, startxh, recNum, tickStartx, tickWantnum);
}

QByteArray EGetData::getCombDataReqEx(const QString& code, qint32 setcode, qint32 flags, qint32 period,
                                      qint32 mulNum, qint32 startxh, qint32 recNum, qint32 tickStartx,
                                      qint32 tickWantnum, qint32 wParam, qint32 lParam)
{
    QByteArray body = combinedBody(code, setcode, flags, period, mulNum, startxh, recNum, tickStartx, tickWantnum);
    // The two extra words go behind the complete 4617 body, so the fields before them keep the
    // offsets they have in getCombDataReq.
    appendU32(body, quint32(wParam));
    appendU32(body, quint32(lParam));
    return body;
}

QByteArray EGetData::getF10CFGReq_ALL(const QString& code, qint32 setcode)
{
    return f10SectionsBody(4211, code, setcode);
}

QByteArray EGetData::getF10CFGReq(const QString& code, qint32 setcode)
{
    return f10SectionsBody(4611, code, setcode);
}

QByteArray EGetData::getF10TxtReqEx(const QString& code, qint32 setcode, qint32 which, const QString& path,
                                    qint32 nOffset, qint32 nLength)
{
    QByteArray body = codeHead(4212, setcode, code);
    appendU16(body, which);
    // A path that does not fit would push offset and length out of place; the server reads a fixed slot.
    const qsizetype slotStart = body.size();
    // The slot is measured in UTF-8 bytes, not characters: a path of 30 bytes is followed by 50
    // bytes of fill, and the offset field starts 80 bytes after the slot does.
    body.append(path.toUtf8().left(kF10PathSlot));
    padTo(body, slotStart + kF10PathSlot);
    appendF10Tail(body, which, nOffset, nLength);
    return body;
}

QByteArray EGetData::getF10TxtReq(const QString& code, qint32 setcode, qint32 which, const QString& path,
                                  qint32 nOffset, qint32 nLength)
{
    QByteArray body = codeHead(4612, setcode, code);
    appendU16(body, which);
    // There is no slot here; the path goes in at its own length and the tail follows at once, so a
    // 30-byte path puts the offset field 30 bytes after the path's start.
    body.append(path.toUtf8());
    appendF10Tail(body, which, nOffset, nLength);
    return body;
}

QByteArray EGetData::getTickDataReqEx(const QString& code, qint32 setcode, qint32 startx, qint32 wantnum)
{
    QByteArray body = codeHead(4608, setcode, code);
    appendU16(body, startx);
    appendU16(body, wantnum);
    return body;
}

void EGetData::getMinuteDataReq(const QString& code, qint32 setcode)
{
    const QByteArray body = codeHead(4606, setcode, code);
    // Without a connection object the request is dropped silently; the caller gets no sign of it.
    if (g_pEComm)
        g_pEComm->sendIt(body, qint32(body.size()));
}

void EGetData::getAnalyseDataReq(const QString& code, qint32 setcode, qint32 period, qint32 mulNum, qint32 startxh,
                                 qint32 recNum)
{
    QByteArray body = codeHead(4607, setcode, code);
    appendU16(body, period);
    appendU16(body, mulNum);
    appendU16(body, startxh);
    appendU16(body, recNum);
    if (g_pEComm)
        g_pEComm->sendIt(body, qint32(body.size()));
}

void EGetData::getTickDataReq(const QString& code, qint32 setcode, qint32 startx, qint32 wantnum)
{
    // Sends the same bytes getTickDataReqEx hands out, so the 4608 layout is kept in one place.
    const QByteArray body = getTickDataReqEx(code, setcode, startx, wantnum);
    if (g_pEComm)
        g_pEComm->sendIt(body, qint32(body.size()));
}

// The change of each minute is measured against the close in currHpAns, so the quote of the same
// security must be there before this runs. What an earlier reply left in minute_data is dropped
// first, even when the new reply is empty.
void EGetData::getMinuteDataAsn()
{
    const QByteArray reply = quoteReply(g_pEComm);
    minute_data.clear();
    const qint16 count = field<qint16>(reply, kReplyHeader);
    const float close = currHpAns.closeP;
    qsizetype at = kReplyHeader + 2;
    for (qint32 i = 0; i < count && holds(reply, at, kMinuteRecord); ++i, at += kMinuteRecord) {
        Minute_Unit unit = readMinute(reply, at);
        unit.zaf = percentOfClose(unit.now - close, close);
        // For an index the minute volume is divided by 100, so 2500 becomes 25.
        if (currHpAns.zsflag)
            unit.nowvol /= 100;
        minute_data.append(unit);
    }
}

// Bars keep the volume readBar gives them; the scaling by period and security kind is done on the
// 4617 path, in getCombDataAns.
void EGetData::getAnalyseDataAsn()
{
    const QByteArray reply = quoteReply(g_pEComm);
    analyse_data.clear();
    const qint16 count = field<qint16>(reply, kReplyHeader);
    qsizetype at = kReplyHeader + 2;
    for (qint32 i = 0; i < count && holds(reply, at, kBarRecord); ++i, at += kBarRecord)
        analyse_data.append(readBar(reply, at));
}

// Adds to the caller's list without clearing it, so a second call with the same list puts its
// sections behind the first ones.
void EGetData::getF10CFGAsn_ALL(const HqResultData& result, QList<F10Title_Unit>& list)
{
    const QByteArray& reply = result.resultData;
    const qint16 count = field<qint16>(reply, kReplyHeader);
    // A record is 64 bytes of title, 80 of path and two 32-bit numbers: 64 + 80 + 4 + 4 = 152.
    constexpr qsizetype kRecord = 152;
    qsizetype at = kReplyHeader + 2;
    for (qint32 i = 0; i < count && holds(reply, at, kRecord); ++i, at += kRecord) {
        F10Title_Unit section;
        section.sTitle = gbTextUpToZero(reply.mid(at, 64));
        section.sFilePath = gbTextUpToZero(reply.mid(at + 64, 80));
        section.nOffset = field<qint32>(reply, at + 144);
        section.nLength = field<qint32>(reply, at + 148);
        list.append(section);
    }
}

// Replaces f10title_data as a whole, where getF10CFGAsn_ALL appends to a list of the caller's.
void EGetData::getF10CFGAsn(const HqResultData& result)
{
    const QByteArray& reply = result.resultData;
    f10title_data.clear();
    const qint16 count = field<qint16>(reply, kReplyHeader);
    // The title is shorter than in 4211, which moves all that follows: 12 + 80 + 4 + 4 = 100.
    constexpr qsizetype kRecord = 100;
    qsizetype at = kReplyHeader + 2;
    for (qint32 i = 0; i < count && holds(reply, at, kRecord); ++i, at += kRecord) {
        F10Title_Unit section;
        section.sTitle = gbText(reply.mid(at, 12));
        section.sFilePath = gbText(reply.mid(at + 12, 80));
        section.nOffset = field<qint32>(reply, at + 92);
        section.nLength = field<qint32>(reply, at + 96);
        f10title_data.append(section);
    }
}

QString EGetData::getF10TxtAsnEx(const HqResultData& result, const QString&)
{
    const QByteArray& reply = result.resultData;
    // The signed 16-bit length limits one reply to 32767 bytes of text, counted as encoded bytes
    // and not as characters.
    const qint16 length = field<qint16>(reply, 26);
    QString text = gbTextUpToZero(clampedMid(reply, 28, length));
    // Tables keep their horizontal rules and lose their vertical ones.
    for (const char16_t rule : {u'┼', u'┬', u'├', u'┤', u'┐', u'┌', u'└', u'┴', u'┘'})
        text.replace(QChar(rule), QChar(u'─'));
    // Three spaces replace one character, so a line grows by two characters for every vertical
    // rule it had.
    text.replace(QChar(u'｜'), QStringLiteral("   "));
    text.replace(QChar(u'│'), QStringLiteral("   "));
    return text;
}

// Keeps the text in f10Txt_data as well as returning it, and leaves the table rules as they came.
QString EGetData::getF10TxtAsn(const HqResultData& result)
{
    const QByteArray& reply = result.resultData;
    const qint16 length = field<qint16>(reply, 26);
    f10Txt_data = gbText(clampedMid(reply, 28, length));
    return f10Txt_data;
}

void EGetData::getTIckDaraAns(QList<TickInfo>& list, const HqResultData& result)
{
    const QByteArray& reply = result.resultData;
    // The records start at byte 24 here but at 28 in getTIckDaraAnsEx, so the two readers cannot
    // stand in for each other.
    readTicks(reply, 24, field<qint16>(reply, kReplyHeader), [&list](const TickInfo& tick) { list.append(tick); });
}

quint64 EGetData::getTIckDaraAnsEx(QVariantList& list, const HqResultData& result)
{
    const QByteArray& reply = result.resultData;
    const qint16 count = field<qint16>(reply, kReplyHeader);
    const qint16 value = field<qint16>(reply, 18);
    const quint64 wide = field<quint64>(reply, 20);
    readTicks(reply, 28, count, [&list](const TickInfo& tick) { list.append(QVariant::fromValue(tick)); });
    // The 16-bit value goes in as text behind the ticks, so three kept ticks make the list four
    // elements longer, and a reply without ticks still adds one. Code that walks the list must
    // treat the last element apart.
    list.append(QString::number(value));
    return wide;
}
