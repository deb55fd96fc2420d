// The combined quote lists: 4651 with records laid out by two field masks (also the reply of 4652), 4603 with
// the fixed 157-byte record and the five-level order book, and 4618 with fields chosen by a flag word.

#include "client/protocol/EGetData.h"

#include "client/protocol/HubWire.h"
#include "client/protocol/QuoteListRecord.h"
#include "client/records/NumberText.h"
#include "client/wire/QuoteBody.h"

#include <bit>
#include <limits>

using quotebody::append;
using quotebody::appendU16;
using quotebody::field;
using namespace quotelist;

namespace {

// Builds the requests for combined quote lists and decodes their replies into SinHqInfo records.
// In 4651 and 4618 the record length is not fixed: it is worked out from the mask words in the
// reply, and the decoder then takes the fields one after another in the same order. The size
// helpers and the decoders must therefore agree on which bits exist and how wide each field is, or
// the records after the first are read from the wrong place. Values such as changes and exchange
// are worked out from a record's wire fields.
constexpr quint32 kFirstMask = 0xFFFFFFFFu;
// topP, lowP, a skipped word, dspectype, dspecstatus, fphvol and ksszt: the second-mask fields there are.
constexpr quint32 kSecondMask = 0x04005807u;
// A 16-bit market and the 22-byte code slot: 2 + 22 = 24.
constexpr qsizetype kEntry = 24;
constexpr qsizetype kCodeSlot = 22;
constexpr qsizetype kCombRecordHead = 2 + 22 + 44;

// The 4651 request: 24 header bytes, then count entries of a market and a zero-terminated code.
QByteArray combBody(qint16 count)
{
    // The parts add up to the 24 bytes writeEntry counts from: 2 + 4 + 4 + 12 + 2. The entries are
    // created as zeros, so one that is never written reads as market 0 with an empty code.
    QByteArray body;
    appendU16(body, 4651);
    append<quint32>(body, kFirstMask);
    append<quint32>(body, kSecondMask);
    body.append(QByteArray(12, '\0'));
    appendU16(body, count);
    body.append(QByteArray(kEntry * std::max<qint16>(count, 0), '\0'));
    return body;
}

// Writes one entry; the code keeps its terminating zero byte, so a long code is cut and never reaches the next
// entry.
void writeEntry(QByteArray& body, qsizetype index, qint32 setcode, const QByteArray& code)
{
    const qsizetype at = 24 + kEntry * index;
    // An entry beyond the announced count is dropped. With count 0 the body is 24 bytes long, and
    // entry 0, which would end at 48, is not written.
    if (at + kEntry > body.size())
        return;
    qToLittleEndian<quint16>(quint16(setcode), body.data() + at);
    const QByteArray cut = code.left(kCodeSlot - 1);
    // Replaces as many bytes as it inserts, so the body keeps its size and the rest of the slot
    // stays zero.
    body.replace(at + 2, cut.size(), cut);
}

// Writes a self-selected entry: its first character the market digit, the rest the code.
void writeListEntry(QByteArray& body, qsizetype index, const QString& entry)
{
    // A first character that is not a digit has the digit value -1, which becomes market 0. The
    // entry 1600000 gives market 1 and code 600000.
    const qint32 setcode = entry.isEmpty() ? 0 : std::max(entry.at(0).digitValue(), 0);
    const QByteArray code = entry.mid(1).toUtf8();
    // A code of 22 bytes or more, or one with a zero byte inside, is sent as an empty code and not
    // cut to a shorter one. The entry keeps its place, so the positions of the others do not
    // change.
    writeEntry(body, index, setcode, code.size() < kCodeSlot && !code.contains('\0') ? code : QByteArray());
}

QByteArray codeListBody(quint16 function, qint16 count, const QString& codeList, const quint32* flags)
{
    QByteArray body;
    appendU16(body, function);
    appendU16(body, count);
    // The flag word stands between the count and the codes; 4618 passes one and 4603 passes none.
    if (flags)
        append<quint32>(body, *flags);
    body.append(codeList.toUtf8());
    return body;
}

// Bytes of one 4651 record after its market, code and name.
qsizetype combFieldBytes(quint32 first, quint32 second)
{
    // With both masks as sent, 32 + 7 fields make 156 bytes, and a record is 68 + 156 = 224 bytes.
    // Second-mask bits outside kSecondMask add nothing here, just as getCombHQAnsNew has no branch
    // for them.
    return 4 * (std::popcount(first) + std::popcount(second & kSecondMask));
}

// The 4618 fields in wire order with their flag bits; bit 14 is a single byte.
constexpr int kMaskOrder[] = {0, 1, 2, 3, 4, 5, 26, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 31};

qsizetype maskFieldBytes(quint32 flags)
{
    // Flags with bits 0, 4 and 14 set give 4 + 4 + 1 = 9 bytes. A bit missing from kMaskOrder adds
    // nothing and is not decoded either.
    qsizetype bytes = 0;
    for (int bit : kMaskOrder) {
        if (flags & (1u << bit))
            bytes += bit == 14 ? 1 : 4;
    }
    return bytes;
}

} // namespace

QByteArray EGetData::getCombHQReq(const QString& codeList, qint16 count)
{
    QByteArray body = combBody(count);
    // The list is cut into cells of seven characters, a market digit and six of code, so entry 2
    // starts at character 14. Cells past the end of the string are empty and leave their entry
    // zero.
    for (qint16 k = 0; k < count; ++k)
        writeListEntry(body, k, codeList.mid(7 * k, 7));
    return body;
}

QByteArray EGetData::getCombHQReq(const QStringList& entries)
{
    // The count field is a signed 16-bit number, so entries after the first 32767 are left out.
    const qint16 count = qint16(std::min<qsizetype>(entries.size(), std::numeric_limits<qint16>::max()));
    QByteArray body = combBody(count);
    for (qint16 k = 0; k < count; ++k)
        writeListEntry(body, k, entries[k]);
    return body;
}

QByteArray EGetData::getCombHQReq3(const QString& code, qint32 setcode, qint16 count)
{
    QByteArray body = combBody(count);
    // Only entry 0 is filled, whatever count says: a count of 30 sends this code and 29 zero
    // entries.
    writeEntry(body, 0, setcode, code.toUtf8());
    return body;
}

QByteArray EGetData::getCombHQReq2(const QString& codeList, qint16 count)
{
    // The code list is sent as it stands, and count is not compared with it.
    return codeListBody(4603, count, codeList, nullptr);
}

QByteArray EGetData::getCombHQMaskReq(const QString& codeList, qint32 flags, qint16 count)
{
    const quint32 word = quint32(flags);
    return codeListBody(4618, count, codeList, &word);
}

// Tells an empty list from a damaged reply, which getCombHQAnsNew would both turn into no records.
// The count must be there, and when it is above zero the first record must be whole; later records
// are not checked. A negative count is refused.
bool EGetData::combHQReadable(const QByteArray& reply)
{
    constexpr qsizetype kCountEnd = 42;
    if (reply.size() < kCountEnd)
        return false;
    const qint16 count = field<qint16>(reply, 40);
    const qsizetype recordLength = kCombRecordHead + combFieldBytes(field<quint32>(reply, 16), field<quint32>(reply, 20));
    return count == 0 || (count > 0 && hubwire::holds(reply, kCountEnd, recordLength));
}

void EGetData::getCombHQAnsNew(QList<SinHqInfo>& list, qint32& total, const HqResultData& result) const
{
    const QByteArray& reply = result.resultData;
    list.clear();
    // The layout follows the masks in the reply, not the ones combBody sent, so a reply with fewer
    // fields is still read in step.
    const quint32 first = field<quint32>(reply, 16);
    const quint32 second = field<quint32>(reply, 20);
    total = field<qint32>(reply, 36);
    const qint16 count = field<qint16>(reply, 40);
    const qsizetype recordLength = kCombRecordHead + combFieldBytes(first, second);
    qsizetype at = 42;
    for (qint32 i = 0; i < count; ++i, at += recordLength) {
        // A reply shorter than its count announces ends with its last whole record.
        if (at + recordLength > reply.size())
            break;
        SinHqInfo hq;
        hq.setcode = field<qint16>(reply, at);
        hq.gpcode = gbFieldUpToZero(reply, at + 2, 22);
        hq.gpname = gbFieldUpToZero(reply, at + 24, 44);
        qsizetype p = at + kCombRecordHead;
        // The argument does no more than choose the type. Each field of this layout takes four
        // bytes, so the step is fixed.
        const auto next = [&reply, &p]<typename T>(T) {
            const T value = field<T>(reply, p);
            p += 4;
            return value;
        };
        // Both prices wait here because they arrive as bits 17 and 18, while the decimals to write
        // them with come last in the first mask, as bit 31.
        float bestBid = 0, bestAsk = 0;
        // Ascending bit order is the wire order. Each case has to call next exactly once, or the
        // fields after it shift.
        for (int bit = 0; bit < 32; ++bit) {
            if (!(first & (1u << bit)))
                continue;
            switch (bit) {
            case 0: hq.closeP = next(float()); break;
            case 1: hq.openP = next(float()); break;
            case 2: hq.maxP = next(float()); break;
            case 3: hq.minP = next(float()); break;
            case 4: hq.nowP = next(float()); break;
            case 5: hq.volume = float(next(qint32())); break;
            case 6: hq.liangbi = next(float()); break;
            case 7: hq.amount = next(float()); break;
            case 8: hq.inside = float(next(quint32())); break;
            case 9: hq.outside = float(next(quint32())); break;
            case 10: hq.J_zgb = next(float()); break;
            case 11: hq.ActiveCapital = next(float()); break;
            case 12: hq.J_jly = next(float()); break;
            case 13: hq.J_jzc = next(float()); break;
            case 14: hq.jjjz = next(float()); break;
            case 15: hq.J_zsz = next(float()); break;
            case 16: hq.J_syl = next(float()); break;
            case 17: bestBid = next(float()); break;
            case 18: bestAsk = next(float()); break;
            case 19: hq.hqdate = next(qint32()); break;
            case 20: hq.hqtime = next(qint32()); break;
            case 21: hq.preVolInstock = next(qint32()); break;
            case 22: hq.volInstock = next(qint32()); break;
            case 23: hq.clearPrice = next(float()); break;
            // This layout has the best level alone, so the volume lists hold one element and not
            // five.
            case 24: hq.buyV = QStringList{QString::number(next(qint32()))}; break;
            case 25: hq.sellV = QStringList{QString::number(next(qint32()))}; break;
            case 26: hq.nowVol = next(qint32()); break;
            case 27: hq.hsl = next(float()); break;
            case 28:
                hq.belonghy = next(qint32());
                hq.J_hy = qint16(hq.belonghy);
                break;
            case 29: hq.hyzaf = next(float()); break;
            case 30: hq.zqflag = next(qint32()); break;
            case 31:
                hq.xsflag = next(qint32());
                hq.dataPre = hq.xsflag;
                break;
            }
        }
        if (second & (1u << 0))
            hq.topP = next(float());
        if (second & (1u << 1))
            hq.lowP = next(float());
        // The value is not kept, but its four bytes must be passed or the fields behind it are
        // read too early.
        if (second & (1u << 2))
            p += 4;
        if (second & (1u << 11))
            hq.dspectype = next(quint32());
        if (second & (1u << 12))
            hq.dspecstatus = next(quint32());
        if (second & (1u << 14))
            hq.fphvol = next(float());
        if (second & (1u << 26))
            hq.ksszt = next(qint32());

        // The list is set when its bit was sent and otherwise stays as it was, so a missing price
        // does not show up as a zero.
        if (first & (1u << 17))
            hq.buyP = QStringList{formatPrice(double(bestBid), hq.xsflag)};
        if (first & (1u << 18))
            hq.sellP = QStringList{formatPrice(double(bestAsk), hq.xsflag)};
        hq.zsflag = testZS(hq.gpcode, hq.setcode) ? 1 : 0;
        // The derived values come after all wire fields, as they are worked out from the record
        // alone.
        setExchange(hq);
        setCombinedChanges(hq);
        list.append(std::move(hq));
    }
}

void EGetData::getCombHQAns(QList<SinHqInfo>& list, const HqResultData& result) const
{
    const QByteArray& reply = result.resultData;
    list.clear();
    const qint16 count = field<qint16>(reply, kReplyHeader);
    for (qint32 i = 0; i < count; ++i) {
        // Records have a fixed length, so each start is computed directly: with 157 bytes, the
        // third lies 314 bytes after the first.
        const qsizetype at = kReplyHeader + 2 + i * kListRecord;
        if (at + kListRecord > reply.size())
            break;
        SinHqInfo hq;
        readListRecord(reply, at, hq, clientinfos.get(), BookPrices::DataPre);
        setExchange(hq);
        setCombinedChanges(hq);
        list.append(std::move(hq));
    }
}

void EGetData::getCombHQMaskAns(QList<SinHqInfo>& list, const HqResultData& result) const
{
    const QByteArray& reply = result.resultData;
    const qint16 count = field<qint16>(reply, kReplyHeader);
    const quint32 flags = field<quint32>(reply, kReplyHeader + 2);
    // The head is the market, six bytes of code and eight of name, 2 + 6 + 8 = 16; with flags for
    // bits 0, 4 and 14 a record is 25 bytes.
    const qsizetype recordLength = 16 + maskFieldBytes(flags);
    qsizetype at = kReplyHeader + 6;
    for (qint32 i = 0; i < count; ++i, at += recordLength) {
        if (at + recordLength > reply.size())
            break;
        SinHqInfo hq;
        hq.setcode = field<qint16>(reply, at);
        hq.gpcode = utf8Field(reply, at + 2, 6);
        hq.gpname = gbField(reply, at + 8, 8);
        hq.zsflag = testZS(hq.gpcode, hq.setcode) ? 1 : 0;
        // The decimals of the client model serve as a default, which bit 31 overwrites when it is
        // sent.
        hq.dataPre = structDecimals(clientinfos.get(), hq.gpcode, hq.setcode);
        qsizetype p = at + 16;
        const auto next = [&reply, &p]<typename T>(T) {
            const T value = field<T>(reply, p);
            // The step follows the type here, since the field of bit 14 is one byte and the others
            // are four.
            p += sizeof(T);
            return value;
        };
        // maskFieldBytes walks the same table, which keeps size and decoding in step. Bit 26 comes
        // between 5 and 7, so counting the bits upwards would misread the record.
        for (int bit : kMaskOrder) {
            if (!(flags & (1u << bit)))
                continue;
            switch (bit) {
            case 0: hq.closeP = next(float()); break;
            case 1: hq.openP = next(float()); break;
            case 2: hq.maxP = next(float()); break;
            case 3: hq.minP = next(float()); break;
            case 4:
                hq.nowP = next(float());
                // The changes are zero unless there is a price above 0.01. The close, bit 0, comes
                // earlier in the table and is already in place when it was sent.
                hq.zad = hq.zaf = hq.zef = 0;
                if (double(hq.nowP) > 0.01)
                    setTradeChanges(hq);
                break;
            case 5: hq.volume = float(next(qint32())); break;
            case 26: hq.nowVol = next(qint32()); break;
            case 7: hq.amount = next(float()); break;
            case 8: hq.inside = float(next(qint32())); break;
            case 9: hq.outside = float(next(qint32())); break;
            case 10: hq.J_zgb = next(float()); break;
            case 11:
                hq.ActiveCapital = next(float());
                // The volume, bit 5, has been read by now. Without bit 11 this step does not run
                // at all.
                setExchange(hq);
                break;
            case 12: hq.J_jly = next(float()); break;
            case 13: hq.J_jzc = next(float()); break;
            // The byte is read and dropped so that the fields behind it stay in place.
            case 14: next(qint8()); break;
            case 15: hq.J_zsz = next(float()); break;
            case 16: hq.J_syl = next(float()); break;
            case 31: hq.dataPre = next(qint32()); break;
            }
        }
        list.append(std::move(hq));
    }
}
